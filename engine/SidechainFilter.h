#pragma once

#include "engine/Smoothers.h"

namespace morvast
{
// What the engine hands the sidechain filter.
struct SidechainSettings
{
    float scHpf = 0.0f; // Hz; below 20 the high-pass is off
    float scTilt = 0.0f; // dB, -6..6
    int scBand = 0;      // 0 off, 1 at 1 kHz, 2 at 3 kHz
};

// Shapes the key signal the detector listens to: a 12 dB/octave high-pass, a tilt around 1 kHz
// and a band focus, in series, for up to two channels. Frequencies and tilt glide in the log
// domain; filter coefficients are designed once per 16-sample chunk while a glide runs and
// interpolated linearly in between, so the per-sample path never calls tan or pow. With every
// stage off the key passes untouched.
class SidechainFilter
{
public:
    void prepare (double sampleRate, const SidechainSettings& settings) noexcept;
    void reset() noexcept;
    void setParameters (const SidechainSettings& settings) noexcept;

    // Filters up to two channels in place; with one channel the second input counts as silence.
    void process (float* const* channels, int numChannels, int n) noexcept;

    // False when every stage is off: process then only keeps the chunk grid in step.
    bool isActive() const noexcept;

    // How many times filter coefficients were designed (tan/pow evaluated) since construction.
    long long designCount() const noexcept { return designs; }
    int getChunkPhase() const noexcept { return chunkPhase; }

    // Present glide positions: high-pass and band centre in Hz, tilt in dB.
    double highPassHz() const noexcept;
    double bandHz() const noexcept;
    float tiltDb() const noexcept { return tilt.current; }

    // Largest magnitude among the channel states (0 once silence has flushed them).
    double largestState() const noexcept;
    // False when a channel state is NaN or infinite.
    bool statesFinite() const noexcept;

private:
    struct Glide
    {
        float current = 0.0f, target = 0.0f, step = 0.0f;
        int countdown = 0;

        void snapTo (float x) noexcept { current = target = x; step = 0.0f; countdown = 0; }
        void glideTo (float x, int length) noexcept;
        void advanceChunk() noexcept;
    };

    struct Coefficients
    {
        double gHp = 0.0, gBand = 0.0, gTilt = 0.0, lowGain = 1.0, highGain = 1.0;
    };

    struct ChannelState
    {
        double hpS1 = 0.0, hpS2 = 0.0;
        double tiltA = 0.0, tiltB = 0.0;
        double bandS1 = 0.0, bandS2 = 0.0;
    };

    static float hpPitchOf (float hz) noexcept;
    static float tiltOf (float db) noexcept;
    static float bandPitchOf (int band) noexcept;
    bool stageOff (const LinearSmoother& mix) const noexcept { return ! mix.isSmoothing() && mix.getTarget() <= 0.0f; }

    void switchStageOn (float pitch, Glide& glide, LinearSmoother& mix, double Coefficients::* gain, double ChannelState::* s1,
                        double ChannelState::* s2) noexcept;
    double gainOfPitch (float pitch) noexcept;
    Coefficients design() noexcept;
    void deriveNorms() noexcept;
    void chunkStep() noexcept;
    void flushStates() noexcept;

    double sampleRate = 48000.0;
    double maxFrequency = 21600.0;
    double pivotCoef = 0.0;
    int rampLength = 960;
    SidechainSettings settings;

    Glide hpPitch, tilt, bandPitch;
    LinearSmoother hpMix, bandMix;
    bool tiltActive = false;

    Coefficients coefNow, coefEnd, coefStep;
    int interpolation = 0;
    double hpNorm = 1.0, bandNorm = 1.0, tiltCoef = 0.0;

    ChannelState state[2];
    int chunkPhase = 0;
    long long designs = 0;
};
} // namespace morvast
