#include "engine/Colour.h"
#include "engine/SimdDispatch.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

using namespace morvast;

using morvast::test::largestDifference;
using morvast::test::noise;

namespace
{
constexpr double pi = 3.141592653589793;

// Squared magnitude of a signal's DFT at one frequency.
double dftPower (const std::vector<float>& x, double frequency, double sampleRate)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * pi * frequency / sampleRate;
    for (size_t i = 0; i < x.size(); ++i)
        sum += (double) x[i] * std::polar (1.0, -w * (double) i);
    return std::norm (sum);
}

// Amplitude of one harmonic of a periodic signal over whole periods.
double harmonicAmplitude (const std::vector<float>& x, int start, int period, int harmonic)
{
    std::complex<double> sum = 0.0;
    const int periods = ((int) x.size() - start) / period;
    const int count = periods * period;
    for (int i = 0; i < count; ++i)
        sum += (double) x[(size_t) (start + i)] * std::polar (1.0, -2.0 * pi * harmonic * i / period);
    return 2.0 * std::abs (sum) / count;
}

double decibels (double ratio) { return 20.0 * std::log10 (ratio); }

// The bend of the saturation curve beyond its slope at rest, in double precision from the
// library tanh: 1/2 [tanh(y + bu) - tanh(bu)] + 1/2 [tanh(y - bl) + tanh(bl)] - y * linearGain.
double referenceBend (const SaturationStage& stage, double y)
{
    const double bu = stage.upperBias, bl = stage.lowerBias;
    const double slopeU = 1.0 - std::tanh (bu) * std::tanh (bu);
    const double slopeL = 1.0 - std::tanh (bl) * std::tanh (bl);
    return 0.5 * (std::tanh (y + bu) - std::tanh (bu)) + 0.5 * (std::tanh (y - bl) + std::tanh (bl)) - y * 0.5 * (slopeU + slopeL);
}

// Polynomial term of the saturation stage for a scaled input.
double referencePolynomial (const SaturationStage& stage, double v)
{
    const double c = std::clamp (v, -64.0, 64.0);
    return (std::abs (c) * stage.oddTerm + c * stage.evenTerm) * c;
}

// Average of the bend over the straight segment from y0 to y1 (Simpson's rule).
double averagedBend (const SaturationStage& stage, double y0, double y1)
{
    if (y0 == y1)
        return referenceBend (stage, y0);
    constexpr int steps = 2000;
    const double h = (y1 - y0) / steps;
    double sum = referenceBend (stage, y0) + referenceBend (stage, y1);
    for (int i = 1; i < steps; ++i)
        sum += referenceBend (stage, y0 + i * h) * (i % 2 == 1 ? 4.0 : 2.0);
    return sum * h / 3.0 / (y1 - y0);
}

// A stimulus with a quiet stretch (the curves' series branches) and one at +26 dB (beyond the
// approximants' ranges).
std::vector<float> withQuietAndLoudStretches (std::vector<float> x)
{
    for (size_t i = 300; i < 700; ++i)
        x[i] *= 0.01f;
    for (size_t i = 1500; i < 1900; ++i)
        x[i] *= 20.0f;
    return x;
}

SaturationStage stageFor (int character)
{
    SaturationStage stage;
    loadColourRow (stage, colourRow (character));
    return stage;
}
} // namespace

//==============================================================================
TEST (ColourCurves, TanhApproximationsAndTheirLimits)
{
    struct Point
    {
        float x, tolerance; // the approximant's own error grows toward its end at 4.97
    };
    for (const Point p : { Point { 0.0f, 0.0f }, Point { 0.01f, 1e-7f }, Point { 0.2f, 1e-7f }, Point { 0.5f, 1e-7f },
                           Point { 1.0f, 1e-7f }, Point { 2.0f, 2e-7f }, Point { 3.0f, 2e-6f }, Point { 4.0f, 3e-5f },
                           Point { -0.7f, 1e-7f }, Point { -2.5f, 1e-6f } })
    {
        SCOPED_TRACE (p.x);
        EXPECT_NEAR (tanhPade (p.x), std::tanh (p.x), p.tolerance);
        EXPECT_NEAR (tanhMinusX (p.x), tanhPade (p.x) - p.x, 1e-6f * std::max (1.0f, std::abs (p.x)));
        // Without cancellation: small arguments keep their relative precision.
        if (p.x != 0.0f && std::abs (p.x) < 1.0f)
        {
            EXPECT_NEAR (tanhMinusX (p.x) / (std::tanh ((double) p.x) - p.x), 1.0, 1e-4);
        }
    }
    EXPECT_EQ (tanhMinusX (0.0f), 0.0f);
    EXPECT_EQ (tanhPade (0.0f), 0.0f);

    // Exactly +-1 beyond +-4.97, and no visible step where that begins.
    for (float x : { 4.9700003f, 5.0f, 10.0f, 1.0e6f })
    {
        EXPECT_EQ (tanhPade (x), 1.0f) << x;
        EXPECT_EQ (tanhPade (-x), -1.0f) << x;
        EXPECT_EQ (tanhMinusX (x), 1.0f - x) << x;
    }
    EXPECT_NEAR (tanhPade (4.97f), 1.0f, 1e-6f);
    EXPECT_NEAR (tanhPade (-4.97f), -1.0f, 1e-6f);
    EXPECT_NEAR (tanhMinusX (4.97f), 1.0f - 4.97f, 1e-6f);
    for (float x = -6.0f; x < 6.0f; x += 0.001f)
        ASSERT_LE (std::abs (tanhPade (x)), 1.0f) << x;

    // atanhRatio is (1 + r)(1 + atanh(w)/w - 1) - 1 with w = v t clamped to +-0.99999.
    struct Case
    {
        float r, t, v;
    };
    for (const Case c : { Case { 0.0f, 0.0f, 0.5f }, Case { -0.01f, 0.1f, 0.9f }, Case { -0.2f, 0.6f, 0.8f },
                          Case { 0.0f, 0.99f, -0.99f }, Case { -0.3f, 1.0f, 1.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.r << " " << c.t << " " << c.v);
        const double w = std::clamp ((double) c.v * c.t, -0.99999, 0.99999);
        const double q = w == 0.0 ? 0.0 : std::atanh (w) / w - 1.0;
        // Near the clamp the float logarithm limits the precision.
        EXPECT_NEAR (atanhRatio (c.r, c.t, c.v), (1.0 + c.r) * (1.0 + q) - 1.0, (std::abs (w) > 0.999 ? 2e-4 : 2e-6) * (1.0 + std::abs (q)));
    }
}

//==============================================================================
TEST (SaturationStage, AtDriveZeroOnlyTheSmallPolynomialTermsPerCharacter)
{
    struct Case
    {
        int character;
        double even, odd; // added at a full-scale input of +1 (odd) and at +-1 (even)
    };
    const double classicEven = 3.209e-5, classicOdd = -1.95e-5;
    const Case cases[] = {
        { 0, classicEven, classicOdd },
        { 1, classicEven * std::pow (10.0, 1.0 / 20.0), classicOdd * std::pow (10.0, 4.0 / 20.0) }, // +1 dB level, +3 dB odd
        { 2, classicEven * std::pow (10.0, 6.0 / 20.0), classicOdd },                                // +6 dB even
        { 3, classicEven, classicOdd },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.character);
        SaturationStage stage = stageFor (c.character);
        float x[] = { 1.0f, -1.0f, 0.5f, 0.0f };
        stage.process (x, 4, 1.0f, 0.0f, 1.0f);
        // Tolerances: half a float step at the output's magnitude.
        const double evenPart = ((double) x[0] + x[1]) / 2.0;
        const double oddPart = ((double) x[0] - x[1]) / 2.0 - 1.0;
        EXPECT_NEAR (evenPart, c.even, 6e-8);
        EXPECT_NEAR (oddPart, c.odd, 6e-8);
        EXPECT_NEAR (x[2], 0.5 + 0.25 * (c.even + c.odd), 3e-8);
        EXPECT_EQ (x[3], 0.0f);
    }

    // The polynomial sees the scaled input, clamped to +-64, and its result is scaled back.
    SaturationStage stage = stageFor (0);
    float x[] = { 0.25f, 100.0f };
    stage.process (x, 2, 4.0f, 0.0f, 1.0f);
    EXPECT_NEAR (x[0], 0.25 + (3.209e-5 - 1.95e-5) * 1.0 / 4.0, 1.5e-8);
    EXPECT_NEAR (x[1], 100.0 + (3.209e-5 - 1.95e-5) * 64.0 * 64.0 / 4.0, 2e-5);

    // The unit-to-unit output gain applies to the whole result.
    SaturationStage trimmed = stageFor (0);
    trimmed.outputGain = std::pow (10.0f, 0.06f / 20.0f);
    float y[] = { 0.5f };
    trimmed.process (y, 1, 1.0f, 0.0f, 1.0f);
    EXPECT_NEAR (y[0], (0.5 + 0.25 * (3.209e-5 - 1.95e-5)) * std::pow (10.0, 0.06 / 20.0), 1e-7);
}

