#include "kit/online/Jobs.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/PresetFile.h"
#include "kit/services/SystemReport.h"

#include "support/CaseInAnotherProcess.h"
#include "support/PasswordHome.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace ids = morvast::ids;

namespace
{
void setRaw (MorvastProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::AudioProcessor::BusesLayout layout (juce::AudioChannelSet in, juce::AudioChannelSet out,
                                          juce::AudioChannelSet sidechain)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.inputBuses.add (sidechain);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (Processor, Identity)
{
    MorvastProcessor p;
    EXPECT_EQ (p.getName(), "MORVAST-36");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter (ids::bypass));
    EXPECT_EQ (p.getParameters().size(), 30);

    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}

TEST (Processor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out, sidechain; bool accepted; };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), Set::disabled(), true },
        { Set::mono(), Set::mono(), Set::disabled(), true },
        { Set::stereo(), Set::stereo(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), Set::disabled(), false },
        { Set::mono(), Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), Set::disabled(), false },
        { Set::stereo(), Set::stereo(), Set::createLCR(), false },
        { Set::disabled(), Set::disabled(), Set::disabled(), false },
    };
    MorvastProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out, c.sidechain)), c.accepted)
            << c.in.getDescription() << " / " << c.out.getDescription() << " / " << c.sidechain.getDescription();
}

TEST (Processor, SnapshotConversions)
{
    MorvastProcessor p;

    const auto defaults = p.makeSnapshot();
    EXPECT_EQ (defaults.threshold, -10.0f);
    EXPECT_EQ (defaults.mix, 1.0f);
    EXPECT_EQ (defaults.linkAmt, 1.0f);
    EXPECT_EQ (defaults.scHpf, 0.0f);
    EXPECT_EQ (defaults.os, 1);
    EXPECT_EQ (defaults.stereoMode, 1);
    EXPECT_EQ (defaults.arMode, 2);
    EXPECT_EQ (defaults.tolerance, 1);
    EXPECT_TRUE (defaults.arStep);
    EXPECT_FALSE (defaults.bypass);
    EXPECT_GE (defaults.unitSerial, 2);

    struct FloatCase { const char* id; float raw; float morvast::ParameterSnapshot::*field; float expected; };
    const FloatCase floats[] = {
        { ids::mix, 50.0f, &morvast::ParameterSnapshot::mix, 0.5f },
        { ids::linkAmt, 0.0f, &morvast::ParameterSnapshot::linkAmt, 0.0f },
        { ids::scHpf, 19.0f, &morvast::ParameterSnapshot::scHpf, 0.0f },
        { ids::scHpf, 19.998f, &morvast::ParameterSnapshot::scHpf, 0.0f },
        { ids::scHpf, 19.999f, &morvast::ParameterSnapshot::scHpf, 20.0f },
        { ids::scHpf, 20.4f, &morvast::ParameterSnapshot::scHpf, 20.4f },
        { ids::scHpf, 500.0f, &morvast::ParameterSnapshot::scHpf, 500.0f },
        { ids::threshold, -25.5f, &morvast::ParameterSnapshot::threshold, -25.5f },
        { ids::attack, 3.0f, &morvast::ParameterSnapshot::attack, 3.0f },
        { ids::release, 2.0f, &morvast::ParameterSnapshot::release, 2.0f },
        { ids::headroom, 24.0f, &morvast::ParameterSnapshot::headroom, 24.0f },
        { ids::dry, -6.0f, &morvast::ParameterSnapshot::dry, -6.0f },
    };
    for (const auto& c : floats)
    {
        setRaw (p, c.id, c.raw);
        // The parameter stores what its range can hold: compare with the stored raw value.
        const float stored = p.parameters.getRawParameterValue (c.id)->load();
        EXPECT_NEAR (stored, c.raw, 2.0e-4f * std::max (1.0f, std::abs (c.raw))) << c.id;
        EXPECT_NEAR (p.makeSnapshot().*c.field, c.expected, 2.0e-4f * std::max (1.0f, std::abs (c.expected)))
            << c.id << " at " << c.raw;
    }

    // Choices round to their index; booleans switch on at 0.5 of their raw value.
    setRaw (p, ids::os, 4.0f);
    setRaw (p, ids::character, 3.0f);
    setRaw (p, ids::noise, 2.0f);
    setRaw (p, ids::stereoMode, 3.0f);
    setRaw (p, ids::scBand, 1.0f);
    setRaw (p, ids::tolerance, 0.0f);
    setRaw (p, ids::unitSerial, 1234.0f);
    auto s = p.makeSnapshot();
    EXPECT_EQ (s.os, 4);
    EXPECT_EQ (s.character, 3);
    EXPECT_EQ (s.noise, 2);
    EXPECT_EQ (s.stereoMode, 3);
    EXPECT_EQ (s.scBand, 1);
    EXPECT_EQ (s.tolerance, 0);
    EXPECT_EQ (s.unitSerial, 1234);

    // Switches read on from a raw value of exactly 0.5 (written straight into the raw values, as
    // a host's automation could leave them between two steps).
    struct SwitchCase { const char* id; bool morvast::ParameterSnapshot::*field; };
    const SwitchCase switches[] = {
        { ids::delta, &morvast::ParameterSnapshot::delta },     { ids::autoGain, &morvast::ParameterSnapshot::autoGain },
        { ids::extSc, &morvast::ParameterSnapshot::extSc },     { ids::scListen, &morvast::ParameterSnapshot::scListen },
        { ids::arStep, &morvast::ParameterSnapshot::arStep },
    };
    for (const auto& c : switches)
    {
        auto* raw = p.parameters.getRawParameterValue (c.id);
        raw->store (0.5f);
        EXPECT_TRUE (p.makeSnapshot().*c.field) << c.id;
        raw->store (0.49f);
        EXPECT_FALSE (p.makeSnapshot().*c.field) << c.id;
    }
    p.parameters.getParameter (ids::bypass)->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (p.makeSnapshot().bypass);

    // Choices round half to even, as the framework's roundToInt does.
    auto* osRaw = p.parameters.getRawParameterValue (ids::os);
    osRaw->store (2.4f);
    EXPECT_EQ (p.makeSnapshot().os, 2);
    osRaw->store (2.6f);
    EXPECT_EQ (p.makeSnapshot().os, 3);
}

