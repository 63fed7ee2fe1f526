#pragma once

#include "editor/panel/PanelLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace morvast::ui
{
class ValueBubble;

// Whether the first press of the current click sequence was taken by the MIDI-learn pick: the
// later presses of that sequence (the second press of a double click) belong to the pick too and
// must not work the control. Message thread only.
class PickSequence
{
public:
    // True when the press is taken: a later press of a picked sequence, or a press that `offer`
    // (the pick) takes.
    bool takes (const juce::MouseEvent& e, const std::function<bool()>& offer)
    {
        if (e.getNumberOfClicks() > 1 && picked)
            return true;
        picked = offer != nullptr && offer();
        return picked;
    }

private:
    bool picked = false;
};

// The base of every panel control bound to one parameter. Drags, clicks, double clicks, the
// wheel and the arrow keys become parameter changes inside change gestures; the value bubble
// shows while the control is used; Ctrl+click opens the type-in on continuous controls; right
// clicks and learn-pick clicks go to the panel through the callbacks. Message thread only.
class PanelControl : public juce::Component, public juce::SettableTooltipClient
{
public:
    PanelControl (juce::RangedAudioParameter& parameter, ValueBubble& bubble);
    ~PanelControl() override;

    // Called with the parameter ID on a right-button press (the panel opens the control menu).
    std::function<void (const juce::String&)> onRightClick;
    // Called with the parameter ID on every other press before anything else; true consumes
    // the press (the MIDI-learn pick).
    std::function<bool (const juce::String&)> onClick;

    juce::RangedAudioParameter& parameter;
    ValueBubble& bubble;

    juce::String parameterId() const { return parameter.getParameterID(); }
    float normalisedValue() const noexcept { return value; }
    bool isGestureOpen() const noexcept { return active; }

    // Choices of a choice parameter, 2 for a bool, 0 (continuous) for anything else.
    int numSteps() const;
    // The position of the value among numSteps() steps; 0 when there are fewer than two.
    int stepIndex() const;
    // Clamps v to 0..1, sets the parameter within the open gesture and repaints.
    void setNormalisedValue (float v);
    void showBubble();
    void openTypeIn();

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;

    // The box the bubble points at and the learn outline surrounds, in local coordinates.
    virtual juce::Rectangle<float> valueArea() const;
    virtual bool isContinuous() const;
    // A press released without dragging.
    virtual void clicked();

    // Screen pixels for a full sweep of a continuous control, and with Shift.
    static constexpr float dragRange = 240.0f;
    static constexpr float fineDragRange = 1200.0f;
    // Pixels of travel per step of a stepped control, and the travel that makes a press a drag.
    static constexpr float stepPixels = 22.0f;
    static constexpr float clickSlop = 3.0f;
    static constexpr int hideDelayMs = 700;

protected:
    // The picture scale for g: its physical pixel scale, at least 0.25.
    static float drawScale (const juce::Graphics& g);
    // A right press goes to onRightClick, any other is offered to onClick first; true when the
    // press is dealt with so.
    bool pressGoesElsewhere (const juce::MouseEvent& e);
    void stepBy (int delta);
    void setStep (int step);

    juce::ParameterAttachment attachment;
    float value = 0.0f;     // normalised value shown
    float lastY = 0.0f;     // mouse y of the previous drag event
    float dragSteps = 0.0f; // drag travel of a stepped control in steps since the press
    int startStep = 0;
    bool active = false;    // a press was accepted and its gesture is open
    bool moved = false;     // the press has changed the value by dragging
    bool ignore = false;    // the press was consumed, went to the type-in or was a right click
    PickSequence pick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelControl)
};

// A rotary knob drawn from its part's film: shadow, then the frame of the value.
class FilmKnob : public PanelControl
{
public:
    FilmKnob (juce::RangedAudioParameter& parameter, ValueBubble& bubble, juce::String partName,
              juce::Point<float> centre);

    // The part's crop moved to this knob's centre; without the part a square around the centre.
    juce::Rectangle<float> bounds() const;
    // The film frame that shows the current value (0 without the part).
    int frame() const;

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    juce::Rectangle<float> valueArea() const override;

    juce::String partName;
    juce::Point<float> centre; // in the parent's coordinates
    juce::Point<float> offset; // centre - the part's centre
    float radius = 10.0f;

private:
    juce::Point<float> localCentre() const;

    // The frame last painted. Holding it keeps it prepared in the sprite store while it shows, however
    // many other knobs on the same film move.
    juce::Image shownFrame;
};

// A toggle switch or lever with one film frame per position; a click advances and wraps.
class FilmSwitch : public PanelControl
{
public:
    FilmSwitch (juce::RangedAudioParameter& parameter, ValueBubble& bubble, juce::String partName,
                juce::Point<float> centre, bool reversed);

    juce::Rectangle<float> bounds() const;
    // The film frame of the current position, counted from the other end when reversed.
    int frame() const;

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    juce::Rectangle<float> valueArea() const override;
    bool isContinuous() const override { return false; }
    void clicked() override;

    juce::String partName;
    juce::Point<float> centre;
    bool reversed = false;

private:
    juce::Point<float> localCentre() const;
};

// A row of LED positions with labels; a click selects the position under the mouse.
class LedSelect : public PanelControl
{
public:
    using Colours = std::function<std::pair<juce::Colour, juce::Colour>()>;

    LedSelect (juce::RangedAudioParameter& parameter, ValueBubble& bubble, const layout::Selector& selector,
               Colours colours);

    juce::Rectangle<float> bounds() const;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent&) override {}
    void mouseUp (const juce::MouseEvent&) override {}
    void mouseDoubleClick (const juce::MouseEvent&) override {}
    void paint (juce::Graphics& g) override;

    layout::Selector selector;
    // (label colour of the lit position, label colour of the others)
    Colours colours;
};

// A push button drawn from the "push" film: frame 1 while lit, one pixel lower while pressed.
class FilmPush : public juce::Component, public juce::SettableTooltipClient
{
public:
    FilmPush (juce::Point<float> centre, std::function<bool()> isLit, std::function<void()> onClick);

    juce::Rectangle<float> bounds() const;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;

    std::function<void()> onRightClick;
    std::function<bool()> onMouseDown; // true consumes the press
    juce::String parameterId;          // set by ParamPush, else empty
    juce::Point<float> centre;
    juce::Point<float> offset;
    std::function<bool()> isLit;
    std::function<void()> onClick;
    bool pressed = false;

private:
    juce::Point<float> localCentre() const;
    PickSequence pick;
};

// A push bound to an on/off parameter: lit while on, a click toggles it in one gesture.
class ParamPush
{
public:
    ParamPush (juce::RangedAudioParameter& parameter, juce::Point<float> centre);

    juce::RangedAudioParameter& parameter;
    FilmPush push;
    juce::ParameterAttachment attachment;
    bool lit = false;

private:
    JUCE_DECLARE_NON_COPYABLE (ParamPush)
};

// The unit number printed upright on the panel's left edge; a click opens the unit menu.
class SerialPlate : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit SerialPlate (juce::RangedAudioParameter& parameter);

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    std::function<void()> onClick;
    std::function<bool()> onMouseDown; // true consumes the press
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;

    // The text printed on the plate: "No. 036-" and the serial's value text.
    juce::String plateText() const;
};
} // namespace morvast::ui
