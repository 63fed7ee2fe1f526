/*
 * Resamples audio up and back down by powers of two through a cascade of half-band polyphase
 * allpass stages, and reports and compensates the latency this adds. HalfBandStage designs each
 * direction's two allpass chains and runs them with a fixed-length kernel when the chain lengths
 * match a known shape, or with a general loop otherwise; a stage's up output and down input share
 * that stage's buffers. HalfBandOversampler::processUp walks the stages forward and returns a
 * block over the last stage's buffers, the caller works on that block in place, and processDown
 * then walks the stages backward into the caller's base-rate block and adds a Thiran fractional
 * delay that brings the total latency to whole samples. OversamplerBank holds one oversampler per
 * stage count, with a rounded latency and a measured impulse centroid for each.
 */
#include "engine/Oversampler.h"

#include "engine/SimdDispatch.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <type_traits>

namespace morvast
{
namespace
{
//==============================================================================
// Latency of one polyphase half-band structure: the whole structure (direct path plus delayed
// path, the delayed path's pure one-sample delay included) as one ratio of polynomials, and its
// phase delay close to 0 Hz.

using Polynomial = std::vector<double>;

// Product of two polynomials in z^-1 by plain convolution; e.g. {1, 2} times {3, 4} gives {3, 10,
// 8}.
Polynomial multiply (const Polynomial& a, const Polynomial& b)
{
    Polynomial result (a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            result[i + j] += a[i] * b[j];
    return result;
}

// Sum of two coefficient lists, the shorter one padded with zeros: {1, 2} plus {3} gives {4, 2}.
Polynomial add (Polynomial a, const Polynomial& b)
{
    if (a.size() < b.size())
        a.resize (b.size(), 0.0);
    for (size_t i = 0; i < b.size(); ++i)
        a[i] += b[i];
    return a;
}

// Multiplies each section of a path into the running numerator and denominator; a first-order
// section is read as b0, b1, a1 and a second-order one as b0, b1, b2, a1, a2, with the leading
// denominator term set to 1.
template <typename Sections>
void accumulateSections (const Sections& sections, Polynomial& numerator, Polynomial& denominator)
{
    for (auto* section : sections)
    {
        const auto& c = section->coefficients;
        if (section->getFilterOrder() == 1)
        {
            numerator = multiply (numerator, { (double) c[0], (double) c[1] });
            denominator = multiply (denominator, { 1.0, (double) c[2] });
        }
        else
        {
            numerator = multiply (numerator, { (double) c[0], (double) c[1], (double) c[2] });
            denominator = multiply (denominator, { 1.0, (double) c[3], (double) c[4] });
        }
    }
}

// Combines the two paths as n1/d1 + n2/d2 = (n1 d2 + n2 d1) / (d1 d2), so the whole structure
// becomes one filter, then measures its phase delay at a frequency close to 0, in samples of the
// sections' own unit delay.
float structureLatency (const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure& structure)
{
    Polynomial n1 { 1.0 }, d1 { 1.0 }, n2 { 1.0 }, d2 { 1.0 };
    accumulateSections (structure.directPath, n1, d1);
    accumulateSections (structure.delayedPath, n2, d2);

    auto numerator = add (multiply (n1, d2), multiply (n2, d1));
    auto denominator = multiply (d1, d2);
    const size_t length = std::max (numerator.size(), denominator.size());
    numerator.resize (length, 0.0);
    denominator.resize (length, 0.0);

    // Products of factors that each start with 1 also start with 1, so this normally divides by 1;
    // both lists were padded to one length so the terms line up as b0..bN followed by a1..aN.
    const double norm = denominator[0];
    juce::dsp::IIR::Coefficients<float> whole;
    whole.coefficients.clearQuick();
    for (size_t i = 0; i < length; ++i)
        whole.coefficients.add ((float) (numerator[i] / norm));
    for (size_t i = 1; i < length; ++i)
        whole.coefficients.add ((float) (denominator[i] / norm));

    // With a sample rate of 1 the probe is 1e-4 cycles per sample, and -phase / (2 pi f) turns the
    // phase there into a delay in samples.
    constexpr double probe = 1.0e-4;
    return (float) (-whole.getPhaseForFrequency (probe, 1.0) / (juce::MathConstants<double>::twoPi * probe));
}

//==============================================================================
// First-order allpass step of the polyphase chains: y = a x + s; s = x - a y.

inline float allpass (float x, float a, float& s) noexcept
{
    // First-order allpass (a + z^-1) / (1 + a z^-1) in transposed form: s carries x - a y to the
    // next sample, so y[n] = a x[n] + x[n-1] - a y[n-1] with unit gain at every frequency.
    const float y = a * x + s;
    s = x - a * y;
    return y;
}

inline __m128 allpass (__m128 x, __m128 a, __m128& s) noexcept
{
    // The same step on four lanes; the two-channel loops put channel 0 in lane 0 and channel 1 in
    // lane 1.
    const __m128 y = _mm_add_ps (_mm_mul_ps (a, x), s);
    s = _mm_sub_ps (x, _mm_mul_ps (a, y));
    return y;
}

// Lanes 2 and 3 get zeros, so their states, starting at 0, stay 0.
inline __m128 pair (float left, float right) noexcept { return _mm_setr_ps (left, right, 0.0f, 0.0f); }
inline float lane0 (__m128 v) noexcept { return _mm_cvtss_f32 (v); }
// Lane 1 is first broadcast to lane 0, because only lane 0 can be read out directly.
inline float lane1 (__m128 v) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }

// Kernels with the chain lengths fixed at compile time (D direct, W delayed coefficients): states
// and coefficients stay in registers for the whole block. The two-channel ones come in two forms.

namespace baseline
{
#define MORVAST_KERNEL_TARGET
// Ignores the third operand, which only the wide form uses, so that both namespaces can include
// the same kernel file.
inline __m128 allpassStep (__m128 x, __m128 a, __m128, __m128& s) noexcept { return allpass (x, a, s); }
#include "engine/HalfBandKernels.inc"
#undef MORVAST_KERNEL_TARGET
} // namespace baseline

namespace wide
{
#define MORVAST_KERNEL_TARGET __attribute__ ((target ("avx2,fma")))
// The same section with the state's recursion shortened: x - a y = (1 - a a) x - a s, so the new
// state is one fused step from the old (the product b x does not wait for it) instead of an add,
// a multiply and a subtract in a row. Not bit for bit the baseline's result: within 1e-6.
MORVAST_KERNEL_TARGET inline __m128 allpassStep (__m128 x, __m128 a, __m128 b, __m128& s) noexcept
{
    const __m128 y = _mm_fmadd_ps (a, x, s);
    s = _mm_fnmadd_ps (a, s, _mm_mul_ps (b, x));
    return y;
}
#include "engine/HalfBandKernels.inc"
#undef MORVAST_KERNEL_TARGET
} // namespace wide

// One-channel up kernel with the chain lengths fixed: each input sample goes through the direct
// chain into the even output slot and through the delayed chain into the odd slot, doubling the
// sample count. States live in lane 0 of the four-lane layout (stride 4), so they are the same
// states the two-channel kernels use for channel 0.
template <int D, int W>
void upMonoFixed (const float* in, float* out, int n, const float* coefficients, float* states) noexcept
{
    float a[D + W], s[D + W];
    for (int k = 0; k < D + W; ++k)
    {
        a[k] = coefficients[k];
        s[k] = states[4 * k];
    }
    for (int i = 0; i < n; ++i)
    {
        const float x = in[i];
        float y = x;
        for (int k = 0; k < D; ++k)
            y = allpass (y, a[k], s[k]);
        float z = x;
        for (int k = D; k < D + W; ++k)
            z = allpass (z, a[k], s[k]);
        out[2 * i] = y;
        out[2 * i + 1] = z;
    }
    for (int k = 0; k < D + W; ++k)
        states[4 * k] = s[k];
}

// One-channel down kernel: even input samples go through the direct chain, odd ones through the
// delayed chain, and each output averages this pair's direct result with the previous pair's
// delayed result. Holding q for one output sample gives the delayed path its unit delay at the low
// rate, and held carries it across blocks.
template <int D, int W>
void downMonoFixed (const float* in, float* out, int n, const float* coefficients, float* states, float* held) noexcept
{
    float a[D + W], s[D + W];
    for (int k = 0; k < D + W; ++k)
    {
        a[k] = coefficients[k];
        s[k] = states[4 * k];
    }
    float h = held[0];
    for (int i = 0; i < n; ++i)
    {
        float p = in[2 * i];
        for (int k = 0; k < D; ++k)
            p = allpass (p, a[k], s[k]);
        float q = in[2 * i + 1];
        for (int k = D; k < D + W; ++k)
            q = allpass (q, a[k], s[k]);
        out[i] = (p + h) * 0.5f;
        h = q;
    }
    held[0] = h;
    for (int k = 0; k < D + W; ++k)
        states[4 * k] = s[k];
}

// General kernels for any chain lengths: states are read and written in place.

void upStereoGeneral (const float* in0, const float* in1, float* out0, float* out1, int n,
                      const float* splat, float* states, int d, int total) noexcept
{
    // Each section's state is loaded and stored every sample because the chain lengths are only
    // known at run time; splat holds each coefficient in all four lanes so it loads as one vector.
    for (int i = 0; i < n; ++i)
    {
        const __m128 x = pair (in0[i], in1[i]);
        __m128 y = x;
        for (int k = 0; k < d; ++k)
        {
            __m128 s = _mm_loadu_ps (states + 4 * k);
            y = allpass (y, _mm_loadu_ps (splat + 4 * k), s);
            _mm_storeu_ps (states + 4 * k, s);
        }
        __m128 z = x;
        for (int k = d; k < total; ++k)
        {
            __m128 s = _mm_loadu_ps (states + 4 * k);
            z = allpass (z, _mm_loadu_ps (splat + 4 * k), s);
            _mm_storeu_ps (states + 4 * k, s);
        }
        out0[2 * i] = lane0 (y);
        out1[2 * i] = lane1 (y);
        out0[2 * i + 1] = lane0 (z);
        out1[2 * i + 1] = lane1 (z);
    }
}

// Like upMonoFixed, but states are updated in place through lane 0 of each four-float slot.
void upMonoGeneral (const float* in, float* out, int n, const float* coefficients, float* states, int d, int total) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float x = in[i];
        float y = x;
        for (int k = 0; k < d; ++k)
            y = allpass (y, coefficients[k], states[4 * k]);
        float z = x;
        for (int k = d; k < total; ++k)
            z = allpass (z, coefficients[k], states[4 * k]);
        out[2 * i] = y;
        out[2 * i + 1] = z;
    }
}

