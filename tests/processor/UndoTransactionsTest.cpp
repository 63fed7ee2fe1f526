// Undo transactions: one step per gesture, named steps for preset loads and slot switches with
// the identity inside, click-free undo and redo of the named steps, the idle cap and the tree
// kept in step with the parameters.
#include "processor/FactoryPresets.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterCapture.h"
#include "processor/ParameterIds.h"
#include "processor/UndoTransactions.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvast
{
// Gives the tests read access to two Platform members: `switching`, which is true while a
// click-free switch waits for the muter, and `gestureDepth`, the count of change gestures open at
// the moment, read atomically.
struct PlatformTestAccess
{
    static bool switching (const Platform& p) { return p.switching; }
    static int gestureDepth (const Platform& p) { return p.gestureDepth.load(); }
};
} // namespace morvast

using namespace morvast;

namespace
{
// The id must name a parameter of the tree, because the pointer the tree returns is dereferenced
// as it is.
juce::RangedAudioParameter& param (MorvastProcessor& p, const char* id) { return *p.parameters.getParameter (id); }

// The raw value is in the parameter's own units, not the normalised 0..1 range; for example,
// threshold reads -31 for -31 dB.
float raw (MorvastProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// One drag of a control: a gesture with a few intermediate values, ending at `to`.
void drag (MorvastProcessor& p, const char* id, float to)
{
    // Both the start and the target are in real units, and each step is converted to 0..1 only
    // when it is set; a drag of threshold from -10 to -25 sets -13.75, -17.5, -21.25 and -25.
    auto& parameter = param (p, id);
    const float from = parameter.convertFrom0to1 (parameter.getValue());
    // The begin/end bracket is what makes the four sets a single undo step, as
    // EachGestureIsOneStep counts.
    parameter.beginChangeGesture();
    for (int i = 1; i <= 4; ++i)
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (from + (to - from) * (float) i / 4.0f));
    parameter.endChangeGesture();
}

// A move without a gesture (host automation or a MIDI controller), written into the tree at once.
void move (MorvastProcessor& p, const char* id, float to)
{
    auto& parameter = param (p, id);
    // No gesture is opened here, so where the change is recorded depends only on how the platform
    // cuts the idle transaction.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (to));
    // copyState flushes the parameter values into the tree now, so the change becomes an undo
    // action before the next line rather than on a later flush.
    p.parameters.copyState();
}

// Two value sets agree when they name the same parameters and each value matches to float
// precision (a value through the normalised range and back may move by a few ulps).
::testing::AssertionResult sameValues (const juce::NamedValueSet& a, const juce::NamedValueSet& b)
{
    // The size check comes first because the loop only looks up a's names in b; without it, a name
    // present only in b would go unnoticed.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " values vs " << b.size();
    for (int i = 0; i < a.size(); ++i)
    {
        const auto* other = b.getVarPointer (a.getName (i));
        if (other == nullptr)
            return ::testing::AssertionFailure() << a.getName (i).toString() << " missing";
        const double x = a.getValueAt (i), y = *other;
        // The tolerance is relative above magnitude one: y = -31 allows 3.1e-4, and y = 0.5 allows
        // 1e-5.
        if (std::abs (x - y) > 1.0e-5 * std::max (1.0, std::abs (y)))
            return ::testing::AssertionFailure() << a.getName (i).toString() << ": " << x << " vs " << y;
    }
    return ::testing::AssertionSuccess();
}

// There is one description per undoable transaction, whether it is named or empty, so this counts
// undo steps.
int steps (MorvastProcessor& p) { return p.undoManager.getUndoDescriptions().size(); }

// Registers itself on construction and unregisters on destruction, so it must not outlive the
// processor it listens to.
struct HostCounter : juce::AudioProcessorListener
{
    explicit HostCounter (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostCounter() override { processor.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // Only notifications that flag a program change are counted; the preset tests expect one each
    // for the load, the undo and the redo.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++programChanges;
    }
    juce::AudioProcessor& processor;
    int programChanges = 0;
};

// A processor whose audio counts as running: a fake clock and one block at its current time.
struct RunningAudio
{
    explicit RunningAudio (MorvastProcessor& processor) : p (processor)
    {
        // The clock reads clockMs through `this`, so this object must stay alive as long as the
        // platform may call that clock; clockMs stays at 1000 and is never advanced here.
        p.platform.setClock ([this] { return clockMs; });
        // The rate and block size set here match the 48000 and 512 that every block below passes
        // to the muter.
        p.setRateAndBufferSizeDetails (48000.0, 512);
        // A single block at the current clock time is enough for isAudioRunning to report true in
        // the tests below.
        block();
    }
    void block()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        // beginAudioBlock runs before the muter, so a request raised by the platform is seen by
        // the muter in the same block.
        p.platform.beginAudioBlock (buffer, midi, false);
        // Latency 0 and a 30 ms hold give the 1440-sample hold that the muter tests measure at 48
        // kHz.
        p.platform.muter.process (buffer.getArrayOfWritePointers(), 2, 512, 48000.0, 0, 30.0);
    }
    // Blocks until the fade reached silence, then the tick that runs the jobs.
    void completeSwitch()
    {
        // One 512-sample block covers the 241-sample fade-out at 48 kHz, so the request is
        // acknowledged at the end of this block.
        block();
        // The tick after the acknowledgement runs the queued jobs; before it, nothing that waited
        // for silence has been applied.
        p.platform.timerCallback();
    }
    MorvastProcessor& p;
    double clockMs = 1000.0;
};
} // namespace

