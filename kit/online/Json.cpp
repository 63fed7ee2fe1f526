/*
 * Parses a fetched feed into a juce::var, and writes and compares such values in a canonical JSON
 * form. readJsonObject turns the carried String back into its bytes and has a Reader walk them
 * with an explicit stack of open levels, not recursion. The Reader refuses anything outside strict
 * JSON with a reason and a position, and it requires an object at the top. canonicalJson and
 * writeCanonicalJson write a value with sorted member names and no blanks. sameJsonValue compares
 * two values kind by kind and names the path of the first difference.
 */
#include "kit/online/Json.h"

#include "kit/online/Fetch.h"

#include "kit/services/TextRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vellun::online
{
namespace
{
// The feed's text: strict UTF-8 without a NUL in any form. A NUL byte reaches us as C0 80 (see
// carriedBytes), told as a NUL.
constexpr auto feedText = vellun::text::Utf8Rules().withNulAsC080();

// Reads one JSON text from raw bytes in a single pass. The first refusal stores its reason in why
// and ends the read, so each caller checks why after every sub-read.
class Reader
{
public:
    // The bytes the text carries (see bytesAsText), not the text as decoded.
    Reader (std::string_view text, int limit)
        : p (reinterpret_cast<const unsigned char*> (text.data())),
          end (p + text.size()),
          maxDepth (limit)
    {
    }

    // Any recorded reason wins: the partial result is dropped and a void var is returned, so a
    // caller tests failure, not the value.
    juce::var read (juce::String& failure)
    {
        auto result = readValue();
        failure = why;
        return failure.isEmpty() ? result : juce::var();
    }

private:
    // One open array or object, and for an object the name of the member being read.
    struct Level
    {
        // An array var or a DynamicObject var, filled in place as its values finish.
        juce::var container;
        // Set when a member name is read and used when that member's value is placed; the next
        // name overwrites it.
        juce::Identifier name;
    };

    juce::var readValue()
    {
        // A UTF-8 byte order mark is refused rather than skipped, so a feed starting with EF BB BF
        // fails at character 1.
        if (end - p >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
            return refuse ("a byte order mark");

        // valueOrClose right after '[' and nameOrClose right after '{' admit an empty container.
        // After a comma only value or name is allowed, so [1,] and {"a":1,} are refused.
        enum { value, valueOrClose, nameOrClose, name, colon, commaOrClose } expect = value;
        std::vector<Level> open;
        juce::var done; // the outermost value
        bool haveDone = false;
        for (;;)
        {
            skipBlanks();
            if (haveDone)
            {
                if (p != end)
                    return refuse ("expected the end of the text");
                // A top-level array, string or number is read in full and then failed without a
                // position.
                if (done.getDynamicObject() == nullptr)
                    return fail ("the answer is not a JSON object");
                return done;
            }

            // -1 stands for the end of the text and matches no expected character.
            const int c = p == end ? -1 : *p;
            const bool isArray = ! open.empty() && open.back().container.isArray();
            // Only the close matching the innermost level's kind, and only where a close may come,
            // ends the level. A ']' inside an object, or a close where a colon or value is due,
            // falls through to the switch and is refused there.
            if (c == (isArray ? ']' : '}') && (expect == valueOrClose || expect == nameOrClose || expect == commaOrClose))
            {
                step();
                auto finished = std::move (open.back().container);
                open.pop_back();
                // The finished container goes into its parent, or becomes the outermost value when
                // no level is left open.
                haveDone = place (open, done, std::move (finished));
                expect = commaOrClose;
                continue;
            }

            switch (expect)
            {
                case value:
                case valueOrClose:
                {
                    if (c == '[' || c == '{')
                    {
                        // maxDepth counts open containers: with 2, the text {"a":{"b":[]}} is
                        // refused at its '['.
                        if ((int) open.size() >= maxDepth)
                            return fail ("the answer nests deeper than " + juce::String (maxDepth) + " levels");
                        step();
                        open.push_back ({ c == '[' ? juce::var (juce::Array<juce::var>()) : juce::var (new juce::DynamicObject()), {} });
                        expect = c == '[' ? valueOrClose : nameOrClose;
                        continue;
                    }
                    juce::var scalar;
                    if (c == '"')
                        scalar = readString();
                    else if (c == '-' || isDigit (c))
                        scalar = readNumber();
                    else if (c == 't' || c == 'f' || c == 'n')
                        scalar = readWord (c == 't' ? "true" : c == 'f' ? "false" : "null");
                    else
                        return refuse ("expected a value");
                    // A scalar reader records its own refusal in why and returns a void var, which
                    // must not be placed.
                    if (why.isNotEmpty())
                        return {};
                    haveDone = place (open, done, std::move (scalar));
                    expect = commaOrClose;
                    break;
                }
                case name:
                case nameOrClose:
                {
                    if (c != '"')
                        return refuse ("expected a member name");
                    // A name written as two adjacent quotes is refused before it is read.
                    if (end - p >= 2 && p[1] == '"')
                        return refuse ("an empty member name");
                    const auto at = p;
                    const int atIndex = index;
                    const auto text = readString();
                    if (why.isNotEmpty())
                        return {};
                    juce::Identifier member (text.toString());
                    // A repeated name is refused at the second occurrence's opening quote, not
                    // where reading stopped after it.
                    if (open.back().container.getDynamicObject()->hasProperty (member))
                        return refuseAt (at, atIndex, "a member name given twice");
                    open.back().name = member;
                    expect = colon;
                    break;
                }
                case colon:
                    if (c != ':')
                        return refuse ("expected ':'");
                    step();
                    expect = value;
                    break;
                case commaOrClose:
                    if (c != ',')
                        return refuse (isArray ? "expected ',' or ']'" : "expected ',' or '}'");
                    // After a comma an array wants a value and an object a name; these plain
                    // states accept no close.
                    step();
                    expect = isArray ? value : name;
                    break;
            }
        }
    }

    // Puts a finished value into the level it belongs to, or makes it the outermost value; true
    // for the outermost.
    static bool place (std::vector<Level>& open, juce::var& done, juce::var v)
    {
        if (open.empty())
        {
            done = std::move (v);
            return true;
        }
        if (auto* array = open.back().container.getArray())
            array->add (std::move (v));
        else
            open.back().container.getDynamicObject()->setProperty (open.back().name, std::move (v));
        return false;
    }

    static bool isDigit (int c) { return c >= '0' && c <= '9'; }
    bool atDigit() const { return p != end && isDigit (*p); }

    // Moves past one byte; the character count moves at each byte that starts a character.
    void step()
    {
        // index counts characters, not bytes: a two-byte character moves p twice but index once,
        // because the byte after its lead byte is a continuation byte.
        ++p;
        if (p != end && (*p & 0xc0) != 0x80)
            ++index;
    }

    void skipBlanks()
    {
        // Only the four JSON blanks are skipped; any other byte is left for the grammar or the
        // UTF-8 check.
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            step();
    }

    // A reason with where the reading stopped. What stands there is told as broken UTF-8 when
    // it is, else as the grammar's complaint.
    juce::var refuse (const juce::String& what)
    {
        if (p != end)
        {
            const char* broken = nullptr;
            // Broken UTF-8 at the stopping point is reported with a 1-based byte offset, since it
            // has no character position.
            if (vellun::text::utf8SequenceLength (p, end, feedText, broken) == 0)
                return fail ("the answer is not UTF-8: " + juce::String (broken) + " at byte " + juce::String (byteIndex()));
        }
        const auto where = p == end ? juce::String ("the end of the text") : "character " + juce::String (index);
        return fail ("the answer is not JSON: " + what + " at " + where);
    }

    juce::var refuseAt (const unsigned char* at, int atIndex, const juce::String& what)
    {
        // Rewinds to where a token began, so the message points at its start: for 1e100000 it
        // names the '1', not the digit where the limit was passed.
        p = at;
        index = atIndex;
        return refuse (what);
    }

    juce::var fail (const juce::String& reason)
    {
        why = reason;
        return {};
    }

    // Counts from 1, like index.
    juce::int64 byteIndex() const { return (juce::int64) (p - start) + 1; }

    juce::var readWord (const char* word)
    {
        const auto at = p;
        const int atIndex = index;
        const bool isTrue = *word == 't', isFalse = *word == 'f';
        // Each byte of the word must follow in turn; nul or nulx rewinds and is refused as no
        // value at its first letter.
        for (; *word != 0; ++word, step())
            if (p == end || *p != (unsigned char) *word)
                return refuseAt (at, atIndex, "expected a value");
        return isTrue ? juce::var (true) : isFalse ? juce::var (false) : juce::var();
    }

    juce::var readNumber()
    {
        const auto at = p;
        const int atIndex = index;
        const bool negative = *p == '-';
        if (negative)
        {
            step();
            if (! atDigit())
                return refuse ("no digit after '-'");
        }
        // The whole part's magnitude, summed only while it stays within 64 bits.
        juce::uint64 magnitude = 0;
        bool beyond64Bits = false;
        constexpr auto largest = (juce::uint64) std::numeric_limits<juce::int64>::max();
        const auto wholeStart = p;
        if (*p == '0')
        {
            step();
            if (atDigit())
                return refuse ("a number with a leading zero");
        }
        for (; atDigit(); step())
        {
            const auto digit = (juce::uint64) (*p - '0');
            // The test is true exactly when magnitude * 10 + digit would pass 2^63 - 1, and it
            // never overflows itself. For example, 922337203685477580 followed by 7 still fits,
            // and followed by 8 it does not. The remaining digits are still consumed.
            if (! beyond64Bits && magnitude > (largest - digit) / 10)
                beyond64Bits = true;
            if (! beyond64Bits)
                magnitude = magnitude * 10 + digit;
        }
        const auto wholeDigits = p - wholeStart;
        bool whole = true;
        // Digits of the fraction before its first one that is not zero, when the whole part is 0.
        juce::int64 leadingFractionZeros = 0;
        if (p != end && *p == '.')
        {
            whole = false;
            step();
            if (! atDigit())
                return refuse ("no digit after '.'");
            // significant starts true for a nonzero whole part, so zeros are counted only for
            // numbers like 0.00012, where they come to 3.
            bool significant = magnitude != 0;
            for (; atDigit(); step())
            {
                significant = significant || *p != '0';
                if (! significant)
                    ++leadingFractionZeros;
            }
        }
        int exponent = 0;
        if (p != end && (*p == 'e' || *p == 'E'))
        {
            whole = false;
            step();
            const bool negativeExponent = p != end && *p == '-';
            if (p != end && (*p == '+' || *p == '-'))
                step();
            if (! atDigit())
                return refuse ("no digit in the exponent");
            for (; atDigit(); step())
                if ((exponent = exponent * 10 + (int) (*p - '0')) > 99999)
                    return refuseAt (at, atIndex, "an exponent beyond 99999");
            if (negativeExponent)
                exponent = -exponent;
        }
        // This refusal waits until the fraction and exponent are read, so its message can tell
        // whether the number was whole.
        if (beyond64Bits)
            return refuseAt (at, atIndex, whole ? "a whole number beyond 64 bits" : "a number whose whole part is beyond 64 bits");

        if (whole)
        {
            const auto value = negative ? -(juce::int64) magnitude : (juce::int64) magnitude;
            // A value that fits an int is stored as an int, any other as an int64: 42 gives an
            // int, 3000000000 an int64. same() treats these as different kinds.
            if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                return (int) value;
            return value;
        }

        double value = 0;
        // The whole token, sign included, is converted at once, so the double is rounded from all
        // its decimal digits.
        const auto result = std::from_chars (reinterpret_cast<const char*> (at), reinterpret_cast<const char*> (p), value);
        if (result.ec == std::errc::result_out_of_range)
        {
            // Outside a double's range: the power of ten of the first digit that is not zero tells
            // which end. Below it the number is ±0, which the canonical form writes as itself;
            // beyond it there is no double and no JSON text for one.
            const auto power = magnitude != 0 ? (juce::int64) wholeDigits - 1 + exponent : exponent - leadingFractionZeros - 1;
            if (power > 0)
                return refuseAt (at, atIndex, "a number beyond a double's range");
            value = negative ? -0.0 : 0.0;
        }
        return value;
    }

    int hexDigit()
    {
        // A byte that is not a hex digit is not consumed, so a refusal points at it.
        const int digit = p == end ? -1 : juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *p);
        if (digit >= 0)
            step();
        return digit;
    }

    // Four hex digits as one UTF-16 unit, or -1.
    int readUnit()
    {
        int unit = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int digit = hexDigit();
            if (digit < 0)
                return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    }

    void append (juce::juce_wchar c)
    {
        // Four bytes hold any code point in UTF-8; only the bytes the character needs are
        // appended.
        char encoded[4] = {};
        juce::CharPointer_UTF8 out (encoded);
        out.write (c);
        bytes.append (encoded, juce::CharPointer_UTF8::getBytesRequiredFor (c));
    }

    // A quoted string, its escapes replaced; `why` says why it is not one.
    juce::var readString()
    {
        // bytes is shared by every string the Reader reads, so it is cleared at each opening
        // quote.
        bytes.clear();
        step();
        for (;;)
        {
            if (p == end)
                return refuse ("an unfinished string");
            const auto c = *p;
            if (c == '"')
            {
                step();
                return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
            }
            // Raw bytes below 0x20, tab and newline included, must be escaped inside a string.
            if (c < 0x20)
                return refuse ("a control character in a string");
            if (c >= 0x80)
            {
                const char* broken = nullptr;
                // A byte from 0x80 up must begin a whole character under feedText; the character
                // is copied byte for byte. On failure, refuse finds the same broken sequence and
                // reports it by byte offset.
                const auto length = vellun::text::utf8SequenceLength (p, end, feedText, broken);
                if (length == 0)
                    return refuse ({});
                bytes.append (reinterpret_cast<const char*> (p), length);
                for (size_t k = 0; k < length; ++k)
                    step();
                continue;
            }
            if (c != '\\')
            {
                bytes.push_back ((char) c);
                step();
                continue;
            }

            const auto escape = p;
            const int escapeIndex = index;
            step();
            if (p == end)
                return refuse ("an unfinished string");
            // The two tables pair up by index: the k-th escape letter stands for the k-th byte, so
            // \n gives a newline byte.
            static constexpr char escapes[] = "\"\\/bfnrt";
            static constexpr char replaced[] = "\"\\/\b\f\n\r\t";
            bool simple = false;
            for (int k = 0; escapes[k] != 0 && ! simple; ++k)
            {
                if (*p == (unsigned char) escapes[k])
                {
                    bytes.push_back (replaced[k]);
                    simple = true;
                }
            }
            if (simple)
            {
                step();
                continue;
            }
            if (*p != 'u')
                return refuse ("an escape JSON does not have");
            step();
            const int unit = readUnit();
            if (unit < 0)
                return refuse ("a \\u escape without four hex digits");
            // Refused at its backslash, since a juce::String cannot hold a NUL.
            if (unit == 0)
                return refuseAt (escape, escapeIndex, "an escaped NUL");
            if (unit >= 0xdc00 && unit <= 0xdfff)
                return refuseAt (escape, escapeIndex, "an escaped surrogate without its pair");
            // A unit outside both surrogate ranges is a character on its own.
            if (unit < 0xd800 || unit > 0xdbff)
            {
                append ((juce::juce_wchar) unit);
                continue;
            }
            if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                return refuseAt (escape, escapeIndex, "an escaped surrogate without its pair");
            step();
            step();
            const int low = readUnit();
            if (low < 0)
                return refuse ("a \\u escape without four hex digits");
            if (low < 0xdc00 || low > 0xdfff)
                return refuseAt (escape, escapeIndex, "an escaped surrogate without its pair");
            append ((juce::juce_wchar) (0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00)));
        }
    }

    const unsigned char* p;
    // p is declared before start, so start takes the first byte and stays there for byteIndex.
    const unsigned char* const start = p;
    const unsigned char* const end;
    const int maxDepth;
    int index = 1; // the character p is at, counted from 1
    juce::String why;
    std::string bytes; // the string being read
};
} // namespace

