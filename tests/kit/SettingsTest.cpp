#include "kit/services/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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

namespace
{
// The bytes of a settings file as the framework writes it, with "tooltips" off and then `rest`
// inside the root.
std::string settingsText (const juce::String& rest)
{
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"tooltips\" val=\"0\"/>\n" + rest)
        .toStdString();
}

struct DamagedFile
{
    const char* what;
    std::string bytes;
};

std::vector<DamagedFile> damagedFiles()
{
    return {
        { "not XML", "<<< not xml" },
        { "cut short", settingsText ("  <VALUE name=\"presetKeepOpen\"") },
        // 150 KB: a reader that recurses per element runs out of stack.
        { "50,000 nested elements", settingsText (juce::String::repeatedString ("<a>", 50000)) },
        // Nesting that a reader which only skips quoted values would not see: a character
        // reference cut short swallows the closing quote, and a comment inside a tag hides its "/>".
        { "elements inside a value after a broken character reference",
          settingsText ("  <VALUE name=\"a\" val=\"&#x41\"/>\n  <VALUE name=\"b\" val=\""
                        + juce::String::repeatedString ("<a>", 50000) + "\"/>\n</PROPERTIES>\n") },
        // A UTF-8 lead byte without its continuation bytes: the parser steps over the closing
        // quote as if it were one.
        { "elements inside a value after a broken UTF-8 sequence",
          settingsText ("  <VALUE name=\"a\" val=\"") + "\xf1"
              + ("\"/>\n  <VALUE name=\"b\" val=\"" + juce::String::repeatedString ("<a>", 50000) + "\"/>\n</PROPERTIES>\n").toStdString() },
        { "a comment inside a tag",
          settingsText ("  <VALUE name=\"a\" <!-- /> -->>" + juce::String::repeatedString ("<a>", 50000)) },
        { "nested deeper than a settings file ever is, then closed",
          settingsText (juce::String::repeatedString ("<a>", 200) + juce::String::repeatedString ("</a>", 200) + "</PROPERTIES>\n") },
        { "more values than a settings file holds",
          settingsText (juce::String::repeatedString ("  <VALUE name=\"k\" val=\"\"/>\n", vellun::settings::fileLimits.maxElements)
                        + "</PROPERTIES>\n") },
        // The parser's time grows with the square of the references in one value.
        { "more character references than a settings file holds",
          settingsText ("  <VALUE name=\"k\" val=\"" + juce::String::repeatedString ("a&#10;", vellun::settings::fileLimits.maxReferences + 1)
                        + "\"/>\n</PROPERTIES>\n") },
        // Well formed, but larger than any settings file the store writes: not read at all.
        { "one byte too large",
          [] {
              const auto head = settingsText ("  <VALUE name=\"pad\" val=\"");
              const std::string tail ("\"/>\n</PROPERTIES>\n");
              const auto pad = vellun::settings::fileLimits.maxBytes + 1 - (juce::int64) (head.size() + tail.size());
              return head + std::string ((size_t) pad, 'x') + tail;
          }() },
    };
}
} // namespace

TEST_F (Settings, DamagedFileGivesDefaultsAndTheNextWriteRepairsIt)
{
    const auto file = vellun::settings::file();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    for (const auto& damaged : damagedFiles())
    {
        SCOPED_TRACE (damaged.what);

        // Read when the store is built.
        ASSERT_TRUE (file.replaceWithData (damaged.bytes.data(), damaged.bytes.size()));
        juce::DeletedAtShutdown::deleteAll();
        auto& fresh = vellun::settings::properties();
        EXPECT_TRUE (fresh.getBoolValue ("tooltips", true));
        EXPECT_FALSE (fresh.containsKey ("pad"));
        EXPECT_EQ (fresh.getAllProperties().size(), 0);

        fresh.setValue ("presetKeepOpen", true);
        juce::PropertiesFile repaired (file, vellun::settings::options());
        EXPECT_TRUE (repaired.isValidFile());
        EXPECT_EQ (repaired.getAllProperties().size(), 1);
        EXPECT_EQ (repaired.getValue ("presetKeepOpen"), "1");

        // Read again before a write of a live store: what the store holds is written over it.
        ASSERT_TRUE (file.replaceWithData (damaged.bytes.data(), damaged.bytes.size()));
        fresh.setValue ("showHiddenPresets", true);
        juce::PropertiesFile rewritten (file, vellun::settings::options());
        EXPECT_EQ (rewritten.getAllProperties().size(), 2);
        EXPECT_EQ (rewritten.getValue ("presetKeepOpen"), "1");
        EXPECT_EQ (rewritten.getValue ("showHiddenPresets"), "1");
    }
}

TEST_F (Settings, EveryFileTheStoreWritesReadsBack)
{
    auto& store = vellun::settings::properties();
    // Values are text, whatever they look like: one that is itself nested XML is kept as text,
    // exactly, not taken apart into elements.
    const auto nested = juce::String::repeatedString ("<a>", 1000) + juce::String::repeatedString ("</a>", 1000);
    store.setValue ("favourites", nested);
    store.setValue ("recentPresets", "<b x=\"1\">text</b>");

    // A value that would take the file past what the store reads is kept only in memory; once it
    // is gone, changes reach the file again.
    const juce::String tooLarge[] = {
        juce::String::repeatedString ("y", (int) vellun::settings::fileLimits.maxBytes),
        juce::String::repeatedString ("U:A\n", vellun::settings::fileLimits.maxReferences),
    };
    for (const auto& value : tooLarge)
    {
        const auto written = vellun::settings::file().loadFileAsString();
        store.setValue ("hiddenPresets", value);
        EXPECT_EQ (vellun::settings::file().loadFileAsString(), written);
        EXPECT_EQ (store.getValue ("hiddenPresets"), value);
        store.removeValue ("hiddenPresets");
    }
    store.setValue ("tooltips", false);

    juce::DeletedAtShutdown::deleteAll();
    auto& reread = vellun::settings::properties();
    EXPECT_EQ (reread.getValue ("favourites"), nested);
    EXPECT_EQ (reread.getValue ("recentPresets"), "<b x=\"1\">text</b>");
    EXPECT_FALSE (reread.containsKey ("hiddenPresets"));
    EXPECT_FALSE (reread.getBoolValue ("tooltips", true));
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
