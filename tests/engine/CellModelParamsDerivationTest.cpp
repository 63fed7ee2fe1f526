// The free functions that turn the cell-model constants and the settings into coefficients.
#include "engine/CellModelParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using morvast::BreakpointValues;
using morvast::CellModelParams;
using P = morvast::CellModelParams;

namespace
{
// A default-built record holds the nominal constants. Most expectations below read their values
// from its tables by index, so they follow the table. The literal worked values pin particular
// entries as well.
const CellModelParams model;
// The sample rate turns every per-second rate and time constant below into a per-sample step or
// coefficient.
constexpr double fs = 48000.0;

// This is the point a fraction t of the way from a to b on a log scale, a * (b/a)^t. For example,
// geometric(2, 8, 0.5) is 4.
double geometric (double a, double b, double t) { return a * std::pow (b / a, t); }
} // namespace

TEST (CellModelDerivation, RatioTablesAtTheBreakpoints)
{
    struct Case
    {
        float ratio;
        int column; // which breakpoint's values come out
    };
    // Ratios 2, 4, 6 and 10 land exactly on breakpoint columns 0 to 3. Ratio 1 holds at the first
    // column and 50 at the last. NaN and infinity both come out as column 1, the values of ratio
    // 4.
    const Case cases[] = { { 2.0f, 0 }, { 4.0f, 1 }, { 6.0f, 2 }, { 10.0f, 3 }, { 1.0f, 0 }, { 50.0f, 3 }, { NAN, 1 }, { INFINITY, 1 } };
    for (const auto& c : cases)
    {
        const BreakpointValues v = morvast::interpolateBreakpoints (model, c.ratio);
        EXPECT_FLOAT_EQ (v.slope, model[P::slopeTable + c.column]) << c.ratio;
        EXPECT_FLOAT_EQ (v.knee, model[P::kneeTable + c.column]) << c.ratio;
        // Curvature is floored at 0 after lookup, so a negative table entry never reaches the
        // output.
        EXPECT_FLOAT_EQ (v.curvature, std::max (model[P::curvatureTable + c.column], 0.0f)) << c.ratio;
        EXPECT_FLOAT_EQ (v.thresholdShift, model[P::thresholdShiftTable + c.column]) << c.ratio;
        EXPECT_FLOAT_EQ (v.makeupDb, model[P::makeupTable + c.column]) << c.ratio;
        EXPECT_FLOAT_EQ (v.timeFactor, model[P::timeFactorTable + c.column]) << c.ratio;
    }

    // The worked values at ratio 2.
    const BreakpointValues two = morvast::interpolateBreakpoints (model, 2.0f);
    // These literals tie the column-0 entries to fixed numbers, so a changed constants table fails
    // here even though the loop above would still pass.
    EXPECT_FLOAT_EQ (two.slope, 0.57123f);
    EXPECT_FLOAT_EQ (two.knee, 6.33609f);
    EXPECT_FLOAT_EQ (two.makeupDb, -0.0515f);
    // The curvature of ratio 10 is negative in the table and is held at 0.
    EXPECT_EQ (morvast::interpolateBreakpoints (model, 10.0f).curvature, 0.0f);
}

TEST (CellModelDerivation, RatioTablesInterpolateInTheLogOfTheRatio)
{
    struct Case
    {
        float ratio;
        int segment;
        double f; // share of the way from segment start to end
    };
    // The fraction runs in the log of the ratio, f = log(r/a) / log(b/a). sqrt(8) is the geometric
    // middle of 2 and 4, and sqrt(24) of 4 and 6. For ratio 8, f = log(8/6)/log(10/6), about
    // 0.563; for ratio 3, f = log 1.5 / log 2, about 0.585.
    const Case cases[] = {
        { (float) std::sqrt (8.0), 0, 0.5 },
        { (float) std::sqrt (24.0), 1, 0.5 },
        { 8.0f, 2, std::log (8.0 / 6.0) / std::log (10.0 / 6.0) },
        { 3.0f, 0, std::log (1.5) / std::log (2.0) },
    };
    for (const auto& c : cases)
    {
        const BreakpointValues v = morvast::interpolateBreakpoints (model, c.ratio);
        // Table values are blended linearly with the log-ratio fraction: a + (b - a) * f.
        auto expect = [&] (int table) {
            const double a = model[table + c.segment], b = model[table + c.segment + 1];
            return a + (b - a) * c.f;
        };
        EXPECT_NEAR (v.slope, expect (P::slopeTable), 1e-6) << c.ratio;
        EXPECT_NEAR (v.knee, expect (P::kneeTable), 1e-5) << c.ratio;
        // The clamp applies to the blended curvature, not to each endpoint.
        EXPECT_NEAR (v.curvature, std::max (expect (P::curvatureTable), 0.0), 1e-8) << c.ratio;
        EXPECT_NEAR (v.thresholdShift, expect (P::thresholdShiftTable), 1e-6) << c.ratio;
        EXPECT_NEAR (v.makeupDb, expect (P::makeupTable), 1e-6) << c.ratio;
        EXPECT_NEAR (v.timeFactor, expect (P::timeFactorTable), 1e-6) << c.ratio;
    }
    // At ratio sqrt(8) the slope is the plain mean of the two column entries: (0.57123 + 0.598309)
    // / 2, about 0.58477.
    EXPECT_NEAR (morvast::interpolateBreakpoints (model, (float) std::sqrt (8.0)).slope, (0.57123 + 0.598309) / 2.0, 1e-6);
}

