// The engine compresses: through CompressorEngine::process, a steady key settles on the cell
// model's static curve, a tone is reduced as the gain-reduction meter says, the reduction builds
// and releases with the cell's timing, and the cell switches off cleanly at a threshold of 20 dBu.
#include "engine/CompressorEngine.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace morvast
{
// Read access to the cell's gains for these tests.
struct CompressorEngineInspector
{
    const CompressorEngine& e;

    const float* cellGain (int c) const { return e.cellGain[c].data(); }
};
} // namespace morvast

using namespace morvast;
using namespace morvast::test;

namespace
{
using Inspect = CompressorEngineInspector;
constexpr double pi = 3.141592653589793;
constexpr double rate = 48000.0;

Block tone (int channels, int samples, long offset, double amplitude, double frequency = 1000.0)
{
    Block b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b[c][(std::size_t) i] = (float) (amplitude * std::sin (twoPi * frequency * (double) (offset + i) / rate));
    return b;
}

// Program material: two tones with a slow swell, different per channel.
Block program (int samples, long offset)
{
    Block b (2, samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const double t = (double) (offset + i) / rate;
            const double swell = 0.05 + 0.6 * (0.5 + 0.5 * std::sin (twoPi * 1.3 * t + c));
            b[c][(std::size_t) i] = (float) (swell * (0.8 * std::sin (twoPi * (180.0 + 40.0 * c) * t)
                                                      + 0.2 * std::sin (twoPi * 2500.0 * t + c)));
        }
    return b;
}

double dbOf (double gain) { return 20.0 * std::log10 (gain); }

double softplus (double x) { return x > 40.0 ? x : std::log1p (std::exp (x)); }

// Static gain reduction (dB) of the nominal cell for a steady positive key of amplitude `key`,
// worked out from the model constants: the ratio tables interpolated in log ratio, the character's
// knee factor, the thresholds mapped through the headroom, the level detector's reading of a
// constant (20 log10 key plus the sine normalisation of the exponent 1.16853) for "Fixed", and the
// envelope's reading of a positive constant (key x 0.55 / 1.45) on the drive curve with its second
// knee for "Fix/Man" and "Manual".
double staticReduction (int character, int arMode, double threshold, double ratio, double headroom, double key)
{
    const double breakpoints[4] = { 2.0, 4.0, 6.0, 10.0 };
    const double slopes[4] = { 0.57123, 0.598309, 0.748555, 0.937843 };
    const double knees[4] = { 6.33609, 6.41269, 6.48789, 6.58264 };
    const double curvatures[4] = { 0.0, 0.00227854, 0.0002512146, -0.00230291 };
    const double shifts[4] = { -0.0764574, 0.0, 1.2981, 2.9335 };
    const int k = (ratio > 4.0 ? 1 : 0) + (ratio > 6.0 ? 1 : 0);
    const double f = std::clamp (std::log (ratio / breakpoints[k]) / std::log (breakpoints[k + 1] / breakpoints[k]), 0.0, 1.0);
    const auto lerp = [f, k] (const double* table) { return table[k] + (table[k + 1] - table[k]) * f; };
    const double slope = lerp (slopes), knee = lerp (knees), curvature = std::max (lerp (curvatures), 0.0), shift = lerp (shifts);

    double kneeFactor = character == 1 ? 0.6 : 1.0;
    if (character == 2)
        kneeFactor += 6.0 / (knee * std::log (81.0));
    const double fixedKnee = kneeFactor * knee;
    const double mapped = threshold * 1.09004 + 8.67527 + shift;

    if (arMode == 0)
    {
        const double p = 1.16853;
        const double norm = (2.0 / p) * std::log2 (std::tgamma ((p + 1.0) / 2.0) / (std::sqrt (pi) * std::tgamma (p / 2.0 + 1.0)));
        const double level = dbOf (key) - norm * 3.0103;
        const double y = fixedKnee * softplus ((level - (mapped - headroom)) / fixedKnee);
        return y * (slope + curvature * y);
    }
    const double driveThreshold = -0.062407 * threshold + mapped - headroom - 3.59462;
    const double x = dbOf (key * 0.55 / 1.45) - driveThreshold;
    const double s = std::clamp (0.989293 * slope, 0.0, 0.999), share = 0.471383;
    const double driveKnee = std::max (fixedKnee * 0.167825 * std::pow (ratio * 0.25, 1.14788), 0.1);
    const double y = driveKnee * softplus (x / driveKnee);
    const double bumpKnee = 7.43449 * kneeFactor, bumpPosition = -7.21197 * kneeFactor;
    return y * ((1.0 - share) * s + std::max (curvature - 8.651743e-05, 0.0) * y)
           + softplus ((x - bumpPosition) / bumpKnee) * share * s * bumpKnee;
}

// Settles an engine on a steady positive external key (one second) and returns the meter.
float settleOnSteadyKey (ParameterSnapshot s, double key)
{
    s.extSc = true;
    s.stereoMode = 2;
    s.os = 0;
    CompressorEngine engine;
    engine.prepare (rate, 480, 2, s);
    Block sidechain (2, 480, (float) key);
    for (int block = 0; block < 100; ++block)
    {
        Block silent (2, 480);
        run (engine, silent, &sidechain);
    }
    return engine.gainReductionDb();
}

struct Settled
{
    float meterDb;       // the engine's gain-reduction meter on the last block
    double meanCellDb;   // mean reduction of the cell gains over the last block
    double outputDropDb; // output level against the same engine with the cell off
};

// A 1 kHz tone of `levelDb` dBFS for half a second through the engine and through a twin with
// the threshold at 20 dBu (cell off, same make-up).
Settled settleOnTone (ParameterSnapshot s, double levelDb)
{
    CompressorEngine engine, off;
    engine.prepare (rate, 480, 2, s);
    s.threshold = 20.0f;
    off.prepare (rate, 480, 2, s);
    const Inspect x { engine };
    double sum = 0.0, sumOff = 0.0, cell = 0.0;
    for (int block = 0; block < 50; ++block)
    {
        Block a = tone (2, 480, block * 480L, std::pow (10.0, levelDb / 20.0)), b = a;
        run (engine, a);
        run (off, b);
        if (block < 40)
            continue;
        for (int i = 0; i < 480; ++i)
        {
            sum += (double) a[0][(std::size_t) i] * a[0][(std::size_t) i];
            sumOff += (double) b[0][(std::size_t) i] * b[0][(std::size_t) i];
        }
    }
    for (int i = 0; i < 480; ++i)
        cell -= dbOf (x.cellGain (0)[i]) / 480.0;
    return { engine.gainReductionDb(), cell, 10.0 * std::log10 (sumOff / sum) };
}

const char* const modeNames[] = { "Fixed", "Fix/Man", "Manual" };
} // namespace

