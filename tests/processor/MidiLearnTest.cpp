// MIDI learn: capture on the audio thread, values applied on the Platform's timer inside
// gestures, the map's rules, its state form and its change broadcast.
#include "processor/MorvastProcessor.h"
#include "processor/ParameterIds.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

using namespace morvast;

namespace
{
// Builds one buffer of controller messages at sample positions 0, 1, 2 and so on, so their order
// in the block is the order given. The "last value of a tick" check below depends on that order.
juce::MidiBuffer controllers (std::initializer_list<std::tuple<int, int, int>> messages) // channel, cc, value
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& [channel, cc, value] : messages)
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, value), position++);
    return midi;
}

// One audio block carrying the given MIDI through the processor's block hook.
void block (MorvastProcessor& p, const juce::MidiBuffer& midi)
{
    // A silent stereo block of 64 samples. Only the MIDI matters to these tests.
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    // The caller's buffer is const, so a copy is handed to the block hook.
    auto copy = midi;
    p.platform.beginAudioBlock (buffer, copy, false);
}

// Counts change callbacks delivered on the message thread. It registers in its constructor and
// unregisters in its destructor, so it must not outlive the broadcaster it listens to.
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    // Delivers the change messages sent so far and returns how many arrived since the last call.
    int take()
    {
        // Fails the test, without stopping it, if pumping reports that it could not get past
        // everything already posted.
        EXPECT_TRUE (morvast::test::pumpPastPosted());
        const int n = count;
        count = 0;
        return n;
    }
    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

// Tracks begin/end nesting in `open`. A value change is counted as outside a gesture whenever
// `open` is not exactly 1, so both a missing gesture and a nested one show up.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override
    {
        if (open != 1)
            ++changesOutsideGesture;
    }
    void parameterGestureChanged (int, bool starting) override
    {
        open += starting ? 1 : -1;
        if (starting)
            ++gestures;
    }
    juce::AudioProcessorParameter& parameter;
    int open = 0, gestures = 0, changesOutsideGesture = 0;
};

// Dereferences the lookup unchecked, so `id` must name a parameter in the tree.
juce::RangedAudioParameter& param (MorvastProcessor& p, const char* id) { return *p.parameters.getParameter (id); }

// The normalised value a controller value gives the parameter: value/127 through its range.
float expectedFor (juce::RangedAudioParameter& parameter, int value)
{
    const auto& range = parameter.getNormalisableRange();
    // For example, value 64 gives 64/127 ≈ 0.504. That is mapped into the real range, snapped to a
    // legal value and normalised again. For a four-choice parameter the result is always one of 0,
    // 1/3, 2/3 or 1.
    return range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 ((float) value / 127.0f)));
}
} // namespace

TEST (MidiLearn, NextControllerIsLearntAndMovesTheParameterOnTheTimer)
{
    MorvastProcessor p;
    auto& map = p.platform.midiLearn;
    ChangeCounter changes (map.broadcaster);
    auto& threshold = param (p, ids::threshold);
    GestureCounter gestures (threshold);

    // Starting a learn is announced at once with exactly one broadcast.
    map.startLearn (ids::threshold);
    EXPECT_EQ (map.learnTargetId(), "threshold");
    EXPECT_EQ (changes.take(), 1);

    const float before = threshold.getValue();
    // Channel 5 still teaches controller 7: learning ignores the channel.
    block (p, controllers ({ { 5, 7, 64 } }));
    EXPECT_EQ (map.ccForParameter (ids::threshold), 7);
    EXPECT_EQ (map.learnTargetId(), "");
    // -1 means no learn is pending. The capture both claims the target and clears it in the same
    // block.
    EXPECT_EQ (map.learnTarget.load(), -1);
    EXPECT_EQ (threshold.getValue(), before); // nothing moves on the audio thread

    // The timer applies the value captured on the audio thread inside a single begin/end gesture.
    // It also broadcasts the mapping made on the audio thread.
    p.platform.timerCallback();
    EXPECT_FLOAT_EQ (threshold.getValue(), expectedFor (threshold, 64));
    EXPECT_EQ (gestures.gestures, 1);
    EXPECT_EQ (gestures.open, 0);
    EXPECT_EQ (gestures.changesOutsideGesture, 0);
    EXPECT_EQ (changes.take(), 1); // the audio thread's map change, announced by the timer

    // Later values on any channel move it; only the last value of a tick is applied.
    block (p, controllers ({ { 16, 7, 10 }, { 1, 7, 127 }, { 9, 7, 0 } }));
    p.platform.timerCallback();
    EXPECT_FLOAT_EQ (threshold.getValue(), 0.0f);
    EXPECT_EQ (gestures.gestures, 2);
    // No mapping changed in this tick, so nothing is broadcast.
    EXPECT_EQ (changes.take(), 0);

    // A value equal to the current one opens no gesture.
    block (p, controllers ({ { 1, 7, 0 } }));
    // Returns how many parameters it moved. A value already equal to the current one counts as
    // zero and opens no gesture.
    EXPECT_EQ (p.platform.midiLearn.applyPendingValues(), 0);
    EXPECT_EQ (gestures.gestures, 2);
}

