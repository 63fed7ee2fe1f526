#include "engine/CompressorEngine.h"
#include "engine/SimdDispatch.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
  #include <xmmintrin.h>
  #define FRAME_TEST_HAS_MXCSR 1
#else
  #define FRAME_TEST_HAS_MXCSR 0
#endif

// The engine's audio-thread calls must not reach the global allocation functions.
#include "support/CountingAllocations.h"

//==============================================================================
namespace morvast
{
struct CompressorEngineInspector
{
    const CompressorEngine& e;

    double sampleRate() const { return e.sampleRate; }
    int maxBlock() const { return e.maxBlock; }
    int channels() const { return e.channels; }
    const ParameterSnapshot& params() const { return e.params; }
    int currentOversampling() const { return e.currentOversampling; }
    int requestedOversampling() const { return e.requestedOversampling; }
    bool switchPending() const { return e.oversamplingSwitchPending; }
    float fade() const { return e.oversamplingFade; }
    const SwitchRamp& characterRamp() const { return e.characterRamp; }
    int activeBank() const { return e.activeBank; }
    bool crossfadeActive() const { return e.crossfadeActive; }
    const LinearSmoother& externalBlend() const { return e.externalBlend; }
    const MultiplicativeSmoother& inTrim() const { return e.inTrimSmoother; }
    const MultiplicativeSmoother& outTrim() const { return e.outTrimSmoother; }
    const MultiplicativeSmoother& gain() const { return e.gainSmoother; }
    const LinearSmoother& gainOn() const { return e.gainOn; }
    const LinearSmoother& bypass() const { return e.bypassBlend; }
    const LinearSmoother& listen() const { return e.listenBlend; }
    const LinearSmoother& drive() const { return e.driveSmoother; }
    const MultiplicativeSmoother& headroom() const { return e.headroomSmoother; }
    const DryWetMixer& mixer() const { return e.mixer; }
    const EffectiveTimes& times() const { return e.effectiveTimesNow; }
    const UnitVariation& unitVariation() const { return e.unitVariation; }
    bool autoGainOn() const { return e.autoGainOn; }
    float fadeOutStep() const { return e.fadeOutStep; }
    float fadeInStep() const { return e.fadeInStep; }

    // Signal states of an engine, writable: where the block-end guard must find a planted NaN or
    // infinity. The coupling filters keep their section private; the engine's own records are not
    // const, so writing through their read accessor is sound here.
    static BiquadSection& preFilter (CompressorEngine& x, int c) { return const_cast<BiquadSection&> (x.preFilter[c].getSection()); }
    static BiquadSection& postFilter (CompressorEngine& x, int c) { return const_cast<BiquadSection&> (x.postFilter[c].getSection()); }
    static BiquadSection& dryReferenceFilter (CompressorEngine& x, int c)
    {
        return const_cast<BiquadSection&> (x.dryReferenceFilter[c].getSection());
    }
    static ColourState& activeColour (CompressorEngine& x) { return x.colourStates[x.currentOversampling][x.activeBank]; }
    static ColourFilter& colourEq (CompressorEngine& x, int record) { return x.colourEqGroups[x.activeBank][record]; }
    static ColourFilter& detectorDrive (CompressorEngine& x, int c) { return x.detectorDrive[x.activeBank][c]; }
    static BiquadSection& detectorShelf (CompressorEngine& x, int c) { return x.detectorShelf[c]; }
    static OptoCellChannel& cellChannel (CompressorEngine& x, int c) { return const_cast<OptoCellChannel&> (x.cell.channel (c)); }
    static DetectorBallistics& cellDetector (CompressorEngine& x, int c) { return const_cast<DetectorBallistics&> (x.cell.detector (c)); }
    static GainUpsampler& gainUpsampler (CompressorEngine& x, int k) { return x.gainUpsamplers[k]; }
    static double& autoGainDb (CompressorEngine& x) { return x.autoGainDb; }
    static double& noiseHiss (CompressorEngine& x, int c) { return x.noiseFloor.wide[c]; }
    static double& noiseHumPhase (CompressorEngine& x) { return x.noiseFloor.sinPhase; }
};
} // namespace morvast

using namespace morvast;
using namespace morvast::test;

namespace
{
using Inspect = CompressorEngineInspector;

// A deterministic test signal (sum of two sines) into both channels.
Block signal (int channels, int samples, int offset = 0)
{
    Block b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const double t = (double) (i + offset);
            b[c][(std::size_t) i] = (float) (0.4 * std::sin (0.031 * t + c) + 0.2 * std::sin (0.0027 * t));
        }
    return b;
}

bool bitIdentical (const Block& a, const Block& b)
{
    for (std::size_t c = 0; c < a.data.size(); ++c)
        for (std::size_t i = 0; i < a.data[c].size(); ++i)
            if (bitsOf (a.data[c][i]) != bitsOf (b.data[c][i]))
                return false;
    return true;
}
} // namespace

//==============================================================================
TEST (EngineFrame, DoesNothingBeforePrepareOrWithoutInput)
{
    // Not prepared: audio and results untouched.
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.inTrim = 12.0f;
        engine.setParameters (s);
        Block b (2, 64, 0.5f);
        run (engine, b);
        EXPECT_EQ (b[0], std::vector<float> (64, 0.5f));
        EXPECT_EQ (b[1], std::vector<float> (64, 0.5f));
        EXPECT_EQ (engine.inputRms(), 0.0f);
        EXPECT_EQ (engine.outputRms(), 0.0f);
        EXPECT_EQ (engine.gainReductionDb(), 0.0f);
    }

    // Prepared, but null main, no channels or no samples: audio untouched, results keep the values
    // of the previous block.
    CompressorEngine engine;
    ParameterSnapshot s;
    s.inTrim = 6.0f;
    engine.prepare (48000.0, 256, 2, s);
    Block first (2, 128, 0.25f);
    run (engine, first);
    const float in = engine.inputRms(), out = engine.outputRms();
    ASSERT_FLOAT_EQ (in, 0.25f);

    struct Case { bool nullMain; int channels; int samples; };
    const Case cases[] = { { true, 2, 64 }, { false, 0, 64 }, { false, -1, 64 }, { false, 2, 0 }, { false, 2, -5 } };
    for (const auto& c : cases)
    {
        Block b (2, 64, 0.75f);
        engine.process (c.nullMain ? nullptr : b.ptr(), c.channels, c.samples, nullptr, 0);
        EXPECT_EQ (b[0], std::vector<float> (64, 0.75f));
        EXPECT_EQ (engine.inputRms(), in);
        EXPECT_EQ (engine.outputRms(), out);
    }

    // A null channel pointer inside main is refused as well.
    std::vector<float> left (16, 0.5f);
    float* broken[] = { left.data(), nullptr };
    engine.process (broken, 2, 16, nullptr, 0);
    EXPECT_EQ (left, std::vector<float> (16, 0.5f));
}

