// CLAP plug-ins built on our bridge, driven by our own test host through clap_entry.
//
// ModuleTest runs against every built module (BridgeTestGain.clap and, when it is built,
// MORVAST-36.clap) and checks what a CLAP host relies on. BridgeTest uses the test processor,
// whose output is known exactly, for the bridge's finer behaviour.
#include "ClapTestHost.h"
#include "EditorInput.h"
#include "X11Window.h"
#include "support/OtherXClient.h"
#include "support/HomeWhereSavingFails.h"
#include "tools/testhost/HostXErrors.h"
#include "tools/testhost/ScreenGrab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <clap/ext/gui.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace claptest
{
namespace
{
using namespace std::chrono_literals;

constexpr double unfixed = std::numeric_limits<double>::quiet_NaN();

struct ParamSpec
{
    std::string id;
    double min, max, def; // def NaN: differs per instance
    bool stepped;
    bool automatable = true;
    std::string module = "";
};

struct Profile
{
    std::string label, path, pluginId, name, vendor, version, processorName;
    std::vector<std::string> features;
    std::vector<ParamSpec> params; // all of them, in the processor's order
    std::string bypassId;
    std::string latencyId;
    double latencyValue;
    int latencyAfter;             // -1: only "different from before"
    std::string quietId;          // a change that keeps the latency
    double quietValue;
    std::vector<std::pair<std::string, double>> keyedSetup; // makes the sidechain audible
    uint32_t editorWidth, editorHeight; // the editor as it first opens, at scale 1
    bool resavesStateExactly;           // a loaded state saves the same bytes again
};

void PrintTo (const Profile& profile, std::ostream* out)
{
    *out << profile.label;
}

Profile testGainProfile()
{
    Profile p;
    p.label = "BridgeTestGain";
    p.path = BRIDGE_TEST_GAIN_CLAP;
    p.pluginId = "com.vellun.bridge-test-gain";
    p.name = "BridgeTestGain";
    p.vendor = "Vellun DSP";
    p.version = "0.0.1";
    p.processorName = "BridgeTestGain";
    p.features = { "audio-effect", "utility", "stereo" };
    p.params = {
        { "gain", -24, 12, 0, false },   { "mode", 0, 2, 0, true },     { "bypass", 0, 1, 0, true },
        { "latency", 0, 4, 0, true },    { "scMix", 0, 1, 1, false },   { "locked", 0, 1, 0, true, false },
        { "editorInput", 0, 15, 0, true, false }, { "freq", 20, 20000, 1000, false, true, "Tone" },
    };
    p.bypassId = "bypass";
    p.latencyId = "latency";
    p.latencyValue = 3;
    p.latencyAfter = 96;
    p.quietId = "gain";
    p.quietValue = -6;
    p.keyedSetup = { { "scMix", 1.0 } };
    p.editorWidth = 400;
    p.editorHeight = 200;
    p.resavesStateExactly = false; // JUCE's plain XML state rounds the values as text
    return p;
}

#ifdef MORVAST_CLAP_FILE
Profile morvastProfile()
{
    Profile p;
    p.label = "MORVAST36";
    p.path = MORVAST_CLAP_FILE;
    p.pluginId = "com.vellun.morvast36";
    p.name = "MORVAST-36";
    p.vendor = "Vellun DSP";
    p.version = "1.0.1";
    p.processorName = "MORVAST-36";
    p.features = { "audio-effect", "compressor", "stereo" };
    p.params = {
        { "threshold", -40, 20, -10, false }, { "ratio", 2, 10, 3, false },        { "attack", 0.5, 300, 10, false },
        { "release", 0.05, 10, 0.4, false },  { "arMode", 0, 2, 2, true },         { "gain", -40, 30, 0, false },
        { "meter", 0, 2, 1, true },           { "bypass", 0, 1, 0, true },         { "mix", 0, 100, 100, false },
        { "drive", 0, 10, 0, false },         { "cell", 0, 1, 0.5, false },        { "stereoMode", 0, 3, 1, true },
        { "linkAmt", 0, 100, 100, false },    { "extSc", 0, 1, 0, true },          { "scListen", 0, 1, 0, true },
        { "os", 0, 4, 1, true },              { "inTrim", -24, 24, 0, false },     { "outTrim", -24, 24, 0, false },
        { "autoGain", 0, 1, 0, true },        { "scHpf", 19, 500, 19, false },     { "scTilt", -6, 6, 0, false },
        { "scBand", 0, 2, 0, true },          { "character", 0, 3, 0, true },      { "headroom", 12, 24, 18, false },
        { "arStep", 0, 1, 1, true },          { "delta", 0, 1, 0, true },          { "dry", -48, 6, -48, false },
        { "noise", 0, 3, 0, true },           { "unitSerial", 1, 9999, unfixed, true, false },
        { "tolerance", 0, 2, 1, true },
    };
    p.bypassId = "bypass";
    p.latencyId = "os";
    p.latencyValue = 4; // 16x
    p.latencyAfter = -1;
    p.quietId = "gain";
    p.quietValue = 6;
    p.keyedSetup = { { "extSc", 1 }, { "scListen", 1 } }; // listen to the external key
    p.editorWidth = 1000; // 100 %, drawer closed
    p.editorHeight = 379;
    p.resavesStateExactly = true; // values are stored at full precision
    return p;
}
#endif

std::vector<Profile> profiles()
{
    std::vector<Profile> all { testGainProfile() };
#ifdef MORVAST_CLAP_FILE
    all.push_back (morvastProfile());
#endif
    return all;
}

double closeEnough (const Instance::ParamInfo& p, double value)
{
    if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0)
        return 0.0;
    // values travel as 32-bit floats inside the framework
    return 1e-5 * (p.max - p.min) + 1e-6 * std::fabs (value);
}

// A value away from the default, inside the range, on a step for stepped parameters.
double targetFor (const Instance::ParamInfo& p)
{
    const bool stepped = (p.flags & CLAP_PARAM_IS_STEPPED) != 0;
    for (double fraction : { 0.37, 0.71, 1.0, 0.0 })
    {
        double v = p.min + fraction * (p.max - p.min);
        if (stepped)
            v = std::round (v);
        if (std::fabs (v - p.def) > 1e-3 * (p.max - p.min))
            return v;
    }
    return p.max;
}

std::vector<std::vector<float>> constantStereo (size_t frames, float value)
{
    return std::vector<std::vector<float>> (2, std::vector<float> (frames, value));
}

double rms (const std::vector<std::vector<float>>& signal, size_t from = 0)
{
    double sum = 0.0;
    size_t count = 0;
    for (const auto& channel : signal)
        for (size_t i = from; i < channel.size(); ++i, ++count)
            sum += double (channel[i]) * channel[i];
    return count > 0 ? std::sqrt (sum / double (count)) : 0.0;
}

bool allFinite (const std::vector<std::vector<float>>& signal, float limit)
{
    for (const auto& channel : signal)
        for (float x : channel)
            if (! std::isfinite (x) || std::fabs (x) > limit)
                return false;
    return true;
}

std::string describe (const clap_event_header_t& e)
{
    switch (e.type)
    {
        case CLAP_EVENT_PARAM_GESTURE_BEGIN: return "begin " + std::to_string (reinterpret_cast<const clap_event_param_gesture_t&> (e).param_id);
        case CLAP_EVENT_PARAM_GESTURE_END: return "end " + std::to_string (reinterpret_cast<const clap_event_param_gesture_t&> (e).param_id);
        case CLAP_EVENT_PARAM_VALUE:
        {
            const auto& v = reinterpret_cast<const clap_event_param_value_t&> (e);
            return "value " + std::to_string (v.param_id) + " " + std::to_string (v.value);
        }
        default: return "type " + std::to_string (e.type);
    }
}

std::vector<std::string> describeAll (const OutputEvents& out)
{
    std::vector<std::string> list;
    for (size_t i = 0; i < out.size(); ++i)
        list.push_back (describe (out.at (i)));
    return list;
}

// The structures of one process call over the caller's stereo channels: `inputPorts` input ports
// (the first carries `in`, a second stays empty), one output port carrying `out`, and the event
// lists. It points into itself, so it stays where it was made.
struct ProcessCall
{
    clap_audio_buffer_t inputs[2] {};
    clap_audio_buffer_t outputs[1] {};
    clap_process_t process {};

    ProcessCall (float** in, float** out, uint32_t frames, uint32_t inputPorts, const clap_input_events_t* inEvents,
                 const clap_output_events_t* outEvents)
    {
        inputs[0].data32 = in;
        inputs[0].channel_count = 2;
        outputs[0].data32 = out;
        outputs[0].channel_count = 2;
        process.frames_count = frames;
        process.audio_inputs = inputs;
        process.audio_inputs_count = inputPorts;
        process.audio_outputs = outputs;
        process.audio_outputs_count = 1;
        process.in_events = inEvents;
        process.out_events = outEvents;
    }
    ProcessCall (const ProcessCall&) = delete;
    ProcessCall& operator= (const ProcessCall&) = delete;
};

// Creates the instance's editor and embeds it, shown, into the host's window.
void embedEditor (const Instance& instance, const X11Window& parent)
{
    ASSERT_TRUE (instance.gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
    clap_window_t window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent.id();
    ASSERT_TRUE (instance.gui->set_parent (instance.plugin, &window));
    ASSERT_TRUE (instance.gui->show (instance.plugin));
}

// The host's loop and the host window's top-left pixels, as the test hosts' shared looks at a
// window take them (tools/testhost/ScreenGrab.h).
morvast::testhost::RunLoop loopOf (TestHost& host)
{
    return [&host] (int ms) { host.pump (std::chrono::milliseconds (ms)); };
}

morvast::testhost::Grab grabOf (const X11Window& parent, int width, int height)
{
    return [&parent, width, height]
    {
        auto picture = parent.grab (width, height);
        return morvast::testhost::ScreenPicture { picture.width, picture.height, std::move (picture.pixels) };
    };
}

//==============================================================================
class ModuleTest : public testing::TestWithParam<Profile>
{
protected:
    void SetUp() override
    {
        module = std::make_unique<ClapModule> (GetParam().path);
        ASSERT_TRUE (module->loaded()) << GetParam().path << ": " << module->error();
    }

    std::unique_ptr<Instance> make (TestHost& host)
    {
        return std::make_unique<Instance> (*module, host, GetParam().pluginId.c_str());
    }

    clap_id idOf (const std::string& parameterId) const { return parameterIdHash (parameterId); }

    std::unique_ptr<ClapModule> module;
};

TEST_P (ModuleTest, EntryOffersOneDescriptorAndRefusesWhatItDoesNotKnow)
{
    const auto& profile = GetParam();
    const auto* factory = module->factory;
    EXPECT_TRUE (clap_version_is_compatible (module->entry->clap_version));
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);

    const auto* d = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (d->clap_version));
    EXPECT_STREQ (d->id, profile.pluginId.c_str());
    EXPECT_STREQ (d->name, profile.name.c_str());
    EXPECT_STREQ (d->vendor, profile.vendor.c_str());
    EXPECT_STREQ (d->version, profile.version.c_str());
    std::vector<std::string> features;
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, profile.features);

    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);
    EXPECT_EQ (module->entry->get_factory ("clap.preset-discovery-factory/2"), nullptr);
    EXPECT_EQ (module->entry->get_factory (nullptr), nullptr);

    TestHost host;
    EXPECT_EQ (factory->create_plugin (factory, host.clapHost(), "com.example.someone-else"), nullptr);
    EXPECT_EQ (factory->create_plugin (factory, host.clapHost(), nullptr), nullptr);
    EXPECT_EQ (factory->create_plugin (factory, nullptr, profile.pluginId.c_str()), nullptr);
}

