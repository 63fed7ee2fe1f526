/*
 * Implements the kit's shared drawing pieces. A flat button paints a lit, hovered or plain state
 * and then a glyph or a centred text, using drawGlyph and drawLabel. The free functions draw
 * glyphs and anchored labels, bake a glass sheen into an image, cast outer and inner shadows, and
 * fold line breaks to spaces. None keeps state; each sets its own colour and font on the Graphics
 * it is given.
 */
#include "kit/ui/Parts.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"

#include <cmath>
#include <vector>

namespace vellun::parts
{
ToolKey::ToolKey (juce::String name, bool lit) : juce::Button (std::move (name)), togglesLit (lit)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ToolKey::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // A key built with togglesLit false ignores its toggle state when painting.
    const bool lit = togglesLit && getToggleState();
    const bool enabled = isEnabled();

    if (lit)
    {
        g.setColour (palette::paper);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
    }
    else if (highlighted && enabled)
    {
        g.setColour (palette::slate);
        g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 3.0f, 1.0f);
    }

    auto colour = lit ? palette::night : palette::mist;
    if (! enabled)
        colour = colour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (colour.getAlpha() * 0.35f)));

    // A pressed enabled key shifts only its content 1 px down; the background stays put.
    const float dy = down && enabled ? 1.0f : 0.0f;
    if (glyph != nullptr)
        drawGlyph (g, { 0.0f, dy, w, h }, colour, glyph, glyphHeight);
    else
        drawLabel (g, getButtonText(), w * 0.5f, dy, h, 1, fonts::font (1, 11.0f, 0.08f), colour);
}

void drawGlyph (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, const char* utf8Glyph, float height)
{
    g.setColour (colour);
    g.setFont (juce::Font (juce::FontOptions ("Segoe UI Symbol", height, juce::Font::plain)));
    // A null glyph draws an empty string.
    g.drawText (utf8Glyph != nullptr ? juce::String::fromUTF8 (utf8Glyph) : juce::String(), area,
                juce::Justification::centred, false);
}

void drawLabel (juce::Graphics& g, const juce::String& text, float x, float y, float height, int anchor,
                const juce::Font& font, juce::Colour colour)
{
    const float w = juce::GlyphArrangement::getStringWidth (font, text);
    // For a text 40 px wide at x = 100, anchor 0 starts it at 100, anchor 1 at 80 and any other
    // anchor at 60.
    const float left = anchor == 0 ? x : anchor == 1 ? x - w * 0.5f : x - w;
    g.setFont (font);
    g.setColour (colour);
    // The box is 4 px wider than the measured text, and ellipses are off, so the text is never
    // shortened.
    g.drawText (text, juce::Rectangle<float> (left, y, w + 4.0f, height), juce::Justification::centredLeft, false);
}