TEST (EngineFrame, PrepareClampsRateBlockAndChannels)
{
    struct Case { double rate; int block; int channels; double expRate; int expBlock; int expChannels; };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    constexpr double maxRate = CompressorEngine::maxSampleRate;
    const Case cases[] = {
        { 44100.0, 512, 2, 44100.0, 512, 2 },   { 0.0, 512, 2, 48000.0, 512, 2 },
        { -96000.0, 64, 1, 48000.0, 64, 1 },    { nan, 64, 1, 48000.0, 64, 1 },
        { inf, 64, 1, 48000.0, 64, 1 },         { 768000.0, 64, 2, 768000.0, 64, 2 },
        { maxRate, 64, 2, maxRate, 64, 2 },     { 1.0e12, 64, 2, maxRate, 64, 2 },
        { DBL_MAX, 64, 2, maxRate, 64, 2 },
        { 96000.0, 4096, 5, 96000.0, 1024, 2 }, { 48000.0, 0, 0, 48000.0, 1, 1 },
        { 48000.0, -3, -2, 48000.0, 1, 1 },
    };
    for (const auto& c : cases)
    {
        CompressorEngine engine;
        engine.prepare (c.rate, c.block, c.channels, {});
        const Inspect x { engine };
        EXPECT_TRUE (engine.isPrepared());
        EXPECT_EQ (x.sampleRate(), c.expRate) << c.rate;
        EXPECT_EQ (x.maxBlock(), c.expBlock) << c.block;
        EXPECT_EQ (x.channels(), c.expChannels) << c.channels;
        // Ramp lengths follow the rate in use: 30 ms crossfade, 20 ms ramps, 20/30 ms fades.
        EXPECT_EQ (x.characterRamp().getLength(), (int) std::round (0.03 * c.expRate));
        EXPECT_EQ (x.inTrim().getLength(), (int) std::floor (0.02 * c.expRate));
        EXPECT_EQ (x.mixer().wetOffRamp.getLength(), (int) std::floor (0.01 * c.expRate));
        EXPECT_FLOAT_EQ (x.fadeOutStep(), (float) (1.0 / (0.02 * c.expRate)));
        EXPECT_FLOAT_EQ (x.fadeInStep(), (float) (1.0 / (0.03 * c.expRate)));
    }
}

TEST (EngineFrame, RateZeroBehavesAsFortyEightKilohertz)
{
    CompressorEngine zero, nominal;
    ParameterSnapshot s;
    zero.prepare (0.0, 256, 2, s);
    nominal.prepare (48000.0, 256, 2, s);
    s.inTrim = -9.0f;
    s.os = 2;
    for (int block = 0; block < 8; ++block)
    {
        Block a = signal (2, 256, block * 256), b = a;
        zero.setParameters (s);
        nominal.setParameters (s);
        run (zero, a);
        run (nominal, b);
        ASSERT_TRUE (bitIdentical (a, b)) << "block " << block;
    }
}

