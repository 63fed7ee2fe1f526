#include "kit/services/Settings.h"

#include "kit/services/Diagnostics.h"

#include "support/AnotherAccount.h"
#include "support/CaseInAnotherProcess.h"
#include "support/FileSizeLimit.h"
#include "support/FileSystemOfItsOwn.h"
#include "support/LastLogLine.h"
#include "support/PasswordHome.h"
#include "support/MutatedSettingsFiles.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A stand-in for the system's open() and read() in this program: while a failure is set for a
// file, opening it, or reading from it, fails with the failure's error, as on a failing disk
// (EIO), a network home gone stale (ESTALE) or a file the user may not read (EACCES, which
// permissions never give root). Every other call goes to the system as it is.
struct FailingFile
{
    std::atomic<bool> active { false };
    bool onOpen = false;
    int error = 0;
    dev_t device = 0;
    ino_t inode = 0;
} failing;

bool isFailingFile (const struct stat& info)
{
    return failing.active && info.st_dev == failing.device && info.st_ino == failing.inode;
}

// Sets the failure for the file while it lives.
struct ScopedReadFailure
{
    ScopedReadFailure (const juce::File& file, bool onOpen, int error)
    {
        struct stat info {};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return;
        failing.onOpen = onOpen;
        failing.error = error;
        failing.device = info.st_dev;
        failing.inode = info.st_ino;
        failing.active = true;
    }
    ~ScopedReadFailure() { failing.active = false; }
};
} // namespace

extern "C" int open (const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list arguments;
        va_start (arguments, flags);
        mode = (mode_t) va_arg (arguments, int);
        va_end (arguments);
    }
    struct stat info {};
    if (failing.active && failing.onOpen && ::stat (path, &info) == 0 && isFailingFile (info))
    {
        errno = failing.error;
        return -1;
    }
    return (int) ::syscall (SYS_openat, AT_FDCWD, path, flags, mode);
}

extern "C" ssize_t read (int fd, void* buffer, size_t size)
{
    struct stat info {};
    if (failing.active && ! failing.onOpen && ::fstat (fd, &info) == 0 && isFailingFile (info))
    {
        errno = failing.error;
        return -1;
    }
    return (ssize_t) ::syscall (SYS_read, fd, buffer, size);
}

namespace
{
// A stand-in for the system's flock() in this program: while a failure is set, every flock fails
// with it, as on a file system that keeps no locks (ENOLCK on an NFS home whose lock daemon is not
// running, EOPNOTSUPP or EINVAL on some network and FUSE file systems).
std::atomic<int> flockFailure { 0 };

struct ScopedFlockFailure
{
    explicit ScopedFlockFailure (int error) { flockFailure = error; }
    ~ScopedFlockFailure() { flockFailure = 0; }
};
} // namespace

extern "C" int flock (int fd, int operation)
{
    if (const int error = flockFailure; error != 0)
    {
        errno = error;
        return -1;
    }
    return (int) ::syscall (SYS_flock, fd, operation);
}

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

namespace
{
// Every file and folder below `root`, as paths relative to it.
juce::StringArray everythingBelow (const juce::File& root)
{
    juce::StringArray names;
    for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        names.add (f.getRelativePathFrom (root));
    names.sort (false);
    return names;
}

// Where the framework's inter-process lock would keep a settings file's lock, in the temporary
// folder every account shares: the store makes nothing there (its lock lies in the settings folder).
juce::File lockFileOf (const juce::File& settingsFile)
{
    const juce::File varTmp ("/var/tmp");
    return (varTmp.isDirectory() ? varTmp : juce::File ("/tmp"))
        .getChildFile ("morvast36-settings-" + juce::String::toHexString (settingsFile.getFullPathName().hashCode64()));
}

// The bytes of the home folder's path with `rest` after it.
std::string bytesBelow (const juce::File& root, const char* rest) { return root.getFullPathName().toStdString() + rest; }
} // namespace

namespace
{
// How the environment names the config folder, and where the settings then live.
struct FolderCase
{
    const char* what;
    const char* xdg;       // XDG_CONFIG_HOME below the home folder, "~..." as it is; null: unset
    const char* home;      // HOME below the home folder when it starts with "/", else as it is; null: the home folder itself
    const char* folder;    // where the settings live, below the home folder; null: nowhere
    const char* stringsFolder = nullptr; // for a folder that cannot be named: the one its framework string names
    bool homeUnset = false;              // HOME unset: the password entry names the home folder
    const char* passwordHome = nullptr;  // the password entry's home folder ("-": no entry); null: as it is
};

const FolderCase folderCases[] {
    { "an overlong NUL in XDG_CONFIG_HOME", "/cfg\xc0\x80" "ddd", nullptr, nullptr, "/cfg\xef\xbf\xbd" "ddd" },
    { "an overlong three-byte NUL in XDG_CONFIG_HOME", "/cfg\xe0\x80\x80" "ddd", nullptr, nullptr, "/cfg\xef\xbf\xbd" "ddd" },
    { "a five-byte form in XDG_CONFIG_HOME", "/cfg\xf8\x88\x80\x80\x80" "ddd", nullptr, nullptr,
      "/cfg\xef\xbf\xbd\xef\xbf\xbd" "ddd" },
    { "a four-byte lead cut short in XDG_CONFIG_HOME", "/cfg\xf0\x93" "ddd", nullptr, nullptr, "/cfg\xef\xbf\xbd" "ddd" },
    { "a surrogate in XDG_CONFIG_HOME", "/cfg\xed\xa0\x80" "ddd", nullptr, nullptr, nullptr },
    { "a home folder that is not UTF-8, XDG_CONFIG_HOME unset", nullptr, "/home\xc0\x80" "ddd", nullptr,
      "/home\xef\xbf\xbd" "ddd/.config" },
    { "a home folder that is not UTF-8, XDG_CONFIG_HOME relative", "relative\xc0\x80", "/home\xc0\x80" "ddd", nullptr,
      "/home\xef\xbf\xbd" "ddd/.config" },
    { "XDG_CONFIG_HOME below a home folder that is not UTF-8", "~/cfg", "/home\xf0\x93" "ddd", nullptr,
      "/home\xef\xbf\xbd" "ddd/cfg" },
    // A home folder that is no absolute path names no folder: not the working directory's, not
    // one at the root, and a "~" in it is not expanded again.
    { "HOME \"~\"", nullptr, "~", nullptr },
    { "HOME \"~/x\"", nullptr, "~/x", nullptr },
    { "HOME \"~\", XDG_CONFIG_HOME below it", "~/cfg", "~", nullptr },
    { "HOME empty", nullptr, "", nullptr },
    { "HOME relative", nullptr, "relhome", nullptr },
    { "HOME relative, XDG_CONFIG_HOME relative", "cfg", "relhome", nullptr },
    { "HOME unset, the password entry's home \"~\"", nullptr, nullptr, nullptr, nullptr, true, "~" },
    { "HOME unset, the password entry's home empty", nullptr, nullptr, nullptr, nullptr, true, "" },
    { "HOME unset, no password entry", nullptr, nullptr, nullptr, nullptr, true, "-" },
    // Folders that can be named: the settings live exactly there.
    { "XDG_CONFIG_HOME beyond ASCII", "/Einstellungen \xd0\x96\xe5\xa4\x9c\xf0\x9f\x98\x80", "/home\xc0\x80",
      "/Einstellungen \xd0\x96\xe5\xa4\x9c\xf0\x9f\x98\x80" },
    { "a home folder beyond ASCII, XDG_CONFIG_HOME unset", nullptr, "/h\xc3\xa9me \xe5\xa4\x9c",
      "/h\xc3\xa9me \xe5\xa4\x9c/.config" },
    { "XDG_CONFIG_HOME relative and not UTF-8, the home folder beyond ASCII", "cfg\xc0\x80", "/h\xc3\xa9me",
      "/h\xc3\xa9me/.config" },
    { "XDG_CONFIG_HOME below a home folder beyond ASCII", "~/cfg", "/h\xc3\xa9me", "/h\xc3\xa9me/cfg" },
    { "XDG_CONFIG_HOME absolute, HOME \"~\"", "/cfg", "~", "/cfg" },
    { "XDG_CONFIG_HOME absolute, HOME unset, the password entry's home \"~\"", "/cfg", nullptr, "/cfg", nullptr, true, "~" },
};
} // namespace

TEST_F (Settings, AFolderWhosePathIsNotUtf8IsNeverNamed)
{
    // Each case in a process of its own: the environment's home folder reaches the framework's
    // home lookup too, and a case that crashes there fails here.
    for (int i = 0; i < (int) std::size (folderCases); ++i)
    {
        const auto run = morvast::test::runCaseInAnotherProcess ("Settings.DISABLED_FolderCase", i);
        EXPECT_TRUE (run.passed) << folderCases[i].what << "\n" << run.describe();
    }
}

