#include "support/TemporaryHome.h"
#include "processor/PresetLists.h"

#include "kit/services/Settings.h"
#include "processor/FactoryPresets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace morvast;

namespace
{
using morvast::test::TemporaryHome;

class PresetListsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (vellun::settings::file().isAChildOf (home.root)) << vellun::settings::file().getFullPathName();
    }

    static juce::String stored (const char* key)
    {
        return vellun::settings::properties().getValue (key, "<absent>");
    }

    static void store (const char* key, const juce::String& raw)
    {
        vellun::settings::properties().setValue (key, raw);
    }

    // What the settings file on disk holds for a key, read by a store of its own.
    static juce::String onDisk (const char* key)
    {
        juce::PropertiesFile file (vellun::settings::file(), vellun::settings::options());
        return file.getValue (key, "<absent>");
    }

    TemporaryHome home;
};
} // namespace

TEST_F (PresetListsTest, KeysMarkUserAndFactoryPresets)
{
    EXPECT_EQ (presetKey (true, "Bass"), "U:Bass");
    EXPECT_EQ (presetKey (false, "Bass"), "F:Bass");
    EXPECT_EQ (presetKey (true, ""), "U:");
    EXPECT_NE (presetKey (true, "Bass"), presetKey (false, "Bass"));
}

TEST_F (PresetListsTest, ReadsListsWhateverTheLineEnds)
{
    struct Case { const char* raw; juce::StringArray entries; };
    const Case cases[] {
        { "U:A\nF:B\nU:C", { "U:A", "F:B", "U:C" } },
        { "\n\nU:A\r\n  \r\nF:B\rU:C\n", { "U:A", "F:B", "U:C" } },
        { "\r\n\t\r\n", {} },
        { "", {} },
        { " U:D \nU:D", { " U:D ", "U:D" } }, // entries are not trimmed
    };
    for (const auto& c : cases)
    {
        store ("favourites", c.raw);
        EXPECT_EQ (readSettingsList ("favourites"), c.entries) << c.raw;
    }
    EXPECT_TRUE (readSettingsList ("neverWritten").isEmpty());
}

TEST_F (PresetListsTest, WritesWithSingleLineFeedsAndSavesAtOnce)
{
    store ("favourites", "\n\nU:A\r\n  \r\nF:B\rU:C\n");
    writeSettingsList ("favourites", readSettingsList ("favourites"));
    EXPECT_EQ (stored ("favourites"), "U:A\nF:B\nU:C");
    EXPECT_EQ (onDisk ("favourites"), "U:A\nF:B\nU:C");

    // A new store reads the same list back from the file.
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ (favouriteKeys(), juce::StringArray ({ "U:A", "F:B", "U:C" }));
}

TEST_F (PresetListsTest, StoresFavouritesWithoutGapsOrRepeats)
{
    storeFavourites ({ "U:A", "", "F:B", "U:A", "u:A" });
    EXPECT_EQ (stored ("favourites"), "U:A\nF:B\nu:A");
    EXPECT_EQ (favouriteKeys(), juce::StringArray ({ "U:A", "F:B", "u:A" }));

    storeFavourites ({});
    EXPECT_TRUE (favouriteKeys().isEmpty());
    EXPECT_EQ (onDisk ("favourites"), "");
}

TEST_F (PresetListsTest, RecentListKeepsTheTenNewestFirst)
{
    pushRecentPreset (false, "Drum Bus Glue");
    pushRecentPreset (true, "Mine");
    pushRecentPreset (false, "Drum Bus Glue");
    EXPECT_EQ (recentPresetKeys(), juce::StringArray ({ "F:Drum Bus Glue", "U:Mine" }));

    pushRecentPreset (true, "Drum Bus Glue"); // a user preset of the same name is another entry
    EXPECT_EQ (recentPresetKeys(), juce::StringArray ({ "U:Drum Bus Glue", "F:Drum Bus Glue", "U:Mine" }));

    for (int i = 1; i <= 11; ++i)
        pushRecentPreset (true, "P" + juce::String (i));
    juce::StringArray expected;
    for (int i = 11; i >= 2; --i)
        expected.add ("U:P" + juce::String (i));
    EXPECT_EQ (recentPresetKeys(), expected);
    EXPECT_EQ (onDisk ("recentPresets"), expected.joinIntoString ("\n"));

    // Repeats stored by someone else collapse into the one at the front.
    store ("recentPresets", "U:X\nU:Y\nU:X\nU:X");
    pushRecentPreset (true, "X");
    EXPECT_EQ (recentPresetKeys(), juce::StringArray ({ "U:X", "U:Y" }));
}