TEST (Processor, UnitSerialIsDrawnPerInstance)
{
    std::set<int> serials;
    for (int i = 0; i < 8; ++i)
    {
        MorvastProcessor p;
        const int serial = p.makeSnapshot().unitSerial;
        EXPECT_GE (serial, 2);
        EXPECT_LE (serial, 9999);
        serials.insert (serial);
        EXPECT_FALSE (p.parameters.getParameter (ids::unitSerial)->isAutomatable());
    }
    EXPECT_GT (serials.size(), 1u);
    for (int i = 0; i < 2000; ++i)
    {
        const int serial = randomUnitSerial();
        ASSERT_GE (serial, 2);
        ASSERT_LE (serial, 9999);
    }
}

TEST (Processor, MetersFollowTheBlocks)
{
    MorvastProcessor p;
    EXPECT_EQ (p.inputDb.load(), -100.0f);
    EXPECT_EQ (p.outputDb.load(), -100.0f);
    EXPECT_EQ (p.gainReductionDb.load(), 0.0f);

    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    buffer.clear();
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.inputDb.load(), -100.0f);
    EXPECT_EQ (p.outputDb.load(), -100.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, 0.5f * std::sin (0.1f * (float) i));
    p.processBlock (buffer, midi);
    const float level = p.inputDb.load();
    EXPECT_GT (level, -10.0f);
    EXPECT_LT (level, -6.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));

    // A block without samples leaves the meters as they were.
    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);
    EXPECT_EQ (p.inputDb.load(), level);

    // prepareToPlay resets them.
    p.prepareToPlay (44100.0, 128);
    EXPECT_EQ (p.inputDb.load(), -100.0f);
    EXPECT_EQ (p.outputDb.load(), -100.0f);
    EXPECT_EQ (p.gainReductionDb.load(), 0.0f);
}

