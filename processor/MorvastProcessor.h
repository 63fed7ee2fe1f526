#pragma once

#include "engine/CompressorEngine.h"
#include "processor/Platform.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The plug-in's audio processor: one per instance. It owns the parameters, the engine and the
// platform, runs the engine once per block, reports latency from the platform's timer and
// publishes meter values for the editor.
class MorvastProcessor final : public juce::AudioProcessor
{
public:
    MorvastProcessor();
    ~MorvastProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The engine's parameter record for the present parameter values. Audio-thread safe.
    morvast::ParameterSnapshot makeSnapshot() const noexcept;

    // Message thread, on every tick of the Platform's timer (33 ms while audio blocks come in, and
    // only they leave a latency pending; 100 ms otherwise): reports a latency that the audio
    // thread left pending.
    void applyPendingLatency();

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;

    // Meter values: written by the audio thread once per block, read by the editor.
    std::atomic<float> inputDb { -100.0f };
    std::atomic<float> outputDb { -100.0f };
    std::atomic<float> gainReductionDb { 0.0f };

private:
    // The main-bus channels present in the host's buffer (0 without a main output bus).
    int mainChannelsOf (const juce::AudioBuffer<float>& buffer) const noexcept;
    // Runs the engine over the first mainChannels (at most 2) channels of one block, under the
    // caller's denormal guard; returns the latency of the requested oversampling rate.
    int runEngine (juce::AudioBuffer<float>& buffer, int mainChannels, bool forceBypass) noexcept;

    // Counts this instance as live from just before the platform is built until just after it is
    // destroyed; the last instance to go stops the background job thread.
    struct LiveInstance
    {
        LiveInstance();
        ~LiveInstance();
    };
    void resetMeters() noexcept;

    juce::AudioParameterBool* bypassParameter = nullptr;
    std::atomic<float>* inTrim = nullptr;
    std::atomic<float>* outTrim = nullptr;
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* mix = nullptr;
    std::atomic<float>* dry = nullptr;
    std::atomic<float>* delta = nullptr;
    std::atomic<float>* autoGain = nullptr;
    std::atomic<float>* extSc = nullptr;
    std::atomic<float>* noise = nullptr;
    std::atomic<float>* os = nullptr;
    std::atomic<float>* scHpf = nullptr;
    std::atomic<float>* scTilt = nullptr;
    std::atomic<float>* scBand = nullptr;
    std::atomic<float>* stereoMode = nullptr;
    std::atomic<float>* linkAmt = nullptr;
    std::atomic<float>* scListen = nullptr;
    std::atomic<float>* arMode = nullptr;
    std::atomic<float>* attack = nullptr;
    std::atomic<float>* release = nullptr;
    std::atomic<float>* arStep = nullptr;
    std::atomic<float>* unitSerial = nullptr;
    std::atomic<float>* tolerance = nullptr;
    std::atomic<float>* threshold = nullptr;
    std::atomic<float>* ratio = nullptr;
    std::atomic<float>* headroom = nullptr;
    std::atomic<float>* cell = nullptr;
    std::atomic<float>* character = nullptr;
    std::atomic<float>* drive = nullptr;

    morvast::CompressorEngine engine;
    // The record last handed to the engine's setParameters; audio thread and prepareToPlay only.
    morvast::ParameterSnapshot engineSettings;
    bool engineHasSettings = false;
    std::atomic<int> pendingLatency { -1 };
    LiveInstance liveInstance;

public:
    morvast::Platform platform;

private:
    // Menu rows that outlive the editor reach the processor through weak references: a row chosen
    // after the host destroyed the instance finds it gone.
    JUCE_DECLARE_WEAK_REFERENCEABLE (MorvastProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvastProcessor)
};

// A unit serial drawn once per instance: 2..9999.
int randomUnitSerial();

namespace morvast
{
// How the processor builds its editor. The editor library sets it when it is part of the program
// (the plug-ins link all of it), so the processor never names the editor; programs without the
// editor (tools, processor tests) keep the framework's generic editor. Written once before main,
// read on the message thread.
extern juce::AudioProcessorEditor* (*editorFactory) (MorvastProcessor&);
} // namespace morvast
