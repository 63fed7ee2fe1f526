/*
 * Exposes the module's one plug-in to a CLAP host through the plug-in factory. The descriptor is
 * built once from moduleDefinition(), the factory lists exactly that descriptor at index 0, and
 * createPlugin hands a matching request to PluginInstance::create. entryInit only checks that the
 * definition carries an id, a name and a processor factory. entryGetFactory answers only the
 * plug-in factory id.
 */
#include "ClapBridge.h"

#include "PluginInstance.h"

#include <clap/plugin-factory.h>

#include <cstring>

namespace vellun::clapbridge
{
namespace
{
const clap_plugin_descriptor_t& descriptor()
{
    // Built on first use and kept for the module's lifetime, so the pointer pluginDescriptor
    // returns stays valid. Its text fields are the module definition's own pointers, not copies.
    static const clap_plugin_descriptor_t d = []
    {
        // Used when the module gives no features, so the host reads an empty list rather than a
        // null pointer.
        static const char* const noFeatures[] = { nullptr };
        const auto& m = moduleDefinition();
        clap_plugin_descriptor_t result {};
        result.clap_version = CLAP_VERSION;
        result.id = m.id;
        result.name = m.name;
        result.vendor = m.vendor;
        result.url = m.url;
        result.manual_url = m.manualUrl;
        result.support_url = m.supportUrl;
        result.version = m.version;
        result.description = m.description;
        // The descriptor's field is not const-qualified; nobody writes through it.
        result.features = const_cast<const char**> (m.features != nullptr ? m.features : noFeatures);
        return result;
    }();
    return d;
}

uint32_t pluginCount (const clap_plugin_factory_t*)
{
    return 1;
}

const clap_plugin_descriptor_t* pluginDescriptor (const clap_plugin_factory_t*, uint32_t index)
{
    return index == 0 ? &descriptor() : nullptr;
}

const clap_plugin_t* createPlugin (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId)
{
    // A null host or id, a definition without an id, or any other id gets no instance.
    if (host == nullptr || pluginId == nullptr || descriptor().id == nullptr || std::strcmp (pluginId, descriptor().id) != 0)
        return nullptr;
    if (! clap_version_is_compatible (host->clap_version))
        return nullptr;
    // Both the id and the host's CLAP version have been checked by now.
    return PluginInstance::create (host, &descriptor());
}

const clap_plugin_factory_t factory { pluginCount, pluginDescriptor, createPlugin };
} // namespace

bool entryInit (const char*)
{
    const auto& m = moduleDefinition();
    // The plug-in path is ignored. Loading fails only when the definition lacks an id, a name or a
    // processor factory.
    return m.id != nullptr && m.name != nullptr && m.createProcessor != nullptr;
}

// Nothing to release: the descriptor and the factory are static.
void entryDeinit() {}

const void* entryGetFactory (const char* factoryId)
{
    // Only the plug-in factory is offered. Any other id, or a null one, gets null.
    if (factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &factory;
    return nullptr;
}
} // namespace vellun::clapbridge
