#pragma once

#include "engine/ParameterSnapshot.h"

namespace morvast
{
// Placeholder frame: passes audio through and measures it. Replaced by the real engine.
class CompressorEngine
{
public:
    void prepare (double sampleRate, int maxBlock, int channels, const ParameterSnapshot& snapshot);
    void setParameters (const ParameterSnapshot& snapshot);
    void process (float* const* main, int channels, int numSamples, float* const* sidechain, int sidechainChannels);
    void reset();

    int latencySamples (int index) const { return 0 * index; }
    float inputRms() const { return inRms; }
    float outputRms() const { return outRms; }
    float gainReductionDb() const { return 0.0f; }

private:
    float inRms = 0.0f, outRms = 0.0f;
    double sampleRate = 48000.0;
    int channels = 2;
    int maxBlock = 512;
    bool prepared = false;
    ParameterSnapshot params;
};
} // namespace morvast
