#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace morvast
{
// One learned controller: its number (0..119) and the ID of the parameter it moves.
struct MidiMapping
{
    int cc = -1;
    juce::String parameterId;
};

// MIDI learn: ties MIDI controllers to parameters. The audio thread captures controller messages
// into lock-free slots (handleMidi); the message thread applies the captured values to the
// parameters inside change gestures (applyPendingValues). A parameter is addressed by its index
// in the processor's parameter list. The MIDI channel is ignored, controller numbers 120..127
// (the channel-mode messages) never map, and one parameter has at most one controller.
//
// Every field but `processor` and `broadcaster` is atomic: the two threads share them without a
// lock. The learn target is claimed with an exchange so exactly one controller message wins it;
// other controllers mapped to the target are freed with compare-and-swap so a slot the message
// thread changed in between is left alone. A value is stored before its dirty flag is set, and
// the flag is cleared before the value is read.
class MidiLearnMap
{
public:
    static constexpr int numControllers = 128;
    static constexpr int firstChannelModeController = 120;

    explicit MidiLearnMap (juce::AudioProcessor& processor);

    // Audio thread, every block (bypassed or not): captures controller changes. No allocation,
    // no lock; costs nothing for blocks without controller messages.
    void handleMidi (const juce::MidiBuffer& midi) noexcept;

    // Message thread: sets every parameter whose controller sent a value since the last call,
    // each inside its own change gesture, and sends a change message when the audio thread
    // changed the mapping. Returns the number of parameters set.
    int applyPendingValues();

    // Message thread. A parameter ID that names no parameter is ignored.
    void startLearn (const juce::String& parameterId);
    void cancelLearn();
    void forget (const juce::String& parameterId);
    void clearAll();
    int ccForParameter (const juce::String& parameterId) const;
    juce::String learnTargetId() const;
    std::vector<MidiMapping> getMappings() const;

    // Any thread.
    juce::String parameterIdAt (int index) const;
    int indexOfParameter (const juce::String& parameterId) const;

    // The map's form in the plug-in state: "MIDI" with one "CC" child ("cc", "param") per
    // mapping, in controller order.
    juce::ValueTree createState() const;

    // Replaces the whole map (and drops the learn target) with the mappings of a "MIDI" tree.
    // Children naming no parameter or a controller outside 0..119 are skipped; a later child
    // mapping the same parameter or controller wins. Always sends a change message.
    void restoreState (const juce::ValueTree& tree);

    // The editor listens here; every change of the mapping or the learn target is announced.
    juce::ChangeBroadcaster broadcaster;

private:
    juce::AudioProcessor& processor;

public:
    std::array<std::atomic<int>, numControllers> ccToParameter;   // parameter index per controller, -1 none
    std::array<std::atomic<float>, numControllers> pendingValue;  // last value as value / 127
    std::array<std::atomic<bool>, numControllers> pendingDirty;   // a value waits to be applied
    std::atomic<int> learnTarget { -1 };                          // parameter waiting for a controller
    std::atomic<bool> mapChanged { false };                       // the audio thread changed the map

private:
    int numParameters() const noexcept;
    void freeSlotsHolding (int parameterIndex) noexcept;
    void changed() { broadcaster.sendChangeMessage(); }

    JUCE_DECLARE_NON_COPYABLE (MidiLearnMap)
};

static_assert (std::atomic<int>::is_always_lock_free && std::atomic<float>::is_always_lock_free
                   && std::atomic<bool>::is_always_lock_free,
               "MIDI learn shares its slots with the audio thread through lock-free atomics");
} // namespace morvast
