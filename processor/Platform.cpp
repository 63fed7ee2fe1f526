#include "processor/Platform.h"
#include "processor/ParameterIds.h"

namespace morvast
{
namespace
{
// Parameters that loads never carry or change.
bool isNonPresetParameter (const juce::String& id)
{
    for (const char* other : { ids::meter, ids::bypass, ids::os, ids::extSc, ids::scListen, ids::delta,
                               ids::unitSerial, ids::tolerance })
        if (id == other)
            return true;
    return false;
}
} // namespace

Platform::Platform (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& tree, juce::UndoManager& undo)
    : processor (p), parameters (tree), undoManager (undo)
{
}

Platform::~Platform() { cancelPendingUpdate(); }

void Platform::beginAudioBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&, bool bypassed) noexcept
{
    skipMuter = bypassed;
}

int Platform::getNumPrograms() const { return 1; }

juce::String Platform::getProgramName (int index) const { return index == 0 ? "Default" : juce::String(); }

void Platform::loadProgram (int index, bool)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    for (auto* parameter : processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (withId == nullptr || isNonPresetParameter (withId->getParameterID()))
            continue;
        const float target = withId->getDefaultValue();
        if (std::abs (withId->getValue() - target) > 1.0e-6f)
        {
            withId->beginChangeGesture();
            withId->setValueNotifyingHost (target);
            withId->endChangeGesture();
        }
    }
    currentProgram = index;
}

void Platform::handleAsyncUpdate()
{
    const int index = pendingProgram.exchange (-1);
    if (index >= 0 && index != currentProgram.load())
        loadProgram (index, false);
}

void Platform::getState (juce::MemoryBlock& destination)
{
    if (auto xml = parameters.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

void Platform::setState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    undoManager.clearUndoHistory();
}
} // namespace morvast
