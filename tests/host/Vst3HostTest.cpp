// The plug-in as a VST3 host sees it: each case runs morvast-testhost on the built bundle and
// checks the JSON it prints.
#include "engine/CompressorEngine.h"
#include "processor/BareProcessor.h"
#include "processor/FactoryPresets.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"

#include "kit/online/Fetch.h"
#include "kit/services/Diagnostics.h"
#include "kit/services/Settings.h"

#include "support/HomeWhereSavingFails.h"
#include "support/LoopbackServer.h"
#include "support/PrivateDisplay.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace
{
// Runs the tool with the arguments; `wrapper` names a command that runs it (the tool and its
// arguments follow that command's words).
juce::var runHost (const juce::StringArray& args, const juce::StringArray& wrapper = {})
{
    // The tool's error stream goes to a file of its own, shown when it fails.
    const juce::TemporaryFile errors ("host-errors.txt");
    const auto shellWord = [] (const juce::String& word) { return word.replace ("'", "'\\''").quoted ('\''); };
    juce::String command;
    for (const auto& word : wrapper)
        command << shellWord (word) << " ";
    command << juce::String (MORVAST_TESTHOST).quoted() << " " << juce::String (MORVAST_VST3_BUNDLE).quoted();
    for (const auto& arg : args)
        command << " " << shellWord (arg);
    command << " 2>" << errors.getFile().getFullPathName().quoted();
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "/bin/sh", "-c", command }, juce::ChildProcess::wantStdOut))
        return {};
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    EXPECT_EQ (process.getExitCode(), 0u) << args.joinIntoString (" ") << "\n" << errors.getFile().loadFileAsString();
    return juce::JSON::parse (output);
}

// A display of its own for a case that reads the window's pixels from the X server, so that no
// other program's window lies over it; DISPLAY comes back for the cases after it.
struct OwnDisplay
{
    OwnDisplay() : previous (std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "") {}
    ~OwnDisplay()
    {
        server.reset();
        if (previous.empty())
            ::unsetenv ("DISPLAY");
        else
            ::setenv ("DISPLAY", previous.c_str(), 1);
    }

    bool start()
    {
        server = std::make_unique<morvast::test::PrivateDisplay>();
        return server->start();
    }

    const std::string previous;
    std::unique_ptr<morvast::test::PrivateDisplay> server;
};

// The VST3 parameter IDs that JUCE's wrapper derives from our parameter IDs.
juce::String vst3Id (const char* id) { return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu); }

int indexOf (const char* id)
{
    for (size_t i = 0; i < morvast::ids::all.size(); ++i)
        if (juce::String (morvast::ids::all[i]) == id)
            return (int) i;
    return -1;
}
} // namespace

TEST (Vst3Host, DescribesItselfAsTheProduct)
{
    const auto info = runHost ({ "info" });
    ASSERT_TRUE (info.isObject());
    EXPECT_EQ (info["name"].toString(), "MORVAST-36");
    EXPECT_EQ (info["vendor"].toString(), "Vellun DSP");
    EXPECT_EQ (info["version"].toString(), "1.0.1");
    EXPECT_EQ (info["category"].toString(), "Fx|Dynamics");
    EXPECT_TRUE ((bool) info["acceptsMidi"]);
    EXPECT_FALSE ((bool) info["producesMidi"]);
    EXPECT_EQ ((double) info["tailSeconds"], 0.0);
    EXPECT_EQ (info["bypassParameter"].toString(), "Bypass");

    const auto* inputs = info["inputs"].getArray();
    const auto* outputs = info["outputs"].getArray();
    ASSERT_TRUE (inputs != nullptr && outputs != nullptr);
    ASSERT_EQ (inputs->size(), 2);
    ASSERT_EQ (outputs->size(), 1);
    EXPECT_EQ ((*inputs)[0]["name"].toString(), "Input");
    EXPECT_EQ ((int) (*inputs)[0]["channels"], 2);
    EXPECT_TRUE ((bool) (*inputs)[0]["enabled"]);
    EXPECT_EQ ((*inputs)[1]["name"].toString(), "Sidechain");
    EXPECT_FALSE ((bool) (*inputs)[1]["enabled"]);
    EXPECT_EQ ((*outputs)[0]["name"].toString(), "Output");
    EXPECT_EQ ((int) (*outputs)[0]["channels"], 2);

    const auto layouts = info["layouts"];
    EXPECT_TRUE ((bool) layouts["stereo/stereo"]);
    EXPECT_TRUE ((bool) layouts["mono/mono"]);
    EXPECT_TRUE ((bool) layouts["stereo/stereo+mono sidechain"]);
    EXPECT_TRUE ((bool) layouts["stereo/stereo+stereo sidechain"]);
    EXPECT_FALSE ((bool) layouts["stereo/mono"]);
    EXPECT_FALSE ((bool) layouts["5.1/5.1"]);

    // Our 30 parameters, in order, with IDs derived from our string IDs; JUCE's wrapper adds its
    // hidden MIDI controller parameters (16 channels x 130 controllers) so that MIDI reaches us.
    const auto* params = info["parameters"].getArray();
    ASSERT_NE (params, nullptr);
    const char* names[] = { "Threshold", "Ratio", "Attack", "Release", "A/R Select", "Gain", "Meter", "Bypass",
                            "Mix", "Drive", "Cell", "Stereo", "Link", "Ext SC", "SC Listen", "Oversampling",
                            "Input", "Output", "Auto-gain", "SC HPF", "SC Tilt", "SC Band", "Character", "Headroom",
                            "Step", "Delta", "Dry", "Noise", "Unit Serial", "Tolerance" };
    const int programs = info["programs"].getArray() != nullptr ? info["programs"].getArray()->size() : 0;
    // With more than one program, the wrapper adds a program-change parameter after ours.
    ASSERT_EQ (params->size(), programs > 1 ? 31 : 30);
    EXPECT_EQ ((int) info["midiControllerParameters"], 16 * 130);
    for (int i = 0; i < 30; ++i)
    {
        const auto& p = (*params)[i];
        EXPECT_EQ (p["name"].toString(), names[i]) << i;
        EXPECT_EQ (p["id"].toString(), vst3Id (morvast::ids::all[(size_t) i])) << names[i];
        EXPECT_EQ ((bool) p["automatable"], i != indexOf ("unitSerial")) << names[i];
    }

    // Value texts reach the host.
    auto texts = [&] (const char* id) { return *(*params)[indexOf (id)]["texts"].getArray(); };
    EXPECT_EQ (texts ("threshold")[4].toString(), "Off");
    EXPECT_EQ (texts ("threshold")[0].toString(), "-40.0 dBu");
    EXPECT_EQ (texts ("gain")[0].toString(), "Off");
    EXPECT_EQ (texts ("scHpf")[0].toString(), "Off");
    EXPECT_EQ (texts ("scHpf")[4].toString(), "500 Hz");
    EXPECT_EQ (texts ("headroom")[2].toString(), "0 dBFS = +18.0 dBu");
    EXPECT_EQ (texts ("release")[4].toString(), "10.00 s");
    EXPECT_EQ (texts ("os")[1].toString(), "2x");
    EXPECT_EQ (texts ("unitSerial")[0].toString(), "0001");
    EXPECT_EQ ((*params)[indexOf ("os")]["text"].toString(), "2x");
}

