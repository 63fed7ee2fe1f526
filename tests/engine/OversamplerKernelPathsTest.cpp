// The oversampler's two-channel kernels come in an SSE2 form and, where the CPU has them, an
// AVX2/FMA form that rounds differently (one channel takes that form as a pair). Both forms run over the same input here, at every rate,
// and must agree to within 1e-6 (-120 dBFS): on the oversampled signal, after the round trip, and
// at the engine's output with its gain reduction within 0.001 dB.
#include "engine/CompressorEngine.h"
#include "engine/Oversampler.h"
#include "engine/SimdDispatch.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

// The engine's audio-thread calls must not reach the global allocation functions on either form.
#include "support/CountingAllocations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace morvast
{
struct CompressorEngineInspector
{
    const CompressorEngine& e;
    int currentOversampling() const { return e.currentOversampling; }
};
} // namespace morvast

using morvast::OversamplerBank;
using morvast::simd::ScopedBaselineKernels;
using morvast::test::largestDifference;
using morvast::test::noise;

namespace
{
constexpr double tolerance = 1.0e-6;

struct Trace
{
    std::vector<std::vector<float>> up;  // the oversampled signal, per channel
    std::vector<std::vector<float>> out; // after the way back down
};

// Sends a signal (one or two channels) up and down one rate of a fresh bank in blocks of uneven
// length. `wideAt` says per block whether the wide form runs (the baseline is pinned otherwise).
template <typename WideAt>
Trace roundTrip (int index, const std::vector<std::vector<float>>& input, WideAt wideAt)
{
    const size_t channels = input.size();
    OversamplerBank bank;
    bank.prepare ((int) channels, 300);
    Trace trace { std::vector<std::vector<float>> (channels), input };
    float* pointers[] = { trace.out[0].data(), trace.out[channels - 1].data() };
    const int length = (int) input[0].size();
    const int sizes[] = { 300, 1, 77, 256, 13, 300, 2 };
    int block = 0;
    for (int position = 0; position < length; ++block)
    {
        const int n = std::min (sizes[block % 7], length - position);
        const OversamplerBank::Block part (pointers, channels, (size_t) position, (size_t) n);
        auto runBlock = [&] {
            auto up = bank.processUp (index, part);
            EXPECT_EQ (up.getNumChannels(), channels);
            for (size_t c = 0; c < channels; ++c)
                trace.up[c].insert (trace.up[c].end(), up.getChannelPointer (c), up.getChannelPointer (c) + up.getNumSamples());
            bank.processDown (index, part);
        };
        if (wideAt (block))
        {
            runBlock();
        }
        else
        {
            const ScopedBaselineKernels baseline;
            runBlock();
        }
        position += n;
    }
    return trace;
}

bool hasWideForm()
{
    return morvast::simd::cpuHasAvx2Fma();
}
} // namespace

TEST (OversamplerKernelPaths, PinningTheBaselineIsScopedAndProcessWide)
{
    EXPECT_EQ (morvast::simd::wideKernels(), hasWideForm());
    {
        const ScopedBaselineKernels outer;
        EXPECT_FALSE (morvast::simd::wideKernels());
        {
            const ScopedBaselineKernels inner;
            EXPECT_FALSE (morvast::simd::wideKernels());
        }
        EXPECT_FALSE (morvast::simd::wideKernels()) << "the inner scope released the outer one's pin";
    }
    EXPECT_EQ (morvast::simd::wideKernels(), hasWideForm());
}

TEST (OversamplerKernelPaths, WideFormAgreesWithTheBaselineAtEveryRate)
{
    if (! hasWideForm())
        GTEST_SKIP() << "this CPU has no AVX2/FMA: only the baseline runs";

    // Full-scale noise, and a loud low tone whose slow swings load the allpass states most.
    struct Input
    {
        const char* name;
        std::vector<std::vector<float>> channels;
    };
    const int length = 6000;
    std::vector<float> tone ((size_t) length), toneRight ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        tone[(size_t) i] = (float) std::sin (0.004 * i);
        toneRight[(size_t) i] = (float) (0.9 * std::sin (0.0031 * i + 1.0));
    }
    // One channel runs through the two-channel kernels as a pair in the wide form.
    const Input inputs[] = { { "noise", { noise (length, 1.0f, 11), noise (length, 1.0f, 12) } },
                             { "low tone", { tone, toneRight } },
                             { "mono noise", { noise (length, 1.0f, 13) } },
                             { "mono tone", { tone } } };

    // Wide throughout, and switched back and forth between blocks (the forms share their state).
    struct Schedule
    {
        const char* name;
        bool (*wideAt) (int block);
    };
    const Schedule schedules[] = { { "wide", [] (int) { return true; } },
                                   { "alternating", [] (int block) { return block % 2 == 0; } } };

    for (const auto& input : inputs)
        for (int index = 1; index <= 4; ++index)
        {
            SCOPED_TRACE (testing::Message() << input.name << ", " << (1 << index) << "x");
            const Trace baseline = roundTrip (index, input.channels, [] (int) { return false; });
            for (const auto& schedule : schedules)
            {
                SCOPED_TRACE (schedule.name);
                const Trace wide = roundTrip (index, input.channels, schedule.wideAt);
                const double up = largestDifference (wide.up, baseline.up);
                const double out = largestDifference (wide.out, baseline.out);
                EXPECT_LT (up, tolerance);
                EXPECT_LT (out, tolerance);
                EXPECT_GT (out, 0.0) << "no wide kernel ran"; // the forms round differently
                std::printf ("%-10s %2dx %-11s: largest difference up %.3g, round trip %.3g\n", input.name, 1 << index,
                             schedule.name, up, out);
            }
        }
}

