#include "kit/services/Diagnostics.h"

#include <gtest/gtest.h>

namespace
{
struct Bare final : juce::AudioProcessor
{
    const juce::String getName() const override { return {}; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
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
} // namespace

TEST (Diagnostics, WrapperName)
{
    struct Case { juce::AudioProcessor::WrapperType type; const char* name; };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_Undefined, "CLAP" },
        { juce::AudioProcessor::wrapperType_VST3, "VST3" },
        { juce::AudioProcessor::wrapperType_Standalone, "Standalone" },
        { juce::AudioProcessor::wrapperType_LV2, "LV2" },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.type);
        Bare processor;
        EXPECT_EQ (vellun::diagnostics::wrapperName (processor), c.name);
    }
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
}
