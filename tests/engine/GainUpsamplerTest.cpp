#include "engine/GainUpsampler.h"
#include "engine/SimdDispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using morvast::GainUpsampler;

namespace
{
std::vector<float> run (GainUpsampler& g, const std::vector<float>& in)
{
    std::vector<float> out (in.size() * (std::size_t) g.factor(), -99.0f);
    g.process (in.data(), (int) in.size(), out.data());
    return out;
}
} // namespace

TEST (GainUpsampler, IdentitySetupCopies)
{
    GainUpsampler g;
    g.prepare (8);
    const std::vector<float> in { 0.1f, -0.5f, 0.9f, 0.3f };
    EXPECT_EQ (run (g, in), in);
}

TEST (GainUpsampler, FactorFourInterpolatesBetweenInputSamples)
{
    GainUpsampler g;
    g.prepare (8);
    g.setup (4, 0.0);
    g.reset (0.0f);
    const auto out = run (g, { 0.0f, 1.0f, 1.0f });
    // Phases of input sample 0 run from 0 toward the next sample (1).
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 4), (std::vector<float> { 0.0f, 0.25f, 0.5f, 0.75f }));
    EXPECT_EQ (std::vector<float> (out.begin() + 4, out.end()), std::vector<float> (8, 1.0f));
}

// For a ramp input x[i] = i the output of phase j of sample i is i + (j - offset) / K: the input
// delayed by offset/K input samples (exact where the interpolation stays inside the ramp).
TEST (GainUpsampler, FollowsInputDelayedByOffsetOverFactor)
{
    struct Case { int factor; double offset; };
    const Case cases[] = { { 2, 0.0 }, { 2, 1.0 }, { 2, 3.5 }, { 4, 5.25 }, { 8, 13.0 }, { 16, 40.7 }, { 16, 0.5 } };
    for (const auto& c : cases)
    {
        GainUpsampler g;
        g.prepare (64);
        g.setup (c.factor, c.offset);
        std::vector<float> history (16);
        for (int i = 0; i < 16; ++i)
            history[(std::size_t) i] = (float) (i - 16); // the ramp continues into the past
        g.process (history.data(), 16, std::vector<float> (16 * (std::size_t) c.factor).data());

        std::vector<float> in (32);
        for (int i = 0; i < 32; ++i)
            in[(std::size_t) i] = (float) i;
        const auto out = run (g, in);
        for (int i = 0; i < 31; ++i)
            for (int j = 0; j < c.factor; ++j)
                ASSERT_NEAR (out[(std::size_t) (i * c.factor + j)], i + (j - c.offset) / c.factor, 1e-4)
                    << "K " << c.factor << " offset " << c.offset << " i " << i << " j " << j;
    }
}

TEST (GainUpsampler, ResetValueGivesConstantOutputForAnySetup)
{
    struct Case { int factor; double offset; float value; };
    const Case cases[] = { { 1, 0.0, 0.5f }, { 2, 1.5, 0.7f }, { 4, 3.0, 1.0f }, { 8, 9.9, 0.25f }, { 16, 300.0, 0.125f } };
    for (const auto& c : cases)
    {
        GainUpsampler g;
        g.prepare (16);
        g.setup (c.factor, c.offset);
        g.reset (c.value);
        for (float v : run (g, std::vector<float> (16, c.value)))
            ASSERT_EQ (v, c.value) << "K " << c.factor << " offset " << c.offset;
    }
}

TEST (GainUpsampler, SetupClampsFactorAndLimitsOffsetKeepingFraction)
{
    GainUpsampler g;
    g.prepare (4);
    g.setup (64, 0.0);
    EXPECT_EQ (g.factor(), 16);
    g.setup (0, 0.0);
    EXPECT_EQ (g.factor(), 1);

    // K = 2, offset 40.5: p = (j - 40.5) / 2 = -20.25 and -19.75 -> offsets limited to -15,
    // fractions stay 0.75 and 0.25.
    g.setup (2, 40.5);
    EXPECT_EQ (g.phaseOffset (0), -15);
    EXPECT_EQ (g.phaseOffset (1), -15);
    EXPECT_FLOAT_EQ (g.phaseFraction (0), 0.75f);
    EXPECT_FLOAT_EQ (g.phaseFraction (1), 0.25f);
}

TEST (GainUpsampler, HistoryCarriesAcrossCallsAndLongInputsMatchShortOnes)
{
    std::vector<float> in (50);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = (float) ((i * 7919) % 101) / 101.0f;

    GainUpsampler a, b;
    a.prepare (50);
    b.prepare (8); // smaller than the block: handled piecewise
    for (auto* g : { &a, &b })
        g->setup (4, 6.3);
    const auto whole = run (a, in);
    const auto pieces = run (b, in);
    EXPECT_EQ (whole, pieces);
}

// Where the CPU has AVX2 the interpolation runs eight lanes at a time; it must give the scalar
// loop's bits for every factor, offset (clamped ones too) and call length, tails included.
TEST (GainUpsampler, EightLaneFormGivesTheScalarBitsForEveryFactorOffsetAndLength)
{
    if (! morvast::simd::cpuHasAvx2Fma())
        GTEST_SKIP() << "this CPU has no AVX2/FMA: only the scalar loop runs";

    std::vector<float> in (400);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f + 0.45f * (float) std::sin (0.37 * (double) i) * (float) ((i * 7919) % 13) / 13.0f;
    const int lengths[] = { 1, 3, 7, 64, 5, 100, 2, 9, 31 }; // 100 exceeds the prepared 64
    const int factors[] = { 2, 3, 4, 8, 16 };                 // 3 has no lane form
    const double offsets[] = { 0.0, 0.5, 1.0, 3.7, 5.25, 13.0, 40.7, 300.0 };

    for (int factor : factors)
        for (double offset : offsets)
        {
            SCOPED_TRACE (testing::Message() << "K " << factor << " offset " << offset);
            auto render = [&] {
                GainUpsampler g;
                g.prepare (64);
                g.setup (factor, offset);
                g.reset (0.25f);
                std::vector<float> out;
                std::size_t position = 0;
                for (int n : lengths)
                {
                    const std::vector<float> part (in.begin() + (long) position, in.begin() + (long) position + n);
                    const auto piece = run (g, part);
                    out.insert (out.end(), piece.begin(), piece.end());
                    position += (std::size_t) n;
                }
                return out;
            };
            const auto wide = render();
            const morvast::simd::ScopedBaselineKernels baseline;
            EXPECT_EQ (wide, render());
        }
}
