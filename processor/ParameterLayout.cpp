#include "processor/ParameterLayout.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterText.h"

#include <algorithm>
#include <cmath>

namespace morvast
{
juce::NormalisableRange<float> logRange (float start, float end)
{
    return juce::NormalisableRange<float> (
        start, end,
        [] (float s, float e, float p) { return s * std::pow (e / s, p); },
        [] (float s, float e, float v) { return std::log (v / s) / std::log (e / s); });
}

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

juce::ParameterID pid (const char* id) { return { id, 1 }; }

void addFloat (Layout& layout, const char* id, const char* name, juce::NormalisableRange<float> range,
               float defaultValue, const char* label)
{
    const auto texts = valueTextsFor (id);
    jassert (texts.toText && texts.fromText);
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        pid (id), name, range, defaultValue,
        juce::AudioParameterFloatAttributes()
            .withLabel (label)
            .withStringFromValueFunction (text (texts.toText))
            .withValueFromStringFunction (texts.fromText)));
}

void addLinear (Layout& layout, const char* id, const char* name, float start, float end, float def,
                const char* label = "")
{
    addFloat (layout, id, name, juce::NormalisableRange<float> (start, end), def, label);
}

void addLog (Layout& layout, const char* id, const char* name, float start, float end, float def,
             const char* label = "")
{
    addFloat (layout, id, name, logRange (start, end), def, label);
}

void addChoice (Layout& layout, const char* id, const char* name, juce::StringArray choices, int def)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id), name, choices, def));
}

void addBool (Layout& layout, const char* id, const char* name, bool def)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (id), name, def));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (int unitSerialDefault)
{
    Layout layout;
    addLinear (layout, ids::threshold, "Threshold", -40.0f, 20.0f, -10.0f, "dBu");
    addLog (layout, ids::ratio, "Ratio", 2.0f, 10.0f, 3.0f);
    addLog (layout, ids::attack, "Attack", 0.5f, 300.0f, 10.0f, "ms");
    addLog (layout, ids::release, "Release", 0.05f, 10.0f, 0.4f, "s");
    addChoice (layout, ids::arMode, "A/R Select", { "Fixed", "Fix/Man", "Manual" }, 2);
    addLinear (layout, ids::gain, "Gain", -40.0f, 30.0f, 0.0f, "dB");
    addChoice (layout, ids::meter, "Meter", { "Input", "GR", "Output" }, 1);
    addBool (layout, ids::bypass, "Bypass", false);
    addLinear (layout, ids::mix, "Mix", 0.0f, 100.0f, 100.0f, "%");
    addLinear (layout, ids::drive, "Drive", 0.0f, 10.0f, 0.0f);
    addLinear (layout, ids::cell, "Cell", 0.0f, 1.0f, 0.5f);
    addChoice (layout, ids::stereoMode, "Stereo", { "Mono", "Link", "Dual", "M/S" }, 1);
    addLinear (layout, ids::linkAmt, "Link", 0.0f, 100.0f, 100.0f, "%");
    addBool (layout, ids::extSc, "Ext SC", false);
    addBool (layout, ids::scListen, "SC Listen", false);
    addChoice (layout, ids::os, "Oversampling", { "1x", "2x", "4x", "8x", "16x" }, 1);
    addLinear (layout, ids::inTrim, "Input", -24.0f, 24.0f, 0.0f, "dB");
    addLinear (layout, ids::outTrim, "Output", -24.0f, 24.0f, 0.0f, "dB");
    addBool (layout, ids::autoGain, "Auto-gain", false);
    addLog (layout, ids::scHpf, "SC HPF", 19.0f, 500.0f, 19.0f, "Hz");
    addLinear (layout, ids::scTilt, "SC Tilt", -6.0f, 6.0f, 0.0f, "dB");
    addChoice (layout, ids::scBand, "SC Band", { "Off", "1 kHz", "3 kHz" }, 0);
    addChoice (layout, ids::character, "Character", { "Classic", "Punch", "Silk", "Air" }, 0);
    addLinear (layout, ids::headroom, "Headroom", 12.0f, 24.0f, 18.0f, "dBu");
    addBool (layout, ids::arStep, "Step", true);
    addBool (layout, ids::delta, "Delta", false);
    addLinear (layout, ids::dry, "Dry", -48.0f, 6.0f, -48.0f, "dB");
    addChoice (layout, ids::noise, "Noise", { "Off", "Low", "Med", "High" }, 0);
    layout.add (std::make_unique<juce::AudioParameterInt> (
        pid (ids::unitSerial), "Unit Serial", 1, 9999, std::clamp (unitSerialDefault, 1, 9999),
        juce::AudioParameterIntAttributes()
            .withAutomatable (false)
            .withStringFromValueFunction ([] (int v, int) { return serialText (v); })
            .withValueFromStringFunction ([] (const juce::String& t) { return serialFromText (t); })));
    addChoice (layout, ids::tolerance, "Tolerance", { "Off", "Light", "Vintage" }, 1);
    return layout;
}
} // namespace morvast
