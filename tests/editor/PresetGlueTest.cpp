// The preset browser's product side without an editor: the rows built from the factory bank and
// the user preset files, their summaries and chips, and the callbacks that act on a real
// processor in a fresh temporary home.
#include "support/TemporaryHome.h"
#include "support/LargePresetFiles.h"
#include "support/OddFolderEntries.h"
#include "support/StandInProgram.h"
#include "editor/PresetGlue.h"
#include "kit/ui/Palette.h"
#include "processor/FactoryPresets.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/PresetFile.h"
#include "processor/PresetLists.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sys/inotify.h>
#include <unistd.h>
#include <map>
#include <string>
#include <optional>
#include <set>

using namespace morvast;
using namespace morvast::ui;
using Item = vellun::PresetBrowser::Item;

namespace
{
// Kept as UTF-8 byte escapes so the expected summaries compare against exactly the bytes the
// summary code builds, whatever the source file's encoding; it stands before the number in
// negative signed texts.
const juce::String minus { juce::CharPointer_UTF8 ("\xe2\x88\x92") };
// The separator that joins the fields of a summary, spaces included, as every expected summary
// below is assembled.
const juce::String dot { juce::CharPointer_UTF8 (" \xc2\xb7 ") };

// Builds a record that carries only the given values; any parameter left out is absent, so the
// summary falls back to that parameter's default, as the empty-record case shows.
PresetListRecord recordWith (std::initializer_list<std::pair<const char*, double>> values)
{
    PresetListRecord record;
    for (const auto& [id, value] : values)
        record.values.set (id, value);
    return record;
}

// Each test gets a fresh temporary home, processor and callback bundle; the members below are
// built in declaration order, so the home exists before the processor and the callbacks are bound
// to an already built processor.
class PresetGlue : public ::testing::Test
{
protected:
    // Stops every test before it writes anything unless the presets folder resolves inside the
    // temporary root, so no test touches a real user folder.
    void SetUp() override { ASSERT_TRUE (presetsFolder().isAChildOf (home.root)); }

    // Writes one user preset whose file name keys the row; storedName lets a test store a
    // different name inside the file. Character 3 makes every such row's chip AIR, and the tags
    // and description are fixed so the listing test can check them. EXPECT rather than ASSERT lets
    // the test go on and fail later if the write fails.
    juce::File writeUserPreset (const juce::String& fileName, double threshold, const juce::String& storedName = {},
                                const juce::String& category = "Keys")
    {
        presetsFolder().createDirectory();
        PresetFile record;
        record.name = storedName.isNotEmpty() ? storedName : fileName;
        record.meta.category = category;
        record.meta.tags = { "soft", "wide" };
        record.meta.description = "Made by the test";
        record.values.set (ids::threshold, threshold);
        record.values.set (ids::character, 3.0);
        const auto file = presetsFolder().getChildFile (fileName + presetFileExtension);
        EXPECT_TRUE (writePresetFile (file, record));
        return file;
    }

    // Asks the callbacks afresh on every call, so each result reflects the files on disk and the
    // hidden settings at that moment.
    std::vector<Item> list() { return callbacks.list(); }

    // Returns the first row matching both the user flag and the name, so a factory preset and a
    // user file with the same name are found separately.
    static std::optional<Item> find (const std::vector<Item>& items, bool user, const juce::String& name)
    {
        for (const auto& item : items)
            if (item.user == user && item.name == name)
                return item;
        return std::nullopt;
    }

    // On a miss it records the failure and returns a default Item, which later calls treat as a
    // row that names nothing.
    Item factoryItem (const juce::String& name)
    {
        const auto item = find (list(), false, name);
        EXPECT_TRUE (item.has_value()) << name;
        return item.value_or (Item {});
    }

    // Reads the parameter's raw value in its own units, so a threshold of -21 dB compares directly
    // against -21.
    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    morvast::test::TemporaryHome home;
    MorvastProcessor processor;
    vellun::PresetBrowser::Callbacks callbacks = presetCallbacks (processor);
};
} // namespace

