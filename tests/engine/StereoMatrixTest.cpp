/*
 * Tests StereoMatrix, which for every sample produces two detector signals, two listen signals, a
 * mid/side weight and a link amount from a stereo input, according to a mode from 0 to 3. Io holds
 * random inputs and output buffers; run passes them to process, whose result says whether the
 * block needs mid/side. Modes outside 0 to 3 are clamped. Changes made with setParameters after
 * prepare fade in over 960 samples: a mode change along the raised cosine, a link change along a
 * straight line. A mode request that arrives during a fade waits until the fade has finished.
 */
#include "engine/StereoMatrix.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

using morvast::StereoMatrix;

namespace
{
// At this rate the 20 ms fades last exactly 960 samples.
constexpr double fs = 48000.0;

struct Io
{
    std::vector<float> inL, inR, det0, det1, lis0, lis1, ms, link;

    // Outputs start at -9, a value process never writes here, so a sample left unwritten shows up
    // in the checks.
    explicit Io (int n, unsigned seed = 1)
        : inL ((size_t) n), inR ((size_t) n), det0 ((size_t) n, -9.0f), det1 ((size_t) n, -9.0f), lis0 ((size_t) n, -9.0f),
          lis1 ((size_t) n, -9.0f), ms ((size_t) n, -9.0f), link ((size_t) n, -9.0f)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        for (int i = 0; i < n; ++i)
        {
            inL[(size_t) i] = dist (rng);
            inR[(size_t) i] = dist (rng);
        }
    }

    bool run (StereoMatrix& m, int channels, bool withLink = true)
    {
        const float* in[] = { inL.data(), inR.data() };
        float* det[] = { det0.data(), det1.data() };
        float* lis[] = { lis0.data(), lis1.data() };
        // Passing nullptr for the link output checks that process accepts a block without it.
        return m.process (in, det, ms.data(), withLink ? link.data() : nullptr, lis, channels, (int) inL.size());
    }
};
} // namespace

TEST (StereoMatrix, SteadyModesFollowTheirTableRow)
{
    struct Case
    {
        int mode;
        float link;
        bool msResult;
    };
    // Modes 7 and -2 clamp to 3 and 0, and only mode 3 reports that mid/side is needed.
    const Case cases[] = {
        { 0, 1.0f, false }, { 1, 0.7f, false }, { 1, 0.0f, false }, { 2, 0.7f, false }, { 3, 0.7f, true }, { 7, 0.7f, true }, { -2, 0.7f, false },
    };
    for (const auto& c : cases)
    {
        StereoMatrix m;
        m.prepare (fs, c.mode, c.link);
        Io io (300);
        EXPECT_EQ (io.run (m, 2), c.msResult) << c.mode;
        const int mode = std::clamp (c.mode, 0, 3);
        for (size_t i = 0; i < io.inL.size(); ++i)
        {
            const float l = io.inL[i], r = io.inR[i], mid = (l + r) * 0.5f, side = (l - r) * 0.5f;
            // Mode 0 sends mid to all four outputs; modes 1 and 2 pass left and right; mode 3
            // detects on mid and side but listens to left and right.
            const float expDet0 = (mode == 0 || mode == 3) ? mid : l;
            const float expDet1 = mode == 0 ? mid : mode == 3 ? side : r;
            const float expLis0 = mode == 0 ? mid : l;
            const float expLis1 = mode == 0 ? mid : r;
            ASSERT_EQ (io.det0[i], expDet0) << c.mode << " @" << i;
            ASSERT_EQ (io.det1[i], expDet1) << c.mode << " @" << i;
            ASSERT_EQ (io.lis0[i], expLis0) << c.mode << " @" << i;
            ASSERT_EQ (io.lis1[i], expLis1) << c.mode << " @" << i;
            ASSERT_EQ (io.ms[i], mode == 3 ? 1.0f : 0.0f) << c.mode;
            // Only mode 1 outputs the link amount, and only mode 3 sets the mid/side weight to 1.
            ASSERT_EQ (io.link[i], mode == 1 ? c.link : 0.0f) << c.mode;
        }
    }
}

