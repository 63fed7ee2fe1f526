/*
 * Tests makeUnitVariation, which gives two channels of ten offsets for a serial number and mode.
 * Modes 1 and 2 produce offsets, and mode 2 is three times mode 1. Any other mode, serial 1, or a
 * serial below 1 gives all zeros, and serials above 9999 act as 9999. Serials 733 and 1104 have
 * fixed stored factors times a per-value spread. The other serials checked use values drawn from a
 * pseudo-random sequence, and the test checks that these stay within spread times the mode's
 * scale.
 */
#include "engine/UnitVariation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace morvast;

namespace
{
bool allZero (const UnitVariation& v)
{
    for (const auto& channel : v.values)
        for (float x : channel)
            if (x != 0.0f)
                return false;
    return true;
}

// memcmp compares bytes, so equal here means bit-identical floats.
bool identical (const UnitVariation& a, const UnitVariation& b) { return std::memcmp (a.values, b.values, sizeof (a.values)) == 0; }
} // namespace

TEST (UnitVariation, NominalUnits)
{
    // Serial 1 is the matched pair in every mode; Off is nominal for every serial; unknown modes too.
    for (int mode : { -1, 0, 1, 2, 3 })
        EXPECT_TRUE (allZero (makeUnitVariation (1, mode))) << "mode " << mode;
    for (int serial : { 2, 733, 1104, 5000, 9999 })
    {
        EXPECT_TRUE (allZero (makeUnitVariation (serial, 0))) << "serial " << serial;
        EXPECT_TRUE (allZero (makeUnitVariation (serial, 3))) << "serial " << serial;
        EXPECT_TRUE (allZero (makeUnitVariation (serial, -1))) << "serial " << serial;
    }
}

TEST (UnitVariation, SerialIsClamped)
{
    for (int mode : { 1, 2 })
    {
        EXPECT_TRUE (allZero (makeUnitVariation (0, mode)));
        EXPECT_TRUE (allZero (makeUnitVariation (-42, mode)));
        EXPECT_TRUE (identical (makeUnitVariation (12000, mode), makeUnitVariation (9999, mode)));
        EXPECT_FALSE (allZero (makeUnitVariation (9999, mode)));
    }
}

TEST (UnitVariation, StoredSerialsTimesSpreadAndScale)
{
    struct Case { int serial; int channel; double stored[10]; };
    const Case cases[] = {
        { 733, 0, { 0, 0.3, 0, 0, 0, 1.0, -1.0, -0.4, 0, 0.6 } },
        { 733, 1, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { 1104, 0, { 0.6, 1.0, 1.0, -0.8, 0.3, 0, 0, 0, 0.2, -0.6 } },
        { 1104, 1, { 0.8, 0.8, 1.0, -0.6, 0.2, 0, 0, 0, 0.3, -0.4 } },
    };
    // Each expected value is spread times stored factor times scale, computed in double and cast
    // to float, and compared exactly.
    const double spread[10] = { 0.05, 0.05, 0.1, 0.1, 0.02, 0.1, 0.1, 0.05, 0.05, 0.1 };
    for (const auto& c : cases)
        for (int mode : { 1, 2 })
        {
            const double scale = mode == 1 ? 1.0 : 3.0;
            const auto v = makeUnitVariation (c.serial, mode);
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ (v.values[c.channel][i], (float) (spread[i] * c.stored[i] * scale))
                    << "serial " << c.serial << " channel " << c.channel << " mode " << mode << " value " << i;
        }

    // The named values of serial 733 in Light.
    const auto light = makeUnitVariation (733, 1);
    // Traced through the table above, cellRelease is index 1 (0.05 * 0.3), the two saturation
    // values are indexes 5 and 6 (±0.1 * 1.0), inputColour is index 7 (0.05 * -0.4) and outputTrim
    // is index 9 (0.1 * 0.6).
    EXPECT_FLOAT_EQ (light.get (0, UnitVariation::cellRelease), 0.015f);
    EXPECT_FLOAT_EQ (light.get (0, UnitVariation::saturationUpper), 0.1f);
    EXPECT_FLOAT_EQ (light.get (0, UnitVariation::saturationLower), -0.1f);
    EXPECT_FLOAT_EQ (light.get (0, UnitVariation::inputColour), -0.02f);
    EXPECT_FLOAT_EQ (light.get (0, UnitVariation::outputTrim), 0.06f);
}

TEST (UnitVariation, GeneratedSerialTwo)
{
    const auto v = makeUnitVariation (2, 1);
    EXPECT_NEAR (v.get (0, UnitVariation::cellAttack), -0.01953, 5e-6);
    EXPECT_NEAR (v.get (0, UnitVariation::cellRelease), 0.02238, 5e-6);
    EXPECT_NEAR (v.get (0, UnitVariation::cellMemory), -0.06982, 5e-6);

    // First draw by hand: c = 0xDAA66D1B, then one LCG step.
    const std::uint32_t c = 0xDAA66D1Bu * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^24 give [0, 1), which is mapped to [-1, 1) and scaled by index
    // 0's spread of 0.05.
    EXPECT_EQ (v.get (0, 0), (float) (0.05 * ((double) (c >> 8) / 16777216.0 * 2.0 - 1.0)));

    // Vintage is three times Light for generated serials too.
    const auto vintage = makeUnitVariation (2, 2);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 10; ++i)
            EXPECT_NEAR (vintage.values[ch][i], 3.0f * v.values[ch][i], 1e-7f);
}

TEST (UnitVariation, ValuesStayWithinSpreadTimesScaleAndFillIt)
{
    for (int mode : { 1, 2 })
    {
        const double scale = toleranceScale (mode);
        double largest[10] = {};
        for (int serial = 2; serial <= 9999; ++serial)
        {
            const auto v = makeUnitVariation (serial, mode);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 10; ++i)
                {
                    const double bound = unitVariationSpread[i] * scale;
                    // The small relative allowance absorbs float rounding of values that lie
                    // exactly on the bound.
                    ASSERT_LE (std::fabs (v.values[ch][i]), bound * (1.0 + 1e-6)) << serial << " " << ch << " " << i;
                    largest[i] = std::max (largest[i], std::fabs ((double) v.values[ch][i]) / bound);
                }
        }
        // Across serials 2 to 9999 each value must come within 1% of its bound, showing the whole
        // allowed range is used.
        for (int i = 0; i < 10; ++i)
            EXPECT_GT (largest[i], 0.99) << "mode " << mode << " value " << i; // the full range is used
    }
}

TEST (UnitVariation, DeterministicAndDistinctPerSerial)
{
    for (int serial : { 2, 3, 733, 4321, 9999 })
        EXPECT_TRUE (identical (makeUnitVariation (serial, 2), makeUnitVariation (serial, 2)));
    // Neighbouring serials must not share a set of offsets.
    EXPECT_FALSE (identical (makeUnitVariation (2, 1), makeUnitVariation (3, 1)));
    // The two channels of a generated unit differ.
    const auto v = makeUnitVariation (77, 1);
    EXPECT_NE (std::memcmp (v.values[0], v.values[1], sizeof (v.values[0])), 0);
}
