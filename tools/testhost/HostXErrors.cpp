#include "HostXErrors.h"

#include <X11/Xlib.h>

#include <atomic>

namespace morvast::testhost
{
namespace
{
std::atomic<long> errorsSeen { 0 };

// Called by Xlib with the connection's lock held: counts and returns, and the request that failed
// reports its failure to whoever made it.
int countError (Display*, XErrorEvent*)
{
    errorsSeen.fetch_add (1, std::memory_order_relaxed);
    return 0;
}
} // namespace

void keepXErrorHandler()
{
    XSetErrorHandler (countError);
}

long xErrorsSeen()
{
    return errorsSeen.load (std::memory_order_relaxed);
}

bool queryWindowThatIsGone()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow (display, window);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const bool failed = XQueryTree (display, window, &root, &parent, &children, &count) == 0;
    if (children != nullptr)
        XFree (children);
    XCloseDisplay (display);
    return failed;
}
} // namespace morvast::testhost
