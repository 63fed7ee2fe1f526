#pragma once

// Voluntary context switches of each thread of this process, read from /proc: how often each
// thread went to sleep and had to be woken again. Used to count what an idle window costs.
#include <juce_core/juce_core.h>

#include <fstream>
#include <map>
#include <string>

namespace morvast::test
{
inline std::map<int, long> wakeupsByThread()
{
    std::map<int, long> counts;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        std::ifstream status (task.getChildFile ("status").getFullPathName().toStdString());
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                counts[task.getFileName().getIntValue()] = std::stol (line.substr (line.find (':') + 1));
    }
    return counts;
}
} // namespace morvast::test
