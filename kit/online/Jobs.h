#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace vellun
{
// Number of live processor instances in the process. The processor's constructor increments it
// once; only releaseOnlineJobs() decrements it.
extern std::atomic<int> liveInstanceCount;

// Called once by the processor's destructor: when this was the last live instance, the background
// job thread is stopped (waiting up to 6000 ms) and deleted. Safe when no job ever ran.
void releaseOnlineJobs();
} // namespace vellun

namespace vellun::online
{
// A thread that runs one body once, then ends.
class Job final : public juce::Thread
{
public:
    explicit Job (std::function<void()> body);
    ~Job() override;
    void run() override;

private:
    std::function<void()> body;
};

// The process-wide slot that runs one background job at a time.
struct JobSlot
{
    std::unique_ptr<Job> job;
};

JobSlot& jobSlots();
std::mutex& jobMutex();

// Starts the body on a fresh job thread, or returns false (dropping the body unrun) while the
// slot's thread is still running. Message thread.
bool runJob (JobSlot& slot, std::function<void()> body);

// Stops and deletes the job thread whatever the instance count.
void stopAllJobs();
} // namespace vellun::online
