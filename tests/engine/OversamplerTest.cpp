/*
 * Checks the oversampler bank and its half-band stages by sending sines and noise up to a higher
 * rate and straight back down, then comparing the result with the input and with the bank's own
 * latency and centroid tables. The roundTrip helper drives the bank block by block and overwrites
 * a copy of the signal in place. fitSine then recovers the delay and gain of a returned sine.
 * Other tests cover pass-through for index 0 and invalid indices, reuse versus rebuild on prepare,
 * independence from block partition, agreement between mono and stereo kernels, the
 * compensation-delay rule, state flushing and clamping of oversized blocks.
 */
#include "engine/Oversampler.h"
#include "engine/SimdDispatch.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using morvast::HalfBandOversampler;
using morvast::HalfBandStage;
using morvast::OversamplerBank;

using morvast::test::noise;

namespace
{
using Channels = std::vector<std::vector<float>>;
constexpr double twoPi = 6.283185307179586;

// Sends every channel up and straight back down through one rate of the bank, block by block,
// with nothing done at the oversampled rate.
Channels roundTrip (OversamplerBank& bank, int index, Channels signal, const std::vector<int>& blockSizes)
{
    const int channels = (int) signal.size();
    const int length = (int) signal[0].size();
    std::vector<float*> pointers;
    for (auto& channel : signal)
        pointers.push_back (channel.data());

    size_t next = 0;
    for (int position = 0; position < length;)
    {
        // Block sizes cycle through the list, and the last block is cut to what remains. With
        // sizes {1, 7} and length 10 the blocks are 1, 7, 1, 1.
        const int n = std::min (blockSizes[next++ % blockSizes.size()], length - position);
        // The block views n samples of every channel starting at `position`, so each call works on
        // the next slice of the same buffers.
        OversamplerBank::Block block (pointers.data(), (size_t) channels, (size_t) position, (size_t) n);
        auto up = bank.processUp (index, block);
        // The up block holds 2^index times as many samples as it was given; for index 3 and n = 64
        // that is 512.
        EXPECT_EQ ((int) up.getNumSamples(), n << index);
        // processDown writes into the same buffers the block points at. The returned copy
        // therefore holds the output, while the caller's vector, passed by value, stays unchanged.
        bank.processDown (index, block);
        position += n;
    }
    return signal;
}

// Each channel gets amplitude 0.5 and a phase offset of c radians, so the channels differ and
// fitSine must be given the same phase.
Channels sine (int channels, int length, double frequency, double sampleRate)
{
    Channels signal ((size_t) channels, std::vector<float> ((size_t) length));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            signal[(size_t) c][(size_t) i] = (float) (0.5 * std::sin (twoPi * frequency * i / sampleRate + c));
    return signal;
}

struct SineFit
{
    double delay;     // samples by which the output lags the input
    double amplitude; // relative to the input
};

// Fits output = amplitude * input delayed by `delay`, over whole periods after the start-up.
SineFit fitSine (const std::vector<float>& output, double frequency, double sampleRate, double phase, int skip)
{
    const double w = twoPi * frequency / sampleRate;
    // The period is rounded to whole samples: 48 at 1 kHz and 480 at 100 Hz for 48 kHz.
    const int period = (int) std::lround (sampleRate / frequency);
    // Only whole periods after `skip` are used, so the sine and cosine sums cancel their cross
    // terms. With 24000 samples, skip 4800 and a 480-sample period, that gives 40 periods.
    const int periods = ((int) output.size() - skip) / period;
    double s = 0.0, c = 0.0;
    for (int i = skip; i < skip + periods * period; ++i)
    {
        s += output[(size_t) i] * std::sin (w * i + phase);
        c += output[(size_t) i] * std::cos (w * i + phase);
    }
    const double count = periods * period;
    // Correlating over whole periods gives half the amplitude times the count, hence the factor 2.
    // Dividing by 0.5, the amplitude sine() uses, makes the result relative to the input.
    const double amplitude = 2.0 * std::hypot (s, c) / count / 0.5;
    // For output A·sin(θ − L), s averages to cos L / 2 and c to −sin L / 2, so atan2(−c, s)
    // returns L. L lies within ±π, so only delays under half a period are resolvable, for example
    // 24 samples at 1 kHz and 48 kHz.
    const double lag = std::atan2 (-c, s); // output = sin(w i + phase - lag)
    return { lag / w, amplitude };
}

} // namespace

