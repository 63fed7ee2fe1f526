// MORVAST-36.clap: the module's descriptor and processor, handed to the bridge.
#include "ClapBridge.h"

#include <clap/plugin-features.h>

#include <juce_audio_processors/juce_audio_processors.h>

// The processor layer's factory function (the framework's plug-in entry for every format).
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace vellun::clapbridge
{
const ModuleDefinition& moduleDefinition()
{
    static const char* const features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_COMPRESSOR,
                                            CLAP_PLUGIN_FEATURE_STEREO, nullptr };
    static const ModuleDefinition definition = []
    {
        ModuleDefinition d;
        d.id = "com.vellun.morvast36";
        d.name = "MORVAST-36";
        d.vendor = "Vellun DSP";
        d.version = "1.0.1";
        d.description = "Stereo optical compressor";
        d.features = features;
        d.createProcessor = [] { return std::unique_ptr<juce::AudioProcessor> (createPluginFilter()); };
        return d;
    }();
    return definition;
}
} // namespace vellun::clapbridge

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    vellun::clapbridge::entryInit,
    vellun::clapbridge::entryDeinit,
    vellun::clapbridge::entryGetFactory,
};
