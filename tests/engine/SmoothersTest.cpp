/*
 * Tests the smoothing helpers: two per-sample ramps (linear and ratio-based), the raisedCosine
 * curve, SwitchRamp's crossfade between integer states, stepQuantise's snapping to log-spaced
 * positions, and fastExp2. Each test sets up a fresh object with setLength/setTarget or
 * prepare/request and then reads one value per next() call. The order of calls is part of what is
 * tested. A length must be set before a target for that target to be approached in steps rather
 * than taken at once. Requests made while a SwitchRamp is running are held until the ramp ends.
 */
#include "engine/Smoothers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace morvast;

namespace
{
// Calls next() count times and returns the outputs in order, so the smoother's state advances by
// exactly count steps.
template <typename Smoother>
std::vector<float> take (Smoother& s, int count)
{
    std::vector<float> out;
    for (int i = 0; i < count; ++i)
        out.push_back (s.next());
    return out;
}

// Expected raised-cosine weight at fraction x of a ramp: 0 at x = 0, 0.5 at x = 0.5, 1 at x = 1;
// for example w(0.25) is about 0.1464466, the figure checked directly further down.
float w (float x) { return 0.5f - 0.5f * std::cos (3.1415927f * x); }
} // namespace

TEST (LinearSmoother, RampsInEqualStepsAndLandsExactlyOnTarget)
{
    LinearSmoother s;
    s.setLength (4);
    s.setTarget (1.0f);
    EXPECT_TRUE (s.isSmoothing());
    // From 0 to 1 over 4 steps each call adds 0.25; once the countdown is used up, further calls
    // keep returning 1.0 and isSmoothing turns false.
    EXPECT_EQ (take (s, 6), (std::vector<float> { 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f }));
    EXPECT_FALSE (s.isSmoothing());

    // A length that does not divide the distance evenly still ends exactly on the target.
    LinearSmoother odd;
    // 0.1 / 3 has no exact float, so three added increments could miss 0.1; the exact comparison
    // shows the last step sets the value to the target itself.
    odd.setLength (3);
    odd.setTarget (0.1f);
    take (odd, 2);
    EXPECT_EQ (odd.next(), 0.1f);
}

TEST (LinearSmoother, LengthZeroJumps)
{
    LinearSmoother s;
    // No setLength call, so the length is still zero and the target is taken immediately.
    s.setTarget (0.7f);
    EXPECT_FALSE (s.isSmoothing());
    EXPECT_EQ (s.getCurrent(), 0.7f);
    EXPECT_EQ (s.next(), 0.7f);
}

TEST (LinearSmoother, SameTargetKeepsRampNewTargetRestartsFromValueReached)
{
    LinearSmoother s;
    s.setLength (4);
    s.setTarget (1.0f);
    take (s, 2); // at 0.5
    // Requesting the target already being approached leaves 2 of the 4 steps, as the countdown
    // check shows.
    s.setTarget (1.0f);
    EXPECT_EQ (s.getCountdown(), 2); // neither restarted nor shortened
    EXPECT_EQ (take (s, 2), (std::vector<float> { 0.75f, 1.0f }));

    LinearSmoother r;
    r.setLength (4);
    r.setTarget (1.0f);
    take (r, 2);          // at 0.5
    // A different target starts a full 4-step ramp from the value reached: (-0.5 - 0.5) / 4 gives
    // -0.25 per step.
    r.setTarget (-0.5f); // full-length ramp from 0.5 to -0.5
    EXPECT_EQ (r.getCountdown(), 4);
    EXPECT_EQ (take (r, 4), (std::vector<float> { 0.25f, 0.0f, -0.25f, -0.5f }));
}

TEST (LinearSmoother, SetLengthSnapAndSnapToEndTheRamp)
{
    LinearSmoother s;
    s.setLength (8);
    s.setTarget (2.0f);
    s.next();
    // Changing the length mid-ramp does not stretch the ramp; it ends it on its target.
    s.setLength (16); // ends the running ramp at its target
    EXPECT_FALSE (s.isSmoothing());
    EXPECT_EQ (s.getCurrent(), 2.0f);

    s.setTarget (4.0f);
    s.next();
    s.snap();
    EXPECT_EQ (s.getCurrent(), 4.0f);
    EXPECT_FALSE (s.isSmoothing());

    // snapTo sets both the current value and the target, so next() returns -1 with no ramp.
    s.snapTo (-1.0f);
    EXPECT_EQ (s.getTarget(), -1.0f);
    EXPECT_EQ (s.next(), -1.0f);
}

