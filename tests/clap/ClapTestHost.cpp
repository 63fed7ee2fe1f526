/*
 * Implements a small CLAP host for tests. ClapModule opens the shared library and resolves its
 * entry and factory. Instance creates one plug-in from that factory against a TestHost, attaches
 * it to that host and looks up its extensions; AudioRunner then drives its process call block by
 * block. TestHost fills a clap_host_t whose callbacks record the plug-in's requests in counters
 * and lists, and its pump loop acts as the main thread: it calls on_main_thread, polls an eventfd
 * plus the plug-in's registered descriptors, and fires due timers. A thread-local flag raised by
 * AudioThreadScope makes calls inside it count as audio-thread calls, even on the test's own
 * thread.
 */
#include "ClapTestHost.h"

#include "tools/testhost/HostXErrors.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace claptest
{
namespace
{
// Raised and cleared by AudioThreadScope and read by is_audio_thread, onMainThread and
// request_flush; being thread_local, a scope on one thread never makes another thread look like
// the audio thread.
thread_local bool inAudioCall = false;

// Copies an event into 8-byte words so its header and any double fields after it sit in aligned
// storage; the size rounds up, e.g. a 44-byte event takes 6 words (48 bytes), the last 4 bytes
// zeroed by the vector's value initialisation.
template <typename T>
std::vector<uint64_t> copyAligned (const T* event, size_t size)
{
    std::vector<uint64_t> bytes ((size + 7) / 8);
    std::memcpy (bytes.data(), event, size);
    return bytes;
}
} // namespace

// Unsigned arithmetic wraps modulo 2^32, so long IDs still give a 32-bit value; e.g. "ab" gives 31
// * 97 + 98 = 3105.
uint32_t parameterIdHash (const std::string& parameterId)
{
    uint32_t hash = 0;
    for (unsigned char c : parameterId)
        hash = 31u * hash + c;
    return hash;
}

//==============================================================================
ClapModule::ClapModule (const std::string& path)
{
    // A desktop host has its X error handler before it loads a plug-in, and keeps it whatever the
    // plug-in does while its module starts and stops (see HostXErrors.h).
    morvast::testhost::keepXErrorHandler();
    // RTLD_NOW resolves every symbol at load, so a missing symbol fails here with dlerror's text
    // rather than later in a test; RTLD_LOCAL keeps the plug-in's symbols out of the global
    // namespace.
    library = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        problem = std::string ("dlopen failed: ") + ::dlerror();
        return;
    }
    entry = static_cast<const clap_plugin_entry_t*> (::dlsym (library, "clap_entry"));
    if (entry == nullptr)
    {
        problem = "no clap_entry";
        return;
    }
    // A version mismatch, a missing init or an init that returns false all leave initialised
    // false, so the destructor never calls deinit on an entry that did not start.
    if (! clap_version_is_compatible (entry->clap_version) || entry->init == nullptr || ! entry->init (path.c_str()))
    {
        problem = "clap_entry init failed";
        return;
    }
    initialised = true;
    morvast::testhost::keepXErrorHandler();
    // loaded() is true only when this factory is found; each earlier failure returns with the
    // factory still null and problem set.
    factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr)
        problem = "no plug-in factory";
}

// deinit runs before dlclose because the entry's code lives in the library; the X error handler is
// reasserted after the module's teardown code has run.
ClapModule::~ClapModule()
{
    if (initialised)
        entry->deinit();
    if (library != nullptr)
        ::dlclose (library);
    morvast::testhost::keepXErrorHandler();
}

//==============================================================================
TestHost::AudioThreadScope::AudioThreadScope()
{
    inAudioCall = true;
}

// The destructor clears the flag outright rather than restoring it, so scopes do not nest: an
// inner scope ending also ends an outer one on the same thread.
TestHost::AudioThreadScope::~AudioThreadScope()
{
    inAudioCall = false;
}

// Every host callback recovers its TestHost through host_data, which the constructor sets to this,
// so the TestHost must outlive every plug-in call that can reach it.
TestHost& TestHost::self (const clap_host_t* h)
{
    return *static_cast<TestHost*> (h->host_data);
}

bool TestHost::onMainThread() const
{
    // The constructing thread counts as main only outside an AudioThreadScope, so a
    // main-thread-only call the plug-in makes from process is counted as a violation even though
    // it runs on the test's thread.
    return std::this_thread::get_id() == mainThread && ! inAudioCall;
}

