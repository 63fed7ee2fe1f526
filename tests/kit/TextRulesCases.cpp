// The shared rules for outside text: the strict UTF-8 check under each of its options, and the
// numeric character reference reader under rules as narrow and as wide as its readers'. What
// each reader decides with the answer is tested with that reader.
#include "kit/services/TextRules.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <wctype.h>

using namespace vellun::text;

namespace
{
constexpr const char* ok = nullptr;
constexpr const char* nul = "a NUL byte";
constexpr const char* continuation = "a continuation byte without its lead byte";
constexpr const char* overlong = "a sequence longer than it needs to be";
constexpr const char* never = "a byte that UTF-8 never uses";
constexpr const char* cut = "a sequence cut short";
constexpr const char* surrogate = "a surrogate";
constexpr const char* beyond = "a character beyond U+10FFFF";

// Bytes in a vector of their own size, so that a read past them is one past the allocation.
std::vector<char> bytesOf (const std::string& text) { return { text.begin(), text.end() }; }

std::string printable (const std::string& bytes)
{
    std::string text;
    for (const auto c : bytes)
    {
        static constexpr char digits[] = "0123456789abcdef";
        if (c >= ' ' && c <= '~')
            text += c;
        else
            text += std::string ("\\x") + digits[(unsigned char) c >> 4] + digits[(unsigned char) c & 15];
    }
    return text;
}
} // namespace

