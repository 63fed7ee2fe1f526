/*
 * Wraps one framework AudioProcessor as one CLAP plug-in instance. The host holds the plugin
 * struct, whose plugin_data leads back to the instance, and Calls turns each C entry point and
 * extension table into a member call. init creates the processor, its parameter map, ports and
 * event-loop link; activate fixes the bus layout, routes and buffers. process copies host audio
 * through a scratch buffer, splits blocks at parameter events and drains a queue of the
 * processor's own parameter changes to the host. Processor notices, state streams and the embedded
 * X11 editor are handled on the main thread, with atomic flags and request_callback carrying work
 * there from other threads.
 */
#include "PluginInstance.h"

#include "ClapBridge.h"
#include "StateFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>

namespace vellun::clapbridge
{
namespace
{
// Which instance, if any, is inside process() or flush() on this thread, which one is
// forwarding a host change to the processor's listeners (and for which parameter), and which one
// is loading a state. Listener calls that these explain are not sent back to the host.
thread_local const void* processingOwner = nullptr;
// Set by applyHostValue, together with echoIndex, around its listener call. Only that one
// parameter's echo is dropped; other parameters changed by the processor's listeners still reach
// the host.
thread_local const void* echoOwner = nullptr;
// -1 means no parameter is being forwarded.
thread_local int echoIndex = -1;
// Set while setStateInformation runs, so values changed by loading are not queued. loadState asks
// the host to rescan values afterwards.
thread_local const void* loadingOwner = nullptr;

// Sets a thread_local owner slot for one scope and restores its previous value on exit, so nested
// scopes on one thread, of the same or different instances, unwind in order.
struct ScopedOwner
{
    ScopedOwner (const void*& slot, const void* owner) : slot (slot), previous (slot) { slot = owner; }
    ~ScopedOwner() { slot = previous; }
    const void*& slot;
    const void* previous;
};

// False when either text is null, so a null api or id from the host never matches.
bool sameText (const char* a, const char* b)
{
    return a != nullptr && b != nullptr && std::strcmp (a, b) == 0;
}

// The simplest fraction for a positive ratio (its continued-fraction convergent that matches it
// closely), so that an editor of 1000 by 560 reports 25:14 rather than an approximation.
std::pair<uint32_t, uint32_t> asFraction (double ratio)
{
    // The convergent recurrence h = a*h1 + h2 and k = a*k1 + k2 starts from h1=1, h2=0, k1=0,
    // k2=1.
    uint64_t numerator = 1, previousNumerator = 0, denominator = 0, previousDenominator = 1;
    double rest = ratio;
    // Example, 1000/560 = 1.7857: the terms 1, 1, 3, 1, 2 give 1/1, 2/1, 7/4, 9/5, then 25/14,
    // which matches, and the loop ends.
    for (int term = 0; term < 40; ++term)
    {
        const double whole = std::floor (rest);
        const auto a = static_cast<uint64_t> (whole);
        const uint64_t nextNumerator = a * numerator + previousNumerator;
        const uint64_t nextDenominator = a * denominator + previousDenominator;
        // Stops before a convergent's numerator or denominator passes a million, so the last one
        // kept fits uint32_t.
        if (nextNumerator > 1000000 || nextDenominator > 1000000)
            break;
        previousNumerator = std::exchange (numerator, nextNumerator);
        previousDenominator = std::exchange (denominator, nextDenominator);
        // Ends on a match within a relative 1e-9, or when the fractional rest is too small for its
        // reciprocal to mean anything.
        if (std::fabs (double (numerator) / double (denominator) - ratio) <= 1e-9 * ratio || rest - whole < 1e-12)
            break;
        rest = 1.0 / (rest - whole);
    }
    // The denominator stays 0 only when the first term already breaks the limit (a ratio above a
    // million); 1:1 is reported then.
    if (denominator == 0)
        return { 1, 1 };
    return { static_cast<uint32_t> (numerator), static_cast<uint32_t> (denominator) };
}
} // namespace

//==============================================================================
// The editor sits in a plain component of ours that goes onto the host's window: the editor can
// then carry the framework's host-scale transform, and the host's window is never the editor's
// own peer.
class EditorWindow final : public juce::Component, private juce::ComponentListener
{
public:
    // The window takes the editor's right and bottom edges as its size, so the editor placed at
    // the origin fills it exactly.
    EditorWindow (juce::AudioProcessorEditor& editorToHold, std::function<void()> onResize)
        : editor (editorToHold), onEditorResized (std::move (onResize))
    {
        setOpaque (true);
        addAndMakeVisible (editor);
        // At the origin, fitToEditor's right and bottom equal the editor's scaled width and
        // height.
        editor.setTopLeftPosition (0, 0);
        // Listening lets the editor's own resizes reach the window and, through onEditorResized,
        // the host.
        editor.addComponentListener (this);
        fitToEditor();
    }

    ~EditorWindow() override
    {
        // Only detaches the editor. The instance owns it and resets it after this window in
        // guiDestroy.
        editor.removeComponentListener (this);
        removeChildComponent (&editor);
    }

    void fitToEditor()
    {
        // The bounds in the parent include any scale transform the editor carries, so the window
        // matches the editor's scaled size.
        const auto bounds = editor.getBoundsInParent();
        setSize (bounds.getRight(), bounds.getBottom());
    }

    // Opaque and black, so no undrawn area shows around the editor.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // A move alone changes nothing the host must follow.
        if (! wasResized)
            return;
        fitToEditor();
        if (onEditorResized)
            onEditorResized();
    }

    juce::AudioProcessorEditor& editor;
    std::function<void()> onEditorResized;
};

//==============================================================================
// The C entry points of every table the instance hands out. Each one finds the instance through
// plugin_data and refuses a null plug-in pointer.
struct PluginInstance::Calls
{
    // Each entry point turns a null plug-in pointer into failure, a zero count or a no-op instead
    // of calling the instance.
    static bool init (const clap_plugin_t* p) { auto* i = from (p); return i != nullptr && i->init(); }
    // Deletes the instance. The destructor tears down in a fixed order: deactivate, editor, event
    // loop, listener, processor.
    static void destroy (const clap_plugin_t* p) { delete from (p); }
    static bool activate (const clap_plugin_t* p, double sr, uint32_t minF, uint32_t maxF)
    {
        auto* i = from (p);
        return i != nullptr && i->activate (sr, minF, maxF);
    }
    static void deactivate (const clap_plugin_t* p) { if (auto* i = from (p)) i->deactivate(); }
    static bool startProcessing (const clap_plugin_t* p) { auto* i = from (p); return i != nullptr && i->startProcessing(); }
    static void stopProcessing (const clap_plugin_t* p) { if (auto* i = from (p)) i->stopProcessing(); }
    static void reset (const clap_plugin_t* p) { if (auto* i = from (p)) i->reset(); }
    static clap_process_status process (const clap_plugin_t* p, const clap_process_t* pr)
    {
        auto* i = from (p);
        return i != nullptr ? i->process (pr) : CLAP_PROCESS_ERROR;
    }
    static const void* getExtension (const clap_plugin_t* p, const char* id)
    {
        auto* i = from (p);
        return i != nullptr ? i->getExtension (id) : nullptr;
    }
    static void onMainThread (const clap_plugin_t* p) { if (auto* i = from (p)) i->onMainThread(); }

    static uint32_t audioPortCount (const clap_plugin_t* p, bool in) { auto* i = from (p); return i != nullptr ? i->audioPortCount (in) : 0; }
    static bool audioPortGet (const clap_plugin_t* p, uint32_t index, bool in, clap_audio_port_info_t* info)
    {
        auto* i = from (p);
        return i != nullptr && i->audioPortInfo (index, in, info);
    }
    static uint32_t notePortCount (const clap_plugin_t* p, bool in) { auto* i = from (p); return i != nullptr ? i->notePortCount (in) : 0; }
    static bool notePortGet (const clap_plugin_t* p, uint32_t index, bool in, clap_note_port_info_t* info)
    {
        auto* i = from (p);
        return i != nullptr && i->notePortInfo (index, in, info);
    }

