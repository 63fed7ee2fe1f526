// The offline renderer as a user runs it.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
struct Run
{
    juce::uint32 exitCode = 1000;
    juce::String output;
};

Run render (juce::StringArray args)
{
    args.insert (0, MORVAST_RENDER);
    juce::ChildProcess process;
    Run run;
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = process.getExitCode();
    return run;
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
