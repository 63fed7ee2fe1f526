// The Platform's preset operations on user presets and preset files: loads with their fade and
// recent-list rules, stepping through the list, saves, quick saves, metadata edits, renames and
// deletes, each in a fresh temporary home with its own settings file and presets folder.
#include "support/TemporaryHome.h"
#include "support/OddFolderEntries.h"
#include "kit/services/Settings.h"
#include "processor/FactoryPresets.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterCapture.h"
#include "processor/ParameterIds.h"
#include "processor/PresetLists.h"
#include "support/MessageLoop.h"
#include "support/Utf16Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <unistd.h>
#include <vector>

namespace morvast
{
struct PlatformTestAccess
{
    static bool switching (const Platform& p) { return p.switching; }
    static std::array<SlotState, 2> slots (Platform& p)
    {
        const juce::ScopedLock sl (p.lock);
        return p.slots;
    }
};
} // namespace morvast

using namespace morvast;
using morvast::PlatformTestAccess;

namespace
{
using morvast::test::TemporaryHome;

struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

using morvast::test::pumpPastPosted;

class PresetOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (presetsFolder().isAChildOf (home.root));
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        platform.setClock ([this] { return clockMs; });
    }

    // Audio runs from here on until the clock moves on without blocks.
    void block()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        platform.beginAudioBlock (buffer, midi, false);
        platform.muter.process (buffer.getArrayOfWritePointers(), 2, 512, 48000.0, 0, 30.0);
        clockMs += 512.0 * 1000.0 / 48000.0;
    }

    // Runs a switch under way to its end, as blocks and timer ticks would.
    void settle()
    {
        for (int i = 0; i < 100 && PlatformTestAccess::switching (platform); ++i)
        {
            block();
            platform.timerCallback();
        }
    }

    // Audio stops: every job runs at once.
    void stopAudio() { clockMs += 10000.0; }

    void setRaw (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    juce::File writeUserPreset (const juce::String& fileName, float threshold, const juce::String& category = "User",
                                const juce::String& storedName = {})
    {
        presetsFolder().createDirectory();
        PresetFile record;
        record.name = storedName.isNotEmpty() ? storedName : fileName;
        record.meta.category = category;
        record.meta.tags = { "soft" };
        record.meta.description = "Made by the test";
        record.values.set (ids::threshold, (double) threshold);
        const auto file = presetsFolder().getChildFile (fileName + presetFileExtension);
        EXPECT_TRUE (writePresetFile (file, record));
        return file;
    }

    // Writes the record straight into the file, without a temporary file beside it, as a file
    // manager or another program would leave it.
    static bool writeInPlace (const juce::File& file, const PresetFile& record)
    {
        const auto scratch = juce::File::createTempFile (presetFileExtension);
        const bool written = writePresetFile (scratch, record);
        juce::MemoryBlock bytes;
        const bool read = written && scratch.loadFileAsData (bytes);
        scratch.deleteFile();
        if (! read)
            return false;
        juce::FileOutputStream out (file);
        return out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && out.write (bytes.getData(), bytes.getSize())
               && (out.flush(), out.getStatus().wasOk());
    }

    TemporaryHome home;
    MorvastProcessor processor;
    Platform& platform = processor.platform;
    double clockMs = 1000.0;
};
} // namespace

//==================================================================================================
TEST_F (PresetOperations, LoadsFadeOnlyWhenAPresetParameterChangesByMoreThanTheTolerance)
{
    const auto& preset = factoryPresets()[5];
    const auto values = factoryPresetValues (preset);
    stopAudio();
    platform.loadProgram (5, false);
    ASSERT_EQ (platform.presetName(), preset.name);

    // Parameters that presets never carry differ; a carried one differs by less than 1e-6.
    setRaw (ids::unitSerial, 1234.0f);
    setRaw (ids::os, 4.0f);
    setRaw (ids::meter, 2.0f);
    auto* threshold = processor.parameters.getParameter (ids::threshold);
    threshold->setValueNotifyingHost (threshold->getValue() + 4.0e-7f);
    block();
    const int requests = platform.muter.requested.load();

    EXPECT_TRUE (platform.loadFactoryPreset (preset.name));
    EXPECT_EQ (platform.muter.requested.load(), requests);
    EXPECT_FALSE (PlatformTestAccess::switching (platform));
    EXPECT_EQ (raw (ids::unitSerial), 1234.0f);
    EXPECT_EQ (raw (ids::os), 4.0f);

    // One carried parameter off by more than the tolerance: the load fades.
    threshold->setValueNotifyingHost (threshold->getValue() + 3.0e-6f);
    EXPECT_TRUE (platform.loadFactoryPreset (preset.name));
    EXPECT_EQ (platform.muter.requested.load(), requests + 1);
    settle();
    EXPECT_EQ (raw (ids::unitSerial), 1234.0f);
    EXPECT_EQ (raw (ids::os), 4.0f);
}

TEST_F (PresetOperations, UserPresetsLoadUnderTheirFileNameAndEnterTheRecentList)
{
    writeUserPreset ("Warm Keys", -21.0f, "Keys", "Another name inside");
    stopAudio();

    EXPECT_TRUE (platform.loadUserPreset ("Warm Keys"));
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "Warm Keys", PresetSource::user, 0 }));
    EXPECT_EQ (raw (ids::threshold), -21.0f);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Preset: Warm Keys");
    EXPECT_EQ (recentPresetKeys(), juce::StringArray { "U:Warm Keys" });

    // Names that are empty, unsafe or missing load nothing and schedule nothing.
    const auto steps = processor.undoManager.getUndoDescriptions();
    for (const auto* name : { "", "../Warm Keys", "/etc/passwd", "Missing" })
        EXPECT_FALSE (platform.loadUserPreset (name)) << name;
    EXPECT_EQ (processor.undoManager.getUndoDescriptions(), steps);
    EXPECT_EQ (platform.presetName(), "Warm Keys");
}