TEST_P (ModuleTest, PortsAreAMainStereoPairASidechainAndOneMidiInput)
{
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    const auto* ports = instance->audioPorts;
    const auto* plugin = instance->plugin;
    ASSERT_NE (ports, nullptr);
    ASSERT_EQ (ports->count (plugin, true), 2u);
    ASSERT_EQ (ports->count (plugin, false), 1u);

    struct Expected
    {
        uint32_t index;
        bool input;
        bool main;
        clap_id pair;
    };
    for (const auto& e : { Expected { 0, true, true, 0 }, Expected { 1, true, false, CLAP_INVALID_ID }, Expected { 0, false, true, 0 } })
    {
        SCOPED_TRACE (std::string (e.input ? "input " : "output ") + std::to_string (e.index));
        clap_audio_port_info_t info {};
        ASSERT_TRUE (ports->get (plugin, e.index, e.input, &info));
        EXPECT_EQ (info.id, e.index);
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_EQ ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0, e.main);
        EXPECT_EQ (info.flags & (CLAP_AUDIO_PORT_SUPPORTS_64BITS | CLAP_AUDIO_PORT_PREFERS_64BITS), 0u);
        ASSERT_NE (info.port_type, nullptr);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ (info.in_place_pair, e.pair);
        EXPECT_GT (std::strlen (info.name), 0u);
    }
    clap_audio_port_info_t info {};
    EXPECT_FALSE (ports->get (plugin, 2, true, &info));
    EXPECT_FALSE (ports->get (plugin, 1, false, &info));
    EXPECT_FALSE (ports->get (plugin, 0, true, nullptr));

    const auto* notes = instance->notePorts;
    ASSERT_NE (notes, nullptr);
    ASSERT_EQ (notes->count (plugin, true), 1u);
    EXPECT_EQ (notes->count (plugin, false), 0u);
    clap_note_port_info_t note {};
    ASSERT_TRUE (notes->get (plugin, 0, true, &note));
    EXPECT_NE (note.supported_dialects & CLAP_NOTE_DIALECT_MIDI, 0u);
    EXPECT_EQ (note.preferred_dialect, uint32_t (CLAP_NOTE_DIALECT_MIDI));
    EXPECT_FALSE (notes->get (plugin, 1, true, &note));
    EXPECT_FALSE (notes->get (plugin, 0, false, &note));
}

TEST_P (ModuleTest, ParameterIdsAreTheHashesOfTheParameterIds)
{
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    ASSERT_NE (instance->params, nullptr);
    const auto infos = instance->paramInfos();
    const auto& specs = GetParam().params;
    ASSERT_EQ (infos.size(), specs.size());
    ASSERT_EQ (instance->params->count (instance->plugin), specs.size());

    std::set<clap_id> seen;
    for (size_t i = 0; i < specs.size(); ++i)
    {
        EXPECT_EQ (infos[i].id, parameterIdHash (specs[i].id)) << specs[i].id;
        EXPECT_NE (infos[i].id, CLAP_INVALID_ID);
        seen.insert (infos[i].id);
    }
    EXPECT_EQ (seen.size(), specs.size());

    // a second instance hands out the same ids
    TestHost otherHost;
    auto other = make (otherHost);
    ASSERT_TRUE (other->ready());
    const auto again = other->paramInfos();
    ASSERT_EQ (again.size(), infos.size());
    for (size_t i = 0; i < infos.size(); ++i)
    {
        EXPECT_EQ (again[i].id, infos[i].id);
    }
}

TEST_P (ModuleTest, ParametersShowTheirOwnUnitsRangesDefaultsAndFlags)
{
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());

    for (const auto& spec : GetParam().params)
    {
        SCOPED_TRACE (spec.id);
        const auto info = instance->paramByIdText (spec.id);
        ASSERT_TRUE (info.has_value());
        const double tolerance = 1e-6 * std::max (1.0, std::fabs (spec.max));
        EXPECT_NEAR (info->min, spec.min, tolerance);
        EXPECT_NEAR (info->max, spec.max, tolerance);
        if (std::isnan (spec.def))
        {
            EXPECT_GE (info->def, info->min);
            EXPECT_LE (info->def, info->max);
        }
        else
        {
            EXPECT_NEAR (info->def, spec.def, tolerance);
        }
        EXPECT_EQ ((info->flags & CLAP_PARAM_IS_STEPPED) != 0, spec.stepped);
        EXPECT_EQ ((info->flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, spec.automatable);
        EXPECT_EQ ((info->flags & CLAP_PARAM_IS_BYPASS) != 0, spec.id == GetParam().bypassId);
        EXPECT_EQ (info->flags & (CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_MODULATABLE), 0u);
        EXPECT_EQ (info->module, spec.module);
        EXPECT_FALSE (info->name.empty());
        // a fresh instance sits at its defaults
        EXPECT_NEAR (instance->value (info->id), info->def, 1e-9 + 1e-6 * std::fabs (info->def));
    }
}

TEST_P (ModuleTest, EveryParameterSetsAndReadsBackByIdAndThroughItsTexts)
{
    for (const bool whileActive : { false, true })
    {
        SCOPED_TRACE (whileActive ? "set in process while active" : "set through flush while inactive");
        TestHost host;
        auto instance = make (host);
        ASSERT_TRUE (instance->ready());
        if (whileActive)
        {
            ASSERT_TRUE (instance->activate (48000.0, 1, 256));
        }
        AudioRunner runner (*instance);
        const auto infos = instance->paramInfos();

        for (const auto& p : infos)
        {
            SCOPED_TRACE (p.name);
            const double target = targetFor (p);
            OutputEvents out;
            if (whileActive)
            {
                ASSERT_FALSE (runner.run (constantStereo (64, 0.0f), { 64 }, nullptr, { { 10, p.id, target } }, &out).empty());
            }
            else
            {
                instance->setByFlush (p.id, target, &out);
            }
            EXPECT_NEAR (instance->value (p.id), target, closeEnough (p, target));
            // the host's own change is not reported back to it
            EXPECT_EQ (describeAll (out), std::vector<std::string> {});

            // The host shows the parameter's own texts and reads them back.
            for (const double shown : { p.min, p.max, target })
            {
                const std::string text = instance->text (p.id, shown);
                ASSERT_NE (text, "<no text>");
                EXPECT_FALSE (text.empty());
                double parsed = std::nan ("");
                ASSERT_TRUE (instance->params->text_to_value (instance->plugin, p.id, text.c_str(), &parsed)) << text;
                EXPECT_GE (parsed, p.min);
                EXPECT_LE (parsed, p.max);
                EXPECT_EQ (instance->text (p.id, parsed), text);
                if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0)
                {
                    EXPECT_EQ (parsed, shown) << text;
                }
            }
        }

        // no parameter change disturbed another one
        for (const auto& p : infos)
        {
            EXPECT_NEAR (instance->value (p.id), targetFor (p), closeEnough (p, targetFor (p))) << p.name;
        }
        // judged once what the changes queued for the main thread has come through
        ASSERT_TRUE (host.pumpPastPosted (3));
        EXPECT_EQ (host.flushRequests, 0);
        EXPECT_EQ (host.threadViolations, 0);
    }
}

TEST_P (ModuleTest, StateRoundTripsExactlyIntoAFreshInstance)
{
    TestHost sourceHost;
    auto source = make (sourceHost);
    ASSERT_TRUE (source->ready());
    const auto infos = source->paramInfos();
    for (const auto& p : infos)
        source->setByFlush (p.id, targetFor (p));

    const auto blob = source->saveState (7); // the host takes 7 bytes per write
    ASSERT_FALSE (blob.empty());

    TestHost targetHost;
    auto target = make (targetHost);
    ASSERT_TRUE (target->ready());
    ReadStream stream (blob, 5); // and hands out 5 bytes per read
    ASSERT_TRUE (target->state->load (target->plugin, &stream.stream));

    auto allEqual = [&]
    {
        for (const auto& p : infos)
            if (target->value (p.id) != source->value (p.id))
                return false;
        return true;
    };
    targetHost.pump (10s, allEqual);
    for (const auto& p : infos)
    {
        EXPECT_EQ (target->value (p.id), source->value (p.id)) << p.name;
    }
    EXPECT_NE (std::find (targetHost.rescans.begin(), targetHost.rescans.end(), uint32_t (CLAP_PARAM_RESCAN_VALUES)),
               targetHost.rescans.end());

    // and the loaded instance saves what it loaded
    TestHost thirdHost;
    auto third = make (thirdHost);
    ASSERT_TRUE (third->ready());
    ReadStream again (target->saveState (4096), 4096);
    ASSERT_TRUE (third->state->load (third->plugin, &again.stream));
    thirdHost.pump (10s, [&] { return third->value (infos[0].id) == source->value (infos[0].id); });
    for (const auto& p : infos)
    {
        EXPECT_EQ (third->value (p.id), source->value (p.id)) << p.name;
    }
    EXPECT_EQ (targetHost.threadViolations, 0);
}

// Many random settings, each saved by one instance and loaded into another: every value comes
// back within the parameter's resolution and the loaded instance saves the very same bytes.
TEST_P (ModuleTest, RandomSettingsRoundTripThroughTheState)
{
    TestHost sourceHost, targetHost;
    auto source = make (sourceHost);
    auto target = make (targetHost);
    ASSERT_TRUE (source->ready());
    ASSERT_TRUE (target->ready());
    const auto infos = source->paramInfos();
    std::mt19937 random (36);
    constexpr int rounds = 1000;
    for (int round = 0; round < rounds; ++round)
    {
        for (const auto& p : infos)
        {
            double v = p.min + std::uniform_real_distribution<double> (0.0, 1.0) (random) * (p.max - p.min);
            if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0)
                v = std::round (v);
            source->setByFlush (p.id, v);
        }
        const auto blob = source->saveState (4096);
        ASSERT_FALSE (blob.empty());
        ReadStream stream (blob, 4096);
        ASSERT_TRUE (target->state->load (target->plugin, &stream.stream)) << "round " << round;
        auto allClose = [&]
        {
            for (const auto& p : infos)
                if (std::fabs (target->value (p.id) - source->value (p.id)) > 1.0e-6 * (p.max - p.min))
                    return false;
            return true;
        };
        targetHost.pump (10s, allClose);
        for (const auto& p : infos)
        {
            ASSERT_NEAR (target->value (p.id), source->value (p.id), 1.0e-6 * (p.max - p.min)) << p.name << ", round " << round;
        }
        if (GetParam().resavesStateExactly)
        {
            ASSERT_EQ (target->saveState (4096), blob) << "round " << round;
        }
    }
    EXPECT_EQ (sourceHost.threadViolations, 0);
    EXPECT_EQ (targetHost.threadViolations, 0);
}

