// Every parameter change, character change and oversampling switch reaches the output without a
// step: the largest sample-to-sample change across the switch stays within that of the same signal
// without the switch (in the states before and after it), where a hard switch would jump.
#include "engine/CompressorEngine.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace morvast;
using namespace morvast::test;

namespace
{
constexpr double rate = 48000.0;

struct Stereo
{
    std::vector<float> channel[2];
};

// Bass and a mid tone, so that drive, trims and the colour stages all show.
Stereo testSignal (int length)
{
    Stereo s;
    for (int c = 0; c < 2; ++c)
    {
        s.channel[c].resize ((std::size_t) length);
        for (int i = 0; i < length; ++i)
            s.channel[c][(std::size_t) i] = (float) (0.3 * std::sin (twoPi * 60.0 * i / rate + c) + 0.3 * std::sin (twoPi * 440.0 * i / rate + 0.3 * c));
    }
    return s;
}

// Runs the signal through an engine in host blocks of 256 samples; `changes` are applied before the
// blocks that start at their positions (positions are multiples of 256 unless a block is split).
struct Change
{
    int at;
    ParameterSnapshot snapshot;
};

Stereo render (const ParameterSnapshot& initial, const std::vector<Change>& changes, int length)
{
    CompressorEngine engine;
    engine.prepare (rate, 256, 2, initial);
    Stereo s = testSignal (length);
    std::size_t next = 0;
    for (int pos = 0; pos < length;)
    {
        while (next < changes.size() && changes[next].at <= pos)
            engine.setParameters (changes[next++].snapshot);
        int n = std::min (256, length - pos);
        if (next < changes.size())
            n = std::min (n, changes[next].at - pos);
        float* p[2] = { s.channel[0].data() + pos, s.channel[1].data() + pos };
        engine.process (p, 2, n, nullptr, 0);
        pos += n;
    }
    return s;
}

double largestStep (const Stereo& s, int from, int to)
{
    double m = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = std::max (from, 1); i < to; ++i)
            m = std::max (m, (double) std::abs (s.channel[c][(std::size_t) i] - s.channel[c][(std::size_t) i - 1]));
    return m;
}

// The worst jump of a hard switch from `before` to `after` somewhere in [from, to).
double hardSwitchStep (const Stereo& before, const Stereo& after, int from, int to)
{
    double m = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
            m = std::max (m, (double) std::abs (after.channel[c][(std::size_t) i] - before.channel[c][(std::size_t) i - 1]));
    return m;
}

} // namespace

