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

    int latencySamples = 0;
    float inputRms = 0.0f;
    float outputRms = 0.0f;
    float gainReductionDb = 0.0f;

private:
    double sampleRate = 48000.0;
    int channels = 2;
    int maxBlock = 512;
    bool prepared = false;
    ParameterSnapshot params;
};
} // namespace morvast
