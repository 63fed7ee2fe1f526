// 100000 mutated state blobs through setState, from a fixed seed: bit flips, cuts, damaged length
// fields, spliced and repeated pieces, hostile fragments and odd attribute values, stacked on a
// pool that keeps mutants the instance accepted. Every one must leave the instance in a defined
// state, and the state it saves afterwards must read back to itself.
#include "support/MessageLoop.h"
#include "support/TemporaryHome.h"
#include "kit/services/Diagnostics.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/PluginState.h"
#include "processor/PresetFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace morvast;

namespace
{
using Bytes = std::vector<char>;

Bytes bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const char*> (block.getData());
    return Bytes (data, data + block.getSize());
}

Bytes stateOf (MorvastProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return bytesOf (block);
}

void load (MorvastProcessor& p, const Bytes& blob)
{
    p.setStateInformation (blob.empty() ? nullptr : blob.data(), (int) blob.size());
}

// The length field made to cover the text again, as a blob that was built whole would have it.
void fixLength (Bytes& blob)
{
    if (blob.size() < 9)
        return;
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (blob.size() - 9));
    std::memcpy (blob.data() + 4, &length, 4);
}

const std::string fragments[] {
    "<!--", "-->", "<![CDATA[", "]]>", "<?xml version=\"1.0\"?>", "<?pi x?>", "&#x", "&#x41;", "&#0;", "&#55296;",
    "&#1114112;", "&amp;", "&nbsp;", "&", "<!DOCTYPE MORVAST [<!ENTITY a \"<PARAM/>\">]>", "&a;", "<a>", "</a>", "<a/>",
    "\xc3", "\xff", "\xef\xbb\xbf", std::string (1, '\0'), "/>", ">", "<", "\"", "'", "=", " ", "\t\r\n",
    "<PARAM id=\"threshold\" value=\"nan\"/>", "<PARAM id=\"threshold\"/>", "<PARAM id=\"ratio\" value=\"1e99999999999\"/>",
    "<PARAM id=\"unknownKnob\" value=\"1\"><X y=\"z\"/></PARAM>", "<CC cc=\"7\" param=\"threshold\"/>",
    "<CC cc=\"-2147483648\" param=\"ratio\"/>", "<CC cc=\"130\" param=\"gain\"/>", "<MIDI>", "</MIDI>", "<MIDI/>",
    "presetName=\"../../etc/passwd\"", "presetBank=\"user\"", "uiSize=\"inf\"", "drawerOpen=\"-2147483648\"",
};

const char* const values[] {
    "", "nan", "NaN", "inf", "-inf", "1e300", "-1e300", "1e99999999999", "-1e-99999999999", "1e9", "-1e9", "0", "-0",
    "2147483648", "-2147483648", "4294967296", "abc", "  7  ", "0x10", "1,5", "\xc3\xa9", "../../x", "/tmp/y", "CON",
    "user", "file", "factory", "true", "yes", "&#x", "&amp;&lt;&gt;", "1.0000001", "3.4028236e38", "1e-45",
};

const char* const names[] {
    "MORVAST", "morvast", "PARAM", "param", "MIDI", "CC", "id", "value", "cc", "param", "presetName", "presetBank",
    "uiSize", "drawerOpen", "stateVersion", "base64:value", "FOO", "threshold", "character", "unitSerial", "x:y", "",
};

class Mutator
{
public:
    explicit Mutator (juce::int64 seed) : random (seed) {}

    Bytes mutate (Bytes blob)
    {
        for (int n = 1 + random.nextInt (3); --n >= 0;)
            once (blob);
        return blob;
    }

private:
    int index (size_t size) { return size == 0 ? 0 : random.nextInt ((int) size); }

    // A random position in the text part (or anywhere in a blob too short to have one).
    size_t textPosition (const Bytes& blob) { return blob.size() > 9 ? 8 + (size_t) index (blob.size() - 9) : (size_t) index (blob.size()); }

    void insert (Bytes& blob, size_t at, const std::string& text) { blob.insert (blob.begin() + (long) std::min (at, blob.size()), text.begin(), text.end()); }

    // The range of a quoted attribute value around a random position, if there is one near.
    bool findQuoted (const Bytes& blob, size_t& start, size_t& end)
    {
        const auto from = textPosition (blob);
        for (size_t i = from; i < blob.size(); ++i)
            if (blob[i] == '"')
            {
                for (size_t j = i + 1; j < blob.size(); ++j)
                    if (blob[j] == '"')
                    {
                        start = i + 1;
                        end = j;
                        return true;
                    }
                return false;
            }
        return false;
    }

