// The offline renderer as a user runs it.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "support/FileSizeLimit.h"
#include "support/RunTool.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Run = morvast::test::ToolRun;

Run render (juce::StringArray args) { return morvast::test::runTool (MORVAST_RENDER, std::move (args)); }

std::unique_ptr<juce::AudioFormatReader> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

class Renderer : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }
    juce::File folder = juce::File::createTempFile ("render");
};
} // namespace

TEST_F (Renderer, RendersASignalAndAFile)
{
    const auto first = folder.getChildFile ("sine.wav");
    const auto run = render ({ "--signal", "sine", "--seconds", "0.5", "--rate", "44100", "--out", first.getFullPathName(),
                               "--set", "threshold=-30", "--set", "os=2", "--set", "character=3" });
    ASSERT_EQ (run.exitCode, 0u) << run.output;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (first.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 22050);
    juce::AudioBuffer<float> audio (2, 22050);
    reader->read (&audio, 0, 22050, 0, true, true);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 22050; ++i)
            ASSERT_TRUE (std::isfinite (audio.getSample (c, i)));
    // Heard, and compressed: a threshold of -30 dBu brings the 0.5 sine well down.
    const float compressed = audio.getRMSLevel (0, 11025, 11025);
    EXPECT_GT (compressed, 0.005f);
    EXPECT_LT (compressed, 0.3f);
    EXPECT_TRUE (run.output.contains ("latency 6 samples")) << run.output; // 4x

    // A WAV file in, mono keeps mono.
    const auto mono = folder.getChildFile ("mono.wav");
    ASSERT_EQ (render ({ "--signal", "noise", "--channels", "1", "--seconds", "0.2", "--out", mono.getFullPathName() }).exitCode, 0u);
    const auto second = folder.getChildFile ("second.wav");
    const auto again = render ({ "--in", mono.getFullPathName(), "--out", second.getFullPathName(), "--set", "mix=50" });
    ASSERT_EQ (again.exitCode, 0u) << again.output;
    reader.reset (wav.createReaderFor (second.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->lengthInSamples, 9600);
}

TEST_F (Renderer, RefusesBadRequestsWithoutTouchingTheOutput)
{
    const auto out = folder.getChildFile ("out.wav");
    ASSERT_TRUE (out.replaceWithText ("keep me"));
    const auto missing = folder.getChildFile ("missing.wav").getFullPathName();
    const auto notAudio = folder.getChildFile ("text.wav");
    ASSERT_TRUE (notAudio.replaceWithText ("not audio at all"));

    const juce::StringArray cases[] = {
        { "--signal", "sine", "--out", out.getFullPathName(), "--set", "nonsense=1" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--set", "threshold=25" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--set", "ratio=abc" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--set", "threshold" },
        { "--in", missing, "--out", out.getFullPathName() },
        { "--in", notAudio.getFullPathName(), "--out", out.getFullPathName() },
        { "--signal", "chirp", "--out", out.getFullPathName() },
        { "--signal", "sine" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--rate", "0" },
        // Whole numbers beyond an int's range: refused, not converted.
        { "--signal", "sine", "--out", out.getFullPathName(), "--block", "1e20" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--block", "4294967297" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--channels", "-1e300" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--set", "release=0.0499" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--set", "attack=300.5" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--set", "threshold=1e300" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--set", "unitSerial=10000" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--format", "8" },
        { "--signal", "sine", "--out", out.getFullPathName(), "--format" },
    };
    for (const auto& args : cases)
    {
        const auto run = render (args);
        EXPECT_EQ (run.exitCode, 2u) << args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains ("morvast-render: ")) << run.output;
        EXPECT_EQ (out.loadFileAsString(), "keep me") << args.joinIntoString (" ");
    }
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
}

TEST_F (Renderer, HelpPrintsTheUsageAndRendersNothing)
{
    const auto run = render ({ "--help" });
    EXPECT_EQ (run.exitCode, 0u) << run.output;
    for (const char* text : { "Usage: morvast-render", "--in", "--signal", "--out", "--set", "--format f32|24|16",
                              "--rate", "--seconds", "--block", "--level", "--frequency", "--channels",
                              "unitSerial", "The unit serial is 1" })
        EXPECT_TRUE (run.output.contains (text)) << text << " missing from\n" << run.output;
    EXPECT_FALSE (run.output.contains ("morvast-render: ")) << run.output;
}

TEST_F (Renderer, AcceptsTheEndsOfEveryRangeAsTyped)
{
    // Each end typed as a user would; an end that is not exact in binary (0.05) must still count
    // as inside the range.
    const char* const ends[] { "release=0.05", "release=10", "attack=0.5", "attack=300", "ratio=2", "ratio=10",
                               "threshold=-40", "threshold=20", "scHpf=19", "scHpf=500", "cell=0", "cell=1",
                               "headroom=12", "dry=-48", "unitSerial=1", "unitSerial=9999", "tolerance=2" };
    const auto out = folder.getChildFile ("ends.wav");
    for (const char* end : ends)
    {
        const auto run = render ({ "--signal", "sine", "--seconds", "0.02", "--out", out.getFullPathName(), "--set", end });
        EXPECT_EQ (run.exitCode, 0u) << end << "\n" << run.output;
    }
}

TEST_F (Renderer, TheSameCommandRendersTheSameFile)
{
    auto renderTo = [this] (const char* name, juce::StringArray extra)
    {
        const auto file = folder.getChildFile (name);
        juce::StringArray args { "--signal", "sine", "--seconds", "0.3", "--set", "threshold=-30", "--out", file.getFullPathName() };
        args.addArray (extra);
        const auto run = render (args);
        EXPECT_EQ (run.exitCode, 0u) << run.output;
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes));
        return bytes;
    };
    const auto first = renderTo ("first.wav", {});
    const auto second = renderTo ("second.wav", {});
    ASSERT_GT (first.getSize(), 1000u);
    EXPECT_TRUE (first == second) << "two renders of one command differ";

    // The default is the nominal unit, serial 1; another serial is another unit and sounds so.
    EXPECT_TRUE (first == renderTo ("serial1.wav", { "--set", "unitSerial=1" }));
    EXPECT_FALSE (first == renderTo ("serial733.wav", { "--set", "unitSerial=733" }));
}