//==================================================================================================
TEST (PresetSummary, ThresholdRatioAndTheFirstNotableSetting)
{
    struct Case
    {
        PresetListRecord record;
        juce::String expected;
    };
    // The third field is the first notable setting in this order: a fixed attack/release mode (0
    // and 0.5 give FIXED, 1 gives FIX/MAN, and it hides the rest), mix below 99.5 (99.4 shows 99,
    // 62.5 shows 62), side-chain HPF from 20 (19.9 is skipped), a band, a tilt beyond about 0.05,
    // and otherwise the release, in ms below 1 s (0.9996 shows 1000 ms) and in s from 1. Threshold
    // 20 shows OFF, yet 19.99 shows +20.
    const std::vector<Case> cases {
        { recordWith ({ { "threshold", -12 }, { "ratio", 4 }, { "arMode", 2 }, { "mix", 100 }, { "scHpf", 19 },
                        { "scBand", 0 }, { "scTilt", 0 }, { "release", 0.35 } }),
          "THR " + minus + "12" + dot + "4:1" + dot + "350 ms" },
        { recordWith ({ { "threshold", 20 }, { "ratio", 2.5 }, { "arMode", 0 } }), "THR OFF" + dot + "2.5:1" + dot + "FIXED" },
        { recordWith ({ { "threshold", -6 }, { "ratio", 3 }, { "arMode", 2 }, { "mix", 60 } }),
          "THR " + minus + "6" + dot + "3:1" + dot + "MIX 60 %" },
        // Nothing carried: the parameters' defaults.
        { PresetListRecord {}, "THR " + minus + "10" + dot + "3:1" + dot + "400 ms" },
        // The fixed modes hide everything after them.
        { recordWith ({ { "arMode", 1 }, { "mix", 50 }, { "scHpf", 200 } }), "THR " + minus + "10" + dot + "3:1" + dot + "FIX/MAN" },
        { recordWith ({ { "arMode", 0.5 }, { "mix", 50 } }), "THR " + minus + "10" + dot + "3:1" + dot + "FIXED" },
        { recordWith ({ { "mix", 99.4 } }), "THR " + minus + "10" + dot + "3:1" + dot + "MIX 99 %" },
        { recordWith ({ { "mix", 62.5 } }), "THR " + minus + "10" + dot + "3:1" + dot + "MIX 62 %" },
        { recordWith ({ { "mix", 99.5 }, { "release", 2 } }), "THR " + minus + "10" + dot + "3:1" + dot + "2 s" },
        { recordWith ({ { "scHpf", 19.9 }, { "release", 0.2 } }), "THR " + minus + "10" + dot + "3:1" + dot + "200 ms" },
        { recordWith ({ { "scHpf", 20 }, { "scBand", 2 } }), "THR " + minus + "10" + dot + "3:1" + dot + "HPF 20" },
        { recordWith ({ { "scHpf", 150.4 } }), "THR " + minus + "10" + dot + "3:1" + dot + "HPF 150" },
        { recordWith ({ { "scBand", 1 }, { "scTilt", 3 } }), "THR " + minus + "10" + dot + "3:1" + dot + "BAND 1k" },
        { recordWith ({ { "scBand", 2 } }), "THR " + minus + "10" + dot + "3:1" + dot + "BAND 3k" },
        { recordWith ({ { "scTilt", 0.04 }, { "release", 0.05 } }), "THR " + minus + "10" + dot + "3:1" + dot + "50 ms" },
        { recordWith ({ { "scTilt", -2 } }), "THR " + minus + "10" + dot + "3:1" + dot + "TILT " + minus + "2" },
        { recordWith ({ { "scTilt", 1.3 } }), "THR " + minus + "10" + dot + "3:1" + dot + "TILT +1.3" },
        { recordWith ({ { "release", 0.9996 } }), "THR " + minus + "10" + dot + "3:1" + dot + "1000 ms" },
        { recordWith ({ { "release", 1 } }), "THR " + minus + "10" + dot + "3:1" + dot + "1 s" },
        { recordWith ({ { "release", 1.5 } }), "THR " + minus + "10" + dot + "3:1" + dot + "1.5 s" },
        // Number texts.
        { recordWith ({ { "ratio", 1.96 } }), "THR " + minus + "10" + dot + "2:1" + dot + "400 ms" },
        { recordWith ({ { "threshold", -0.04 } }), "THR 0" + dot + "3:1" + dot + "400 ms" },
        { recordWith ({ { "threshold", 3.3 } }), "THR +3.3" + dot + "3:1" + dot + "400 ms" },
        { recordWith ({ { "threshold", 19.99 } }), "THR +20" + dot + "3:1" + dot + "400 ms" },
    };
    // Streaming the expected text names the failing case, since all cases share one test.
    for (const auto& c : cases)
        EXPECT_EQ (presetSummary (c.record), c.expected) << c.expected;
}

