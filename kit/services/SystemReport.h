#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace morvast
{
// The current value text of the parameter with that ID, or "?" when there is none.
juce::String parameterText (const juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID);

// The nine-line support text that the main menu copies: the system lines, the panel setup and
// the two paths, joined with "\n". Reads the processor only through the framework's interface
// and its parameter tree (the editor passes the processor and its tree). Message thread.
juce::String setupReport (const juce::AudioProcessor& processor, const juce::AudioProcessorValueTreeState& parameters);
} // namespace morvast