TEST (Vst3Host, ProcessesAudioWithFiniteOutput)
{
    for (const auto& args : { juce::StringArray { "render", "--signal", "noise", "--seconds", "0.5" },
                              juce::StringArray { "render", "--signal", "sine", "--rate", "44100", "--block", "100" },
                              juce::StringArray { "render", "--signal", "noise", "--sidechain", "--set", "13=1" },
                              juce::StringArray { "render", "--signal", "impulse", "--rate", "96000", "--block", "1024" } })
    {
        const auto result = runHost (args);
        ASSERT_TRUE (result.isObject()) << args.joinIntoString (" ");
        EXPECT_GT ((juce::int64) result["finiteSamples"], 0);
        EXPECT_EQ ((juce::int64) result["nonFiniteSamples"], 0);
        EXPECT_LE ((double) result["outputPeak"], 4.0) << args.joinIntoString (" ");
    }
}

TEST (Vst3Host, LatencyFollowsOversampling)
{
    morvast::CompressorEngine engine;
    engine.prepare (48000.0, 512, 2, {});
    for (int index = 0; index <= 4; ++index)
    {
        // The plug-in reports a new latency from its message thread after the blocks: the host
        // waits for it (10 s at most).
        const auto expected = engine.latencySamples (index);
        const auto result = runHost ({ "render", "--seconds", "0.1", "--set", juce::String (indexOf ("os")) + "=" + juce::String (index / 4.0),
                                       "--until-latency", juce::String (expected) });
        ASSERT_TRUE (result.isObject());
        EXPECT_EQ ((int) result["latency"], expected) << "oversampling index " << index;
    }
}

TEST (Vst3Host, AutomationFromTheAudioThreadReachesTheNextBlocks)
{
    // The host sets the output trim on its audio thread between two blocks while its message
    // thread waits: the processor hears of it only through the next block's parameter changes.
    const auto result = runHost ({ "automate", "--signal", "sine", "--level", "0.1", "--seconds", "2", "--block", "480",
                                   "--text", juce::String (indexOf ("outTrim")) + "=-12 dB" });
    ASSERT_TRUE (result.isObject());
    const auto* levels = result["levels"].getArray();
    ASSERT_TRUE (levels != nullptr);
    const int moved = (int) result["movedBefore"];
    ASSERT_GE (moved, 4);
    ASSERT_EQ (levels->size(), 2 * moved + (levels->size() % 2));
    const double before = (double) (*levels)[moved - 1];
    const double settled = (double) levels->getLast();
    EXPECT_NEAR ((double) (*levels)[moved - 2], before, 0.05); // steady before the move
    EXPECT_NEAR (settled - before, -12.0, 0.1);
}