// The processor hands the engine a new record only when the settings moved. Every change, of
// any parameter and of a bypassed block, must still reach the engine in the very next block: the
// processor's output equals, sample for sample, an engine that is handed the record every block.
// An external sidechain is connected so that the sidechain switch is heard too. The noise floor
// has a generator seeded per engine, so its switch is checked on its own: it is heard in the
// first block after it is switched on.
TEST (Processor, EveryChangeReachesTheEngineInTheNextBlock)
{
    constexpr int block = 64;
    constexpr double rate = 48000.0;
    MorvastProcessor p;
    ASSERT_TRUE (p.setBusesLayout (layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(),
                                           juce::AudioChannelSet::stereo())));
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    morvast::CompressorEngine reference;
    reference.prepare (rate, block, 2, p.makeSnapshot());

    juce::Random random (7);
    juce::AudioBuffer<float> ours (4, block), theirs (4, block); // main pair, then the sidechain
    juce::MidiBuffer midi;
    int blocksRun = 0;
    const auto run = [&] (int count, bool bypassed) {
        for (int b = 0; b < count; ++b, ++blocksRun)
        {
            for (int i = 0; i < block; ++i)
            {
                const float t = (float) (blocksRun * block + i);
                ours.setSample (0, i, 0.6f * std::sin (0.031f * t) + 0.05f * (random.nextFloat() - 0.5f));
                ours.setSample (1, i, 0.5f * std::sin (0.017f * t + 1.0f));
                ours.setSample (2, i, 0.8f * std::sin (0.005f * t));
                ours.setSample (3, i, 0.3f * (random.nextFloat() - 0.5f));
            }
            for (int c = 0; c < 4; ++c)
                theirs.copyFrom (c, 0, ours, c, 0, block);

            auto snapshot = p.makeSnapshot();
            snapshot.bypass = snapshot.bypass || bypassed;
            {
                juce::ScopedNoDenormals noDenormals;
                reference.setParameters (snapshot);
                reference.process (theirs.getArrayOfWritePointers(), 2, block, theirs.getArrayOfWritePointers() + 2, 2);
            }
            if (bypassed)
                p.processBlockBypassed (ours, midi);
            else
                p.processBlock (ours, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    ASSERT_EQ (ours.getSample (c, i), theirs.getSample (c, i))
                        << "block " << blocksRun << ", channel " << c << ", sample " << i;
        }
    };

    // The switches that hide the rest of the sound (listen, delta, bypass) go back off after their
    // turn, so that later changes are heard.
    struct Change { const char* id; float raw; };
    const Change changes[] = {
        { ids::inTrim, 6.0f },     { ids::outTrim, -3.0f },    { ids::gain, 4.0f },       { ids::mix, 50.0f },
        { ids::dry, -6.0f },       { ids::delta, 1.0f },       { ids::delta, 0.0f },      { ids::autoGain, 1.0f },
        { ids::extSc, 1.0f },      { ids::os, 2.0f },         { ids::scHpf, 120.0f },
        { ids::scTilt, 3.0f },     { ids::scBand, 1.0f },      { ids::stereoMode, 3.0f }, { ids::linkAmt, 40.0f },
        { ids::scListen, 1.0f },   { ids::scListen, 0.0f },    { ids::arMode, 0.0f },     { ids::arMode, 2.0f },
        { ids::attack, 31.0f },    { ids::release, 1.3f },     { ids::arStep, 0.0f },     { ids::unitSerial, 777.0f },
        { ids::tolerance, 2.0f },  { ids::threshold, -25.0f }, { ids::ratio, 6.0f },      { ids::cell, 0.8f },
        { ids::drive, 4.0f },      { ids::character, 2.0f },   { ids::headroom, 22.0f },  { ids::bypass, 1.0f },
        { ids::bypass, 0.0f },     { ids::os, 0.0f },
    };
    run (20, false);
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.id);
        setRaw (p, change.id, change.raw);
        run (3, false);
    }

    // Blocks the host bypasses force the engine's bypass on and off again.
    run (2, true);
    run (2, false);

    // After prepareToPlay the next block hands its record over again.
    p.prepareToPlay (rate, block);
    reference.prepare (rate, block, 2, p.makeSnapshot());
    setRaw (p, ids::threshold, -30.0f);
    run (4, false);

    MorvastProcessor quiet;
    quiet.setRateAndBufferSizeDetails (rate, block);
    quiet.prepareToPlay (rate, block);
    const auto silentBlockIsSilent = [&] {
        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        quiet.processBlock (buffer, midi);
        return buffer.getMagnitude (0, block) == 0.0f;
    };
    for (int b = 0; b < 8; ++b)
        ASSERT_TRUE (silentBlockIsSilent()) << "no noise floor yet, block " << b;
    setRaw (quiet, ids::noise, 3.0f);
    EXPECT_FALSE (silentBlockIsSilent()) << "the noise floor is switched on in the next block";
}

