#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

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

double differingShare (const ScreenPicture& a, const ScreenPicture& b)
{
    if (a.width != b.width || a.height != b.height || a.pixels.empty())
        return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        for (const int shift : { 0, 8, 16 })
            if (std::abs (static_cast<int> ((a.pixels[i] >> shift) & 0xffu) - static_cast<int> ((b.pixels[i] >> shift) & 0xffu)) > 12)
            {
                ++differing;
                break;
            }
    return static_cast<double> (differing) / static_cast<double> (a.pixels.size());
}
} // namespace morvast::testhost
