/*
 * Turns each sample of up to two sidechain signals into a gain for a model of an optical
 * compressor. Per channel a DetectorBallistics gives a level in dB for the Fixed path and an
 * envelope for the cell path, and the link can blend the two channels. Soft-plus curves turn level
 * and envelope into target reductions; OptoCellChannel moves a drive toward its target, crossfades
 * the A/R modes and runs a two-part photoresistor whose summed conductance o gives the gain.
 * OptoCell keeps the user settings as ramps and, when they change, recomputes the shared
 * CellCoefficients at most once in 16 control steps. prepare must run before process, which cuts
 * each block into runs under unchanging controls and hands them to scalar code or to SSE2/AVX2
 * lane code.
 */
#include "engine/OptoCell.h"
#include "engine/InputBound.h"
#include "engine/SimdDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#if MORVAST_FASTMATH_SSE2
  #include <immintrin.h>
#endif

namespace morvast
{
namespace
{
using P = CellModelParams;

constexpr double pi = 3.14159265358979323846;
constexpr float dbToLog2 = 0.1660964f;  // 10^(dB/20) = 2^(dB * log2(10)/20)
constexpr float log2ToDb = 6.0206f;     // 20 log10(2)
constexpr float log2ToPowerDb = 3.0103f; // 10 log10(2)
// Stands for silence: the level returned when there is none, and the dB value given to an envelope
// below 1e-15.
constexpr float silentLevelDb = -300.0f;

inline bool finite (double x) noexcept { return std::isfinite (x); }
inline double lerp (double a, double b, double t) noexcept { return a + (b - a) * t; }
// dB to linear gain through a base-2 exponential.
inline float dbToGain (float db) noexcept { return fastExp2 (db * dbToLog2); }

// Detector inputs are bounded to the engine's input bound; NaN counts as 0.
inline float bounded (float v) noexcept { return v < inputBound ? (v > 0.0f ? v : 0.0f) : (v > 0.0f ? inputBound : 0.0f); }

#if MORVAST_FASTMATH_SSE2
// table[a], table[a + 1], table[b], table[b + 1]: two 8-byte loads.
inline __m128i neighbourPairs (const float* table, std::int32_t a, std::int32_t b) noexcept
{
    return _mm_unpacklo_epi64 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table + a)),
                               _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table + b)));
}
#endif
} // namespace

//==============================================================================
void DetectorBallistics::prepare() noexcept
{
    // A rate not above 0 counts as 48000, as elsewhere in the engine.
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;

    // Clamped to −0.5..0.5, NaN taken as 0: a = 0.2 gives the positive half-wave 0.8 and the
    // negative one 1.2.
    const double a = finite (model[P::levelAsymmetry]) ? std::clamp ((double) model[P::levelAsymmetry], -0.5, 0.5) : 0.0;
    levelPositiveGain = (float) (1.0 - a);
    levelNegativeGain = (float) (1.0 + a);

    // Clamped to 0.5..4, NaN taken as 2; exactly 2 selects the square-law path, which avoids the
    // log/exp pair per sample.
    const double p = finite (model[P::detectorExponent]) ? std::clamp ((double) model[P::detectorExponent], 0.5, 4.0) : 2.0;
    squareLaw = p == 2.0;
    exponent = (float) p;
    exponentInverse2 = (float) (2.0 / p);
    // log2 of the mean of |sin|^p, taken to the power 2/p: a sine of amplitude A then reads as
    // 20 log10(A) dB whatever the exponent.
    if (p != levelNormExponent)
    {
        // Cached by exponent, so tgamma only runs when the exponent changes. For p = 2:
        // tgamma(1.5)/(sqrt(pi)·tgamma(2)) = 0.5, so levelNorm = −1, the same offset as the
        // square-law path's factor 2 in process.
        levelNorm = (float) ((2.0 / p) * std::log2 (std::tgamma ((p + 1.0) / 2.0) / (std::sqrt (pi) * std::tgamma (p / 2.0 + 1.0))));
        levelNormExponent = p;
    }

    const double b = finite (model[P::envelopeAsymmetry]) ? std::clamp ((double) model[P::envelopeAsymmetry], -0.5, 0.5) : 0.0;
    // Divided by 1 + |b| so the larger gain is 1: b = 0.2 gives 0.8/1.2 ≈ 0.667 and 1.2/1.2 = 1.
    envelopePositiveGain = (float) ((1.0 - b) / (1.0 + std::abs (b)));
    envelopeNegativeGain = (float) ((1.0 + b) / (1.0 + std::abs (b)));

    // The level's one-pole weight from levelTimeMs (at least 0.001 ms) at this rate.
    levelCoef = fastOneMinusExp ((float) (1.0 / (std::max ((double) model[P::levelTimeMs], 0.001) * 0.001 * fs)));
    const double attackMs = model[P::envelopeAttackMs];
    // An attack time not above 0, or NaN, gives a weight of 1: the envelope jumps straight to a
    // rising input.
    envelopeAttackCoef = attackMs > 0.0 ? fastOneMinusExp ((float) (1.0 / (attackMs * attackFactor * 0.001 * fs))) : 1.0f;

    // The release time in seconds, at least 0.01 ms; when releaseRate is positive a second time
    // derived from envelopeReleaseDb and releaseRate caps it, and the shorter wins.
    double decay = std::max ((double) model[P::envelopeReleaseMs], 0.01) * 0.001;
    if (releaseRate > 0.0f)
        decay = std::min (decay, std::max ((double) model[P::envelopeReleaseDb], 0.01) * 8.68588924 / (double) releaseRate);
    // Per-sample decay factor: at 48000 Hz with 0.4 s, exp(−1/19200) ≈ 0.999948.
    envelopeSlowDecay = (float) std::exp (-1.0 / (fs * decay));
    const double fastFactor =
        finite (model[P::envelopeFastFactor]) ? std::clamp ((double) model[P::envelopeFastFactor], 0.01, 1.0) : 1.0;
    // fastFactor is at most 1, so the fast decay is never slower than the slow one.
    envelopeFastDecay = (float) std::exp (-1.0 / (decay * fastFactor * fs));

    const double drop = model[P::envelopeDropDb];
    // Cached by the dB value; the negated equality also recomputes when either side is NaN.
    if (! (drop == dropRatioDb))
    {
        // A drop of 6 dB gives about 0.501: once the envelope has fallen below about half its last
        // peak it decays at the fast rate. Outside 0..200 dB the ratio is 0 and only the slow
        // decay applies to a positive envelope.
        dropRatio = drop > 0.0 && drop < 200.0 ? (float) std::pow (10.0, -drop / 20.0) : 0.0f;
        dropRatioDb = drop;
    }
}

// Returns the Fixed path's level in dB (or −300 when that path is off or silent) and leaves the
// cell path's envelope in `envelope` for the caller to read.
float DetectorBallistics::process (float x, bool needFixed) noexcept
{
    // Level input loses a dead zone on the negative half-wave; the envelope weighs the two
    // half-waves differently.
    float e, y;
    if (x >= 0.0f)
    {
        e = x * levelPositiveGain;
        y = x * envelopePositiveGain;
    }
    else
    {
        // The dead zone is removed only from the negative half-wave; inputs inside it count as 0.
        e = std::max (-x - deadZone, 0.0f) * levelNegativeGain;
        y = -x * envelopeNegativeGain;
    }
    e = bounded (e);
    y = bounded (y);

    if (needFixed)
    {
        // The level state holds the mean of |x|^p, so the dB conversion below must undo the
        // exponent.
        if (squareLaw)
            e = e * e;
        else
            e = e > 0.0f ? fastExp2 (fastLog2 (e) * exponent) : 0.0f;
        // After samples with the Fixed path off, the first new value is taken as it stands rather
        // than smoothed from a stale state.
        if (! fixedPathWasOff)
            e = levelState + (e - levelState) * levelCoef;
        levelState = e;
    }
    fixedPathWasOff = ! needFixed;

    if (y > envelope)
    {
        envelope += (y - envelope) * envelopeAttackCoef;
        // peak records the top of the current rise; the drop ratio compares the decaying envelope
        // with it.
        peak = envelope;
    }
    else
    {
        envelope *= envelope > dropRatio * peak ? envelopeSlowDecay : envelopeFastDecay;
    }

    // Flushes tiny values and NaN to 0; the envelope flush also clears the peak.
    if (! (levelState > 1.0e-30f))
        levelState = 0.0f;
    if (! (envelope > 1.0e-15f))
        envelope = peak = 0.0f;

    if (! needFixed || ! (levelState > 1.0e-30f))
        return silentLevelDb;
    // Square law: a sine of amplitude 1 leaves a mean square of 0.5, and 3.0103·log2(2·0.5) = 0
    // dB.
    if (squareLaw)
        return log2ToPowerDb * fastLog2 (2.0f * levelState);
    // General exponent: (mean of |x|^p)^(2/p) in power dB, less levelNorm, never below −300.
    return std::max ((fastLog2 (levelState) * exponentInverse2 - levelNorm) * log2ToPowerDb, silentLevelDb);
}

void DetectorBallistics::clearState() noexcept
{
    levelState = envelope = peak = 0.0f;
    // false makes the next Fixed-path sample smooth up from 0 rather than jump.
    fixedPathWasOff = false;
}

// Copies every coefficient of `other` but keeps this detector's four state fields; a new state
// field would have to be saved and restored here too.
void DetectorBallistics::takeCoefficients (const DetectorBallistics& other) noexcept
{
    const float level = levelState, env = envelope, held = peak;
    const bool wasOff = fixedPathWasOff;
    *this = other;
    levelState = level;
    envelope = env;
    peak = held;
    fixedPathWasOff = wasOff;
}

//==============================================================================
void OptoCellChannel::setConstants (const CellModelParams& m) noexcept
{
    // Non-finite values become neutral ones: no tolerance range, exponent 0 and floor 0.
    toleranceRangeDb = finite (m[P::toleranceRangeDb]) ? m[P::toleranceRangeDb] : 0.0f;
    peakOffset = std::max ((double) m[P::releasePeakOffsetDb], 0.01);
    // peakScale includes the offset, so in beginRelease q = (peak + offset)/(scale + offset): a
    // peak equal to the scale gives q = 1.
    peakScale = std::max ((double) m[P::releasePeakScaleDb], 0.01) + peakOffset;
    releaseExponent = finite (m[P::releasePeakExponent]) ? (double) m[P::releasePeakExponent] : 0.0;
    // Also catches NaN, which fails the comparison and gets 0.001.
    droopKnee = m[P::droopKneeDb] > 0.001f ? (double) m[P::droopKneeDb] : 0.001;
    releaseFloor = finite (m[P::releaseFactorFloor]) ? std::max ((double) m[P::releaseFactorFloor], 0.0) : 0.0;
}

