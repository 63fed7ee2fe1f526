/*
 * Checks the preset capture helpers against a real parameter tree. They decide which 22 parameters
 * presets carry and which 8 they never carry, collect those 22 values in a fixed order and read
 * one snapshot entry with clamping and fallback to the default. They also fill a partial set with
 * defaults, count the differences and apply a set with one gesture per changed parameter. A bare
 * processor hosts the tree and records, per parameter index, the begin, change and end events a
 * host would receive, so the tests can check which parameters were touched and how.
 */
#include "processor/ParameterCapture.h"

#include "processor/BareProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace morvast;

namespace
{
// The parameter tree on a bare processor, and a listener that records what the host would see.
class TreeProcessor final : public morvast::BareProcessor, private juce::AudioProcessorListener
{
public:
    // No undo manager. The layout's argument 1234 later shows up as the unitSerial value.
    TreeProcessor() : state (*this, nullptr, "MORVAST", createParameterLayout (1234)) { addListener (this); }
    ~TreeProcessor() override { removeListener (this); }

    const juce::String getName() const override { return "tree"; }

    juce::RangedAudioParameter& parameter (const char* id) { return *state.getParameter (id); }
    // Real-world value, not the normalised one.
    float value (const char* id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }

    void setRaw (const char* id, float raw)
    {
        auto& p = parameter (id);
        // Converts a real value to normalised and notifies the host, so the listener records a 'c'
        // for it.
        p.setValueNotifyingHost (p.convertTo0to1 (raw));
    }

    // Per parameter index: the events in order ('b' begin, 'c' change, 'e' end).
    std::map<int, std::string> events;

    juce::AudioProcessorValueTreeState state;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events[index] += 'c'; }
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events[index] += 'b'; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events[index] += 'e'; }
};

// The exact order `collectParameterValues` must produce.
const std::vector<std::string> presetIds {
    ids::threshold, ids::ratio, ids::attack, ids::release, ids::arMode, ids::gain, ids::mix, ids::drive,
    ids::cell, ids::stereoMode, ids::linkAmt, ids::inTrim, ids::outTrim, ids::autoGain, ids::scHpf,
    ids::scTilt, ids::scBand, ids::character, ids::headroom, ids::arStep, ids::dry, ids::noise
};

const std::vector<std::string> nonPresetIds {
    ids::meter, ids::bypass, ids::os, ids::extSc, ids::scListen, ids::delta, ids::unitSerial, ids::tolerance
};

std::vector<std::string> namesOf (const juce::NamedValueSet& set)
{
    std::vector<std::string> names;
    for (const auto& entry : set)
        names.push_back (entry.name.toString().toStdString());
    return names;
}

// Moves every parameter away from its default.
void moveEverything (TreeProcessor& p)
{
    // Sends each parameter to the end of its range away from its default: a default above 0.5 goes
    // to 0, and any other default goes to 1.
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto d = ranged->getDefaultValue();
        ranged->setValueNotifyingHost (d > 0.5f ? 0.0f : 1.0f);
    }
}
} // namespace

TEST (ParameterCapture, KnowsTheEightParametersPresetsNeverCarry)
{
    for (const auto& id : nonPresetIds)
        EXPECT_TRUE (isNonPresetParameter (id)) << id;
    for (const auto& id : presetIds)
        EXPECT_FALSE (isNonPresetParameter (id)) << id;
    // Matching is exact: case, trailing spaces and unrelated names all fail.
    for (const auto* other : { "Bypass", "BYPASS", "bypass ", "", "unknown", "presetName" })
        EXPECT_FALSE (isNonPresetParameter (other)) << other;

    TreeProcessor p;
    EXPECT_FALSE (isPresetParameter (p.parameter (ids::bypass)));
    EXPECT_TRUE (isPresetParameter (p.parameter (ids::threshold)));
}