TEST (Vst3Host, AValueThatIsNoNumberAmongABlocksChangesChangesNothing)
{
    // The host sends the threshold a value that is no number among the parameter changes of one
    // block, beside a move of the output trim: the blocks sound the trim's move alone, and the
    // state keeps every value as the trim's move alone leaves it (the unit serial aside: each
    // new instance draws its own).
    const juce::String trim = "--text", trimMove = juce::String (indexOf ("outTrim")) + "=-12 dB";
    const juce::StringArray common { "automate", "--signal", "sine", "--level", "0.1", "--seconds", "2", "--block", "480" };
    auto args = common;
    args.addArray ({ trim, trimMove });
    const auto reference = runHost (args);
    ASSERT_TRUE (reference.isObject());
    const auto* expected = reference["restored"].getArray();
    ASSERT_NE (expected, nullptr);
    ASSERT_GE (expected->size(), (int) morvast::ids::all.size()); // ours, in their order, first

    for (const char* bad : { "nan", "inf", "-inf" })
    {
        SCOPED_TRACE (bad);
        args = common;
        args.addArray ({ "--set", juce::String (indexOf ("threshold")) + "=" + bad, trim, trimMove });
        const auto result = runHost (args);
        ASSERT_TRUE (result.isObject());
        const auto* levels = result["levels"].getArray();
        ASSERT_NE (levels, nullptr);
        const int moved = (int) result["movedBefore"];
        ASSERT_GE (moved, 4);
        ASSERT_EQ (levels->size(), 2 * moved + (levels->size() % 2));
        const double before = (double) (*levels)[moved - 1];
        EXPECT_NEAR ((double) (*levels)[moved - 2], before, 0.05); // steady before the move
        EXPECT_NEAR ((double) levels->getLast() - before, -12.0, 0.1);

        const auto* restored = result["restored"].getArray();
        ASSERT_NE (restored, nullptr);
        ASSERT_EQ (restored->size(), expected->size());
        for (int i = 0; i < restored->size(); ++i)
            if (i != indexOf ("unitSerial"))
                EXPECT_EQ ((*restored)[i].toString(), (*expected)[i].toString()) << "parameter " << i;
    }
}

// A VST3 host's texts and values through Steinberg's interfaces to the edit controller: a text
// whose number is no finite number is refused, not taken as a NaN or as the end of the range it
// would be clamped to; a normalised value that is no number changes nothing and is given no text.
TEST (Vst3Host, TheControllerRefusesTextsAndValuesThatAreNoNumbers)
{
    const juce::StringArray refused { "nan", "NaN", "-nan", " nan dBu", "inf", "-inf", "+INF", "Infinity",
                                      "1e999", "-1e999" };
    const juce::StringArray taken { "0", "1", "-10.0 dBu", "Off", "text without a number", "1e39" };
    juce::StringArray args { "controller" };
    for (const auto& text : refused)
        args.addArray ({ "--probe", text });
    for (const auto& text : taken)
        args.addArray ({ "--probe", text });
    args.addArray ({ "--probe", "0 dBFS = nan" }); // the headroom's own text
    const auto result = runHost (args);
    ASSERT_TRUE (result.isObject());
    const auto* params = result["parameters"].getArray();
    ASSERT_NE (params, nullptr);
    // The continuous parameters: the 15 float ones with their own texts.
    ASSERT_EQ (params->size(), 15);

    for (const auto& p : *params)
    {
        const auto title = p["title"].toString();
        for (const auto& text : refused)
        {
            const auto answer = p["byText"][juce::Identifier (text)];
            EXPECT_FALSE ((bool) answer["ok"]) << title << " took \"" << text << "\" as " << answer["value"].toString();
        }
        for (const auto& text : taken)
        {
            const auto answer = p["byText"][juce::Identifier (text)];
            EXPECT_TRUE ((bool) answer["ok"]) << title << " \"" << text << "\"";
            ASSERT_TRUE (answer["value"].isDouble() || answer["value"].isInt()) << title << " \"" << text << "\"";
            EXPECT_GE ((double) answer["value"], 0.0) << title << " \"" << text << "\"";
            EXPECT_LE ((double) answer["value"], 1.0) << title << " \"" << text << "\"";
        }
        if (p["id"].toString() == vst3Id ("threshold"))
        {
            EXPECT_NEAR ((double) p["byText"]["-10.0 dBu"]["value"], 0.5, 1e-6);
        }
        if (p["id"].toString() == vst3Id ("headroom"))
        {
            EXPECT_FALSE ((bool) p["byText"][juce::Identifier ("0 dBFS = nan")]["ok"]);
        }

        for (const auto* bad : { "nan", "inf", "-inf" })
        {
            const auto answer = p["byValue"][bad];
            EXPECT_EQ (answer["after"].toString(), answer["before"].toString()) << title << " set to " << bad;
            EXPECT_TRUE ((bool) answer["textOfAfterOk"]) << title << " set to " << bad;
            EXPECT_FALSE ((bool) answer["textOfItOk"]) << title << ": a text of " << bad << ": "
                                                        << answer["textOfIt"].toString();
        }
    }

    // The threshold as the host reads it after its NaN: the text of the value it had.
    for (const auto& p : *params)
    {
        if (p["id"].toString() == vst3Id ("threshold"))
        {
            EXPECT_EQ (p["byValue"]["nan"]["textOfAfter"].toString(), "-10.0 dBu");
        }
    }
}

