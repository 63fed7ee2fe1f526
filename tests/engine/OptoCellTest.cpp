// The opto cell's control side: settings, ramps, the character morph, the coefficient cadence,
// the derived coefficients and the unit tolerance.
#include "engine/OptoCell.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using morvast::CellSettings;
using morvast::OptoCell;
using P = morvast::CellModelParams;

using morvast::test::settingsWith;
using morvast::test::preparedCell;

namespace
{
// The expected timing and response values below are computed at this rate, so it has to match the
// rate of the cells under test.
constexpr double fs = 48000.0;
// A default-constructed model is the reference for the breakpoints and the per-character factors
// that the expected coefficients are built from.
const morvast::CellModelParams model;

// Runs a mono constant detector input for n samples; returns the gains.
std::vector<float> runConstant (OptoCell& cell, float x, int n, std::vector<float>* makeup = nullptr)
{
    // The gains start at -1, so any sample the cell does not write shows up as an impossible gain.
    std::vector<float> in ((size_t) n, x), gains ((size_t) n, -1.0f);
    if (makeup != nullptr)
        makeup->assign ((size_t) n, -1.0f);
    const float* det[] = { in.data() };
    float* g[] = { gains.data() };
    // There is one channel and n samples. The morph buffer is left null here; the tests that drive
    // the morph call process themselves with a per-sample buffer.
    cell.process (det, nullptr, g, makeup != nullptr ? makeup->data() : nullptr, 1, n, nullptr);
    return gains;
}

// This is a raised-cosine curve clamped to 0..1. For example, x = 0.5 gives 0.5 - 0.5·cos(π/2) =
// 0.5. It is the expected shape of the character morph.
double raised (double x) { return x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos (3.14159265358979 * x); }
} // namespace

// Each ramp length is a fixed time converted at the prepared rate: 20 ms for the general ramp, 10
// ms for the arMode ramp and 30 ms for the character ramp.
TEST (OptoCell, RampLengthsFollowTheSampleRate)
{
    struct Case
    {
        double rate;
        int ramp, arMode, character;
    };
    // At 22050 Hz the half-sample results round up: 10 ms is 220.5 samples and gives 221, and 30
    // ms is 661.5 samples and gives 662. A zero or negative rate falls back to the 48 kHz lengths.
    const Case cases[] = { { 48000.0, 960, 480, 1440 }, { 44100.0, 882, 441, 1323 }, { 96000.0, 1920, 960, 2880 },
                           { 0.0, 960, 480, 1440 }, { -5.0, 960, 480, 1440 }, { 22050.0, 441, 221, 662 } };
    for (const auto& c : cases)
    {
        OptoCell cell;
        cell.prepare (c.rate);
        EXPECT_EQ (cell.rampLength(), c.ramp) << c.rate;
        EXPECT_EQ (cell.arModeRampLength(), c.arMode) << c.rate;
        EXPECT_EQ (cell.characterRampLength(), c.character) << c.rate;
        EXPECT_TRUE (cell.isPrepared());
    }
}

