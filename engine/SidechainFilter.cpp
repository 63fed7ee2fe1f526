/*
 * Shapes a key signal through a high-pass, a tilt shelf pair and a band-pass in series, on up to
 * two channels in place. setParameters either snaps a stage on with fresh state or starts a
 * log-domain glide. process calls chunkStep at each 16-sample chunk boundary; chunkStep advances
 * the glides by a whole chunk, designs the target coefficients and sets a per-sample linear step
 * toward them. Stage on/off moves through LinearSmoother fades blended with raisedCosine, and each
 * chunk end flushes tiny states to zero. prepare must run before process, because it sets the
 * rate-derived lengths and calls reset.
 */
#include "engine/SidechainFilter.h"

#include <algorithm>
#include <cmath>

namespace morvast
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sqrt2 = 1.41421356237309504880;
constexpr double bandQ = 1.4;
// Coefficients are redesigned at most once per this many samples; Glide::advanceChunk and the
// interpolation count both move in units of it.
constexpr int chunkLength = 16;
// States with a magnitude below this are zeroed at each chunk end, so decaying filters settle at
// exactly 0.
constexpr double flushBelow = 1.0e-20;
} // namespace

// Sets up a linear glide of length samples from current. An unchanged target leaves a running
// glide alone, and a length of 0 or less jumps. Example: current 10, x 11 and length 960 give a
// step of 1/960 per sample.
void SidechainFilter::Glide::glideTo (float x, int length) noexcept
{
    if (x == target)
        return;
    target = x;
    if (length > 0)
    {
        countdown = length;
        step = (x - current) / (float) length;
    }
    else
    {
        current = x;
        countdown = 0;
    }
}

// Moves the glide by a whole chunk. When 16 or fewer samples remain, it lands exactly on target,
// so a 960-sample glide takes 60 chunks and the last one snaps.
void SidechainFilter::Glide::advanceChunk() noexcept
{
    if (countdown > chunkLength)
    {
        countdown -= chunkLength;
        current += (float) chunkLength * step;
    }
    else
    {
        current = target;
        countdown = 0;
    }
}

// Returns the cutoff as log2 Hz, clamped to 20..500 Hz; NaN or infinity maps to the 20 Hz floor.
float SidechainFilter::hpPitchOf (float hz) noexcept
{
    if (! std::isfinite (hz))
        return std::log2 (20.0f);
    return std::log2 (std::clamp (hz, 20.0f, 500.0f));
}

// Non-finite input gives 0 dB, which counts as tilt off.
float SidechainFilter::tiltOf (float db) noexcept
{
    return std::isfinite (db) ? std::clamp (db, -6.0f, 6.0f) : 0.0f;
}

// Band 2 and above sit at 3 kHz and anything lower at 1 kHz; the callers decide whether the band
// is on at all.
float SidechainFilter::bandPitchOf (int band) noexcept
{
    return band < 2 ? std::log2 (1000.0f) : std::log2 (3000.0f);
}

bool SidechainFilter::isActive() const noexcept
{
    // Active unless both fades have settled at a target of 0 and the tilt is inactive.
    return ! (stageOff (hpMix) && stageOff (bandMix) && ! tiltActive);
}

double SidechainFilter::highPassHz() const noexcept { return std::exp2 ((double) hpPitch.current); }

double SidechainFilter::bandHz() const noexcept { return std::exp2 ((double) bandPitch.current); }

double SidechainFilter::largestState() const noexcept
{
    double m = 0.0;
    for (const auto& st : state)
        for (double v : { st.hpS1, st.hpS2, st.tiltA, st.tiltB, st.bandS1, st.bandS2 })
            m = std::max (m, std::abs (v));
    return m;
}

// Any NaN or infinity among the states makes the sum non-finite.
bool SidechainFilter::statesFinite() const noexcept
{
    double sum = 0.0;
    for (const auto& st : state)
        sum += st.hpS1 + st.hpS2 + st.tiltA + st.tiltB + st.bandS1 + st.bandS2;
    return std::isfinite (sum);
}