void OptoCellChannel::resetState() noexcept
{
    drive = drivePeak = 0.0;
    fastConductance = slowConductance = memory = 0.0;
    fixedReduction = fixManReduction = driveTarget = 0.0f;
    lastDrive = 0.0;
    releaseFactor = 1.0;
    releasing = false;
    cellActive = false;
}

// The main soft-plus curve plus an optional second soft-plus bump at bumpPosition; the sum never
// exceeds the ceiling, and bumps below 1e-6 dB are ignored.
float OptoCellChannel::driveCurve (float x, const CellCoefficients& k) noexcept
{
    float r = softplusCurve (x, k.driveSlope, k.driveKnee, k.driveKneeInverse, k.driveCurvature, k.ceiling, k.ceilingSoftness);
    if (k.bumpSlope > 0.0f)
    {
        const float b = softplusLookup ((x - k.bumpPosition) * k.bumpKneeInverse) * k.bumpSlope * k.bumpKnee;
        if (b > 1.0e-6f)
            r = std::min (r + b, k.ceiling);
    }
    return r;
}

void OptoCellChannel::beginRelease() noexcept
{
    // Deeper reductions release faster: the factor grows with the peak of the last rise.
    releasing = true;
    if (releaseExponent == 0.0)
    {
        // With no exponent the factor is the floor, but never below 1.
        releaseFactor = std::max (releaseFloor, 1.0);
    }
    else
    {
        // The peak is clamped to 0..10000 and q raised to releaseExponent through log2/exp2. With
        // offset 1 and peakScale 10, a peak of 19 gives q = 2, and exponent 1 gives a factor of 2
        // unless the floor is higher.
        const double q = (std::min (std::max (drivePeak, 0.0), 10000.0) + peakOffset) / peakScale;
        const float power = fastExp2 (fastLog2 ((float) q) * (float) releaseExponent);
        releaseFactor = std::max ((double) power, releaseFloor);
    }
}

// A non-finite drive gives no light at all. Otherwise the drive in dB becomes light above the dark
// state: 6 dB gives about (1.995 − 1)·lightScale.
double OptoCellChannel::photoCellStep (double l, const CellResponse& C, float sp) noexcept
{
    float d = 0.0f, light = 0.0f;
    if (finite (l))
    {
        d = (float) std::max (l, 0.0);
        light = d > 0.0f ? (dbToGain (d) - 1.0f) * lightScale : 0.0f;
    }
    return photoCellUpdate (d, light, C, sp);
}

double OptoCellChannel::photoCellUpdate (float d, float light, const CellResponse& C, float sp) noexcept
{
    // Memory of past drive slows both releases: the release scale is divided by 1 +
    // weight·memoryScale·memory.
    float rel = releaseScale;
    if (C.memoryWeight > 0.0f)
        rel = releaseScale / (C.memoryWeight * memoryScale * (float) std::max (memory, 0.0) + 1.0f);

    // Fast part: follows the light not taken by the slow part, coupled to the slow part's lag.
    const double tf = std::max (((double) C.slowShare * light - slowConductance) * (double) C.slowCoupling
                                    + (1.0 - (double) C.slowShare) * light,
                                0.0);
    // The fast attack weight grows with the light when fastAttackLevelGain is positive; otherwise
    // it comes from the cached weight.
    if (tf > fastConductance)
    {
        float w;
        if (C.fastAttackLevelGain > 0.0f)
            w = fastOneMinusExp ((light * C.fastAttackLevelGain + 1.0f) * C.fastAttackRate * attackScaleFor (sp));
        else
            w = fastAttackWeight.weight (C.fastAttackRate * attackScaleFor (sp));
        fastConductance += (tf - fastConductance) * (double) w;
    }
    else
    {
        fastConductance += (tf - fastConductance) * (double) fastReleaseWeight.weight (rel * C.fastReleaseRate);
    }

    // The slow part tracks its share of the light alone, with its own attack and release weights.
    const double ts = (double) C.slowShare * light;
    if (ts > slowConductance)
        slowConductance += (ts - slowConductance) * (double) slowAttackWeight.weight (attackScale * C.slowAttackRate);
    else
        slowConductance += (ts - slowConductance) * (double) slowReleaseWeight.weight (rel * C.slowReleaseRate);

    // The memory moves toward the drive with separate rise and fall coefficients, chosen by
    // comparing before the update.
    memory += ((double) d - memory) * (double) ((double) d > memory ? C.memoryRiseCoef : C.memoryFallCoef);

    // Flushing to 0 also clears NaN.
    if (! (fastConductance > 1.0e-12))
        fastConductance = 0.0;
    if (! (slowConductance > 1.0e-12))
        slowConductance = 0.0;
    if (! (memory > 1.0e-9))
        memory = 0.0;
    // The summed conductance o; activeGain turns it into 1/(1 + o) at full weight.
    return fastConductance + slowConductance;
}

void OptoCellChannel::startCellPath() noexcept
{
    // Acts only on the first sample after the cell path was off, so a running drive is never
    // reset.
    if (cellActive)
        return;
    // Start from what the photoresistor was last given, so a switch from Fixed is seamless.
    const double v = finite (lastDrive) ? std::max (lastDrive, 0.0) : 0.0;
    drive = drivePeak = v;
    releaseFactor = 1.0;
    releasing = false;
    cellActive = true;
}

// Mode 0 takes the Fixed reduction, mode 1 the larger of the cell drive and the Fix/Man reduction,
// mode 2 the cell drive with the timing's fastAttackSpeed. While the mode weight is below 1, drive
// and speed are crossfaded linearly: from mode 0 at 10 dB to mode 2 at 4 dB with weight 0.25 gives
// 8.5 dB.
double OptoCellChannel::mixModes (double cellDrive, float fixedDb, float fixManDb, const OptoCell& cell, float& speed) noexcept
{
    const float fastAttackSpeed = cell.coefficients.timing.fastAttackSpeed;
    auto valueOf = [&] (int mode) -> double {
        switch (mode)
        {
            case 0: return fixedDb;
            case 1: return std::max (cellDrive, (double) fixManDb);
            default: return cellDrive;
        }
    };
    auto speedOf = [&] (int mode) -> float { return mode == 2 ? fastAttackSpeed : 1.0f; };

    double l = valueOf (cell.arModeTo);
    float sp = speedOf (cell.arModeTo);
    const float w = cell.arModeWeight;
    if (w < 1.0f)
    {
        const double lf = valueOf (cell.arModeFrom);
        const float sf = speedOf (cell.arModeFrom);
        l = lf + (l - lf) * (double) w;
        sp = sf + (sp - sf) * w;
    }
    speed = sp;
    return l;
}

// At full weight the gain is 1/(1 + o); otherwise (1 + o)^−a with a a raised cosine of the weight,
// so weight 0 gives 1. With o = 1 and a = 0.5 the gain is about 0.707.
float OptoCellChannel::activeGain (double o, float active) noexcept
{
    if (active >= 1.0f)
        return (float) (1.0 / (1.0 + o));
    const double a = active <= 0.0f ? 0.0 : (double) raisedCosine (active);
    return (float) std::exp (-std::log1p (o) * a);
}

// The scalar reference for one channel and sample; processRun, drivePair and photoCellPair compute
// the same values in other orders and widths.
float OptoCellChannel::processSample (float level, float envelope, const OptoCell& cell) noexcept
{
    const CellCoefficients& K = cell.coefficients;
    const float w = cell.arModeWeight;
    const int from = cell.arModeFrom, to = cell.arModeTo;
    const bool mixing = w < 1.0f;

    // Which paths run follows which modes take part: the target mode always, the source mode too
    // during a crossfade.
    const bool needFixed = to == 0 || (mixing && from == 0);
    const bool needFixMan = to == 1 || (mixing && from == 1);
    const bool needCell = to != 0 || (mixing && from != 0);

    if (needFixed)
        fixedReduction = softplusCurve (level - (K.fixedThreshold + thresholdOffset), K.fixedSlope, K.fixedKnee,
                                        K.fixedKneeInverse, K.fixedCurvature, K.ceiling, K.ceilingSoftness);

    double cellDrive = drive;
    if (needCell)
    {
        startCellPath();
        const float envDb = envelope > 1.0e-15f ? log2ToDb * fastLog2 (envelope) : silentLevelDb;
        const float x = envDb - (K.driveThreshold + thresholdOffset);
        driveTarget = driveCurve (x, K);
        cellDrive = cellDriveFor (K);
        if (needFixMan)
            fixManReduction = ((double) driveTarget > cellDrive || K.fixManOffset < 0.0f) ? driveCurve (x - K.fixManOffset, K) : 0.0f;
    }
    else
    {
        // With the cell path off, the next sample that needs it restarts from lastDrive.
        cellActive = false;
    }

    float sp = 1.0f;
    const double l = mixModes (cellDrive, fixedReduction, fixManReduction, cell, sp);
    // Stored so that startCellPath can resume from the drive last given.
    lastDrive = l;
    return activeGain (photoCellStep (l, K.response, sp), cell.activeWeight);
}

//==============================================================================
float OptoCell::ratioValue() const noexcept { return std::exp (valueOf (ratioRamp)); }
// The ramps hold natural logs, so these values move geometrically: a ratio ramp from 2 to 8 passes
// 4 halfway.
float OptoCell::attackValue() const noexcept { return std::exp (valueOf (attackRamp)); }
float OptoCell::releaseValue() const noexcept { return std::exp (valueOf (releaseRamp)); }

std::pair<double, double> OptoCell::characterValues (int table) const noexcept
{
    // `table` is the index of four per-character entries in the model; both characters are clamped
    // to 0..3.
    return { model[table + std::clamp (characterFrom, 0, 3)], model[table + std::clamp (characterTo, 0, 3)] };
}

float OptoCell::perCharacter (int table) const noexcept
{
    const auto [from, to] = characterValues (table);
    // Interpolated between the two characters by the current morph.
    return (float) lerp (from, to, morph);
}

bool OptoCell::anySettingRamps() const noexcept
{
    return thresholdRamp.isSmoothing() || ratioRamp.isSmoothing() || headroomRamp.isSmoothing() || cellRamp.isSmoothing()
        || attackRamp.isSmoothing() || releaseRamp.isSmoothing();
}

