/*
 * Exercises the alert helpers that build, show and answer modal alert windows, driving each alert
 * as a user would (Return, Escape, or a click on one of its buttons) and then running the message
 * loop until the window is deleted. The fixture skips every case when no display is set and
 * records how many desktop components existed before the case. It closes any alert still open
 * afterwards, so no case sees another's window. The tests check titles, buttons, shortcuts,
 * look-and-feel, which answers run the action, and that nothing is left behind.
 */
#include "kit/ui/Alerts.h"
#include "kit/ui/MenuLook.h"

#include "support/WindowManagerAtoms.h"
#include "support/MessageLoop.h"
#include "support/ModalAlerts.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Alert windows go on the desktop, so these cases need an X display (the test command gives
// them one through DISPLAY).
using morvast::test::closeModalAlerts;
using morvast::test::modalAlert;
using morvast::test::pump;
using morvast::test::pumpUntil;

class Alerts : public testing::Test
{
protected:
    void SetUp() override
    {
        // Without DISPLAY an alert cannot reach the desktop, so the case is skipped before
        // anything is created; GoogleTest still runs TearDown.
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        // AnsweredAlertsLeaveNoWindowBehind compares against this count to show that every
        // answered alert took its window off the desktop again.
        baseline = juce::Desktop::getInstance().getNumComponents();
    }

    void TearDown() override { closeModalAlerts(); } // nothing may be left open for the next case

    // Runs the message loop until the alert has been deleted (at most ten seconds); its callback
    // runs just before that.
    static bool waitUntilGone (const juce::Component::SafePointer<juce::AlertWindow>& alert)
    {
        // A SafePointer turns null once the component is deleted, which is the test's only sign
        // that the alert has gone; a false return means the wait timed out.
        return pumpUntil ([&alert] { return alert == nullptr; });
    }

    int baseline = 0;
    // Alerts built with &look point at this member; TearDown closes them before the fixture, and
    // so the look, is destroyed.
    vellun::MenuLook look;
};

enum class Answer
{
    returnKey,
    escapeKey,
    clickYes,
    clickNo
};

void answer (juce::AlertWindow& alert, Answer how)
{
    switch (how)
    {
        // The cast calls keyPressed through Component's public interface; virtual dispatch still
        // reaches the alert's own key handling, as a real key press would.
        case Answer::returnKey: static_cast<juce::Component&> (alert).keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); break;
        case Answer::escapeKey: static_cast<juce::Component&> (alert).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); break;
        // Button 0 is the first one added: the yes button of a question, or the only OK button of
        // a message.
        case Answer::clickYes: alert.getButton (0)->triggerClick(); break;
        case Answer::clickNo: alert.getButton (1)->triggerClick(); break;
    }
}

