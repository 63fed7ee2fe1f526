/*
 * Tests the diagnostics report, which describes the build, host, machine, audio state, bus layout,
 * parameter setup and settings paths. Each test gets a fresh temporary home folder through HOME
 * and XDG_CONFIG_HOME, so path masking and the settings folder are predictable. The VST3 wrapper
 * type is set before any processor is built, because the first report line names the format. A
 * small processor with a fixed parameter layout feeds systemLines, parameterText and setupReport.
 * Results are compared with exact strings or, for lines that depend on the machine, with the
 * framework's own system queries.
 */
#include "kit/services/Diagnostics.h"
#include "kit/services/Settings.h"
#include "kit/services/SystemReport.h"
#include "processor/BareProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

using namespace vellun::diagnostics;

namespace
{
// Builds the parameters the Setup line reads; the default indices give "2x", "Punch" and "M/S",
// and the sidechain defaults to true, so it shows "On". Passing false leaves out headroom, so the
// report has to print "?" for it.
juce::AudioProcessorValueTreeState::ParameterLayout reportLayout (bool withHeadroom)
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { "os", 1 }, "Oversampling",
                                                        StringArray { "Off", "2x", "4x", "8x", "16x" }, 1));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { "character", 1 }, "Character",
                                                        StringArray { "Classic", "Punch", "Silk", "Air" }, 1));
    if (withHeadroom)
        layout.add (std::make_unique<AudioParameterFloat> (
            ParameterID { "headroom", 1 }, "Headroom", NormalisableRange<float> (6.0f, 24.0f), 18.0f,
            AudioParameterFloatAttributes().withStringFromValueFunction ([] (float v, int) { return String (v, 0) + " dBu"; })));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { "stereoMode", 1 }, "Stereo",
                                                        StringArray { "Mono", "Link", "Dual", "M/S" }, 3));
    layout.add (std::make_unique<AudioParameterBool> (
        ParameterID { "extSc", 1 }, "External sidechain", true,
        AudioParameterBoolAttributes().withStringFromValueFunction ([] (bool v, int) { return v ? "On" : "Off"; })));
    return layout;
}

// A processor shaped like ours: stereo in and out, a stereo sidechain that is off by default,
// and the five parameters the report reads.
struct ReportProcessor final : morvast::BareProcessor
{
    // With withInput false the processor has outputs only, which the layout test expects to read
    // "0 in / 2 out, sidechain off". The sidechain bus is declared disabled, so the default layout
    // reports "sidechain off".
    explicit ReportProcessor (bool withHeadroom = true, bool withInput = true)
        : morvast::BareProcessor (withInput ? BusesProperties()
                                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                                          : BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          parameters (*this, nullptr, "MORVAST", reportLayout (withHeadroom))
    {
    }

    const juce::String getName() const override { return "Report"; }
    // Accepting every layout lets LayoutLine switch the main input to mono without the processor
    // refusing it.
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    juce::AudioProcessorValueTreeState parameters;
};

class Report : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Deletes every DeletedAtShutdown singleton, so none left by an earlier test carries into
        // this test's new home folder.
        juce::DeletedAtShutdown::deleteAll();
        // createTempFile only picks an unused name; createDirectory turns it into a folder, and
        // the assertion stops the test if that fails.
        home = juce::File::createTempFile ("home");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        // Set before any processor is constructed, because the wrapper type is taken at
        // construction; the default first line therefore says VST3.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    }

    void TearDown() override
    {
        // Resets the wrapper type so that processors created after this test do not inherit VST3.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        juce::DeletedAtShutdown::deleteAll();
        // Removes anything the test wrote under the temporary home.
        home.deleteRecursively();
    }

    juce::File home;
};
} // namespace

