// The editor window: construction through the processor, scale and window sizes, the drawer's
// heights, host resizes, keyboard shortcuts, the callbacks that reach the platform, update
// results, message boxes, tooltips, the default look, the sprite caches of the last editor and
// the drags other programs offer it, the keys typed into it and the events read while a paste
// waits.
#include "EditorWindowFixture.h"

#include "editor/panel/Sections.h"
#include "editor/panel/SpriteStore.h"
#include "kit/ui/Alerts.h"
#include "kit/ui/TopBar.h"
#include "support/CaseInAnotherProcess.h"
#include "support/KeyboardClient.h"
#include "support/OtherXClient.h"
#include "tools/testhost/ScreenGrab.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <set>
#include <thread>

using namespace morvast::test;

// Reads the editor's tick count and the pace at which it looks.
struct EditorProbe
{
    static int tickCount (const MorvastEditor& e) { return e.tickCount; }
    static const morvast::Platform::RestingClient* client (const MorvastEditor& e) { return &e; }
    // 16 while the editor's own timer ticks; the Platform's rest pace while the tick rests, its own
    // timer stopped and the Platform's timer watching it; 0 for any other state.
    static int pace (const MorvastEditor& e)
    {
        const bool watched = e.owner.platform.isWatching (client (e));
        if (! e.resting && ! watched && e.isTimerRunning())
            return e.getTimerInterval();
        if (e.resting && watched && ! e.isTimerRunning())
            return morvast::Platform::restTimerMs;
        return 0;
    }
};

namespace
{
float viewScale (const MorvastEditor& editor) { return editor.view.getTransform().mat00; }

class EditorWindow : public EditorWindowFixture
{
protected:
    void drag (const char* id, float to)
    {
        auto& p = *processor.parameters.getParameter (id);
        p.beginChangeGesture();
        p.setValueNotifyingHost (p.convertTo0to1 (to));
        p.endChangeGesture();
    }