TEST (TextRules, ByteShapesUnderEachUtf8Option)
{
    struct Option { const char* what; Utf8Rules rules; };
    const Option options[6] {
        { "strict", Utf8Rules() },
        { "surrogates kept", Utf8Rules().keepingSurrogates() },
        { "NUL allowed", Utf8Rules().allowingNul() },
        { "C0 80 as a NUL", Utf8Rules().withNulAsC080() },
        { "C0 80 as a NUL, NUL allowed", Utf8Rules().withNulAsC080().allowingNul() },
        { "surrogates kept, NUL allowed", Utf8Rules().keepingSurrogates().allowingNul() },
    };
    struct Shape { const char* what; std::string bytes; const char* why[6]; };
    const Shape shapes[] {
        { "ASCII", "A~\x7f", { ok, ok, ok, ok, ok, ok } },
        { "the first and last of two bytes", "\xc2\x80\xdf\xbf", { ok, ok, ok, ok, ok, ok } },
        { "the first and last of three bytes", "\xe0\xa0\x80\xef\xbf\xbf", { ok, ok, ok, ok, ok, ok } },
        { "around the surrogates", "\xed\x9f\xbf\xee\x80\x80", { ok, ok, ok, ok, ok, ok } },
        { "the first and last of four bytes", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", { ok, ok, ok, ok, ok, ok } },
        { "a UTF-8 byte order mark", "\xef\xbb\xbf", { ok, ok, ok, ok, ok, ok } },
        { "a UTF-16 byte order mark, big-endian", "\xfe\xff", { never, never, never, never, never, never } },
        { "a UTF-16 byte order mark, little-endian", "\xff\xfe", { never, never, never, never, never, never } },
        { "two bytes cut", "\xc3", { cut, cut, cut, cut, cut, cut } },
        { "three bytes cut after two", "\xe2\x82", { cut, cut, cut, cut, cut, cut } },
        { "four bytes cut after three", "\xf0\x9f\x98", { cut, cut, cut, cut, cut, cut } },
        { "U+10FFFF cut", "\xf4\x8f\xbf", { cut, cut, cut, cut, cut, cut } },
        { "a surrogate cut", "\xed\xa0", { cut, cut, cut, cut, cut, cut } },
        { "a longer form cut", "\xe0\x80", { cut, cut, cut, cut, cut, cut } },
        { "cut by an ASCII byte", "\xe2\x28\xa1", { cut, cut, cut, cut, cut, cut } },
        { "cut by another lead byte", "\xe2\xc3\xa9", { cut, cut, cut, cut, cut, cut } },
        { "a continuation byte", "\x80", { continuation, continuation, continuation, continuation, continuation, continuation } },
        { "the last continuation byte", "\xbf\xbf", { continuation, continuation, continuation, continuation, continuation, continuation } },
        { "'/' in two bytes", "\xc0\xaf", { overlong, overlong, overlong, overlong, overlong, overlong } },
        { "U+007F in two bytes", "\xc1\xbf", { overlong, overlong, overlong, overlong, overlong, overlong } },
        { "C0 alone", "\xc0", { overlong, overlong, overlong, overlong, overlong, overlong } },
        { "U+07FF in three bytes", "\xe0\x9f\xbf", { overlong, overlong, overlong, overlong, overlong, overlong } },
        { "U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", { overlong, overlong, overlong, overlong, overlong, overlong } },
        { "a NUL in three bytes", "\xe0\x80\x80", { overlong, overlong, overlong, overlong, overlong, overlong } },
        { "a NUL byte", std::string (1, '\0'), { nul, nul, ok, nul, ok, ok } },
        { "C0 80", "\xc0\x80", { overlong, overlong, overlong, nul, ok, overlong } },
        { "the first surrogate", "\xed\xa0\x80", { surrogate, ok, surrogate, surrogate, surrogate, ok } },
        { "the last surrogate", "\xed\xbf\xbf", { surrogate, ok, surrogate, surrogate, surrogate, ok } },
        { "a surrogate pair, each encoded", "\xed\xa0\xbd\xed\xb8\x80", { surrogate, ok, surrogate, surrogate, surrogate, ok } },
        { "U+110000", "\xf4\x90\x80\x80", { beyond, beyond, beyond, beyond, beyond, beyond } },
        { "F5 before continuation bytes", "\xf5\x80\x80\x80", { never, never, never, never, never, never } },
        { "F7, as if for U+1FFFFF", "\xf7\xbf\xbf\xbf", { never, never, never, never, never, never } },
        { "F8, as if for five bytes", "\xf8\x88\x80\x80\x80", { never, never, never, never, never, never } },
        { "FF", "\xff", { never, never, never, never, never, never } },
    };

    // After characters of one, two and three bytes, so that where a fault is counts bytes; and
    // after runs of plain ASCII, which the check takes eight bytes at a time, so that the shape
    // starts inside such a group of eight and at its start.
    const std::string befores[] { "a\xc3\xa9\xe2\x82\xac", std::string (13, 'x'), std::string (16, 'x') };
    for (const auto& before : befores)
    {
        for (const auto& shape : shapes)
        {
            for (size_t o = 0; o < 6; ++o)
            {
                SCOPED_TRACE (std::string (shape.what) + " (" + printable (shape.bytes) + "), " + options[o].what + ", after "
                              + std::to_string (before.size()) + " bytes");
                const auto* const why = shape.why[o];
                // At the end of the text, and followed by more of it.
                for (const auto* after : { "", "\"c", "\" and more plain text" })
                {
                    const auto text = bytesOf (before + shape.bytes + after);
                    const auto fault = firstUtf8Fault (text.data(), text.size(), options[o].rules);
                    ASSERT_EQ (fault.has_value(), why != ok) << "followed by \"" << after << "\"";
                    if (fault.has_value())
                    {
                        EXPECT_EQ (fault->at, before.size());
                        EXPECT_STREQ (fault->why, why);
                    }
                }
                // The check steps over what passes by exactly its length: a stray byte right after
                // it is found where it is.
                if (why == ok)
                {
                    const auto text = bytesOf (before + shape.bytes + "\x80");
                    const auto fault = firstUtf8Fault (text.data(), text.size(), options[o].rules);
                    ASSERT_TRUE (fault.has_value());
                    EXPECT_EQ (fault->at, before.size() + shape.bytes.size());
                    EXPECT_STREQ (fault->why, continuation);
                }
            }
        }
    }
}

TEST (TextRules, NumericReferencesWithinTheirDigitsAndRange)
{
    struct Option { const char* what; ReferenceRules rules; };
    const Option options[3] {
        { "7 or 6 digits, lower-case x", ReferenceRules (7, 6).withoutUpperCaseX() },
        { "8 digits", ReferenceRules (8, 8) },
        { "12 or 8 digits, up to U+1FFFFF, zero and surrogates", ReferenceRules (12, 8).upTo (0x1fffff).allowingZero().keepingSurrogates() },
    };
    constexpr long no = -1;
    struct Reference { const char* text; long code[3]; };
    const Reference references[] {
        { "#65;", { 65, 65, 65 } },
        { "#x41;", { 65, 65, 65 } },
        { "#xaF;", { 0xaf, 0xaf, 0xaf } },
        { "#X41;", { no, 65, 65 } },
        { "#0000065;", { 65, 65, 65 } },
        { "#00000065;", { no, 65, 65 } },
        { "#000000065;", { no, no, 65 } },
        { "#000000000065;", { no, no, 65 } },
        { "#0000000000065;", { no, no, no } },
        { "#x00004A;", { 74, 74, 74 } },
        { "#x000004A;", { no, 74, 74 } },
        { "#x0000004A;", { no, 74, 74 } },
        { "#x00000004A;", { no, no, no } },
        { "#1114111;", { 0x10ffff, 0x10ffff, 0x10ffff } },
        { "#x10FFFF;", { 0x10ffff, 0x10ffff, 0x10ffff } },
        { "#1114112;", { no, no, 0x110000 } },
        { "#x1FFFFF;", { no, no, 0x1fffff } },
        { "#x200000;", { no, no, no } },
        { "#2097152;", { no, no, no } },
        { "#999999999999;", { no, no, no } },
        { "#xFFFFFFFF;", { no, no, no } },
        { "#0;", { no, no, 0 } },
        { "#x0;", { no, no, 0 } },
        { "#55295;", { 0xd7ff, 0xd7ff, 0xd7ff } },
        { "#55296;", { no, no, 0xd800 } },
        { "#xDFFF;", { no, no, 0xdfff } },
        { "#xE000;", { 0xe000, 0xe000, 0xe000 } },
        { "#;", { no, no, no } },
        { "#x;", { no, no, no } },
        { "#65", { no, no, no } },
        { "#x", { no, no, no } },
        { "#", { no, no, no } },
        { "", { no, no, no } },
        { "#65 ;", { no, no, no } },
        { "#6A;", { no, no, no } },
        { "#x4G;", { no, no, no } },
        { "#-1;", { no, no, no } },
        { "# 65;", { no, no, no } },
        { "65;", { no, no, no } },
        { "#\xef\xbc\x96\xef\xbc\x95;", { no, no, no } }, // fullwidth digits
    };
    for (const auto& reference : references)
    {
        for (size_t o = 0; o < 3; ++o)
        {
            SCOPED_TRACE (printable (reference.text) + std::string (", ") + options[o].what);
            // Ending the text, and followed by more of it.
            for (const auto* after : { "", "z;" })
            {
                const auto text = bytesOf (std::string (reference.text) + after);
                const auto* p = text.data();
                const auto code = readNumericReference (p, text.data() + text.size(), options[o].rules);
                ASSERT_EQ (code.has_value(), reference.code[o] != no) << "followed by \"" << after << "\"";
                if (code.has_value())
                {
                    EXPECT_EQ ((long) *code, reference.code[o]);
                    EXPECT_EQ (p, text.data() + std::strlen (reference.text));
                }
            }
        }
    }
}

// What a writer makes of text handed to it: strict UTF-8 that every reader takes, an encoded
// surrogate pair joined into its character, every other sequence that is no character replaced
// by one U+FFFD (its lead byte and the continuation bytes that follow, as many as the lead
// announces), anything else kept as it is.
TEST (TextRules, WritableUtf8JoinsPairsAndReplacesWhatIsNoCharacter)
{
    const std::string fffd = "\xef\xbf\xbd";
    struct Case { const char* what; std::string given, written; };
    const Case cases[] {
        { "empty", "", "" },
        { "plain text", "Warm Keys & <Co> \"x\" 'y'", "Warm Keys & <Co> \"x\" 'y'" },
        { "controls, DEL, C1 controls", "\x01\t\r\n\x1f\x7f\xc2\x80\xc2\x9f", "\x01\t\r\n\x1f\x7f\xc2\x80\xc2\x9f" },
        { "U+FFFE, U+FFFF, a byte order mark", "\xef\xbf\xbe\xef\xbf\xbf\xef\xbb\xbf", "\xef\xbf\xbe\xef\xbf\xbf\xef\xbb\xbf" },
        { "the first and last beyond U+FFFF", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf" },
        { "around the surrogates", "\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80" },
        { "an encoded pair (U+1F600)", "a\xed\xa0\xbd\xed\xb8\x80z", "a\xf0\x9f\x98\x80z" },
        { "the first and last pairs", "\xed\xa0\x80\xed\xb0\x80\xed\xaf\xbf\xed\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf" },
        { "a lone high surrogate", "a\xed\xa0\xbd" "b", "a" + fffd + "b" },
        { "a lone low surrogate", "a\xed\xb8\x80" "b", "a" + fffd + "b" },
        { "a low surrogate before a high one", "\xed\xb8\x80\xed\xa0\xbd", fffd + fffd },
        { "two high surrogates, then a low one", "\xed\xa0\xbd\xed\xa0\xbd\xed\xb8\x80", fffd + "\xf0\x9f\x98\x80" },
        { "a high surrogate at the end", "x\xed\xa0\xbd", "x" + fffd },
        { "a high surrogate, then a pair cut short", "\xed\xa0\xbd\xed\xb8", fffd + fffd },
        { "a high surrogate cut short", "\xed\xa0" "a", fffd + "a" },
        { "a sequence cut short by a quote", "\xe2\x82\"", fffd + "\"" },
        { "a sequence cut short by the end", "a\xf0\x9f\x98", "a" + fffd },
        { "a continuation byte without its lead byte", "a\x80\xbf" "b", "a" + fffd + fffd + "b" },
        { "a longer form than needed", "\xc0\x80\xc1\xbf\xe0\x80\x80\xf0\x80\x80\x80", fffd + fffd + fffd + fffd },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80\xf7\xbf\xbf\xbf", fffd + fffd },
        { "bytes UTF-8 never uses", "\xf8\x88\xff" "a", fffd + fffd + fffd + "a" },
        { "a NUL byte", std::string ("a\0b", 3), "a" + fffd + "b" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.what) + ": " + printable (c.given));
        // In a buffer of its own size, so that a read past the text is one past the allocation.
        const auto given = bytesOf (c.given);
        const auto written = writableUtf8 (given.data(), given.size());
        EXPECT_EQ (printable (written), printable (c.written));
        EXPECT_FALSE (firstUtf8Fault (written.data(), written.size(), Utf8Rules()).has_value());
    }

    // Every sequence of up to three bytes from a set of telling ones comes out as strict UTF-8,
    // and text that is strict UTF-8 already comes out as it is.
    const unsigned char telling[] { 0x00, 'a', 0x7f, 0x80, 0xa0, 0xbd, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff };
    std::string text;
    for (const auto a : telling)
        for (const auto b : telling)
            for (const auto c : telling)
            {
                text.assign ({ (char) a, (char) b, (char) c });
                for (size_t length = 1; length <= 3; ++length)
                {
                    const auto given = bytesOf (text.substr (0, length));
                    const auto written = writableUtf8 (given.data(), given.size());
                    ASSERT_FALSE (firstUtf8Fault (written.data(), written.size(), Utf8Rules()).has_value()) << printable (text.substr (0, length));
                    if (! firstUtf8Fault (given.data(), given.size(), Utf8Rules()).has_value())
                    {
                        ASSERT_EQ (written, text.substr (0, length));
                    }
                }
            }
}

TEST (TextRules, Utf16UnitShapesDecodeToUtf8UnderEachOption)
{
    constexpr const char* nulCharacter = "a NUL character";
    constexpr const char* loneHigh = "a high surrogate without a low surrogate after it";
    constexpr const char* loneLow = "a low surrogate without a high surrogate before it";
    constexpr const char* oddByte = "an odd byte at the end";

    struct Option { const char* what; Utf8Rules rules; };
    const Option options[3] {
        { "strict", Utf8Rules() },
        { "surrogates kept", Utf8Rules().keepingSurrogates() },
        { "NUL allowed", Utf8Rules().allowingNul() },
    };
    // What a shape decodes to: its UTF-8 bytes, or why it is refused and at which of its units.
    struct Outcome { std::string utf8; const char* why = ok; size_t unit = 0; };
    const auto fails = [] (const char* why, size_t unit) { return Outcome { {}, why, unit }; };
    const std::u16string nul (1, u'\0');
    struct Shape { const char* what; std::u16string units; Outcome outcome[3]; };
    const Shape shapes[] {
        { "nothing", u"", { { "" }, { "" }, { "" } } },
        { "ASCII", u"A~\x7f", { { "A~\x7f" }, { "A~\x7f" }, { "A~\x7f" } } },
        { "the first and last of two bytes", u"\x80\x7ff", { { "\xc2\x80\xdf\xbf" }, { "\xc2\x80\xdf\xbf" }, { "\xc2\x80\xdf\xbf" } } },
        { "the first and last of three bytes", u"\x800\xffff",
          { { "\xe0\xa0\x80\xef\xbf\xbf" }, { "\xe0\xa0\x80\xef\xbf\xbf" }, { "\xe0\xa0\x80\xef\xbf\xbf" } } },
        { "around the surrogates", u"\xd7ff\xe000",
          { { "\xed\x9f\xbf\xee\x80\x80" }, { "\xed\x9f\xbf\xee\x80\x80" }, { "\xed\x9f\xbf\xee\x80\x80" } } },
        { "a byte order mark as a character", u"\xfeff", { { "\xef\xbb\xbf" }, { "\xef\xbb\xbf" }, { "\xef\xbb\xbf" } } },
        { "the first pair, U+10000", u"\xd800\xdc00", { { "\xf0\x90\x80\x80" }, { "\xf0\x90\x80\x80" }, { "\xf0\x90\x80\x80" } } },
        { "the last pair, U+10FFFF", u"\xdbff\xdfff", { { "\xf4\x8f\xbf\xbf" }, { "\xf4\x8f\xbf\xbf" }, { "\xf4\x8f\xbf\xbf" } } },
        { "U+1F600", u"\xd83d\xde00", { { "\xf0\x9f\x98\x80" }, { "\xf0\x9f\x98\x80" }, { "\xf0\x9f\x98\x80" } } },
        { "two pairs", u"\xd834\xdd1e\xd83d\xde00",
          { { "\xf0\x9d\x84\x9e\xf0\x9f\x98\x80" }, { "\xf0\x9d\x84\x9e\xf0\x9f\x98\x80" }, { "\xf0\x9d\x84\x9e\xf0\x9f\x98\x80" } } },
        { "a lone high surrogate", u"\xd83d", { fails (loneHigh, 0), { "\xed\xa0\xbd" }, fails (loneHigh, 0) } },
        { "the last high surrogate alone", u"\xdbff", { fails (loneHigh, 0), { "\xed\xaf\xbf" }, fails (loneHigh, 0) } },
        { "a lone low surrogate", u"\xde00", { fails (loneLow, 0), { "\xed\xb8\x80" }, fails (loneLow, 0) } },
        { "the first low surrogate alone", u"\xdc00", { fails (loneLow, 0), { "\xed\xb0\x80" }, fails (loneLow, 0) } },
        { "a reversed pair", u"\xde00\xd83d", { fails (loneLow, 0), { "\xed\xb8\x80\xed\xa0\xbd" }, fails (loneLow, 0) } },
        { "two high surrogates, then a low one", u"\xd83d\xd83d\xde00",
          { fails (loneHigh, 0), { "\xed\xa0\xbd\xf0\x9f\x98\x80" }, fails (loneHigh, 0) } },
        { "a pair, then a low surrogate", u"\xd83d\xde00\xde00",
          { fails (loneLow, 2), { "\xf0\x9f\x98\x80\xed\xb8\x80" }, fails (loneLow, 2) } },
        { "a high surrogate before U+E000", u"\xd83d\xe000", { fails (loneHigh, 0), { "\xed\xa0\xbd\xee\x80\x80" }, fails (loneHigh, 0) } },
        { "a NUL", nul, { fails (nulCharacter, 0), fails (nulCharacter, 0), { std::string (1, '\0') } } },
        { "a NUL after a pair", u"\xd83d\xde00" + nul,
          { fails (nulCharacter, 2), fails (nulCharacter, 2), { std::string ("\xf0\x9f\x98\x80") + '\0' } } },
        { "a NUL in a high surrogate's place", nul + u"\xde00",
          { fails (nulCharacter, 0), fails (nulCharacter, 0), fails (loneLow, 1) } },
    };
    struct Text { std::u16string units; std::string utf8; };
    // After characters of one to four bytes in UTF-8, so that where a fault is counts units of
    // two bytes whatever the characters before were; and followed by more text, ASCII and not.
    const Text befores[] { { u"", "" }, { u"a\xe9\x20ac\xd834\xdd1e", "a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e" } };
    const Text afters[] { { u"", "" }, { u"\"c", "\"c" }, { u"\x263a and more", "\xe2\x98\xba and more" } };

    std::string utf8 = "text from before";
    for (const bool bigEndian : { false, true })
    {
        const auto order = bigEndian ? ByteOrder::bigEndian : ByteOrder::littleEndian;
        const auto bytesOf16 = [bigEndian] (const std::u16string& units) {
            std::string bytes;
            for (const auto unit : units)
            {
                const auto high = (char) (unit >> 8), low = (char) (unit & 0xff);
                bytes += bigEndian ? std::string { high, low } : std::string { low, high };
            }
            return bytes;
        };
        for (const auto& shape : shapes)
        {
            for (size_t o = 0; o < 3; ++o)
            {
                const auto& outcome = shape.outcome[o];
                for (const auto& before : befores)
                {
                    for (const auto& after : afters)
                    {
                        SCOPED_TRACE (std::string (shape.what) + ", " + options[o].what + (bigEndian ? ", big-endian" : ", little-endian")
                                      + ", after " + std::to_string (before.units.size()) + " units, then \"" + after.utf8 + "\"");
                        const auto text = bytesOf (bytesOf16 (before.units + shape.units + after.units));
                        const auto fault = utf16ToUtf8 (text.data(), text.size(), order, options[o].rules, utf8);
                        ASSERT_EQ (fault.has_value(), outcome.why != ok);
                        if (fault.has_value())
                        {
                            EXPECT_EQ (fault->at, 2 * (before.units.size() + outcome.unit));
                            EXPECT_STREQ (fault->why, outcome.why);
                            EXPECT_EQ (utf8, "");
                            continue;
                        }
                        EXPECT_EQ (printable (utf8), printable (before.utf8 + outcome.utf8 + after.utf8));
                        // What it gives is UTF-8 by the same rules.
                        EXPECT_FALSE (firstUtf8Fault (utf8.data(), utf8.size(), options[o].rules).has_value());
                    }
                }
                // An odd byte after the shape: where the shape is refused, for its own reason; where
                // it passes, for that byte, counted from the start.
                for (const char odd : { '\0', 'A', '\xd8' })
                {
                    SCOPED_TRACE (std::string (shape.what) + ", " + options[o].what + (bigEndian ? ", big-endian" : ", little-endian")
                                  + ", then an odd byte " + std::to_string ((unsigned char) odd));
                    const auto text = bytesOf (bytesOf16 (shape.units) + odd);
                    const auto fault = utf16ToUtf8 (text.data(), text.size(), order, options[o].rules, utf8);
                    ASSERT_TRUE (fault.has_value());
                    const bool ends = outcome.why == ok;
                    EXPECT_EQ (fault->at, ends ? text.size() - 1 : 2 * outcome.unit);
                    EXPECT_STREQ (fault->why, ends ? oddByte : outcome.why);
                    EXPECT_EQ (utf8, "");
                }
            }
        }
    }
}

//==============================================================================
// The framework's string made from bytes that claim to be UTF-8, as file names, environment
// variables and host texts reach it: whatever the bytes, it writes no more than its room
// (AddressSanitizer sees that in its build), keeps UTF-8 text as it is, and makes anything else
// text whose decoding agrees with its bytes, each broken sequence one U+FFFD and nothing around
// it lost.
namespace
{
const std::string replacement = "\xef\xbf\xbd";

std::string frameworkString (const std::string& bytes)
{
    // Bytes in an allocation of their own size (and the terminator), as a file name or an
    // environment variable comes.
    std::vector<char> terminated (bytes.begin(), bytes.end());
    terminated.push_back (0);
    const juce::String s (juce::CharPointer_UTF8 (terminated.data()));
    return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
}

// What must hold for the string made from any bytes; the first thing that does not, or empty.
std::string frameworkStringProblem (const std::string& bytes, const std::string& made)
{
    const auto kept = Utf8Rules().keepingSurrogates();
    if (! firstUtf8Fault (bytes.data(), bytes.size(), kept))
        return made == bytes ? std::string() : "UTF-8 text was not kept as it is";
    if (const auto fault = firstUtf8Fault (made.data(), made.size(), kept))
        return std::string ("the string is not text: ") + fault->why;
    if (std::strlen (made.c_str()) != made.size())
        return "the string holds a NUL";
    if (made.find (replacement) == std::string::npos)
        return "no U+FFFD stands for what is broken";
    // The framework sizes copies of the string by decoding it: that must give its bytes.
    const juce::String copy (juce::CharPointer_UTF8 (made.c_str()));
    if (juce::CharPointer_UTF8::getBytesRequiredFor (copy.getCharPointer()) != made.size())
        return "decoding the string gives another size than its bytes";
    return {};
}

// The byte values that tell the forms apart: ASCII, the edges of the continuation bytes, each kind
// of lead byte and its limits, and bytes UTF-8 never uses.
const unsigned char telling[] { 0x01, 'a', 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
                                0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xf8, 0xfe, 0xff };

// Generated broken shapes (a lead byte with fewer continuations than it announces, overlong and
// five- or six-byte forms, runs of continuations) between ASCII.
std::vector<std::string> brokenShapesBetweenAscii()
{
    std::vector<std::string> shapes;
    juce::Random random (0x5eed);
    for (int round = 0; round < 20000; ++round)
    {
        std::string bytes = "<";
        const int pieces = 1 + random.nextInt (6);
        for (int i = 0; i < pieces; ++i)
        {
            const int lead = 0xc0 + random.nextInt (64);
            bytes += (char) lead;
            const int continuations = random.nextInt (6);
            for (int k = 0; k < continuations; ++k)
                bytes += (char) (0x80 + random.nextInt (64));
            if (random.nextBool())
                bytes += (char) ('a' + random.nextInt (26));
        }
        bytes += ">";
        shapes.push_back (std::move (bytes));
    }
    return shapes;
}
} // namespace

TEST (FrameworkUtf8String, NamedShapesBecomeTheirText)
{
    struct Case { const char* what; std::string bytes, made; };
    const std::string r = replacement;
    const Case cases[] {
        { "ASCII", "abc", "abc" },
        { "two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" },
        { "an encoded surrogate, as the framework writes a lone one", "a\xed\xa0\xbd" "b", "a\xed\xa0\xbd" "b" },
        { "an overlong NUL", "ab\xc0\x80" "ccc", "ab" + r + "ccc" },
        { "an overlong three-byte NUL", "cfg\xe0\x80\x80" "ddd", "cfg" + r + "ddd" },
        { "a five-byte form", "cfg\xf8\x88\x80\x80\x80" "ddd", "cfg" + r + r + "ddd" },
        { "a four-byte lead with one continuation", "1\xf0\x93" "222", "1" + r + "222" },
        { "a lead at the end", "ab\xe2", "ab" + r },
        { "a lead before ASCII", "\xe2" "a", r + "a" },
        { "a continuation on its own", "a\x80" "b", "a" + r + "b" },
        { "two continuations on their own", "\xbf\x80", r + r },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", r },
        { "a byte UTF-8 never uses", "\xff" "a", r + "a" },
        { "a cut sequence before a whole one", "\xe2\x82\xc3\xa9", r + "\xc3\xa9" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (printable (frameworkString (c.bytes)), printable (c.made)) << c.what;
}

TEST (FrameworkUtf8String, EveryByteStringOfUpToThreeBytes)
{
    // Every string of one to three non-zero bytes: 16.6 million.
    int problems = 0;
    std::string bytes;
    const auto check = [&] {
        const auto problem = frameworkStringProblem (bytes, frameworkString (bytes));
        if (! problem.empty() && ++problems <= 10)
            ADD_FAILURE() << printable (bytes) << ": " << problem;
    };
    for (int a = 1; a < 256; ++a)
    {
        bytes.assign (1, (char) a);
        check();
        for (int b = 1; b < 256; ++b)
        {
            bytes.assign ({ (char) a, (char) b });
            check();
            for (int c = 1; c < 256; ++c)
            {
                bytes.assign ({ (char) a, (char) b, (char) c });
                check();
            }
        }
    }
    EXPECT_EQ (problems, 0);
}

TEST (FrameworkUtf8String, FourByteStringsAndBrokenShapesBetweenAscii)
{
    // Four bytes drawn from the values that tell the forms apart.
    int problems = 0;
    const auto check = [&] (const std::string& bytes) {
        const auto made = frameworkString (bytes);
        auto problem = frameworkStringProblem (bytes, made);
        if (problem.empty() && bytes.front() == '<' && bytes.back() == '>'
            && (made.front() != '<' || made.back() != '>'))
            problem = "the ASCII around the bytes was not kept";
        if (! problem.empty() && ++problems <= 10)
            ADD_FAILURE() << printable (bytes) << ": " << problem;
    };
    for (const auto a : telling)
        for (const auto b : telling)
            for (const auto c : telling)
                for (const auto d : telling)
                    check (std::string { (char) a, (char) b, (char) c, (char) d });

    for (const auto& bytes : brokenShapesBetweenAscii())
        check (bytes);
    EXPECT_EQ (problems, 0);
}

//==============================================================================
// Every other way the framework makes or extends a string from bytes that claim to be UTF-8
// (from a length, from a range, up to a number of characters, appended, pooled) reads them as
// the constructor above does, so nothing the framework then does with the string meets bytes
// whose decoding and stepping disagree.
namespace
{
// Bytes in heap allocations of exactly their size, so that AddressSanitizer sees a read past
// them: with a terminator after them for the routes that read up to it, without one for the
// routes given their length. One allocation of each size is kept and filled again.
class Placed
{
public:
    // `offset` bytes into the allocation, so that the bytes start at another alignment; they
    // still end where it ends.
    void place (const std::string& text, size_t offset = 0)
    {
        bytes = text;
        auto& blocks = kept[{ text.size(), offset }];
        if (blocks.first == nullptr)
        {
            blocks.first.reset (new char[offset + text.size()]);
            blocks.second.reset (new char[offset + text.size() + 1]);
        }
        unterminated = blocks.first.get() + offset;
        auto* const withTerminator = blocks.second.get() + offset;
        std::memcpy (blocks.first.get() + offset, text.data(), text.size());
        std::memcpy (withTerminator, text.data(), text.size());
        withTerminator[text.size()] = 0;
        terminated = withTerminator;
    }

    std::string bytes;
    const char* unterminated = nullptr;
    const char* terminated = nullptr;

private:
    std::map<std::pair<size_t, size_t>, std::pair<std::unique_ptr<char[]>, std::unique_ptr<char[]>>> kept;
};

struct Route
{
    const char* what;
    juce::String (*make) (const Placed& placed);
    const char* before = ""; // what the route's string holds before the bytes are added
};

// A string holding `before`, shared, so that appending makes it a string of its own.
juce::String appendedTo (const char* before)
{
    static const juce::String x ("x"), eAcute (juce::CharPointer_UTF8 ("\xc3\xa9"));
    return std::strcmp (before, "x") == 0 ? x : std::strcmp (before, "\xc3\xa9") == 0 ? eAcute : juce::String (juce::CharPointer_UTF8 (before));
}

const Route routes[] {
    { "String::fromUTF8 (bytes, size)", [] (const Placed& p) {
          return juce::String::fromUTF8 (p.unterminated, (int) p.bytes.size()); } },
    { "String (CharPointer_UTF8 start, end)", [] (const Placed& p) {
          return juce::String (juce::CharPointer_UTF8 (p.unterminated), juce::CharPointer_UTF8 (p.unterminated + p.bytes.size())); } },
    { "String (CharPointer_UTF8, as many characters as bytes)", [] (const Placed& p) {
          return juce::String (juce::CharPointer_UTF8 (p.terminated), p.bytes.size()); } },
    { "String (const std::string&)", [] (const Placed& p) { return juce::String (p.bytes); } },
    { "String += const char*", [] (const Placed& p) {
          auto s = appendedTo ("x");
          s += p.terminated;
          return s; }, "x" },
    { "String << const char*", [] (const Placed& p) {
          auto s = appendedTo ("\xc3\xa9");
          s << p.terminated;
          return s; }, "\xc3\xa9" },
    { "String + const char*", [] (const Placed& p) { return appendedTo ("x") + p.terminated; }, "x" },
    { "String + std::string", [] (const Placed& p) { return appendedTo ("x") + p.bytes; }, "x" },
    { "appendCharPointer (CharPointer_UTF8)", [] (const Placed& p) {
          auto s = appendedTo ("x");
          s.appendCharPointer (juce::CharPointer_UTF8 (p.terminated));
          return s; }, "x" },
    { "appendCharPointer (CharPointer_UTF8 start, end)", [] (const Placed& p) {
          auto s = appendedTo ("x");
          s.appendCharPointer (juce::CharPointer_UTF8 (p.unterminated), juce::CharPointer_UTF8 (p.unterminated + p.bytes.size()));
          return s; }, "x" },
    { "appendCharPointer (CharPointer_UTF8, as many characters as bytes)", [] (const Placed& p) {
          auto s = appendedTo ("x");
          s.appendCharPointer (juce::CharPointer_UTF8 (p.terminated), p.bytes.size());
          return s; }, "x" },
};

// What the route made, when it is not what the constructor makes of the same bytes after what the
// route's string held; empty when it is.
std::string routeProblem (const Route& route, const Placed& placed, const std::string& constructed)
{
    const auto made = route.make (placed);
    const auto* raw = made.toRawUTF8();
    const auto size = std::strlen (raw);
    const auto beforeSize = std::strlen (route.before);
    if (size == beforeSize + constructed.size() && std::memcmp (raw, route.before, beforeSize) == 0
        && std::memcmp (raw + beforeSize, constructed.data(), constructed.size()) == 0)
        return {};
    return std::string (route.what) + " made " + printable (raw) + ", not " + printable (route.before + constructed);
}

// A string's characters by a reading of its own (each lead byte with the continuation bytes it
// announces, any four-byte form among them), or nothing when the bytes are not whole characters.
std::optional<std::vector<juce::juce_wchar>> charactersOf (const std::string& bytes)
{
    std::vector<juce::juce_wchar> characters;
    for (size_t i = 0; i < bytes.size();)
    {
        const auto lead = (unsigned char) bytes[i];
        const size_t extra = lead < 0x80 ? 0 : lead < 0xc2 ? 9 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : lead < 0xf8 ? 3 : 9;
        if (extra == 9 || i + extra >= bytes.size())
            return std::nullopt;
        auto c = (juce::juce_wchar) (extra == 0 ? lead : lead & (0x3f >> extra));
        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = (unsigned char) bytes[i + k];
            if ((next & 0xc0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3f);
        }
        characters.push_back (c);
        i += extra + 1;
    }
    return characters;
}

// The framework's operations on a string, each against what its characters say: they all read
// and write inside the string's room (AddressSanitizer sees that in its build) and agree with
// one another. The first that does not, or empty.
std::string operationProblem (const juce::String& s)
{
    // Run first, so that a string that is not whole meets them too.
    const auto utf32 = s.toUTF32();
    const std::u32string wide (reinterpret_cast<const char32_t*> (s.toWideCharPointer()));
    const auto length = s.length();
    const auto withoutFirst = s.substring (1);
    const auto withoutLast = s.substring (0, length - 1);
    const auto trimmed = (" \t" + s + "\n ").trim();
    const auto replaced = s.replace ("a", "<\xc3\xa9>");
    const auto last = s.getLastCharacter();
    const auto lastFrom1 = s.indexOfChar (1, last);
    const auto indexOfLastFrom1 = s.indexOf (1, juce::String::charToString (last));
    const auto byA = juce::StringArray::fromTokens (s, "a", "");
    const auto byWhitespace = juce::StringArray::fromTokens (s, false);
    const auto pooled = juce::Identifier (s);

    const std::string bytes (s.toRawUTF8());
    const auto characters = charactersOf (bytes);
    if (! characters)
        return "the string is not whole characters: " + printable (bytes);
    const auto n = (int) characters->size();
    if (length != n)
        return "length() " + std::to_string (length) + " for " + std::to_string (n) + " characters";
    for (int i = 0; i < n; ++i)
        if ((juce::juce_wchar) utf32[i] != (*characters)[(size_t) i] || (juce::juce_wchar) wide[(size_t) i] != (*characters)[(size_t) i])
            return "toUTF32/toWideCharPointer differ from the characters at " + std::to_string (i);
    if (utf32[n] != 0 || wide.size() != (size_t) n)
        return "toUTF32/toWideCharPointer end elsewhere";
    const auto firstBytes = n > 0 ? juce::CharPointer_UTF8::getBytesRequiredFor ((*characters)[0]) : 0;
    const auto lastBytes = n > 0 ? juce::CharPointer_UTF8::getBytesRequiredFor ((*characters)[(size_t) n - 1]) : 0;
    if (std::string (withoutFirst.toRawUTF8()) != frameworkString (bytes.substr (firstBytes)))
        return "substring (1) is " + printable (withoutFirst.toStdString());
    if (n > 0 && std::string (withoutLast.toRawUTF8()) != bytes.substr (0, bytes.size() - lastBytes))
        return "substring (0, length() - 1) is " + printable (withoutLast.toStdString());
    if (trimmed != s.trim() || std::string (s.trim().toRawUTF8()).empty() != (bytes.find_first_not_of (" \t\r\n") == std::string::npos))
        return "trim() is " + printable (trimmed.toStdString());
    std::string expectedReplaced;
    for (const auto c : bytes)
        expectedReplaced += c == 'a' ? std::string ("<\xc3\xa9>") : std::string (1, c);
    if (replaced.toStdString() != expectedReplaced)
        return "replace (\"a\", ...) is " + printable (replaced.toStdString());
    int expectedFrom1 = -1;
    for (int i = 1; i < n && expectedFrom1 < 0; ++i)
        if ((*characters)[(size_t) i] == last)
            expectedFrom1 = i;
    if (lastFrom1 != expectedFrom1 || indexOfLastFrom1 != expectedFrom1)
        return "indexOf from 1 is " + std::to_string (lastFrom1) + " and " + std::to_string (indexOfLastFrom1)
             + ", not " + std::to_string (expectedFrom1);
    if (byA.joinIntoString ("a") != s)
        return "the tokens between 'a' joined are " + printable (byA.joinIntoString ("a").toStdString());
    std::string withoutWhitespace;
    for (const auto c : bytes)
        if (std::strchr (" \n\r\t", c) == nullptr)
            withoutWhitespace += c;
    if (byWhitespace.joinIntoString ({}).toStdString() != withoutWhitespace)
        return "the tokens between whitespace are " + printable (byWhitespace.joinIntoString ("|").toStdString());
    if (n > 0 && (pooled.toString() != s || juce::Identifier (s) != pooled))
        return "the pooled string is " + printable (pooled.toString().toStdString());
    return {};
}

// The pooled routes: the same bytes made into an identifier twice give one identifier, holding
// what the constructor makes of them. The first that does not, or empty.
std::string poolProblem (const Placed& placed, const std::string& constructed)
{
    if (constructed.empty())
        return {};
    const auto start = juce::String::CharPointerType (placed.unterminated);
    const auto end = juce::String::CharPointerType (placed.unterminated + placed.bytes.size());
    const juce::Identifier fromText (placed.terminated), again (placed.terminated);
    const juce::Identifier fromRange (start, end), rangeAgain (start, end);
    const auto fromRef = juce::StringPool::getGlobalPool().getPooledString (juce::StringRef (placed.terminated));
    const auto fromString = juce::Identifier (juce::String (juce::CharPointer_UTF8 (constructed.c_str())));
    if (fromText != again || fromRange != rangeAgain)
        return "the same bytes made two identifiers";
    if (fromText != fromString || fromRange != fromString
        || fromRef.getCharPointer().getAddress() != fromString.getCharPointer().getAddress())
        return "the bytes and the string made of them made different identifiers";
    if (fromText.toString().toStdString() != constructed || fromRange.toString().toStdString() != constructed)
        return "the identifiers hold " + printable (fromText.toString().toStdString()) + " and "
             + printable (fromRange.toString().toStdString());
    return {};
}

std::vector<std::string> namedShapes()
{
    return { "abc", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "a\xed\xa0\xbd" "b", "ab\xbf\xbf\xbf\xbf",
             "a\x81\x89", "a \x81\x89 b\tc", "ab\xe2", "\xe2" "a", "ab\xc0\x80" "ccc", "cfg\xf8\x88\x80\x80\x80" "ddd",
             "1\xf0\x93" "222", "\xf4\x90\x80\x80", "\xff" "a", "\xe2\x82\xc3\xa9", "na\xefve caf\xe9", "ab\xf0",
             " \x80 ", "\x85\xa0" "a\xa0\x85",
             // Runs of ASCII longer than a machine word around broken bytes.
             "\xe9t\xe9 in a Latin-1 settings file, \xe0 la carte", "sixteen ASCII bytes\x80", "\xc3sixteen ASCII bytes" };
}
} // namespace

TEST (FrameworkUtf8String, EveryRouteReadsShortByteStringsAndBrokenShapesAsTheConstructor)
{
    // Every string of one or two non-zero bytes, every three bytes drawn from the telling values,
    // the named and the generated broken shapes: each route against the constructor's reading
    // (which the tests above check on every string of up to three bytes). (Every three-byte string through every route took minutes under
    // AddressSanitizer; the telling values reach every branch the reading has.)
    std::map<std::string, std::pair<std::string, int>> problems; // per route: the first, and how many
    Placed placed;
    const auto check = [&] (const std::string& bytes) {
        placed.place (bytes);
        const auto constructed = frameworkString (bytes);
        for (const auto& route : routes)
            if (auto problem = routeProblem (route, placed, constructed); ! problem.empty())
            {
                auto& seen = problems[route.what];
                if (seen.second++ == 0)
                    seen.first = std::move (problem);
            }
    };
    for (int a = 1; a < 256; ++a)
    {
        check (std::string (1, (char) a));
        for (int b = 1; b < 256; ++b)
            check (std::string { (char) a, (char) b });
    }
    for (const auto a : telling)
        for (const auto b : telling)
            for (const auto c : telling)
                check (std::string { (char) a, (char) b, (char) c });
    for (const auto& bytes : namedShapes())
        check (bytes);
    for (const auto& bytes : brokenShapesBetweenAscii())
        check (bytes);
    for (const auto& [what, seen] : problems)
        ADD_FAILURE() << seen.second << " byte strings differ, the first: " << seen.first;
}

TEST (FrameworkUtf8String, WhatEachRouteMakesOfBrokenShapesTheFrameworkWorksOnInsideItsRoom)
{
    auto shapes = namedShapes();
    const auto generated = brokenShapesBetweenAscii();
    shapes.insert (shapes.end(), generated.begin(), generated.begin() + 2000);
    Placed placed;
    for (const auto& bytes : shapes)
    {
        placed.place (bytes);
        const auto constructed = frameworkString (bytes);
        EXPECT_EQ (operationProblem (juce::String (juce::CharPointer_UTF8 (constructed.c_str()))), "") << printable (bytes);
        for (const auto& route : routes)
        {
            EXPECT_EQ (routeProblem (route, placed, constructed), "") << printable (bytes);
            EXPECT_EQ (operationProblem (route.make (placed)), "") << route.what << ": " << printable (bytes);
        }
        EXPECT_EQ (poolProblem (placed, constructed), "") << printable (bytes);
    }
}

TEST (FrameworkUtf8String, TheCasesSeenBreakingTheFramework)
{
    const std::string r = replacement;
    // Four stray continuation bytes after ASCII, given with their length.
    const auto stray = juce::String::fromUTF8 ("ab\xbf\xbf\xbf\xbf", 6);
    const std::u32string expected32 { 'a', 'b', 0xfffd, 0xfffd, 0xfffd, 0xfffd };
    EXPECT_EQ (std::u32string (reinterpret_cast<const char32_t*> (stray.toUTF32().getAddress())), expected32);
    EXPECT_EQ (std::u32string (reinterpret_cast<const char32_t*> (stray.toWideCharPointer())), expected32);

    // Two continuation bytes whose stray decoding is a tab, split at whitespace.
    const auto tokens = juce::StringArray::fromTokens (juce::String::fromUTF8 ("a\x81\x89", 3), false);
    ASSERT_EQ (tokens.size(), 1);
    EXPECT_EQ (printable (tokens[0].toStdString()), printable ("a" + r + r));

    // A lead byte cut short as the last byte of an allocation before its terminator, read up to a
    // number of characters (exactly its characters, and more), and a whole last character without
    // a terminator, read up to exactly its characters.
    Placed placed;
    placed.place ("ab\xe2");
    EXPECT_EQ (printable (juce::String (juce::CharPointer_UTF8 (placed.terminated), 3).toStdString()), printable ("ab" + r));
    EXPECT_EQ (printable (juce::String (juce::CharPointer_UTF8 (placed.terminated), 100).toStdString()), printable ("ab" + r));
    placed.place ("ab\xe2\x82\xac");
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (placed.unterminated), 3).toStdString(), "ab\xe2\x82\xac");
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (placed.unterminated), 2).toStdString(), "ab");
    // The same with runs of ASCII long enough to be read a word at a time.
    const std::string longRuns = "thirty-two bytes of ASCII text, \xe2\x82\xac and sixteen more bytes\xc3\xa9";
    placed.place (longRuns);
    const auto longRunsChars = juce::String (juce::CharPointer_UTF8 (longRuns.c_str())).length();
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (placed.unterminated), (size_t) longRunsChars).toStdString(), longRuns);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (placed.unterminated), 20).toStdString(), longRuns.substr (0, 20));
    // Up to fewer characters than the bytes hold: the first characters as the constructor reads
    // them, made or appended.
    placed.place ("\xe2\x82" "a\xc3\xa9\xf0\x9f");
    const juce::String all (juce::CharPointer_UTF8 (placed.terminated));
    for (int k = 0; k <= all.length() + 1; ++k)
    {
        EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (placed.terminated), (size_t) k), all.substring (0, k)) << k;
        auto appended = appendedTo ("x");
        appended.appendCharPointer (juce::CharPointer_UTF8 (placed.terminated), (size_t) k);
        EXPECT_EQ (appended, "x" + all.substring (0, k)) << k;
    }

    // The same broken bytes made into an identifier twice are one identifier.
    EXPECT_EQ (juce::Identifier ("pool\xe2" "a"), juce::Identifier ("pool\xe2" "a"));
    EXPECT_EQ (juce::Identifier ("pool\xe2" "a").toString().toStdString(), "pool" + r + "a");

    // UTF-8 and what the framework writes (a lone surrogate as its three bytes, a number beyond
    // U+10FFFF as U+FFFD) read back as they are through every route.
    for (const std::string& text : std::vector<std::string> { "plain", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
                                                              juce::String::charToString (0xd800).toStdString() + "x",
                                                              "a" + juce::String::charToString (0x1fffff).toStdString() })
    {
        placed.place (text);
        for (const auto& route : routes)
            EXPECT_EQ (routeProblem (route, placed, text), "") << printable (text);
        EXPECT_EQ (poolProblem (placed, text), "") << printable (text);
    }
    const auto beyond = juce::String::charToString (0x1fffff) + "x";
    EXPECT_EQ (printable ((beyond + beyond).substring (1, 3).toStdString()), printable ("x" + r));
}

