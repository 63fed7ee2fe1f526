#pragma once

#include "kit/ui/Parts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vellun
{
// title + " · " + text: the form of every tooltip of the bar.
juce::String tipText (const char* title, juce::String text);

// The 1000 × 40 bar above the product's panel: logos or title at the left, the preset keys and
// the preset-name box (with the source label and the update badge), undo and redo, the A/B slot
// keys with the copy key, and the menu key at the right. The owner fills the callbacks after
// construction; an empty callback leaves its key or area inert.
class TopBar : public juce::Component, public juce::TooltipClient
{
public:
    explicit TopBar (juce::String title);
    ~TopBar() override;

    std::function<void()> onPrev, onNext, onLoadDefault, onSave, onSaveAs, onUndo, onRedo, onCopy, onMenu,
        onPresetName, onBadge;
    std::function<void (int)> onSlot; // 0 from the A key, 1 from the B key

    // Shows the preset name and its source label ("USER", "FILE", "FACTORY"); repaints the name box
    // only when either changed.
    void setPreset (juce::String name, juce::String source);

    // Lights the A (0) or B (1) key and stores the copy key's label; while the copy key reads
    // "COPIED" the new label waits for the flash to end.
    void setSlot (int slot, juce::String copyLabel);

    // The update badge at the right end of the name box; empty = none. Repaints only on change.
    void setBadge (juce::String text);
    const juce::String& getBadge() const noexcept { return badge; }

    void setUndoRedoEnabled (bool canUndo, bool canRedo);

    // Takes both drawables (either may be empty) and drops the previous ones.
    void setLogos (std::unique_ptr<juce::Drawable> appIcon, std::unique_ptr<juce::Drawable> wordmark);

    // Background gradient from top (y 0) to bottom (y 39), with a half-way colour at the amount
    // (clamped to 0.05..0.95 when drawn); a negative amount keeps the default navy to night.
    void setTint (juce::Colour top, juce::Colour bottom, float amount);

    // The copy key reads "COPIED" for 900 ms, then its label again.
    void showCopied();

    // The "☰" key, the anchor of the main menu.
    juce::Component& menuKey() noexcept;

    juce::String getTooltip() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    friend struct TopBarProbe; // tests read the hover flag and the background cache

    juce::Rectangle<float> badgeBounds() const;
    bool inNameBox (juce::Point<float> p) const;
    bool inBadge (juce::Point<float> p) const;
    void repaintNameBox();
    void rebuildBackground (float scale);

    juce::String title;
    juce::String presetName { "Default" };
    juce::String source { "FACTORY" };
    juce::String badge;
    juce::String copyLabel;
    int slot = 0;
    bool nameHover = false;
    std::unique_ptr<juce::Drawable> appIcon;
    std::unique_ptr<juce::Drawable> wordmark;
    juce::Image background;
    float backgroundScale = 0.0f;
    juce::Colour tintTop, tintBottom;
    float tintAmount = -1.0f;

    parts::ToolKey prevKey { "prev", false };
    parts::ToolKey nextKey { "next", false };
    parts::ToolKey defaultKey { "default", false };
    parts::ToolKey saveKey { "SAVE", false };
    parts::ToolKey saveAsKey { "SAVE AS", false };
    parts::ToolKey undoKey { "undo", false };
    parts::ToolKey redoKey { "redo", false };
    parts::ToolKey slotAKey { "A", true };
    parts::ToolKey slotBKey { "B", true };
    parts::ToolKey copyKey { "A > B", false };
    parts::ToolKey menuButton { "menu", false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TopBar)
};
} // namespace vellun