TEST_P (ModuleTest, DamagedOrMissingStateIsRefusedAndChangesNothing)
{
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    const auto infos = instance->paramInfos();
    for (const auto& p : infos)
        instance->setByFlush (p.id, targetFor (p));
    const auto good = instance->saveState (4096);
    ASSERT_GT (good.size(), 24u);

    // a different state to be refused: every parameter back at its default
    TestHost otherHost;
    auto other = make (otherHost);
    ASSERT_TRUE (other->ready());
    const auto defaults = other->saveState (4096);
    ASSERT_GT (defaults.size(), 24u);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t failAfter;
    };
    auto changed = [&] (size_t index, uint8_t mask)
    {
        auto b = defaults;
        b[index] ^= mask;
        return b;
    };
    auto sized = [&] (uint64_t size)
    {
        auto b = defaults;
        for (int i = 0; i < 8; ++i)
            b[8 + size_t (i)] = uint8_t (size >> (8 * i));
        return b;
    };
    const std::vector<Case> cases {
        { "empty stream", {}, -1 },
        { "three bytes", { defaults.begin(), defaults.begin() + 3 }, -1 },
        { "header only", { defaults.begin(), defaults.begin() + 16 }, -1 },
        { "cut in half", { defaults.begin(), defaults.begin() + long (defaults.size() / 2) }, -1 },
        { "last byte missing", { defaults.begin(), defaults.end() - 1 }, -1 },
        { "not our frame", changed (0, 0x20), -1 },
        { "unknown frame version", changed (4, 0x02), -1 },
        { "payload byte damaged", changed (defaults.size() / 2, 0x01), -1 },
        { "checksum damaged", changed (defaults.size() - 1, 0x80), -1 },
        { "size field too large", sized (uint64_t (1) << 40), -1 },
        { "size field one too large", sized (defaults.size() - 20 + 1), -1 },
        { "read error at once", defaults, 0 },
        { "read error half way", defaults, int64_t (defaults.size() / 2) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReadStream stream (c.bytes, 64, c.failAfter);
        EXPECT_FALSE (instance->state->load (instance->plugin, &stream.stream));
        ASSERT_TRUE (host.pumpPastPosted (3)); // what the refused load queued has come through
        for (const auto& p : infos)
        {
            EXPECT_NEAR (instance->value (p.id), targetFor (p), closeEnough (p, targetFor (p))) << p.name;
        }
    }

    EXPECT_FALSE (instance->state->load (instance->plugin, nullptr));
    EXPECT_FALSE (instance->state->save (instance->plugin, nullptr));
    clap_istream_t noReader {};
    EXPECT_FALSE (instance->state->load (instance->plugin, &noReader));
    clap_ostream_t refusingWriter {};
    refusingWriter.write = [] (const clap_ostream_t*, const void*, uint64_t) -> int64_t { return -1; };
    EXPECT_FALSE (instance->state->save (instance->plugin, &refusingWriter));

    // still loads a sound state afterwards
    ReadStream fine (good, 3);
    EXPECT_TRUE (instance->state->load (instance->plugin, &fine.stream));
}

TEST_P (ModuleTest, UnknownIdsAndForeignEventsAreIgnored)
{
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    const auto* params = instance->params;
    const auto* plugin = instance->plugin;
    const auto infos = instance->paramInfos();
    const clap_id unknown = 0x0badcafe;
    for (const auto& p : infos)
    {
        ASSERT_NE (p.id, unknown);
    }
    const clap_id known = infos[0].id;

    double v = 0.0;
    char display[64] = {};
    clap_param_info_t info {};
    EXPECT_FALSE (params->get_value (plugin, unknown, &v));
    EXPECT_FALSE (params->value_to_text (plugin, unknown, 0.0, display, sizeof (display)));
    EXPECT_FALSE (params->text_to_value (plugin, unknown, "1", &v));
    EXPECT_FALSE (params->get_info (plugin, params->count (plugin), &info));
    EXPECT_FALSE (params->get_info (plugin, 0, nullptr));
    EXPECT_FALSE (params->get_value (plugin, known, nullptr));
    EXPECT_FALSE (params->value_to_text (plugin, known, 0.0, nullptr, 64));
    EXPECT_FALSE (params->value_to_text (plugin, known, 0.0, display, 0));
    EXPECT_FALSE (params->value_to_text (plugin, known, std::nan (""), display, sizeof (display)));
    EXPECT_FALSE (params->text_to_value (plugin, known, nullptr, &v));
    EXPECT_FALSE (params->text_to_value (plugin, known, "", &v));
    EXPECT_FALSE (params->text_to_value (plugin, known, "   ", &v));
    EXPECT_FALSE (params->text_to_value (plugin, known, "1", nullptr));
    // a short display buffer gets a terminated, shortened text
    char tiny[3] = { 'x', 'x', 'x' };
    EXPECT_TRUE (params->value_to_text (plugin, known, infos[0].max, tiny, sizeof (tiny)));
    EXPECT_EQ (tiny[2], '\0');

    // Events the bridge must not act on, in flush and in process.
    auto foreignEvents = [&]
    {
        EventList events;
        events.addParamValue (0, unknown, 1.0);
        for (const auto& p : infos)
        {
            events.addParamValue (0, p.id, targetFor (p), 1);            // another namespace
            events.addParamValue (0, p.id, std::nan (""));               // not a number
            clap_event_param_value_t shortEvent {};
            shortEvent.header.size = sizeof (clap_event_header_t);      // claims no body
            shortEvent.header.type = CLAP_EVENT_PARAM_VALUE;
            shortEvent.param_id = p.id;
            shortEvent.value = targetFor (p);
            events.addRaw (&shortEvent, sizeof (clap_event_header_t));
        }
        clap_event_header_t strange {};
        strange.size = sizeof (strange);
        strange.type = 999;
        events.addRaw (&strange, sizeof (strange));
        clap_event_note_t badNote {};
        badNote.header.size = sizeof (badNote);
        badNote.header.type = CLAP_EVENT_NOTE_ON;
        badNote.channel = 99;
        badNote.key = 300;
        events.addRaw (&badNote, sizeof (badNote));
        return events;
    };
    auto atDefaults = [&]
    {
        for (const auto& p : infos)
            if (std::fabs (instance->value (p.id) - p.def) > closeEnough (p, p.def) + 1e-9)
                return false;
        return true;
    };

    OutputEvents out;
    auto events = foreignEvents();
    params->flush (plugin, events.list(), out.list());
    EXPECT_TRUE (atDefaults());

    ASSERT_TRUE (instance->activate (44100.0, 1, 128));
    std::vector<float> left (128, 0.25f), right (128, -0.25f), outLeft (128), outRight (128);
    float* inPointers[2] = { left.data(), right.data() };
    float* outPointers[2] = { outLeft.data(), outRight.data() };
    ProcessCall call (inPointers, outPointers, 128, 2, events.list(), out.list());
    call.process.steady_time = -1;
    {
        TestHost::AudioThreadScope audio;
        EXPECT_EQ (plugin->process (plugin, &call.process), CLAP_PROCESS_CONTINUE);
    }
    EXPECT_TRUE (atDefaults());
    for (float x : outLeft)
    {
        EXPECT_TRUE (std::isfinite (x));
    }
    EXPECT_EQ (host.threadViolations, 0);
}

// A text from the host is read only when it is UTF-8: any other is refused before the framework
// makes a string of it (which once wrote past that string's room), text_to_value answering false
// and leaving the value it was handed as it was. UTF-8 text around the same digits still reads.
TEST_P (ModuleTest, TextsThatAreNotUtf8AreRefusedAndLeaveTheValueAlone)
{
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    const auto* params = instance->params;
    const clap_id id = idOf (GetParam().quietId);
    double before = 0.0;
    ASSERT_TRUE (params->get_value (instance->plugin, id, &before));

    struct Case
    {
        const char* shape;
        std::string bytes;
        bool utf8;
    };
    const Case cases[] {
        { "an overlong NUL (C0 80)", "\xC0\x80", false },
        { "an overlong NUL in three bytes (E0 80 80)", "\xE0\x80\x80", false },
        { "an overlong slash (C0 AF)", "\xC0\xAF", false },
        { "a five-byte form (F8 88 80 80 80)", "\xF8\x88\x80\x80\x80", false },
        { "a four-byte lead cut short (F0 93)", "\xF0\x93", false },
        { "a three-byte lead cut short (E2 82)", "\xE2\x82", false },
        { "a continuation byte alone (80)", "\x80", false },
        { "a byte UTF-8 never uses (FF)", "\xFF", false },
        { "an encoded lone surrogate (ED A0 80)", "\xED\xA0\x80", false },
        { "an encoded surrogate pair (ED A0 BD ED B8 80)", "\xED\xA0\xBD\xED\xB8\x80", false },
        { "beyond U+10FFFF (F4 90 80 80)", "\xF4\x90\x80\x80", false },
        { "nothing between the digits", "", true },
        { "a two-byte character (C3 A9)", "\xC3\xA9", true },
        { "a three-byte character (E2 82 AC)", "\xE2\x82\xAC", true },
        { "a four-byte character (F0 9F 98 80)", "\xF0\x9F\x98\x80", true },
        { "U+10FFFF (F4 8F BF BF)", "\xF4\x8F\xBF\xBF", true },
    };
    constexpr double untouched = -12345.5;
    for (const auto& c : cases)
    {
        for (const auto& text : { "1" + c.bytes + std::string (40, '2'), "1" + c.bytes })
        {
            SCOPED_TRACE (std::string (c.shape) + (text.size() > 20 ? ", digits after" : ", at the end"));
            double parsed = untouched;
            EXPECT_EQ (params->text_to_value (instance->plugin, id, text.c_str(), &parsed), c.utf8);
            if (c.utf8)
            {
                EXPECT_TRUE (std::isfinite (parsed) && parsed != untouched) << parsed;
            }
            else
            {
                EXPECT_EQ (parsed, untouched);
            }
        }
    }
    double after = 0.0;
    ASSERT_TRUE (params->get_value (instance->plugin, id, &after));
    EXPECT_EQ (after, before);
}

struct RateCase
{
    double rate;
    uint32_t maxFrames;
    std::vector<uint32_t> blocks;
    bool inPlace;
};