TEST (OversamplerBank, IndexZeroAndOutOfRangeIndicesLeaveTheBlockAlone)
{
    OversamplerBank unprepared;
    OversamplerBank bank;
    bank.prepare (2, 64);

    // The same checks run on a bank that was never prepared and on a prepared one.
    for (auto* subject : { &unprepared, &bank })
    {
        for (int index : { 0, -1, 5 })
        {
            SCOPED_TRACE (index);
            Channels signal = sine (2, 64, 1000.0, 48000.0);
            const Channels original = signal;
            float* pointers[] = { signal[0].data(), signal[1].data() };
            OversamplerBank::Block block (pointers, 2, 64);

            // For these indices the up block points at the caller's own channel buffers with the
            // same length, so no copy or rate change takes place.
            auto up = subject->processUp (index, block);
            EXPECT_EQ (up.getChannelPointer (0), pointers[0]);
            EXPECT_EQ (up.getChannelPointer (1), pointers[1]);
            EXPECT_EQ (up.getNumSamples(), 64u);
            subject->processDown (index, block);
            subject->reset (index);
            EXPECT_EQ (signal, original);
            EXPECT_EQ (subject->latency (index), 0);
            EXPECT_EQ (subject->centroid (index), 0.0);
            EXPECT_EQ (subject->getOversampler (index), nullptr);
        }
    }
    // Before any prepare no rate has an oversampler, and every rate passes the block through.
    for (int index = 1; index <= 4; ++index)
        EXPECT_EQ (unprepared.getOversampler (index), nullptr);
}

TEST (OversamplerBank, StageDesignsProduceTheChainLengthsWithUnrolledKernels)
{
    OversamplerBank bank;
    bank.prepare (2, 32);

    struct Shape
    {
        int upTotal, upDirect, downTotal, downDirect;
    };
    // Stage i of every rate uses the same design, so rate 4 holds all four.
    const Shape expected[] = { { 7, 4, 6, 3 }, { 5, 3, 4, 2 }, { 4, 2, 3, 2 }, { 4, 2, 3, 2 } };

    for (int index = 1; index <= 4; ++index)
    {
        const auto* oversampler = bank.getOversampler (index);
        ASSERT_NE (oversampler, nullptr);
        // A rate index of n gives n cascaded stages, and stage i is compared with row i of the
        // expected shapes.
        ASSERT_EQ (oversampler->getNumStages(), index);
        for (int i = 0; i < index; ++i)
        {
            SCOPED_TRACE (testing::Message() << "rate " << index << " stage " << i);
            const auto& stage = oversampler->getStage (i);
            EXPECT_EQ ((int) stage.getUpCoefficients().size(), expected[i].upTotal);
            EXPECT_EQ (stage.getUpDirectCount(), expected[i].upDirect);
            EXPECT_EQ ((int) stage.getDownCoefficients().size(), expected[i].downTotal);
            EXPECT_EQ (stage.getDownDirectCount(), expected[i].downDirect);
            for (float a : stage.getUpCoefficients())
                EXPECT_TRUE (a > 0.0f && a < 1.0f) << a; // stable allpass sections
            for (float a : stage.getDownCoefficients())
                EXPECT_TRUE (a > 0.0f && a < 1.0f) << a;
            // Every stage must report a positive delay in both directions, because the latency
            // tables are built from these values.
            EXPECT_GT (stage.getUpLatency(), 0.0f);
            EXPECT_GT (stage.getDownLatency(), 0.0f);
        }
    }
}

