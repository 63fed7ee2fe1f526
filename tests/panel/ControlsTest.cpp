// The panel's controls on the plug-in's real parameters and the embedded layout: geometry, drags,
// clicks, double clicks, wheel and keys, the gestures around every change, the film frame shown
// for a value, the pushes and the serial plate.

#include "editor/panel/Controls.h"
#include "editor/panel/SpriteStore.h"
#include "editor/panel/ValueBubble.h"

#include "ControlTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using morvast::test::GestureLog;
using morvast::test::mouseAt;
using namespace morvast::ui;

namespace
{
const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
const juce::ModifierKeys shiftLeft = left.withFlags (juce::ModifierKeys::shiftModifier);
const juce::ModifierKeys ctrlLeft = left.withFlags (juce::ModifierKeys::ctrlModifier);
const juce::ModifierKeys right = juce::ModifierKeys::rightButtonModifier;

class Controls : public testing::Test
{
protected:
    void SetUp() override
    {
        panel.setSize (1000, 520);
        panel.addChildComponent (bubble);
    }

    void TearDown() override
    {
        bubble.finishTypeIn (false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    // Builds a control, places it as the panel sections do and keeps it.
    template <typename Control, typename... Args>
    Control& make (Args&&... args)
    {
        auto control = std::make_unique<Control> (std::forward<Args> (args)...);
        auto& c = *control;
        c.setBounds (c.bounds().toNearestInt());
        panel.addAndMakeVisible (c);
        owned.push_back (std::move (control));
        return c;
    }

    FilmKnob& knob (const char* id, const char* part, juce::Point<float> centre)
    {
        return make<FilmKnob> (params[id], bubble, part, centre);
    }

    FilmSwitch& lever (const char* id, const char* part, juce::Point<float> centre, bool reversed = false)
    {
        return make<FilmSwitch> (params[id], bubble, part, centre, reversed);
    }

    // A press at local y 100 (x at the control's middle), drags to the given y values, release.
    static void drag (juce::Component& c, std::initializer_list<float> ys, juce::ModifierKeys mods = left)
    {
        const float x = (float) c.getWidth() / 2.0f;
        c.mouseDown (mouseAt (c, { x, 100.0f }, mods));
        float lastY = 100.0f;
        for (float y : ys)
            c.mouseDrag (mouseAt (c, { x, lastY = y }, mods));
        c.mouseUp (mouseAt (c, { x, lastY }, mods));
    }

    static void click (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = left, int clicks = 1)
    {
        c.mouseDown (mouseAt (c, at, mods, clicks));
        c.mouseUp (mouseAt (c, at, mods, clicks));
    }

    // Press, release, press, release, then the double click, as the framework delivers them.
    static void doubleClick (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = left)
    {
        click (c, at, mods, 1);
        click (c, at, mods, 2);
        c.mouseDoubleClick (mouseAt (c, at, mods, 2));
    }

    static void wheel (juce::Component& c, float dx, float dy, bool reversed = false, juce::ModifierKeys mods = {})
    {
        juce::MouseWheelDetails w {};
        w.deltaX = dx;
        w.deltaY = dy;
        w.isReversed = reversed;
        c.mouseWheelMove (mouseAt (c, { 1, 1 }, mods), w);
    }

    morvast::test::PanelParameters params;
    juce::Component panel;
    ValueBubble bubble;
    std::vector<std::unique_ptr<juce::Component>> owned;
};

//==============================================================================
TEST_F (Controls, BoundsFollowTheLayoutParts)
{
    auto& store = SpriteStore::instance();
    ASSERT_NE (store.part ("gain"), nullptr) << "the embedded layout is registered";

    auto& gain = knob ("gain", "gain", { 232, 75 });
    EXPECT_EQ (gain.getBounds(), juce::Rectangle<int> (184, 24, 168, 136));
    EXPECT_EQ (knob ("linkAmt", "link", { 440, 316 }).getBounds(), juce::Rectangle<int> (420, 296, 64, 56));
    EXPECT_EQ (knob ("scHpf", "mini", { 72, 404 }).getBounds(), juce::Rectangle<int> (48, 380, 72, 56)) << "template moved";
    auto& meter = lever ("meter", "meter", { 637, 75 });
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (596, 32, 136, 112));
    EXPECT_EQ (lever ("bypass", "bypass", { 116, 64 }, true).getBounds(), juce::Rectangle<int> (84, 32, 104, 88));
    EXPECT_EQ (ParamPush (params["arStep"], { 172, 486 }).push.bounds(), juce::Rectangle<float> (154, 470, 40, 40));
    EXPECT_EQ (make<LedSelect> (params["stereoMode"], bubble, layout::stripSelector, nullptr).getBounds(),
               juce::Rectangle<int> (208, 302, 184, 27));

    // Without the part: a (2 r + 8) square with r = 10, a 64 x 64 switch, no film.
    auto& lost = knob ("drive", "no such part", { 100, 100 });
    EXPECT_EQ (lost.getBounds(), juce::Rectangle<int> (86, 86, 28, 28));
    EXPECT_EQ (lost.radius, 10.0f);
    EXPECT_EQ (lever ("extSc", "no such part", { 100, 100 }).getBounds(), juce::Rectangle<int> (68, 68, 64, 64));

    // Hit areas around the pivot, in local coordinates.
    const auto pivot = juce::Point<int> (232 - 184, 75 - 24);
    EXPECT_TRUE (gain.hitTest (pivot.x + 38, pivot.y)) << "34 x 1.12 + 2 = 40.08";
    EXPECT_FALSE (gain.hitTest (pivot.x + 41, pivot.y));
    EXPECT_EQ (gain.valueArea(), juce::Rectangle<float> (14, 17, 68, 68));
    EXPECT_TRUE (meter.hitTest (41 + 22, 43));
    EXPECT_FALSE (meter.hitTest (41 + 23, 43));
    EXPECT_EQ (meter.valueArea(), juce::Rectangle<float> (23, 25, 36, 36));
}

//==============================================================================
TEST_F (Controls, KnobDragSweepsInScreenPixels)
{
    auto& gain = knob ("gain", "gain", { 232, 75 });
    params.set ("gain", -40.0f);
    ASSERT_EQ (gain.normalisedValue(), 0.0f);
    GestureLog log (params["gain"]);

    // 240 pixels upwards from 0 to 1, halfway at 120.
    gain.mouseDown (mouseAt (gain, { 48, 300 }));
    EXPECT_TRUE (gain.isGestureOpen());
    for (int y = 290; y >= 180; y -= 10)
        gain.mouseDrag (mouseAt (gain, { 48, (float) y }));
    EXPECT_NEAR (params["gain"].getValue(), 0.5f, 1e-5f);
    EXPECT_EQ (bubble.name, "GAIN");
    EXPECT_EQ (bubble.value, params["gain"].getCurrentValueAsText());
    for (int y = 170; y >= 60; y -= 10)
        gain.mouseDrag (mouseAt (gain, { 48, (float) y }));
    gain.mouseUp (mouseAt (gain, { 48, 60 }));
    EXPECT_NEAR (params["gain"].getValue(), 1.0f, 1e-5f);
    EXPECT_FALSE (gain.isGestureOpen());
    EXPECT_GT (bubble.hideTime, 0.0) << "hides 700 ms after the release";

    // With Shift a sweep needs 1200 pixels: 240 of them move by a fifth.
    drag (gain, { 340 }, shiftLeft);
    EXPECT_NEAR (params["gain"].getValue(), 0.8f, 1e-5f);

    // At a panel zoom of 2, 30 local pixels are 60 screen pixels: a quarter.
    params.set ("gain", -40.0f);
    log.outsideGesture = 0; // that one was the host's
    panel.setTransform (juce::AffineTransform::scale (2.0f));
    drag (gain, { 85, 70 });
    EXPECT_NEAR (params["gain"].getValue(), 0.25f, 1e-5f);

    EXPECT_EQ (log.begins, 3);
    EXPECT_EQ (log.ends, 3);
    EXPECT_EQ (log.outsideGesture, 0);
}

TEST_F (Controls, SteppedDragMovesOneStepPer22Pixels)
{
    auto& meter = lever ("meter", "meter", { 637, 75 });
    params.set ("meter", 0.0f);
    GestureLog log (params["meter"]);

    meter.mouseDown (mouseAt (meter, { 40, 100 }));
    meter.mouseDrag (mouseAt (meter, { 40, 79 }));
    EXPECT_EQ (meter.stepIndex(), 0) << "21 pixels";
    meter.mouseDrag (mouseAt (meter, { 40, 78 }));
    EXPECT_EQ (meter.stepIndex(), 1) << "22 pixels";
    meter.mouseDrag (mouseAt (meter, { 40, 56 }));
    EXPECT_EQ (meter.stepIndex(), 2);
    meter.mouseDrag (mouseAt (meter, { 40, 0 }));
    EXPECT_EQ (meter.stepIndex(), 2) << "held at the last position";
    meter.mouseUp (mouseAt (meter, { 40, 0 }));
    EXPECT_EQ (meter.stepIndex(), 2) << "a drag is no click";
    EXPECT_EQ (params["meter"].getCurrentValueAsText(), "Output");

    // 10 pixels make a drag without a step: nothing changes.
    drag (meter, { 95, 90 });
    EXPECT_EQ (meter.stepIndex(), 2);

    // Up to 3 pixels is a click: the last position wraps to the first.
    drag (meter, { 97 });
    EXPECT_EQ (meter.stepIndex(), 0);
    EXPECT_EQ (bubble.value, "Input");

    EXPECT_EQ (log.begins, 3);
    EXPECT_EQ (log.ends, 3);
    EXPECT_EQ (log.outsideGesture, 0);
}

//==============================================================================
TEST_F (Controls, ClicksAndDoubleClicks)
{
    auto& character = lever ("character", "character", { 128, 224 });
    auto& gain = knob ("gain", "gain", { 232, 75 });
    const juce::Point<float> onKnob (48, 51);

    // A switch cycles through its positions and wraps; each click of a double click counts.
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i)
    {
        click (character, { 40, 40 });
        seen.push_back (character.stepIndex());
    }
    EXPECT_EQ (seen, (std::vector<int> { 1, 2, 3, 0 }));
    doubleClick (character, { 40, 40 });
    EXPECT_EQ (character.stepIndex(), 2);

