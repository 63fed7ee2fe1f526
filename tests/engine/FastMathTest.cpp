/*
 * Checks the fast approximations against double-precision references: the exact contents of the
 * two lookup tables, the error bounds of fastLog2 and softplusLookup, how softplusCurve shapes,
 * floors and limits its input, the guards and branch joins of fastOneMinusExp, and the
 * single-entry memo in OnePoleWeightCache. When SSE2 is compiled in, each four-wide form must
 * reproduce its scalar form bit for bit.
 */
#include "engine/FastMath.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace morvast;
using namespace morvast::test;

namespace
{
// Reference ln(1 + e^t), split by sign so exp only ever sees a non-positive argument; for t > 0
// the identity t + ln(1 + e^-t) keeps t = 800 from overflowing.
double softplus (double t) { return t > 0.0 ? t + std::log1p (std::exp (-t)) : std::log1p (std::exp (t)); }

} // namespace

TEST (FastMathTables, Log2TableEntries)
{
    // Entries 0..512 cover mantissa fractions i/512 with both ends included, so the last entry,
    // log2(2) = 1, closes the octave for interpolation.
    ASSERT_EQ (fastLog2Table.size(), 513u);
    EXPECT_EQ (fastLog2Table[0], 0.0f);
    EXPECT_EQ (fastLog2Table[512], 1.0f);
    for (std::size_t i = 0; i < 513; ++i)
        ASSERT_EQ (fastLog2Table[i], (float) std::log2 (1.0 + (double) i / 512.0)) << i;
}

TEST (FastMathTables, SoftplusTableGridRunsPastSixteen)
{
    // Step 1/32 starting at -16: index 1024 is t = 16 and index 1025 lies one step beyond it,
    // giving inputs just below 16 a right neighbour.
    ASSERT_EQ (softplusTable.size(), 1026u);
    for (std::size_t i = 0; i < 1026; ++i)
        ASSERT_EQ (softplusTable[i], (float) softplus ((double) i / 32.0 - 16.0)) << i;
    // Index 512 is 512/32 - 16 = 0, and softplus(0) = ln 2.
    EXPECT_EQ (softplusTable[512], (float) std::log (2.0));
    EXPECT_GT (softplusTable[1025], 16.0f); // the extra entry at t = 16.03125
}

TEST (FastLog2, ExactPowersOfTwoAndTableEntries)
{
    struct Case { float v, expected; };
    // 1.5 is 1 + 256/512, so its mantissa lands exactly on entry 256 with no interpolation; 3.0 is
    // 2 × 1.5 and only adds 1 from the exponent.
    const Case cases[] = { { 1.0f, 0.0f }, { 2.0f, 1.0f }, { 0.5f, -1.0f }, { 1024.0f, 10.0f },
                           { 1.5f, fastLog2Table[256] }, { 3.0f, 1.0f + fastLog2Table[256] } };
    for (const auto& c : cases)
        EXPECT_EQ (fastLog2 (c.v), c.expected) << c.v;
    EXPECT_EQ (fastLog2 (1.5f), (float) std::log2 (1.5));
}

TEST (FastLog2, WithinErrorBoundOverNormalRange)
{
    // Within one octave the table interpolation is the whole error.
    double worst = 0.0;
    for (int i = 0; i < (1 << 20); ++i)
    {
        // A step of 2^-20 across [1, 2) visits every eighth float of the 23-bit mantissa.
        const float f = 1.0f + (float) i / (float) (1 << 20);
        worst = std::max (worst, std::fabs ((double) fastLog2 (f) - std::log2 ((double) f)));
    }
    EXPECT_LT (worst, 7.5e-7);

    // Elsewhere the exponent adds only the rounding of the float sum.
    for (int i = 0; i <= 400000; ++i)
    {
        const float f = (float) std::pow (10.0, -30.0 + 60.0 * i / 400000.0);
        const double exact = std::log2 ((double) f);
        // One float ulp at the result's magnitude; two of them are allowed because adding the
        // exponent to the table value rounds.
        const double ulp = std::nextafter (std::fabs ((float) exact), 1e9f) - std::fabs ((float) exact);
        ASSERT_LE (std::fabs ((double) fastLog2 (f) - exact), 7.5e-7 + 2.0 * ulp) << f;
    }
    // dB of an amplitude and of a power.
    EXPECT_NEAR (fastLog2 (0.5f) * 6.0206f, -6.0206f, 1e-5f);
    EXPECT_NEAR (fastLog2 (10.0f) * 3.0103f, 10.0f, 1e-4f);
}

