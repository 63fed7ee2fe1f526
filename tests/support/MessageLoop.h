#pragma once

#include <juce_events/juce_events.h>

#include <functional>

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
} // namespace morvast::test