TEST_F (Renderer, WritesFloatSamplesUnlessIntegerPcmIsAsked)
{
    struct Case { const char* format; unsigned int bits; bool floating; };
    const Case cases[] { { nullptr, 32, true }, { "f32", 32, true }, { "24", 24, false }, { "16", 16, false } };
    for (const auto& c : cases)
    {
        const auto out = folder.getChildFile ("format.wav");
        juce::StringArray args { "--signal", "sine", "--seconds", "0.05", "--out", out.getFullPathName() };
        if (c.format != nullptr)
            args.addArray ({ "--format", c.format });
        const auto run = render (args);
        ASSERT_EQ (run.exitCode, 0u) << run.output;
        const auto reader = readWav (out);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, c.bits) << (c.format != nullptr ? c.format : "default");
        EXPECT_EQ (reader->usesFloatingPointData, c.floating) << (c.format != nullptr ? c.format : "default");
    }
}

TEST_F (Renderer, FloatOutputKeepsEverySampleBitForBit)
{
    // A bypassed render without oversampling hands the input through untouched, so the default
    // output must hold exactly the input's samples, the loud positive ones included.
    const auto in = folder.getChildFile ("in.wav");
    const int length = 4800;
    juce::AudioBuffer<float> input (2, length);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, (c == 0 ? 0.5f : -1.0f) + random.nextFloat() * 0.49f);
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (in.createOutputStream().release(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (input, 0, length));
    }

    const auto out = folder.getChildFile ("out.wav");
    const auto run = render ({ "--in", in.getFullPathName(), "--out", out.getFullPathName(), "--set", "bypass=1", "--set", "os=0" });
    ASSERT_EQ (run.exitCode, 0u) << run.output;
    const auto reader = readWav (out);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, length);
    juce::AudioBuffer<float> output (2, length);
    ASSERT_TRUE (reader->read (&output, 0, length, 0, true, true));
    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            differing += output.getSample (c, i) != input.getSample (c, i) ? 1 : 0;
    EXPECT_EQ (differing, 0) << "of " << 2 * length << " samples";
}