TEST (MultiplicativeSmoother, RampsInEqualRatiosAndLandsExactly)
{
    MultiplicativeSmoother s;
    // Starting from 1 makes the ratio to the target 2, so each of the 4 steps multiplies by
    // 2^(1/4).
    s.snapTo (1.0f);
    s.setLength (4);
    s.setTarget (2.0f);
    const auto v = take (s, 5);
    EXPECT_NEAR (v[0], std::pow (2.0f, 0.25f), 1e-6f);
    EXPECT_NEAR (v[1], std::pow (2.0f, 0.5f), 1e-6f);
    EXPECT_NEAR (v[2], std::pow (2.0f, 0.75f), 1e-6f);
    // The last step is compared exactly, so it lands on the target rather than on a product of
    // rounded ratios.
    EXPECT_EQ (v[3], 2.0f);
    EXPECT_EQ (v[4], 2.0f);

    // Same-target and restart rules as the linear one.
    s.setTarget (0.5f);
    s.next();
    s.setTarget (0.5f);
    // One of 4 steps toward 0.5 has been taken, and re-requesting 0.5 keeps the remaining 3.
    EXPECT_EQ (s.getCountdown(), 3);
    s.setLength (0);
    s.setTarget (3.0f);
    EXPECT_EQ (s.next(), 3.0f);
}

