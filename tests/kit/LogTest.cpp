#include "kit/services/Diagnostics.h"
#include "kit/services/Settings.h"

#include "support/AnotherAccount.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vellun::diagnostics;

namespace
{
// Each test gets a fresh home folder, so a fresh settings folder and log folder.
class Log : public ::testing::Test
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

    juce::File rotated (int n) const { return logFolder().getChildFile (rotatedLogName (n)); }

    static std::string bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block.toString().toStdString();
    }

    // A file of exactly `size` bytes: lines of x.
    static void fill (const juce::File& file, juce::int64 size)
    {
        std::string text ((size_t) size, 'x');
        for (size_t i = 99; i < text.size(); i += 100)
            text[i] = '\n';
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        ASSERT_EQ (file.getSize(), size);
    }

    juce::File home;
};

// Every time stamp is 20 bytes: "YYYY-MM-DD HH:MM:SS ".
constexpr juce::int64 stampBytes = 20;

const std::regex linePattern ("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} (.*)");
} // namespace

TEST_F (Log, FirstWriteCreatesTheFolderAndOneLine)
{
    const auto folder = home.getChildFile (".config/Vellun DSP/MORVAST-36/logs");
    EXPECT_EQ (logFolder(), folder);
    EXPECT_EQ (logFile(), folder.getChildFile ("morvast.log"));
    EXPECT_EQ (logFolder().getParentDirectory(), vellun::settings::folder());
    EXPECT_FALSE (folder.exists()) << "asking for the folder must not create it";

    const auto before = juce::Time::getCurrentTime();
    writeLog (juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e from the test"));
    const auto after = juce::Time::getCurrentTime();

    ASSERT_TRUE (logFile().existsAsFile());
    const auto bytes = bytesOf (logFile());
    std::smatch match;
    ASSERT_TRUE (std::regex_match (bytes, match, std::regex ("(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) (.*)\n")))
        << bytes;
    EXPECT_EQ (match[2].str(), "Gr\xc3\xbc\xc3\x9f" "e from the test") << "UTF-8 without a byte order mark";

    // The stamp is the local time of the write, to the second.
    const auto stamp = juce::String (match[1].str());
    EXPECT_TRUE (stamp == before.formatted ("%Y-%m-%d %H:%M:%S") || stamp == after.formatted ("%Y-%m-%d %H:%M:%S")) << stamp;
}

TEST_F (Log, LineBreaksBecomeBlanks)
{
    struct Case { const char* text; const char* logged; };
    const Case cases[] = {
        { "one\ntwo", "one two" },
        { "one\r\ntwo", "one  two" },
        { "\rstart", " start" },
        { "end\n", "end " },
        { "", "" },
    };
    for (const auto& c : cases)
        writeLog (c.text);

    const auto bytes = bytesOf (logFile());
    EXPECT_EQ (bytes.find ('\r'), std::string::npos);
    juce::StringArray lines;
    lines.addTokens (juce::String (bytes), "\n", "");
    ASSERT_EQ (lines.size(), (int) std::size (cases) + 1) << bytes;
    EXPECT_EQ (lines[lines.size() - 1], "") << "the file ends with a line feed";
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        std::smatch match;
        const auto line = lines[i].toStdString();
        ASSERT_TRUE (std::regex_match (line, match, linePattern)) << line;
        EXPECT_EQ (match[1].str(), cases[i].logged);
    }
}

TEST_F (Log, RotatedNames)
{
    EXPECT_EQ (rotatedLogName (1), "morvast.1.log");
    EXPECT_EQ (rotatedLogName (2), "morvast.2.log");
    EXPECT_EQ (rotatedLogName (10), "morvast.10.log");
}

TEST_F (Log, RotatesOnlyPastTheLimit)
{
    ASSERT_TRUE (logFolder().createDirectory());
    const juce::String text ("fits");
    const auto lineBytes = stampBytes + text.getNumBytesAsUTF8() + 1;
    fill (logFile(), logSizeLimit - lineBytes);
    ASSERT_TRUE (rotated (1).replaceWithText ("one"));
    ASSERT_TRUE (rotated (2).replaceWithText ("two"));

    // Exactly at the limit with the new line: no rotation.
    writeLog (text);
    EXPECT_EQ (logFile().getSize(), logSizeLimit);
    EXPECT_EQ (rotated (1).loadFileAsString(), "one");
    EXPECT_EQ (rotated (2).loadFileAsString(), "two");
    const auto full = bytesOf (logFile());

    // One byte more would be past it: the files move down and the line starts a new log.
    writeLog ("over");
    EXPECT_EQ (bytesOf (rotated (1)), full);
    EXPECT_EQ (rotated (2).loadFileAsString(), "one");
    std::smatch match;
    const auto fresh = bytesOf (logFile());
    ASSERT_TRUE (std::regex_match (fresh, match, std::regex ("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} over\n"))) << fresh;
    EXPECT_EQ (logFolder().findChildFiles (juce::File::findFiles, false).size(), 3);
}

