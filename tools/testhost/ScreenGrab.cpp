#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

namespace morvast::testhost
{
ScreenPicture grabWindowArea (unsigned long window, int x, int y, int width, int height)
{
    ScreenPicture picture;
    if (width <= 0 || height <= 0)
        return picture;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return picture;
    XSync (display, False);
    if (auto* image = XGetImage (display, window, x, y, static_cast<unsigned> (width), static_cast<unsigned> (height), AllPlanes, ZPixmap))
    {
        // The masks say where each colour sits in a pixel value, whatever the server's depth.
        const auto channel = [] (unsigned long pixel, unsigned long mask) -> uint32_t
        {
            if (mask == 0)
                return 0;
            int shift = 0;
            while (((mask >> shift) & 1u) == 0)
                ++shift;
            return static_cast<uint32_t> (((pixel & mask) >> shift) * 255u / (mask >> shift));
        };
        picture.width = width;
        picture.height = height;
        picture.pixels.reserve (static_cast<size_t> (width) * static_cast<size_t> (height));
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
            {
                const auto pixel = XGetPixel (image, column, row);
                picture.pixels.push_back (channel (pixel, image->red_mask) << 16 | channel (pixel, image->green_mask) << 8
                                          | channel (pixel, image->blue_mask));
            }
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return picture;
}

namespace
{
// Whether two pixels differ by more than a little in some channel.
bool differ (uint32_t a, uint32_t b)
{
    for (const int shift : { 0, 8, 16 })
        if (std::abs (static_cast<int> ((a >> shift) & 0xffu) - static_cast<int> ((b >> shift) & 0xffu)) > 12)
            return true;
    return false;
}

bool sameSize (const ScreenPicture& a, const ScreenPicture& b)
{
    return a.width == b.width && a.height == b.height && ! a.pixels.empty();
}
} // namespace

double differingShare (const ScreenPicture& a, const ScreenPicture& b)
{
    if (! sameSize (a, b))
        return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (differ (a.pixels[i], b.pixels[i]))
            ++differing;
    return static_cast<double> (differing) / static_cast<double> (a.pixels.size());
}

int colourCount (const ScreenPicture& picture)
{
    return static_cast<int> (std::set<uint32_t> (picture.pixels.begin(), picture.pixels.end()).size());
}

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int lookEveryMs = 20;
// The share of pixels that may differ in a picture that shows what was wanted.
constexpr double tolerated = 0.01;

double msSince (Clock::time_point t)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - t).count();
}

// Runs the loop and reads a picture every lookEveryMs until `seen` holds for the picture now and
// the one before it (empty at the first look), or for waitMs at most; the last picture.
using Seen = std::function<bool (const ScreenPicture& now, const ScreenPicture& previous)>;
ScreenPicture lookUntil (const RunLoop& runLoop, const Grab& grab, const Seen& seen, int waitMs)
{
    const auto start = Clock::now();
    ScreenPicture previous;
    for (;;)
    {
        runLoop (lookEveryMs);
        auto now = grab();
        if (seen (now, previous) || msSince (start) >= waitMs)
            return now;
        previous = std::move (now);
    }
}

// Nothing moved between two looks: no paint was under way.
bool holdsStill (const ScreenPicture& now, const ScreenPicture& previous)
{
    return ! previous.pixels.empty() && differingShare (now, previous) == 0.0;
}
} // namespace

ScreenPicture lookUntilDrawn (const RunLoop& runLoop, const Grab& grab, int waitMs)
{
    return lookUntil (runLoop, grab, [] (const ScreenPicture& now, const ScreenPicture& previous)
                      { return colourCount (now) > 100 && holdsStill (now, previous); }, waitMs);
}

ScreenPicture lookUntilShowing (const RunLoop& runLoop, const Grab& grab, const ScreenPicture& wanted, int waitMs)
{
    return lookUntil (runLoop, grab, [&wanted] (const ScreenPicture& now, const ScreenPicture&)
                      { return differingShare (now, wanted) < tolerated; }, waitMs);
}

std::vector<ScreenWindow> shownTopLevelWindows()
{
    std::vector<ScreenWindow> shown;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return shown;
    XSync (display, False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                continue;
            shown.push_back ({ children[i], attributes.x, attributes.y, attributes.width, attributes.height });
        }
        if (children != nullptr)
            XFree (children);
    }
    XCloseDisplay (display);
    return shown;
}

namespace
{
// The X server's test extension, from the library that x11-utils already brings (the development
// package with its header is not needed for three calls).
struct FakeInput
{
    using Motion = int (*) (Display*, int screen, int x, int y, unsigned long delay);
    using Button = int (*) (Display*, unsigned int button, Bool press, unsigned long delay);
    using Query = Bool (*) (Display*, int*, int*, int*, int*);

    Motion motion = nullptr;
    Button button = nullptr;
    Query query = nullptr;

