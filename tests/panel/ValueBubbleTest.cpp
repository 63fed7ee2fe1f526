// The value bubble: placement around its control, the fade, and the type-in with its parsing,
// refusals and gesture.

#include "editor/panel/ValueBubble.h"

#include "ControlTestSupport.h"
#include "support/WindowManagerAtoms.h"
#include "support/MessageLoop.h"
#include "support/PasteCost.h"

#include <gtest/gtest.h>

#include <cstdlib>

using morvast::test::GestureLog;
using morvast::ui::ValueBubble;

namespace
{
using morvast::test::pump;
using morvast::test::pumpPastPosted;
using morvast::test::pumpUntil;

class Bubble : public testing::Test
{
protected:
    void SetUp() override
    {
        panel.setSize (1000, 520);
        panel.addChildComponent (bubble);
        panel.addAndMakeVisible (control);
        control.setBounds (400, 200, 60, 60);
    }

    void TearDown() override
    {
        bubble.finishTypeIn (false);
        pump (20); // lets the type-in fields ended above go
    }

    bool takesClicks() const
    {
        bool self = false, children = false;
        bubble.getInterceptsMouseClicks (self, children);
        return self && children;
    }

    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            bubble.timerCallback();
    }

    void press (int keyCode)
    {
        ASSERT_TRUE (bubble.isTyping());
        bubble.editor->keyPressed (juce::KeyPress (keyCode));
        ASSERT_TRUE (pumpPastPosted()); // the field reports Return and Escape through a posted message
    }

    void typeAndPress (const char* id, const juce::String& text, int keyCode)
    {
        bubble.typeIn (control, control.getLocalBounds().toFloat(), params[id]);
        ASSERT_TRUE (bubble.isTyping());
        bubble.editor->setText (text, false);
        press (keyCode);
    }

    morvast::test::PanelParameters params;
    juce::Component panel, control;
    ValueBubble bubble;
};

//==============================================================================
TEST_F (Bubble, SitsAboveItsControlAndStaysInsideThePanel)
{
    struct Case
    {
        juce::Rectangle<int> control;
        const char* expect;
    };
    const Case cases[] { { { 400, 200, 60, 60 }, "above, centred" },
                         { { 400, 20, 60, 60 }, "below: no room above" },
                         { { 0, 200, 20, 60 }, "held 2 px from the left edge" },
                         { { 985, 200, 15, 60 }, "held 2 px from the right edge" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expect);
        control.setBounds (c.control);
        const auto area = juce::Rectangle<float> (10, 10, 40, 40).withSize (c.control.getWidth() - 20.0f, 40);
        bubble.show (control, area, "Gain", "12.5 dB");
        const auto b = bubble.getBounds();
        const auto target = area + c.control.getPosition().toFloat();

        EXPECT_EQ (b.getHeight(), 27);
        EXPECT_GT (b.getWidth(), 60);
        EXPECT_GE (b.getX(), 2);
        EXPECT_LE (b.getRight(), 998);
        if (target.getY() - 33 >= 2)
            EXPECT_EQ (b.getY(), juce::roundToInt (target.getY()) - 33);
        else
            EXPECT_EQ (b.getY(), juce::roundToInt (target.getBottom()) + 6);
        if (c.control.getX() == 0)
            EXPECT_EQ (b.getX(), 2);
        else if (c.control.getRight() == 1000)
            EXPECT_EQ (b.getRight(), 998);
        else
            EXPECT_LE (std::abs (b.getCentreX() - target.getCentreX()), 1.0f);
    }
    EXPECT_EQ (bubble.name, "GAIN");
    EXPECT_EQ (bubble.value, "12.5 dB");

    // A longer value widens the bubble.
    const int narrow = bubble.getWidth();
    bubble.show (control, { 0, 0, 20, 20 }, "Gain", "-39.9 dB and more");
    EXPECT_GT (bubble.getWidth(), narrow);

    // Without a parent the bounds stay as they were.
    juce::Component other;
    other.setBounds (5, 5, 10, 10);
    ValueBubble orphan;
    orphan.setBounds (1, 2, 3, 4);
    orphan.show (other, { 0, 0, 10, 10 }, "Mix", "50 %");
    EXPECT_EQ (orphan.getBounds(), juce::Rectangle<int> (1, 2, 3, 4));
}

