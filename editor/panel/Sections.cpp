/*
 * Builds and paints the panel's three sections. PanelSection paints its slice of the 1000 x 520
 * plate picture and turns layout entries into controls, each wired to the shared context's
 * callbacks and registered by parameter ID. PanelFace adds the face knobs, switches, VU meter,
 * cell window and serial plate. Strip adds its push, selector and knob, the LEARN push and the
 * ADVANCED button, and Drawer adds the drawer's controls. The cell window paints from the lamp and
 * follower values the panel sets each tick, and stores what it painted for the panel's repaint
 * test.
 */
#include "editor/panel/Sections.h"

#include "editor/panel/SpriteStore.h"
#include "editor/panel/ValueBubble.h"
#include "kit/ui/Palette.h"

#include <cmath>

namespace morvast::ui
{
namespace
{
const juce::Colour noPlateColour { 0xFF172036 };
const juce::Colour lampLight { 0xFFFFE9B8 };

// The face's fixed furniture, in face coordinates.
const juce::Rectangle<int> vuMeterBounds { 696, 24, 190, 102 };
const juce::Rectangle<int> cellWindowBounds { 692, 182, 112, 42 };
const juce::Rectangle<float> serialPlateArea { 6.5f, 94.0f, 23.0f, 80.0f };

const char* const serialPlateHint = " Click: unit and tolerance.";
const char* const learnTooltip = "LEARN \xc2\xb7 click, then click a control, then move a knob or fader on your MIDI "
                                 "controller. Click again to stop listening.";
const char* const advancedTooltip = "ADVANCED \xc2\xb7 opens the drawer: sidechain, character, setup and output controls";

// Clamps an alpha into 0..1 before withAlpha.
float alpha01 (float a)
{
    return juce::jlimit (0.0f, 1.0f, a);
}
} // namespace

//==============================================================================
PanelSection::PanelSection (PanelContext& c, float offset) : context (c), yOffset (offset)
{
    // Opaque because paint() always covers the whole section, with the plate or a solid fill.
    setOpaque (true);
}

PanelSection::~PanelSection() = default;

juce::Rectangle<int> PanelSection::roundedBounds (juce::Rectangle<float> r)
{
    // Each value is rounded half to even, e.g. x 31.5 gives 32 and width 62.5 gives 62.
    return { roundHalfEven (r.getX()), roundHalfEven (r.getY()), roundHalfEven (r.getWidth()),
             roundHalfEven (r.getHeight()) };
}

void PanelSection::paint (juce::Graphics& g)
{
    // The sprite store is never asked for a scale below 0.25.
    const float scale = juce::jmax (g.getInternalContext().getPhysicalPixelScaleFactor(), 0.25f);
    const auto plate = SpriteStore::instance().plate (plateIndexOf (context), scale);

    // The plate spans the whole panel, and drawing it at -yOffset shows only this section's slice,
    // e.g. the strip draws from y -275.
    if (SpriteStore::hasPicture (plate))
        SpriteStore::drawSnapped (g, *this, plate, { 0.0f, -yOffset, 1000.0f, 520.0f }, scale, 1.0f);
    else
        g.fillAll (noPlateColour);
}

void PanelSection::wire (PanelControl& control)
{
    const auto id = control.parameterId();
    // The lambdas read the context's callbacks at call time; a later control with the same ID
    // replaces the registry entry.
    control.onRightClick = [this] (const juce::String& which) {
        if (context.onControlMenu)
            context.onControlMenu (which);
    };
    control.onClick = [this] (const juce::String& which) {
        return context.onControlClick ? context.onControlClick (which) : false;
    };
    if (context.helpText)
        control.setTooltip (context.helpText (id));
    context.controls[id] = &control;
}

juce::RangedAudioParameter* PanelSection::controlParameter (const char* id) const
{
    // With no bubble, or no such parameter, null is returned and the caller builds nothing.
    return context.bubble != nullptr ? context.findParameter (id) : nullptr;
}

template <typename Control>
Control* PanelSection::adopt (std::unique_ptr<Control> control)
{
    // The control is owned by owned; the raw pointer stays valid while the section lives, even as
    // the vector grows.
    auto* result = control.get();
    result->setBounds (roundedBounds (result->bounds()));
    wire (*result);
    addAndMakeVisible (*result);
    owned.push_back (std::move (control));
    return result;
}

FilmKnob* PanelSection::addKnob (const layout::Place& place, float offset)
{
    auto* parameter = controlParameter (place.id);
    if (parameter == nullptr)
        return nullptr;
    // Centre shifted into section coordinates, e.g. the drawer's cell knob at y 404 lands at 65.
    return adopt (std::make_unique<FilmKnob> (*parameter, *context.bubble, place.part,
                                              juce::Point<float> (place.x, place.y - offset)));
}

FilmSwitch* PanelSection::addSwitch (const layout::Place& place, bool reversed)
{
    // Switches sit only on the face, so their centre is not shifted.
    auto* parameter = controlParameter (place.id);
    if (parameter == nullptr)
        return nullptr;
    return adopt (std::make_unique<FilmSwitch> (*parameter, *context.bubble, place.part,
                                                juce::Point<float> (place.x, place.y), reversed));
}

FilmPush* PanelSection::addPush (const layout::Place& place, float offset)
{
    // Pushes need no bubble: the push inside its holder is wired by hand like wire(), then
    // registered, and the holder is owned by pushes.
    auto* parameter = context.findParameter (place.id);
    if (parameter == nullptr)
        return nullptr;

    auto holder = std::make_unique<ParamPush> (*parameter, juce::Point<float> (place.x, place.y - offset));
    auto& push = holder->push;
    const juce::String id (place.id);
    push.setBounds (roundedBounds (push.bounds()));
    push.onRightClick = [this, id] {
        if (context.onControlMenu)
            context.onControlMenu (id);
    };
    push.onMouseDown = [this, id] { return context.onControlClick ? context.onControlClick (id) : false; };
    if (context.helpText)
        push.setTooltip (context.helpText (id));
    context.controls[id] = &push;
    addAndMakeVisible (push);
    pushes.push_back (std::move (holder));
    return &push;
}

LedSelect* PanelSection::addSelector (const layout::Selector& selector, float offset)
{
    auto* parameter = controlParameter (selector.id);
    if (parameter == nullptr)
        return nullptr;
    // A local copy with its row shifted, e.g. the strip selector's y 316 becomes 41.
    auto local = selector;
    local.y -= offset;
    // The colours lambda reads the plate at paint time, so the LEDs follow a character change.
    return adopt (std::make_unique<LedSelect> (*parameter, *context.bubble, local,
                                               [this] { return ledColours (context); }));
}

//==============================================================================
Hotspot::Hotspot()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

Hotspot::~Hotspot() = default;

void Hotspot::mouseDown (const juce::MouseEvent& e)
{
    // Right-button presses are ignored; any other press calls onClick.
    if (e.mods.isRightButtonDown())
        return;
    if (onClick)
        onClick();
}

//==============================================================================
CellWindow::CellWindow()
{
    // Takes no clicks, neither itself nor through children.
    setInterceptsMouseClicks (false, false);
}

CellWindow::~CellWindow() = default;

void CellWindow::paint (juce::Graphics& g)
{
    const juce::Point<float> lampCentre { 30.0f, 21.0f };
    const juce::Point<float> cellCentre { 86.0f, 21.0f };

    // Stored before any early return, so tick() compares against what is on screen; below 0.002
    // both, nothing is drawn over the plate.
    shownFast = lampOn * fast;
    shownSlow = lampOn * slow;
    if (shownFast < 0.002f && shownSlow < 0.002f)
        return;

    juce::Path window;
    window.addRoundedRectangle (4.0f, 4.0f, 104.0f, 34.0f, 17.0f);
    // Everything is clipped to a 104 x 34 pill with fully rounded ends.
    g.reduceClipRegion (window);

    const auto circle = [] (juce::Point<float> centre, float radius) {
        return juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre);
    };

