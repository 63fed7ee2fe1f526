#include "processor/ParameterLayout.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterText.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// The framework's switches, choices and integers take any text a host hands them: a blank one as
// off, the first choice or 0, "nan" likewise, "1e999" as on or as the digits 1999. Ours refuse a
// blank text, one whose number is unclear ("1,000") and one of no finite number ("nan", "inf",
// "1e999"), as the float parameters' parsers do: NaN, which tells the host the text was refused.
// Any other text is read as the framework reads it (its reading is private to it, so it is
// written out here), except that a switch reads a number whole, and that blanks around a switch's
// or a choice's word are trimmed here, where every format's text and the editor's type-in arrive
// (a CLAP host's text came trimmed, a VST3 host's as it was).
constexpr float refusedText = std::numeric_limits<float>::quiet_NaN();

class Switch final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    float getValueForText (const juce::String& text) const override
    {
        // The framework's words for on and off.
        const auto lower = text.trim().toLowerCase();
        for (const char* word : { "on", "yes", "true" })
            if (lower == TRANS (word))
                return 1.0f;
        for (const char* word : { "off", "no", "false" })
            if (lower == TRANS (word))
                return 0.0f;

        // On when the number's whole part is not 0, as the framework reads a number's digits,
        // but with the number read whole: the typographic minus and a decimal comma count. A text
        // without a number is off.
        const auto reading = readNumber (text);
        if (reading.kind == NumberReading::Kind::refused)
            return refusedText;
        return std::trunc (reading.value) != 0.0 ? 1.0f : 0.0f;
    }
};

class Choice final : public juce::AudioParameterChoice
{
public:
    using juce::AudioParameterChoice::AudioParameterChoice;

    float getValueForText (const juce::String& text) const override
    {
        // A choice's own name is taken whatever it begins with; any other text that is not
        // refused is the first choice, as the framework has it.
        const int index = choices.indexOf (text.trim());
        if (index < 0 && readNumber (text).kind == NumberReading::Kind::refused)
            return refusedText;
        return convertTo0to1 ((float) index);
    }
};

// The unit serial: the digits of its text (serialFromText), unless the text is refused.
class Serial final : public juce::AudioParameterInt
{
public:
    using juce::AudioParameterInt::AudioParameterInt;

    float getValueForText (const juce::String& text) const override
    {
        if (readNumber (text).kind == NumberReading::Kind::refused)
            return refusedText;
        return convertTo0to1 ((float) serialFromText (text));
    }
};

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
    layout.add (std::make_unique<Choice> (pid (id), name, choices, def));
}

void addBool (Layout& layout, const char* id, const char* name, bool def)
{
    layout.add (std::make_unique<Switch> (pid (id), name, def));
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
    layout.add (std::make_unique<Serial> (
        pid (ids::unitSerial), "Unit Serial", 1, 9999, std::clamp (unitSerialDefault, 1, 9999),
        juce::AudioParameterIntAttributes()
            .withAutomatable (false)
            .withStringFromValueFunction ([] (int v, int) { return serialText (v); })
            .withValueFromStringFunction ([] (const juce::String& t) { return serialFromText (t); })));
    addChoice (layout, ids::tolerance, "Tolerance", { "Off", "Light", "Vintage" }, 1);
    return layout;
}
} // namespace morvast