TEST (FrameworkUtf8String, EveryFourByteFormReadsAsTheConstructorReadsItThroughEveryRoute)
{
    // Every first byte of a four-byte form and beyond (F0 to FF), every second byte (which sets
    // whether the form is short, whole or beyond U+10FFFF), the third and fourth each the lowest
    // or highest continuation byte or ASCII: alone, between ASCII and twice in a row.
    std::map<std::string, std::pair<std::string, int>> problems; // per route: the first, and how many
    Placed placed;
    const unsigned char lastBytes[] { 0x80, 0xbf, 'a' };
    for (int lead = 0xf0; lead <= 0xff; ++lead)
        for (int second = 1; second < 256; ++second)
            for (const auto third : lastBytes)
                for (const auto fourth : lastBytes)
                {
                    const std::string form { (char) lead, (char) second, (char) third, (char) fourth };
                    for (const auto& bytes : { form, "a" + form + "b", form + form })
                    {
                        placed.place (bytes);
                        const auto constructed = frameworkString (bytes);
                        for (const auto& route : routes)
                            if (auto problem = routeProblem (route, placed, constructed); ! problem.empty())
                            {
                                auto& seen = problems[route.what];
                                if (seen.second++ == 0)
                                    seen.first = std::move (problem);
                            }
                        if (auto problem = poolProblem (placed, constructed); ! problem.empty())
                        {
                            auto& seen = problems["the pool"];
                            if (seen.second++ == 0)
                                seen.first = printable (bytes) + ": " + problem;
                        }
                    }
                }
    for (const auto& [what, seen] : problems)
        ADD_FAILURE() << seen.second << " byte strings differ, the first: " << seen.first;

    // What a route made is read as it is by the string's own operations.
    const auto made = juce::String::fromUTF8 ("a\xf7\xbf\xbf\xbf" "b", 6);
    EXPECT_EQ (printable (made.toStdString()), printable ("a" + replacement + "b"));
    EXPECT_EQ (printable (made.substring (1).toStdString()), printable (replacement + "b"));
    EXPECT_EQ (made.length(), 3);
}