TEST (SoftplusLookup, EdgesOfTheTable)
{
    // At and above 16 the lookup returns x itself, at 16 as well as far beyond it.
    EXPECT_EQ (softplusLookup (16.0f), 16.0f);
    EXPECT_EQ (softplusLookup (40.0f), 40.0f);
    // Below the table e^x is taken as fastExp2(x · log2 e), with 1.442695 standing for log2 e.
    EXPECT_EQ (softplusLookup (-16.0f), fastExp2 (-16.0f * 1.442695f));
    EXPECT_NEAR (softplusLookup (-16.0f), std::exp (-16.0f), 1e-11f);
    // Far enough below the table the result flushes to zero: -87.5 already gives 0, while -86 does
    // not.
    EXPECT_EQ (softplusLookup (-87.5f), 0.0f);
    EXPECT_EQ (softplusLookup (-100.0f), 0.0f);
    EXPECT_GT (softplusLookup (-86.0f), 0.0f);
    EXPECT_EQ (softplusLookup (0.0f), softplusTable[512]);
    EXPECT_FLOAT_EQ (softplusLookup (0.0f), std::log (2.0f));
    // Just under 16 interpolates toward the extra table entry.
    EXPECT_NEAR (softplusLookup (15.999f), softplus (15.999), 3.1e-5);
}

TEST (SoftplusLookup, WithinErrorBoundInsideRange)
{
    double worst = 0.0;
    for (int i = 0; i <= 320000; ++i)
    {
        // A step of 1e-4 puts roughly 312 samples inside each 1/32 table cell.
        const float x = -16.0f + 32.0f * (float) i / 320000.0f;
        worst = std::max (worst, std::fabs ((double) softplusLookup (x) - softplus ((double) x)));
    }
    EXPECT_LT (worst, 3.1e-5);
}

TEST (SoftplusCurve, RampKneeLimitAndFloor)
{
    // slope 1, knee 1, no curvature, ceiling far away: a softened max(x, 0).
    const auto plain = [] (float x) { return softplusCurve (x, 1.0f, 1.0f, 1.0f, 0.0f, 1000.0f, 1.0f); };
    EXPECT_NEAR (plain (20.0f), 20.0f, 1e-5f);
    EXPECT_NEAR (plain (8.0f), 8.0f, 1e-3f);
    EXPECT_NEAR (plain (-10.0f), std::exp (-10.0f), 2e-6f);
    EXPECT_NEAR (plain (0.0f), std::log (2.0f), 3.1e-5f);
    // Results under 1e-6 are floored to zero, as the comments' values e^-14 ≈ 8.3e-7 and e^-13 ≈
    // 2.3e-6 show.
    EXPECT_EQ (plain (-20.0f), 0.0f); // e^-20 is below 1e-6
    EXPECT_EQ (plain (-14.0f), 0.0f); // 8.3e-7
    EXPECT_GT (plain (-13.0f), 0.0f); // 2.3e-6

    // Knee width 4 and slope 2: 2 * 4 * softplus(x / 4), close to 2 x far from the knee.
    EXPECT_NEAR (softplusCurve (40.0f, 2.0f, 4.0f, 0.25f, 0.0f, 1000.0f, 1.0f), 8.0 * softplus (10.0), 3e-4);
    EXPECT_NEAR (softplusCurve (100.0f, 2.0f, 4.0f, 0.25f, 0.0f, 1000.0f, 1.0f), 200.0f, 1e-4f);
    // Curvature adds y^2 * curvature.
    EXPECT_NEAR (softplusCurve (20.0f, 1.0f, 1.0f, 1.0f, 0.1f, 1000.0f, 1.0f), 20.0f + 40.0f, 1e-3f);

    // Soft limit: never above the ceiling, about ceiling - softness * ln 2 exactly at it, untouched
    // more than 12 softness-widths below it.
    const auto limited = [] (float x) { return softplusCurve (x, 1.0f, 1.0f, 1.0f, 0.0f, 30.0f, 2.0f); };
    EXPECT_LE (limited (100.0f), 30.0f);
    EXPECT_LT (limited (40.0f), 30.0f);
    // With ceiling 30 and softness 2, x = 40 gives 30 - 2 · softplus((30 - 40) / 2) = 30 - 2 ·
    // softplus(-5).
    EXPECT_NEAR (limited (40.0f), 30.0f - 2.0 * softplus (-5.0), 1e-4);
    EXPECT_NEAR (limited (30.0f), 30.0f - 2.0f * std::log (2.0f), 1e-3f);
    // 5 is 12.5 softness widths below 30, so the limit leaves the value unchanged bit for bit.
    EXPECT_EQ (limited (5.0f), softplusCurve (5.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1000.0f, 2.0f));
}