TEST_F (Renderer, AFileCutShortReplacesNothingAndSaysWhy)
{
    // A file-size limit cuts the file while it is written (as `ulimit -f` or a batch system sets
    // one; a disk that fills takes what fits in the same way): the tool says "File too large" and
    // exits with 2, and the earlier file of that name is left as it was. Each row is a render and
    // how many bytes short of its whole file the limit lies: from the last byte (for 24-bit mono
    // of an odd length that is the pad byte after the samples) to most of the samples. Each is run
    // with SIGXFSZ ignored (write() then fails with EFBIG) and at its default, as a shell starts
    // the tool, where the first write past the limit would end a tool that does not take the
    // signal itself.
    struct Row
    {
        juce::StringArray args;
        juce::int64 bytesShort;
    };
    const juce::StringArray stereoFloat { "--signal", "sine", "--seconds", "0.5" };
    const juce::StringArray oddMono24 { "--signal", "noise", "--channels", "1", "--format", "24", "--rate", "8000", "--seconds", "0.1001" };
    const Row rows[] = {
        { stereoFloat, 1 }, { stereoFloat, 100 }, { stereoFloat, 7000 }, { stereoFloat, 150000 },
        { oddMono24, 1 }, { oddMono24, 2 }, { oddMono24, 1500 },
    };

    const auto out = folder.getChildFile ("out.wav");
    const auto whole = folder.getChildFile ("whole.wav");
    for (const auto& row : rows)
    {
        auto args = row.args;
        args.addArray ({ "--out", whole.getFullPathName() });
        const auto reference = render (args);
        ASSERT_EQ (reference.exitCode, 0u) << reference.output;
        const auto size = whole.getSize();
        ASSERT_GT (size, row.bytesShort + 100);

        args = row.args;
        args.addArray ({ "--out", out.getFullPathName() });
        for (const bool signalAtDefault : { false, true })
        {
            SCOPED_TRACE (args.joinIntoString (" ") + ", " + juce::String (row.bytesShort) + " bytes short, SIGXFSZ "
                          + (signalAtDefault ? "at its default" : "ignored"));
            ASSERT_TRUE (out.replaceWithText ("an earlier render"));
            const auto limit = size - row.bytesShort;
            morvast::test::LimitedRun run;
            if (signalAtDefault)
            {
                std::vector<std::string> argv { MORVAST_RENDER };
                for (const auto& arg : args)
                    argv.push_back (arg.toStdString());
                run = morvast::test::execUnderFileSizeLimit (limit, argv);
            }
            else
            {
                run = morvast::test::underFileSizeLimit (limit, [&args] (std::string& say) {
                    const auto toolRun = render (args);
                    say = toolRun.output.toStdString();
                    return (int) toolRun.exitCode;
                });
            }
            EXPECT_EQ (run.exitCode, 2) << run.story();
            EXPECT_TRUE (juce::String (run.said).contains ("morvast-render: cannot write " + out.getFullPathName() + ": File too large"))
                << run.story();
            EXPECT_FALSE (juce::String (run.said).contains ("rendered")) << run.story();
            EXPECT_EQ (out.loadFileAsString(), "an earlier render");
            EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
        }
    }
}

// Before the finished file takes its place it is checked three ways, and each check has a fault
// that only it sees, brought by stand-ins for the C library's calls (FileFaults.cpp): the stream's
// status (the system refused the bytes at write-back, though the file has its size and reads back
// whole, and takes no later write that would spoil it), the size on
// the disk (a file that lost its tail after it was written still reads back its whole header) and
// the read-back (a file of the right size whose bytes read other than written). Each is refused
// with its reason and exit code 2, the earlier file is left as it was and no partial file stays.
TEST_F (Renderer, EachCheckOfTheFinishedFileCatchesItsOwnFault)
{
    const juce::StringArray request { "--signal", "sine", "--seconds", "0.5" };
    const auto whole = folder.getChildFile ("whole.wav");
    auto args = request;
    args.addArray ({ "--out", whole.getFullPathName() });
    const auto reference = render (args);
    ASSERT_EQ (reference.exitCode, 0u) << reference.output;
    const auto size = whole.getSize();
    ASSERT_GT (size, 8192);

    struct Case
    {
        const char* fault;
        juce::String says; // after "cannot write <file>: "; empty: the render succeeds
    };
    const Case cases[] = {
        { "none", {} }, // the stand-ins by themselves change nothing
        { "sync-fails", std::strerror (EIO) },
        { "shortened", "the file on the disk is cut short (" + juce::String (size - 4096) + " of " + juce::String (size) + " bytes)" },
        { "misread", "the file on the disk does not read back as written" },
    };
    const auto out = folder.getChildFile ("out.wav");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        ASSERT_TRUE (out.replaceWithText ("an earlier render"));
        const juce::String asanOptions (std::getenv ("ASAN_OPTIONS"));
        juce::StringArray run { "LD_PRELOAD=" MORVAST_FILE_FAULTS, "MORVAST_FILE_FAULT=" + juce::String (c.fault),
                                // An AddressSanitizer build's runtime would otherwise refuse to come second.
                                "ASAN_OPTIONS=" + asanOptions + (asanOptions.isEmpty() ? "" : ":") + "verify_asan_link_order=0",
                                MORVAST_RENDER };
        run.addArray (request);
        run.addArray ({ "--out", out.getFullPathName() });
        const auto tool = morvast::test::runTool ("/usr/bin/env", run);
        if (c.says.isEmpty())
        {
            EXPECT_EQ (tool.exitCode, 0u) << tool.output;
            EXPECT_EQ (out.getSize(), size);
        }
        else
        {
            EXPECT_EQ (tool.exitCode, 2u) << tool.output;
            EXPECT_TRUE (tool.output.contains ("morvast-render: cannot write " + out.getFullPathName() + ": " + c.says)) << tool.output;
            EXPECT_FALSE (tool.output.contains ("rendered")) << tool.output;
            EXPECT_EQ (out.loadFileAsString(), "an earlier render");
        }
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
    }
}

