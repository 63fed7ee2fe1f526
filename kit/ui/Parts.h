#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Small shared parts of the kit: the flat tool key and stateless drawing helpers.
namespace vellun::parts
{
// A flat key showing a symbol glyph or a short text; a key that toggles lit shows its on state
// as a paper-filled key with night text. Clicks arrive through onClick.
class ToolKey : public juce::Button
{
public:
    ToolKey (juce::String name, bool togglesLit);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    const char* glyph = nullptr; // UTF-8 symbol drawn instead of the text; not owned
    float glyphHeight = 15.0f;
    bool togglesLit;
};

// A symbol glyph centred in the area, in the system's symbol font.
void drawGlyph (juce::Graphics&, juce::Rectangle<float> area, juce::Colour colour, const char* utf8Glyph, float height);

// Text anchored at x: 0 left edge, 1 centre, anything else right edge; top at y.
void drawLabel (juce::Graphics&, const juce::String& text, float x, float y, float height, int anchor,
                const juce::Font& font, juce::Colour colour);

// Bakes the glass sheen (two soft highlight bands and a left-to-right shade) into the top `rows`
// rows of the image; rows < 0 means all of them.
void shadeGlass (juce::Image& image, int rows);

// Text as one drawn line shows it whole: each line break, line separator (U+2028) and paragraph
// separator (U+2029) a space, as a one-line field makes of them. Drawn as it stands, the line
// would end at the first of them and hide the rest (a name, a description, a tag).
juce::String oneLine (const juce::String& text);

// The path moved by (dx, dy), filled sharply (radius <= 0.5) or as a blurred shadow.
void dropShadow (juce::Graphics&, const juce::Path& path, juce::Colour colour, float dx, float dy, float radius);

// The shadow that the outside of the shape, moved by (dx, dy), casts inside the shape.
void innerShadow (juce::Graphics&, const juce::Path& shape, juce::Colour colour, float dx, float dy, float radius);
} // namespace vellun::parts
