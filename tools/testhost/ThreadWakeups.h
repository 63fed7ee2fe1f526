#pragma once

// Voluntary context switches of each thread of this process, read from /proc: how often each
// thread went to sleep and had to be woken again. Used to count what an idle window costs, by the
// VST3 test host and by the CLAP test host (which knows nothing of the framework: standard C++
// only).
#include <filesystem>
#include <fstream>
#include <map>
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
} // namespace morvast::test
