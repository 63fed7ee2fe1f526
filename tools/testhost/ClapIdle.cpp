// morvast-clap-idle: the CLAP build's editor open and idle in the project's own CLAP test host,
// which has no costs of its own (it sleeps until a descriptor, a timer or a callback request of
// the plug-in needs it), counted as morvast-testhost's idle command counts the VST3 build in
// JUCE's host. Prints JSON on standard output. Needs an X display.
//
//   morvast-clap-idle <file.clap> [--seconds S (5)] [--audio] [--plugin-id ID]
//                                  [--rate R (48000)] [--block N (512)]
//
//   --audio feeds silent blocks in real time from a host audio thread meanwhile.
#include "clap/IdleWakeups.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace
{
[[noreturn]] void fail (const std::string& message)
{
    std::cerr << "morvast-clap-idle: " << message << std::endl;
    std::exit (2);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        fail ("usage: morvast-clap-idle <file.clap> [--seconds S] [--audio] [--plugin-id ID] [--rate R] [--block N]");
    claptest::IdleOptions options;
    options.path = argv[1];
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                fail ("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--seconds") options.seconds = std::atof (next().c_str());
        else if (arg == "--audio") options.audio = true;
        else if (arg == "--plugin-id") options.pluginId = next();
        else if (arg == "--rate") options.sampleRate = std::atof (next().c_str());
        else if (arg == "--block") options.blockSize = static_cast<unsigned> (std::atoi (next().c_str()));
        else fail ("unknown option " + arg);
    }
    if (options.seconds <= 0.0 || options.sampleRate <= 0.0 || options.blockSize == 0)
        fail ("seconds, rate and block must be positive");

    const auto r = claptest::countIdleWakeups (options);
    if (! r.error.empty())
        fail (r.error);

    std::cout << "{\"seconds\":" << r.seconds << ",\"audio\":" << (options.audio ? "true" : "false")
              << ",\"wakeupsPerSecond\":" << r.perSecond << ",\"wakeupsOnMessageThread\":" << r.onMainThread
              << ",\"wakeupsOnHostThreads\":" << r.onHostThreads << ",\"wakeupsOnPluginThreads\":" << r.onPluginThreads
              << ",\"involuntaryPerSecond\":" << r.involuntaryPerSecond << ",\"cpuPercent\":" << r.cpuPercent << "}"
              << std::endl;
    return 0;
}