// One row of AFolderWhosePathIsNotUtf8IsNeverNamed; it runs only from there.
TEST_F (Settings, DISABLED_FolderCase)
{
    // The environment names the config folder as bytes. When the folder it names is not UTF-8,
    // a framework string of it names another folder (each broken sequence a U+FFFD); when the
    // home folder is no absolute path, it names none. The store keeps its values in memory, and
    // nothing is read or written, there or anywhere else.
    const auto index = morvast::test::caseIndex();
    ASSERT_TRUE (index >= 0 && index < (int) std::size (folderCases));
    const auto& c = folderCases[index];
    SCOPED_TRACE (c.what);

    const auto inFolder = [] (const juce::File& base) { return base.getChildFile ("Vellun DSP/MORVAST-36"); };
    // The working directory is below the home folder, so that a path taken relative to it shows.
    ASSERT_TRUE (home.getChildFile ("work").createDirectory() && home.getChildFile ("work").setAsCurrentWorkingDirectory());
    if (c.passwordHome != nullptr)
        ::setenv ("MORVAST_TEST_PASSWORD_HOME", c.passwordHome, 1);
    if (c.homeUnset)
        ::unsetenv ("HOME");
    else if (c.home == nullptr)
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    else
        ::setenv ("HOME", (c.home[0] == '/' ? bytesBelow (home, c.home) : std::string (c.home)).c_str(), 1);
    if (c.xdg == nullptr)
        ::unsetenv ("XDG_CONFIG_HOME");
    else
        ::setenv ("XDG_CONFIG_HOME", (c.xdg[0] == '/' ? bytesBelow (home, c.xdg) : std::string (c.xdg)).c_str(), 1);

    if (c.folder != nullptr)
    {
        const auto folder = inFolder (juce::File (juce::String::fromUTF8 (bytesBelow (home, c.folder).c_str())));
        EXPECT_EQ (vellun::settings::folder(), folder);
        EXPECT_EQ (vellun::settings::file(), folder.getChildFile ("settings.xml"));
        vellun::settings::properties().setValue ("tooltips", false);
        vellun::diagnostics::writeLog ("a line");
        EXPECT_TRUE (folder.getChildFile ("settings.xml").existsAsFile());
        EXPECT_TRUE (folder.getChildFile ("logs/morvast.log").existsAsFile());
        EXPECT_EQ (vellun::diagnostics::logFile(), folder.getChildFile ("logs/morvast.log"));
        // The paths as the log and the system report show them.
        const auto paths = vellun::diagnostics::pathLines();
        EXPECT_TRUE (paths[0].startsWith ("Settings: ") && paths[0].endsWith ("MORVAST-36")) << paths[0];
        EXPECT_TRUE (paths[1].startsWith ("Log: ") && paths[1].endsWith ("morvast.log")) << paths[1];
        return;
    }

    EXPECT_EQ (vellun::settings::file().getFullPathName(), juce::String());
    EXPECT_EQ (vellun::settings::folder().getFullPathName(), juce::String());
    EXPECT_EQ (vellun::diagnostics::logFolder().getFullPathName(), juce::String());
    EXPECT_EQ (vellun::diagnostics::logFile().getFullPathName(), juce::String());

    // Values where a framework string of the path would look: never read.
    std::optional<juce::File> elsewhere;
    if (c.stringsFolder != nullptr)
    {
        elsewhere = inFolder (juce::File (juce::String::fromUTF8 (bytesBelow (home, c.stringsFolder).c_str())))
                        .getChildFile ("settings.xml");
        ASSERT_TRUE (elsewhere->getParentDirectory().createDirectory());
        ASSERT_TRUE (vellun::settings::writeFile (*elsewhere, [] {
            juce::StringPairArray values;
            values.set ("presetKeepOpen", "1");
            return values;
        }()));
        lockFileOf (*elsewhere).deleteFile();
    }
    lockFileOf (juce::File()).deleteFile();
    const auto before = everythingBelow (home);

    auto& store = vellun::settings::properties();
    EXPECT_EQ (store.getAllProperties().size(), 0);
    EXPECT_EQ (vellun::settings::currentFolder().getFullPathName(), juce::String());
    store.setValue ("tooltips", false);
    vellun::settings::edit ([] (juce::PropertiesFile& s) { s.setValue ("favourites", "U:Mine"); });
    EXPECT_FALSE (store.getBoolValue ("tooltips", true)) << "kept in memory";
    EXPECT_EQ (store.getValue ("favourites"), "U:Mine");
    EXPECT_FALSE (store.containsKey ("presetKeepOpen"));
    vellun::diagnostics::writeLog ("a line that goes nowhere");
    EXPECT_TRUE (vellun::diagnostics::pathLines()[0].startsWith ("Settings: not kept")) << vellun::diagnostics::pathLines()[0];
    EXPECT_EQ (vellun::diagnostics::pathLines()[1], "Log: not written");
    juce::DeletedAtShutdown::deleteAll(); // the store's last chance to write

    EXPECT_EQ (everythingBelow (home).joinIntoString ("\n"), before.joinIntoString ("\n")) << "nothing written below the home folder";
    EXPECT_FALSE (lockFileOf (juce::File()).exists()) << "no lock file";
    if (elsewhere.has_value())
    {
        EXPECT_FALSE (lockFileOf (*elsewhere).exists()) << "no lock file";
        EXPECT_EQ (vellun::settings::readFile (*elsewhere).value_or (juce::StringPairArray()).size(), 1) << "left as it was";
    }
    for (const char* root : { "/logs", "/Presets", "/settings.xml", "/morvast.log", "/.config/Vellun DSP", "/Vellun DSP" })
        EXPECT_FALSE (juce::File (root).exists()) << root;
}

// The framework's own home lookups, reached directly rather than through the store (which
// refuses such homes before the framework sees them): a home that is named but is no absolute
// path, or none at all, is no folder, and a path of "~" or "~/..." is then no path, neither one
// at the root nor one in the working directory. An absolute home is taken as it stands.
namespace
{
struct FrameworkHomeCase
{
    const char* what;
    const char* home;         // HOME; nullptr: unset
    const char* passwordHome; // the password entry's home ("-": no entry); nullptr: the real one
    bool homeIsNamed;         // the lookups give paths below the home folder
};

const FrameworkHomeCase frameworkHomeCases[] = {
    { "HOME empty", "", nullptr, false },
    { "HOME relative", "relhome", nullptr, false },
    { "HOME a tilde", "~", nullptr, false },
    { "HOME a tilde path", "~/x", nullptr, false },
    { "HOME unset, the password entry's home empty", nullptr, "", false },
    { "HOME unset, the password entry's home relative", nullptr, "relhome", false },
    { "HOME unset, the password entry's home a tilde", nullptr, "~", false },
    { "HOME unset, no password entry", nullptr, "-", false },
    { "HOME absolute", "/", nullptr, true },
    { "HOME unset, the password entry's home absolute", nullptr, "/", true },
};
} // namespace

TEST (FrameworkHome, ATildeStandsForNoPathWhenThereIsNoHome)
{
    // Each case in a process of its own: a lookup that asks for the home folder again without
    // end ends the process.
    for (int i = 0; i < (int) std::size (frameworkHomeCases); ++i)
    {
        const auto run = morvast::test::runCaseInAnotherProcess ("FrameworkHome.DISABLED_Case", i);
        EXPECT_TRUE (run.passed) << frameworkHomeCases[i].what << "\n" << run.describe();
    }
}

// One row of ATildeStandsForNoPathWhenThereIsNoHome; it runs only from there.
TEST (FrameworkHome, DISABLED_Case)
{
    const auto index = morvast::test::caseIndex();
    ASSERT_TRUE (index >= 0 && index < (int) std::size (frameworkHomeCases));
    const auto& c = frameworkHomeCases[index];
    SCOPED_TRACE (c.what);

    // A path taken relative to the working directory would show as one below this folder.
    const auto work = juce::File::createTempFile ("work");
    ASSERT_TRUE (work.createDirectory() && work.setAsCurrentWorkingDirectory());
    // An absolute home is a folder of this test's own.
    const auto absoluteHome = work.getChildFile ("home").getFullPathName().toStdString();
    const auto named = [&absoluteHome] (const char* text) { return std::strcmp (text, "/") == 0 ? absoluteHome : std::string (text); };
    if (c.home != nullptr)
        ::setenv ("HOME", named (c.home).c_str(), 1);
    else
        ::unsetenv ("HOME");
    if (c.passwordHome != nullptr)
        ::setenv ("MORVAST_TEST_PASSWORD_HOME", named (c.passwordHome).c_str(), 1);

    const juce::String home = c.homeIsNamed ? juce::String (absoluteHome) : juce::String();
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName(), home);
    const std::pair<const char*, juce::String> paths[] = {
        { "~", home },
        { "~/", home },
        { "~/notes.txt", c.homeIsNamed ? home + "/notes.txt" : juce::String() },
        { "~/a/b", c.homeIsNamed ? home + "/a/b" : juce::String() },
    };
    for (const auto& [path, expected] : paths)
        EXPECT_EQ (juce::File (path).getFullPathName(), expected) << path;
    work.deleteRecursively();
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
        // Each character is at most one reference.
        { "more character references than a settings file holds characters",
          settingsText ("  <VALUE name=\"k\" val=\"" + juce::String::repeatedString ("a&#10;", vellun::settings::fileLimits.maxReferences + 1)
                        + "\"/>\n</PROPERTIES>\n") },
        { "a value written as XML with more character references than a settings file holds characters",
          settingsText ("  <VALUE name=\"k\"><v a=\"" + juce::String::repeatedString ("a&#10;", vellun::settings::fileLimits.maxReferences + 1)
                        + "\"/></VALUE>\n</PROPERTIES>\n") },
        // The framework's parser never returns on a processing instruction followed by text
        // inside an element, whether a value's, the root's or one inside a value.
        { "a processing instruction and text in a value",
          "<PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE name=\"b\"><?p?>x</VALUE></PROPERTIES>" },
        { "a processing instruction and text in the favourites",
          settingsText ("  <VALUE name=\"favourites\"><?x y?>U:Warm</VALUE>\n</PROPERTIES>\n") },
        { "text around a processing instruction in a value",
          settingsText ("  <VALUE name=\"b\">x<?p?>y</VALUE>\n</PROPERTIES>\n") },
        { "a processing instruction and text in the root", settingsText ("  <?p?>x\n</PROPERTIES>\n") },
        { "a processing instruction and text in a value's element",
          settingsText ("  <VALUE name=\"b\"><v><?p?>x</v></VALUE>\n</PROPERTIES>\n") },
        { "an attribute value cut after \"&\" and stray continuation bytes",
          settingsText ("  <VALUE name=\"a\" val=\"x&") + "\x80\xbf\x80\"/>\n</PROPERTIES>\n" },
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