TEST (OptoCell, SettingsAreConvertedAndClamped)
{
    struct Case
    {
        const char* name;
        CellSettings in;
        float threshold, ratio, headroom, cell, attack, release;
    };
    auto with = [] (auto edit) {
        CellSettings s = settingsWith (-10.0f);
        edit (s);
        return s;
    };
    // Out-of-range values clamp: the threshold floors at -40, ratio to 2..10, headroom to 12..24,
    // cell to 0..1, attack to 0.5..300 and release to 0.05..10. A non-finite value keeps the
    // nominal value rather than clamping, so an infinite ratio gives 3, not 10.
    const Case cases[] = {
        { "nominal", with ([] (CellSettings&) {}), -10.0f, 3.0f, 18.0f, 0.5f, 10.0f, 0.4f },
        { "threshold -60", with ([] (CellSettings& s) { s.threshold = -60.0f; }), -40.0f, 3.0f, 18.0f, 0.5f, 10.0f, 0.4f },
        { "ratio NaN", with ([] (CellSettings& s) { s.ratio = NAN; }), -10.0f, 3.0f, 18.0f, 0.5f, 10.0f, 0.4f },
        { "ratio inf", with ([] (CellSettings& s) { s.ratio = INFINITY; }), -10.0f, 3.0f, 18.0f, 0.5f, 10.0f, 0.4f },
        { "ratio 1", with ([] (CellSettings& s) { s.ratio = 1.0f; }), -10.0f, 2.0f, 18.0f, 0.5f, 10.0f, 0.4f },
        { "ratio 50", with ([] (CellSettings& s) { s.ratio = 50.0f; }), -10.0f, 10.0f, 18.0f, 0.5f, 10.0f, 0.4f },
        { "headroom NaN / 5 / 30", with ([] (CellSettings& s) { s.headroom = NAN; }), -10.0f, 3.0f, 18.0f, 0.5f, 10.0f, 0.4f },
        { "headroom 5", with ([] (CellSettings& s) { s.headroom = 5.0f; }), -10.0f, 3.0f, 12.0f, 0.5f, 10.0f, 0.4f },
        { "headroom 30", with ([] (CellSettings& s) { s.headroom = 30.0f; }), -10.0f, 3.0f, 24.0f, 0.5f, 10.0f, 0.4f },
        { "cell NaN", with ([] (CellSettings& s) { s.cell = NAN; }), -10.0f, 3.0f, 18.0f, 0.5f, 10.0f, 0.4f },
        { "cell 2", with ([] (CellSettings& s) { s.cell = 2.0f; }), -10.0f, 3.0f, 18.0f, 1.0f, 10.0f, 0.4f },
        { "cell -1", with ([] (CellSettings& s) { s.cell = -1.0f; }), -10.0f, 3.0f, 18.0f, 0.0f, 10.0f, 0.4f },
        { "attack NaN", with ([] (CellSettings& s) { s.attack = NAN; }), -10.0f, 3.0f, 18.0f, 0.5f, 10.0f, 0.4f },
        { "attack 0.1", with ([] (CellSettings& s) { s.attack = 0.1f; }), -10.0f, 3.0f, 18.0f, 0.5f, 0.5f, 0.4f },
        { "attack 1000", with ([] (CellSettings& s) { s.attack = 1000.0f; }), -10.0f, 3.0f, 18.0f, 0.5f, 300.0f, 0.4f },
        { "release NaN", with ([] (CellSettings& s) { s.release = NAN; }), -10.0f, 3.0f, 18.0f, 0.5f, 10.0f, 0.4f },
        { "release 0.01", with ([] (CellSettings& s) { s.release = 0.01f; }), -10.0f, 3.0f, 18.0f, 0.5f, 10.0f, 0.05f },
        { "release 100", with ([] (CellSettings& s) { s.release = 100.0f; }), -10.0f, 3.0f, 18.0f, 0.5f, 10.0f, 10.0f },
    };
    for (const auto& c : cases)
    {
        OptoCell cell = preparedCell (c.in);
        EXPECT_FLOAT_EQ (cell.thresholdValue(), c.threshold) << c.name;
        // The tolerance scales with the expected value. An attack of 300 allows 6e-4, and a
        // release of 0.05 allows 1e-7.
        EXPECT_NEAR (cell.ratioValue(), c.ratio, 2e-6f * c.ratio) << c.name;
        EXPECT_FLOAT_EQ (cell.headroomValue(), c.headroom) << c.name;
        EXPECT_FLOAT_EQ (cell.cellValue(), c.cell) << c.name;
        EXPECT_NEAR (cell.attackValue(), c.attack, 2e-6f * c.attack) << c.name;
        EXPECT_NEAR (cell.releaseValue(), c.release, 2e-6f * c.release) << c.name;
        // None of these settings switches the cell off; only the threshold cases in the next test
        // do.
        EXPECT_FALSE (cell.isInactive()) << c.name;
    }
}

