// The plug-in state: the blob's exact layout, round trips, the loading rules, and blobs from
// outside that are damaged, oversized or hostile.
#include "support/TemporaryHome.h"
#include "kit/services/Diagnostics.h"
#include "processor/FactoryPresets.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/PluginState.h"
#include "processor/ParameterCapture.h"
#include "processor/PresetFile.h"
#include "support/CaseInAnotherProcess.h"
#include "support/MessageLoop.h"
#include "support/OutsideText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace morvast
{
struct PlatformTestAccess
{
    static size_t queued (Platform& p)
    {
        const juce::ScopedLock sl (p.lock);
        return p.jobs.size();
    }
    static std::array<SlotState, 2> slots (Platform& p)
    {
        const juce::ScopedLock sl (p.lock);
        return p.slots;
    }
};
} // namespace morvast

using namespace morvast;
using morvast::PlatformTestAccess;

namespace
{
using morvast::test::pump;
using morvast::test::pumpPastPosted;

void setRaw (MorvastProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float raw (MorvastProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

juce::MemoryBlock stateOf (MorvastProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void load (MorvastProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A blob in the framework's layout around any text: magic, length, the text, a zero byte.
juce::MemoryBlock blobOf (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// The text of a state with the given root attributes and children; the 30 parameters are not
// listed unless given.
juce::String stateText (const juce::String& rootAttributes, const juce::String& children, const juce::String& root = "MORVAST")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " stateVersion=\"1\" " + rootAttributes + ">" + children
           + "</" + root + ">";
}

// Everything a state carries, as the instance shows it.
struct Observed
{
    std::vector<float> values;
    PresetIdentity identity;
    float uiSize = 0.0f;
    bool drawerOpen = false;
    std::vector<std::pair<int, juce::String>> mappings;
    int program = 0;

    explicit Observed (MorvastProcessor& p)
        : identity (p.platform.getIdentity()),
          uiSize (p.platform.uiSize.load()),
          drawerOpen (p.platform.drawerOpen.load()),
          program (p.getCurrentProgram())
    {
        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());
        for (const auto& m : p.platform.midiLearn.getMappings())
            mappings.emplace_back (m.cc, m.parameterId);
    }

    bool operator== (const Observed& o) const
    {
        return values == o.values && identity == o.identity && uiSize == o.uiSize && drawerOpen == o.drawerOpen
               && mappings == o.mappings && program == o.program;
    }
};

// Counts the host notifications that carry the program-changed flag.
struct HostListener : juce::AudioProcessorListener
{
    explicit HostListener (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostListener() override { processor.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++programChanges;
    }

    juce::AudioProcessor& processor;
    int programChanges = 0;
};

// An instance that differs from a fresh one in every part of the state.
void makeDistinct (MorvastProcessor& p)
{
    setRaw (p, ids::threshold, -22.5f);
    setRaw (p, ids::ratio, 7.0f);
    setRaw (p, ids::character, 2.0f);
    setRaw (p, ids::bypass, 1.0f);
    setRaw (p, ids::unitSerial, 321.0f);
    p.platform.setIdentity ({ "Warm Keys", PresetSource::user, 0 }, false);
    p.platform.setUiSize (1.25f);
    p.platform.drawerOpen = true;
    p.platform.midiLearn.restoreState (juce::ValueTree::fromXml ("<MIDI><CC cc=\"7\" param=\"threshold\"/><CC cc=\"3\" param=\"ratio\"/></MIDI>"));
}

using morvast::test::TemporaryHome;

// The files below the home, leaving out the log (which records refused and repaired restores)
// and the folders that lead to it.
juce::StringArray filesButTheLog (const TemporaryHome& home)
{
    const auto logs = vellun::diagnostics::logFolder().getRelativePathFrom (home.root);
    juce::StringArray files;
    for (const auto& file : home.files())
        if (! logs.startsWith (file) && ! file.startsWith (logs))
            files.add (file);
    return files;
}
} // namespace

//==================================================================================================
TEST (PluginState, BlobLayoutIsExact)
{
    MorvastProcessor p;
    makeDistinct (p);
    const auto block = stateOf (p);

    // Magic, a little-endian length that covers the text, the text on one line, a zero byte.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) block.getSize() - 9);
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "MORVAST");
    const juce::StringArray rootAttributes { "stateVersion", "presetName", "presetBank", "uiSize", "drawerOpen" };
    ASSERT_EQ (xml->getNumAttributes(), rootAttributes.size());
    for (int i = 0; i < rootAttributes.size(); ++i)
        EXPECT_EQ (xml->getAttributeName (i), rootAttributes[i]);
    EXPECT_EQ (xml->getStringAttribute ("stateVersion"), "1");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Warm Keys");
    EXPECT_EQ (xml->getStringAttribute ("presetBank"), "user");
    EXPECT_EQ (xml->getDoubleAttribute ("uiSize"), 1.25);
    EXPECT_EQ (xml->getStringAttribute ("drawerOpen"), "1");

    // One PARAM per parameter in the processor's order ("id" then "value"), then the MIDI map.
    ASSERT_EQ (xml->getNumChildElements(), 31);
    for (size_t i = 0; i < ids::all.size(); ++i)
    {
        const auto* param = xml->getChildElement ((int) i);
        ASSERT_EQ (param->getTagName(), "PARAM");
        ASSERT_EQ (param->getNumAttributes(), 2);
        EXPECT_EQ (param->getAttributeName (0), "id");
        EXPECT_EQ (param->getAttributeName (1), "value");
        EXPECT_EQ (param->getStringAttribute ("id"), ids::all[i]);
    }
    auto valueOf = [&xml] (const char* id) { return xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"); };
    EXPECT_EQ (valueOf (ids::threshold), -22.5);
    EXPECT_NEAR (valueOf (ids::ratio), 7.0, 1.0e-5); // a skewed range: 7 is not exact after normalising
    EXPECT_EQ (valueOf (ids::character), 2.0);
    EXPECT_EQ (valueOf (ids::bypass), 1.0);
    EXPECT_EQ (valueOf (ids::unitSerial), 321.0);

    const auto* midi = xml->getChildElement (30);
    EXPECT_EQ (midi->getTagName(), "MIDI");
    ASSERT_EQ (midi->getNumChildElements(), 2);
    EXPECT_EQ (midi->getChildElement (0)->getTagName(), "CC");
    EXPECT_EQ (midi->getChildElement (0)->getIntAttribute ("cc"), 3);
    EXPECT_EQ (midi->getChildElement (0)->getStringAttribute ("param"), "ratio");
    EXPECT_EQ (midi->getChildElement (1)->getIntAttribute ("cc"), 7);
    EXPECT_EQ (midi->getChildElement (1)->getStringAttribute ("param"), "threshold");
}

TEST (PluginState, UnsetUiSizeClosedDrawerAndEmptyMapWriteNoAttributes)
{
    MorvastProcessor p;
    const auto xml = xmlOf (stateOf (p));
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("uiSize"));
    EXPECT_FALSE (xml->hasAttribute ("drawerOpen"));
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Default");
    EXPECT_EQ (xml->getStringAttribute ("presetBank"), "factory");
    const auto* midi = xml->getChildByName ("MIDI");
    ASSERT_NE (midi, nullptr);
    EXPECT_EQ (midi->getNumChildElements(), 0);
}

TEST (PluginState, RoundTripRestoresEveryPartAndSavesTheSameBlob)
{
    MorvastProcessor a;
    makeDistinct (a);
    a.platform.setIdentity ({ "Warm Keys", PresetSource::user, 1 }, false); // the slot is not carried
    const auto saved = stateOf (a);

    MorvastProcessor b;
    HostListener host (b);
    load (b, saved);
    Observed restored (b);
    Observed original (a);
    EXPECT_EQ (restored.values, original.values);
    EXPECT_EQ (restored.identity, (PresetIdentity { "Warm Keys", PresetSource::user, 0 }));
    EXPECT_EQ (restored.uiSize, 1.25f);
    EXPECT_TRUE (restored.drawerOpen);
    EXPECT_EQ (restored.mappings, original.mappings);
    EXPECT_EQ (host.programChanges, 1);

    EXPECT_EQ (stateOf (b), saved);
}

// Random settings of all 30 parameters, each saved and restored into a fresh instance: the
// restored instance shows the snapped values of the saved one (within float rounding of the
// skewed ranges, far inside the 1e-6 that counts as unchanged) and saves the same blob again.
TEST (PluginState, ThousandRandomSettingsRestoreIdentically)
{
    juce::Random random (20240611);
    for (int round = 0; round < 1000; ++round)
    {
        MorvastProcessor a;
        for (auto* parameter : a.getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
        const auto saved = stateOf (a);

        MorvastProcessor b;
        load (b, saved);
        for (int i = 0; i < a.getParameters().size(); ++i)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (a.getParameters()[i]);
            ASSERT_NE (ranged, nullptr);
            const auto& range = ranged->getNormalisableRange();
            const float snapped = range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 (ranged->getValue())));
            ASSERT_NEAR (b.getParameters()[i]->getValue(), snapped, 1.0e-6f) << "round " << round << ", " << ranged->getParameterID();
        }
        ASSERT_EQ (stateOf (b), saved) << "round " << round;
    }
}

//==================================================================================================
// How one stored "value" of "threshold" (range -40..20, current -22.5) loads and saves again.
TEST (PluginState, StoredValuesLoadByTheRules)
{
    // Long texts near the size limit, read in one pass: digits beyond a double's precision do not
    // count, and an exponent of 200000 digits is infinite.
    const auto longFraction = "-12." + juce::String::repeatedString ("5", 200000).toStdString();
    const auto longExponent = "1e" + juce::String::repeatedString ("7", 200000).toStdString();

    struct Case
    {
        const char* stored; // nullptr: the element has no "value"
        float loaded;
        const char* savedText; // nullptr: the loaded value's number
    };
    const Case cases[] {
        { longFraction.c_str(), -12.5555555f, longFraction.c_str() },
        { longExponent.c_str(), -22.5f, nullptr },
        { "-12.5", -12.5f, "-12.5" },
        { "-12.50", -12.5f, "-12.50" },       // unmoved: the host's text comes back as it was
        { "  -3  ", -3.0f, "  -3  " },
        { "1e9", 20.0f, nullptr },            // clamped to the range's end
        { "-1e9", -40.0f, nullptr },          // and to its start
        { "1e300", -22.5f, nullptr },         // infinite as a float: removed, the value stays
        { "nan", -22.5f, nullptr },
        { "inf", -22.5f, nullptr },
        { "-Infinity", -22.5f, nullptr },
        { "1e99999999999", -22.5f, nullptr }, // an exponent that overflows the framework's reader
        { "-1e-99999999999", 0.0f, nullptr }, // the same, towards zero
        { nullptr, -22.5f, nullptr },         // no value: the framework would set the default
        { "abc", 0.0f, "abc" },               // no number reads as 0, as the framework reads it
    };

    for (const auto& c : cases)
    {
        MorvastProcessor p;
        setRaw (p, ids::threshold, -22.5f);
        const juce::String value = c.stored != nullptr ? " value=\"" + juce::String (c.stored) + "\"" : juce::String();
        load (p, blobOf (stateText ("", "<PARAM id=\"threshold\"" + value + "/>")));

        const auto label = c.stored != nullptr ? juce::String (c.stored).substring (0, 40) : juce::String ("(no value)");
        EXPECT_NEAR (raw (p, ids::threshold), c.loaded, 1.0e-5f) << label;
        const auto saved = xmlOf (stateOf (p));
        ASSERT_NE (saved, nullptr);
        const auto* param = saved->getChildByAttribute ("id", "threshold");
        ASSERT_NE (param, nullptr);
        if (c.savedText != nullptr)
            EXPECT_EQ (param->getStringAttribute ("value"), c.savedText) << label;
        else
            EXPECT_NEAR (param->getDoubleAttribute ("value"), c.loaded, 1.0e-5) << label;
    }
}

TEST (PluginState, ChoiceValuesAreSnappedAndAbsentParametersKeepTheirValues)
{
    MorvastProcessor p;
    setRaw (p, ids::ratio, 5.0f);
    setRaw (p, ids::bypass, 1.0f);
    load (p, blobOf (stateText ("", "<PARAM id=\"character\" value=\"2.4\"/><PARAM id=\"threshold\" value=\"-5\"/>")));
    EXPECT_EQ (raw (p, ids::character), 2.0f);
    EXPECT_EQ (raw (p, ids::threshold), -5.0f);
    EXPECT_NEAR (raw (p, ids::ratio), 5.0f, 1.0e-5f);
    EXPECT_EQ (raw (p, ids::bypass), 1.0f);
}

TEST (PluginState, MovedParametersSaveTheirCurrentValue)
{
    MorvastProcessor p;
    load (p, blobOf (stateText ("", "<PARAM id=\"threshold\" value=\"-12.50\"/>")));
    setRaw (p, ids::threshold, -30.0f);
    const auto saved = xmlOf (stateOf (p));
    EXPECT_EQ (saved->getChildByAttribute ("id", "threshold")->getDoubleAttribute ("value"), -30.0);
}

TEST (PluginState, RootAttributesLoadByTheRules)
{
    MorvastProcessor p;
    p.platform.setUiSize (1.5f);
    p.platform.drawerOpen = true;

    // Without "uiSize" the size stays; without "drawerOpen" the drawer closes.
    load (p, blobOf (stateText ("presetName=\"Default\"", "")));
    EXPECT_EQ (p.platform.uiSize.load(), 1.5f);
    EXPECT_FALSE (p.platform.drawerOpen.load());

    struct Case
    {
        const char* uiSize;
        float expected;
    };
    for (const auto& c : { Case { "0.5", 0.75f }, Case { "3", 2.0f }, Case { "1.1", 1.1f }, Case { "0", 1.1f },
                           Case { "-2", 1.1f }, Case { "nan", 1.1f }, Case { "1e99999999999", 2.0f } })
    {
        load (p, blobOf (stateText ("uiSize=\"" + juce::String (c.uiSize) + "\"", "")));
        EXPECT_EQ (p.platform.uiSize.load(), c.expected) << c.uiSize;
    }

    struct Flag
    {
        const char* text;
        bool open;
    };
    for (const auto& c : { Flag { "1", true }, Flag { "true", true }, Flag { "yes", true }, Flag { "0", false },
                           Flag { "no", false }, Flag { "-2147483648", true } })
    {
        load (p, blobOf (stateText ("drawerOpen=\"" + juce::String (c.text) + "\"", "")));
        EXPECT_EQ (p.platform.drawerOpen.load(), c.open) << c.text;
    }
}

TEST (PluginState, IdentityAndProgramComeFromTheState)
{
    const int rap = factoryPresetIndex ("Rap Vocal Front");
    ASSERT_GT (rap, 0);
    struct Case
    {
        juce::String attributes;
        PresetIdentity identity;
        int program;
    };
    const Case cases[] {
        { "presetName=\"Rap Vocal Front\" presetBank=\"factory\"", { "Rap Vocal Front", PresetSource::factory, 0 }, rap },
        { "presetName=\"Rap Vocal Front\" presetBank=\"user\"", { "Rap Vocal Front", PresetSource::user, 0 }, 0 },
        { "presetName=\"Mine\" presetBank=\"file\"", { "Mine", PresetSource::file, 0 }, 0 },
        { "presetName=\"Mine\" presetBank=\"USER\"", { "Mine", PresetSource::factory, 0 }, 0 },
        { "presetName=\"No Such Preset\"", { "No Such Preset", PresetSource::factory, 0 }, 0 },
        { "presetBank=\"user\"", { "Default", PresetSource::user, 0 }, 0 },
        // A user preset is addressed by its name in the presets folder: names that are no safe
        // file name there fall back to a fresh instance's identity.
        { "presetName=\"../../etc/passwd\" presetBank=\"user\"", { "Default", PresetSource::factory, 0 }, 0 },
        { "presetName=\"/tmp/x\" presetBank=\"user\"", { "Default", PresetSource::factory, 0 }, 0 },
        { "presetName=\"CON\" presetBank=\"user\"", { "Default", PresetSource::factory, 0 }, 0 },
        { "presetName=\"..\" presetBank=\"user\"", { "Default", PresetSource::factory, 0 }, 0 },
        { "presetName=\"a\\b\" presetBank=\"user\"", { "Default", PresetSource::factory, 0 }, 0 },
        // Any other name a file in the presets folder can have is kept.
        { "presetName=\" Lead\" presetBank=\"user\"", { " Lead", PresetSource::user, 0 }, 0 },
        { "presetName=\"Kick #1\" presetBank=\"user\"", { "Kick #1", PresetSource::user, 0 }, 0 },
        { "presetName=\"Mix @ -14, v2\" presetBank=\"user\"", { "Mix @ -14, v2", PresetSource::user, 0 }, 0 },
        { "presetName=\"\" presetBank=\"file\"", { "Default", PresetSource::factory, 0 }, 0 },
        // Other sources never address a file by name: a path is only text there.
        { "presetName=\"../x\" presetBank=\"file\"", { "../x", PresetSource::file, 0 }, 0 },
    };
    for (const auto& c : cases)
    {
        MorvastProcessor p;
        p.platform.setIdentity ({ "Something", PresetSource::user, 1 }, false);
        load (p, blobOf (stateText (c.attributes, "")));
        EXPECT_EQ (p.platform.getIdentity(), c.identity) << c.attributes;
        EXPECT_EQ (p.getCurrentProgram(), c.program) << c.attributes;
    }
}

TEST (PluginState, LoadingEmptiesSlotsQueueAndHistoryAndMakesSlotACurrent)
{
    MorvastProcessor p;
    setRaw (p, ids::threshold, -20.0f);
    p.platform.selectSlot (1);
    p.platform.loadProgram (3, false);
    ASSERT_EQ (p.platform.currentSlot(), 1);
    ASSERT_TRUE (p.platform.canUndo());
    ASSERT_TRUE (PlatformTestAccess::slots (p.platform)[0].filled);
    p.platform.midiLearn.startLearn (ids::ratio);

    HostListener host (p);
    juce::ChangeBroadcaster& broadcaster = p.platform.broadcaster;
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } changes;
    broadcaster.addChangeListener (&changes);