TEST_P (ModuleTest, ProcessesAudioAtSeveralRatesAndBlockSizes)
{
    const std::vector<RateCase> cases {
        { 44100.0, 512, { 512 }, false },
        { 44100.0, 512, { 1, 7, 64, 333, 512, 13 }, false },
        { 44100.0, 256, { 256, 100, 3 }, true },
        { 96000.0, 1024, { 1024 }, false },
        { 96000.0, 1024, { 31, 1024, 2, 500 }, true },
        { 96000.0, 64, { 64, 1, 63 }, false },
    };
    const bool exact = GetParam().label == "BridgeTestGain";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, max " + std::to_string (c.maxFrames) + (c.inPlace ? ", in place" : ""));
        TestHost host;
        auto instance = make (host);
        ASSERT_TRUE (instance->ready());
        ASSERT_TRUE (instance->activate (c.rate, 1, c.maxFrames));
        const auto info = instance->inspect();
        EXPECT_TRUE (info.active);
        EXPECT_EQ (info.sample_rate, c.rate);
        EXPECT_EQ (info.block_size, int32_t (c.maxFrames));
        EXPECT_EQ (instance->latency->get (instance->plugin), uint32_t (info.latency_samples));

        const auto input = sineStereo (size_t (c.rate / 4), c.rate, 997.0, 0.25f);
        AudioRunner runner (*instance);
        const auto output = runner.run (input, c.blocks, nullptr, {}, nullptr, c.inPlace);
        ASSERT_EQ (output.size(), 2u);
        EXPECT_TRUE (allFinite (output, 4.0f));
        if (exact)
        {
            EXPECT_EQ (output, input);
        }
        else
        {
            // the signal comes through (after any latency) at a sane level
            const double ratio = rms (output, output[0].size() / 2) / rms (input, input[0].size() / 2);
            EXPECT_GT (ratio, 0.05);
            EXPECT_LT (ratio, 4.0);
        }

        instance->deactivate();
        EXPECT_FALSE (instance->inspect().active);
        ASSERT_TRUE (instance->activate (c.rate, 1, c.maxFrames)); // and again after a deactivation
        EXPECT_FALSE (runner.run (constantStereo (200, 0.0f), c.blocks).empty());
        EXPECT_EQ (host.threadViolations, 0);
    }
}

TEST_P (ModuleTest, SidechainBusFollowsTheHostsConnection)
{
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    for (const auto& [id, value] : GetParam().keyedSetup)
        instance->setByFlush (idOf (id), value);
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    AudioRunner runner (*instance);
    const auto input = sineStereo (24000, 48000.0, 440.0, 0.03f);
    const auto key = sineStereo (24000, 48000.0, 110.0, 0.9f);

    // Not connected: the bus stays off and nobody asks for a restart.
    const auto unkeyed = runner.run (input, { 256 });
    EXPECT_EQ (host.restartRequests, 0);
    EXPECT_EQ (instance->inspect().enabled_input_buses, 1u);

    // Connected: one restart request, however many blocks come before the host restarts.
    runner.run (input, { 256 }, &key);
    EXPECT_EQ (host.restartRequests, 1);
    instance->deactivate();
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    EXPECT_EQ (instance->inspect().enabled_input_buses, 3u);
    const auto keyed = runner.run (input, { 256 }, &key);
    ASSERT_FALSE (keyed.empty());
    EXPECT_TRUE (allFinite (keyed, 4.0f));
    // the key is heard: the output differs from the unkeyed one by more than 1 dB
    const double difference = 20.0 * std::log10 (rms (keyed, 12000) / rms (unkeyed, 12000));
    EXPECT_GT (std::fabs (difference), 1.0);
    if (GetParam().label == "BridgeTestGain")
    {
        for (size_t i = 0; i < input[0].size(); ++i)
        {
            ASSERT_EQ (keyed[0][i], input[0][i] + key[0][i]) << i;
        }
    }

    // Disconnected again: the bus goes off at the next activation.
    const auto meanwhile = runner.run (input, { 256 });
    EXPECT_EQ (host.restartRequests, 2);
    EXPECT_TRUE (allFinite (meanwhile, 4.0f));
    instance->deactivate();
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    EXPECT_EQ (instance->inspect().enabled_input_buses, 1u);
    EXPECT_EQ (host.restartRequests, 2);
}

TEST_P (ModuleTest, LatencyChangeWhileActiveAsksTheHostForARestart)
{
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    const uint32_t before = instance->latency->get (instance->plugin);
    AudioRunner runner (*instance);
    auto keepPlaying = [&] { runner.run (constantStereo (256, 0.0f), { 256 }); };

    // A change that keeps the latency asks for nothing: judged once what the blocks queued for the
    // main thread has come through. The processor takes a latency up from its own timer, which
    // the host cannot see: blocks keep coming for a while first, so that the timer has ticks.
    runner.run (constantStereo (256, 0.0f), { 256 }, nullptr, { { 0, idOf (GetParam().quietId), GetParam().quietValue } });
    host.pump (300ms, [&] { keepPlaying(); return host.restartRequests > 0; });
    ASSERT_TRUE (host.pumpPastPosted (3, keepPlaying));
    EXPECT_EQ (host.restartRequests, 0);

    runner.run (constantStereo (256, 0.0f), { 256 }, nullptr, { { 0, idOf (GetParam().latencyId), GetParam().latencyValue } });
    ASSERT_TRUE (host.pump (10s, [&] { keepPlaying(); return host.restartRequests > 0; }));
    ASSERT_TRUE (host.pumpPastPosted (3)); // asked once, also when what it queued has come through
    EXPECT_EQ (host.restartRequests, 1);
    EXPECT_EQ (host.latencyChanges, 0); // while active the latency only changes through a restart

    instance->deactivate();
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    const uint32_t after = instance->latency->get (instance->plugin);
    EXPECT_NE (after, before);
    if (GetParam().latencyAfter >= 0)
    {
        EXPECT_EQ (after, uint32_t (GetParam().latencyAfter));
    }
    EXPECT_EQ (int32_t (after), instance->inspect().latency_samples);

    // the reactivated instance does not ask again (blocks for the processor's timer, as above)
    host.pump (300ms, [&] { keepPlaying(); return host.restartRequests > 1; });
    ASSERT_TRUE (host.pumpPastPosted (3, keepPlaying));
    EXPECT_EQ (host.restartRequests, 1);
    EXPECT_EQ (host.threadViolations, 0);
}

TEST_P (ModuleTest, RenderModeTailAndWrapperType)
{
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    ASSERT_NE (instance->render, nullptr);
    ASSERT_NE (instance->tail, nullptr);
    ASSERT_NE (instance->inspection, nullptr);
    const auto* plugin = instance->plugin;

    EXPECT_FALSE (instance->render->has_hard_realtime_requirement (plugin));
    EXPECT_FALSE (instance->inspect().non_realtime);
    EXPECT_TRUE (instance->render->set (plugin, CLAP_RENDER_OFFLINE));
    EXPECT_TRUE (instance->inspect().non_realtime);
    EXPECT_FALSE (instance->render->set (plugin, 7));
    EXPECT_TRUE (instance->inspect().non_realtime);
    EXPECT_TRUE (instance->render->set (plugin, CLAP_RENDER_REALTIME));
    EXPECT_FALSE (instance->inspect().non_realtime);

    ASSERT_TRUE (instance->activate (44100.0, 1, 512));
    EXPECT_TRUE (instance->render->set (plugin, CLAP_RENDER_OFFLINE)); // a host may switch while active
    AudioRunner runner (*instance);
    EXPECT_FALSE (runner.run (sineStereo (2048, 44100.0, 220.0, 0.5f), { 512 }).empty());
    EXPECT_TRUE (instance->inspect().non_realtime);
    EXPECT_EQ (instance->tail->get (plugin), 0u);

    // The framework knows no CLAP wrapper: the processor sees "Undefined", which the product's
    // diagnostics report as CLAP.
    const auto info = instance->inspect();
    EXPECT_STREQ (info.wrapper_type, "Undefined");
    EXPECT_STREQ (info.processor_name, GetParam().processorName.c_str());
}

TEST_P (ModuleTest, EditorEmbedsIntoAHostWindowAndGoesAgain)
{
    ASSERT_FALSE (X11Window::displayName().empty()) << "the editor tests need an X display (the test main starts Xvfb)";
    X11Window parent (1200, 900);
    ASSERT_TRUE (parent.valid());

    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    const auto* gui = instance->gui;
    const auto* plugin = instance->plugin;
    ASSERT_NE (gui, nullptr);

    EXPECT_TRUE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_WAYLAND, false));
    EXPECT_FALSE (gui->is_api_supported (plugin, nullptr, false));
    const char* preferred = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (plugin, &preferred, &floating));
    EXPECT_STREQ (preferred, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);
    EXPECT_FALSE (gui->create (plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->create (plugin, CLAP_WINDOW_API_WAYLAND, false));
    uint32_t w = 0, h = 0;
    EXPECT_FALSE (gui->get_size (plugin, &w, &h)); // nothing created yet

    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    AudioRunner runner (*instance);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("editor opened " + std::to_string (round + 1) + " times");
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE (gui->create (plugin, CLAP_WINDOW_API_X11, false)); // one editor at a time
        EXPECT_TRUE (gui->set_scale (plugin, 1.0));
        EXPECT_FALSE (gui->set_scale (plugin, 0.0));
        EXPECT_FALSE (gui->set_scale (plugin, std::nan ("")));
        ASSERT_TRUE (gui->get_size (plugin, &w, &h));
        EXPECT_EQ (w, GetParam().editorWidth);
        EXPECT_EQ (h, GetParam().editorHeight);

        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent.id();
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));
        EXPECT_EQ (instance->inspect().editor_open, 1u);

        auto childShown = [&] (uint32_t width, uint32_t height)
        {
            runner.run (constantStereo (256, 0.1f), { 256 }); // audio keeps running meanwhile
            const auto children = parent.children();
            return children.size() == 1 && children[0].mapped && children[0].width == int (width) && children[0].height == int (height);
        };
        EXPECT_TRUE (host.pump (10s, [&] { return childShown (w, h); }))
            << "children: " << parent.children().size();

        // The hints and every adjusted size keep the editor's proportions, to a pixel of rounding,
        // whichever side the host's proposal stretches.
        ASSERT_TRUE (gui->can_resize (plugin));
        clap_gui_resize_hints_t hints {};
        ASSERT_TRUE (gui->get_resize_hints (plugin, &hints));
        EXPECT_TRUE (hints.preserve_aspect_ratio);
        EXPECT_EQ (uint64_t (hints.aspect_ratio_width) * h, uint64_t (hints.aspect_ratio_height) * w)
            << hints.aspect_ratio_width << ":" << hints.aspect_ratio_height;
        for (const auto& [pw, ph] : { std::pair { w * 3 / 2, h }, std::pair { w, h * 2 }, std::pair { w * 3 / 2, h * 3 / 2 } })
        {
            uint32_t aw = pw, ah = ph;
            ASSERT_TRUE (gui->adjust_size (plugin, &aw, &ah));
            EXPECT_NEAR (double (ah), double (aw) * h / w, 1.0) << "proposed " << pw << " x " << ph << ", adjusted " << aw << " x " << ah;
        }

        uint32_t aw = w * 3 / 2, ah = h * 3 / 2;
        ASSERT_TRUE (gui->adjust_size (plugin, &aw, &ah));
        EXPECT_GT (aw, w);
        ASSERT_TRUE (gui->set_size (plugin, aw, ah));
        uint32_t nw = 0, nh = 0;
        ASSERT_TRUE (gui->get_size (plugin, &nw, &nh));
        EXPECT_EQ (nw, aw);
        EXPECT_EQ (nh, ah);
        EXPECT_TRUE (host.pump (10s, [&] { return childShown (aw, ah); }));
        ASSERT_TRUE (gui->set_size (plugin, w, h));
        ASSERT_TRUE (gui->get_size (plugin, &nw, &nh));
        EXPECT_EQ (nw, w);
        EXPECT_EQ (nh, h);

        EXPECT_TRUE (gui->hide (plugin));
        EXPECT_TRUE (host.pump (10s, [&] { const auto c = parent.children(); return c.size() == 1 && ! c[0].mapped; }));
        EXPECT_TRUE (gui->show (plugin));

        gui->destroy (plugin);
        EXPECT_TRUE (host.pump (10s, [&] { return parent.children().empty(); }));
        EXPECT_EQ (instance->inspect().editor_open, 0u);
        EXPECT_FALSE (gui->get_size (plugin, &w, &h));
    }
    EXPECT_EQ (host.threadViolations, 0);
}