TEST_F (Report, PrivatePathHidesTheUsersFolders)
{
    const auto sep = juce::String::charToString (juce::File::getSeparatorChar());
    const auto homePath = home.getFullPathName();
    struct Case { juce::String path, expected; };
    // Application data is tried before the home folder, so ".config" becomes %APPDATA% rather than
    // %USERPROFILE%. The upper-cased home still matches, so the comparison ignores case. homePath
    // + "2" only shares a prefix with home, so just "x.txt" remains. Inputs that are empty or have
    // no separator come back unchanged.
    const Case cases[] = {
        // Application data lies under the home folder and is tried first.
        { vellun::settings::folder().getFullPathName(), "%APPDATA%" + sep + "Vellun DSP" + sep + "MORVAST-36" },
        { homePath + sep + ".config", "%APPDATA%" },
        { homePath + sep + "Documents" + sep + "Mix.morvast36", "%USERPROFILE%" + sep + "Documents" + sep + "Mix.morvast36" },
        { homePath + sep + "Music" + sep + "a.wav", "%USERPROFILE%" + sep + "Music" + sep + "a.wav" },
        { homePath, "%USERPROFILE%" },
        { homePath.toUpperCase() + sep + "Music", "%USERPROFILE%" + sep + "Music" },
        // Outside all three: only the last component.
        { homePath + "2" + sep + "other" + sep + "x.txt", "x.txt" },
        { sep + "opt" + sep + "plugins" + sep + "MORVAST-36.vst3", "MORVAST-36.vst3" },
        { "no-separator", "no-separator" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (privatePath (c.path), c.expected) << c.path;
}

// A home folder at the root ("/", as some services and containers have it): the placeholders are
// followed by a separator as under any other home, and the application data folder, which the
// framework names "//.config" there, is still recognised.
TEST_F (Report, PathsUnderAHomeAtTheRootKeepTheirSeparators)
{
    ::setenv ("HOME", "/", 1);
    ::unsetenv ("XDG_CONFIG_HOME");
    const auto sep = juce::String::charToString (juce::File::getSeparatorChar());
    // pathLines gives exactly the Settings and Log lines. With HOME set to "/", a separator still
    // follows %APPDATA%.
    const auto paths = vellun::diagnostics::pathLines();
    ASSERT_EQ (paths.size(), 2);
    EXPECT_EQ (paths[0], "Settings: %APPDATA%" + sep + "Vellun DSP" + sep + "MORVAST-36");
    EXPECT_EQ (paths[1], "Log: %APPDATA%" + sep + "Vellun DSP" + sep + "MORVAST-36" + sep + "logs" + sep + "morvast.log");

    struct Case { juce::String path, expected; };
    // With the home at the root, every absolute path lies under it, so "/srv/a.wav" keeps its
    // folders after %USERPROFILE%, and "/" alone maps to plain %USERPROFILE%.
    const Case cases[] = {
        { sep + ".config", "%APPDATA%" },
        { sep + "srv" + sep + "a.wav", "%USERPROFILE%" + sep + "srv" + sep + "a.wav" },
        { sep, "%USERPROFILE%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (privatePath (c.path), c.expected) << c.path;
}

TEST_F (Report, FirstLineNamesTheFormat)
{
    struct Case { juce::AudioProcessor::WrapperType type; const char* line; };
    // An undefined wrapper type is reported as CLAP. Build 110 here is whatever buildNumber holds.
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_VST3, "MORVAST-36 1.0.1 (build 110, VST3, 64-bit, built Nov 15 2026)" },
        { juce::AudioProcessor::wrapperType_Undefined, "MORVAST-36 1.0.1 (build 110, CLAP, 64-bit, built Nov 15 2026)" },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.type);
        ReportProcessor processor;
        EXPECT_EQ (systemLines (processor, buildNumber)[0], c.line);
    }
    // Passing build 7 directly shows that the number in the line comes from the argument.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    ReportProcessor processor;
    EXPECT_EQ (systemLines (processor, 7)[0], "MORVAST-36 1.0.1 (build 7, VST3, 64-bit, built Nov 15 2026)");
}

TEST_F (Report, MachineLines)
{
    ReportProcessor processor;
    const auto lines = systemLines (processor, buildNumber);
    // Six lines, in order: name and version, host, OS, CPU, audio, layout.
    ASSERT_EQ (lines.size(), 6);
    EXPECT_EQ (lines[1], "Host: " + juce::String (juce::PluginHostType().getHostDescription()));
    EXPECT_EQ (lines[2], "OS: " + juce::SystemStats::getOperatingSystemName() + " 64-bit");

    std::smatch match;
    const auto cpu = lines[3].toStdString();
    // Groups: 1 model, 2 physical cores, 3 threads, 4 the optional AVX2 flag, 5 RAM in GB with one
    // decimal.
    ASSERT_TRUE (std::regex_match (cpu, match, std::regex ("CPU: (.*), (\\d+) cores / (\\d+) threads(, AVX2)?; RAM (\\d+\\.\\d) GB")))
        << cpu;
    // The model name is compared trimmed, since the report's field has no surrounding spaces.
    EXPECT_EQ (juce::String (match[1].str()), juce::SystemStats::getCpuModel().trim());
    EXPECT_EQ (std::stoi (match[2].str()), juce::SystemStats::getNumPhysicalCpus());
    EXPECT_EQ (std::stoi (match[3].str()), juce::SystemStats::getNumCpus());
    EXPECT_EQ (match[4].matched, juce::SystemStats::hasAVX2());
    // RAM is rounded to one decimal, so it can be off by up to 0.05 GB; 0.051 allows that plus
    // floating-point slack.
    EXPECT_NEAR (std::stod (match[5].str()), juce::SystemStats::getMemorySizeInMegabytes() / 1024.0, 0.051);
}

TEST_F (Report, AudioLine)
{
    struct Case { double rate; int block; int latency; bool offline; const char* line; };
    // A rate of 0 reads "not playing" and has no milliseconds. Otherwise ms = latency / rate ×
    // 1000 to two decimals, e.g. 64 / 48000 → 1.33 and 1000 / 96000 → 10.42. Offline rendering
    // appends its own suffix.
    const Case cases[] = {
        { 0.0, 0, 0, false, "Audio: not playing, buffer 0, latency 0 samples" },
        { 0.0, 512, 64, true, "Audio: not playing, buffer 512, latency 64 samples, offline render" },
        { 48000.0, 512, 64, false, "Audio: 48000 Hz, buffer 512, latency 64 samples (1.33 ms)" },
        { 44100.0, 256, 0, false, "Audio: 44100 Hz, buffer 256, latency 0 samples (0.00 ms)" },
        { 44100.0, 256, 64, false, "Audio: 44100 Hz, buffer 256, latency 64 samples (1.45 ms)" },
        { 96000.0, 128, 1000, true, "Audio: 96000 Hz, buffer 128, latency 1000 samples (10.42 ms), offline render" },
    };
    for (const auto& c : cases)
    {
        // A new processor for each case, so rate, latency and offline state cannot carry over from
        // the case before.
        ReportProcessor processor;
        processor.setRateAndBufferSizeDetails (c.rate, c.block);
        processor.setLatencySamples (c.latency);
        processor.setNonRealtime (c.offline);
        EXPECT_EQ (systemLines (processor, buildNumber)[4], c.line);
    }
}

TEST_F (Report, LayoutLine)
{
    ReportProcessor processor;
    EXPECT_EQ (systemLines (processor, buildNumber)[5], "Layout: 2 in / 2 out, sidechain off");
    // Input bus 1 is the sidechain; enabling it flips the line to "on".
    ASSERT_TRUE (processor.getBus (true, 1)->enable());
    EXPECT_EQ (systemLines (processor, buildNumber)[5], "Layout: 2 in / 2 out, sidechain on");
    auto layout = processor.getBusesLayout();
    // Making the main input mono changes the count to 1 in, which shows that sidechain channels
    // are not counted as inputs.
    layout.getChannelSet (true, 0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    EXPECT_EQ (systemLines (processor, buildNumber)[5], "Layout: 1 in / 2 out, sidechain on");

    ReportProcessor outputOnly (true, false);
    EXPECT_EQ (systemLines (outputOnly, buildNumber)[5], "Layout: 0 in / 2 out, sidechain off");
}

TEST_F (Report, WholeReport)
{
    ReportProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.setLatencySamples (64);
    EXPECT_EQ (morvast::parameterText (processor.parameters, "character"), "Punch");
    // parameterText falls back to "?" for an ID the tree does not have.
    EXPECT_EQ (morvast::parameterText (processor.parameters, "nosuch"), "?");

    // The report is the six system lines, the Setup line, then the two path lines, joined without
    // a trailing newline.
    const auto report = morvast::setupReport (processor, processor.parameters);
    EXPECT_FALSE (report.endsWith ("\n"));
    const auto lines = juce::StringArray::fromLines (report);
    ASSERT_EQ (lines.size(), 9) << report;
    const auto system = systemLines (processor, buildNumber);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (lines[i], system[i]);
    EXPECT_EQ (lines[4], "Audio: 48000 Hz, buffer 512, latency 64 samples (1.33 ms)");
    EXPECT_EQ (lines[6], "Setup: OS 2x, character Punch, headroom 18 dBu, stereo M/S, external sidechain On");
    const auto sep = juce::String::charToString (juce::File::getSeparatorChar());
    EXPECT_EQ (lines[7], "Settings: %APPDATA%" + sep + "Vellun DSP" + sep + "MORVAST-36");
    EXPECT_EQ (lines[8], "Log: %APPDATA%" + sep + "Vellun DSP" + sep + "MORVAST-36" + sep + "logs" + sep + "morvast.log");
    // Path lines are worked out without creating the settings folder in the temporary home.
    EXPECT_FALSE (vellun::settings::folder().exists()) << "the report creates nothing";

    // A parameter the tree lacks shows as "?".
    ReportProcessor partial (false);
    // Built without the headroom parameter, so its slot in the Setup line must show "?" while the
    // other values stay the same.
    const auto partialLines = juce::StringArray::fromLines (morvast::setupReport (partial, partial.parameters));
    ASSERT_EQ (partialLines.size(), 9);
    EXPECT_EQ (partialLines[6], "Setup: OS 2x, character Punch, headroom ?, stereo M/S, external sidechain On");
}
