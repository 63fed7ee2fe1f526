#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace morvast
{
// An audio processor that does nothing: it holds a parameter tree for code that needs the
// product's parameters without the engine (the asset generator, tests), or stands in where a
// processor is only asked about its host.
struct BareProcessor : juce::AudioProcessor
{
    BareProcessor() = default;
    explicit BareProcessor (const BusesProperties& buses) : juce::AudioProcessor (buses) {}

    const juce::String getName() const override { return "Bare"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace morvast
