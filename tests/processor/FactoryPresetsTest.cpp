/*
 * Tests the factory preset bank and the helpers built on it: the bank's size and order, exact-name
 * and starter lookups, program names, tag collection, the knob curve, and the builder that turns
 * its arguments into value pairs. Most tests index the bank by position, so they also pin where
 * each preset sits. The pairOrder list and the valueOf lookup are shared. One test checks that
 * every preset lists its pairs in pairOrder, while PresetsHoldTheirListedValues looks pairs up by
 * id, so a value in the wrong place fails the order check rather than the value check.
 */
#include "processor/FactoryPresets.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace morvast;

namespace
{
// The order in which every factory preset lists its 22 values.
const std::vector<std::string> pairOrder {
    ids::threshold, ids::ratio, ids::attack, ids::release, ids::arMode, ids::gain, ids::mix,
    ids::drive, ids::cell, ids::stereoMode, ids::linkAmt, ids::scHpf, ids::scTilt, ids::scBand,
    ids::character, ids::headroom, ids::arStep, ids::dry, ids::noise, ids::inTrim, ids::outTrim,
    ids::autoGain
};

// Linear search by id; a missing id records a non-fatal failure naming the preset and returns 0,
// so the rest of the test still runs.
float valueOf (const FactoryPreset& preset, const char* id)
{
    for (const auto& [name, value] : preset.values)
        if (std::string (name) == id)
            return value;
    ADD_FAILURE() << preset.name << " has no value " << id;
    return 0.0f;
}
} // namespace

TEST (FactoryBank, HoldsSixtyFivePresetsWithDefaultFirst)
{
    const auto& bank = factoryPresets();
    // Fatal check first, because later loops index the bank up to 64.
    ASSERT_EQ (bank.size(), 65u);
    // factoryPresetCount must agree with the bank's real size.
    EXPECT_EQ (bank.size(), (size_t) factoryPresetCount);

    EXPECT_EQ (bank[0].name, "Default");
    EXPECT_EQ (bank[0].category, "Init");
    // Default carries no values, and so it also yields an empty value set below.
    EXPECT_TRUE (bank[0].values.empty());
    EXPECT_EQ (bank[0].tags, juce::StringArray ({ "init", "default", "start", "neutral" }));
    EXPECT_TRUE (factoryPresetValues (bank[0]).isEmpty());

    std::set<juce::String> names;
    // Starts at 1 because Default has no pairs to check.
    for (size_t i = 1; i < bank.size(); ++i)
    {
        SCOPED_TRACE (bank[i].name);
        std::vector<std::string> ids;
        for (const auto& pair : bank[i].values)
            ids.emplace_back (pair.first);
        // Every non-default preset lists exactly the 22 ids, in pairOrder's order, with none
        // missing or repeated.
        EXPECT_EQ (ids, pairOrder);
        EXPECT_TRUE (bank[i].description.isNotEmpty());
        EXPECT_FALSE (bank[i].tags.isEmpty());
        // Every non-default preset stores arStep as 1.
        EXPECT_EQ (valueOf (bank[i], ids::arStep), 1.0f);
    }
    // Runs over the whole bank, Default included; insert's second member is false when the name
    // was already seen.
    for (const auto& preset : bank)
        EXPECT_TRUE (names.insert (preset.name).second) << "repeated name " << preset.name;
}

TEST (FactoryBank, GroupsPresetsByCategoryInListOrder)
{
    EXPECT_EQ (presetCategories(), juce::StringArray ({ "Vocals", "Drums", "Bass", "Guitar & Keys", "Mix Bus", "Mastering" }));

    struct Span { const char* category; int first; int last; };
    // The spans cover 1..64 with no gap: 16 + 12 + 7 + 13 + 10 + 6 = 64 presets, plus Default at
    // 0, make the bank's 65.
    const Span spans[] { { "Vocals", 1, 16 }, { "Drums", 17, 28 }, { "Bass", 29, 35 },
                         { "Guitar & Keys", 36, 48 }, { "Mix Bus", 49, 58 }, { "Mastering", 59, 64 } };
    const auto& bank = factoryPresets();
    for (const auto& span : spans)
        for (int i = span.first; i <= span.last; ++i)
            EXPECT_EQ (bank[(size_t) i].category, span.category) << "preset " << i;
}

