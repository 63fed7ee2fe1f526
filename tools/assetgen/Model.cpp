/*
 * Holds the front panel's geometry and text as fixed tables, and derives from them the files the
 * generator produces. The parts table gives each moving part its pivot, radius, crop and body
 * boxes, frame count and switch angles. films() turns it into three films per knob and one per
 * other part, pictures() lists the still pictures, and uiAssetFileNames() expands both, plus
 * layout.json, over scales 1 to 3. layoutJson() writes the same part table as JSON. The place
 * tables put controls on the panel by parameter id and part, and scaleFor() gives each knob's
 * printed scale marks.
 */
#include "Model.h"

#include <algorithm>
#include <cmath>

namespace morvast::assetgen
{
// Built once and returned by reference. Film::part points into this table, which stays valid
// because it is static and never changes.
const std::vector<Part>& parts()
{
    // Panel coordinates. A knob turns about its pivot (cx, cy); its film covers "body" and its
    // shadow "crop". Switch, lever and push films cover "crop" and carry their own shadow.
    static const std::vector<Part> table {
        { "gain", "knob", 232, 75, 34, { 184, 24, 168, 136 }, { 192, 32, 88, 88 }, 128, {} },
        { "ratio", "knob", 376, 75, 34, { 328, 24, 168, 136 }, { 336, 32, 88, 88 }, 128, {} },
        { "threshold", "knob", 520, 75, 34, { 472, 24, 168, 136 }, { 480, 32, 88, 88 }, 128, {} },
        { "attack", "knob", 232, 203, 34, { 184, 152, 168, 136 }, { 192, 160, 88, 88 }, 128, {} },
        { "release", "knob", 376, 203, 34, { 328, 152, 168, 136 }, { 336, 160, 88, 88 }, 128, {} },
        { "mix", "knob", 845, 203, 22, { 812, 168, 112, 96 }, { 816, 172, 64, 64 }, 128, {} },
        { "meter", "switch", 637, 75, 15, { 596, 32, 136, 112 }, {}, 3, { -55, 0, 55 } },
        { "armode", "switch", 520, 203, 15, { 480, 160, 136, 112 }, {}, 3, { -55, 0, 55 } },
        { "extsc", "switch", 635, 203, 15, { 592, 160, 136, 112 }, {}, 2, { -40, 40 } },
        { "character", "switch", 128, 224, 15, { 88, 184, 136, 112 }, {}, 4, { -60, -20, 20, 60 } },
        { "bypass", "lever", 116, 64, 8, { 84, 32, 104, 88 }, {}, 2, {} },
        { "link", "knob", 440, 316, 10, { 420, 296, 64, 56 }, { 424, 300, 40, 40 }, 128, {} },
        { "mini", "knob", 568, 404, 14, { 544, 380, 72, 56 }, { 548, 384, 48, 48 }, 128, {} },
        { "push", "push", 70, 316, 7.6f, { 52, 300, 40, 40 }, {}, 2, {} },
    };
    return table;
}

// Searches linearly by name. An unknown name asserts in debug builds and falls back to the first
// part, "gain".
const Part& partNamed (const juce::String& name)
{
    for (const auto& p : parts())
        if (name == p.name)
            return p;

    jassertfalse;
    return parts().front();
}

namespace
{
juce::String number (double v)
{
    // Whole values print without decimals, so 75.0 gives "75". Others get 4 decimals with the
    // trailing zeros dropped: 7.6f gives "7.6000" and then "7.6".
    if (std::abs (v - std::round (v)) < 1e-9)
        return juce::String ((long long) std::llround (v));

    auto text = juce::String (v, 4);

    while (text.endsWithChar ('0'))
        text = text.dropLastCharacters (1);

    return text;
}

juce::String numbers (std::initializer_list<double> values)
{
    juce::StringArray items;

    for (auto v : values)
        items.add (number (v));

    // For example numbers ({ 232, 75 }) gives "[232, 75]".
    return "[" + items.joinIntoString (", ") + "]";
}

juce::String boxText (const Box& b)
{
    return numbers ({ b.x, b.y, b.w, b.h });
}
} // namespace

juce::String layoutJson()
{
    // Parts are written in table order, one per line, with the comma left off after the last one.
    juce::String s;
    s << "{\n"
      << "  \"panel\": [1000, 520],\n"
      << "  \"face\": 275,\n"
      << "  \"strip\": 64,\n"
      << "  \"drawer\": 181,\n"
      << "  \"parts\": {\n";

    const auto& all = parts();

    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& p = all[i];
        s << "    \"" << p.name << "\": {"
          << "\"kind\": \"" << p.kind << "\", "
          << "\"centre\": " << numbers ({ p.cx, p.cy }) << ", "
          << "\"radius\": " << number (p.radius) << ", "
          << "\"crop\": " << boxText (p.crop);

        // Only parts with a non-empty body box, which in the table are the knobs, get a "body"
        // entry. "angles" is written only for parts that list angles, the switches.
        if (! p.body.empty())
            s << ", \"body\": " << boxText (p.body);

        s << ", \"frames\": " << p.frames;

        if (! p.angles.empty())
        {
            juce::StringArray a;

            for (auto angle : p.angles)
                a.add (number (angle));

            s << ", \"angles\": [" << a.joinIntoString (", ") << "]";
        }

        s << "}" << (i + 1 < all.size() ? "," : "") << "\n";
    }

