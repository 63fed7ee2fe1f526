// The product's editor open and idle in our CLAP host, which sleeps until the plug-in needs it:
// what the process wakes for is the plug-in's doing.
#include "IdleWakeups.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace claptest
{
#ifdef MORVAST_CLAP_FILE
// No audio, the pointer beside the window: the editor's tick rests on the Platform's 100 ms timer
// and no tooltip window exists, so the whole process wakes well under 100 times a second (each
// firing of a framework timer wakes the timer thread two or three times and the message thread
// once). A 16 ms tick that never rests brings it to about 400, tooltip windows that stay (two
// 123 ms timers and the desktop's 100 ms mouse poll) to above 100.
TEST (IdleEditor, ProductEditorAtRestWakesTheProcessRarely)
{
    constexpr double bound = 95.0;
    IdleOptions options;
    options.path = MORVAST_CLAP_FILE;
    options.seconds = 4.0;
    const auto r = countIdleWakeups (options);
    ASSERT_EQ (r.error, "");
    std::printf ("wakeups a second: %.1f (message thread %.1f, plug-in threads %.1f)\n", r.perSecond, r.onMainThread,
                 r.onPluginThreads);
    EXPECT_LT (r.perSecond, bound) << "message thread " << r.onMainThread << ", plug-in threads " << r.onPluginThreads
                                   << ", host threads " << r.onHostThreads;
}
#endif
} // namespace claptest
