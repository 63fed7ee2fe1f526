#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace morvast
{
// The 30 automatable parameters (unitSerial excepted), flat and in the processor's index order.
// unitSerialDefault (clamped to 1..9999) becomes the default of unitSerial.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (int unitSerialDefault);

// A range from start to end whose normalised position p maps to start * (end / start)^p.
juce::NormalisableRange<float> logRange (float start, float end);
} // namespace morvast