namespace
{
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        return "<unreadable>";
    // The bytes themselves: a string made of them would hold U+FFFD for each broken sequence.
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

using morvast::test::lastLogLine;
} // namespace

TEST_F (Settings, DamagedFileIsKeptAsideAndTheNextWriteRepairsIt)
{
    const auto file = vellun::settings::file();
    // An earlier damaged copy, which no later one replaces: each goes to the first name not taken.
    const auto earlier = file.getSiblingFile ("settings.damaged.xml");
    const auto aside = file.getSiblingFile ("settings.damaged-2.xml");
    const std::string earlierBytes = "an earlier damaged copy";
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    // Every read runs under a watchdog: a reader that loops fails the test instead of hanging it.
    morvast::test::Watchdog watchdog;
    watchdog.run ([&] (morvast::test::Watchdog& step) {
        for (const auto& damaged : damagedFiles())
        {
            SCOPED_TRACE (damaged.what);
            step.step (std::string ("reading the settings file with ") + damaged.what);

            // Read when the store is built.
            ASSERT_TRUE (earlier.replaceWithData (earlierBytes.data(), earlierBytes.size()));
            aside.deleteFile();
            ASSERT_TRUE (file.replaceWithData (damaged.bytes.data(), damaged.bytes.size()));
            juce::DeletedAtShutdown::deleteAll();
            auto& fresh = vellun::settings::properties();
            EXPECT_TRUE (fresh.getBoolValue ("tooltips", true));
            EXPECT_FALSE (fresh.containsKey ("pad"));
            EXPECT_EQ (fresh.getAllProperties().size(), 0);
            EXPECT_TRUE (bytesOf (file) == damaged.bytes) << "reading alone changes nothing";

            // The next write first moves the damaged file aside, whole, beside the earlier copy,
            // and says so in the log.
            fresh.setValue ("presetKeepOpen", true);
            EXPECT_TRUE (bytesOf (aside) == damaged.bytes) << "the damaged copy beside the file";
            EXPECT_TRUE (bytesOf (earlier) == earlierBytes) << "the earlier copy stays";
            EXPECT_TRUE (lastLogLine().contains ("settings.damaged-2.xml")) << lastLogLine();
            juce::PropertiesFile repaired (file, vellun::settings::options());
            EXPECT_TRUE (repaired.isValidFile());
            EXPECT_EQ (repaired.getAllProperties().size(), 1);
            EXPECT_EQ (repaired.getValue ("presetKeepOpen"), "1");

            // A readable file is never moved aside.
            aside.deleteFile();
            fresh.setValue ("tooltips", false);
            EXPECT_FALSE (aside.exists());

            // Damaged again before a write of a live store: moved aside as well, and what the store
            // holds is written anew.
            ASSERT_TRUE (file.replaceWithData (damaged.bytes.data(), damaged.bytes.size()));
            fresh.setValue ("showHiddenPresets", true);
            EXPECT_TRUE (bytesOf (aside) == damaged.bytes) << "the damaged copy beside the file";
            EXPECT_TRUE (bytesOf (earlier) == earlierBytes) << "the earlier copy stays";
            juce::PropertiesFile rewritten (file, vellun::settings::options());
            EXPECT_EQ (rewritten.getAllProperties().size(), 3);
            EXPECT_EQ (rewritten.getValue ("presetKeepOpen"), "1");
            EXPECT_EQ (rewritten.getValue ("showHiddenPresets"), "1");
        }
    });

    // A file that was damaged when the store read it, but that another process has written anew
    // since, is read again before the write: it stays, and its values with it.
    const auto last = damagedFiles().back().bytes;
    ASSERT_TRUE (file.replaceWithData (last.data(), last.size()));
    aside.deleteFile();
    juce::DeletedAtShutdown::deleteAll();
    auto& store = vellun::settings::properties();
    ASSERT_TRUE (vellun::settings::writeFile (file, [] {
        juce::StringPairArray values;
        values.set ("checkForUpdates", "0");
        return values;
    }()));
    store.setValue ("presetKeepOpen", true);
    EXPECT_FALSE (aside.exists());
    juce::PropertiesFile merged (file, vellun::settings::options());
    EXPECT_EQ (merged.getValue ("checkForUpdates"), "0");
    EXPECT_EQ (merged.getValue ("presetKeepOpen"), "1");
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
        // The log says that the change was not saved, and why.
        EXPECT_TRUE (lastLogLine().contains ("Settings could not be saved")) << lastLogLine();
        EXPECT_TRUE (lastLogLine().contains ("more than")) << lastLogLine();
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

namespace
{
// Text of `length` characters: the code points of `pieces` in turn, from `at` on.
juce::String textOf (const std::u32string& pieces, size_t& at, int length)
{
    std::vector<juce::juce_wchar> text;
    for (int i = 0; i < length; ++i)
        text.push_back ((juce::juce_wchar) pieces[at++ % pieces.size()]);
    text.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (text.data()));
}

// As many keys as the store holds, with keys and values of as many characters in all as it
// holds: each key two characters of its own (each written as a ten-byte reference) and then
// text drawn from `pieces`, like the values.
juce::StringPairArray valuesAtCapacity (const std::u32string& pieces)
{
    using namespace vellun::settings;
    constexpr int keyChars = 12;
    const int valueChars = maxTextChars / maxKeys - keyChars;
    std::map<juce::String, juce::String> values;
    size_t at = 0;
    for (int i = 0; i < maxKeys; ++i)
    {
        const std::u32string own { (char32_t) (0x100000 + i / 1024), (char32_t) (0x100000 + i % 1024) };
        size_t first = 0;
        const auto key = textOf (own, first, 2) + textOf (pieces, at, keyChars - 2);
        const int extra = i == 0 ? maxTextChars - maxKeys * (keyChars + valueChars) : 0;
        values[key] = textOf (pieces, at, valueChars + extra);
    }
    juce::StringPairArray array;
    array.addMap (values);
    return array;
}

// 400 favourites named in Cyrillic, each "U:" and eleven letters, and "tooltips" off.
juce::StringPairArray cyrillicFavourites()
{
    juce::StringArray favourites;
    for (int i = 0; i < 400; ++i)
    {
        juce::String name (juce::String::fromUTF8 ("U:Пресет"));
        for (int n = i, digit = 0; digit < 5; ++digit, n /= 32)
            name << juce::String::charToString ((juce::juce_wchar) (0x0410 + n % 32));
        favourites.add (name);
    }
    juce::StringPairArray values;
    values.set ("tooltips", "0");
    values.set ("favourites", favourites.joinIntoString ("\n"));
    return values;
}

// The first difference between two sets of values, or empty when they are equal.
juce::String differenceBetween (const juce::StringPairArray& expected, const juce::StringPairArray& actual)
{
    if (expected.size() != actual.size())
        return juce::String (actual.size()) + " values instead of " + juce::String (expected.size());
    for (int i = 0; i < expected.size(); ++i)
    {
        const auto& key = expected.getAllKeys()[i];
        if (! actual.containsKey (key) || actual[key] != expected.getAllValues()[i])
            return "the value of key " + juce::String (i) + " differs";
    }
    return {};
}
} // namespace

TEST_F (Settings, EveryFileWithinTheStoresCapacityReadsBack)
{
    struct Case
    {
        const char* what;
        juce::StringPairArray values;
        int references; // in the file as the framework writes it; 0: not checked; -1: the largest file
    };
    // The writer puts every character outside ASCII as a character reference ("&#1046;"), and
    // "&<>\"", line feeds and control characters as references too.
    const Case cases[] {
        { "400 favourites in Cyrillic", cyrillicFavourites(), 4799 },
        // A value may hold a character that is no character: the framework's writer writes a lone
        // surrogate as "&#55296;". It costs the other values nothing.
        { "400 favourites in Cyrillic and a lone surrogate", [] {
              auto values = cyrillicFavourites();
              const juce::juce_wchar lone[] { 'U', ':', 0xd800, 'x', 0 };
              values.set ("recentPresets", juce::String (juce::CharPointer_UTF32 (lone)));
              return values;
          }(), 4800 },
        { "several scripts", valuesAtCapacity (U"Жар-птица 夜の雨 😀🎛 &<>\"' ~Warm\n\t"), 0 },
        // Every character as the longest reference there is, "&#1114109;".
        { "the widest character", valuesAtCapacity (U"\U0010FFFD"), -1 },
        // The framework writes a value that parses as XML as an element of its own.
        { "a value that is XML", [] {
              juce::StringPairArray values;
              values.set ("recentPresets", "<b x=\"1\">text &amp; more</b>");
              return values;
          }(), 0 },
    };

    const auto file = vellun::settings::file();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Written by the store, and by the framework's own properties file.
        EXPECT_TRUE (vellun::settings::writeFile (file, c.values));
        if (c.references < 0)
        {
            EXPECT_EQ (file.getSize(), vellun::settings::fileLimits.maxBytes) << "the largest file the store holds";
        }
        EXPECT_EQ (differenceBetween (c.values, vellun::settings::SharedPropertiesFile (file, vellun::settings::options()).getAllProperties()), "");

        file.deleteFile();
        auto frameworkOptions = vellun::settings::options();
        frameworkOptions.millisecondsBeforeSaving = -1; // one save at the end
        {
            juce::PropertiesFile framework (file, frameworkOptions);
            for (int i = 0; i < c.values.size(); ++i)
                framework.setValue (c.values.getAllKeys()[i], c.values.getAllValues()[i]);
            ASSERT_TRUE (framework.save());
        }
        if (c.references > 0)
        {
            EXPECT_EQ (file.loadFileAsString().retainCharacters ("&").length(), c.references);
        }
        juce::DeletedAtShutdown::deleteAll();
        EXPECT_EQ (differenceBetween (c.values, vellun::settings::properties().getAllProperties()), "");
    }
}