void OptoCell::setSettings (bool snap) noexcept
{
    // Snapping jumps a ramp to its value; otherwise the value becomes the ramp's target.
    auto apply = [snap] (LinearSmoother& ramp, float value) {
        if (snap)
            ramp.snapTo (value);
        else
            ramp.setTarget (value);
    };

    const float threshold = settings.threshold;
    const bool on = threshold < 20.0f; // NaN counts as off
    // Turning off ramps the on/off weight to 0 instead of changing the threshold.
    apply (activeRamp, on ? 1.0f : 0.0f);
    if (on)
    {
        // Floored at −40; values of 20 and above already mean off, so no upper clamp is needed.
        const float t = std::max (threshold, -40.0f);
        // While inactive the threshold jumps, so switching on starts at the new threshold with no
        // ramp.
        if (snap || inactive)
            thresholdRamp.snapTo (t);
        else
            thresholdRamp.setTarget (t);
    }

    // Non-finite settings fall back to fixed defaults before clamping.
    const float ratio = finite (settings.ratio) ? settings.ratio : 3.0f;
    // Ratio, attack and release ramp in the log domain; the others ramp linearly.
    apply (ratioRamp, std::log (std::clamp (ratio, 2.0f, 10.0f)));

    const float headroom = finite (settings.headroom) ? settings.headroom : 18.0f;
    apply (headroomRamp, std::clamp (headroom, 12.0f, 24.0f));

    const float cell = finite (settings.cell) ? settings.cell : 0.5f;
    apply (cellRamp, std::clamp (cell, 0.0f, 1.0f));

    const float attack = finite (settings.attack) ? settings.attack : 10.0f;
    apply (attackRamp, std::log (std::clamp (attack, 0.5f, 300.0f)));

    const float release = finite (settings.release) ? settings.release : 0.4f;
    apply (releaseRamp, std::log (std::clamp (release, 0.05f, 10.0f)));
}

void OptoCell::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 48000.0;

    // At 48000 Hz the setting ramps take 960 samples, the A/R mode crossfade 480 and the character
    // crossfade 1440.
    const int rampSamples = (int) std::floor (0.02 * sampleRate);
    for (LinearSmoother* r : { &thresholdRamp, &activeRamp, &ratioRamp, &headroomRamp, &cellRamp, &attackRamp, &releaseRamp })
        r->setLength (rampSamples);
    arModeRamp.prepare ((int) std::round (0.01 * sampleRate));
    memoryWeights = cellMemoryWeights (model, sampleRate);
    characterRamp.prepare ((int) std::round (0.03 * sampleRate));

    for (auto& d : detectors)
    {
        // Each detector keeps its own copy of the model and rate, which its prepare reads.
        d.model = model;
        d.sampleRate = sampleRate;
        d.prepare();
        d.clearState();
    }
    for (auto& c : channels)
    {
        c.setConstants (model);
        c.resetState();
    }

    // Set before reset, which snaps every ramp and computes the coefficients.
    prepared = true;
    reset();
}

void OptoCell::setParameters (const CellSettings& s) noexcept
{
    settings = s;
    // The settings ramp; dirty asks updateControls to recompute the coefficients at its next slot.
    setSettings (false);
    arModeRamp.request (std::clamp (settings.arMode, 0, 2));
    characterRamp.request (std::clamp (settings.character, 0, 3));
    dirty = true;
}

void OptoCell::setCharacters (int from, int to) noexcept
{
    // An external morph curve drives the character crossfade from here on; the coefficients are
    // only marked dirty when the character pair changes.
    from = std::clamp (from, 0, 3);
    to = std::clamp (to, 0, 3);
    if (from != characterFrom || to != characterTo)
        dirty = true;
    characterRamp.jumpTo (to);
    characterFrom = from;
    characterTo = to;
    // Keeps updateControls from waiting on the character ramp before clearing dirty.
    externalMorph = true;
}

void OptoCell::reset() noexcept
{
    setSettings (true);

    arModeRamp.jumpTo (std::clamp (settings.arMode, 0, 2));
    const int character = std::clamp (settings.character, 0, 3);
    characterRamp.jumpTo (character);
    characterFrom = characterTo = character;
    morph = 1.0f;
    externalMorph = false;

    for (auto& d : detectors)
        d.clearState();
    for (auto& c : channels)
        c.resetState();

    // A counter of 0 lets the next control step recompute if anything is dirty.
    updateCounter = 0;
    arModeWeight = 1.0f;
    // Taken from the target, as the active ramp has just been snapped to it.
    inactive = activeRamp.getTarget() <= 0.0f;
    arModeFrom = arModeTo = arModeRamp.toState();
    activeWeight = valueOf (activeRamp);

    updateCoefficients();
    dirty = false;
}

// `values` holds 10 entries per channel, of which the first five are read: attack, release,
// memory, threshold and light deviations. A deviation of 0.2 gives an attack scale of 1/1.2 ≈
// 0.833; deviations at or below −0.9 are limited to a scale of 10.
void OptoCell::applyTolerance (const float* values) noexcept
{
    if (values == nullptr)
        return;
    for (int k = 0; k < 2; ++k)
    {
        float x[5];
        for (int j = 0; j < 5; ++j)
            x[j] = finite (values[10 * k + j]) ? values[10 * k + j] : 0.0f;
        OptoCellChannel& c = channels[k];
        // The threshold deviation is scaled by the model's tolerance range in dB.
        c.thresholdOffset = x[3] * c.toleranceRangeDb;
        c.attackScale = 1.0f / std::max (1.0f + x[0], 0.1f);
        c.releaseScale = 1.0f / std::max (1.0f + x[1], 0.1f);
        c.memoryScale = std::max (1.0f + x[2], 0.0f);
        c.lightScale = std::max (1.0f + x[4], 0.1f);
    }
}

namespace
{
// The level-trim factor for a trim of `trim` dB weighted by the characters' make-up weights a and
// b, morphed by m.
inline float makeupFromWeights (double a, double b, float m, float trim) noexcept
{
    // Only a negative trim lowers the gain; otherwise the factor is 1. Weights 0.5 and 1 at morph
    // 0.5 give 0.75; with a −4 dB trim x = −3 dB, a gain of about 0.708.
    const float x = (float) lerp (a, b, m) * trim;
    return x < 0.0f ? dbToGain (x) : 1.0f;
}
} // namespace

float OptoCell::currentMakeupTrim() const noexcept
{
    const float logRatio = valueOf (ratioRamp);
    // Cached by log ratio, so the breakpoints are interpolated only while the ratio moves.
    if (! (logRatio == makeupTrimRatio))
    {
        makeupTrim = interpolateBreakpoints (model, std::exp (logRatio)).makeupDb;
        makeupTrimRatio = logRatio;
    }
    return makeupTrim;
}

float OptoCell::makeupGain() const noexcept
{
    const float trim = currentMakeupTrim();
    const auto [wa, wb] = characterValues (P::makeupWeightByCharacter);
    return makeupFromWeights (wa, wb, morph, trim);
}

// Fills the make-up for samples begin..end−1 from an external morph curve and advances the update
// counter by as many steps; end must exceed begin, as the last morph is read at end−1.
void OptoCell::morphOnly (const float* morphCurve, float* makeupOut, int begin, int end) noexcept
{
    const float trim = currentMakeupTrim();
    const auto [wa, wb] = characterValues (P::makeupWeightByCharacter);
    if (makeupOut != nullptr)
    {
        int j = begin;
#if MORVAST_FASTMATH_SSE2
        // Four samples at a time, each lane with makeupFromWeights's arithmetic: the morph in
        // double precision, the trim and the exponential in single.
        const __m128d a2 = _mm_set1_pd (wa), span = _mm_set1_pd (wb - wa);
        const Float4 trim4 = _mm_set1_ps (trim);
        for (; j + 4 <= end; j += 4)
        {
            const Float4 m = _mm_loadu_ps (morphCurve + j);
            const __m128d low = _mm_add_pd (a2, _mm_mul_pd (span, _mm_cvtps_pd (m)));
            const __m128d high = _mm_add_pd (a2, _mm_mul_pd (span, _mm_cvtps_pd (_mm_movehl_ps (m, m))));
            const Float4 x = _mm_mul_ps (_mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)), trim4);
            const Float4 gain = fastExp2x4 (_mm_mul_ps (x, _mm_set1_ps (dbToLog2)));
            // Lanes with x not below 0 (and NaN) get 1, as the scalar test x < 0 gives.
            const Float4 below = _mm_cmplt_ps (x, _mm_setzero_ps());
            _mm_storeu_ps (makeupOut + j, _mm_or_ps (_mm_and_ps (below, gain), _mm_andnot_ps (below, _mm_set1_ps (1.0f))));
        }
#endif
        for (; j < end; ++j)
            makeupOut[j] = makeupFromWeights (wa, wb, morphCurve[j], trim);
    }
    morph = morphCurve[end - 1];
    makeup = makeupFromWeights (wa, wb, morph, trim);
    // The counter stays in 0..15; a value of 0 marks the step at which a dirty state is
    // recomputed.
    updateCounter = (updateCounter + end - begin) & 15;
}

// One control step: advances every ramp and reports, as flags, a coefficient recompute or a switch
// to inactive.
int OptoCell::updateControls (int index, const float* morphCurve) noexcept
{
    int flags = 0;
    activeWeight = activeRamp.next();
    for (LinearSmoother* r : { &thresholdRamp, &ratioRamp, &headroomRamp, &cellRamp, &attackRamp, &releaseRamp })
        r->next();

    arModeWeight = arModeRamp.next();
    arModeFrom = arModeRamp.fromState();
    arModeTo = arModeRamp.toState();

    if (morphCurve != nullptr)
    {
        // An external morph curve supplies the morph; the character pair then comes from
        // setCharacters.
        morph = morphCurve[index];
    }
    else
    {
        morph = characterRamp.next();
        characterFrom = characterRamp.fromState();
        characterTo = characterRamp.toState();
    }

    // Coefficients are recomputed at most once per 16 steps; dirty stays set while a ramp moves or
    // the morph sits between two characters, so the recomputes continue until all settles.
    if (updateCounter == 0 && dirty)
    {
        updateCoefficients();
        flags |= coefficientsUpdated;
        dirty = anySettingRamps() || characterFrom != characterTo
             || (! externalMorph && (! characterRamp.isIdle() || characterRamp.pendingState() != characterRamp.toState()));
    }
    else if (ratioRamp.isSmoothing() || characterFrom != characterTo)
    {
        // Between recomputes the make-up still follows a moving ratio or morph.
        makeup = makeupGain();
    }

    updateCounter = (updateCounter + 1) & 15;

    // Inactive only once the weight has reached 0 and the target is 0; the flag is raised on the
    // transition alone, and process then resets both channels.
    if (activeWeight <= 0.0f && activeRamp.getTarget() <= 0.0f)
    {
        if (! inactive)
            flags |= becameInactive;
        inactive = true;
    }
    else
    {
        inactive = false;
    }
    return flags;
}

