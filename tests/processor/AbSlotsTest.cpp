// The A/B comparison slots: what a switch captures and applies, when it fades, how it undoes,
// and copying the current setting into both slots.
#include "processor/FactoryPresets.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterCapture.h"
#include "processor/ParameterIds.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace morvast
{
// Reads the Platform's switch flag and its two slot states directly, so a test can check what a
// switch or copy left behind beyond what the public calls report.
struct PlatformTestAccess
{
    static bool switching (const Platform& p) { return p.switching; }
    static std::array<SlotState, 2> slots (Platform& p)
    {
        // Holds the platform's lock only while copying the array, so the snapshot of both slots is
        // taken while no other holder of that lock is changing them, and the checks then run on
        // the copy.
        const juce::ScopedLock sl (p.lock);
        return p.slots;
    }
};
} // namespace morvast

using namespace morvast;
using morvast::PlatformTestAccess;

namespace
{
// Converts a plain value into the parameter's 0..1 range and sends it inside a change gesture, as
// a host edit would; SelectingTheCurrentSlotDoesNothing relies on such an edit leaving an undoable
// step.
void setRaw (MorvastProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
}

float raw (MorvastProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// Normalised values of every parameter in the processor's order; comparing two snapshots whole
// shows that no parameter changed across a switch or copy.
std::vector<float> valuesOf (MorvastProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// A processor whose Platform runs on a fake clock; audio "runs" while blocks keep coming.
struct Rig
{
    // The platform reads time only through this lambda, and it starts at 1000 ms, so time moves
    // only when block() advances it.
    Rig()
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        platform.setClock ([this] { return clockMs; });
    }

    // One block through the block hook and the muter, starting now.
    void block()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        platform.beginAudioBlock (buffer, midi, false);
        platform.muter.process (buffer.getArrayOfWritePointers(), 2, 512, 48000.0, 0, 30.0);
        // Each block advances the fake clock by 512 × 1000 / 48000 ≈ 10.67 ms, the length of one
        // block at this rate.
        clockMs += 512.0 * 1000.0 / 48000.0;
    }

    // Runs blocks and timer ticks until no switch is under way.
    void settle()
    {
        // At most 100 rounds, about 1.07 s of fake time; a switch still running after that leaves
        // the loop anyway, and the slot and value checks that follow report it.
        for (int i = 0; i < 100 && PlatformTestAccess::switching (platform); ++i)
        {
            block();
            // Each round feeds one audio block and one timer tick, and the loop ends as soon as
            // the switch flag drops.
            platform.timerCallback();
        }
    }

    MorvastProcessor processor;
    Platform& platform = processor.platform;
    double clockMs = 1000.0;
    juce::MidiBuffer midi;
};

// The values a slot should hold, taken with collectParameterValues over the processor's parameter
// tree.
juce::NamedValueSet presetValues (MorvastProcessor& p) { return collectParameterValues (p.parameters); }
} // namespace

TEST (AbSlots, FreshInstanceSwitchesToEmptyBWithoutFadeAndUndoReturnsToA)
{
    Rig rig;
    auto& p = rig.processor;
    setRaw (p, ids::threshold, -25.0f);
    // One block makes the platform count audio as running, so the missing fade below comes from B
    // being empty, not from silence.
    rig.block();
    ASSERT_TRUE (rig.platform.isAudioRunning());
    const auto before = valuesOf (p);
    // The muter's count of fade requests, read before and after a call to tell whether that call
    // asked for a fade.
    const int requests = rig.platform.muter.requested.load();

    rig.platform.selectSlot (1);

    // B was empty: no fade, the job ran at once and nothing audible changed.
    EXPECT_EQ (rig.platform.muter.requested.load(), requests);
    EXPECT_FALSE (PlatformTestAccess::switching (rig.platform));
    EXPECT_EQ (valuesOf (p), before);
    EXPECT_EQ (rig.platform.currentSlot(), 1);
    const auto slots = PlatformTestAccess::slots (rig.platform);
    EXPECT_TRUE (slots[0].filled);
    EXPECT_TRUE (slots[1].filled);
    EXPECT_TRUE (slots[0].values == presetValues (p));
    EXPECT_TRUE (slots[1].values == slots[0].values);
    // No preset has been loaded, so the copied slot carries the name of the bank's first entry.
    EXPECT_EQ (slots[1].name, "Default");
    EXPECT_EQ (p.undoManager.getUndoDescription(), "A/B: B");

    // Undo brings A back; settle because A now holds a setting, and restoring it may fade while
    // audio runs.
    rig.platform.undo();
    rig.settle();
    EXPECT_EQ (rig.platform.currentSlot(), 0);
    EXPECT_EQ (valuesOf (p), before);
}

