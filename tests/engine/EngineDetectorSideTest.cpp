// The detector side of the engine's sub-block: the key signal (internal or external), the detector
// shelf, the sidechain filter and the stereo matrix on it, the opto cell, and the gain curves that
// the wet path and the output stage read.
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
// Read access to the engine's detector-side members and work buffers for these tests.
struct CompressorEngineInspector
{
    const CompressorEngine& e;

    const float* detectorSignal (int c) const { return e.detectorSignal[c].data(); }
    const float* listenSignal (int c) const { return e.listenSignal[c].data(); }
    const float* cellGain (int c) const { return e.cellGain[c].data(); }
    const float* totalGain (int c) const { return e.totalGain[c].data(); }
    const float* upsampledGain (int c) const { return e.upsampledGain[c].data(); }
    const float* makeupCurve() const { return e.makeupCurve.data(); }
    const float* msFlags() const { return e.msFlags.data(); }
    const float* linkCurve() const { return e.linkCurve.data(); }
    const float* crossTerm() const { return e.crossTerm.data(); }
    const float* upsampledCrossTerm() const { return e.upsampledCrossTerm.data(); }
    const float* inTrimCurve() const { return e.inTrimCurve.data(); }
    const float* gainCurve() const { return e.gainCurve.data(); }
    const float* characterCurve() const { return e.characterCurve.data(); }
    int characterFrom() const { return e.characterFrom; }
    int characterTo() const { return e.characterTo; }
    float driveNow() const { return e.driveNow; }
    float headroomNow() const { return e.headroomNow; }
    int latency() const { return e.latencySamples (e.currentOversampling); }
    int factor() const { return 1 << e.currentOversampling; }
    double centroid() const { return e.currentOversampling > 0 ? e.bankCentroid (e.currentOversampling) : 0.0; }
    const SidechainFilter& sidechainFilter() const { return e.sidechainFilter; }
    const OptoCell& cell() const { return e.cell; }
};
} // namespace morvast

using namespace morvast;
using namespace morvast::test;

namespace
{
using Inspect = CompressorEngineInspector;
constexpr double rate = 48000.0;

// Two tones per channel (different per channel), continuous across blocks through `offset`.
Block music (int channels, int samples, long offset, double amplitude = 0.4, int seed = 0)
{
    Block b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const double t = (double) (offset + i);
            const double f1 = 220.0 * (1 + c + seed), f2 = 3100.0 + 700.0 * (c + seed);
            b[c][(std::size_t) i] = (float) (amplitude * (0.7 * std::sin (twoPi * f1 * t / rate + c)
                                                          + 0.3 * std::sin (twoPi * f2 * t / rate)));
        }
    return b;
}

// A sine of the given peak amplitude per channel.
Block sine (int samples, long offset, double left, double right, double frequency = 1000.0)
{
    Block b (2, samples);
    for (int i = 0; i < samples; ++i)
    {
        const double s = std::sin (twoPi * frequency * (double) (offset + i) / rate);
        b[0][(std::size_t) i] = (float) (left * s);
        b[1][(std::size_t) i] = (float) (right * s);
    }
    return b;
}

// The engine's key before the detector shelf, rebuilt from the same building blocks: the coupling
// high-pass, the input trim (the engine's own per-sample trim curve) and the character's detector
// drive at the sub-block's headroom and drive values. A character change runs the incoming
// character's drive on a copy of the outgoing records (their history included) and crossfades the
// two with the character curve.
struct KeyReference
{
    DoubleBiquad pre[2];
    ColourFilter drive[2], incoming[2];
    bool crossfading = false;

    explicit KeyReference (int character)
    {
        for (int c = 0; c < 2; ++c)
        {
            pre[c].sampleRate = rate;
            pre[c].design();
            pre[c].clear();
            drive[c].eqEnabled = 0;
            drive[c].sampleRate = rate;
            drive[c].design();
            drive[c].clear();
            loadColourRow (drive[c], colourRow (character));
            drive[c].clear();
        }
    }

    void beginCrossfade (int character)
    {
        for (int c = 0; c < 2; ++c)
        {
            incoming[c] = drive[c];
            loadColourRow (incoming[c], colourRow (character));
        }
        crossfading = true;
    }

    void endCrossfade()
    {
        drive[0] = incoming[0];
        drive[1] = incoming[1];
        crossfading = false;
    }

    static void runDrive (ColourFilter* records, float* const* x, int ch, int n, float headroom, float amount)
    {
        if (ch > 1)
            DriveStage (records[0], records[1]).process (x, n, headroom, amount);
        else
            DriveStage (records[0]).process (x, n, headroom, amount);
    }

