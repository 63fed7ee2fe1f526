#pragma once

// Shared by the value-bubble and panel-control tests: the plug-in's real parameters on a bare
// processor, synthetic mouse events, and a log of one parameter's changes and gestures.

#include "processor/BareProcessor.h"
#include "processor/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace morvast::test
{
struct PanelParameters
{
    BareProcessor processor;
    juce::AudioProcessorValueTreeState state { processor, nullptr, "MORVAST", createParameterLayout (42) };

    juce::RangedAudioParameter& operator[] (const char* id) { return *state.getParameter (id); }

    // Sets a parameter to a plain value, as the host would.
    void set (const char* id, float plain)
    {
        auto& p = (*this)[id];
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
    }

    float plain (const char* id) { return (*this)[id].convertFrom0to1 ((*this)[id].getValue()); }
};

// A mouse event on c at the local position pos.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos,
                                 juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             pos,
             mods,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &c,
             &c,
             now,
             pos,
             now,
             clicks,
             false };
}

// Counts one parameter's host notifications and change gestures, and notes every change that
// reached the host outside a gesture.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureLog() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override
    {
        ++changes;
        if (open == 0)
            ++outsideGesture;
    }

    void parameterGestureChanged (int, bool starting) override
    {
        if (starting)
            ++begins, ++open;
        else
            ++ends, --open;
    }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, open = 0, changes = 0, outsideGesture = 0;
};
} // namespace morvast::test
