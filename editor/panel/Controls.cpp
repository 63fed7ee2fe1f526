/*
 * Turns mouse, wheel and key input on the panel's controls into parameter changes, and paints each
 * control from its sprite film. PanelControl keeps a normalised `value` that its
 * ParameterAttachment updates from the parameter. An accepted press opens a change gesture, drags
 * write values through setNormalisedValue or setStep, and the release closes the gesture.
 * FilmKnob, FilmSwitch and FilmPush find their part in the SpriteStore singleton by name and move
 * its crop by the distance between their own centre and the part's centre. LedSelect, ParamPush
 * and SerialPlate use the same attachment pattern for a row of LEDs, an on/off push and the serial
 * number on the panel's edge.
 */
#include "editor/panel/Controls.h"

#include "editor/panel/SpriteStore.h"
#include "editor/panel/ValueBubble.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"

#include <cmath>

namespace morvast::ui
{
namespace
{
const LayoutPart* findPart (const juce::String& name)
{
    return SpriteStore::instance().part (name);
}

// A rectangle of the given size centred on c.
juce::Rectangle<float> around (juce::Point<float> c, float w, float h)
{
    return juce::Rectangle<float> (w, h).withCentre (c);
}

// std::nearbyint in the default rounding mode sends halves to the even neighbour, so 0.5 gives 0
// and 1.5 gives 2.
int roundEven (float v) { return (int) std::nearbyint (v); }

// Pictures are prepared for the physical pixel density being painted.
float pictureScale (const juce::Graphics& g)
{
    // The 0.25 floor keeps pictures at a usable size when a context reports a zero or tiny scale.
    return juce::jmax (g.getInternalContext().getPhysicalPixelScaleFactor(), 0.25f);
}
} // namespace

//==============================================================================
PanelControl::PanelControl (juce::RangedAudioParameter& p, ValueBubble& b)
    : parameter (p),
      bubble (b),
      attachment (p,
                  [this] (float newValue)
                  {
                      // The attachment passes the parameter's real value. Snapping before
                      // normalising keeps `value` on a legal position, so a four-choice parameter
                      // shows only 0, 1/3, 2/3 or 1.
                      const auto& range = parameter.getNormalisableRange();
                      value = range.convertTo0to1 (range.snapToLegalValue (newValue));
                      repaint();
                  },
                  nullptr)
{
    // Runs the callback once, so `value` matches the parameter before the first paint.
    attachment.sendInitialUpdate();
    setWantsKeyboardFocus (true);
}

PanelControl::~PanelControl()
{
    // Destroyed mid-drag (the window closed under the mouse): the press's gesture ends here, or
    // the host's touch or latch automation would keep writing.
    if (active)
        attachment.endGesture();
}

float PanelControl::drawScale (const juce::Graphics& g)
{
    return pictureScale (g);
}

int PanelControl::numSteps() const
{
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return choice->choices.size();

    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return 2;

    return 0;
}

int PanelControl::stepIndex() const
{
    const int n = numSteps();
    if (n <= 1)
        return 0;

    // With n = 4 and value 0.6: 3 × 0.6 = 1.8, which rounds to step 2. The clamp keeps the result
    // inside 0..n-1.
    return juce::jlimit (0, n - 1, roundEven ((float) (n - 1) * value));
}

void PanelControl::setNormalisedValue (float v)
{
    // `value` keeps the unsnapped position while the parameter gets the snapped real value. Small
    // drag increments therefore add up between legal values instead of being lost. Callers must
    // open the gesture first, as mouseDown, the wheel and the keys do.
    value = juce::jlimit (0.0f, 1.0f, v);
    const auto& range = parameter.getNormalisableRange();
    attachment.setValueAsPartOfGesture (range.snapToLegalValue (range.convertFrom0to1 (value)));
    repaint();
}

void PanelControl::setStep (int step)
{
    const int n = numSteps();
    if (n < 2)
        return; // a parameter without steps cannot drive a stepped control

    // For example, step 2 of n = 5 sets 2 / 4 = 0.5.
    setNormalisedValue ((float) juce::jlimit (0, n - 1, step) / (float) (n - 1));
}

void PanelControl::stepBy (int delta)
{
    setStep (stepIndex() + delta);
}

void PanelControl::showBubble()
{
    // While the type-in editor is open, the bubble is left as it is so the hover text does not
    // replace the editor.
    if (! bubble.isTyping())
        bubble.show (*this, valueArea(), parameter.getName (32), parameter.getCurrentValueAsText());
}

void PanelControl::openTypeIn()
{
    bubble.typeIn (*this, valueArea(), parameter);
}

juce::Rectangle<float> PanelControl::valueArea() const
{
    return getLocalBounds().toFloat();
}

bool PanelControl::isContinuous() const
{
    return numSteps() == 0;
}

void PanelControl::clicked() {}

bool PanelControl::pressGoesElsewhere (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        if (onRightClick)
            onRightClick (parameterId());
        // A right press is reported as handled even with no onRightClick, so it never moves the
        // control.
        return true;
    }