    load (p, blobOf (stateText ("presetName=\"Default\"", "<MIDI><CC cc=\"5\" param=\"gain\"/></MIDI>")));
    ASSERT_TRUE (pumpPastPosted()); // the change messages
    broadcaster.removeChangeListener (&changes);

    EXPECT_EQ (p.platform.currentSlot(), 0);
    for (const auto& slot : PlatformTestAccess::slots (p.platform))
        EXPECT_FALSE (slot.filled);
    EXPECT_EQ (PlatformTestAccess::queued (p.platform), 0u);
    EXPECT_FALSE (p.platform.canUndo());
    EXPECT_FALSE (p.platform.canRedo());
    EXPECT_EQ (p.platform.midiLearn.learnTargetId(), "");
    EXPECT_EQ (p.platform.midiLearn.ccForParameter (ids::gain), 5);
    EXPECT_GE (changes.count, 1);
    EXPECT_EQ (host.programChanges, 1);

    // A state without a MIDI map empties the map.
    load (p, blobOf (stateText ("", "")));
    EXPECT_TRUE (p.platform.midiLearn.getMappings().empty());
}

TEST (PluginState, LowerCaseRootAndOverlongLengthStillLoad)
{
    MorvastProcessor p;
    load (p, blobOf (stateText ("", "<PARAM id=\"threshold\" value=\"-7\"/>", "morvast")));
    EXPECT_EQ (raw (p, ids::threshold), -7.0f);
    EXPECT_EQ (xmlOf (stateOf (p))->getTagName(), "MORVAST");

    // The framework reads the smaller of the length and the bytes there are, up to a zero byte.
    auto block = blobOf (stateText ("", "<PARAM id=\"threshold\" value=\"-9\"/>"));
    static_cast<juce::uint32*> (block.getData())[1] = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x7fffffff);
    block.append ("\xff\xfe junk after the zero", 22);
    load (p, block);
    EXPECT_EQ (raw (p, ids::threshold), -9.0f);
}

