// The job queue and click-free switching of the Platform, driven by a fake clock and fake audio
// blocks: when jobs run, when a switch starts and ends, and what the audio does meanwhile.
#include "processor/MorvastProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvast
{
struct PlatformTestAccess
{
    static bool switching (const Platform& p) { return p.switching; }
    static int switchId (const Platform& p) { return p.switchId; }
    static size_t queued (Platform& p)
    {
        const juce::ScopedLock sl (p.lock);
        return p.jobs.size();
    }
};
} // namespace morvast

using morvast::PlatformTestAccess;
namespace ids = morvast::ids;

namespace
{
// A processor whose Platform runs on a fake clock; blocks of a constant signal go through the
// Platform's block hook and the muter exactly as the processor runs them, without the engine, and
// each block advances the clock by its duration.
struct SwitchRig
{
    explicit SwitchRig (double rate = 48000.0, int block = 512) : fs (rate), blockSize (block)
    {
        processor.setRateAndBufferSizeDetails (fs, blockSize);
        platform.setClock ([this] { return clockMs; });
    }

    double blockMs() const { return blockSize * 1000.0 / fs; }

    // One block through the hook (and the muter unless the hook says skip), starting now.
    void block (bool bypassed = false, bool runMuter = true)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, blockSize);
        platform.beginAudioBlock (buffer, midi, bypassed);
        if (runMuter && ! platform.skipMuter.load())
            platform.muter.process (buffer.getArrayOfWritePointers(), 2, blockSize, fs, latency, 30.0);
        for (int i = 0; i < blockSize; ++i)
            out.push_back (bypassed ? std::nanf ("") : buffer.getSample (0, i));
        clockMs += blockMs();
    }

    void blocks (int count)
    {
        for (int i = 0; i < count; ++i)
            block();
    }

    // A job that records its number in `ran`.
    std::function<void()> job (int number)
    {
        return [this, number] { ran.push_back (number); };
    }

    MorvastProcessor processor;
    morvast::Platform& platform = processor.platform;
    double fs;
    int blockSize;
    int latency = 0;
    double clockMs = 1000.0;
    juce::MidiBuffer midi;
    std::vector<float> out;
    std::vector<int> ran;
};
} // namespace

TEST (PlatformSwitch, AudioRunningRules)
{
    struct Case
    {
        const char* what;
        double fs;
        int block;
        bool anyBlock, bypassedBlock, offline, bypassParameter;
        double elapsed; // ms from the start of the last block
        bool running;
    };
    const Case cases[] = {
        { "no block yet", 48000.0, 512, false, false, false, false, 0.0, false },
        { "block 99.9 ms ago", 48000.0, 512, true, false, false, false, 99.9, true },
        { "block 100 ms ago", 48000.0, 512, true, false, false, false, 100.0, false },
        { "long block, 4 durations not yet over", 48000.0, 4096, true, false, false, false, 341.3, true },
        { "long block, 4 durations over", 48000.0, 4096, true, false, false, false, 341.34, false },
        { "offline rendering", 48000.0, 512, true, false, true, false, 1.0, false },
        { "host bypass", 48000.0, 512, true, true, false, false, 1.0, false },
        { "bypass parameter", 48000.0, 512, true, false, false, true, 1.0, false },
        { "zero sample rate: block duration 0", 0.0, 512, true, false, false, false, 99.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SwitchRig rig (c.fs, c.block);
        if (c.anyBlock)
        {
            const double start = rig.clockMs;
            rig.block (c.bypassedBlock);
            rig.clockMs = start + c.elapsed;
        }
        rig.processor.setNonRealtime (c.offline);
        if (c.bypassParameter)
            rig.processor.parameters.getParameter (ids::bypass)->setValueNotifyingHost (1.0f);
        EXPECT_EQ (rig.platform.isAudioRunning(), c.running);
    }
}

// The block hook writes its flags and the block duration only when they change: each change
// still counts from the very block that brings it.
TEST (PlatformSwitch, EachBlockBringsItsDurationAndBypassState)
{
    struct Step
    {
        int block;
        bool bypassed;
        double elapsed; // ms from the start of the block
        bool running;
    };
    const Step steps[] = {
        { 4096, false, 200.0, true },  // four durations: 341 ms
        { 4096, false, 200.0, true },
        { 512, false, 200.0, false },  // a short block brings the 100 ms floor at once
        { 512, false, 50.0, true },
        { 4096, false, 200.0, true },  // and a long one its four durations again
        { 4096, true, 1.0, false },    // host bypass
        { 4096, true, 1.0, false },
        { 4096, false, 1.0, true },    // back from bypass
        { 512, true, 1.0, false },
        { 1024, false, 200.0, false }, // 4 x 21.3 ms is below the floor
    };
    SwitchRig rig;
    int index = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE ("step " + std::to_string (index++));
        rig.blockSize = s.block;
        const double start = rig.clockMs;
        rig.block (s.bypassed);
        EXPECT_EQ (rig.platform.skipMuter.load(), s.bypassed);
        EXPECT_EQ (rig.platform.lastBlockBypassed.load(), s.bypassed);
        rig.clockMs = start + s.elapsed;
        EXPECT_EQ (rig.platform.isAudioRunning(), s.running);
    }
}

