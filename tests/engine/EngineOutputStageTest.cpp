// The engine's output stage: the dry/wet mixer, the gain-off ramp, automatic make-up, output trim,
// delta, listen, bypass and the noise floor in the output.
#include "engine/CompressorEngine.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace morvast
{
// Reaches the engine's private members for these tests: the output stage can be driven directly
// with chosen cell gains, which the detector side would otherwise supply.
struct CompressorEngineInspector
{
    CompressorEngine& e;

    void runOutputStage (float* const* sub, int ch, int n, bool msMode) { e.runOutputStage (sub, ch, n, msMode); }
    float* cellGain (int c) { return e.cellGain[c].data(); }
    float* inputCopy (int c) { return e.inputCopy[c].data(); }
    float* dryReference (int c) { return e.dryReference[c].data(); }
    float* msFlags() { return e.msFlags.data(); }
    double autoGainDb() const { return e.autoGainDb; }
    const NoiseFloor& noiseFloor() const { return e.noiseFloor; }
};
} // namespace morvast

using namespace morvast;
using namespace morvast::test;

namespace
{
using Inspect = CompressorEngineInspector;

double rms (const std::vector<float>& x, int from, int to)
{
    double s = 0.0;
    for (int i = from; i < to; ++i)
        s += (double) x[(std::size_t) i] * x[(std::size_t) i];
    return std::sqrt (s / (double) (to - from));
}

// A mixer with ramps of four steps, snapped to the given values.
DryWetMixer mixerAt (float mix, float dryGain, float delta, float wetOff)
{
    DryWetMixer m;
    for (auto* r : { &m.mixRamp, &m.dryRamp, &m.deltaRamp, &m.wetOffRamp })
        r->setLength (4);
    m.mixRamp.snapTo (mix);
    m.dryRamp.snapTo (dryGain);
    m.deltaRamp.snapTo (delta);
    m.wetOffRamp.snapTo (wetOff);
    return m;
}
} // namespace

//==============================================================================
TEST (DryWetMixer, MixesWetDrySideParallelDryAndDelta)
{
    const float dry[2] = { 0.3f, -0.2f }, reference[2] = { 0.28f, -0.21f }, wet[2] = { 0.9f, 0.5f }, delta[2] = { 0.05f, -0.07f };
    struct Case
    {
        const char* what;
        float mix, dryGain, delta, wetOff;
        float (*expected) (int c, const float* dry, const float* ref, const float* wet, const float* delta);
    };
    const Case cases[] = {
        { "pure wet", 1.0f, 0.0f, 0.0f, 0.0f, [] (int c, const float*, const float*, const float* w, const float*) { return w[c]; } },
        { "half mix", 0.5f, 0.0f, 0.0f, 0.0f, [] (int c, const float*, const float* r, const float* w, const float*) { return 0.5f * r[c] + 0.5f * w[c]; } },
        { "half mix, dry 0 dB", 0.5f, 1.0f, 0.0f, 0.0f,
          [] (int c, const float*, const float* r, const float* w, const float*) { return 0.5f * r[c] + 0.5f * w[c] + 0.5f * r[c]; } },
        { "full mix, dry +6 dB", 1.0f, dB (6.0), 0.0f, 0.0f,
          [] (int c, const float*, const float* r, const float* w, const float*) { return w[c] + dB (6.0) * r[c]; } },
        { "mix 0 settled", 0.0f, 0.0f, 0.0f, 1.0f, [] (int c, const float* d, const float*, const float*, const float*) { return d[c]; } },
        { "mix 0 settled, dry on", 0.0f, 1.0f, 0.0f, 1.0f, [] (int c, const float* d, const float*, const float*, const float*) { return d[c]; } },
        { "delta settled", 1.0f, 0.0f, 1.0f, 0.0f, [] (int c, const float*, const float*, const float*, const float* x) { return x[c]; } },
        { "delta at mix 0", 0.0f, 0.0f, 1.0f, 1.0f, [] (int c, const float*, const float*, const float*, const float* x) { return x[c]; } },
    };
    for (const auto& c : cases)
    {
        DryWetMixer m = mixerAt (c.mix, c.dryGain, c.delta, c.wetOff);
        float out[2];
        m.process (dry, reference, wet, delta, out, 2);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_FLOAT_EQ (out[ch], c.expected (ch, dry, reference, wet, delta)) << c.what << " ch " << ch;
    }
}

