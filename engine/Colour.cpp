#include "engine/Colour.h"
#include "engine/ExactForms.h"
#include "engine/SimdDispatch.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace morvast
{
namespace
{
constexpr double pi = 3.141592653589793;

float clampFloat (float x, float limit) noexcept { return x < -limit ? -limit : (x > limit ? limit : x); }

//==============================================================================
// The two-channel biquad loops (BiquadPairKernels.inc) in two forms.

// Both channels' coefficients and states, lane 0 the left channel, lane 1 the right.
struct SectionPair
{
    __m128d b0, b1, b2, a1, a2, s1, s2;
    int leftRun, rightRun; // zero inputs in a row, as BiquadSection::silentRun
};

// The baseline: BiquadSection::step's arithmetic in its order, so that each lane gives that step's
// values bit for bit.
namespace baseline
{
#define MORVAST_BIQUAD_TARGET
#include "engine/BiquadPairKernels.inc"
#undef MORVAST_BIQUAD_TARGET

struct TransposedPair
{
    SectionPair p;

    void load (const BiquadSection& left, const BiquadSection& right) noexcept { p = loadPair (left, right); }
    void store (BiquadSection& left, BiquadSection& right) const noexcept { storePair (p, left, right); }

    template <bool Head>
    __m128 step (__m128 input) noexcept
    {
        const __m128d x = _mm_cvtps_pd (input);
        const __m128d y = _mm_add_pd (_mm_mul_pd (p.b0, x), p.s1);
        p.s1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (p.b1, x), _mm_mul_pd (p.a1, y)), p.s2);
        p.s2 = _mm_sub_pd (_mm_mul_pd (p.b2, x), _mm_mul_pd (p.a2, y));
        int zeros;
        if (silenceToCount (input, p.leftRun, p.rightRun, zeros))
            countSilence (p, zeros);
        return _mm_cvtpd_ps (y);
    }
};
using Stage = TransposedPair;
} // namespace baseline

// The AVX2/FMA form: the sections in direct form with fused steps. Not bit for bit the baseline's
// results: far within 1e-6 of them.
namespace fused
{
#define MORVAST_BIQUAD_TARGET __attribute__ ((target ("avx2,fma")))
#include "engine/BiquadPairKernels.inc"

// A section pair in direct form: y = b0 x + b1 x1 + b2 x2 - a2 y2 - a1 y1 from the last two inputs
// and outputs, so that each output waits on one fused step from the one before (the a2 term on
// the output two back is ready in time) instead of the transposed form's two. The transposed
// states are s1 = b1 x1 + b2 x2 - a1 y1 - a2 y2 + c0 and s2 = b2 x1 - a2 y1 + c1, where c0 and c1
// carry the states that the block started with into its first two samples (zero after those).
struct DirectPair
{
    __m128d b0, b1, b2, a1, a2;
    __m128d x1, x2, y1, y2, c0, c1;
    int leftRun, rightRun;

    // Resumes from the sections' direct-form history in the lanes whose states it gives bit for
    // bit (the states this form stored); the other lanes start from their states.
    MORVAST_BIQUAD_TARGET void load (const BiquadSection& left, const BiquadSection& right) noexcept
    {
        const SectionPair p = loadPair (left, right);
        b0 = p.b0;
        b1 = p.b1;
        b2 = p.b2;
        a1 = p.a1;
        a2 = p.a2;
        x1 = _mm_set_pd (right.x1, left.x1);
        x2 = _mm_set_pd (right.x2, left.x2);
        y1 = _mm_set_pd (right.y1, left.y1);
        y2 = _mm_set_pd (right.y2, left.y2);
        c0 = c1 = _mm_setzero_pd();
        const SectionPair held = transposed();
        const __m128d resumes = _mm_and_pd (_mm_cmpeq_pd (held.s1, p.s1), _mm_cmpeq_pd (held.s2, p.s2));
        x1 = _mm_and_pd (resumes, x1);
        x2 = _mm_and_pd (resumes, x2);
        y1 = _mm_and_pd (resumes, y1);
        y2 = _mm_and_pd (resumes, y2);
        c0 = _mm_andnot_pd (resumes, p.s1);
        c1 = _mm_andnot_pd (resumes, p.s2);
        leftRun = p.leftRun;
        rightRun = p.rightRun;
    }

    MORVAST_BIQUAD_TARGET SectionPair transposed() const noexcept
    {
        const __m128d s1 = _mm_add_pd (_mm_fnmadd_pd (a2, y2, _mm_fnmadd_pd (a1, y1, _mm_fmadd_pd (b2, x2, _mm_mul_pd (b1, x1)))), c0);
        const __m128d s2 = _mm_add_pd (_mm_fnmadd_pd (a2, y1, _mm_mul_pd (b2, x1)), c1);
        return { b0, b1, b2, a1, a2, s1, s2, leftRun, rightRun };
    }

    MORVAST_BIQUAD_TARGET void store (BiquadSection& left, BiquadSection& right) const noexcept
    {
        storePair (transposed(), left, right);
        // A lane still carrying (a block shorter than two samples that started from states) is
        // left to start from its states again.
        const int settled = _mm_movemask_pd (_mm_and_pd (_mm_cmpeq_pd (c0, _mm_setzero_pd()), _mm_cmpeq_pd (c1, _mm_setzero_pd())));
        alignas (16) double h[4][2];
        _mm_store_pd (h[0], x1);
        _mm_store_pd (h[1], x2);
        _mm_store_pd (h[2], y1);
        _mm_store_pd (h[3], y2);
        if ((settled & 1) != 0)
            keepHistory (left, h, 0);
        if ((settled & 2) != 0)
            keepHistory (right, h, 1);
    }

    MORVAST_BIQUAD_TARGET static void keepHistory (BiquadSection& section, const double (&h)[4][2], int lane) noexcept
    {
        section.x1 = h[0][lane];
        section.x2 = h[1][lane];
        section.y1 = h[2][lane];
        section.y2 = h[3][lane];
    }

    template <bool Head>
    MORVAST_BIQUAD_TARGET __m128 step (__m128 input) noexcept
    {
        // The new input enters last, so that a stage of a cascade waits as little as it can for
        // the stage before.
        const __m128d x = _mm_cvtps_pd (input);
        __m128d direct = _mm_fmadd_pd (b0, x, _mm_fmadd_pd (b2, x2, _mm_mul_pd (b1, x1)));
        if constexpr (Head)
        {
            direct = _mm_add_pd (direct, c0);
            c0 = c1;
            c1 = _mm_setzero_pd();
        }
        const __m128d y = _mm_fnmadd_pd (a1, y1, _mm_fnmadd_pd (a2, y2, direct));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        int zeros;
        if (silenceToCount (input, leftRun, rightRun, zeros))
            countSilence (zeros);
        return _mm_cvtpd_ps (y);
    }

