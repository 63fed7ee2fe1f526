// The opto cell's gain computer: detectors, link, static curves, drive ballistics, the
// photoresistor and the gain with its on/off fade.
#include "engine/OptoCell.h"
#include "engine/SimdDispatch.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using morvast::CellCoefficients;
using morvast::CellSettings;
using morvast::DetectorBallistics;
using morvast::OptoCell;
using morvast::OptoCellChannel;

using morvast::test::settingsWith;
using morvast::test::preparedCell;

namespace
{
// Sample rate shared by every helper and cell here; durations in seconds become sample counts
// through it, e.g. 0.1 s gives 4800 samples.
constexpr double fs = 48000.0;
constexpr double pi = 3.14159265358979323846;

double toDb (double gain) { return 20.0 * std::log10 (gain); }

// Mono run of an arbitrary signal; returns the gains.
std::vector<float> run (OptoCell& cell, const std::vector<float>& in)
{
    // Every gain starts at -1, an impossible gain, so a sample that process leaves unwritten fails
    // the later checks on gains above 0 or equal to 1.
    std::vector<float> gains (in.size(), -1.0f);
    const float* det[] = { in.data() };
    float* g[] = { gains.data() };
    // One detector channel, no link signal, no makeup buffer and no morph curve, all in a single
    // block; successive calls on the same cell continue from the state the previous call left.
    cell.process (det, nullptr, g, nullptr, 1, (int) in.size(), nullptr);
    return gains;
}

// The sample count truncates toward zero.
std::vector<float> constant (float x, double seconds) { return std::vector<float> ((size_t) (seconds * fs), x); }

std::vector<float> sine (double amplitude, double seconds, double hz = 1000.0)
{
    // The phase starts at 0, so the first sample is exactly 0.
    std::vector<float> v ((size_t) (seconds * fs));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (float) (amplitude * std::sin (2.0 * pi * hz * (double) i / fs));
    return v;
}

// Reference curves with exact softplus, for the static characteristics.
double softplus (double t) { return t > 0.0 ? t + std::log1p (std::exp (-t)) : std::log1p (std::exp (t)); }

// Mirror of a static curve. The input x, in dB above threshold, is first smoothed around the knee:
// knee * softplus(x / knee) tends to x well above 0 and to 0 well below. It is then mapped through
// y * (curvature * y + slope), pulled softly under the ceiling and floored at 0.
double referenceCurve (double x, double slope, double knee, double curvature, double ceiling, double softness)
{
    const double y = knee * softplus (x / knee);
    double r = y * (y * curvature + slope);
    // The soft ceiling applies only within 12 softness widths of the ceiling. Below that its term
    // is at most softness * softplus(-12), about 6e-6 of the softness, so skipping it changes
    // nothing the tolerances can see.
    if (r > ceiling - 12.0 * softness)
        r -= softness * softplus ((r - ceiling) / softness);
    // Anything at or below 1e-6 dB counts as no reduction, so quiet keys give exactly 0.
    return r > 1e-6 ? r : 0.0;
}

double referenceFixed (double x, const CellCoefficients& K)
{
    return referenceCurve (x, K.fixedSlope, K.fixedKnee, K.fixedCurvature, K.ceiling, K.ceilingSoftness);
}

double referenceDrive (double x, const CellCoefficients& K)
{
    // The drive curve has the same shape with its own slope, knee and curvature, plus a bump term
    // added afterwards.
    double r = referenceCurve (x, K.driveSlope, K.driveKnee, K.driveCurvature, K.ceiling, K.ceilingSoftness);
    // The bump is a second softplus ramp around bumpPosition, scaled so that well above that
    // position it rises by bumpSlope dB per dB.
    const double b = softplus ((x - K.bumpPosition) / K.bumpKnee) * K.bumpSlope * K.bumpKnee;
    // The bump counts only once it exceeds 1e-6, and the sum is then capped hard at the ceiling
    // rather than softly.
    if (b > 1e-6)
        r = std::min (r + b, (double) K.ceiling);
    return r;
}

DetectorBallistics detectorWithExponent (float p)
{
    // A lone detector outside any cell; only the detector exponent is changed from the default
    // model.
    DetectorBallistics d;
    d.model.values[morvast::CellModelParams::detectorExponent] = p;
    d.sampleRate = fs;
    // prepare runs after the model and sample rate are set, since it derives the fields the tests
    // read, such as squareLaw, levelNorm, levelCoef and dropRatio.
    d.prepare();
    return d;
}
} // namespace

TEST (OptoCellGain, NothingIsWrittenBeforePrepareOrForEmptyBlocks)
{
    // This cell is never prepared, so process must leave both the gains and the makeup buffer
    // untouched.
    OptoCell unprepared;
    unprepared.setParameters (settingsWith (-20.0f));
    std::vector<float> in (64, 0.5f), g (64, -7.0f), m (64, -7.0f);
    const float* det[] = { in.data() };
    float* gains[] = { g.data() };
    unprepared.process (det, nullptr, gains, m.data(), 1, 64, nullptr);
    OptoCell prepared = preparedCell (settingsWith (-20.0f));
    // A prepared cell given zero samples here, then zero channels, must also write nothing.
    prepared.process (det, nullptr, gains, m.data(), 1, 0, nullptr);
    prepared.process (det, nullptr, gains, m.data(), 0, 64, nullptr);
    for (size_t i = 0; i < 64; ++i)
    {
        // -7 is the fill value; any write would replace it.
        ASSERT_EQ (g[i], -7.0f);
        ASSERT_EQ (m[i], -7.0f);
    }
}

TEST (OptoCellGain, AnInactiveCellGivesExactlyUnityAndStillWritesTheMakeup)
{
    // Threshold 20 with ratio 10. With these settings the cell is expected to stay off, so even a
    // sine of amplitude 3 with a fully linked second channel leaves both gains at exactly 1.
    OptoCell cell = preparedCell (settingsWith (20.0f, 10.0f));
    std::vector<float> left = sine (3.0, 0.1), right = constant (-50.0f, 0.1);
    // The makeup buffer starts at -1, so the check below proves it is written even while the gain
    // is bypassed; the link signal is 1 on every sample.
    std::vector<float> g0 (left.size()), g1 (left.size()), m (left.size(), -1.0f), link (left.size(), 1.0f);
    const float* det[] = { left.data(), right.data() };
    float* gains[] = { g0.data(), g1.data() };
    cell.process (det, link.data(), gains, m.data(), 2, (int) left.size(), nullptr);
    // 10^(-1.1932 / 20), about 0.8716.
    const float expectedMakeup = (float) std::pow (10.0, -1.1932 / 20.0);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (g0[i], 1.0f);
        ASSERT_EQ (g1[i], 1.0f);
        ASSERT_NEAR (m[i], expectedMakeup, 1e-5f);
    }
}

