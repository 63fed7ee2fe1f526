#include "kit/services/TextRules.h"

#include <algorithm>
#include <cstring>

namespace vellun::text
{
size_t utf8SequenceLength (const unsigned char* at, const unsigned char* end, Utf8Rules rules, const char*& why)
{
    // The reasons are looked for in this order, so that each shape has one: a lead byte C0 is told
    // as the start of a longer form than needed whatever follows it (unless it is C0 80 read as a
    // NUL), and a lead byte whose continuation bytes are missing as a sequence cut short before
    // what those bytes would have encoded is looked at.
    const auto lead = at[0];
    const bool c080 = rules.nulAsC080 && lead == 0xc0 && end - at >= 2 && at[1] == 0x80;
    if (lead == 0 || c080)
    {
        if (rules.nul)
            return c080 ? 2 : 1;
        why = "a NUL byte";
        return 0;
    }
    if (lead < 0x80)
        return 1;
    if (lead < 0xc0)
    {
        why = "a continuation byte without its lead byte";
        return 0;
    }
    if (lead < 0xc2)
    {
        why = "a sequence longer than it needs to be";
        return 0;
    }
    if (lead > 0xf4)
    {
        why = "a byte that UTF-8 never uses";
        return 0;
    }
    const size_t length = lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    for (size_t k = 1; k < length; ++k)
    {
        if (at + k >= end || (at[k] & 0xc0) != 0x80)
        {
            why = "a sequence cut short";
            return 0;
        }
    }
    // What the first continuation byte holds tells the rest: E0 and F0 need enough of it to need
    // their length, ED above 9F encodes a surrogate, F4 above 8F a character beyond U+10FFFF.
    if ((lead == 0xe0 && at[1] < 0xa0) || (lead == 0xf0 && at[1] < 0x90))
        why = "a sequence longer than it needs to be";
    else if (lead == 0xed && at[1] >= 0xa0 && ! rules.surrogates)
        why = "a surrogate";
    else if (lead == 0xf4 && at[1] >= 0x90)
        why = "a character beyond U+10FFFF";
    else
        return length;
    return 0;
}

namespace
{
// Writes the character's UTF-8 form (1 to 4 bytes) from `out`; returns the end of what it wrote.
unsigned char* putUtf8 (unsigned char* out, std::uint32_t c)
{
    if (c < 0x80)
    {
        *out++ = static_cast<unsigned char> (c);
    }
    else if (c < 0x800)
    {
        *out++ = static_cast<unsigned char> (0xc0 | (c >> 6));
        *out++ = static_cast<unsigned char> (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        *out++ = static_cast<unsigned char> (0xe0 | (c >> 12));
        *out++ = static_cast<unsigned char> (0x80 | ((c >> 6) & 0x3f));
        *out++ = static_cast<unsigned char> (0x80 | (c & 0x3f));
    }
    else
    {
        *out++ = static_cast<unsigned char> (0xf0 | (c >> 18));
        *out++ = static_cast<unsigned char> (0x80 | ((c >> 12) & 0x3f));
        *out++ = static_cast<unsigned char> (0x80 | ((c >> 6) & 0x3f));
        *out++ = static_cast<unsigned char> (0x80 | (c & 0x3f));
    }
    return out;
}

// Whether the eight bytes from `at` are all ASCII other than NUL, which every rule takes as they
// are: no byte with its top bit set, and no zero byte (a byte whose subtraction borrows).
bool isPlainAsciiWord (const unsigned char* at)
{
    std::uint64_t word;
    std::memcpy (&word, at, sizeof (word));
    constexpr std::uint64_t ones = 0x0101010101010101u, tops = 0x8080808080808080u;
    return ((word | (word - ones)) & tops) == 0;
}
} // namespace

std::optional<Utf8Fault> firstUtf8Fault (const char* bytes, size_t size, Utf8Rules rules)
{
    const auto* const start = reinterpret_cast<const unsigned char*> (bytes);
    const auto* const end = start + size;
    for (const auto* at = start; at < end;)
    {
        // Plain ASCII, the bulk of every text read here, eight bytes at a time, then a byte.
        while (end - at >= 8 && isPlainAsciiWord (at))
            at += 8;
        if (at == end)
            break;
        if (*at != 0 && *at < 0x80)
        {
            ++at;
            continue;
        }
        const char* why = nullptr;
        const auto length = utf8SequenceLength (at, end, rules, why);
        if (length == 0)
            return Utf8Fault { static_cast<size_t> (at - start), why };
        at += length;
    }
    return std::nullopt;
}

std::optional<std::string_view> strictUtf8 (const char* terminated)
{
    const std::string_view text (terminated, std::strlen (terminated));
    if (firstUtf8Fault (text.data(), text.size(), Utf8Rules()))
        return std::nullopt;
    return text;
}

std::optional<std::uint32_t> readNumericReference (const char*& p, const char* end, const ReferenceRules& rules)
{
    if (p >= end || *p != '#')
        return std::nullopt;
    ++p;
    const bool hex = p < end && (*p == 'x' || (*p == 'X' && rules.upperCaseX));
    if (hex)
        ++p;
    const int maxDigits = hex ? rules.maxHexDigits : rules.maxDecimalDigits;
    const std::uint64_t beyond = std::uint64_t (rules.largestCode) + 1; // every larger sum is as good as this
    std::uint64_t code = 0;
    int digits = 0;
    for (; p < end; ++p)
    {
        const auto c = *p;
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        if (++digits > maxDigits)
            return std::nullopt;
        code = std::min (code * (hex ? 16 : 10) + std::uint64_t (digit), beyond);
    }
    if (digits == 0 || p >= end || *p != ';')
        return std::nullopt;
    ++p;
    if (code == beyond || (code == 0 && ! rules.zero) || (code >= 0xd800 && code <= 0xdfff && ! rules.surrogates))
        return std::nullopt;
    return static_cast<std::uint32_t> (code);
}

std::optional<ByteOrder> utf16ByteOrder (const char* bytes, size_t size)
{
    if (size < 2)
        return std::nullopt;
    const auto first = static_cast<unsigned char> (bytes[0]), second = static_cast<unsigned char> (bytes[1]);
    if (first == 0xff && second == 0xfe)
        return ByteOrder::littleEndian;
    if (first == 0xfe && second == 0xff)
        return ByteOrder::bigEndian;
    return std::nullopt;
}

std::optional<Utf16Fault> utf16ToUtf8 (const char* bytes, size_t size, ByteOrder order, Utf8Rules rules, std::string& utf8)
{
    const auto* const in = reinterpret_cast<const unsigned char*> (bytes);
    const size_t units = size / 2;
    const bool bigEndian = order == ByteOrder::bigEndian;
    const auto unitAt = [in, bigEndian] (size_t i) -> std::uint32_t {
        const auto* const p = in + 2 * i;
        return bigEndian ? (std::uint32_t (p[0]) << 8 | p[1]) : (std::uint32_t (p[1]) << 8 | p[0]);
    };
    const auto fault = [&utf8] (size_t at, const char* why) {
        utf8.clear();
        return Utf16Fault { at, why };
    };

    // A unit takes at most three bytes of UTF-8, a pair of them four: room for all is made once.
    utf8.resize (3 * units);
    auto* out = reinterpret_cast<unsigned char*> (utf8.data());
    for (size_t i = 0; i < units; ++i)
    {
        auto c = unitAt (i);
        if (c >= 0xd800 && c <= 0xdfff)
        {
            const bool high = c < 0xdc00;
            const auto next = high && i + 1 < units ? unitAt (i + 1) : 0;
            if (next >= 0xdc00 && next <= 0xdfff)
            {
                out = putUtf8 (out, 0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00));
                ++i;
                continue;
            }
            if (! rules.surrogates)
                return fault (2 * i, high ? "a high surrogate without a low surrogate after it"
                                          : "a low surrogate without a high surrogate before it");
        }
        if (c == 0 && ! rules.nul)
            return fault (2 * i, "a NUL character");
        out = putUtf8 (out, c);
    }
    if (size % 2 != 0)
        return fault (size - 1, "an odd byte at the end");
    utf8.resize (static_cast<size_t> (out - reinterpret_cast<unsigned char*> (utf8.data())));
    return std::nullopt;
}

namespace
{
// Whether the three bytes from `at` are an encoded surrogate whose second byte is within
// `first` to `last` (A0 to AF for a high one, B0 to BF for a low one).
bool isEncodedSurrogate (const unsigned char* at, const unsigned char* end, unsigned char first, unsigned char last)
{
    return end - at >= 3 && at[0] == 0xed && at[1] >= first && at[1] <= last && (at[2] & 0xc0) == 0x80;
}

// How many bytes from `at` one replacement character stands for: the byte with the continuation
// bytes after it, at most as many as it announces as a lead byte (none for a byte that leads
// nothing).
size_t faultyLength (const unsigned char* at, const unsigned char* end)
{
    const auto lead = at[0];
    const size_t announced = lead >= 0xc0 && lead < 0xe0 ? 2 : lead >= 0xe0 && lead < 0xf0 ? 3 : lead >= 0xf0 && lead < 0xf8 ? 4 : 1;
    size_t length = 1;
    while (length < announced && at + length < end && (at[length] & 0xc0) == 0x80)
        ++length;
    return length;
}
} // namespace

std::string writableUtf8 (const char* bytes, size_t size)
{
    const auto* const start = reinterpret_cast<const unsigned char*> (bytes);
    const auto* const end = start + size;
    std::string written;
    written.reserve (size);
    const auto* copied = start; // whole characters from here up to `at` are still to be copied
    for (const auto* at = start; at < end;)
    {
        const char* why = nullptr;
        if (const auto length = utf8SequenceLength (at, end, Utf8Rules(), why); length > 0)
        {
            at += length;
            continue;
        }
        written.append (reinterpret_cast<const char*> (copied), static_cast<size_t> (at - copied));
        if (isEncodedSurrogate (at, end, 0xa0, 0xaf) && isEncodedSurrogate (at + 3, end, 0xb0, 0xbf))
        {
            // ED Ax xx ED Bx xx: ten bits of each unit, the high ones first.
            const auto code = 0x10000u + ((std::uint32_t (at[1] & 0x0f) << 16) | (std::uint32_t (at[2] & 0x3f) << 10)
                                          | (std::uint32_t (at[4] & 0x0f) << 6) | std::uint32_t (at[5] & 0x3f));
            unsigned char character[4];
            written.append (reinterpret_cast<const char*> (character),
                            static_cast<size_t> (putUtf8 (character, code) - character));
            at += 6;
        }
        else
        {
            written += "\xef\xbf\xbd";
            at += faultyLength (at, end);
        }
        copied = at;
    }
    written.append (reinterpret_cast<const char*> (copied), static_cast<size_t> (end - copied));
    return written;
}
} // namespace vellun::text
