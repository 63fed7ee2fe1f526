// The four panel plates and the meter face: painted metal with printed legends, knob scales
// laid out by the parameters' own ranges, the meter window, the cell window and the serial tag.

#include "Render.h"

#include <algorithm>

namespace morvast::assetgen
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

juce::Colour colourOf (Vec3 c, float alpha = 1.0f)
{
    return juce::Colour::fromFloatRGBA (clamp01 (c.x), clamp01 (c.y), clamp01 (c.z), clamp01 (alpha));
}

// Draws text with its ink (not its line box) centred on a point.
void textAt (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Point<float> centre,
             juce::Justification justification = juce::Justification::centred)
{
    // The text is laid out with its baseline at the origin, so the bounding box below is measured
    // from that baseline and the whole arrangement is later moved by one translation.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // Bounds of all glyphs (-1 takes every glyph), whitespace included by the true argument.
    const auto ink = glyphs.getBoundingBox (0, -1, true);

    // By default the box's centre lands on centre.x; the left and right flags instead pin the
    // box's left or right edge there, with left tested first if both are set.
    float x = centre.x - ink.getCentreX();

    if (justification.testFlags (juce::Justification::left))
        x = centre.x - ink.getX();
    else if (justification.testFlags (juce::Justification::right))
        x = centre.x - ink.getRight();

    // Centre capitals and figures on their cap height, whatever the letters' descenders.
    const float capHeight = font.getAscent() * 0.7f;
    // The baseline goes 0.35 of the ascent below centre.y, so a glyph 0.7 of the ascent tall is
    // split evenly above and below the point. Example: ascent 10 puts the baseline at centre.y +
    // 3.5.
    glyphs.draw (g, juce::AffineTransform::translation (x, centre.y + 0.5f * capHeight));
}

// Measures the same bounding box textAt aligns on, so items spaced by this width line up with what
// textAt draws.
float textWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

//==============================================================================
// The colourway being drawn. Plates are drawn one at a time, on the tool's main thread.
const Colourway* current = nullptr;

// Picks the paint of the band containing panel row y: face above 275, strip up to 339, drawer
// below. A row exactly on a boundary belongs to the band beneath it.
Vec3 sectionColour (const Colourway& cw, float y)
{
    if (y < furniture::stripTop)
        return cw.face;

    if (y < furniture::drawerTop)
        return cw.strip;

    return cw.drawer;
}

// The paint itself: a fine powder-coat grain, slow mottling and a warm fall-off of the light
// from the upper left; the strip is a brushed rail.
void paintBase (juce::Image& img, const Colourway& cw, int s)
{
    // Writes each pixel directly; the image must be ARGB, because every pixel pointer is
    // reinterpreted as PixelARGB, and plate creates it that way.
    juce::Image::BitmapData d (img, juce::Image::BitmapData::writeOnly);
    // The seed is fixed for a colourway's name, and each noise layer below offsets it by its own
    // constant so the layers differ.
    const auto seed = (std::uint32_t) cw.name.hashCode();

    for (int y = 0; y < img.getHeight(); ++y)
    {
        // Pixel centre in panel units, with s pixels per unit: at s = 2, pixel row 5 samples ly =
        // 2.75.
        const float ly = ((float) y + 0.5f) / (float) s;
        const bool strip = ly >= furniture::stripTop && ly < furniture::drawerTop;
        const bool drawer = ly >= furniture::drawerTop;

        for (int x = 0; x < img.getWidth(); ++x)
        {
            const float lx = ((float) x + 0.5f) / (float) s;
            Vec3 c = sectionColour (cw, ly);
            float grain;

            // The strip's noise is stretched along x (lx / 90 and lx / 23 against ly * 2.2 and ly
            // * 5.1), so its streaks run horizontally. The face and drawer get an even fine grain.
            // The hashNoise terms use pixel coordinates, so that part stays one pixel fine at
            // every scale.
            if (strip)
                grain = 0.55f * valueNoise (lx / 90.0f, ly * 2.2f, seed + 3) + 0.45f * valueNoise (lx / 23.0f, ly * 5.1f, seed + 4)
                      + 0.25f * hashNoise (x, y, seed + 5);
            else
                grain = 0.55f * valueNoise (lx * 1.6f, ly * 1.6f, seed + 1) + 0.5f * hashNoise (x, y, seed + 2);

            // Slow mottling on a 70-unit scale, weighted at 3 percent in the brightness factor
            // below.
            const float mottle = fractalNoise (lx / 70.0f, ly / 70.0f, 3, seed + 9);
            // Light falls from the upper left. At (0, 0) the factor is 1 + 0.10 - 0.05 = 1.05; at
            // the right edge it is 0.95 on every row.
            float light = 1.0f + 0.10f * (1.0f - lx / 1000.0f) * (1.0f - 0.5f * ly / 520.0f) - 0.05f;

            if (drawer)
            {
                // The drawer lies under the strip: its top is in the strip's shadow.
                const float depth = ly - furniture::drawerTop;
                // Two exponential shadows under the strip. At depth 0 the light is scaled by 1 -
                // 0.42 - 0.12 = 0.46. By depth 15 the short term is down to about 0.02, leaving
                // mostly the 22-unit tail.
                light *= 1.0f - 0.42f * std::exp (-depth / 5.0f) - 0.12f * std::exp (-depth / 22.0f);
            }

            // A soft vignette towards the panel's edges.
            const float ex = std::min (lx, 1000.0f - lx), ey = std::min (ly, 520.0f - ly);
            // The edges darken to 0.9 and reach full light 60 units in. Adding 20 to the vertical
            // distance means the top and bottom edges start from smoothstep(0, 60, 20), so they
            // darken less than the sides.
            light *= 0.9f + 0.1f * smoothstep (0.0f, 60.0f, std::min (ex, ey + 20.0f));

            // The warm tint is added, not multiplied. It is full at the left edge and gone at lx =
            // 1000. Light colourways take the smaller amount.
            const float warm = cw.light ? 0.012f : 0.02f;
            c = c * (light * (1.0f + cw.grain * grain + 0.03f * mottle));
            c = c + Vec3 { warm, warm * 0.55f, 0.0f } * (1.0f - lx / 1000.0f);

            // Channels are clamped and rounded to 0..255; alpha is always opaque.
            reinterpret_cast<juce::PixelARGB*> (d.getPixelPointer (x, y))
                ->setARGB (255, (juce::uint8) std::lround (clamp01 (c.x) * 255), (juce::uint8) std::lround (clamp01 (c.y) * 255),
                           (juce::uint8) std::lround (clamp01 (c.z) * 255));
        }
    }
}

