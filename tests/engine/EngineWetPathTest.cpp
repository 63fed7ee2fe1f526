// The oversampled wet path inside the engine: latency, alignment of the dry signals, the dry
// reference's round trip, colour banks and their crossfade, rate switching and the colour stages.
#include "engine/CompressorEngine.h"
#include "engine/InputBound.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace morvast
{
// Reaches the engine's private members for these tests.
struct CompressorEngineInspector
{
    CompressorEngine& e;

    int currentOversampling() const { return e.currentOversampling; }
    int activeBank() const { return e.activeBank; }
    bool crossfadeActive() const { return e.crossfadeActive; }
    bool dryReferenceActive() const { return e.dryReferenceActive; }
    int dryReferenceTail() const { return e.dryReferenceTail; }
    bool dryEqActive() const { return e.dryEqActive; }
    const float* dryReference (int c) const { return e.dryReference[c].data(); }
    const IntegerDelay& dryDelay (int c) const { return e.dryDelay[c]; }
    const IntegerDelay& cellGainDelay (int c) const { return e.cellGainDelay[c]; }
    const IntegerDelay& listenDelay (int c) const { return e.listenDelay[c]; }
    const IntegerDelay& crossTermDelay() const { return e.crossTermDelay; }
    const GainUpsampler& gainUpsampler (int k) const { return e.gainUpsamplers[k]; }
    ColourState& colourState (int rate, int bank) { return e.colourStates[rate][bank]; }
    ColourFilter& colourEq (int bank, int record) { return e.colourEqGroups[bank][record]; }
    ColourFilter& detectorDrive (int bank, int c) { return e.detectorDrive[bank][c]; }
    BiquadSection& detectorShelf (int c) { return e.detectorShelf[c]; }
    DoubleBiquad& preFilter (int c) { return e.preFilter[c]; }
    DoubleBiquad& postFilter (int c) { return e.postFilter[c]; }
    DoubleBiquad& dryReferenceFilter (int c) { return e.dryReferenceFilter[c]; }
    float* upsampledGain (int c) { return e.upsampledGain[c].data(); }
    float* upsampledCrossTerm() { return e.upsampledCrossTerm.data(); }
    float cellMakeup() const { return e.cellMakeup(); }
    void setStageValues (float drive, float headroom)
    {
        e.driveNow = drive;
        e.headroomNow = headroom;
    }

    void applyOversampled (int channels, int count, bool msMode, ColourState& state, float* const* x)
    {
        CompressorEngine::OversampledContext context;
        context.channels = channels;
        context.count = count;
        context.scale = 1.0f;
        context.postScale = 1.0f;
        context.gainTerm = 1.0f;
        context.msMode = msMode;
        e.applyOversampled (context, state, x);
    }
};
} // namespace morvast

using namespace morvast;
using namespace morvast::test;

namespace
{
using Inspect = CompressorEngineInspector;

// The cell's make-up factor scales the wet signal even while the cell is off; tests of the wet
// path's own response set the gain parameter to cancel it, so that the wet path is at unity.
ParameterSnapshot withUnityMakeup (ParameterSnapshot s, double rate = 48000.0, int channels = 2)
{
    CompressorEngine probe;
    probe.prepare (rate, 64, channels, s);
    s.gain = -20.0f * std::log10 (Inspect { probe }.cellMakeup());
    return s;
}

Block sine (int channels, int samples, double frequency, double rate, double amplitude, int offset = 0)
{
    Block b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b[c][(std::size_t) i] = (float) (amplitude * std::sin (twoPi * frequency * (i + offset) / rate + 0.5 * c));
    return b;
}

// Lag (in samples, 0..maxLag) at which `input` best explains `output` as a delayed copy.
int bestLag (const std::vector<float>& input, const std::vector<float>& output, int from, int to, int maxLag)
{
    int best = -1;
    double bestError = 1e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double e = 0.0;
        for (int i = from; i < to; ++i)
        {
            const double d = (double) output[(std::size_t) i] - input[(std::size_t) (i - lag)];
            e += d * d;
        }
        if (e < bestError)
        {
            bestError = e;
            best = lag;
        }
    }
    return best;
}
} // namespace