    float value (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }
};

TEST (EditorFit, PresetScalesForTheWorkArea)
{
    struct Case
    {
        float scale;
        int width, height;
        float expected;
    };
    const Case cases[] {
        { 1.5f, 1366, 728, 1.0f },   // 1500 > 1326; of the presets only 1.0 and 0.75 fit
        { 1.25f, 1920, 1040, 1.25f }, // fits as it is
        { 2.0f, 1920, 1040, 1.5f },  // 2000 > 1880; 1.5 x 560 = 840 <= 920
        { 1.3f, 1920, 1040, 1.3f },  // a free size that fits stays
        { 1.75f, 1700, 1040, 1.5f }, // the largest preset not above the size
        { 2.0f, 900, 500, 1.0f },    // too small even for 100 %: stays at 100 %
        { 0.8f, 700, 400, 0.8f },    // 100 % or less is never changed
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (MorvastEditor::fitScaleToWorkArea (c.scale, c.width, c.height), c.expected)
            << c.scale << " on " << c.width << " x " << c.height;
}

TEST (EditorSettings, KeepOpenChoiceIsOnDiskAtOnce)
{
    TemporaryHome home;
    for (bool keepOpen : { true, false })
    {
        setPresetKeepOpen (keepOpen);
        juce::PropertiesFile onDisk (vellun::settings::file(), vellun::settings::options());
        EXPECT_TRUE (onDisk.containsKey ("presetKeepOpen"));
        EXPECT_EQ (onDisk.getBoolValue ("presetKeepOpen", ! keepOpen), keepOpen);
    }
}

TEST_F (EditorWindow, OpensAtTheStoredSizeForTheDrawerState)
{
    // The display is 1920 x 1080 without a window manager: its work area is the whole screen.
    struct Case
    {
        float stored;
        bool drawerOpen;
        int width, height;
    };
    const Case cases[] {
        { 0.0f, false, 1000, 379 }, { -1.0f, true, 1000, 560 }, { 0.8f, true, 800, 448 },
        { 1.25f, false, 1250, 474 }, { 2.0f, true, 1500, 840 },  { 7.0f, false, 1500, 568 },
        { 0.5f, false, 750, 284 },
    };
    for (const auto& c : cases)
    {
        processor.platform.uiSize.store (c.stored);
        processor.platform.drawerOpen.store (c.drawerOpen);
        auto& e = open (true); // and the second fit, against the display that shows the editor
        EXPECT_EQ (e.getWidth(), c.width) << c.stored;
        EXPECT_EQ (e.getHeight(), c.height) << c.stored;
        EXPECT_FLOAT_EQ (viewScale (e), (float) c.width / 1000.0f) << c.stored;
        EXPECT_EQ (e.view.getBounds(), juce::Rectangle<int> (0, 0, 1000, 560));
        EXPECT_EQ (e.topBar.getBounds(), juce::Rectangle<int> (0, 0, 1000, 40));
        EXPECT_EQ (e.panel.getBounds(), juce::Rectangle<int> (0, 40, 1000, 520));
        // Opening does not rewrite the stored size; the host's state keeps what it had.
        EXPECT_FLOAT_EQ (processor.platform.uiSize.load(), c.stored);
        editor.reset();
    }
}

TEST_F (EditorWindow, DrawerGrowsTheWindowAtOnceAndShrinksItAfterTheSlide)
{
    processor.platform.uiSize.store (1.25f);
    auto& e = open (true);
    ASSERT_EQ (e.getHeight(), 474);

    const auto limits = [&e] {
        auto* c = e.getConstrainer();
        return juce::String (c->getMinimumWidth()) + " " + juce::String (c->getMinimumHeight()) + " "
               + juce::String (c->getMaximumWidth()) + " " + juce::String (c->getMaximumHeight()) + " "
               + juce::String (c->getFixedAspectRatio(), 4);
    };
    EXPECT_EQ (limits(), "750 284 2000 758 2.6385");

    e.panel.setDrawerOpen (true, true);
    EXPECT_EQ (e.getWidth(), 1250);
    EXPECT_EQ (e.getHeight(), 700);
    EXPECT_EQ (limits(), "750 420 2000 1120 1.7857");
    ASSERT_TRUE (pumpUntil ([&e] { return e.panel.drawerPos >= 1.0f; }));

    e.panel.setDrawerOpen (false, true);
    EXPECT_EQ (e.getHeight(), 700); // still sliding
    ASSERT_TRUE (pumpUntil ([&e] { return e.panel.drawerPos <= 0.0f; }));
    EXPECT_EQ (e.getHeight(), 474);
    EXPECT_EQ (limits(), "750 284 2000 758 2.6385");
    // Sizing for the drawer is not a user resize: the scale and the stored size stay.
    EXPECT_FLOAT_EQ (e.scale, 1.25f);
    EXPECT_FLOAT_EQ (processor.platform.uiSize.load(), 1.25f);
}

// The 16 ms tick rests (its timer stops and the Platform's timer looks every 100 ms) while no audio
// comes in and nothing on the panel moves, or while the editor is hidden; it picks up when a block
// comes in, when the meter values move, and at once when the user acts, an animation starts or
// the editor is shown again.
TEST_F (EditorWindow, TickRestsWhileNothingMovesAndPicksUpWhenSomethingDoes)
{
    double clockMs = 1000.0; // the Platform's clock stamps the blocks
    processor.platform.setClock ([&clockMs] { return clockMs; });
    // The resting looks are paced by a clock that moves one rest period each time the Platform's
    // timer reads it, so every turn of that timer looks at the resting editor, and the test counts
    // the looks (the count outlives the test: the fixture's processor still runs its timer).
    const auto looks = std::make_shared<int> (0);
    processor.platform.setLookClock ([looks] { return ++*looks * (double) morvast::Platform::restTimerMs; });
    processor.prepareToPlay (48000.0, 512);
    const auto block = [this, &clockMs] {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        clockMs += 512 * 1000.0 / 48000.0;
    };
    auto& e = open (true);
    const auto interval = [&e] { return EditorProbe::pace (e); };

    ASSERT_TRUE (pumpUntil ([&] { return interval() == 100; })) << "a fresh panel without audio comes to rest";
    const int ticks = EditorProbe::tickCount (e);
    const int looksBefore = *looks;
    ASSERT_TRUE (pumpUntil ([&] { return *looks >= looksBefore + 4; }));
    EXPECT_EQ (EditorProbe::tickCount (e), ticks) << "no ticks while resting, over four looks";

    block();
    ASSERT_TRUE (pumpUntil ([&] { return interval() == 16; })) << "a block came in";
    EXPECT_TRUE (pumpUntil ([&] { return EditorProbe::tickCount (e) > ticks + 5; })) << "ticking while the audio runs";
    EXPECT_EQ (interval(), 16) << "the Platform's clock stands still, so the block stays recent";

    clockMs += 200.0;
    ASSERT_TRUE (pumpUntil ([&] { return interval() == 100; })) << "the blocks stopped";

    processor.gainReductionDb.store (9.0f);
    ASSERT_TRUE (pumpUntil ([&] { return interval() == 16; })) << "the meter values moved";
    processor.gainReductionDb.store (0.0f);

    // Hidden: rests even while blocks come in.
    block();
    e.setVisible (false);
    ASSERT_TRUE (pumpUntil ([&] { return interval() == 100; })) << "hidden";
    e.setVisible (true);
    EXPECT_EQ (interval(), 16) << "shown again with audio";

    // User input and animations end a rest at once, without waiting for the next look.
    clockMs += 200.0;
    ASSERT_TRUE (pumpUntil ([&] { return interval() == 100; }, 60000));
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (interval(), 16) << "a key";
    ASSERT_TRUE (pumpUntil ([&] { return interval() == 100; }));
    e.panel.strip->toggleDrawer();
    EXPECT_EQ (interval(), 16) << "the drawer starts to slide";

    // Parameters whose moves the panel shows, set on the message thread (the host, a preset).
    for (const char* id : { "bypass", "meter", "headroom" })
    {
        ASSERT_TRUE (pumpUntil ([&] { return interval() == 100; }, 60000)) << id;
        auto& p = *processor.parameters.getParameter (id);
        p.setValueNotifyingHost (p.getValue() < 0.5f ? 1.0f : 0.0f);
        EXPECT_EQ (interval(), 16) << id;
    }
}

// The Platform's timer watches the resting editor; an editor that closes ends the watch, so the
// timer never looks at a deleted editor.
TEST_F (EditorWindow, ClosingEditorEndsThePlatformsWatch)
{
    auto& e = open (true);
    ASSERT_TRUE (pumpUntil ([&e] { return EditorProbe::pace (e) == morvast::Platform::restTimerMs; }));
    const auto* client = EditorProbe::client (e);
    editor.reset();
    EXPECT_FALSE (processor.platform.isWatching (client));
}

TEST_F (EditorWindow, HostResizesStoreTheScale)
{
    auto& e = open (false);
    e.setSize (1500, 569);
    EXPECT_FLOAT_EQ (e.scale, 1.5f);
    EXPECT_FLOAT_EQ (processor.platform.uiSize.load(), 1.5f);
    EXPECT_FLOAT_EQ (viewScale (e), 1.5f);

    // Below the limit, as a host that ignores it might do: drawn at 0.7, stored as 0.75.
    e.setSize (700, 265);
    EXPECT_FLOAT_EQ (viewScale (e), 0.7f);
    EXPECT_FLOAT_EQ (processor.platform.uiSize.load(), 0.75f);

    // The menu's sizes do not fit to the screen and leave the storing to the menu.
    e.setUiScale (2.0f, false);
    EXPECT_EQ (e.getWidth(), 2000);
    EXPECT_EQ (e.getHeight(), 758);
    EXPECT_FLOAT_EQ (processor.platform.uiSize.load(), 0.75f);
}

TEST_F (EditorWindow, KeyboardShortcuts)
{
    auto& e = open (false);
    const float before = value ("threshold");
    drag ("threshold", before - 10.0f);
    const float after = value ("threshold");
    ASSERT_NE (before, after);

    using juce::ModifierKeys;
    const int ctrl = ModifierKeys::ctrlModifier, shift = ModifierKeys::shiftModifier, alt = ModifierKeys::altModifier;
    struct Case
    {
        int key, modifiers;
        bool consumed;
        float thresholdAfter;
    };
    const Case cases[] {
        { 'z', 0, false, after },             { 'y', ctrl | shift, false, after }, { 'c', ctrl, false, after },
        { 'z', ctrl, true, before },          { 'z', ctrl | shift, true, after },  { 'Z', ctrl | alt, true, before },
        { 'y', ctrl, true, after },           { 'c', ctrl | shift, true, after },
    };
    for (const auto& c : cases)
    {
        const juce::KeyPress key (c.key, ModifierKeys (c.modifiers), 0);
        EXPECT_EQ (e.keyPressed (key), c.consumed) << key.getTextDescription();
        EXPECT_FLOAT_EQ (value ("threshold"), c.thresholdAfter) << key.getTextDescription();
    }
}

TEST_F (EditorWindow, TopBarAndPanelCallbacksReachThePlatform)
{
    auto& e = open (false);
    auto& platform = processor.platform;
    ASSERT_EQ (platform.presetName(), "Default");

    e.topBar.onNext();
    const auto next = platform.presetName();
    EXPECT_NE (next, "Default");
    e.topBar.onPrev();
    EXPECT_EQ (platform.presetName(), "Default");
    e.topBar.onNext();
    e.topBar.onLoadDefault();
    EXPECT_EQ (platform.presetName(), "Default");

    e.topBar.onSlot (1);
    EXPECT_EQ (platform.currentSlot(), 1);
    e.topBar.onSlot (0);
    EXPECT_EQ (platform.currentSlot(), 0);

    drag ("ratio", 8.0f);
    e.topBar.onUndo();
    EXPECT_NE (value ("ratio"), 8.0f);
    e.topBar.onRedo();
    EXPECT_FLOAT_EQ (value ("ratio"), 8.0f);

    e.panel.onLearn ("threshold");
    EXPECT_EQ (platform.midiLearn.learnTargetId(), "threshold");
    ASSERT_TRUE (pumpUntil ([&e] { return e.panel.learnTargetId == "threshold"; }));
    e.panel.onLearn ("noSuchParameter");
    EXPECT_EQ (platform.midiLearn.learnTargetId(), "threshold");
    e.panel.onCancelLearn();
    EXPECT_EQ (platform.midiLearn.learnTargetId(), "");
    ASSERT_TRUE (pumpUntil ([&e] { return e.panel.learnTargetId.isEmpty(); }));

    e.panel.onDrawerChange (true);
    EXPECT_TRUE (platform.drawerOpen.load());
    e.panel.onDrawerChange (false);
    EXPECT_FALSE (platform.drawerOpen.load());
}

TEST_F (EditorWindow, UpdateResultsReachTheBadgeTheAlertAndTheCheckReply)
{
    auto& e = open (true);
    EXPECT_EQ (e.topBar.getBadge(), "");

    // A check that finds an update broadcasts; the editor's link refreshes the badge.
    TestFeed::install ("1.2.0");
    vellun::online::UpdateChecker::instance().sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&e] { return e.topBar.getBadge() == "UPDATE 1.2.0"; }));

    juce::StringArray replies;
    const auto reply = [&replies] (const juce::String& text) { replies.add (text); };

    vellun::online::UpdateInfo info;
    info.version = "1.2.0";
    e.pendingCheckReply = reply;
    e.onUpdateInfo (info);
    EXPECT_EQ (replies, juce::StringArray ("Version 1.2.0 is available."));
    EXPECT_FALSE (e.pendingCheckReply);
    auto* alert = modalAlert(); // the update alert, in every case
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), vellun::online::updateAlertTitle());
    dismissModals();

    // A text result goes to a waiting reply, once; without one it goes to the message box.
    e.pendingCheckReply = reply;
    e.onCheckText ("You're up to date");
    EXPECT_EQ (replies[1], "You're up to date");
    EXPECT_FALSE (e.pendingCheckReply);
    EXPECT_EQ (modalAlert(), nullptr);

    e.onCheckText ("Could not check");
    EXPECT_EQ (replies.size(), 2);
    auto* box = modalAlert();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "MORVAST-36");
    EXPECT_EQ (box->getNumButtons(), 1);
    dismissModals();

    TestFeed::install ("1.0.1");
    vellun::online::UpdateChecker::instance().sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&e] { return e.topBar.getBadge().isEmpty(); }));
}

