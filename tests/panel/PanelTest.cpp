// The front panel: drawer slide and the window heights it asks for, the MIDI-learn pick and its
// overlay, character tracking, the meter feed from the processor, and the type-in requests.

#include "ControlTestSupport.h"
#include "PanelTestSupport.h"

#include "editor/panel/Panel.h"
#include "editor/panel/Sections.h"
#include "editor/panel/ValueBubble.h"
#include "kit/ui/Palette.h"
#include "processor/MorvastProcessor.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace morvast::ui;
using morvast::test::colourDistance;
using morvast::test::mouseAt;
using morvast::test::RepaintProbe;

namespace
{
class PanelFixture : public testing::Test
{
protected:
    PanelFixture()
    {
        panel.setVisible (true); // as the editor shows it: repaints pass only through visible components
        panel.onControlMenu = [this] (const juce::String& id) { menus.add (id); };
        panel.onLearn = [this] (const juce::String& id) { learned.add (id); };
        panel.onCancelLearn = [this] { ++cancels; };
        panel.onHeightChange = [this] (int h) {
            // The editor's rule: full height while open or moving, closed height otherwise.
            EXPECT_EQ (h, panel.drawerOpen || panel.drawerPos > 0.0f ? 520 : 339) << "height disagrees with the drawer state";
            heights.push_back (h);
        };
        panel.onDrawerChange = [this] (bool open) { drawerChanges.push_back (open); };
    }

    void tick (double dt = 0.016, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            panel.tick ({}, dt);
    }

    // A primary click (press and release) at the centre of a control's value area.
    void click (const char* id)
    {
        auto* c = panel.controlFor (id);
        ASSERT_NE (c, nullptr) << id;
        const auto at = pressPoint (*c);
        c->mouseDown (mouseAt (*c, at));
        c->mouseUp (mouseAt (*c, at));
    }

    // The centre of a control's value area (of its bounds for a push).
    static juce::Point<float> pressPoint (juce::Component& c)
    {
        if (auto* control = dynamic_cast<PanelControl*> (&c))
            return control->valueArea().getCentre();
        return c.getLocalBounds().toFloat().getCentre();
    }

    // Press, release, press, release and the double click, as the framework delivers a double
    // click at the same spot.
    void doubleClick (const char* id)
    {
        auto* c = panel.controlFor (id);
        ASSERT_NE (c, nullptr) << id;
        const auto at = pressPoint (*c);
        for (const int clicks : { 1, 2 })
        {
            c->mouseDown (mouseAt (*c, at, juce::ModifierKeys::leftButtonModifier, clicks));
            c->mouseUp (mouseAt (*c, at, juce::ModifierKeys::leftButtonModifier, clicks));
        }
        c->mouseDoubleClick (mouseAt (*c, at, juce::ModifierKeys::leftButtonModifier, 2));
    }

    void clickLearn()
    {
        auto& push = *panel.strip->learnPush;
        push.mouseDown (mouseAt (push, { 20, 20 }));
        push.mouseUp (mouseAt (push, { 20, 20 }));
    }

    bool learnLit() { return panel.strip->isLearnLit(); }

    juce::Image render() { return panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f); }

    morvast::test::PanelParameters params;
    Panel panel { params.processor, [] (const juce::String& id) { return id; } };
    juce::StringArray menus, learned;
    int cancels = 0;
    std::vector<int> heights;
    std::vector<bool> drawerChanges;
};

//==============================================================================
TEST_F (PanelFixture, StartsClosedWithEverythingInPlace)
{
    EXPECT_EQ (panel.getWidth(), 1000);
    EXPECT_EQ (panel.getHeight(), 520);
    EXPECT_FALSE (panel.drawerOpen);
    EXPECT_EQ (panel.drawerPos, 0.0f);
    EXPECT_FALSE (panel.drawerArea.isVisible());
    EXPECT_EQ (panel.drawerArea.getBounds(), juce::Rectangle<int> (0, 339, 1000, 181));
    EXPECT_EQ (panel.drawer->getBounds(), juce::Rectangle<int> (0, -181, 1000, 181));
    EXPECT_EQ (panel.characterIndex, 0);
    EXPECT_FALSE (panel.bubble->isVisible());
    EXPECT_TRUE (heights.empty());
}