TEST (DryWetMixer, MixSettlingAtZeroMovesTheDrySideToThePlainInput)
{
    const float dry[1] = { 0.4f }, reference[1] = { 0.1f }, wet[1] = { 0.8f }, delta[1] = { 0.0f };
    DryWetMixer m = mixerAt (0.5f, 0.0f, 0.0f, 0.0f);
    m.mixRamp.setTarget (0.0f);
    float out[1];
    std::vector<float> y;
    for (int i = 0; i < 10; ++i)
    {
        m.process (dry, reference, wet, delta, out, 1);
        y.push_back (out[0]);
    }
    // Four steps of mix ramp (linear from 0.5 to 0: the dry side is still the reference)...
    EXPECT_FLOAT_EQ (y[0], 0.1f + (0.8f - 0.1f) * 0.375f);
    EXPECT_FLOAT_EQ (y[3], 0.1f);
    // ...then the wet-off ramp starts on the first settled step and moves the dry side over with
    // the raised-cosine weight; from then on the output is the plain input.
    EXPECT_FLOAT_EQ (y[4], 0.1f + (0.4f - 0.1f) * raisedCosine (0.25f));
    EXPECT_FLOAT_EQ (y[6], 0.1f + (0.4f - 0.1f) * raisedCosine (0.75f));
    EXPECT_FLOAT_EQ (y[7], 0.4f);
    EXPECT_EQ (y[9], 0.4f);
    EXPECT_FALSE (m.isActive());

    // A delta fade is linear.
    DryWetMixer d = mixerAt (1.0f, 0.0f, 0.0f, 0.0f);
    d.deltaRamp.setTarget (1.0f);
    const float deltaValue[1] = { -0.2f };
    d.process (dry, reference, wet, deltaValue, out, 1);
    EXPECT_FLOAT_EQ (out[0], 0.8f + (-0.2f - 0.8f) * 0.25f);
}

TEST (DryWetMixer, IsActiveExceptInItsTwoSettledStates)
{
    struct Case { const char* what; float mix, dryGain, delta, wetOff; bool moveMix; bool active; };
    const Case cases[] = {
        { "pure wet", 1.0f, 0.0f, 0.0f, 0.0f, false, false },
        { "plain input", 0.0f, 0.0f, 0.0f, 1.0f, false, false },
        { "mix 0 before wet-off", 0.0f, 0.0f, 0.0f, 0.0f, false, true },
        { "half mix", 0.5f, 0.0f, 0.0f, 0.0f, false, true },
        { "parallel dry", 1.0f, 0.5f, 0.0f, 0.0f, false, true },
        { "delta", 1.0f, 0.0f, 1.0f, 0.0f, false, true },
        { "delta at mix 0", 0.0f, 0.0f, 1.0f, 1.0f, false, true },
        { "mix moving", 1.0f, 0.0f, 0.0f, 0.0f, true, true },
    };
    for (const auto& c : cases)
    {
        DryWetMixer m = mixerAt (c.mix, c.dryGain, c.delta, c.wetOff);
        if (c.moveMix)
            m.mixRamp.setTarget (0.9f);
        EXPECT_EQ (m.isActive(), c.active) << c.what;
    }
}

