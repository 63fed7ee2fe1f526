/*
 * Runs a plug-in's editor idle inside the test host and measures its wakeups. It opens a host
 * window, loads the module, picks the plug-in, activates it and embeds its shown editor, each
 * failure returning early with a reason in `error`. When asked, an AudioFeed pushes silent blocks
 * from a thread of its own, and that thread's kernel id joins the host's thread set before
 * counting. The host's loop is pumped for the settle time untimed, then pumped again while a
 * WakeupCount is open, and the editor is torn down afterwards.
 */
#include "IdleWakeups.h"

#include "ClapTestHost.h"
#include "X11Window.h"

#include <clap/ext/gui.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace claptest
{
namespace
{
// The kernel's id for the calling thread, not std::thread::id, so it fits the same set of ints as
// the snapshot of host threads.
int threadId() { return static_cast<int> (::syscall (SYS_gettid)); }

// Silent blocks through the plug-in in real time, from a thread of the host's own.
class AudioFeed
{
public:
    AudioFeed (Instance& instance, double rate, unsigned block) : runner (instance)
    {
        // The thread is assigned in the body, after every member it touches (runner, stop, idLock,
        // id) is already built.
        thread = std::thread ([this, rate, block] {
            {
                const std::lock_guard<std::mutex> guard (idLock);
                id = threadId();
            }
            // Two channels of `block` zeros, built once and reused for every block.
            const std::vector<std::vector<float>> silence (2, std::vector<float> (block, 0.0f));
            // One block's worth of real time, e.g. 512 / 48000 Hz ≈ 10.67 ms.
            const auto period = std::chrono::duration<double> (double (block) / rate);
            auto next = std::chrono::steady_clock::now();
            while (! stop.load())
            {
                runner.run (silence, { block });
                // Deadlines step from the previous deadline, not from now, so a slow run is made
                // up by a shorter sleep and the average pace stays at the block rate.
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                std::this_thread::sleep_until (next);
            }
        });
    }

    // The thread looks at `stop` once per block, so destruction can wait up to one run plus one
    // period.
    ~AudioFeed()
    {
        stop.store (true);
        thread.join();
    }

    // Yields until the thread has published its id; 0 means it has not started yet.
    int threadIdOnceStarted()
    {
        for (;;)
        {
            {
                const std::lock_guard<std::mutex> guard (idLock);
                if (id != 0)
                    return id;
            }
            std::this_thread::yield();
        }
    }

private:
    AudioRunner runner;
    std::atomic<bool> stop { false };
    std::mutex idLock;
    int id = 0;
    std::thread thread;
};
} // namespace

IdleWakeups countIdleWakeups (const IdleOptions& o)
{
    IdleWakeups result;
    if (X11Window::displayName().empty())
    {
        result.error = "no X display (DISPLAY is not set)";
        return result;
    }

    // Taken before the window, module or plug-in exist, so any thread started later counts as the
    // plug-in's unless added here.
    std::set<int> hostThreads = morvast::test::threadsNow();

    X11Window parent (1200, 900);
    if (! parent.valid())
    {
        result.error = "cannot open a window on " + X11Window::displayName();
        return result;
    }
    // The pointer rests beside the window: nothing under it asks for a tooltip.
    parent.movePointer (1300, 1000);

    ClapModule module (o.path);
    if (! module.loaded())
    {
        result.error = "cannot load " + o.path + ": " + module.error();
        return result;
    }
    std::string pluginId = o.pluginId;
    if (pluginId.empty())
    {
        if (module.factory->get_plugin_count (module.factory) == 0)
        {
            result.error = o.path + " holds no plug-in";
            return result;
        }
        // With no id given, the factory's first descriptor is used.
        pluginId = module.factory->get_plugin_descriptor (module.factory, 0)->id;
    }

    TestHost::Options hostOptions;
    hostOptions.longestWait = std::chrono::milliseconds (std::numeric_limits<int>::max());
    TestHost host (hostOptions);
    {
        Instance instance (module, host, pluginId.c_str());
        if (! instance.ready() || instance.gui == nullptr)
        {
            result.error = "no instance of " + pluginId + " with an editor";
            return result;
        }
        if (! instance.activate (o.sampleRate, 1, o.blockSize))
        {
            result.error = "the plug-in did not activate";
            return result;
        }

        const auto* gui = instance.gui;
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent.id();
        // Embedded, not floating: created, parented into the host window and shown, in that order;
        // any step failing ends the run.
        if (! gui->create (instance.plugin, CLAP_WINDOW_API_X11, false) || ! gui->set_parent (instance.plugin, &window)
            || ! gui->show (instance.plugin))
        {
            result.error = "the editor did not open";
            return result;
        }

        std::unique_ptr<AudioFeed> feed;
        if (o.audio)
        {
            feed = std::make_unique<AudioFeed> (instance, o.sampleRate, o.blockSize);
            // The feed's thread belongs to the host, so its wakeups are not charged to the
            // plug-in.
            hostThreads.insert (feed->threadIdOnceStarted());
        }
        host.pump (std::chrono::milliseconds (o.settleMs));

        // Never under half a second: asking for 0.2 s counts 0.5 s.
        const auto seconds = std::chrono::duration<double> (std::max (0.5, o.seconds));
        const morvast::test::WakeupCount count (hostThreads);
        host.pump (std::chrono::duration_cast<std::chrono::milliseconds> (seconds));
        // Only the rates part of the result is assigned, so `error` stays empty on success.
        static_cast<morvast::test::WakeupRates&> (result) = count.finish();
        // Stopped after the count is finished, so joining the feed is not counted.
        feed.reset();

        gui->destroy (instance.plugin);
        // A short pump after destroy lets the editor's teardown run before the instance goes.
        host.pump (std::chrono::milliseconds (50));
    }
    return result;
}
} // namespace claptest