juce::var readJsonObject (const juce::String& text, int maxDepth, juce::String& failure)
{
    // bytes must outlive the Reader, which only points into it; both last until the end of this
    // statement.
    const auto bytes = carriedBytes (text);
    return Reader (bytes, maxDepth).read (failure);
}

//==============================================================================
namespace
{
// A juce::String's own bytes (it holds no NUL, so they end at the first one).
std::string_view bytesOf (const juce::String& text) { return text.toRawUTF8(); }

// Escapes only the quote, the backslash and bytes below 0x20. Every other byte goes out as it is,
// UTF-8 beyond ASCII included, so each string has one spelling.
void writeString (std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text)
    {
        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if ((unsigned char) c < 0x20)
                {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[((unsigned char) c) >> 4];
                    out += hex[c & 0x0f];
                }
                else
                    out += c;
        }
    }
    out += '"';
}

using Members = std::vector<std::pair<std::string_view, const juce::var*>>;

// An object's members in canonical order (UTF-8's byte order is code point order), but `skip`.
Members sortedMembers (const juce::DynamicObject& object, const juce::Identifier* skip)
{
    Members members;
    for (const auto& property : object.getProperties())
        if (skip == nullptr || property.name != *skip)
            members.emplace_back (bytesOf (property.name.toString()), &property.value);
    // Names within one object are distinct, so this order is total and the output does not depend
    // on the order the members were added.
    std::sort (members.begin(), members.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    return members;
}

void writeDouble (std::string& out, double value)
{
    if (! std::isfinite (value))
    {
        out += "null"; // no JSON text stands for it; it does not read back as itself
        return;
    }
    char buffer[40];
    // Without a format, to_chars writes the shortest text that reads back as the same double.
    auto* last = std::to_chars (buffer, buffer + sizeof (buffer), value).ptr;
    if (std::find_if (buffer, last, [] (char c) { return c == '.' || c == 'e'; }) == last)
    {
        // Written as a whole number, it would read back as an integer: below 2^63 it keeps its
        // digits and gains ".0"; from there on, where the reader takes no whole part, it is
        // written with an exponent.
        if (std::abs (value) < 9223372036854775808.0)
        {
            out.append (buffer, last);
            out += ".0";
            return;
        }
        // 2^63 first comes out as 9223372036854775808, with no '.', so it is rewritten as
        // 9.223372036854776e+18.
        last = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::scientific).ptr;
    }
    out.append (buffer, last);
}

