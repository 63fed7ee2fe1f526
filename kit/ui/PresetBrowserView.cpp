// The preset browser's view: construction, layout, painting, mouse, wheel, keyboard, search
// field and tooltips. The model operations are in PresetBrowser.cpp.
#include "kit/ui/PresetBrowser.h"

#include "kit/ui/FieldLimit.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"
#include "kit/ui/Parts.h"

#include <algorithm>

namespace vellun
{
namespace
{
// One text serves both as the editor's placeholder and as its empty-text hint.
const juce::String searchPlaceholder { "Search presets, tags, descriptions..." };

// Painting and hit testing share these positions, so a drawn row and the area that takes its
// clicks always match.
constexpr int listX = 262;      // left edge of the rows
constexpr int firstRowY = 140;  // top of the first shown row
constexpr int rowPitch = 40;    // row height 38 plus a 2-pixel gap
constexpr int rowHeight = 38;
constexpr int filterPitch = 31; // filter row height 29 plus a 2-pixel gap

// The four columns of a row after the star cell, as x and width.
struct Columns
{
    float nameX, nameW, categoryX, categoryW, chipX, chipW, settingsX, settingsW;
};

// `c` is the width left after the 300 pixels of side margins and the 34-pixel star cell, split by
// fraction; the chip column takes 14% only when chips are shown. For example, width 934 with chips
// gives c = 600: name at 296 (204 wide), category at 500 (108), chip at 608 (84) and settings at
// 692 (204). Only the widths are clamped at zero, so below width 334 the x positions move left of
// 296.
Columns columnsFor (int width, bool withChips)
{
    const float c = (float) (width - 300) - 34.0f;
    const float fName = withChips ? 0.34f : 0.4f;
    const float fCategory = withChips ? 0.18f : 0.2f;
    const float fChip = withChips ? 0.14f : 0.0f;
    const float fSettings = 1.0f - fName - fCategory - fChip;
    auto w = [c] (float fraction) { return std::max (0.0f, c * fraction); };
    const float x0 = 296.0f;
    return { x0,
             w (fName),
             x0 + c * fName,
             w (fCategory),
             x0 + c * (fName + fCategory),
             w (fChip),
             x0 + c * (fName + fCategory + fChip),
             w (fSettings) };
}

// Each tag is trimmed, lowercased and prefixed with "#", and blank tags are skipped. The tags are
// then joined with two spaces. For example, "Warm", " " and "Pad " give "#warm  #pad".
juce::String tagText (const juce::StringArray& tags)
{
    juce::StringArray parts;
    for (const auto& tag : tags)
        if (tag.trim().isNotEmpty())
            parts.add ("#" + vellun::parts::oneLine (tag.trim().toLowerCase()));
    return parts.joinIntoString (" ").replace (" #", "  #");
}
} // namespace

// `selectedKey` is taken from `currentKey` before `rebuild`, so the preset in use starts selected.
// The first real layout in `resized` then scrolls it into view.
PresetBrowser::PresetBrowser (Callbacks callbacksToUse) : callbacks (std::move (callbacksToUse))
{
    loadButton.accent = true;

    styleTextEditor (searchBox, searchPlaceholder, true);
    searchBox.setFont (fonts::font (1, 17.0f, 0.02f));
    searchBox.applyFontToAllText (fonts::font (1, 17.0f, 0.02f));
    searchBox.setTextToShowWhenEmpty (searchPlaceholder, palette::mist.withAlpha ((juce::uint8) 191));
    // Caps the search at `maxSearchCharacters` however much is pasted.
    FieldLimit::apply (searchBox, maxSearchCharacters, 0);
    searchBox.addListener (this);
    addAndMakeVisible (searchBox);

    // Each toggle passes false while both sources are shown and true otherwise; what that means
    // for the other source is up to `setShowFactory` and `setShowUser`.
    factoryButton.onClick = [this] { setShowFactory (! (showFactory && showUser)); };
    userButton.onClick = [this] { setShowUser (! (showFactory && showUser)); };
    // Only user presets can be deleted. A copy is passed so the argument stays valid even if
    // `items` is reloaded while `remove` runs.
    deleteButton.onClick = [this] {
        if (const auto* item = selectedItem(); item != nullptr && item->user)
            remove (Item (*item));
    };
    saveAsButton.onClick = [this] {
        if (callbacks.saveAs)
            callbacks.saveAs();
    };
    // LOAD always closes, whatever KEEP OPEN says.
    loadButton.onClick = [this] {
        loadSelected();
        requestClose();
    };
    // The button's state is read back from `keepOpen` after the write, so it shows what the owner
    // stored rather than what was asked for.
    keepOpenButton.onClick = [this] {
        if (callbacks.setKeepOpen)
            callbacks.setKeepOpen (! keepOpenChoice());
        keepOpenButton.active = keepOpenChoice();
        keepOpenButton.repaint();
        repaint();
    };

    keepOpenButton.active = keepOpenChoice();

    // The texts are UTF-8 (the middle dot); a plain char string would be read as ASCII.
    const auto tip = [] (const char* text) { return juce::String::fromUTF8 (text); };
    keepOpenButton.setTooltip (tip ("KEEP OPEN \xc2\xb7 On: a click loads the preset and the list stays open, the arrow "
                                    "keys load as you go. Off: a click loads it and closes the list."));
    factoryButton.setTooltip (tip ("FACTORY \xc2\xb7 Show the factory presets."));
    userButton.setTooltip (tip ("USER \xc2\xb7 Show your own presets."));
    deleteButton.setTooltip (tip ("DELETE \xc2\xb7 Move the selected user preset to the recycle bin."));
    saveAsButton.setTooltip (tip ("SAVE AS \xc2\xb7 Save the current settings as a new user preset."));
    loadButton.setTooltip (tip ("LOAD \xc2\xb7 Load the selected preset and close the list."));

    for (auto* button : { &factoryButton, &userButton, &deleteButton, &saveAsButton, &loadButton })
        addAndMakeVisible (button);
    // KEEP OPEN exists only when the owner can store the choice. Without `setKeepOpen` the button
    // stays hidden, and the footer may use its width.
    addChildComponent (keepOpenButton);
    keepOpenButton.setVisible (static_cast<bool> (callbacks.setKeepOpen));

    // Focus is needed for the arrow keys, Return and Escape in `keyPressed`.
    setWantsKeyboardFocus (true);

    if (callbacks.currentKey)
        selectedKey = callbacks.currentKey();
    rebuild();
}

PresetBrowser::~PresetBrowser()
{
    // The open rename and delete boxes are shut before the listener goes, so none can act on a
    // browser that is being destroyed.
    dialogs.closeAll();
    searchBox.removeListener (this);
}

bool PresetBrowser::keepOpenChoice() const
{
    // A missing `keepOpen` callback counts as off, so clicks close the list.
    return callbacks.keepOpen ? callbacks.keepOpen() : false;
}

void PresetBrowser::requestClose()
{
    if (callbacks.close)
        callbacks.close();
}

//==============================================================================
void PresetBrowser::resized()
{
    // The top row is laid out from the right: USER, then FACTORY 100 to its left, then the search
    // box filling the rest with a 16-pixel gap. The bottom keys follow the same way, 10 pixels
    // apart. For example, width 900 puts USER at 780, FACTORY at 680 and the search at 28, 636
    // wide.
    const int w = getWidth(), h = getHeight();
    userButton.setBounds (w - 120, 58, 92, 34);
    factoryButton.setBounds (userButton.getX() - 100, 58, 92, 34);
    searchBox.setBounds (28, 58, factoryButton.getX() - 44, 34);

    const int bottom = h - 50;
    loadButton.setBounds (w - 138, bottom, 110, 36);
    saveAsButton.setBounds (loadButton.getX() - 134, bottom, 124, 36);
    deleteButton.setBounds (saveAsButton.getX() - 110, bottom, 100, 36);
    keepOpenButton.setBounds (deleteButton.getX() - 134, bottom, 124, 36);

    // Runs once, at the first layout with a real height, so a zero-sized first layout does not use
    // up the flag. The selection becomes the third row; for example, position 7 gives scroll 5,
    // and `clampScroll` then keeps that in range.
    if (! scrolledToSelection && h > 0)
    {
        scrolledToSelection = true;
        const auto shown = visibleItems();
        for (int p = (int) shown.size(); --p >= 0;)
            if (shown[(size_t) p].key() == selectedKey)
            {
                scroll = p - 2;
                break;
            }
    }
    clampScroll();
}

// Each filter entry is 29 pixels high, starting at y = 108 + 31 i, so the 2-pixel gaps hit
// nothing. For example, y = 140 gives entry 1 (139 to 167), and y = 138 gives -1.
int PresetBrowser::filterRowAt (juce::Point<int> p) const
{
    if (p.x < 28 || p.x >= 238)
        return -1;
    for (int i = 0; i < filters.size(); ++i)
        if (p.y >= 108 + filterPitch * i && p.y < 137 + filterPitch * i)
            return i;
    return -1;
}

// Returns the row's index on the page, not in `visibleItems`; callers add `scroll`. The right 38
// pixels, where the scroll thumb is drawn, belong to no row. Rows past the end of the list on a
// short last page also return -1.
int PresetBrowser::shownRowAt (juce::Point<int> p) const
{
    if (p.x < listX || p.x >= getWidth() - 38)
        return -1;
    const int visible = (int) visibleItems().size();
    for (int i = 0; i < rowsPerPage() && scroll + i < visible; ++i)
        if (p.y >= firstRowY + rowPitch * i && p.y < firstRowY + rowHeight + rowPitch * i)
            return i;
    return -1;
}

bool PresetBrowser::inStarCell (juce::Point<int> p) const
{
    // Only x is tested, so it means "on the star" only after `shownRowAt` has found a row. The
    // cell narrows below 34 pixels when the width is under 334.
    return p.x < listX + std::min (34, getWidth() - 300);
}

//==============================================================================
void PresetBrowser::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const float w = (float) W, h = (float) H;
    const auto shown = visibleItems();
    const int pageRows = rowsPerPage();
    const bool withChips = callbacks.chipHeader.isNotEmpty();
    const auto cols = columnsFor (W, withChips);

