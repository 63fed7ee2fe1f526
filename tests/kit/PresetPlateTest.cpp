#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"
#include "kit/ui/PresetPlate.h"

#include "support/DifferingPixels.h"
#include "support/WindowManagerAtoms.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace vellun
{
// Reads the plate's private state and layout.
struct PresetMetaPlateProbe
{
    static juce::TextEditor& nameBox (PresetMetaPlate& p) { return p.nameBox; }
    static juce::TextEditor& descriptionBox (PresetMetaPlate& p) { return p.descriptionBox; }
    static juce::TextEditor& tagEntry (PresetMetaPlate& p) { return p.tagEntry; }
    static const juce::StringArray& tags (const PresetMetaPlate& p) { return p.tags; }
    static int categoryIndex (const PresetMetaPlate& p) { return p.categoryIndex; }
    static bool entryOpen (const PresetMetaPlate& p) { return p.entryOpen; }
    static juce::String completion (const PresetMetaPlate& p) { return p.completion(); }
    static juce::String entryHint (const PresetMetaPlate& p) { return p.entryHint(); }
    static std::vector<juce::Rectangle<float>> chipRects (const PresetMetaPlate& p) { return p.chipRects().rects; }
    static int shownChips (const PresetMetaPlate& p) { return p.chipRects().shown; }
    static juce::Rectangle<float> plate (const PresetMetaPlate& p) { return p.plateBounds(); }
    static juce::Rectangle<float> saveKey (const PresetMetaPlate& p) { return p.buttonRects().save; }
    static juce::Rectangle<float> cancelKey (const PresetMetaPlate& p) { return p.buttonRects().cancel; }
    static juce::Rectangle<float> categoryField (const PresetMetaPlate& p) { return p.categoryField(); }
    static juce::Rectangle<float> tagsField (const PresetMetaPlate& p) { return p.tagsField(); }
    static const juce::Image& backdrop (const PresetMetaPlate& p) { return p.backdrop; }
    static const juce::StringArray& categories (const PresetMetaPlate& p) { return p.options.categories; }
};
} // namespace vellun

namespace
{
using vellun::PresetMetaPlate;
using Probe = vellun::PresetMetaPlateProbe;
using Values = PresetMetaPlate::Values;

constexpr float zoom = 1.0f / 0.9f;

using morvast::test::pump;
using morvast::test::pumpPastPosted;
using morvast::test::pumpUntil;

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                             juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f,
                             0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false);
}