    void process (float* const* x, int ch, int n, const float* trim, float headroom, float amount, const float* curve)
    {
        DoubleBiquad::process (pre[0], pre[1], x, ch, n);
        for (int c = 0; c < ch; ++c)
            for (int i = 0; i < n; ++i)
                x[c][i] *= trim[i];
        if (! crossfading)
        {
            runDrive (drive, x, ch, n, headroom, amount);
            return;
        }
        std::vector<float> copy[2];
        float* other[2] = { nullptr, nullptr };
        for (int c = 0; c < ch; ++c)
        {
            copy[c].assign (x[c], x[c] + n);
            other[c] = copy[c].data();
        }
        runDrive (incoming, other, ch, n, headroom, amount);
        runDrive (drive, x, ch, n, headroom, amount);
        for (int c = 0; c < ch; ++c)
            for (int i = 0; i < n; ++i)
                x[c][i] += (other[c][i] - x[c][i]) * curve[i];
    }
};

CellSettings cellSettingsFor (const ParameterSnapshot& s)
{
    const EffectiveTimes t = CompressorEngine::effectiveTimes (s);
    CellSettings k;
    k.threshold = s.threshold;
    k.ratio = s.ratio;
    k.headroom = s.headroom;
    k.cell = s.cell;
    k.arMode = t.arMode;
    k.attack = t.attack;
    k.release = t.release;
    k.character = std::clamp (s.character, 0, 3);
    return k;
}
} // namespace

//==============================================================================
// With the internal key the detector sees the main signal after the coupling filter, the input
// trim and the detector drive; the sidechain filter, when on, works on that key with the trim
// undone, and the listen signal is always the key before the trim, delayed by the latency.
TEST (EngineDetectorSide, InternalKeyIsTheTrimmedDrivenInputAndListenIsItBeforeTheTrim)
{
    struct Case
    {
        int channels, os;
        float trimDb, laterTrimDb; // the trim moves to laterTrimDb before the third block
        float drive;
        int character, laterCharacter; // the character changes before the third block as well
        float headroom, scHpf, scTilt;
        int scBand;
    };
    const Case cases[] = {
        { 2, 0, 0.0f, 0.0f, 0.0f, 0, 0, 18.0f, 0.0f, 0.0f, 0 },
        { 2, 1, 9.0f, 9.0f, 0.0f, 1, 1, 18.0f, 0.0f, 0.0f, 0 },
        { 2, 2, -6.0f, 4.0f, 3.0f, 2, 2, 24.0f, 0.0f, 0.0f, 0 },
        { 1, 1, 6.0f, -3.0f, 5.0f, 0, 0, 12.0f, 0.0f, 0.0f, 0 },
        { 2, 0, 12.0f, 12.0f, 0.0f, 0, 0, 18.0f, 150.0f, 0.0f, 0 },
        { 2, 1, -9.0f, 3.0f, 2.0f, 1, 1, 18.0f, 80.0f, 4.0f, 2 },
        { 1, 0, 6.0f, 0.0f, 0.0f, 2, 2, 18.0f, 0.0f, -3.0f, 1 },
        { 2, 1, 3.0f, 3.0f, 4.0f, 0, 1, 18.0f, 0.0f, 0.0f, 0 },
        { 1, 0, 0.0f, -6.0f, 6.0f, 2, 0, 18.0f, 200.0f, 0.0f, 0 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "channels " << k.channels << " os " << k.os << " trim " << k.trimDb << "/"
                                         << k.laterTrimDb << " character " << k.character << "/" << k.laterCharacter
                                         << " hpf " << k.scHpf << " tilt " << k.scTilt << " band " << k.scBand);
        CompressorEngine engine;
        ParameterSnapshot s;
        s.threshold = -20.0f;
        s.stereoMode = 2; // Dual: detector and listen are the key itself
        s.scListen = true; // the listen line delays only while it is heard
        s.os = k.os;
        s.inTrim = k.trimDb;
        s.drive = k.drive;
        s.character = k.character;
        s.headroom = k.headroom;
        s.scHpf = k.scHpf;
        s.scTilt = k.scTilt;
        s.scBand = k.scBand;
        engine.prepare (rate, 512, k.channels, s);
        const Inspect x { engine };
        const int latency = x.latency();
        ASSERT_EQ (latency > 0, k.os > 0);

        KeyReference reference (k.character);
        SidechainFilter filter;
        filter.prepare (rate, { k.scHpf, k.scTilt, k.scBand });
        const bool filterOn = k.scHpf >= 20.0f || k.scTilt != 0.0f || k.scBand > 0;
        ASSERT_EQ (x.sidechainFilter().isActive(), filterOn);

        std::vector<std::vector<float>> expectedListen ((std::size_t) k.channels);
        const int n = 480;
        long offset = 0;
        for (int block = 0; block < 7; ++block, offset += n)
        {
            if (block == 2)
            {
                s.inTrim = k.laterTrimDb;
                s.character = k.laterCharacter;
                engine.setParameters (s);
                if (k.laterCharacter != k.character)
                    reference.beginCrossfade (k.laterCharacter);
            }
            if (block == 5 && reference.crossfading)
                reference.endCrossfade(); // 1440 samples: blocks 2, 3 and 4
            Block in = music (k.channels, n, offset);
            Block key = in;
            run (engine, in);
            ASSERT_EQ (x.characterFrom() != x.characterTo(), reference.crossfading) << block;

            const float* trim = x.inTrimCurve();
            reference.process (key.ptr(), k.channels, n, trim, x.headroomNow(), x.driveNow(), x.characterCurve());
            // The listen signal is the key without the trim; an active filter works on it, and the
            // detector gets the trim back.
            Block listen = key;
            for (int c = 0; c < k.channels; ++c)
                for (int i = 0; i < n; ++i)
                    listen[c][(std::size_t) i] *= 1.0f / trim[i];
            if (filterOn)
            {
                filter.process (listen.ptr(), k.channels, n);
                for (int c = 0; c < k.channels; ++c)
                    for (int i = 0; i < n; ++i)
                        key[c][(std::size_t) i] = listen[c][(std::size_t) i] / (1.0f / trim[i]);
            }

            for (int c = 0; c < k.channels; ++c)
            {
                auto& stream = expectedListen[(std::size_t) c];
                stream.insert (stream.end(), listen[c].begin(), listen[c].end());
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (bitsOf (x.detectorSignal (c)[i]), bitsOf (key[c][(std::size_t) i]))
                        << "detector, block " << block << " channel " << c << " sample " << i;
                    const long at = offset + i - latency;
                    const float expected = at < 0 ? 0.0f : stream[(std::size_t) at];
                    ASSERT_EQ (bitsOf (x.listenSignal (c)[i]), bitsOf (expected))
                        << "listen, block " << block << " channel " << c << " sample " << i;
                }
            }
        }
    }
}