namespace
{
// What the reading rule makes of any bytes, by a plain decoder of the test's own that shares
// nothing with the framework's reading: each lead byte takes the continuation bytes after it, up
// to as many as it announces (F8 to FF announce three, as F0 to F7 do); what that gives is kept
// as its bytes when it is complete, in its shortest form and at most U+10FFFF (a surrogate
// included), and is one U+FFFD otherwise, as is a continuation byte on its own. A zero byte ends
// the text.
std::string plainlyDecoded (const std::string& bytes)
{
    static const juce::uint32 shortest[] { 0, 0x80, 0x800, 0x10000 };
    std::string text;
    for (size_t i = 0; i < bytes.size() && bytes[i] != 0;)
    {
        const auto lead = (unsigned char) bytes[i];
        if (lead < 0x80)
        {
            text += (char) lead;
            ++i;
            continue;
        }
        const size_t announced = lead < 0xc0 ? 0 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : 3;
        auto number = (juce::uint32) (lead & (0x7f >> (announced + 1)));
        size_t taken = 0;
        while (taken < announced && i + 1 + taken < bytes.size() && ((unsigned char) bytes[i + 1 + taken] & 0xc0) == 0x80)
            number = (number << 6) | ((unsigned char) bytes[i + 1 + taken++] & 0x3f);
        const bool whole = announced > 0 && taken == announced && lead < 0xf8 && number >= shortest[announced] && number <= 0x10ffff;
        text += whole ? bytes.substr (i, 1 + taken) : replacement;
        i += 1 + taken;
    }
    return text;
}
} // namespace

