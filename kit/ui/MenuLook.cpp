/*
 * Draws every pop-up menu in the kit. The framework calls the overridden draw and size methods,
 * and these funnel all row, header and panel drawing through the static drawMenuPanel and
 * drawMenuText. Text is drawn and measured in one font, always upper-cased, so measured widths
 * match drawn rows. TipRow is a custom menu component that asks its resolved look to draw the item
 * it holds as an ordinary row. withTip swaps such a row into an item, and menuItem and subMenuItem
 * build items driven by actions or sub-menus rather than by IDs.
 */
#include "kit/ui/MenuLook.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"

#include <cmath>

namespace vellun
{
namespace
{
constexpr float itemTextHeight = 11.5f;
constexpr float rightTextHeight = 10.0f;
constexpr float headerTextHeight = 9.0f;
// Removed from both the left and the right of a row or header by textArea.
constexpr float textInset = 9.0f;

// One font serves drawing, getPopupMenuFont and the width measurement in
// getIdealPopupMenuItemSizeWithOptions, so sizes agree with what is drawn.
juce::Font menuFont (float height) { return fonts::font (2, height, 0.12f); }

juce::Rectangle<float> textArea (juce::Rectangle<float> area)
{
    // Width and height are clamped at zero: a row narrower than 18 px (2 × 9) would otherwise get
    // a negative text width.
    return { area.getX() + textInset, area.getY(), std::max (0.0f, area.getWidth() - 2.0f * textInset),
             std::max (0.0f, area.getHeight()) };
}

const juce::String& subMenuArrow()
{
    // A function-local static, built once and returned by reference, so rows with sub-menus do not
    // rebuild it on every paint.
    static const juce::String arrow = juce::String::fromUTF8 ("\xe2\x96\xb8"); // ▸
    return arrow;
}
} // namespace

MenuLook::MenuLook()
{
    setColour (juce::PopupMenu::backgroundColourId, palette::indigo.withAlpha ((juce::uint8) 0xE6));
    setColour (juce::PopupMenu::textColourId, palette::paper);
    setColour (juce::PopupMenu::highlightedTextColourId, palette::butter);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x0DFFFFFFu));
}

void MenuLook::drawMenuText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                             juce::Justification justification, juce::Colour colour, float height)
{
    // Both passes draw an upper-cased copy; the caller's string keeps its case.
    const auto upper = text.toUpperCase();
    g.setFont (menuFont (height));

    const float shadowAlpha = colour.getFloatAlpha() * 0.55f;
    // The shadow alpha is 55% of the text alpha, clamped to 0–255 before the byte cast. Opaque
    // text gives 0.55 × 255 ≈ 140; text at alpha 0x66 (0.4) gives 0.22 × 255 ≈ 56.
    const auto shadowByte = shadowAlpha <= 0.0f ? 0 : shadowAlpha >= 1.0f ? 255 : juce::roundToInt (shadowAlpha * 255.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) shadowByte));
    g.drawText (upper, area.translated (0.0f, -1.0f), justification, true);

    g.setColour (colour);
    g.drawText (upper, area, justification, true);
}

