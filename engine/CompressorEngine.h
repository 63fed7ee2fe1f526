#pragma once

#include "engine/Colour.h"
#include "engine/GainUpsampler.h"
#include "engine/InputBound.h"
#include "engine/IntegerDelay.h"
#include "engine/NoiseFloor.h"
#include "engine/OptoCell.h"
#include "engine/Oversampler.h"
#include "engine/ParameterSnapshot.h"
#include "engine/SidechainFilter.h"
#include "engine/Smoothers.h"
#include "engine/StereoMatrix.h"
#include "engine/UnitVariation.h"

#include <vector>

namespace morvast
{
// Attack/release mode and times after stepping and clamping.
struct EffectiveTimes
{
    int arMode = 2;        // 0 Fixed, 1 Fix/Man, 2 Manual
    float attack = 10.0f;  // ms, 0.5..300
    float release = 0.4f;  // s, 0.05..10
};

// Every ramp target and clamped choice that the engine derives from one snapshot.
struct ParameterTargets
{
    float inTrim = 1.0f;        // linear factor of inTrim clamped to -24..24 dB
    float outTrim = 1.0f;       // linear factor of outTrim clamped to -24..24 dB
    float gain = 1.0f;          // linear factor of gain clamped to -40..30 dB
    float gainOn = 1.0f;        // 0 at the lowest gain setting (-40 dB), else 1
    float mix = 1.0f;           // 0..1
    float dryGain = 0.0f;       // parallel dry gain, 0 (off) at -48 dB and below, at most +6 dB
    float delta = 0.0f;         // 0 or 1
    float wetOff = 0.0f;        // 1 when the mix is 0, else 0
    float bypass = 0.0f;        // 0 or 1
    float listen = 0.0f;        // 0 or 1
    float drive = 0.0f;         // 0..10
    float headroomScale = 1.0f; // 10^((headroom - 18) / 20), headroom clamped to 12..24 dBu
    int noise = 0;              // 0..3
    int oversampling = 1;       // rate index 0..4
    int character = 0;          // 0..3
    int stereoMode = 1;         // 0..3
    int scBand = 0;             // 0..2
    int tolerance = 1;          // 0..2
    EffectiveTimes times;
};

// The four ramps of the dry/wet stage: mix, parallel dry gain, delta listen and the weight with
// which the dry side comes from the plain delayed input instead of the dry reference.
struct DryWetMixer
{
    LinearSmoother mixRamp, dryRamp, deltaRamp, wetOffRamp;

    // One sample of every channel (arrays indexed by channel): mixes the wet signal with the dry
    // side (the dry reference, or the plain delayed input as the wet-off ramp moves to 1), adds
    // the parallel dry path and crossfades to the delta signal. Advances every ramp by one step.
    void process (const float* dry, const float* reference, const float* wet, const float* delta, float* out,
                  int channels) noexcept;

    // False in the two settled states in which the output cannot depend on the dry reference:
    // the plain delayed input (mix 0) and the wet signal alone (mix 1, no dry, no delta).
    bool isActive() const noexcept;
};

// The compressor's whole signal path. The processor holds one by value, prepares it outside
// processing and, once per host block on the audio thread, calls setParameters and then process.
// setParameters and process never allocate, lock or block.
class CompressorEngine
{
public:
    static constexpr int maxBlockLimit = 1024;
    // The highest sample rate the engine runs at: twice the fastest rate audio interfaces offer.
    static constexpr double maxSampleRate = 1536000.0;
    static constexpr int numRates = 5;
    static constexpr int maxFactor = 16;
    static constexpr int historyLength = 256;

    CompressorEngine();

    // Sizes and resets everything (allocates). sampleRate <= 0 (or non-finite) counts as 48000,
    // above maxSampleRate as maxSampleRate; maxBlock is clamped to 1..1024, channels to 1..2.
    void prepare (double sampleRate, int maxBlock, int channels, const ParameterSnapshot& snapshot);

    // Takes over the changed values of a snapshot (ramped where a ramp exists).
    void setParameters (const ParameterSnapshot& snapshot);

    // Processes min(channels, prepared channels) channels of main in place; sidechain may be null.
    // Input and sidechain samples count as silence when NaN or infinite and as +-inputBound beyond
    // it; the output is never NaN or infinite.
    void process (float* const* main, int channels, int numSamples, float* const* sidechain, int sidechainChannels);

    // Every ramp jumps to the value of the last snapshot and every filter, delay and oversampler
    // forgets its past. Does nothing before prepare.
    void reset();

    // Latency in base-rate samples of the wet path at rate index 0..4 (0 for any other index).
    int latencySamples (int index) const noexcept;
    // Latency of the rate that the latest snapshot asks for: what the processor reports.
    int requestedLatency() const noexcept { return latencySamples (requestedOversampling); }

