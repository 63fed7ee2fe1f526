#include "ParameterMap.h"

#include "kit/services/TextRules.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vellun::clapbridge
{
namespace
{
bool isWhole (double v)
{
    return std::isfinite (v) && v == std::floor (v);
}
} // namespace

void copyText (const juce::String& text, char* destination, size_t capacity)
{
    if (destination == nullptr || capacity == 0)
        return;

    const char* utf8 = text.toRawUTF8();
    size_t length = std::strlen (utf8);
    if (length >= capacity)
    {
        length = capacity - 1;
        // step back over continuation bytes so that no character is cut
        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
            --length;
    }
    std::memcpy (destination, utf8, length);
    destination[length] = '\0';
}

clap_id ParameterMap::idFor (const juce::String& parameterId)
{
    return static_cast<clap_id> (static_cast<uint32_t> (parameterId.hashCode()));
}

double ParamSlot::toPlain (float normalised) const
{
    const float n = juce::jlimit (0.0f, 1.0f, normalised);
    double plain;
    if (ranged != nullptr)
        plain = ranged->getNormalisableRange().convertFrom0to1 (n);
    else if (stepped)
        plain = static_cast<double> (n) * (discreteSteps - 1);
    else
        plain = n;

    return stepped ? std::round (plain) : plain;
}

float ParamSlot::toNormalised (double plain) const
{
    double v = juce::jlimit (minPlain, maxPlain, plain);
    if (stepped)
        v = std::round (v);

    if (ranged != nullptr)
        return juce::jlimit (0.0f, 1.0f, ranged->getNormalisableRange().convertTo0to1 (static_cast<float> (v)));
    if (stepped)
        return static_cast<float> (v / (discreteSteps - 1));
    return static_cast<float> (v);
}

bool ParameterMap::build (juce::AudioProcessor& processorToMap)
{
    processor = &processorToMap;
    slots.clear();
    byId.clear();
    const auto& parameters = processor->getParameters();
    const auto* bypass = processor->getBypassParameter();
    slotOfProcessorIndex.assign (static_cast<size_t> (parameters.size()), -1);

    for (auto* parameter : parameters)
    {
        ParamSlot slot;
        slot.parameter = parameter;
        slot.index = parameter->getParameterIndex();
        slot.ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            slot.id = idFor (hosted->getParameterID());
        else
            slot.id = idFor (juce::String (slot.index)); // no ID of its own: stable only while the order stays

        const bool discrete = parameter->isDiscrete() || parameter->isBoolean();
        if (slot.ranged != nullptr)
        {
            const auto& range = slot.ranged->getNormalisableRange();
            slot.minPlain = range.start;
            slot.maxPlain = range.end;
            // Stepped in CLAP's sense: every plain value is a whole number (choices, switches,
            // integer parameters, or any range that moves in whole steps).
            const bool wholeSteps = range.interval >= 1.0f && isWhole (range.interval);
            slot.stepped = isWhole (range.start) && isWhole (range.end) && (discrete || wholeSteps);
        }
        else if (discrete && parameter->getNumSteps() >= 2)
        {
            slot.stepped = true;
            slot.discreteSteps = parameter->getNumSteps();
            slot.minPlain = 0.0;
            slot.maxPlain = slot.discreteSteps - 1;
        }

        if (slot.stepped)
            slot.flags |= CLAP_PARAM_IS_STEPPED;
        if (parameter->isAutomatable())
            slot.flags |= CLAP_PARAM_IS_AUTOMATABLE;
        if (parameter == bypass && slot.stepped && slot.minPlain == 0.0 && slot.maxPlain == 1.0)
            slot.flags |= CLAP_PARAM_IS_BYPASS;

        if (slot.id == CLAP_INVALID_ID)
            return false;
        slots.push_back (slot);
    }

    for (uint32_t i = 0; i < slots.size(); ++i)
    {
        byId.emplace_back (slots[i].id, i);
        if (slots[i].index >= 0 && static_cast<size_t> (slots[i].index) < slotOfProcessorIndex.size())
            slotOfProcessorIndex[static_cast<size_t> (slots[i].index)] = static_cast<int> (i);
    }
    std::sort (byId.begin(), byId.end());
    const auto clash = std::adjacent_find (byId.begin(), byId.end(),
                                           [] (const auto& a, const auto& b) { return a.first == b.first; });
    return clash == byId.end();
}

const ParamSlot* ParameterMap::atIndex (uint32_t index) const noexcept
{
    return index < slots.size() ? &slots[index] : nullptr;
}

const ParamSlot* ParameterMap::find (clap_id id) const noexcept
{
    const auto it = std::lower_bound (byId.begin(), byId.end(), std::make_pair (id, uint32_t (0)));
    if (it == byId.end() || it->first != id)
        return nullptr;
    return &slots[it->second];
}

const ParamSlot* ParameterMap::find (clap_id id, const void* cookie) const noexcept
{
    if (cookie != nullptr && ! slots.empty())
    {
        const auto* slot = static_cast<const ParamSlot*> (cookie);
        // Only trust a cookie that points at one of our slots and agrees with the id.
        if (slot >= slots.data() && slot < slots.data() + slots.size() && slot->id == id)
            return slot;
    }
    return find (id);
}

const ParamSlot* ParameterMap::forProcessorIndex (int processorIndex) const noexcept
{
    if (processorIndex < 0 || static_cast<size_t> (processorIndex) >= slotOfProcessorIndex.size())
        return nullptr;
    const int slot = slotOfProcessorIndex[static_cast<size_t> (processorIndex)];
    return slot >= 0 ? &slots[static_cast<size_t> (slot)] : nullptr;
}

bool ParameterMap::fillInfo (uint32_t index, clap_param_info_t& info) const
{
    const auto* slot = atIndex (index);
    if (slot == nullptr)
        return false;

    std::memset (&info, 0, sizeof (info));
    info.id = slot->id;
    info.flags = slot->flags;
    info.cookie = const_cast<ParamSlot*> (slot);
    copyText (slot->parameter->getName (CLAP_NAME_SIZE - 1), info.name, sizeof (info.name));

    // The module path is the chain of parameter groups, outermost first.
    juce::StringArray groups;
    for (const auto* group : processor->getParameterTree().getGroupsForParameter (slot->parameter))
        groups.add (group->getName());
    copyText (groups.joinIntoString ("/"), info.module, sizeof (info.module));

    info.min_value = slot->minPlain;
    info.max_value = slot->maxPlain;
    info.default_value = slot->toPlain (slot->parameter->getDefaultValue());
    return true;
}

bool ParameterMap::valueToText (clap_id id, double plain, char* display, uint32_t size) const
{
    const auto* slot = find (id);
    if (slot == nullptr || display == nullptr || size == 0 || ! std::isfinite (plain))
        return false;

    const float normalised = slot->toNormalised (plain);
    copyText (slot->parameter->getText (normalised, static_cast<int> (size) - 1), display, size);
    return true;
}

bool ParameterMap::textToValue (clap_id id, const char* display, double& plain) const
{
    const auto* slot = find (id);
    if (slot == nullptr || display == nullptr)
        return false;

    // The host's text is read only when it is UTF-8 by the strict rules: a string the framework
    // makes of other bytes holds other text than the host sent (a U+FFFD for each broken
    // sequence, an encoded surrogate kept), and one made without a length was once written past
    // its room. The string is made from the checked bytes by their length.
    const auto checked = vellun::text::strictUtf8 (display);
    if (! checked.has_value() || checked->size() > static_cast<size_t> (std::numeric_limits<int>::max()))
        return false;
    const auto text = juce::String::fromUTF8 (checked->data(), static_cast<int> (checked->size())).trim();
    if (text.isEmpty())
        return false;

    // The parameter's own parser decides what a text means (the product's parameters trim it
    // themselves, as they do a VST3 host's text); the result is held in range.
    const float normalised = slot->parameter->getValueForText (text);
    if (! std::isfinite (normalised))
        return false;

    plain = slot->toPlain (normalised);
    return true;
}
} // namespace vellun::clapbridge