TEST (FastOneMinusExp, GuardsBranchesAndAccuracy)
{
    // Zero, negatives, NaN and -inf all give 0, while 50 and +inf give 1.
    EXPECT_EQ (fastOneMinusExp (0.0f), 0.0f);
    EXPECT_EQ (fastOneMinusExp (-1.0f), 0.0f);
    EXPECT_EQ (fastOneMinusExp (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (fastOneMinusExp (-std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ (fastOneMinusExp (50.0f), 1.0f);
    EXPECT_EQ (fastOneMinusExp (std::numeric_limits<float>::infinity()), 1.0f);

    // Each branch against the exact weight, and the joins at 0.25 and 1.
    struct Case { float x; double tolerance; };
    // Each pair straddles a join at 0.25 or 1; the tolerance grows toward 1, where the middle
    // branch is loosest.
    const Case cases[] = { { 1e-6f, 1e-12 }, { 0.01f, 1e-9 }, { 0.25f, 1e-5 }, { 0.2500001f, 1e-5 },
                           { 0.5f, 2e-4 },   { 1.0f, 6e-4 },  { 1.0000001f, 1e-5 }, { 3.0f, 1e-5 } };
    for (const auto& c : cases)
        EXPECT_NEAR (fastOneMinusExp (c.x), -std::expm1 (-(double) c.x), c.tolerance) << c.x;
    // The neighbouring floats on either side of each join agree within that branch's tolerance, so
    // no step appears there.
    EXPECT_NEAR (fastOneMinusExp (0.25f), fastOneMinusExp (std::nextafter (0.25f, 1.0f)), 1e-5f);
    EXPECT_NEAR (fastOneMinusExp (1.0f), fastOneMinusExp (std::nextafter (1.0f, 2.0f)), 6e-4f);
}

TEST (OnePoleWeightCache, ComputesOnlyWhenTheArgumentChanges)
{
    OnePoleWeightCache cache;
    // A fresh cache holds argument -1 with result 0, so weight(-1) returns 0 without computing
    // anything.
    EXPECT_EQ (cache.argument, -1.0f);
    EXPECT_EQ (cache.weight (-1.0f), 0.0f); // a new cache already answers -1

    EXPECT_EQ (cache.weight (0.1f), fastOneMinusExp (0.1f));
    EXPECT_EQ (cache.argument, 0.1f);
    // The stored result is used as long as the argument stays the same.
    cache.result = 0.123f;
    EXPECT_EQ (cache.weight (0.1f), 0.123f);
    EXPECT_EQ (cache.weight (2.0f), fastOneMinusExp (2.0f));
    // Only one argument is kept, so returning to 0.1 after 2.0 computes again.
    EXPECT_EQ (cache.weight (0.1f), fastOneMinusExp (0.1f));
}

#if MORVAST_FASTMATH_SSE2
// The four-wide forms give per element exactly what the scalar forms give.
TEST (FastMathFourWide, MatchScalarFormsBitForBit)
{
    std::mt19937 rng (12345);
    std::uniform_real_distribution<float> wide (-120.0f, 120.0f), positive (-30.0f, 30.0f), small (-2.0f, 4.0f);
    const float specials[] = { 0.0f, 16.0f, -16.0f, 15.99f, -87.0f, -87.5f, 0.25f, 1.0f, 126.0f, -126.0f, 0.5f, -0.5f };

    // Comparing bit patterns makes NaNs, signed zeros and rounding all count.
    const auto check = [] (const float (&x)[4], auto scalar, auto vector, const char* name)
    {
        alignas (16) float out[4];
        _mm_store_ps (out, vector (_mm_loadu_ps (x)));
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ (bitsOf (out[k]), bitsOf (scalar (x[k]))) << name << " x = " << x[k];
    };

    for (int round = 0; round < 20000; ++round)
    {
        float e[4], l[4], s[4], o[4];
        for (int k = 0; k < 4; ++k)
        {
            // Every seventh slot takes a special value from the list: table edges, branch joins
            // and exponent limits.
            const bool special = (round + k) % 7 == 0;
            const float pick = specials[(std::size_t) (round + k) % std::size (specials)];
            e[k] = special ? pick : wide (rng);
            // Inputs from 10^-30 to 10^30 keep every log argument a positive normal float.
            l[k] = std::pow (10.0f, positive (rng));
            s[k] = special ? pick : wide (rng) * 0.3f;
            o[k] = special ? pick : small (rng);
        }
        check (e, [] (float x) { return fastExp2 (x); }, [] (Float4 x) { return fastExp2x4 (x); }, "fastExp2");
        check (l, [] (float x) { return fastLog2 (x); }, [] (Float4 x) { return fastLog2x4 (x); }, "fastLog2");
        check (s, [] (float x) { return softplusLookup (x); }, [] (Float4 x) { return softplusLookupx4 (x); }, "softplus");
        check (o, [] (float x) { return fastOneMinusExp (x); }, [] (Float4 x) { return fastOneMinusExpx4 (x); }, "oneMinusExp");
        check (s, [] (float x) { return softplusCurve (x, 1.3f, 2.0f, 0.5f, 0.02f, 24.0f, 1.5f); },
               [] (Float4 x)
               {
                   return softplusCurvex4 (x, _mm_set1_ps (1.3f), _mm_set1_ps (2.0f), _mm_set1_ps (0.5f), _mm_set1_ps (0.02f),
                                           _mm_set1_ps (24.0f), _mm_set1_ps (1.5f));
               },
               "softplusCurve");
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN, negative, zero and saturating guards sit together in one vector, so the masked
    // lanes are checked side by side.
    const float guards[4] = { nan, -1.0f, 0.0f, 50.0f };
    check (guards, [] (float x) { return fastOneMinusExp (x); }, [] (Float4 x) { return fastOneMinusExpx4 (x); }, "oneMinusExp");
}
#endif