TEST (EngineFrame, SnapshotConversionsAndClamps)
{
    struct Case { const char* what; void (*set) (ParameterSnapshot&); float (*get) (const ParameterTargets&); float expected; };
    const Case cases[] = {
        { "inTrim -30", [] (ParameterSnapshot& s) { s.inTrim = -30; }, [] (const ParameterTargets& t) { return t.inTrim; }, dB (-24) },
        { "inTrim 30", [] (ParameterSnapshot& s) { s.inTrim = 30; }, [] (const ParameterTargets& t) { return t.inTrim; }, dB (24) },
        { "inTrim 6", [] (ParameterSnapshot& s) { s.inTrim = 6; }, [] (const ParameterTargets& t) { return t.inTrim; }, dB (6) },
        { "outTrim -99", [] (ParameterSnapshot& s) { s.outTrim = -99; }, [] (const ParameterTargets& t) { return t.outTrim; }, dB (-24) },
        { "outTrim 25", [] (ParameterSnapshot& s) { s.outTrim = 25; }, [] (const ParameterTargets& t) { return t.outTrim; }, dB (24) },
        { "gain 40", [] (ParameterSnapshot& s) { s.gain = 40; }, [] (const ParameterTargets& t) { return t.gain; }, dB (30) },
        { "gain -50", [] (ParameterSnapshot& s) { s.gain = -50; }, [] (const ParameterTargets& t) { return t.gain; }, dB (-40) },
        { "gain -40 off", [] (ParameterSnapshot& s) { s.gain = -40; }, [] (const ParameterTargets& t) { return t.gainOn; }, 0.0f },
        { "gain -39.9 on", [] (ParameterSnapshot& s) { s.gain = -39.9f; }, [] (const ParameterTargets& t) { return t.gainOn; }, 1.0f },
        { "mix -0.5", [] (ParameterSnapshot& s) { s.mix = -0.5f; }, [] (const ParameterTargets& t) { return t.mix; }, 0.0f },
        { "mix 1.5", [] (ParameterSnapshot& s) { s.mix = 1.5f; }, [] (const ParameterTargets& t) { return t.mix; }, 1.0f },
        { "wet-off at mix 0", [] (ParameterSnapshot& s) { s.mix = 0.0f; }, [] (const ParameterTargets& t) { return t.wetOff; }, 1.0f },
        { "wet-off at mix 0.01", [] (ParameterSnapshot& s) { s.mix = 0.01f; }, [] (const ParameterTargets& t) { return t.wetOff; }, 0.0f },
        { "dry -48 off", [] (ParameterSnapshot& s) { s.dry = -48; }, [] (const ParameterTargets& t) { return t.dryGain; }, 0.0f },
        { "dry -60 off", [] (ParameterSnapshot& s) { s.dry = -60; }, [] (const ParameterTargets& t) { return t.dryGain; }, 0.0f },
        { "dry -47", [] (ParameterSnapshot& s) { s.dry = -47; }, [] (const ParameterTargets& t) { return t.dryGain; }, dB (-47) },
        { "dry 12", [] (ParameterSnapshot& s) { s.dry = 12; }, [] (const ParameterTargets& t) { return t.dryGain; }, dB (6) },
        { "delta", [] (ParameterSnapshot& s) { s.delta = true; }, [] (const ParameterTargets& t) { return t.delta; }, 1.0f },
        { "bypass", [] (ParameterSnapshot& s) { s.bypass = true; }, [] (const ParameterTargets& t) { return t.bypass; }, 1.0f },
        { "listen", [] (ParameterSnapshot& s) { s.scListen = true; }, [] (const ParameterTargets& t) { return t.listen; }, 1.0f },
        { "drive -1", [] (ParameterSnapshot& s) { s.drive = -1; }, [] (const ParameterTargets& t) { return t.drive; }, 0.0f },
        { "drive 12", [] (ParameterSnapshot& s) { s.drive = 12; }, [] (const ParameterTargets& t) { return t.drive; }, 10.0f },
        { "drive 3.5", [] (ParameterSnapshot& s) { s.drive = 3.5f; }, [] (const ParameterTargets& t) { return t.drive; }, 3.5f },
        { "headroom 30", [] (ParameterSnapshot& s) { s.headroom = 30; }, [] (const ParameterTargets& t) { return t.headroomScale; }, dB (6) },
        { "headroom 0", [] (ParameterSnapshot& s) { s.headroom = 0; }, [] (const ParameterTargets& t) { return t.headroomScale; }, dB (-6) },
        { "noise 7", [] (ParameterSnapshot& s) { s.noise = 7; }, [] (const ParameterTargets& t) { return (float) t.noise; }, 3.0f },
        { "os 9", [] (ParameterSnapshot& s) { s.os = 9; }, [] (const ParameterTargets& t) { return (float) t.oversampling; }, 4.0f },
        { "os -2", [] (ParameterSnapshot& s) { s.os = -2; }, [] (const ParameterTargets& t) { return (float) t.oversampling; }, 0.0f },
        { "character 5", [] (ParameterSnapshot& s) { s.character = 5; }, [] (const ParameterTargets& t) { return (float) t.character; }, 3.0f },
        { "character -1", [] (ParameterSnapshot& s) { s.character = -1; }, [] (const ParameterTargets& t) { return (float) t.character; }, 0.0f },
        { "stereoMode 4", [] (ParameterSnapshot& s) { s.stereoMode = 4; }, [] (const ParameterTargets& t) { return (float) t.stereoMode; }, 3.0f },
        { "scBand 3", [] (ParameterSnapshot& s) { s.scBand = 3; }, [] (const ParameterTargets& t) { return (float) t.scBand; }, 2.0f },
        { "tolerance 5", [] (ParameterSnapshot& s) { s.tolerance = 5; }, [] (const ParameterTargets& t) { return (float) t.tolerance; }, 2.0f },
    };
    for (const auto& c : cases)
    {
        ParameterSnapshot s;
        c.set (s);
        EXPECT_FLOAT_EQ (c.get (CompressorEngine::targetsFor (s)), c.expected) << c.what;
    }

    // Headroom scale on its own: 18 dBu is unity, the clamp ends at 12 and 24.
    EXPECT_FLOAT_EQ (CompressorEngine::headroomScale (18.0f), 1.0f);
    EXPECT_NEAR (CompressorEngine::headroomScale (24.0f), 1.9953f, 1e-4f);
    EXPECT_NEAR (CompressorEngine::headroomScale (12.0f), 0.5012f, 1e-4f);
    EXPECT_FLOAT_EQ (CompressorEngine::headroomScale (std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

TEST (EngineFrame, EffectiveTimesStepAndClamp)
{
    struct Case { int arMode; float attack; float release; bool step; int expMode; float expAttack; float expRelease; };
    const Case cases[] = {
        { 2, 10.0f, 0.4f, true, 2, 12.2474f, 0.4163f },   // snapped to the nearest positions
        { 2, 10.0f, 0.4f, false, 2, 10.0f, 0.4f },        // free times pass
        { 5, 0.1f, 20.0f, false, 2, 0.5f, 10.0f },        // clamped
        { -1, 500.0f, 0.01f, true, 0, 300.0f, 0.05f },
        { 1, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), false, 1, 10.0f, 0.4f },
    };
    for (const auto& c : cases)
    {
        ParameterSnapshot s;
        s.arMode = c.arMode;
        s.attack = c.attack;
        s.release = c.release;
        s.arStep = c.step;
        const auto t = CompressorEngine::effectiveTimes (s);
        EXPECT_EQ (t.arMode, c.expMode);
        EXPECT_NEAR (t.attack, c.expAttack, 1e-3f) << c.attack;
        EXPECT_NEAR (t.release, c.expRelease, 1e-4f) << c.release;
    }

    // The engine keeps the effective times of the latest snapshot.
    CompressorEngine engine;
    ParameterSnapshot s;
    engine.prepare (48000.0, 64, 2, s);
    s.attack = 100.0f;
    s.arStep = false;
    engine.setParameters (s);
    EXPECT_EQ (Inspect { engine }.times().attack, 100.0f);
}

// A non-finite field of the snapshot falls back to the field's default, not to what clamping or
// arithmetic would make of it.
TEST (EngineFrame, NonFiniteSnapshotFieldsFallBackToDefaults)
{
    using Field = float ParameterSnapshot::*;
    const Field fields[] = { &ParameterSnapshot::inTrim,  &ParameterSnapshot::outTrim, &ParameterSnapshot::gain,
                             &ParameterSnapshot::mix,     &ParameterSnapshot::dry,     &ParameterSnapshot::scHpf,
                             &ParameterSnapshot::scTilt,  &ParameterSnapshot::linkAmt, &ParameterSnapshot::attack,
                             &ParameterSnapshot::release, &ParameterSnapshot::threshold, &ParameterSnapshot::ratio,
                             &ParameterSnapshot::cell,    &ParameterSnapshot::drive,   &ParameterSnapshot::headroom };
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    const ParameterSnapshot defaults;
    for (std::size_t f = 0; f < std::size (fields); ++f)
        for (float value : bad)
        {
            ParameterSnapshot s;
            s.*fields[f] = value;
            EXPECT_EQ (CompressorEngine::sanitised (s).*fields[f], defaults.*fields[f]) << "field " << f << " value " << value;
        }

    // In the engine: fields moved away from their defaults return to the defaults' targets.
    CompressorEngine engine;
    ParameterSnapshot s;
    s.inTrim = 12.0f;
    s.outTrim = -12.0f;
    s.gain = 10.0f;
    s.mix = 0.3f;
    s.dry = 0.0f;
    s.drive = 5.0f;
    s.headroom = 24.0f;
    engine.prepare (48000.0, 64, 2, s);
    for (float value : bad)
    {
        ParameterSnapshot broken = s;
        for (Field f : fields)
            broken.*f = value;
        engine.setParameters (broken);
        const Inspect x { engine };
        EXPECT_FLOAT_EQ (x.inTrim().getTarget(), 1.0f);
        EXPECT_FLOAT_EQ (x.outTrim().getTarget(), 1.0f);
        EXPECT_FLOAT_EQ (x.gain().getTarget(), 1.0f);
        EXPECT_FLOAT_EQ (x.mixer().mixRamp.getTarget(), 1.0f);
        EXPECT_FLOAT_EQ (x.mixer().dryRamp.getTarget(), 0.0f);
        EXPECT_FLOAT_EQ (x.drive().getTarget(), 0.0f);
        EXPECT_FLOAT_EQ (x.headroom().getTarget(), 1.0f);
        EXPECT_EQ (x.times().attack, CompressorEngine::effectiveTimes (defaults).attack);
        for (Field f : fields)
            EXPECT_EQ (x.params().*f, defaults.*f);

        Block b = signal (2, 64);
        run (engine, b);
        for (auto& channel : b.data)
            for (float v : channel)
                ASSERT_TRUE (std::isfinite (v));
        engine.setParameters (s); // back to the good values before the next kind of breakage
        run (engine, b);
    }
}

TEST (EngineFrame, TrimRampsOverTwentyMillisecondsInEqualRatios)
{
    // At 1x (no latency) the wet output follows the trim: compare with an engine whose trim stays
    // at 0 dB, on a 1 kHz tone after a second of warm-up (so that the high-pass coupling filters
    // have settled). The path's tiny non-linear terms keep the ratio within 1e-4 once the trim
    // stands still; during the ramp the filters delay its course by a fraction of a sample.
    CompressorEngine engine, steady;
    ParameterSnapshot s;
    s.os = 0;
    engine.prepare (48000.0, 512, 2, s);
    steady.prepare (48000.0, 512, 2, s);
    const auto tone = [] (int samples, int offset) {
        Block b (2, samples);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                b[c][(std::size_t) i] = (float) (0.5 * std::sin (2.0 * 3.141592653589793 * 1000.0 / 48000.0 * (i + offset) + c));
        return b;
    };
    Block warm = tone (48000, 0), warmSteady = warm;
    run (engine, warm);
    run (steady, warmSteady);

    s.inTrim = 6.0f;
    engine.setParameters (s);
    const Inspect x { engine };
    Block b = tone (1200, 48000), reference = b;
    run (steady, reference);
    engine.process (b.ptr(), 2, 959, nullptr, 0);
    EXPECT_TRUE (x.inTrim().isSmoothing()); // one sample to go
    float* rest[] = { b[0].data() + 959, b[1].data() + 959 };
    engine.process (rest, 2, 1200 - 959, nullptr, 0);
    EXPECT_FALSE (x.inTrim().isSmoothing()); // the 960th sample lands on the target
    EXPECT_EQ (x.inTrim().getCurrent(), dB (6.0f));

    int compared = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1200; ++i)
        {
            const float ref = reference[c][(std::size_t) i];
            if (std::abs (ref) < 0.2f) // ratios near zero crossings say little
                continue;
            // Equal ratios: the trim in dB moves linearly, 6 dB over 960 samples.
            const float expectedDb = 6.0f * (float) std::min (i + 1, 960) / 960.0f;
            const float tolerance = i < 1000 ? 5e-4f : 1e-4f;
            ASSERT_NEAR (b[c][(std::size_t) i] / ref / dB (expectedDb), 1.0f, tolerance) << c << " " << i;
            ++compared;
        }
    EXPECT_GT (compared, 1200);

    // The input meter reads before the trim: the untrimmed input of the last call.
    const Block input = tone (1200, 48000);
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 959; i < 1200; ++i)
            sum += (double) input.data[(std::size_t) c][(std::size_t) i] * input.data[(std::size_t) c][(std::size_t) i];
    EXPECT_NEAR (engine.inputRms(), std::sqrt (sum / (2.0 * (1200 - 959))), 1e-6);
}