void MenuLook::drawMenuPanel (juce::Graphics& g, float x, float y, float w, float h)
{
    juce::Path shape;
    // Inset 1 px on every side, so the outline strokes drawn later fall inside the bounds;
    // negative sizes clamp to zero.
    shape.addRoundedRectangle (x + 1.0f, y + 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f), 6.0f);

    {
        // The clip to the rounded shape holds only for the fills. It is restored before the
        // outline strokes, which lie on and just outside the shape's edge.
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (shape);

        g.setGradientFill (juce::ColourGradient (juce::Colour (0xD9222D48u), 0.0f, y,
                                                 juce::Colour (0xE6172036u), 0.0f, y + h, false));
        g.fillRect (x, y, w, h);

        // Scan lines on every other row.
        g.setColour (juce::Colour (0x06FFFFFFu));
        // Starting at y + 1 and stepping 2 px fills every odd row: with h = 6, rows y + 1, y + 3
        // and y + 5 get a line.
        for (float r = y + 1.0f; r < y + h; r += 2.0f)
            g.fillRect (x, r, w, 1.0f);

        // The gloss runs from the top-left corner to a point 0.4 w across and 0.28 w down. Both
        // are scaled by the width, so the angle is the same for any panel width; the stop at 0.55
        // leaves a faint tail.
        juce::ColourGradient gloss (juce::Colour (0x14FFFFFFu), x, y,
                                    juce::Colour (0x00FFFFFFu), x + 0.4f * w, y + 0.28f * w, false);
        gloss.addColour (0.55, juce::Colour (0x05FFFFFFu));
        g.setGradientFill (gloss);
        g.fillRect (x, y, w, h);

        g.setColour (juce::Colour (0x54FFFFFFu));
        // A 1 px highlight along the top edge, inset 4 px at each end.
        g.fillRect (x + 4.0f, y + 1.0f, w - 8.0f, 1.0f);
    }

    g.setColour (palette::night);
    // The outer dark stroke sits on the half-pixel so a 1 px line covers whole pixels. The faint
    // inner stroke is 1 px further in, and each radius is adjusted to stay concentric with the 6
    // px shape.
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), 6.5f, 1.0f);
    g.setColour (juce::Colour (0x21FFFFFFu));
    g.drawRoundedRectangle (x + 1.5f, y + 1.5f, std::max (0.0f, w - 3.0f), std::max (0.0f, h - 3.0f), 5.5f, 1.0f);
}

void MenuLook::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                   const juce::PopupMenu::Options&)
{
    // The options are ignored, so every menu gets the same panel over the window's full size.
    drawMenuPanel (g, 0.0f, 0.0f, (float) width, (float) height);
}

void MenuLook::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& intArea, bool highlighted,
                                             const juce::PopupMenu::Item& item, const juce::PopupMenu::Options&)
{
    const auto area = intArea.toFloat();
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (item.isSeparator)
    {
        // Floored so the dark line and the light line under it land on whole rows: with y = 0 and
        // h = 9 they sit at rows 4 and 5.
        const float m = std::floor (y + h * 0.5f);
        g.setColour (juce::Colour (0x87000000u));
        g.fillRect (x + 6.0f, m, w - 12.0f, 1.0f);
        g.setColour (juce::Colour (0x12FFFFFFu));
        g.fillRect (x + 6.0f, m + 1.0f, w - 12.0f, 1.0f);
        return;
    }

    // Ticked wins over hover. A ticked row keeps its dark fill and amber bar when highlighted, and
    // a disabled, unticked row never gets the hover fill.
    if (item.isTicked)
    {
        g.setColour (juce::Colour (0x38000000u));
        g.fillRect (area);
        g.setColour (palette::amber);
        g.fillRect (x, y, 2.0f, h);
    }
    else if (highlighted && item.isEnabled)
    {
        g.setColour (juce::Colour (0x0DFFFFFFu));
        g.fillRect (area);
    }

    // Disabled wins over ticked, so a disabled ticked row shows dimmed text over its amber bar.
    const auto colour = ! item.isEnabled ? palette::mist.withAlpha ((juce::uint8) 0x66)
                        : item.isTicked  ? palette::butter
                                         : palette::paper;
    // The item text and the right-hand column share one inset area, justified left and right
    // respectively.
    const auto text = textArea (area);
    drawMenuText (g, item.text, text, juce::Justification::centredLeft, colour, itemTextHeight);

    auto right = item.shortcutKeyDescription;
    // A sub-menu appends the arrow to any right text, so "OFF" becomes "OFF ▸"; with no right
    // text, only the arrow shows.
    if (item.subMenu != nullptr)
        right = right.isEmpty() ? subMenuArrow() : right + " " + subMenuArrow();

    if (right.isNotEmpty())
    {
        // Only the exact, case-sensitive "ON" is highlighted. The test runs before upper-casing,
        // so "on" stays dim even though it is drawn as "ON".
        const auto rightColour = right == "ON" ? palette::butter : palette::mist.withAlpha ((juce::uint8) 0x8C);
        drawMenuText (g, right, text, juce::Justification::centredRight, rightColour, rightTextHeight);
    }
}