// Opening asks for the full height before the first frame; the slide takes 0.3 s and eases.
TEST_F (PanelFixture, DrawerSlidesOpenAndClosedAskingForHeightsAtTheEnds)
{
    panel.strip->toggleDrawer();
    EXPECT_EQ (heights, std::vector<int> { 520 });
    EXPECT_EQ (drawerChanges, std::vector<bool> { true });
    EXPECT_EQ (panel.drawerPos, 0.0f) << "no frame yet";

    tick (0.1);
    EXPECT_NEAR (panel.drawerPos, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR (panel.drawerEased, 7.0f / 27.0f, 1e-6f);
    EXPECT_EQ (panel.drawer->getY(), -134) << "-round(20/27 * 181)";
    EXPECT_TRUE (panel.drawerArea.isVisible());

    tick (0.1, 2);
    EXPECT_EQ (panel.drawerPos, 1.0f);
    EXPECT_EQ (panel.drawer->getY(), 0);
    tick (0.1, 3);
    EXPECT_EQ (heights, std::vector<int> { 520 }) << "nothing more while open";

    // Closing: the window keeps its height until the slide has ended, then shrinks once.
    panel.strip->toggleDrawer();
    EXPECT_EQ (drawerChanges, (std::vector<bool> { true, false }));
    int ticks = 0;
    while (panel.drawerPos > 0.0f && ticks < 100)
    {
        EXPECT_EQ (heights.size(), 1u) << "still sliding at tick " << ticks;
        tick();
        ++ticks;
    }
    EXPECT_EQ (ticks, 19) << "0.3 s at 16 ms a tick";
    EXPECT_EQ (heights, (std::vector<int> { 520, 339 }));
    EXPECT_FALSE (panel.drawerArea.isVisible());
    tick (0.016, 10);
    EXPECT_EQ (heights.size(), 2u);
}

TEST_F (PanelFixture, ToggleInMidSlideReversesFromWhereTheDrawerIs)
{
    panel.setDrawerOpen (true, false);
    panel.setDrawerOpen (false, true);
    tick (0.15);
    EXPECT_NEAR (panel.drawerPos, 0.5f, 1e-6f);

    heights.clear();
    panel.setDrawerOpen (true, true);
    EXPECT_EQ (heights, std::vector<int> { 520 }) << "asks again, although the window never shrank";
    tick (0.03);
    EXPECT_NEAR (panel.drawerPos, 0.6f, 1e-6f);
    EXPECT_NEAR (panel.drawerEased, 0.648f, 1e-5f);
}

TEST_F (PanelFixture, DrawerWithoutAnimationJumpsAndAlwaysReportsTheClosedHeight)
{
    panel.setDrawerOpen (true, false);
    EXPECT_EQ (heights, std::vector<int> { 520 });
    EXPECT_EQ (panel.drawerPos, 1.0f);
    EXPECT_EQ (panel.drawerEased, 1.0f);
    EXPECT_EQ (panel.drawer->getY(), 0);
    EXPECT_TRUE (panel.drawerArea.isVisible());

    panel.setDrawerOpen (false, false);
    panel.setDrawerOpen (false, false);
    EXPECT_EQ (heights, (std::vector<int> { 520, 339, 339 }));
    EXPECT_FALSE (panel.drawerArea.isVisible());
    EXPECT_TRUE (drawerChanges.empty()) << "only the user's toggle reports the state";

    // Empty callbacks are skipped.
    panel.onHeightChange = nullptr;
    panel.setDrawerOpen (true, false);
    EXPECT_TRUE (panel.drawerOpen);
}

//==============================================================================
// LEARN click, then a control: the control does not react and the panel asks to learn it.
TEST_F (PanelFixture, PickModeTakesTheNextControlClickForLearning)
{
    clickLearn();
    ASSERT_TRUE (panel.pickMode);

    // The push blinks: lit 0.36 s, dark 0.24 s.
    EXPECT_TRUE (learnLit());
    tick (0.2, 2);
    EXPECT_FALSE (learnLit());
    tick (0.25);
    EXPECT_TRUE (learnLit());

    const float before = params.plain ("extSc");
    click ("extSc"); // a switch would advance on a click
    EXPECT_EQ (params.plain ("extSc"), before);
    EXPECT_EQ (learned, juce::StringArray ("extSc"));
    EXPECT_FALSE (panel.pickMode);

    // Out of pick mode the same click works the control again.
    click ("extSc");
    EXPECT_NE (params.plain ("extSc"), before);
    EXPECT_EQ (learned.size(), 1);
}

// A double click in pick mode is one pick: its second press belongs to the pick as well and
// leaves the control alone (a knob would reset to its default, a switch advance, an LED row take
// the position, a push toggle). The next click sequence works the control again.
TEST_F (PanelFixture, DoubleClickInPickModeLeavesTheControlAlone)
{
    struct Case
    {
        const char* id;
        float startPlain;
    };
    for (const auto& c : { Case { "gain", 20.0f }, Case { "extSc", 0.0f }, Case { "stereoMode", 0.0f }, Case { "autoGain", 0.0f } })
    {
        SCOPED_TRACE (c.id);
        params.set (c.id, c.startPlain);
        learned.clear();
        clickLearn();
        ASSERT_TRUE (panel.pickMode);

        morvast::test::GestureLog log (params[c.id]);
        doubleClick (c.id);
        EXPECT_EQ (params.plain (c.id), c.startPlain);
        EXPECT_EQ (log.changes, 0);
        EXPECT_EQ (log.begins, 0);
        EXPECT_EQ (learned, juce::StringArray (c.id));
        EXPECT_FALSE (panel.pickMode);
    }

    // A new sequence after the pick: the switch advances again, the knob resets on a double click.
    click ("extSc");
    EXPECT_EQ (params.plain ("extSc"), 1.0f);
    doubleClick ("gain");
    EXPECT_EQ (params["gain"].getValue(), params["gain"].getDefaultValue());
    EXPECT_EQ (learned.size(), 1);
}

TEST_F (PanelFixture, PickModeSwallowsClicksItCannotLearnAndEndsOnASecondLearnClick)
{
    clickLearn();
    ASSERT_NE (panel.context.onControlClick, nullptr);
    EXPECT_TRUE (panel.context.onControlClick ("unitSerial")) << "not automatable";
    EXPECT_TRUE (panel.context.onControlClick ("nothing"));
    EXPECT_TRUE (panel.pickMode);

    const float before = params.plain ("stereoMode");
    auto* row = panel.controlFor ("stereoMode");
    row->mouseDown (mouseAt (*row, { 150, 14 }));
    EXPECT_EQ (params.plain ("stereoMode"), before);
    EXPECT_EQ (learned, juce::StringArray ("stereoMode"));

    clickLearn();
    EXPECT_TRUE (panel.pickMode);
    clickLearn();
    EXPECT_FALSE (panel.pickMode);
    EXPECT_FALSE (learnLit());
    EXPECT_EQ (learned.size(), 1) << "leaving pick mode arms nothing";
    EXPECT_EQ (cancels, 0);

    // Out of pick mode, clicks go to the controls.
    EXPECT_FALSE (panel.context.onControlClick ("gain"));
}

TEST_F (PanelFixture, ArmedTargetLightsLearnAndALearnClickCancels)
{
    clickLearn();
    panel.setMidiLearnDisplay ("gain", {});
    EXPECT_FALSE (panel.pickMode) << "a display update with a target ends pick mode";
    EXPECT_TRUE (learnLit());
    tick (0.2, 2);
    EXPECT_TRUE (learnLit()) << "steady, no blink";

    clickLearn();
    EXPECT_EQ (cancels, 1);
    EXPECT_FALSE (panel.pickMode);

    panel.setMidiLearnDisplay ({}, { { 7, "gain" } });
    EXPECT_FALSE (learnLit());
    EXPECT_FALSE (panel.pickMode);
}

TEST_F (PanelFixture, LearnTickRepaintsOnlyThePushAndTheTargetsSurroundings)
{
    panel.setDrawerOpen (true, false);
    panel.setMidiLearnDisplay ("drive", {});
    render(); // the meter and the cell window record what they show
    auto& probe = RepaintProbe::attach (panel);
    tick();

    const auto r = panel.controlBounds ("drive");
    const auto around = juce::Rectangle<float> (r.getX() - 24, r.getY() - 18, r.getWidth() + 48, r.getHeight() + 36)
                            .getSmallestIntegerContainer();
    EXPECT_EQ (probe.whole, 0);
    ASSERT_EQ (probe.count(), 2);
    EXPECT_EQ (probe.areas[0], juce::Rectangle<int> (142, 300, 40, 39)) << "the LEARN push, within the strip";
    EXPECT_EQ (probe.areas[1], around);
}

//==============================================================================
TEST_F (PanelFixture, ControlBoundsAreValueAreasAndVanishInTheClosedDrawer)
{
    EXPECT_EQ (panel.controlBounds ("gain"), juce::Rectangle<float> (198, 41, 68, 68)) << "the knob's circle box";
    EXPECT_EQ (panel.controlBounds ("meter"), juce::Rectangle<float> (619, 57, 36, 36)) << "the switch's box";
    EXPECT_EQ (panel.controlBounds ("stereoMode"), juce::Rectangle<float> (208, 302, 184, 27)) << "the whole row";
    EXPECT_EQ (panel.controlBounds ("autoGain"), juce::Rectangle<float> (56, 304, 32, 32)) << "a push, 4 px in";
    EXPECT_EQ (panel.controlBounds ("unitSerial"), juce::Rectangle<float> (10, 98, 16, 72));
    EXPECT_EQ (panel.controlBounds ("tolerance"), panel.controlBounds ("unitSerial"));
    EXPECT_TRUE (panel.controlBounds ("nothing").isEmpty());

    EXPECT_TRUE (panel.controlBounds ("drive").isEmpty());
    EXPECT_TRUE (panel.controlBounds ("scListen").isEmpty());
    panel.setDrawerOpen (true, true);
    tick (0.05);
    EXPECT_EQ (panel.controlBounds ("drive").getWidth(), 28.0f) << "showing while the drawer slides";
    panel.setDrawerOpen (true, false);
    EXPECT_EQ (panel.controlBounds ("drive"), juce::Rectangle<float> (554, 390, 28, 28));
    EXPECT_EQ (panel.controlBounds ("scListen"), juce::Rectangle<float> (406, 390, 32, 32));
}

// The overlay: a pulsing amber ring and its label around the target, CC badges on the others.
TEST_F (PanelFixture, LearnOverlayMarksTheTargetAndBadgesTheOtherMappings)
{
    const auto plain = render();
    panel.setMidiLearnDisplay ("gain", { { 7, "gain" }, { 9, "ratio" }, { 11, "drive" } });
    const auto image = render();

    const auto amber = vellun::palette::amber, night = vellun::palette::night;
    const auto gain = panel.controlBounds ("gain"), ratio = panel.controlBounds ("ratio");

    // The ring runs 5 px outside the value area: at its left and top extremes.
    const juce::Point<int> ring[] { { (int) gain.getX() - 6, (int) gain.getCentreY() }, { (int) gain.getCentreX(), (int) gain.getY() - 6 } };
    for (const auto p : ring)
        EXPECT_LT (colourDistance (image.getPixelAt (p.x, p.y), amber), colourDistance (plain.getPixelAt (p.x, p.y), amber))
            << p.toString();

    // The label box sits 7.5 px under the value area.
    const juce::Point<int> label { (int) gain.getCentreX() - 50, (int) gain.getBottom() + 10 };
    EXPECT_LE (colourDistance (image.getPixelAt (label.x, label.y), night), colourDistance (plain.getPixelAt (label.x, label.y), night) / 4);

    // A badge under ratio's circle; none for the target's own mapping, none in the closed drawer.
    const juce::Point<int> ratioBadge { (int) ratio.getCentreX() - 17, (int) ratio.getBottom() + 6 };
    EXPECT_LE (colourDistance (image.getPixelAt (ratioBadge.x, ratioBadge.y), night),
               colourDistance (plain.getPixelAt (ratioBadge.x, ratioBadge.y), night) / 4);
    const juce::Point<int> gainBadge { (int) gain.getCentreX() - 17, (int) gain.getBottom() + 6 }; // between ring and label
    EXPECT_EQ (image.getPixelAt (gainBadge.x, gainBadge.y), plain.getPixelAt (gainBadge.x, gainBadge.y));

    // Nothing else changed but the lit LEARN push: outside the target's and ratio's surroundings
    // the pictures agree, also where the closed drawer's drive knob would carry its badge.
    const auto marked = gain.expanded (60, 30).getUnion (ratio.expanded (30, 20)).getSmallestIntegerContainer();
    const auto learnPush = panel.getLocalArea (panel.strip->learnPush.get(), panel.strip->learnPush->getLocalBounds());
    for (int y = 0; y < 520; y += 3)
        for (int x = 0; x < 1000; x += 3)
        {
            if (! marked.contains (x, y) && ! learnPush.contains (x, y))
            {
                ASSERT_EQ (image.getPixelAt (x, y), plain.getPixelAt (x, y)) << x << ", " << y;
            }
        }
}

//==============================================================================
TEST_F (PanelFixture, CharacterChangeRepaintsOnceAndSwitchesThePlate)
{
    params.set ("character", 1.0f);
    ASSERT_EQ (panel.characterIndex, 1);

    auto& probe = RepaintProbe::attach (panel);
    params.set ("character", 2.0f);
    EXPECT_EQ (panel.characterIndex, 2);
    EXPECT_EQ (probe.whole, 1);
    EXPECT_EQ (panel.context.plateIndex(), 2);

    probe.clear();
    params.set ("character", 2.0f);
    EXPECT_EQ (probe.whole, 0) << "same character, no repaint";

    // Without a character parameter the plate index stays -1 and readers take plate 0.
    morvast::BareProcessor none;
    Panel bare (none, {});
    EXPECT_EQ (bare.characterIndex, -1);
    EXPECT_EQ (plateIndexOf (bare.context), 0);
    EXPECT_TRUE (bare.context.controls.empty());
    bare.tick ({ -10.0f, -10.0f, 6.0f }, 0.016); // fallbacks: gain-reduction meter, headroom 18, not bypassed
    EXPECT_LT (bare.face->vuMeter.position, 1.0f);
}

//==============================================================================
// The editor feeds the panel the processor's meter atomics; the panel reads meter mode,
// headroom and bypass from the parameters.
TEST (PanelMeterFeed, NeedleFollowsTheProcessorsAtomicsInEachMeterMode)
{
    MorvastProcessor processor;
    Panel panel (processor, {});
    const auto feed = [&] (double seconds) {
        for (int i = 0; i < (int) std::lround (seconds / 0.016); ++i)
            panel.tick ({ processor.inputDb.load(), processor.outputDb.load(), processor.gainReductionDb.load() }, 0.016);
    };
    const auto set = [&] (const char* id, float plain) {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    auto& meter = panel.face->vuMeter;

    processor.inputDb = -20.0f;
    processor.outputDb = -14.0f;
    processor.gainReductionDb = 20.0f;

    set ("meter", 1.0f);
    feed (3.0);
    EXPECT_NEAR (meter.position, 0.1f, 0.002f) << "gain reduction";

    set ("meter", 2.0f);
    feed (3.0);
    EXPECT_NEAR (meter.position, 1.0f, 0.012f) << "output -14 dBFS at 18 dBu";

    set ("meter", 0.0f);
    set ("headroom", 24.0f);
    feed (3.0);
    EXPECT_NEAR (meter.position, 1.0f, 0.012f) << "input -20 dBFS at 24 dBu";

    set ("bypass", 1.0f);
    feed (1.0);
    EXPECT_LT (meter.lamp, 1e-4f);
    EXPECT_NEAR (meter.position, 1.0f, 0.012f) << "bypass does not stop the level modes";
    set ("meter", 1.0f);
    feed (3.0);
    EXPECT_NEAR (meter.position, 1.0f, 1e-3f) << "bypassed gain reduction reads none";
}

//==============================================================================
// Rest: the editor stops ticking a panel at rest. Whatever moves on the ticks (needle, lamps, the
// cell window's glow, the drawer, the learn blink and pulse) keeps it from resting, and what
// starts an animation without a tick asks the editor to wake.
TEST_F (PanelFixture, RestsOnlyWhenNothingMovesOnTheTicks)
{
    int wakes = 0;
    panel.onWake = [&wakes] { ++wakes; };
    const auto settle = [this] (const MeterLevels& levels) {
        for (int i = 0; i < 4000 && ! panel.isAtRest (levels); ++i)
            panel.tick (levels, 0.016);
        return panel.isAtRest (levels);
    };
    const MeterLevels silent;
    ASSERT_TRUE (settle (silent));

    // The meter levels move the needle and the glow.
    MeterLevels reducing;
    reducing.gainReductionDb = 10.0f;
    EXPECT_FALSE (panel.isAtRest (reducing));
    panel.tick (reducing, 0.016);
    EXPECT_FALSE (panel.isAtRest (reducing));
    ASSERT_TRUE (settle (reducing)) << "the glow settles on the held reduction";
    auto& cell = panel.face->cellWindow;
    EXPECT_NEAR (cell.slow, 10.0f / 14.0f, 0.003f);
    EXPECT_NEAR (cell.fast, 10.0f / 14.0f, 0.003f);
    EXPECT_FALSE (panel.isAtRest (silent)) << "the reduction went away";
    ASSERT_TRUE (settle (silent));

    // A parameter the panel shows moving: bypass dims the lamps.
    params.set ("bypass", 1.0f);
    EXPECT_FALSE (panel.isAtRest (silent));
    ASSERT_TRUE (settle (silent));
    EXPECT_LT (cell.lampOn, 0.001f);
    params.set ("bypass", 0.0f);
    ASSERT_TRUE (settle (silent));

    // The drawer slides on the ticks: the toggle wakes the editor and the slide keeps it awake.
    panel.strip->toggleDrawer();
    EXPECT_EQ (wakes, 1);
    EXPECT_FALSE (panel.isAtRest (silent));
    ASSERT_TRUE (settle (silent));
    EXPECT_EQ (panel.drawerPos, 1.0f);
    panel.setDrawerOpen (false, false);
    EXPECT_EQ (wakes, 1) << "a jump needs no ticks";
    EXPECT_TRUE (panel.isAtRest (silent));

    // The learn push blinks in pick mode; an armed target pulses.
    clickLearn();
    EXPECT_EQ (wakes, 2);
    EXPECT_FALSE (panel.isAtRest (silent));
    clickLearn();
    EXPECT_EQ (wakes, 2) << "leaving pick mode starts nothing";
    EXPECT_TRUE (panel.isAtRest (silent));
    panel.setMidiLearnDisplay ("drive", {});
    EXPECT_EQ (wakes, 3);
    EXPECT_FALSE (panel.isAtRest (silent));
    panel.tick (silent, 0.016);
    EXPECT_FALSE (panel.isAtRest (silent)) << "the outline pulses for as long as the target is armed";
    panel.setMidiLearnDisplay ({}, { { 20, "drive" } });
    EXPECT_TRUE (panel.isAtRest (silent));
}

//==============================================================================
// Type-in requests open only over controls that are showing, so the panel goes on a window.
class PanelOnScreen : public PanelFixture
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        panel.addToDesktop (0);
        panel.setVisible (true);
    }

    void TearDown() override
    {
        panel.bubble->finishTypeIn (false);
        panel.removeFromDesktop();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
};

TEST_F (PanelOnScreen, TypeInOpensOverShowingControlsOnly)
{
    auto& bubble = *panel.bubble;

    panel.openTypeIn ("drive");
    EXPECT_FALSE (bubble.isTyping()) << "in the closed drawer";
    panel.openTypeIn ("nothing");
    EXPECT_FALSE (bubble.isTyping());

    panel.openTypeIn ("gain");
    ASSERT_TRUE (bubble.isTyping());
    EXPECT_EQ (bubble.typeParameter, &params["gain"]);

    panel.openTypeIn ("unitSerial");
    ASSERT_TRUE (bubble.isTyping());
    EXPECT_EQ (bubble.typeParameter, &params["unitSerial"]) << "the plate gets the bubble's type-in";

    panel.setDrawerOpen (true, false);
    panel.openTypeIn ("drive");
    EXPECT_EQ (bubble.typeParameter, &params["drive"]);
}
} // namespace
