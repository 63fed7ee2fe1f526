#include "support/TemporaryHome.h"
#include "support/CaseInAnotherProcess.h"
#include "support/OddFolderEntries.h"
#include "support/OutsideText.h"
#include "support/FileSizeLimit.h"
#include "support/FileSystemOfItsOwn.h"
#include "support/CaseInsensitiveFileSystem.h"
#include "processor/PresetFile.h"

#include "kit/services/Settings.h"
#include "kit/services/TextRules.h"
#include "processor/ParameterCapture.h"
#include "processor/ParameterIds.h"
#include "processor/PresetLists.h"

#include "support/ThreadCpuTime.h"
#include "support/Utf16Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#if defined(__GLIBC__)
 #include <malloc.h>
#endif
#include <functional>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace morvast;

namespace
{
using morvast::test::TemporaryHome;

class PresetFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (presetsFolder().isAChildOf (home.root)) << presetsFolder().getFullPathName();
        ASSERT_TRUE (vellun::settings::file().isAChildOf (home.root));
    }

    // Writes text into the presets folder (created when missing) and returns the file.
    juce::File putPreset (const juce::String& fileName, const juce::String& text)
    {
        presetsFolder().createDirectory();
        auto file = presetsFolder().getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }

    static juce::String presetText (const juce::String& name, const juce::String& extraAttributes = {})
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MORVASTPRESET threshold=\"-12.0\" ratio=\"4.0\" "
               + extraAttributes + " presetName=\"" + name
               + "\" presetCategory=\"Bass\" presetTags=\"warm\" presetDescription=\"d\"/>\n";
    }

    static PresetFile record (const juce::String& name)
    {
        PresetFile r;
        r.name = name;
        r.meta.category = "Vocals";
        r.meta.tags = { "vocal", "warm" };
        r.meta.description = "A description";
        r.values.set ("threshold", -12.0);
        r.values.set ("ratio", 4.0);
        return r;
    }

    TemporaryHome home;
};

// Runs work on a thread of its own that holds no capabilities, so that file permissions bind it
// also when the tests run as the administrator.
void withoutPrivileges (const std::function<void()>& work)
{
    std::thread worker ([&work] {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct none[2] {};
        ASSERT_EQ (::syscall (SYS_capset, &header, none), 0);
        work();
    });
    worker.join();
}

juce::String attributeText (const juce::File& file, const char* name)
{
    const auto xml = juce::XmlDocument::parse (file);
    return xml != nullptr ? xml->getStringAttribute (name, "<absent>") : juce::String ("<no xml>");
}
} // namespace

//==============================================================================
TEST_F (PresetFileTest, WritesTheExactFileLayout)
{
    PresetFile r;
    r.name = "  Warm Keys ";
    r.meta.category = "   ";
    r.meta.tags = { "vocal", "warm" };
    r.meta.description = " Soft. ";
    r.values.set ("threshold", (double) -12.0f);
    r.values.set ("ratio", 3.0);
    r.values.set ("attack", (double) 12.247449f);
    r.values.set ("drive", (double) 0.104f);
    r.values.set ("bypass", 1.0);         // never carried by presets
    r.values.set ("presetTags", 5.0);     // a metadata name among the values is not written twice
    r.values.set ("mix", 0.0);
    r.values.set ("scHpf", 2.0e6);
    r.values.set ("tolerance", 2.0);

    const auto file = home.root.getChildFile ("layout.morvast36");
    ASSERT_TRUE (writePresetFile (file, r));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<MORVASTPRESET threshold=\"-12.0\" ratio=\"3.0\" attack=\"12.24744892120361\" drive=\"0.1040000021457672\"\r\n"
        "               mix=\"0.0\" scHpf=\"2.0e6\" presetName=\"Warm Keys\" presetCategory=\"User\"\r\n"
        "               presetTags=\"vocal, warm\" presetDescription=\"Soft.\"/>\r\n";
    EXPECT_EQ (bytes.toString().toStdString(), expected);
}

TEST_F (PresetFileTest, WritesNumbersAsTheXmlLibraryWritesDoubles)
{
    struct Case { double value; const char* text; };
    const Case cases[] {
        { 0.0, "0.0" },
        { 3.0, "3.0" },
        { -48.0, "-48.0" },
        { 2.0e6, "2.0e6" },
        { 1.0e6, "1.0e6" },
        { 1.0e-5, "1.0e-5" },
        { -1.0e-5, "-1.0e-5" },
        { 0.5, "0.5" },
        { (double) 0.05f, "0.05000000074505806" },
        { (double) 0.104f, "0.1040000021457672" },
        { (double) 12.247449f, "12.24744892120361" },
        { 123456.789, "123456.789" },
        { -0.25, "-0.25" },
    };
    for (const auto& c : cases)
    {
        PresetFile r;
        r.name = "n";
        r.values.set ("gain", c.value);
        const auto file = home.root.getChildFile ("number.morvast36");
        ASSERT_TRUE (writePresetFile (file, r));
        EXPECT_EQ (attributeText (file, "gain"), c.text) << c.value;
    }
}

TEST_F (PresetFileTest, SkipsValuesThatCannotBeWrittenAsNumbers)
{
    PresetFile r;
    r.name = "n";
    r.values.set ("gain", std::nan (""));
    r.values.set ("mix", std::numeric_limits<double>::infinity());
    r.values.set ("drive", 2.0);
    const auto file = home.root.getChildFile ("nan.morvast36");
    ASSERT_TRUE (writePresetFile (file, r));
    EXPECT_EQ (attributeText (file, "gain"), "<absent>");
    EXPECT_EQ (attributeText (file, "mix"), "<absent>");
    EXPECT_EQ (attributeText (file, "drive"), "2.0");
}

TEST_F (PresetFileTest, ReadsBackWhatItWrote)
{
    auto r = record ("Round Trip");
    r.values.set ("drive", (double) 0.104f);
    const auto file = home.root.getChildFile ("trip.morvast36");
    ASSERT_TRUE (writePresetFile (file, r));

    const auto back = readPresetFile (file);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->name, "Round Trip");
    EXPECT_EQ (back->meta.category, "Vocals");
    EXPECT_EQ (back->meta.tags, juce::StringArray ({ "vocal", "warm" }));
    EXPECT_EQ (back->meta.description, "A description");
    ASSERT_EQ (back->values.size(), 3);
    EXPECT_EQ ((double) back->values["threshold"], -12.0);
    EXPECT_EQ ((double) back->values["ratio"], 4.0);
    // Written with 16 decimals, the widened float comes back as the same float.
    EXPECT_EQ ((float) (double) back->values["drive"], 0.104f);
}

TEST_F (PresetFileTest, ReadsRootTagInAnyCaseOnly)
{
    struct Case { const char* tag; bool preset; };
    const Case cases[] { { "MORVASTPRESET", true }, { "morvastpreset", true }, { "MorvastPreset", true },
                         { "MORVASTPRESETS", false }, { "PRESET", false }, { "MORVAST", false } };
    for (const auto& c : cases)
    {
        const auto file = putPreset ("root.morvast36", juce::String ("<") + c.tag + " threshold=\"1\"/>");
        EXPECT_EQ (readPresetFile (file).has_value(), c.preset) << c.tag;
    }
}

TEST_F (PresetFileTest, TakesTheNameFromTheAttributeOrTheFileName)
{
    const auto withoutName = putPreset ("Warm Keys 2.morvast36", "<MORVASTPRESET threshold=\"1\"/>");
    ASSERT_TRUE (readPresetFile (withoutName).has_value());
    EXPECT_EQ (readPresetFile (withoutName)->name, "Warm Keys 2");

    const auto emptyName = putPreset ("Named.morvast36", "<MORVASTPRESET presetName=\"\"/>");
    ASSERT_TRUE (readPresetFile (emptyName).has_value());
    EXPECT_EQ (readPresetFile (emptyName)->name, "");

    const auto spaced = putPreset ("Spaced.morvast36", "<MORVASTPRESET presetName=\" Lead \"/>");
    EXPECT_EQ (readPresetFile (spaced)->name, " Lead ");

    const auto dotted = putPreset ("Mix v1.2.morvast36", "<MORVASTPRESET/>");
    EXPECT_EQ (readPresetFile (dotted)->name, "Mix v1.2");
}

TEST_F (PresetFileTest, KeepsOnlyAttributesThatAreNumbers)
{
    struct Case { const char* text; bool kept; double value; };
    const Case cases[] {
        { "-12", true, -12.0 },
        { "1e3", true, 1000.0 },
        { " 7.5 ", true, 7.5 },
        { "+5", true, 5.0 },
        { "--1", true, juce::String ("--1").getDoubleValue() },
        { "1e400", true, std::numeric_limits<double>::infinity() },
        { "1e4294967296", true, std::numeric_limits<double>::infinity() }, // an exponent past 32 bits
        { "-2E+99999999999", true, -std::numeric_limits<double>::infinity() },
        { "3e-4294967297", true, 0.0 },
        { "5e00000000000002", true, 500.0 },
        { "12 dB", false, 0 },
        { "e", false, 0 },
        { ".", false, 0 },
        { "", false, 0 },
        { "abc", false, 0 },
        { "0x10", false, 0 },
        { "1,5", false, 0 },
    };
    for (const auto& c : cases)
    {
        const auto file = putPreset ("n.morvast36", juce::String ("<MORVASTPRESET threshold=\"") + c.text + "\"/>");
        const auto read = readPresetFile (file);
        ASSERT_TRUE (read.has_value()) << c.text;
        EXPECT_EQ (read->values.contains ("threshold"), c.kept) << '"' << c.text << '"';
        if (c.kept)
        {
            EXPECT_EQ ((double) read->values["threshold"], c.value) << c.text;
        }
    }
}

TEST_F (PresetFileTest, ReadsMetadataWithDefaultsAndUnknownNumbers)
{
    const auto file = putPreset ("m.morvast36",
                                 "<MORVASTPRESET presetCategory=\"  \" presetTags=\"Vocal, #Warm; warm,,\" "
                                 "presetDescription=\"  Soft  \" foo=\"3\" bypass=\"1\" Threshold=\"2\" "
                                 "note=\"text\"/>");
    const auto read = readPresetFile (file);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->meta.category, "User");
    EXPECT_EQ (read->meta.tags, juce::StringArray ({ "vocal", "warm" }));
    EXPECT_EQ (read->meta.description, "Soft");
    EXPECT_EQ ((double) read->values["foo"], 3.0);
    EXPECT_EQ ((double) read->values["bypass"], 1.0);
    EXPECT_EQ ((double) read->values["Threshold"], 2.0);
    EXPECT_FALSE (read->values.contains ("threshold"));
    EXPECT_FALSE (read->values.contains ("note"));

    const auto bare = putPreset ("bare.morvast36", "<MORVASTPRESET/>");
    EXPECT_EQ (readPresetFile (bare)->meta.category, "User");
    EXPECT_TRUE (readPresetFile (bare)->meta.tags.isEmpty());
}

TEST_F (PresetFileTest, AcceptsOrdinaryVariationsOfWellFormedFiles)
{
    auto utf16 = [] (const std::string& ascii) {
        std::string bytes ("\xFF\xFE");
        for (auto c : ascii)
            bytes += std::string { c, '\0' };
        return bytes;
    };
    struct Case { const char* what; std::string bytes; };
    const Case cases[] {
        { "byte-order mark", "\xEF\xBB\xBF<MORVASTPRESET threshold=\"-3\"/>" },
        { "comment and declaration", "<?xml version=\"1.0\"?>\n<!-- saved by hand -->\n<MORVASTPRESET threshold=\"-3\"/>" },
        { "single quotes", "<MORVASTPRESET threshold='-3'/>" },
        { "spaces around =", "<MORVASTPRESET threshold = \"-3\" />" },
        { "escaped text", "<MORVASTPRESET threshold=\"-3\" presetDescription=\"a &amp; b &lt;c&gt; &#233;\"/>" },
        { "end tag", "<MORVASTPRESET threshold=\"-3\"></MORVASTPRESET>" },
        { "end tag with spaces", "<MORVASTPRESET threshold=\"-3\">\n  </MORVASTPRESET >" },
        { "utf-8 text", "<MORVASTPRESET threshold=\"-3\" presetName=\"Caf\xC3\xA9 \xF0\x9F\x8E\xB8\"/>" },
        { "utf-16 with byte-order mark", utf16 ("<MORVASTPRESET threshold=\"-3\"/>") },
        { "line breaks between attributes", "<MORVASTPRESET\r\n  threshold=\"-3\"\r\n/>\r\n" },
    };
    for (const auto& c : cases)
    {
        presetsFolder().createDirectory();
        const auto file = presetsFolder().getChildFile ("ok.morvast36");
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto read = readPresetFile (file);
        ASSERT_TRUE (read.has_value()) << c.what;
        EXPECT_EQ ((double) read->values["threshold"], -3.0) << c.what;
    }
    const auto escaped = parsePresetText ("<MORVASTPRESET presetDescription=\"a &amp; b &lt;c&gt; &#233;\"/>", "x");
    ASSERT_TRUE (escaped.has_value());
    EXPECT_EQ (escaped->meta.description, juce::String::fromUTF8 ("a & b <c> \xC3\xA9"));
}