TEST (CellModelDerivation, StepTablesAreGeometricBetweenPositiveEntries)
{
    const float* positions = model.table (P::attackPositionMs);
    // The table has eleven entries, for positions 0 to 10. A zero at position 0 and a negative
    // entry at position 4 force the linear branch.
    const float withZero[11] = { 0.0f, 2.0f, 4.0f, 8.0f, -1.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 9.0f };
    struct Case
    {
        const float* table;
        double u;
        double expected;
    };
    // Between positive entries the blend is geometric. At u = 5.5 the result is the geometric mean
    // of 5.3512 and 10.642. Positions beyond 10 hold at 20.706. At u = -3 the result is 1.1681,
    // and NaN yields the value at position 5.
    const Case cases[] = {
        { positions, 5.5, geometric (5.3512, 10.642, 0.5) },
        { positions, 5.0, 5.3512 },
        { positions, 10.0, 20.706 },
        { positions, 12.0, 20.706 },
        { positions, -3.0, 1.1681 },
        { positions, NAN, 5.3512 },
        { positions, 9.25, geometric (18.7, 20.706, 0.25) },
        { withZero, 0.5, 1.0 },              // linear from a zero entry
        { withZero, 1.5, std::sqrt (8.0) },  // geometric between 2 and 4
        { withZero, 3.5, 3.5 },              // linear into a negative entry
    };
    // The tolerance is relative, with a floor of 1 so that small expected values still get an
    // absolute 1e-5.
    for (const auto& c : cases)
        EXPECT_NEAR (morvast::interpolateStepTable (c.table, c.u), c.expected, 1e-5 * std::max (1.0, std::abs (c.expected))) << c.u;
}