    // Panel behind the filter column and the list.
    const juce::Rectangle<float> panel (18.0f, 98.0f, w - 36.0f, h - 168.0f);
    g.setColour (palette::night.withAlpha (0.76f));
    g.fillRoundedRectangle (panel, 8.0f);
    g.setGradientFill (juce::ColourGradient (whiteWithAlpha (0.04f), 0.0f, 98.0f, whiteWithAlpha (0.0f), 0.0f, 218.0f,
                                             false));
    g.fillRoundedRectangle (panel, 8.0f);
    g.setColour (whiteWithAlpha (0.08f));
    g.drawRoundedRectangle (18.5f, 98.5f, std::max (0.0f, w - 37.0f), std::max (0.0f, h - 169.0f), 8.0f, 1.0f);
    g.setColour (whiteWithAlpha (0.1f));
    g.fillRect (26.0f, 98.5f, w - 52.0f, 1.0f);

    g.setColour (palette::mist);
    g.setFont (fonts::font (2, 16.0f, 0.3f));
    g.drawText ("PRESETS", juce::Rectangle<float> (28.0f, 22.0f, 300.0f, 22.0f), juce::Justification::centredLeft,
                true);

    // Search field and its magnifier.
    const auto field = searchBox.getBounds().toFloat();
    drawGlassPanel (g, field);
    {
        const float cx = field.getX() + 17.0f, cy = field.getY() + field.getHeight() / 2.0f - 1.0f;
        g.setColour (palette::steel2);
        g.drawEllipse (cx - 6.0f, cy - 6.0f, 12.0f, 12.0f, 1.6f);
        g.drawLine (cx + 4.3f, cy + 4.3f, cx + 8.5f, cy + 8.5f, 1.8f);
    }

