#pragma once

#include "engine/UnitVariation.h"

#include <array>

namespace morvast
{
//==============================================================================
// The colour of each character: 4 rows (0 Classic, 1 Punch, 2 Silk, 3 Air) of 8 values.
//   0 level dB, 1 even term dB, 2 odd term dB, 3 upper bias, 4 lower bias (saturation stage),
//   5 drive level dB (every colour filter record: 0.01 * 10^(value / 20)),
//   6 gain of the colour EQ's 9 kHz high shelf in dB,
//   7 detector shelf: the detector's own fixed shelf runs whenever this is not 0.
using ColourRow = std::array<float, 8>;

inline constexpr int numCharacters = 4;

inline constexpr std::array<ColourRow, numCharacters> characterColourTable { {
    { 0.0f, 0.0f, 0.0f, 0.30f, 0.18f, 0.0f, 0.0f, 0.0f },     // Classic
    { 1.0f, 0.0f, 3.0f, 0.30f, 0.19f, 12.0f, 0.0f, 0.0f },    // Punch
    { 0.0f, 6.0f, 0.0f, 0.36f, 0.12f, 12.0f, -2.5f, 0.0f },   // Silk
    { 0.0f, 0.0f, 0.0f, 0.30f, 0.18f, -12.0f, 3.0f, -3.0f },  // Air
} };

// The row of a character index, clamped to 0..3.
const ColourRow& colourRow (int character) noexcept;

// Drive level of a row: 0.01 * 10^(column 5 / 20).
float driveLevelOf (const ColourRow& row) noexcept;

//==============================================================================
// Curves, single precision.

// [7/6] Pade approximant of tanh, exactly +-1 beyond +-4.97.
float tanhPade (float x) noexcept;

// tanhPade (x) - x without cancellation for small x.
float tanhMinusX (float x) noexcept;

// (1 + r)(1 + q) - 1 with q = atanh (w) / w - 1 and w = v t clamped to +-0.99999: the factor that
// turns the curve at a midpoint into its average over a straight segment.
float atanhRatio (float r, float t, float v) noexcept;

//==============================================================================
// One second-order section in transposed direct form II with double-precision coefficients
// (a0 = 1) and state. A count of consecutive zero inputs lets long silences end in exact zeros.
struct BiquadSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
    int silentRun = 0;
    bool bypass = true; // set for an identity design (a shelf of 0 dB)
    // The last two inputs and outputs as the fused two-channel form (direct form) left them, so
    // that its next block continues exactly where this one ended, whatever the block lengths.
    // Used only while s1 and s2 still hold the states they give; anything else that sets s1 and
    // s2 makes the fused form start again from those.
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    void clear() noexcept { s1 = s2 = x1 = x2 = y1 = y2 = 0.0; }

    // One sample: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y. After 64 zero inputs in
    // a row, both states become 0 once both are below 1e-8.
    float step (float input) noexcept
    {
        const double x = input;
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        if (input == 0.0f)
        {
            if (silentRun < silenceLength)
                ++silentRun;
        }
        else
        {
            silentRun = 0;
        }
        if (silentRun == silenceLength && s1 > -flushThreshold && s1 < flushThreshold
            && s2 > -flushThreshold && s2 < flushThreshold)
            s1 = s2 = 0.0;
        return (float) y;
    }

    static constexpr int silenceLength = 64;
    static constexpr double flushThreshold = 1.0e-8;
};

// Matched second-order designs: poles from the analogue prototype, zeros chosen so that the
// digital magnitude equals the analogue one at 0 Hz, f1 and f2. Fill b0..a2 of the section.
void designMatchedLowPass (BiquadSection& section, double f0, double q, double sampleRate, double f1, double f2) noexcept;

// A gain of exactly 0 dB gives the identity and sets the section's bypass flag.
void designMatchedHighShelf (BiquadSection& section, double f0, double gainDb, double q, double sampleRate) noexcept;

// Squared magnitudes of the analogue prototypes at frequency f (Hz).
double analogueLowPassPower (double f, double f0, double q) noexcept;
double analogueHighShelfPower (double f, double f0, double gainDb, double q) noexcept;

// Squared magnitude of a section's design at frequency f (Hz).
double sectionPower (const BiquadSection& section, double f, double sampleRate) noexcept;