//==============================================================================
// The table the processor reports is the oversampler's own: whole base-rate samples per rate, 0 at
// 1x, the same at every sample rate and block size, and untouched by mix, listen, bypass and delta.
TEST (EngineWetPath, LatencyTableComesFromTheOversamplerDesign)
{
    OversamplerBank bank;
    bank.prepare (2, 512);
    std::vector<int> reference;
    for (int i = 0; i < 5; ++i)
        reference.push_back (bank.latency (i));
    EXPECT_EQ (reference[0], 0);
    for (int i = 1; i < 5; ++i)
        EXPECT_GT (reference[(std::size_t) i], 0) << i;

    struct Setup { double rate; int block; int channels; };
    for (const auto& s : { Setup { 44100.0, 512, 2 }, Setup { 48000.0, 64, 2 }, Setup { 96000.0, 1024, 1 },
                           Setup { 192000.0, 512, 2 }, Setup { 22050.0, 1, 1 } })
    {
        CompressorEngine engine;
        engine.prepare (s.rate, s.block, s.channels, {});
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (engine.latencySamples (i), reference[(std::size_t) i]) << s.rate << " index " << i;
        EXPECT_EQ (engine.latencySamples (-1), 0);
        EXPECT_EQ (engine.latencySamples (5), 0);
    }

    std::string table;
    for (int i = 0; i < 5; ++i)
        table += (i ? " " : "") + std::to_string (reference[(std::size_t) i]);
    RecordProperty ("latency_per_rate_index", table);

    // Mix, listen, bypass and delta never move the reported latency.
    struct Case { const char* what; void (*set) (ParameterSnapshot&); };
    const Case cases[] = {
        { "mix 0", [] (ParameterSnapshot& s) { s.mix = 0.0f; } },
        { "mix 0.5", [] (ParameterSnapshot& s) { s.mix = 0.5f; } },
        { "dry 0", [] (ParameterSnapshot& s) { s.dry = 0.0f; } },
        { "listen", [] (ParameterSnapshot& s) { s.scListen = true; } },
        { "bypass", [] (ParameterSnapshot& s) { s.bypass = true; } },
        { "delta", [] (ParameterSnapshot& s) { s.delta = true; } },
    };
    for (int os = 0; os < 5; ++os)
        for (const auto& c : cases)
        {
            CompressorEngine engine;
            ParameterSnapshot s;
            s.os = os;
            engine.prepare (48000.0, 256, 2, s);
            c.set (s);
            engine.setParameters (s);
            EXPECT_EQ (engine.requestedLatency(), reference[(std::size_t) os]) << c.what << " os " << os;
            Block b = multiTone (2, 1000, 48000.0);
            runInBlocks (engine, b);
            EXPECT_EQ (engine.requestedLatency(), reference[(std::size_t) os]) << c.what << " os " << os;
        }
}

// The processed signal really comes out that late: the lag that best explains the wet output as
// a copy of the input is the reported latency, at every rate.
TEST (EngineWetPath, WetSignalIsDelayedByTheReportedLatency)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int os = 0; os < 5; ++os)
        {
            CompressorEngine engine;
            ParameterSnapshot s;
            s.os = os;
            engine.prepare (rate, 512, 2, s);
            const Block input = multiTone (2, 8000, rate);
            Block b = input;
            runInBlocks (engine, b);
            const int latency = engine.latencySamples (os);
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (bestLag (input[c], b[c], 4000, 8000, latency + 12), latency) << rate << " os " << os;
        }
}

