/*
 * Shows a floating label with a control's parameter name and value, and hosts a one-line field for
 * typing a new value. A 16 ms timer moves opacity one step per tick toward targetOpacity. show and
 * typeIn set the texts, size and place the bubble through placeFor, and start the timer. hideAfter
 * and finishTypeIn set hideTime; once it passes, timerCallback drops the target to zero, and at
 * zero opacity it hides the bubble and stops. While the editor exists, show and hideAfter are
 * ignored, so only finishTypeIn ends a type-in.
 */
#include "editor/panel/ValueBubble.h"

#include "kit/ui/FieldLimit.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"

#include <cmath>

namespace morvast::ui
{
namespace
{
// placeFor, editorBounds and paint all measure with these two fonts, so a change here moves both
// the bubble's size and its drawn layout.
juce::Font nameFont() { return vellun::fonts::font (1, 10.0f, 0.14f); }
juce::Font valueFont() { return vellun::fonts::font (2, 12.5f, 0.06f); }

float textWidth (const juce::Font& font, const juce::String& text)
{
    return juce::GlyphArrangement::getStringWidth (font, text);
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// The number of a value text without its unit: "400 ms" is offered as "400". A text that
// names its reference first ("0 dBFS = +18.0 dBu") is offered from its last "=" on, so that
// Return on the unchanged offer keeps the value instead of reading the reference.
juce::String offeredText (const juce::String& valueText)
{
    // Example: "0 dBFS = +18.0 dBu" becomes "+18.0 dBu", then "+18.0"; "400 ms" becomes "400". A
    // text without a space comes back whole.
    const auto number = valueText.containsChar ('=') ? valueText.fromLastOccurrenceOf ("=", false, false).trim() : valueText;
    return number.upToFirstOccurrenceOf (" ", false, false);
}

// The width the value takes while a type-in field stands in its place.
constexpr float typeInWidth = 64.0f;
} // namespace

ValueBubble::ValueBubble()
{
    setVisible (false);
    setInterceptsMouseClicks (false, false);
    setAlwaysOnTop (true);
}

ValueBubble::~ValueBubble()
{
    // The editor member is destroyed after this body; clearing its callbacks keeps a focus loss
    // during that from calling finishTypeIn on a bubble being torn down.
    stopTimer();
    if (editor != nullptr)
    {
        editor->onReturnKey = nullptr;
        editor->onEscapeKey = nullptr;
        editor->onFocusLost = nullptr;
    }
}

void ValueBubble::show (juce::Component& control, juce::Rectangle<float> area, juce::String newName, juce::String newValue)
{
    if (isTyping())
        return;

    name = newName.toUpperCase();
    value = std::move (newValue);
    placeFor (control, area);
    // Cancels any pending hide. Opacity is not reset, so a fading bubble climbs back from where it
    // stands.
    hideTime = 0.0;
    targetOpacity = 1.0f;
    setVisible (true);
    toFront (false);
    startTimer (tickMs);
    repaint();
}

void ValueBubble::hideAfter (int ms)
{
    if (isTyping())
        return;

    hideTime = nowMs() + ms;
}

void ValueBubble::placeFor (juce::Component& control, juce::Rectangle<float> area)
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    const auto inParent = parent->getLocalArea (&control, area);
    // Example: name 40 px and value 30 px give a bubble 100 px wide. The 27 px height includes the
    // 6 px pointer strip that paint keeps below the body.
    const float nameWidth = std::ceil (textWidth (nameFont(), name));
    const float valueWidth = isTyping() ? typeInWidth : std::ceil (textWidth (valueFont(), value));
    const float width = nameWidth + valueWidth + 30.0f;
    const float height = 27.0f;

    // Centred on the area, then held 2 px from each parent edge. With a 200 px parent, a 100 px
    // bubble and a centre at 190: x = 140, capped to 98.
    float x = inParent.getCentreX() - width / 2.0f;
    if (x < 2.0f)
        x = 2.0f;
    else
        x = juce::jmin (x, (float) parent->getWidth() - width - 2.0f);

