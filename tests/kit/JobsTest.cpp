#include "kit/online/Jobs.h"

#include <gtest/gtest.h>

using namespace vellun;

TEST (Jobs, OneJobAtATime)
{
    auto& slot = online::jobSlots();
    juce::WaitableEvent release, started;
    std::atomic<int> secondRan { 0 };

    ASSERT_TRUE (online::runJob (slot, [&] { started.signal(); release.wait (5000); }));
    ASSERT_TRUE (started.wait (5000));
    EXPECT_EQ (slot.job->getThreadName(), "MORVAST-36 online");

    // Still running: refused, and the body never runs.
    EXPECT_FALSE (online::runJob (slot, [&] { ++secondRan; }));
    release.signal();
    while (slot.job->isThreadRunning())
        juce::Thread::sleep (1);

    // Ended: a new job replaces it.
    juce::WaitableEvent third;
    auto* old = slot.job.get();
    EXPECT_TRUE (online::runJob (slot, [&] { third.signal(); }));
    EXPECT_TRUE (third.wait (5000));
    EXPECT_NE (slot.job.get(), old);
    EXPECT_EQ (secondRan.load(), 0);
    online::stopAllJobs();
    EXPECT_EQ (slot.job, nullptr);
}

TEST (Jobs, ReleaseStopsTheThreadOnlyForTheLastInstance)
{
    auto& slot = online::jobSlots();
    liveInstanceCount = 2;
    std::atomic<bool> exited { false };
    ASSERT_TRUE (online::runJob (slot, [&] {
        while (! juce::Thread::currentThreadShouldExit())
            juce::Thread::sleep (1);
        exited = true;
    }));

    releaseOnlineJobs();
    EXPECT_EQ (liveInstanceCount.load(), 1);
    ASSERT_NE (slot.job, nullptr);
    // Not asked to stop at all: a request to stop is seen at once, where a thread that was asked
    // would still be running for a moment.
    EXPECT_FALSE (slot.job->threadShouldExit());
    EXPECT_TRUE (slot.job->isThreadRunning());

    releaseOnlineJobs();
    EXPECT_EQ (liveInstanceCount.load(), 0);
    EXPECT_EQ (slot.job, nullptr);
    EXPECT_TRUE (exited.load());

    // Safe when nothing ever ran, and a later instance starts from one again.
    liveInstanceCount = 1;
    releaseOnlineJobs();
    EXPECT_EQ (liveInstanceCount.load(), 0);
}
