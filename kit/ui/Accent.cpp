/*
 * Keeps the accent colour in one function-local static that setAccentColour and textOnAccent reach
 * through accentColour, and picks text colours by weighted brightness.
 */
#include "kit/ui/Accent.h"

#include "kit/ui/Palette.h"

#include <cmath>

namespace vellun
{
juce::Colour& accentColour()
{
    static juce::Colour accent { palette::amber };
    return accent;
}

void setAccentColour (juce::Colour colour)
{
    accentColour() = colour;
}

juce::Colour textOnColour (juce::Colour colour)
{
    const double r = colour.getRed() / 255.0;
    const double g = colour.getGreen() / 255.0;
    const double b = colour.getBlue() / 255.0;
    // Weighted RGB length: pure yellow gives sqrt(0.241 + 0.691) ≈ 0.97, so night text; pure blue
    // gives sqrt(0.068) ≈ 0.26, so white.
    const double brightness = std::sqrt (0.241 * r * r + 0.691 * g * g + 0.068 * b * b);
    return brightness > 0.55 ? palette::night : juce::Colours::white;
}

juce::Colour textOnAccent()
{
    return textOnColour (accentColour());
}

juce::Colour whiteWithAlpha (float a)
{
    return juce::Colours::white.withAlpha (juce::jlimit (0.0f, 1.0f, a));
}

juce::Colour blackWithAlpha (float a)
{
    return juce::Colours::black.withAlpha (juce::jlimit (0.0f, 1.0f, a));
}
} // namespace vellun
