// The offline renderer as a user runs it.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "support/FileSizeLimit.h"
#include "support/RunTool.h"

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
    // A disk that fills while the file is written (a file-size limit stands in for it) leaves the
    // file short of its whole size: the tool says so and exits non-zero, and the earlier file of
    // that name is left as it was. Each row is a render and how many bytes short of its whole
    // file the disk is full: from the last byte (for 24-bit mono of an odd length that is the pad
    // byte after the samples) to most of the samples.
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
        SCOPED_TRACE (row.args.joinIntoString (" ") + ", " + juce::String (row.bytesShort) + " bytes short");
        auto args = row.args;
        args.addArray ({ "--out", whole.getFullPathName() });
        const auto reference = render (args);
        ASSERT_EQ (reference.exitCode, 0u) << reference.output;
        const auto size = whole.getSize();
        ASSERT_GT (size, row.bytesShort + 100);

        ASSERT_TRUE (out.replaceWithText ("an earlier render"));
        args = row.args;
        args.addArray ({ "--out", out.getFullPathName() });
        const auto run = morvast::test::underFileSizeLimit (size - row.bytesShort, [&args] (std::string& say) {
            const auto toolRun = render (args);
            say = toolRun.output.toStdString();
            return (int) toolRun.exitCode;
        });
        EXPECT_GT (run.exitCode, 0) << run.said; // -1: it did not end by itself
        EXPECT_TRUE (juce::String (run.said).contains ("morvast-render: cannot write " + out.getFullPathName())) << run.said;
        EXPECT_FALSE (juce::String (run.said).contains ("rendered")) << run.said;
        EXPECT_EQ (out.loadFileAsString(), "an earlier render");
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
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
