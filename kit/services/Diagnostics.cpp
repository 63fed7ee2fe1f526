#include "kit/services/Diagnostics.h"

namespace vellun::diagnostics
{
juce::String wrapperName (const juce::AudioProcessor& processor)
{
    const juce::String name = juce::AudioProcessor::getWrapperTypeDescription (processor.wrapperType);
    return name == "Undefined" ? juce::String ("CLAP") : name;
}
} // namespace vellun::diagnostics