// A host resizing the editor: adjust_size answers the largest size the editor takes that fits the
// proposal (the smallest or largest size when the proposal lies outside the limits), in the
// editor's proportions; asked again it answers the same; set_size of that answer gives exactly it,
// without a request back. A size the editor cannot take exactly is corrected, and the host is asked
// to follow. Proposals lie around the editor's sizes from 75 to 200 %, at host scales 1 to 2.
TEST_P (ModuleTest, HostResizesLandExactlyOnSizesTheEditorTakes)
{
    ASSERT_FALSE (X11Window::displayName().empty()) << "the editor tests need an X display (the test main starts Xvfb)";
    X11Window parent (1200, 900);
    ASSERT_TRUE (parent.valid());

    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    const auto* gui = instance->gui;
    const auto* plugin = instance->plugin;
    ASSERT_NO_FATAL_FAILURE (embedEditor (*instance, parent));

    const double w0 = GetParam().editorWidth, h0 = GetParam().editorHeight;
    auto childIs = [&] (uint32_t width, uint32_t height)
    {
        const auto children = parent.children();
        return children.size() == 1 && children[0].width == int (width) && children[0].height == int (height);
    };
    auto adjusted = [&] (uint32_t width, uint32_t height)
    {
        EXPECT_TRUE (gui->adjust_size (plugin, &width, &height));
        return std::pair { width, height };
    };

    for (const double hostScale : { 1.0, 1.5, 2.0 })
    {
        ASSERT_TRUE (gui->set_scale (plugin, hostScale));
        const auto smallest = adjusted (1, 1);
        const auto largest = adjusted (100000, 100000);

        for (const double uiScale : { 0.75, 0.8, 1.0, 1.25, 1.333, 1.5, 1.75, 2.0 })
        {
            const auto baseWidth = int (std::lround (w0 * uiScale * hostScale));
            const auto baseHeight = int (std::lround (h0 * uiScale * hostScale));
            for (const auto& [dw, dh] : { std::pair { 0, 0 }, { 1, 0 }, { 0, 1 }, { -1, 0 }, { 0, -1 }, { 1, -1 }, { -1, 1 }, { 2, 3 }, { 7, -2 } })
            {
                const uint32_t pw = uint32_t (baseWidth + dw), ph = uint32_t (baseHeight + dh);
                const auto [aw, ah] = adjusted (pw, ph);
                const auto what = "host scale " + std::to_string (hostScale) + ", proposed " + std::to_string (pw) + " x "
                                + std::to_string (ph) + ", adjusted " + std::to_string (aw) + " x " + std::to_string (ah);

                EXPECT_LE (std::abs (double (ah) - double (aw) * h0 / w0), 1.0 + hostScale / 2) << what;
                EXPECT_EQ (adjusted (aw, ah), std::pair (aw, ah)) << what << ": asked again";
                if (std::pair (aw, ah) != smallest && std::pair (aw, ah) != largest)
                {
                    EXPECT_TRUE (aw <= pw && ah <= ph) << what << ": fits";
                    EXPECT_LE (std::min (int64_t (pw) - aw, int64_t (ph) - ah), hostScale + 1) << what << ": the largest that fits";
                }

                host.resizeRequests.clear();
                ASSERT_TRUE (gui->set_size (plugin, aw, ah)) << what;
                uint32_t nw = 0, nh = 0;
                ASSERT_TRUE (gui->get_size (plugin, &nw, &nh));
                EXPECT_EQ (std::pair (nw, nh), std::pair (aw, ah)) << what << ": set";
                ASSERT_TRUE (host.pumpPastPosted (3)) << what;
                EXPECT_TRUE (host.resizeRequests.empty()) << what << ": not echoed";
            }
        }

        // The window the host embeds holds the editor exactly.
        const auto [aw, ah] = adjusted (uint32_t (std::lround (1.25 * w0 * hostScale)), uint32_t (std::lround (1.25 * h0 * hostScale)));
        ASSERT_TRUE (gui->set_size (plugin, aw, ah));
        EXPECT_TRUE (host.pump (10s, [&] { return childIs (aw, ah); })) << "host scale " << hostScale;

        // A size out of proportion: the editor takes the nearest it can and asks the host to follow.
        host.resizeRequests.clear();
        const uint32_t pw = uint32_t (std::lround (1.5 * w0 * hostScale)), ph = uint32_t (std::lround (1.5 * h0 * hostScale)) + 9;
        const auto corrected = adjusted (pw, ph);
        ASSERT_NE (corrected, std::pair (pw, ph));
        EXPECT_TRUE (gui->set_size (plugin, pw, ph));
        uint32_t nw = 0, nh = 0;
        ASSERT_TRUE (gui->get_size (plugin, &nw, &nh));
        EXPECT_EQ (std::pair (nw, nh), corrected) << "host scale " << hostScale;
        EXPECT_TRUE (host.pump (10s, [&] { return ! host.resizeRequests.empty(); })) << "host scale " << hostScale;
        if (! host.resizeRequests.empty())
        {
            EXPECT_EQ (host.resizeRequests.back(), corrected) << "host scale " << hostScale;
        }
        EXPECT_TRUE (host.pump (10s, [&] { return childIs (corrected.first, corrected.second); }));
    }

    gui->destroy (plugin);
    EXPECT_EQ (host.threadViolations, 0);
}

// Where two pictures of one size differ: the share of pixels whose colour differs by more than a
// little in some channel, and the box around those pixels.
struct Difference
{
    double share = 1.0;
    int left = 0, top = 0, right = 0, bottom = 0;
};

std::ostream& operator<< (std::ostream& out, const Difference& d)
{
    return out << std::lround (d.share * 1000.0) / 10.0 << " % of the pixels differ, within x " << d.left << ".." << d.right
               << ", y " << d.top << ".." << d.bottom;
}

Difference differenceBetween (const X11Window::Picture& a, const X11Window::Picture& b, int width, int height)
{
    Difference d;
    if (a.width < width || a.height < height || b.width < width || b.height < height || width <= 0 || height <= 0)
        return d;
    constexpr int tolerance = 12;
    d.left = width;
    d.top = height;
    d.right = d.bottom = -1;
    size_t differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto p = a.at (x, y), q = b.at (x, y);
            bool same = true;
            for (const int shift : { 0, 8, 16 })
                same = same && std::abs (int ((p >> shift) & 0xff) - int ((q >> shift) & 0xff)) <= tolerance;
            if (same)
                continue;
            ++differing;
            d.left = std::min (d.left, x);
            d.right = std::max (d.right, x);
            d.top = std::min (d.top, y);
            d.bottom = std::max (d.bottom, y);
        }
    d.share = double (differing) / (double (width) * double (height));
    return d;
}

// A host resizing the shown editor, to 125 % and back several times, sees it painted whole at each
// new size: the window comes to show what the editor shows when it first opens at that size (the
// host waits for that picture, 10 s at most), not the old picture in a corner with a few parts
// redrawn over it. The host resizes its own window first and then tells the plug-in, as hosts do.
// Without audio the editor has nothing else to draw, so only the resize itself can bring the new
// picture; with audio the editor's tick and the framework's display timer keep running throughout.
TEST_P (ModuleTest, HostResizesRepaintTheWholeEditorAtTheNewSize)
{
    ASSERT_FALSE (X11Window::displayName().empty()) << "the editor tests need an X display (the test main starts Xvfb)";
    const uint32_t w0 = GetParam().editorWidth, h0 = GetParam().editorHeight;
    X11Window parent { int (w0), int (h0) };
    ASSERT_TRUE (parent.valid());

    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    const auto* gui = instance->gui;
    const auto* plugin = instance->plugin;
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    AudioRunner runner (*instance);

    uint32_t aw = uint32_t (std::lround (1.25 * w0)), ah = uint32_t (std::lround (1.25 * h0));
    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (gui->adjust_size (plugin, &aw, &ah));
    gui->destroy (plugin);
    const std::pair<uint32_t, uint32_t> sizes[] { { w0, h0 }, { aw, ah } };

    // Opens the editor at a size, in the host's window of that size.
    auto open = [&] (uint32_t w, uint32_t h)
    {
        parent.resize (int (w), int (h));
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE (gui->set_size (plugin, w, h));
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent.id();
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));
    };

    // The editor as it first shows at each size, once it has drawn itself and holds still.
    std::vector<X11Window::Picture> reference;
    for (const auto& [w, h] : sizes)
    {
        ASSERT_NO_FATAL_FAILURE (open (w, h));
        auto drawn = morvast::testhost::lookUntilDrawn (loopOf (host), grabOf (parent, int (w), int (h)), 10000);
        ASSERT_GT (morvast::testhost::colourCount (drawn), 100) << "the editor drew nothing at " << w << " x " << h;
        reference.push_back ({ drawn.width, drawn.height, std::move (drawn.pixels) });
        ASSERT_EQ (reference.back().width, int (w));
        gui->destroy (plugin);
    }
    // The pictures tell the sizes apart: the larger one's corner is not the smaller one.
    constexpr double tolerated = 0.01;
    ASSERT_GT (differenceBetween (reference[0], reference[1], int (w0), int (h0)).share, 3 * tolerated);

    for (const bool audio : { false, true })
    {
        SCOPED_TRACE (audio ? "with audio" : "without audio");
        ASSERT_NO_FATAL_FAILURE (open (w0, h0));

        // Runs the host's loop until the window shows the reference, for up to 10 s.
        Difference last;
        auto showsReference = [&] (size_t which)
        {
            const auto [w, h] = sizes[which];
            host.pump (10s, [&, w = w, h = h]
            {
                if (audio)
                    runner.run (sineStereo (256, 48000.0, 440.0, 0.5f), { 256 });
                last = differenceBetween (parent.grab (int (w), int (h)), reference[which], int (w), int (h));
                return last.share < tolerated;
            });
            return last.share < tolerated;
        };
        EXPECT_TRUE (showsReference (0)) << "as first shown: " << last;

        for (int round = 0; round < 4; ++round)
            for (const size_t which : { size_t (1), size_t (0) })
            {
                const auto [w, h] = sizes[which];
                parent.resize (int (w), int (h));
                ASSERT_TRUE (gui->set_size (plugin, w, h));
                EXPECT_TRUE (showsReference (which)) << "resize " << round + 1 << " to " << w << " x " << h << ": " << last;
            }
        gui->destroy (plugin);
    }
    EXPECT_EQ (host.threadViolations, 0);
}