// A host may close the plug-in window while one of its message boxes is open: the editor's boxes
// go with it, and a box that another part of the process opened stays.
TEST_F (EditorWindow, MessageBoxesCloseWithTheEditorAndOnlyTheirs)
{
    auto& e = open (true);
    juce::Component::SafePointer<juce::AlertWindow> others (vellun::showMessage (nullptr, nullptr, "Other", "Stays open."));
    vellun::online::UpdateInfo info;
    info.version = "1.2.0";
    e.onUpdateInfo (info);
    juce::Component::SafePointer<juce::AlertWindow> update (modalAlert());
    e.onCheckText ("Could not check");
    juce::Component::SafePointer<juce::AlertWindow> message (modalAlert());
    ASSERT_NE (update, nullptr);
    ASSERT_NE (message, nullptr);
    ASSERT_NE (update, message);

    editor.reset();
    pump (20);
    EXPECT_EQ (update, nullptr);
    EXPECT_EQ (message, nullptr);
    ASSERT_NE (others, nullptr);
    EXPECT_EQ (modalAlert(), others.getComponent());
}

// The editor's tooltip window (a timer and a global mouse listener while it exists) exists only
// while tooltips are on and the pointer is over the showing editor; the default look follows the
// editor.
TEST_F (EditorWindow, TooltipWindowExistsWhileThePointerIsOverTheEditorWithTooltipsOn)
{
    // The pointer starts in the screen's corner, away from where the editor opens: a case before
    // may have left it there, and the editor hears at once of a pointer that lies over it.
    juce::Desktop::setMousePosition (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea.getBottomRight()
                                     - juce::Point<int> (1, 1));
    auto& e = open (true);
    auto& key = e.topBar.menuKey();
    EXPECT_EQ (e.tooltipWindow, nullptr) << "the pointer has not come in";
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &e.menuLook);
    EXPECT_EQ (&e.getLookAndFeel(), &e.menuLook);

    pointAt (key);
    ASSERT_NE (e.tooltipWindow, nullptr) << "over a key of the top bar";
    EXPECT_EQ (&e.tooltipWindow->getLookAndFeel(), &e.tooltipLook);
    const auto* window = e.tooltipWindow.get();
    pointAt (e.panel);
    EXPECT_EQ (e.tooltipWindow.get(), window) << "from one child to another: the same window";
    pointBeside (e);
    EXPECT_EQ (e.tooltipWindow, nullptr) << "the pointer left the window";

    e.setTooltipsEnabled (false);
    pointAt (key);
    EXPECT_EQ (e.tooltipWindow, nullptr) << "tooltips off";
    e.setTooltipsEnabled (true);
    EXPECT_NE (e.tooltipWindow, nullptr) << "switched on under the pointer";
    e.setTooltipsEnabled (false);
    EXPECT_EQ (e.tooltipWindow, nullptr) << "switched off under the pointer";
    e.setTooltipsEnabled (true);

    e.setVisible (false);
    EXPECT_EQ (e.tooltipWindow, nullptr) << "hidden while hovered";
    e.setVisible (true);
    pointAt (key);
    ASSERT_NE (e.tooltipWindow, nullptr);

    const auto* look = &e.menuLook;
    editor.reset(); // closed while hovered
    pump (20);
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), look);

    vellun::settings::properties().setValue ("tooltips", false);
    auto& off = open (true);
    pointAt (off.topBar.menuKey());
    EXPECT_EQ (off.tooltipWindow, nullptr) << "the setting off";
    EXPECT_FALSE (off.tooltipsEnabled());
}