// Every parameter, switches, choices and the unit serial among them, reads a host's text as the
// number it plainly says or refuses it (kResultFalse): the empty text, an unclear number ("1,000")
// and one that is no finite number; the typographic minus U+2212 is a minus and "5,5" is 5.5.
TEST (Vst3Host, TheControllerReadsEveryParametersTextsWholeOrRefusesThem)
{
    const auto minus = juce::String::fromUTF8 ("\xe2\x88\x92");
    const juce::StringArray refused { "", "   ", "nan", "-nan", "inf", "-INF", "Infinity", "1e999", "-1e999",
                                      "1,000", "5,5,5" };
    struct Case { const char* id; juce::String text; double normalised; };
    const Case cases[] = {
        { "threshold", minus + "5 dBu", 35.0 / 60.0 },  { "threshold", "5,5", 45.5 / 60.0 },
        { "gain", minus + "12,25 dB", 27.75 / 70.0 },   { "attack", "2,5", std::log (5.0) / std::log (600.0) },
        { "bypass", minus + "1", 1.0 },                 { "bypass", "0", 0.0 },
        { "scListen", "on", 1.0 },                      { "os", "4x", 0.5 },
        { "unitSerial", "0042", 41.0 / 9998.0 },        { "tolerance", "Vintage", 1.0 },
    };
    juce::StringArray args { "controller", "--every" };
    for (const auto& text : refused)
        args.addArray ({ "--probe", text });
    for (const auto& c : cases)
        args.addArray ({ "--probe", c.text });
    const auto result = runHost (args);
    ASSERT_TRUE (result.isObject());
    const auto* params = result["parameters"].getArray();
    ASSERT_NE (params, nullptr);
    ASSERT_EQ (params->size(), (int) morvast::ids::all.size());

    const auto answerOf = [] (const juce::var& parameter, const juce::String& text)
    {
        for (const auto& answer : *parameter["texts"].getArray())
            if (answer["text"].toString() == text)
                return answer;
        return juce::var();
    };
    for (const auto& p : *params)
    {
        const auto title = p["title"].toString();
        ASSERT_NE (p["texts"].getArray(), nullptr) << title;
        for (const auto& text : refused)
        {
            const auto answer = answerOf (p, text);
            ASSERT_TRUE (answer.isObject()) << title << " \"" << text << "\"";
            EXPECT_FALSE ((bool) answer["ok"]) << title << " took \"" << text << "\" as " << answer["value"].toString();
        }
    }
    for (const auto& c : cases)
    {
        const auto* p = std::find_if (params->begin(), params->end(), [&c] (const juce::var& v) { return v["id"].toString() == vst3Id (c.id); });
        ASSERT_NE (p, params->end()) << c.id;
        const auto answer = answerOf (*p, c.text);
        ASSERT_TRUE (answer.isObject()) << c.id << " \"" << c.text << "\"";
        EXPECT_TRUE ((bool) answer["ok"]) << c.id << " \"" << c.text << "\"";
        EXPECT_NEAR ((double) answer["value"], c.normalised, 1.0e-5) << c.id << " \"" << c.text << "\"";
    }
}

// A host's texts read the same whatever C locale the host set (in "C" the C library knows only
// ASCII blanks, in a UTF-8 locale all of Unicode's) and as the CLAP bridge and the editor read
// them: Unicode's breaking blanks before a number or around a switch's or a choice's word are
// trimmed (the no-break space is no blank), and an exponent is read whole however many digits it
// has (beyond a double refused, below the smallest 0, zero with any exponent 0).
TEST (Vst3Host, TheControllerReadsTextsTheSameUnderEveryLocale)
{
    const auto u = [] (const char* utf8) { return juce::String::fromUTF8 (utf8); };
    const juce::String ideographic = u ("\xe3\x80\x80"), em = u ("\xe2\x80\x83"), noBreak = u ("\xc2\xa0");
    constexpr double refused = -1.0;
    struct Case { const char* id; juce::String text; double normalised; };
    const Case cases[] = {
        { "ratio", "1e4294967297", refused },       { "mix", "5e4294967298", refused },
        { "mix", "2e-4294967297", 0.0 },            { "mix", "0e466", 0.0 },
        { "threshold", ideographic + "-5", 35.0 / 60.0 }, { "threshold", em + "-5 dBu", 35.0 / 60.0 },
        { "bypass", ideographic + "5", 1.0 },       { "bypass", " on", 1.0 },
        { "bypass", "on ", 1.0 },                   { "bypass", noBreak + "on", 0.0 },
        { "noise", " Low", 1.0 / 3.0 },             { "noise", "High" + ideographic, 1.0 },
    };
    for (const char* locale : { "C", "C.UTF-8" })
    {
        juce::StringArray args { "controller", "--every", "--locale", locale };
        for (const auto& c : cases)
            args.addArray ({ "--probe", c.text });
        const auto result = runHost (args);
        ASSERT_TRUE (result.isObject()) << locale;
        const auto* params = result["parameters"].getArray();
        ASSERT_NE (params, nullptr) << locale;
        for (const auto& c : cases)
        {
            const auto* p = std::find_if (params->begin(), params->end(), [&c] (const juce::var& v) { return v["id"].toString() == vst3Id (c.id); });
            ASSERT_NE (p, params->end()) << c.id;
            juce::var answer;
            for (const auto& a : *(*p)["texts"].getArray())
                if (a["text"].toString() == c.text)
                    answer = a;
            ASSERT_TRUE (answer.isObject()) << locale << ": " << c.id << " \"" << c.text << "\"";
            EXPECT_EQ ((bool) answer["ok"], c.normalised != refused)
                << locale << ": " << c.id << " \"" << c.text << "\" as " << answer["value"].toString();
            if (c.normalised != refused)
            {
                EXPECT_NEAR ((double) answer["value"], c.normalised, 1.0e-5) << locale << ": " << c.id << " \"" << c.text << "\"";
            }
        }
    }
}

