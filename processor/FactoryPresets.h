#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace morvast
{
// One preset of the compiled-in factory bank.
struct FactoryPreset
{
    // A parameter ID (a static text) and the parameter's own value: a choice as its index, a
    // switch as 0 or 1.
    using Value = std::pair<const char*, float>;

    // tagText: words separated by spaces; lower-cased and split, empty pieces dropped.
    FactoryPreset (juce::String category, juce::String name, std::vector<Value> values,
                   juce::String description, const juce::String& tagText);

    juce::String category;
    juce::String name;
    std::vector<Value> values;
    juce::String description;
    juce::StringArray tags;
};

// The less often varied settings of a factory preset. The defaults are the bank's usual values.
struct FactoryPresetExtras
{
    float mix = 100.0f;
    float drive = 0.0f;
    int stereoMode = 1;
    float linkAmt = 100.0f;
    float scHpf = 19.0f;
    float scTilt = 0.0f;
    int scBand = 0;
    float headroom = 18.0f;
    float dry = -48.0f;
    int noise = 0;
    float inTrim = 0.0f;
    float outTrim = 0.0f;
    bool autoGain = false;
};

// The number of presets in the bank.
inline constexpr int factoryPresetCount = 65;

// The bank: factoryPresetCount presets, built once on first use (from any thread), immutable
// afterwards. Preset 0 is "Default" in "Init" and carries no values; presets 1 to 64 carry 22
// values each.
const std::vector<FactoryPreset>& factoryPresets();

// Index of the preset named exactly name (case-sensitive), -1 when there is none.
int factoryPresetIndex (const juce::String& name);

// The preset's values as a value set (parameter ID -> double), in pair order.
juce::NamedValueSet factoryPresetValues (const FactoryPreset& preset);

// The six factory categories, in list order ("Init" is not among them).
const juce::StringArray& presetCategories();

// Every tag of the bank once, sorted ignoring case.
juce::StringArray allFactoryTags();

// The four quick-start entries, each naming a factory preset.
const juce::StringArray& starterPresets();

// Position of the last quick-start entry naming this preset, -1 when none does.
int starterIndex (const juce::String& presetName);

// The host's program name: "Default" for 0, "<category> - <name>" for the others, empty outside
// the bank.
juce::String factoryProgramName (int index);

// The knob law: lo * (hi / lo)^(k / 10) with k clamped to 0..10, in double precision.
float knobCurve (float lo, float hi, int k);

// Builds presets 1 to 64: attack and release from knob positions 0 to 10, arStep on.
FactoryPreset makeFactoryPreset (const juce::String& category, const juce::String& name,
                                 int character, int arMode, float threshold, float ratio,
                                 int attackKnob, int releaseKnob, float gain, float cell,
                                 const FactoryPresetExtras& extras,
                                 const juce::String& description, const juce::String& tags);
} // namespace morvast
