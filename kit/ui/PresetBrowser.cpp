// The preset browser's model: items, filters, search, favourites, selection, the row menu and
// the rename and delete dialogs. Construction, layout, painting and input are in
// PresetBrowserView.cpp.
#include "kit/ui/PresetBrowser.h"

#include "kit/ui/Alerts.h"
#include "kit/ui/FieldLimit.h"
#include "kit/ui/MenuLook.h"

#include <algorithm>

namespace vellun
{
namespace
{
// The fixed filter names. "User" is always placed last, and the "Init" category is kept out of
// both the filter list and the hide menu.
const juce::String allFilter { "All" }, favouritesFilter { "Favourites" }, recentFilter { "Recent" },
    quickStartFilter { "Quick Start" }, userFilter { "User" }, initCategory { "Init" };
} // namespace

juce::String PresetBrowser::Item::key() const
{
    // Factory and user presets get different prefixes, so two presets named "Pad" stay apart as
    // "F:Pad" and "U:Pad" in selection, favourites and recents.
    return (user ? "U:" : "F:") + name;
}

bool PresetBrowser::Item::matches (const juce::StringArray& terms) const
{
    // Each term must appear, ignoring case, in the name, category, description or tags. With no
    // terms, every item matches.
    const auto joinedTags = tags.joinIntoString (" ");
    for (const auto& term : terms)
        if (! name.containsIgnoreCase (term) && ! category.containsIgnoreCase (term)
            && ! description.containsIgnoreCase (term) && ! joinedTags.containsIgnoreCase (term))
            return false;
    return true;
}

juce::StringArray PresetBrowser::searchTerms (const juce::String& text)
{
    juce::StringArray pieces, terms;
    // The text is split on spaces with no quoting. Leading '#' marks are stripped, so "#warm pad"
    // searches for "warm" and "pad", and a lone "#" is dropped.
    pieces.addTokens (text.trim(), " ", "");
    for (const auto& piece : pieces)
    {
        const auto term = piece.trimCharactersAtStart ("#").trim();
        if (term.isNotEmpty())
            terms.add (term);
    }
    return terms;
}

juce::StringArray PresetBrowser::filterList() const
{
    // The order is the three fixed filters, then Quick Start when starters exist, then the
    // callback categories, then the factory item categories in item order. Each name appears once;
    // "Init" and empty categories are left out.
    juce::StringArray list { allFilter, favouritesFilter, recentFilter };
    auto addOnce = [&list] (const juce::String& name) {
        if (! list.contains (name))
            list.add (name);
    };
    if (callbacks.hasStarters)
        addOnce (quickStartFilter);
    for (const auto& category : callbacks.categories)
        addOnce (category);
    for (const auto& item : items)
        if (! item.user && item.category.isNotEmpty() && item.category != initCategory)
            addOnce (item.category);
    // Removed and re-added so "User" ends the list even if a category of that name was added
    // earlier.
    list.removeString (userFilter);
    list.add (userFilter);
    return list;
}

std::vector<PresetBrowser::Item> PresetBrowser::filterItems (const juce::String& filterName,
                                                             const juce::String& searchText,
                                                             const juce::StringArray& recent) const
{
    const auto terms = searchTerms (searchText);
    std::vector<Item> result;

    // Recent follows the order of the recent keys, not of the items. Keys with no matching item
    // are skipped, and the search terms still apply.
    if (filterName == recentFilter)
    {
        for (const auto& key : recent)
            for (const auto& item : items)
                if (item.key() == key && item.matches (terms))
                    result.push_back (item);
        return result;
    }

    for (const auto& item : items)
    {
        bool passes;
        if (filterName == allFilter)
            passes = true;
        else if (filterName == favouritesFilter)
            passes = favourites.contains (item.key());
        else if (filterName == quickStartFilter)
            passes = item.starter >= 0;
        else if (filterName == userFilter)
            passes = item.user;
        else
            passes = item.category == filterName;
        if (passes && item.matches (terms))
            result.push_back (item);
    }

    // Quick Start is ordered by starter index; stable_sort keeps item order among equal indices.
    if (filterName == quickStartFilter)
        std::stable_sort (result.begin(), result.end(),
                          [] (const Item& a, const Item& b) { return a.starter < b.starter; });
    return result;
}

juce::StringArray PresetBrowser::recentKeys() const
{
    return callbacks.recents ? callbacks.recents() : juce::StringArray();
}

std::vector<PresetBrowser::Item> PresetBrowser::visibleItems() const
{
    auto shown = filterItems (filter, searchBox.getText(), recentKeys());
    // The factory and user toggles apply after filtering, so they affect what is shown but not
    // countFor.
    shown.erase (std::remove_if (shown.begin(), shown.end(),
                                 [this] (const Item& item) { return item.user ? ! showUser : ! showFactory; }),
                 shown.end());
    return shown;
}

int PresetBrowser::countFor (const juce::String& filterName) const
{
    // Counts ignore both the search text and the factory and user toggles; only the filter
    // applies.
    return (int) filterItems (filterName, {}, recentKeys()).size();
}

int PresetBrowser::rowsPerPage() const
{
    // One page is 40 px per row after 212 px are taken off the height, with at least one row. A
    // height of 612 gives (612 − 212) / 40 = 10 rows.
    return std::max (1, (int) ((getHeight() - 212) / 40.0));
}

void PresetBrowser::clampScroll()
{
    // The largest scroll shows the last full page: 25 items at 10 rows allow 0 to 15. With fewer
    // items than rows, scroll stays at 0.
    scroll = std::clamp (scroll, 0, std::max (0, (int) visibleItems().size() - rowsPerPage()));
}

void PresetBrowser::setShowFactory (bool show)
{
    // At least one of factory and user stays shown: turning factory off while user is already off
    // keeps factory on.
    showFactory = show || ! showUser;
    scroll = 0;
    updateButtons();
}

void PresetBrowser::setShowUser (bool show)
{
    showUser = show || ! showFactory;
    scroll = 0;
    updateButtons();
}

void PresetBrowser::select (const Item& item)
{
    // The selection is stored as a key, not a pointer, so it survives rebuild and is looked up
    // again by selectedItem.
    selectedKey = item.key();
    updateButtons();
}

const PresetBrowser::Item* PresetBrowser::selectedItem() const
{
    // A linear search over all items, filtered or not. It returns null once the key no longer
    // exists, for example after a delete.
    for (const auto& item : items)
        if (item.key() == selectedKey)
            return &item;
    return nullptr;
}

void PresetBrowser::loadSelected()
{
    if (const auto* item = selectedItem(); item != nullptr && callbacks.load)
    {
        const Item copy = *item; // the callback may rebuild the list
        callbacks.load (copy);
    }
    repaint();
}

void PresetBrowser::updateButtons()
{
    const auto* item = selectedItem();
    factoryButton.active = showFactory;
    userButton.active = showUser;
    // Delete is enabled only for a selected user preset; Load for any selection that still exists.
    deleteButton.setEnabled (item != nullptr && item->user);
    loadButton.setEnabled (item != nullptr);
    factoryButton.repaint();
    userButton.repaint();
    repaint();
}

void PresetBrowser::toggleFavourite (const Item& item)
{
    const auto key = item.key();
    // Membership is flipped, and then the whole list is handed to the callback, if one is set.
    if (favourites.contains (key))
        favourites.removeString (key);
    else
        favourites.add (key);
    if (callbacks.setFavourites)
        callbacks.setFavourites (favourites);
    repaint();
}

void PresetBrowser::setFilter (const juce::String& filterName)
{
    // A name missing from the current filter list is ignored, leaving the filter and scroll
    // unchanged.
    if (! filters.contains (filterName))
        return;
    filter = filterName;
    scroll = 0;
    repaint();
}

void PresetBrowser::rebuild()
{
    // Missing callbacks give empty lists. The filter falls back to All when its name vanished,
    // then scroll and buttons are brought in line with the new items.
    items = callbacks.list ? callbacks.list() : std::vector<Item>();
    favourites = callbacks.favourites ? callbacks.favourites() : juce::StringArray();
    filters = filterList();
    if (! filters.contains (filter))
        filter = allFilter;
    clampScroll();
    updateButtons();
}

juce::PopupMenu PresetBrowser::rowMenu (const Item& item)
{
    // Menus run asynchronously: every action checks that the browser still exists.
    juce::Component::SafePointer<PresetBrowser> self (this);
    // The item is captured by value, so an action works on the entry as it was when the menu
    // opened, even after items is rebuilt.
    auto action = [self, item] (std::function<void (PresetBrowser&, const Item&)> run) {
        return [self, item, run = std::move (run)] {
            if (auto* browser = self.getComponent())
                run (*browser, item);
        };
    };

    juce::PopupMenu menu;
    menu.addSectionHeader (item.name);
    // Unlike loadSelected, this loads the clicked row without selecting it.
    menu.addItem (menuItem ("Load", {}, action ([] (PresetBrowser& b, const Item& i) {
                                if (b.callbacks.load)
                                    b.callbacks.load (i);
                                b.repaint();
                            }),
                            true, false));
    menu.addItem (menuItem (favourites.contains (item.key()) ? "Remove from favourites" : "Add to favourites", {},
                            action ([] (PresetBrowser& b, const Item& i) { b.toggleFavourite (i); }), true, false));

    // User presets get edit, rename, delete and reveal. Factory presets offer Hide or Unhide
    // instead, but only with a hide callback and never for Init presets.
    if (item.user)
    {
        menu.addSeparator();
        if (callbacks.editMeta)
            menu.addItem (menuItem ("Edit category / tags...", {}, action ([] (PresetBrowser& b, const Item& i) {
                                        if (b.callbacks.editMeta)
                                            b.callbacks.editMeta (i);
                                    }),
                                    true, false));
        menu.addItem (menuItem ("Rename...", {}, action ([] (PresetBrowser& b, const Item& i) { b.rename (i); }),
                                true, false));
        menu.addItem (menuItem ("Delete...", {}, action ([] (PresetBrowser& b, const Item& i) { b.remove (i); }),
                                true, false));
        if (callbacks.reveal)
            menu.addItem (menuItem ("Show in folder", {}, action ([] (PresetBrowser& b, const Item& i) {
                                        if (b.callbacks.reveal)
                                            b.callbacks.reveal (i);
                                    }),
                                    true, false));
    }
    else if (callbacks.hide && item.category != initCategory)
    {
        menu.addSeparator();
        menu.addItem (menuItem (item.hidden ? "Unhide" : "Hide", {}, action ([] (PresetBrowser& b, const Item& i) {
                                    if (b.callbacks.hide)
                                        b.callbacks.hide (i, ! i.hidden);
                                    b.rebuild();
                                }),
                                true, false));
    }
    return menu;
}

void PresetBrowser::remove (const Item& item)
{
    auto* window = makeAlert (this, &getLookAndFeel(), "Delete preset",
                              "Move \"" + item.name + "\" to the recycle bin?");
    // Delete has no key; only Escape maps to Cancel, so confirming a delete takes a click.
    window->addButton ("Delete", 1, juce::KeyPress());
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<PresetBrowser> self (this);
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([self, item] (int result) {
                                 auto* browser = self.getComponent();
                                 // Only result 1, Delete, proceeds. Cancel, Escape or a destroyed
                                 // browser end here.
                                 if (browser == nullptr || result != 1)
                                     return;
                                 if (browser->callbacks.remove)
                                     browser->callbacks.remove (item);
                                 // The browser is looked up again after the callback, before
                                 // rebuild touches it.
                                 if (auto* still = self.getComponent())
                                     still->rebuild();
                             }),
                             true);
    dialogs.keep (window);
}

