// The Platform's A/B comparison slots: switching between two held settings as one undo step,
// click-free when the other slot holds a setting, and copying the current setting into both.
#include "processor/Platform.h"

#include "processor/ParameterCapture.h"
#include "processor/UndoTransactions.h"

namespace morvast
{
namespace
{
size_t slotIndex (int slot) { return static_cast<size_t> (juce::jlimit (0, 1, slot)); }
} // namespace

SlotState Platform::captureSlot() const
{
    SlotState slot;
    slot.filled = true;
    slot.values = collectParameterValues (parameters);
    const auto current = getIdentity();
    slot.name = current.name;
    slot.source = current.source;
    return slot;
}

juce::String Platform::copyLabel() const
{
    return juce::String (juce::CharPointer_UTF8 (currentSlot() == 0 ? "A \xe2\x86\x92 B" : "B \xe2\x86\x92 A"));
}

void Platform::selectSlot (int slot)
{
    const int target = juce::jlimit (0, 1, slot);
    bool clickFree = false;
    {
        const juce::ScopedLock sl (lock);
        clickFree = slots[slotIndex (target)].filled && identity.slot != target;
    }
    schedule ([this, target] { switchToSlot (target); }, clickFree);
}

void Platform::switchToSlot (int target)
{
    SlotState chosen;
    {
        const juce::ScopedLock sl (lock);
        if (identity.slot == target)
            return; // selecting the current slot does nothing

        auto& left = slots[slotIndex (identity.slot)];
        left = captureSlot();
        auto& next = slots[slotIndex (target)];
        if (! next.filled)
            next = left; // an empty slot takes the setting being left
        chosen = next;
    }
    applyState (chosen.values, { chosen.name, chosen.source, target }, slotTransactionName (target));
}

void Platform::copySlotToOther()
{
    schedule ([this] {
        const juce::ScopedLock sl (lock);
        const auto current = slotIndex (identity.slot);
        slots[current] = captureSlot();
        slots[1 - current] = slots[current];
    }, false);
}
} // namespace morvast