// ink and inkDim read the colourway through current, as do highlight and shadowCol, so all four
// may only run while plate has current set.
juce::Colour ink (float alpha = 0.95f) { return colourOf (current->ink, alpha); }
juce::Colour inkDim (float alpha = 0.95f) { return colourOf (current->inkDim, alpha); }

// Highlights and shadows of raised or sunk edges, relative to the paint underneath.
juce::Colour highlight (float strength) { return juce::Colours::white.withAlpha ((current->light ? 0.5f : 0.16f) * strength); }
// Light colourways get a stronger highlight and a weaker shadow than dark ones, and strength
// multiplies the base alpha. Example: strength 1.1 on a dark colourway gives a shadow alpha of
// 0.55.
juce::Colour shadowCol (float strength) { return juce::Colours::black.withAlpha ((current->light ? 0.22f : 0.5f) * strength); }

// Full-width bands in panel units, for a plate 1000 units wide. The rail's top edge has its lit
// line below the dark one and its bottom edge has its lit line above, so the rail reads as raised.
void sectionEdges (juce::Graphics& g)
{
    // The face's top edge catches the light.
    g.setColour (highlight (1.0f));
    g.fillRect (0.0f, 0.0f, 1000.0f, 0.8f);

    // The strip is a separate rail, screwed over the face's lower edge and the drawer's top.
    g.setColour (shadowCol (1.1f));
    g.fillRect (0.0f, furniture::stripTop - 0.6f, 1000.0f, 1.2f);
    g.setColour (highlight (1.1f));
    g.fillRect (0.0f, furniture::stripTop + 0.6f, 1000.0f, 0.9f);
    g.setColour (shadowCol (0.7f));
    g.fillRect (0.0f, furniture::drawerTop - 1.6f, 1000.0f, 1.6f);
    g.setColour (highlight (0.5f));
    g.fillRect (0.0f, furniture::drawerTop - 2.6f, 1000.0f, 0.8f);

    // Fine engraved rules that run along the rail.
    g.setColour (shadowCol (0.45f));
    g.fillRect (0.0f, furniture::stripTop + 5.0f, 1000.0f, 0.6f);
    g.fillRect (0.0f, furniture::drawerTop - 7.0f, 1000.0f, 0.6f);
    g.setColour (highlight (0.35f));
    g.fillRect (0.0f, furniture::stripTop + 5.6f, 1000.0f, 0.5f);
    g.fillRect (0.0f, furniture::drawerTop - 6.4f, 1000.0f, 0.5f);
}

// Draws a countersunk cross-head screw of radius 4.3 at c; slotAngle turns the cross.
void screw (juce::Graphics& g, juce::Point<float> c, float slotAngle)
{
    const float r = 4.3f;
    // countersink
    g.setGradientFill (juce::ColourGradient (shadowCol (1.2f), c.x - r, c.y - r, highlight (0.9f), c.x + r, c.y + r, false));
    g.fillEllipse (c.x - r - 1.1f, c.y - r - 1.1f, 2 * r + 2.2f, 2 * r + 2.2f);
    // head
    juce::ColourGradient head (juce::Colour (0xffe4dfd6), c.x - 0.45f * r, c.y - 0.55f * r, juce::Colour (0xff4b4640), c.x + r, c.y + r, true);
    head.addColour (0.45, juce::Colour (0xff9d968b));
    g.setGradientFill (head);
    g.fillEllipse (c.x - r, c.y - r, 2 * r, 2 * r);
    g.setColour (juce::Colour (0x66000000));
    g.drawEllipse (c.x - r, c.y - r, 2 * r, 2 * r, 0.5f);

    // Cross slot, lit on its lower right wall.
    for (float a : { slotAngle, slotAngle + 0.5f * pi })
    {
        // Half the slot: 0.72 of the radius each way from the centre along angle a.
        const juce::Point<float> d { std::cos (a) * 0.72f * r, std::sin (a) * 0.72f * r };
        juce::Line<float> slot (c - d, c + d);
        g.setColour (juce::Colour (0xbbd8d2c8));
        g.drawLine (slot, 1.5f);
        g.setColour (juce::Colour (0xff1d1a17));
        // The dark groove is shifted 0.25 up and left over the light line, leaving light showing
        // along its lower right.
        g.drawLine (juce::Line<float> (slot.getStart() - juce::Point<float> (0.25f, 0.25f), slot.getEnd() - juce::Point<float> (0.25f, 0.25f)), 1.1f);
    }
}

void screws (juce::Graphics& g)
{
    // Ten screws: one at each face corner, one at each end of the strip's middle (y 307), and one
    // at each top and bottom corner of the drawer.
    const juce::Point<float> places[] = { { 13, 13 }, { 987, 13 }, { 13, 262 }, { 987, 262 },
                                          { 13, 307 }, { 987, 307 }, { 13, 352 }, { 987, 352 },
                                          { 13, 507 }, { 987, 507 } };
    int i = 0;

    // Slot angles cycle through five values, 0.35 + 0.61 * k radians for k = i % 5, so screws 0
    // and 5 are turned alike.
    for (auto p : places)
        screw (g, p, 0.35f + 0.61f * (float) (i++ % 5));
}

//==============================================================================
struct KnobRing
{
    // Scale-ring geometry around one knob; all radii are measured from its centre in panel units.
    float rs;       // knob flange radius
    float tickIn, majorOut, minorOut, labelRadius, fontSize, tickWidth;
};