TEST (EngineFrame, SubBlockLengths)
{
    struct Case { int remaining, maxBlock; bool pending; float fade; int crossfadeLeft; int expected; };
    const float step = 1.0f / 960.0f;
    const Case cases[] = {
        { 2000, 512, false, 1.0f, 0, 512 },
        { 464, 512, false, 1.0f, 0, 464 },
        { 2000, 512, true, 1.0f, 0, 512 },                  // fade-out end is farther than one block
        { 2000, 1024, true, 1.0f, 0, 960 },                 // ends where the 20 ms fade-out reaches 0
        { 2000, 1024, true, 1.0f - 512 * step, 0, 448 },
        { 2000, 1024, true, 0.0f, 0, 1 },                   // at least one sample
        { 2000, 1024, false, 0.5f, 0, 1024 },               // a fade-in does not cut the block
        { 2000, 1024, false, 1.0f, 1440, 1024 },
        { 2000, 512, false, 1.0f, 416, 416 },               // ends where the crossfade ends
        { 2000, 1024, true, 1.0f, 300, 300 },
        { 100, 1024, true, 1.0f, 300, 100 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CompressorEngine::subBlockLength (c.remaining, c.maxBlock, c.pending, c.fade, step, c.crossfadeLeft), c.expected)
            << c.remaining << " " << c.maxBlock << " " << c.pending << " " << c.fade << " " << c.crossfadeLeft;

    // Walking a 2000-sample host block through a 512-sample engine.
    std::vector<int> parts;
    for (int pos = 0; pos < 2000;)
    {
        parts.push_back (CompressorEngine::subBlockLength (2000 - pos, 512, false, 1.0f, step, 0));
        pos += parts.back();
    }
    EXPECT_EQ (parts, (std::vector<int> { 512, 512, 512, 464 }));
}

// Splitting work into sub-blocks never changes the result: one host block of 2000 samples through a
// 512-sample engine gives what separate host blocks give, with ramps and fades running across.
TEST (EngineFrame, LongHostBlocksAreSplitWithoutLoss)
{
    CompressorEngine whole, pieces, large;
    ParameterSnapshot s;
    whole.prepare (48000.0, 512, 2, s);
    pieces.prepare (48000.0, 512, 2, s);
    large.prepare (48000.0, 4096, 2, s); // prepared for 1024, accepts more
    s.inTrim = -8.0f;
    s.os = 3;
    s.character = 2;
    for (auto* e : { &whole, &pieces, &large })
        e->setParameters (s);

    Block a = signal (2, 2000), c = a;
    run (whole, a);
    run (large, c);
    int pos = 0;
    double sum = 0.0;
    for (int n : { 512, 512, 512, 464 })
    {
        Block b = signal (2, n, pos);
        run (pieces, b);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (bitsOf (b[ch][(std::size_t) i]), bitsOf (a[ch][(std::size_t) (pos + i)])) << pos + i;
                sum += (double) b[ch][(std::size_t) i] * b[ch][(std::size_t) i];
            }
        pos += n;
    }
    EXPECT_TRUE (bitIdentical (a, c));
    // The results describe all 2000 samples of both channels.
    EXPECT_NEAR (whole.outputRms(), std::sqrt (sum / 4000.0), 1e-6);
    const Block in = signal (2, 2000);
    double inSum = 0.0;
    for (const auto& channel : in.data)
        for (float v : channel)
            inSum += (double) v * v;
    EXPECT_NEAR (whole.inputRms(), std::sqrt (inSum / 4000.0), 1e-6);
}

