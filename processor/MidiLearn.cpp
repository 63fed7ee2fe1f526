/*
 * Binds MIDI continuous controllers to processor parameters by index and turns incoming controller
 * values into parameter changes. handleMidi reads a buffer using atomics only: it can claim a
 * pending learn target for the controller it sees and it records the latest value of each mapped
 * controller. applyPendingValues later drains those values into the parameters, with host
 * notification, and raises the change notification that handleMidi only flagged. The learn, forget
 * and clear calls and restoreState edit the same atomic table, and createState and restoreState
 * move it to and from a ValueTree of CC children.
 */
#include "processor/MidiLearn.h"

#include <cmath>

namespace morvast
{
namespace
{
const juce::Identifier midiType { "MIDI" };
const juce::Identifier ccType { "CC" };
const juce::Identifier ccAttribute { "cc" };
const juce::Identifier paramAttribute { "param" };

bool isLearnableController (int cc) noexcept
{
    // Only controller numbers below the first channel-mode controller can be learnt or restored.
    return cc >= 0 && cc < MidiLearnMap::firstChannelModeController;
}

// A stored controller number as an integer, -1 when absent or not an integer. A state from
// elsewhere may hold anything: text must be a plain decimal integer (so "abc" or "1e300" do not
// quietly become controller 0 or 1), and numbers far outside the controller range come back as -1
// instead of overflowing.
int controllerNumberOf (const juce::var& value)
{
    // A missing property means "no controller", which the caller then skips.
    if (value.isVoid() || value.isUndefined())
        return -1;
    if (value.isString())
    {
        const auto text = value.toString().trim();
        const auto digits = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;
        // Allowing at most nine digits keeps getIntValue inside int range, so the 0 to 255 check
        // below sees the true number.
        if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
            return -1;
        const int number = text.getIntValue();
        return number >= 0 && number < 256 ? number : -1;
    }
    if (value.isDouble())
    {
        const double d = value;
        // Doubles in (-2, 256) are truncated toward zero: 64.7 gives 64 and -1.5 gives -1, which
        // isLearnableController then rejects.
        return (std::isfinite (d) && d > -2.0 && d < 256.0) ? static_cast<int> (d) : -1;
    }
    if (value.isInt() || value.isInt64() || value.isBool())
    {
        const auto i = static_cast<juce::int64> (value);
        return (i >= 0 && i < 256) ? static_cast<int> (i) : -1;
    }
    return -1;
}
} // namespace

MidiLearnMap::MidiLearnMap (juce::AudioProcessor& p) : processor (p)
{
    // Every controller starts unmapped, with no pending value.
    for (auto& slot : ccToParameter)
        slot.store (-1);
    for (auto& value : pendingValue)
        value.store (0.0f);
    for (auto& dirty : pendingDirty)
        dirty.store (false);
}

int MidiLearnMap::numParameters() const noexcept
{
    return processor.getParameters().size();
}

void MidiLearnMap::freeSlotsHolding (int parameterIndex) noexcept
{
    for (auto& slot : ccToParameter)
    {
        // Clears every slot that holds this parameter, so a parameter stays bound to at most one
        // controller.
        int expected = parameterIndex;
        slot.compare_exchange_strong (expected, -1);
    }
}

void MidiLearnMap::handleMidi (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        if (event.numBytes < 3 || event.data == nullptr)
            continue;
        const auto* bytes = event.data;
        // Only control-change messages on any channel pass; the low nibble, the channel, is
        // ignored.
        if ((bytes[0] & 0xf0) != 0xb0)
            continue;
        const int cc = bytes[1] & 0x7f;
        if (! isLearnableController (cc))
            continue;

        // The load comes first so that events arriving while no learn is pending do not write to
        // the atomic. The exchange then lets only one event claim the target.
        if (learnTarget.load() >= 0)
        {
            const int target = learnTarget.exchange (-1);
            // A target outside the parameter list is claimed and dropped: nothing is mapped to it.
            if (target >= 0 && target < numParameters())
            {
                // The learnt parameter's old controller, if any, is released before the new
                // binding is stored.
                freeSlotsHolding (target);
                ccToParameter[(size_t) cc].store (target);
                mapChanged.store (true);
            }
        }

        // Because the binding is stored above, the event that completes a learn also queues its
        // own value.
        if (ccToParameter[(size_t) cc].load() >= 0)
        {
            // The 7-bit value maps to 0..1: 0 gives 0, 64 gives about 0.504 and 127 gives 1. Only
            // the latest value per controller is kept until the next drain.
            pendingValue[(size_t) cc].store (static_cast<float> (bytes[2] & 0x7f) / 127.0f);
            pendingDirty[(size_t) cc].store (true);
        }
    }
}