TEST (FrameworkUtf8String, EachPlaceInARunOfAsciiReadsAsAPlainDecoderReadsIt)
{
    // The reading checks runs of ASCII eight bytes at a time, and the constructor and the routes
    // share that check, so here they are held to the plain decoder above: each shape, broken and
    // whole, after 0 to 24 bytes of ASCII (the first byte of a run, then each byte of three
    // words), at the start and after a character of two bytes, followed by more ASCII, in bytes
    // that start at each of eight alignments.
    const std::vector<std::string> shapes {
        "\x80", "\xbf", "\xc0\x80", "\xc1\xbf", "\xc2", "\xdf" "a", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xe2\x82",
        "\xef", "\xf0\x80\x80\x80", "\xf0\x93", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80",
        "\xfe", "\xff\xff",
        // Whole: two, three and four bytes, an encoded surrogate (kept), the last ASCII byte.
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xed\xa0\x80", "\x7f",
    };
    const std::string starts[] { "", "\xc3\xa9" };
    const std::string ascii = "the quick brown fox jumps over";

    std::map<std::string, std::pair<std::string, int>> problems; // per reader: the first, and how many
    const auto note = [&problems] (const std::string& who, std::string problem) {
        auto& seen = problems[who];
        if (seen.second++ == 0)
            seen.first = std::move (problem);
    };
    Placed placed;
    int strings = 0;
    for (size_t alignment = 0; alignment < 8; ++alignment)
        for (const auto& start : starts)
            for (size_t before = 0; before <= 24; ++before)
                for (const auto& shape : shapes)
                {
                    const auto bytes = start + ascii.substr (0, before) + shape + ascii.substr (0, 20);
                    placed.place (bytes, alignment);
                    ++strings;
                    const auto expected = plainlyDecoded (bytes);
                    const std::string constructed (juce::String (juce::CharPointer_UTF8 (placed.terminated)).toRawUTF8());
                    if (constructed != expected)
                        note ("String (CharPointer_UTF8)", printable (bytes) + " made " + printable (constructed)
                                                               + ", not " + printable (expected));
                    for (const auto& route : routes)
                        if (auto problem = routeProblem (route, placed, expected); ! problem.empty())
                            note (route.what, printable (bytes) + ": " + problem);
                    if (auto problem = poolProblem (placed, expected); ! problem.empty())
                        note ("the pool", printable (bytes) + ": " + problem);
                }
    for (const auto& [who, seen] : problems)
        ADD_FAILURE() << who << ": " << seen.second << " of " << strings << " byte strings differ, the first: " << seen.first;
}