TEST_F (PresetListsTest, HidesOnlyFactoryPresetsOtherThanDefault)
{
    setPresetHidden ("Default", true);
    setPresetHidden ("No Such Preset", true);
    setPresetHidden ("drum bus glue", true);
    EXPECT_EQ (stored ("hiddenPresets"), "<absent>"); // nothing written at all

    setPresetHidden ("Drum Bus Glue", true);
    setPresetHidden ("Kick Punch", true);
    setPresetHidden ("Drum Bus Glue", true);
    EXPECT_EQ (hiddenPresetNames(), juce::StringArray ({ "Drum Bus Glue", "Kick Punch" }));
    EXPECT_EQ (onDisk ("hiddenPresets"), "Drum Bus Glue\nKick Punch");

    setPresetHidden ("Drum Bus Glue", false);
    EXPECT_EQ (hiddenPresetNames(), juce::StringArray ({ "Kick Punch" }));

    // Unhiding what is not hidden still writes the (cleaned) list back.
    store ("hiddenPresets", "\r\nKick Punch\r\n");
    setPresetHidden ("Master Gentle", false);
    EXPECT_EQ (stored ("hiddenPresets"), "Kick Punch");
}

TEST_F (PresetListsTest, ShowingHiddenPresetsIsRemembered)
{
    EXPECT_FALSE (isShowingHiddenPresets());
    setShowingHiddenPresets (true);
    EXPECT_TRUE (isShowingHiddenPresets());
    EXPECT_EQ (onDisk ("showHiddenPresets"), "1");

    juce::DeletedAtShutdown::deleteAll();
    EXPECT_TRUE (isShowingHiddenPresets());
    setShowingHiddenPresets (false);
    EXPECT_FALSE (isShowingHiddenPresets());
}

TEST_F (PresetListsTest, RenamesOrRemovesOneEntry)
{
    struct Case { const char* before; const char* oldKey; const char* newKey; const char* after; };
    const Case cases[] {
        { "U:A\nU:B\nU:C", "U:B", "U:Z", "U:A\nU:Z\nU:C" },       // in place
        { "U:A\nU:B\nU:C", "U:B", "", "U:A\nU:C" },                // removed
        { "U:A\nU:B\nU:C", "U:B", "U:C", "U:A\nU:C" },             // already listed: no duplicate
        { "U:B\nU:A\nU:B", "U:B", "U:Z", "U:Z\nU:A\nU:B" },        // the first one only
        { "U:A\r\n\r\nU:B", "U:B", "U:b", "U:A\nU:b" },            // written back cleanly
        { "U:A\r\n\r\nU:B", "U:X", "U:Y", "U:A\r\n\r\nU:B" },      // not listed: nothing written
        { "U:A\r\n\r\nU:B", "u:a", "U:Y", "U:A\r\n\r\nU:B" },      // exact comparison
        { "U:A\r\n\r\nU:B", "U:B", "U:B", "U:A\r\n\r\nU:B" },      // renamed to itself: kept
    };
    for (const auto& c : cases)
    {
        store ("favourites", c.before);
        renameListEntry ("favourites", c.oldKey, c.newKey);
        EXPECT_EQ (stored ("favourites"), c.after) << c.oldKey << " -> " << c.newKey << " in " << c.before;
    }

    renameListEntry ("recentPresets", "U:A", "U:B");
    EXPECT_EQ (stored ("recentPresets"), "<absent>");
}

namespace
{
// Runs one step of AnotherProcessKeepsItsEdits in a process of its own: this program again,
// running only the disabled case below, in the same home folder. Returns when it has ended.
void runInAnotherProcess (const char* step)
{
    ::setenv ("MORVAST_OTHER_PROCESS_STEP", step, 1);
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE (child.start (juce::StringArray { self, "--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=PresetListsOtherProcess.DISABLED_Step" }));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (30000));
    ::unsetenv ("MORVAST_OTHER_PROCESS_STEP");
    ASSERT_EQ (child.getExitCode(), 0u) << output;
    ASSERT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}

juce::String factoryName (size_t index) { return factoryPresets()[index].name; }

