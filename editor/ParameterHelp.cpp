/*
 * Maps a parameter ID to a one-line help text, built from a fixed table of title and explanation
 * rows. On the first lookup the rows are turned into an ordered map from ID to the joined text.
 * Later lookups only search that map. joinHelp is public, so other text can be built in the same
 * shape. An ID with no row gives an empty string.
 */
#include "editor/ParameterHelp.h"

#include <map>

namespace morvast
{
// Only the separator is decoded as UTF-8. Title and explanation go through the plain const char*
// constructor, which suits ASCII text only. So joinHelp ("RATIO", "How hard…") yields the title,
// then the separator, then the explanation, in that order.
juce::String joinHelp (const char* title, const char* explanation)
{
    // The separator is a middle dot between blanks; the rest of every text is plain ASCII.
    return juce::String (title) + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) + juce::String (explanation);
}

namespace
{
// Holds raw string literals, so the constexpr table is only pointers and no juce::String exists
// until the map is built.
struct HelpRow
{
    // Must match the parameter ID exactly: the map compares whole strings, case included.
    const char* id;
    const char* title;
    const char* explanation;
};

// One row per parameter, in the processor's parameter order.
constexpr HelpRow helpRows[] {
    { "threshold", "THRESHOLD", "Where gain reduction starts, in dBu (0 dBFS = HEADROOM dBu). The +20 end is Off." },
    { "ratio", "RATIO", "How hard the opto cell compresses above the threshold, 2:1 to 10:1." },
    { "attack", "ATTACK", "How fast the cell clamps down in Manual; in Fix/Man it sets when the manual release takes over." },
    { "release", "RELEASE", "How fast the cell lets go in Manual and Fix/Man, 50 ms to 10 s." },
    { "arMode", "A/R SELECT", "Fixed (1 ms / 50 ms), Fix/Man (fixed for short peaks, the manual release for long ones) or Manual." },
    { "gain", "GAIN", "Make-up gain into the tube stage, up to +30 dB. The bottom end is Off." },
    { "meter", "METER", "What the VU shows: input, gain reduction or output." },
    { "bypass", "BYPASS", "Passes the audio through untouched. The latency is kept." },
    { "mix", "MIX", "Blends in the dry signal, latency aligned. 0 % is the dry signal." },
    { "drive", "DRIVE", "Drives the transformers and the tube stage harder for more colour. 0 is the stock unit." },
    { "cell", "CELL", "The opto cell's memory: Modern recovers evenly, Vintage lets go slower after long, heavy compression." },
    { "stereoMode", "STEREO", "Mono, Link (one gain reduction), Dual (two independent channels) or M/S." },
    { "linkAmt", "LINK", "In Link mode: how much the two channels share one gain reduction." },
    { "extSc", "EXT SC", "Key the compressor from the host's sidechain input." },
    { "scListen", "SC LISTEN", "Hear the filtered detector signal." },
    { "os", "OVERSAMPLING", "Runs the transformers and the tubes at 1x to 16x: cleaner at high drive, more CPU. 2x is the default." },
    { "inTrim", "INPUT", "Level into the unit, -24 to +24 dB." },
    { "outTrim", "OUTPUT", "Final output level, -24 to +24 dB." },
    { "autoGain", "AUTO GAIN", "Slowly makes up the level lost to gain reduction." },
    { "scHpf", "SC HPF", "Filters lows out of the detector, so bass pulls the compressor less. The bottom end is Off." },
    { "scTilt", "SC TILT", "Tilts the detector around 1 kHz: up, highs pull harder; down, lows do. The audio is not filtered." },
    { "scBand", "SC BAND", "A band-pass in the detector at 1 or 3 kHz, like a de-esser." },
    { "character", "CHARACTER", "Classic, Punch (harder and faster), Silk (an older, warmer cell) or Air (bright vocal)." },
    { "headroom", "HEADROOM", "dBu at 0 dBFS: where your DAW level sits against the threshold. Lower drives the tubes harder." },
    { "arStep", "STEP", "Attack and Release snap to 11 steps." },
    { "delta", "DELTA", "Hear only what the compressor takes away." },
    { "dry", "DRY", "Adds the dry signal on top of the compressed one, scaled with MIX. The bottom end is Off." },
    { "noise", "NOISE", "Adds tube hiss and mains hum: Low, Med or High." },
    { "unitSerial", "UNIT", "The unit's serial number: the two channels of each unit differ a little. 0001 is a matched pair." },
    { "tolerance", "TOLERANCE", "How far the unit's two channels drift apart: Off, Light (the default) or Vintage." },
};
} // namespace

juce::String parameterHelp (const juce::String& parameterId)
{
    // A static local filled by a lambda that runs at once. It is built on the first call only, and
    // C++ makes that initialisation thread-safe.
    static const std::map<juce::String, juce::String> table = [] {
        std::map<juce::String, juce::String> m;
        // emplace keeps the first row for a given id, so a later row with the same id would be
        // ignored.
        for (const auto& row : helpRows)
            m.emplace (row.id, joinHelp (row.title, row.explanation));
        return m;
    }();

    // The lookup is case-sensitive, so "Threshold" would find nothing.
    const auto it = table.find (parameterId);
    // Returns a copy of the stored text.
    return it != table.end() ? it->second : juce::String();
}
} // namespace morvast
