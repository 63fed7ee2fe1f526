// The panel's sections: every control at its place from the layout parts, wiring to the panel's
// context, the plates of each character, the LED label colours, the ADVANCED area and arrow,
// the cell window's glow, and what the plates and knob films cost to repaint.

#include "ControlTestSupport.h"
#include "PanelTestSupport.h"

#include "editor/panel/Panel.h"
#include "editor/panel/Sections.h"
#include "editor/panel/SpriteStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace morvast::ui;
using morvast::test::colourDistance;
using morvast::test::mouseAt;
using morvast::test::RepaintProbe;

namespace
{
// Each test gets a fresh panel over the shared test parameters. The menu, height and drawer
// callbacks are recorded into members, so tests can assert the exact sequence of calls.
class Sections : public testing::Test
{
protected:
    Sections()
    {
        // Tests start with the drawer open, so the drawer's controls are expected visible. The
        // advanced-toggle test closes it first.
        panel.setDrawerOpen (true, false);
        panel.onControlMenu = [this] (const juce::String& id) { menus.add (id); };
        panel.onHeightChange = [this] (int h) { heights.push_back (h); };
        panel.onDrawerChange = [this] (bool open) { drawerChanges.push_back (open); };
    }

    // Maps a descendant's bounds into panel coordinates at any nesting depth, so the expected
    // bounds below are all relative to the whole panel.
    juce::Rectangle<int> panelBounds (juce::Component& c) { return panel.getLocalArea (&c, c.getLocalBounds()); }

    // The panel rendered at scale 1.
    juce::Image render() { return panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f); }

    // A predictable help text that the tooltip test checks word for word. A panel built with an
    // empty provider gets no tooltips.
    static juce::String help (const juce::String& id) { return "Help for " + id + "."; }

    // Declared before the panel, since members initialise in order and the panel takes
    // params.processor.
    morvast::test::PanelParameters params;
    Panel panel { params.processor, help };
    juce::StringArray menus;
    std::vector<int> heights;
    std::vector<bool> drawerChanges;
};