TEST_F (Alerts, AskYesNoBuildsTheQuestionInTheGivenLook)
{
    juce::Component associated;
    // The title becomes the window's name, the yes text the first button and the no text the
    // second; the alert must already be visible when askYesNo returns.
    vellun::askYesNo (&associated, &look, "Save preset", "A preset named \"Warm\" exists. Replace it?", "REPLACE",
                      "CANCEL", [] {});
    auto* alert = modalAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Save preset");
    EXPECT_EQ (&alert->getLookAndFeel(), &look);
    ASSERT_EQ (alert->getNumButtons(), 2);
    EXPECT_EQ (alert->getButton (0)->getButtonText(), "REPLACE");
    EXPECT_EQ (alert->getButton (1)->getButtonText(), "CANCEL");
    // Return is bound only to the yes button and Escape only to the no button, so each key gives
    // the same answer as a click.
    EXPECT_TRUE (alert->getButton (0)->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (alert->getButton (0)->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (alert->getButton (1)->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (alert->getButton (1)->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (alert->isVisible());
}

TEST_F (Alerts, AskYesNoRunsTheActionOnlyOnYes)
{
    const struct
    {
        const char* name;
        Answer how;
        int expectedCalls;
    } cases[] = {
        { "Return", Answer::returnKey, 1 },
        { "Escape", Answer::escapeKey, 0 },
        { "yes button", Answer::clickYes, 1 },
        { "no button", Answer::clickNo, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int calls = 0;
        vellun::askYesNo (nullptr, &look, "Question", "Go on?", "YES", "NO", [&calls] { ++calls; });
        juce::Component::SafePointer<juce::AlertWindow> alert (modalAlert());
        ASSERT_NE (alert, nullptr);
        answer (*alert, c.how);
        // The action may run as the alert closes; the extra pump (30) rounds let any call posted
        // by the answer happen before calls is read.
        ASSERT_TRUE (waitUntilGone (alert));
        pump (30);
        EXPECT_EQ (calls, c.expectedCalls);
    }
}

TEST_F (Alerts, AskYesNoWithoutActionDismissesQuietly)
{
    for (Answer how : { Answer::returnKey, Answer::clickNo })
    {
        // With neither a look nor an action, both Return and a click on no must still close the
        // window within the wait.
        vellun::askYesNo (nullptr, nullptr, "Question", "Go on?", "YES", "NO", nullptr);
        juce::Component::SafePointer<juce::AlertWindow> alert (modalAlert());
        ASSERT_NE (alert, nullptr);
        answer (*alert, how);
        EXPECT_TRUE (waitUntilGone (alert));
    }
}

TEST_F (Alerts, ShowMessageHasOneOkForReturnAndEscape)
{
    // Here clickYes presses the one OK button.
    for (Answer how : { Answer::returnKey, Answer::escapeKey, Answer::clickYes })
    {
        vellun::showMessage (nullptr, &look, "MORVAST-36", "Preset saved.");
        juce::Component::SafePointer<juce::AlertWindow> alert (modalAlert());
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "MORVAST-36");
        ASSERT_EQ (alert->getNumButtons(), 1);
        EXPECT_EQ (alert->getButton (0)->getButtonText(), "OK");
        EXPECT_TRUE (alert->getButton (0)->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)));
        // OK carries both shortcuts, so either key dismisses a message.
        EXPECT_TRUE (alert->getButton (0)->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::escapeKey)));
        answer (*alert, how);
        EXPECT_TRUE (waitUntilGone (alert));
    }
}

TEST_F (Alerts, MakeAlertTakesTheLookOnlyWhenGiven)
{
    // makeAlert only builds the window: it has no buttons, is not shown, and the caller owns it.
    std::unique_ptr<juce::AlertWindow> withLook (vellun::makeAlert (nullptr, &look, "T", "M"));
    EXPECT_EQ (&withLook->getLookAndFeel(), &look);
    EXPECT_EQ (withLook->getNumButtons(), 0);
    EXPECT_FALSE (withLook->isVisible());
    withLook->setLookAndFeel (nullptr);

    std::unique_ptr<juce::AlertWindow> withoutLook (vellun::makeAlert (nullptr, nullptr, "T", "M"));
    // With no look given, the window keeps JUCE's default look-and-feel.
    EXPECT_EQ (&withoutLook->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
}

TEST_F (Alerts, AnsweredAlertsLeaveNoWindowBehind)
{
    juce::Component associated;
    int calls = 0;
    for (int i = 0; i < 12; ++i)
    {
        // Even rounds ask a question, odd rounds show a message; Return is used only when i % 4 ==
        // 0, which falls on questions only, and every other round is answered with Escape.
        if (i % 2 == 0)
            vellun::askYesNo (&associated, &look, "Q", "Again?", "YES", "NO", [&calls] { ++calls; });
        else
            vellun::showMessage (&associated, &look, "M", "Done.");
        juce::Component::SafePointer<juce::AlertWindow> alert (modalAlert());
        ASSERT_NE (alert, nullptr);
        answer (*alert, i % 4 == 0 ? Answer::returnKey : Answer::escapeKey);
        ASSERT_TRUE (waitUntilGone (alert));
    }
    pump (30);
    EXPECT_EQ (calls, 3); // the questions answered with Return: i = 0, 4, 8
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    // After twelve rounds, no modal component may remain and the desktop count must be back at its
    // baseline.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), baseline);
}
} // namespace