void TestHost::checkMainThread()
{
    if (! onMainThread())
        ++threadViolations;
}

TestHost::TestHost (Options o) : options (o), mainThread (std::this_thread::get_id())
{
    morvast::testhost::keepXErrorHandler();
    // Non-blocking so that draining it in pump never stalls; if eventfd fails, wakeFd stays
    // negative and a callback request is picked up only when the loop next wakes for a timer, a
    // descriptor or its wait limit.
    wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "claptest";
    host.vendor = "Vellun DSP tests";
    host.url = "";
    host.version = "1.0";
    // Restart and process requests may come from any thread, so they only bump atomics and skip
    // the main-thread check.
    host.request_restart = [] (const clap_host_t* h) { ++self (h).restartRequests; };
    host.request_process = [] (const clap_host_t* h) { ++self (h).processRequests; };
    host.request_callback = [] (const clap_host_t* h)
    {
        auto& t = self (h);
        ++t.callbackRequests;
        // Only the first request since on_main_thread last ran writes the eventfd; later ones find
        // the flag already set, so one read in pump clears every wakeup.
        if (! t.callbackPending.exchange (true) && t.wakeFd >= 0)
        {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (t.wakeFd, &one, sizeof (one));
        }
    };
    host.get_extension = [] (const clap_host_t* h, const char* id) -> const void*
    {
        auto& t = self (h);
        if (id == nullptr)
            return nullptr;
        const std::string name (id);
        // The three optional extensions can be withheld through Options to test a plug-in without
        // them; the others are always offered.
        if (name == CLAP_EXT_THREAD_CHECK && t.options.threadCheck)
            return &t.threadCheck;
        if (name == CLAP_EXT_TIMER_SUPPORT && t.options.timerSupport)
            return &t.timerSupport;
        if (name == CLAP_EXT_POSIX_FD_SUPPORT && t.options.fdSupport)
            return &t.fdSupport;
        if (name == CLAP_EXT_PARAMS)
            return &t.params;
        if (name == CLAP_EXT_LATENCY)
            return &t.latency;
        if (name == CLAP_EXT_STATE)
            return &t.state;
        if (name == CLAP_EXT_GUI)
            return &t.gui;
        if (name == CLAP_EXT_AUDIO_PORTS)
            return &t.audioPorts;
        if (name == CLAP_EXT_NOTE_PORTS)
            return &t.notePorts;
        return nullptr;
    };

    threadCheck.is_main_thread = [] (const clap_host_t* h) { return self (h).onMainThread(); };
    threadCheck.is_audio_thread = [] (const clap_host_t*) { return inAudioCall; };

    timerSupport.register_timer = [] (const clap_host_t* h, uint32_t period, clap_id* id)
    {
        auto& t = self (h);
        t.checkMainThread();
        if (id == nullptr)
            return false;
        *id = t.nextTimerId++;
        // The first firing is one period after registration; pump reschedules each timer from the
        // moment it fired, not from its old due time, so a late loop shifts later firings instead
        // of bunching them.
        t.timers[*id] = { std::max<uint32_t> (period, 1), std::chrono::steady_clock::now() + std::chrono::milliseconds (period) };
        return true;
    };
    timerSupport.unregister_timer = [] (const clap_host_t* h, clap_id id)
    {
        auto& t = self (h);
        t.checkMainThread();
        // True only for an id that is registered, so unregistering the same id twice returns false
        // the second time.
        return t.timers.erase (id) == 1;
    };

    fdSupport.register_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& t = self (h);
        t.checkMainThread();
        // Negative descriptors and ones already registered are refused; changing the flags of a
        // registered descriptor goes through modify_fd.
        if (fd < 0 || t.fds.count (fd) != 0)
            return false;
        t.fds[fd] = flags;
        return true;
    };
    fdSupport.modify_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& t = self (h);
        t.checkMainThread();
        auto it = t.fds.find (fd);
        if (it == t.fds.end())
            return false;
        it->second = flags;
        return true;
    };
    fdSupport.unregister_fd = [] (const clap_host_t* h, int fd)
    {
        auto& t = self (h);
        t.checkMainThread();
        return t.fds.erase (fd) == 1;
    };

    params.rescan = [] (const clap_host_t* h, clap_param_rescan_flags flags)
    {
        self (h).checkMainThread();
        self (h).rescans.push_back (flags);
    };
    params.clear = [] (const clap_host_t* h, clap_id, clap_param_clear_flags) { self (h).checkMainThread(); };
    params.request_flush = [] (const clap_host_t* h)
    {
        // A flush request may come from any thread except the audio thread, so it is judged by
        // inAudioCall alone rather than through checkMainThread.
        if (inAudioCall)
            ++self (h).threadViolations; // [!audio-thread]
        ++self (h).flushRequests;
    };
    latency.changed = [] (const clap_host_t* h)
    {
        self (h).checkMainThread();
        ++self (h).latencyChanges;
    };
    state.mark_dirty = [] (const clap_host_t* h)
    {
        self (h).checkMainThread();
        ++self (h).dirtyMarks;
    };
    gui.resize_hints_changed = [] (const clap_host_t* h) { ++self (h).resizeHintChanges; };
    // Each request is recorded with its size; the answer is acceptResize, which a test can clear
    // to refuse resizes.
    gui.request_resize = [] (const clap_host_t* h, uint32_t w, uint32_t hh)
    {
        auto& t = self (h);
        t.resizeRequests.emplace_back (w, hh);
        return t.acceptResize;
    };
    // Show and hide requests are always refused and a closed notice is ignored.
    gui.request_show = [] (const clap_host_t*) { return false; };
    gui.request_hide = [] (const clap_host_t*) { return false; };
    gui.closed = [] (const clap_host_t*, bool) {};
    audioPorts.is_rescan_flag_supported = [] (const clap_host_t*, uint32_t) { return false; };
    audioPorts.rescan = [] (const clap_host_t* h, uint32_t) { self (h).checkMainThread(); };
    notePorts.supported_dialects = [] (const clap_host_t*) -> uint32_t { return CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_CLAP; };
    notePorts.rescan = [] (const clap_host_t* h, uint32_t) { self (h).checkMainThread(); };
}