    // 33 is the 27 px height plus a 6 px gap. When that would leave the top, the bubble goes 6 px
    // below the area instead.
    float y = inParent.getY() - 33.0f;
    if (y < 2.0f)
        y = inParent.getBottom() + 6.0f;

    setBounds (juce::Rectangle<float> (x, y, width, height).getSmallestIntegerContainer());
}

void ValueBubble::typeIn (juce::Component& control, juce::Rectangle<float> area, juce::RangedAudioParameter& parameter)
{
    finishTypeIn (false);

    typeParameter = &parameter;
    name = parameter.getName (40).toUpperCase();
    // An empty value makes placeFor reserve typeInWidth and makes paint skip the value text.
    value = {};

    editor = std::make_unique<juce::TextEditor>();
    auto& ed = *editor;
    ed.setFont (valueFont());
    ed.setColour (juce::TextEditor::backgroundColourId, vellun::palette::night);
    ed.setColour (juce::TextEditor::textColourId, vellun::palette::butter);
    ed.setColour (juce::TextEditor::highlightColourId, vellun::palette::amber.withAlpha (0.4f));
    ed.setColour (juce::TextEditor::outlineColourId, vellun::palette::night);
    ed.setColour (juce::TextEditor::focusedOutlineColourId, vellun::palette::night);
    ed.setJustification (juce::Justification::centredLeft);
    ed.setIndents (3, 1);

    // What is typed or pasted passes the kit's field limit: no control character, and a paste of
    // any size is cut at once to what a value text needs.
    vellun::FieldLimit::apply (ed, maxTypedCharacters, 0);
    ed.setText (offeredText (parameter.getCurrentValueAsText()), false);
    ed.selectAll();

    ed.onReturnKey = [this] { finishTypeIn (true); };
    ed.onEscapeKey = [this] { finishTypeIn (false); };
    ed.onFocusLost = [this] { finishTypeIn (true); };

    addAndMakeVisible (ed);
    // The bubble must take clicks now, or the field inside it could not be clicked.
    setInterceptsMouseClicks (true, true);

    placeFor (control, area);
    hideTime = 0.0;
    // No fade-in here: the field is readable at once.
    opacity = targetOpacity = 1.0f;
    setVisible (true);
    toFront (true);

    // The field can only take focus once it is showing, so focus is asked for last.
    ed.setBounds (editorBounds());
    if (ed.isShowing())
        ed.grabKeyboardFocus();

    startTimer (tickMs);
    repaint();
}

void ValueBubble::finishTypeIn (bool commit)
{
    if (! isTyping())
        return;

    // Taken out first, so that the focus loss caused by hiding it finds no type-in to end.
    std::unique_ptr<juce::TextEditor> ed = std::move (editor);
    const auto text = ed->getText().trim();

    ed->onReturnKey = nullptr;
    ed->onEscapeKey = nullptr;
    ed->onFocusLost = nullptr;
    removeChildComponent (ed.get());
    ed->setVisible (false);

    // The editor may be running the very callback that ended the type-in: it is deleted later.
    juce::MessageManager::callAsync ([doomed = std::shared_ptr<juce::TextEditor> (std::move (ed))] {});

    auto* parameter = typeParameter;
    typeParameter = nullptr;
    setInterceptsMouseClicks (false, false);

    if (parameter != nullptr)
    {
        if (commit && text.isNotEmpty())
        {
            // The parameter's own text conversion gives a normalised value. A non-finite result is
            // dropped, and anything else is clamped to 0..1. The begin/end pair makes the host see
            // one change.
            const float x = parameter->getValueForText (text);
            if (std::isfinite (x))
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, x));
                parameter->endChangeGesture();
            }
        }

        // Set even on cancel or rejected text, so the bubble then shows the parameter's actual
        // current value.
        value = parameter->getCurrentValueAsText();
    }

    repaint();
    // The timer started by typeIn is still running, so the fade begins 900 ms from now.
    hideTime = nowMs() + typedValueMs;
}