TEST (PresetPlateTags, DefaultSplitting)
{
    const struct
    {
        const char* text;
        juce::StringArray tags;
    } cases[] = {
        { "Rock, #Live", { "rock", "live" } },
        { " ##Warm ,, warm,WARM, # ", { "warm" } },
        { "", {} },
        { "b,a,b", { "b", "a" } },
        { "\"quoted, text\"", { "\"quoted", "text\"" } },
        { "#  spaced tag ", { "spaced tag" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PresetMetaPlate::defaultSplitTags (c.text), c.tags) << c.text;
}

TEST (PresetPlateTags, ConstructionNormalisesTheInitialValues)
{
    PresetMetaPlate::Options options;
    options.knownTags = { "vocals" };
    PresetMetaPlate fallback ({}, "Edit preset", false, { "Old", "Drums", { "#rock", "rock", "", "rock", "live" }, "" },
                              options, {});
    EXPECT_EQ (Probe::categories (fallback), juce::StringArray ({ "User" }));
    EXPECT_EQ (Probe::categoryIndex (fallback), 0);
    EXPECT_EQ (Probe::tags (fallback), juce::StringArray ({ "#rock", "rock", "live" })); // as stored, each once
    EXPECT_TRUE (Probe::nameBox (fallback).isReadOnly());
    EXPECT_FALSE (Probe::tagEntry (fallback).isVisible());

    options.categories = { "User", "Vocals", "Drums" };
    int splits = 0;
    options.splitTags = [&splits] (const juce::String& text) {
        ++splits;
        return juce::StringArray::fromTokens (text.toUpperCase(), ",", "");
    };
    PresetMetaPlate custom ({}, "Save preset", true, { "New", "Drums", { "a", "b" }, "" }, options, {});
    EXPECT_EQ (Probe::categoryIndex (custom), 2);
    EXPECT_EQ (Probe::tags (custom), juce::StringArray ({ "a", "b" }));
    EXPECT_EQ (splits, 0); // the initial tags are stored tags, not typed text
    custom.addTags ("c,d");
    EXPECT_EQ (Probe::tags (custom), juce::StringArray ({ "a", "b", "C", "D" }));
    EXPECT_EQ (splits, 1);
    EXPECT_FALSE (Probe::nameBox (custom).isReadOnly());

    // The category match is exact.
    PresetMetaPlate caseDiffers ({}, "Save preset", true, { "New", "drums", {}, "" }, options, {});
    EXPECT_EQ (Probe::categoryIndex (caseDiffers), 0);

    custom.setCategoryIndex (7);
    EXPECT_EQ (Probe::categoryIndex (custom), 2);
    custom.setCategoryIndex (-3);
    EXPECT_EQ (Probe::categoryIndex (custom), 0);
}

// The name and description a plate is given show on their one-line boxes with each line break,
// line separator (U+2028) and paragraph separator (U+2029) as a space, so nothing after one is
// hidden. A description left as shown goes back byte for byte as it was given (white space at the
// ends, a tab, CR LF and all); one typed over goes back as the box holds it, trimmed.
TEST (PresetPlateFields, GivenTextShowsOnOneLineAndAnUnchangedDescriptionGoesBackAsGiven)
{
    struct Case
    {
        juce::String given, shown, typed; // typed: what a paste of the given text and "x " saves
    };
    const auto utf8 = [] (const char* text) { return juce::String::fromUTF8 (text); };
    const auto longText = juce::String::repeatedString ("x", 4999) + " "; // 5,000 bytes, a space last
    const Case cases[] {
        { utf8 ("Lead\xe2\x80\xa8Vocal"), "Lead Vocal", "Lead Vocalx" },
        { utf8 ("Lead\xe2\x80\xa9" "A"), "Lead A", "Lead Ax" },
        { " a\r\nb\nc\rd ", " a  b c d ", "a  b c d x" },
        { "  lead\ttab\nline2\r\nline3  ", "  lead\ttab line2  line3  ", "leadtab line2  line3  x" },
        { longText, longText, longText + "x" },
        { "plain", "plain", "plainx" },
    };
    ASSERT_EQ (cases[3].given.getNumBytesAsUTF8(), 25u);
    ASSERT_EQ (longText.getNumBytesAsUTF8(), 5000u);
    for (const bool saveAs : { true, false })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (saveAs ? "save as: " : "edit: ") + c.shown.substring (0, 40));
            std::vector<Values> saved;
            const auto open = [&saved, saveAs] (const Values& initial) {
                return new PresetMetaPlate ({}, "Plate", saveAs, initial, {}, [&saved] (const Values& v) {
                    saved.push_back (v);
                    return true;
                });
            };
            // Closing posts the plate's deletion; the plate is deleted here first, which the post
            // then finds gone.
            std::unique_ptr<PresetMetaPlate> plate (open ({ c.given, "User", {}, c.given }));
            EXPECT_EQ (Probe::nameBox (*plate).getText(), c.shown);
            EXPECT_EQ (Probe::descriptionBox (*plate).getText(), c.shown);
            plate->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            ASSERT_EQ (saved.size(), 1u);
            const auto bytes = saved[0].description.toStdString();
            EXPECT_EQ (bytes, c.given.toStdString()) << bytes.size() << " bytes back of " << c.given.getNumBytesAsUTF8();

            saved.clear();
            plate.reset (open ({ "n", "User", {}, c.given }));
            Probe::descriptionBox (*plate).selectAll();
            Probe::descriptionBox (*plate).insertTextAtCaret (c.given + "x ");
            plate->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            ASSERT_EQ (saved.size(), 1u);
            EXPECT_EQ (saved[0].description, c.typed);
        }
}