// Both texts round to one decimal and drop a trailing zero; anything that rounds to zero prints a
// bare 0 with no sign, so -0.049 never becomes a negative zero. The plain text uses an ASCII
// hyphen, while the signed text adds a plus or the minus constant.
TEST (PresetSummary, NumberTexts)
{
    struct Case
    {
        float x;
        const char* plain;
        juce::String signedText;
    };
    // Worked edges: 0.05 already shows 0.1, 2.96 shows 3, and 10.26 shows 10.3.
    const std::vector<Case> cases {
        { 0.0f, "0", "0" },         { 0.04f, "0", "0" },           { -0.049f, "0", "0" },
        { 0.05f, "0.1", "+0.1" },   { 2.5f, "2.5", "+2.5" },        { 2.96f, "3", "+3" },
        { -2.5f, "-2.5", minus + "2.5" }, { -7.0f, "-7", minus + "7" }, { 10.26f, "10.3", "+10.3" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (numberText (c.x), c.plain) << c.x;
        EXPECT_EQ (signedNumberText (c.x), c.signedText) << c.x;
    }
}

TEST (PresetChips, CharacterNamesAndTheirColours)
{
    // A missing character reads as CLASSIC, values beyond either end clamp to CLASSIC or AIR, and
    // the halfway values 0.5, 1.5 and 2.5 land on CLASSIC, SILK and SILK.
    const std::vector<std::pair<std::optional<double>, const char*>> chips {
        { std::nullopt, "CLASSIC" }, { 0.4, "CLASSIC" }, { 0.5, "CLASSIC" }, { 1.0, "PUNCH" }, { 1.5, "SILK" },
        { 2.5, "SILK" }, { 3.0, "AIR" }, { 9.0, "AIR" }, { -4.0, "CLASSIC" },
    };
    for (const auto& [character, chip] : chips)
    {
        PresetListRecord record;
        if (character)
            record.values.set (ids::character, *character);
        // Only the character value is set, so the chip depends on nothing else in the record.
        EXPECT_EQ (makeBrowserItem (record).chip, chip) << character.value_or (-1.0);
    }

    struct Look
    {
        const char* chip;
        juce::Colour fill, text;
    };
    // The lookup is by exact chip text: lower-case "air" is no known chip and gets the CLASSIC
    // look, the same fallback any unknown text receives.
    const std::vector<Look> looks {
        { "PUNCH", juce::Colour (0xFF7C1E1A), juce::Colour (0xFFF3E8D4) },
        { "SILK", juce::Colour (0xFFC7AE80), juce::Colour (0xFF2B2116) },
        { "AIR", juce::Colour (0xFFD2D9E6), juce::Colour (0xFF172036) },
        { "CLASSIC", juce::Colour (0xFF1A5BA8), juce::Colour (0xFFEAF1FA) },
        { "air", juce::Colour (0xFF1A5BA8), juce::Colour (0xFFEAF1FA) }, // exact comparison
    };
    for (const auto& look : looks)
    {
        const auto got = chipLookFor (look.chip);
        EXPECT_EQ (got.fill, look.fill) << look.chip;
        EXPECT_EQ (got.text, look.text) << look.chip;
    }
}

// The categories come in this fixed order, and splitTags is the same parser as parseTags: it drops
// the leading #, splits on commas and semicolons, lower-cases, and keeps the first of any repeats.
TEST (PresetPlateOptions, CategoriesTagSplittingAndKnownTags)
{
    const auto options = plateOptions();
    EXPECT_EQ (options.categories,
               (juce::StringArray { "User", "Vocals", "Drums", "Bass", "Guitar & Keys", "Mix Bus", "Mastering" }));
    ASSERT_TRUE (options.splitTags);
    EXPECT_EQ (options.splitTags ("#Warm, vocal; warm"), parseTags ("#Warm, vocal; warm"));
    EXPECT_EQ (options.splitTags ("#Warm, vocal; warm"), (juce::StringArray { "warm", "vocal" }));

    // Every tag of the bank exactly once, sorted ignoring case.
    juce::StringArray expected;
    // Collects each factory tag once, in bank order, as the reference set for knownTags.
    for (const auto& preset : factoryPresets())
        for (const auto& tag : preset.tags)
            if (! expected.contains (tag))
                expected.add (tag);
    EXPECT_EQ (options.knownTags.size(), expected.size());
    for (const auto& tag : expected)
        EXPECT_TRUE (options.knownTags.contains (tag)) << tag;
    // Neighbouring pairs compared ignoring case prove the whole list is sorted that way.
    for (int i = 1; i < options.knownTags.size(); ++i)
        EXPECT_LE (options.knownTags[i - 1].compareIgnoreCase (options.knownTags[i]), 0) << options.knownTags[i];
}

//==================================================================================================
TEST_F (PresetGlue, BundleHoldsTheProcessorMembersAndLeavesTheEditorsEmpty)
{
    // The processor-side members are filled in, while the editor-side ones (load, metadata
    // editing, save-as, closing and keep-open) stay empty for the editor to fill.
    EXPECT_EQ (callbacks.categories, presetCategories());
    EXPECT_TRUE (callbacks.hasStarters);
    EXPECT_EQ (callbacks.chipHeader, "CHARACTER");
    for (bool filled : { (bool) callbacks.list, (bool) callbacks.chipLook, (bool) callbacks.favourites,
                         (bool) callbacks.setFavourites, (bool) callbacks.rename, (bool) callbacks.remove,
                         (bool) callbacks.reveal, (bool) callbacks.currentKey, (bool) callbacks.hide,
                         (bool) callbacks.recents })
        EXPECT_TRUE (filled);
    for (bool filled : { (bool) callbacks.load, (bool) callbacks.editMeta, (bool) callbacks.saveAs,
                         (bool) callbacks.close, (bool) callbacks.keepOpen, (bool) callbacks.setKeepOpen })
        EXPECT_FALSE (filled);

    // chipLook reads only the row's chip, so a default row with just a chip set is enough.
    Item item;
    item.chip = "SILK";
    EXPECT_EQ (callbacks.chipLook (item).fill, vellun::palette::tan);
}

TEST_F (PresetGlue, ShowInFolderOpensExactlyThePresetsFolderAndRunsNothing)
{
    // The desktop's opener gets the folder's path as one argument, whatever characters it holds;
    // nothing in it is run as a command. However the host has set SIGCHLD, an opener that
    // succeeds is the last one started, and it is given none of the host's descriptors beyond
    // standard input, output and error and none of the signals the host's thread blocks.
    using namespace morvast::test;
    // Puts a recording program named xdg-open in place of the desktop opener, so each call's
    // arguments, session, descriptors and blocked signals can be read back.
    StandInProgram opener ("xdg-open", {}, 0, StandInProgram::recordWhatItWasGiven(), "/bin/bash");
    // Records any other opener that gets started, which must not happen once the first one
    // succeeds.
    const FallbackOpeners fallbacks;
    int calls = 0;
    // Repeats the whole check under each way a host may have set SIGCHLD.
    for (const auto setting : childSignalSettings)
    {
        SCOPED_TRACE (describe (setting));
        const HostSignalsAndFiles host (setting);
        // The host holds an extra descriptor above the standard three, so a leak into the opener
        // can be seen.
        ASSERT_GE (host.hostFile, 3);
        // Moves the config home into a folder whose name a shell would interpret, so the presets
        // folder path carries those characters; the assertion below confirms the move took effect.
        for (const auto& name : namesAShellWouldRun())
        {
            SCOPED_TRACE (name);
            ::setenv ("XDG_CONFIG_HOME", home.root.getChildFile (name).getFullPathName().toRawUTF8(), 1);
            ASSERT_TRUE (presetsFolder().isAChildOf (home.root.getChildFile (name)));
            // The preset is written into each new folder so the list has a user row to reveal.
            writeUserPreset ("Mine", -20.0);
            const auto item = find (list(), true, "Mine");
            ASSERT_TRUE (item.has_value());
            callbacks.reveal (*item);
            const auto call = calls++;
            const auto args = opener.call (call);
            ASSERT_TRUE (args.has_value()) << "the opener was not called";
            // The arguments joined by newlines equal the bare path only if exactly one argument,
            // the folder itself, was passed.
            EXPECT_EQ (args->joinIntoString ("\n"), presetsFolder().getFullPathName());
            ASSERT_EQ (opener.runningInItsSession (call), "") << "the opening still runs";
            EXPECT_EQ (fallbacks.ran().joinIntoString (", "), "") << "started after the opener succeeded";
            const auto given = opener.descriptorsGiven (call);
            EXPECT_TRUE (onlyStandardDescriptors (given)) << "the opener was given " << describe (given);
            EXPECT_EQ (opener.signalsBlocked (call), "0000000000000000") << "the host thread's blocked signals stay blocked in the opener";
            // A name run as a command would leave a ran-* marker under the root; each marker is
            // reported and deleted so the next iteration starts clean.
            for (const auto& ran : home.root.findChildFiles (juce::File::findFiles, false, "ran-*"))
                ADD_FAILURE() << "a command ran: " << ran.getFileName() << (ran.deleteFile() ? "" : " (left)");
        }
    }
}

TEST_F (PresetGlue, ListsTheFactoryBankInTableOrderWithStartersAndChips)
{
    // With no user files, the list holds exactly the factory bank, row for row in table order.
    const auto items = list();
    const auto& bank = factoryPresets();
    ASSERT_EQ (items.size(), bank.size());
    for (size_t i = 0; i < bank.size(); ++i)
    {
        const auto& item = items[i];
        const auto& preset = bank[i];
        EXPECT_FALSE (item.user);
        EXPECT_EQ (item.index, (int) i);
        EXPECT_EQ (item.name, preset.name);
        EXPECT_EQ (item.category, preset.category);
        EXPECT_EQ (item.description, preset.description);
        EXPECT_EQ (item.tags, preset.tags);
        EXPECT_FALSE (item.hidden);
        EXPECT_EQ (item.starter, starterIndex (preset.name)) << preset.name;

        // The chip follows the preset's character; "Default" carries none and is Classic.
        int character = 0;
        for (const auto& [id, value] : preset.values)
            if (juce::String (id) == ids::character)
                character = juce::roundToInt (value);
        EXPECT_EQ (item.chip, characterNames[(size_t) character]) << preset.name;
        EXPECT_TRUE (item.summary.startsWith ("THR ")) << item.summary;
    }
    EXPECT_EQ (items[0].name, "Default");
    // Default carries no values, so its summary shows the parameters' defaults.
    EXPECT_EQ (items[0].summary, "THR " + minus + "10" + dot + "3:1" + dot + "400 ms");

    int starters = 0;
    for (const auto& item : items)
        starters += item.starter >= 0 ? 1 : 0;
    // Each starter preset marks exactly one row, so the count of marked rows equals the number of
    // starters.
    EXPECT_EQ (starters, starterPresets().size());
}

TEST_F (PresetGlue, HiddenFactoryPresetsAreLeftOutUnlessShown)
{
    const auto& bank = factoryPresets();
    // Any table entry other than Default serves here; entry 7 is the one hidden.
    const auto victim = bank[7].name;

    callbacks.hide (factoryItem (victim), true);
    // Hiding Default is ignored, so the hidden names below hold only the victim.
    callbacks.hide (factoryItem ("Default"), true); // never hidden
    EXPECT_EQ (hiddenPresetNames(), juce::StringArray { victim });

    auto items = list();
    EXPECT_EQ (items.size(), bank.size() - 1);
    EXPECT_FALSE (find (items, false, victim).has_value());
    // With row 7 left out, the row now at position 7 is table entry 8: index keeps the table
    // position, not the list position.
    EXPECT_EQ (items[7].index, 8); // indices stay table indices

    // Showing hidden presets brings the row back in place with its hidden flag set instead of
    // leaving it out.
    setShowingHiddenPresets (true);
    items = list();
    ASSERT_EQ (items.size(), bank.size());
    EXPECT_TRUE (items[7].hidden);
    EXPECT_EQ (items[7].name, victim);

    // A user preset that happens to share the name is never hidden and hides nothing.
    writeUserPreset (victim, -5.0);
    // The factory row is unhidden first, so an empty hidden list afterwards shows that hiding the
    // user twin added nothing.
    callbacks.hide (factoryItem (victim), false);
    auto userTwin = find (list(), true, victim);
    ASSERT_TRUE (userTwin.has_value());
    callbacks.hide (*userTwin, true);
    EXPECT_TRUE (hiddenPresetNames().isEmpty());
    EXPECT_FALSE (find (list(), true, victim)->hidden);
}

TEST_F (PresetGlue, ListsReadableUserFilesInNaturalOrderUnderTheirFileNames)
{
    // File names differ in case and embed numbers, so natural order, ignoring case and comparing 2
    // before 10, gives alpha, Preset 2, preset 10.
    writeUserPreset ("preset 10", -30.0);
    writeUserPreset ("Preset 2", -21.0, "Stored under another name", "Vocals");
    writeUserPreset ("alpha", 20.0);
    // An unreadable file is left out of the list but still counts as a position, so the readable
    // files after it keep their own indices.
    presetsFolder().getChildFile (juce::String ("Broken") + presetFileExtension).replaceWithText ("not a preset");

    const auto items = list();
    const auto& bank = factoryPresets();
    ASSERT_EQ (items.size(), bank.size() + 3);

    struct Expected
    {
        const char* name;
        int index;
        juce::String summary;
    };
    // Threshold 20 makes the alpha row show OFF, and each row is named by its file name, not the
    // stored name.
    const Expected expected[] {
        { "alpha", 0, "THR OFF" + dot + "3:1" + dot + "400 ms" },
        { "Preset 2", 2, "THR " + minus + "21" + dot + "3:1" + dot + "400 ms" }, // "Broken" keeps position 1
        { "preset 10", 3, "THR " + minus + "30" + dot + "3:1" + dot + "400 ms" },
    };
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& item = items[bank.size() + i];
        EXPECT_TRUE (item.user);
        EXPECT_EQ (item.name, expected[i].name);
        EXPECT_EQ (item.index, expected[i].index) << item.name;
        EXPECT_EQ (item.summary, expected[i].summary);
        EXPECT_EQ (item.chip, "AIR");
        EXPECT_FALSE (item.hidden);
        EXPECT_EQ (item.starter, -1);
        EXPECT_EQ (item.tags, (juce::StringArray { "soft", "wide" }));
        EXPECT_EQ (item.description, "Made by the test");
    }
    EXPECT_EQ (items[bank.size() + 1].category, "Vocals");

    // Hiding by a user preset's name never removes it.
    setPresetHidden ("alpha", true);
    EXPECT_TRUE (find (list(), true, "alpha").has_value());
}

