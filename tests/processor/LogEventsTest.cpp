#include "kit/services/Diagnostics.h"
#include "processor/LogEvents.h"
#include "processor/MorvastProcessor.h"
#include "support/MessageLoop.h"
#include "support/OddFolderEntries.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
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
    EXPECT_FALSE (processor.platform.savePresetFile (home.root.getChildFile ("gone/Bright")));
    EXPECT_FALSE (processor.platform.savePresetFile (home.root.getChildFile (juce::String::repeatedString ("x", 246))));

    const juce::StringArray expected {
        "Instance created: MORVAST-36 1.0.1 (build 110, CLAP) in " + juce::String (juce::PluginHostType().getHostDescription()),
        "Prepared: 48000 Hz, block 512, 2 in / 2 out, sidechain off, latency " + juce::String (latency) + " samples",
        "State restore refused: " + juce::String ((int) sizeof (junk)) + " bytes that are not a readable MORVAST-36 state",
        "State restored with repairs: 1 parameter value out of range, unreadable or dropped",
        "Preset file could not be read: %USERPROFILE%/missing.morvast36 (no such file)",
        "Preset file could not be written: %USERPROFILE%/plain file/Bright.morvast36 (its folder is not writable)",
        "Preset file could not be written: %USERPROFILE%/gone/Bright.morvast36 (its folder does not exist)",
        "Preset file could not be written: %USERPROFILE%/" + juce::String::repeatedString ("x", 246)
            + ".morvast36 (the file name is longer than 255 bytes)",
    };
    EXPECT_EQ (logTexts().joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

TEST (LogEvents, APrepareOffTheMessageThreadIsWrittenByTheMessageThread)
{
    TemporaryHome home;
    MorvastProcessor processor;
    std::thread hostThread ([&] { processor.prepareToPlay (44100.0, 256); });
    hostThread.join();
    EXPECT_EQ (logTexts().size(), 1); // only the creation so far

    morvast::test::pumpUntil ([] { return logTexts().size() >= 2; }); // posted to the message thread
    const auto texts = logTexts();
    ASSERT_EQ (texts.size(), 2);
    EXPECT_TRUE (texts[1].startsWith ("Prepared: 44100 Hz, block 256, 2 in / 2 out")) << texts[1];
}

// Telling why a preset file could not be read never waits on what lies at its path: not even when
// a named pipe takes the file's place between the check of its type and its opening (the two
// entries here trade places all the while, so the pipe always has a name to be released by).
TEST (LogEvents, APresetFileSwappedForAPipeIsToldWithoutWaiting)
{
    TemporaryHome home;
    const auto preset = home.root.getChildFile ("Swapped.morvast36");
    const auto other = home.root.getChildFile ("other");
    ASSERT_TRUE (preset.replaceWithText ("not a preset"));
    ASSERT_EQ (::mkfifo (other.getFullPathName().toRawUTF8(), 0600), 0);

    std::atomic<bool> calling { true };
    std::thread swapper ([&] {
        const auto a = preset.getFullPathName().toStdString(), b = other.getFullPathName().toStdString();
        while (calling)
            ::renameat2 (AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });

    // At most 3000 calls, for at most a second.
    int calls = 0;
    const bool returned = morvast::test::finishesWithin (std::chrono::seconds (10), preset, [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (1);
        for (; calls < 3000 && std::chrono::steady_clock::now() < until; ++calls)
            morvast::logPresetNotRead (preset);
        calling = false;
    });
    swapper.join();
    ASSERT_TRUE (returned) << "telling a preset file that could not be read waited on a pipe";

    const auto texts = logTexts();
    ASSERT_EQ (texts.size(), calls);
    const auto start = "Preset file could not be read: %USERPROFILE%/Swapped.morvast36 (";
    for (const auto& text : texts)
        EXPECT_TRUE (text == start + juce::String ("not a regular file)") || text == start + juce::String ("cannot be read)")
                     || text == start + juce::String ("not a MORVAST-36 preset file)"))
            << text;
}

// A preset file that could not be read is told as too large only when it is: a UTF-8 file
// above the cap, any file above what a UTF-16 file of a preset at the cap takes; a UTF-16 file
// between the two is read, and told by what is wrong with it.
TEST (LogEvents, APresetFileIsToldAsTooLargeOnlyWhenItIs)
{
    TemporaryHome home;
    struct Case { const char* what; std::string bytes; const char* reason; };
    const auto cap = (size_t) morvast::maxPresetFileBytes;
    const std::string brokenUtf16 = std::string ("\xFF\xFE<\0M\0\x3D\xD8", 8) + std::string (2 * cap - 6, ' ');
    const Case cases[] {
        { "UTF-8 a byte above the cap", "<MORVASTPRESET/>" + std::string (cap + 1 - 16, ' '), "larger than 262144 bytes" },
        { "UTF-8 at the cap, broken", "<MORVASTPRESET" + std::string (cap - 14, ' '), "not a MORVAST-36 preset file" },
        { "UTF-16 of twice the cap, broken", brokenUtf16, "not a MORVAST-36 preset file" },
        { "UTF-16 beyond twice the cap", brokenUtf16 + "  ", "larger than 262144 bytes" },
    };
    const auto file = home.root.getChildFile ("Big.morvast36");
    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        ASSERT_TRUE (vellun::diagnostics::logFile().deleteFile());
        morvast::logPresetNotRead (file);
        EXPECT_EQ (logTexts().joinIntoString ("\n"), "Preset file could not be read: %USERPROFILE%/Big.morvast36 (" + juce::String (c.reason) + ")")
            << c.what;
    }
}