TEST_F (Bubble, FadesInAndOutInSixTicks)
{
    bubble.show (control, { 0, 0, 60, 60 }, "Ratio", "3.0:1");
    EXPECT_TRUE (bubble.isVisible());
    EXPECT_TRUE (bubble.isFading());
    EXPECT_EQ (bubble.opacity, 0.0f) << "fades in from where it was";

    ticks (5);
    EXPECT_LT (bubble.opacity, 1.0f);
    ticks (1);
    EXPECT_EQ (bubble.opacity, 1.0f);
    const auto shown = bubble.createComponentSnapshot (bubble.getLocalBounds());
    EXPECT_GT (shown.getPixelAt (bubble.getWidth() / 2, 3).getAlpha(), 200) << "the body is painted";
    EXPECT_GT (shown.getPixelAt (bubble.getWidth() / 2, bubble.getHeight() - 3).getAlpha(), 200) << "the pointer";
    EXPECT_EQ (shown.getPixelAt (2, bubble.getHeight() - 2).getAlpha(), 0);

    // The hide time is 700 ms from the call, read on the clock just before and just after it.
    const double before = juce::Time::getMillisecondCounterHiRes();
    bubble.hideAfter (700);
    const double after = juce::Time::getMillisecondCounterHiRes();
    EXPECT_GE (bubble.hideTime, before + 700.0);
    EXPECT_LE (bubble.hideTime, after + 700.0);
    ticks (3);
    EXPECT_EQ (bubble.opacity, 1.0f) << "nothing fades before the hide time";

    bubble.hideTime = juce::Time::getMillisecondCounterHiRes() - 1.0; // the hide time has come
    ticks (3);
    EXPECT_NEAR (bubble.opacity, 0.5f, 1e-5f);

    // A new show during the fade-out turns it back up from the current opacity.
    bubble.show (control, { 0, 0, 60, 60 }, "Ratio", "4.0:1");
    EXPECT_EQ (bubble.hideTime, 0.0);
    ticks (3);
    EXPECT_EQ (bubble.opacity, 1.0f);

    bubble.hideAfter (0);
    ticks (5);
    EXPECT_GT (bubble.opacity, 0.0f);
    EXPECT_TRUE (bubble.isVisible());
    ticks (1);
    EXPECT_EQ (bubble.opacity, 0.0f);
    EXPECT_FALSE (bubble.isVisible());
    EXPECT_FALSE (bubble.isFading());
}

TEST_F (Bubble, ItsOwnTimerRunsTheFade)
{
    bubble.show (control, { 0, 0, 60, 60 }, "Ratio", "3.0:1");
    pumpUntil ([this] { return bubble.opacity >= 1.0f; });
    EXPECT_EQ (bubble.opacity, 1.0f);
    bubble.hideAfter (50);
    pumpUntil ([this] { return ! bubble.isVisible() && ! bubble.isFading(); });
    EXPECT_FALSE (bubble.isVisible());
    EXPECT_FALSE (bubble.isFading());
}

