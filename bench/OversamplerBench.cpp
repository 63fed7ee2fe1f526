// Cost of the oversampler's round trip (up and straight back down) for one 512-sample block at
// 48 kHz, per rate index (1 = 2x .. 4 = 16x), stereo and mono, with the kernels' SSE2 form pinned
// (kernels 0) or the AVX2/FMA form where the CPU has it (kernels 1), as a share of real time:
// rt_share_pct = (seconds per block) / (512 / 48000) * 100. A second set times the colour stages
// that run at the oversampled rate (drive, saturation, drive) with drive on, for comparison.
#include "bench/RealTimeShare.h"
#include "engine/Colour.h"
#include "engine/Oversampler.h"
#include "engine/SimdDispatch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

using Clock = std::chrono::steady_clock;

void reportRealTimeShare (benchmark::State& state, Clock::duration elapsed)
{
    morvast::bench::reportRealTimeShare (state, elapsed, blockSize, sampleRate);
}

struct Signal
{
    std::vector<float> channels[2];
    float* pointers[2];

    Signal()
    {
        for (int c = 0; c < 2; ++c)
        {
            channels[c].resize (blockSize);
            for (int i = 0; i < blockSize; ++i)
                channels[c][(size_t) i] = (float) (0.5 * std::sin (0.0123 * i + c) + 0.1 * std::sin (0.31 * i));
        }
        pointers[0] = channels[0].data();
        pointers[1] = channels[1].data();
    }
};

void roundTrip (benchmark::State& state)
{
    const int index = (int) state.range (0);
    const int channels = (int) state.range (1);
    const bool wide = state.range (2) != 0;
    if (wide && ! morvast::simd::cpuHasAvx2Fma())
    {
        state.SkipWithError ("this CPU has no AVX2/FMA");
        return;
    }
    morvast::simd::pinBaselineKernels (! wide);
    morvast::OversamplerBank bank;
    bank.prepare (channels, blockSize);
    Signal signal;
    const morvast::OversamplerBank::Block block (signal.pointers, (size_t) channels, (size_t) blockSize);

    Clock::duration elapsed {};
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto up = bank.processUp (index, block);
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        bank.processDown (index, block);
        elapsed += Clock::now() - start;
        benchmark::ClobberMemory();
    }
    morvast::simd::pinBaselineKernels (false);
    reportRealTimeShare (state, elapsed);
    state.SetLabel (std::to_string (1 << index) + "x, " + std::to_string (channels) + " ch, " + (wide ? "avx2/fma" : "sse2"));
}

void colourStagesAtRate (benchmark::State& state)
{
    const int index = (int) state.range (0);
    const int factor = 1 << index;
    morvast::ColourState colour;
    colour.prepare (sampleRate * factor);
    colour.loadCharacter (morvast::colourRow (2));

    std::vector<float> oversampled[2];
    for (auto& channel : oversampled)
        channel.assign ((size_t) (blockSize * factor), 0.0f);
    const Signal signal;
    float* pointers[2] = { oversampled[0].data(), oversampled[1].data() };
    const int count = blockSize * factor;

    Clock::duration elapsed {};
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                oversampled[c][(size_t) i] = signal.channels[c][(size_t) (i / factor)];
        const auto start = Clock::now();
        colour.firstDrivePair().process (pointers, count, 1.0f, 6.0f);
        colour.saturation[0].process (pointers[0], count, 1.0f, 6.0f, 1.0f);
        colour.saturation[1].process (pointers[1], count, 1.0f, 6.0f, 1.0f);
        colour.secondDrivePair().process (pointers, count, 1.0f, 6.0f);
        elapsed += Clock::now() - start;
        benchmark::ClobberMemory();
    }
    reportRealTimeShare (state, elapsed);
    state.SetLabel (std::to_string (factor) + "x, 2 ch, drive 6");
}
} // namespace

BENCHMARK (roundTrip)->ArgsProduct ({ { 1, 2, 3, 4 }, { 2, 1 }, { 0, 1 } })->ArgNames ({ "rate", "channels", "kernels" })->UseRealTime();
BENCHMARK (colourStagesAtRate)->DenseRange (0, 4)->UseRealTime();