TEST (AbSlots, SwitchingBackRestoresEachSlotClickFreeAsOneUndoStep)
{
    Rig rig;
    auto& p = rig.processor;
    setRaw (p, ids::threshold, -25.0f);
    // With B empty, this switch copies A's threshold of -25 into B and completes at once.
    rig.platform.selectSlot (1); // B takes a copy of A
    setRaw (p, ids::threshold, -5.0f);
    setRaw (p, ids::character, 3.0f);
    setRaw (p, ids::bypass, 1.0f);   // never carried by a slot
    // unitSerial is also outside what a slot carries: after switching to A it still reads 77.
    setRaw (p, ids::unitSerial, 77.0f);
    setRaw (p, ids::bypass, 0.0f);
    // Audio must be running for the switch below to fade instead of applying at once.
    rig.block();

    // A holds a setting now: selecting it fades while audio runs.
    const int requests = rig.platform.muter.requested.load();
    rig.platform.selectSlot (0);
    EXPECT_EQ (rig.platform.muter.requested.load(), requests + 1);
    EXPECT_TRUE (PlatformTestAccess::switching (rig.platform));
    EXPECT_EQ (raw (p, ids::threshold), -5.0f); // waits for the silence
    rig.settle();
    EXPECT_EQ (rig.platform.currentSlot(), 0);
    EXPECT_EQ (raw (p, ids::threshold), -25.0f);
    // Character returns to 0 because that was its value when B copied A; only threshold had been
    // changed before the copy.
    EXPECT_EQ (raw (p, ids::character), 0.0f);
    EXPECT_EQ (raw (p, ids::unitSerial), 77.0f);
    EXPECT_EQ (p.undoManager.getUndoDescription(), "A/B: A");

    rig.platform.selectSlot (1);
    rig.settle();
    EXPECT_EQ (rig.platform.currentSlot(), 1);
    EXPECT_EQ (raw (p, ids::threshold), -5.0f);
    EXPECT_EQ (raw (p, ids::character), 3.0f);

    // Undoing the switch restores the slot and the values together, click-free.
    const int beforeUndo = rig.platform.muter.requested.load();
    rig.platform.undo();
    // Exactly one fade request for the undo, as for a switch made by hand.
    EXPECT_EQ (rig.platform.muter.requested.load(), beforeUndo + 1);
    rig.settle();
    EXPECT_EQ (rig.platform.currentSlot(), 0);
    EXPECT_EQ (raw (p, ids::threshold), -25.0f);
    EXPECT_EQ (raw (p, ids::character), 0.0f);

    // Redo reapplies the switch to B, bringing back B's threshold of -5.
    rig.platform.redo();
    rig.settle();
    EXPECT_EQ (rig.platform.currentSlot(), 1);
    EXPECT_EQ (raw (p, ids::threshold), -5.0f);
}

TEST (AbSlots, SelectingTheCurrentSlotDoesNothing)
{
    Rig rig;
    auto& p = rig.processor;
    setRaw (p, ids::threshold, -25.0f);
    // The undo history before the no-op selections; they must leave it unchanged.
    const auto steps = p.undoManager.getUndoDescriptions();
    ASSERT_TRUE (p.undoManager.canUndo());
    rig.block();
    const int requests = rig.platform.muter.requested.load();

    rig.platform.selectSlot (0);
    // Like selecting 0, this asks for no fade and adds no undo step.
    rig.platform.selectSlot (-4); // clamped to A
    EXPECT_EQ (rig.platform.muter.requested.load(), requests);
    EXPECT_EQ (rig.platform.currentSlot(), 0);
    // Selecting the current slot captures nothing, so A stays unfilled.
    EXPECT_FALSE (PlatformTestAccess::slots (rig.platform)[0].filled);
    EXPECT_EQ (p.undoManager.getUndoDescriptions(), steps);

    rig.platform.selectSlot (9); // clamped to B
    // B was not current, so this clamped index makes a real switch.
    EXPECT_EQ (rig.platform.currentSlot(), 1);
}

