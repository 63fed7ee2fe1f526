/*
 * Draws the kit's glass look: an overlay that dims its parent and frames a card over a frosted
 * snapshot, plus glass keys, panels and text field styling. The backdrop is made once in the
 * overlay's constructor by shrinkImage (2 x 2 averaging, then resampling) and three blurImage
 * passes, each a row then column sweep of blurLine. paint stretches it back over the overlay and
 * fills only the card's path with it. GlassButton paints through drawGlassKey, which hands accent
 * keys to drawAccentKey.
 */
#include "kit/ui/GlassOverlay.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"

#include <algorithm>
#include <vector>

namespace vellun
{
namespace
{
// A rounded-rectangle outline one pixel in from the area's edges, corner `corner`.
void strokeInnerEdge (juce::Graphics& g, juce::Rectangle<float> area, float corner, float thickness)
{
    // The half-pixel offset puts a 1 px stroke on the first pixels inside the area instead of
    // across its edge; sizes never go negative.
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, std::max (0.0f, area.getWidth() - 1.0f),
                            std::max (0.0f, area.getHeight() - 1.0f), corner, thickness);
}

// Box blur of radius 4 (window 9) over one line of `count` pixels whose first byte is `first` and
// whose pixels lie `step` bytes apart; `channels` bytes per pixel. `scratch` holds count * 4 ints.
void blurLine (juce::uint8* first, int count, int step, int channels, std::vector<int>& scratch)
{
    // Clamping repeats the end pixels: at i = 0 the window holds the first pixel five times (k =
    // -4..0).
    auto at = [&] (int i, int c) -> int {
        i = std::clamp (i, 0, count - 1);
        return first[i * step + c];
    };
    for (int c = 0; c < channels; ++c)
    {
        int sum = 0;
        for (int k = -4; k <= 4; ++k)
            sum += at (k, c);
        // Sliding window: store the mean of pixels i-4..i+4, then add i+5 and drop i-4 for the
        // next pixel; the division truncates.
        for (int i = 0; i < count; ++i)
        {
            scratch[(size_t) (i * 4 + c)] = sum / 9;
            sum += at (i + 5, c) - at (i - 4, c);
        }
    }
    // Results wait in scratch because the sliding sum still reads pixels behind i; writing in
    // place would feed blurred values back in.
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            first[i * step + c] = (juce::uint8) scratch[(size_t) (i * 4 + c)];
}
} // namespace

//==============================================================================
GlassOverlay::CloseButton::CloseButton() : juce::Button ("close")
{
    // Button's own setter: the key then makes no tooltip of its own from its name.
    setTooltip ("Close");
}

// On the 28 x 28 key from resized, w = h = 27, so a = b = 8 and the cross spans 10..18; pressing
// lowers it half a pixel.
void GlassOverlay::CloseButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = std::max (0.0f, (float) getWidth() - 1.0f);
    const float h = std::max (0.0f, (float) getHeight() - 1.0f);
    g.setColour (whiteWithAlpha (highlighted ? 0.16f : 0.1f));
    g.fillEllipse (0.5f, 0.5f, w, h);
    g.setColour (whiteWithAlpha (0.2f));
    g.drawEllipse (0.5f, 0.5f, w, h, 1.0f);

    const float o = down ? 0.5f : 0.0f;
    const float a = std::max (0.0f, w - 19.0f);
    const float b = std::max (0.0f, h - 19.0f);
    g.setColour (palette::paper);
    g.drawLine (10.0f, 10.0f + o, 10.0f + a, 10.0f + o + b, 1.6f);
    g.drawLine (10.0f + a, 10.0f + o, 10.0f, 10.0f + o + b, 1.6f);
}

//==============================================================================
GlassOverlay::GlassOverlay (juce::Component& parent, std::unique_ptr<juce::Component> contentToShow,
                            juce::Point<int> size, std::function<void()> closeRequest)
    : content (std::move (contentToShow)), contentSize (size), onClose (std::move (closeRequest))
{
    // The snapshot is taken only here; the backdrop does not follow later changes in the parent.
    backdrop = makeFrostedBackdrop (parent.createComponentSnapshot (parent.getLocalBounds(), true, 1.0f));

    if (content != nullptr)
        addAndMakeVisible (*content);
    addAndMakeVisible (closeButton);

    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    // Needed for keyPressed to receive Escape.
    setWantsKeyboardFocus (true);
}

GlassOverlay::~GlassOverlay() = default;

