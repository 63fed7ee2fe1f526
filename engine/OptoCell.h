#pragma once

#include "engine/CellModelParams.h"
#include "engine/FastMath.h"
#include "engine/Smoothers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace morvast
{
// The cell's settings as the engine hands them over.
struct CellSettings
{
    float threshold = 20.0f; // dBu; 20 or more switches the cell off
    float ratio = 3.0f;
    float headroom = 18.0f;  // dBu at 0 dBFS
    float cell = 0.5f;       // 0..1: how much the cell remembers long, heavy compression
    int arMode = 2;          // 0 Fixed, 1 Fix/Man, 2 Manual
    float attack = 10.0f;    // ms
    float release = 0.4f;    // s
    int character = 0;       // 0 Classic, 1 Punch, 2 Silk, 3 Air
};

// One channel's detector: a power-law level detector for the Fixed curve and a peak envelope for
// the cell, each behind its own rectifier. Holds its own copy of the model constants.
struct DetectorBallistics
{
    // Derives the coefficients from the model copy, sampleRate, releaseRate and attackFactor;
    // leaves the states alone.
    void prepare() noexcept;
    void clearState() noexcept;

    // Every coefficient of `other` (a detector on the same model and rate); the states stay.
    void takeCoefficients (const DetectorBallistics& other) noexcept;

    // One sample x of the detector signal: updates the level state (only when the Fixed path
    // is in use) and the envelope; returns the level in dB (-300 when the Fixed path is off or
    // the level is silent). The envelope is left in `envelope`.
    float process (float x, bool needFixed) noexcept;

    CellModelParams model;
    double sampleRate = 48000.0;
    float releaseRate = 0.0f; // dB/s
    double attackFactor = 1.0;
    float levelPositiveGain = 1.0f, levelNegativeGain = 1.0f;
    float envelopePositiveGain = 1.0f, envelopeNegativeGain = 1.0f;
    float levelCoef = 1.0f;
    float envelopeAttackCoef = 1.0f;
    float envelopeSlowDecay = 0.0f;
    bool squareLaw = true;
    float exponent = 2.0f;
    float exponentInverse2 = 1.0f;
    float levelNorm = -1.0f;
    double levelNormExponent = 0.0; // the exponent levelNorm was computed for (0: none yet)
    float deadZone = 0.0f; // linear amplitude
    bool fixedPathWasOff = false;
    float envelopeFastDecay = 0.0f;
    float dropRatio = 0.0f;
    double dropRatioDb = std::numeric_limits<double>::quiet_NaN(); // the drop dropRatio was computed for
    float levelState = 0.0f, envelope = 0.0f, peak = 0.0f;
};

class OptoCell;

// Per-channel state of the cell: the drive integrator, the photoresistor's two conductances and
// its memory, and the unit's tolerance scales.
struct OptoCellChannel
{
    void setConstants (const CellModelParams& model) noexcept;
    void resetState() noexcept;

    // One sample's gain (1 = no reduction) from the detector level (dB) and envelope (linear).
    float processSample (float level, float envelope, const OptoCell& cell) noexcept;

    static float driveCurve (float x, const CellCoefficients& k) noexcept;
    // One step of the drive integrator towards the target: a limited rise (less the droop), or a
    // two-part fall whose steps shrink as the cell's memory slows it. Defined here so that the
    // per-sample loops inline it.
    double driveBallistics (float target, const CellTiming& T, float speed) noexcept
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
                beginRelease();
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
    // The release factor taken when the drive starts falling (rare, so kept out of line).
    [[gnu::noinline]] void beginRelease() noexcept;
    double photoCellStep (double drive, const CellResponse& response, float speed) noexcept;

    // The stages of processSample, shared with the cell's two-channel path so that both paths
    // run the same arithmetic.
    void startCellPath() noexcept;
    // The drive for this sample from driveTarget: one ballistics step plus, on a rise, an
    // instantaneous share of it. Defined here so that the per-sample loops inline it.
    double cellDriveFor (const CellCoefficients& K) noexcept
    {
        const float speed = 1.0f + K.response.memoryWeight * memoryScale * (float) std::max (memory, 0.0);
        double cellDrive = driveBallistics (driveTarget, K.timing, speed);

        if (K.timing.fastPathWeight > 0.0f && (double) driveTarget > cellDrive)
        {
            // An instantaneous share of a rising target for this sample only; the drive keeps its value.
            const double delta = (double) driveTarget - cellDrive;
            cellDrive += delta * (double) K.timing.fastPathWeight
                       / ((1.0 + delta * (double) K.timing.fastPathStepScale) * (1.0 + cellDrive * (double) K.timing.fastPathLevelScale));
        }
        return cellDrive;
    }
    static double mixModes (double cellDrive, float fixedDb, float fixManDb, const OptoCell& cell, float& speed) noexcept;
    // The photoresistor after the light: d is the mixed drive in dB (at least 0) and light the
    // light it gives.
    double photoCellUpdate (float d, float light, const CellResponse& response, float speed) noexcept;
    float attackScaleFor (float speed) const noexcept { return speed >= 1.0f ? attackScale : attackScale / std::max (speed, 0.01f); }
    static float activeGain (double conductance, float activeWeight) noexcept;

    // Constants
    float toleranceRangeDb = 0.0f;
    float thresholdOffset = 0.0f; // dB
    double peakScale = 3.1;
    double peakOffset = 0.5;
    double releaseExponent = 0.0;
    double droopKnee = 0.001;
    double releaseFloor = 0.0;

    // State
    double drive = 0.0;
    double drivePeak = 0.0;
    double releaseFactor = 1.0;
    bool releasing = false;
    OnePoleWeightCache fastAttackWeight, fastReleaseWeight, slowAttackWeight, slowReleaseWeight;
    double fastConductance = 0.0, slowConductance = 0.0;
    double memory = 0.0;

    // Tolerance scales
    float attackScale = 1.0f, releaseScale = 1.0f, memoryScale = 1.0f, lightScale = 1.0f;

    // Per-sample results
    float fixedReduction = 0.0f;
    float fixManReduction = 0.0f;
    float driveTarget = 0.0f;
    double lastDrive = 0.0;
    bool cellActive = false;
};

// The compressor's gain computer: a model of an optical gain cell. It takes the settings,
// ramps them, morphs between the four characters, recomputes its coefficients every 16th
// sample while anything they depend on moves, and turns one or two detector signals into one
// gain per channel and sample plus the level-trim factor `makeup`.
class OptoCell
{
public:
    enum ControlFlags
    {
        coefficientsUpdated = 1,
        becameInactive = 2
    };

    void prepare (double sampleRate) noexcept;
    void setParameters (const CellSettings& settings) noexcept;
    void setCharacters (int from, int to) noexcept;
    void reset() noexcept;

    // 20 unit-variation values: channel 0 in 0..9, channel 1 in 10..19; 0..4 of each are read.
    void applyTolerance (const float* values) noexcept;

    // Gains for n samples of up to two channels. link (0..1 per sample), makeup and morph may
    // be null. Does nothing before prepare.
    void process (const float* const* detector, const float* link, float* const* gains, float* makeup, int channels,
                  int n, const float* morph) noexcept;

    // The per-sample control step that process runs first for every sample (while the cell is
    // steady, process skips it with the same outcome); returns ControlFlags. `morph` is the
    // per-sample morph array of process or null.
    int updateControls (int index, const float* morph) noexcept;

    // Ties the two channels' levels (dB) and envelopes together by the link amount lambda:
    // 1 takes the louder of both, between 0 and 1 moves each toward it in linear amplitude.
    static void linkDetectors (float* level, float* envelope, float lambda) noexcept;

    void updateCoefficients() noexcept;
    float makeupGain() const noexcept;

    // Read access for the engine and for tests.
    const CellCoefficients& getCoefficients() const noexcept { return coefficients; }
    const OptoCellChannel& channel (int k) const noexcept { return channels[k & 1]; }
    const DetectorBallistics& detector (int k) const noexcept { return detectors[k & 1]; }
    const CellSettings& getSettings() const noexcept { return settings; }
    float getMakeup() const noexcept { return makeup; }
    float getMorph() const noexcept { return morph; }
    int getCharacterFrom() const noexcept { return characterFrom; }
    int getCharacterTo() const noexcept { return characterTo; }
    float getActiveWeight() const noexcept { return activeWeight; }
    float getArModeWeight() const noexcept { return arModeWeight; }
    int getArModeFrom() const noexcept { return arModeFrom; }
    int getArModeTo() const noexcept { return arModeTo; }
    int getUpdateCounter() const noexcept { return updateCounter; }
    bool isDirty() const noexcept { return dirty; }
    bool isInactive() const noexcept { return inactive; }
    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    int rampLength() const noexcept { return thresholdRamp.getLength(); }
    int arModeRampLength() const noexcept { return arModeRamp.getLength(); }
    int characterRampLength() const noexcept { return characterRamp.getLength(); }

    // Present ramp values: threshold dBu, ratio, headroom dBu, cell, attack ms, release s.
    float thresholdValue() const noexcept { return valueOf (thresholdRamp); }
    float ratioValue() const noexcept;
    float headroomValue() const noexcept { return valueOf (headroomRamp); }
    float cellValue() const noexcept { return valueOf (cellRamp); }
    float attackValue() const noexcept;
    float releaseValue() const noexcept;

    // How many times updateCoefficients has run since construction.
    long long coefficientUpdateCount() const noexcept { return coefficientUpdates; }

private:
    friend struct OptoCellChannel;

    static float valueOf (const LinearSmoother& r) noexcept { return r.isSmoothing() ? r.getCurrent() : r.getTarget(); }
    void setSettings (bool snap) noexcept;
    // A per-character table's values for the two characters of the morph, and their blend.
    std::pair<double, double> characterValues (int table) const noexcept;
    float perCharacter (int table) const noexcept;
    bool anySettingRamps() const noexcept;

    // True when the control step would change nothing but the update counter and the morph for
    // the next samples, so that it can be skipped for a run of them.
    bool controlsSteady (const float* morphCurve) const noexcept;
    // No setting ramps, the A/R mode mix rests and the on/off state matches its target.
    bool settingsAtRest() const noexcept;
    // True when, of the controls, only the external morph can move: a control step then takes the
    // morph and the make-up, and recomputes the coefficients when its turn comes.
    bool onlyMorphMoves (const float* morphCurve) const noexcept;
    // The control steps of samples [begin, end), none of them a coefficient recompute, while only
    // the morph moves: the make-up of each into makeupOut (when not null).
    void morphOnly (const float* morphCurve, float* makeupOut, int begin, int end) noexcept;
    // The make-up trim in dB of the present ratio (kept until the ratio moves).
    float currentMakeupTrim() const noexcept;
    // The outcome of `run` skipped control steps, the last one at sample index `last`.
    void skipControls (int run, int last, const float* morphCurve) noexcept;
    // Detector, link and gain computer for samples [begin, end) under unchanging controls; at
    // most maxRun samples.
    static constexpr int maxRun = 64;
    void processRun (const float* const* detector, const float* link, float* const* gains, int channels, int begin,
                     int end) noexcept;
    // Whether both channels can run side by side. (The cell path's on/off flag needs no check: every
    // run sets it for both channels alike before the photoresistors step.)
    bool channelsAgree() const noexcept;
    // What the gain computer reads of the control step's results besides the coefficients.
    struct GainInputs
    {
        float activeWeight, arModeWeight;
        int arModeFrom, arModeTo;
        bool inactive;
        bool operator== (const GainInputs& o) const noexcept
        {
            return activeWeight == o.activeWeight && arModeWeight == o.arModeWeight && arModeFrom == o.arModeFrom
                && arModeTo == o.arModeTo && inactive == o.inactive;
        }
    };
    GainInputs gainInputs() const noexcept;
    void setGainInputs (const GainInputs& inputs) noexcept;
    template <typename MixedDrive>
    void photoCellPair (MixedDrive& mixedDrive, const float* const* targetDb, const float* const* fixManDb, float* const* gains,
                        int begin, int length) noexcept;
    // Pass 1 of photoCellPair in the Manual and Fix/Man modes: both channels' drive and memory,
    // one channel per lane. The drive in dB after the mode (at least 0) into d, the memory each
    // sample starts from into memoryBefore.
    void drivePair (const float* const* targetDb, const float* const* fixManDb, float* const* d, double* const* memoryBefore,
                    int length) noexcept;

    CellModelParams model;
    double sampleRate = 48000.0;
    CellMemoryWeights memoryWeights = cellMemoryWeights (model, sampleRate);
    CellSettings settings;
    DetectorBallistics detectors[2];
    OptoCellChannel channels[2];

    LinearSmoother thresholdRamp, activeRamp, ratioRamp, headroomRamp, cellRamp, attackRamp, releaseRamp;
    SwitchRamp arModeRamp, characterRamp;
    float morph = 1.0f;
    int characterFrom = 0, characterTo = 0;
    bool externalMorph = false;

    CellCoefficients coefficients;
    int arModeFrom = 2, arModeTo = 2;
    float arModeWeight = 1.0f;
    float activeWeight = 1.0f;
    float makeup = 1.0f;
    // The make-up trim depends on the ratio alone; a character morph with the ratio at rest
    // reuses it instead of interpolating the breakpoint tables every sample.
    mutable float makeupTrimRatio = std::numeric_limits<float>::quiet_NaN();
    mutable float makeupTrim = 0.0f;

    // The same for the coefficient recompute: while a character morphs, the settings' own
    // exponentials, breakpoint values and knee factor stay as they were.
    struct ExpMemo
    {
        double input = std::numeric_limits<double>::quiet_NaN(), output = 0.0;
        double operator() (double x) noexcept
        {
            if (! (x == input))
            {
                input = x;
                output = std::exp (x);
            }
            return output;
        }
    };
    ExpMemo ratioExp, attackExp, releaseExp;
    float breakpointsRatio = std::numeric_limits<float>::quiet_NaN();
    BreakpointValues breakpoints;
    double kneeFactorRatio = std::numeric_limits<double>::quiet_NaN(), kneeFactorExponent = 0.0, kneeFactor = 1.0;
    TimingTables timingTables { std::numeric_limits<double>::quiet_NaN() };

    int updateCounter = 0;
    bool dirty = true;
    bool inactive = true;
    bool prepared = false;
    long long coefficientUpdates = 0;
};
} // namespace morvast