TEST (OversamplerBank, SamePrepareKeepsTablesAndOnlyClearsStateOtherwiseRebuilds)
{
    OversamplerBank bank;
    bank.prepare (2, 128);

    // Slot 0 is recorded as well: it holds a null oversampler and zero latency and centroid.
    std::array<const HalfBandOversampler*, 5> built {};
    std::array<int, 5> latencies {};
    std::array<double, 5> centroids {};
    for (int index = 0; index <= 4; ++index)
    {
        built[(size_t) index] = bank.getOversampler (index);
        latencies[(size_t) index] = bank.latency (index);
        centroids[(size_t) index] = bank.centroid (index);
    }

    // Leave signal in every oversampler, then prepare with the same values.
    for (int index = 1; index <= 4; ++index)
        roundTrip (bank, index, sine (2, 256, 3000.0, 48000.0), { 128 });
    // Preparing again with the same channel count and block size must keep the same oversampler
    // objects and only clear their filter states.
    bank.prepare (2, 128);

    for (int index = 1; index <= 4; ++index)
    {
        SCOPED_TRACE (index);
        EXPECT_EQ (bank.getOversampler (index), built[(size_t) index]);
        EXPECT_EQ (bank.latency (index), latencies[(size_t) index]);
        EXPECT_EQ (bank.centroid (index), centroids[(size_t) index]);
        // The state was cleared: silence in gives exact silence out.
        const Channels out = roundTrip (bank, index, Channels (2, std::vector<float> (128, 0.0f)), { 128 });
        for (const auto& channel : out)
            for (float x : channel)
                ASSERT_EQ (x, 0.0f);
    }

    struct Change
    {
        int channels, maxBlock;
    };
    // These cases change the block size alone, then the channel count alone, then both. Each case
    // compares against the oversamplers left by the previous prepare, because `built` is refreshed
    // at the start of every pass.
    for (const Change change : { Change { 2, 256 }, Change { 1, 256 }, Change { 1, 17 } })
    {
        SCOPED_TRACE (testing::Message() << change.channels << " channels, block " << change.maxBlock);
        for (int index = 1; index <= 4; ++index)
            built[(size_t) index] = bank.getOversampler (index);
        bank.prepare (change.channels, change.maxBlock);
        EXPECT_EQ (bank.getChannels(), change.channels);
        EXPECT_EQ (bank.getMaxBlock(), change.maxBlock);
        for (int index = 1; index <= 4; ++index)
        {
            EXPECT_NE (bank.getOversampler (index), built[(size_t) index]) << "rate " << index << " was not rebuilt";
            EXPECT_EQ (bank.getOversampler (index)->getNumChannels(), change.channels);
            // The designs depend on the rate alone, so the tables come out the same (the centroid
            // up to the 1e-8 flush, which falls at other points with another block size).
            EXPECT_EQ (bank.latency (index), latencies[(size_t) index]);
            // The latency must match exactly, but the centroid is only compared within 1e-4, as
            // the comment above explains.
            EXPECT_NEAR (bank.centroid (index), centroids[(size_t) index], 1e-4);
        }
    }

    // Each table entry is what a fresh oversampler prepared the same way measures, bit for bit,
    // however many banks were prepared before with the same or other values.
    for (const Change change : { Change { 2, 128 }, Change { 1, 17 }, Change { 2, 17 }, Change { 1, 512 }, Change { 2, 128 } })
    {
        OversamplerBank other;
        other.prepare (change.channels, change.maxBlock);
        for (int index = 1; index <= 4; ++index)
        {
            HalfBandOversampler fresh;
            fresh.prepare (index, change.channels, change.maxBlock);
            // The comparison is exact, so the bank's table must come from the same measurement
            // over the same block size as a standalone oversampler.
            EXPECT_EQ (other.centroid (index), fresh.measureLatencyCentroid (change.maxBlock))
                << "rate " << index << ", " << change.channels << " channels, block " << change.maxBlock;
        }
    }

    // Channel counts and block sizes outside the contract are clamped.
    bank.prepare (7, 0);
    // A request for 7 channels is clamped to 2 and a block size of 0 is raised to 1.
    EXPECT_EQ (bank.getChannels(), 2);
    EXPECT_EQ (bank.getMaxBlock(), 1);
}

