// A keyboard on the X display the framework uses, as tests need one: a connection of its own that
// gives each keysym asked for a key (a keycode the keyboard map leaves empty, put back empty when
// it is done) and presses and releases those keys on a window, as key events the X server
// delivers to whichever client shows it. Needs DISPLAY; a program that uses it compiles
// KeyboardClient.cpp and links X11. Xlib's names stay out of this header (its macros clash with
// the framework's): windows and keysyms are numbers.
#pragma once

#include <memory>
#include <vector>

namespace morvast::test
{
class KeyboardClient
{
public:
    using XId = unsigned long;

    // Maps a key to each of the keysyms that has none yet; isOpen() tells whether all got one.
    explicit KeyboardClient (const std::vector<unsigned long>& keysyms);
    ~KeyboardClient();
    KeyboardClient (const KeyboardClient&) = delete;
    KeyboardClient& operator= (const KeyboardClient&) = delete;

    bool isOpen() const;

    // Presses and releases the key of `keysym` (one of those given) on `window`, no modifier held;
    // false when the keysym has no key or the server did not take the events.
    bool type (XId window, unsigned long keysym);

private:
    struct Connection;
    std::unique_ptr<Connection> x;
};
} // namespace morvast::test
