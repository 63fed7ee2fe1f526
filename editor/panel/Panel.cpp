/*
 * Drives the hardware front panel. The constructor builds the shared context and the face, strip
 * and drawer, then wires the context's and the strip's callbacks back into the panel and follows
 * the character parameter through an attachment. The editor calls tick() with meter levels and
 * elapsed seconds: each tick feeds the VU meter, eases the cell window's lamp and glow, advances
 * the drawer slide and repaints the learn displays. isAtRest() reports when those ticks would
 * change nothing. Height changes go out through onHeightChange, open before an opening slide and
 * closed only once a closing slide ends.
 */
#include "editor/panel/Panel.h"

#include "editor/panel/Sections.h"
#include "editor/panel/ValueBubble.h"
#include "editor/panel/VuMeter.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"

#include <cmath>

namespace morvast::ui
{
namespace
{
// Face and strip stack to 275 + 64 = 339, the closed height, where the drawer area begins.
constexpr float faceHeight = 275.0f;
constexpr float stripHeight = 64.0f;

// LEARN blinks with a 0.6 s period, lit for the first 0.36 s of each period (see isLearnLit).
constexpr double learnBlinkPeriod = 0.6;
constexpr double learnBlinkOn = 0.36;

// Followers of the cell window: the lamp eases on and off, the beam follows the gain reduction
// quickly and the cell's glow slowly, its time constant growing with the cell parameter.
constexpr float cellLampTime = 0.07f;
constexpr float cellFastTime = 0.012f;
// Gain reduction that fills the glow: 7 dB gives a target of 0.5, 14 dB or more gives 1.
constexpr float cellFullGlowDb = 14.0f;
// Smallest change of a shown glow value that repaints the cell window; isAtRest allows a third of
// it.
constexpr float cellRepaintStep = 0.003f;

// Clamps alpha into a byte; 0.5 gives roundToInt (127.5) = 128, and values outside 0..1 give 0 or
// 255.
juce::uint8 alphaByte (float a)
{
    if (a <= 0.0f)
        return 0;
    if (a >= 1.0f)
        return 255;
    return (juce::uint8) juce::roundToInt (a * 255.0f);
}
} // namespace

// The bubble comes first so its pointer can go into the context, and the context is filled before
// the sections that hold it by reference.
Panel::Panel (juce::AudioProcessor& p, HelpText helpText) : processor (p)
{
    bubble = std::make_unique<ValueBubble>();
    buildPanelContext (context, processor, bubble.get(), std::move (helpText));

    face = std::make_unique<PanelFace> (context);
    strip = std::make_unique<Strip> (context);
    // drawerArea clips the sliding drawer and takes no clicks itself, so only the drawer's
    // controls receive them.
    drawerArea.setInterceptsMouseClicks (false, true);
    drawer = std::make_unique<Drawer> (context);

    // The sections' lambdas read these context fields at click time, so setting them after the
    // sections are built still reaches the panel.
    context.onControlMenu = [this] (const juce::String& id) {
        if (onControlMenu)
            onControlMenu (id);
    };
    context.onControlClick = [this] (const juce::String& id) { return learnPick (id); };
    // characterIndex is -1 until the first report; plateIndexOf turns that into plate 0.
    context.plateIndex = [this] { return characterIndex; };

    strip->isDrawerOpen = [this] { return drawerOpen; };
    strip->toggleDrawer = [this] {
        setDrawerOpen (! drawerOpen, true);
        if (onDrawerChange)
            onDrawerChange (drawerOpen);
    };
    strip->isLearnLit = [this] { return isLearnLit(); };
    strip->learnClicked = [this] { learnClicked(); };

    addAndMakeVisible (*face);
    addAndMakeVisible (*strip);
    drawerArea.addAndMakeVisible (*drawer);
    // Both start hidden: layoutDrawer shows drawerArea once the drawer has slid out, and the
    // bubble shows itself.
    addChildComponent (drawerArea);
    addChildComponent (*bubble);

    // sendInitialUpdate runs characterChanged at once with the current value; without the
    // parameter characterIndex stays -1.
    if (auto* character = context.findParameter ("character"))
    {
        characterAttachment = std::make_unique<juce::ParameterAttachment> (
            *character, [this] (float) { characterChanged(); }, nullptr);
        characterAttachment->sendInitialUpdate();
    }

    // The component is always 1000 x 520; a closed drawer only hides drawerArea, and the window
    // height comes through onHeightChange.
    setSize (1000, openHeight);
}

Panel::~Panel()
{
    // The attachment's callback repaints the sections: it goes first.
    characterAttachment.reset();
}

//==============================================================================
void Panel::characterChanged()
{
    // The character value rounded half to even and clamped to 0..3, e.g. 2.0 gives plate 2; an
    // unchanged index skips the repaint.
    const int index = juce::jlimit (0, 3, roundHalfEven (parameterValue (context, "character", 0.0f)));
    if (index == characterIndex)
        return;

    characterIndex = index;
    repaint();
    // The drawer is repainted too, so every section redraws its plate and LED colours.
    drawer->repaint();
}

void Panel::resized()
{
    // Fixed layout: face 0..275, strip 275..339, drawer area 339..520, whatever the window height.
    face->setBounds (0, 0, 1000, (int) faceHeight);
    strip->setBounds (0, (int) faceHeight, 1000, (int) stripHeight);
    drawerArea.setBounds (0, closedHeight, 1000, drawerHeight);
    layoutDrawer();
}

void Panel::layoutDrawer()
{
    // The drawer slides down out from under the strip.
    drawer->setBounds (0, -roundHalfEven ((1.0 - (double) drawerEased) * drawerHeight), 1000, drawerHeight);
    // Hidden at 0, so a closed drawer neither paints nor reports as showing.
    drawerArea.setVisible (drawerEased > 0.0f);
}

void Panel::setDrawerOpen (bool open, bool animate)
{
    if (open && ! drawerOpen)
    {
        // The window grows before the slide starts.
        drawerOpen = true;
        if (onHeightChange)
            onHeightChange (openHeight);
    }
    else
    {
        // Closing, or opening an open drawer, only records the state; an animated close keeps the
        // tall window until tick() ends the slide.
        drawerOpen = open;
    }

    if (! animate)
    {
        // Without animation both positions jump to the end and a close shrinks the window at once.
        drawerPos = drawerEased = open ? 1.0f : 0.0f;
        layoutDrawer();
        if (! open && onHeightChange)
            onHeightChange (closedHeight);
    }
    else
    {
        wake(); // the slide runs on the ticks
    }

    // The strip's ADVANCED arrow reads drawerOpen, so it is repainted in every case.
    strip->repaint();
}

//==============================================================================
VuReading Panel::readingFor (const MeterLevels& levels) const
{
    VuReading reading;
    // Missing parameters fall back to meter mode 1, 18 dBu headroom and not bypassed.
    reading.meterMode = roundHalfEven (parameterValue (context, "meter", 1.0f));
    reading.inDb = levels.inputDb;
    reading.outDb = levels.outputDb;
    reading.grDb = levels.gainReductionDb;
    reading.headroomDbu = parameterValue (context, "headroom", 18.0f);
    reading.bypassed = parameterValue (context, "bypass", 0.0f) > 0.5f;
    return reading;
}

float Panel::cellGlowTarget (const VuReading& reading)
{
    // Bypass or a negative reduction gives 0; 21 dB clamps to 1.
    const float g = reading.bypassed ? 0.0f : reading.grDb;
    return juce::jlimit (0.0f, 1.0f, juce::jmax (g, 0.0f) / cellFullGlowDb);
}

bool Panel::isAtRest (const MeterLevels& levels) const
{
    // Each check mirrors something tick() moves; the first one still moving keeps the editor
    // ticking.
    if (pickMode || learnTargetId.isNotEmpty())
        return false; // the LEARN push blinks, the target's outline pulses
    if (! juce::approximatelyEqual (drawerPos, drawerOpen ? 1.0f : 0.0f))
        return false;

    const auto reading = readingFor (levels);
    if (! face->vuMeter.isAtRest (reading))
        return false;

    // The glow's values within a third of the step that repaints the cell window.
    const auto& cell = face->cellWindow;
    const float t = cellGlowTarget (reading);
    const auto near = [] (float a, float b) { return std::abs (a - b) < cellRepaintStep / 3.0f; };
    // The lamp's target is 0 when bypassed and 1 otherwise, as in tick().
    return near (cell.lampOn, reading.bypassed ? 0.0f : 1.0f) && near (cell.fast, t) && near (cell.slow, t);
}

void Panel::wake()
{
    // Lets the editor resume ticking after isAtRest let it rest; without a handler nothing
    // happens.
    if (onWake)
        onWake();
}

void Panel::tick (const MeterLevels& levels, double dt)
{
    // time drives the LEARN blink and the target outline's pulse.
    time += dt;

    const auto reading = readingFor (levels);
    const bool bypassed = reading.bypassed;
    face->vuMeter.update (reading, dt);

    {
        auto& cell = face->cellWindow;
        // dt is clamped to 0..0.1 s, so one long gap moves the followers by at most 0.1 s of
        // easing.
        const float d = dt < 0.0 ? 0.0f : (float) juce::jmin (dt, 0.1);
        cell.cellAmount = juce::jlimit (0.0f, 1.0f, parameterValue (context, "cell", 0.5f));
        cell.lampOn = easeToward (cell.lampOn, bypassed ? 0.0f : 1.0f, d, cellLampTime);
        const float t = cellGlowTarget (reading);
        cell.fast = easeToward (cell.fast, t, d, cellFastTime);
        // Slow follower's time constant is 1 + 4 × cell: 1 at cell 0, 3 at the default 0.5, 5 at
        // cell 1.
        cell.slow = easeToward (cell.slow, t, d, 1.0f + 4.0f * cell.cellAmount);

        // Compared with the products paint() stored when it last ran, so the window repaints only
        // on a visible change.
        if (std::abs (cell.fast * cell.lampOn - cell.shownFast) > cellRepaintStep
            || std::abs (cell.lampOn * cell.slow - cell.shownSlow) > cellRepaintStep)
            cell.repaint();
    }

    const float target = drawerOpen ? 1.0f : 0.0f;
    if (! juce::approximatelyEqual (drawerPos, target))
    {
        // Linear step: a full slide takes 0.3 s, so a 16 ms tick moves about 0.053.
        const float step = (float) (juce::jmax (0.0, dt) / slideSeconds);
        drawerPos = drawerPos < target ? juce::jmin (target, drawerPos + step) : juce::jmax (target, drawerPos - step);
        // Smoothstep 3p² − 2p³: p 0.25 gives 0.15625, p 0.5 gives 0.5.
        drawerEased = (3.0f - 2.0f * drawerPos) * drawerPos * drawerPos;
        layoutDrawer();
        // The window shrinks once the slide has ended.
        if (drawerPos <= 0.0f && ! drawerOpen && onHeightChange)
            onHeightChange (closedHeight);
    }

    if (pickMode || learnTargetId.isNotEmpty())
        repaintLearnPush();

    if (learnTargetId.isNotEmpty())
    {
        // The pulsing outline and its label around the target.
        const auto r = controlBounds (learnTargetId);
        repaint (juce::Rectangle<float> (r.getX() - 24.0f, r.getY() - 18.0f, juce::jmax (0.0f, r.getWidth() + 48.0f),
                                         juce::jmax (0.0f, r.getHeight() + 36.0f))
                     .getSmallestIntegerContainer());
    }
}

//==============================================================================
juce::Component* Panel::controlFor (const juce::String& id) const
{
    // The registry is filled by the sections as they build their controls.
    const auto it = context.controls.find (id);
    return it != context.controls.end() ? it->second : nullptr;
}

juce::Rectangle<float> Panel::controlBounds (const juce::String& id) const
{
    auto* component = controlFor (id);
    if (component == nullptr)
        return {};

    // A drawer control reports empty only while the drawer is fully closed; during a slide it
    // reports its moving position.
    if (drawer->isParentOf (component) && drawerEased <= 0.0f)
        return {};

    juce::Rectangle<float> area;
    // A PanelControl gives its own value area; any other component uses its bounds inset by 4 px,
    // never below zero size.
    if (auto* control = dynamic_cast<PanelControl*> (component))
        area = control->valueArea();
    else
        area = { 4.0f, 4.0f, (float) juce::jmax (0, component->getWidth() - 8),
                 (float) juce::jmax (0, component->getHeight() - 8) };

    // Converted from the control's coordinates through its parents into the panel's.
    return getLocalArea (component, area);
}

void Panel::openTypeIn (const juce::String& id)
{
    auto* component = controlFor (id);
    auto* parameter = context.findParameter (id);
    // A control in the hidden drawer area is not showing, so no type-in opens there.
    if (component == nullptr || parameter == nullptr || ! component->isShowing())
        return;

    if (auto* control = dynamic_cast<PanelControl*> (component))
        control->openTypeIn();
    else
        bubble->typeIn (*component, component->getLocalBounds().toFloat(), *parameter);
}

//==============================================================================
bool Panel::learnPick (const juce::String& id)
{
    // Outside pick mode the press goes on to the control.
    if (! pickMode)
        return false;

    // A parameter that cannot be automated cannot be learned: the click is swallowed and the
    // pick goes on.
    auto* parameter = context.findParameter (id);
    if (parameter == nullptr || ! parameter->isAutomatable())
        return true;

    // Only an automatable parameter ends the pick and goes to the editor through onLearn.
    pickMode = false;
    if (onLearn)
        onLearn (id);
    repaintLearnPush();
    return true;
}

void Panel::learnClicked()
{
    // With a target shown, a click cancels learning; the target stays shown until
    // setMidiLearnDisplay clears it.
    if (learnTargetId.isNotEmpty())
    {
        pickMode = false;
        if (onCancelLearn)
            onCancelLearn();
    }
    else
    {
        // With no target the click toggles pick mode; entering it wakes the ticks so the blink
        // runs.
        pickMode = ! pickMode;
        if (pickMode)
            wake(); // the push blinks on the ticks
    }
    repaintLearnPush();
}

bool Panel::isLearnLit() const
{
    // E.g. time 1.0 gives fmod 0.4, past 0.36, so the push is dark.
    if (pickMode)
        return std::fmod (time, learnBlinkPeriod) < learnBlinkOn;
    return learnTargetId.isNotEmpty();
}

void Panel::repaintLearnPush()
{
    if (strip->learnPush != nullptr)
        strip->learnPush->repaint();
}

void Panel::setMidiLearnDisplay (const juce::String& target, LearnMappings mappings)
{
    learnTargetId = target;
    learnMappings = std::move (mappings);
    // A non-empty target ends pick mode and wakes the ticks; an empty one leaves pick mode as it
    // is.
    if (target.isNotEmpty())
    {
        pickMode = false;
        wake(); // the target's outline pulses on the ticks
    }
    repaintLearnPush();
    repaint();
}

//==============================================================================
void Panel::paintOverChildren (juce::Graphics& g)
{
    const auto night = vellun::palette::night;
    const auto butter = vellun::palette::butter;

    if (learnTargetId.isNotEmpty())
    {
        const auto r = controlBounds (learnTargetId);
        // Empty bounds, from a missing control or one in the closed drawer, draw nothing.
        if (r.getWidth() > 0.0f && r.getHeight() > 0.0f)
        {
            // Alpha swings between 0.1 and 1.0 at 6 rad/s, about 1.05 s per cycle.
            const float a = 0.55f + 0.45f * std::sin (6.0f * (float) time);
            g.setColour (vellun::palette::amber.withAlpha (alphaByte (a)));
            g.drawEllipse ({ r.getX() - 5.0f, r.getY() - 5.0f, juce::jmax (0.0f, r.getWidth() + 10.0f),
                             juce::jmax (0.0f, r.getHeight() + 10.0f) },
                           2.0f);

            // A 112 x 15 label centred under the value area, 7.5 px below it.
            const juce::Rectangle<float> label { r.getCentreX() - 56.0f, r.getBottom() + 7.5f, 112.0f, 15.0f };
            g.setColour (night.withAlpha ((juce::uint8) 217));
            g.fillRoundedRectangle (label, 3.0f);
            g.setColour (butter);
            g.setFont (vellun::fonts::font (2, 10.0f, 0.12f));
            g.drawText ("MOVE A CONTROLLER", label, juce::Justification::centred, false);
        }
    }

    // Each mapping except the target gets a CC badge across the bottom of its value area; a
    // parameter mapped twice gets its badges drawn in one place.
    for (const auto& [controller, id] : learnMappings)
    {
        if (id == learnTargetId)
            continue;

        const auto r = controlBounds (id);
        if (r.getWidth() <= 0.0f || r.getHeight() <= 0.0f)
            continue;

        const juce::Rectangle<float> badge { r.getCentreX() - 19.0f, r.getBottom() - 3.0f, 38.0f, 14.0f };
        g.setColour (night.withAlpha ((juce::uint8) 204));
        g.fillRoundedRectangle (badge, 3.0f);
        g.setColour (butter);
        g.setFont (vellun::fonts::font (2, 9.5f, 0.1f));
        g.drawText ("CC " + juce::String (controller), badge, juce::Justification::centred, false);
    }
}
} // namespace morvast::ui
