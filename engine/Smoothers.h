#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace morvast
{
// Raised-cosine crossfade weight 0.5 - 0.5 cos(pi x), 0 at or below 0 (and for NaN), 1 at or above 1.
// Every crossfade and switch fade of the engine uses this curve.
inline float raisedCosine (float x) noexcept
{
    if (! (x > 0.0f))
        return 0.0f;
    if (x >= 1.0f)
        return 1.0f;
    return 0.5f - 0.5f * std::cos (3.1415927f * x);
}

// Parameter ramp over a fixed number of steps toward a target; the step rule (linear or
// multiplicative) is the template argument. The last step lands exactly on the target, so no
// rounding accumulates. A step rule has aim (from, to, length), which sets the rule's step for a
// ramp, and advance (x), which takes one step from x.
template <typename StepRule>
class RampSmoother
{
public:
    // Ends a running ramp at once (current = target) and sets the ramp length for later targets.
    void setLength (int n) noexcept
    {
        length = std::max (0, n);
        countdown = 0;
        current = target;
    }

    // A target equal to the present one leaves a running ramp alone; any other restarts a
    // full-length ramp from the value reached (or jumps when the length is 0).
    void setTarget (float x) noexcept
    {
        if (x == target)
            return;
        target = x;
        if (length > 0)
        {
            countdown = length;
            rule.aim (current, x, length);
        }
        else
        {
            current = x;
            countdown = 0;
        }
    }

    float next() noexcept
    {
        if (countdown <= 0)
            return target;
        --countdown;
        current = countdown == 0 ? target : rule.advance (current);
        return current;
    }

    void snapTo (float x) noexcept
    {
        target = current = x;
        countdown = 0;
    }

    void snap() noexcept
    {
        current = target;
        countdown = 0;
    }

    bool isSmoothing() const noexcept { return countdown > 0; }
    float getCurrent() const noexcept { return current; }
    float getTarget() const noexcept { return target; }
    int getCountdown() const noexcept { return countdown; }
    int getLength() const noexcept { return length; }

private:
    float current = 0.0f;
    float target = 0.0f;
    StepRule rule;
    int countdown = 0;
    int length = 0;
};

// Equal differences per step.
struct LinearStep
{
    float step = 0.0f;

    void aim (float from, float to, int length) noexcept { step = (to - from) / (float) length; }
    float advance (float x) const noexcept { return x + step; }
};

// Equal ratios per step: a straight line in the logarithmic domain, for linear gain factors.
struct RatioStep
{
    float factor = 1.0f;

    void aim (float from, float to, int length) noexcept { factor = std::exp ((std::log (to) - std::log (from)) / (float) length); }
    float advance (float x) const noexcept { return x * factor; }
};

// Parameter ramp that moves linearly to its target.
using LinearSmoother = RampSmoother<LinearStep>;

// Ramp in the logarithmic domain for linear gain factors. Current value and every target must be
// above 0.
using MultiplicativeSmoother = RampSmoother<RatioStep>;

// Raised-cosine crossfade between two integer states (a character index, a stereo mode). A
// request made while a ramp runs waits for its end; only the latest request is kept.
class SwitchRamp
{
public:
    // Ends a running ramp: from = to = pending, idle. Length is at least 1.
    void prepare (int n) noexcept
    {
        length = std::max (1, n);
        from = to = pending;
        position = length;
    }

    void request (int state) noexcept { pending = state; }

    // All three states become `state`, idle, no ramp.
    void jumpTo (int state) noexcept
    {
        from = to = pending = state;
        position = length;
    }

    // Starts a ramp toward the pending state when idle and the pending state differs from `to`.
    // Returns true when a ramp was started.
    bool startPending() noexcept
    {
        if (position < length || to == pending)
            return false;
        from = to;
        to = pending;
        position = 0;
        return true;
    }

    // Weight of `to` for this step.
    float next() noexcept { return step (nullptr); }

    // next() with the weights read from a table that writeWeights filled for this length, for a
    // ramp stepped every sample (the cosine is then worked out once per length, not per step).
    float next (const float* weights) noexcept { return step (weights); }

    // The weights of every step: table[p] = raisedCosine (p / length) for p = 0..length.
    void writeWeights (float* table) const noexcept
    {
        for (int p = 0; p <= length; ++p)
            table[p] = raisedCosine ((float) p / (float) length);
    }

    int fromState() const noexcept { return position < length ? from : to; }
    int toState() const noexcept { return to; }
    int pendingState() const noexcept { return pending; }
    bool isIdle() const noexcept { return position >= length; }
    int getLength() const noexcept { return length; }
    int getPosition() const noexcept { return position; }
    int remaining() const noexcept { return std::max (0, length - position); }

private:
    float step (const float* weights) noexcept
    {
        if (position >= length && ! startPending())
            return 1.0f;
        ++position;
        if (position >= length)
            return 1.0f;
        return weights != nullptr ? weights[position] : raisedCosine ((float) position / (float) length);
    }

    int from = 0;
    int to = 0;
    int pending = 0;
    int length = 1;
    int position = 1;
};

// Snaps a time to one of 11 logarithmically spaced positions lo * (hi/lo)^(k/10) when `step` is
// set; passes it through unchanged otherwise. lo and hi must be above 0.
inline float stepQuantise (float value, float lo, float hi, bool step) noexcept
{
    if (! step)
        return value;
    const double v = value, l = lo, h = hi;
    double t;
    if (! (v > l))
        t = 0.0;
    else if (v >= h)
        t = 1.0;
    else
        t = std::log (v / l) / std::log (h / l);
    const double q = std::round (std::clamp (t, 0.0, 1.0) * 10.0) / 10.0;
    if (q <= 0.0)
        return lo;
    if (q >= 1.0)
        return hi;
    return (float) (l * std::pow (h / l, q));
}

// fastExp2's polynomial for 2^f with f in [-0.5, 0.5], highest power first; every form evaluates
// it as p = c[i] + f p from p = c[0], in this order.
inline constexpr float fastExp2Polynomial[] = { 0.0013333558f, 0.009618129f, 0.05550411f, 0.2402265f, 0.6931472f, 1.0f };

// 2^x for the decibel-to-gain conversions on per-sample paths (pass dB * 0.1660964 for
// 10^(dB/20)). Relative error below 4e-6 over -126..126; exact at integers.
inline float fastExp2 (float x) noexcept
{
    x = x > -126.0f ? (x < 126.0f ? x : 126.0f) : -126.0f; // NaN goes to -126 too
    const int n = x >= 0.0f ? (int) (x + 0.5f) : -(int) (0.5f - x);
    const float f = x - (float) n;
    float p = fastExp2Polynomial[0];
    for (int i = 1; i < 6; ++i)
        p = fastExp2Polynomial[i] + f * p;
    const std::uint32_t bits = (std::uint32_t) (n + 127) << 23;
    float scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return p * scale;
}
} // namespace morvast