TEST (MidiLearn, OneControllerPerParameterAndOneParameterPerController)
{
    MorvastProcessor p;
    auto& map = p.platform.midiLearn;

    map.startLearn (ids::threshold);
    block (p, controllers ({ { 1, 7, 64 } }));
    ASSERT_EQ (map.ccForParameter (ids::threshold), 7);

    // Learning another parameter on the same controller moves the controller.
    map.startLearn (ids::ratio);
    // Controller 7 now belongs to ratio, so threshold loses it rather than sharing it.
    block (p, controllers ({ { 1, 7, 30 } }));
    EXPECT_EQ (map.ccForParameter (ids::ratio), 7);
    EXPECT_EQ (map.ccForParameter (ids::threshold), -1);

    // Learning a parameter on a new controller frees its old one.
    map.startLearn (ids::threshold);
    block (p, controllers ({ { 1, 10, 30 } }));
    map.startLearn (ids::threshold);
    // Relearning threshold on 11 frees 10. The per-controller table then holds -1 at index 10.
    block (p, controllers ({ { 1, 11, 30 } }));
    EXPECT_EQ (map.ccForParameter (ids::threshold), 11);
    EXPECT_EQ (map.ccToParameter[10].load(), -1);

    // Mappings come out ordered by controller number (7 before 11), not in learn order.
    const auto mappings = map.getMappings();
    ASSERT_EQ (mappings.size(), 2u);
    EXPECT_EQ (mappings[0].cc, 7);
    EXPECT_EQ (mappings[0].parameterId, "ratio");
    EXPECT_EQ (mappings[1].cc, 11);
    EXPECT_EQ (mappings[1].parameterId, "threshold");
}

TEST (MidiLearn, OnlyControllerChangesBelow120AreCaptured)
{
    MorvastProcessor p;
    auto& map = p.platform.midiLearn;
    auto& threshold = param (p, ids::threshold);
    const float before = threshold.getValue();

    map.startLearn (ids::threshold);
    juce::MidiBuffer others;
    // Controllers 120 to 127 are channel mode messages. A learn pending during them stays pending,
    // and they never move a mapped parameter.
    for (int cc : { 120, 121, 123, 127 })
        others.addEvent (juce::MidiMessage::controllerEvent (1, cc, 99), 0);
    others.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1);
    others.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 2);
    others.addEvent (juce::MidiMessage::programChange (1, 7), 3);
    others.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 50), 4);
    // A controller status byte without its value byte must be ignored, not read past its end.
    const juce::uint8 shortController[] = { 0xb0, 7 };
    others.addEvent (shortController, 2, 5);
    const juce::uint8 sysex[] = { 0xf0, 0x7d, 0x01, 0xf7 };
    others.addEvent (sysex, 4, 6);
    block (p, others);
    // None of the messages above claimed the learn target.
    EXPECT_EQ (map.learnTargetId(), "threshold");
    EXPECT_TRUE (map.getMappings().empty());

    // Map controller 7, then send 120..127 again: still nothing moves.
    block (p, controllers ({ { 1, 7, 100 } }));
    p.platform.timerCallback();
    const float mapped = threshold.getValue();
    EXPECT_NE (mapped, before);
    // The same non-capturable messages, sent after controller 7 is mapped, still leave the value
    // where controller 7 set it.
    block (p, others);
    p.platform.timerCallback();
    EXPECT_EQ (threshold.getValue(), mapped);
    EXPECT_EQ (map.getMappings().size(), 1u);
}