TEST (FrameworkUtf8String, ANumberBeyondUnicodeIsWrittenAsTheReplacementCharacter)
{
    // A character number made into text by the framework (a character of its own, UTF-32 text, an
    // appended character, a numeric reference in XML, in an attribute and in text) is written as
    // UTF-8 has it, and a number beyond U+10FFFF as U+FFFD, which is what the constructor reads
    // the four-byte form of such a number as.
    struct Case
    {
        juce::juce_wchar number;
        std::string written;
    };
    const Case cases[] {
        { 0x10ffff, "\xf4\x8f\xbf\xbf" },
        { 0x110000, replacement },
        { 0x10ffff + 0x10000, replacement },
        { 0x1fffff, replacement },
        { 0x200000, replacement },
        { (juce::juce_wchar) 0x7fffffff, replacement },
        { (juce::juce_wchar) 0xffffffffu, replacement },
    };
    for (const auto& c : cases)
    {
        const auto number = (juce::uint32) c.number;
        SCOPED_TRACE (number);
        const juce::juce_wchar utf32[] { c.number, 0 };
        auto appended = juce::String ("a");
        appended += c.number;
        const auto reference = "&#" + std::to_string (number) + ";";
        const auto xml = juce::parseXML (juce::String ("<e a=\"" + reference + "\">" + reference + "</e>"));
        ASSERT_NE (xml, nullptr);

        EXPECT_EQ (printable (juce::String::charToString (c.number).toStdString()), printable (c.written));
        EXPECT_EQ (printable (juce::String (juce::CharPointer_UTF32 (utf32)).toStdString()), printable (c.written));
        EXPECT_EQ (printable (appended.toStdString()), printable ("a" + c.written));
        EXPECT_EQ (printable (xml->getStringAttribute ("a").toStdString()), printable (c.written));
        EXPECT_EQ (printable (xml->getAllSubText().toStdString()), printable (c.written));
        EXPECT_EQ (juce::CharPointer_UTF8::getBytesRequiredFor (c.number), c.written.size());
        if (number >= 0x10000 && number <= 0x1fffff)
        {
            // The four-byte form of the number, as UTF-8's scheme would give it.
            const std::string form { (char) (0xf0 | (number >> 18)), (char) (0x80 | ((number >> 12) & 0x3f)),
                                     (char) (0x80 | ((number >> 6) & 0x3f)), (char) (0x80 | (number & 0x3f)) };
            EXPECT_EQ (printable (frameworkString (form)), printable (c.written));
        }
    }
}

