// A CLAP plug-in's editor open and idle in the test host, counted: the process's wakeups
// (voluntary context switches) per second over a stretch of the host's main loop, split into the
// main thread (the host's loop, which is also the plug-in's message thread), the host's other
// threads (the audio feed) and the threads the plug-in started. The host sleeps until a
// descriptor, a timer or a callback request of the plug-in needs it, so everything counted on the
// main thread is the plug-in's doing.
#pragma once

#include "../../tools/testhost/ThreadWakeups.h"

#include <string>

namespace claptest
{
struct IdleOptions
{
    std::string path;     // the .clap file
    std::string pluginId; // empty: the factory's first plug-in
    double seconds = 5.0; // counted
    int settleMs = 1000;  // before counting: the editor opens, its timers find their pace
    bool audio = false;   // feed silent blocks in real time from a host audio thread meanwhile
    double sampleRate = 48000.0;
    unsigned blockSize = 512;
};

// The rates of the count (see WakeupRates), or why it could not run.
struct IdleWakeups : morvast::test::WakeupRates
{
    std::string error; // empty when the count ran
};

// Loads the plug-in, activates it, embeds its editor shown into a host window (the pointer put
// beside the window), runs the host's loop for settleMs and then counts over `seconds`. Needs an
// X display. Call on the thread that will be the host's main thread, before the module is loaded
// by anything else in the process: the threads present at the call are the host's.
IdleWakeups countIdleWakeups (const IdleOptions& options);
} // namespace claptest