void downStereoGeneral (const float* in0, const float* in1, float* out0, float* out1, int n,
                        const float* splat, float* states, float* held, int d, int total) noexcept
{
    // h starts from the held lanes: lanes 0 and 1 carry each channel's last delayed result from
    // the previous block.
    const __m128 half = _mm_set1_ps (0.5f);
    __m128 h = _mm_loadu_ps (held);
    for (int i = 0; i < n; ++i)
    {
        __m128 p = pair (in0[2 * i], in1[2 * i]);
        for (int k = 0; k < d; ++k)
        {
            __m128 s = _mm_loadu_ps (states + 4 * k);
            p = allpass (p, _mm_loadu_ps (splat + 4 * k), s);
            _mm_storeu_ps (states + 4 * k, s);
        }
        __m128 q = pair (in0[2 * i + 1], in1[2 * i + 1]);
        for (int k = d; k < total; ++k)
        {
            __m128 s = _mm_loadu_ps (states + 4 * k);
            q = allpass (q, _mm_loadu_ps (splat + 4 * k), s);
            _mm_storeu_ps (states + 4 * k, s);
        }
        // Averages this pair's direct result with the previous pair's delayed result, as in the
        // one-channel kernel.
        const __m128 y = _mm_mul_ps (_mm_add_ps (p, h), half);
        h = q;
        out0[i] = lane0 (y);
        out1[i] = lane1 (y);
    }
    _mm_storeu_ps (held, h);
}

