/*
 * Owns a test-side Xlib connection and one top-level window, for embedding an editor and looking
 * at what it drew. The constructor opens the connection, creates the atoms a bare server lacks,
 * and maps the window. Each query or action below checks valid() first and calls XSync, so
 * requests are flushed before results are read. grab converts server pixels, whatever their
 * layout, to 0xRRGGBB.
 */
#include "X11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace claptest
{
namespace
{
// A desktop session has these atoms from its window manager; a bare X server does not, and the
// framework then hands X "None" where it expects them. Creating them is what a desktop does.
const char* const desktopAtoms[] = {
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_MOVERESIZE", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
};
} // namespace

std::string X11Window::displayName()
{
    const char* name = std::getenv ("DISPLAY");
    // Empty when DISPLAY is unset, which callers treat as no display.
    return name != nullptr ? name : "";
}

X11Window::X11Window (int width, int height)
{
    auto* d = XOpenDisplay (nullptr);
    // On failure, display stays null and the destructor does nothing.
    if (d == nullptr)
        return;
    display = d;
    for (const char* name : desktopAtoms)
        XInternAtom (d, name, False);
    const int screen = DefaultScreen (d);
    window = XCreateSimpleWindow (d, RootWindow (d, screen), 0, 0, static_cast<unsigned> (width),
                                  static_cast<unsigned> (height), 0, BlackPixel (d, screen), BlackPixel (d, screen));
    XMapWindow (d, window);
    // The sync makes the window exist on the server before the constructor returns, so an editor
    // can be parented into it at once.
    XSync (d, False);
}

X11Window::~X11Window()
{
    if (display == nullptr)
        return;
    auto* d = static_cast<Display*> (display);
    if (window != 0)
        XDestroyWindow (d, window);
    XCloseDisplay (d);
}

std::vector<X11Window::Child> X11Window::children() const
{
    std::vector<Child> result;
    if (! valid())
        return result;
    auto* d = static_cast<Display*> (display);
    XSync (d, False);
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    // Lists only direct children; a failed query gives an empty list.
    if (XQueryTree (d, window, &root, &parent, &list, &count) == 0)
        return result;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        // A child whose attributes cannot be read is left out.
        if (XGetWindowAttributes (d, list[i], &attributes) != 0)
            result.push_back ({ list[i], attributes.width, attributes.height, attributes.map_state == IsViewable });
    }
    if (list != nullptr)
        XFree (list);
    return result;
}
void X11Window::movePointer (int x, int y) const
{
    if (! valid())
        return;
    auto* d = static_cast<Display*> (display);
    // Coordinates are relative to the window, so a point past its size, like (1300, 1000) for a
    // 1200x900 window, lands outside it.
    XWarpPointer (d, None, window, 0, 0, 0, 0, x, y);
    XSync (d, False);
}

void X11Window::resize (int width, int height) const
{
    if (! valid())
        return;
    auto* d = static_cast<Display*> (display);
    XResizeWindow (d, window, static_cast<unsigned> (width), static_cast<unsigned> (height));
    XSync (d, False);
}

X11Window::Picture X11Window::grab (int width, int height) const
{
    Picture picture;
    // A zero or negative size, or a failed read, gives an empty picture.
    if (! valid() || width <= 0 || height <= 0)
        return picture;
    auto* d = static_cast<Display*> (display);
    XSync (d, False);
    XImage* image = XGetImage (d, window, 0, 0, static_cast<unsigned> (width), static_cast<unsigned> (height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return picture;

    // The masks say where each colour sits in a pixel value, whatever the server's depth.
    const auto channel = [] (unsigned long pixel, unsigned long mask) -> uint32_t
    {
        if (mask == 0)
            return 0;
        // Scales a channel to 0..255 from its mask: for mask 0xF800, shift is 11 and bits is 31,
        // so a raw 16 becomes 16 * 255 / 31 = 131.
        int shift = 0;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        const auto bits = mask >> shift;
        return static_cast<uint32_t> (((pixel & mask) >> shift) * 255u / bits);
    };
    picture.width = width;
    picture.height = height;
    picture.pixels.resize (size_t (width) * size_t (height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto pixel = XGetPixel (image, x, y);
            // Row-major, each pixel packed as red << 16 | green << 8 | blue.
            picture.pixels[size_t (y) * size_t (width) + size_t (x)] = channel (pixel, image->red_mask) << 16
                                                                     | channel (pixel, image->green_mask) << 8
                                                                     | channel (pixel, image->blue_mask);
        }
    XDestroyImage (image);
    return picture;
}
} // namespace claptest
