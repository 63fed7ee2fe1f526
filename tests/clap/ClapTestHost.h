// A small CLAP host for tests: loads a .clap file through clap_entry, offers the host extensions
// a desktop host on Linux offers (thread-check, timer and fd support, params, latency, state,
// gui), keeps a non-fatal X error handler as a desktop host does (tools/testhost/HostXErrors.h),
// records what the plug-in asks of it, runs a main loop on demand and feeds audio and events.
// Knows nothing of the framework the plug-in is built with.
#pragma once

#include "BridgeInspect.h"
#include "MissingExtensions.h"

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace claptest
{
// The framework's 32-bit string hash (31 * hash + character), which the bridge uses as the
// CLAP id of a parameter ID.
uint32_t parameterIdHash (const std::string& parameterId);

class ClapModule
{
public:
    explicit ClapModule (const std::string& path);
    ~ClapModule();
    ClapModule (const ClapModule&) = delete;
    ClapModule& operator= (const ClapModule&) = delete;

    bool loaded() const { return factory != nullptr; }
    const std::string& error() const { return problem; }

    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;

private:
    void* library = nullptr;
    bool initialised = false;
    std::string problem;
};

class TestHost
{
public:
    struct Options
    {
        bool fdSupport = true;
        bool timerSupport = true;
        bool threadCheck = true;
        // The main loop never sleeps longer than this, so that a test's done() predicate is
        // asked often; an idle measurement lifts it so that the host wakes only for the
        // plug-in's descriptors, its timers and its callback requests.
        std::chrono::milliseconds longestWait { 5 };
    };

    explicit TestHost (Options options);
    TestHost() : TestHost (Options {}) {}
    ~TestHost();
    TestHost (const TestHost&) = delete;
    TestHost& operator= (const TestHost&) = delete;

    const clap_host_t* clapHost() const { return &host; }
    void attach (const clap_plugin_t* plugin);

    // Runs the main loop (on_main_thread, fds, timers) until done() is true or the time is up;
    // returns done() at the end (true when no predicate was given). A callback request from any
    // thread wakes the loop.
    bool pump (std::chrono::milliseconds limit, const std::function<bool()>& done = {});

    // Runs the main loop until what the plug-in had queued for its main thread when called has
    // been handled: a main-thread callback it asked for, and whatever sits behind its descriptors
    // (the framework's message queue is one, drained whole when readable). A round of the loop
    // begun after the call does that. What is handled may queue more (a message that asks for a
    // callback): each further round handles what the round before queued. Timers that have yet
    // to fall due are not waited for. Between rounds betweenRounds runs (a test that needs audio
    // blocks to keep coming plays one). What a test judges not to happen has then had its turn,
    // however busy the machine. Returns whether every round came within 10 s.
    bool pumpPastPosted (int rounds = 1, const std::function<void()>& betweenRounds = {});

    // Marks the calling thread as the audio thread for the scope's life.
    struct AudioThreadScope
    {
        AudioThreadScope();
        ~AudioThreadScope();
    };

    // What the plug-in asked for.
    std::atomic<int> restartRequests { 0 };
    std::atomic<int> processRequests { 0 };
    std::atomic<int> callbackRequests { 0 };
    std::atomic<int> flushRequests { 0 };
    std::atomic<int> latencyChanges { 0 };
    std::atomic<int> dirtyMarks { 0 };
    std::atomic<int> resizeHintChanges { 0 };
    std::atomic<int> threadViolations { 0 }; // main-thread-only host calls made elsewhere
    std::vector<uint32_t> rescans;
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    bool acceptResize = true;

    std::map<int, clap_posix_fd_flags_t> fds;
    struct Timer
    {
        uint32_t period = 0;
        std::chrono::steady_clock::time_point due;
    };
    std::map<clap_id, Timer> timers;

private:
    static TestHost& self (const clap_host_t* h);
    bool onMainThread() const;
    void checkMainThread();

    clap_host_t host {};
    Options options;
    std::thread::id mainThread;
    const clap_plugin_t* plugin = nullptr;
    std::atomic<bool> callbackPending { false };
    uint64_t loopRounds = 0;           // rounds of the main loop run so far
    bool roundsWithoutWaiting = false; // the loop polls without waiting (pumpPastPosted)
    int wakeFd = -1; // an eventfd that a callback request makes readable
    clap_id nextTimerId = 1;

    clap_host_thread_check_t threadCheck {};
    clap_host_timer_support_t timerSupport {};
    clap_host_posix_fd_support_t fdSupport {};
    clap_host_params_t params {};
    clap_host_latency_t latency {};
    clap_host_state_t state {};
    clap_host_gui_t gui {};
    clap_host_audio_ports_t audioPorts {};
    clap_host_note_ports_t notePorts {};
};

// Input events, kept in the order added (the test adds them sorted by time).
class EventList
{
public:
    EventList();
    void addParamValue (uint32_t time, clap_id id, double value, uint16_t spaceId = CLAP_CORE_EVENT_SPACE_ID);
    void addMidi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);
    void addRaw (const void* event, size_t size);
    const clap_input_events_t* list() const { return &events; }
    void clear() { storage.clear(); }
    size_t size() const { return storage.size(); }

private:
    std::vector<std::vector<uint64_t>> storage; // 8-byte aligned copies
    clap_input_events_t events {};
};

