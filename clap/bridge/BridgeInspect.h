// A small read-only extension of our own through which a host (in practice our test host) can
// see how the bridge has set up the processor behind a CLAP instance. Plain C, so a host needs
// nothing but this header. Hosts that do not know the id simply never ask for it.
#pragma once

#include <clap/plugin.h>

static CLAP_CONSTEXPR const char VELLUN_EXT_BRIDGE_INSPECT[] = "com.vellun.bridge-inspect/1";

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vellun_bridge_inspect_info
{
    char     wrapper_type[32];     // the framework's description of the processor's wrapper type
    char     processor_name[64];   // the processor's own name
    bool     non_realtime;         // what the processor answers to isNonRealtime
    bool     active;               // between activate and deactivate
    double   sample_rate;          // the processor's sample rate (0 before the first activation)
    int32_t  block_size;           // the processor's maximum block size
    int32_t  latency_samples;      // the processor's current latency
    uint32_t enabled_input_buses;  // bit b set: input bus b (CLAP input port b) is enabled
    uint32_t enabled_output_buses; // bit b set: output bus b is enabled
    uint32_t editor_open;          // 1 while the editor exists
} vellun_bridge_inspect_info_t;

typedef struct vellun_bridge_inspect
{
    // [main-thread] fills info and returns true
    bool (CLAP_ABI* get) (const clap_plugin_t* plugin, vellun_bridge_inspect_info_t* info);
} vellun_bridge_inspect_t;

#ifdef __cplusplus
}
#endif