TEST (FactoryBank, FindsPresetsByExactName)
{
    struct Case { const char* name; int index; };
    // Lookup is exact: case matters, a trailing space is not trimmed, the empty name and the
    // "Category - Name" program form find nothing, and a miss gives -1.
    const Case cases[] {
        { "Default", 0 },
        { "default", -1 },
        { "Master Dense Push", 64 },
        { "Drum Bus Glue", 17 },
        { "Drum Bus Glue ", -1 },
        { "", -1 },
        { "Drums - Drum Bus Glue", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (factoryPresetIndex (c.name), c.index) << '"' << c.name << '"';
}

TEST (FactoryBank, ValueSetOfSmoothLeadCarriesKnobValues)
{
    // Smooth Lead sits at index 1, as ProgramNamesJoinCategoryAndName shows.
    const auto& preset = factoryPresets()[(size_t) factoryPresetIndex ("Vocal - Smooth Lead")];
    const auto values = factoryPresetValues (preset);

    // 22 names in pairOrder's order show that the value set keeps the preset's pair order.
    ASSERT_EQ (values.size(), 22);
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ (values.getName (i).toString().toStdString(), pairOrder[(size_t) i]);

    // These are knob position 5 on the attack range 0.5..300 and on the release range 0.05..10,
    // the same figures KnobLawClampsPositions expects.
    EXPECT_FLOAT_EQ ((float) (double) values["attack"], 12.247449f);
    EXPECT_FLOAT_EQ ((float) (double) values["release"], 0.70710677f);
    EXPECT_EQ ((double) values["arStep"], 1.0);
    EXPECT_EQ ((double) values["stereoMode"], 1.0);
    // Values are the stored floats widened, not the decimal texts.
    EXPECT_EQ ((double) values["drive"], (double) 0.104f);
    // Stored as a double var, not as a float or a string.
    EXPECT_TRUE (values["drive"].isDouble());
}

TEST (FactoryBank, KnobLawClampsPositions)
{
    struct Case { float lo; float hi; int knob; float expected; };
    // The expected values fit lo × (hi / lo)^(knob / 10): knob 5 on 0.5..300 gives √150 ≈
    // 12.247449 and knob 3 gives 0.5 × 600^0.3 ≈ 3.4073; knob 0 gives lo, knob 10 gives hi, and
    // positions outside 0..10 clamp to those ends.
    const Case cases[] {
        { 0.5f, 300.0f, 0, 0.5f },
        { 0.5f, 300.0f, 3, 3.4073393f },
        { 0.5f, 300.0f, 5, 12.247449f },
        { 0.5f, 300.0f, 10, 300.0f },
        { 0.5f, 300.0f, -4, 0.5f },
        { 0.5f, 300.0f, 17, 300.0f },
        { 0.05f, 10.0f, 0, 0.05f },
        { 0.05f, 10.0f, 3, 0.24506371f },
        { 0.05f, 10.0f, 5, 0.70710677f },
        { 0.05f, 10.0f, 10, 10.0f },
        { 0.05f, 10.0f, -1, 0.05f },
        { 0.05f, 10.0f, 11, 10.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (knobCurve (c.lo, c.hi, c.knob), c.expected) << c.lo << ".." << c.hi << " knob " << c.knob;
}

TEST (FactoryBank, BuilderPutsEveryArgumentIntoItsOwnPair)
{
    // Every argument distinct, so a field landing in the wrong pair shows.
    FactoryPresetExtras extras;
    extras.mix = 11.0f;
    extras.drive = 2.5f;
    // Integer extras such as stereoMode and scBand come back as floats in their pairs.
    extras.stereoMode = 3;
    extras.linkAmt = 44.0f;
    extras.scHpf = 55.0f;
    extras.scTilt = -5.0f;
    extras.scBand = 2;
    extras.headroom = 13.0f;
    extras.dry = -7.0f;
    extras.noise = 1;
    extras.inTrim = 1.5f;
    extras.outTrim = -2.5f;
    // The bool becomes 1 when true and 0 when false, as the second build below checks.
    extras.autoGain = true;

    // After the two names, the expected pairs show the positions: character 2, arMode 1, threshold
    // -21, ratio 4.5, attack knob 3, release knob 7, gain 9.5, cell 0.25, then extras, description
    // and tags.
    const auto preset = makeFactoryPreset ("Cat", "Name", 2, 1, -21.0f, 4.5f, 3, 7, 9.5f, 0.25f, extras,
                                           "Desc", "  Foo  BAR baz  ");
    EXPECT_EQ (preset.category, "Cat");
    EXPECT_EQ (preset.name, "Name");
    EXPECT_EQ (preset.description, "Desc");
    // The tag text is split on whitespace, empty pieces are dropped and each tag is lowercased: "
    // Foo  BAR baz  " gives foo, bar, baz.
    EXPECT_EQ (preset.tags, juce::StringArray ({ "foo", "bar", "baz" }));

    struct Case { const char* id; float value; };
    // Attack and release are stored as knob-curve values, not as the knob positions passed in.
    const Case cases[] {
        { ids::threshold, -21.0f }, { ids::ratio, 4.5f }, { ids::attack, knobCurve (0.5f, 300.0f, 3) },
        { ids::release, knobCurve (0.05f, 10.0f, 7) }, { ids::arMode, 1.0f }, { ids::gain, 9.5f },
        { ids::mix, 11.0f }, { ids::drive, 2.5f }, { ids::cell, 0.25f }, { ids::stereoMode, 3.0f },
        { ids::linkAmt, 44.0f }, { ids::scHpf, 55.0f }, { ids::scTilt, -5.0f }, { ids::scBand, 2.0f },
        { ids::character, 2.0f }, { ids::headroom, 13.0f }, { ids::arStep, 1.0f }, { ids::dry, -7.0f },
        { ids::noise, 1.0f }, { ids::inTrim, 1.5f }, { ids::outTrim, -2.5f }, { ids::autoGain, 1.0f },
    };
    // Exactly 22 pairs, checked by index below, so their order is tested along with their values.
    ASSERT_EQ (preset.values.size(), std::size (cases));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // STREQ because a pair's id is a C string; EXPECT_EQ would compare the pointers.
        EXPECT_STREQ (preset.values[i].first, cases[i].id);
        EXPECT_EQ (preset.values[i].second, cases[i].value) << cases[i].id;
    }

    extras.autoGain = false;
    // An empty tag text gives no tags at all, not one empty tag.
    const auto off = makeFactoryPreset ("C", "N", 0, 0, 0.0f, 2.0f, 0, 0, 0.0f, 0.0f, extras, "", "");
    EXPECT_EQ (valueOf (off, ids::autoGain), 0.0f);
    EXPECT_TRUE (off.tags.isEmpty());
}

TEST (FactoryBank, TagsAreSplitAndCollectedOnce)
{
    const auto& preset = factoryPresets()[(size_t) factoryPresetIndex ("Vocal - Smooth Lead")];
    // Smooth Lead's tags, in the order they were written; "fixman" is among them.
    EXPECT_EQ (preset.tags, juce::StringArray ({ "vocal", "lead", "smooth", "fixman" }));

    // The expected set gathers every tag of every preset; the collected list must hold each of
    // them exactly once.
    const auto all = allFactoryTags();
    int presetsWithFixman = 0;
    std::set<juce::String> expected;
    for (const auto& p : factoryPresets())
    {
        presetsWithFixman += p.tags.contains ("fixman") ? 1 : 0;
        for (const auto& tag : p.tags)
            expected.insert (tag);
    }
    // Three presets share fixman, yet it appears only once in the collected list.
    EXPECT_EQ (presetsWithFixman, 3);
    EXPECT_EQ (all.size(), (int) expected.size());
    for (const auto& tag : expected)
        EXPECT_EQ (std::count (all.begin(), all.end(), tag), 1) << tag;
    // Strictly ascending ignoring case, which also rules out two tags that differ only in case.
    for (int i = 1; i < all.size(); ++i)
        EXPECT_LT (all[i - 1].compareIgnoreCase (all[i]), 0) << all[i - 1] << " before " << all[i];
}

TEST (FactoryBank, ProgramNamesJoinCategoryAndName)
{
    struct Case { int index; const char* name; };
    // Default shows its bare name; 65, one past the last index, and the other out-of-range indices
    // give an empty name.
    const Case cases[] {
        { 0, "Default" },
        { 1, "Vocals - Vocal - Smooth Lead" },
        { 2, "Vocals - Rap Vocal Front" },
        { 17, "Drums - Drum Bus Glue" },
        { 64, "Mastering - Master Dense Push" },
        { 65, "" },
        { -1, "" },
        { 1000, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (factoryProgramName (c.index), c.name) << "program " << c.index;
}

TEST (FactoryBank, StarterEntriesNameFactoryPresets)
{
    const auto& starters = starterPresets();
    EXPECT_EQ (starters, juce::StringArray ({ "Vocal - Smooth Lead", "Bass DI Level", "Drum Bus Glue", "Mix Bus Opto" }));
    for (int i = 0; i < starters.size(); ++i)
    {
        // Above 0, so Default cannot serve as a starter's preset.
        EXPECT_GT (factoryPresetIndex (starters[i]), 0) << starters[i];
        // starterIndex gives the position in the starter list, not in the bank.
        EXPECT_EQ (starterIndex (starters[i]), i);
    }
    EXPECT_EQ (starterIndex ("Default"), -1);
    // Matching is exact and case-sensitive, as with factoryPresetIndex.
    EXPECT_EQ (starterIndex ("bass di level"), -1);
}

TEST (FactoryBank, FirstUseFromManyThreadsBuildsOneBank)
{
    // One element per thread, each written only by its own thread and read only after every join.
    std::vector<const void*> seen (8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &factoryPresets(); });
    for (auto& t : threads)
        t.join();
    for (auto* address : seen)
        EXPECT_EQ (address, &factoryPresets());
    EXPECT_EQ (factoryPresets().size(), 65u);
}

//==============================================================================
// The bank's values as the table lists them, for a set of presets that together cover every
// category, every character and A/R mode, every extra field away from its usual value and both
// knob curves (attack in ms, release in s, written out as the numbers the knob positions give).
TEST (FactoryBank, PresetsHoldTheirListedValues)
{
    // One row per sampled preset, with its 22 values in pairOrder's order.
    struct Row
    {
        int index;
        const char* name;
        const char* tags;
        // threshold, ratio, attack, release, arMode, gain, mix, drive, cell, stereoMode, linkAmt,
        // scHpf, scTilt, scBand, character, headroom, arStep, dry, noise, inTrim, outTrim, autoGain
        float values[22];
    };
    // Attack figures are knob positions on 0.5..300: 0.94794935 is knob 1, 6.45997 is 4, 12.247449
    // is 5, 23.219921 is 6 and 44.02262 is 7; release figures on 0.05..10: 0.05 is 0, 0.2450637 is
    // 3, 0.4162766 is 4, 0.70710677 is 5, 1.2011244 is 6 and 2.0402858 is 7.
    const Row rows[] {
        { 1, "Vocal - Smooth Lead", "vocal lead smooth fixman",
          { -5.0f, 3.0f, 12.247449f, 0.70710677f, 1.0f, 3.0f, 100.0f, 0.104f, 0.6f, 1.0f, 100.0f, 80.0f, 0.0f, 0.0f, 0.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 9, "Harsh Vocal Tamer", "vocal deess harsh band",
          { -12.0f, 4.0f, 0.94794935f, 0.05f, 0.0f, 1.0f, 100.0f, 0.0f, 0.2f, 1.0f, 100.0f, 19.0f, 0.0f, 2.0f, 0.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 10, "Podcast Voice", "voice podcast speech autogain",
          { -10.0f, 4.0f, 6.45997f, 0.70710677f, 1.0f, 0.0f, 100.0f, 0.0f, 0.5f, 1.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 1.0f } },
        { 13, "Vintage Tube Vocal", "vocal vintage warm tube",
          { -8.0f, 3.0f, 12.247449f, 1.2011244f, 1.0f, 4.5f, 100.0f, 0.288f, 0.9f, 1.0f, 100.0f, 80.0f, 0.0f, 0.0f, 2.0f, 16.0f, 1.0f, -48.0f, 1.0f, 0.0f, 0.0f, 0.0f } },
        { 14, "Parallel Vocal Body", "vocal parallel density body",
          { -20.0f, 10.0f, 0.94794935f, 0.05f, 0.0f, 16.0f, 35.0f, 0.146f, 0.2f, 1.0f, 100.0f, 120.0f, 0.0f, 0.0f, 0.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 16, "Vocal Crush Drive", "vocal crush drive creative",
          { -18.0f, 10.0f, 0.94794935f, 0.05f, 0.0f, 14.0f, 100.0f, 8.0f, 0.2f, 1.0f, 100.0f, 150.0f, 0.0f, 0.0f, 1.0f, 15.0f, 1.0f, -48.0f, 1.0f, 3.0f, 0.0f, 0.0f } },
        { 18, "New York Drum Smash", "drums parallel newyork creative",
          { -18.0f, 10.0f, 0.94794935f, 0.05f, 0.0f, 14.0f, 100.0f, 0.289f, 0.1f, 1.0f, 100.0f, 19.0f, 0.0f, 0.0f, 1.0f, 18.0f, 1.0f, -2.0f, 0.0f, 0.0f, -3.0f, 0.0f } },
        { 20, "Overheads Smooth", "drums overheads cymbals smooth",
          { -6.0f, 3.0f, 23.219921f, 0.4162766f, 2.0f, 2.0f, 100.0f, 0.0f, 0.5f, 0.0f, 100.0f, 150.0f, 0.0f, 0.0f, 0.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 27, "Kick Pumped Room", "drums room pump creative",
          { -24.0f, 10.0f, 0.94794935f, 0.2450637f, 2.0f, 14.0f, 100.0f, 0.289f, 0.0f, 1.0f, 100.0f, 19.0f, -6.0f, 0.0f, 1.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 28, "Lo-Fi Breakbeat", "drums lofi breakbeat creative",
          { -18.0f, 10.0f, 0.94794935f, 0.05f, 0.0f, 10.0f, 100.0f, 8.0f, 0.6f, 1.0f, 100.0f, 19.0f, 0.0f, 1.0f, 2.0f, 14.0f, 1.0f, -48.0f, 2.0f, 2.0f, -2.0f, 0.0f } },
        { 35, "Bass Tube Growl", "bass drive growl creative",
          { -14.0f, 6.0f, 6.45997f, 0.2450637f, 2.0f, 8.0f, 100.0f, 7.0f, 0.3f, 1.0f, 100.0f, 19.0f, 0.0f, 0.0f, 1.0f, 15.0f, 1.0f, -6.0f, 0.0f, 4.0f, -2.0f, 0.0f } },
        { 36, "Acoustic Sheen", "acoustic guitar bright strum",
          { -6.0f, 3.0f, 12.247449f, 0.4162766f, 2.0f, 3.5f, 100.0f, 0.0f, 0.5f, 1.0f, 100.0f, 19.0f, 2.0f, 0.0f, 3.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 40, "Double Guitars Dual", "guitar double stereo dual",
          { -6.0f, 3.0f, 12.247449f, 0.4162766f, 2.0f, 3.0f, 100.0f, 0.0f, 0.5f, 2.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 45, "Organ Swell Hold", "keys organ swell slow",
          { -4.0f, 2.0f, 44.02262f, 2.0402858f, 2.0f, 2.0f, 100.0f, 0.0f, 0.8f, 1.0f, 100.0f, 19.0f, 0.0f, 0.0f, 0.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 54, "Loose Stereo Glue", "bus stereo link glue",
          { 0.0f, 2.0f, 23.219921f, 0.4162766f, 2.0f, 1.5f, 100.0f, 0.0f, 0.5f, 1.0f, 60.0f, 80.0f, 0.0f, 0.0f, 0.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 57, "Dance Bus Pump", "bus pump dance creative",
          { -10.0f, 10.0f, 0.94794935f, 0.2450637f, 2.0f, 6.0f, 100.0f, 0.0f, 0.0f, 1.0f, 100.0f, 19.0f, -6.0f, 0.0f, 1.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 62, "Master Mid-Side", "master wide midside",
          { 6.0f, 2.0f, 44.02262f, 1.2011244f, 2.0f, 1.0f, 100.0f, 0.0f, 0.5f, 3.0f, 100.0f, 80.0f, 0.0f, 0.0f, 0.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 64, "Master Dense Push", "master dense loud",
          { 2.0f, 3.0f, 23.219921f, 0.4162766f, 2.0f, 2.5f, 100.0f, 0.0f, 0.4f, 1.0f, 100.0f, 90.0f, 0.0f, 0.0f, 1.0f, 18.0f, 1.0f, -48.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
    };

    const auto& bank = factoryPresets();
    ASSERT_EQ (bank.size(), 65u);
    std::set<juce::String> categories;
    for (const auto& row : rows)
    {
        // Index and name are both checked, so a preset moved within the bank fails here.
        const auto& preset = bank[(size_t) row.index];
        SCOPED_TRACE (juce::String (row.index) + " " + row.name);
        EXPECT_EQ (preset.name, row.name);
        // The stored tags, lowercase and in stored order, joined by single spaces, must match the
        // row's text.
        EXPECT_EQ (preset.tags.joinIntoString (" "), row.tags);
        categories.insert (preset.category);
        // Fatal check first, because the loop below indexes row.values by pair position.
        ASSERT_EQ (preset.values.size(), pairOrder.size());
        for (size_t i = 0; i < pairOrder.size(); ++i)
            EXPECT_FLOAT_EQ (valueOf (preset, pairOrder[i].c_str()), row.values[i]) << pairOrder[i];
    }
    // Between them, the sampled rows come from every category.
    EXPECT_EQ (categories.size(), (size_t) presetCategories().size());
}

TEST (FactoryBank, ProgramNamesRunInBankOrder)
{
    const char* const expected[] {
        "Default",
        "Vocals - Vocal - Smooth Lead",
        "Vocals - Rap Vocal Front",
        "Vocals - Breathy Ballad",
        "Vocals - Air Lift",
        "Vocals - Vocal Leveller",
        "Vocals - Pop Vocal Polish",
        "Vocals - Rock Vocal Grit",
        "Vocals - Backing Vocal Tuck",
        "Vocals - Harsh Vocal Tamer",
        "Vocals - Podcast Voice",
        "Vocals - Broadcast Voice",
        "Vocals - Vocal Group Glue",
        "Vocals - Vintage Tube Vocal",
        "Vocals - Parallel Vocal Body",
        "Vocals - Intimate Close Vocal",
        "Vocals - Vocal Crush Drive",
        "Drums - Drum Bus Glue",
        "Drums - New York Drum Smash",
        "Drums - Room Mic Crush",
        "Drums - Overheads Smooth",
        "Drums - Kick Punch",
        "Drums - Snare Body",
        "Drums - Toms Sustain",
        "Drums - Percussion Even",
        "Drums - Kit Natural",
        "Drums - Drum Bus Mid-Side",
        "Drums - Kick Pumped Room",
        "Drums - Lo-Fi Breakbeat",
        "Bass - Bass DI Level",
        "Bass - Round Bass Silk",
        "Bass - Bass Pick Attack",
        "Bass - Sub Bass Steady",
        "Bass - Bass Amp Glue",
        "Bass - Upright Bass Natural",
        "Bass - Bass Tube Growl",
        "Guitar & Keys - Acoustic Sheen",
        "Guitar & Keys - Acoustic Fingerpick",
        "Guitar & Keys - Electric Clean Sustain",
        "Guitar & Keys - Lead Guitar Sustain",
        "Guitar & Keys - Double Guitars Dual",
        "Guitar & Keys - Funk Guitar Squash",
        "Guitar & Keys - Piano Even",
        "Guitar & Keys - Piano Pop Bright",
        "Guitar & Keys - Electric Piano Warm",
        "Guitar & Keys - Organ Swell Hold",
        "Guitar & Keys - Synth Pad Smooth",
        "Guitar & Keys - Synth Lead Forward",
        "Guitar & Keys - Dusty Lo-Fi Keys",
        "Mix Bus - Mix Bus Opto",
        "Mix Bus - Mix Glue Gentle",
        "Mix Bus - Rock Bus Push",
        "Mix Bus - Warm Tube Bus",
        "Mix Bus - Mix Bus Mid-Side",
        "Mix Bus - Loose Stereo Glue",
        "Mix Bus - Parallel Mix Density",
        "Mix Bus - Hip-Hop Bus Thump",
        "Mix Bus - Dance Bus Pump",
        "Mix Bus - Vintage Worn Bus",
        "Mastering - Master Gentle",
        "Mastering - Master Opto Level",
        "Mastering - Master Peak Touch",
        "Mastering - Master Mid-Side",
        "Mastering - Master Tube Warmth",
        "Mastering - Master Dense Push",
    };
    // One expected name per bank entry, so an added or dropped preset fails before the loop runs.
    ASSERT_EQ (factoryPresets().size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (factoryProgramName ((int) i), juce::String::fromUTF8 (expected[i])) << "program " << i;
}
