// The editor's glass overlay: sizes and scale of the browser and the about card for both drawer
// states, one overlay at a time, deferred closing (also from inside the overlay's own handlers and
// after the editor is gone), and where the about card's update check answers.
#include "EditorWindowFixture.h"

#include "kit/ui/AboutCard.h"
#include "kit/ui/PresetBrowser.h"
#include "kit/ui/PresetPlate.h"

using namespace morvast::test;

namespace
{
int overlaysIn (const juce::Component& view)
{
    int n = 0;
    for (auto* child : view.getChildren())
        n += dynamic_cast<vellun::GlassOverlay*> (child) != nullptr ? 1 : 0;
    return n;
}

juce::String updatesRow (const vellun::AboutCard& card)
{
    for (const auto& row : card.getRows())
        if (row.label == "Updates")
            return row.value;
    return "(no row)";
}

const juce::KeyPress escape (juce::KeyPress::escapeKey);

class EditorOverlay : public EditorWindowFixture
{
protected:
    MorvastEditor& open (bool drawerOpen)
    {
        processor.platform.drawerOpen.store (drawerOpen);
        return EditorWindowFixture::open (true);
    }
};

TEST_F (EditorOverlay, ContentIsScaledToFitTheViewForTheDrawerState)
{
    struct Case
    {
        bool drawerOpen, browser;
        int contentWidth, contentHeight, overlayWidth, overlayHeight;
        float scale;
    };
    const Case cases[] {
        { true, true, 1120, 560, 1167, 653, 6.0f / 7.0f },
        { false, true, 1465, 560, 1526, 578, 367.0f / 560.0f },
        { true, false, 960, 420, 1167, 653, 6.0f / 7.0f },
        { false, false, 960, 420, 1167, 442, 6.0f / 7.0f },
    };
    for (const auto& c : cases)
    {
        auto& e = open (c.drawerOpen);
        if (c.browser)
            e.showPresetBrowser (true);
        else
            e.showAbout (true);
        const auto what = juce::String (c.browser ? "browser" : "about") + (c.drawerOpen ? ", open" : ", closed");

        ASSERT_NE (e.overlay, nullptr) << what;
        EXPECT_EQ (e.browser != nullptr, c.browser) << what;
        EXPECT_EQ (e.aboutCard != nullptr, ! c.browser) << what;
        auto* content = e.overlay->getContent();
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (content->getWidth(), c.contentWidth) << what;
        EXPECT_EQ (content->getHeight(), c.contentHeight) << what;
        EXPECT_EQ (e.overlay->getBounds(), juce::Rectangle<int> (0, 0, c.overlayWidth, c.overlayHeight)) << what;
        EXPECT_NEAR (e.overlay->getTransform().mat00, c.scale, 1.0e-6) << what;
        // In front of the top bar and the panel, covering the view's area for the drawer state.
        EXPECT_EQ (e.view.getChildren().getLast(), e.overlay.get()) << what;
        const auto covered = e.overlay->getBoundsInParent();
        EXPECT_NEAR (covered.getWidth(), 1000, 1) << what;
        EXPECT_NEAR (covered.getHeight(), e.logicalHeight(), 1) << what;
        editor.reset();
    }
}

TEST_F (EditorOverlay, OneOverlayAtATimeAndStaleCloseRequestsCloseNothing)
{
    auto& e = open (true);
    e.showPresetBrowser (true);
    ASSERT_NE (e.browser, nullptr);

    // Escape in the browser posts its close request; the about card replaces the browser before
    // the request arrives, which then finds no browser and leaves the card open.
    EXPECT_TRUE (e.browser->keyPressed (escape));
    e.showAbout (true);
    EXPECT_EQ (e.browser, nullptr);
    auto* card = e.aboutCard;
    ASSERT_NE (card, nullptr);
    e.showAbout (true);
    EXPECT_EQ (e.aboutCard, card);
    EXPECT_EQ (overlaysIn (e.view), 1);
    ASSERT_TRUE (pumpPastPosted()); // the browser's close request has arrived
    EXPECT_EQ (e.aboutCard, card);
    EXPECT_EQ (overlaysIn (e.view), 1);

    e.closeOverlay();
    EXPECT_EQ (e.overlay, nullptr);
    EXPECT_EQ (e.aboutCard, nullptr);
    EXPECT_EQ (overlaysIn (e.view), 0);
    e.closeOverlay(); // nothing open: harmless

    // The preset name in the top bar toggles the browser, at once.
    e.topBar.onPresetName();
    EXPECT_NE (e.browser, nullptr);
    e.topBar.onPresetName();
    EXPECT_EQ (e.browser, nullptr);
    EXPECT_EQ (e.overlay, nullptr);
}

TEST_F (EditorOverlay, EscapeClosesOnTheNextTurnAndGivesTheFocusBack)
{
    auto& e = open (false);
    e.showAbout (true);
    ASSERT_NE (e.overlay, nullptr);

    // The overlay asks from inside its own key handler; it is not deleted there.
    EXPECT_TRUE (e.overlay->keyPressed (escape));
    EXPECT_NE (e.overlay, nullptr);
    EXPECT_NE (e.aboutCard, nullptr);
    ASSERT_TRUE (pumpUntil ([&e] { return e.overlay == nullptr; }));
    EXPECT_EQ (e.aboutCard, nullptr);
    EXPECT_TRUE (e.hasKeyboardFocus (false));

    // The close key asks the same way.
    e.showAbout (true);
    e.overlay->getCloseButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&e] { return e.overlay == nullptr; }));

    // The browser takes Escape (and Return, LOAD, a row click) itself and closes through its own
    // request: the focus goes back to the editor too, not to whichever key or control of the view
    // takes it first.
    e.showPresetBrowser (true);
    ASSERT_NE (e.browser, nullptr);
    ASSERT_TRUE (e.browser->hasKeyboardFocus (false));
    EXPECT_TRUE (e.browser->keyPressed (escape));
    ASSERT_TRUE (pumpUntil ([&e] { return e.overlay == nullptr; }));
    EXPECT_TRUE (e.hasKeyboardFocus (false));
}