TEST (OptoCell, ThresholdAtOrAboveTwentySwitchesTheCellOff)
{
    // A NaN threshold switches the cell off just as 20 and 24 do.
    for (float off : { 20.0f, 24.0f, NAN })
    {
        OptoCell cell = preparedCell (settingsWith (-30.0f));
        // 9600 samples is 200 ms at 48 kHz, which is long enough for the cell to settle into deep
        // reduction on a constant -0.5 key.
        const auto before = runConstant (cell, -0.5f, 9600);
        ASSERT_LT (before.back(), 0.5f) << "the cell compresses a loud key";

        cell.setParameters (settingsWith (off));

        // The control step reports the switch-off on exactly one sample: the 960th.
        OptoCell probe = cell;
        // The probe is a copy, so stepping its controls leaves the cell itself untouched. The cell
        // then goes through the same switch-off in process.
        std::vector<int> reported;
        for (int i = 0; i < 3000; ++i)
            if ((probe.updateControls (i, nullptr) & OptoCell::becameInactive) != 0)
                reported.push_back (i);
        ASSERT_EQ (reported.size(), 1u) << off;
        // Index 959 is the last sample of the 960-sample ramp, so the flag is raised when the
        // fade-out completes.
        EXPECT_EQ (reported[0], 959) << off;

        // During the fade the gains may only rise, within 1e-6 of rounding. From the sample on
        // which the cell reports inactive, the gain is exactly 1.
        const auto gains = runConstant (cell, -0.5f, 2000);
        EXPECT_LT (gains[0], 0.5f) << "the reduction fades out, it does not jump";
        for (int i = 1; i < 959; ++i)
            ASSERT_GE (gains[(size_t) i], gains[(size_t) i - 1] - 1e-6f) << off << " @" << i;
        for (size_t i = 959; i < gains.size(); ++i)
            ASSERT_EQ (gains[i], 1.0f) << off << " @" << i;
        EXPECT_TRUE (cell.isInactive());
        // Switching off does not ramp the threshold towards the off value; the threshold stays at
        // -30.
        EXPECT_FLOAT_EQ (cell.thresholdValue(), -30.0f) << "the threshold keeps its last value";
        EXPECT_EQ (cell.channel (0).drive, 0.0) << "the channel state was cleared";
    }
}

TEST (OptoCell, SwitchingOnFromInactiveJumpsTheThresholdAndFadesIn)
{
    // A threshold of 20 makes the cell inactive from the start, so every gain is exactly 1.
    OptoCell cell = preparedCell (settingsWith (20.0f));
    EXPECT_TRUE (cell.isInactive());
    const auto idle = runConstant (cell, -0.5f, 100);
    for (float g : idle)
        ASSERT_EQ (g, 1.0f);

    // Leaving the inactive state sets the threshold at once, without ramping.
    cell.setParameters (settingsWith (-10.0f));
    EXPECT_FLOAT_EQ (cell.thresholdValue(), -10.0f) << "no threshold ramp while inactive";
    const auto gains = runConstant (cell, -0.5f, 4800);
    // The reduction fades in from unity. The first gain is still within 1e-4 of 1, and by sample
    // 959 the gain is below 0.9.
    EXPECT_GT (gains[0], 0.9999f);
    EXPECT_FLOAT_EQ (cell.getActiveWeight(), 1.0f);
    EXPECT_LT (gains[959], 0.9f);
    EXPECT_FALSE (cell.isInactive());

    // While active, a new threshold ramps over 20 ms.
    cell.setParameters (settingsWith (-30.0f));
    // 480 samples is half of the 960-sample ramp. With a linear ramp in dB from -10 to -30, the
    // midpoint is -20.
    runConstant (cell, -0.5f, 480);
    EXPECT_NEAR (cell.thresholdValue(), -20.0f, 1e-4f);
    runConstant (cell, -0.5f, 480);
    EXPECT_FLOAT_EQ (cell.thresholdValue(), -30.0f);
}

