// The product's app icon and wordmark and the maker's logo, as plain SVG: filled paths only
// (letters are outlines of the embedded Barlow faces), so JUCE's SVG parser draws them exactly.

#include "Render.h"

namespace morvast::assetgen
{
namespace
{
// Formats with one decimal, drops a trailing ".0" and turns "-0" into "0". For example, 12.0 gives
// "12", -0.04 gives "-0.0", then "-0", then "0", and 3.46 gives "3.5".
juce::String num (float v)
{
    auto t = juce::String (v, 1);
    if (t.endsWith (".0"))
        t = t.dropLastCharacters (2);
    return t == "-0" ? "0" : t;
}

// SVG path data of a JUCE path, in absolute commands.
juce::String pathData (const juce::Path& path)
{
    juce::String d;
    juce::Path::Iterator it (path);

    // Each element's type letter separates it from the one before, so no separator is written
    // between commands. Any element type other than the five handled is skipped.
    while (it.next())
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath: d << "M" << num (it.x1) << " " << num (it.y1); break;
            case juce::Path::Iterator::lineTo: d << "L" << num (it.x1) << " " << num (it.y1); break;
            case juce::Path::Iterator::quadraticTo:
                d << "Q" << num (it.x1) << " " << num (it.y1) << " " << num (it.x2) << " " << num (it.y2);
                break;
            case juce::Path::Iterator::cubicTo:
                d << "C" << num (it.x1) << " " << num (it.y1) << " " << num (it.x2) << " " << num (it.y2) << " " << num (it.x3)
                  << " " << num (it.y3);
                break;
            case juce::Path::Iterator::closePath: d << "Z"; break;
            default: break;
        }
    }

    return d;
}

// The glyph outlines are laid out from x = 0 on a baseline at y = 0, so most of the letters lie
// above y = 0 until fitInto moves them.
juce::Path textPath (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path p;
    glyphs.createPath (p);
    return p;
}

// Scales and moves a path so that its bounds fill `target` (keeping proportions), centred.
void fitInto (juce::Path& p, juce::Rectangle<float> target)
{
    p.applyTransform (p.getTransformToScaleToFit (target, true, juce::Justification::centred));
}

// The viewBox matches the width and height, so one user unit is one pixel.
juce::String svg (int w, int h, const juce::String& body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + juce::String (w) + " " + juce::String (h) + "\" width=\""
         + juce::String (w) + "\" height=\"" + juce::String (h) + "\">\n" + body + "</svg>\n";
}
} // namespace

juce::String appIconSvg (const Fonts&)
{
    // A meter in a navy tile: the scale's arc, its red end, the needle and the pivot.
    const juce::Point<float> c { 128.0f, 190.0f };
    const float r0 = 92.0f, r1 = 112.0f;
    const float a0 = juce::degreesToRadians (-52.0f), a1 = juce::degreesToRadians (52.0f);
    const float aRed = juce::degreesToRadians (24.0f);

    // Each band is an outer arc traced forward, then an inner arc traced back, closed into a ring
    // segment. JUCE measures the angles clockwise from twelve o'clock. The white scale runs from
    // -52 to 24 degrees, and the red part starts 0.06 rad later so a small gap separates the two.
    juce::Path scale, red;
    scale.addCentredArc (c.x, c.y, r1, r1, 0, a0, aRed, true);
    scale.addCentredArc (c.x, c.y, r0, r0, 0, aRed, a0, false);
    scale.closeSubPath();
    red.addCentredArc (c.x, c.y, r1, r1, 0, aRed + 0.06f, a1, true);
    red.addCentredArc (c.x, c.y, r0, r0, 0, a1, aRed + 0.06f, false);
    red.closeSubPath();

    // dir uses the same clockwise-from-up convention as the arcs, with y pointing down. The needle
    // is a quad 14 units wide at the pivot that narrows to 3.6 units 130 units out.
    const float an = juce::degreesToRadians (18.0f);
    const juce::Point<float> dir { std::sin (an), -std::cos (an) };
    const juce::Point<float> side { -dir.y, dir.x };
    juce::Path needle;
    needle.startNewSubPath (c + side * 7.0f);
    needle.lineTo (c + dir * 130.0f + side * 1.8f);
    needle.lineTo (c + dir * 130.0f - side * 1.8f);
    needle.lineTo (c - side * 7.0f);
    needle.closeSubPath();

    juce::Path hub;
    hub.addEllipse (c.x - 17.0f, c.y - 17.0f, 34.0f, 34.0f);

    // The corner radius 57.6 is 22.5% of 256. The needle and hub share one path element and both
    // fill white.
    juce::String body;
    body << "  <rect width=\"256\" height=\"256\" rx=\"57.6\" ry=\"57.6\" fill=\"#172036\"/>\n"
         << "  <path fill=\"#FFFFFF\" d=\"" << pathData (scale) << "\"/>\n"
         << "  <path fill=\"#FFFFFF\" fill-opacity=\"0.55\" d=\"" << pathData (red) << "\"/>\n"
         << "  <path fill=\"#FFFFFF\" d=\"" << pathData (needle) << pathData (hub) << "\"/>\n";
    return svg (256, 256, body);
}

