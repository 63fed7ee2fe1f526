/*
 * Tests the toolkit's key button and drawing helpers by painting them into transparent ARGB images
 * and reading the pixels back. Small pixel helpers feed every test: colour tolerance, counting,
 * the bounding box of matching pixels, image equality and peak alpha. paintKey renders a ToolKey
 * at four times its size, so sub-pixel shifts become whole pixels. The ShadeGlass tests recompute
 * the expected colour of each pixel with a local copy of the sheen formula. The shadow tests check
 * hard and blurred edges against a square path moved by the shadow offset.
 */
#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"
#include "kit/ui/Parts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
namespace palette = vellun::palette;
using vellun::parts::ToolKey;

// Every key test uses a 40×24 key, so at scale 4 the images are 160×96 and a move of one key unit
// shows as four pixels.
constexpr int keyWidth = 40, keyHeight = 24, scale = 4;

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    // All four channels, alpha included, must be within the tolerance, so a transparent pixel
    // never matches an opaque colour.
    return std::abs (a.getAlpha() - b.getAlpha()) <= tolerance && std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

int count (const juce::Image& image, const std::function<bool (juce::Colour)>& match)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += match (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    // Returns false at the first differing pixel; the bounds check at the end also rejects images
    // of different size whose shared area matches.
    return a.getBounds() == b.getBounds();
}

// Bounds of the pixels where the two images differ (what was drawn over a background).
juce::Rectangle<int> inkBounds (const juce::Image& image, const std::function<bool (juce::Colour)>& isInk)
{
    // The box stays empty when no pixel matches, which tests detect with isEmpty(); the flag makes
    // the first matching pixel the box itself.
    juce::Rectangle<int> box;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isInk (image.getPixelAt (x, y)))
            {
                const juce::Rectangle<int> p (x, y, 1, 1);
                // For example, ink at (3,2) and then at (5,4) gives the box (3,2,3,3).
                box = any ? box.getUnion (p) : p;
                any = true;
            }
    return box;
}

// The key painted at `scale` times its size onto a transparent image.
juce::Image paintKey (ToolKey& key, bool highlighted, bool down)
{
    // The final true clears the image to transparent black, so any nonzero alpha afterwards was
    // drawn by the key.
    juce::Image image (juce::Image::ARGB, key.getWidth() * scale, key.getHeight() * scale, true);
    juce::Graphics g (image);
    // The key paints in its own units while the image receives scale pixels per unit.
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    // paintButton is called directly with the given hover and press flags, bypassing mouse state,
    // so each visual state can be forced.
    key.paintButton (g, highlighted, down);
    return image;
}

int maxAlpha (const juce::Image& image)
{
    int a = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            a = std::max (a, (int) image.getPixelAt (x, y).getAlpha());
    // Gives 0 for an image with nothing drawn and for an image with no pixels.
    return a;
}