    // The silence rule on the transposed states; a lane whose states are then 0 forgets its past,
    // so that its next output starts from them.
    MORVAST_BIQUAD_TARGET void countSilence (int zeros) noexcept
    {
        SectionPair p = transposed();
        fused::countSilence (p, zeros);
        leftRun = p.leftRun;
        rightRun = p.rightRun;
        const __m128d zero = _mm_setzero_pd();
        const __m128d rest = _mm_and_pd (_mm_cmpeq_pd (p.s1, zero), _mm_cmpeq_pd (p.s2, zero));
        x1 = _mm_andnot_pd (rest, x1);
        x2 = _mm_andnot_pd (rest, x2);
        y1 = _mm_andnot_pd (rest, y1);
        y2 = _mm_andnot_pd (rest, y2);
        c0 = _mm_andnot_pd (rest, c0);
        c1 = _mm_andnot_pd (rest, c1);
    }
};
using Stage = DirectPair;
#undef MORVAST_BIQUAD_TARGET
} // namespace fused

// Whether the two-channel biquad loops take their fused form for this block.
bool fusedBiquads() noexcept { return ! exactForms && simd::wideKernels(); }

//==============================================================================
// Matched second-order design around the squared magnitude `power` of the analogue prototype.
template <typename Power>
void matchedDesign (BiquadSection& section, double fp, double q, double sampleRate, double f1, double f2, Power power) noexcept
{
    const double zeta = 1.0 / (2.0 * q);
    const double w = 2.0 * pi * fp / sampleRate;
    const double decay = std::exp (-zeta * w);
    const double a1 = zeta <= 1.0 ? -2.0 * decay * std::cos (std::sqrt (1.0 - zeta * zeta) * w)
                                  : -2.0 * decay * std::cosh (std::sqrt (zeta * zeta - 1.0) * w);
    const double a2 = std::exp (-2.0 * zeta * w);

    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double A2 = -4.0 * a2;
    const double B0 = power (0.0) * A0;

    struct Phi
    {
        double p0, p1, p2, r;
    };
    auto match = [&] (double f) {
        Phi phi;
        const double s = std::sin (pi * f / sampleRate);
        phi.p1 = s * s;
        phi.p0 = 1.0 - phi.p1;
        phi.p2 = 4.0 * phi.p0 * phi.p1;
        phi.r = power (f) * (phi.p0 * A0 + phi.p1 * A1 + phi.p2 * A2) - phi.p0 * B0;
        return phi;
    };
    const Phi m1 = match (f1);
    const Phi m2 = match (f2);

    const double d = m2.p2 * m1.p1 - m2.p1 * m1.p2;
    const double B2 = (m2.r * m1.p1 - m2.p1 * m1.r) / d;
    const double B1 = std::max (0.0, (m2.p2 * m1.r - m2.r * m1.p2) / d);

    const double rootB0 = std::sqrt (B0);
    const double rootB1 = std::sqrt (B1);
    const double W = (rootB0 + rootB1) / 2.0;
    const double b0 = (W + std::sqrt (std::max (0.0, W * W + B2))) / 2.0;

    section.b0 = b0;
    section.b1 = (rootB0 - rootB1) / 2.0;
    section.b2 = -B2 / (4.0 * b0);
    section.a1 = a1;
    section.a2 = a2;
}

// tanh (x) - x for x^2 < 0.0625, by its odd power series.
inline float tanhMinusXSeries (float x, float x2) noexcept
{
    return x * x2 * (((x2 * 0.021869488f - 0.053968254f) * x2 + 0.13333334f) * x2 - 0.33333334f);
}

// Samples per chunk of the block-wise curves: per-sample ramp values are laid out on the stack
// first, then the curve runs four samples at a time.
constexpr int chunkSize = 64;

//==============================================================================
// The constants of one saturation block.
struct SaturationConstants
{
    float even, odd, gain, hu, hl, halfUpper, halfLower, linear;
    bool highRate;
};

//==============================================================================
// Four-lane forms of the curves. Every lane does exactly the arithmetic of the one-sample form,
// in the same order, so the results agree bit for bit; the branches become lane selections.
namespace lanes
{
using V = __m128;
inline __m128 all (float x) noexcept { return _mm_set1_ps (x); }
inline __m128 clamp (__m128 x, float limit) noexcept { return _mm_min_ps (_mm_max_ps (x, all (-limit)), all (limit)); }
inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }
inline __m128 magnitude (__m128 x) noexcept { return _mm_andnot_ps (all (-0.0f), x); }
inline __m128 add (__m128 a, __m128 b) noexcept { return _mm_add_ps (a, b); }
inline __m128 sub (__m128 a, __m128 b) noexcept { return _mm_sub_ps (a, b); }
inline __m128 mul (__m128 a, __m128 b) noexcept { return _mm_mul_ps (a, b); }
inline __m128 div (__m128 a, __m128 b) noexcept { return _mm_div_ps (a, b); }
inline __m128 mulAdd (__m128 a, __m128 b, __m128 c) noexcept { return add (mul (a, b), c); }
inline __m128 mulSub (__m128 a, __m128 b, __m128 c) noexcept { return sub (mul (a, b), c); }
inline __m128 subMul (__m128 a, __m128 b, __m128 c) noexcept { return sub (c, mul (a, b)); }
inline __m128 less (__m128 a, __m128 b) noexcept { return _mm_cmplt_ps (a, b); }
inline __m128 greater (__m128 a, __m128 b) noexcept { return _mm_cmpgt_ps (a, b); }
inline int lanesOf (__m128 mask) noexcept { return _mm_movemask_ps (mask); }
constexpr int everyLane = 0xF;

// Lanes z3 z0 z1 z2 with lane 0 taken from carry; carry receives z3 in lane 0.
inline __m128 previousOf (__m128 z, __m128& carry) noexcept
{
    const __m128 rotated = _mm_shuffle_ps (z, z, _MM_SHUFFLE (2, 1, 0, 3));
    const __m128 previous = _mm_move_ss (rotated, carry);
    carry = rotated;
    return previous;
}

// atanh (w) / w - 1 in the lanes outside `small`, by the library logarithm one lane at a time.
inline __m128 atanhOverWMinusOne (__m128 w, __m128 small) noexcept
{
    alignas (16) float wl[4], ql[4] {};
    _mm_store_ps (wl, w);
    const int mask = _mm_movemask_ps (small);
    for (int lane = 0; lane < 4; ++lane)
        if ((mask & (1 << lane)) == 0)
            ql[lane] = 0.5f * std::log ((1.0f + wl[lane]) / (1.0f - wl[lane])) / wl[lane] - 1.0f;
    return _mm_load_ps (ql);
}

#define MORVAST_LANES_TARGET
#include "engine/SaturationLanes.inc"
#undef MORVAST_LANES_TARGET
} // namespace lanes

