// Reading what the X server shows in a window, and clicking as a user does, for the test hosts'
// editor checks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace morvast::testhost
{
// Pixels as 0xRRGGBB values, row by row; empty when nothing could be read.
struct ScreenPicture
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// The area of the window (its own pixels and those of the windows inside it), through a
// connection of its own to the display named by DISPLAY.
ScreenPicture grabWindowArea (unsigned long window, int x, int y, int width, int height);

// The share of pixels whose colour differs by more than a little in some channel; 1 when the
// pictures differ in size or are empty.
double differingShare (const ScreenPicture& a, const ScreenPicture& b);

// The number of colours in a picture: a handful while nothing has been drawn yet.
int colourCount (const ScreenPicture& picture);

// Looking at a window while the host's loop runs: `runLoop` runs it for the given time, `grab`
// reads the picture now. Each look below ends as soon as what it waits for is seen, or after
// waitMs, and returns the last picture: a busy machine makes it wait longer, not judge sooner.
using RunLoop = std::function<void (int ms)>;
using Grab = std::function<ScreenPicture()>;

// The picture once it is drawn (more than 100 colours) and holds still between two looks: what a
// window shows once it has opened and painted itself, when nothing says what that must be.
ScreenPicture lookUntilDrawn (const RunLoop& runLoop, const Grab& grab, int waitMs);

// The picture once it shows `wanted` (less than 1 % of its pixels differ).
ScreenPicture lookUntilShowing (const RunLoop& runLoop, const Grab& grab, const ScreenPicture& wanted, int waitMs);

// A shown window straight below the root window (a program's own window: no window manager frames
// them here), and where it lies on the screen.
struct ScreenWindow
{
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The shown windows straight below the root window, bottom to top as they are stacked.
std::vector<ScreenWindow> shownTopLevelWindows();

// One click of the first pointer button at a point of the screen, as the X server's test
// extension makes it: the pointer goes there, the button goes down and comes up; the server has
// handled all of it on return. False when the display or the extension is missing.
bool clickAt (int x, int y);

// A window that a plug-in's editor opens over itself, opened and closed by the user's hand: clicks
// in turn (the last one opens the window), then one click that closes it, after which nothing
// moves until the editor's picture is again what it was before the window opened and holds
// still, or for waitMs at most. That last picture is compared with the editor's own painting: its
// picture once the pointer has moved by a pixel, which makes the editor hear of anything the X
// server told it meanwhile. The picture from before only ends the wait early: the editor's state
// may have changed with the window (a text field that lost the keyboard focus), and then the
// round waits the whole while and its own painting still judges. The host's part: running its
// loop, and the editor's picture as it reads it.
struct PopupRound
{
    struct Click
    {
        int x = 0, y = 0; // on the screen
    };
    std::vector<Click> clicks;

    enum class Close
    {
        atPoint,      // x, y on the screen
        inWindow,     // x, y of the window, from its top-left corner
        onItsButton   // the middle of its bottom row, where an alert's only button sits
    };
    Close close = Close::atPoint;
    int closeX = 0, closeY = 0;

    // The editor's area on the screen, where the window must come.
    int x = 0, y = 0, width = 0, height = 0;
    // The longest wait for each thing awaited: the window to show, its picture to be drawn, the
    // editor's picture to be whole after the closing click and after the pointer's move. Each
    // wait ends as soon as its thing is seen; only a fault uses it up.
    int waitMs = 10000;

    RunLoop runLoop;
    Grab grab; // the editor's picture now
};

struct PopupOutcome
{
    bool clicksTaken = false;  // false: the X server took no input
    ScreenPicture before;      // the editor before the last click
    ScreenWindow window;       // id 0: no window came over the editor
    double coveredShare = 0;   // of the editor, where the window's picture showed over it
    bool closed = false;       // the window is gone
    double windowGoneShare = 0; // of the editor, differing between the window's picture over it
                                // and the editor's own painting: where the window lay
    double lastShare = 1;      // of the editor, differing from its own painting at the end of the
                               // still while
    double waitedMs = 0;       // the still while: from the closing click to its last picture
};

PopupOutcome runPopupRound (const PopupRound& round);
} // namespace morvast::testhost