    void once (Bytes& blob)
    {
        const bool keepLength = random.nextInt (4) != 0;
        switch (random.nextInt (11))
        {
            case 0: // flipped bits
                for (int f = 1 + random.nextInt (8); --f >= 0 && ! blob.empty();)
                    blob[(size_t) index (blob.size())] ^= (char) (1 << random.nextInt (8));
                return;
            case 1: // cut short
                blob.resize ((size_t) index (blob.size() + 1));
                return;
            case 2: // a damaged length field
                if (blob.size() >= 8)
                {
                    const juce::uint32 lengths[] { 0, 1, 0x7fffffffu, 0x80000000u, 0xffffffffu,
                                                   (juce::uint32) blob.size() - 8, (juce::uint32) blob.size(),
                                                   (juce::uint32) random.nextInt() };
                    const auto length = juce::ByteOrder::swapIfBigEndian (lengths[index (std::size (lengths))]);
                    std::memcpy (blob.data() + 4, &length, 4);
                }
                return;
            case 3: // random bytes inserted
            {
                std::string junk;
                for (int b = 1 + random.nextInt (16); --b >= 0;)
                    junk += (char) random.nextInt (256);
                insert (blob, textPosition (blob), junk);
                break;
            }
            case 4: // a range removed
            {
                const auto at = textPosition (blob);
                const auto count = std::min (blob.size() - at, (size_t) random.nextInt (64));
                blob.erase (blob.begin() + (long) at, blob.begin() + (long) (at + count));
                break;
            }
            case 5: // a piece of the text repeated elsewhere (duplicate elements, stray tags)
            {
                const auto from = textPosition (blob);
                const auto count = std::min (blob.size() - from, (size_t) random.nextInt (200));
                const std::string piece (blob.begin() + (long) from, blob.begin() + (long) (from + count));
                for (int r = random.nextInt (4) == 0 ? 50 : 1; --r >= 0;)
                    insert (blob, textPosition (blob), piece);
                break;
            }
            case 6: // a hostile or odd fragment
                insert (blob, textPosition (blob), fragments[index (std::size (fragments))]);
                break;
            case 7: // an odd attribute value
            {
                size_t start = 0, end = 0;
                if (findQuoted (blob, start, end))
                {
                    const std::string value (values[index (std::size (values))]);
                    blob.erase (blob.begin() + (long) start, blob.begin() + (long) end);
                    insert (blob, start, value);
                }
                break;
            }
            case 8: // a name replaced
            {
                const auto at = textPosition (blob);
                auto isName = [] (char c) { return juce::CharacterFunctions::isLetterOrDigit ((juce::juce_wchar) (unsigned char) c) || c == ':'; };
                size_t start = at;
                while (start < blob.size() && ! isName (blob[start]))
                    ++start;
                size_t end = start;
                while (end < blob.size() && isName (blob[end]))
                    ++end;
                blob.erase (blob.begin() + (long) start, blob.begin() + (long) end);
                insert (blob, start, names[index (std::size (names))]);
                break;
            }
            case 9: // deep nesting
            {
                const int depth = 1 + random.nextInt (random.nextInt (8) == 0 ? 40000 : 24);
                std::string open, close;
                for (int d = 0; d < depth; ++d)
                {
                    open += "<a>";
                    close += "</a>";
                }
                insert (blob, textPosition (blob), open + close);
                break;
            }
            default: // many children for the MIDI map
            {
                std::string map = "<MIDI>";
                for (int c = 1 + random.nextInt (5000); --c >= 0;)
                    map += "<CC cc=\"" + std::to_string (random.nextInt (140)) + "\" param=\"" + ids::all[(size_t) random.nextInt (30)] + "\"/>";
                map += "</MIDI>";
                insert (blob, textPosition (blob), map);
                break;
            }
        }
        if (keepLength)
            fixLength (blob);
    }

    juce::Random random;
};