//==============================================================================
// The drive curve for one sample: u + (tanh(d v) - d v) / d.
inline float driveCurve (float u, float v, float d) noexcept
{
    const float p = v * d;
    const float w = p * p;
    float a;
    if (w < 0.0625f)
        a = d * d * (v * v * v) * (((w * 0.021869488f - 0.053968254f) * w + 0.13333334f) * w - 0.33333334f);
    else
        a = d > 1.0e-9f ? tanhMinusX (p) / d : 0.0f;
    return u + a;
}

inline __m128 driveCurve (__m128 u, __m128 v, __m128 d) noexcept
{
    using namespace lanes;
    const __m128 p = mul (v, d);
    const __m128 w = mul (p, p);
    const __m128 small = _mm_cmplt_ps (w, all (0.0625f));
    const int smallLanes = _mm_movemask_ps (small);
    const auto series = [&] {
        const __m128 poly = sub (mul (add (mul (sub (mul (w, all (0.021869488f)), all (0.053968254f)), w), all (0.13333334f)), w), all (0.33333334f));
        return mul (mul (mul (d, d), mul (mul (v, v), v)), poly);
    };
    const auto large = [&] { return select (_mm_cmpgt_ps (d, all (1.0e-9f)), div (lanes::tanhMinusX (p), d), all (0.0f)); };
    // Each lane takes the branch of the one-sample form; a branch no lane takes is not computed.
    const __m128 a = smallLanes == 0xF ? series () : (smallLanes == 0 ? large () : select (small, series (), large ()));
    return add (u, a);
}

// One sample of the ramped saturation path: x at level scale sc and strength tf (active when the
// strength is above 0), with `previous` the clamped scaled input of the sample before.
inline float saturateSample (float x, float sc, float tf, bool active, float previous, const SaturationConstants& k) noexcept
{
    const float v = x * sc;
    const float c = clampFloat (v, 64.0f);
    const float z = clampFloat (v, 10000.0f);
    float p = (std::abs (c) * k.odd + c * k.even) * c;

    if (active)
    {
        const float u = k.highRate ? (z + previous) * 0.5f : z;
        const float y = u * tf;
        const float y2 = y * y;
        const float m = y2 < 0.0625f ? tanhMinusXSeries (y, y2) : tanhMinusX (y);
        const float T = m + y;
        // The biased curve's bend beyond its slope at rest, without cancellation.
        const float upperDenominator = 1.0f + T * k.hu;
        const float lowerDenominator = 1.0f - T * k.hl;
        const float upperBend = (m - T * y * k.hu) * k.halfUpper;
        const float lowerBend = (T * y * k.hl + m) * k.halfLower;
        float upperInverse = 1.0f, lowerInverse = 1.0f;
        float bend;
        if constexpr (exactForms)
        {
            bend = upperBend / upperDenominator + lowerBend / lowerDenominator;
        }
        else
        {
            const float inverse = 1.0f / (upperDenominator * lowerDenominator);
            upperInverse = lowerDenominator * inverse;
            lowerInverse = upperDenominator * inverse;
            bend = upperBend * upperInverse + lowerBend * lowerInverse;
        }

        if (k.highRate)
        {
            // Average over the straight line from the previous input instead of the midpoint.
            const float upper = exactForms ? (T + k.hu) / upperDenominator : (T + k.hu) * upperInverse;
            const float lower = exactForms ? (T - k.hl) / lowerDenominator : (T - k.hl) * lowerInverse;
            const float delta = (z - previous) * tf * 0.5f;
            const float delta2 = delta * delta;
            const float r = delta2 < 0.0625f ? ((0.13333334f - delta2 * 0.053968254f) * delta2 - 0.33333334f) * delta2
                                             : tanhPade (delta) / delta - 1.0f;
            const float tau = r * delta + delta;
            bend += (lower * atanhRatio (r, tau, lower) + upper * atanhRatio (r, tau, upper)) * 0.5f;
        }

        if constexpr (! exactForms)
        {
            // (p + bend / (linear t)) / sc as one quotient.
            const float lt = k.linear * tf;
            return ((p * lt + bend) / (lt * sc) + x) * k.gain;
        }
        p += bend / (k.linear * tf);
    }

    return (p / sc + x) * k.gain;
}

