#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace morvast
{
// Value texts of the parameters: short fixed-point numbers with the unit after a blank, "Off" at
// the ends that switch a stage off, and parsers that take the shown texts back. Rounding is to the
// nearest integer with halves to even, after scaling in double precision.
//
// A parser refuses a blank text, a text whose number is unclear (see readNumber) and a text whose
// value is no finite number ("nan", "inf", "1e999", beyond a double) by answering NaN, which every
// caller (the VST3 wrapper, the CLAP bridge, the value bubble's type-in) takes as "no value": an
// infinity would be clamped into the range by the framework and taken as its end. A finite number
// beyond a float's range (as written, or in its unit) is read as the largest float of its sign, so
// that it is taken as the range's end, as it always was.

// What a value text says as a number. The text is read from its first character that is no blank
// (ASCII's and Unicode's other breaking blanks, such as U+3000, but no no-break space; the same in
// every C locale): an optional sign ("-", "+" or the typographic minus U+2212), then the number as
// the framework reads it (digits with a decimal point, an exponent of any length), or "nan" or
// "inf"; zero with any exponent is 0, a number below the smallest double 0. A comma in the number is
// a decimal comma when one or two digits follow it and the number has no point ("5,5" is 5.5,
// "-12,25" is -12.25); any other comma there ("1,000", which could be one or a thousand, "1,5.0",
// "5,") leaves the number unclear. What follows the number (a unit, ":1") is not read.
struct NumberReading
{
    enum class Kind
    {
        number,   // `value` is the number, finite
        noNumber, // the text does not begin with a number; `value` is 0, as the framework reads it
        refused   // blank, unclear, or no finite number ("nan", "inf", "1e999"); `value` is NaN
    };
    Kind kind;
    double value;
};
NumberReading readNumber (const juce::String& text);

// The value read as a float when it is finite; the largest float of its sign when only `exact`,
// the same value read in double precision, is finite; else NaN, a refused text.
float refusedUnlessFinite (float value, double exact);

juce::int64 roundScaled (double value, double scale);
juce::String formatFixed (juce::int64 k, int decimals, bool plusSign = false);
juce::String percentText (double v);
juce::String decibelText (float v, bool plusSign);
juce::String attackText (float ms);
float attackFromText (const juce::String& text);
juce::String releaseText (float seconds);
float releaseFromText (const juce::String& text);

enum class TimeUnit { none = 0, us = 1, ms = 2, s = 3 };
TimeUnit timeUnitOf (const juce::String& text);
bool isOffText (const juce::String& text);

using ValueToText = std::function<juce::String (float)>;
using TextToValue = std::function<float (const juce::String&)>;

// The two-argument form that the framework wants; the length limit is ignored (never shortened).
std::function<juce::String (float, int)> text (ValueToText toText);
float number (const juce::String& text);

// The text functions of one float parameter, by ID; both empty for IDs without own texts
// (choices, switches and unitSerial, whose integer texts are below).
struct ValueTexts
{
    ValueToText toText;
    TextToValue fromText;
};
ValueTexts valueTextsFor (const juce::String& parameterId);

juce::String serialText (int serial);
int serialFromText (const juce::String& text);
} // namespace morvast