// At 1x the wet path's input drive and the detector's drive are the same stage on the same signal,
// run once while their records agree. A switch into 1x starts the wet path's records from rest
// while the detector's keep their history, so that from then on both run: the key stays the
// detector's own, bit for bit, before, across and after the switch, one and two channels.
TEST (EngineDetectorSide, KeyKeepsItsOwnDriveAcrossASwitchToTheBaseRate)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << channels << " channels");
        CompressorEngine engine;
        ParameterSnapshot s;
        s.threshold = -20.0f;
        s.stereoMode = 2; // Dual: the detector signal is the key itself
        s.os = 1;
        s.drive = 6.0f;
        s.character = 2;
        engine.prepare (rate, 512, channels, s);
        const Inspect x { engine };
        KeyReference reference (s.character);

        const int n = 480;
        long offset = 0;
        for (int block = 0; block < 10; ++block, offset += n)
        {
            if (block == 2)
            {
                s.os = 0;
                engine.setParameters (s);
            }
            Block in = music (channels, n, offset, 0.8);
            Block key = in;
            run (engine, in);
            reference.process (key.ptr(), channels, n, x.inTrimCurve(), x.headroomNow(), x.driveNow(), x.characterCurve());
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (bitsOf (x.detectorSignal (c)[i]), bitsOf (key[c][(std::size_t) i]))
                        << "block " << block << " channel " << c << " sample " << i;
        }
        EXPECT_EQ (x.factor(), 1); // the switch has happened
    }
}