TEST (CellModelDerivation, AttackPositionsAndOutOfTableScale)
{
    struct Case
    {
        double attackMs;
        double u;      // attack position
        double sigma;  // out-of-table scale
    };
    // The attack time maps to a position u by the inverse of that geometric blend. 10 ms lies
    // between 5.3512 (position 5) and 10.642 (position 6): u = 5 + 0.625/0.688, about 5.91. Below
    // 1.1681 ms, u holds at 2 and sigma = attack / 1.1681. Above 20.706 ms, u holds at 10 and
    // sigma = attack / 20.706.
    const Case cases[] = {
        { 10.0, 5.0 + std::log (10.0 / 5.3512) / std::log (10.642 / 5.3512), 1.0 },
        { 2.0, 2.0 + std::log (2.0 / 1.1681) / std::log (2.5005 / 1.1681), 1.0 },
        { 3.4643, 3.0 + 1.0, 1.0 }, // exactly on position 4: the first fitting segment ends there
        { 0.5, 2.0, 0.5 / 1.1681 },
        { 1.1681, 2.0, 1.0 },
        { 300.0, 10.0, 300.0 / 20.706 },
        { NAN, 5.0 + std::log (10.0 / 5.3512) / std::log (10.642 / 5.3512), 1.0 }, // counts as 10 ms
    };
    for (const auto& c : cases)
    {
        // The last three arguments are the release factor, the Fix/Man switch and the attack
        // factor, as the later test varies them.
        const auto T = morvast::computeCellTiming (model, c.attackMs, 0.4, fs, 1.0, false, 1.0);
        // k stops at 9, so u = 10 reads the last segment at fraction 1 instead of past the table's
        // end.
        const int k = std::min ((int) c.u, 9);
        // The envelope attack factor is linear in u, not geometric. It is floored at 0.01 and
        // multiplied by sigma only when sigma exceeds 1.
        const double m = model[P::envelopeAttackTable + k]
                       + (model[P::envelopeAttackTable + k + 1] - model[P::envelopeAttackTable + k]) * (c.u - k);
        const double scale = std::max (c.sigma, 1.0);
        EXPECT_NEAR (T.envelopeAttackFactor, std::max (m, 0.01) * scale, 1e-4 * scale * m) << c.attackMs;

        // The attack time is converted from ms to s and stretched by the scale. The coefficient 1
        // - exp(-1/(tA fs)) uses expm1 to keep precision when tA fs is large.
        const double tA = morvast::interpolateStepTable (model.table (P::attackTimeMs), c.u) * 0.001 * scale;
        EXPECT_NEAR (T.attackCoef, -std::expm1 (-1.0 / (tA * fs)), 1e-6) << c.attackMs;
        // The slew per second is divided by the scale and then by fs to give the largest step per
        // sample.
        const double slew = morvast::interpolateStepTable (model.table (P::attackSlewPerS), c.u) / scale;
        EXPECT_NEAR (T.maxAttackStep, slew / fs, 1e-6 * slew / fs) << c.attackMs;
        // Below the table the fast attack speeds up by sigma, floored at 0.05. For 0.5 ms: 0.5 /
        // 1.1681, about 0.428.
        EXPECT_NEAR (T.fastAttackSpeed, c.sigma < 1.0 ? std::max (c.sigma, 0.05) : 1.0, 1e-6) << c.attackMs;
    }
    // The worked values: 0.5 ms speeds the fast attack to about 0.428; 300 ms multiplies the
    // envelope attack factor of position 10 by 300/20.706.
    EXPECT_NEAR (morvast::computeCellTiming (model, 0.5, 0.4, fs, 1.0, false, 1.0).fastAttackSpeed, 0.428, 0.001);
    // For 300 ms the factor is 300 / 20.706 (about 14.49) times the position-10 entry 21.3494,
    // about 309.3.
    EXPECT_NEAR (morvast::computeCellTiming (model, 300.0, 0.4, fs, 1.0, false, 1.0).envelopeAttackFactor,
                 300.0 / 20.706 * 21.3494, 1e-3);
}

TEST (CellModelDerivation, ReleasePositionsAndTheSlowTail)
{
    const double attack = 10.0;
    // This is u for a 10 ms attack, as in the first case above. The release tests keep it fixed,
    // so byAttack is one constant factor.
    const double u = 5.0 + std::log (10.0 / 5.3512) / std::log (10.642 / 5.3512);
    const double byAttack = morvast::interpolateStepTable (model.table (P::releaseByAttackTable), u);
    struct Case
    {
        double releaseS;
        double J; // release position: 0 at 50 ms, 10 at 10 s
    };
    // The release position is J = 10 log(release / 0.05) / log 200, held to 0 to 10. For 0.4 s: 10
    // * log 8 / log 200, about 3.92. 0.01 s holds at 0, 60 s at 10, and NaN counts as 0.4 s.
    const Case cases[] = {
        { 0.05, 0.0 },
        { 10.0, 10.0 },
        { 0.4, 10.0 * std::log (8.0) / std::log (200.0) },
        { 5.89, 10.0 * std::log (5.89 / 0.05) / std::log (200.0) },
        { 7.5, 10.0 * std::log (150.0) / std::log (200.0) },
        { 0.01, 0.0 },
        { 60.0, 10.0 },
        { NAN, 10.0 * std::log (8.0) / std::log (200.0) },
    };
    for (const auto& c : cases)
    {
        const auto T = morvast::computeCellTiming (model, attack, c.releaseS, fs, 1.0, false, 1.0);
        // The rate is the release table at J times the attack-dependent factor. Its per-sample
        // step is rate / fs.
        const double rate = morvast::interpolateStepTable (model.table (P::releaseRatePerS), c.J) * byAttack;
        EXPECT_NEAR (T.releaseRate, rate, 1e-5 * rate) << c.releaseS;
        EXPECT_NEAR (T.releaseStep, rate / fs, 1e-5 * rate / fs) << c.releaseS;
        // The slow tail fades in from position 9 to 10.
        EXPECT_NEAR (T.topReleaseWeight, std::clamp (c.J - 9.0, 0.0, 1.0), 1e-4) << c.releaseS;
    }
    // 5.89 s sits at position 9 and so has a weight near 0.
    EXPECT_LT (morvast::computeCellTiming (model, attack, 5.89, fs, 1.0, false, 1.0).topReleaseWeight, 0.01f);

    // At 10 s the slow tail's coefficient comes from a 6.47354 s time constant. The fast-path
    // values are fixed numbers: step scale 4 and level scale 1 / 7.34758.
    const auto T = morvast::computeCellTiming (model, attack, 10.0, fs, 1.0, false, 1.0);
    EXPECT_NEAR (T.slowReleaseCoef, -std::expm1 (-1.0 / (6.47354 * fs)), 1e-12);
    EXPECT_FLOAT_EQ (T.slowReleaseCap, 0.87f);
    EXPECT_FLOAT_EQ (T.fastPathWeight, 1.0f);
    EXPECT_FLOAT_EQ (T.fastPathStepScale, 1.0f / 0.25f);
    EXPECT_FLOAT_EQ (T.fastPathLevelScale, 1.0f / 7.34758f);
}

