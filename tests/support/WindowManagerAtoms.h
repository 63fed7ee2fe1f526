#pragma once

#include <cstdlib>
#include <dlfcn.h>

namespace morvast::test
{
// A fresh X server with no window manager lacks the window-manager atoms that the framework
// looks up without creating them, and a top-level window then fails with BadAtom. Intern them
// before main, ahead of the framework's own connection; atoms last as long as the server.
inline const bool windowManagerAtomsInterned = [] {
    if (std::getenv ("DISPLAY") == nullptr)
        return false;
    void* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using CloseDisplay = int (*) (void*);
    auto open = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));
    auto close = reinterpret_cast<CloseDisplay> (::dlsym (x11, "XCloseDisplay"));
    void* display = open != nullptr && intern != nullptr && close != nullptr ? open (nullptr) : nullptr;
    if (display == nullptr)
        return false;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_ABOVE",
                              "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_FULLSCREEN", "_MOTIF_WM_HINTS",
                              "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_FULLSCREEN",
                              "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE", "_NET_FRAME_EXTENTS",
                              "_NET_WORKAREA" })
        intern (display, name, 0);
    close (display);
    return true;
}();
} // namespace morvast::test