//==============================================================================
TEST (EngineSwitching, NoSwitchProducesAStep)
{
    struct Case
    {
        const char* what;
        void (*initial) (ParameterSnapshot&);
        void (*change) (ParameterSnapshot&);
        // The steady states before and after differ enough for a hard switch between them to show.
        // (Between two rates the hard switch's real fault is the restarted oversampler, which a
        // splice of two steady outputs does not model; between characters on this signal the
        // difference is small. The crossfade's content is checked in the wet path's tests.)
        bool hardSwitchWouldStep;
    };
    const Case cases[] = {
        { "input trim +12 dB", [] (ParameterSnapshot&) {}, [] (ParameterSnapshot& s) { s.inTrim = 12.0f; }, true },
        { "output trim -12 dB", [] (ParameterSnapshot&) {}, [] (ParameterSnapshot& s) { s.outTrim = -12.0f; }, true },
        { "gain to its lowest", [] (ParameterSnapshot& s) { s.gain = 6.0f; }, [] (ParameterSnapshot& s) { s.gain = -40.0f; }, true },
        { "gain back from its lowest", [] (ParameterSnapshot& s) { s.gain = -40.0f; }, [] (ParameterSnapshot& s) { s.gain = 6.0f; }, true },
        { "mix to 0 and wet-off", [] (ParameterSnapshot& s) { s.inTrim = 12.0f; }, [] (ParameterSnapshot& s) { s.mix = 0.0f; }, true },
        { "mix from 0", [] (ParameterSnapshot& s) { s.inTrim = 12.0f; s.mix = 0.0f; }, [] (ParameterSnapshot& s) { s.mix = 1.0f; }, true },
        { "parallel dry +6 dB", [] (ParameterSnapshot&) {}, [] (ParameterSnapshot& s) { s.dry = 6.0f; }, true },
        { "delta on", [] (ParameterSnapshot& s) { s.inTrim = 12.0f; }, [] (ParameterSnapshot& s) { s.delta = true; }, true },
        { "bypass on", [] (ParameterSnapshot& s) { s.inTrim = 12.0f; }, [] (ParameterSnapshot& s) { s.bypass = true; }, true },
        { "bypass off", [] (ParameterSnapshot& s) { s.inTrim = 12.0f; s.bypass = true; }, [] (ParameterSnapshot& s) { s.bypass = false; }, true },
        { "listen on", [] (ParameterSnapshot& s) { s.inTrim = 12.0f; }, [] (ParameterSnapshot& s) { s.scListen = true; }, true },
        { "drive 0 to 10", [] (ParameterSnapshot&) {}, [] (ParameterSnapshot& s) { s.drive = 10.0f; }, true },
        { "headroom 24 to 12", [] (ParameterSnapshot& s) { s.drive = 8.0f; s.headroom = 24.0f; }, [] (ParameterSnapshot& s) { s.headroom = 12.0f; }, true },
        { "character Classic to Punch", [] (ParameterSnapshot& s) { s.drive = 8.0f; }, [] (ParameterSnapshot& s) { s.character = 1; }, false },
        { "character Punch to Air", [] (ParameterSnapshot& s) { s.drive = 8.0f; s.character = 1; }, [] (ParameterSnapshot& s) { s.character = 3; }, false },
        { "oversampling 2x to 8x", [] (ParameterSnapshot&) {}, [] (ParameterSnapshot& s) { s.os = 3; }, false },
        { "oversampling 16x to 1x", [] (ParameterSnapshot& s) { s.os = 4; s.drive = 6.0f; }, [] (ParameterSnapshot& s) { s.os = 0; }, false },
        { "oversampling while bypassed", [] (ParameterSnapshot& s) { s.bypass = true; }, [] (ParameterSnapshot& s) { s.os = 4; }, false },
        { "noise floor on", [] (ParameterSnapshot&) {}, [] (ParameterSnapshot& s) { s.noise = 3; }, false },
    };

    const int start = 9600, length = start + 960 + 1440 + 4800;
    for (const auto& c : cases)
    {
        ParameterSnapshot before;
        c.initial (before);
        ParameterSnapshot after = before;
        c.change (after);

        const Stereo switched = render (before, { { start, after } }, length);
        const Stereo steadyBefore = render (before, {}, length);
        const Stereo steadyAfter = render (after, {}, length);

        const int from = start - 64, to = length;
        const double baseline = std::max (largestStep (steadyBefore, from, to), largestStep (steadyAfter, from, to));
        const double step = largestStep (switched, from, to);
        EXPECT_LE (step, 1.1 * baseline) << c.what;
        if (c.hardSwitchWouldStep)
        {
            const double hard = hardSwitchStep (steadyBefore, steadyAfter, start, start + 240);
            EXPECT_GT (hard, 1.5 * baseline) << c.what;
        }
    }
}

// An oversampling switch cancelled during its fade-out returns at the fade-in speed, without a step.
TEST (EngineSwitching, CancelledOversamplingSwitchReturnsWithoutAStep)
{
    const int start = 9600, length = start + 3000;
    ParameterSnapshot s;
    s.drive = 5.0f;
    ParameterSnapshot up = s;
    up.os = 4;
    for (int cancelAfter : { 1, 240, 480, 900 })
    {
        const Stereo cancelled = render (s, { { start, up }, { start + cancelAfter, s } }, length);
        const Stereo steady = render (s, {}, length);
        const double baseline = largestStep (steady, start - 64, length);
        EXPECT_LE (largestStep (cancelled, start - 64, length), 1.1 * baseline) << cancelAfter;
        // Back at full level once the fade has climbed back at 1/1440 per sample (from the depth
        // it reached): the output then equals the steady engine's exactly, as nothing else moved.
        const int back = start + cancelAfter + (int) std::ceil (1.5 * cancelAfter) + 2;
        for (int c = 0; c < 2; ++c)
            for (int i = back; i < length; ++i)
                ASSERT_EQ (bitsOf (cancelled.channel[c][(std::size_t) i]), bitsOf (steady.channel[c][(std::size_t) i]))
                    << cancelAfter << " at " << i;
        // The fade-in takes 1.5 times as long as the fade-out took: still below full level just before.
        const int reached = start + cancelAfter + (int) std::floor (1.5 * cancelAfter) - 2;
        if (cancelAfter > 100)
        {
            EXPECT_NE (cancelled.channel[0][(std::size_t) reached], steady.channel[0][(std::size_t) reached]) << cancelAfter;
        }
    }
}