// The plate of a preset whose name, description and tags hold a line or paragraph separator
// (U+2028, U+2029) or a line break looks exactly as it does with spaces there: the boxes and the
// chips show each whole.
TEST (PresetPlateFields, ASeparatorInTheGivenValuesShowsAsASpace)
{
    const auto picture = [] (const juce::String& between) {
        PresetMetaPlate plate ({}, "Edit preset", false,
                               { "Lead" + between + "Vocal", "User", { "warm" + between + "pad", "soft" }, "One" + between + "two" },
                               {}, {});
        plate.setSize (1000, 560);
        return plate.createComponentSnapshot (plate.getLocalBounds(), true, 1.0f);
    };
    using morvast::test::differingPixels;
    const auto spaced = picture (" ");
    for (const char* separator : { "\xe2\x80\xa8", "\xe2\x80\xa9", "\n", "\r" })
        EXPECT_EQ (differingPixels (picture (juce::String::fromUTF8 (separator)), spaced), 0)
            << juce::String::toHexString (separator, (int) std::strlen (separator));
}

// Initial tags are the stored ones and stay as they are, each a chip of its own: a tag holding a
// quote never takes the tags after it along, and one that starts with "#", or is "#", keeps it,
// as the splitter of typed text would not.
TEST (PresetPlateTags, InitialTagsAreTakenAsTheyAreStored)
{
    PresetMetaPlate::Options options;
    options.splitTags = [] (const juce::String& text) { return juce::StringArray::fromTokens (text, ",", "\""); };
    PresetMetaPlate plate ({}, "Edit preset", false, { "", "User", { "\"a", "b", "c\"", "d,e", "#f", "#" }, "" }, options, {});
    EXPECT_EQ (Probe::tags (plate), juce::StringArray ({ "\"a", "b", "c\"", "d,e", "#f", "#" }));
}

// The plate takes no more tags than its options' limit, from its initial values, from the entry
// and through addTags; without a limit it takes any number.
TEST (PresetPlateTags, NoTagIsTakenBeyondTheLimit)
{
    juce::StringArray many;
    for (int i = 0; i < 300; ++i)
        many.add ("t" + juce::String (i));
    const struct
    {
        const char* what;
        int limit;
        juce::StringArray initial;
        const char* added;
        int held;
    } cases[] = {
        { "initial tags beyond the limit", 3, { "a", "b", "c", "d" }, "", 3 },
        { "added tags beyond the limit", 3, { "a" }, "b, c, d, e", 3 },
        { "repeats taking no room", 3, { "a", "b" }, "a, b, c, d", 3 },
        { "below the limit", 5, { "a" }, "b, c", 3 },
        { "no limit", 0, many, "x, y", 302 },
    };
    for (const auto& c : cases)
    {
        PresetMetaPlate::Options options;
        options.maxTags = c.limit;
        PresetMetaPlate plate ({}, "Save preset", true, { "n", "User", c.initial, "" }, options, {});
        plate.addTags (c.added);
        EXPECT_EQ (Probe::tags (plate).size(), c.held) << c.what;
        const bool full = c.limit > 0 && c.held == c.limit;
        EXPECT_EQ (Probe::entryHint (plate), full ? juce::String (c.limit) + " TAGS AT MOST" : juce::String()) << c.what;
    }
}