TEST_F (PresetGlue, FavouritesDropEmptyAndRepeatedKeysKeepingTheFirst)
{
    EXPECT_TRUE (callbacks.favourites().isEmpty());
    // Keys are compared case-sensitively: empty keys and exact repeats are dropped, the first
    // occurrence keeps its place, and "f:Kick" stays as a separate key.
    callbacks.setFavourites ({ "F:Kick", "", "U:Mine", "F:Kick", "f:Kick", "U:Mine" });
    EXPECT_EQ (callbacks.favourites(), (juce::StringArray { "F:Kick", "U:Mine", "f:Kick" }));
    callbacks.setFavourites ({});
    EXPECT_TRUE (callbacks.favourites().isEmpty());
}

TEST_F (PresetGlue, LoadsRowsAndKeysTheCurrentPreset)
{
    // A fresh processor starts on the Default factory preset.
    EXPECT_EQ (callbacks.currentKey(), "F:Default");

    const auto& preset = factoryPresets()[12];
    loadBrowserItem (processor.platform, factoryItem (preset.name));
    // Loading is queued on the platform; the key, the undo step and the parameter values change
    // only once pending jobs run.
    processor.platform.runPendingJobs();
    EXPECT_EQ (callbacks.currentKey(), "F:" + preset.name);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Preset: " + preset.name);
    // Of the preset's values only the threshold is checked, within a small tolerance.
    for (const auto& [id, value] : preset.values)
    {
        if (juce::String (id) == ids::threshold)
        {
            EXPECT_NEAR (raw (ids::threshold), value, 1.0e-3);
        }
    }

    // A row keyed by its file name loads that file whatever name it stores.
    writeUserPreset ("Warm Keys", -21.0, "Inside name");
    const auto user = find (list(), true, "Warm Keys");
    ASSERT_TRUE (user.has_value());
    loadBrowserItem (processor.platform, *user);
    processor.platform.runPendingJobs();
    EXPECT_EQ (callbacks.currentKey(), "U:Warm Keys");
    EXPECT_EQ (raw (ids::threshold), -21.0f);

    // Loading "Default" leaves the recent list alone; the rest enter it newest first.
    loadBrowserItem (processor.platform, factoryItem ("Default"));
    processor.platform.runPendingJobs();
    EXPECT_EQ (callbacks.recents(), (juce::StringArray { "U:Warm Keys", "F:" + preset.name }));

    // Rows that name nothing change nothing.
    const auto steps = processor.undoManager.getUndoDescriptions();
    Item unknown;
    unknown.name = "No such preset";
    loadBrowserItem (processor.platform, unknown);
    unknown.user = true;
    loadBrowserItem (processor.platform, unknown);
    unknown.name = "";
    loadBrowserItem (processor.platform, unknown);
    processor.platform.runPendingJobs();
    EXPECT_EQ (processor.undoManager.getUndoDescriptions(), steps);
    // The key stays on Default, the last row that did load.
    EXPECT_EQ (callbacks.currentKey(), "F:Default");

    // A preset file from elsewhere selects no row.
    const auto elsewhere = home.root.getChildFile (juce::String ("Elsewhere") + presetFileExtension);
    // Overwrites Warm Keys with a new threshold and copies it outside the presets folder; a file
    // from there matches no row, so the key becomes empty.
    ASSERT_TRUE (writeUserPreset ("Warm Keys", -3.0).copyFileTo (elsewhere));
    ASSERT_TRUE (processor.platform.loadPresetFile (elsewhere));
    processor.platform.runPendingJobs();
    EXPECT_EQ (callbacks.currentKey(), "");
}