    // Ctrl on a switch is an ordinary press.
    click (character, { 40, 40 }, ctrlLeft);
    EXPECT_EQ (character.stepIndex(), 3);

    // A double click on a knob restores the default in a complete gesture.
    params.set ("gain", 20.0f);
    {
        GestureLog log (params["gain"]);
        doubleClick (gain, onKnob);
        EXPECT_EQ (params["gain"].getValue(), params["gain"].getDefaultValue());
        EXPECT_EQ (gain.normalisedValue(), params["gain"].getDefaultValue());
        EXPECT_EQ (log.begins, log.ends);
        EXPECT_EQ (log.outsideGesture, 0);
    }

    // Ctrl+click opens the type-in and starts no gesture; Ctrl+double click does not reset.
    params.set ("gain", 20.0f);
    GestureLog log (params["gain"]);
    click (gain, onKnob, ctrlLeft);
    EXPECT_TRUE (bubble.isTyping());
    EXPECT_EQ (bubble.typeParameter, &params["gain"]);
    doubleClick (gain, onKnob, ctrlLeft);
    EXPECT_TRUE (bubble.isTyping());
    EXPECT_NEAR (params.plain ("gain"), 20.0f, 1e-4f);
    EXPECT_EQ (log.begins, 0);

    // While typing, another control still works but leaves the bubble alone.
    const auto bounds = bubble.getBounds();
    click (character, { 40, 40 });
    EXPECT_EQ (character.stepIndex(), 0);
    EXPECT_EQ (bubble.name, "GAIN");
    EXPECT_EQ (bubble.getBounds(), bounds);
}

TEST_F (Controls, WheelAndArrowKeys)
{
    auto& gain = knob ("gain", "gain", { 232, 75 });
    auto& os = make<LedSelect> (params["os"], bubble, layout::drawerSelectors[2], nullptr);
    GestureLog log (params["gain"]);

    struct Case
    {
        float dx, dy;
        bool reversed;
        juce::ModifierKeys mods;
        float expected; // from 0.5
    };
    const Case cases[] {
        { 0.0f, 0.1f, false, {}, 0.52f },  { 0.1f, 0.1f, false, {}, 0.48f },  { 0.1f, 0.0f, false, {}, 0.48f },
        { 0.0f, 0.1f, true, {}, 0.48f },   { 0.3f, -0.1f, true, {}, 0.56f },  { 0.0f, 0.1f, false, juce::ModifierKeys::shiftModifier, 0.504f },
    };
    for (const auto& c : cases)
    {
        params["gain"].setValueNotifyingHost (0.5f);
        log.outsideGesture = 0;
        wheel (gain, c.dx, c.dy, c.reversed, c.mods);
        EXPECT_NEAR (gain.normalisedValue(), c.expected, 1e-5f) << c.dx << " " << c.dy << " " << c.reversed;
        EXPECT_EQ (log.outsideGesture, 0);
    }
    const int gestures = log.begins;
    wheel (gain, 0.0f, 0.0f);
    EXPECT_EQ (log.begins, gestures) << "a still wheel does nothing";

    params["gain"].setValueNotifyingHost (0.5f);
    EXPECT_TRUE (gain.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_TRUE (gain.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_NEAR (gain.normalisedValue(), 0.52f, 1e-5f);
    EXPECT_TRUE (gain.keyPressed (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NEAR (gain.normalisedValue(), 0.518f, 1e-5f);
    EXPECT_TRUE (gain.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_NEAR (gain.normalisedValue(), 0.508f, 1e-5f);
    for (int key : { (int) 'a', juce::KeyPress::returnKey, juce::KeyPress::pageUpKey, juce::KeyPress::tabKey })
        EXPECT_FALSE (gain.keyPressed (juce::KeyPress (key))) << key;
    EXPECT_NEAR (gain.normalisedValue(), 0.508f, 1e-5f);
    EXPECT_EQ (log.begins, log.ends);

    // Stepped: one step per notch or key, held at the ends.
    params.set ("os", 3.0f);
    wheel (os, 0.0f, 0.5f);
    EXPECT_EQ (params["os"].getCurrentValueAsText(), "16x");
    EXPECT_TRUE (os.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (params["os"].getCurrentValueAsText(), "16x");
    wheel (os, 0.0f, -0.01f);
    EXPECT_TRUE (os.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (params["os"].getCurrentValueAsText(), "4x");
    EXPECT_EQ (bubble.name, "OVERSAMPLING");
}

TEST_F (Controls, LedRowSelectsThePositionUnderTheMouse)
{
    auto& noise = make<LedSelect> (params["noise"], bubble, layout::drawerSelectors[1], nullptr);
    GestureLog log (params["noise"]);

    const std::pair<float, int> cases[] { { -5.0f, 0 }, { 50.0f, 1 }, { 125.0f, 2 }, { 127.0f, 3 }, { 400.0f, 3 }, { 20.0f, 0 } };
    for (const auto& [x, position] : cases)
    {
        click (noise, { x, 10 });
        EXPECT_EQ (noise.stepIndex(), position) << x;
        EXPECT_EQ (juce::roundToInt (params.plain ("noise")), position) << x;
    }
    EXPECT_EQ (bubble.value, "Off");
    EXPECT_GT (bubble.hideTime, 0.0);

    // A second click of a double click selects the same position again; drags do nothing.
    doubleClick (noise, { 90, 10 });
    EXPECT_EQ (noise.stepIndex(), 2);
    noise.mouseDown (mouseAt (noise, { 90, 10 }));
    noise.mouseDrag (mouseAt (noise, { 160, -80 }));
    noise.mouseUp (mouseAt (noise, { 160, -80 }));
    EXPECT_EQ (noise.stepIndex(), 2);
    EXPECT_EQ (log.begins, log.ends);
    EXPECT_EQ (log.outsideGesture, 0);

    // A row with more positions than the parameter has choices stops at the last choice.
    layout::Selector wide = layout::drawerSelectors[2];
    wide.count = 5;
    auto& tolerance = make<LedSelect> (params["tolerance"], bubble, wide, nullptr);
    click (tolerance, { 170, 10 });
    EXPECT_EQ (params["tolerance"].getCurrentValueAsText(), "Vintage");
}

TEST_F (Controls, TakenAndRightButtonPressesChangeNothing)
{
    auto& gain = knob ("gain", "gain", { 232, 75 });
    auto& extSc = lever ("extSc", "extsc", { 635, 203 });
    auto& noise = make<LedSelect> (params["noise"], bubble, layout::drawerSelectors[1], nullptr);
    juce::StringArray offered, menus;
    bool take = true;
    for (PanelControl* c : std::initializer_list<PanelControl*> { &gain, &extSc, &noise })
    {
        c->onClick = [&] (const juce::String& id) { offered.add (id); return take; };
        c->onRightClick = [&] (const juce::String& id) { menus.add (id); };
    }
    GestureLog gainLog (params["gain"]), extLog (params["extSc"]), noiseLog (params["noise"]);

    // The learn pick takes the presses.
    drag (gain, { 50, 0 });
    drag (extSc, {});
    click (noise, { 150, 10 });
    EXPECT_EQ (offered, juce::StringArray ({ "gain", "extSc", "noise" }));

    // Right presses go to the menu, without the pick being asked; their drags do nothing.
    drag (gain, { 50, 0 }, right);
    drag (extSc, {}, right);
    click (noise, { 150, 10 }, right);
    gain.mouseDoubleClick (mouseAt (gain, { 48, 51 }, right, 2));
    EXPECT_EQ (menus, juce::StringArray ({ "gain", "extSc", "noise" }));
    EXPECT_EQ (offered.size(), 3);

    for (auto* log : { &gainLog, &extLog, &noiseLog })
    {
        EXPECT_EQ (log->changes, 0);
        EXPECT_EQ (log->begins, 0);
    }

    // Declined by the pick, the same press works.
    take = false;
    drag (extSc, {});
    EXPECT_EQ (extSc.stepIndex(), 1);
}

// A control that goes while its press is held (the host closes the window mid-drag) ends the
// press's gesture: an open one would keep the host's touch or latch automation writing.
TEST_F (Controls, ControlDestroyedMidDragEndsItsGesture)
{
    struct Case
    {
        const char* id;
        bool continuous;
        float dragToY; // after the press at y 100; 100 is a press without movement
    };
    for (const auto& c : { Case { "gain", true, 40.0f }, Case { "gain", true, 100.0f }, Case { "character", false, 50.0f },
                           Case { "character", false, 100.0f } })
    {
        SCOPED_TRACE (juce::String (c.id) + " to y " + juce::String (c.dragToY));
        GestureLog log (params[c.id]);
        std::unique_ptr<PanelControl> control;
        if (c.continuous)
            control = std::make_unique<FilmKnob> (params[c.id], bubble, c.id, juce::Point<float> (232, 75));
        else
            control = std::make_unique<FilmSwitch> (params[c.id], bubble, c.id, juce::Point<float> (128, 224), false);
        control->setBounds (0, 0, 100, 200);
        panel.addAndMakeVisible (*control);

        control->mouseDown (mouseAt (*control, { 50, 100 }));
        control->mouseDrag (mouseAt (*control, { 50, c.dragToY }));
        ASSERT_TRUE (control->isGestureOpen());
        ASSERT_EQ (log.open, 1);

        control.reset();
        EXPECT_EQ (log.begins, 1);
        EXPECT_EQ (log.ends, 1);
        EXPECT_EQ (log.open, 0);
    }

    // A control without an open gesture ends none when it goes.
    GestureLog log (params["gain"]);
    {
        FilmKnob idle (params["gain"], bubble, "gain", { 232, 75 });
        idle.setBounds (idle.bounds().toNearestInt());
        click (idle, { 48, 51 });
    }
    EXPECT_EQ (log.begins, 1);
    EXPECT_EQ (log.ends, 1);
}

//==============================================================================
TEST_F (Controls, FilmFrameFollowsTheValue)
{
    auto& gain = knob ("gain", "gain", { 232, 75 });
    const int frames = SpriteStore::instance().part ("gain")->frames;
    ASSERT_EQ (frames, 128);

    const std::pair<float, int> knobCases[] { { 0.0f, 0 }, { 1.0f, 127 }, { 0.5f, 64 }, { 2.4f / 127.0f, 2 }, { 2.6f / 127.0f, 3 }, { 0.2f, 25 } };
    for (const auto& [v, frame] : knobCases)
    {
        params["gain"].setValueNotifyingHost (v);
        EXPECT_EQ (gain.frame(), frame) << v;
    }

    // Host changes reach the switches; the reversed lever counts from the other end.
    auto& bypass = lever ("bypass", "bypass", { 116, 64 }, true);
    auto& meter = lever ("meter", "meter", { 637, 75 });
    EXPECT_EQ (bypass.frame(), 1);
    params.set ("bypass", 1.0f);
    EXPECT_EQ (bypass.frame(), 0);
    params.set ("meter", 2.0f);
    EXPECT_EQ (meter.frame(), 2);

    // The pictures drawn differ between two values.
    params["gain"].setValueNotifyingHost (0.0f);
    const auto low = gain.createComponentSnapshot (gain.getLocalBounds());
    params["gain"].setValueNotifyingHost (1.0f);
    const auto high = gain.createComponentSnapshot (gain.getLocalBounds());
    const auto pivot = juce::Point<int> (48, 51);
    int differing = 0;
    for (int y = pivot.y - 30; y < pivot.y + 30; ++y)
        for (int x = pivot.x - 30; x < pivot.x + 30; ++x)
            differing += low.getPixelAt (x, y) != high.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 50);
    EXPECT_GT (low.getPixelAt (pivot.x, pivot.y).getAlpha(), 200) << "the film is drawn";

    // The LED row lights the selected position only.
    auto& noise = make<LedSelect> (params["noise"], bubble, layout::drawerSelectors[1], nullptr);
    params.set ("noise", 2.0f);
    const auto row = noise.createComponentSnapshot (noise.getLocalBounds());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (row.getPixelAt (i * 42 + 21, 7).getAlpha() > 100, i == 2) << i;
}

//==============================================================================
TEST_F (Controls, PushesToggleTheirParameter)
{
    ParamPush holder (params["autoGain"], { 70, 316 });
    auto& push = holder.push;
    push.setBounds (push.bounds().toNearestInt());
    panel.addAndMakeVisible (push);
    EXPECT_EQ (push.parameterId, "autoGain");
    EXPECT_FALSE (holder.lit);
    GestureLog log (params["autoGain"]);

    const juce::Point<float> centre (18, 16);
    EXPECT_TRUE (push.hitTest (18 + 9, 16));
    EXPECT_FALSE (push.hitTest (18 + 10, 16));

    click (push, centre);
    EXPECT_EQ (params.plain ("autoGain"), 1.0f);
    EXPECT_TRUE (holder.lit);
    EXPECT_TRUE (push.isLit());
    click (push, centre);
    EXPECT_FALSE (holder.lit);
    EXPECT_EQ (log.begins, 2);
    EXPECT_EQ (log.ends, 2);
    EXPECT_EQ (log.outsideGesture, 0);

    // Released outside: nothing. Right press: the menu. A taken press: nothing.
    push.mouseDown (mouseAt (push, centre));
    EXPECT_TRUE (push.pressed);
    push.mouseUp (mouseAt (push, { 60, 16 }));
    EXPECT_FALSE (push.pressed);
    int menus = 0;
    push.onRightClick = [&menus] { ++menus; };
    click (push, centre, right);
    push.onMouseDown = [] { return true; };
    click (push, centre);
    EXPECT_EQ (menus, 1);
    EXPECT_EQ (log.changes, 2);

    // The host's change lights it.
    params.set ("autoGain", 1.0f);
    EXPECT_TRUE (holder.lit);

    // A push without a parameter runs its own action.
    int learnClicks = 0;
    FilmPush learn ({ 160, 316 }, nullptr, [&learnClicks] { ++learnClicks; });
    learn.setBounds (learn.bounds().toNearestInt());
    click (learn, centre);
    EXPECT_EQ (learnClicks, 1);
}

TEST_F (Controls, SerialPlateShowsAndTypesTheUnitNumber)
{
    SerialPlate plate (params["unitSerial"]);
    plate.setBounds (6, 94, 24, 80);
    panel.addAndMakeVisible (plate);
    EXPECT_EQ (plate.plateText(), "No. 036-0042");
    params.set ("unitSerial", 7.0f);
    EXPECT_EQ (plate.plateText(), "No. 036-0007");

    // The number is printed upright: its ink runs along the plate's height.
    const auto picture = plate.createComponentSnapshot (plate.getLocalBounds());
    int top = 80, bottom = -1;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 24; ++x)
            if (picture.getPixelAt (x, y).getAlpha() > 100)
                top = juce::jmin (top, y), bottom = juce::jmax (bottom, y);
    EXPECT_GT (bottom - top, 30);

    int clicks = 0;
    plate.onClick = [&clicks] { ++clicks; };
    plate.mouseDown (mouseAt (plate, { 5, 5 }));
    plate.mouseDown (mouseAt (plate, { 5, 5 }, right));
    EXPECT_EQ (clicks, 2) << "any button";
    plate.onMouseDown = [] { return true; };
    plate.mouseDown (mouseAt (plate, { 5, 5 }));
    EXPECT_EQ (clicks, 2);

    // The panel types a serial over the plate through the bubble.
    bubble.typeIn (plate, plate.getLocalBounds().toFloat(), params["unitSerial"]);
    EXPECT_EQ (bubble.editor->getText(), "0007");
    bubble.editor->setText ("No. 12-34", false);
    bubble.finishTypeIn (true);
    EXPECT_EQ (plate.plateText(), "No. 036-1234");
}
} // namespace