// The plate over a parent in a real window, so that keyboard focus and key presses behave as in
// the editor.
class Plate : public testing::Test
{
public:
    struct Backdrop : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::white);
            g.setColour (juce::Colours::black);
            g.fillRect (getLocalBounds().removeFromLeft (getWidth() / 2));
        }
    };

    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        ASSERT_TRUE (displayTurn.enter (300000));
        juce::Desktop::setMousePosition ({ 1800, 1000 });
        parent = std::make_unique<Backdrop>();
        parent->setBounds (60, 60, 1000, 560);
        parent->addToDesktop (0);
        parent->setVisible (true);
        parent->toFront (true);
        pump (50);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        parent.reset();
        pump (20);
        displayTurn.exit();
    }

    PresetMetaPlate& open (bool saveAs, const Values& initial, PresetMetaPlate::Options options = {},
                           bool withCallback = true)
    {
        PresetMetaPlate::SaveCallback callback;
        if (withCallback)
            callback = [this] (const Values& v) {
                saved.push_back (v);
                return taken;
            };
        plate = PresetMetaPlate::show (*parent, saveAs ? "Save preset" : "Edit preset", saveAs, initial,
                                       std::move (options), std::move (callback), zoom);
        EXPECT_TRUE (pumpPastPosted()); // what opening posted (the boxes' change messages) has had its turn
        return *plate;
    }

    void click (juce::Point<float> p) { plate->mouseDown (mouseAt (*plate, p)); }
    void click (juce::Rectangle<float> r) { click (r.getCentre()); }

    // A key press delivered as the window delivers it: to the focused component, then up its parents.
    bool press (const juce::KeyPress& key)
    {
        const bool used = parent->getPeer()->handleKeyPress (key);
        EXPECT_TRUE (pumpPastPosted()); // what the key posted has had its turn
        return used;
    }

    void openTagEntry()
    {
        const auto rects = Probe::chipRects (*plate);
        click (rects.back());
        ASSERT_TRUE (Probe::entryOpen (*plate));
        ASSERT_TRUE (Probe::tagEntry (*plate).isVisible());
        ASSERT_TRUE (Probe::tagEntry (*plate).hasKeyboardFocus (false));
    }

    void type (juce::TextEditor& box, const juce::String& text)
    {
        box.insertTextAtCaret (text);
        EXPECT_TRUE (pumpPastPosted()); // the box tells the plate of its change on a later turn
    }

    bool closedAndGone()
    {
        if (plate != nullptr && plate->isVisible())
            return false;
        return pumpUntil ([this] { return plate == nullptr; }); // it goes on a later turn
    }

    // Keyboard focus and the pointer belong to the whole display, so window cases of parallel
    // test processes on one display take turns.
    juce::InterProcessLock displayTurn { "morvast-test-display-"
                                         + juce::String (std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "")
                                               .replaceCharacter (':', '_') };
    std::unique_ptr<Backdrop> parent;
    juce::Component::SafePointer<PresetMetaPlate> plate;
    std::vector<Values> saved;
    bool taken = true; // the callback's answer
};

TEST_F (Plate, CoversTheParentWithABlurredHalfResolutionBackdrop)
{
    open (true, { "Name", "User", {}, "" });
    EXPECT_EQ (plate->getParentComponent(), parent.get());
    EXPECT_EQ (plate->getBounds(), juce::Rectangle<int> (0, 0, 900, 504));
    // 900 × 504 zoomed by 10/9 covers the parent's 1000 × 560 (to within the rounding of the zoom).
    EXPECT_TRUE (plate->getBoundsInParent().contains (parent->getLocalBounds()));
    EXPECT_LE (plate->getBoundsInParent().getRight(), 1001);
    EXPECT_EQ (Probe::plate (*plate), juce::Rectangle<float> (210.0f, 104.0f, 480.0f, 296.0f));

    const auto& backdrop = Probe::backdrop (*plate);
    ASSERT_EQ (backdrop.getBounds(), juce::Rectangle<int> (0, 0, 500, 280));
    // Black left, white right, softened across the edge at x 250.
    EXPECT_LT (backdrop.getPixelAt (100, 140).getBrightness(), 0.05f);
    EXPECT_GT (backdrop.getPixelAt (400, 140).getBrightness(), 0.95f);
    const float edge = backdrop.getPixelAt (251, 140).getBrightness();
    EXPECT_GT (edge, 0.2f);
    EXPECT_LT (edge, 0.8f);
}

TEST_F (Plate, SaveAsRefusesABlankNameThenSavesTrimmedValues)
{
    PresetMetaPlate::Options options;
    options.categories = { "User", "Vocals" };
    open (true, { "Vocal Lift", "Vocals", { "warm" }, "" }, options);
    auto& name = Probe::nameBox (*plate);
    EXPECT_TRUE (name.hasKeyboardFocus (false));
    EXPECT_EQ (name.getHighlightedRegion(), juce::Range<int> (0, 10));

    name.setText ("   ", false);
    Probe::descriptionBox (*plate).grabKeyboardFocus();
    click (Probe::saveKey (*plate));
    ASSERT_TRUE (pumpPastPosted());
    EXPECT_TRUE (saved.empty());
    ASSERT_NE (plate, nullptr);
    EXPECT_TRUE (plate->isVisible());
    EXPECT_TRUE (name.hasKeyboardFocus (false));

    name.setText ("  My Lift ", false);
    Probe::descriptionBox (*plate).setText ("  Bright and close.  ", false);
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_EQ (saved[0].name, "My Lift");
    EXPECT_EQ (saved[0].category, "Vocals");
    EXPECT_EQ (saved[0].tags, juce::StringArray ({ "warm" }));
    EXPECT_EQ (saved[0].description, "Bright and close.");
    EXPECT_TRUE (closedAndGone());
}

