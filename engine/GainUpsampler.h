#pragma once

#include "engine/SimdDispatch.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvast
{
// The AVX2 form of GainUpsampler's interpolation (GainUpsampler.cpp): eight outputs per step, the
// same subtract, multiply and add per output as the scalar loop, so the same bits. `window` points
// at the work array's sample historyLength + the smallest phase offset; laneIndex and
// laneFraction describe 8 (factor below 8) or factor lanes. Returns how many input samples it
// handled; the caller finishes the rest.
int interpolateGainAvx2 (const float* window, int n, int factor, const int* laneIndex, const float* laneFraction, float* dst) noexcept;

// Carries a control signal computed at the base rate (a gain curve) to the oversampled rate by
// linear interpolation, delayed by the up path's group delay so that it lines up with the
// oversampled audio. Keeps the last 16 input samples across calls.
class GainUpsampler
{
public:
    static constexpr int maxFactor = 16;
    static constexpr int historyLength = 16;

    GainUpsampler() noexcept
    {
        std::fill (std::begin (offsets), std::end (offsets), 0);
        std::fill (std::begin (fractions), std::end (fractions), 0.0f);
        std::fill (std::begin (history), std::end (history), 0.0f);
    }

    // Allocates the work array for blocks of up to maxBlock samples; identity set-up, history 1.0.
    void prepare (int maxBlock)
    {
        work.assign ((std::size_t) std::max (maxBlock, 1) + historyLength + 1 + windowSlack, 1.0f);
        setup (1, 0.0);
        reset (1.0f);
    }

    // factor: the oversampling factor (1..16); offset: the up path's latency centroid in samples
    // of the oversampled rate (0 or more).
    void setup (int factor, double offset) noexcept
    {
        k = std::clamp (factor, 1, maxFactor);
        if (! (offset > 0.0))
            offset = 0.0;
        for (int j = 0; j < maxFactor; ++j)
        {
            offsets[j] = 0;
            fractions[j] = 0.0f;
        }
        for (int j = 0; j < k; ++j)
        {
            const double p = ((double) j - offset) / (double) k;
            const double whole = std::floor (p);
            offsets[j] = whole < -15.0 ? -15 : (int) whole;
            fractions[j] = (float) (p - whole);
        }
        setupLanes();
    }

    void reset (float v) noexcept { std::fill (std::begin (history), std::end (history), v); }

    // Writes factor * n samples to dst. Longer inputs than prepared are handled piecewise.
    void process (const float* src, int n, float* dst) noexcept
    {
        const int capacity = (int) work.size() - historyLength - 1 - windowSlack;
        if (capacity < 1)
            return;
        while (n > 0)
        {
            const int m = std::min (n, capacity);
            processPiece (src, m, dst);
            src += m;
            dst += (std::size_t) m * (std::size_t) k;
            n -= m;
        }
    }

    int factor() const noexcept { return k; }
    int phaseOffset (int j) const noexcept { return offsets[std::clamp (j, 0, maxFactor - 1)]; }
    float phaseFraction (int j) const noexcept { return fractions[std::clamp (j, 0, maxFactor - 1)]; }

private:
    // The eight-lane form reads eight samples from each window start, up to this many past the
    // piece's last work sample.
    static constexpr int windowSlack = 8;

    // Lane tables of the eight-lane form: factors 2 and 4 put 8 / k input samples side by side
    // (lane m k + j: phase j of the m-th sample), 8 and 16 fill one or two vectors per input
    // sample. A phase's two neighbours sit at index and index + 1 of the window that starts at
    // the lowest phase offset; the offsets of one set-up differ by at most one, so the indices
    // stay inside the window.
    void setupLanes() noexcept
    {
        lanesReady = false;
        lowestOffset = *std::min_element (offsets, offsets + k);
        const int highest = *std::max_element (offsets, offsets + k);
        if ((k != 2 && k != 4 && k != 8 && k != 16) || highest - lowestOffset > 1)
            return;
        const int lanes = std::max (k, 8);
        for (int lane = 0; lane < lanes; ++lane)
        {
            const int j = lane % k, m = lane / k;
            laneIndex[lane] = offsets[j] - lowestOffset + (k < 8 ? m : 0);
            laneFraction[lane] = fractions[j];
        }
        lanesReady = true;
    }

    void processPiece (const float* src, int n, float* dst) noexcept
    {
        float* w = work.data();
        std::copy (history, history + historyLength, w);
        std::copy (src, src + n, w + historyLength);
        w[historyLength + n] = src[n - 1];

        if (k == 1 && offsets[0] == 0 && fractions[0] == 0.0f)
        {
            std::copy (src, src + n, dst);
        }
        else
        {
            int i = 0;
            if (lanesReady && simd::wideKernels())
                i = interpolateGainAvx2 (w + historyLength + lowestOffset, n, k, laneIndex, laneFraction, dst);
            for (; i < n; ++i)
            {
                float* out = dst + (std::size_t) i * (std::size_t) k;
                for (int j = 0; j < k; ++j)
                {
                    const int at = historyLength + i + offsets[j];
                    out[j] = w[at] + (w[at + 1] - w[at]) * fractions[j];
                }
            }
        }
        std::copy (w + n, w + n + historyLength, history);
    }

    int k = 1;
    int offsets[maxFactor];
    float fractions[maxFactor];
    float history[historyLength];
    int laneIndex[maxFactor] {};
    float laneFraction[maxFactor] {};
    int lowestOffset = 0;
    bool lanesReady = false;
    std::vector<float> work;
};
} // namespace morvast
