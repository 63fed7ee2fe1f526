/*
 * Moves preset values between the parameter tree and NamedValueSets keyed by parameter ID. Every
 * function walks, in the processor's parameter order, only ranged parameters whose IDs are not in
 * nonPresetParameters. Sets hold plain, unnormalised values. snapshotValue turns any set entry
 * into a clamped plain value, falling back to the default. applySnapshot and countParameterChanges
 * compare that value, snapped and normalised, with the current one under the same tolerance, so a
 * count matches what an apply would change at that moment.
 */
#include "processor/ParameterCapture.h"

#include <cmath>

namespace morvast
{
namespace
{
// Measured in normalised units (0..1), not in the parameter's own range.
constexpr float changeTolerance = 1.0e-6f;

template <typename Visit>
void forEachPresetParameter (juce::AudioProcessorValueTreeState& state, Visit&& visit)
{
    for (auto* parameter : state.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (isPresetParameter (*ranged))
                visit (*ranged);
}

float defaultValueOf (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    // The normalised default is clamped to 0..1, converted to a plain value and snapped, so a
    // stepped parameter yields a legal step.
    const auto normalised = juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue());
    return range.snapToLegalValue (range.convertFrom0to1 (normalised));
}

// The normalised value applySnapshot would set.
float targetOf (const juce::RangedAudioParameter& parameter, const juce::NamedValueSet& values)
{
    const auto& range = parameter.getNormalisableRange();
    // Snapping before normalising lands an entry that falls between steps on a legal step before
    // it is compared.
    return range.convertTo0to1 (range.snapToLegalValue (snapshotValue (parameter, values)));
}

bool differs (const juce::RangedAudioParameter& parameter, float target)
{
    return std::abs (target - parameter.getValue()) > changeTolerance;
}
} // namespace

bool isNonPresetParameter (const juce::String& parameterId)
{
    for (auto* id : nonPresetParameters)
        if (parameterId == id)
            return true;
    return false;
}

bool isPresetParameter (const juce::RangedAudioParameter& parameter)
{
    return ! isNonPresetParameter (parameter.getParameterID());
}

juce::NamedValueSet collectParameterValues (juce::AudioProcessorValueTreeState& state)
{
    juce::NamedValueSet values;
    forEachPresetParameter (state, [&values] (juce::RangedAudioParameter& parameter) {
        const auto& range = parameter.getNormalisableRange();
        const auto normalised = juce::jlimit (0.0f, 1.0f, parameter.getValue());
        const auto value = range.snapToLegalValue (range.convertFrom0to1 (normalised));
        values.set (parameter.getParameterID(), static_cast<double> (value));
    });
    return values;
}

float snapshotValue (const juce::RangedAudioParameter& parameter, const juce::NamedValueSet& values)
{
    const auto fallback = defaultValueOf (parameter);
    auto value = fallback;

    // Only int, int64, bool, double and string entries are read; a string converts through var to
    // its leading number. Any other type keeps the default.
    if (const auto* entry = values.getVarPointer (parameter.getParameterID()))
        if (entry->isInt() || entry->isInt64() || entry->isBool() || entry->isDouble() || entry->isString())
            value = static_cast<float> (static_cast<double> (*entry));

    // NaN or infinity falls back to the default; the result is then clamped, so an entry of 150 in
    // a 0..100 range gives 100.
    if (! std::isfinite (value))
        value = fallback;

    const auto& range = parameter.getNormalisableRange();
    return juce::jlimit (range.start, range.end, value);
}

juce::NamedValueSet collectSnapshotValues (juce::AudioProcessorValueTreeState& state,
                                           const juce::NamedValueSet& values)
{
    juce::NamedValueSet complete;
    forEachPresetParameter (state, [&] (juce::RangedAudioParameter& parameter) {
        complete.set (parameter.getParameterID(), static_cast<double> (snapshotValue (parameter, values)));
    });
    return complete;
}

int applySnapshot (juce::AudioProcessorValueTreeState& state, const juce::NamedValueSet& values)
{
    int changed = 0;
    forEachPresetParameter (state, [&] (juce::RangedAudioParameter& parameter) {
        const auto target = targetOf (parameter, values);
        if (! differs (parameter, target))
            return;
        // Each parameter gets its own gesture, so the host records every change separately.
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (target);
        parameter.endChangeGesture();
        ++changed;
    });
    return changed;
}

int countParameterChanges (juce::AudioProcessorValueTreeState& state, const juce::NamedValueSet& values)
{
    int changes = 0;
    forEachPresetParameter (state, [&] (juce::RangedAudioParameter& parameter) {
        if (differs (parameter, targetOf (parameter, values)))
            ++changes;
    });
    return changes;
}
} // namespace morvast