// Settled bypass, and mix 0 once its ramps are done, give the input delayed by exactly the latency,
// bit for bit, at every rate, with the noise floor on or off and whatever the input trim does.
// Every other input sample comes from a table: subnormals and -0 come back as they went in,
// although the engine reads subnormals as zero, and so does the input bound itself; beyond it the
// bound comes back with the sample's sign, for NaN and infinities +0. Host blocks of 97 samples
// send every table value through the input bound's four-wide loop and through its one-sample tail.
TEST (EngineWetPath, SettledBypassAndMixZeroGiveTheDelayedInputBitForBit)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min(), smallestNormal = std::numeric_limits<float>::min();
    const float largestSubnormal = std::nextafter (smallestNormal, 0.0f), bound = inputBound;
    struct Value { float in, out; };
    const Value values[] = {
        { tiny, tiny }, { -tiny, -tiny }, { 1.0e-40f, 1.0e-40f }, { -3.0e-39f, -3.0e-39f },
        { largestSubnormal, largestSubnormal }, { -largestSubnormal, -largestSubnormal },
        { 0.0f, 0.0f }, { -0.0f, -0.0f }, { smallestNormal, smallestNormal }, { -1.0e-30f, -1.0e-30f },
        { 3.25f, 3.25f }, { std::nextafter (bound, 0.0f), std::nextafter (bound, 0.0f) }, { bound, bound }, { -bound, -bound },
        { std::nextafter (bound, inf), bound }, { -1.0e20f, -bound }, { std::numeric_limits<float>::max(), bound },
        { -std::numeric_limits<float>::max(), -bound }, { inf, 0.0f }, { -inf, 0.0f }, { nan, 0.0f }, { -nan, 0.0f },
    };
    constexpr int count = (int) (sizeof (values) / sizeof (values[0]));

    enum Mode { bypassFromStart, mixZeroFromStart, bypassSwitchedOn, mixSwitchedToZero };
    struct Case { Mode mode; int noise; double rate; int hostBlock; };
    std::vector<Case> cases;
    for (Mode m : { bypassFromStart, mixZeroFromStart, bypassSwitchedOn, mixSwitchedToZero })
        for (int noise : { 0, 3 })
            cases.push_back ({ m, noise, m == mixSwitchedToZero && noise == 3 ? 44100.0 : 48000.0, noise == 0 ? 97 : 512 });

    for (const auto& c : cases)
        for (int os = 0; os < 5; ++os)
        {
            CompressorEngine engine;
            ParameterSnapshot s;
            s.os = os;
            s.noise = c.noise;
            s.inTrim = 9.0f;
            s.drive = 4.0f;
            s.character = 2;
            s.dry = 0.0f;
            if (c.mode == bypassFromStart)
                s.bypass = true;
            if (c.mode == mixZeroFromStart)
                s.mix = 0.0f;
            engine.prepare (c.rate, 256, 2, s);

            const int length = 6000;
            Block input = multiTone (2, length, c.rate), expectedInput = input;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; i += 2)
                {
                    const Value& v = values[(i / 2 + 5 * ch) % count];
                    input[ch][(std::size_t) i] = v.in;
                    expectedInput[ch][(std::size_t) i] = v.out;
                }
            Block b = input;
            int settled = 0;
            if (c.mode == bypassSwitchedOn || c.mode == mixSwitchedToZero)
            {
                runInBlocks (engine, b, 0, 1000, c.hostBlock);
                if (c.mode == bypassSwitchedOn)
                    s.bypass = true;
                else
                    s.mix = 0.0f;
                engine.setParameters (s);
                // 20 ms bypass ramp; or 20 ms mix ramp and then 10 ms wet-off.
                settled = 1000 + (int) std::floor (0.02 * c.rate) + (c.mode == mixSwitchedToZero ? (int) std::floor (0.01 * c.rate) + 1 : 0);
            }
            runInBlocks (engine, b, c.mode == bypassSwitchedOn || c.mode == mixSwitchedToZero ? 1000 : 0, length, c.hostBlock);

            const int latency = engine.latencySamples (os);
            int differing = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = settled; i < length; ++i)
                {
                    const float expected = i >= latency ? expectedInput[ch][(std::size_t) (i - latency)] : 0.0f;
                    differing += bitsOf (b[ch][(std::size_t) i]) != bitsOf (expected) ? 1 : 0;
                }
            EXPECT_EQ (differing, 0) << "mode " << c.mode << " noise " << c.noise << " os " << os << ": samples differ of "
                                     << 2 * (length - settled);
        }
}

// The dry reference is aligned with the wet signal: mixing them half and half, or adding the
// parallel dry path, neither cancels nor combs the tones (an offset of even one sample would).
TEST (EngineWetPath, DryReferenceIsAlignedWithTheWetSignal)
{
    struct Case { float mix; float dry; double expectedGain; };
    const Case cases[] = { { 0.5f, -48.0f, 1.0 }, { 0.5f, 0.0f, 1.5 }, { 1.0f, 0.0f, 2.0 }, { 0.25f, 6.0f, 1.0 + 0.25 * 1.99526 } };
    for (int os = 0; os < 5; ++os)
    {
        CompressorEngine wetOnly;
        ParameterSnapshot s;
        s.os = os;
        s = withUnityMakeup (s);
        wetOnly.prepare (48000.0, 512, 2, s);
        Block wet = multiTone (2, 12000, 48000.0);
        runInBlocks (wetOnly, wet);

        for (const auto& c : cases)
        {
            CompressorEngine engine;
            ParameterSnapshot m = s;
            m.mix = c.mix;
            m.dry = c.dry;
            engine.prepare (48000.0, 512, 2, m);
            Block b = multiTone (2, 12000, 48000.0);
            runInBlocks (engine, b);
            for (int ch = 0; ch < 2; ++ch)
            {
                // Per tone: the combined output keeps each tone's amplitude at the expected gain.
                for (double f : { 110.0, 1370.0, 2900.0 })
                {
                    const double a = amplitudeAt (b[ch], 4800, 12000, f, 48000.0);
                    const double w = amplitudeAt (wet[ch], 4800, 12000, f, 48000.0);
                    EXPECT_NEAR (a / w, c.expectedGain, 0.002 * c.expectedGain) << "os " << os << " mix " << c.mix << " dry " << c.dry << " f " << f;
                }
            }
        }
    }
}