// A control's tip still shows once the pointer has rested on it, in the editor's tooltip look.
TEST_F (EditorWindow, TipShowsWhenThePointerRestsOnAControl)
{
    auto& e = open (true);
    e.toFront (true); // tooltips show only while the process is in front
    ASSERT_TRUE (pumpUntil ([] { return juce::Process::isForegroundProcess(); }));
    auto& key = e.topBar.menuKey();
    pointAt (key);
    ASSERT_NE (e.tooltipWindow, nullptr);
    EXPECT_FALSE (e.tooltipWindow->isVisible()) << "not before the delay";
    ASSERT_TRUE (pumpUntil ([&e] { return e.tooltipWindow != nullptr && e.tooltipWindow->isVisible(); }));
    EXPECT_NE (e.tooltipWindow->getTipFor (key), "");
    EXPECT_EQ (e.tooltipWindow->getParentComponent(), &e) << "shown inside the editor";
    EXPECT_EQ (&e.tooltipWindow->getLookAndFeel(), &e.tooltipLook);
    pointBeside (e);
    EXPECT_EQ (e.tooltipWindow, nullptr);
}

// What the X server shows of the editor: its window's pixels there, with whatever lies over them.
morvast::testhost::ScreenPicture onScreen (juce::Component& editor)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return {};
    const auto area = peer->getComponent().getLocalArea (&editor, editor.getLocalBounds());
    return morvast::testhost::grabWindowArea ((unsigned long) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()),
                                              area.getX(), area.getY(), area.getWidth(), area.getHeight());
}

