// Reading what the X server shows in a window, for the test host's editor checks.
#pragma once

#include <cstdint>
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
} // namespace morvast::testhost