TEST_F (PresetOperations, FilesFromElsewhereLoadUnderTheirStoredNameWithoutARecentEntry)
{
    stopAudio();
    struct Case
    {
        const char* fileName;
        const char* storedName;
        const char* loadedAs;
    };
    for (const auto& c : { Case { "Downloaded.morvast36", "  Big Drums  ", "Big Drums" },
                           Case { "Blank name.morvast36", "   ", "Blank name" },
                           Case { "dotted.v2.morvast36", "", "dotted.v2" } })
    {
        const auto file = home.root.getChildFile (c.fileName);
        PresetFile record;
        record.name = c.storedName;
        record.values.set (ids::threshold, -17.0);
        ASSERT_TRUE (writePresetFile (file, record));

        EXPECT_TRUE (platform.loadPresetFile (file)) << c.fileName;
        EXPECT_EQ (platform.getIdentity(), (PresetIdentity { c.loadedAs, PresetSource::file, 0 })) << c.fileName;
        EXPECT_EQ (raw (ids::threshold), -17.0f);
    }
    EXPECT_TRUE (recentPresetKeys().isEmpty());

    const auto garbage = home.root.getChildFile ("garbage.morvast36");
    garbage.replaceWithText ("not a preset");
    EXPECT_FALSE (platform.loadPresetFile (garbage));
    EXPECT_FALSE (platform.loadPresetFile (home.root.getChildFile ("missing.morvast36")));
    EXPECT_FALSE (platform.loadPresetFile (juce::File()));
}

TEST_F (PresetOperations, StepWrapsThroughFactoryAndUserPresets)
{
    const auto& bank = factoryPresets();
    const auto last = bank.back().name;
    stopAudio();

    // Without user presets, back from "Default" is the last factory preset.
    platform.step (-1);
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { last, PresetSource::factory, 0 }));
    platform.step (1);
    EXPECT_EQ (platform.presetName(), "Default");

    writeUserPreset ("Alpha", -11.0f);
    writeUserPreset ("beta 10", -12.0f);
    writeUserPreset ("beta 9", -13.0f); // natural order: beta 9 before beta 10
    platform.step (-1);
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "beta 10", PresetSource::user, 0 }));
    EXPECT_EQ (raw (ids::threshold), -12.0f);
    platform.step (-1);
    EXPECT_EQ (platform.presetName(), "beta 9");
    platform.step (2);
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "Default", PresetSource::factory, 0 }));
    platform.step (-2);
    EXPECT_EQ (platform.presetName(), "beta 9");
    platform.step (-1);
    EXPECT_EQ (platform.presetName(), "Alpha");
    platform.step (-1);
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { last, PresetSource::factory, 0 }));

    // Far steps wrap as often as they need to, without overflowing: 65 factory and 3 user
    // presets, from the last factory preset (entry 64).
    const juce::int64 count = (juce::int64) bank.size() + 3;
    auto entryAfter = [count] (juce::int64 from, juce::int64 direction) { return (count + (from + direction) % count) % count; };
    const auto far = entryAfter (64, std::numeric_limits<int>::max());
    ASSERT_LT (far, (juce::int64) bank.size());
    platform.step (std::numeric_limits<int>::max());
    EXPECT_EQ (platform.presetName(), bank[(size_t) far].name);
    const auto back = entryAfter (far, std::numeric_limits<int>::min());
    ASSERT_LT (back, (juce::int64) bank.size());
    platform.step (std::numeric_limits<int>::min());
    EXPECT_EQ (platform.presetName(), bank[(size_t) back].name);
}

TEST_F (PresetOperations, StepSkipsHiddenPresetsUnlessTheyAreShownAndFillsTheRecentList)
{
    const auto& bank = factoryPresets();
    stopAudio();
    setPresetHidden (bank[1].name, true);

    platform.step (1);
    EXPECT_EQ (platform.presetName(), bank[2].name);
    platform.step (-1);
    EXPECT_EQ (platform.presetName(), "Default");
    EXPECT_EQ (recentPresetKeys(), juce::StringArray { "F:" + bank[2].name }); // "Default" never enters

    setShowingHiddenPresets (true);
    platform.step (1);
    EXPECT_EQ (platform.presetName(), bank[1].name);

    // A file-source identity with a factory name steps from that factory preset.
    platform.setIdentity ({ bank[4].name, PresetSource::file, 0 }, false);
    platform.step (1);
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { bank[5].name, PresetSource::factory, 0 }));

    writeUserPreset ("Mine", -9.0f);
    platform.setIdentity ({ bank.back().name, PresetSource::factory, 0 }, false);
    platform.step (1);
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "Mine", PresetSource::user, 0 }));
    EXPECT_EQ (recentPresetKeys()[0], "U:Mine");
}

TEST_F (PresetOperations, StepAlwaysFadesAndPassesOverAnUnreadableTarget)
{
    writeUserPreset ("First", -11.0f);
    const auto second = writeUserPreset ("Second", -12.0f);
    stopAudio();
    ASSERT_TRUE (platform.loadUserPreset ("First"));
    const auto steps = processor.undoManager.getUndoDescriptions();

    second.replaceWithText ("<NOTAPRESET/>");
    block();
    const int requests = platform.muter.requested.load();
    platform.step (1);
    EXPECT_EQ (platform.muter.requested.load(), requests + 1);
    settle();
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "Default", PresetSource::factory, 0 }));
    const auto after = processor.undoManager.getUndoDescriptions();
    EXPECT_EQ (after.size(), steps.size() + 1);
    EXPECT_TRUE (after.contains ("Preset: Default")) << after.joinIntoString (" | ");
}

TEST_F (PresetOperations, CurrentPresetFileCarriesTheLoadedPresetsNameAndMetadata)
{
    stopAudio();
    auto record = platform.currentPresetFile();
    EXPECT_EQ (record.name, "My preset");
    EXPECT_EQ (record.meta.category, "User");
    EXPECT_TRUE (record.meta.tags.isEmpty());
    EXPECT_TRUE (record.values == collectParameterValues (processor.parameters));

    const auto& preset = factoryPresets()[7];
    platform.loadProgram (7, false);
    record = platform.currentPresetFile();
    EXPECT_EQ (record.name, preset.name);
    EXPECT_EQ (record.meta.category, preset.category);
    EXPECT_EQ (record.meta.tags, preset.tags);
    EXPECT_EQ (record.meta.description, preset.description);

    writeUserPreset ("Keys", -14.0f, "Keys");
    platform.loadUserPreset ("Keys");
    setRaw (ids::threshold, -2.0f);
    record = platform.currentPresetFile();
    EXPECT_EQ (record.name, "Keys");
    EXPECT_EQ (record.meta.category, "Keys");
    EXPECT_EQ (record.meta.description, "Made by the test");
    EXPECT_EQ ((double) record.values[ids::threshold], -2.0);

    platform.setIdentity ({ "Somewhere", PresetSource::file, 0 }, false);
    record = platform.currentPresetFile();
    EXPECT_EQ (record.name, "Somewhere");
    EXPECT_EQ (record.meta.category, "User");
}