// Prewarped integrator gain tan(pi f / fs), with f capped at 0.45 fs so that tan stays below its
// pole at fs/2. At 48 kHz, a pitch of log2(1000) gives tan(pi/48), about 0.0655.
double SidechainFilter::gainOfPitch (float pitch) noexcept
{
    return std::tan (pi * std::min (maxFrequency, std::exp2 ((double) pitch)) / sampleRate);
}

// Designs from the glides' current positions and counts the call. Tilt t dB splits into lowGain =
// 10^(-t/40) and its inverse highGain, so the shelves move by -t/2 and +t/2 dB; t = 6 gives about
// 0.708 and 1.413. gTilt moves the pivot by 1/sqrt(lowGain).
SidechainFilter::Coefficients SidechainFilter::design() noexcept
{
    ++designs;
    Coefficients c;
    c.gHp = gainOfPitch (hpPitch.current);
    c.gBand = gainOfPitch (bandPitch.current);
    c.lowGain = std::pow (10.0, -(double) tilt.current / 40.0);
    c.highGain = 1.0 / c.lowGain;
    c.gTilt = pivotCoef / std::sqrt (c.lowGain);
    return c;
}

// Must follow every change to coefNow, since process reads these normalisers, not the raw gains.
// The high-pass uses damping sqrt2 (Butterworth) and the band uses 1/bandQ.
void SidechainFilter::deriveNorms() noexcept
{
    const double g = coefNow.gHp;
    hpNorm = 1.0 / (1.0 + sqrt2 * g + g * g);
    const double b = coefNow.gBand;
    bandNorm = 1.0 / (1.0 + b / bandQ + b * b);
    tiltCoef = coefNow.gTilt / (1.0 + coefNow.gTilt);
}

// Non-positive rates fall back to 48 kHz. At 48 kHz the glides take 960 samples, the stage fades
// 480 and maxFrequency is 21600 Hz.
void SidechainFilter::prepare (double rate, const SidechainSettings& s) noexcept
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    maxFrequency = 0.45 * sampleRate;
    // The tilt pivot is 1 kHz unless 0.45 fs is lower.
    pivotCoef = std::tan (pi * std::min (0.45 * sampleRate, 1000.0) / sampleRate);
    rampLength = std::max (1, (int) std::round (0.02 * sampleRate));
    hpMix.setLength ((int) std::floor (0.01 * sampleRate));
    bandMix.setLength ((int) std::floor (0.01 * sampleRate));
    settings = s;
    reset();
}

// Puts every glide and fade at the stored settings with no motion, designs once with zero step,
// and clears the channel states and the chunk grid.
void SidechainFilter::reset() noexcept
{
    hpPitch.snapTo (hpPitchOf (settings.scHpf));
    tilt.snapTo (tiltOf (settings.scTilt));
    bandPitch.snapTo (bandPitchOf (settings.scBand));
    // Here a stage is on by its setting alone: the high-pass from 20 Hz, the band from 1.
    hpMix.snapTo (settings.scHpf >= 20.0f ? 1.0f : 0.0f);
    bandMix.snapTo (settings.scBand > 0 ? 1.0f : 0.0f);
    tiltActive = tilt.current != 0.0f;

    coefNow = coefEnd = design();
    coefStep = Coefficients { 0.0, 0.0, 0.0, 0.0, 0.0 };
    interpolation = 0;
    deriveNorms();
    state[0] = state[1] = ChannelState {};
    chunkPhase = 0;
}

// A stage (high-pass or band) asked to be on: switching on from fully off starts at the new
// frequency at once, with fresh coefficients and cleared states; while on, the frequency glides.
// Switching off (the callers) only fades the stage out and keeps the frequency.
void SidechainFilter::switchStageOn (float pitch, Glide& glide, LinearSmoother& mix, double Coefficients::* gain,
                                     double ChannelState::* s1, double ChannelState::* s2) noexcept
{
    // A fully off stage is silent. Only its own gain member and two states are reset, so the other
    // stages' running interpolation continues undisturbed.
    if (stageOff (mix))
    {
        glide.snapTo (pitch);
        // Counts as a design because it evaluates tan.
        ++designs;
        coefNow.*gain = coefEnd.*gain = gainOfPitch (glide.current);
        coefStep.*gain = 0.0;
        deriveNorms();
        for (auto& st : state)
            st.*s1 = st.*s2 = 0.0;
    }
    else
    {
        // Still on or fading out: glide from the present position, keeping the filter state, so a
        // stage recalled mid-fade continues smoothly.
        glide.glideTo (pitch, rampLength);
    }
    mix.setTarget (1.0f);
}

