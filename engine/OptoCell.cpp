#include "engine/OptoCell.h"

#include <algorithm>
#include <cmath>

namespace morvast
{
namespace
{
using P = CellModelParams;

constexpr double pi = 3.14159265358979323846;
constexpr float dbToLog2 = 0.1660964f;  // 10^(dB/20) = 2^(dB * log2(10)/20)
constexpr float log2ToDb = 6.0206f;     // 20 log10(2)
constexpr float log2ToPowerDb = 3.0103f; // 10 log10(2)
constexpr float silentLevelDb = -300.0f;

inline bool finite (double x) noexcept { return std::isfinite (x); }
inline double lerp (double a, double b, double t) noexcept { return a + (b - a) * t; }
inline float dbToGain (float db) noexcept { return fastExp2 (db * dbToLog2); }

// Detector inputs are bounded to 10000; NaN counts as 0.
inline float bounded (float v) noexcept { return v < 10000.0f ? (v > 0.0f ? v : 0.0f) : (v > 0.0f ? 10000.0f : 0.0f); }
} // namespace

//==============================================================================
void DetectorBallistics::prepare() noexcept
{
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;

    const double a = finite (model[P::levelAsymmetry]) ? std::clamp ((double) model[P::levelAsymmetry], -0.5, 0.5) : 0.0;
    levelPositiveGain = (float) (1.0 - a);
    levelNegativeGain = (float) (1.0 + a);

    const double p = finite (model[P::detectorExponent]) ? std::clamp ((double) model[P::detectorExponent], 0.5, 4.0) : 2.0;
    squareLaw = p == 2.0;
    exponent = (float) p;
    exponentInverse2 = (float) (2.0 / p);
    // log2 of the mean of |sin|^p, taken to the power 2/p: a sine of amplitude A then reads as
    // 20 log10(A) dB whatever the exponent.
    levelNorm = (float) ((2.0 / p) * std::log2 (std::tgamma ((p + 1.0) / 2.0) / (std::sqrt (pi) * std::tgamma (p / 2.0 + 1.0))));

    const double b = finite (model[P::envelopeAsymmetry]) ? std::clamp ((double) model[P::envelopeAsymmetry], -0.5, 0.5) : 0.0;
    envelopePositiveGain = (float) ((1.0 - b) / (1.0 + std::abs (b)));
    envelopeNegativeGain = (float) ((1.0 + b) / (1.0 + std::abs (b)));

    levelCoef = fastOneMinusExp ((float) (1.0 / (std::max ((double) model[P::levelTimeMs], 0.001) * 0.001 * fs)));
    const double attackMs = model[P::envelopeAttackMs];
    envelopeAttackCoef = attackMs > 0.0 ? fastOneMinusExp ((float) (1.0 / (attackMs * attackFactor * 0.001 * fs))) : 1.0f;

    double decay = std::max ((double) model[P::envelopeReleaseMs], 0.01) * 0.001;
    if (releaseRate > 0.0f)
        decay = std::min (decay, std::max ((double) model[P::envelopeReleaseDb], 0.01) * 8.68588924 / (double) releaseRate);
    envelopeSlowDecay = (float) std::exp (-1.0 / (fs * decay));
    const double fastFactor =
        finite (model[P::envelopeFastFactor]) ? std::clamp ((double) model[P::envelopeFastFactor], 0.01, 1.0) : 1.0;
    envelopeFastDecay = (float) std::exp (-1.0 / (decay * fastFactor * fs));

    const double drop = model[P::envelopeDropDb];
    dropRatio = drop > 0.0 && drop < 200.0 ? (float) std::pow (10.0, -drop / 20.0) : 0.0f;
}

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
        e = std::max (-x - deadZone, 0.0f) * levelNegativeGain;
        y = -x * envelopeNegativeGain;
    }
    e = bounded (e);
    y = bounded (y);

    if (needFixed)
    {
        if (squareLaw)
            e = e * e;
        else
            e = e > 0.0f ? fastExp2 (fastLog2 (e) * exponent) : 0.0f;
        if (! fixedPathWasOff)
            e = levelState + (e - levelState) * levelCoef;
        levelState = e;
    }
    fixedPathWasOff = ! needFixed;

    if (y > envelope)
    {
        envelope += (y - envelope) * envelopeAttackCoef;
        peak = envelope;
    }
    else
    {
        envelope *= envelope > dropRatio * peak ? envelopeSlowDecay : envelopeFastDecay;
    }

    if (! (levelState > 1.0e-30f))
        levelState = 0.0f;
    if (! (envelope > 1.0e-15f))
        envelope = peak = 0.0f;

    if (! needFixed || ! (levelState > 1.0e-30f))
        return silentLevelDb;
    if (squareLaw)
        return log2ToPowerDb * fastLog2 (2.0f * levelState);
    return std::max ((fastLog2 (levelState) * exponentInverse2 - levelNorm) * log2ToPowerDb, silentLevelDb);
}

