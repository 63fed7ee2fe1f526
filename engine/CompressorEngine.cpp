/*
 * Runs the compressor engine that the host drives: parameter snapshots are sanitised and mapped to
 * ramp targets, prepare() sizes every buffer for the largest block and latency, and reset() snaps
 * all ramps and clears the states. process() bounds the host's samples, then cuts each block into
 * sub-blocks that end wherever an oversampling fade reaches zero or a character crossfade ends.
 * Each sub-block runs the same chain of stages in a fixed order. After the whole block, a guard
 * sums the recursive states of each group and clears any group whose sum is not finite. prepare()
 * must run first, because process() and reset() do nothing until the prepared flag is set.
 */
#include "engine/CompressorEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
  #include <emmintrin.h>
#endif
#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
  #include <xmmintrin.h>
  #define MORVAST_ENGINE_HAS_MXCSR 1
#else
  #define MORVAST_ENGINE_HAS_MXCSR 0
#endif

namespace morvast
{
namespace
{
// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the previous
// floating-point control state afterwards.
class ScopedFlushDenormals
{
public:
    // Saves the current control word before changing it, so that the destructor can restore the
    // host's mode exactly. On a platform with neither branch, nothing is read or written, and
    // saved stays 0.
    ScopedFlushDenormals() noexcept
    {
#if MORVAST_ENGINE_HAS_MXCSR
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040u); // FTZ (bit 15) and DAZ (bit 6)
#elif defined(__aarch64__)
        // AArch64 has no DAZ bit. Only bit 24 of FPCR (flush-to-zero) is added, and every other
        // bit is written back as it was read.
        __asm__ __volatile__ ("mrs %0, fpcr" : "=r"(saved));
        const std::uint64_t flushed = saved | (std::uint64_t (1) << 24);
        __asm__ __volatile__ ("msr fpcr, %0" : : "r"(flushed));
#endif
    }

    // Writes back the whole saved word, not just the two flags, so any other mode bits the host
    // had set come back unchanged.
    ~ScopedFlushDenormals()
    {
#if MORVAST_ENGINE_HAS_MXCSR
        _mm_setcsr (saved);
#elif defined(__aarch64__)
        __asm__ __volatile__ ("msr fpcr, %0" : : "r"(saved));
#endif
    }

    // Copying is deleted because a second object would restore the saved control word a second
    // time, at a moment the first one does not expect.
    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if MORVAST_ENGINE_HAS_MXCSR
    // The width follows the register: 32 bits for MXCSR and 64 bits for FPCR.
    unsigned int saved = 0;
#else
    std::uint64_t saved = 0;
#endif
};

// Computed in double, then narrowed. For example, -6 dB gives about 0.501, and 20 dB gives exactly
// 10.
float dbToGain (float db) noexcept { return (float) std::pow (10.0, (double) db / 20.0); }

// Ramp lengths in samples for a time in seconds; floor or round as each owner asks.
int floorSamples (double rate, double seconds) noexcept { return (int) std::min (std::floor (rate * seconds), 1.0e9); }
// For example, 44100 * 0.03 = 1323. The 1e9 cap keeps the cast to int in range whatever the rate.
int roundSamples (double rate, double seconds) noexcept { return (int) std::min (std::round (rate * seconds), 1.0e9); }

// memcpy reads the bits without type punning. Because no float arithmetic is involved, subnormals
// keep their bits even while denormals-are-zero is set.
std::uint32_t bitsOf (float x) noexcept
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof (b));
    return b;
}

// An exponent field of all ones marks infinity or NaN: 0x7F800000 is +infinity, so it gives false.
// Zeros and subnormals give true.
bool isFiniteBits (float x) noexcept { return (bitsOf (x) & 0x7F800000u) != 0x7F800000u; }

// What the host hands in, made safe before any state sees it: NaN and infinities count as
// silence (+0), finite values beyond the input bound as the bound with their sign. Every sample
// within the bound keeps its bits, subnormals and -0 included. The bound works on the bits alone:
// the engine reads subnormals as zero (denormals-are-zero is set around it), so float compares,
// min and max would hand back a zero for them. A float's magnitude bits order as its magnitude
// does, the largest finite magnitude below those of infinity and NaN.
void boundInput (float* samples, int n) noexcept
{
    // Clearing the sign leaves the magnitude bits. Any magnitude above largestFinite belongs to an
    // infinity or a NaN.
    constexpr std::uint32_t magnitudeMask = 0x7FFFFFFFu, largestFinite = 0x7F7FFFFFu;
    // Every test below compares magnitude bits with this integer, never with floats.
    const std::uint32_t boundBits = bitsOf (inputBound);
    int i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Four at a time. Magnitude bits are below 2^31, so the signed compares order them as well.
    const __m128i magnitudes = _mm_set1_epi32 ((int) magnitudeMask), bound = _mm_set1_epi32 ((int) boundBits),
                  finite = _mm_set1_epi32 ((int) largestFinite);
    // Whole groups of four first. The scalar loop below finishes the remainder.
    for (; i + 4 <= n; i += 4)
    {
        const __m128i x = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (samples + i));
        const __m128i magnitude = _mm_and_si128 (x, magnitudes);
        const __m128i beyond = _mm_cmpgt_epi32 (magnitude, bound);
        // movemask collects one bit per byte, so it is nonzero as soon as any lane lies beyond the
        // bound.
        if (_mm_movemask_epi8 (beyond) == 0)
            continue; // the usual case: all four within the bound, and nothing to write
        // Lanes whose magnitude exceeds the largest finite one are infinities or NaNs. The andnot
        // below turns them into +0.
        const __m128i nonFinite = _mm_cmpgt_epi32 (magnitude, finite);
        // Beyond the bound the magnitude bits become the bound's and the sign bit stays.
        const __m128i bounded = _mm_xor_si128 (x, _mm_and_si128 (beyond, _mm_xor_si128 (magnitude, bound)));
        // Because x = sign | magnitude, x ^ (magnitude ^ bound) leaves sign | bound. In lanes that
        // are within the bound the mask is 0, so the xor returns x unchanged and the store
        // rewrites the same bits.
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (samples + i), _mm_andnot_si128 (nonFinite, bounded));
    }