TEST (PlatformSwitch, JobsRunAtOnceWhenAudioIsNotRunning)
{
    enum Reason { noBlock, offline, hostBypass, bypassParameter, stopped };
    for (auto reason : { noBlock, offline, hostBypass, bypassParameter, stopped })
    {
        for (bool clickFree : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "reason " << (int) reason << ", clickFree " << clickFree);
            SwitchRig rig;
            if (reason != noBlock)
                rig.block (reason == hostBypass);
            if (reason == offline)
                rig.processor.setNonRealtime (true);
            if (reason == bypassParameter)
                rig.processor.parameters.getParameter (ids::bypass)->setValueNotifyingHost (1.0f);
            if (reason == stopped)
                rig.clockMs += 200.0;

            rig.platform.schedule (rig.job (1), clickFree);
            EXPECT_EQ (rig.ran, std::vector<int> { 1 });
            EXPECT_EQ (rig.platform.muter.requested.load(), 0);
            EXPECT_FALSE (PlatformTestAccess::switching (rig.platform));
        }
    }
}

TEST (PlatformSwitch, NoFadeJobRunsAtOnceWhileAudioRuns)
{
    SwitchRig rig;
    rig.block();
    ASSERT_TRUE (rig.platform.isAudioRunning());
    rig.platform.schedule (rig.job (1), false);
    EXPECT_EQ (rig.ran, std::vector<int> { 1 });
    EXPECT_EQ (rig.platform.muter.requested.load(), 0);
    EXPECT_EQ (rig.platform.getTimerInterval(), 33);
}

// The worked example: 48 kHz, 512-sample blocks, latency 0.
TEST (PlatformSwitch, ClickFreeJobWaitsForSilenceThenTheOutputHoldsAndFadesIn)
{
    SwitchRig rig;
    rig.block();
    rig.out.clear();

    rig.platform.schedule (rig.job (1), true);
    EXPECT_TRUE (rig.ran.empty());
    EXPECT_TRUE (PlatformTestAccess::switching (rig.platform));
    EXPECT_EQ (rig.platform.muter.requested.load(), 1);
    EXPECT_EQ (rig.platform.getTimerInterval(), 2);

    // Ticks before the audio thread reached silence run nothing.
    rig.platform.timerCallback();
    EXPECT_TRUE (rig.ran.empty());

    rig.block();
    EXPECT_GT (rig.out[238], 0.0f);
    EXPECT_EQ (rig.out[240], 0.0f); // the gain is zero from the 241st sample of the fade
    EXPECT_EQ (rig.platform.muter.gain, 0.0f);
    EXPECT_EQ (rig.platform.muter.acknowledged.load(), 1);
    EXPECT_TRUE (rig.ran.empty());

    rig.platform.timerCallback();
    EXPECT_EQ (rig.ran, std::vector<int> { 1 });
    EXPECT_FALSE (PlatformTestAccess::switching (rig.platform));
    EXPECT_EQ (rig.platform.muter.applied.load(), 1);
    EXPECT_EQ (rig.platform.getTimerInterval(), 33);

    rig.out.clear();
    rig.blocks (5);
    for (int i = 0; i < 1440; ++i)
        ASSERT_EQ (rig.out[(size_t) i], 0.0f) << i;
    EXPECT_GT (rig.out[1440], 0.0f);
    EXPECT_LT (rig.out[1440 + 478], 1.0f);
    EXPECT_EQ (rig.out[1440 + 479], 1.0f);
    EXPECT_EQ (rig.out.back(), 1.0f);
}