// The dry reference makes its round trip while the mixer needs it and for one second after; a need
// within that second finds it warm, a later one primes it from the last 256 samples, so that in
// both cases the output is what an engine whose dry reference never stopped gives.
TEST (EngineWetPath, DryReferenceTailAndPriming)
{
    struct Case { int pauseSamples; bool expectStoppedBeforeReturn; };
    const Case cases[] = { { 24000, false }, { 96000, true } };
    for (const auto& c : cases)
    {
        CompressorEngine engine, always;
        ParameterSnapshot s;
        s.mix = 0.5f;
        engine.prepare (48000.0, 512, 2, s);
        always.prepare (48000.0, 512, 2, s);
        Inspect x { engine };

        const int total = 4800 + c.pauseSamples + 9600;
        Block a = multiTone (2, total, 48000.0), b = a;
        runInBlocks (engine, a, 0, 4800);
        runInBlocks (always, b, 0, 4800);
        EXPECT_TRUE (x.dryReferenceActive());

        // Mix up to 100 %: the mixer settles after 20 ms; the second engine stops just short of it.
        s.mix = 1.0f;
        ParameterSnapshot t = s;
        t.mix = 0.999f;
        engine.setParameters (s);
        always.setParameters (t);
        runInBlocks (engine, a, 4800, 4800 + c.pauseSamples);
        runInBlocks (always, b, 4800, 4800 + c.pauseSamples);
        EXPECT_EQ (x.dryReferenceActive(), ! c.expectStoppedBeforeReturn) << c.pauseSamples;
        if (c.expectStoppedBeforeReturn)
        {
            EXPECT_EQ (x.dryReferenceTail(), 0);
        }

        s.mix = 0.5f;
        engine.setParameters (s);
        always.setParameters (s);
        // Right after the return the dry reference matches the one that never stopped (a cold
        // oversampler would start with a long transient instead). Only its colour EQ, which starts
        // again from cleared states, differs for a few samples.
        Inspect y { always };
        double firstBlocks = 0.0;
        const int first = 4800 + c.pauseSamples;
        for (int pos = first; pos < first + 1024; pos += 64)
        {
            runInBlocks (engine, a, pos, pos + 64, 64);
            runInBlocks (always, b, pos, pos + 64, 64);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = pos == first ? 8 : 0; i < 64; ++i)
                    firstBlocks = std::max (firstBlocks, (double) std::abs (x.dryReference (ch)[i] - y.dryReference (ch)[i]));
        }
        EXPECT_LT (firstBlocks, 1e-5) << c.pauseSamples;
        runInBlocks (engine, a, 4800 + c.pauseSamples + 1024, total);
        runInBlocks (always, b, 4800 + c.pauseSamples + 1024, total);
        EXPECT_TRUE (x.dryReferenceActive());
        // Once the mix ramp is back at 0.5, both engines mix the same wet and reference.
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 4800 + c.pauseSamples + 960; i < total; ++i)
                worst = std::max (worst, (double) std::abs (a[ch][(std::size_t) i] - b[ch][(std::size_t) i]));
        EXPECT_LT (worst, 1e-5) << c.pauseSamples;
    }

    // The tail is one second counted in samples from the last sub-block that needed it.
    CompressorEngine engine;
    ParameterSnapshot s;
    s.mix = 0.5f;
    engine.prepare (48000.0, 480, 2, s);
    Inspect x { engine };
    Block b = multiTone (2, 48000 + 960 + 2400, 48000.0);
    runInBlocks (engine, b, 0, 960, 480);
    s.mix = 1.0f;
    engine.setParameters (s);
    runInBlocks (engine, b, 960, 1920, 480); // the mix ramp (960 samples) still needs the reference
    EXPECT_TRUE (x.dryReferenceActive());
    EXPECT_EQ (x.dryReferenceTail(), 48000);
    runInBlocks (engine, b, 1920, 1920 + 48000 - 480, 480);
    EXPECT_TRUE (x.dryReferenceActive());
    EXPECT_EQ (x.dryReferenceTail(), 480);
    runInBlocks (engine, b, 1920 + 48000 - 480, 1920 + 48000, 480);
    EXPECT_TRUE (x.dryReferenceActive()); // its last sub-block still ran
    EXPECT_EQ (x.dryReferenceTail(), 0);
    runInBlocks (engine, b, 1920 + 48000, 1920 + 48000 + 480, 480);
    EXPECT_FALSE (x.dryReferenceActive());
}

