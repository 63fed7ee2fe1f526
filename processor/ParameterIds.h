/*
 * Gives each parameter a fixed string ID, one constant per parameter, and gathers them in `all` in
 * the order the layout adds them, so code can walk every parameter or reach one by name.
 */
#pragma once

#include <array>

namespace morvast::ids
{
// Parameter IDs, in the processor's parameter order. Presets, state, menus, help texts and MIDI
// learn address parameters by these.
inline constexpr const char* threshold = "threshold";
inline constexpr const char* ratio = "ratio";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
inline constexpr const char* arMode = "arMode";
inline constexpr const char* gain = "gain";
inline constexpr const char* meter = "meter";
// Platform reads this parameter's raw value: at 0.5 or above, audio counts as not running, so
// preset jobs run at once instead of waiting for a fade.
inline constexpr const char* bypass = "bypass";
inline constexpr const char* mix = "mix";
inline constexpr const char* drive = "drive";
inline constexpr const char* cell = "cell";
inline constexpr const char* stereoMode = "stereoMode";
inline constexpr const char* linkAmt = "linkAmt";
inline constexpr const char* extSc = "extSc";
inline constexpr const char* scListen = "scListen";
inline constexpr const char* os = "os";
inline constexpr const char* inTrim = "inTrim";
inline constexpr const char* outTrim = "outTrim";
inline constexpr const char* autoGain = "autoGain";
inline constexpr const char* scHpf = "scHpf";
inline constexpr const char* scTilt = "scTilt";
inline constexpr const char* scBand = "scBand";
inline constexpr const char* character = "character";
inline constexpr const char* headroom = "headroom";
inline constexpr const char* arStep = "arStep";
inline constexpr const char* delta = "delta";
inline constexpr const char* dry = "dry";
inline constexpr const char* noise = "noise";
// The only integer parameter: 1 to 9999, not automatable, shown as four zero-padded digits.
inline constexpr const char* unitSerial = "unitSerial";
inline constexpr const char* tolerance = "tolerance";

// The size must equal the number of IDs listed; a new ID goes both here and in the layout, at the
// same position.
inline constexpr std::array<const char*, 30> all {
    threshold, ratio, attack, release, arMode, gain, meter, bypass, mix, drive,
    cell, stereoMode, linkAmt, extSc, scListen, os, inTrim, outTrim, autoGain, scHpf,
    scTilt, scBand, character, headroom, arStep, delta, dry, noise, unitSerial, tolerance
};
} // namespace morvast::ids