juce::Rectangle<int> ValueBubble::editorBounds() const
{
    // The x offset matches paint's layout: the name starts at 9 px and is followed by a 6 px gap.
    // The 64 px width matches typeInWidth.
    return { juce::roundToInt (textWidth (nameFont(), name) + 9.0f + 6.0f), 3, 64, 16 };
}

void ValueBubble::resized()
{
    if (editor != nullptr)
        editor->setBounds (editorBounds());
}

void ValueBubble::timerCallback()
{
    if (hideTime > 0.0 && nowMs() >= hideTime)
    {
        hideTime = 0.0;
        targetOpacity = 0.0f;
    }

    const float before = opacity;
    const float distance = targetOpacity - opacity;

    // The last step lands on the target even when float rounding leaves a sliver of a step.
    if (std::abs (distance) <= fadeStep + 1.0e-4f)
        opacity = targetOpacity;
    else
        opacity += distance > 0.0f ? fadeStep : -fadeStep;

    if (! juce::exactlyEqual (opacity, before))
        repaint();

    // The bubble hides only when fully faded with nothing pending. Stopping the timer is what
    // makes isFading false.
    if (opacity <= 0.0f && targetOpacity <= 0.0f)
    {
        setVisible (false);
        stopTimer();
    }
}

void ValueBubble::paint (juce::Graphics& g)
{
    // The body leaves the bottom 6 px for the pointer. The 0.5 offsets put the 1 px strokes on
    // pixel centres.
    const float bw = juce::jmax ((float) getWidth() - 1.0f, 0.0f);
    const float bh = juce::jmax ((float) getHeight() - 6.0f, 0.0f);
    const float op = juce::jlimit (0.0f, 1.0f, opacity);
    const float cx = bw / 2.0f + 0.5f;
    const juce::Rectangle<float> body (0.5f, 0.5f, bw, bh);

    g.setColour (juce::Colours::black.withAlpha (0.35f * op));
    g.fillRoundedRectangle (body.translated (0.0f, 2.0f), 4.0f);

    g.setGradientFill (juce::ColourGradient (vellun::palette::indigo.withAlpha (0.92f * op), 0.0f, 0.5f,
                                             vellun::palette::navy.withAlpha (0.94f * op), 0.0f, bh + 0.5f, false));
    g.fillRoundedRectangle (body, 4.0f);

    juce::Path pointer;
    pointer.addTriangle (cx - 4.5f, bh, cx + 4.5f, bh, cx, bh + 5.0f);
    g.setColour (vellun::palette::navy.withAlpha (op));
    g.fillPath (pointer);

    g.setColour (vellun::palette::night.withAlpha (op));
    g.drawRoundedRectangle (body, 4.0f, 1.0f);

    g.setColour (juce::Colours::white.withAlpha (0.22f * op));
    g.fillRect (juce::Rectangle<float> (3.5f, 1.5f, bw - 6.0f, 1.0f));

    const auto nf = nameFont();
    // There are 9 px insets on each side. The name is capped to the inner width, and the value
    // gets what remains after a gap of at most 6 px, shortened with an ellipsis when too long.
    const float inner = juce::jmax (bw - 18.0f, 0.0f);
    const float nw = juce::jmin (inner, textWidth (nf, name) + 1.0f);
    g.setFont (nf);
    g.setColour (vellun::palette::mist.withAlpha (op));
    g.drawText (name, juce::Rectangle<float> (9.5f, 0.5f, nw, bh), juce::Justification::centredLeft, false);

    if (! isTyping())
    {
        const float rest = inner - nw;
        const float gap = juce::jmin (rest, 6.0f);
        g.setFont (valueFont());
        g.setColour (vellun::palette::butter.withAlpha (op));
        g.drawText (value, juce::Rectangle<float> (9.5f + nw + gap, 0.5f, rest - gap, bh),
                    juce::Justification::centredLeft, true);
    }
}
} // namespace morvast::ui