TEST_F (PresetGlue, RenameAnswersTheStoredNameOrNothing)
{
    writeUserPreset ("Old", -12.0);
    writeUserPreset ("Taken", -13.0);
    processor.platform.loadUserPreset ("Old");
    processor.platform.runPendingJobs();
    callbacks.setFavourites ({ "U:Old" });

    const auto old = find (list(), true, "Old");
    ASSERT_TRUE (old.has_value());
    // The new name is sanitised, so ? and : are dropped; the file moves, and the current key and
    // favourites follow the new name.
    EXPECT_EQ (callbacks.rename (*old, "New?Name:"), "NewName");
    EXPECT_TRUE (userPresetFile ("NewName").existsAsFile());
    EXPECT_FALSE (userPresetFile ("Old").exists());
    EXPECT_EQ (callbacks.currentKey(), "U:NewName");
    EXPECT_EQ (callbacks.favourites(), juce::StringArray { "U:NewName" });
    EXPECT_TRUE (find (list(), true, "NewName").has_value());

    // Refusals: an existing name, a name that sanitises to nothing, a missing file.
    const auto renamed = *find (list(), true, "NewName");
    // Each refusal returns an empty string and leaves every file in place; the last one uses the
    // old row, whose file no longer exists.
    EXPECT_EQ (callbacks.rename (renamed, "Taken"), "");
    EXPECT_EQ (callbacks.rename (renamed, "..."), "");
    EXPECT_EQ (callbacks.rename (*old, "Other"), "");
    EXPECT_TRUE (userPresetFile ("NewName").existsAsFile());
    EXPECT_TRUE (userPresetFile ("Taken").existsAsFile());
}