TEST (Vst3Host, StateRestoresParameterValues)
{
    const auto result = runHost ({ "state", "--set", "0=0.2", "--set", "22=1", "--text", "5=-12 dB",
                                   "--text", "2=30 ms", "--set", "28=0.5" });
    ASSERT_TRUE (result.isObject());
    const auto* saved = result["saved"].getArray();
    const auto* restored = result["restored"].getArray();
    const auto* fresh = result["fresh"].getArray();
    ASSERT_TRUE (saved != nullptr && restored != nullptr && fresh != nullptr);
    ASSERT_EQ (saved->size(), restored->size());
    for (int i = 0; i < saved->size(); ++i)
        EXPECT_NEAR ((double) (*restored)[i], (double) (*saved)[i], 1.0e-6) << "parameter " << i;
    EXPECT_NEAR ((double) (*saved)[0], 0.2, 1.0e-6);
    EXPECT_NE ((double) (*fresh)[0], (double) (*saved)[0]);
    EXPECT_NEAR ((double) (*saved)[22], 1.0, 1.0e-6); // Air
    EXPECT_NEAR ((double) (*saved)[5], (-12.0 + 40.0) / 70.0, 1.0e-6);
}

TEST (Vst3Host, GarbageStateChangesNothing)
{
    const auto result = runHost ({ "garbage-state", "--set", "0=0.3", "--set", "11=1" });
    ASSERT_TRUE (result.isObject());
    const auto* before = result["before"].getArray();
    const auto* after = result["after"].getArray();
    ASSERT_TRUE (before != nullptr && after != nullptr);
    ASSERT_EQ (before->size(), after->size());
    for (int i = 0; i < before->size(); ++i)
        EXPECT_EQ ((double) (*after)[i], (double) (*before)[i]) << "parameter " << i;
}

TEST (Vst3Host, DamagedPrivateSizeStillRestores)
{
    // A flipped bit in the size that JUCE's wrapper keeps at the end of the state must neither
    // move the wrapper's reads outside the blob nor lose the plug-in's own part of it.
    const auto result = runHost ({ "state", "--damage-private-size", "--set", "0=0.2", "--set", "22=1" });
    ASSERT_TRUE (result.isObject());
    const auto* saved = result["saved"].getArray();
    const auto* restored = result["restored"].getArray();
    ASSERT_TRUE (saved != nullptr && restored != nullptr);
    for (int i = 0; i < saved->size(); ++i)
        EXPECT_NEAR ((double) (*restored)[i], (double) (*saved)[i], 1.0e-6) << "parameter " << i;
}

TEST (Vst3Host, SurvivesCorruptedStates)
{
    // 100000 mutated copies of a saved state go through the VST3 wrapper's state call: bit flips,
    // truncations, damaged size fields near the end and appended junk.
    const auto result = runHost ({ "fuzz-state", "--count", "100000", "--seed", "7", "--set", "0=0.3" });
    ASSERT_TRUE (result.isObject());
    EXPECT_EQ ((int) result["iterations"], 100000);
    EXPECT_TRUE ((bool) result["valuesValid"]);
    EXPECT_TRUE ((bool) result["outputFinite"]);
}

TEST (Vst3Host, OffersTheFactoryBankAsPrograms)
{
    const auto info = runHost ({ "info" });
    ASSERT_TRUE (info.isObject());
    const auto* programs = info["programs"].getArray();
    ASSERT_NE (programs, nullptr);
    const auto& bank = morvast::factoryPresets();
    ASSERT_EQ (programs->size(), (int) bank.size());
    EXPECT_EQ ((*programs)[0].toString(), "Default");
    for (int i = 1; i < programs->size(); ++i)
        EXPECT_EQ ((*programs)[i].toString(), bank[(size_t) i].category + " - " + bank[(size_t) i].name) << i;
}

