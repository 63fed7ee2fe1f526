#pragma once

#include "kit/ui/Accent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vellun
{
// The glass layer in which the editor shows its overlay panels (preset browser, about card): the
// dimmed editor, and a rounded card in the middle backed by a frosted picture of the editor taken
// when the overlay is built. The overlay owns its content and reports every request to close
// (Escape, a click outside the card, the close key) through onClose; it never hides or deletes
// itself. Its owner adds it to the parent, sizes it to cover the parent and deletes it when
// onClose runs (later on the message thread: onClose is called from the overlay's own handlers).
class GlassOverlay : public juce::Component
{
public:
    // The round close key in the card's top right corner.
    class CloseButton : public juce::Button
    {
    public:
        CloseButton();
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    GlassOverlay (juce::Component& parent, std::unique_ptr<juce::Component> content, juce::Point<int> contentSize,
                  std::function<void()> onClose);
    ~GlassOverlay() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    juce::Component* getContent() const noexcept { return content.get(); }
    juce::Rectangle<int> getCard() const noexcept { return card; }
    const juce::Image& getBackdrop() const noexcept { return backdrop; }
    CloseButton& getCloseButton() noexcept { return closeButton; }

private:
    juce::Image backdrop;                     // quarter-size frosted picture of the parent; null when it had no area
    std::unique_ptr<juce::Component> content; // the panel shown in the card
    juce::Point<int> contentSize;             // the card's size
    juce::Rectangle<int> card;                // the card's bounds, worked out by resized
    CloseButton closeButton;
    std::function<void()> onClose;            // may be empty

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlassOverlay)
};

// The kit's glass push button. `accent` fills it with the accent colour (only for the one primary
// key of a panel); `active` is the lit state of a toggle, written by the owner, who then repaints.
class GlassButton : public juce::Button
{
public:
    explicit GlassButton (const juce::String& text);
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    bool accent = false;
    bool active = false;
};

// One glass key over `area`: an accent key filled with the accent colour, or a plain translucent
// key (brighter while active); everything at 0.4 of its alpha when disabled.
void drawGlassKey (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool highlighted,
                   bool down, bool enabled, bool accent, bool active, float textHeight);

// The accent kind of glass key filled with a given colour (brighter when highlighted, darker when
// down) and its text in night or white by the colour's brightness; drawGlassKey's accent keys use
// the process-wide accent colour, the about card's update key a colour of its own.
void drawAccentKey (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool highlighted,
                    bool down, bool enabled, juce::Colour colour, float textHeight);

// A dark translucent rounded panel with a faint edge, as behind a search field.
void drawGlassPanel (juce::Graphics& g, juce::Rectangle<float> area);

// Styles a text field for glass: transparent background and outlines, paper text and caret, the
// placeholder in steel2, and room on the left for an icon when leftIcon is set.
void styleTextEditor (juce::TextEditor& editor, const juce::String& placeholder, bool leftIcon);

// The source at exactly width x height (ARGB, software image): halved by 2 x 2 averaging while
// it is at least twice as large in both directions, then resampled when still not that size.
juce::Image shrinkImage (const juce::Image& source, int width, int height);

// One frosting pass in place: a box blur of radius 4 along every row, then every column, with
// clamped edges.
void blurImage (juce::Image& image);

// The overlay's backdrop from a picture: a quarter-size shrink and three blur passes; a null
// picture gives a null image.
juce::Image makeFrostedBackdrop (const juce::Image& picture);
} // namespace vellun