TEST_F (Log, RotationWithoutOlderFiles)
{
    ASSERT_TRUE (logFolder().createDirectory());
    fill (logFile(), logSizeLimit);
    const auto full = bytesOf (logFile());

    writeLog ("next");
    EXPECT_EQ (bytesOf (rotated (1)), full);
    EXPECT_FALSE (rotated (2).exists());
    EXPECT_EQ (logFile().getSize(), stampBytes + 5);
}

TEST_F (Log, ConcurrentWritersNeverInterleave)
{
    constexpr int threads = 4, perThread = 50;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([t] {
            for (int i = 0; i < perThread; ++i)
                writeLog ("writer " + juce::String (t) + " line " + juce::String (i) + " " + juce::String::repeatedString ("=", 200));
        });
    for (auto& w : writers)
        w.join();

    juce::StringArray lines;
    lines.addTokens (logFile().loadFileAsString(), "\n", "");
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), threads * perThread);
    const std::regex whole ("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} writer \\d line \\d+ ={200}");
    for (const auto& line : lines)
        EXPECT_TRUE (std::regex_match (line.toStdString(), whole)) << line;
}

TEST_F (Log, UnwritableFolderLosesTheLineQuietly)
{
    // A plain file where the log folder should be: the folder cannot be made.
    ASSERT_TRUE (logFolder().getParentDirectory().createDirectory());
    ASSERT_TRUE (logFolder().replaceWithText ("in the way"));
    writeLog ("lost");
    EXPECT_EQ (logFolder().loadFileAsString(), "in the way");
    EXPECT_FALSE (logFile().exists());
}

namespace
{
// The threads of this process, from /proc.
int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}
} // namespace

