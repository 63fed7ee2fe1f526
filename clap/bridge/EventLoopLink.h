// Drives the framework's Linux event loop from the CLAP host's main thread. The framework's
// message queue, its timers and the X11 connection of the editor each sit behind a file
// descriptor; every descriptor the framework registers is handed to the host's posix-fd-support,
// and the host calls back when one is readable. Descriptors the host cannot watch (or all of
// them, when the host has no fd support) are polled from a host timer instead.
#pragma once

#include "MissingExtensions.h"

#include <clap/ext/timer-support.h>

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <atomic>
#include <functional>
#include <map>

namespace vellun::clapbridge
{
class EventLoopLink final : private juce::LinuxEventLoopInternal::Listener
{
public:
    struct HostHooks
    {
        const clap_host_t* host = nullptr;
        const clap_host_posix_fd_support_t* fdSupport = nullptr;
        const clap_host_timer_support_t* timerSupport = nullptr;
        std::function<bool()> isMainThread;          // true on the host's main thread
        std::function<void()> requestMainThreadCall; // asks for a later on_main_thread
    };

    explicit EventLoopLink (HostHooks hooks);
    ~EventLoopLink() override;

    // [main-thread] start and stop following the framework's descriptors
    void attach();
    void detach();

    // [main-thread] the host's callbacks; onTimer returns false for timers that are not ours
    void onFd (int fd, clap_posix_fd_flags_t flags);
    bool onTimer (clap_id timerId);
    void onMainThread();

    static constexpr uint32_t pollPeriodMs = 16;

private:
    void fdCallbacksChanged() override;
    void synchronise();
    void pollUnwatched();

    HostHooks hooks;
    bool attached = false;
    std::map<int, bool> hostWatched; // descriptor -> the host accepted it
    clap_id pollTimer = CLAP_INVALID_ID;
    std::atomic<bool> resyncPending { false };
};
} // namespace vellun::clapbridge