//==============================================================================
// A steady key settles exactly on the cell's static curve, for every character and
// attack/release mode, through threshold, ratio and headroom.
TEST (EngineCompression, SteadyKeySettlesOnTheStaticCurve)
{
    struct Point { float threshold, ratio, headroom; double keyDb; };
    const Point points[] = { { -20.0f, 2.0f, 18.0f, -20.0 }, { 0.0f, 4.0f, 18.0f, -6.0 },
                             { -10.0f, 10.0f, 24.0f, -12.0 }, { -30.0f, 3.0f, 12.0f, -30.0 },
                             { 10.0f, 6.0f, 18.0f, -3.0 } };
    for (int character = 0; character < 4; ++character)
        for (int arMode = 0; arMode < 3; ++arMode)
            for (const auto& p : points)
            {
                ParameterSnapshot s;
                s.character = character;
                s.arMode = arMode;
                s.threshold = p.threshold;
                s.ratio = p.ratio;
                s.headroom = p.headroom;
                const double key = std::pow (10.0, p.keyDb / 20.0);
                const double expected = staticReduction (character, arMode, p.threshold, p.ratio, p.headroom, key);
                ASSERT_GT (expected, 0.2) << "character " << character << " " << modeNames[arMode] << " key " << p.keyDb;
                EXPECT_NEAR (settleOnSteadyKey (s, key), expected, 0.01)
                    << "character " << character << " " << modeNames[arMode] << " threshold " << p.threshold << " ratio "
                    << p.ratio << " headroom " << p.headroom << " key " << p.keyDb;
            }

    // The worked case: "Fixed", Classic, ratio 2, the level 10 dB above the Fixed threshold
    // (threshold -10 dBu at 18 dBu headroom puts it at -20.30 dB) reduces by about 6.39 dB.
    ParameterSnapshot s;
    s.arMode = 0;
    s.ratio = 2.0f;
    s.threshold = -10.0f;
    const double fixedThreshold = -10.0 * 1.09004 + 8.67527 - 0.0764574 - 18.0;
    const double key = std::pow (10.0, (fixedThreshold + 10.0 - 3.7235) / 20.0);
    EXPECT_NEAR (settleOnSteadyKey (s, key), 6.39, 0.01);
}