    if (shownSlow > 0.002f)
    {
        // The cell's own glow, stronger the more the cell remembers.
        const float a = alpha01 ((0.25f + 0.75f * cellAmount) * shownSlow * 0.85f);
        const auto orange = vellun::palette::orange;
        g.setGradientFill (juce::ColourGradient (orange.withAlpha (a), cellCentre, orange.withAlpha (0.0f),
                                                 cellCentre + juce::Point<float> (16.0f, 0.0f), true));
        g.fillEllipse (circle (cellCentre, 16.0f));
    }

    if (shownFast >= 0.002f)
    {
        const float e = shownFast;
        const auto butter = vellun::palette::butter;

        // A trapezoid 6 px tall at the lamp widening to 24 px at the cell.
        juce::Path beam;
        beam.startNewSubPath (lampCentre.x + 4.0f, 18.0f);
        beam.lineTo (cellCentre.x - 2.0f, 9.0f);
        beam.lineTo (cellCentre.x - 2.0f, 33.0f);
        beam.lineTo (lampCentre.x + 4.0f, 24.0f);
        beam.closeSubPath();
        g.setGradientFill (juce::ColourGradient (butter.withAlpha (alpha01 (0.45f * e)), lampCentre,
                                                 butter.withAlpha (alpha01 (0.03f * e)), cellCentre, false));
        g.fillPath (beam);

        g.setColour (lampLight.withAlpha (alpha01 (0.4f * e)));
        g.fillEllipse (circle (cellCentre, 10.0f));

        // The halo grows from 9 to 15 px with e; its alpha runs from 0.06 to 1, and the 0.7 power
        // lifts low values.
        const float halo = 6.0f * e + 9.0f;
        g.setGradientFill (juce::ColourGradient (lampLight.withAlpha (alpha01 (0.94f * std::pow (e, 0.7f) + 0.06f)),
                                                 lampCentre, vellun::palette::amber.withAlpha (0.0f),
                                                 lampCentre + juce::Point<float> (halo, 0.0f), true));
        g.fillEllipse (circle (lampCentre, halo));

        // The lamp's core dot, at full alpha from e 0.7 upward.
        g.setColour (lampLight.withAlpha (alpha01 (juce::jmin (e + 0.3f, 1.0f))));
        g.fillEllipse (circle (lampCentre, 3.5f));
    }
}