//==============================================================================
TEST_F (Bubble, TypeInOffersTheNumberWithoutItsUnit)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* offered;
    };
    const Case cases[] {
        { "release", 0.4f, "400" },   { "ratio", 3.0f, "3.0:1" },  { "drive", 2.5f, "2.5" },
        { "threshold", 20.0f, "Off" }, { "gain", -10.0f, "-10.0" }, { "headroom", 18.0f, "+18.0" },
    };
    for (const auto& c : cases)
    {
        params.set (c.id, c.plain);
        bubble.typeIn (control, { 0, 0, 60, 60 }, params[c.id]);
        ASSERT_TRUE (bubble.isTyping());
        EXPECT_EQ (bubble.editor->getText(), c.offered) << c.id;
        EXPECT_EQ (bubble.editor->getHighlightedText(), c.offered) << "all selected";
        EXPECT_EQ (bubble.name, params[c.id].getName (40).toUpperCase());
        EXPECT_TRUE (bubble.value.isEmpty());
        EXPECT_EQ (bubble.opacity, 1.0f) << "no fade-in";
        EXPECT_TRUE (takesClicks()) << "the field takes clicks";

        // Return on the unchanged offer keeps the shown value.
        const auto shown = params[c.id].getCurrentValueAsText();
        press (juce::KeyPress::returnKey);
        EXPECT_FALSE (bubble.isTyping());
        EXPECT_EQ (params[c.id].getCurrentValueAsText(), shown) << c.id;
        EXPECT_FALSE (takesClicks());
    }
}

TEST_F (Bubble, ReturnSetsTheParsedValueInOneGesture)
{
    params.set ("attack", 12.34f);
    GestureLog log (params["attack"]);

    // The offer "12" is the displayed value with its rounding.
    bubble.typeIn (control, { 0, 0, 60, 60 }, params["attack"]);
    EXPECT_EQ (bubble.editor->getText(), "12");
    const double before = juce::Time::getMillisecondCounterHiRes();
    press (juce::KeyPress::returnKey);
    const double after = juce::Time::getMillisecondCounterHiRes();
    EXPECT_NEAR (params.plain ("attack"), 12.0f, 1e-3f);
    EXPECT_EQ (bubble.value, "12 ms");
    EXPECT_GE (bubble.hideTime, before + 900.0);
    EXPECT_LE (bubble.hideTime, after + 900.0);

    // Typed units go through the parameter's own parser.
    typeAndPress ("attack", "  2 s ", juce::KeyPress::returnKey);
    EXPECT_NEAR (params.plain ("attack"), 300.0f, 1e-3f) << "2000 ms held at the end of the range";
    typeAndPress ("release", "250 ms", juce::KeyPress::returnKey);
    EXPECT_NEAR (params.plain ("release"), 0.25f, 1e-5f);
    typeAndPress ("ratio", "50", juce::KeyPress::returnKey);
    EXPECT_NEAR (params.plain ("ratio"), 10.0f, 1e-4f) << "clamped to the end";

    EXPECT_EQ (log.begins, 2);
    EXPECT_EQ (log.ends, 2);
    EXPECT_EQ (log.outsideGesture, 0);
}

TEST_F (Bubble, RefusedAndCancelledTypeInsLeaveTheParameter)
{
    params.set ("ratio", 3.0f);
    GestureLog log (params["ratio"]);

    typeAndPress ("ratio", "   ", juce::KeyPress::returnKey); // empty
    typeAndPress ("ratio", "nan", juce::KeyPress::returnKey); // parses to no finite number
    typeAndPress ("ratio", "8", juce::KeyPress::escapeKey);   // cancelled
    EXPECT_EQ (bubble.value, "3.0:1") << "the unchanged value shows";
    EXPECT_GT (bubble.hideTime, 0.0);

    // A second type-in cancels the first without changing its parameter.
    bubble.typeIn (control, { 0, 0, 60, 60 }, params["ratio"]);
    bubble.editor->setText ("7", false);
    bubble.typeIn (control, { 0, 0, 60, 60 }, params["mix"]);
    EXPECT_EQ (bubble.name, "MIX");
    EXPECT_EQ (bubble.typeParameter, &params["mix"]);

    EXPECT_NEAR (params.plain ("ratio"), 3.0f, 1e-4f);
    EXPECT_EQ (log.changes, 0);
    EXPECT_EQ (log.begins, 0);
}