TEST (OptoCell, RatioRampsInTheLogDomainAndMovesTheMakeupEverySample)
{
    struct Case
    {
        int character;
        bool makeupMoves;
    };
    // Only character 0 trims the make-up. The other three characters must leave it at exactly 1
    // throughout.
    for (const Case c : { Case { 0, true }, Case { 1, false }, Case { 2, false }, Case { 3, false } })
    {
        OptoCell cell = preparedCell (settingsWith (-20.0f, 2.0f, 2, c.character));
        // The ratio ramps from 2 to 8. In the log domain the midpoint is sqrt(2·8) = 4, not the
        // linear midpoint 5.
        cell.setParameters (settingsWith (-20.0f, 8.0f, 2, c.character));
        std::vector<float> makeup;
        runConstant (cell, 0.01f, 480, &makeup);
        EXPECT_NEAR (cell.ratioValue(), 4.0f, 1e-4f) << "halfway in log between 2 and 8";
        std::vector<float> rest;
        runConstant (cell, 0.01f, 480, &rest);
        makeup.insert (makeup.end(), rest.begin(), rest.end());
        EXPECT_NEAR (cell.ratioValue(), 8.0f, 1e-5f);

        // This is the make-up in dB that the model gives at the final ratio of 8. Once the ramp
        // has landed, the linear make-up should be 10^(trim/20).
        const double trim = morvast::interpolateBreakpoints (model, 8.0f).makeupDb;
        std::vector<float> after;
        // One more sample picks up the recomputation that follows the ramp's last step.
        runConstant (cell, 0.01f, 1, &after);
        if (c.makeupMoves)
        {
            // It follows the ramp on every sample while the ramp counts; the sample on which the
            // ramp lands is picked up by the recomputation that comes next, on the 16-sample grid.
            for (size_t i = 1; i < 959; ++i)
                ASSERT_LT (makeup[i], makeup[i - 1]) << "Classic's make-up changes on every sample @" << i;
            EXPECT_NEAR (after[0], std::pow (10.0, trim / 20.0), 1e-5);
        }
        else
        {
            for (float m : makeup)
                ASSERT_EQ (m, 1.0f) << "only Classic trims the level";
            EXPECT_EQ (after[0], 1.0f);
        }
    }
}

TEST (OptoCell, CoefficientsAreRecomputedEverySixteenthSampleWhileSomethingMoves)
{
    struct Case
    {
        const char* name;
        int samplesBefore;      // processed after reset before the change
        CellSettings change;
        std::vector<int> expected; // sample indices (from the change) of the recomputations
    };
    // Recomputations are expected at 0, 16, …, 960. That is 61 of them: one when the change is
    // first seen and then one every 16 samples across the 960-sample ramp.
    std::vector<int> ramp;
    for (int k = 0; k <= 60; ++k)
        ramp.push_back (16 * k);
    // The 16-sample grid counts from reset. After 5 samples have already run, the next grid point
    // is 16 - 5 = 11 samples after the change, and every later one follows 16 apart.
    std::vector<int> rampFrom5;
    for (int k = 0; k <= 60; ++k)
        rampFrom5.push_back (11 + 16 * k);

    // Re-sending identical settings still marks the cell dirty, but it costs only the single
    // recomputation at the next grid point. A change of arMode alone recomputes once, at the first
    // sample.
    const Case cases[] = {
        { "ratio change right after reset", 0, settingsWith (-20.0f, 6.0f), ramp },
        { "ratio change 5 samples in", 5, settingsWith (-20.0f, 6.0f), rampFrom5 },
        { "same settings again", 5, settingsWith (-20.0f), { 11 } },
        { "arMode change only", 0, settingsWith (-20.0f, 3.0f, 0), { 0 } },
    };
    for (const auto& c : cases)
    {
        OptoCell cell = preparedCell (settingsWith (-20.0f));
        EXPECT_EQ (cell.getUpdateCounter(), 0);
        EXPECT_FALSE (cell.isDirty());
        runConstant (cell, 0.1f, c.samplesBefore);
        cell.setParameters (c.change);
        EXPECT_TRUE (cell.isDirty());

        std::vector<int> seen;
        for (int i = 0; i < 2000; ++i)
        {
            // Comparing the count before and after each one-sample call pins down exactly which
            // sample triggered a recomputation.
            const long long before = cell.coefficientUpdateCount();
            runConstant (cell, 0.1f, 1);
            if (cell.coefficientUpdateCount() != before)
                seen.push_back (i);
        }
        EXPECT_EQ (seen, c.expected) << c.name;
        EXPECT_FALSE (cell.isDirty()) << c.name;
    }

    // A steady cell recomputes nothing.
    OptoCell steady = preparedCell (settingsWith (-20.0f));
    const long long count = steady.coefficientUpdateCount();
    // With settings unchanged, 20000 samples of input cause no recomputation.
    runConstant (steady, 0.3f, 20000);
    EXPECT_EQ (steady.coefficientUpdateCount(), count);
}

