#pragma once

#include "kit/ui/Looks.h"

#include <functional>

namespace vellun
{
// The look of every pop-up menu: a dark, slightly translucent rounded panel with scan lines and
// a gloss, upper-case condensed rows, an amber bar on ticked rows and a right-hand column for
// short texts ("ON", "OFF") and sub-menu arrows. Its background colour is not opaque, so menu
// windows are transparent outside the panel.
class MenuLook : public VellunLookAndFeel
{
public:
    MenuLook();

    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height,
                                             const juce::PopupMenu::Options&) override;
    void drawPopupMenuItemWithOptions (juce::Graphics&, const juce::Rectangle<int>& area, bool highlighted,
                                       const juce::PopupMenu::Item& item, const juce::PopupMenu::Options&) override;
    void drawPopupMenuSectionHeaderWithOptions (juce::Graphics&, const juce::Rectangle<int>& area,
                                                const juce::String& sectionName,
                                                const juce::PopupMenu::Options&) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool separator, int standardHeight,
                                               int& idealWidth, int& idealHeight,
                                               const juce::PopupMenu::Options&) override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;

    // The rounded menu panel over (x, y, w, h); nothing outside the panel is painted.
    static void drawMenuPanel (juce::Graphics&, float x, float y, float w, float h);
    // A menu text: upper case, condensed bold at `height`, over a faint shadow 1 px higher.
    static void drawMenuText (juce::Graphics&, const juce::String& text, juce::Rectangle<float> area,
                              juce::Justification justification, juce::Colour colour, float height);
};

// A menu row that carries its own tooltip and draws the item it holds exactly like the look
// draws an ordinary row. Made by withTip; clicking it triggers the entry.
class TipRow : public juce::PopupMenu::CustomComponent, public juce::SettableTooltipClient
{
public:
    TipRow();

    void paint (juce::Graphics&) override;
    void getIdealSize (int& idealWidth, int& idealHeight) override;
    // The menu insets custom rows by its border on both sides; the row takes back its entry's
    // full width so that it lines up with the ordinary rows around it.
    void resized() override;
    void moved() override;
    void parentSizeChanged() override;

    juce::PopupMenu::Item item; // the drawn entry; has no custom component of its own

private:
    void fillEntry();
};

// An entry that works through its action (no item ID); rightText is the right-hand column.
juce::PopupMenu::Item menuItem (juce::String text, juce::String rightText, std::function<void()> action,
                                bool enabled, bool ticked);
// An entry that opens a copy of subMenu (the copy keeps its look).
juce::PopupMenu::Item subMenuItem (juce::String text, const juce::PopupMenu& subMenu, juce::String rightText);
// The same entry with a TipRow that shows `tooltip` while hovered.
juce::PopupMenu::Item withTip (juce::PopupMenu::Item item, juce::String tooltip);
} // namespace vellun