TestHost::~TestHost()
{
    if (wakeFd >= 0)
        ::close (wakeFd);
}

void TestHost::attach (const clap_plugin_t* p)
{
    plugin = p;
}

bool TestHost::pump (std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    // What the plug-in did since the last loop (opened or closed its editor) may have replaced it.
    morvast::testhost::keepXErrorHandler();
    // Both extensions are looked up once per pump call and either may be null; descriptors are
    // then still polled and timers still rescheduled, but nothing reaches the plug-in.
    const auto* fdExtension = plugin != nullptr
        ? static_cast<const clap_plugin_posix_fd_support_t*> (plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT))
        : nullptr;
    const auto* timerExtension = plugin != nullptr
        ? static_cast<const clap_plugin_timer_support_t*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT))
        : nullptr;

    for (;;)
    {
        // done is asked before any work, so a predicate that is already true returns at once
        // without calling on_main_thread.
        if (done && done())
            return true;

        // The flag is cleared before on_main_thread runs, so a request made during that call sets
        // it again and writes the eventfd, and the request is handled in the next round.
        if (plugin != nullptr && callbackPending.exchange (false))
            plugin->on_main_thread (plugin);

        auto now = clock::now();
        // At the deadline the result is one more asking of done(), after this round's callback;
        // without a predicate it is true.
        if (now >= deadline)
            return ! done || done();

        // Rounded up: a wait rounded down to 0 ms would spin until the deadline or a timer.
        auto wait = std::chrono::ceil<std::chrono::milliseconds> (deadline - now);
        // The wait is the least of the time left, longestWait (0 while pumpPastPosted runs) and
        // the time to the earliest timer, floored at 0 for an overdue timer; e.g. 40 ms left,
        // longestWait 5 ms and a timer due in 2.3 ms give 3 ms.
        wait = std::min (wait, roundsWithoutWaiting ? std::chrono::milliseconds (0) : options.longestWait);
        for (const auto& [id, timer] : timers)
            wait = std::min (wait, std::max (std::chrono::milliseconds (0),
                                              std::chrono::ceil<std::chrono::milliseconds> (timer.due - now)));

        std::vector<pollfd> descriptors;
        // The eventfd is polled with the plug-in's descriptors, so a callback request from any
        // thread ends the wait early.
        if (wakeFd >= 0)
            descriptors.push_back ({ wakeFd, POLLIN, 0 });
        for (const auto& [fd, flags] : fds)
        {
            short events = 0;
            if ((flags & CLAP_POSIX_FD_READ) != 0)
                events |= POLLIN;
            if ((flags & CLAP_POSIX_FD_WRITE) != 0)
                events |= POLLOUT;
            descriptors.push_back ({ fd, events, 0 });
        }
        // poll returns 0 on timeout and -1 on error or interruption; both fall through to the
        // timer step, and the loop goes round again.
        const int ready = ::poll (descriptors.data(), descriptors.size(), static_cast<int> (wait.count()));
        if (ready > 0)
        {
            for (const auto& d : descriptors)
            {
                if (d.revents == 0)
                    continue;
                if (d.fd == wakeFd)
                {
                    uint64_t count = 0;
                    // Reading resets the eventfd's counter so it stops being readable; whether
                    // on_main_thread runs is decided by callbackPending, not by this count.
                    [[maybe_unused]] const auto read = ::read (wakeFd, &count, sizeof (count));
                    continue;
                }
                clap_posix_fd_flags_t flags = 0;
                if ((d.revents & POLLIN) != 0)
                    flags |= CLAP_POSIX_FD_READ;
                if ((d.revents & POLLOUT) != 0)
                    flags |= CLAP_POSIX_FD_WRITE;
                if ((d.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                    flags |= CLAP_POSIX_FD_ERROR;
                // fds is checked for each ready descriptor, so one the plug-in unregistered in an
                // earlier on_fd of the same round is not delivered.
                if (fdExtension != nullptr && fds.count (d.fd) != 0)
                    fdExtension->on_fd (plugin, d.fd, flags);
            }
        }

        now = clock::now();
        // Due ids are gathered before any on_timer call, so a callback that registers or
        // unregisters timers does not change the map while it is being walked; the count check
        // skips a timer removed earlier in this round.
        std::vector<clap_id> due;
        for (auto& [id, timer] : timers)
        {
            if (timer.due <= now)
            {
                due.push_back (id);
                timer.due = now + std::chrono::milliseconds (timer.period);
            }
        }
        for (clap_id id : due)
            if (timerExtension != nullptr && timers.count (id) != 0)
                timerExtension->on_timer (plugin, id);
        // pumpPastPosted compares this count before and after a pump to know that a full round,
        // with its poll and timers, has run.
        ++loopRounds;
    }
}

bool TestHost::pumpPastPosted (int rounds, const std::function<void()>& betweenRounds)
{
    for (int round = 0; round < rounds; ++round)
    {
        if (round > 0 && betweenRounds)
            betweenRounds();
        // A round begun after this point calls on_main_thread if a callback is pending, then polls
        // every descriptor and hands each readable one to the plug-in. What was queued is readable
        // already, so the round need not wait for more.
        const auto begun = loopRounds;
        // With waiting off, each round polls with a zero timeout, and the predicate is met after
        // exactly one round; the 10 s limit matters only if the plug-in's callbacks block that
        // long.
        roundsWithoutWaiting = true;
        const bool came = pump (std::chrono::seconds (10), [this, begun] { return loopRounds > begun; });
        roundsWithoutWaiting = false;
        if (! came)
            return false;
    }
    return true;
}

//==============================================================================
EventList::EventList()
{
    // The callbacks reach storage through ctx, which points at this object, so the list returned
    // by list() is valid only while this EventList lives and stays in place.
    events.ctx = this;
    events.size = [] (const clap_input_events_t* l) { return static_cast<uint32_t> (static_cast<const EventList*> (l->ctx)->storage.size()); };
    events.get = [] (const clap_input_events_t* l, uint32_t index) -> const clap_event_header_t*
    {
        const auto& s = static_cast<const EventList*> (l->ctx)->storage;
        // An index at or past the end gives null rather than reading outside storage.
        return index < s.size() ? reinterpret_cast<const clap_event_header_t*> (s[index].data()) : nullptr;
    };
}

void EventList::addParamValue (uint32_t time, clap_id id, double value, uint16_t spaceId)
{
    clap_event_param_value_t e {};
    e.header.size = sizeof (e);
    e.header.time = time;
    e.header.space_id = spaceId;
    e.header.type = CLAP_EVENT_PARAM_VALUE;
    e.param_id = id;
    // -1 in note_id, port_index, channel and key is CLAP's wildcard, so the value applies to the
    // parameter as a whole rather than to one note, port, channel or key.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    storage.push_back (copyAligned (&e, sizeof (e)));
}

void EventList::addMidi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2)
{
    clap_event_midi_t e {};
    e.header.size = sizeof (e);
    e.header.time = time;
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = CLAP_EVENT_MIDI;
    e.port_index = 0;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    storage.push_back (copyAligned (&e, sizeof (e)));
}

