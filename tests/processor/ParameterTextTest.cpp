#include "processor/BareProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"
#include "processor/ParameterText.h"

#include "support/CaseInAnotherProcess.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace morvast;

TEST (ParameterText, FormatFixed)
{
    struct Case { juce::int64 k; int decimals; bool plus; const char* expected; };
    const Case cases[] = {
        { -5, 1, false, "-0.5" }, { 0, 1, true, "0.0" },  { 180, 1, true, "+18.0" },
        { 7, 2, false, "0.07" },  { 1234, 0, false, "1234" }, { -1234, 0, true, "-1234" },
        { 5, 0, true, "+5" },     { -7, 2, false, "-0.07" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatFixed (c.k, c.decimals, c.plus), c.expected) << c.k << "/" << c.decimals;
}

TEST (ParameterText, ValueToTextPerParameter)
{
    struct Case { const char* id; float value; const char* expected; };
    const Case cases[] = {
        { ids::threshold, 20.0f, "Off" },      { ids::threshold, 19.96f, "19.9 dBu" },
        { ids::threshold, -10.0f, "-10.0 dBu" }, { ids::threshold, 25.0f, "Off" },
        { ids::ratio, 3.0f, "3.0:1" },
        { ids::attack, 9.94f, "9.9 ms" },      { ids::attack, 9.96f, "10 ms" },
        { ids::attack, 0.5f, "0.5 ms" },       { ids::attack, 300.0f, "300 ms" },
        { ids::release, 0.4f, "400 ms" },      { ids::release, 0.9996f, "1.00 s" },
        { ids::release, 0.05f, "50 ms" },      { ids::release, 10.0f, "10.00 s" },
        { ids::gain, -40.0f, "Off" },          { ids::gain, 0.0f, "0.0 dB" },
        { ids::gain, 3.0f, "3.0 dB" },         { ids::gain, -39.96f, "-39.9 dB" },
        { ids::mix, 98.5f, "98 %" },           { ids::mix, 99.5f, "100 %" },
        { ids::cell, 0.5f, "50 %" },
        { ids::drive, 2.5f, "2.5" },
        { ids::linkAmt, 0.0f, "0 %" },
        { ids::scHpf, 19.0f, "Off" },          { ids::scHpf, 19.998f, "Off" },
        { ids::scHpf, 19.999f, "20 Hz" },      { ids::scHpf, 120.4f, "120 Hz" },
        { ids::scTilt, 2.0f, "+2.0 dB" },      { ids::scTilt, 0.0f, "0.0 dB" },
        { ids::scTilt, -1.5f, "-1.5 dB" },
        { ids::inTrim, 2.0f, "2.0 dB" },       { ids::outTrim, -0.04f, "0.0 dB" },
        { ids::headroom, 18.0f, "0 dBFS = +18.0 dBu" },
        { ids::dry, -48.0f, "Off" },           { ids::dry, 6.0f, "6.0 dB" },
        { ids::dry, -47.96f, "-47.9 dB" },
    };
    for (const auto& c : cases)
    {
        const auto texts = valueTextsFor (c.id);
        ASSERT_TRUE (texts.toText) << c.id;
        EXPECT_EQ (texts.toText (c.value), c.expected) << c.id << " at " << c.value;
    }
}

TEST (ParameterText, TextToValuePerParameter)
{
    struct Case { const char* id; const char* text; float expected; };
    const Case cases[] = {
        { ids::threshold, "OFF", 20.0f },     { ids::threshold, "  off ", 20.0f },
        { ids::threshold, "offset", 20.0f },  { ids::threshold, "-12.5 dBu", -12.5f },
        { ids::ratio, "4:1", 4.0f },
        { ids::attack, "2 s", 2000.0f },      { ids::attack, "500 us", 0.5f },
        { ids::attack, "10", 10.0f },         { ids::attack, "7 ms", 7.0f },
        { ids::release, "400", 0.4f },        { ids::release, "10", 10.0f },
        { ids::release, "250 ms", 0.25f },    { ids::release, "2 sec", 2.0f },
        { ids::release, "1500 us", 0.0015f },
        { ids::attack, "800 \xc2\xb5s", 0.8f },    { ids::attack, "800 \xce\xbcs", 0.8f },
        { ids::gain, "off", -40.0f },         { ids::gain, "3 dB", 3.0f },
        { ids::cell, "50", 0.5f },            { ids::cell, "50 %", 0.5f },
        { ids::mix, "75 %", 75.0f },
        { ids::scHpf, "off", 19.0f },         { ids::scHpf, "120 Hz", 120.0f },
        { ids::headroom, "0 dBFS = +18.0 dBu", 18.0f }, { ids::headroom, "20", 20.0f },
        { ids::dry, "Off", -48.0f },          { ids::dry, "-6", -6.0f },
        { ids::scTilt, "+2.0 dB", 2.0f },
    };
    for (const auto& c : cases)
    {
        const auto texts = valueTextsFor (c.id);
        ASSERT_TRUE (texts.fromText) << c.id;
        EXPECT_NEAR (texts.fromText (juce::String::fromUTF8 (c.text)), c.expected, 1.0e-6f * std::max (1.0f, std::abs (c.expected)))
            << c.id << " from '" << c.text << "'";
    }
}

// A text whose number is no finite number, or whose value in the parameter's unit is none, is
// refused: the parser gives NaN, which every caller takes as "no value" (an infinity would be
// clamped to an end of the range by the framework and taken). Finite texts next to them are read
// as before.
TEST (ParameterText, TextsOfNoFiniteNumberAreRefused)
{
    const char* floatIds[] = { ids::threshold, ids::ratio, ids::attack, ids::release, ids::gain, ids::mix, ids::drive,
                               ids::cell, ids::linkAmt, ids::inTrim, ids::outTrim, ids::scHpf, ids::scTilt,
                               ids::headroom, ids::dry };
    const char* refused[] = { "nan", "NaN", "-nan", " nan dB", "inf", "-inf", "+INF", "Infinity", "1e999",
                              "-1e999" };
    for (const auto* id : floatIds)
    {
        const auto texts = valueTextsFor (id);
        ASSERT_TRUE (texts.fromText) << id;
        for (const auto* text : refused)
            EXPECT_TRUE (std::isnan (texts.fromText (text))) << id << " from '" << text << "': " << texts.fromText (text);
        EXPECT_TRUE (std::isfinite (texts.fromText ("1e30"))) << id;
        // Finite numbers beyond a float's range are the range's end, as they always were.
        EXPECT_TRUE (std::isfinite (texts.fromText ("1e39")) && texts.fromText ("1e39") > 0.0f) << id;
        EXPECT_TRUE (std::isfinite (texts.fromText ("-1e39")) && texts.fromText ("-1e39") < 0.0f) << id;
        EXPECT_TRUE (std::isfinite (texts.fromText ("no number"))) << id;
    }

    EXPECT_TRUE (std::isnan (valueTextsFor (ids::headroom).fromText ("0 dBFS = inf")));

    // A number that only the unit makes too large for a float: the attack in seconds is read as
    // 1000 times as many milliseconds (written without an exponent, whose "e" the unit reading
    // would take), the largest float.
    const auto onePlusZeros = [] (int zeros) { return "1" + juce::String::repeatedString ("0", zeros) + " s"; };
    EXPECT_EQ (valueTextsFor (ids::attack).fromText (onePlusZeros (36)), std::numeric_limits<float>::max());
    EXPECT_FLOAT_EQ (valueTextsFor (ids::attack).fromText (onePlusZeros (30)), 1e33f);
}

// A text is read as the number it plainly says, or refused (NaN): a blank text says nothing; a
// comma with one or two digits after it, in a number without a point, is a decimal comma; any
// other comma in the number ("1,000": one, or a thousand?) leaves it unclear; the typographic
// minus U+2212 is a minus. A text without a number reads as 0, as before.
TEST (ParameterText, TextsAreReadAsTheNumberTheySayOrRefused)
{
    const float refused = std::numeric_limits<float>::quiet_NaN();
    const auto minus = juce::String::fromUTF8 ("\xe2\x88\x92");
    struct Case { const char* id; juce::String text; float expected; };
    const Case cases[] = {
        { ids::threshold, "", refused },           { ids::gain, "   ", refused },
        { ids::attack, "\t", refused },            { ids::headroom, "0 dBFS = ", refused },
        { ids::threshold, minus + "5", -5.0f },    { ids::threshold, " " + minus + "12.5 dBu", -12.5f },
        { ids::scTilt, minus + "1,5 dB", -1.5f },  { ids::dry, minus + "6", -6.0f },
        { ids::threshold, "5,5", 5.5f },           { ids::gain, "-12,25 dB", -12.25f },
        { ids::ratio, "4,5:1", 4.5f },             { ids::attack, "2,5 s", 2500.0f },
        { ids::release, "250,5 ms", 0.2505f },     { ids::release, "7,5", 7.5f },
        { ids::cell, "50,5 %", 0.505f },           { ids::headroom, "0 dBFS = +18,5 dBu", 18.5f },
        { ids::mix, ",5", 0.5f },                  { ids::drive, "5,5e-1", 0.55f },
        { ids::threshold, "1,000", refused },      { ids::attack, "1,000 ms", refused },
        { ids::mix, "1,5.0", refused },            { ids::mix, "1.5,0", refused },
        { ids::mix, "5,", refused },               { ids::mix, "5,5,5", refused },
        { ids::mix, "1e1,5", refused },
        { ids::mix, "no number", 0.0f },           { ids::mix, "5 dB, or 6", 5.0f },
    };
    for (const auto& c : cases)
    {
        const auto texts = valueTextsFor (c.id);
        ASSERT_TRUE (texts.fromText) << c.id;
        const float read = texts.fromText (c.text);
        if (std::isnan (c.expected))
            EXPECT_TRUE (std::isnan (read)) << c.id << " from '" << c.text << "': " << read;
        else
            EXPECT_NEAR (read, c.expected, 1.0e-5f * std::max (1.0f, std::abs (c.expected))) << c.id << " from '" << c.text << "'";
    }
}

namespace
{
struct LayoutHolder final : BareProcessor
{
    LayoutHolder() : tree (*this, nullptr, "MORVAST", createParameterLayout (42)) {}

    juce::AudioProcessorValueTreeState tree;
};
} // namespace

// Every parameter, the switches, choices and the unit serial with the framework's parsing too,
// refuses a blank text, an unclear number and one that is not finite (NaN from getValueForText,
// which the hosts' formats take as a refused text); a switch reads a number whole.
TEST (ParameterText, EveryParameterRefusesBlankUnclearAndNotFiniteTexts)
{
    LayoutHolder holder;
    const char* refusedTexts[] = { "", "  ", "nan", "-nan", "NaN dB", "inf", "-INF", "Infinity", "1e999", "-1e999",
                                   "1,000", "5,5,5" };
    ASSERT_EQ (holder.getParameters().size(), (int) ids::all.size());
    for (const auto* id : ids::all)
    {
        auto* parameter = holder.tree.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        for (const auto* text : refusedTexts)
            EXPECT_TRUE (std::isnan (parameter->getValueForText (text))) << id << " from '" << text << "': " << parameter->getValueForText (text);
    }

    const auto minus = juce::String::fromUTF8 ("\xe2\x88\x92");
    struct Case { const char* id; juce::String text; float normalised; };
    const Case cases[] = {
        { ids::bypass, minus + "1", 1.0f }, { ids::bypass, "-1", 1.0f },   { ids::bypass, "2,5", 1.0f },
        { ids::bypass, "0,5", 0.0f },       { ids::bypass, "0", 0.0f },    { ids::bypass, "on", 1.0f },
        { ids::delta, "true", 1.0f },       { ids::arStep, "off", 0.0f },  { ids::extSc, "+1", 1.0f },
        { ids::os, "4x", 0.5f },            { ids::meter, "Output", 1.0f }, { ids::scBand, "Off", 0.0f },
        { ids::unitSerial, "0042", 41.0f / 9998.0f }, { ids::unitSerial, "No. 12-34", 1233.0f / 9998.0f },
        { ids::threshold, minus + "10,5 dBu", 29.5f / 60.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (holder.tree.getParameter (c.id)->getValueForText (c.text), c.normalised, 1.0e-6f) << c.id << " from '" << c.text << "'";
}

// Texts read the same whatever C locale the host left the process in: in "C" the C library knows
// only ASCII blanks and letters, in a UTF-8 locale (Qt and GTK hosts set one) all of Unicode's.
// Blanks are Unicode's breaking ones (U+3000 as a Japanese input method types a space, U+2003,
// U+1680) but not the no-break space; they are trimmed around a switch's and a choice's word in
// every format. An exponent is read whole however many digits it has: beyond a double the number
// is refused, below the smallest it is 0, and zero with any exponent is 0.
TEST (ParameterText, TextsReadTheSameUnderEveryLocale)
{
    for (int i = 0; i < (int) std::size (morvast::test::hostCLocales); ++i)
    {
        const auto run = morvast::test::runCaseInAnotherProcess ("ParameterText.DISABLED_TextsUnderOneLocale", i);
        EXPECT_TRUE (run.passed) << "under " << morvast::test::hostCLocales[i] << ": " << run.describe();
    }
}

// The body of TextsReadTheSameUnderEveryLocale, in a process of its own, as the C locale is the
// process's.
TEST (ParameterText, DISABLED_TextsUnderOneLocale)
{
    ASSERT_NE (morvast::test::enterHostCLocale(), nullptr) << "row " << morvast::test::caseIndex();

    const float refused = std::numeric_limits<float>::quiet_NaN();
    const auto u = [] (const char* utf8) { return juce::String::fromUTF8 (utf8); };
    const juce::String ideographic = u ("\xe3\x80\x80"), em = u ("\xe2\x80\x83"), ogham = u ("\xe1\x9a\x80"),
                       noBreak = u ("\xc2\xa0");
    struct Case { const char* id; juce::String text; float plain; };
    const Case cases[] = {
        { ids::ratio, "1e4294967297", refused },       { ids::mix, "5e4294967298", refused },
        { ids::mix, "2e-4294967297", 0.0f },            { ids::mix, "0e466", 0.0f },
        { ids::mix, "-0e99999999999999999999", 0.0f },  { ids::mix, "0.000e4294967297", 0.0f },
        { ids::mix, "1e-400", 0.0f },                   { ids::mix, "1e0000000000000000001", 10.0f },
        { ids::mix, "5e-00000000000000000001", 0.5f },  { ids::drive, "1e4294967296", refused },
        { ids::mix, "1" + juce::String::repeatedString ("0", 1500), refused },
        { ids::mix, "1" + juce::String::repeatedString ("0", 1500) + "e-1499", 10.0f },
        { ids::threshold, ideographic + "-5", -5.0f },  { ids::threshold, em + "-5 dBu", -5.0f },
        { ids::threshold, ideographic + "off", 20.0f }, { ids::gain, ogham + "Off" + ideographic, -40.0f },
        { ids::threshold, noBreak + "-5", 0.0f },
        { ids::bypass, ideographic + "5", 1.0f },       { ids::bypass, " on", 1.0f },
        { ids::bypass, "on ", 1.0f },                   { ids::bypass, em + "On" + ideographic, 1.0f },
        { ids::bypass, "\tTRUE\n", 1.0f },             { ids::delta, " yes", 1.0f },
        { ids::noise, " Low", 1.0f },                   { ids::noise, "High ", 3.0f },
        { ids::noise, ideographic + "Med", 2.0f },      { ids::tolerance, "\tVintage\r\n", 2.0f },
        { ids::bypass, noBreak + "on", 0.0f },
    };
    LayoutHolder holder;
    for (const auto& c : cases)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (holder.tree.getParameter (c.id));
        ASSERT_NE (parameter, nullptr) << c.id;
        const float read = parameter->getValueForText (c.text);
        if (std::isnan (c.plain))
            EXPECT_TRUE (std::isnan (read)) << c.id << " took '" << c.text << "' as " << parameter->convertFrom0to1 (read);
        else
            EXPECT_NEAR (read, parameter->convertTo0to1 (c.plain), 1.0e-6f)
                << c.id << " '" << c.text << "' read as " << (std::isnan (read) ? read : parameter->convertFrom0to1 (read));
    }
}

TEST (ParameterText, ShownTextsParseBackToTheSameText)
{
    // Every shown text of a float parameter must read back to a value that shows the same text.
    for (const char* id : ids::all)
    {
        const auto texts = valueTextsFor (id);
        if (! texts.toText)
            continue;
        for (float v : { -40.0f, -12.3f, -1.0f, 0.0f, 0.7f, 3.0f, 12.0f, 18.0f, 19.5f, 250.0f })
        {
            const auto shown = texts.toText (v);
            EXPECT_EQ (texts.toText (texts.fromText (shown)), shown) << id << " at " << v;
        }
    }
}

TEST (ParameterText, TimeUnits)
{
    struct Case { const char* text; TimeUnit unit; };
    const Case cases[] = {
        { "10 ms", TimeUnit::ms }, { "10MS", TimeUnit::ms }, { "3 us", TimeUnit::us },
        { "2 s", TimeUnit::s },    { "2 sec", TimeUnit::s },  { "2", TimeUnit::none },
        { "5 \xc2\xb5s", TimeUnit::us }, // micro sign
        { "5 \xce\xbcs", TimeUnit::us }, // Greek mu
        { "5 \xce\xbcS", TimeUnit::us },
        { "", TimeUnit::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ (timeUnitOf (juce::String::fromUTF8 (c.text)), c.unit) << c.text;
}

TEST (ParameterText, UnitSerial)
{
    EXPECT_EQ (serialText (42), "0042");
    EXPECT_EQ (serialText (1), "0001");
    EXPECT_EQ (serialText (9999), "9999");
    struct Case { const char* text; int expected; };
    const Case cases[] = {
        { "No. 12-34", 1234 }, { "0042", 42 }, { "abc", 0 }, { "", 0 },
        { "99999999999999999999", 2147483647 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (serialFromText (c.text), c.expected) << c.text;
}

TEST (ParameterText, ChoicesAndSwitchesHaveNoOwnTexts)
{
    for (const char* id : { ids::arMode, ids::meter, ids::bypass, ids::os, ids::character, ids::unitSerial })
    {
        const auto texts = valueTextsFor (id);
        EXPECT_FALSE (texts.toText) << id;
        EXPECT_FALSE (texts.fromText) << id;
    }
}