#endif
    // The remainder after the groups of four, or every sample when SSE2 is absent.
    for (; i < n; ++i)
    {
        const std::uint32_t x = bitsOf (samples[i]), magnitude = x & magnitudeMask;
        if (magnitude > boundBits)
        {
            // NaN and infinity become the bit pattern 0, which is +0. Finite values beyond the
            // bound keep their sign bit and take the bound's magnitude.
            const std::uint32_t bounded = magnitude > largestFinite ? 0u : (x & ~magnitudeMask) | boundBits;
            std::memcpy (samples + i, &bounded, sizeof (bounded));
        }
    }
}

// NaN and infinities to silence, other values untouched.
void zeroNonFinite (float* samples, int n) noexcept
{
    // Called only when the output meter's sum has come out non-finite, to clean the host's buffer
    // after the fact.
    for (int i = 0; i < n; ++i)
        samples[i] = isFiniteBits (samples[i]) ? samples[i] : 0.0f;
}

// Sum of squares in double precision, four partial sums so that the additions can overlap.
double sumOfSquares (const float* x, int n) noexcept
{
    // Four independent sums let the additions overlap. The grouping differs from a plain running
    // sum, so results may differ from it in the last bits.
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        a += (double) x[i] * (double) x[i];
        b += (double) x[i + 1] * (double) x[i + 1];
        c += (double) x[i + 2] * (double) x[i + 2];
        d += (double) x[i + 3] * (double) x[i + 3];
    }
    // The last one to three samples go into the first sum.
    for (; i < n; ++i)
        a += (double) x[i] * (double) x[i];
    return (a + b) + (c + d);
}