TEST_F (Settings, HandWrittenFilesReadAsTheFrameworkReadsThem)
{
    // A file in a shape the framework's properties writer makes, however its text is written, is
    // read as the framework reads it; any other is damaged, and not given to the framework (its
    // parser never returns on some of them).
    struct Case
    {
        const char* text;
        bool read;
    };
    const Case cases[] {
        { "<PROPERTIES><VALUE name='a' val='x&apos;y&#x41;&#66;&amp;&lt;&gt;&quot;'/></PROPERTIES>", true },
        { "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- c -->\n<?pi x?>\n<PROPERTIES>\n <!-- in -->\n <?pi?>\n"
          "  <VALUE val=\"v\" name=\"b\"></VALUE>\n  <VALUE name=\"c\" val=\"w\"> <!-- x -->\r\n\t</VALUE>\n</PROPERTIES>\n"
          "<!-- after --><trailing/>text",
          true },
        { "<PROPERTIES><VALUE name=\"d\" val=\"3\"/><VALUE name=\"d\" val=\"1\" val=\"2\"/><VALUE name=\"q\" name=\"r\" val=\"s\"/><value name=\"e\" val=\"4\"/>"
          "<OTHER name=\"f\" val=\"5\"/><VALUE val=\"no name\"/><VALUE name=\"\" val=\"6\"/><VALUE name=\"g\"/></PROPERTIES>",
          true },
        { "<properties x=\"1\"><VALUE name=\"h\" val=\"7\"/></properties>", true },
        { "<PROPERTIES/>", true },
        { "<PROPERTIES ><VALUE\n name = \"i\"\tval= \"8\" /></PROPERTIES >", true },
        { "<PROPERTIES><VALUE name=\"j\" val=\"a>b'c\nd\te\xd0\x96&#1046;\xf0\x9f\x98\x80&#x1F600;\"/></PROPERTIES>", true },
        { "<OTHER><VALUE name=\"k\" val=\"9\"/></OTHER>", false },
        // References to zero (nothing), to surrogates and to numbers up to U+1FFFFF, as the
        // framework's writer wrote such characters of a value (one beyond U+10FFFF reads as U+FFFD).
        { "<PROPERTIES><VALUE name=\"m\" val=\"a&#0;b&#55296;&#xDFFF;&#1114112;&#x1FFFFF;\"/></PROPERTIES>", true },
        // Values written as XML, as the framework writes text that parses as XML: the element's
        // attributes (a repeated one too), text, line breaks and white space as the framework
        // takes them in and writes them out again.
        { "<PROPERTIES>\r\n  <VALUE name=\"x\">\r\n    <list n=\"2\">\r\n <p a=\"1&#10;&#9;\r\" b='&quot;&lt;'>Warm &amp; wide&#60;</p>\r\n"
          " <p/>tail\r\nend\rx<q></q>&#32; <r> &#10; </r>&#55296;\xd0\x96</list>\r\n  </VALUE>\r\n"
          "  <VALUE name=\"y\" val=\"ignored\"><v a=\"1\" a=\"2\"/></VALUE>\r\n"
          "  <VALUE name=\"z\"> <!-- c --> <?p?> <e/> <!-- d --> </VALUE>\r\n"
          "  <OTHER><w>text</w></OTHER>\r\n</PROPERTIES>\r\n",
          true },
        { "<PROPERTIES>text<VALUE name=\"l\" val=\"10\"/></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\"><![CDATA[x]]></VALUE></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\">x</VALUE></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\"><v/><w/></VALUE></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\"><v><!-- c --></v></VALUE></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\"><v><![CDATA[x]]></v></VALUE></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\"><v>&#x200000;</v></VALUE></PROPERTIES>", false },
        // References with more digits than any has: their sum would outgrow every integer type.
        { "<PROPERTIES><VALUE name=\"n\" val=\"&#99999999999999999999;\"/></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\" val=\"&#xFFFFFFFFFFFFFFFFFFFF;\"/></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\"><v a=\"&#0000000000000000000065;\"/></VALUE></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\" val=\"&#000000000065;&#x00000041;\"/></PROPERTIES>", true },
        { "<PROPERTIES><VALUE name=\"n\" val=\"&#0000000000065;\"/></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\" val=\"&#x000000041;\"/></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\" val=\"&#X41;&#X1fFfFf;\"/></PROPERTIES>", true },
        { "<PROPERTIES><VALUE name=\"n\" val=\"&#;\"/></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\" val=\"&#x;\"/></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\" val=\"&#6A;\"/></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\" val=\"\xf4\x90\x80\x80\"/></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"n\" val=\"\xc0\x80\"/></PROPERTIES>", false },
        // A lone surrogate in its UTF-8 form, as the framework's string functions write one.
        { "<PROPERTIES><VALUE name=\"n\" val=\"a\xed\xa0\x80\xed\xbf\xbf\"/></PROPERTIES>", true },
        { "<PROPERTIES><VALUE name=\"n\" val=\"\xe0\x80\x80\"/></PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"o\" val=\"p\">", false },
        { "x<PROPERTIES/>", false },
    };

    const auto file = vellun::settings::file();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        ASSERT_TRUE (file.replaceWithData (c.text, std::strlen (c.text)));
        const auto read = vellun::settings::readFile (file);
        ASSERT_EQ (read.has_value(), c.read);
        if (c.read)
        {
            juce::PropertiesFile framework (file, vellun::settings::options());
            EXPECT_TRUE (framework.isValidFile());
            EXPECT_EQ (differenceBetween (framework.getAllProperties(), *read), "");
        }
    }

    // An element after text that holds an element: the framework's own reader crashes on such a
    // value (see breaksTheFrameworksOneLineWriter below); the store reads it on one line.
    const char* const elementAfterText = "<PROPERTIES><VALUE name=\"v\">\r\n <a>t<b>\r\n  <c x=\"1\"/></b>u</a>\r\n</VALUE></PROPERTIES>";
    ASSERT_TRUE (file.replaceWithData (elementAfterText, std::strlen (elementAfterText)));
    const auto read = vellun::settings::readFile (file);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ ((*read)["v"], "<a>t<b><c x=\"1\"/></b>u</a>");
}

namespace
{
// Text of 0 to `maxLength` characters drawn from ranges that a writer must take care over:
// ASCII with XML's own characters and control characters, other scripts, characters beyond the
// Basic Multilingual Plane, lone surrogates and numbers up to U+1FFFFF (a string holds one beyond
// U+10FFFF as U+FFFD); now and then text that parses as XML.
juce::String randomValue (juce::Random& random, int maxLength)
{
    if (random.nextInt (8) == 0)
        return "<a b=\"" + juce::String (random.nextInt (100)) + "\">t&amp;<c/></a>";
    struct Range { juce::juce_wchar first, last; };
    constexpr Range ranges[] { { 1, 0x7f }, { 0x410, 0x44f }, { 0x4e00, 0x4e80 }, { 0x1f600, 0x1f64f },
                               { 0xd800, 0xdfff }, { 0xfffe, 0xffff }, { 0x10fffe, 0x1fffff } };
    std::vector<juce::juce_wchar> text;
    for (int i = random.nextInt (maxLength + 1); --i >= 0;)
    {
        const auto& range = ranges[random.nextInt ((int) std::size (ranges))];
        text.push_back (range.first + (juce::juce_wchar) random.nextInt ((int) (range.last - range.first + 1)));
    }
    text.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (text.data()));
}
} // namespace

TEST_F (Settings, EveryValueReadsBackAsItWasWritten)
{
    // Whatever a value holds, the file that the store writes of it reads back with every value
    // as it was; a value that could not would be refused when written, never cost the file. Each
    // set holds 400 favourites named in Cyrillic besides: thousands of references in the file.
    const auto file = vellun::settings::file();
    juce::Random random (34);
    for (int set = 0; set < 300; ++set)
    {
        auto values = cyrillicFavourites();
        for (int i = random.nextInt (12); --i >= 0;)
            values.set ("k" + juce::String (i) + randomValue (random, 3), randomValue (random, 40));
        SCOPED_TRACE (set);
        ASSERT_TRUE (vellun::settings::writeFile (file, values));
        const auto read = vellun::settings::readFile (file);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (differenceBetween (values, *read), "");
    }
}

namespace
{
// Bytes as text that any terminal shows: those outside printable ASCII as "\xNN".
std::string printable (const std::string& bytes)
{
    std::string text;
    for (const auto c : bytes)
    {
        if (c >= ' ' && c <= '~')
            text += c;
        else
            text += juce::String::formatted ("\\x%02x", (unsigned) (unsigned char) c).toStdString();
    }
    return text;
}

// Whether the framework's properties file would crash reading the document: it writes a value's
// element on one line, but writes an element that follows text as if with line breaks, and so
// reads the one-line format's missing line break when that element holds an element.
bool breaksTheFrameworksOneLineWriter (const juce::XmlElement& element)
{
    const auto holdsAnElement = [] (const juce::XmlElement& e) {
        for (const auto* child : e.getChildIterator())
            if (! child->isTextElement())
                return true;
        return false;
    };
    bool afterText = false;
    for (const auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            afterText = true;
        else if ((afterText && holdsAnElement (*child)) || breaksTheFrameworksOneLineWriter (*child))
            return true;
    }
    return false;
}
} // namespace