TEST_F (PresetOperations, SaveUserPresetResults)
{
    stopAudio();
    setRaw (ids::threshold, -19.0f);
    PresetMeta meta;
    meta.category = "Drums";

    EXPECT_EQ (platform.saveUserPreset ("  Kick/Snare  ", meta, false), PresetSaveResult::saved);
    const auto saved = platform.getIdentity();
    EXPECT_EQ (saved.source, PresetSource::user);
    EXPECT_TRUE (userPresetFile (saved.name).existsAsFile());
    EXPECT_EQ (readPresetFile (userPresetFile (saved.name))->meta.category, "Drums");

    platform.setIdentity ({ "Default", PresetSource::factory, 0 }, false);
    EXPECT_EQ (platform.saveUserPreset (saved.name, meta, false), PresetSaveResult::exists);
    EXPECT_EQ (platform.saveUserPreset ("  ...  ", meta, false), PresetSaveResult::badName);
    EXPECT_EQ (platform.saveUserPreset ("CON", meta, false), PresetSaveResult::badName);
    EXPECT_EQ (platform.presetName(), "Default");

    setRaw (ids::threshold, -4.0f);
    EXPECT_EQ (platform.saveUserPreset (saved.name, meta, true), PresetSaveResult::saved);
    EXPECT_EQ ((double) readPresetFile (userPresetFile (saved.name))->values[ids::threshold], -4.0);
    EXPECT_EQ (platform.getIdentity(), saved);

    // A presets folder that cannot be made.
    presetsFolder().deleteRecursively();
    presetsFolder().replaceWithText ("a file where the folder belongs");
    platform.setIdentity ({ "Default", PresetSource::factory, 0 }, false);
    EXPECT_EQ (platform.saveUserPreset ("New", meta, false), PresetSaveResult::failed);
    EXPECT_EQ (platform.presetName(), "Default");
}

TEST_F (PresetOperations, SaveRunsQueuedLoadsFirstAndKeepsTheSlot)
{
    setRaw (ids::threshold, -30.0f);
    stopAudio();
    platform.selectSlot (1);
    block();
    platform.loadProgram (9, false); // queued behind a fade while audio runs
    ASSERT_TRUE (PlatformTestAccess::switching (platform));

    EXPECT_EQ (platform.saveUserPreset ("After Load", {}, false), PresetSaveResult::saved);
    EXPECT_FALSE (PlatformTestAccess::switching (platform));
    const auto stored = readPresetFile (userPresetFile ("After Load"));
    ASSERT_TRUE (stored.has_value());
    EXPECT_TRUE (stored->values == collectParameterValues (processor.parameters));
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "After Load", PresetSource::user, 1 }));
}

// A save taken while a click-free load of B waits for silence must not pair A's name with B's
// sound: the queued load runs first, so the save and the save-as proposal are about B.
TEST_F (PresetOperations, SavesDuringAQueuedLoadNeverPairTheOldNameWithTheNewSound)
{
    enum Action { quickSave, saveAsProposal };
    for (auto action : { quickSave, saveAsProposal })
    {
        SCOPED_TRACE (action == quickSave ? "quick save" : "save-as proposal");
        writeUserPreset ("Before", -9.0f, "Bass");
        writeUserPreset ("Incoming", -27.0f, "Keys");
        stopAudio();
        ASSERT_TRUE (platform.loadUserPreset ("Before"));
        ASSERT_EQ (raw (ids::threshold), -9.0f);

        block();
        ASSERT_TRUE (platform.loadUserPreset ("Incoming"));
        ASSERT_TRUE (PlatformTestAccess::switching (platform)); // queued behind the fade

        if (action == quickSave)
        {
            EXPECT_EQ (platform.quickSave(), PresetSaveResult::saved);
            EXPECT_EQ ((double) readPresetFile (userPresetFile ("Before"))->values[ids::threshold], -9.0);
            const auto incoming = readPresetFile (userPresetFile ("Incoming"));
            EXPECT_EQ ((double) incoming->values[ids::threshold], -27.0);
            EXPECT_EQ (incoming->meta.category, "Keys");
        }
        else
        {
            const auto record = platform.currentPresetFile();
            EXPECT_EQ (record.name, "Incoming");
            EXPECT_EQ (record.meta.category, "Keys");
            EXPECT_EQ ((double) record.values[ids::threshold], -27.0);
        }
        EXPECT_FALSE (PlatformTestAccess::switching (platform));
        EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "Incoming", PresetSource::user, 0 }));
        EXPECT_EQ (raw (ids::threshold), -27.0f);
    }
}

TEST_F (PresetOperations, QuickSave)
{
    stopAudio();
    platform.loadProgram (3, false);
    EXPECT_EQ (platform.quickSave(), PresetSaveResult::badName);
    EXPECT_FALSE (presetsFolder().exists()); // nothing written

    writeUserPreset ("Mine", -9.0f, "Bass");
    platform.loadUserPreset ("Mine");
    setRaw (ids::threshold, -1.0f);
    EXPECT_EQ (platform.quickSave(), PresetSaveResult::saved);
    const auto stored = readPresetFile (userPresetFile ("Mine"));
    EXPECT_EQ ((double) stored->values[ids::threshold], -1.0);
    EXPECT_EQ (stored->meta.category, "Bass");
    EXPECT_EQ (stored->meta.description, "Made by the test");

    userPresetFile ("Mine").deleteFile();
    EXPECT_EQ (platform.quickSave(), PresetSaveResult::badName);
    EXPECT_FALSE (userPresetFile ("Mine").exists());
}

TEST_F (PresetOperations, SavePresetFileEnforcesTheExtensionAndTakesTheIdentityOnlyInTheFolder)
{
    stopAudio();
    platform.loadProgram (6, false);
    const auto identity = platform.getIdentity();
    ChangeCounter changes (platform.broadcaster);
    ASSERT_TRUE (pumpPastPosted()); // the change messages of what came before
    changes.count = 0;

    for (const auto* name : { "Bright", "Bright.txt" })
    {
        home.root.getChildFile ("Bright.morvast36").deleteFile();
        EXPECT_TRUE (platform.savePresetFile (home.root.getChildFile (name))) << name;
        const auto written = home.root.getChildFile ("Bright.morvast36");
        ASSERT_TRUE (written.existsAsFile()) << name;
        const auto stored = readPresetFile (written);
        EXPECT_EQ (stored->name, "Bright");
        EXPECT_EQ (stored->meta.category, factoryPresets()[6].category);
        EXPECT_EQ (platform.getIdentity(), identity);
    }
    EXPECT_FALSE (home.root.getChildFile ("Bright.txt").exists());
    ASSERT_TRUE (pumpPastPosted()); // the change messages
    EXPECT_GE (changes.count, 1);

    presetsFolder().createDirectory();
    EXPECT_TRUE (platform.savePresetFile (presetsFolder().getChildFile ("In Folder")));
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "In Folder", PresetSource::user, 0 }));

    EXPECT_FALSE (platform.savePresetFile (juce::File()));
    EXPECT_FALSE (platform.savePresetFile (home.root.getChildFile ("no such folder").getChildFile ("x")));
}

