#pragma once

#include <juce_core/juce_core.h>

// Reading JSON that comes from outside (the update feed). The framework's JSON parser recurses
// once per nested array or object with no limit, reads more than JSON and reads some of it
// otherwise, and steps through broken UTF-8 differently from the framework's own string
// functions; so text from outside never reaches it. It is read here instead, byte by byte, in
// one pass without recursion, and the values are built as it is read.
namespace vellun::online
{
// The value of `text` when its UTF-8 bytes are one JSON object by JSON's own grammar, nesting
// arrays and objects at most maxDepth deep, else a void var and `failure` says why and where
// ("the answer is not JSON: <what> at character <n>", "... at the end of the text", or "the
// answer is not UTF-8: <what> at byte <n>"). Values are built as the framework builds them:
// objects as DynamicObject with their members in order, arrays as Array<var>, whole numbers as
// int when they fit and int64 otherwise, other numbers as the nearest double (±infinity and ±0
// beyond its range), true, false and null (a void var).
//
// Refused besides what JSON refuses: bytes that are not strict UTF-8 (a sequence cut short or
// longer than needed, a surrogate, beyond U+10FFFF, a NUL), a byte order mark, a member name
// given twice or empty, an escaped NUL or unpaired surrogate, a whole part of a number beyond
// 64 bits and an exponent beyond 99999. A NUL byte cannot stand in a juce::String; a body that
// held one carries it as C0 80 (see fetchText), which is told as a NUL.
juce::var readJsonObject (const juce::String& text, int maxDepth, juce::String& failure);
} // namespace vellun::online