// Latency changes made by a block reach the host at the next tick of the Platform's timer, which
// comes every 33 ms while blocks come in; without blocks nothing can be left pending and the
// timer slows to a watch for the next block.
TEST (Processor, LatencyReachesTheHostAtTheTimersNextLook)
{
    MorvastProcessor p;
    double clockMs = 1000.0;
    p.platform.setClock ([&clockMs] { return clockMs; });
    struct LatencyListener final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                ++changes;
        }
        int changes = 0;
    } listener;
    p.addListener (&listener);

    auto* os = p.parameters.getParameter ("os");
    const auto block = [&] (int rateIndex) {
        os->setValueNotifyingHost (os->convertTo0to1 ((float) rateIndex));
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        clockMs += 512 * 1000.0 / 48000.0;
    };

    os->setValueNotifyingHost (os->convertTo0to1 (1.0f));
    p.prepareToPlay (48000.0, 512);
    const int at2x = p.getLatencySamples();
    const int reported = listener.changes; // prepareToPlay reports its latency itself
    p.platform.timerCallback();
    EXPECT_EQ (p.platform.getTimerInterval(), morvast::Platform::restTimerMs) << "no blocks, nothing to serve";
    EXPECT_EQ (listener.changes, reported);

    block (2);
    EXPECT_EQ (p.getLatencySamples(), at2x) << "the audio thread only leaves the latency pending";
    p.platform.timerCallback();
    const int at4x = p.getLatencySamples();
    EXPECT_GT (at4x, at2x);
    EXPECT_EQ (listener.changes, reported + 1);
    EXPECT_EQ (p.platform.getTimerInterval(), morvast::Platform::idleTimerMs) << "blocks come in";

    // Away and back between two looks: the host hears nothing.
    block (3);
    block (2);
    p.platform.timerCallback();
    EXPECT_EQ (p.getLatencySamples(), at4x);
    EXPECT_EQ (listener.changes, reported + 1);

    clockMs += 150.0;
    p.platform.timerCallback();
    EXPECT_EQ (p.platform.getTimerInterval(), morvast::Platform::restTimerMs) << "the blocks stopped";
    p.removeListener (&listener);
}

TEST (Processor, ProgramIndicesOutsideTheBankDoNothing)
{
    MorvastProcessor p;
    const int count = p.getNumPrograms();
    ASSERT_GE (count, 1);
    EXPECT_FALSE (p.getProgramName (0).isEmpty());
    setRaw (p, ids::threshold, -30.0f);
    for (int index : { -1, count, count + 10 })
    {
        p.setCurrentProgram (index);
        EXPECT_EQ (p.getCurrentProgram(), 0);
        EXPECT_EQ (p.platform.pendingProgram.load(), -1);
        EXPECT_NEAR (p.parameters.getRawParameterValue (ids::threshold)->load(), -30.0f, 1.0e-4f);
    }
}

TEST (Processor, GarbageStateLeavesEveryParameter)
{
    MorvastProcessor p;
    setRaw (p, ids::threshold, -22.0f);
    setRaw (p, ids::character, 2.0f);
    juce::Array<float> before;
    for (auto* parameter : p.getParameters())
        before.add (parameter->getValue());

    juce::Random random (7);
    juce::MemoryBlock garbage (1000);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) random.nextInt (256);
    p.setStateInformation (garbage.getData(), (int) garbage.getSize());
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (garbage.getData(), 3);

    juce::MemoryBlock other;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<OTHER><PARAM id=\"threshold\" value=\"5\"/></OTHER>"), other);
    p.setStateInformation (other.getData(), (int) other.getSize());

    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ (p.getParameters()[i]->getValue(), before[i]) << i;
}