// Derives every coefficient from the ramps' current values, the morph and the model; detectors and
// channels read only the results.
void OptoCell::updateCoefficients() noexcept
{
    ++coefficientUpdates;
    const CellModelParams& M = model;
    CellCoefficients& K = coefficients;

    const double ratio = ratioExp ((double) valueOf (ratioRamp));
    const double thr = valueOf (thresholdRamp);
    const double hr = valueOf (headroomRamp);
    const double attack = attackExp ((double) valueOf (attackRamp));
    const double release = releaseExp ((double) valueOf (releaseRamp));
    const float cell = valueOf (cellRamp);

    // Cached by ratio so the breakpoint interpolation runs only when the ratio moves.
    if (! ((float) ratio == breakpointsRatio))
    {
        breakpoints = interpolateBreakpoints (M, (float) ratio);
        breakpointsRatio = (float) ratio;
    }
    const BreakpointValues bp = breakpoints;

    // Knee factor: per character, with Silk's added knee turned into a factor on this knee.
    auto kneeFactorOf = [&] (int c) {
        double g = finite (M[P::kneeFactorByCharacter + c]) ? (double) M[P::kneeFactorByCharacter + c] : 1.0;
        const double add = M[P::kneeAddByCharacter + c];
        if (finite (add) && add != 0.0)
            g += add / ((double) bp.knee * 4.394449);
        return g;
    };
    // Interpolated between the two characters by morph, never below 0.05.
    const double kf = std::max (lerp (kneeFactorOf (std::clamp (characterFrom, 0, 3)), kneeFactorOf (std::clamp (characterTo, 0, 3)), morph), 0.05);

    K.fixedSlope = bp.slope;
    K.fixedCurvature = bp.curvature;
    // The knee is at least 0.1 dB; its inverse is stored so the curves multiply rather than
    // divide.
    K.fixedKnee = (float) std::max (kf * bp.knee, 0.1);
    K.fixedKneeInverse = 1.0f / K.fixedKnee;

    const double kneeExponent = M[P::ratioKneeExponent];
    if (! (ratio == kneeFactorRatio && kneeExponent == kneeFactorExponent))
    {
        // (ratio/4)^exponent, cached by both: ratio 4 gives 1, ratio 8 with exponent 0.5 about
        // 1.414. An exponent of 0 or NaN gives 1.
        kneeFactor = finite (kneeExponent) && kneeExponent != 0.0 ? std::pow (ratio * 0.25, kneeExponent) : 1.0;
        kneeFactorRatio = ratio;
        kneeFactorExponent = kneeExponent;
    }
    const double rf = kneeFactor;
    const double driveKneeFactor = finite (M[P::driveKneeFactor]) ? (double) M[P::driveKneeFactor] : 1.0;
    K.driveKnee = (float) std::max ((double) K.fixedKnee * driveKneeFactor * rf, 0.1);
    K.driveKneeInverse = 1.0f / K.driveKnee;

    const double slopeFactor = finite (M[P::driveSlopeFactor]) ? (double) M[P::driveSlopeFactor] : 1.0;
    // The slope is kept below 1 and split between main curve and bump: q = 0.2 and s = 0.8 give
    // 0.64 and 0.16.
    const double s = std::clamp (slopeFactor * bp.slope, 0.0, 0.999);
    const double q = finite (M[P::bumpShare]) ? std::clamp ((double) M[P::bumpShare], 0.0, 0.95) : 0.0;
    K.driveSlope = (float) ((1.0 - q) * s);
    K.bumpSlope = (float) (q * s);

    const double bumpKnee = finite (M[P::bumpKneeDb]) ? (double) M[P::bumpKneeDb] : 8.0;
    // The bump's knee and position scale with the same knee factor as the main curve.
    K.bumpKnee = (float) (std::max (bumpKnee, 0.1) * kf);
    K.bumpKneeInverse = 1.0f / K.bumpKnee;
    K.bumpPosition = (float) (kf * (finite (M[P::bumpPositionDb]) ? (double) M[P::bumpPositionDb] : 0.0));

    const double curvatureOffset = finite (M[P::driveCurvatureOffset]) ? (double) M[P::driveCurvatureOffset] : 0.0;
    K.driveCurvature = (float) std::max (curvatureOffset + bp.curvature, 0.0);

    K.ceiling = M[P::ceilingDb];
    K.ceilingSoftness = std::max (M[P::ceilingSoftness], 0.01f);

    // Thresholds in dB of detector level: the headroom turns dBu into dBFS.
    const double L = thr * M[P::thresholdSlope] + M[P::thresholdOffsetDb] + bp.thresholdShift;
    // The Fixed threshold subtracts its own offset; the drive threshold adds a further slope term
    // in the threshold setting.
    K.fixedThreshold = (float) (L - hr - M[P::fixedThresholdOffsetDb]);
    K.driveThreshold = (float) ((double) M[P::driveThresholdSlope] * thr + L - hr - M[P::driveThresholdOffsetDb]);

    K.fixManOffset = finite (M[P::fixManOffsetDb]) ? M[P::fixManOffsetDb] : 0.0f;

    const float characterAttack = perCharacter (P::attackFactorByCharacter);
    const float af = characterAttack * bp.timeFactor;
    const float rf2 = perCharacter (P::releaseFactorByCharacter);
    const float sf = perCharacter (P::slowShareByCharacter);
    const float mk = perCharacter (P::memoryKneeByCharacter);

    // The timing depends on whether Fix/Man is the target mode, not the mode being left.
    const bool fixMan = arModeRamp.toState() == 1;
    // Cached by attack, release and Fix/Man, so the tables are rebuilt only when one changes.
    if (! (attack == timingTables.attackMs && release == timingTables.releaseS && fixMan == timingTables.fixMan))
        timingTables = timingTablesFor (M, attack, release, fixMan);
    K.timing = computeCellTiming (M, timingTables, sampleRate, rf2, af);
    // A character attack factor other than 1 also scales the envelope's attack, floored at 0.01.
    if (characterAttack != 1.0f)
        K.timing.envelopeAttackFactor *= std::max (characterAttack, 0.01f);

    K.response = computeCellResponse (M, sampleRate, cell, af, rf2, sf, mk, memoryWeights);

    const float deadZoneOffset = M[P::deadZoneOffsetDb];
    // The dead zone sits at a fixed offset from the Fixed threshold, as linear gain; an offset at
    // or below −200 dB removes it.
    const float z = deadZoneOffset > -200.0f ? dbToGain (deadZoneOffset + K.fixedThreshold) : 0.0f;

    // Both detectors share the model and the rate, so the second takes the first's coefficients.
    DetectorBallistics& d = detectors[0];
    d.releaseRate = finite (K.timing.releaseRate) ? std::max (K.timing.releaseRate, 0.0f) : 0.0f;
    const float e = K.timing.envelopeAttackFactor;
    d.attackFactor = finite (e) && e > 0.0f ? (double) e : 1.0;
    // releaseRate and attackFactor must be set before prepare, which reads them; the dead zone is
    // set afterwards.
    d.prepare();
    d.deadZone = finite (z) && z > 0.0f ? z : 0.0f;
    detectors[1].takeCoefficients (d);

    // Ratio and morph may both have changed, so the make-up follows.
    makeup = makeupGain();
}

void OptoCell::linkDetectors (float* level, float* envelope, float lambda) noexcept
{
    // At 1 or above both channels take the louder level and the larger envelope.
    if (lambda >= 1.0f)
    {
        level[0] = level[1] = std::max (level[0], level[1]);
        envelope[0] = envelope[1] = std::max (envelope[0], envelope[1]);
    }
    else if (lambda > 0.0f) // NaN and 0 leave both channels alone
    {
        float a[2];
        for (int k = 0; k < 2; ++k)
            a[k] = level[k] > -290.0f ? dbToGain (level[k]) : 0.0f;
        const float m = std::max (a[0], a[1]);
        const float em = std::max (envelope[0], envelope[1]);
        for (int k = 0; k < 2; ++k)
        {
            const float mixed = (1.0f - lambda) * a[k] + lambda * m;
            level[k] = mixed > 1.0e-15f ? log2ToDb * fastLog2 (mixed) : silentLevelDb;
            envelope[k] = (1.0f - lambda) * envelope[k] + lambda * em;
        }
    }
}

bool OptoCell::settingsAtRest() const noexcept
{
    // All setting ramps and the on/off ramp must be idle, and the A/R mode must have no crossfade
    // running or pending.
    if (anySettingRamps() || activeRamp.isSmoothing())
        return false;
    if (! arModeRamp.isIdle() || arModeRamp.pendingState() != arModeRamp.toState() || arModeWeight != 1.0f)
        return false;
    // Also false when the inactive flag has not yet caught up with the on/off target.
    return inactive == (activeRamp.getTarget() <= 0.0f);
}

bool OptoCell::onlyMorphMoves (const float* morphCurve) const noexcept
{
    // With an external curve the morph may move while everything else rests; the on/off weight
    // must already sit at its target.
    return morphCurve != nullptr && settingsAtRest() && activeWeight == activeRamp.getTarget();
}

bool OptoCell::controlsSteady (const float* morphCurve) const noexcept
{
    // A dirty state or a morph between two characters needs the per-sample control step.
    if (dirty || characterFrom != characterTo)
        return false;
    // Without an external curve the character ramp must be idle, with nothing pending, and match
    // the current character.
    if (morphCurve == nullptr
        && (! characterRamp.isIdle() || characterRamp.pendingState() != characterRamp.toState() || characterRamp.toState() != characterTo))
        return false;
    return settingsAtRest();
}

void OptoCell::skipControls (int run, int last, const float* morphCurve) noexcept
{
    // What `run` control steps would leave: idle ramps return their targets, nothing is dirty,
    // and the makeup stays as it is.
    activeWeight = activeRamp.getTarget();
    arModeWeight = 1.0f;
    arModeFrom = arModeTo = arModeRamp.toState();
    if (morphCurve != nullptr)
    {
        morph = morphCurve[last];
    }
    else
    {
        morph = 1.0f;
        characterFrom = characterTo = characterRamp.toState();
    }
    // Advancing the counter by the whole run keeps the recompute slots where per-sample steps
    // would have put them.
    updateCounter = (updateCounter + run) & 15;
}

bool OptoCell::channelsAgree() const noexcept
{
    // photoCellPair runs both channels in one chain of instructions, so the branch choices that
    // are fixed within a run must match across the two channels.
    return detectors[0].squareLaw == detectors[1].squareLaw && detectors[0].fixedPathWasOff == detectors[1].fixedPathWasOff
        && (channels[0].releaseExponent == 0.0) == (channels[1].releaseExponent == 0.0);
}

