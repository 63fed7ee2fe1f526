// Huge finite samples in the main input or the external key (an unstable filter upstream, a
// buffer of garbage, the largest float): the output stays finite, is never louder than a spike at
// the engine's input bound makes it, and soon after the spike is what it would be with silence in
// the spike's place. Part of the compression tests' program.
#include "engine/CompressorEngine.h"
#include "engine/InputBound.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace morvast;
using namespace morvast::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int length = 72000;   // 1.5 s
constexpr int spikeAt = 12000;  // 0.25 s
constexpr int hostBlock = 512;
constexpr int window = 960;     // 20 ms: the level comparison's window

// Spike values; channel 1 gets each with the opposite sign, so that mid and side both overflow
// where the stereo matrix adds or subtracts two of them.
constexpr float spikeValues[] = { 1.0e6f, 1.0e20f, 1.0e37f, FLT_MAX, -FLT_MAX };
constexpr int runLengths[] = { 1, 3, 512 };

enum class Entry
{
    main,
    key
};

struct Config
{
    int os;
    int character;
    float drive;
    int stereoMode; // 1 Link, 3 M/S
};

ParameterSnapshot snapshotFor (const Config& c, Entry entry)
{
    ParameterSnapshot p;
    p.os = c.os;
    p.character = c.character;
    p.drive = c.drive;
    p.stereoMode = c.stereoMode;
    p.threshold = -10.0f;
    p.unitSerial = 733;
    p.extSc = entry == Entry::key;
    p.scHpf = 20.0f; // the sidechain filter's high-pass at its lowest corner, whose states keep a spike longest
    return p;
}

// The longest release the settings above use: the manual release time.
const double longestReleaseSeconds = ParameterSnapshot().release;

// Whole render of one case: the stimulus with `value` at the spike's samples (0: silence there).
std::vector<std::vector<float>> render (const Config& c, Entry entry, int run, float value)
{
    Block main (2, length), key (2, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        main[0][(size_t) i] = (float) (0.5 * std::sin (twoPi * 220.0 * t));
        main[1][(size_t) i] = (float) (0.35 * std::sin (twoPi * 330.0 * t + 0.5));
        key[0][(size_t) i] = (float) (0.4 * std::sin (twoPi * 150.0 * t));
        key[1][(size_t) i] = (float) (0.3 * std::sin (twoPi * 470.0 * t + 1.0));
    }
    Block& spiked = entry == Entry::main ? main : key;
    for (int i = spikeAt; i < spikeAt + run; ++i)
    {
        spiked[0][(size_t) i] = value;
        spiked[1][(size_t) i] = -value;
    }

    CompressorEngine engine;
    engine.prepare (rate, hostBlock, 2, snapshotFor (c, entry));
    for (int pos = 0; pos < length; pos += hostBlock)
    {
        const int n = std::min (hostBlock, length - pos);
        float* m[2] = { main[0].data() + pos, main[1].data() + pos };
        float* k[2] = { key[0].data() + pos, key[1].data() + pos };
        engine.process (m, 2, n, entry == Entry::key ? k : nullptr, entry == Entry::key ? 2 : 0);
    }
    return main.data;
}

double peakOf (const std::vector<std::vector<float>>& y)
{
    double peak = 0.0;
    for (const auto& channel : y)
        for (float v : channel)
            peak = std::max (peak, (double) std::abs (v));
    return peak;
}

bool allFinite (const std::vector<std::vector<float>>& y)
{
    for (const auto& channel : y)
        for (float v : channel)
            if (! std::isfinite (v))
                return false;
    return true;
}

// The largest level difference (dB) of 20 ms windows from `from` to the end, either channel.
double largestLevelDifferenceDb (const std::vector<std::vector<float>>& y, const std::vector<std::vector<float>>& reference, int from)
{
    double largest = 0.0;
    for (size_t c = 0; c < y.size(); ++c)
        for (int start = from; start + window <= length; start += window)
        {
            double a = 0.0, b = 0.0;
            for (int i = start; i < start + window; ++i)
            {
                a += (double) y[c][(size_t) i] * y[c][(size_t) i];
                b += (double) reference[c][(size_t) i] * reference[c][(size_t) i];
            }
            const double difference = std::abs (10.0 * std::log10 ((a + 1.0e-30) / (b + 1.0e-30)));
            largest = std::max (largest, std::isfinite (difference) ? difference : 1.0e9);
        }
    return largest;
}

const char* entryName (Entry e) { return e == Entry::main ? "main" : "key"; }

class EngineHugeInput : public testing::TestWithParam<int>
{
};

// Every character, drive 0 and 6, Link and M/S at the rate of the test's parameter; each setting
// takes one of the six pairs of entry (main input, external key) and run length (1, 3, 512
// samples) in turn, with every spike value, so that every rate meets every pair.
TEST_P (EngineHugeInput, OutputStaysFiniteBoundedAndRecovers)
{
    const int os = GetParam();
    const float bound = inputBound;
    std::vector<std::string> failures;
    int cases = 0;
    int index = 0;
    for (int character = 0; character < 4; ++character)
        for (float drive : { 0.0f, 6.0f })
            for (int stereoMode : { 1, 3 })
            {
                const Config config { os, character, drive, stereoMode };
                const int pair = (index++ + os) % 6;
                const Entry entry = pair < 3 ? Entry::main : Entry::key;
                const int run = runLengths[pair % 3];
                const auto silence = render (config, entry, run, 0.0f);
                const auto atBound = render (config, entry, run, bound);
                const auto atNegativeBound = render (config, entry, run, -bound);
                const int recovered = spikeAt + run + (int) std::lround ((0.2 + longestReleaseSeconds) * rate);

                for (float value : spikeValues)
                {
                    ++cases;
                    const auto y = render (config, entry, run, value);
                    std::ostringstream name;
                    name << value << " x" << run << " in " << entryName (entry) << ", os " << os << ", character " << character
                         << ", drive " << drive << ", stereo mode " << stereoMode << ": ";
                    if (! allFinite (y))
                    {
                        failures.push_back (name.str() + "non-finite output");
                        continue;
                    }
                    std::ostringstream faults;
                    const double peak = peakOf (y);
                    const double allowed = peakOf (value > 0.0f ? atBound : atNegativeBound);
                    if (peak > allowed * (1.0 + 1.0e-6))
                        faults << "peak " << peak << " above the bound's " << allowed << "; ";
                    const double difference = largestLevelDifferenceDb (y, silence, recovered);
                    if (difference > 1.0)
                        faults << difference << " dB from the render without the spike";
                    if (! faults.str().empty())
                        failures.push_back (name.str() + faults.str());
                }
            }

    std::string listed;
    for (const auto& failure : failures)
        listed += "\n  " + failure;
    EXPECT_TRUE (failures.empty()) << failures.size() << " of " << cases << " cases failed:" << listed;
}

INSTANTIATE_TEST_SUITE_P (EveryRate, EngineHugeInput, testing::Range (0, 5), [] (const testing::TestParamInfo<int>& info) {
    return "os" + std::to_string (info.param);
});
} // namespace
