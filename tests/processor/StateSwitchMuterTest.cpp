// The switch muter on its own: fade-out, silence, hold and fade-in measured to the sample.
#include "processor/StateSwitchMuter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using morvast::StateSwitchMuter;

namespace
{
constexpr double pi = 3.14159265358979323846;

// The raised cosine in double precision, as the reference for the muter's float curve.
double raisedCosine (double x)
{
    x = std::min (1.0, std::max (0.0, x));
    return 0.5 - 0.5 * std::cos (pi * x);
}

// Feeds blocks of a constant signal through one muter and collects the first channel; the second
// channel must always carry the same gain.
struct MuterRig
{
    double sampleRate = 48000.0;
    int latency = 0;
    float input = 1.0f;
    StateSwitchMuter muter;
    std::vector<float> out;

    void block (int numSamples)
    {
        std::vector<float> left ((size_t) numSamples, input), right ((size_t) numSamples, -input);
        float* channels[] = { left.data(), right.data() };
        muter.process (channels, 2, numSamples, sampleRate, latency, 30.0);
        for (int i = 0; i < numSamples; ++i)
        {
            ASSERT_EQ (left[(size_t) i], -right[(size_t) i]) << "sample " << out.size() + (size_t) i;
            out.push_back (left[(size_t) i] / input);
        }
    }

    // Blocks of blockSize until `total` samples have gone through.
    void run (int total, int blockSize)
    {
        while (total > 0)
        {
            const int n = std::min (total, blockSize);
            block (n);
            total -= n;
        }
    }

    int request() { return muter.requested.fetch_add (1) + 1; }
    void jobsRan() { muter.applied.store (muter.requested.load()); }
};

long firstIndexWhere (const std::vector<float>& v, size_t from, bool (*test) (float))
{
    for (size_t i = from; i < v.size(); ++i)
        if (test (v[i]))
            return (long) i;
    return -1;
}
} // namespace

// The sample counts are those of the float arithmetic the muter does: the fade-out falls by
// 1000 / (fs * 5) per sample from 1 and the float residue decides whether the last step lands on
// zero; the fade-in rises by 1000 / (fs * 10); the hold is ceil(30 ms * fs) plus the latency.
TEST (StateSwitchMuter, FadeHoldAndFadeInAreSampleExact)
{
    struct Case { double fs; int latency; int blockSize; int fadeOut; int hold; int fadeIn; };
    const Case cases[] = {
        { 44100.0, 0, 512, 221, 1323, 441 },
        { 48000.0, 0, 512, 241, 1440, 480 },
        { 48000.0, 100, 512, 241, 1540, 480 },
        { 48000.0, 0, 1, 241, 1440, 480 },
        { 48000.0, 0, 333, 241, 1440, 480 },
        { 96000.0, 0, 512, 480, 2880, 961 },
        { 96000.0, 64, 100, 480, 2944, 961 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fs << " Hz, latency " << c.latency << ", blocks of " << c.blockSize);
        MuterRig rig;
        rig.sampleRate = c.fs;
        rig.latency = c.latency;

        // Open: blocks pass untouched.
        rig.run (1000, c.blockSize);
        for (float v : rig.out)
            ASSERT_EQ (v, 1.0f);
        rig.out.clear();

        // Fade-out: the first sample already moves; silence at exactly the expected sample; the
        // request is acknowledged at the end of the block in which silence was reached.
        const int id = rig.request();
        int processed = 0;
        while (processed < c.fadeOut)
        {
            EXPECT_NE (rig.muter.acknowledged.load(), id) << "acknowledged before silence, at " << processed;
            rig.block (c.blockSize);
            processed += c.blockSize;
        }
        EXPECT_EQ (rig.muter.acknowledged.load(), id);
        // The output follows the raised cosine of the falling gain (the very last steps may
        // already round to zero before the gain itself is zero).
        const double down = 1000.0 / (c.fs * 5.0);
        for (int i = 0; i < c.fadeOut - 1; ++i)
        {
            ASSERT_NEAR (rig.out[(size_t) i], raisedCosine (1.0 - (i + 1) * down), 2.0e-5) << i;
            if (i > 0)
            {
                ASSERT_LE (rig.out[(size_t) i], rig.out[(size_t) i - 1]) << i;
            }
        }
        EXPECT_GT (rig.out[(size_t) c.fadeOut - 3], 0.0f);
        for (size_t i = (size_t) c.fadeOut - 1; i < rig.out.size(); ++i)
            ASSERT_EQ (rig.out[i], 0.0f) << i;

        // Silence while the jobs wait, however long the blocks are.
        rig.out.clear();
        rig.run (3 * c.blockSize + 7, c.blockSize);
        for (float v : rig.out)
            ASSERT_EQ (v, 0.0f);

        // Jobs ran: hold for exactly `hold` samples, then rise over exactly `fadeIn` samples.
        rig.jobsRan();
        rig.out.clear();
        rig.run (c.hold + c.fadeIn + 2000, c.blockSize);
        for (int i = 0; i < c.hold; ++i)
            ASSERT_EQ (rig.out[(size_t) i], 0.0f) << i;
        const double up = 1000.0 / (c.fs * 10.0);
        EXPECT_GT (rig.out[(size_t) c.hold], 0.0f);
        for (int k = 0; k < c.fadeIn - 1; ++k)
        {
            const float v = rig.out[(size_t) (c.hold + k)];
            ASSERT_NEAR (v, raisedCosine ((k + 1) * up), 2.0e-5) << k;
            if (k > 0)
            {
                ASSERT_GE (v, rig.out[(size_t) (c.hold + k - 1)]) << k;
            }
        }
        EXPECT_LT (rig.out[(size_t) (c.hold + c.fadeIn - 3)], 1.0f);
        for (size_t i = (size_t) (c.hold + c.fadeIn - 1); i < rig.out.size(); ++i)
            ASSERT_EQ (rig.out[i], 1.0f) << i;
        EXPECT_EQ (rig.muter.gain, 1.0f);
    }
}

