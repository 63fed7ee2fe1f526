// How many pixels of two pictures of the same size differ: what a check that two renderings look
// the same counts.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace morvast::test
{
inline int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}
} // namespace morvast::test