TEST_F (Log, LinesOfTwoProcessesAllSurvive)
{
    // Two hosts, or a host that runs each plug-in in a process of its own, write one log.
    constexpr int processes = 2, perProcess = 3000;
    const auto padding = juce::String::repeatedString ("-", 80);

    struct Case { const char* what; juce::int64 before; };
    const Case cases[] = {
        { "an empty log", 0 },
        // The log passes its limit once while both write: it is rotated once, and no line is lost.
        { "a log near its limit", logSizeLimit - 200000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::DeletedAtShutdown::deleteAll();
        logFolder().deleteRecursively();
        ASSERT_TRUE (logFolder().createDirectory());
        if (c.before > 0)
        {
            fill (logFile(), c.before);
            ASSERT_TRUE (rotated (1).replaceWithText ("older"));
        }
        const auto before = bytesOf (logFile());

        // The children are forked from this thread alone, and both start writing at one signal.
        ASSERT_EQ (threadCount(), 1) << "fork() needs a process without other threads";
        int start[2];
        ASSERT_EQ (::pipe (start), 0);
        std::vector<pid_t> children;
        for (int k = 0; k < processes; ++k)
        {
            const auto child = ::fork();
            if (child == 0)
            {
                ::close (start[1]);
                char signal;
                (void) ::read (start[0], &signal, 1);
                for (int i = 0; i < perProcess; ++i)
                    writeLog ("process " + juce::String (k) + " line " + juce::String (i) + " " + padding);
                ::_exit (0);
            }
            ASSERT_GT (child, 0);
            children.push_back (child);
        }
        ::close (start[0]);
        ::close (start[1]); // the signal: both reads return
        for (const auto child : children)
        {
            int status = 0;
            ASSERT_EQ (::waitpid (child, &status, 0), child);
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
        }

        // Every line of both processes is whole, once, in its process's order.
        std::string written;
        if (c.before > 0)
        {
            const auto first = bytesOf (rotated (1));
            ASSERT_TRUE (first.compare (0, before.size(), before) == 0)
                << "the full log moved down whole; the older log now holds " << first.size() << " bytes";
            written = first.substr (before.size());
            EXPECT_EQ (rotated (2).loadFileAsString(), "older") << "rotated once";
        }
        else
        {
            EXPECT_FALSE (rotated (1).exists());
        }
        EXPECT_LE (logFile().getSize(), logSizeLimit);
        EXPECT_LE (rotated (1).getSize(), logSizeLimit);
        written += bytesOf (logFile());

        const std::regex whole ("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} process (\\d) line (\\d+) -{80}");
        int next[processes] = {};
        int lines = 0, broken = 0, outOfTurn = 0;
        std::string firstBroken;
        std::istringstream stream (written);
        for (std::string line; std::getline (stream, line);)
        {
            ++lines;
            std::smatch match;
            if (! std::regex_match (line, match, whole))
            {
                if (broken++ == 0)
                    firstBroken = line;
                continue;
            }
            auto& expected = next[std::stoi (match[1].str())];
            const auto number = std::stoi (match[2].str());
            outOfTurn += number != expected ? 1 : 0;
            expected = number + 1;
        }
        EXPECT_EQ (lines, processes * perProcess);
        EXPECT_EQ (broken, 0) << "the first: " << firstBroken;
        EXPECT_EQ (outOfTurn, 0) << "lines missing or out of order";
        for (int k = 0; k < processes; ++k)
            EXPECT_EQ (next[k], perProcess) << "process " << k;
    }
}

// A line the disk takes only part of (a disk that fills while it is written; here a file-size
// limit in a child process) is not left cut in the log, where the next line would run on from it:
// the log keeps whole lines only, and once there is room again the next line is whole.
TEST_F (Log, ALineCutShortLeavesOnlyWholeLines)
{
    struct Case { const char* what; long long room; };
    const Case cases[] = {
        { "room for part of the line", 30 },
        { "no room at all", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        logFolder().deleteRecursively();
        writeLog ("first");
        writeLog ("second");
        const auto before = bytesOf (logFile());

        const auto run = morvast::test::underFileSizeLimit ((long long) before.size() + c.room, [] (std::string& say) {
            writeLog ("cut short " + juce::String::repeatedString ("x", 200));
            if (! morvast::test::liftFileSizeLimit())
            {
                say = "the limit could not be lifted";
                return 1;
            }
            writeLog ("after");
            return 0;
        });
        ASSERT_EQ (run.exitCode, 0) << run.said;

        const auto after = bytesOf (logFile());
        EXPECT_EQ (after.compare (0, before.size(), before), 0) << "the lines before stay as they were";
        std::vector<std::string> texts;
        std::istringstream stream (after);
        for (std::string line; std::getline (stream, line);)
        {
            std::smatch match;
            EXPECT_TRUE (std::regex_match (line, match, linePattern)) << "a broken line: " << line;
            texts.push_back (match.size() > 1 ? match[1].str() : line);
        }
        EXPECT_EQ (texts, (std::vector<std::string> { "first", "second", "after" }));
        EXPECT_EQ (after.back(), '\n');
    }
}

// A session run as root with the user's HOME (sudo -E, su without "-") that logged a line leaves
// the log as root's, which the user cannot append to. The user's next line moves it down whole, as
// a full log moves, and starts a log of the user's, where the lines after it go on.
TEST_F (Log, ALogOfAnotherAccountMovesDownAndTheLogGoesOn)
{
    namespace account = morvast::test::anotherAccount;
    const auto path = [] (const juce::File& file) { return file.getFullPathName().toStdString(); };
    SCOPED_TRACE (account::form());
    struct Case
    {
        const char* what;
        int others;    // the log and this many older logs are the other account's
        bool readable; // the user may read them (as root's session makes a log), else not even that
    };
    const Case cases[] = {
        { "the log of another account", 0, true },
        { "the log and both older logs of another account, which the user may not read", 2, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        logFolder().deleteRecursively();
        ASSERT_TRUE (logFolder().createDirectory());
        ASSERT_EQ (account::handToTheUser (path (home)), "");
        const auto othersLine = [] (int n) { return "2026-12-16 06:00:0" + std::to_string (n) + " the other account's line\n"; };
        ASSERT_EQ (account::makeOthers (path (logFile()), othersLine (0), c.readable), "");
        for (int n = 1; n <= c.others; ++n)
            ASSERT_EQ (account::makeOthers (path (rotated (n)), othersLine (n), c.readable), "");

        for (const char* text : { "mine", "mine again" })
        {
            const auto run = morvast::test::inForkedChild (account::asTheUser ([text] (std::string&) {
                writeLog (text);
                return 0;
            }));
            ASSERT_EQ (run.exitCode, 0) << run.said;
        }

        std::vector<std::string> texts;
        std::istringstream stream (account::bytesOf (path (logFile())));
        for (std::string line; std::getline (stream, line);)
        {
            std::smatch match;
            texts.push_back (std::regex_match (line, match, linePattern) ? match[1].str() : "broken: " + line);
        }
        EXPECT_EQ (texts, (std::vector<std::string> { "mine", "mine again" }));
        struct stat info {};
        ASSERT_EQ (::stat (path (logFile()).c_str(), &info), 0);
        EXPECT_EQ (info.st_uid, account::userId()) << "a log of the user's";
        EXPECT_EQ (account::bytesOf (path (rotated (1))), othersLine (0)) << "the other account's log moved down whole";
        EXPECT_EQ (account::bytesOf (path (rotated (2))), c.others > 0 ? othersLine (1) : std::string());
        EXPECT_EQ (logFolder().findChildFiles (juce::File::findFiles, false).size(), c.others > 0 ? 3 : 2);
    }
}
