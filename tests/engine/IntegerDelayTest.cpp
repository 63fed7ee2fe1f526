#include "engine/IntegerDelay.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

using morvast::IntegerDelay;

namespace
{
std::vector<float> ramp (int n, float start = 1.0f)
{
    std::vector<float> v ((std::size_t) n);
    std::iota (v.begin(), v.end(), start);
    return v;
}
} // namespace

TEST (IntegerDelay, DelaysBySetAmountWithZerosInFront)
{
    struct Case { std::size_t size, requested, effective; };
    const Case cases[] = {
        { 8, 0, 0 }, { 8, 3, 3 }, { 8, 7, 7 }, { 8, 100, 7 }, // beyond the buffer: size - 1
        { 1, 5, 0 },                                          // one slot: no delay possible
    };
    for (const auto& c : cases)
    {
        IntegerDelay d;
        d.prepare (c.size);
        d.setDelay (c.requested);
        EXPECT_EQ (d.getDelay(), c.effective);

        auto x = ramp (20);
        d.process (x.data(), x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const float expected = i < c.effective ? 0.0f : (float) (i - c.effective + 1);
            ASSERT_EQ (x[i], expected) << "size " << c.size << " delay " << c.effective << " sample " << i;
        }
    }
}

TEST (IntegerDelay, ImpulseComesOutDelaySamplesLater)
{
    IntegerDelay d;
    d.prepare (16);
    d.setDelay (3);
    std::vector<float> x (8, 0.0f);
    x[0] = 1.0f;
    d.process (x.data(), x.size());
    EXPECT_EQ (x, (std::vector<float> { 0, 0, 0, 1, 0, 0, 0, 0 }));
}

TEST (IntegerDelay, SplitBlocksMatchOneBlock)
{
    IntegerDelay whole, split;
    for (auto* d : { &whole, &split })
    {
        d->prepare (10);
        d->setDelay (6);
    }
    auto a = ramp (53), b = a;
    whole.process (a.data(), a.size());
    std::size_t pos = 0;
    for (std::size_t n : { 1u, 7u, 2u, 13u, 30u })
    {
        split.process (b.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ (a, b);
}

TEST (IntegerDelay, EmptyLinePassesThroughWithoutDelay)
{
    IntegerDelay d;
    d.setDelay (4);
    EXPECT_EQ (d.getDelay(), 0u);
    auto x = ramp (5);
    d.process (x.data(), x.size());
    EXPECT_EQ (x, ramp (5));
}

TEST (IntegerDelay, PrepareLimitsAnEarlierDelayAndClearsContents)
{
    IntegerDelay d;
    d.prepare (32);
    d.setDelay (20);
    auto x = ramp (40);
    d.process (x.data(), x.size());
    d.prepare (8); // delay limited to 7, contents zero
    EXPECT_EQ (d.getDelay(), 7u);
    auto y = ramp (9);
    d.process (y.data(), y.size());
    EXPECT_EQ (y, (std::vector<float> { 0, 0, 0, 0, 0, 0, 0, 1, 2 }));
}

// Resetting the engine needs two kinds of restart: silence in front (clear) and a chosen value in
// front (fill: the cell-gain line starts at gain 1 so that the delta signal starts silent). Both keep
// the delay; a rate change re-delays without clearing.
TEST (IntegerDelay, ClearAndFillRestartWithTheirValueInFront)
{
    struct Case { bool fill; float value; };
    for (const auto& c : { Case { false, 0.0f }, Case { true, 1.0f }, Case { true, -0.25f } })
    {
        IntegerDelay d;
        d.prepare (6);
        d.setDelay (4);
        auto history = ramp (11, 10.0f);
        d.process (history.data(), history.size());
        if (c.fill)
            d.fill (c.value);
        else
            d.clear();
        EXPECT_EQ (d.getDelay(), 4u);
        auto x = ramp (6);
        d.process (x.data(), x.size());
        EXPECT_EQ (x, (std::vector<float> { c.value, c.value, c.value, c.value, 1, 2 })) << "fill " << c.fill;
    }
}

TEST (IntegerDelay, ShorterDelayAfterRateChangeReadsWhatWasWritten)
{
    IntegerDelay d;
    d.prepare (8);
    d.setDelay (2);
    auto a = ramp (5); // writes 1..5
    d.process (a.data(), a.size());
    d.setDelay (4);
    std::vector<float> b { 6, 7 };
    d.process (b.data(), b.size());
    EXPECT_EQ (b, (std::vector<float> { 2, 3 }));
}

// Every call against a plain record of everything written: delays that change between calls
// (up and down, past the limit), calls longer than the block the ring was sized for, and pushes
// that record without output. Whatever the ring keeps or skips, a sample `delay` calls back
// reads what was written then, and zeros before anything was.
TEST (IntegerDelay, MatchesAPlainRecordThroughDelayChangesPushesAndLongCalls)
{
    struct Case { std::size_t size, longestBlock; };
    for (const auto& c : { Case { 1, 1 }, Case { 5, 1 }, Case { 5, 16 }, Case { 17, 64 }, Case { 9, 512 } })
    {
        IntegerDelay d;
        d.prepare (c.size, c.longestBlock);
        std::vector<float> record;
        std::mt19937 rng ((unsigned) (c.size * 31 + c.longestBlock));
        float next = 1.0f;
        for (int call = 0; call < 400; ++call)
        {
            if (rng() % 4 == 0)
                d.setDelay (rng() % (c.size + 2));
            const std::size_t delay = d.getDelay();
            ASSERT_LT (delay, c.size);
            const std::size_t n = rng() % (2 * c.longestBlock + 3) + 1;
            std::vector<float> x (n);
            for (auto& v : x)
                v = next++;
            const std::vector<float> written = x;
            std::vector<float> expected (n);
            for (std::size_t i = 0; i < n; ++i)
            {
                const std::size_t at = record.size() + i;
                expected[i] = at < delay ? 0.0f : at - delay < record.size() ? record[at - delay] : written[at - delay - record.size()];
            }
            if (rng() % 3 == 0)
            {
                d.push (x.data(), n);
                ASSERT_EQ (x, written) << "push changed its input";
            }
            else
            {
                d.process (x.data(), n);
                ASSERT_EQ (x, expected) << "size " << c.size << ", ring for " << c.longestBlock << ", call " << call << ", delay "
                                        << delay << ", length " << n;
            }
            record.insert (record.end(), written.begin(), written.end());
        }
    }
}
