/*
 * Routes two key channels to detector, listen, link and mid/side outputs according to the stereo
 * mode, crossfading between modes. setParameters only records the wanted mode and the link target.
 * process starts a crossfade once the previous one has ended and the recorded mode differs,
 * advancing position by increment per sample through raisedCosine and blending the old and new
 * rows. When nothing moves, it takes whole-block paths instead. prepare and reset settle every
 * state on the stored mode with no ramp.
 */
#include "engine/StereoMatrix.h"

#include <algorithm>
#include <cmath>

namespace morvast
{
namespace
{
// Mode 2 has no constant; it falls to rowFor's default pass-through, as does any unlisted value.
constexpr int monoMode = 0, linkMode = 1, msMode = 3;
}

float StereoMatrix::clampLink (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 1.0f;
}

void StereoMatrix::prepare (double sampleRate, int newMode, float newLink) noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    mode = std::clamp (newMode, 0, 3);
    linkAmt = newLink;
    // Per-sample step of a 20 ms crossfade: 1/960 at 48 kHz, and 1 (an immediate switch) when 0.02
    // times the rate is below 1.
    increment = (float) (1.0 / std::max (1.0, 0.02 * rate));
    linkSmoother.setLength ((int) std::floor (0.02 * rate));
    settle();
}

void StereoMatrix::reset() noexcept
{
    mode = std::clamp (mode, 0, 3);
    settle();
}

void StereoMatrix::settle() noexcept
{
    fromMode = toMode = pendingMode = mode;
    position = 1.0f;
    linkSmoother.snapTo (clampLink (linkAmt));
}

void StereoMatrix::setParameters (int newMode, float newLink) noexcept
{
    pendingMode = std::clamp (newMode, 0, 3);
    linkSmoother.setTarget (clampLink (newLink));
    // The raw link is kept so that a later reset or prepare settles on its clamped value.
    mode = pendingMode;
    linkAmt = newLink;
}

// Returns detector 0/1, listen 0/1, link and mid/side weight. M/S sends mid and side to the
// detectors but the unchanged pair to listen, while mono sends mid to both. Only link mode passes
// a link amount.
StereoMatrix::Row StereoMatrix::rowFor (int m, float l, float r, float link) noexcept
{
    const float mid = (l + r) * 0.5f;
    switch (m)
    {
        case monoMode: return { mid, mid, mid, mid, 0.0f, 0.0f };
        case linkMode: return { l, r, l, r, link, 0.0f };
        case msMode: return { mid, (l - r) * 0.5f, l, r, 0.0f, 1.0f };
        default: return { l, r, l, r, 0.0f, 0.0f };
    }
}

bool StereoMatrix::process (const float* const* input, float* const* detector, float* msWeight, float* linkOut,
                            float* const* listen, int numChannels, int n) noexcept
{
    if (n < 1 || input == nullptr || detector == nullptr || listen == nullptr)
        return false;

    // Plain copies; a pending mode and the link target take effect at once, so no ramp is still
    // running when stereo input returns.
    if (numChannels < 2)
    {
        std::copy (input[0], input[0] + n, detector[0]);
        std::copy (input[0], input[0] + n, listen[0]);
        std::fill (msWeight, msWeight + n, 0.0f);
        if (linkOut != nullptr)
            std::fill (linkOut, linkOut + n, 0.0f);
        fromMode = toMode = pendingMode;
        position = 1.0f;
        linkSmoother.snap();
        return false;
    }

    const float* in0 = input[0];
    const float* in1 = input[1];
    float* d0 = detector[0];
    float* d1 = detector[1];
    float* l0 = listen[0];
    float* l1 = listen[1];

    // Taken only when no crossfade runs, no mode change waits and the link is steady.
    if (position >= 1.0f && toMode == pendingMode && ! linkSmoother.isSmoothing())
    {
        // Nothing moves: whole-block copies and mid/side sums, which the compiler vectorises.
        switch (toMode)
        {
            case monoMode:
                for (int i = 0; i < n; ++i)
                {
                    const float mid = (in0[i] + in1[i]) * 0.5f;
                    d0[i] = d1[i] = l0[i] = l1[i] = mid;
                }
                break;
            case msMode:
                for (int i = 0; i < n; ++i)
                {
                    d0[i] = (in0[i] + in1[i]) * 0.5f;
                    d1[i] = (in0[i] - in1[i]) * 0.5f;
                }
                std::copy (in0, in0 + n, l0);
                std::copy (in1, in1 + n, l1);
                break;
            default:
                std::copy (in0, in0 + n, d0);
                std::copy (in1, in1 + n, d1);
                std::copy (in0, in0 + n, l0);
                std::copy (in1, in1 + n, l1);
                break;
        }
        std::fill (msWeight, msWeight + n, toMode == msMode ? 1.0f : 0.0f);
        if (linkOut != nullptr)
            std::fill (linkOut, linkOut + n, toMode == linkMode ? linkSmoother.getTarget() : 0.0f);
        return toMode == msMode;
    }

    bool needsMs = false;
    for (int i = 0; i < n; ++i)
    {
        // A new crossfade starts only after the running one ends; a mode change made meanwhile
        // waits, and only the latest counts.
        if (position >= 1.0f && toMode != pendingMode)
        {
            fromMode = toMode;
            toMode = pendingMode;
            position = 0.0f;
        }

        float d = 1.0f;
        if (position < 1.0f)
        {
            // Within half a step of 1, position snaps to exactly 1, so float rounding cannot leave
            // it just short. At 48 kHz the 960th step ends the fade.
            position += increment;
            if (position > 1.0f - increment * 0.5f)
                position = 1.0f;
            else
                d = raisedCosine (position);
        }

        // The link glide advances every sample and feeds both rows, so link and mode changes blend
        // together.
        const float k = linkSmoother.next();
        Row out = rowFor (toMode, in0[i], in1[i], k);
        if (d < 1.0f)
        {
            const Row from = rowFor (fromMode, in0[i], in1[i], k);
            out.det0 = from.det0 + (out.det0 - from.det0) * d;
            out.det1 = from.det1 + (out.det1 - from.det1) * d;
            out.listen0 = from.listen0 + (out.listen0 - from.listen0) * d;
            out.listen1 = from.listen1 + (out.listen1 - from.listen1) * d;
            out.link = from.link + (out.link - from.link) * d;
            out.ms = from.ms + (out.ms - from.ms) * d;
        }
        // Once idle, fromMode equals toMode, so a later mode change starts its fade from the mode
        // just reached.
        if (position >= 1.0f)
            fromMode = toMode;

        d0[i] = out.det0;
        d1[i] = out.det1;
        l0[i] = out.listen0;
        l1[i] = out.listen1;
        msWeight[i] = out.ms;
        if (linkOut != nullptr)
            linkOut[i] = out.link;
        // True if any sample carried a mid/side weight, including the partial weights of a fade
        // into or out of M/S.
        needsMs = needsMs || out.ms > 0.0f;
    }
    return needsMs;
}
} // namespace morvast
