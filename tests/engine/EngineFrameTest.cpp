#include "engine/CompressorEngine.h"

#include <gtest/gtest.h>
#include <vector>

using morvast::CompressorEngine;

TEST (EngineFrame, DoesNothingUntilPrepared)
{
    CompressorEngine engine;
    std::vector<float> left (64, 0.5f), right (64, -0.5f);
    float* channels[] = { left.data(), right.data() };
    engine.process (channels, 2, 64, nullptr, 0);
    EXPECT_EQ (engine.inputRms(), 0.0f);
    EXPECT_EQ (left[0], 0.5f);
}
