#pragma once

namespace morvast
{
// The per-block record of engine parameters. The processor fills it from the parameter values
// (percentages as fractions, switches as booleans, choices as indices); the engine clamps every
// field itself, so the record carries the values without range checks.
struct ParameterSnapshot
{
    float inTrim = 0.0f;       // dB, -24..24
    float outTrim = 0.0f;      // dB, -24..24
    float gain = 0.0f;         // dB, -40..30; -40 mutes the wet signal
    float mix = 1.0f;          // wet share 0..1
    float dry = -48.0f;        // dB, -48..6; -48 and below is off
    bool delta = false;
    bool autoGain = false;
    bool extSc = false;
    bool bypass = false;
    int noise = 0;             // 0 off, 1 low, 2 medium, 3 high
    int os = 1;                // oversampling index 0..4 = 1x..16x
    float scHpf = 0.0f;        // Hz, 20..500; 0 is off
    float scTilt = 0.0f;       // dB, -6..6
    int scBand = 0;            // 0 off, 1 at 1 kHz, 2 at 3 kHz
    int stereoMode = 1;        // 0 Mono, 1 Link, 2 Dual, 3 M/S
    float linkAmt = 1.0f;      // 0..1
    bool scListen = false;
    int arMode = 2;            // 0 Fixed, 1 Fix/Man, 2 Manual
    float attack = 10.0f;      // ms, 0.5..300
    float release = 0.4f;      // s, 0.05..10
    bool arStep = true;
    int unitSerial = 1;        // 1..9999
    int tolerance = 1;         // 0 Off, 1 Light, 2 Vintage
    float threshold = 20.0f;   // dBu, -40..20; 20 and above leaves the cell inactive
    float ratio = 3.0f;        // 2..10
    float cell = 0.5f;         // 0..1
    float drive = 0.0f;        // 0..10
    int character = 0;         // 0 Classic, 1 Punch, 2 Silk, 3 Air
    float headroom = 18.0f;    // dBu, 12..24

    // Field by field, so that a field added above is compared only when it is added here too. A
    // field that is not a number never compares equal.
    bool operator== (const ParameterSnapshot& o) const noexcept
    {
        return inTrim == o.inTrim && outTrim == o.outTrim && gain == o.gain && mix == o.mix && dry == o.dry
               && delta == o.delta && autoGain == o.autoGain && extSc == o.extSc && bypass == o.bypass
               && noise == o.noise && os == o.os && scHpf == o.scHpf && scTilt == o.scTilt && scBand == o.scBand
               && stereoMode == o.stereoMode && linkAmt == o.linkAmt && scListen == o.scListen && arMode == o.arMode
               && attack == o.attack && release == o.release && arStep == o.arStep && unitSerial == o.unitSerial
               && tolerance == o.tolerance && threshold == o.threshold && ratio == o.ratio && cell == o.cell
               && drive == o.drive && character == o.character && headroom == o.headroom;
    }
    bool operator!= (const ParameterSnapshot& o) const noexcept { return ! operator== (o); }
};
} // namespace morvast