TEST (OptoCellGain, DetectorNormalisationAndRectifiers)
{
    // One expectation per detector exponent: whether the detector takes the square-law branch, its
    // levelNorm, and the settled dB reading of a constant 1.0.
    struct Case
    {
        float exponent;
        bool squareLaw;
        double levelNorm;
        double constantOneDb; // the level of a constant input of 1.0
    };
    // A NaN exponent is expected to behave exactly like exponent 2. For exponent 1, log2(2 / pi)
    // is about -0.6515, so levelNorm is about -1.3030 and a constant 1.0 settles at about 1.3030 *
    // 3.0103 = 3.922 dB.
    const Case cases[] = { { 2.0f, true, -1.0, 3.0103 }, { 1.16853f, false, -1.2369, 3.7235 }, { NAN, true, -1.0, 3.0103 },
                           { 1.0f, false, 2.0 * std::log2 (2.0 / pi), -2.0 * std::log2 (2.0 / pi) * 3.0103 } };
    for (const auto& c : cases)
    {
        DetectorBallistics d = detectorWithExponent (c.exponent);
        EXPECT_EQ (d.squareLaw, c.squareLaw) << c.exponent;
        EXPECT_NEAR (d.levelNorm, c.levelNorm, 1e-4) << c.exponent;
        float level = 0.0f;
        // 4800 samples (0.1 s) at input 1.0 let the level one-pole settle.
        for (int i = 0; i < 4800; ++i)
            level = d.process (1.0f, true);
        EXPECT_NEAR (level, c.constantOneDb, 2e-3) << c.exponent;
        EXPECT_EQ (d.process (1.0f, false), -300.0f) << "no level without the Fixed path";
    }

    // The level one-pole smooths only across samples with the Fixed path in use: after a
    // stretch without it the state restarts at the new input.
    DetectorBallistics restart = detectorWithExponent (2.0f);
    restart.process (0.5f, true);
    // From a zero state, square-law input 0.5 contributes 0.25, and the one-pole closes levelCoef
    // of the gap: 0 + (0.25 - 0) * levelCoef.
    EXPECT_NEAR (restart.levelState, 0.25f * restart.levelCoef, 1e-7f);
    restart.process (0.5f, false);
    restart.process (1.0f, true);
    // The sample with the flag false broke the run, so the next used sample loads its squared
    // input 1.0 directly instead of smoothing toward it.
    EXPECT_EQ (restart.levelState, 1.0f);
    restart.process (0.0f, true);
    // Smoothing resumes: 1 + (0 - 1) * levelCoef.
    EXPECT_NEAR (restart.levelState, 1.0f - restart.levelCoef, 1e-6f);

    // A sine of amplitude A reads about 20 log10 A on average with the nominal exponent.
    DetectorBallistics d = detectorWithExponent (1.16853f);
    // 0.2 s of a 0.5-amplitude sine; only the second half is averaged, after the detector has
    // settled.
    const auto s = sine (0.5, 0.2);
    double sum = 0.0;
    int count = 0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const float level = d.process (s[i], true);
        // Readings at the -300 floor, or anywhere below -290, are left out of the average.
        if (i >= s.size() / 2 && level > -290.0f)
        {
            // Each dB reading is turned back into the detector's own domain using the exponent,
            // averaged there and converted back to dB below. The result should sit near -6.02 dB,
            // the level of amplitude 0.5.
            sum += std::pow (10.0, level / 10.0 * 1.16853 / 2.0);
            ++count;
        }
    }
    EXPECT_NEAR (10.0 * 2.0 / 1.16853 * std::log10 (sum / count), toDb (0.5), 0.3);

    // The envelope counts the negative half-wave fully and the positive one at 0.379.
    DetectorBallistics e = detectorWithExponent (1.16853f);
    EXPECT_FLOAT_EQ (e.envelopeNegativeGain, 1.0f);
    // 0.55 / 1.45 is about 0.3793.
    EXPECT_NEAR (e.envelopePositiveGain, 0.55 / 1.45, 1e-6);
}

TEST (OptoCellGain, DeadZoneOnTheNegativeHalfWave)
{
    struct Case
    {
        float x;
        bool levelInput;
    };
    // -0.05 and -0.0999 lie inside the dead zone and give the level nothing; -0.2 lies beyond it;
    // positive 0.05 is not affected by the zone.
    for (const Case c : { Case { -0.05f, false }, Case { -0.0999f, false }, Case { -0.2f, true }, Case { 0.05f, true } })
    {
        // Square-law detector with a 0.1 dead zone set directly after prepare; each case runs one
        // sample from a zero state.
        DetectorBallistics d = detectorWithExponent (2.0f);
        d.deadZone = 0.1f;
        d.process (c.x, true);
        EXPECT_EQ (d.levelState > 0.0f, c.levelInput) << c.x;
        if (c.x < -0.1f)
        {
            // Beyond the zone only the excess counts: -0.2 gives (0.2 - 0.1)^2 = 0.01, times
            // levelCoef for the first step from zero.
            EXPECT_NEAR (d.levelState, (-c.x - 0.1f) * (-c.x - 0.1f) * d.levelCoef, 1e-7) << c.x;
        }
        EXPECT_GT (d.envelope, 0.0f) << "the envelope has no dead zone";
    }
}

TEST (OptoCellGain, DetectorInputsAreBoundedAndNaNCountsAsZero)
{
    // Each case is one sample into a fresh square-law detector. level is the rectified input
    // before squaring, and envelope is the input to the envelope's attack one-pole.
    struct Case
    {
        float x;
        double level; // rectified level input before squaring
        double envelope;
    };
    // Both paths are bounded at 10000, and the envelope applies its 0.55 / 1.45 weighting of the
    // positive half-wave before the bound. So 20000 gives about 7586 and passes, while 30000 would
    // give about 11379 and is held at 10000. Negative and infinite inputs hit the bound directly,
    // and NaN gives 0 to both.
    const Case cases[] = { { 5000.0f, 5000.0, 5000.0 * 0.55 / 1.45 }, { 20000.0f, 10000.0, 20000.0 * 0.55 / 1.45 }, { 30000.0f, 10000.0, 10000.0 },
                           { -1.0e9f, 10000.0, 10000.0 },    { NAN, 0.0, 0.0 }, { INFINITY, 10000.0, 10000.0 } };
    for (const auto& c : cases)
    {
        DetectorBallistics d = detectorWithExponent (2.0f);
        d.process (c.x, true);
        // The tolerance is relative, since squared values reach 1e8.
        EXPECT_NEAR (d.levelState, c.level * c.level * d.levelCoef, 1e-6 * std::max (1.0, c.level * c.level)) << c.x;
        EXPECT_NEAR (d.envelope, c.envelope * d.envelopeAttackCoef, 1e-6 * std::max (1.0, c.envelope)) << c.x;
    }
}

TEST (OptoCellGain, EnvelopeDecaysSlowlyThenFastBelowTheDropPoint)
{
    // The two detectors differ only in envelopeDropDb. It is 0 in the second, which makes its
    // dropRatio 0, so the decay check below expects the slow rate throughout. The nominal one gets
    // 10^(-3 / 20), about 0.708.
    DetectorBallistics nominal = detectorWithExponent (1.16853f);
    DetectorBallistics noDrop = detectorWithExponent (1.16853f);
    noDrop.model.values[morvast::CellModelParams::envelopeDropDb] = 0.0f;
    noDrop.prepare();
    EXPECT_EQ (noDrop.dropRatio, 0.0f);
    EXPECT_NEAR (nominal.dropRatio, std::pow (10.0, -3.0 / 20.0), 1e-6);

    for (auto* d : { &nominal, &noDrop })
    {
        // 480 samples of -1 (10 ms) charge the envelope and its peak to about 1. The flag is
        // false, so only the envelope runs here.
        for (int i = 0; i < 480; ++i)
            d->process (-1.0f, false);
        EXPECT_NEAR (d->peak, 1.0f, 1e-4f);
    }
    for (int i = 0; i < 4800; ++i)
    {
        const float before = nominal.envelope;
        const float beforeNoDrop = noDrop.envelope;
        nominal.process (0.0f, false);
        noDrop.process (0.0f, false);
        if (beforeNoDrop > 0.0f)
        {
            ASSERT_NEAR (noDrop.envelope / beforeNoDrop, noDrop.envelopeSlowDecay, 1e-6) << i;
        }
        if (before > 0.0f)
        {
            // Per-sample decay ratio: slow while the envelope is above dropRatio times the peak
            // (about 0.708 after a 1.0 peak), fast once below.
            ASSERT_NEAR (nominal.envelope / before,
                         before > nominal.dropRatio * nominal.peak ? nominal.envelopeSlowDecay : nominal.envelopeFastDecay, 1e-6)
                << i;
        }
    }
    // After 0.1 s, the fast stretch has left the nominal envelope below the one that only decayed
    // slowly.
    EXPECT_LT (nominal.envelope, noDrop.envelope);
}