// A steady tone: more level, a higher ratio or a lower threshold never reduce less; the output
// drops by what the cell's gains say, and the meter reads the largest reduction.
TEST (EngineCompression, SteadyToneIsReducedMonotonicallyAndAsMetered)
{
    for (int character = 0; character < 4; ++character)
        for (int arMode = 0; arMode < 3; ++arMode)
        {
            SCOPED_TRACE (testing::Message() << "character " << character << " " << modeNames[arMode]);
            ParameterSnapshot s;
            s.character = character;
            s.arMode = arMode;
            s.threshold = -20.0f;
            s.ratio = 4.0f;

            float previous = 0.0f;
            for (double level : { -30.0, -20.0, -10.0, 0.0 })
            {
                const Settled r = settleOnTone (s, level);
                EXPECT_GT (r.meterDb, previous + 1.0f) << "level " << level;
                previous = r.meterDb;
                // The meter reads the deepest point of the block; the mean lies just below it.
                EXPECT_LE (r.meanCellDb, r.meterDb + 1e-4) << "level " << level;
                EXPECT_GT (r.meanCellDb, r.meterDb - 1.0) << "level " << level;
                EXPECT_NEAR (r.outputDropDb, r.meanCellDb, 0.3) << "level " << level;
            }

            // Ratio, at a level well above the threshold (the knee and the ratio's threshold shift
            // make the ratio's effect near the threshold non-monotonic).
            previous = 0.0f;
            for (float ratio : { 2.0f, 4.0f, 10.0f })
            {
                ParameterSnapshot t = s;
                t.ratio = ratio;
                const Settled r = settleOnTone (t, -6.0);
                EXPECT_GT (r.meterDb, previous + 0.3f) << "ratio " << ratio;
                previous = r.meterDb;
            }

            previous = 100.0f;
            for (float threshold : { -30.0f, -20.0f, -10.0f, 0.0f })
            {
                ParameterSnapshot t = s;
                t.threshold = threshold;
                const Settled r = settleOnTone (t, -6.0);
                EXPECT_LT (r.meterDb, previous - 1.0f) << "threshold " << threshold;
                EXPECT_GT (r.meterDb, 0.0f) << "threshold " << threshold;
                previous = r.meterDb;
            }
        }
}

// A 1 kHz tone stepping from -40 to -10 dBFS at the parameters' defaults (threshold -10 dBu):
// the reduction builds over tens of milliseconds; when the tone stops it first falls evenly in dB
// (the cell's drive releasing) and then dies away exponentially (the photoresistor's slow part).
TEST (EngineCompression, ReductionBuildsAndReleasesInTwoStages)
{
    CompressorEngine engine;
    ParameterSnapshot s;
    s.threshold = -10.0f;
    engine.prepare (rate, 512, 2, s);
    std::vector<float> meter; // one reading per millisecond
    for (int ms = 0; ms < 1800; ++ms)
    {
        const double level = ms < 500 ? -40.0 : ms < 1200 ? -10.0 : -200.0;
        Block b = tone (2, 48, ms * 48L, std::pow (10.0, level / 20.0));
        run (engine, b);
        meter.push_back (engine.gainReductionDb());
    }
    const float quiet = meter[499], settled = meter[1199];
    EXPECT_LT (quiet, 0.5f);
    EXPECT_GT (settled, 5.0f);

    // Attack: under half of it after 3 ms, most of it after 25 ms, all of it after 100 ms.
    EXPECT_LT (meter[502] - quiet, 0.5f * (settled - quiet));
    EXPECT_GT (meter[525] - quiet, 0.8f * (settled - quiet));
    EXPECT_NEAR (meter[600], settled, 0.05f * settled);
    for (int ms = 500; ms < 600; ++ms)
        ASSERT_LE (meter[(std::size_t) ms], meter[(std::size_t) ms + 1] + 1e-3f) << ms;

    // Release, first stage: even steps in dB over 10 ms windows.
    const float d1 = meter[1205] - meter[1215], d2 = meter[1215] - meter[1225], d3 = meter[1225] - meter[1235];
    EXPECT_GT (d1, 0.8f);
    EXPECT_NEAR (d2 / d1, 1.0f, 0.35f);
    EXPECT_NEAR (d3 / d2, 1.0f, 0.15f);
    // Second stage: equal ratios (an exponential tail) and a much slower fall.
    const float r1 = meter[1270] / meter[1260], r2 = meter[1290] / meter[1280], r3 = meter[1310] / meter[1300];
    EXPECT_LT (r1, 0.9f);
    EXPECT_NEAR (r2, r1, 0.03f);
    EXPECT_NEAR (r3, r2, 0.03f);
    EXPECT_LT (meter[1260] - meter[1270], 0.25f * d2);
    EXPECT_GT (meter[1300], 0.0f);
    for (int ms = 1200; ms < 1799; ++ms)
        ASSERT_GE (meter[(std::size_t) ms], meter[(std::size_t) ms + 1] - 1e-3f) << ms;
}