void GlassOverlay::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // Half-open test: for a card at x 100, width 400, x 499 is inside and x 500 outside.
    const bool outside = p.x < card.getX() || p.y < card.getY() || p.x >= card.getX() + card.getWidth()
                         || p.y >= card.getY() + card.getHeight();
    if (outside && onClose)
        onClose();
}

void GlassOverlay::paint (juce::Graphics& g)
{
    g.fillAll (blackWithAlpha (0.35f));

    const auto area = card.toFloat();
    juce::Path path;
    path.addRoundedRectangle (area, 16.0f);
    // The shadow goes down before the card fills, so the card covers its inner part.
    juce::DropShadow (blackWithAlpha (0.45f), 30, { 0, 8 }).drawForPath (g, path);

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (backdrop.isValid())
    {
        // The backdrop is a quarter-size picture of the parent the overlay covers, so an 800 px
        // overlay over a 200 px backdrop scales by 4 and lines the picture up again.
        const auto stretch = juce::AffineTransform::scale ((float) getWidth() / (float) backdrop.getWidth(),
                                                           (float) getHeight() / (float) backdrop.getHeight());
        g.setFillType (juce::FillType (backdrop, stretch));
        g.fillPath (path);
    }

    // Navy at 0.86 over the picture lets only a trace of the frosted editor show through.
    g.setColour (palette::navy.withAlpha (0.86f));
    g.fillPath (path);

    g.setGradientFill (juce::ColourGradient (whiteWithAlpha (0.06f), 0.0f, area.getY(), whiteWithAlpha (0.0f), 0.0f,
                                             area.getBottom(), false));
    g.fillPath (path);

    g.setColour (whiteWithAlpha (0.14f));
    strokeInnerEdge (g, area, 16.0f, 1.0f);
}

bool GlassOverlay::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown()
        && ! mods.isAltDown() && onClose)
    {
        onClose();
        return true;
    }
    return false;
}

void GlassOverlay::resized()
{
    // Integer centring: a 1000 x 700 overlay with 640 x 480 content puts the card at (180, 110).
    card = { getWidth() / 2 - contentSize.x / 2, getHeight() / 2 - contentSize.y / 2, contentSize.x, contentSize.y };
    if (content != nullptr)
        content->setBounds (card);
    // 42 = 14 px margin + 28 px key, so the key sits 14 px in from the card's top and right.
    closeButton.setBounds (card.getX() + card.getWidth() - 42, card.getY() + 14, 28, 28);
}

//==============================================================================
GlassButton::GlassButton (const juce::String& text) : juce::Button (text)
{
    // The Button constructor only names the component; paintButton draws the button text set here.
    setButtonText (text);
}

void GlassButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const juce::Rectangle<float> area (1.0f, 1.0f, (float) std::max (0, getWidth() - 2),
                                       (float) std::max (0, getHeight() - 2));
    drawGlassKey (g, area, getButtonText(), highlighted, down, isEnabled(), accent, active, 14.0f);
}

namespace
{
void drawKeyText (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool down,
                  juce::Colour colour, float alphaFactor, float textHeight)
{
    g.setColour (colour.withMultipliedAlpha (alphaFactor));
    g.setFont (fonts::font (2, textHeight, 0.08f));
    // Pressed keys drop their text one pixel; false asks for no ellipsis on text too wide.
    g.drawText (text, down ? area.translated (0.0f, 1.0f) : area, juce::Justification::centred, false);
}
} // namespace

void drawAccentKey (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool highlighted,
                    bool down, bool enabled, juce::Colour colour, float textHeight)
{
    // Disabled keys draw fill, edge and text at 0.4 of their alpha.
    const float f = enabled ? 1.0f : 0.4f;
    auto fill = colour;
    if (highlighted)
        fill = fill.brighter (0.12f);
    if (down)
        fill = fill.darker (0.15f);
    g.setColour (fill.withMultipliedAlpha (f));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (whiteWithAlpha (0.18f * f));
    strokeInnerEdge (g, area, 6.0f, 1.0f);
    // Text colour comes from the unmodified colour, so it does not flip as the key is hovered or
    // pressed.
    drawKeyText (g, area, text, down, textOnColour (colour), f, textHeight);
}