TEST (OversamplerBank, LowSineComesBackDelayedByTheTableLatency)
{
    // 24000 samples give half a second at 48 kHz. The fit skips the first 4800 samples, a tenth of
    // a second, so start-up transients are left out.
    constexpr double sampleRate = 48000.0;
    constexpr int length = 24000;
    OversamplerBank bank;
    bank.prepare (2, 512);

    // The table is printed for inspection only; the assertions below decide pass or fail.
    std::printf ("rate  latency  fractionalDelay  uncompensated  centroid  measured@100Hz  measured@1kHz\n");
    for (int index = 1; index <= 4; ++index)
    {
        SCOPED_TRACE (index);
        const auto* oversampler = bank.getOversampler (index);
        double measured[2] = {};
        int which = 0;
        for (double frequency : { 100.0, 1000.0 })
        {
            // Resetting between the two frequencies makes each run start from cleared state, so
            // the 100 Hz tail cannot leak into the 1 kHz fit.
            bank.reset (index);
            const Channels out = roundTrip (bank, index, sine (2, length, frequency, sampleRate), { 512 });
            for (int c = 0; c < 2; ++c)
            {
                const SineFit fit = fitSine (out[(size_t) c], frequency, sampleRate, (double) c, 4800);
                // The delay is checked against the bank's integer latency, with a tolerance of
                // 0.01 samples at 100 Hz and a looser 0.05 samples at 1 kHz.
                EXPECT_NEAR (fit.delay, bank.latency (index), frequency < 500.0 ? 0.01 : 0.05) << frequency << " Hz";
                EXPECT_NEAR (fit.amplitude, 1.0, 1e-3) << frequency << " Hz";
                if (c == 0)
                    measured[which] = fit.delay;
            }
            ++which;
        }
        std::printf ("%2dx   %4d     %8.5f         %9.5f     %9.4f  %9.5f       %9.5f\n", 1 << index,
                     bank.latency (index), (double) oversampler->getFractionalDelay(),
                     (double) oversampler->getUncompensatedLatency(), bank.centroid (index), measured[0], measured[1]);
    }
}

TEST (OversamplerBank, OutputDoesNotDependOnTheBlockPartition)
{
    OversamplerBank bank;
    bank.prepare (2, 256);
    const Channels input { noise (3000, 0.8f, 1), noise (3000, 0.8f, 2) };

    for (int index = 1; index <= 4; ++index)
    {
        SCOPED_TRACE (index);
        bank.reset (index);
        const Channels whole = roundTrip (bank, index, input, { 256 });
        bank.reset (index);
        // The mix of block sizes includes single samples, the prepared maximum of 256 and odd
        // lengths, so every block boundary falls somewhere else than in the whole run.
        const Channels pieces = roundTrip (bank, index, input, { 1, 7, 256, 100, 33, 2 });
        // Only the 1e-8 state flush, which acts at block ends, may tell the two apart.
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < whole[c].size(); ++i)
                ASSERT_NEAR (whole[c][i], pieces[c][i], 1e-6f) << "channel " << c << " sample " << i;
    }
}

TEST (OversamplerBank, OneChannelScalarFormMatchesChannelZeroOfTheTwoChannelKernels)
{
    // Bit for bit with the SSE2 two-channel kernels; their AVX2/FMA forms round differently.
    const morvast::simd::ScopedBaselineKernels baseline;
    OversamplerBank stereo, mono;
    stereo.prepare (2, 64);
    mono.prepare (1, 64);
    const Channels input { noise (1000, 1.0f, 3), noise (1000, 1.0f, 4) };

    for (int index = 1; index <= 4; ++index)
    {
        SCOPED_TRACE (index);
        const Channels both = roundTrip (stereo, index, input, { 64 });
        // The mono bank gets only channel 0, so its output must match the stereo run's channel 0
        // exactly.
        const Channels single = roundTrip (mono, index, { input[0] }, { 64 });
        EXPECT_EQ (both[0], single[0]);
        // The two channels use different noise seeds. Identical outputs here would mean the stereo
        // kernel mixed up its lanes.
        EXPECT_NE (both[0], both[1]);

        // The up path alone agrees as well.
        Channels a = input, b { input[0] };
        float* pa[] = { a[0].data(), a[1].data() };
        float* pb[] = { b[0].data() };
        // Both banks have seen the same channel-0 history from the round trip above, so their
        // states agree and the up outputs can be compared exactly.
        auto upA = stereo.processUp (index, OversamplerBank::Block (pa, 2, 64));
        auto upB = mono.processUp (index, OversamplerBank::Block (pb, 1, 64));
        ASSERT_EQ (upB.getNumChannels(), 1u);
        for (size_t i = 0; i < upA.getNumSamples(); ++i)
            ASSERT_EQ (upA.getSample (0, (int) i), upB.getSample (0, (int) i)) << i;
    }
}

TEST (OversamplerBank, CentroidMatchesTheDesignedUpPathDelay)
{
    OversamplerBank bank;
    bank.prepare (1, 100);
    for (int index = 1; index <= 4; ++index)
    {
        SCOPED_TRACE (index);
        const auto* oversampler = bank.getOversampler (index);
        // Each stage's up filter delays by its up latency in samples of its own higher rate;
        // stage i's higher rate is 2^(index - 1 - i) times below the output rate.
        double expected = 0.0;
        for (int i = 0; i < index; ++i)
            expected += (double) oversampler->getStage (i).getUpLatency() * (double) (1 << (index - 1 - i));
        EXPECT_NEAR (bank.centroid (index), expected, 0.01);
    }
}