void DetectorBallistics::clearState() noexcept
{
    levelState = envelope = peak = 0.0f;
    fixedPathWasOff = false;
}

//==============================================================================
void OptoCellChannel::setConstants (const CellModelParams& m) noexcept
{
    toleranceRangeDb = finite (m[P::toleranceRangeDb]) ? m[P::toleranceRangeDb] : 0.0f;
    peakOffset = std::max ((double) m[P::releasePeakOffsetDb], 0.01);
    peakScale = std::max ((double) m[P::releasePeakScaleDb], 0.01) + peakOffset;
    releaseExponent = finite (m[P::releasePeakExponent]) ? (double) m[P::releasePeakExponent] : 0.0;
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

double OptoCellChannel::driveBallistics (float target, const CellTiming& T, float speed) noexcept
{
    const double x = target;
    double v = drive;
    const double slowing = std::max ((double) speed, 1.0);

    if (x > v)
    {
        double inc = std::min ((double) T.maxAttackStep, (x - v) * (double) T.attackCoef);
        if (T.attackDroop > 0.0f)
            inc -= (double) T.attackDroop * v / ((v + droopKnee) * slowing);
        v = std::max (v + inc, 0.0);
        releasing = false;
        drive = drivePeak = v;
        return v;
    }

    if (x < v)
    {
        if (! releasing)
        {
            // Deeper reductions release faster: the factor grows with the peak of the last rise.
            releasing = true;
            if (releaseExponent == 0.0)
            {
                releaseFactor = std::max (releaseFloor, 1.0);
            }
            else
            {
                const double q = (std::min (std::max (drivePeak, 0.0), 10000.0) + peakOffset) / peakScale;
                const float power = fastExp2 (fastLog2 ((float) q) * (float) releaseExponent);
                releaseFactor = std::max ((double) power, releaseFloor);
            }
        }
        double u = std::max (v - (double) T.releaseStep * releaseFactor / slowing, x);
        if (T.topReleaseWeight > 0.0f)
        {
            const double z = v + (std::max (std::min ((double) T.slowReleaseCap, v), x) - v) * (double) T.slowReleaseCoef / slowing;
            u = u + (z - u) * (double) T.topReleaseWeight;
        }
        drive = u;
        return u;
    }

    return v;
}

double OptoCellChannel::photoCellStep (double l, const CellResponse& C, float sp) noexcept
{
    float d = 0.0f, light = 0.0f;
    if (finite (l))
    {
        d = (float) std::max (l, 0.0);
        light = d > 0.0f ? (dbToGain (d) - 1.0f) * lightScale : 0.0f;
    }

    float rel = releaseScale;
    if (C.memoryWeight > 0.0f)
        rel = releaseScale / (C.memoryWeight * memoryScale * (float) std::max (memory, 0.0) + 1.0f);
    const float att = sp >= 1.0f ? attackScale : attackScale / std::max (sp, 0.01f);

    // Fast part: follows the light not taken by the slow part, coupled to the slow part's lag.
    const double tf = std::max (((double) C.slowShare * light - slowConductance) * (double) C.slowCoupling
                                    + (1.0 - (double) C.slowShare) * light,
                                0.0);
    if (tf > fastConductance)
    {
        const float w = C.fastAttackLevelGain > 0.0f
                            ? fastOneMinusExp ((light * C.fastAttackLevelGain + 1.0f) * C.fastAttackRate * att)
                            : fastAttackWeight.weight (C.fastAttackRate * att);
        fastConductance += (tf - fastConductance) * (double) w;
    }
    else
    {
        fastConductance += (tf - fastConductance) * (double) fastReleaseWeight.weight (rel * C.fastReleaseRate);
    }

    const double ts = (double) C.slowShare * light;
    if (ts > slowConductance)
        slowConductance += (ts - slowConductance) * (double) slowAttackWeight.weight (attackScale * C.slowAttackRate);
    else
        slowConductance += (ts - slowConductance) * (double) slowReleaseWeight.weight (rel * C.slowReleaseRate);

    memory += ((double) d - memory) * (double) ((double) d > memory ? C.memoryRiseCoef : C.memoryFallCoef);

    if (! (fastConductance > 1.0e-12))
        fastConductance = 0.0;
    if (! (slowConductance > 1.0e-12))
        slowConductance = 0.0;
    if (! (memory > 1.0e-9))
        memory = 0.0;
    return fastConductance + slowConductance;
}

float OptoCellChannel::processSample (float level, float envelope, const OptoCell& cell) noexcept
{
    const CellCoefficients& K = cell.coefficients;
    const float w = cell.arModeWeight;
    const int from = cell.arModeFrom, to = cell.arModeTo;
    const bool mixing = w < 1.0f;

    const bool needFixed = to == 0 || (mixing && from == 0);
    const bool needFixMan = to == 1 || (mixing && from == 1);
    const bool needCell = to != 0 || (mixing && from != 0);

    if (needFixed)
        fixedReduction = softplusCurve (level - (K.fixedThreshold + thresholdOffset), K.fixedSlope, K.fixedKnee,
                                        K.fixedKneeInverse, K.fixedCurvature, K.ceiling, K.ceilingSoftness);

    double cellDrive = drive;
    if (needCell)
    {
        if (! cellActive)
        {
            // Start from what the photoresistor was last given, so a switch from Fixed is seamless.
            const double v = finite (lastDrive) ? std::max (lastDrive, 0.0) : 0.0;
            drive = drivePeak = v;
            releaseFactor = 1.0;
            releasing = false;
            cellActive = true;
        }
        const float envDb = envelope > 1.0e-15f ? log2ToDb * fastLog2 (envelope) : silentLevelDb;
        const float x = envDb - (K.driveThreshold + thresholdOffset);
        driveTarget = driveCurve (x, K);
        const float speed = 1.0f + K.response.memoryWeight * memoryScale * (float) std::max (memory, 0.0);
        cellDrive = driveBallistics (driveTarget, K.timing, speed);

        if (K.timing.fastPathWeight > 0.0f && (double) driveTarget > cellDrive)
        {
            // An instantaneous share of a rising target for this sample only; the drive keeps its value.
            const double delta = (double) driveTarget - cellDrive;
            cellDrive += delta * (double) K.timing.fastPathWeight
                       / ((1.0 + delta * (double) K.timing.fastPathStepScale) * (1.0 + cellDrive * (double) K.timing.fastPathLevelScale));
        }

        if (needFixMan)
            fixManReduction = ((double) driveTarget > cellDrive || K.fixManOffset < 0.0f) ? driveCurve (x - K.fixManOffset, K) : 0.0f;
    }
    else
    {
        cellActive = false;
    }

    auto valueOf = [&] (int mode) -> double {
        switch (mode)
        {
            case 0: return fixedReduction;
            case 1: return std::max (cellDrive, (double) fixManReduction);
            default: return cellDrive;
        }
    };
    auto speedOf = [&] (int mode) -> float { return mode == 2 ? K.timing.fastAttackSpeed : 1.0f; };

    double l = valueOf (to);
    float sp = speedOf (to);
    if (mixing)
    {
        const double lf = valueOf (from);
        const float sf = speedOf (from);
        l = lf + (l - lf) * (double) w;
        sp = sf + (sp - sf) * w;
    }
    lastDrive = l;

    const double o = photoCellStep (l, K.response, sp);
    const float active = cell.activeWeight;
    if (active >= 1.0f)
        return (float) (1.0 / (1.0 + o));
    const double a = active <= 0.0f ? 0.0 : (double) raisedCosine (active);
    return (float) std::exp (-std::log1p (o) * a);
}

//==============================================================================
float OptoCell::ratioValue() const noexcept { return std::exp (valueOf (ratioRamp)); }
float OptoCell::attackValue() const noexcept { return std::exp (valueOf (attackRamp)); }
float OptoCell::releaseValue() const noexcept { return std::exp (valueOf (releaseRamp)); }

float OptoCell::perCharacter (int table) const noexcept
{
    const int a = std::clamp (characterFrom, 0, 3), b = std::clamp (characterTo, 0, 3);
    return (float) lerp (model[table + a], model[table + b], morph);
}

bool OptoCell::anySettingRamps() const noexcept
{
    return thresholdRamp.isSmoothing() || ratioRamp.isSmoothing() || headroomRamp.isSmoothing() || cellRamp.isSmoothing()
        || attackRamp.isSmoothing() || releaseRamp.isSmoothing();
}

void OptoCell::setSettings (bool snap) noexcept
{
    auto apply = [snap] (LinearSmoother& ramp, float value) {
        if (snap)
            ramp.snapTo (value);
        else
            ramp.setTarget (value);
    };

    const float threshold = settings.threshold;
    const bool on = threshold < 20.0f; // NaN counts as off
    apply (activeRamp, on ? 1.0f : 0.0f);
    if (on)
    {
        const float t = std::max (threshold, -40.0f);
        if (snap || inactive)
            thresholdRamp.snapTo (t);
        else
            thresholdRamp.setTarget (t);
    }

    const float ratio = finite (settings.ratio) ? settings.ratio : 3.0f;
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

    const int rampSamples = (int) std::floor (0.02 * sampleRate);
    for (LinearSmoother* r : { &thresholdRamp, &activeRamp, &ratioRamp, &headroomRamp, &cellRamp, &attackRamp, &releaseRamp })
        r->setLength (rampSamples);
    arModeRamp.prepare ((int) std::round (0.01 * sampleRate));
    characterRamp.prepare ((int) std::round (0.03 * sampleRate));

    for (auto& d : detectors)
    {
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

    prepared = true;
    reset();
}

void OptoCell::setParameters (const CellSettings& s) noexcept
{
    settings = s;
    setSettings (false);
    arModeRamp.request (std::clamp (settings.arMode, 0, 2));
    characterRamp.request (std::clamp (settings.character, 0, 3));
    dirty = true;
}

void OptoCell::setCharacters (int from, int to) noexcept
{
    from = std::clamp (from, 0, 3);
    to = std::clamp (to, 0, 3);
    if (from != characterFrom || to != characterTo)
        dirty = true;
    characterRamp.jumpTo (to);
    characterFrom = from;
    characterTo = to;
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

    updateCounter = 0;
    arModeWeight = 1.0f;
    inactive = activeRamp.getTarget() <= 0.0f;
    arModeFrom = arModeTo = arModeRamp.toState();
    activeWeight = valueOf (activeRamp);

    updateCoefficients();
    dirty = false;
}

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
        c.thresholdOffset = x[3] * c.toleranceRangeDb;
        c.attackScale = 1.0f / std::max (1.0f + x[0], 0.1f);
        c.releaseScale = 1.0f / std::max (1.0f + x[1], 0.1f);
        c.memoryScale = std::max (1.0f + x[2], 0.0f);
        c.lightScale = std::max (1.0f + x[4], 0.1f);
    }
}