void EventList::addRaw (const void* event, size_t size)
{
    storage.push_back (copyAligned (static_cast<const uint8_t*> (event), std::max (size, sizeof (clap_event_header_t))));
}

OutputEvents::OutputEvents()
{
    events.ctx = this;
    events.try_push = [] (const clap_output_events_t* l, const clap_event_header_t* e)
    {
        auto& self = *static_cast<OutputEvents*> (l->ctx);
        // capacity lets a test make pushes fail: with capacity 2 the first two events are kept and
        // the third is refused.
        if (e == nullptr || e->size < sizeof (clap_event_header_t) || self.storage.size() >= self.capacity)
            return false;
        self.storage.push_back (copyAligned (reinterpret_cast<const uint8_t*> (e), e->size));
        return true;
    };
}

//==============================================================================
Instance::Instance (ClapModule& module, TestHost& h, const char* pluginId) : host (h)
{
    // Without a loaded module, or when create_plugin fails, plugin stays null and ready() false,
    // and the destructor then does nothing.
    if (! module.loaded())
        return;
    plugin = module.factory->create_plugin (module.factory, host.clapHost(), pluginId);
    if (plugin == nullptr)
        return;
    // Attached before init so that any pump from now on delivers on_main_thread, descriptors and
    // timers to this plug-in.
    host.attach (plugin);
    initialised = plugin->init (plugin);
    if (! initialised)
        return;

    // Each pointer is null when the plug-in lacks that extension; paramInfos, value, text and
    // setByFlush use params, and saveState uses state, without a null check, so they assume those
    // extensions exist.
    auto extension = [this] (const char* id) { return plugin->get_extension (plugin, id); };
    audioPorts = static_cast<const clap_plugin_audio_ports_t*> (extension (CLAP_EXT_AUDIO_PORTS));
    notePorts = static_cast<const clap_plugin_note_ports_t*> (extension (CLAP_EXT_NOTE_PORTS));
    params = static_cast<const clap_plugin_params_t*> (extension (CLAP_EXT_PARAMS));
    state = static_cast<const clap_plugin_state_t*> (extension (CLAP_EXT_STATE));
    latency = static_cast<const clap_plugin_latency_t*> (extension (CLAP_EXT_LATENCY));
    tail = static_cast<const clap_plugin_tail_t*> (extension (CLAP_EXT_TAIL));
    render = static_cast<const clap_plugin_render_t*> (extension (CLAP_EXT_RENDER));
    gui = static_cast<const clap_plugin_gui_t*> (extension (CLAP_EXT_GUI));
    inspection = static_cast<const vellun_bridge_inspect_t*> (extension (VELLUN_EXT_BRIDGE_INSPECT));
    morvast::testhost::keepXErrorHandler();
}

