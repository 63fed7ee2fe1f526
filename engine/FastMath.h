#pragma once

#include "engine/Smoothers.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
  #include <emmintrin.h>
  #define MORVAST_FASTMATH_SSE2 1
#else
  #define MORVAST_FASTMATH_SSE2 0
#endif

namespace morvast
{
// log2(1 + i/512) for i = 0..512; entry 0 is exactly 0 and entry 512 exactly 1. Built when the
// library loads, read-only afterwards.
extern const std::array<float, 513> fastLog2Table;

// softplus(t) = ln(1 + e^t) on the grid t = i/32 - 16, i = 0..1025 (one entry past +16 so that
// an interpolation from index 1024 has a right-hand neighbour).
extern const std::array<float, 1026> softplusTable;

// Base-2 logarithm from the exponent bits and the table, linear between table entries. Only for
// normal positive values (callers floor their arguments); within about 7e-7 of log2.
inline float fastLog2 (float v) noexcept
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof (b));
    const int e = (int) ((b >> 23) & 0xFFu) - 127;
    const std::uint32_t i = (b >> 14) & 0x1FFu;
    const float f = (float) (b & 0x3FFFu) * 6.1035156e-05f;
    const float* t = fastLog2Table.data();
    return (float) e + t[i] + f * (t[i + 1] - t[i]);
}

// ln(1 + e^x) by table lookup inside -16..16; x above, e^x below (0 below -87).
inline float softplusLookup (float x) noexcept
{
    if (x >= 16.0f)
        return x;
    if (x <= -16.0f)
        return x < -87.0f ? 0.0f : fastExp2 (x * 1.442695f);
    const float y = (x + 16.0f) * 32.0f;
    const int i = (int) y;
    const float r = y - (float) i;
    const float* s = softplusTable.data();
    return s[i] + (s[i + 1] - s[i]) * r;
}

// A ramp max(x, 0) rounded over about one knee width, bent by `curvature`, scaled by `slope`
// and limited softly at `ceiling`. Results at or below 1e-6 become exactly 0.
inline float softplusCurve (float x, float slope, float knee, float kneeInverse, float curvature, float ceiling,
                            float softness) noexcept
{
    const float y = knee * softplusLookup (x * kneeInverse);
    float r = y * (y * curvature + slope);
    if (r > ceiling - 12.0f * softness)
        r = r - softness * softplusLookup ((r - ceiling) / softness);
    return r > 1e-6f ? r : 0.0f;
}

// The one-pole weight 1 - e^-x for x = 1 / (time constant * sample rate); 0 for x <= 0 or NaN.
inline float fastOneMinusExp (float x) noexcept
{
    if (! (x > 0.0f))
        return 0.0f;
    if (x <= 0.25f)
        return x * (1.0f - x * (0.5f - x * (0.16666667f - x * 0.041666668f)));
    if (x <= 1.0f)
        return x / (1.0f + x * (0.5f + x * 0.083333336f));
    return 1.0f - fastExp2 (-x * 1.442695f);
}

// One-entry cache of fastOneMinusExp: recomputes only when the argument changes. A new cache
// holds the argument -1 (whose weight is 0).
struct OnePoleWeightCache
{
    float argument = -1.0f;
    float result = 0.0f;

    float weight (float x) noexcept
    {
        if (x == argument)
            return result;
        argument = x;
        result = fastOneMinusExp (x);
        return result;
    }
};

#if MORVAST_FASTMATH_SSE2
// Four-wide forms: per element the same result as the scalar functions above.
using Float4 = __m128;

inline Float4 fastExp2x4 (Float4 x) noexcept
{
    // Same clamp as the scalar form: anything not above -126 (NaN included) becomes -126.
    const Float4 lo = _mm_set1_ps (-126.0f), hi = _mm_set1_ps (126.0f);
    const Float4 aboveLo = _mm_cmpgt_ps (x, lo);
    x = _mm_or_ps (_mm_and_ps (aboveLo, _mm_min_ps (x, hi)), _mm_andnot_ps (aboveLo, lo));
    const Float4 half = _mm_set1_ps (0.5f);
    const Float4 nonNegative = _mm_cmpge_ps (x, _mm_setzero_ps());
    const __m128i up = _mm_cvttps_epi32 (_mm_add_ps (x, half));
    const __m128i down = _mm_sub_epi32 (_mm_setzero_si128(), _mm_cvttps_epi32 (_mm_sub_ps (half, x)));
    const __m128i mask = _mm_castps_si128 (nonNegative);
    const __m128i n = _mm_or_si128 (_mm_and_si128 (mask, up), _mm_andnot_si128 (mask, down));
    const Float4 f = _mm_sub_ps (x, _mm_cvtepi32_ps (n));
    Float4 p = _mm_set1_ps (fastExp2Polynomial[0]);
    for (int i = 1; i < 6; ++i)
        p = _mm_add_ps (_mm_set1_ps (fastExp2Polynomial[i]), _mm_mul_ps (f, p));
    const Float4 scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (127)), 23));
    return _mm_mul_ps (p, scale);
}