#if MORVAST_FASTMATH_SSE2
namespace
{
// Takes a where the mask is set and b elsewhere.
inline Float4 select (Float4 mask, Float4 a, Float4 b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }

// What the photoresistor's weights of one channel take from outside the lanes.
struct PhotoWeightInputs
{
    float lightScale, levelGain, fastAttackRate, attackScale, fastReleaseRate, slowReleaseRate, releaseScale, memoryGain;
    bool levelAttack, memoryRelease;
    float steadyAttack, steadyFastRelease, steadySlowRelease; // the weights that do not move within the run
};

// The static curves and the photoresistor's weights four lanes at a time (SSE2) and, where the
// CPU has AVX2, eight; both widths give the same bits (simd::wideKernels() chooses per run).
namespace lanes4
{
using V = Float4;
constexpr int laneCount = 4;
inline V all (float x) noexcept { return _mm_set1_ps (x); }
inline V add (V a, V b) noexcept { return _mm_add_ps (a, b); }
inline V sub (V a, V b) noexcept { return _mm_sub_ps (a, b); }
inline V mul (V a, V b) noexcept { return _mm_mul_ps (a, b); }
inline V div (V a, V b) noexcept { return _mm_div_ps (a, b); }
inline V minimum (V a, V b) noexcept { return _mm_min_ps (a, b); }
inline V maximum (V a, V b) noexcept { return _mm_max_ps (a, b); }
inline V greater (V a, V b) noexcept { return _mm_cmpgt_ps (a, b); }
inline V greaterEq (V a, V b) noexcept { return _mm_cmpge_ps (a, b); }
inline V lessEq (V a, V b) noexcept { return _mm_cmple_ps (a, b); }
inline V keep (V mask, V x) noexcept { return _mm_and_ps (mask, x); }
inline int lanesOf (V mask) noexcept { return _mm_movemask_ps (mask); }
inline V load (const float* p) noexcept { return _mm_load_ps (p); }
inline void store (float* p, V x) noexcept { _mm_store_ps (p, x); }
inline V exp2Lanes (V x) noexcept { return fastExp2x4 (x); }
inline V log2Lanes (V x) noexcept { return fastLog2x4 (x); }
// max (0, m) of four doubles, as floats.
inline V memoryLanes (const double* m) noexcept
{
    const __m128d zero = _mm_setzero_pd();
    return _mm_movelh_ps (_mm_cvtpd_ps (_mm_max_pd (zero, _mm_load_pd (m))), _mm_cvtpd_ps (_mm_max_pd (zero, _mm_load_pd (m + 2))));
}

// Each lane's two neighbouring entries in one 8-byte load.
inline void softplusEntries (V y, V& s0, V& s1, V& r) noexcept
{
    // Truncation toward 0 gives the index and r the fraction, y − index.
    const __m128i i = _mm_cvttps_epi32 (y);
    alignas (16) std::int32_t index[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (index), i);
    r = _mm_sub_ps (y, _mm_cvtepi32_ps (i));
    const V p01 = _mm_castsi128_ps (neighbourPairs (softplusTable.data(), index[0], index[1]));
    const V p23 = _mm_castsi128_ps (neighbourPairs (softplusTable.data(), index[2], index[3]));
    // p01 holds table[a], table[a+1], table[b], table[b+1]; picking the even and the odd elements
    // gives each lane's entry and its neighbour in lane order.
    s0 = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (2, 0, 2, 0));
    s1 = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 1, 3, 1));
}

#define MORVAST_LANES_TARGET
#include "engine/CellCurveLanes.inc"
#undef MORVAST_LANES_TARGET
} // namespace lanes4

// Marks functions for AVX2 code generation; callers reach them only when simd::wideKernels()
// chooses the wide kernels.
#define MORVAST_WIDE __attribute__ ((target ("avx2")))
namespace lanes8
{
using V = __m256;
constexpr int laneCount = 8;
MORVAST_WIDE inline V all (float x) noexcept { return _mm256_set1_ps (x); }
MORVAST_WIDE inline V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
MORVAST_WIDE inline V sub (V a, V b) noexcept { return _mm256_sub_ps (a, b); }
MORVAST_WIDE inline V mul (V a, V b) noexcept { return _mm256_mul_ps (a, b); }
MORVAST_WIDE inline V div (V a, V b) noexcept { return _mm256_div_ps (a, b); }
MORVAST_WIDE inline V minimum (V a, V b) noexcept { return _mm256_min_ps (a, b); }
MORVAST_WIDE inline V maximum (V a, V b) noexcept { return _mm256_max_ps (a, b); }
MORVAST_WIDE inline V greater (V a, V b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
MORVAST_WIDE inline V greaterEq (V a, V b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
MORVAST_WIDE inline V lessEq (V a, V b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LE_OQ); }
// blendv takes a in lanes whose mask sign bit is set and b elsewhere.
MORVAST_WIDE inline V select (V mask, V a, V b) noexcept { return _mm256_blendv_ps (b, a, mask); }
MORVAST_WIDE inline V keep (V mask, V x) noexcept { return _mm256_and_ps (mask, x); }
MORVAST_WIDE inline int lanesOf (V mask) noexcept { return _mm256_movemask_ps (mask); }
MORVAST_WIDE inline V load (const float* p) noexcept { return _mm256_load_ps (p); }
MORVAST_WIDE inline void store (float* p, V x) noexcept { _mm256_store_ps (p, x); }
MORVAST_WIDE inline V memoryLanes (const double* m) noexcept
{
    const __m256d zero = _mm256_setzero_pd();
    // _mm256_set_m128 takes the upper half first, so m[4..7] fill lanes 4..7.
    return _mm256_set_m128 (_mm256_cvtpd_ps (_mm256_max_pd (zero, _mm256_load_pd (m + 4))), _mm256_cvtpd_ps (_mm256_max_pd (zero, _mm256_load_pd (m))));
}

// table[i] and table[i + 1] for each lane's index i, one 8-byte load per lane (cheaper than two
// gathers on CPUs whose gathers are slow).
MORVAST_WIDE inline void neighbours (const float* table, __m256i i, V& at, V& next) noexcept
{
    alignas (32) std::int32_t index[8];
    _mm256_store_si256 (reinterpret_cast<__m256i*> (index), i);
    const auto two = [&] (int a, int b) { return neighbourPairs (table, index[a], index[b]); };
    // set_m128i also takes the upper half first, and the shuffle works within each 128-bit half:
    // the lower half gets entries 0 to 3 and the upper half 4 to 7, in lane order.
    const V low = _mm256_castsi256_ps (_mm256_set_m128i (two (4, 5), two (0, 1)));
    const V high = _mm256_castsi256_ps (_mm256_set_m128i (two (6, 7), two (2, 3)));
    at = _mm256_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
    next = _mm256_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
}

MORVAST_WIDE inline void softplusEntries (V y, V& s0, V& s1, V& r) noexcept
{
    const __m256i i = _mm256_cvttps_epi32 (y);
    r = sub (y, _mm256_cvtepi32_ps (i));
    neighbours (softplusTable.data(), i, s0, s1);
}

// fastExp2x4's steps in eight lanes.
MORVAST_WIDE inline V exp2Lanes (V x) noexcept
{
    const V lo = all (-126.0f);
    const V aboveLo = greater (x, lo);
    // Clamps x to −126..126; NaN fails the comparison and becomes −126.
    x = _mm256_or_ps (_mm256_and_ps (aboveLo, minimum (x, all (126.0f))), _mm256_andnot_ps (aboveLo, lo));
    const V half = all (0.5f);
    const __m256i up = _mm256_cvttps_epi32 (add (x, half));
    // Rounds to the nearest integer with halves away from 0: x = 2.7 gives n = 3 and f = −0.3, x =
    // −1.3 gives n = −1 and f = −0.3.
    const __m256i down = _mm256_sub_epi32 (_mm256_setzero_si256(), _mm256_cvttps_epi32 (sub (half, x)));
    const __m256i n = _mm256_castps_si256 (
        select (greaterEq (x, _mm256_setzero_ps()), _mm256_castsi256_ps (up), _mm256_castsi256_ps (down)));
    const V f = sub (x, _mm256_cvtepi32_ps (n));
    V p = all (fastExp2Polynomial[0]);
    for (int i = 1; i < 6; ++i)
        p = add (all (fastExp2Polynomial[i]), mul (f, p));
    // 2^n is built by placing n + 127 in the exponent bits and scales the polynomial in f.
    return mul (p, _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (n, _mm256_set1_epi32 (127)), 23)));
}

// fastLog2x4's steps in eight lanes.
MORVAST_WIDE inline V log2Lanes (V v) noexcept
{
    const __m256i b = _mm256_castps_si256 (v);
    // The unbiased exponent, then the top 9 mantissa bits as table index and the low 14 bits as a
    // fraction in 0..1 (the factor is 2^−14).
    const __m256i e = _mm256_sub_epi32 (_mm256_and_si256 (_mm256_srli_epi32 (b, 23), _mm256_set1_epi32 (0xFF)), _mm256_set1_epi32 (127));
    const __m256i index = _mm256_and_si256 (_mm256_srli_epi32 (b, 14), _mm256_set1_epi32 (0x1FF));
    const V f = mul (_mm256_cvtepi32_ps (_mm256_and_si256 (b, _mm256_set1_epi32 (0x3FFF))), all (6.1035156e-05f));
    V t0, t1;
    neighbours (fastLog2Table.data(), index, t0, t1);
    // Exponent plus linear interpolation between the two table entries.
    return add (add (_mm256_cvtepi32_ps (e), t0), mul (f, sub (t1, t0)));
}

// The shared lane code is included a second time, each function now marked for AVX2 and built on
// the eight-lane primitives.
#define MORVAST_LANES_TARGET MORVAST_WIDE
#include "engine/CellCurveLanes.inc"
#undef MORVAST_LANES_TARGET
} // namespace lanes8

MORVAST_WIDE void staticCurvesWide (const float* level, const float* envelope, float* fixedDb, float* targetDb, float* fixManDb,
                                    int padded, const CellCoefficients& K, float thresholdOffset) noexcept
{
    // Wrapped so the inlined eight-lane code is compiled under the AVX2 target.
    lanes8::staticCurvesLanes (level, envelope, fixedDb, targetDb, fixManDb, padded, K, thresholdOffset);
}

MORVAST_WIDE void photoWeightsWide (const float* d, const double* memoryBefore, float* light, float* fastAttack, float* fastRelease,
                                    float* slowRelease, int padded, const PhotoWeightInputs& in) noexcept
{
    lanes8::photoWeightsLanes (d, memoryBefore, light, fastAttack, fastRelease, slowRelease, padded, in);
}
#undef MORVAST_WIDE
} // namespace
#endif

