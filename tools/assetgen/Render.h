#pragma once

#include "Model.h"
#include "Shading.h"

#include <array>

namespace morvast::assetgen
{
// The seven embedded typefaces, by the kit's indices: 0..3 Barlow Condensed Regular, SemiBold,
// Bold, Black; 4..6 Barlow Regular, SemiBold, Bold.
struct Fonts
{
    std::array<juce::Typeface::Ptr, 7> faces;
    std::array<juce::MemoryBlock, 7> files;

    static const std::array<const char*, 7>& fileNames();

    // Loads the seven files from folder; false when one is missing or unreadable.
    bool load (const juce::File& folder);

    // Same sizing and tracking as the kit's font factory: size is the em size in pixels,
    // tracking a letter spacing in ems.
    juce::Font font (int index, float size, float tracking = 0.0f) const;
};

// One colourway of the panel, chosen by the character switch.
struct Colourway
{
    juce::String name;      // "classic", "punch", "silk", "air"
    Vec3 face;              // paint of the upper panel
    Vec3 strip;             // the middle rail
    Vec3 drawer;            // the sliding drawer's sub-panel
    Vec3 ink;               // legends and scales
    Vec3 inkDim;            // secondary legends
    Vec3 accent;            // the colourway's own colour (chip colour)
    Vec3 ledRow;            // background of the LED rows
    bool light;             // a pale panel with dark ink
    float grain;            // strength of the paint's texture
};

const std::array<Colourway, 4>& colourways();

// Film frames, at an integer scale. Knob frames are opaque pictures of the knob on black
// (premultiplied by the knob's coverage); every other picture carries alpha.
juce::Image knobFrame (const Part& part, int scale, float angle);
juce::Image knobMask (const Part& part, int scale);
juce::Image knobShadow (const Part& part, int scale);
juce::Image switchFrame (const Part& part, int scale, int frame);
juce::Image leverFrame (const Part& part, int scale, int frame);
juce::Image pushFrame (const Part& part, int scale, int frame);

// Plates and the meter face.
juce::Image plate (const Colourway& colourway, int scale, const Fonts& fonts, const ParameterLookup& parameters);
juce::Image vuFace (bool lampLit, int scale, const Fonts& fonts);

// Angle of the meter's needle for a needle position (1.0 = 0 VU), radians from vertical.
float needleAngle (float position);

// The three logos as SVG text.
juce::String appIconSvg (const Fonts& fonts);
juce::String wordmarkSvg (const Fonts& fonts);
juce::String makerLogoSvg (const Fonts& fonts);
} // namespace morvast::assetgen