TEST_F (PresetGlue, RemovingTheCurrentUserPresetLeavesNoCurrentRow)
{
    writeUserPreset ("Doomed", -12.0);
    processor.platform.loadUserPreset ("Doomed");
    processor.platform.runPendingJobs();
    ASSERT_EQ (callbacks.currentKey(), "U:Doomed");

    const auto doomed = find (list(), true, "Doomed");
    ASSERT_TRUE (doomed.has_value());
    // Removing the file clears the current key, yet the processor keeps the loaded preset's name
    // and state.
    EXPECT_TRUE (callbacks.remove (*doomed));
    EXPECT_FALSE (userPresetFile ("Doomed").exists());
    EXPECT_EQ (callbacks.currentKey(), "");
    EXPECT_EQ (processor.platform.presetName(), "Doomed");
    EXPECT_FALSE (find (list(), true, "Doomed").has_value());

    // Removing an already deleted file, or a user row with an empty name, reports failure.
    EXPECT_FALSE (callbacks.remove (*doomed)); // already gone
    Item empty;
    empty.user = true;
    EXPECT_FALSE (callbacks.remove (empty));
}

// Anything in the folder that is no regular file is left out of the list, and listing never
// waits on it (a named pipe would wait for a writer for ever).
TEST_F (PresetGlue, OddFolderEntriesAreLeftOutWithoutWaiting)
{
    writeUserPreset ("Real", -12.0);
    // The pipe returned here is handed to finishesWithin as well, alongside the listing it times.
    const auto pipe = morvast::test::makeOddPresetEntries (presetsFolder());

    std::vector<Item> items;
    ASSERT_TRUE (morvast::test::finishesWithin (std::chrono::seconds (10), pipe, [&] { items = list(); }))
        << "the list waited on a folder entry";
    std::vector<juce::String> users;
    for (const auto& item : items)
        if (item.user)
            users.push_back (item.name + " " + juce::String (item.index));
    // The only user row is Real, at index 0.
    EXPECT_EQ (users, std::vector<juce::String> { "Real 0" });
}