TEST_F (Settings, MutatedFilesReadAsTheFrameworkReadsThemOrNotAtAll)
{
    // Each file is read under a watchdog: a reader that loops fails the test. A file the store
    // reads, it reads as the framework's own properties file does, and its values write and read
    // back; one it cannot read is not given to the framework, whose parser may never return on it.
    const auto file = vellun::settings::file();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto files = morvast::test::mutatedSettingsFiles (6000);
    int read = 0, compared = 0;
    morvast::test::Watchdog watchdog;
    watchdog.run ([&] (morvast::test::Watchdog& step) {
        for (size_t i = 0; i < files.size(); ++i)
        {
            const auto& bytes = files[i];
            SCOPED_TRACE ("mutated file " + std::to_string (i) + ": " + printable (bytes));
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
            step.step ("reading mutated file " + std::to_string (i));
            const auto values = vellun::settings::readFile (file);
            if (! values.has_value())
                continue;
            ++read;
            step.step ("the framework reading mutated file " + std::to_string (i));
            if (const auto parsed = juce::parseXML (file); parsed != nullptr && ! breaksTheFrameworksOneLineWriter (*parsed))
            {
                ++compared;
                juce::PropertiesFile framework (file, vellun::settings::options());
                EXPECT_TRUE (framework.isValidFile());
                EXPECT_EQ (differenceBetween (framework.getAllProperties(), *values), "");
            }
            ASSERT_TRUE (vellun::settings::writeFile (file, *values));
            EXPECT_EQ (differenceBetween (*values, vellun::settings::readFile (file).value_or (juce::StringPairArray())), "");
        }
    });
    // Enough of them read and compared for the comparison to mean something, and enough refused.
    EXPECT_GT (compared, 600);
    EXPECT_LT (read, 5400);
}

TEST_F (Settings, AFileThatCannotBeWrittenIsLoggedWithItsReason)
{
    // The folder of the file cannot be made: a file of that name is in the way.
    const auto blocker = home.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto file = blocker.getChildFile ("settings.xml");
    {
        vellun::settings::SharedPropertiesFile store (file, vellun::settings::options());
        store.setValue ("tooltips", false);
        EXPECT_EQ (store.getValue ("tooltips"), "0"); // kept in memory
        const auto line = lastLogLine();
        EXPECT_TRUE (line.contains ("Settings could not be saved")) << line;
        EXPECT_TRUE (line.contains ("blocker")) << line;
        EXPECT_TRUE (line.contains ("folder")) << line;
        // The same failure again is not logged again.
        const auto size = vellun::diagnostics::logFile().getSize();
        store.setValue ("presetKeepOpen", true);
        EXPECT_EQ (vellun::diagnostics::logFile().getSize(), size);
    }
    EXPECT_FALSE (file.exists());
}

TEST_F (Settings, ConcurrentWritersAreSerialised)
{
    // The update check writes from its own thread while the message thread writes too; the test
    // ends only after both, so no write lands in the next test's home.
    std::thread updateCheck ([] {
        for (int i = 0; i < 50; ++i)
            vellun::settings::properties().setValue ("lastUpdateCheck", juce::String (i));
    });
    for (int i = 0; i < 50; ++i)
        vellun::settings::properties().setValue ("favourites", "F:" + juce::String (i));
    updateCheck.join();
    EXPECT_EQ (vellun::settings::properties().getValue ("favourites"), "F:49");
    EXPECT_EQ (vellun::settings::properties().getValue ("lastUpdateCheck"), "49");
    // Each write saved the whole store: the file holds the last value of both.
    juce::PropertiesFile onDisk (vellun::settings::file(), vellun::settings::options());
    EXPECT_TRUE (onDisk.isValidFile());
    EXPECT_EQ (onDisk.getValue ("favourites"), "F:49");
    EXPECT_EQ (onDisk.getValue ("lastUpdateCheck"), "49");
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

//==============================================================================
// Writes that stop part way (a disk that fills while the file is written; here a file-size
// limit in a child process does the same).
namespace
{
using morvast::test::underFileSizeLimit;

juce::StringArray namesIn (const juce::File& folder)
{
    // Hidden names too: a temporary file may have one. The settings store's lock file is no
    // temporary file: it stays.
    juce::StringArray names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString(), error))
        if (entry.path().filename() != ".settings.lock")
            names.add (juce::String (entry.path().filename().string()));
    names.sort (false);
    return names;
}

constexpr long long cutAt = 4096;
} // namespace

// The framework's stream fails when its bytes do not reach the file whole, and the framework's
// writers that replace a file through a temporary one leave the old file as it was.
TEST_F (Settings, FrameworkWritesCutShortFailAndReplaceNothing)
{
    const std::string within (1000, 'a'), past (6000, 'b'), pastTheBuffer (40000, 'c');
    const std::string fileTooLarge = "failed: " + std::string (std::strerror (EFBIG));
    const std::string oldText = "the old file, whole";

    // Each write answers "ok", "false" (it said it failed) or "failed: <the stream's status>".
    using Write = std::function<std::string (const juce::File&)>;
    const auto streamed = [] (const std::string& bytes, size_t slice) -> Write {
        return [bytes, slice] (const juce::File& file) -> std::string {
            juce::FileOutputStream out (file);
            if (! out.openedOk())
                return "not opened";
            bool wrote = true;
            for (size_t at = 0; at < bytes.size(); at += slice)
                wrote = out.write (bytes.data() + at, std::min (slice, bytes.size() - at)) && wrote;
            out.flush();
            if (out.getStatus().failed())
                return "failed: " + out.getStatus().getErrorMessage().toStdString();
            return wrote ? "ok" : "false";
        };
    };
    const auto answer = [] (bool ok) { return std::string (ok ? "ok" : "false"); };
    const auto asXml = [] (const std::string& text) {
        juce::XmlElement root ("ROOT");
        root.setAttribute ("text", juce::String (text));
        return root;
    };

    struct Case
    {
        const char* what;
        bool replacesAnOldFile; // the write goes to an existing file; else to a new one
        Write write;
        std::string expected;
    };
    const Case cases[] = {
        { "a stream's bytes within its buffer, cut at the flush", false, streamed (past, past.size()), fileTooLarge },
        { "a stream's bytes in slices, cut when the buffer is written", false, streamed (past, 100), fileTooLarge },
        { "a stream's bytes beyond its buffer, written at once", false, streamed (pastTheBuffer, pastTheBuffer.size()),
          fileTooLarge },
        { "a stream's bytes within the limit", false, streamed (within, within.size()), "ok" },
        { "replaceWithText", true, [&] (const juce::File& f) { return answer (f.replaceWithText (past)); }, "false" },
        { "replaceWithData", true,
          [&] (const juce::File& f) { return answer (f.replaceWithData (past.data(), past.size())); }, "false" },
        { "an XML document written to a file", true, [&] (const juce::File& f) { return answer (asXml (past).writeTo (f)); },
          "false" },
        { "replaceWithText within the limit", true, [&] (const juce::File& f) { return answer (f.replaceWithText (within)); },
          "ok" },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = home.getChildFile ("case" + juce::String (index++));
        ASSERT_TRUE (folder.createDirectory());
        const auto target = folder.getChildFile ("target.txt");
        if (c.replacesAnOldFile)
        {
            ASSERT_TRUE (target.replaceWithText (oldText));
        }

        const auto run = underFileSizeLimit (cutAt, [&] (std::string& say) {
            say = c.write (target);
            return 0;
        });
        ASSERT_EQ (run.exitCode, 0) << run.said;
        EXPECT_EQ (run.said, c.expected);
        if (c.replacesAnOldFile && c.expected != "ok")
        {
            EXPECT_TRUE (bytesOf (target) == oldText) << "the old file must stay whole; it holds " << target.getSize() << " bytes";
        }
        EXPECT_EQ (namesIn (folder).joinIntoString (" "), "target.txt") << "no temporary file is left behind";
    }
}

// A settings file rewritten on a disk that fills part way: the old file stays whole, the store
// keeps its values, and the failure is logged once.
TEST_F (Settings, AWriteCutShortKeepsTheFileAndTheValuesAndIsLoggedOnce)
{
    juce::StringArray favourites;
    for (int i = 0; i < 150; ++i)
        favourites.add ("U:My preset number " + juce::String (i).paddedLeft ('0', 3));
    const auto favouritesText = favourites.joinIntoString ("\n");

    struct Case
    {
        const char* what;
        std::function<void (vellun::settings::SharedPropertiesFile&)> change;
        const char* key;
        juce::String value;
    };
    const Case cases[] = {
        { "the update check's time", [] (auto& store) { store.setValue ("lastUpdateCheck", "1765000000"); },
          "lastUpdateCheck", "1765000000" },
        { "one more favourite",
          [] (auto& store) {
              store.edit ([] (juce::PropertiesFile& p) { p.setValue ("favourites", p.getValue ("favourites") + "\nF:Default"); });
          },
          "favourites", favouritesText + "\nF:Default" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = vellun::settings::file();
        file.getParentDirectory().deleteRecursively();
        juce::StringPairArray values;
        values.set ("favourites", favouritesText);
        values.set ("tooltips", "1");
        ASSERT_TRUE (vellun::settings::writeFile (file, values).wasOk());
        ASSERT_GT (file.getSize(), cutAt);
        ASSERT_TRUE (vellun::diagnostics::logFolder().createDirectory()); // beside the file
        const auto before = bytesOf (file);
        const auto namesBefore = namesIn (file.getParentDirectory());
        const auto linesBefore = juce::StringArray::fromLines (vellun::diagnostics::logFile().loadFileAsString().trimEnd());

        const auto run = underFileSizeLimit (cutAt, [&] (std::string& say) {
            {
                vellun::settings::SharedPropertiesFile store (file, vellun::settings::options());
                c.change (store);
                store.setValue ("tooltips", false); // a second failed write
                if (store.getValue (c.key) != c.value)
                    say += std::string (c.key) + " not kept; ";
                if (juce::String (c.key) != "favourites" && store.getValue ("favourites") != favouritesText)
                    say += "favourites not kept; ";
                if (store.getValue ("tooltips") != "0")
                    say += "tooltips not kept; ";
            } // the store tries once more as it goes
            return 0;
        });
        ASSERT_EQ (run.exitCode, 0) << run.said;
        EXPECT_EQ (run.said, "") << "the values in memory";
        EXPECT_TRUE (bytesOf (file) == before) << "the old file must stay whole; it holds " << file.getSize() << " bytes";
        EXPECT_EQ (namesIn (file.getParentDirectory()).joinIntoString (" "), namesBefore.joinIntoString (" "))
            << "no temporary file is left behind";
        const auto read = vellun::settings::readFile (file);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ ((*read)["favourites"], favouritesText);

        auto lines = juce::StringArray::fromLines (vellun::diagnostics::logFile().loadFileAsString().trimEnd());
        lines.removeRange (0, linesBefore.size());
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines[0].contains ("Settings could not be saved")) << lines[0];
        EXPECT_TRUE (lines[0].contains (std::strerror (EFBIG))) << lines[0];
    }
}