// A name holding a four-byte form beyond U+10FFFF (as a clipboard may offer it to the file
// dialog's name box), whichever way the framework made the string of it, is written under the
// name the string holds: the list holds that file, under the name the preset took, and it loads.
TEST_F (PresetOperations, ANameTheFileActionWritesIsTheOneTheListHolds)
{
    static const char beyondF4[] = "User \xf4\x90\x80\x80 x", beyondF7[] = "User \xf7\xbf\xbf\xbf x",
                      beyondF5[] = "User \xf5\x80\x80\x80 x";
    struct Case
    {
        const char* what;
        juce::String name;
    };
    const Case cases[] {
        { "F4 90 80 80 given with its length", juce::String::fromUTF8 (beyondF4, (int) std::strlen (beyondF4)) },
        { "F7 BF BF BF given with its length", juce::String::fromUTF8 (beyondF7, (int) std::strlen (beyondF7)) },
        { "F5 80 80 80 as a range", juce::String (juce::CharPointer_UTF8 (beyondF5), juce::CharPointer_UTF8 (beyondF5 + std::strlen (beyondF5))) },
        { "F7 BF BF BF appended", juce::String ("User ") + std::string ("\xf7\xbf\xbf\xbf x") },
        { "F4 90 80 80 read up to a number of characters", juce::String (juce::CharPointer_UTF8 (beyondF4), 8) },
    };
    const auto expected = juce::String::fromUTF8 ("User \xef\xbf\xbd x");
    stopAudio();
    for (const auto& c : cases)
        for (const auto& typed : { c.name, c.name + presetFileExtension }) // with the extension typed too
        {
            SCOPED_TRACE (std::string (c.what) + (typed == c.name ? "" : ", the extension typed"));
            ASSERT_TRUE (presetsFolder().deleteRecursively());
            ASSERT_TRUE (presetsFolder().createDirectory().wasOk());
            platform.setIdentity ({ "Default", PresetSource::factory, 0 }, false);
            setRaw (ids::threshold, -23.0f);

            EXPECT_TRUE (platform.savePresetFile (presetsFolder().getChildFile (typed)));
            const auto listed = listUserPresetFiles();
            ASSERT_EQ (listed.size(), 1) << "the file written is not listed";
            EXPECT_EQ (listed[0].getFileNameWithoutExtension(), expected);
            EXPECT_EQ (platform.getIdentity(), (PresetIdentity { expected, PresetSource::user, 0 }));
            setRaw (ids::threshold, 0.0f);
            EXPECT_TRUE (platform.loadUserPreset (expected));
            EXPECT_EQ (raw (ids::threshold), -23.0f);
        }
}

TEST_F (PresetOperations, EditMetaBroadcastsEitherWayAndLeavesTheIdentity)
{
    stopAudio();
    writeUserPreset ("Mine", -9.0f);
    platform.loadUserPreset ("Mine");
    const auto identity = platform.getIdentity();
    ChangeCounter changes (platform.broadcaster);
    ASSERT_TRUE (pumpPastPosted()); // the change messages of what came before
    changes.count = 0;

    PresetMeta meta;
    meta.category = "Vocals";
    meta.tags = { "#Bright", "bright", " Air " };
    meta.description = "Edited";
    EXPECT_TRUE (platform.editPresetMeta ("Mine", meta));
    ASSERT_TRUE (pumpPastPosted()); // the change messages
    EXPECT_EQ (changes.count, 1);
    const auto stored = readPresetFile (userPresetFile ("Mine"));
    EXPECT_EQ (stored->meta.category, "Vocals");
    EXPECT_EQ (stored->meta.tags, juce::StringArray ({ "#bright", "bright", "air" })); // each given tag a tag
    EXPECT_EQ ((double) stored->values[ids::threshold], -9.0);

    EXPECT_FALSE (platform.editPresetMeta ("Missing", meta));
    ASSERT_TRUE (pumpPastPosted()); // the change messages
    EXPECT_EQ (changes.count, 2);
    EXPECT_EQ (platform.getIdentity(), identity);
}

TEST_F (PresetOperations, RenameCarriesIntoSlotsIdentityAndLists)
{
    stopAudio();
    writeUserPreset ("Old", -9.0f);
    writeUserPreset ("Other", -8.0f);
    platform.loadUserPreset ("Old");
    platform.selectSlot (1); // A and B both hold "Old"
    storeFavourites ({ "U:Old", "F:Default" });

    EXPECT_TRUE (platform.renameUserPreset ("Old", " New "));
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "New", PresetSource::user, 1 }));
    for (const auto& slot : PlatformTestAccess::slots (platform))
        EXPECT_EQ (slot.name, "New");
    EXPECT_TRUE (userPresetFile ("New").existsAsFile());
    EXPECT_FALSE (userPresetFile ("Old").exists());
    EXPECT_EQ (favouriteKeys(), juce::StringArray ({ "U:New", "F:Default" }));
    EXPECT_EQ (recentPresetKeys()[0], "U:New");

    // Renaming a preset that is not loaded leaves the identity; refused renames change nothing.
    ChangeCounter changes (platform.broadcaster);
    ASSERT_TRUE (pumpPastPosted()); // the change messages of what came before
    changes.count = 0;
    EXPECT_TRUE (platform.renameUserPreset ("Other", "Another"));
    EXPECT_EQ (platform.presetName(), "New");
    ASSERT_TRUE (pumpPastPosted()); // the change messages
    EXPECT_EQ (changes.count, 1);

    EXPECT_FALSE (platform.renameUserPreset ("New", "Another")); // taken
    EXPECT_FALSE (platform.renameUserPreset ("Missing", "X"));
    EXPECT_FALSE (platform.renameUserPreset ("New", " / "));
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "New", PresetSource::user, 1 }));
    for (const auto& slot : PlatformTestAccess::slots (platform))
        EXPECT_EQ (slot.name, "New");
}

