#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace morvast::test
{
// Runs the message loop on the test's thread (the message thread of the test programs) for ms
// milliseconds: what is queued and what arrives meanwhile is delivered.
inline void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Runs the message loop in 5 ms slices until done() holds or timeoutMs have passed; returns done().
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        pump (5);
    return done();
}

// Runs the message loop until every message posted to it before this call has been delivered
// (calls through callAsync, async updates, change messages; not timers that have yet to fire):
// the loop delivers posted messages in order, so a marker posted now arrives after all of them.
// What a test judges to have had no effect has then had its turn, however busy the machine.
// A message that posts another as it is delivered (a call that sends a change message) needs a
// round for each: each round posts its marker once the last one arrived. Returns whether every
// marker arrived, each within 10 s.
inline bool pumpPastPosted (int rounds = 1)
{
    for (int round = 0; round < rounds; ++round)
    {
        auto arrived = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([arrived] { arrived->store (true); });
        if (! pumpUntil ([arrived] { return arrived->load(); }))
            return false;
    }
    return true;
}
} // namespace morvast::test
