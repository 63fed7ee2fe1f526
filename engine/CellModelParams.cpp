/*
 * Holds the opto cell model's nominal constants and turns them, together with the attack, release,
 * ratio and cell settings, into the per-sample coefficients that the gain computer reads. All the
 * functions are free of state: each reads a CellModelParams and returns a plain struct. Timing is
 * built in two steps. timingTablesFor finds the positions in the attack and release tables and
 * reads the values there, and computeCellTiming then applies the sample rate and the character
 * factors, so the first step can be reused while only the factors change. cellMemoryWeights
 * likewise feeds the response builder. Most non-finite or non-positive settings and rates are
 * replaced by fixed defaults.
 */
#include "engine/CellModelParams.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace morvast
{
namespace
{
// One X-macro entry: its name and the span of flat indices [first, first + count) that it covers.
struct EntryName
{
    const char* name;
    int first;
    int count;
};

// Expanded from the same X-macro as the Entry enum, so each first index is exactly the enum value
// of that name, and the entries run in the same order.
constexpr EntryName entryNames[] = {
#define MORVAST_CELL_ENTRY_NAME(name, count) { #name, CellModelParams::name, count },
    MORVAST_CELL_MODEL_ENTRIES (MORVAST_CELL_ENTRY_NAME)
#undef MORVAST_CELL_ENTRY_NAME
};

// Nominal values in the enum's order, one per flat index. A table takes as many values as its
// count, and a value added or dropped shifts every later entry. Missing trailing initialisers
// would be zero-filled by the language.
constexpr float nominalValues[CellModelParams::numEntries] = {
    // Level detector and envelope
    0.0f,          // levelAsymmetry
    -6.32266f,     // deadZoneOffsetDb
    0.45f,         // envelopeAsymmetry
    0.06489f,      // levelTimeMs
    1.16853f,      // detectorExponent
    0.0f,          // fixedThresholdOffsetDb
    0.435175f,     // envelopeAttackMs
    37.0801f,      // envelopeReleaseMs
    0.170231f,     // envelopeReleaseDb
    3.0f,          // envelopeDropDb
    0.2f,          // envelopeFastFactor
    // Drive curve and its second knee
    3.59462f,      // driveThresholdOffsetDb
    0.167825f,     // driveKneeFactor
    -0.062407f,    // driveThresholdSlope
    0.989293f,     // driveSlopeFactor
    -8.651743e-05f, // driveCurvatureOffset
    0.471383f,     // bumpShare
    7.43449f,      // bumpKneeDb
    -7.21197f,     // bumpPositionDb
    // Threshold mapping
    8.67527f,      // thresholdOffsetDb
    1.09004f,      // thresholdSlope
    // Ratio tables
    2.0f, 4.0f, 6.0f, 10.0f,                              // ratioBreakpoints
    0.57123f, 0.598309f, 0.748555f, 0.937843f,            // slopeTable
    6.33609f, 6.41269f, 6.48789f, 6.58264f,               // kneeTable
    0.0f, 0.00227854f, 0.0002512146f, -0.00230291f,       // curvatureTable
    -0.0764574f, 0.0f, 1.2981f, 2.9335f,                  // thresholdShiftTable
    40.4f,         // ceilingDb
    0.7f,          // ceilingSoftness
    -0.0515f, -0.3438f, -0.64f, -1.1932f,                 // makeupTable
    0.931154f, 1.0f, 1.07471f, 1.16883f,                  // timeFactorTable
    1.14788f,      // ratioKneeExponent
    // Attack and release positions 0..10
    1.1681f, 1.1681f, 1.1681f, 2.5005f, 3.4643f, 5.3512f, 10.642f, 13.699f, 14.273f, 18.7f, 20.706f, // attackPositionMs
    0.05f, 0.05f, 0.05f, 0.05f, 0.897496f, 2.44716f, 6.272f, 6.90784f, 5.30685f, 9.53502f, 11.8904f, // attackTimeMs
    100000.0f, 100000.0f, 100000.0f, 3000.0f, 2000.0f, 1200.0f, 600.0f, 300.0f, 220.0f, 170.0f, 140.0f, // attackSlewPerS
    2194.99f, 2194.99f, 769.656f, 260.217f, 118.539f, 67.8032f, 43.6169f, 24.1261f, 9.81436f, 1.68229f, 0.3f, // releaseRatePerS
    0.0f,          // attackDroop
    0.5f,          // droopKneeDb
    0.02f, 0.02f, 0.02f, 1.0f, 1.0f, 1.0f, 2.34252f, 6.83512f, 17.9381f, 19.6156f, 21.3494f, // envelopeAttackTable
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.02761f, 1.08024f, 1.1942f, 1.22137f, 1.25494f,     // releaseByAttackTable
    // Program-dependent release and slow tail
    2.6f,          // releasePeakScaleDb
    0.5f,          // releasePeakOffsetDb
    0.4f,          // releasePeakExponent
    1.0f,          // releaseFactorFloor
    0.87f,         // slowReleaseLimitDb
    6.47354f,      // slowReleaseS
    9.0f,          // topReleasePosition
    // Fix/Man mode
    1.05499f,      // fixManAttackScale
    4.5f,          // fixManOffsetDb
    0.992833f,     // fixManReleaseScale
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.19575f, 1.19575f, 1.0f,   // fixManReleaseTable
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.64038f, 1.1115f, 1.93f, 1.93f, 1.8168f, 1.71f, // fixManAttackTable
    // Instantaneous share of a rising drive
    1.0f,          // fastPathWeight
    7.34758f,      // fastPathLevelDb
    0.25f,         // fastPathStepDb
    // Photoresistor
    0.927994f,     // fastAttackMs
    0.0f,          // fastAttackLevelGain
    1.77126f,      // fastReleaseMs
    21.1475f,      // slowAttackMs
    28.8244f,      // slowReleaseMs
    0.205471f,     // slowShare
    0.25913f,      // slowCoupling
    // Cell memory
    2.0f,          // memoryRiseS
    4.0f,          // memoryFallS
    6.0f,          // memoryScaleDb
    1.0f,          // memoryDepth
    // Per character: Classic, Punch, Silk, Air
    1.0f, 0.45f, 2.0f, 1.0f,   // attackFactorByCharacter
    1.0f, 0.55f, 1.6f, 1.0f,   // releaseFactorByCharacter
    1.0f, 0.5f, 1.5f, 1.0f,    // slowShareByCharacter
    0.5f, 0.5f, 0.0f, 0.5f,    // memoryKneeByCharacter
    1.0f, 0.6f, 1.0f, 1.0f,    // kneeFactorByCharacter
    0.0f, 0.0f, 6.0f, 0.0f,    // kneeAddByCharacter
    1.0f, 0.0f, 0.0f, 0.0f,    // makeupWeightByCharacter
    2.0f,          // toleranceRangeDb
};

inline bool finite (double x) noexcept { return std::isfinite (x); }

inline double lerp (double a, double b, double t) noexcept { return a + (b - a) * t; }

// 1 - e^-x for a one-pole weight, without cancellation for small x; 0 unless x > 0.
inline double oneMinusExp (double x) noexcept { return x > 0.0 ? -std::expm1 (-x) : 0.0; }
} // namespace

CellModelParams::CellModelParams()
{
    // The constructor simply copies every nominal value, so a fresh object equals the tuned model.
    std::copy (std::begin (nominalValues), std::end (nominalValues), values);
}

const char* CellModelParams::nameOf (int index) noexcept
{
    // Linear scan of the spans. Any index inside a table returns that table's name (slopeTable + 2
    // gives "slopeTable"), and an index outside every span returns nullptr.
    for (const auto& entry : entryNames)
        if (index >= entry.first && index < entry.first + entry.count)
            return entry.name;
    return nullptr;
}

BreakpointValues interpolateBreakpoints (const CellModelParams& P, float ratio) noexcept
{
    const int b = CellModelParams::ratioBreakpoints;
    // A non-finite ratio falls back to the second breakpoint (4 with the nominal values). The
    // ratio is then clamped to the first and last breakpoints (2 and 10).
    double x = finite (ratio) ? (double) ratio : (double) P[b + 1];
    x = std::clamp (x, (double) P[b], (double) P[b + 3]);

    // k selects the segment: 0 up to the second breakpoint, 1 up to the third, 2 above it. This
    // relies on the breakpoints rising.
    int k = 0;
    if ((double) P[b + 1] < x)
        ++k;
    if ((double) P[b + 2] < x)
        ++k;

    const double lower = P[b + k], upper = P[b + k + 1];
    double f = 0.0;
    // The weight is taken in the log of the ratio. For ratio 3, k is 0 and f = ln1.5 / ln2 ≈
    // 0.585, so the slope is 0.57123 + 0.02708 × 0.585 ≈ 0.587. Equal neighbouring breakpoints
    // leave f at 0, which returns the lower row.
    if (upper > lower)
        f = std::clamp (std::log (x / lower) / std::log (upper / lower), 0.0, 1.0);

    auto row = [&] (int table) { return lerp (P[table + k], P[table + k + 1], f); };

    BreakpointValues v;
    v.slope = (float) row (CellModelParams::slopeTable);
    // The floors hold the ranges that BreakpointValues documents: knee ≥ 0.1, curvature ≥ 0,
    // makeup ≤ 0 and time factor ≥ 0.05.
    v.knee = (float) std::max (row (CellModelParams::kneeTable), 0.1);
    v.curvature = (float) std::max (row (CellModelParams::curvatureTable), 0.0);
    v.thresholdShift = (float) row (CellModelParams::thresholdShiftTable);
    v.makeupDb = (float) std::min (row (CellModelParams::makeupTable), 0.0);
    v.timeFactor = (float) std::max (row (CellModelParams::timeFactorTable), 0.05);
    return v;
}

double interpolateStepTable (const float* table, double u) noexcept
{
    // k is capped at 9, so u = 10 gives t = 1 and returns table[10] exactly.
    u = finite (u) ? std::clamp (u, 0.0, 10.0) : 5.0;
    const int k = std::min ((int) u, 9);
    const double t = u - k;
    const double a = table[k], b = table[k + 1];
    // With two positive neighbours the table is read geometrically. For example, attackSlewPerS at
    // u = 3.5 gives 3000 × (2000/3000)^0.5 ≈ 2449.5.
    if (a > 0.0 && b > 0.0)
        return a * std::pow (b / a, t);
    return a + (b - a) * t;
}

TimingTables timingTablesFor (const CellModelParams& P, double a, double r, bool fixMan) noexcept
{
    // A missing or non-positive attack counts as 10 ms.
    if (! finite (a) || a <= 0.0)
        a = 10.0;

    TimingTables t;
    t.attackMs = a;
    // The settings are stored exactly as passed (the release before its clamp), so a caller can
    // compare them with new settings.
    t.releaseS = r;
    t.fixMan = fixMan;

    // Attack position u in 2..10 and the scale sigma beyond the ends of the table.
    const int pos = CellModelParams::attackPositionMs;
    // With nominal values lo is 1.1681 ms and hi is 20.706 ms. Because u never drops below 2,
    // positions 0 and 1 of the attack tables are never read here.
    const double lo = std::max ((double) P[pos + 2], 0.001);
    const double hi = std::max ((double) P[pos + 10], lo);
    double sigma = 1.0, u = 10.0;
    // Attacks faster than the table pin u at 2. sigma (below 1) carries the remaining speed-up,
    // which computeCellTiming applies.
    if (a <= lo)
    {
        sigma = a / lo;
        u = 2.0;
    }
    else if (a >= hi)
    {
        // Attacks slower than the table pin u at 10. sigma (1 or more) later stretches the attack
        // time and the droop.
        sigma = a / hi;
        u = 10.0;
    }
    else
    {
        // For a = 3 ms the search stops at i = 3 (2.5005..3.4643 ms), giving u = 3 + ln(1.1998) /
        // ln(1.3854) ≈ 3.56.
        for (int i = 2; i <= 9; ++i)
        {
            const double upper = P[pos + i + 1];
            if (a <= upper)
            {
                const double lower = P[pos + i];
                // A flat or falling segment cannot be log-interpolated, so u jumps to its upper
                // end.
                if (upper > lower && lower > 0.0)
                    u = i + std::clamp (std::log (a / lower) / std::log (upper / lower), 0.0, 1.0);
                else
                    u = i + 1.0;
                break;
            }
        }
    }
    t.sigma = sigma;

    // The table holds milliseconds, and the result is converted to seconds. The slew is floored so
    // that later divisions stay finite.
    t.attackTime = std::max (interpolateStepTable (P.table (CellModelParams::attackTimeMs), u), 0.0) * 0.001;
    t.slew = std::max (interpolateStepTable (P.table (CellModelParams::attackSlewPerS), u), 0.001);

    t.envelopeFactor = 1.0;
    // This table is read linearly, not geometrically, and only outside Fix/Man. In Fix/Man the
    // factor stays at 1.
    if (! fixMan)
    {
        const double uc = std::clamp (u, 0.0, 10.0);
        const int k = std::min ((int) uc, 9);
        const int env = CellModelParams::envelopeAttackTable;
        t.envelopeFactor = std::max ((double) P[env + k] + ((double) P[env + k + 1] - (double) P[env + k]) * (uc - k), 0.01);
    }

    const double fixManAttack = P[CellModelParams::fixManAttackScale];
    // The Fix/Man attack factor exists only with a finite, positive fixManAttackScale. Otherwise
    // computeCellTiming leaves the attack unscaled.
    t.hasFixManAttack = fixMan && finite (fixManAttack) && fixManAttack > 0.0;
    if (t.hasFixManAttack)
        t.fixManAttack = std::max (interpolateStepTable (P.table (CellModelParams::fixManAttackTable), u), 0.01) * fixManAttack;

    // Release position J: 0 at 50 ms, 10 at 10 s.
    r = finite (r) ? std::clamp (r, 0.05, 10.0) : 0.4;
    // J is logarithmic between 50 ms and 10 s. For r = 0.4 s, J = 10 × ln8 / ln200 ≈ 3.93.
    t.J = 10.0 * std::log (r / 0.05) / std::log (10.0 / 0.05);

    t.releaseBase = std::max (interpolateStepTable (P.table (CellModelParams::releaseRatePerS), t.J), 0.0);
    const double fixManRelease = P[CellModelParams::fixManReleaseScale];
    // Outside Fix/Man a release factor is always present. In Fix/Man it requires a finite,
    // positive scale.
    t.hasReleaseFactor = ! fixMan || (finite (fixManRelease) && fixManRelease > 0.0);
    if (fixMan)
    {
        if (t.hasReleaseFactor)
            t.releaseFactor = std::max (interpolateStepTable (P.table (CellModelParams::fixManReleaseTable), t.J), 0.01)
                            * fixManRelease;
    }
    else
    {
        // The non-Fix/Man release factor is read at the attack position u, not at J, so slower
        // attacks lengthen the release.
        t.releaseFactor = std::max (interpolateStepTable (P.table (CellModelParams::releaseByAttackTable), u), 0.01);
    }
    return t;
}

CellTiming computeCellTiming (const CellModelParams& P, double a, double r, double fs, double c, bool fixMan,
                              double e) noexcept
{
    // Convenience form: both steps in one call, with the table lookups done anew.
    return computeCellTiming (P, timingTablesFor (P, a, r, fixMan), fs, c, e);
}

CellTiming computeCellTiming (const CellModelParams& P, const TimingTables& t, double fs, double c, double e) noexcept
{
    // A sample rate that is not positive, or is NaN, counts as 48 kHz. An invalid release factor
    // counts as 1.
    if (! (fs > 0.0))
        fs = 48000.0;
    if (! finite (c) || c <= 0.0)
        c = 1.0;

    CellTiming T;
    const double sigma = t.sigma;
    double tA = t.attackTime;
    double slew = t.slew;
    // A larger release factor c lessens the droop here and also, further down, the release rate
    // and the slow release weight.
    double droop = std::max ((double) P[CellModelParams::attackDroop], 0.0) / c;
    const double m = t.envelopeFactor;
    T.envelopeAttackFactor = (float) m;

    // The character attack factor multiplies the attack time and divides the slew, so e = 2 halves
    // the maximum rise per sample.
    if (finite (e) && e > 0.0 && e != 1.0)
    {
        tA *= e;
        slew /= e;
    }

    if (t.hasFixManAttack)
    {
        const double h = t.fixManAttack;
        tA *= h;
        slew /= h;
    }

    // Beyond the slow end, sigma stretches the attack time, the slew and the droop. Below the fast
    // end, only fastAttackSpeed changes, floored at 0.05.
    if (sigma > 1.0)
    {
        droop /= sigma;
        tA *= sigma;
        slew /= sigma;
        T.envelopeAttackFactor = (float) (sigma * m);
    }
    else if (sigma < 1.0)
    {
        T.fastAttackSpeed = (float) std::clamp (sigma, 0.05, 1.0);
    }

    const double n = tA * fs;
    // n is the attack time in samples. For 1 ms at 48 kHz, n = 48 and the coefficient is 1 −
    // e^(−1/48) ≈ 0.0206. A near-zero n gives 1, an immediate attack.
    T.attackCoef = n > 1.0e-6 ? (float) -std::expm1 (-1.0 / n) : 1.0f;
    T.maxAttackStep = (float) (slew / fs);

    const double J = t.J;
    double rel = t.releaseBase / c;
    if (t.hasReleaseFactor)
        rel *= t.releaseFactor;

    T.releaseRate = (float) rel;
    T.releaseStep = (float) (rel / fs);
    T.attackDroop = (float) (droop / fs);

    // With the nominal top position 9, the weight rises linearly over J 9..10 (J = 9.5 gives 0.5).
    // A top position of 10 or more makes it a step at J = 10.
    const double N = std::min (10.0, (double) P[CellModelParams::topReleasePosition]);
    if (N < 10.0)
        T.topReleaseWeight = (float) std::clamp ((J - N) / (10.0 - N), 0.0, 1.0);
    else
        T.topReleaseWeight = J >= 10.0 ? 1.0f : 0.0f;

    // The slow tail's per-sample one-pole weight. Its time is slowReleaseS stretched by c, with a
    // floor of 1 ms.
    const double x = 1.0 / (std::max ((double) P[CellModelParams::slowReleaseS], 0.001) * c * fs);
    T.slowReleaseCoef = (float) oneMinusExp (x);
    T.slowReleaseCap = std::max (P[CellModelParams::slowReleaseLimitDb], 0.0f);

    const float weight = P[CellModelParams::fastPathWeight];
    T.fastPathWeight = finite (weight) ? std::clamp (weight, 0.0f, 1.0f) : 0.0f;
    const float stepDb = P[CellModelParams::fastPathStepDb];
    // A zero scale marks a fast-path parameter too small to divide by. With nominal values the
    // scales are 4 and about 0.136.
    T.fastPathStepScale = finite (stepDb) && stepDb > 0.001f ? 1.0f / stepDb : 0.0f;
    const float levelDb = P[CellModelParams::fastPathLevelDb];
    T.fastPathLevelScale = finite (levelDb) && levelDb > 0.01f ? 1.0f / levelDb : 0.0f;
    return T;
}

CellMemoryWeights cellMemoryWeights (const CellModelParams& P, double fs) noexcept
{
    if (! (fs > 0.0))
        fs = 48000.0;
    CellMemoryWeights w;
    // One-pole weights per sample. With the nominal 2 s rise at 48 kHz, x = 1/96000 and the weight
    // is about 1.04e-5.
    w.rise = (float) oneMinusExp (1.0 / (std::max ((double) P[CellModelParams::memoryRiseS], 0.001) * fs));
    w.fall = (float) oneMinusExp (1.0 / (std::max ((double) P[CellModelParams::memoryFallS], 0.001) * fs));
    return w;
}

CellResponse computeCellResponse (const CellModelParams& P, double fs, float cell, float d, float g, float q,
                                  float k0) noexcept
{
    return computeCellResponse (P, fs, cell, d, g, q, k0, cellMemoryWeights (P, fs));
}

CellResponse computeCellResponse (const CellModelParams& P, double fs, float cell, float d, float g, float q, float k0,
                                  const CellMemoryWeights& memory) noexcept
{
    if (! (fs > 0.0))
        fs = 48000.0;
    // Non-positive or non-finite factors count as 1, and a non-finite cell setting counts as 0.5.
    const double dd = finite (d) && d > 0.0f ? (double) d : 1.0;
    const double gg = finite (g) && g > 0.0f ? (double) g : 1.0;
    const double cl = finite (cell) ? std::clamp ((double) cell, 0.0, 1.0) : 0.5;

    // Converts a time in milliseconds, scaled by a factor, into a per-sample rate. The time is
    // floored at 1 µs. For 0.928 ms at 48 kHz the rate is about 0.0225.
    auto rate = [fs] (double ms, double factor) { return (float) (1.0 / (std::max (ms * 0.001 * factor, 1.0e-6) * fs)); };

    CellResponse C;
    C.fastAttackRate = rate (P[CellModelParams::fastAttackMs], dd);
    C.fastAttackLevelGain = std::max (P[CellModelParams::fastAttackLevelGain], 0.0f);
    C.fastReleaseRate = rate (P[CellModelParams::fastReleaseMs], gg);
    C.slowAttackRate = rate (P[CellModelParams::slowAttackMs], dd);
    C.slowReleaseRate = rate (P[CellModelParams::slowReleaseMs], gg);
    // The cell setting weighs in fully from 0.5 upwards (0.25 gives half). With nominal values,
    // cell 1 and q = 1 give about 0.205, and the share is never above 0.95.
    C.slowShare = (float) std::clamp (std::min (2.0 * cl, 1.0) * (double) P[CellModelParams::slowShare]
                                          * std::max ((double) q, 0.0),
                                      0.0, 0.95);
    C.slowCoupling = std::clamp (P[CellModelParams::slowCoupling], 0.0f, 1.0f);
    C.memoryRiseCoef = memory.rise;
    C.memoryFallCoef = memory.fall;
    // The knee is capped at 0.999 so that 1 − k stays positive. For k = 0.5 and cell 0.75, the
    // weight is 1 × 0.5 / 6 ≈ 0.083.
    const double k = std::clamp ((double) k0, 0.0, 0.999);
    C.memoryWeight = (float) (std::max ((double) P[CellModelParams::memoryDepth], 0.0)
                              * std::clamp ((cl - k) / (1.0 - k), 0.0, 1.0)
                              / std::max ((double) P[CellModelParams::memoryScaleDb], 0.01));
    return C;
}
} // namespace morvast
