#pragma once

#include <juce_graphics/juce_graphics.h>

// The seven embedded typefaces and the font factory every kit and panel component draws with.
//   0 Barlow Condensed Regular   1 Barlow Condensed SemiBold   2 Barlow Condensed Bold
//   3 Barlow Condensed Black     4 Barlow Regular   5 Barlow SemiBold   6 Barlow Bold
namespace vellun::fonts
{
constexpr int typefaceCount = 7;

// The embedded file name of a typeface index, or nullptr outside 0..6.
const char* fileName (int index);

// The shared typeface of an index; the first call (of this or font) loads all seven at once and
// keeps them until the process exits. Outside 0..6: an empty pointer.
juce::Typeface::Ptr typeface (int index);

// A typeface made from the embedded font file of exactly that name (case-sensitive); empty when
// no embedded file has it.
juce::Typeface::Ptr loadTypeface (const char* fileName);

// The typeface of the index at a point height of `size` logical pixels; `tracking` is extra
// letter spacing in ems (0: none). An index outside 0..6 gives the framework's default face.
juce::Font font (int index, float size, float tracking);
} // namespace vellun::fonts
