#include "kit/services/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Each test gets a fresh home folder and a fresh store built from it.
class Settings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::DeletedAtShutdown::deleteAll();
        home = juce::File::createTempFile ("home");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        juce::DeletedAtShutdown::deleteAll();
        home.deleteRecursively();
    }

    juce::File home;
};
} // namespace

TEST_F (Settings, DefaultsAndFirstChange)
{
    const auto file = home.getChildFile (".config/Vellun DSP/MORVAST-36/settings.xml");
    EXPECT_EQ (vellun::settings::file(), file);
    EXPECT_EQ (vellun::settings::folder(), file.getParentDirectory());

    auto& store = vellun::settings::properties();
    EXPECT_TRUE (store.getBoolValue ("tooltips", true));
    EXPECT_TRUE (store.getBoolValue ("checkForUpdates", true));
    EXPECT_FALSE (store.getBoolValue ("presetKeepOpen", false));
    EXPECT_FALSE (store.getBoolValue ("showHiddenPresets", false));
    EXPECT_TRUE (store.getValue ("favourites").isEmpty());
    EXPECT_EQ (store.getValue ("lastUpdateCheck", "0"), "0");
    EXPECT_FALSE (file.exists()) << "building the store must not create the file";
    EXPECT_FALSE (file.getParentDirectory().exists());

    store.setValue ("tooltips", false);
    // On disk as soon as setValue returns, without an explicit save.
    ASSERT_TRUE (file.existsAsFile());
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (file.loadFileAsString().contains ("tooltips"));
    EXPECT_EQ (vellun::settings::currentFolder(), file.getParentDirectory());
}

TEST_F (Settings, FollowsTheXdgConfigFolder)
{
    const auto elsewhere = home.getChildFile ("cfg");
    ::setenv ("XDG_CONFIG_HOME", elsewhere.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (vellun::settings::file(), elsewhere.getChildFile ("Vellun DSP/MORVAST-36/settings.xml"));
    ::setenv ("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_EQ (vellun::settings::file(), home.getChildFile (".config/Vellun DSP/MORVAST-36/settings.xml"));
    ::unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (vellun::settings::file(), home.getChildFile (".config/Vellun DSP/MORVAST-36/settings.xml"));
}

TEST_F (Settings, OneStoreForTheProcessAndKeysDifferByCase)
{
    vellun::settings::properties().setValue ("favourites", "F:Default\nU:Mine");
    EXPECT_EQ (&vellun::settings::properties(), &vellun::settings::properties());
    EXPECT_EQ (vellun::settings::properties().getValue ("favourites"), "F:Default\nU:Mine");

    vellun::settings::properties().setValue ("Tooltips", false);
    EXPECT_TRUE (vellun::settings::properties().getBoolValue ("tooltips", true));
    EXPECT_FALSE (vellun::settings::properties().getBoolValue ("Tooltips", true));
}

TEST_F (Settings, ReleasedAtShutdownAndRebuiltFromTheFile)
{
    auto* first = &vellun::settings::properties();
    first->setValue ("presetKeepOpen", true);
    first->setValue ("recentPresets", "F:Default");

    juce::DeletedAtShutdown::deleteAll();

    auto& second = vellun::settings::properties();
    EXPECT_TRUE (second.getBoolValue ("presetKeepOpen", false));
    EXPECT_EQ (second.getValue ("recentPresets"), "F:Default");
}

TEST_F (Settings, UnreadableFileGivesDefaults)
{
    const auto file = vellun::settings::file();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("<<< not xml"));
    EXPECT_TRUE (vellun::settings::properties().getBoolValue ("tooltips", true));
    EXPECT_EQ (vellun::settings::properties().getValue ("favourites"), "");
}

TEST_F (Settings, ConcurrentWritersAreSerialised)
{
    // The update check writes from its own thread while the message thread writes too.
    juce::Thread::launch ([] {
        for (int i = 0; i < 50; ++i)
            vellun::settings::properties().setValue ("lastUpdateCheck", juce::String (i));
    });
    for (int i = 0; i < 50; ++i)
        vellun::settings::properties().setValue ("favourites", "F:" + juce::String (i));
    juce::Thread::sleep (200);
    EXPECT_EQ (vellun::settings::properties().getValue ("favourites"), "F:49");
    const auto reread = juce::parseXML (vellun::settings::file());
    EXPECT_NE (reread, nullptr);
}

TEST_F (Settings, StoresOfTwoProcessesKeepEachOthersChanges)
{
    // Two stores on one file, as two processes have them: each read the file once.
    using vellun::settings::SharedPropertiesFile;
    const auto file = vellun::settings::file();
    SharedPropertiesFile first (file, vellun::settings::options());
    SharedPropertiesFile second (file, vellun::settings::options());
    const auto appendTo = [] (const char* key, const char* entry) {
        return [key, entry] (juce::PropertiesFile& store) {
            auto list = juce::StringArray::fromLines (store.getValue (key));
            list.removeEmptyStrings();
            list.add (entry);
            store.setValue (key, list.joinIntoString ("\n"));
        };
    };

    first.setValue ("tooltips", false);
    second.setValue ("presetKeepOpen", true); // its copy without "tooltips" puts nothing back
    first.edit (appendTo ("favourites", "U:One"));
    second.edit (appendTo ("favourites", "F:Two"));
    first.edit (appendTo ("favourites", "F:Three"));
    second.removeValue ("presetKeepOpen");
    first.setValue ("checkForUpdates", false);

    juce::PropertiesFile onDisk (file, vellun::settings::options());
    EXPECT_EQ (onDisk.getValue ("tooltips"), "0");
    EXPECT_FALSE (onDisk.containsKey ("presetKeepOpen"));
    EXPECT_EQ (onDisk.getValue ("checkForUpdates"), "0");
    EXPECT_EQ (onDisk.getValue ("favourites"), "U:One\nF:Two\nF:Three");

    // A value changed in both: the later write wins, whole.
    second.setValue ("lastUpdateCheck", "100");
    first.setValue ("lastUpdateCheck", "200");
    EXPECT_EQ (juce::PropertiesFile (file, vellun::settings::options()).getValue ("lastUpdateCheck"), "200");

    // A damaged file costs the other store nothing it holds.
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"tooltips\""));
    second.setValue ("showHiddenPresets", true);
    juce::PropertiesFile repaired (file, vellun::settings::options());
    EXPECT_EQ (repaired.getValue ("favourites"), "U:One\nF:Two\nF:Three");
    EXPECT_EQ (repaired.getValue ("showHiddenPresets"), "1");
}