    // The pick sees the press before the control does. PickSequence also claims the second press
    // of a double click that started on a picked press.
    return pick.takes (e, [this] { return onClick && onClick (parameterId()); });
}

void PanelControl::mouseDown (const juce::MouseEvent& e)
{
    // `ignore` starts true and is cleared only for a press that reaches the gesture. Drag, release
    // and double-click events of a consumed press, or of a press sent to the type-in, then do
    // nothing.
    moved = false;
    ignore = true;
    active = false;

    if (pressGoesElsewhere (e))
        return;

    // Ctrl+click on a stepped control falls through and works as a normal press.
    if (e.mods.isCtrlDown() && isContinuous())
    {
        openTypeIn();
        return;
    }

    ignore = false;
    active = true;
    lastY = e.position.y;
    dragSteps = 0.0f;
    // A stepped drag is measured from this step rather than built up through `value`.
    startStep = stepIndex();
    // This gesture is closed in mouseUp, or in the destructor if the control dies first.
    attachment.beginGesture();

    if (isContinuous())
        showBubble();
}

void PanelControl::mouseDrag (const juce::MouseEvent& e)
{
    if (! active || ignore)
        return;

    // Screen pixels, upwards positive: the same hand movement at any panel zoom.
    const float d = (lastY - e.position.y) * juce::Component::getApproximateScaleFactorForComponent (this);
    lastY = e.position.y;

    if (isContinuous())
    {
        if (! juce::exactlyEqual (d, 0.0f))
        {
            moved = true;
            // Full travel takes 240 screen pixels, or 1200 with Shift. A 12 px upward move adds
            // 0.05, or 0.01 with Shift.
            setNormalisedValue (value + d / (e.mods.isShiftDown() ? fineDragRange : dragRange));
            showBubble();
        }
        return;
    }

    // Once travel passes 3 px, `moved` stays true for the rest of the press. A 30 px rise gives 30
    // / 22 ≈ 1.36 steps, which the int cast truncates to +1; a 30 px fall gives −1.
    dragSteps += d / stepPixels;
    if (std::abs (dragSteps) * stepPixels > clickSlop)
        moved = true;

    if (moved)
    {
        const int n = numSteps();
        // When numSteps is 0 on a control that is not continuous, jmax keeps the clamp range at
        // 0..0, and setStep then returns without writing.
        const int target = juce::jlimit (0, juce::jmax (n - 1, 0), startStep + (int) dragSteps);
        if (target != stepIndex())
        {
            setStep (target);
            showBubble();
        }
    }
}

void PanelControl::mouseUp (const juce::MouseEvent&)
{
    if (! active || ignore)
        return;

    // A press without a drag counts as a click. Stepped controls show the bubble here because
    // clicked() may have changed the value; continuous ones already showed it on the press.
    if (! moved)
    {
        clicked();
        if (! isContinuous())
            showBubble();
    }

    attachment.endGesture();
    active = false;
    bubble.hideAfter (hideDelayMs);
}

void PanelControl::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isContinuous() || ignore || e.mods.isRightButtonDown() || e.mods.isCtrlDown())
        return;

    // getDefaultValue is normalised, so it is converted to a real value for the attachment. A
    // complete gesture sends begin, set and end to the host in one call.
    const float normalisedDefault = parameter.getDefaultValue();
    attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (normalisedDefault));
    value = normalisedDefault;
    repaint();
    showBubble();
    bubble.hideAfter (hideDelayMs);
}