// A move between two file systems copies the file: the copy takes the target's place only when it
// is whole, and only then does the source go. On a disk that fills part way the move fails and
// the source, and a file the move would have replaced, stay as they were, with no cut copy.
TEST_F (Settings, FrameworkMovesAcrossFileSystemsWholeOrNotAtAll)
{
    const std::string large (7000, 'p'), small (1000, 's');
    const std::string oldTarget = "the old target, whole";

    struct Case
    {
        const char* what;
        const std::string& source;
        bool targetExists;                                           // an old target is there
        std::function<bool (const juce::File&, const juce::File&)> move; // source, target
        bool expected;
    };
    const auto moveFileTo = [] (const juce::File& from, const juce::File& to) { return from.moveFileTo (to); };
    const auto replaceFileIn = [] (const juce::File& from, const juce::File& to) { return from.replaceFileIn (to); };
    const Case cases[] = {
        { "moveFileTo, cut short", large, false, moveFileTo, false },
        { "replaceFileIn over an old file, cut short", large, true, replaceFileIn, false },
        { "moveFileTo within the room", small, false, moveFileTo, true },
        { "replaceFileIn over an old file within the room", small, true, replaceFileIn, true },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = home.getChildFile ("move" + juce::String (index++));
        const auto other = folder.getChildFile ("other");
        ASSERT_TRUE (other.createDirectory());
        const auto source = folder.getChildFile ("source.txt");
        ASSERT_TRUE (source.replaceWithData (c.source.data(), c.source.size()));

        // In the child: the other folder is a file system of its own; its answer and then what
        // each file holds.
        const auto run = underFileSizeLimit (cutAt, [&] (std::string& say) {
            if (const auto why = morvast::test::mountFileSystemOfItsOwn (other.getFullPathName().toStdString(), 1 << 20); ! why.empty())
            {
                say = why;
                return 1;
            }
            const auto target = other.getChildFile ("target.txt");
            if (c.targetExists && ! target.replaceWithText (oldTarget))
            {
                say = "no old target";
                return 1;
            }
            say = c.move (source, target) ? "moved" : "not moved";
            say += "; source " + (source.exists() ? std::to_string (source.getSize()) + " bytes" : std::string ("gone"));
            const auto names = namesIn (other);
            say += "; other folder: " + names.joinIntoString (" ").toStdString();
            if (target.existsAsFile())
                say += "; target: " + (bytesOf (target) == c.source ? std::string ("the source's bytes")
                                       : bytesOf (target) == oldTarget ? std::string ("the old target")
                                                                       : std::to_string (target.getSize()) + " other bytes");
            return 0;
        });
        ASSERT_EQ (run.exitCode, 0) << run.said;
        const std::string expected =
            c.expected ? "moved; source gone; other folder: target.txt; target: the source's bytes"
                       : "not moved; source " + std::to_string (c.source.size()) + " bytes; other folder: "
                             + (c.targetExists ? "target.txt; target: the old target" : "");
        EXPECT_EQ (run.said, expected);
        if (! c.expected)
        {
            EXPECT_TRUE (bytesOf (source) == c.source) << "the source must stay whole";
        }
    }
}

namespace
{
// What a folder holds: each name ("the target" for `target`'s, so that a long one is not
// repeated), and whether it holds `bytes` or how many other bytes.
std::string whatFolderHolds (const juce::File& folder, const std::string& bytes, const juce::String& target = {})
{
    std::string names, contents;
    for (const auto& name : namesIn (folder))
    {
        const auto said = name == target ? std::string ("the target")
                        : name.length() > 40 ? "a name of " + std::to_string (name.getNumBytesAsUTF8()) + " bytes"
                                             : name.toStdString();
        const auto file = folder.getChildFile (name);
        names += " " + said;
        contents += "; " + said + (bytesOf (file) == bytes ? std::string (" whole") : " " + std::to_string (file.getSize()) + " other bytes");
    }
    return "folder:" + names + contents;
}
} // namespace

// A move, a replacement or a copy whose target names the source itself by another path (here a
// path through a linked folder; on a file system that ignores letter case, another case of its
// name) keeps the file: nothing is deleted first, and the file is never copied onto itself. Onto
// another hard link to the file, a move leaves the target's link and takes the source's away, as
// a move onto another file does.
TEST_F (Settings, FrameworkMovesOntoTheSameFileKeepIt)
{
    const std::string bytes = "the file, whole";
    using Move = std::function<bool (const juce::File&, const juce::File&)>;
    const Move moveFileTo = [] (const juce::File& from, const juce::File& to) { return from.moveFileTo (to); };
    const Move replaceFileIn = [] (const juce::File& from, const juce::File& to) { return from.replaceFileIn (to); };
    const Move copyFileTo = [] (const juce::File& from, const juce::File& to) { return from.copyFileTo (to); };

    struct Case
    {
        const char* what;
        bool hardLink; // the target is another link to the file; else the file itself through a linked folder
        Move move;
        const char* expected;
    };
    const Case cases[] = {
        { "moveFileTo through a linked folder", false, moveFileTo, "done; folder: a.txt; a.txt whole" },
        { "replaceFileIn through a linked folder", false, replaceFileIn, "done; folder: a.txt; a.txt whole" },
        { "copyFileTo through a linked folder", false, copyFileTo, "done; folder: a.txt; a.txt whole" },
        { "moveFileTo onto another link", true, moveFileTo, "done; folder: b.txt; b.txt whole" },
        { "replaceFileIn onto another link", true, replaceFileIn, "done; folder: b.txt; b.txt whole" },
        { "copyFileTo onto another link", true, copyFileTo, "done; folder: a.txt b.txt; a.txt whole; b.txt whole" },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = home.getChildFile ("same" + juce::String (index));
        const auto linkedFolder = home.getChildFile ("link" + juce::String (index++));
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.createSymbolicLink (linkedFolder, false));
        const auto source = folder.getChildFile ("a.txt");
        ASSERT_TRUE (source.replaceWithData (bytes.data(), bytes.size()));
        const auto target = c.hardLink ? folder.getChildFile ("b.txt") : linkedFolder.getChildFile ("a.txt");
        if (c.hardLink)
        {
            ASSERT_EQ (::link (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()), 0);
        }

        const std::string answer = c.move (source, target) ? "done; " : "not done; ";
        EXPECT_EQ (answer + whatFolderHolds (folder, bytes), c.expected);
    }
}

// The framework's writers that write through a temporary file beside their target, and a move
// to another file system (which copies through one), work wherever the target's name fits: a
// name of 255 bytes, the most most Linux file systems take, of characters of one to four bytes,
// without an extension or mostly extension, leaves the target written whole and no temporary.
TEST_F (Settings, FrameworkTemporaryFilesFitWhereTheirTargetsDo)
{
    const auto repeated = [] (const char* character, int times, const char* rest) {
        return juce::String::repeatedString (juce::CharPointer_UTF8 (character), times) + juce::String (juce::CharPointer_UTF8 (rest));
    };
    struct Case
    {
        const char* what;
        juce::String name;
    };
    const Case cases[] = {
        { "ASCII", repeated ("n", 251, ".txt") },
        { "two-byte characters", repeated ("\xc3\xa9", 125, "x.txt") },
        { "three-byte characters", repeated ("\xe2\x82\xac", 83, "xx.txt") },
        { "four-byte characters", repeated ("\xf0\x9f\x98\x80", 62, "abc.txt") },
        { "no extension", repeated ("n", 255, "") },
        { "mostly extension", "a." + juce::String::repeatedString ("e", 253) },
        { "a short name", "settings.xml" },
    };
    const std::string bytes = "written whole";

    using Write = std::function<bool (const juce::File&)>;
    const std::pair<const char*, Write> writers[] = {
        { "replaceWithText", [&] (const juce::File& f) { return f.replaceWithText (bytes); } },
        { "XmlElement::writeTo", [&] (const juce::File& f) {
             return juce::XmlElement ("ROOT").writeTo (f, juce::XmlElement::TextFormat().withoutHeader().singleLine());
         } },
        { "a hidden TemporaryFile", [&] (const juce::File& f) {
             juce::TemporaryFile temporary (f, juce::TemporaryFile::useHiddenFile);
             return temporary.getFile().replaceWithData (bytes.data(), bytes.size()) && temporary.overwriteTargetFileWithTemporary();
         } },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.name.length() > 12)
        {
            ASSERT_EQ (c.name.getNumBytesAsUTF8(), 255u);
        }
        for (const auto& [what, write] : writers)
        {
            SCOPED_TRACE (what);
            const auto folder = home.getChildFile ("write" + juce::String (index++));
            ASSERT_TRUE (folder.createDirectory());
            const auto target = folder.getFullPathName() + "/" + c.name;
            const auto expected = juce::String (what) == "XmlElement::writeTo" ? std::string ("<ROOT/>") : bytes;
            EXPECT_TRUE (write (juce::File (target)));
            EXPECT_EQ (whatFolderHolds (folder, expected, c.name), "folder: the target; the target whole");
        }

        // Moved to another file system: copied through a hidden temporary file there.
        const auto folder = home.getChildFile ("move" + juce::String (index++));
        const auto other = folder.getChildFile ("other");
        ASSERT_TRUE (other.createDirectory());
        const juce::File source (folder.getFullPathName() + "/" + c.name);
        {
            juce::FileOutputStream out (source); // written as it is, not through a temporary file
            ASSERT_TRUE (out.openedOk() && out.write (bytes.data(), bytes.size()));
        }
        const auto run = underFileSizeLimit (1 << 20, [&] (std::string& say) {
            if (const auto why = morvast::test::mountFileSystemOfItsOwn (other.getFullPathName().toStdString(), 1 << 20); ! why.empty())
            {
                say = why;
                return 1;
            }
            say = source.moveFileTo (juce::File (other.getFullPathName() + "/" + c.name)) ? "moved; " : "not moved; ";
            say += whatFolderHolds (other, bytes, c.name);
            return 0;
        });
        ASSERT_EQ (run.exitCode, 0) << run.said;
        EXPECT_EQ (run.said, "moved; folder: the target; the target whole");
    }
}