// The output-side ramps end exactly when their time says: afterwards the switched engine gives,
// bit for bit, what an engine set that way from the start gives; a little earlier it does not.
TEST (EngineSwitching, OutputRampsEndOnTime)
{
    struct Case { const char* what; void (*change) (ParameterSnapshot&); int samples; };
    const Case cases[] = {
        { "bypass 20 ms", [] (ParameterSnapshot& s) { s.bypass = true; }, 960 },
        { "listen 20 ms", [] (ParameterSnapshot& s) { s.scListen = true; }, 960 },
        { "delta 20 ms", [] (ParameterSnapshot& s) { s.delta = true; }, 960 },
        { "output trim 20 ms", [] (ParameterSnapshot& s) { s.outTrim = 9.0f; }, 960 },
        { "parallel dry 20 ms", [] (ParameterSnapshot& s) { s.dry = -3.0f; }, 960 },
        { "mix 20 ms, then wet-off 10 ms", [] (ParameterSnapshot& s) { s.mix = 0.0f; }, 960 + 480 },
    };
    const int start = 4800, length = start + 960 + 480 + 2400;
    for (int os : { 0, 2 })
        for (const auto& c : cases)
        {
            ParameterSnapshot before;
            before.os = os;
            before.inTrim = 6.0f;
            ParameterSnapshot after = before;
            c.change (after);
            const Stereo switched = render (before, { { start, after } }, length);
            const Stereo target = render (after, {}, length);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = start + c.samples; i < length; ++i)
                    ASSERT_EQ (bitsOf (switched.channel[ch][(std::size_t) i]), bitsOf (target.channel[ch][(std::size_t) i]))
                        << c.what << " os " << os << " at " << i - start;
            double early = 0.0;
            for (int i = start + c.samples - 40; i < start + c.samples - 20; ++i)
                early = std::max (early, (double) std::abs (switched.channel[0][(std::size_t) i] - target.channel[0][(std::size_t) i]));
            EXPECT_GT (early, 0.0) << c.what << " os " << os;
        }
}

// The oversampling fade covers whatever the output plays: wet, plain input at mix 0, listen and
// bypass all reach exact silence where the switch happens and come back.
TEST (EngineSwitching, OversamplingFadeCoversEveryOutput)
{
    struct Case { const char* what; void (*set) (ParameterSnapshot&); };
    const Case cases[] = {
        { "wet", [] (ParameterSnapshot&) {} },
        { "mix 0", [] (ParameterSnapshot& s) { s.mix = 0.0f; } },
        { "listen", [] (ParameterSnapshot& s) { s.scListen = true; } },
        { "bypass", [] (ParameterSnapshot& s) { s.bypass = true; } },
        { "bypass and noise", [] (ParameterSnapshot& s) { s.bypass = true; s.noise = 3; } },
    };
    const int start = 4864, length = start + 960 + 1440 + 256;
    for (const auto& c : cases)
    {
        ParameterSnapshot before;
        c.set (before);
        ParameterSnapshot after = before;
        after.os = 3;
        const Stereo y = render (before, { { start, after } }, length);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (y.channel[ch][(std::size_t) (start + 959)], 0.0f) << c.what; // the bottom of the fade
            EXPECT_NE (y.channel[ch][(std::size_t) (start + 900)], 0.0f) << c.what;
            EXPECT_NE (y.channel[ch][(std::size_t) (start + 1200)], 0.0f) << c.what;
            // Halfway down the fade the level is about half of what it was.
            double early = 0.0, middle = 0.0;
            for (int i = start - 480; i < start - 240; ++i)
                early = std::max (early, (double) std::abs (y.channel[ch][(std::size_t) i]));
            for (int i = start + 470; i < start + 490; ++i)
                middle = std::max (middle, (double) std::abs (y.channel[ch][(std::size_t) i]));
            EXPECT_LT (middle, 0.55 * early) << c.what;
        }
    }
}