TEST (OptoCell, SetCharactersMarksDirtyOnlyForANewPair)
{
    OptoCell cell = preparedCell (settingsWith (-20.0f));
    struct Step
    {
        int from, to;
        bool dirty;
    };
    // The pair is compared after clamping to 0..3. So (7,9) becomes (3,3) and is new, then (3,3)
    // is not new. Likewise (-4,0) becomes (0,0), so (0,-2) repeats it and is not new.
    const Step steps[] = { { 2, 2, true }, { 2, 2, false }, { 7, 9, true }, { 3, 3, false }, { 0, 3, true }, { -4, 0, true }, { 0, -2, false } };
    for (const auto& s : steps)
    {
        const long long before = cell.coefficientUpdateCount();
        cell.setCharacters (s.from, s.to);
        EXPECT_EQ (cell.isDirty(), s.dirty) << s.from << "," << s.to;
        // Let the cadence settle the coefficients (a mixed pair keeps them dirty while morphing).
        std::vector<float> in (32, 0.1f), g (32), morph (32, 1.0f);
        const float* det[] = { in.data() };
        float* gains[] = { g.data() };
        // The morph stays at 1 for all 32 samples. This is two full grid steps, so any pending
        // recomputation happens within the call.
        cell.process (det, nullptr, gains, nullptr, 1, 32, morph.data());
        // A recomputation is expected if the pair was new, or if the clamped pair is mixed, since
        // a mixed pair keeps the coefficients moving with the morph.
        EXPECT_EQ (cell.coefficientUpdateCount() > before, s.dirty || std::clamp (s.from, 0, 3) != std::clamp (s.to, 0, 3));
        EXPECT_EQ (cell.getCharacterFrom(), std::clamp (s.from, 0, 3));
        EXPECT_EQ (cell.getCharacterTo(), std::clamp (s.to, 0, 3));
    }
}

TEST (OptoCell, InternalCharacterRampMorphsOverThirtyMilliseconds)
{
    // The character ramps from 0 to 2 over 1440 samples, which is 30 ms at 48 kHz.
    OptoCell cell = preparedCell (settingsWith (-20.0f, 3.0f, 2, 0));
    cell.setParameters (settingsWith (-20.0f, 3.0f, 2, 2));
    int updates = 0;
    for (int i = 0; i < 1500; ++i)
    {
        const int flags = cell.updateControls (i, nullptr);
        updates += (flags & OptoCell::coefficientsUpdated) != 0 ? 1 : 0;
        // The first call already advances the morph, so sample i sits at raised((i+1)/1440). At i
        // = 1439 the ramp lands: the source character becomes the target, and the morph becomes
        // exactly 1.
        if (i < 1439)
        {
            ASSERT_EQ (cell.getCharacterFrom(), 0) << i;
            ASSERT_EQ (cell.getCharacterTo(), 2) << i;
            ASSERT_NEAR (cell.getMorph(), raised ((i + 1) / 1440.0), 1e-5) << i;
        }
        else
        {
            ASSERT_EQ (cell.getCharacterFrom(), 2) << i;
            ASSERT_EQ (cell.getMorph(), 1.0f) << i;
        }
    }
    // 1440 / 16 = 90 grid recomputations during the ramp, plus the one that settles the final
    // character, gives 91.
    EXPECT_EQ (updates, 91) << "every 16th sample through the 1440-sample ramp, and one more to settle";
    EXPECT_FALSE (cell.isDirty());
}