// The framework's blanks and letter case are a UTF-8 locale's whatever C locale the host left the
// process in: in "C" the C library knows only ASCII's, so trim, toLowerCase and equalsIgnoreCase
// read one text differently by host. Checked against the C library's C.UTF-8 for every code
// point, with the process in "C" and in C.UTF-8.
TEST (FrameworkText, BlanksAndLetterCaseAreAUtf8LocalesInEveryLocale)
{
    const locale_t utf8 = newlocale (LC_ALL_MASK, "C.UTF-8", nullptr);
    ASSERT_NE (utf8, (locale_t) nullptr);
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    for (const char* processLocale : { "C", "C.UTF-8" })
    {
        ASSERT_NE (std::setlocale (LC_ALL, processLocale), nullptr) << processLocale;
        int differing = 0;
        for (juce::juce_wchar c = 1; c <= 0x10ffff && differing < 10; ++c)
        {
            const bool blank = iswspace_l ((wint_t) c, utf8) != 0;
            const auto lower = (juce::juce_wchar) towlower_l ((wint_t) c, utf8);
            const auto upper = (juce::juce_wchar) towupper_l ((wint_t) c, utf8);
            if (juce::CharacterFunctions::isWhitespace (c) != blank || juce::CharacterFunctions::toLowerCase (c) != lower
                || juce::CharacterFunctions::toUpperCase (c) != upper)
            {
                ++differing;
                ADD_FAILURE() << processLocale << ": U+" << juce::String::toHexString ((int) c).toUpperCase()
                              << " blank " << juce::CharacterFunctions::isWhitespace (c) << " (" << blank << "), lower U+"
                              << juce::String::toHexString ((int) juce::CharacterFunctions::toLowerCase (c))
                              << " (U+" << juce::String::toHexString ((int) lower) << "), upper U+"
                              << juce::String::toHexString ((int) juce::CharacterFunctions::toUpperCase (c)) << " (U+"
                              << juce::String::toHexString ((int) upper) << ")";
            }
        }

        // What the strings make of it.
        const auto u = [] (const char* utf8Text) { return juce::String::fromUTF8 (utf8Text); };
        EXPECT_EQ (u ("\xe3\x80\x80Lead\xe2\x80\xa9").trim(), "Lead") << processLocale;
        EXPECT_EQ (u ("\xc2\xa0Lead").trim(), u ("\xc2\xa0Lead")) << processLocale;
        EXPECT_EQ (u ("\xc3\x84" "b \xc3\x89" "clat \xce\xa3").toLowerCase(), u ("\xc3\xa4" "b \xc3\xa9" "clat \xcf\x83")) << processLocale;
        EXPECT_TRUE (u ("Sch\xc3\xb6n").containsIgnoreCase (u ("SCH\xc3\x96N"))) << processLocale;
    }
    std::setlocale (LC_ALL, previous.c_str());
    freelocale (utf8);
}

