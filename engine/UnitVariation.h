#pragma once

namespace morvast
{
// Per-channel deviations of one unit from the nominal design: values 0..4 go to the opto cell,
// 5..9 to the colour stages. Each lies within +-spread * scale of its index, where the tolerance
// mode sets the scale (Off 0, Light 1, Vintage 3).
struct UnitVariation
{
    enum Index
    {
        cellAttack = 0,
        cellRelease,
        cellMemory,
        cellThreshold,
        cellLight,
        saturationUpper,
        saturationLower,
        inputColour,
        outputColour,
        outputTrim,
        numValues
    };

    float values[2][numValues] {};

    float get (int channel, int index) const noexcept { return values[channel & 1][index]; }
};

// Largest deviation of each value at scale 1.
extern const double unitVariationSpread[UnitVariation::numValues];

// Scale of a tolerance mode: 0 Off -> 0, 1 Light -> 1, 2 Vintage -> 3, anything else -> 0.
double toleranceScale (int mode) noexcept;

// Deterministic deviations for a serial (clamped to 1..9999) and tolerance mode. Serial 1 and
// mode Off give the nominal unit; serials 733 and 1104 are stored units; every other serial is
// generated from a fixed pseudo-random sequence.
UnitVariation makeUnitVariation (int serial, int mode) noexcept;
} // namespace morvast