    // Filter column.
    for (int i = 0; i < filters.size(); ++i)
    {
        const float y = (float) (108 + filterPitch * i);
        const juce::Rectangle<float> row (28.0f, y, 210.0f, 29.0f);
        // A filter entry is tinted when it is the chosen one (stronger) or when the mouse is over
        // it (fainter).
        const bool chosen = filters[i] == filter;
        if (chosen || i == hoverFilter)
        {
            g.setColour (whiteWithAlpha (chosen ? 0.14f : 0.08f));
            g.fillRoundedRectangle (row, 6.0f);
        }
        g.setFont (fonts::font (1, 18.0f, 0.03f));
        g.setColour (chosen ? palette::paper : palette::paper.withAlpha (0.92f));
        g.drawText (filters[i], juce::Rectangle<float> (40.0f, y, 198.0f, 29.0f), juce::Justification::centredLeft,
                    true);
        g.setFont (fonts::font (1, 16.0f, 0.0f));
        g.setColour (palette::mist.withAlpha (0.8f));
        // The count is right-aligned to end at x 226, inside the 210-pixel entry that starts at
        // 28.
        g.drawText (juce::String (countFor (filters[i])), juce::Rectangle<float> (28.0f, y, 198.0f, 29.0f),
                    juce::Justification::centredRight, true);
    }

