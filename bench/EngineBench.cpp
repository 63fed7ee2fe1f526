// Cost of CompressorEngine::process (and of the detector's building blocks alone) for one 512-sample
// stereo block at 48 kHz, reported as a share of real time: rt_share_pct = (seconds per block) /
// (512 / 48000) * 100, and worst_block_pct the same for the slowest single block of the run.
#include "bench/RealTimeShare.h"
#include "engine/CompressorEngine.h"
#include "engine/SimdDispatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

// MORVAST_BASELINE_KERNELS=1 in the environment pins the SSE2 kernels, to time them against the
// AVX2/FMA forms that this CPU would otherwise run.
[[maybe_unused]] const bool baselineKernelsPinned = [] {
    const bool pin = std::getenv ("MORVAST_BASELINE_KERNELS") != nullptr;
    morvast::simd::pinBaselineKernels (pin);
    return pin;
}();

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

void reportRealTimeShare (benchmark::State& state, Clock::duration elapsed)
{
    morvast::bench::reportRealTimeShare (state, elapsed, blockSize, sampleRate);
}

// Per-block durations, for the median and the 99th percentile of single blocks (the slowest block
// of a run on a shared machine says more about the scheduler than about the engine).
struct BlockTimes
{
    std::vector<double> seconds;

    BlockTimes() { seconds.reserve (1 << 20); }
    void add (Clock::duration d)
    {
        if (seconds.size() < seconds.capacity())
            seconds.push_back (std::chrono::duration<double> (d).count());
    }
    double percentile (double p)
    {
        if (seconds.empty())
            return 0.0;
        const auto k = (std::size_t) std::min ((double) seconds.size() - 1.0, p * (double) seconds.size());
        std::nth_element (seconds.begin(), seconds.begin() + (std::ptrdiff_t) k, seconds.end());
        return seconds[k] / (blockSize / sampleRate) * 100.0;
    }
};

// Steady parameters, the usual state of a running session: the whole path with one snapshot.
void runSteady (benchmark::State& state, const morvast::ParameterSnapshot& snapshot)
{
    morvast::CompressorEngine engine;
    engine.prepare (sampleRate, blockSize, 2, snapshot);
    StereoBlock block;
    for (int warm = 0; warm < 50; ++warm)
    {
        block.refill();
        engine.setParameters (snapshot);
        engine.process (block.pointers, 2, blockSize, nullptr, 0);
    }
    BlockTimes times;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        block.refill();
        engine.setParameters (snapshot);
        engine.process (block.pointers, 2, blockSize, nullptr, 0);
        benchmark::DoNotOptimize (block.left.data());
        benchmark::DoNotOptimize (engine.outputRms());
        times.add (Clock::now() - t0);
    }
    reportRealTimeShare (state, Clock::now() - start);
    state.counters["median_block_pct"] = times.percentile (0.5);
    state.counters["p99_block_pct"] = times.percentile (0.99);
    state.counters["reduction_db"] = engine.gainReductionDb();
}

// The record's defaults (cell off) at one rate index (range 0: 0..4 for 1x..16x) with the drive
// off or on (range 1: 0 or 1, drive 6).
void processSteady (benchmark::State& state)
{
    morvast::ParameterSnapshot snapshot;
    snapshot.os = (int) state.range (0);
    snapshot.drive = state.range (1) != 0 ? 6.0f : 0.0f;
    runSteady (state, snapshot);
}

// The compressor at work: the parameters' defaults (threshold -10 dBu, ratio 3, Manual, Classic,
// Link), about 10 dB of gain reduction on the bench signal. Range 0: rate index; range 1: stereo
// mode (1 Link, 3 M/S).
void processCompressing (benchmark::State& state)
{
    morvast::ParameterSnapshot snapshot;
    snapshot.threshold = -10.0f;
    snapshot.os = (int) state.range (0);
    snapshot.stereoMode = (int) state.range (1);
    runSteady (state, snapshot);
}