TEST (AbSlots, CopyPutsTheCurrentSettingIntoBothSlotsWithoutFadeOrUndoStep)
{
    Rig rig;
    auto& p = rig.processor;
    EXPECT_EQ (rig.platform.copyLabel(), juce::String (juce::CharPointer_UTF8 ("A \xe2\x86\x92 B")));

    // Switching to B and back fills both slots before the copy is tested.
    rig.platform.selectSlot (1);
    rig.platform.selectSlot (0);
    setRaw (p, ids::threshold, -31.0f);
    // Loading factory program 5 sets the preset identity that the copy must carry into B.
    rig.platform.loadProgram (5, false);
    rig.settle();
    const auto steps = p.undoManager.getUndoDescriptions();
    const auto identity = rig.platform.getIdentity();
    const auto values = valuesOf (p);
    rig.block();
    const int requests = rig.platform.muter.requested.load();

    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } changes;
    // Earlier edits and loads may have posted change messages; delivering them before the listener
    // is added keeps them out of the count.
    ASSERT_TRUE (morvast::test::pumpPastPosted()); // the change messages of what came before
    rig.platform.broadcaster.addChangeListener (&changes);

    rig.platform.copySlotToOther();
    ASSERT_TRUE (morvast::test::pumpPastPosted()); // a change message it sent would have arrived
    rig.platform.broadcaster.removeChangeListener (&changes);

    // Everything live stays as it was; only the other slot's stored state changes.
    EXPECT_EQ (rig.platform.muter.requested.load(), requests);
    EXPECT_EQ (changes.count, 0);
    EXPECT_EQ (p.undoManager.getUndoDescriptions(), steps);
    EXPECT_EQ (rig.platform.getIdentity(), identity);
    EXPECT_EQ (valuesOf (p), values);
    const auto slots = PlatformTestAccess::slots (rig.platform);
    EXPECT_TRUE (slots[1].filled);
    EXPECT_TRUE (slots[1].values == presetValues (p));
    EXPECT_TRUE (slots[0].values == slots[1].values);
    // B takes the name and source of the loaded preset, not only its values.
    EXPECT_EQ (slots[1].name, factoryPresets()[5].name);
    EXPECT_EQ (slots[1].source, PresetSource::factory);

    // With B current the copy goes the other way.
    rig.platform.selectSlot (1);
    rig.settle();
    EXPECT_EQ (rig.platform.copyLabel(), juce::String (juce::CharPointer_UTF8 ("B \xe2\x86\x92 A")));
    setRaw (p, ids::threshold, -3.0f);
    rig.platform.copySlotToOther();
    // B's live threshold of -3 goes into A, stored as a double var.
    EXPECT_EQ (PlatformTestAccess::slots (rig.platform)[0].values[ids::threshold], juce::var (-3.0));
}

TEST (AbSlots, EachSlotKeepsThePresetItWasCapturedWith)
{
    Rig rig;
    rig.platform.loadProgram (3, false);
    rig.settle();
    rig.platform.selectSlot (1); // B starts as a copy: same preset
    // The identity's last field follows the current slot, here 1 for B.
    EXPECT_EQ (rig.platform.getIdentity(), (PresetIdentity { factoryPresets()[3].name, PresetSource::factory, 1 }));
    // A load while B is current replaces only B's preset; A keeps program 3.
    rig.platform.loadProgram (8, false);
    rig.settle();
    EXPECT_EQ (rig.platform.currentSlot(), 1); // a load keeps the slot

    rig.platform.selectSlot (0);
    rig.settle();
    EXPECT_EQ (rig.platform.getIdentity(), (PresetIdentity { factoryPresets()[3].name, PresetSource::factory, 0 }));
    // The host-facing program number also follows the preset captured in the current slot.
    EXPECT_EQ (rig.processor.getCurrentProgram(), 3);
    rig.platform.selectSlot (1);
    rig.settle();
    EXPECT_EQ (rig.platform.getIdentity(), (PresetIdentity { factoryPresets()[8].name, PresetSource::factory, 1 }));
    EXPECT_EQ (rig.processor.getCurrentProgram(), 8);
}