int MidiLearnMap::applyPendingValues()
{
    const auto& parameters = processor.getParameters();
    int count = 0;

    for (int cc = 0; cc < numControllers; ++cc)
    {
        // Taking the flag here means a value that arrives during the drain is kept for the next
        // call.
        if (! pendingDirty[(size_t) cc].exchange (false))
            continue;

        const int index = ccToParameter[(size_t) cc].load();
        if (index < 0 || index >= parameters.size())
            continue; // the mapping went away after the capture

        auto* parameter = parameters.getUnchecked (index);
        float v = pendingValue[(size_t) cc].load();
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& range = ranged->getNormalisableRange();
            // Snapping through the real range makes stepped and choice parameters land on legal
            // values; the normalised result is what gets compared and set.
            v = range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, v))));
        }

        // Unchanged values are skipped, so the count holds only parameters that really moved, each
        // inside its own one-step gesture.
        if (! juce::approximatelyEqual (v, parameter->getValue()))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (v);
            parameter->endChangeGesture();
            ++count;
        }
    }

    // The flag is set by handleMidi, but the notification itself is only sent from here.
    if (mapChanged.exchange (false))
        changed();
    return count;
}

void MidiLearnMap::startLearn (const juce::String& parameterId)
{
    const int index = indexOfParameter (parameterId);
    if (index < 0)
        return;
    // A new target replaces any learn still pending.
    learnTarget.exchange (index);
    changed();
}

void MidiLearnMap::cancelLearn()
{
    // A notification is sent only when a learn was actually pending.
    if (learnTarget.exchange (-1) >= 0)
        changed();
}

void MidiLearnMap::forget (const juce::String& parameterId)
{
    const int index = indexOfParameter (parameterId);
    if (index < 0)
        return;
    // Stopping at the first match relies on each parameter holding at most one controller.
    for (auto& slot : ccToParameter)
    {
        int expected = index;
        if (slot.compare_exchange_strong (expected, -1))
        {
            changed();
            return;
        }
    }
}

void MidiLearnMap::clearAll()
{
    for (auto& slot : ccToParameter)
        slot.store (-1);
    learnTarget.store (-1);
    changed();
}

int MidiLearnMap::ccForParameter (const juce::String& parameterId) const
{
    const int index = indexOfParameter (parameterId);
    if (index < 0)
        return -1;
    // Returns the lowest controller bound to the parameter.
    for (int cc = 0; cc < numControllers; ++cc)
        if (ccToParameter[(size_t) cc].load() == index)
            return cc;
    return -1;
}

juce::String MidiLearnMap::learnTargetId() const
{
    return parameterIdAt (learnTarget.load());
}

std::vector<MidiMapping> MidiLearnMap::getMappings() const
{
    std::vector<MidiMapping> mappings;
    for (int cc = 0; cc < numControllers; ++cc)
    {
        const int index = ccToParameter[(size_t) cc].load();
        if (index < 0)
            continue;
        auto id = parameterIdAt (index);
        // Parameters without an ID are left out, so they are never saved. The mappings come out in
        // ascending controller order.
        if (id.isNotEmpty())
            mappings.push_back ({ cc, std::move (id) });
    }
    return mappings;
}

juce::String MidiLearnMap::parameterIdAt (int index) const
{
    const auto& parameters = processor.getParameters();
    if (index < 0 || index >= parameters.size())
        return {};
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters.getUnchecked (index)))
        return withId->paramID;
    return {};
}

int MidiLearnMap::indexOfParameter (const juce::String& parameterId) const
{
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters.getUnchecked (i)))
            if (withId->paramID == parameterId)
                return i;
    return -1;
}

juce::ValueTree MidiLearnMap::createState() const
{
    juce::ValueTree tree (midiType);
    for (const auto& mapping : getMappings())
    {
        juce::ValueTree child (ccType);
        child.setProperty (ccAttribute, mapping.cc, nullptr);
        child.setProperty (paramAttribute, mapping.parameterId, nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

void MidiLearnMap::restoreState (const juce::ValueTree& tree)
{
    // The old table and any pending learn are cleared before the state is read, so an empty tree
    // clears every binding.
    for (auto& slot : ccToParameter)
        slot.store (-1);
    learnTarget.store (-1);

    for (const auto& child : tree)
    {
        const int cc = controllerNumberOf (child.getProperty (ccAttribute));
        const int index = indexOfParameter (child.getProperty (paramAttribute).toString());
        // Entries with a bad controller number or an unknown parameter ID are skipped without
        // error.
        if (! isLearnableController (cc) || index < 0)
            continue;
        // When two entries name the same parameter, or the same controller, the later entry wins.
        freeSlotsHolding (index);
        ccToParameter[(size_t) cc].store (index);
    }
    // The notification is sent once, whether or not any entry was used.
    changed();
}
} // namespace morvast