TEST (Vst3Host, SelectingAProgramLoadsItsValues)
{
    // The host selects a program; the preset's values reach every parameter it carries.
    const int index = 17;
    struct Holder final : morvast::BareProcessor
    {
        juce::AudioProcessorValueTreeState tree { *this, nullptr, "T", morvast::createParameterLayout (1) };
    } holder;

    const auto& preset = morvast::factoryPresets()[(size_t) index];
    ASSERT_FALSE (preset.values.empty());
    // The program loads on the plug-in's message thread after the blocks: the host waits (10 s at
    // most) until the preset's values are there.
    juce::StringArray args { "render", "--seconds", "0.05", "--program", juce::String (index) };
    for (const auto& [id, value] : preset.values)
        args.addArray ({ "--until", juce::String (indexOf (id)) + "=" + juce::String (holder.tree.getParameter (id)->convertTo0to1 (value), 9) });
    const auto result = runHost (args);
    ASSERT_TRUE (result.isObject());
    const auto* values = result["values"].getArray();
    ASSERT_NE (values, nullptr);

    for (const auto& [id, value] : preset.values)
    {
        const int i = indexOf (id);
        ASSERT_GE (i, 0) << id;
        const float expected = holder.tree.getParameter (id)->convertTo0to1 (value);
        EXPECT_NEAR ((double) (*values)[i], expected, 1.0e-5) << preset.name << ": " << id;
    }
}

TEST (Vst3Host, ThousandRandomSettingsRestoreIntoFreshInstances)
{
    // Each of 1000 random settings of all 30 parameters is saved and restored into a fresh
    // instance. The restored values match to within float rounding of the denormalised values
    // the state stores (far inside the 1e-6 that counts as unchanged), and the fresh instance
    // saves the very same plug-in state again.
    const auto result = runHost ({ "state-random", "--count", "1000", "--seed", "11" });
    ASSERT_TRUE (result.isObject());
    EXPECT_EQ ((int) result["rounds"], 1000);
    EXPECT_EQ ((int) result["parameters"], 30);
    EXPECT_EQ ((int) result["valuesBeyondTolerance"], 0);
    EXPECT_LE ((double) result["largestDifference"], 1.0e-6);
    EXPECT_EQ ((int) result["differentStates"], 0);
}

TEST (Vst3Host, EditorOpensResizesAndComesBackAtTheStoredSize)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "the editor needs an X display";

    // The editor opens with the drawer closed at 100 %, 1000 x 379, and lets the host resize it.
    // The host drags its window to 1500 wide; the plug-in's view keeps its proportions (the host
    // rounds, so a pixel either way). The state stores the new size, and the editor of a fresh
    // instance restored from it opens at that size again.
    const auto result = runHost ({ "editor", "--width", "1500" });
    ASSERT_TRUE (result.isObject());
    const auto opened = result["opened"], resized = result["resized"], reopened = result["reopened"];
    EXPECT_EQ ((int) opened["width"], 1000);
    EXPECT_EQ ((int) opened["height"], 379);
    EXPECT_TRUE ((bool) opened["resizable"]);

    constexpr double aspect = 1000.0 / 379.0;
    for (const auto& [what, size] : { std::pair { "resized", resized }, std::pair { "reopened", reopened } })
    {
        const int width = size["width"], height = size["height"];
        EXPECT_NEAR (width, 1500, 1) << what;
        EXPECT_NEAR (height, width / aspect, 1.0) << what << ": " << width << " x " << height;
        EXPECT_EQ ((int) size["windowContentWidth"], width) << what;
        EXPECT_EQ ((int) size["windowContentHeight"], height) << what;
    }
    EXPECT_NEAR ((double) result["stored"]["uiSize"], (int) resized["width"] / 1000.0, 1.0e-6);
    EXPECT_FALSE ((bool) result["stored"]["drawerOpen"]);
    EXPECT_EQ ((int) reopened["width"], (int) resized["width"]);
    EXPECT_EQ ((int) reopened["height"], (int) resized["height"]);
}

TEST (Vst3Host, EditorIsPaintedWholeAfterEachHostResize)
{
    // The window's pixels are read from the screen: on a display of its own.
    OwnDisplay display;
    ASSERT_TRUE (display.start()) << "cannot start Xvfb";

    // The host drags its window to 125 %, and the editor of a fresh instance opens at the stored
    // 125 %; the host drags that one's window back to 100 % and to 125 % again, three times, and
    // after each resize waits (10 s at most) until the window's pixels are the editor as it
    // opened at that size. An editor that kept its old picture in a corner and left the rest
    // unpainted differs in about a third of them at 125 %.
    const auto result = runHost ({ "editor", "--width", "1250", "--rounds", "3" });
    ASSERT_TRUE (result.isObject());
    const auto* backToOpened = result["repaint"]["backToOpened"].getArray();
    const auto* resizedToReopened = result["repaint"]["resizedToReopened"].getArray();
    ASSERT_NE (backToOpened, nullptr);
    ASSERT_NE (resizedToReopened, nullptr);
    ASSERT_EQ (backToOpened->size(), 3);
    ASSERT_EQ (resizedToReopened->size(), 3);
    EXPECT_GT ((int) result["repaint"]["openedColours"], 100) << "the window's pixels show no panel";
    EXPECT_EQ ((int) result["reopened"]["width"], 1250);
    for (int i = 0; i < resizedToReopened->size(); ++i)
        EXPECT_LT ((double) (*resizedToReopened)[i], 0.01) << "resize " << i + 1 << " to 125 %: share of pixels that differ";
    for (int i = 0; i < backToOpened->size(); ++i)
        EXPECT_LT ((double) (*backToOpened)[i], 0.01) << "resize " << i + 1 << " back to 100 %: share of pixels that differ";
}