// X errors come in a desktop session's ordinary course (a query of a window that another client
// has just destroyed), and a desktop host lives through them: it keeps an X error handler of its
// own that lets the request fail, whatever the plug-in's framework does while its window system
// starts and stops. Xlib's default handler would end the host, here the test program, at the
// first. The host queries a window that is gone with the editor open, after the editor closed,
// after the instance went and after the module was unloaded; each query fails as it must and the
// host's handler counts it.
TEST_P (ModuleTest, XErrorsLeaveTheHostRunning)
{
    ASSERT_FALSE (X11Window::displayName().empty()) << "the editor tests need an X display (the test main starts Xvfb)";
    X11Window parent { int (GetParam().editorWidth), int (GetParam().editorHeight) };
    ASSERT_TRUE (parent.valid());
    const long before = morvast::testhost::xErrorsSeen();
    int failedQueries = 0;
    const auto query = [&failedQueries] { failedQueries += morvast::testhost::queryWindowThatIsGone() ? 1 : 0; };
    {
        TestHost host;
        auto instance = make (host);
        ASSERT_TRUE (instance->ready());
        ASSERT_NO_FATAL_FAILURE (embedEditor (*instance, parent));
        EXPECT_TRUE (host.pump (10s, [&] { const auto c = parent.children(); return c.size() == 1 && c[0].mapped; }));
        query();
        instance->gui->destroy (instance->plugin);
        EXPECT_TRUE (host.pump (10s, [&] { return parent.children().empty(); }));
        query();
    }
    query();
    module.reset();
    query();
    EXPECT_EQ (failedQueries, 4);
    EXPECT_GE (morvast::testhost::xErrorsSeen() - before, 4);
}

INSTANTIATE_TEST_SUITE_P (Modules, ModuleTest, testing::ValuesIn (profiles()),
                          [] (const testing::TestParamInfo<Profile>& info) { return info.param.label; });

#ifdef MORVAST_CLAP_FILE
// A window the product's editor opens over itself (its main menu, the message box of a failed
// save) leaves no picture of itself behind when one real click closes it: the host's window shows
// the editor's own painting again, though the pointer stays where the click left it and only the
// host's loop runs (whose fd and timer support carry the framework's X11
// connection). On an X server without a compositor (as here), only the server's exposure of the
// uncovered area brings that repaint; a picture that waits for the pointer to move never clears.
// The round looks for up to 10 s, as long as a busy machine may need, and stops as soon as the
// picture is whole. The home is one where saving a preset fails, so that SAVE AS and the plate's
// SAVE bring a message box.
TEST (ProductEditor, ClosingMenusAndAlertsLeaveNoPictureOnTheEditor)
{
    ASSERT_FALSE (X11Window::displayName().empty()) << "the editor tests need an X display (the test main starts Xvfb)";
    morvast::test::HomeWhereSavingFails home;
    ASSERT_TRUE (home.ready());
    const auto profile = morvastProfile();
    const int w = int (profile.editorWidth), h = int (profile.editorHeight);
    X11Window parent { w, h }; // at the screen's top-left corner
    ASSERT_TRUE (parent.valid());
    ClapModule module (profile.path);
    ASSERT_TRUE (module.loaded()) << module.error();

    using morvast::testhost::PopupRound;
    using namespace morvast::test::editorKeys;
    struct Case
    {
        const char* what;
        std::vector<PopupRound::Click> clicks;
        PopupRound::Close close;
        int closeX, closeY;
    };
    const Case cases[] {
        { "main menu, its first row chosen", { { menuX, menuY } }, PopupRound::Close::inWindow, 40, 12 },
        { "message box of a failed save, OK", { { saveAsX, saveAsY }, { plateSaveX, plateSaveY } }, PopupRound::Close::onItsButton, 0, 0 },
    };
    // The bridge hands the framework's descriptors to the host's fd support, or polls them from a
    // host timer when the host has none.
    for (const bool fdSupport : { true, false })
    {
        SCOPED_TRACE (fdSupport ? "the host watches the descriptors" : "the host has timers only");
        TestHost::Options options;
        options.fdSupport = fdSupport;
        TestHost host (options);
        Instance instance (module, host, profile.pluginId.c_str());
        ASSERT_TRUE (instance.ready());
        ASSERT_NO_FATAL_FAILURE (embedEditor (instance, parent));
        // Drawn, and at rest: the editor paints nothing of its own accord.
        const auto drawn = morvast::testhost::lookUntilDrawn (loopOf (host), grabOf (parent, w, h), 10000);
        EXPECT_GT (morvast::testhost::colourCount (drawn), 100) << "the window shows no panel";

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            PopupRound round;
            round.clicks = c.clicks;
            round.close = c.close;
            round.closeX = c.closeX;
            round.closeY = c.closeY;
            round.width = w;
            round.height = h;
            round.runLoop = loopOf (host);
            round.grab = grabOf (parent, w, h);

            const auto outcome = morvast::testhost::runPopupRound (round);
            ASSERT_TRUE (outcome.clicksTaken) << "the X server took no input (its test extension, or libXtst.so.6, is missing)";
            ASSERT_NE (outcome.window.id, 0u) << "no window came over the editor";
            EXPECT_GT (outcome.coveredShare, 0.03) << "share of the editor the window's picture covered";
            EXPECT_TRUE (outcome.closed) << "the window is still shown";
            EXPECT_GT (outcome.windowGoneShare, 0.03) << "the editor's own painting shows the window";
            EXPECT_LT (outcome.lastShare, 0.01) << "share of the editor's pixels that still differ from its own painting "
                                                << outcome.waitedMs << " ms after the click";
        }
        instance.gui->destroy (instance.plugin);
        EXPECT_EQ (host.threadViolations, 0);
    }
}
#endif

#ifdef MORVAST_CLAP_FILE
// The product's CLAP file loaded and one instance of it made in a test host of its own.
struct ProductInstance
{
    const Profile profile = morvastProfile();
    ClapModule module { profile.path };
    TestHost host;
    Instance instance { module, host, profile.pluginId.c_str() };
};

// Every parameter of the product, switches, choices and the unit serial among them, reads a
// host's text (text_to_value) as the number it plainly says or refuses it, leaving the value it
// was handed alone: the empty text, an unclear number ("1,000") and one that is no finite number
// are refused; the typographic minus U+2212 is a minus and "5,5" is 5.5. Values are plain ones.
TEST (ProductParameters, TextsAreReadWholeOrRefused)
{
    ProductInstance product;
    ASSERT_TRUE (product.module.loaded()) << product.module.error();
    ASSERT_TRUE (product.instance.ready());
    const auto& profile = product.profile;
    auto& host = product.host;
    auto& instance = product.instance;
    const auto* params = instance.params;
    const auto infos = instance.paramInfos();
    ASSERT_EQ (infos.size(), profile.params.size());

    constexpr double untouched = -12345.5;
    for (const auto& p : infos)
    {
        for (const char* text : { "", "   ", "nan", "-nan", "inf", "-INF", "Infinity", "1e999", "-1e999", "1,000", "5,5,5" })
        {
            double parsed = untouched;
            EXPECT_FALSE (params->text_to_value (instance.plugin, p.id, text, &parsed)) << p.name << " took '" << text << "' as " << parsed;
            EXPECT_EQ (parsed, untouched) << p.name << " '" << text << "'";
        }
    }

    const std::string minus = "\xe2\x88\x92";
    struct Case { const char* id; std::string text; double plain; };
    const Case cases[] = {
        { "threshold", minus + "5 dBu", -5.0 }, { "threshold", "5,5", 5.5 },   { "gain", minus + "12,25 dB", -12.25 },
        { "release", "250,5 ms", 0.2505 },      { "bypass", minus + "1", 1.0 }, { "bypass", "0", 0.0 },
        { "delta", "yes", 1.0 },                { "os", "4x", 2.0 },            { "unitSerial", "0042", 42.0 },
        { "noise", "High", 3.0 },
    };
    for (const auto& c : cases)
    {
        double parsed = untouched;
        EXPECT_TRUE (params->text_to_value (instance.plugin, parameterIdHash (c.id), c.text.c_str(), &parsed)) << c.id << " '" << c.text << "'";
        EXPECT_NEAR (parsed, c.plain, 1.0e-5 * std::max (1.0, std::fabs (c.plain))) << c.id << " '" << c.text << "'";
    }
    EXPECT_EQ (host.threadViolations, 0);
}
#endif

#ifdef MORVAST_CLAP_FILE
// A host's texts read the same whatever C locale the host set (in "C" the C library knows only
// ASCII blanks, in a UTF-8 locale all of Unicode's) and as the VST3 controller and the editor read
// them: Unicode's breaking blanks before a number or around a switch's or a choice's word are
// trimmed (the no-break space is no blank), and an exponent is read whole however many digits it
// has (beyond a double refused, below the smallest 0, zero with any exponent 0). Values are plain.
TEST (ProductParameters, TextsReadTheSameUnderEveryLocale)
{
    ProductInstance product;
    ASSERT_TRUE (product.module.loaded()) << product.module.error();
    ASSERT_TRUE (product.instance.ready());
    auto& host = product.host;
    auto& instance = product.instance;

    const std::string ideographic = "\xe3\x80\x80", em = "\xe2\x80\x83", noBreak = "\xc2\xa0";
    const double refused = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* id; std::string text; double plain; };
    const Case cases[] = {
        { "ratio", "1e4294967297", refused },         { "mix", "5e4294967298", refused },
        { "mix", "2e-4294967297", 0.0 },              { "mix", "0e466", 0.0 },
        { "threshold", ideographic + "-5", -5.0 },    { "threshold", em + "-5 dBu", -5.0 },
        { "bypass", ideographic + "5", 1.0 },         { "bypass", " on", 1.0 },
        { "bypass", "on ", 1.0 },                     { "bypass", noBreak + "on", 0.0 },
        { "noise", " Low", 1.0 },                     { "noise", "High" + ideographic, 3.0 },
    };
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    for (const char* locale : { "C", "C.UTF-8" })
    {
        ASSERT_NE (std::setlocale (LC_ALL, locale), nullptr) << locale;
        for (const auto& c : cases)
        {
            double parsed = -12345.5;
            const bool taken = instance.params->text_to_value (instance.plugin, parameterIdHash (c.id), c.text.c_str(), &parsed);
            EXPECT_EQ (taken, ! std::isnan (c.plain)) << locale << ": " << c.id << " '" << c.text << "' as " << parsed;
            if (! std::isnan (c.plain))
            {
                EXPECT_NEAR (parsed, c.plain, 1.0e-5) << locale << ": " << c.id << " '" << c.text << "'";
            }
        }
    }
    std::setlocale (LC_ALL, previous.c_str());
    EXPECT_EQ (host.threadViolations, 0);
}
#endif