    // Results of the latest process call: linear RMS of the input (before the input trim) and of
    // the output (after everything) over all processed channels and samples, and the largest gain
    // reduction of the block in positive dB.
    float inputRms() const noexcept { return inputRmsValue; }
    float outputRms() const noexcept { return outputRmsValue; }
    float gainReductionDb() const noexcept { return gainReductionValue; }

    bool isPrepared() const noexcept { return prepared; }

    // Conversions shared by prepare, reset and setParameters.
    static EffectiveTimes effectiveTimes (const ParameterSnapshot& snapshot) noexcept;
    static float headroomScale (float headroomDbu) noexcept;
    static ParameterTargets targetsFor (const ParameterSnapshot& snapshot) noexcept;
    // Non-finite float fields are replaced by the record's defaults.
    static ParameterSnapshot sanitised (const ParameterSnapshot& snapshot) noexcept;
    // Gain reduction in positive dB for the smallest gain of a block (0 when it is not below 1).
    static float reductionDbForGain (float minGain) noexcept;
    // Length of the next sub-block: at most maxBlock, ending where a pending oversampling switch
    // has faded out and where a running character crossfade ends (crossfadeRemaining 0: none).
    static int subBlockLength (int remaining, int maxBlock, bool switchPending, float fade, float fadeOutStep,
                               int crossfadeRemaining) noexcept;

private:
    friend struct CompressorEngineInspector; // access for the engine's tests

    using Buffer = std::vector<float>;

    void applyUnitVariation (const ParameterSnapshot& snapshot);
    void switchOversampling (int index);
    void beginCharacterCrossfade();
    void processSubBlock (float* const* main, int ch, int pos, int n, float* const* sidechain, int scCh);
    void copySidechain (float* const* sidechain, int scCh, int pos, int n) noexcept;
    void copyInput (float* const* sub, int ch, int n) noexcept;
    void applyInputTrim (float* const* sub, int ch, int n) noexcept;
    void advanceCharacterAndStages (int n) noexcept;
    void applyOversamplingFadeAndMeter (float* const* sub, int ch, int n) noexcept;
    // At the block's end: a signal state that became non-finite all the same (the input bound
    // leaves no known way to it) is found through one sum per group of states, and that group
    // is cleared, so that the next block starts clean; non-finite output samples of this block
    // become silence. A few dozen reads per block; no allocation.
    void guardSignalStates (float* const* main, int ch, int numSamples) noexcept;
    void clearInputSideStates() noexcept;
    void clearWetPathStates() noexcept;
    void clearDetectorStates() noexcept;
    void resetGainUpsamplers() noexcept;

    // Steps that belong to components outside the frame; each is a no-op or pass-through until
    // the component joins the engine.
    void prepareOversamplerBanks();
    void prepareColourStages();
    void prepareSidechainAndMatrix();
    void prepareCell();
    void prepareNoiseFloor();
    void applyCellSettings (const ParameterSnapshot& snapshot);
    void applyVariationToComponents()
    {
        applyColourVariation();
        cell.applyTolerance (&unitVariation.values[0][0]);
    }
    void noiseLevelChanged (int level);
    void sidechainSettingsChanged (const ParameterSnapshot& snapshot);
    void stereoSettingsChanged (const ParameterSnapshot& snapshot);
    void resetNoiseFloor();
    void loadCharacterIntoColourBanks (int character);
    void resetCell (int character);
    void resetSidechainAndMatrix();
    void resetOversamplerBanks();
    void resetRateStages (int index);
    void loadIncomingCharacter();
    float cellMakeup() const noexcept { return cell.getMakeup(); }
    int bankLatency (int index) const noexcept { return wetBank.latency (index); }
    double bankCentroid (int index) const noexcept { return wetBank.centroid (index); }
    // Sub-block steps of the dry reference, wet path, detector side and output stage.
    void runDryReferenceActivity (int n) noexcept;
    void runPreFilterAndDryReference (float* const* sub, int ch, int n) noexcept;
    void runDryReferenceRoundTrip (int ch, int n) noexcept;
    // Detector side at the base rate (EngineDetectorSide.cpp): returns whether the gains must be
    // applied in mid/side form.
    bool runDetectorSide (float* const* sub, int ch, int n, const float* const* sidechain, int scCh) noexcept;
    // At 1x the wet path's input drive is the detector's drive on the same signal: while their
    // records agree (design, level and history), runs the wet path's on sub in place, hands its
    // outcome to the detector's records and returns true; otherwise does nothing.
    bool shareInputDrive (float* const* sub, int ch, int n) noexcept;
    void runWetPath (float* const* sub, int ch, int n, bool msMode) noexcept;
    void runOutputStage (float* const* sub, int ch, int n, bool msMode) noexcept;