// The gain itself, read after every single-sample block: it is zero from exactly the expected
// sample of the fade-out, and one from exactly the expected sample of the fade-in.
TEST (StateSwitchMuter, GainReachesItsEndsOnTheExpectedSample)
{
    struct Case { double fs; int fadeOut; int fadeIn; };
    const Case cases[] = { { 44100.0, 221, 441 }, { 48000.0, 241, 480 }, { 96000.0, 480, 961 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fs);
        MuterRig rig;
        rig.sampleRate = c.fs;
        const int id = rig.request();
        for (int i = 1; i < c.fadeOut; ++i)
        {
            rig.block (1);
            ASSERT_GT (rig.muter.gain, 0.0f) << i;
            ASSERT_NE (rig.muter.acknowledged.load(), id) << i;
        }
        rig.block (1);
        EXPECT_EQ (rig.muter.gain, 0.0f);
        EXPECT_EQ (rig.muter.acknowledged.load(), id);

        rig.jobsRan();
        const int hold = (int) std::ceil (0.030 * c.fs);
        for (int i = 0; i < hold; ++i)
        {
            rig.block (1);
            ASSERT_EQ (rig.muter.gain, 0.0f) << i;
        }
        for (int i = 1; i < c.fadeIn; ++i)
        {
            rig.block (1);
            ASSERT_LT (rig.muter.gain, 1.0f) << i;
        }
        rig.block (1);
        EXPECT_EQ (rig.muter.gain, 1.0f);
    }
}

TEST (StateSwitchMuter, OpenMuterLeavesTheSignalBitExact)
{
    StateSwitchMuter muter;
    std::vector<float> samples { 0.1f, -0.7f, 1.5e-38f, std::numeric_limits<float>::denorm_min(), 3.0f };
    const auto original = samples;
    float* channels[] = { samples.data() };
    muter.process (channels, 1, (int) samples.size(), 48000.0, 0, 30.0);
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ (samples[i], original[i]) << i;
}

TEST (StateSwitchMuter, GivesUpAfterAQuarterSecondOfSilence)
{
    struct Case { double fs; int blockSize; };
    const Case cases[] = { { 48000.0, 512 }, { 44100.0, 64 }, { 96000.0, 1024 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fs << " Hz, blocks of " << c.blockSize);
        MuterRig rig;
        rig.sampleRate = c.fs;
        const int id = rig.request();

        // Silence is counted in whole blocks from the block in which the output reached zero;
        // once more than 0.25 s is counted, the request is settled and the next block holds,
        // then fades in, although the jobs never ran.
        const int fadeOutBlocks = (int) std::ceil ((c.fs * 0.005 + 1.0) / c.blockSize);
        const int silentBlocksNeeded = (int) std::floor (0.25 * c.fs / c.blockSize) + 1;
        const int hold = (int) std::ceil (0.030 * c.fs);
        rig.run (c.blockSize * (fadeOutBlocks + silentBlocksNeeded + 4) + hold + (int) (0.01 * c.fs) + 10, c.blockSize);

        // The block in which zero is reached is the first block counted as silent.
        const long firstZero = firstIndexWhere (rig.out, 0, [] (float v) { return v == 0.0f; });
        ASSERT_GE (firstZero, 0);
        const long zeroBlock = firstZero / c.blockSize;
        const long blocksBeforeGiveUp = zeroBlock + silentBlocksNeeded;
        const long reopen = blocksBeforeGiveUp * c.blockSize + hold;
        for (long i = firstZero; i < reopen; ++i)
            ASSERT_EQ (rig.out[(size_t) i], 0.0f) << i;
        EXPECT_GT (rig.out[(size_t) reopen], 0.0f);
        EXPECT_EQ (rig.out.back(), 1.0f);
        EXPECT_EQ (rig.muter.acknowledged.load(), id);
        EXPECT_EQ (rig.muter.settled, id);

        // When the jobs finally run, the output stays open: no second fade.
        rig.jobsRan();
        rig.out.clear();
        rig.run (4 * c.blockSize, c.blockSize);
        for (float v : rig.out)
            ASSERT_EQ (v, 1.0f);
    }
}