//==============================================================================
TEST_F (Sections, EveryParameterHasItsControlAtItsPlace)
{
    enum Where
    {
        face,
        strip,
        drawer
    };
    enum Kind
    {
        knob,
        switchOf,
        push,
        selector,
        plate
    };
    struct Expected
    {
        const char* id;
        Where where;
        Kind kind;
        juce::Rectangle<int> bounds;
    };

    // Thirty entries, matching the thirty parameters and controls counted below. unitSerial and
    // tolerance share the serial plate, so they expect the same bounds.
    const Expected table[] {
        { "gain", face, knob, { 184, 24, 168, 136 } },
        { "ratio", face, knob, { 328, 24, 168, 136 } },
        { "threshold", face, knob, { 472, 24, 168, 136 } },
        { "attack", face, knob, { 184, 152, 168, 136 } },
        { "release", face, knob, { 328, 152, 168, 136 } },
        { "mix", face, knob, { 812, 168, 112, 96 } },
        { "meter", face, switchOf, { 596, 32, 136, 112 } },
        { "arMode", face, switchOf, { 480, 160, 136, 112 } },
        { "extSc", face, switchOf, { 592, 160, 136, 112 } },
        { "character", face, switchOf, { 88, 184, 136, 112 } },
        { "bypass", face, switchOf, { 84, 32, 104, 88 } },
        { "unitSerial", face, plate, { 6, 94, 24, 80 } },
        { "tolerance", face, plate, { 6, 94, 24, 80 } },
        { "autoGain", strip, push, { 52, 300, 40, 40 } },
        { "stereoMode", strip, selector, { 208, 302, 184, 27 } },
        { "linkAmt", strip, knob, { 420, 296, 64, 56 } },
        { "scHpf", drawer, knob, { 48, 380, 72, 56 } },
        { "scTilt", drawer, knob, { 148, 380, 72, 56 } },
        { "drive", drawer, knob, { 544, 380, 72, 56 } },
        { "cell", drawer, knob, { 644, 380, 72, 56 } },
        { "headroom", drawer, knob, { 48, 464, 72, 56 } },
        { "inTrim", drawer, knob, { 544, 464, 72, 56 } },
        { "outTrim", drawer, knob, { 644, 464, 72, 56 } },
        { "dry", drawer, knob, { 744, 464, 72, 56 } },
        { "scListen", drawer, push, { 402, 386, 40, 40 } },
        { "arStep", drawer, push, { 154, 470, 40, 40 } },
        { "delta", drawer, push, { 860, 470, 40, 40 } },
        { "scBand", drawer, selector, { 239, 388, 114, 27 } },
        { "noise", drawer, selector, { 748, 388, 168, 27 } },
        { "os", drawer, selector, { 250, 472, 180, 27 } },
    };

    EXPECT_EQ (panel.context.params.size(), 30u);
    EXPECT_EQ (panel.context.controls.size(), 30u);

    // Indexed by Where, so the order must stay face, strip, drawer.
    juce::Component* sections[] { panel.face.get(), panel.strip.get(), panel.drawer.get() };
    for (const auto& e : table)
    {
        auto* c = panel.controlFor (e.id);
        ASSERT_NE (c, nullptr) << e.id;
        EXPECT_EQ (panelBounds (*c), e.bounds) << e.id;
        EXPECT_EQ (c->getParentComponent(), sections[e.where]) << e.id;
        EXPECT_TRUE (c->isVisible()) << e.id;

        switch (e.kind)
        {
            case knob: EXPECT_NE (dynamic_cast<FilmKnob*> (c), nullptr) << e.id; break;
            case switchOf: EXPECT_NE (dynamic_cast<FilmSwitch*> (c), nullptr) << e.id; break;
            case push: EXPECT_NE (dynamic_cast<FilmPush*> (c), nullptr) << e.id; break;
            case selector: EXPECT_NE (dynamic_cast<LedSelect*> (c), nullptr) << e.id; break;
            // One component serves both plate ids.
            case plate: EXPECT_EQ (c, panel.face->serialPlate.get()) << e.id; break;
        }
    }

    // Only the bypass lever is built reversed; the drawer's knobs draw the "mini" film at their own centres.
    for (const auto* id : { "meter", "arMode", "extSc", "character", "bypass" })
        EXPECT_EQ (dynamic_cast<FilmSwitch*> (panel.controlFor (id))->reversed, juce::String (id) == "bypass") << id;
    auto* cellKnob = dynamic_cast<FilmKnob*> (panel.controlFor ("cell"));
    EXPECT_EQ (cellKnob->partName, "mini");
    // The centre is given in the drawer's coordinates, not the panel's or the knob's own.
    EXPECT_EQ (cellKnob->centre, juce::Point<float> (668.0f, 65.0f)) << "drawer coordinates";
    EXPECT_EQ (dynamic_cast<LedSelect*> (panel.controlFor ("os"))->selector.y, 147.0f);

    // The furniture that has no parameter.
    EXPECT_EQ (panelBounds (panel.face->vuMeter), juce::Rectangle<int> (696, 24, 190, 102));
    EXPECT_EQ (panelBounds (panel.face->cellWindow), juce::Rectangle<int> (692, 182, 112, 42));
    EXPECT_EQ (panelBounds (*panel.strip->learnPush), juce::Rectangle<int> (142, 300, 40, 40));
    EXPECT_EQ (panelBounds (panel.strip->advanced), juce::Rectangle<int> (862, 296, 108, 22));
    // These are display-only furniture and must not take clicks on themselves.
    for (juce::Component* c : { (juce::Component*) &panel.face->vuMeter, (juce::Component*) &panel.face->cellWindow })
    {
        bool self = true, children = true;
        c->getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self);
    }
    // The sections stack with no gaps: 275 + 64 + 181 = 520, the height reported when the drawer
    // opens.
    EXPECT_EQ (panelBounds (*panel.face), juce::Rectangle<int> (0, 0, 1000, 275));
    EXPECT_EQ (panelBounds (*panel.strip), juce::Rectangle<int> (0, 275, 1000, 64));
    EXPECT_EQ (panelBounds (*panel.drawer), juce::Rectangle<int> (0, 339, 1000, 181));
}

