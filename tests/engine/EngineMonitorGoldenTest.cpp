// Golden output of the monitoring paths: sidechain listen and delta, each switched on after a long
// stretch off, off again and on once more, at every oversampling rate. While a monitor rests at
// off its delay lines only keep what a later switch-on reads; the recorded hashes of the whole
// output were made by the engine when those lines ran every sample, so that keeping less history
// (or the wrong samples) shows as a changed hash, most of all in the first latency's worth of
// samples of each ramp.
//
// After a deliberate change of the sound, regenerate the table with
//   MORVAST_REGENERATE_GOLDEN=1 engine_EngineMonitorGoldenTest
// and paste the printed rows over `monitorRows`.
#include "engine/CompressorEngine.h"
#include "engine/SimdDispatch.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using morvast::test::bitsOf;

namespace
{
// The table holds what the SSE2 kernels give, bit for bit; their AVX2/FMA forms round differently
// (within 1e-6: OversamplerKernelPathsTest), so this program runs the SSE2 forms throughout.
const morvast::simd::ScopedBaselineKernels baselineKernels;

constexpr double fs = 48000.0;
constexpr int totalSamples = 24000;

enum class Monitor
{
    listen,  // sidechain listen with a 200 Hz sidechain high-pass and the input trim at +4 dB
    delta,   // delta in Link mode
    deltaMs, // delta in M/S mode, where the cross term takes part
};
constexpr int monitorCount = 3;

struct MonitorRow
{
    int os;
    int monitor;
    std::uint64_t hash; // FNV-1a over the bits of every output sample, channel 0 then channel 1
};

bool monitorOnAt (int pos) { return (pos >= 9000 && pos < 13000) || pos >= 18000; }

morvast::ParameterSnapshot snapshotFor (int os, Monitor m, bool on)
{
    morvast::ParameterSnapshot p;
    p.os = os;
    p.unitSerial = 733;
    p.threshold = -18.0f;
    switch (m)
    {
        case Monitor::listen:
            p.scListen = on;
            p.scHpf = 200.0f;
            p.inTrim = 4.0f;
            break;
        case Monitor::delta:
            p.delta = on;
            break;
        case Monitor::deltaMs:
            p.delta = on;
            p.stereoMode = 3;
            break;
    }
    return p;
}

std::uint64_t run (int os, Monitor m)
{
    morvast::CompressorEngine engine;
    engine.prepare (fs, 512, 2, snapshotFor (os, m, false));
    auto signal = morvast::test::multiTone (2, totalSamples, fs, 0, 2.0);
    constexpr std::array<int, 5> blockSizes { 512, 97, 256, 1, 333 };
    int pos = 0, k = 0;
    while (pos < totalSamples)
    {
        const int n = std::min (blockSizes[(size_t) (k++ % (int) blockSizes.size())], totalSamples - pos);
        engine.setParameters (snapshotFor (os, m, monitorOnAt (pos)));
        float* channels[2] = { signal[0].data() + pos, signal[1].data() + pos };
        engine.process (channels, 2, n, nullptr, 0);
        pos += n;
    }
    std::uint64_t hash = 1469598103934665603ull;
    for (int c = 0; c < 2; ++c)
        for (float x : signal[c])
        {
            hash ^= bitsOf (x);
            hash *= 1099511628211ull;
        }
    return hash;
}

// clang-format off
const MonitorRow monitorRows[] = {
    { 0, 0, 0xfd0522f348fbbe46ull },
    { 0, 1, 0x9b48bbab555bf56cull },
    { 0, 2, 0x71777eef997ca4beull },
    { 1, 0, 0xc91dec5a9c53e88full },
    { 1, 1, 0x5b40bb8ff5630231ull },
    { 1, 2, 0x43f7dda3c3a94f31ull },
    { 2, 0, 0xb9b9fd6c88e7afbcull },
    { 2, 1, 0x6d4504794a7ee9e0ull },
    { 2, 2, 0x77bef468731e1045ull },
    { 3, 0, 0xc2f7db8aec7fe872ull },
    { 3, 1, 0xdcd2b2a5b48e455aull },
    { 3, 2, 0xf3ecc9346dfcec73ull },
    { 4, 0, 0xdd23900ee0d9a21dull },
    { 4, 1, 0xbfb08c7e9b82edb1ull },
    { 4, 2, 0x0fbca3c0e9993f5dull },
};
// clang-format on

TEST (EngineMonitorGolden, ListenAndDeltaSwitchedOnLateReproduceTheRecordedOutput)
{
    if (std::getenv ("MORVAST_REGENERATE_GOLDEN") != nullptr)
    {
        for (int os = 0; os < 5; ++os)
            for (int m = 0; m < monitorCount; ++m)
                std::printf ("    { %d, %d, 0x%016llxull },\n", os, m, (unsigned long long) run (os, (Monitor) m));
        GTEST_SKIP() << "table printed";
    }

    ASSERT_EQ (std::size (monitorRows), (size_t) (5 * monitorCount));
    for (const auto& row : monitorRows)
        EXPECT_EQ (run (row.os, (Monitor) row.monitor), row.hash) << "os " << row.os << ", monitor " << row.monitor;
}

// Each monitor at each rate gives its own output, or the table would not tell them apart.
TEST (EngineMonitorGolden, TableRowsDiffer)
{
    for (const auto& a : monitorRows)
        for (const auto& b : monitorRows)
            if (&a != &b)
                EXPECT_NE (a.hash, b.hash) << "os " << a.os << "/" << b.os << ", monitor " << a.monitor << "/" << b.monitor;
}
} // namespace