TEST (ParameterCapture, CollectsTheTwentyTwoPresetParametersInOrder)
{
    TreeProcessor p;
    const auto atDefaults = collectParameterValues (p.state);
    EXPECT_EQ (namesOf (atDefaults), presetIds);
    // Values are collected in real units, not normalised.
    EXPECT_EQ ((double) atDefaults[ids::threshold], -10.0);
    EXPECT_NEAR ((double) atDefaults[ids::ratio], 3.0, 1e-5);
    EXPECT_EQ ((double) atDefaults[ids::arMode], 2.0);
    EXPECT_EQ ((double) atDefaults[ids::arStep], 1.0);
    EXPECT_EQ ((double) atDefaults[ids::scHpf], 19.0);
    EXPECT_EQ ((double) atDefaults[ids::dry], -48.0);

    p.setRaw (ids::threshold, -22.5f);
    p.setRaw (ids::character, 3.0f);
    // 0.55 normalised falls between choices and is collected as the snapped choice 2.
    p.parameter (ids::stereoMode).setValueNotifyingHost (0.55f); // between choices: snapped
    p.setRaw (ids::bypass, 1.0f);
    const auto moved = collectParameterValues (p.state);
    EXPECT_EQ (namesOf (moved), presetIds);
    EXPECT_FLOAT_EQ ((float) (double) moved[ids::threshold], -22.5f);
    EXPECT_EQ ((double) moved[ids::character], 3.0);
    EXPECT_EQ ((double) moved[ids::stereoMode], 2.0);
}

TEST (ParameterCapture, SnapshotValueTakesUsableEntriesAndFallsBackToTheDefault)
{
    TreeProcessor p;
    auto* array = new juce::DynamicObject();
    struct Case { const char* id; juce::var entry; float expected; };
    const Case cases[] {
        { ids::threshold, -12.0, -12.0f },
        { ids::threshold, 1000.0, 20.0f },                   // clamped to the range's end
        { ids::threshold, -1.0e9, -40.0f },
        { ids::threshold, 7, 7.0f },                         // int
        { ids::threshold, (juce::int64) -3, -3.0f },         // 64-bit int
        { ids::autoGain, true, 1.0f },                       // bool
        { ids::threshold, "-6.5 dB", -6.5f },                // text: its leading number
        { ids::threshold, "loud", 0.0f },                    // text without a number
        { ids::character, 2.4, 2.4f },                       // not snapped here
        { ids::ratio, std::numeric_limits<double>::quiet_NaN(), 3.0f },
        { ids::ratio, std::numeric_limits<double>::infinity(), 3.0f },
        { ids::ratio, juce::var (juce::Array<juce::var> { 4.0 }), 3.0f },
        { ids::ratio, juce::var (array), 3.0f },
        { ids::ratio, juce::var(), 3.0f },
        { ids::dry, 1.0e39, -48.0f },                        // becomes infinite as a float
    };
    for (const auto& c : cases)
    {
        juce::NamedValueSet set;
        set.set (c.id, c.entry);
        EXPECT_FLOAT_EQ (snapshotValue (p.parameter (c.id), set), c.expected) << c.id << " " << c.entry.toString();
    }
    // With an empty set every parameter reads its default, for example attack 10 and release 0.4.
    EXPECT_FLOAT_EQ (snapshotValue (p.parameter (ids::attack), {}), 10.0f);
    EXPECT_FLOAT_EQ (snapshotValue (p.parameter (ids::release), {}), 0.4f);
}

TEST (ParameterCapture, CompletesASetWithDefaults)
{
    TreeProcessor p;
    juce::NamedValueSet partial;
    partial.set (ids::gain, 6.0);
    partial.set (ids::bypass, 1.0);
    partial.set ("unknown", 5.0);
    // The non-preset bypass entry and the unknown name are ignored. Every missing preset parameter
    // is filled with its default.
    const auto complete = collectSnapshotValues (p.state, partial);
    EXPECT_EQ (namesOf (complete), presetIds);
    EXPECT_EQ ((double) complete[ids::gain], 6.0);
    EXPECT_EQ ((double) complete[ids::threshold], -10.0);
    EXPECT_EQ ((double) complete[ids::arStep], 1.0);
}

