#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace morvast
{
// Applies the click-free switch gain to the main channels. No switch is ever requested yet, so the
// gain stays at unity and the buffer is left untouched.
class StateSwitchMuter
{
public:
    void process (float* const* channels, int numChannels, int numSamples, double sampleRate,
                  int latencySamples, double holdMs) noexcept
    {
        juce::ignoreUnused (channels, numChannels, numSamples, sampleRate, latencySamples, holdMs);
    }
};

// The instance's working state as far as it exists today: the host's programs and the plug-in
// state. The state is the parameter tree as XML; programs are the single "Default" program, which
// puts every preset parameter back to its default. The job queue, click-free switching, preset
// identity, A/B slots, undo transactions and MIDI learn are not here yet.
class Platform final : private juce::AsyncUpdater
{
public:
    Platform (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters,
              juce::UndoManager& undoManager);
    ~Platform() override;

    // Audio thread, first thing in every processing call.
    void beginAudioBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed) noexcept;

    int getNumPrograms() const;
    juce::String getProgramName (int index) const;
    void loadProgram (int index, bool addToRecent);

    // Loads the pending program of another thread on the message thread.
    void triggerProgramUpdate() { triggerAsyncUpdate(); }

    void getState (juce::MemoryBlock& destination);
    void setState (const void* data, int sizeInBytes);

    std::atomic<int> currentProgram { 0 };
    std::atomic<int> pendingProgram { -1 };
    bool skipMuter = false; // audio thread only
    StateSwitchMuter muter;

private:
    void handleAsyncUpdate() override;

    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    juce::UndoManager& undoManager;
};
} // namespace morvast
