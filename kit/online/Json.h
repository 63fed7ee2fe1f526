#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The update feed's JSON, read and written in one place: what the canonical writer writes, the
// reader reads back as the same value, which is what makes a signature over the canonical text
// bind every value the update check reads.
//
// Reading JSON that comes from outside: the framework's JSON parser recurses once per nested
// array or object with no limit, reads more than JSON and reads some of it otherwise, and steps
// through broken UTF-8 differently from the framework's own string functions; so text from
// outside never reaches it. It is read here instead, byte by byte, in one pass without
// recursion, and the values are built as it is read.
namespace vellun::online
{
// The value of `text` when its UTF-8 bytes are one JSON object by JSON's own grammar, nesting
// arrays and objects at most maxDepth deep, else a void var and `failure` says why and where
// ("the answer is not JSON: <what> at character <n>", "... at the end of the text", or "the
// answer is not UTF-8: <what> at byte <n>"). Values are built as the framework builds them:
// objects as DynamicObject with their members in order, arrays as Array<var>, whole numbers as
// int when they fit and int64 otherwise, other numbers as the nearest double (±0 below its
// range), true, false and null (a void var).
//
// Refused besides what JSON refuses: bytes that are not strict UTF-8 (a sequence cut short or
// longer than needed, a surrogate, beyond U+10FFFF, a NUL), a byte order mark, a member name
// given twice or empty, an escaped NUL or unpaired surrogate, a whole part of a number beyond
// 64 bits, an exponent beyond 99999 and a number beyond a double's range (no JSON text stands
// for infinity, so the canonical form could not tell it apart). The bytes read are those the text
// carries (bytesAsText, as fetchText hands a body over); a NUL byte among them comes as C0 80,
// which is told as a NUL.
juce::var readJsonObject (const juce::String& text, int maxDepth, juce::String& failure);

// Canonical JSON: the value without any white space; object members sorted by their names
// (code point order), arrays in order; strings quoted with only '"', '\\' and the control
// characters below U+0020 escaped (\b \f \n \r \t, else \u00XX with lower-case hex), everything
// else as it is; int and int64 in decimal; a double in the shortest form that reads back as the
// same double, always with a '.' or an exponent so that it never reads as an integer ("2.0",
// "-0.0", "0.1", "1e+300"; a whole number of 2^63 or more in exponent form, since the reader
// takes no whole part beyond 64 bits); true, false and null.
//
// Every value readJsonObject returns is written so that reading the text back gives the same
// value (sameJsonValue), so two values that read differently never share canonical bytes.
// Anything else (infinity, NaN, a var that is not JSON) is written as null and so does not read
// back as itself: signFeed refuses such a feed. Members named `skip` in the outermost object
// are left out. Time linear in the text's length, but for sorting each object's names.
void writeCanonicalJson (std::string& out, const juce::var& value, const juce::Identifier* skip = nullptr);
juce::String canonicalJson (const juce::var& value);

// Whether two values read the same to the update check: the same kinds (void, bool, int, int64,
// double, string, array, object), the same values, doubles to the bit (the sign of zero too),
// strings byte for byte, arrays in order and objects with the same members by name (their order
// is not part of the value). A var that JSON cannot hold (undefined, a method, binary data, an
// object that is not a DynamicObject) is never the same as anything. When they differ and
// `where` is given, it is set to the path of the first difference ("/notes/2", "" for the whole
// value).
bool sameJsonValue (const juce::var& a, const juce::var& b, juce::String* where = nullptr);
} // namespace vellun::online