void downMonoGeneral (const float* in, float* out, int n, const float* coefficients, float* states, float* held, int d, int total) noexcept
{
    float h = held[0];
    for (int i = 0; i < n; ++i)
    {
        float p = in[2 * i];
        for (int k = 0; k < d; ++k)
            p = allpass (p, coefficients[k], states[4 * k]);
        float q = in[2 * i + 1];
        for (int k = d; k < total; ++k)
            q = allpass (q, coefficients[k], states[4 * k]);
        out[i] = (p + h) * 0.5f;
        h = q;
    }
    held[0] = h;
}

// The chain lengths that the stage designs of the oversampler produce, as (total, direct):
// up 7/4, 5/3, 4/2 and down 6/3, 4/2, 3/2. Any other pair takes the general loop.
enum class Shape
{
    general,
    d4w3,
    d3w2,
    d2w2,
    d3w3,
    d2w1
};

// Maps a design's chain lengths to a fixed kernel; design gives the direct chain total - total / 2
// coefficients, e.g. 7 gives 4 direct and 3 delayed, and only the five pairs listed above get a
// fixed kernel.
Shape shapeOf (int total, int direct) noexcept
{
    if (total == 7 && direct == 4) return Shape::d4w3;
    if (total == 5 && direct == 3) return Shape::d3w2;
    if (total == 4 && direct == 2) return Shape::d2w2;
    if (total == 6 && direct == 3) return Shape::d3w3;
    if (total == 3 && direct == 2) return Shape::d2w1;
    return Shape::general;
}

