#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace morvast
{
// The events of an instance that go to the log, one line each; what a support engineer needs to
// know what the plug-in did. None of them is ever called from the audio callback.

// The instance exists: build, plug-in format and host.
void logInstanceCreated (const juce::AudioProcessor& processor);
// The host prepared the instance: rate, block size, channel layout and the latency reported.
// May come from a host's audio thread: the line is then written by the message thread.
void logPrepared (const juce::AudioProcessor& processor, double sampleRate, int blockSize);

// A host's state that was not restored at all.
void logStateRefused (int sizeInBytes);
// A host's state that was restored after repairs: parameter values out of range, unreadable or
// dropped, or a preset name that could not be kept.
void logStateRepaired (int repairedValues, bool nameReplaced);

// A preset file that could not be read or written, with the reason as far as the file system
// tells it. The path is shown without the user's own folders.
void logPresetNotRead (const juce::File& file);
void logPresetNotWritten (const juce::File& file);
} // namespace morvast
