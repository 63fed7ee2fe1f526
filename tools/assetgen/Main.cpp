// morvast_assetgen: draws every picture of the front panel, packs the films and writes the panel
// layout, deterministically (fixed seeds, no time stamps, fonts from the pinned packages).
//
//   morvast_assetgen --fonts <folder with the seven Barlow files> --out <folder>
//                    [--preview <folder>] [--jobs <n>]
//
// Writes <out>/ui/ (layout.json, the JPEG pictures, the QSP films) and <out>/logos/ (SVG), and,
// with --preview, a contact sheet and one composed panel per colourway as PNG.

#include "Encode.h"
#include "Render.h"

#include "processor/BareProcessor.h"
#include "processor/ParameterLayout.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace morvast::assetgen
{
//==============================================================================
const std::array<const char*, 7>& Fonts::fileNames()
{
    // Fonts::load pairs faces[i] with the i-th name here, so this order fixes what each index
    // given to Fonts::font means: 0 to 3 are the condensed weights from Regular to Black, and 4 to
    // 6 are the regular width from Regular to Bold.
    static const std::array<const char*, 7> names { "BarlowCondensed-Regular.ttf", "BarlowCondensed-SemiBold.ttf",
                                                    "BarlowCondensed-Bold.ttf",    "BarlowCondensed-Black.ttf",
                                                    "Barlow-Regular.ttf",          "Barlow-SemiBold.ttf",
                                                    "Barlow-Bold.ttf" };
    return names;
}

// Reads each file into files[i] and builds a typeface from those bytes. It returns false at the
// first file that is missing, empty or refused as a typeface, and leaves the later faces unset.
bool Fonts::load (const juce::File& folder)
{
    for (size_t i = 0; i < faces.size(); ++i)
    {
        const auto file = folder.getChildFile (fileNames()[i]);

        if (! file.loadFileAsData (files[i]) || files[i].isEmpty())
            return false;

        faces[i] = juce::Typeface::createSystemTypefaceFor (files[i].getData(), files[i].getSize());

        if (faces[i] == nullptr)
            return false;
    }

    return true;
}

juce::Font Fonts::font (int index, float size, float tracking) const
{
    // An index outside 0..6 is clamped to the nearer end, so 9 gives Barlow-Bold and -1 gives
    // BarlowCondensed-Regular.
    auto options = juce::FontOptions (faces[(size_t) juce::jlimit (0, 6, index)]).withPointHeight (size);

    // Tracking is a fraction of the point size, and JUCE's kerning factor is a fraction of the
    // font height, so the value is converted. With size 8.5 and tracking 0.12, the extra space is
    // 1.02 and is divided by the plain font's height.
    if (tracking != 0.0f)
    {
        const juce::Font plain (options);
        options = options.withKerningFactor (size * tracking / plain.getHeight());
    }

    return juce::Font (options);
}

namespace
{
//==============================================================================
// The product's parameters, read from its own layout: nothing about ranges is copied here.
class LayoutHost final : public morvast::BareProcessor
{
public:
    // Builds the product's real parameter tree through its own createParameterLayout, with no undo
    // manager.
    LayoutHost() : state (*this, nullptr, "MORVAST", morvast::createParameterLayout (1)) {}

    const juce::String getName() const override { return "layout"; }

    juce::AudioProcessorValueTreeState state;
};

ParameterLookup parameterLookup (LayoutHost& host)
{
    // The lookup captures host by reference, so host must outlive every call. An unknown id ends
    // the program with status 1 after printing the id, so no scale is drawn against a guessed
    // range.
    return [&host] (const juce::String& id) -> ParameterInfo
    {
        auto* p = host.state.getParameter (id);

        if (p == nullptr)
        {
            std::fprintf (stderr, "morvast_assetgen: the parameter layout has no \"%s\"\n", id.toRawUTF8());
            std::exit (1);
        }

        // Pairs a plain-to-normalised mapping with the parameter's label. The parameter pointer is
        // owned by host.state.
        return { [p] (float v) { return p->convertTo0to1 (v); }, p->getLabel() };
    };
}

float defaultValue (LayoutHost& host, const juce::String& id)
{
    // Gives the default as a normalised 0..1 value, or 0 when the id is unknown.
    auto* p = host.state.getParameter (id);
    return p == nullptr ? 0.0f : p->getDefaultValue();
}

int defaultStep (LayoutHost& host, const juce::String& id)
{
    auto* p = host.state.getParameter (id);
    const int steps = p == nullptr ? 1 : p->getNumSteps();
    // Turns the normalised default into a step index. With 4 steps and a default of 1/3, (4 - 1) ×
    // 0.333 rounds to 1. An unknown id gives 0.
    return p == nullptr ? 0 : (int) std::nearbyint ((float) (steps - 1) * p->getDefaultValue());
}

//==============================================================================
// Encoding settings per kind of picture and scale. Higher scales have smaller pixels and hide
// more compression; @1x keeps full-resolution colour so small legends get no colour fringes.
struct Quality
{
    int quality;
    Chroma chroma;
};

// Plates at @1x get 90 with full chroma, at @2x 84 with half chroma, and at any other scale 78
// with half chroma.
Quality plateQuality (int s) { return s == 1 ? Quality { 90, Chroma::full } : (s == 2 ? Quality { 84, Chroma::half } : Quality { 78, Chroma::half }); }
Quality knobQuality (int s) { return s == 1 ? Quality { 86, Chroma::half } : (s == 2 ? Quality { 78, Chroma::half } : Quality { 70, Chroma::half }); }
// Two-halves frames keep full chroma at every scale. Their alpha sits in the right half of the
// same picture, and decodeFilmFrame reads it back from the green channel.
Quality halvesQuality (int s) { return { s == 1 ? 92 : (s == 2 ? 88 : 84), Chroma::full }; }
Quality greyQuality (int s) { return { s == 1 ? 94 : 90, Chroma::grey }; }

juce::String fileFor (const juce::String& base, int scale, const char* extension)
{
    return base + "@" + juce::String (scale) + "x." + extension;
}

bool writeIfChanged (const juce::File& file, const void* data, size_t size)
{
    // When the file already holds exactly these bytes it is left untouched and true is returned,
    // so a rerun with identical output rewrites nothing. Otherwise the result is that of
    // replaceWithData.
    juce::MemoryBlock existing;

    if (file.existsAsFile() && file.loadFileAsData (existing) && existing.getSize() == size
        && std::memcmp (existing.getData(), data, size) == 0)
        return true;

    return file.replaceWithData (data, size);
}

juce::MemoryBlock filmBytes (const Film& film, int s)
{
    // Renders each frame at scale s and encodes it as its own JPEG. packQsp then joins the frames
    // in order, with the film's size multiplied by s.
    const auto& part = *film.part;
    std::vector<juce::MemoryBlock> frames;

    switch (film.kind)
    {
        case FilmKind::knob:
        {
            const auto q = knobQuality (s);

            for (int f = 0; f < film.frames; ++f)
            {
                // Spreads the frames evenly over the knob's travel, with frame 0 at v 0 and the
                // last frame at v 1. For 128 frames, frame 64 is 64/127, about 0.504.
                const float v = (float) f / (float) (film.frames - 1);
                frames.push_back (encodeJpeg (knobFrame (part, s, knobAngle (v)), q.quality, q.chroma));
            }
            break;
        }
        // Mask and shadow are one frame each, with their alpha stored as a grey picture.
        case FilmKind::knobMask:
            frames.push_back (encodeJpeg (alphaAsGrey (knobMask (part, s)), greyQuality (s).quality, Chroma::grey));
            break;
        case FilmKind::knobShadow:
            frames.push_back (encodeJpeg (alphaAsGrey (knobShadow (part, s)), greyQuality (s).quality, Chroma::grey));
            break;
        case FilmKind::rotarySwitch:
        case FilmKind::lever:
        case FilmKind::push:
        {
            const auto q = halvesQuality (s);

            for (int f = 0; f < film.frames; ++f)
            {
                // Frame f is position f. twoHalves stores colour and alpha side by side.
                const auto frame = film.kind == FilmKind::rotarySwitch ? switchFrame (part, s, f)
                                 : film.kind == FilmKind::lever        ? leverFrame (part, s, f)
                                                                       : pushFrame (part, s, f);
                frames.push_back (encodeJpeg (twoHalves (frame), q.quality, q.chroma));
            }
            break;
        }
    }

    return packQsp (film.width * s, film.height * s, film.alphaMode, frames);
}

// Two films with equal keys have identical frames.
juce::String filmGeometryKey (const Film& film, int s)
{
    const auto& p = *film.part;

    // Knob films are keyed on geometry, not name: kind, radius, frame size, pivot offset inside
    // the frame, frame count and scale. Gain, ratio, threshold, attack and release all have radius
    // 34, an 88×88 body and a pivot offset of 40,43, so they share one render per kind and scale.
    // Other films key on name and scale and are never shared.
    if (film.kind == FilmKind::knob || film.kind == FilmKind::knobMask || film.kind == FilmKind::knobShadow)
    {
        const auto& frame = film.kind == FilmKind::knobShadow ? p.crop : p.body;
        return juce::String ((int) film.kind) + "|" + juce::String (p.radius) + "|" + juce::String (frame.w) + "|" + juce::String (frame.h) + "|"
             + juce::String (p.cx - frame.x) + "|" + juce::String (p.cy - frame.y) + "|" + juce::String (film.frames) + "|" + juce::String (s);
    }

    return film.base + "|" + juce::String (s);
}

//==============================================================================
// Reading the written files back for the previews: the same composition the panel performs.
struct Written
{
    // Holds every stored file by name. add runs on worker threads and the main thread, hence the
    // lock. get takes no lock and throws for an unknown name; it is only used after the workers
    // have joined.
    std::map<juce::String, juce::MemoryBlock> files;
    std::mutex lock;

    void add (const juce::String& name, juce::MemoryBlock data)
    {
        const std::scoped_lock l (lock);
        files[name] = std::move (data);
    }

    const juce::MemoryBlock& get (const juce::String& name) const { return files.at (name); }
};

std::uint32_t u32 (const juce::MemoryBlock& b, size_t at)
{
    const auto* p = static_cast<const juce::uint8*> (b.getData()) + at;
    // Little-endian 32-bit read at byte offset at.
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

juce::Image decodeFilmFrame (const juce::MemoryBlock& qsp, int frame, const juce::MemoryBlock* mask)
{
    // Header fields: frame count at 4, width at 8, height at 12, alpha mode at 16, then n + 1
    // offsets from 20, with frame data starting at 24 + 4n. A two-frame film has offsets at 20, 24
    // and 28 and data from 32, and frame 1 spans the second to third offset.
    const int n = (int) u32 (qsp, 4), w = (int) u32 (qsp, 8), h = (int) u32 (qsp, 12), mode = (int) u32 (qsp, 16);
    // Frame numbers are clamped, so asking frame 200 of a 128-frame film gives frame 127.
    frame = juce::jlimit (0, n - 1, frame);
    const size_t payload = 24 + 4 * (size_t) n;
    const auto start = u32 (qsp, 20 + 4 * (size_t) frame), end = u32 (qsp, 20 + 4 * (size_t) frame + 4);
    const auto decoded = juce::ImageFileFormat::loadFrom (static_cast<const char*> (qsp.getData()) + payload + start, end - start);
    juce::Image out (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    // The mask film is decoded again on each call, always at frame 0.
    const juce::Image maskImage = mask != nullptr ? decodeFilmFrame (*mask, 0, nullptr) : juce::Image();

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto c = decoded.getPixelAt (x, y);
            juce::uint8 a = 255, r = c.getRed(), g = c.getGreen(), b = c.getBlue();

            // Mode 2 is a grey picture whose red channel is the alpha, with the colour set to
            // black. Mode 0 stays opaque. Any other mode reads alpha from the green channel of the
            // matching pixel in the right half.
            if (mode == 2)
            {
                a = r;
                r = g = b = 0;
            }
            else if (mode != 0)
            {
                a = decoded.getPixelAt (x + w, y).getGreen();
            }

            // A mask replaces whatever alpha the film gave, which for knob films (mode 0) is 255.
            if (maskImage.isValid())
                a = maskImage.getPixelAt (x, y).getAlpha();

            // Colour channels are capped at alpha so the pixel is valid for JUCE's premultiplied
            // ARGB format.
            reinterpret_cast<juce::PixelARGB*> (juce::Image::BitmapData (out, x, y, 1, 1, juce::Image::BitmapData::writeOnly).getPixelPointer (0, 0))
                ->setARGB (a, std::min (r, a), std::min (g, a), std::min (b, a));
        }

    return out;
}

void drawAt (juce::Graphics& g, const juce::Image& img, Box box)
{
    g.drawImage (img, box.rect());
}

// The angle a is in radians, clockwise from straight up on a y-down screen. a = 0 gives the point
// r above c, and a = π/2 gives the point r to the right.
juce::Point<float> polarPoint (juce::Point<float> c, float r, float a) { return { c.x + r * std::sin (a), c.y - r * std::cos (a) }; }

// One panel as the editor shows it: the plate, every control at its default, the LED rows, the
// meter's needle at rest and the printed serial number.
juce::Image composedPanel (const Written& w, int plateIndex, int s, const Fonts& fonts, LayoutHost& host)
{
    // The plate is drawn first at its own pixel size, before the scale transform is added.
    const auto& cw = colourways()[(size_t) plateIndex];
    juce::Image img (juce::Image::ARGB, 1000 * s, 520 * s, true, juce::SoftwareImageType());
    juce::Graphics g (img);
    g.drawImageAt (juce::ImageFileFormat::loadFrom (w.get (fileFor ("plate_" + cw.name, s, "jpg")).getData(),
                                                     w.get (fileFor ("plate_" + cw.name, s, "jpg")).getSize()),
                   0, 0);
    // From here on coordinates are panel units. At s = 2, a knob at x 232 lands on pixel 464.
    g.addTransform (juce::AffineTransform::scale ((float) s));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    auto film = [&] (const juce::String& base) -> const juce::MemoryBlock& { return w.get (fileFor (base, s, "qsp")); };

    for (const auto& k : knobPlaces())
    {
        const auto& part = partNamed (k.part);
        // A film is drawn around its own part's pivot, and the offset moves it to this place. This
        // is how the one "mini" film serves eight knobs: for scHpf at 72,404 the offset from the
        // part's pivot 568,404 is -496, 0.
        const juce::Point<float> offset { k.x - part.cx, k.y - part.cy };
        // A default of 0.5 over 128 frames gives 63.5, which rounds to 64.
        const int frame = (int) std::nearbyint ((float) (part.frames - 1) * defaultValue (host, k.parameterId));
        const auto& maskBytes = film (juce::String (k.part) + "_mask");
        // The shadow is drawn before the body so the body covers it.
        drawAt (g, decodeFilmFrame (film (juce::String (k.part) + "_shadow"), 0, nullptr), { part.crop.x + offset.x, part.crop.y + offset.y, part.crop.w, part.crop.h });
        drawAt (g, decodeFilmFrame (film (k.part), frame, &maskBytes), { part.body.x + offset.x, part.body.y + offset.y, part.body.w, part.body.h });
    }

    for (const auto& sw : switchPlaces())
    {
        const auto& part = partNamed (sw.part);
        // The character switch shows the colourway's own index, so each panel shows its own
        // setting. Other switches show their default step.
        int frame = juce::String (sw.parameterId) == "character" ? plateIndex : defaultStep (host, sw.parameterId);

        // The bypass lever's frames run the other way from its step, so 0 and 1 are swapped.
        if (juce::String (sw.parameterId) == "bypass")
            frame = 1 - frame;

        drawAt (g, decodeFilmFrame (film (sw.part), frame, nullptr), part.crop);
    }

    // Every push place reuses the single "push" film, moved from the part's pivot 70,316 to the
    // place.
    const auto& push = partNamed ("push");

    for (const auto& p : pushPlaces())
    {
        // A place with an empty parameter id is always unlit. The others are lit when their
        // default is at least 0.5.
        const bool lit = juce::String (p.parameterId).isNotEmpty() && defaultValue (host, p.parameterId) >= 0.5f;
        drawAt (g, decodeFilmFrame (film ("push"), lit ? 1 : 0, nullptr),
                { push.crop.x + p.x - push.cx, push.crop.y + p.y - push.cy, push.crop.w, push.crop.h });
    }

    // LED rows as the panel draws them.
    static const std::pair<std::uint32_t, std::uint32_t> ledColours[] = { { 0xfff1f1ec, 0xffb9cbe0 }, { 0xfff3e8d4, 0xffd8b9a6 },
                                                                           { 0xfff3eada, 0xffd6c6a6 }, { 0xff172036, 0xff3a4458 } };
    // Keyed by selector parameter id. Each selector's count in selectorPlaces (4, 3, 4, 5) matches
    // its label count here, and at() throws for an id that is missing.
    static const std::map<juce::String, juce::StringArray> labels { { "stereoMode", { "MONO", "LINK", "DUAL", "M-S" } },
                                                                    { "scBand", { "OFF", "1K", "3K" } },
                                                                    { "noise", { "OFF", "LOW", "MED", "HIGH" } },
                                                                    { "os", { "1X", "2X", "4X", "8X", "16X" } } };

    for (const auto& sel : selectorPlaces())
    {
        const int lit = defaultStep (host, sel.parameterId);
        // The LEDs centre on sel.x. For stereoMode (count 4, spacing 46), x0 = 300 - 92 = 208, and
        // the centres fall at 231, 277, 323 and 369.
        const float x0 = sel.x - (float) sel.count * sel.spacing / 2, y0 = sel.y - 14;

        for (int i = 0; i < sel.count; ++i)
        {
            const float cx = x0 + ((float) i + 0.5f) * sel.spacing;

            if (i == lit)
            {
                // A lit LED gets a soft glow of radius 6 and then a small bright core.
                g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffb24a).withAlpha (140 / 255.0f), cx, y0 + 7, juce::Colour (0x00ffb24a), cx + 6, y0 + 7, true));
                g.fillEllipse (cx - 6, y0 + 1, 12, 12);
                g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffe9b8), cx - 0.4f, y0 + 6.6f, juce::Colour (0xffffb24a), cx + 1.6f, y0 + 7, true));
                g.fillEllipse (cx - 1.6f, y0 + 5.4f, 3.2f, 3.2f);
            }

            // Labels use the first colour of the colourway's pair when lit and the second
            // otherwise.
            g.setColour (juce::Colour (i == lit ? ledColours[plateIndex].first : ledColours[plateIndex].second));
            g.setFont (fonts.font (1, 8.5f, 0.12f));
            g.drawText (labels.at (sel.parameterId)[i], juce::Rectangle<float> (cx - sel.spacing / 2, y0 + 13, sel.spacing, 12), juce::Justification::centred, false);
        }
    }

    // The ADVANCED arrow, the needle at 0 VU and the serial number.
    juce::Path arrow;
    // A downward chevron 6.8 units wide, centred on x 956 and y 307.
    arrow.startNewSubPath (952.6f, 275 + 32 - 2.0f);
    arrow.lineTo (956.0f, 275 + 32 + 2.0f);
    arrow.lineTo (959.4f, 275 + 32 - 2.0f);
    g.setColour (juce::Colour (ledColours[plateIndex].first));
    g.strokePath (arrow, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered));

    {
        juce::Graphics::ScopedSaveState save (g);
        // The needle is clipped to a 178×90 window. Its shadow is drawn first, offset by 1.8, 1.6.
        g.reduceClipRegion (juce::Rectangle<int> (696 + 6, 24 + 6, 178, 90));
        const juce::Point<float> pivot { 696 + 95.0f, 24 + 126.44595f };
        const auto tip = polarPoint (pivot, 88.693695f, needleAngle (1.0f));
        g.setColour (juce::Colours::black.withAlpha (0.1f));
        g.drawLine (juce::Line<float> (pivot.translated (1.8f, 1.6f), tip.translated (1.8f, 1.6f)), 1.4f);
        g.setColour (juce::Colour (0xff1a140c));
        g.drawLine (juce::Line<float> (pivot, tip), 0.9f);
    }
    {
        // Draws the plate again, but only inside the rounded housing above the pivot, which hides
        // the part of the needle passing beneath it. Scaling by 1/s cancels the panel transform,
        // so the plate's pixels line up with the first draw.
        const auto plateImg = juce::ImageFileFormat::loadFrom (w.get (fileFor ("plate_" + cw.name, s, "jpg")).getData(),
                                                                w.get (fileFor ("plate_" + cw.name, s, "jpg")).getSize());
        juce::Graphics::ScopedSaveState save (g);
        juce::Path housing;
        housing.addRoundedRectangle (696 + 81.0f, 24 + 84.5f, 28.0f, 15.0f, 6.8f);
        g.reduceClipRegion (housing);
        g.drawImageTransformed (plateImg, juce::AffineTransform::scale (1.0f / (float) s));
    }
    {
        juce::Graphics::ScopedSaveState save (g);
        // Turns a quarter turn anticlockwise about 13.5,141, so the text runs bottom to top near
        // the left edge.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 13.5f, 141.0f));
        g.setColour (juce::Colour (0xff1f1c1a));
        g.setFont (fonts.font (1, 7.5f, 0.06f));
        g.drawText ("No. 036-0042", juce::Rectangle<float> (13.5f - 35, 141.0f - 5, 70, 10), juce::Justification::centred, false);
    }

    return img;
}