TEST (OptoCell, MorphBlendsEveryCharacterDependentCoefficient)
{
    // Classic -> Punch at morph 0.5: attack factor 0.725, knee factor 0.8, release factor 0.775,
    // slow share factor 0.75, and half of Classic's make-up in dB.
    OptoCell cell = preparedCell (settingsWith (-20.0f, 3.0f, 2, 0));
    cell.setCharacters (0, 1);
    // A single sample with the morph at 0.5 is enough. setCharacters has marked the cell dirty, so
    // the first sample recomputes.
    std::vector<float> morph (1, 0.5f), in (1, 0.0f), g (1);
    const float* det[] = { in.data() };
    float* gains[] = { g.data() };
    cell.process (det, nullptr, gains, nullptr, 1, 1, morph.data());

    const auto bp = morvast::interpolateBreakpoints (model, 3.0f);
    const auto& K = cell.getCoefficients();
    // The knee factors 1.0 for character 0 and 0.6 for character 1 average to 0.8 at morph 0.5.
    EXPECT_NEAR (K.fixedKnee, 0.8 * bp.knee, 1e-5);
    // The arguments are the nominal 10 ms attack and 0.4 s release, with the blended release
    // factor and the blended attack factor times the breakpoint time factor. The flag is false
    // because arMode 2 is not the Fix/Man mode.
    const auto timing = morvast::computeCellTiming (model, 10.0, 0.4, fs, 0.775, false, 0.725 * bp.timeFactor);
    EXPECT_NEAR (K.timing.attackCoef, timing.attackCoef, 1e-6);
    EXPECT_NEAR (K.timing.releaseRate, timing.releaseRate, 1e-4);
    // The envelope attack factor is scaled a second time by the blended attack factor, in the same
    // way as in the character cases below.
    EXPECT_NEAR (K.timing.envelopeAttackFactor, timing.envelopeAttackFactor * 0.725, 1e-5);
    const auto response = morvast::computeCellResponse (model, fs, 0.5f, 0.725f * bp.timeFactor, 0.775f, 0.75f, 0.5f);
    EXPECT_NEAR (K.response.fastAttackRate, response.fastAttackRate, 1e-7);
    EXPECT_NEAR (K.response.slowShare, response.slowShare, 1e-7);
    // The make-up blends in dB. Character 1 contributes no trim, so half of character 0's trim is
    // applied.
    EXPECT_NEAR (cell.getMakeup(), std::pow (10.0, 0.5 * bp.makeupDb / 20.0), 1e-5);

    // Silk widens the knee by 6 dB over ln 81 knee widths.
    OptoCell silk = preparedCell (settingsWith (-20.0f, 3.0f, 2, 2));
    // The Silk knee factor is 1 + 6/(knee·ln 81). For example, a 6 dB knee gets a factor of 1 +
    // 1/4.394 ≈ 1.228.
    EXPECT_NEAR (silk.getCoefficients().fixedKnee, (1.0 + 6.0 / (bp.knee * std::log (81.0))) * bp.knee, 1e-4);
    EXPECT_EQ (silk.getMakeup(), 1.0f);
}