    // Answered straight from the parameter map; before a successful init the map is empty and the
    // count is 0.
    static uint32_t paramCount (const clap_plugin_t* p) { auto* i = from (p); return i != nullptr ? i->params.size() : 0; }
    static bool paramInfo (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    {
        auto* i = from (p);
        return i != nullptr && info != nullptr && i->params.fillInfo (index, *info);
    }
    static bool paramValue (const clap_plugin_t* p, clap_id id, double* value)
    {
        auto* i = from (p);
        return i != nullptr && i->paramValue (id, value);
    }
    static bool paramValueToText (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    {
        auto* i = from (p);
        return i != nullptr && i->params.valueToText (id, value, display, size);
    }
    static bool paramTextToValue (const clap_plugin_t* p, clap_id id, const char* display, double* value)
    {
        auto* i = from (p);
        double plain = 0.0;
        // The host's value is written only on success, so a failed parse leaves it as it was.
        if (i == nullptr || value == nullptr || ! i->params.textToValue (id, display, plain))
            return false;
        *value = plain;
        return true;
    }
    static void paramFlush (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        if (auto* i = from (p))
            i->flush (in, out);
    }

    static bool stateSave (const clap_plugin_t* p, const clap_ostream_t* s) { auto* i = from (p); return i != nullptr && i->saveState (s); }
    static bool stateLoad (const clap_plugin_t* p, const clap_istream_t* s) { auto* i = from (p); return i != nullptr && i->loadState (s); }
    static uint32_t latencyGet (const clap_plugin_t* p) { auto* i = from (p); return i != nullptr ? i->latency() : 0; }
    static uint32_t tailGet (const clap_plugin_t* p) { auto* i = from (p); return i != nullptr ? i->tail() : 0; }
    // Never claims a hard realtime requirement, so a host may render offline.
    static bool renderHardRealtime (const clap_plugin_t*) { return false; }
    static bool renderSet (const clap_plugin_t* p, clap_plugin_render_mode mode)
    {
        auto* i = from (p);
        return i != nullptr && i->setRenderMode (mode);
    }

    static bool guiIsApiSupported (const clap_plugin_t* p, const char* api, bool floating)
    {
        auto* i = from (p);
        return i != nullptr && i->guiIsApiSupported (api, floating);
    }
    // X11 and embedded are the only combination guiIsApiSupported accepts.
    static bool guiPreferredApi (const clap_plugin_t*, const char** api, bool* floating)
    {
        if (api == nullptr || floating == nullptr)
            return false;
        *api = CLAP_WINDOW_API_X11;
        *floating = false;
        return true;
    }
    static bool guiCreate (const clap_plugin_t* p, const char* api, bool floating)
    {
        auto* i = from (p);
        return i != nullptr && i->guiCreate (api, floating);
    }
    static void guiDestroy (const clap_plugin_t* p) { if (auto* i = from (p)) i->guiDestroy(); }
    static bool guiSetScale (const clap_plugin_t* p, double scale) { auto* i = from (p); return i != nullptr && i->guiSetScale (scale); }
    static bool guiGetSize (const clap_plugin_t* p, uint32_t* w, uint32_t* h) { auto* i = from (p); return i != nullptr && i->guiGetSize (w, h); }
    static bool guiCanResize (const clap_plugin_t* p) { auto* i = from (p); return i != nullptr && i->guiCanResize(); }
    static bool guiGetResizeHints (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
    {
        auto* i = from (p);
        return i != nullptr && i->guiGetResizeHints (hints);
    }
    static bool guiAdjustSize (const clap_plugin_t* p, uint32_t* w, uint32_t* h) { auto* i = from (p); return i != nullptr && i->guiAdjustSize (w, h); }
    static bool guiSetSize (const clap_plugin_t* p, uint32_t w, uint32_t h) { auto* i = from (p); return i != nullptr && i->guiSetSize (w, h); }
    static bool guiSetParent (const clap_plugin_t* p, const clap_window_t* window) { auto* i = from (p); return i != nullptr && i->guiSetParent (window); }
    static bool guiSetTransient (const clap_plugin_t*, const clap_window_t*) { return false; } // floating windows are not offered
    static void guiSuggestTitle (const clap_plugin_t*, const char*) {}
    static bool guiShow (const clap_plugin_t* p) { auto* i = from (p); return i != nullptr && i->guiShow(); }
    static bool guiHide (const clap_plugin_t* p) { auto* i = from (p); return i != nullptr && i->guiHide(); }

    static void onTimer (const clap_plugin_t* p, clap_id id) { if (auto* i = from (p)) i->onTimer (id); }
    static void onFd (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags) { if (auto* i = from (p)) i->onFd (fd, flags); }
    static bool inspect (const clap_plugin_t* p, vellun_bridge_inspect_info_t* info) { auto* i = from (p); return i != nullptr && i->inspect (info); }

    // One constant copy of each table serves every instance, since each entry finds its instance
    // through the plugin pointer.
    static constexpr clap_plugin_audio_ports_t audioPorts { audioPortCount, audioPortGet };
    static constexpr clap_plugin_note_ports_t notePorts { notePortCount, notePortGet };
    static constexpr clap_plugin_params_t params { paramCount, paramInfo, paramValue, paramValueToText, paramTextToValue, paramFlush };
    static constexpr clap_plugin_state_t state { stateSave, stateLoad };
    static constexpr clap_plugin_latency_t latency { latencyGet };
    static constexpr clap_plugin_tail_t tail { tailGet };
    static constexpr clap_plugin_render_t render { renderHardRealtime, renderSet };
    static constexpr clap_plugin_gui_t gui { guiIsApiSupported, guiPreferredApi, guiCreate, guiDestroy, guiSetScale, guiGetSize,
                                             guiCanResize, guiGetResizeHints, guiAdjustSize, guiSetSize, guiSetParent,
                                             guiSetTransient, guiSuggestTitle, guiShow, guiHide };
    static constexpr clap_plugin_timer_support_t timer { onTimer };
    static constexpr clap_plugin_posix_fd_support_t fd { onFd };
    static constexpr vellun_bridge_inspect_t inspection { inspect };
};

//==============================================================================
const clap_plugin_t* PluginInstance::create (const clap_host_t* host, const clap_plugin_descriptor_t* descriptor)
{
    // The instance owns itself: the host's destroy deletes it through Calls::destroy.
    if (host == nullptr || descriptor == nullptr)
        return nullptr;
    auto* instance = new PluginInstance (host, descriptor);
    return &instance->plugin;
}

// Only the core table is filled here. Extensions are handed out by getExtension, and nothing
// touches the framework until the host calls init.
PluginInstance::PluginInstance (const clap_host_t* h, const clap_plugin_descriptor_t* descriptor) : host (h)
{
    plugin.desc = descriptor;
    plugin.plugin_data = this;
    plugin.init = Calls::init;
    plugin.destroy = Calls::destroy;
    plugin.activate = Calls::activate;
    plugin.deactivate = Calls::deactivate;
    plugin.start_processing = Calls::startProcessing;
    plugin.stop_processing = Calls::stopProcessing;
    plugin.reset = Calls::reset;
    plugin.process = Calls::process;
    plugin.get_extension = Calls::getExtension;
    plugin.on_main_thread = Calls::onMainThread;
}

PluginInstance* PluginInstance::from (const clap_plugin_t* p) noexcept
{
    return p != nullptr ? static_cast<PluginInstance*> (p->plugin_data) : nullptr;
}

// Order matters. deactivate runs first, so releaseResources meets a live processor. The editor
// goes before the processor it belongs to. The event loop leaves the host's fds and timers, and
// the listener is removed before the processor is destroyed. The framework initialiser is released
// last, after every framework object.
PluginInstance::~PluginInstance()
{
    if (active)
        deactivate();
    guiDestroy();
    if (eventLoop != nullptr)
        eventLoop->detach();
    eventLoop.reset();
    if (processor != nullptr)
        processor->removeListener (this);
    processor.reset();
    juceInitialiser.reset();
}

bool PluginInstance::init()
{
    // A second init is refused.
    if (processor != nullptr)
        return false;

    // Each host extension is looked up once. A host without get_extension, or without the
    // extension, leaves the pointer null, and each use checks it.
    auto hostExtension = [this] (const char* id) -> const void*
    {
        return host->get_extension != nullptr ? host->get_extension (host, id) : nullptr;
    };
    hostParams = static_cast<const clap_host_params_t*> (hostExtension (CLAP_EXT_PARAMS));
    hostLatency = static_cast<const clap_host_latency_t*> (hostExtension (CLAP_EXT_LATENCY));
    hostState = static_cast<const clap_host_state_t*> (hostExtension (CLAP_EXT_STATE));
    hostGui = static_cast<const clap_host_gui_t*> (hostExtension (CLAP_EXT_GUI));
    hostThreadCheck = static_cast<const clap_host_thread_check_t*> (hostExtension (CLAP_EXT_THREAD_CHECK));
    hostTimer = static_cast<const clap_host_timer_support_t*> (hostExtension (CLAP_EXT_TIMER_SUPPORT));
    hostFd = static_cast<const clap_host_posix_fd_support_t*> (hostExtension (CLAP_EXT_POSIX_FD_SUPPORT));

    // The host's main thread becomes the framework's message thread.
    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    const auto& module = moduleDefinition();
    if (module.createProcessor == nullptr)
        return false;
    processor = module.createProcessor();
    if (processor == nullptr)
        return false;

    // The processor reads transport from the bridge's play head, which updatePlayHead fills from
    // each block's transport.
    processor->setPlayHead (&playHead);
    // A parameter id clash or an invalid id fails init, and with it the instance.
    if (! params.build (*processor))
        return false;

    // One flag per parameter slot, set when a value did not fit the outgoing queue. sendOutgoing
    // then sends the parameter's current value.
    lostValue = std::make_unique<std::atomic<bool>[]> (params.size());
    for (uint32_t i = 0; i < params.size(); ++i)
        lostValue[i] = false;

    // Ports come first: applyBusLayout reads wantInputEnabled, which buildPorts sets with only the
    // main input on.
    buildPorts();
    applyBusLayout();
    // The latency the host learns from the latency extension. Later changes are compared against
    // it.
    latencyKnownToHost = processor->getLatencySamples();
    // Listening starts only after the map exists, since the listener looks up slots by processor
    // index.
    processor->addListener (this);

    EventLoopLink::HostHooks hooks;
    hooks.host = host;
    hooks.fdSupport = hostFd;
    hooks.timerSupport = hostTimer;
    hooks.isMainThread = [this] { return isMainThread(); };
    hooks.requestMainThreadCall = [this] { requestMainThreadCall(); };
    eventLoop = std::make_unique<EventLoopLink> (std::move (hooks));
    // attach calls the host's fd and timer support, which must happen on the main thread, where
    // init runs.
    eventLoop->attach();
    return true;
}

bool PluginInstance::isMainThread() const
{
    if (hostThreadCheck != nullptr && hostThreadCheck->is_main_thread != nullptr)
        return hostThreadCheck->is_main_thread (host);
    // Without the host's thread check, the framework's message thread stands in. processingOwner
    // rules out a host that runs process on that same thread.
    return juce::MessageManager::existsAndIsCurrentThread() && processingOwner != this;
}

void PluginInstance::requestMainThreadCall()
{
    // exchange folds repeated requests into one until onMainThread clears the flag.
    if (! mainThreadCallRequested.exchange (true) && host->request_callback != nullptr)
        host->request_callback (host);
}

//==============================================================================
// Ports. Every bus of the processor is one CLAP port of the same index, with the channel count
// of the bus's last enabled layout; port 0 on each side is the main port. The main buses are
// always on; an extra input bus (a sidechain) is switched on only while the host connects it.
void PluginInstance::buildPorts()
{
    inputPorts.clear();
    outputPorts.clear();
    for (int b = 0; b < processor->getBusCount (true); ++b)
    {
        auto* bus = processor->getBus (true, b);
        // A disabled bus still has a last enabled layout, so a switched-off sidechain keeps its
        // advertised width.
        inputPorts.push_back ({ bus->getName(), static_cast<uint32_t> (bus->getLastEnabledLayout().size()) });
    }
    for (int b = 0; b < processor->getBusCount (false); ++b)
    {
        auto* bus = processor->getBus (false, b);
        outputPorts.push_back ({ bus->getName(), static_cast<uint32_t> (bus->getLastEnabledLayout().size()) });
    }

    // Only the main input is wanted at first. A sidechain is switched on once the host is seen to
    // connect it.
    wantInputEnabled.assign (inputPorts.size(), 0);
    if (! wantInputEnabled.empty())
        wantInputEnabled[0] = 1;
    inputWantedWhenActive = wantInputEnabled;
    // -1 marks a port not yet seen in process, so activate keeps the current wish for it.
    observedInputConnected = std::make_unique<std::atomic<int>[]> (inputPorts.size());
    for (size_t b = 0; b < inputPorts.size(); ++b)
        observedInputConnected[b] = -1; // not seen yet
}

void PluginInstance::applyBusLayout()
{
    // Starts from the processor's current layout and changes only which buses are on.
    auto layout = processor->getBusesLayout();
    for (int b = 0; b < layout.inputBuses.size(); ++b)
    {
        const bool on = static_cast<size_t> (b) < wantInputEnabled.size() && wantInputEnabled[static_cast<size_t> (b)] != 0;
        // An input bus either gets back its last enabled layout or is disabled; no other channel
        // set is ever chosen.
        layout.inputBuses.getReference (b) = on ? processor->getBus (true, b)->getLastEnabledLayout()
                                                : juce::AudioChannelSet::disabled();
    }
    // Every output bus is asked for in its last enabled layout.
    for (int b = 0; b < layout.outputBuses.size(); ++b)
        layout.outputBuses.getReference (b) = processor->getBus (false, b)->getLastEnabledLayout();

    if (processor->setBusesLayout (layout))
        return;

    // Some processors refuse extra outputs: keep only the main output then.
    for (int b = 1; b < layout.outputBuses.size(); ++b)
        layout.outputBuses.getReference (b) = juce::AudioChannelSet::disabled();
    // computeRoutes reads each bus's enabled state afterwards, so whatever layout the processor
    // keeps is the one routed.
    processor->setBusesLayout (layout);
}

// Maps host port channels to scratch channels, which are the enabled buses' channels laid end to
// end. Example: a stereo main input and an enabled mono sidechain give scratch channels 0 and 1
// for port 0 and 2 for port 1.
void PluginInstance::computeRoutes()
{
    inputRoutes.clear();
    outputRoutes.clear();
    // Records what this activation asked for; observeConnections compares it with what the host
    // connects.
    inputWantedWhenActive = wantInputEnabled;

    int offset = 0;
    for (size_t b = 0; b < inputPorts.size(); ++b)
    {
        auto* bus = processor->getBus (true, static_cast<int> (b));
        // A disabled bus adds no channels and no routes, so its host port is not read.
        const int channels = bus->isEnabled() ? bus->getNumberOfChannels() : 0;
        for (int c = 0; c < channels; ++c)
            inputRoutes.push_back ({ offset + c, static_cast<uint32_t> (b), static_cast<uint32_t> (c) });
        offset += channels;
    }

    offset = 0;
    for (size_t b = 0; b < outputPorts.size(); ++b)
    {
        auto* bus = processor->getBus (false, static_cast<int> (b));
        const int channels = bus->isEnabled() ? bus->getNumberOfChannels() : 0;
        // Every channel the port advertises gets a route. A channel the bus lacks gets -1 and is
        // written as silence in storeOutputs.
        for (uint32_t c = 0; c < outputPorts[b].channels; ++c)
            outputRoutes.push_back ({ static_cast<int> (c) < channels ? offset + static_cast<int> (c) : -1,
                                      static_cast<uint32_t> (b), c });
        offset += channels;
    }
}

uint32_t PluginInstance::audioPortCount (bool isInput) const
{
    return static_cast<uint32_t> (isInput ? inputPorts.size() : outputPorts.size());
}

bool PluginInstance::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t* info) const
{
    const auto& ports = isInput ? inputPorts : outputPorts;
    if (info == nullptr || index >= ports.size())
        return false;

    std::memset (info, 0, sizeof (*info));
    // The port id is its index, which is also the bus index.
    info->id = index;
    copyText (ports[index].name, info->name, sizeof (info->name));
    info->flags = index == 0 ? CLAP_AUDIO_PORT_IS_MAIN : 0;
    info->channel_count = ports[index].channels;
    // Only one and two channels get a named port type; other widths leave it null.
    info->port_type = ports[index].channels == 1 ? CLAP_PORT_MONO : ports[index].channels == 2 ? CLAP_PORT_STEREO : nullptr;

    // The main pair may share one buffer: the bridge copies through its own buffers anyway.
    const auto& other = isInput ? outputPorts : inputPorts;
    // Only port 0 pairs, and only when the other side's main port has the same width.
    info->in_place_pair = index == 0 && ! other.empty() && other[0].channels == ports[0].channels ? 0 : CLAP_INVALID_ID;
    return true;
}

uint32_t PluginInstance::notePortCount (bool isInput) const
{
    if (processor == nullptr)
        return 0;
    return (isInput ? processor->acceptsMidi() : processor->producesMidi()) ? 1 : 0;
}

bool PluginInstance::notePortInfo (uint32_t index, bool isInput, clap_note_port_info_t* info) const
{
    if (info == nullptr || index >= notePortCount (isInput))
        return false;
    std::memset (info, 0, sizeof (*info));
    info->id = 0;
    info->supported_dialects = CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_CLAP;
    info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
    copyText (isInput ? "MIDI In" : "MIDI Out", info->name, sizeof (info->name));
    return true;
}

//==============================================================================
bool PluginInstance::activate (double newSampleRate, uint32_t, uint32_t maxFrames)
{
    // Refused before init, when already active, for zero frames, or for a rate that is not
    // positive. The negated comparison also refuses NaN.
    if (processor == nullptr || active || ! (newSampleRate > 0.0) || maxFrames == 0)
        return false;

    // A sidechain seen connected (or gone) in the last activation decides its bus state now.
    for (size_t b = 1; b < inputPorts.size(); ++b)
    {
        const int seen = observedInputConnected[b].load();
        // A port seen connected or not in the last activation decides; -1 (never processed) keeps
        // the earlier wish.
        if (seen >= 0)
            wantInputEnabled[b] = static_cast<char> (seen);
    }
    applyBusLayout();
    computeRoutes();

    sampleRate = newSampleRate;
    // Host blocks longer than this are processed in pieces of chunkFrames, which bounds the
    // scratch buffer and the block size the processor is prepared for.
    chunkFrames = std::min (maxFrames, maximumChunk);
    const int channels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    // Sized to the larger of total input and output channels, so inputs and outputs share one
    // buffer. It is allocated here, so processing allocates nothing.
    scratch.setSize (channels, static_cast<int> (chunkFrames), false, true, false);
    channelPointers.assign (static_cast<size_t> (channels), nullptr);
    // Reserves the MIDI buffer once; addMidi keeps within that reserve.
    midi.ensureSize (midiCapacity);

    processor->setRateAndBufferSizeDetails (sampleRate, static_cast<int> (chunkFrames));
    // While prepareToPlay runs, a reported latency change asks for no restart; the value read just
    // after it becomes the one the host knows.
    activating = true;
    processor->prepareToPlay (sampleRate, static_cast<int> (chunkFrames));
    activating = false;

    activeLatency = latencyKnownToHost = processor->getLatencySamples();
    // Any restart asked for in the previous activation is answered by this one.
    restartRequested = false;
    portRestartRequested = false;

    const double tailSeconds = processor->getTailLengthSeconds();
    const double tailInSamples = std::ceil (tailSeconds * sampleRate);
    // Tail in samples, rounded up: 0.5 s at 48000 Hz is 24000. A non-finite or huge tail becomes
    // INT32_MAX, which CLAP treats as infinite, and a negative one becomes 0.
    tailSamples = ! std::isfinite (tailInSamples) || tailInSamples >= double (std::numeric_limits<int32_t>::max())
                      ? uint32_t (std::numeric_limits<int32_t>::max())
                      : uint32_t (std::max (0.0, tailInSamples));

    active = true;
    return true;
}

void PluginInstance::deactivate()
{
    if (! active)
        return;
    // Once active is false, process returns an error.
    active = false;
    processor->releaseResources();
}

bool PluginInstance::startProcessing()
{
    // Needs no setup: processing may start whenever the instance is active.
    return active;
}

void PluginInstance::stopProcessing() {}

void PluginInstance::reset()
{
    if (processor != nullptr)
        processor->reset();
}

//==============================================================================
// Processing. The host's inputs are copied into the bridge's own channel buffers (so in-place
// and out-of-place hosts look the same to the processor and no host buffer is written before it
// has been read), the processor runs on those, and the outputs are copied back.
//
// Parameter events split the block: the processor reads its parameters once per call, so a
// value that arrives at sample t is heard from sample t on. To keep a host that sends an event on
// every sample from cutting the block into single samples, a new sub-block starts only when the
// event lies at least minimumSubBlock samples after the start of the running one; closer events
// apply at that start (at most 0.7 ms early at 44.1 kHz).
clap_process_status PluginInstance::process (const clap_process_t* p)
{
    // An error status for a null process struct or an inactive instance.
    if (p == nullptr || ! active)
        return CLAP_PROCESS_ERROR;
    // The host must hand every output port. storeOutputs then writes them without further port
    // checks.
    if (p->audio_outputs_count < outputPorts.size() || (! outputPorts.empty() && p->audio_outputs == nullptr))
        return CLAP_PROCESS_ERROR;
    for (size_t b = 0; b < outputPorts.size(); ++b)
    {
        const auto& out = p->audio_outputs[b];
        if (out.channel_count > 0 && out.data32 == nullptr)
            return CLAP_PROCESS_ERROR; // 64-bit only: the bridge offers 32-bit ports only
    }

    // Until return, parameter changes raised on this thread are queued without request_flush, and
    // isMainThread answers false.
    ScopedOwner processing (processingOwner, this);
    // Values queued since the last block leave first, stamped at time 0.
    sendOutgoing (p->out_events);
    updatePlayHead (p->transport);
    // Records which sidechain ports the host connects this block, for the next activation.
    observeConnections (*p);

    const auto* in = p->in_events;
    const uint32_t eventCount = in != nullptr && in->size != nullptr && in->get != nullptr ? in->size (in) : 0;
    const uint32_t total = p->frames_count;
    uint32_t next = 0;

    // A zero-frame block still carries events; all of them are applied at offset 0.
    if (total == 0)
    {
        for (; next < eventCount; ++next)
            if (const auto* e = in->get (in, next))
                handleInputEvent (*e, 0);
    }

    // Example: chunkFrames 512 and a 1200-frame block give chunks starting at 0, 512 and 1024, the
    // last 176 frames long.
    for (uint32_t chunkStart = 0; chunkStart < total; chunkStart += chunkFrames)
    {
        const uint32_t chunkLength = std::min (chunkFrames, total - chunkStart);
        const bool lastChunk = chunkStart + chunkLength >= total;
        loadInputs (*p, chunkStart, chunkLength);

        uint32_t position = 0;
        while (position < chunkLength)
        {
            uint32_t end = chunkLength;
            midi.clear();
            midiBytesUsed = 0;

            // next persists across chunks and sub-blocks, so each event is handled once and in
            // order.
            for (; next < eventCount; ++next)
            {
                const auto* e = in->get (in, next);
                if (e == nullptr)
                    continue;
                // Late events (at or past the block's end) count as the last sample.
                const uint32_t time = std::min (e->time, total - 1);
                // An event for a later chunk waits. In the last chunk nothing waits, since late
                // times were clamped to total - 1.
                if (time >= chunkStart + chunkLength && ! lastChunk)
                    break;
                // An event timed before the chunk start counts as the chunk's first sample.
                const uint32_t local = time > chunkStart ? time - chunkStart : 0;
                if (local >= end)
                    break;
                // With m as minimumSubBlock, a value at position + m or later ends the sub-block
                // there. It is not consumed, so the next pass handles it at offset 0 of the new
                // sub-block; a closer value applies from position.
                if (local >= position + minimumSubBlock && isSplittingEvent (*e))
                {
                    end = local;
                    break;
                }
                // MIDI keeps its offset within the running sub-block; a parameter value holds for
                // the whole sub-block.
                handleInputEvent (*e, static_cast<int> (local > position ? local - position : 0));
            }

            // hostOffset is the sub-block's start in the host block, so MIDI output carries
            // host-block times.
            runProcessor (position, end - position, chunkStart + position, p->out_events);
            position = end;
        }
        // Written back after the whole chunk has run. loadInputs has already copied this chunk's
        // input, and scratch is reused for the next chunk.
        storeOutputs (*p, chunkStart, chunkLength);
    }

    return CLAP_PROCESS_CONTINUE;
}

void PluginInstance::observeConnections (const clap_process_t& p)
{
    // CLAP 1.1 has no "port connected" call, so a port counts as connected in a block when the
    // host hands it at least one channel with a buffer. The processor's bus can only change while
    // deactivated: a change asks the host for a restart, and the next activation applies it.
    for (size_t b = 1; b < inputPorts.size(); ++b)
    {
        bool connected = false;
        if (b < p.audio_inputs_count && p.audio_inputs != nullptr)
        {
            const auto& buffer = p.audio_inputs[b];
            // Example: a sidechain port with one channel but a null first channel pointer counts
            // as not connected.
            connected = buffer.channel_count > 0 && buffer.data32 != nullptr && buffer.data32[0] != nullptr;
        }
        // Stored every block; the next activate takes the latest value.
        observedInputConnected[b].store (connected ? 1 : 0, std::memory_order_relaxed);

        // Compared with what this activation asked for, not with what the processor accepted:
        // a processor that refuses the bus would otherwise be restarted for ever.
        if (connected != (inputWantedWhenActive[b] != 0) && ! portRestartRequested.exchange (true))
            host->request_restart (host);
    }
}

void PluginInstance::loadInputs (const clap_process_t& p, uint32_t offset, uint32_t frames)
{
    // Every scratch channel is cleared first, so a channel with no usable host buffer runs as
    // silence.
    for (int c = 0; c < scratch.getNumChannels(); ++c)
        juce::FloatVectorOperations::clear (scratch.getWritePointer (c), static_cast<int> (frames));

    for (const auto& route : inputRoutes)
    {
        // Missing ports and null channel pointers are skipped; the block goes on.
        if (route.port >= p.audio_inputs_count || p.audio_inputs == nullptr)
            continue;
        const auto& buffer = p.audio_inputs[route.port];
        if (buffer.data32 == nullptr || route.channel >= buffer.channel_count || buffer.data32[route.channel] == nullptr)
            continue;
        // offset is the chunk's start within the host buffers.
        juce::FloatVectorOperations::copy (scratch.getWritePointer (route.bufferChannel),
                                           buffer.data32[route.channel] + offset, static_cast<int> (frames));
    }
}

void PluginInstance::storeOutputs (const clap_process_t& p, uint32_t offset, uint32_t frames)
{
    for (const auto& route : outputRoutes)
    {
        auto& buffer = p.audio_outputs[route.port];
        // 0 tells the host that no channel is constant.
        buffer.constant_mask = 0;
        if (route.channel >= buffer.channel_count || buffer.data32[route.channel] == nullptr)
            continue;
        float* destination = buffer.data32[route.channel] + offset;
        // A route of -1, or a channel outside scratch, is written as silence.
        if (route.bufferChannel >= 0 && route.bufferChannel < scratch.getNumChannels())
            juce::FloatVectorOperations::copy (destination, scratch.getReadPointer (route.bufferChannel), static_cast<int> (frames));
        else
            juce::FloatVectorOperations::clear (destination, static_cast<int> (frames));
    }
}

void PluginInstance::runProcessor (uint32_t start, uint32_t frames, uint32_t hostOffset, const clap_output_events_t* out)
{
    if (frames == 0)
        return;

    const int channels = scratch.getNumChannels();
    // The block views scratch from start on, and the processor works in place on it.
    for (int c = 0; c < channels; ++c)
        channelPointers[static_cast<size_t> (c)] = scratch.getWritePointer (c) + start;
    // Referring to our own pointers allocates nothing for the channel counts buses allow here.
    juce::AudioBuffer<float> block (channelPointers.data(), channels, static_cast<int> (frames));

    // The framework's callback lock lets a processor hold processing off; never wait for it.
    const juce::ScopedTryLock lock (processor->getCallbackLock());
    // A held lock or a suspended processor gives silence for this sub-block instead of a wait on
    // the audio thread.
    if (lock.isLocked() && ! processor->isSuspended())
        processor->processBlock (block, midi);
    else
        block.clear();

    if (out == nullptr || out->try_push == nullptr || ! processor->producesMidi())
        return;
    // MIDI the processor made is stamped relative to the sub-block, and hostOffset moves it into
    // the host block.
    for (const auto metadata : midi)
    {
        if (metadata.numBytes > 3 || metadata.numBytes < 1)
            continue; // system exclusive output is not passed on
        clap_event_midi_t event {};
        event.header.size = sizeof (event);
        // A negative sample position is taken as the sub-block's start.
        event.header.time = hostOffset + static_cast<uint32_t> (std::max (0, metadata.samplePosition));
        event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        event.header.type = CLAP_EVENT_MIDI;
        event.port_index = 0;
        std::memcpy (event.data, metadata.data, static_cast<size_t> (metadata.numBytes));
        out->try_push (out, &event.header);
    }
}

bool PluginInstance::isSplittingEvent (const clap_event_header_t& e) const
{
    // Only value events for known parameters split a block. MIDI and notes never split; they are
    // placed by their offset.
    if (e.space_id != CLAP_CORE_EVENT_SPACE_ID || e.type != CLAP_EVENT_PARAM_VALUE || e.size < sizeof (clap_event_param_value_t))
        return false;
    const auto& value = reinterpret_cast<const clap_event_param_value_t&> (e);
    return params.find (value.param_id, value.cookie) != nullptr;
}

void PluginInstance::handleInputEvent (const clap_event_header_t& e, int sampleOffset)
{
    if (e.space_id != CLAP_CORE_EVENT_SPACE_ID)
        return; // other namespaces carry nothing the bridge understands

    switch (e.type)
    {
        case CLAP_EVENT_PARAM_VALUE:
        {
            // Each case checks the event size before the cast, so a short event is ignored rather
            // than read past its end.
            if (e.size < sizeof (clap_event_param_value_t))
                return;
            const auto& value = reinterpret_cast<const clap_event_param_value_t&> (e);
            if (const auto* slot = params.find (value.param_id, value.cookie))
                applyHostValue (*slot, value.value);
            return;
        }
        case CLAP_EVENT_MIDI:
        {
            if (e.size < sizeof (clap_event_midi_t))
                return;
            const auto& m = reinterpret_cast<const clap_event_midi_t&> (e);
            // A data byte as status, or a sysex start or end byte, is not a complete short
            // message; sysex has its own event type.
            if (m.port_index != 0 || m.data[0] < 0x80 || m.data[0] == 0xf0 || m.data[0] == 0xf7)
                return;
            // The length comes from the status byte, so bytes in data beyond the message are not
            // passed on.
            addMidi (m.data, juce::MidiMessage::getMessageLengthFromFirstByte (m.data[0]), sampleOffset);
            return;
        }
        case CLAP_EVENT_MIDI_SYSEX:
        {
            if (e.size < sizeof (clap_event_midi_sysex_t))
                return;
            const auto& m = reinterpret_cast<const clap_event_midi_sysex_t&> (e);
            // Taken only when it fits the MIDI reserve and starts with the sysex start byte.
            if (m.port_index == 0 && m.buffer != nullptr && m.size >= 2 && m.size < midiCapacity && m.buffer[0] == 0xf0)
                addMidi (m.buffer, static_cast<int> (m.size), sampleOffset);
            return;
        }
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        {
            if (e.size < sizeof (clap_event_note_t))
                return;
            const auto& n = reinterpret_cast<const clap_event_note_t&> (e);
            if (n.port_index != 0 || n.channel < 0 || n.channel > 15 || n.key < 0 || n.key > 127)
                return;
            // Example: a velocity of 0.5 gives 63.5, which rounds to 64; values outside 0..1 are
            // clamped first.
            const int velocity = juce::roundToInt (juce::jlimit (0.0, 1.0, n.velocity) * 127.0);
            // The status byte combines note-on or note-off with the channel, which was checked to
            // be 0..15.
            const uint8_t bytes[3] = { static_cast<uint8_t> ((e.type == CLAP_EVENT_NOTE_ON ? 0x90 : 0x80) | n.channel),
                                       static_cast<uint8_t> (n.key),
                                       // a CLAP note-on of velocity 0 is still a note-on
                                       static_cast<uint8_t> (e.type == CLAP_EVENT_NOTE_ON ? std::max (1, velocity) : velocity) };
            addMidi (bytes, 3, sampleOffset);
            return;
        }
        default:
            return;
    }
}

void PluginInstance::addMidi (const uint8_t* data, int size, int sampleOffset)
{
    // Stay inside the space reserved at activation, so that adding never allocates.
    const size_t cost = static_cast<size_t> (size) + 16;
    // Each event is charged its size plus 16. An event that would pass midiCapacity is dropped,
    // and midiBytesUsed restarts with each sub-block.
    if (size <= 0 || midiBytesUsed + cost > midiCapacity)
        return;
    midi.addEvent (data, size, sampleOffset);
    midiBytesUsed += cost;
}

void PluginInstance::applyHostValue (const ParamSlot& slot, double plain)
{
    // A non-finite value from the host is ignored.
    if (! std::isfinite (plain))
        return;
    const float normalised = slot.toNormalised (plain);
    // An unchanged value sends nothing to the listeners.
    if (slot.parameter->getValue() == normalised)
        return;

    // The framework's parameter tree takes a value into the raw values the processor reads
    // only through the parameter's listeners, so they are told at once, on this thread (the
    // audio thread while processing, as the framework's own plug-in wrappers do). The bridge's
    // own listener recognises the change as the host's and does not send it back.
    slot.parameter->setValue (normalised);
    ScopedOwner echo (echoOwner, this);
    // The previous index is saved and restored, so a nested forward leaves the outer one intact.
    const int previousIndex = std::exchange (echoIndex, slot.index);
    slot.parameter->sendValueChangedMessageToListeners (normalised);
    echoIndex = previousIndex;
}

void PluginInstance::updatePlayHead (const clap_event_transport_t* t)
{
    // With no transport, getPosition returns nothing for this block.
    if (t == nullptr)
    {
        playHead.valid = false;
        return;
    }

    juce::AudioPlayHead::PositionInfo info;
    // CLAP's beat and second positions are fixed point; dividing by these factors gives quarter
    // notes and seconds.
    constexpr double beatFactor = double (CLAP_BEATTIME_FACTOR);
    constexpr double secondFactor = double (CLAP_SECTIME_FACTOR);
    if ((t->flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
        info.setBpm (t->tempo);
    if ((t->flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0)
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { t->tsig_num, t->tsig_denom });
    if ((t->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
    {
        info.setPpqPosition (double (t->song_pos_beats) / beatFactor);
        info.setPpqPositionOfLastBarStart (double (t->bar_start) / beatFactor);
        info.setBarCount (t->bar_number);
        // Loop points are given only with the beat timeline.
        if ((t->flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0)
            info.setLoopPoints (juce::AudioPlayHead::LoopPoints { double (t->loop_start_beats) / beatFactor,
                                                                  double (t->loop_end_beats) / beatFactor });
    }
    if ((t->flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
    {
        const double seconds = double (t->song_pos_seconds) / secondFactor;
        info.setTimeInSeconds (seconds);
        // Sample position from seconds: 2.5 s at 48000 Hz is 120000 samples.
        info.setTimeInSamples (static_cast<int64_t> (std::llround (seconds * sampleRate)));
    }
    info.setIsPlaying ((t->flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
    info.setIsRecording ((t->flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
    info.setIsLooping ((t->flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);
    // info is new each block, so a field the transport lacks stays unset rather than keeping an
    // old value.
    playHead.info = info;
    playHead.valid = true;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> PluginInstance::PlayHead::getPosition() const
{
    if (! valid)
        return {};
    return info;
}

//==============================================================================
// Parameters.
bool PluginInstance::paramValue (clap_id id, double* value) const
{
    // Answers from the parameter's current normalised value, converted to plain.
    const auto* slot = params.find (id);
    if (slot == nullptr || value == nullptr)
        return false;
    *value = slot->toPlain (slot->parameter->getValue());
    return true;
}

void PluginInstance::flush (const clap_input_events_t* in, const clap_output_events_t* out)
{
    // While active this is an audio-thread call, otherwise a main-thread one; either way the
    // host's values are applied as in process(), and the processor's own changes go out.
    ScopedOwner processing (processingOwner, active ? this : nullptr);

    // Only value events are applied: flush carries no audio, so MIDI and note events are skipped.
    const uint32_t count = in != nullptr && in->size != nullptr && in->get != nullptr ? in->size (in) : 0;
    for (uint32_t i = 0; i < count; ++i)
        if (const auto* e = in->get (in, i))
            if (e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_PARAM_VALUE)
                handleInputEvent (*e, 0);

    sendOutgoing (out);
}

void PluginInstance::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    if (echoOwner == this && echoIndex == parameterIndex)
        return; // the host's own change coming back
    if (loadingOwner == this)
        return; // the host asked for the state; it rescans the values afterwards
    // The slot's position in the map, its pointer distance from slot 0, becomes the queued slot
    // index.
    if (const auto* slot = params.forProcessorIndex (parameterIndex))
        queueOutgoing ({ OutKind::value, static_cast<uint32_t> (slot - params.atIndex (0)), newValue });
}

void PluginInstance::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    // Gestures are never filtered, since only values can echo the host's own change back.
    if (const auto* slot = params.forProcessorIndex (parameterIndex))
        queueOutgoing ({ OutKind::gestureBegin, static_cast<uint32_t> (slot - params.atIndex (0)), 0.0f });
}

void PluginInstance::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    if (const auto* slot = params.forProcessorIndex (parameterIndex))
        queueOutgoing ({ OutKind::gestureEnd, static_cast<uint32_t> (slot - params.atIndex (0)), 0.0f });
}

void PluginInstance::queueOutgoing (OutEvent event)
{
    // A value that does not fit is recovered through lostValue; a gesture that does not fit is
    // dropped.
    if (! outgoing.push (event) && event.kind == OutKind::value)
    {
        // Full queue: the latest value still reaches the host with the next drain.
        lostValue[event.slot] = true;
        anyLostValue = true;
    }
    // Inside process()/flush() the events go out at the end of this very call's next drain;
    // elsewhere the host is asked for a flush (a [thread-safe, !audio-thread] call).
    if (processingOwner != this && hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (host);
}

void PluginInstance::sendOutgoing (const clap_output_events_t* out)
{
    if (out == nullptr || out->try_push == nullptr)
        return;

    // An event the host refused last time goes first, which keeps the order. If it is refused
    // again, nothing else is sent.
    if (hasCarried)
    {
        if (! pushOutgoing (out, carried))
            return;
        hasCarried = false;
    }

    OutEvent event;
    // The queue has one consumer; sendOutgoing is called only from process and flush.
    while (outgoing.pop (event))
    {
        if (! pushOutgoing (out, event))
        {
            carried = event;
            hasCarried = true;
            return;
        }
    }

    // Lost values go last, carrying each parameter's current value rather than the value that did
    // not fit.
    if (anyLostValue.exchange (false))
        for (uint32_t i = 0; i < params.size(); ++i)
            if (lostValue[i].exchange (false))
                pushOutgoing (out, { OutKind::value, i, params.atIndex (i)->parameter->getValue() });
}

bool PluginInstance::pushOutgoing (const clap_output_events_t* out, const OutEvent& event)
{
    const auto* slot = params.atIndex (event.slot);
    // An unknown slot counts as sent, so it can never hold up the queue.
    if (slot == nullptr)
        return true;

    if (event.kind == OutKind::value)
    {
        clap_event_param_value_t e {};
        e.header.size = sizeof (e);
        // Time 0: the queue keeps no sample position for the processor's changes.
        e.header.time = 0;
        e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        e.header.type = CLAP_EVENT_PARAM_VALUE;
        e.param_id = slot->id;
        e.cookie = const_cast<ParamSlot*> (slot);
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        // Converted to plain when sent, from the normalised value captured when queued.
        e.value = slot->toPlain (event.normalised);
        return out->try_push (out, &e.header);
    }

    clap_event_param_gesture_t e {};
    e.header.size = sizeof (e);
    e.header.time = 0;
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = event.kind == OutKind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
    e.param_id = slot->id;
    return out->try_push (out, &e.header);
}

//==============================================================================
// Changes the processor reports (latency, parameter texts, state) reach the host on its main
// thread; from any other thread they wait for on_main_thread.
void PluginInstance::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // Flags are set on any thread and consumed on the main thread, so several notices before the
    // callback fold into one host call each.
    if (details.latencyChanged)
        latencyChangedFlag = true;
    if (details.parameterInfoChanged)
        parameterInfoChangedFlag = true;
    if (details.nonParameterStateChanged)
        stateDirtyFlag = true;

    if (isMainThread())
        handleProcessorChanges();
    else
        requestMainThreadCall();
}

void PluginInstance::handleProcessorChanges()
{
    // During prepareToPlay the flag is consumed but ignored; activate reads the latency itself
    // afterwards.
    if (latencyChangedFlag.exchange (false) && ! activating)
    {
        const int latencyNow = processor->getLatencySamples();
        if (active)
        {
            // CLAP lets the latency change only while deactivated: ask for a restart, and the
            // next activation reports the new value.
            if (latencyNow != activeLatency && ! restartRequested)
            {
                restartRequested = true;
                host->request_restart (host);
            }
        }
        else if (latencyNow != latencyKnownToHost)
        {
            // latencyKnownToHost keeps the host from being told the same value twice.
            latencyKnownToHost = latencyNow;
            if (hostLatency != nullptr && hostLatency->changed != nullptr)
                hostLatency->changed (host);
        }
    }
    if (parameterInfoChangedFlag.exchange (false) && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_TEXT | CLAP_PARAM_RESCAN_INFO);
    if (stateDirtyFlag.exchange (false) && hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (host);
}

void PluginInstance::onMainThread()
{
    // Cleared first, so a request made while this runs gets a fresh callback.
    mainThreadCallRequested = false;
    if (eventLoop != nullptr)
        eventLoop->onMainThread();
    if (processor == nullptr)
        return;
    handleProcessorChanges();
    // A size owed from guiSetSize is asked for here, outside the host's own set_size call.
    if (hostSizeOwed)
        requestHostResize();
}

//==============================================================================
// State: the processor's own blob inside the bridge's frame (StateFrame.h), written and read
// in whatever pieces the host's stream accepts or delivers.
bool PluginInstance::saveState (const clap_ostream_t* stream)
{
    if (processor == nullptr || stream == nullptr || stream->write == nullptr)
        return false;

    juce::MemoryBlock blob;
    processor->getStateInformation (blob);

    // A stream may take fewer bytes than offered. The loop writes the rest and fails on zero, a
    // negative count or more than was asked.
    auto writeAll = [stream] (const void* data, size_t size)
    {
        auto* bytes = static_cast<const uint8_t*> (data);
        size_t done = 0;
        while (done < size)
        {
            const int64_t written = stream->write (stream, bytes + done, size - done);
            if (written <= 0 || static_cast<uint64_t> (written) > size - done)
                return false;
            done += static_cast<size_t> (written);
        }
        return true;
    };

    // The frame is a header carrying the payload size, the processor's blob, and a trailer made
    // from the blob; loadState checks both ends.
    const auto header = stateframe::header (blob.getSize());
    const auto trailer = stateframe::trailer (blob.getData(), blob.getSize());
    return writeAll (header.data(), header.size()) && writeAll (blob.getData(), blob.getSize())
        && writeAll (trailer.data(), trailer.size());
}

bool PluginInstance::loadState (const clap_istream_t* stream)
{
    if (processor == nullptr || stream == nullptr || stream->read == nullptr)
        return false;

    auto readAll = [stream] (void* data, size_t size)
    {
        auto* bytes = static_cast<uint8_t*> (data);
        size_t done = 0;
        while (done < size)
        {
            const int64_t got = stream->read (stream, bytes + done, size - done);
            if (got <= 0 || static_cast<uint64_t> (got) > size - done)
                return false; // error, or the stream ended early
            done += static_cast<size_t> (got);
        }
        return true;
    };

    uint8_t header[stateframe::headerSize];
    uint64_t payloadSize = 0;
    // A bad header fails before any payload is read.
    if (! readAll (header, sizeof (header)) || ! stateframe::parseHeader (header, payloadSize))
        return false;

    // The payload grows only as bytes really arrive, so a damaged size field on a short stream
    // fails at the stream's end instead of allocating what the field claims.
    juce::MemoryBlock payload;
    // Read in 65536-byte pieces: a 150000-byte payload comes as 65536, 65536 and 18928.
    uint8_t piece[65536];
    for (uint64_t remaining = payloadSize; remaining > 0;)
    {
        const auto size = static_cast<size_t> (std::min<uint64_t> (remaining, sizeof (piece)));
        if (! readAll (piece, size))
            return false;
        payload.append (piece, size);
        remaining -= size;
    }

    uint8_t trailer[stateframe::trailerSize];
    // The trailer must match the bytes received, so a damaged payload never reaches the processor.
    if (! readAll (trailer, sizeof (trailer)) || ! stateframe::trailerMatches (trailer, payload.getData(), payload.getSize()))
        return false;

    // An empty payload leaves the processor's state as it was, but the host still rescans values.
    if (payloadSize > 0)
    {
        // Parameter changes made while loading are not queued for the host.
        ScopedOwner loading (loadingOwner, this);
        processor->setStateInformation (payload.getData(), static_cast<int> (payload.getSize()));
    }
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

//==============================================================================
uint32_t PluginInstance::latency() const
{
    // A negative latency is reported as 0.
    return processor != nullptr ? static_cast<uint32_t> (std::max (0, processor->getLatencySamples())) : 0;
}

uint32_t PluginInstance::tail() const
{
    // The value computed in activate, held atomically because the tail may be read from the audio
    // thread.
    return tailSamples.load();
}

bool PluginInstance::setRenderMode (clap_plugin_render_mode mode)
{
    if (processor == nullptr || (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE))
        return false;
    processor->setNonRealtime (mode == CLAP_RENDER_OFFLINE);
    return true;
}

bool PluginInstance::inspect (vellun_bridge_inspect_info_t* info) const
{
    if (info == nullptr || processor == nullptr)
        return false;
    std::memset (info, 0, sizeof (*info));
    copyText (juce::AudioProcessor::getWrapperTypeDescription (processor->wrapperType), info->wrapper_type, sizeof (info->wrapper_type));
    copyText (processor->getName(), info->processor_name, sizeof (info->processor_name));
    info->non_realtime = processor->isNonRealtime();
    info->active = active;
    info->sample_rate = processor->getSampleRate();
    info->block_size = processor->getBlockSize();
    info->latency_samples = processor->getLatencySamples();
    // The masks hold 32 bits, so buses beyond the 32nd are left out.
    for (int b = 0; b < std::min (32, processor->getBusCount (true)); ++b)
        if (processor->getBus (true, b)->isEnabled())
            info->enabled_input_buses |= 1u << b;
    for (int b = 0; b < std::min (32, processor->getBusCount (false)); ++b)
        if (processor->getBus (false, b)->isEnabled())
            info->enabled_output_buses |= 1u << b;
    info->editor_open = editor != nullptr ? 1 : 0;
    return true;
}

//==============================================================================
// Editor: embedded into the host's X11 window. Sizes are physical pixels; the host's scale (or,
// without one, the display's) maps them to the editor's logical size.
double PluginInstance::platformScale() const
{
    // Once the window has a peer, the peer's factor is used; before that, the primary display's
    // scale, or 1 with no display.
    if (editorWindow != nullptr)
        if (auto* peer = editorWindow->getPeer())
            return peer->getPlatformScaleFactor();
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->scale;
    return 1.0;
}

double PluginInstance::totalScale() const
{
    // A scale set by the host wins over the platform's.
    return hostScale > 0.0 ? hostScale : platformScale();
}

void PluginInstance::applyEditorScale()
{
    if (editor == nullptr || editorWindow == nullptr)
        return;
    // Marked as a host-driven change, so the editor's resize is not echoed to the host.
    const juce::ScopedValueSetter<bool> guard (hostIsResizing, true);
    // Example: a host scale of 2 on a display of scale 1.5 gives the editor a factor of about
    // 1.333; with no host scale the factor is 1.
    editor->setScaleFactor (static_cast<float> (totalScale() / platformScale()));
    editorWindow->fitToEditor();
}

bool PluginInstance::guiIsApiSupported (const char* api, bool isFloating) const
{
    return processor != nullptr && processor->hasEditor() && ! isFloating && sameText (api, CLAP_WINDOW_API_X11);
}

bool PluginInstance::guiCreate (const char* api, bool isFloating)
{
    // Only one editor at a time, and only for the API and mode that guiIsApiSupported accepts.
    if (editor != nullptr || ! guiIsApiSupported (api, isFloating))
        return false;

    // The unique_ptr takes the editor, and guiDestroy resets it after its window.
    editor.reset (processor->createEditorIfNeeded());
    if (editor == nullptr)
        return false;
    // The window's resize callback sends editor-driven resizes to editorSizeChanged.
    editorWindow = std::make_unique<EditorWindow> (*editor, [this] { editorSizeChanged(); });
    applyEditorScale();
    return true;
}

void PluginInstance::guiDestroy()
{
    // The window leaves the host's window first, then goes before the editor it holds.
    if (editorWindow != nullptr)
        editorWindow->removeFromDesktop();
    editorWindow.reset();
    editor.reset();
}

bool PluginInstance::guiSetScale (double scale)
{
    // Zero, negative, NaN and infinite scales are refused.
    if (! (scale > 0.0) || ! std::isfinite (scale))
        return false;
    hostScale = scale;
    applyEditorScale();
    return true;
}

bool PluginInstance::guiGetSize (uint32_t* width, uint32_t* height)
{
    if (editor == nullptr || width == nullptr || height == nullptr)
        return false;
    // Logical size times the total scale, rounded and at least 1: 500 by 280 at scale 2 is 1000 by
    // 560.
    const double scale = totalScale();
    *width = static_cast<uint32_t> (std::max (1, juce::roundToInt (editor->getWidth() * scale)));
    *height = static_cast<uint32_t> (std::max (1, juce::roundToInt (editor->getHeight() * scale)));
    return true;
}

bool PluginInstance::guiCanResize() const
{
    return editor != nullptr && editor->isResizable();
}

bool PluginInstance::guiGetResizeHints (clap_gui_resize_hints_t* hints) const
{
    if (hints == nullptr || ! guiCanResize())
        return false;

    std::memset (hints, 0, sizeof (*hints));
    hints->can_resize_horizontally = true;
    hints->can_resize_vertically = true;
    // Without a constrainer, the editor resizes freely in both directions and keeps no ratio.
    if (auto* constrainer = editor->getConstrainer())
    {
        // A side whose minimum equals its maximum cannot be resized.
        hints->can_resize_horizontally = constrainer->getMinimumWidth() < constrainer->getMaximumWidth();
        hints->can_resize_vertically = constrainer->getMinimumHeight() < constrainer->getMaximumHeight();
        const double ratio = constrainer->getFixedAspectRatio();
        // A ratio is reported only when both sides can move.
        if (ratio > 0.0 && hints->can_resize_horizontally && hints->can_resize_vertically)
        {
            const auto [width, height] = asFraction (ratio);
            hints->preserve_aspect_ratio = true;
            hints->aspect_ratio_width = width;
            hints->aspect_ratio_height = height;
        }
        // Kept even when not reported, so editorSizeChanged can tell when the editor's ratio moves
        // away from it.
        reportedAspectRatio = ratio;
    }
    return true;
}

// The editor's size, in its own pixels, for a host size in physical pixels: the largest size the
// editor takes whose physical size fits in the host's, or its smallest when none fits. The
// editor's constrainer gives the limits and any fixed aspect ratio; with a ratio the width
// decides and the height follows from it. Asked with its own answer's physical size, it gives the
// same size back, so adjust_size is idempotent and set_size of an adjusted size lands exactly.
juce::Point<int> PluginInstance::editorSizeFor (uint32_t width, uint32_t height) const
{
    constexpr int largestSide = 1 << 20; // far beyond any screen; keeps the arithmetic in range
    // The scale is read once, so every candidate is measured the same way.
    const double scale = totalScale();
    // Logical to physical, rounded and at least 1, in 64 bits for the comparison with the host's
    // uint32 size.
    const auto physical = [scale] (int logical) { return static_cast<int64_t> (std::max (1, juce::roundToInt (logical * scale))); };

    // The largest n in lo..hi for which fits (n) holds, given that fits holds up to some n and
    // then never again; lo when it holds nowhere.
    const auto largest = [] (int lo, int hi, auto&& fits)
    {
        while (lo < hi)
        {
            // The upper middle, so lo = mid always moves and the search ends.
            const int mid = lo + (hi - lo + 1) / 2;
            if (fits (mid))
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    };

    const auto* constrainer = editor->getConstrainer();
    // Each limit is clamped to 1..largestSide and each maximum to at least its minimum, so every
    // search range is non-empty.
    const int minW = juce::jlimit (1, largestSide, constrainer != nullptr ? constrainer->getMinimumWidth() : 1);
    const int maxW = juce::jlimit (minW, largestSide, constrainer != nullptr ? constrainer->getMaximumWidth() : largestSide);
    const int minH = juce::jlimit (1, largestSide, constrainer != nullptr ? constrainer->getMinimumHeight() : 1);
    const int maxH = juce::jlimit (minH, largestSide, constrainer != nullptr ? constrainer->getMaximumHeight() : largestSide);
    const double ratio = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;

    // With no ratio, each side is chosen on its own. Example: scale 2 and a host size of 1001 by
    // 561 give 500 by 280, since 501 would need 1002.
    if (! (ratio > 0.0))
        return { largest (minW, maxW, [&] (int w) { return physical (w) <= width; }),
                 largest (minH, maxH, [&] (int h) { return physical (h) <= height; }) };

    // Example: a ratio of 25/14 (1.7857) and a width of 1000 give a height of 560.
    const auto heightFor = [ratio] (int w) { return juce::roundToInt (w / ratio); };
    // The widths whose heights lie within the limits too.
    const int fromW = largest (minW, maxW, [&] (int w) { return w == minW || heightFor (w - 1) < minH; });
    // fromW is the first width whose height reaches minH, and toW is the last whose height stays
    // within maxH.
    const int toW = largest (fromW, maxW, [&] (int w) { return heightFor (w) <= maxH; });
    // The widest allowed width whose physical width and height both fit the host's size; fromW
    // when none does.
    const int w = largest (fromW, toW, [&] (int candidate)
                           { return physical (candidate) <= width && physical (heightFor (candidate)) <= height; });
    return { w, heightFor (w) };
}

bool PluginInstance::guiAdjustSize (uint32_t* width, uint32_t* height)
{
    if (width == nullptr || height == nullptr || ! guiCanResize())
        return false;
    const double scale = totalScale();
    // The host's size is replaced by the physical size of the editor size chosen for it.
    const auto logical = editorSizeFor (*width, *height);
    *width = static_cast<uint32_t> (std::max (1, juce::roundToInt (logical.x * scale)));
    *height = static_cast<uint32_t> (std::max (1, juce::roundToInt (logical.y * scale)));
    return true;
}

bool PluginInstance::guiSetSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;

    // A fixed-size editor accepts only its current physical size.
    if (! editor->isResizable())
    {
        uint32_t w = 0, h = 0;
        return guiGetSize (&w, &h) && w == width && h == height;
    }

    const auto logical = editorSizeFor (width, height);
    {
        // The host's own size is not echoed back through editorSizeChanged.
        const juce::ScopedValueSetter<bool> guard (hostIsResizing, true);
        editor->setSize (logical.x, logical.y);
    }

    // A size the editor cannot take exactly, or one it corrected while it resized: the host's
    // window must follow. It is asked from the main-thread callback, not inside its own set_size.
    uint32_t w = 0, h = 0;
    // Example: the host asks for 1001 by 561 at scale 2; the editor takes 500 by 280, and the host
    // is later asked for 1000 by 560.
    hostSizeOwed = guiGetSize (&w, &h) && (w != width || h != height);
    if (hostSizeOwed)
        requestMainThreadCall();
    return true;
}

void PluginInstance::editorSizeChanged()
{
    // The editor resized itself (its own scale menu, a drawer, its resize corner): ask the host
    // to follow. Sizes the host set itself are not echoed.
    if (hostIsResizing || hostGui == nullptr)
        return;

    // An editor that changes its proportions (a drawer opening) changes the hints too.
    if (auto* constrainer = editor->getConstrainer())
        if (reportedAspectRatio >= 0.0 && constrainer->getFixedAspectRatio() != reportedAspectRatio
            && hostGui->resize_hints_changed != nullptr)
            hostGui->resize_hints_changed (host);

    // Sends the current size, which also settles any size still owed from guiSetSize.
    requestHostResize();
}

void PluginInstance::requestHostResize()
{
    // Cleared first, so a size owed from set_size is asked for at most once.
    hostSizeOwed = false;
    uint32_t width = 0, height = 0;
    if (hostGui != nullptr && hostGui->request_resize != nullptr && guiGetSize (&width, &height))
        hostGui->request_resize (host, width, height);
}

bool PluginInstance::guiSetParent (const clap_window_t* window)
{
    // Needs an X11 parent; a window id of 0 is refused.
    if (editorWindow == nullptr || window == nullptr || ! sameText (window->api, CLAP_WINDOW_API_X11) || window->x11 == 0)
        return false;

    editorWindow->setVisible (true);
    // The X11 window id is passed as the native parent, so the editor window is embedded in the
    // host's window.
    editorWindow->addToDesktop (0, reinterpret_cast<void*> (static_cast<uintptr_t> (window->x11)));
    applyEditorScale(); // the peer now knows the display it is on
    // Success means the window really reached the desktop.
    return editorWindow->isOnDesktop();
}

bool PluginInstance::guiShow()
{
    if (editorWindow == nullptr)
        return false;
    editorWindow->setVisible (true);
    return true;
}

bool PluginInstance::guiHide()
{
    if (editorWindow == nullptr)
        return false;
    editorWindow->setVisible (false);
    return true;
}

void PluginInstance::onTimer (clap_id timerId)
{
    // Every timer goes to the event loop, which ignores timers that are not its own.
    if (eventLoop != nullptr)
        eventLoop->onTimer (timerId);
}

void PluginInstance::onFd (int fd, clap_posix_fd_flags_t flags)
{
    if (eventLoop != nullptr)
        eventLoop->onFd (fd, flags);
}

//==============================================================================
const void* PluginInstance::getExtension (const char* id)
{
    // Nothing is offered before init has created the processor.
    if (id == nullptr || processor == nullptr)
        return nullptr;
    if (sameText (id, CLAP_EXT_AUDIO_PORTS))
        return &Calls::audioPorts;
    // Note ports are offered only for a processor that takes or makes MIDI.
    if (sameText (id, CLAP_EXT_NOTE_PORTS))
        return processor->acceptsMidi() || processor->producesMidi() ? &Calls::notePorts : nullptr;
    if (sameText (id, CLAP_EXT_PARAMS))
        return &Calls::params;
    if (sameText (id, CLAP_EXT_STATE))
        return &Calls::state;
    if (sameText (id, CLAP_EXT_LATENCY))
        return &Calls::latency;
    if (sameText (id, CLAP_EXT_TAIL))
        return &Calls::tail;
    if (sameText (id, CLAP_EXT_RENDER))
        return &Calls::render;
    if (sameText (id, CLAP_EXT_GUI))
        return processor->hasEditor() ? &Calls::gui : nullptr;
    if (sameText (id, CLAP_EXT_TIMER_SUPPORT))
        return &Calls::timer;
    if (sameText (id, CLAP_EXT_POSIX_FD_SUPPORT))
        return &Calls::fd;
    if (sameText (id, VELLUN_EXT_BRIDGE_INSPECT))
        return &Calls::inspection;
    return nullptr;
}
} // namespace vellun::clapbridge