TEST (MidiLearn, SteppedParametersReceiveOnlyLegalPositions)
{
    MorvastProcessor p;
    auto& map = p.platform.midiLearn;
    // Its normalised value times 3 is the choice index 0 to 3.
    auto& character = param (p, ids::character); // four choices
    map.startLearn (ids::character);
    // These values straddle the boundaries between choices (42/43, 85, 126/127). Each must land on
    // a whole index equal to the snapped expectation.
    for (int value : { 0, 1, 20, 42, 43, 50, 64, 85, 100, 126, 127 })
    {
        block (p, controllers ({ { 1, 3, value } }));
        p.platform.timerCallback();
        const float index = character.getValue() * 3.0f;
        EXPECT_FLOAT_EQ (index, std::round (index)) << value;
        EXPECT_FLOAT_EQ (character.getValue(), expectedFor (character, value)) << value;
    }
}

TEST (MidiLearn, LearnForgetAndClearAnnounceExactlyTheirChanges)
{
    MorvastProcessor p;
    auto& map = p.platform.midiLearn;
    ChangeCounter changes (map.broadcaster);

    // An unknown id neither sets a target nor broadcasts.
    map.startLearn ("noSuchParameter");
    EXPECT_EQ (map.learnTarget.load(), -1);
    EXPECT_EQ (changes.take(), 0);

    // Cancelling with nothing pending is silent.
    map.cancelLearn();
    EXPECT_EQ (changes.take(), 0);
    map.startLearn (ids::ratio);
    map.cancelLearn();
    EXPECT_EQ (map.learnTarget.load(), -1);
    // At least one broadcast is expected here because both the start and the cancel may announce.
    EXPECT_GE (changes.take(), 1);

    // Forgetting an unmapped parameter or an unknown id changes nothing, so nothing is announced.
    map.forget (ids::ratio); // nothing mapped to it
    map.forget ("noSuchParameter");
    EXPECT_EQ (changes.take(), 0);

    map.startLearn (ids::ratio);
    block (p, controllers ({ { 1, 20, 5 } }));
    p.platform.timerCallback();
    // Discards the broadcasts from learning ratio, so the next count covers only `forget`.
    changes.take();
    map.forget (ids::ratio);
    EXPECT_EQ (map.ccForParameter (ids::ratio), -1);
    EXPECT_EQ (changes.take(), 1);

    map.startLearn (ids::drive);
    block (p, controllers ({ { 1, 21, 5 } }));
    // The new mapping is announced from the platform's timer: run it here rather than waiting
    // for the real one, which could fire inside a later count.
    p.platform.timerCallback();
    // A pending learn and one mapping are in place. `clearAll` must drop both and announce them
    // with a single broadcast.
    map.startLearn (ids::mix);
    changes.take();
    map.clearAll();
    EXPECT_TRUE (map.getMappings().empty());
    EXPECT_EQ (map.learnTarget.load(), -1);
    EXPECT_EQ (changes.take(), 1);

    EXPECT_EQ (map.ccForParameter ("noSuchParameter"), -1);
    // Indices outside 0 to size-1 give an empty id. Index order follows the processor's parameter
    // list: threshold 0, ratio 1.
    EXPECT_EQ (map.parameterIdAt (-1), "");
    EXPECT_EQ (map.parameterIdAt (p.getParameters().size()), "");
    EXPECT_EQ (map.parameterIdAt (0), "threshold");
    EXPECT_EQ (map.indexOfParameter ("ratio"), 1);
    // Id lookup is case-sensitive.
    EXPECT_EQ (map.indexOfParameter ("Ratio"), -1);
}

TEST (MidiLearn, ValueOfARemovedMappingIsDropped)
{
    MorvastProcessor p;
    auto& map = p.platform.midiLearn;
    auto& threshold = param (p, ids::threshold);
    map.startLearn (ids::threshold);
    // The learn also queues value 90 for threshold. Forgetting before the timer runs must discard
    // that pending value.
    block (p, controllers ({ { 1, 7, 90 } }));
    map.forget (ids::threshold);
    const float before = threshold.getValue();
    EXPECT_EQ (map.applyPendingValues(), 0);
    EXPECT_EQ (threshold.getValue(), before);
}