    s << "  }\n"
      << "}\n";
    return s;
}

std::vector<Film> films()
{
    std::vector<Film> list;

    for (const auto& p : parts())
    {
        const juce::String kind (p.kind);
        const juce::String name (p.name);

        // A knob gives three films: the turning film with the part's frames and alpha mode 0 over
        // the body, a one-frame mask over the body, and a one-frame shadow over the crop, both
        // mode 2. The table's eight knobs and six other parts make 30 films.
        if (kind == "knob")
        {
            list.push_back ({ name, FilmKind::knob, &p, p.frames, 0, (int) p.body.w, (int) p.body.h });
            list.push_back ({ name + "_mask", FilmKind::knobMask, &p, 1, 2, (int) p.body.w, (int) p.body.h });
            list.push_back ({ name + "_shadow", FilmKind::knobShadow, &p, 1, 2, (int) p.crop.w, (int) p.crop.h });
        }
        else
        {
            // Any kind other than switch or lever becomes a push film, with alpha mode 1 over the
            // crop.
            const auto filmKind = kind == "switch" ? FilmKind::rotarySwitch
                                : kind == "lever"  ? FilmKind::lever
                                                   : FilmKind::push;
            list.push_back ({ name, filmKind, &p, p.frames, 1, (int) p.crop.w, (int) p.crop.h });
        }
    }

    return list;
}

std::vector<Picture> pictures()
{
    // Sizes are in panel units; Main multiplies them by the scale.
    return { { "plate_classic", 1000, 520 },
             { "plate_punch", 1000, 520 },
             { "plate_silk", 1000, 520 },
             { "plate_air", 1000, 520 },
             { "vu_off", 190, 102 } };
}

juce::String resourceIdentifier (const juce::String& fileName)
{
    auto id = fileName.replaceCharacters (" .", "__")
                  .retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_0123456789");

    if (id.isEmpty() || juce::CharacterFunctions::isDigit (id[0]))
        id = "_" + id;

    return id;
}

juce::StringArray uiAssetFileNames()
{
    // 1 + 5 × 3 + 30 × 3 = 106 names, sorted by resource identifier rather than by the name
    // itself.
    juce::StringArray names;
    names.add ("layout.json");

    for (const auto& p : pictures())
        for (int s = 1; s <= 3; ++s)
            names.add (p.base + "@" + juce::String (s) + "x.jpg");

    for (const auto& f : films())
        for (int s = 1; s <= 3; ++s)
            names.add (f.base + "@" + juce::String (s) + "x.qsp");

    std::sort (names.begin(), names.end(), [] (const juce::String& a, const juce::String& b)
               { return resourceIdentifier (a).compare (resourceIdentifier (b)) < 0; });
    return names;
}

//==============================================================================
float knobAngle (float v)
{
    // v is clamped to 0..1. v 0 gives minus half the sweep, 0.5 gives straight up, and 1 gives
    // plus half, returned in radians.
    const float degrees = -0.5f * knobSweepDegrees + knobSweepDegrees * juce::jlimit (0.0f, 1.0f, v);
    return juce::degreesToRadians (degrees);
}