TEST (PlatformSwitch, JobsScheduledDuringASwitchShareItsFadeAndRunInOrder)
{
    SwitchRig rig;
    rig.block();
    rig.platform.schedule (rig.job (1), true);
    rig.platform.schedule (rig.job (2), true);
    rig.platform.schedule (rig.job (3), false); // waits behind the others whatever it asks for
    EXPECT_TRUE (rig.ran.empty());
    EXPECT_EQ (PlatformTestAccess::queued (rig.platform), 3u);
    EXPECT_EQ (rig.platform.muter.requested.load(), 1);

    rig.block();
    rig.platform.timerCallback();
    EXPECT_EQ (rig.ran, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ (rig.platform.muter.requested.load(), 1);
    EXPECT_EQ (PlatformTestAccess::queued (rig.platform), 0u);
}

TEST (PlatformSwitch, JobQueuedByARunningJobRunsInTheSameLoop)
{
    SwitchRig rig;
    rig.block();
    rig.platform.schedule ([&rig] {
        rig.ran.push_back (1);
        rig.platform.schedule (rig.job (2), true);
    }, true);
    rig.block();
    rig.platform.timerCallback();
    EXPECT_EQ (rig.ran, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (rig.platform.muter.requested.load(), 1);
    EXPECT_FALSE (PlatformTestAccess::switching (rig.platform));
}

// The audio runs but the muter never reaches silence (its blocks carry no output channel): the
// message thread stops waiting after max(200 ms, 3 block durations + 5 ms).
TEST (PlatformSwitch, MessageThreadStopsWaitingAfterItsTimeout)
{
    struct Case { double fs; int block; double limitMs; };
    const Case cases[] = {
        { 48000.0, 512, 200.0 },
        { 44100.0, 4096, 3.0 * 4096.0 * 1000.0 / 44100.0 + 5.0 },
        { 48000.0, 8192, 3.0 * 8192.0 * 1000.0 / 48000.0 + 5.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fs << " Hz, blocks of " << c.block);
        SwitchRig rig (c.fs, c.block);
        rig.block (false, false);
        const double start = rig.clockMs;
        rig.platform.schedule (rig.job (1), true);
        double nextBlock = rig.clockMs;
        double ranAt = -1.0;
        while (rig.clockMs - start < c.limitMs + 50.0 && ranAt < 0.0)
        {
            rig.clockMs += 2.0; // one 2 ms tick
            if (rig.clockMs >= nextBlock + rig.blockMs())
            {
                nextBlock = rig.clockMs;
                const double saved = rig.clockMs;
                rig.block (false, false);
                rig.clockMs = saved;
            }
            ASSERT_TRUE (rig.platform.isAudioRunning());
            rig.platform.timerCallback();
            if (! rig.ran.empty())
                ranAt = rig.clockMs - start;
        }
        EXPECT_GT (ranAt, c.limitMs);
        EXPECT_LE (ranAt, c.limitMs + 2.0);
        EXPECT_EQ (rig.platform.muter.acknowledged.load(), 0);
        EXPECT_EQ (rig.platform.muter.applied.load(), 1);
    }
}

// The host stops calling during the fade-out: the jobs run at the first tick after
// max(100 ms, 4 block durations) without a block. The blocks here carry no output channel, so the
// muter never acknowledges and only the stop can end the wait.
TEST (PlatformSwitch, JobsRunWhenTheHostStopsCalling)
{
    struct Case { int block; double limitMs; };
    const Case cases[] = { { 512, 100.0 }, { 2048, 4.0 * 2048.0 * 1000.0 / 48000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.block);
        SwitchRig rig (48000.0, c.block);
        rig.block (false, false);
        rig.platform.schedule (rig.job (1), true);
        const double lastStart = rig.clockMs;
        rig.block (false, false); // the last block: the host stops here
        double ranAt = -1.0;
        for (int tick = 0; tick < 200 && ranAt < 0.0; ++tick)
        {
            rig.clockMs += 2.0;
            rig.platform.timerCallback();
            if (! rig.ran.empty())
                ranAt = rig.clockMs - lastStart;
        }
        EXPECT_GE (ranAt, c.limitMs);
        EXPECT_LT (ranAt, c.limitMs + 2.0);
        EXPECT_EQ (rig.platform.muter.acknowledged.load(), 0);
    }
}

// The message thread blocks for a second: the audio comes back without the change after 0.25 s
// of silence plus the hold and the fade-in; the change follows when the jobs run, unmuted.
TEST (PlatformSwitch, StalledMessageThreadLetsTheAudioComeBack)
{
    SwitchRig rig;
    rig.block();
    rig.out.clear();
    rig.platform.schedule (rig.job (1), true);
    const int blocksPerSecond = (int) std::ceil (48000.0 / 512);
    rig.blocks (blocksPerSecond);
    EXPECT_TRUE (rig.ran.empty());
    EXPECT_EQ (rig.out.back(), 1.0f);
    // 24 blocks of 512 are the first count of silence above 0.25 s; then 30 ms of hold.
    const size_t reopen = 24 * 512 + 1440;
    EXPECT_EQ (rig.out[reopen - 1], 0.0f);
    EXPECT_GT (rig.out[reopen], 0.0f);

    rig.platform.timerCallback();
    EXPECT_EQ (rig.ran, std::vector<int> { 1 });
    rig.out.clear();
    rig.blocks (4);
    for (float v : rig.out)
        ASSERT_EQ (v, 1.0f);
}

TEST (PlatformSwitch, HostBypassAcknowledgesAtOnceAndFadesInAfterTheJobs)
{
    SwitchRig rig;
    rig.block();
    rig.platform.schedule (rig.job (1), true);
    rig.block (true);
    EXPECT_EQ (rig.platform.muter.acknowledged.load(), 1);
    EXPECT_EQ (rig.platform.muter.gain, 0.0f);
    EXPECT_FALSE (rig.platform.isAudioRunning());

    rig.platform.timerCallback();
    EXPECT_EQ (rig.ran, std::vector<int> { 1 });

    rig.out.clear();
    rig.block();
    EXPECT_LT (rig.out[0], 0.001f);
    for (size_t i = 1; i < rig.out.size(); ++i)
        ASSERT_GE (rig.out[i], rig.out[i - 1]) << i;
    rig.blocks (2);
    EXPECT_EQ (rig.out.back(), 1.0f);

    // Without a request pending, a bypassed block opens the gain fully.
    rig.platform.muter.gain = 0.3f;
    rig.block (true);
    EXPECT_EQ (rig.platform.muter.gain, 1.0f);
}

TEST (PlatformSwitch, TheMuterUsesTheRequestLatchedAtTheStartOfTheBlock)
{
    SwitchRig rig;
    rig.block();

    juce::AudioBuffer<float> buffer (2, 512);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 512);
    rig.platform.beginAudioBlock (buffer, rig.midi, false);
    rig.platform.schedule (rig.job (1), true); // raised while the engine runs
    rig.platform.muter.process (buffer.getArrayOfWritePointers(), 2, 512, 48000.0, 0, 30.0);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 1.0f) << i;

    rig.out.clear();
    rig.block();
    EXPECT_LT (rig.out[0], 1.0f);
    EXPECT_EQ (rig.out[240], 0.0f);
}