// The cell gets exactly the detector signal, the link curve and the character curve; the total
// gain is cell gain x make-up x gain parameter, and the meter shows the cell's reduction alone.
TEST (EngineDetectorSide, CellGainsAndGainCurvesFollowTheDetectorSignal)
{
    CompressorEngine engine;
    ParameterSnapshot s;
    s.threshold = -15.0f;
    s.ratio = 4.0f;
    s.stereoMode = 1;
    s.linkAmt = 0.5f;
    s.os = 0; // the upsampled gain is the total gain itself
    s.unitSerial = 1104;
    s.tolerance = 2;
    engine.prepare (rate, 512, 2, s);
    const Inspect x { engine };

    // The same cell on its own, with the same settings and unit.
    OptoCell twin;
    twin.prepare (rate);
    twin.setParameters (cellSettingsFor (s));
    const UnitVariation unit = makeUnitVariation (1104, 2);
    twin.applyTolerance (&unit.values[0][0]);
    twin.reset();
    twin.setCharacters (0, 0);

    std::vector<float> gains[2] = { std::vector<float> (480), std::vector<float> (480) };
    std::vector<float> makeup (480);
    float* gainPointers[2] = { gains[0].data(), gains[1].data() };
    bool compressed = false, sawMorph = false, differentChannels = false;
    for (int block = 0; block < 20; ++block)
    {
        if (block == 3)
            s.character = 1; // a 1440-sample crossfade: three whole blocks
        if (block == 5)
            s.gain = 6.0f;
        if (block == 8)
            s.ratio = 8.0f;
        if (block == 11)
            s.arMode = 0;
        engine.setParameters (s);
        if (block == 3 || block == 8 || block == 11)
            twin.setParameters (cellSettingsFor (s));

        Block in = music (2, 480, block * 480L);
        for (float& v : in[1])
            v *= 0.2f;
        run (engine, in);

        const float* det[2] = { x.detectorSignal (0), x.detectorSignal (1) };
        twin.setCharacters (x.characterFrom(), x.characterTo());
        twin.process (det, x.linkCurve(), gainPointers, makeup.data(), 2, 480, x.characterCurve());
        sawMorph = sawMorph || x.characterFrom() != x.characterTo();

        float smallest = 1.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 480; ++i)
            {
                const float g = x.cellGain (c)[i];
                ASSERT_EQ (bitsOf (g), bitsOf (gains[c][(std::size_t) i])) << block << " " << c << " " << i;
                const float total = g * x.makeupCurve()[i] * x.gainCurve()[i];
                ASSERT_EQ (bitsOf (x.totalGain (c)[i]), bitsOf (total)) << block << " " << c << " " << i;
                ASSERT_EQ (bitsOf (x.upsampledGain (c)[i]), bitsOf (total)) << block << " " << c << " " << i;
                smallest = std::min (smallest, g);
            }
        for (int i = 0; i < 480; ++i)
        {
            ASSERT_EQ (bitsOf (x.makeupCurve()[i]), bitsOf (makeup[(std::size_t) i])) << block << " " << i;
            ASSERT_EQ (x.linkCurve()[i], 0.5f);
            differentChannels = differentChannels || x.cellGain (0)[i] != x.cellGain (1)[i];
        }
        EXPECT_EQ (engine.gainReductionDb(), CompressorEngine::reductionDbForGain (smallest)) << block;
        compressed = compressed || engine.gainReductionDb() > 3.0f;
    }
    EXPECT_TRUE (compressed);
    EXPECT_TRUE (sawMorph);
    EXPECT_TRUE (differentChannels);
}

// An external key with fewer channels is repeated, a stereo key on a mono bus is averaged, and
// the key reaches the detector without the input trim, with or without the sidechain filter.
TEST (EngineDetectorSide, ExternalKeyAdaptsToTheChannelCountAndIgnoresTheTrim)
{
    struct Case { int mainChannels, keyChannels; float scHpf; };
    const Case cases[] = { { 1, 2, 0.0f }, { 2, 1, 0.0f }, { 2, 2, 0.0f }, { 1, 1, 0.0f }, { 1, 3, 0.0f },
                           { 2, 3, 0.0f }, { 1, 2, 120.0f }, { 2, 1, 120.0f }, { 2, 2, 300.0f } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "main " << k.mainChannels << " key " << k.keyChannels << " hpf " << k.scHpf);
        CompressorEngine engine;
        ParameterSnapshot s;
        s.extSc = true;
        s.inTrim = 12.0f;
        s.stereoMode = 2;
        s.os = 0;
        s.threshold = -20.0f;
        s.scHpf = k.scHpf;
        engine.prepare (rate, 512, k.mainChannels, s);
        const Inspect x { engine };
        SidechainFilter filter;
        filter.prepare (rate, { k.scHpf, 0.0f, 0 });

        for (int block = 0; block < 4; ++block)
        {
            Block in = music (k.mainChannels, 256, block * 256L);
            Block key = music (k.keyChannels, 256, block * 256L, 0.3, 2);
            Block expected (k.mainChannels, 256);
            for (int c = 0; c < k.mainChannels; ++c)
                for (int i = 0; i < 256; ++i)
                    expected[c][(std::size_t) i] = (k.mainChannels == 1 && k.keyChannels >= 2)
                                                       ? (key[0][(std::size_t) i] + key[1][(std::size_t) i]) * 0.5f
                                                       : key[std::min (c, k.keyChannels - 1)][(std::size_t) i];
            if (k.scHpf > 0.0f)
                filter.process (expected.ptr(), k.mainChannels, 256);
            run (engine, in, &key);

            for (int c = 0; c < k.mainChannels; ++c)
                for (int i = 0; i < 256; ++i)
                {
                    ASSERT_EQ (bitsOf (x.detectorSignal (c)[i]), bitsOf (expected[c][(std::size_t) i])) << block << " " << c << " " << i;
                    ASSERT_EQ (bitsOf (x.listenSignal (c)[i]), bitsOf (expected[c][(std::size_t) i])) << block << " " << c << " " << i;
                }
        }
        EXPECT_GT (engine.gainReductionDb(), 0.5f);
    }
}

