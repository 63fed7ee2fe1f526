#include "kit/ui/PresetBrowser.h"
#include "kit/ui/MenuLook.h"
#include "kit/ui/PresetPlate.h"

#include "support/CountingLocaleLoads.h"
#include "support/DifferingPixels.h"
#include "support/WindowManagerAtoms.h"
#include "support/MessageLoop.h"
#include "support/ModalAlerts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace
{
using Item = vellun::PresetBrowser::Item;

Item factory (juce::String name, juce::String category, int starter = -1, bool hidden = false,
              juce::String description = {}, juce::StringArray tags = {})
{
    Item item;
    item.name = name;
    item.category = category;
    item.starter = starter;
    item.hidden = hidden;
    item.description = description;
    item.tags = tags;
    item.chip = "PUNCH";
    return item;
}

Item user (juce::String name, juce::String category = "User")
{
    Item item;
    item.user = true;
    item.name = name;
    item.category = category;
    return item;
}

// A small preset list: an Init preset, two categories with starters in reverse list order, a
// hidden factory preset and two user presets.
std::vector<Item> fixtureItems()
{
    return { factory ("Init", "Init"),
             factory ("Vocal Air", "Vocals", 1, false, "Lifts a vocal", { "Bright", "vocal" }),
             factory ("Drum Bus", "Drums", 0, false, "Glue for the drum bus", { "glue" }),
             factory ("Kick Snap", "Drums", -1, true, "Fast kick", { "punch" }),
             factory ("Air Lift", "Vocals", 1),
             user ("Bass"),
             user ("My Drums", "Drums") };
}

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    const auto pos = p.toFloat();
    return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods, juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, pos, now, clicks,
             false };
}

using morvast::test::closeModalAlerts;
using morvast::test::modalAlert;
using morvast::test::pumpPastPosted;
using morvast::test::pumpUntil;

juce::StringArray names (const std::vector<Item>& items)
{
    juce::StringArray result;
    for (const auto& item : items)
        result.add (item.name);
    return result;
}

// Records every callback and answers from a mutable model.
class Browser : public testing::Test
{
protected:
    vellun::PresetBrowser::Callbacks callbacks()
    {
        vellun::PresetBrowser::Callbacks c;
        c.list = [this] { ++listCalls; return items; };
        c.categories = { "Vocals", "Drums", "Mastering" };
        c.hasStarters = true;
        c.chipHeader = "CHARACTER";
        c.favourites = [this] { return storedFavourites; };
        c.setFavourites = [this] (const juce::StringArray& keys) { storedFavourites = keys; ++setFavouritesCalls; };
        c.rename = [this] (const Item& item, const juce::String& to) {
            renames.add (item.name + ">" + to);
            return renameAnswer;
        };
        c.remove = [this] (const Item& item) { removed.add (item.name); return true; };
        c.reveal = [this] (const Item& item) { log.add ("reveal " + item.name); };
        c.currentKey = [this] { return current; };
        c.load = [this] (const Item& item) { loads.add (item.key()); };
        c.editMeta = [this] (const Item& item) { log.add ("edit " + item.name); };
        c.hide = [this] (const Item& item, bool hidden) { log.add ((hidden ? "hide " : "unhide ") + item.name); };
        c.recents = [this] { return recent; };
        c.saveAs = [this] { log.add ("saveAs"); };
        c.close = [this] { ++closes; };
        c.keepOpen = [this] { return keepOpen; };
        c.setKeepOpen = [this] (bool on) { keepOpen = on; };
        return c;
    }

    std::unique_ptr<vellun::PresetBrowser> make (vellun::PresetBrowser::Callbacks c, int width = 1020, int height = 560)
    {
        auto browser = std::make_unique<vellun::PresetBrowser> (std::move (c));
        browser->setBounds (0, 0, width, height);
        return browser;
    }

    std::unique_ptr<vellun::PresetBrowser> make() { return make (callbacks()); }