    g.setColour (whiteWithAlpha (0.08f));
    g.fillRect (250.0f, 108.0f, 1.0f, h - 180.0f);

    // Column headings.
    g.setFont (fonts::font (2, 14.0f, 0.2f));
    g.setColour (palette::mist.withAlpha (0.85f));
    auto heading = [&g] (const juce::String& text, float x, float width) {
        g.drawText (text, juce::Rectangle<float> (x, 108.0f, std::max (0.0f, width), 26.0f),
                    juce::Justification::centredLeft, true);
    };
    heading ("NAME", cols.nameX + 4.0f, cols.nameW - 4.0f);
    heading ("CATEGORY", cols.categoryX, cols.categoryW);
    if (withChips)
        heading (callbacks.chipHeader, cols.chipX, cols.chipW);
    heading ("SETTINGS", cols.settingsX, cols.settingsW);
    g.setColour (whiteWithAlpha (0.08f));
    g.fillRect (262.0f, 136.0f, w - 300.0f, 1.0f);

    // Rows.
    const float starW = (float) std::min (34, W - 300);
    // Draws at most `pageRows` rows, starting at `scroll`, and stops early at the end of the list.
    for (int i = 0; i < pageRows && scroll + i < (int) shown.size(); ++i)
    {
        const auto& item = shown[(size_t) (scroll + i)];
        const float y = (float) (firstRowY + rowPitch * i);
        const juce::Rectangle<float> row ((float) listX, y, w - 300.0f, (float) rowHeight);

        // The selection outline takes precedence over the hover tint on the same row.
        if (item.key() == selectedKey)
        {
            g.setColour (accentColour().withAlpha (0.3f));
            g.fillRoundedRectangle (row, 6.0f);
            g.setColour (accentColour().withAlpha (0.85f));
            g.drawRoundedRectangle (262.5f, y + 0.5f, std::max (0.0f, w - 301.0f), 37.0f, 6.0f, 1.0f);
        }
        else if (i == hoverRow)
        {
            g.setColour (whiteWithAlpha (0.09f));
            g.fillRoundedRectangle (row, 6.0f);
        }

        const bool starred = favourites.contains (item.key());
        g.setFont (fonts::font (2, 19.0f, 0.0f));
        g.setColour (starred ? palette::amber : palette::steel2.withAlpha (0.8f));
        // The glyph and its colour depend only on whether the row's key is in `favourites`.
        g.drawText (juce::String::fromUTF8 (starred ? "\xe2\x98\x85" : "\xe2\x98\x86"),
                    juce::Rectangle<float> ((float) listX, y, starW, (float) rowHeight), juce::Justification::centred,
                    false);

        g.setFont (fonts::font (1, 19.0f, 0.02f));
        // Hidden factory presets stay listed but at half opacity.
        g.setColour (item.hidden ? palette::paper.withAlpha ((juce::uint8) 128) : palette::paper);
        g.drawText (parts::oneLine (item.name), juce::Rectangle<float> (cols.nameX + 4.0f, y, std::max (0.0f, cols.nameW - 4.0f),
                                                      (float) rowHeight),
                    juce::Justification::centredLeft, true);

        g.setFont (fonts::font (1, 17.0f, 0.03f));
        g.setColour (palette::silver);
        g.drawText (item.category, juce::Rectangle<float> (cols.categoryX, y, cols.categoryW, (float) rowHeight),
                    juce::Justification::centredLeft, true);

        // A chip is drawn only when the owner named the column and the item has a chip. Without
        // `chipLook`, a neutral look is used. The chip is as wide as its text plus 14, but never
        // wider than its column minus 4.
        if (withChips && item.chip.isNotEmpty())
        {
            const auto look = callbacks.chipLook ? callbacks.chipLook (item)
                                                 : ChipLook { whiteWithAlpha (0.12f), palette::paper };
            const auto chipFont = fonts::font (2, 12.5f, 0.12f);
            const float chipW = std::min (cols.chipW - 4.0f,
                                          juce::GlyphArrangement::getStringWidth (chipFont, item.chip) + 14.0f);
            const juce::Rectangle<float> chip (cols.chipX, y + 9.0f, std::max (0.0f, chipW), 20.0f);
            g.setColour (look.fill);
            g.fillRoundedRectangle (chip, 4.0f);
            g.setFont (chipFont);
            g.setColour (look.text);
            g.drawText (item.chip, chip, juce::Justification::centred, false);
        }

        g.setFont (fonts::font (1, 17.0f, 0.03f));
        g.setColour (palette::silver.withAlpha ((juce::uint8) 230));
        g.drawText (item.summary, juce::Rectangle<float> (cols.settingsX, y, std::max (0.0f, cols.settingsW - 8.0f),
                                                         (float) rowHeight),
                    juce::Justification::centredLeft, true);
    }