TEST (OptoCellGain, LinkTiesTheChannelsTogether)
{
    // Two channels' level (dB) and envelope before linking, and the values expected afterwards.
    struct Case
    {
        float lambda;
        float level[2], envelope[2];
        float expectedLevel[2], expectedEnvelope[2];
    };
    // Halfway in amplitude between -20 dB (0.1) and -6 dB (0.501): the mean 0.3006 reads about
    // -10.44 dB.
    const double quietToHalfway = toDb ((std::pow (10.0, -20.0 / 20.0) + std::pow (10.0, -6.0 / 20.0)) / 2.0);
    // The quieter channel moves toward the louder by lambda in linear amplitude, and the louder
    // never changes. Lambda 1 copies the louder values, lambda 3 acts like 1, lambda 0 and NaN
    // leave both alone, and two silent channels stay at -300. In the last case, 0.25 of -12 dB
    // (0.251) is about 0.0628, or -24.04 dB, and 0.25 of envelope 0.2 is 0.05.
    const Case cases[] = {
        { 1.0f, { -6.0f, -20.0f }, { 0.5f, 0.1f }, { -6.0f, -6.0f }, { 0.5f, 0.5f } },
        { 3.0f, { -6.0f, -20.0f }, { 0.1f, 0.5f }, { -6.0f, -6.0f }, { 0.5f, 0.5f } },
        { 0.5f, { -6.0f, -20.0f }, { 0.5f, 0.1f }, { -6.0f, (float) quietToHalfway }, { 0.5f, 0.3f } },
        { 0.0f, { -6.0f, -20.0f }, { 0.5f, 0.1f }, { -6.0f, -20.0f }, { 0.5f, 0.1f } },
        { NAN, { -6.0f, -20.0f }, { 0.5f, 0.1f }, { -6.0f, -20.0f }, { 0.5f, 0.1f } },
        { 0.5f, { -300.0f, -300.0f }, { 0.0f, 0.0f }, { -300.0f, -300.0f }, { 0.0f, 0.0f } },
        { 0.25f, { -300.0f, -12.0f }, { 0.0f, 0.2f }, { (float) toDb (0.25 * std::pow (10.0, -12.0 / 20.0)), -12.0f }, { 0.05f, 0.2f } },
    };
    for (const auto& c : cases)
    {
        float level[2] = { c.level[0], c.level[1] }, envelope[2] = { c.envelope[0], c.envelope[1] };
        // linkDetectors is static and rewrites both arrays in place.
        OptoCell::linkDetectors (level, envelope, c.lambda);
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_NEAR (level[k], c.expectedLevel[k], 1e-3f) << c.lambda << " channel " << k;
            EXPECT_NEAR (envelope[k], c.expectedEnvelope[k], 1e-6f) << c.lambda << " channel " << k;
        }
    }
}

TEST (OptoCellGain, FixedCurveWorkedCase)
{
    // Level 10 dB above the Fixed threshold at ratio 2 (Classic): y * 0.57123 with
    // y = 6.33609 * softplus(10 / 6.33609), about 6.39 dB.
    const OptoCell cell = preparedCell (settingsWith (-20.0f, 2.0f, 0));
    // A local copy of channel 0, stepped by hand.
    OptoCellChannel ch = cell.channel (0);
    // The first argument is the level fed to the Fixed curve, here 10 dB above fixedThreshold; the
    // second is 0.
    ch.processSample (cell.getCoefficients().fixedThreshold + 10.0f, 0.0f, cell);
    const double y = 6.33609 * softplus (10.0 / 6.33609);
    // 10 / 6.33609 is about 1.578, and softplus adds about 0.188, so y is about 11.19; times
    // 0.57123 that gives about 6.39 dB.
    EXPECT_NEAR (ch.fixedReduction, y * 0.57123, 2e-3);
    EXPECT_NEAR (ch.fixedReduction, 6.39, 0.01);
}

TEST (OptoCellGain, StaticCurvesMatchTheCoefficients)
{
    // Settled gain for a constant key, through detector, curve, drive and photoresistor:
    // Fixed reads the level (a constant x reads 20 log10 x + 3.72 dB with the nominal exponent),
    // the cell modes read the envelope (a negative constant x reads 20 log10 |x|).
    struct Case
    {
        // arMode 0 uses the Fixed curve on the level; modes 1 and 2 use the drive curve on the
        // envelope, which is why their keys are negative.
        int arMode;
        float threshold, ratio;
        int character;
        float key;
    };
    // Each case must settle at a reduction above 0.1 dB. Worked example: Fixed key 0.3 reads
    // -10.46 + 3.72 = -6.73 dB before fixedThreshold is subtracted.
    const Case cases[] = {
        { 0, -20.0f, 2.0f, 0, 0.3f },  { 0, -20.0f, 4.0f, 0, 0.3f },  { 0, -30.0f, 10.0f, 0, 0.9f }, { 0, 0.0f, 3.0f, 1, 0.6f },
        { 0, -10.0f, 6.0f, 2, 0.5f },  { 2, -20.0f, 2.0f, 0, -0.3f }, { 2, -20.0f, 4.0f, 0, -0.3f }, { 2, -30.0f, 10.0f, 3, -0.9f },
        { 2, 0.0f, 3.0f, 1, -0.6f },  { 1, -20.0f, 3.0f, 0, -0.3f }, { 2, -10.0f, 6.0f, 2, -0.2f },
    };
    for (const auto& c : cases)
    {
        OptoCell cell = preparedCell (settingsWith (c.threshold, c.ratio, c.arMode, c.character));
        // 2 s of a constant key, so only the settled last gain is compared.
        const auto gains = run (cell, constant (c.key, 2.0));
        const auto& K = cell.getCoefficients();
        double expectedDb;
        if (c.arMode == 0)
            expectedDb = referenceFixed (toDb (c.key) + 3.7235 - K.fixedThreshold, K);
        else
            expectedDb = referenceDrive (toDb (-c.key) - K.driveThreshold, K);
        // The tolerance is 0.01 dB plus 0.2 % of the expected reduction.
        EXPECT_NEAR (-toDb (gains.back()), expectedDb, 0.01 + 0.002 * expectedDb)
            << "mode " << c.arMode << " thr " << c.threshold << " ratio " << c.ratio << " key " << c.key;
        // Keeps a case from passing trivially with no compression.
        EXPECT_GT (expectedDb, 0.1) << "each case compresses: mode " << c.arMode << " key " << c.key;
    }
}

TEST (OptoCellGain, ReductionGrowsWithLevelAndRatio)
{
    // A fresh cell for each point at threshold -25. The keys are negative constants from -40 to -3
    // dB, each held for 1 s.
    for (int arMode : { 0, 1, 2 })
    {
        // -1 lets the first comparison in each sweep pass; the ratio sweep compares only the -3 dB
        // point.
        double previousByRatio = -1.0;
        for (float ratio : { 2.0f, 3.0f, 4.0f, 6.0f, 10.0f })
        {
            double previousByLevel = -1.0;
            for (double levelDb : { -40.0, -30.0, -20.0, -10.0, -3.0 })
            {
                OptoCell cell = preparedCell (settingsWith (-25.0f, ratio, arMode));
                const auto gains = run (cell, constant ((float) -std::pow (10.0, levelDb / 20.0), 1.0));
                const double reduction = -toDb (gains.back());
                EXPECT_GT (reduction, previousByLevel) << "mode " << arMode << " ratio " << ratio << " level " << levelDb;
                previousByLevel = reduction;
                if (levelDb == -3.0)
                {
                    EXPECT_GT (reduction, previousByRatio) << "mode " << arMode << " ratio " << ratio;
                    previousByRatio = reduction;
                }
            }
        }
    }
}

TEST (OptoCellGain, TheCeilingBoundsEveryCurve)
{
    // Keys of 100, -1e6 and 1e30 at threshold -40 and ratio 10 are expected to reach every curve's
    // ceiling; the last two also lie beyond the 10000 input bound. The settled reduction must be
    // above 35 dB and at most 40.41 dB.
    for (int arMode : { 0, 1, 2 })
        for (float key : { 100.0f, -1.0e6f, 1.0e30f })
        {
            OptoCell cell = preparedCell (settingsWith (-40.0f, 10.0f, arMode));
            const auto gains = run (cell, constant (key, 1.0));
            const double reduction = -toDb (gains.back());
            EXPECT_LE (reduction, 40.4 + 0.01) << arMode << " " << key;
            EXPECT_GT (reduction, 35.0) << arMode << " " << key;
        }
}

TEST (OptoCellGain, NonFiniteKeysGiveFiniteGains)
{
    for (float key : { NAN, INFINITY, -INFINITY })
    {
        // A fresh Manual cell for each non-finite value.
        OptoCell cell = preparedCell (settingsWith (-20.0f, 4.0f, 2));
        std::vector<float> in = sine (0.5, 0.05);
        // Every seventh sample of a 0.5-amplitude sine is replaced by the non-finite key.
        for (size_t i = 0; i < in.size(); i += 7)
            in[i] = key;
        for (float g : run (cell, in))
        {
            // Gains must stay finite and within (0, 1] on every sample.
            ASSERT_TRUE (std::isfinite (g)) << key;
            ASSERT_GT (g, 0.0f);
            ASSERT_LE (g, 1.0f);
        }
    }
}

