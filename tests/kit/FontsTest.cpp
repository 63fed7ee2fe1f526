#include "kit/ui/Fonts.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using vellun::fonts::font;
using vellun::fonts::typeface;

float textWidth (const juce::Font& f, const juce::String& text) { return juce::GlyphArrangement::getStringWidth (f, text); }

TEST (Fonts, SevenTypefacesLoadInIndexOrderAndDiffer)
{
    // Family and style as the font files name them: the condensed faces first, then Barlow.
    const struct
    {
        const char* file;
        bool condensed;
    } expected[] = {
        { "BarlowCondensed-Regular.ttf", true }, { "BarlowCondensed-SemiBold.ttf", true },
        { "BarlowCondensed-Bold.ttf", true },    { "BarlowCondensed-Black.ttf", true },
        { "Barlow-Regular.ttf", false },         { "Barlow-SemiBold.ttf", false },
        { "Barlow-Bold.ttf", false },
    };

    std::set<const juce::Typeface*> distinct;
    std::set<float> widths;
    for (int i = 0; i < vellun::fonts::typefaceCount; ++i)
    {
        SCOPED_TRACE (i);
        auto face = typeface (i);
        ASSERT_NE (face, nullptr);
        EXPECT_STREQ (vellun::fonts::fileName (i), expected[i].file);
        EXPECT_TRUE (face->getName().startsWith ("Barlow"));
        EXPECT_EQ (face->getName().containsIgnoreCase ("Condensed"), expected[i].condensed) << face->getName();
        distinct.insert (face.get());
        widths.insert (textWidth (font (i, 20.0f, 0.0f), "MORVAST OPTO 36"));
    }
    EXPECT_EQ (distinct.size(), 7u);
    // Each weight and width sets the same text at its own width.
    EXPECT_EQ (widths.size(), 7u);

    // Condensed faces set narrower text than the regular family at the same weight.
    EXPECT_LT (textWidth (font (0, 20.0f, 0.0f), "MORVAST"), textWidth (font (4, 20.0f, 0.0f), "MORVAST"));
    EXPECT_LT (textWidth (font (2, 20.0f, 0.0f), "MORVAST"), textWidth (font (6, 20.0f, 0.0f), "MORVAST"));
}

TEST (Fonts, TableIsSharedAcrossCalls)
{
    for (int i = 0; i < vellun::fonts::typefaceCount; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (typeface (i).get(), typeface (i).get());
        EXPECT_EQ (font (i, 12.0f, 0.1f).getTypefacePtr().get(), typeface (i).get());
    }
}

TEST (Fonts, OutOfRangeIndexGivesNoTypeface)
{
    EXPECT_EQ (typeface (-1), nullptr);
    EXPECT_EQ (typeface (7), nullptr);
    EXPECT_EQ (vellun::fonts::fileName (7), nullptr);
    // The font factory still gives a usable font at the requested size.
    EXPECT_GT (font (9, 12.0f, 0.0f).getHeight(), 0.0f);
}

TEST (Fonts, LoadTypefaceMatchesFileNamesExactly)
{
    auto bold = vellun::fonts::loadTypeface ("Barlow-Bold.ttf");
    ASSERT_NE (bold, nullptr);
    EXPECT_EQ (bold->getName(), typeface (6)->getName());
    EXPECT_EQ (bold->getStyle(), typeface (6)->getStyle());

    for (const char* name : { "barlow-bold.ttf", "BARLOW-BOLD.TTF", "Barlow-Bold", "Barlow-Bold.ttf ", "", "OFL.txt" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (vellun::fonts::loadTypeface (name), nullptr);
    }
    EXPECT_EQ (vellun::fonts::loadTypeface (nullptr), nullptr);
}

TEST (Fonts, SizeIsThePointHeight)
{
    for (float size : { 9.0f, 11.5f, 24.0f })
    {
        SCOPED_TRACE (size);
        const auto f = font (2, size, 0.0f);
        EXPECT_FLOAT_EQ (f.getHeightInPoints(), size);
        // The framework's height (ascent plus descent) is not the point height.
        EXPECT_NE (f.getHeight(), size);
    }
}

TEST (Fonts, TrackingSetsKerningSoLettersMoveApartByTrackingTimesSize)
{
    const struct
    {
        int index;
        float size, tracking;
    } cases[] = { { 2, 11.5f, 0.12f }, { 1, 11.0f, 0.08f }, { 3, 30.0f, 0.2f }, { 4, 14.0f, -0.05f }, { 1, 16.0f, 0.0f } };

    const juce::String text = "ABCDEFGH"; // 7 gaps between 8 letters
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.index << " " << c.size << " " << c.tracking);
        const auto plain = font (c.index, c.size, 0.0f);
        const auto tracked = font (c.index, c.size, c.tracking);
        EXPECT_FLOAT_EQ (plain.getExtraKerningFactor(), 0.0f);
        EXPECT_NEAR (tracked.getExtraKerningFactor(), c.size * c.tracking / plain.getHeight(), 1e-6f);

        const float added = textWidth (tracked, text) - textWidth (plain, text);
        // The framework spaces after every letter, the last included; allow one gap either way.
        EXPECT_GE (std::abs (added) + 1e-3f, std::abs (7.0f * c.tracking * c.size));
        EXPECT_LE (std::abs (added), std::abs (8.0f * c.tracking * c.size) + 1e-3f);
        if (c.tracking != 0.0f)
        {
            EXPECT_EQ (added > 0.0f, c.tracking > 0.0f);
        }
    }
}
} // namespace
