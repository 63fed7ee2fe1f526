// A window with nothing to draw must not keep waking the process: the framework's per-window
// display timer rests while nothing is to be painted and nobody waits for display frames, and a
// repaint or a new frame listener starts it again at once.
#include "support/MessageLoop.h"
#include "tools/testhost/ThreadWakeups.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using morvast::test::pump;
using morvast::test::pumpUntil;

// Wakeups of every thread of this process except the calling one: the test pumps the message loop
// itself, in short sleeps that would drown the count.
long otherThreadsWakeups()
{
    const auto self = (int) ::syscall (SYS_gettid);
    long total = 0;
    for (const auto& [thread, count] : morvast::test::wakeupsByThread())
        if (thread != self)
            total += count;
    return total;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

class Still final : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        ++paints;
        lastPaintMs = nowMs();
        g.fillAll (juce::Colours::darkgrey);
    }

    int paints = 0;
    double lastPaintMs = 0.0;
};

class IdleWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        still.setBounds (100, 100, 400, 300);
        still.setOpaque (true);
        still.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        still.setVisible (true);
        ASSERT_TRUE (pumpUntil ([this] { return still.paints > 0; })) << "the window never painted";
        pump (300); // the last paint's frame passes and the window settles
    }

    void TearDown() override { still.removeFromDesktop(); }

    // Wakeups of the other threads over the given time, per second.
    static double wakeupsPerSecond (int ms)
    {
        const long before = otherThreadsWakeups();
        pump (ms);
        return (double) (otherThreadsWakeups() - before) * 1000.0 / ms;
    }

    // A display timer running at the display rate costs a few wakeups a frame (hundreds a second);
    // the framework's timer thread alone looks about ten times a second.
    static constexpr double restingWakeupsPerSecond = 40.0;

    // Paints the window at once, not through its display timer (whose wake a test may find broken).
    bool paintNow()
    {
        const int before = still.paints;
        return pumpUntil ([&] {
            still.repaint();
            if (auto* peer = still.getPeer())
                peer->performAnyPendingRepaintsNow(); // nothing while the server still draws the last paint
            return still.paints > before;
        });
    }

    // The window resting shortly after a paint: its display timer rests, and the back buffer's
    // release, three seconds after that paint, is still more than 1.5 s away, so that in the next
    // second nothing but a wake makes the timer look again. A machine too busy for that gets
    // another try.
    bool restingShortlyAfterAPaint()
    {
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            if (! paintNow())
                return false;
            bool resting = false;
            for (const auto end = nowMs() + 10000.0; ! resting && nowMs() < end;)
                resting = wakeupsPerSecond (250) < restingWakeupsPerSecond;
            if (resting && nowMs() - still.lastPaintMs < 1500.0)
                return true;
        }
        return false;
    }

    Still still;
};

TEST_F (IdleWindow, RestsWhileNothingIsToBePainted)
{
    EXPECT_LT (wakeupsPerSecond (1000), restingWakeupsPerSecond);
}

// A timer that fires once, a second after it starts. It shares the framework's timer thread with
// the window's display timer, and that thread calls due timers in the order they fell due, however
// late a busy machine lets the message thread run them: a display timer woken at once by a
// repaint or a listener (its next frame 10 ms away) comes first; one left resting comes only with
// the release of the back buffer, three seconds after the last paint (here over half a second
// after this timer falls due, see restingShortlyAfterAPaint), or never.
struct OneSecond final : juce::Timer
{
    OneSecond() { startTimer (1000); }
    void timerCallback() override
    {
        fired = true;
        stopTimer();
    }
    bool fired = false;
};

TEST_F (IdleWindow, RepaintsAndFrameListenersWakeItAtOnce)
{
    ASSERT_TRUE (restingShortlyAfterAPaint());
    const int paintsBefore = still.paints;
    still.repaint();
    {
        OneSecond later;
        ASSERT_TRUE (pumpUntil ([&] { return still.paints > paintsBefore || later.fired; }));
        EXPECT_GT (still.paints, paintsBefore) << "a repaint was not drawn before a timer of a second started after it";
    }

    ASSERT_TRUE (restingShortlyAfterAPaint());
    int frames = 0;
    juce::VBlankAttachment frameListener (&still, [&frames] { ++frames; });
    {
        OneSecond later;
        ASSERT_TRUE (pumpUntil ([&] { return frames > 0 || later.fired; }));
        EXPECT_GT (frames, 0) << "no frame came before a timer of a second started after the listener";
    }
    EXPECT_TRUE (pumpUntil ([&] { return frames >= 5; })) << "frames seen: " << frames;
}
} // namespace
