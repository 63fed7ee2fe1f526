#pragma once

#include <juce_graphics/juce_graphics.h>

// The process-wide accent colour of the kit's glass keys, the preset browser's selection and the
// about card; amber until the product assigns its own (the editor writes it at construction).
// Message thread only after the first (thread-safe) use.
namespace vellun
{
// The accent colour itself; callers may assign through the reference.
juce::Colour& accentColour();

// Assigns the accent colour.
void setAccentColour (juce::Colour colour);

// The text colour for text drawn on the accent: night on a light accent (perceived brightness
// above 0.55), white on a dark one.
juce::Colour textOnAccent();

// Night or white for text drawn on the given key colour, by the same brightness rule.
juce::Colour textOnColour (juce::Colour colour);

// White or black at alpha a (0 at or below 0, 255 at or above 1, else round(a * 255)).
juce::Colour whiteWithAlpha (float a);
juce::Colour blackWithAlpha (float a);
} // namespace vellun