TEST (EngineFrame, OnlyPreparedChannelsAreTouched)
{
    CompressorEngine engine;
    ParameterSnapshot s;
    s.inTrim = 6.0f;
    engine.prepare (48000.0, 128, 1, s);
    Block b (2, 100, 0.5f);
    b[1].assign (100, 0.25f);
    run (engine, b);
    // Channel 0 comes out as from the same engine given a mono block; channel 1 stays as it was.
    CompressorEngine mono;
    mono.prepare (48000.0, 128, 1, s);
    Block alone (1, 100, 0.5f);
    run (mono, alone);
    EXPECT_EQ (b[0], alone[0]);
    EXPECT_NE (b[0], std::vector<float> (100, 0.5f));
    EXPECT_EQ (b[1], std::vector<float> (100, 0.25f));
    EXPECT_FLOAT_EQ (engine.inputRms(), 0.5f); // measured over the processed channel only
}

TEST (EngineFrame, OversamplingSwitchFadesOutSwitchesAndFadesIn)
{
    // At mix 0 the output is the plain input delayed by the latency; primed with a constant 1, the
    // delay lines hold nothing else, so the output shows the fade alone.
    CompressorEngine engine;
    ParameterSnapshot s; // os 1 (2x)
    s.mix = 0.0f;
    engine.prepare (48000.0, 512, 2, s);
    const Inspect x { engine };
    ASSERT_EQ (x.currentOversampling(), 1);
    Block prime (2, 512, 1.0f);
    run (engine, prime);
    ASSERT_EQ (prime[0][511], 1.0f);

    s.os = 3;
    engine.setParameters (s);
    EXPECT_EQ (engine.requestedLatency(), engine.latencySamples (3)); // reported at once
    EXPECT_TRUE (x.switchPending());

    // Host blocks of 512: the fade-out ends inside the second block on sample 960.
    Block out (2, 3 * 512);
    for (int block = 0; block < 3; ++block)
    {
        Block b (2, 512, 1.0f);
        run (engine, b);
        for (int c = 0; c < 2; ++c)
            std::copy (b[c].begin(), b[c].end(), out[c].begin() + block * 512);
        if (block == 0)
        {
            EXPECT_EQ (x.currentOversampling(), 1); // still running at 2x while fading out
        }
    }
    EXPECT_EQ (x.currentOversampling(), 3);
    EXPECT_FALSE (x.switchPending());

    const auto& y = out[0];
    EXPECT_LT (y[0], 1.0f);
    EXPECT_NEAR (y[479], 0.5f, 2e-3f);
    EXPECT_GT (y[958], 0.0f);
    EXPECT_EQ (y[959], 0.0f); // the 960th sample reaches silence
    EXPECT_GT (y[960], 0.0f); // the next sub-block runs at 8x and fades in at once
    EXPECT_NEAR (y[960], raisedCosine (1.0f / 1440.0f), 1e-6f);
    for (std::size_t i = 1; i < y.size(); ++i)
    {
        if (i < 960)
            ASSERT_LE (y[i], y[i - 1]) << i;
        else
            ASSERT_GE (y[i], y[i - 1]) << i;
    }
    // 1440 samples of fade-in end exactly at full level.
    Block tail (2, 1000, 1.0f);
    run (engine, tail);
    EXPECT_NEAR (tail[0][960 + 719 - 1536], 0.5f, 2e-3f);
    EXPECT_LT (tail[0][960 + 1438 - 1536], 1.0f);
    EXPECT_EQ (tail[0][960 + 1439 - 1536], 1.0f);
    EXPECT_EQ (tail[0][999], 1.0f);
    EXPECT_EQ (x.fade(), 1.0f);
}

TEST (EngineFrame, OversamplingRequestBackToTheRateInUseCancelsTheSwitch)
{
    CompressorEngine engine;
    ParameterSnapshot s;
    s.mix = 0.0f; // the output is the delayed input: after priming, the fade alone
    engine.prepare (48000.0, 512, 2, s);
    const Inspect x { engine };
    Block prime (2, 512, 1.0f);
    run (engine, prime);

    s.os = 3;
    engine.setParameters (s);
    Block a (2, 480, 1.0f);
    run (engine, a);
    EXPECT_NEAR (x.fade(), 0.5f, 1e-3f);

    s.os = 1;
    engine.setParameters (s);
    EXPECT_FALSE (x.switchPending());
    Block b (2, 720, 1.0f);
    run (engine, b);
    EXPECT_EQ (x.currentOversampling(), 1);
    // Back up from half level at the fade-in speed (30 ms for the whole way): 720 samples.
    EXPECT_GT (b[0][0], a[0][479]);
    EXPECT_LT (b[0][718], 1.0f);
    EXPECT_EQ (b[0][719], 1.0f);
}

TEST (EngineFrame, CharacterCrossfadeEndsOnASubBlockBoundary)
{
    CompressorEngine engine;
    ParameterSnapshot s;
    engine.prepare (48000.0, 512, 2, s);
    const Inspect x { engine };
    ASSERT_EQ (x.characterRamp().getLength(), 1440);

    s.character = 1;
    engine.setParameters (s);
    Block a = signal (2, 1000);
    run (engine, a);
    EXPECT_TRUE (x.crossfadeActive());
    EXPECT_EQ (x.activeBank(), 0);
    EXPECT_EQ (x.characterRamp().getPosition(), 1000);

    // A further change during the crossfade waits for its end (sample 1440), then starts at once.
    s.character = 2;
    engine.setParameters (s);
    Block b = signal (2, 1000, 1000);
    run (engine, b);
    EXPECT_EQ (x.activeBank(), 1); // 0 -> 1 finished and swapped
    EXPECT_TRUE (x.crossfadeActive());
    EXPECT_EQ (x.characterRamp().fromState(), 1);
    EXPECT_EQ (x.characterRamp().toState(), 2);
    EXPECT_EQ (x.characterRamp().getPosition(), 560); // started exactly at sample 1440

    Block c = signal (2, 880, 2000);
    run (engine, c);
    EXPECT_FALSE (x.crossfadeActive());
    EXPECT_EQ (x.activeBank(), 0);
    EXPECT_EQ (x.characterRamp().fromState(), 2);
}