TEST (OptoCellGain, SteadyDriveSetsTheGain)
{
    // The drive is given in dB and held for 3 s on a copy of channel 0, at speed 1 with the cell's
    // own response coefficients.
    for (double driveDb : { 1.0, 10.0, 25.0 })
    {
        const OptoCell cell = preparedCell (settingsWith (-20.0f));
        OptoCellChannel ch = cell.channel (0);
        double o = 0.0;
        for (int i = 0; i < (int) (3.0 * fs); ++i)
            o = ch.photoCellStep (driveDb, cell.getCoefficients().response, 1.0f);
        // photoCellStep returns a conductance o, and the gain is 1 / (1 + o). Once settled, o is
        // 10^(drive / 20) - 1: 10 dB gives o of about 2.162 and a gain of about 0.316, a 10 dB
        // reduction.
        EXPECT_NEAR (-toDb (1.0 / (1.0 + o)), driveDb, 1e-3) << driveDb;
    }
}

TEST (OptoCellGain, PhotoresistorStepFromKnownStates)
{
    // One step of the two conductances and the memory from a set state, against the model:
    // fast target (share * light - slow) * coupling + (1 - share) * light, one-pole weights from
    // the rates (attack sped up by 1/speed, release slowed by the memory), memory 2 s up, 4 s down.
    morvast::CellResponse C;
    // A hand-set response, separate from the prepared cell's coefficients, so the expected values
    // below depend only on these numbers.
    C.fastAttackRate = 0.02f;
    C.fastReleaseRate = 0.01f;
    C.slowAttackRate = 0.001f;
    C.slowReleaseRate = 0.0007f;
    C.slowShare = 0.2f;
    C.slowCoupling = 0.25f;
    C.memoryRiseCoef = 1.0e-5f;
    C.memoryFallCoef = 5.0e-6f;
    C.memoryWeight = 1.0f / 6.0f;

    struct Case
    {
        const char* name;
        double drive, fast, slow, memory;
        float speed;
    };
    // Each case sets the fast and slow conductances and the memory directly, then takes one step
    // with the given drive in dB and speed.
    const Case cases[] = {
        { "attack from rest", 10.0, 0.0, 0.0, 0.0, 1.0f },
        { "attack sped up", 10.0, 0.0, 0.0, 0.0, 0.5f },
        { "attack with slow lag", 6.0, 0.5, 0.1, 0.0, 1.0f },
        { "release without memory", 0.0, 1.0, 0.3, 0.0, 1.0f },
        { "release with memory", 0.0, 1.0, 0.3, 12.0, 1.0f },
        { "memory falls", 3.0, 0.2, 0.05, 8.0, 1.0f },
        { "tiny states flush to 0", 0.0, 1.0000001e-12, 1.0000001e-12, 1.0000001e-9, 1.0f },
    };
    const OptoCell cell = preparedCell (settingsWith (-20.0f));
    for (const auto& c : cases)
    {
        OptoCellChannel ch = cell.channel (0);
        ch.fastConductance = c.fast;
        ch.slowConductance = c.slow;
        ch.memory = c.memory;
        const double o = ch.photoCellStep (c.drive, C, c.speed);

        // The drive in dB becomes the light the cells settle to: 10 dB gives about 2.162 and 6 dB
        // about 0.995. Zero or negative drive gives no light.
        const double light = c.drive > 0.0 ? std::pow (10.0, c.drive / 20.0) - 1.0 : 0.0;
        // The memory slows both releases: with weight 1/6 and 12 dB of memory, the release rates
        // are multiplied by 1 / 3.
        const double rel = 1.0 / (C.memoryWeight * c.memory + 1.0);
        // Only speeds below 1 change the fast attack: 0.5 doubles its rate, while 1 or more leaves
        // it alone.
        const double att = c.speed >= 1.0f ? 1.0 : 1.0 / c.speed;
        // For "attack with slow lag", light 0.995 gives (0.199 - 0.1) * 0.25 + 0.796, about 0.821.
        // A negative target is clamped to 0.
        const double tf = std::max ((C.slowShare * light - c.slow) * C.slowCoupling + (1.0 - C.slowShare) * light, 0.0);
        // The attack rate applies when the fast target exceeds the state, and the release rate
        // otherwise. Both rates go through fastOneMinusExp as floats.
        const double fastWeight = tf > c.fast ? morvast::fastOneMinusExp ((float) (C.fastAttackRate * att))
                                              : morvast::fastOneMinusExp ((float) (rel * C.fastReleaseRate));
        const double fast = c.fast + (tf - c.fast) * fastWeight;
        // The slow cell follows only its share of the light, with no coupling and no speed-up on
        // attack.
        const double ts = C.slowShare * light;
        const double slowWeight = ts > c.slow ? morvast::fastOneMinusExp (C.slowAttackRate)
                                              : morvast::fastOneMinusExp ((float) (rel * C.slowReleaseRate));
        const double slow = c.slow + (ts - c.slow) * slowWeight;
        // The memory follows the drive in dB with separate rise and fall coefficients. In "memory
        // falls" it moves from 8 by -5 * 5e-6.
        const double memory = c.memory + (c.drive - c.memory) * (c.drive > c.memory ? C.memoryRiseCoef : C.memoryFallCoef);

        // The tiny case: states just above 1e-12 and memory just above 1e-9, with no drive, must
        // flush to exactly 0 rather than decay.
        if (c.fast > 0.0 && c.fast < 1e-9)
        {
            EXPECT_EQ (ch.fastConductance, 0.0) << c.name;
            EXPECT_EQ (ch.slowConductance, 0.0) << c.name;
            EXPECT_EQ (ch.memory, 0.0) << c.name;
            EXPECT_EQ (o, 0.0) << c.name;
            continue;
        }
        EXPECT_NEAR (ch.fastConductance, fast, 1e-6 * std::max (1.0, fast)) << c.name;
        EXPECT_NEAR (ch.slowConductance, slow, 1e-6 * std::max (1.0, slow)) << c.name;
        EXPECT_NEAR (ch.memory, memory, 1e-9 * std::max (1.0, memory)) << c.name;
        // The returned conductance is the sum of the two cells.
        EXPECT_NEAR (o, fast + slow, 1e-6 * std::max (1.0, fast + slow)) << c.name;
    }
}

TEST (OptoCellGain, RisingTargetsGetAnInstantaneousShare)
{
    // While the drive lags a rising target, the photoresistor is handed the drive plus
    // delta / ((1 + delta / 0.25) * (1 + drive / 7.34758)); the drive itself keeps its value.
    const OptoCell cell = preparedCell (settingsWith (-30.0f, 4.0f, 2));
    OptoCellChannel ch = cell.channel (0);
    for (int i = 0; i < 3; ++i)
    {
        ch.processSample (-300.0f, 0.7f, cell);
        // delta is how far the drive target lies above the drive after the step; it must exceed 1
        // on each of the first three samples.
        const double delta = ch.driveTarget - ch.drive;
        ASSERT_GT (delta, 1.0) << i;
        // For example, delta 2 with drive 0 adds 2 / (9 * 1), about 0.222, on top of the drive.
        const double expected = ch.drive + delta / ((1.0 + delta / 0.25) * (1.0 + ch.drive / 7.34758));
        EXPECT_NEAR (ch.lastDrive, expected, 1e-4) << i;
    }
}

