// The engine's oversampled wet path and everything that keeps the dry reference in step with it:
// the pre-filter, the dry reference with its round trip, history and colour EQ, upsampling, drive,
// gain application and saturation per colour bank, downsampling, colour EQ and post-filter, and the
// switching of rate and character around them.
#include "engine/CompressorEngine.h"

#include <algorithm>
#include <cmath>

namespace morvast
{
namespace
{
using Block = juce::dsp::AudioBlock<float>;

// Crossfade of two versions of a sub-block: a[i] += (b[i] - a[i]) * weight[i].
void crossfadeInto (float* a, const float* b, const float* weight, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        a[i] += (b[i] - a[i]) * weight[i];
}

// The same at the oversampled rate: each base-rate weight covers 2^shift oversampled samples.
void crossfadeOversampled (float* a, const float* b, const float* weight, int count, int shift) noexcept
{
    const int factor = 1 << shift;
    for (int j = 0, i = 0; j < count; j += factor, ++i)
    {
        const float w = weight[i];
        for (int k = j; k < j + factor; ++k)
            a[k] += (b[k] - a[k]) * w;
    }
}
} // namespace

//==============================================================================
// Preparation and loading.

void CompressorEngine::prepareOversamplerBanks()
{
    wetBank.prepare (channels, maxBlock);
    dryReferenceBank.prepare (channels, maxBlock);
}

void CompressorEngine::prepareColourStages()
{
    for (int index = 0; index < numRates; ++index)
    {
        const double rate = sampleRate * (double) (1 << index);
        for (auto& state : colourStates[index])
            state.prepare (rate > 0.0 ? rate : 48000.0);
    }

    for (int c = 0; c < 2; ++c)
    {
        for (int bank = 0; bank < 2; ++bank)
        {
            ColourFilter& drive = detectorDrive[bank][c];
            drive.eqEnabled = 0;
            drive.sampleRate = sampleRate;
            drive.design();
            drive.clear();
            for (int group : { c, 2 + c }) // main and dry-reference record of channel c
            {
                ColourFilter& eq = colourEqGroups[bank][group];
                eq.eqEnabled = 1;
                eq.sampleRate = sampleRate;
                eq.design();
                eq.clear();
            }
        }

        // The detector's own shelf: -3 dB above about 2.2 kHz for the characters that ask for it.
        designMatchedHighShelf (detectorShelf[c], 2200.0, -3.0, 0.8, sampleRate);
        detectorShelf[c].clear();

        for (DoubleBiquad* f : { &preFilter[c], &postFilter[c], &dryReferenceFilter[c] })
        {
            f->sampleRate = sampleRate;
            f->design();
            f->clear();
        }
    }
}

void CompressorEngine::applyColourVariation()
{
    const UnitVariation& unit = unitVariation;
    for (auto& rate : colourStates)
        for (auto& state : rate)
            state.applyUnitVariation (unit);

    for (int c = 0; c < 2; ++c)
    {
        const float input = unit.get (c, UnitVariation::inputColour);
        const float output = unit.get (c, UnitVariation::outputColour);

        // The coupling filters are always redesigned; the colour records only when their value moved.
        preFilter[c].variation = input;
        preFilter[c].design();
        postFilter[c].variation = output;
        postFilter[c].design();
        dryReferenceFilter[c].variation = output;
        dryReferenceFilter[c].design();

        for (int bank = 0; bank < 2; ++bank)
        {
            detectorDrive[bank][c].setVariation (input);
            colourEqGroups[bank][c].setVariation (output);
            colourEqGroups[bank][2 + c].setVariation (output);
        }
    }
}

void CompressorEngine::loadCharacterIntoColourBanks (int character)
{
    const ColourRow& row = colourRow (character);
    for (auto& rate : colourStates)
        for (auto& state : rate)
        {
            state.loadCharacter (row);
            state.clearStates();
        }
    for (int bank = 0; bank < 2; ++bank)
    {
        for (auto& record : colourEqGroups[bank])
        {
            loadColourRow (record, row);
            record.clear();
        }
        for (auto& record : detectorDrive[bank])
        {
            loadColourRow (record, row);
            record.clear();
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        preFilter[c].clear();
        postFilter[c].clear();
        dryReferenceFilter[c].clear();
        detectorShelf[c].clear();
    }
}

// The incoming character goes into the idle bank as a copy of the active one, states included, so
// that it continues the signal's history instead of starting from silence.
void CompressorEngine::loadIncomingCharacter()
{
    const int active = activeBank;
    const int other = 1 - activeBank;
    const ColourRow& row = colourRow (characterRamp.toState());

    for (auto& rate : colourStates)
    {
        rate[other] = rate[active];
        rate[other].loadCharacter (row);
    }
    for (int k = 0; k < 4; ++k)
    {
        colourEqGroups[other][k] = colourEqGroups[active][k];
        loadColourRow (colourEqGroups[other][k], row);
    }
    for (int c = 0; c < 2; ++c)
    {
        detectorDrive[other][c] = detectorDrive[active][c];
        loadColourRow (detectorDrive[other][c], row);
    }

    // A crossfade into a character with the detector shelf starts the shelf from silence.
    if (colourRow (characterRamp.fromState())[7] == 0.0f)
        for (auto& shelf : detectorShelf)
            shelf.clear();
}

void CompressorEngine::resetOversamplerBanks()
{
    for (int index = 1; index < numRates; ++index)
    {
        wetBank.reset (index);
        dryReferenceBank.reset (index);
    }
}

void CompressorEngine::resetRateStages (int index)
{
    if (index >= 1)
    {
        wetBank.reset (index);
        dryReferenceBank.reset (index);
    }
    for (auto& state : colourStates[index])
        state.clearStates();
}

//==============================================================================
// Dry reference: steps 1, 3 and 6 of the sub-block.

void CompressorEngine::runDryReferenceActivity (int n) noexcept
{
    const bool needed = mixer.isActive();
    if (currentOversampling == 0)
    {
        dryReferenceInUse = false; // decided again after the pre-filter (no round trip at 1x)
        dryReferenceTail = std::max (0, dryReferenceTail - n);
        return;
    }
    if (needed)
    {
        dryReferenceTail = dryReferenceTailLength;
        if (! dryReferenceActive)
            primeDryReference();
        dryReferenceActive = true;
        dryReferenceInUse = true;
        return;
    }
    if (dryReferenceActive && dryReferenceTail > 0)
    {
        dryReferenceInUse = true;
    }
    else
    {
        dryReferenceInUse = false;
        dryReferenceActive = false;
    }
    dryReferenceTail = std::max (0, dryReferenceTail - n);
}

// Warms the dry-reference oversampler with the last 256 dry-reference samples, oldest first, so
// that its first sub-block in use carries the same filter history as the wet path's.
void CompressorEngine::primeDryReference() noexcept
{
    const int index = currentOversampling;
    dryReferenceBank.reset (index);
    float* buffers[2] = { dryReference[0].data(), dryReference[1].data() };
    for (int k = 0; k < historyLength;)
    {
        const int piece = std::min (maxBlock, historyLength - k);
        for (int c = 0; c < channels; ++c)
        {
            const float* ring = history[c].data();
            for (int j = 0; j < piece; ++j)
                buffers[c][j] = ring[(historyWrite + k + j) & (historyLength - 1)];
        }
        const Block block (buffers, (size_t) channels, (size_t) piece);
        dryReferenceBank.processUp (index, block);
        dryReferenceBank.processDown (index, block);
        k += piece;
    }
}

void CompressorEngine::runPreFilterAndDryReference (float* const* sub, int ch, int n) noexcept
{
    float* reference[2] = { dryReference[0].data(), dryReference[1].data() };
    DoubleBiquad::processAndFilterCopy (preFilter[0], preFilter[1], sub, dryReferenceFilter[0], dryReferenceFilter[1], reference, ch, n);

    // Only the sub-block's last historyLength samples stay in the ring: they are written as at
    // most two straight runs (up to the ring's end, then from its start).
    const int kept = std::min (n, historyLength);
    const int from = (historyWrite + n - kept) & (historyLength - 1);
    const int first = std::min (kept, historyLength - from);
    for (int c = 0; c < ch; ++c)
    {
        const float* source = reference[c] + (n - kept);
        float* ring = history[c].data();
        std::copy (source, source + first, ring + from);
        std::copy (source + first, source + kept, ring);
    }
    historyWrite = (historyWrite + n) & (historyLength - 1);
}

void CompressorEngine::runDryReferenceRoundTrip (int ch, int n) noexcept
{
    float* reference[2] = { dryReference[0].data(), dryReference[1].data() };
    bool active = dryReferenceInUse;
    if (currentOversampling >= 1 && active)
    {
        const Block block (reference, (size_t) ch, (size_t) n);
        dryReferenceBank.processUp (currentOversampling, block);
        dryReferenceBank.processDown (currentOversampling, block);
    }
    if (currentOversampling == 0)
        active = mixer.isActive();
    dryReferenceInUse = active;

    if (! active)
    {
        dryEqActive = false;
        return;
    }
    if (! dryEqActive)
        for (auto& bank : colourEqGroups)
        {
            bank[2].clear();
            bank[3].clear();
        }
    dryEqActive = true;
    colourEq (1, reference, ch, n);
}

//==============================================================================
// Colour EQ of the main signal (which 0) or the dry reference (which 1), both banks during a
// character crossfade.

void CompressorEngine::colourEq (int which, float* const* buffers, int ch, int n) noexcept
{
    const int first = which == 0 ? 0 : 2;
    ColourFilter* active = colourEqGroups[activeBank] + first;
    ColourFilter* other = colourEqGroups[1 - activeBank] + first;

    const auto run = [ch, n] (ColourFilter* records, float* const* x) {
        if (ch > 1)
            ColourFilter::processEqStereo (records[0], records[1], x[0], x[1], n);
        else
            records[0].processEq (x[0], n);
    };

    if (! crossfadeActive)
    {
        run (active, buffers);
        return;
    }
    float* incoming[2] = { scratch[0].data(), scratch[1].data() };
    if (ch > 1)
    {
        ColourFilter::processEqTwins (active, other, buffers, incoming, n);
    }
    else
    {
        std::copy (buffers[0], buffers[0] + n, incoming[0]);
        run (other, incoming);
        run (active, buffers);
    }
    for (int c = 0; c < ch; ++c)
        crossfadeInto (buffers[c], incoming[c], characterCurve.data(), n);
}

//==============================================================================
// Wet path: step 8 of the sub-block.

void CompressorEngine::applyOversampled (const OversampledContext& context, ColourState& state, float* const* x) noexcept
{
    const int count = context.count;
    const bool stereo = context.channels > 1;

    if (stereo && context.msMode)
    {
        // Mid gain on the mid signal, side gain on the side signal (the cross term is half their difference).
        const float* g0 = upsampledGain[0].data();
        const float* g1 = upsampledGain[1].data();
        const float* cross = upsampledCrossTerm.data();
        float* left = x[0];
        float* right = x[1];
        for (int j = 0; j < count; ++j)
        {
            const float l = left[j], r = right[j], t = cross[j];
            left[j] = l * g0[j] - (l - r) * t;
            right[j] = r * g1[j] + (r + l) * t;
        }
    }
    else
    {
        for (int c = 0; c < context.channels; ++c)
        {
            const float* g = upsampledGain[c].data();
            float* y = x[c];
            for (int j = 0; j < count; ++j)
                y[j] *= g[j];
        }
    }

    for (int c = 0; c < context.channels; ++c)
        state.saturation[(size_t) c].process (x[c], count, context.postScale, driveNow, context.gainTerm);

    if (stereo)
        DriveStage (state.secondDrive[0], state.secondDrive[1]).process (x, count, context.postScale, driveNow);
    else
        DriveStage (state.secondDrive[0]).process (x, count, context.postScale, driveNow);
}

void CompressorEngine::runWetPath (float* const* sub, int ch, int n, bool msMode) noexcept
{
    const int index = currentOversampling;
    const Block block (sub, (size_t) ch, (size_t) n);

    float* up[2] = { sub[0], sub[ch > 1 ? 1 : 0] };
    if (index >= 1)
    {
        const Block upsampled = wetBank.processUp (index, block);
        up[0] = upsampled.getChannelPointer (0);
        up[1] = upsampled.getChannelPointer (ch > 1 ? 1 : 0);
    }

    // The gain parameter's value on the sub-block's last sample stands for the whole sub-block.
    const float gain = gainCurve[(size_t) (n - 1)];
    OversampledContext context;
    context.channels = ch;
    context.count = n << index;
    context.scale = headroomNow;
    context.postScale = headroomNow / gain;
    context.gainTerm = std::pow (gain, 0.5f);
    context.msMode = msMode && ch > 1;

    // The drive views are built here, not kept in the state: a crossfade copies states whole.
    ColourState& active = colourStates[index][activeBank];
    const auto inputDrive = [ch] (ColourState& state) {
        return ch > 1 ? DriveStage (state.firstDrive[0], state.firstDrive[1]) : DriveStage (state.firstDrive[0]);
    };
    if (! crossfadeActive)
    {
        if (! inputDriveShared)
            inputDrive (active).process (up, context.count, context.scale, driveNow);
        applyOversampled (context, active, up);
    }
    else
    {
        // Both banks run on the same upsampled input; the incoming one works on a copy.
        ColourState& other = colourStates[index][1 - activeBank];
        float* incoming[2] = { bankScratch[0].data(), bankScratch[1].data() };
        for (int c = 0; c < ch; ++c)
            std::copy (up[c], up[c] + context.count, incoming[c]);
        DriveStage first = inputDrive (active), second = inputDrive (other);
        DriveStage::processTwins (first, second, up, incoming, context.count, context.scale, driveNow);
        applyOversampled (context, active, up);
        applyOversampled (context, other, incoming);
        for (int c = 0; c < ch; ++c)
            crossfadeOversampled (up[c], incoming[c], characterCurve.data(), context.count, index);
    }

    if (index >= 1)
        wetBank.processDown (index, block);

    if (! crossfadeActive && ch > 1)
    {
        // The colour EQ and the output coupling in one loop.
        ColourFilter* eq = colourEqGroups[activeBank];
        DoubleBiquad::processAfterColourEq (eq[0], eq[1], postFilter[0], postFilter[1], sub, n);
        return;
    }
    colourEq (0, sub, ch, n);
    DoubleBiquad::process (postFilter[0], postFilter[1], sub, ch, n);
}

} // namespace morvast
