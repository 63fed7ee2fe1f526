#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vellun::diagnostics
{
// The plug-in format that hosts the processor: the framework's name for its wrapper type, except
// that an undefined wrapper is the CLAP build (our CLAP bridge leaves the wrapper type undefined).
juce::String wrapperName (const juce::AudioProcessor& processor);
} // namespace vellun::diagnostics
