// Cost of CompressorEngine::process for one 512-sample stereo block at 48 kHz, reported as a share of
// real time: rt_share_pct = (seconds per block) / (512 / 48000) * 100.
#include "engine/CompressorEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

// The block is refilled from a fixed source before every call (a 4 KB copy, included in the time,
// as a host writes fresh input into its buffer too).
struct StereoBlock
{
    std::vector<float> source[2], left, right;
    float* pointers[2];

    StereoBlock() : left (blockSize), right (blockSize), pointers { left.data(), right.data() }
    {
        for (auto& s : source)
            s.resize (blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = (double) i;
            source[0][(std::size_t) i] = (float) (0.5 * std::sin (0.0123 * t) + 0.1 * std::sin (0.31 * t));
            source[1][(std::size_t) i] = (float) (0.5 * std::sin (0.0101 * t + 1.0) + 0.1 * std::sin (0.27 * t));
        }
    }

    void refill()
    {
        std::copy (source[0].begin(), source[0].end(), left.begin());
        std::copy (source[1].begin(), source[1].end(), right.begin());
    }
};

using Clock = std::chrono::steady_clock;

// Real-time share in percent: measured seconds per block / block duration * 100.
void reportRealTimeShare (benchmark::State& state, Clock::duration elapsed)
{
    const double blockSeconds = blockSize / sampleRate;
    const double perBlock = std::chrono::duration<double> (elapsed).count() / (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
    state.counters["rt_share_pct"] = perBlock / blockSeconds * 100.0;
}

// Steady parameters: the usual state of a running session.
void processSteady (benchmark::State& state)
{
    morvast::CompressorEngine engine;
    morvast::ParameterSnapshot snapshot;
    snapshot.os = (int) state.range (0);
    engine.prepare (sampleRate, blockSize, 2, snapshot);
    StereoBlock block;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        block.refill();
        engine.setParameters (snapshot);
        engine.process (block.pointers, 2, blockSize, nullptr, 0);
        benchmark::DoNotOptimize (block.left.data());
        benchmark::DoNotOptimize (engine.outputRms());
    }
    reportRealTimeShare (state, Clock::now() - start);
}

// Parameters moving every block: trims, gain, drive and headroom keep their ramps running.
void processMoving (benchmark::State& state)
{
    morvast::CompressorEngine engine;
    morvast::ParameterSnapshot snapshot;
    snapshot.os = (int) state.range (0);
    engine.prepare (sampleRate, blockSize, 2, snapshot);
    StereoBlock block;
    int count = 0;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        block.refill();
        ++count;
        snapshot.inTrim = (float) (count % 7) - 3.0f;
        snapshot.gain = (float) (count % 5);
        snapshot.drive = (float) (count % 11);
        snapshot.headroom = 12.0f + (float) (count % 13);
        engine.setParameters (snapshot);
        engine.process (block.pointers, 2, blockSize, nullptr, 0);
        benchmark::DoNotOptimize (block.left.data());
        benchmark::DoNotOptimize (engine.outputRms());
    }
    reportRealTimeShare (state, Clock::now() - start);
}
} // namespace

BENCHMARK (processSteady)->Arg (0)->Arg (1)->Arg (4)->UseRealTime();
BENCHMARK (processMoving)->Arg (1)->UseRealTime();