Instance::~Instance()
{
    if (plugin == nullptr)
        return;
    // Processing is stopped and the plug-in deactivated before destroy, and the host is detached
    // afterwards so that a later pump no longer calls into it.
    if (active)
        deactivate();
    plugin->destroy (plugin);
    host.attach (nullptr);
    morvast::testhost::keepXErrorHandler();
}

bool Instance::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    if (! plugin->activate (plugin, sampleRate, minFrames, maxFrames))
        return false;
    active = true;
    // start_processing runs inside an audio-thread scope; if it fails, the instance stays active
    // but not processing, and deactivate still calls the plug-in's deactivate.
    TestHost::AudioThreadScope audio;
    processing = plugin->start_processing (plugin);
    return processing;
}

void Instance::deactivate()
{
    if (processing)
    {
        TestHost::AudioThreadScope audio;
        plugin->stop_processing (plugin);
        processing = false;
    }
    if (active)
        plugin->deactivate (plugin);
    active = false;
}

std::vector<Instance::ParamInfo> Instance::paramInfos() const
{
    std::vector<ParamInfo> result;
    const uint32_t count = params->count (plugin);
    for (uint32_t i = 0; i < count; ++i)
    {
        clap_param_info_t info {};
        // Entries whose get_info fails are skipped, so a position in the result need not match the
        // plug-in's parameter index.
        if (! params->get_info (plugin, i, &info))
            continue;
        result.push_back ({ info.id, info.flags, info.name, info.module, info.min_value, info.max_value, info.default_value });
    }
    return result;
}

