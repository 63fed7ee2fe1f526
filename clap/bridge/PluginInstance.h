// One CLAP plug-in instance: owns one juce::AudioProcessor and answers the host's calls for it.
#pragma once

#include "BridgeInspect.h"
#include "EventLoopLink.h"
#include "EventQueue.h"
#include "MissingExtensions.h"
#include "ParameterMap.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace vellun::clapbridge
{
class EditorWindow;

class PluginInstance final : private juce::AudioProcessorListener
{
public:
    // The host's plug-in object; its plugin_data points back at the instance.
    static const clap_plugin_t* create (const clap_host_t* host, const clap_plugin_descriptor_t* descriptor);

    ~PluginInstance() override;

    // Parameter events closer than this to the start of the running sub-block are applied at
    // its start instead of splitting the block again (see process()).
    static constexpr uint32_t minimumSubBlock = 32;
    // The processor is prepared for at most this many frames per call; longer host blocks are
    // processed in pieces of this size.
    static constexpr uint32_t maximumChunk = 8192;

private:
    PluginInstance (const clap_host_t* host, const clap_plugin_descriptor_t* descriptor);
    static PluginInstance* from (const clap_plugin_t* plugin) noexcept;
    struct Calls;

    // clap_plugin
    bool init();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clap_process_status process (const clap_process_t* process);
    const void* getExtension (const char* id);
    void onMainThread();

    // audio ports and note ports
    uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t* info) const;
    uint32_t notePortCount (bool isInput) const;
    bool notePortInfo (uint32_t index, bool isInput, clap_note_port_info_t* info) const;

    // params
    bool paramValue (clap_id id, double* value) const;
    void flush (const clap_input_events_t* in, const clap_output_events_t* out);

    // state
    bool saveState (const clap_ostream_t* stream);
    bool loadState (const clap_istream_t* stream);

    // latency, tail, render
    uint32_t latency() const;
    uint32_t tail() const;
    bool setRenderMode (clap_plugin_render_mode mode);

    // gui
    bool guiIsApiSupported (const char* api, bool isFloating) const;
    bool guiCreate (const char* api, bool isFloating);
    void guiDestroy();
    bool guiSetScale (double scale);
    bool guiGetSize (uint32_t* width, uint32_t* height);
    bool guiCanResize() const;
    bool guiGetResizeHints (clap_gui_resize_hints_t* hints) const;
    bool guiAdjustSize (uint32_t* width, uint32_t* height);
    bool guiSetSize (uint32_t width, uint32_t height);
    bool guiSetParent (const clap_window_t* window);
    bool guiShow();
    bool guiHide();
    void editorSizeChanged();

    // timer and fd support
    void onTimer (clap_id timerId);
    void onFd (int fd, clap_posix_fd_flags_t flags);

    bool inspect (vellun_bridge_inspect_info_t* info) const;

    // juce::AudioProcessorListener
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    // helpers
    bool isMainThread() const;
    void requestMainThreadCall();
    void handleProcessorChanges();
    void buildPorts();
    void applyBusLayout();
    void computeRoutes();
    void observeConnections (const clap_process_t& process);
    void loadInputs (const clap_process_t& process, uint32_t offset, uint32_t frames);
    void storeOutputs (const clap_process_t& process, uint32_t offset, uint32_t frames);
    void runProcessor (uint32_t start, uint32_t frames, uint32_t hostOffset, const clap_output_events_t* out);
    void handleInputEvent (const clap_event_header_t& event, int sampleOffset);
    void applyHostValue (const ParamSlot& slot, double plain);
    bool isSplittingEvent (const clap_event_header_t& event) const;
    void addMidi (const uint8_t* data, int size, int sampleOffset);
    void updatePlayHead (const clap_event_transport_t* transport);

    enum class OutKind : uint8_t { value, gestureBegin, gestureEnd };
    struct OutEvent
    {
        OutKind kind = OutKind::value;
        uint32_t slot = 0;
        float normalised = 0.0f;
    };
    void queueOutgoing (OutEvent event);
    void sendOutgoing (const clap_output_events_t* out);
    bool pushOutgoing (const clap_output_events_t* out, const OutEvent& event);

    struct PlayHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override;
        PositionInfo info;
        bool valid = false;
    };

    struct PortInfo
    {
        juce::String name;
        uint32_t channels = 0;
    };
    struct Route
    {
        int bufferChannel = -1; // -1: nothing of the processor feeds this host channel
        uint32_t port = 0;
        uint32_t channel = 0;
    };

    clap_plugin_t plugin {};
    const clap_host_t* host = nullptr;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_state_t* hostState = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_thread_check_t* hostThreadCheck = nullptr;
    const clap_host_timer_support_t* hostTimer = nullptr;
    const clap_host_posix_fd_support_t* hostFd = nullptr;

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<juce::AudioProcessor> processor;
    ParameterMap params;
    std::unique_ptr<EventLoopLink> eventLoop;
    PlayHead playHead;

    // ports: constant from init on
    std::vector<PortInfo> inputPorts, outputPorts;
    std::vector<char> wantInputEnabled;                        // main thread
    std::unique_ptr<std::atomic<int>[]> observedInputConnected; // audio thread writes, main reads
    std::vector<char> inputWantedWhenActive;                   // wantInputEnabled at activation

    // set up by activate
    double sampleRate = 0.0;
    uint32_t chunkFrames = 0;
    juce::AudioBuffer<float> scratch;
    std::vector<float*> channelPointers;
    std::vector<Route> inputRoutes, outputRoutes;
    juce::MidiBuffer midi;
    size_t midiBytesUsed = 0;
    static constexpr size_t midiCapacity = 16384;

    std::atomic<bool> active { false };
    bool activating = false;
    int activeLatency = 0;
    int latencyKnownToHost = 0;
    bool restartRequested = false;
    std::atomic<bool> portRestartRequested { false };
    std::atomic<uint32_t> tailSamples { 0 };

    std::atomic<bool> mainThreadCallRequested { false };

    // processor -> host parameter events
    EventQueue<OutEvent> outgoing { 4096 };
    std::unique_ptr<std::atomic<bool>[]> lostValue;
    std::atomic<bool> anyLostValue { false };
    OutEvent carried;
    bool hasCarried = false;

    // processor changes waiting for the main thread
    std::atomic<bool> latencyChangedFlag { false }, parameterInfoChangedFlag { false }, stateDirtyFlag { false };

    // editor
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorWindow> editorWindow;
    double hostScale = 0.0; // 0: the host never set one
    bool hostIsResizing = false;
    bool hostSizeOwed = false; // set_size ended on another size than the host's: tell it on the main thread
    mutable double reportedAspectRatio = -1.0; // the ratio the host last read in the hints
    double platformScale() const;
    double totalScale() const;
    void applyEditorScale();
    juce::Point<int> editorSizeFor (uint32_t width, uint32_t height) const;
    void requestHostResize();
};
} // namespace vellun::clapbridge