    static const FakeInput& get()
    {
        static const FakeInput loaded = []
        {
            FakeInput f;
            if (void* library = ::dlopen ("libXtst.so.6", RTLD_NOW | RTLD_LOCAL))
            {
                f.motion = reinterpret_cast<Motion> (::dlsym (library, "XTestFakeMotionEvent"));
                f.button = reinterpret_cast<Button> (::dlsym (library, "XTestFakeButtonEvent"));
                f.query = reinterpret_cast<Query> (::dlsym (library, "XTestQueryExtension"));
            }
            return f;
        }();
        return loaded;
    }

    // Makes the input on a connection of its own and waits until the server has handled it.
    static bool send (const std::function<void (const FakeInput&, Display*)>& input)
    {
        const auto& f = get();
        if (f.motion == nullptr || f.button == nullptr || f.query == nullptr)
            return false;
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return false;
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        const bool available = f.query (display, &eventBase, &errorBase, &major, &minor) != 0;
        if (available)
        {
            input (f, display);
            XSync (display, False);
        }
        XCloseDisplay (display);
        return available;
    }
};

bool movePointerTo (int x, int y)
{
    return FakeInput::send ([x, y] (const FakeInput& f, Display* display) { f.motion (display, DefaultScreen (display), x, y, CurrentTime); });
}
} // namespace

bool clickAt (int x, int y)
{
    return FakeInput::send ([x, y] (const FakeInput& f, Display* display)
    {
        f.motion (display, DefaultScreen (display), x, y, CurrentTime);
        f.button (display, Button1, True, CurrentTime);
        f.button (display, Button1, False, CurrentTime);
    });
}

PopupOutcome runPopupRound (const PopupRound& round)
{
    PopupOutcome outcome;
    // A menu takes clicks only a quarter of a second after it opens.
    constexpr int settleMs = 400;
    const auto overEditor = [&round] (const ScreenWindow& w)
    {
        return w.x < round.x + round.width && round.x < w.x + w.width && w.y < round.y + round.height && round.y < w.y + w.height;
    };
    // The editor's picture, read while the host's loop runs, once `seen` holds.
    const auto look = [&round] (const Seen& seen) { return lookUntil (round.runLoop, round.grab, seen, round.waitMs); };

    std::vector<ScreenWindow> windowsBefore;
    for (size_t i = 0; i < round.clicks.size(); ++i)
    {
        const bool last = i + 1 == round.clicks.size();
        if (last)
        {
            outcome.before = look (holdsStill); // what the clicks before set moving has come to rest
            windowsBefore = shownTopLevelWindows();
        }
        if (! clickAt (round.clicks[i].x, round.clicks[i].y))
            return outcome;
        if (! last)
            round.runLoop (settleMs);
    }
    outcome.clicksTaken = true;

    // The topmost new window over the editor.
    const auto opened = Clock::now();
    while (outcome.window.id == 0 && msSince (opened) < round.waitMs)
    {
        round.runLoop (lookEveryMs);
        for (const auto& w : shownTopLevelWindows())
            if (overEditor (w)
                && std::none_of (windowsBefore.begin(), windowsBefore.end(), [&w] (const ScreenWindow& b) { return b.id == w.id; }))
                outcome.window = w;
    }
    if (outcome.window.id == 0)
        return outcome;
    round.runLoop (settleMs);
    const auto withWindow = look ([&] (const ScreenPicture& now, const ScreenPicture& previous)
                                       { return holdsStill (now, previous) && differingShare (now, outcome.before) >= tolerated; });
    outcome.coveredShare = differingShare (withWindow, outcome.before);

    const auto& w = outcome.window;
    int x = round.closeX, y = round.closeY;
    if (round.close == PopupRound::Close::inWindow)
    {
        x += w.x;
        y += w.y;
    }
    else if (round.close == PopupRound::Close::onItsButton)
    {
        // The framework puts an alert's buttons in a row that ends at 95 % of its height.
        x = w.x + w.width / 2;
        y = w.y + (w.height * 95) / 100 - 8;
    }
    const auto clicked = Clock::now();
    clickAt (x, y);

    // From here on only the host's loop runs: no pointer move, no other input. The wait ends once
    // the editor shows what it showed before the window opened and nothing moves; a window's
    // picture that stays until the pointer moves uses it up (as does a window that changed what
    // the editor shows: its own painting is the judge, below). The X server may fill what the
    // window uncovered with a window's background until the editor paints it, so the window's
    // picture being gone is not yet the editor's painting.
    const auto whole = [&] (const ScreenPicture& now, const ScreenPicture& previous)
    { return holdsStill (now, previous) && differingShare (now, outcome.before) < tolerated; };
    const auto still = look (whole);
    outcome.waitedMs = msSince (clicked);
    const auto shown = shownTopLevelWindows();
    outcome.closed = std::none_of (shown.begin(), shown.end(), [&w] (const ScreenWindow& s) { return s.id == w.id; });

    movePointerTo (x + 1, y);
    const auto ownPainting = look (whole);
    outcome.windowGoneShare = differingShare (withWindow, ownPainting);
    outcome.lastShare = differingShare (still, ownPainting);
    return outcome;
}
} // namespace morvast::testhost