// At 1x the dry reference is never oversampled; its colour EQ runs exactly while the mixer needs
// it and starts from cleared states after each idle period.
TEST (EngineWetPath, AtOneTimesTheDryReferenceEqRunsOnlyWhileNeeded)
{
    CompressorEngine engine, fresh;
    ParameterSnapshot s;
    s.os = 0;
    s.character = 3; // Air: the EQ runs its shelf as well
    engine.prepare (48000.0, 512, 2, s);
    Inspect x { engine };
    Block a = multiTone (2, 2048, 48000.0);
    runInBlocks (engine, a);
    EXPECT_FALSE (x.dryEqActive());

    // While idle, whatever its records hold is forgotten before they are used again.
    for (int bank = 0; bank < 2; ++bank)
        for (int r = 2; r < 4; ++r)
        {
            x.colourEq (bank, r).lowPass.s1 = 0.3;
            x.colourEq (bank, r).shelf.s2 = -0.2;
        }

    // The same history in a twin, whose records were never touched, then mix 0.5 in both.
    fresh.prepare (48000.0, 512, 2, s);
    Block f = multiTone (2, 2048, 48000.0);
    runInBlocks (fresh, f);
    s.mix = 0.5f;
    engine.setParameters (s);
    fresh.setParameters (s);
    Block b = multiTone (2, 2048, 48000.0, 2048), g = b;
    runInBlocks (engine, b);
    runInBlocks (fresh, g);
    EXPECT_TRUE (x.dryEqActive());
    EXPECT_EQ (b.data, g.data);
    EXPECT_FALSE (x.dryReferenceActive()); // no round trip at 1x
}

//==============================================================================
// A character change crossfades the two colour banks over 30 ms: during it the wet signal is the
// blend of the outgoing and incoming character's paths, afterwards the incoming bank carries on.
// (The two engines that stay on one character differ from the switching one only by the history
// of their filters, which decays.)
TEST (EngineWetPath, CharacterCrossfadeBlendsTheTwoBanks)
{
    const double rate = 48000.0;
    const int start = 4800, length = start + 1440 + 24000;
    ParameterSnapshot punch;
    punch.character = 1;
    punch.drive = 7.0f;
    punch.os = 2;
    ParameterSnapshot silk = punch;
    silk.character = 3; // Air: a quarter of Punch's drive level and a +3 dB shelf

    CompressorEngine switching, fromEngine, toEngine;
    switching.prepare (rate, 512, 2, punch);
    fromEngine.prepare (rate, 512, 2, punch);
    toEngine.prepare (rate, 512, 2, silk);
    Inspect x { switching };

    // Bass and a high tone: the drive and the colour EQ both tell the characters apart.
    Block input (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            input[c][(std::size_t) i] = (float) (0.5 * std::sin (twoPi * 55.0 * i / rate + c) + 0.2 * std::sin (twoPi * 9000.0 * i / rate));
    Block a = input, p = input, q = input;
    runInBlocks (switching, a, 0, start);
    switching.setParameters (silk);
    runInBlocks (switching, a, start, length);
    runInBlocks (fromEngine, p);
    runInBlocks (toEngine, q);

    EXPECT_FALSE (x.crossfadeActive());
    EXPECT_EQ (x.activeBank(), 1);

    // The two characters differ clearly; the crossfade follows the raised-cosine blend of both.
    const int latency = switching.latencySamples (2);
    double difference = 0.0, worst = 0.0;
    for (int i = start + latency; i < start + latency + 1440; ++i)
    {
        const float w = raisedCosine ((float) (i - start - latency + 1) / 1440.0f);
        for (int c = 0; c < 2; ++c)
        {
            const float expected = p[c][(std::size_t) i] + (q[c][(std::size_t) i] - p[c][(std::size_t) i]) * w;
            difference = std::max (difference, (double) std::abs (q[c][(std::size_t) i] - p[c][(std::size_t) i]));
            worst = std::max (worst, (double) std::abs (a[c][(std::size_t) i] - expected));
        }
    }
    EXPECT_GT (difference, 0.05);
    EXPECT_LT (worst, 0.05 * difference);
    // Afterwards the output is the incoming character's.
    double after = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = length - 2400; i < length; ++i)
            after = std::max (after, (double) std::abs (a[c][(std::size_t) i] - q[c][(std::size_t) i]));
    EXPECT_LT (after, 1e-4);
}

// The detector's shelf state is cleared when a crossfade starts from a character without the
// shelf (so that it starts from silence), and kept otherwise.
TEST (EngineWetPath, DetectorShelfIsClearedOnlyWhenTheOutgoingCharacterHasNone)
{
    struct Case { int from; int to; bool cleared; };
    const Case cases[] = { { 0, 3, true }, { 3, 1, false }, { 1, 3, true }, { 2, 0, true } };
    for (const auto& c : cases)
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.character = c.from;
        engine.prepare (48000.0, 512, 2, s);
        Inspect x { engine };
        for (int ch = 0; ch < 2; ++ch)
        {
            x.detectorShelf (ch).s1 = 0.25;
            x.detectorShelf (ch).s2 = -0.125;
        }
        s.character = c.to;
        engine.setParameters (s);
        // One sample of silence: cleared states stay exactly 0, kept ones only decay.
        Block b (2, 1);
        runInBlocks (engine, b);
        ASSERT_TRUE (x.crossfadeActive());
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (x.detectorShelf (ch).s1 == 0.0, c.cleared) << c.from << "->" << c.to;
            EXPECT_EQ (x.detectorShelf (ch).s2 == 0.0, c.cleared) << c.from << "->" << c.to;
        }
    }
}