TEST_F (PresetOperations, DeletingTheLoadedPresetKeepsTheSoundAsAFile)
{
    stopAudio();
    writeUserPreset ("Keep", -7.0f);
    writeUserPreset ("Gone", -6.0f);
    platform.loadUserPreset ("Gone");
    const auto values = collectParameterValues (processor.parameters);

    EXPECT_TRUE (platform.deleteUserPreset ("Gone"));
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "Gone", PresetSource::file, 0 }));
    EXPECT_TRUE (collectParameterValues (processor.parameters) == values);
    EXPECT_FALSE (userPresetFile ("Gone").exists());
    EXPECT_FALSE (recentPresetKeys().contains ("U:Gone"));

    // Not in the list any more: stepping starts from its ends.
    platform.step (1);
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "Default", PresetSource::factory, 0 }));
    platform.setIdentity ({ "Gone", PresetSource::file, 0 }, false);
    platform.step (-1);
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "Keep", PresetSource::user, 0 }));

    EXPECT_FALSE (platform.deleteUserPreset ("Gone"));
    EXPECT_FALSE (platform.deleteUserPreset (""));

    // Names that reach outside the presets folder touch nothing there.
    const auto outside = presetsFolder().getParentDirectory().getChildFile ("victim.morvast36");
    ASSERT_TRUE (outside.replaceWithText ("<MORVASTPRESET threshold=\"-1\"/>"));
    for (const auto* name : { "../victim", "..", "/etc/passwd" })
    {
        EXPECT_FALSE (platform.deleteUserPreset (name)) << name;
        EXPECT_FALSE (platform.renameUserPreset (name, "Taken")) << name;
        EXPECT_FALSE (platform.editPresetMeta (name, {})) << name;
    }
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_EQ (outside.loadFileAsString(), "<MORVASTPRESET threshold=\"-1\"/>");
    EXPECT_FALSE (userPresetFile ("Taken").exists());
    EXPECT_EQ (platform.presetName(), "Keep");
    EXPECT_TRUE (platform.deleteUserPreset ("Keep"));
    EXPECT_EQ (platform.presetSource(), PresetSource::file);
}

//==================================================================================================
// Preset files named in a file manager: every name the folder can hold works through every
// operation, and the names that no operation accepts are neither listed nor ever touched.
TEST_F (PresetOperations, EveryNameTheFolderCanHoldWorksEverywhere)
{
    struct Case
    {
        juce::String name;
        bool accepted;  // a usable preset name
        bool canExist;  // this file system holds a file of that name (plus the extension)
    };
   #if JUCE_WINDOWS
    constexpr bool windows = true;
   #else
    constexpr bool windows = false;
   #endif
    const Case cases[] {
        { "Kick #1", true, true },
        { "Vox, warm", true, true },
        { "Mix @ -14", true, true },
        { juce::String::fromUTF8 ("Caf\xC3\xA9 \xE2\x84\x96" "1 \xE2\x9C\x93"), true, true },
        { juce::String::fromUTF8 ("\xE3\x83\x9C\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xAB"), true, true },
        { " Pad ", true, true },    // blanks around the name: a name like any other
        { "Good.", true, true },    // "Good..morvast36"
        { "Ta:ke?", ! windows, ! windows },
        { juce::String::repeatedString ("x", 300), true, false }, // longer than a file name can be
        { juce::String::repeatedString ("x", 240), true, true },  // 250 bytes with the extension
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xE3\x83\xBC"), 81), true, true }, // 243 bytes
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xE3\x83\xBC"), 82), true, false }, // 246 bytes
        { "~Tilde", true, true },   // not the home folder of a user "Tilde"
        { "~", true, true },
        { "CON", false, ! windows },
        { "Con.Fig", false, ! windows },
        { "..", false, true },      // "...morvast36"
        { ".", false, true },       // "..morvast36"
        { "a\\b", false, ! windows },
        { "Tab\tName", false, ! windows },
        { "a/b", false, false },
    };
    const auto& bank = factoryPresets();
    const auto lastFactory = bank.back().name;
    stopAudio();

    float threshold = -20.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (("\"" + c.name.substring (0, 40) + "\"").toStdString());
        threshold -= 1.0f;
        presetsFolder().deleteRecursively();
        ASSERT_TRUE (presetsFolder().createDirectory().wasOk());
        platform.setIdentity ({ "Default", PresetSource::factory, 0 }, false);
        setRaw (ids::threshold, 0.0f);

        // The file as a file manager would name it.
        const juce::File file (presetsFolder().getFullPathName() + "/" + c.name + presetFileExtension);
        PresetFile record;
        record.name = "Stored inside";
        record.meta.category = "Drums";
        record.values.set (ids::threshold, (double) threshold);
        const bool made = writeInPlace (file, record) && file.existsAsFile();
        ASSERT_EQ (made, c.canExist);
        const auto original = made ? file.loadFileAsString() : juce::String();
        const bool works = c.accepted && made;

        EXPECT_EQ (isSafePresetName (c.name), c.accepted);
        EXPECT_EQ (listUserPresetFiles().size(), works ? 1 : 0);

        // Load.
        EXPECT_EQ (platform.loadUserPreset (c.name), works);
        if (works)
        {
            EXPECT_EQ (platform.getIdentity(), (PresetIdentity { c.name, PresetSource::user, 0 }));
            EXPECT_EQ (raw (ids::threshold), threshold);
        }

        // Chosen as a file, it is the user preset only when its name is usable.
        if (made)
        {
            ASSERT_TRUE (platform.loadPresetFile (file));
            EXPECT_EQ (platform.getIdentity(), works ? (PresetIdentity { c.name, PresetSource::user, 0 })
                                                     : (PresetIdentity { "Stored inside", PresetSource::file, 0 }));
        }

        // Previous and next reach it and move on from it; a refused file is passed over.
        platform.setIdentity ({ lastFactory, PresetSource::factory, 0 }, false);
        platform.step (1);
        if (works)
        {
            EXPECT_EQ (platform.getIdentity(), (PresetIdentity { c.name, PresetSource::user, 0 }));
            platform.step (1);
        }
        EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "Default", PresetSource::factory, 0 }));
        platform.step (-1);
        if (works)
        {
            EXPECT_EQ (platform.getIdentity(), (PresetIdentity { c.name, PresetSource::user, 0 }));
            platform.step (-1);
        }
        EXPECT_EQ (platform.getIdentity(), (PresetIdentity { lastFactory, PresetSource::factory, 0 }));

        // Quick save rewrites the file in place, under its own name.
        if (works)
        {
            ASSERT_TRUE (platform.loadUserPreset (c.name));
            setRaw (ids::threshold, -3.0f);
            EXPECT_EQ (platform.quickSave(), PresetSaveResult::saved);
            const auto stored = readPresetFile (file);
            ASSERT_TRUE (stored.has_value());
            EXPECT_EQ ((double) stored->values[ids::threshold], -3.0);
            EXPECT_EQ (stored->meta.category, "Drums");
            EXPECT_EQ (listUserPresetFiles().size(), 1);
            EXPECT_EQ (platform.getIdentity(), (PresetIdentity { c.name, PresetSource::user, 0 }));

            // Save as with that very name asks before replacing it, and replaces that file.
            PresetMeta meta;
            meta.category = "Vocals";
            EXPECT_EQ (platform.saveUserPreset (c.name, meta, false), PresetSaveResult::exists);
            EXPECT_EQ (platform.saveUserPreset (c.name, meta, true), PresetSaveResult::saved);
            EXPECT_EQ (readPresetFile (file)->meta.category, "Vocals");
            EXPECT_EQ (listUserPresetFiles().size(), 1);
        }
        else
        {
            // A refused name is sanitised like any typed one, into a file of its own.
            EXPECT_EQ (platform.quickSave(), PresetSaveResult::badName);
            const auto result = platform.saveUserPreset (c.name, {}, false);
            EXPECT_TRUE (result == PresetSaveResult::saved || result == PresetSaveResult::badName
                         || result == PresetSaveResult::nameTooLong)
                << (int) result;
            if (result == PresetSaveResult::saved)
            {
                const auto savedAs = platform.presetName();
                EXPECT_NE (savedAs, c.name);
                EXPECT_TRUE (userPresetFile (savedAs).existsAsFile());
                EXPECT_TRUE (userPresetFile (savedAs).deleteFile());
            }
        }

        // Metadata edits.
        PresetMeta edited;
        edited.category = "Bass";
        EXPECT_EQ (platform.editPresetMeta (c.name, edited), works);
        if (works)
        {
            EXPECT_EQ (readPresetFile (file)->meta.category, "Bass");
        }

        // A project saved with the preset loaded restores it by that name.
        platform.setIdentity ({ c.name, PresetSource::user, 0 }, false);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        {
            MorvastProcessor restored;
            restored.setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_EQ (restored.platform.getIdentity(), c.accepted ? (PresetIdentity { c.name, PresetSource::user, 0 })
                                                                   : (PresetIdentity { "Default", PresetSource::factory, 0 }));
        }

        // Rename, and delete a second copy.
        EXPECT_EQ (platform.renameUserPreset (c.name, "Renamed"), works);
        if (works)
        {
            EXPECT_FALSE (file.exists());
            EXPECT_TRUE (userPresetFile ("Renamed").existsAsFile());
            EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "Renamed", PresetSource::user, 0 }));
            ASSERT_TRUE (writeInPlace (file, record));
        }
        EXPECT_EQ (platform.deleteUserPreset (c.name), works);
        if (works)
        {
            EXPECT_FALSE (file.exists());
        }

        // A refused name never reached its file.
        if (made && ! works)
        {
            EXPECT_TRUE (file.existsAsFile());
            EXPECT_EQ (file.loadFileAsString(), original);
        }
    }
}

