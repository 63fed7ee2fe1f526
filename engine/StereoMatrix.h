#pragma once

#include "engine/Smoothers.h"

namespace morvast
{
// Turns the two key channels into the detector inputs of the cell's two channels, the signal the
// sidechain listen plays, the per-sample link amount and the mid/side weight, for the stereo
// modes 0 Mono, 1 Link, 2 Dual and 3 M/S. A mode change crossfades every output over 20 ms with
// the raised cosine; the link amount glides over 20 ms.
class StereoMatrix
{
public:
    void prepare (double sampleRate, int mode, float linkAmt) noexcept;
    void reset() noexcept;
    void setParameters (int mode, float linkAmt) noexcept;

    // Writes n samples of every output; `linkOut` may be null. With fewer than two channels only
    // channel 0 of the detector and listen outputs is written. Returns whether the gains must be
    // applied in mid/side form somewhere in this block.
    bool process (const float* const* input, float* const* detector, float* msWeight, float* linkOut,
                  float* const* listen, int numChannels, int n) noexcept;

    // 1 for NaN or infinity, otherwise x clamped to 0..1.
    static float clampLink (float x) noexcept;

    int currentMode() const noexcept { return toMode; }
    bool isCrossfading() const noexcept { return position < 1.0f; }

private:
    struct Row
    {
        float det0, det1, listen0, listen1, link, ms;
    };
    static Row rowFor (int mode, float l, float r, float link) noexcept;
    void settle() noexcept;

    int mode = 1;
    float linkAmt = 1.0f;
    LinearSmoother linkSmoother;
    int fromMode = 1, toMode = 1, pendingMode = 1;
    float position = 1.0f;
    float increment = 1.0f / 960.0f;
};
} // namespace morvast
