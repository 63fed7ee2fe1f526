/*
 * Mirrors the framework's set of Linux event-loop descriptors into the CLAP host. attach registers
 * this object as the framework's listener and runs synchronise, which registers new descriptors
 * with the host's fd support, unregisters those that are gone, and keeps one poll timer running
 * while any descriptor is unwatched. hostWatched records, per descriptor, whether the host
 * accepted it. resyncPending carries a change reported off the main thread to the next
 * onMainThread. detach undoes every host registration, and the destructor calls it.
 */
#include "EventLoopLink.h"

#include <poll.h>

#include <set>
#include <vector>

namespace vellun::clapbridge
{
EventLoopLink::EventLoopLink (HostHooks h) : hooks (std::move (h)) {}

EventLoopLink::~EventLoopLink()
{
    detach();
}

void EventLoopLink::attach()
{
    // A second attach would register the listener twice.
    if (attached)
        return;
    attached = true;
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    // Picks up the descriptors the framework already has at attach time.
    synchronise();
}

void EventLoopLink::detach()
{
    if (! attached)
        return;
    attached = false;
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

    // Only descriptors the host accepted are unregistered with it; polled ones stop with the timer
    // below.
    for (const auto& [fd, watched] : hostWatched)
        if (watched && hooks.fdSupport != nullptr)
            hooks.fdSupport->unregister_fd (hooks.host, fd);
    hostWatched.clear();

    if (pollTimer != CLAP_INVALID_ID && hooks.timerSupport != nullptr)
        hooks.timerSupport->unregister_timer (hooks.host, pollTimer);
    pollTimer = CLAP_INVALID_ID;
}

void EventLoopLink::fdCallbacksChanged()
{
    // The framework may open a descriptor on any thread; the host's fd calls are main-thread only.
    if (hooks.isMainThread())
    {
        synchronise();
    }
    else
    {
        // Set before the request, so the on_main_thread it leads to finds the flag.
        resyncPending = true;
        hooks.requestMainThreadCall();
    }
}

void EventLoopLink::onMainThread()
{
    // exchange reads and clears the flag in one step. A change reported while synchronise runs
    // sets it again and is not lost.
    if (resyncPending.exchange (false))
        synchronise();
}

void EventLoopLink::synchronise()
{
    // After detach the host registrations are gone, and returning here keeps them from coming
    // back.
    if (! attached)
        return;

    const auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
    const std::set<int> wanted (current.begin(), current.end());

    for (auto it = hostWatched.begin(); it != hostWatched.end();)
    {
        if (wanted.count (it->first) == 0)
        {
            if (it->second && hooks.fdSupport != nullptr)
                hooks.fdSupport->unregister_fd (hooks.host, it->first);
            it = hostWatched.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (int fd : wanted)
    {
        if (hostWatched.count (fd) != 0)
            continue;
        const bool accepted = hooks.fdSupport != nullptr
                           && hooks.fdSupport->register_fd (hooks.host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR);
        // A refused descriptor is still recorded, as false. It is then polled and not offered to
        // the host again on later syncs.
        hostWatched[fd] = accepted;
    }

    // Descriptors the host does not watch (all of them without fd support) are polled.
    bool needPolling = false;
    for (const auto& entry : hostWatched)
        needPolling = needPolling || ! entry.second;

    // The timer is registered once and removed when nothing is left to poll. If fd support accepts
    // every descriptor, no timer runs.
    if (needPolling && pollTimer == CLAP_INVALID_ID && hooks.timerSupport != nullptr)
    {
        clap_id id = CLAP_INVALID_ID;
        if (hooks.timerSupport->register_timer (hooks.host, pollPeriodMs, &id))
            pollTimer = id;
    }
    else if (! needPolling && pollTimer != CLAP_INVALID_ID && hooks.timerSupport != nullptr)
    {
        hooks.timerSupport->unregister_timer (hooks.host, pollTimer);
        pollTimer = CLAP_INVALID_ID;
    }
}

void EventLoopLink::onFd (int fd, clap_posix_fd_flags_t)
{
    // The framework's handlers never block: the message queue reads only bytes it wrote, and
    // the X11 handler reads only pending events. So a spurious call is harmless.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

bool EventLoopLink::onTimer (clap_id timerId)
{
    // Other timers of the instance are not ours, so false leaves them to the caller.
    if (timerId == CLAP_INVALID_ID || timerId != pollTimer)
        return false;
    pollUnwatched();
    return true;
}

void EventLoopLink::pollUnwatched()
{
    std::vector<pollfd> descriptors;
    for (const auto& [fd, watched] : hostWatched)
        if (! watched)
            descriptors.push_back ({ fd, POLLIN, 0 });

    // A zero timeout makes poll a non-blocking check. With no ready descriptor, or an error, no
    // callback runs.
    if (descriptors.empty() || ::poll (descriptors.data(), descriptors.size(), 0) <= 0)
        return;

    for (const auto& d : descriptors)
        if (d.revents != 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (d.fd);
}
} // namespace vellun::clapbridge