TEST (OptoCellGain, ShortAttacksSpeedThePhotoresistorOnlyInManual)
{
    // 0.5 ms and 1.1681 ms share the first table position; below the table the difference is
    // the fast attack's speed-up, which only the Manual mode uses.
    for (int arMode : { 1, 2 })
    {
        // Gains for the 0.5 ms and 1.1681 ms attacks, each from 5 ms (240 samples) of a constant
        // -0.5 key.
        std::vector<float> result[2];
        int k = 0;
        for (float attack : { 0.5f, 1.1681f })
        {
            CellSettings s = settingsWith (-30.0f, 4.0f, arMode);
            s.attack = attack;
            OptoCell cell = preparedCell (s);
            result[k++] = run (cell, constant (-0.5f, 0.005));
        }
        // Sample 24 is 0.5 ms into the onset.
        if (arMode == 1)
            EXPECT_EQ (result[0], result[1]) << "Fix/Man ignores the speed-up";
        else
            EXPECT_LT (result[0][24], result[1][24] - 0.01f) << "Manual reduces faster with 0.5 ms";
    }
}

TEST (OptoCellGain, DriveRisesAndFallsWithinItsLimits)
{
    // Hand-set timing: a one-pole share of 0.5, rises capped at 0.25 per sample, and a release
    // step of 0.01.
    morvast::CellTiming T;
    T.attackCoef = 0.5f;
    T.maxAttackStep = 0.25f;
    T.releaseStep = 0.01f;
    const OptoCell cell = preparedCell (settingsWith (-20.0f));
    OptoCellChannel ch = cell.channel (0);

    // Rise: at most maxAttackStep per sample, else the one-pole share.
    EXPECT_DOUBLE_EQ (ch.driveBallistics (10.0f, T, 1.0f), 0.25);
    // From 0.25 toward 0.45 the share is 0.5 * 0.2 = 0.1, under the cap, giving 0.35.
    EXPECT_NEAR (ch.driveBallistics (0.45f, T, 1.0f), 0.35, 1e-7);
    // A rise carries drivePeak along with the drive.
    EXPECT_EQ (ch.drivePeak, ch.drive);

    // Program-dependent release: factor 1 up to a 2.6 dB peak, about 1.63 after 10 dB.
    struct Case
    {
        // peak sets the release factor, and factor is its expected value.
        double peak;
        double factor;
    };
    // Above 2.6 the factor is ((peak + 0.5) / 3.1)^0.4, which is 1 at 2.6 and grows from there: 10
    // gives about 1.629 and 20 about 2.129.
    for (const Case c : { Case { 0.35, 1.0 }, Case { 2.6, 1.0 }, Case { 10.0, std::pow (10.5 / 3.1, 0.4) }, Case { 20.0, std::pow (20.5 / 3.1, 0.4) } })
    {
        OptoCellChannel r = cell.channel (0);
        r.drive = r.drivePeak = c.peak;
        // The target of -5 is far below, so the step is releaseStep * releaseFactor, or 0.01 at
        // factor 1.
        const double v = r.driveBallistics (-5.0f, T, 1.0f);
        EXPECT_NEAR (r.releaseFactor, c.factor, 1e-4) << c.peak;
        EXPECT_NEAR (v, c.peak - 0.01 * r.releaseFactor, 1e-6) << c.peak;
        // The memory slows the fall by its speed factor.
        const double w = r.driveBallistics (-5.0f, T, 4.0f);
        EXPECT_NEAR (v - w, 0.01 * r.releaseFactor / 4.0, 1e-6) << c.peak;
    }
    EXPECT_NEAR (std::pow (10.5 / 3.1, 0.4), 1.63, 0.01);

    // A fall never passes the target.
    OptoCellChannel f = cell.channel (0);
    // A release step of 0.01 from 1.005 would overshoot to 0.995, so the fall stops at the target
    // of 1.0.
    f.drive = 1.005;
    EXPECT_DOUBLE_EQ (f.driveBallistics (1.0f, T, 1.0f), 1.0);
}

TEST (OptoCellGain, MemorySlowsTheDriveRelease)
{
    // With cell 1 (memory weight 1/6) and 12 dB of memory the drive falls three times slower.
    CellSettings s = settingsWith (-20.0f, 4.0f, 2);
    s.cell = 1.0f;
    const OptoCell cell = preparedCell (s);
    const auto& K = cell.getCoefficients();
    ASSERT_NEAR (K.response.memoryWeight, 1.0f / 6.0f, 1e-7f);
    ASSERT_EQ (K.timing.topReleaseWeight, 0.0f);
    for (double memory : { 0.0, 12.0, 30.0 })
    {
        // A channel copy placed mid-release at drive 2, with factor 1 and the cell path active;
        // the key is silent, so the drive only falls.
        OptoCellChannel ch = cell.channel (0);
        ch.drive = ch.drivePeak = 2.0;
        ch.releasing = true;
        ch.releaseFactor = 1.0;
        ch.cellActive = true;
        ch.memory = memory;
        ch.processSample (-300.0f, 0.0f, cell);
        // The step is releaseStep / (1 + memory / 6): memory 12 divides it by 3, and memory 30 by
        // 6.
        EXPECT_NEAR (ch.drive, 2.0 - K.timing.releaseStep / (1.0 + memory / 6.0), 1e-9) << memory;
    }
}

TEST (OptoCellGain, LongestReleaseSettlesOnTheSlowTailCap)
{
    // The longest release (10) with cell 0, in Manual at threshold -30 and ratio 6.
    CellSettings s = settingsWith (-30.0f, 6.0f, 2);
    s.release = 10.0f;
    s.cell = 0.0f;
    OptoCell cell = preparedCell (s);
    // 1 s of a full-scale negative key pushes the drive above 10.
    run (cell, constant (-1.0f, 1.0));
    EXPECT_GT (cell.channel (0).drive, 10.0);
    const auto gains = run (cell, constant (0.0f, 60.0));
    // After 60 s of silence the drive is expected to hold near 0.87 rather than reach 0, and the
    // gain shows the same 0.87 dB.
    EXPECT_NEAR (cell.channel (0).drive, 0.87, 0.01);
    EXPECT_NEAR (-toDb (gains.back()), 0.87, 0.02);

    // A shorter release goes all the way back.
    s.release = 1.0f;
    OptoCell quick = preparedCell (s);
    run (quick, constant (-1.0f, 1.0));
    const auto back = run (quick, constant (0.0f, 10.0));
    // With release 1, the gain is back to exactly 1 within 10 s.
    EXPECT_EQ (back.back(), 1.0f);
}

TEST (OptoCellGain, CellMemorySlowsTheRecoveryAfterLongHeavyCompression)
{
    // Time in ms until the reduction first drops below 1 dB after 4 s of a full-scale key; 1e9
    // marks no recovery within 5 s.
    auto recoveryMs = [] (float cellSetting) {
        CellSettings s = settingsWith (-30.0f, 6.0f, 2);
        s.cell = cellSetting;
        OptoCell cell = preparedCell (s);
        run (cell, constant (-1.0f, 4.0));
        const auto gains = run (cell, constant (0.0f, 5.0));
        for (size_t i = 0; i < gains.size(); ++i)
            if (-toDb (gains[i]) < 1.0)
                return (double) i / fs * 1000.0;
        return 1.0e9;
    };
    // Up to cell 0.5 the setting raises the photoresistor's slow share; above it (Classic) the
    // memory slows the release further.
    const double none = recoveryMs (0.0f), half = recoveryMs (0.5f), full = recoveryMs (1.0f);
    // Each step up in cell must lengthen the recovery by more than 20 %, and the slowest setting
    // must still recover.
    EXPECT_GT (half, none * 1.2);
    EXPECT_GT (full, half * 1.2);
    EXPECT_LT (full, 1.0e9);
}