TEST (EngineFrame, ExternalKeySnapsAfterResetThenRamps)
{
    Block key (2, 256, 0.1f);
    struct Case { bool nullKey; int keyChannels; float expected; };
    // First block after prepare: jumps to the requested source; no usable sidechain keeps internal.
    for (const auto& c : { Case { false, 2, 1.0f }, Case { false, 1, 1.0f }, Case { true, 2, 0.0f }, Case { false, 0, 0.0f } })
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.extSc = true;
        engine.prepare (48000.0, 256, 2, s);
        engine.setParameters (s);
        Block b = signal (2, 256);
        run (engine, b, c.nullKey ? nullptr : key.ptr(), c.keyChannels);
        const Inspect x { engine };
        EXPECT_FALSE (x.externalBlend().isSmoothing());
        EXPECT_EQ (x.externalBlend().getCurrent(), c.expected);
    }

    // Later changes ramp over 20 ms.
    CompressorEngine engine;
    ParameterSnapshot s;
    engine.prepare (48000.0, 256, 2, s);
    Block b = signal (2, 256);
    run (engine, b, key.ptr(), 2);
    const Inspect x { engine };
    EXPECT_EQ (x.externalBlend().getTarget(), 0.0f);
    s.extSc = true;
    engine.setParameters (s);
    run (engine, b, key.ptr(), 2);
    EXPECT_EQ (x.externalBlend().getTarget(), 1.0f);
    EXPECT_EQ (x.externalBlend().getLength(), 960);
    // A block without sidechain turns the key back toward internal.
    run (engine, b);
    EXPECT_EQ (x.externalBlend().getTarget(), 0.0f);
}

TEST (EngineFrame, MetersReadInputBeforeTrimAndOutputAfterEverything)
{
    const auto rmsOf = [] (const Block& b) {
        double sum = 0.0;
        for (const auto& channel : b.data)
            for (float v : channel)
                sum += (double) v * v;
        return (float) std::sqrt (sum / (double) (b.data.size() * b.data[0].size()));
    };

    // The twin keeps 0 dB input trim and its rate: the trim and the fade show against it.
    CompressorEngine engine, twin;
    ParameterSnapshot s;
    s.inTrim = -6.0f;
    engine.prepare (48000.0, 256, 2, s);
    ParameterSnapshot t;
    twin.prepare (48000.0, 256, 2, t);
    Block b = signal (2, 3000), bt = b;
    const float inputRms = rmsOf (b);
    run (engine, b);
    run (twin, bt);
    EXPECT_FLOAT_EQ (engine.inputRms(), inputRms);
    EXPECT_FLOAT_EQ (engine.outputRms(), rmsOf (b));
    EXPECT_NEAR (engine.outputRms() / twin.outputRms(), dB (-6.0f), 1e-3f);
    EXPECT_EQ (engine.gainReductionDb(), 0.0f); // no gain below 1: exactly 0

    // During an oversampling fade the output meter sees the faded signal.
    s.os = 0;
    engine.setParameters (s);
    Block c = signal (2, 960, 3000), ct = c;
    run (engine, c);
    run (twin, ct);
    EXPECT_FLOAT_EQ (engine.outputRms(), rmsOf (c));
    EXPECT_LT (engine.outputRms(), twin.outputRms() * dB (-6.0f) * 0.75f);

    // Silence reads 0 on the input at once, and on the output once the filters have decayed to
    // exact zeros.
    Block silent (2, 64);
    run (engine, silent);
    EXPECT_EQ (engine.inputRms(), 0.0f);
    for (int block = 0; block < 1000; ++block)
    {
        Block more (2, 64);
        run (engine, more);
    }
    Block last (2, 64);
    run (engine, last);
    EXPECT_EQ (engine.inputRms(), 0.0f);
    EXPECT_EQ (engine.outputRms(), 0.0f);
}