TEST_F (Sections, ControlsReachThePanelsMenuAndHelp)
{
    auto* knob = dynamic_cast<PanelControl*> (panel.controlFor ("threshold"));
    // A right click on a knob's value area and on a push, plus a plain left click on the serial
    // plate, all reach onControlMenu, in that order.
    knob->mouseDown (mouseAt (*knob, knob->valueArea().getCentre(), juce::ModifierKeys::rightButtonModifier));
    auto* push = dynamic_cast<FilmPush*> (panel.controlFor ("delta"));
    push->mouseDown (mouseAt (*push, { 20, 20 }, juce::ModifierKeys::rightButtonModifier));
    auto* serial = panel.face->serialPlate.get();
    serial->mouseDown (mouseAt (*serial, { 10, 40 }));
    EXPECT_EQ (menus, juce::StringArray ({ "threshold", "delta", "unitSerial" }));

    EXPECT_EQ (knob->getTooltip(), "Help for threshold.");
    EXPECT_EQ (push->getTooltip(), "Help for delta.");
    // The serial plate appends its click hint after the help text.
    EXPECT_EQ (serial->getTooltip(), "Help for unitSerial. Click: unit and tolerance.");
    EXPECT_TRUE (panel.strip->learnPush->getTooltip().startsWith ("LEARN"));
    EXPECT_TRUE (panel.strip->advanced.getTooltip().startsWith ("ADVANCED"));
    EXPECT_EQ (panel.strip->advanced.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // Without help texts the controls have no tooltips.
    Panel bare (params.processor, {});
    EXPECT_EQ (dynamic_cast<PanelControl*> (bare.controlFor ("threshold"))->getTooltip(), "");
    EXPECT_EQ (bare.face->serialPlate->getTooltip(), "");
}

TEST_F (Sections, AdvancedTogglesOnlyOnAPrimaryClick)
{
    // Closing here and clearing heights leaves only the toggles' own effects to assert.
    panel.setDrawerOpen (false, false);
    heights.clear();
    auto& hotspot = panel.strip->advanced;

    // A right click must not toggle or notify.
    hotspot.mouseDown (mouseAt (hotspot, { 50, 10 }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE (panel.drawerOpen);
    EXPECT_TRUE (drawerChanges.empty());

    hotspot.mouseDown (mouseAt (hotspot, { 50, 10 }));
    EXPECT_TRUE (panel.drawerOpen);
    EXPECT_EQ (drawerChanges, std::vector<bool> { true });
    // 520 is the full stacked height of face, strip and drawer.
    EXPECT_EQ (heights, std::vector<int> { 520 });

    hotspot.mouseDown (mouseAt (hotspot, { 50, 10 }));
    EXPECT_FALSE (panel.drawerOpen);
    EXPECT_EQ (drawerChanges, (std::vector<bool> { true, false }));
}

//==============================================================================
TEST (LedColours, FollowThePlate)
{
    // A context with no plateIndex provider falls back to the Classic colours.
    PanelContext context;
    int plate = 0;
    // Indices 4 and -1 are out of range and get index 0's colours.
    const std::pair<int, std::pair<juce::uint32, juce::uint32>> table[] {
        { 0, { 0xFFF1F1EC, 0xFFB9CBE0 } }, { 1, { 0xFFF3E8D4, 0xFFD8B9A6 } }, { 2, { 0xFFF3EADA, 0xFFD6C6A6 } },
        { 3, { 0xFF172036, 0xFF3A4458 } }, { 4, { 0xFFF1F1EC, 0xFFB9CBE0 } }, { -1, { 0xFFF1F1EC, 0xFFB9CBE0 } },
    };

    EXPECT_EQ (ledColours (context).first.getARGB(), 0xFFF1F1ECu) << "no provider: Classic";
    // The lambda captures plate by reference, so each loop pass changes what the context reports.
    context.plateIndex = [&plate] { return plate; };
    for (const auto& [index, colours] : table)
    {
        plate = index;
        EXPECT_EQ (ledColours (context).first.getARGB(), colours.first) << index;
        EXPECT_EQ (ledColours (context).second.getARGB(), colours.second) << index;
    }
}

TEST (ParameterValue, GivesPlainValuesOrTheFallback)
{
    morvast::test::PanelParameters params;
    PanelContext context;
    // Before buildPanelContext the context has no parameters, so the fallback comes back.
    EXPECT_EQ (parameterValue (context, "headroom", 18.0f), 18.0f);
    EXPECT_EQ (parameterValue (context, "meter", 1.0f), 1.0f);

    buildPanelContext (context, params.processor, nullptr, {});
    params.set ("headroom", 21.5f);
    params.set ("os", 3.0f);
    EXPECT_NEAR (parameterValue (context, "headroom", 0.0f), 21.5f, 1e-4f);
    // The plain value 3 is returned, not a normalised one. An unknown id gives the fallback and
    // findParameter gives null.
    EXPECT_EQ (parameterValue (context, "os", 0.0f), 3.0f);
    EXPECT_EQ (parameterValue (context, "nothing", 0.5f), 0.5f);
    EXPECT_EQ (context.findParameter ("nothing"), nullptr);
    EXPECT_EQ (context.findParameter ("cell"), params.state.getParameter ("cell"));
}

//==============================================================================
// Each section shows its own band of the current character's plate.
TEST_F (Sections, SectionsPaintTheirBandOfTheCharactersPlate)
{
    auto& store = SpriteStore::instance();
    // Panel y below 275 is the face, 275 to 339 the strip, and from 339 the drawer.
    const juce::Point<int> spots[] { { 20, 20 }, { 600, 290 }, { 500, 450 } }; // one per section, off the controls

    for (int character = 0; character < 4; ++character)
    {
        params.set ("character", (float) character);
        ASSERT_EQ (panel.characterIndex, character);
        const auto image = render();
        // The plate at scale 1 covers the whole panel, so the same coordinates index both images.
        // A squared distance of 12 allows for rounding.
        const auto plate = store.plate (character, 1.0f);
        ASSERT_TRUE (plate.isValid());
        for (const auto p : spots)
            EXPECT_LE (colourDistance (image.getPixelAt (p.x, p.y), plate.getPixelAt (p.x, p.y)), 12)
                << "character " << character << " at " << p.toString();
    }
}

// A plate picture that cannot be decoded still leaves no pixel of the opaque sections as it was:
// they show the fallback colour instead. The classic plate's pictures are swapped for bytes that
// are no picture for the test's life.
TEST_F (Sections, APlateThatDoesNotDecodeLeavesNoStalePixels)
{
    // Swaps the store's classic plate entries for twelve bytes of text, and restores them in its
    // destructor. The caches are cleared both times, so no earlier decoded plate is reused and
    // none leaks into later tests.
    struct UndecodablePlate
    {
        UndecodablePlate()
        {
            auto& entries = store.images["plate_classic"];
            saved = entries;
            entries = { { bytes, (int) sizeof (bytes), 1 }, { bytes, (int) sizeof (bytes), 2 }, { bytes, (int) sizeof (bytes), 3 } };
            store.clearCaches();
        }
        ~UndecodablePlate()
        {
            store.images["plate_classic"] = saved;
            store.clearCaches();
        }

        SpriteStore& store = SpriteStore::instance();
        std::vector<ImageEntry> saved;
        const char bytes[12] = "not a plate";
    };

    params.set ("character", 0.0f);
    ASSERT_EQ (panel.characterIndex, 0);
    // Created after the character is set, and destroyed at the end of the test body before the
    // fixture's panel.
    const UndecodablePlate undecodable;

    // The canvas is prefilled with the stale colour. Any such pixel left after painting is one the
    // opaque section failed to cover.
    const juce::Colour stale (0xFFFF00FF), fallback (0xFF172036);
    const struct
    {
        PanelSection* section;
        juce::Point<int> offControls;
    } sections[] { { panel.face.get(), { 20, 20 } }, { panel.strip.get(), { 600, 15 } }, { panel.drawer.get(), { 500, 111 } } };

    for (const auto& [section, spot] : sections)
    {
        ASSERT_TRUE (section->isOpaque());
        juce::Image canvas (juce::Image::ARGB, section->getWidth(), section->getHeight(), false);
        canvas.clear (canvas.getBounds(), stale);
        {
            juce::Graphics g (canvas);
            // Paints the section and its children into the canvas, as a real repaint would.
            section->paintEntireComponent (g, true);
        }

        EXPECT_EQ (canvas.getPixelAt (spot.x, spot.y), fallback) << section->getBounds().toString() << " at " << spot.toString();
        int stalePixels = 0;
        for (int y = 0; y < canvas.getHeight(); ++y)
            for (int x = 0; x < canvas.getWidth(); ++x)
                stalePixels += canvas.getPixelAt (x, y) == stale ? 1 : 0;
        EXPECT_EQ (stalePixels, 0) << "section " << section->getBounds().toString();
    }
}

// The eight drawer knobs share one film. Whole-drawer repaints (every tick of a slide, a character
// change, a rescale) decode each knob's frame once, and never again while it shows: not after
// another knob has turned through many new positions either.
TEST_F (Sections, WholeDrawerRepaintsDecodeEachKnobsFrameOnce)
{
    auto& store = SpriteStore::instance();
    store.clearCaches();
    // These are the eight knobs with the shared mini film.
    const char* const ids[] { "scHpf", "scTilt", "drive", "cell", "headroom", "inTrim", "outTrim", "dry" };

    std::set<int> frames;
    for (int i = 0; i < 8; ++i)
    {
        // The values run from 0.06 to 0.90 in steps of 0.12, so each knob shows a different frame.
        params[ids[i]].setValueNotifyingHost (0.06f + 0.12f * (float) i);
        auto* knob = dynamic_cast<FilmKnob*> (panel.controlFor (ids[i]));
        ASSERT_NE (knob, nullptr) << ids[i];
        ASSERT_EQ (knob->partName, "mini");
        frames.insert (knob->frame());
    }
    ASSERT_EQ (frames.size(), 8u) << "eight different positions";

    // Renders offscreen at the given scale. Scale 2 needs frames of another size, so it must
    // decode again.
    auto paint = [] (juce::Component& c, float scale)
    {
        juce::Image canvas (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                            juce::roundToInt ((float) c.getHeight() * scale), true);
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale (scale));
        c.paintEntireComponent (g, true);
    };

    // Each pass, including the return to 1 after scale 2, expects at least one decode per knob on
    // its first whole-drawer paint.
    for (const float scale : { 1.0f, 2.0f, 1.0f })
    {
        const auto before = store.decodeCount;
        paint (*panel.drawer, scale);
        const auto first = store.decodeCount;
        EXPECT_GE (first - before, 8) << "at scale " << scale << ", a frame for each knob";

        // Nineteen further whole-drawer paints, like the ticks of a slide, must not add any
        // decode.
        for (int tick = 0; tick < 19; ++tick)
            paint (*panel.drawer, scale);
        EXPECT_EQ (store.decodeCount, first) << "at scale " << scale;

        // One knob turns through twenty new positions, repainting only itself.
        auto& drive = *panel.controlFor ("drive");
        for (int step = 1; step <= 20; ++step)
        {
            // drive starts at 0.30 (0.06 + 2 × 0.12) and steps through 0.305 up to 0.40. Each new
            // frame may decode, and only drive itself is repainted.
            params["drive"].setValueNotifyingHost (0.30f + 0.005f * (float) step);
            paint (drive, scale);
        }
        const auto turned = store.decodeCount;
        EXPECT_GT (turned, first);
        // The other seven knobs' frames stay cached, and drive's current frame was decoded on its
        // last paint, so the count does not change.
        paint (*panel.drawer, scale);
        EXPECT_EQ (store.decodeCount, turned) << "at scale " << scale << ": the other knobs' frames stayed decoded";
    }
}

// The ADVANCED arrow points down while the drawer is closed and up while it is open, in the
// selected-label colour of the plate.
TEST_F (Sections, AdvancedArrowShowsTheDrawerStateInThePlatesColour)
{
    // Panel coordinates in the strip, which starts at y 275. The arrow's points are strip-local y
    // 30 and 33.
    const juce::Point<int> upper { 955, 30 + 275 }, lower { 955, 33 + 275 };

    // These are the first LED colours of plates 0 and 3, as in the LedColours table.
    for (const auto& [character, colour] : { std::pair<int, juce::Colour> { 0, juce::Colour (0xFFF1F1EC) },
                                             std::pair<int, juce::Colour> { 3, juce::Colour (0xFF172036) } })
    {
        params.set ("character", (float) character);
        panel.setDrawerOpen (false, false);
        const auto closed = render();
        panel.setDrawerOpen (true, false);
        const auto open = render();

        // Closed: the tip is at the bottom, open: at the top; the arms stand at the other end.
        EXPECT_LT (colourDistance (closed.getPixelAt (lower.x, lower.y), colour),
                   colourDistance (open.getPixelAt (lower.x, lower.y), colour)) << character;
        EXPECT_LT (colourDistance (open.getPixelAt (upper.x, upper.y), colour),
                   colourDistance (closed.getPixelAt (upper.x, upper.y), colour)) << character;
    }
}

//==============================================================================
// The cell window's glow: it follows the gain reduction, dies with the bypass and then paints nothing.
TEST_F (Sections, CellGlowFadesWithTheBypassAndStopsPainting)
{
    auto& cell = panel.face->cellWindow;
    // A third value of 14 drives the fast glow to 1. The later test uses 7 for half glow.
    const MeterLevels reducing { -10.0f, -20.0f, 14.0f };

    // 400 ticks of 0.016 s make 6.4 s. With the 3 s constant, slow reaches 1 − e^(−6.4/3) ≈ 0.88.
    for (int i = 0; i < 400; ++i)
        panel.tick (reducing, 0.016);
    EXPECT_NEAR (cell.fast, 1.0f, 1e-3f);
    EXPECT_NEAR (cell.slow, 1.0f - std::exp (-6.4f / 3.0f), 0.01f) << "cell 0.5: a 3 s time constant";
    EXPECT_EQ (cell.lampOn, 1.0f);

    auto glow = cell.createComponentSnapshot (cell.getLocalBounds(), true, 1.0f);
    EXPECT_GT (glow.getPixelAt (30, 21).getAlpha(), 240) << "the lamp core";
    EXPECT_GT (glow.getPixelAt (30, 21).getBrightness(), 0.9f);
    EXPECT_GT (glow.getPixelAt (86, 21).getAlpha(), 80) << "the lit cell";
    // The corner pixel lies outside the rounded clip, so it stays transparent.
    EXPECT_EQ (glow.getPixelAt (2, 2).getAlpha(), 0) << "outside the window's rounded clip";
    EXPECT_NEAR (cell.shownFast, cell.fast, 1e-6f);

    // A steady glow asks for no repaint.
    auto& probe = RepaintProbe::attach (panel.face->cellWindow);
    panel.tick (reducing, 0.016);
    EXPECT_EQ (probe.count(), 0);

    // Seven ticks of 0.01 s make 70 ms, exactly one time constant, so the lamp falls to e^(−1) ≈
    // 0.368.
    params.set ("bypass", 1.0f);
    for (int i = 0; i < 7; ++i)
        panel.tick (reducing, 0.01);
    EXPECT_NEAR (cell.lampOn, std::exp (-1.0f), 1e-4f) << "70 ms time constant";
    EXPECT_GE (probe.count(), 1);

    // A further 1.6 s, about 23 lamp time constants, takes the shown values below 0.002.
    for (int i = 0; i < 100; ++i)
        panel.tick (reducing, 0.016);
    // The component deletes the probe here, so the probe reference must not be used afterwards.
    cell.setCachedComponentImage (nullptr); // the probe goes; paint for real again
    glow = cell.createComponentSnapshot (cell.getLocalBounds(), true, 1.0f);
    EXPECT_LT (cell.shownFast, 0.002f);
    EXPECT_LT (cell.shownSlow, 0.002f);
    for (int y = 0; y < glow.getHeight(); ++y)
        for (int x = 0; x < glow.getWidth(); ++x)
            ASSERT_EQ (glow.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
}

TEST_F (Sections, CellSlowGlowTimeConstantFollowsTheCellParameter)
{
    const MeterLevels reducing { -10.0f, -20.0f, 7.0f }; // half glow
    for (const auto& [amount, seconds] : { std::pair<float, float> { 0.0f, 1.0f }, std::pair<float, float> { 1.0f, 5.0f } })
    {
        // A new panel for each amount, so the slow glow starts from zero.
        Panel fresh (params.processor, {});
        params.set ("cell", amount);
        // Ten ms ticks for one second in total. Cell 0 gives 0.5 × (1 − e^(−1)) ≈ 0.316, and cell
        // 1 gives 0.5 × (1 − e^(−0.2)) ≈ 0.091. Between them 0.5 maps to 3 s, as in the test
        // above.
        for (int i = 0; i < 100; ++i)
            fresh.tick (reducing, 0.01); // one second
        EXPECT_NEAR (fresh.face->cellWindow.slow, 0.5f * (1.0f - std::exp (-1.0f / seconds)), 1e-3f) << amount;
        EXPECT_NEAR (fresh.face->cellWindow.fast, 0.5f, 1e-3f);
    }
}
} // namespace