TEST (PlatformSwitch, DirectRunOfTheJobsEndsTheSwitch)
{
    SwitchRig rig;
    rig.block();
    rig.platform.schedule (rig.job (1), true);
    rig.platform.runPendingJobs();
    EXPECT_EQ (rig.ran, std::vector<int> { 1 });
    EXPECT_FALSE (PlatformTestAccess::switching (rig.platform));
    EXPECT_EQ (rig.platform.muter.applied.load(), 1);
    EXPECT_EQ (rig.platform.getTimerInterval(), 33);

    // The audio thread never went silent: no dip at all, the gain stays open.
    rig.out.clear();
    rig.block();
    for (float v : rig.out)
        ASSERT_EQ (v, 1.0f);
}

TEST (PlatformSwitch, LoadingAStateDropsTheQueuedJobsAndEndsTheSwitch)
{
    SwitchRig rig;
    juce::MemoryBlock state;
    rig.platform.getState (state);

    rig.block();
    rig.platform.schedule (rig.job (1), true);
    rig.platform.schedule (rig.job (2), false);
    rig.block();
    ASSERT_EQ (rig.platform.muter.acknowledged.load(), 1);

    rig.platform.setState (state.getData(), (int) state.getSize());
    EXPECT_EQ (PlatformTestAccess::queued (rig.platform), 0u);
    EXPECT_FALSE (PlatformTestAccess::switching (rig.platform));
    EXPECT_EQ (rig.platform.muter.applied.load(), 1);
    EXPECT_EQ (rig.platform.getTimerInterval(), 33);

    rig.platform.timerCallback();
    EXPECT_TRUE (rig.ran.empty());

    rig.out.clear();
    rig.blocks (6);
    EXPECT_EQ (rig.out[1439], 0.0f);
    EXPECT_GT (rig.out[1440], 0.0f);
    EXPECT_EQ (rig.out.back(), 1.0f);
    EXPECT_TRUE (rig.ran.empty());
}