TEST (EngineFrame, GainReductionFromSmallestGain)
{
    struct Case { float gain; float expected; };
    const Case cases[] = { { 1.0f, 0.0f },       { 1.5f, 0.0f },   { 0.5f, 6.0206f }, { 0.1f, 20.0f },
                           { 1e-10f, 200.0f },   { 0.0f, 200.0f }, { 1e-20f, 200.0f },
                           { std::numeric_limits<float>::quiet_NaN(), 0.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (CompressorEngine::reductionDbForGain (c.gain), c.expected, 1e-3f) << c.gain;
    EXPECT_EQ (CompressorEngine::reductionDbForGain (0.0f), 200.0f);
}

// NaN or infinity in the host's input counts as silence before any state sees it: the engine's
// output, now and in later blocks, is exactly what it is for zeros in those places.
TEST (EngineFrame, NonFiniteInputIsSilenceAndPoisonsNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { int channel; int sample; float value; };
    const Case cases[] = { { 0, 0, nan }, { 1, 17, inf }, { 0, 255, -inf }, { 1, 100, -nan } };

    for (const auto& c : cases)
    {
        CompressorEngine poisoned, clean;
        ParameterSnapshot s;
        s.inTrim = 3.0f;
        s.extSc = true;
        poisoned.prepare (48000.0, 128, 2, s);
        clean.prepare (48000.0, 128, 2, s);
        s.inTrim = -3.0f; // a ramp running through the bad sample
        poisoned.setParameters (s);
        clean.setParameters (s);

        for (int block = 0; block < 4; ++block)
        {
            Block a = signal (2, 256, block * 256), b = a;
            Block keyA = signal (2, 256, 7 + block * 256), keyB = keyA;
            if (block == 0)
            {
                a[c.channel][(std::size_t) c.sample] = c.value;
                b[c.channel][(std::size_t) c.sample] = 0.0f;
                keyA[1 - c.channel][(std::size_t) c.sample] = c.value; // and in the sidechain
                keyB[1 - c.channel][(std::size_t) c.sample] = 0.0f;
            }
            run (poisoned, a, keyA.ptr(), 2);
            run (clean, b, keyB.ptr(), 2);
            ASSERT_TRUE (bitIdentical (a, b)) << "block " << block;
            for (auto& channel : a.data)
                for (float v : channel)
                    ASSERT_TRUE (std::isfinite (v));
            EXPECT_TRUE (std::isfinite (poisoned.inputRms()));
            EXPECT_EQ (poisoned.inputRms(), clean.inputRms());
            EXPECT_EQ (poisoned.outputRms(), clean.outputRms());
            EXPECT_EQ (poisoned.gainReductionDb(), clean.gainReductionDb());
        }
    }
}

// A signal state that turns NaN or infinite all the same (planted here; the input bound leaves no
// known way to it) is found at the block's end and cleared: no output sample is ever non-finite,
// and the engine soon sounds and compresses as an untouched twin does.
TEST (EngineFrame, NonFiniteStateIsClearedAtTheBlocksEnd)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float value;
        void (*plant) (CompressorEngine&, float);
    };
    const Case cases[] = {
        { "pre-filter", nan, [] (CompressorEngine& e, float v) { Inspect::preFilter (e, 0).s1 = v; } },
        { "dry-reference filter", inf, [] (CompressorEngine& e, float v) { Inspect::dryReferenceFilter (e, 1).s2 = v; } },
        { "post-filter", -inf, [] (CompressorEngine& e, float v) { Inspect::postFilter (e, 1).s1 = v; } },
        { "input drive", nan, [] (CompressorEngine& e, float v) { Inspect::activeColour (e).firstDrive[0].onePoleState = v; } },
        { "output drive", inf, [] (CompressorEngine& e, float v) { Inspect::activeColour (e).secondDrive[1].onePoleState = v; } },
        { "colour EQ", nan, [] (CompressorEngine& e, float v) { Inspect::colourEq (e, 0).lowPass.s1 = v; } },
        { "dry-reference colour EQ", -inf, [] (CompressorEngine& e, float v) { Inspect::colourEq (e, 3).shelf.s2 = v; } },
        { "detector drive", nan, [] (CompressorEngine& e, float v) { Inspect::detectorDrive (e, 1).onePoleState = v; } },
        { "detector shelf", inf, [] (CompressorEngine& e, float v) { Inspect::detectorShelf (e, 0).s1 = v; } },
        { "cell drive", nan, [] (CompressorEngine& e, float v) { Inspect::cellChannel (e, 0).drive = v; } },
        { "cell envelope", inf, [] (CompressorEngine& e, float v) { Inspect::cellDetector (e, 1).envelope = v; } },
        { "gain upsampler", inf, [] (CompressorEngine& e, float v) { Inspect::gainUpsampler (e, 1).reset (v); } },
        { "make-up follower", nan, [] (CompressorEngine& e, float v) { Inspect::autoGainDb (e) = v; } },
        { "noise floor hiss", nan, [] (CompressorEngine& e, float v) { Inspect::noiseHiss (e, 1) = v; } },
        { "noise floor hum", inf, [] (CompressorEngine& e, float v) { Inspect::noiseHumPhase (e) = v; } },
    };

    // Air (the detector shelf runs), M/S, drive, the sidechain high-pass, a dry share (the dry
    // reference runs), the make-up follower and the noise floor: every state above is in use.
    ParameterSnapshot s;
    s.os = 1;
    s.threshold = -20.0f;
    s.character = 3;
    s.stereoMode = 3;
    s.drive = 3.0f;
    s.scHpf = 60.0f;
    s.mix = 0.8f;
    s.autoGain = true;
    s.noise = 1;
    constexpr int blocks = 80, plantedAt = 10, blockLength = 480;
    const auto levelOf = [] (const Block& b) {
        double sum = 0.0;
        for (const auto& channel : b.data)
            for (float v : channel)
                sum += (double) v * v;
        return 10.0 * std::log10 (sum / (double) (b.data.size() * b.data[0].size()) + 1.0e-30);
    };

    // What the last block gives without a planted value.
    CompressorEngine twin;
    twin.prepare (48000.0, blockLength, 2, s);
    double twinLevel = 0.0;
    for (int block = 0; block < blocks; ++block)
    {
        Block b = signal (2, blockLength, block * blockLength);
        run (twin, b);
        twinLevel = levelOf (b);
    }
    ASSERT_GT (twin.gainReductionDb(), 3.0f); // the twin compresses, and so must the planted engine

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.name << " " << c.value);
        CompressorEngine planted;
        planted.prepare (48000.0, blockLength, 2, s);
        int nonFiniteBlocks = 0;
        double level = 0.0;
        for (int block = 0; block < blocks; ++block)
        {
            if (block == plantedAt)
                c.plant (planted, c.value);
            Block a = signal (2, blockLength, block * blockLength);
            run (planted, a);
            bool finite = std::isfinite (planted.outputRms()) && std::isfinite (planted.gainReductionDb());
            for (auto& channel : a.data)
                for (float v : channel)
                    finite = finite && std::isfinite (v);
            nonFiniteBlocks += finite ? 0 : 1;
            level = levelOf (a);
        }
        EXPECT_EQ (nonFiniteBlocks, 0);
        EXPECT_NEAR (planted.gainReductionDb(), twin.gainReductionDb(), 1.0);
        EXPECT_NEAR (level, twinLevel, 1.0);
    }
}

#if FRAME_TEST_HAS_MXCSR
TEST (EngineFrame, FlushToZeroInsideProcessAndControlStateRestored)
{
    CompressorEngine engine;
    ParameterSnapshot s;
    s.inTrim = 6.0f;
    engine.prepare (48000.0, 64, 1, s);

    const unsigned int before = _mm_getcsr();
    _mm_setcsr (before & ~0x8040u); // caller without FTZ/DAZ
    const unsigned int callerState = _mm_getcsr();

    // Denormal input: read as zeros, the whole path gives exact zeros (without DAZ and FTZ the
    // trim, oversampler and saturation would carry denormals through to the output).
    Block b (1, 8, 1e-39f);
    run (engine, b);
    const unsigned int after = _mm_getcsr();
    _mm_setcsr (before);

    EXPECT_EQ (after, callerState);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (b[0][(std::size_t) i], 0.0f) << "denormal passed without DAZ at " << i;

    // The early-return path restores the state as well.
    _mm_setcsr (callerState);
    engine.process (nullptr, 1, 8, nullptr, 0);
    EXPECT_EQ (_mm_getcsr(), callerState);
    _mm_setcsr (before);
}
#endif