TEST (HalfBandOversampler, CompensationDelayIsZeroOrAtLeastTheThiranLowerBound)
{
    struct Case
    {
        float uncompensated, expected;
    };
    const Case cases[] = {
        { 2.7f, 1.3f },             // 0.3 is too small for the allpass: one more sample
        { 5.382f, 0.618f },         // at the bound
        { 5.383f, 1.617f },         // just past it
        { 5.2f, 0.8f },
        { 3.0f, 0.0f },             // whole already: no delay line
        { 1.0000001f, 0.0f },       // one step above whole: 1 - fraction is 1 within float tolerance
        { 1.0e-9f, 0.0f },
        { 0.5f, 0.5f + 1.0f },
        { 1.99f, 0.01f + 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.uncompensated);
        // The delay fills the fraction up to the next whole sample. For example, 2.7 gives 0.3,
        // which is below 0.618, so one more sample is added: 1.3, for a total of 4.
        const float delay = morvast::compensationDelayFor (c.uncompensated);
        EXPECT_NEAR (delay, c.expected, 2e-6f);
        // Every result is either zero or within [0.618, 1.618], the range the test treats as valid
        // for the allpass.
        EXPECT_TRUE (delay == 0.0f || (delay >= 0.618f && delay <= 1.618f)) << delay;
        const float total = c.uncompensated + delay;
        // The uncompensated latency plus the delay must land on a whole sample count.
        EXPECT_NEAR (total, std::round (total), 1e-5f);
    }

    // Rounding of the total is half to even.
    EXPECT_EQ (morvast::roundedLatency (2.5f, 0.0f), 2);
    // 2.5 rounds down to the even 2 and 3.5 rounds up to the even 4.
    EXPECT_EQ (morvast::roundedLatency (3.5f, 0.0f), 4);
    // 2.7 plus 1.3 is 4.0, so the compensated total rounds to 4.
    EXPECT_EQ (morvast::roundedLatency (2.7f, 1.3f), 4);

    OversamplerBank bank;
    bank.prepare (2, 64);
    // Every rate of a prepared bank must keep the same zero-or-bounded rule for its fractional
    // delay.
    for (int index = 1; index <= 4; ++index)
    {
        const float delay = bank.getOversampler (index)->getFractionalDelay();
        EXPECT_TRUE (delay == 0.0f || (delay >= 0.618f && delay <= 1.618f)) << index << ": " << delay;
    }
}

TEST (HalfBandStage, AnyChainLengthPassesALowSineWithItsComputedLatency)
{
    struct Design
    {
        float upTransition, upStopband, downTransition, downStopband;
    };
    // The first four are the oversampler's own stage designs; the others give chain lengths
    // that only the general loop handles.
    const Design designs[] = {
        { 0.05f, -90.0f, 0.06f, -75.0f },
        { 0.1f, -80.0f, 0.12f, -65.0f },
        { 0.1f, -70.0f, 0.12f, -55.0f },
        { 0.02f, -100.0f, 0.03f, -90.0f },
        { 0.2f, -40.0f, 0.2f, -30.0f },
        { 0.01f, -120.0f, 0.25f, -20.0f },
    };
    constexpr int length = 8192, block = 128;
    // At a sample rate of 1.0 this frequency has a period of 250 samples, so 8192 samples hold
    // about 32 periods.
    constexpr double frequency = 0.004; // cycles per sample at the lower rate

    for (const auto& design : designs)
    {
        HalfBandStage stage;
        stage.setup (design.upTransition, design.upStopband, design.downTransition, design.downStopband, block);
        SCOPED_TRACE (testing::Message() << "up " << stage.getUpCoefficients().size() << "/" << stage.getUpDirectCount()
                                         << " down " << stage.getDownCoefficients().size() << "/" << stage.getDownDirectCount());
        for (int channels : { 1, 2 })
        {
            stage.reset();
            Channels signal = sine (channels, length, frequency, 1.0);
            for (int position = 0; position < length; position += block)
            {
                // The mono case passes a null second pointer. Input and output point at the same
                // samples, so each 128-sample block is replaced in place by its round trip.
                const float* in[2] = { signal[0].data() + position, channels > 1 ? signal[1].data() + position : nullptr };
                float* out[2] = { signal[0].data() + position, channels > 1 ? signal[1].data() + position : nullptr };
                stage.processUp (in, channels, block);
                stage.processDown (out, channels, block);
            }
            for (int c = 0; c < channels; ++c)
            {
                const SineFit fit = fitSine (signal[(size_t) c], frequency, 1.0, (double) c, 1000);
                // The fit is measured in lower-rate samples, and half the stage's reported latency
                // is the expected delay.
                EXPECT_NEAR (fit.delay, stage.getLatency() / 2.0, 0.01) << channels << " channels";
                EXPECT_NEAR (fit.amplitude, 1.0, 1e-3) << channels << " channels";
            }
        }
    }
}