    if (shown.empty())
    {
        // The empty-list message depends on the filter. Every filter other than the three named
        // gets the generic message.
        const char* text = filter == "Favourites" ? "Click a star to add favourites"
                           : filter == "User"     ? "Save a preset to see it here"
                           : filter == "Recent"   ? "Presets you load show up here"
                                                  : "No presets match";
        g.setFont (fonts::font (1, 17.0f, 0.0f));
        g.setColour (palette::mist);
        g.drawText (text, juce::Rectangle<float> ((float) listX, 140.0f, w - 300.0f, 80.0f),
                    juce::Justification::centred, true);
    }
    else if ((int) shown.size() > pageRows)
    {
        // The thumb is in proportion to the page, at least 24 pixels, and travels over the rows'
        // height. For example, 30 items with 10 rows give a 400-pixel track and a 133.3-pixel
        // thumb; at scroll 20 the thumb ends at 540, the track's bottom. `std::max (1, ...)` keeps
        // the division away from zero.
        const float track = (float) (pageRows * rowPitch);
        const float thumb = std::max (24.0f, track * (float) pageRows / (float) shown.size());
        const float thumbY = (float) firstRowY
                             + (track - thumb) * (float) scroll / (float) std::max (1, (int) shown.size() - pageRows);
        g.setColour (whiteWithAlpha (0.18f));
        g.fillRoundedRectangle (w - 32.0f, thumbY, 3.0f, thumb, 1.5f);
    }

    // Footer.
    int factoryCount = 0, userCount = 0;
    // The footer counts every loaded item, not just the shown ones.
    for (const auto& item : items)
        ++(item.user ? userCount : factoryCount);
    // When KEEP OPEN is shown, the footer text stops 44 pixels before it.
    const float footerW = keepOpenButton.isVisible() ? std::min (520.0f, (float) keepOpenButton.getX() - 44.0f) : 520.0f;
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 20));
    g.fillRect (28.0f, h - 68.0f, w - 56.0f, 1.0f);
    g.setFont (fonts::font (1, 16.0f, 0.03f));
    const auto* selected = selectedItem();
    // A selection with a description or tags shows them in the footer. With tags but no
    // description, the name takes the first line. Otherwise the footer shows the counts and a
    // hint.
    if (selected != nullptr && (selected->description.isNotEmpty() || ! selected->tags.isEmpty()))
    {
        g.setColour (palette::paper.withAlpha ((juce::uint8) 217));
        g.drawText (parts::oneLine (selected->description.isNotEmpty() ? selected->description : selected->name),
                    juce::Rectangle<float> (28.0f, h - 66.0f, footerW, 34.0f), juce::Justification::bottomLeft, true);
        g.setFont (fonts::font (1, 14.0f, 0.04f));
        g.setColour (palette::mist);
        g.drawText (tagText (selected->tags), juce::Rectangle<float> (28.0f, h - 34.0f, footerW, 34.0f),
                    juce::Justification::topLeft, true);
    }
    else
    {
        g.setColour (palette::mist);
        g.drawText (juce::String (factoryCount) + juce::String::fromUTF8 (" factory \xc2\xb7 ") + juce::String (userCount)
                        + juce::String::fromUTF8 (" user \xc2\xb7 Double-click to load"),
                    juce::Rectangle<float> (28.0f, h - 68.0f, footerW, 68.0f), juce::Justification::centredLeft, true);
    }
}