// The incoming bank is a copy of the active one (states included) with the new character's row:
// drive levels, shelf gain and saturation settings in every rate, the colour EQ and detector drive.
TEST (EngineWetPath, IncomingBankTakesTheNewRowAndKeepsTheHistory)
{
    CompressorEngine engine;
    ParameterSnapshot s;
    s.character = 1;
    s.drive = 3.0f;
    s.unitSerial = 1104;
    engine.prepare (48000.0, 512, 2, s);
    Inspect x { engine };
    Block b = multiTone (2, 1024, 48000.0);
    runInBlocks (engine, b);

    const double state = x.colourEq (0, 0).lowPass.s1;
    const double drivePole = x.colourState (1, 0).firstDrive[1].onePoleState;
    s.character = 3;
    engine.setParameters (s);
    Block c = multiTone (2, 1, 48000.0, 1024);
    // Look at the banks right after the copy: one sample into the crossfade.
    runInBlocks (engine, c);
    ASSERT_TRUE (x.crossfadeActive());
    const ColourRow& air = colourRow (3);
    for (int rate = 0; rate < 5; ++rate)
    {
        ColourState& incoming = x.colourState (rate, 1);
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_FLOAT_EQ (incoming.firstDrive[(std::size_t) k].driveLevel, driveLevelOf (air)) << rate;
            EXPECT_EQ (incoming.secondDrive[(std::size_t) k].shelfDb, air[6]) << rate;
            EXPECT_EQ (incoming.saturation[(std::size_t) k].settings, air) << rate;
            EXPECT_EQ (incoming.saturation[(std::size_t) k].varA, x.colourState (rate, 0).saturation[(std::size_t) k].varA);
        }
        EXPECT_EQ (x.colourState (rate, 0).saturation[0].settings, colourRow (1)); // the outgoing bank keeps its row
    }
    for (int r = 0; r < 4; ++r)
    {
        EXPECT_EQ (x.colourEq (1, r).shelfDb, air[6]);
        EXPECT_FALSE (x.colourEq (1, r).shelfBypass());
        EXPECT_EQ (x.colourEq (1, r).eqEnabled, 1);
    }
    for (int k = 0; k < 2; ++k)
        EXPECT_FLOAT_EQ (x.detectorDrive (1, k).driveLevel, driveLevelOf (air));
    // The copy carried the filter states over (one more sample has run on each since).
    EXPECT_NE (x.colourEq (1, 0).lowPass.s1, 0.0);
    EXPECT_NEAR (x.colourEq (1, 0).lowPass.s1, x.colourEq (0, 0).lowPass.s1, 0.05);
    EXPECT_NE (state, 0.0);
    EXPECT_NE (drivePole, 0.0);
    EXPECT_NEAR (x.colourState (1, 1).firstDrive[1].onePoleState, x.colourState (1, 0).firstDrive[1].onePoleState, 1e-6);
}

//==============================================================================
// A rate switch sets every delay line to the new rate's latency, sets up the gain upsamplers with
// its factor and centroid and restarts its colour stages.
TEST (EngineWetPath, RateSwitchAlignsDelaysAndGainUpsamplers)
{
    struct Case { int from; int to; };
    for (const auto& c : { Case { 2, 1 }, Case { 0, 4 }, Case { 3, 0 } })
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.os = c.from;
        s.drive = 5.0f;
        engine.prepare (48000.0, 512, 2, s);
        Inspect x { engine };
        Block b = multiTone (2, 2048, 48000.0);
        runInBlocks (engine, b);

        s.os = c.to;
        engine.setParameters (s);
        runInBlocks (engine, b, 0, 960); // the fade-out ends on sample 960; the switch comes before the next
        ASSERT_EQ (x.currentOversampling(), c.from);
        Block one (2, 1);
        runInBlocks (engine, one);
        ASSERT_EQ (x.currentOversampling(), c.to);

        const auto latency = (std::size_t) engine.latencySamples (c.to);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (x.dryDelay (ch).getDelay(), latency);
            EXPECT_EQ (x.cellGainDelay (ch).getDelay(), latency);
            EXPECT_EQ (x.listenDelay (ch).getDelay(), latency);
        }
        EXPECT_EQ (x.crossTermDelay().getDelay(), latency);

        OversamplerBank bank;
        bank.prepare (2, 512);
        GainUpsampler expected;
        expected.prepare (512);
        expected.setup (1 << c.to, bank.centroid (c.to));
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ (x.gainUpsampler (k).factor(), 1 << c.to);
            for (int j = 0; j < 16; ++j)
            {
                EXPECT_EQ (x.gainUpsampler (k).phaseOffset (j), expected.phaseOffset (j));
                EXPECT_EQ (x.gainUpsampler (k).phaseFraction (j), expected.phaseFraction (j));
            }
        }
    }
}