TEST (MidiLearn, LearnTargetOutsideTheParameterListMapsNothing)
{
    MorvastProcessor p;
    auto& map = p.platform.midiLearn;
    for (int target : { p.getParameters().size(), 1000 })
    {
        // Writes an index straight into the learn target to test the bounds: the parameter count
        // itself is one past the end, and 1000 is far past it.
        map.learnTarget.store (target);
        block (p, controllers ({ { 1, 7, 90 } }));
        EXPECT_EQ (map.learnTarget.load(), -1);
        // The capture clears the out-of-range target without mapping controller 7 and queues
        // nothing.
        EXPECT_EQ (map.ccToParameter[7].load(), -1);
        EXPECT_EQ (map.applyPendingValues(), 0);
    }
}

TEST (MidiLearn, StateRoundTripAndRestoreRules)
{
    MorvastProcessor p;
    auto& map = p.platform.midiLearn;
    map.startLearn (ids::ratio);
    block (p, controllers ({ { 1, 5, 1 } }));
    map.startLearn (ids::threshold);
    block (p, controllers ({ { 1, 3, 1 } }));

    // Children come out ordered by controller (3 then 5) even though 5 was learnt first.
    const auto state = map.createState();
    EXPECT_EQ (state.getType().toString(), "MIDI");
    ASSERT_EQ (state.getNumChildren(), 2);
    EXPECT_EQ (state.getChild (0).getType().toString(), "CC");
    EXPECT_EQ ((int) state.getChild (0).getProperty ("cc"), 3);
    EXPECT_EQ (state.getChild (0).getProperty ("param").toString(), "threshold");
    EXPECT_EQ ((int) state.getChild (1).getProperty ("cc"), 5);
    EXPECT_EQ (state.getChild (1).getProperty ("param").toString(), "ratio");

    MorvastProcessor q;
    // Restores from the XML text form, so the check covers serialising and parsing as well as
    // restoring.
    q.platform.midiLearn.restoreState (juce::ValueTree::fromXml (state.toXmlString()));
    EXPECT_EQ (q.platform.midiLearn.createState().toXmlString(), state.toXmlString());

    struct Case { const char* xml; std::vector<std::pair<int, const char*>> mapped; };
    // Each case gives the mappings expected after restore. A later entry wins when a parameter or
    // a controller repeats. Controllers outside 0 to 119, unknown parameters, missing or
    // non-numeric cc values and children not named CC are dropped. Padded or plus-signed numbers
    // are accepted.
    const Case cases[] = {
        { "<MIDI><CC cc=\"7\" param=\"threshold\"/><CC cc=\"9\" param=\"threshold\"/></MIDI>", { { 9, "threshold" } } },
        { "<MIDI><CC cc=\"130\" param=\"threshold\"/></MIDI>", {} },
        { "<MIDI><CC cc=\"120\" param=\"threshold\"/><CC cc=\"-1\" param=\"ratio\"/></MIDI>", {} },
        { "<MIDI><CC cc=\"7\" param=\"nothing\"/><CC param=\"ratio\"/></MIDI>", {} },
        { "<MIDI><CC cc=\"7\" param=\"threshold\"/><CC cc=\"7\" param=\"ratio\"/></MIDI>", { { 7, "ratio" } } },
        { "<MIDI><X cc=\"119\" param=\"drive\"/><CC cc=\"0\" param=\"mix\"/></MIDI>", { { 0, "mix" }, { 119, "drive" } } },
        { "<MIDI><CC cc=\"1e300\" param=\"drive\"/><CC cc=\"99999999999\" param=\"mix\"/>"
          "<CC cc=\"abc\" param=\"gain\"/><CC cc=\"\" param=\"ratio\"/></MIDI>", {} },
        { "<MIDI><CC cc=\" 12 \" param=\"drive\"/><CC cc=\"+13\" param=\"mix\"/></MIDI>", { { 12, "drive" }, { 13, "mix" } } },
        { "<MIDI/>", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        MorvastProcessor r;
        auto& m = r.platform.midiLearn;
        ChangeCounter changes (m.broadcaster);
        // Leaves a learn pending with its target overwritten, so the check below shows that
        // restore cancels any pending learn.
        m.startLearn (ids::drive);
        m.learnTarget.store (4);
        const auto xml = juce::parseXML (c.xml);
        ASSERT_NE (xml, nullptr);
        changes.take();
        m.restoreState (juce::ValueTree::fromXml (*xml));
        EXPECT_EQ (m.learnTarget.load(), -1);
        // One broadcast per restore, whatever the tree held.
        EXPECT_EQ (changes.take(), 1);
        const auto mappings = m.getMappings();
        ASSERT_EQ (mappings.size(), c.mapped.size());
        for (size_t i = 0; i < mappings.size(); ++i)
        {
            EXPECT_EQ (mappings[i].cc, c.mapped[i].first);
            EXPECT_EQ (mappings[i].parameterId, c.mapped[i].second);
        }
    }

    // An invalid tree empties the map and still announces it.
    ChangeCounter changes (map.broadcaster);
    changes.take();
    // A default-constructed tree is invalid. The map is still emptied and the change still
    // announced.
    map.restoreState ({});
    EXPECT_TRUE (map.getMappings().empty());
    EXPECT_EQ (changes.take(), 1);
}

// MIDI moves are applied inside gestures, but the gestures set no undo boundaries of their own.
TEST (MidiLearn, ControllerMovesOpenNoUndoStepsOfTheirOwn)
{
    MorvastProcessor p;
    auto& map = p.platform.midiLearn;
    auto& drive = param (p, ids::drive);
    // A host-style gesture around one change records exactly one undo step.
    drive.beginChangeGesture();
    drive.setValueNotifyingHost (0.7f);
    drive.endChangeGesture();
    ASSERT_EQ (p.undoManager.getUndoDescriptions().size(), 1);

    map.startLearn (ids::ratio);
    block (p, controllers ({ { 1, 7, 100 } }));
    p.platform.timerCallback();
    auto& mix = param (p, ids::mix);
    mix.setValueNotifyingHost (0.3f);
    // `copyState` flushes parameter values into the tree so the undo manager has seen them before
    // the count.
    p.parameters.copyState();
    // The controller move and the later automation share one step.
    EXPECT_EQ (p.undoManager.getUndoDescriptions().size(), 2);
}

// The audio thread captures while the message thread learns, applies and cancels: the learn
// target is claimed exactly once per learn, and no parameter ends with two controllers.
TEST (MidiLearn, CaptureAcrossThreads)
{
    MorvastProcessor p;
    auto& map = p.platform.midiLearn;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    // Loops blocks of controllers 20 to 23, rotating the channel and value each time, until told
    // to stop. Any block may claim a pending learn.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 32);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        int value = 0;
        while (! stop.load())
        {
            midi.clear();
            for (int cc = 20; cc < 24; ++cc)
                midi.addEvent (juce::MidiMessage::controllerEvent (1 + (value % 16), cc, value % 128), cc - 20);
            p.platform.beginAudioBlock (buffer, midi, false);
            ++value;
            blocks.fetch_add (1);
        }
    });

    // Threshold appears twice, so one parameter is relearnt while it already holds a controller.
    const char* targets[] = { ids::threshold, ids::ratio, ids::drive, ids::mix, ids::threshold, ids::gain };
    for (int round = 0; round < 30; ++round)
    {
        const char* id = targets[round % 6];
        map.startLearn (id);
        // Both waits below end as soon as what they wait for holds, within 10 s.
        const auto end = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        // Keeps the timer running while waiting, as the real message thread would.
        while (map.learnTarget.load() >= 0 && juce::Time::getMillisecondCounterHiRes() < end)
            p.platform.timerCallback();
        ASSERT_EQ (map.learnTarget.load(), -1) << "learn target never claimed";
        // The claim takes the target first, frees the parameter's old controller and stores the
        // new one a moment later.
        int cc = -1;
        while (cc < 0 && juce::Time::getMillisecondCounterHiRes() < end)
            cc = map.ccForParameter (id);
        // The claimed controller must be one of the four the audio thread sends.
        EXPECT_GE (cc, 20);
        EXPECT_LT (cc, 24);
        p.platform.timerCallback();

        // Rounds 4, 9, 14, 19, 24 and 29 start a second learn and cancel it at once.
        if (round % 5 == 4)
        {
            map.startLearn (id);
            map.cancelLearn(); // may race with a claim: either is fine, but never both
        }
    }
    stop.store (true);
    audio.join();
    // After the join, one last tick applies and announces whatever the final blocks captured.
    p.platform.timerCallback();
    EXPECT_GT (blocks.load(), 0);

    std::map<juce::String, int> controllersOf;
    for (const auto& mapping : map.getMappings())
        ++controllersOf[mapping.parameterId];
    for (const auto& [id, count] : controllersOf)
        EXPECT_EQ (count, 1) << id;
    // Only controllers 20 to 23 ever arrive, and each controller maps to one parameter, so there
    // can be at most four mappings.
    EXPECT_LE (map.getMappings().size(), 4u);
}