// The detector's building blocks alone, called as the detector side calls them for one block:
// the sidechain filter (range 0: off, or a 100 Hz high-pass), the stereo matrix in Link mode and
// the opto cell with its link and character curves, at the parameters' defaults.
void processCellAndKeyPath (benchmark::State& state)
{
    morvast::SidechainFilter filter;
    filter.prepare (sampleRate, { state.range (0) != 0 ? 100.0f : 0.0f, 0.0f, 0 });
    morvast::StereoMatrix matrix;
    matrix.prepare (sampleRate, 1, 1.0f);
    morvast::OptoCell cell;
    cell.prepare (sampleRate);
    morvast::CellSettings settings;
    settings.threshold = -10.0f;
    cell.setParameters (settings);
    cell.reset();

    StereoBlock block;
    std::vector<float> work[6], ms (blockSize), link (blockSize), makeup (blockSize), curve (blockSize, 1.0f);
    for (auto& w : work)
        w.resize (blockSize);
    float* detector[2] = { work[0].data(), work[1].data() };
    float* listen[2] = { work[2].data(), work[3].data() };
    float* gains[2] = { work[4].data(), work[5].data() };
    const auto once = [&] {
        block.refill();
        filter.process (block.pointers, 2, blockSize);
        matrix.process (block.pointers, detector, ms.data(), link.data(), listen, 2, blockSize);
        cell.setCharacters (0, 0);
        cell.process (detector, link.data(), gains, makeup.data(), 2, blockSize, curve.data());
    };
    for (int warm = 0; warm < 50; ++warm)
        once();
    const auto start = Clock::now();
    for (auto _ : state)
    {
        once();
        benchmark::DoNotOptimize (work[4].data());
    }
    reportRealTimeShare (state, Clock::now() - start);
    state.counters["reduction_db"] = -20.0 * std::log10 (std::max (1e-10f, *std::min_element (work[4].begin(), work[4].end())));
}

// A character crossfade running all the time: every third block asks for the next character, so
// each block either starts a crossfade (loading the incoming bank) or runs both
// colour banks. Range 0: rate index; drive 6.
void processCrossfade (benchmark::State& state)
{
    morvast::CompressorEngine engine;
    morvast::ParameterSnapshot snapshot;
    snapshot.os = (int) state.range (0);
    snapshot.drive = 6.0f;
    engine.prepare (sampleRate, blockSize, 2, snapshot);
    StereoBlock block;
    int count = 0;
    BlockTimes startingBlocks, runningBlocks;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        block.refill();
        const bool starting = count++ % 3 == 0;
        if (starting)
            snapshot.character = (snapshot.character + 1) % 4;
        engine.setParameters (snapshot);
        engine.process (block.pointers, 2, blockSize, nullptr, 0);
        benchmark::DoNotOptimize (block.left.data());
        benchmark::DoNotOptimize (engine.outputRms());
        (starting ? startingBlocks : runningBlocks).add (Clock::now() - t0);
    }
    reportRealTimeShare (state, Clock::now() - start);
    state.counters["start_block_median_pct"] = startingBlocks.percentile (0.5);
    state.counters["running_block_median_pct"] = runningBlocks.percentile (0.5);
    state.counters["p99_block_pct"] = std::max (startingBlocks.percentile (0.99), runningBlocks.percentile (0.99));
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

// Instance creation: a new engine prepared at 48 kHz for 512-sample blocks. centroid_measure_us is
// what measuring the latency centroids of the four oversampled rates would add to each prepare if
// banks prepared alike did not share the measurement.
void prepareEngine (benchmark::State& state)
{
    const morvast::ParameterSnapshot snapshot;
    for (auto _ : state)
    {
        morvast::CompressorEngine engine;
        engine.prepare (sampleRate, blockSize, 2, snapshot);
        benchmark::DoNotOptimize (engine.requestedLatency());
    }
    morvast::HalfBandOversampler fresh[4];
    for (int index = 1; index <= 4; ++index)
        fresh[index - 1].prepare (index, 2, blockSize);
    double fastest = 1.0e9; // microseconds, the quickest of a few repeats
    for (int repeat = 0; repeat < 5; ++repeat)
    {
        const auto t0 = Clock::now();
        for (int index = 1; index <= 4; ++index)
            benchmark::DoNotOptimize (fresh[index - 1].measureLatencyCentroid (blockSize));
        fastest = std::min (fastest, std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
    }
    state.counters["centroid_measure_us"] = fastest;
}
} // namespace

BENCHMARK (processSteady)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 1 } })->ArgNames ({ "os", "drive" })->UseRealTime();
BENCHMARK (processCrossfade)->DenseRange (0, 4)->ArgName ("os")->UseRealTime();
BENCHMARK (processMoving)->Arg (1)->ArgName ("os")->UseRealTime();
BENCHMARK (processCompressing)->ArgsProduct ({ { 0, 1, 2 }, { 1, 3 } })->ArgNames ({ "os", "stereo" })->UseRealTime();
BENCHMARK (processCellAndKeyPath)->DenseRange (0, 1)->ArgName ("hpf")->UseRealTime();
BENCHMARK (prepareEngine)->UseRealTime();