TEST (UndoTransactions, EachGestureIsOneStep)
{
    MorvastProcessor p;
    drag (p, ids::threshold, -25.0f);
    EXPECT_EQ (steps (p), 1);
    drag (p, ids::threshold, -31.0f);
    drag (p, ids::ratio, 6.0f);
    EXPECT_EQ (steps (p), 3);
    for (const auto& name : p.undoManager.getUndoDescriptions())
        EXPECT_TRUE (name.isEmpty());

    // The steps undo newest first: first the ratio drag goes back to the default 3, then both
    // threshold drags, back to the default -10.
    p.platform.undo();
    EXPECT_NEAR (raw (p, ids::ratio), 3.0f, 1.0e-4f);
    EXPECT_NEAR (raw (p, ids::threshold), -31.0f, 1.0e-4f);
    p.platform.undo();
    EXPECT_NEAR (raw (p, ids::threshold), -25.0f, 1.0e-4f);
    p.platform.undo();
    EXPECT_NEAR (raw (p, ids::threshold), -10.0f, 1.0e-4f);
    EXPECT_FALSE (p.platform.canUndo());
    EXPECT_TRUE (p.platform.canRedo());

    p.platform.redo();
    p.platform.redo();
    EXPECT_NEAR (raw (p, ids::threshold), -31.0f, 1.0e-4f);
    EXPECT_NEAR (raw (p, ids::ratio), 3.0f, 1.0e-4f);
    EXPECT_TRUE (p.platform.canUndo());
    EXPECT_TRUE (p.platform.canRedo());
}

TEST (UndoTransactions, TheNewestHundredAreKept)
{
    MorvastProcessor p;
    auto value = [] (int k) { return -40.0f + 0.5f * (float) k; };
    // Of the 105 drags only the newest 100 stay, so undoing all of them ends at value(5), which is
    // -37.5, not at the default.
    for (int k = 1; k <= 105; ++k)
        drag (p, ids::threshold, value (k));
    EXPECT_EQ (steps (p), 100);

    for (int i = 0; i < 100; ++i)
        p.platform.undo();
    EXPECT_FALSE (p.platform.canUndo());
    EXPECT_NEAR (raw (p, ids::threshold), value (5), 1.0e-4f);
}

TEST (UndoTransactions, PresetLoadUndoesInOneStepWithItsIdentity)
{
    MorvastProcessor p;
    HostCounter host (p);
    const auto defaults = collectParameterValues (p.parameters);

    // Program 2 is "Rap Vocal Front"; the load is a single named step that carries the identity,
    // so undo and redo also move the program number.
    ASSERT_TRUE (p.platform.loadProgram (2, false));
    EXPECT_EQ (steps (p), 1);
    EXPECT_EQ (p.undoManager.getUndoDescription(), "Preset: Rap Vocal Front");
    const auto loaded = collectParameterValues (p.parameters);
    EXPECT_FALSE (sameValues (loaded, defaults));
    EXPECT_EQ (host.programChanges, 1);

    p.platform.undo();
    EXPECT_TRUE (sameValues (collectParameterValues (p.parameters), defaults));
    EXPECT_EQ (p.platform.getIdentity(), (PresetIdentity { "Default", PresetSource::factory, 0 }));
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (host.programChanges, 2);

    p.platform.redo();
    EXPECT_TRUE (sameValues (collectParameterValues (p.parameters), loaded));
    EXPECT_EQ (p.platform.getIdentity(), (PresetIdentity { "Rap Vocal Front", PresetSource::factory, 0 }));
    EXPECT_EQ (p.getCurrentProgram(), 2);
    EXPECT_EQ (host.programChanges, 3);
}