TEST_F (Plate, ValuesTheCallbackCouldNotTakeStayOnTheOpenPlate)
{
    for (const bool saveAs : { true, false })
    {
        SCOPED_TRACE (saveAs ? "save as" : "edit");
        saved.clear();
        taken = false;
        open (saveAs, { "Keys", "User", { "soft" }, "" });
        Probe::descriptionBox (*plate).setText ("Typed words", false);
        click (Probe::saveKey (*plate));
        ASSERT_TRUE (pumpPastPosted());
        ASSERT_EQ (saved.size(), 1u);
        ASSERT_NE (plate, nullptr);
        EXPECT_TRUE (plate->isVisible());
        EXPECT_EQ (Probe::descriptionBox (*plate).getText(), "Typed words");
        EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "soft" }));

        // Taken the second time: the plate goes.
        taken = true;
        click (Probe::saveKey (*plate));
        ASSERT_EQ (saved.size(), 2u);
        EXPECT_EQ (saved[1].description, "Typed words");
        EXPECT_TRUE (closedAndGone());
    }
}

TEST_F (Plate, EditModeKeepsTheNameAndAcceptsAnEmptyOne)
{
    for (const juce::String initialName : { "Bass Glue", "" })
    {
        SCOPED_TRACE (initialName);
        saved.clear();
        open (false, { initialName, "User", {}, "Old words" });
        auto& name = Probe::nameBox (*plate);
        EXPECT_TRUE (name.isReadOnly());
        EXPECT_TRUE (Probe::descriptionBox (*plate).hasKeyboardFocus (false));
        name.grabKeyboardFocus();
        press (juce::KeyPress ('x', {}, 'x')); // read-only: ignored
        EXPECT_EQ (name.getText(), initialName);
        click (Probe::saveKey (*plate));
        ASSERT_EQ (saved.size(), 1u);
        EXPECT_EQ (saved[0].name, initialName);
        EXPECT_EQ (saved[0].description, "Old words");
        EXPECT_TRUE (closedAndGone());
    }
}

TEST_F (Plate, CancelEscapeAndASaveWithoutCallbackClose)
{
    const struct
    {
        const char* what;
        bool withCallback;
        std::function<void (Plate&)> act;
    } cases[] = {
        { "CANCEL", true, [] (Plate& t) { t.click (Probe::cancelKey (*t.plate)); } },
        { "Escape in the name box", true, [] (Plate& t) { t.press (juce::KeyPress (juce::KeyPress::escapeKey)); } },
        { "Escape on the plate", true,
          [] (Plate& t) {
              t.plate->grabKeyboardFocus();
              t.press (juce::KeyPress (juce::KeyPress::escapeKey));
          } },
        { "SAVE without a callback", false, [] (Plate& t) { t.click (Probe::saveKey (*t.plate)); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        saved.clear();
        open (true, { "Name", "User", {}, "" }, {}, c.withCallback);
        c.act (*this);
        EXPECT_TRUE (saved.empty());
        EXPECT_TRUE (closedAndGone());
    }
}

TEST_F (Plate, ClicksOutsideThePlateAndStrayKeysDoNothingAndGoNowhere)
{
    open (true, { "Name", "User", {}, "" });
    click (juce::Point<float> (5.0f, 5.0f));
    click (juce::Point<float> (895.0f, 500.0f));
    ASSERT_TRUE (pumpPastPosted());
    EXPECT_TRUE (plate->isVisible());
    EXPECT_TRUE (saved.empty());

    // Tab neither moves the focus nor reaches the host; nor does any other key.
    auto& name = Probe::nameBox (*plate);
    ASSERT_TRUE (name.hasKeyboardFocus (false));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_TRUE (name.hasKeyboardFocus (false));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (name.hasKeyboardFocus (false));
    EXPECT_TRUE (press (juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::F5Key)));
    EXPECT_TRUE (plate->keyPressed (juce::KeyPress ('q')));
    // Return and Escape with a modifier are consumed but neither save nor close.
    plate->grabKeyboardFocus();
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0)));
    EXPECT_TRUE (plate->isVisible());
    EXPECT_TRUE (saved.empty());
}