TEST (PluginState, UnknownParamsAreCarriedAfterTheKnownOnesAndBeforeTheMap)
{
    MorvastProcessor p;
    load (p, blobOf (stateText ("", "<PARAM id=\"futureKnob\" value=\"0.3\" curve=\"s\"><DETAIL x=\"1\"/></PARAM>"
                                    "<PARAM id=\"threshold\" value=\"-8\"/><PARAM id=\"laterKnob\" value=\"2\"/>"
                                    "<MIDI><CC cc=\"9\" param=\"ratio\"/></MIDI>")));
    EXPECT_EQ (raw (p, ids::threshold), -8.0f);

    const auto saved = xmlOf (stateOf (p));
    ASSERT_NE (saved, nullptr);
    ASSERT_EQ (saved->getNumChildElements(), 33);
    const auto* future = saved->getChildElement (30);
    EXPECT_EQ (future->getTagName(), "PARAM");
    EXPECT_EQ (future->getStringAttribute ("id"), "futureKnob");
    EXPECT_EQ (future->getStringAttribute ("value"), "0.3");
    EXPECT_EQ (future->getStringAttribute ("curve"), "s");
    ASSERT_NE (future->getChildByName ("DETAIL"), nullptr);
    EXPECT_EQ (saved->getChildElement (31)->getStringAttribute ("id"), "laterKnob");
    EXPECT_EQ (saved->getChildElement (32)->getTagName(), "MIDI");

    // Carried once more through a load and a save.
    MorvastProcessor q;
    load (q, stateOf (p));
    EXPECT_EQ (stateOf (q), stateOf (p));
}