//==============================================================================
// The lowest gain setting ramps the processed signal to silence over 20 ms; the dry side of the
// mix and the noise floor remain.
TEST (EngineOutputStage, LowestGainSilencesTheWetSignalOverItsRamp)
{
    struct Case { float mix; int noise; };
    for (const auto& c : { Case { 1.0f, 0 }, Case { 1.0f, 2 }, Case { 0.5f, 0 } })
        for (int os : { 0, 2 })
        {
            CompressorEngine engine, reference;
            ParameterSnapshot s;
            s.os = os;
            s.mix = c.mix;
            s.noise = c.noise;
            engine.prepare (48000.0, 512, 2, s);
            ParameterSnapshot dryOnly = s;
            dryOnly.mix = 0.5f;
            dryOnly.noise = 0;
            reference.prepare (48000.0, 512, 2, dryOnly);

            const int start = 4800, length = start + 960 + 9600;
            Block b = multiTone (2, length, 48000.0), r = b;
            runInBlocks (engine, b, 0, start);
            s.gain = -40.0f;
            engine.setParameters (s);
            runInBlocks (engine, b, start, length);
            runInBlocks (reference, r);

            const int settled = start + 960;
            EXPECT_GT (rms (b[0], start, start + 240), 0.05) << os; // still sounding at the start of the ramp
            if (c.mix == 1.0f && c.noise == 0)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = settled; i < length; ++i)
                        ASSERT_EQ (b[ch][(std::size_t) i], 0.0f) << "os " << os << " at " << i;
            }
            else if (c.noise > 0)
            {
                // Only the noise floor (-80 dB hiss, -84 dB hum) is left.
                const double expected = std::sqrt (std::pow (10.0, -8.0) + std::pow (10.0, -8.4));
                EXPECT_NEAR (rms (b[0], settled, length) / expected, 1.0, 0.15) << os;
            }
            else
            {
                // Half of the reference: the mix's dry side alone. The reference engine's output is
                // 0.5 reference + 0.5 wet, so that half the reference is that minus half its wet.
                CompressorEngine wetEngine;
                ParameterSnapshot w = dryOnly;
                w.mix = 1.0f;
                wetEngine.prepare (48000.0, 512, 2, w);
                Block wet = multiTone (2, length, 48000.0);
                runInBlocks (wetEngine, wet);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = settled; i < length; ++i)
                        ASSERT_NEAR (b[ch][(std::size_t) i], r[ch][(std::size_t) i] - 0.5f * wet[ch][(std::size_t) i], 1e-6f)
                            << "os " << os << " at " << i;
                EXPECT_GT (rms (b[0], settled, length), 0.05);
            }
        }
}

// The output trim acts on the wet signal only: at mix 0 and in bypass it changes nothing, at mix
// 50 % it scales the wet half alone.
TEST (EngineOutputStage, OutputTrimActsOnTheWetSignalOnly)
{
    const int length = 6000;
    const float trimDb = 6.0f;
    for (int os : { 0, 1, 3 })
    {
        struct Setup { float mix; bool bypass; float outTrim; };
        auto render = [&] (Setup setup) {
            CompressorEngine engine;
            ParameterSnapshot s;
            s.os = os;
            s.mix = setup.mix;
            s.bypass = setup.bypass;
            s.outTrim = setup.outTrim;
            s.drive = 3.0f;
            engine.prepare (48000.0, 512, 2, s);
            Block b = multiTone (2, length, 48000.0);
            runInBlocks (engine, b);
            return b;
        };
        const Block halfPlain = render ({ 0.5f, false, 0.0f });
        const Block halfTrimmed = render ({ 0.5f, false, trimDb });
        const Block wet = render ({ 1.0f, false, 0.0f });
        const Block wetTrimmed = render ({ 1.0f, false, trimDb });
        const float t = dB (trimDb);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                ASSERT_EQ (wetTrimmed[ch][(std::size_t) i], wet[ch][(std::size_t) i] * t) << os;
                ASSERT_NEAR (halfTrimmed[ch][(std::size_t) i] - halfPlain[ch][(std::size_t) i], 0.5f * (t - 1.0f) * wet[ch][(std::size_t) i], 2e-6f)
                    << "os " << os << " at " << i;
            }
        for (Setup untouched : { Setup { 0.0f, false, trimDb }, Setup { 1.0f, true, trimDb } })
        {
            const Block trimmed = render (untouched);
            untouched.outTrim = 0.0f;
            const Block plain = render (untouched);
            EXPECT_EQ (trimmed.data, plain.data) << "os " << os << " mix " << untouched.mix << " bypass " << untouched.bypass;
        }
    }
}