//==============================================================================
// The bridge's finer behaviour, on the test processor.
class BridgeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        module = std::make_unique<ClapModule> (BRIDGE_TEST_GAIN_CLAP);
        ASSERT_TRUE (module->loaded()) << module->error();
    }

    std::unique_ptr<Instance> make (TestHost& host)
    {
        auto instance = std::make_unique<Instance> (*module, host, "com.vellun.bridge-test-gain");
        return instance;
    }

    static clap_id id (const char* parameterId) { return parameterIdHash (parameterId); }
    static double gainOf (double decibels) { return std::pow (10.0, decibels / 20.0); }

    std::unique_ptr<ClapModule> module;
};

TEST_F (BridgeTest, ParameterEventsTakeEffectFromTheirSample)
{
    struct Case
    {
        std::vector<std::pair<uint32_t, double>> events; // time, gain in dB
        // (from sample, gain in dB) in order; the gain before the first entry is 0 dB
        std::vector<std::pair<uint32_t, double>> expected;
    };
    const std::vector<Case> cases {
        { { { 0, -6 } }, { { 0, -6 } } },
        { { { 100, -6 } }, { { 100, -6 } } },
        { { { 255, -12 } }, { { 255, -12 } } },
        { { { 10, -6 } }, { { 0, -6 } } },                          // closer than 32 samples to the start
        { { { 20, -6 }, { 50, -12 } }, { { 0, -6 }, { 50, -12 } } }, // the second is 50 samples in
        { { { 40, -6 }, { 60, -12 } }, { { 40, -12 } } },           // the second follows within 32
        { { { 40, -6 }, { 80, -12 } }, { { 40, -6 }, { 80, -12 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.events));
        TestHost host;
        auto instance = make (host);
        ASSERT_TRUE (instance->ready());
        ASSERT_TRUE (instance->activate (48000.0, 1, 256));
        AudioRunner runner (*instance);
        std::vector<AudioRunner::Event> events;
        for (const auto& [time, decibels] : c.events)
            events.push_back ({ time, id ("gain"), decibels });
        const auto output = runner.run (constantStereo (256, 1.0f), { 256 }, nullptr, events);
        ASSERT_EQ (output.size(), 2u);

        for (uint32_t i = 0; i < 256; ++i)
        {
            double decibels = 0.0;
            for (const auto& [from, value] : c.expected)
                if (i >= from)
                    decibels = value;
            ASSERT_NEAR (output[0][i], gainOf (decibels), 1e-5) << "sample " << i;
        }
    }
}

TEST_F (BridgeTest, HostBlocksLongerThanTheMaximumAreProcessedInPieces)
{
    // The host promised at most 64 frames and sends 1000: the bridge runs pieces of 64, and a
    // piece's start is a sub-block start like any other.
    struct Case
    {
        uint64_t eventTime;
        uint64_t heardFrom;
    };
    for (const auto& c : { Case { 170, 170 }, Case { 150, 128 }, Case { 999, 999 } })
    {
        SCOPED_TRACE ("event at " + std::to_string (c.eventTime));
        TestHost host;
        auto instance = make (host);
        ASSERT_TRUE (instance->ready());
        ASSERT_TRUE (instance->activate (48000.0, 1, 64));
        AudioRunner runner (*instance);
        const auto input = sineStereo (1000, 48000.0, 300.0, 0.5f);
        const auto output = runner.run (input, { 1000 }, nullptr, { { c.eventTime, id ("gain"), -6 } });
        ASSERT_EQ (output.size(), 2u);
        for (size_t i = 0; i < 1000; ++i)
        {
            ASSERT_NEAR (output[1][i], input[1][i] * (i < c.heardFrom ? 1.0 : gainOf (-6)), 1e-6) << i;
        }
    }
}

TEST_F (BridgeTest, BadProcessCallsAreRefusedWithoutHarm)
{
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    const auto* plugin = instance->plugin;

    std::vector<float> l (64, 0.5f), r (64, 0.5f), ol (64, 9.0f), orr (64, 9.0f);
    float* in[2] = { l.data(), r.data() };
    float* out[2] = { ol.data(), orr.data() };
    EventList noEvents;
    OutputEvents sink;
    ProcessCall call (in, out, 64, 2, noEvents.list(), sink.list());
    auto& p = call.process;
    auto& outputs = call.outputs;

    {
        TestHost::AudioThreadScope audio;
        EXPECT_EQ (plugin->process (plugin, &p), CLAP_PROCESS_ERROR); // not active
    }
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 64));
    TestHost::AudioThreadScope audio;
    EXPECT_EQ (plugin->process (plugin, nullptr), CLAP_PROCESS_ERROR);

    struct Case
    {
        const char* name;
        std::function<void (clap_process_t&)> spoil;
        clap_process_status expected;
    };
    const std::vector<Case> cases {
        { "no output ports", [] (clap_process_t& x) { x.audio_outputs_count = 0; }, CLAP_PROCESS_ERROR },
        { "null output array", [] (clap_process_t& x) { x.audio_outputs = nullptr; }, CLAP_PROCESS_ERROR },
        { "64-bit only output", [&] (clap_process_t&) { outputs[0].data32 = nullptr; }, CLAP_PROCESS_ERROR },
        { "no inputs at all", [] (clap_process_t& x) { x.audio_inputs = nullptr; x.audio_inputs_count = 0; }, CLAP_PROCESS_CONTINUE },
        { "null event lists", [] (clap_process_t& x) { x.in_events = nullptr; x.out_events = nullptr; }, CLAP_PROCESS_CONTINUE },
        { "no frames", [] (clap_process_t& x) { x.frames_count = 0; }, CLAP_PROCESS_CONTINUE },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clap_process_t spoilt = p;
        outputs[0].data32 = out;
        std::fill (ol.begin(), ol.end(), 9.0f);
        c.spoil (spoilt);
        EXPECT_EQ (plugin->process (plugin, &spoilt), c.expected);
        if (c.expected == CLAP_PROCESS_CONTINUE && spoilt.frames_count > 0)
        {
            for (float x : ol)
            {
                ASSERT_EQ (x, spoilt.audio_inputs_count == 0 ? 0.0f : 0.5f); // missing inputs read as silence
            }
        }
    }
    outputs[0].data32 = out;
    EXPECT_EQ (plugin->process (plugin, &p), CLAP_PROCESS_CONTINUE);
}

TEST_F (BridgeTest, ControllerMovesAParameterInsideAGestureTheHostHears)
{
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));

    // MIDI controller 20 reaches the processor through the note port; its timer applies it on
    // the main thread inside a change gesture, and the bridge asks the host for a flush.
    EventList in;
    in.addMidi (5, 0xb0, 20, 127);
    std::vector<float> silence (256, 0.0f), ol (256), orr (256);
    float* inp[2] = { silence.data(), silence.data() };
    float* outp[2] = { ol.data(), orr.data() };
    OutputEvents ignored;
    ProcessCall call (inp, outp, 256, 1, in.list(), ignored.list());
    {
        TestHost::AudioThreadScope audio;
        ASSERT_EQ (instance->plugin->process (instance->plugin, &call.process), CLAP_PROCESS_CONTINUE);
    }
    ASSERT_TRUE (host.pump (10s, [&] { return host.flushRequests > 0; }));
    EXPECT_EQ (instance->value (id ("gain")), 12.0);

    // The host's list takes one event at a time: the rest waits for the next call, in order.
    OutputEvents first;
    first.capacity = 1;
    EventList none;
    {
        TestHost::AudioThreadScope audio;
        instance->params->flush (instance->plugin, none.list(), first.list());
    }
    OutputEvents rest;
    {
        TestHost::AudioThreadScope audio;
        instance->params->flush (instance->plugin, none.list(), rest.list());
    }
    std::vector<std::string> all = describeAll (first);
    for (const auto& e : describeAll (rest))
        all.push_back (e);
    const auto gain = std::to_string (id ("gain"));
    EXPECT_EQ (all, (std::vector<std::string> { "begin " + gain, "value " + gain + " " + std::to_string (12.0), "end " + gain }));
    EXPECT_EQ (host.threadViolations, 0);
}

TEST_F (BridgeTest, HostChangesReachTheEditorWhichAsksTheHostToResize)
{
    ASSERT_FALSE (X11Window::displayName().empty()) << "needs an X display (the test main starts Xvfb)";
    X11Window parent (1200, 900);
    ASSERT_TRUE (parent.valid());
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    const auto* gui = instance->gui;
    const auto* plugin = instance->plugin;
    ASSERT_NO_FATAL_FAILURE (embedEditor (*instance, parent));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE (gui->get_size (plugin, &w, &h));
    EXPECT_EQ (w, 400u);
    EXPECT_EQ (h, 200u);

    clap_gui_resize_hints_t hints {};
    ASSERT_TRUE (gui->get_resize_hints (plugin, &hints));
    EXPECT_TRUE (hints.can_resize_horizontally);
    EXPECT_TRUE (hints.can_resize_vertically);
    EXPECT_TRUE (hints.preserve_aspect_ratio);
    EXPECT_EQ (hints.aspect_ratio_width, 2u);
    EXPECT_EQ (hints.aspect_ratio_height, 1u);
    uint32_t aw = 10000, ah = 10;
    ASSERT_TRUE (gui->adjust_size (plugin, &aw, &ah)); // held to the editor's limits and ratio
    EXPECT_LE (aw, 800u);
    EXPECT_GE (ah, 100u);
    EXPECT_EQ (aw, 2 * ah);

    // A size the host sets is not echoed back as a request.
    ASSERT_TRUE (gui->set_size (plugin, 600, 300));
    ASSERT_TRUE (host.pumpPastPosted (3)); // what the change queued for the main thread has come through
    EXPECT_TRUE (host.resizeRequests.empty());

    // A host change made on the audio thread reaches the editor on the main thread; the editor
    // grows and the host is asked to follow.
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    AudioRunner runner (*instance);
    runner.run (constantStereo (256, 0.0f), { 256 }, nullptr, { { 0, id ("locked"), 1.0 } });
    ASSERT_TRUE (host.pump (10s, [&] { return ! host.resizeRequests.empty(); }));
    EXPECT_EQ (host.resizeRequests.back(), std::make_pair (600u, 360u));
    ASSERT_TRUE (gui->get_size (plugin, &w, &h));
    EXPECT_EQ (h, 360u);
    // its proportions changed, so the host hears that the hints did
    EXPECT_EQ (host.resizeHintChanges, 1);
    ASSERT_TRUE (gui->get_resize_hints (plugin, &hints));
    EXPECT_EQ (hints.aspect_ratio_width, 5u);
    EXPECT_EQ (hints.aspect_ratio_height, 3u);
    EXPECT_TRUE (host.pump (10s, [&] { const auto c = parent.children(); return c.size() == 1 && c[0].height == 360; }));

    // While inactive, a flush reaches it at once.
    instance->deactivate();
    instance->setByFlush (id ("locked"), 0.0);
    ASSERT_TRUE (host.pump (10s, [&] { return host.resizeRequests.size() >= 2; }));
    EXPECT_EQ (host.resizeRequests.back(), std::make_pair (600u, 300u));

    // Hosts that scale: sizes are physical pixels, twice the editor's at scale 2.
    ASSERT_TRUE (gui->set_scale (plugin, 2.0));
    ASSERT_TRUE (gui->get_size (plugin, &w, &h));
    EXPECT_EQ (w, 1200u);
    EXPECT_EQ (h, 600u);
    EXPECT_TRUE (host.pump (10s, [&] { const auto c = parent.children(); return c.size() == 1 && c[0].width == 1200; }));
    gui->destroy (plugin);
    EXPECT_EQ (host.threadViolations, 0);
}