TEST_F (Plate, TypedTagsCommitAtACommaWithoutDuplicates)
{
    open (true, { "Name", "User", { "rock" }, "" });
    openTagEntry();
    auto& entry = Probe::tagEntry (*plate);

    type (entry, "Punch");
    EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "rock" }));
    type (entry, ",");
    EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "rock", "punch" }));
    EXPECT_TRUE (entry.isEmpty());
    EXPECT_TRUE (Probe::entryOpen (*plate));
    EXPECT_TRUE (entry.hasKeyboardFocus (false));

    type (entry, "Rock, #Live");
    EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "rock", "punch", "live" }));
    type (entry, "rock");
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::returnKey))); // commits, does not save
    EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "rock", "punch", "live" }));
    EXPECT_TRUE (saved.empty());

    // The entry holds at most 32 characters.
    type (entry, juce::String::repeatedString ("x", 40));
    EXPECT_EQ (entry.getText().length(), 32);
    entry.clear();

    // A click on a chip removes it; the entry closes when it loses the focus, keeping typed text.
    type (entry, "Late");
    plate->grabKeyboardFocus();
    ASSERT_TRUE (pumpPastPosted()); // the entry hears of its lost focus on a later turn
    EXPECT_FALSE (Probe::entryOpen (*plate));
    EXPECT_FALSE (entry.isVisible());
    EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "rock", "punch", "live", "late" }));
    click (Probe::chipRects (*plate)[1]);
    EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "rock", "live", "late" }));
}

TEST_F (Plate, TagsStillInTheEntryAreSaved)
{
    open (true, { "Name", "User", { "rock" }, "" });
    openTagEntry();
    type (Probe::tagEntry (*plate), " #Dark, Rock ");
    click (Probe::saveKey (*plate));
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_EQ (saved[0].tags, juce::StringArray ({ "rock", "dark" }));
}

TEST_F (Plate, CompletionOffersTheFirstUnchosenKnownTag)
{
    PresetMetaPlate::Options options;
    options.knownTags = { "voice", "vocals", "vocals live", "drums" };
    open (true, { "Name", "User", { "voice" }, "" }, options);
    openTagEntry();
    auto& entry = Probe::tagEntry (*plate);

    const struct
    {
        const char* typed;
        const char* offered;
    } cases[] = {
        { "VOC", "vocals" }, { " vo ", "vocals" }, { "vocals", "vocals live" }, { "vocals live", "" },
        { "x", "" },          { "", "" },
    };
    for (const auto& c : cases)
    {
        entry.setText (c.typed, false);
        EXPECT_EQ (Probe::completion (*plate), juce::String (c.offered)) << c.typed;
    }

    // Tab takes the completion and keeps the entry open for the next tag.
    entry.setText ("VOC", false);
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "voice", "vocals" }));
    EXPECT_TRUE (entry.isEmpty());
    EXPECT_TRUE (entry.hasKeyboardFocus (false));
    EXPECT_EQ (Probe::completion (*plate), "");

    // Tab without a completion changes nothing.
    entry.setText ("dru", false);
    entry.setText ("zz", false);
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_EQ (Probe::tags (*plate).size(), 2);
    EXPECT_TRUE (entry.hasKeyboardFocus (false));
}

TEST_F (Plate, AClickOnTheHintAddsTheCompletionNotThePrefix)
{
    PresetMetaPlate::Options options;
    options.knownTags = { "vocals" };
    open (true, { "Name", "User", {}, "" }, options);
    openTagEntry();
    type (Probe::tagEntry (*plate), "VOC");
    const auto entryRect = Probe::chipRects (*plate).back();

    // As with a real click: the plate takes the focus first, the entry hears of it later.
    plate->grabKeyboardFocus();
    click (juce::Point<float> (entryRect.getRight() + 20.0f, entryRect.getCentreY()));
    ASSERT_TRUE (pumpPastPosted());
    EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "vocals" }));
    EXPECT_FALSE (Probe::entryOpen (*plate));
}

