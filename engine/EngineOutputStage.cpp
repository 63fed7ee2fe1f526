// The engine's output stage: gain-off ramp, automatic make-up, noise floor and output trim on the
// wet signal; the mix with the dry side and the parallel dry path; delta, sidechain listen and
// bypass. The oversampling fade and the output meter follow in the frame.
#include "engine/CompressorEngine.h"

#include "engine/FastMath.h"

#include <algorithm>
#include <cfloat>

namespace morvast
{
//==============================================================================
void DryWetMixer::process (const float* dry, const float* reference, const float* wet, const float* delta, float* out,
                           int numChannels) noexcept
{
    const bool mixWasMoving = mixRamp.isSmoothing();
    const float mix = mixRamp.next();
    const float dryGain = dryRamp.next();
    const bool deltaWasMoving = deltaRamp.isSmoothing();
    const float d = deltaRamp.next();

    // Once the mix has settled at 0, the dry side moves over to the plain delayed input.
    if (! mixWasMoving && mix <= 0.0f && wetOffRamp.getTarget() != 1.0f)
        wetOffRamp.setTarget (1.0f);

    const bool offWasMoving = wetOffRamp.isSmoothing();
    const float w = raisedCosine (wetOffRamp.next());

    if (! mixWasMoving && mix <= 0.0f && ! offWasMoving && w >= 1.0f)
    {
        for (int c = 0; c < numChannels; ++c)
            out[c] = dry[c];
    }
    else
    {
        const bool pureWet = ! mixWasMoving && mix >= 1.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            float r = reference[c];
            if (w > 0.0f)
                r = r + (dry[c] - r) * w;
            float y = wet[c];
            if (! pureWet)
                y = r + (y - r) * mix;
            if (dryGain > 0.0f)
                y += dryGain * mix * r;
            out[c] = y;
        }
    }

    if (d > 0.0f)
    {
        if (deltaWasMoving || d < 1.0f)
            for (int c = 0; c < numChannels; ++c)
                out[c] += (delta[c] - out[c]) * d;
        else
            for (int c = 0; c < numChannels; ++c)
                out[c] = delta[c];
    }
}

//==============================================================================
void CompressorEngine::prepareNoiseFloor()
{
    noiseFloor.setLevel (std::clamp (params.noise, 0, 3));
    noiseFloor.prepare (sampleRate);
}

void CompressorEngine::noiseLevelChanged (int level)
{
    noiseFloor.setLevel (level);
}

void CompressorEngine::resetNoiseFloor()
{
    noiseFloor.setLevel (std::clamp (params.noise, 0, 3));
    noiseFloor.reset();
}

//==============================================================================
namespace
{
// Crossfade toward a replacement signal by a blend ramp: the replacement alone once the ramp rests
// at 1, the raised-cosine weight while it moves.
inline void blendToward (float* out, const float* replacement, int channels, bool wasMoving, float v) noexcept
{
    if (! (v > 0.0f))
        return;
    if (! wasMoving && v >= 1.0f)
    {
        for (int c = 0; c < channels; ++c)
            out[c] = replacement[c];
        return;
    }
    const float w = raisedCosine (v);
    for (int c = 0; c < channels; ++c)
        out[c] += (replacement[c] - out[c]) * w;
}
} // namespace