void PanelControl::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Uses the larger wheel axis; the horizontal delta is negated, and isReversed flips either
    // one. A deltaY of 0.1 moves a continuous control by 0.02, or 0.004 with Shift.
    float c = std::abs (wheel.deltaY) > std::abs (wheel.deltaX) ? wheel.deltaY : -wheel.deltaX;
    if (wheel.isReversed)
        c = -c;

    if (juce::exactlyEqual (c, 0.0f))
        return;

    // Each wheel event is a separate gesture.
    attachment.beginGesture();
    if (isContinuous())
        setNormalisedValue (value + (e.mods.isShiftDown() ? 0.04f : 0.2f) * c);
    else
        stepBy (c > 0.0f ? 1 : -1);
    attachment.endGesture();

    showBubble();
    bubble.hideAfter (hideDelayMs);
}

bool PanelControl::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    // Keys other than the four arrows return false, so the key passes on to other components.
    int direction = 0;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        direction = 1;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        direction = -1;
    else
        return false;

    attachment.beginGesture();
    if (isContinuous())
        setNormalisedValue (value + (float) direction * (key.getModifiers().isShiftDown() ? 0.002f : 0.01f));
    else
        stepBy (direction);
    attachment.endGesture();

    showBubble();
    bubble.hideAfter (hideDelayMs);
    return true;
}

//==============================================================================
FilmKnob::FilmKnob (juce::RangedAudioParameter& p, ValueBubble& b, juce::String name, juce::Point<float> c)
    : PanelControl (p, b), partName (std::move (name)), centre (c)
{
    // Without the part, `offset` stays zero and `radius` stays 10, and bounds() falls back to a
    // square around the centre.
    if (const auto* part = findPart (partName))
    {
        offset = centre - part->centre;
        radius = part->radius;
    }
}

juce::Rectangle<float> FilmKnob::bounds() const
{
    if (const auto* part = findPart (partName))
        return part->crop + offset;

    return around (centre, 2.0f * radius + 8.0f, 2.0f * radius + 8.0f);
}

juce::Point<float> FilmKnob::localCentre() const
{
    return centre - getPosition().toFloat();
}

bool FilmKnob::hitTest (int x, int y)
{
    // The hit circle is 12% wider than the radius plus 2 px; a radius of 20 gives 24.4 px.
    return juce::Point<float> ((float) x, (float) y).getDistanceFrom (localCentre()) <= radius * 1.12f + 2.0f;
}

juce::Rectangle<float> FilmKnob::valueArea() const
{
    return around (localCentre(), 2.0f * radius, 2.0f * radius);
}

void FilmKnob::paint (juce::Graphics& g)
{
    const auto* part = findPart (partName);
    if (part == nullptr)
        return;

    auto& store = SpriteStore::instance();
    const float s = drawScale (g);
    const auto shift = offset - getPosition().toFloat();

    // Only parts of kind "knob" get a shadow under the frame.
    if (part->kind == "knob")
        SpriteStore::drawSnapped (g, *this, store.partShadow (partName, s), part->crop + shift, s, 1.0f);

    shownFrame = store.partFrame (partName, frame(), s);
    SpriteStore::drawSnapped (g, *this, shownFrame, part->body + shift, s, 1.0f);
}

int FilmKnob::frame() const
{
    const auto* part = findPart (partName);
    // At least one frame is assumed. With 64 frames and value 0.5, 63 × 0.5 = 31.5 rounds to frame
    // 32.
    const int frames = part != nullptr ? juce::jmax (part->frames, 1) : 1;
    return juce::jlimit (0, frames - 1, roundEven ((float) (frames - 1) * value));
}

//==============================================================================
FilmSwitch::FilmSwitch (juce::RangedAudioParameter& p, ValueBubble& b, juce::String name, juce::Point<float> c,
                        bool isReversed)
    : PanelControl (p, b), partName (std::move (name)), centre (c), reversed (isReversed)
{
}

juce::Rectangle<float> FilmSwitch::bounds() const
{
    if (const auto* part = findPart (partName))
        return part->crop + (centre - part->centre);

    return around (centre, 64.0f, 64.0f);
}