void writeValue (std::string& out, const juce::var& value, const juce::Identifier* skip)
{
    if (value.isBool())
        out += static_cast<bool> (value) ? "true" : "false";
    else if (value.isInt() || value.isInt64())
    {
        // 24 bytes hold any int64 in decimal; the longest, with its sign, is 20 characters.
        char buffer[24];
        out.append (buffer, std::to_chars (buffer, buffer + sizeof (buffer), static_cast<juce::int64> (value)).ptr);
    }
    else if (value.isDouble())
        writeDouble (out, static_cast<double> (value));
    else if (value.isString())
        writeString (out, bytesOf (value.toString()));
    else if (const auto* array = value.getArray())
    {
        out += '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';
            writeValue (out, array->getReference (i), nullptr);
        }
        out += ']';
    }
    else if (const auto* object = value.getDynamicObject())
    {
        // skip is used only here, for the value passed in; members and elements are written with
        // nullptr, so only a top-level member can be left out.
        const auto members = sortedMembers (*object, skip);
        out += '{';
        for (size_t i = 0; i < members.size(); ++i)
        {
            if (i > 0)
                out += ',';
            writeString (out, members[i].first);
            out += ':';
            writeValue (out, *members[i].second, nullptr);
        }
        out += '}';
    }
    else
        out += "null";
}

