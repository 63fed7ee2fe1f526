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
    // Resizes the window, as a host does before it tells the plug-in the new size.
    void resize (int width, int height) const;

    // What the screen shows in the window's top-left width x height pixels, children included,
    // as 0xRRGGBB values row by row; empty when it cannot be read.
    struct Picture
    {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        uint32_t at (int x, int y) const { return pixels[size_t (y) * size_t (width) + size_t (x)]; }
    };
    Picture grab (int width, int height) const;
    static std::string displayName();

private:
    void* display = nullptr;
    unsigned long window = 0;
};
} // namespace claptest