void PresetBrowser::rename (const Item& item)
{
    auto* window = makeAlert (this, &getLookAndFeel(), "Rename preset", "New name:");
    // The field starts with the current name.
    window->addTextEditor ("name", item.name, {}, 0);
    if (auto* box = window->getTextEditor ("name"))
        FieldLimit::apply (*box, 0, callbacks.maxNameBytes);
    window->addButton ("Rename", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<PresetBrowser> self (this);
    // A safe pointer to the dialog as well, since the callback reads its text field.
    juce::Component::SafePointer<juce::AlertWindow> dialog (window);
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([self, dialog, item] (int result) {
                                 auto* browser = self.getComponent();
                                 if (browser == nullptr || dialog == nullptr || result != 1)
                                     return;
                                 const auto newName = dialog->getTextEditorContents ("name").trim();
                                 // An empty name, an unchanged name or a missing rename callback
                                 // ends without calling anything.
                                 if (newName.isEmpty() || newName == item.name || ! browser->callbacks.rename)
                                     return;
                                 // Read before the rename, because the key changes with the name.
                                 const bool wasSelected = browser->selectedKey == item.key();
                                 const auto stored = browser->callbacks.rename (item, newName);
                                 // Checked again after the callback, before the browser is used.
                                 if (self == nullptr)
                                     return;
                                 // The callback returns the stored name, which may differ from the
                                 // typed one. Renaming a selected "Pad" stored as "Pad 2" selects
                                 // "U:Pad 2"; an empty result keeps the old key.
                                 if (stored.isNotEmpty() && wasSelected)
                                     browser->selectedKey = "U:" + stored;
                                 browser->rebuild();
                             }),
                             true);
    dialogs.keep (window);
}
} // namespace vellun