TEST (PluginState, CarriedUnknownParamsAreBounded)
{
    juce::String children;
    for (int i = 0; i < 200; ++i)
        children << "<PARAM id=\"extra" << i << "\" value=\"" << i << "\"/>";
    children << "<PARAM id=\"threshold\" value=\"-6\"/>";

    MorvastProcessor p;
    load (p, blobOf (stateText ("", children)));
    EXPECT_EQ (raw (p, ids::threshold), -6.0f);
    auto saved = xmlOf (stateOf (p));
    ASSERT_EQ (saved->getNumChildElements(), 30 + stateLimits::maxCarriedParams + 1);
    for (int i = 0; i < stateLimits::maxCarriedParams; ++i)
        EXPECT_EQ (saved->getChildElement (30 + i)->getStringAttribute ("id"), "extra" + juce::String (i));

    // A large element takes no more than the byte budget; smaller ones after it still fit.
    const juce::String big (juce::String::repeatedString ("x", stateLimits::maxCarriedBytes));
    load (p, blobOf (stateText ("", "<PARAM id=\"big\" blob=\"" + big + "\"/><PARAM id=\"small\" value=\"1\"/>")));
    saved = xmlOf (stateOf (p));
    EXPECT_EQ (saved->getChildByAttribute ("id", "big"), nullptr);
    EXPECT_NE (saved->getChildByAttribute ("id", "small"), nullptr);
}

TEST (PluginState, DuplicateAndStrayElementsDoNotOverrideTheFirstParam)
{
    MorvastProcessor p;
    setRaw (p, ids::ratio, 4.0f);
    // The framework's parameter tree would take the last "threshold" and any element with an
    // "id"; only the first "PARAM" of each parameter counts.
    load (p, blobOf (stateText ("", "<PARAM id=\"threshold\" value=\"-5\"/><PARAM id=\"threshold\" value=\"-30\"/>"
                                    "<FOO id=\"ratio\" value=\"9\"/><PARAM id=\"threshold\"/>")));
    EXPECT_EQ (raw (p, ids::threshold), -5.0f);
    EXPECT_NEAR (raw (p, ids::ratio), 4.0f, 1.0e-5f);

    const auto saved = xmlOf (stateOf (p));
    int thresholds = 0;
    for (auto* child : saved->getChildIterator())
        thresholds += child->getStringAttribute ("id") == "threshold" ? 1 : 0;
    EXPECT_EQ (thresholds, 1);
    EXPECT_EQ (saved->getChildByName ("FOO"), nullptr);
}

TEST (PluginState, LargeMidiMapWithinTheLimitsLoadsByItsRules)
{
    // 3000 mappings: each later one for the same parameter or controller wins.
    juce::String map ("<MIDI>");
    for (int i = 0; i < 3000; ++i)
        map << "<CC cc=\"" << (i % 128) << "\" param=\"" << ids::all[(size_t) (i % 7)] << "\"/>";
    map << "</MIDI>";

    MorvastProcessor p;
    load (p, blobOf (stateText ("", map)));
    const auto mappings = p.platform.midiLearn.getMappings();
    EXPECT_LE (mappings.size(), 7u);
    for (const auto& m : mappings)
        EXPECT_LT (m.cc, 120);
    // The last child (i = 2999) maps controller 2999 % 128 = 55 to parameter 2999 % 7 = 3.
    EXPECT_EQ (p.platform.midiLearn.ccForParameter (ids::all[3]), 55);
}