TEST (ParameterCapture, ApplyingAnEmptySetRestoresDefaultsOfPresetParametersOnly)
{
    TreeProcessor p;
    moveEverything (p);
    std::map<std::string, float> nonPresetBefore;
    for (const auto& id : nonPresetIds)
        nonPresetBefore[id] = p.parameter (id.c_str()).getValue();

    // All 22 preset parameters differ from their defaults after `moveEverything`. Counting only
    // reports this and, as the next line shows, sets nothing.
    EXPECT_EQ (countParameterChanges (p.state, {}), 22);
    EXPECT_EQ (p.value (ids::threshold), p.parameter (ids::threshold).convertFrom0to1 (1.0f)); // count set nothing
    EXPECT_EQ (applySnapshot (p.state, {}), 22);

    for (const auto& id : presetIds)
    {
        auto& parameter = p.parameter (id.c_str());
        EXPECT_NEAR (parameter.getValue(), parameter.getDefaultValue(), 1e-6) << id;
    }
    for (const auto& id : nonPresetIds)
        EXPECT_EQ (p.parameter (id.c_str()).getValue(), nonPresetBefore[id]) << id;

    // Applying again finds nothing left to change.
    EXPECT_EQ (countParameterChanges (p.state, {}), 0);
    EXPECT_EQ (applySnapshot (p.state, {}), 0);
}

TEST (ParameterCapture, AppliesSnappedClampedValues)
{
    struct Case { const char* id; double entry; float expected; };
    // Application snaps and clamps. Character 2.4 becomes 2 and 2.6 becomes 3, arMode -5 clamps to
    // 0, noise 9 to 3, attack 0.1 to the range start 0.5, and autoGain 0.7 rounds to on.
    const Case cases[] {
        { ids::threshold, 500.0, 20.0f },
        { ids::character, 2.4, 2.0f },
        { ids::character, 2.6, 3.0f },
        { ids::arMode, -5.0, 0.0f },
        { ids::noise, 9.0, 3.0f },
        { ids::autoGain, 0.7, 1.0f },
        { ids::gain, 6.25, 6.25f },
        { ids::attack, 0.1, 0.5f },
    };
    for (const auto& c : cases)
    {
        TreeProcessor p;
        juce::NamedValueSet set;
        set.set (c.id, c.entry);
        applySnapshot (p.state, set);
        EXPECT_NEAR (p.value (c.id), c.expected, 1e-4) << c.id << " " << c.entry;
    }
}

TEST (ParameterCapture, NeverTouchesTheNonPresetParameters)
{
    TreeProcessor p;
    juce::NamedValueSet set;
    for (const auto& id : nonPresetIds)
        set.set (id.c_str(), 1.0e6);
    set.set (ids::bypass, 1.0);
    set.set (ids::unitSerial, 5.0);

    EXPECT_EQ (countParameterChanges (p.state, set), 0);
    EXPECT_EQ (applySnapshot (p.state, set), 0);
    EXPECT_EQ (p.value (ids::bypass), 0.0f);
    EXPECT_EQ (p.value (ids::os), 1.0f);
    EXPECT_EQ (p.value (ids::unitSerial), 1234.0f);
    // No begin, change or end event at all, so non-preset entries are skipped before any gesture
    // opens.
    EXPECT_TRUE (p.events.empty());
}

TEST (ParameterCapture, GivesEachChangedParameterItsOwnGesture)
{
    TreeProcessor p;
    juce::NamedValueSet set;
    set.set (ids::threshold, -30.0);
    set.set (ids::character, 1.0);
    // Ratio's default is already 3, so it neither counts nor gets a gesture.
    set.set (ids::ratio, 3.0); // already there
    p.events.clear();

    EXPECT_EQ (applySnapshot (p.state, set), 2);
    std::map<int, std::string> expected;
    for (auto* parameter : p.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        if (id == ids::threshold || id == ids::character)
            expected[parameter->getParameterIndex()] = "bce";
    }
    EXPECT_EQ (p.events, expected);
}

TEST (ParameterCapture, ACollectedSetAppliesWithoutChanges)
{
    TreeProcessor source;
    moveEverything (source);
    // Values off the range ends, so the collected set carries more than the ends `moveEverything`
    // produced.
    source.setRaw (ids::release, 1.234f);
    source.setRaw (ids::cell, 0.3f);
    const auto set = collectParameterValues (source.state);

    TreeProcessor target;
    const auto counted = countParameterChanges (target.state, set);
    // Every preset parameter in the source was moved, so all 22 differ from the target's defaults.
    EXPECT_EQ (counted, 22);
    EXPECT_EQ (applySnapshot (target.state, set), counted);
    EXPECT_EQ (countParameterChanges (target.state, set), 0);
    EXPECT_EQ (countParameterChanges (source.state, set), 0);
    for (const auto& id : presetIds)
        EXPECT_NEAR (target.parameter (id.c_str()).getValue(), source.parameter (id.c_str()).getValue(), 1e-6) << id;
}
