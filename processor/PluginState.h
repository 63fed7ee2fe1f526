#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace morvast
{
// The plug-in state blob is outside input: a host project may hand back anything, cut short,
// bit-flipped or made up. These are the limits beyond which a blob is not read at all. Our own
// state is a few kilobytes: 30 "PARAM" elements, at most 120 "CC" elements and three levels.
namespace stateLimits
{
inline constexpr int maxTextBytes = 256 * 1024;      // the XML text of a blob
inline constexpr int maxDepth = 16;                  // element nesting, the root counting 1
inline constexpr int maxElements = 4096;             // elements in the whole document
inline constexpr int maxAttributesPerElement = 64;

// "PARAM" elements of a loaded state that name no parameter are carried to the next saved
// state; at most this many, and at most this much XML between them, in their order.
inline constexpr int maxCarriedParams = 64;
inline constexpr int maxCarriedBytes = 16 * 1024;

// The preset name a saved state holds: at most this many UTF-8 bytes, cut at a character
// boundary. Written at most six bytes a byte ("&quot;"), the name and the carried elements then
// leave room for everything else within maxTextBytes.
inline constexpr int maxNameBytes = 16 * 1024;
} // namespace stateLimits

// The XML document of a blob written by juce::AudioProcessor::copyXmlToBinary (the magic number,
// a 32-bit little-endian length, the UTF-8 text), read as getXmlFromBinary reads it: the text is
// the smaller of the length and the bytes after the 8-byte header, up to its first zero byte
// (where the framework's string ends). Null when the blob is 8 bytes or shorter, lacks the magic
// number, has a length of 0 or below as a signed 32-bit number, or when its text is not a plain
// XML document within stateLimits (see isPlainStateXml). The checks come first because the
// framework's XML parser recurses once per nesting level, reads a numeric character reference
// cut off by the end of the text past that end, and expands document-type entities.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

// True for the XML that our state writer produces and nothing riskier: well-formed UTF-8 without
// zero bytes, at most stateLimits::maxTextBytes, an optional "<?xml ...?>" declaration, then one
// element and nothing but white space. Elements have plain ASCII names, quoted attributes (no
// name twice) whose values hold no "<" and only the five named or numeric character references,
// and nothing between tags but white space or other elements; no comments, CDATA, processing
// instructions or document types. Nesting, element count and attributes per element stay within
// stateLimits. Every document accepted here is parsed by the framework into exactly the elements
// seen here.
bool isPlainStateXml (const char* text, int numBytes);

// A number read from a state attribute as the framework's String::getDoubleValue reads it, but
// without its integer overflow on exponents of more than nine digits (the value is then
// infinite or zero anyway). A value that is not text is converted by the framework.
double readStateNumber (const juce::var& value);

// True when readStateNumber reads the value exactly as the framework's own reader does, so the
// framework may be left to read it (the parameter tree reads "value" when a state is replaced).
bool isPlainStateNumber (const juce::var& value);

// The value as a boolean, as the framework's var reads text ("true", "yes" or an integer other
// than 0), without the framework's signed overflow on long digit runs.
bool readStateBool (const juce::var& value);

// A double narrowed to float; magnitudes beyond the float range become infinite (a plain cast
// would be undefined there).
float narrowToFloat (double value) noexcept;

// The tree of a loaded state reduced to what is applied and kept (the state's "MIDI" child is
// read before): a tree of the given type with the root's attributes except "stateVersion",
// "presetName", "presetBank", "uiSize" and "drawerOpen", and only "PARAM" children:
//  - for each parameter, the first "PARAM" whose "id" is the parameter's ID; later ones with the
//    same ID are dropped (the framework's parameter tree would otherwise take the last one). Its
//    "value" is removed when it is not a finite float, replaced by the range's start or end when
//    outside the range, and replaced by its number when the framework could not read its text
//    safely; a value inside the range stays as text;
//  - "PARAM" elements whose "id" names no parameter, copied whole and in order, each while it
//    fits: at most stateLimits::maxCarriedParams of them, with at most
//    stateLimits::maxCarriedBytes of XML between them; the others are dropped.
// Other children are dropped.
juce::ValueTree cleanLoadedState (const juce::ValueTree& tree, const juce::Identifier& type,
                                  const juce::Array<juce::AudioProcessorParameter*>& parameters);

// The preset identity that a state names: "presetName" ("Default" when absent) and
// "presetBank" through parsePresetSource. A name that could address a file outside the presets
// folder while the bank is "user" (a path, a reserved device name, anything isSafePresetName
// refuses), and an empty name, give the identity of a fresh instance: "Default", factory.
struct StateIdentity
{
    juce::String name;
    int source = 0;
};
StateIdentity readStateIdentity (const juce::ValueTree& root);

// How many parameter entries of a stored state cleanLoadedState changed or left out: values out
// of range, unreadable or rewritten, repeats, and unknown entries beyond what is carried.
int stateRepairs (const juce::ValueTree& stored, const juce::ValueTree& cleaned);
} // namespace morvast