void MenuLook::drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                      const juce::String& sectionName,
                                                      const juce::PopupMenu::Options&)
{
    // Headers use the row inset, a smaller height and the secondary colour, with no background
    // behind them.
    drawMenuText (g, sectionName, textArea (area.toFloat()), juce::Justification::centredLeft, palette::mist,
                  headerTextHeight);
}

juce::Font MenuLook::getPopupMenuFont() { return menuFont (itemTextHeight); }

void MenuLook::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool separator, int,
                                                     int& idealWidth, int& idealHeight,
                                                     const juce::PopupMenu::Options&)
{
    if (separator)
    {
        idealWidth = 50;
        idealHeight = 9;
        return;
    }
    // The width is the upper-cased text width plus 90 px, for the insets and the right column; a
    // 60 px text gives 150. The standard height is ignored: every text row is 21 px.
    idealWidth = juce::roundToInt (juce::GlyphArrangement::getStringWidth (menuFont (itemTextHeight),
                                                                           text.toUpperCase()))
                 + 90;
    idealHeight = 21;
}

int MenuLook::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) { return 10; }

//==============================================================================
TipRow::TipRow() : juce::PopupMenu::CustomComponent (true) {}

void TipRow::paint (juce::Graphics& g)
{
    // getLookAndFeel resolves up the parent chain, so the row is drawn by the menu's look. Default
    // options are enough because that draw ignores them.
    getLookAndFeel().drawPopupMenuItemWithOptions (g, getLocalBounds(), isItemHighlighted() && item.isEnabled, item,
                                                   juce::PopupMenu::Options());
}

void TipRow::fillEntry()
{
    // Bounds are set only when they differ. setBounds triggers resized and moved, which call back
    // here, and this check ends that loop.
    if (auto* entry = getParentComponent())
        if (getBounds() != entry->getLocalBounds())
            setBounds (entry->getLocalBounds());
}

void TipRow::resized() { fillEntry(); }
void TipRow::moved() { fillEntry(); }
void TipRow::parentSizeChanged() { fillEntry(); }

void TipRow::getIdealSize (int& idealWidth, int& idealHeight)
{
    // Measured as a non-separator through the same look, so the row gets the 21 px height and the
    // text width of an ordinary row.
    getLookAndFeel().getIdealPopupMenuItemSizeWithOptions (item.text, false, -1, idealWidth, idealHeight,
                                                           juce::PopupMenu::Options());
}

//==============================================================================
juce::PopupMenu::Item menuItem (juce::String text, juce::String rightText, std::function<void()> action,
                                bool enabled, bool ticked)
{
    juce::PopupMenu::Item item (std::move (text));
    item.shortcutKeyDescription = std::move (rightText);
    item.action = std::move (action);
    item.isEnabled = enabled;
    item.isTicked = ticked;
    return item;
}

juce::PopupMenu::Item subMenuItem (juce::String text, const juce::PopupMenu& subMenu, juce::String rightText)
{
    juce::PopupMenu::Item item (std::move (text));
    // The sub-menu is copied into a heap menu that the item owns, so later changes to subMenu do
    // not reach it.
    item.subMenu = std::make_unique<juce::PopupMenu> (subMenu);
    item.shortcutKeyDescription = std::move (rightText);
    return item;
}

juce::PopupMenu::Item withTip (juce::PopupMenu::Item item, juce::String tooltip)
{
    // Reference-counted: the item's customComponent pointer keeps the row alive after this
    // function returns.
    juce::ReferenceCountedObjectPtr<TipRow> row (new TipRow());
    row->item = item;
    // The copy is taken before the row is attached. Clearing its custom component stops an item
    // passed through withTip twice from carrying the old row inside the new row's drawn entry.
    row->item.customComponent = nullptr;
    row->setTooltip (std::move (tooltip));
    item.customComponent = row;
    return item;
}
} // namespace vellun