// Calls kernel (D, W) with the chain lengths of a fixed shape as compile-time constants.
template <typename Kernel>
void withFixedShape (Shape shape, Kernel&& kernel) noexcept
{
    using std::integral_constant;
    // Shape::general calls nothing, so callers must send that case to a general loop themselves,
    // as processUp and processDown do before calling here.
    switch (shape)
    {
        case Shape::d4w3: kernel (integral_constant<int, 4>(), integral_constant<int, 3>()); break;
        case Shape::d3w2: kernel (integral_constant<int, 3>(), integral_constant<int, 2>()); break;
        case Shape::d2w2: kernel (integral_constant<int, 2>(), integral_constant<int, 2>()); break;
        case Shape::d3w3: kernel (integral_constant<int, 3>(), integral_constant<int, 3>()); break;
        case Shape::d2w1: kernel (integral_constant<int, 2>(), integral_constant<int, 1>()); break;
        case Shape::general: break;
    }
}
} // namespace

//==============================================================================
void HalfBandStage::Direction::design (float transition, float stopbandDb)
{
    // Each path's sections are reduced to their first coefficient, which the kernels use as a in
    // the allpass step.
    const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transition, stopbandDb);

    coefficients.clear();
    for (auto* section : structure.directPath)
        coefficients.push_back (section->coefficients[0]);
    for (int i = 1; i < structure.delayedPath.size(); ++i) // the first is the pure delay
        coefficients.push_back (structure.delayedPath[i]->coefficients[0]);

    const int total = (int) coefficients.size();
    // The direct chain takes the larger half: total 5 gives 3 direct and 2 delayed; the kernels
    // read coefficients [0, direct) for the direct chain and the rest for the delayed one.
    direct = total - total / 2;

    // Each coefficient repeated across four lanes for the general two-channel loops; the fixed
    // kernels read the plain list instead.
    splat.assign ((size_t) total * 4, 0.0f);
    for (int k = 0; k < total; ++k)
        for (int lane = 0; lane < 4; ++lane)
            splat[(size_t) (4 * k + lane)] = coefficients[(size_t) k];
    // Four state lanes per coefficient whether the stage runs one channel or two, so switching the
    // channel count keeps channel 0's states in place.
    states.assign ((size_t) total * 4, 0.0f);

    latency = structureLatency (structure);
}

// Sets near-zero states to exactly zero, so a decaying tail after silence settles at 0 instead of
// lingering in tiny values.
void HalfBandStage::Direction::flush() noexcept
{
    for (auto& s : states)
        if (std::abs (s) <= flushThreshold)
            s = 0.0f;
}

// Designs both directions and sums their latencies; each channel's buffer holds twice maxInput
// samples because the up output runs at double rate.
void HalfBandStage::setup (float upTransition, float upStopbandDb, float downTransition, float downStopbandDb, int maxInputSamples)
{
    up.design (upTransition, upStopbandDb);
    down.design (downTransition, downStopbandDb);
    latency = up.latency + down.latency;

    maxInput = std::max (1, maxInputSamples);
    for (auto& buffer : buffers)
        buffer.assign ((size_t) maxInput * 2, 0.0f);
    held.fill (0.0f);
}

void HalfBandStage::reset() noexcept
{
    std::fill (up.states.begin(), up.states.end(), 0.0f);
    std::fill (down.states.begin(), down.states.end(), 0.0f);
    held.fill (0.0f);
    for (auto& buffer : buffers)
        std::fill (buffer.begin(), buffer.end(), 0.0f);
}

// Runs the up direction from input into this stage's buffers, 2n samples per channel; more than
// two channels are handled as two.
void HalfBandStage::processUp (const float* const* input, int channels, int n) noexcept
{
    if (n < 1)
        return;

    const int total = (int) up.coefficients.size();
    const int d = up.direct;
    float* states = up.states.data();

    if (channels >= 2)
    {
        const float* in0 = input[0];
        const float* in1 = input[1];
        float* out0 = buffers[0].data();
        float* out1 = buffers[1].data();
        const float* c = up.coefficients.data();
        const Shape shape = shapeOf (total, d);
        // A general shape takes the splat loop; a fixed shape takes the wide kernels when
        // simd::wideKernels() allows, otherwise the baseline ones, the two agreeing to within
        // about 1e-6.
        if (shape == Shape::general)
            upStereoGeneral (in0, in1, out0, out1, n, up.splat.data(), states, d, total);
        else if (simd::wideKernels())
            withFixedShape (shape, [&] (auto D, auto W) { wide::upPacked<D, W> (in0, in1, out0, out1, n, c, states); });
        else
            withFixedShape (shape, [&] (auto D, auto W) { baseline::upPacked<D, W> (in0, in1, out0, out1, n, c, states); });
    }
    else
    {
        const float* in = input[0];
        float* out = buffers[0].data();
        const float* c = up.coefficients.data();
        switch (shapeOf (total, d))
        {
            case Shape::d4w3: upMonoFixed<4, 3> (in, out, n, c, states); break;
            case Shape::d3w2: upMonoFixed<3, 2> (in, out, n, c, states); break;
            case Shape::d2w2: upMonoFixed<2, 2> (in, out, n, c, states); break;
            case Shape::d3w3: upMonoFixed<3, 3> (in, out, n, c, states); break;
            case Shape::d2w1: upMonoFixed<2, 1> (in, out, n, c, states); break;
            case Shape::general: upMonoGeneral (in, out, n, c, states, d, total); break;
        }
    }

    // Flushed after every block, so tiny states never carry into the next one.
    up.flush();
}