float OptoCell::makeupGain() const noexcept
{
    const float ratio = std::exp (valueOf (ratioRamp));
    const float trim = interpolateBreakpoints (model, ratio).makeupDb;
    const float x = perCharacter (P::makeupWeightByCharacter) * trim;
    return x < 0.0f ? dbToGain (x) : 1.0f;
}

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
        morph = morphCurve[index];
    }
    else
    {
        morph = characterRamp.next();
        characterFrom = characterRamp.fromState();
        characterTo = characterRamp.toState();
    }

    if (updateCounter == 0 && dirty)
    {
        updateCoefficients();
        flags |= coefficientsUpdated;
        dirty = anySettingRamps() || characterFrom != characterTo
             || (! externalMorph && (! characterRamp.isIdle() || characterRamp.pendingState() != characterRamp.toState()));
    }
    else if (ratioRamp.isSmoothing() || characterFrom != characterTo)
    {
        makeup = makeupGain();
    }

    updateCounter = (updateCounter + 1) & 15;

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

void OptoCell::updateCoefficients() noexcept
{
    ++coefficientUpdates;
    const CellModelParams& M = model;
    CellCoefficients& K = coefficients;

    const double ratio = std::exp ((double) valueOf (ratioRamp));
    const double thr = valueOf (thresholdRamp);
    const double hr = valueOf (headroomRamp);
    const double attack = std::exp ((double) valueOf (attackRamp));
    const double release = std::exp ((double) valueOf (releaseRamp));
    const float cell = valueOf (cellRamp);

    const BreakpointValues bp = interpolateBreakpoints (M, (float) ratio);

    // Knee factor: per character, with Silk's added knee turned into a factor on this knee.
    auto kneeFactorOf = [&] (int c) {
        double g = finite (M[P::kneeFactorByCharacter + c]) ? (double) M[P::kneeFactorByCharacter + c] : 1.0;
        const double add = M[P::kneeAddByCharacter + c];
        if (finite (add) && add != 0.0)
            g += add / ((double) bp.knee * 4.394449);
        return g;
    };
    const double kf = std::max (lerp (kneeFactorOf (std::clamp (characterFrom, 0, 3)), kneeFactorOf (std::clamp (characterTo, 0, 3)), morph), 0.05);

    K.fixedSlope = bp.slope;
    K.fixedCurvature = bp.curvature;
    K.fixedKnee = (float) std::max (kf * bp.knee, 0.1);
    K.fixedKneeInverse = 1.0f / K.fixedKnee;

    const double kneeExponent = M[P::ratioKneeExponent];
    const double rf = finite (kneeExponent) && kneeExponent != 0.0 ? std::pow (ratio * 0.25, kneeExponent) : 1.0;
    const double driveKneeFactor = finite (M[P::driveKneeFactor]) ? (double) M[P::driveKneeFactor] : 1.0;
    K.driveKnee = (float) std::max ((double) K.fixedKnee * driveKneeFactor * rf, 0.1);
    K.driveKneeInverse = 1.0f / K.driveKnee;

    const double slopeFactor = finite (M[P::driveSlopeFactor]) ? (double) M[P::driveSlopeFactor] : 1.0;
    const double s = std::clamp (slopeFactor * bp.slope, 0.0, 0.999);
    const double q = finite (M[P::bumpShare]) ? std::clamp ((double) M[P::bumpShare], 0.0, 0.95) : 0.0;
    K.driveSlope = (float) ((1.0 - q) * s);
    K.bumpSlope = (float) (q * s);

    const double bumpKnee = finite (M[P::bumpKneeDb]) ? (double) M[P::bumpKneeDb] : 8.0;
    K.bumpKnee = (float) (std::max (bumpKnee, 0.1) * kf);
    K.bumpKneeInverse = 1.0f / K.bumpKnee;
    K.bumpPosition = (float) (kf * (finite (M[P::bumpPositionDb]) ? (double) M[P::bumpPositionDb] : 0.0));

    const double curvatureOffset = finite (M[P::driveCurvatureOffset]) ? (double) M[P::driveCurvatureOffset] : 0.0;
    K.driveCurvature = (float) std::max (curvatureOffset + bp.curvature, 0.0);

    K.ceiling = M[P::ceilingDb];
    K.ceilingSoftness = std::max (M[P::ceilingSoftness], 0.01f);

    // Thresholds in dB of detector level: the headroom turns dBu into dBFS.
    const double L = thr * M[P::thresholdSlope] + M[P::thresholdOffsetDb] + bp.thresholdShift;
    K.fixedThreshold = (float) (L - hr - M[P::fixedThresholdOffsetDb]);
    K.driveThreshold = (float) ((double) M[P::driveThresholdSlope] * thr + L - hr - M[P::driveThresholdOffsetDb]);

    K.fixManOffset = finite (M[P::fixManOffsetDb]) ? M[P::fixManOffsetDb] : 0.0f;

    const float characterAttack = perCharacter (P::attackFactorByCharacter);
    const float af = characterAttack * bp.timeFactor;
    const float rf2 = perCharacter (P::releaseFactorByCharacter);
    const float sf = perCharacter (P::slowShareByCharacter);
    const float mk = perCharacter (P::memoryKneeByCharacter);

    const bool fixMan = arModeRamp.toState() == 1;
    K.timing = computeCellTiming (M, attack, release, sampleRate, rf2, fixMan, af);
    if (characterAttack != 1.0f)
        K.timing.envelopeAttackFactor *= std::max (characterAttack, 0.01f);

    K.response = computeCellResponse (M, sampleRate, cell, af, rf2, sf, mk);

    const float deadZoneOffset = M[P::deadZoneOffsetDb];
    const float z = deadZoneOffset > -200.0f ? dbToGain (deadZoneOffset + K.fixedThreshold) : 0.0f;

    for (auto& d : detectors)
    {
        d.releaseRate = finite (K.timing.releaseRate) ? std::max (K.timing.releaseRate, 0.0f) : 0.0f;
        const float e = K.timing.envelopeAttackFactor;
        d.attackFactor = finite (e) && e > 0.0f ? (double) e : 1.0;
        d.prepare();
        d.deadZone = finite (z) && z > 0.0f ? z : 0.0f;
    }

    makeup = makeupGain();
}