void OptoCell::processRun (const float* const* detector, const float* link, float* const* gains, int c, int begin, int end) noexcept
{
    const bool mixing = arModeWeight < 1.0f;
    const bool needFixed = arModeTo == 0 || (mixing && arModeFrom == 0);
    const bool needFixMan = arModeTo == 1 || (mixing && arModeFrom == 1);
    const bool needCell = arModeTo != 0 || (mixing && arModeFrom != 0);
    const int length = end - begin;

    // Under unchanging controls the stages split in three: the detectors and the link, which
    // depend only on their own state; the static curves, which depend only on the detector
    // values and so run four samples at a time; and the drive and photoresistor, which run
    // sample by sample with both channels' exponentials in one register. Every value is the
    // one processSample computes, in the same order.
    constexpr int width = maxRun + 8;
    // Each buffer holds maxRun samples plus room for padding to 8 lanes, so a run may not exceed
    // maxRun samples.
    alignas (32) float level[2][width];
    alignas (32) float envelope[2][width];
    alignas (32) float fixedDb[2][width];
    alignas (32) float targetDb[2][width];
    alignas (32) float fixManDb[2][width];

    int done = 0;
#if MORVAST_FASTMATH_SSE2
    // The paired path needs two channels, no Fixed path and the same off state in both detectors.
    if (c == 2 && ! needFixed && detectors[0].fixedPathWasOff == detectors[1].fixedPathWasOff)
    {
        // Both envelope detectors side by side while the Fixed path is off (its level state only
        // flushes): the branches of DetectorBallistics::process become selects.
        DetectorBallistics& p = detectors[0];
        DetectorBallistics& q = detectors[1];
        const Float4 positiveGain = _mm_setr_ps (p.envelopePositiveGain, q.envelopePositiveGain, 0.0f, 0.0f);
        const Float4 negativeGain = _mm_setr_ps (p.envelopeNegativeGain, q.envelopeNegativeGain, 0.0f, 0.0f);
        const Float4 attack = _mm_setr_ps (p.envelopeAttackCoef, q.envelopeAttackCoef, 0.0f, 0.0f);
        const Float4 slowDecay = _mm_setr_ps (p.envelopeSlowDecay, q.envelopeSlowDecay, 0.0f, 0.0f);
        const Float4 fastDecay = _mm_setr_ps (p.envelopeFastDecay, q.envelopeFastDecay, 0.0f, 0.0f);
        const Float4 dropRatio = _mm_setr_ps (p.dropRatio, q.dropRatio, 0.0f, 0.0f);
        const Float4 zero = _mm_setzero_ps(), bound = _mm_set1_ps (inputBound), floor = _mm_set1_ps (1.0e-15f);
        const Float4 sign = _mm_set1_ps (-0.0f);
        Float4 env = _mm_setr_ps (p.envelope, q.envelope, 0.0f, 0.0f);
        Float4 peak = _mm_setr_ps (p.peak, q.peak, 0.0f, 0.0f);
        alignas (16) float lane[4];
        for (int j = 0; j < length; ++j)
        {
            const int i = begin + j;
            const Float4 x = _mm_setr_ps (detector[0][i], detector[1][i], 0.0f, 0.0f);
            // Negating through the sign bit gives −x for the negative half-wave, as the scalar
            // branch does.
            Float4 y = select (_mm_cmpge_ps (x, zero), _mm_mul_ps (x, positiveGain), _mm_mul_ps (_mm_xor_ps (x, sign), negativeGain));
            const Float4 positive = _mm_cmpgt_ps (y, zero);
            // The lane form of bounded: values below the bound stay if positive, values at or
            // above it become the bound if positive, everything else (NaN included) becomes 0.
            y = select (_mm_cmplt_ps (y, bound), _mm_and_ps (positive, y), _mm_and_ps (positive, bound));
            const Float4 rise = _mm_cmpgt_ps (y, env);
            const Float4 risen = _mm_add_ps (env, _mm_mul_ps (_mm_sub_ps (y, env), attack));
            const Float4 fallen = _mm_mul_ps (env, select (_mm_cmpgt_ps (env, _mm_mul_ps (dropRatio, peak)), slowDecay, fastDecay));
            // Like the scalar flush, an envelope at or below 1e-15 clears both envelope and peak.
            const Float4 audible = _mm_cmpgt_ps (select (rise, risen, fallen), floor);
            peak = _mm_and_ps (audible, select (rise, risen, peak));
            env = _mm_and_ps (audible, select (rise, risen, fallen));
            _mm_store_ps (lane, env);
            envelope[0][j] = lane[0];
            envelope[1][j] = lane[1];
            // The scalar process returns −300 while the Fixed path is off.
            level[0][j] = level[1][j] = silentLevelDb;
        }
        _mm_store_ps (lane, env);
        p.envelope = lane[0];
        q.envelope = lane[1];
        _mm_store_ps (lane, peak);
        p.peak = lane[0];
        q.peak = lane[1];
        for (DetectorBallistics* d : { &p, &q })
        {
            // The scalar process sets the flag on every sample; an empty run leaves it unchanged.
            // The level state only flushes, as in the scalar code.
            if (length > 0)
                d->fixedPathWasOff = true;
            if (! (d->levelState > 1.0e-30f))
                d->levelState = 0.0f;
        }
        done = length;
    }
#endif
    // Covers every sample when the paired path did not run.
    for (int j = done; j < length; ++j)
    {
        const int i = begin + j;
        for (int k = 0; k < c; ++k)
        {
            level[k][j] = detectors[k].process (detector[k][i], needFixed);
            envelope[k][j] = detectors[k].envelope;
        }
    }
    if (c == 2 && link != nullptr)
    {
        for (int j = 0; j < length; ++j)
        {
            const float lambda = link[begin + j];
            // The full link is inlined; partial links go through linkDetectors.
            if (lambda >= 1.0f)
            {
                level[0][j] = level[1][j] = std::max (level[0][j], level[1][j]);
                envelope[0][j] = envelope[1][j] = std::max (envelope[0][j], envelope[1][j]);
            }
            else if (lambda > 0.0f)
            {
                float l[2] = { level[0][j], level[1][j] };
                float e[2] = { envelope[0][j], envelope[1][j] };
                linkDetectors (l, e, lambda);
                level[0][j] = l[0];
                level[1][j] = l[1];
                envelope[0][j] = e[0];
                envelope[1][j] = e[1];
            }
        }
    }

    if (inactive)
    {
        // The detectors above have still advanced, so their states are current when the cell
        // becomes active again.
        for (int k = 0; k < c; ++k)
            std::fill (gains[k] + begin, gains[k] + end, 1.0f);
        return;
    }

    const CellCoefficients& K = coefficients;
#if MORVAST_FASTMATH_SSE2
    const bool wideCurves = simd::wideKernels();
    const int lanes = wideCurves ? lanes8::laneCount : lanes4::laneCount;
#else
    constexpr int lanes = 4;
#endif
    // Rounds up to a multiple of the lane count: 13 samples with 8 lanes become 16. The padded
    // samples hold silence so the lane code reads defined values.
    const int padded = (length + lanes - 1) & ~(lanes - 1);
    for (int k = 0; k < c; ++k)
    {
        OptoCellChannel& ch = channels[k];
        for (int j = length; j < padded; ++j)
        {
            level[k][j] = silentLevelDb;
            envelope[k][j] = 0.0f;
        }
#if MORVAST_FASTMATH_SSE2
        // A null output means that curve is not needed in this run.
        float* const fixedOut = needFixed ? fixedDb[k] : nullptr;
        float* const targetOut = needCell ? targetDb[k] : nullptr;
        float* const fixManOut = needCell && needFixMan ? fixManDb[k] : nullptr;
        if (wideCurves)
            staticCurvesWide (level[k], envelope[k], fixedOut, targetOut, fixManOut, padded, K, ch.thresholdOffset);
        else
            lanes4::staticCurvesLanes (level[k], envelope[k], fixedOut, targetOut, fixManOut, padded, K, ch.thresholdOffset);
#else
        for (int j = 0; j < length; ++j)
        {
            if (needFixed)
                fixedDb[k][j] = softplusCurve (level[k][j] - (K.fixedThreshold + ch.thresholdOffset), K.fixedSlope, K.fixedKnee,
                                               K.fixedKneeInverse, K.fixedCurvature, K.ceiling, K.ceilingSoftness);
            if (needCell)
            {
                const float e = envelope[k][j];
                const float x = (e > 1.0e-15f ? log2ToDb * fastLog2 (e) : silentLevelDb) - (K.driveThreshold + ch.thresholdOffset);
                targetDb[k][j] = OptoCellChannel::driveCurve (x, K);
                if (needFixMan)
                    fixManDb[k][j] = OptoCellChannel::driveCurve (x - K.fixManOffset, K);
            }
        }
#endif
    }

    const CellResponse& C = K.response;

    // The drive of one channel and sample after the A/R mode mix (processSample's middle part).
    auto mixedDrive = [&] (int k, int j, float& speed) noexcept -> double {
        OptoCellChannel& ch = channels[k];
        if (needFixed)
            ch.fixedReduction = fixedDb[k][j];
        double cellDrive = ch.drive;
        if (needCell)
        {
            ch.startCellPath();
            ch.driveTarget = targetDb[k][j];
            cellDrive = ch.cellDriveFor (K);
            if (needFixMan)
                ch.fixManReduction = ((double) ch.driveTarget > cellDrive || K.fixManOffset < 0.0f) ? fixManDb[k][j] : 0.0f;
        }
        else
        {
            ch.cellActive = false;
        }
        double l;
        if (mixing)
        {
            l = OptoCellChannel::mixModes (cellDrive, ch.fixedReduction, ch.fixManReduction, *this, speed);
        }
        else
        {
            // mixModes without a crossfade.
            l = arModeTo == 0 ? (double) ch.fixedReduction : arModeTo == 1 ? std::max (cellDrive, (double) ch.fixManReduction) : cellDrive;
            speed = arModeTo == 2 ? K.timing.fastAttackSpeed : 1.0f;
        }
        ch.lastDrive = l;
        return l;
    };

#if MORVAST_FASTMATH_SSE2
    // The paired path needs two channels, a settled A/R mode and matching branch choices;
    // otherwise each sample runs through the scalar photoresistor.
    if (c == 2 && ! mixing && channelsAgree())
    {
        const float* targets[2] = { targetDb[0], targetDb[1] };
        const float* fixMan[2] = { fixManDb[0], fixManDb[1] };
        photoCellPair (mixedDrive, targets, fixMan, gains, begin, length);
        return;
    }
#endif

    for (int j = 0; j < length; ++j)
    {
        double l[2];
        float sp[2];
        for (int k = 0; k < c; ++k)
            l[k] = mixedDrive (k, j, sp[k]);
        for (int k = 0; k < c; ++k)
            gains[k][begin + j] = OptoCellChannel::activeGain (channels[k].photoCellStep (l[k], C, sp[k]), activeWeight);
    }
}

#if MORVAST_FASTMATH_SSE2
namespace
{
inline __m128d selectD (__m128d mask, __m128d a, __m128d b) noexcept { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); }
inline __m128d pairOf (double a, double b) noexcept { return _mm_setr_pd (a, b); }
inline double lowOf (__m128d v) noexcept { return _mm_cvtsd_f64 (v); }
inline double highOf (__m128d v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
} // namespace

