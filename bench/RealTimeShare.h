#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace morvast::bench
{
// The share of real time that processing one block takes, in percent, as the counter
// "rt_share_pct": measured seconds per block (elapsed over the run's iterations) / the block's
// duration at the sample rate * 100.
inline void reportRealTimeShare (benchmark::State& state, std::chrono::steady_clock::duration elapsed, int blockSize,
                                 double sampleRate)
{
    const double blockSeconds = blockSize / sampleRate;
    const double iterations = (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
    const double perBlock = std::chrono::duration<double> (elapsed).count() / iterations;
    state.counters["rt_share_pct"] = perBlock / blockSeconds * 100.0;
}
} // namespace morvast::bench