// No sidechain buffer (or no channels in it) keeps the internal key even with extSc on.
TEST (EngineDetectorSide, NoSidechainBufferKeepsTheInternalKey)
{
    struct Case { bool nullKey; int keyChannels; };
    for (const auto& k : { Case { true, 2 }, Case { false, 0 }, Case { true, 0 } })
    {
        CompressorEngine withKey, internal;
        ParameterSnapshot s;
        s.threshold = -20.0f;
        s.inTrim = 5.0f;
        internal.prepare (rate, 512, 2, s);
        s.extSc = true;
        withKey.prepare (rate, 512, 2, s);
        const Inspect x { withKey }, y { internal };
        Block key = music (2, 400, 0, 0.8, 3);
        for (int block = 0; block < 5; ++block)
        {
            Block a = music (2, 400, block * 400L), b = a;
            withKey.process (a.ptr(), 2, 400, k.nullKey ? nullptr : key.ptr(), k.keyChannels);
            run (internal, b);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 400; ++i)
                {
                    ASSERT_EQ (bitsOf (x.detectorSignal (c)[i]), bitsOf (y.detectorSignal (c)[i])) << k.nullKey << " " << block;
                    ASSERT_EQ (bitsOf (a[c][(std::size_t) i]), bitsOf (b[c][(std::size_t) i])) << k.nullKey << " " << block;
                }
            EXPECT_EQ (withKey.gainReductionDb(), internal.gainReductionDb());
        }
        EXPECT_GT (internal.gainReductionDb(), 1.0f);
    }
}

// Turning the external key on crossfades the key over 20 ms with the raised cosine while the
// reciprocal trim follows 1 / (trim + (1 - trim) w); losing the sidechain crossfades back, with an
// external key of zeros meanwhile.
TEST (EngineDetectorSide, ExternalKeyCrossfadesWithTheTrimFollowing)
{
    CompressorEngine blended, internal;
    ParameterSnapshot s;
    s.inTrim = -6.0f;
    s.stereoMode = 2;
    s.os = 0; // no listen delay
    blended.prepare (rate, 512, 2, s);
    internal.prepare (rate, 512, 2, s);
    const Inspect x { blended }, y { internal };
    const float trim = dB (-6.0f);

    const int n = 480;
    int sinceSwitch = 0;
    for (int block = 0; block < 10; ++block)
    {
        // Blocks 1..3: the key turns external (960 samples of crossfade, then resting on it);
        // blocks 5..: no sidechain buffer, back to the internal key.
        const bool keyOn = block >= 1;
        const bool keyPresent = block < 5;
        if (block == 1 || block == 5)
            sinceSwitch = 0;
        s.extSc = keyOn;
        blended.setParameters (s);

        Block a = music (2, n, block * (long) n), b = a;
        Block key = music (2, n, block * (long) n, 0.25, 5);
        run (blended, a, keyPresent ? &key : nullptr);
        run (internal, b);

        for (int i = 0; i < n; ++i, ++sinceSwitch)
        {
            float w = 0.0f; // weight of the external key
            if (block >= 1 && block < 5)
                w = raisedCosine ((float) (sinceSwitch + 1) / 960.0f);
            else if (block >= 5)
                w = raisedCosine (1.0f - (float) (sinceSwitch + 1) / 960.0f);
            const float inverse = 1.0f / ((1.0f - trim) * w + trim);
            for (int c = 0; c < 2; ++c)
            {
                const float own = y.detectorSignal (c)[i];
                const float external = keyPresent ? key[c][(std::size_t) i] : 0.0f;
                const float expected = own + (external - own) * w;
                const float detector = x.detectorSignal (c)[i];
                ASSERT_NEAR (detector, expected, 1e-5f) << block << " " << c << " " << i;
                ASSERT_NEAR (x.listenSignal (c)[i], detector * inverse, 1e-5f) << block << " " << c << " " << i;
                if (w == 0.0f)
                {
                    ASSERT_EQ (bitsOf (detector), bitsOf (own)) << block << " " << c << " " << i;
                }
                if (block >= 3 && block < 5)
                {
                    // Resting on the external key: the key itself, no trim on either side.
                    ASSERT_EQ (bitsOf (detector), bitsOf (external)) << block << " " << c << " " << i;
                    ASSERT_EQ (bitsOf (x.listenSignal (c)[i]), bitsOf (external)) << block << " " << c << " " << i;
                }
            }
        }
    }
}