//==============================================================================
PanelFace::PanelFace (PanelContext& c)
    : PanelSection (c, layout::faceOffset), vuMeter ([this] { return plateIndexOf (context); })
{
    for (const auto& place : layout::faceKnobs)
        addKnob (place, layout::faceOffset);

    // Every switch but the last is built normal; the last, the bypass lever, is built reversed.
    for (size_t i = 0; i + 1 < layout::faceSwitches.size(); ++i)
        addSwitch (layout::faceSwitches[i], false);
    addSwitch (layout::faceSwitches.back(), true); // the bypass lever

    vuMeter.setBounds (vuMeterBounds);
    addAndMakeVisible (vuMeter);
    cellWindow.setBounds (cellWindowBounds);
    addAndMakeVisible (cellWindow);

    // The serial plate exists only when the processor has a unitSerial parameter.
    if (auto* serial = context.findParameter ("unitSerial"))
    {
        serialPlate = std::make_unique<SerialPlate> (*serial);
        serialPlate->setBounds (serialPlateArea.getSmallestIntegerContainer());
        serialPlate->onClick = [this] {
            if (context.onControlMenu)
                context.onControlMenu ("unitSerial");
        };
        if (context.helpText)
            serialPlate->setTooltip (context.helpText ("unitSerial") + serialPlateHint);
        // Registered under both IDs, so lookups for either parameter find the plate.
        context.controls["unitSerial"] = serialPlate.get();
        context.controls["tolerance"] = serialPlate.get();
        addAndMakeVisible (*serialPlate);
    }
}

PanelFace::~PanelFace() = default;

//==============================================================================
Strip::Strip (PanelContext& c) : PanelSection (c, layout::stripOffset)
{
    // Strip pieces shift by 275 into strip coordinates, e.g. y 316 becomes 41.
    addPush (layout::stripPush, layout::stripOffset);
    addSelector (layout::stripSelector, layout::stripOffset);
    addKnob (layout::stripKnob, layout::stripOffset);

    // The LEARN push has no parameter and is neither registered nor given onMouseDown, so the
    // learn pick never takes its press; unset callbacks read dark and do nothing.
    learnPush = std::make_unique<FilmPush> (
        juce::Point<float> (layout::learnPush.x, layout::learnPush.y - layout::stripOffset),
        [this] { return isLearnLit ? isLearnLit() : false; },
        [this] {
            if (learnClicked)
                learnClicked();
        });
    learnPush->setBounds (roundedBounds (learnPush->bounds()));
    learnPush->setTooltip (juce::CharPointer_UTF8 (learnTooltip));
    addAndMakeVisible (*learnPush);

    advanced.setTooltip (juce::CharPointer_UTF8 (advancedTooltip));
    // In strip coordinates, near the right end of the strip.
    advanced.setBounds (862, 21, 108, 22);
    advanced.onClick = [this] {
        if (toggleDrawer)
            toggleDrawer();
    };
    addAndMakeVisible (advanced);
}

Strip::~Strip() = default;

void Strip::paintOverChildren (juce::Graphics& g)
{
    // The ADVANCED arrow: down while the drawer is closed, up while it is open.
    const float c = (isDrawerOpen && isDrawerOpen()) ? -2.0f : 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (952.6f, 32.0f - c);
    arrow.lineTo (956.0f, 32.0f + c);
    arrow.lineTo (959.4f, 32.0f - c);
    g.setColour (ledColours (context).first);
    g.strokePath (arrow, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered));
}

//==============================================================================
Drawer::Drawer (PanelContext& c) : PanelSection (c, layout::drawerOffset)
{
    // Built whether or not the drawer is open; the panel hides its area while closed.
    for (const auto& place : layout::drawerKnobs)
        addKnob (place, layout::drawerOffset);
    for (const auto& place : layout::drawerPushes)
        addPush (place, layout::drawerOffset);
    for (const auto& selector : layout::drawerSelectors)
        addSelector (selector, layout::drawerOffset);
}

Drawer::~Drawer() = default;
} // namespace morvast::ui