TEST (UndoTransactions, ReloadingTheLoadedPresetAddsNoStep)
{
    MorvastProcessor p;
    // Loading values equal to the current ones under the current identity records nothing, which
    // is why canUndo stays false.
    ASSERT_TRUE (p.platform.loadProgram (0, false)); // "Default" over the defaults
    EXPECT_FALSE (p.platform.canUndo());

    ASSERT_TRUE (p.platform.loadProgram (7, false));
    ASSERT_TRUE (p.platform.loadProgram (7, false));
    EXPECT_EQ (steps (p), 1);
}

TEST (UndoTransactions, SameValuesUnderANewNameUndoOnlyTheIdentity)
{
    MorvastProcessor p;
    ASSERT_TRUE (p.platform.loadProgram (2, false));
    const auto values = collectParameterValues (p.parameters);

    // Identical values under a new name and source still make a step of their own; undoing it
    // restores only the identity.
    p.platform.applyTarget ({ values, "Mine", PresetSource::user });
    EXPECT_EQ (steps (p), 2);
    EXPECT_EQ (p.platform.getIdentity(), (PresetIdentity { "Mine", PresetSource::user, 0 }));

    p.platform.undo();
    EXPECT_EQ (p.platform.getIdentity(), (PresetIdentity { "Rap Vocal Front", PresetSource::factory, 0 }));
    EXPECT_TRUE (sameValues (collectParameterValues (p.parameters), values));
    EXPECT_EQ (steps (p), 1);
}

TEST (UndoTransactions, ApplyStateSetsOnlyPresetParametersEachInItsOwnGesture)
{
    MorvastProcessor p;
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int index, bool starting) override { (starting ? begins : ends).add (index); }
        juce::Array<int> begins, ends;
    } gestures;
    for (auto* parameter : p.getParameters())
        parameter->addListener (&gestures);

    juce::NamedValueSet values;
    values.set ("threshold", -20.0);
    values.set ("bypass", 1.0);
    values.set ("os", 4.0);
    values.set ("character", 2.4);
    values.set ("unitSerial", 77.0);
    // Only preset parameters are applied: character 2.4 snaps to 2, while bypass, os and
    // unitSerial keep their values however the set names them.
    p.platform.applyState (values, { "Set", PresetSource::file, 0 }, "Preset: Set");

    EXPECT_NEAR (raw (p, ids::threshold), -20.0f, 1.0e-4f);
    EXPECT_EQ (raw (p, ids::character), 2.0f);
    EXPECT_EQ (raw (p, ids::bypass), 0.0f);
    EXPECT_EQ (raw (p, ids::os), 1.0f);
    EXPECT_NE (raw (p, ids::unitSerial), 77.0f);
    // Two parameters moved (the others are at their defaults already): two gestures.
    EXPECT_EQ (gestures.begins.size(), 2);
    EXPECT_EQ (gestures.begins, gestures.ends);
    EXPECT_EQ (steps (p), 1);
    EXPECT_EQ (PlatformTestAccess::gestureDepth (p.platform), 0);

    for (auto* parameter : p.getParameters())
        parameter->removeListener (&gestures);
}