// Reads 2n samples per channel from this stage's buffers and writes n into output; the buffers
// must be filled first, by the caller's in-place work on processUp's block or by the next stage's
// processDown.
void HalfBandStage::processDown (float* const* output, int channels, int n) noexcept
{
    if (n < 1)
        return;

    const int total = (int) down.coefficients.size();
    const int d = down.direct;
    float* states = down.states.data();

    if (channels >= 2)
    {
        const float* in0 = buffers[0].data();
        const float* in1 = buffers[1].data();
        float* out0 = output[0];
        float* out1 = output[1];
        const float* c = down.coefficients.data();
        float* h = held.data();
        const Shape shape = shapeOf (total, d);
        if (shape == Shape::general)
            downStereoGeneral (in0, in1, out0, out1, n, down.splat.data(), states, h, d, total);
        else if (simd::wideKernels())
            withFixedShape (shape, [&] (auto D, auto W) { wide::downPacked<D, W> (in0, in1, out0, out1, n, c, states, h); });
        else
            withFixedShape (shape, [&] (auto D, auto W) { baseline::downPacked<D, W> (in0, in1, out0, out1, n, c, states, h); });
    }
    else
    {
        const float* in = buffers[0].data();
        float* out = output[0];
        const float* c = down.coefficients.data();
        float* h = held.data();
        switch (shapeOf (total, d))
        {
            case Shape::d4w3: downMonoFixed<4, 3> (in, out, n, c, states, h); break;
            case Shape::d3w2: downMonoFixed<3, 2> (in, out, n, c, states, h); break;
            case Shape::d2w2: downMonoFixed<2, 2> (in, out, n, c, states, h); break;
            case Shape::d3w3: downMonoFixed<3, 3> (in, out, n, c, states, h); break;
            case Shape::d2w1: downMonoFixed<2, 1> (in, out, n, c, states, h); break;
            case Shape::general: downMonoGeneral (in, out, n, c, states, h, d, total); break;
        }
    }

    down.flush(); // the held values are not flushed
}

//==============================================================================
void ThiranDelay::setDelay (float delay) noexcept
{
    const float d = std::min (std::max (delay, 0.0f), (float) maxDelay); // NaN -> 0
    // Splits the delay into a whole-sample offset into the ring buffer and a fraction left to the
    // allpass.
    whole = (int) std::floor (d);
    fraction = d - (float) whole;
    // Borrows one whole sample when the fraction is below 0.618, so the allpass delay lies in
    // 0.618..1.618 and |alpha| stays at most about 0.236; e.g. 2.3 becomes whole 1, fraction 1.3,
    // alpha -0.3 / 2.3, about -0.13. With whole 0 nothing can be borrowed and the fraction stays
    // below 0.618.
    if (fraction < 0.618f && whole >= 1)
    {
        fraction += 1.0f;
        --whole;
    }
    // First-order Thiran coefficient for the allpass part: fraction 1 gives alpha 0, fraction
    // 0.618 about 0.236.
    alpha = (1.0f - fraction) / (1.0f + fraction);
    // Clears the history, because samples written under the old split would otherwise be read at
    // the new offsets.
    reset();
}

void ThiranDelay::reset() noexcept
{
    for (auto& h : history)
        h.fill (0.0f);
    previous.fill (0.0f);
    position.fill (0);
}