// While a paste waits for the clipboard's owner, the framework's X connection reads what the
// server sends meanwhile into its queue, after which its descriptor has nothing to read. Here the
// host's own loop dispatches the plug-in's descriptors, as real hosts do. The editor pastes from a
// posted message (on the key 'v'), as a menu's Paste does; the owner moves the pointer over the editor
// and presses a key when the request comes, and answers 300 ms later, as a busy program does. The
// move and the key are handled in the same dispatch that ended the paste, with no further X event
// to make the descriptor readable; and the late answer is pasted, unless the machine held the
// owner back to the end of the paste's wait.
TEST_F (BridgeTest, APointerMoveAndAKeyMadeDuringAPasteAreHandledWhenThePasteEnds)
{
    ASSERT_FALSE (X11Window::displayName().empty()) << "needs an X display (the test main starts Xvfb)";
    X11Window parent (400, 200); // at the screen's top-left corner
    ASSERT_TRUE (parent.valid());
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    ASSERT_NO_FATAL_FAILURE (embedEditor (*instance, parent));
    ASSERT_TRUE (host.pump (10s, [&] { const auto c = parent.children(); return c.size() == 1 && c[0].mapped; }));
    const auto window = parent.children()[0].id;
    parent.movePointer (500, 300); // away from the editor, so that the owner's move is a move
    ASSERT_TRUE (host.pumpPastPosted (3));
    const auto input = id ("editorInput");
    const auto seen = [&] { return (int) std::lround (instance->value (input)); };
    ASSERT_EQ (seen(), 0);

    morvast::test::OtherXClient other;
    ASSERT_TRUE (other.isOpen());
    ASSERT_TRUE (other.own ("CLIPBOARD", "words from a busy program"));
    other.moveAndPressBeforeNextAnswer (window, 200, 100, 300);
    const auto pressed = std::chrono::steady_clock::now();
    other.press (window, "v");
    ASSERT_TRUE (host.pump (10s, [&] { return (seen() & editorInput::pasteEnded) != 0; })) << "the paste ended";
    const auto whenThePasteEnded = seen();
    constexpr int both = editorInput::keyTyped | editorInput::pointerMoved;
    const bool later = host.pump (2s, [&] { return (seen() & both) == both; });
    std::printf ("when the paste ended: key %s, move %s; %s\n", (whenThePasteEnded & editorInput::keyTyped) ? "handled" : "not handled",
                 (whenThePasteEnded & editorInput::pointerMoved) ? "handled" : "not handled",
                 later ? "both handled within 2 s" : "not both handled within 2 s");
    EXPECT_EQ (whenThePasteEnded & both, both) << "the key and the move were handled in the dispatch that ended the paste";

    const auto answered = other.lastAnswerTime();
    ASSERT_TRUE (answered.has_value()) << "the owner was asked";
    const auto answeredAfter = std::chrono::duration<double, std::milli> (*answered - pressed).count();
    std::printf ("the owner answered %.0f ms after the paste's key was pressed; the paste %s\n", answeredAfter,
                 (whenThePasteEnded & editorInput::textPasted) ? "brought its text" : "brought nothing");
    if (answeredAfter < 390.0)
    {
        EXPECT_NE (whenThePasteEnded & editorInput::textPasted, 0) << "a late answer within the paste's wait is pasted";
    }
    instance->gui->destroy (instance->plugin);
    EXPECT_EQ (host.threadViolations, 0);
}

TEST_F (BridgeTest, EventLoopRunsOnWhatTheHostOffers)
{
    struct Case
    {
        const char* name;
        TestHost::Options options;
        bool expectFds, expectPollTimer;
    };
    const std::vector<Case> cases {
        { "fd and timer support", { true, true, true }, true, false },
        { "timer support only", { false, true, true }, false, true },
        { "fd support only", { true, false, true }, true, false },
        { "no thread check", { true, true, false }, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestHost host (c.options);
        auto instance = make (host);
        ASSERT_TRUE (instance->ready());
        EXPECT_EQ (! host.fds.empty(), c.expectFds);
        EXPECT_EQ (! host.timers.empty(), c.expectPollTimer);

        // the processor's message-thread timer runs: its latency report comes back as a restart
        ASSERT_TRUE (instance->activate (48000.0, 1, 128));
        AudioRunner runner (*instance);
        runner.run (constantStereo (128, 0.0f), { 128 }, nullptr, { { 0, id ("latency"), 2 } });
        EXPECT_TRUE (host.pump (10s, [&] { return host.restartRequests > 0; }));
        EXPECT_EQ (host.threadViolations, 0);
    }

    // A host with neither still loads, processes and saves.
    TestHost bare (TestHost::Options { false, false, true });
    auto instance = make (bare);
    ASSERT_TRUE (instance->ready());
    ASSERT_TRUE (instance->activate (48000.0, 1, 128));
    AudioRunner runner (*instance);
    const auto input = sineStereo (512, 48000.0, 100.0, 0.5f);
    EXPECT_EQ (runner.run (input, { 128 }), input);
    EXPECT_FALSE (instance->saveState().empty());
}

TEST_F (BridgeTest, InstancesComeAndGoIndependently)
{
    auto first = std::make_unique<TestHost>();
    auto a = make (*first);
    ASSERT_TRUE (a->ready());
    TestHost second;
    auto b = make (second);
    ASSERT_TRUE (b->ready());
    a->setByFlush (id ("gain"), -3.0);
    b->setByFlush (id ("gain"), -9.0);
    EXPECT_EQ (a->value (id ("gain")), -3.0);
    EXPECT_EQ (b->value (id ("gain")), -9.0);

    // The first goes; the second's message loop and timers keep working.
    a.reset();
    first.reset();
    ASSERT_TRUE (b->activate (48000.0, 1, 128));
    AudioRunner runner (*b);
    runner.run (constantStereo (128, 0.0f), { 128 }, nullptr, { { 0, id ("latency"), 1 } });
    EXPECT_TRUE (second.pump (10s, [&] { return second.restartRequests > 0; }));
    b.reset();

    // After every instance is gone a new one starts from scratch.
    TestHost third;
    auto c = make (third);
    ASSERT_TRUE (c->ready());
    EXPECT_EQ (c->value (id ("gain")), 0.0);
    ASSERT_TRUE (c->activate (48000.0, 1, 128));
    AudioRunner again (*c);
    again.run (constantStereo (128, 0.0f), { 128 }, nullptr, { { 0, id ("latency"), 2 } });
    EXPECT_TRUE (third.pump (10s, [&] { return third.restartRequests > 0; }));
}

TEST_F (BridgeTest, AudioThreadAndMainThreadWorkSideBySide)
{
    // A real audio thread automates "gain" and sends controller messages while the main thread
    // runs the loop, opens and closes the editor, reads values and saves the state.
    ASSERT_FALSE (X11Window::displayName().empty());
    X11Window parent (800, 600);
    ASSERT_TRUE (parent.valid());
    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    ASSERT_TRUE (instance->activate (48000.0, 1, 128));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> sane { true };
    std::atomic<int> gestureEvents { 0 };
    std::thread audio ([&]
    {
        AudioRunner runner (*instance);
        OutputEvents out;
        const auto input = sineStereo (128, 48000.0, 440.0, 0.5f);
        for (int i = 0; ! stop; ++i)
        {
            out.clear();
            const double decibels = -12.0 + 12.0 * ((i % 50) / 49.0);
            const auto output = runner.run (input, { 128 }, nullptr, { { uint64_t (i % 128), id ("gain"), decibels } }, &out);
            if (output.empty() || ! allFinite (output, 2.0f))
                sane = false;
            for (size_t e = 0; e < out.size(); ++e)
                if (out.at (e).type == CLAP_EVENT_PARAM_GESTURE_BEGIN)
                    ++gestureEvents;
            ++blocks;
            std::this_thread::sleep_for (1ms);
        }
    });

    clap_window_t window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent.id();
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (instance->gui->create (instance->plugin, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE (instance->gui->set_parent (instance->plugin, &window));
        ASSERT_TRUE (instance->gui->show (instance->plugin));
        host.pump (150ms);
        const double gain = instance->value (id ("gain"));
        EXPECT_GE (gain, -12.0);
        EXPECT_LE (gain, 0.0);
        EXPECT_FALSE (instance->saveState().empty());
        instance->gui->destroy (instance->plugin);
        host.pump (50ms);
    }
    // The audio thread gets its share of a busy machine late, but it gets it.
    host.pump (10s, [&] { return blocks > 50; });
    stop = true;
    audio.join();
    EXPECT_TRUE (sane);
    EXPECT_GT (blocks, 50);
    EXPECT_EQ (gestureEvents, 0); // host automation is never reported back as a gesture
    EXPECT_EQ (host.threadViolations, 0);
}

TEST_F (BridgeTest, StateLoadWhileActiveReachesTheAudio)
{
    TestHost sourceHost;
    auto source = make (sourceHost);
    ASSERT_TRUE (source->ready());
    source->setByFlush (id ("gain"), -6.0);
    source->setByFlush (id ("mode"), 1.0); // invert
    const auto blob = source->saveState();

    TestHost host;
    auto instance = make (host);
    ASSERT_TRUE (instance->ready());
    ASSERT_TRUE (instance->activate (48000.0, 1, 128));
    ReadStream stream (blob, 1000);
    ASSERT_TRUE (instance->state->load (instance->plugin, &stream.stream));
    AudioRunner runner (*instance);
    const auto output = runner.run (constantStereo (128, 1.0f), { 128 });
    ASSERT_EQ (output.size(), 2u);
    EXPECT_NEAR (output[0][64], -gainOf (-6.0), 1e-6);
}
} // namespace
} // namespace claptest