// Each stage decides on/off independently; s is stored for a later reset.
void SidechainFilter::setParameters (const SidechainSettings& s) noexcept
{
    if (s.scHpf >= 20.0f)
        switchStageOn (hpPitchOf (s.scHpf), hpPitch, hpMix, &Coefficients::gHp, &ChannelState::hpS1, &ChannelState::hpS2);
    else
        hpMix.setTarget (0.0f);

    const float t = tiltOf (s.scTilt);
    // Process leaves the tilt states untouched while the tilt is inactive, so they are cleared
    // before it resumes.
    if (! tiltActive && t != 0.0f)
    {
        tiltActive = true;
        for (auto& st : state)
            st.tiltA = st.tiltB = 0.0;
    }
    // A zero target still glides; chunkStep drops tiltActive only once the glide and the
    // interpolation have both reached 0.
    tilt.glideTo (t, rampLength);

    // Negative values mean off, and 3 or more means the 3 kHz band.
    const int band = std::clamp (s.scBand, 0, 2);
    if (band < 1)
        bandMix.setTarget (0.0f);
    else
        switchStageOn (bandPitchOf (band), bandPitch, bandMix, &Coefficients::gBand, &ChannelState::bandS1, &ChannelState::bandS2);

    settings = s;
}

// While any glide moves, it advances each moving glide one chunk, designs the chunk-end
// coefficients and sets interpolation to 16. process then adds the step on 15 samples and lands
// exactly on coefEnd on the 16th. Once the glides stop, a pending interpolation is finished at
// once.
void SidechainFilter::chunkStep() noexcept
{
    if (hpPitch.countdown > 0 || tilt.countdown > 0 || bandPitch.countdown > 0)
    {
        for (Glide* g : { &hpPitch, &tilt, &bandPitch })
            if (g->countdown > 0)
                g->advanceChunk();
        coefEnd = design();
        interpolation = chunkLength;
        const double inv = 1.0 / chunkLength;
        coefStep.gHp = (coefEnd.gHp - coefNow.gHp) * inv;
        coefStep.gBand = (coefEnd.gBand - coefNow.gBand) * inv;
        coefStep.gTilt = (coefEnd.gTilt - coefNow.gTilt) * inv;
        coefStep.lowGain = (coefEnd.lowGain - coefNow.lowGain) * inv;
        coefStep.highGain = (coefEnd.highGain - coefNow.highGain) * inv;
    }
    else if (interpolation > 0)
    {
        coefNow = coefEnd;
        interpolation = 0;
        deriveNorms();
    }

    // Dropped only at exactly 0 dB with nothing left to move, so process skips the shelf work from
    // then on.
    if (tiltActive && interpolation == 0 && tilt.countdown == 0 && tilt.current == 0.0f)
        tiltActive = false;
}

void SidechainFilter::flushStates() noexcept
{
    for (auto& st : state)
        for (double* v : { &st.hpS1, &st.hpS2, &st.tiltA, &st.tiltB, &st.bandS1, &st.bandS2 })
            if (std::abs (*v) < flushBelow)
                *v = 0.0;
}