inline Float4 fastLog2x4 (Float4 v) noexcept
{
    const __m128i b = _mm_castps_si128 (v);
    const __m128i e = _mm_sub_epi32 (_mm_and_si128 (_mm_srli_epi32 (b, 23), _mm_set1_epi32 (0xFF)), _mm_set1_epi32 (127));
    const __m128i idx = _mm_and_si128 (_mm_srli_epi32 (b, 14), _mm_set1_epi32 (0x1FF));
    const Float4 f = _mm_mul_ps (_mm_cvtepi32_ps (_mm_and_si128 (b, _mm_set1_epi32 (0x3FFF))), _mm_set1_ps (6.1035156e-05f));
    alignas (16) std::int32_t index[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (index), idx);
    const float* t = fastLog2Table.data();
    const Float4 t0 = _mm_setr_ps (t[index[0]], t[index[1]], t[index[2]], t[index[3]]);
    const Float4 t1 = _mm_setr_ps (t[index[0] + 1], t[index[1] + 1], t[index[2] + 1], t[index[3] + 1]);
    return _mm_add_ps (_mm_add_ps (_mm_cvtepi32_ps (e), t0), _mm_mul_ps (f, _mm_sub_ps (t1, t0)));
}

inline Float4 softplusLookupx4 (Float4 x) noexcept
{
    const Float4 c16 = _mm_set1_ps (16.0f);
    const Float4 clamped = _mm_max_ps (_mm_min_ps (x, c16), _mm_set1_ps (-16.0f));
    const Float4 y = _mm_mul_ps (_mm_add_ps (clamped, c16), _mm_set1_ps (32.0f));
    alignas (16) std::int32_t index[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (index), _mm_cvttps_epi32 (y));
    for (auto& i : index)
        i = std::clamp (i, 0, 1024);
    const Float4 r = _mm_sub_ps (y, _mm_cvtepi32_ps (_mm_load_si128 (reinterpret_cast<const __m128i*> (index))));
    const float* s = softplusTable.data();
    const Float4 s0 = _mm_setr_ps (s[index[0]], s[index[1]], s[index[2]], s[index[3]]);
    const Float4 s1 = _mm_setr_ps (s[index[0] + 1], s[index[1] + 1], s[index[2] + 1], s[index[3] + 1]);
    const Float4 inside = _mm_add_ps (s0, _mm_mul_ps (_mm_sub_ps (s1, s0), r));

    const Float4 expPart = _mm_and_ps (_mm_cmpge_ps (x, _mm_set1_ps (-87.0f)), fastExp2x4 (_mm_mul_ps (x, _mm_set1_ps (1.442695f))));
    const Float4 high = _mm_cmpge_ps (x, c16);
    const Float4 low = _mm_cmple_ps (x, _mm_set1_ps (-16.0f));
    Float4 result = _mm_or_ps (_mm_and_ps (high, x), _mm_andnot_ps (high, inside));
    result = _mm_or_ps (_mm_and_ps (low, expPart), _mm_andnot_ps (low, result));
    return result;
}

inline Float4 softplusCurvex4 (Float4 x, Float4 slope, Float4 knee, Float4 kneeInverse, Float4 curvature, Float4 ceiling,
                               Float4 softness) noexcept
{
    const Float4 y = _mm_mul_ps (knee, softplusLookupx4 (_mm_mul_ps (x, kneeInverse)));
    Float4 r = _mm_mul_ps (y, _mm_add_ps (_mm_mul_ps (y, curvature), slope));
    const Float4 limitOn = _mm_cmpgt_ps (r, _mm_sub_ps (ceiling, _mm_mul_ps (_mm_set1_ps (12.0f), softness)));
    const Float4 limited = _mm_sub_ps (r, _mm_mul_ps (softness, softplusLookupx4 (_mm_div_ps (_mm_sub_ps (r, ceiling), softness))));
    r = _mm_or_ps (_mm_and_ps (limitOn, limited), _mm_andnot_ps (limitOn, r));
    return _mm_and_ps (_mm_cmpgt_ps (r, _mm_set1_ps (1e-6f)), r);
}

inline Float4 fastOneMinusExpx4 (Float4 x) noexcept
{
    const Float4 one = _mm_set1_ps (1.0f);
    Float4 taylor = _mm_sub_ps (_mm_set1_ps (0.16666667f), _mm_mul_ps (x, _mm_set1_ps (0.041666668f)));
    taylor = _mm_sub_ps (_mm_set1_ps (0.5f), _mm_mul_ps (x, taylor));
    taylor = _mm_mul_ps (x, _mm_sub_ps (one, _mm_mul_ps (x, taylor)));
    const Float4 pade = _mm_div_ps (x, _mm_add_ps (one, _mm_mul_ps (x, _mm_add_ps (_mm_set1_ps (0.5f), _mm_mul_ps (x, _mm_set1_ps (0.083333336f))))));
    const Float4 tail = _mm_sub_ps (one, fastExp2x4 (_mm_mul_ps (_mm_sub_ps (_mm_setzero_ps(), x), _mm_set1_ps (1.442695f))));

    const Float4 positive = _mm_cmpgt_ps (x, _mm_setzero_ps()); // false for NaN
    const Float4 small = _mm_cmple_ps (x, _mm_set1_ps (0.25f));
    const Float4 middle = _mm_cmple_ps (x, one);
    Float4 result = _mm_or_ps (_mm_and_ps (middle, pade), _mm_andnot_ps (middle, tail));
    result = _mm_or_ps (_mm_and_ps (small, taylor), _mm_andnot_ps (small, result));
    return _mm_and_ps (positive, result);
}
#endif
} // namespace morvast