// The main menu's window while it shows.
juce::Component* shownMainMenu()
{
    return findOnDesktop ([] (juce::Component& c) { return c.getName() == "menu" && c.isOnDesktop() && c.isShowing(); });
}

// A window the editor opens over itself (a menu, a message box, a question) leaves no picture of
// itself behind when one click closes it: where it lay, the screen shows the editor's own painting
// again, though the pointer does not move and nothing else happens that would bring a repaint.
// Without a compositor, as here, only the X server's exposure of the uncovered area tells the
// editor's window to paint it, and it comes while the closing window is destroyed; missed, the
// picture stays until the pointer moves. The check waits for the painting up to 10 s, as long as
// a busy machine may need, and ends as soon as the screen shows it.
TEST_F (EditorWindow, ClosingMenusAndAlertsLeaveNoPictureOnTheEditor)
{
    // The editor shows as a plug-in's does, inside an opaque component of the plug-in's wrapper (a
    // window that is not opaque gets a visual with alpha, whose picture the X server composites
    // from a copy it keeps), below the windows a test host opens on the same display.
    auto& e = open (false);
    struct Wrapper final : juce::Component
    {
        Wrapper() { setOpaque (true); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    } wrapper;
    wrapper.setBounds (0, 620, e.getWidth(), e.getHeight());
    wrapper.addAndMakeVisible (e);
    wrapper.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    wrapper.setVisible (true);
    wrapper.toFront (true); // a menu stays open only while the process has the focus
    ASSERT_TRUE (pumpUntil ([] { return juce::Process::isForegroundProcess(); }));
    e.setTooltipsEnabled (false);
    // Resting, the editor paints nothing of its own accord.
    ASSERT_TRUE (pumpUntil ([&e] { return EditorProbe::pace (e) == morvast::Platform::restTimerMs; }));
    morvast::testhost::ScreenPicture painted;
    ASSERT_TRUE (pumpUntil ([&] {
        painted = onScreen (e);
        return std::set<juce::uint32> (painted.pixels.begin(), painted.pixels.end()).size() > 100;
    })) << "the editor's window shows no panel";

    const auto keepOpenRow = [] (juce::Component& c) {
        auto* row = dynamic_cast<vellun::TipRow*> (&c);
        return row != nullptr && row->getTooltip().startsWith ("KEEP OPEN");
    };
    struct Case
    {
        const char* what;
        std::function<juce::Component*()> show;        // the window it opens
        std::function<void (juce::Component&)> close; // one click
    };
    const Case cases[] {
        { "main menu, a row chosen", [&e] { e.showMainMenu(); return shownMainMenu(); },
          [&] (juce::Component&) {
              auto* row = findOnDesktop (keepOpenRow);
              ASSERT_NE (row, nullptr);
              clickOn (*row);
          } },
        { "main menu, a click on the top bar beside it", [&e] { e.showMainMenu(); return shownMainMenu(); },
          [&e] (juce::Component&) { click (e, e.topBar.localPointToGlobal (juce::Point<float> (70.0f, 20.0f))); } },
        { "message box, OK", [&e] { showMessage (&e, "Saved."); return modalAlert(); },
          [] (juce::Component& alert) { clickOn (*dynamic_cast<juce::AlertWindow&> (alert).getButton (0)); } },
        { "question, CANCEL",
          [&e] {
              e.keepAlert (vellun::askYesNo (&e, &e.menuLook, "Save preset", "A preset named \"Mine\" exists. Replace it?",
                                             "REPLACE", "CANCEL", [] {}));
              return modalAlert();
          },
          [] (juce::Component& alert) { clickOn (*dynamic_cast<juce::AlertWindow&> (alert).getButton (1)); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Component::SafePointer<juce::Component> window (c.show());
        ASSERT_NE (window, nullptr);
        pump (400); // a menu takes clicks a quarter of a second after it opens
        ASSERT_TRUE (pumpUntil ([&] { return morvast::testhost::differingShare (onScreen (e), painted) > 0.03; }))
            << "the window's picture lies over the editor";

        c.close (*window);
        const auto closed = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (pumpUntil ([&window] { return window == nullptr; })) << "the window is gone";
        double share = 1.0;
        pumpUntil ([&] {
            share = morvast::testhost::differingShare (onScreen (e), painted);
            return share < 0.01;
        });
        EXPECT_LT (share, 0.01) << "share of the editor's pixels that still differ from its own painting "
                                << juce::Time::getMillisecondCounterHiRes() - closed << " ms after the click";
    }
}

TEST_F (EditorWindow, OnlyTheLastEditorToCloseClearsTheSpriteCaches)
{
    MorvastProcessor second;
    auto& store = morvast::ui::SpriteStore::instance();
    open (false);
    auto other = std::unique_ptr<juce::AudioProcessorEditor> (second.createEditor());
    EXPECT_EQ (morvast::openEditorCount(), 2);

    ASSERT_TRUE (store.plate (0, 1.0f).isValid());
    ASSERT_FALSE (store.imageCache.empty());

    other.reset();
    EXPECT_EQ (morvast::openEditorCount(), 1);
    EXPECT_FALSE (store.imageCache.empty());

    editor.reset();
    EXPECT_EQ (morvast::openEditorCount(), 0);
    EXPECT_TRUE (store.imageCache.empty());
    EXPECT_TRUE (store.frameCache.empty());
}

// Text dragged from another program (an XDND source on a connection of its own) is accepted only
// where a component takes it, and then as a copy: a source that asked to move it keeps it. Over
// the editor, where nothing takes a drop, the drag is refused, moved or copied, and the drop is
// finished as not taken, so the source deletes nothing. A window holding a text target shows
// that the refusal comes from the target's interest, not from every drag. The source gives its
// data only to a request made with the time of its position message, as sources that check it do.
TEST_F (EditorWindow, TextDraggedFromAnotherProgramIsTakenOnlyWhereAComponentTakesIt)
{
    OtherXClient other;
    ASSERT_TRUE (other.isOpen());
    ASSERT_TRUE (other.own ("XdndSelection", "dragged words"));
    constexpr long dragTime = 424242;
    other.answerOnlyRequestsAt ((unsigned long) dragTime);

    struct TextTarget final : juce::Component, juce::TextDragAndDropTarget
    {
        bool isInterestedInTextDrag (const juce::String&) override { return true; }
        void textDropped (const juce::String& text, int, int) override { dropped.add (text); }
        juce::StringArray dropped;
    } target;
    target.setBounds (1100, 100, 300, 200);
    target.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    target.setVisible (true);

    auto& e = open (true);
    ASSERT_TRUE (pumpUntil ([&] { return e.getPeer() != nullptr && target.getPeer() != nullptr; }));

    struct Case
    {
        const char* where;
        juce::Component* window;
        const char* asked;
        bool taken;
    };
    const Case cases[] {
        { "editor", &e, "XdndActionMove", false },
        { "editor", &e, "XdndActionCopy", false },
        { "text target", &target, "XdndActionMove", true },
        { "text target", &target, "XdndActionCopy", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.where) + ", " + c.asked);
        const auto window = (OtherXClient::XId) (juce::pointer_sized_uint) c.window->getPeer()->getNativeHandle();
        const int version = other.dndVersionOf (window);
        ASSERT_GE (version, 3) << "the window takes part in XDND";
        const auto centre = c.window->getScreenBounds().getCentre();

        // Enter offering UTF-8 text, then a position over the window's middle with the action asked.
        other.send (window, "XdndEnter", std::min (version, 5) << 24, (long) other.atom ("UTF8_STRING"));
        other.send (window, "XdndPosition", 0, (centre.x << 16) | centre.y, dragTime, (long) other.atom (c.asked));
        const auto answer = [&other] (const char* kind) {
            std::optional<OtherXClient::Message> message;
            pumpUntil ([&] {
                if (! message)
                    message = other.received (kind);
                return message.has_value();
            });
            return message;
        };
        const auto status = answer ("XdndStatus");
        ASSERT_TRUE (status.has_value())
            << "the window answers the position";
        EXPECT_EQ (status->window, window);
        EXPECT_EQ ((status->l[1] & 1) != 0, c.taken) << "accepted";
        EXPECT_EQ (other.atomName ((OtherXClient::XId) status->l[4]), c.taken ? "XdndActionCopy" : "None") << "the action answered";

        // Let go: the drop is finished, as taken (a copy) only where a component takes it.
        other.send (window, "XdndDrop", 0, dragTime);
        const auto finished = answer ("XdndFinished");
        ASSERT_TRUE (finished.has_value())
            << "the window finishes the drop";
        EXPECT_EQ (finished->window, window);
        EXPECT_EQ ((finished->l[1] & 1) != 0, c.taken) << "finished as taken";
        EXPECT_EQ (other.atomName ((OtherXClient::XId) finished->l[2]), c.taken ? "XdndActionCopy" : "None");
        EXPECT_TRUE (pumpPastPosted()); // a taken drop is delivered on a later turn
    }
    EXPECT_EQ (target.dropped, juce::StringArray ({ "dragged words", "dragged words" }));
}

// A program that quits in the middle of a drag, before the window has its answer ready (the
// answer waits for the dragged data), is sent nothing: its window is gone, and a message sent
// there is an X error, which ends a process that keeps Xlib's default handler, as this test
// program does. The window is given two seconds to read the drag's messages, ask for the data and
// hear that no one holds it (on a machine too busy for that the test sees less, never fails
// without a fault). A second program's drag afterwards is answered. Both programs keep their
// connections to the end, so that the server gives the second none of the first one's window ids.
TEST_F (EditorWindow, ADragWhoseProgramHasGoneIsSentNoAnswer)
{
    auto& e = open (true);
    ASSERT_TRUE (pumpUntil ([&] { return e.getPeer() != nullptr; }));
    const auto window = (OtherXClient::XId) (juce::pointer_sized_uint) e.getPeer()->getNativeHandle();
    const auto centre = e.getScreenBounds().getCentre();

    OtherXClient gone, later;
    ASSERT_TRUE (gone.isOpen() && later.isOpen());
    const int version = gone.dndVersionOf (window);
    ASSERT_GE (version, 3) << "the window takes part in XDND";
    const auto dragOnto = [&] (OtherXClient& source) {
        source.send (window, "XdndEnter", std::min (version, 5) << 24, (long) source.atom ("UTF8_STRING"));
        source.send (window, "XdndPosition", 0, (centre.x << 16) | centre.y, 0, (long) source.atom ("XdndActionCopy"));
    };

    ASSERT_TRUE (gone.own ("XdndSelection", "dragged words"));
    dragOnto (gone);
    ASSERT_TRUE (gone.abandonDrag()); // before the message loop has run since the messages went
    pumpUntil ([] { return false; }, 2000);

    ASSERT_TRUE (later.own ("XdndSelection", "dragged words"));
    dragOnto (later);
    std::optional<OtherXClient::Message> status;
    ASSERT_TRUE (pumpUntil ([&] {
        if (! status)
            status = later.received ("XdndStatus");
        return status.has_value();
    })) << "the next program's drag is answered";
    EXPECT_EQ ((status->l[1] & 1), 0) << "and refused: nothing in the editor takes a drop";
    later.send (window, "XdndLeave");
    EXPECT_TRUE (pumpPastPosted());
}

//==================================================================================================
// Keys typed into a text field of the editor, each a keysym with no modifier held, and the
// character each must give: ASCII, Latin-1, keysyms of the other legacy tables (the euro, Cyrillic,
// Greek) and keysyms that carry their Unicode value.
struct TypedKey
{
    unsigned long keysym;
    juce::juce_wchar character;
};
const TypedKey typedKeys[] {
    { 0x61, 'a' },            { 0x37, '7' },          { 0xe9, 0xe9 /* é */ },    { 0xdf, 0xdf /* ß */ },
    { 0x20ac, 0x20ac /* € */ }, { 0x6f6, 0x416 /* Ж */ }, { 0x7e1, 0x3b1 /* α */ },
    { 0x1002713, 0x2713 /* ✓ */ }, { 0x100ac00, 0xac00 /* 가 */ },
};

// The locale the environment names in each child process: another than the process's "C", and "C"
// itself, where no lookup that follows the environment gives more than ASCII.
const char* const typingEnvironments[] { "C.UTF-8", "C" };

// While keys reach a text field of the editor, a thread watches the process's locale (the host's:
// "C", as every program starts): it never changes, and every typed character arrives as it is.
TEST (EditorKeys, TypingLeavesTheProcessLocaleAloneAndEveryCharacterArrives)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    for (int i = 0; i < (int) std::size (typingEnvironments); ++i)
    {
        const auto run = runCaseInAnotherProcess ("EditorWindow.DISABLED_TypingCase", i);
        EXPECT_TRUE (run.passed) << "LANG=" << typingEnvironments[i] << "\n" << run.describe();
    }
}

// One environment of TypingLeavesTheProcessLocaleAloneAndEveryCharacterArrives; it runs only from there.
TEST_F (EditorWindow, DISABLED_TypingCase)
{
    const auto index = caseIndex();
    ASSERT_TRUE (index >= 0 && index < (int) std::size (typingEnvironments));
    for (const auto* name : { "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE" })
        ::unsetenv (name);
    ::setenv ("LANG", typingEnvironments[index], 1);
    ASSERT_NE (std::setlocale (LC_ALL, "C"), nullptr);

    std::vector<unsigned long> keysyms;
    for (const auto& k : typedKeys)
        keysyms.push_back (k.keysym);
    KeyboardClient keyboard (keysyms);
    ASSERT_TRUE (keyboard.isOpen()) << "every keysym has a key";

    auto& e = open (true);
    e.showPresetBrowser (true);
    juce::TextEditor* field = nullptr;
    ASSERT_TRUE (pumpUntil ([&] {
        field = nullptr;
        std::function<void (juce::Component&)> find = [&] (juce::Component& c) {
            for (auto* child : c.getChildren())
            {
                if (field == nullptr)
                    field = dynamic_cast<juce::TextEditor*> (child);
                if (field == nullptr)
                    find (*child);
            }
        };
        find (e);
        return field != nullptr && field->isShowing();
    })) << "the preset browser shows its search field";
    // The field takes the focus, and keeps it once the window's own focus events have been handled
    // (until then the framework may hand the focus on to the editor): a key shows there first.
    const auto window = (KeyboardClient::XId) (juce::pointer_sized_uint) e.getPeer()->getNativeHandle();
    ASSERT_TRUE (pumpUntil ([&] {
        field->grabKeyboardFocus();
        if (keyboard.type (window, 'a'))
            pumpUntil ([&] { return field->getText().isNotEmpty(); }, 200);
        return field->getText().isNotEmpty();
    })) << "a key reaches the search field";
    // The keys go in order: once a last one shows, none of those typed so far is still on its way.
    ASSERT_TRUE (keyboard.type (window, '7') && pumpUntil ([&] { return field->getText().endsWith ("7"); }));
    field->clear();

    std::atomic<bool> stop { false };
    std::set<std::string> localesSeen; // the watcher's until it is joined
    std::thread watcher ([&] {
        while (! stop.load())
        {
            const char* name = std::setlocale (LC_ALL, nullptr);
            localesSeen.insert (name != nullptr ? name : "(none)");
        }
    });

    juce::String typed;
    for (const auto& k : typedKeys)
    {
        typed += juce::String::charToString (k.character);
        // Each key is taken before the next is typed, so the watcher sees every lookup. A key
        // that reached the window while the field did not hold the focus (another program's
        // window on the display took it for a moment) went elsewhere: the field takes the focus
        // back and the key is typed again.
        bool sent = false, arrived = false;
        for (int attempt = 0; attempt < 3 && ! arrived; ++attempt)
        {
            field->grabKeyboardFocus();
            if (! pumpUntil ([&] { return field->hasKeyboardFocus (false); }))
                break;
            sent = keyboard.type (window, k.keysym);
            if (! sent)
                break;
            pumpUntil ([&] { return field->getText() == typed || ! field->hasKeyboardFocus (false); });
            arrived = field->getText() == typed;
        }
        if (! arrived)
        {
            ADD_FAILURE() << "keysym 0x" << std::hex << k.keysym << (sent ? "" : " (not sent)") << ": the field holds \""
                          << field->getText() << "\", not \"" << typed << "\"";
            break;
        }
    }
    stop = true;
    watcher.join();

    EXPECT_EQ (localesSeen, std::set<std::string> { "C" }) << "the process's locale while keys were typed";
    EXPECT_STREQ (std::setlocale (LC_ALL, nullptr), "C");
}

// While a paste waits for the clipboard's owner, the framework's connection reads whatever the
// server sends meanwhile into its queue. A pointer move and a key the user makes then (the owner
// here moves the pointer and presses a key when the request comes, and answers 50 ms later) are
// handled at once after the paste, not when some later event arrives: within a bound set by the
// same move and key without a paste. The paste runs from a posted message, as a menu's Paste
// does, into a field that is not shown (its repaint would bring an event of its own).
TEST_F (EditorWindow, APointerMoveAndAKeyMadeDuringAPasteAreHandledAtOnce)
{
    struct Probe final : juce::Component
    {
        void mouseMove (const juce::MouseEvent&) override { moved = juce::Time::getMillisecondCounterHiRes(); }
        void mouseEnter (const juce::MouseEvent&) override { moved = juce::Time::getMillisecondCounterHiRes(); }
        bool keyPressed (const juce::KeyPress& key) override
        {
            if (key.getTextCharacter() == 'a')
                pressed = juce::Time::getMillisecondCounterHiRes();
            return true;
        }
        bool handled() const { return moved > 0 && pressed > 0; }
        double handledAt() const { return std::max (moved, pressed); }
        double moved = 0, pressed = 0;
    } probe;
    // The pointer goes back where it was: other cases expect it away from their windows.
    const auto pointerBefore = juce::Desktop::getMousePosition();
    const juce::ScopeGuard putPointerBack { [pointerBefore] { juce::Desktop::setMousePosition (pointerBefore); } };
    probe.setBounds (100, 100, 400, 300);
    probe.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    probe.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return probe.getPeer() != nullptr && probe.isShowing(); }));
    pump (100);
    OtherXClient other;
    ASSERT_TRUE (other.isOpen());
    const auto window = (OtherXClient::XId) (juce::pointer_sized_uint) probe.getPeer()->getNativeHandle();

    // Without a paste: the slowest of three rounds, each to a point of its own.
    double reference = 0;
    for (int round = 0; round < 3; ++round)
    {
        probe.moved = probe.pressed = 0;
        const auto sent = juce::Time::getMillisecondCounterHiRes();
        other.moveAndPress (window, 50 + 100 * round, 50 + 50 * round);
        ASSERT_TRUE (pumpUntil ([&] { return probe.handled(); })) << "round " << round << " without a paste";
        reference = std::max (reference, probe.handledAt() - sent);
    }

    juce::TextEditor field;
    ASSERT_TRUE (other.own ("CLIPBOARD", "pasted"));
    other.moveAndPressBeforeNextAnswer (window, 350, 250, 50);
    probe.moved = probe.pressed = 0;
    double pasted = 0;
    juce::MessageManager::callAsync ([&] {
        field.paste();
        pasted = juce::Time::getMillisecondCounterHiRes();
    });
    ASSERT_TRUE (pumpUntil ([&] { return pasted > 0; }));
    EXPECT_EQ (field.getText(), "pasted");
    const bool handled = pumpUntil ([&] { return probe.handled(); });
    const auto bound = 4 * reference + 500;
    std::printf ("without a paste the move and key were handled within %.1f ms; after the paste, %s\n", reference,
                 handled ? (juce::String (probe.handledAt() - pasted, 1) + " ms after it ended").toRawUTF8() : "not within 10 s");
    ASSERT_TRUE (handled) << "the move and the key made while the paste waited are handled";
    EXPECT_LE (probe.handledAt() - pasted, bound);
}
} // namespace