// A whole file that cannot take the target's place (the target is a folder with files in it) is
// refused with its reason, and neither the folder nor a partial file is left changed or behind.
TEST_F (Renderer, AFileThatCannotTakeItsPlaceLeavesNoPartialFile)
{
    const auto out = folder.getChildFile ("out.wav");
    ASSERT_TRUE (out.createDirectory());
    ASSERT_TRUE (out.getChildFile ("kept.txt").replaceWithText ("kept"));
    const auto run = render ({ "--signal", "sine", "--seconds", "0.1", "--out", out.getFullPathName() });
    EXPECT_EQ (run.exitCode, 2u) << run.output;
    EXPECT_TRUE (run.output.contains ("morvast-render: cannot write " + out.getFullPathName() + ": the finished file could not take its place"))
        << run.output;
    EXPECT_EQ (out.getChildFile ("kept.txt").loadFileAsString(), "kept");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
}

// A render ended by a signal while it writes (Ctrl-C in a terminal, a batch system's SIGTERM at
// the end of its time, SIGHUP when the terminal goes) leaves no partial file and the earlier file
// as it was, and still ends by that signal, so that its caller sees how it ended.
TEST_F (Renderer, ARenderEndedBySignalLeavesNoPartialFile)
{
    const auto out = folder.getChildFile ("out.wav");
    const auto partial = folder.getChildFile (".out.wav.partial");
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (::strsignal (signal));
        ASSERT_TRUE (out.replaceWithText ("an earlier render"));
        const std::string program (MORVAST_RENDER), outPath (out.getFullPathName().toStdString());
        const char* const argv[] { program.c_str(), "--signal", "noise", "--seconds", "3600", "--out", outPath.c_str(), nullptr };
        // Started with every signal at its default and none blocked, as from a shell.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t tool = 0;
        const int started = posix_spawn (&tool, argv[0], &files, &attributes, const_cast<char* const*> (argv), environ);
        posix_spawn_file_actions_destroy (&files);
        posix_spawnattr_destroy (&attributes);
        ASSERT_EQ (started, 0) << std::strerror (started);

        // Once the partial file has some of the samples, the signal.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (partial.getSize() < 100000 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_GE (partial.getSize(), 100000) << "the render did not start writing";
        ::kill (tool, signal);
        int status = 0;
        bool ended = false;
        const auto endBy = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! (ended = ::waitpid (tool, &status, WNOHANG) == tool) && std::chrono::steady_clock::now() < endBy)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! ended)
        {
            ADD_FAILURE() << "the tool did not end in 30 s";
            ::kill (tool, SIGKILL);
            ::waitpid (tool, &status, 0);
        }
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signal)
            << (WIFEXITED (status) ? "exited with " + std::to_string (WEXITSTATUS (status)) : "ended by " + std::string (::strsignal (WTERMSIG (status))));
        EXPECT_FALSE (partial.exists()) << "the partial file was left, " << partial.getSize() << " bytes";
        EXPECT_EQ (out.loadFileAsString(), "an earlier render");
        partial.deleteFile();
    }
}

// An output name as long as the file system takes (255 bytes, of characters of one and of two
// bytes): the render is written beside it under a name that fits there too, and takes its place.
TEST_F (Renderer, RendersToANameAsLongAsTheFileSystemTakes)
{
    const juce::String names[] = {
        juce::String::repeatedString ("n", 251) + ".wav",
        juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 125) + "x.wav",
    };
    for (const auto& name : names)
    {
        ASSERT_EQ (name.getNumBytesAsUTF8(), 255u);
        const juce::File out (folder.getFullPathName() + "/" + name);
        const auto run = render ({ "--signal", "impulse", "--seconds", "0.1", "--out", out.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0u) << run.output;
        const auto reader = readWav (out);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 4800);
        const auto left = folder.findChildFiles (juce::File::findFiles, false, "*");
        ASSERT_EQ (left.size(), 1) << "no partial file is left";
        EXPECT_EQ (left[0].getFileName(), name);
        ASSERT_TRUE (out.deleteFile());
    }
}