TEST (Processor, StateRestoresParameterValues)
{
    MorvastProcessor a;
    setRaw (a, ids::threshold, -22.0f);
    setRaw (a, ids::ratio, 7.0f);
    setRaw (a, ids::character, 2.0f);
    setRaw (a, ids::unitSerial, 321.0f);
    juce::MemoryBlock state;
    a.getStateInformation (state);

    MorvastProcessor b;
    b.setStateInformation (state.getData(), (int) state.getSize());
    for (int i = 0; i < a.getParameters().size(); ++i)
        EXPECT_EQ (b.getParameters()[i]->getValue(), a.getParameters()[i]->getValue()) << i;
}

TEST (Processor, LastInstanceReleasesTheJobThread)
{
    std::atomic<bool> stop { false };
    auto longJob = [&stop] {
        while (! stop && ! juce::Thread::currentThreadShouldExit())
            juce::Thread::sleep (2);
    };
    {
        auto first = std::make_unique<MorvastProcessor>();
        auto second = std::make_unique<MorvastProcessor>();
        const int live = vellun::liveInstanceCount.load();
        ASSERT_GE (live, 2);
        ASSERT_TRUE (vellun::online::runJob (vellun::online::jobSlots(), longJob));

        first.reset();
        EXPECT_EQ (vellun::liveInstanceCount.load(), live - 1);
        ASSERT_NE (vellun::online::jobSlots().job, nullptr);
        // not asked to stop (the request is seen at once; the thread would end only later)
        EXPECT_FALSE (vellun::online::jobSlots().job->threadShouldExit());
        EXPECT_TRUE (vellun::online::jobSlots().job->isThreadRunning());

        second.reset();
        EXPECT_EQ (vellun::liveInstanceCount.load(), live - 2);
        EXPECT_EQ (vellun::online::jobSlots().job, nullptr);
    }
    stop = true;
}

namespace
{
// How the environment names the config folder, for RunsOnDefaultsWhenTheConfigFolderCannotBeNamed.
struct ConfigCase
{
    const char* what;
    const char* xdg;  // XDG_CONFIG_HOME below the temporary home; null: unset
    const char* home; // HOME below the temporary home when it starts with "/", else as it is; null: the temporary home
    bool homeUnset = false;             // HOME unset: the password entry names the home folder
    const char* passwordHome = nullptr; // the password entry's home folder ("-": no entry); null: as it is
    bool named = false;                 // the settings folder can be named all the same (XDG_CONFIG_HOME)
};

const ConfigCase configCases[] {
    { "an overlong NUL in XDG_CONFIG_HOME", "/cfg\xc0\x80" "ddd", nullptr },
    { "an overlong three-byte NUL in XDG_CONFIG_HOME", "/cfg\xe0\x80\x80" "ddd", nullptr },
    { "a five-byte form in XDG_CONFIG_HOME", "/cfg\xf8\x88\x80\x80\x80" "ddd", nullptr },
    { "a four-byte lead cut short in XDG_CONFIG_HOME", "/cfg\xf0\x93" "ddd", nullptr },
    { "a home folder that is not UTF-8, XDG_CONFIG_HOME unset", nullptr, "/home\xc0\x80" "ddd" },
    { "HOME \"~\"", nullptr, "~" },
    { "HOME \"~/x\"", nullptr, "~/x" },
    { "HOME empty", nullptr, "" },
    { "HOME relative", nullptr, "relhome" },
    { "HOME unset, the password entry's home \"~\"", nullptr, nullptr, true, "~" },
    { "HOME unset, no password entry", nullptr, nullptr, true, "-" },
    { "XDG_CONFIG_HOME absolute, HOME \"~\"", "/cfg", "~", false, nullptr, true },
};
} // namespace

TEST (Processor, RunsOnDefaultsWhenTheConfigFolderCannotBeNamed)
{
    // Each case in a process of its own, so that one that crashes (a home lookup that never
    // ends) fails here.
    for (int i = 0; i < (int) std::size (configCases); ++i)
    {
        const auto run = morvast::test::runCaseInAnotherProcess ("Processor.DISABLED_ConfigCase", i);
        EXPECT_TRUE (run.passed) << configCases[i].what << "\n" << run.describe();
    }
}