// Gain application in mid/side form: equal mid and side gains scale both channels alike; a side
// gain of 0 leaves both channels the mid signal times the mid gain.
TEST (EngineWetPath, MidSideGainApplication)
{
    struct Case { float mid; float side; };
    for (const auto& c : { Case { 0.5f, 0.5f }, Case { 0.8f, 0.0f }, Case { 0.25f, 1.0f } })
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        s.os = 0;
        engine.prepare (48000.0, 64, 2, s);
        Inspect x { engine };
        x.setStageValues (0.0f, 1.0f);
        Block b = multiTone (2, 64, 48000.0);
        const Block in = b;
        for (int j = 0; j < 64; ++j)
        {
            x.upsampledGain (0)[j] = c.mid;
            x.upsampledGain (1)[j] = c.side;
            x.upsampledCrossTerm()[j] = (c.mid - c.side) * 0.5f;
        }
        x.applyOversampled (2, 64, true, x.colourState (0, 0), b.pointers.data());
        for (int j = 0; j < 64; ++j)
        {
            const float l = in[0][(std::size_t) j], r = in[1][(std::size_t) j];
            const float mid = (l + r) * 0.5f * c.mid, side = (l - r) * 0.5f * c.side;
            // The drive and saturation stages at drive 0 add only terms of order 1e-5.
            EXPECT_NEAR (b[0][(std::size_t) j], mid + side, 1e-4f) << j;
            EXPECT_NEAR (b[1][(std::size_t) j], mid - side, 1e-4f) << j;
        }
    }
}

//==============================================================================
// At drive 0 the only distortion is the saturation stage's polynomial: its even term makes the
// second harmonic 3.209e-5 x level x A^2 / 2 and its odd term the third, scaled per character by
// the colour table, at every rate.
TEST (EngineWetPath, DistortionAtDriveZeroIsThePolynomialOnly)
{
    const double rate = 48000.0, f = 1000.0, amplitude = 0.5;
    // Third-harmonic coefficient of |sin| sin (numerically, one period).
    double b3 = 0.0;
    for (int k = 0; k < 100000; ++k)
    {
        const double t = twoPi * (k + 0.5) / 100000.0;
        b3 += std::abs (std::sin (t)) * std::sin (t) * std::sin (3.0 * t);
    }
    b3 = std::abs (b3 * 2.0 / 100000.0);

    for (int character = 0; character < 4; ++character)
        for (int os : { 0, 1, 4 })
        {
            const ColourRow& row = colourRow (character);
            const double level = std::pow (10.0, row[0] / 20.0);
            const double h2 = std::pow (10.0, row[1] / 20.0) * level * 3.209e-5 * amplitude * amplitude / 2.0;
            const double h3 = std::pow (10.0, row[2] / 20.0) * level * 1.95e-5 * amplitude * amplitude * b3;

            CompressorEngine engine;
            ParameterSnapshot s;
            s.os = os;
            s.character = character;
            s = withUnityMakeup (s, rate, 1);
            engine.prepare (rate, 512, 1, s);
            Block b = sine (1, 48000 + 9600, f, rate, amplitude);
            runInBlocks (engine, b);
            const int from = 9600, to = 48000 + 9600;
            const double fundamental = amplitudeAt (b[0], from, to, f, rate);
            EXPECT_NEAR (fundamental / amplitude, 1.0, 0.02) << character << " os " << os;
            // The colour EQ and coupling filters shape the harmonics slightly; 5 % covers them.
            EXPECT_NEAR (amplitudeAt (b[0], from, to, 2.0 * f, rate) / fundamental, h2 / amplitude, 0.05 * h2 / amplitude)
                << "character " << character << " os " << os;
            EXPECT_NEAR (amplitudeAt (b[0], from, to, 3.0 * f, rate) / fundamental, h3 / amplitude, 0.05 * h3 / amplitude)
                << "character " << character << " os " << os;
        }
}