// Works in runs that end on chunk boundaries, so the 16-sample grid holds across blocks of any
// size. Example: chunkPhase 10 and n 20 give a run of 6 samples, then a flush, then chunkStep and
// a run of 14, leaving phase 14.
void SidechainFilter::process (float* const* channels, int numChannels, int n) noexcept
{
    if (n < 1 || channels == nullptr || numChannels < 1)
        return;
    if (! isActive())
    {
        // Inactive blocks still advance the phase, so the grid stays aligned when a stage turns on
        // again.
        chunkPhase = (chunkPhase + n) % chunkLength;
        return;
    }

    const bool stereo = numChannels >= 2;
    float* left = channels[0];
    float* right = stereo ? channels[1] : nullptr;
    // Channels beyond the first two are left untouched.
    const int nc = stereo ? 2 : 1;

    int i = 0;
    while (i < n)
    {
        if (chunkPhase == 0)
            chunkStep();
        const int start = i;
        const int end = std::min (n, i + (chunkLength - chunkPhase));

        for (; i < end; ++i)
        {
            if (interpolation > 0)
            {
                if (--interpolation == 0)
                {
                    coefNow = coefEnd;
                }
                else
                {
                    coefNow.gHp += coefStep.gHp;
                    coefNow.gBand += coefStep.gBand;
                    coefNow.gTilt += coefStep.gTilt;
                    coefNow.lowGain += coefStep.lowGain;
                    coefNow.highGain += coefStep.highGain;
                }
                deriveNorms();
            }

            // With mono input the second slot holds 0, and nc keeps the loops off it.
            double x[2] = { (double) left[i], stereo ? (double) right[i] : 0.0 };

            if (! stageOff (hpMix))
            {
                // Once the fade has ended, the output is the filter alone; during a fade, dry and
                // filtered signals blend by the raised cosine of the fade value.
                const bool fullyOn = ! hpMix.isSmoothing();
                const double w = raisedCosine (hpMix.next());
                const double g = coefNow.gHp;
                for (int c = 0; c < nc; ++c)
                {
                    auto& st = state[c];
                    // Zero-delay state-variable high-pass: h is solved for this sample, then both
                    // integrator states take a trapezoidal update.
                    const double h = (x[c] - (g + sqrt2) * st.hpS1 - st.hpS2) * hpNorm;
                    const double v = g * h;
                    const double band = st.hpS1 + v;
                    st.hpS1 = band + v;
                    st.hpS2 = st.hpS2 + 2.0 * g * band;
                    x[c] = fullyOn ? h : x[c] + (h - x[c]) * w;
                }
            }

            if (tiltActive)
            {
                const double G = tiltCoef;
                const double lowGain = coefNow.lowGain, highGain = coefNow.highGain;
                for (int c = 0; c < nc; ++c)
                {
                    auto& st = state[c];
                    // Two one-pole low-passes share tiltCoef. The first scales the part below the
                    // pivot by lowGain; the second scales the part above it by highGain.
                    double v = (x[c] - st.tiltA) * G;
                    const double y = v + st.tiltA;
                    st.tiltA = y + v;
                    const double t = x[c] + (lowGain - 1.0) * y;
                    v = (t - st.tiltB) * G;
                    const double z = v + st.tiltB;
                    st.tiltB = z + v;
                    x[c] = highGain * t + (1.0 - highGain) * z;
                }
            }

            if (! stageOff (bandMix))
            {
                const bool fullyOn = ! bandMix.isSmoothing();
                const double w = raisedCosine (bandMix.next());
                const double g = coefNow.gBand;
                for (int c = 0; c < nc; ++c)
                {
                    auto& st = state[c];
                    // The same state-variable structure with damping 1/bandQ; dividing the band
                    // output by bandQ puts its peak gain at 1.
                    const double v = g * (x[c] - (g + 1.0 / bandQ) * st.bandS1 - st.bandS2) * bandNorm;
                    const double band = st.bandS1 + v;
                    st.bandS1 = band + v;
                    st.bandS2 = st.bandS2 + 2.0 * g * band;
                    const double out = band / bandQ;
                    x[c] = fullyOn ? out : x[c] + (out - x[c]) * w;
                }
            }

            // The states keep double precision across calls; only the output is rounded to float.
            left[i] = (float) x[0];
            if (stereo)
                right[i] = (float) x[1];
        }

        chunkPhase = (chunkPhase + (end - start)) % chunkLength;
        if (chunkPhase == 0)
            flushStates();
    }
}
} // namespace morvast
