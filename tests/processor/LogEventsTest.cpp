#include "kit/services/Diagnostics.h"
#include "processor/MorvastProcessor.h"
#include "support/MessageLoop.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using morvast::test::TemporaryHome;

// The log's lines without their time stamps ("YYYY-MM-DD HH:MM:SS ").
juce::StringArray logTexts()
{
    juce::StringArray texts;
    for (const auto& line : juce::StringArray::fromLines (vellun::diagnostics::logFile().loadFileAsString()))
    {
        if (line.isEmpty())
            continue;
        EXPECT_EQ (line.substring (0, 20).retainCharacters ("0123456789").length(), 14) << line;
        texts.add (line.substring (20));
    }
    return texts;
}

juce::MemoryBlock stateWith (MorvastProcessor& processor, const char* parameterId, const juce::String& value)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    EXPECT_NE (xml, nullptr);
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == parameterId)
            child->setAttribute ("value", value);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return changed;
}
} // namespace

TEST (LogEvents, AnInstanceLogsWhatItDid)
{
    TemporaryHome home;
    ASSERT_TRUE (vellun::diagnostics::logFile().isAChildOf (home.root));
    ASSERT_FALSE (vellun::diagnostics::logFile().exists());

    MorvastProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto latency = processor.getLatencySamples();

    // Blocks write nothing.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 50; ++i)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }

    const char junk[] = "not a state at all";
    processor.setStateInformation (junk, (int) sizeof (junk));
    const auto repaired = stateWith (processor, "threshold", "1e9");
    processor.setStateInformation (repaired.getData(), (int) repaired.getSize());
    juce::MemoryBlock clean;
    processor.getStateInformation (clean);
    processor.setStateInformation (clean.getData(), (int) clean.getSize()); // nothing to repair

    const auto missing = home.root.getChildFile ("missing.morvast36");
    EXPECT_FALSE (processor.platform.loadPresetFile (missing));
    const auto notAFolder = home.root.getChildFile ("plain file");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    EXPECT_FALSE (processor.platform.savePresetFile (notAFolder.getChildFile ("Bright.morvast36")));

    const juce::StringArray expected {
        "Instance created: MORVAST-36 1.0.1 (build 110, CLAP) in " + juce::String (juce::PluginHostType().getHostDescription()),
        "Prepared: 48000 Hz, block 512, 2 in / 2 out, sidechain off, latency " + juce::String (latency) + " samples",
        "State restore refused: " + juce::String ((int) sizeof (junk)) + " bytes that are not a readable MORVAST-36 state",
        "State restored with repairs: 1 parameter value out of range, unreadable or dropped",
        "Preset file could not be read: %USERPROFILE%/missing.morvast36 (no such file)",
        "Preset file could not be written: %USERPROFILE%/plain file/Bright.morvast36 (its folder does not exist and could not be made)",
    };
    EXPECT_EQ (logTexts(), expected);
}

TEST (LogEvents, APrepareOffTheMessageThreadIsWrittenByTheMessageThread)
{
    TemporaryHome home;
    MorvastProcessor processor;
    std::thread hostThread ([&] { processor.prepareToPlay (44100.0, 256); });
    hostThread.join();
    EXPECT_EQ (logTexts().size(), 1); // only the creation so far

    morvast::test::pump (50);
    const auto texts = logTexts();
    ASSERT_EQ (texts.size(), 2);
    EXPECT_TRUE (texts[1].startsWith ("Prepared: 44100 Hz, block 256, 2 in / 2 out")) << texts[1];
}