TEST (StateSwitchMuter, JobsBeforeSilenceFadeInFromTheGainReachedWithoutHold)
{
    MuterRig rig;
    rig.request();
    rig.block (100); // 100 of the 240 fade-out steps
    const float reached = rig.out.back();
    ASSERT_GT (reached, 0.0f);
    ASSERT_LT (reached, 1.0f);

    rig.jobsRan();
    rig.out.clear();
    rig.block (512);
    EXPECT_GT (rig.out[0], reached);
    for (size_t i = 1; i < rig.out.size(); ++i)
        ASSERT_GE (rig.out[i], rig.out[i - 1]) << i;
    // From 100 steps down, the way back takes 100 * 2 steps of half the size.
    EXPECT_LT (rig.out[198], 1.0f);
    EXPECT_EQ (rig.out[200], 1.0f);
}

TEST (StateSwitchMuter, NewRequestDuringHoldOrFadeInFadesOutFromTheCurrentGain)
{
    MuterRig rig;
    rig.request();
    rig.run (1024, 512);
    rig.jobsRan();
    rig.out.clear();
    rig.block (1440 + 100); // hold, then 100 samples of fade-in
    const float reached = rig.out.back();
    ASSERT_GT (reached, 0.0f);

    const int second = rig.request();
    rig.out.clear();
    rig.block (512);
    EXPECT_LT (rig.out[0], reached);
    for (size_t i = 1; i < rig.out.size(); ++i)
        ASSERT_LE (rig.out[i], rig.out[i - 1]) << i;
    // 100 fade-in steps of 1/480 are 50 fade-out steps of 1/240.
    EXPECT_GT (rig.out[48], 0.0f);
    EXPECT_EQ (rig.out[50], 0.0f);
    EXPECT_EQ (rig.muter.acknowledged.load(), second);

    // A request during the hold (gain already zero) keeps the silence and is acknowledged at once.
    rig.jobsRan();
    rig.out.clear();
    rig.block (700);
    const int third = rig.request();
    rig.block (512);
    for (float v : rig.out)
        ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (rig.muter.acknowledged.load(), third);
}

TEST (StateSwitchMuter, UnusableSampleRatesCountAs44100)
{
    for (double fs : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (fs);
        MuterRig rig;
        rig.sampleRate = fs;
        rig.request();
        rig.run (1000, 1000);
        EXPECT_GT (rig.out[219], 0.0f);
        EXPECT_EQ (rig.out[220], 0.0f);
        rig.jobsRan();
        rig.out.clear();
        rig.run (1323 + 441 + 10, 1000);
        EXPECT_EQ (rig.out[1322], 0.0f);
        EXPECT_GT (rig.out[1323], 0.0f);
        EXPECT_LT (rig.out[1323 + 439], 1.0f);
        EXPECT_EQ (rig.out[1323 + 440], 1.0f);
    }
}

TEST (StateSwitchMuter, EmptyBlocksAndMissingChannelsAreSafe)
{
    StateSwitchMuter muter;
    const int id = muter.requested.fetch_add (1) + 1;
    muter.process (nullptr, 2, 512, 48000.0, 0, 30.0);  // no channel array: the gain still moves
    muter.process (nullptr, 0, 0, 48000.0, 0, 30.0);
    float* none[] = { nullptr, nullptr };
    muter.process (none, 2, 512, 48000.0, -5, -30.0);  // negative latency and hold count as none
    EXPECT_EQ (muter.acknowledged.load(), id);
    EXPECT_EQ (muter.gain, 0.0f);

    muter.applied.store (id);
    std::vector<float> samples (64, 1.0f);
    float* channels[] = { samples.data() };
    muter.process (channels, 1, 64, 48000.0, -5, -30.0);
    EXPECT_GT (samples[0], 0.0f); // no hold: the fade-in starts at once
}

TEST (StateSwitchMuter, RequestNumbersCompareAcrossTheWrap)
{
    struct Case { int value, reference; bool reached; };
    const Case cases[] = {
        { 5, 5, true }, { 6, 5, true }, { 4, 5, false },
        { std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), true },
        { std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), false },
        { std::numeric_limits<int>::min() + 3, std::numeric_limits<int>::max() - 2, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (morvast::requestReached (c.value, c.reference), c.reached) << c.value << " vs " << c.reference;
}
