#include "processor/ParameterText.h"
#include "processor/ParameterIds.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <map>

namespace morvast
{
namespace
{
// The float nearest a number read in double precision; beyond a float's range the infinity of its
// sign (what the conversion gives, without converting a value it cannot hold).
float narrowed (double exact)
{
    if (std::fabs (exact) > (double) std::numeric_limits<float>::max())
        return exact > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return (float) exact;
}
} // namespace

juce::int64 roundScaled (double value, double scale)
{
    // llrint uses the current rounding mode: to nearest, halves to even.
    return (juce::int64) std::llrint (value * scale);
}

juce::String formatFixed (juce::int64 k, int decimals, bool plusSign)
{
    const juce::uint64 m = k < 0 ? (juce::uint64) 0 - (juce::uint64) k : (juce::uint64) k;
    juce::String digits;
    if (decimals > 0)
    {
        juce::uint64 p = 1;
        for (int i = 0; i < decimals; ++i)
            p *= 10;
        digits = juce::String (m / p) + "." + juce::String (m % p).paddedLeft ('0', decimals);
    }
    else
    {
        digits = juce::String (m);
    }

    if (k < 0)
        return "-" + digits;
    if (plusSign && m != 0)
        return "+" + digits;
    return digits;
}

NumberReading readNumber (const juce::String& text)
{
    const NumberReading refused { NumberReading::Kind::refused, std::numeric_limits<double>::quiet_NaN() };
    const auto isDigit = [] (juce::juce_wchar ch) { return ch >= '0' && ch <= '9'; };

    auto t = text.getCharPointer().findEndOfWhitespace();
    if (t.isEmpty())
        return refused;

    // The sign; the typographic minus U+2212 is read as the ASCII one (that minus and 5 is -5, not
    // a text without a number).
    juce::String number;
    auto c = *t;
    if (c == '-' || c == '+' || c == 0x2212)
    {
        number += c == '+' ? '+' : '-';
        c = *++t;
    }
    const auto afterSign = t;

    // The digits before and after a point, as the framework reads them.
    int digits = 0;
    bool point = false;
    for (;; c = *++t)
    {
        if (isDigit (c))
            ++digits;
        else if (c == '.' && ! point)
            point = true;
        else
            break;
        number += c;
    }

    // A comma: a decimal comma only with one or two digits after it that end the number, and no
    // point before it. "1,000" could be a thousand or one, and the framework would read "5,5" as 5.
    if (c == ',')
    {
        if (point)
            return refused;
        juce::String fraction;
        for (c = *++t; isDigit (c) && fraction.length() < 3; c = *++t)
            fraction += c;
        if (fraction.isEmpty() || fraction.length() > 2 || c == ',' || c == '.')
            return refused;
        number += "." + fraction;
        digits += fraction.length();
    }

    if (digits == 0)
    {
        // No digits: "nan", "inf" (and words that begin so) name no finite number; any other text
        // begins with no number at all.
        const auto special = (number + juce::String (afterSign)).getDoubleValue();
        return std::isfinite (special) ? NumberReading { NumberReading::Kind::noNumber, 0.0 } : refused;
    }

    // Zero with any exponent is zero (not the infinity of "0e466").
    const bool zero = ! number.containsAnyOf ("123456789");

    // An exponent, when digits follow its letter (and sign); a comma right after it is as unclear.
    if (c == 'e' || c == 'E')
    {
        auto u = t;
        juce::String exponent ("e");
        auto d = *++u;
        if (d == '-' || d == '+')
        {
            exponent += d;
            d = *++u;
        }
        if (isDigit (d))
        {
            // Its digits without leading zeros, held at nine nines (far beyond every double's
            // exponent) so that no reader sums more of them than an int holds: a longer exponent
            // once wrapped there ("1e4294967297" read 10).
            int exponentDigits = 0;
            for (; isDigit (d); d = *++u)
                if ((d != '0' || exponentDigits > 0) && ++exponentDigits <= 9)
                    exponent += d;
            if (d == ',')
                return refused;
            if (exponentDigits > 9)
                exponent = exponent.dropLastCharacters (9) + "999999999";
            number += exponentDigits == 0 ? exponent + "0" : exponent;
        }
    }

    if (zero)
        return { NumberReading::Kind::number, 0.0 };

    const auto value = number.getDoubleValue();
    return std::isfinite (value) ? NumberReading { NumberReading::Kind::number, value } : refused;
}

float refusedUnlessFinite (float value, double exact)
{
    if (std::isfinite (value))
        return value;
    if (std::isfinite (exact))
        return exact > 0.0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    return std::numeric_limits<float>::quiet_NaN();
}

juce::String percentText (double v) { return formatFixed (roundScaled (v, 1.0), 0) + " %"; }

juce::String decibelText (float v, bool plusSign)
{
    return formatFixed (roundScaled (v, 10.0), 1, plusSign) + " dB";
}

juce::String attackText (float ms)
{
    const auto k = roundScaled (ms, 10.0);
    if (k < 100)
        return formatFixed (k, 1) + " ms";
    return formatFixed (roundScaled (ms, 1.0), 0) + " ms";
}

juce::String releaseText (float seconds)
{
    const auto k = roundScaled (seconds, 1000.0);
    if (k < 1000)
        return formatFixed (k, 0) + " ms";
    return formatFixed (roundScaled (seconds, 100.0), 2) + " s";
}

TimeUnit timeUnitOf (const juce::String& text)
{
    // The micro sign and the Greek mu both stand for "u": "5 µs" is five microseconds.
    juce::String letters;
    for (auto c : text.toLowerCase())
    {
        if (c == 0x00b5 || c == 0x03bc)
            c = 'u';
        if (c >= 'a' && c <= 'z')
            letters += (juce::juce_wchar) c;
    }

    if (letters.startsWith ("ms"))
        return TimeUnit::ms;
    if (letters.startsWith ("us"))
        return TimeUnit::us;
    if (letters.startsWith ("s"))
        return TimeUnit::s;
    return TimeUnit::none;
}

float attackFromText (const juce::String& text)
{
    const double exact = readNumber (text).value;
    const float x = narrowed (exact);
    switch (timeUnitOf (text))
    {
        case TimeUnit::us: return refusedUnlessFinite (x * 0.001f, exact * 0.001);
        case TimeUnit::s: return refusedUnlessFinite (x * 1000.0f, exact * 1000.0);
        case TimeUnit::ms:
        case TimeUnit::none: break;
    }
    return refusedUnlessFinite (x, exact);
}

float releaseFromText (const juce::String& text)
{
    const double exact = readNumber (text).value;
    const float x = narrowed (exact);
    switch (timeUnitOf (text))
    {
        case TimeUnit::us: return refusedUnlessFinite (x * 0.000001f, exact * 0.000001);
        case TimeUnit::ms: return refusedUnlessFinite (x * 0.001f, exact * 0.001);
        case TimeUnit::s: return refusedUnlessFinite (x, exact);
        case TimeUnit::none: break;
    }
    // A bare number above 10 cannot be seconds (the range ends there): read it as milliseconds.
    return refusedUnlessFinite (x > 10.0f ? x * 0.001f : x, exact > 10.0 ? exact * 0.001 : exact);
}

bool isOffText (const juce::String& text) { return text.trim().startsWithIgnoreCase ("off"); }

std::function<juce::String (float, int)> text (ValueToText toText)
{
    return [toText = std::move (toText)] (float value, int) { return toText (value); };
}

float number (const juce::String& text)
{
    const double exact = readNumber (text).value;
    return refusedUnlessFinite (narrowed (exact), exact);
}

namespace
{
TextToValue offOr (float offValue)
{
    return [offValue] (const juce::String& t) { return isOffText (t) ? offValue : number (t); };
}

const std::map<juce::String, ValueTexts>& textTable()
{
    static const std::map<juce::String, ValueTexts> table {
        { ids::threshold,
          { [] (float v) {
                return v >= 20.0f ? juce::String ("Off")
                                  : formatFixed (std::min<juce::int64> (roundScaled (v, 10.0), 199), 1) + " dBu";
            },
            offOr (20.0f) } },
        { ids::ratio, { [] (float v) { return formatFixed (roundScaled (v, 10.0), 1) + ":1"; }, number } },
        { ids::attack, { attackText, attackFromText } },
        { ids::release, { releaseText, releaseFromText } },
        { ids::gain,
          { [] (float v) {
                return v <= -40.0f ? juce::String ("Off")
                                   : formatFixed (std::max<juce::int64> (roundScaled (v, 10.0), -399), 1) + " dB";
            },
            offOr (-40.0f) } },
        { ids::mix, { [] (float v) { return percentText (v); }, number } },
        { ids::drive, { [] (float v) { return formatFixed (roundScaled (v, 10.0), 1); }, number } },
        { ids::cell,
          { [] (float v) { return percentText (100.0 * (double) v); },
            [] (const juce::String& t) {
                const double exact = readNumber (t).value;
                return refusedUnlessFinite (narrowed (exact) / 100.0f, exact / 100.0);
            } } },
        { ids::linkAmt, { [] (float v) { return percentText (v); }, number } },
        { ids::inTrim, { [] (float v) { return decibelText (v, false); }, number } },
        { ids::outTrim, { [] (float v) { return decibelText (v, false); }, number } },
        { ids::scHpf,
          { [] (float v) {
                return v < 19.999f ? juce::String ("Off")
                                   : formatFixed (std::max<juce::int64> (roundScaled (v, 1.0), 20), 0) + " Hz";
            },
            offOr (19.0f) } },
        { ids::scTilt, { [] (float v) { return decibelText (v, true); }, number } },
        { ids::headroom,
          { [] (float v) { return "0 dBFS = " + formatFixed (roundScaled (v, 10.0), 1, true) + " dBu"; },
            [] (const juce::String& t) {
                const int eq = t.lastIndexOfChar ('=');
                return number (eq >= 0 ? t.substring (eq + 1) : t);
            } } },
        { ids::dry,
          { [] (float v) {
                return v <= -48.0f ? juce::String ("Off")
                                   : formatFixed (std::max<juce::int64> (roundScaled (v, 10.0), -479), 1) + " dB";
            },
            offOr (-48.0f) } },
    };
    return table;
}
} // namespace

ValueTexts valueTextsFor (const juce::String& parameterId)
{
    const auto& table = textTable();
    const auto it = table.find (parameterId);
    return it != table.end() ? it->second : ValueTexts {};
}

juce::String serialText (int serial) { return juce::String (serial).paddedLeft ('0', 4); }

int serialFromText (const juce::String& text)
{
    juce::int64 value = 0;
    bool any = false;
    for (auto c : text)
    {
        if (c < '0' || c > '9')
            continue;
        any = true;
        value = std::min<juce::int64> (value * 10 + (c - '0'), INT_MAX);
    }
    return any ? (int) value : 0;
}
} // namespace morvast
