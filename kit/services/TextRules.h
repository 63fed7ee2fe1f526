#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The rules by which bytes from outside (settings files, plug-in states, preset files, the update
// feed, a CLAP host's texts) count as text, written once for every reader of them. Each reader
// departs from the strict rules only where it must, and says so by the options it passes. Plain
// C++ with nothing of the framework (library morvast_text_rules), so that code which links no
// other kit code, such as the CLAP bridge, can check text before the framework sees it.
namespace vellun::text
{
// Strict UTF-8: every character in its shortest form, no continuation byte without its lead byte,
// no sequence cut short, nothing beyond U+10FFFF, none of the bytes UTF-8 never uses (C0 and C1
// only ever start a longer form than needed, F5 to FF start nothing), no encoded surrogate and no
// NUL. A byte order mark is a character like any other here: whether it may stand at the start is
// the reader's rule. The options let through what a reader must take, each for its reason.
struct Utf8Rules
{
    // Encoded surrogates (ED A0 80 to ED BF BF) pass as characters: the framework's strings hold a
    // lone surrogate in that form, and its XML parser reads one as it reads a reference to it.
    constexpr Utf8Rules keepingSurrogates() const
    {
        auto rules = *this;
        rules.surrogates = true;
        return rules;
    }

    // A zero byte passes as a character.
    constexpr Utf8Rules allowingNul() const
    {
        auto rules = *this;
        rules.nul = true;
        return rules;
    }

    // C0 80 stands for a NUL, as text carried where a zero byte cannot stand writes one (the
    // fetch hands a body over so): it follows the rule for a NUL, told as "a NUL byte" where a NUL
    // is refused, instead of being a sequence longer than it needs to be.
    constexpr Utf8Rules withNulAsC080() const
    {
        auto rules = *this;
        rules.nulAsC080 = true;
        return rules;
    }

    bool surrogates = false, nul = false, nulAsC080 = false;
};

// Where bytes are not UTF-8 by the rules: the offset from the start of the bytes, counted from 0,
// of the first byte of the sequence that is not, and why, in words a log can carry: "a NUL byte",
// "a continuation byte without its lead byte", "a sequence longer than it needs to be", "a byte
// that UTF-8 never uses", "a sequence cut short" (by the end of the bytes or by a byte that does
// not continue it), "a surrogate" or "a character beyond U+10FFFF".
struct Utf8Fault
{
    size_t at;
    const char* why;
};

// The bytes up to the terminating zero at `terminated`, when they are UTF-8 by the strict rules
// (as a path, an environment variable or a host's text comes); nothing when they are not.
std::optional<std::string_view> strictUtf8 (const char* terminated);

// The length in bytes (1 to 4) of the character that starts at `at`, before `end`; or 0 and `why`
// when the bytes there are not one by the rules. A reader that steps through text itself asks this
// at each byte that starts a character.
size_t utf8SequenceLength (const unsigned char* at, const unsigned char* end, Utf8Rules rules, const char*& why);

// The first place in the `size` bytes from `bytes` where they are not UTF-8 by the rules; nothing
// when they all are.
std::optional<Utf8Fault> firstUtf8Fault (const char* bytes, size_t size, Utf8Rules rules);

// What a numeric character reference ("&#65;", "&#x41;") may be in a reader's text: at most so
// many decimal or hexadecimal digits (leading zeros count), and a number in U+0001 to U+10FFFF
// other than a surrogate unless the options widen that.
struct ReferenceRules
{
    constexpr ReferenceRules (int mostDecimalDigits, int mostHexDigits)
        : maxDecimalDigits (mostDecimalDigits), maxHexDigits (mostHexDigits)
    {
    }

    // Only a lower-case "x" starts hexadecimal digits; "&#X41;" is no reference.
    constexpr ReferenceRules withoutUpperCaseX() const
    {
        auto rules = *this;
        rules.upperCaseX = false;
        return rules;
    }

    // Numbers up to `largest` pass (beyond U+10FFFF: UTF-8's scheme still gives them bytes).
    constexpr ReferenceRules upTo (std::uint32_t largest) const
    {
        auto rules = *this;
        rules.largestCode = largest;
        return rules;
    }

    // A reference to zero passes.
    constexpr ReferenceRules allowingZero() const
    {
        auto rules = *this;
        rules.zero = true;
        return rules;
    }

    // References to surrogates (U+D800 to U+DFFF) pass.
    constexpr ReferenceRules keepingSurrogates() const
    {
        auto rules = *this;
        rules.surrogates = true;
        return rules;
    }

    int maxDecimalDigits, maxHexDigits;
    bool upperCaseX = true;
    std::uint32_t largestCode = 0x10ffff;
    bool zero = false, surrogates = false;
};

// Reads a numeric character reference from its "#" at `p` (the "&" before it already read), up to
// `end`: "#", then "x" (or "X" as the rules say) and hexadecimal digits, or decimal digits, then
// ";". The number it stands for when it is one by the rules, with `p` past its ";"; nothing
// otherwise, `p` then at or after where it was. A reference is refused at its first digit past
// the most allowed, and its number is never summed beyond the largest allowed, so no run of
// digits outgrows the sum.
std::optional<std::uint32_t> readNumericReference (const char*& p, const char* end, const ReferenceRules& rules);

// Where UTF-16 bytes are not text by the rules, told as for UTF-8: the offset from the start of
// the bytes, counted from 0, of the first byte of the unit that is not, and why: "a NUL
// character", "a high surrogate without a low surrogate after it", "a low surrogate without a
// high surrogate before it" or "an odd byte at the end".
using Utf16Fault = Utf8Fault;

enum class ByteOrder
{
    littleEndian,
    bigEndian
};

// The byte order that a UTF-16 byte order mark (FF FE little-endian, FE FF big-endian) at the
// start of the bytes names; nothing when they do not start with one.
std::optional<ByteOrder> utf16ByteOrder (const char* bytes, size_t size);

// UTF-16 bytes in the given order (those after the byte order mark, which tells the order) as
// UTF-8 in `utf8`, which they replace; its room is kept for the next text. One pass, in time
// proportional to the bytes. A surrogate pair is one character, in four bytes. A surrogate
// without its partner, and a NUL, fail as UTF-8 text fails by the same rules (a lone surrogate
// kept is written in three bytes, ED A0 80 to ED BF BF, as the UTF-8 rules then take it); an odd
// byte count is never text. Whatever passes is UTF-8 by the same rules. The first fault, if any,
// with `utf8` left empty.
std::optional<Utf16Fault> utf16ToUtf8 (const char* bytes, size_t size, ByteOrder order, Utf8Rules rules, std::string& utf8);

// The bytes as text that every reader here takes, for a writer handed text from outside (the
// framework's strings may hold any bytes: its UTF-16 decoding leaves each unit of a surrogate pair
// encoded on its own, and its UTF-8 decoding keeps sequences cut short): strict UTF-8 without a
// NUL. An encoded high surrogate directly followed by an encoded low one becomes the one
// character the two stand for; every other sequence that is no character by the strict rules (a
// lone surrogate, a sequence cut short or longer than it needs to be, a character beyond
// U+10FFFF, a byte UTF-8 never uses, a continuation byte without its lead byte, a NUL) becomes
// one U+FFFD: its first byte with the continuation bytes after it, as many as its lead byte
// announces. Bytes that are strict UTF-8 come back as they are.
std::string writableUtf8 (const char* bytes, size_t size);
} // namespace vellun::text