namespace
{
// The log's lines from line `from` on.
juce::StringArray logLinesFrom (int from)
{
    auto lines = juce::StringArray::fromLines (vellun::diagnostics::logFile().loadFileAsString().trimEnd());
    lines.removeEmptyStrings();
    lines.removeRange (0, from);
    return lines;
}

int logLineCount() { return logLinesFrom (0).size(); }
} // namespace

// A settings file that the system cannot read at that moment is not a damaged one: it is left as
// it is, with every value in it, for the store's life (even once it could be read again), the
// changes stay in memory, and the log says so once.
TEST_F (Settings, AFileThatCannotBeReadNowIsLeftAsItIs)
{
    struct Case
    {
        const char* what;
        bool onOpen;    // opening fails; else reading does
        int error;
        bool whenBuilt; // the store cannot read it when it is built; else at its first change
    };
    const Case cases[] = {
        { "a failing disk", false, EIO, true },
        { "a network home gone stale", false, ESTALE, true },
        { "no permission to read it", true, EACCES, true },
        { "a failing disk at the first change", false, EIO, false },
        { "no permission to read it at the first change", true, EACCES, false },
    };

    const auto file = vellun::settings::file();
    juce::StringPairArray values;
    values.set ("favourites", "U:Mine\nF:Warm");
    values.set ("hiddenPresets", "Bright");
    values.set ("recentPresets", "U:Mine");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::DeletedAtShutdown::deleteAll();
        file.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (vellun::settings::writeFile (file, values).wasOk());
        ASSERT_TRUE (vellun::diagnostics::logFolder().createDirectory());
        const auto before = bytesOf (file);
        const auto linesBefore = logLineCount();

        {
            std::optional<ScopedReadFailure> failure;
            if (c.whenBuilt)
                failure.emplace (file, c.onOpen, c.error);
            auto& store = vellun::settings::properties();
            if (! c.whenBuilt)
            {
                EXPECT_EQ (store.getValue ("favourites"), "U:Mine\nF:Warm");
                failure.emplace (file, c.onOpen, c.error);
            }
            store.setValue ("tooltips", false);
            vellun::settings::edit ([] (juce::PropertiesFile& p) { p.setValue ("favourites", p.getValue ("favourites") + "\nU:New"); });
        }
        EXPECT_TRUE (bytesOf (file) == before) << "left as it is; it holds " << file.getSize() << " bytes";
        // Readable again: the store still writes nothing over it, neither at a change nor when it goes.
        auto& store = vellun::settings::properties();
        store.setValue ("presetKeepOpen", true);
        EXPECT_EQ (store.getValue ("tooltips"), "0") << "kept in memory";
        EXPECT_TRUE (store.getValue ("favourites").endsWith ("U:New")) << "kept in memory";
        juce::DeletedAtShutdown::deleteAll();

        EXPECT_TRUE (bytesOf (file) == before) << "left as it is; it holds " << file.getSize() << " bytes";
        EXPECT_EQ (namesIn (file.getParentDirectory()).joinIntoString (" "), "logs settings.xml") << "no damaged copy";
        const auto lines = logLinesFrom (linesBefore);
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines[0].contains ("could not be read (" + juce::String (std::strerror (c.error)) + ")")) << lines[0];
        EXPECT_TRUE (lines[0].contains ("left as it is")) << lines[0];
        // A new store reads every value the file held.
        const auto read = vellun::settings::readFile (file);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ ((*read)["favourites"], "U:Mine\nF:Warm");
        EXPECT_EQ ((*read)["hiddenPresets"], "Bright");
    }
}

// The store's inter-process lock is a file in the settings folder, where no other account can make
// it: another process that holds it keeps the store from writing (the change stays in memory until
// a later write), a lock file that cannot be opened is a lock not taken, and a file of the name
// the lock once had in the shared temporary folder, held by another process, changes nothing.
TEST_F (Settings, TheLockLivesInTheSettingsFolder)
{
    const auto file = vellun::settings::file();
    const auto lock = file.getSiblingFile (".settings.lock");
    const auto oldPlace = lockFileOf (file);
    oldPlace.deleteFile();

    auto& store = vellun::settings::properties();
    store.setValue ("tooltips", false);
    EXPECT_TRUE (lock.existsAsFile()) << "the lock file beside the settings file";
    EXPECT_FALSE (oldPlace.exists()) << "nothing in the shared temporary folder";
    ASSERT_EQ (vellun::settings::readFile (file).value_or (juce::StringPairArray())["tooltips"], "0");

    // Another open file of the lock holds it as another process would (a lock per open file).
    struct Case
    {
        const char* what;
        std::function<std::function<void()> ()> block; // blocks the lock; returns what unblocks it
        const char* logged;
    };
    const Case cases[] = {
        { "the lock held by another process",
          [&] () -> std::function<void()> {
              const int fd = ::open (lock.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
              if (fd < 0 || ::flock (fd, LOCK_EX | LOCK_NB) != 0)
                  ADD_FAILURE() << "the lock could not be held: " << std::strerror (errno);
              return [fd] { ::close (fd); };
          },
          "held its lock" },
        { "a folder in the lock file's place",
          [&] () -> std::function<void()> {
              if (! lock.deleteFile() || ! lock.createDirectory())
                  ADD_FAILURE() << "no folder in the lock file's place";
              return [&] { lock.deleteRecursively(); };
          },
          "the lock file could not be opened" },
    };
    int round = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto value = juce::String (++round);
        const auto linesBefore = logLineCount();
        {
            const auto unblock = c.block();
            store.setValue ("lastUpdateCheck", value);
            EXPECT_EQ (store.getValue ("lastUpdateCheck"), value) << "kept in memory";
            EXPECT_NE (vellun::settings::readFile (file).value_or (juce::StringPairArray())["lastUpdateCheck"], value)
                << "not written without the lock";
            const auto lines = logLinesFrom (linesBefore);
            ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
            EXPECT_TRUE (lines[0].contains ("Settings could not be saved")) << lines[0];
            EXPECT_TRUE (lines[0].contains (c.logged)) << lines[0];
            unblock();
        }
        // The next change writes it, with the one before.
        store.setValue ("presetKeepOpen", round % 2 == 1);
        const auto read = vellun::settings::readFile (file).value_or (juce::StringPairArray());
        EXPECT_EQ (read["lastUpdateCheck"], value);
        EXPECT_EQ (read["presetKeepOpen"], round % 2 == 1 ? "1" : "0");
    }

    // A file of the old name, made and held locked by another process first.
    int ready[2], release[2];
    ASSERT_EQ (::pipe (ready), 0);
    ASSERT_EQ (::pipe (release), 0);
    const auto oldPath = oldPlace.getFullPathName().toStdString();
    const pid_t holder = ::fork();
    if (holder == 0)
    {
        ::close (ready[0]);
        ::close (release[1]); // so that the test's close ends the read below
        const int fd = ::open (oldPath.c_str(), O_RDWR | O_CREAT, 0644);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        const char said = fd >= 0 && ::fcntl (fd, F_SETLK, &whole) == 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void) ::write (ready[1], &said, 1);
        char ignored;
        (void) ::read (release[0], &ignored, 1); // until the test closes its end
        ::_exit (0);
    }
    ASSERT_GT (holder, 0);
    ::close (ready[1]);
    ::close (release[0]);
    char said = 0;
    EXPECT_EQ (::read (ready[0], &said, 1), 1);
    EXPECT_EQ (said, 'y') << "the holder could not make and lock the file";
    const auto linesBefore = logLineCount();
    store.setValue ("showHiddenPresets", true);
    EXPECT_EQ (vellun::settings::readFile (file).value_or (juce::StringPairArray())["showHiddenPresets"], "1");
    EXPECT_EQ (logLinesFrom (linesBefore).joinIntoString ("\n"), "") << "nothing to say";
    ::close (release[1]);
    ::close (ready[0]);
    int status = 0;
    ::waitpid (holder, &status, 0);
    oldPlace.deleteFile();
}

