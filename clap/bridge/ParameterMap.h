// The processor's parameters as CLAP sees them: stable 32-bit ids, plain ranges in the
// parameters' own units, flags, and the conversions between plain values, the framework's
// normalised values and the parameters' own texts.
#pragma once

#include <clap/ext/params.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace vellun::clapbridge
{
struct ParamSlot
{
    juce::AudioProcessorParameter* parameter = nullptr;
    juce::RangedAudioParameter* ranged = nullptr; // null for parameters without a range
    int index = 0;                                 // the processor's parameter index
    clap_id id = CLAP_INVALID_ID;
    uint32_t flags = 0;
    bool stepped = false;
    int discreteSteps = 0;                         // for stepped parameters without a range
    double minPlain = 0.0, maxPlain = 1.0;

    double toPlain (float normalised) const;
    float toNormalised (double plain) const;
};

class ParameterMap
{
public:
    // Fails (false) when two parameters hash to the same id or one hashes to CLAP_INVALID_ID:
    // ids must stay what they are, so a clash cannot be resolved by renumbering.
    bool build (juce::AudioProcessor& processorToMap);

    uint32_t size() const noexcept { return static_cast<uint32_t> (slots.size()); }
    const ParamSlot* atIndex (uint32_t index) const noexcept;
    const ParamSlot* find (clap_id id) const noexcept;
    // The cookie is a slot pointer that we handed out; anything else falls back to the id.
    const ParamSlot* find (clap_id id, const void* cookie) const noexcept;
    const ParamSlot* forProcessorIndex (int processorIndex) const noexcept;

    bool fillInfo (uint32_t index, clap_param_info_t& info) const;
    bool valueToText (clap_id id, double plain, char* display, uint32_t size) const;
    // The plain value the parameter's own parser reads from the host's text; false, with plain
    // untouched, for an unknown id, a text that is not UTF-8 (strict rules) or blank, or a value
    // that is not finite.
    bool textToValue (clap_id id, const char* display, double& plain) const;

    // The id of a parameter ID text: the framework's 32-bit string hash.
    static clap_id idFor (const juce::String& parameterId);

private:
    juce::AudioProcessor* processor = nullptr;
    std::vector<ParamSlot> slots;
    std::vector<std::pair<clap_id, uint32_t>> byId;    // sorted by id
    std::vector<int> slotOfProcessorIndex;             // -1 when the index has no slot
};

// Copies UTF-8 text into a fixed buffer without cutting a character in half.
void copyText (const juce::String& text, char* destination, size_t capacity);
} // namespace vellun::clapbridge