//==============================================================================
// Colour filter record: the drive stage's one-pole low-pass and level, and the colour EQ (a
// matched low-pass near 34 kHz followed by a matched 9 kHz high shelf). Double-precision state.
class ColourFilter
{
public:
    // Recomputes the one-pole coefficient from sampleRate and variation and, for a record with the
    // EQ on (eqEnabled 1), both sections with shelfDb: the drive records never run their sections,
    // so a record whose EQ is switched on must be designed again.
    void design() noexcept;

    // Sets the field and redesigns, unless it already holds that value. True when redesigned.
    bool setVariation (float value) noexcept;
    bool setShelfDb (float value) noexcept;

    // One-pole state and section states to 0; the next drive block starts without a ramp.
    void clear() noexcept;

    // The colour EQ of one channel, in place; nothing unless eqEnabled is 1.
    void processEq (float* x, int n) noexcept;

    // The colour EQ of two channels, together when both records allow it. Where the CPU has
    // AVX2/FMA (simd::wideKernels()), the two-channel forms here and in DoubleBiquad run the
    // sections in direct form with fused steps: there they differ from the one-channel forms in
    // the last bits (far within 1e-6).
    static void processEqStereo (ColourFilter& left, ColourFilter& right, float* leftSamples, float* rightSamples, int n) noexcept;

    // The colour EQ of two channels for two record pairs on the same input, as x through first
    // and a copy of x through second into y: the banks of a character crossfade, whose low-passes
    // were copied from each other and only whose shelves differ. Where the low-passes agree, they
    // run once for both.
    static void processEqTwins (ColourFilter* first, ColourFilter* second, float* const* x, float* const* y, int n) noexcept;

    bool shelfBypass() const noexcept { return shelf.bypass; }

    int eqEnabled = 0;
    double sampleRate = 48000.0;
    float variation = 0.0f; // the corner frequencies scale with 1 + variation
    float shelfDb = 0.0f;

    // Drive part.
    float driveLevel = 0.01f;
    float driveNow = 0.0f;
    bool driveFirst = true;
    double onePoleCoef = 0.0;
    double onePoleState = 0.0;
    int driveSilentRun = 0;

    BiquadSection lowPass;
    BiquadSection shelf;

private:
    void designShelf() noexcept;
};

// Loads the drive level and shelf gain of a character row into a record (redesigning only when
// the shelf gain changed).
void loadColourRow (ColourFilter& record, const ColourRow& row) noexcept;

//==============================================================================
// Low-frequency drive: a view of one or two colour filter records (one per channel). The one-pole
// isolates the region below about 80 Hz, which is bent by tanh and added back to the signal.
class DriveStage
{
public:
    explicit DriveStage (ColourFilter& only) noexcept : records { &only, nullptr }, count (1) {}
    DriveStage (ColourFilter& first, ColourFilter& second) noexcept : records { &first, &second }, count (2) {}

    // channels[c] for each record, in place (two distinct channels for two records). drive is
    // 0..10; scale the caller's level scale.
    void process (float* const* channels, int n, float scale, float drive) noexcept;

    // One record on one channel.
    static void processChannel (ColourFilter& record, float* x, int n, float scale, float drive) noexcept;

    // Two views on equal inputs (y a copy of x), as first.process (x) and second.process (y): the
    // two banks of a character crossfade, whose records were copied from each other and differ
    // in their drive levels only. Where the one-poles agree, they run once for both.
    static void processTwins (DriveStage& first, DriveStage& second, float* const* x, float* const* y, int n, float scale,
                              float drive) noexcept;

private:
    ColourFilter* records[2];
    int count;
};

//==============================================================================
// Second-order Butterworth high-pass at 5.5 Hz (nominal unit), double precision: the coupling
// of the input, output and dry reference. Numerator b0 * (1, -2, 1).
class DoubleBiquad
{
public:
    void design() noexcept;
    void clear() noexcept { section.clear(); }

    void process (float* x, int n) noexcept;

    // One or two records, one per channel, in place.
    static void process (DoubleBiquad& first, DoubleBiquad& second, float* const* channels, int numChannels, int n) noexcept;