//==================================================================================================
// Blobs from outside that must leave the instance exactly as it was: damaged, oversized, not
// ours, or built to trip the framework's XML parser (unbounded recursion, entity expansion, a
// character reference that runs off the end of the text).
TEST (PluginState, DamagedAndHostileBlobsChangeNothingAndWriteNoFile)
{
    TemporaryHome home;
    const auto filesBefore = filesButTheLog (home);

    auto withHeader = [] (juce::uint32 magic, juce::uint32 length, const juce::String& text) {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt ((int) magic);
        out.writeInt ((int) length);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.flush();
        return block;
    };
    auto nested = [] (int depth) {
        return "<PARAM id=\"deep\">" + juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth)
               + "</PARAM>";
    };
    const juce::String good ("<PARAM id=\"threshold\" value=\"-3\"/>");
    juce::String tooManyElements ("<MIDI>");
    for (int i = 0; i < stateLimits::maxElements; ++i)
        tooManyElements << "<CC cc=\"1\" param=\"ratio\"/>";
    tooManyElements << "</MIDI>";
    juce::String tooManyAttributes ("<PARAM id=\"threshold\" value=\"-3\"");
    for (int i = 0; i < stateLimits::maxAttributesPerElement; ++i)
        tooManyAttributes << " a" << i << "=\"\"";
    tooManyAttributes << "/>";
    // A lead byte followed by a plain letter, in place of the "A" of the name.
    juce::MemoryBlock invalidUtf8 = blobOf (stateText ("presetName=\"AB\"", good));
    auto* bytes = static_cast<char*> (invalidUtf8.getData());
    auto* name = std::search (bytes, bytes + invalidUtf8.getSize(), "\"AB\"", "\"AB\"" + 4);
    ASSERT_NE (name, bytes + invalidUtf8.getSize());
    name[1] = (char) 0xC3;
    juce::MemoryBlock zeroInside = blobOf (stateText ("", good));
    static_cast<char*> (zeroInside.getData())[40] = 0;

    const std::pair<const char*, juce::MemoryBlock> blobs[] {
        { "empty", juce::MemoryBlock() },
        { "header only", withHeader (0x21324356, 10, "") },
        { "nine bytes", withHeader (0x21324356, 1, "<") },
        { "wrong magic", withHeader (0x21324357, 100, stateText ("", good)) },
        { "zero length", withHeader (0x21324356, 0, stateText ("", good)) },
        { "negative length", withHeader (0x21324356, 0x80000000u, stateText ("", good)) },
        { "random bytes", [] { juce::MemoryBlock b (2000); juce::Random r (3); for (size_t i = 0; i < b.getSize(); ++i) b[i] = (char) r.nextInt (256); return b; }() },
        { "not XML", blobOf ("presetName=Default; threshold=-3") },
        { "another root", blobOf (stateText ("", good, "OTHER")) },
        { "longer root name", blobOf (stateText ("", good, "MORVASTX")) },
        { "unclosed root", blobOf ("<MORVAST stateVersion=\"1\">" + good) },
        { "invalid UTF-8", invalidUtf8 },
        { "zero byte inside", zeroInside },
        { "oversized", blobOf (stateText ("", good + juce::String::repeatedString (" ", stateLimits::maxTextBytes))) },
        { "nested beyond the limit", blobOf (stateText ("", good + nested (stateLimits::maxDepth))) },
        { "nested as deep as fits", blobOf (stateText ("", good + nested (36000))) },
        { "too many elements", blobOf (stateText ("", good + tooManyElements)) },
        { "too many attributes", blobOf (stateText ("", tooManyAttributes)) },
        { "repeated attribute", blobOf (stateText ("presetName=\"a\" presetName=\"b\"", good)) },
        { "binary attribute", blobOf (stateText ("", "<PARAM id=\"threshold\" base64:value=\"AAAA\"/>")) },
        { "entity expansion", blobOf ("<?xml version=\"1.0\"?><!DOCTYPE MORVAST [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                                      + stateText ("presetName=\"&b;\"", good).fromFirstOccurrenceOf ("?>", false, false)) },
        { "external entity", blobOf ("<!DOCTYPE MORVAST SYSTEM \"/etc/passwd\">" + stateText ("presetName=\"&x;\"", good)) },
        { "comment", blobOf (stateText ("", "<!-- note -->" + good)) },
        { "CDATA", blobOf (stateText ("", "<![CDATA[x]]>" + good)) },
        { "text inside", blobOf (stateText ("", "text" + good)) },
        { "unknown entity", blobOf (stateText ("presetName=\"&nbsp;\"", good)) },
        { "reference to zero", blobOf (stateText ("presetName=\"&#0;\"", good)) },
        { "reference cut at the end", blobOf ("<MORVAST stateVersion=\"1\" presetName=\"&#x4142") },
        { "second root", blobOf (stateText ("", good) + "<MORVAST/>") },
        { "mismatched end tag", blobOf ("<MORVAST stateVersion=\"1\"><MIDI></PARAM></MORVAST>") },
    };

    MorvastProcessor p;
    makeDistinct (p);
    const Observed before (p);
    const auto stateBefore = stateOf (p);
    for (const auto& [name, blob] : blobs)
    {
        load (p, blob);
        EXPECT_TRUE (Observed (p) == before) << name;
        EXPECT_EQ (stateOf (p), stateBefore) << name;
    }

    // Cut short anywhere before the end of its text, our own blob changes nothing either.
    const auto own = stateOf (p);
    for (size_t cut = 0; cut + 1 < own.getSize(); ++cut)
    {
        p.setStateInformation (own.getData(), (int) cut);
        ASSERT_TRUE (Observed (p) == before) << "cut at " << cut;
    }

    ASSERT_TRUE (pumpPastPosted()); // what the restores posted has had its turn
    EXPECT_EQ (filesButTheLog (home), filesBefore);
}

TEST (PluginState, TextIsStrictUtf8AndReferencesKeepToTheirDigitsAndRange)
{
    // What an attribute value of a state may hold: strict UTF-8 without a NUL, and character
    // references of at most 7 decimal or 6 hexadecimal digits (leading zeros count; "x" in lower
    // case only) to a character other than zero, a surrogate or beyond U+10FFFF.
    struct Case { const char* what; std::string value; bool plain; };
    const Case cases[] {
        { "U+10FFFF in 7 decimal digits", "&#1114111;", true },
        { "7 decimal digits, leading zeros", "&#0000065;", true },
        { "8 decimal digits", "&#00000065;", false },
        { "U+10FFFF in 6 hex digits", "&#x10FFFF;", true },
        { "6 hex digits, leading zeros", "&#x00004a;", true },
        { "7 hex digits", "&#x000004A;", false },
        { "upper-case X", "&#X41;", false },
        { "beyond U+10FFFF", "&#1114112;", false },
        { "beyond U+10FFFF in hex", "&#x110000;", false },
        { "a surrogate", "&#55296;", false },
        { "the last surrogate", "&#xDFFF;", false },
        { "around the surrogates", "&#xD7FF;&#57344;", true },
        { "zero", "&#x0;", false },
        { "no digits", "&#;", false },
        { "no hex digits", "&#x;", false },
        { "no ';'", "&#65 ", false },
        { "a hex digit in a decimal reference", "&#6A;", false },
        { "U+10FFFF as bytes", "\xF4\x8F\xBF\xBF", true },
        { "beyond U+10FFFF as bytes", "\xF4\x90\x80\x80", false },
        { "a surrogate as bytes", "\xED\xA0\x80", false },
        { "a NUL as C0 80", "\xC0\x80", false },
        { "a longer form than needed", "\xE0\x9F\xBF", false },
        { "a byte order mark inside a value", "\xEF\xBB\xBF", true },
        { "a NUL byte", std::string ("a\0b", 3), false },
    };
    for (const auto& c : cases)
    {
        const auto text = "<MORVAST presetName=\"" + c.value + "\"/>";
        EXPECT_EQ (isPlainStateXml (text.data(), (int) text.size()), c.plain) << c.what;
    }
}

TEST (PluginState, BlobsFromOutsideNeverWriteAFile)
{
    TemporaryHome home;
    const auto filesBefore = filesButTheLog (home);
    MorvastProcessor p;
    for (const auto* attributes : { "presetName=\"../../x\" presetBank=\"user\"", "presetName=\"x\" presetBank=\"user\"",
                                    "presetName=\"/tmp/y\" presetBank=\"file\"", "presetName=\"Bright\" presetBank=\"factory\"" })
    {
        load (p, blobOf (stateText (attributes, "<PARAM id=\"threshold\" value=\"-3\"/>")));
        EXPECT_EQ (p.platform.quickSave(), PresetSaveResult::badName) << attributes; // names no readable user preset
    }
    ASSERT_TRUE (pumpPastPosted()); // what the restores and saves posted has had its turn
    EXPECT_EQ (filesButTheLog (home), filesBefore);
}