const std::vector<KnobPlace>& knobPlaces()
{
    // Each row gives the parameter id, the part drawn, the pivot on the panel and the caption.
    // Eight rows share the "mini" part.
    static const std::vector<KnobPlace> table {
        { "gain", "gain", 232, 75, "GAIN" },
        { "ratio", "ratio", 376, 75, "RATIO" },
        { "threshold", "threshold", 520, 75, "THRESHOLD" },
        { "attack", "attack", 232, 203, "ATTACK" },
        { "release", "release", 376, 203, "RELEASE" },
        { "mix", "mix", 845, 203, "MIX" },
        { "linkAmt", "link", 440, 316, "LINK" },
        { "scHpf", "mini", 72, 404, "HPF" },
        { "scTilt", "mini", 172, 404, "TILT" },
        { "drive", "mini", 568, 404, "DRIVE" },
        { "cell", "mini", 668, 404, "CELL" },
        { "headroom", "mini", 72, 488, "HEADROOM" },
        { "inTrim", "mini", 568, 488, "INPUT" },
        { "outTrim", "mini", 668, 488, "OUTPUT" },
        { "dry", "mini", 768, 488, "DRY" },
    };
    return table;
}

const std::vector<SwitchPlace>& switchPlaces()
{
    // Parameter ids and part names can differ in case, as with arMode and armode. The list gives
    // one label per switch position.
    static const std::vector<SwitchPlace> table {
        { "meter", "meter", "METER", { "INPUT", "GR", "OUTPUT" } },
        { "arMode", "armode", "A/R SELECT", { "FIXED", "FIX/MAN", "MANUAL" } },
        { "extSc", "extsc", "KEY", { "INT", "EXT" } },
        { "character", "character", "CHARACTER", { "CLASSIC", "PUNCH", "SILK", "AIR" } },
        // The bypass lever is built reversed: frame 0 is the lever down (bypassed).
        { "bypass", "bypass", "", { "BYPASS", "IN" } },
    };
    return table;
}

const std::vector<PushPlace>& pushPlaces()
{
    // The LEARN button has no parameter id, so the composed panel always draws it unlit.
    static const std::vector<PushPlace> table {
        { "autoGain", 70, 316, "AUTO GAIN" },
        { "", 160, 316, "LEARN" },
        { "scListen", 420, 402, "LISTEN" },
        { "arStep", 172, 486, "STEP" },
        { "delta", 878, 486, "DELTA" },
    };
    return table;
}

const std::vector<SelectorPlace>& selectorPlaces()
{
    // Each count must match the number of labels Main keeps for that selector.
    static const std::vector<SelectorPlace> table {
        { "stereoMode", 300, 316, 46, 4, "STEREO" },
        { "scBand", 296, 402, 38, 3, "BAND" },
        { "noise", 832, 402, 42, 4, "NOISE" },
        { "os", 340, 486, 36, 5, "OVERSAMPLING" },
    };
    return table;
}

//==============================================================================
namespace
{
// A typographic minus sign rather than a hyphen.
const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);

juce::String signedText (float v)
{
    // 10 gives "+10", -6 gives the minus sign followed by "6", and 0 gives "0".
    if (v > 0)
        return "+" + number (v);

    if (v < 0)
        return minus + number (-v);

    return "0";
}

juce::String decimalText (float v)
{
    // ".5" rather than "0.5": the way small values are printed on hardware scales.
    auto t = number (v);
    return t.startsWith ("0.") ? t.substring (1) : t;
}

void ticks (std::vector<ScaleMark>& marks, float from, float to, float step)
{
    // Adds unlabelled ticks from from to to, with a small tolerance so float steps still reach the
    // end. Values already marked are skipped, so labelled marks keep their text.
    for (float v = from; v <= to + 1e-4f; v += step)
    {
        const bool taken = std::any_of (marks.begin(), marks.end(),
                                        [v] (const ScaleMark& m) { return std::abs (m.value - v) < 1e-4f; });

        if (! taken)
            marks.push_back ({ v, {}, false });
    }
}
} // namespace