// A threshold of 20 dBu or more (NaN counts as 20) fades the cell out over 20 ms; from then on
// every cell gain is exactly 1 and the meter reads exactly 0.
TEST (EngineCompression, ThresholdAtTwentyTurnsTheCellOff)
{
    for (float off : { 20.0f, 25.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.threshold = -20.0f;
        engine.prepare (rate, 512, 2, s);
        const Inspect x { engine };
        for (int block = 0; block < 50; ++block)
        {
            Block b = tone (2, 480, block * 480L, 0.5);
            run (engine, b);
        }
        ASSERT_GT (engine.gainReductionDb(), 5.0f);

        s.threshold = off;
        engine.setParameters (s);
        for (int block = 50; block < 60; ++block)
        {
            Block b = tone (2, 480, block * 480L, 0.5);
            run (engine, b);
            if (block < 52) // still fading out: the last step lands on sample 960
            {
                EXPECT_GT (engine.gainReductionDb(), 0.0f) << off << " " << block;
                continue;
            }
            EXPECT_EQ (engine.gainReductionDb(), 0.0f) << off << " " << block;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 480; ++i)
                    ASSERT_EQ (x.cellGain (c)[i], 1.0f) << off << " " << block << " " << i;
        }
    }
}

// While the parameters stand still the host's block size changes nothing.
TEST (EngineCompression, HostBlockSizeChangesNothing)
{
    ParameterSnapshot s;
    s.threshold = -25.0f;
    s.ratio = 6.0f;
    s.stereoMode = 3;
    s.scHpf = 90.0f;
    s.character = 3;
    s.drive = 2.0f;
    const int total = 30000;
    const Block input = program (total, 0);

    struct Partition { int prepared; int pattern; };
    std::vector<Block> outputs;
    for (const auto& p : { Partition { 512, 0 }, Partition { 512, 1 }, Partition { 100, 2 }, Partition { 1024, 3 } })
    {
        CompressorEngine engine;
        engine.prepare (rate, p.prepared, 2, s);
        Block out = input;
        for (int pos = 0, k = 0; pos < total; ++k)
        {
            int n = 512;
            if (p.pattern == 1)
                n = 1 + (k * 211) % 1100;
            else if (p.pattern == 2)
                n = 333;
            else if (p.pattern == 3)
                n = k % 2 == 0 ? 1 : 2047;
            n = std::min (n, total - pos);
            float* channels[2] = { out[0].data() + pos, out[1].data() + pos };
            engine.process (channels, 2, n, nullptr, 0);
            pos += n;
        }
        outputs.push_back (out);
    }
    for (std::size_t k = 1; k < outputs.size(); ++k)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < total; ++i)
                ASSERT_EQ (bitsOf (outputs[k][c][(std::size_t) i]), bitsOf (outputs[0][c][(std::size_t) i]))
                    << "partition " << k << " channel " << c << " sample " << i;

    // And it did compress.
    double in = 0.0, out = 0.0;
    for (int i = total / 2; i < total; ++i)
    {
        in += (double) input.data[0][(std::size_t) i] * input.data[0][(std::size_t) i];
        out += (double) outputs[0][0][(std::size_t) i] * outputs[0][0][(std::size_t) i];
    }
    EXPECT_GT (10.0 * std::log10 (in / out), 2.0);
}