juce::Point<float> FilmSwitch::localCentre() const
{
    return centre - getPosition().toFloat();
}

bool FilmSwitch::hitTest (int x, int y)
{
    // Switches use a fixed 22 px hit radius, whatever the part's size.
    return juce::Point<float> ((float) x, (float) y).getDistanceFrom (localCentre()) <= 22.0f;
}

juce::Rectangle<float> FilmSwitch::valueArea() const
{
    return around (localCentre(), 36.0f, 36.0f);
}

void FilmSwitch::paint (juce::Graphics& g)
{
    const auto* part = findPart (partName);
    if (part == nullptr)
        return;

    const float s = drawScale (g);
    const auto area = part->crop + (centre - part->centre) - getPosition().toFloat();
    SpriteStore::drawSnapped (g, *this, SpriteStore::instance().partFrame (partName, frame(), s), area, s, 1.0f);
}

int FilmSwitch::frame() const
{
    const int n = numSteps();
    // When reversed, position 0 of three shows frame 2.
    return n < 2 ? 0 : (reversed ? n - 1 - stepIndex() : stepIndex());
}

void FilmSwitch::clicked()
{
    const int n = numSteps();
    if (n < 2)
        return;

    // With n = 3, step 2 goes to step 0.
    setStep ((stepIndex() + 1) % n); // the last position wraps to the first
}

//==============================================================================
LedSelect::LedSelect (juce::RangedAudioParameter& p, ValueBubble& b, const layout::Selector& s, Colours c)
    : PanelControl (p, b), selector (s), colours (std::move (c))
{
}

juce::Rectangle<float> LedSelect::bounds() const
{
    const float width = (float) selector.count * selector.spacing;
    // The row is count × spacing wide, centred on selector.x, starting 14 px above selector.y and
    // 27 px tall.
    return { selector.x - width / 2.0f, selector.y - 14.0f, width, 27.0f };
}

void LedSelect::mouseDown (const juce::MouseEvent& e)
{
    if (pressGoesElsewhere (e))
        return;

    // With spacing 30, a press at x = 65 falls in slot 2. The clamp keeps presses on the edges
    // inside the row.
    const int position = selector.spacing > 0.0f && selector.count > 0
                             ? juce::jlimit (0, selector.count - 1, (int) std::trunc (e.position.x / selector.spacing))
                             : 0;
    const int n = numSteps();
    if (n > 1)
    {
        // With more LEDs than choices, slots past the last choice select the last one. With n = 3,
        // slot 1 sets 0.5.
        const float v = (float) juce::jmin (position, n - 1) / (float) (n - 1);
        value = v;
        // A complete gesture is used because the drag, release and double-click handlers are
        // empty, so no gesture may be left open.
        attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (v));
        repaint();
    }

    showBubble();
    bubble.hideAfter (hideDelayMs);
}

void LedSelect::paint (juce::Graphics& g)
{
    // With no colours callback, the lit label is paper and the others are steel.
    const auto pair = colours ? colours() : std::pair { vellun::palette::paper, vellun::palette::steel };
    const int lit = stepIndex();
    const float spacing = selector.spacing;
    const juce::Colour glow (0xFFFFB24A);
    const juce::Colour core (0xFFFFE9B8);

    g.setFont (vellun::fonts::font (1, 8.5f, 0.12f));

    for (int i = 0; i < selector.count; ++i)
    {
        // Each LED sits in the middle of its slot: slot 0 is at half a spacing.
        const float cx = ((float) i + 0.5f) * spacing;

        if (i == lit)
        {
            g.setGradientFill (juce::ColourGradient (glow.withAlpha ((juce::uint8) 140), cx, 7.0f,
                                                     glow.withAlpha ((juce::uint8) 0), cx + 6.0f, 7.0f, true));
            g.fillEllipse (cx - 6.0f, 1.0f, 12.0f, 12.0f);

            g.setGradientFill (juce::ColourGradient (core, cx - 0.4f, 6.6f, glow, cx + 1.6f, 7.0f, true));
            g.fillEllipse (cx - 1.6f, 5.4f, 3.2f, 3.2f);
        }

        // Slots beyond the labels, or with null labels, are drawn with empty text.
        const char* label = i < (int) selector.labels.size() ? selector.labels[(size_t) i] : "";
        g.setColour (i == lit ? pair.first : pair.second);
        g.drawText (juce::String (label == nullptr ? "" : label), juce::Rectangle<float> (cx - spacing / 2.0f, 13.0f, spacing, 12.0f),
                    juce::Justification::centred, false);
    }
}