TEST (PlatformSwitch, QueuedJobsDieWithTheInstanceWithoutRunning)
{
    auto ran = std::make_shared<int> (0);
    {
        SwitchRig rig;
        rig.block();
        rig.platform.schedule ([ran] { ++*ran; }, true);
        rig.platform.schedule ([ran] { ++*ran; }, false);
        ASSERT_EQ (PlatformTestAccess::queued (rig.platform), 2u);
        EXPECT_EQ (ran.use_count(), 3);
    }
    EXPECT_EQ (*ran, 0);
    EXPECT_EQ (ran.use_count(), 1); // the queue released its jobs
}

// The processor runs the hook and the muter in processBlock, and only the hook when the host
// bypasses.
TEST (PlatformSwitch, ProcessorRunsTheMuterOnlyInUnbypassedBlocks)
{
    MorvastProcessor processor;
    double clockMs = 1000.0;
    processor.platform.setClock ([&clockMs] { return clockMs; });
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto fill = [&buffer] {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.25f * std::sin (0.05f * (float) i));
    };

    fill();
    processor.processBlock (buffer, midi);
    bool ran = false;
    processor.platform.schedule ([&ran] { ran = true; }, true);

    // Host bypass: the engine's bypass path, no muter; the request is acknowledged at once.
    fill();
    processor.processBlockBypassed (buffer, midi);
    EXPECT_TRUE (processor.platform.skipMuter.load());
    EXPECT_EQ (processor.platform.muter.acknowledged.load(), 1);
    processor.platform.timerCallback();
    EXPECT_TRUE (ran);

    // Back from bypass: the muter fades the output in from silence.
    fill();
    processor.processBlock (buffer, midi);
    EXPECT_FALSE (processor.platform.skipMuter.load());
    EXPECT_LT (std::abs (buffer.getSample (0, 1)), 1.0e-4f);
    float peak = 0.0f;
    for (int i = 400; i < 512; ++i)
        peak = std::max (peak, std::abs (buffer.getSample (0, i)));
    EXPECT_GT (peak, 0.0f);
}

//==================================================================================================
// The timer's pace: it serves the audio (learned controller values, the switch) at 33 ms while
// blocks come in, bypassed or not, and slows to a watch for the next block when none come.
TEST (PlatformTimer, RestsWithoutBlocksAndKeepsThePaceWhileTheyComeIn)
{
    struct Case
    {
        const char* what;
        int block;
        bool bypassed;
        double quietMs; // from the tick that saw the block to the next one
        int pace;
    };
    const Case cases[] = {
        { "short blocks, next tick 33 ms later", 512, false, 33.0, 33 },
        { "short blocks, no block for 150 ms", 512, false, 150.0, morvast::Platform::restTimerMs },
        { "long blocks: a tick between two of them", 4096, false, 60.0, 33 },
        { "long blocks, stopped for 4 durations", 4096, false, 350.0, morvast::Platform::restTimerMs },
        { "host bypass still brings blocks", 512, true, 0.0, 33 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SwitchRig rig (48000.0, c.block);
        rig.platform.timerCallback();
        EXPECT_EQ (rig.platform.getTimerInterval(), morvast::Platform::restTimerMs) << "no block yet";

        rig.block (c.bypassed);
        rig.platform.timerCallback();
        EXPECT_EQ (rig.platform.getTimerInterval(), 33) << "a block came in";
        rig.clockMs += c.quietMs;
        rig.platform.timerCallback();
        EXPECT_EQ (rig.platform.getTimerInterval(), c.pace);
    }
}

// A block that arrives during a rest brings the pace back at the next look, and the controller
// value it carried is applied then.
TEST (PlatformTimer, BlockAfterARestAppliesItsLearnedValueAndRestoresThePace)
{
    SwitchRig rig;
    auto& map = rig.platform.midiLearn;
    map.startLearn (ids::drive);
    rig.midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 0), 0);
    rig.block();
    rig.midi.clear();
    rig.platform.timerCallback();
    ASSERT_EQ (map.ccForParameter (ids::drive), 20);

    rig.clockMs += 1000.0;
    rig.platform.timerCallback();
    ASSERT_EQ (rig.platform.getTimerInterval(), morvast::Platform::restTimerMs);

    rig.midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 0);
    rig.block();
    auto* drive = rig.processor.parameters.getParameter (ids::drive);
    EXPECT_EQ (drive->getValue(), 0.0f) << "applied on the message thread, not by the block";
    rig.platform.timerCallback();
    EXPECT_EQ (drive->getValue(), 1.0f);
    EXPECT_EQ (rig.platform.getTimerInterval(), 33);
}

