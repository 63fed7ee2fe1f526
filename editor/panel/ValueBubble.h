#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace morvast::ui
{
// The small dark label above a panel control while it is used: the parameter's name and value,
// with a pointer towards the control. It fades in on show and out a moment after hideAfter's
// time. It also hosts the type-in, a one-line field in place of the value whose text goes
// through the parameter's own text-to-value conversion. Message thread only.
class ValueBubble : public juce::Component, private juce::Timer
{
public:
    // Invisible, transparent to the mouse, always on top of its siblings.
    ValueBubble();
    ~ValueBubble() override;

    // Shows name (upper-cased) and value above area (in the control's local coordinates) and
    // fades in from the current opacity. Ignored while typing.
    void show (juce::Component& control, juce::Rectangle<float> area, juce::String name, juce::String value);

    // Starts the fade-out ms milliseconds from now. Ignored while typing.
    void hideAfter (int ms);

    // Opens the type-in for parameter over area of control; an open type-in is cancelled first.
    void typeIn (juce::Component& control, juce::Rectangle<float> area, juce::RangedAudioParameter& parameter);

    // Ends the type-in: commit parses the typed text and sets the parameter inside one change
    // gesture; either way the resulting value shows for 900 ms. Nothing when not typing.
    void finishTypeIn (bool commit);

    // Sizes the bubble for its texts and places it above area (below when there is no room),
    // held 2 px inside the parent. Nothing without a parent.
    void placeFor (juce::Component& control, juce::Rectangle<float> area);

    bool isTyping() const noexcept { return editor != nullptr; }
    bool isFading() const noexcept { return isTimerRunning(); }

    // One fade step; the bubble's timer calls it every 16 ms while the bubble is shown.
    void timerCallback() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::String name;
    juce::String value;                   // empty during a type-in
    float opacity = 0.0f;
    float targetOpacity = 0.0f;
    double hideTime = 0.0;                // Time::getMillisecondCounterHiRes; 0 = no hide pending
    std::unique_ptr<juce::TextEditor> editor; // present only during a type-in
    juce::RangedAudioParameter* typeParameter = nullptr;

    static constexpr int tickMs = 16;
    static constexpr float fadeStep = 1.0f / 6.0f;
    static constexpr int typedValueMs = 900;
    // The most the type-in field takes, in characters: a value text with its unit is far shorter.
    static constexpr int maxTypedCharacters = 32;

private:
    juce::Rectangle<int> editorBounds() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueBubble)
};
} // namespace morvast::ui
