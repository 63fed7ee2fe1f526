#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace morvast::test
{
// Runs reads of outside input that must never hang. The body runs on a thread of its own and
// names each step before it takes it; a step that has not ended `limit` after it began ends the
// test program with a failure naming that step, so that a reader that loops fails the test
// instead of leaving the test run to hang on it.
class Watchdog
{
public:
    explicit Watchdog (std::chrono::seconds stepLimit = std::chrono::seconds (30)) : limit (stepLimit) {}

    // Runs `body` to its end, on another thread, watching its steps.
    void run (const std::function<void (Watchdog&)>& body)
    {
        std::atomic<bool> done { false };
        std::thread worker ([&] {
            body (*this);
            done = true;
        });
        auto seen = steps.load();
        auto since = std::chrono::steady_clock::now();
        while (! done)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            if (const auto now = steps.load(); now != seen)
            {
                seen = now;
                since = std::chrono::steady_clock::now();
            }
            else if (std::chrono::steady_clock::now() - since > limit)
            {
                const std::lock_guard<std::mutex> guard (mutex);
                std::fprintf (stderr, "FAILED: %s did not end within %lld s; the test program stops here\n",
                              current.c_str(), static_cast<long long> (limit.count()));
                std::fflush (stderr);
                std::_Exit (1);
            }
        }
        worker.join();
    }

    // Called by the body before each step.
    void step (const std::string& what)
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            current = what;
        }
        ++steps;
    }

private:
    const std::chrono::seconds limit;
    std::atomic<long long> steps { 0 };
    std::mutex mutex;
    std::string current = "the first step";
};
} // namespace morvast::test
