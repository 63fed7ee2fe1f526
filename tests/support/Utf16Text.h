#pragma once

// UTF-16 files for readers' tests, made from text in UTF-8 by JUCE's own decoding of it.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace morvast::test
{
// The UTF-16 units of valid UTF-8 text, each character beyond U+FFFF as a surrogate pair.
inline std::u16string utf16Of (const std::string& utf8)
{
    std::u16string units;
    const auto text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (std::uint32_t) p.getAndAdvance();
        if (c < 0x10000)
        {
            units += (char16_t) c;
        }
        else
        {
            units += (char16_t) (0xd800 + ((c - 0x10000) >> 10));
            units += (char16_t) (0xdc00 + ((c - 0x10000) & 0x3ff));
        }
    }
    return units;
}

// The bytes of the units in one byte order, without a byte order mark.
inline std::string utf16Bytes (const std::u16string& units, bool bigEndian)
{
    std::string bytes;
    for (const auto unit : units)
    {
        const auto high = (char) (unit >> 8), low = (char) (unit & 0xff);
        bytes += bigEndian ? std::string { high, low } : std::string { low, high };
    }
    return bytes;
}

// A UTF-16 file's bytes: its byte order mark, then the units in that order.
inline std::string utf16File (const std::u16string& units, bool bigEndian)
{
    return (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + utf16Bytes (units, bigEndian);
}
} // namespace morvast::test