//==============================================================================
// Eight-lane forms for CPUs with AVX2, chosen per block (simd::wideKernels()). Every lane does the
// four-lane forms' arithmetic in the same order, except the averaged form's logarithm, computed in
// the lanes instead of one library call per lane: within 1e-6 of the four-lane forms.
#define MORVAST_WIDE __attribute__ ((target ("avx2")))
namespace wide
{
using V = __m256;
MORVAST_WIDE inline V all (float x) noexcept { return _mm256_set1_ps (x); }
MORVAST_WIDE inline V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
MORVAST_WIDE inline V sub (V a, V b) noexcept { return _mm256_sub_ps (a, b); }
MORVAST_WIDE inline V mul (V a, V b) noexcept { return _mm256_mul_ps (a, b); }
MORVAST_WIDE inline V div (V a, V b) noexcept { return _mm256_div_ps (a, b); }
// Products and sums rounded one by one, in the four-lane forms' order (no fused steps: the
// averaged curve's logarithm is steep near its clamp, where one changed rounding shows).
MORVAST_WIDE inline V mulAdd (V a, V b, V c) noexcept { return add (mul (a, b), c); }    // a b + c
MORVAST_WIDE inline V mulSub (V a, V b, V c) noexcept { return sub (mul (a, b), c); }    // a b - c
MORVAST_WIDE inline V subMul (V a, V b, V c) noexcept { return sub (c, mul (a, b)); }    // c - a b
MORVAST_WIDE inline V less (V a, V b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
MORVAST_WIDE inline V greater (V a, V b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
MORVAST_WIDE inline V clamp (V x, float limit) noexcept { return _mm256_min_ps (_mm256_max_ps (x, all (-limit)), all (limit)); }
MORVAST_WIDE inline V select (V mask, V a, V b) noexcept { return _mm256_blendv_ps (b, a, mask); }
MORVAST_WIDE inline V magnitude (V x) noexcept { return _mm256_andnot_ps (all (-0.0f), x); }
MORVAST_WIDE inline int lanesOf (V mask) noexcept { return _mm256_movemask_ps (mask); }
constexpr int everyLane = 0xFF;

// Natural logarithm of positive normal values: v = 2^e m with m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172, by the odd series up to s^11 (the
// first term left out is below 1e-11 of the sum).
MORVAST_WIDE inline V naturalLog (V v) noexcept
{
    const __m256i bits = _mm256_castps_si256 (v);
    const __m256i exponent = _mm256_srai_epi32 (_mm256_sub_epi32 (bits, _mm256_set1_epi32 (0x3f3504f3)), 23); // 0x3f3504f3: sqrt(1/2)
    const V m = _mm256_castsi256_ps (_mm256_sub_epi32 (bits, _mm256_slli_epi32 (exponent, 23)));
    const V s = div (sub (m, all (1.0f)), add (m, all (1.0f)));
    const V s2 = mul (s, s);
    const V inner = mulAdd (mulAdd (mulAdd (mulAdd (s2, all (1.0f / 11.0f), all (1.0f / 9.0f)), s2, all (1.0f / 7.0f)), s2, all (1.0f / 5.0f)), s2,
                            all (1.0f / 3.0f));
    const V logM = mul (mulAdd (mul (s, s2), inner, s), all (2.0f));
    return mulAdd (_mm256_cvtepi32_ps (exponent), all (0.693147180559945f), logM); // e ln 2 + ln m
}

// atanh (w) / w - 1 (the lanes in `small` are not used).
MORVAST_WIDE inline V atanhOverWMinusOne (V w, V) noexcept
{
    const V one = all (1.0f);
    return sub (div (mul (all (0.5f), naturalLog (div (add (one, w), sub (one, w)))), w), one);
}

// Lanes z7 z0 .. z6 with lane 0 taken from carry; carry receives z7 in lane 0.
MORVAST_WIDE inline V previousOf (V z, V& carry) noexcept
{
    const V rotated = _mm256_permutevar8x32_ps (z, _mm256_setr_epi32 (7, 0, 1, 2, 3, 4, 5, 6));
    const V previous = _mm256_blend_ps (rotated, carry, 1);
    carry = rotated;
    return previous;
}

#define MORVAST_LANES_TARGET MORVAST_WIDE
#include "engine/SaturationLanes.inc"
#undef MORVAST_LANES_TARGET

// The four-lane loop of SaturationStage::process in eight lanes: samples [0, count) of one chunk,
// count a multiple of 8; returns the clamped scaled input of the last.
MORVAST_WIDE float saturateChunk (float* block, int count, const float* scales, const float* strengths, const std::uint32_t* active,
                                  float previous, const SaturationConstants& k) noexcept
{
    V carry = _mm256_set1_ps (previous);
    for (int j = 0; j < count; j += 8)
        _mm256_storeu_ps (block + j, saturateLanes (_mm256_loadu_ps (block + j), _mm256_load_ps (scales + j), _mm256_load_ps (strengths + j),
                                                    _mm256_castsi256_ps (_mm256_load_si256 (reinterpret_cast<const __m256i*> (active + j))),
                                                    carry, k));
    return _mm256_cvtss_f32 (carry);
}

// The drive curve of driveCurve (__m128, ...) in eight lanes, each lane on the same branch: the
// series for small d v, otherwise (tanh (d v) - d v) / d.
MORVAST_WIDE inline V driveSeries (V v, V d, V w) noexcept
{
    const V poly = sub (mul (add (mul (sub (mul (w, all (0.021869488f)), all (0.053968254f)), w), all (0.13333334f)), w), all (0.33333334f));
    return mul (mul (mul (d, d), mul (mul (v, v), v)), poly);
}

MORVAST_WIDE inline V driveLarge (V p, V d) noexcept
{
    return select (greater (d, all (1.0e-9f)), div (tanhMinusX (p), d), all (0.0f));
}

MORVAST_WIDE inline V driveCurve (V u, V v, V d) noexcept
{
    const V p = mul (v, d);
    const V w = mul (p, p);
    const V small = less (w, all (0.0625f));
    const int smallLanes = lanesOf (small);
    if (smallLanes == everyLane)
        return add (u, driveSeries (v, d, w));
    if (smallLanes == 0)
        return add (u, driveLarge (p, d));
    return add (u, select (small, driveSeries (v, d, w), driveLarge (p, d)));
}

// Bends samples [0, count) of one chunk in place, count a multiple of 8; v and drive aligned.
MORVAST_WIDE void bendChunk (float* out, int count, const float* v, const float* drive) noexcept
{
    for (int j = 0; j < count; j += 8)
        _mm256_storeu_ps (out + j, driveCurve (_mm256_loadu_ps (out + j), _mm256_load_ps (v + j), _mm256_load_ps (drive + j)));
}
} // namespace wide
#undef MORVAST_WIDE
} // namespace

//==============================================================================
const ColourRow& colourRow (int character) noexcept
{
    return characterColourTable[(size_t) std::clamp (character, 0, numCharacters - 1)];
}

float driveLevelOf (const ColourRow& row) noexcept
{
    return (float) (0.01 * std::pow (10.0, (double) row[5] / 20.0));
}

float tanhPade (float x) noexcept
{
    if (x > 4.97f)
        return 1.0f;
    if (x < -4.97f)
        return -1.0f;
    const float a = x * x;
    const float y = x * (((a + 378.0f) * a + 17325.0f) * a + 135135.0f)
                    / (((28.0f * a + 3150.0f) * a + 62370.0f) * a + 135135.0f);
    return std::clamp (y, -1.0f, 1.0f);
}

float tanhMinusX (float x) noexcept
{
    if (x > 4.97f || x < -4.97f)
        return tanhPade (x) - x;
    const float a = x * x;
    return x * a * ((-27.0f * a - 2772.0f) * a - 45045.0f)
           / (((28.0f * a + 3150.0f) * a + 62370.0f) * a + 135135.0f);
}

float atanhRatio (float r, float t, float v) noexcept
{
    const float w = clampFloat (v * t, 0.99999f);
    const float w2 = w * w;
    float q;
    if (w2 < 0.0625f)
        q = (((w2 * (1.0f / 9.0f) + 1.0f / 7.0f) * w2 + 1.0f / 5.0f) * w2 + 1.0f / 3.0f) * w2;
    else
        q = 0.5f * std::log ((1.0f + w) / (1.0f - w)) / w - 1.0f;
    return r * q + (r + q);
}

//==============================================================================
double analogueLowPassPower (double f, double f0, double q) noexcept
{
    const double w = f / f0;
    const double real = 1.0 - w * w;
    const double imaginary = w / q;
    return 1.0 / (real * real + imaginary * imaginary);
}

double analogueHighShelfPower (double f, double f0, double gainDb, double q) noexcept
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w = f / f0;
    const double rootA = std::sqrt (A);
    const double n1 = rootA / q * A * w;
    const double n2 = A * (1.0 - A * w * w);
    const double d1 = rootA / q * w;
    const double d2 = A - w * w;
    return (n1 * n1 + n2 * n2) / (d1 * d1 + d2 * d2);
}

double sectionPower (const BiquadSection& s, double f, double sampleRate) noexcept
{
    const double w = 2.0 * pi * f / sampleRate;
    const double c1 = std::cos (w), c2 = std::cos (2.0 * w);
    const double z1 = std::sin (w), z2 = std::sin (2.0 * w);
    const double nr = s.b0 + s.b1 * c1 + s.b2 * c2, ni = -(s.b1 * z1 + s.b2 * z2);
    const double dr = 1.0 + s.a1 * c1 + s.a2 * c2, di = -(s.a1 * z1 + s.a2 * z2);
    return (nr * nr + ni * ni) / (dr * dr + di * di);
}

void designMatchedLowPass (BiquadSection& section, double f0, double q, double sampleRate, double f1, double f2) noexcept
{
    matchedDesign (section, f0, q, sampleRate, f1, f2, [f0, q] (double f) { return analogueLowPassPower (f, f0, q); });
}