// The host may save on one thread while it restores on another: every saved blob is a whole
// state of one of the two restored ones.
TEST (PluginState, SavingWhileAnotherThreadRestores)
{
    MorvastProcessor source;
    juce::MemoryBlock states[2];
    for (int i = 0; i < 2; ++i)
    {
        setRaw (source, ids::threshold, i == 0 ? -11.0f : -33.0f);
        source.platform.setIdentity ({ i == 0 ? "Alpha" : "Beta", PresetSource::file, 0 }, false);
        load (source, blobOf (stateText ("", "<PARAM id=\"carried" + juce::String (i) + "\" value=\"1\"/>")));
        states[i] = stateOf (source);
    }

    MorvastProcessor p;
    std::atomic<bool> done { false };
    std::thread restorer ([&] {
        for (int i = 0; i < 2000; ++i)
            load (p, states[i % 2]);
        done = true;
    });
    int saves = 0;
    while (! done.load())
    {
        const auto xml = xmlOf (stateOf (p));
        ASSERT_NE (xml, nullptr);
        ASSERT_EQ (xml->getTagName(), "MORVAST");
        ASSERT_GE (xml->getNumChildElements(), 31);
        const auto name = xml->getStringAttribute ("presetName");
        ASSERT_TRUE (name == "Default" || name == "Alpha" || name == "Beta") << name;
        ++saves;
    }
    restorer.join();
    EXPECT_GT (saves, 0);
    EXPECT_EQ (stateOf (p), states[1]);
}

//==================================================================================================
// Some hosts restore a state on a thread of their own. The parameter tree and the undo history
// belong to the message thread (jobs, gestures and the editor use them there), so such a restore
// sets there only what the host reads back at once (parameter values, identity, program) and is
// applied whole on the message thread; until then, the instance saves the state it was given.
namespace
{
// Counts replacements of the parameter tree's state by the thread they happen on.
struct ReplaceWatcher : juce::ValueTree::Listener
{
    explicit ReplaceWatcher (juce::ValueTree& t) : tree (t) { tree.addListener (this); }
    ~ReplaceWatcher() override { tree.removeListener (this); }
    void valueTreeRedirected (juce::ValueTree&) override
    {
        ++(juce::MessageManager::existsAndIsCurrentThread() ? onMessageThread : offMessageThread);
    }

    juce::ValueTree& tree;
    std::atomic<int> onMessageThread { 0 };
    std::atomic<int> offMessageThread { 0 };
};

juce::MemoryBlock namedState (const char* name, float threshold)
{
    return blobOf (stateText ("presetName=\"" + juce::String (name) + "\" presetBank=\"file\"",
                              "<PARAM id=\"threshold\" value=\"" + juce::String (threshold) + "\"/>"));
}

void onAnotherThread (const std::function<void()>& work) { std::thread (work).join(); }

using morvast::test::pumpUntil;
} // namespace

TEST (PluginState, RestoreFromAnotherThreadIsAppliedOnTheMessageThread)
{
    MorvastProcessor p;
    p.platform.loadProgram (3, false); // an undo step that the restore clears
    ASSERT_TRUE (p.platform.canUndo());
    ReplaceWatcher watcher (p.parameters.state);
    const auto blob = namedState ("Alpha", -7.0f);

    juce::MemoryBlock savedThere;
    onAnotherThread ([&] {
        load (p, blob);
        savedThere = stateOf (p);
    });
    EXPECT_EQ (watcher.offMessageThread.load(), 0);
    // A host that restores and then reads the parameters, the program or the state at once gets
    // the restored ones, on either thread.
    EXPECT_EQ (raw (p, ids::threshold), -7.0f);
    EXPECT_EQ (p.platform.presetName(), "Alpha");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (savedThere, blob);
    EXPECT_EQ (stateOf (p), blob);

    EXPECT_TRUE (pumpUntil ([&] { return watcher.onMessageThread.load() > 0; }));
    EXPECT_EQ (watcher.offMessageThread.load(), 0);
    EXPECT_EQ (watcher.onMessageThread.load(), 1);
    EXPECT_EQ (raw (p, ids::threshold), -7.0f);
    EXPECT_EQ (p.platform.getIdentity(), (PresetIdentity { "Alpha", PresetSource::file, 0 }));
    EXPECT_FALSE (p.platform.canUndo());
    const auto xml = xmlOf (stateOf (p));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Alpha");
    EXPECT_EQ (xml->getChildByAttribute ("id", "threshold")->getDoubleAttribute ("value"), -7.0);
}

TEST (PluginState, RestoresFromAnotherThreadKeepTheHostsOrder)
{
    const auto alpha = namedState ("Alpha", -7.0f);
    const auto beta = namedState ("Beta", -8.0f);
    const auto garbage = blobOf ("not a state");
    const auto& program5 = factoryPresets()[5];

    using Step = std::function<void (MorvastProcessor&)>;
    const auto restoreHere = [] (const juce::MemoryBlock& b) { return Step ([b] (MorvastProcessor& p) { load (p, b); }); };
    const auto restoreThere = [] (const juce::MemoryBlock& b) {
        return Step ([b] (MorvastProcessor& p) { onAnotherThread ([&] { load (p, b); }); });
    };
    const Step programThere = [] (MorvastProcessor& p) { onAnotherThread ([&] { p.setCurrentProgram (5); }); };
    const Step programHere = [] (MorvastProcessor& p) { p.setCurrentProgram (5); };

    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        juce::String name; // the identity afterwards
        int program;
        float threshold; // NaN: the program's own value
    };
    const float programValue = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] {
        { "two restores there: the later one", { restoreThere (alpha), restoreThere (beta) }, "Beta", 0, -8.0f },
        { "there, then here: the one here stays", { restoreThere (alpha), restoreHere (beta) }, "Beta", 0, -8.0f },
        { "here, then there", { restoreHere (alpha), restoreThere (beta) }, "Beta", 0, -8.0f },
        { "there, then garbage here: the one there", { restoreThere (alpha), restoreHere (garbage) }, "Alpha", 0, -7.0f },
        { "garbage there changes nothing", { restoreThere (garbage) }, "Default", 0, -30.0f },
        { "restore, then a program request: the program follows", { restoreThere (alpha), programThere }, program5.name, 5, programValue },
        { "restore there, then a program request here", { restoreThere (alpha), programHere }, program5.name, 5, programValue },
        { "a program request, then a restore: the request is dropped", { programThere, restoreThere (alpha) }, "Alpha", 0, -7.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MorvastProcessor p;
        setRaw (p, ids::threshold, -30.0f);
        for (const auto& step : c.steps)
            step (p);
        ASSERT_TRUE (pumpPastPosted()); // what the other thread handed over has run

        EXPECT_EQ (p.platform.presetName(), c.name);
        EXPECT_EQ (p.getCurrentProgram(), c.program);
        if (! std::isnan (c.threshold))
            EXPECT_EQ (raw (p, ids::threshold), c.threshold);
        else
            EXPECT_NE (raw (p, ids::threshold), -30.0f);
        EXPECT_EQ (xmlOf (stateOf (p))->getStringAttribute ("presetName"), c.name);
    }
}