// A job queued while the timer rests starts the switch at the 2 ms pace; once the switch is over
// and the blocks stop, the timer rests again.
TEST (PlatformTimer, QueuedJobWakesTheRestingTimer)
{
    SwitchRig rig;
    rig.platform.timerCallback();
    ASSERT_EQ (rig.platform.getTimerInterval(), morvast::Platform::restTimerMs);

    rig.block(); // audio starts; the resting timer has not looked yet
    rig.platform.schedule (rig.job (1), true);
    EXPECT_EQ (rig.platform.getTimerInterval(), 2);
    rig.block();
    rig.platform.timerCallback();
    EXPECT_EQ (rig.ran, std::vector<int> { 1 });
    EXPECT_EQ (rig.platform.getTimerInterval(), 33) << "blocks still come in";

    rig.clockMs += 500.0;
    rig.platform.timerCallback();
    EXPECT_EQ (rig.platform.getTimerInterval(), morvast::Platform::restTimerMs);
}

// A resting client (the editor while its tick rests) rides on this timer: looked at on the first
// tick after its watch began, then at the rest pace whatever the timer's pace, and at once on the
// tick that finds blocks coming in again; never after its watch ended, nor for another client's
// end.
TEST (PlatformTimer, RestingClientIsLookedAtTheRestPace)
{
    struct Client final : morvast::Platform::RestingClient
    {
        void restingLook() override
        {
            ++looks;
            if (onLook)
                onLook();
        }
        int looks = 0;
        std::function<void()> onLook;
    } client, other;

    SwitchRig rig;
    auto& platform = rig.platform;
    double lookMs = 5000.0;
    platform.setLookClock ([&lookMs] { return lookMs; });
    constexpr auto restLookMs = morvast::Platform::restLookMs;
    platform.timerCallback();
    ASSERT_EQ (platform.getTimerInterval(), morvast::Platform::restTimerMs);
    EXPECT_FALSE (platform.isWatching (&client));

    platform.watchWhileResting (&client);
    EXPECT_TRUE (platform.isWatching (&client));
    platform.timerCallback();
    EXPECT_EQ (client.looks, 1) << "the first tick of the rest";
    lookMs += restLookMs - 1.0;
    platform.timerCallback();
    EXPECT_EQ (client.looks, 1) << "a tick right after a look does not look again";

    rig.block();
    platform.timerCallback();
    EXPECT_EQ (platform.getTimerInterval(), 33);
    EXPECT_EQ (client.looks, 2) << "blocks came in again";
    double sinceLook = 0.0;
    while (sinceLook + 33.0 < restLookMs)
    {
        lookMs += 33.0;
        sinceLook += 33.0;
        platform.timerCallback();
        EXPECT_EQ (client.looks, 2) << "the 33 ms pace does not look at every tick";
    }
    lookMs += restLookMs - sinceLook;
    platform.timerCallback();
    EXPECT_EQ (client.looks, 3) << "a rest period went by";

    platform.stopWatching (&other);
    EXPECT_TRUE (platform.isWatching (&client)) << "another client's end";
    client.onLook = [&] { platform.stopWatching (&client); }; // the client resumes in its look
    lookMs += restLookMs;
    platform.timerCallback();
    EXPECT_EQ (client.looks, 4);
    EXPECT_FALSE (platform.isWatching (&client));
    lookMs += restLookMs;
    platform.timerCallback();
    EXPECT_EQ (client.looks, 4) << "the watch ended";
}