void OptoCell::linkDetectors (float* level, float* envelope, float lambda) noexcept
{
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

void OptoCell::process (const float* const* detector, const float* link, float* const* gains, float* makeupOut,
                        int numChannels, int n, const float* morphCurve) noexcept
{
    if (! prepared || n <= 0 || numChannels <= 0 || detector == nullptr || gains == nullptr)
        return;
    const int c = std::min (numChannels, 2);

    for (int i = 0; i < n; ++i)
    {
        const int flags = updateControls (i, morphCurve);
        if ((flags & becameInactive) != 0)
        {
            channels[0].resetState();
            channels[1].resetState();
        }

        const bool needFixed = arModeTo == 0 || (arModeWeight < 1.0f && arModeFrom == 0);
        float level[2] = { silentLevelDb, silentLevelDb };
        float envelope[2] = { 0.0f, 0.0f };

        for (int k = 0; k < c; ++k)
        {
            level[k] = detectors[k].process (detector[k][i], needFixed);
            envelope[k] = detectors[k].envelope;
        }
        if (c == 2 && link != nullptr)
            linkDetectors (level, envelope, link[i]);

        for (int k = 0; k < c; ++k)
            gains[k][i] = inactive ? 1.0f : channels[k].processSample (level[k], envelope[k], *this);
        if (makeupOut != nullptr)
            makeupOut[i] = makeup;
    }
}
} // namespace morvast