//==============================================================================
FilmPush::FilmPush (juce::Point<float> c, std::function<bool()> lit, std::function<void()> click)
    : centre (c), isLit (std::move (lit)), onClick (std::move (click))
{
    if (const auto* part = findPart ("push"))
        offset = centre - part->centre;
}

juce::Rectangle<float> FilmPush::bounds() const
{
    if (const auto* part = findPart ("push"))
        return part->crop + offset;

    return around (centre, 32.0f, 32.0f);
}

juce::Point<float> FilmPush::localCentre() const
{
    return centre - getPosition().toFloat();
}

bool FilmPush::hitTest (int x, int y)
{
    // The push answers only within 9 px of its centre.
    return juce::Point<float> ((float) x, (float) y).getDistanceFrom (localCentre()) <= 9.0f;
}

void FilmPush::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        if (onRightClick)
            onRightClick();
        return;
    }

    if (pick.takes (e, onMouseDown))
        return;

    pressed = true;
    repaint();
}

void FilmPush::mouseUp (const juce::MouseEvent& e)
{
    // Only a press that was accepted sets `pressed`, so a consumed or right press does nothing on
    // release.
    if (! pressed)
        return;

    pressed = false;
    repaint();

    // A press dragged off the button and released outside does nothing.
    if (getLocalBounds().contains (e.getPosition()) && onClick)
        onClick();
}

void FilmPush::paint (juce::Graphics& g)
{
    const auto* part = findPart ("push");
    if (part == nullptr)
        return;

    // Frame 1 is used only when isLit is set and returns true.
    const int frame = isLit && isLit() ? 1 : 0;
    const float s = pictureScale (g);
    auto area = part->crop + offset - getPosition().toFloat();
    if (pressed)
        area = area.translated (0.0f, 1.0f);

    SpriteStore::drawSnapped (g, *this, SpriteStore::instance().partFrame ("push", frame, s), area, s, 1.0f);
}

//==============================================================================
ParamPush::ParamPush (juce::RangedAudioParameter& p, juce::Point<float> c)
    : parameter (p),
      push (c, [this] { return lit; }, [this] { attachment.setValueAsCompleteGesture (lit ? 0.0f : 1.0f); }),
      attachment (p,
                  [this] (float newValue)
                  {
                      // Any value of 0.5 or more counts as on; the push's click callback writes 0
                      // or 1 to flip it.
                      lit = newValue >= 0.5f;
                      push.repaint();
                  },
                  nullptr)
{
    // Runs the callback once so `lit` and the push match the parameter at once.
    attachment.sendInitialUpdate();
    // Gives the push the parameter's ID; a push created on its own keeps it empty.
    push.parameterId = p.getParameterID();
}

//==============================================================================
SerialPlate::SerialPlate (juce::RangedAudioParameter& p)
    : parameter (p), attachment (p, [this] (float) { repaint(); }, nullptr)
{
    // The callback only repaints, because plateText reads the parameter's current text at each
    // paint.
    attachment.sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::String SerialPlate::plateText() const
{
    return "No. 036-" + parameter.getCurrentValueAsText();
}

void SerialPlate::mouseDown (const juce::MouseEvent&)
{
    // A press that onMouseDown takes never reaches onClick.
    if (onMouseDown && onMouseDown())
        return;

    if (onClick)
        onClick();
}

void SerialPlate::paint (juce::Graphics& g)
{
    // The number reads upwards along the panel's edge, turned about the plate's centre line.
    const juce::Point<float> pivot (7.0f, 47.0f);
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, pivot.x, pivot.y));
    g.setColour (vellun::palette::soot);
    g.setFont (vellun::fonts::font (1, 7.5f, 0.06f));
    // After the quarter turn about the pivot, the 70 × 10 box stands 70 px tall and 10 px wide
    // along the edge.
    g.drawText (plateText(), around (pivot, 70.0f, 10.0f), juce::Justification::centred, false);
}
} // namespace morvast::ui
