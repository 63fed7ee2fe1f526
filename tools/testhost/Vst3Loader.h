#pragma once

// Loading a VST3 bundle through JUCE's own VST3 hosting, as a host does. The test host and the
// side-by-side benchmark share it, so both time and test the plug-in the same way.
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace morvast::hosting
{
// The first plug-in of the bundle, created for the sample rate and block size; null with the
// reason in `error` when the bundle holds none or it does not load.
inline std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double rate, int block,
                                                            juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    auto instance = format.createInstanceFromDescription (*found[0], rate, block, error);
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in did not load";
    return instance;
}
} // namespace morvast::hosting