    static juce::TextEditor& search (vellun::PresetBrowser& b)
    {
        for (auto* child : b.getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                return *editor;
        throw std::runtime_error ("no search field");
    }

    static vellun::GlassButton& button (vellun::PresetBrowser& b, const juce::String& text)
    {
        for (auto* child : b.getChildren())
            if (auto* key = dynamic_cast<vellun::GlassButton*> (child); key != nullptr && key->getButtonText() == text)
                return *key;
        throw std::runtime_error ("no button " + text.toStdString());
    }

    static void chooseFilter (vellun::PresetBrowser& b, const juce::String& name)
    {
        const int i = b.getFilters().indexOf (name);
        ASSERT_GE (i, 0) << name;
        b.mouseDown (mouseAt (b, { 100, 108 + 31 * i + 10 }, juce::ModifierKeys::leftButtonModifier));
        ASSERT_EQ (b.getFilter(), name);
    }

    // A point in shown row `row`: in the star cell or on the name.
    static juce::Point<int> rowPoint (int row, bool star = false) { return { star ? 270 : 400, 140 + 40 * row + 19 }; }

    static void click (vellun::PresetBrowser& b, juce::Point<int> p, int clicks = 1)
    {
        b.mouseDown (mouseAt (b, p, juce::ModifierKeys::leftButtonModifier, clicks));
        if (clicks == 2)
            b.mouseDoubleClick (mouseAt (b, p, juce::ModifierKeys::leftButtonModifier, 2));
    }

    static bool key (vellun::PresetBrowser& b, int code, juce::ModifierKeys mods = {})
    {
        return b.keyPressed (juce::KeyPress (code, mods, 0));
    }

    std::vector<Item> items = fixtureItems();
    juce::StringArray storedFavourites, recent, renames, removed, log, loads;
    juce::String current, renameAnswer;
    bool keepOpen = false;
    int listCalls = 0, setFavouritesCalls = 0, closes = 0;
};

TEST_F (Browser, FilterColumnOrderAndCounts)
{
    auto b = make();
    EXPECT_EQ (b->getFilters(),
               juce::StringArray ({ "All", "Favourites", "Recent", "Quick Start", "Vocals", "Drums", "Mastering", "User" }));
    EXPECT_EQ (b->countFor ("All"), 7);
    EXPECT_EQ (b->countFor ("Drums"), 3); // the user preset of that category counts too
    EXPECT_EQ (b->countFor ("Mastering"), 0);
    EXPECT_EQ (b->countFor ("Quick Start"), 3);
    EXPECT_EQ (b->countFor ("User"), 2);

    // Without starters there is no Quick Start; categories only factory items carry are added
    // after the given ones (not Init); "User" given as a category still goes last; without user
    // presets "User" is still there and lists nothing.
    auto c = callbacks();
    c.hasStarters = false;
    c.categories = { "User", "Bass" };
    items = { factory ("Init", "Init"), factory ("Tape", "Mix Bus"), factory ("Crush", "Drums") };
    auto other = make (std::move (c));
    EXPECT_EQ (other->getFilters(), juce::StringArray ({ "All", "Favourites", "Recent", "Bass", "Mix Bus", "Drums", "User" }));
    chooseFilter (*other, "User");
    EXPECT_TRUE (other->visibleItems().empty());
    EXPECT_EQ (other->countFor ("Bass"), 0);
}

TEST_F (Browser, SearchTerms)
{
    const struct
    {
        const char* text;
        juce::StringArray terms;
    } cases[] = {
        { "#Drums  bus", { "Drums", "bus" } },
        { "#", {} },
        { "   ", {} },
        { " ##vocal\tair ", { "vocal\tair" } }, // only the space separates
        { "a # b", { "a", "b" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vellun::PresetBrowser::searchTerms (c.text), c.terms) << c.text;
}

// The search folds letter case beyond ASCII and trims Unicode's breaking blanks (U+3000 as a
// Japanese input method types a space) the same whatever C locale the host left the process in:
// in "C" the C library knows ASCII's only, in a UTF-8 locale (Qt and GTK hosts set one) Unicode's.
TEST (PresetBrowserSearch, FoldsLetterCaseTheSameUnderEveryLocale)
{
    const auto u = [] (const char* utf8) { return juce::String::fromUTF8 (utf8); };
    vellun::PresetBrowser::Item item;
    item.name = u ("\xc3\x89") + "clat";
    item.category = "Lead";
    item.description = u ("Sch\xc3\xb6n");
    item.tags = { u ("\xc3\xa4") + "b", u ("\xcf\x83\xce\xbf\xcf\x86") };
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    for (const char* locale : { "C", "C.UTF-8" })
    {
        ASSERT_NE (std::setlocale (LC_ALL, locale), nullptr) << locale;
        for (const auto& term : { u ("\xc3\xa9") + "CLAT", u ("\xc3\x84") + "B", u ("SCH\xc3\x96N"), u ("\xce\xa3\xce\x9f\xce\xa6") })
            EXPECT_TRUE (item.matches ({ term })) << locale << ": " << term;
        EXPECT_FALSE (item.matches ({ u ("\xc3\xb6\xc3\xb6") })) << locale;
        EXPECT_EQ (vellun::PresetBrowser::searchTerms (u ("\xe3\x80\x80#Lead\xe3\x80\x80")), juce::StringArray ({ "Lead" })) << locale;
    }
    std::setlocale (LC_ALL, previous.c_str());
}

TEST_F (Browser, FiltersAndSearchPickTheRows)
{
    storedFavourites = { "F:Drum Bus", "U:Bass", "F:Nowhere" };
    recent = { "U:Bass", "F:Vocal Air", "F:Gone", "U:Bass" };
    auto b = make();
    const struct
    {
        const char* filter;
        const char* search;
        juce::StringArray expected;
    } cases[] = {
        { "All", "", { "Init", "Vocal Air", "Drum Bus", "Kick Snap", "Air Lift", "Bass", "My Drums" } },
        { "All", "#Drums  bus", { "Drum Bus" } }, // both terms, across category and name
        { "All", "BRIGHT", { "Vocal Air" } },     // tags, any letter case
        { "All", "#", { "Init", "Vocal Air", "Drum Bus", "Kick Snap", "Air Lift", "Bass", "My Drums" } },
        { "All", "glue drum", { "Drum Bus" } },   // description and name
        { "Drums", "", { "Drum Bus", "Kick Snap", "My Drums" } },
        { "Favourites", "", { "Drum Bus", "Bass" } },
        { "Recent", "", { "Bass", "Vocal Air", "Bass" } }, // recent order, repeats kept, unknown keys dropped
        { "Recent", "vocal", { "Vocal Air" } },
        { "Quick Start", "", { "Drum Bus", "Vocal Air", "Air Lift" } }, // by starter, ties in list order
        { "User", "", { "Bass", "My Drums" } },
        { "Mastering", "", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.filter) + " / " + c.search);
        chooseFilter (*b, c.filter);
        search (*b).setText (c.search);
        EXPECT_EQ (names (b->visibleItems()), c.expected);
    }

    // What is typed or pasted into the search box comes without control characters.
    chooseFilter (*b, "All");
    search (*b).clear();
    search (*b).insertTextAtCaret (juce::String::fromUTF8 ("ba\bss\x0f\x1d"));
    EXPECT_EQ (search (*b).getText(), "bass");
    EXPECT_EQ (names (b->visibleItems()), juce::StringArray ({ "Bass" }));
}

TEST_F (Browser, SourceTogglesNeverTurnBothOffAndLeaveCountsAlone)
{
    auto b = make();
    auto& factoryKey = button (*b, "FACTORY");
    auto& userKey = button (*b, "USER");
    EXPECT_TRUE (factoryKey.active && userKey.active);

    factoryKey.onClick(); // both on: FACTORY goes off
    EXPECT_FALSE (b->isShowingFactory());
    EXPECT_FALSE (factoryKey.active);
    EXPECT_EQ (names (b->visibleItems()), juce::StringArray ({ "Bass", "My Drums" }));
    userKey.onClick(); // the other source is off: USER stays on
    EXPECT_TRUE (b->isShowingUser());
    factoryKey.onClick(); // back on
    EXPECT_TRUE (b->isShowingFactory());
    userKey.onClick(); // both on: USER goes off
    EXPECT_FALSE (b->isShowingUser());
    factoryKey.onClick(); // USER is off: FACTORY stays on
    EXPECT_TRUE (b->isShowingFactory());
    EXPECT_EQ (b->visibleItems().size(), 5u);

    search (*b).setText ("drum");
    EXPECT_EQ (b->countFor ("All"), 7);
    EXPECT_EQ (b->countFor ("User"), 2);
}

TEST_F (Browser, SelectionEnablesLoadAndDeleteFromTheWholeList)
{
    const struct
    {
        const char* current;
        bool load, remove;
    } cases[] = { { "", false, false }, { "F:Drum Bus", true, false }, { "U:Bass", true, true }, { "U:Gone", false, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.current);
        current = c.current;
        auto b = make();
        EXPECT_EQ (b->getSelectedKey(), c.current);
        EXPECT_EQ (button (*b, "LOAD").isEnabled(), c.load);
        EXPECT_EQ (button (*b, "DELETE").isEnabled(), c.remove);
        // Filtered out of view, the selection still counts.
        chooseFilter (*b, "Mastering");
        EXPECT_EQ (button (*b, "LOAD").isEnabled(), c.load);
    }
}

TEST_F (Browser, ClicksStarsAndDoubleClicksByKeepOpenChoice)
{
    for (bool keep : { false, true })
    {
        SCOPED_TRACE (keep ? "keep open" : "closing");
        keepOpen = keep;
        loads.clear();
        storedFavourites.clear();
        closes = 0;
        auto b = make();

        // A star neither selects nor loads.
        click (*b, rowPoint (2, true));
        EXPECT_EQ (storedFavourites.joinIntoString (","), "F:Drum Bus");
        EXPECT_TRUE (b->getSelectedKey().isEmpty());
        EXPECT_TRUE (loads.isEmpty());
        click (*b, rowPoint (2, true));
        EXPECT_TRUE (storedFavourites.isEmpty());

        click (*b, rowPoint (1));
        EXPECT_EQ (b->getSelectedKey(), "F:Vocal Air");
        EXPECT_EQ (loads, juce::StringArray ({ "F:Vocal Air" }));
        EXPECT_EQ (closes, keep ? 0 : 1);

        closes = 0;
        b->mouseDown (mouseAt (*b, rowPoint (5), juce::ModifierKeys::leftButtonModifier));
        EXPECT_EQ (closes, keep ? 0 : 1);
        b->mouseDoubleClick (mouseAt (*b, rowPoint (5), juce::ModifierKeys::leftButtonModifier, 2));
        EXPECT_EQ (closes, 1); // keep open: the double-click closes; otherwise the press did and it adds nothing
        closes = 0;
        click (*b, rowPoint (1, true), 2); // a double-click on a star never closes
        EXPECT_EQ (closes, 0);
        // A press below the last row or in a gap between rows does nothing.
        loads.clear();
        click (*b, { 400, 140 + 38 });
        click (*b, rowPoint (7));
        EXPECT_TRUE (loads.isEmpty());
    }
}

TEST_F (Browser, KeyboardMovesLoadsAndCloses)
{
    for (bool keep : { false, true })
    {
        SCOPED_TRACE (keep ? "keep open" : "closing");
        keepOpen = keep;
        loads.clear();
        closes = 0;
        current = "F:Init";
        auto b = make();

        EXPECT_TRUE (key (*b, juce::KeyPress::upKey)); // clamped at the top
        EXPECT_EQ (b->getSelectedKey(), "F:Init");
        EXPECT_TRUE (key (*b, juce::KeyPress::downKey));
        EXPECT_EQ (b->getSelectedKey(), "F:Vocal Air");
        EXPECT_EQ (loads.size(), keep ? 2 : 0);
        EXPECT_EQ (closes, 0);
        EXPECT_FALSE (key (*b, juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier));
        EXPECT_FALSE (key (*b, 'a'));

        loads.clear();
        EXPECT_TRUE (key (*b, juce::KeyPress::returnKey)); // Return loads and closes whatever the choice
        EXPECT_EQ (loads, juce::StringArray ({ "F:Vocal Air" }));
        EXPECT_EQ (closes, 1);
        EXPECT_TRUE (key (*b, juce::KeyPress::escapeKey));
        EXPECT_EQ (closes, 2);
    }

    // Nothing visible selected: the first row. An empty list consumes nothing but Escape.
    current = "U:Gone";
    auto b = make();
    EXPECT_TRUE (key (*b, juce::KeyPress::downKey));
    EXPECT_EQ (b->getSelectedKey(), "F:Init");
    chooseFilter (*b, "Mastering");
    EXPECT_FALSE (key (*b, juce::KeyPress::downKey));
    EXPECT_FALSE (key (*b, juce::KeyPress::returnKey));
    EXPECT_TRUE (key (*b, juce::KeyPress::escapeKey));
}

TEST_F (Browser, ScrollFollowsWheelKeysSearchAndTheFirstLayout)
{
    items.clear();
    for (int i = 0; i < 20; ++i)
        items.push_back (factory ("Preset " + juce::String (i), "Drums"));
    current = "F:Preset 10";
    auto b = make();
    EXPECT_EQ (b->rowsPerPage(), 8);
    EXPECT_EQ (b->getScroll(), 8); // the selection shows as the third row

    current = "F:Preset 19";
    auto low = make();
    EXPECT_EQ (low->getScroll(), 12); // as low as the end of the list allows

    const juce::MouseWheelDetails down { 0.0f, -0.5f, false, false, false }, up { 0.0f, 3.0f, false, false, false },
        sideways { 0.4f, 0.0f, false, false, false };
    b->mouseWheelMove (mouseAt (*b, rowPoint (0), {}), down);
    EXPECT_EQ (b->getScroll(), 9);
    b->mouseWheelMove (mouseAt (*b, rowPoint (0), {}), sideways);
    b->mouseWheelMove (mouseAt (*b, rowPoint (0), {}), up);
    EXPECT_EQ (b->getScroll(), 7);
    for (int i = 0; i < 10; ++i)
        b->mouseWheelMove (mouseAt (*b, rowPoint (0), {}), down);
    EXPECT_EQ (b->getScroll(), 12);

    // Moving above the first shown row scrolls up to it; below the last, down to it.
    for (int i = 0; i < 3; ++i)
        key (*b, juce::KeyPress::upKey); // Preset 10 -> 7
    EXPECT_EQ (b->getSelectedKey(), "F:Preset 7");
    EXPECT_EQ (b->getScroll(), 7);
    for (int i = 0; i < 9; ++i)
        key (*b, juce::KeyPress::downKey); // -> 16, the last shown row
    EXPECT_EQ (b->getScroll(), 9);

    // Typing returns to the top (the change message arrives on the message loop).
    search (*b).setText ("Preset", true);
    pumpUntil ([&b] { return b->getScroll() == 0; });
    EXPECT_EQ (b->getScroll(), 0);

    // A filter choice returns to the top as well; a rebuild with fewer rows clamps.
    b->mouseWheelMove (mouseAt (*b, rowPoint (0), {}), down);
    search (*b).setText ({}, juce::dontSendNotification);
    for (int i = 0; i < 20; ++i)
        b->mouseWheelMove (mouseAt (*b, rowPoint (0), {}), down);
    items.resize (10);
    b->rebuild();
    EXPECT_EQ (b->getScroll(), 2);
    chooseFilter (*b, "Drums");
    EXPECT_EQ (b->getScroll(), 0);
}

TEST_F (Browser, ButtonsCallTheirCallbacks)
{
    current = "U:Bass";
    auto b = make();
    button (*b, "SAVE AS...").onClick();
    EXPECT_EQ (log, juce::StringArray ({ "saveAs" }));

    keepOpen = true;
    button (*b, "LOAD").onClick(); // loads and closes even in keep-open mode
    EXPECT_EQ (loads, juce::StringArray ({ "U:Bass" }));
    EXPECT_EQ (closes, 1);

    auto& keep = button (*b, "KEEP OPEN");
    EXPECT_TRUE (keep.isVisible());
    keep.onClick();
    EXPECT_FALSE (keepOpen);
    EXPECT_FALSE (keep.active);
    keep.onClick();
    EXPECT_TRUE (keepOpen);
    EXPECT_TRUE (keep.active);
    EXPECT_TRUE (button (*b, "LOAD").accent);
    EXPECT_FALSE (button (*b, "DELETE").accent);
}

TEST_F (Browser, EmptyCallbacksAreTolerated)
{
    auto b = make (vellun::PresetBrowser::Callbacks {});
    EXPECT_EQ (b->getFilters(), juce::StringArray ({ "All", "Favourites", "Recent", "User" }));
    EXPECT_FALSE (button (*b, "KEEP OPEN").isVisible());
    EXPECT_FALSE (key (*b, juce::KeyPress::escapeKey));
    EXPECT_FALSE (key (*b, juce::KeyPress::downKey));
    for (const char* text : { "FACTORY", "USER", "DELETE", "SAVE AS...", "LOAD", "KEEP OPEN" })
        button (*b, text).onClick();
    b->createComponentSnapshot (b->getLocalBounds());

    // Rows from a list, and nothing else: clicks, stars, keys and the row menu do nothing harmful.
    vellun::PresetBrowser::Callbacks onlyList;
    onlyList.list = [this] { return items; };
    auto listed = make (std::move (onlyList));
    click (*listed, rowPoint (0, true));
    EXPECT_EQ (listed->getFavourites(), juce::StringArray ({ "F:Init" }));
    click (*listed, rowPoint (1));
    click (*listed, rowPoint (1), 2);
    EXPECT_TRUE (key (*listed, juce::KeyPress::downKey));
    EXPECT_TRUE (key (*listed, juce::KeyPress::returnKey));
    EXPECT_FALSE (key (*listed, juce::KeyPress::escapeKey));
    const auto rowMenu = listed->rowMenu (items[5]); // the iterator keeps only a reference
    for (juce::PopupMenu::MenuItemIterator it (rowMenu); it.next();)
    {
        if (it.getItem().action != nullptr)
        {
            EXPECT_NE (it.getItem().text, "Show in folder");
        }
    }
    listed->createComponentSnapshot (listed->getLocalBounds());
    EXPECT_EQ (listed->getSelectedKey(), "F:Drum Bus");
}

// The texts of a row menu's entries, with their actions by text.
std::map<juce::String, std::function<void()>> menuEntries (const juce::PopupMenu& menu, juce::StringArray& texts)
{
    std::map<juce::String, std::function<void()>> actions;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& entry = it.getItem();
        texts.add (entry.isSeparator ? "--" : entry.isSectionHeader ? "[" + entry.text + "]" : entry.text);
        if (entry.action != nullptr)
            actions[entry.text] = entry.action;
    }
    return actions;
}

TEST_F (Browser, RowMenusOfferWhatTheCallbacksAllow)
{
    storedFavourites = { "F:Drum Bus" };
    const struct
    {
        const char* name;
        int item;
        bool withOptional;
        juce::StringArray expected;
    } cases[] = {
        { "user", 5, true, { "[Bass]", "Load", "Add to favourites", "--", "Edit category / tags...", "Rename...", "Delete...", "Show in folder" } },
        { "user, no optional callbacks", 5, false, { "[Bass]", "Load", "Add to favourites", "--", "Rename...", "Delete..." } },
        { "factory favourite", 2, true, { "[Drum Bus]", "Load", "Remove from favourites", "--", "Hide" } },
        { "hidden factory", 3, true, { "[Kick Snap]", "Load", "Add to favourites", "--", "Unhide" } },
        { "factory, no hide", 2, false, { "[Drum Bus]", "Load", "Remove from favourites" } },
        { "Init", 0, true, { "[Init]", "Load", "Add to favourites" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto cb = callbacks();
        if (! c.withOptional)
            cb.editMeta = cb.reveal = nullptr, cb.hide = nullptr;
        auto b = make (std::move (cb));
        juce::StringArray texts;
        menuEntries (b->rowMenu (items[(size_t) c.item]), texts);
        EXPECT_EQ (texts, c.expected);
    }
}

TEST_F (Browser, RowMenuActionsReachTheRightCallbacks)
{
    keepOpen = false;
    auto b = make();
    juce::StringArray texts;
    auto userMenu = menuEntries (b->rowMenu (items[6]), texts);
    auto factoryMenu = menuEntries (b->rowMenu (items[3]), texts);

    userMenu["Load"]();
    EXPECT_EQ (loads, juce::StringArray ({ "U:My Drums" }));
    EXPECT_EQ (closes, 0); // the menu's Load never closes
    userMenu["Add to favourites"]();
    EXPECT_EQ (storedFavourites, juce::StringArray ({ "U:My Drums" }));
    userMenu["Edit category / tags..."]();
    userMenu["Show in folder"]();
    const int listsBefore = listCalls;
    factoryMenu["Unhide"]();
    EXPECT_EQ (log, juce::StringArray ({ "edit My Drums", "reveal My Drums", "unhide Kick Snap" }));
    EXPECT_EQ (listCalls, listsBefore + 1); // hiding rebuilds

    // The list changes under the menu: actions keep their own copy of the item. After the
    // browser has gone they do nothing.
    items.clear();
    b->rebuild();
    userMenu["Load"]();
    EXPECT_EQ (loads, juce::StringArray ({ "U:My Drums", "U:My Drums" }));
    b.reset();
    userMenu["Load"]();
    userMenu["Add to favourites"]();
    EXPECT_EQ (loads.size(), 2);
    EXPECT_EQ (setFavouritesCalls, 1);
}

TEST_F (Browser, RebuildKeepsSelectionAndFallsBackToAll)
{
    current = "F:Kick Snap";
    auto c = callbacks();
    c.categories = {}; // "Drums" then comes only from the items
    auto b = make (std::move (c));
    chooseFilter (*b, "Drums");
    search (*b).setText ("kick");
    items = { factory ("Init", "Init"), user ("Bass") };
    b->rebuild();
    EXPECT_EQ (b->getFilter(), "All");
    EXPECT_EQ (search (*b).getText(), "kick");
    EXPECT_EQ (b->getSelectedKey(), "F:Kick Snap");
    EXPECT_FALSE (button (*b, "LOAD").isEnabled());
    items = fixtureItems();
    b->rebuild();
    EXPECT_TRUE (button (*b, "LOAD").isEnabled());
}

TEST_F (Browser, TooltipIsTheHoveredRowsDescription)
{
    auto b = make();
    EXPECT_EQ (b->getTooltip(), "");
    b->mouseMove (mouseAt (*b, rowPoint (2), {}));
    EXPECT_EQ (b->getTooltip(), "Glue for the drum bus");
    items.resize (1);
    b->rebuild();
    EXPECT_EQ (b->getTooltip(), ""); // the list shrank below the hovered row
    b->mouseExit (mouseAt (*b, { -5, -5 }, {}));
    EXPECT_EQ (b->getTooltip(), "");

    // The keys' tooltips: the name, a middle dot (one character) and what the key does.
    const std::pair<const char*, const char*> keys[] = { { "FACTORY", "Show the factory presets." },
                                                         { "USER", "Show your own presets." },
                                                         { "LOAD", "Load the selected preset and close the list." } };
    for (const auto& [name, text] : keys)
        EXPECT_EQ (button (*b, name).getTooltip(), juce::String (name) + " " + juce::String::charToString (0x00b7) + " " + text) << name;
}

TEST_F (Browser, ScrollbarThumbLength)
{
    items.clear();
    for (int i = 0; i < 20; ++i)
        items.push_back (factory ("Preset " + juce::String (i), "Drums"));
    auto b = make();
    const auto image = b->createComponentSnapshot (b->getLocalBounds(), true, 1.0f);
    // The thumb (x 988..990) is brighter than the panel beside it (x 995); count its rows.
    int thumbRows = 0;
    for (int y = 100; y < 560 - 70; ++y)
        if (image.getPixelAt (989, y).getBrightness() > image.getPixelAt (995, y).getBrightness() + 0.02f)
            ++thumbRows;
    EXPECT_NEAR (thumbRows, 128, 2); // track 8 x 40 = 320, 320 x 8 / 20
}

TEST_F (Browser, ChipsFollowTheChipColumn)
{
    // At 1020 wide the columns after the star cell share 686 pixels; with a chip header the chip
    // column starts at 296 + 0.52 x 686 = 652.7. Sample the first row's chip just inside its left end.
    const juce::Point<int> inChip { 656, 140 + 19 };
    int looks = 0;
    auto green = callbacks();
    green.chipLook = [&looks] (const Item&) {
        ++looks;
        return vellun::PresetBrowser::ChipLook { juce::Colour (0xFF00FF00), juce::Colours::black };
    };
    auto b = make (std::move (green));
    auto image = b->createComponentSnapshot (b->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getPixelAt (inChip.x, inChip.y).getARGB(), 0xFF00FF00u);
    EXPECT_EQ (looks, 5); // the five factory rows carry a chip, the two user rows none

    auto noHeader = callbacks();
    noHeader.chipHeader = {};
    noHeader.chipLook = [&looks] (const Item&) {
        ++looks;
        return vellun::PresetBrowser::ChipLook { juce::Colour (0xFF00FF00), juce::Colours::black };
    };
    looks = 0;
    auto plain = make (std::move (noHeader));
    image = plain->createComponentSnapshot (plain->getLocalBounds(), true, 1.0f);
    EXPECT_NE (image.getPixelAt (inChip.x, inChip.y).getGreen(), 255);
    EXPECT_EQ (looks, 0);
}

// A name, description or tag holding a line or paragraph separator (U+2028, U+2029) or a line
// break, as a preset file from elsewhere can, shows whole in the list and the footer: each such
// character is drawn as a space, so the browser looks exactly as it does with spaces there, and
// "Lead<separator>A" never looks like "Lead<separator>B".
TEST_F (Browser, ASeparatorInANameDescriptionOrTagShowsAsASpace)
{
    struct Case
    {
        const char* what;
        const char* separator; // UTF-8
    };
    const Case cases[] {
        { "line separator", "\xe2\x80\xa8" },
        { "paragraph separator", "\xe2\x80\xa9" },
        { "line feed", "\n" },
        { "carriage return", "\r" },
    };
    const auto picture = [this] (const juce::String& between, bool withDescription) {
        auto item = user ("Lead" + between + "Vocal");
        if (withDescription)
            item.description = "First" + between + "second line";
        item.tags = { "warm" + between + "pad", "bright" };
        items = { item };
        current = item.key();
        auto browser = make();
        return browser->createComponentSnapshot (browser->getLocalBounds(), true, 1.0f);
    };
    using morvast::test::differingPixels;
    for (const bool withDescription : { true, false }) // the footer shows the description, else the name
    {
        const auto spaced = picture (" ", withDescription);
        for (const auto& c : cases)
            EXPECT_EQ (differingPixels (picture (juce::String::fromUTF8 (c.separator), withDescription), spaced), 0)
                << c.what << (withDescription ? ", with a description" : ", without a description");
    }
}

// The two dialogs are modal windows on the desktop, so they need a display.
class BrowserDialogs : public Browser
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
    }

    void TearDown() override { closeModalAlerts(); }

    static void answer (int result)
    {
        juce::Component::SafePointer<juce::AlertWindow> alert (modalAlert());
        ASSERT_NE (alert, nullptr);
        alert->exitModalState (result);
        // The box goes on a later turn of the message loop, just after its callback has run.
        EXPECT_TRUE (pumpUntil ([&alert] { return alert == nullptr; })) << "the box is still open";
    }

    vellun::MenuLook look;
};

TEST_F (BrowserDialogs, RenameTrimsComparesCaseAndFollowsTheSelection)
{
    current = "U:Bass";
    auto b = make();
    b->setLookAndFeel (&look);
    juce::StringArray texts;
    auto menu = menuEntries (b->rowMenu (items[5]), texts);

    const struct
    {
        const char* typed;
        int result;
        const char* answerName;
        const char* expectedRename;
        const char* expectedSelection;
    } cases[] = {
        { "  ", 1, "x", "", "U:Bass" },             // empty after trimming
        { "Bass", 1, "x", "", "U:Bass" },           // unchanged
        { " Deep ", 0, "x", "", "U:Bass" },         // cancelled
        { " Deep ", 1, "", "Bass>Deep", "U:Bass" }, // refused by the product
        { "bass", 1, "bass", "Bass>bass", "U:bass" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        renames.clear();
        renameAnswer = c.answerName;
        menu["Rename..."]();
        auto* alert = modalAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Rename preset");
        EXPECT_EQ (&alert->getLookAndFeel(), &look);
        EXPECT_EQ (alert->getTextEditorContents ("name"), "Bass");
        alert->getTextEditor ("name")->setText (c.typed);
        const int listsBefore = listCalls;
        answer (c.result);
        EXPECT_EQ (renames.joinIntoString (","), c.expectedRename);
        EXPECT_EQ (b->getSelectedKey(), c.expectedSelection);
        EXPECT_EQ (listCalls, listsBefore + (juce::String (c.expectedRename).isEmpty() ? 0 : 1));
    }
    b->setLookAndFeel (nullptr);
}

TEST_F (BrowserDialogs, DeleteAsksFirstAndClosesWithTheBrowser)
{
    current = "U:Bass";
    auto b = make();
    button (*b, "DELETE").onClick();
    auto* alert = modalAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Delete preset");
    ASSERT_EQ (alert->getNumButtons(), 2);
    EXPECT_EQ (alert->getButton (0)->getButtonText(), "Delete");
    EXPECT_EQ (alert->getButton (1)->getButtonText(), "Cancel");
    answer (0);
    EXPECT_TRUE (removed.isEmpty());

    const int listsBefore = listCalls;
    button (*b, "DELETE").onClick();
    answer (1);
    EXPECT_EQ (removed, juce::StringArray ({ "Bass" }));
    EXPECT_EQ (listCalls, listsBefore + 1);

    // Without a remove callback, confirming still rebuilds.
    auto c = callbacks();
    c.remove = nullptr;
    auto noRemove = make (std::move (c));
    button (*noRemove, "DELETE").onClick();
    const int before = listCalls;
    answer (1);
    EXPECT_EQ (listCalls, before + 1);

    // The boxes go with the browser (its owner's window closed), without their action.
    juce::StringArray texts;
    auto menu = menuEntries (b->rowMenu (items[5]), texts);
    std::vector<juce::Component::SafePointer<juce::AlertWindow>> boxes;
    button (*b, "DELETE").onClick();
    boxes.emplace_back (modalAlert());
    menu["Rename..."]();
    boxes.emplace_back (modalAlert());
    ASSERT_NE (boxes[0], nullptr);
    ASSERT_NE (boxes[1], nullptr);
    ASSERT_NE (boxes[0], boxes[1]);
    boxes[1]->getTextEditor ("name")->setText ("Deep");
    renames.clear();
    b.reset();
    ASSERT_TRUE (pumpPastPosted()); // the cancelled boxes' callbacks have run
    EXPECT_EQ (boxes[0], nullptr);
    EXPECT_EQ (boxes[1], nullptr);
    EXPECT_EQ (modalAlert(), nullptr);
    EXPECT_EQ (removed.size(), 1);
    EXPECT_TRUE (renames.isEmpty());
}

//==============================================================================
// Text from outside (a preset file's description and tags, a host's, a paste) reaches the
// framework's text layout as it is. Every C0 and C1 control and the separators, alone, around
// letters and in runs, laid out by each route the plates and the browser draw through; in the
// AddressSanitizer build a read outside the layout's buffers ends the program here, and in every
// build a layout without a line limit keeps a glyph for each letter around them.
std::vector<juce::String> textsAroundEveryControlAndSeparator()
{
    std::vector<juce::juce_wchar> odd;
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        odd.push_back (c);
    for (juce::juce_wchar c = 0x7f; c < 0xa0; ++c)
        odd.push_back (c);
    for (juce::juce_wchar c : { 0x20, 0xa0, 0x1680, 0x180e, 0x2000, 0x2005, 0x200a, 0x200b, 0x200e, 0x200f, 0x2028,
                                0x2029, 0x202a, 0x202e, 0x202f, 0x205f, 0x2060, 0x2066, 0x2069, 0x3000, 0xfeff })
        odd.push_back (c);

    const auto ch = [] (juce::juce_wchar c) { return juce::String::charToString (c); };
    // The shapes first seen reading outside the buffers: a group separator between letters in a
    // description, and a tag of controls before a letter.
    std::vector<juce::String> texts { "a" + ch (0x1d) + "b", "a" + ch (0x1c) + "b", "a" + ch (0x1e) + "b",
                                      ch (0x04) + ch (0x07) + ch (0x85) + "l" };
    for (const auto c : odd)
    {
        texts.push_back (ch (c));
        texts.push_back ("a" + ch (c) + "b");
        texts.push_back (ch (c) + "l");
        texts.push_back ("word" + ch (c));
        texts.push_back (ch (c) + ch (c) + "x" + ch (c));
        texts.push_back ("ab " + ch (c) + ch (0x0a) + "cd" + ch (c) + ch (0x0d) + ch (0x0a) + "e");
    }
    // Every control at once, between words.
    juce::String all;
    for (const auto c : odd)
        all << "w" << ch (c);
    texts.push_back (all);
    return texts;
}

int lettersIn (const juce::String& text)
{
    int n = 0;
    for (const auto c : text)
        n += juce::CharacterFunctions::isLetter (c) ? 1 : 0;
    return n;
}

TEST (FrameworkTextLayout, EveryControlAndSeparatorIsLaidOutWithTheLettersAroundIt)
{
    const juce::Font font { juce::FontOptions { 15.0f } };
    juce::Image image (juce::Image::ARGB, 200, 60, true);
    for (const auto& text : textsAroundEveryControlAndSeparator())
    {
        juce::String shown;
        for (const auto c : text)
            shown << juce::String::toHexString ((int) c) << " ";

        juce::AttributedString attributed (text);
        attributed.setFont (font);
        attributed.setWordWrap (juce::AttributedString::byWord);
        juce::TextLayout layout;
        layout.createLayout (attributed, 120.0f);
        int laidOut = 0;
        for (const auto& line : layout)
            for (const auto* run : line.runs)
                laidOut += run->glyphs.size();
        EXPECT_GE (laidOut, lettersIn (text)) << shown;

        // A single line stops at the first line break, a fitted one at its line count: both are
        // checked by the sanitizer alone.
        juce::GlyphArrangement line;
        line.addLineOfText (font, text, 0.0f, 20.0f);
        juce::GlyphArrangement fitted;
        fitted.addFittedText (font, text, 0.0f, 0.0f, 120.0f, 40.0f, juce::Justification::centredLeft, 3);

        juce::Graphics g (image);
        g.setFont (font);
        g.setColour (juce::Colours::white);
        g.drawText (text, 0, 0, 200, 20, juce::Justification::centredLeft, true);
        g.drawFittedText (text, 0, 20, 120, 40, juce::Justification::topLeft, 2);
        g.drawMultiLineText (text, 0, 50, 120);

        juce::TextEditor editor;
        editor.setMultiLine (true, true);
        editor.setSize (160, 60);
        editor.setText (text, false);
        editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    }
}

// The plate of the edit command, holding such a description and such a tag as a preset file can,
// painted as the user opens it.
TEST (FrameworkTextLayout, TheEditPlateShowsControlsInTheDescriptionAndATag)
{
    const auto ch = [] (juce::juce_wchar c) { return juce::String::charToString (c); };
    for (const auto separator : { 0x1c, 0x1d, 0x1e })
    {
        const auto description = "a" + ch (separator) + "b";
        const auto tag = ch (0x04) + ch (0x07) + ch (0x85) + "l";
        vellun::PresetMetaPlate plate ({}, "Edit preset", false, { "Old", "User", { tag, "ok" }, description }, {},
                                       {});
        plate.setSize (1000, 560);
        const auto picture = plate.createComponentSnapshot (plate.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (picture.isValid()) << separator;
    }
}

//==============================================================================
// Drawing text leaves the process's locale as its host set it, whatever the environment names.
struct LocaleAndEnvironment
{
    LocaleAndEnvironment()
    {
        for (const auto* name : names)
            if (const auto* value = std::getenv (name))
                saved[name] = value;
        const auto* current = std::setlocale (LC_ALL, nullptr);
        locale = current != nullptr ? current : "C";
    }

    ~LocaleAndEnvironment()
    {
        for (const auto* name : names)
        {
            if (const auto it = saved.find (name); it != saved.end())
                ::setenv (name, it->second.c_str(), 1);
            else
                ::unsetenv (name);
        }
        std::setlocale (LC_ALL, locale.c_str());
    }

    static void set (const char* allValue, const char* messagesValue, const char* langValue)
    {
        for (const auto& [name, value] : { std::pair { "LC_ALL", allValue }, std::pair { "LC_MESSAGES", messagesValue },
                                           std::pair { "LANG", langValue } })
        {
            if (value != nullptr)
                ::setenv (name, value, 1);
            else
                ::unsetenv (name);
        }
        for (const auto* name : { "LC_ADDRESS", "LC_CTYPE", "LANGUAGE" })
            ::unsetenv (name);
    }

    static constexpr const char* names[] = { "LC_ALL", "LC_MESSAGES", "LC_ADDRESS", "LC_CTYPE", "LANG", "LANGUAGE" };
    std::map<std::string, std::string> saved;
    std::string locale;
};

std::string processLocale()
{
    const auto* name = std::setlocale (LC_ALL, nullptr);
    return name != nullptr ? name : "(none)";
}

TEST (FrameworkTextLayout, DrawingTextKeepsTheProcessLocale)
{
    LocaleAndEnvironment restore;
    for (const auto* environment : { "C.UTF-8", "C.utf8" })
    {
        LocaleAndEnvironment::set (nullptr, nullptr, environment);
        ::setenv ("LC_ALL", environment, 1);
        ASSERT_NE (std::setlocale (LC_ALL, "C"), nullptr);

        // A line of text drawn into an image.
        juce::Image image (juce::Image::ARGB, 200, 40, true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.drawLine (0.0f, 0.0f, 200.0f, 40.0f);
            g.drawText ("Threshold -10.0 dBu", 0, 0, 200, 20, juce::Justification::centred, false);
        }
        EXPECT_EQ (processLocale(), "C") << "after a line of text, with " << environment;

        // A text box showing its text, on the desktop where there is one, painted in any case.
        ASSERT_NE (std::setlocale (LC_ALL, "C"), nullptr);
        juce::TextEditor box;
        box.setBounds (40, 40, 240, 40);
        box.setText ("Glue for the drum bus", false);
        if (std::getenv ("DISPLAY") != nullptr)
        {
            box.addToDesktop (0);
            box.setVisible (true);
            box.repaint();
            morvast::test::pumpPastPosted();
        }
        box.createComponentSnapshot (box.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (processLocale(), "C") << "after a text box, with " << environment;
    }
}

// The text shaping asks for the display language for every text it lays out. The environment's
// locale is loaded (from files, for C.UTF-8: milliseconds each time) at most once while the
// environment names the same one, however many texts are drawn: the plate with a long
// description painted after each key typed into it, and a hundred lines.
TEST (FrameworkTextLayout, DrawingManyTextsLoadsTheEnvironmentsLocaleOnce)
{
    LocaleAndEnvironment restore;
    juce::String description;
    while (description.length() < 1500)
        description << "Soft knee glue for the drum bus, " << description.length() << " in. ";
    vellun::PresetMetaPlate plate ({}, "Save preset", true, { "Drum Bus", "User", { "glue", "drums" }, description },
                                   {}, {});
    plate.setSize (1000, 560);
    juce::TextEditor* descriptionBox = nullptr;
    for (auto* child : plate.getChildren())
        if (auto* box = dynamic_cast<juce::TextEditor*> (child); box != nullptr && box->getText() == description)
            descriptionBox = box;
    ASSERT_NE (descriptionBox, nullptr);
    descriptionBox->moveCaretToEnd();

    juce::Image image (juce::Image::ARGB, 1000, 560, true);
    for (const auto* environment : { "C.UTF-8", "C.utf8" })
    {
        LocaleAndEnvironment::set (nullptr, nullptr, environment);
        ASSERT_NE (std::setlocale (LC_ALL, "C"), nullptr);
        morvast::test::CountLocaleLoads loads;
        for (int key = 0; key < 10; ++key)
        {
            descriptionBox->insertTextAtCaret (juce::String::charToString ((juce::juce_wchar) ('a' + key)));
            juce::Graphics g (image);
            plate.paintEntireComponent (g, true);
        }
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            for (int line = 0; line < 100; ++line)
                g.drawText ("Threshold -" + juce::String (line) + ".5 dBu", 0, line * 5, 200, 20,
                            juce::Justification::centredLeft, false);
        }
        EXPECT_LE (loads.count(), 1) << "locale objects made while drawing, with LANG=" << environment;
        EXPECT_EQ (processLocale(), "C");
    }
}

// The display language still follows the environment as setlocale reads it (LC_ALL before
// LC_MESSAGES before LANG, a name that is not installed leaving the current locale): the same
// answer as the environment's locale object gives, read here with the process's own locale put
// back.
std::string languageOfEnvironment()
{
    const std::string previous = processLocale();
    std::setlocale (LC_ALL, "");
    std::string answer = ::nl_langinfo (_NL_ADDRESS_LANG_AB);
    const std::string region = ::nl_langinfo (_NL_ADDRESS_COUNTRY_AB2);
    if (! region.empty())
        answer += "-" + region;
    std::setlocale (LC_ALL, previous.c_str());
    return answer;
}

TEST (FrameworkTextLayout, DisplayLanguageFollowsTheEnvironmentsLocale)
{
    LocaleAndEnvironment restore;
    struct Case
    {
        const char* all;
        const char* messages;
        const char* lang;
    };
    const Case cases[] = {
        { nullptr, nullptr, nullptr },          { nullptr, nullptr, "C.UTF-8" },     { nullptr, nullptr, "C" },
        { "C.UTF-8", nullptr, "xx_YY.UTF-8" },  { nullptr, "C.UTF-8", "C" },         { nullptr, nullptr, "xx_YY.UTF-8" },
        { "", "", "C.UTF-8" },                  { "xx_YY", nullptr, "C.UTF-8" },     { nullptr, nullptr, "POSIX" },
        { nullptr, nullptr, "en_US.UTF-8" },    { nullptr, nullptr, "de_DE.UTF-8" }, { "de_AT@euro", nullptr, nullptr },
    };
    for (const auto* start : { "C", "C.UTF-8" })
    {
        for (const auto& c : cases)
        {
            LocaleAndEnvironment::set (c.all, c.messages, c.lang);
            ASSERT_NE (std::setlocale (LC_ALL, start), nullptr);
            const auto expected = languageOfEnvironment();
            ASSERT_EQ (processLocale(), start);
            EXPECT_EQ (juce::SystemStats::getDisplayLanguage().toStdString(), expected)
                << (c.all != nullptr ? c.all : "-") << " " << (c.messages != nullptr ? c.messages : "-") << " "
                << (c.lang != nullptr ? c.lang : "-");
            EXPECT_EQ (processLocale(), start);
        }
    }
}
} // namespace