//==============================================================================
void PresetBrowser::mouseMove (const juce::MouseEvent& e)
{
    const int newFilter = filterRowAt (e.getPosition());
    const int newRow = shownRowAt (e.getPosition());
    // Repaints only when the hovered filter or row changes, not on every move.
    if (newFilter != hoverFilter || newRow != hoverRow)
    {
        hoverFilter = newFilter;
        hoverRow = newRow;
        repaint();
    }
}

void PresetBrowser::mouseExit (const juce::MouseEvent&)
{
    hoverFilter = -1;
    hoverRow = -1;
    repaint();
}

void PresetBrowser::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // The filter column is tested first; rows are hit only outside it.
    if (const int f = filterRowAt (p); f >= 0)
    {
        setFilter (filters[f]);
        return;
    }
    const int row = shownRowAt (p);
    if (row < 0)
        return;
    // A copy, because `visibleItems` returns a temporary list.
    const Item item = visibleItems()[(size_t) (scroll + row)];

    if (e.mods.isRightButtonDown())
    {
        select (item);
        auto menu = rowMenu (item);
        menu.setLookAndFeel (&getLookAndFeel());
        // The menu is asynchronous; each entry carries its own action, so nothing waits here for
        // the choice.
        menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition());
        return;
    }
    // A star click toggles the favourite without changing the selection or loading.
    if (inStarCell (p))
    {
        toggleFavourite (item);
        return;
    }
    // A plain click already loads the preset, and closes the list unless KEEP OPEN is on.
    select (item);
    loadSelected();
    if (! keepOpenChoice())
        requestClose();
}

void PresetBrowser::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // The first click of a double-click has already loaded the row. With KEEP OPEN off it has also
    // asked to close, so only the KEEP OPEN case closes here.
    if (e.mods.isRightButtonDown() || shownRowAt (p) < 0 || inStarCell (p))
        return;
    if (keepOpenChoice())
        requestClose();
}

void PresetBrowser::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Each wheel event moves exactly one row whatever its size. A negative `deltaY` scrolls down
    // the list.
    scroll += wheel.deltaY < 0.0f ? 1 : -1;
    clampScroll();
    repaint();
}

bool PresetBrowser::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Keys with modifiers go to the parent.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    const int code = key.getKeyCode();

    if (code == juce::KeyPress::escapeKey)
    {
        // Without a `close` callback, Escape is left to the parent.
        if (! callbacks.close)
            return false;
        callbacks.close();
        return true;
    }

    const auto shown = visibleItems();
    if (shown.empty())
        return false;

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        // If the selection is not among the shown rows, either arrow picks the first row.
        // Otherwise the position moves by one, held at the list's ends.
        int position = -1;
        for (int i = 0; i < (int) shown.size() && position < 0; ++i)
            if (shown[(size_t) i].key() == selectedKey)
                position = i;
        if (position < 0)
            position = 0;
        else
            position = std::clamp (position + (code == juce::KeyPress::upKey ? -1 : 1), 0, (int) shown.size() - 1);

        select (shown[(size_t) position]);
        // With KEEP OPEN on, each arrow press also loads the new selection.
        if (keepOpenChoice())
            loadSelected();
        const int pageRows = rowsPerPage();
        // Scrolls only as far as needed to show the row. For example, with 10 rows per page and
        // scroll 0, moving to position 10 sets scroll to 1.
        if (position > scroll + pageRows - 1)
            scroll = position - pageRows + 1;
        else if (position < scroll)
            scroll = position;
        repaint();
        return true;
    }

    if (code == juce::KeyPress::returnKey)
    {
        // Return loads the selection and closes, whatever KEEP OPEN says.
        loadSelected();
        requestClose();
        return true;
    }
    return false;
}

juce::String PresetBrowser::getTooltip()
{
    if (hoverRow < 0)
        return {};
    const auto shown = visibleItems();
    // `hoverRow` is relative to the page, so `scroll` is added. The index is checked because the
    // list may have shrunk since the hover was recorded.
    const int index = hoverRow + scroll;
    return index < (int) shown.size() ? shown[(size_t) index].description : juce::String();
}

void PresetBrowser::textEditorTextChanged (juce::TextEditor&)
{
    // Any change to the search jumps back to the top, since the old position may be past the end
    // of the new results.
    scroll = 0;
    repaint();
}

void PresetBrowser::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    // Escape in the search box closes the whole browser rather than clearing the text.
    requestClose();
}
} // namespace vellun
