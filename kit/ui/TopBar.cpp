/*
 * Lays out and paints the editor's top bar: a cached gradient backdrop, the app icon or a drawn
 * emblem, a wordmark or the title, the preset name box with its source label and an optional
 * badge, and a row of tool keys. The constructor wires each key to a TopBar std::function member
 * through a pointer-to-member table. Setters store state and repaint only on change, the name-box
 * ones just that rectangle. The backdrop image is rebuilt in paint whenever the physical pixel
 * scale or the width changes, or after setTint clears it. Mouse handling hit-tests the name box
 * and the badge in logical coordinates for hover, tooltips and clicks.
 */
#include "kit/ui/TopBar.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"
#include "kit/ui/Parts.h"

#include <cmath>

namespace vellun
{
namespace
{
// Fixed geometry of the bar's left half, in logical pixels.
const juce::Rectangle<float> nameBoxArea { 141.9f, 6.5f, 276.0f, 26.0f };
const juce::Rectangle<float> iconArea { 12.0f, 7.5f, 24.0f, 24.0f };
// Left edge of the previous key; the wordmark may use x 44 up to 50 pixels short of it, so 64
// pixels wide.
constexpr float prevX = 114.0f;
// The gradient spans these rows; any height below them is filled flat.
constexpr float gradientRows = 39.0f;
// Right limit of the name text when no badge is shown.
constexpr float nameTextRight = 407.9f;
constexpr int copyFlashMs = 900;

const char* const presetsTitle = "PRESETS";
const char* const presetsText = "Click the name for the list; the arrows step through.";

// Non-ASCII bytes in the literals are read as UTF-8.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Red, green and blue scaled and truncated, alpha kept.
juce::Colour scaledRgb (juce::Colour c, int num, int den)
{
    // Integer arithmetic truncates: a red of 200 scaled by 5/8 gives 125.
    return juce::Colour ((juce::uint8) (c.getRed() * num / den), (juce::uint8) (c.getGreen() * num / den),
                         (juce::uint8) (c.getBlue() * num / den), c.getAlpha());
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    return juce::GlyphArrangement::getStringWidth (font, text);
}

// The stand-in emblem for a missing app icon, on a 256 × 256 grid: a ring around a lit cell
// with a bar through it.
juce::Path emblemPath()
{
    juce::Path p;
    p.addEllipse (8.0f, 8.0f, 240.0f, 240.0f);
    p.addEllipse (36.0f, 36.0f, 184.0f, 184.0f);
    p.addEllipse (84.0f, 84.0f, 88.0f, 88.0f);
    p.addRoundedRectangle (116.0f, 40.0f, 24.0f, 176.0f, 12.0f);
    p.setUsingNonZeroWinding (false);
    return p;
}
} // namespace

// Every key tooltip and the bar's own tooltip use this title, separator and text form.
juce::String tipText (const char* title, juce::String text)
{
    return juce::String (title) + utf8 (" \xc2\xb7 ") + text;
}

TopBar::TopBar (juce::String titleText) : title (std::move (titleText))
{
    // The callback is a pointer to a member, so the click lambda reads the std::function at click
    // time: callbacks set after construction are used, and an empty one does nothing.
    struct KeySetup
    {
        parts::ToolKey& key;
        const char* glyph;
        float glyphHeight;
        juce::String tip;
        std::function<void()> TopBar::*callback;
    };
    const auto presetsTip = tipText (presetsTitle, presetsText);
    const KeySetup setups[] = {
        { prevKey, "\xe2\x80\xb9", 17.0f, presetsTip, &TopBar::onPrev },
        { nextKey, "\xe2\x80\xba", 17.0f, presetsTip, &TopBar::onNext },
        { defaultKey, "\xe2\x9f\xb2", 14.0f, tipText ("LOAD DEFAULT", "Back to the default preset."), &TopBar::onLoadDefault },
        { saveKey, nullptr, 15.0f, tipText ("SAVE", "Save over your user preset, or as a new one."), &TopBar::onSave },
        { saveAsKey, nullptr, 15.0f, tipText ("SAVE AS", "Save the current settings as a new user preset."), &TopBar::onSaveAs },
        { undoKey, "\xe2\x86\xb6", 15.0f, tipText ("UNDO", "Undo the last change (Ctrl/Cmd+Z)."), &TopBar::onUndo },
        { redoKey, "\xe2\x86\xb7", 15.0f, tipText ("REDO", "Redo the last undone change (Ctrl/Cmd+Y)."), &TopBar::onRedo },
        { slotAKey, nullptr, 15.0f, tipText ("A", "Settings slot A. Click to switch."), nullptr },
        { slotBKey, nullptr, 15.0f, tipText ("B", "Settings slot B. Click to switch."), nullptr },
        { copyKey, nullptr, 15.0f, tipText ("COPY", "Copy the current settings to the other slot."), &TopBar::onCopy },
        { menuButton, "\xe2\x98\xb0", 15.0f,
          tipText ("MENU", "Window size, presets and files, MIDI learn, tooltips, updates, help and about."), &TopBar::onMenu },
    };
    for (const auto& s : setups)
    {
        s.key.glyph = s.glyph;
        s.key.glyphHeight = s.glyphHeight;
        addAndMakeVisible (s.key);
        s.key.setTooltip (s.tip);
        // Slot keys carry no member callback; they are wired below because they pass the slot
        // number.
        if (s.callback != nullptr)
            s.key.onClick = [this, cb = s.callback] {
                if (this->*cb)
                    (this->*cb)();
            };
    }
    slotAKey.onClick = [this] { if (onSlot) onSlot (0); };
    slotBKey.onClick = [this] { if (onSlot) onSlot (1); };

    setSlot (0, utf8 ("A \xe2\x86\x92 B"));
    // Right-hand keys are placed relative to a 900-pixel design width in resized.
    setSize (1000, 40);
}

TopBar::~TopBar() = default;

void TopBar::setPreset (juce::String name, juce::String sourceLabel)
{
    // Unchanged values skip the repaint.
    if (name == presetName && sourceLabel == source)
        return;
    presetName = std::move (name);
    source = std::move (sourceLabel);
    repaintNameBox();
}

void TopBar::setSlot (int newSlot, juce::String label)
{
    slot = newSlot;
    slotAKey.setToggleState (slot == 0, juce::dontSendNotification);
    slotBKey.setToggleState (slot == 1, juce::dontSendNotification);
    copyLabel = std::move (label);
    // While the copy flash is showing, the label is only stored; the delayed restore in showCopied
    // puts copyLabel back afterwards.
    if (copyKey.getButtonText() != "COPIED")
        copyKey.setButtonText (copyLabel);
}

void TopBar::setBadge (juce::String text)
{
    if (text == badge)
        return;
    badge = std::move (text);
    repaintNameBox();
}

void TopBar::setUndoRedoEnabled (bool canUndo, bool canRedo)
{
    undoKey.setEnabled (canUndo);
    redoKey.setEnabled (canRedo);
}

void TopBar::setLogos (std::unique_ptr<juce::Drawable> icon, std::unique_ptr<juce::Drawable> mark)
{
    appIcon = std::move (icon);
    wordmark = std::move (mark);
    repaint();
}

void TopBar::setTint (juce::Colour top, juce::Colour bottom, float amount)
{
    tintTop = top;
    tintBottom = bottom;
    // paint's rebuild uses the tint colours only when tintAmount is not negative, which after this
    // clamp always holds.
    tintAmount = juce::jlimit (0.0f, 1.0f, amount);
    // An invalid image makes the next paint rebuild the backdrop with the new colours.
    background = {};
    backgroundScale = 0.0f;
    repaint();
}

void TopBar::showCopied()
{
    copyKey.setButtonText ("COPIED");
    // The SafePointer makes the delayed restore do nothing once the bar is deleted. A second click
    // inside the 900 ms schedules another restore, and the first one ends the flash early.
    juce::Timer::callAfterDelay (copyFlashMs, [bar = juce::Component::SafePointer<TopBar> (this)] {
        if (bar != nullptr)
            bar->copyKey.setButtonText (bar->copyLabel);
    });
}

juce::Component& TopBar::menuKey() noexcept { return menuButton; }

juce::Rectangle<float> TopBar::badgeBounds() const
{
    // Width is the text width plus 16 of padding, with the right edge fixed at 412.9: text 40 wide
    // gives x 356.9, width 56.
    const float bw = textWidth (fonts::font (2, 10.0f, 0.12f), badge) + 16.0f;
    return { 412.9f - bw, 11.5f, bw, 16.0f };
}

bool TopBar::inNameBox (juce::Point<float> p) const { return nameBoxArea.contains (p); }

// An empty badge is never hit.
bool TopBar::inBadge (juce::Point<float> p) const { return badge.isNotEmpty() && badgeBounds().contains (p); }

void TopBar::repaintNameBox() { repaint (nameBoxArea.getSmallestIntegerContainer()); }

juce::String TopBar::getTooltip()
{
    const auto p = getMouseXYRelative().toFloat();
    // The badge is tested first because it lies inside the name box.
    if (inBadge (p))
        return tipText ("UPDATE", "A newer version is available: what is new, and the download link.");
    if (inNameBox (p))
        return tipText (presetsTitle, presetsText);
    return {};
}

void TopBar::mouseMove (const juce::MouseEvent& e)
{
    const bool inside = inNameBox (e.position);
    setMouseCursor (inside ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (inside != nameHover)
    {
        nameHover = inside;
        repaintNameBox();
    }
}

void TopBar::mouseExit (const juce::MouseEvent& e)
{
    // Moving the point to (-1, -1), outside the name box, clears the hover and the cursor.
    mouseMove (e.withNewPosition (juce::Point<float> (-1.0f, -1.0f)));
}

void TopBar::mouseUp (const juce::MouseEvent& e)
{
    // Right clicks and drags trigger nothing.
    if (e.mods.isRightButtonDown() || e.mouseWasDraggedSinceMouseDown())
        return;
    if (inBadge (e.position))
    {
        if (onBadge)
            onBadge();
    }
    else if (inNameBox (e.position))
    {
        if (onPresetName)
            onPresetName();
    }
}

void TopBar::resized()
{
    const int w = getWidth();
    // Offsets from the 900-pixel design width: at width 1000, slot A's 739.4 becomes 839. Keys
    // left of here stay fixed.
    const auto right = [w] (float x) { return juce::roundToInt ((float) (w - 900) + x); };
    prevKey.setBounds (114, 8, 22, 23);
    nextKey.setBounds (424, 8, 22, 23);
    defaultKey.setBounds (452, 8, 24, 23);
    saveKey.setBounds (482, 8, 40, 23);
    saveAsKey.setBounds (528, 8, 54, 23);
    undoKey.setBounds (588, 8, 28, 24);
    redoKey.setBounds (622, 8, 28, 24);
    slotAKey.setBounds (right (739.4f), 8, 24, 23);
    slotBKey.setBounds (right (769.3f), 8, 24, 23);
    copyKey.setBounds (right (799.2f), 8, 52, 23);
    menuButton.setBounds (right (859.2f), 7, 29, 25);
}

void TopBar::rebuildBackground (float scale)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The image is sized in physical pixels, never below 1 × 1.
    background = juce::Image (juce::Image::ARGB, std::max (1, juce::roundToInt (w * scale)),
                               std::max (1, juce::roundToInt (h * scale)), true);
    {
        juce::Graphics g (background);
        g.addTransform (juce::AffineTransform::scale (scale));

        const bool tinted = tintAmount >= 0.0f;
        const auto top = tinted ? tintTop : palette::navy;
        const auto bottom = tinted ? tintBottom : palette::night;
        juce::ColourGradient gradient (top, 0.0f, 0.0f, bottom, 0.0f, gradientRows, false);
        // The midway colour sits at tintAmount kept within 0.05–0.95: an amount of 0.3 puts it at
        // 30% of the height, so top turns into it over the first 12 rows.
        if (tinted)
            gradient.addColour (juce::jlimit (0.05, 0.95, (double) tintAmount), top.interpolatedWith (bottom, 0.5f));
        g.setGradientFill (gradient);
        g.fillRect (0.0f, 0.0f, w, h);

        // Below the gradient, the bottom colour at 5/8 brightness.
        g.setColour (scaledRgb (bottom, 5, 8));
        g.fillRect (0.0f, gradientRows, w, h - gradientRows);
    }
    // The row count passed is in physical pixels, matching the image.
    parts::shadeGlass (background, juce::roundToInt (scale * gradientRows));
    backgroundScale = scale;
}

void TopBar::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    // Rebuilds when the scale changes, for example on a different display, or when the width no
    // longer matches.
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! background.isValid() || ! juce::approximatelyEqual (s, backgroundScale)
        || background.getWidth() != juce::roundToInt (w * s))
        rebuildBackground (s);
    // The physical-size image is stretched back onto the logical bounds.
    g.drawImage (background, { 0.0f, 0.0f, w, h }, juce::RectanglePlacement::stretchToFit);

    if (appIcon != nullptr)
        appIcon->drawWithin (g, iconArea, juce::RectanglePlacement::centred, 1.0f);
    else
    {
        g.setColour (palette::paper);
        // The 256 grid scaled to 20 pixels and moved to sit inside the icon area.
        g.fillPath (emblemPath(), juce::AffineTransform::scale (20.0f / 256.0f).translated (14.0f, 9.5f));
    }

    if (wordmark != nullptr)
        wordmark->drawWithin (g, { 44.0f, 11.0f, std::max (0.0f, prevX - 50.0f), 17.0f },
                              juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid, 1.0f);
    else
    {
        g.setColour (palette::paper);
        g.setFont (fonts::font (2, 16.0f, 0.08f));
        // Text that does not fit is squeezed horizontally down to 0.7 before it is cut.
        g.drawFittedText (title, { 44, 8, juce::roundToInt (prevX - 50.0f), 23 }, juce::Justification::centredLeft, 1,
                          0.7f);
    }

    juce::Path box;
    box.addRoundedRectangle (nameBoxArea, 3.0f);
    g.setColour (scaledRgb (palette::night, 2, 3));
    g.fillPath (box);
    parts::innerShadow (g, box, juce::Colours::black, 0.0f, 1.0f, 3.0f);
    g.setColour (nameHover ? palette::slate : palette::indigo);
    // The outline is inset half a pixel from the filled box so the 1-pixel stroke sits on whole
    // pixels.
    g.drawRoundedRectangle (142.4f, 7.0f, 275.0f, 25.0f, 3.0f, 1.0f);

    const bool badgeShown = badge.isNotEmpty();
    const auto badgeArea = badgeBounds();
    // The text's right limit: 8 pixels left of the badge, or nameTextRight without one.
    const float r = badgeShown ? badgeArea.getX() - 8.0f : nameTextRight;
    const auto sourceFont = fonts::font (1, 10.0f, 0.12f);
    // The source label is right-aligned ending at r and takes its text width plus 8; an empty
    // label takes no space.
    const float sw = source.isEmpty() ? 0.0f : textWidth (sourceFont, source) + 8.0f;

    g.setColour (palette::dusk);
    g.setFont (sourceFont);
    g.drawText (source, juce::Rectangle<float> (r - sw, 6.5f, sw, 26.0f), juce::Justification::centredRight, false);

    g.setColour (palette::paper);
    g.setFont (fonts::font (1, 12.5f, 0.06f));
    // The name fills from 154.9 to 4 pixels short of the source label and gets an ellipsis when
    // too long.
    g.drawText (parts::oneLine (presetName), juce::Rectangle<float> (154.9f, 6.5f, r - sw - 158.9f, 26.0f),
                juce::Justification::centredLeft, true);

    if (badgeShown)
    {
        const auto [bx, by, bw, bh] = std::make_tuple (badgeArea.getX(), badgeArea.getY(), badgeArea.getWidth(),
                                                       badgeArea.getHeight());
        g.setColour (palette::amber.withAlpha ((juce::uint8) 0x29));
        g.fillRoundedRectangle (badgeArea, 4.0f);
        g.setColour (palette::amber.withAlpha ((juce::uint8) 0x99));
        // Border inset half a pixel; the width and height are clamped so a tiny badge draws
        // nothing negative.
        g.drawRoundedRectangle (bx + 0.5f, by + 0.5f, std::max (bw - 1.0f, 0.0f), std::max (bh - 1.0f, 0.0f), 4.0f, 1.0f);
        const auto badgeFont = fonts::font (2, 10.0f, 0.12f);
        const float tw = textWidth (badgeFont, badge);
        g.setColour (palette::butter);
        g.setFont (badgeFont);
        // The text is centred by its measured width; the extra 4 pixels keep rounding from
        // clipping its last glyph.
        g.drawText (badge, juce::Rectangle<float> (bx + bw / 2.0f - tw / 2.0f, by, tw + 4.0f, bh),
                    juce::Justification::centredLeft, false);
    }
}
} // namespace vellun