juce::Image contactSheet (const Written& w, const Fonts& fonts, LayoutHost& host)
{
    const int margin = 24;
    // The sheet is 2 × 1000 + 3 × 24 = 2072 wide. Films start below the panels at 2 × 520 + 72 =
    // 1112.
    const int sheetW = 2 * 1000 + 3 * margin;
    const int filmsTop = 2 * 520 + 3 * margin;
    juce::Image sheet (juce::Image::ARGB, sheetW, filmsTop + 860, true, juce::SoftwareImageType());
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff2b2b2b));

    // i % 2 picks the column and i / 2 the row, so panel 3 lands at 1048, 568.
    for (int i = 0; i < 4; ++i)
        g.drawImageAt (composedPanel (w, i, 1, fonts, host), margin + (i % 2) * (1000 + margin), margin + (i / 2) * (520 + margin));

    // A sampling of film frames at @2x on a mid grey, so their alpha and shadows show.
    g.setColour (juce::Colour (0xff6c6a66));
    g.fillRect (margin, filmsTop, sheetW - 2 * margin, 616);
    int x = margin + 12;
    int y = filmsTop + 12;

    // When the next image would cross the right margin, placing wraps to a new row 190 lower.
    // Otherwise x advances by the image width plus 10.
    auto place = [&] (const juce::Image& img)
    {
        if (x + img.getWidth() > sheetW - margin)
        {
            x = margin + 12;
            y += 190;
        }

        g.drawImageAt (img, x, y);
        x += img.getWidth() + 10;
    };

    // Knob frames are numbered 0 to 127, so these sample the whole travel.
    for (int f : { 0, 32, 64, 96, 127 })
        place (decodeFilmFrame (w.get ("gain@2x.qsp"), f, &w.get ("gain_mask@2x.qsp")));

    place (decodeFilmFrame (w.get ("gain_shadow@2x.qsp"), 0, nullptr));

    for (int f : { 0, 64, 127 })
        place (decodeFilmFrame (w.get ("mix@2x.qsp"), f, &w.get ("mix_mask@2x.qsp")));

    for (int f = 0; f < 4; ++f)
        place (decodeFilmFrame (w.get ("character@2x.qsp"), f, nullptr));

    for (int f = 0; f < 2; ++f)
        place (decodeFilmFrame (w.get ("bypass@2x.qsp"), f, nullptr));

    for (int f = 0; f < 2; ++f)
        place (decodeFilmFrame (w.get ("push@2x.qsp"), f, nullptr));

    for (int f : { 0, 64, 127 })
        place (decodeFilmFrame (w.get ("mini@2x.qsp"), f, &w.get ("mini_mask@2x.qsp")));

    for (int f : { 0, 127 })
        place (decodeFilmFrame (w.get ("link@2x.qsp"), f, &w.get ("link_mask@2x.qsp")));

    place (juce::ImageFileFormat::loadFrom (w.get ("vu_off@2x.jpg").getData(), w.get ("vu_off@2x.jpg").getSize()));

    // The logos, as JUCE's SVG parser draws them, on a dark ground.
    const int logosTop = y + 210;
    g.setColour (juce::Colour (0xff1b1b1d));
    g.fillRect (margin, logosTop, sheetW - 2 * margin, 130);
    float lx = (float) margin + 20.0f;

    for (const char* name : { "morvast-symbol-app-icon.svg", "morvast-wordmark-small-reversed.svg", "vellun-horizontal-reversed.svg" })
    {
        const auto& data = w.get (name);
        const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize()));
        const auto drawable = xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;

        if (drawable != nullptr)
        {
            const auto box = drawable->getDrawableBounds();
            // Each logo is scaled as if 256 units tall into 90 pixels (about 0.352). Its width
            // comes from the drawable's right edge at that scale.
            const float h = 90.0f, scale = h / 256.0f;
            const juce::Rectangle<float> target (lx, (float) logosTop + 20.0f, (box.getRight()) * scale, h);
            drawable->drawWithin (g, target, juce::RectanglePlacement::xLeft, 1.0f);
            lx += target.getWidth() + 60.0f;
        }
    }

    return sheet;
}