juce::String wordmarkSvg (const Fonts& fonts)
{
    auto letters = textPath (fonts.font (3, 200.0f, 0.02f), "MORVAST-36");
    // The box leaves 12 units left and right (12 + 1038 = 1050 of 1062) and 44 units top and
    // bottom (44 + 168 = 212 of 256).
    fitInto (letters, { 12.0f, 44.0f, 1038.0f, 168.0f });
    return svg (1062, 256, "  <path fill=\"#F4F1EA\" d=\"" + pathData (letters) + "\"/>\n");
}

juce::String makerLogoSvg (const Fonts& fonts)
{
    // A mark of three rising bars in a ring, then the name.
    juce::Path mark;
    // Both circles are centred on (104, 128), so the ring is 18 units wide. pathData loses the
    // winding flag, so the even-odd rule is restated as fill-rule on the SVG path: the inner
    // circle makes a hole, and the bars, which are inside both circles, come out filled.
    mark.addEllipse (16.0f, 40.0f, 176.0f, 176.0f);
    mark.addEllipse (34.0f, 58.0f, 140.0f, 140.0f);
    mark.setUsingNonZeroWinding (false);
    // All three bars end at y = 166 and are 20 wide at a 32-unit pitch; heights 44, 66 and 86 make
    // them rise left to right.
    mark.addRoundedRectangle (62.0f, 122.0f, 20.0f, 44.0f, 4.0f);
    mark.addRoundedRectangle (94.0f, 100.0f, 20.0f, 66.0f, 4.0f);
    mark.addRoundedRectangle (126.0f, 80.0f, 20.0f, 86.0f, 4.0f);

    auto name = textPath (fonts.font (6, 200.0f, 0.08f), "VELLUN");
    // Both words share the band from y 72 to 184, and a 26-unit gap separates the name from "DSP".
    fitInto (name, { 226.0f, 72.0f, 440.0f, 112.0f });
    auto dsp = textPath (fonts.font (4, 200.0f, 0.08f), "DSP");
    fitInto (dsp, { 692.0f, 72.0f, 176.0f, 112.0f });

    juce::String body;
    body << "  <path fill=\"#F4F1EA\" fill-rule=\"evenodd\" d=\"" << pathData (mark) << "\"/>\n"
         << "  <path fill=\"#F4F1EA\" d=\"" << pathData (name) << "\"/>\n"
         << "  <path fill=\"#F4F1EA\" fill-opacity=\"0.7\" d=\"" << pathData (dsp) << "\"/>\n";
    return svg (884, 256, body);
}
} // namespace morvast::assetgen