namespace
{
// The opens of each file in a folder, as the kernel reports them (inotify): whoever opens a file
// there, and however, is counted, and a busy machine changes nothing in the count.
class FolderOpens
{
public:
    // Non-blocking, so take returns once the queue is drained instead of waiting; close-on-exec
    // keeps the descriptor out of any child. If init fails, the watch stays -1.
    explicit FolderOpens (const juce::File& folder)
        : fd (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC)),
          watch (fd >= 0 ? inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_OPEN) : -1)
    {
    }

    // Closing the inotify descriptor also drops its watch.
    ~FolderOpens()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isWatching() const { return watch >= 0; }

    // The opens reported since the last call, per file name (the folder's own left out); false
    // when the kernel dropped reports.
    bool take (std::map<std::string, int>& opens)
    {
        // The buffer is aligned for inotify_event, because events are read in place through a
        // cast.
        alignas (inotify_event) char buffer[64 * 1024];
        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));
            // A read of zero or EAGAIN means the queue is drained, and EINTR is treated the same;
            // any other error, or an overflow seen in any earlier read, makes the counts
            // incomplete and returns false.
            if (got <= 0)
                return ! (got < 0 && errno != EAGAIN && errno != EINTR) && ! overflowed;
            for (ssize_t at = 0; at < got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                // The overflow flag is sticky, so every later take also reports the loss.
                if ((event->mask & IN_Q_OVERFLOW) != 0)
                    overflowed = true;
                else if (event->len > 0 && (event->mask & IN_ISDIR) == 0)
                    ++opens[event->name];
                // Each record is a header followed by a name whose length is given in len, so this
                // steps to the next record.
                at += (ssize_t) (sizeof (inotify_event) + event->len);
            }
        }
    }