// Automatic make-up follows the average gain reduction of the channels with a time constant of
// 1.5 s, at most +18 dB, and decays to exactly 0 dB after it is turned off.
TEST (EngineOutputStage, AutoGainFollowsTheReductionWithItsTimeConstantAndCap)
{
    const double rate = 48000.0;
    struct Case { float gain0; float gain1; double expectedDb; };
    const Case cases[] = { { 0.5f, 0.5f, 6.0206 }, { 0.5f, 1.0f, 3.0103 }, { 0.25f, 0.5f, 9.0309 }, { 0.05f, 0.05f, 26.0206 } };
    for (const auto& c : cases)
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.os = 0;
        s.autoGain = true;
        engine.prepare (rate, 480, 2, s);
        Inspect x { engine };

        std::vector<float> left (480), right (480);
        float* sub[2] = { left.data(), right.data() };
        double worst = 0.0;
        const int blocks = 300; // 3 s
        for (int block = 0; block < blocks; ++block)
        {
            std::fill (left.begin(), left.end(), 0.1f);
            std::fill (right.begin(), right.end(), 0.1f);
            std::fill (x.cellGain (0), x.cellGain (0) + 480, c.gain0);
            std::fill (x.cellGain (1), x.cellGain (1) + 480, c.gain1);
            x.runOutputStage (sub, 2, 480, false);
            for (int i = 0; i < 480; ++i)
            {
                const double n = block * 480.0 + i + 1.0;
                const double followed = c.expectedDb * (1.0 - std::exp (-n / (1.5 * rate)));
                const double makeup = std::min (followed, 18.0);
                worst = std::max (worst, std::abs (20.0 * std::log10 (left[(std::size_t) i] / 0.1) - makeup));
                ASSERT_EQ (left[(std::size_t) i], right[(std::size_t) i]); // one make-up for both channels
            }
        }
        EXPECT_LT (worst, 2e-3) << c.expectedDb;
        // After one time constant the make-up stands at 63 % of the reduction (or at the cap).
        const double atEnd = 20.0 * std::log10 (left.back() / 0.1);
        EXPECT_NEAR (atEnd, std::min (18.0, c.expectedDb * (1.0 - std::exp (-2.0))), 2e-3);

        // Off: the make-up decays with the same time constant and stops at exactly 0.
        s.autoGain = false;
        engine.setParameters (s);
        const double start = x.autoGainDb();
        for (int block = 0; block < 150; ++block) // 1.5 s
        {
            std::fill (left.begin(), left.end(), 0.1f);
            std::fill (right.begin(), right.end(), 0.1f);
            x.runOutputStage (sub, 2, 480, false);
        }
        EXPECT_NEAR (x.autoGainDb(), start * std::exp (-1.0), 1e-3 * start) << c.expectedDb;
        for (int block = 0; block < 6000 && x.autoGainDb() > 0.0; ++block)
            x.runOutputStage (sub, 2, 480, false);
        EXPECT_EQ (x.autoGainDb(), 0.0);
        std::fill (left.begin(), left.end(), 0.1f);
        x.runOutputStage (sub, 2, 480, false);
        EXPECT_EQ (left.back(), 0.1f);
    }
}

// Delta plays what the gain reduction removed from the reference, aligned and without make-up: in
// stereo half the reference for 6 dB, and in mid/side form the signal minus its M/S-compressed self.
TEST (EngineOutputStage, DeltaPlaysWhatTheGainReductionRemoved)
{
    struct Case { float gain0; float gain1; bool msMode; };
    for (const auto& c : { Case { 0.5f, 0.5f, false }, Case { 0.5f, 0.8f, false }, Case { 0.8f, 0.2f, true }, Case { 0.3f, 0.3f, true } })
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.os = 0;
        s.delta = true;
        s.gain = 12.0f; // neither the gain parameter...
        s.autoGain = true; // ...nor the make-up reaches the delta signal
        engine.prepare (48000.0, 256, 2, s);
        Inspect x { engine };
        const Block ref = multiTone (2, 256, 48000.0);
        std::vector<float> left (256, 0.7f), right (256, -0.7f);
        float* sub[2] = { left.data(), right.data() };
        std::copy (ref[0].begin(), ref[0].end(), x.dryReference (0));
        std::copy (ref[1].begin(), ref[1].end(), x.dryReference (1));
        std::fill (x.cellGain (0), x.cellGain (0) + 256, c.gain0);
        std::fill (x.cellGain (1), x.cellGain (1) + 256, c.gain1);
        std::fill (x.msFlags(), x.msFlags() + 256, 1.0f);
        x.runOutputStage (sub, 2, 256, c.msMode);
        for (int i = 0; i < 256; ++i)
        {
            const float l = ref[0][(std::size_t) i], r = ref[1][(std::size_t) i];
            float el, er;
            if (c.msMode)
            {
                const float mid = (l + r) * 0.5f, side = (l - r) * 0.5f;
                el = l - (mid * c.gain0 + side * c.gain1);
                er = r - (mid * c.gain0 - side * c.gain1);
            }
            else
            {
                el = (1.0f - c.gain0) * l;
                er = (1.0f - c.gain1) * r;
            }
            ASSERT_NEAR (left[(std::size_t) i], el, 1e-6f) << i;
            ASSERT_NEAR (right[(std::size_t) i], er, 1e-6f) << i;
        }
    }

    // Through the whole engine without any reduction, delta is silence once its 20 ms ramp is done,
    // at every rate and with the noise floor on.
    for (int os = 0; os < 5; ++os)
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.os = os;
        s.noise = 3;
        engine.prepare (48000.0, 512, 2, s);
        Block b = multiTone (2, 4000, 48000.0);
        runInBlocks (engine, b, 0, 1000);
        s.delta = true;
        engine.setParameters (s);
        runInBlocks (engine, b, 1000, 4000);
        EXPECT_GT (std::abs (b[0][1000 + 400]), 0.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 1000 + 960; i < 4000; ++i)
                ASSERT_EQ (b[ch][(std::size_t) i], 0.0f) << "os " << os << " at " << i;
    }
}