// Out-of-range channels are ignored; each channel keeps its own ring position and last output, so
// channels may run with different block lengths.
void ThiranDelay::process (int channel, float* samples, int n) noexcept
{
    if (channel < 0 || channel >= maxChannels)
        return;
    auto& h = history[(size_t) channel];
    int p = position[(size_t) channel];
    float y = previous[(size_t) channel];
    // The masks need historySize to be a power of two; negative indices wrap through two's
    // complement.
    constexpr int mask = historySize - 1;
    // With no fraction the output is the plain whole-sample delay; otherwise y = x[n - whole - 1]
    // + alpha (x[n - whole] - y[n - 1]), the allpass behind the integer delay.
    const bool integer = std::abs (fraction) <= std::numeric_limits<float>::epsilon();
    for (int i = 0; i < n; ++i)
    {
        h[(size_t) (p & mask)] = samples[i];
        const float newer = h[(size_t) ((p - whole) & mask)];
        const float older = h[(size_t) ((p - whole - 1) & mask)];
        y = integer ? newer : older + alpha * (newer - y);
        samples[i] = y;
        ++p;
    }
    position[(size_t) channel] = p & mask;
    previous[(size_t) channel] = y;
}

void ThiranDelay::processPair (float* left, float* right, int n) noexcept
{
    // The joint loop needs both channels at the same ring position, which holds only while they
    // have always run with equal lengths; otherwise, or for an integer delay, each channel runs on
    // its own.
    if (std::abs (fraction) <= std::numeric_limits<float>::epsilon() || position[0] != position[1])
    {
        process (0, left, n);
        process (1, right, n);
        return;
    }
    auto& h0 = history[0];
    auto& h1 = history[1];
    int p = position[0];
    float y0 = previous[0], y1 = previous[1];
    constexpr int mask = historySize - 1;
    for (int i = 0; i < n; ++i)
    {
        const auto at = (size_t) (p & mask), newer = (size_t) ((p - whole) & mask), older = (size_t) ((p - whole - 1) & mask);
        h0[at] = left[i];
        h1[at] = right[i];
        y0 = h0[older] + alpha * (h0[newer] - y0);
        y1 = h1[older] + alpha * (h1[newer] - y1);
        left[i] = y0;
        right[i] = y1;
        ++p;
    }
    position[0] = position[1] = p & mask;
    previous[0] = y0;
    previous[1] = y1;
}

// The extra delay that makes the latency a whole number of samples, 1 minus its fractional part:
// 3.3 gives 0.7 for a total of 4; 3.6 gives 0.4, raised to 1.4 for a total of 5, the same split
// rule as ThiranDelay. A latency already whole within float precision gives 0.
float compensationDelayFor (float uncompensatedLatency) noexcept
{
    float delay = 1.0f - (uncompensatedLatency - std::floor (uncompensatedLatency));
    const float difference = std::abs (delay - 1.0f);
    const bool whole = difference <= std::numeric_limits<float>::min()
                       || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (delay), 1.0f);
    if (whole)
        return 0.0f;
    if (delay < 0.618f)
        delay += 1.0f;
    return delay;
}

// Rounds the compensated latency half to even: 4.5 gives 4, 5.5 gives 6; after compensation the
// total is normally within rounding error of a whole number.
int roundedLatency (float uncompensatedLatency, float compensationDelay) noexcept
{
    const float total = uncompensatedLatency + compensationDelay;
    const float lower = std::floor (total);
    const float fraction = total - lower;
    int result = (int) lower;
    if (fraction > 0.5f || (fraction == 0.5f && (result % 2) != 0))
        ++result;
    return result;
}

void HalfBandOversampler::prepare (int numStages, int channels, int maxBlock)
{
    numChannels = std::clamp (channels, 1, HalfBandStage::maxChannels);
    maxBlock = std::max (1, maxBlock);
    numStages = std::max (0, numStages);

    stages.clear();
    stages.resize ((size_t) numStages);
    for (int i = 0; i < numStages; ++i)
    {
        // Stage 0 gets half the transition width of later stages (0.05 instead of 0.1 up, 0.06
        // instead of 0.12 down), and the stopband loosens by 10 dB per stage (up -90, -80, ...;
        // down -75, -65, ...); the input limit doubles per stage because each stage takes the
        // previous one's doubled output.
        const float s = i == 0 ? 0.5f : 1.0f;
        stages[(size_t) i].setup (0.1f * s, -90.0f + 10.0f * (float) i,
                                  0.12f * s, -75.0f + 10.0f * (float) i,
                                  maxBlock << i);
    }

    pairedOutput.assign ((size_t) maxBlock, 0.0f); // also a block of fewer channels than prepared

    // Computed after the stages exist because it reads their designed latencies.
    fractionalDelay = compensationDelayFor (getUncompensatedLatency());
    compensation.setDelay (fractionalDelay);

    // lastUp points at the final stage's buffers, which processUp returns as its block; the
    // pointers stay valid until prepare rebuilds the stages.
    for (int c = 0; c < HalfBandStage::maxChannels; ++c)
        lastUp[(size_t) c] = stages.empty() ? nullptr : stages.back().getBuffer (c);

    reset();
}