// For floats, both NaN and ±infinity fall back. The same template serves any arithmetic type that
// std::isfinite accepts.
template <typename T>
T finiteOr (T value, T fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace

//==============================================================================
bool DryWetMixer::isActive() const noexcept
{
    // The delta ramp counts as idle only when it has settled at a target of 0 or below.
    const bool deltaIdle = ! deltaRamp.isSmoothing() && ! (deltaRamp.getTarget() > 0.0f);
    // Any ramp still moving means the mixer has work to do.
    if (! deltaIdle || mixRamp.isSmoothing() || wetOffRamp.isSmoothing())
        return true;
    // Settled fully dry: mix target at 0 and the wet-off ramp at 1.
    if (mixRamp.getTarget() <= 0.0f && wetOffRamp.getTarget() >= 1.0f)
        return false;
    // Settled fully wet: mix at 1, no dry signal added, and wet-off at 0. Every other settled
    // combination reports active.
    if (mixRamp.getTarget() >= 1.0f && ! dryRamp.isSmoothing() && dryRamp.getTarget() <= 0.0f && wetOffRamp.getTarget() <= 0.0f)
        return false;
    return true;
}

//==============================================================================
CompressorEngine::CompressorEngine()
{
    // Before prepare(), every gain ramp sits at unity and drive at 0, so the ramps hold defined
    // values from construction.
    inTrimSmoother.snapTo (1.0f);
    outTrimSmoother.snapTo (1.0f);
    gainSmoother.snapTo (1.0f);
    headroomSmoother.snapTo (1.0f);
    driveSmoother.snapTo (0.0f);
    gainOn.snapTo (1.0f);
    mixer.mixRamp.snapTo (1.0f);
}

//==============================================================================
ParameterSnapshot CompressorEngine::sanitised (const ParameterSnapshot& s) noexcept
{
    // The default-constructed snapshot supplies the fallback for each float field. Integer and
    // bool fields are copied through r = s and are range-clamped later, in targetsFor().
    const ParameterSnapshot d;
    ParameterSnapshot r = s;
    r.inTrim = finiteOr (s.inTrim, d.inTrim);
    r.outTrim = finiteOr (s.outTrim, d.outTrim);
    r.gain = finiteOr (s.gain, d.gain);
    r.mix = finiteOr (s.mix, d.mix);
    r.dry = finiteOr (s.dry, d.dry);
    r.scHpf = finiteOr (s.scHpf, d.scHpf);
    r.scTilt = finiteOr (s.scTilt, d.scTilt);
    r.linkAmt = finiteOr (s.linkAmt, d.linkAmt);
    r.attack = finiteOr (s.attack, d.attack);
    r.release = finiteOr (s.release, d.release);
    r.threshold = finiteOr (s.threshold, d.threshold);
    r.ratio = finiteOr (s.ratio, d.ratio);
    r.cell = finiteOr (s.cell, d.cell);
    r.drive = finiteOr (s.drive, d.drive);
    r.headroom = finiteOr (s.headroom, d.headroom);
    return r;
}

EffectiveTimes CompressorEngine::effectiveTimes (const ParameterSnapshot& s) noexcept
{
    EffectiveTimes t;
    // Attack and release are stepped first. A NaN result falls back to 10 for attack and 0.4 for
    // release, and every other result is clamped to its range.
    t.arMode = std::clamp (s.arMode, 0, 2);
    const float attack = stepQuantise (s.attack, 0.5f, 300.0f, s.arStep);
    t.attack = std::isnan (attack) ? 10.0f : std::clamp (attack, 0.5f, 300.0f);
    const float release = stepQuantise (s.release, 0.05f, 10.0f, s.arStep);
    t.release = std::isnan (release) ? 0.4f : std::clamp (release, 0.05f, 10.0f);
    return t;
}

float CompressorEngine::headroomScale (float h) noexcept
{
    // Headroom is clamped to 12..24, and a non-finite value becomes 18. The scale is the gain of
    // (h - 18) dB: 12 gives about 0.501, 18 gives 1, and 24 gives about 1.995.
    const float clamped = std::isfinite (h) ? std::clamp (h, 12.0f, 24.0f) : 18.0f;
    return dbToGain (clamped - 18.0f);
}

ParameterTargets CompressorEngine::targetsFor (const ParameterSnapshot& snapshot) noexcept
{
    const ParameterSnapshot s = sanitised (snapshot);
    ParameterTargets t;
    // Trims are clamped to ±24 dB before conversion: +24 dB gives about 15.85, and -24 dB gives
    // about 0.063.
    t.inTrim = dbToGain (std::clamp (s.inTrim, -24.0f, 24.0f));
    t.outTrim = dbToGain (std::clamp (s.outTrim, -24.0f, 24.0f));
    t.gain = dbToGain (std::clamp (s.gain, -40.0f, 30.0f));
    // A gain at the -40 dB floor counts as off. gain is still dbToGain (-40) = 0.01, but gainOn is
    // 0.
    t.gainOn = s.gain > -40.0f ? 1.0f : 0.0f;
    t.mix = std::clamp (s.mix, 0.0f, 1.0f);
    // Dry at -48 or below mutes the dry signal completely. Above that it is capped at +6 dB: for
    // example, -6 gives about 0.501.
    t.dryGain = s.dry > -48.0f ? dbToGain (std::min (s.dry, 6.0f)) : 0.0f;
    t.delta = s.delta ? 1.0f : 0.0f;
    // Wet-off is 1 only when the clamped mix is exactly 0.
    t.wetOff = t.mix > 0.0f ? 0.0f : 1.0f;
    t.bypass = s.bypass ? 1.0f : 0.0f;
    t.listen = s.scListen ? 1.0f : 0.0f;
    // sanitised() has already replaced infinities. This line maps NaN or a negative drive to 0 and
    // caps drive at 10.
    t.drive = (std::isnan (s.drive) || s.drive < 0.0f) ? 0.0f : std::min (s.drive, 10.0f);
    t.headroomScale = headroomScale (s.headroom);
    t.noise = std::clamp (s.noise, 0, 3);
    t.oversampling = std::clamp (s.os, 0, numRates - 1);
    t.character = std::clamp (s.character, 0, 3);
    t.stereoMode = std::clamp (s.stereoMode, 0, 3);
    t.scBand = std::clamp (s.scBand, 0, 2);
    t.tolerance = std::clamp (s.tolerance, 0, 2);
    t.times = effectiveTimes (s);
    return t;
}

// A gain of 1 or more, or a NaN, reports 0 dB. Otherwise gain is floored at 1e-10, so the
// reduction is at most 200 dB. For example, 0.5 gives about 6.02 dB.
float CompressorEngine::reductionDbForGain (float gain) noexcept
{
    if (! (gain < 1.0f))
        return 0.0f;
    return (float) (-20.0 * std::log10 (std::max ((double) gain, 1e-10)));
}

// Cuts a sub-block short at the point where a pending oversampling fade-out reaches zero. At 48
// kHz the fade step is 1/960, so a fade of 0.3 gives ceil (288 - 0.5) = 288 samples, and the
// switch happens at the start of the next sub-block. A running character crossfade also ends a
// sub-block. The result is never below 1.
int CompressorEngine::subBlockLength (int remaining, int blockLimit, bool switchPending, float fade, float fadeStep,
                                      int crossfadeRemaining) noexcept
{
    int n = std::min (remaining, blockLimit);
    if (switchPending && fadeStep > 0.0f)
        n = std::min (n, std::max (1, (int) std::ceil (fade / fadeStep - 0.5f)));
    if (crossfadeRemaining > 0)
        n = std::min (n, crossfadeRemaining);
    return std::max (n, 1);
}

// Rate 0 (no oversampling) and any index out of range give no latency. A negative bank latency is
// floored at 0.
int CompressorEngine::latencySamples (int index) const noexcept
{
    if (index < 1 || index >= numRates)
        return 0;
    return std::max (0, bankLatency (index));
}

//==============================================================================
void CompressorEngine::prepare (double rate, int block, int numChannels, const ParameterSnapshot& snapshot)
{
    // Every length in samples that the engine and its parts take from the rate (ramps, fades,
    // holds) must fit an int: a rate beyond any interface's runs as the highest one.
    sampleRate = (rate > 0.0 && std::isfinite (rate)) ? std::min (rate, maxSampleRate) : 48000.0;
    // The engine keeps at most two channels. Extra host channels are left untouched by process().
    channels = std::clamp (numChannels, 1, 2);
    // maxBlock is the sub-block limit: every per-block buffer below is sized to it.
    maxBlock = std::clamp (block, 1, maxBlockLimit);
    // The sanitised snapshot is stored here. setParameters() compares each new snapshot with it to
    // find what changed.
    params = sanitised (snapshot);
    const ParameterTargets t = targetsFor (params);

    // The banks must be prepared before the latency loop below, because latencySamples() asks them
    // for bankLatency().
    prepareOversamplerBanks();
    // The largest latency over all rates sizes the delay lines, so that switching oversampling
    // only changes their delay and never reallocates.
    int maxLatency = 0;
    for (int i = 0; i < numRates; ++i)
        maxLatency = std::max (maxLatency, latencySamples (i));

    prepareColourStages();
    const auto base = (std::size_t) maxBlock;
    const auto high = base * (std::size_t) maxFactor;
    for (int c = 0; c < 2; ++c)
    {
        gainUpsamplers[c].prepare (maxBlock);
        dryDelay[c].prepare ((std::size_t) maxLatency + 1, base);
        cellGainDelay[c].prepare ((std::size_t) maxLatency + 1, base);
        listenDelay[c].prepare ((std::size_t) maxLatency + 1, base);
        if (c == 0)
            crossTermDelay.prepare ((std::size_t) maxLatency + 1, base);
        // Each per-channel work buffer holds one sub-block. The oversampled buffers below hold
        // maxFactor times that.
        for (Buffer* b : { &inputCopy[c], &dryReference[c], &detectorCopy[c], &externalKey[c], &detectorSignal[c],
                           &listenSignal[c], &cellGain[c], &totalGain[c], &delayedCellGain[c], &scratch[c], &sidechainCopy[c] })
            b->assign (base, 0.0f);
        upsampledGain[c].assign (high, 0.0f);
        bankScratch[c].assign (high, 0.0f);
        history[c].assign (historyLength, 0.0f);
    }
    // The gain curves default to 1, so any unwritten tail reads as unity.
    inTrimCurve.assign (base, 1.0f);
    gainCurve.assign (base, 1.0f);
    characterCurve.assign (base, 1.0f);
    for (Buffer* b : { &inverseTrim, &msFlags, &linkCurve, &makeupCurve, &crossTerm, &deltaCrossTerm })
        b->assign (base, 0.0f);
    upsampledCrossTerm.assign (high, 0.0f);
    // The third upsampler carries the cross term. It is prepared once because it is shared by both
    // channels.
    gainUpsamplers[2].prepare (maxBlock);

    // The character crossfade lasts 30 ms: 1440 samples at 48 kHz, so the weight table holds 1441
    // entries, one for each step including both ends.
    characterRamp.prepare (roundSamples (sampleRate, 0.03));
    characterWeights.assign ((std::size_t) characterRamp.getLength() + 1, 1.0f);
    characterRamp.writeWeights (characterWeights.data());
    // At 48 kHz this gives 960 samples. It is floored, whereas the character ramp above is
    // rounded.
    const int ramp20 = floorSamples (sampleRate, 0.02);
    driveSmoother.setLength (ramp20);
    headroomSmoother.setLength (ramp20);

    prepareSidechainAndMatrix();

    externalBlend.setLength (ramp20);
    listenBlend.setLength (ramp20);

    prepareCell();

    mixer.mixRamp.setLength (ramp20);
    mixer.dryRamp.setLength (ramp20);
    mixer.deltaRamp.setLength (ramp20);
    // The wet-off ramp is shorter than the others, at 10 ms.
    mixer.wetOffRamp.setLength (floorSamples (sampleRate, 0.01));
    mixer.mixRamp.snapTo (t.mix);
    mixer.dryRamp.snapTo (t.dryGain);
    mixer.deltaRamp.snapTo (t.delta);
    mixer.wetOffRamp.snapTo (t.wetOff);

    // A one-pole coefficient with a 1.5 s time constant. At 48 kHz it is 1 - e^(-1/72000), about
    // 1.39e-5.
    autoGainCoefficient = 1.0 - std::exp (-1.0 / (1.5 * sampleRate));
    autoGainDb = 0.0;

    prepareNoiseFloor();

    inTrimSmoother.setLength (ramp20);
    outTrimSmoother.setLength (ramp20);
    gainSmoother.setLength (ramp20);
    gainOn.setLength (ramp20);
    bypassBlend.setLength (ramp20);

    // The oversampling fade goes out over 20 ms and back in over 30 ms: steps of 1/960 and 1/1440
    // per sample at 48 kHz.
    fadeOutStep = (float) (1.0 / (0.02 * sampleRate));
    fadeInStep = (float) (1.0 / (0.03 * sampleRate));
    // The dry reference tail keeps running for one second of samples.
    dryReferenceTailLength = roundSamples (sampleRate, 1.0);

    effectiveTimesNow = t.times;
    // Cell and unit settings are applied after prepareCell(), so they land on prepared components.
    applyCellSettings (params);
    applyUnitVariation (params);

    // The flag must be set before reset(), because reset() returns early without it.
    prepared = true;
    reset();
}

void CompressorEngine::reset()
{
    // Before prepare() nothing is sized yet, so there is nothing to reset.
    if (! prepared)
        return;
    // Targets come from the stored snapshot, so reset() brings back the last settings that were
    // applied, with no ramps running.
    const ParameterTargets t = targetsFor (params);

    inTrimSmoother.snapTo (t.inTrim);
    outTrimSmoother.snapTo (t.outTrim);
    gainSmoother.snapTo (t.gain);
    gainOn.snapTo (t.gainOn);
    bypassBlend.snapTo (t.bypass);
    mixer.mixRamp.snapTo (t.mix);
    mixer.dryRamp.snapTo (t.dryGain);
    mixer.deltaRamp.snapTo (t.delta);
    mixer.wetOffRamp.snapTo (t.wetOff);

    autoGainOn = params.autoGain;
    autoGainDb = 0.0;

    resetNoiseFloor();

    // The incoming and outgoing characters are equal, bank 0 is live, and no crossfade is running.
    const int c = t.character;
    characterRamp.jumpTo (c);
    characterFrom = characterTo = c;
    activeBank = 0;
    crossfadeActive = false;

    driveSmoother.snapTo (t.drive);
    headroomSmoother.snapTo (t.headroomScale);
    driveNow = t.drive;
    headroomNow = t.headroomScale;

    // The colour banks are loaded before the cell is reset, from the same character c.
    loadCharacterIntoColourBanks (c);
    dryEqActive = false;

    resetCell (c);
    resetSidechainAndMatrix();

    externalBlend.snapTo (0.0f);
    // The first process() after a reset snaps the external-key blend instead of ramping it.
    snapExternalBlend = true;
    listenBlend.snapTo (t.listen);
    lastInTrim = lastInTrimReciprocal = 1.0f;

    gainUpsamplers[2].reset (0.0f);
    requestedOversampling = t.oversampling;

    // The gain histories start at the gain of an uncompressed signal (makeup times the current
    // gain), so the first upsampled gains do not ramp up from 0.
    const float g0 = cellMakeup() * gainSmoother.getCurrent();
    gainUpsamplers[0].reset (g0);
    gainUpsamplers[1].reset (g0);

    for (int ch = 0; ch < 2; ++ch)
    {
        dryDelay[ch].clear();
        listenDelay[ch].clear();
        cellGainDelay[ch].fill (1.0f); // the delta signal starts at silence
    }
    crossTermDelay.clear();

    // The banks and the history are cleared before switchOversampling() sets the delays to the
    // current rate's latency.
    resetOversamplerBanks();
    for (auto& ring : history)
        std::fill (ring.begin(), ring.end(), 0.0f);
    historyWrite = 0;

    switchOversampling (requestedOversampling);

    inputSumSquares = outputSumSquares = 0.0;
    inputRmsValue = outputRmsValue = gainReductionValue = 0.0f;
    minGain = 1.0f;
    // A fade of 1 means no fade: the meter's fast path is taken until a switch is requested.
    oversamplingFade = 1.0f;
}

void CompressorEngine::applyUnitVariation (const ParameterSnapshot& snapshot)
{
    // Tolerance is clamped to 0..2 here as well, because this method is called directly from
    // prepare() with the stored snapshot.
    const int mode = std::clamp (snapshot.tolerance, 0, 2);
    unitVariation = makeUnitVariation (snapshot.unitSerial, mode);
    applyVariationToComponents();
}

//==============================================================================
void CompressorEngine::setParameters (const ParameterSnapshot& snapshot)
{
    const ParameterSnapshot s = sanitised (snapshot);
    const ParameterTargets t = targetsFor (s);
    // old refers to params, which still holds the previous snapshot until the last line of this
    // method.
    const ParameterSnapshot& old = params;

    // Only values that changed are retargeted, so ramps for unchanged values keep running
    // undisturbed.
    if (s.inTrim != old.inTrim)
        inTrimSmoother.setTarget (t.inTrim);
    if (s.outTrim != old.outTrim)
        outTrimSmoother.setTarget (t.outTrim);
    if (s.gain != old.gain)
    {
        gainSmoother.setTarget (t.gain);
        gainOn.setTarget (t.gainOn);
    }
    // A change to any of the three retargets all of the mixer's ramps together.
    if (s.mix != old.mix || s.dry != old.dry || s.delta != old.delta)
    {
        mixer.mixRamp.setTarget (t.mix);
        mixer.dryRamp.setTarget (t.dryGain);
        mixer.deltaRamp.setTarget (t.delta);
        // This method only lowers wet-off, and only when the mix is above 0. It never raises it.
        if (t.mix > 0.0f)
            mixer.wetOffRamp.setTarget (0.0f);
    }
    autoGainOn = s.autoGain;
    if (s.noise != old.noise)
        noiseLevelChanged (t.noise);
    // Bypass and listen are retargeted on every call, changed or not.
    bypassBlend.setTarget (t.bypass);
    if (s.scHpf != old.scHpf || s.scTilt != old.scTilt || s.scBand != old.scBand)
        sidechainSettingsChanged (s);
    if (s.stereoMode != old.stereoMode || s.linkAmt != old.linkAmt)
        stereoSettingsChanged (s);
    listenBlend.setTarget (t.listen);
    // Any field that affects the cell's timing, threshold, ratio, headroom, cell or character
    // reapplies the whole cell setup.
    if (s.arMode != old.arMode || s.attack != old.attack || s.release != old.release || s.arStep != old.arStep
        || s.threshold != old.threshold || s.ratio != old.ratio || s.headroom != old.headroom || s.cell != old.cell
        || s.character != old.character)
    {
        effectiveTimesNow = t.times;
        applyCellSettings (s);
    }
    if (s.unitSerial != old.unitSerial || s.tolerance != old.tolerance)
        applyUnitVariation (s);
    if (s.drive != old.drive)
        driveSmoother.setTarget (t.drive);
    if (s.headroom != old.headroom)
        headroomSmoother.setTarget (t.headroomScale);
    // Before prepare(), the character is picked up only through params, which reset() reads.
    if (prepared)
        characterRamp.request (t.character);
    requestedOversampling = t.oversampling;
    // A switch is pending only after prepare() and only for a different rate. process() carries it
    // out after the fade-out.
    oversamplingSwitchPending = prepared && requestedOversampling != currentOversampling;
    // The snapshot is stored last, so every comparison above saw the previous values.
    params = s;
}

//==============================================================================
void CompressorEngine::switchOversampling (int index)
{
    currentOversampling = std::clamp (index, 0, numRates - 1);
    oversamplingSwitchPending = false;
    // The rate's stages are reset, and the dry reference restarts inactive, with no tail.
    resetRateStages (currentOversampling);
    dryReferenceActive = false;
    dryReferenceTail = 0;

    // All delay lines take the new rate's latency, so dry, listen, cell gain and cross term stay
    // aligned with the wet path.
    const auto latency = (std::size_t) latencySamples (currentOversampling);
    for (int c = 0; c < 2; ++c)
    {
        dryDelay[c].setDelay (latency);
        cellGainDelay[c].setDelay (latency);
        listenDelay[c].setDelay (latency);
    }
    crossTermDelay.setDelay (latency);

    // The factor is 2^index, capped at maxFactor: index 2 gives 4.
    const int factor = std::clamp (1 << currentOversampling, 1, maxFactor);
    // The centroid is 0 at the base rate. Otherwise it comes from the bank.
    const double centroid = currentOversampling > 0 ? bankCentroid (currentOversampling) : 0.0;
    for (auto& upsampler : gainUpsamplers)
        upsampler.setup (factor, centroid);
}

// The incoming character is loaded into the idle bank before the crossfade is marked active.
void CompressorEngine::beginCharacterCrossfade()
{
    loadIncomingCharacter();
    crossfadeActive = true;
}

//==============================================================================
void CompressorEngine::process (float* const* main, int numChannels, int numSamples, float* const* sidechain,
                                int sidechainChannels)
{
    // Flush-to-zero covers the whole call, guards included, and is undone on every return path.
    const ScopedFlushDenormals noDenormals;

    // Only channels both supplied by the host and prepared are processed.
    const int ch = std::min (numChannels, channels);
    // Without preparation, buffers or samples, the host's audio passes through untouched.
    if (! prepared || main == nullptr || ch < 1 || numSamples < 1)
        return;
    for (int c = 0; c < ch; ++c)
        if (main[c] == nullptr)
            return;

    // If either of the first two sidechain pointers is null, the whole sidechain is ignored.
    int scCh = sidechain == nullptr ? 0 : std::max (0, sidechainChannels);
    for (int c = 0; c < std::min (scCh, 2); ++c)
        if (sidechain[c] == nullptr)
            scCh = 0;

    // The external key fades in only when it is switched on and at least one sidechain channel
    // exists.
    const float externalTarget = (params.extSc && scCh >= 1) ? 1.0f : 0.0f;
    if (snapExternalBlend)
        externalBlend.snapTo (externalTarget);
    else
        externalBlend.setTarget (externalTarget);
    snapExternalBlend = false;

    // Every host sample is bounded before any filter or meter sees it.
    for (int c = 0; c < ch; ++c)
        boundInput (main[c], numSamples);

    // Meters and the wet tail sum cover only this call.
    inputSumSquares = outputSumSquares = 0.0;
    minGain = 1.0f;
    wetTailSum = 0.0;

    for (int pos = 0; pos < numSamples;)
    {
        // The switch waits until the fade-out has reached exactly 0. subBlockLength() ends a
        // sub-block at that point.
        if (oversamplingSwitchPending && oversamplingFade <= 0.0f)
            switchOversampling (requestedOversampling);

        // A pending character request may start here. The remaining crossfade length then bounds
        // the sub-block.
        characterRamp.startPending();
        const int crossfadeLeft = characterRamp.isIdle() ? 0 : characterRamp.remaining();
        const int n = subBlockLength (numSamples - pos, maxBlock, oversamplingSwitchPending, oversamplingFade, fadeOutStep,
                                      crossfadeLeft);
        // The crossfade bank is loaded once, at the first sub-block of a new crossfade.
        if (crossfadeLeft > 0 && ! crossfadeActive)
            beginCharacterCrossfade();

        processSubBlock (main, ch, pos, n, sidechain, scCh);
        lastSubBlockLength = n;

        // When the ramp has finished, the incoming bank becomes the live one.
        if (crossfadeActive && characterRamp.isIdle())
        {
            activeBank = 1 - activeBank;
            crossfadeActive = false;
        }
        pos += n;
    }

    // Runs after every sub-block, so a bad state is cleared before the next call.
    guardSignalStates (main, ch, numSamples);

    // ch and numSamples are both at least 1 here, so the divisions are defined.
    const double count = (double) ch * (double) numSamples;
    inputRmsValue = (float) std::sqrt (inputSumSquares / count);
    outputRmsValue = (float) std::sqrt (outputSumSquares / count);
    gainReductionValue = reductionDbForGain (minGain);
}

void CompressorEngine::processSubBlock (float* const* main, int ch, int pos, int n, float* const* sidechain, int scCh)
{
    // In mono both entries point at channel 0, so the stereo code paths read the same samples
    // twice.
    float* const sub[2] = { main[0] + pos, main[ch > 1 ? 1 : 0] + pos };

    // The order matters: the input copy and dry delay are taken before the trim, and the detector
    // side must run before the wet path uses its gains.
    runDryReferenceActivity (n);
    copyInput (sub, ch, n);
    runPreFilterAndDryReference (sub, ch, n);
    applyInputTrim (sub, ch, n);
    advanceCharacterAndStages (n);
    runDryReferenceRoundTrip (ch, n);

    // The key is copied only while its blend is moving or targeted above 0.
    const bool keyNeeded = externalBlend.isSmoothing() || externalBlend.getTarget() > 0.0f;
    const int keyChannels = keyNeeded ? std::min (scCh, 2) : 0;
    if (keyChannels > 0)
        copySidechain (sidechain, keyChannels, pos, n);
    // With one key channel, both entries read channel 0.
    const float* const key[2] = { sidechainCopy[0].data(), sidechainCopy[keyChannels > 1 ? 1 : 0].data() };
    const bool msMode = runDetectorSide (sub, ch, n, keyChannels > 0 ? key : nullptr, keyChannels);

    runWetPath (sub, ch, n, msMode);
    // The last wet sample of each channel feeds the non-finite check in guardSignalStates().
    wetTailSum += (double) sub[0][n - 1] + (double) sub[1][n - 1];
    runOutputStage (sub, ch, n, msMode);
    applyOversamplingFadeAndMeter (sub, ch, n);
}

// The key is bounded in the engine's own buffer, so the host's sidechain buffer is never written.
void CompressorEngine::copySidechain (float* const* sidechain, int scCh, int pos, int n) noexcept
{
    for (int c = 0; c < scCh; ++c)
    {
        float* dst = sidechainCopy[c].data();
        std::copy (sidechain[c] + pos, sidechain[c] + pos + n, dst);
        boundInput (dst, n);
    }
}

// The input meter sees the bounded but untrimmed input. dryDelay then delays the copy in place by
// the current latency.
void CompressorEngine::copyInput (float* const* sub, int ch, int n) noexcept
{
    for (int c = 0; c < ch; ++c)
    {
        float* copy = inputCopy[c].data();
        std::copy (sub[c], sub[c] + n, copy);
        inputSumSquares += sumOfSquares (copy, n);
        dryDelay[c].process (copy, (std::size_t) n);
    }
}

void CompressorEngine::applyInputTrim (float* const* sub, int ch, int n) noexcept
{
    float* trim = inTrimCurve.data();
    float* gain = gainCurve.data();
    // When both ramps are settled, the curves are filled with their targets and the multiply is
    // skipped at unity trim.
    if (! inTrimSmoother.isSmoothing() && ! gainSmoother.isSmoothing())
    {
        const float t = inTrimSmoother.getTarget();
        std::fill (trim, trim + n, t);
        std::fill (gain, gain + n, gainSmoother.getTarget());
        if (t != 1.0f)
            for (int c = 0; c < ch; ++c)
                for (int i = 0; i < n; ++i)
                    sub[c][i] *= t;
        return;
    }
    // Both ramps advance together, one step per sample, so the curves stay sample-aligned with the
    // audio.
    for (int i = 0; i < n; ++i)
    {
        trim[i] = inTrimSmoother.next();
        gain[i] = gainSmoother.next();
        for (int c = 0; c < ch; ++c)
            sub[c][i] *= trim[i];
    }
}

void CompressorEngine::advanceCharacterAndStages (int n) noexcept
{
    // The character endpoints are refreshed every sub-block for the stages that follow.
    characterFrom = characterRamp.fromState();
    characterTo = characterRamp.toState();
    float* curve = characterCurve.data();
    // The fast path needs every ramp settled and no pending character request. It then leaves the
    // character curve at 1.
    if (! driveSmoother.isSmoothing() && ! headroomSmoother.isSmoothing() && characterRamp.isIdle()
        && characterRamp.pendingState() == characterRamp.toState())
    {
        driveNow = driveSmoother.getTarget();
        headroomNow = headroomSmoother.getTarget();
        std::fill (curve, curve + n, 1.0f);
        return;
    }
    const float* weights = characterWeights.data();
    // Drive and headroom keep only their last values, while the character weight is stored for
    // every sample.
    for (int i = 0; i < n; ++i)
    {
        driveNow = driveSmoother.next();
        headroomNow = headroomSmoother.next();
        curve[i] = characterRamp.next (weights);
    }
}

void CompressorEngine::applyOversamplingFadeAndMeter (float* const* sub, int ch, int n) noexcept
{
    // With no fade running, the output is only metered.
    if (! oversamplingSwitchPending && oversamplingFade >= 1.0f)
    {
        for (int c = 0; c < ch; ++c)
            outputSumSquares += sumOfSquares (sub[c], n);
        return;
    }
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        float w = 1.0f;
        if (oversamplingSwitchPending)
        {
            // The fade-out snaps to 0 once it is within half a step, so it lands exactly on 0 for
            // the switch.
            oversamplingFade -= fadeOutStep;
            if (oversamplingFade < fadeOutStep * 0.5f)
                oversamplingFade = 0.0f;
            w = raisedCosine (oversamplingFade);
        }
        else if (oversamplingFade < 1.0f)
        {
            // The fade-in snaps to 1 within half a step. The weight then stays 1, which brings
            // back the fast path.
            oversamplingFade += fadeInStep;
            if (oversamplingFade > 1.0f - fadeInStep * 0.5f)
                oversamplingFade = 1.0f;
            else
                w = raisedCosine (oversamplingFade);
        }
        for (int c = 0; c < ch; ++c)
        {
            if (w != 1.0f)
                sub[c][i] *= w;
            // The output meter squares the faded sample, so it shows what the host will receive.
            sum += (double) sub[c][i] * (double) sub[c][i];
        }
    }
    outputSumSquares += sum;
}