TEST_F (PresetOperations, StepPassesOverUnreadableFilesInBothDirections)
{
    const auto& bank = factoryPresets();
    writeUserPreset ("A", -11.0f);
    writeUserPreset ("B broken", -12.0f).replaceWithText ("<MORVASTPRESET threshold=");
    writeUserPreset ("C", -13.0f);
    stopAudio();
    ASSERT_TRUE (platform.loadUserPreset ("A"));

    // A user preset's threshold tells that its values were applied; factory presets show by name.
    struct Step
    {
        int direction;
        PresetIdentity lands;
        std::optional<float> threshold;
    };
    const Step steps[] {
        { 1, { "C", PresetSource::user, 0 }, -13.0f },
        { 1, { "Default", PresetSource::factory, 0 }, std::nullopt },
        { -1, { "C", PresetSource::user, 0 }, -13.0f },
        { -1, { "A", PresetSource::user, 0 }, -11.0f },
        { -1, { bank.back().name, PresetSource::factory, 0 }, std::nullopt },
        { 1, { "A", PresetSource::user, 0 }, -11.0f },
        { 2, { "Default", PresetSource::factory, 0 }, std::nullopt }, // two readable entries on: C, then Default
        { -2, { "A", PresetSource::user, 0 }, -11.0f },
    };
    for (const auto& s : steps)
    {
        platform.step (s.direction);
        EXPECT_EQ (platform.getIdentity(), s.lands) << s.direction << " landed on " << platform.presetName();
        if (s.threshold)
        {
            EXPECT_EQ (raw (ids::threshold), *s.threshold) << s.lands.name;
        }
    }
}

TEST_F (PresetOperations, OddFolderEntriesNeverBlockListingOrStepping)
{
    writeUserPreset ("Pipa", -11.0f); // just before the pipe in the list
    writeUserPreset ("Zz", -13.0f);   // after every odd entry
    const auto pipe = morvast::test::makeOddPresetEntries (presetsFolder());
    stopAudio();

    std::vector<PresetIdentity> landed;
    int listed = -1;
    std::vector<juce::String> loaded;
    const bool returned = morvast::test::finishesWithin (std::chrono::seconds (10), pipe, [&] {
        // Each entry asked for by name, as a click in a stale list or a chosen file would ask:
        // refused (and logged) without waiting.
        for (auto name : { "Pipe", "X", "Dangling", "Zero" })
            if (platform.loadUserPreset (name) || platform.loadPresetFile (presetsFolder().getChildFile (juce::String (name) + ".morvast36")))
                loaded.push_back (name);
        listed = listUserPresetFiles().size();
        platform.setIdentity ({ "Pipa", PresetSource::user, 0 }, false);
        for (int direction : { 1, 1, -1, -1 })
        {
            platform.step (direction);
            landed.push_back (platform.getIdentity());
        }
    });
    ASSERT_TRUE (returned) << "listing or stepping waited on a folder entry";
    EXPECT_EQ (listed, 2);
    EXPECT_TRUE (loaded.empty()) << loaded.front();
    const std::vector<PresetIdentity> expected { { "Zz", PresetSource::user, 0 },
                                                 { "Default", PresetSource::factory, 0 },
                                                 { "Zz", PresetSource::user, 0 },
                                                 { "Pipa", PresetSource::user, 0 } };
    EXPECT_EQ (landed, expected);
}

