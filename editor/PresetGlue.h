#pragma once

#include "kit/ui/PresetBrowser.h"
#include "kit/ui/PresetPlate.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <vector>

class MorvastProcessor;

namespace morvast
{
class Platform;
}

// The product's side of the kit's preset browser and preset plate: the browser's rows built from
// the factory bank and the user preset files, the callbacks that list, rename, delete, hide and
// mark presets on the processor, and the plate's category and tag options. Message thread only.
namespace morvast::ui
{
// The chip texts by character choice 0 to 3.
inline constexpr std::array<const char*, 4> characterNames { "CLASSIC", "PUNCH", "SILK", "AIR" };

// One preset on its way to becoming a browser row.
struct PresetListRecord
{
    bool user = false;
    int index = 0;          // factory table index, or position in the sorted user file list
    juce::String name;
    juce::String category;
    juce::String description;
    juce::StringArray tags;
    bool hidden = false;    // a factory preset on the hidden list
    int starter = -1;       // index into starterPresets, -1 for none
    juce::NamedValueSet values; // every preset parameter: ID -> the parameter's own value

    // The record's value for a parameter ID as a number; the fallback when it carries none.
    float value (const juce::String& parameterId, float fallback) const;
};

// The factory presets in table order (hidden ones only while "showHiddenPresets" is on), then
// every readable user preset file in the presets folder's natural order. Read afresh per call.
std::vector<PresetListRecord> collectPresetItems (juce::AudioProcessorValueTreeState& state);

vellun::PresetBrowser::Item makeBrowserItem (const PresetListRecord& record);
std::vector<vellun::PresetBrowser::Item> makeBrowserItems (const std::vector<PresetListRecord>& records);

// "THR −12 · 4:1 · 350 ms": threshold, ratio and the first notable setting.
juce::String presetSummary (const PresetListRecord& record);

// A whole number when x is within 0.05 of one, else one decimal place.
juce::String numberText (float x);
// "0" near zero, else "−" (U+2212) or "+" followed by numberText of |x|.
juce::String signedNumberText (float x);

// The chip colours of a character name.
vellun::PresetBrowser::ChipLook chipLookFor (const juce::String& chip);

// "U:" or "F:" followed by the current preset's name; empty for a preset file from elsewhere.
juce::String currentPresetKey (const Platform& platform);

// Loads a browser row: a user preset by its file name, a factory preset by its table name.
void loadBrowserItem (Platform& platform, const vellun::PresetBrowser::Item& item);

// The bundle's members that need only the processor (list, categories, hasStarters, chipHeader,
// chipLook, favourites, setFavourites, rename, remove, reveal, currentKey, hide, recents). The
// bundle must not outlive the processor.
vellun::PresetBrowser::Callbacks presetCallbacks (MorvastProcessor& processor);

// The save and edit plate's categories ("User" and the factory categories), tag splitting and the
// factory tags it completes from. Built anew per call.
vellun::PresetMetaPlate::Options plateOptions();
} // namespace morvast::ui