TEST_F (EditorOverlay, ThePresetPlateGivesTheFocusBackWhenItCloses)
{
    // The plate takes the keys while it is open; once it has gone, the editor has them again and
    // no key of the top bar or control of the panel catches a Return or an arrow key.
    auto& e = open (false);
    e.grabKeyboardFocus();
    e.showSaveAs();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE (focused, nullptr);
    auto* plate = focused->findParentComponentOfClass<vellun::PresetMetaPlate>();
    ASSERT_NE (plate, nullptr);
    juce::Component::SafePointer<juce::Component> shown (plate);
    EXPECT_TRUE (plate->keyPressed (escape));
    ASSERT_TRUE (pumpUntil ([&shown] { return shown == nullptr; }));
    EXPECT_TRUE (pumpUntil ([&e] { return e.hasKeyboardFocus (false); }))
        << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                ? juce::Component::getCurrentlyFocusedComponent()->getName()
                : juce::String ("nothing"));
}

TEST_F (EditorOverlay, DeferredCallsDoNothingOnceTheEditorIsGone)
{
    auto& e = open (true);
    int calls = 0;
    callOnEditorAsync (e, [&calls] (MorvastEditor&) { ++calls; });
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (pumpUntil ([&calls] { return calls == 1; }));

    // An overlay open and its close request still queued when the host deletes the editor.
    e.showAbout (true);
    e.overlay->keyPressed (escape);
    callOnEditorAsync (e, [&calls] (MorvastEditor&) { ++calls; });
    editor.reset();
    ASSERT_TRUE (pumpPastPosted()); // the close request and the call have arrived
    EXPECT_EQ (calls, 1);
}

// The checker's feed, held until the test lets it answer; the answer is a failure. The event is
// shared with the fetch, which the job thread may still run after the test has ended.
struct HeldFeed
{
    HeldFeed()
    {
        vellun::online::UpdateChecker::instance().fetch = [event = release] (const juce::URL&, int) {
            event->wait (10000);
            return juce::String();
        };
    }
    ~HeldFeed() { release->signal(); }
    void answer() { release->signal(); }

    std::shared_ptr<juce::WaitableEvent> release = std::make_shared<juce::WaitableEvent> (true);
};

TEST_F (EditorOverlay, AboutCheckAnswersTheCardWhileItIsOpenElseTheMessageBox)
{
    auto& e = open (true);
    e.showAbout (true);
    ASSERT_NE (e.aboutCard, nullptr);
    EXPECT_EQ (updatesRow (*e.aboutCard), "Up to date"); // the fixture's feed was read

    {
        HeldFeed feed;
        e.aboutCard->getCheckKey().triggerClick();
        ASSERT_TRUE (pumpUntil ([&e] { return e.aboutCard->isChecking(); }));
        EXPECT_TRUE (e.pendingCheckReply);
        feed.answer();
        ASSERT_TRUE (pumpUntil ([&e] { return ! e.aboutCard->isChecking(); }));
        EXPECT_EQ (updatesRow (*e.aboutCard), "Could not check");
        EXPECT_FALSE (e.pendingCheckReply);
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    }

    // Closed while the check runs: the answer comes in the editor's message box.
    {
        HeldFeed feed;
        e.aboutCard->getCheckKey().triggerClick();
        ASSERT_TRUE (pumpUntil ([&e] { return e.aboutCard->isChecking(); }));
        e.closeOverlay();
        EXPECT_FALSE (e.pendingCheckReply);
        feed.answer();
        ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
        auto* box = modalAlert();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), "MORVAST-36");
    }
}
} // namespace