// Undo and redo of "Preset: " and "A/B: " steps wait for silence while audio runs; others do not.
TEST (UndoTransactions, NamedStepsUndoAndRedoClickFree)
{
    struct Case { const char* what; int kind; bool clickFree; };
    // lowerCase checks that the name test is case-sensitive: "preset: X" behaves like a knob step.
    enum { knob, preset, slot, lowerCase };
    const Case cases[] = {
        { "knob", knob, false },
        { "preset load", preset, true },
        { "slot switch", slot, true },
        { "name only resembling a preset step", lowerCase, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MorvastProcessor p;
        juce::NamedValueSet values;
        values.set ("threshold", -27.0);
        switch (c.kind)
        {
            case knob: drag (p, ids::threshold, -27.0f); break;
            case preset: p.platform.applyState (values, { "X", PresetSource::user, 0 }, presetTransactionName ("X")); break;
            case slot: p.platform.applyState (values, { "Default", PresetSource::factory, 1 }, slotTransactionName (1)); break;
            case lowerCase: p.platform.applyState (values, { "X", PresetSource::user, 0 }, "preset: X"); break;
            default: break;
        }
        ASSERT_EQ (steps (p), 1);
        ASSERT_NEAR (raw (p, ids::threshold), -27.0f, 1.0e-4f);

        // Audio starts only after the step is recorded, so the apply above ran at once, with no
        // fade.
        RunningAudio audio (p);
        ASSERT_TRUE (p.platform.isAudioRunning());

        p.platform.undo();
        EXPECT_EQ (PlatformTestAccess::switching (p.platform), c.clickFree);
        // For a click-free step the undo is only queued: `switching` is set and the threshold
        // still holds -27 until the switch completes.
        EXPECT_EQ (raw (p, ids::threshold) == -10.0f, ! c.clickFree);
        audio.completeSwitch();
        EXPECT_EQ (raw (p, ids::threshold), -10.0f);
        EXPECT_EQ (p.platform.currentSlot(), 0);

        p.platform.redo();
        EXPECT_EQ (PlatformTestAccess::switching (p.platform), c.clickFree);
        audio.completeSwitch();
        EXPECT_NEAR (raw (p, ids::threshold), -27.0f, 1.0e-4f);
        EXPECT_EQ (p.platform.currentSlot(), c.kind == slot ? 1 : 0);
        // Each click-free undo or redo makes one muter request, so the total is 2 for the named
        // steps and 0 for the others.
        EXPECT_EQ (p.platform.muter.requested.load(), c.clickFree ? 2 : 0);
    }
}

TEST (UndoTransactions, UndoRunsAsAJobBehindQueuedJobs)
{
    MorvastProcessor p;
    drag (p, ids::threshold, -30.0f);
    RunningAudio audio (p);

    ASSERT_TRUE (p.platform.loadProgram (2, false)); // click-free: queued
    // The undo is queued behind the load even though it would not need silence itself, so it
    // reverts the load rather than the drag.
    p.platform.undo();                                // queued behind the load, whatever it asks
    EXPECT_NEAR (raw (p, ids::threshold), -30.0f, 1.0e-4f);
    EXPECT_EQ (p.getCurrentProgram(), 0);

    audio.completeSwitch();
    // The load ran, then the undo reverted it.
    EXPECT_NEAR (raw (p, ids::threshold), -30.0f, 1.0e-4f);
    EXPECT_EQ (p.platform.getIdentity().name, "Default");
    EXPECT_TRUE (p.platform.canRedo());
    // After the queued undo the load sits on the redo stack under its name.
    EXPECT_EQ (p.undoManager.getRedoDescription(), "Preset: Rap Vocal Front");
}

TEST (UndoTransactions, NothingToUndoRunsAtOnceWithoutFade)
{
    MorvastProcessor p;
    RunningAudio audio (p);
    const auto before = collectParameterValues (p.parameters);
    // With empty undo and redo stacks, neither call raises a muter request or sets `switching`.
    p.platform.undo();
    p.platform.redo();
    EXPECT_FALSE (PlatformTestAccess::switching (p.platform));
    EXPECT_EQ (p.platform.muter.requested.load(), 0);
    EXPECT_TRUE (sameValues (collectParameterValues (p.parameters), before));
}

// After an undo the tree holds every parameter's snapped value, so a saved state writes what the
// parameters show and the next flush of the parameters records nothing (which would end the redo).
// The unsnapped value is written into the tree directly, as anything holding the tree could.
TEST (UndoTransactions, TreeHoldsTheSnappedValuesAfterUndo)
{
    MorvastProcessor p;
    auto character = p.parameters.state.getChildWithProperty ("id", "character");
    ASSERT_TRUE (character.isValid());
    // The property is written into the tree with no undo manager; the parameter snaps it, so the
    // parameter and the tree disagree until the next flush.
    character.setProperty ("value", 2.4, nullptr);
    ASSERT_EQ (raw (p, ids::character), 2.0f);
    ASSERT_EQ ((double) character.getProperty ("value"), 2.4);

    p.parameters.copyState(); // records 2.4 -> 2 as a step
    ASSERT_EQ (steps (p), 1);
    p.platform.undo();
    EXPECT_EQ (raw (p, ids::character), 2.0f);
    EXPECT_EQ ((double) character.getProperty ("value"), 2.0);

    // Every parameter is assumed to be ranged, because the cast is not checked; each child of the
    // tree must equal the parameter's value in real units.
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto child = p.parameters.state.getChildWithProperty ("id", ranged->getParameterID());
        ASSERT_TRUE (child.isValid());
        EXPECT_FLOAT_EQ ((float) child.getProperty ("value"), ranged->convertFrom0to1 (ranged->getValue()))
            << ranged->getParameterID();
    }
    // Had the undo left a value unsnapped in the tree, this flush would record an action and clear
    // the redo stack.
    p.parameters.copyState();
    EXPECT_TRUE (p.platform.canRedo());
}