TEST (StereoMatrix, ModeChangesCrossfadeOverTwentyMilliseconds)
{
    // Every output moves from the old row to the new one with the raised cosine over 960
    // samples at 48 kHz.
    struct Case
    {
        int from, to;
        float link;
    };
    const Case cases[] = { { 2, 3, 1.0f }, { 3, 2, 1.0f }, { 1, 0, 0.6f }, { 0, 1, 0.6f }, { 1, 3, 0.3f } };
    for (const auto& c : cases)
    {
        StereoMatrix m;
        m.prepare (fs, c.from, c.link);
        m.setParameters (c.to, c.link);
        Io io (1200, 3);
        const bool needsMs = io.run (m, 2);
        // A fade needs mid/side whenever either of its two modes is 3.
        EXPECT_EQ (needsMs, c.from == 3 || c.to == 3);

        // Gives the six outputs of one mode for sample i, ordered as in got below.
        auto row = [&] (int mode, size_t i) {
            const float l = io.inL[i], r = io.inR[i], mid = (l + r) * 0.5f;
            switch (mode)
            {
                case 0: return std::array<float, 6> { mid, mid, mid, mid, 0.0f, 0.0f };
                case 1: return std::array<float, 6> { l, r, l, r, c.link, 0.0f };
                case 3: return std::array<float, 6> { mid, (l - r) * 0.5f, l, r, 0.0f, 1.0f };
                default: return std::array<float, 6> { l, r, l, r, 0.0f, 0.0f };
            }
        };
        for (size_t i = 0; i < io.inL.size(); ++i)
        {
            // Sample i uses fraction (i + 1) / 960, so the first sample has already moved and
            // sample 959 is fully on the new row; i = 479 gives the halfway weight 0.5.
            const double x = (double) (i + 1) / 960.0;
            const double d = i + 1 >= 960 ? 1.0 : 0.5 - 0.5 * std::cos (3.14159265358979323846 * x);
            const auto a = row (c.from, i), b = row (c.to, i);
            const float got[6] = { io.det0[i], io.det1[i], io.lis0[i], io.lis1[i], io.link[i], io.ms[i] };
            for (int k = 0; k < 6; ++k)
                ASSERT_NEAR (got[k], a[(size_t) k] + (b[(size_t) k] - a[(size_t) k]) * d, 2e-5)
                    << c.from << "->" << c.to << " output " << k << " sample " << i;
        }
        EXPECT_EQ (m.currentMode(), c.to);
        EXPECT_FALSE (m.isCrossfading());
    }
}

TEST (StereoMatrix, MidSideWeightPassesHalfwayAtTheMiddleOfTheFade)
{
    StereoMatrix m;
    m.prepare (fs, 2, 1.0f);
    m.setParameters (3, 1.0f);
    Io io (960);
    EXPECT_TRUE (io.run (m, 2));
    EXPECT_LT (io.ms[478], 0.5f);
    // Sample 479 is at fraction 480 / 960, where the raised cosine equals 0.5.
    EXPECT_NEAR (io.ms[479], 0.5f, 1e-5f);
    EXPECT_GT (io.ms[480], 0.5f);
    EXPECT_LT (io.ms[958], 1.0f);
    EXPECT_EQ (io.ms[959], 1.0f);
}

TEST (StereoMatrix, RequestsDuringAFadeWaitForItsEnd)
{
    // Dual -> M/S, and back to Dual requested halfway: the fade first reaches M/S, then a new
    // 960-sample fade returns to Dual.
    StereoMatrix m;
    m.prepare (fs, 2, 1.0f);
    m.setParameters (3, 1.0f);
    Io first (480);
    first.run (m, 2);
    // The fade to M/S is halfway after 480 samples; this request for Dual must wait for it.
    m.setParameters (2, 1.0f);
    Io second (480 + 960 + 10, 5);
    EXPECT_TRUE (second.run (m, 2));
    // Sample 479 of this block is sample 959 of the first fade, its last.
    EXPECT_EQ (second.ms[479], 1.0f) << "the first fade ends on M/S";
    EXPECT_LT (second.ms[480], 1.0f) << "then the fade back starts";
    EXPECT_NEAR (second.ms[480 + 479], 0.5f, 1e-5f);
    EXPECT_EQ (second.ms[480 + 959], 0.0f);
    // Ten samples after the return fade, the mode is Dual again and det0 is the left input.
    EXPECT_EQ (second.det0.back(), second.inL.back());

    // Returning to the old mode before a fade starts cancels it.
    StereoMatrix n;
    n.prepare (fs, 1, 1.0f);
    n.setParameters (0, 1.0f);
    // Both requests arrive before any sample runs; the second restores the current mode, so no
    // fade starts.
    n.setParameters (1, 1.0f);
    Io io (100);
    io.run (n, 2);
    EXPECT_EQ (io.det0[0], io.inL[0]);
    EXPECT_FALSE (n.isCrossfading());
}

