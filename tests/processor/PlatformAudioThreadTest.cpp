// The Platform's audio-thread half under the rules of the audio thread: it allocates nothing,
// takes no lock (blocks go on while another thread holds the Platform's lock), and shares only
// atomics with the message thread while both run at full speed.
#include "processor/MorvastProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "support/CountingAllocations.h"

using morvast::test::CountAllocations;
using morvast::test::countingOnThisThread;

//==============================================================================
namespace morvast
{
struct PlatformTestAccess
{
    static juce::CriticalSection& lock (Platform& p) { return p.lock; }
    static bool switching (const Platform& p) { return p.switching; }
};
} // namespace morvast

using morvast::PlatformTestAccess;
namespace ids = morvast::ids;

namespace
{
juce::MidiBuffer controllerTraffic()
{
    juce::MidiBuffer midi;
    for (int i = 0; i < 16; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1 + i % 16, 7 + i % 3, (i * 9) % 128), i);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 20);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 121, 0), 21);
    return midi;
}

void fill (juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.3f * std::sin (0.01f * (float) (i + 100 * c)));
}
} // namespace

TEST (PlatformAudioThread, TheCounterSeesAllocationsOnItsThreadOnly)
{
    std::atomic<bool> go { false }, done { false };
    std::thread other ([&] {
        while (! go.load())
            std::this_thread::yield();
        ::operator delete (::operator new (16));
        done.store (true);
    });
    long seen = 0;
    {
        CountAllocations counter;
        // A direct call: a new-expression whose result is unused may be optimised away.
        ::operator delete (::operator new (16));
        go.store (true);
        while (! done.load())
            std::this_thread::yield();
        seen = counter.count();
    }
    other.join();
    EXPECT_EQ (seen, 1);
}

TEST (PlatformAudioThread, BlockHookMuterAndCaptureAllocateNothing)
{
    MorvastProcessor p;
    double clockMs = 1000.0;
    p.platform.setClock ([&clockMs] { return clockMs; });
    p.setRateAndBufferSizeDetails (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    auto midi = controllerTraffic();
    juce::MidiBuffer noMidi;
    auto& platform = p.platform;

    // Warm up: the first block, a learn target for the audio thread to claim, a click-free job.
    platform.beginAudioBlock (buffer, noMidi, false);
    platform.midiLearn.startLearn (ids::ratio);
    platform.schedule ([] {}, true);
    ASSERT_TRUE (PlatformTestAccess::switching (platform));

    long allocations = 0;
    {
        CountAllocations counter;
        for (int i = 0; i < 40; ++i) // fade-out, silence, hold, fade-in
        {
            fill (buffer);
            platform.beginAudioBlock (buffer, midi, false);
            platform.muter.process (buffer.getArrayOfWritePointers(), 2, 256, 48000.0, 17, 30.0);
            clockMs += 256.0 * 1000.0 / 48000.0;
            if (i == 2)
            {
                countingOnThisThread = false;
                platform.timerCallback(); // the jobs run on the message thread: not counted
                countingOnThisThread = true;
            }
        }
        platform.beginAudioBlock (buffer, midi, true); // a bypassed block
        allocations = counter.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (platform.midiLearn.ccForParameter (ids::ratio), 7);
    EXPECT_EQ (platform.muter.applied.load(), 1);
    EXPECT_EQ (platform.muter.gain, 1.0f);
}

TEST (PlatformAudioThread, ProcessorBlocksAllocateNothing)
{
    MorvastProcessor p;
    p.setRateAndBufferSizeDetails (44100.0, 512);
    p.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    auto midi = controllerTraffic();
    fill (buffer);
    p.processBlock (buffer, midi);
    p.platform.midiLearn.startLearn (ids::threshold);
    p.platform.schedule ([] {}, true);

    // Blocks with settings that stay, that move (a host's automation writes the raw value) and
    // bypassed ones.
    auto* threshold = p.parameters.getRawParameterValue (ids::threshold);
    long allocations = 0;
    {
        CountAllocations counter;
        for (int i = 0; i < 20; ++i)
        {
            fill (buffer);
            if (i % 5 == 2)
                threshold->store (-20.0f - (float) i);
            if (i % 7 == 6)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);
        }
        allocations = counter.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (p.platform.midiLearn.ccForParameter (ids::threshold), 7);
}

// Another thread holds the Platform's lock; audio blocks, with MIDI capture and a switch under
// way, go on meanwhile: they all return while it is still held. A block that waited for the lock
// would return only once the holder lets go, which it does only when told or after 30 s.
TEST (PlatformAudioThread, BlocksDoNotWaitForThePlatformLock)
{
    MorvastProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    auto midi = controllerTraffic();
    fill (buffer);
    p.processBlock (buffer, midi);
    p.platform.schedule ([] {}, true);
    p.platform.midiLearn.startLearn (ids::gain);

    std::atomic<bool> holding { false }, release { false };
    std::thread holder ([&] {
        const juce::ScopedLock sl (PlatformTestAccess::lock (p.platform));
        holding.store (true);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! release.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        holding.store (false);
    });
    while (! holding.load())
        std::this_thread::yield();

    for (int i = 0; i < 100; ++i)
    {
        fill (buffer);
        p.processBlock (buffer, midi);
    }
    const bool stillHeld = holding.load();
    release.store (true);
    holder.join();

    EXPECT_TRUE (stillHeld) << "the blocks finished only after the lock was released";
    EXPECT_EQ (p.platform.muter.acknowledged.load(), 1);
    EXPECT_EQ (p.platform.midiLearn.ccForParameter (ids::gain), 7);
}

// Audio blocks, host program requests from a third thread, loads, undo and MIDI learn on the
// message thread, all at once. Every shared value is an atomic: a ThreadSanitizer build of this
// test reports any that is not. Afterwards every switch has ended and the last program request
// has been served.
TEST (PlatformAudioThread, MessageAudioAndHostThreadsTogether)
{
    MorvastProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 128);
    p.prepareToPlay (48000.0, 128);
    std::atomic<bool> stop { false };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        auto midi = controllerTraffic();
        int n = 0;
        while (! stop.load())
        {
            fill (buffer);
            if (++n % 50 == 0)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    std::thread host ([&] {
        for (int i = 0; i < 40 && ! stop.load(); ++i)
        {
            p.setCurrentProgram (1 + i % 10);
            std::this_thread::sleep_for (std::chrono::milliseconds (7));
        }
    });

    auto& mm = *juce::MessageManager::getInstance();
    for (int i = 0; i < 40; ++i)
    {
        p.platform.loadProgram (20 + i % 20, false);
        if (i % 3 == 0)
            p.platform.undo();
        if (i % 5 == 0)
            p.platform.midiLearn.startLearn (i % 2 == 0 ? ids::drive : ids::mix);
        mm.runDispatchLoopUntil (5);
    }
    host.join();

    // Let the last switch and the last program request finish while audio still runs.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while ((PlatformTestAccess::switching (p.platform) || p.platform.pendingProgram.load() >= 0)
           && juce::Time::getMillisecondCounterHiRes() < end)
        mm.runDispatchLoopUntil (5);
    stop.store (true);
    audio.join();

    EXPECT_FALSE (PlatformTestAccess::switching (p.platform));
    EXPECT_EQ (p.platform.pendingProgram.load(), -1);
    EXPECT_EQ (p.platform.muter.applied.load(), p.platform.muter.requested.load());
    EXPECT_GT (p.platform.muter.requested.load(), 0);
}
