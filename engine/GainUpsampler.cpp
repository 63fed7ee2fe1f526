#include "engine/GainUpsampler.h"

#include <immintrin.h>

namespace morvast
{
namespace
{
__attribute__ ((target ("avx2"))) inline __m256 interpolateLanes (__m256 samples, __m256i index, __m256i next, __m256 fraction) noexcept
{
    const __m256 a = _mm256_permutevar8x32_ps (samples, index);
    const __m256 b = _mm256_permutevar8x32_ps (samples, next);
    return _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), fraction));
}
} // namespace

// Compiled for AVX2 alone (no FMA), so that a + (b - a) f rounds as the scalar loop does. Uses
// intrinsics only: an inline function shared with other translation units could have its one
// out-of-line copy compiled for AVX2 here.
__attribute__ ((target ("avx2"))) int interpolateGainAvx2 (const float* window, int n, int factor, const int* laneIndex,
                                                           const float* laneFraction, float* dst) noexcept
{
    const __m256i one = _mm256_set1_epi32 (1);
    const __m256i lowIndex = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (laneIndex));
    const __m256i highIndex = _mm256_add_epi32 (lowIndex, one);
    const __m256 lowFraction = _mm256_loadu_ps (laneFraction);

    if (factor < 8)
    {
        const int step = 8 / factor;
        int i = 0;
        for (; i + step <= n; i += step)
            _mm256_storeu_ps (dst + i * factor, interpolateLanes (_mm256_loadu_ps (window + i), lowIndex, highIndex, lowFraction));
        return i;
    }

    if (factor == 8)
    {
        for (int i = 0; i < n; ++i)
            _mm256_storeu_ps (dst + i * 8, interpolateLanes (_mm256_loadu_ps (window + i), lowIndex, highIndex, lowFraction));
        return n;
    }

    const __m256i upperIndex = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (laneIndex + 8));
    const __m256i upperNext = _mm256_add_epi32 (upperIndex, one);
    const __m256 upperFraction = _mm256_loadu_ps (laneFraction + 8);
    for (int i = 0; i < n; ++i)
    {
        const __m256 samples = _mm256_loadu_ps (window + i);
        _mm256_storeu_ps (dst + i * 16, interpolateLanes (samples, lowIndex, highIndex, lowFraction));
        _mm256_storeu_ps (dst + i * 16 + 8, interpolateLanes (samples, upperIndex, upperNext, upperFraction));
    }
    return n;
}
} // namespace morvast