// The type-in takes a value text: no control character (C0, DEL, C1) and at most 32 characters,
// cut at a whole character. A paste of 4 MB costs the message thread, until the bubble has drawn,
// no more than a few times a paste of twice what the field holds, and Return reads what was kept.
TEST_F (Bubble, TypeInTakesAValueTextAtOnceHoweverMuchIsPasted)
{
    params.set ("attack", 12.0f);
    bubble.typeIn (control, { 0, 0, 60, 60 }, params["attack"]);
    ASSERT_TRUE (bubble.isTyping());
    ASSERT_FALSE (bubble.getLocalBounds().isEmpty());
    auto& field = *bubble.editor;

    // "5", backspace, "€" (three bytes), shift-in, DEL, NEL and CSI (C1): "5€" kept.
    const auto unit = juce::String::fromUTF8 ("5\b\xe2\x82\xac\x0f\x7f\xc2\x85\xc2\x9b");
    const auto held = juce::String::repeatedString (juce::String::fromUTF8 ("5\xe2\x82\xac"), 16); // 32 characters

    // The reference: a paste of twice what the field holds.
    const auto smallMs = morvast::test::pasteCostMs (field, bubble, juce::String::repeatedString (unit, 32), 3);
    ASSERT_EQ (field.getText(), held) << "a field that takes all of a small paste would take minutes over a large one";
    const auto pasteMs = morvast::test::pasteCostMs (field, bubble, juce::String::repeatedString (unit, 400000), 3); // 4.4 MB
    EXPECT_TRUE (field.getText() == held) << "a paste of 4.4 MB leaves " << field.getTotalNumChars() << " characters";
    EXPECT_LT (pasteMs, 10.0 * smallMs) << "a paste of twice what the field holds: " << smallMs << " ms";
    RecordProperty ("smallMs", juce::String (smallMs, 3).toStdString());
    RecordProperty ("pasteMs", juce::String (pasteMs, 3).toStdString());

    // A short paste of digits among controls is read as the number it holds.
    field.selectAll();
    field.insertTextAtCaret (juce::String::fromUTF8 ("\x7f""2\xc2\x85""5\t"));
    EXPECT_EQ (field.getText(), "25");
    press (juce::KeyPress::returnKey);
    EXPECT_NEAR (params.plain ("attack"), 25.0f, 1e-3f);
}

TEST_F (Bubble, WhileTypingShowAndHideAreIgnored)
{
    bubble.typeIn (control, { 0, 0, 60, 60 }, params["gain"]);
    const auto bounds = bubble.getBounds();
    bubble.show (control, { 300, 0, 60, 60 }, "Ratio", "4.0:1");
    bubble.hideAfter (0);
    EXPECT_EQ (bubble.name, "GAIN");
    EXPECT_TRUE (bubble.value.isEmpty());
    EXPECT_EQ (bubble.getBounds(), bounds);
    EXPECT_EQ (bubble.hideTime, 0.0);
    EXPECT_EQ (bubble.editor->getBounds().getY(), 3);
    EXPECT_EQ (bubble.editor->getBounds().getWidth(), 64);
}

//==============================================================================
// Focus needs a window on a display.
TEST_F (Bubble, LosingTheFocusCommits)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";

    juce::TextEditor elsewhere;
    panel.addAndMakeVisible (elsewhere);
    elsewhere.setBounds (10, 400, 100, 20);
    panel.addToDesktop (0);
    panel.setVisible (true);
    pump (50);

    params.set ("mix", 100.0f);
    bubble.typeIn (control, { 0, 0, 60, 60 }, params["mix"]);
    ASSERT_TRUE (bubble.editor->hasKeyboardFocus (false));
    bubble.editor->setText ("40", false);

    elsewhere.grabKeyboardFocus();
    ASSERT_TRUE (pumpPastPosted()); // the field hears of its lost focus on a later turn
    EXPECT_FALSE (bubble.isTyping());
    EXPECT_NEAR (params.plain ("mix"), 40.0f, 1e-3f);
    EXPECT_EQ (bubble.value, "40 %");
    pump (20);
    panel.removeFromDesktop();
}
} // namespace
