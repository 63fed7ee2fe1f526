// The engine's detector side, at the base rate: the key signal from the trimmed main signal or the
// sidechain input, its drive, the detector shelf, the sidechain filter and the stereo matrix, the
// opto cell, and from the cell's gains the total gains at the oversampled rate, the mid/side cross
// term, the delayed listen signal and the block's smallest gain. Also the cell's, the sidechain
// filter's and the stereo matrix's parts of prepare, reset and setParameters.
#include "engine/CompressorEngine.h"

#include <emmintrin.h>

#include <algorithm>

namespace morvast
{
namespace
{
// std::min (smallest, x[i]) over the block, four lanes at a time. The lanes compare in the same
// sense (a NaN sample leaves the smallest value as it is), so the result is the same value.
float smallestOf (const float* x, int n, float smallest) noexcept
{
    int i = 0;
    if (n >= 4)
    {
        __m128 lanes = _mm_set1_ps (smallest);
        for (; i + 4 <= n; i += 4)
            lanes = _mm_min_ps (_mm_loadu_ps (x + i), lanes);
        alignas (16) float values[4];
        _mm_store_ps (values, lanes);
        for (float v : values)
            smallest = std::min (smallest, v);
    }
    for (; i < n; ++i)
        smallest = std::min (smallest, x[i]);
    return smallest;
}

SidechainSettings sidechainSettingsOf (const ParameterSnapshot& s) noexcept
{
    return { s.scHpf, s.scTilt, std::clamp (s.scBand, 0, 2) };
}

CellSettings cellSettingsOf (const ParameterSnapshot& s) noexcept
{
    const EffectiveTimes times = CompressorEngine::effectiveTimes (s);
    CellSettings settings;
    settings.threshold = s.threshold;
    settings.ratio = s.ratio;
    settings.headroom = s.headroom;
    settings.cell = s.cell;
    settings.arMode = times.arMode;
    settings.attack = times.attack;
    settings.release = times.release;
    settings.character = std::clamp (s.character, 0, 3);
    return settings;
}

// A character runs the detector's own shelf when column 7 of its colour row is not 0 (Air alone);
// the shelf's gain is its fixed design, not the table value.
bool usesDetectorShelf (int character) noexcept { return colourRow (character)[7] != 0.0f; }
} // namespace

//==============================================================================
void CompressorEngine::prepareSidechainAndMatrix()
{
    sidechainFilter.prepare (sampleRate, sidechainSettingsOf (params));
    stereoMatrix.prepare (sampleRate, std::clamp (params.stereoMode, 0, 3), params.linkAmt);
}

void CompressorEngine::prepareCell()
{
    cell.prepare (sampleRate);
}

void CompressorEngine::applyCellSettings (const ParameterSnapshot& snapshot)
{
    cell.setParameters (cellSettingsOf (snapshot));
}

void CompressorEngine::sidechainSettingsChanged (const ParameterSnapshot& snapshot)
{
    sidechainFilter.setParameters (sidechainSettingsOf (snapshot));
}

void CompressorEngine::stereoSettingsChanged (const ParameterSnapshot& snapshot)
{
    stereoMatrix.setParameters (std::clamp (snapshot.stereoMode, 0, 3), snapshot.linkAmt);
}

void CompressorEngine::resetCell (int character)
{
    cell.reset();
    cell.setCharacters (character, character);
}

void CompressorEngine::resetSidechainAndMatrix()
{
    sidechainFilter.reset();
    stereoMatrix.reset();
}

//==============================================================================
namespace
{
// Whether two drive records give the same output for the same input and end in the same state:
// everything of them that a drive block reads.
bool sameDrive (const ColourFilter& a, const ColourFilter& b) noexcept
{
    return a.onePoleCoef == b.onePoleCoef && a.onePoleState == b.onePoleState && a.driveSilentRun == b.driveSilentRun
        && a.driveLevel == b.driveLevel && a.driveNow == b.driveNow && a.driveFirst == b.driveFirst;
}
} // namespace

bool CompressorEngine::shareInputDrive (float* const* sub, int ch, int n) noexcept
{
    if (currentOversampling != 0 || crossfadeActive)
        return false;
    ColourFilter* wet = colourStates[0][activeBank].firstDrive.data();
    ColourFilter* detector = detectorDrive[activeBank];
    for (int c = 0; c < ch; ++c)
        if (! sameDrive (wet[c], detector[c]))
            return false;
    (ch > 1 ? DriveStage (wet[0], wet[1]) : DriveStage (wet[0])).process (sub, n, headroomNow, driveNow);
    for (int c = 0; c < ch; ++c)
    {
        detector[c].onePoleState = wet[c].onePoleState;
        detector[c].driveSilentRun = wet[c].driveSilentRun;
        detector[c].driveNow = wet[c].driveNow;
        detector[c].driveFirst = wet[c].driveFirst;
    }
    return true;
}

// sub: the sub-block after the pre-filter and the input trim; modified only by a shared input
// drive (see shareInputDrive). sidechain: the sub-block's sidechain samples (already offset, at
// most two channels) or null.
bool CompressorEngine::runDetectorSide (float* const* sub, int ch, int n, const float* const* sidechain, int scCh) noexcept
{
    float* key[2] = { detectorCopy[0].data(), detectorCopy[1].data() };
    float* invTrim = inverseTrim.data();
    const float* trim = inTrimCurve.data();
    const float* curve = characterCurve.data();

    // Key copy, after the drive where it is shared with the wet path.
    inputDriveShared = shareInputDrive (sub, ch, n);
    for (int c = 0; c < ch; ++c)
        std::copy (sub[c], sub[c] + n, key[c]);

    // The same drive as the wet path's first stage, at the base rate; during a character crossfade
    // both banks run and their outputs are crossfaded with the character curve.
    const auto drive = [this, ch] (int bank) {
        return ch > 1 ? DriveStage (detectorDrive[bank][0], detectorDrive[bank][1]) : DriveStage (detectorDrive[bank][0]);
    };
    if (! crossfadeActive)
    {
        if (! inputDriveShared)
            drive (activeBank).process (key, n, headroomNow, driveNow);
    }
    else
    {
        float* incoming[2] = { scratch[0].data(), scratch[1].data() };
        for (int c = 0; c < ch; ++c)
            std::copy (key[c], key[c] + n, incoming[c]);
        DriveStage first = drive (activeBank), second = drive (1 - activeBank);
        DriveStage::processTwins (first, second, key, incoming, n, headroomNow, driveNow);
        for (int c = 0; c < ch; ++c)
            for (int i = 0; i < n; ++i)
                key[c][i] += (incoming[c][i] - key[c][i]) * curve[i];
    }

    // Reciprocal of the input trim that the key carries, from a one-value cache.
    bool unitTrim = false;
    if (trim[0] == trim[n - 1])
    {
        if (trim[0] != lastInTrim)
        {
            lastInTrim = trim[0];
            lastInTrimReciprocal = 1.0f / trim[0];
        }
        std::fill (invTrim, invTrim + n, lastInTrimReciprocal);
        unitTrim = lastInTrimReciprocal == 1.0f;
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            if (trim[i] != lastInTrim)
            {
                lastInTrim = trim[i];
                lastInTrimReciprocal = 1.0f / trim[i];
            }
            invTrim[i] = lastInTrimReciprocal;
        }
    }

