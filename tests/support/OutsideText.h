#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvast::test
{
// Text as it reaches the state and preset writers from outside, made from a seeded generator:
// a juce::String holding UTF-8 bytes as the framework keeps them, encoded surrogates among them
// (its UTF-16 decoding writes each unit of a pair as one, and a lone one as it is), with
// characters beyond U+FFFF, controls, U+FFFE and U+FFFF, the characters XML escapes, line breaks
// and tabs, and now and then a long run. Beside it, the text a writer must write instead: each
// high surrogate directly followed by a low one joined into the character they pair to, every
// other surrogate replaced by U+FFFD, everything else as it was; and the text the preset writer
// writes, which also leaves out the control characters XML 1.0 does not allow (C0 but TAB, LF and
// CR) and replaces U+FFFE and U+FFFF by U+FFFD.
struct OutsideText
{
    juce::String given;
    juce::String written;
    std::string description; // the units, for a failure message
    juce::String inPresetFile;
};

class OutsideTextMaker
{
public:
    // What a piece of text may hold.
    enum class Kind
    {
        anything,
        fileName, // no controls and no path separators (a user preset's name)
        tag       // no tag separators (",", ";", the double quote), nothing with an upper case
    };

    explicit OutsideTextMaker (juce::int64 seed) : random (seed) {}

    juce::Random& generator() { return random; }

    // Text of 1 to maxPieces pieces; a long run of one character now and then when allowed.
    OutsideText make (Kind kind, int maxPieces, bool mayBeLong) { return fromUnits (units (kind, maxPieces, mayBeLong)); }

    // The same as units (code points, surrogates among them as single units), to build on.
    std::vector<std::uint32_t> units (Kind kind, int maxPieces, bool mayBeLong)
    {
        std::vector<std::uint32_t> result;
        for (int n = 1 + random.nextInt (maxPieces); --n >= 0;)
            addPiece (result, kind, mayBeLong);
        return result;
    }

    static std::vector<std::uint32_t> unitsOf (const char* ascii) { return { ascii, ascii + std::char_traits<char>::length (ascii) }; }

    // The text that these units (code points, surrogates among them as single units) give.
    static OutsideText fromUnits (const std::vector<std::uint32_t>& units)
    {
        std::string given, written, inPresetFile, description;
        for (size_t i = 0; i < units.size(); ++i)
        {
            const auto u = units[i];
            appendUtf8 (given, u);
            description += (description.empty() ? "" : " ") + juce::String::toHexString ((int) u).toStdString();
            if (isHigh (u) && i + 1 < units.size() && isLow (units[i + 1]))
            {
                appendUtf8 (written, 0x10000 + ((u - 0xd800) << 10) + (units[i + 1] - 0xdc00));
                appendUtf8 (inPresetFile, 0x10000 + ((u - 0xd800) << 10) + (units[i + 1] - 0xdc00));
                appendUtf8 (given, units[++i]);
                description += " " + juce::String::toHexString ((int) units[i]).toStdString();
            }
            else
            {
                appendUtf8 (written, isHigh (u) || isLow (u) ? 0xfffd : u);
                // A lone surrogate, U+FFFE and U+FFFF are no characters for text.
                if (! isXmlForbiddenControl (u))
                    appendUtf8 (inPresetFile, isHigh (u) || isLow (u) || u == 0xfffe || u == 0xffff ? 0xfffd : u);
            }
        }
        if (description.size() > 400)
            description = description.substr (0, 400) + " ... (" + std::to_string (units.size()) + " units)";
        return { bytesAsString (given), bytesAsString (written), description, bytesAsString (inPresetFile) };
    }

    // The bytes as a juce::String, kept as they are (the framework copies them unchecked).
    static juce::String bytesAsString (const std::string& bytes)
    {
        return bytes.empty() ? juce::String() : juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    }

    static void appendUtf8 (std::string& out, std::uint32_t c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    // A control character XML 1.0 does not allow, which the writers leave out.
    static bool isXmlForbiddenControl (std::uint32_t u) { return u < 0x20 && u != '\t' && u != '\n' && u != '\r'; }
    static bool isHigh (std::uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
    static bool isLow (std::uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

private:
    std::uint32_t pick (std::initializer_list<std::uint32_t> choices)
    {
        return *(choices.begin() + random.nextInt ((int) choices.size()));
    }

    void addPiece (std::vector<std::uint32_t>& units, Kind kind, bool mayBeLong)
    {
        const bool controls = kind == Kind::anything;
        const bool tag = kind == Kind::tag;
        switch (random.nextInt (11))
        {
            case 0: // a plain word
                for (int n = 1 + random.nextInt (8); --n >= 0;)
                    units.push_back (tag ? pick ({ 'a', 'k', 'z', '0', '7', '-', ' ', '.' })
                                         : pick ({ 'a', 'K', 'z', 'Q', '0', '7', '-', ' ', '.', '_' }));
                return;
            case 1: // what XML escapes
                units.push_back (tag ? pick ({ '&', '<', '>', '\'' }) : pick ({ '&', '<', '>', '"', '\'' }));
                return;
            case 2: // line breaks and tabs; controls
                if (controls)
                    units.push_back (random.nextBool() ? pick ({ '\r', '\n', '\t' }) : (std::uint32_t) (1 + random.nextInt (31)));
                else
                    units.push_back (pick ({ 0xa0, 0x2003, '+' }));
                return;
            case 3: // the C1 controls and DEL
                units.push_back (controls ? pick ({ 0x7f, 0x80, 0x85, 0x9f }) : pick ({ 0xa1, 0xbf }));
                return;
            case 4: // noncharacters, the byte order mark, the replacement character
                units.push_back (pick ({ 0xfffe, 0xffff, 0xfeff, 0xfffd }));
                return;
            case 5: // other characters of the first plane
                units.push_back (tag ? pick ({ 0xe9, 0xdf, 0x4e2d, 0x0301, 0x20ac }) : pick ({ 0xe9, 0xc9, 0x4e2d, 0x0301, 0x20ac, 0xd7ff, 0xe000 }));
                return;
            case 6: // beyond U+FFFF
                // (Tags only take characters without a case: a random one may be a capital.)
                units.push_back (tag || random.nextBool() ? pick ({ 0x1f600, 0x10000, 0x10ffff, 0x1d11e })
                                                          : (std::uint32_t) (0x10000 + random.nextInt (0x100000)));
                return;
            case 7: // a lone high surrogate
                units.push_back ((std::uint32_t) (0xd800 + random.nextInt (0x400)));
                return;
            case 8: // a lone low surrogate
                units.push_back ((std::uint32_t) (0xdc00 + random.nextInt (0x400)));
                return;
            case 9: // a pair in its encoded form
                units.push_back ((std::uint32_t) (0xd800 + random.nextInt (0x400)));
                units.push_back ((std::uint32_t) (0xdc00 + random.nextInt (0x400)));
                return;
            default: // now and then a long run of one character
                if (mayBeLong && random.nextInt (6) == 0)
                {
                    const auto c = tag ? pick ({ 'x', 0xe9, 0x1f600, 0xd83d }) : pick ({ 'x', '"', 0xe9, 0x1f600, 0xd83d, 1 });
                    units.insert (units.end(), (size_t) (2000 + random.nextInt (30000)), c);
                }
                else
                {
                    units.push_back (pick ({ 'm', 'n', '5' }));
                }
                return;
        }
    }

    juce::Random random;
};
} // namespace morvast::test
