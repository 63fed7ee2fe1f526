// Preset identity, the host's programs (from the message thread and from others), the UI state
// and the Platform's change broadcast.
#include "support/TemporaryHome.h"
#include "processor/FactoryPresets.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterCapture.h"
#include "processor/ParameterIds.h"
#include "processor/PresetLists.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

using namespace morvast;

namespace
{
// Counts change messages of a broadcaster (delivered when the message loop runs).
struct ChangeCounter : juce::ChangeListener
{
    // The counter registers itself on construction and unregisters on destruction, so it holds the
    // broadcaster by reference and must not outlive it.
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    // Counts callbacks, not sendChangeMessage calls; JUCE's ChangeBroadcaster may merge several
    // pending messages into one callback, and callbacks arrive only when the message loop runs.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

// Counts the host notifications that carry the program-changed flag.
struct HostCounter : juce::AudioProcessorListener
{
    explicit HostCounter (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostCounter() override { processor.removeListener (this); }
    // Parameter changes are ignored; the override exists only because the listener interface
    // requires it.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Only notifications flagged programChanged are counted, so plain parameter or latency
        // updates to the host leave programChanges untouched.
        if (details.programChanged)
            ++programChanges;
    }

    juce::AudioProcessor& processor;
    int programChanges = 0;
};

using morvast::test::pumpPastPosted;
using morvast::test::pumpUntil;

// True when every preset parameter holds what the factory preset gives it.
::testing::AssertionResult holdsFactoryPreset (MorvastProcessor& p, int index)
{
    // The index goes straight into factoryPresets(), so callers pass only indices inside the bank.
    const auto values = factoryPresetValues (factoryPresets()[(size_t) index]);
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // Parameters that presets do not carry, such as os and unitSerial, are skipped, so their
        // values never decide the result.
        if (ranged == nullptr || ! isPresetParameter (*ranged))
            continue;
        const auto& range = ranged->getNormalisableRange();
        // The preset value is snapped to a legal value and converted to 0..1, so the comparison is
        // made in the same normalised space that getValue() returns.
        const float expected = range.convertTo0to1 (range.snapToLegalValue (snapshotValue (*ranged, values)));
        // The 1e-6 tolerance in normalised units absorbs float rounding from the round trip
        // through the range conversion.
        if (std::abs (expected - ranged->getValue()) > 1.0e-6f)
            return ::testing::AssertionFailure() << ranged->getParameterID() << " is " << ranged->getValue()
                                                 << ", preset " << index << " gives " << expected;
    }
    return ::testing::AssertionSuccess();
}

void setRaw (MorvastProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    // Converts the plain value to 0..1 first, because setValueNotifyingHost takes a normalised
    // value; an unknown id leaves parameter null.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Reads the plain (unnormalised) value from the tree state's atomic, so tests compare in the
// parameter's own units.
float raw (MorvastProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

using morvast::test::TemporaryHome;
} // namespace

TEST (PlatformProgram, FreshInstance)
{
    MorvastProcessor p;
    // 65 programs means indices 0 to 64; 65 is the first index outside the bank, as the later
    // tests use.
    EXPECT_EQ (p.getNumPrograms(), 65);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    // An identity is name, source and slot; a fresh instance is the factory "Default" in slot 0.
    EXPECT_EQ (p.platform.getIdentity(), (PresetIdentity { "Default", PresetSource::factory, 0 }));
    EXPECT_EQ (p.platform.presetName(), "Default");
    EXPECT_EQ (p.platform.presetSource(), PresetSource::factory);
    EXPECT_EQ (p.platform.currentSlot(), 0);
    // A uiSize of 0 means no size has been stored yet (see UiSizeIsClampedOrUnset).
    EXPECT_EQ (p.platform.uiSize.load(), 0.0f);
    EXPECT_FALSE (p.platform.drawerOpen.load());
    // A pendingProgram of -1 means no program request from another thread is waiting.
    EXPECT_EQ (p.platform.pendingProgram.load(), -1);
    EXPECT_FALSE (p.platform.canUndo());
    EXPECT_EQ (p.platform.getTimerInterval(), 33);
}

TEST (PlatformProgram, ProgramNames)
{
    MorvastProcessor p;
    struct Case { int index; const char* name; };
    // Names are category, dash, preset name; index 1 shows a preset name may itself contain " - ",
    // and every index outside 0..64 gives an empty string.
    const Case cases[] = {
        { 0, "Default" },
        { 1, "Vocals - Vocal - Smooth Lead" },
        { 2, "Vocals - Rap Vocal Front" },
        { 17, "Drums - Drum Bus Glue" },
        { 65, "" },
        { -1, "" },
        { 1000, "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (p.platform.getProgramName (c.index), juce::String (c.name)) << c.index;
        EXPECT_EQ (p.getProgramName (c.index), juce::String (c.name)) << c.index;
    }
    for (int i = 0; i < p.getNumPrograms(); ++i)
        EXPECT_TRUE (p.getProgramName (i).isNotEmpty()) << i;
}

TEST (PlatformProgram, PresetSourceTexts)
{
    struct Case { int source; const char* text; };
    // Any source number other than 1 or 2 reads back as "factory".
    for (const Case& c : { Case { 0, "factory" }, Case { 1, "user" }, Case { 2, "file" }, Case { 3, "factory" },
                           Case { -1, "factory" } })
        EXPECT_EQ (presetSourceName (c.source), juce::String (c.text)) << c.source;

    struct Parse { const char* text; int source; };
    // Parsing is exact: case, leading spaces or unknown words all fall back to 0, the factory
    // source.
    for (const Parse& c : { Parse { "user", 1 }, Parse { "file", 2 }, Parse { "factory", 0 }, Parse { "User", 0 },
                            Parse { "FILE", 0 }, Parse { "", 0 }, Parse { " user", 0 }, Parse { "other", 0 } })
        EXPECT_EQ (parsePresetSource (c.text), c.source) << c.text;
}

TEST (PlatformProgram, UiSizeIsClampedOrUnset)
{
    MorvastProcessor p;
    struct Case { float given, stored; };
    // Sizes are clamped to 0.75..2.0, while 0, negatives and NaN store 0, the unset value.
    for (const Case& c : { Case { 3.0f, 2.0f }, Case { 0.5f, 0.75f }, Case { 1.25f, 1.25f }, Case { 0.75f, 0.75f },
                           Case { 2.0f, 2.0f }, Case { 0.0f, 0.0f }, Case { -1.0f, 0.0f },
                           Case { std::nanf (""), 0.0f } })
    {
        // Setting 1.5 before each case shows that a rejected size such as -1 stores 0 rather than
        // keeping the previous 1.5.
        p.platform.setUiSize (1.5f);
        p.platform.setUiSize (c.given);
        EXPECT_EQ (p.platform.uiSize.load(), c.stored) << c.given;
    }
}

TEST (PlatformProgram, SetIdentityBroadcastsAlwaysAndTellsTheHostOnlyWhenTheProgramChanged)
{
    MorvastProcessor p;
    ChangeCounter changes (p.platform.broadcaster);
    HostCounter host (p);

    struct Case
    {
        const char* what;
        PresetIdentity identity;
        bool notifyHost;
        int program;
        bool hostTold;
    };
    // The cases run in order on one processor, so whether the host is told depends on the previous
    // program: "unknown factory name" moves it from 2 to 0 and is told, while the user preset
    // after it stays at 0 and is not.
    const Case cases[] = {
        { "same identity", { "Default", PresetSource::factory, 0 }, true, 0, false },
        { "factory preset 2", { "Rap Vocal Front", PresetSource::factory, 0 }, true, 2, true },
        { "same program, other slot", { "Rap Vocal Front", PresetSource::factory, 1 }, true, 2, false },
        { "unknown factory name", { "No Such Preset", PresetSource::factory, 0 }, true, 0, true },
        { "user preset with a factory name", { "Rap Vocal Front", PresetSource::user, 0 }, true, 0, false },
        { "file source", { "Drum Bus Glue", PresetSource::file, 0 }, true, 0, false },
        { "factory 17 without notifying", { "Drum Bus Glue", PresetSource::factory, 0 }, false, 17, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        changes.count = 0;
        host.programChanges = 0;
        p.platform.setIdentity (c.identity, c.notifyHost);
        // Runs the message loop until the change message posted by setIdentity is delivered;
        // failure stops the case, since the counts would be meaningless.
        ASSERT_TRUE (pumpPastPosted()); // the change message
        // Exactly one broadcast per setIdentity call, even for the unchanged identity in the first
        // case.
        EXPECT_EQ (changes.count, 1);
        EXPECT_EQ (host.programChanges, c.hostTold ? 1 : 0);
        EXPECT_EQ (p.platform.getIdentity(), c.identity);
        EXPECT_EQ (p.getCurrentProgram(), c.program);
    }
}

TEST (PlatformProgram, ProgramChangeOnTheMessageThreadLoadsAtOnce)
{
    MorvastProcessor p;
    HostCounter host (p);
    setRaw (p, ids::os, 3.0f);
    // os and unitSerial are not preset parameters; moving them off their defaults shows that a
    // load leaves them alone.
    setRaw (p, ids::unitSerial, 4321.0f);

    // Called on the test's own thread, which acts as the message thread, so the load happens
    // synchronously with no pending request.
    p.setCurrentProgram (2);
    EXPECT_TRUE (holdsFactoryPreset (p, 2));
    EXPECT_EQ (p.getCurrentProgram(), 2);
    EXPECT_EQ (p.platform.pendingProgram.load(), -1);
    EXPECT_EQ (p.platform.getIdentity(), (PresetIdentity { "Rap Vocal Front", PresetSource::factory, 0 }));
    EXPECT_EQ (host.programChanges, 1);
    // Each load is one undoable step named "Preset: " followed by the preset's name.
    EXPECT_EQ (p.undoManager.getUndoDescription(), "Preset: Rap Vocal Front");
    // Loads never touch the parameters that presets do not carry.
    EXPECT_EQ (raw (p, ids::os), 3.0f);
    EXPECT_EQ (raw (p, ids::unitSerial), 4321.0f);

    // The default program puts every preset parameter back to its default.
    p.setCurrentProgram (0);
    EXPECT_TRUE (holdsFactoryPreset (p, 0));
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (raw (p, ids::os), 3.0f);
}

TEST (PlatformProgram, ProgramIndicesOutsideTheBankLoadNothing)
{
    MorvastProcessor p;
    setRaw (p, ids::threshold, -30.0f);
    // Flushing the state and then clearing history leaves canUndo false, so any undo step seen
    // below could only come from an out-of-range request.
    p.parameters.copyState(); // record the move now, then forget it
    p.undoManager.clearUndoHistory();
    // The int extremes check that index bounds hold at both ends of the type, not only next to the
    // bank.
    for (int index : { -1, 65, 66, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        EXPECT_FALSE (p.platform.loadProgram (index, true)) << index;
        p.setCurrentProgram (index);
        // A request posted for another turn would have run by now, so the checks below see its
        // full effect.
        ASSERT_TRUE (pumpPastPosted()); // a request it had posted would have run
        EXPECT_EQ (raw (p, ids::threshold), -30.0f) << index;
        EXPECT_EQ (p.getCurrentProgram(), 0) << index;
        EXPECT_FALSE (p.platform.canUndo()) << index;
    }
}

TEST (PlatformProgram, ProgramChangeFromAnotherThreadLoadsOnTheMessageThread)
{
    MorvastProcessor p;
    // Off the message thread, setCurrentProgram only records pendingProgram and leaves the actual
    // load for the message thread.
    std::thread ([&p] { p.setCurrentProgram (3); }).join();
    EXPECT_EQ (p.getCurrentProgram(), 0); // nothing loaded off the message thread
    EXPECT_EQ (p.platform.pendingProgram.load(), 3);
    EXPECT_TRUE (holdsFactoryPreset (p, 0));

    // Pumps the message loop until the posted load has made program 3 current.
    EXPECT_TRUE (pumpUntil ([&p] { return p.getCurrentProgram() == 3; }));
    EXPECT_TRUE (holdsFactoryPreset (p, 3));
    EXPECT_EQ (p.platform.pendingProgram.load(), -1);
}

TEST (PlatformProgram, OnlyTheLastOfTwoQuickRequestsLoads)
{
    MorvastProcessor p;
    std::thread ([&p] {
        p.setCurrentProgram (3);
        // The second request overwrites pendingProgram before any load runs, so 3 is never loaded;
        // the single undo entry below confirms it.
        p.setCurrentProgram (5);
    }).join();
    EXPECT_TRUE (pumpUntil ([&p] { return p.getCurrentProgram() == 5; }));
    ASSERT_TRUE (pumpPastPosted()); // a second load would have run
    EXPECT_TRUE (holdsFactoryPreset (p, 5));
    EXPECT_EQ (p.undoManager.getUndoDescriptions(), juce::StringArray { "Preset: " + factoryPresets()[5].name });
}

TEST (PlatformProgram, RequestForTheCurrentProgramLoadsNothing)
{
    MorvastProcessor p;
    p.setCurrentProgram (4);
    ASSERT_EQ (p.getCurrentProgram(), 4);
    // Moving threshold after the load makes any reload visible, since a reload would restore the
    // preset's value.
    setRaw (p, ids::threshold, -33.0f); // moved since the load: a reload would put it back
    p.parameters.copyState();
    const int steps = p.undoManager.getUndoDescriptions().size();

    p.setCurrentProgram (4);
    // The same request from another thread is dropped as well, and pendingProgram is left at -1.
    std::thread ([&p] { p.setCurrentProgram (4); }).join();
    ASSERT_TRUE (pumpPastPosted()); // the request from the other thread has run
    EXPECT_EQ (raw (p, ids::threshold), -33.0f);
    EXPECT_EQ (p.undoManager.getUndoDescriptions().size(), steps);
    EXPECT_EQ (p.platform.pendingProgram.load(), -1);
}

// Every preset that is not a factory program reports program 0, so the index alone cannot tell
// the host's echo of "Default" from a request to go back to it: only the factory "Default"
// itself makes a request for 0 the current program.
TEST (PlatformProgram, DefaultCanBeRecalledFromEveryPresetThatIsNotIt)
{
    TemporaryHome home;
    // Each state a preset can come from, with the program the processor then reports: 0 for every
    // state except a factory program.
    enum Loaded { userPreset, elsewhereFile, unknownFactoryName, factoryDefault, factoryProgram };
    struct Case
    {
        const char* what;
        Loaded loaded;
        int request;
        bool reloads;
    };
    const Case cases[] {
        { "user preset, request 0", userPreset, 0, true },
        { "file from elsewhere, request 0", elsewhereFile, 0, true },
        { "state naming no factory preset, request 0", unknownFactoryName, 0, true },
        { "factory Default, request 0 (echo)", factoryDefault, 0, false },
        { "factory program 4, request 4 (echo)", factoryProgram, 4, false },
        { "factory program 4, request 0", factoryProgram, 0, true },
    };

    presetsFolder().createDirectory();
    PresetFile record;
    record.values.set (ids::threshold, -12.0);
    ASSERT_TRUE (writePresetFile (userPresetFile ("Mine"), record));
    // A file outside the presets folder loads with the file source rather than as a user preset.
    const auto elsewhere = home.root.getChildFile ("Elsewhere.morvast36");
    ASSERT_TRUE (writePresetFile (elsewhere, record));

    for (const auto& c : cases)
    {
        for (bool fromAnotherThread : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.what << (fromAnotherThread ? ", another thread" : ", message thread"));
            MorvastProcessor p;
            switch (c.loaded)
            {
                case userPreset: ASSERT_TRUE (p.platform.loadUserPreset ("Mine")); break;
                case elsewhereFile: ASSERT_TRUE (p.platform.loadPresetFile (elsewhere)); break;
                // Only the identity is set here, not parameters, and the host is not told, which
                // is a state that names no factory preset.
                case unknownFactoryName: p.platform.setIdentity ({ "No Such Preset", PresetSource::factory, 0 }, false); break;
                case factoryDefault: ASSERT_TRUE (p.platform.loadDefault()); break;
                case factoryProgram: ASSERT_TRUE (p.platform.loadProgram (4, false)); break;
            }
            const auto before = p.platform.getIdentity();
            setRaw (p, ids::threshold, -33.0f); // moved since the load: a reload puts it back

            // Each case runs on both paths: a direct load on the message thread, or a posted
            // request.
            if (fromAnotherThread)
                std::thread ([&p, &c] { p.setCurrentProgram (c.request); }).join();
            else
                p.setCurrentProgram (c.request);
            ASSERT_TRUE (pumpPastPosted()); // a request from another thread runs on a later turn

            if (c.reloads)
            {
                EXPECT_TRUE (holdsFactoryPreset (p, c.request));
                EXPECT_EQ (p.platform.getIdentity(),
                           (PresetIdentity { factoryPresets()[(size_t) c.request].name, PresetSource::factory, 0 }));
            }
            else
            {
                EXPECT_EQ (raw (p, ids::threshold), -33.0f);
                EXPECT_EQ (p.platform.getIdentity(), before);
            }
            // In every case the requested index ends up current: echo cases already report it, and
            // reloads make it so.
            EXPECT_EQ (p.getCurrentProgram(), c.request);
        }
    }
}

TEST (PlatformProgram, LoadingAStateDropsAPendingProgramRequest)
{
    MorvastProcessor p;
    juce::MemoryBlock state;
    p.getStateInformation (state);
    std::thread ([&p] { p.setCurrentProgram (6); }).join();
    // Restoring a state cancels the waiting request for program 6 before its posted turn comes.
    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (p.platform.pendingProgram.load(), -1);
    ASSERT_TRUE (pumpPastPosted()); // the dropped request's turn has come
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (holdsFactoryPreset (p, 0));

    // Even a state that does not read drops the request.
    std::thread ([&p] { p.setCurrentProgram (6); }).join();
    // sizeof includes the terminating zero, so the whole literal is passed as data that does not
    // parse as a state.
    const char garbage[] = "not a state at all";
    p.setStateInformation (garbage, (int) sizeof (garbage));
    ASSERT_TRUE (pumpPastPosted()); // the dropped request's turn has come
    EXPECT_EQ (p.getCurrentProgram(), 0);
}

TEST (PlatformProgram, ProgramLoadWhileAudioRunsFadesOnlyWhenAParameterChanges)
{
    MorvastProcessor p;
    double clockMs = 1000.0;
    // A fake clock makes the audio-running check depend only on clockMs, not on wall time.
    p.platform.setClock ([&clockMs] { return clockMs; });
    p.setRateAndBufferSizeDetails (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // One block through the hook marks the audio as running, so program loads may have to wait for
    // silence.
    p.platform.beginAudioBlock (buffer, midi, false);
    ASSERT_TRUE (p.platform.isAudioRunning());

    // Program 0 while every parameter is at its default: nothing changes, no fade.
    EXPECT_TRUE (p.platform.loadProgram (0, false));
    EXPECT_EQ (p.platform.muter.requested.load(), 0);

    // Program 2 changes parameters: the load waits for silence.
    EXPECT_TRUE (p.platform.loadProgram (2, false));
    // The load is deferred: the muter has a fade-out request and no parameter has moved yet.
    EXPECT_EQ (p.platform.muter.requested.load(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (holdsFactoryPreset (p, 0));

    p.platform.beginAudioBlock (buffer, midi, false);
    // At 48 kHz the fade-out reaches zero within this 512-sample block, so the muter acknowledges
    // the request and the next timer tick runs the deferred load.
    p.platform.muter.process (buffer.getArrayOfWritePointers(), 2, 512, 48000.0, 0, 30.0);
    p.platform.timerCallback();
    EXPECT_EQ (p.getCurrentProgram(), 2);
    EXPECT_TRUE (holdsFactoryPreset (p, 2));
}

TEST (PlatformProgram, OnlyBrowserLoadsAboveDefaultEnterTheRecentList)
{
    TemporaryHome home;
    MorvastProcessor p;
    ASSERT_TRUE (recentPresetKeys().isEmpty());

    // Loads by program index, from the host or by loadProgram, never enter the recent list.
    EXPECT_TRUE (p.platform.loadProgram (3, false));
    EXPECT_TRUE (recentPresetKeys().isEmpty());
    p.setCurrentProgram (4);
    EXPECT_TRUE (recentPresetKeys().isEmpty());
    EXPECT_TRUE (p.platform.loadDefault());
    EXPECT_TRUE (holdsFactoryPreset (p, 0));
    EXPECT_TRUE (recentPresetKeys().isEmpty());
    // Loading "Default" by name is a browser load, but Default is still kept out of the recent
    // list.
    EXPECT_TRUE (p.platform.loadFactoryPreset ("Default"));
    EXPECT_TRUE (recentPresetKeys().isEmpty());

    EXPECT_TRUE (p.platform.loadFactoryPreset ("Rap Vocal Front"));
    EXPECT_TRUE (holdsFactoryPreset (p, 2));
    // A recent key is "F:" followed by the factory preset's name.
    EXPECT_EQ (recentPresetKeys(), juce::StringArray { "F:Rap Vocal Front" });

    // Name lookup is case-sensitive, and a failed lookup changes neither the parameters nor the
    // recent list.
    EXPECT_FALSE (p.platform.loadFactoryPreset ("rap vocal front"));
    EXPECT_FALSE (p.platform.loadFactoryPreset (""));
    EXPECT_EQ (recentPresetKeys(), juce::StringArray { "F:Rap Vocal Front" });
    EXPECT_TRUE (holdsFactoryPreset (p, 2));
}
