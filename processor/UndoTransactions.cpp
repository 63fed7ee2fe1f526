// The Platform's undo transactions: where one undo step ends and the next begins, the named
// transactions of preset loads and slot switches, and undo and redo as jobs of the queue.
#include "processor/UndoTransactions.h"

#include "processor/ParameterCapture.h"

#include <cmath>

namespace morvast
{
juce::String presetTransactionName (const juce::String& presetName)
{
    return juce::String (presetTransactionPrefix) + presetName;
}

juce::String slotTransactionName (int slot)
{
    // Any slot other than 0, negative ones included, is named B.
    return juce::String (slotTransactionPrefix) + (slot == 0 ? "A" : "B");
}

bool isOnMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    // Without a message manager this is false, so beginUndoTransaction then does nothing.
    return mm != nullptr && mm->isThisTheMessageThread();
}

bool isClickFreeTransaction (const juce::String& transactionName)
{
    return transactionName.startsWith (presetTransactionPrefix) || transactionName.startsWith (slotTransactionPrefix);
}

//==================================================================================================
Platform::IdentityAction::IdentityAction (Platform& p, PresetIdentity b, PresetIdentity a)
    : platform (p), before (std::move (b)), after (std::move (a))
{
}

bool Platform::IdentityAction::perform()
{
    // undoManager.perform calls this at once, which is how applyState's new identity takes effect;
    // undo puts back the identity taken before.
    platform.setIdentity (after, true);
    return true;
}

bool Platform::IdentityAction::undo()
{
    platform.setIdentity (before, true);
    return true;
}

//==================================================================================================
void Platform::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int)
{
    // Both the begin and the end of a gesture close the transaction in progress, so each gesture
    // becomes its own undo step unless applyState has suppressed the boundaries.
    gestureDepth.fetch_add (1);
    if (! suppressTransactions.load())
        beginUndoTransaction();
}

void Platform::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int)
{
    // Never below zero, even for an end without a begin.
    int depth = gestureDepth.load();
    // compare_exchange_weak reloads depth when it fails, so the loop retries with the current
    // count and never takes it below zero.
    while (depth > 0 && ! gestureDepth.compare_exchange_weak (depth, depth - 1))
    {
    }
    if (! suppressTransactions.load())
        beginUndoTransaction();
}

void Platform::beginUndoTransaction()
{
    if (! isOnMessageThread())
        return;
    // Writing the parameters into the tree records changes not yet written in the transaction
    // in progress before it is closed.
    parameters.copyState();
    undoManager.beginNewTransaction();
}

void Platform::applyState (const juce::NamedValueSet& values, const PresetIdentity& newIdentity,
                           const juce::String& transactionName)
{
    // The first call closes whatever changed before, so the named transaction that follows holds
    // only this preset or slot change.
    beginUndoTransaction();
    undoManager.beginNewTransaction (transactionName);

    {
        // With the flag set, the gestures below only move gestureDepth and start no transaction,
        // keeping every parameter change in the one named step.
        const ScopedFlag suppress (suppressTransactions, true);

        PresetIdentity before;
        {
            const juce::ScopedLock sl (lock);
            before = identity;
        }
        if (before != newIdentity)
            undoManager.perform (new IdentityAction (*this, before, newIdentity));

        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            if (ranged == nullptr || ! isPresetParameter (*ranged))
                continue;
            const auto& range = ranged->getNormalisableRange();
            // Snapping before normalising brings an out-of-range or off-step stored value onto one
            // the parameter can take.
            const float target = range.convertTo0to1 (range.snapToLegalValue (snapshotValue (*ranged, values)));
            // A value that is not a number counts as different.
            if (std::abs (target - ranged->getValue()) <= 1.0e-6f)
                continue;
            ranged->beginChangeGesture();
            ranged->setValueNotifyingHost (target);
            ranged->endChangeGesture();
        }
    }

    // Closes the named transaction so that later edits start a step of their own.
    beginUndoTransaction();
}

void Platform::undo()
{
    beginUndoTransaction();
    // The description is read before scheduling because the job runs later; a preset or slot step
    // asks schedule for the click-free path, a gesture step does not.
    const auto name = undoManager.getUndoDescription();
    schedule ([this] {
        if (undoManager.undo())
            syncTreeToParameters();
    }, isClickFreeTransaction (name));
}

void Platform::redo()
{
    beginUndoTransaction();
    const auto name = undoManager.getRedoDescription();
    schedule ([this] {
        if (undoManager.redo())
            syncTreeToParameters();
    }, isClickFreeTransaction (name));
}

bool Platform::canUndo() const { return undoManager.canUndo(); }
bool Platform::canRedo() const { return undoManager.canRedo(); }

void Platform::syncTreeToParameters()
{
    static const juce::Identifier idAttribute ("id");
    static const juce::Identifier valueAttribute ("value");

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        auto child = parameters.state.getChildWithProperty (idAttribute, ranged->getParameterID());
        if (! child.isValid() || ! child.hasProperty (valueAttribute))
            continue;
        const auto& range = ranged->getNormalisableRange();
        // The value is clamped to 0..1, converted to its plain range and snapped, so the tree
        // holds the plain value the parameter reports.
        const float current = range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, ranged->getValue())));
        const auto stored = static_cast<float> (child.getProperty (valueAttribute));
        if (! juce::approximatelyEqual (stored, current))
            child.setProperty (valueAttribute, static_cast<double> (current), nullptr);
    }
}

void Platform::capIdleTransaction()
{
    // A transaction with no gesture boundaries is closed once it holds 256 actions, so one undo
    // step cannot grow without end.
    if (undoManager.getNumActionsInCurrentTransaction() >= 256)
        undoManager.beginNewTransaction();
}
} // namespace morvast