// A file whose name is not UTF-8 is passed over by stepping in both directions and never enters
// the recent list, and a real file under the name the framework would read it as is stepped to
// once; every other preset in the folder loads, saves, renames and deletes as ever, and the odd
// file stays as it was.
TEST_F (PresetOperations, FilesWhoseNamesAreNotUtf8AreSteppedOverAndLeftAlone)
{
    const auto lastFactory = factoryPresets().back().name;
    const auto folder = presetsFolder();
    const std::string extension (presetFileExtension);
    stopAudio();

    for (const auto& c : morvast::test::nonUtf8Names())
    {
        SCOPED_TRACE (c.shape);
        ASSERT_TRUE (folder.deleteRecursively());
        writeSettingsList (listKeys::recentPresets, {});
        morvast::test::RawNamedFiles oddFiles;
        juce::MemoryBlock bytes;
        const auto scratch = writeUserPreset ("Scratch", -30.0f);
        ASSERT_TRUE (scratch.loadFileAsData (bytes));
        ASSERT_TRUE (scratch.deleteFile());
        ASSERT_TRUE (oddFiles.write (folder, c.stem + extension, bytes));

        std::vector<juce::String> users;
        if (! c.twin.empty())
        {
            users.push_back (juce::String::fromUTF8 (c.twin.data(), (int) c.twin.size()));
            writeUserPreset (users.back(), -20.0f);
        }
        writeUserPreset ("Alpha", -11.0f);
        writeUserPreset ("Zulu", -13.0f);
        users.push_back ("Alpha");
        users.push_back ("Zulu");

        // From the last factory preset forward through the user presets to "Default", then back.
        juce::StringArray expected, landed; // each as its preset key
        for (const auto& name : users)
            expected.add (presetKey (true, name));
        expected.add (presetKey (false, "Default"));
        for (auto name = users.rbegin(); name != users.rend(); ++name)
            expected.add (presetKey (true, *name));
        expected.add (presetKey (false, lastFactory));

        platform.setIdentity ({ lastFactory, PresetSource::factory, 0 }, false);
        for (const int direction : { 1, -1 })
            for (size_t i = 0; i <= users.size(); ++i)
            {
                platform.step (direction);
                const auto identity = platform.getIdentity();
                landed.add (presetKey (identity.source == PresetSource::user, identity.name));
            }
        EXPECT_EQ (landed.joinIntoString (" | "), expected.joinIntoString (" | "));

        juce::StringArray recent { presetKey (false, lastFactory) };
        for (const auto& name : users)
            recent.add (presetKey (true, name));
        EXPECT_EQ (recentPresetKeys().joinIntoString (" | "), recent.joinIntoString (" | "));

        // The rest of the folder works.
        ASSERT_TRUE (platform.loadUserPreset ("Alpha"));
        EXPECT_EQ (raw (ids::threshold), -11.0f);
        EXPECT_EQ (platform.saveUserPreset ("New", {}, false), PresetSaveResult::saved);
        EXPECT_TRUE (platform.renameUserPreset ("Alpha", "Beta"));
        EXPECT_TRUE (platform.deleteUserPreset ("Zulu"));
        juce::StringArray left, expectedLeft;
        for (const auto& file : listUserPresetFiles())
            left.add (file.getFileName());
        if (! c.twin.empty())
            expectedLeft.add (users.front() + presetFileExtension);
        expectedLeft.add ("Beta.morvast36");
        expectedLeft.add ("New.morvast36");
        EXPECT_EQ (left.joinIntoString (" | "), expectedLeft.joinIntoString (" | "));
        EXPECT_TRUE (oddFiles.holds (folder, c.stem + extension, bytes));
    }
}

// A typed name is saved whole when its file name fits the file system's 255 bytes with the
// extension (a name of up to 245 bytes); a longer one is refused before anything is written, for
// saves and renames alike. Nothing is cut: the framework's legal-file-name rule would keep only
// the first 128 characters. A leading "~" is part of the name, never the home folder.
TEST_F (PresetOperations, TypedNamesAreSavedWholeWhenTheirFilesFitOrRefusedUpFront)
{
    // A name of exactly that many UTF-8 bytes: the piece repeated, then "x" up to the length.
    const auto named = [] (const char* piece, int bytes) {
        const auto unit = juce::String::fromUTF8 (piece);
        const auto unitBytes = (int) unit.getNumBytesAsUTF8();
        return juce::String::repeatedString (unit, bytes / unitBytes) + juce::String::repeatedString ("x", bytes % unitBytes);
    };
    struct Case
    {
        juce::String typed;
        PresetSaveResult result;
        juce::String savedAs;
    };
    std::vector<Case> cases;
    for (const char* piece : { "x", "\xD0\x96", "\xE3\x83\xBC", "\xF0\x9F\x8E\xB8" }) // 1 to 4 bytes a character
    {
        for (int bytes : { 128, 129, 232, 233, 245 })
            cases.push_back ({ named (piece, bytes), PresetSaveResult::saved, named (piece, bytes) });
        cases.push_back ({ named (piece, 246), PresetSaveResult::nameTooLong, {} });
    }
    // 129 characters, 148 bytes.
    cases.push_back ({ named ("x", 110) + named ("\xD0\x96", 38), PresetSaveResult::saved, named ("x", 110) + named ("\xD0\x96", 38) });
    cases.push_back ({ "~Tilde", PresetSaveResult::saved, "~Tilde" });
    cases.push_back ({ "~/Escape", PresetSaveResult::saved, "~Escape" });
    stopAudio();
    const auto homeEntries = home.root.findChildFiles (juce::File::findFilesAndDirectories, false, "*");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed.substring (0, 12).toStdString() + " (" + std::to_string (c.typed.getNumBytesAsUTF8()) + " bytes)");
        presetsFolder().deleteRecursively();
        platform.setIdentity ({ "Default", PresetSource::factory, 0 }, false);
        setRaw (ids::threshold, -21.0f);

        PresetMeta meta;
        meta.category = "Drums";
        EXPECT_EQ (platform.saveUserPreset (c.typed, meta, false), c.result);
        if (c.result == PresetSaveResult::saved)
        {
            const auto file = userPresetFile (c.savedAs);
            EXPECT_EQ (file.getParentDirectory(), presetsFolder());
            EXPECT_TRUE (file.existsAsFile());
            EXPECT_EQ (platform.getIdentity(), (PresetIdentity { c.savedAs, PresetSource::user, 0 }));

            // Quick save and a metadata edit rewrite it in place.
            setRaw (ids::threshold, -4.0f);
            EXPECT_EQ (platform.quickSave(), PresetSaveResult::saved);
            meta.category = "Bass";
            EXPECT_TRUE (platform.editPresetMeta (c.savedAs, meta));
            const auto stored = readPresetFile (file);
            ASSERT_TRUE (stored.has_value());
            EXPECT_EQ (stored->name, c.savedAs);
            EXPECT_EQ ((double) stored->values[ids::threshold], -4.0);
            EXPECT_EQ (stored->meta.category, "Bass");
            EXPECT_EQ (listUserPresetFiles(), (juce::Array<juce::File> { file }));
            ASSERT_TRUE (file.deleteFile());
        }
        else
        {
            EXPECT_EQ (platform.getIdentity(), (PresetIdentity { "Default", PresetSource::factory, 0 }));
            EXPECT_TRUE (listUserPresetFiles().isEmpty());
        }

        // Renaming to the typed name: the same answer.
        writeUserPreset ("Start", -8.0f);
        EXPECT_EQ (platform.renameUserPreset ("Start", c.typed), c.result == PresetSaveResult::saved);
        const auto expectedFile = userPresetFile (c.result == PresetSaveResult::saved ? c.savedAs : juce::String ("Start"));
        EXPECT_EQ (listUserPresetFiles(), (juce::Array<juce::File> { expectedFile }));
        EXPECT_TRUE (readPresetFile (expectedFile).has_value());

        // Nothing was written anywhere but the presets folder.
        EXPECT_EQ (home.root.findChildFiles (juce::File::findFilesAndDirectories, false, "*"), homeEntries);
    }
}