// Sizes step with the film's radius in three classes: below 20, from 20 to under 30, and 30 or
// more. Example: radius 20 gives rs 22.5, tickIn 25.5, majorOut 30, minorOut 27.7, fontSize 8.5,
// labelRadius 37.225 and tickWidth 1.1.
KnobRing ringFor (const Part& part)
{
    // This must follow the knob films' flange, or the ticks would start under the knob or leave a
    // gap from it.
    const float rs = part.radius + 1.5f + 0.05f * part.radius; // the knob films' flange
    KnobRing k {};
    k.rs = rs;
    k.tickIn = rs + (part.radius >= 20 ? 3.0f : 2.2f);
    k.majorOut = k.tickIn + (part.radius >= 30 ? 5.5f : (part.radius >= 20 ? 4.5f : 3.2f));
    k.minorOut = k.tickIn + (part.radius >= 30 ? 3.0f : 2.2f);
    k.fontSize = part.radius >= 30 ? 10.0f : (part.radius >= 20 ? 8.5f : 7.4f);
    k.labelRadius = k.majorOut + 0.85f * k.fontSize;
    k.tickWidth = part.radius >= 20 ? 1.1f : 0.9f;
    return k;
}

// Angle is in radians from straight up, turning clockwise on screen because y grows downwards: 0
// is above c, and pi / 2 is to its right.
juce::Point<float> polar (juce::Point<float> c, float radius, float angle)
{
    return { c.x + radius * std::sin (angle), c.y - radius * std::cos (angle) };
}

// Marks come from scaleFor in plain values, and the lookup's normalise applies the parameter's own
// range and skew. knobAngle then gives the same angle the knob film uses, so a tick at value v
// sits where the pointer stands at v.
void knobScale (juce::Graphics& g, const Fonts& fonts, const KnobPlace& place, const ParameterLookup& parameters)
{
    const auto& part = partNamed (place.part);
    const auto ring = ringFor (part);
    const juce::Point<float> c { place.x, place.y };
    const auto info = parameters (place.parameterId);
    const auto marks = scaleFor (place.parameterId);
    const auto labelFont = fonts.font (1, ring.fontSize, 0.02f);

    for (const auto& m : marks)
    {
        const float angle = knobAngle (info.normalise (m.value));
        const float outer = m.major ? ring.majorOut : ring.minorOut;
        g.setColour (m.major ? ink() : inkDim (0.8f));
        g.drawLine (juce::Line<float> (polar (c, ring.tickIn, angle), polar (c, outer, angle)), m.major ? ring.tickWidth : 0.75f * ring.tickWidth);

        if (m.label.isNotEmpty())
        {
            // Labels stand clear of their tick: further out where the text runs sideways.
            const float w = textWidth (labelFont, m.label);
            const float sideways = std::abs (std::sin (angle));
            // Labels move out by up to 0.45 of their width as the angle turns sideways, and back
            // by 0.2 of the font size. Example: width 10 and font 8.5 at pi / 2 give labelRadius +
            // 4.5 - 1.7, that is 2.8 further out. Straight up or down they stay at labelRadius.
            const float radius = ring.labelRadius + 0.5f * w * sideways * 0.9f - 0.2f * ring.fontSize * sideways;
            g.setColour (ink());
            textAt (g, labelFont, m.label, polar (c, radius, angle));
        }
    }

    // The title, with the unit in smaller letters.
    const bool big = part.radius >= 20;
    // A part named link gets its title 6 units beyond labelRadius, instead of the 8.5 other small
    // knobs use.
    const bool link = juce::String (place.part) == "link";
    const auto titleFont = fonts.font (2, big ? (part.radius >= 30 ? 12.5f : 11.0f) : 8.6f, 0.16f);
    juce::Point<float> titleAt;

    // Knobs of radius 20 or more put the title under the scale; smaller ones put it above.
    if (big)
        titleAt = { c.x, c.y + ring.labelRadius + (part.radius >= 30 ? 9.5f : 10.0f) };
    else if (link)
        titleAt = { c.x, c.y - ring.labelRadius - 6.0f };
    else
        titleAt = { c.x, c.y - ring.labelRadius - 8.5f };

    g.setColour (ink());
    textAt (g, titleFont, place.title, titleAt);

    // The unit sits in the scale's opening under the knob.
    if (info.unit.isNotEmpty() && big)
    {
        // Only knobs of radius 20 or more print the unit, centred 8 or 9 units outside the flange
        // radius.
        g.setColour (inkDim());
        textAt (g, fonts.font (1, part.radius >= 30 ? 8.5f : 7.5f, 0.08f), info.unit, { c.x, c.y + ring.rs + (part.radius >= 30 ? 9.0f : 8.0f) });
    }
}