// The kinds the writer gives JSON text. A var of any other kind, such as a method or binary data,
// makes same() false even against itself.
bool isJsonKind (const juce::var& v)
{
    return v.isVoid() || v.isBool() || v.isInt() || v.isInt64() || v.isDouble() || v.isString() || v.isArray()
           || v.getDynamicObject() != nullptr;
}

bool same (const juce::var& a, const juce::var& b, juce::String& where)
{
    if (! isJsonKind (a) || ! isJsonKind (b))
        return false;
    // Each test both checks and settles its kind, so values of different kinds are unequal: int 5
    // differs from int64 5 and from double 5.0.
    if (a.isVoid() || b.isVoid())
        return a.isVoid() && b.isVoid();
    if (a.isBool() || b.isBool())
        return a.isBool() && b.isBool() && static_cast<bool> (a) == static_cast<bool> (b);
    if (a.isInt() || b.isInt())
        return a.isInt() && b.isInt() && static_cast<int> (a) == static_cast<int> (b);
    if (a.isInt64() || b.isInt64())
        return a.isInt64() && b.isInt64() && static_cast<juce::int64> (a) == static_cast<juce::int64> (b);
    if (a.isDouble() || b.isDouble())
    {
        if (! a.isDouble() || ! b.isDouble())
            return false;
        // Doubles compare by bit pattern: 0.0 and -0.0 differ, and a NaN equals a NaN with the
        // same bits.
        const double x = a, y = b;
        juce::uint64 bitsX = 0, bitsY = 0;
        std::memcpy (&bitsX, &x, sizeof (x));
        std::memcpy (&bitsY, &y, sizeof (y));
        return bitsX == bitsY;
    }
    if (a.isString() || b.isString())
        return a.isString() && b.isString() && bytesOf (a.toString()) == bytesOf (b.toString());

    const auto* arrayA = a.getArray();
    const auto* arrayB = b.getArray();
    if (arrayA != nullptr || arrayB != nullptr)
    {
        if (arrayA == nullptr || arrayB == nullptr || arrayA->size() != arrayB->size())
            return false;
        for (int i = 0; i < arrayA->size(); ++i)
        {
            // The path is built from the inside out, each level prepending its step, so a
            // differing third element of member notes gives /notes/2.
            if (! same (arrayA->getReference (i), arrayB->getReference (i), where))
            {
                where = "/" + juce::String (i) + where;
                return false;
            }
        }
        return true;
    }

    // Two objects: the same names, each with the same value.
    const auto membersA = sortedMembers (*a.getDynamicObject(), nullptr);
    const auto membersB = sortedMembers (*b.getDynamicObject(), nullptr);
    // Both lists are sorted, so walking them together finds the first name, in order, that only
    // one side has. For names a, c against a, b, the walk stops at index 1 and reports /b.
    for (size_t i = 0; i < std::max (membersA.size(), membersB.size()); ++i)
    {
        if (i >= membersA.size() || i >= membersB.size() || membersA[i].first != membersB[i].first)
        {
            // The first name, in order, that only one of them has.
            const auto& other = i >= membersA.size() ? membersB[i] : i >= membersB.size() ? membersA[i]
                                : std::min (membersA[i], membersB[i]);
            where = "/" + juce::String::fromUTF8 (other.first.data(), (int) other.first.size());
            return false;
        }
        if (! same (*membersA[i].second, *membersB[i].second, where))
        {
            where = "/" + juce::String::fromUTF8 (membersA[i].first.data(), (int) membersA[i].first.size()) + where;
            return false;
        }
    }
    return true;
}
} // namespace

// Appends to out rather than replacing it, so a caller can build a larger text around the value;
// skip leaves out that member of the outermost object only.
void writeCanonicalJson (std::string& out, const juce::var& value, const juce::Identifier* skip)
{
    writeValue (out, value, skip);
}

// The same text as writeCanonicalJson with nothing skipped, given as a String.
juce::String canonicalJson (const juce::var& value)
{
    std::string out;
    writeValue (out, value, nullptr);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

// where may be null and is written only on a difference; an empty path means the outermost values
// themselves differ.
bool sameJsonValue (const juce::var& a, const juce::var& b, juce::String* where)
{
    juce::String path;
    if (same (a, b, path))
        return true;
    if (where != nullptr)
        *where = path;
    return false;
}
} // namespace vellun::online