TEST (CellModelDerivation, CharacterFactorsAndFixManScaleTheTiming)
{
    const auto base = morvast::computeCellTiming (model, 10.0, 0.4, fs, 1.0, false, 1.0);

    // A release factor c slows the release and the slow tail by c.
    const auto slow = morvast::computeCellTiming (model, 10.0, 0.4, fs, 1.6, false, 1.0);
    // A release factor of 1.6 divides the rate by 1.6 and lengthens the slow tail's time constant
    // to 6.47354 * 1.6 s.
    EXPECT_NEAR (slow.releaseRate, base.releaseRate / 1.6, 1e-5 * base.releaseRate);
    EXPECT_NEAR (slow.slowReleaseCoef, -std::expm1 (-1.0 / (6.47354 * 1.6 * fs)), 1e-12);

    // An attack factor e lengthens the attack and divides the slew.
    const auto punchy = morvast::computeCellTiming (model, 10.0, 0.4, fs, 1.0, false, 0.45);
    // This inverts c = 1 - exp(-1/(tA fs)) to get the attack time back: tA = -1 / (fs log(1 - c)).
    const double tA = -1.0 / (fs * std::log1p (-(double) base.attackCoef));
    EXPECT_NEAR (-1.0 / (fs * std::log1p (-(double) punchy.attackCoef)), tA * 0.45, tA * 1e-4);
    EXPECT_NEAR (punchy.maxAttackStep, base.maxAttackStep / 0.45, base.maxAttackStep * 1e-5);
    EXPECT_EQ (punchy.envelopeAttackFactor, base.envelopeAttackFactor);

    // Fix/Man: envelope factor 1, attack times its own table and scale, release by its table.
    const double u = 5.0 + std::log (10.0 / 5.3512) / std::log (10.642 / 5.3512);
    const double J = 10.0 * std::log (8.0) / std::log (200.0);
    const auto fm = morvast::computeCellTiming (model, 10.0, 0.4, fs, 1.0, true, 1.0);
    EXPECT_EQ (fm.envelopeAttackFactor, 1.0f);
    // Under Fix/Man the attack time is tA times the Fix/Man table at u, times 1.05499.
    const double H = morvast::interpolateStepTable (model.table (P::fixManAttackTable), u) * 1.05499;
    EXPECT_NEAR (-1.0 / (fs * std::log1p (-(double) fm.attackCoef)), tA * H, tA * 1e-4);
    // The Fix/Man release rate is the release table times the Fix/Man release table, both at J,
    // times 0.992833. No attack-dependent factor appears in it.
    const double rate = morvast::interpolateStepTable (model.table (P::releaseRatePerS), J)
                      * morvast::interpolateStepTable (model.table (P::fixManReleaseTable), J) * 0.992833;
    EXPECT_NEAR (fm.releaseRate, rate, rate * 1e-5);

    // The attack droop (0 in the nominal model) is divided by the release factor and, beyond the
    // table, by the out-of-table scale.
    CellModelParams drooping;
    drooping.values[P::attackDroop] = 0.5f;
    // A droop of 0.5 with release factor 2 gives 0.25 per second, 0.25/fs per sample. At 300 ms it
    // is divided again by 300 / 20.706.
    EXPECT_NEAR (morvast::computeCellTiming (drooping, 10.0, 0.4, fs, 2.0, false, 1.0).attackDroop, 0.25 / fs, 1e-12);
    EXPECT_NEAR (morvast::computeCellTiming (drooping, 300.0, 0.4, fs, 1.0, false, 1.0).attackDroop, 0.5 / (300.0 / 20.706) / fs, 1e-12);
    EXPECT_EQ (base.attackDroop, 0.0f);

    // Guards: a sample rate of 0 counts as 48000, a release factor of 0 as 1.
    const auto guarded = morvast::computeCellTiming (model, 10.0, 0.4, 0.0, 0.0, false, 1.0);
    EXPECT_EQ (guarded.releaseStep, base.releaseStep);
    EXPECT_EQ (guarded.attackCoef, base.attackCoef);
}