// One row of RunsOnDefaultsWhenTheConfigFolderCannotBeNamed; it runs only from there.
TEST (Processor, DISABLED_ConfigCase)
{
    // The environment names a config folder whose path is not UTF-8, or a home folder that is no
    // absolute path: the settings folder cannot be named, and the plug-in runs, keeps its state
    // through the host and writes no file at all. Where XDG_CONFIG_HOME names the folder all the
    // same, the plug-in keeps its presets there, and the paths it reports come out whole.
    const auto index = morvast::test::caseIndex();
    ASSERT_TRUE (index >= 0 && index < (int) std::size (configCases));
    const auto& c = configCases[index];
    SCOPED_TRACE (c.what);
    morvast::test::TemporaryHome home;
    const auto below = [&home] (const char* rest) { return home.root.getFullPathName().toStdString() + rest; };
    // The working directory is below the home, so that a path taken relative to it shows.
    ASSERT_TRUE (home.root.getChildFile ("work").createDirectory() && home.root.getChildFile ("work").setAsCurrentWorkingDirectory());
    if (c.passwordHome != nullptr)
        ::setenv ("MORVAST_TEST_PASSWORD_HOME", c.passwordHome, 1);
    if (c.homeUnset)
        ::unsetenv ("HOME");
    else if (c.home != nullptr)
        ::setenv ("HOME", (c.home[0] == '/' ? below (c.home) : std::string (c.home)).c_str(), 1);
    if (c.xdg != nullptr)
        ::setenv ("XDG_CONFIG_HOME", below (c.xdg).c_str(), 1);
    else
        ::unsetenv ("XDG_CONFIG_HOME");

    MorvastProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin (0.1f * (float) i));
    p.processBlock (buffer, midi);
    EXPECT_GT (p.inputDb.load(), -10.0f);
    EXPECT_TRUE (std::isfinite (buffer.getMagnitude (0, 256)));

    setRaw (p, ids::threshold, -22.0f);
    setRaw (p, ids::ratio, 7.0f);
    setRaw (p, ids::character, 2.0f);
    if (c.named)
    {
        const auto folder = juce::File (juce::String::fromUTF8 (below (c.xdg).c_str())).getChildFile ("Vellun DSP/MORVAST-36");
        EXPECT_EQ (p.platform.saveUserPreset ("Mine", {}, false), morvast::PresetSaveResult::saved);
        EXPECT_EQ (morvast::userPresetFile ("Mine").getParentDirectory(), morvast::presetsFolder());
        EXPECT_TRUE (morvast::presetsFolder().isAChildOf (folder));
        const auto report = juce::StringArray::fromLines (morvast::setupReport (p, p.parameters));
        EXPECT_TRUE (report.contains ("Settings: MORVAST-36")) << report.joinIntoString ("\n");
        EXPECT_TRUE (report.contains ("Log: morvast.log")) << report.joinIntoString ("\n");
        return;
    }

    // A user preset has nowhere to go: the save fails, and there are none to list.
    EXPECT_EQ (p.platform.saveUserPreset ("Mine", {}, false), morvast::PresetSaveResult::failed);
    EXPECT_EQ (morvast::presetsFolder().getFullPathName(), juce::String());
    EXPECT_EQ (morvast::userPresetFile ("Mine").getFullPathName(), juce::String());
    EXPECT_TRUE (morvast::listUserPresetFiles().isEmpty());
    const auto report = juce::StringArray::fromLines (morvast::setupReport (p, p.parameters));
    EXPECT_TRUE (report.contains ("Log: not written")) << report.joinIntoString ("\n");

    juce::MemoryBlock state;
    p.getStateInformation (state);
    MorvastProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    for (int i = 0; i < p.getParameters().size(); ++i)
        EXPECT_EQ (restored.getParameters()[i]->getValue(), p.getParameters()[i]->getValue()) << i;
    EXPECT_EQ (restored.platform.getIdentity().name, p.platform.getIdentity().name);

    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ (home.files().joinIntoString ("\n"), juce::String ("work")) << "nothing written below the home folder";
    for (const char* root : { "/logs", "/Presets", "/settings.xml", "/.config/Vellun DSP", "/Vellun DSP" })
        EXPECT_FALSE (juce::File (root).exists()) << root;
}