//==============================================================================
void switchLegends (juce::Graphics& g, const Fonts& fonts, const SwitchPlace& place)
{
    // Geometry comes from the part itself, its pivot and per-frame angles. The SwitchPlace
    // supplies only the parameter id, the labels and the title.
    const auto& part = partNamed (place.part);
    const juce::Point<float> c = part.centre();

    // Levers need at least two labels. Position 1 is printed above the pivot and position 0 below,
    // both right-aligned to end 16 units left of it, each with a short lead line from 13 to 8
    // units left.
    if (juce::String (part.kind) == "lever")
    {
        // Up is in, down is bypassed.
        const auto f = fonts.font (2, 9.5f, 0.14f);
        g.setColour (ink());
        textAt (g, f, place.labels[1], { c.x - 16.0f, c.y - 16.0f }, juce::Justification::right);
        textAt (g, f, place.labels[0], { c.x - 16.0f, c.y + 17.0f }, juce::Justification::right);
        g.setColour (inkDim (0.7f));
        g.drawLine (c.x - 13.0f, c.y - 16.0f, c.x - 8.0f, c.y - 16.0f, 0.9f);
        g.drawLine (c.x - 13.0f, c.y + 17.0f, c.x - 8.0f, c.y + 17.0f, 0.9f);
        return;
    }

    const auto labelFont = fonts.font (1, 8.2f, 0.1f);
    // Indexed by switch position, so the character switch takes these entries in its frame order.
    static const std::uint32_t chipColours[] = { 0xff1a5ba8, 0xff7c1e1a, 0xffc7ae80, 0xffd2d9e6 };
    const bool character = juce::String (place.parameterId) == "character";

    // One tick per frame angle, from radius 20.5 to 24.5. Labels are taken by the same index, so
    // labels needs an entry for every angle.
    for (size_t i = 0; i < part.angles.size(); ++i)
    {
        const float a = juce::degreesToRadians (part.angles[i]);
        g.setColour (ink());
        g.drawLine (juce::Line<float> (polar (c, 20.5f, a), polar (c, 24.5f, a)), 1.1f);

        // Labels read away from the switch: right-aligned on its left, left-aligned on its right.
        const auto text = juce::String (place.labels[i]);
        const float w = textWidth (labelFont, text);
        const auto at = polar (c, character ? 29.0f : 28.0f, a);
        // Angles within 8 degrees of zero count as centre; below -8 is the left side and above 8
        // the right.
        const int side = part.angles[i] < -8.0f ? -1 : (part.angles[i] > 8.0f ? 1 : 0);
        const auto justification = side < 0 ? juce::Justification::right : (side > 0 ? juce::Justification::left : juce::Justification::centred);
        textAt (g, labelFont, text, at, justification);

        if (character)
        {
            // The colourway's chip colour beside its name, on the outer side.
            const float dx = side < 0 ? -(w + 5.0f) : (side > 0 ? w + 5.0f : 0.0f);
            // The chip sits 5 units past the text's outer end. Right-aligned text on the left ends
            // at at.x, so its far end is at.x - w and the dot lands at at.x - w - 5.
            const juce::Point<float> dot { at.x + dx, at.y };
            g.setColour (juce::Colour (chipColours[i]));
            g.fillEllipse (dot.x - 2.2f, dot.y - 2.2f, 4.4f, 4.4f);
            g.setColour (shadowCol (0.8f));
            g.drawEllipse (dot.x - 2.2f, dot.y - 2.2f, 4.4f, 4.4f, 0.5f);
        }
    }

    // The switch's title is centred 31 units below the pivot.
    g.setColour (ink());
    textAt (g, fonts.font (2, 10.5f, 0.16f), place.title, { c.x, c.y + 31.0f });
}

// Each push's title is centred 2 units left of its place and 19.5 above it; the parameter id plays
// no part here.
void pushLegends (juce::Graphics& g, const Fonts& fonts)
{
    const auto f = fonts.font (2, 8.6f, 0.16f);

    for (const auto& p : pushPlaces())
    {
        g.setColour (ink());
        textAt (g, f, p.title, { p.x - 2.0f, p.y - 19.5f });
    }
}

void ledRows (juce::Graphics& g, const Fonts& fonts)
{
    for (const auto& s : selectorPlaces())
    {
        // The row spans count * spacing centred on s.x, less 1 unit at each end. Example: 4 LEDs
        // at spacing 14 give w = 56 and a window 54 wide starting at s.x - 27.
        const float w = (float) s.count * s.spacing;
        const juce::Rectangle<float> row (s.x - 0.5f * w + 1.0f, s.y - 13.5f, w - 2.0f, 26.0f);

        // A recessed window: darker inside, its upper edge in shadow, its lower edge lit.
        g.setColour (colourOf (current->ledRow));
        g.fillRoundedRectangle (row, 4.0f);
        // This second fill darkens only the top 5 units, fading to transparent, to shade the
        // recess under its upper lip.
        g.setGradientFill (juce::ColourGradient (shadowCol (0.9f), 0, row.getY(), juce::Colours::transparentBlack, 0, row.getY() + 5.0f, false));
        g.fillRoundedRectangle (row, 4.0f);
        g.setColour (shadowCol (0.8f));
        g.drawRoundedRectangle (row.reduced (0.3f), 4.0f, 0.7f);
        g.setColour (highlight (0.8f));
        g.drawLine (row.getX() + 4.0f, row.getBottom() + 0.4f, row.getRight() - 4.0f, row.getBottom() + 0.4f, 0.6f);

        // The LED sockets: dark lenses that the code lights.
        for (int i = 0; i < s.count; ++i)
        {
            // LED centres sit half a spacing in from each end and 7 units above s.y. With 4 LEDs
            // at spacing 14 they land at s.x - 21, -7, +7 and +21.
            const juce::Point<float> led { s.x - 0.5f * w + ((float) i + 0.5f) * s.spacing, s.y - 7.0f };
            g.setColour (juce::Colour (0xff0b0908));
            g.fillEllipse (led.x - 2.7f, led.y - 2.7f, 5.4f, 5.4f);
            juce::ColourGradient lens (juce::Colour (0xff6a4221), led.x - 0.6f, led.y - 0.8f, juce::Colour (0xff24150b), led.x + 1.6f, led.y + 1.6f, true);
            g.setGradientFill (lens);
            g.fillEllipse (led.x - 1.8f, led.y - 1.8f, 3.6f, 3.6f);
            g.setColour (juce::Colour (0x55ffffff));
            g.fillEllipse (led.x - 1.1f, led.y - 1.3f, 0.9f, 0.9f);
        }

        // The title sits 20.5 above s.y, over the window, whose top is at s.y - 13.5.
        g.setColour (ink());
        textAt (g, fonts.font (2, 8.6f, 0.16f), s.title, { s.x, s.y - 20.5f });
    }
}

