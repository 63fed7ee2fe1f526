#pragma once

#include "processor/MidiLearn.h"
#include "processor/PresetFile.h"
#include "processor/StateSwitchMuter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace morvast
{
// Where the loaded preset came from.
struct PresetSource
{
    enum : int
    {
        factory = 0, // a factory preset
        user = 1,    // a user preset: a file in the presets folder
        file = 2     // a preset file anywhere else
    };
};

// "user" for user, "file" for file, "factory" for every other value.
juce::String presetSourceName (int source);

// user for exactly "user", file for exactly "file", factory for any other text (case-sensitive).
int parsePresetSource (const juce::String& text);

// The loaded preset as the Platform knows it.
struct PresetIdentity
{
    juce::String name;
    int source = PresetSource::factory;
    int slot = 0; // 0 = A, 1 = B

    bool operator== (const PresetIdentity& other) const
    {
        return name == other.name && source == other.source && slot == other.slot;
    }
    bool operator!= (const PresetIdentity& other) const { return ! operator== (other); }
};

// One A/B comparison slot.
struct SlotState
{
    bool filled = false;
    juce::NamedValueSet values; // parameter ID -> value of every preset parameter
    juce::String name;          // the identity's name when the setting was captured
    int source = PresetSource::factory;
};

// The working state of one plug-in instance beside its parameters: the preset identity and the
// host's program index, the A/B slots, the job queue through which every state change runs
// (click-free while audio runs), undo transactions on the processor's undo manager, MIDI learn,
// and the editor's UI size and drawer flag. A member of the processor, built last and destroyed
// first.
//
// Its timer is the instance's one watch on the message thread: besides its own checks it runs the
// processor's latency report on every tick, and while the editor rests (its own tick timer
// stopped) it looks at the editor at the rest pace. It keeps 33 ms while audio blocks come in and
// slows to 100 ms without them.
//
// Threads: everything runs on the message thread except beginAudioBlock and muter.process (the
// audio thread: atomics and the muter's own fields only, never `lock`), the host's program
// requests off the message thread (pendingProgram and the async update only), the host's state
// calls (any thread) and the gesture callbacks (any thread; off the message thread they only
// count). `lock` is re-entrant and guards the identity, the slots, the last loaded state and the
// job queue; it is never held while a job runs or while the host is notified.
class Platform : public juce::AudioProcessorListener,
                 public juce::Timer,
                 public juce::AsyncUpdater
{
public:
    // What a preset load applies.
    struct Target
    {
        juce::NamedValueSet values; // parameter ID -> the parameter's own value
        juce::String name;
        int source = PresetSource::factory;
    };

    // The undoable change of the preset identity inside a "Preset: " or "A/B: " transaction.
    class IdentityAction;

    // A message-thread client that the timer looks at while the client rests: the editor, whose
    // own tick timer stops while nothing moves. The client must stop the watch before it goes.
    class RestingClient
    {
    public:
        virtual ~RestingClient() = default;
        // The client's look at whether it still has nothing to do.
        virtual void restingLook() = 0;
    };

    // A millisecond clock; every time stamp of the Platform comes from it.
    using Clock = std::function<double()>;

    static constexpr int idleTimerMs = 33;
    static constexpr int switchTimerMs = 2;
    // With no audio coming in and nothing pending, the message-thread timers only watch for the
    // next block at this pace.
    static constexpr int restTimerMs = 100;
    // The block stamp before the first block: far enough back that audio counts as not running.
    static constexpr double noBlockMs = -1.0e12;

    // tickWork runs on the message thread after the timer's own checks on every tick (the
    // processor's latency report); it may be empty.
    Platform (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters,
              juce::UndoManager& undoManager, std::function<void()> tickWork = {});
    ~Platform() override;

    //==============================================================================================
    // Preset identity.
    PresetIdentity getIdentity() const;
    // Stores the identity and its program index, sends a change message (always) and, when
    // notifyHost is set and the program index changed, tells the host its program changed.
    void setIdentity (const PresetIdentity& identity, bool notifyHost);
    juce::String presetName() const;
    int presetSource() const;
    int currentSlot() const;

    //==============================================================================================
    // Host programs: the factory bank.
    int getNumPrograms() const;
    juce::String getProgramName (int index) const;
    // Schedules the load of a factory program; false (and nothing else) for an index outside the
    // bank. True means scheduled, not necessarily run.
    bool loadProgram (int index, bool addToRecent);
    // True when the loaded preset is that factory program. Every preset that is not a factory
    // program reports program 0 without being "Default", so the index alone cannot tell.
    bool isCurrentProgram (int index) const;
    // Applies a state that the host restored on another thread (see setState), then loads the
    // program left in pendingProgram unless it is the current one.
    void handleAsyncUpdate() override;

    //==============================================================================================
    // Preset operations. A load returns whether a job was scheduled, not whether it has run.
    bool loadFactoryPreset (const juce::String& name);
    bool loadDefault();
    // False for an empty name; a name that is not a safe preset name addresses no file.
    bool loadUserPreset (const juce::String& name);
    // Any preset file; one in the presets folder loads as a user preset and enters the recent
    // list. False when the file does not read as a preset.
    bool loadPresetFile (const juce::File& file);
    // Applies a target as one "Preset: <name>" undo step, keeping the current slot.
    void applyTarget (const Target& target);

    // Steps through the factory presets (hidden ones left out unless shown) and then the user
    // presets, wrapping at both ends; always click-free. The target is found when the job runs.
    void step (int direction);
    std::optional<Target> findStepTarget (int direction) const;

    // The record the save-as plate starts from and savePresetFile writes: the current values
    // with the loaded preset's name and metadata, after the queued jobs have run.
    PresetFile currentPresetFile();
    // Saves the current values as a user preset (after the queued jobs have run); on success the
    // identity becomes that user preset.
    PresetSaveResult saveUserPreset (const juce::String& name, const PresetMeta& meta, bool overwrite);
    // Re-saves the loaded user preset with its metadata; badName when no user preset is loaded
    // or its file no longer reads.
    PresetSaveResult quickSave();
    // Writes the current values to any file (the preset extension is enforced). A file in the
    // presets folder becomes the identity.
    bool savePresetFile (const juce::File& file);
    bool editPresetMeta (const juce::String& name, const PresetMeta& meta);
    // Rename and delete carry the change into the slots and the identity.
    bool renameUserPreset (const juce::String& oldName, const juce::String& newName);
    bool deleteUserPreset (const juce::String& name);

    //==============================================================================================
    // A/B comparison slots. Selecting a slot captures the current setting into the current slot
    // and applies the other one as one "A/B: <letter>" undo step, click-free when the other slot
    // holds a setting; copying puts the current setting into both, without a fade or an undo step.
    void selectSlot (int slot);
    void copySlotToOther();
    SlotState captureSlot() const;
    // "A → B" while A is current, "B → A" while B is.
    juce::String copyLabel() const;

    //==============================================================================================
    // Editor state. A size > 0 is clamped to 0.75..2.0; anything else means "not set" (0).
    void setUiSize (float size);

    //==============================================================================================
    // Job queue and click-free switching.
    void schedule (std::function<void()> job, bool clickFree);
    void runPendingJobs();
    bool isAudioRunning() const;
    // True while audio blocks come in, bypassed or not: a block arrived since the stamp in
    // `lastSeen` (which it brings up to date) or within the last max(4 block durations, 100 ms).
    // The message-thread timers that serve the audio keep their pace while it holds.
    bool blocksArriving (double& lastSeen) const;
    void timerCallback() override;

    // Resting clients the timer looks at (message thread only; normally the one editor). The first
    // tick after a watch begins looks at the client, later ticks when at least restLookMs of real
    // time (the look clock's) went by since its last look (so at the rest pace whatever the timer's own pace: 2 ms
    // during a switch, 33 ms with audio) or when they found blocks coming in again after a rest.
    void watchWhileResting (RestingClient* client);
    // Ends the watch of this client; nothing when it is not watched.
    void stopWatching (const RestingClient* client);
    bool isWatching (const RestingClient* client) const;
    static constexpr double restLookMs = 0.75 * restTimerMs;

    // Audio thread, first call of every processing call: MIDI capture, block timing, bypass
    // flags and the muter's latch. No allocation, no lock.
    void beginAudioBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed) noexcept;

    // Replaces the millisecond clock (tests drive a fake one). Call before audio runs.
    void setClock (Clock clock);
    double now() const;
    // Replaces the clock that paces the resting looks, real time by default (tests drive a fake
    // one; the clock above may stand still in tests that still need the look). Message thread.
    void setLookClock (Clock clock);

    //==============================================================================================
    // Undo transactions.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    // Closes the transaction in progress; does nothing off the message thread.
    void beginUndoTransaction();
    // Sets the preset parameters and the identity as one named transaction.
    void applyState (const juce::NamedValueSet& values, const PresetIdentity& newIdentity,
                     const juce::String& transactionName);
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    // Writes every parameter's snapped value into the tree (without undo) where the tree differs.
    void syncTreeToParameters();

    //==============================================================================================
    // Plug-in state: the parameters, the preset identity, the UI size and drawer flag and the
    // MIDI map. Any thread. A blob that does not read changes nothing but dropping a pending
    // program request; a loaded state empties the slots, drops queued jobs and clears the undo
    // history. The parameter tree and the undo history belong to the message thread: a state
    // restored on another thread sets only the parameter values, the identity and the UI state
    // there and is applied whole on the message thread (by handleAsyncUpdate, unless a later
    // restore on the message thread replaces it); until then getState hands back the blob as it
    // was given. Every state getState writes is one setState reads back to the same values and
    // identity (the name as writableText gives it, at most stateLimits::maxNameBytes of it).
    void getState (juce::MemoryBlock& destination);
    void setState (const void* data, int sizeInBytes);

    //==============================================================================================
    juce::ChangeBroadcaster broadcaster;

private:
    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    juce::UndoManager& undoManager;
    juce::Identifier stateType;

public:
    MidiLearnMap midiLearn;
    StateSwitchMuter muter;

private:
    juce::CriticalSection lock;
    PresetIdentity identity { "Default", PresetSource::factory, 0 };
    std::array<SlotState, 2> slots;
    juce::ValueTree loadedState;
    std::deque<std::function<void()>> jobs;
    juce::MemoryBlock deferredState; // a state restored off the message thread; empty: none
    int deferredGeneration = 0;      // counts the blobs stored into deferredState

public:
    std::atomic<int> currentProgram { 0 };
    std::atomic<int> pendingProgram { -1 };
    std::atomic<float> uiSize { 0.0f };
    std::atomic<bool> drawerOpen { false };

private:
    // Read by the gesture callbacks, which may come on any thread.
    std::atomic<bool> suppressTransactions { false };
    std::atomic<int> gestureDepth { 0 };

    // The switch under way; message thread only.
    bool switching = false;
    int switchId = 0;
    double switchStartMs = 0.0;

    // Written by the audio thread, read by the message thread.
    std::atomic<double> lastBlockMs { noBlockMs };
    std::atomic<double> blockMs { 0.0 };

public:
    std::atomic<bool> lastBlockBypassed { false };
    std::atomic<bool> skipMuter { false };

private:
    friend struct PlatformTestAccess; // tests inspect the lock, the queue and the switch

    int programIndexOf (const PresetIdentity& identity) const;
    void load (const Target& target);
    void switchToSlot (int slot);
    void capIdleTransaction();
    void finishSwitch();
    bool recentBlock() const;
    bool restoreFromXml (const juce::XmlElement& xml); // false: not a state tree
    // The parts of a restored state that any thread may set: UI size, drawer flag, parameter
    // values (from the cleaned tree) and the identity with its program.
    void setRestoredValues (const juce::ValueTree& tree, const juce::ValueTree& values);
    void applyDeferredState();

    Clock clock;
    Clock lookClock;
    std::function<void()> tickWork;         // set once by the constructor
    struct Watch
    {
        RestingClient* client;
        double lastLookMs; // the look clock's time of the client's last look
    };
    std::vector<Watch> watches; // message thread only
    double timerSawBlockMs = noBlockMs; // the block stamp the timer saw last; message thread only
    std::atomic<float>* bypassValue = nullptr;
    std::atomic<bool> closing { false };

    JUCE_DECLARE_NON_COPYABLE (Platform)
};

static_assert (std::atomic<double>::is_always_lock_free,
               "block times are shared with the audio thread through lock-free atomics");
} // namespace morvast