// Output events the plug-in pushes, copied.
class OutputEvents
{
public:
    OutputEvents();
    const clap_output_events_t* list() const { return &events; }
    void clear() { storage.clear(); }
    size_t size() const { return storage.size(); }
    const clap_event_header_t& at (size_t i) const { return *reinterpret_cast<const clap_event_header_t*> (storage[i].data()); }
    size_t capacity = SIZE_MAX; // try_push fails beyond this many events

private:
    std::vector<std::vector<uint64_t>> storage;
    clap_output_events_t events {};
};

// One plug-in instance with its extensions.
class Instance
{
public:
    Instance (ClapModule& module, TestHost& host, const char* pluginId);
    ~Instance();
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool ready() const { return initialised; }
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_audio_ports_t* audioPorts = nullptr;
    const clap_plugin_note_ports_t* notePorts = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_tail_t* tail = nullptr;
    const clap_plugin_render_t* render = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const vellun_bridge_inspect_t* inspection = nullptr;

    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool isActive() const { return active; }

    struct ParamInfo
    {
        clap_id id;
        uint32_t flags;
        std::string name, module;
        double min, max, def;
    };
    std::vector<ParamInfo> paramInfos() const;
    std::optional<ParamInfo> paramByIdText (const std::string& parameterId) const;
    double value (clap_id id) const;
    std::string text (clap_id id, double value) const;
    // Sets a value through params.flush (as a host does while nothing is processing).
    void setByFlush (clap_id id, double value, OutputEvents* out = nullptr);

    vellun_bridge_inspect_info_t inspect() const;

    // Saves through a stream that takes at most writeChunk bytes per call.
    std::vector<uint8_t> saveState (size_t writeChunk = 7) const;

    TestHost& host;

private:
    bool initialised = false;
    bool active = false;
    bool processing = false;
};

// A stream that hands out given bytes in pieces, optionally failing after some bytes.
struct ReadStream
{
    ReadStream (std::vector<uint8_t> bytes, size_t chunk, int64_t failAfter = -1);
    std::vector<uint8_t> data;
    size_t chunk;
    int64_t failAfter;
    size_t position = 0;
    clap_istream_t stream {};
};

// Stereo audio for the main ports and, when connected, the sidechain; each process call gets
// buffers of exactly its block length, so reading past a block's end is visible to tools.
class AudioRunner
{
public:
    explicit AudioRunner (Instance& instance) : target (instance) {}

    // Processes input (2 channels) in blocks of the given sizes (cycled), with an optional
    // sidechain signal (2 channels, same length) and the events (absolute sample times) split
    // into the blocks they fall into. Returns the output (2 channels) or an empty vector if a
    // call failed.
    struct Event
    {
        uint64_t time;
        clap_id id;
        double value;
    };
    std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& input,
                                         const std::vector<uint32_t>& blockSizes,
                                         const std::vector<std::vector<float>>* sidechain = nullptr,
                                         const std::vector<Event>& events = {},
                                         OutputEvents* out = nullptr,
                                         bool inPlace = false);
    clap_process_status lastStatus = CLAP_PROCESS_CONTINUE;

private:
    Instance& target;
    int64_t steadyTime = 0;
};

std::vector<std::vector<float>> sineStereo (size_t frames, double sampleRate, double frequency, float level);
} // namespace claptest