// At the limit, a typed tag is not added (neither committed nor saved) and the place of the
// completion hint beside the open entry says that no more tags can be added.
TEST_F (Plate, AtTheTagLimitTheEntryAddsNothingAndSaysSo)
{
    PresetMetaPlate::Options options;
    options.maxTags = 3;
    options.knownTags = { "vocals" };
    open (true, { "Name", "User", { "a" }, "" }, options);
    openTagEntry();
    auto& entry = Probe::tagEntry (*plate);

    // The ink right of the entry, where the hint goes.
    const auto hintInk = [this] {
        const auto r = Probe::chipRects (*plate).back();
        const auto area = juce::Rectangle<float> (r.getRight() + 4.0f, r.getY(), 150.0f, r.getHeight());
        const auto image = plate->createComponentSnapshot (area.getSmallestIntegerContainer(), true, 2.0f);
        int ink = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ink += image.getPixelAt (x, y).getBrightness() > 0.4f ? 1 : 0;
        return ink;
    };
    EXPECT_EQ (hintInk(), 0); // nothing typed, nothing to complete, room left

    type (entry, "b, c,");
    EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "a", "b", "c" }));
    EXPECT_EQ (Probe::entryHint (*plate), "3 TAGS AT MOST");
    EXPECT_GT (hintInk(), 40);

    type (entry, "d,");
    EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "a", "b", "c" }));
    type (entry, "voc");
    EXPECT_EQ (Probe::completion (*plate), ""); // nothing more can be taken
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_EQ (Probe::tags (*plate), juce::StringArray ({ "a", "b", "c" }));

    click (Probe::saveKey (*plate));
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_EQ (saved[0].tags, juce::StringArray ({ "a", "b", "c" }));
}

TEST_F (Plate, EscapeClearsTheEntryFirstThenClosesThePlate)
{
    open (true, { "Name", "User", {}, "" });
    openTagEntry();
    auto& entry = Probe::tagEntry (*plate);
    type (entry, "half typed");
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (entry.isEmpty());
    EXPECT_TRUE (Probe::tags (*plate).isEmpty());
    ASSERT_NE (plate, nullptr);
    EXPECT_TRUE (plate->isVisible());
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (saved.empty());
    EXPECT_TRUE (closedAndGone());
}

TEST_F (Plate, ChipsThatDoNotFitShowAsACount)
{
    open (true, { "Name", "User", {}, "" });
    const auto limit = Probe::plate (*plate).getX() + 441.0f;

    plate->addTags ("one,two,three,four,five,six,seven,eight,nine,ten,eleven,twelve");
    auto rects = Probe::chipRects (*plate);
    const int shown = Probe::shownChips (*plate);
    EXPECT_GT (shown, 2);
    EXPECT_LT (shown, 12);
    ASSERT_EQ ((int) rects.size(), shown + 2); // chips, the count, "+ ADD TAG"
    for (size_t i = 0; i + 1 < rects.size(); ++i)
        EXPECT_LE (rects[i].getRight() + 6.0f, rects[i + 1].getX());
    EXPECT_LE (rects.back().getRight(), limit);

    // The count reads "+" and the number of hidden tags, in the slot after the last chip.
    const auto countRect = rects[(size_t) shown];
    const auto image = plate->createComponentSnapshot (countRect.getSmallestIntegerContainer(), true, 4.0f);
    int ink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT (ink, 40);

    // One tag too wide to fit hides every tag after it, even short ones.
    while (! Probe::tags (*plate).isEmpty())
        plate->removeTag (0);
    plate->addTags ("a,averyveryverylongtagthatfillsthewholerowbyitself,b");
    EXPECT_EQ (Probe::shownChips (*plate), 1);
    EXPECT_EQ (Probe::chipRects (*plate).size(), 3u);

    // The last tag needs no room for the count after it.
    while (! Probe::tags (*plate).isEmpty())
        plate->removeTag (0);
    plate->addTags ("one,two,three,four,five");
    EXPECT_EQ (Probe::shownChips (*plate), 5);
    EXPECT_EQ (Probe::chipRects (*plate).size(), 6u);
}