// Classic, Punch and Silk never run the detector shelf; Air runs it; a crossfade into Air fades the
// shelf in from a cleared state with the character curve, one out of Air fades it out; long runs
// of zeros end in exact zeros.
TEST (EngineDetectorSide, DetectorShelfFollowsTheCharacter)
{
    struct Case { int from, to; };
    const Case cases[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 0, 3 }, { 1, 3 }, { 3, 0 }, { 3, 2 } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << k.from << " -> " << k.to);
        CompressorEngine engine;
        ParameterSnapshot s;
        s.extSc = true; // the external key skips the drive: the shelf acts on the key itself
        s.stereoMode = 2;
        s.os = 0;
        s.character = k.from;
        engine.prepare (rate, 512, 2, s);
        const Inspect x { engine };

        BiquadSection shelf[2];
        for (auto& section : shelf)
        {
            designMatchedHighShelf (section, 2200.0, -3.0, 0.8, rate);
            section.clear();
        }
        const bool fromOn = k.from == 3, toOn = k.to == 3;

        const int n = 480;
        for (int block = 0; block < 6; ++block)
        {
            if (block == 1)
            {
                s.character = k.to;
                engine.setParameters (s);
                if (! fromOn)
                    for (auto& section : shelf)
                        section.clear(); // a crossfade into Air starts the shelf from silence
            }
            Block in = music (2, n, block * (long) n);
            Block key = music (2, n, block * (long) n, 0.5, 4);
            run (engine, in, &key);

            const bool crossfading = k.from != k.to && block >= 1 && block <= 3;
            ASSERT_EQ (x.characterFrom() != x.characterTo(), crossfading) << block;
            const bool on = crossfading ? (fromOn || toOn) : (block == 0 ? fromOn : toOn);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float v = key[c][(std::size_t) i];
                    float expected = v;
                    if (on)
                    {
                        const float y = shelf[c].step (v);
                        float w = 1.0f;
                        if (crossfading && fromOn != toOn)
                            w = toOn ? x.characterCurve()[i] : 1.0f - x.characterCurve()[i];
                        expected = v + (y - v) * w;
                    }
                    ASSERT_EQ (bitsOf (x.detectorSignal (c)[i]), bitsOf (expected)) << block << " " << c << " " << i;
                }
        }
    }

    // Air: after a tone, 64 zero inputs in a row let the shelf's states clear, so the detector sees
    // exact zeros; a single non-zero sample restarts the count.
    CompressorEngine engine;
    ParameterSnapshot s;
    s.extSc = true;
    s.stereoMode = 2;
    s.os = 0;
    s.character = 3;
    engine.prepare (rate, 512, 2, s);
    const Inspect x { engine };
    Block in (2, 500);
    Block key = music (2, 500, 0, 0.5, 4);
    for (int c = 0; c < 2; ++c)
        std::fill (key[c].begin() + 100, key[c].end(), 0.0f);
    key[0][300] = 1e-3f;
    run (engine, in, &key);
    const float* det = x.detectorSignal (0);
    EXPECT_NE (det[100], 0.0f);                // the shelf still rings right after the tone
    for (int i = 200; i < 300; ++i)
        ASSERT_EQ (det[i], 0.0f) << i;         // cleared after the run of zeros
    EXPECT_NE (det[301], 0.0f);                // the single sample rings again...
    for (int i = 420; i < 500; ++i)
        ASSERT_EQ (det[i], 0.0f) << i;         // ...until 64 more zeros have passed
    for (int i = 200; i < 500; ++i)
        ASSERT_EQ (x.detectorSignal (1)[i], 0.0f) << i;
}

// An inactive sidechain filter still advances its 16-sample grid with the audio, so that its
// coefficient updates fall on the same samples as if it had been running.
TEST (EngineDetectorSide, InactiveSidechainFilterKeepsItsChunkGrid)
{
    CompressorEngine engine;
    ParameterSnapshot s;
    engine.prepare (rate, 512, 2, s);
    const Inspect x { engine };
    long total = 0;
    for (int block = 0; block < 40; ++block)
    {
        if (block == 20)
        {
            s.scHpf = 200.0f;
            engine.setParameters (s);
        }
        const int n = 1 + (block * 37) % 700; // host blocks longer than 512 run as two sub-blocks
        Block b = music (2, n, total);
        run (engine, b);
        total += n;
        ASSERT_EQ (x.sidechainFilter().isActive(), block >= 20);
        ASSERT_EQ (x.sidechainFilter().getChunkPhase(), (int) (total % 16)) << block;
    }
}

