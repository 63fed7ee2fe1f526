// A small processor that exercises every road of the CLAP bridge with outputs a test can predict:
// output = input x gain x mode (+ sidechain x scMix when the sidechain bus is on), a latency that
// follows a parameter (reported from a message-thread timer, as the product does), MIDI
// controller 20 moving "gain" inside a change gesture on the message thread, state through the
// parameter tree, and a resizable editor whose height follows "locked".
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace claptest
{
class TestGainProcessor final : public juce::AudioProcessor, private juce::Timer
{
public:
    TestGainProcessor();
    ~TestGainProcessor() override;

    static constexpr int latencyStep = 32; // samples per step of "latency"
    static constexpr int gainController = 20;

    const juce::String getName() const override { return "BridgeTestGain"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

    juce::AudioProcessorValueTreeState parameters;

private:
    void timerCallback() override;

    juce::AudioParameterBool* bypass = nullptr;
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* mode = nullptr;
    std::atomic<float>* latency = nullptr;
    std::atomic<float>* scMix = nullptr;
    std::atomic<int> pendingLatency { -1 };
    std::atomic<int> pendingController { -1 };
};
} // namespace claptest