void shadeGlass (juce::Image& image, int rows)
{
    if (! image.isValid())
        return;
    const int width = image.getWidth();
    // rows < 0 means the full height; larger counts are capped at the image height.
    const int n = rows < 0 ? image.getHeight() : std::min (rows, image.getHeight());
    if (width <= 0 || n <= 0)
        return;

    // A logistic step 0.012 wide: near 0 well below zero, 0.5 at zero, near 1 well above. The
    // product of two steps makes a soft band.
    const auto step = [] (double x) { return 1.0 / (1.0 + std::exp (-x / 0.012)); };
    std::vector<double> lift ((size_t) width), shade ((size_t) width);
    for (int i = 0; i < width; ++i)
    {
        const double t = (i + 0.5) / width;
        // Lift has two soft bands, at t ≈ 0.66–0.8 (0.2) and t ≈ 0.835–0.985 (0.26). Shade runs
        // from −0.06 at the left edge to 0.08 at the right, darkening the left part and lightening
        // the right.
        lift[(size_t) i] = 0.2 * step (t - 0.66) * step (0.8 - t) + 0.26 * step (t - 0.835) * step (0.985 - t);
        shade[(size_t) i] = 0.08 * std::pow (juce::jlimit (0.0, 1.0, (t - 0.3) / 0.7), 1.5) - 0.06 * (1.0 - t);
    }

    juce::Image::BitmapData data (image, 0, 0, width, n, juce::Image::BitmapData::readWrite);
    for (int j = 0; j < n; ++j)
    {
        // The lift fades from full strength on the top row toward 0.75 on the bottom row; the
        // shade does not vary by row.
        const double rowFactor = 0.75 + 0.25 * (1.0 - (j + 0.5) / n);
        for (int i = 0; i < width; ++i)
        {
            // Overall strength 0.42. At the second band's centre, t ≈ 0.91 on the top row, m ≈
            // 0.42 × (0.26 + 0.06) ≈ 0.13.
            const double m = 0.42 * (rowFactor * lift[(size_t) i] + shade[(size_t) i]);
            // Near-zero changes and fully transparent pixels are skipped and left untouched.
            if (std::abs (m) < 0.0001)
                continue;
            const auto c = data.getPixelColour (i, j);
            if (c.getAlpha() == 0)
                continue;

            const double r = c.getFloatRed(), gr = c.getFloatGreen(), b = c.getFloatBlue();
            double r2, g2, b2;
            // A positive m screens toward white, a little less on green (0.98) and blue (0.94),
            // which leaves a warm tint. A negative m scales the channels toward black. Alpha is
            // kept.
            if (m > 0.0)
            {
                r2 = 1.0 - (1.0 - r) * (1.0 - m);
                g2 = 1.0 - (1.0 - 0.98 * m) * (1.0 - gr);
                b2 = 1.0 - (1.0 - 0.94 * m) * (1.0 - b);
            }
            else
            {
                r2 = r * (1.0 + m);
                g2 = gr * (1.0 + m);
                b2 = b * (1.0 + m);
            }
            data.setPixelColour (i, j, juce::Colour::fromFloatRGBA ((float) r2, (float) g2, (float) b2, c.getFloatAlpha()));
        }
    }
}

void dropShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float dx, float dy, float radius)
{
    auto moved = path;
    moved.applyTransform (juce::AffineTransform::translation (dx, dy));
    // A radius up to 0.5 fills the moved path sharply; an empty clip or path returns before any
    // paint.
    if (radius <= 0.5f)
    {
        if (g.getClipBounds().isEmpty() || moved.isEmpty())
            return;
        g.setColour (colour);
        g.fillPath (moved);
    }
    else
    {
        // Larger radii are rounded to an integer blur with zero offset, since the path has already
        // been moved.
        juce::DropShadow (colour, juce::roundToInt (radius), {}).drawForPath (g, moved);
    }
}

void innerShadow (juce::Graphics& g, const juce::Path& shape, juce::Colour colour, float dx, float dy, float radius)
{
    // The margin keeps the outer rectangle beyond the shape after the offset and blur: dx = 2, dy
    // = 3 and radius 4 give 2 + 8 + 3 + 4 = 17 px.
    const float margin = std::abs (dx) + 2.0f * radius + std::abs (dy) + 4.0f;
    const auto outer = shape.getBounds().expanded (margin);

    juce::Path ring;
    ring.addRectangle (outer.getX(), outer.getY(), std::max (0.0f, outer.getWidth()), std::max (0.0f, outer.getHeight()));
    ring.addPath (shape);
    // Even-odd winding makes the ring the area between the rectangle and the shape, that is,
    // everything outside the shape.
    ring.setUsingNonZeroWinding (false);
    ring.applyTransform (juce::AffineTransform::translation (dx, dy));

    const juce::Graphics::ScopedSaveState saved (g);
    // Clipping to the unmoved shape keeps only the part of the ring that the offset pushes inside
    // it. The save state restores the clip on return.
    g.reduceClipRegion (shape);
    if (radius <= 0.5f)
    {
        g.setColour (colour);
        g.fillPath (ring);
    }
    else
    {
        juce::DropShadow (colour, juce::roundToInt (radius), {}).drawForPath (g, ring);
    }
}

juce::String oneLine (const juce::String& text)
{
    // Each of the four listed characters maps to one space, so a "\r\n" pair becomes two spaces.
    return text.replaceCharacters (juce::String (juce::CharPointer_UTF8 ("\r\n\xe2\x80\xa8\xe2\x80\xa9")), "    ");
}
} // namespace vellun::parts