void CompressorEngine::runOutputStage (float* const* sub, int ch, int n, bool msMode) noexcept
{
    // The delta signal uses the cell's own gain (no make-up, no gain parameter), aligned with the
    // audio. While delta is off and at rest its delay lines only record what a switch-on will read.
    const bool deltaOn = mixer.deltaRamp.isSmoothing() || mixer.deltaRamp.getTarget() > 0.0f;
    for (int c = 0; c < ch; ++c)
    {
        if (deltaOn)
        {
            std::copy (cellGain[c].begin(), cellGain[c].begin() + n, delayedCellGain[c].begin());
            cellGainDelay[c].process (delayedCellGain[c].data(), (std::size_t) n);
        }
        else
        {
            cellGainDelay[c].push (cellGain[c].data(), (std::size_t) n);
        }
    }
    float* deltaCross = deltaCrossTerm.data();
    if (msMode && ch > 1)
        for (int i = 0; i < n; ++i)
            deltaCross[i] = (cellGain[0][(size_t) i] - cellGain[1][(size_t) i]) * msFlags[(size_t) i] * 0.5f;
    else
        std::fill (deltaCross, deltaCross + n, 0.0f);
    if (deltaOn)
        crossTermDelay.process (deltaCross, (std::size_t) n);
    else
        crossTermDelay.push (deltaCross, (std::size_t) n);
    const bool autoGainActive = autoGainOn || autoGainDb > 0.0;
    const bool noiseActive = noiseFloor.isActive();

    const bool fast = ! autoGainActive && ! noiseActive && ! deltaOn
                      && ! mixer.mixRamp.isSmoothing() && ! (mixer.mixRamp.getTarget() < 1.0f)
                      && ! mixer.dryRamp.isSmoothing() && ! (mixer.dryRamp.getTarget() > 0.0f)
                      && ! mixer.wetOffRamp.isSmoothing() && ! (mixer.wetOffRamp.getTarget() > 0.0f)
                      && ! gainOn.isSmoothing() && ! outTrimSmoother.isSmoothing()
                      && ! listenBlend.isSmoothing() && ! (listenBlend.getTarget() > 0.0f)
                      && ! bypassBlend.isSmoothing() && ! (bypassBlend.getTarget() > 0.0f);
    // Settled bypass: the output is the delayed input, and nothing that the per-sample loop would
    // step moves (every ramp rests, no make-up follower, no noise), so the loop would only copy.
    const bool bypassSettled = ! fast && ! bypassBlend.isSmoothing() && bypassBlend.getTarget() >= 1.0f
                               && ! autoGainActive && ! noiseActive && ! gainOn.isSmoothing()
                               && ! outTrimSmoother.isSmoothing() && ! listenBlend.isSmoothing()
                               && ! mixer.mixRamp.isSmoothing() && ! mixer.dryRamp.isSmoothing()
                               && ! mixer.deltaRamp.isSmoothing() && ! mixer.wetOffRamp.isSmoothing()
                               && ! (mixer.mixRamp.getTarget() <= 0.0f && mixer.wetOffRamp.getTarget() != 1.0f);
    if (bypassSettled)
    {
        for (int c = 0; c < ch; ++c)
            std::copy (inputCopy[c].begin(), inputCopy[c].begin() + n, sub[c]);
        return;
    }

    // (A pending oversampling switch or a running fade is applied by the frame after this stage.)
    if (fast)
    {
        const float g = gainOn.getTarget();
        const float t = outTrimSmoother.getTarget();
        for (int c = 0; c < ch; ++c)
        {
            float* x = sub[c];
            if (g != 1.0f)
                for (int i = 0; i < n; ++i)
                    x[i] *= g;
            if (t != 1.0f)
                for (int i = 0; i < n; ++i)
                    x[i] *= t;
        }
        return;
    }

    const float* delayedDry[2] = { inputCopy[0].data(), inputCopy[ch > 1 ? 1 : 0].data() };
    const float* reference[2] = { dryReference[0].data(), dryReference[ch > 1 ? 1 : 0].data() };
    const float* listen[2] = { listenSignal[0].data(), listenSignal[ch > 1 ? 1 : 0].data() };
    const float* deltaGain[2] = { delayedCellGain[0].data(), delayedCellGain[ch > 1 ? 1 : 0].data() };
    const float* undelayedGain[2] = { cellGain[0].data(), cellGain[ch > 1 ? 1 : 0].data() };

    float dry[2] {}, ref[2] {}, wet[2] {}, delta[2] {}, out[2] {}, key[2] {}, noise[2] {};
    for (int i = 0; i < n; ++i)
    {
        // Automatic make-up: a one-pole follower of the average gain reduction, at most +18 dB.
        float a = 1.0f;
        if (autoGainActive)
        {
            float reduction = 0.0f;
            for (int c = 0; c < ch; ++c)
                reduction -= fastLog2 (std::max (undelayedGain[c][i], FLT_MIN)) * 6.0206f;
            const double target = autoGainOn ? (double) reduction / (double) ch : 0.0;
            autoGainDb += (target - autoGainDb) * autoGainCoefficient;
            if (autoGainDb > 1.0e-6)
                a = fastExp2 ((float) std::min (autoGainDb, 18.0) * 0.1660964f);
            else if (! autoGainOn)
                autoGainDb = 0.0;
        }

        const float g = gainOn.next();
        const float t = outTrimSmoother.next();

        if (noiseActive)
        {
            noise[0] = noise[1] = 0.0f;
            noiseFloor.process (noise, ch);
        }

        for (int c = 0; c < ch; ++c)
        {
            float y = sub[c][i];
            if (g != 1.0f)
                y *= g;
            if (a != 1.0f)
                y *= a;
            if (noiseActive)
                y += noise[c];
            if (t != 1.0f)
                y *= t;
            wet[c] = y;
            dry[c] = delayedDry[c][i];
            ref[c] = reference[c][i];
        }

        if (deltaOn)
        {
            for (int c = 0; c < ch; ++c)
                delta[c] = (1.0f - deltaGain[c][i]) * ref[c];
            const float x = deltaCross[i];
            if (x != 0.0f && ch == 2)
            {
                delta[0] += (ref[0] - ref[1]) * x;
                delta[1] -= (ref[0] + ref[1]) * x;
            }
        }
        else
        {
            delta[0] = delta[1] = 0.0f;
        }

        mixer.process (dry, ref, wet, delta, out, ch);

        const bool listenWasMoving = listenBlend.isSmoothing();
        const float listenWeight = listenBlend.next();
        if (listenWeight > 0.0f)
        {
            for (int c = 0; c < ch; ++c)
                key[c] = listen[c][i];
            blendToward (out, key, ch, listenWasMoving, listenWeight);
        }

        const bool bypassWasMoving = bypassBlend.isSmoothing();
        blendToward (out, dry, ch, bypassWasMoving, bypassBlend.next());

        for (int c = 0; c < ch; ++c)
            sub[c][i] = out[c];
    }
}
} // namespace morvast
