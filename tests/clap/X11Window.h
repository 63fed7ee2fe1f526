// A host-side X11 window for the editor tests: the parent the plug-in embeds its editor into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace claptest
{
class X11Window
{
public:
    X11Window (int width, int height);
    ~X11Window();
    X11Window (const X11Window&) = delete;
    X11Window& operator= (const X11Window&) = delete;

    bool valid() const { return display != nullptr && window != 0; }
    unsigned long id() const { return window; }

    struct Child
    {
        unsigned long id;
        int width, height;
        bool mapped;
    };
    std::vector<Child> children() const; // direct children of the window, after a round trip
    // Moves the pointer to a point given in the window's coordinates (it may lie outside it).
    void movePointer (int x, int y) const;
    static std::string displayName();

private:
    void* display = nullptr;
    unsigned long window = 0;
};
} // namespace claptest
