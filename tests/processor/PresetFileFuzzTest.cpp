// Damaged and hostile preset files through the reader: no crash, and a file either reads as a
// complete, consistent preset or as no preset at all.
#include "processor/PresetFile.h"

#include "processor/ParameterCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace morvast;

namespace
{
std::string seedText()
{
    PresetFile r;
    r.name = "Seed & Co";
    r.meta.category = "Vocals";
    r.meta.tags = { "vocal", "warm" };
    r.meta.description = "Quotes \" and <angles> survive";
    const char* ids[] { "threshold", "ratio", "attack", "release", "arMode", "gain", "mix", "drive", "cell",
                        "stereoMode", "linkAmt", "inTrim", "outTrim", "autoGain", "scHpf", "scTilt",
                        "scBand", "character", "headroom", "arStep", "dry", "noise" };
    double value = -12.5;
    for (auto* id : ids)
        r.values.set (id, (double) (float) (value += 1.37));

    const auto file = juce::File::createTempFile (".morvast36");
    EXPECT_TRUE (writePresetFile (file, r));
    const auto text = file.loadFileAsString().toStdString();
    file.deleteFile();
    return text;
}

const char* const fragments[] {
    "<", ">", "/>", "/", "\"", "'", "=", "&", ";", "&amp;", "&#", "&#x41;", "&#0;", "&a;", "#", "!", "?", "-",
    " ", "\r\n", "\t", "e", "E", ".", "+", "0", "9", "1e999", "-1e-999", "<!--", "-->", "<?xml version=\"1.0\"?>",
    "<!DOCTYPE MORVASTPRESET [<!ENTITY a \"b\">]>", "<!ENTITY a SYSTEM \"/etc/passwd\">", "</MORVASTPRESET>",
    "<PARAM/>", " presetName=\"x\"", " threshold=\"7\"", " bypass=\"1\"", "\xC3", "\xF0\x9F\x8E\xB8", "\xED\xA0\x80",
    "\xEF\xBB\xBF", "morvastpreset", "MORVASTPRESETS",
    "", // stands for a zero byte
};

std::string mutate (std::string text, juce::Random& random)
{
    const int steps = 1 + random.nextInt (4);
    for (int step = 0; step < steps; ++step)
    {
        const auto size = (int) text.size();
        const auto at = size > 0 ? random.nextInt (size) : 0;
        switch (random.nextInt (6))
        {
            case 0: // one byte replaced by any byte
                if (size > 0)
                    text[(size_t) at] = (char) random.nextInt (256);
                break;
            case 1: // a short range removed
                text.erase ((size_t) at, (size_t) (1 + random.nextInt (8)));
                break;
            case 2: // a fragment inserted
            {
                const auto* fragment = fragments[random.nextInt ((int) std::size (fragments))];
                text.insert ((size_t) at, *fragment == 0 ? std::string (1, '\0') : std::string (fragment));
                break;
            }
            case 3: // a range repeated
            {
                const auto length = std::min (size - at, 1 + random.nextInt (40));
                text.insert ((size_t) at, text.substr ((size_t) at, (size_t) length));
                break;
            }
            case 4: // cut short
                text.resize ((size_t) at);
                break;
            default: // two bytes swapped
                if (size > 1)
                    std::swap (text[(size_t) at], text[(size_t) random.nextInt (size)]);
                break;
        }
    }
    return text;
}

// What every preset that the reader hands out must look like.
void expectConsistent (const PresetFile& preset, const std::string& input)
{
    SCOPED_TRACE (input);
    EXPECT_TRUE (preset.meta.category.isNotEmpty());
    EXPECT_EQ (preset.meta.category, preset.meta.category.trim());
    EXPECT_EQ (preset.meta.description, preset.meta.description.trim());
    for (const auto& tag : preset.meta.tags)
    {
        EXPECT_TRUE (tag.isNotEmpty());
        EXPECT_EQ (tag, tag.toLowerCase());
        EXPECT_FALSE (tag.startsWithChar ('#'));
        EXPECT_EQ (std::count (preset.meta.tags.begin(), preset.meta.tags.end(), tag), 1);
    }
    for (const auto& entry : preset.values)
    {
        EXPECT_FALSE (isPresetMetaKey (entry.name.toString()));
        EXPECT_TRUE (entry.value.isDouble());
    }
}

bool sameNumber (double a, double b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    if (a == b)
        return true;
    return std::abs (a - b) <= 1.0e-12 * std::max (std::abs (a), std::abs (b));
}

// The reader takes the root element's attributes apart itself, in one pass. What it accepts, the
// framework's XML parser reads the same way: every text, entities and all, comes out the same, and
// every value the reader kept is an attribute there with the same number.
void expectSameAsTheFrameworksParser (const PresetFile& preset, const std::string& input)
{
    juce::XmlDocument document (juce::String::fromUTF8 (input.data(), (int) input.size()));
    const auto xml = document.getDocumentElement();
    ASSERT_NE (xml, nullptr) << input;
    ASSERT_TRUE (document.getLastParseError().isEmpty()) << document.getLastParseError() << " in " << input;

    if (xml->hasAttribute ("presetName"))
    {
        EXPECT_EQ (preset.name, xml->getStringAttribute ("presetName")) << input;
    }
    const auto category = xml->getStringAttribute ("presetCategory").trim();
    EXPECT_EQ (preset.meta.category, category.isEmpty() ? juce::String ("User") : category) << input;
    EXPECT_EQ (preset.meta.description, xml->getStringAttribute ("presetDescription").trim()) << input;
    EXPECT_EQ (preset.meta.tags, parseTags (xml->getStringAttribute ("presetTags"))) << input;
    for (const auto& entry : preset.values)
    {
        const auto name = entry.name.toString();
        ASSERT_TRUE (xml->hasAttribute (name)) << name << " in " << input;
        const auto text = xml->getStringAttribute (name).trim();
        if (! text.containsIgnoreCase ("e")) // long exponents are cut by the reader's own rule
        {
            EXPECT_TRUE (sameNumber ((double) entry.value, text.getDoubleValue())) << name << " in " << input;
        }
    }
}

class PresetFileFuzz : public ::testing::Test
{
protected:
    juce::File write (const std::string& bytes)
    {
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    }