TEST (SaturationStage, StrengthRisesLinearlyToDriveOneThenByOnePointThreeDbPerStep)
{
    SaturationStage stage = stageFor (0);
    const double atOne = 3.8 * std::pow (10.0, -0.585);
    struct Case
    {
        float drive, amount;
        double expected;
    };
    const Case cases[] = {
        { 0.0f, 1.0f, 0.0 },
        { -3.0f, 1.0f, 0.0 },
        { 0.5f, 1.0f, 0.5 * atOne },
        { 1.0f, 1.0f, atOne },
        { 2.0f, 1.0f, atOne * std::pow (10.0, 1.3 / 20.0) },
        { 6.0f, 1.0f, atOne * std::pow (10.0, 5.0 * 1.3 / 20.0) },
        { 10.0f, 1.0f, 3.8 },
        { 25.0f, 1.0f, 3.8 },
        { 10.0f, 0.5f, 1.9 },
        { 10.0f, -1.0f, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (stage.strengthFor (c.drive, c.amount), c.expected, 1e-12) << c.drive << " " << c.amount;

    // Punch's +1 dB level raises the strength with it.
    EXPECT_NEAR (stageFor (1).strengthFor (10.0f, 1.0f), 3.8 * std::pow (10.0, 1.0 / 20.0), 1e-9);
}

TEST (SaturationStage, DrivenCurveMatchesTheBiasedTanhBend)
{
    const float inputs[] = { -0.9f, -0.3f, -0.01f, 0.05f, 0.3f, 0.7f, 1.2f };
    for (int character = 0; character < 4; ++character)
    {
        for (float drive : { 1.0f, 5.0f, 10.0f })
        {
            for (float scale : { 0.5f, 1.0f, 2.0f })
            {
                SCOPED_TRACE (testing::Message() << "character " << character << " drive " << drive << " scale " << scale);
                SaturationStage stage = stageFor (character);
                std::vector<float> x (std::begin (inputs), std::end (inputs));
                stage.process (x.data(), (int) x.size(), scale, drive, 1.0f);

                const double t = stage.strengthFor (drive, 1.0f);
                for (size_t i = 0; i < x.size(); ++i)
                {
                    const double v = (double) inputs[i] * scale;
                    const double expected = inputs[i] + (referencePolynomial (stage, v) + referenceBend (stage, v * t) / (stage.linearGain * t)) / scale;
                    EXPECT_NEAR (x[i], expected, 2e-6 * (1.0 + std::abs (expected - inputs[i]) * 10.0)) << "input " << inputs[i];
                }
            }
        }
    }
}

TEST (SaturationStage, HighRateFormAveragesTheCurveOverEachStep)
{
    const float inputs[] = { 0.0f, 0.02f, 0.05f, 0.4f, 0.9f, -0.5f, -0.49f, 1.1f, 1.1f, -1.0f };
    for (int character : { 0, 2 })
    {
        for (float drive : { 2.0f, 10.0f })
        {
            SCOPED_TRACE (testing::Message() << "character " << character << " drive " << drive);
            SaturationStage stage = stageFor (character);
            stage.highRate = true;
            std::vector<float> x (std::begin (inputs), std::end (inputs));
            stage.process (x.data(), (int) x.size(), 1.0f, drive, 1.0f);

            const double t = stage.strengthFor (drive, 1.0f);
            double previous = inputs[0]; // the first block starts its history at its first input
            for (size_t i = 0; i < x.size(); ++i)
            {
                const double v = inputs[i];
                const double bend = averagedBend (stage, previous * t, v * t);
                const double expected = v + referencePolynomial (stage, v) + bend / (stage.linearGain * t);
                EXPECT_NEAR (x[i], expected, 3e-6 * (1.0 + std::abs (expected - v) * 10.0)) << "sample " << i;
                previous = v;
            }
        }
    }
}

TEST (SaturationStage, SampleRateDecidesWhichFormRuns)
{
    struct Case
    {
        double baseRate;
        int factor;
        bool averaged;
    };
    const Case cases[] = {
        { 44100.0, 1, false }, { 44100.0, 2, false }, { 44100.0, 4, true }, { 44100.0, 16, true },
        { 48000.0, 2, false }, { 48000.0, 4, true },  { 96000.0, 2, true }, { 80000.0, 2, true },
        { 0.0, 2, false },
    };
    for (const auto& c : cases)
    {
        ColourState state;
        state.prepare (c.baseRate * c.factor);
        for (const auto& stage : state.saturation)
            EXPECT_EQ (stage.highRate, c.averaged) << c.baseRate << " x" << c.factor;
        for (const auto& record : state.firstDrive)
            EXPECT_EQ (record.sampleRate, c.baseRate > 0.0 ? c.baseRate * c.factor : 48000.0);
    }
}

TEST (SaturationStage, DriveChangeRampsAcrossOneBlockAndFirstBlockStartsAtTarget)
{
    constexpr int n = 32;
    SaturationStage stage = stageFor (0);
    std::vector<float> block (n, 0.6f);

    // First block after a clear: already at the new strength on its first sample.
    stage.clear();
    auto x = block;
    stage.process (x.data(), n, 1.0f, 8.0f, 1.0f);
    const double strong = stage.strengthFor (8.0f, 1.0f);
    const double atStrong = 0.6 + referencePolynomial (stage, 0.6) + referenceBend (stage, 0.6 * strong) / (stage.linearGain * strong);
    for (float y : x)
        EXPECT_NEAR (y, atStrong, 2e-6);

    // A change to drive 3 moves the strength linearly across the next block, reaching the new
    // value on its last sample.
    const double weak = stage.strengthFor (3.0f, 1.0f);
    x = block;
    stage.process (x.data(), n, 1.0f, 3.0f, 1.0f);
    for (int i = 0; i < n; ++i)
    {
        const double t = strong + (weak - strong) * (i + 1) / n;
        const double expected = 0.6 + referencePolynomial (stage, 0.6) + referenceBend (stage, 0.6 * t) / (stage.linearGain * t);
        EXPECT_NEAR (x[(size_t) i], expected, 2e-6) << i;
    }

    // The level scale ramps the same way: from 1 to 2 across a block at a steady drive.
    x = block;
    stage.process (x.data(), n, 2.0f, 3.0f, 1.0f);
    for (int i = 0; i < n; ++i)
    {
        const double sc = 1.0 + (i + 1) / (double) n;
        const double v = 0.6 * sc;
        const double expected = 0.6 + (referencePolynomial (stage, v) + referenceBend (stage, v * weak) / (stage.linearGain * weak)) / sc;
        EXPECT_NEAR (x[(size_t) i], expected, 2e-6) << i;
    }
}

//==============================================================================
TEST (ColourDesign, MatchedLowPassAndShelfMeetTheAnaloguePrototypeAtTheirMatchingPoints)
{
    for (double sampleRate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 768000.0 })
    {
        SCOPED_TRACE (sampleRate);
        const double f1 = std::min (0.25 * sampleRate, 10000.0);
        const double f2 = std::min (0.46 * sampleRate, 20000.0);
        BiquadSection lowPass;
        designMatchedLowPass (lowPass, 34471.8, 0.61132, sampleRate, f1, f2);
        for (double f : { 0.0, f1, f2 })
            EXPECT_NEAR (sectionPower (lowPass, f, sampleRate), analogueLowPassPower (f, 34471.8, 0.61132), 1e-9) << f;
        // The gentle roll-off of the prototype holds between the matching points too (closest
        // where the rate is high).
        for (double f : { 1000.0, 5000.0, 15000.0 })
            EXPECT_NEAR (10.0 * std::log10 (sectionPower (lowPass, f, sampleRate) / analogueLowPassPower (f, 34471.8, 0.61132)), 0.0,
                         sampleRate < 50000.0 ? 0.15 : 0.02) << f;
        EXPECT_NEAR (10.0 * std::log10 (sectionPower (lowPass, 20000.0, sampleRate)), 10.0 * std::log10 (analogueLowPassPower (20000.0, 34471.8, 0.61132)), 0.02);

        for (double gain : { -2.5, 3.0, -6.0 })
        {
            SCOPED_TRACE (gain);
            BiquadSection shelf;
            designMatchedHighShelf (shelf, 9000.0, gain, 0.9, sampleRate);
            EXPECT_FALSE (shelf.bypass);
            const double fu = std::min (0.46 * sampleRate, 20000.0);
            for (double f : { 0.0, std::min (fu / 2.0, 9000.0), fu })
                EXPECT_NEAR (sectionPower (shelf, f, sampleRate), analogueHighShelfPower (f, 9000.0, gain, 0.9), 1e-9) << f;
            EXPECT_NEAR (10.0 * std::log10 (sectionPower (shelf, 100.0, sampleRate)), 0.0, 0.01);
            EXPECT_NEAR (10.0 * std::log10 (analogueHighShelfPower (1.0e7, 9000.0, gain, 0.9)), gain, 1e-3);
        }
    }

    BiquadSection identity;
    identity.bypass = false;
    identity.b1 = 0.3;
    designMatchedHighShelf (identity, 9000.0, 0.0, 0.9, 48000.0);
    EXPECT_TRUE (identity.bypass);
    EXPECT_EQ (identity.b0, 1.0);
    EXPECT_EQ (identity.b1, 0.0);
    EXPECT_EQ (identity.b2, 0.0);
    EXPECT_EQ (identity.a1, 0.0);
    EXPECT_EQ (identity.a2, 0.0);
}

TEST (ColourFilter, EqResponsePerCharacterFollowsItsDesign)
{
    constexpr double sampleRate = 48000.0;
    struct Case
    {
        int character;
        bool shelfRuns;
        double gainAt20k; // dB of the shelf alone, relative to its low-frequency level
    };
    const Case cases[] = { { 0, false, 0.0 }, { 1, false, 0.0 }, { 2, true, -2.5 }, { 3, true, 3.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.character);
        ColourFilter filter;
        filter.eqEnabled = 1;
        filter.sampleRate = sampleRate;
        filter.design();
        loadColourRow (filter, colourRow (c.character));
        EXPECT_EQ (filter.shelfBypass(), ! c.shelfRuns);

        std::vector<float> impulse (4096, 0.0f);
        impulse[0] = 1.0f;
        filter.processEq (impulse.data(), (int) impulse.size());

        for (double f : { 50.0, 1000.0, 6000.0, 9000.0, 14000.0, 20000.0 })
        {
            double expected = sectionPower (filter.lowPass, f, sampleRate);
            if (c.shelfRuns)
                expected *= sectionPower (filter.shelf, f, sampleRate);
            EXPECT_NEAR (10.0 * std::log10 (dftPower (impulse, f, sampleRate) / expected), 0.0, 1e-4) << f;
        }
        const double shelfAt20k = 10.0 * std::log10 (dftPower (impulse, 20000.0, sampleRate) / sectionPower (filter.lowPass, 20000.0, sampleRate));
        EXPECT_NEAR (shelfAt20k, c.gainAt20k, 0.6);
        EXPECT_NEAR (10.0 * std::log10 (dftPower (impulse, 50.0, sampleRate)), 0.0, 0.01);
    }

    // A record that only serves a drive stage leaves the signal alone.
    ColourFilter driveOnly;
    driveOnly.design();
    auto x = noise (64, 1.0f, 5);
    const auto original = x;
    driveOnly.processEq (x.data(), 64);
    EXPECT_EQ (x, original);
}

TEST (ColourFilter, VariationMovesBothCornersAndTheDrivePole)
{
    constexpr double sampleRate = 96000.0;
    ColourFilter nominal, varied;
    nominal.sampleRate = varied.sampleRate = sampleRate;
    nominal.eqEnabled = varied.eqEnabled = 1;
    nominal.design();
    EXPECT_TRUE (varied.setVariation (-0.05f));
    EXPECT_FALSE (varied.setVariation (-0.05f));

    const double g = std::tan (pi * 80.0 / sampleRate);
    EXPECT_NEAR (nominal.onePoleCoef, g / (1.0 + g), 1e-15);
    const double gv = std::tan (pi * 80.0 * (1.0 + (double) -0.05f) / sampleRate);
    EXPECT_NEAR (varied.onePoleCoef, gv / (1.0 + gv), 1e-12);

    BiquadSection expected;
    designMatchedLowPass (expected, 34471.8 * 0.95, 0.61132, sampleRate, 10000.0, 20000.0);
    EXPECT_NEAR (sectionPower (varied.lowPass, 20000.0, sampleRate), sectionPower (expected, 20000.0, sampleRate), 1e-6);
    EXPECT_LT (sectionPower (varied.lowPass, 20000.0, sampleRate), sectionPower (nominal.lowPass, 20000.0, sampleRate));

    // At a low rate the drive corner stays below Nyquist.
    ColourFilter low;
    low.sampleRate = 100.0;
    low.design();
    const double gl = std::tan (pi * 49.0 / 100.0);
    EXPECT_NEAR (low.onePoleCoef, gl / (1.0 + gl), 1e-12);
}

TEST (ColourFilter, TwoChannelFormsMatchTheOneChannelForms)
{
    // The two-channel loops in their SSE2 form run the one-channel step's arithmetic lane by lane.
    // (Their fused form is held to a tolerance instead: see BiquadPairs.)
    const simd::ScopedBaselineKernels baseline;
    auto makeRecord = [] (float variation, float shelfDb) {
        ColourFilter r;
        r.eqEnabled = 1;
        r.sampleRate = 44100.0;
        r.variation = variation;
        r.shelfDb = shelfDb;
        r.design();
        return r;
    };
    struct Case
    {
        float shelfLeft, shelfRight;
    };
    for (const Case c : { Case { 0.0f, 0.0f }, Case { -2.5f, -2.5f }, Case { 3.0f, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.shelfLeft << " / " << c.shelfRight);
        ColourFilter l1 = makeRecord (0.03f, c.shelfLeft), r1 = makeRecord (-0.04f, c.shelfRight);
        ColourFilter l2 = l1, r2 = r1;
        // Signal, then a long silence so that the silence rule acts in both forms.
        auto left = noise (3000, 1.0f, 6), right = noise (3000, 0.5f, 7);
        left.resize (6000, 0.0f);
        right.resize (6000, 0.0f);
        auto left2 = left, right2 = right;
        for (int position = 0; position < 6000; position += 500)
        {
            ColourFilter::processEqStereo (l1, r1, left.data() + position, right.data() + position, 500);
            l2.processEq (left2.data() + position, 500);
            r2.processEq (right2.data() + position, 500);
        }
        EXPECT_EQ (left, left2);
        EXPECT_EQ (right, right2);
        EXPECT_EQ (l1.lowPass.s1, l2.lowPass.s1);
        EXPECT_EQ (r1.shelf.s2, r2.shelf.s2);
        EXPECT_EQ (l1.lowPass.silentRun, 64);
    }

    DoubleBiquad a, b;
    a.sampleRate = b.sampleRate = 48000.0;
    b.variation = 0.05f;
    a.design();
    b.design();
    DoubleBiquad c = a, d = b;
    auto left = noise (2000, 1.0f, 8), right = noise (2000, 1.0f, 9);
    auto left2 = left, right2 = right;
    float* pair[] = { left.data(), right.data() };
    DoubleBiquad::process (a, b, pair, 2, 2000);
    c.process (left2.data(), 2000);
    d.process (right2.data(), 2000);
    EXPECT_EQ (left, left2);
    EXPECT_EQ (right, right2);

    // One channel touches only the first record and channel.
    float* single[] = { left.data(), right.data() };
    const auto rightBefore = right;
    DoubleBiquad::process (a, b, single, 1, 2000);
    EXPECT_EQ (right, rightBefore);
}

TEST (DoubleBiquad, ButterworthHighPassAtFivePointFiveHz)
{
    for (double sampleRate : { 44100.0, 48000.0, 192000.0 })
    {
        for (float variation : { 0.0f, 0.05f, -0.15f })
        {
            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, variation " << variation);
            DoubleBiquad filter;
            filter.sampleRate = sampleRate;
            filter.variation = variation;
            filter.design();
            const auto& s = filter.getSection();
            const double corner = 5.5 * (1.0 + variation);
            EXPECT_NEAR (sectionPower (s, corner, sampleRate), 0.5, 1e-7);
            EXPECT_NEAR (sectionPower (s, 0.0, sampleRate), 0.0, 1e-20);
            EXPECT_NEAR (sectionPower (s, 1000.0, sampleRate), 1.0, 1e-6);
            EXPECT_NEAR (10.0 * std::log10 (sectionPower (s, corner / 2.0, sampleRate)), 10.0 * std::log10 (1.0 / 17.0), 0.01); // 4th-power slope
            EXPECT_EQ (s.b1, -2.0 * s.b0);
            EXPECT_EQ (s.b2, s.b0);
        }
    }
    // DC is removed once the filter has settled.
    DoubleBiquad filter;
    filter.design();
    std::vector<float> dc (96000, 1.0f);
    filter.process (dc.data(), (int) dc.size());
    EXPECT_LT (std::abs (dc.back()), 1e-4f);
}

TEST (ColourFilter, LongSilenceEndsInExactZeroStates)
{
    ColourFilter eq;
    eq.eqEnabled = 1;
    eq.shelfDb = 3.0f;
    eq.design();
    DoubleBiquad highPass;
    highPass.design();
    ColourFilter drive;
    drive.design();

    auto signal = noise (4096, 1.0f, 10);
    eq.processEq (signal.data(), 4096);
    highPass.process (signal.data(), 4096);
    DriveStage::processChannel (drive, signal.data(), 4096, 1.0f, 10.0f);

    auto eitherNormalOrZero = [] (const BiquadSection& s) {
        // Once a section has seen 64 zeros in a row at its own input, its states are either
        // exactly 0 or still above the flush threshold.
        return s.silentRun < BiquadSection::silenceLength || (s.s1 == 0.0 && s.s2 == 0.0) || std::abs (s.s1) >= 1e-8
               || std::abs (s.s2) >= 1e-8;
    };
    // Each runs on its own silent input, in blocks of 64, for three seconds.
    std::vector<float> eqOut, highPassOut, driveOut;
    for (int block = 0; block < 48000 / 64 * 3; ++block)
    {
        eqOut.assign (64, 0.0f);
        highPassOut.assign (64, 0.0f);
        driveOut.assign (64, 0.0f);
        eq.processEq (eqOut.data(), 64);
        highPass.process (highPassOut.data(), 64);
        DriveStage::processChannel (drive, driveOut.data(), 64, 1.0f, 10.0f);
        ASSERT_TRUE (eitherNormalOrZero (eq.lowPass)) << block;
        ASSERT_TRUE (eitherNormalOrZero (eq.shelf)) << block;
        ASSERT_TRUE (eitherNormalOrZero (highPass.getSection())) << block;
        ASSERT_TRUE (drive.onePoleState == 0.0 || std::abs (drive.onePoleState) >= 1e-8) << block;
    }
    for (const auto* out : { &eqOut, &highPassOut, &driveOut })
        for (float x : *out)
            EXPECT_EQ (x, 0.0f);
    EXPECT_EQ (eq.lowPass.s1, 0.0);
    EXPECT_EQ (eq.shelf.s2, 0.0);
    EXPECT_EQ (highPass.getSection().s1, 0.0);
    EXPECT_EQ (highPass.getSection().s2, 0.0);
    EXPECT_EQ (drive.onePoleState, 0.0);
    EXPECT_EQ (drive.driveSilentRun, 64);

    // The 64th zero in a row flushes states that are already tiny, not the 63rd.
    ColourFilter pause;
    pause.eqEnabled = 1;
    pause.design();
    std::vector<float> x (64, 0.0f);
    x[0] = 1.0f;
    pause.processEq (x.data(), 64); // one impulse and 63 zeros
    EXPECT_EQ (pause.lowPass.silentRun, 63);
    EXPECT_TRUE (pause.lowPass.s1 != 0.0 || pause.lowPass.s2 != 0.0);
    EXPECT_LT (std::abs (pause.lowPass.s1), 1e-8);
    float zero = 0.0f;
    pause.processEq (&zero, 1);
    EXPECT_EQ (pause.lowPass.silentRun, 64);
    EXPECT_EQ (pause.lowPass.s1, 0.0);
    EXPECT_EQ (pause.lowPass.s2, 0.0);
}

//==============================================================================
TEST (DriveStage, BendsTheBassRegionAndRampsAcrossOneBlock)
{
    // With the one-pole opened fully (v = u) the curve itself shows: u + (tanh(d u) - d u) / d.
    auto reference = [] (double u, double d) { return u + (std::tanh (d * u) - d * u) / d; };
    constexpr int n = 40;
    ColourFilter record;
    record.design();
    loadColourRow (record, colourRow (1)); // Punch: drive level 0.01 * 10^(12/20)
    EXPECT_NEAR (record.driveLevel, 0.01 * std::pow (10.0, 12.0 / 20.0), 1e-9);

    auto levelFor = [&] (float drive, float scale) { return std::pow (10.0, drive * 2.5 / 20.0) * record.driveLevel * scale; };

    // First block after a clear: the new drive from the first sample, no ramp.
    record.clear();
    record.onePoleCoef = 1.0;
    std::vector<float> x (n, 0.8f);
    DriveStage::processChannel (record, x.data(), n, 2.0f, 10.0f);
    const double high = levelFor (10.0f, 2.0f);
    for (float y : x)
        EXPECT_NEAR (y, reference (0.8, high), 2e-6);

    // Down to drive 2 over the next block, linearly, landing on the new level at the last sample.
    const double low = levelFor (2.0f, 2.0f);
    x.assign (n, 0.8f);
    DriveStage::processChannel (record, x.data(), n, 2.0f, 2.0f);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR (x[(size_t) i], reference (0.8, high + (low - high) * (i + 1) / n), 2e-6) << i;
    EXPECT_FLOAT_EQ (record.driveNow, (float) low);

    // With the designed one-pole, a 40 Hz tone is bent far more than a 4 kHz tone.
    auto distortion = [&] (double frequency) {
        ColourFilter r;
        r.sampleRate = 48000.0;
        r.design();
        std::vector<float> tone (48000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = (float) (0.9 * std::sin (2.0 * pi * frequency * i / 48000.0));
        auto bent = tone;
        DriveStage::processChannel (r, bent.data(), (int) bent.size(), 1.0f, 10.0f);
        double difference = 0.0, level = 0.0;
        for (size_t i = 4800; i < tone.size(); ++i)
        {
            difference += (bent[i] - tone[i]) * (double) (bent[i] - tone[i]);
            level += tone[i] * (double) tone[i];
        }
        return 10.0 * std::log10 (difference / level);
    };
    EXPECT_GT (distortion (40.0), distortion (4000.0) + 30.0);

    // The two-channel view drives each record like the one-channel form (both SSE2: the wide
    // two-channel form fuses the one-pole's products).
    const simd::ScopedBaselineKernels baseline;
    ColourFilter a, b, c, d;
    for (auto* r : { &a, &b, &c, &d })
    {
        r->sampleRate = 96000.0;
        r->design();
    }
    b.setVariation (0.04f);
    d.setVariation (0.04f);
    auto left = noise (512, 0.9f, 11), right = noise (512, 0.9f, 12);
    auto left2 = left, right2 = right;
    float* both[] = { left.data(), right.data() };
    DriveStage (a, b).process (both, 512, 1.5f, 7.0f);
    DriveStage::processChannel (c, left2.data(), 512, 1.5f, 7.0f);
    DriveStage::processChannel (d, right2.data(), 512, 1.5f, 7.0f);
    EXPECT_EQ (left, left2);
    EXPECT_EQ (right, right2);
}

// The two banks of a character crossfade run on the same input. Where their drive one-poles and
// EQ low-passes agree (the incoming bank was copied from the active one), the twin forms run those
// once for both; the outputs and the states left behind must be those of running each bank alone,
// whether or not the records agree.
TEST (ColourFilter, TwinBanksMatchEachBankAlone)
{
    struct Case
    {
        const char* name;
        int firstCharacter, secondCharacter;
        bool copied; // the second bank a copy of the first (otherwise its history differs)
    };
    const Case cases[] = {
        { "no shelf on either side", 0, 1, true }, { "shelf on the incoming side", 1, 3, true },
        { "shelf on the outgoing side", 2, 0, true }, { "shelves on both sides", 2, 3, true },
        { "histories differ", 0, 2, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        ColourFilter first[2], second[2];
        for (int k = 0; k < 2; ++k)
        {
            first[k].eqEnabled = 1;
            first[k].sampleRate = 44100.0;
            first[k].variation = k == 0 ? 0.03f : -0.02f;
            first[k].design();
            loadColourRow (first[k], colourRow (c.firstCharacter));
        }
        // Some history in the first bank before the copy.
        auto warmLeft = noise (300, 0.7f, 21), warmRight = noise (300, 0.7f, 22);
        float* warm[] = { warmLeft.data(), warmRight.data() };
        DriveStage (first[0], first[1]).process (warm, 300, 1.0f, 5.0f);
        ColourFilter::processEqStereo (first[0], first[1], warmLeft.data(), warmRight.data(), 300);
        for (int k = 0; k < 2; ++k)
        {
            second[k] = first[k];
            if (! c.copied)
            {
                second[k].clear();
                second[k].lowPass.s1 = 0.01;
            }
            loadColourRow (second[k], colourRow (c.secondCharacter));
        }
        ColourFilter firstAlone[2] = { first[0], first[1] }, secondAlone[2] = { second[0], second[1] };

        // Signal, then silence so that the silence rules act too; blocks of 500.
        auto left = noise (2500, 1.0f, 23), right = noise (2500, 0.6f, 24);
        left.resize (4000, 0.0f);
        right.resize (4000, 0.0f);
        std::vector<float> x[2] = { left, right }, y[2] = { left, right }, xAlone[2] = { left, right }, yAlone[2] = { left, right };
        std::vector<float> eq[2] = { left, right }, eqIncoming[2] = { left, right }, eqAlone[2] = { left, right }, eqIncomingAlone[2];
        for (int position = 0; position < 4000; position += 500)
        {
            // The drive: the second bank's input is a copy of the first's.
            float* xs[] = { x[0].data() + position, x[1].data() + position };
            float* ys[] = { y[0].data() + position, y[1].data() + position };
            DriveStage firstView (first[0], first[1]), secondView (second[0], second[1]);
            DriveStage::processTwins (firstView, secondView, xs, ys, 500, 1.5f, 7.0f);
            for (auto [records, buffers] : { std::pair { firstAlone, xAlone }, std::pair { secondAlone, yAlone } })
            {
                float* bs[] = { buffers[0].data() + position, buffers[1].data() + position };
                DriveStage (records[0], records[1]).process (bs, 500, 1.5f, 7.0f);
            }

            // The colour EQ: the second bank writes its own output from the first's input.
            float* es[] = { eq[0].data() + position, eq[1].data() + position };
            float* is[] = { eqIncoming[0].data() + position, eqIncoming[1].data() + position };
            ColourFilter::processEqTwins (first, second, es, is, 500);
        }
        for (int k = 0; k < 2; ++k)
            eqIncomingAlone[k] = eqAlone[k];
        ColourFilter::processEqStereo (firstAlone[0], firstAlone[1], eqAlone[0].data(), eqAlone[1].data(), 4000);
        ColourFilter::processEqStereo (secondAlone[0], secondAlone[1], eqIncomingAlone[0].data(), eqIncomingAlone[1].data(), 4000);
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_EQ (x[k], xAlone[k]);
            EXPECT_EQ (y[k], yAlone[k]);
            EXPECT_EQ (eq[k], eqAlone[k]);
            EXPECT_EQ (eqIncoming[k], eqIncomingAlone[k]);
            for (auto [twin, alone] : { std::pair { &first[k], &firstAlone[k] }, std::pair { &second[k], &secondAlone[k] } })
            {
                EXPECT_EQ (twin->onePoleState, alone->onePoleState);
                EXPECT_EQ (twin->driveSilentRun, alone->driveSilentRun);
                EXPECT_EQ (twin->driveNow, alone->driveNow);
                EXPECT_EQ (twin->lowPass.s1, alone->lowPass.s1);
                EXPECT_EQ (twin->lowPass.s2, alone->lowPass.s2);
                EXPECT_EQ (twin->lowPass.silentRun, alone->lowPass.silentRun);
                EXPECT_EQ (twin->shelf.s1, alone->shelf.s1);
                EXPECT_EQ (twin->shelf.silentRun, alone->shelf.silentRun);
            }
        }
        // The banks really differ, so a second bank that merely copied the first would fail.
        EXPECT_NE (x[0], y[0]);
        if (c.firstCharacter >= 2 || c.secondCharacter >= 2)
        {
            EXPECT_NE (eq[0], eqIncoming[0]);
        }
    }
}

//==============================================================================
TEST (CharacterColour, RowsLoadIntoEveryRecordAndStage)
{
    struct Case
    {
        int index;          // as requested, clamped to 0..3
        int character;
        double driveLevelDb; // 20 log10 (driveLevel / 0.01)
        bool shelfBypass;
        float upperBias, lowerBias;
    };
    const Case cases[] = {
        { 0, 0, 0.0, true, 0.30f, 0.18f },   { 1, 1, 12.0, true, 0.30f, 0.19f },
        { 2, 2, 12.0, false, 0.36f, 0.12f }, { 3, 3, -12.0, false, 0.30f, 0.18f },
        { -4, 0, 0.0, true, 0.30f, 0.18f },  { 9, 3, -12.0, false, 0.30f, 0.18f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        EXPECT_EQ (&colourRow (c.index), &characterColourTable[(size_t) c.character]);
        ColourState state;
        state.prepare (96000.0);
        state.loadCharacter (colourRow (c.index));
        for (auto* pair : { &state.firstDrive, &state.secondDrive })
        {
            for (const auto& record : *pair)
            {
                EXPECT_NEAR (20.0 * std::log10 (record.driveLevel / 0.01), c.driveLevelDb, 1e-5);
                EXPECT_EQ (record.shelfDb, characterColourTable[(size_t) c.character][6]);
            }
        }
        // The drive records keep the shelf gain but never run a shelf; a colour EQ record designs it.
        ColourFilter eq;
        eq.eqEnabled = 1;
        eq.sampleRate = 96000.0;
        eq.design();
        loadColourRow (eq, colourRow (c.index));
        EXPECT_EQ (eq.shelfBypass(), c.shelfBypass);
        for (const auto& stage : state.saturation)
        {
            EXPECT_EQ (stage.settings, characterColourTable[(size_t) c.character]);
            EXPECT_NEAR (stage.upperBias, c.upperBias, 1e-7);
            EXPECT_NEAR (stage.lowerBias, c.lowerBias, 1e-7);
            EXPECT_NEAR (stage.upperTanh, std::tanh (c.upperBias), 1e-6);
            EXPECT_NEAR (stage.linearGain, 0.5 * (2.0 - std::tanh (c.upperBias) * std::tanh (c.upperBias) - std::tanh (c.lowerBias) * std::tanh (c.lowerBias)), 1e-6);
            EXPECT_TRUE (stage.first);
        }
    }

    // Only the detector shelf column of Air is set.
    for (int character = 0; character < 4; ++character)
        EXPECT_EQ (characterColourTable[(size_t) character][7] != 0.0f, character == 3);

    // A fresh state holds the nominal saturation: biases 0.3 and 0.18, level 1.
    ColourState fresh;
    for (const auto& stage : fresh.saturation)
    {
        EXPECT_FLOAT_EQ (stage.evenTerm, 3.209e-5f);
        EXPECT_FLOAT_EQ (stage.oddTerm, -1.95e-5f);
        EXPECT_EQ (stage.level, 1.0);
        EXPECT_FLOAT_EQ ((float) stage.upperBias, 0.3f);
        EXPECT_FLOAT_EQ ((float) stage.lowerBias, 0.18f);
    }
}

TEST (CharacterColour, HarmonicsDifferPerCharacterAsTheTableSays)
{
    // A 200 Hz tone at 48 kHz (240 samples per period) through each character's saturation.
    constexpr int period = 240;
    auto harmonics = [] (int character, float drive) {
        SaturationStage stage = stageFor (character);
        std::vector<float> tone (period * 60);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = (float) (0.8 * std::sin (2.0 * pi * (double) i / period));
        auto out = tone;
        for (size_t position = 0; position < out.size(); position += 480)
            stage.process (out.data() + position, 480, 1.0f, drive, 1.0f);
        return std::array<double, 3> { harmonicAmplitude (out, period, period, 1), harmonicAmplitude (out, period, period, 2),
                                       harmonicAmplitude (out, period, period, 3) };
    };

    // At drive 0 only the polynomial terms speak: Silk's second harmonic is 6 dB above Classic's,
    // Punch's third 4 dB above (odd term +3 dB, level +1 dB), Air equals Classic.
    const auto classic = harmonics (0, 0.0f), punch = harmonics (1, 0.0f), silk = harmonics (2, 0.0f), air = harmonics (3, 0.0f);
    // (The harmonics lie near the float resolution of the output, hence 0.05 dB.)
    EXPECT_NEAR (decibels (silk[1] / classic[1]), 6.0, 0.05);
    EXPECT_NEAR (decibels (silk[2] / classic[2]), 0.0, 0.05);
    EXPECT_NEAR (decibels (punch[2] / classic[2]), 4.0, 0.05);
    EXPECT_NEAR (decibels (punch[1] / classic[1]), 1.0, 0.05);
    EXPECT_EQ (air, classic);
    EXPECT_NEAR (classic[0], 0.8, 1e-4);

    // Driven, Silk's wider bias split gives it clearly more even distortion than Classic.
    const auto classicDriven = harmonics (0, 8.0f), silkDriven = harmonics (2, 8.0f);
    EXPECT_GT (decibels (silkDriven[1] / classicDriven[1]), 3.0);
    EXPECT_GT (classicDriven[1], classic[1] * 10.0);
}

TEST (ColourStages, WholeBlocksGiveExactlyWhatSampleBySampleCallsGive)
{
    // With steady settings a block of n samples and n calls of one sample each must agree bit for
    // bit: the block form runs four samples at a time, the one-sample calls run one at a time.
    // (The eight-lane forms are held to a tolerance instead: see the next test.)
    const simd::ScopedBaselineKernels fourLanes;
    auto input = noise (1001, 1.0f, 21);
    for (size_t i = 300; i < 400; ++i)
        input[i] *= 0.01f; // a quiet stretch, where the series branches take over
    for (int character = 0; character < 4; ++character)
    {
        for (bool highRate : { false, true })
        {
            for (float drive : { 0.5f, 4.0f, 10.0f })
            {
                SCOPED_TRACE (testing::Message() << "character " << character << (highRate ? " high rate" : " low rate") << " drive " << drive);
                SaturationStage whole = stageFor (character), single = stageFor (character);
                whole.highRate = single.highRate = highRate;
                auto a = input, b = input;
                whole.process (a.data(), (int) a.size(), 1.3f, drive, 0.9f);
                for (auto& x : b)
                    single.process (&x, 1, 1.3f, drive, 0.9f);
                ASSERT_EQ (a, b);
                EXPECT_NE (a, input);
            }
        }
    }

    for (float drive : { 0.0f, 5.0f, 10.0f })
    {
        SCOPED_TRACE (drive);
        ColourFilter left, right, leftSingle, rightSingle;
        for (auto* r : { &left, &right, &leftSingle, &rightSingle })
        {
            r->sampleRate = 192000.0;
            r->design();
            loadColourRow (*r, colourRow (2));
        }
        right.setVariation (0.03f);
        rightSingle.setVariation (0.03f);
        auto a = input, b = noise (1001, 1.0f, 22);
        for (auto& x : b)
            x *= 20.0f; // loud enough for the tanh approximant's own branch
        auto aSingle = a, bSingle = b;
        float* pair[] = { a.data(), b.data() };
        DriveStage (left, right).process (pair, (int) a.size(), 2.0f, drive);
        for (size_t i = 0; i < a.size(); ++i)
        {
            DriveStage::processChannel (leftSingle, &aSingle[i], 1, 2.0f, drive);
            DriveStage::processChannel (rightSingle, &bSingle[i], 1, 2.0f, drive);
        }
        ASSERT_EQ (a, aSingle);
        ASSERT_EQ (b, bSingle);
        EXPECT_NE (a, input);
    }
}

TEST (ColourStages, EightLaneFormsStayWithinAMillionthOfTheFourLaneForms)
{
    // The eight-lane saturation (AVX2/FMA) fuses products and takes its logarithm in the lanes:
    // its output may differ from the four-lane form's in the last bits only. Every oversampling
    // rate (both saturation forms), every character, drives up to 10 with ramps between blocks,
    // blocks of every length modulo 8, quiet stretches (series branches) and loud ones (beyond
    // the tanh approximant's range).
    if (! simd::cpuHasAvx2Fma())
        GTEST_SKIP() << "no AVX2/FMA on this CPU";

    const auto input = withQuietAndLoudStretches (noise (4099, 1.0f, 23));
    const int blockLengths[] = { 512, 61, 8, 3, 127, 64, 1, 250, 9 };
    const float drives[] = { 0.5f, 6.0f, 6.0f, 10.0f, 2.0f, 6.0f, 0.0f, 6.0f, 4.0f };

    // The stage's output over the whole input, in blocks.
    const auto run = [&] (double sampleRate, int character, bool fourLanes) {
        std::optional<simd::ScopedBaselineKernels> pin;
        if (fourLanes)
            pin.emplace();
        ColourState state;
        state.prepare (sampleRate);
        state.loadCharacter (colourRow (character));
        auto x = input;
        int start = 0;
        for (int b = 0; start < (int) x.size(); ++b)
        {
            const int n = std::min (blockLengths[b % std::size (blockLengths)], (int) x.size() - start);
            state.saturation[0].process (x.data() + start, n, 1.3f, drives[b % std::size (drives)], 0.9f);
            start += n;
        }
        return x;
    };

    for (int factor : { 1, 2, 4, 8, 16 })
    {
        for (int character = 0; character < 4; ++character)
        {
            SCOPED_TRACE (testing::Message() << factor << "x character " << character);
            const auto eight = run (48000.0 * factor, character, false);
            const auto four = run (48000.0 * factor, character, true);
            // -120 dB of full scale, or of the sample where it is louder (the loud stretch reaches
            // +28 dBFS, where one rounding step of a float is 1.9e-6).
            EXPECT_LT (largestDifference (eight, four, true), 1.0e-6);
            EXPECT_NE (four, input);
        }
    }
}

TEST (DriveStage, WideFormStaysWithinAMillionthOfTheSse2Form)
{
    // The AVX2/FMA drive fuses the one-pole's products and bends eight lanes at a time: its output
    // may differ from the SSE2 form's in the last bits only. Every rate, one and two banks (the
    // twin form), drives 0 to 10 with ramps between blocks, blocks of every length modulo 8,
    // quiet stretches (the curve's series branch) and loud ones.
    if (! simd::cpuHasAvx2Fma())
        GTEST_SKIP() << "no AVX2/FMA on this CPU";

    const auto left = withQuietAndLoudStretches (noise (4099, 1.0f, 31));
    const auto right = noise (4099, 0.5f, 32);
    const int blockLengths[] = { 512, 61, 8, 3, 127, 64, 1, 250, 9, 14, 13, 6 };
    const float drives[] = { 0.0f, 6.0f, 6.0f, 10.0f, 2.0f, 6.0f, 0.5f, 8.0f, 4.0f, 10.0f, 1.0f };

    // The four channels (the first bank's, then the second's) over the whole input, in blocks.
    const auto run = [&] (double sampleRate, bool twins, bool sse2) {
        std::optional<simd::ScopedBaselineKernels> pin;
        if (sse2)
            pin.emplace();
        ColourFilter records[4];
        for (int k = 0; k < 4; ++k)
        {
            records[k].sampleRate = sampleRate;
            records[k].variation = k % 2 == 0 ? 0.03f : -0.02f;
            records[k].design();
            loadColourRow (records[k], colourRow (k < 2 ? 1 : 2));
        }
        std::vector<float> x[4] = { left, right, left, right };
        DriveStage first (records[0], records[1]), second (records[2], records[3]);
        int start = 0;
        for (int b = 0; start < (int) left.size(); ++b)
        {
            const int n = std::min (blockLengths[b % std::size (blockLengths)], (int) left.size() - start);
            const float drive = drives[b % std::size (drives)];
            float* a[] = { x[0].data() + start, x[1].data() + start };
            float* c[] = { x[2].data() + start, x[3].data() + start };
            if (twins)
                DriveStage::processTwins (first, second, a, c, n, 1.2f, drive);
            else
                first.process (a, n, 1.2f, drive);
            start += n;
        }
        return std::vector<std::vector<float>> (x, x + (twins ? 4 : 2));
    };

    for (int factor : { 1, 2, 4, 8, 16 })
    {
        for (bool twins : { false, true })
        {
            SCOPED_TRACE (testing::Message() << factor << "x" << (twins ? " twins" : ""));
            const auto wideOut = run (48000.0 * factor, twins, false);
            const auto sse2Out = run (48000.0 * factor, twins, true);
            for (size_t c = 0; c < sse2Out.size(); ++c)
            {
                EXPECT_LT (largestDifference (wideOut[c], sse2Out[c], true), 1.0e-6) << "channel " << c;
                EXPECT_NE (sse2Out[c], (c % 2 == 0 ? left : right)) << "channel " << c;
            }
        }
    }
}

//==============================================================================
namespace
{
// The coupling high-pass records and colour EQ records of one channel pair, as the engine holds
// them: the pre-filter and the dry reference's filter of a pre-filter cascade, the colour EQ and
// the output coupling of an output cascade, the two EQ banks of a character crossfade and one
// more EQ pair alone.
struct BiquadBank
{
    DoubleBiquad pre[2], reference[2], post[2];
    ColourFilter eq[2], outgoing[2], incoming[2], plain[2];

    explicit BiquadBank (double sampleRate)
    {
        for (int c = 0; c < 2; ++c)
        {
            for (DoubleBiquad* f : { &pre[c], &reference[c], &post[c] })
            {
                f->sampleRate = sampleRate;
                f->variation = c == 0 ? 0.04f : -0.03f;
                f->design();
            }
            eq[c].eqEnabled = 1;
            eq[c].sampleRate = sampleRate;
            eq[c].variation = c == 0 ? 0.03f : -0.02f;
            eq[c].design();
            outgoing[c] = incoming[c] = plain[c] = eq[c];
        }
    }

    // A new character (the shelf redesigned, or bypassed for 0 dB) and, with `vary`, new unit
    // variations for every record.
    void change (int character, bool vary, int block)
    {
        for (int c = 0; c < 2; ++c)
        {
            for (ColourFilter* r : { &eq[c], &outgoing[c], &plain[c] })
                loadColourRow (*r, colourRow (character));
            if (vary)
            {
                const float v = 0.01f * (float) ((block * 7 + c * 3) % 9 - 4);
                for (ColourFilter* r : { &eq[c], &outgoing[c], &plain[c] })
                    r->setVariation (v);
                for (DoubleBiquad* f : { &pre[c], &reference[c], &post[c] })
                {
                    f->variation = v;
                    f->design();
                }
            }
        }
    }
};

// Left: noise with a quiet and a loud stretch, a 2 Hz swell (the coupling high-pass's own region)
// and 300 zeros (the silence rule); right: quieter noise with a longer silence that overlaps it.
std::vector<float> biquadStimulus (int channel)
{
    constexpr int length = 6000;
    if (channel == 0)
    {
        auto x = withQuietAndLoudStretches (noise (length, 1.0f, 41));
        for (int i = 0; i < length; ++i)
            x[(size_t) i] += 0.5f * (float) std::sin (2.0 * pi * 2.0 * i / 48000.0);
        std::fill (x.begin() + 3000, x.begin() + 3300, 0.0f);
        return x;
    }
    auto x = noise (length, 0.5f, 42);
    std::fill (x.begin() + 3100, x.begin() + 3600, 0.0f);
    return x;
}

// Block lengths of every remainder modulo 8, the shortest among them.
constexpr int biquadBlockLengths[] = { 512, 61, 8, 3, 127, 64, 1, 250, 9, 14, 13, 6, 4, 2, 333 };
} // namespace

TEST (BiquadPairs, CascadesGiveExactlyTheirStagesOneAfterTheOther)
{
    // The pre-filter cascade and the output cascade run their section pairs in one loop: in either
    // form, the same values as the separate calls one after the other, bit for bit, states and
    // silence counts included. Characters 0 and 2 give two- and three-stage cascades; a pair whose
    // shelves disagree takes the separate calls.
    for (bool sse2 : { true, false })
    {
        std::optional<simd::ScopedBaselineKernels> pin;
        if (sse2)
            pin.emplace();
        for (int character : { 0, 2, -1 })
        {
            SCOPED_TRACE (testing::Message() << (sse2 ? "SSE2" : "as this CPU runs") << ", character " << character);
            BiquadBank joint (48000.0), apart (48000.0);
            for (auto* bank : { &joint, &apart })
            {
                bank->change (std::max (character, 0), false, 0);
                if (character < 0)
                    loadColourRow (bank->eq[1], colourRow (3));
            }
            std::vector<float> x[2] = { biquadStimulus (0), biquadStimulus (1) };
            std::vector<float> y[2] = { x[0], x[1] }, copies[2] = { x[0], x[1] }, apartCopies[2] = { x[0], x[1] };
            const int length = (int) x[0].size();
            for (int start = 0, b = 0; start < length; ++b)
            {
                const int n = std::min (biquadBlockLengths[b % std::size (biquadBlockLengths)], length - start);
                float* xs[] = { x[0].data() + start, x[1].data() + start };
                float* ys[] = { y[0].data() + start, y[1].data() + start };
                float* cs[] = { copies[0].data() + start, copies[1].data() + start };
                float* as[] = { apartCopies[0].data() + start, apartCopies[1].data() + start };
                DoubleBiquad::processAndFilterCopy (joint.pre[0], joint.pre[1], xs, joint.reference[0], joint.reference[1], cs, 2, n);
                DoubleBiquad::processAfterColourEq (joint.eq[0], joint.eq[1], joint.post[0], joint.post[1], xs, n);

                DoubleBiquad::process (apart.pre[0], apart.pre[1], ys, 2, n);
                for (int c = 0; c < 2; ++c)
                    std::copy (ys[c], ys[c] + n, as[c]);
                DoubleBiquad::process (apart.reference[0], apart.reference[1], as, 2, n);
                ColourFilter::processEqStereo (apart.eq[0], apart.eq[1], ys[0], ys[1], n);
                DoubleBiquad::process (apart.post[0], apart.post[1], ys, 2, n);
                start += n;
            }
            for (int c = 0; c < 2; ++c)
            {
                EXPECT_EQ (x[c], y[c]) << "channel " << c;
                EXPECT_EQ (copies[c], apartCopies[c]) << "channel " << c;
                EXPECT_NE (x[c], copies[c]) << "channel " << c; // the EQ and the coupling did act
                for (auto [a, b] : { std::pair { &joint.pre[c].getSection(), &apart.pre[c].getSection() },
                                     std::pair { &joint.reference[c].getSection(), &apart.reference[c].getSection() },
                                     std::pair { &joint.post[c].getSection(), &apart.post[c].getSection() },
                                     std::pair<const BiquadSection*, const BiquadSection*> { &joint.eq[c].lowPass, &apart.eq[c].lowPass },
                                     std::pair<const BiquadSection*, const BiquadSection*> { &joint.eq[c].shelf, &apart.eq[c].shelf } })
                {
                    EXPECT_EQ (a->s1, b->s1);
                    EXPECT_EQ (a->s2, b->s2);
                    EXPECT_EQ (a->silentRun, b->silentRun);
                }
            }
        }
    }
}

TEST (BiquadPairs, OutputDoesNotDependOnTheBlockLengths)
{
    // Either form continues each block exactly where the one before ended: the fused form keeps
    // its direct-form history between blocks. Whole 512-sample blocks and blocks of every length
    // modulo 8 (single samples among them) give the same bits.
    for (bool sse2 : { true, false })
    {
        std::optional<simd::ScopedBaselineKernels> pin;
        if (sse2)
            pin.emplace();
        SCOPED_TRACE (sse2 ? "SSE2" : "as this CPU runs");
        const auto run = [] (bool varied) {
            BiquadBank bank (48000.0);
            bank.change (2, false, 0);
            std::vector<float> x[2] = { biquadStimulus (0), biquadStimulus (1) }, copies[2] = { x[0], x[1] };
            const int length = (int) x[0].size();
            for (int start = 0, b = 0; start < length; ++b)
            {
                const int n = std::min (varied ? biquadBlockLengths[b % std::size (biquadBlockLengths)] : 512, length - start);
                float* xs[] = { x[0].data() + start, x[1].data() + start };
                float* cs[] = { copies[0].data() + start, copies[1].data() + start };
                DoubleBiquad::processAndFilterCopy (bank.pre[0], bank.pre[1], xs, bank.reference[0], bank.reference[1], cs, 2, n);
                DoubleBiquad::processAfterColourEq (bank.eq[0], bank.eq[1], bank.post[0], bank.post[1], xs, n);
                start += n;
            }
            return std::vector<std::vector<float>> { x[0], x[1], copies[0], copies[1] };
        };
        const auto whole = run (false), varied = run (true);
        for (size_t k = 0; k < whole.size(); ++k)
            EXPECT_EQ (whole[k], varied[k]) << "output " << k;
    }
}

TEST (BiquadPairs, FusedFormsStayWithinAMillionthOfTheSse2Forms)
{
    // The AVX2/FMA loops run the section pairs in direct form with fused steps: their outputs may
    // differ from the SSE2 forms' in the last bits only. Every base rate, every two-channel loop
    // (the pre-filter cascade, the output cascade, the crossfade's twin EQ and the plain EQ pair),
    // characters and unit variations changing between blocks (one-, two- and three-stage
    // cascades), blocks of every length modulo 8, quiet, loud and silent stretches and a swell in
    // the high-pass's own region.
    if (! simd::cpuHasAvx2Fma())
        GTEST_SKIP() << "no AVX2/FMA on this CPU";

    const int characters[] = { 0, 2, 2, 3, 1, 0, 3, 2, 0 };
    // Every output of one run: the pre-filtered signal and its filtered copy, the output cascade's
    // result, the twin EQ's two banks and the plain EQ pair's result (on the stimulus itself, so
    // that its silences reach the EQ). The fused run takes the SSE2 form for every fifth block, so
    // that it also starts from states that it did not leave itself.
    const auto run = [&] (double sampleRate, bool sse2) {
        std::optional<simd::ScopedBaselineKernels> pin;
        if (sse2)
            pin.emplace();
        BiquadBank bank (sampleRate);
        std::vector<std::vector<float>> out (10, biquadStimulus (0));
        for (int k = 1; k < 10; k += 2)
            out[(size_t) k] = biquadStimulus (1);
        const int length = (int) out[0].size();
        for (int start = 0, b = 0; start < length; ++b)
        {
            const int n = std::min (biquadBlockLengths[b % std::size (biquadBlockLengths)], length - start);
            bank.change (characters[b % std::size (characters)], b % 4 == 1, b);
            std::optional<simd::ScopedBaselineKernels> interlude;
            if (b % 5 == 3)
                interlude.emplace();
            const auto at = [&] (int k) {
                return std::array<float*, 2> { out[(size_t) k].data() + start, out[(size_t) k + 1].data() + start };
            };
            auto main = at (0), reference = at (2), cascade = at (4), twin = at (6), plain = at (8);
            DoubleBiquad::processAndFilterCopy (bank.pre[0], bank.pre[1], main.data(), bank.reference[0], bank.reference[1],
                                                reference.data(), 2, n);
            for (int c = 0; c < 2; ++c)
            {
                std::copy (main[(size_t) c], main[(size_t) c] + n, cascade[(size_t) c]);
                std::copy (reference[(size_t) c], reference[(size_t) c] + n, twin[(size_t) c]);
            }
            DoubleBiquad::processAfterColourEq (bank.eq[0], bank.eq[1], bank.post[0], bank.post[1], cascade.data(), n);
            // The incoming bank: a copy of the outgoing one with the next character.
            for (int c = 0; c < 2; ++c)
            {
                bank.incoming[c] = bank.outgoing[c];
                loadColourRow (bank.incoming[c], colourRow (characters[(b + 1) % std::size (characters)]));
            }
            float* incoming[] = { twin[0], twin[1] };
            std::vector<float> spare[2] = { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
            float* outgoing[] = { spare[0].data(), spare[1].data() };
            for (int c = 0; c < 2; ++c)
                std::copy (incoming[c], incoming[c] + n, outgoing[c]);
            ColourFilter::processEqTwins (bank.outgoing, bank.incoming, outgoing, incoming, n);
            ColourFilter::processEqStereo (bank.plain[0], bank.plain[1], plain[0], plain[1], n);
            start += n;
        }
        return out;
    };

    for (double sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (testing::Message() << sampleRate << " Hz");
        const auto fusedOut = run (sampleRate, false);
        const auto sse2Out = run (sampleRate, true);
        for (size_t k = 0; k < sse2Out.size(); ++k)
        {
            EXPECT_LT (largestDifference (fusedOut[k], sse2Out[k], true), 1.0e-6) << "output " << k;
            EXPECT_NE (sse2Out[k], biquadStimulus ((int) k % 2)) << "output " << k;
            // The silence rule leaves the same exact zeros (a difference far below the tolerance).
            int zeros = 0, unmatched = 0;
            for (size_t i = 0; i < sse2Out[k].size(); ++i)
                if (sse2Out[k][i] == 0.0f)
                {
                    ++zeros;
                    unmatched += fusedOut[k][i] != 0.0f ? 1 : 0;
                }
            EXPECT_EQ (unmatched, 0) << "output " << k;
            if (k >= 8)
            {
                EXPECT_GT (zeros, 100) << "output " << k;
            }
        }
    }
}

TEST (ColourState, UnitVariationValuesReachTheirStages)
{
    // Serial 733 in Light: channel 0 saturation upper +0.1, lower -0.1, input colour -0.02,
    // output trim +0.06 dB; channel 1 nominal. Output colour set here too, to see it land.
    UnitVariation unit;
    unit.values[0][UnitVariation::saturationUpper] = 0.1f;
    unit.values[0][UnitVariation::saturationLower] = -0.1f;
    unit.values[0][UnitVariation::inputColour] = -0.02f;
    unit.values[0][UnitVariation::outputColour] = 0.05f;
    unit.values[0][UnitVariation::outputTrim] = 0.06f;

    for (int character : { 0, 2 })
    {
        SCOPED_TRACE (character);
        const auto& row = colourRow (character);
        ColourState state, nominal;
        for (auto* s : { &state, &nominal })
        {
            s->prepare (96000.0);
            s->loadCharacter (row);
        }
        state.applyUnitVariation (unit);

        const auto& varied = state.saturation[0];
        EXPECT_NEAR (varied.upperBias, 1.1 * row[3], 1e-7);
        EXPECT_NEAR (varied.lowerBias, 0.9 * row[4], 1e-7);
        EXPECT_NEAR (varied.evenTerm / nominal.saturation[0].evenTerm, 1.1, 1e-6);
        EXPECT_NEAR (varied.oddTerm / nominal.saturation[0].oddTerm, 0.9, 1e-6);
        EXPECT_NEAR (varied.upperTanh, std::tanh (1.1 * row[3]), 1e-6);
        EXPECT_NEAR (varied.outputGain, std::pow (10.0, 0.06 / 20.0), 1e-7);

        const double g = std::tan (pi * 80.0 * (1.0 + (double) -0.02f) / 96000.0);
        EXPECT_NEAR (state.firstDrive[0].onePoleCoef, g / (1.0 + g), 1e-12);
        EXPECT_EQ (state.secondDrive[0].variation, 0.05f);
        const double h = std::tan (pi * 80.0 * (1.0 + (double) 0.05f) / 96000.0);
        EXPECT_NEAR (state.secondDrive[0].onePoleCoef, h / (1.0 + h), 1e-12);

        // Channel 1 stays the nominal unit.
        EXPECT_EQ (state.saturation[1].upperBias, nominal.saturation[1].upperBias);
        EXPECT_EQ (state.saturation[1].outputGain, 1.0f);
        EXPECT_EQ (state.firstDrive[1].onePoleCoef, nominal.firstDrive[1].onePoleCoef);
        EXPECT_EQ (state.secondDrive[1].onePoleCoef, nominal.secondDrive[1].onePoleCoef);
    }
}