void designMatchedHighShelf (BiquadSection& section, double f0, double gainDb, double q, double sampleRate) noexcept
{
    if (gainDb == 0.0)
    {
        section.b0 = 1.0;
        section.b1 = section.b2 = section.a1 = section.a2 = 0.0;
        section.bypass = true;
        return;
    }
    section.bypass = false;
    const double fu = std::min (0.46 * sampleRate, 20000.0);
    const double fp = std::sqrt (std::pow (10.0, gainDb / 40.0)) * f0;
    matchedDesign (section, fp, q, sampleRate, std::min (fu / 2.0, f0), fu,
                   [f0, gainDb, q] (double f) { return analogueHighShelfPower (f, f0, gainDb, q); });
}

//==============================================================================
void ColourFilter::design() noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const double spread = 1.0 + (double) variation;

    const double fc = std::min (0.49 * rate, 80.0 * spread);
    const double g = std::tan (pi * fc / rate);
    onePoleCoef = g / (1.0 + g);

    if (eqEnabled == 1)
    {
        designMatchedLowPass (lowPass, 34471.8 * spread, 0.61132, rate, std::min (0.25 * rate, 10000.0), std::min (0.46 * rate, 20000.0));
        designShelf();
    }
}

void ColourFilter::designShelf() noexcept
{
    designMatchedHighShelf (shelf, 9000.0, (double) shelfDb, 0.9, sampleRate > 0.0 ? sampleRate : 48000.0);
}

bool ColourFilter::setVariation (float value) noexcept
{
    if (value == variation)
        return false;
    variation = value;
    design();
    return true;
}

bool ColourFilter::setShelfDb (float value) noexcept
{
    if (value == shelfDb)
        return false;
    shelfDb = value;
    if (eqEnabled == 1)
        designShelf(); // the one-pole and the low-pass do not depend on the shelf gain
    return true;
}

void ColourFilter::clear() noexcept
{
    onePoleState = 0.0;
    lowPass.clear();
    shelf.clear();
    driveFirst = true;
}

void ColourFilter::processEq (float* x, int n) noexcept
{
    if (eqEnabled != 1)
        return;
    if (shelf.bypass)
    {
        for (int i = 0; i < n; ++i)
            x[i] = lowPass.step (x[i]);
    }
    else
    {
        for (int i = 0; i < n; ++i)
            x[i] = shelf.step (lowPass.step (x[i]));
    }
}

namespace
{
// A cascade of section pairs (see runCascade) in the form this block takes.
template <int Stages>
void cascade (BiquadSection* const (&stages)[Stages][2], const float* inLeft, const float* inRight, float* const (&outLeft)[Stages],
              float* const (&outRight)[Stages], int n) noexcept
{
    if (fusedBiquads())
        fused::runCascade<fused::Stage> (stages, inLeft, inRight, outLeft, outRight, n);
    else
        baseline::runCascade<baseline::Stage> (stages, inLeft, inRight, outLeft, outRight, n);
}

// Two records' colour EQ (the low-pass, then the shelf unless both bypass it) and, when `then`
// is given, a further section pair after it, in place in one loop. The records must agree on
// the shelf's bypass.
void eqCascade (ColourFilter& left, ColourFilter& right, BiquadSection* const* then, float* l, float* r, int n) noexcept
{
    BiquadSection* const lowPass[2] = { &left.lowPass, &right.lowPass };
    BiquadSection* const shelf[2] = { &left.shelf, &right.shelf };
    const bool shelved = ! left.shelf.bypass;
    if (then == nullptr && ! shelved)
    {
        BiquadSection* const stages[1][2] = { { lowPass[0], lowPass[1] } };
        cascade<1> (stages, l, r, { l }, { r }, n);
    }
    else if (then == nullptr || ! shelved)
    {
        BiquadSection* const* second = shelved ? shelf : then;
        BiquadSection* const stages[2][2] = { { lowPass[0], lowPass[1] }, { second[0], second[1] } };
        cascade<2> (stages, l, r, { nullptr, l }, { nullptr, r }, n);
    }
    else
    {
        BiquadSection* const stages[3][2] = { { lowPass[0], lowPass[1] }, { shelf[0], shelf[1] }, { then[0], then[1] } };
        cascade<3> (stages, l, r, { nullptr, nullptr, l }, { nullptr, nullptr, r }, n);
    }
}

// The twin form (runEqTwins) in the form this block takes.
template <bool FirstShelved, bool SecondShelved>
void eqTwins (ColourFilter* first, ColourFilter* second, float* const* x, float* const* y, int n) noexcept
{
    if (fusedBiquads())
        fused::runEqTwins<fused::Stage, FirstShelved, SecondShelved> (first, second, x, y, n);
    else
        baseline::runEqTwins<baseline::Stage, FirstShelved, SecondShelved> (first, second, x, y, n);
}

bool eqRunsAsPair (const ColourFilter& left, const ColourFilter& right) noexcept
{
    return left.eqEnabled == 1 && right.eqEnabled == 1 && left.shelf.bypass == right.shelf.bypass;
}
} // namespace

void ColourFilter::processEqStereo (ColourFilter& left, ColourFilter& right, float* leftSamples, float* rightSamples, int n) noexcept
{
    if (! eqRunsAsPair (left, right))
    {
        left.processEq (leftSamples, n);
        right.processEq (rightSamples, n);
        return;
    }
    eqCascade (left, right, nullptr, leftSamples, rightSamples, n);
}

namespace
{
bool sameSection (const BiquadSection& a, const BiquadSection& b) noexcept
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2 && a.s1 == b.s1 && a.s2 == b.s2
        && a.silentRun == b.silentRun && a.bypass == b.bypass && a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2;
}
} // namespace

void ColourFilter::processEqTwins (ColourFilter* first, ColourFilter* second, float* const* x, float* const* y, int n) noexcept
{
    const bool shared = first[0].eqEnabled == 1 && first[1].eqEnabled == 1 && second[0].eqEnabled == 1 && second[1].eqEnabled == 1
                     && sameSection (first[0].lowPass, second[0].lowPass) && sameSection (first[1].lowPass, second[1].lowPass)
                     && first[0].shelf.bypass == first[1].shelf.bypass && second[0].shelf.bypass == second[1].shelf.bypass;
    if (! shared)
    {
        std::copy (x[0], x[0] + n, y[0]);
        std::copy (x[1], x[1] + n, y[1]);
        processEqStereo (first[0], first[1], x[0], x[1], n);
        processEqStereo (second[0], second[1], y[0], y[1], n);
        return;
    }

    const bool firstShelved = ! first[0].shelf.bypass, secondShelved = ! second[0].shelf.bypass;
    if (firstShelved && secondShelved)
        eqTwins<true, true> (first, second, x, y, n);
    else if (firstShelved)
        eqTwins<true, false> (first, second, x, y, n);
    else if (secondShelved)
        eqTwins<false, true> (first, second, x, y, n);
    else
        eqTwins<false, false> (first, second, x, y, n);
    second[0].lowPass = first[0].lowPass;
    second[1].lowPass = first[1].lowPass;
}