TEST (OptoCellGain, ModeCrossfadeFromFixedStartsAtTheLastMixedValue)
{
    // Fixed mode at threshold -25 and ratio 4, settled on a 0.4 key for 1 s.
    OptoCell cell = preparedCell (settingsWith (-25.0f, 4.0f, 0));
    const auto key = constant (0.4f, 1.0);
    const auto fixedGains = run (cell, key);
    // lastDrive is the value handed to the photoresistor on the last sample.
    const double lastFixed = cell.channel (0).lastDrive;
    EXPECT_GT (lastFixed, 3.0);

    cell.setParameters (settingsWith (-25.0f, 4.0f, 2));
    // A single sample in Manual: the cell path starts with its drive near the last Fixed value, so
    // the gain does not jump.
    const auto first = run (cell, constant (0.4f, 1.0 / fs));
    EXPECT_TRUE (cell.channel (0).cellActive);
    EXPECT_NEAR (cell.channel (0).drive, lastFixed, 0.05) << "the drive starts from the Fixed value, not from 0";
    EXPECT_NEAR (first[0], fixedGains.back(), 0.002f) << "no jump at the start of the crossfade";
    auto gains = run (cell, constant (0.4f, 0.5));
    // The single-sample gain goes in front, so the smoothness check spans the call boundary.
    gains.insert (gains.begin(), first[0]);
    // 480 samples cover the 10 ms crossfade, and no step within them may exceed 0.002.
    for (size_t i = 1; i < 480; ++i)
        ASSERT_NEAR (gains[i], gains[i - 1], 0.002f) << "the crossfade is smooth @" << i;
    // After the fade, the mode reported as the source is the new mode, 2.
    EXPECT_EQ (cell.getArModeFrom(), 2);

    // During the crossfade the photoresistor gets the Fixed value moved toward the cell's by
    // the crossfade weight. The key sits well below the cell curve, so the drive only falls and
    // nothing is added on top of it.
    OptoCell mix = preparedCell (settingsWith (-25.0f, 4.0f, 0));
    run (mix, key);
    // The Fixed reduction after 1 s in Fixed, which must hold through the fade.
    const float settledFixed = mix.channel (0).fixedReduction;
    mix.setParameters (settingsWith (-25.0f, 4.0f, 2));
    for (int i = 0; i < 480; ++i)
    {
        // One sample per call, so the weight and channel state can be read after each sample.
        run (mix, constant (0.4f, 1.0 / fs));
        const auto& ch = mix.channel (0);
        const double w = mix.getArModeWeight();
        // The weight stays below 1 for the first 479 samples; it is not checked on the 480th.
        if (i < 479)
        {
            ASSERT_LT (w, 1.0) << i;
        }
        ASSERT_LT (ch.driveTarget, ch.drive) << i;
        ASSERT_NEAR (ch.fixedReduction, settledFixed, 1e-3f) << "the Fixed path keeps running during the crossfade @" << i;
        // The handed-on value is the Fixed reduction moved toward the drive by w; at w = 0.25 that
        // is a quarter of the gap.
        ASSERT_NEAR (ch.lastDrive, ch.fixedReduction + (ch.drive - ch.fixedReduction) * w, 1e-9) << i;
    }

    // Back in pure Fixed the cell path rests; switching to Manual again restarts the drive
    // from the last Fixed value, not from where the drive was left.
    OptoCell back = preparedCell (settingsWith (-25.0f, 4.0f, 2));
    // The drive is first raised in Manual with a -0.9 key, then the mode switches to Fixed.
    run (back, constant (-0.9f, 1.0));
    back.setParameters (settingsWith (-25.0f, 4.0f, 0));
    run (back, constant (0.1f, 480.0 / fs)); // the 10 ms crossfade still runs the cell path
    const double manualDrive = back.channel (0).drive;
    run (back, constant (0.1f, 1.0));
    EXPECT_FALSE (back.channel (0).cellActive);
    EXPECT_EQ (back.channel (0).drive, manualDrive) << "the resting cell path keeps its drive";
    const double fixedValue = back.channel (0).lastDrive;
    back.setParameters (settingsWith (-25.0f, 4.0f, 2));
    run (back, constant (0.1f, 1.0 / fs));
    // Restarting Manual takes the drive from the last Fixed value. The last check shows that this
    // value differs from the resting drive by more than 1, so the two possible starting points can
    // be told apart.
    EXPECT_NEAR (back.channel (0).drive, fixedValue, 0.05);
    EXPECT_GT (std::abs (manualDrive - fixedValue), 1.0);
}

TEST (OptoCellGain, EveryAttackReleaseModeCompressesAToneBurst)
{
    // A 1 kHz tone stepped from -40 to -10 dBFS at threshold -20 dBu, then silence.
    struct Case
    {
        // The A/R mode with its attack and release; the cases cover all three modes plus the
        // shortest and longest Manual settings.
        int arMode;
        float attack, release;
    };
    const Case cases[] = { { 0, 10.0f, 0.4f }, { 1, 10.0f, 0.4f }, { 2, 10.0f, 0.4f }, { 2, 0.5f, 0.05f }, { 2, 300.0f, 10.0f }, { 1, 1.0f, 2.0f } };
    for (const auto& c : cases)
    {
        CellSettings s = settingsWith (-20.0f, 4.0f, c.arMode);
        s.attack = c.attack;
        s.release = c.release;
        OptoCell cell = preparedCell (s);
        // 0.2 s of a 0.001-amplitude sine must leave less than 0.5 dB of reduction.
        const auto quiet = run (cell, sine (0.001, 0.2));
        auto loudKey = sine (std::pow (10.0, -10.0 / 20.0), 1.0);
        const auto loud = run (cell, loudKey);
        const auto after = run (cell, constant (0.0f, 0.3));
        EXPECT_LT (-toDb (quiet.back()), 0.5) << c.arMode;
        double worst = 0.0;
        // The largest reduction over the last 0.1 s of the loud second must exceed 3 dB, and 0.3 s
        // of silence must bring it lower.
        for (size_t i = loud.size() - 4800; i < loud.size(); ++i)
            worst = std::max (worst, -toDb (loud[i]));
        EXPECT_GT (worst, 3.0) << "mode " << c.arMode << " attack " << c.attack;
        EXPECT_LT (-toDb (after.back()), worst) << "mode " << c.arMode << " releases";
    }
}

TEST (OptoCellGain, AttackAndReleaseSettingsShapeTheTiming)
{
    // Reduction in dB after onsetMs of a constant -0.5 key or, when offsetMs is positive, after a
    // further offsetMs of silence; each call uses a fresh cell at threshold -30 and ratio 4.
    auto reductionAt = [] (int arMode, float attack, float release, double onsetMs, double offsetMs) {
        CellSettings s = settingsWith (-30.0f, 4.0f, arMode);
        s.attack = attack;
        s.release = release;
        OptoCell cell = preparedCell (s);
        const auto on = run (cell, constant (-0.5f, onsetMs / 1000.0));
        if (offsetMs <= 0.0)
            return -toDb (on.back());
        const auto off = run (cell, constant (0.0f, offsetMs / 1000.0));
        return -toDb (off.back());
    };
    for (int arMode : { 1, 2 })
    {
        // Faster attack: more reduction 3 ms after the onset, for free and for stepped settings.
        // In Fix/Man the instantaneous part may dominate the onset, so there it only may not grow.
        double previous = 1.0e9, first = 0.0;
        for (float attack : { 0.5f, 1.8f, 6.46f, 10.0f, 23.2f, 83.5f, 300.0f })
        {
            const double r = reductionAt (arMode, attack, 0.4f, 3.0, 0.0);
            if (arMode == 2)
                EXPECT_LT (r, previous) << "mode " << arMode << " attack " << attack;
            else
                EXPECT_LE (r, previous) << "mode " << arMode << " attack " << attack;
            if (attack == 0.5f)
                first = r;
            previous = r;
        }
        // Across the whole sweep, the shortest attack must give more than 1 dB of extra reduction
        // over the longest.
        EXPECT_GT (first, previous + 1.0) << "mode " << arMode;
        // Longer release: more reduction left 200 ms after the key stops.
        previous = -1.0;
        for (float release : { 0.05f, 0.2f, 0.707f, 2.04f, 10.0f })
        {
            // Each release is measured 200 ms after a 500 ms key with a 10 ms attack.
            const double r = reductionAt (arMode, 10.0f, release, 500.0, 200.0);
            EXPECT_GT (r, previous) << "mode " << arMode << " release " << release;
            previous = r;
        }
    }
    // Fix/Man never reduces less than Manual while the cell catches up with a rising key.
    EXPECT_GE (reductionAt (1, 50.0f, 0.4f, 2.0, 0.0), reductionAt (2, 50.0f, 0.4f, 2.0, 0.0));
}