TEST (OptoCell, CoefficientsFollowTheSettings)
{
    struct Case
    {
        float threshold, ratio, headroom;
        int character, arMode;
    };
    const Case cases[] = { { -20.0f, 2.0f, 18.0f, 0, 2 }, { -40.0f, 10.0f, 12.0f, 0, 1 }, { 0.0f, 4.0f, 24.0f, 1, 1 },
                           { 10.0f, 6.0f, 18.0f, 2, 0 },  { -5.0f, 3.0f, 20.0f, 3, 2 } };
    for (const auto& c : cases)
    {
        CellSettings s = settingsWith (c.threshold, c.ratio, c.arMode, c.character);
        s.headroom = c.headroom;
        const OptoCell cell = preparedCell (s);
        const auto& K = cell.getCoefficients();
        const auto bp = morvast::interpolateBreakpoints (model, c.ratio);
        // The knee factor is 0.6 for character 1, the Silk widening for character 2, and 1 for the
        // others.
        const double kf = c.character == 1 ? 0.6 : c.character == 2 ? 1.0 + 6.0 / (bp.knee * std::log (81.0)) : 1.0;

        // This is a fitted mapping of the threshold before headroom. For example, a threshold of
        // -20 gives -21.8008 + 8.67527 = -13.12553 plus the breakpoint shift, and the fixed
        // threshold then subtracts the headroom.
        const double L = c.threshold * 1.09004 + 8.67527 + bp.thresholdShift;
        EXPECT_NEAR (K.fixedThreshold, L - c.headroom, 1e-4) << c.threshold;
        EXPECT_NEAR (K.driveThreshold, -0.062407 * c.threshold + L - c.headroom - 3.59462, 1e-4) << c.threshold;
        EXPECT_NEAR (K.fixedKnee, kf * bp.knee, 1e-4);
        // The drive knee scales with ratio/4 raised to 1.14788 and never drops below 0.1.
        EXPECT_NEAR (K.driveKnee, std::max (kf * bp.knee * 0.167825 * std::pow (c.ratio / 4.0, 1.14788), 0.1), 1e-4);
        // The slope is capped at 0.999 and then split between the drive and bump parts in the
        // proportion 0.471383, so the two parts sum back to s2.
        const double s2 = std::min (0.989293 * bp.slope, 0.999);
        EXPECT_NEAR (K.driveSlope, (1.0 - 0.471383) * s2, 1e-6);
        EXPECT_NEAR (K.bumpSlope, 0.471383 * s2, 1e-6);
        EXPECT_NEAR (K.bumpKnee, 7.43449 * kf, 1e-4);
        EXPECT_NEAR (K.bumpPosition, -7.21197 * kf, 1e-4);
        EXPECT_NEAR (K.driveCurvature, std::max (bp.curvature - 8.651743e-05, 0.0), 1e-8);
        // The ceiling, its softness and the Fix/Man offset are the same for every case.
        EXPECT_FLOAT_EQ (K.ceiling, 40.4f);
        EXPECT_FLOAT_EQ (K.ceilingSoftness, 0.7f);
        EXPECT_FLOAT_EQ (K.fixManOffset, 4.5f);

        // Timing and response with this character's factors; Fix/Man has its own timing.
        const float attackFactor = model[P::attackFactorByCharacter + c.character];
        const float releaseFactor = model[P::releaseFactorByCharacter + c.character];
        // arMode 1 is the mode that passes true here and gets its own timing.
        auto timing = morvast::computeCellTiming (model, 10.0, 0.4, fs, releaseFactor, c.arMode == 1, attackFactor * bp.timeFactor);
        // Multiplying by a factor of 1 would change nothing, so this test only skips a no-op.
        if (attackFactor != 1.0f)
            timing.envelopeAttackFactor *= attackFactor;
        EXPECT_NEAR (K.timing.attackCoef, timing.attackCoef, 1e-6) << c.character << " mode " << c.arMode;
        EXPECT_NEAR (K.timing.releaseRate, timing.releaseRate, 1e-4 * timing.releaseRate) << c.character << " mode " << c.arMode;
        EXPECT_NEAR (K.timing.envelopeAttackFactor, timing.envelopeAttackFactor, 1e-5) << c.character << " mode " << c.arMode;
        const auto response = morvast::computeCellResponse (model, fs, 0.5f, attackFactor * bp.timeFactor, releaseFactor,
                                                            model[P::slowShareByCharacter + c.character],
                                                            model[P::memoryKneeByCharacter + c.character]);
        EXPECT_NEAR (K.response.slowReleaseRate, response.slowReleaseRate, 1e-9);
        EXPECT_NEAR (K.response.slowShare, response.slowShare, 1e-7);
        EXPECT_NEAR (K.response.memoryWeight, response.memoryWeight, 1e-7);
        // Both detectors receive the same derived values. The dead zone sits 6.32266 dB below the
        // fixed threshold, converted to a linear level.
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_NEAR (cell.detector (k).deadZone, std::pow (10.0, (-6.32266 + K.fixedThreshold) / 20.0),
                         1e-5 * cell.detector (k).deadZone);
            EXPECT_FLOAT_EQ (cell.detector (k).releaseRate, K.timing.releaseRate);
            EXPECT_DOUBLE_EQ (cell.detector (k).attackFactor, (double) K.timing.envelopeAttackFactor);
            EXPECT_FLOAT_EQ (cell.detector (k).envelopeAttackCoef,
                             morvast::fastOneMinusExp ((float) (1.0 / (0.435175 * K.timing.envelopeAttackFactor * 0.001 * fs))));
        }
    }
}

