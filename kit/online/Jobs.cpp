/*
 * Runs background work on one process-wide thread at a time, with a mutex around every start and
 * stop, and stops that thread once the last processor instance is released.
 */
#include "kit/online/Jobs.h"

#include <mutex>

namespace vellun
{
std::atomic<int> liveInstanceCount { 0 };

namespace online
{
namespace
{
void stopAndDelete (JobSlot& slot, int timeoutMs)
{
    if (slot.job != nullptr)
    {
        slot.job->stopThread (timeoutMs);
        slot.job.reset();
    }
}
} // namespace

Job::Job (std::function<void()> b) : juce::Thread ("MORVAST-36 online"), body (std::move (b)) {}

Job::~Job()
{
    // The owner stops the thread before deleting it; this only guards against a forgotten stop.
    stopThread (6000);
}

void Job::run()
{
    if (body)
        body();
}

JobSlot& jobSlots()
{
    static JobSlot slot;
    return slot;
}

std::mutex& jobMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool runJob (JobSlot& slot, std::function<void()> body)
{
    const std::lock_guard<std::mutex> guard (jobMutex());
    if (slot.job != nullptr && slot.job->isThreadRunning())
        return false;

    if (slot.job != nullptr)
        slot.job->stopThread (100);

    auto fresh = std::make_unique<Job> (std::move (body));
    // Under the mutex the new job takes the slot, the old one is deleted, and only then does the
    // new thread start.
    std::swap (slot.job, fresh);
    fresh.reset();
    slot.job->startThread();
    return true;
}

void stopAllJobs()
{
    const std::lock_guard<std::mutex> guard (jobMutex());
    stopAndDelete (jobSlots(), 6000);
}
} // namespace online

void releaseOnlineJobs()
{
    // fetch_sub returns the count before the decrement, so only the call that takes it from 1 to 0
    // stops the job; with two instances, the first call sees 2 and returns.
    if (liveInstanceCount.fetch_sub (1) != 1)
        return;
    online::stopAllJobs();
}
} // namespace vellun