// Dividing by 2 << i converts each stage's latency to base-rate samples: stage 0's by 2, stage 1's
// by 4, and so on.
float HalfBandOversampler::getUncompensatedLatency() const noexcept
{
    float total = 0.0f;
    for (size_t i = 0; i < stages.size(); ++i)
        total += stages[i].getLatency() / (float) (2 << i);
    return total;
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
        stage.reset();
    compensation.reset();
}

// Stage i takes n << i samples, reading the previous stage's buffers after the first; channel 1's
// buffer pointer is passed on whatever the channel count.
void HalfBandOversampler::upChannels (const float* const* input, int channels, int n) noexcept
{
    const float* in[HalfBandStage::maxChannels] = { input[0], channels > 1 ? input[1] : nullptr };
    for (size_t i = 0; i < stages.size(); ++i)
    {
        stages[i].processUp (in, channels, n << i);
        in[0] = stages[i].getBuffer (0);
        in[1] = stages[i].getBuffer (1);
    }
}

HalfBandOversampler::Block HalfBandOversampler::processUp (const Block& block) noexcept
{
    int n = (int) block.getNumSamples();
    // With no stages or an empty block the input comes back unchanged, and processDown then does
    // nothing either.
    if (stages.empty() || n < 1)
        return block;

    // Longer blocks are outside the contract; never let them run past the stage buffers.
    n = std::min (n, stages.front().getMaxInput());
    const int channels = std::min (numChannels, (int) block.getNumChannels());
    // One channel runs through the two-channel kernels' wide form as a pair of the same channel:
    // they cost no more than the one-channel kernels, and that form is much quicker.
    const bool paired = channels == 1 && simd::wideKernels();
    const float* input[HalfBandStage::maxChannels] = { block.getChannelPointer (0),
                                                       channels > 1 ? block.getChannelPointer (1)
                                                                    : (paired ? block.getChannelPointer (0) : nullptr) };
    upChannels (input, paired ? 2 : channels, n);
    // The block aliases the last stage's buffers with n << stages samples per channel; the caller
    // works on it in place before calling processDown.
    return Block (lastUp.data(), (size_t) channels, (size_t) n << stages.size());
}

// Expects the oversampled data in the last stage's buffers; walks the stages from last to first,
// each downsampling into the previous stage's buffers and stage 0 into the caller's base-rate
// block.
void HalfBandOversampler::processDown (const Block& block) noexcept
{
    int n = (int) block.getNumSamples();
    if (stages.empty() || n < 1)
        return;

    n = std::min (n, stages.front().getMaxInput());
    const int channels = std::min (numChannels, (int) block.getNumChannels());
    const bool paired = channels == 1 && simd::wideKernels(); // the twin's output goes to pairedOutput
    for (size_t i = stages.size() - 1; i > 0; --i)
    {
        float* previous[HalfBandStage::maxChannels] = { stages[i - 1].getBuffer (0), stages[i - 1].getBuffer (1) };
        stages[i].processDown (previous, paired ? 2 : channels, n << i);
    }
    float* output[HalfBandStage::maxChannels] = { block.getChannelPointer (0),
                                                  channels > 1 ? block.getChannelPointer (1)
                                                               : (paired ? pairedOutput.data() : nullptr) };
    stages[0].processDown (output, paired ? 2 : channels, n);

    // The fractional delay runs at the base rate after all stages; two channels take the joint
    // Thiran loop, and in paired mode only channel 0 is delayed since the twin output is thrown
    // away.
    if (fractionalDelay > 0.0f)
    {
        if (channels == 2)
            compensation.processPair (output[0], output[1], n);
        else
            for (int c = 0; c < channels; ++c)
                compensation.process (c, output[c], n);
    }
}

