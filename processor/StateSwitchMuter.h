#pragma once

#include <atomic>
#include <cstdint>

namespace morvast
{
// The audio-thread half of a click-free state switch. The message thread raises a request by
// incrementing `requested`; the audio thread fades the output out over 5 ms, holds silence and
// acknowledges the request; once the message thread has run its jobs it publishes the request
// number in `applied`, and the audio thread holds the silence for the hold time plus the latency
// and fades back in over 10 ms. All fades follow the raised cosine 0.5 - 0.5 cos(pi x).
//
// A request is pending for the audio thread while its number equals neither `applied` nor
// `settled`. Request numbers only grow, so the audio side compares for equality; the message
// side compares with a wrapping 32-bit difference.
struct StateSwitchMuter
{
    // Shared with the message thread.
    std::atomic<int> requested { 0 };    // number of the last switch request (message thread)
    std::atomic<int> applied { 0 };      // last request whose jobs have run (message thread)
    std::atomic<int> acknowledged { 0 }; // last request whose output reached silence (audio thread)

    // Audio thread only.
    float gain = 1.0f;              // fade position: 0 silent, 1 open
    int settled = 0;                // last request the audio thread stopped waiting for
    std::int64_t silentSamples = 0; // samples processed in silence since the output reached zero
    int holdSamples = 0;            // silent samples still to hold before the fade-in
    int latchedRequested = 0;       // `requested` and `applied` as read at the start of the block
    int latchedApplied = 0;
    bool latched = false;           // the latched pair is valid for the next process call

    // A request stays unacknowledged-but-silent at most this long before the audio thread gives
    // it up and fades back in.
    static constexpr double giveUpSeconds = 0.25;
    static constexpr double fadeOutMs = 5.0;
    static constexpr double fadeInMs = 10.0;

    // Applies the switch gain in place to numChannels channels of numSamples samples. Audio
    // thread; no allocation, no lock. A sample rate of 0 or less (or not a number) counts as
    // 44100 Hz.
    void process (float* const* channels, int numChannels, int numSamples, double sampleRate,
                  int latencySamples, double holdMs) noexcept;

    // The raised-cosine gain for a fade position 0..1.
    static float curve (float position) noexcept;
};

// True when request number `value` is at or after `reference`, counting with a wrapping 32-bit
// difference.
bool requestReached (int value, int reference) noexcept;
} // namespace morvast