// Names of more than 128 characters were once saved under their first 128, with the whole name
// stored inside. Such a preset goes by its file's name, as every user preset does: it lists,
// loads, saves in place, renames and deletes, with its favourite carried along; saving the whole
// name now makes a preset of its own beside it.
TEST_F (PresetOperations, PresetsSavedUnderAShortenedNameKeepWorking)
{
    const auto whole = juce::String::repeatedString ("Long name ", 20).trimEnd(); // 199 characters
    const auto shortened = whole.substring (0, 128);
    const auto file = writeUserPreset (shortened, -7.0f, "Keys", whole);
    ASSERT_EQ (readPresetFile (file)->name, whole);
    storeFavourites ({ presetKey (true, shortened) });
    stopAudio();

    EXPECT_EQ (listUserPresetFiles(), (juce::Array<juce::File> { file }));
    ASSERT_TRUE (platform.loadUserPreset (shortened));
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { shortened, PresetSource::user, 0 }));
    EXPECT_EQ (raw (ids::threshold), -7.0f);

    setRaw (ids::threshold, -5.0f);
    EXPECT_EQ (platform.quickSave(), PresetSaveResult::saved);
    EXPECT_EQ (listUserPresetFiles(), (juce::Array<juce::File> { file }));
    EXPECT_EQ ((double) readPresetFile (file)->values[ids::threshold], -5.0);
    EXPECT_EQ (platform.saveUserPreset (shortened, {}, false), PresetSaveResult::exists);

    EXPECT_EQ (platform.saveUserPreset (whole, {}, false), PresetSaveResult::saved);
    EXPECT_EQ (listUserPresetFiles(), (juce::Array<juce::File> { file, userPresetFile (whole) }));
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { whole, PresetSource::user, 0 }));

    ASSERT_TRUE (platform.renameUserPreset (shortened, "Renamed"));
    EXPECT_FALSE (file.exists());
    EXPECT_EQ ((double) readPresetFile (userPresetFile ("Renamed"))->values[ids::threshold], -5.0);
    EXPECT_EQ (favouriteKeys(), juce::StringArray { presetKey (true, "Renamed") });
    ASSERT_TRUE (platform.deleteUserPreset ("Renamed"));
    EXPECT_TRUE (favouriteKeys().isEmpty());
    EXPECT_EQ (listUserPresetFiles(), (juce::Array<juce::File> { userPresetFile (whole) }));
}

// A UTF-16 preset file whose name holds a character beyond U+FFFF loads under that name, and a
// session saved with it loaded opens again with every value and the name.
TEST_F (PresetOperations, AUtf16PresetBeyondTheBasicPlaneSurvivesTheSessionItIsLoadedIn)
{
    struct Value { const char* id; double value; };
    const Value values[] { { ids::threshold, -22.5 }, { ids::ratio, 6.0 }, { ids::attack, 42.0 }, { ids::release, 1.5 },
                           { ids::mix, 70.0 }, { ids::drive, 3.5 }, { ids::inTrim, 4.0 }, { ids::outTrim, -3.0 },
                           { ids::character, 2.0 } };
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<MORVASTPRESET";
    for (const auto& v : values)
        text += std::string (" ") + v.id + "=\"" + juce::String (v.value).toStdString() + "\"";
    text += " presetName=\"Smile \xF0\x9F\x98\x80\" presetCategory=\"Faces \xF0\x9F\x98\x80\"/>\r\n";
    const auto bytes = morvast::test::utf16File (morvast::test::utf16Of (text), false);
    const auto file = home.root.getChildFile ("From a friend.morvast36");
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    const auto name = juce::String::fromUTF8 ("Smile \xF0\x9F\x98\x80");

    stopAudio();
    ASSERT_TRUE (platform.loadPresetFile (file));
    settle();
    EXPECT_EQ (platform.getIdentity(), (PresetIdentity { name, PresetSource::file, 0 })) << platform.presetName();
    for (const auto& v : values)
    {
        auto* parameter = processor.parameters.getParameter (v.id);
        EXPECT_NEAR (raw (v.id), v.value, std::abs (v.value) * 1.0e-5) << v.id;
        EXPECT_NE (parameter->getValue(), parameter->getDefaultValue()) << v.id;
    }

    juce::MemoryBlock state;
    platform.getState (state);
    MorvastProcessor restored;
    restored.platform.setState (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.platform.getIdentity(), (PresetIdentity { name, PresetSource::file, 0 })) << restored.platform.presetName();
    const auto& saved = processor.getParameters();
    const auto& opened = restored.getParameters();
    ASSERT_EQ (saved.size(), opened.size());
    for (int i = 0; i < saved.size(); ++i)
        EXPECT_EQ (opened[i]->getValue(), saved[i]->getValue()) << saved[i]->getName (100);
}
