#include "engine/SimdDispatch.h"

#include "engine/ExactForms.h"

#include <atomic>

namespace morvast::simd
{
namespace
{
bool detectAvx2Fma() noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init(); // harmless when the runtime did it already
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

// -1 until the first question; the check reads CPUID only (no lock, no system call), so asking
// first from the audio thread is fine, and a race merely repeats the same answer.
std::atomic<int> avx2Fma { -1 };
std::atomic<bool> baselinePinned { false };
} // namespace

bool cpuHasAvx2Fma() noexcept
{
    int known = avx2Fma.load (std::memory_order_relaxed);
    if (known < 0)
    {
        known = detectAvx2Fma() ? 1 : 0;
        avx2Fma.store (known, std::memory_order_relaxed);
    }
    return known != 0;
}

// The build with the exact forms is the faster forms' reference: it runs the SSE2 form of every
// kernel, so that the reference never shares a rounding with the AVX2/FMA forms it measures.
bool wideKernels() noexcept { return ! exactForms && ! baselinePinned.load (std::memory_order_relaxed) && cpuHasAvx2Fma(); }

void pinBaselineKernels (bool pinned) noexcept { baselinePinned.store (pinned, std::memory_order_relaxed); }

ScopedBaselineKernels::ScopedBaselineKernels() noexcept : previous (baselinePinned.exchange (true)) {}

ScopedBaselineKernels::~ScopedBaselineKernels() { baselinePinned.store (previous); }
} // namespace morvast::simd
