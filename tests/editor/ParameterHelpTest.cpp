// Help texts of the parameters: one per parameter ID, in the "TITLE · explanation" form, looked
// up by exact ID.

#include "editor/ParameterHelp.h"
#include "processor/BareProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
const juce::String separator = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));

TEST (ParameterHelp, EveryParameterOfTheLayoutHasATitleAndAnExplanation)
{
    // The IDs come from the parameter layout itself, so a parameter added there without a help
    // text fails here.
    morvast::BareProcessor processor;
    juce::AudioProcessorValueTreeState state (processor, nullptr, "MORVAST", morvast::createParameterLayout (42));

    std::set<juce::String> texts;
    for (auto* p : processor.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();
        const auto help = morvast::parameterHelp (id);
        SCOPED_TRACE (id.toStdString());

        ASSERT_EQ (help.indexOf (separator), help.lastIndexOf (separator)) << "one separator";
        const auto title = help.upToFirstOccurrenceOf (separator, false, false);
        const auto explanation = help.fromFirstOccurrenceOf (separator, false, false);
        EXPECT_TRUE (title.isNotEmpty());
        EXPECT_EQ (title, title.toUpperCase());
        EXPECT_GT (explanation.length(), 10);
        EXPECT_TRUE (explanation.endsWithChar ('.'));

        // Apart from the middle dot every text is plain ASCII.
        const auto bytes = help.replace (separator, " | ").toStdString();
        for (unsigned char c : bytes)
            EXPECT_LT (c, 0x80);

        texts.insert (help);
    }
    EXPECT_EQ (processor.getParameters().size(), 30);
    EXPECT_EQ (texts.size(), morvast::ids::all.size()) << "every text is its own";
}

TEST (ParameterHelp, TextsAsShown)
{
    const std::pair<const char*, const char*> cases[] {
        { "unitSerial", "UNIT \xc2\xb7 The unit's serial number: the two channels of each unit differ a little. 0001 is a matched pair." },
        { "inTrim", "INPUT \xc2\xb7 Level into the unit, -24 to +24 dB." },
        { "arMode", "A/R SELECT \xc2\xb7 Fixed (1 ms / 50 ms), Fix/Man (fixed for short peaks, the manual release for long ones) or Manual." },
        { "tolerance", "TOLERANCE \xc2\xb7 How far the unit's two channels drift apart: Off, Light (the default) or Vintage." },
    };
    for (const auto& [id, text] : cases)
        EXPECT_EQ (morvast::parameterHelp (id), juce::String (juce::CharPointer_UTF8 (text))) << id;

    // The separator is exactly the bytes 20 C2 B7 20.
    const auto joined = morvast::joinHelp ("A", "b").toStdString();
    EXPECT_EQ (joined, std::string ("A \xc2\xb7 b"));
}

TEST (ParameterHelp, UnknownOrMiscasedIdsHaveNone)
{
    for (const char* id : { "Threshold", "", "THRESHOLD", "threshold ", "learn" })
        EXPECT_TRUE (morvast::parameterHelp (id).isEmpty()) << id;
}
} // namespace