// Listen plays the key before the input trim; bypass plays the delayed input whatever listen does.
TEST (EngineOutputStage, ListenAndBypassReplaceTheOutput)
{
    for (int os : { 0, 1, 4 })
    {
        auto render = [os] (float inTrim, bool listen, bool bypass) {
            CompressorEngine engine;
            ParameterSnapshot s;
            s.os = os;
            s.inTrim = inTrim;
            s.scListen = listen;
            s.bypass = bypass;
            s.noise = 3;
            engine.prepare (48000.0, 512, 2, s);
            Block b = multiTone (2, 4000, 48000.0);
            runInBlocks (engine, b);
            return b;
        };
        const Block quiet = render (-12.0f, true, false), loud = render (12.0f, true, false), wet = render (12.0f, false, false);
        double trimEffect = 0.0, wetDifference = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4000; ++i)
            {
                trimEffect = std::max (trimEffect, (double) std::abs (quiet[ch][(std::size_t) i] - loud[ch][(std::size_t) i]));
                wetDifference = std::max (wetDifference, (double) std::abs (wet[ch][(std::size_t) i] - loud[ch][(std::size_t) i]));
            }
        EXPECT_LT (trimEffect, 1e-6) << os;
        EXPECT_GT (wetDifference, 0.5) << os;

        const Block both = render (12.0f, true, true);
        const Block input = multiTone (2, 4000, 48000.0);
        CompressorEngine probe;
        probe.prepare (48000.0, 512, 2, {});
        const int latency = probe.latencySamples (os);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4000; ++i)
                ASSERT_EQ (bitsOf (both[ch][(std::size_t) i]), bitsOf (i >= latency ? input[ch][(std::size_t) (i - latency)] : 0.0f)) << os;
    }
}

// With nothing moving, the full per-sample path (here forced by an auto-gain that has nothing to
// make up) gives exactly what the fast path gives.
TEST (EngineOutputStage, FullPathMatchesTheFastPathWhenNothingMoves)
{
    struct Case { float outTrim; float gain; };
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 7.5f, -3.0f }, Case { -24.0f, -40.0f } })
        for (int os : { 0, 2 })
        {
            ParameterSnapshot s;
            s.os = os;
            s.outTrim = c.outTrim;
            s.gain = c.gain;
            ParameterSnapshot full = s;
            full.autoGain = true;
            CompressorEngine fast, slow;
            fast.prepare (48000.0, 512, 2, s);
            slow.prepare (48000.0, 512, 2, full);
            Block a = multiTone (2, 3000, 48000.0), b = a;
            runInBlocks (fast, a);
            runInBlocks (slow, b);
            EXPECT_EQ (a.data, b.data) << c.outTrim << " " << c.gain << " os " << os;
            EXPECT_EQ (Inspect { slow }.autoGainDb(), 0.0);
        }
}