//==============================================================================
void vuBezel (juce::Graphics& g)
{
    // Only the surround is drawn here. plate draws the dial image into the meter box afterwards,
    // so this must come first; the last dark outline sits 0.9 outside that box to frame the face.
    const auto m = furniture::vuMeter.rect();
    const auto outer = m.expanded (7.0f, 7.0f);

    g.setColour (shadowCol (0.9f));
    // Drop shadow, shifted 1.2 right and 1.8 down.
    g.fillRoundedRectangle (outer.translated (1.2f, 1.8f).expanded (0.8f), 7.5f);

    juce::ColourGradient rim (juce::Colour (0xff5b554c), outer.getX(), outer.getY(), juce::Colour (0xff0d0c0b), outer.getRight(), outer.getBottom(), false);
    rim.addColour (0.35, juce::Colour (0xff2a2622));
    g.setGradientFill (rim);
    g.fillRoundedRectangle (outer, 7.0f);

    const auto inner = outer.reduced (2.2f);
    juce::ColourGradient face (juce::Colour (0xff1b1916), inner.getX(), inner.getY(), juce::Colour (0xff2e2a25), inner.getRight(), inner.getBottom(), false);
    g.setGradientFill (face);
    g.fillRoundedRectangle (inner, 5.2f);

    g.setColour (juce::Colour (0x50ffffff));
    g.drawRoundedRectangle (outer.reduced (0.4f), 7.0f, 0.6f);
    g.setColour (juce::Colour (0x80000000));
    g.drawRoundedRectangle (m.expanded (0.9f), 3.4f, 1.4f);
}

void cellWindow (juce::Graphics& g, const Fonts& fonts)
{
    // Panel coordinates of the glass: (696, 186, 104, 34), round-ended.
    const juce::Rectangle<float> glass (696, 186, 104, 34);
    // The rim is the glass grown by 3.5 on each side. Corner radii of about half the height (20.5
    // of 41, 17 of 34) make both ends round.
    const auto bezel = glass.expanded (3.5f);

    g.setColour (shadowCol (0.9f));
    g.fillRoundedRectangle (bezel.translated (1.0f, 1.5f).expanded (0.6f), 21.0f);
    juce::ColourGradient rim (juce::Colour (0xff57514a), bezel.getX(), bezel.getY(), juce::Colour (0xff0e0d0c), bezel.getRight(), bezel.getBottom(), false);
    g.setGradientFill (rim);
    g.fillRoundedRectangle (bezel, 20.5f);

    juce::ColourGradient smoked (juce::Colour (0xff070605), glass.getX(), glass.getY(), juce::Colour (0xff1c1611), glass.getX(), glass.getBottom(), false);
    g.setGradientFill (smoked);
    g.fillRoundedRectangle (glass, 17.0f);

    // The lamp: a small glass bulb with its filament.
    const juce::Point<float> lamp { 722, 203 };
    // The lamp and the cell both sit at y 203, the glass's vertical centre (186 + 34 / 2).
    juce::ColourGradient bulb (juce::Colour (0xff4a4540), lamp.x - 2, lamp.y - 3, juce::Colour (0xff141210), lamp.x + 4, lamp.y + 4, true);
    g.setGradientFill (bulb);
    g.fillEllipse (lamp.x - 5.5f, lamp.y - 5.5f, 11.0f, 11.0f);
    g.setColour (juce::Colour (0xff8a6a48));
    juce::Path filament;
    filament.startNewSubPath (lamp.x - 3.0f, lamp.y + 1.0f);

    // The filament zig-zags through six points one unit apart, from x - 3 to x + 3, alternating
    // one unit above and one below the lamp's centre.
    for (int i = 0; i < 6; ++i)
        filament.lineTo (lamp.x - 3.0f + (float) (i + 1), lamp.y + ((i % 2) == 0 ? -1.0f : 1.0f));

    g.strokePath (filament, juce::PathStrokeType (0.45f));
    g.setColour (juce::Colour (0x40ffffff));
    g.fillEllipse (lamp.x - 3.6f, lamp.y - 4.2f, 2.6f, 2.0f);

    // The photocell: a ceramic disc with its serpentine track, in a metal rim.
    const juce::Point<float> cell { 778, 203 };
    juce::ColourGradient can (juce::Colour (0xff8c8379), cell.x - 6, cell.y - 6, juce::Colour (0xff2a2622), cell.x + 7, cell.y + 7, false);
    g.setGradientFill (can);
    g.fillEllipse (cell.x - 10.0f, cell.y - 10.0f, 20.0f, 20.0f);
    g.setColour (juce::Colour (0xff5c4128));
    g.fillEllipse (cell.x - 8.0f, cell.y - 8.0f, 16.0f, 16.0f);
    g.setColour (juce::Colour (0xff2b1d12));
    juce::Path track;
    const float top = cell.y - 5.6f;

    for (int i = 0; i < 7; ++i)
    {
        const float y = top + (float) i * 1.85f;
        // Each row's half-width follows a circle of radius √42, about 6.5, so the track stays
        // inside the 8-unit disc; the max stops a negative root. Row 0, at dy = -5.6, gives half =
        // √10.64, about 3.3.
        const float half = std::sqrt (std::max (0.0f, 42.0f - (y - cell.y) * (y - cell.y)));
        if (i == 0)
            track.startNewSubPath (cell.x - half, y);
        // Rows run right on even i and left on odd i, each followed by a drop of 1.85, joining
        // them into one serpentine path.
        track.lineTo ((i % 2) == 0 ? cell.x + half : cell.x - half, y);
        track.lineTo ((i % 2) == 0 ? cell.x + half : cell.x - half, y + 1.85f);
    }

    g.strokePath (track, juce::PathStrokeType (0.6f));
    g.setColour (juce::Colour (0x30ffffff));
    g.fillEllipse (cell.x - 6.0f, cell.y - 7.0f, 6.0f, 3.0f);

    // The glass's reflection.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x24ffffff), glass.getX(), glass.getY(), juce::Colour (0x00ffffff), glass.getX(), glass.getCentreY(), false));
    // The reflection covers the glass's upper 14 units, inset 2 from the sides, and fades out by
    // mid-height.
    g.fillRoundedRectangle (glass.reduced (2.0f, 1.0f).withHeight (14.0f), 12.0f);

    // The caption is centred at y 235, below the rim, whose bottom edge is at 223.5.
    g.setColour (inkDim());
    textAt (g, fonts.font (2, 8.0f, 0.2f), "OPTO CELL", { glass.getCentreX(), 235.0f });
}

