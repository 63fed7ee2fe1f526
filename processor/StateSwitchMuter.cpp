/*
 * Fades the audio to silence while a switch request is pending, holds the silence, then fades back
 * in once the request is applied or given up. Each block reads `requested` and `applied` fresh, or
 * uses the pair latched earlier. The gain moves linearly per sample and curve shapes it. At zero
 * gain the request goes into `acknowledged`. If the silence outlasts giveUpSeconds first,
 * `settled` takes the request, so it stops counting as pending. Every pending block reloads the
 * hold, which counts down only while the gain sits at zero.
 */
#include "processor/StateSwitchMuter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvast
{
float StateSwitchMuter::curve (float position) noexcept
{
    return 0.5f - 0.5f * std::cos (3.14159265358979323846f * position);
}

// Subtracting as unsigned wraps instead of overflowing: reference 2147483647 and value -2147483648
// differ by 1, so the later number counts as reached.
bool requestReached (int value, int reference) noexcept
{
    const auto difference = static_cast<std::uint32_t> (value) - static_cast<std::uint32_t> (reference);
    return static_cast<std::int32_t> (difference) >= 0;
}

void StateSwitchMuter::process (float* const* channels, int numChannels, int numSamples, double sampleRate,
                                int latencySamples, double holdMs) noexcept
{
    const int r = latched ? latchedRequested : requested.load();
    const int a = latched ? latchedApplied : applied.load();
    latched = false;

    const bool pending = r != a && r != settled;
    if (! pending && gain >= 1.0f)
    {
        silentSamples = 0;
        return;
    }

    const double fs = (sampleRate > 0.0) ? sampleRate : 44100.0; // a NaN rate fails the test too
    const int n = std::max (numSamples, 0);
    const int c = (channels != nullptr) ? std::max (numChannels, 0) : 0;

    bool silentBlock = false;
    if (pending)
    {
        // A negative, non-numeric or absurd hold counts as none or is bounded, never undefined.
        const double hold = (holdMs > 0.0) ? std::min (std::ceil (holdMs * 0.001 * fs), 1.0e9) : 0.0;
        holdSamples = static_cast<int> (hold) + std::clamp (latencySamples, 0, 1000000000);
        if (gain <= 0.0f)
        {
            for (int ch = 0; ch < c; ++ch)
                if (channels[ch] != nullptr && n > 0)
                    std::memset (channels[ch], 0, sizeof (float) * static_cast<size_t> (n));
            silentBlock = true;
        }
    }

    if (! silentBlock)
    {
        // At 48000 Hz, down is 1000 / (48000 × 5) ≈ 0.0042 per sample, so a full fade out takes
        // 240 samples and the fade in takes 480.
        const auto down = static_cast<float> (1000.0 / (fs * fadeOutMs));
        const auto up = static_cast<float> (1000.0 / (fs * fadeInMs));

        for (int i = 0; i < n; ++i)
        {
            if (pending)
                gain = std::max (gain - down, 0.0f);
            else if (gain <= 0.0f && holdSamples > 0)
                --holdSamples;
            else
                gain = std::min (gain + up, 1.0f);

            const float t = curve (gain);
            for (int ch = 0; ch < c; ++ch)
                if (channels[ch] != nullptr)
                    channels[ch][i] *= t;
        }
    }

    if (pending && gain <= 0.0f)
    {
        acknowledged.store (r);
        silentSamples += n;
        if (static_cast<double> (silentSamples) > giveUpSeconds * fs)
        {
            settled = r;
            silentSamples = 0;
        }
    }
    else
    {
        silentSamples = 0;
    }
}
} // namespace morvast
