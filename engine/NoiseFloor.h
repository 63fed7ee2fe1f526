#pragma once

#include "engine/Smoothers.h"

#include <cstdint>

namespace morvast
{
// A seed of its own for every engine in the process: a per-process base value from the clocks and
// an address, plus a process-wide counter, mixed by a 32-bit finaliser. Thread-safe.
std::uint32_t makeInstanceSeed() noexcept;

// The noise floor of a hardware unit: band-limited hiss, different in each channel, plus mains
// hum at 50 Hz with its second and third harmonics, common to both channels and 4 dB below the
// hiss. Settings 1..3 give a hiss RMS of -90, -80 and -70 dB at any sample rate; 0 is off.
class NoiseFloor
{
public:
    // Seeded from makeInstanceSeed().
    NoiseFloor() noexcept;
    explicit NoiseFloor (std::uint32_t seed) noexcept;

    // The generator state; a seed of 0 (which xorshift would never leave) becomes 0x9E3779B9.
    void setSeed (std::uint32_t seed) noexcept;

    // Setting 0..3 (clamped); the levels ramp to it over 20 ms.
    void setLevel (int setting) noexcept;

    // Rate-dependent values (a rate not above 0 counts as 48000), then reset.
    void prepare (double sampleRate) noexcept;

    // Filter states and hum phase cleared, levels snapped to their targets. The generator runs on.
    void reset() noexcept;

    // False when a filter state or the hum phase is NaN or infinite (the output then is too).
    bool statesFinite() const noexcept;
    // Filter states and hum phase cleared; levels and generator as they are.
    void clearStates() noexcept;

    // True while a level is set or still ramping; process need not run otherwise.
    bool isActive() const noexcept;

    // Adds one sample of noise to each of the first min(channels, 2) values of one output frame.
    void process (float* frame, int channels) noexcept;

    static constexpr std::uint32_t zeroSeedReplacement = 0x9E3779B9u;

    // Hiss RMS in dB of a setting 1..3 (the hum sits 4 dB lower).
    static double levelDb (int setting) noexcept;

    int getSetting() const noexcept { return setting; }
    std::uint32_t getGeneratorState() const noexcept { return rngState; }
    double getSinPhase() const noexcept { return sinPhase; }
    double getCosPhase() const noexcept { return cosPhase; }
    double getHissNorm() const noexcept { return hissNorm; }

private:
    friend struct CompressorEngineInspector; // the engine's tests plant states here

    void computeRateValues (double sampleRate) noexcept;

    int setting = 0;
    std::uint32_t rngState = zeroSeedReplacement;

    double sinPhase = 0.0, cosPhase = 1.0;
    double sinStep = 0.0, cosStep = 1.0;
    double second = 0.0, third = 0.0;

    double wideCoef = 0.0, lowCoef = 0.0, hissNorm = 1.0;
    double wide[2] {};
    double low[2] {};

    LinearSmoother hissLevel, humLevel;
};
} // namespace morvast
