/*
 * Builds one unit's per-channel deviations from a serial and a tolerance mode. The mode gives a
 * scale, and serial 1 or a zero scale leaves every value at zero. A serial found among the stored
 * units takes its stored values. Any other serial seeds a fixed pseudo-random sequence. Each value
 * is its spread times a unit value in -1..1 times the scale.
 */
#include "engine/UnitVariation.h"

#include <algorithm>
#include <cstdint>

namespace morvast
{
const double unitVariationSpread[UnitVariation::numValues] = { 0.05, 0.05, 0.1, 0.1, 0.02, 0.1, 0.1, 0.05, 0.05, 0.1 };

namespace
{
struct StoredUnit
{
    int serial;
    double values[2][UnitVariation::numValues];
};

// Two units measured once and kept as they were, multiplied by spread and scale like the others.
const StoredUnit storedUnits[] = {
    { 733, { { 0.0, 0.3, 0.0, 0.0, 0.0, 1.0, -1.0, -0.4, 0.0, 0.6 }, //
             { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 } } },
    { 1104, { { 0.6, 1.0, 1.0, -0.8, 0.3, 0.0, 0.0, 0.0, 0.2, -0.6 }, //
              { 0.8, 0.8, 1.0, -0.6, 0.2, 0.0, 0.0, 0.0, 0.3, -0.4 } } },
};
} // namespace

double toleranceScale (int mode) noexcept
{
    switch (mode)
    {
        case 1: return 1.0;
        case 2: return 3.0;
        default: return 0.0;
    }
}

UnitVariation makeUnitVariation (int serial, int mode) noexcept
{
    UnitVariation result;
    serial = std::clamp (serial, 1, 9999);
    const double scale = toleranceScale (mode);
    if (serial == 1 || ! (scale > 0.0))
        return result;

    for (const auto& unit : storedUnits)
    {
        if (unit.serial != serial)
            continue;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < UnitVariation::numValues; ++i)
                result.values[ch][i] = (float) (unitVariationSpread[i] * unit.values[ch][i] * scale);
        return result;
    }

    // The state depends only on the serial, so a serial gives the same deviations on every call.
    std::uint32_t c = (std::uint32_t) serial * 0x9E3779B1u + 0x9E3779B9u;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < UnitVariation::numValues; ++i)
        {
            c = c * 1664525u + 1013904223u;
            // The top 24 bits of the state map onto -1..1: c >> 8 of 0 gives -1, 2^23 gives 0, and
            // 2^24 - 1 gives just under 1.
            const double u = (double) (c >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0;
            result.values[ch][i] = (float) (unitVariationSpread[i] * u * scale);
        }
    }
    return result;
}
} // namespace morvast