void serialTag (juce::Graphics& g, const Fonts& fonts)
{
    // The printed unit number is drawn by the panel, upwards along x = 13.5 about y = 141.
    const juce::Rectangle<float> tag (6.0f, 96.0f, 15.0f, 90.0f);

    g.setColour (juce::Colour (0x70000000));
    // Drop shadow, offset 0.6 right and 0.9 down.
    g.fillRoundedRectangle (tag.translated (0.6f, 0.9f), 2.0f);
    juce::ColourGradient metal (juce::Colour (0xffe9e2d1), tag.getX(), tag.getY(), juce::Colour (0xffbdb4a0), tag.getRight(), tag.getBottom(), false);
    g.setGradientFill (metal);
    g.fillRoundedRectangle (tag, 2.0f);

    // brushed lines
    for (int i = 0; i < 28; ++i)
    {
        const float y = tag.getY() + 2.0f + (float) i * 3.1f;
        g.setColour (juce::Colours::white.withAlpha (0.06f + 0.05f * (float) (i % 3)));
        g.drawLine (tag.getX() + 1.0f, y, tag.getRight() - 1.0f, y + 0.3f, 0.4f);
    }

    g.setColour (juce::Colour (0x66000000));
    g.drawRoundedRectangle (tag.reduced (1.3f), 1.4f, 0.5f);

    // Two rivets, centred on x 13.5 and 5 units in from each end.
    for (float y : { tag.getY() + 5.0f, tag.getBottom() - 5.0f })
    {
        juce::ColourGradient rivet (juce::Colour (0xfff3efe6), 12.5f, y - 1.2f, juce::Colour (0xff6d665b), 15.0f, y + 2.0f, true);
        g.setGradientFill (rivet);
        g.fillEllipse (13.5f - 2.0f, y - 2.0f, 4.0f, 4.0f);
    }

    // A small caption reading upwards beside the number.
    juce::Graphics::ScopedSaveState save (g);
    // Rotating by -90 degrees about the caption's own centre makes it read upwards without moving
    // it. The save state undoes the rotation on return.
    g.addTransform (juce::AffineTransform::rotation (-0.5f * pi, 13.5f, 111.0f));
    g.setColour (juce::Colour (0xff5a5246));
    textAt (g, fonts.font (2, 5.2f, 0.22f), "UNIT", { 13.5f, 111.0f });
}

void brand (juce::Graphics& g, const Fonts& fonts)
{
    g.setColour (ink());
    textAt (g, fonts.font (3, 19.0f, 0.02f), "MORVAST-36", { 944.0f, 44.0f });
    g.setColour (inkDim());
    textAt (g, fonts.font (1, 7.0f, 0.24f), "STEREO OPTICAL", { 944.0f, 60.0f });
    textAt (g, fonts.font (1, 7.0f, 0.24f), "COMPRESSOR", { 944.0f, 69.5f });

    g.setColour (ink (0.6f));
    g.drawLine (912.0f, 80.0f, 976.0f, 80.0f, 0.6f);

    g.setColour (inkDim());
    textAt (g, fonts.font (2, 8.0f, 0.28f), "VELLUN DSP", { 944.0f, 118.0f });
}

void advanced (juce::Graphics& g, const Fonts& fonts)
{
    // The outline follows the advanced box, reduced by half a unit. Radius 10.5 is half the
    // reduced height of 21, so the ends are fully round.
    const auto r = furniture::advanced.rect().reduced (0.5f);
    g.setColour (shadowCol (0.7f));
    g.drawRoundedRectangle (r, 10.5f, 0.8f);
    g.setColour (highlight (0.6f));
    // A fainter light copy 0.7 lower makes the outline read as an engraved groove.
    g.drawRoundedRectangle (r.translated (0.0f, 0.7f), 10.5f, 0.5f);
    g.setColour (ink());
    // Right-aligned, so the text ends at x 946, short of the box's right end at 970. y 307 is the
    // box's vertical centre and the strip's middle.
    textAt (g, fonts.font (2, 9.6f, 0.2f), "ADVANCED", { 946.0f, 307.0f }, juce::Justification::right);
}

void stripCentre (juce::Graphics& g, const Fonts& fonts)
{
    // Centred at x 680 on the strip's middle, flanked by 60-unit rules from 540 to 600 and from
    // 760 to 820.
    g.setColour (inkDim (0.75f));
    textAt (g, fonts.font (2, 8.6f, 0.32f), "OPTICAL GAIN REDUCTION", { 680.0f, 307.0f });
    g.setColour (inkDim (0.45f));
    g.drawLine (540.0f, 307.0f, 600.0f, 307.0f, 0.6f);
    g.drawLine (760.0f, 307.0f, 820.0f, 307.0f, 0.6f);
}

void drawerHeadings (juce::Graphics& g, const Fonts& fonts)
{
    struct Heading
    {
        const char* text;
        float x0, x1, y;
    };
    // Two columns split at x 500 (28 to 472 and 528 to 972), and two rows at y 351 and 437.
    const Heading headings[] = { { "SIDECHAIN", 28, 472, 351 },
                                 { "CHARACTER", 528, 972, 351 },
                                 { "SETUP", 28, 472, 437 },
                                 { "OUTPUT", 528, 972, 437 } };
    const auto f = fonts.font (2, 8.4f, 0.3f);

    for (const auto& h : headings)
    {
        const float cx = 0.5f * (h.x0 + h.x1);
        // Each side's rule stops 8 units short of the text. Example: text 50 wide in the left
        // column gives cx 250 and half 33, so the rules run from 28 to 217 and from 283 to 472.
        const float half = 0.5f * textWidth (f, h.text) + 8.0f;
        g.setColour (ink (0.85f));
        textAt (g, f, h.text, { cx, h.y });
        g.setColour (inkDim (0.5f));
        g.drawLine (h.x0, h.y, cx - half, h.y, 0.6f);
        g.drawLine (cx + half, h.y, h.x1, h.y, 0.6f);
    }

    // The drawer's four fields are divided by engraved rules.
    g.setColour (shadowCol (0.5f));
    g.drawLine (500.0f, 346.0f, 500.0f, 512.0f, 0.7f);
    g.setColour (highlight (0.4f));
    g.drawLine (500.7f, 346.0f, 500.7f, 512.0f, 0.5f);
}
} // namespace