// The instance may go before the message thread gets to a restore handed to it; the restore
// must then never run. A new instance of the same size usually takes the freed memory, so a
// restore that ran anyway would show in it.
TEST (PluginState, RestoreHandedOverIsDroppedWithTheInstance)
{
    auto doomed = std::make_unique<MorvastProcessor>();
    onAnotherThread ([&] { load (*doomed, namedState ("Alpha", -7.0f)); });
    doomed.reset();

    auto next = std::make_unique<MorvastProcessor>();
    setRaw (*next, ids::threshold, -30.0f);
    ASSERT_TRUE (pumpPastPosted()); // the dropped restore's turn has come
    EXPECT_EQ (next->platform.presetName(), "Default");
    EXPECT_EQ (raw (*next, ids::threshold), -30.0f);
}

// The message thread loads, undoes and switches slots while another thread restores: nothing but
// the message thread touches the tree and the undo history (the thread sanitizer stage checks
// it), and afterwards the tree holds what the parameters show.
TEST (PluginState, RestoresFromAnotherThreadWhileTheMessageThreadWorks)
{
    const juce::MemoryBlock states[2] { namedState ("Alpha", -7.0f), namedState ("Beta", -8.0f) };
    MorvastProcessor p;
    std::atomic<bool> done { false };
    std::thread restorer ([&] {
        for (int i = 0; i < 300; ++i)
        {
            load (p, states[i % 2]);
            std::this_thread::yield();
        }
        done = true;
    });
    for (int round = 0; ! done.load(); ++round)
    {
        p.platform.loadProgram (1 + round % 5, false);
        p.platform.selectSlot (round % 2);
        p.platform.undo();
        pump (1);
    }
    restorer.join();
    ASSERT_TRUE (pumpPastPosted()); // what the other thread handed over has run
    const auto name = p.platform.presetName();
    EXPECT_TRUE (name == "Alpha" || name == "Beta" || factoryPresetIndex (name) > 0) << name;

    // The hand-over still works after the churn: the next restore there is applied here.
    p.platform.loadProgram (6, false); // a program the loop never loads: an undo step
    ASSERT_TRUE (p.platform.canUndo());
    onAnotherThread ([&] { load (p, namedState ("Gamma", -9.0f)); });
    EXPECT_TRUE (pumpUntil ([&] { return ! p.platform.canUndo(); }));
    EXPECT_EQ (p.platform.presetName(), "Gamma");
    EXPECT_EQ (raw (p, ids::threshold), -9.0f);
}

//==================================================================================================
// Whatever text the preset identity holds, the instance saves a state the reader takes, and a
// fresh instance restores from it the same values, identity, UI size, drawer and MIDI map: the
// name as the writer writes it (each lone surrogate as U+FFFD, each encoded pair joined into its
// character, cut to stateLimits::maxNameBytes at a character boundary when longer), then saves
// the same state again.
namespace
{
// The first characters of the text that fit in so many UTF-8 bytes.
juce::String cutToBytes (const juce::String& text, size_t bytes)
{
    auto end = text.getCharPointer();
    for (auto p = end; ! p.isEmpty();)
    {
        ++p;
        if ((size_t) (p.getAddress() - text.getCharPointer().getAddress()) > bytes)
            break;
        end = p;
    }
    return juce::String (text.getCharPointer(), end);
}
} // namespace

TEST (PluginState, AnyIdentityTextRoundTripsThroughTheState)
{
    constexpr juce::int64 seed = 20250611;
    morvast::test::OutsideTextMaker maker (seed);
    auto& random = maker.generator();
    using Kind = morvast::test::OutsideTextMaker::Kind;

    for (int round = 0; round < 300; ++round)
    {
        const int source = random.nextInt (3);
        // A user preset's name is a file name in the presets folder (isSafePresetName).
        auto units = source == PresetSource::user ? morvast::test::OutsideTextMaker::unitsOf ("Preset ") : std::vector<std::uint32_t>();
        const auto more = maker.units (source == PresetSource::user ? Kind::fileName : Kind::anything, 8, true);
        units.insert (units.end(), more.begin(), more.end());
        const auto name = morvast::test::OutsideTextMaker::fromUnits (units);
        SCOPED_TRACE ("seed " + std::to_string (seed) + ", round " + std::to_string (round) + ", source " + std::to_string (source)
                      + ", name " + name.description);

        MorvastProcessor a;
        for (auto* parameter : a.getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
        a.platform.setIdentity ({ name.given, source, random.nextInt (2) }, false);
        if (random.nextBool())
            a.platform.setUiSize (0.75f + 1.25f * random.nextFloat());
        a.platform.drawerOpen = random.nextBool();
        juce::String map ("<MIDI>");
        for (int n = random.nextInt (6); --n >= 0;)
            map << "<CC cc=\"" << random.nextInt (120) << "\" param=\"" << ids::all[(size_t) random.nextInt (30)] << "\"/>";
        a.platform.midiLearn.restoreState (juce::ValueTree::fromXml (map + "</MIDI>"));

        const auto saved = stateOf (a);
        ASSERT_NE (readStateXml (saved.getData(), (int) saved.getSize()), nullptr) << "the reader refuses the state saved";

        MorvastProcessor b;
        load (b, saved);
        const Observed original (a), restored (b);
        for (int i = 0; i < a.getParameters().size(); ++i)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (a.getParameters()[i]);
            const auto& range = ranged->getNormalisableRange();
            const float snapped = range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 (ranged->getValue())));
            ASSERT_NEAR (restored.values[(size_t) i], snapped, 1.0e-6f) << ranged->getParameterID();
        }
        const auto expectedName = cutToBytes (name.written, stateLimits::maxNameBytes);
        EXPECT_EQ (restored.identity, (PresetIdentity { expectedName, source, 0 }))
            << "restored as " << restored.identity.name.substring (0, 200) << " / " << restored.identity.source;
        EXPECT_EQ (restored.uiSize, original.uiSize);
        EXPECT_EQ (restored.drawerOpen, original.drawerOpen);
        EXPECT_EQ (restored.mappings, original.mappings);

        const auto again = stateOf (b);
        ASSERT_NE (readStateXml (again.getData(), (int) again.getSize()), nullptr) << "the reader refuses the state saved again";
        EXPECT_EQ (again, saved);
        if (::testing::Test::HasFailure())
            break; // one round's report is enough to go on
    }
}