TEST (OptoCell, ApplyToleranceSetsEachChannelsScales)
{
    struct Case
    {
        const char* name;
        float x[5];
        float thresholdOffset, attack, release, memory, light;
    };
    // The spread case maps the inputs as follows: 0.25 → attack scale 0.8, -0.2 → release scale
    // 1.25, 0.1 → memory scale 1.1, 0.5 → threshold offset 1 and -0.05 → light scale 0.95. The
    // floors are attack 10, memory 0 and light 0.1.
    const Case cases[] = {
        { "nominal", { 0, 0, 0, 0, 0 }, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f },
        { "attack floor", { -0.95f, 0, 0, 0, 0 }, 0.0f, 10.0f, 1.0f, 1.0f, 1.0f },
        { "memory floor", { 0, 0, -2.0f, 0, 0 }, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f },
        { "spread", { 0.25f, -0.2f, 0.1f, 0.5f, -0.05f }, 1.0f, 0.8f, 1.25f, 1.1f, 0.95f },
        { "light floor", { 0, 0, 0, -1.5f, -3.0f }, -3.0f, 1.0f, 1.0f, 1.0f, 0.1f },
        { "non-finite counts as 0", { NAN, INFINITY, -INFINITY, NAN, NAN }, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        OptoCell cell = preparedCell (settingsWith (-20.0f));
        // Each channel reads ten values: channel 0 starts at index 0 and channel 1 at index 10.
        // Only the first five of each channel are used, so the 0.7 filler elsewhere must have no
        // effect.
        float values[20];
        for (int k = 0; k < 20; ++k)
            values[k] = 0.7f; // values 5..9 of each channel must not matter
        for (int j = 0; j < 5; ++j)
        {
            values[10 + j] = c.x[j];
            values[j] = 0.0f;
        }
        cell.applyTolerance (values);
        const auto& ch1 = cell.channel (1);
        EXPECT_FLOAT_EQ (ch1.thresholdOffset, c.thresholdOffset) << c.name;
        EXPECT_FLOAT_EQ (ch1.attackScale, c.attack) << c.name;
        EXPECT_FLOAT_EQ (ch1.releaseScale, c.release) << c.name;
        EXPECT_FLOAT_EQ (ch1.memoryScale, c.memory) << c.name;
        EXPECT_FLOAT_EQ (ch1.lightScale, c.light) << c.name;
        const auto& ch0 = cell.channel (0);
        // Channel 0 received all zeros, so it keeps the nominal offset and scales, and each
        // channel is set only from its own values.
        EXPECT_EQ (ch0.thresholdOffset, 0.0f);
        EXPECT_EQ (ch0.attackScale, 1.0f);
        EXPECT_EQ (ch0.releaseScale, 1.0f);
        EXPECT_EQ (ch0.memoryScale, 1.0f);
        EXPECT_EQ (ch0.lightScale, 1.0f);
    }
}

TEST (OptoCell, ResetSnapsEveryRampAndClearsTheState)
{
    OptoCell cell = preparedCell (settingsWith (-30.0f, 2.0f));
    runConstant (cell, -0.8f, 4800);
    cell.setParameters (settingsWith (-10.0f, 10.0f, 0, 3));
    runConstant (cell, -0.8f, 100);
    // A mixed pair 1→2 at morph 0.3 is left in flight when reset is called.
    cell.setCharacters (1, 2);
    std::vector<float> in (5, 0.1f), g (5), morph (5, 0.3f);
    const float* det[] = { in.data() };
    float* gains[] = { g.data() };
    cell.process (det, nullptr, gains, nullptr, 1, 5, morph.data());
    EXPECT_FLOAT_EQ (cell.getMorph(), 0.3f);
    // Reset lands every ramp on its target. It takes the character from the settings, which is 3,
    // not from the pair given to setCharacters, and it zeroes the grid counter and the channel and
    // detector state.
    cell.reset();
    EXPECT_EQ (cell.getMorph(), 1.0f);
    EXPECT_FLOAT_EQ (cell.thresholdValue(), -10.0f);
    EXPECT_NEAR (cell.ratioValue(), 10.0f, 1e-5f);
    EXPECT_EQ (cell.getArModeFrom(), 0);
    EXPECT_EQ (cell.getArModeTo(), 0);
    EXPECT_EQ (cell.getCharacterFrom(), 3);
    EXPECT_EQ (cell.getCharacterTo(), 3);
    EXPECT_EQ (cell.getUpdateCounter(), 0);
    EXPECT_FALSE (cell.isDirty());
    EXPECT_EQ (cell.channel (0).drive, 0.0);
    EXPECT_EQ (cell.channel (0).fastConductance, 0.0);
    EXPECT_EQ (cell.detector (0).envelope, 0.0f);
    EXPECT_EQ (cell.detector (0).levelState, 0.0f);
    // Air has no make-up trim.
    EXPECT_EQ (cell.getMakeup(), 1.0f);
}