    // External key: read only while the blend is away from the internal key or on its way.
    if (externalBlend.isSmoothing() || externalBlend.getTarget() > 0.0f)
    {
        float* ext[2] = { externalKey[0].data(), externalKey[1].data() };
        for (int c = 0; c < ch; ++c)
        {
            if (sidechain == nullptr || scCh < 1)
                std::fill (ext[c], ext[c] + n, 0.0f);
            else if (ch == 1 && scCh >= 2)
                for (int i = 0; i < n; ++i)
                    ext[c][i] = (sidechain[0][i] + sidechain[1][i]) * 0.5f;
            else
                std::copy (sidechain[std::min (c, scCh - 1)], sidechain[std::min (c, scCh - 1)] + n, ext[c]);
        }

        if (! externalBlend.isSmoothing())
        {
            // Resting on the external key, which carries no input trim.
            for (int c = 0; c < ch; ++c)
                std::copy (ext[c], ext[c] + n, key[c]);
            std::fill (invTrim, invTrim + n, 1.0f);
            unitTrim = true;
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float w = raisedCosine (externalBlend.next());
                for (int c = 0; c < ch; ++c)
                    key[c][i] += (ext[c][i] - key[c][i]) * w;
                invTrim[i] = 1.0f / ((1.0f - trim[i]) * w + trim[i]);
            }
            unitTrim = false;
        }
    }

    // Detector shelf, faded in or out with the character curve when only one side of a crossfade
    // uses it.
    const bool fromOn = usesDetectorShelf (characterFrom);
    const bool toOn = usesDetectorShelf (characterTo);
    if (fromOn || toOn)
    {
        // Both channels in one loop, so that their recursions overlap.
        BiquadSection& left = detectorShelf[0];
        BiquadSection& right = detectorShelf[1];
        float* const xl = key[0];
        float* const xr = ch > 1 ? key[1] : nullptr;
        auto weightAt = [&] (int i) noexcept { return fromOn == toOn ? 1.0f : (toOn ? curve[i] : 1.0f - curve[i]); };
        auto apply = [] (float& x, float y, float w, bool full) noexcept {
            if (full)
                x += (y - x);
            else
                x += (y - x) * w;
        };
        const bool full = fromOn == toOn;
        if (xr != nullptr)
        {
            for (int i = 0; i < n; ++i)
            {
                const float yl = left.step (xl[i]);
                const float yr = right.step (xr[i]);
                const float w = weightAt (i);
                apply (xl[i], yl, w, full);
                apply (xr[i], yr, w, full);
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
                apply (xl[i], left.step (xl[i]), weightAt (i), full);
        }
    }

    // Sidechain filter on the key at its level before the input trim; an inactive filter only keeps
    // its 16-sample grid in step.
    const bool trimUndone = sidechainFilter.isActive();
    if (trimUndone && ! unitTrim)
        for (int c = 0; c < ch; ++c)
            for (int i = 0; i < n; ++i)
                key[c][i] *= invTrim[i];
    sidechainFilter.process (key, std::min (ch, 2), n);

    // Stereo matrix: detector inputs, M/S weight, link amount and listen signal.
    float* detector[2] = { detectorSignal[0].data(), detectorSignal[1].data() };
    float* listen[2] = { listenSignal[0].data(), listenSignal[1].data() };
    const bool msMatrix = stereoMatrix.process (key, detector, msFlags.data(), linkCurve.data(), listen, ch, n);

    // The detector always sees the key after the input trim, the listen signal is always the key
    // before it; the listen signal is delayed by the latency of the rate in use. While listening
    // is off and at rest its delay line only records what a switch-on will read.
    const bool listenHeard = listenBlend.isSmoothing() || listenBlend.getTarget() > 0.0f;
    for (int c = 0; c < ch; ++c)
    {
        if (! unitTrim)
        {
            if (trimUndone)
                for (int i = 0; i < n; ++i)
                    detector[c][i] = detector[c][i] / invTrim[i];
            else
                for (int i = 0; i < n; ++i)
                    listen[c][i] *= invTrim[i];
        }
        if (listenHeard)
            listenDelay[c].process (listen[c], (std::size_t) n);
        else
            listenDelay[c].push (listen[c], (std::size_t) n);
    }

    // Opto cell.
    float* gains[2] = { cellGain[0].data(), cellGain[1].data() };
    cell.setCharacters (characterFrom, characterTo);
    cell.process (detector, linkCurve.data(), gains, makeupCurve.data(), ch, n, curve);

    // Smallest cell gain of the block, for the gain-reduction meter (no make-up, no gain parameter).
    float smallest = minGain;
    for (int c = 0; c < ch; ++c)
        smallest = smallestOf (gains[c], n, smallest);
    minGain = smallest;

    // Total gains, carried to the oversampled rate.
    const float* makeup = makeupCurve.data();
    const float* gain = gainCurve.data();
    for (int c = 0; c < ch; ++c)
    {
        float* total = totalGain[c].data();
        for (int i = 0; i < n; ++i)
            total[i] = gains[c][i] * makeup[i] * gain[i];
        gainUpsamplers[c].process (total, n, upsampledGain[c].data());
    }

    // Mid/side: cell channel 0 carries the mid gain, channel 1 the side gain; the wet path needs
    // half their difference as the cross term.
    if (msMatrix && ch == 2)
    {
        float* cross = crossTerm.data();
        const float* ms = msFlags.data();
        for (int i = 0; i < n; ++i)
            cross[i] = (gains[0][i] - gains[1][i]) * ms[i] * 0.5f * makeup[i] * gain[i];
        gainUpsamplers[2].process (cross, n, upsampledCrossTerm.data());
        return true;
    }
    gainUpsamplers[2].reset (0.0f);
    return false;
}
} // namespace morvast