TEST (ToolKey, StartsWithTextNoGlyphAndAPointingHand)
{
    // Both values of the lit flag are tried, so the constructor must store togglesLit as given
    // without changing the other defaults.
    for (bool lit : { false, true })
    {
        ToolKey key ("A", lit);
        EXPECT_EQ (key.getName(), "A");
        EXPECT_EQ (key.getButtonText(), "A");
        EXPECT_EQ (key.glyph, nullptr);
        EXPECT_FLOAT_EQ (key.glyphHeight, 15.0f);
        EXPECT_EQ (key.togglesLit, lit);
        EXPECT_TRUE (key.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    }
}

TEST (ToolKey, FillOutlineAndTextColourFollowTheState)
{
    // Each row names a state and what must appear: fill, outline, and the colour the text is drawn
    // in. Disabled rows expect the text colour with alpha 89, the same peak alpha
    // DisabledThroughItsParent expects.
    const struct
    {
        const char* name;
        bool togglesLit, on, highlighted, enabled;
        bool fill, outline;
        juce::Colour text;
    } cases[] = {
        { "plain", false, false, false, true, false, false, palette::mist },
        { "hovered", false, false, true, true, false, true, palette::mist },
        { "toggled but not lit", false, true, true, true, false, true, palette::mist },
        { "lit", true, true, false, true, true, false, palette::night },
        { "lit and hovered", true, true, true, true, true, false, palette::night },
        { "lit key off", true, false, false, true, false, false, palette::mist },
        { "disabled hovered", false, false, true, false, false, false, palette::mist.withAlpha ((juce::uint8) 89) },
        { "disabled lit", true, true, true, false, true, false, palette::night.withAlpha ((juce::uint8) 89) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ToolKey key ("AB", c.togglesLit);
        key.setSize (keyWidth, keyHeight);
        key.setToggleState (c.on, juce::dontSendNotification);
        key.setEnabled (c.enabled);
        const auto image = paintKey (key, c.highlighted, false);

        // Top middle: under the fill or the outline, clear of the text.
        const auto top = image.getPixelAt (keyWidth * scale / 2, 1);
        // juce::Colour() is transparent black, so a key with neither fill nor outline must leave
        // the top row fully clear.
        const auto expectedTop = c.fill ? palette::paper : c.outline ? palette::slate : juce::Colour();
        EXPECT_EQ (top.getARGB(), expectedTop.getARGB());

        // On a filled key the text is blended over the paper fill, so the expected text pixel is
        // that composite, not the raw text colour.
        const auto textOnFill = c.fill ? palette::paper.overlaidWith (c.text) : c.text;
        // More than 20 pixels within 3 per channel counts as text drawn in this colour;
        // anti-aliased edge pixels need not match.
        EXPECT_GT (count (image, [&] (juce::Colour p) { return near (p, textOnFill, 3); }), 20) << c.text.toString();
        if (! c.fill)
        {
            // Without a fill, an outline brings opaque pixels (255); otherwise the most opaque
            // pixel belongs to the text itself, e.g. 89 for a disabled key.
            EXPECT_EQ (maxAlpha (image), c.outline ? 255 : c.text.getAlpha());
        }
    }
}

TEST (ToolKey, DisabledThroughItsParent)
{
    juce::Component parent;
    ToolKey key ("AB", false);
    parent.addAndMakeVisible (key);
    key.setSize (keyWidth, keyHeight);
    parent.setEnabled (false);
    // The key itself stays enabled and only the parent is disabled. Even with hover forced, a peak
    // alpha of 89 shows that no outline was drawn and the text is dimmed, as in the disabled rows
    // above.
    EXPECT_EQ (maxAlpha (paintKey (key, true, false)), 89);
}

TEST (ToolKey, PressedEnabledKeyMovesItsContentDown)
{
    // With no hover and no toggle the key has neither fill nor outline, so any nonzero alpha is
    // the label or glyph.
    const auto isInk = [] (juce::Colour c) { return c.getAlpha() > 0; };
    for (const char* glyph : { static_cast<const char*> (nullptr), "\xe2\x86\xb6" })
    {
        SCOPED_TRACE (glyph == nullptr ? "text" : "glyph");
        ToolKey key ("AB", false);
        key.glyph = glyph;
        key.setSize (keyWidth, keyHeight);

        const auto up = inkBounds (paintKey (key, false, false), isInk);
        const auto down = inkBounds (paintKey (key, false, true), isInk);
        ASSERT_FALSE (up.isEmpty());
        // A press moves the ink by exactly one key unit, 4 pixels down at scale 4, with no change
        // in size.
        EXPECT_EQ (down, up.translated (0, scale));

        key.setEnabled (false);
        // A disabled key ignores the down flag: its pressed and released paintings are identical.
        EXPECT_TRUE (sameImage (paintKey (key, false, true), paintKey (key, false, false)));
    }
}

TEST (ToolKey, GlyphReplacesTheText)
{
    ToolKey key ("menu", false);
    key.setSize (keyWidth, keyHeight);
    const auto text = paintKey (key, false, false);
    key.glyph = "\xe2\x98\xb0"; // ☰
    const auto glyph = paintKey (key, false, false);
    EXPECT_FALSE (sameImage (text, glyph));
    // The glyph is drawn in the same colour as unpressed text.
    EXPECT_GT (count (glyph, [] (juce::Colour c) { return near (c, palette::mist, 3); }), 20);

    // Raising glyphHeight from the default 15 must widen the ink, so the glyph follows this field
    // rather than the key's size.
    key.glyphHeight = 24.0f;
    const auto bigger = inkBounds (paintKey (key, false, false), [] (juce::Colour c) { return c.getAlpha() > 0; });
    const auto smaller = inkBounds (glyph, [] (juce::Colour c) { return c.getAlpha() > 0; });
    EXPECT_GT (bigger.getWidth(), smaller.getWidth());
}

TEST (DrawGlyph, EverySymbolOfTheKitPutsItsOwnInk)
{
    // → ↶ ↷ ☰ ⟲ ▸, which the embedded faces lack, and a private-use code point nobody draws.
    const char* glyphs[] = { "\xe2\x86\x92", "\xe2\x86\xb6", "\xe2\x86\xb7", "\xe2\x98\xb0", "\xe2\x9f\xb2", "\xe2\x96\xb8" };
    // Each glyph is drawn in paper colour at height 30 into a cleared 48×48 image.
    auto render = [] (const char* glyph) {
        juce::Image image (juce::Image::ARGB, 48, 48, true);
        juce::Graphics g (image);
        vellun::parts::drawGlyph (g, { 0.0f, 0.0f, 48.0f, 48.0f }, palette::paper, glyph, 30.0f);
        return image;
    };
    // The private-use code point is the baseline: a symbol that paints the same as this one would
    // only show what is drawn for an unknown character.
    const auto unknown = render ("\xee\x80\x80");
    std::vector<juce::Image> images;
    for (const char* glyph : glyphs)
    {
        SCOPED_TRACE (juce::String::fromUTF8 (glyph));
        images.push_back (render (glyph));
        EXPECT_GT (count (images.back(), [] (juce::Colour c) { return c.getAlpha() > 128; }), 20);
        EXPECT_FALSE (sameImage (images.back(), unknown));
        // Centred in the area.
        const auto box = inkBounds (images.back(), [] (juce::Colour c) { return c.getAlpha() > 0; });
        EXPECT_NEAR (box.getCentreX(), 24, 4);
    }
    // Each pair is compared once, so no two symbols may share a drawing.
    for (size_t i = 0; i < images.size(); ++i)
        for (size_t j = i + 1; j < images.size(); ++j)
            EXPECT_FALSE (sameImage (images[i], images[j])) << i << " " << j;

    juce::Image empty (juce::Image::ARGB, 48, 48, true);
    {
        juce::Graphics g (empty);
        // A null glyph must draw nothing at all.
        vellun::parts::drawGlyph (g, { 0.0f, 0.0f, 48.0f, 48.0f }, palette::paper, nullptr, 30.0f);
    }
    EXPECT_EQ (maxAlpha (empty), 0);
}

TEST (DrawLabel, AnchorPlacesTheTextAtX)
{
    const auto font = vellun::fonts::font (1, 22.0f, 0.0f);
    const juce::String text = "LOAD";
    const float w = juce::GlyphArrangement::getStringWidth (font, text);
    // Anchor 0 starts the text at x = 100, 1 centres it there and 2 ends it there; 7 is expected
    // to place it like 2. With w = 40, for example, the left edges would be 100, 80, 60 and 60.
    const struct
    {
        int anchor;
        float left;
    } cases[] = { { 0, 100.0f }, { 1, 100.0f - w / 2 }, { 2, 100.0f - w }, { 7, 100.0f - w } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.anchor);
        juce::Image image (juce::Image::ARGB, 220, 40, true);
        {
            juce::Graphics g (image);
            vellun::parts::drawLabel (g, text, 100.0f, 5.0f, 30.0f, c.anchor, font, palette::paper);
        }
        const auto box = inkBounds (image, [] (juce::Colour p) { return p.getAlpha() > 0; });
        ASSERT_FALSE (box.isEmpty());
        // The letters sit inside (left, y, w + 4, height) and start near its left edge.
        EXPECT_GE (box.getX(), (int) std::floor (c.left) - 1);
        EXPECT_LE (box.getX(), (int) c.left + 3);
        EXPECT_LE (box.getRight(), (int) std::ceil (c.left + w) + 1);
        // The label area runs from y 5 to 35 (top 5, height 30), and the ink must stay inside it.
        EXPECT_GE (box.getY(), 5);
        EXPECT_LE (box.getBottom(), 35);
    }
}

// The sheen's lift at column i of width W and row j of n rows, as the glass finish defines it.
double sheen (int i, int width, int j, int n)
{
    // s is a steep logistic step: near 0 well below zero, 0.5 at zero and near 1 well above. A
    // product of two steps forms a band.
    const auto s = [] (double x) { return 1.0 / (1.0 + std::exp (-x / 0.012)); };
    // t is the pixel centre as a fraction of the width.
    const double t = (i + 0.5) / width;
    // The two products form bands, roughly from t 0.66 to 0.8 and from 0.835 to 0.985; the second
    // is taller (0.26 against 0.2).
    const double lift = 0.2 * s (t - 0.66) * s (0.8 - t) + 0.26 * s (t - 0.835) * s (0.985 - t);
    // The first term rises over the right 70 % of the width, and the second darkens towards the
    // left edge. For i = 0 and width 200, t = 0.0025, lift is near 0 and shade is about −0.0599,
    // so the result is about −0.025.
    const double shade = 0.08 * std::pow (std::clamp ((t - 0.3) / 0.7, 0.0, 1.0), 1.5) - 0.06 * (1 - t);
    // Rows fade linearly from nearly 1 at the top to 0.75 at the bottom; with n = 10, row 0 gives
    // 0.9875 and row 9 gives 0.7625.
    const double rowFactor = 0.75 + 0.25 * (1 - (j + 0.5) / n);
    return 0.42 * (rowFactor * lift + shade);
}

juce::Image greyImage (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    // Opaque mid grey, which both blend branches below visibly change.
    image.clear (image.getBounds(), juce::Colour::fromFloatRGBA (0.5f, 0.5f, 0.5f, 1.0f));
    return image;
}

TEST (ShadeGlass, LightensTheBandsAndDarkensTheLeftEdge)
{
    constexpr int w = 200, h = 10;
    auto image = greyImage (w, h);
    const auto grey = image.getPixelAt (0, 0);
    // −1 asks for every row to be shaded.
    vellun::parts::shadeGlass (image, -1);

    for (int j : { 0, 4, 9 })
        for (int i : { 0, 20, 100, 146, 180, 199 })
        {
            SCOPED_TRACE (testing::Message() << i << "," << j);
            const double m = sheen (i, w, j, h);
            const double r = grey.getFloatRed(), g = grey.getFloatGreen(), b = grey.getFloatBlue();
            // A positive m blends the channel towards white, green and blue by slightly less (0.98
            // and 0.94); a negative m scales it down. For i = 0, m ≈ −0.025, so red ≈ 0.5 × 0.975
            // ≈ 0.49.
            const double er = m > 0 ? 1 - (1 - r) * (1 - m) : r * (1 + m);
            const double eg = m > 0 ? 1 - (1 - 0.98 * m) * (1 - g) : g * (1 + m);
            const double eb = m > 0 ? 1 - (1 - 0.94 * m) * (1 - b) : b * (1 + m);
            const auto p = image.getPixelAt (i, j);
            // One 8-bit step of tolerance covers the rounding when the result is stored.
            EXPECT_NEAR (p.getFloatRed(), er, 1.0 / 255);
            EXPECT_NEAR (p.getFloatGreen(), eg, 1.0 / 255);
            EXPECT_NEAR (p.getFloatBlue(), eb, 1.0 / 255);
            // Shading changes colour only; opaque pixels stay opaque.
            EXPECT_EQ (p.getAlpha(), 255);
        }

    // The left edge darker, the second band (90 %) brighter than the first (73 %), the top row
    // brighter than the bottom one inside a band.
    EXPECT_LT (image.getPixelAt (0, 0).getRed(), grey.getRed());
    EXPECT_GT (image.getPixelAt (180, 5).getRed(), image.getPixelAt (146, 5).getRed());
    EXPECT_GT (image.getPixelAt (146, 5).getRed(), grey.getRed());
    EXPECT_GT (image.getPixelAt (180, 0).getRed(), image.getPixelAt (180, 9).getRed());
}

TEST (ShadeGlass, RowsLimitTheShadedPart)
{
    auto all = greyImage (120, 8);
    vellun::parts::shadeGlass (all, -1);

    auto tooMany = greyImage (120, 8);
    vellun::parts::shadeGlass (tooMany, 50);
    // 50 is more than the 8 rows, so it must act like −1.
    EXPECT_TRUE (sameImage (all, tooMany));

    auto none = greyImage (120, 8);
    vellun::parts::shadeGlass (none, 0);
    // Zero rows leave the image untouched.
    EXPECT_TRUE (sameImage (none, greyImage (120, 8)));

    // Three rows: the fourth row keeps its grey; the third is shaded for a three-row sheen.
    auto three = greyImage (120, 8);
    vellun::parts::shadeGlass (three, 3);
    // Row index 3 is the fourth row and keeps the plain grey.
    EXPECT_EQ (three.getPixelAt (100, 3), greyImage (1, 1).getPixelAt (0, 0));
    EXPECT_NE (three.getPixelAt (100, 2), greyImage (1, 1).getPixelAt (0, 0));

    juce::Image nullImage;
    // A null image must be accepted without effect and stay invalid.
    vellun::parts::shadeGlass (nullImage, -1);
    EXPECT_FALSE (nullImage.isValid());
}

TEST (ShadeGlass, TransparentPixelsStayUntouched)
{
    auto image = greyImage (100, 4);
    // Column 90 of 100 (t ≈ 0.905) lies in the second band, where an opaque pixel would be
    // lightened; column 0 lies in the darkened edge. Both directions are therefore checked.
    image.setPixelAt (90, 1, juce::Colours::transparentBlack);
    image.setPixelAt (0, 1, juce::Colours::transparentBlack);
    vellun::parts::shadeGlass (image, -1);
    EXPECT_EQ (image.getPixelAt (90, 1).getARGB(), 0u);
    EXPECT_EQ (image.getPixelAt (0, 1).getARGB(), 0u);
    // The opaque pixel in the same column proves that this column is shaded at all.
    EXPECT_NE (image.getPixelAt (90, 0), greyImage (1, 1).getPixelAt (0, 0));
}

juce::Path square()
{
    juce::Path p;
    // A square from 20 to 60 on both axes, well inside the 80×80 images.
    p.addRectangle (20.0f, 20.0f, 40.0f, 40.0f);
    return p;
}

// Pixels whose alpha is strictly between 0 and 255: the soft part of a shadow.
int softPixels (const juce::Image& image)
{
    return count (image, [] (juce::Colour c) { return c.getAlpha() > 0 && c.getAlpha() < 255; });
}

TEST (Shadows, DropShadowIsSharpUpToHalfAPixelThenBlurred)
{
    // The shadow is black and offset by (3, 5).
    auto draw = [] (float radius) {
        juce::Image image (juce::Image::ARGB, 80, 80, true);
        juce::Graphics g (image);
        vellun::parts::dropShadow (g, square(), juce::Colours::black, 3.0f, 5.0f, radius);
        return image;
    };
    const auto sharp = draw (0.5f);
    // At radius 0.5 the shadow is the square moved by (3, 5), hard-edged and fully opaque inside.
    EXPECT_EQ (inkBounds (sharp, [] (juce::Colour c) { return c.getAlpha() > 0; }), juce::Rectangle<int> (23, 25, 40, 40));
    EXPECT_EQ (sharp.getPixelAt (40, 40).getAlpha(), 255);
    EXPECT_EQ (softPixels (sharp), 0);

    const auto blurred = draw (0.6f);
    EXPECT_GT (softPixels (blurred), 0);
    // Radius 1 spreads only a pixel or so beyond the moved square.
    const auto box = inkBounds (blurred, [] (juce::Colour c) { return c.getAlpha() > 0; });
    // The blurred ink covers the moved square shrunk by one pixel on each side and stays within it
    // grown by three.
    EXPECT_TRUE (box.contains (juce::Rectangle<int> (24, 26, 38, 38)));
    EXPECT_TRUE (juce::Rectangle<int> (20, 22, 46, 46).contains (box)) << box.toString();
    // A wider radius must give more soft pixels.
    EXPECT_GT (softPixels (draw (6.0f)), softPixels (blurred));
}

TEST (Shadows, InnerShadowDarkensTheInsideEdgeAwayFromTheOffset)
{
    auto draw = [] (float radius) {
        juce::Image image (juce::Image::ARGB, 80, 80, true);
        juce::Graphics g (image);
        // The offset (0, 2) points straight down.
        vellun::parts::innerShadow (g, square(), juce::Colours::black, 0.0f, 2.0f, radius);
        return image;
    };
    const auto sharp = draw (0.5f);
    // The ring moved down by 2 covers the top two rows inside the square and nothing outside.
    EXPECT_EQ (inkBounds (sharp, [] (juce::Colour c) { return c.getAlpha() > 0; }), juce::Rectangle<int> (20, 20, 40, 2));
    EXPECT_EQ (sharp.getPixelAt (40, 21).getAlpha(), 255);
    EXPECT_EQ (softPixels (sharp), 0);

    const auto blurred = draw (3.0f);
    const auto box = inkBounds (blurred, [] (juce::Colour c) { return c.getAlpha() > 0; });
    // Even when blurred, an inner shadow never spills outside the square.
    EXPECT_TRUE (juce::Rectangle<int> (20, 20, 40, 40).contains (box)) << box.toString();
    EXPECT_GT (softPixels (blurred), 0);
    // Darker along the top edge than along the bottom edge, nothing in the middle.
    EXPECT_GT (blurred.getPixelAt (40, 21).getAlpha(), blurred.getPixelAt (40, 58).getAlpha());
    EXPECT_EQ (blurred.getPixelAt (40, 40).getAlpha(), 0);
    // As with the drop shadow, a radius just above 0.5 already softens the edge.
    EXPECT_GT (softPixels (draw (0.6f)), 0);
}
} // namespace