    // Oversampled path and colour (EngineWetPath.cpp).
    struct OversampledContext
    {
        int channels;    // 1 or 2
        int count;       // samples at the oversampled rate
        float scale;     // level scale of the first drive stage (headroom)
        float postScale; // level scale after the gain: headroom / gain parameter
        float gainTerm;  // the saturation's gain term: sqrt of the gain parameter
        bool msMode;     // gains applied in mid/side form
    };
    void applyColourVariation();
    void primeDryReference() noexcept;
    void colourEq (int which, float* const* buffers, int ch, int n) noexcept;
    // Gain, saturation and output-side drive of one colour bank on the drive's output.
    void applyOversampled (const OversampledContext& context, ColourState& state, float* const* buffers) noexcept;

    // Settings and the last snapshot seen (sanitised).
    double sampleRate = 48000.0;
    int channels = 2;
    int maxBlock = 512;
    bool prepared = false;
    ParameterSnapshot params;

    // Oversampling and character switching.
    int currentOversampling = 0;
    int requestedOversampling = 0;
    bool oversamplingSwitchPending = false;
    float oversamplingFade = 1.0f;
    float fadeOutStep = 1.0f / 960.0f;
    float fadeInStep = 1.0f / 1440.0f;
    SwitchRamp characterRamp;
    int activeBank = 0;
    bool crossfadeActive = false;
    int characterFrom = 0;
    int characterTo = 0;
    LinearSmoother driveSmoother;
    MultiplicativeSmoother headroomSmoother;
    float driveNow = 0.0f;
    float headroomNow = 1.0f;
    bool dryEqActive = false;

    // Oversamplers, colour banks and the linear filters around them.
    OversamplerBank wetBank, dryReferenceBank;
    ColourState colourStates[numRates][2];  // per rate index and colour bank
    DoubleBiquad preFilter[2], postFilter[2], dryReferenceFilter[2];
    ColourFilter colourEqGroups[2][4];      // per colour bank: main 0, main 1, dry reference 0, dry reference 1
    ColourFilter detectorDrive[2][2];       // per colour bank: channel 0, channel 1
    BiquadSection detectorShelf[2];
    bool dryReferenceInUse = false;         // this sub-block's dry reference takes the round trip and colour EQ
    bool inputDriveShared = false;          // this sub-block's input drive already ran on the detector side
    double wetTailSum = 0.0;                // the block's sum of every sub-block's last wet-path samples
    int lastSubBlockLength = 0;             // samples of the block's last sub-block in the work buffers
    NoiseFloor noiseFloor;
    SidechainFilter sidechainFilter;
    StereoMatrix stereoMatrix;
    OptoCell cell;

    // Key and alignment.
    LinearSmoother externalBlend;
    bool snapExternalBlend = true;
    GainUpsampler gainUpsamplers[3];
    LinearSmoother listenBlend;
    IntegerDelay dryDelay[2], cellGainDelay[2], listenDelay[2], crossTermDelay;
    float lastInTrim = 1.0f;
    float lastInTrimReciprocal = 1.0f;
    Buffer history[2];
    int historyWrite = 0;
    bool dryReferenceActive = false;
    int dryReferenceTail = 0;
    int dryReferenceTailLength = 48000;

    // Gain and output state.
    MultiplicativeSmoother inTrimSmoother, outTrimSmoother, gainSmoother;
    LinearSmoother gainOn;
    LinearSmoother bypassBlend;
    DryWetMixer mixer;
    double autoGainCoefficient = 0.0;
    double autoGainDb = 0.0;
    bool autoGainOn = false;
    EffectiveTimes effectiveTimesNow;
    UnitVariation unitVariation;

    // Work buffers, sized in prepare.
    Buffer inputCopy[2], dryReference[2], detectorCopy[2], externalKey[2], detectorSignal[2], listenSignal[2];
    Buffer cellGain[2], totalGain[2], upsampledGain[2], delayedCellGain[2], bankScratch[2], scratch[2];
    Buffer sidechainCopy[2];
    Buffer inTrimCurve, gainCurve, inverseTrim, msFlags, linkCurve, makeupCurve;
    Buffer crossTerm, deltaCrossTerm, upsampledCrossTerm, characterCurve;
    Buffer characterWeights; // the character crossfade's weight at each step of its ramp

    // Meters.
    double inputSumSquares = 0.0;
    double outputSumSquares = 0.0;
    float minGain = 1.0f;
    float inputRmsValue = 0.0f;
    float outputRmsValue = 0.0f;
    float gainReductionValue = 0.0f;
};
} // namespace morvast