private:
    const int fd;
    const int watch;
    bool overflowed = false;
};

// A software renderer that notes each run of glyphs it draws: the glyphs, where they land in the
// picture and in what colour. A run noted twice was drawn twice over itself.
class GlyphRunsNoted final : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    // The key is the fill colour, the font height and each glyph with its position mapped through
    // the context transform and t into picture coordinates, so two runs match only when the same
    // text lands on the same pixels. The base class still draws, so the picture is rendered as
    // usual.
    void drawGlyphs (juce::Span<const uint16_t> glyphs, juce::Span<const juce::Point<float>> positions,
                     const juce::AffineTransform& t) override
    {
        const auto toPicture = stack->transform.getTransformWith (t);
        juce::String run;
        run << stack->fillType.colour.toString() << ' ' << stack->font.getHeight();
        for (size_t i = 0; i < glyphs.size(); ++i)
            run << ' ' << (int) glyphs[i] << '@' << positions[i].transformedBy (toPicture).toString();
        ++runs[run.toStdString()];
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyphs (glyphs, positions, t);
    }

    std::map<std::string, int> runs;
};
} // namespace

// The browser reads every user preset each time it opens. Over 300 files at the size cap, of the
// kinds that cost most to read or show (a number of a quarter million digits, a tag of as many
// "#" characters, tens of thousands of tags, a category and a description of that length), it
// opens each file once as it opens and lists them all, and its picture draws no text twice over
// itself. (What the opening costs is in bench_PanelAssetsBench: browserOpen.)
TEST_F (PresetGlue, TheBrowserReadsAndDrawsEachThingOnceOverManyLargeFiles)
{
    // The result holds the written file names, used below to check each was opened once.
    const auto eachOnce = morvast::test::writeLargePresetFiles (presetsFolder(), 300);
    ASSERT_EQ (eachOnce.size(), 300u);

    // The watch starts after the files are written, so only the browser's own opens are counted.
    FolderOpens opens (presetsFolder());
    ASSERT_TRUE (opens.isWatching());
    vellun::PresetBrowser browser (presetCallbacks (processor));
    browser.setSize (960, 560);
    juce::Image picture (juce::Image::ARGB, browser.getWidth(), browser.getHeight(), true);
    {
        // The context lives in this scope only while the browser is painted and its runs are
        // checked.
        GlyphRunsNoted context (picture);
        juce::Graphics g (context);
        browser.paintEntireComponent (g, true);
        std::map<std::string, int> twice;
        for (const auto& [run, times] : context.runs)
            if (times > 1)
                twice.insert ({ run.substr (0, 200), times });
        EXPECT_EQ (twice, (std::map<std::string, int> {})) << "runs of glyphs drawn more than once at the same place";
        // At least three runs per visible row stop an empty or unpainted picture from passing.
        EXPECT_GE (context.runs.size(), (size_t) browser.rowsPerPage() * 3) << "the rows' texts were drawn";
    }

    std::map<std::string, int> opened, notOnce;
    // take fails if the kernel dropped reports, so the counts below are complete.
    ASSERT_TRUE (opens.take (opened));
    for (const auto& [name, times] : opened)
        if (times != 1 || eachOnce.count (name) == 0)
            notOnce.insert ({ name, times });
    // Files that were never opened are recorded with a count of 0.
    for (const auto& name : eachOnce)
        if (opened.count (name) == 0)
            notOnce.insert ({ name, 0 });
    EXPECT_EQ (notOnce, (std::map<std::string, int> {})) << "files in the presets folder opened other than once, and how often";
    EXPECT_EQ (browser.getItems().size(), factoryPresets().size() + 300);
}