std::optional<Instance::ParamInfo> Instance::paramByIdText (const std::string& parameterId) const
{
    // Matching by hash, two parameter IDs with the same hash return whichever comes first in the
    // plug-in's order.
    const uint32_t id = parameterIdHash (parameterId);
    for (const auto& p : paramInfos())
        if (p.id == id)
            return p;
    return std::nullopt;
}

double Instance::value (clap_id id) const
{
    // Starting from NaN, a get_value that does not write v shows as NaN, since its return value is
    // not checked.
    double v = std::nan ("");
    params->get_value (plugin, id, &v);
    return v;
}

std::string Instance::text (clap_id id, double v) const
{
    char display[CLAP_NAME_SIZE] = {};
    if (! params->value_to_text (plugin, id, v, display, sizeof (display)))
        return "<no text>";
    return display;
}

void Instance::setByFlush (clap_id id, double v, OutputEvents* out)
{
    EventList in;
    in.addParamValue (0, id, v);
    OutputEvents scratch;
    // When active, the flush runs as an audio-thread call, as the plug-in's thread check will see;
    // otherwise it runs as a main-thread call. scratch takes output events when the caller passes
    // none.
    if (active)
    {
        TestHost::AudioThreadScope audio;
        params->flush (plugin, in.list(), out != nullptr ? out->list() : scratch.list());
    }
    else
    {
        params->flush (plugin, in.list(), out != nullptr ? out->list() : scratch.list());
    }
}

vellun_bridge_inspect_info_t Instance::inspect() const
{
    vellun_bridge_inspect_info_t info {};
    if (inspection != nullptr)
        inspection->get (plugin, &info);
    return info;
}