// A settled bypass takes a shortcut that only copies the delayed input. Into bypass, through it and
// out again, and on mono and stereo, it gives exactly what the full per-sample path gives (forced
// here by an auto-gain with nothing to make up, which keeps the shortcut off).
TEST (EngineOutputStage, SettledBypassMatchesTheFullPath)
{
    for (int channels : { 1, 2 })
        for (int os : { 0, 1, 3 })
        {
            ParameterSnapshot s;
            s.os = os;
            s.outTrim = 3.0f;
            ParameterSnapshot full = s;
            full.autoGain = true;
            CompressorEngine shortcut, slow;
            shortcut.prepare (48000.0, 512, channels, s);
            slow.prepare (48000.0, 512, channels, full);
            Block a = multiTone (channels, 9000, 48000.0), b = a;

            // Running, bypassed from 1500 (the 20 ms crossfade, then settled), running again from 6000.
            const int switches[] = { 0, 1500, 6000, 9000 };
            for (int part = 0; part < 3; ++part)
            {
                const bool bypass = part == 1;
                s.bypass = full.bypass = bypass;
                shortcut.setParameters (s);
                slow.setParameters (full);
                runInBlocks (shortcut, a, switches[part], switches[part + 1]);
                runInBlocks (slow, b, switches[part], switches[part + 1]);
            }
            EXPECT_EQ (a.data, b.data) << "channels " << channels << " os " << os;
            EXPECT_EQ (Inspect { slow }.autoGainDb(), 0.0);

            // And the settled part really is the input, delayed by the latency.
            const Block input = multiTone (channels, 9000, 48000.0);
            const int latency = shortcut.latencySamples (os);
            for (int i = 3000; i < 6000; ++i)
                ASSERT_EQ (bitsOf (a[0][(std::size_t) i]), bitsOf (input[0][(std::size_t) (i - latency)])) << os << " " << i;
        }
}

//==============================================================================
// The noise floor in the output: hiss at -90, -80 and -70 dB RMS, hum 4 dB lower at 50 Hz, the same
// at every sample rate and oversampling rate; it is added before the output trim.
TEST (EngineOutputStage, NoiseFloorLevelsInTheOutput)
{
    struct Case { int setting; double rate; int os; float outTrim; };
    const Case cases[] = { { 1, 48000.0, 1, 0.0f }, { 2, 44100.0, 0, 0.0f }, { 2, 96000.0, 3, 0.0f }, { 3, 48000.0, 4, 0.0f },
                           { 3, 44100.0, 2, 0.0f }, { 2, 48000.0, 1, -12.0f } };
    for (const auto& c : cases)
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.os = c.os;
        s.noise = c.setting;
        s.outTrim = c.outTrim;
        engine.prepare (c.rate, 512, 2, s);
        const int length = (int) (4.0 * c.rate);
        Block b (2, length);
        runInBlocks (engine, b);

        std::vector<float> mid ((std::size_t) length), side ((std::size_t) length);
        for (int i = 0; i < length; ++i)
        {
            mid[(std::size_t) i] = 0.5f * (b[0][(std::size_t) i] + b[1][(std::size_t) i]);
            side[(std::size_t) i] = 0.5f * (b[0][(std::size_t) i] - b[1][(std::size_t) i]);
        }
        // The hiss differs per channel, the hum is common: the side carries hiss alone.
        const double sideRms = rms (side, 0, length), midRms = rms (mid, 0, length);
        const double hiss = std::sqrt (2.0) * sideRms;
        const double hum = std::sqrt (std::max (0.0, midRms * midRms - sideRms * sideRms));
        const double level = -100.0 + 10.0 * c.setting + c.outTrim;
        EXPECT_NEAR (20.0 * std::log10 (hiss), level, 0.5) << c.setting << " " << c.rate;
        EXPECT_NEAR (20.0 * std::log10 (hum), level - 4.0, 0.5) << c.setting << " " << c.rate;
        // The hum is 50 Hz with its harmonics at -5 and -9 dB: its fundamental carries the rest.
        const double fundamental = amplitudeAt (mid, 0, length, 50.0, c.rate);
        const double expected = std::sqrt (2.0) * std::pow (10.0, (level - 4.0) / 20.0)
                                / std::sqrt (1.0 + std::pow (10.0, -0.5) + std::pow (10.0, -0.9));
        EXPECT_NEAR (fundamental / expected, 1.0, 0.05) << c.setting << " " << c.rate;
        EXPECT_LT (amplitudeAt (mid, 0, length, 60.0, c.rate), 0.1 * fundamental);
    }
}