TEST (EngineFrame, UnitVariationFollowsSerialAndTolerance)
{
    CompressorEngine engine;
    ParameterSnapshot s;
    s.unitSerial = 733;
    engine.prepare (48000.0, 64, 2, s);
    const Inspect x { engine };
    const auto same = [] (const UnitVariation& a, const UnitVariation& b) { return std::memcmp (a.values, b.values, sizeof (a.values)) == 0; };
    EXPECT_TRUE (same (x.unitVariation(), makeUnitVariation (733, 1)));

    s.tolerance = 7; // clamped to Vintage
    engine.setParameters (s);
    EXPECT_TRUE (same (x.unitVariation(), makeUnitVariation (733, 2)));
    s.unitSerial = 2;
    engine.setParameters (s);
    EXPECT_TRUE (same (x.unitVariation(), makeUnitVariation (2, 2)));
    s.tolerance = 0;
    engine.setParameters (s);
    EXPECT_TRUE (same (x.unitVariation(), UnitVariation {}));
}

TEST (EngineFrame, SetParametersBeforePrepareStoresButPrepareUsesItsOwnSnapshot)
{
    CompressorEngine engine;
    ParameterSnapshot early;
    early.character = 3;
    early.os = 4;
    engine.setParameters (early);
    const Inspect x { engine };
    EXPECT_EQ (x.params().character, 3);
    EXPECT_FALSE (x.switchPending());
    EXPECT_EQ (x.characterRamp().pendingState(), 0); // not stored before prepare

    ParameterSnapshot s;
    s.character = 2;
    s.os = 2;
    engine.prepare (44100.0, 128, 2, s);
    EXPECT_EQ (x.currentOversampling(), 2);
    EXPECT_FALSE (x.switchPending());
    EXPECT_EQ (x.characterRamp().toState(), 2);
    EXPECT_TRUE (x.characterRamp().isIdle());
    EXPECT_EQ (x.fade(), 1.0f);
}

TEST (EngineFrame, ResetSnapsEveryRampToTheLastSnapshot)
{
    CompressorEngine engine;
    ParameterSnapshot s;
    engine.prepare (48000.0, 128, 2, s);
    s.inTrim = 10.0f;
    s.gain = -40.0f;
    s.mix = 0.0f;
    s.bypass = true;
    s.scListen = true;
    s.drive = 4.0f;
    s.headroom = 12.0f;
    s.character = 1;
    s.os = 0;
    s.autoGain = true;
    engine.setParameters (s);
    Block b = signal (2, 64);
    run (engine, b);
    const Inspect x { engine };
    ASSERT_TRUE (x.inTrim().isSmoothing());

    engine.reset();
    EXPECT_FALSE (x.inTrim().isSmoothing());
    EXPECT_FLOAT_EQ (x.inTrim().getCurrent(), dB (10.0f));
    EXPECT_EQ (x.gainOn().getCurrent(), 0.0f);
    EXPECT_EQ (x.mixer().mixRamp.getCurrent(), 0.0f);
    EXPECT_EQ (x.mixer().wetOffRamp.getCurrent(), 1.0f);
    EXPECT_EQ (x.bypass().getCurrent(), 1.0f);
    EXPECT_EQ (x.listen().getCurrent(), 1.0f);
    EXPECT_EQ (x.drive().getCurrent(), 4.0f);
    EXPECT_FLOAT_EQ (x.headroom().getCurrent(), dB (-6.0f));
    EXPECT_TRUE (x.characterRamp().isIdle());
    EXPECT_EQ (x.characterRamp().fromState(), 1);
    EXPECT_FALSE (x.crossfadeActive());
    EXPECT_EQ (x.currentOversampling(), 0);
    EXPECT_FALSE (x.switchPending());
    EXPECT_EQ (x.fade(), 1.0f);
    EXPECT_TRUE (x.autoGainOn());
    EXPECT_EQ (engine.inputRms(), 0.0f);
}

// After prepare, setParameters and process allocate nothing, whatever changes.
TEST (EngineFrame, AudioThreadCallsAllocateNothing)
{
    // The counter sees ordinary allocations (so a zero below means something).
    {
        const morvast::test::CountAllocations probe;
        auto* v = new std::vector<float> (100);
        delete v;
        ASSERT_GE (probe.count(), 2);
    }

    CompressorEngine engine;
    ParameterSnapshot s;
    engine.prepare (48000.0, 256, 2, s);
    Block main = signal (2, 700);
    Block key = signal (2, 700, 3);
    Block mono = signal (1, 700);

    // The first 200 blocks run the kernels as the CPU allows (eight lanes where it has AVX2), the
    // next 200 the pinned SSE2 forms.
    const morvast::test::CountAllocations counter;
    for (int block = 0; block < 400; ++block)
    {
        morvast::simd::pinBaselineKernels (block >= 200);
        const int k = block % 10;
        s.inTrim = (float) (block % 7) - 3.0f;
        s.outTrim = (float) (block % 5) - 2.0f;
        s.gain = k == 3 ? -40.0f : (float) k;
        s.mix = (float) (block % 4) / 3.0f;
        s.dry = k == 5 ? 0.0f : -48.0f;
        s.delta = k == 6;
        s.autoGain = k >= 5;
        s.extSc = k % 2 == 0;
        s.bypass = k == 9;
        s.noise = block % 4;
        s.os = (block / 3) % 5;
        s.scHpf = k * 30.0f;
        s.scTilt = (float) (k - 5);
        s.scBand = k % 3;
        s.stereoMode = block % 4;
        s.linkAmt = (float) k / 10.0f;
        s.scListen = k == 7;
        s.arMode = block % 3;
        s.attack = 1.0f + (float) k * 10.0f;
        s.release = 0.1f + (float) k * 0.2f;
        s.arStep = k < 5;
        s.unitSerial = 1 + block;
        s.tolerance = block % 3;
        s.threshold = -20.0f + (float) k;
        s.ratio = 2.0f + (float) k * 0.5f;
        s.cell = (float) k / 10.0f;
        s.drive = (float) k;
        s.character = (block / 2) % 4;
        s.headroom = 12.0f + (float) k;
        if (block % 17 == 0)
            s.inTrim = std::numeric_limits<float>::quiet_NaN();
        engine.setParameters (s);
        const int n = 1 + (block * 37) % 700;
        // Sidechains of one and two channels on both bus widths (repeated or averaged keys).
        if (block % 5 == 4)
            engine.process (mono.ptr(), 1, n, key.ptr(), 1 + block % 2);
        else
            engine.process (main.ptr(), 2, n, s.extSc ? key.ptr() : nullptr, s.extSc ? 1 + (block / 2) % 2 : 0);
        (void) engine.requestedLatency();
    }
    const long allocations = counter.count(); // read before the check, which may allocate
    morvast::simd::pinBaselineKernels (false);
    EXPECT_EQ (allocations, 0);
}