void drawGlassKey (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool highlighted,
                   bool down, bool enabled, bool accent, bool active, float textHeight)
{
    if (accent)
    {
        // Accent keys ignore active; the accent is read on each paint, so a new one shows at the
        // next repaint.
        drawAccentKey (g, area, text, highlighted, down, enabled, accentColour(), textHeight);
        return;
    }
    const float f = enabled ? 1.0f : 0.4f;
    // Active outranks hover: 0.16, 0.1 or 0.06; a disabled active key fills at 0.16 x 0.4 = 0.064.
    g.setColour (whiteWithAlpha ((active ? 0.16f : highlighted ? 0.1f : 0.06f) * f));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (whiteWithAlpha ((active ? 0.32f : 0.18f) * f));
    strokeInnerEdge (g, area, 6.0f, 1.0f);
    drawKeyText (g, area, text, down, active ? palette::paper : palette::paper.withAlpha (0.88f), f, textHeight);
}

void drawGlassPanel (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (palette::night.withAlpha (0.55f));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (whiteWithAlpha (0.1f));
    strokeInnerEdge (g, area, 6.0f, 1.0f);
}

void styleTextEditor (juce::TextEditor& editor, const juce::String& placeholder, bool leftIcon)
{
    editor.setFont (fonts::font (1, 15.0f, 0.02f));
    editor.setTextToShowWhenEmpty (placeholder, palette::steel2);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::textColourId, palette::paper);
    editor.setColour (juce::TextEditor::highlightColourId, whiteWithAlpha (0.2f));
    editor.setColour (juce::CaretComponent::caretColourId, palette::paper);
    // Left then top indent: 32 px leaves room for an icon, 10 px otherwise.
    editor.setIndents (leftIcon ? 32 : 10, 7);
}

//==============================================================================
juce::Image shrinkImage (const juce::Image& source, int width, int height)
{
    // An invalid source gives a transparent image of the clamped size.
    width = std::max (1, width);
    height = std::max (1, height);
    if (! source.isValid())
        return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

    // An ARGB software image gives BitmapData four bytes per pixel at direct addresses, as the
    // averaging loop reads them.
    juce::Image current = juce::SoftwareImageType().convert (source.convertedToFormat (juce::Image::ARGB));

    // 1600 x 1000 down to 400 x 250 halves twice, to 800 x 500 and 400 x 250, and returns with no
    // resampling; odd sizes lose their last row or column.
    while (current.getWidth() >= 2 * width && current.getHeight() >= 2 * height)
    {
        const int hw = current.getWidth() / 2, hh = current.getHeight() / 2;
        juce::Image half (juce::Image::ARGB, hw, hh, false, juce::SoftwareImageType());
        {
            const juce::Image::BitmapData in (current, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData out (half, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < hh; ++y)
                for (int x = 0; x < hw; ++x)
                {
                    const juce::uint8* a = in.getPixelPointer (2 * x, 2 * y);
                    const juce::uint8* b = in.getPixelPointer (2 * x + 1, 2 * y);
                    const juce::uint8* c = in.getPixelPointer (2 * x, 2 * y + 1);
                    const juce::uint8* d = in.getPixelPointer (2 * x + 1, 2 * y + 1);
                    juce::uint8* o = out.getPixelPointer (x, y);
                    for (int k = 0; k < 4; ++k)
                        o[k] = (juce::uint8) ((a[k] + b[k] + c[k] + d[k] + 2) >> 2);
                }
        }
        current = half;
    }

    if (current.getWidth() == width && current.getHeight() == height)
        return current;

    // Resampling covers a last factor below two: 1000 to 300 halves once to 500, then draws 500
    // into 300.
    juce::Image result (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (result);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (current, 0, 0, width, height, 0, 0, current.getWidth(), current.getHeight());
    return result;
}

void blurImage (juce::Image& image)
{
    if (! image.isValid())
        return;
    const int w = image.getWidth(), h = image.getHeight();
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    // At most four channels, matching scratch's four ints per pixel; in ARGB the alpha is blurred
    // too.
    const int channels = std::min (4, data.pixelStride);
    std::vector<int> scratch ((size_t) std::max (w, h) * 4);

    for (int y = 0; y < h; ++y)
        blurLine (data.getLinePointer (y), w, data.pixelStride, channels, scratch);
    // Columns step by lineStride, so the same blurLine walks down the image.
    for (int x = 0; x < w; ++x)
        blurLine (data.getPixelPointer (x, 0), h, data.lineStride, channels, scratch);
}

juce::Image makeFrostedBackdrop (const juce::Image& picture)
{
    if (! picture.isValid())
        return {};
    // At quarter size a radius-4 blur spans about 16 pixels of the picture, and each pass touches
    // a sixteenth of the pixels.
    auto backdrop = shrinkImage (picture, std::max (1, picture.getWidth() / 4), std::max (1, picture.getHeight() / 4));
    for (int pass = 0; pass < 3; ++pass)
        blurImage (backdrop);
    return backdrop;
}
} // namespace vellun