std::vector<ScaleMark> scaleFor (const juce::String& id)
{
    // An unknown id returns no marks. The third field is true exactly on the marks that carry
    // text.
    std::vector<ScaleMark> m;

    if (id == "gain")
    {
        // The lowest mark is printed as OFF instead of a number.
        m.push_back ({ -40, "OFF", true });

        for (float v : { -30.f, -20.f, -10.f, 0.f, 10.f, 20.f, 30.f })
            m.push_back ({ v, signedText (v), true });

        // The labels sit every 10 from -40 to 30, so ticks every 5 only add -35, -25 and so on up
        // to 25.
        ticks (m, -40, 30, 5);
    }
    else if (id == "threshold")
    {
        for (float v : { -40.f, -30.f, -20.f, -10.f, 0.f, 10.f })
            m.push_back ({ v, signedText (v), true });

        m.push_back ({ 20, "OFF", true });
        ticks (m, -40, 20, 5);
    }
    else if (id == "ratio")
    {
        for (float v : { 2.f, 3.f, 4.f, 5.f, 6.f, 8.f, 10.f })
            m.push_back ({ v, number (v), true });

        for (float v : { 2.5f, 3.5f, 4.5f, 7.f, 9.f })
            m.push_back ({ v, {}, false });
    }
    else if (id == "attack")
    {
        // decimalText prints 0.5 as ".5".
        for (float v : { 0.5f, 1.f, 2.f, 5.f, 10.f, 20.f, 50.f, 100.f, 300.f })
            m.push_back ({ v, decimalText (v), true });

        for (float v : { 3.f, 30.f, 200.f })
            m.push_back ({ v, {}, false });
    }
    else if (id == "release")
    {
        // 0.05 prints as ".05" and 0.1 as ".1".
        for (float v : { 0.05f, 0.1f, 0.2f, 0.5f, 1.f, 2.f, 5.f, 10.f })
            m.push_back ({ v, decimalText (v), true });

        for (float v : { 0.3f, 3.f })
            m.push_back ({ v, {}, false });
    }
    else if (id == "mix")
    {
        for (float v : { 0.f, 50.f, 100.f })
            m.push_back ({ v, number (v), true });

        ticks (m, 0, 100, 10);
    }
    else if (id == "linkAmt")
    {
        m.push_back ({ 0, "0", true });
        m.push_back ({ 100, "100", true });
        ticks (m, 0, 100, 25);
    }
    else if (id == "scHpf")
    {
        m.push_back ({ 19, "OFF", true });
        m.push_back ({ 100, "100", true });
        m.push_back ({ 500, "500", true });
        m.push_back ({ 50, {}, false });
        m.push_back ({ 200, {}, false });
    }
    else if (id == "scTilt")
    {
        for (float v : { -6.f, 0.f, 6.f })
            m.push_back ({ v, signedText (v), true });

        ticks (m, -6, 6, 3);
    }
    else if (id == "drive")
    {
        for (float v : { 0.f, 5.f, 10.f })
            m.push_back ({ v, number (v), true });

        ticks (m, 0, 10, 1);
    }
    else if (id == "cell")
    {
        m.push_back ({ 0, "MIN", true });
        m.push_back ({ 1, "MAX", true });
        ticks (m, 0, 1, 0.25f);
    }
    else if (id == "headroom")
    {
        for (float v : { 12.f, 18.f, 24.f })
            m.push_back ({ v, number (v), true });

        ticks (m, 12, 24, 3);
    }
    else if (id == "inTrim" || id == "outTrim")
    {
        for (float v : { -24.f, 0.f, 24.f })
            m.push_back ({ v, signedText (v), true });

        ticks (m, -24, 24, 6);
    }
    else if (id == "dry")
    {
        m.push_back ({ -48, "OFF", true });
        m.push_back ({ 0, "0", true });
        m.push_back ({ 6, signedText (6), true });
        // Ticks every 12 from -48 to 0 add -36, -24 and -12. The +6 mark stands beyond the ticked
        // range.
        ticks (m, -48, 0, 12);
    }

    return m;
}
} // namespace morvast::assetgen