void loadColourRow (ColourFilter& record, const ColourRow& row) noexcept
{
    record.driveLevel = driveLevelOf (row);
    record.setShelfDb (row[6]);
}

//==============================================================================
namespace
{
// Per-record state of one drive block.
struct DriveRun
{
    ColourFilter& record;
    float* x;
    float target;
    int zeros = 0;
    double e, keep, e2, keep2, s;
    float d, increment;

    DriveRun (ColourFilter& r, float* samples, int n, float scale, float drive) noexcept : record (r), x (samples)
    {
        target = std::pow (10.0f, drive * 2.5f / 20.0f) * record.driveLevel * scale;
        if (record.driveFirst)
        {
            record.driveNow = target;
            record.driveFirst = false;
        }
        while (zeros < n && zeros < 64 && x[n - 1 - zeros] == 0.0f)
            ++zeros;
        e = record.onePoleCoef;
        keep = 1.0 - e;
        e2 = 2.0 * e;
        keep2 = 1.0 - e2;
        s = record.onePoleState;
        increment = (target - record.driveNow) / (float) n; // the drive reaches target on the last sample
        d = record.driveNow;
    }

    // The trapezoidal one-pole (the bass region below about 80 Hz) and the ramped drive of one sample.
    void step (int i, float& v, float& drive) noexcept
    {
        const float u = x[i];
        v = (float) (e * u + keep * s);
        s = e2 * u + keep2 * s;
        d += increment;
        drive = d;
    }

    // Bends one chunk from its sample `from` on, given the one-pole outputs and drives of its samples.
    void bend (int start, int m, const float* v, const float* drive, int from = 0) noexcept
    {
        float* out = x + start;
        int j = from;
        for (; j + 4 <= m; j += 4)
            _mm_storeu_ps (out + j, driveCurve (_mm_loadu_ps (out + j), _mm_load_ps (v + j), _mm_load_ps (drive + j)));
        for (; j < m; ++j)
            out[j] = driveCurve (out[j], v[j], drive[j]);
    }

    void finish (int n) noexcept
    {
        if (zeros == n || zeros >= 64)
            record.driveSilentRun = std::min (64, zeros + record.driveSilentRun);
        else
            record.driveSilentRun = zeros;
        if (record.driveSilentRun > 63 && std::abs (s) < 1.0e-8)
            s = 0.0;
        record.onePoleState = s;
        record.driveNow = target;
    }
};
} // namespace

void DriveStage::processChannel (ColourFilter& record, float* x, int n, float scale, float drive) noexcept
{
    if (n < 1)
        return;
    DriveRun run (record, x, n, scale, drive);
    alignas (16) float v[chunkSize], d[chunkSize];
    for (int start = 0; start < n; start += chunkSize)
    {
        const int m = std::min (chunkSize, n - start);
        for (int j = 0; j < m; ++j)
            run.step (start + j, v[j], d[j]);
        run.bend (start, m, v, d);
    }
    run.finish (n);
}

namespace
{
// Records that hold the same one-pole (coefficient, state and silence count) give the same one-pole
// output for the same input.
bool sameOnePole (const ColourFilter& a, const ColourFilter& b) noexcept
{
    return a.onePoleCoef == b.onePoleCoef && a.onePoleState == b.onePoleState && a.driveSilentRun == b.driveSilentRun;
}

// The registers of driveBanks, loaded from the runs: both one-poles side by side (lane 0 left,
// lane 1 right) and the drive ramps of every run in the lanes of another.
struct BankLanes
{
    __m128d e, keep, e2, keep2, state;
    __m128 increment, d;