// Sends a unit impulse through one channel's up path in chunks no longer than the first stage
// accepts, and returns the centroid sum(i y) / sum(y) over the oversampled outputs; an output that
// were a lone spike at index 6 would give 6. Resets before and after, and gives 0 when the
// response sums to 0.
double HalfBandOversampler::measureLatencyCentroid (int maxBlock)
{
    reset();
    if (stages.empty())
        return 0.0;

    constexpr int length = 2048;
    const int chunk = std::clamp (maxBlock, 1, stages.front().getMaxInput());
    std::vector<float> impulse ((size_t) chunk, 0.0f);
    const float* input[HalfBandStage::maxChannels] = { impulse.data(), nullptr };
    const float* output = stages.back().getBuffer (0);

    double sum = 0.0, moment = 0.0;
    long long index = 0;
    for (int position = 0; position < length; position += chunk)
    {
        const int n = std::min (chunk, length - position);
        std::fill (impulse.begin(), impulse.end(), 0.0f);
        if (position == 0)
            impulse[0] = 1.0f;
        upChannels (input, 1, n);
        const int produced = n << stages.size();
        for (int i = 0; i < produced; ++i, ++index)
        {
            sum += (double) output[i];
            moment += (double) index * (double) output[i];
        }
    }

    reset();
    return sum != 0.0 ? moment / sum : 0.0;
}

//==============================================================================
namespace
{
// The centroid measurement runs an impulse through a fresh oversampler, so it depends only on how
// that oversampler was prepared; instances prepared alike (every instance of a session, usually)
// share one measurement. Prepare runs off the audio thread, so a lock is fine here.
double sharedLatencyCentroid (HalfBandOversampler& fresh, int stages, int channels, int maxBlock)
{
    struct Entry
    {
        int stages, channels, maxBlock;
        double centroid;
    };
    // Holds up to 32 results; when full, the oldest entry is dropped before the new one goes in.
    constexpr std::size_t capacity = 32;
    static std::mutex lock;
    static std::vector<Entry> entries;
    // The lock also covers the measurement, so a second caller with the same key waits and then
    // reuses the stored result.
    const std::lock_guard<std::mutex> guard (lock);
    for (const auto& e : entries)
        if (e.stages == stages && e.channels == channels && e.maxBlock == maxBlock)
            return e.centroid;
    const double centroid = fresh.measureLatencyCentroid (maxBlock);
    if (entries.size() == capacity)
        entries.erase (entries.begin());
    entries.push_back ({ stages, channels, maxBlock, centroid });
    return centroid;
}
} // namespace

// Index k is an oversampler of k stages, a factor of 2^k; index 0 has none, so it reports latency
// 0 and passes blocks through unchanged.
void OversamplerBank::prepare (int channels, int maxBlock)
{
    channels = std::clamp (channels, 1, HalfBandStage::maxChannels);
    maxBlock = std::max (1, maxBlock);

    // Same channel count and block size as last time: the existing oversamplers are only reset,
    // with no redesign or allocation.
    if (channels == preparedChannels && maxBlock == preparedMaxBlock)
    {
        for (int index = 1; index < numRates; ++index)
            reset (index);
        return;
    }

    latencyTable[0] = 0;
    centroidTable[0] = 0.0;
    for (int index = 1; index < numRates; ++index)
    {
        auto fresh = std::make_unique<HalfBandOversampler>();
        fresh->prepare (index, channels, maxBlock);
        // The latency of rate k is the rounded sum of its stages' latency and its compensation
        // delay.
        latencyTable[(size_t) index] = roundedLatency (fresh->getUncompensatedLatency(), fresh->getFractionalDelay());
        centroidTable[(size_t) index] = sharedLatencyCentroid (*fresh, index, channels, maxBlock);
        oversamplers[(size_t) index] = std::move (fresh); // the old one goes only now
    }

    preparedChannels = channels;
    preparedMaxBlock = maxBlock;
}

// Gives null for index 0 and for out-of-range indices, so every caller treats them as no
// oversampling.
HalfBandOversampler* OversamplerBank::find (int index) const noexcept
{
    if (index < 1 || index >= numRates)
        return nullptr;
    return oversamplers[(size_t) index].get();
}

OversamplerBank::Block OversamplerBank::processUp (int index, const Block& block) noexcept
{
    if (auto* oversampler = find (index))
        return oversampler->processUp (block);
    return block;
}

void OversamplerBank::processDown (int index, const Block& block) noexcept
{
    if (auto* oversampler = find (index))
        oversampler->processDown (block);
}

void OversamplerBank::reset (int index) noexcept
{
    if (auto* oversampler = find (index))
        oversampler->reset();
}

int OversamplerBank::latency (int index) const noexcept
{
    // Index 0 is accepted here and gives 0; other indices give what the last redesigning prepare
    // stored.
    return index >= 0 && index < numRates ? latencyTable[(size_t) index] : 0;
}

double OversamplerBank::centroid (int index) const noexcept
{
    return index >= 0 && index < numRates ? centroidTable[(size_t) index] : 0.0;
}

const HalfBandOversampler* OversamplerBank::getOversampler (int index) const noexcept
{
    return find (index);
}
} // namespace morvast