// The stereo modes as the cell sees them: Mono and full Link give both channels one gain, Link 0
// is Dual, Link 0.5 lies between; M/S feeds mid and side and asks for the cross term, which is 0
// when both gains agree; a mono bus never runs in mid/side form.
TEST (EngineDetectorSide, StereoModesShapeTheCellGains)
{
    const float loud = 0.5f, quiet = 0.001f;
    struct Result { float gain[2]; bool crossTermZero; };
    const auto settle = [] (int mode, float link, float left, float right, Result& r, CompressorEngine& engine) {
        ParameterSnapshot s;
        s.threshold = -20.0f;
        s.stereoMode = mode;
        s.linkAmt = link;
        s.os = 0;
        engine.prepare (rate, 512, 2, s);
        for (int block = 0; block < 100; ++block)
        {
            Block b = sine (480, block * 480L, left, right);
            run (engine, b);
        }
        const Inspect x { engine };
        for (int c = 0; c < 2; ++c)
            r.gain[c] = x.cellGain (c)[479];
        r.crossTermZero = true;
        for (int i = 0; i < 480; ++i)
            r.crossTermZero = r.crossTermZero && x.upsampledCrossTerm()[i] == 0.0f;
    };

    CompressorEngine mono, linked, unlinked, half, dual, midSide, midSideEqual;
    Result rMono, rLinked, rUnlinked, rHalf, rDual, rMs, rMsEqual;
    settle (0, 1.0f, loud, quiet, rMono, mono);
    settle (1, 1.0f, loud, quiet, rLinked, linked);
    settle (1, 0.0f, loud, quiet, rUnlinked, unlinked);
    settle (1, 0.5f, loud, quiet, rHalf, half);
    settle (2, 1.0f, loud, quiet, rDual, dual);
    settle (3, 1.0f, loud, loud, rMs, midSide);           // L = R: all mid, no side
    settle (3, 1.0f, loud, 0.0f, rMsEqual, midSideEqual); // R = 0: mid = side

    EXPECT_EQ (rMono.gain[0], rMono.gain[1]);
    EXPECT_LT (rMono.gain[0], dB (-1.0f));
    EXPECT_EQ (rLinked.gain[0], rLinked.gain[1]);
    EXPECT_EQ (rLinked.gain[0], rDual.gain[0]); // the louder channel leads
    EXPECT_EQ (rUnlinked.gain[0], rDual.gain[0]);
    EXPECT_EQ (rUnlinked.gain[1], rDual.gain[1]);
    EXPECT_LT (rDual.gain[0], dB (-3.0f));
    EXPECT_GT (rDual.gain[1], dB (-0.1f));
    EXPECT_LT (rHalf.gain[1], rDual.gain[1]);
    EXPECT_GT (rHalf.gain[1], rLinked.gain[1]);
    EXPECT_TRUE (rMono.crossTermZero && rLinked.crossTermZero && rDual.crossTermZero);

    // M/S: the mid channel compresses, the silent side stays at 1; the cross term is half the
    // difference, weighted by the M/S weight, the make-up and the gain parameter.
    EXPECT_LT (rMs.gain[0], dB (-3.0f));
    EXPECT_EQ (rMs.gain[1], 1.0f);
    EXPECT_FALSE (rMs.crossTermZero);
    const Inspect x { midSide };
    for (int i = 0; i < 480; ++i)
    {
        ASSERT_EQ (x.msFlags()[i], 1.0f);
        const float expected = (x.cellGain (0)[i] - x.cellGain (1)[i]) * x.msFlags()[i] * 0.5f * x.makeupCurve()[i] * x.gainCurve()[i];
        ASSERT_EQ (bitsOf (x.crossTerm()[i]), bitsOf (expected)) << i;
        ASSERT_EQ (bitsOf (x.upsampledCrossTerm()[i]), bitsOf (expected)) << i;
    }
    EXPECT_EQ (rMsEqual.gain[0], rMsEqual.gain[1]);
    EXPECT_LT (rMsEqual.gain[0], dB (-1.0f));
    EXPECT_TRUE (rMsEqual.crossTermZero);

    // Mono bus: M/S gives exactly what Dual gives.
    for (int mode : { 0, 1, 3 })
    {
        CompressorEngine a, b;
        ParameterSnapshot s;
        s.threshold = -20.0f;
        s.stereoMode = mode;
        a.prepare (rate, 512, 1, s);
        s.stereoMode = 2;
        b.prepare (rate, 512, 1, s);
        for (int block = 0; block < 10; ++block)
        {
            Block u = music (1, 480, block * 480L), v = u;
            run (a, u);
            run (b, v);
            for (int i = 0; i < 480; ++i)
                ASSERT_EQ (bitsOf (u[0][(std::size_t) i]), bitsOf (v[0][(std::size_t) i])) << mode << " " << block << " " << i;
        }
        EXPECT_GT (a.gainReductionDb(), 1.0f);
    }
}