TEST (OptoCellGain, LinkedAndPerChannelOperation)
{
    struct Case
    {
        // The case's name, whether a link buffer is passed, its constant value, and whether the
        // silent right channel must be compressed.
        const char* name;
        bool withLink;
        float lambda;
        bool rightCompressed;
    };
    const Case cases[] = { { "no link curve", false, 0.0f, false }, { "link 0", true, 0.0f, false },
                           { "link 1", true, 1.0f, true }, { "link 0.5", true, 0.5f, true } };
    for (const auto& c : cases)
    {
        OptoCell cell = preparedCell (settingsWith (-25.0f, 4.0f, 2));
        // In Manual, the left channel is a 0.5 sine and the right is silent, 0.5 s each.
        const auto left = sine (0.5, 0.5), right = constant (0.0f, 0.5);
        std::vector<float> g0 (left.size()), g1 (left.size()), link (left.size(), c.lambda);
        const float* det[] = { left.data(), right.data() };
        float* gains[] = { g0.data(), g1.data() };
        // The link argument is null in the first case.
        cell.process (det, c.withLink ? link.data() : nullptr, gains, nullptr, 2, (int) left.size(), nullptr);
        EXPECT_GT (-toDb (g0.back()), 3.0) << c.name;
        if (c.rightCompressed)
        {
            EXPECT_GT (-toDb (g1.back()), 1.0) << c.name;
        }
        else
        {
            // Unlinked or at link 0, the silent right channel gets exactly unity on every sample.
            for (float g : g1)
                ASSERT_EQ (g, 1.0f) << c.name << ": a silent unlinked channel is left alone";
        }
        if (c.lambda >= 1.0f)
        {
            for (size_t i = 0; i < g0.size(); ++i)
                ASSERT_EQ (g0[i], g1[i]) << "fully linked channels share the gain @" << i;
        }
        if (c.lambda == 0.5f)
        {
            // At 0.5, the right channel is compressed less than the left.
            EXPECT_LT (-toDb (g1.back()), -toDb (g0.back()));
        }
    }

    // With the channels swapped, the gains swap: the two channels are the same model.
    OptoCell a = preparedCell (settingsWith (-25.0f, 4.0f, 2)), b = preparedCell (settingsWith (-25.0f, 4.0f, 2));
    const auto x = sine (0.5, 0.2), y = sine (0.1, 0.2, 200.0);
    std::vector<float> a0 (x.size()), a1 (x.size()), b0 (x.size()), b1 (x.size());
    const float* da[] = { x.data(), y.data() };
    const float* db[] = { y.data(), x.data() };
    float* ga[] = { a0.data(), a1.data() };
    float* gb[] = { b0.data(), b1.data() };
    a.process (da, nullptr, ga, nullptr, 2, (int) x.size(), nullptr);
    b.process (db, nullptr, gb, nullptr, 2, (int) x.size(), nullptr);
    EXPECT_EQ (a0, b1);
    EXPECT_EQ (a1, b0);
}

TEST (OptoCellGain, HalfwayThroughTheOnFadeTheGainIsTheSquareRoot)
{
    // The cell starts inactive at threshold 20, then moves to -30, which starts the on-fade.
    OptoCell cell = preparedCell (settingsWith (20.0f));
    cell.setParameters (settingsWith (-30.0f));
    // 479 samples of -0.5 followed by updateControls put the active weight at 0.5.
    run (cell, constant (-0.5f, 479.0 / fs));
    cell.updateControls (0, nullptr);
    ASSERT_NEAR (cell.getActiveWeight(), 0.5f, 1e-5f);
    OptoCellChannel ch = cell.channel (0);
    // One more sample, on a copy of channel 0.
    const float gain = ch.processSample (-300.0f, 0.5f, cell);
    const double o = ch.fastConductance + ch.slowConductance;
    // The conductance must be non-trivial for the check to mean anything.
    ASSERT_GT (o, 0.01);
    // At weight 0.5 the exponent 0.5 - 0.5 cos(pi * 0.5) is 0.5, so the gain is (1 + o)^-0.5
    // rather than 1 / (1 + o).
    EXPECT_NEAR (gain, std::sqrt (1.0 / (1.0 + o)), 1e-5);

    // A quarter of the way the exponent is the raised cosine of 0.25, about 0.146.
    OptoCell early = preparedCell (settingsWith (20.0f));
    early.setParameters (settingsWith (-30.0f));
    // 239 samples followed by the update give weight 0.25.
    run (early, constant (-0.5f, 239.0 / fs));
    early.updateControls (0, nullptr);
    ASSERT_NEAR (early.getActiveWeight(), 0.25f, 1e-5f);
    OptoCellChannel e = early.channel (0);
    const float g = e.processSample (-300.0f, 0.5f, early);
    const double oe = e.fastConductance + e.slowConductance;
    EXPECT_NEAR (g, std::pow (1.0 + oe, -(0.5 - 0.5 * std::cos (pi * 0.25))), 1e-5);
}

TEST (OptoCellGain, MorphMovesTheGainContinuously)
{
    // Classic to Punch and Silk to Air with the morph swept over 30 ms on a steady key: the gain
    // starts at the outgoing character's and ends at the incoming one's without steps.
    struct Case
    {
        int from, to;
    };
    // Character 0 to 1, 2 to 3, and 3 back to 0.
    for (const Case c : { Case { 0, 1 }, Case { 2, 3 }, Case { 3, 0 } })
    {
        // The settled gain of a cell left on one character for 2 s with the same key.
        auto settled = [] (int character) {
            OptoCell cell = preparedCell (settingsWith (-25.0f, 4.0f, 2, character));
            return run (cell, constant (-0.3f, 2.0)).back();
        };
        OptoCell cell = preparedCell (settingsWith (-25.0f, 4.0f, 2, c.from));
        run (cell, constant (-0.3f, 2.0));
        // setCharacters takes the outgoing and incoming characters; the morph buffer passed to
        // process then sets the blend on each sample.
        cell.setCharacters (c.from, c.to);
        const int n = 1440;
        std::vector<float> morph ((size_t) n), key ((size_t) n, -0.3f), g ((size_t) n);
        // A raised cosine over 1440 samples (30 ms): the first value is about 1.2e-6 and the last
        // is 1.
        for (int i = 0; i < n; ++i)
            morph[(size_t) i] = (float) (0.5 - 0.5 * std::cos (pi * (i + 1.0) / n));
        const float* det[] = { key.data() };
        float* gains[] = { g.data() };
        cell.process (det, nullptr, gains, nullptr, 1, n, morph.data());
        EXPECT_NEAR (g[0], settled (c.from), 0.002f) << c.from << "->" << c.to;
        for (int i = 1; i < n; ++i)
            ASSERT_LT (std::abs (toDb (g[(size_t) i]) - toDb (g[(size_t) i - 1])), 0.05) << c.from << "->" << c.to << " @" << i;
        // With both characters set to the incoming one, a further 2 s must settle on that
        // character's own gain within 1e-4.
        cell.setCharacters (c.to, c.to);
        const auto rest = run (cell, constant (-0.3f, 2.0));
        EXPECT_NEAR (rest.back(), settled (c.to), 1e-4f) << c.from << "->" << c.to;
    }
}

TEST (OptoCellGain, SilenceReturnsEveryStateToExactZero)
{
    // Manual at threshold -30: 0.5 s of a 0.8 sine, then 8 s of silence.
    OptoCell cell = preparedCell (settingsWith (-30.0f, 4.0f, 2));
    run (cell, sine (0.8, 0.5));
    const auto gains = run (cell, constant (0.0f, 8.0));
    // Every state must reach exactly zero, not merely a small value, and the gain must be exactly
    // 1.
    EXPECT_EQ (gains.back(), 1.0f);
    EXPECT_EQ (cell.channel (0).fastConductance, 0.0);
    EXPECT_EQ (cell.channel (0).slowConductance, 0.0);
    EXPECT_EQ (cell.detector (0).envelope, 0.0f);
    EXPECT_EQ (cell.detector (0).peak, 0.0f);
}

