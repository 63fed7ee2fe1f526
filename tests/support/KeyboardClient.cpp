/*
 * Sends key presses and releases for chosen keysyms to an X window over a display connection of
 * its own. The Connection opens the display and finds, for each keysym, a key that already gives
 * it with no modifier; otherwise it maps the keysym onto a free key, taken from the top of the
 * keycode range downward. The keys it borrows this way are emptied again when the connection
 * closes. type() then sends a press and a release through XSendEvent.
 */
#include "support/KeyboardClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <map>

namespace morvast::test
{
struct KeyboardClient::Connection
{
    Display* display = nullptr;
    std::map<unsigned long, KeyCode> keys;   // keysym -> the key that gives it
    std::vector<KeyCode> borrowed;           // keys this client mapped, put back empty at the end
    bool complete = false;

    explicit Connection (const std::vector<unsigned long>& keysyms)
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;

        int minCode = 0, maxCode = 0;
        XDisplayKeycodes (display, &minCode, &maxCode);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping (display, (KeyCode) minCode, maxCode - minCode + 1, &perCode);
        if (map == nullptr)
            return;

        // A key counts as free when every column of the map read at the start holds NoSymbol; keys
        // borrowed here lie above `next`, so they are never tried twice.
        const auto isEmpty = [&] (int code) {
            for (int i = 0; i < perCode; ++i)
                if (map[(code - minCode) * perCode + i] != NoSymbol)
                    return false;
            return true;
        };

        int next = maxCode;
        complete = true;
        for (const auto sym : keysyms)
        {
            // The key must give the keysym with no modifier, as events go out with state 0; a key
            // that gives it only with Shift, such as a capital letter, is not enough.
            if (const auto code = XKeysymToKeycode (display, (KeySym) sym); code != 0 && symOfKey (code) == sym)
            {
                keys[sym] = code;
                continue;
            }
            while (next >= minCode && ! isEmpty (next))
                --next;
            // Out of free keys: the rest stay unmapped and isOpen() reports false.
            if (next < minCode)
            {
                complete = false;
                break;
            }
            // The keysym fills both of the key's first two columns, so it comes out with or
            // without Shift.
            KeySym both[2] = { (KeySym) sym, (KeySym) sym };
            XChangeKeyboardMapping (display, next, 2, both, 1);
            keys[sym] = (KeyCode) next;
            borrowed.push_back ((KeyCode) next);
            --next;
        }
        XFree (map);
        // Waits for the server to apply the new mappings before any key is sent.
        XSync (display, False);
    }

    // The keysym the key gives with no modifier held, as the server's map says.
    KeySym symOfKey (KeyCode code)
    {
        int perCode = 0;
        KeySym* one = XGetKeyboardMapping (display, code, 1, &perCode);
        const KeySym sym = one != nullptr && perCode > 0 ? one[0] : NoSymbol;
        if (one != nullptr)
            XFree (one);
        return sym;
    }

    ~Connection()
    {
        if (display == nullptr)
            return;
        for (const auto code : borrowed)
        {
            KeySym none[2] = { NoSymbol, NoSymbol };
            XChangeKeyboardMapping (display, code, 2, none, 1);
        }
        XSync (display, False);
        XCloseDisplay (display);
    }

    bool send (Window window, KeyCode code, bool press)
    {
        XEvent event {};
        event.xkey.type = press ? KeyPress : KeyRelease;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow (display);
        event.xkey.subwindow = None;
        event.xkey.time = CurrentTime;
        event.xkey.x = event.xkey.y = event.xkey.x_root = event.xkey.y_root = 1;
        event.xkey.state = 0;
        event.xkey.keycode = code;
        event.xkey.same_screen = True;
        const Status sent = XSendEvent (display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
        XSync (display, False);
        // Nonzero means only that the request was made, not that the window took the key.
        return sent != 0;
    }
};

KeyboardClient::KeyboardClient (const std::vector<unsigned long>& keysyms) : x (std::make_unique<Connection> (keysyms)) {}
KeyboardClient::~KeyboardClient() = default;

bool KeyboardClient::isOpen() const { return x->display != nullptr && x->complete; }

bool KeyboardClient::type (XId window, unsigned long keysym)
{
    const auto key = x->keys.find (keysym);
    // False also for a keysym not asked for, or left unmapped when free keys ran out.
    if (x->display == nullptr || key == x->keys.end())
        return false;
    return x->send ((Window) window, key->second, true) && x->send ((Window) window, key->second, false);
}
} // namespace morvast::test
