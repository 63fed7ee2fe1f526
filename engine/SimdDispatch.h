#pragma once

namespace morvast::simd
{
// The engine is built for the x86-64 baseline (SSE2). A few hot kernels also come in a form
// compiled for AVX2 and FMA; that form runs only where the CPU has both, checked once when the
// engine library loads, so the plug-in still loads and runs on any x86-64.

// True when this CPU runs AVX2 and FMA instructions.
bool cpuHasAvx2Fma() noexcept;

// Whether the kernels take their AVX2/FMA form now: the CPU has it, the baseline is not pinned and
// this is not the build with the exact forms (engine/ExactForms.h), which always takes SSE2.
// A relaxed atomic load: cheap enough to ask once per block on the audio thread.
bool wideKernels() noexcept;

// Pins every kernel to its SSE2 form (true) or releases it (false), process-wide. For tests and
// benchmarks that compare the two forms or need the baseline's exact output; never for the product.
void pinBaselineKernels (bool pinned) noexcept;

// Pins the SSE2 kernels for the lifetime of the object and restores the previous setting after.
class ScopedBaselineKernels
{
public:
    ScopedBaselineKernels() noexcept;
    ~ScopedBaselineKernels();
    ScopedBaselineKernels (const ScopedBaselineKernels&) = delete;
    ScopedBaselineKernels& operator= (const ScopedBaselineKernels&) = delete;

private:
    bool previous;
};
} // namespace morvast::simd
