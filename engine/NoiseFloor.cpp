/*
 * Gives each engine its own seed and adds a noise floor to one output frame at a time. The seed
 * comes from a process-wide base and an atomic counter passed through integer mixing rounds. For
 * hum, a sine oscillator advances each frame by a fixed rotation and trigonometric identities
 * build its second and third harmonics from it. For hiss, an xorshift generator feeds two one-pole
 * low-pass filters per channel. prepare derives the rate-dependent coefficients and the 20 ms ramp
 * length, re-applies the setting and then resets, so process must be called once per frame after
 * it.
 */
#include "engine/NoiseFloor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace morvast
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// Mixes two clock readings and a static object's address into one 64-bit value, then folds it to
// 32 bits; makeInstanceSeed computes it once per process.
std::uint32_t processSeedBase() noexcept
{
    // Only its address is used, as one more input to the mix.
    static const char anchor = 0;
    std::uint64_t z = (std::uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
    z ^= (std::uint64_t) std::chrono::system_clock::now().time_since_epoch().count() * 0x9E3779B97F4A7C15ull;
    z ^= (std::uint64_t) reinterpret_cast<std::uintptr_t> (&anchor);
    // Three shift-xor and multiply rounds spread the input bits; the final xor folds the high half
    // into the 32 bits returned.
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (std::uint32_t) (z ^ (z >> 32));
}

// One 32-bit xorshift step. A state of 0 stays 0 for ever, which is why setSeed never stores 0.
inline std::uint32_t xorshift (std::uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}
} // namespace

std::uint32_t makeInstanceSeed() noexcept
{
    static const std::uint32_t base = processSeedBase();
    static std::atomic<std::uint32_t> counter { 0 };
    // fetch_add hands each caller a different count, wrapping modulo 2^32; the rounds below spread
    // consecutive counts apart.
    std::uint32_t v = counter.fetch_add (1) + base;
    v ^= v >> 16;
    v *= 0x85EBCA6Bu;
    v ^= v >> 13;
    v *= 0xC2B2AE35u;
    v ^= v >> 16;
    return v;
}

NoiseFloor::NoiseFloor() noexcept : NoiseFloor (makeInstanceSeed()) {}

NoiseFloor::NoiseFloor (std::uint32_t seed) noexcept
{
    setSeed (seed);
    computeRateValues (48000.0);
}

void NoiseFloor::setSeed (std::uint32_t seed) noexcept
{
    rngState = seed != 0 ? seed : zeroSeedReplacement;
}

double NoiseFloor::levelDb (int s) noexcept
{
    // Any setting outside 1..3 gives -300 dB.
    switch (s)
    {
        case 1: return -90.0;
        case 2: return -80.0;
        case 3: return -70.0;
        default: return -300.0;
    }
}

void NoiseFloor::computeRateValues (double sampleRate) noexcept
{
    // The phase step per sample: at 48000 Hz, w = 2π·50/48000 ≈ 0.00654 rad.
    const double w = twoPi * 50.0 / sampleRate;
    sinStep = std::sin (w);
    cosStep = std::cos (w);
    second = std::pow (10.0, -0.25); // -5 dB
    third = std::pow (10.0, -0.45);  // -9 dB
    // The wide band's corner is 0.45·fs capped at 12 kHz: at 48000 Hz it is 12000 Hz, at 22050 Hz
    // 9922.5 Hz.
    wideCoef = std::exp (-twoPi * std::min (0.45 * sampleRate, 12000.0) / sampleRate);
    lowCoef = std::exp (-twoPi * 300.0 / sampleRate);
    // Each one-pole's output variance is (1 - c) / (1 + c) of its input's; the low band counts
    // twice in amplitude, four times in power.
    hissNorm = 1.0 / std::sqrt (4.0 * (1.0 - lowCoef) / (1.0 + lowCoef) + (1.0 - wideCoef) / (1.0 + wideCoef));
}

void NoiseFloor::setLevel (int newSetting) noexcept
{
    setting = std::clamp (newSetting, 0, 3);
    float hissTarget = 0.0f, humTarget = 0.0f;
    if (setting >= 1)
    {
        const double level = levelDb (setting);
        // Uniform draws in -1..1 have an RMS of 1/sqrt(3).
        hissTarget = (float) (std::pow (10.0, level / 20.0) * std::sqrt (3.0) * hissNorm);
        // The three sines of amplitude m, second·m and third·m have an RMS of m·sqrt((1 + second²
        // + third²)/2), so this factor puts the hum's RMS at level − 4 dB.
        humTarget = (float) (std::sqrt (2.0 / (1.0 + second * second + third * third)) * std::pow (10.0, (level - 4.0) / 20.0));
    }
    hissLevel.setTarget (hissTarget);
    humLevel.setTarget (humTarget);
}

void NoiseFloor::prepare (double sampleRate) noexcept
{
    // The negated test also catches NaN.
    if (! (sampleRate > 0.0))
        sampleRate = 48000.0;
    computeRateValues (sampleRate);
    // At 48000 Hz the ramps take 960 samples.
    const int length = (int) std::floor (0.02 * sampleRate);
    hissLevel.setLength (length);
    humLevel.setLength (length);
    // hissNorm may have changed with the rate, so the targets are recomputed.
    setLevel (setting);
    reset();
}

void NoiseFloor::reset() noexcept
{
    clearStates();
    hissLevel.snap();
    humLevel.snap();
}

bool NoiseFloor::statesFinite() const noexcept
{
    return std::isfinite (wide[0] + wide[1] + low[0] + low[1] + sinPhase + cosPhase);
}

void NoiseFloor::clearStates() noexcept
{
    wide[0] = wide[1] = 0.0;
    low[0] = low[1] = 0.0;
    sinPhase = 0.0;
    cosPhase = 1.0;
}

bool NoiseFloor::isActive() const noexcept
{
    return setting >= 1 || hissLevel.isSmoothing() || humLevel.isSmoothing();
}

void NoiseFloor::process (float* frame, int channels) noexcept
{
    const double h = hissLevel.next();
    const double m = humLevel.next();

    const double s = sinPhase, c = cosPhase;
    // 2·s·c is sin 2θ and 3s − 4s³ is sin 3θ, so only the fundamental's phase is stored.
    const double hum = (s + second * 2.0 * s * c + third * (3.0 * s - 4.0 * s * s * s)) * m;
    // Both new values use the old s and c; this rotation keeps their amplitude at 1 apart from
    // rounding.
    sinPhase = sinStep * c + cosStep * s;
    cosPhase = cosStep * c - sinStep * s;

    // The hum is the same in both channels; each channel draws its own two random values, so the
    // hiss differs.
    const int count = std::min (channels, 2);
    for (int k = 0; k < count; ++k)
    {
        const std::uint32_t r1 = xorshift (rngState);
        const std::uint32_t r2 = xorshift (r1);
        rngState = r2;
        // Maps 0..2^32−1 onto −1 up to just under 1.
        const double u1 = (double) r1 * (1.0 / 2147483648.0) - 1.0;
        const double u2 = (double) r2 * (1.0 / 2147483648.0) - 1.0;
        wide[k] = wideCoef * wide[k] + (1.0 - wideCoef) * u1;
        low[k] = lowCoef * low[k] + (1.0 - lowCoef) * u2;
        // The low band weighs twice the wide band, matching the factor 4 in hissNorm.
        frame[k] = frame[k] + (float) ((2.0 * low[k] + wide[k]) * h + hum);
    }
}
} // namespace morvast
