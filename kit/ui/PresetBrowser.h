#pragma once

#include "kit/ui/Alerts.h"
#include "kit/ui/GlassOverlay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace vellun
{
// The kit's preset list, shown inside the glass overlay: a filter column (All, Favourites,
// Recent, Quick Start, the categories, User), a search field, FACTORY and USER source toggles,
// rows with a favourite star, name, category, an optional chip and a settings summary, and the
// keys DELETE, SAVE AS..., LOAD and KEEP OPEN. Everything it lists and does goes through one
// record of callbacks that the product fills; an empty callback counts as absent. The browser
// never deletes itself: `close` asks the owner to remove it later on the message thread.
// Message thread only.
class PresetBrowser : public juce::Component, public juce::TooltipClient, public juce::TextEditor::Listener
{
public:
    // The most the search box takes, in characters: more than any search needs, and little enough
    // that the box lays its text out at once however much is pasted.
    static constexpr int maxSearchCharacters = 128;

    // One row. The browser keys it as "U:" (user) or "F:" (factory) followed by its name.
    struct Item
    {
        bool user = false;
        int index = 0;          // the product's own index; handed back, never read by the browser
        juce::String name;
        juce::String category;
        juce::String description;
        juce::StringArray tags;
        bool hidden = false;    // a factory preset on the product's hidden list
        int starter = -1;       // position in the quick-start list, -1 for none
        juce::String summary;   // one line of the preset's main settings
        juce::String chip;      // short label drawn as a coloured chip

        juce::String key() const;
        // Every term occurs, ignoring case, in the name, category, description or the tags
        // joined with single spaces; no terms match everything.
        bool matches (const juce::StringArray& terms) const;
    };

    struct ChipLook
    {
        juce::Colour fill;
        juce::Colour text;
    };

    struct Callbacks
    {
        std::function<std::vector<Item>()> list;
        juce::StringArray categories;
        bool hasStarters = false;
        juce::String chipHeader;
        std::function<ChipLook (const Item&)> chipLook;
        std::function<juce::StringArray()> favourites;
        std::function<void (const juce::StringArray&)> setFavourites;
        std::function<juce::String (const Item&, const juce::String&)> rename;
        int maxNameBytes = 0; // the longest name the rename box takes, in UTF-8 bytes; 0 = no limit
        std::function<bool (const Item&)> remove;
        std::function<void (const Item&)> reveal;
        std::function<juce::String()> currentKey;
        std::function<void (const Item&)> load;
        std::function<void (const Item&)> editMeta;
        std::function<void (const Item&, bool)> hide;
        std::function<juce::StringArray()> recents;
        std::function<void()> saveAs;
        std::function<void()> close;
        std::function<bool()> keepOpen;
        std::function<void (bool)> setKeepOpen;
    };

    explicit PresetBrowser (Callbacks callbacks);
    ~PresetBrowser() override;

    // Reloads items and favourites from the callbacks and recomputes the filter column; the
    // selection and the search text stay.
    void rebuild();

    // The right-click menu of a row; every entry carries its own action.
    juce::PopupMenu rowMenu (const Item& item);

    // Read-only views of the model, for the owner and for checks.
    const std::vector<Item>& getItems() const noexcept { return items; }
    const juce::StringArray& getFilters() const noexcept { return filters; }
    const juce::StringArray& getFavourites() const noexcept { return favourites; }
    const juce::String& getFilter() const noexcept { return filter; }
    const juce::String& getSelectedKey() const noexcept { return selectedKey; }
    int getScroll() const noexcept { return scroll; }
    bool isShowingFactory() const noexcept { return showFactory; }
    bool isShowingUser() const noexcept { return showUser; }
    // The rows to show now: the chosen filter, the search text and the source toggles.
    std::vector<Item> visibleItems() const;
    // The number beside a filter entry (ignores the search and the source toggles).
    int countFor (const juce::String& filterName) const;
    // The search text split into terms: spaces separate, leading "#" is dropped.
    static juce::StringArray searchTerms (const juce::String& text);
    // Rows that fit the current height: max(1, int((height - 212) / 40)).
    int rowsPerPage() const;

    // juce::Component
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    // juce::TooltipClient
    juce::String getTooltip() override;

    // juce::TextEditor::Listener
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;

private:
    void remove (const Item& item);
    void rename (const Item& item);
    juce::StringArray filterList() const;
    std::vector<Item> filterItems (const juce::String& filterName, const juce::String& searchText,
                                   const juce::StringArray& recentKeys) const;
    void toggleFavourite (const Item& item);
    void select (const Item& item);
    const Item* selectedItem() const;
    void loadSelected();
    void updateButtons();
    void setShowFactory (bool show);
    void setShowUser (bool show);
    void setFilter (const juce::String& filterName);

    juce::StringArray recentKeys() const;
    bool keepOpenChoice() const;
    void requestClose();
    int filterRowAt (juce::Point<int> p) const;
    int shownRowAt (juce::Point<int> p) const;
    bool inStarCell (juce::Point<int> p) const;
    void clampScroll();

    Callbacks callbacks;
    std::vector<Item> items;
    juce::StringArray filters;
    juce::StringArray favourites;
    juce::String filter { "All" };
    juce::String selectedKey;
    juce::TextEditor searchBox;
    GlassButton factoryButton { "FACTORY" }, userButton { "USER" }, deleteButton { "DELETE" },
        saveAsButton { "SAVE AS..." }, loadButton { "LOAD" }, keepOpenButton { "KEEP OPEN" };
    bool showFactory = true;
    bool showUser = true;
    bool scrolledToSelection = false;
    int scroll = 0;
    int hoverFilter = -1;
    int hoverRow = -1;
    // The open rename and delete boxes: they close, without their action, when the browser goes.
    OpenAlerts dialogs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};
} // namespace vellun