    juce::TemporaryFile temporary { ".morvast36" };
    const juce::File file = temporary.getFile();
};
} // namespace

TEST_F (PresetFileFuzz, TheSeedReadsCompletely)
{
    const auto seed = seedText();
    const auto read = readPresetFile (write (seed));
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->name, "Seed & Co");
    EXPECT_EQ (read->meta.description, "Quotes \" and <angles> survive");
    EXPECT_EQ (read->values.size(), 22);
}

// Every prefix of a preset file is either refused or, once only the closing line end is
// missing, the whole preset: a file cut short never yields some of its values.
TEST_F (PresetFileFuzz, AFileCutShortIsNeverHalfRead)
{
    const auto seed = seedText();
    const auto whole = readPresetFile (write (seed));
    ASSERT_TRUE (whole.has_value());
    const auto end = seed.rfind ("/>") + 2;

    for (size_t length = 0; length < seed.size(); ++length)
    {
        const auto read = readPresetFile (write (seed.substr (0, length)));
        if (length < end)
        {
            EXPECT_FALSE (read.has_value()) << "cut at " << length << " of " << seed.size();
        }
        else
        {
            ASSERT_TRUE (read.has_value()) << "cut at " << length;
            EXPECT_EQ (read->values.size(), whole->values.size());
            EXPECT_EQ (read->name, whole->name);
        }
    }
}

TEST_F (PresetFileFuzz, MutatedFilesReadAsCompletePresetsOrNotAtAll)
{
    const auto seed = seedText();
    juce::Random random (0x6d6f7276); // fixed, so a failure can be repeated
    int accepted = 0, refused = 0, roundTrips = 0;
    const auto rewritten = juce::File::createTempFile (".morvast36");

    for (int i = 0; i < 6000; ++i)
    {
        const auto input = mutate (seed, random);
        const auto read = readPresetFile (write (input));
        if (! read.has_value())
        {
            ++refused;
            continue;
        }
        ++accepted;
        expectConsistent (*read, input);
        expectSameAsTheFrameworksParser (*read, input);

        // Some of the accepted ones go through the writer and back: the reader must agree with
        // what it handed out (the writer leaves out non-finite numbers and the eight non-preset
        // parameters).
        if (roundTrips < 150 && ! HasFailure())
        {
            ++roundTrips;
            ASSERT_TRUE (writePresetFile (rewritten, *read));
            const auto again = readPresetFile (rewritten);
            ASSERT_TRUE (again.has_value()) << input;
            EXPECT_EQ (again->name, read->name.trim()) << input;
            EXPECT_EQ (again->meta.category, read->meta.category) << input;
            EXPECT_EQ (again->meta.tags, read->meta.tags) << input;
            EXPECT_EQ (again->meta.description, read->meta.description) << input;
            for (const auto& entry : read->values)
            {
                const auto value = (double) entry.value;
                const auto name = entry.name.toString();
                if (! std::isfinite (value) || isNonPresetParameter (name) || ! juce::XmlElement::isValidXmlName (name))
                    continue;
                ASSERT_TRUE (again->values.contains (entry.name)) << name << " lost from " << input;
                EXPECT_TRUE (sameNumber ((double) again->values[entry.name], value)) << name << " in " << input;
            }
        }
    }
    rewritten.deleteFile();

    // The mutations reach both outcomes, so both paths were exercised.
    EXPECT_GT (accepted, 100);
    EXPECT_GT (refused, 100);
    std::cout << "[          ] " << accepted << " mutated files read, " << refused << " refused\n";
}
