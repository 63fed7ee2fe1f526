// A small bridge from CLAP to any juce::AudioProcessor. A plug-in module links this library,
// defines moduleDefinition() (its descriptor texts and how to make its processor) and exports
// clap_entry pointing at the three entry functions below:
//
//     extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
//         CLAP_VERSION_INIT, vellun::clapbridge::entryInit,
//         vellun::clapbridge::entryDeinit, vellun::clapbridge::entryGetFactory };
//
// The processor sees the wrapper type "Undefined": the framework has no CLAP wrapper type.
#pragma once

#include <clap/entry.h>

#include <memory>

namespace juce
{
class AudioProcessor;
}

namespace vellun::clapbridge
{
struct ModuleDefinition
{
    const char* id          = nullptr; // reverse-domain identifier, never changes
    const char* name        = nullptr;
    const char* vendor      = "";
    const char* url         = "";
    const char* manualUrl   = "";
    const char* supportUrl  = "";
    const char* version     = "";
    const char* description = "";
    const char* const* features = nullptr; // null-terminated list
    std::unique_ptr<juce::AudioProcessor> (*createProcessor)() = nullptr;
};

// Defined once by every module that links the bridge.
const ModuleDefinition& moduleDefinition();

bool entryInit (const char* pluginPath);
void entryDeinit();
const void* entryGetFactory (const char* factoryId);
} // namespace vellun::clapbridge