    // Two cascaded pairs: `channels` through the first pair in place, and that result through the
    // second pair into `copies`. One loop, so that the two recursions overlap; the same values as
    // processing the channels, copying them and processing the copies.
    static void processAndFilterCopy (DoubleBiquad& first, DoubleBiquad& second, float* const* channels, DoubleBiquad& copyFirst,
                                      DoubleBiquad& copySecond, float* const* copies, int numChannels, int n) noexcept;

    // Two channels through the colour EQ of a record pair (ColourFilter::processEqStereo) and then
    // through this pair, in place. One loop, so that the EQ's and the high-pass's recursions
    // overlap; the same values as the two calls one after the other.
    static void processAfterColourEq (ColourFilter& eqLeft, ColourFilter& eqRight, DoubleBiquad& first, DoubleBiquad& second,
                                      float* const* channels, int n) noexcept;

    double sampleRate = 48000.0;
    float variation = 0.0f;
    double k = 0.0;
    static constexpr double damping = 1.414213562373095;

    double getB0() const noexcept { return section.b0; }
    double getA1() const noexcept { return section.a1; }
    double getA2() const noexcept { return section.a2; }
    const BiquadSection& getSection() const noexcept { return section; }

private:
    BiquadSection section { 1.0, -2.0, 1.0, 0.0, 0.0 };
};

//==============================================================================
// Output saturation of one channel: small even and odd polynomial terms always, and, with drive,
// an asymmetric biased tanh curve (averaged over each step at high sample rates).
class SaturationStage
{
public:
    // Settings 0 except the biases 0.3 and 0.18: even term 3.209e-5, odd term -1.95e-5, level 1.
    SaturationStage() noexcept
    {
        settings[3] = 0.3f;
        settings[4] = 0.18f;
        updateCoefficients();
    }

    void updateCoefficients() noexcept;

    // drive 0..10, scale the level scale (floored at 1e-9), amount the gain term (floored at 0).
    void process (float* x, int n, float scale, float drive, float amount) noexcept;

    // The next block starts without a ramp; coefficients and parameters stay.
    void clear() noexcept;

    // Strength for a drive amount and gain term at this stage's level.
    double strengthFor (float drive, float amount) const noexcept;

    ColourRow settings {};
    float varA = 0.0f;
    float varB = 0.0f;
    float outputGain = 1.0f;

    float evenTerm = 3.209e-5f;
    float oddTerm = -1.95e-5f;
    double level = 1.0;
    double upperBias = 0.3;
    double lowerBias = 0.18;
    float upperTanh = 0.0f;
    float lowerTanh = 0.0f;
    float upperSlope = 1.0f;
    float lowerSlope = 1.0f;
    double linearGain = 1.0;

    float scalePrev = 1.0f;
    float clippedPrev = 0.0f;
    double drivePrev = 0.0;
    bool first = true;
    bool highRate = false;
};

// Copies a character row into the stage and recomputes its coefficients.
void loadColourRow (SaturationStage& stage, const ColourRow& row) noexcept;

// The averaged (high-rate) saturation form runs at this sample rate and above.
inline constexpr double saturationHighRate = 160000.0;

//==============================================================================
// Colour of one oversampling rate in one colour bank: the drive pair before the gain (input
// side), the drive pair after the saturation (output side) and one saturation stage per channel.
struct ColourState
{
    ColourState() noexcept;

    // Sample rate of the rate (48000 when not above 0): records designed and cleared, saturation
    // stages set to the matching form and restarted.
    void prepare (double sampleRate) noexcept;

    // Filter states of the drive records and the saturation stages cleared; designs stay.
    void clearStates() noexcept;

    // A character row into every record and stage (no states cleared).
    void loadCharacter (const ColourRow& row) noexcept;

    // The colour values of a unit (5..9 of each channel): saturation upper and lower branch,
    // input-side drive corner, output-side drive corner, saturation output level in dB. Records
    // are redesigned only where their variation changed.
    void applyUnitVariation (const UnitVariation& unit) noexcept;

    DriveStage firstDrivePair() noexcept { return DriveStage (firstDrive[0], firstDrive[1]); }
    DriveStage secondDrivePair() noexcept { return DriveStage (secondDrive[0], secondDrive[1]); }

    std::array<ColourFilter, 2> firstDrive;
    std::array<ColourFilter, 2> secondDrive;
    std::array<SaturationStage, 2> saturation;
};
} // namespace morvast