// Preset names of the longest length in several scripts, some with the characters XML needs as
// references, some with a leading "~".
juce::StringArray longestNames (int count)
{
    const char* const pieces[] { "~Тёплый бас ", "夜の雨のコンプ ", "😀🎛🎚 ", "&<>\"' ", "Ελληνικά ", "שלום ", "Warm " };
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
    {
        // The number after the first piece keeps every name different.
        juce::String name;
        for (int k = i; name.length() < maxPresetNameChars; ++k)
            name << juce::String::fromUTF8 (pieces[(size_t) k % std::size (pieces)]) << (k == i ? juce::String (i) + " " : "");
        names.add (name.substring (0, maxPresetNameChars));
    }
    return names;
}

// The lists at their caps, at the longest names.
struct ListsAtCaps
{
    juce::StringArray favourites, recent, hidden;

    ListsAtCaps()
    {
        for (const auto& name : longestNames (favouritesAtLongestNames))
            favourites.add (presetKey (true, name));
        for (const auto& name : longestNames (maxRecentPresets))
            recent.add (presetKey (false, name));
        for (size_t i = 1; i < factoryPresets().size(); ++i)
            hidden.add (factoryName (i));
    }

    void expectRead() const
    {
        EXPECT_EQ (favouriteKeys(), favourites);
        EXPECT_EQ (recentPresetKeys(), recent);
        EXPECT_EQ (hiddenPresetNames(), hidden);
        EXPECT_EQ (vellun::settings::properties().getValue ("tooltips"), "0");
    }
};
} // namespace

// The other process's part of AnotherProcessKeepsItsEdits; it runs only from there.
TEST (PresetListsOtherProcess, DISABLED_Step)
{
    const juce::String step (std::getenv ("MORVAST_OTHER_PROCESS_STEP") != nullptr ? std::getenv ("MORVAST_OTHER_PROCESS_STEP") : "");
    if (step == "readCaps")
    {
        ListsAtCaps().expectRead();
        return;
    }
    ASSERT_EQ (step, "edit");
    pushRecentPreset (false, "There");
    setPresetHidden (factoryName (2), true);
    changeFavourites (favouriteKeys(), juce::StringArray { "U:Mine", "F:There" });
    vellun::settings::properties().setValue ("tooltips", false);
}

TEST_F (PresetListsTest, AnotherProcessKeepsItsEdits)
{
    // This process reads the file once and keeps its values in memory; the other process edits
    // the same lists in between.
    pushRecentPreset (false, "Here");
    setPresetHidden (factoryName (1), true);
    changeFavourites ({}, { "U:Mine" });
    const auto shownFavourites = favouriteKeys();

    runInAnotherProcess ("edit");

    pushRecentPreset (true, "Later");
    setPresetHidden (factoryName (3), true);
    // The browser of this process still shows only its own favourite.
    changeFavourites (shownFavourites, { "U:Mine", "F:Third" });
    changeFavourites ({ "U:Mine", "F:Third" }, { "F:Third" });

    const juce::String recent ("U:Later\nF:There\nF:Here");
    const auto hidden = juce::StringArray { factoryName (1), factoryName (2), factoryName (3) }.joinIntoString ("\n");
    EXPECT_EQ (onDisk ("recentPresets"), recent);
    EXPECT_EQ (onDisk ("hiddenPresets"), hidden);
    EXPECT_EQ (onDisk ("favourites"), "F:There\nF:Third");
    EXPECT_EQ (onDisk ("tooltips"), "0");
    EXPECT_EQ (stored ("recentPresets"), recent);
    EXPECT_EQ (stored ("hiddenPresets"), hidden);
    EXPECT_EQ (stored ("favourites"), "F:There\nF:Third");
    EXPECT_EQ (stored ("tooltips"), "0");
}

TEST_F (PresetListsTest, ListsAtTheirCapsReadBackInAnotherProcess)
{
    const ListsAtCaps lists;
    ASSERT_EQ (lists.favourites.size(), favouritesAtLongestNames);
    ASSERT_EQ (lists.favourites[0].length(), 2 + maxPresetNameChars);
    storeFavourites (lists.favourites);
    writeSettingsList (listKeys::recentPresets, lists.recent);
    writeSettingsList (listKeys::hiddenPresets, lists.hidden);
    vellun::settings::properties().setValue ("tooltips", false);

    // A new store of this process, and another process, read them all back.
    juce::DeletedAtShutdown::deleteAll();
    lists.expectRead();
    runInAnotherProcess ("readCaps");
}