//==============================================================================
const std::array<Colourway, 4>& colourways()
{
    // Built once on the first call and kept for the program's life, so the returned reference
    // stays valid. Each of the four entries is a name, seven colours, a flag and a number, in
    // Colourway's field order.
    static const std::array<Colourway, 4> list { {
        { "classic", rgb (0x26354b), rgb (0x1b2434), rgb (0x1d2636), rgb (0xeee8da), rgb (0xb9cbe0), rgb (0x1a5ba8), rgb (0x10151f), false, 0.05f },
        { "punch", rgb (0x4d1d1b), rgb (0x361514), rgb (0x361817), rgb (0xf3e8d4), rgb (0xd8b9a6), rgb (0x7c1e1a), rgb (0x1e0c0b), false, 0.05f },
        { "silk", rgb (0x4f402f), rgb (0x3a2e22), rgb (0x3c3124), rgb (0xf3eada), rgb (0xd6c6a6), rgb (0xc7ae80), rgb (0x211a12), false, 0.045f },
        { "air", rgb (0xc4ccd8), rgb (0xb0bac8), rgb (0xb6bfcc), rgb (0x172036), rgb (0x3a4458), rgb (0xd2d9e6), rgb (0xd9dfe8), true, 0.03f },
    } };
    return list;
}

// Maps a linear level p to a needle angle in radians, 0 being straight up; 0.017453292 converts
// degrees to radians. p = 0.1 gives x = 0 and -48 degrees. The clamp lets the needle travel only
// slightly past either end, x running from -0.02 to 1.06.
float needleAngle (float p)
{
    const float x = juce::jlimit (-0.02f, 1.06f, (p - 0.1f) / 1.3125399f);
    return (x * 96.0f - 48.0f) * 0.017453292f;
}