// States the reader takes whose parts the writer writes longer than they were read (a value's
// text kept as the host saved it, with characters the writer writes as references; carried
// elements; a long name): the instance still saves a state the reader takes, which restores the
// same values and the identity by the name rule above.
TEST (PluginState, StatesThatGrowWhenWrittenStillSaveAStateTheReaderTakes)
{
    const auto repeated = [] (const char* piece, int count) { return juce::String::repeatedString (juce::String::fromUTF8 (piece), count); };
    const auto carried = "<PARAM id=\"futureKnob\" note='" + repeated ("\"", stateLimits::maxCarriedBytes - 64) + "'/>";
    const auto longName = repeated ("\xc3\xa9", 120000); // 240 KB as read, each written as "&#233;"
    struct Case
    {
        const char* what;
        juce::String attributes, children;
        PresetIdentity identity;
    };
    const Case cases[] {
        { "a kept value of double quotes", "presetName=\"Mine\" presetBank=\"file\"",
          "<PARAM id=\"threshold\" value='-12.5" + repeated ("\"", 50000) + "'/>", { "Mine", PresetSource::file, 0 } },
        { "a kept value of two-byte characters", "presetName=\"Mine\" presetBank=\"file\"",
          "<PARAM id=\"threshold\" value=\"-12.5 " + repeated ("\xc3\xa9", 100000) + "\"/>", { "Mine", PresetSource::file, 0 } },
        { "a kept value of control characters", "presetName=\"Mine\" presetBank=\"file\"",
          "<PARAM id=\"threshold\" value=\"-12.5" + repeated ("\x01", 80000) + "\"/>", { "Mine", PresetSource::file, 0 } },
        { "carried elements and a kept value", "presetName=\"Mine\" presetBank=\"file\"",
          carried + "<PARAM id=\"threshold\" value='-12.5" + repeated ("\"", 30000) + "'/>", { "Mine", PresetSource::file, 0 } },
        { "a long name of two-byte characters", "presetName=\"" + longName + "\" presetBank=\"file\"",
          "<PARAM id=\"threshold\" value=\"-12.5\"/>", { cutToBytes (longName, stateLimits::maxNameBytes), PresetSource::file, 0 } },
        { "a long name of plain letters", "presetName=\"" + repeated ("x", 261900) + "\" presetBank=\"factory\"",
          "<PARAM id=\"threshold\" value=\"-12.5\"/>", { repeated ("x", stateLimits::maxNameBytes), PresetSource::factory, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto blob = blobOf (stateText (c.attributes, c.children));
        ASSERT_LE (blob.getSize(), (size_t) stateLimits::maxTextBytes + 9) << c.what;

        MorvastProcessor p;
        load (p, blob);
        ASSERT_EQ (raw (p, ids::threshold), -12.5f) << c.what << ": the state was not taken";

        const auto saved = stateOf (p);
        if (readStateXml (saved.getData(), (int) saved.getSize()) == nullptr)
        {
            ADD_FAILURE() << c.what << ": the reader refuses the state saved (" << saved.getSize() << " bytes)";
            continue;
        }
        MorvastProcessor q;
        load (q, saved);
        EXPECT_EQ (raw (q, ids::threshold), -12.5f) << c.what;
        const auto identity = q.platform.getIdentity();
        EXPECT_TRUE (identity == c.identity) << c.what << ": restored as " << identity.name.substring (0, 60) << " ("
                                            << identity.name.getNumBytesAsUTF8() << " bytes) / " << identity.source;
        EXPECT_EQ (Observed (q).values, Observed (p).values) << c.what;
        if (c.children.contains ("futureKnob"))
        {
            EXPECT_NE (xmlOf (saved)->getChildByAttribute ("id", "futureKnob"), nullptr) << c.what << ": the carried element";
        }
    }
}

//==================================================================================================
// A host that makes the user's locale the global C++ locale (std::locale::global (std::locale
// (""))) gives every stream made afterwards a decimal comma and, where the locale groups, a
// thousands separator. This locale of the test's own has both, so no system locale is needed.
struct CommaDecimals : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Under that locale, numbers are written with a point and no grouping, so the state and a user
// preset written there read back to the same values.
TEST (PluginState, NumbersKeepTheirPointUnderTheHostsGlobalLocale)
{
    const auto run = morvast::test::runCaseInAnotherProcess ("PluginState.DISABLED_CommaLocaleCase", 0);
    EXPECT_TRUE (run.passed) << run.describe();
}

// The body of NumbersKeepTheirPointUnderTheHostsGlobalLocale, which runs it in a process of its own
// as the global locale is the process's.
TEST (PluginState, DISABLED_CommaLocaleCase)
{
    TemporaryHome home;
    std::locale::global (std::locale (std::locale::classic(), new CommaDecimals));
    {
        std::ostringstream probe;
        probe << 20000.5;
        ASSERT_EQ (probe.str(), "20.000,5") << "a stream made now takes the comma locale";
    }

    juce::XmlElement element ("E");
    element.setAttribute ("v", 20000.25);
    struct Case
    {
        const char* what;
        juce::String text;
        juce::String expected;
    };
    const Case cases[] {
        { "String (0.5)", juce::String (0.5), "0.5" },
        { "String (20000.0, 2)", juce::String (20000.0, 2), "20000.00" },
        { "String (-1234.5f, 1)", juce::String (-1234.5f, 1), "-1234.5" },
        { "String (1.5e-7, 3, true)", juce::String (1.5e-7, 3, true), "1.500e-07" },
        { "var (12000.75)", juce::var (12000.75).toString(), "12000.75" },
        { "XML attribute 20000.25", element.getStringAttribute ("v"), "20000.25" },
        { "JSON 1500.5", juce::JSON::toString (juce::var (1500.5)), "1500.5" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.text, c.expected) << c.what;

    // Values with fractions, and the unit serial beyond a thousand, where grouping would show.
    MorvastProcessor a;
    setRaw (a, ids::threshold, -22.5f);
    setRaw (a, ids::ratio, 3.0f);
    setRaw (a, ids::attack, 10.0f);
    setRaw (a, ids::release, 0.4f);
    setRaw (a, ids::cell, 0.5f);
    setRaw (a, ids::scHpf, 123.4f);
    setRaw (a, ids::unitSerial, 4321.0f);

    // Read back as in a host that keeps the classic locale: the same values within the float
    // rounding of the skewed ranges, and the same blob saved again.
    const auto saved = stateOf (a);
    MorvastProcessor b;
    load (b, saved);
    for (int i = 0; i < a.getParameters().size(); ++i)
        EXPECT_NEAR (b.getParameters()[i]->getValue(), a.getParameters()[i]->getValue(), 1.0e-6f)
            << "the state read back: " << a.getParameters()[i]->getName (64);
    EXPECT_EQ (stateOf (b), saved);

    PresetFile record;
    record.name = "Comma Host";
    record.values = collectParameterValues (a.parameters);
    juce::String savedName;
    ASSERT_EQ (saveUserPresetFile (record, false, savedName), PresetSaveResult::saved);
    const auto back = readPresetFile (userPresetFile (savedName));
    ASSERT_TRUE (back.has_value());
    ASSERT_EQ (back->values.size(), record.values.size()) << "the preset read back";
    for (const auto& value : record.values)
        EXPECT_EQ ((float) (double) back->values[value.name], (float) (double) value.value) << value.name.toString();
}