//==============================================================================
namespace
{
// Sums of a filter's recursion states: non-finite exactly when one of them is (a double sum of a
// few floats and doubles of audio size cannot overflow).
double stateSum (const BiquadSection& s) noexcept { return s.s1 + s.s2 + s.x1 + s.x2 + s.y1 + s.y2; }
// onePoleState is included, so a bad drive state is caught along with the sections.
double stateSum (const ColourFilter& f) noexcept { return f.onePoleState + stateSum (f.lowPass) + stateSum (f.shelf); }
} // namespace

void CompressorEngine::guardSignalStates (float* const* main, int ch, int numSamples) noexcept
{
    // The last sample index of the final sub-block, floored at 0. The buffers read below still
    // hold that sub-block.
    const auto last = (std::size_t) std::max (lastSubBlockLength - 1, 0);

    // Input coupling and dry reference; wet path (its last samples carry the oversampler, colour
    // and gain states); detector side and cell (their last outputs and their own states).
    double input = 0.0, wet = wetTailSum, detector = (double) makeupCurve[last];
    // Both channels and both banks are summed even in mono, because their unused states can still
    // be non-finite.
    for (int c = 0; c < 2; ++c)
    {
        input += stateSum (preFilter[c].getSection()) + stateSum (dryReferenceFilter[c].getSection()) + (double) dryReference[c][last];
        wet += stateSum (postFilter[c].getSection());
        for (int bank = 0; bank < 2; ++bank)
        {
            // EQ groups 2 and 3 count as input side and groups 0 and 1 as wet side. The clear
            // functions below use the same split.
            input += stateSum (colourEqGroups[bank][2 + c]);
            wet += stateSum (colourEqGroups[bank][c]);
            // Only the current rate's colour states are checked, matching clearWetPathStates().
            const ColourState& colour = colourStates[currentOversampling][bank];
            wet += colour.firstDrive[(size_t) c].onePoleState + colour.secondDrive[(size_t) c].onePoleState
                   + (double) colour.saturation[(size_t) c].clippedPrev + colour.saturation[(size_t) c].drivePrev;
            detector += detectorDrive[bank][c].onePoleState;
        }
        const OptoCellChannel& k = cell.channel (c);
        const DetectorBallistics& d = cell.detector (c);
        detector += detectorShelf[c].s1 + detectorShelf[c].s2 + (double) detectorSignal[c][last] + (double) listenSignal[c][last]
                    + (double) cellGain[c][last] + k.drive + k.drivePeak + k.fastConductance + k.slowConductance + k.memory
                    + k.lastDrive + (double) d.levelState + (double) d.envelope + (double) d.peak;
    }

    // Each group is cleared on its own, so a fault on one side leaves the other side's states as
    // they were.
    if (! std::isfinite (input))
        clearInputSideStates();
    if (! std::isfinite (detector) || ! sidechainFilter.statesFinite())
        clearDetectorStates();
    if (! std::isfinite (wet))
        clearWetPathStates();
    if (! std::isfinite (autoGainDb))
        autoGainDb = 0.0;
    if (! noiseFloor.statesFinite())
        noiseFloor.clearStates();

    // A non-finite output meter means non-finite samples reached the host's buffer. They are
    // zeroed and the meter is summed again.
    if (! std::isfinite (outputSumSquares))
    {
        outputSumSquares = 0.0;
        for (int c = 0; c < ch; ++c)
        {
            zeroNonFinite (main[c], numSamples);
            outputSumSquares += sumOfSquares (main[c], numSamples);
        }
    }
}