namespace
{
namespace account = morvast::test::anotherAccount;

// A session of the user in a process of its own, as the user (see AnotherAccount.h): it runs the
// change on the process's store and then lets the store go, as a host does at its end.
morvast::test::ChildRun userSession (const std::function<void (juce::PropertiesFile&)>& change)
{
    return morvast::test::inForkedChild (account::asTheUser ([&] (std::string&) {
        change (vellun::settings::properties());
        juce::DeletedAtShutdown::deleteAll();
        return 0;
    }));
}

// What the user's next session reads: the values of these keys, each after a "|".
std::string nextSessionReads (std::initializer_list<const char*> keys)
{
    const auto run = morvast::test::inForkedChild (account::asTheUser ([&] (std::string& say) {
        auto& store = vellun::settings::properties();
        for (const auto* key : keys)
            say += "|" + store.getValue (key).replace ("\n", ",").toStdString();
        juce::DeletedAtShutdown::deleteAll();
        return 0;
    }));
    return run.exitCode == 0 ? run.said : "the session failed: " + run.said;
}

std::function<void (juce::PropertiesFile&)> appendTo (const char* key, const juce::String& entry)
{
    return [key, entry] (juce::PropertiesFile& store) {
        auto list = juce::StringArray::fromLines (store.getValue (key));
        list.removeEmptyStrings();
        list.add (entry);
        store.setValue (key, list.joinIntoString ("\n"));
    };
}
} // namespace

// A session run as root with the user's HOME (sudo -E, su without "-", a host started as root for
// its audio device) leaves the lock file as root's, and the log too where it logged a line. The
// user's later sessions replace the lock file, which they cannot open, in their own folder, and
// save every change; the log goes on in a new file, root's lines moved down whole. A lock file the
// other account lets be read is its lock too: the user's store waits for it as for any holder.
TEST_F (Settings, ALockFileOfAnotherAccountNeverStopsTheStoreSaving)
{
    const auto file = vellun::settings::file();
    const auto lock = file.getSiblingFile (".settings.lock").getFullPathName().toStdString();
    const auto log = vellun::diagnostics::logFile().getFullPathName().toStdString();
    const std::string rootsLine = "2026-12-16 06:00:00 Update check failed\n";
    SCOPED_TRACE (account::form());
    struct Case
    {
        const char* what;
        bool logToo;       // the log is the other account's too
        bool readableLock; // the other account lets its lock file be read, and holds it meanwhile
    };
    const Case cases[] = {
        { "the lock file of another account", false, false },
        { "the lock file and the log of another account", true, false },
        { "a lock file of another account that it lets be read, held by it", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::DeletedAtShutdown::deleteAll();
        file.getParentDirectory().deleteRecursively();
        juce::StringPairArray values;
        values.set ("favourites", "U:Mine");
        ASSERT_TRUE (vellun::settings::writeFile (file, values).wasOk());
        ASSERT_TRUE (vellun::diagnostics::logFolder().createDirectory());
        ASSERT_EQ (account::handToTheUser (home.getFullPathName().toStdString()), "");
        ASSERT_EQ (account::makeOthers (lock, "", c.readableLock), "");
        struct stat info {};
        ASSERT_EQ (::stat (lock.c_str(), &info), 0);
        const auto othersLock = info.st_ino;
        if (c.logToo)
        {
            ASSERT_EQ (account::makeOthers (log, rootsLine, true), ""); // as root's session makes a log
        }

        if (c.readableLock)
        {
            // The other account holds its lock through the user's session: nothing is written
            // over its write, and the lock file stays its own.
            const int held = ::open (lock.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ (::flock (held, LOCK_EX | LOCK_NB), 0) << std::strerror (errno);
            const auto run = userSession ([] (juce::PropertiesFile& store) { store.setValue ("tooltips", false); });
            ::close (held);
            ASSERT_EQ (run.exitCode, 0) << run.said;
            EXPECT_EQ (nextSessionReads ({ "tooltips", "favourites" }), "||U:Mine") << "not written while it held its lock";
            EXPECT_TRUE (lastLogLine().contains ("held its lock")) << lastLogLine();
        }

        const auto run = userSession ([] (juce::PropertiesFile& store) {
            store.setValue ("tooltips", false);
            vellun::settings::edit (appendTo ("favourites", "U:New"));
        });
        ASSERT_EQ (run.exitCode, 0) << run.said;
        EXPECT_EQ (nextSessionReads ({ "tooltips", "favourites" }), "|0|U:Mine,U:New");

        ASSERT_EQ (::stat (lock.c_str(), &info), 0);
        if (c.readableLock)
        {
            EXPECT_EQ (info.st_ino, othersLock) << "the other account's readable lock file is shared, not replaced";
        }
        else
        {
            EXPECT_NE (info.st_ino, othersLock) << "replaced";
            EXPECT_EQ (info.st_uid, account::userId()) << "a lock file of the user's in its place";
        }
        EXPECT_EQ (namesIn (file.getParentDirectory()).joinIntoString (" "), "logs settings.xml") << "no temporary left";

        const auto lines = logLinesFrom (0);
        const auto replaced = lines.joinIntoString ("\n").contains ("replaced by a new one");
        EXPECT_EQ (replaced, ! c.readableLock) << lines.joinIntoString ("\n");
        if (c.logToo)
        {
            EXPECT_EQ (account::bytesOf (vellun::diagnostics::logFolder().getChildFile ("morvast.1.log").getFullPathName().toStdString()),
                       rootsLine) << "the other account's log moved down whole";
            ASSERT_TRUE (::stat (log.c_str(), &info) == 0);
            EXPECT_EQ (info.st_uid, account::userId()) << "a log of the user's";
        }
    }
}

// Processes of the user that find the other account's lock file at once each replace it, and
// still end up sharing one lock: no change of one is lost to another's write.
TEST_F (Settings, ProcessesThatReplaceTheLockAtOnceShareOne)
{
    constexpr int processes = 4, changes = 25;
    SCOPED_TRACE (account::form());
    const auto file = vellun::settings::file();
    ASSERT_TRUE (vellun::settings::writeFile (file, {}).wasOk());
    ASSERT_TRUE (vellun::diagnostics::logFolder().createDirectory());
    ASSERT_EQ (account::handToTheUser (home.getFullPathName().toStdString()), "");
    ASSERT_EQ (account::makeOthers (file.getSiblingFile (".settings.lock").getFullPathName().toStdString(), "", false), "");

    int start[2];
    ASSERT_EQ (::pipe (start), 0);
    std::vector<std::unique_ptr<morvast::test::ForkedChild>> sessions;
    for (int k = 0; k < processes; ++k)
        sessions.push_back (std::make_unique<morvast::test::ForkedChild> (account::asTheUser ([&, k] (std::string& say) {
            ::close (start[1]);
            char signal;
            (void) ::read (start[0], &signal, 1);
            for (int i = 0; i < changes; ++i)
                vellun::settings::edit (appendTo ("favourites", "P" + juce::String (k) + "-" + juce::String (i)));
            say = vellun::settings::properties().getValue ("favourites").isNotEmpty() ? "" : "nothing kept";
            juce::DeletedAtShutdown::deleteAll();
            return 0;
        })));
    ::close (start[0]);
    ::close (start[1]); // the signal: every session starts
    for (auto& session : sessions)
    {
        const auto run = session->finish();
        EXPECT_EQ (run.exitCode, 0) << run.said;
    }

    const auto read = nextSessionReads ({ "favourites" });
    auto entries = juce::StringArray::fromTokens (juce::String (read).fromFirstOccurrenceOf ("|", false, false), ",", "");
    entries.removeEmptyStrings();
    juce::StringArray lost;
    for (int k = 0; k < processes; ++k)
        for (int i = 0; i < changes; ++i)
            if (! entries.contains ("P" + juce::String (k) + "-" + juce::String (i)))
                lost.add ("P" + juce::String (k) + "-" + juce::String (i));
    EXPECT_EQ (entries.size(), processes * changes) << read;
    EXPECT_EQ (lost.size(), 0) << "lost: " << lost.joinIntoString (" ") << "\nlog:\n" << logLinesFrom (0).joinIntoString ("\n");
    EXPECT_EQ (namesIn (file.getParentDirectory()).joinIntoString (" "), "logs settings.xml") << "no temporary left";
}

// On a file system that keeps no locks every change is written without one, as the log is, and
// the log says so once: the next session reads every change.
TEST_F (Settings, AFileSystemWithoutLocksStillSaves)
{
    const int errors[] = { ENOLCK, EOPNOTSUPP, EINVAL };
    const auto file = vellun::settings::file();
    for (const int error : errors)
    {
        SCOPED_TRACE (std::strerror (error));
        juce::DeletedAtShutdown::deleteAll();
        file.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (vellun::diagnostics::logFolder().createDirectory());
        const ScopedFlockFailure noLocks (error);
        {
            auto& store = vellun::settings::properties();
            store.setValue ("tooltips", false);
            vellun::settings::edit (appendTo ("favourites", "U:New"));
            store.setValue ("presetKeepOpen", true);
            juce::DeletedAtShutdown::deleteAll();
        }
        const auto lines = logLinesFrom (0);
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines[0].contains ("without an inter-process lock")) << lines[0];
        EXPECT_TRUE (lines[0].contains (std::strerror (error))) << lines[0];

        auto& next = vellun::settings::properties();
        EXPECT_EQ (next.getValue ("tooltips").toStdString(), "0");
        EXPECT_EQ (next.getValue ("favourites").toStdString(), "U:New");
        EXPECT_EQ (next.getValue ("presetKeepOpen").toStdString(), "1");
    }
}
