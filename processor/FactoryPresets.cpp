/*
 * Builds the compiled-in factory preset bank from the row tables in the included table file and
 * answers lookups on it. buildBank puts a text-only default preset at index 0 and then turns every
 * value row into a preset through makeFactoryPreset, which maps the knob positions through
 * knobCurve. The bank, the category list and the starter list are function-local statics, so each
 * is built once on first use and shared afterwards. Every lookup is a linear scan of one of these
 * lists.
 */
#include "processor/FactoryPresets.h"

#include "processor/ParameterIds.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace morvast
{
namespace
{
// Knob ends of the bank's attack (ms) and release (s) positions.
constexpr float attackKnobLow = 0.5f;
// With knobCurve these give 0.5 ms at attack knob 0, 300 ms at 10 and 0.5 · √600 ≈ 12.25 ms at 5.
constexpr float attackKnobHigh = 300.0f;
// Release follows the same law: 0.05 s at knob 0, 10 s at 10 and 0.05 · √200 ≈ 0.71 s at 5.
constexpr float releaseKnobLow = 0.05f;
constexpr float releaseKnobHigh = 10.0f;

// A row of UTF-8 texts only, with no parameter values.
struct FactoryTextRow
{
    const char* category;
    const char* name;
    const char* description;
    const char* tags;
};

// The fields come in the order of makeFactoryPreset's arguments; attackKnob and releaseKnob are
// knob positions, not times, and the texts are UTF-8.
struct FactoryValueRow
{
    const char* category;
    const char* name;
    int character;
    int arMode;
    float threshold;
    float ratio;
    int attackKnob;
    int releaseKnob;
    float gain;
    float cell;
    FactoryPresetExtras extras;
    const char* description;
    const char* tags;
};

#include "processor/FactoryPresetTable.inc"

// The literals are read as UTF-8, so non-ASCII characters in names and descriptions stay intact.
juce::String text (const char* utf8)
{
    return juce::String::fromUTF8 (utf8);
}

// One slot is reserved for the valueless default and one for each value row, so pushing never
// reallocates. The default goes in first so that it is always index 0, and the value rows follow
// in table order.
std::vector<FactoryPreset> buildBank()
{
    std::vector<FactoryPreset> bank;
    bank.reserve (1 + std::size (factoryValueRows));
    bank.emplace_back (text (factoryDefaultRow.category), text (factoryDefaultRow.name),
                       std::vector<FactoryPreset::Value> {}, text (factoryDefaultRow.description),
                       text (factoryDefaultRow.tags));

    for (const auto& row : factoryValueRows)
        bank.push_back (makeFactoryPreset (text (row.category), text (row.name), row.character,
                                           row.arMode, row.threshold, row.ratio, row.attackKnob,
                                           row.releaseKnob, row.gain, row.cell, row.extras,
                                           text (row.description), text (row.tags)));
    return bank;
}

// Converts the half-open range [begin, end) of UTF-8 literals, keeping their order.
juce::StringArray textList (const char* const* begin, const char* const* end)
{
    juce::StringArray list;
    for (auto* item = begin; item != end; ++item)
        list.add (text (*item));
    return list;
}
} // namespace

FactoryPreset::FactoryPreset (juce::String categoryIn, juce::String nameIn,
                              std::vector<Value> valuesIn, juce::String descriptionIn,
                              const juce::String& tagText)
    : category (std::move (categoryIn)),
      name (std::move (nameIn)),
      values (std::move (valuesIn)),
      description (std::move (descriptionIn))
{
    // No quote characters are given, so quotes in the tag text are kept as ordinary characters.
    tags.addTokens (tagText.toLowerCase(), " ", {});
    // Drops the empty pieces left by repeated or trailing spaces: "Bus  glue " gives "bus" and
    // "glue".
    tags.removeEmptyStrings (false);
}

const std::vector<FactoryPreset>& factoryPresets()
{
    // C++ guarantees that this static is initialised only once, even when the first calls come
    // from several threads at once.
    static const std::vector<FactoryPreset> bank = buildBank();
    return bank;
}

int factoryPresetIndex (const juce::String& name)
{
    const auto& bank = factoryPresets();
    // The first preset whose name matches exactly wins.
    for (size_t i = 0; i < bank.size(); ++i)
        if (bank[i].name == name)
            return static_cast<int> (i);
    return -1;
}

juce::NamedValueSet factoryPresetValues (const FactoryPreset& preset)
{
    juce::NamedValueSet set;
    // Each float is widened to double. A repeated ID would overwrite the earlier entry rather than
    // add a second one.
    for (const auto& [id, value] : preset.values)
        set.set (juce::Identifier (id), static_cast<double> (value));
    return set;
}

const juce::StringArray& presetCategories()
{
    static const juce::StringArray categories =
        textList (std::begin (factoryCategoryTexts), std::end (factoryCategoryTexts));
    return categories;
}

juce::StringArray allFactoryTags()
{
    juce::StringArray tags;
    for (const auto& preset : factoryPresets())
        for (const auto& tag : preset.tags)
            tags.addIfNotAlreadyThere (tag, false);
    tags.sort (true);
    return tags;
}

const juce::StringArray& starterPresets()
{
    static const juce::StringArray starters =
        textList (std::begin (factoryStarterTexts), std::end (factoryStarterTexts));
    return starters;
}

int starterIndex (const juce::String& presetName)
{
    const auto& starters = starterPresets();
    // Counting down makes the last matching entry the one found.
    for (int i = starters.size(); --i >= 0;)
        if (starters[i] == presetName)
            return i;
    return -1;
}

juce::String factoryProgramName (int index)
{
    const auto& bank = factoryPresets();
    if (index < 0 || index >= static_cast<int> (bank.size()))
        return {};
    const auto& preset = bank[static_cast<size_t> (index)];
    // Preset 0 has no category prefix.
    if (index == 0)
        return preset.name;
    return preset.category + " - " + preset.name;
}

float knobCurve (float lo, float hi, int k)
{
    // Out-of-range positions are clamped: -3 acts as 0 and 14 acts as 10. lo must not be zero,
    // because it divides hi.
    const auto kc = std::clamp (k, 0, 10);
    const auto low = static_cast<double> (lo);
    return static_cast<float> (low * std::pow (static_cast<double> (hi) / low, kc / 10.0));
}

FactoryPreset makeFactoryPreset (const juce::String& category, const juce::String& name,
                                 int character, int arMode, float threshold, float ratio,
                                 int attackKnob, int releaseKnob, float gain, float cell,
                                 const FactoryPresetExtras& extras,
                                 const juce::String& description, const juce::String& tags)
{
    // Attack comes out in milliseconds and release in seconds, matching the knob ends above.
    const auto attack = knobCurve (attackKnobLow, attackKnobHigh, attackKnob);
    const auto release = knobCurve (releaseKnobLow, releaseKnobHigh, releaseKnob);

    // Choice and switch settings are stored as floats holding their index or 0/1. arStep is set to
    // 1 for every preset built here, whatever the row holds.
    std::vector<FactoryPreset::Value> values {
        { ids::threshold, threshold },
        { ids::ratio, ratio },
        { ids::attack, attack },
        { ids::release, release },
        { ids::arMode, static_cast<float> (arMode) },
        { ids::gain, gain },
        { ids::mix, extras.mix },
        { ids::drive, extras.drive },
        { ids::cell, cell },
        { ids::stereoMode, static_cast<float> (extras.stereoMode) },
        { ids::linkAmt, extras.linkAmt },
        { ids::scHpf, extras.scHpf },
        { ids::scTilt, extras.scTilt },
        { ids::scBand, static_cast<float> (extras.scBand) },
        { ids::character, static_cast<float> (character) },
        { ids::headroom, extras.headroom },
        { ids::arStep, 1.0f },
        { ids::dry, extras.dry },
        { ids::noise, static_cast<float> (extras.noise) },
        { ids::inTrim, extras.inTrim },
        { ids::outTrim, extras.outTrim },
        { ids::autoGain, extras.autoGain ? 1.0f : 0.0f },
    };
    return FactoryPreset (category, name, std::move (values), description, tags);
}
} // namespace morvast
