/*
 * Checks that wrapperName names the plugin format a processor was made for; JUCE reads the type
 * set beforehand when BareProcessor is constructed, and it is reset afterwards.
 */
#include "kit/services/Diagnostics.h"

#include "processor/BareProcessor.h"

#include <gtest/gtest.h>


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
        morvast::BareProcessor processor;
        EXPECT_EQ (vellun::diagnostics::wrapperName (processor), c.name);
    }
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
}