// Counts the loads that got through: only a state that was read tells the host its program.
struct LoadCounter : juce::AudioProcessorListener
{
    explicit LoadCounter (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~LoadCounter() override { processor.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++loads;
    }

    juce::AudioProcessor& processor;
    int loads = 0;
};

// The instance after any load: finite values inside the parameter range, an identity a state may
// give, a UI size that is unset or inside its range.
::testing::AssertionResult isDefined (MorvastProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        const float v = parameter->getValue();
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            return ::testing::AssertionFailure() << "parameter " << parameter->getName (64) << " is " << v;
    }
    const auto identity = p.platform.getIdentity();
    if (identity.name.isEmpty() || identity.slot != 0 || identity.source < 0 || identity.source > 2
        || (identity.source == PresetSource::user && ! isSafePresetName (identity.name)))
        return ::testing::AssertionFailure() << "identity " << identity.name << " / " << identity.source << " / " << identity.slot;
    const float size = p.platform.uiSize.load();
    if (! (size == 0.0f || (size >= 0.75f && size <= 2.0f)))
        return ::testing::AssertionFailure() << "UI size " << size;
    for (const auto& m : p.platform.midiLearn.getMappings())
        if (m.cc < 0 || m.cc >= 120)
            return ::testing::AssertionFailure() << "controller " << m.cc;
    return ::testing::AssertionSuccess();
}

using morvast::test::TemporaryHome;
} // namespace

// One thread does all the work here, so ThreadSanitizer has nothing to find, and under it the
// run would take the better part of an hour; the ordinary build runs every blob.
#if defined(__SANITIZE_THREAD__)
constexpr bool underThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif
#else
constexpr bool underThreadSanitizer = false;
#endif

TEST (PluginStateFuzz, HundredThousandMutatedBlobs)
{
    if (underThreadSanitizer)
        GTEST_SKIP() << "single-threaded; run in the build without ThreadSanitizer";

    TemporaryHome home;
    // The log records refused and repaired restores; nothing else may be written.
    ASSERT_TRUE (vellun::diagnostics::logFolder().createDirectory());
    const int filesBefore = home.countFiles();

    // Seeds: a fresh state, one that differs everywhere, one carrying unknown elements.
    std::vector<Bytes> pool;
    {
        MorvastProcessor seed;
        pool.push_back (stateOf (seed));
        for (auto* parameter : seed.getParameters())
            parameter->setValueNotifyingHost (0.37f);
        seed.platform.setIdentity ({ "Warm Keys", PresetSource::user, 0 }, false);
        seed.platform.setUiSize (1.5f);
        seed.platform.drawerOpen = true;
        seed.platform.midiLearn.restoreState (juce::ValueTree::fromXml ("<MIDI><CC cc=\"7\" param=\"threshold\"/><CC cc=\"1\" param=\"mix\"/></MIDI>"));
        pool.push_back (stateOf (seed));
        juce::MemoryBlock extra;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<MORVAST stateVersion=\"1\" presetName=\"Odd &amp; &#233;\" presetBank=\"file\">"
                                                                "<PARAM id=\"futureKnob\" value=\"0.5\"><DETAIL a=\"b\"/></PARAM>"
                                                                "<PARAM id=\"threshold\" value=\"-12.50\"/><MIDI/></MORVAST>"),
                                               extra);
        pool.push_back (bytesOf (extra));
    }
    const size_t seeds = pool.size();

    MorvastProcessor p;
    LoadCounter counter (p);
    Mutator mutator (1234567);
    juce::Random picker (7654321);
    int accepted = 0;

    for (int i = 0; i < 100000; ++i)
    {
        const auto blob = mutator.mutate (pool[(size_t) picker.nextInt ((int) pool.size())]);
        const int loadsBefore = counter.loads;
        load (p, blob);
        ASSERT_TRUE (isDefined (p)) << "blob " << i;

        if (counter.loads != loadsBefore)
            ++accepted;
        if (counter.loads != loadsBefore && blob.size() <= 16384)
        {
            // Mutants that loaded become parents of further mutants; the large ones (maps of
            // thousands of controllers, deep nesting) are made afresh from small parents instead,
            // which keeps the run short.
            if (pool.size() < seeds + 61)
                pool.push_back (blob);
            else
                pool[seeds + (size_t) picker.nextInt (61)] = blob;
        }

        // What the instance saves is always a state it reads back to itself.
        if (i % 64 == 0)
        {
            const auto after = stateOf (p);
            ASSERT_NE (readStateXml (after.data(), (int) after.size()), nullptr) << "blob " << i;
            load (p, after);
            ASSERT_EQ (stateOf (p), after) << "blob " << i;
        }
    }

    EXPECT_GT (accepted, 1000); // the mutations reach the loading rules, not only the header check
    ASSERT_TRUE (morvast::test::pumpPastPosted()); // what the restores posted has had its turn
    EXPECT_EQ (home.countFiles(), filesBefore);
}