TEST_F (Plate, TheCategoryMenuTicksTheCurrentEntryAndOnlyChangesThePlate)
{
    PresetMetaPlate::Options options;
    options.categories = { "User", "Vocals", "Drums", "Bass" };
    open (true, { "Name", "Drums", {}, "" }, options);
    click (Probe::categoryField (*plate));
    ASSERT_TRUE (pumpPastPosted());

    juce::Component* menu = nullptr;
    for (auto* child : plate->getChildren())
        if (dynamic_cast<juce::TextEditor*> (child) == nullptr && child->isVisible())
            menu = child;
    ASSERT_NE (menu, nullptr);
    std::vector<juce::Component*> items;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            if (auto* handler = child->getAccessibilityHandler())
                if (handler->getRole() == juce::AccessibilityRole::menuItem)
                    items.push_back (child);
            collect (*child);
        }
    };
    collect (*menu);
    ASSERT_EQ (items.size(), 4u);
    for (size_t i = 0; i < items.size(); ++i)
    {
        auto* handler = items[i]->getAccessibilityHandler();
        EXPECT_EQ (handler->getTitle(), options.categories[(int) i]);
        EXPECT_EQ (handler->getCurrentState().isChecked(), i == 2) << i;
    }

    // Choosing "Bass" changes the plate's category and nothing else.
    const auto& bass = items[3]->getAccessibilityHandler()->getActions();
    ASSERT_TRUE (bass.invoke (juce::AccessibilityActionType::press));
    pumpUntil ([this] { return Probe::categoryIndex (*plate) == 3; }); // the menu answers on a later turn
    ASSERT_TRUE (pumpPastPosted());
    EXPECT_EQ (Probe::categoryIndex (*plate), 3);
    EXPECT_TRUE (saved.empty());
    click (Probe::saveKey (*plate));
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_EQ (saved[0].category, "Bass");
}

TEST_F (Plate, DeletingTheParentTakesThePlateWithoutSaving)
{
    open (true, { "Name", "User", {}, "" });
    ASSERT_NE (plate, nullptr);
    parent.reset();
    EXPECT_EQ (plate, nullptr);
    ASSERT_TRUE (pumpPastPosted()); // what the plate posted as it went has had its turn
    EXPECT_TRUE (saved.empty());
}

TEST_F (Plate, ASaveCallbackThatDeletesTheParentIsSafe)
{
    plate = PresetMetaPlate::show (*parent, "Save preset", true, { "Name", "User", {}, "" }, {},
                                   [this] (const Values& v) {
                                       saved.push_back (v);
                                       parent.reset();
                                       return false; // the plate is gone with its parent either way
                                   },
                                   zoom);
    ASSERT_TRUE (pumpPastPosted());
    click (Probe::saveKey (*plate));
    EXPECT_EQ (saved.size(), 1u);
    EXPECT_EQ (plate, nullptr);
    pump (50);
    parent = std::make_unique<Backdrop>(); // for TearDown
}

TEST_F (Plate, TheFocusedFieldShowsTheAmberRing)
{
    const auto ringPixels = [this] (juce::Rectangle<float> field) {
        const auto image = plate->createComponentSnapshot (plate->getLocalBounds(), true, 1.0f);
        int n = 0;
        for (int x = (int) field.getX() + 8; x < (int) field.getRight() - 8; ++x)
        {
            const auto c = image.getPixelAt (x, (int) field.getY());
            n += c.getRed() > c.getBlue() + 40 ? 1 : 0; // amber over the dark plate
        }
        return n;
    };
    open (true, { "Name", "User", {}, "" });
    const auto p = Probe::plate (*plate);
    const juce::Rectangle<float> nameField (p.getX() + 34.0f, p.getY() + 81.0f, 250.0f, 30.0f);
    const juce::Rectangle<float> descriptionField (p.getX() + 34.0f, p.getY() + 197.0f, 412.0f, 30.0f);
    EXPECT_GT (ringPixels (nameField), 200);
    EXPECT_EQ (ringPixels (descriptionField), 0);

    Probe::descriptionBox (*plate).grabKeyboardFocus();
    EXPECT_EQ (ringPixels (nameField), 0);
    EXPECT_GT (ringPixels (descriptionField), 350);
}
} // namespace
