#pragma once

// Voluntary context switches of each thread of this process, read from /proc: how often each
// thread went to sleep and had to be woken again. Used to count what an idle window costs, by the
// VST3 test host and by the CLAP test host (which knows nothing of the framework: standard C++
// only).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace morvast::test
{
inline std::map<int, long> wakeupsByThread()
{
    std::map<int, long> counts;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        std::ifstream status (task.path() / "status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                counts[std::stoi (task.path().filename().string())] = std::stol (line.substr (line.find (':') + 1));
    }
    return counts;
}

// The threads of this process now: taken before the plug-in comes, they are the host's.
inline std::set<int> threadsNow()
{
    std::set<int> threads;
    for (const auto& [thread, count] : wakeupsByThread())
        threads.insert (thread);
    return threads;
}

// What the process did between the start of a count and its end, per second of that stretch.
struct WakeupRates
{
    double seconds = 0.0;
    double perSecond = 0.0;       // voluntary context switches of the whole process
    double onMainThread = 0.0;    // the host's main thread, which is also the plug-in's message thread
    double onHostThreads = 0.0;   // the other threads in `hostThreads`
    double onPluginThreads = 0.0; // every other thread
    double involuntaryPerSecond = 0.0;
    double cpuPercent = 0.0;
};

// Counts from its construction to finish().
class WakeupCount
{
public:
    explicit WakeupCount (std::set<int> hostThreadsIn)
        : hostThreads (std::move (hostThreadsIn)), threadsBefore (wakeupsByThread()), start (std::chrono::steady_clock::now())
    {
        getrusage (RUSAGE_SELF, &before);
    }

    WakeupRates finish() const
    {
        rusage after {};
        getrusage (RUSAGE_SELF, &after);
        WakeupRates r;
        r.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const auto threadsAfter = wakeupsByThread();
        const int mainThread = static_cast<int> (::getpid());
        for (const auto& [thread, count] : threadsAfter)
        {
            const auto found = threadsBefore.find (thread);
            const double perSecond = double (count - (found != threadsBefore.end() ? found->second : 0)) / r.seconds;
            (thread == mainThread ? r.onMainThread : hostThreads.count (thread) != 0 ? r.onHostThreads : r.onPluginThreads) += perSecond;
        }
        r.perSecond = double (after.ru_nvcsw - before.ru_nvcsw) / r.seconds;
        r.involuntaryPerSecond = double (after.ru_nivcsw - before.ru_nivcsw) / r.seconds;
        r.cpuPercent = 100.0 * (cpuSeconds (after) - cpuSeconds (before)) / r.seconds;
        return r;
    }

private:
    static double cpuSeconds (const rusage& u)
    {
        return double (u.ru_utime.tv_sec) + double (u.ru_utime.tv_usec) * 1.0e-6 + double (u.ru_stime.tv_sec)
               + double (u.ru_stime.tv_usec) * 1.0e-6;
    }

    std::set<int> hostThreads;
    std::map<int, long> threadsBefore;
    std::chrono::steady_clock::time_point start;
    rusage before {};
};
} // namespace morvast::test