TEST (OptoCellGain, TwoUnlinkedChannelsGiveBitForBitWhatEachGivesAlone)
{
    // A stereo call runs both channels side by side in one register; a mono call runs the plain
    // per-sample chain. Unlinked, each stereo channel must equal a mono cell of the same unit.
    // The settings reach every branch of the drive and the photoresistor: each character (Silk's
    // memory slows the drive), each mode, the shortest attack and the longest release (whose
    // slow tail takes part), and cell 0 and 1.
    struct Case
    {
        int character, arMode;
        float attack, release, cell;
    };
    // Every character and mode with three sets of settings: 36 cases.
    std::vector<Case> cases;
    for (int character = 0; character < 4; ++character)
        for (int arMode = 0; arMode < 3; ++arMode)
        {
            cases.push_back ({ character, arMode, 10.0f, 0.3f, 0.5f });
            cases.push_back ({ character, arMode, 0.5f, 10.0f, 1.0f });
            cases.push_back ({ character, arMode, 100.0f, 2.0f, 0.0f });
        }

    // Channel 1 is another unit: every tolerance scale differs.
    float tolerance[20] {};
    const float unit[5] = { 0.25f, -0.2f, 0.4f, 0.6f, -0.15f };
    std::copy (unit, unit + 5, tolerance + 10);

    // Bursts that rise, hold, drop by 30 dB and stop, at different pitches and levels per channel.
    std::vector<float> in[2];
    for (int k = 0; k < 2; ++k)
    {
        in[k].resize ((size_t) (1.5 * fs));
        for (size_t i = 0; i < in[k].size(); ++i)
        {
            const double t = (double) i / fs;
            // Quiet (0.02) for 50 ms, loud until 0.6 s, 0.03 until 1.0 s, then silence. Channel 1
            // uses 0.5 instead of 0.9, 420 Hz instead of 150 Hz, and a 0.3 rad phase offset.
            const double level = t < 0.05 ? 0.02 : t < 0.6 ? (k == 0 ? 0.9 : 0.5) : t < 1.0 ? 0.03 : 0.0;
            in[k][i] = (float) (level * std::sin (2.0 * pi * (k == 0 ? 150.0 : 420.0) * t + 0.3 * k));
        }
    }

    for (const auto& c : cases)
    {
        CellSettings s = settingsWith (-20.0f, 6.0f, c.arMode, c.character);
        s.attack = c.attack;
        s.release = c.release;
        s.cell = c.cell;
        OptoCell stereo = preparedCell (s);
        // Both channels' values go to the stereo cell at once.
        stereo.applyTolerance (tolerance);
        std::vector<float> g[2] { std::vector<float> (in[0].size()), std::vector<float> (in[0].size()) };
        const float* det[] = { in[0].data(), in[1].data() };
        float* out[] = { g[0].data(), g[1].data() };
        // Blocks of varied length, so that runs start anywhere.
        for (size_t pos = 0, b = 0; pos < in[0].size(); ++b)
        {
            // Block lengths cycle through 480, 37 and 129, with the last block cut to what
            // remains.
            const int n = (int) std::min<size_t> (b % 3 == 0 ? 480 : b % 3 == 1 ? 37 : 129, in[0].size() - pos);
            const float* d[] = { det[0] + pos, det[1] + pos };
            float* o[] = { out[0] + pos, out[1] + pos };
            stereo.process (d, nullptr, o, nullptr, 2, n, nullptr);
            pos += (size_t) n;
        }

        for (int k = 0; k < 2; ++k)
        {
            OptoCell mono = preparedCell (s);
            float own[20] {};
            // The mono cell gets its channel's five values in slots 0 to 4 of its own array.
            std::copy (tolerance + 10 * k, tolerance + 10 * k + 5, own);
            mono.applyTolerance (own);
            const auto alone = run (mono, in[k]);
            size_t firstDifference = alone.size();
            // The search stops at the first sample whose bits differ; firstDifference stays at the
            // size when none do.
            for (size_t i = 0; i < alone.size() && firstDifference == alone.size(); ++i)
                if (morvast::test::bitsOf (alone[i]) != morvast::test::bitsOf (g[k][i]))
                    firstDifference = i;
            EXPECT_EQ (firstDifference, alone.size())
                << "character " << c.character << ", mode " << c.arMode << ", attack " << c.attack << ", release " << c.release
                << ", cell " << c.cell << ", channel " << k << ": " << g[k][std::min (firstDifference, alone.size() - 1)] << " alone "
                << alone[std::min (firstDifference, alone.size() - 1)];
            // Each channel must reach a gain below 0.7 somewhere, about 3.1 dB of reduction.
            EXPECT_LT (*std::min_element (alone.begin(), alone.end()), 0.7f) << "the case compresses";
        }
    }
}

TEST (OptoCellGain, EightLaneFormsGiveTheFourLaneBits)
{
    // Where the CPU has AVX2 the static curves and the photoresistor's weights run eight samples
    // at a time; every lane must give the bits of the four-lane form. The signal reaches each branch of the curves: silence (the
    // silent level), a very quiet stretch (the softplus's exponential tail), moderate levels, keys
    // far above the ceiling (its soft limit), and an A/R mode change midway that mixes all three
    // paths (Fixed, cell and Fix/Man) for a while. Characters differ in their drive curve's bump
    // and in whether the light speeds the attack and the memory slows the release.
    if (! morvast::simd::cpuHasAvx2Fma())
        GTEST_SKIP() << "this CPU runs the four-lane form only";

    std::vector<float> in[2];
    for (int k = 0; k < 2; ++k)
    {
        in[k].resize ((size_t) (1.6 * fs));
        for (size_t i = 0; i < in[k].size(); ++i)
        {
            const double t = (double) i / fs;
            // Silence until 0.1 s, 3e-5 until 0.3 s, then 0.3 or 0.05 until 0.7 s, 300 until 1.0
            // s, 0.01 until 1.3 s, then silence, at 220 and 530 Hz.
            const double level = t < 0.1 ? 0.0 : t < 0.3 ? 3.0e-5 : t < 0.7 ? (k == 0 ? 0.3 : 0.05) : t < 1.0 ? 300.0 : t < 1.3 ? 0.01 : 0.0;
            in[k][i] = (float) (level * std::sin (2.0 * pi * (k == 0 ? 220.0 : 530.0) * t));
        }
    }

    // Runs both channels in alternating blocks of 509 and 61, switching the A/R mode once, at the
    // first block start at or past the midpoint.
    auto gainsOf = [&] (const CellSettings& s, int nextMode) {
        OptoCell cell = preparedCell (s);
        std::vector<float> g[2] { std::vector<float> (in[0].size()), std::vector<float> (in[0].size()) };
        for (size_t pos = 0, b = 0; pos < in[0].size(); ++b)
        {
            if (pos >= in[0].size() / 2 && nextMode >= 0)
            {
                CellSettings moved = s;
                moved.arMode = nextMode;
                cell.setParameters (moved);
                // Setting nextMode to -1 keeps it to a single switch.
                nextMode = -1;
            }
            const int n = (int) std::min<size_t> (b % 2 == 0 ? 509 : 61, in[0].size() - pos);
            const float* d[] = { in[0].data() + pos, in[1].data() + pos };
            float* o[] = { g[0].data() + pos, g[1].data() + pos };
            cell.process (d, nullptr, o, nullptr, 2, n, nullptr);
            pos += (size_t) n;
        }
        return std::vector<std::vector<float>> { g[0], g[1] };
    };

    for (int character = 0; character < 4; ++character)
        for (int arMode = 0; arMode < 3; ++arMode)
            for (float threshold : { -30.0f, 10.0f })
            {
                const CellSettings s = settingsWith (threshold, 8.0f, arMode, character);
                // Each mode moves to the next, wrapping from 2 back to 0.
                const int nextMode = (arMode + 1) % 3;
                std::vector<std::vector<float>> four;
                {
                    // While this object is alive the baseline four-lane kernels are in force; the
                    // second run, after the braces, uses the normal dispatch.
                    const morvast::simd::ScopedBaselineKernels baseline;
                    four = gainsOf (s, nextMode);
                }
                const auto eight = gainsOf (s, nextMode);
                for (int k = 0; k < 2; ++k)
                {
                    size_t first = four[(size_t) k].size();
                    for (size_t i = 0; i < four[(size_t) k].size() && first == four[(size_t) k].size(); ++i)
                        if (morvast::test::bitsOf (four[(size_t) k][i]) != morvast::test::bitsOf (eight[(size_t) k][i]))
                            first = i;
                    // first stays at the size unless some sample's bits differ.
                    EXPECT_EQ (first, four[(size_t) k].size())
                        << "character " << character << ", mode " << arMode << ", threshold " << threshold << ", channel " << k;
                }
            }
}