// The drive ballistics, the fast path, the A/R mode and the memory of OptoCellChannel (cellDriveFor,
// mixModes and photoCellUpdate's memory step) for both channels at once, their branches turned
// into selects: the two channels' recursions share one chain of instructions, and the only
// branch that follows the signal is the rare start of a release. std::min (a, b) is
// _mm_min_pd (b, a) and std::max (a, b) is _mm_max_pd (b, a), NaN and signed zeros included.
void OptoCell::drivePair (const float* const* targetDb, const float* const* fixManDb, float* const* d, double* const* memoryBefore,
                          int length) noexcept
{
    const CellTiming& T = coefficients.timing;
    const CellResponse& C = coefficients.response;
    OptoCellChannel& a = channels[0];
    OptoCellChannel& b = channels[1];
    // startCellPath acts on a run's first sample only, before anything else of the run.
    a.startCellPath();
    b.startCellPath();

    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0);
    const __m128d attackCoef = _mm_set1_pd ((double) T.attackCoef), maxAttackStep = _mm_set1_pd ((double) T.maxAttackStep);
    const __m128d droop = _mm_set1_pd ((double) T.attackDroop), droopKnee = pairOf (a.droopKnee, b.droopKnee);
    const __m128d releaseStep = _mm_set1_pd ((double) T.releaseStep);
    const __m128d slowReleaseCap = _mm_set1_pd ((double) T.slowReleaseCap), slowReleaseCoef = _mm_set1_pd ((double) T.slowReleaseCoef);
    const __m128d topWeight = _mm_set1_pd ((double) T.topReleaseWeight);
    const __m128d fastPathWeight = _mm_set1_pd ((double) T.fastPathWeight);
    const __m128d fastPathStepScale = _mm_set1_pd ((double) T.fastPathStepScale);
    const __m128d fastPathLevelScale = _mm_set1_pd ((double) T.fastPathLevelScale);
    const __m128d memoryRise = _mm_set1_pd ((double) C.memoryRiseCoef), memoryFall = _mm_set1_pd ((double) C.memoryFallCoef);
    const __m128d memoryFloor = _mm_set1_pd (1.0e-9), largest = _mm_set1_pd (std::numeric_limits<double>::max());
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    // The speed's float product as cellDriveFor forms it: (weight * scale) * memory.
    const Float4 memoryGain = _mm_setr_ps (C.memoryWeight * a.memoryScale, C.memoryWeight * b.memoryScale, 0.0f, 0.0f);
    // With no memory weight (or a negative one) the slowing, max (speed, 1), is exactly 1 whatever
    // the memory, and dividing by it changes nothing.
    const bool slows = ! (C.memoryWeight <= 0.0f);
    const bool withDroop = T.attackDroop > 0.0f, withTop = T.topReleaseWeight > 0.0f, withFastPath = T.fastPathWeight > 0.0f;
    const bool fixMan = arModeTo == 1;
    // An all-ones mask when the Fix/Man offset is negative, so its curve is always taken.
    const __m128d fixManAlways = coefficients.fixManOffset < 0.0f ? _mm_castsi128_pd (_mm_set1_epi32 (-1)) : zero;

    __m128d drive = pairOf (a.drive, b.drive), peak = pairOf (a.drivePeak, b.drivePeak);
    __m128d factor = pairOf (a.releaseFactor, b.releaseFactor), memory = pairOf (a.memory, b.memory);
    // Bit 0 is channel a's release flag, bit 1 channel b's.
    int releasing = (a.releasing ? 1 : 0) | (b.releasing ? 2 : 0);
    __m128d level = zero, fixManLevel = zero, target = zero;

    for (int j = 0; j < length; ++j)
    {
        target = _mm_cvtps_pd (_mm_setr_ps (targetDb[0][j], targetDb[1][j], 0.0f, 0.0f));
        __m128d slowing = one;
        if (slows)
        {
            const Float4 m = _mm_cvtpd_ps (_mm_max_pd (zero, memory));
            // max(1, 1 + gain·max(memory, 0)), formed in float and then widened, as cellDriveFor
            // does.
            slowing = _mm_max_pd (one, _mm_cvtps_pd (_mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (memoryGain, m))));
        }

        // driveBallistics: a rise, a fall or neither.
        const __m128d rise = _mm_cmpgt_pd (target, drive), fall = _mm_cmplt_pd (target, drive);
        // A rise moves by attackCoef times the gap, capped at maxAttackStep; the droop then pulls
        // back by droop·drive/((drive + knee)·slowing).
        __m128d inc = _mm_min_pd (_mm_mul_pd (_mm_sub_pd (target, drive), attackCoef), maxAttackStep);
        if (withDroop)
            inc = _mm_sub_pd (inc, _mm_div_pd (_mm_mul_pd (droop, drive), _mm_mul_pd (_mm_add_pd (drive, droopKnee), slowing)));
        const __m128d risen = _mm_max_pd (zero, _mm_add_pd (drive, inc));

        // A release starts only on a falling channel not already releasing; beginRelease reads
        // drivePeak, so the peak is stored first and the factors are reloaded afterwards.
        const int starts = _mm_movemask_pd (fall) & ~releasing;
        if (starts != 0)
        {
            // beginRelease reads the peak of the last rise and sets the factor.
            for (int k = 0; k < 2; ++k)
            {
                if ((starts & (1 << k)) == 0)
                    continue;
                OptoCellChannel& ch = channels[k];
                ch.drivePeak = k == 0 ? lowOf (peak) : highOf (peak);
                ch.beginRelease();
            }
            factor = pairOf (a.releaseFactor, b.releaseFactor);
        }
        // A fall sets a channel's release flag, a rise clears it, and neither leaves it as it was.
        releasing = (releasing | _mm_movemask_pd (fall)) & ~_mm_movemask_pd (rise);

        // The release step is the base step times the release factor, divided by the memory's
        // slowing, and never goes below the target.
        __m128d step = _mm_mul_pd (releaseStep, factor);
        if (slows)
            step = _mm_div_pd (step, slowing);
        __m128d fallen = _mm_max_pd (target, _mm_sub_pd (drive, step));
        if (withTop)
        {
            // The top release blends the fall toward drive + coef·(max(target, min(drive, cap)) −
            // drive).
            __m128d pull = _mm_mul_pd (_mm_sub_pd (_mm_max_pd (target, _mm_min_pd (drive, slowReleaseCap)), drive), slowReleaseCoef);
            if (slows)
                pull = _mm_div_pd (pull, slowing);
            const __m128d z = _mm_add_pd (drive, pull);
            fallen = _mm_add_pd (fallen, _mm_mul_pd (_mm_sub_pd (z, fallen), topWeight));
        }
        peak = selectD (rise, risen, peak);
        // A channel neither rising nor falling (equal values or NaN) keeps its drive.
        drive = selectD (rise, risen, selectD (fall, fallen, drive));

        // The fast path's instantaneous share of a rising target.
        __m128d cellDrive = drive;
        if (withFastPath)
        {
            const __m128d delta = _mm_sub_pd (target, cellDrive);
            const __m128d denominator = _mm_mul_pd (_mm_add_pd (one, _mm_mul_pd (delta, fastPathStepScale)),
                                                    _mm_add_pd (one, _mm_mul_pd (cellDrive, fastPathLevelScale)));
            // share = weight·delta/((1 + delta·stepScale)(1 + drive·levelScale)), added only while
            // the target is above the drive: weight 0.5, delta 10, stepScale 0.1 at drive 0 give
            // 2.5.
            const __m128d share = _mm_div_pd (_mm_mul_pd (delta, fastPathWeight), denominator);
            cellDrive = selectD (_mm_cmpgt_pd (target, cellDrive), _mm_add_pd (cellDrive, share), cellDrive);
        }

        level = cellDrive;
        if (fixMan)
        {
            const __m128d curve = _mm_cvtps_pd (_mm_setr_ps (fixManDb[0][j], fixManDb[1][j], 0.0f, 0.0f));
            // The Fix/Man curve counts where the target is above the cell drive or the always-mask
            // is set, and is 0 elsewhere.
            fixManLevel = _mm_and_pd (_mm_or_pd (_mm_cmpgt_pd (target, cellDrive), fixManAlways), curve);
            level = _mm_max_pd (fixManLevel, cellDrive);
        }

        // The memory follows the drive the photoresistor is given (at least 0, 0 when not finite).
        const __m128d finiteLevel = _mm_cmple_pd (_mm_and_pd (level, magnitude), largest);
        // The round trip through float gives the same d as photoCellStep's float conversion.
        const __m128d given = _mm_cvtps_pd (_mm_cvtpd_ps (_mm_and_pd (finiteLevel, _mm_max_pd (zero, level))));
        alignas (16) float lane[4];
        _mm_store_ps (lane, _mm_cvtpd_ps (given));
        d[0][j] = lane[0];
        d[1][j] = lane[1];
        // The memory before this sample's update is kept for the weights pass.
        memoryBefore[0][j] = lowOf (memory);
        memoryBefore[1][j] = highOf (memory);
        memory = _mm_add_pd (memory, _mm_mul_pd (_mm_sub_pd (given, memory), selectD (_mm_cmpgt_pd (given, memory), memoryRise, memoryFall)));
        // Values at or below 1e-9, and NaN, become 0.
        memory = _mm_and_pd (_mm_cmpgt_pd (memory, memoryFloor), memory);
    }

    a.drive = lowOf (drive);
    b.drive = highOf (drive);
    a.drivePeak = lowOf (peak);
    b.drivePeak = highOf (peak);
    a.releaseFactor = lowOf (factor);
    b.releaseFactor = highOf (factor);
    a.releasing = (releasing & 1) != 0;
    b.releasing = (releasing & 2) != 0;
    a.memory = lowOf (memory);
    b.memory = highOf (memory);
    // The last sample's target, drive and Fix/Man value are stored only when a sample ran.
    if (length > 0)
    {
        a.driveTarget = (float) lowOf (target);
        b.driveTarget = (float) highOf (target);
        a.lastDrive = lowOf (level);
        b.lastDrive = highOf (level);
        if (fixMan)
        {
            a.fixManReduction = (float) lowOf (fixManLevel);
            b.fixManReduction = (float) highOf (fixManLevel);
        }
    }
}