void CompressorEngine::clearInputSideStates() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        preFilter[c].clear();
        dryReferenceFilter[c].clear();
        std::fill (history[c].begin(), history[c].end(), 0.0f);
    }
    for (auto& bank : colourEqGroups)
    {
        bank[2].clear();
        bank[3].clear();
    }
    // At the base rate there is no dry reference bank to reset.
    if (currentOversampling >= 1)
        dryReferenceBank.reset (currentOversampling);
    dryReferenceActive = false; // primed again (from the cleared history) when next needed
}

void CompressorEngine::clearWetPathStates() noexcept
{
    // Only the current rate's bank and colour states are reset.
    if (currentOversampling >= 1)
        wetBank.reset (currentOversampling);
    for (auto& state : colourStates[currentOversampling])
        state.clearStates();
    for (auto& bank : colourEqGroups)
    {
        bank[0].clear();
        bank[1].clear();
    }
    for (auto& filter : postFilter)
        filter.clear();
    // The upsampled gains are reset too, because their histories lie on the wet path.
    resetGainUpsamplers();
}

// The gains' histories as after a reset: the gain of an uncompressed signal, no cross term.
void CompressorEngine::resetGainUpsamplers() noexcept
{
    // The gain of an uncompressed signal, as in reset().
    const float g0 = cellMakeup() * gainSmoother.getCurrent();
    gainUpsamplers[0].reset (g0);
    gainUpsamplers[1].reset (g0);
    gainUpsamplers[2].reset (0.0f);
}

void CompressorEngine::clearDetectorStates() noexcept
{
    for (auto& bank : detectorDrive)
        for (auto& record : bank)
            record.clear();
    for (auto& shelf : detectorShelf)
        shelf.clear();
    sidechainFilter.reset();
    cell.reset();
    // The characters are set again because cell.reset() comes first, using the endpoints stored by
    // advanceCharacterAndStages().
    cell.setCharacters (characterFrom, characterTo);
    for (int c = 0; c < 2; ++c)
    {
        listenDelay[c].clear();
        // Filled with 1 so that the delta signal restarts at silence, as in reset().
        cellGainDelay[c].fill (1.0f);
    }
    crossTermDelay.clear();
    resetGainUpsamplers(); // they may hold the cell's bad gains
}
} // namespace morvast