TEST_F (PresetFileTest, RefusesMissingDamagedAndHostileFiles)
{
    struct Case { const char* what; std::string bytes; };
    const std::string billionLaughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE MORVASTPRESET [\n <!ENTITY a \"aaaaaaaaaa\">\n"
        " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n"
        "<MORVASTPRESET presetDescription=\"&c;\" threshold=\"1\"/>";
    const Case cases[] {
        { "empty file", "" },
        { "not xml", "threshold=-12" },
        { "entity expansion", billionLaughs },
        { "external entity", "<!DOCTYPE MORVASTPRESET SYSTEM \"/etc/passwd\"><MORVASTPRESET threshold=\"&xxe;\"/>" },
        { "lower-case doctype", "<!doctype MORVASTPRESET><MORVASTPRESET threshold=\"1\"/>" },
        { "start tag cut short", "<MORVASTPRESET threshold=\"1\" ratio=\"4\"" },
        { "cut inside a value", "<MORVASTPRESET threshold=\"1\" ratio=\"4" },
        { "cut after =", "<MORVASTPRESET threshold=\"1\" ratio=" },
        { "unquoted value", "<MORVASTPRESET threshold=1 ratio=\"4\"/>" },
        { "unterminated entity", "<MORVASTPRESET presetDescription=\"a &amp b\" threshold=\"1\"/>" },
        { "unknown entity", "<MORVASTPRESET presetDescription=\"&nbsp;\" threshold=\"1\"/>" },
        { "character zero", "<MORVASTPRESET presetDescription=\"&#0;\" threshold=\"1\"/>" },
        { "attribute twice", "<MORVASTPRESET threshold=\"1\" threshold=\"2\"/>" },
        { "attributes run together", "<MORVASTPRESET threshold=\"1\"ratio=\"2\"/>" },
        { "missing end tag", "<MORVASTPRESET threshold=\"1\">" },
        { "mismatched end tag", "<MORVASTPRESET threshold=\"1\"></OTHER>" },
        { "longer end tag", "<MORVASTPRESET threshold=\"1\"></MORVASTPRESETS>" },
        { "child element", "<MORVASTPRESET threshold=\"1\"><PARAM/></MORVASTPRESET>" },
        { "unknown entity in content", "<MORVASTPRESET threshold=\"1\">&bogus;</MORVASTPRESET>" },
        { "zero byte", std::string ("<MORVASTPRESET threshold=\"1\"/>\0 ", 32) },
        { "invalid utf-8", "<MORVASTPRESET presetName=\"\xC3\x28\" threshold=\"1\"/>" },
        { "overlong utf-8", "<MORVASTPRESET presetName=\"\xC0\xAF\" threshold=\"1\"/>" },
        { "utf-8 surrogate", "<MORVASTPRESET presetName=\"\xED\xA0\x80\" threshold=\"1\"/>" },
        { "utf-8 cut short", "<MORVASTPRESET threshold=\"1\"/>\xE2\x82" },
        { "only a declaration", "<?xml version=\"1.0\"?>" },
    };
    for (const auto& c : cases)
    {
        presetsFolder().createDirectory();
        const auto file = presetsFolder().getChildFile ("bad.morvast36");
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_FALSE (readPresetFile (file).has_value()) << c.what;
    }

    EXPECT_FALSE (readPresetFile (juce::File()).has_value());
    EXPECT_FALSE (readPresetFile (presetsFolder().getChildFile ("missing.morvast36")).has_value());
    const auto folder = presetsFolder().getChildFile ("folder.morvast36");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    EXPECT_FALSE (readPresetFile (folder).has_value());
}

TEST_F (PresetFileTest, TextIsStrictUtf8AndReferencesKeepToTheirDigitsAndRange)
{
    // A description with character references of at most 8 decimal or hexadecimal digits
    // (leading zeros count; "x" or "X") to a character other than zero, a surrogate or beyond
    // U+10FFFF reads as the characters they stand for; any other reference, and bytes that are
    // not strict UTF-8, make the file unreadable.
    struct Case { const char* what; std::string value; const char* read; };
    const Case cases[] {
        { "8 decimal digits, leading zeros", "&#00000065;", "A" },
        { "9 decimal digits", "&#000000065;", nullptr },
        { "8 hex digits, leading zeros", "&#x0000263a;", "\xE2\x98\xBA" },
        { "9 hex digits", "&#x00000263A;", nullptr },
        { "upper-case X", "&#X41;", "A" },
        { "U+10FFFF", "&#1114111;&#x10FFFF;", "\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF" },
        { "beyond U+10FFFF", "&#1114112;", nullptr },
        { "beyond U+10FFFF in hex", "&#x110000;", nullptr },
        { "a surrogate", "&#xD800;", nullptr },
        { "the last surrogate", "&#57343;", nullptr },
        { "around the surrogates", "&#xD7FF;&#57344;", "\xED\x9F\xBF\xEE\x80\x80" },
        { "zero in hex", "&#x0;", nullptr },
        { "no digits", "&#;", nullptr },
        { "no hex digits", "&#x;", nullptr },
        { "no ';'", "&#65 ", nullptr },
        { "a hex digit in a decimal reference", "&#6A;", nullptr },
        { "U+10FFFF as bytes", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF" },
        { "beyond U+10FFFF as bytes", "\xF4\x90\x80\x80", nullptr },
        { "a NUL as C0 80", "\xC0\x80", nullptr },
        { "a longer form than needed", "\xF0\x8F\xBF\xBF", nullptr },
        { "a byte order mark inside a value", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF" },
    };
    presetsFolder().createDirectory();
    const auto file = presetsFolder().getChildFile ("references.morvast36");
    for (const auto& c : cases)
    {
        const auto bytes = "<MORVASTPRESET threshold=\"1\" presetDescription=\"" + c.value + "\"/>";
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        const auto read = readPresetFile (file);
        ASSERT_EQ (read.has_value(), c.read != nullptr) << c.what;
        if (read.has_value())
            EXPECT_EQ (read->meta.description, juce::String::fromUTF8 (c.read)) << c.what;
    }
}

TEST_F (PresetFileTest, RefusesFilesAboveTheSizeCap)
{
    const juce::String head = "<MORVASTPRESET threshold=\"1\"/>\n<!--";
    const juce::String tail = "-->\n";
    auto fileOfSize = [&] (juce::int64 size) {
        juce::String text = head + juce::String::repeatedString ("x", (int) (size - head.length() - tail.length())) + tail;
        return putPreset ("big.morvast36", text);
    };
    EXPECT_TRUE (readPresetFile (fileOfSize (maxPresetFileBytes)).has_value());
    EXPECT_FALSE (readPresetFile (fileOfSize (maxPresetFileBytes + 1)).has_value());
}

TEST_F (PresetFileTest, FilesWithMoreAttributesThanAPresetCarriesAreRefusedQuickly)
{
    // Attribute i is "a<i>" holding i, so the values show their order.
    auto textWith = [] (int attributes) {
        juce::String text ("<MORVASTPRESET");
        for (int i = 0; i < attributes; ++i)
            text << " a" << i << "=\"" << i << '"';
        return text + "/>";
    };

    // Up to the cap every attribute is read, in document order; one more and the file is refused.
    const auto atCap = putPreset ("cap.morvast36", textWith (maxPresetAttributes));
    const auto read = readPresetFile (atCap);
    ASSERT_TRUE (read.has_value());
    ASSERT_EQ (read->values.size(), maxPresetAttributes);
    for (int i = 0; i < maxPresetAttributes; ++i)
    {
        EXPECT_EQ (read->values.getName (i).toString(), "a" + juce::String (i));
        EXPECT_EQ ((double) read->values.getValueAt (i), (double) i);
    }
    EXPECT_FALSE (readPresetFile (putPreset ("over.morvast36", textWith (maxPresetAttributes + 1))).has_value());

    // A file at the size cap made of tens of thousands of attributes costs no more to refuse
    // than a file of that size holding one long value costs to read: both are timed here, taking
    // turns, so that other work on the machine weighs on both alike.
    std::string text ("<MORVASTPRESET");
    int count = 0;
    for (; text.size() < (size_t) maxPresetFileBytes - 16; ++count)
        text += " a" + juce::String::toHexString (count).toStdString() + "=\"1\"";
    text += "/>";
    ASSERT_GT (count, 20000);
    ASSERT_LE (text.size(), (size_t) maxPresetFileBytes);
    const auto crowded = putPreset ("crowded.morvast36", juce::String (text));
    const std::string head = "<MORVASTPRESET presetDescription=\"", tail = "\"/>";
    const auto plain = putPreset ("plain.morvast36", juce::String (head + std::string (text.size() - head.size() - tail.size(), 'w') + tail));
    ASSERT_EQ (plain.getSize(), crowded.getSize());

    double crowdedMs = 1.0e9, plainMs = 1.0e9;
    for (int run = 0; run < 5; ++run)
    {
        auto start = morvast::test::threadCpuMs();
        EXPECT_FALSE (readPresetFile (crowded).has_value());
        crowdedMs = std::min (crowdedMs, morvast::test::threadCpuMs() - start);
        start = morvast::test::threadCpuMs();
        EXPECT_TRUE (readPresetFile (plain).has_value());
        plainMs = std::min (plainMs, morvast::test::threadCpuMs() - start);
    }
    EXPECT_LT (crowdedMs, 2.0 * plainMs) << "ms of the thread's processor time to refuse the crowded file, against "
                                         << plainMs << " to read the plain one";
    RecordProperty ("crowdedMs", juce::String (crowdedMs, 3).toStdString());
    RecordProperty ("plainMs", juce::String (plainMs, 3).toStdString());
}

// A preset file reads the same whatever C locale the host left the process in (in "C" the C
// library knows only ASCII blanks and letters, in a UTF-8 locale all of Unicode's): Unicode's
// breaking blanks (U+3000, U+1680, U+2029) are trimmed from the category, the description, each
// tag and each value, the no-break space is kept, tags are lower-cased beyond ASCII too ("Äb" is
// "äb"), and what is written back reads back the same.
TEST_F (PresetFileTest, BlanksAndLetterCaseReadTheSameUnderEveryLocale)
{
    for (int i = 0; i < (int) std::size (morvast::test::hostCLocales); ++i)
    {
        const auto run = morvast::test::runCaseInAnotherProcess ("PresetFileTest.DISABLED_BlanksAndLetterCaseUnderOneLocale", i);
        EXPECT_TRUE (run.passed) << "under " << morvast::test::hostCLocales[i] << ": " << run.describe();
    }
}

// The body of BlanksAndLetterCaseReadTheSameUnderEveryLocale, in a process of its own, as the C
// locale is the process's.
TEST_F (PresetFileTest, DISABLED_BlanksAndLetterCaseUnderOneLocale)
{
    ASSERT_NE (morvast::test::enterHostCLocale(), nullptr) << "row " << morvast::test::caseIndex();

    const auto u = [] (const char* utf8) { return juce::String::fromUTF8 (utf8); };
    const juce::String ideographic = u ("\xe3\x80\x80"), ogham = u ("\xe1\x9a\x80"), paragraph = u ("\xe2\x80\xa9"),
                       noBreak = u ("\xc2\xa0");
    const auto file = putPreset ("Blanks.morvast36",
                                 "<MORVASTPRESET ratio=\"" + ideographic + "4.5" + ogham + "\" presetName=\"Blanks\" presetCategory=\""
                                     + ideographic + "Lead" + paragraph + "\" presetTags=\" " + ideographic + "a, " + u ("\xc3\x84") + "b;"
                                     + u ("\xc3\x89") + "clat" + ogham + ", " + noBreak + "nb, " + u ("\xce\xa3\xce\x9f\xce\xa6")
                                     + "\" presetDescription=\"" + paragraph + "Bright " + ideographic + "lead" + ideographic + "\"/>");
    const auto read = readPresetFile (file);
    ASSERT_TRUE (read.has_value());
    const juce::StringArray tags { "a", u ("\xc3\xa4") + "b", u ("\xc3\xa9") + "clat", noBreak + "nb",
                                   u ("\xcf\x83\xce\xbf\xcf\x86") };
    EXPECT_EQ (read->meta.category, "Lead");
    EXPECT_EQ (read->meta.tags, tags) << read->meta.tags.joinIntoString ("|");
    EXPECT_EQ (read->meta.description, "Bright " + ideographic + "lead");
    EXPECT_EQ (read->values.getWithDefault ("ratio", "absent").toString(), "4.5");

    // Written back (as a save does) and read again: the same.
    const auto copy = presetsFolder().getChildFile ("Copy.morvast36");
    ASSERT_TRUE (writePresetFile (copy, *read));
    const auto again = readPresetFile (copy);
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (again->meta.category, read->meta.category);
    EXPECT_EQ (again->meta.tags, read->meta.tags) << again->meta.tags.joinIntoString ("|");
    EXPECT_EQ (again->meta.description, read->meta.description);

    // A user's entered tags and a category typed with a blank take the same rule.
    const juce::StringArray entered { u ("\xc3\xa4") + "b", juce::String ("x") };
    EXPECT_EQ (parseEnteredTags (u ("\xc3\x84") + "b, " + ideographic + "X" + ideographic), entered);
}

//==============================================================================
TEST (PresetTags, ParsesTagText)
{
    struct Case { const char* text; juce::StringArray tags; };
    const Case cases[] {
        { "Vocal, #Warm; warm,,", { "vocal", "warm" } },
        { "", {} },
        { " , ; ##", {} },
        { "##Deep  Bass ; LEAD", { "deep  bass", "lead" } },
        { "\"a,b\", c", { "\"a,b\"", "c" } },
        { "x;X;x", { "x" } },
        { " # #Deep ,\"#q\";  ", { "#deep", "\"#q\"" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseTags (c.text), c.tags) << c.text;

    // The first maxPresetTags distinct tags are kept; repeats do not count.
    juce::StringArray many;
    for (int i = 0; i < maxPresetTags + 10; ++i)
        many.add ("T" + juce::String (i) + ", t" + juce::String (i));
    const auto tags = parseTags (many.joinIntoString ("; "));
    ASSERT_EQ (tags.size(), maxPresetTags);
    EXPECT_EQ (tags[0], "t0");
    EXPECT_EQ (tags[maxPresetTags - 1], "t" + juce::String (maxPresetTags - 1));
}

// What a user enters as tags: double quotes dropped, then read as tag text. Whatever was entered,
// the tags hold no quote or separator, so their text joined by ", " reads back as exactly them.
TEST (PresetTags, EnteredTagsAreWhatTheFileCarries)
{
    struct Case { const char* entered; juce::StringArray tags; };
    const Case cases[] {
        { "rock\"", { "rock" } },
        { "\"a", { "a" } },
        { "\"a, b\"", { "a", "b" } },
        { "x\"y; Z", { "xy", "z" } },
        { "\"#Deep\", \" # #q\"", { "deep", "#q" } },
        { "\"\"", {} },
        { "Vocal, #Warm; warm", { "vocal", "warm" } },
        // A line or paragraph separator is a space, as a line break is in the tag entry.
        { "warm\xe2\x80\xa8pad, \xe2\x80\xa9lead\xe2\x80\xa8", { "warm pad", "lead" } },
        { "a\xe2\x80\xa9\xe2\x80\xa8" "b", { "a  b" } },
    };
    for (const auto& c : cases)
    {
        const auto tags = parseEnteredTags (juce::String::fromUTF8 (c.entered));
        EXPECT_EQ (tags, c.tags) << c.entered;
        juce::StringArray written;
        for (const auto& tag : tags)
            written.add (tag.startsWithChar ('#') ? "# " + tag : tag);
        EXPECT_EQ (parseTags (written.joinIntoString (", ")), tags) << c.entered;
    }

    // Entries one at a time: none runs into the next, repeats drop, the reader's count is kept.
    struct ListCase { const char* what; juce::StringArray entries; juce::StringArray tags; };
    juce::StringArray many, firstMany;
    for (int i = 0; i < 30; ++i)
        many.add ("\"e" + juce::String (i) + "a, e" + juce::String (i) + "b, e" + juce::String (i) + "c, e" + juce::String (i) + "d, e"
                  + juce::String (i) + "e, e" + juce::String (i) + "f, e" + juce::String (i) + "g, e" + juce::String (i) + "h, e"
                  + juce::String (i) + "i, e" + juce::String (i) + "j");
    for (int i = 0; firstMany.size() < maxPresetTags; ++i)
        for (const char* letter : { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j" })
            if (firstMany.size() < maxPresetTags)
                firstMany.add ("e" + juce::String (i) + letter);
    const ListCase lists[] {
        { "a quote opening the first entry", { "\"a", "b", "c" }, { "a", "b", "c" } },
        { "a quote closing the first entry", { "rock\"", "pop" }, { "rock", "pop" } },
        { "repeats across entries", { "a, b", "B; c", "#a" }, { "a", "b", "c" } },
        { "300 tags in 30 entries", many, firstMany },
    };
    for (const auto& c : lists)
        EXPECT_EQ (parseEnteredTagList (c.entries), c.tags) << c.what;
}

TEST (PresetNames, SanitisesNamesForTheFileSystem)
{
    struct Case { juce::String text; juce::String name; };
    const Case cases[] {
        { " My Mix. ", "My Mix" },
        { "My Mix", "My Mix" },
        { "Con", "" },
        { "con", "" },
        { "COM9 ", "" },
        { "lpt1", "" },
        { "COM10", "COM10" },
        { "Console", "Console" },
        { "Con.Fig", "" },      // a device name before an extension is still the device
        { "Aux .mix", "" },
        { "...", "" },
        { "?", "" },
        { "   ", "" },
        { "A. . .", "A" },
        { "a/b", "ab" },
        { "a\\b", "ab" },
        { "../../etc/passwd", "....etcpasswd" },
        { "..", "" },
        { "/abs/path", "abspath" },
        { "C:\\Windows\\x", "CWindowsx" },
        { "Quote\"#@,;:<>*^|?", "Quote" },
        { juce::String ("Na\nme\t") + juce::String::charToString (0x7f), "Name" },
        { juce::String ("Tab\tIn") + juce::String::charToString (0x85) + "side", "TabInside" },
        { "~root", "~root" },
        // A line or paragraph separator is a space: nothing after it is hidden where the name
        // shows on one line.
        { juce::String::fromUTF8 ("Lead\xe2\x80\xa8Vocal"), "Lead Vocal" },
        { juce::String::fromUTF8 ("\xe2\x80\xa9Lead\xe2\x80\xa9" "B\xe2\x80\xa8"), "Lead B" },
        { juce::String::fromUTF8 ("Caf\xC3\xA9 \xE2\x84\x96" "1"), juce::String::fromUTF8 ("Caf\xC3\xA9 \xE2\x84\x96" "1") },
        // Long names stay whole: whether one fits is decided by its length in bytes, when it is saved.
        { juce::String::repeatedString ("x", 300), juce::String::repeatedString ("x", 300) },
        { juce::String::repeatedString ("y", 127) + " z.txt", juce::String::repeatedString ("y", 127) + " z.txt" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (sanitisePresetName (c.text), c.name) << '"' << c.text << '"';
        const auto again = sanitisePresetName (c.name);
        EXPECT_EQ (again, c.name) << "not stable for " << c.name;
    }
}

// A file chosen to save a preset in takes the preset's extension in place of its own, in its
// folder and under its name, whatever the name starts with.
TEST (PresetNames, AChosenFileTakesThePresetExtensionInItsFolder)
{
    struct Case { const char* chosen; const char* written; };
    const Case cases[] {
        { "/in/~Warm", "/in/~Warm.morvast36" },
        { "/in/~Warm.txt", "/in/~Warm.morvast36" },
        { "/in/~Warm.morvast36", "/in/~Warm.morvast36" },
        { "/in/~/Warm", "/in/~/Warm.morvast36" },
        { "/in/Bright.txt", "/in/Bright.morvast36" },
        { "/in/Bright.MORVAST36", "/in/Bright.MORVAST36" },
        { "/in/A.b.c", "/in/A.b.morvast36" },
        { "/Warm", "/Warm.morvast36" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (withPresetExtension (juce::File (c.chosen)).getFullPathName(), juce::String (c.written)) << c.chosen;
}

//==============================================================================
TEST_F (PresetFileTest, UserPresetFilesStayInsideThePresetsFolder)
{
    // Bait files just outside the presets folder that a name must never reach.
    const auto settingsFolder = presetsFolder().getParentDirectory();
    settingsFolder.createDirectory();
    const auto baitBeside = settingsFolder.getChildFile ("evil.morvast36");
    const auto baitHome = home.root.getChildFile ("evil.morvast36");
    const auto baitTilde = home.root.getChildFile ("x.morvast36");
    for (const auto& bait : { baitBeside, baitHome, baitTilde })
        ASSERT_TRUE (bait.replaceWithText (presetText ("evil"), false, false, "\n"));
    putPreset ("Good.morvast36", presetText ("Good"));

    const juce::String hostile[] {
        "../evil", "..", "../../evil", "/tmp/evil", home.root.getFullPathName() + "/evil", "~/evil", "~/x",
        "a/../../evil", "..\\evil", "C:\\evil", "", "evil\n", "Con", "sub/dir",
        ".", "./Good",
    };
    for (const auto& name : hostile)
    {
        SCOPED_TRACE (("\"" + name + "\"").toStdString());
        const auto file = userPresetFile (name);
        EXPECT_TRUE (file == juce::File() || file.getParentDirectory() == presetsFolder()) << file.getFullPathName();
        EXPECT_FALSE (isSafePresetName (name));

        EXPECT_FALSE (readPresetFile (userPresetFile (name)).has_value());
        EXPECT_FALSE (deleteUserPresetFile (name));
        EXPECT_FALSE (editUserPresetMeta (name, {}));
        EXPECT_EQ (renameUserPresetFile (name, "Renamed"), "");

        const auto renamed = renameUserPresetFile ("Good", name);
        if (renamed.isNotEmpty())
        {
            EXPECT_TRUE (userPresetFile (renamed).existsAsFile());
            EXPECT_EQ (userPresetFile (renamed).getParentDirectory(), presetsFolder());
            ASSERT_EQ (renameUserPresetFile (renamed, "Good"), "Good");
        }

        juce::String saved;
        const auto result = saveUserPresetFile (record (name), true, saved);
        if (result == PresetSaveResult::saved)
        {
            EXPECT_EQ (userPresetFile (saved).getParentDirectory(), presetsFolder());
            EXPECT_TRUE (userPresetFile (saved).existsAsFile());
            if (saved != "Good")
            {
                EXPECT_TRUE (userPresetFile (saved).deleteFile());
            }
        }
        else
        {
            EXPECT_EQ (result, PresetSaveResult::badName);
        }
    }

    for (const auto& bait : { baitBeside, baitHome, baitTilde })
    {
        EXPECT_TRUE (bait.existsAsFile()) << bait.getFullPathName();
        EXPECT_EQ (bait.loadFileAsString(), presetText ("evil"));
    }
    EXPECT_TRUE (userPresetFile ("Good").existsAsFile());
    // A leading "~" is an ordinary character of a name, not the home folder.
    for (const auto* tilde : { "~", "~root", "~x" })
        EXPECT_EQ (userPresetFile (tilde).getParentDirectory(), presetsFolder()) << tilde;
}

TEST_F (PresetFileTest, NamesThatFilesInTheFolderCanHaveAreUsable)
{
   #if JUCE_WINDOWS
    constexpr bool windows = true;
   #else
    constexpr bool windows = false;
   #endif
    struct Case { juce::String name; bool usable; };
    const Case cases[] {
        { "Kick #1", true },
        { "Vox, warm", true },
        { "Mix @ -14", true },
        { " Good", true },
        { "Good ", true },
        { "Good.", true },
        { "...", true },
        { "~x", true },
        { "COM10", true },
        { "Console", true },
        { "Ta:ke?", ! windows },
        { juce::String::fromUTF8 ("Caf\xC3\xA9 \xE2\x84\x96" "1"), true },
        { juce::String::repeatedString ("x", 300), true }, // no file carries it, so it reaches none
        { "", false },
        { "   ", false },
        { ".", false },
        { "..", false },
        { "a/b", false },
        { "a\\b", false },
        { "x\ny", false },
        { "x" + juce::String::charToString (0x7f), false },
        { "CON", false },
        { "con", false },
        { "Lpt9", false },
        { "nul.txt", false },
        { "Aux .mix", false },
    };
    const auto folder = presetsFolder();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (("\"" + c.name.substring (0, 40) + "\"").toStdString());
        EXPECT_EQ (isSafePresetName (c.name), c.usable);
        const auto file = userPresetFile (c.name);
        if (c.usable)
        {
            EXPECT_EQ (file.getFullPathName(), folder.getFullPathName() + "/" + c.name + presetFileExtension);
            EXPECT_EQ (file.getParentDirectory(), folder);
            EXPECT_EQ (file.getFileNameWithoutExtension(), c.name);
        }
        else
        {
            EXPECT_EQ (file, juce::File());
        }
    }

    // The folder lists exactly the files whose names are usable.
    juce::StringArray usable;
    for (const auto& c : cases)
    {
        const juce::File file (folder.getFullPathName() + "/" + c.name + presetFileExtension);
        if (folder.createDirectory().wasOk() && file.getParentDirectory() == folder && file.replaceWithText (presetText ("x"))
            && c.usable)
            usable.add (c.name);
    }
    ASSERT_EQ (usable.size(), windows ? 11 : 12); // every usable name but the long one
    juce::StringArray listed;
    for (const auto& file : listUserPresetFiles())
        listed.add (file.getFileNameWithoutExtension());
    usable.sort (false);
    listed.sort (false);
    EXPECT_EQ (listed.joinIntoString ("|"), usable.joinIntoString ("|"));
}

TEST_F (PresetFileTest, ATypedNameKeepsItsFormOnlyWhenThatPresetExists)
{
    putPreset ("Kick #1.morvast36", presetText ("Kick #1"));
    struct Case { const char* typed; const char* name; };
    const Case cases[] {
        { "Kick #1", "Kick #1" },  // names the existing preset
        { "Kick #2", "Kick 2" },   // a new name: sanitised
        { " Kick #1", "Kick 1" },  // not that preset's name
        { "CON", "" },
        { "a/b", "ab" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (userPresetNameFor (c.typed), c.name) << c.typed;

    juce::String saved;
    EXPECT_EQ (saveUserPresetFile (record ("Kick #1"), false, saved), PresetSaveResult::exists);
    EXPECT_EQ (saveUserPresetFile (record ("Kick #1"), true, saved), PresetSaveResult::saved);
    EXPECT_EQ (saved, "Kick #1");
    EXPECT_EQ (attributeText (userPresetFile ("Kick #1"), "presetCategory"), "Vocals");
    EXPECT_EQ (saveUserPresetFile (record ("Kick #2"), false, saved), PresetSaveResult::saved);
    EXPECT_EQ (saved, "Kick 2");
    EXPECT_EQ (listUserPresetFiles().size(), 2);
}

TEST_F (PresetFileTest, UserPresetFileAndFolder)
{
    EXPECT_EQ (presetsFolder().getFileName(), "Presets");
    EXPECT_EQ (presetsFolder().getParentDirectory(), vellun::settings::folder());
    EXPECT_FALSE (presetsFolder().exists());
    EXPECT_EQ (userPresetFile ("Warm Keys"), presetsFolder().getChildFile ("Warm Keys.morvast36"));

    struct Case { juce::File file; bool user; };
    const Case cases[] {
        { presetsFolder().getChildFile ("A.morvast36"), true },
        { presetsFolder().getChildFile ("A.MORVAST36"), true },
        { juce::File (presetsFolder().getFullPathName().toUpperCase() + "/A.morvast36"), true },
        { presetsFolder().getChildFile ("A.morvast"), false },
        { presetsFolder().getChildFile ("A.morvast36.txt"), false },
        { presetsFolder().getChildFile ("sub/A.morvast36"), false },
        { home.root.getChildFile ("A.morvast36"), false },
        // Names as the framework reads them from the folder: U+FFFD stands for what was no
        // character and is a character like any other; an encoded surrogate, which it keeps, is
        // no UTF-8 and would be stored as another name.
        { juce::File (presetsFolder().getFullPathName() + juce::String::fromUTF8 ("/ab\xEF\xBF\xBD" "c.morvast36")), true },
        { juce::File (presetsFolder().getFullPathName() + juce::String (juce::CharPointer_UTF8 ("/ab\xED\xA0\x80" "c.morvast36"))), false },
        { juce::File (presetsFolder().getFullPathName() + juce::String (juce::CharPointer_UTF8 ("/ab\xED\xA0\xBD\xED\xB8\x80" "c.morvast36"))), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isUserPresetFile (c.file), c.user) << c.file.getFullPathName();
}

TEST_F (PresetFileTest, ListsPresetFilesInNaturalOrder)
{
    EXPECT_TRUE (listUserPresetFiles().isEmpty()); // no folder yet

    for (const auto* name : { "B 1.morvast36", "a 10.morvast36", "A 2.morvast36", "c.MORVAST36", "notes.txt",
                              ".hidden.morvast36" })
        putPreset (name, presetText ("x"));
    ASSERT_TRUE (presetsFolder().getChildFile ("D.morvast36").createDirectory().wasOk());
    ASSERT_TRUE (presetsFolder().getChildFile ("sub").createDirectory().wasOk());
    ASSERT_TRUE (presetsFolder().getChildFile ("sub/E.morvast36").replaceWithText (presetText ("E")));

    juce::StringArray names;
    for (const auto& file : listUserPresetFiles())
        names.add (file.getFileName());
    EXPECT_EQ (names, juce::StringArray ({ ".hidden.morvast36", "A 2.morvast36", "a 10.morvast36", "B 1.morvast36", "c.MORVAST36" }));
}

// A file whose name is not UTF-8 is left out of the list, as other unusable names are, and the
// list never holds a file twice nor under another file's name: the presets beside it are listed
// once each, under their own names, a real file under the name the broken one would be read as
// among them.
TEST_F (PresetFileTest, FilesWhoseNamesAreNotUtf8AreLeftOutOfTheList)
{
    const auto folder = presetsFolder();
    const auto bytesOf = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    const std::string extension (presetFileExtension);

    for (const auto& c : morvast::test::nonUtf8Names())
    {
        SCOPED_TRACE (c.shape);
        ASSERT_TRUE (folder.deleteRecursively());
        morvast::test::RawNamedFiles raw;
        putPreset ("Alpha.morvast36", presetText ("Alpha"));
        putPreset ("Zulu.morvast36", presetText ("Zulu"));
        ASSERT_TRUE (raw.write (folder, c.stem + extension, bytesOf (presetText ("broken"))));

        // Each listed file as the preset it holds and the name it is listed under.
        juce::StringArray expected { "Alpha as Alpha", "Zulu as Zulu" };
        if (! c.twin.empty())
        {
            ASSERT_TRUE (raw.write (folder, c.twin + extension, bytesOf (presetText ("twin"))));
            expected.insert (0, "twin as " + juce::String::fromUTF8 (c.twin.data(), (int) c.twin.size()));
        }

        juce::StringArray listed;
        for (const auto& file : listUserPresetFiles())
        {
            const auto stored = readPresetFile (file);
            listed.add ((stored ? stored->name : "<unreadable>") + " as " + file.getFileNameWithoutExtension());
        }
        EXPECT_EQ (listed.joinIntoString (" | "), expected.joinIntoString (" | "));
    }
}

TEST_F (PresetFileTest, SavesUnderTheSanitisedName)
{
    juce::String saved;
    EXPECT_EQ (saveUserPresetFile (record ("  My Mix.  "), false, saved), PresetSaveResult::saved);
    EXPECT_EQ (saved, "My Mix");
    const auto file = presetsFolder().getChildFile ("My Mix.morvast36");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (attributeText (file, "presetName"), "My Mix");

    for (const auto* bad : { "Con", "...", "?", "", "  ", "/" })
    {
        juce::String untouched = "before";
        EXPECT_EQ (saveUserPresetFile (record (bad), true, untouched), PresetSaveResult::badName) << bad;
        EXPECT_EQ (untouched, "before");
    }
}

TEST_F (PresetFileTest, LeavesAnExistingPresetAloneUnlessOverwriting)
{
    juce::String saved;
    ASSERT_EQ (saveUserPresetFile (record ("Keys"), false, saved), PresetSaveResult::saved);
    const auto file = userPresetFile ("Keys");
    const auto before = file.loadFileAsString();

    auto changed = record ("Keys");
    changed.values.set ("threshold", 5.0);
    saved = "unchanged";
    EXPECT_EQ (saveUserPresetFile (changed, false, saved), PresetSaveResult::exists);
    EXPECT_EQ (saved, "unchanged");
    EXPECT_EQ (file.loadFileAsString(), before);

    EXPECT_EQ (saveUserPresetFile (changed, true, saved), PresetSaveResult::saved);
    EXPECT_EQ (saved, "Keys");
    EXPECT_EQ (attributeText (file, "threshold"), "5.0");
}

TEST_F (PresetFileTest, ReportsSaveFailures)
{
    // The presets folder cannot be created: a file holds its name.
    presetsFolder().getParentDirectory().createDirectory();
    ASSERT_TRUE (presetsFolder().replaceWithText ("in the way"));
    juce::String saved;
    EXPECT_EQ (saveUserPresetFile (record ("A"), false, saved), PresetSaveResult::failed);
    EXPECT_TRUE (saved.isEmpty());
    ASSERT_TRUE (presetsFolder().deleteFile());

    // The file cannot be written: a folder that is not empty holds its name.
    ASSERT_TRUE (presetsFolder().getChildFile ("Blocked.morvast36/inside").create().wasOk());
    EXPECT_EQ (saveUserPresetFile (record ("Blocked"), true, saved), PresetSaveResult::failed);
    EXPECT_EQ (saveUserPresetFile (record ("Blocked"), false, saved), PresetSaveResult::exists);
    EXPECT_TRUE (saved.isEmpty());

    EXPECT_FALSE (writePresetFile (juce::File(), record ("x")));
}

// A write that failed is told by its cause, found from the file it went for.
TEST_F (PresetFileTest, WriteFailuresAreToldByTheirCause)
{
    const auto readOnly = home.root.getChildFile ("read-only");
    ASSERT_TRUE (readOnly.createDirectory().wasOk());
    ASSERT_EQ (::chmod (readOnly.getFullPathName().toRawUTF8(), 0555), 0);
    const auto plain = home.root.getChildFile ("plain");
    ASSERT_TRUE (plain.replaceWithText ("not a folder"));
    const auto longest = juce::String::repeatedString ("x", 245); // 255 bytes with the extension

    struct Case { juce::File file; PresetWriteProblem problem; };
    const Case cases[] {
        { fileInFolder (home.root, longest + "x" + presetFileExtension), PresetWriteProblem::nameTooLong },
        { fileInFolder (home.root, "gone/A" + juce::String (presetFileExtension)), PresetWriteProblem::folderMissing },
        { fileInFolder (readOnly, "A" + juce::String (presetFileExtension)), PresetWriteProblem::folderNotWritable },
        { fileInFolder (plain, "A" + juce::String (presetFileExtension)), PresetWriteProblem::folderNotWritable },
    };
    withoutPrivileges ([&] {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.file.getFullPathName().toStdString());
            EXPECT_FALSE (writePresetFile (c.file, record ("A")));
            EXPECT_EQ (presetWriteProblem (c.file), c.problem);
        }
        EXPECT_TRUE (writePresetFile (fileInFolder (home.root, longest + presetFileExtension), record ("A")));
    });
    EXPECT_EQ (readOnly.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 0);

    // A presets folder that cannot be made in a settings folder that refuses writing.
    const auto settingsFolder = presetsFolder().getParentDirectory();
    ASSERT_TRUE (settingsFolder.createDirectory().wasOk());
    ASSERT_EQ (::chmod (settingsFolder.getFullPathName().toRawUTF8(), 0555), 0);
    withoutPrivileges ([] {
        juce::String saved;
        EXPECT_EQ (saveUserPresetFile (record ("A"), false, saved), PresetSaveResult::failed);
        EXPECT_EQ (presetWriteProblem (userPresetFile ("A")), PresetWriteProblem::folderMissing);
    });
    ASSERT_EQ (::chmod (settingsFolder.getFullPathName().toRawUTF8(), 0755), 0);
}

//==============================================================================
TEST_F (PresetFileTest, RenamesAndCarriesTheListsAlong)
{
    juce::String saved;
    ASSERT_EQ (saveUserPresetFile (record ("Bass"), false, saved), PresetSaveResult::saved);
    storeFavourites ({ "F:Bass", "U:Bass", "U:Other" });
    pushRecentPreset (true, "Bass");
    pushRecentPreset (true, "Other");

    EXPECT_EQ (renameUserPresetFile ("Bass", "  Deep Bass. "), "Deep Bass");
    EXPECT_FALSE (userPresetFile ("Bass").exists());
    ASSERT_TRUE (userPresetFile ("Deep Bass").existsAsFile());
    const auto read = readPresetFile (userPresetFile ("Deep Bass"));
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->name, "Deep Bass");
    EXPECT_EQ ((double) read->values["threshold"], -12.0);
    EXPECT_EQ (favouriteKeys(), juce::StringArray ({ "F:Bass", "U:Deep Bass", "U:Other" }));
    EXPECT_EQ (recentPresetKeys(), juce::StringArray ({ "U:Other", "U:Deep Bass" }));

    // The same name again keeps the preset where it is, listed as before.
    EXPECT_EQ (renameUserPresetFile ("Deep Bass", "Deep Bass "), "Deep Bass");
    EXPECT_TRUE (userPresetFile ("Deep Bass").existsAsFile());
    EXPECT_EQ (favouriteKeys(), juce::StringArray ({ "F:Bass", "U:Deep Bass", "U:Other" }));
}

TEST_F (PresetFileTest, RenamesToAnotherLetterCase)
{
    juce::String saved;
    ASSERT_EQ (saveUserPresetFile (record ("Bass"), false, saved), PresetSaveResult::saved);
    storeFavourites ({ "U:Bass" });

    EXPECT_EQ (renameUserPresetFile ("Bass", "bass"), "bass");
    juce::StringArray names;
    for (const auto& file : listUserPresetFiles())
        names.add (file.getFileName());
    EXPECT_EQ (names, juce::StringArray ({ "bass.morvast36" }));
    EXPECT_EQ (readPresetFile (listUserPresetFiles()[0])->name, "bass");
    EXPECT_EQ (favouriteKeys(), juce::StringArray ({ "U:bass" }));
}

// On a file system that ignores letter case (a vfat or exFAT drive, an SMB share) the new name
// of a change of case names the preset itself: where the file system gives the file the new case,
// the preset, its name inside and its favourite follow; where it keeps the old one, the preset is
// left as it was and the rename says it did not rename. Nothing is deleted on the way.
TEST_F (PresetFileTest, RenamesToAnotherLetterCaseOnAFileSystemThatIgnoresIt)
{
    const auto folder = presetsFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());

    struct Case
    {
        const char* what;
        bool renameKeepsCase;
        const char* expected; // what the child says: the rename's answer, the folder, the preset's name, the favourites
        const char* onDisk;
    };
    const Case cases[] = {
        { "a rename gives the new case", false, "renamed to \"lead\"; folder: lead.morvast36; named lead; favourites: U:lead",
          "lead.morvast36" },
        { "a rename keeps the old case", true, "renamed to \"\"; folder: Lead.morvast36; named Lead; favourites: U:Lead",
          "Lead.morvast36" },
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto disk = home.root.getChildFile ("drive that ignores case " + juce::String (index++));
        ASSERT_TRUE (disk.createDirectory().wasOk());

        const auto run = morvast::test::underFileSizeLimit (1 << 30, [&] (std::string& say) {
            if (const auto why = morvast::test::mountCaseInsensitiveFileSystem (folder.getFullPathName().toStdString(),
                                                                              disk.getFullPathName().toStdString(), c.renameKeepsCase);
                ! why.empty())
            {
                say = why;
                return 77;
            }
            juce::String saved;
            if (saveUserPresetFile (record ("Lead"), false, saved) != PresetSaveResult::saved
                || ! folder.getChildFile ("LEAD.morvast36").existsAsFile())
            {
                say = "the file system does not ignore letter case";
                return 1;
            }
            storeFavourites ({ "U:Lead" });
            say = "renamed to \"" + renameUserPresetFile ("Lead", "lead").toStdString() + "\"; folder:";
            for (const auto& file : listUserPresetFiles())
                say += " " + file.getFileName().toStdString();
            const auto read = readPresetFile (userPresetFile ("lead"));
            say += "; named " + (read ? read->name.toStdString() : std::string ("nothing"));
            say += "; favourites: " + favouriteKeys().joinIntoString (" ").toStdString();
            return 0;
        });
        if (run.exitCode == 77)
            GTEST_SKIP() << run.said;
        ASSERT_EQ (run.exitCode, 0) << run.said;
        EXPECT_EQ (run.said, c.expected);
        // What the drive holds: the preset alone, whole.
        const auto onDisk = disk.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
        ASSERT_EQ (onDisk.size(), 1);
        EXPECT_EQ (onDisk[0].getFileName(), c.onDisk);
        const auto kept = readPresetFile (onDisk[0]);
        ASSERT_TRUE (kept.has_value());
        EXPECT_EQ ((double) kept->values["threshold"], -12.0);
    }
}

TEST_F (PresetFileTest, RefusesRenamesThatWouldReplaceAnotherPreset)
{
    juce::String saved;
    ASSERT_EQ (saveUserPresetFile (record ("Bass"), false, saved), PresetSaveResult::saved);
    ASSERT_EQ (saveUserPresetFile (record ("Keys"), false, saved), PresetSaveResult::saved);
    storeFavourites ({ "U:Bass", "U:Keys" });
    const auto bassBefore = userPresetFile ("Bass").loadFileAsString();
    const auto keysBefore = userPresetFile ("Keys").loadFileAsString();

    EXPECT_EQ (renameUserPresetFile ("Bass", "Keys"), "");
    EXPECT_EQ (userPresetFile ("Bass").loadFileAsString(), bassBefore);
    EXPECT_EQ (userPresetFile ("Keys").loadFileAsString(), keysBefore);
    EXPECT_EQ (favouriteKeys(), juce::StringArray ({ "U:Bass", "U:Keys" }));

    // Where the file system tells letter cases apart, "keys" and "Keys" are two presets.
    const auto lower = presetsFolder().getChildFile ("keys.morvast36");
    if (! lower.exists())
    {
        ASSERT_TRUE (lower.replaceWithText (presetText ("keys"), false, false, "\n"));
        if (lower.getFileIdentifier() != userPresetFile ("Keys").getFileIdentifier())
        {
            EXPECT_EQ (renameUserPresetFile ("Keys", "keys"), "");
            EXPECT_EQ (userPresetFile ("Keys").loadFileAsString(), keysBefore);
            EXPECT_EQ (lower.loadFileAsString(), presetText ("keys"));
        }
    }
}

TEST_F (PresetFileTest, RenameFailuresChangeNothing)
{
    putPreset ("Broken.morvast36", "not a preset");
    storeFavourites ({ "U:Broken", "U:Missing" });

    struct Case { const char* from; const char* to; };
    const Case cases[] { { "Missing", "New" }, { "Broken", "New" }, { "Broken", "" }, { "Broken", "..." }, { "", "New" } };
    for (const auto& c : cases)
        EXPECT_EQ (renameUserPresetFile (c.from, c.to), "") << c.from << " -> " << c.to;
    EXPECT_TRUE (userPresetFile ("Broken").existsAsFile());
    EXPECT_FALSE (userPresetFile ("New").exists());
    EXPECT_EQ (favouriteKeys(), juce::StringArray ({ "U:Broken", "U:Missing" }));
}

TEST_F (PresetFileTest, DeletesIntoTheTrashWhereThereIsOne)
{
    juce::String saved;
    ASSERT_EQ (saveUserPresetFile (record ("Old"), false, saved), PresetSaveResult::saved);
    ASSERT_EQ (saveUserPresetFile (record ("Gone"), false, saved), PresetSaveResult::saved);
    storeFavourites ({ "U:Old", "F:Old", "U:Gone" });
    pushRecentPreset (true, "Gone");
    pushRecentPreset (true, "Old");

    // No trash folder: the file is deleted.
    EXPECT_TRUE (deleteUserPresetFile ("Gone"));
    EXPECT_FALSE (userPresetFile ("Gone").exists());

   #if JUCE_LINUX
    // With a trash folder the file goes there.
    const auto trash = home.root.getChildFile (".local/share/Trash/files");
    ASSERT_TRUE (trash.createDirectory().wasOk());
    EXPECT_TRUE (deleteUserPresetFile ("Old"));
    EXPECT_FALSE (userPresetFile ("Old").exists());
    EXPECT_EQ (trash.getNumberOfChildFiles (juce::File::findFiles), 1);
   #else
    EXPECT_TRUE (deleteUserPresetFile ("Old"));
    EXPECT_FALSE (userPresetFile ("Old").exists());
   #endif

    EXPECT_EQ (favouriteKeys(), juce::StringArray ({ "F:Old" }));
    EXPECT_TRUE (recentPresetKeys().isEmpty());

    storeFavourites ({ "U:Missing" });
    EXPECT_FALSE (deleteUserPresetFile ("Missing"));
    EXPECT_FALSE (deleteUserPresetFile (""));
    EXPECT_EQ (favouriteKeys(), juce::StringArray ({ "U:Missing" }));
}

TEST_F (PresetFileTest, EditsMetadataAndKeepsNameAndNumbers)
{
    putPreset ("Edit Me.morvast36",
               "<MORVASTPRESET threshold=\"-6\" foo=\"2.5\" bypass=\"1\" note=\"text\" presetName=\"Shown Name\" "
               "presetCategory=\"Old\" presetTags=\"old\" presetDescription=\"old\"/>");

    PresetMeta meta;
    meta.category = "   ";
    meta.tags = { "Vocal", "#Warm; warm", "" };
    meta.description = "  New words ";
    ASSERT_TRUE (editUserPresetMeta ("Edit Me", meta));

    const auto file = userPresetFile ("Edit Me");
    EXPECT_EQ (attributeText (file, "presetCategory"), "User");
    EXPECT_EQ (attributeText (file, "presetTags"), "vocal, # #warm, warm"); // each given tag a tag
    EXPECT_EQ (attributeText (file, "presetDescription"), "New words");
    EXPECT_EQ (attributeText (file, "presetName"), "Shown Name");
    EXPECT_EQ (attributeText (file, "threshold"), "-6.0");
    EXPECT_EQ (attributeText (file, "foo"), "2.5");
    EXPECT_EQ (attributeText (file, "bypass"), "<absent>");
    EXPECT_EQ (attributeText (file, "note"), "<absent>");

    EXPECT_FALSE (editUserPresetMeta ("Missing", meta));
    putPreset ("Broken.morvast36", "<OTHER/>");
    EXPECT_FALSE (editUserPresetMeta ("Broken", meta));
    EXPECT_EQ (presetsFolder().getChildFile ("Broken.morvast36").loadFileAsString(), "<OTHER/>");
}

//==============================================================================
// Reading time grows with the file, not with its square, whatever field holds the bulk: a file
// four times as large takes less than eight times as long (the fastest of a few runs each), where
// a linear reading takes four times and a quadratic one sixteen; the bound leaves a factor of two
// on either side, room for what other work on the machine does to the processor's caches and
// clock, which the thread's own time does not shut out.
TEST_F (PresetFileTest, ReadingTimeIsLinearInTheFileSizeForEveryField)
{
   #if defined(__GLIBC__)
    // Memory the allocator hands back to the system between reads costs a page fault per page
    // when it is taken again, which on some machines weighs more than the reading itself and
    // more for the larger file; kept, it leaves the reading's own cost to be measured.
    mallopt (M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt (M_MMAP_THRESHOLD, 64 * 1024 * 1024);
   #endif
    using Check = std::function<void (const PresetFile&, int payloadBytes)>;
    struct Case
    {
        const char* what;
        const char* attribute;
        std::function<std::string (int bytes)> payload;
        Check check;
    };
    auto repeated = [] (const std::string& unit, const std::string& head = {}, const std::string& tail = {}) {
        return [=] (int bytes) {
            std::string text (head);
            while ((int) (text.size() + unit.size() + tail.size()) <= bytes)
                text += unit;
            return text + tail;
        };
    };
    auto distinctTags = [] (int bytes) {
        std::string text;
        for (int i = 0;; ++i)
        {
            const auto tag = "t" + std::to_string (i) + ",";
            if ((int) (text.size() + tag.size()) > bytes)
                return text;
            text += tag;
        }
    };
    const Case cases[] {
        { "digits of a number", "ratio", repeated ("1234567890"),
          [] (const PresetFile& r, int) { EXPECT_TRUE (r.values.contains ("ratio")); } },
        { "digits of an exponent", "ratio", repeated ("1234567890", "2e"),
          [] (const PresetFile& r, int) { EXPECT_TRUE (r.values.contains ("ratio")); } },
        { "one tag of '#' characters", "presetTags", repeated ("#", {}, "x"),
          [] (const PresetFile& r, int) { EXPECT_EQ (r.meta.tags, juce::StringArray { "x" }); } },
        { "many distinct tags", "presetTags", distinctTags,
          [] (const PresetFile& r, int) {
              ASSERT_EQ (r.meta.tags.size(), maxPresetTags); // the first ones
              EXPECT_EQ (r.meta.tags[maxPresetTags - 1], "t" + juce::String (maxPresetTags - 1));
          } },
        { "many distinct tags after as many empty ones", "presetTags", repeated (",", {}, "a,b,c"),
          [] (const PresetFile& r, int) { EXPECT_EQ (r.meta.tags, (juce::StringArray { "a", "b", "c" })); } },
        { "many tags of '#' alone", "presetTags", repeated ("#,", {}, "x"),
          [] (const PresetFile& r, int) { EXPECT_EQ (r.meta.tags, juce::StringArray { "x" }); } },
        { "one tag repeated", "presetTags", repeated ("Warm, #warm; "),
          [] (const PresetFile& r, int) { EXPECT_EQ (r.meta.tags, juce::StringArray { "warm" }); } },
        { "a description", "presetDescription", repeated ("soft words "),
          [] (const PresetFile& r, int bytes) { EXPECT_GT (r.meta.description.length(), bytes - 20); } },
        { "a description of entities", "presetDescription", repeated ("&amp;&lt;"),
          [] (const PresetFile& r, int bytes) {
              EXPECT_GT (r.meta.description.length(), bytes / 5);
              EXPECT_TRUE (r.meta.description.startsWith ("&<&<"));
          } },
        { "a description of character references", "presetDescription", repeated ("&#233;&#x263A;"),
          [] (const PresetFile& r, int bytes) { EXPECT_GT (r.meta.description.length(), bytes / 8); } },
        { "a name", "presetName", repeated ("n"),
          [] (const PresetFile& r, int bytes) { EXPECT_GT (r.name.length(), bytes - 20); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both files are read in turn, so a busy machine slows both alike; each keeps its fastest
        // run of up to nine, fewer when the runs are long.
        const auto makeFile = [&] (const juce::String& fileName, int fileBytes) {
            const std::string head = std::string ("<MORVASTPRESET threshold=\"-6\" ") + c.attribute + "=\"";
            const std::string tail = "\"/>";
            const int payloadBytes = fileBytes - (int) (head.size() + tail.size());
            const auto file = putPreset (fileName, juce::String (head + c.payload (payloadBytes) + tail));
            EXPECT_LE (file.getSize(), (juce::int64) fileBytes);
            const auto read = readPresetFile (file);
            EXPECT_TRUE (read.has_value());
            if (read)
                c.check (*read, payloadBytes);
            return file;
        };
        const auto small = makeFile ("small.morvast36", 64 * 1024);
        const auto large = makeFile ("large.morvast36", 256 * 1024);
        // The fastest of a few reads in a row, in rounds that take turns; fewer rounds when the
        // reads are long.
        const auto fastestOfThree = [] (const juce::File& file) {
            double fastest = 1.0e12;
            for (int run = 0; run < 3; ++run)
            {
                const auto start = morvast::test::threadCpuMs();
                readPresetFile (file);
                fastest = std::min (fastest, morvast::test::threadCpuMs() - start);
            }
            return fastest;
        };
       #if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
        // A sanitizer's allocator maps every large block afresh, with its shadow memory: timings
        // measure that, not the reading. The files are still read and checked above.
        continue;
       #endif

        // A measurement disturbed all along by other work on the machine is taken again, up to
        // three times; the best ratio counts (a reading that is not linear fails every time).
        double bestRatio = 1.0e12, smallMs = 0.0, largeMs = 0.0;
        for (int attempt = 0; attempt < 3 && bestRatio >= 8.0; ++attempt)
        {
            double s = 1.0e12, l = 1.0e12;
            const auto started = juce::Time::getMillisecondCounterHiRes();
            for (int round = 0; round < 9 && juce::Time::getMillisecondCounterHiRes() - started < 3000.0; ++round)
            {
                s = std::min (s, fastestOfThree (small));
                l = std::min (l, fastestOfThree (large));
            }
            // Below a tenth of a millisecond the clock's grain decides; that is linear enough.
            const auto ratio = l / std::max (s, 0.1);
            if (ratio < bestRatio)
            {
                bestRatio = ratio;
                smallMs = s;
                largeMs = l;
            }
        }
        EXPECT_LT (bestRatio, 8.0) << "64 KB: " << smallMs << " ms, 256 KB: " << largeMs << " ms";
    }
}

// Only regular files are presets: a named pipe, a folder, a link to nothing or to a device with
// a preset's name is neither listed nor opened, and nothing waits on one.
TEST_F (PresetFileTest, OnlyRegularFilesAreListedOrRead)
{
    putPreset ("Good.morvast36", presetText ("Good"));
    const auto pipe = morvast::test::makeOddPresetEntries (presetsFolder());
    // A link to a regular preset file is a preset like any other.
    ASSERT_EQ (::symlink (presetsFolder().getChildFile ("Good.morvast36").getFullPathName().toRawUTF8(),
                          presetsFolder().getChildFile ("Linked.morvast36").getFullPathName().toRawUTF8()),
               0);

    juce::StringArray listed;
    std::vector<std::pair<juce::String, bool>> reads;
    const bool returned = morvast::test::finishesWithin (std::chrono::seconds (10), pipe, [&] {
        for (const auto& file : listUserPresetFiles())
            listed.add (file.getFileName());
        for (const char* name : { "Pipe", "X", "Dangling", "Zero", "Linked" })
            reads.emplace_back (name, readPresetFile (presetsFolder().getChildFile (juce::String (name) + presetFileExtension))
                                          .has_value());
    });
    ASSERT_TRUE (returned) << "listing or reading waited on a folder entry";
    EXPECT_EQ (listed, (juce::StringArray { "Good.morvast36", "Linked.morvast36" }));
    for (const auto& [name, read] : reads)
        EXPECT_EQ (read, name == "Linked") << name;
}

//==============================================================================
// Whatever text a record holds, a file that writePresetFile reports written reads back as the
// record the writer makes of it: name, category and description as written (each lone surrogate
// as U+FFFD, each encoded pair joined into its character), trimmed, "User" for an empty
// category; the finite values whose names the reader reads (plain ASCII XML names), each as the
// same float; tags as parseTags reads them, so that tags already in the form parseTags gives
// (lower case, trimmed, no separators, a leading "#" too) come back as they are, in order,
// repeats dropped. Either way, writing what was read and reading it again gives it back. A write
// is refused only for a record whose file the reader would not take.
namespace
{
struct ExpectedRecord
{
    juce::String name, category, description;
    std::optional<juce::StringArray> tags; // when the tags given are in parseTags' form
    std::vector<std::pair<juce::String, float>> values;
};

::testing::AssertionResult sameRecord (const PresetFile& a, const PresetFile& b)
{
    if (a.name != b.name || a.meta.category != b.meta.category || a.meta.description != b.meta.description
        || a.meta.tags != b.meta.tags || a.values != b.values)
        return ::testing::AssertionFailure() << "records differ: name " << a.name.substring (0, 80) << " / " << b.name.substring (0, 80)
                                             << ", tags " << a.meta.tags.joinIntoString ("|").substring (0, 200) << " / "
                                             << b.meta.tags.joinIntoString ("|").substring (0, 200);
    return ::testing::AssertionSuccess();
}
} // namespace

TEST_F (PresetFileTest, AnyRecordReadsBackAsTheWriterWroteIt)
{
    constexpr juce::int64 seed = 20250612;
    morvast::test::OutsideTextMaker maker (seed);
    auto& random = maker.generator();
    using Maker = morvast::test::OutsideTextMaker;
    using Kind = Maker::Kind;
    const auto file = home.root.getChildFile ("round.morvast36");
    int written = 0;

    for (int round = 0; round < 300; ++round)
    {
        std::string trace = "seed " + std::to_string (seed) + ", round " + std::to_string (round);
        PresetFile record;
        ExpectedRecord expected;
        size_t givenBytes = 0;
        const auto text = [&] (const char* what, Kind kind, int pieces, bool mayBeLong) {
            const auto made = maker.make (kind, pieces, mayBeLong);
            trace += std::string (", ") + what + " " + made.description;
            givenBytes += made.given.getNumBytesAsUTF8();
            return made;
        };

        const auto name = text ("name", Kind::anything, 6, true);
        record.name = name.given;
        expected.name = name.inPresetFile.trim();

        if (random.nextInt (4) != 0)
        {
            const auto category = text ("category", Kind::anything, 3, false);
            record.meta.category = category.given;
            expected.category = category.inPresetFile.trim();
        }
        else
        {
            record.meta.category = random.nextBool() ? "" : " \t ";
        }
        if (expected.category.isEmpty())
            expected.category = "User";

        const auto description = text ("description", Kind::anything, 8, true);
        record.meta.description = description.given;
        expected.description = description.inPresetFile.trim();

        // Tags in parseTags' form (a letter at each end, maybe a leading "#"), or anything at all.
        juce::StringArray formed;
        bool allFormed = true;
        for (int n = random.nextInt (7); --n >= 0;)
        {
            if (random.nextInt (3) != 0)
            {
                auto units = Maker::unitsOf (random.nextInt (4) == 0 ? "#t" : "t");
                const auto middle = maker.units (Kind::tag, 4, random.nextInt (8) == 0);
                units.insert (units.end(), middle.begin(), middle.end());
                units.push_back ('s');
                const auto tag = Maker::fromUnits (units);
                trace += ", tag " + tag.description;
                givenBytes += tag.given.getNumBytesAsUTF8();
                record.meta.tags.add (tag.given);
                formed.addIfNotAlreadyThere (tag.inPresetFile);
            }
            else
            {
                record.meta.tags.add (text ("hostile tag", Kind::anything, 4, false).given);
                allFormed = false;
            }
        }
        if (allFormed)
            expected.tags = formed;

        // Or tags entered one entry at a time as the plate takes them (the product's entry rule):
        // double quotes, separators and "#" anywhere, lone surrogates that are one character
        // once written, and now and then more tags than the reader takes. They come back as
        // entered, each once as written, the first maxPresetTags of them. Among a few entries,
        // some may be taken as tag text is read (a quote kept, holding the separators after it),
        // as a caller may still hand them over: every tag entered by the rule still comes back,
        // never swallowed by a quoted tag before it.
        juce::StringArray mustComeBack;
        if (random.nextInt (3) == 0)
        {
            const bool many = random.nextInt (3) == 0;
            const bool mixed = ! many && random.nextBool();
            bool anyRead = false;
            record.meta.tags.clear();
            expected.tags.reset();
            juce::StringArray entries;
            for (int n = many ? 250 + random.nextInt (60) : 1 + random.nextInt (6); --n >= 0;)
            {
                juce::String entry = many ? "w" + juce::String (n) : juce::String();
                for (int p = 1 + random.nextInt (4); --p >= 0;)
                {
                    switch (random.nextInt (6))
                    {
                        case 0: entry += "\""; break;
                        case 1: entry += random.nextBool() ? "," : ";"; break;
                        case 2: entry += random.nextBool() ? "#" : " "; break;
                        case 3: entry += Maker::fromUnits ({ 'q', random.nextBool() ? 0xd800u : 0xdc01u }).given; break;
                        default: entry += maker.make (Kind::tag, 2, false).given; break;
                    }
                }
                entries.add (entry);
                trace += ", entry " + entry.substring (0, 40).toStdString();
                if (mixed && random.nextBool())
                {
                    anyRead = true;
                    trace += " (read)";
                    for (const auto& tag : parseTags (entry))
                        record.meta.tags.addIfNotAlreadyThere (tag);
                }
                else
                {
                    const auto tags = parseEnteredTags (entry);
                    for (const auto& tag : tags)
                    {
                        record.meta.tags.addIfNotAlreadyThere (tag);
                        if (mixed)
                            mustComeBack.addIfNotAlreadyThere (xmlWritableText (tag));
                    }
                }
            }
            if (! mixed)
                record.meta.tags = parseEnteredTagList (entries);
            juce::StringArray entered;
            for (const auto& tag : record.meta.tags)
            {
                givenBytes += tag.getNumBytesAsUTF8() + 2;
                if (entered.size() < maxPresetTags)
                    entered.addIfNotAlreadyThere (xmlWritableText (tag));
            }
            if (! anyRead)
                expected.tags = entered;
        }

        for (const auto* id : ids::all)
        {
            if (random.nextBool())
                continue;
            const auto single = (float) (random.nextDouble() * 2000.0 - 1000.0) * (random.nextBool() ? 1.0e-3f : 1.0f);
            auto value = (double) single;
            // Now and then a value between two floats, as a file may hold one: halfway to the next
            // float, or next to that point. It stands for the float the parameters take.
            if (random.nextInt (4) == 0)
            {
                const auto halfway = 0.5 * (value + (double) std::nextafter (single, std::numeric_limits<float>::infinity()));
                const auto side = random.nextInt (3);
                value = side == 0 ? halfway : std::nextafter (halfway, side == 1 ? -1.0e300 : 1.0e300);
            }
            record.values.set (id, value);
            if (! isNonPresetParameter (id))
                expected.values.emplace_back (id, (float) value);
        }
        // Names the writer must leave out: not XML names at all, or XML names the reader does not
        // read (a middle dot, a combining accent, a letter beyond ASCII); and values that are no
        // numbers. "x:y" and "_z.1-2" are read.
        if (random.nextInt (3) == 0)
        {
            for (const char* odd : { "1abc", "a\xc2\xb7" "b", "e\xcc\x81", "caf\xc3\xa9", "a\xe2\x80\xbf" "b" })
                record.values.set (juce::Identifier (juce::String::fromUTF8 (odd)), 1.0);
            record.values.set ("x:y", 2.5);
            record.values.set ("_z.1-2", -0.5);
            record.values.set ("nanValue", std::nan (""));
            expected.values.emplace_back ("x:y", 2.5f);
            expected.values.emplace_back ("_z.1-2", -0.5f);
        }

        SCOPED_TRACE (trace.size() > 1500 ? trace.substr (0, 1500) + " ..." : trace);
        file.deleteFile();
        if (! writePresetFile (file, record))
        {
            // Only a record whose file could be larger than the reader takes, each byte written
            // as at most a six-byte reference, may be refused; nothing is left behind.
            EXPECT_GT (givenBytes * 6 + 4096, (size_t) maxPresetFileBytes) << "a write refused";
            EXPECT_FALSE (file.exists());
            continue;
        }
        ++written;

        const auto back = readPresetFile (file);
        ASSERT_TRUE (back.has_value()) << "the reader refuses the file written (" << file.getSize() << " bytes)";
        EXPECT_EQ (back->name, expected.name);
        EXPECT_EQ (back->meta.category, expected.category);
        EXPECT_EQ (back->meta.description, expected.description);
        if (expected.tags)
        {
            EXPECT_EQ (back->meta.tags, *expected.tags);
        }
        for (const auto& tag : mustComeBack)
            EXPECT_TRUE (back->meta.tags.contains (tag)) << tag << " is not among " << back->meta.tags.joinIntoString ("|").substring (0, 200);
        ASSERT_EQ (back->values.size(), (int) expected.values.size());
        for (const auto& [id, value] : expected.values)
        {
            ASSERT_TRUE (back->values.contains (juce::Identifier (id))) << id;
            EXPECT_EQ ((float) (double) back->values[juce::Identifier (id)], value) << id;
        }

        // What was read, written and read again, stays.
        ASSERT_TRUE (writePresetFile (file, *back));
        const auto again = readPresetFile (file);
        ASSERT_TRUE (again.has_value()) << "the reader refuses the file written again";
        EXPECT_TRUE (sameRecord (*again, *back));
        if (::testing::Test::HasFailure())
            break; // one round's report is enough to go on
    }
    EXPECT_GT (written, 220); // refusals stay the exception
}

// Records whose file the reader would refuse as a whole are not written, and the file that was
// there stays; records within the reader's caps are written and read back.
TEST_F (PresetFileTest, RecordsTheReaderWouldRefuseAreNotWritten)
{
    const auto withValues = [] (int count) {
        PresetFile r;
        r.name = "Many";
        for (int i = 0; i < count; ++i)
            r.values.set ("v" + juce::String (i), (double) i);
        return r;
    };
    const auto withDescription = [] (const char* piece, int count) {
        PresetFile r;
        r.name = "Long";
        r.values.set ("threshold", -3.0);
        r.meta.description = "d" + juce::String::repeatedString (piece, count);
        return r;
    };
    struct Case
    {
        const char* what;
        PresetFile record;
        bool written;
    };
    const Case cases[] {
        { "a description at 200 KB", withDescription ("x", 200 * 1024), true },
        { "a description beyond the size cap", withDescription ("x", (int) maxPresetFileBytes), false },
        { "a description the references make too large", withDescription ("\"", 50000), false },
        { "attributes up to the cap", withValues (maxPresetAttributes - 4), true }, // with the four metadata attributes
        { "more attributes than the reader reads", withValues (maxPresetAttributes), false },
    };
    const auto file = home.root.getChildFile ("capped.morvast36");
    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText ("before"));
        EXPECT_EQ (writePresetFile (file, c.record), c.written) << c.what;
        if (! c.written)
        {
            EXPECT_TRUE (file.loadFileAsString() == "before") << c.what << ": the file was replaced";
            continue;
        }
        const auto back = readPresetFile (file);
        ASSERT_TRUE (back.has_value()) << c.what;
        EXPECT_EQ (back->meta.description, c.record.meta.description) << c.what;
        EXPECT_EQ (back->values, c.record.values) << c.what;
    }
    // Nothing but the target is left in the folder.
    EXPECT_EQ (home.root.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}

// Each shape of text the writer once wrote so that the reader refused the file or read it
// otherwise, beside shapes it always wrote well, one field at a time.
TEST_F (PresetFileTest, EachFieldReadsBackWhateverItHolds)
{
    using Maker = morvast::test::OutsideTextMaker;
    const auto text = [] (std::vector<std::uint32_t> units) { return Maker::fromUnits (units).given; };
    const auto utf8 = [] (const char* bytes) { return juce::String::fromUTF8 (bytes); };
    struct Case
    {
        const char* what;
        std::function<void (PresetFile&)> change;
        std::function<bool (const PresetFile&)> readBack;
    };
    const Case cases[] {
        { "a name with an encoded pair", [&] (PresetFile& r) { r.name = text ({ 'A', 0xd83d, 0xde00 }); },
          [&] (const PresetFile& r) { return r.name == utf8 ("A\xf0\x9f\x98\x80"); } },
        { "a name with a lone high surrogate", [&] (PresetFile& r) { r.name = text ({ 'A', 0xd83d, 'B' }); },
          [&] (const PresetFile& r) { return r.name == utf8 ("A\xef\xbf\xbd" "B"); } },
        { "a category with a lone low surrogate", [&] (PresetFile& r) { r.meta.category = text ({ 0xde00 }); },
          [&] (const PresetFile& r) { return r.meta.category == utf8 ("\xef\xbf\xbd"); } },
        { "a description with a pair split by a letter", [&] (PresetFile& r) { r.meta.description = text ({ 0xd83d, 'x', 0xde00 }); },
          [&] (const PresetFile& r) { return r.meta.description == utf8 ("\xef\xbf\xbdx\xef\xbf\xbd"); } },
        { "a tag with a lone surrogate", [&] (PresetFile& r) { r.meta.tags = { text ({ 'a', 0xdbff }), "b" }; },
          [&] (const PresetFile& r) { return r.meta.tags == juce::StringArray { utf8 ("a\xef\xbf\xbd"), "b" }; } },
        { "controls, line breaks and what XML escapes", [&] (PresetFile& r) { r.name = text ({ 'a', 1, 0x1f, '\r', '\n', '\t', '&', '<', '>', '"', '\'', 'z' }); },
          [&] (const PresetFile& r) { return r.name == text ({ 'a', '\r', '\n', '\t', '&', '<', '>', '"', '\'', 'z' }); } },
        { "a tag that starts with \"#\" (read so from \"# #a\")", [] (PresetFile& r) { r.meta.tags = { "#a", "##b", "c" }; },
          [] (const PresetFile& r) { return r.meta.tags == juce::StringArray { "#a", "##b", "c" }; } },
        { "value names that XML takes and the reader does not", [&] (PresetFile& r) {
              r.values.set (juce::Identifier (utf8 ("a\xc2\xb7" "b")), 1.0);
              r.values.set (juce::Identifier (utf8 ("a\xe2\x80\xbf" "b")), 1.0);
              r.values.set (juce::Identifier (utf8 ("e\xcc\x81")), 1.0); },
          [] (const PresetFile& r) { return r.values.size() == 2 && (double) r.values["threshold"] == -12.0 && (double) r.values["ratio"] == 4.0; } },
    };
    const auto file = home.root.getChildFile ("shape.morvast36");
    for (const auto& c : cases)
    {
        auto r = record ("Shape");
        c.change (r);
        ASSERT_TRUE (writePresetFile (file, r)) << c.what;
        const auto back = readPresetFile (file);
        if (! back.has_value())
        {
            ADD_FAILURE() << c.what << ": the reader refuses the file written";
            continue;
        }
        EXPECT_TRUE (c.readBack (*back)) << c.what << ": read back as name " << back->name << ", category " << back->meta.category
                                         << ", tags " << back->meta.tags.joinIntoString ("|") << ", " << back->values.size() << " values";
    }
}

namespace
{
// Whether XML 1.0 allows the character in a document (its production Char).
bool isXmlChar (std::uint32_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

// The first fault in the bytes as an XML 1.0 document's characters, told in words; empty when
// there is none: bytes that are not strict UTF-8, a character XML 1.0 does not allow written as
// it is, or a numeric character reference to one ("&#8;", "&#xFFFF;") or to no number.
std::string xmlCharacterFault (const juce::MemoryBlock& block)
{
    const auto* const bytes = static_cast<const unsigned char*> (block.getData());
    const auto size = block.getSize();
    if (const auto fault = vellun::text::firstUtf8Fault (reinterpret_cast<const char*> (bytes), size,
                                                         vellun::text::Utf8Rules().keepingSurrogates()))
        return "not UTF-8 at byte " + std::to_string (fault->at) + ": " + fault->why;
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        std::uint32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1fu) : length == 3 ? (lead & 0x0fu) : (lead & 0x07u);
        for (size_t k = 1; k < length; ++k)
            c = (c << 6) | (bytes[i + k] & 0x3fu);
        if (! isXmlChar (c))
            return "the character " + std::to_string (c) + " at byte " + std::to_string (i);
        if (c == '&' && i + 1 < size && bytes[i + 1] == '#')
        {
            size_t k = i + 2;
            const bool hex = k < size && bytes[k] == 'x';
            k += hex ? 1 : 0;
            std::uint64_t code = 0;
            size_t digits = 0;
            for (; k < size && std::isxdigit (bytes[k]) && (hex || std::isdigit (bytes[k])) && digits < 10; ++k, ++digits)
                code = code * (hex ? 16 : 10) + (std::uint64_t) (std::isdigit (bytes[k]) ? bytes[k] - '0' : std::tolower (bytes[k]) - 'a' + 10);
            if (digits == 0 || k >= size || bytes[k] != ';' || code > 0x10ffff || ! isXmlChar ((std::uint32_t) code))
                return "the reference at byte " + std::to_string (i) + " to " + std::to_string (code);
        }
        i += length;
    }
    return {};
}
} // namespace

// What a host, a paste or an older file brings into a preset's texts is written as characters
// that XML 1.0 allows, written as they are or as references, so that the file is XML to every
// reader: control characters other than TAB, LF and CR are left out, U+FFFE and U+FFFF become
// U+FFFD, as does a lone surrogate. A file written before, which holds such a reference, reads as
// it always did.
TEST_F (PresetFileTest, TextsAreWrittenAsCharactersXmlAllows)
{
    using Maker = morvast::test::OutsideTextMaker;
    const auto text = [] (std::vector<std::uint32_t> units) { return Maker::fromUnits (units).given; };
    const auto utf8 = [] (const char* bytes) { return juce::String::fromUTF8 (bytes); };
    const auto controls = text ({ 'a', 0x8, 'b', 0xf, 0x1d, 'c', 0x1, 0x1f, 0x7f, 0x85, '\t', 'd' });
    const auto keptOfControls = text ({ 'a', 'b', 'c', 0x7f, 0x85, '\t', 'd' });
    const auto nonCharacters = text ({ 'x', 0xfffe, 'y', 0xffff, 0xd800, 'z' });
    const auto keptOfNonCharacters = utf8 ("x\xef\xbf\xbdy\xef\xbf\xbd\xef\xbf\xbdz");
    struct Case
    {
        const char* what;
        std::function<void (PresetFile&)> change;
        std::function<bool (const PresetFile&)> readBack;
    };
    const Case cases[] {
        { "a tag with control characters", [&] (PresetFile& r) { r.meta.tags = { controls, "plain" }; },
          [&] (const PresetFile& r) { return r.meta.tags == juce::StringArray { keptOfControls.toLowerCase(), "plain" }; } },
        { "a description with control characters", [&] (PresetFile& r) { r.meta.description = controls; },
          [&] (const PresetFile& r) { return r.meta.description == keptOfControls; } },
        { "a name and a category with control characters", [&] (PresetFile& r) { r.name = controls; r.meta.category = controls; },
          [&] (const PresetFile& r) { return r.name == keptOfControls && r.meta.category == keptOfControls; } },
        { "a tag and a description with U+FFFE, U+FFFF and a lone surrogate",
          [&] (PresetFile& r) { r.meta.tags = { nonCharacters }; r.meta.description = nonCharacters; },
          [&] (const PresetFile& r) { return r.meta.tags == juce::StringArray { keptOfNonCharacters } && r.meta.description == keptOfNonCharacters; } },
        { "a tag of control characters only", [&] (PresetFile& r) { r.meta.tags = { text ({ 0x8, 0x8 }), "b" }; },
          [&] (const PresetFile& r) { return r.meta.tags == juce::StringArray { "b" }; } },
    };
    const auto file = home.root.getChildFile ("controls.morvast36");
    for (const auto& c : cases)
    {
        auto r = record ("Controls");
        c.change (r);
        ASSERT_TRUE (writePresetFile (file, r)) << c.what;
        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written));
        EXPECT_EQ (xmlCharacterFault (written), "") << c.what << ": " << written.toString();
        const auto back = readPresetFile (file);
        ASSERT_TRUE (back.has_value()) << c.what;
        EXPECT_TRUE (c.readBack (*back)) << c.what << ": read back as name " << back->name << ", category "
                                         << back->meta.category << ", tags " << back->meta.tags.joinIntoString ("|")
                                         << ", description " << back->meta.description;
    }

    // The checker itself finds what the framework's writer writes for such characters.
    for (const char* bad : { "<A d=\"&#8;\"/>", "<A d=\"&#xFFFF;\"/>", "<A d=\"\x01\"/>", "<A d=\"\xef\xbf\xbe\"/>" })
        EXPECT_NE (xmlCharacterFault (juce::MemoryBlock (bad, std::strlen (bad))), "") << bad;

    // A file written before, with such references, reads as it did.
    const auto older = parsePresetText ("<MORVASTPRESET presetName=\"Old\" presetTags=\"a&#15;b, c\" presetDescription=\"x&#8;y&#29;z\"/>", "Old");
    ASSERT_TRUE (older.has_value());
    EXPECT_EQ (older->meta.description, text ({ 'x', 0x8, 'y', 0x1d, 'z' }));
    EXPECT_EQ (older->meta.tags, (juce::StringArray { text ({ 'a', 0xf, 'b' }), "c" }));
}

// Tags as the editor hands them to the writer, which the file's tag text cannot carry as they
// are: one with a double quote (the quote would open a piece that runs into the next tag), two
// that are one once written, more than the reader takes. The file holds what it reads back as,
// each tag once, and that is what was given with the quotes dropped.
TEST_F (PresetFileTest, TagsTheTextCannotCarryAreWrittenAsTheyReadBack)
{
    using Maker = morvast::test::OutsideTextMaker;
    const auto utf8 = [] (const char* bytes) { return juce::String::fromUTF8 (bytes); };
    juce::StringArray many, firstMany;
    for (int i = 0; i < 300; ++i)
        many.add ("t" + juce::String (i));
    for (int i = 0; i < maxPresetTags; ++i)
        firstMany.add (many[i]);
    auto repeatFirst = many; // t0, t0, t1 ... t299
    repeatFirst.insert (0, "t0");
    auto quotedAndMany = many; // "a,b", t0 ... t299
    quotedAndMany.insert (0, "\"a,b\"");
    juce::StringArray quotedAndFirst { "\"a,b\"" };
    for (int i = 0; i < maxPresetTags - 1; ++i)
        quotedAndFirst.add (many[i]);

    struct Case
    {
        const char* what;
        juce::StringArray given;
        juce::String text; // the file's presetTags
        juce::StringArray back;
    };
    const Case cases[] {
        { "a quote closing a tag", { "rock\"", "pop" }, "rock, pop", { "rock", "pop" } },
        { "a quote opening a tag", { "\"a", "b", "c" }, "a, b, c", { "a", "b", "c" } },
        { "a quote inside a tag", { "x\"y", "z" }, "xy, z", { "xy", "z" } },
        { "quotes around a tag with a comma, as files written before hold", { "\"a,b\"", "c" }, "\"a,b\", c", { "\"a,b\"", "c" } },
        { "a tag given twice", { "x", "y", "x" }, "x, y", { "x", "y" } },
        { "two tags that are one once their lone surrogates are written",
          { Maker::fromUnits ({ 'a', 0xd800 }).given, Maker::fromUnits ({ 'a', 0xdbff }).given, "b" },
          utf8 ("a\xef\xbf\xbd, b"), { utf8 ("a\xef\xbf\xbd"), "b" } },
        { "more tags than the reader takes", many, firstMany.joinIntoString (", "), firstMany },
        // Each tag once, before the text is read back: an older file's quoted tag given twice
        // reads back as the tags of its text otherwise.
        { "an older file's quoted tag given again", { "\"a,b\"", "x", "\"a,b\"" }, "\"a,b\", x", { "\"a,b\"", "x" } },
        { "a repeat before the last tag the reader takes", repeatFirst, firstMany.joinIntoString (", "), firstMany },
        // No more tags than the reader takes, before the text is read back: an older file's
        // quoted tag among more of them would be split.
        { "an older file's quoted tag among more tags than the reader takes", quotedAndMany,
          quotedAndFirst.joinIntoString (", "), quotedAndFirst },
    };
    const auto file = home.root.getChildFile ("tags.morvast36");
    for (const auto& c : cases)
    {
        auto r = record ("Tags");
        r.meta.tags = c.given;
        ASSERT_TRUE (writePresetFile (file, r)) << c.what;
        EXPECT_EQ (attributeText (file, "presetTags"), c.text) << c.what;
        const auto back = readPresetFile (file);
        ASSERT_TRUE (back.has_value()) << c.what;
        EXPECT_EQ (back->meta.tags, c.back) << c.what << ": read back as " << back->meta.tags.joinIntoString ("|");

        // A rename writes the record read, and it stays.
        ASSERT_TRUE (writePresetFile (file, *back)) << c.what;
        EXPECT_EQ (attributeText (file, "presetTags"), c.text) << c.what << " (written again)";
    }
}

// A metadata edit takes each tag given as a tag, as the plate's chips hold them (a stored tag as it
// is stored): tags are never joined into one text that splits otherwise, and a tag the text
// carries as it is stays as it is.
TEST_F (PresetFileTest, EditedTagsAreTakenOneEntryAtATime)
{
    struct Case
    {
        const char* what;
        juce::StringArray entries;
        juce::StringArray stored;
    };
    const Case cases[] {
        { "a quote opening the first entry", { "\"a", "b", "c" }, { "a", "b", "c" } },
        { "a quote closing an entry", { "rock\"", "pop" }, { "rock", "pop" } },
        { "an older file's quoted tag with a comma", { "\"a, b\"" }, { "\"a, b\"" } },
        { "tags that hold separators", { "Vocal", "#Warm; warm", "", "x,y" }, { "vocal", "#warm", "warm", "x", "y" } },
        { "stored tags that start with \"#\"", { "#a", "#", "b" }, { "#a", "#", "b" } },
    };
    for (const auto& c : cases)
    {
        putPreset ("Edit Me.morvast36", presetText ("Edit Me"));
        PresetMeta meta;
        meta.tags = c.entries;
        ASSERT_TRUE (editUserPresetMeta ("Edit Me", meta)) << c.what;
        const auto back = readPresetFile (userPresetFile ("Edit Me"));
        ASSERT_TRUE (back.has_value()) << c.what;
        EXPECT_EQ (back->meta.tags, c.stored) << c.what << ": stored as " << back->meta.tags.joinIntoString ("|");
    }
}

// A value stands for the float the parameters take from it (the double narrowed to the nearest
// float, a tie to the even one). A value read from a file may lie between two floats, even
// halfway; written again (a rename, a metadata edit, a save), it stands for the same float.
TEST_F (PresetFileTest, ValuesBetweenFloatsKeepTheirFloatWhenWrittenAgain)
{
    const auto halfwayAbove = [] (float f) {
        return 0.5 * ((double) f + (double) std::nextafter (f, std::numeric_limits<float>::infinity()));
    };
    const auto below = [] (double d) { return std::nextafter (d, -std::numeric_limits<double>::infinity()); };
    const auto above = [] (double d) { return std::nextafter (d, std::numeric_limits<double>::infinity()); };
    struct Case
    {
        const char* what;
        double value;
    };
    const Case cases[] {
        { "halfway above 1, to the even float below", halfwayAbove (1.0f) },
        { "just below that halfway point", below (halfwayAbove (1.0f)) },
        { "just above that halfway point", above (halfwayAbove (1.0f)) },
        { "halfway above the float after 1, to the even float above", halfwayAbove (std::nextafter (1.0f, 2.0f)) },
        { "halfway below -14", -halfwayAbove (14.0f) },
        { "just inside that halfway point", above (-halfwayAbove (14.0f)) },
        { "halfway above a drive of 0.104", halfwayAbove (0.104f) },
        { "halfway above 2^20", halfwayAbove (1048576.0f) },
        { "halfway above the least float above zero", halfwayAbove (std::numeric_limits<float>::denorm_min()) },
        { "just below the least float above zero", below (std::numeric_limits<float>::denorm_min()) },
        { "halfway above the largest float, beyond the floats", (double) std::numeric_limits<float>::max() + std::ldexp (1.0, 103) },
        { "a float", (double) 0.104f },
    };
    for (const auto& c : cases)
    {
        const auto expected = static_cast<float> (c.value);
        char text[64];
        std::snprintf (text, sizeof (text), "%.17g", c.value); // the double exactly
        putPreset ("Between.morvast36", presetText ("Between", "drive=\"" + juce::String (text) + "\""));
        const auto read = readPresetFile (userPresetFile ("Between"));
        ASSERT_TRUE (read.has_value()) << c.what;
        ASSERT_EQ ((double) read->values["drive"], c.value) << c.what << ": " << text;

        const auto driveOf = [] (const juce::File& file) {
            const auto r = readPresetFile (file);
            return r ? (float) (double) r->values.getWithDefault ("drive", std::nan ("")) : std::nanf ("");
        };

        // Written from a record, edited, renamed.
        const auto written = home.root.getChildFile ("between.morvast36");
        ASSERT_TRUE (writePresetFile (written, *read)) << c.what;
        EXPECT_EQ (driveOf (written), expected) << c.what << ": " << text << " written as " << attributeText (written, "drive");

        PresetMeta meta;
        meta.category = "Bass";
        ASSERT_TRUE (editUserPresetMeta ("Between", meta)) << c.what;
        EXPECT_EQ (driveOf (userPresetFile ("Between")), expected) << c.what << ": edited, " << attributeText (userPresetFile ("Between"), "drive");

        ASSERT_EQ (renameUserPresetFile ("Between", "Renamed"), "Renamed") << c.what;
        EXPECT_EQ (driveOf (userPresetFile ("Renamed")), expected) << c.what << ": renamed, " << attributeText (userPresetFile ("Renamed"), "drive");
        ASSERT_TRUE (userPresetFile ("Renamed").deleteFile());
    }
}

//==============================================================================
// UTF-16 preset files (with their byte order mark) hold the same text as their UTF-8 twins:
// a character beyond U+FFFF is one surrogate pair there and one character in the record.
namespace
{
using morvast::test::utf16File;
using morvast::test::utf16Of;

std::string utf8Of (const juce::String& text) { return text.toStdString(); }
} // namespace

TEST_F (PresetFileTest, Utf16FilesReadAsTheirUtf8Twins)
{
    struct Case
    {
        const char* what;
        std::string attributes; // UTF-8
        const char* name;       // as read, UTF-8
        const char* category;
        std::vector<const char*> tags;
        const char* description;
    };
    const Case cases[] {
        { "a name beyond U+FFFF", "presetName=\"Smile \xF0\x9F\x98\x80\"", "Smile \xF0\x9F\x98\x80", "User", {}, "" },
        { "a description beyond U+FFFF", "presetDescription=\"the \xF0\x9D\x84\x9E key\"", "twin", "User", {},
          "the \xF0\x9D\x84\x9E key" },
        { "tags beyond U+FFFF", "presetTags=\"\xF0\x9F\x98\x80, #\xF0\x9D\x84\x9E clef; warm\"", "twin", "User",
          { "\xF0\x9F\x98\x80", "\xF0\x9D\x84\x9E clef", "warm" }, "" },
        { "a category beyond U+FFFF", "presetCategory=\"Drums \xF0\x9F\xA5\x81\"", "twin", "Drums \xF0\x9F\xA5\x81", {}, "" },
        { "U+10000 and U+10FFFF", "presetName=\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "User", {}, "" },
        { "non-ASCII within U+FFFF", "presetName=\"Caf\xC3\xA9 \xE2\x84\x96" "1\" presetDescription=\"\xE3\x83\x9C\xEF\xBF\xBD\"",
          "Caf\xC3\xA9 \xE2\x84\x96" "1", "User", {}, "\xE3\x83\x9C\xEF\xBF\xBD" },
        { "plain ASCII", "presetName=\"Plain\" presetCategory=\"Bass\" presetTags=\"a, b\" presetDescription=\"text\"", "Plain",
          "Bass", { "a", "b" }, "text" },
        { "a reference beside a pair", "presetName=\"&#x1F600;\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "User", {}, "" },
    };
    presetsFolder().createDirectory();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const std::string text = "<?xml version=\"1.0\"?>\r\n<MORVASTPRESET threshold=\"-7.5\" ratio=\"4\" " + c.attributes + "/>\r\n";

        const auto utf8File = presetsFolder().getChildFile ("twin.morvast36");
        ASSERT_TRUE (utf8File.replaceWithData (text.data(), text.size()));
        const auto twin = readPresetFile (utf8File);
        ASSERT_TRUE (twin.has_value());
        EXPECT_EQ (utf8Of (twin->name), c.name);
        EXPECT_EQ (utf8Of (twin->meta.category), c.category);
        ASSERT_EQ (twin->meta.tags.size(), (int) c.tags.size());
        for (int i = 0; i < twin->meta.tags.size(); ++i)
            EXPECT_EQ (utf8Of (twin->meta.tags[i]), c.tags[(size_t) i]);
        EXPECT_EQ (utf8Of (twin->meta.description), c.description);
        EXPECT_EQ ((double) twin->values["threshold"], -7.5);

        for (const bool bigEndian : { false, true })
        {
            SCOPED_TRACE (bigEndian ? "UTF-16BE" : "UTF-16LE");
            const auto bytes = utf16File (utf16Of (text), bigEndian);
            const auto file = presetsFolder().getChildFile ("twin.morvast36");
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
            const auto read = readPresetFile (file);
            ASSERT_TRUE (read.has_value());
            EXPECT_TRUE (sameRecord (*read, *twin));

            // Written again (in UTF-8), the record reads back as it was.
            const auto rewritten = home.root.getChildFile ("rewritten.morvast36");
            ASSERT_TRUE (writePresetFile (rewritten, *read));
            const auto back = readPresetFile (rewritten);
            EXPECT_TRUE (back.has_value());
            if (back.has_value())
            {
                EXPECT_EQ (back->name, read->name.trim());
                EXPECT_EQ (back->meta.tags, read->meta.tags);
                EXPECT_EQ (back->meta.description, read->meta.description);
                EXPECT_EQ (back->meta.category, read->meta.category);
            }
        }
    }
}

TEST_F (PresetFileTest, BrokenUtf16FilesAreRefused)
{
    // Units in the middle of a preset's name, or at the very end of the file; and files cut
    // short. A file that would read with a good pair in their place is refused with them.
    const std::u16string head = utf16Of ("<MORVASTPRESET threshold=\"1\" presetName=\"a");
    const std::u16string tail = utf16Of ("b\"/>");
    struct Case
    {
        const char* what;
        std::u16string units; // the whole file's units, after its byte order mark
        std::string extra;    // bytes after the last unit
    };
    const Case cases[] {
        { "a lone high surrogate", head + u"\xD83D" + tail, "" },
        { "a lone low surrogate", head + u"\xDE00" + tail, "" },
        { "a high surrogate at the end", head + u"\xD83D\xDE00" + tail + u"\xD83D", "" },
        { "a high surrogate before the last byte", head + u"\xD83D\xDE00" + tail + u"\xD83D", "x" },
        { "a reversed pair", head + u"\xDE00\xD83D" + tail, "" },
        { "a high surrogate before a character", head + u"\xD83DX" + tail, "" },
        { "two high surrogates before a low one", head + u"\xD83D\xD83D\xDE00" + tail, "" },
        { "an odd byte count", head + u"\xD83D\xDE00" + tail, "\n" },
        { "an odd byte count, zero", head + u"\xD83D\xDE00" + tail, std::string (1, '\0') },
        { "a NUL unit", head + std::u16string (1, u'\0') + tail, "" },
        { "a NUL unit at the end", head + tail + std::u16string (1, u'\0'), "" },
        { "only the byte order mark", u"", "" },
        { "the byte order mark and one byte", u"", "<" },
    };
    presetsFolder().createDirectory();
    const auto file = presetsFolder().getChildFile ("broken.morvast36");
    for (const bool bigEndian : { false, true })
    {
        SCOPED_TRACE (bigEndian ? "UTF-16BE" : "UTF-16LE");
        const auto good = utf16File (head + u"\xD83D\xDE00" + tail, bigEndian);
        ASSERT_TRUE (file.replaceWithData (good.data(), good.size()));
        const auto read = readPresetFile (file);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->name, juce::String::fromUTF8 ("a\xF0\x9F\x98\x80" "b"));

        for (const auto& c : cases)
        {
            const auto bytes = utf16File (c.units, bigEndian) + c.extra;
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
            const auto broken = readPresetFile (file);
            EXPECT_FALSE (broken.has_value()) << c.what << ": read with the name \"" << broken->name << "\"";
        }
    }
}

TEST_F (PresetFileTest, Utf16FilesKeepTheSizeCapOfTheirUtf8Text)
{
    // The cap bounds a preset's text in UTF-8: a UTF-16 file reads exactly when its UTF-8 twin
    // (without a byte order mark) does, although plain ASCII takes twice the bytes there and
    // three-byte characters two thirds of them.
    struct Case
    {
        const char* what;
        std::string character; // fills a comment
        juce::int64 utf8Bytes;  // the UTF-8 twin's size
        bool read;
    };
    const auto cap = maxPresetFileBytes;
    const Case cases[] {
        { "ASCII at the cap", "x", cap, true },
        { "ASCII a byte above the cap", "x", cap + 1, false },
        { "three-byte characters at the cap", "\xE3\x83\xBC", cap, true },
        { "three-byte characters a byte above the cap", "\xE3\x83\xBC", cap + 1, false },
        { "pairs at the cap", "\xF0\x9F\x98\x80", cap, true },
        { "pairs a byte above the cap", "\xF0\x9F\x98\x80", cap + 1, false },
    };
    presetsFolder().createDirectory();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const std::string head = "<MORVASTPRESET threshold=\"1\"/>\n<!--";
        const std::string tail = "-->\n";
        std::string text = head;
        while ((juce::int64) (text.size() + c.character.size() + tail.size()) <= c.utf8Bytes)
            text += c.character;
        text += std::string ((size_t) (c.utf8Bytes - (juce::int64) (text.size() + tail.size())), 'x') + tail;
        ASSERT_EQ ((juce::int64) text.size(), c.utf8Bytes);

        const auto twin = presetsFolder().getChildFile ("big.morvast36");
        ASSERT_TRUE (twin.replaceWithData (text.data(), text.size()));
        ASSERT_EQ (readPresetFile (twin).has_value(), c.read);
        for (const bool bigEndian : { false, true })
        {
            const auto bytes = utf16File (utf16Of (text), bigEndian);
            const auto file = presetsFolder().getChildFile ("big16.morvast36");
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
            EXPECT_EQ (readPresetFile (file).has_value(), c.read) << (bigEndian ? "UTF-16BE, " : "UTF-16LE, ") << bytes.size() << " bytes";
        }
    }
}

//==============================================================================
// A user preset written again on a disk that fills part way (here a file-size limit in a child
// process): every way a preset file is written answers that it failed, which the editor tells the
// user, and the old file stays as it was, byte for byte.
TEST_F (PresetFileTest, AWriteCutShortFailsAndLeavesTheOldFileWhole)
{
    constexpr long long cutAt = 4096;
    auto old = record ("Long Notes");
    old.meta.description = juce::String::repeatedString ("A long description of a slow and gentle setting. ", 150).trim();
    ASSERT_TRUE (presetsFolder().createDirectory());
    const auto file = userPresetFile ("Long Notes");

    auto changed = old;
    changed.values.set ("threshold", -20.0);
    PresetMeta meta = old.meta;
    meta.category = "Pads";

    // Each write answers "written" or "failed".
    struct Case { const char* what; std::function<bool()> write; };
    const Case cases[] = {
        { "a preset file written again (Save preset file)", [&] { return writePresetFile (file, changed); } },
        { "a user preset saved over (Save as, quick save)",
          [&] {
              juce::String saved;
              return saveUserPresetFile (changed, true, saved) == PresetSaveResult::saved;
          } },
        { "a user preset's description edited", [&] { return editUserPresetMeta ("Long Notes", meta); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (writePresetFile (file, old));
        ASSERT_GT (file.getSize(), 7000);
        ASSERT_LT (file.getSize(), 8000);
        juce::MemoryBlock before;
        ASSERT_TRUE (file.loadFileAsData (before));

        const auto run = morvast::test::underFileSizeLimit (cutAt, [&] (std::string& say) {
            say = c.write() ? "written" : "failed";
            return 0;
        });
        ASSERT_EQ (run.exitCode, 0) << run.said;
        EXPECT_EQ (run.said, "failed");
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_EQ (after.getSize(), before.getSize());
        EXPECT_TRUE (after == before) << "the old file must stay whole";
        EXPECT_EQ (presetsFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
            << "no temporary file is left behind";
        ASSERT_TRUE (readPresetFile (file).has_value());
    }
}

// The trash on a file system other than the presets': Delete moves the preset there whole, or,
// where the copy cannot be made whole (a disk that fills part way), deletes it; the trash never
// holds a cut copy of a preset that is gone. A name as long as a save takes (whose file name
// fills the file system's 255 bytes) goes to the trash as any other: the copy is made through a
// temporary file whose name fits there too.
TEST_F (PresetFileTest, DeletingToATrashOnAnotherFileSystemLeavesNoCutCopy)
{
    // 40 times "Été " and "Notes": 245 bytes, as many as a save takes, with characters of two
    // bytes up to its end.
    const auto longestName = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\x89t\xc3\xa9 "), 40) + "Notes";
    ASSERT_EQ ((int) longestName.getNumBytesAsUTF8(), maxPresetNameBytes);
    const auto trash = home.root.getChildFile (".local/share/Trash/files");
    ASSERT_TRUE (trash.createDirectory().wasOk());

    struct Case
    {
        const char* what;
        juce::String name;
        long long fileSizeLimit;
        const char* expected; // what the child says: Delete's answer, the preset, the trash
    };
    const Case cases[] = {
        { "a trash that takes the preset", "Long Notes", 1 << 20, "deleted; preset gone; trash: the whole preset" },
        { "a trash on a disk that fills part way", "Long Notes", 4096, "deleted; preset gone; trash: empty" },
        { "the longest name, to a trash that takes the preset", longestName, 1 << 20, "deleted; preset gone; trash: the whole preset" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto preset = record (c.name);
        preset.meta.description = juce::String::repeatedString ("A long description of a slow and gentle setting. ", 150).trim();
        juce::String saved;
        ASSERT_EQ (saveUserPresetFile (preset, true, saved), PresetSaveResult::saved);
        const auto file = userPresetFile (c.name);
        ASSERT_GT (file.getSize(), 7000);
        juce::MemoryBlock before;
        ASSERT_TRUE (file.loadFileAsData (before));

        const auto run = morvast::test::underFileSizeLimit (c.fileSizeLimit, [&] (std::string& say) {
            if (const auto why = morvast::test::mountFileSystemOfItsOwn (trash.getFullPathName().toStdString(), 1 << 20); ! why.empty())
            {
                say = why;
                return 1;
            }
            say = deleteUserPresetFile (c.name) ? "deleted" : "not deleted";
            say += file.exists() ? "; preset kept" : "; preset gone";
            const auto inTrash = trash.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
            if (inTrash.isEmpty())
                say += "; trash: empty";
            for (const auto& f : inTrash)
            {
                juce::MemoryBlock bytes;
                say += "; trash: " + (f.loadFileAsData (bytes) && bytes == before && f.getFileName() == file.getFileName()
                                          ? std::string ("the whole preset")
                                          : f.getFileName().toStdString() + " of " + std::to_string (f.getSize()) + " bytes");
            }
            return 0;
        });
        ASSERT_EQ (run.exitCode, 0) << run.said;
        EXPECT_EQ (run.said, c.expected);
        EXPECT_FALSE (file.exists());
    }
}
