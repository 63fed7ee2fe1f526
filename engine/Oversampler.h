#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

namespace morvast
{
// Fractional delay by a first-order (Thiran) allpass over a short history, for the compensation
// that brings the oversampler's latency to whole samples. A delay d is split into a whole part
// and a fraction; a fraction below 0.618 borrows one whole sample (when there is one) so that
// the allpass coefficient (1 - f) / (1 + f) stays small and the filter well behaved. Each output
// is x[n - k - 1] + a (x[n - k] - y[n - 1]).
class ThiranDelay
{
public:
    static constexpr int maxDelay = 8;
    static constexpr int maxChannels = 2;

    // Delays outside 0..maxDelay are clamped. Clears the state.
    void setDelay (float delay) noexcept;
    void reset() noexcept;

    // n samples of one channel, in place.
    void process (int channel, float* samples, int n) noexcept;
    // n samples of both channels in one loop, so that their recursions overlap.
    void processPair (float* left, float* right, int n) noexcept;

    float getCoefficient() const noexcept { return alpha; }
    int getWholeDelay() const noexcept { return whole; }

private:
    static constexpr int historySize = 16; // a power of two above maxDelay + 1
    std::array<std::array<float, historySize>, maxChannels> history {};
    std::array<float, maxChannels> previous {};
    std::array<int, maxChannels> position {};
    float fraction = 0.0f, alpha = 1.0f;
    int whole = 0;
};

// One 2x step of the oversampler: a half-band low-pass built as two parallel chains of
// first-order allpass sections (the polyphase form), one design for the way up and a gentler
// one for the way down. Two channel slots; the second is used only by the two-channel kernels.
class HalfBandStage
{
public:
    static constexpr int maxChannels = 2;

    // Designs both directions (transition widths normalised to the stage's higher rate, stop-band
    // levels in dB), computes the stage latency and sizes states and buffers for blocks of up to
    // maxInput samples at the stage's lower rate. Allocates.
    void setup (float upTransition, float upStopbandDb, float downTransition, float downStopbandDb, int maxInput);

    // n input samples per channel in, 2n samples per channel into this stage's own buffers.
    void processUp (const float* const* input, int channels, int n) noexcept;

    // Reads 2n samples per channel from this stage's own buffers, writes n samples per channel.
    void processDown (float* const* output, int channels, int n) noexcept;

    // States, held values and buffers to 0.
    void reset() noexcept;

    float* getBuffer (int channel) noexcept { return buffers[(size_t) channel].data(); }
    const float* getBuffer (int channel) const noexcept { return buffers[(size_t) channel].data(); }
    int getMaxInput() const noexcept { return maxInput; }

    // Sum of the up and down filters' low-frequency group delays, in samples of the higher rate.
    float getLatency() const noexcept { return latency; }
    float getUpLatency() const noexcept { return up.latency; }
    float getDownLatency() const noexcept { return down.latency; }

    const std::vector<float>& getUpCoefficients() const noexcept { return up.coefficients; }
    const std::vector<float>& getDownCoefficients() const noexcept { return down.coefficients; }
    int getUpDirectCount() const noexcept { return up.direct; }
    int getDownDirectCount() const noexcept { return down.direct; }

    // Read access to the recursion states of one channel slot (for inspection).
    float getUpState (int channel, int index) const noexcept { return up.states[(size_t) (index * 4 + channel)]; }
    float getDownState (int channel, int index) const noexcept { return down.states[(size_t) (index * 4 + channel)]; }
    float getHeld (int channel) const noexcept { return held[(size_t) channel]; }

    // Both directions' states are flushed to 0 at or below this magnitude after every block.
    static constexpr float flushThreshold = 1.0e-8f;

private:
    struct Direction
    {
        std::vector<float> coefficients; // direct path first, then the delayed path
        int direct = 0;                  // how many of them form the direct path
        std::vector<float> splat;        // every coefficient repeated in four lanes
        std::vector<float> states;       // four lanes per coefficient: lane c = channel slot c
        float latency = 0.0f;