// In M/S the wet path applies mid gain to the mid signal and side gain to the side signal: a
// signal without side comes out without side, compressed like the mid alone.
TEST (EngineDetectorSide, MidSideGainsActOnMidAndSide)
{
    struct Case { float left, right; };
    for (const auto& k : { Case { 0.5f, 0.5f }, Case { 0.5f, -0.5f } })
    {
        CompressorEngine engine, off;
        ParameterSnapshot s;
        s.threshold = -20.0f;
        s.stereoMode = 3;
        s.os = 1;
        engine.prepare (rate, 512, 2, s);
        s.threshold = 20.0f;
        off.prepare (rate, 512, 2, s);
        double sum = 0.0, sumOff = 0.0, mismatch = 0.0;
        for (int block = 0; block < 100; ++block)
        {
            Block b = sine (480, block * 480L, k.left, k.right), c = b;
            run (engine, b);
            run (off, c);
            if (block < 50)
                continue;
            for (int i = 0; i < 480; ++i)
            {
                sum += (double) b[0][(std::size_t) i] * b[0][(std::size_t) i];
                sumOff += (double) c[0][(std::size_t) i] * c[0][(std::size_t) i];
                // The other channel keeps the input's relation: R = L (no side) or R = -L (no mid).
                mismatch = std::max (mismatch, (double) std::abs (b[1][(std::size_t) i] - (k.right / k.left) * b[0][(std::size_t) i]));
            }
        }
        EXPECT_LT (mismatch, 1e-4) << k.right;
        const double reductionDb = 10.0 * std::log10 (sumOff / sum);
        EXPECT_GT (reductionDb, 3.0) << k.right;
        EXPECT_NEAR (reductionDb, engine.gainReductionDb(), 1.0) << k.right;
    }
}

// Changing the stereo mode while audio runs: the M/S weight fades over 20 ms (0.5 halfway) and the
// cross term fades with it; the cross term reaches the oversampled rate through its own gain
// upsampler, whose history is cleared whenever a sub-block runs without M/S. The link amount
// glides to a new value over 20 ms.
TEST (EngineDetectorSide, StereoModeChangesFadeTheMidSideWeightAndTheCrossTerm)
{
    CompressorEngine engine;
    ParameterSnapshot s;
    s.threshold = -20.0f;
    s.stereoMode = 2;
    s.os = 1;
    engine.prepare (rate, 512, 2, s);
    const Inspect x { engine };
    GainUpsampler upsampler;
    upsampler.prepare (512);
    upsampler.setup (x.factor(), x.centroid());
    upsampler.reset (0.0f);
    std::vector<float> expectedUp (512 * 2);

    const int n = 480;
    bool sawFade = false;
    for (int block = 0; block < 40; ++block)
    {
        // Dual, then M/S from block 10, Dual from block 20 (its fade ends on the last samples of
        // block 21), M/S again from block 30.
        if (block == 10 || block == 30)
            s.stereoMode = 3;
        if (block == 20)
            s.stereoMode = 2;
        engine.setParameters (s);
        Block b = sine (n, block * (long) n, 0.5, 0.1);
        run (engine, b);

        const bool ms = (block >= 10 && block < 22) || block >= 30;
        if (block == 10 || block == 20 || block == 30)
        {
            EXPECT_NEAR (x.msFlags()[479], 0.5f, 0.01f) << block; // halfway through either fade
        }
        for (int i = 0; i < n; ++i)
        {
            const float flag = x.msFlags()[i];
            sawFade = sawFade || (flag > 0.0f && flag < 1.0f);
            if (! ms)
            {
                ASSERT_EQ (flag, 0.0f) << block << " " << i;
            }
        }
        if (ms)
        {
            for (int i = 0; i < n; ++i)
            {
                const float expected = (x.cellGain (0)[i] - x.cellGain (1)[i]) * x.msFlags()[i] * 0.5f * x.makeupCurve()[i] * x.gainCurve()[i];
                ASSERT_EQ (bitsOf (x.crossTerm()[i]), bitsOf (expected)) << block << " " << i;
            }
            upsampler.process (x.crossTerm(), n, expectedUp.data());
            for (int j = 0; j < n * x.factor(); ++j)
                ASSERT_EQ (bitsOf (x.upsampledCrossTerm()[j]), bitsOf (expectedUp[(std::size_t) j])) << block << " " << j;
        }
        else
        {
            upsampler.reset (0.0f);
        }
        if (block == 21)
        {
            EXPECT_NE (x.crossTerm()[470], 0.0f); // the fade-out leaves a last trace in the history
        }
    }
    EXPECT_TRUE (sawFade);

    // Link amount 1 -> 0.4 in Link mode: 960 samples of glide.
    s.stereoMode = 1;
    engine.setParameters (s);
    for (int block = 0; block < 3; ++block)
    {
        Block b = sine (n, block * (long) n, 0.5, 0.1);
        run (engine, b);
    }
    ASSERT_EQ (x.linkCurve()[479], 1.0f);
    s.linkAmt = 0.4f;
    engine.setParameters (s);
    Block first = sine (n, 0, 0.5, 0.1);
    run (engine, first);
    EXPECT_NEAR (x.linkCurve()[479], 0.7f, 1e-3f);
    Block second = sine (n, n, 0.5, 0.1);
    run (engine, second);
    EXPECT_GT (x.linkCurve()[478], 0.4f);
    EXPECT_FLOAT_EQ (x.linkCurve()[479], 0.4f);
}