// The dial is painted per pixel at s pixels per unit, then drawn over with vector marks in 190 by
// 102 units. lit chooses the bright or the dim set of colours.
juce::Image vuFace (bool lit, int s, const Fonts& fonts)
{
    const float W = 190, H = 102;
    juce::Image img (juce::Image::ARGB, (int) W * s, (int) H * s, true, juce::SoftwareImageType());

    // The dial: paper lit from behind, or the same paper in the room's dim light.
    {
        juce::Image::BitmapData d (img, juce::Image::BitmapData::writeOnly);
        const Vec3 hot = lit ? rgb (0xfbe9bf) : rgb (0x8f887a);
        const Vec3 cool = lit ? rgb (0xd4ac6c) : rgb (0x625c51);

        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
            {
                const float lx = ((float) x + 0.5f) / (float) s, ly = ((float) y + 0.5f) / (float) s;
                // Distance is taken from (95, 96), scaled by 120 across and 95 down, so the glow
                // is wider than tall and fades from hot to cool between t = 0.1 and t = 1.
                const float dx = (lx - 95.0f) / 120.0f, dy = (ly - 96.0f) / 95.0f;
                const float t = clamp01 (std::sqrt (dx * dx + dy * dy));
                Vec3 c = mix (hot, cool, smoothstep (0.1f, 1.0f, t));
                // The seeds are fixed, so the lit and unlit faces share the same paper grain.
                c = c * (1.0f + 0.018f * hashNoise (x, y, 77) + 0.02f * valueNoise (lx * 0.8f, ly * 0.8f, 78));
                reinterpret_cast<juce::PixelARGB*> (d.getPixelPointer (x, y))
                    ->setARGB (255, (juce::uint8) std::lround (clamp01 (c.x) * 255), (juce::uint8) std::lround (clamp01 (c.y) * 255),
                               (juce::uint8) std::lround (clamp01 (c.z) * 255));
            }
    }

    juce::Graphics g (img);
    g.addTransform (juce::AffineTransform::scale ((float) s));

    // The pivot lies below the 102-unit image, so only the scale's upper arc falls inside the
    // face.
    const juce::Point<float> pivot { 95.0f, 126.44595f };
    const auto inkC = lit ? juce::Colour (0xff221c15) : juce::Colour (0xff1c1914);
    const auto red = lit ? juce::Colour (0xffb8321c) : juce::Colour (0xff6e2b1e);
    const float arcR = 74.0f;

    auto at = [&] (float radius, float angle) { return polar (pivot, radius, angle); };
    // Converts decibels to the linear level needleAngle takes: -20 dB gives 0.1, and so the
    // scale's left end at -48 degrees, while 0 dB gives 1.
    auto angleOf = [] (float db) { return needleAngle (std::pow (10.0f, db / 20.0f)); };

    // The red zone above 0 VU.
    {
        juce::Path zone;
        // The red band from 0 to +3 dB sits 1.8 outside the scale arc, with butt ends so it stops
        // exactly at those angles.
        zone.addCentredArc (pivot.x, pivot.y, arcR + 1.8f, arcR + 1.8f, 0.0f, angleOf (0.0f), angleOf (3.0f), true);
        g.setColour (red);
        g.strokePath (zone, juce::PathStrokeType (3.6f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    juce::Path arc;
    arc.addCentredArc (pivot.x, pivot.y, arcR, arcR, 0.0f, angleOf (-20.0f), angleOf (3.0f), true);
    g.setColour (inkC);
    g.strokePath (arc, juce::PathStrokeType (0.9f));

    struct Mark
    {
        float db;
        const char* label;
    };
    const Mark majors[] = { { -20, "20" }, { -10, "10" }, { -7, "7" }, { -5, "5" }, { -3, "3" }, { -2, "2" },
                            { -1, "1" }, { 0, "0" }, { 1, "1" }, { 2, "2" }, { 3, "3" } };
    const float minors[] = { -15, -9, -8, -6, -4, -2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f };
    const auto numberFont = fonts.font (1, 9.0f, 0.0f);

    // Major ticks run from just inside the arc to 6.5 outside it, with labels 13 outside. Ticks
    // above 0 dB are red, and the 0 dB tick is the thickest.
    for (const auto& m : majors)
    {
        const float a = angleOf (m.db);
        g.setColour (m.db > 0 ? red : inkC);
        g.drawLine (juce::Line<float> (at (arcR - 0.4f, a), at (arcR + 6.5f, a)), m.db == 0 ? 1.4f : 1.0f);
        textAt (g, numberFont, m.label, at (arcR + 13.0f, a));
    }

    for (float db : minors)
    {
        const float a = angleOf (db);
        g.setColour (db > 0 ? red : inkC);
        g.drawLine (juce::Line<float> (at (arcR - 0.4f, a), at (arcR + 3.8f, a)), 0.7f);
    }

    // The signs at the scale's ends.
    const auto signFont = fonts.font (2, 11.0f, 0.0f);
    g.setColour (inkC);
    // The end signs stand 0.13 rad beyond the -20 and +3 ends, at the label radius.
    textAt (g, signFont, juce::String::charToString ((juce::juce_wchar) 0x2212), at (arcR + 13.0f, angleOf (-20.0f) - 0.13f));
    g.setColour (red);
    textAt (g, signFont, "+", at (arcR + 13.0f, angleOf (3.0f) + 0.13f));

    g.setColour (inkC);
    textAt (g, fonts.font (2, 16.0f, 0.06f), "VU", { 95.0f, 71.0f });
    g.setColour (inkC.withAlpha (0.75f));
    textAt (g, fonts.font (1, 5.6f, 0.3f), "MORVAST", { 28.0f, 91.0f });
    textAt (g, fonts.font (1, 5.6f, 0.3f), "dB", { 162.0f, 91.0f });

    // The pivot housing that hides the needle's base.
    {
        // The housing is centred on the pivot's x of 95 and runs from y 84.5 to 99.5.
        const juce::Rectangle<float> housing (81.0f, 84.5f, 28.0f, 15.0f);
        g.setColour (juce::Colour (0x40000000));
        g.fillRoundedRectangle (housing.translated (0.6f, 1.0f).expanded (0.6f), 7.2f);
        juce::ColourGradient body (lit ? juce::Colour (0xff4a443c) : juce::Colour (0xff2e2a25), 88.0f, 85.0f,
                                   juce::Colour (0xff0f0e0c), 104.0f, 100.0f, false);
        g.setGradientFill (body);
        g.fillRoundedRectangle (housing, 6.8f);
        g.setColour (juce::Colour (lit ? 0x50ffffff : 0x28ffffff));
        g.drawLine (86.0f, 85.6f, 104.0f, 85.6f, 0.6f);
    }

    // The window's recess shades the dial's edges, most at the top.
    const juce::Rectangle<float> window (0.0f, 0.0f, W, H);

    // Six outlines, each 0.9 further in and fainter (alpha 0.16 down to 0.035), build a soft shade
    // along the edges.
    for (int i = 0; i < 6; ++i)
    {
        const float inset = 0.5f + (float) i * 0.9f;
        g.setColour (juce::Colours::black.withAlpha (0.16f - 0.025f * (float) i));
        g.drawRoundedRectangle (window.reduced (inset), 3.0f, 1.0f);
    }

    // An extra 14-unit fade at the top makes that edge the darkest.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x38000000), 0, 0, juce::Colour (0x00000000), 0, 14, false));
    g.fillRect (window.withHeight (14.0f));

    // A faint reflection on the glass.
    juce::Path sheen;
    sheen.startNewSubPath (0, 0);
    sheen.lineTo (78, 0);
    sheen.lineTo (40, H);
    sheen.lineTo (0, H);
    sheen.closeSubPath();
    g.setGradientFill (juce::ColourGradient (juce::Colour (lit ? 0x12ffffff : 0x0effffff), 0, 0, juce::Colour (0x00ffffff), 70, 60, false));
    g.fillPath (sheen);

    return img;
}

// current is set here and cleared at the end, and every helper that reads it runs in between. The
// base is painted per pixel at full resolution first; everything else is drawn in 1000 by 520
// panel units through the scale transform. Later steps paint over earlier ones, so their order
// matters.
juce::Image plate (const Colourway& cw, int s, const Fonts& fonts, const ParameterLookup& parameters)
{
    current = &cw;
    juce::Image img (juce::Image::ARGB, 1000 * s, 520 * s, true, juce::SoftwareImageType());
    paintBase (img, cw, s);

    juce::Graphics g (img);
    g.addTransform (juce::AffineTransform::scale ((float) s));

    sectionEdges (g);
    screws (g);

    for (const auto& k : knobPlaces())
        knobScale (g, fonts, k, parameters);

    for (const auto& sw : switchPlaces())
        switchLegends (g, fonts, sw);

    pushLegends (g, fonts);
    ledRows (g, fonts);
    vuBezel (g);

    {
        // Always the lit face, rendered at the plate's own scale.
        const auto face = vuFace (true, s, fonts);
        juce::Graphics::ScopedSaveState save (g);
        juce::Path window;
        window.addRoundedRectangle (furniture::vuMeter.rect(), 2.6f);
        // Clipping to the meter box, with corners rounded by 2.6, keeps the face inside the bezel
        // drawn just before.
        g.reduceClipRegion (window);
        g.setOpacity (1.0f); // images take the alpha of the current colour
        // The face already has s pixels per unit, so it is scaled by 1 / s into panel units and
        // moved to the box. Under g's scale s, a face pixel p lands at p + x * s, one to one.
        g.drawImageTransformed (face, juce::AffineTransform::scale (1.0f / (float) s).translated (furniture::vuMeter.x, furniture::vuMeter.y));
    }

    cellWindow (g, fonts);
    serialTag (g, fonts);
    brand (g, fonts);
    advanced (g, fonts);
    stripCentre (g, fonts);
    drawerHeadings (g, fonts);

    // Clearing current after drawing leaves no pointer to the colourway once plate returns.
    current = nullptr;
    return img;
}
} // namespace morvast::assetgen