TEST (CellModelDerivation, ResponseRatesShareAndMemory)
{
    struct Case
    {
        float cell, slowShareFactor, memoryKnee;
        double slowShare, memoryWeight;
    };
    // The slow share is 0.205471 times the share factor, held at 0.95. In these cases it is 0 at
    // cell 0, half at 0.25 and full from 0.5. The memory weight fits (cell - knee) / (1 - knee) /
    // 6, held at 0: cell 0.75 with knee 0.5 gives 0.5/6.
    const Case cases[] = {
        { 0.0f, 1.0f, 0.5f, 0.0, 0.0 },
        { 1.0f, 1.0f, 0.5f, 0.205471, 1.0 / 6.0 },
        { 1.0f, 0.5f, 0.5f, 0.205471 * 0.5, 1.0 / 6.0 },  // Punch halves the slow share
        { 1.0f, 1.5f, 0.0f, 0.205471 * 1.5, 1.0 / 6.0 },  // Silk
        { 0.25f, 1.0f, 0.5f, 0.205471 * 0.5, 0.0 },
        { 0.75f, 1.0f, 0.5f, 0.205471, 0.5 / 6.0 },
        { 0.5f, 1.0f, 0.0f, 0.205471, 0.5 / 6.0 },        // memory from cell 0 on
        { 1.0f, 10.0f, 0.5f, 0.95, 1.0 / 6.0 },           // slow share held at 0.95
        { NAN, 1.0f, 0.5f, 0.205471, 0.0 },               // NaN cell counts as 0.5
    };
    for (const auto& c : cases)
    {
        // The two 1.0f arguments are the attack and release factors, which the block below varies.
        const auto R = morvast::computeCellResponse (model, fs, c.cell, 1.0f, 1.0f, c.slowShareFactor, c.memoryKnee);
        EXPECT_NEAR (R.slowShare, c.slowShare, 1e-6) << c.cell << " " << c.slowShareFactor;
        EXPECT_NEAR (R.memoryWeight, c.memoryWeight, 1e-6) << c.cell << " " << c.memoryKnee;
    }

    const auto R = morvast::computeCellResponse (model, fs, 0.5f, 0.45f, 0.55f, 1.0f, 0.5f);
    // Each rate is 1 / (time * factor * fs). The fast attack time is 0.927994 ms, scaled by the
    // attack factor 0.45.
    EXPECT_NEAR (R.fastAttackRate, 1.0 / (0.927994e-3 * 0.45 * fs), 1e-6);
    EXPECT_NEAR (R.fastReleaseRate, 1.0 / (1.77126e-3 * 0.55 * fs), 1e-6);
    EXPECT_NEAR (R.slowAttackRate, 1.0 / (21.1475e-3 * 0.45 * fs), 1e-7);
    EXPECT_NEAR (R.slowReleaseRate, 1.0 / (28.8244e-3 * 0.55 * fs), 1e-7);
    EXPECT_FLOAT_EQ (R.slowCoupling, 0.25913f);
    // The memory rises with a 2 s time constant and falls with a 4 s one.
    EXPECT_NEAR (R.memoryRiseCoef, -std::expm1 (-1.0 / (2.0 * fs)), 1e-12);
    EXPECT_NEAR (R.memoryFallCoef, -std::expm1 (-1.0 / (4.0 * fs)), 1e-12);

    // Non-positive factors count as 1.
    const auto guarded = morvast::computeCellResponse (model, fs, 0.5f, 0.0f, -2.0f, 1.0f, 0.5f);
    EXPECT_NEAR (guarded.fastAttackRate, 1.0 / (0.927994e-3 * fs), 1e-6);
    EXPECT_NEAR (guarded.fastReleaseRate, 1.0 / (1.77126e-3 * fs), 1e-6);
}