// The framework's number reader holds a text's exponent however many digits it has: it wrapped
// in an int ("1e4294967297" read 10), read zero with a large exponent as infinite, and wrote a
// whole number of more than about a thousand digits with an exponent that is no number (1e17).
TEST (FrameworkText, NumbersWithExponentsOfAnyLength)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { juce::String text; double value; };
    const Case cases[] = {
        { "1e4294967297", inf },               { "-5e4294967298", -inf },        { "2e-4294967297", 0.0 },
        { "1e-99999999999999999999", 0.0 },   { "0e466", 0.0 },                 { "-0e4294967297", -0.0 },
        { "0.000e99999999999999", 0.0 },      { "1e00000000000000000001", 10.0 }, { "5e-0000000000000000001", 0.5 },
        { "1" + juce::String::repeatedString ("0", 1500), inf },
        { "-1" + juce::String::repeatedString ("0", 1500) + ".5", -inf },
        { "1" + juce::String::repeatedString ("0", 300), 1e300 },
        { "1" + juce::String::repeatedString ("0", 1500) + "e-1490", 1e10 },
        { "2.5e3", 2500.0 },                   { "  -7e-1 dB", -0.7 },
    };
    for (const auto& c : cases)
    {
        const double read = c.text.getDoubleValue();
        EXPECT_EQ (read, c.value) << c.text.substring (0, 40);
        EXPECT_EQ (std::signbit (read), std::signbit (c.value)) << c.text.substring (0, 40);
    }
}