TEST (RaisedCosine, CurveAndLimits)
{
    struct Case { float x, expected; };
    // Inputs below 0 give 0, above 1 give 1, and NaN gives 0; the interior points must match w.
    const Case cases[] = { { -1.0f, 0.0f }, { 0.0f, 0.0f },  { 0.25f, w (0.25f) }, { 0.5f, 0.5f },
                           { 0.75f, w (0.75f) }, { 1.0f, 1.0f }, { 2.0f, 1.0f },
                           { std::numeric_limits<float>::quiet_NaN(), 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (raisedCosine (c.x), c.expected) << "x = " << c.x;
    EXPECT_NEAR (raisedCosine (0.25f), 0.1464466f, 1e-6f);
}

TEST (SwitchRamp, LengthOneSwitchesOnFirstCall)
{
    SwitchRamp r;
    r.prepare (1);
    // request only queues the new state; fromState stays 0 until next() runs.
    r.request (3);
    EXPECT_EQ (r.fromState(), 0);
    // With length 1 the single call completes the switch: the weight is 1 and both ends become the
    // requested state.
    EXPECT_EQ (r.next(), 1.0f);
    EXPECT_EQ (r.fromState(), 3);
    EXPECT_EQ (r.toState(), 3);
    EXPECT_TRUE (r.isIdle());
}

// Stepped with the cosine worked out per step, or read from the ramp's own weight table.
TEST (SwitchRamp, RaisedCosineStepsAndLateRequestWaitsForTheEnd)
{
    for (const bool fromTable : { false, true })
    {
        SCOPED_TRACE (fromTable ? "weight table" : "cosine per step");
        SwitchRamp r;
        r.prepare (4);
        r.request (2);
        float table[5];
        // writeWeights fills the table so that next(table) can read the weights instead of
        // computing the cosine; the exact comparisons require both paths to give identical floats.
        r.writeWeights (table);
        const auto next = [&] { return fromTable ? r.next (table) : r.next(); };

        struct Step { float weight; int from; int to; };
        // Step k of 4 returns w(k/4); on the fourth step the weight is 1 and fromState catches up
        // with toState.
        const Step expected[] = { { w (0.25f), 0, 2 }, { w (0.5f), 0, 2 }, { w (0.75f), 0, 2 }, { 1.0f, 2, 2 } };
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (next(), expected[i].weight) << "step " << i;
            EXPECT_EQ (r.fromState(), expected[i].from) << "step " << i;
            EXPECT_EQ (r.toState(), expected[i].to) << "step " << i;
            // Requested at step 1, state 3 is held: steps 2 and 3 still report toState 2.
            if (i == 1)
                r.request (3); // during the ramp: no retarget
        }
        // The next call starts a fresh ramp from 2 toward 3.
        EXPECT_EQ (next(), w (0.25f));
        EXPECT_EQ (r.fromState(), 2);
        EXPECT_EQ (r.toState(), 3);
    }
}

TEST (SwitchRamp, BackAndForthRequestsKeepOnlyTheLast)
{
    SwitchRamp r;
    r.prepare (3);
    r.request (1);
    r.next(); // ramp 0 -> 1 started
    // These requests arrive during the 0 -> 1 ramp and each replaces the last; the final one
    // equals the ramp's destination, so nothing stays pending.
    r.request (2);
    r.request (0);
    r.request (1); // back to where the ramp goes: nothing further
    r.next();
    r.next();
    EXPECT_TRUE (r.isIdle());
    // The 3-step ramp has already ended, and no new ramp starts, so the weight stays at 1.
    EXPECT_EQ (r.next(), 1.0f);
    EXPECT_TRUE (r.isIdle());
    EXPECT_EQ (r.fromState(), 1);
}

TEST (SwitchRamp, PrepareEndsRampAtPendingStateAndKeepsLengthAtLeastOne)
{
    SwitchRamp r;
    r.prepare (10);
    r.request (2);
    r.next();
    // prepare during a ramp finishes it at the requested state 2, and the zero length is raised to
    // 1.
    r.prepare (0);
    EXPECT_EQ (r.getLength(), 1);
    EXPECT_TRUE (r.isIdle());
    EXPECT_EQ (r.fromState(), 2);
    EXPECT_EQ (r.toState(), 2);
    EXPECT_FALSE (r.startPending());
}

TEST (StepQuantise, PositionsAndPassThrough)
{
    struct Case { float value, lo, hi; bool step; float expected; float tolerance; };
    // The cases use 11 log-spaced positions from lo to hi. For 0.5 to 300 the middle one is 0.5 *
    // sqrt(600) ≈ 12.2474, the nearest to 10. For 0.05 to 10 the fourth is 0.05 * 200^0.4 ≈
    // 0.4163. For 1 to 2^20 the positions are powers of 4, so 32 lies halfway between 16 and 64,
    // and 8 halfway between 4 and 16.
    const Case cases[] = {
        { 0.2f, 0.5f, 300.0f, true, 0.5f, 0.0f },     // below range: lowest position
        { 400.0f, 0.5f, 300.0f, false, 400.0f, 0.0f }, // step clear: unchanged, even out of range
        { 400.0f, 0.5f, 300.0f, true, 300.0f, 0.0f },
        { 10.0f, 0.5f, 300.0f, true, 12.2474f, 1e-3f },
        { 10.0f, 0.5f, 300.0f, false, 10.0f, 0.0f },
        { 0.4f, 0.05f, 10.0f, true, 0.4163f, 1e-3f },
        { std::numeric_limits<float>::quiet_NaN(), 0.5f, 300.0f, true, 0.5f, 0.0f },
        // Exactly halfway (in the log domain) between 16 and 64 rounds up.
        { 32.0f, 1.0f, 1048576.0f, true, 64.0f, 0.0f },
        { 8.0f, 1.0f, 1048576.0f, true, 16.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (stepQuantise (c.value, c.lo, c.hi, c.step), c.expected, c.tolerance) << "value " << c.value;
}

TEST (StepQuantise, ElevenAttackAndReleasePositions)
{
    // Position k is lo * (hi / lo)^(k / 10); neighbours differ by a ratio of about 1.9 for attack
    // and 1.7 for release, so a 5% or 4% offset is still closest to k.
    const float attack[] = { 0.5f, 0.948f, 1.80f, 3.41f, 6.46f, 12.2f, 23.2f, 44.0f, 83.5f, 158.0f, 300.0f };
    const float release[] = { 0.05f, 0.0849f, 0.144f, 0.245f, 0.416f, 0.707f, 1.20f, 2.04f, 3.47f, 5.89f, 10.0f };
    for (int k = 0; k <= 10; ++k)
    {
        // A value a little off each position snaps onto it.
        const float a = stepQuantise (attack[k] * 1.05f, 0.5f, 300.0f, true);
        EXPECT_NEAR (a, attack[k], attack[k] * 0.006f) << "attack position " << k;
        const float r = stepQuantise (release[k] * 0.96f, 0.05f, 10.0f, true);
        EXPECT_NEAR (r, release[k], release[k] * 0.006f) << "release position " << k;
    }
}

TEST (FastExp2, ExactPointsClampAndErrorBound)
{
    EXPECT_EQ (fastExp2 (0.0f), 1.0f);
    EXPECT_EQ (fastExp2 (1.0f), 2.0f);
    // Inputs beyond ±126 clamp to 2^±126.
    EXPECT_EQ (fastExp2 (-200.0f), std::ldexp (1.0f, -126));
    EXPECT_EQ (fastExp2 (200.0f), std::ldexp (1.0f, 126));
    // Every integer exponent in range must come out exact, not just close.
    for (int n = -126; n <= 126; ++n)
        ASSERT_EQ (fastExp2 ((float) n), std::ldexp (1.0f, n)) << n;

    double worst = 0.0;
    for (int i = 0; i <= 200000; ++i)
    {
        // 200001 evenly spaced points across [-126, 126], each with its relative error measured
        // against double-precision exp2.
        const float x = -126.0f + 252.0f * (float) i / 200000.0f;
        worst = std::max (worst, std::fabs ((double) fastExp2 (x) / std::exp2 ((double) x) - 1.0));
    }
    EXPECT_LT (worst, 4e-6);

    // The decibel use: 10^(dB/20) via 0.1660964.
    EXPECT_NEAR (fastExp2 (-6.0f * 0.1660964f), std::pow (10.0f, -6.0f / 20.0f), 4e-6f);
}
