#include "engine/CompressorEngine.h"

#include <algorithm>
#include <cmath>

namespace morvast
{
void CompressorEngine::prepare (double rate, int block, int numChannels, const ParameterSnapshot& snapshot)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    maxBlock = std::clamp (block, 1, 1024);
    channels = std::clamp (numChannels, 1, 2);
    params = snapshot;
    prepared = true;
}

void CompressorEngine::setParameters (const ParameterSnapshot& snapshot) { params = snapshot; }

void CompressorEngine::reset() {}

void CompressorEngine::process (float* const* main, int numChannels, int numSamples, float* const*, int)
{
    if (! prepared || main == nullptr || numChannels <= 0 || numSamples <= 0)
        return;
    const int n = std::min (numChannels, channels);
    double sum = 0.0;
    for (int c = 0; c < n; ++c)
        for (int i = 0; i < numSamples; ++i)
            sum += (double) main[c][i] * main[c][i];
    inRms = outRms = (float) std::sqrt (sum / (double) (n * numSamples));
}
} // namespace morvast