// Identical channels stay identical when the unit's channels are matched (serial 1, or tolerance
// Off); a serial with stored deviations makes the two channels of the cell differ.
TEST (EngineCompression, ChannelsAreSymmetricWithoutUnitVariation)
{
    struct Case { int serial; int tolerance; bool symmetric; };
    // Serial 733 deviates in channel 0's release alone, which the cell uses between the peaks of
    // a tone.
    for (const auto& k : { Case { 1, 2, true }, Case { 1104, 0, true }, Case { 1104, 2, false }, Case { 733, 1, false } })
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.threshold = -20.0f;
        s.stereoMode = 2;
        s.unitSerial = k.serial;
        s.tolerance = k.tolerance;
        engine.prepare (rate, 512, 2, s);
        const Inspect x { engine };
        bool same = true;
        for (int block = 0; block < 40; ++block)
        {
            Block b = tone (2, 480, block * 480L, 0.3);
            run (engine, b);
            for (int i = 0; i < 480; ++i)
                same = same && x.cellGain (0)[i] == x.cellGain (1)[i];
        }
        EXPECT_EQ (same, k.symmetric) << k.serial << " " << k.tolerance;
        EXPECT_GT (engine.gainReductionDb(), 3.0f);
    }
}

// The external key alone decides the reduction of the main signal.
TEST (EngineCompression, ExternalKeyCompressesTheMainSignal)
{
    for (bool external : { false, true })
    {
        CompressorEngine engine, off;
        ParameterSnapshot s;
        s.threshold = -20.0f;
        s.extSc = external;
        s.os = 0;
        engine.prepare (rate, 480, 2, s);
        s.threshold = 20.0f;
        off.prepare (rate, 480, 2, s);
        double sum = 0.0, sumOff = 0.0;
        for (int block = 0; block < 40; ++block)
        {
            Block a = tone (2, 480, block * 480L, 0.01, 440.0), b = a; // -40 dBFS: hardly any reduction
            Block key = tone (2, 480, block * 480L, 0.5, 200.0);
            run (engine, a, &key);
            run (off, b, &key);
            if (block >= 30)
                for (int i = 0; i < 480; ++i)
                {
                    sum += (double) a[0][(std::size_t) i] * a[0][(std::size_t) i];
                    sumOff += (double) b[0][(std::size_t) i] * b[0][(std::size_t) i];
                }
        }
        const double drop = 10.0 * std::log10 (sumOff / sum);
        if (external)
        {
            EXPECT_GT (engine.gainReductionDb(), 5.0f);
            EXPECT_NEAR (drop, engine.gainReductionDb(), 0.5);
        }
        else
        {
            EXPECT_LT (engine.gainReductionDb(), 1.0f);
            EXPECT_LT (drop, 1.0);
        }
    }
}

// NaN and infinity in the sidechain count as silence: the next blocks come out finite and the
// compression goes on.
TEST (EngineCompression, NonFiniteSidechainLeavesFiniteCompressingOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float bad : { nan, inf, -inf })
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.threshold = -20.0f;
        s.extSc = true;
        s.scHpf = 100.0f; // the sidechain filter's recursions must not keep a NaN either
        s.character = 3;  // nor the detector shelf's
        engine.prepare (rate, 512, 2, s);
        for (int block = 0; block < 20; ++block)
        {
            Block a = tone (2, 480, block * 480L, 0.2);
            Block key = tone (2, 480, block * 480L, 0.5, 300.0);
            if (block == 5)
            {
                key[0][17] = bad;
                key[1][300] = bad;
            }
            run (engine, a, &key);
            for (int c = 0; c < 2; ++c)
            {
                for (float v : a[c])
                    ASSERT_TRUE (std::isfinite (v)) << bad << " block " << block;
            }
            ASSERT_TRUE (std::isfinite (engine.gainReductionDb()));
            if (block >= 5)
            {
                EXPECT_GT (engine.gainReductionDb(), 5.0f) << bad << " block " << block;
            }
        }
    }
}
