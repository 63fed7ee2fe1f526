/*
 * Pins every named palette colour to its ARGB value and checks that each is fully opaque, by
 * running one table of name, address and value through a loop. A second test checks that steel and
 * steel2 are separate objects holding the same value.
 */
#include "kit/ui/Palette.h"

#include <gtest/gtest.h>

namespace
{
struct NamedColour
{
    const char* name;
    // A pointer, so the loop reads the palette's own constant.
    const juce::Colour* colour;
    juce::uint32 argb;
};

TEST (Palette, EveryNamedColourHasItsValue)
{
    namespace p = vellun::palette;
    const NamedColour cases[] = {
        { "navy", &p::navy, 0xFF172036 },     { "night", &p::night, 0xFF0E1424 },   { "indigo", &p::indigo, 0xFF222D48 },
        { "slate", &p::slate, 0xFF323E5C },   { "amber", &p::amber, 0xFFE4A43C },   { "butter", &p::butter, 0xFFF5DEAE },
        { "paper", &p::paper, 0xFFF4F1EA },   { "mist", &p::mist, 0xFFB3B9C6 },     { "dusk", &p::dusk, 0xFF68728A },
        { "steel2", &p::steel2, 0xFF8C95A8 }, { "steel", &p::steel, 0xFF8C95A8 },   { "silver", &p::silver, 0xFFD5D8DF },
        { "pewter", &p::pewter, 0xFF4A5672 }, { "frost", &p::frost, 0xFFEBECEF },   { "cream", &p::cream, 0xFFF3EAD3 },
        { "ink", &p::ink, 0xFF1D1A10 },       { "cobalt", &p::cobalt, 0xFF1A5BA8 }, { "tan", &p::tan, 0xFFC7AE80 },
        { "soot", &p::soot, 0xFF1F1C1A },     { "orange", &p::orange, 0xFFFF8A2A },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.colour->getARGB(), c.argb);
        // Alpha must be full; translucent variants are made at the point of use with withAlpha.
        EXPECT_TRUE (c.colour->isOpaque());
    }
}

TEST (Palette, SteelAndSteel2AreTwoConstantsOfOneValue)
{
    // Different addresses show that steel2 is a constant of its own, not a reference to steel.
    EXPECT_NE (&vellun::palette::steel, &vellun::palette::steel2);
    EXPECT_EQ (vellun::palette::steel, vellun::palette::steel2);
}
} // namespace
