// The processor's own share of a block: MorvastProcessor::processBlock against the engine's
// process alone with the same settings, at 48 kHz stereo, per block size and oversampling rate.
// The difference of the two is what the processor adds around the engine (parameter snapshot,
// the Platform's block hook, the switch muter, latency and meter publishing). It also times a
// state load on the processor alone, and the processor's block while another thread holds the
// Platform's lock.
//
//   bench_ProcessorBench [Google Benchmark options]
//
// Both refill the block from the same source before every call.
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
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, 0, block);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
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

// processorBlock while another thread holds the Platform's lock for the whole run, as the
// message thread does for a while during a preset load or a host's state call. The audio thread
// never takes that lock, so the figures match processorBlock's; "longest_us" is the longest
// single block of the run (on a busy machine it includes the times the thread was preempted).
void processorBlockWhileLocked (benchmark::State& state)
{
    const int block = (int) state.range (0);
    MorvastProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, block);
    processor.prepareToPlay (sampleRate, block);

    std::atomic<bool> holding { false }, release { false };
    std::thread holder ([&] {
        const juce::ScopedLock sl (morvast::PlatformTestAccess::lock (processor.platform));
        holding = true;
        while (! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    while (! holding)
        std::this_thread::yield();

    const auto source = sourceBlock (block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double longest = 0.0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, 0, block);
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        longest = std::max (longest, std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    release = true;
    holder.join();
    state.counters["longest_us"] = longest;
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
BENCHMARK (processorBlockWhileLocked)->Arg (512)->ArgName ("block");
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