TEST (OversamplerKernelPaths, EngineOutputAndGainReductionAgreeAtEveryRate)
{
    if (! hasWideForm())
        GTEST_SKIP() << "this CPU has no AVX2/FMA: only the baseline runs";

    struct Setting
    {
        const char* name;
        float drive, threshold;
    };
    const Setting settings[] = { { "defaults", 0.0f, -10.0f }, { "drive 6, deep", 6.0f, -30.0f } };
    constexpr int length = 24000, hostBlock = 480;

    for (const auto& setting : settings)
        for (int os = 0; os <= 4; ++os)
        {
            SCOPED_TRACE (testing::Message() << setting.name << ", rate index " << os);
            morvast::ParameterSnapshot p;
            p.os = os;
            p.drive = setting.drive;
            p.threshold = setting.threshold;

            auto render = [&] (std::vector<float>& reductions) {
                morvast::CompressorEngine engine;
                engine.prepare (48000.0, hostBlock, 2, p);
                morvast::test::Block block = morvast::test::multiTone (2, length, 48000.0, 0, 2.0);
                for (int position = 0; position < length; position += hostBlock)
                {
                    float* pointers[] = { block[0].data() + position, block[1].data() + position };
                    engine.process (pointers, 2, hostBlock, nullptr, 0);
                    reductions.push_back (engine.gainReductionDb());
                }
                return block;
            };
            std::vector<float> baselineReduction, wideReduction;
            const morvast::test::Block baseline = [&] {
                const ScopedBaselineKernels pin;
                return render (baselineReduction);
            }();
            const morvast::test::Block wide = render (wideReduction);

            EXPECT_LT (largestDifference (wide.data, baseline.data), tolerance);
            double worstReduction = 0.0;
            for (size_t i = 0; i < baselineReduction.size(); ++i)
                worstReduction = std::max (worstReduction, (double) std::abs (wideReduction[i] - baselineReduction[i]));
            EXPECT_LT (worstReduction, 0.001);
            EXPECT_GT (*std::max_element (baselineReduction.begin(), baselineReduction.end()), 1.0f) << "not compressing";
            std::printf ("%-14s rate %d: largest output difference %.3g, gain reduction %.3g dB\n", setting.name, os,
                         largestDifference (wide.data, baseline.data), worstReduction);
        }
}

TEST (OversamplerKernelPaths, NeitherFormAllocatesOnTheAudioThreadAtAnyRate)
{
    morvast::CompressorEngine engine;
    morvast::ParameterSnapshot p;
    p.drive = 3.0f;
    engine.prepare (48000.0, 256, 2, p);
    morvast::test::Block block = morvast::test::multiTone (2, 256, 48000.0);

    // Every rate on each form, then the forms swapped between blocks while the rate moves.
    struct Pass
    {
        const char* name;
        bool (*baselineAt) (int block);
    };
    const Pass passes[] = { { "wide where the CPU has it", [] (int) { return false; } },
                            { "baseline", [] (int) { return true; } },
                            { "swapped between blocks", [] (int b) { return b % 3 == 1; } } };
    for (const auto& pass : passes)
    {
        SCOPED_TRACE (pass.name);
        unsigned ratesRun = 0;
        const morvast::test::CountAllocations counter;
        for (int b = 0; b < 150; ++b)
        {
            p.os = (b / 6) % 5;
            engine.setParameters (p);
            const int n = 1 + (b * 53) % 256;
            const int channels = b % 4 == 3 ? 1 : 2; // a lone channel pairs with itself in the wide form
            if (pass.baselineAt (b))
            {
                const ScopedBaselineKernels baseline;
                engine.process (block.ptr(), channels, n, nullptr, 0);
            }
            else
            {
                engine.process (block.ptr(), channels, n, nullptr, 0);
            }
            ratesRun |= 1u << morvast::CompressorEngineInspector { engine }.currentOversampling();
        }
        const long allocations = counter.count(); // read before the checks, which may allocate
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (ratesRun, 0x1fu) << "not every rate ran";
    }
}