TEST (StereoMatrix, LinkAmountGlidesOverTwentyMilliseconds)
{
    struct Case
    {
        float from, request, target;
    };
    // Requests are clamped to 0..1, and NaN is taken as 1. The glide is linear: sample i is at
    // from + (target - from) * (i + 1) / 960, reaching the target at sample 959.
    const Case cases[] = { { 1.0f, 0.4f, 0.4f }, { 0.0f, NAN, 1.0f }, { 0.5f, 3.0f, 1.0f }, { 0.5f, -1.0f, 0.0f }, { 0.2f, INFINITY, 1.0f } };
    for (const auto& c : cases)
    {
        StereoMatrix m;
        m.prepare (fs, 1, c.from);
        m.setParameters (1, c.request);
        Io io (1000);
        io.run (m, 2);
        for (size_t i = 0; i < 959; ++i)
        {
            const float expected = c.from + (c.target - c.from) * (float) (i + 1) / 960.0f;
            ASSERT_NEAR (io.link[i], expected, 5e-5f) << c.request << " @" << i;
        }
        for (size_t i = 959; i < 1000; ++i)
            ASSERT_EQ (io.link[i], c.target) << c.request << " @" << i;
    }

    // Without a link output the glide still advances.
    StereoMatrix m;
    m.prepare (fs, 1, 1.0f);
    m.setParameters (1, 0.25f);
    Io silent (960);
    // No link buffer here, yet the 960-sample glide still completes.
    silent.run (m, 2, false);
    Io after (10);
    after.run (m, 2);
    EXPECT_EQ (after.link[0], 0.25f);
}

TEST (StereoMatrix, OneChannelCopiesAndSettlesAtOnce)
{
    StereoMatrix m;
    m.prepare (fs, 2, 0.5f);
    m.setParameters (3, 0.9f);
    Io io (200);
    // With one channel only channel 0 is written, as a straight copy. The mid/side weight and link
    // are 0 and the result is false even though M/S was requested.
    EXPECT_FALSE (io.run (m, 1));
    for (size_t i = 0; i < 200; ++i)
    {
        ASSERT_EQ (io.det0[i], io.inL[i]);
        ASSERT_EQ (io.lis0[i], io.inL[i]);
        ASSERT_EQ (io.ms[i], 0.0f);
        ASSERT_EQ (io.link[i], 0.0f);
        ASSERT_EQ (io.det1[i], -9.0f) << "channel 1 is not written";
        ASSERT_EQ (io.lis1[i], -9.0f);
    }
    // The pending change has completed: a stereo block is straight M/S without a fade.
    Io stereo (50, 2);
    EXPECT_TRUE (stereo.run (m, 2));
    EXPECT_EQ (stereo.ms[0], 1.0f);
    EXPECT_EQ (stereo.det1[0], (stereo.inL[0] - stereo.inR[0]) * 0.5f);

    // A link glide settles too.
    StereoMatrix linked;
    linked.prepare (fs, 1, 0.5f);
    linked.setParameters (1, 0.9f);
    Io mono (10);
    mono.run (linked, 1);
    Io after (10, 3);
    EXPECT_FALSE (after.run (linked, 2));
    EXPECT_EQ (after.link[0], 0.9f);
}

TEST (StereoMatrix, ResetSettlesOnTheStoredSettings)
{
    StereoMatrix m;
    m.prepare (fs, 2, 1.0f);
    m.setParameters (1, 0.3f);
    Io part (100);
    part.run (m, 2);
    EXPECT_TRUE (m.isCrossfading());
    // reset ends the running fades on the last values given, mode 1 and link 0.3, so det1 is the
    // right input right away.
    m.reset();
    EXPECT_FALSE (m.isCrossfading());
    Io io (20);
    io.run (m, 2);
    EXPECT_EQ (io.link[0], 0.3f);
    EXPECT_EQ (io.det1[0], io.inR[0]);
}