TEST (Vst3Host, LivesThroughXErrorsAndCountsThem)
{
    OwnDisplay display;
    ASSERT_TRUE (display.start()) << "cannot start Xvfb";

    // X errors come in a desktop session's ordinary course (a query of a window that another
    // client has just destroyed), and a host lives through them: its own X error handler lets
    // the request fail, in the plug-in as in the host, whatever the framework's copies do while
    // their window systems start and stop. Xlib's default handler would end the host at the
    // first. The host queries a window that is gone with the editor open, after it closed and
    // after the plug-in was deleted, and counts each error its handler saw.
    const auto result = runHost ({ "x-error" });
    ASSERT_TRUE (result.isObject());
    EXPECT_EQ ((int) result["failedQueries"], 3);
    EXPECT_GE ((int) result["xErrors"], 3);

    // A run that makes none reports what it saw as well.
    const auto info = runHost ({ "info" });
    ASSERT_TRUE (info.isObject());
    EXPECT_TRUE (info.hasProperty ("xErrors"));
}

TEST (Vst3Host, EditorOpensOverASettingsFileThatCannotBeRead)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "the editor needs an X display";

    // Settings files on which the framework's XML parser never returns. The plug-in and its
    // editor open over each as over a fresh home, and the file's bytes are kept: where they were,
    // or moved aside when a setting was written.
    const char* const files[] {
        "<PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE name=\"b\"><?p?>x</VALUE></PROPERTIES>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n  <VALUE name=\"tooltips\" val=\"0\"/>\r\n"
        "  <VALUE name=\"favourites\"><?x y?>U:Warm</VALUE>\r\n</PROPERTIES>\r\n",
        "<PROPERTIES><VALUE name=\"b\">x<?p?>y</VALUE></PROPERTIES>",
    };
    morvast::test::TemporaryHome home;
    // An update check the editor starts goes to a closed port on this machine, not to the network.
    ::setenv ("https_proxy", "http://127.0.0.1:9", 1);
    ::unsetenv ("no_proxy");
    const struct NoProxyAfterwards
    {
        ~NoProxyAfterwards() { ::unsetenv ("https_proxy"); }
    } noProxyAfterwards;
    const auto folder = home.root.getChildFile (".config/Vellun DSP/MORVAST-36");
    const auto file = folder.getChildFile ("settings.xml");
    ASSERT_TRUE (folder.createDirectory());
    for (const auto* text : files)
    {
        SCOPED_TRACE (text);
        ASSERT_TRUE (file.replaceWithText (text));
        folder.getChildFile ("settings.damaged.xml").deleteFile();

        // A host still running after two minutes is stopped, and the case fails (exit 124).
        const auto result = runHost ({ "editor", "--width", "1100" }, { "timeout", "-k", "5", "120" });
        ASSERT_TRUE (result.isObject());
        EXPECT_EQ ((int) result["opened"]["width"], 1000);

        const auto kept = file.loadFileAsString() == text ? file : folder.getChildFile ("settings.damaged.xml");
        EXPECT_EQ (kept.loadFileAsString(), juce::String (text)) << "the file's bytes, unchanged or moved aside";
    }
}

namespace
{
// An update feed served over TLS on 127.0.0.1 (`openssl s_server` answering GET /feed.json with
// the file's bytes), under a throwaway certificate for that address. Only a command run through
// trustingCommand() trusts it: that runs in mount and user namespaces of its own, in which the
// system's folder of trusted certificates holds this one certificate alone.
class TlsFeedServer
{
public:
    explicit TlsFeedServer (const std::string& body)
    {
        for (const auto& f : { folder, served, trusted })
            f.createDirectory();
        served.getChildFile ("feed.json").replaceWithData (body.data(), body.size());

        juce::ChildProcess makeCertificate;
        const juce::StringArray request { "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                          "-keyout", key().getFullPathName(), "-out", certificate().getFullPathName() };
        if (! makeCertificate.start (request, 0)
            || ! makeCertificate.waitForProcessToFinish (30000) || makeCertificate.getExitCode() != 0
            || ! certificate().copyFileTo (trusted.getChildFile ("ca-certificates.crt")))
            return;

        const juce::String start = "cd " + served.getFullPathName().quoted ('\'') + " && exec openssl s_server -accept 127.0.0.1:0"
                                   + " -cert " + certificate().getFullPathName().quoted ('\'')
                                   + " -key " + key().getFullPathName().quoted ('\'') + " -WWW";
        if (! server.start (juce::StringArray { "/bin/sh", "-c", start }, juce::ChildProcess::wantStdOut))
            return;
        // Port 0: the server names the port it took in a line "ACCEPT 127.0.0.1:<port>". Read byte
        // by byte: a longer read waits until it is full.
        for (juce::String line;;)
        {
            char c = 0;
            if (server.readProcessOutput (&c, 1) != 1)
                return;
            if (c != '\n')
            {
                line += c;
                continue;
            }
            if (line.startsWith ("ACCEPT "))
            {
                port = line.fromLastOccurrenceOf (":", false, false).getIntValue();
                return;
            }
            line.clear();
        }
    }

    ~TlsFeedServer()
    {
        if (server.isRunning())
            server.kill();
        folder.deleteRecursively();
    }

    bool isServing() const { return port > 0; }
    juce::String address() const { return "https://127.0.0.1:" + juce::String (port) + "/feed.json"; }

    juce::StringArray trustingCommand() const
    {
        return { "unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                 "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"", trusted.getFullPathName() };
    }

private:
    juce::File key() const { return folder.getChildFile ("key.pem"); }
    juce::File certificate() const { return folder.getChildFile ("certificate.pem"); }

    const juce::File folder = juce::File::createTempFile ("tls-feed");
    const juce::File served = folder.getChildFile ("served"), trusted = folder.getChildFile ("trusted");
    juce::ChildProcess server;
    int port = 0;
};
} // namespace

TEST (Vst3Host, EditorOpensWhileTheUpdateAddressServesAFeedOutsideJson)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "the editor needs an X display";

