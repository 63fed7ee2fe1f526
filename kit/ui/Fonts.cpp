#include "kit/ui/Fonts.h"

#include <MorvastFonts.h>

#include <array>
#include <cstring>

namespace vellun::fonts
{
namespace
{
constexpr std::array<const char*, typefaceCount> fileNames {
    "BarlowCondensed-Regular.ttf", "BarlowCondensed-SemiBold.ttf", "BarlowCondensed-Bold.ttf",
    "BarlowCondensed-Black.ttf",   "Barlow-Regular.ttf",           "Barlow-SemiBold.ttf",
    "Barlow-Bold.ttf",
};

using Table = std::array<juce::Typeface::Ptr, typefaceCount>;

// Filled once, thread-safely, on first use; released with the other statics at exit.
const Table& table()
{
    static const Table loaded = [] {
        Table t;
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = loadTypeface (fileNames[i]);
        return t;
    }();
    return loaded;
}
} // namespace

const char* fileName (int index)
{
    return index >= 0 && index < typefaceCount ? fileNames[(size_t) index] : nullptr;
}

juce::Typeface::Ptr loadTypeface (const char* name)
{
    if (name == nullptr)
        return {};

    for (int i = 0; i < MorvastFonts::namedResourceListSize; ++i)
    {
        if (std::strcmp (MorvastFonts::originalFilenames[i], name) != 0)
            continue;

        int size = 0;
        const char* data = MorvastFonts::getNamedResource (MorvastFonts::namedResourceList[i], size);
        if (data == nullptr || size <= 0)
            return {};
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }
    return {};
}

juce::Typeface::Ptr typeface (int index)
{
    if (index < 0 || index >= typefaceCount)
        return {};
    return table()[(size_t) index];
}

juce::Font font (int index, float size, float tracking)
{
    auto face = typeface (index);
    auto options = (face != nullptr ? juce::FontOptions (face) : juce::FontOptions()).withPointHeight (size);

    if (tracking != 0.0f)
    {
        // The framework spaces letters by kerning factor × font height (ascent plus descent);
        // scaling by size / height turns tracking into a spacing in ems of the point height.
        const float height = juce::Font (options).getHeight();
        if (height > 0.0f)
            options = options.withKerningFactor (size * tracking / height);
    }
    return juce::Font (options);
}
} // namespace vellun::fonts