        void design (float transition, float stopbandDb);
        void flush() noexcept;
    };

    Direction up, down;
    std::array<float, 4> held {};                 // down path's delayed-path output, per lane
    std::array<std::vector<float>, maxChannels> buffers;
    int maxInput = 0;
    float latency = 0.0f;
};

// Oversampling by 2^stages through a cascade of half-band stages, with the total latency made a
// whole number of base-rate samples by a fractional (Thiran allpass) delay on the way down.
class HalfBandOversampler
{
public:
    using Block = juce::dsp::AudioBlock<float>;

    // Allocates; channels 1..2, maxBlock at least 1 (base-rate samples).
    void prepare (int stages, int channels, int maxBlock);

    // Up path: returns a view of the last stage's buffers with (n << stages) samples per channel,
    // valid until the next call on this oversampler. Blocks longer than the prepared maxBlock are
    // outside the contract: only their first maxBlock samples are processed.
    Block processUp (const Block& block) noexcept;

    // Down path: takes what the caller left in the last stage's buffers and writes n base-rate
    // samples into the block.
    void processDown (const Block& block) noexcept;

    void reset() noexcept;

    // Sum over the stages of their latency, converted to base-rate samples.
    float getUncompensatedLatency() const noexcept;

    // Group-delay centroid of the up path's impulse response, in oversampled samples. Resets the
    // oversampler before and after. Allocates.
    double measureLatencyCentroid (int maxBlock);

    float getFractionalDelay() const noexcept { return fractionalDelay; }
    int getNumStages() const noexcept { return (int) stages.size(); }
    int getNumChannels() const noexcept { return numChannels; }
    const HalfBandStage& getStage (int index) const noexcept { return stages[(size_t) index]; }

private:
    void upChannels (const float* const* input, int channels, int n) noexcept;

    std::vector<HalfBandStage> stages;
    ThiranDelay compensation;
    std::vector<float> pairedOutput; // where a lone channel's twin ends on the way down (wide form)
    float fractionalDelay = 0.0f;
    int numChannels = 1;
    std::array<float*, HalfBandStage::maxChannels> lastUp {};
};

// Delay, in base-rate samples, that brings an uncompensated latency up to a whole number of
// samples: 0 when the latency is already whole (within float tolerance), otherwise in 0.618..1.618
// so that the Thiran allpass stays well behaved.
float compensationDelayFor (float uncompensatedLatency) noexcept;

// Whole-sample latency of an oversampler: (uncompensated + compensation) rounded half to even.
int roundedLatency (float uncompensatedLatency, float compensationDelay) noexcept;

// One ready-made oversampler per rate index 1..4 (2x, 4x, 8x, 16x), so that a rate switch costs
// only a reset, with the latency and centroid tables of all five rates. Index 0 (1x) is a pass.
class OversamplerBank
{
public:
    using Block = juce::dsp::AudioBlock<float>;
    static constexpr int numRates = 5;

    // Rebuilds every oversampler and both tables when the channel count or block size differ
    // from the previous prepare; otherwise only clears their state. Allocates.
    void prepare (int channels, int maxBlock);

    Block processUp (int index, const Block& block) noexcept;
    void processDown (int index, const Block& block) noexcept;
    void reset (int index) noexcept;

    int latency (int index) const noexcept;
    double centroid (int index) const noexcept;

    // The oversampler of a rate index, or null for index 0 and before the first prepare.
    const HalfBandOversampler* getOversampler (int index) const noexcept;

    int getChannels() const noexcept { return preparedChannels; }
    int getMaxBlock() const noexcept { return preparedMaxBlock; }

private:
    HalfBandOversampler* find (int index) const noexcept;

    std::array<std::unique_ptr<HalfBandOversampler>, numRates> oversamplers;
    std::array<int, numRates> latencyTable {};
    std::array<double, numRates> centroidTable {};
    int preparedChannels = 0; // 0 until the first prepare
    int preparedMaxBlock = 0;
};
} // namespace morvast