// Each rate's saturation stages run the averaged form at 160 kHz and above, the plain one below.
TEST (EngineWetPath, SaturationFormFollowsTheStageRate)
{
    struct Case { double rate; bool highRate[5]; };
    const Case cases[] = {
        { 44100.0, { false, false, true, true, true } },
        { 48000.0, { false, false, true, true, true } },
        { 96000.0, { false, true, true, true, true } },
        { 192000.0, { true, true, true, true, true } },
    };
    for (const auto& c : cases)
    {
        CompressorEngine engine;
        engine.prepare (c.rate, 128, 2, {});
        Inspect x { engine };
        for (int i = 0; i < 5; ++i)
            for (int bank = 0; bank < 2; ++bank)
                for (int k = 0; k < 2; ++k)
                {
                    EXPECT_EQ (x.colourState (i, bank).saturation[(std::size_t) k].highRate, c.highRate[i]) << c.rate << " index " << i;
                    EXPECT_EQ (x.colourState (i, bank).firstDrive[(std::size_t) k].sampleRate, c.rate * (1 << i));
                }
    }
}

// The colour values of the unit (5..9 of each channel) reach the stages of every rate and bank,
// the coupling filters, the colour EQ and the detector drive.
TEST (EngineWetPath, UnitVariationReachesTheColourStages)
{
    struct Case { int serial; int tolerance; };
    for (const auto& c : { Case { 733, 1 }, Case { 1104, 2 }, Case { 2, 1 }, Case { 1, 2 } })
    {
        CompressorEngine engine;
        ParameterSnapshot s;
        engine.prepare (48000.0, 128, 2, s);
        s.unitSerial = c.serial;
        s.tolerance = c.tolerance;
        engine.setParameters (s);
        Inspect x { engine };
        const UnitVariation u = makeUnitVariation (c.serial, c.tolerance);
        for (int k = 0; k < 2; ++k)
        {
            const float upper = u.get (k, UnitVariation::saturationUpper), lower = u.get (k, UnitVariation::saturationLower);
            const float input = u.get (k, UnitVariation::inputColour), output = u.get (k, UnitVariation::outputColour);
            const float trim = (float) std::pow (10.0, u.get (k, UnitVariation::outputTrim) / 20.0);
            for (int rate = 0; rate < 5; ++rate)
                for (int bank = 0; bank < 2; ++bank)
                {
                    ColourState& st = x.colourState (rate, bank);
                    EXPECT_EQ (st.saturation[(std::size_t) k].varA, upper);
                    EXPECT_EQ (st.saturation[(std::size_t) k].varB, lower);
                    EXPECT_FLOAT_EQ (st.saturation[(std::size_t) k].outputGain, trim);
                    EXPECT_EQ (st.firstDrive[(std::size_t) k].variation, input);
                    EXPECT_EQ (st.secondDrive[(std::size_t) k].variation, output);
                }
            EXPECT_EQ (x.preFilter (k).variation, input);
            EXPECT_EQ (x.postFilter (k).variation, output);
            EXPECT_EQ (x.dryReferenceFilter (k).variation, output);
            // The coupling filters were redesigned for their new corners.
            DoubleBiquad nominal;
            nominal.sampleRate = 48000.0;
            nominal.variation = output;
            nominal.design();
            EXPECT_EQ (x.postFilter (k).getB0(), nominal.getB0());
            for (int bank = 0; bank < 2; ++bank)
            {
                EXPECT_EQ (x.detectorDrive (bank, k).variation, input);
                EXPECT_EQ (x.colourEq (bank, k).variation, output);
                EXPECT_EQ (x.colourEq (bank, 2 + k).variation, output);
            }
        }
    }
}

//==============================================================================
// While the parameters stay still, the output does not depend on how the host cuts the audio into
// blocks.
TEST (EngineWetPath, OutputDoesNotDependOnTheHostBlockSize)
{
    for (int os = 0; os < 5; ++os)
    {
        ParameterSnapshot s;
        s.os = os;
        s.drive = 6.0f;
        s.character = 1 + os % 3;
        s.mix = 0.7f;
        s.dry = -6.0f;
        s.inTrim = 4.0f;
        s.outTrim = -2.0f;
        s.headroom = 14.0f;
        CompressorEngine whole, pieces;
        whole.prepare (48000.0, 512, 2, s);
        pieces.prepare (48000.0, 512, 2, s);
        Block a = multiTone (2, 9000, 48000.0), b = a;
        runInBlocks (whole, a, 0, 9000, 9000);
        std::mt19937 random (1234u + (unsigned) os);
        for (int pos = 0; pos < 9000;)
        {
            const int n = std::min (1 + (int) (random() % 700u), 9000 - pos);
            runInBlocks (pieces, b, pos, pos + n, n);
            pos += n;
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 9000; ++i)
                ASSERT_EQ (bitsOf (a[c][(std::size_t) i]), bitsOf (b[c][(std::size_t) i])) << "os " << os << " ch " << c << " at " << i;
    }
}