    BankLanes (const DriveRun* runs, int banks) noexcept
    {
        const DriveRun& left = runs[0];
        const DriveRun& right = runs[1];
        const bool two = banks > 1;
        e = _mm_setr_pd (left.e, right.e);
        keep = _mm_setr_pd (left.keep, right.keep);
        e2 = _mm_setr_pd (left.e2, right.e2);
        keep2 = _mm_setr_pd (left.keep2, right.keep2);
        state = _mm_setr_pd (left.s, right.s);
        increment = _mm_setr_ps (left.increment, right.increment, two ? runs[2].increment : 0.0f, two ? runs[3].increment : 0.0f);
        d = _mm_setr_ps (left.d, right.d, two ? runs[2].d : 0.0f, two ? runs[3].d : 0.0f);
    }
};

// Hands the one-pole states (lane 0 left, lane 1 right) back to the runs and ends their block.
void finishBanks (DriveRun* runs, int banks, int n, __m128d state) noexcept
{
    alignas (16) double s[2];
    _mm_store_pd (s, state);
    for (int k = 0; k < 2 * banks; ++k)
    {
        runs[k].s = s[k & 1];
        runs[k].finish (n);
    }
}

// The AVX2/FMA form of driveBanks: the same drive ramps, the one-pole's products fused (its
// recursion waits on one fused step a sample instead of a product and a sum) and the drive curve
// eight lanes at a time; within a millionth of the SSE2 form.
__attribute__ ((target ("avx2,fma"))) void driveBanksWide (DriveRun* runs, int banks, int n) noexcept
{
    BankLanes r (runs, banks);
    const float* xl = runs[0].x;
    const float* xr = runs[1].x;
    // Per sample: the one-pole outputs (left, right) and the drives of the four runs, interleaved.
    alignas (32) double y[2 * chunkSize];
    alignas (32) float drives[4 * chunkSize];
    alignas (32) float v[2][chunkSize], ramp[4][chunkSize];
    for (int start = 0; start < n; start += chunkSize)
    {
        const int m = std::min (chunkSize, n - start);
        for (int j = 0; j < m; ++j)
        {
            const __m128d u = _mm_cvtps_pd (_mm_setr_ps (xl[start + j], xr[start + j], 0.0f, 0.0f));
            _mm_store_pd (y + 2 * j, _mm_fmadd_pd (r.keep, r.state, _mm_mul_pd (r.e, u)));
            r.state = _mm_fmadd_pd (r.keep2, r.state, _mm_mul_pd (r.e2, u));
            r.d = _mm_add_ps (r.d, r.increment);
            _mm_store_ps (drives + 4 * j, r.d);
        }
        // One row per channel and per run.
        int j = 0;
        for (; j + 4 <= m; j += 4)
        {
            const __m128 a = _mm256_cvtpd_ps (_mm256_load_pd (y + 2 * j));     // l0 r0 l1 r1
            const __m128 b = _mm256_cvtpd_ps (_mm256_load_pd (y + 2 * j + 4)); // l2 r2 l3 r3
            _mm_store_ps (v[0] + j, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
            _mm_store_ps (v[1] + j, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
            __m128 r0 = _mm_load_ps (drives + 4 * j), r1 = _mm_load_ps (drives + 4 * j + 4);
            __m128 r2 = _mm_load_ps (drives + 4 * j + 8), r3 = _mm_load_ps (drives + 4 * j + 12);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_store_ps (ramp[0] + j, r0);
            _mm_store_ps (ramp[1] + j, r1);
            _mm_store_ps (ramp[2] + j, r2);
            _mm_store_ps (ramp[3] + j, r3);
        }
        for (; j < m; ++j)
        {
            v[0][j] = (float) y[2 * j];
            v[1][j] = (float) y[2 * j + 1];
            for (int k = 0; k < 4; ++k)
                ramp[k][j] = drives[4 * j + k];
        }
        const int eights = m & ~7;
        for (int k = 0; k < 2 * banks; ++k)
        {
            wide::bendChunk (runs[k].x + start, eights, v[k & 1], ramp[k]);
            runs[k].bend (start, m, v[k & 1], ramp[k], eights);
        }
    }
    finishBanks (runs, banks, n, r.state);
}

// Stereo drive of one or two banks whose records hold the same one-poles and whose inputs are
// equal: runs[0] and runs[1] the first bank's left and right, runs[2] and runs[3] (with banks 2)
// the second bank's. Both one-pole recursions run side by side in one register (lane 0 left,
// lane 1 right), each lane with DriveRun::step's arithmetic in the same order; the drive ramps of
// every run step in the lanes of another.
void driveBanks (DriveRun* runs, int banks, int n) noexcept
{
    if (! exactForms && simd::wideKernels())
    {
        driveBanksWide (runs, banks, n);
        return;
    }
    BankLanes r (runs, banks);
    const float* xl = runs[0].x;
    const float* xr = runs[1].x;
    alignas (16) float v[2][chunkSize], ramp[4][chunkSize];
    for (int start = 0; start < n; start += chunkSize)
    {
        const int m = std::min (chunkSize, n - start);
        for (int j = 0; j < m; ++j)
        {
            const __m128d u = _mm_cvtps_pd (_mm_setr_ps (xl[start + j], xr[start + j], 0.0f, 0.0f));
            const __m128 y = _mm_cvtpd_ps (_mm_add_pd (_mm_mul_pd (r.e, u), _mm_mul_pd (r.keep, r.state)));
            r.state = _mm_add_pd (_mm_mul_pd (r.e2, u), _mm_mul_pd (r.keep2, r.state));
            r.d = _mm_add_ps (r.d, r.increment);
            alignas (16) float lanes[4];
            _mm_store_ss (v[0] + j, y);
            _mm_store_ss (v[1] + j, _mm_shuffle_ps (y, y, 1));
            _mm_store_ps (lanes, r.d);
            for (int k = 0; k < 2 * banks; ++k)
                ramp[k][j] = lanes[k];
        }
        for (int k = 0; k < 2 * banks; ++k)
            runs[k].bend (start, m, v[k & 1], ramp[k]);
    }
    finishBanks (runs, banks, n, r.state);
}
} // namespace

void DriveStage::process (float* const* channels, int n, float scale, float drive) noexcept
{
    if (count < 2)
    {
        processChannel (*records[0], channels[0], n, scale, drive);
        return;
    }
    if (n < 1)
        return;
    DriveRun runs[2] = { { *records[0], channels[0], n, scale, drive }, { *records[1], channels[1], n, scale, drive } };
    driveBanks (runs, 1, n);
}

void DriveStage::processTwins (DriveStage& first, DriveStage& second, float* const* x, float* const* y, int n, float scale,
                               float drive) noexcept
{
    const bool shared = first.count == 2 && second.count == 2 && sameOnePole (*first.records[0], *second.records[0])
                     && sameOnePole (*first.records[1], *second.records[1]);
    if (! shared)
    {
        first.process (x, n, scale, drive);
        second.process (y, n, scale, drive);
        return;
    }
    if (n < 1)
        return;
    DriveRun runs[4] = { { *first.records[0], x[0], n, scale, drive }, { *first.records[1], x[1], n, scale, drive },
                         { *second.records[0], y[0], n, scale, drive }, { *second.records[1], y[1], n, scale, drive } };
    driveBanks (runs, 2, n);
}

//==============================================================================
void DoubleBiquad::design() noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const double fc = std::min (0.49 * rate, 5.5 * (1.0 + (double) variation));
    k = std::tan (pi * fc / rate);
    const double norm = 1.0 / (1.0 + damping * k + k * k);
    section.b0 = norm;
    section.b1 = -2.0 * norm;
    section.b2 = norm;
    section.a1 = 2.0 * (k * k - 1.0) * norm;
    section.a2 = (1.0 - damping * k + k * k) * norm;
    section.bypass = false;
}

void DoubleBiquad::process (float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = section.step (x[i]);
}

void DoubleBiquad::process (DoubleBiquad& first, DoubleBiquad& second, float* const* channels, int numChannels, int n) noexcept
{
    if (numChannels < 2)
    {
        if (numChannels == 1)
            first.process (channels[0], n);
        return;
    }

    BiquadSection* const stages[1][2] = { { &first.section, &second.section } };
    cascade<1> (stages, channels[0], channels[1], { channels[0] }, { channels[1] }, n);
}

void DoubleBiquad::processAndFilterCopy (DoubleBiquad& first, DoubleBiquad& second, float* const* channels, DoubleBiquad& copyFirst,
                                         DoubleBiquad& copySecond, float* const* copies, int numChannels, int n) noexcept
{
    if (numChannels < 2)
    {
        process (first, second, channels, numChannels, n);
        for (int c = 0; c < numChannels; ++c)
            std::copy (channels[c], channels[c] + n, copies[c]);
        process (copyFirst, copySecond, copies, numChannels, n);
        return;
    }

    BiquadSection* const stages[2][2] = { { &first.section, &second.section }, { &copyFirst.section, &copySecond.section } };
    cascade<2> (stages, channels[0], channels[1], { channels[0], copies[0] }, { channels[1], copies[1] }, n);
}

void DoubleBiquad::processAfterColourEq (ColourFilter& eqLeft, ColourFilter& eqRight, DoubleBiquad& first, DoubleBiquad& second,
                                         float* const* channels, int n) noexcept
{
    if (! eqRunsAsPair (eqLeft, eqRight))
    {
        ColourFilter::processEqStereo (eqLeft, eqRight, channels[0], channels[1], n);
        process (first, second, channels, 2, n);
        return;
    }
    BiquadSection* const then[2] = { &first.section, &second.section };
    eqCascade (eqLeft, eqRight, then, channels[0], channels[1], n);
}

//==============================================================================
void SaturationStage::updateCoefficients() noexcept
{
    const double a = 1.0 + (double) varA;
    const double b = 1.0 + (double) varB;
    level = std::pow (10.0, (double) settings[0] / 20.0);
    evenTerm = (float) (std::pow (10.0, (double) settings[1] / 20.0) * level * 3.209e-5 * a);
    oddTerm = (float) (std::pow (10.0, (double) settings[2] / 20.0) * level * -1.95e-5 * b);
    upperBias = a * (double) settings[3];
    lowerBias = b * (double) settings[4];
    upperTanh = tanhPade ((float) upperBias);
    lowerTanh = tanhPade ((float) lowerBias);
    upperSlope = 1.0f - upperTanh * upperTanh;
    lowerSlope = 1.0f - lowerTanh * lowerTanh;
    linearGain = ((double) lowerSlope + (double) upperSlope) / 2.0;
}

void SaturationStage::clear() noexcept
{
    first = true;
    clippedPrev = 0.0f;
    drivePrev = 0.0;
    scalePrev = 1.0f;
}

double SaturationStage::strengthFor (float drive, float amount) const noexcept
{
    const double d = drive > 0.0f ? std::min ((double) drive, 10.0) : 0.0; // NaN counts as 0
    if (d == 0.0)
        return 0.0;
    const double k = d < 1.0 ? 3.8 * std::pow (10.0, -0.585) * d
                             : 3.8 * std::pow (10.0, -1.3 * (10.0 - d) / 20.0);
    return k * level * std::max ((double) amount, 0.0);
}

void SaturationStage::process (float* x, int n, float scale, float drive, float amount) noexcept
{
    if (n < 1)
        return;
    scale = std::max (scale, 1.0e-9f);
    const double sigma = strengthFor (drive, amount);

    if (first)
    {
        scalePrev = scale;
        drivePrev = sigma;
        clippedPrev = clampFloat (scale * x[0], 10000.0f);
        first = false;
    }

    const float even = evenTerm;
    const float odd = oddTerm;
    const float gain = outputGain;

    if (drivePrev <= 0.0 && sigma <= 0.0 && scale == scalePrev)
    {
        // Static path: only the polynomial terms.
        clippedPrev = clampFloat (scale * x[n - 1], 10000.0f);
        const float inverse = 1.0f / scale;
        for (int i = 0; i < n; ++i)
        {
            const float c = clampFloat (scale * x[i], 64.0f);
            const float p = (std::abs (c) * odd + c * even) * c;
            x[i] = (x[i] + (exactForms ? p / scale : p * inverse)) * gain;
        }
    }
    else
    {
        // Ramped path: scale and strength move linearly from their previous values and reach
        // the new ones on the last sample.
        const float scaleStep = (scale - scalePrev) / (float) n;
        const double strengthStep = (sigma - drivePrev) / (double) n;
        const SaturationConstants k { even, odd, gain, upperTanh, lowerTanh, upperSlope * 0.5f, lowerSlope * 0.5f,
                                      (float) linearGain, highRate };
        float sc = scalePrev;
        double t = drivePrev;
        float previous = clippedPrev;

        __m128 carry = _mm_set_ss (previous);
        alignas (32) float scales[chunkSize], strengths[chunkSize];
        alignas (32) std::uint32_t active[chunkSize];
        const bool wideLanes = ! exactForms && simd::wideKernels();
        for (int start = 0; start < n; start += chunkSize)
        {
            const int m = std::min (chunkSize, n - start);
            float* block = x + start;
            if (scaleStep == 0.0f && strengthStep == 0.0)
            {
                // Nothing ramps (the usual case with the drive on): the same values without the
                // per-sample steps.
                std::fill (scales, scales + m, sc);
                std::fill (strengths, strengths + m, (float) t);
                std::fill (active, active + m, t > 0.0 ? 0xFFFFFFFFu : 0u);
            }
            else
            {
                for (int j = 0; j < m; ++j)
                {
                    sc += scaleStep;
                    t += strengthStep;
                    scales[j] = sc;
                    strengths[j] = (float) t;
                    active[j] = t > 0.0 ? 0xFFFFFFFFu : 0u;
                }
            }
            int j = 0;
            if (wideLanes)
            {
                j = m & ~7;
                carry = _mm_set_ss (wide::saturateChunk (block, j, scales, strengths, active, _mm_cvtss_f32 (carry), k));
            }
            for (; j + 4 <= m; j += 4)
                _mm_storeu_ps (block + j, lanes::saturateLanes (_mm_loadu_ps (block + j), _mm_load_ps (scales + j), _mm_load_ps (strengths + j),
                                                         _mm_castsi128_ps (_mm_load_si128 (reinterpret_cast<const __m128i*> (active + j))),
                                                         carry, k));
            previous = _mm_cvtss_f32 (carry);
            for (; j < m; ++j)
            {
                const float z = clampFloat (block[j] * scales[j], 10000.0f);
                block[j] = saturateSample (block[j], scales[j], strengths[j], active[j] != 0, previous, k);
                previous = z;
            }
            carry = _mm_set_ss (previous);
        }
        clippedPrev = previous;
    }

    scalePrev = scale;
    drivePrev = sigma;
}

void loadColourRow (SaturationStage& stage, const ColourRow& row) noexcept
{
    stage.settings = row;
    stage.updateCoefficients();
}

//==============================================================================
ColourState::ColourState() noexcept
{
    for (auto& stage : saturation)
    {
        stage.settings = {};
        stage.settings[3] = 0.3f;
        stage.settings[4] = 0.18f;
        stage.updateCoefficients(); // even term 3.209e-5, odd term -1.95e-5, level 1
    }
}

void ColourState::prepare (double sampleRate) noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    for (auto* pair : { &firstDrive, &secondDrive })
    {
        for (auto& record : *pair)
        {
            record.sampleRate = rate;
            record.design();
            record.clear();
        }
    }
    for (auto& stage : saturation)
    {
        stage.highRate = rate >= saturationHighRate;
        stage.updateCoefficients();
        stage.first = true;
    }
}

void ColourState::clearStates() noexcept
{
    for (auto* pair : { &firstDrive, &secondDrive })
        for (auto& record : *pair)
            record.clear();
    for (auto& stage : saturation)
        stage.clear();
}

void ColourState::loadCharacter (const ColourRow& row) noexcept
{
    for (auto* pair : { &firstDrive, &secondDrive })
        for (auto& record : *pair)
            loadColourRow (record, row);
    for (auto& stage : saturation)
        loadColourRow (stage, row);
}

void ColourState::applyUnitVariation (const UnitVariation& unit) noexcept
{
    for (int k = 0; k < 2; ++k)
    {
        auto& stage = saturation[(size_t) k];
        stage.varA = unit.get (k, UnitVariation::saturationUpper);
        stage.varB = unit.get (k, UnitVariation::saturationLower);
        stage.updateCoefficients();
        firstDrive[(size_t) k].setVariation (unit.get (k, UnitVariation::inputColour));
        secondDrive[(size_t) k].setVariation (unit.get (k, UnitVariation::outputColour));
        stage.outputGain = (float) std::pow (10.0, (double) unit.get (k, UnitVariation::outputTrim) / 20.0);
    }
}
} // namespace morvast