std::vector<uint8_t> Instance::saveState (size_t writeChunk) const
{
    struct Sink
    {
        std::vector<uint8_t> bytes;
        size_t chunk;
    } sink { {}, writeChunk };

    clap_ostream_t stream {};
    stream.ctx = &sink;
    // Each write takes at most chunk bytes and reports how many it took, so the plug-in must loop;
    // with the default 7, a 20-byte state arrives as 7, 7 and 6 bytes. A failed save returns an
    // empty vector.
    stream.write = [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
    {
        auto& k = *static_cast<Sink*> (s->ctx);
        const size_t n = static_cast<size_t> (std::min<uint64_t> (size, k.chunk));
        const auto* b = static_cast<const uint8_t*> (buffer);
        k.bytes.insert (k.bytes.end(), b, b + n);
        return static_cast<int64_t> (n);
    };
    if (! state->save (plugin, &stream))
        return {};
    return sink.bytes;
}

ReadStream::ReadStream (std::vector<uint8_t> bytes, size_t c, int64_t fail) : data (std::move (bytes)), chunk (c), failAfter (fail)
{
    stream.ctx = this;
    stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
    {
        auto& r = *static_cast<ReadStream*> (s->ctx);
        // Once position reaches failAfter every read returns -1, and earlier reads are cut to stop
        // exactly there; with chunk 7 and failAfter 10 on longer data, reads give 7, 3, then -1.
        // Without failAfter, reads at the end return 0.
        if (r.failAfter >= 0 && static_cast<int64_t> (r.position) >= r.failAfter)
            return -1;
        size_t n = std::min<size_t> (static_cast<size_t> (std::min<uint64_t> (size, r.chunk)), r.data.size() - r.position);
        if (r.failAfter >= 0)
            n = std::min<size_t> (n, static_cast<size_t> (r.failAfter) - r.position);
        std::memcpy (buffer, r.data.data() + r.position, n);
        r.position += n;
        return static_cast<int64_t> (n);
    };
}

//==============================================================================
std::vector<std::vector<float>> AudioRunner::run (const std::vector<std::vector<float>>& input,
                                                  const std::vector<uint32_t>& blockSizes,
                                                  const std::vector<std::vector<float>>* sidechain,
                                                  const std::vector<Event>& events,
                                                  OutputEvents* out,
                                                  bool inPlace)
{
    // The length of channel 0 sets the total; input, and sidechain when given, must hold two
    // channels at least that long.
    const size_t total = input[0].size();
    std::vector<std::vector<float>> output (2, std::vector<float> (total, 0.0f));
    OutputEvents scratchOut;
    size_t position = 0, blockIndex = 0, nextEvent = 0;

    while (position < total)
    {
        // Block sizes repeat in turn and the last block is cut to what remains; sizes {64, 100}
        // over 300 frames give blocks of 64, 100, 64 and 72.
        const uint32_t frames = static_cast<uint32_t> (std::min<size_t> (blockSizes[blockIndex++ % blockSizes.size()], total - position));

        // Fresh buffers of exactly this block's length.
        std::vector<std::vector<float>> mainIn (2), side (2), mainOut (2);
        for (int c = 0; c < 2; ++c)
        {
            mainIn[c].assign (input[c].begin() + long (position), input[c].begin() + long (position + frames));
            mainOut[c].assign (frames, 1234.5f); // anything the plug-in leaves unwritten shows
            if (sidechain != nullptr)
                side[c].assign ((*sidechain)[c].begin() + long (position), (*sidechain)[c].begin() + long (position + frames));
        }
        float* inPointers[2] = { mainIn[0].data(), mainIn[1].data() };
        float* sidePointers[2] = { side[0].data(), side[1].data() };
        float* outPointers[2] = { mainOut[0].data(), mainOut[1].data() };
        if (inPlace)
        {
            // In place, mainOut becomes a copy of this block's input and both pointer sets point
            // at it, so the plug-in reads and writes one buffer and the filler value is
            // overwritten.
            mainOut = mainIn;
            outPointers[0] = mainOut[0].data();
            outPointers[1] = mainOut[1].data();
            inPointers[0] = outPointers[0];
            inPointers[1] = outPointers[1];
        }

        clap_audio_buffer_t inputs[2] {};
        inputs[0].data32 = inPointers;
        inputs[0].channel_count = 2;
        // The second input port is always passed; without a sidechain it has no channels and null
        // data.
        inputs[1].data32 = sidechain != nullptr ? sidePointers : nullptr;
        inputs[1].channel_count = sidechain != nullptr ? 2 : 0;
        clap_audio_buffer_t outputs[1] {};
        outputs[0].data32 = outPointers;
        outputs[0].channel_count = 2;

        EventList in;
        // Events must be sorted by time; a block starting at 256 with 128 frames takes those
        // before 384, and one at 300 gets offset 44. An event earlier than the block start goes in
        // at offset 0.
        while (nextEvent < events.size() && events[nextEvent].time < position + frames)
        {
            const auto& e = events[nextEvent++];
            in.addParamValue (static_cast<uint32_t> (e.time >= position ? e.time - position : 0), e.id, e.value);
        }

        clap_process_t process {};
        process.steady_time = steadyTime;
        process.frames_count = frames;
        process.audio_inputs = inputs;
        process.audio_inputs_count = 2;
        process.audio_outputs = outputs;
        process.audio_outputs_count = 1;
        process.in_events = in.list();
        // scratchOut is shared by every block of this run and collects output events nobody reads.
        process.out_events = out != nullptr ? out->list() : scratchOut.list();

        {
            TestHost::AudioThreadScope audio;
            lastStatus = target.plugin->process (target.plugin, &process);
        }
        // A failing block discards the output of every earlier block and leaves steadyTime where
        // it was before that block.
        if (lastStatus == CLAP_PROCESS_ERROR)
            return {};

        for (int c = 0; c < 2; ++c)
            std::copy (mainOut[c].begin(), mainOut[c].end(), output[c].begin() + long (position));
        position += frames;
        // steadyTime carries over between run calls on the same AudioRunner, so consecutive runs
        // look like one continuous stream.
        steadyTime += frames;
    }
    return output;
}

std::vector<std::vector<float>> sineStereo (size_t frames, double sampleRate, double frequency, float level)
{
    std::vector<std::vector<float>> signal (2, std::vector<float> (frames));
    for (size_t i = 0; i < frames; ++i)
    {
        // The phase advances by 2π·frequency/sampleRate per frame, e.g. 2π/48 for 1000 Hz at 48000
        // Hz; the right channel runs 0.5 radian ahead, so the two channels differ.
        const double phase = 2.0 * M_PI * frequency * double (i) / sampleRate;
        signal[0][i] = level * float (std::sin (phase));
        signal[1][i] = level * float (std::sin (phase + 0.5));
    }
    return signal;
}
} // namespace claptest
