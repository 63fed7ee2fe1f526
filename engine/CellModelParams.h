#pragma once

namespace morvast
{
// The opto cell's tuned model constants, in a fixed order of 195 entries. Single values and
// tables share one flat array; each name below is the index of its first entry. Per-character
// tables hold Classic, Punch, Silk, Air; position tables hold positions 0..10.
#define MORVAST_CELL_MODEL_ENTRIES(X) \
    X (levelAsymmetry, 1)             \
    X (deadZoneOffsetDb, 1)           \
    X (envelopeAsymmetry, 1)          \
    X (levelTimeMs, 1)                \
    X (detectorExponent, 1)           \
    X (fixedThresholdOffsetDb, 1)     \
    X (envelopeAttackMs, 1)           \
    X (envelopeReleaseMs, 1)          \
    X (envelopeReleaseDb, 1)          \
    X (envelopeDropDb, 1)             \
    X (envelopeFastFactor, 1)         \
    X (driveThresholdOffsetDb, 1)     \
    X (driveKneeFactor, 1)            \
    X (driveThresholdSlope, 1)        \
    X (driveSlopeFactor, 1)           \
    X (driveCurvatureOffset, 1)       \
    X (bumpShare, 1)                  \
    X (bumpKneeDb, 1)                 \
    X (bumpPositionDb, 1)             \
    X (thresholdOffsetDb, 1)          \
    X (thresholdSlope, 1)             \
    X (ratioBreakpoints, 4)           \
    X (slopeTable, 4)                 \
    X (kneeTable, 4)                  \
    X (curvatureTable, 4)             \
    X (thresholdShiftTable, 4)        \
    X (ceilingDb, 1)                  \
    X (ceilingSoftness, 1)            \
    X (makeupTable, 4)                \
    X (timeFactorTable, 4)            \
    X (ratioKneeExponent, 1)          \
    X (attackPositionMs, 11)          \
    X (attackTimeMs, 11)              \
    X (attackSlewPerS, 11)            \
    X (releaseRatePerS, 11)           \
    X (attackDroop, 1)                \
    X (droopKneeDb, 1)                \
    X (envelopeAttackTable, 11)       \
    X (releaseByAttackTable, 11)      \
    X (releasePeakScaleDb, 1)         \
    X (releasePeakOffsetDb, 1)        \
    X (releasePeakExponent, 1)        \
    X (releaseFactorFloor, 1)         \
    X (slowReleaseLimitDb, 1)         \
    X (slowReleaseS, 1)               \
    X (topReleasePosition, 1)         \
    X (fixManAttackScale, 1)          \
    X (fixManOffsetDb, 1)             \
    X (fixManReleaseScale, 1)         \
    X (fixManReleaseTable, 11)        \
    X (fixManAttackTable, 11)         \
    X (fastPathWeight, 1)             \
    X (fastPathLevelDb, 1)            \
    X (fastPathStepDb, 1)             \
    X (fastAttackMs, 1)               \
    X (fastAttackLevelGain, 1)        \
    X (fastReleaseMs, 1)              \
    X (slowAttackMs, 1)               \
    X (slowReleaseMs, 1)              \
    X (slowShare, 1)                  \
    X (slowCoupling, 1)               \
    X (memoryRiseS, 1)                \
    X (memoryFallS, 1)                \
    X (memoryScaleDb, 1)              \
    X (memoryDepth, 1)                \
    X (attackFactorByCharacter, 4)    \
    X (releaseFactorByCharacter, 4)   \
    X (slowShareByCharacter, 4)       \
    X (memoryKneeByCharacter, 4)      \
    X (kneeFactorByCharacter, 4)      \
    X (kneeAddByCharacter, 4)         \
    X (makeupWeightByCharacter, 4)    \
    X (toleranceRangeDb, 1)

struct CellModelParams
{
    // Index of the first entry of every constant or table. The "Last_" twins keep the
    // numbering running across tables and are not meant to be used.
    enum Entry : int
    {
#define MORVAST_CELL_ENTRY_ENUM(name, count) name, name##Last_ = name + (count) - 1,
        MORVAST_CELL_MODEL_ENTRIES (MORVAST_CELL_ENTRY_ENUM)
#undef MORVAST_CELL_ENTRY_ENUM
        numEntries
    };

    // The nominal values.
    CellModelParams();

    float operator[] (int index) const noexcept { return values[index]; }
    const float* table (Entry first) const noexcept { return values + first; }

    // The name of the constant or table that entry `index` belongs to, or nullptr outside 0..194.
    static const char* nameOf (int index) noexcept;