TEST (UndoTransactions, IdleTransactionIsClosedAt256Actions)
{
    enum Blocker { none, openGesture, switchUnderWay };
    for (auto blocker : { none, openGesture, switchUnderWay })
    {
        SCOPED_TRACE ((int) blocker);
        MorvastProcessor p;
        std::unique_ptr<RunningAudio> audio;
        if (blocker == openGesture)
            param (p, ids::mix).beginChangeGesture();
        if (blocker == switchUnderWay)
        {
            audio = std::make_unique<RunningAudio> (p);
            // A no-op click-free job puts a switch under way; it never completes, because
            // completeSwitch is not called.
            p.platform.schedule ([] {}, true);
            ASSERT_TRUE (PlatformTestAccess::switching (p.platform));
        }

        // Alternating parameters: every move is one action of its own.
        for (int i = 0; i < 255; ++i)
            move (p, (i % 2) == 0 ? ids::threshold : ids::ratio, (i % 2) == 0 ? -20.0f - (float) (i % 7) : 4.0f + (float) (i % 5));
        // At 255 actions the tick leaves the idle transaction open.
        p.platform.timerCallback();
        EXPECT_EQ (p.undoManager.getNumActionsInCurrentTransaction(), 255);

        move (p, ids::ratio, 9.0f);
        EXPECT_EQ (p.undoManager.getNumActionsInCurrentTransaction(), 256);
        const int before = steps (p);
        // At 256 actions the tick closes the transaction, unless a gesture is open or a switch is
        // under way; in those cases the next move lands in the same step.
        p.platform.timerCallback();
        move (p, ids::threshold, -5.0f);
        EXPECT_EQ (steps (p), blocker == none ? before + 1 : before);

        if (blocker == openGesture)
            param (p, ids::mix).endChangeGesture();
    }
}

TEST (UndoTransactions, GesturesOffTheMessageThreadOnlyCount)
{
    MorvastProcessor p;
    drag (p, ids::threshold, -20.0f);
    // The move after the drag starts a new step, which is why there are two.
    move (p, ids::ratio, 5.0f); // opens the second step
    ASSERT_EQ (steps (p), 2);

    // Gestures on another thread change only the depth count; they never mark a step boundary, so
    // the move below joins the second step.
    std::thread ([&p] {
        param (p, ids::drive).beginChangeGesture();
        EXPECT_EQ (PlatformTestAccess::gestureDepth (p.platform), 1);
        param (p, ids::drive).endChangeGesture();
    }).join();
    EXPECT_EQ (PlatformTestAccess::gestureDepth (p.platform), 0);

    move (p, ids::mix, 50.0f); // no boundary was set: still the second step
    EXPECT_EQ (steps (p), 2);

    // An end without a begin never takes the count below zero.
    param (p, ids::drive).endChangeGesture();
    // The depth is clamped at zero, so the next begin brings it back to exactly 1.
    param (p, ids::drive).endChangeGesture();
    EXPECT_EQ (PlatformTestAccess::gestureDepth (p.platform), 0);
    param (p, ids::drive).beginChangeGesture();
    EXPECT_EQ (PlatformTestAccess::gestureDepth (p.platform), 1);
    param (p, ids::drive).endChangeGesture();
    EXPECT_EQ (PlatformTestAccess::gestureDepth (p.platform), 0);
}

TEST (UndoTransactions, TransactionNames)
{
    EXPECT_EQ (presetTransactionName ("Bass DI Level"), "Preset: Bass DI Level");
    EXPECT_EQ (slotTransactionName (0), "A/B: A");
    EXPECT_EQ (slotTransactionName (1), "A/B: B");
    struct Case { const char* name; bool clickFree; };
    // The click-free test is an exact, case-sensitive prefix match on "Preset: " or "A/B: "; a
    // missing space after the colon or a leading space fails it.
    for (const Case& c : { Case { "Preset: X", true }, Case { "A/B: B", true }, Case { "Preset:X", false },
                           Case { "preset: X", false }, Case { "a/b: A", false }, Case { "", false },
                           Case { " Preset: X", false } })
        EXPECT_EQ (isClickFreeTransaction (c.name), c.clickFree) << c.name;
}