    // The editor's first opening starts the update check. The update address answers with 60,000
    // "[" behind something that a parser reading otherwise than JSON would take for a value or
    // the end of a string: "-" before a quote (a number to the framework's parser), or a lead
    // byte of UTF-8 whose continuation bytes are missing before a quote (the framework's string
    // functions step over that quote, its parser stops at it). Reading on from there, the
    // framework's parser would recurse once per bracket, far past any thread's stack. The host
    // lives, and the log says why the check failed.
    struct Case { const char* what; std::string body; const char* logged; };
    const Case cases[] = {
        { "'-' before a quote", "[-\"," + std::string (60000, '['),
          "Update check failed: the answer is not JSON: no digit after '-' at character 3" },
        { "a broken sequence in a member name", "{\"\xe2\x82\":" + std::string (60000, '[') + "\":0}",
          "Update check failed: the answer is not UTF-8: a sequence cut short at byte 3" },
        { "a broken sequence in an array's string, at the body's limit",
          [] {
              std::string body = "{\"notes\":[\"\xf0\x90\x81\",";
              body += std::string ((size_t) vellun::online::maxBodyBytes - body.size() - 2, '[');
              return body + "]}";
          }(),
          "Update check failed: the answer is not UTF-8: a sequence cut short at byte 12" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        morvast::test::TemporaryHome home;
        morvast::test::LoopbackServer::bypassProxies();
        TlsFeedServer feed (c.body);
        ASSERT_TRUE (feed.isServing()) << "openssl could not serve the feed";
        vellun::settings::properties().setValue ("updateUrl", feed.address());
        vellun::settings::properties().saveIfNeeded();
        juce::DeletedAtShutdown::deleteAll();

        // The host keeps the editor open until the check's failure is in the log.
        const auto result = runHost ({ "editor", "--until-log", c.logged }, feed.trustingCommand());
        ASSERT_TRUE (result.isObject());
        EXPECT_EQ ((int) result["opened"]["width"], 1000);
        EXPECT_TRUE ((bool) result["logSeen"]) << vellun::diagnostics::logFile().loadFileAsString();
    }
}

TEST (Vst3Host, ClosingMenusAndAlertsLeaveNoPictureOnTheEditor)
{
    // A window the editor opens over itself leaves no picture of itself behind when one real click
    // closes it: where it lay, the host's window shows the editor's own painting again, though the
    // pointer stays where the click left it and nothing else happens. A picture that waits for the
    // pointer to move never clears; the host looks for up to 10 s, as long as a busy machine may
    // need, and stops as soon as the picture is whole. On an
    // X server without a compositor (as here), only the server's exposure of the uncovered area
    // brings that repaint. The pixels are read on a display of its own, in a home where saving a
    // preset fails, so that SAVE AS and the plate's SAVE bring a message box.
    OwnDisplay display;
    ASSERT_TRUE (display.start()) << "cannot start Xvfb";
    morvast::test::HomeWhereSavingFails home;
    ASSERT_TRUE (home.ready());
    using namespace morvast::test::editorKeys;
    const auto at = [] (int x, int y) { return juce::String (x) + "," + juce::String (y); };

    struct Case
    {
        const char* what;
        juce::StringArray args;
    };
    const Case cases[] {
        { "main menu, its first row chosen", { "--click", at (menuX, menuY), "--close", "window 40,12" } },
        { "message box of a failed save, OK",
          { "--click", at (saveAsX, saveAsY), "--click", at (plateSaveX, plateSaveY), "--close", "button" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto args = c.args;
        args.insert (0, "popup");
        args.addArray ({ "--wait", "10000" });
        const auto result = runHost (args);
        ASSERT_TRUE (result.isObject());
        EXPECT_GT ((int) result["editorColours"], 100) << "the window's pixels show no panel";
        ASSERT_TRUE (result["window"].isObject()) << "no window came over the editor";
        EXPECT_GT ((double) result["coveredShare"], 0.03) << "share of the editor the window's picture covered";
        EXPECT_TRUE ((bool) result["closed"]) << "the window is still shown";
        EXPECT_GT ((double) result["windowGoneShare"], 0.03) << "the editor's own painting shows the window";
        EXPECT_LT ((double) result["lastShare"], 0.01)
            << "share of the editor's pixels that still differ from its own painting " << (double) result["waitedMs"]
            << " ms after the click";
    }
}