TEST (OversamplerBank, SilenceAfterLoudInputDecaysToExactZeros)
{
    for (int channels : { 1, 2 })
    {
        OversamplerBank bank;
        bank.prepare (channels, 64);
        for (int index = 1; index <= 4; ++index)
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, rate " << index);
            Channels loud;
            for (int c = 0; c < channels; ++c)
                loud.push_back (noise (2048, 1.0f, (unsigned) (10 * index + c)));
            roundTrip (bank, index, loud, { 64 });

            const auto* oversampler = bank.getOversampler (index);
            // With requireZero set, every state must be exactly 0. Otherwise nonzero values are
            // allowed only above 1e-8 in magnitude, since anything smaller should already have
            // been flushed.
            auto everyStateIsZeroOrNormal = [&] (bool requireZero) {
                for (int i = 0; i < oversampler->getNumStages(); ++i)
                {
                    const auto& stage = oversampler->getStage (i);
                    for (int c = 0; c < channels; ++c)
                    {
                        for (size_t k = 0; k < stage.getUpCoefficients().size(); ++k)
                        {
                            const float s = stage.getUpState (c, (int) k);
                            if (requireZero ? s != 0.0f : (s != 0.0f && std::abs (s) <= 1e-8f))
                                return false;
                        }
                        for (size_t k = 0; k < stage.getDownCoefficients().size(); ++k)
                        {
                            const float s = stage.getDownState (c, (int) k);
                            if (requireZero ? s != 0.0f : (s != 0.0f && std::abs (s) <= 1e-8f))
                                return false;
                        }
                    }
                }
                return true;
            };

            bool silentOutput = false;
            // Two hundred silent blocks of 64 samples give 12800 samples for the filters to decay
            // in, and the states are checked after every block.
            for (int blockIndex = 0; blockIndex < 200; ++blockIndex)
            {
                const Channels out = roundTrip (bank, index, Channels ((size_t) channels, std::vector<float> (64, 0.0f)), { 64 });
                ASSERT_TRUE (everyStateIsZeroOrNormal (false)) << "state between 0 and 1e-8 after block " << blockIndex;
                // silentOutput is reset on every block, so the final check applies to the last
                // block only.
                silentOutput = true;
                for (const auto& channel : out)
                    for (float x : channel)
                        silentOutput = silentOutput && x == 0.0f;
            }
            EXPECT_TRUE (everyStateIsZeroOrNormal (true));
            EXPECT_TRUE (silentOutput);
        }
    }
}

TEST (OversamplerBank, BlockLongerThanPreparedIsCutInsteadOfOverrunningTheBuffers)
{
    OversamplerBank bank;
    bank.prepare (2, 32);
    for (int index = 1; index <= 4; ++index)
    {
        Channels signal = sine (2, 100, 1000.0, 48000.0);
        const Channels original = signal;
        float* pointers[] = { signal[0].data(), signal[1].data() };
        OversamplerBank::Block block (pointers, 2, 100);
        auto up = bank.processUp (index, block);
        // Only the prepared 32 samples are taken, so the up block holds 32 times 2^index samples.
        // For index 4 that is 512.
        EXPECT_EQ ((int) up.getNumSamples(), 32 << index);
        bank.processDown (index, block);
        // Samples 32 to 99 lie beyond the prepared size and must come back untouched.
        for (int c = 0; c < 2; ++c)
            for (size_t i = 32; i < 100; ++i)
                ASSERT_EQ (signal[(size_t) c][i], original[(size_t) c][i]) << "rate " << index << " sample " << i;
    }
}
