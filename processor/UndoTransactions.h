#pragma once

#include "processor/Platform.h"

namespace morvast
{
// Names of the transactions that change the sound as a whole. Undoing or redoing one of them
// runs click-free; gesture transactions have no name.
inline constexpr const char* presetTransactionPrefix = "Preset: ";
inline constexpr const char* slotTransactionPrefix = "A/B: ";

// "Preset: " + the preset's name.
juce::String presetTransactionName (const juce::String& presetName);

// "A/B: A" for slot 0, "A/B: B" for slot 1.
juce::String slotTransactionName (int slot);

// True when the name starts with "Preset: " or "A/B: " (case-sensitive).
bool isClickFreeTransaction (const juce::String& transactionName);

// True on the message thread of a running message manager. Transaction boundaries and the
// tree flush happen only there.
bool isOnMessageThread();

// Sets an atomic flag (the Platform's suppressTransactions) for a scope and restores the previous
// value, also when unwinding.
class ScopedFlag
{
public:
    ScopedFlag (std::atomic<bool>& f, bool value) : flag (f), saved (f.exchange (value)) {}
    ~ScopedFlag() { flag.store (saved); }

private:
    std::atomic<bool>& flag;
    const bool saved;
    JUCE_DECLARE_NON_COPYABLE (ScopedFlag)
};

// Undoable change of the preset identity. Never merges with another action.
class Platform::IdentityAction final : public juce::UndoableAction
{
public:
    IdentityAction (Platform& platform, PresetIdentity before, PresetIdentity after);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 1; }
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction*) override { return nullptr; }

private:
    Platform& platform;
    PresetIdentity before;
    PresetIdentity after;
};
} // namespace morvast
