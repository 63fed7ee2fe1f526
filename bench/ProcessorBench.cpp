// The processor's own share of a block: MorvastProcessor::processBlock against the engine's
// process alone with the same settings, at 48 kHz stereo, per block size and oversampling rate,
// each also as rt_share_pct, the share of real time one stereo instance takes (seconds per block /
// block duration * 100). The difference of the two is what the processor adds around the engine
// (parameter snapshot, the Platform's block hook, the switch muter, latency and meter
// publishing). It also times a state load on the processor alone, and the processor's block with
// MIDI learn and click-free switches under way while another thread holds the Platform's lock.
//
//   bench_ProcessorBench [Google Benchmark options]
//
// Both refill the block from the same source before every call.
#include "bench/RealTimeShare.h"
#include "engine/CompressorEngine.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterIds.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace morvast
{
struct PlatformTestAccess
{
    static juce::CriticalSection& lock (Platform& p) { return p.lock; }
    static bool switching (const Platform& p) { return p.switching; }
};
} // namespace morvast

namespace
{
constexpr double sampleRate = 48000.0;

juce::AudioBuffer<float> sourceBlock (int samples)
{
    juce::AudioBuffer<float> source (2, samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            source.setSample (c, i, (float) (0.5 * std::sin (0.0123 * i + c) + 0.1 * std::sin (0.31 * i)));
    return source;
}

// Arguments: block size, oversampling index.
void processorBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    MorvastProcessor processor;
    auto* os = processor.parameters.getParameter (morvast::ids::os);
    os->setValueNotifyingHost (os->convertTo0to1 ((float) state.range (1)));
    processor.setRateAndBufferSizeDetails (sampleRate, block);
    processor.prepareToPlay (sampleRate, block);

    const auto source = sourceBlock (block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, 0, block);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    morvast::bench::reportRealTimeShare (state, std::chrono::steady_clock::now() - start, block, sampleRate);
}

void engineBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    MorvastProcessor processor; // only for its snapshot: the very settings of processorBlock
    auto* os = processor.parameters.getParameter (morvast::ids::os);
    os->setValueNotifyingHost (os->convertTo0to1 ((float) state.range (1)));
    const auto snapshot = processor.makeSnapshot();
    morvast::CompressorEngine engine;
    engine.prepare (sampleRate, block, 2, snapshot);

    const auto source = sourceBlock (block);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, 0, block);
        juce::ScopedNoDenormals noDenormals;
        engine.process (buffer.getArrayOfWritePointers(), 2, block, nullptr, 0);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}

// A saved state loaded back into a prepared instance, as a host restores a project (the
// framework's wrapper and host around it are not part of this).
void stateLoad (benchmark::State& state)
{
    MorvastProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, 512);
    processor.prepareToPlay (sampleRate, 512);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    for (auto _ : state)
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
}

// processorBlock (at the default settings, 2x oversampling) on the paths where the audio thread
// meets the Platform: every block carries controller messages, on controllers learned to
// parameters, and a learn is armed again as soon as a block claimed the last one; click-free
// switches follow one another (fade out, silence, the switch's job, fade in). Meanwhile another
// thread, standing in for the message thread, does the message thread's part: arms the learns,
// schedules the switches and runs the Platform's timer every 2 ms, which applies the learned
// values and the switches' jobs. With locked:1 it holds the Platform's lock for the whole run
// while it does so, as the message thread does for a while during a preset load or a host's state
// call; with locked:0 each of its calls takes the lock only for itself. The audio thread never
// takes that lock, so the two figures match: what both add to processorBlock at os:1 comes from
// the values the controllers set and move and from the fades, not from the lock. Counters:
// rt_share_pct as for processorBlock, "longest_us" the longest single block of the run (on a busy
// machine it includes the times the thread was preempted), and per second of the run the learns
// claimed, the learned values applied and the switches completed, which show the paths were taken.
void processorBlockWhileLocked (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const bool locked = state.range (1) != 0;
    MorvastProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, block);
    processor.prepareToPlay (sampleRate, block);
    auto& platform = processor.platform;
    auto& learn = platform.midiLearn;

    // Controllers 20..23 carry a slow ramp each; learns take turns over these parameters.
    const char* const learned[] = { morvast::ids::threshold, morvast::ids::ratio, morvast::ids::mix, morvast::ids::gain };
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    int ramp = 0;
    const auto controllerBlock = [&] {
        midi.clear();
        for (int cc = 20; cc < 24; ++cc)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, cc, (ramp / 64 + 16 * (cc - 20)) % 128), cc - 20);
        ++ramp;
    };

    // Counts the values the timer sets on the learned parameters.
    struct ValueCount final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { values.fetch_add (1); }
        void parameterGestureChanged (int, bool) override {}
        std::atomic<int> values { 0 };
    } applied;
    for (const auto* id : learned)
        processor.parameters.getParameter (id)->addListener (&applied);

    std::atomic<bool> holding { false }, release { false };
    std::atomic<int> learnsArmed { 0 }, switchesDone { 0 };
    std::thread messageThread ([&] {
        auto& lock = morvast::PlatformTestAccess::lock (platform);
        if (locked)
            lock.enter();
        holding = true;
        int scheduled = 0;
        while (! release)
        {
            if (learn.learnTarget.load() < 0)
                learn.startLearn (learned[learnsArmed.fetch_add (1) % 4]);
            if (switchesDone.load() == scheduled && ! morvast::PlatformTestAccess::switching (platform))
            {
                ++scheduled;
                platform.schedule ([&] { switchesDone.fetch_add (1); }, true);
            }
            platform.timerCallback();
            std::this_thread::sleep_for (std::chrono::milliseconds (morvast::Platform::switchTimerMs));
        }
        if (locked)
            lock.exit();
    });
    while (! holding)
        std::this_thread::yield();

    const auto source = sourceBlock (block);
    juce::AudioBuffer<float> buffer (2, block);
    double longest = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, 0, block);
        controllerBlock();
        const auto blockStart = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        longest = std::max (longest, std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - blockStart).count());
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    release = true;
    messageThread.join();
    for (const auto* id : learned)
        processor.parameters.getParameter (id)->removeListener (&applied);

    morvast::bench::reportRealTimeShare (state, elapsed, block, sampleRate);
    state.counters["longest_us"] = longest;
    const double seconds = std::chrono::duration<double> (elapsed).count();
    const int armedAndWaiting = learn.learnTarget.load() >= 0 ? 1 : 0;
    state.counters["learns_per_s"] = (learnsArmed.load() - armedAndWaiting) / seconds;
    state.counters["values_per_s"] = applied.values.load() / seconds;
    state.counters["switches_per_s"] = switchesDone.load() / seconds;
}

void cases (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "block", "os" });
    for (const int block : { 64, 512 })
        for (const int os : { 0, 1 })
            b->Args ({ block, os });
}

BENCHMARK (processorBlock)->Apply (cases);
BENCHMARK (engineBlock)->Apply (cases);
BENCHMARK (stateLoad)->Unit (benchmark::kMicrosecond);
BENCHMARK (processorBlockWhileLocked)->ArgNames ({ "block", "locked" })->Args ({ 512, 0 })->Args ({ 512, 1 });
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce; // the processor's timers want a message manager
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
