#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace morvast
{
// The parameters that presets, slots and value sets never carry and that loads never change.
inline constexpr std::array<const char*, 8> nonPresetParameters {
    "meter", "bypass", "os", "extSc", "scListen", "delta", "unitSerial", "tolerance"
};

// True for one of the eight IDs above (exact comparison).
bool isNonPresetParameter (const juce::String& parameterId);

// True when the parameter is not one of the eight.
bool isPresetParameter (const juce::RangedAudioParameter& parameter);

// The current values of the 22 preset parameters, in parameter order, each as the parameter's
// own (snapped) value.
juce::NamedValueSet collectParameterValues (juce::AudioProcessorValueTreeState& state);

// The value the set gives this parameter: its entry (number, bool or the leading number of a
// text) clamped to the range, or the parameter's default when the set carries no usable entry.
float snapshotValue (const juce::RangedAudioParameter& parameter, const juce::NamedValueSet& values);

// A complete set: snapshotValue of every preset parameter.
juce::NamedValueSet collectSnapshotValues (juce::AudioProcessorValueTreeState& state,
                                           const juce::NamedValueSet& values);

// Sets every preset parameter that differs (by more than 1e-6 normalised) from the set, each in
// its own change gesture; returns how many changed. Message thread only.
int applySnapshot (juce::AudioProcessorValueTreeState& state, const juce::NamedValueSet& values);

// How many parameters applySnapshot would change; sets nothing.
int countParameterChanges (juce::AudioProcessorValueTreeState& state, const juce::NamedValueSet& values);
} // namespace morvast