bool writePng (const juce::Image& img, const juce::File& file)
{
    // The PNG is encoded in memory first, so false means either the encoding or the write failed.
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    return png.writeImageToStream (img, out) && writeIfChanged (file, out.getData(), out.getDataSize());
}

int run (const juce::StringArray& args)
{
    // Gives the argument after the flag, or an empty string when the flag is missing or comes
    // last.
    auto value = [&] (const char* key) -> juce::String
    {
        const int i = args.indexOf (key);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : juce::String();
    };

    const auto fontsDir = value ("--fonts");
    const auto outDir = value ("--out");
    const auto previewDir = value ("--preview");
    const int requestedJobs = value ("--jobs").getIntValue();
    // Uses --jobs when it is positive, otherwise the hardware thread count, clamped to 1..64. A
    // hardware count of 0 therefore gives 1.
    const int jobs = juce::jlimit (1, 64, requestedJobs > 0 ? requestedJobs : (int) std::thread::hardware_concurrency());

    if (fontsDir.isEmpty() || outDir.isEmpty())
    {
        std::fprintf (stderr, "usage: morvast_assetgen --fonts <dir> --out <dir> [--preview <dir>] [--jobs <n>]\n");
        // Status 2 means wrong usage; every other failure returns 1.
        return 2;
    }

    Fonts fonts;

    if (! fonts.load (juce::File (fontsDir)))
    {
        std::fprintf (stderr, "morvast_assetgen: cannot load the Barlow fonts from %s\n", fontsDir.toRawUTF8());
        return 1;
    }

    // host must outlive parameters and the preview drawing, which both read it.
    LayoutHost host;
    const auto parameters = parameterLookup (host);
    const juce::File ui = juce::File (outDir).getChildFile ("ui");
    const juce::File logos = juce::File (outDir).getChildFile ("logos");
    ui.createDirectory();
    logos.createDirectory();

    Written written;
    std::atomic<bool> failed { false };

    // Each name is recorded even when its write failed. The failure is only flagged and checked
    // after the workers join.
    auto store = [&] (const juce::File& folder, const juce::String& name, juce::MemoryBlock data)
    {
        if (! writeIfChanged (folder.getChildFile (name), data.getData(), data.getSize()))
        {
            std::fprintf (stderr, "morvast_assetgen: cannot write %s\n", folder.getChildFile (name).getFullPathName().toRawUTF8());
            failed = true;
        }

        written.add (name, std::move (data));
    };

    // Films on worker threads (no text is drawn in them); pictures with text on this thread.
    // Films of the same geometry (the five large knobs) are drawn once and written under each
    // of their names.
    struct FilmJob
    {
        Film film;
        int scale;
        std::vector<juce::String> names;
    };
    std::vector<FilmJob> filmJobs;

    // All jobs are built before any worker starts, so workers never see filmJobs resized. The
    // first film with a given key owns the job, and later films with the same key only add their
    // file names.
    for (const auto& f : films())
    {
        for (int s = 3; s >= 1; --s)
        {
            const auto key = filmGeometryKey (f, s);
            auto same = std::find_if (filmJobs.begin(), filmJobs.end(), [&] (const FilmJob& j) { return filmGeometryKey (j.film, j.scale) == key; });

            if (same == filmJobs.end())
                filmJobs.push_back ({ f, s, { fileFor (f.base, s, "qsp") } });
            else
                same->names.push_back (fileFor (f.base, s, "qsp"));
        }
    }

    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;

    // Starts jobs - 1 workers, but at least one, because this thread draws the text pictures
    // meanwhile.
    for (int t = 0; t < std::max (1, jobs - 1); ++t)
        workers.emplace_back ([&]
        {
            // Each next++ hands an index to exactly one worker. A worker stops once its index
            // passes the end.
            for (size_t i = next++; i < filmJobs.size(); i = next++)
            {
                const auto bytes = filmBytes (filmJobs[i].film, filmJobs[i].scale);

                // The same bytes go under every name of the job, and store takes its own copy each
                // time.
                for (const auto& name : filmJobs[i].names)
                    store (ui, name, bytes);
            }
        });

    {
        const auto json = layoutJson();
        store (ui, "layout.json", juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()));
    }

    // Plates and vu_off use fonts, so they are drawn here. vu_off gets 4 above the plate quality,
    // capped at 95: 94, 88 and 82 for @1x to @3x.
    for (int s = 1; s <= 3; ++s)
    {
        for (const auto& cw : colourways())
        {
            const auto q = plateQuality (s);
            store (ui, fileFor ("plate_" + cw.name, s, "jpg"), encodeJpeg (plate (cw, s, fonts, parameters), q.quality, q.chroma));
        }

        const auto q = plateQuality (s);
        store (ui, fileFor ("vu_off", s, "jpg"), encodeJpeg (vuFace (false, s, fonts), std::min (95, q.quality + 4), q.chroma));
    }

    // The logos go to their own folder and are not among uiAssetFileNames.
    for (const auto& [name, text] : { std::pair<juce::String, juce::String> { "morvast-symbol-app-icon.svg", appIconSvg (fonts) },
                                      { "morvast-wordmark-small-reversed.svg", wordmarkSvg (fonts) },
                                      { "vellun-horizontal-reversed.svg", makerLogoSvg (fonts) } })
        store (logos, name, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));

    // Joining must come before failed or written.files is read.
    for (auto& t : workers)
        t.join();

    if (failed)
        return 1;

    // Every file of the set, and nothing else.
    const auto expected = uiAssetFileNames();

    // The first name that is missing stops the run with status 1.
    for (const auto& name : expected)
        if (written.files.count (name) == 0)
        {
            std::fprintf (stderr, "morvast_assetgen: %s was not drawn\n", name.toRawUTF8());
            return 1;
        }

    if (previewDir.isNotEmpty())
    {
        const juce::File preview (previewDir);
        preview.createDirectory();

        if (! writePng (contactSheet (written, fonts, host), preview.getChildFile ("contact-sheet.png")))
            return 1;

        // A close look at @3x: the upper left of the face and the meter.
        const auto detail = composedPanel (written, 0, 3, fonts, host).getClippedImage ({ 0, 0, 2700, 800 }).createCopy();

        if (! writePng (detail, preview.getChildFile ("detail@3x.png")))
            return 1;

        for (int i = 0; i < 4; ++i)
            if (! writePng (composedPanel (written, i, 2, fonts, host), preview.getChildFile ("panel_" + colourways()[(size_t) i].name + "@2x.png")))
                return 1;
    }

    // The sizes of the sets, for the record.
    std::int64_t pictures = 0, filmBytesTotal = 0, logoBytes = 0;

    // layout.json is neither .qsp nor .svg, so it counts with the pictures.
    for (const auto& [name, data] : written.files)
    {
        if (name.endsWith (".qsp"))
            filmBytesTotal += (std::int64_t) data.getSize();
        else if (name.endsWith (".svg"))
            logoBytes += (std::int64_t) data.getSize();
        else
            pictures += (std::int64_t) data.getSize();
    }

    std::printf ("morvast_assetgen: UI set %lld bytes (pictures and layout %lld, films %lld), logos %lld bytes\n",
                 (long long) (pictures + filmBytesTotal), (long long) pictures, (long long) filmBytesTotal, (long long) logoBytes);
    return 0;
}
} // namespace
} // namespace morvast::assetgen

int main (int argc, char** argv)
{
    // JUCE's GUI setup must stay alive through run, because fonts and images are created there.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return morvast::assetgen::run (args);
}