// Both channels' photoresistors over a run whose A/R mode stands still, in four passes so that
// only the true recursions run sample by sample: (1) the drive and the memory, which feeds the
// next sample's drive; (2) four samples at a time, the light and the one-pole weights it and the
// memory give; (3) the two conductances; (4) the gains. Every value is the one photoCellStep
// computes, in the same order; the weight caches are bypassed (they only save recomputation).
template <typename MixedDrive>
void OptoCell::photoCellPair (MixedDrive& mixedDrive, const float* const* targetDb, const float* const* fixManDb, float* const* gains,
                              int begin, int length) noexcept
{
    const CellResponse& C = coefficients.response;
    constexpr int width = maxRun + 8;
    alignas (32) float d[2][width], light[2][width], fastAttack[2][width], fastRelease[2][width], slowRelease[2][width];
    alignas (32) double memoryBefore[2][width], conductance[2][width];
    float speed[2] = { 1.0f, 1.0f };

    // Modes 1 and 2 need the drive recursion; mode 0 takes the Fixed reduction through mixedDrive
    // and only updates the memory here.
    if (arModeTo != 0)
    {
        float* dOut[2] = { d[0], d[1] };
        double* memoryOut[2] = { memoryBefore[0], memoryBefore[1] };
        drivePair (targetDb, fixManDb, dOut, memoryOut, length);
        // The mode does not crossfade in this path, so one speed holds for the whole run.
        speed[0] = speed[1] = arModeTo == 2 ? coefficients.timing.fastAttackSpeed : 1.0f;
    }
    else
    {
        for (int j = 0; j < length; ++j)
        {
            for (int k = 0; k < 2; ++k)
            {
                const double l = mixedDrive (k, j, speed[k]);
                OptoCellChannel& ch = channels[k];
                // The same d and memory update as photoCellStep and photoCellUpdate.
                const float dk = finite (l) ? (float) std::max (l, 0.0) : 0.0f;
                d[k][j] = dk;
                memoryBefore[k][j] = ch.memory;
                ch.memory += ((double) dk - ch.memory) * (double) ((double) dk > ch.memory ? C.memoryRiseCoef : C.memoryFallCoef);
                if (! (ch.memory > 1.0e-9))
                    ch.memory = 0.0;
            }
        }
    }

    const bool wideWeights = simd::wideKernels();
    const int lanes = wideWeights ? lanes8::laneCount : lanes4::laneCount;
    // Padded lanes get no drive and no memory.
    const int padded = (length + lanes - 1) & ~(lanes - 1);
    for (int k = 0; k < 2; ++k)
    {
        OptoCellChannel& ch = channels[k];
        for (int j = length; j < padded; ++j)
        {
            d[k][j] = 0.0f;
            memoryBefore[k][j] = 0.0;
        }
        const float attackScale = ch.attackScaleFor (speed[k]);
        PhotoWeightInputs in {};
        in.lightScale = ch.lightScale;
        in.levelGain = C.fastAttackLevelGain;
        in.fastAttackRate = C.fastAttackRate;
        in.attackScale = attackScale;
        in.fastReleaseRate = C.fastReleaseRate;
        in.slowReleaseRate = C.slowReleaseRate;
        in.releaseScale = ch.releaseScale;
        in.memoryGain = C.memoryWeight * ch.memoryScale;
        in.levelAttack = C.fastAttackLevelGain > 0.0f;
        in.memoryRelease = C.memoryWeight > 0.0f;
        // Weights that do not move within the run, taken only where they are used.
        if (! in.levelAttack)
            in.steadyAttack = ch.fastAttackWeight.weight (C.fastAttackRate * attackScale);
        if (! in.memoryRelease)
        {
            in.steadyFastRelease = ch.fastReleaseWeight.weight (ch.releaseScale * C.fastReleaseRate);
            in.steadySlowRelease = ch.slowReleaseWeight.weight (ch.releaseScale * C.slowReleaseRate);
        }
        if (wideWeights)
            photoWeightsWide (d[k], memoryBefore[k], light[k], fastAttack[k], fastRelease[k], slowRelease[k], padded, in);
        else
            lanes4::photoWeightsLanes (d[k], memoryBefore[k], light[k], fastAttack[k], fastRelease[k], slowRelease[k], padded, in);
    }

    const double share = (double) C.slowShare, coupling = (double) C.slowCoupling, rest = 1.0 - (double) C.slowShare;
    OptoCellChannel& a = channels[0];
    OptoCellChannel& b = channels[1];
    // The slow attack weight does not depend on the sample, so it is taken once per channel.
    const double slowAttack[2] = { (double) a.slowAttackWeight.weight (a.attackScale * C.slowAttackRate),
                                   (double) b.slowAttackWeight.weight (b.attackScale * C.slowAttackRate) };
    // Both channels' conductances in the lanes of one register, the branches as selects.
    const __m128d shareD = _mm_set1_pd (share), couplingD = _mm_set1_pd (coupling), restD = _mm_set1_pd (rest);
    const __m128d slowAttackD = pairOf (slowAttack[0], slowAttack[1]), zeroD = _mm_setzero_pd(), floorD = _mm_set1_pd (1.0e-12);
    __m128d fast = pairOf (a.fastConductance, b.fastConductance);
    __m128d slow = pairOf (a.slowConductance, b.slowConductance);
    for (int j = 0; j < length; ++j)
    {
        const __m128d lk = _mm_cvtps_pd (_mm_setr_ps (light[0][j], light[1][j], 0.0f, 0.0f));
        // The fast target in the same operation order as photoCellUpdate, clamped at 0.
        const __m128d tf = _mm_max_pd (zeroD, _mm_add_pd (_mm_mul_pd (_mm_sub_pd (_mm_mul_pd (shareD, lk), slow), couplingD), _mm_mul_pd (restD, lk)));
        const __m128d fastWeight = _mm_cvtps_pd (_mm_setr_ps (fastAttack[0][j], fastAttack[1][j], 0.0f, 0.0f));
        const __m128d fastReleaseWeight = _mm_cvtps_pd (_mm_setr_ps (fastRelease[0][j], fastRelease[1][j], 0.0f, 0.0f));
        fast = _mm_add_pd (fast, _mm_mul_pd (_mm_sub_pd (tf, fast), selectD (_mm_cmpgt_pd (tf, fast), fastWeight, fastReleaseWeight)));
        const __m128d ts = _mm_mul_pd (shareD, lk);
        const __m128d slowReleaseWeight = _mm_cvtps_pd (_mm_setr_ps (slowRelease[0][j], slowRelease[1][j], 0.0f, 0.0f));
        slow = _mm_add_pd (slow, _mm_mul_pd (_mm_sub_pd (ts, slow), selectD (_mm_cmpgt_pd (ts, slow), slowAttackD, slowReleaseWeight)));
        // Both conductances flush to 0 at or below 1e-12, as in the scalar code.
        fast = _mm_and_pd (_mm_cmpgt_pd (fast, floorD), fast);
        slow = _mm_and_pd (_mm_cmpgt_pd (slow, floorD), slow);
        const __m128d sum = _mm_add_pd (fast, slow);
        conductance[0][j] = lowOf (sum);
        conductance[1][j] = highOf (sum);
    }
    a.fastConductance = lowOf (fast);
    b.fastConductance = highOf (fast);
    a.slowConductance = lowOf (slow);
    b.slowConductance = highOf (slow);

    for (int k = 0; k < 2; ++k)
    {
        float* g = gains[k] + begin;
        // At full weight the gains are 1/(1 + o), two per instruction; an odd last sample goes
        // through activeGain.
        if (activeWeight >= 1.0f)
        {
            const __m128d oneD = _mm_set1_pd (1.0);
            int j = 0;
            alignas (16) float lane[4];
            for (; j + 2 <= length; j += 2)
            {
                _mm_store_ps (lane, _mm_cvtpd_ps (_mm_div_pd (oneD, _mm_add_pd (oneD, _mm_load_pd (conductance[k] + j)))));
                g[j] = lane[0];
                g[j + 1] = lane[1];
            }
            for (; j < length; ++j)
                g[j] = OptoCellChannel::activeGain (conductance[k][j], activeWeight);
        }
        else
        {
            for (int j = 0; j < length; ++j)
                g[j] = OptoCellChannel::activeGain (conductance[k][j], activeWeight);
        }
    }
}
#endif

void OptoCell::process (const float* const* detector, const float* link, float* const* gains, float* makeupOut,
                        int numChannels, int n, const float* morphCurve) noexcept
{
    // Does nothing before prepare or when given no samples, channels or buffers.
    if (! prepared || n <= 0 || numChannels <= 0 || detector == nullptr || gains == nullptr)
        return;
    // Channels beyond two get no gain.
    const int c = std::min (numChannels, 2);

    // While nothing moves, the control step is skipped for runs of up to maxRun samples.
    // Otherwise it runs for every sample, but the gain computer still takes the samples in runs
    // for as long as nothing it reads changes: a run ends before a step that recomputes the
    // coefficients and at a step that moves the on/off weight or the A/R mode mix.
    int i = 0;
    while (i < n)
    {
        if (controlsSteady (morphCurve))
        {
            const int end = std::min (n, i + maxRun);
            // Controls are jumped to where the run's steps would leave them before the run, and
            // the make-up is constant over it.
            skipControls (end - i, end - 1, morphCurve);
            processRun (detector, link, gains, c, i, end);
            if (makeupOut != nullptr)
                std::fill (makeupOut + i, makeupOut + end, makeup);
            i = end;
            continue;
        }

        if ((updateControls (i, morphCurve) & becameInactive) != 0)
        {
            // A cell that has just turned off starts from a clean state when it turns on again.
            channels[0].resetState();
            channels[1].resetState();
        }
        if (makeupOut != nullptr)
            makeupOut[i] = makeup;
        int end = i + 1;
        if (characterFrom != characterTo && onlyMorphMoves (morphCurve))
        {
            // Up to the next coefficient recompute, each control step would only take the morph
            // and the make-up that follows it.
            const int stretch = std::min ({ n - end, maxRun - 1, (16 - updateCounter) & 15 });
            if (stretch > 0)
            {
                morphOnly (morphCurve, makeupOut, end, end + stretch);
                end += stretch;
            }
        }
        // The run grows one control step at a time until a recompute is due, maxRun is reached or
        // the controls become steady.
        while (end < n && end - i < maxRun && ! (updateCounter == 0 && dirty) && ! controlsSteady (morphCurve))
        {
            const GainInputs held = gainInputs();
            const int flags = updateControls (end, morphCurve);
            // Any flag, or any change in what processRun reads, ends the current run before the
            // stepped sample.
            if (flags != 0 || ! (gainInputs() == held))
            {
                // The stepped sample starts a run of its own; the samples before it ran under
                // the inputs they were stepped with.
                const GainInputs stepped = gainInputs();
                // processRun reads these members, so the earlier samples run under the held values
                // before the stepped ones come back.
                setGainInputs (held);
                processRun (detector, link, gains, c, i, end);
                setGainInputs (stepped);
                if ((flags & becameInactive) != 0)
                {
                    channels[0].resetState();
                    channels[1].resetState();
                }
                i = end;
            }
            if (makeupOut != nullptr)
                makeupOut[end] = makeup;
            ++end;
        }
        // The last run ends at the sample where the loop stopped.
        processRun (detector, link, gains, c, i, end);
        i = end;
    }
}

OptoCell::GainInputs OptoCell::gainInputs() const noexcept
{
    // The values processRun reads besides the coefficients; comparing them before and after a step
    // decides whether a run may go on.
    return { activeWeight, arModeWeight, arModeFrom, arModeTo, inactive };
}

void OptoCell::setGainInputs (const GainInputs& g) noexcept
{
    activeWeight = g.activeWeight;
    arModeWeight = g.arModeWeight;
    arModeFrom = g.arModeFrom;
    arModeTo = g.arModeTo;
    inactive = g.inactive;
}
} // namespace morvast