    float values[195];
};

static_assert (CellModelParams::numEntries == 195, "the cell model has 195 constants");

// Result of interpolating the ratio tables at one ratio.
struct BreakpointValues
{
    float slope = 0.0f;
    float knee = 0.1f;          // dB, >= 0.1
    float curvature = 0.0f;     // >= 0
    float thresholdShift = 0.0f; // dB
    float makeupDb = 0.0f;      // dB, <= 0
    float timeFactor = 1.0f;    // >= 0.05
};

// Attack and release timing of the cell's drive integrator.
struct CellTiming
{
    float attackCoef = 1.0f;           // one-pole weight of a rising drive
    float maxAttackStep = 1.0e9f;      // largest rise per sample, dB
    float releaseStep = 0.0f;          // fall per sample, dB
    float attackDroop = 0.0f;          // per sample
    float topReleaseWeight = 0.0f;     // 0..1
    float slowReleaseCoef = 0.0f;      // one-pole weight
    float slowReleaseCap = 0.0f;       // dB
    float releaseRate = 0.0f;          // dB/s
    float fastAttackSpeed = 1.0f;      // 0.05..1
    float envelopeAttackFactor = 1.0f;
    float fastPathWeight = 0.0f;
    float fastPathLevelScale = 0.0f;
    float fastPathStepScale = 0.0f;
};

// Photoresistor response; rates are per sample.
struct CellResponse
{
    float fastAttackRate = 0.0f;
    float fastAttackLevelGain = 0.0f;
    float fastReleaseRate = 0.0f;
    float slowAttackRate = 0.0f;
    float slowReleaseRate = 0.0f;
    float slowShare = 0.0f;
    float slowCoupling = 0.0f;
    float memoryRiseCoef = 0.0f;
    float memoryFallCoef = 0.0f;
    float memoryWeight = 0.0f;
};

// Everything the per-sample gain computer reads besides the detector signals.
struct CellCoefficients
{
    float fixedSlope = 0.0f, fixedCurvature = 0.0f, fixedKnee = 1.0f, fixedKneeInverse = 1.0f;
    float driveKnee = 1.0f, driveKneeInverse = 1.0f, driveSlope = 0.0f, driveCurvature = 0.0f;
    float bumpSlope = 0.0f, bumpKnee = 1.0f, bumpKneeInverse = 1.0f, bumpPosition = 0.0f;
    float ceiling = 0.0f, ceilingSoftness = 0.01f;
    float fixedThreshold = 0.0f, driveThreshold = 0.0f; // dB of detector level
    float fixManOffset = 0.0f;                          // dB
    CellTiming timing;
    CellResponse response;
};

// Ratio tables at `ratio` (clamped to 2..10, NaN counts as 4), interpolated in the log of the ratio.
BreakpointValues interpolateBreakpoints (const CellModelParams& model, float ratio) noexcept;

// An eleven-entry position table at position 0..10: geometric between two positive entries,
// linear otherwise. A non-finite position counts as 5.
double interpolateStepTable (const float* table, double position) noexcept;

// Attack (ms) and release (s) settings to the drive integrator's timing.
CellTiming computeCellTiming (const CellModelParams& model, double attackMs, double releaseS, double sampleRate,
                              double releaseFactor, bool fixMan, double attackFactor) noexcept;

// The part of the timing that depends on the attack, the release and the Fix/Man flag alone: the
// positions in the model's tables and the values read there. A character morph changes only the
// factors, so the cell keeps these while the settings rest.
struct TimingTables
{
    double attackMs = 0.0, releaseS = 0.0; // the settings they were read for
    bool fixMan = false;
    double sigma = 1.0, J = 0.0;
    double attackTime = 0.0, slew = 0.0, envelopeFactor = 1.0;
    bool hasFixManAttack = false;
    double fixManAttack = 1.0;
    double releaseBase = 0.0;
    bool hasReleaseFactor = false;
    double releaseFactor = 1.0;
};
TimingTables timingTablesFor (const CellModelParams& model, double attackMs, double releaseS, bool fixMan) noexcept;
CellTiming computeCellTiming (const CellModelParams& model, const TimingTables& tables, double sampleRate,
                              double releaseFactor, double attackFactor) noexcept;

// The photoresistor's rates, slow share and memory for a cell setting 0..1 and the character factors.
CellResponse computeCellResponse (const CellModelParams& model, double sampleRate, float cell, float attackFactor,
                                  float releaseFactor, float slowShareFactor, float memoryKnee) noexcept;

// The memory's rise and fall weights of a response, which depend on the model and the rate alone.
struct CellMemoryWeights
{
    float rise = 0.0f, fall = 0.0f;
};
CellMemoryWeights cellMemoryWeights (const CellModelParams& model, double sampleRate) noexcept;

// The same response with the memory weights already worked out for this model and rate.
CellResponse computeCellResponse (const CellModelParams& model, double sampleRate, float cell, float attackFactor,
                                  float releaseFactor, float slowShareFactor, float memoryKnee,
                                  const CellMemoryWeights& memory) noexcept;
} // namespace morvast
