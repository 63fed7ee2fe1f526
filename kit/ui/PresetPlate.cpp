/*
 * Shows a modal plate for editing a preset's name, category, tags and description, drawn over a
 * blurred snapshot of the component it covers. `show` builds the plate, scales it by the zoom,
 * adds it to the parent and listens to that parent, so the plate deletes itself if the parent goes
 * first. `resized`, hit testing, hover and `paint` all take their geometry from `plateBounds` and
 * `chipRects`, so the text boxes, tag chips, the overflow count and the add-tag or entry rectangle
 * stay in step. SAVE gathers the fields through `collectValues` and hands them to the save
 * callback. `close` hides the plate at once and deletes it later on the message thread, and the
 * `closing` flag stops a second close, a save or a focus commit in between.
 */
#include "kit/ui/PresetPlate.h"

#include "kit/ui/FieldLimit.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"
#include "kit/ui/Parts.h"

#include <cmath>

namespace vellun
{
namespace
{
// The plate has a fixed size and is centred in the component. Every other offset in this file is
// measured from its top-left corner.
constexpr float plateWidth = 480.0f, plateHeight = 296.0f;
constexpr int tagEntryMaxChars = 32;

// Each font is rebuilt on every call. The chip and key fonts also size their rectangles, so
// measuring and drawing always use the same metrics.
juce::Font titleFont() { return fonts::font (2, 15.0f, 0.16f); }
juce::Font labelFont() { return fonts::font (1, 9.0f, 0.3f); }
juce::Font valueFont() { return fonts::font (2, 15.0f, 0.02f); }
juce::Font descriptionFont() { return fonts::font (4, 13.0f, 0.0f); }
juce::Font chipFont() { return fonts::font (1, 11.0f, 0.12f); }
juce::Font crossFont() { return fonts::font (4, 12.0f, 0.0f); }
juce::Font arrowFont() { return fonts::font (4, 13.0f, 0.0f); }
juce::Font keyFont() { return fonts::font (2, 10.0f, 0.2f); }

float textWidth (const juce::Font& font, const juce::String& text)
{
    return juce::GlyphArrangement::getStringWidth (font, text);
}

// Reads the bytes as UTF-8, which the symbol glyphs below need; a plain char string would be taken
// as ASCII.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Used both to size the closed add rectangle in `chipRects` and to draw its label, so the label
// always fits its box.
const juce::String addTagText { "+ ADD TAG" };

// The outline of a rectangle drawn half a pixel inside it, so a one-pixel line stays sharp.
juce::Rectangle<float> insetOutline (juce::Rectangle<float> r)
{
    return { r.getX() + 0.5f, r.getY() + 0.5f, std::max (0.0f, r.getWidth() - 1.0f), std::max (0.0f, r.getHeight() - 1.0f) };
}

// Text horizontally centred on cx within the row r.
void drawCentredOn (juce::Graphics& g, const juce::String& text, float cx, juce::Rectangle<float> r,
                    const juce::Font& font, juce::Colour colour)
{
    const float w = textWidth (font, text);
    g.setFont (font);
    g.setColour (colour);
    g.drawText (text, juce::Rectangle<float> (cx - w / 2.0f, r.getY(), w + 4.0f, r.getHeight()),
                juce::Justification::centredLeft, false);
}

// True only when none of shift, ctrl and alt is held. Modified keys reach no plate action.
bool plainKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
}
} // namespace

//==============================================================================
PresetMetaPlate* PresetMetaPlate::show (juce::Component& parent, const juce::String& title, bool isSaveAs,
                                        const Values& initial, Options options, SaveCallback onSave, float zoom)
{
    // Zero, negative, NaN and infinite zooms all fall back to 1. The negated comparison is what
    // catches NaN.
    if (! (zoom > 0.0f) || ! std::isfinite (zoom))
        zoom = 1.0f;

    // Blurred half-resolution picture of what the plate covers.
    juce::Image backdrop;
    // The snapshot is taken at half scale and blurred with a 13-tap Gaussian kernel. An empty
    // parent gives no backdrop, and `paint` then draws only the tint.
    if (! parent.getLocalBounds().isEmpty())
    {
        const auto snapshot = parent.createComponentSnapshot (parent.getLocalBounds(), true, 0.5f);
        const auto picture = juce::SoftwareImageType().convert (snapshot).convertedToFormat (juce::Image::ARGB);
        if (picture.isValid())
        {
            backdrop = juce::Image (juce::Image::ARGB, picture.getWidth(), picture.getHeight(), true,
                                    juce::SoftwareImageType());
            juce::ImageConvolutionKernel kernel (13);
            kernel.createGaussianBlur (6.0f);
            kernel.applyToImage (backdrop, picture, picture.getBounds());
        }
    }

    // The plate is sized to the parent divided by the zoom and then scaled back up, so it covers
    // the parent exactly. For example, a 1200 by 800 parent at zoom 1.5 gives an 800 by 533 plate
    // scaled to fill it. The parent holds the plate only as a child; `close` or
    // `componentBeingDeleted` deletes it.
    auto* plate = new PresetMetaPlate (backdrop, title, isSaveAs, initial, std::move (options), std::move (onSave));
    plate->setBounds (0, 0, (int) std::lround (parent.getWidth() / zoom), (int) std::lround (parent.getHeight() / zoom));
    plate->setTransform (juce::AffineTransform::scale (zoom));
    parent.addAndMakeVisible (plate);
    // `parent` is set before the listener is added, so `componentBeingDeleted` and the destructor
    // can both unregister from it.
    plate->parent = &parent;
    parent.addComponentListener (plate);

    // The plate takes focus only when it is on screen. Save-as selects the whole name so typing
    // replaces it. Otherwise the description gets the caret, because the name is read-only there.
    plate->toFront (plate->isShowing());
    if (isSaveAs)
        plate->nameBox.selectAll();
    if (plate->isShowing())
        (isSaveAs ? plate->nameBox : plate->descriptionBox).grabKeyboardFocus();
    return plate;
}

PresetMetaPlate::PresetMetaPlate (juce::Image backdropImage, const juce::String& titleText, bool saveAs,
                                  const Values& initial, Options opts, SaveCallback saveCallback)
    : backdrop (std::move (backdropImage)),
      title (titleText),
      isSaveAs (saveAs),
      options (std::move (opts)),
      onSave (std::move (saveCallback))
{
    setWantsKeyboardFocus (true);
    // Guarantees at least one category, so `categoryIndex` 0 is always valid for `collectValues`,
    // `paint` and `setCategoryIndex`.
    if (options.categories.isEmpty())
        options.categories.add ("User");

    // Outside save-as the name is shown dimmed, read-only and without a caret. `paint` also never
    // gives it a focus ring.
    setupBox (nameBox, valueFont(), isSaveAs ? palette::paper : palette::paper.withAlpha (0.55f));
    nameBox.setText (parts::oneLine (initial.name), false);
    nameBox.setReadOnly (! isSaveAs);
    nameBox.setCaretVisible (isSaveAs);

    setupBox (descriptionBox, descriptionFont(), palette::silver);
    descriptionBox.setText (parts::oneLine (initial.description), false);
    // What the box shows of the given description, as it reads it back: while the box still
    // holds that, the description goes back as it was given, byte for byte.
    givenDescription = initial.description;
    shownDescription = descriptionBox.getText();
    descriptionBox.setTextToShowWhenEmpty ("One line, optional", palette::mist.withAlpha (0.6f));

    setupBox (tagEntry, chipFont(), palette::silver);
    tagEntry.setIndents (6, 0);
    tagEntry.setTextToShowWhenEmpty ("tag", palette::mist.withAlpha (0.6f));
    // Each field takes no control character and no more than its record holds, whatever is
    // pasted into it.
    FieldLimit::apply (nameBox, 0, options.maxNameBytes);
    FieldLimit::apply (descriptionBox, 0, options.maxDescriptionBytes);
    FieldLimit::apply (tagEntry, tagEntryMaxChars, 0);

    for (auto* box : { &nameBox, &descriptionBox, &tagEntry })
        box->addListener (this);
    addAndMakeVisible (nameBox);
    addAndMakeVisible (descriptionBox);
    // The tag entry stays hidden until a click on the add rectangle or the tags field opens it.
    addChildComponent (tagEntry);

    // The initial tags are those stored, each a chip as it stands ("#a" stays "#a"): split again
    // as typed text, a tag could lose its leading "#" or vanish ("#"), so an edit that changes
    // nothing would change the tags.
    for (const auto& tag : initial.tags)
    {
        // The tag limit applies to the stored tags too. Tags past `maxTags` are dropped, as are
        // empty ones and duplicates.
        if (atTagLimit())
            break;
        if (tag.isNotEmpty())
            tags.addIfNotAlreadyThere (tag);
    }
    // A category missing from the list gives `indexOf` -1, which becomes 0, the first category.
    categoryIndex = std::max (0, options.categories.indexOf (initial.category));
}

// `parent` is null here when the parent's own deletion started this one, and its listener was
// already removed then.
PresetMetaPlate::~PresetMetaPlate()
{
    if (parent != nullptr)
        parent->removeComponentListener (this);
    for (auto* box : { &nameBox, &descriptionBox, &tagEntry })
        box->removeListener (this);
}

// The plate draws the focus outline of each field itself, so a box's focus change must repaint the
// plate, not only the box.
void PresetMetaPlate::Box::focusGained (FocusChangeType cause)
{
    juce::TextEditor::focusGained (cause);
    if (auto* p = getParentComponent())
        p->repaint();
}

void PresetMetaPlate::Box::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    if (auto* p = getParentComponent())
        p->repaint();
}

// The box's own background, outline and shadow are made transparent because `drawField` paints the
// field behind it. Only the text, selection and caret colours come from the box.
void PresetMetaPlate::setupBox (juce::TextEditor& box, const juce::Font& font, juce::Colour textColour)
{
    box.setFont (font);
    box.setJustification (juce::Justification::centredLeft);
    box.setIndents (10, 0);
    box.setBorder (juce::BorderSize<int> (0));
    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                     juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId })
        box.setColour (id, juce::Colours::transparentBlack);
    box.setColour (juce::TextEditor::textColourId, textColour);
    box.setColour (juce::TextEditor::highlightedTextColourId, textColour);
    box.setColour (juce::TextEditor::highlightColourId, palette::amber.withAlpha (0.3f));
    box.setColour (juce::CaretComponent::caretColourId, palette::butter);
}

//==============================================================================
juce::Rectangle<float> PresetMetaPlate::plateBounds() const
{
    // Rounded to whole pixels, so the inset outlines fall on half-pixel lines. For example, an 800
    // by 533 component gives a plate at (160, 119).
    const float px = std::round (getWidth() / 2.0f - plateWidth / 2.0f);
    const float py = std::round (getHeight() / 2.0f - plateHeight / 2.0f);
    return { px, py, plateWidth, plateHeight };
}

juce::Rectangle<float> PresetMetaPlate::categoryField() const
{
    const auto p = plateBounds();
    return { p.getX() + 298.0f, p.getY() + 81.0f, 148.0f, 30.0f };
}

juce::Rectangle<float> PresetMetaPlate::tagsField() const
{
    const auto p = plateBounds();
    return { p.getX() + 34.0f, p.getY() + 139.0f, 412.0f, 30.0f };
}

// Lays the chips out left to right from plate x + 39, each as wide as its uppercased text plus 26,
// with 6 between them. A chip is placed only if the add rectangle (width `a`) still fits before x
// + 441 after it. A chip that is not the last must also leave 40 more for a "+N" box. The loop
// stops at the first chip that fails, so later tags never jump ahead. For example, with the plate
// at x 0 and `a` = 100, a first chip 80 wide of several needs 39 + 80 + 6 + 100 + 40 = 265 ≤ 441,
// fits, and moves x to 125.
PresetMetaPlate::ChipLayout PresetMetaPlate::chipRects() const
{
    const auto p = plateBounds();
    const auto font = chipFont();
    const float a = entryOpen ? 120.0f : std::ceil (textWidth (font, addTagText)) + 16.0f;
    const float y = p.getY() + 144.0f;
    const float limit = p.getX() + 441.0f;
    float x = p.getX() + 39.0f;

    ChipLayout layout;
    for (int i = 0; i < tags.size(); ++i)
    {
        const float w = std::ceil (textWidth (font, parts::oneLine (tags[i]).toUpperCase())) + 26.0f;
        const bool last = i == tags.size() - 1;
        if (x + w + 6.0f + a + (last ? 0.0f : 40.0f) > limit)
            break;
        layout.rects.push_back ({ x, y, w, 20.0f });
        ++layout.shown;
        x += w + 6.0f;
    }
    // When tags are left over, a 34-wide rectangle for "+N" sits at index `shown`. The add or
    // entry rectangle is always pushed last, so `rects.back()` is that rectangle in every case.
    if (layout.shown < tags.size())
    {
        layout.rects.push_back ({ x, y, 34.0f, 20.0f });
        x += 40.0f;
    }
    layout.rects.push_back ({ x, y, a, 20.0f });
    return layout;
}

// SAVE is right-aligned at plate x + 446, and CANCEL sits 8 pixels to its left. Both are sized to
// their text plus 28.
PresetMetaPlate::ButtonRects PresetMetaPlate::buttonRects() const
{
    const auto p = plateBounds();
    const auto font = keyFont();
    const float s = std::ceil (textWidth (font, "SAVE")) + 28.0f;
    const float c = std::ceil (textWidth (font, "CANCEL")) + 28.0f;
    const juce::Rectangle<float> saveRect { p.getX() + 446.0f - s, p.getY() + 248.0f, s, 26.0f };
    return { saveRect, { saveRect.getX() - c - 8.0f, p.getY() + 248.0f, c, 26.0f } };
}

// The tag entry takes the add rectangle, which moves as chips come and go. That is why
// `commitTag`, `addTags`, `removeTag` and opening or closing the entry all call `resized`.
void PresetMetaPlate::resized()
{
    const auto p = plateBounds().toNearestInt();
    nameBox.setBounds (p.getX() + 35, p.getY() + 82, 248, 28);
    descriptionBox.setBounds (p.getX() + 35, p.getY() + 198, 410, 28);
    tagEntry.setBounds (chipRects().rects.back().toNearestInt());
}

//==============================================================================
void PresetMetaPlate::close()
{
    // `close` is called from the plate's own mouse, key and editor handlers, which keep running
    // after it returns, so deletion is deferred. The `SafePointer` is null if the parent already
    // deleted the plate, and deleting null does nothing.
    if (closing)
        return;
    closing = true;
    // Hiding takes focus from the tag entry. `textEditorFocusLost` sees `closing` and leaves the
    // tags alone.
    setVisible (false);
    juce::MessageManager::callAsync ([plate = juce::Component::SafePointer<PresetMetaPlate> (this)] {
        delete plate.getComponent();
    });
}

void PresetMetaPlate::save()
{
    if (closing)
        return;
    const auto values = collectValues();
    // Save-as without a name does not save; the name box gets the caret instead.
    if (isSaveAs && values.name.isEmpty())
    {
        nameBox.grabKeyboardFocus();
        return;
    }
    // The callback may tear down the plate's parent (and with it the plate), so it runs from a
    // copy and the plate closes only if it still exists.
    const juce::Component::SafePointer<PresetMetaPlate> self (this);
    // An absent callback counts as accepted. A callback that returns false keeps the plate open
    // with its fields as they are.
    bool taken = true;
    if (const auto callback = onSave)
        taken = callback (values);
    if (self != nullptr && taken)
        self->close();
}

PresetMetaPlate::Values PresetMetaPlate::collectValues() const
{
    Values values;
    values.name = nameBox.getText().trim();
    // Text still in the tag entry is added as if committed, up to `maxTags`, without touching the
    // plate's own `tags`.
    values.category = options.categories[categoryIndex];
    values.tags = tags;
    if (tagEntry.getText().trim().isNotEmpty())
        for (const auto& tag : splitTags (tagEntry.getText()))
            if (options.maxTags <= 0 || values.tags.size() < options.maxTags)
                values.tags.addIfNotAlreadyThere (tag);
    const auto description = descriptionBox.getText();
    values.description = description == shownDescription ? givenDescription : description.trim();
    return values;
}

void PresetMetaPlate::showCategoryMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    // The menu is asynchronous, so each item holds a `SafePointer` and does nothing if the plate
    // has been deleted before the choice is made.
    const juce::Component::SafePointer<PresetMetaPlate> self (this);
    for (int i = 0; i < options.categories.size(); ++i)
        menu.addItem (options.categories[i], true, i == categoryIndex, [self, i] {
            if (self != nullptr)
                self->setCategoryIndex (i);
        });
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withParentComponent (this)
                            .withTargetScreenArea (localAreaToGlobal (categoryField().getSmallestIntegerContainer()))
                            .withMinimumWidth (148));
}

void PresetMetaPlate::setCategoryIndex (int index)
{
    // Clamps into the category list, which the constructor keeps non-empty.
    categoryIndex = index < 0 ? 0 : std::min (index, options.categories.size() - 1);
    repaint();
}

juce::StringArray PresetMetaPlate::splitTags (const juce::String& text) const
{
    // A product-supplied splitter, when present, replaces the default rules entirely.
    return options.splitTags ? options.splitTags (text) : defaultSplitTags (text);
}

// Commas separate the tags. Each piece is trimmed, every leading "#" is removed, and the piece is
// lowercased. Empty pieces and repeats are dropped. For example, "#Warm, ##pad,,warm" gives "warm"
// and "pad".
juce::StringArray PresetMetaPlate::defaultSplitTags (const juce::String& text)
{
    juce::StringArray pieces, result;
    pieces.addTokens (text, ",", "");
    for (auto piece : pieces)
    {
        piece = piece.trim();
        while (piece.startsWithChar ('#'))
            piece = piece.substring (1);
        piece = piece.trim().toLowerCase();
        if (piece.isNotEmpty())
            result.addIfNotAlreadyThere (piece);
    }
    return result;
}

void PresetMetaPlate::addTagsFrom (const juce::String& text)
{
    for (const auto& tag : splitTags (text))
    {
        if (atTagLimit())
            return; // the entry's hint says that no more can be added
        tags.addIfNotAlreadyThere (tag);
    }
}

bool PresetMetaPlate::atTagLimit() const
{
    // A `maxTags` of zero or less means no limit.
    return options.maxTags > 0 && tags.size() >= options.maxTags;
}

// What is shown beside the open tag entry: at the tag limit, that no more tags can be added;
// otherwise the completion Tab or a click would take, if any.
juce::String PresetMetaPlate::entryHint() const
{
    if (atTagLimit())
        return juce::String (options.maxTags) + " TAGS AT MOST";
    const auto completed = completion();
    return completed.isEmpty() ? juce::String() : utf8 ("\xe2\x87\xa5 ") + completed.toUpperCase();
}

// Clears the entry even when the limit refused some of its tags.
void PresetMetaPlate::commitTag()
{
    addTagsFrom (tagEntry.getText());
    tagEntry.clear();
    resized();
    repaint();
}

void PresetMetaPlate::addTags (const juce::String& text)
{
    addTagsFrom (text);
    resized();
    repaint();
}

void PresetMetaPlate::removeTag (int index)
{
    if (index >= 0 && index < tags.size())
        tags.remove (index);
    // Removing a chip shifts the indices of the later chips, so a chip hover code (10 + i) would
    // point at the wrong chip. Hover is reset until the next mouse move.
    hover = 0;
    resized();
    repaint();
}

juce::String PresetMetaPlate::completion() const
{
    // Returns the first entry of `knownTags`, in list order, that extends the typed text, is not
    // equal to it and is not already a tag. For example, "Wa" becomes "wa" and matches "warm"
    // before "wav". The comparison is case-sensitive against the lowercased text, so a known tag
    // with capitals never matches.
    const auto typed = tagEntry.getText().trim().toLowerCase();
    if (typed.isEmpty() || atTagLimit())
        return {};
    for (const auto& known : options.knownTags)
        if (known.startsWith (typed) && known != typed && ! tags.contains (known))
            return known;
    return {};
}

//==============================================================================
void PresetMetaPlate::mouseMove (const juce::MouseEvent& e)
{
    // Hover codes are 1 for SAVE, 2 for CANCEL, 3 for the closed add rectangle, 4 for the category
    // field and 10 + i for shown chip i; 0 means none. The "+N" box has no hover.
    const auto pos = e.position;
    const auto keys = buttonRects();
    const auto chips = chipRects();
    int now = 0;
    if (keys.save.contains (pos))
        now = 1;
    else if (keys.cancel.contains (pos))
        now = 2;
    else if (categoryField().contains (pos))
        now = 4;
    if (now == 0 && ! entryOpen && chips.rects.back().contains (pos))
        now = 3;
    for (int i = 0; now == 0 && i < chips.shown; ++i)
        if (chips.rects[(size_t) i].contains (pos))
            now = 10 + i;

    if (now != hover)
    {
        hover = now;
        repaint();
    }
}

// The checks run in order: SAVE, CANCEL, the category menu, then a chip (a click anywhere on a
// chip removes it).
void PresetMetaPlate::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.position;
    const auto keys = buttonRects();
    if (keys.save.contains (pos))
        return save();
    if (keys.cancel.contains (pos))
        return close();
    if (categoryField().contains (pos))
        return showCategoryMenu();

    const auto chips = chipRects();
    for (int i = 0; i < chips.shown; ++i)
        if (chips.rects[(size_t) i].contains (pos))
            return removeTag (i);

    const auto addRect = chips.rects.back();
    // While the entry is open, a click on its row to the right of the entry, where `paint` draws
    // the hint, accepts the completion. Any other click is ignored here.
    if (entryOpen)
    {
        if (pos.y >= addRect.getY() && pos.y <= addRect.getBottom() && pos.x >= addRect.getRight())
        {
            const auto completed = completion();
            if (completed.isNotEmpty())
            {
                tagEntry.setText (completed, false);
                commitTag();
            }
        }
        return;
    }
    // The whole tags field opens the entry, not just the add rectangle.
    if (addRect.contains (pos) || tagsField().contains (pos))
    {
        entryOpen = true;
        resized();
        tagEntry.setVisible (true);
        tagEntry.grabKeyboardFocus();
        repaint();
    }
}

// Return saves, Escape closes and Tab accepts the completion in the open entry. Returning true for
// every key keeps all keys, even ignored ones, from the components behind the plate.
bool PresetMetaPlate::keyPressed (const juce::KeyPress& key)
{
    if (plainKey (key))
    {
        if (key.isKeyCode (juce::KeyPress::returnKey))
            save();
        else if (key.isKeyCode (juce::KeyPress::escapeKey))
            close();
        else if (key.isKeyCode (juce::KeyPress::tabKey) && entryOpen)
        {
            const auto completed = completion();
            if (completed.isNotEmpty())
            {
                tagEntry.setText (completed, false);
                commitTag();
            }
        }
    }
    // Nothing typed over the plate reaches the host or the editor behind it.
    return true;
}

void PresetMetaPlate::textEditorTextChanged (juce::TextEditor& editor)
{
    // Typing or pasting a comma commits the entry at once, so the entry never holds a finished
    // tag.
    if (&editor == &tagEntry && editor.getText().containsChar (','))
        commitTag();
    repaint();
}

void PresetMetaPlate::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // Return in a non-empty tag entry commits the tag. Return in any other box, or in an empty
    // entry, saves.
    if (&editor == &tagEntry && editor.getText().trim().isNotEmpty())
        commitTag();
    else
        save();
}

void PresetMetaPlate::textEditorEscapeKeyPressed (juce::TextEditor& editor)
{
    // The first Escape in a non-empty tag entry only clears it; a second Escape closes the plate.
    if (&editor == &tagEntry && editor.getText().isNotEmpty())
    {
        tagEntry.clear();
        tagEntry.repaint();
        repaint();
    }
    else
    {
        close();
    }
}

void PresetMetaPlate::textEditorFocusLost (juce::TextEditor& editor)
{
    // Leaving the entry commits its text and folds it back into the add rectangle.
    if (&editor != &tagEntry || closing)
        return;
    if (tagEntry.getText().trim().isNotEmpty())
        commitTag();
    entryOpen = false;
    tagEntry.setVisible (false);
    resized();
    repaint();
}

void PresetMetaPlate::componentBeingDeleted (juce::Component& component)
{
    // The parent is being destroyed, so the plate deletes itself at once. The listener is removed
    // and `parent` cleared first, so the destructor does not touch the dying parent. A pending
    // delete from `close` then finds its `SafePointer` null.
    component.removeComponentListener (this);
    parent = nullptr;
    delete this;
}

//==============================================================================
void PresetMetaPlate::drawField (juce::Graphics& g, juce::Rectangle<float> r, bool focused)
{
    // A dark inset well. When focused, a faint outer ring is added and the outline turns amber.
    juce::Path path;
    path.addRoundedRectangle (r, 5.0f);
    g.setColour (palette::night.withAlpha (0.55f));
    g.fillPath (path);
    parts::innerShadow (g, path, juce::Colours::black.withAlpha (0.45f), 0.0f, 1.0f, 3.0f);

    auto outline = juce::Colours::white.withAlpha (0.09f);
    if (focused)
    {
        g.setColour (palette::amber.withAlpha (0.12f));
        g.drawRoundedRectangle (r.expanded (1.0f), 6.0f, 2.0f);
        outline = palette::amber.withAlpha (0.55f);
    }
    g.setColour (outline);
    g.drawRoundedRectangle (insetOutline (r), 5.0f, 1.0f);
}

void PresetMetaPlate::drawButton (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& text, bool hovered,
                                  bool primary)
{
    juce::Path path;
    path.addRoundedRectangle (r, 5.0f);
    parts::dropShadow (g, path, juce::Colours::black.withAlpha (0.45f), 0.0f, 2.0f, 6.0f);

    // Hover only lifts both ends of the gradient by 0.06. A primary button differs by its amber
    // outline and text.
    const float h = hovered ? 0.06f : 0.0f;
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.16f + h), 0.0f, r.getY(),
                                             juce::Colours::white.withAlpha (0.04f + h), 0.0f, r.getBottom(), false));
    g.fillPath (path);
    parts::innerShadow (g, path, juce::Colours::white.withAlpha (0.25f), 0.0f, 1.0f, 0.0f);

    g.setColour (primary ? palette::amber.withAlpha (0.45f) : juce::Colours::white.withAlpha (0.18f));
    g.drawRoundedRectangle (insetOutline (r), 5.0f, 1.0f);

    drawCentredOn (g, text, r.getCentreX(), r, keyFont(), primary ? palette::butter : palette::paper);
}

void PresetMetaPlate::drawScrew (juce::Graphics& g, juce::Point<float> centre)
{
    const float x = centre.x - 6.0f, y = centre.y - 6.0f;
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.fillEllipse (x - 3.0f, y - 3.0f, 18.0f, 18.0f);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillEllipse (x - 0.5f, y + 1.5f, 13.0f, 13.0f);

    juce::ColourGradient head (palette::frost, x + 4.2f, y + 3.6f, palette::pewter, x + 13.8f, y + 3.6f, true);
    head.addColour (0.5625, palette::mist);
    g.setGradientFill (head);
    g.fillEllipse (x, y, 12.0f, 12.0f);

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.drawEllipse (x + 0.5f, y + 0.5f, 11.0f, 11.0f, 1.0f);
}

// The blurred backdrop is drawn over the whole component and darkened. Inside the plate outline it
// is drawn again under a tint, with a corner sheen and faint 1-pixel stripes every 3 pixels.
void PresetMetaPlate::paint (juce::Graphics& g)
{
    const auto whole = getLocalBounds().toFloat();
    const auto plate = plateBounds();
    const float px = plate.getX(), py = plate.getY();

    if (backdrop.isValid())
        g.drawImage (backdrop, whole, juce::RectanglePlacement::stretchToFit);
    g.setColour (palette::night.withAlpha (0.6f));
    g.fillRect (whole);

    juce::Path path;
    path.addRoundedRectangle (plate, 10.0f);
    parts::dropShadow (g, path, juce::Colours::black.withAlpha (0.73f), 0.0f, 18.0f, 40.0f);

    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (path);
        if (backdrop.isValid())
            g.drawImage (backdrop, whole, juce::RectanglePlacement::stretchToFit);
        g.setGradientFill (juce::ColourGradient (palette::indigo.withAlpha (0.72f), 0.0f, py,
                                                 palette::night.withAlpha (0.82f), 0.0f, py + plateHeight, false));
        g.fillRect (plate);
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.1f), px, py,
                                                 juce::Colours::white.withAlpha (0.0f), px + 62.016f, py + 105.7312f,
                                                 false));
        g.fillRect (plate);
        g.setColour (juce::Colours::white.withAlpha (0.015f));
        for (float x = px; x < px + plateWidth; x += 3.0f)
            g.fillRect (x, py, 1.0f, plateHeight);
    }

    parts::innerShadow (g, path, juce::Colours::white.withAlpha (0.28f), 0.0f, 1.0f, 0.0f);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawRoundedRectangle (px + 1.5f, py + 1.5f, 477.0f, 293.0f, 9.0f, 1.0f);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawRoundedRectangle (px + 0.5f, py + 0.5f, 479.0f, 295.0f, 10.0f, 1.0f);

    // Four screws sit 17 pixels in from each corner of the plate.
    for (const auto& c : { juce::Point<float> (17.0f, 17.0f), { 463.0f, 17.0f }, { 17.0f, 279.0f }, { 463.0f, 279.0f } })
        drawScrew (g, c + plate.getPosition());

    parts::drawLabel (g, title.toUpperCase(), px + 34.0f, py + 24.0f, 18.0f, 0, titleFont(), palette::paper);

    juce::ColourGradient divider (juce::Colours::white.withAlpha (0.0f), px + 34.0f, 0.0f,
                                  juce::Colours::white.withAlpha (0.0f), px + 446.0f, 0.0f, false);
    divider.addColour (0.5, juce::Colours::white.withAlpha (0.22f));
    g.setGradientFill (divider);
    g.fillRect (px + 34.0f, py + 50.0f, 412.0f, 1.0f);

    const struct
    {
        const char* text;
        float x, y;
    } labels[] = { { "NAME", 34.0f, 64.0f }, { "CATEGORY", 298.0f, 64.0f }, { "TAGS", 34.0f, 122.0f },
                   { "DESCRIPTION", 34.0f, 180.0f } };
    for (const auto& l : labels)
        parts::drawLabel (g, l.text, px + l.x, py + l.y, 12.0f, 0, labelFont(), palette::mist);

    const auto category = categoryField();
    // The name field shows focus only in save-as, where it is editable. The category field "focus"
    // is its hover.
    drawField (g, { px + 34.0f, py + 81.0f, 250.0f, 30.0f }, isSaveAs && nameBox.hasKeyboardFocus (true));
    drawField (g, category, hover == 4);
    drawField (g, tagsField(), tagEntry.hasKeyboardFocus (true));
    drawField (g, { px + 34.0f, py + 197.0f, 412.0f, 30.0f }, descriptionBox.hasKeyboardFocus (true));

    parts::drawLabel (g, options.categories[categoryIndex], category.getX() + 10.0f, category.getY(), 30.0f, 0,
                      valueFont(), palette::paper);
    parts::drawLabel (g, utf8 ("\xe2\x96\xbe"), category.getRight() - 12.0f, category.getY(), 30.0f, 1, arrowFont(),
                      palette::butter);

    const auto chips = chipRects();
    for (int i = 0; i < chips.shown; ++i)
    {
        const auto r = chips.rects[(size_t) i];
        const bool hot = hover == 10 + i;
        g.setColour (juce::Colours::black.withAlpha (0.3f));
        g.fillRoundedRectangle (r, 4.0f);
        g.setColour (juce::Colours::white.withAlpha (hot ? 0.24f : 0.12f));
        g.drawRoundedRectangle (insetOutline (r), 4.0f, 1.0f);
        parts::drawLabel (g, parts::oneLine (tags[i]).toUpperCase(), r.getX() + 8.0f, r.getY(), r.getHeight(), 0, chipFont(),
                          palette::silver);
        drawCentredOn (g, utf8 ("\xc3\x97"), r.getRight() - 9.0f, r, crossFont(), hot ? palette::butter : palette::mist);
    }

    // Shows how many tags have no chip. For example, 7 tags with 5 shown gives "+2".
    if (chips.shown < tags.size())
    {
        g.setFont (chipFont());
        g.setColour (palette::mist);
        g.drawText ("+" + juce::String (tags.size() - chips.shown), chips.rects[(size_t) chips.shown],
                    juce::Justification::centred, false);
    }

    const auto addRect = chips.rects.back();
    // Closed, the add rectangle is a dashed outline with "+ ADD TAG". Open, it is the entry's
    // backing, with the hint to its right where `mouseDown` accepts a click.
    if (! entryOpen)
    {
        juce::Path outline, dashed;
        outline.addRoundedRectangle (insetOutline (addRect), 4.0f);
        const float dashes[] = { 3.0f, 2.0f };
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (juce::Colours::white.withAlpha (hover == 3 ? 0.35f : 0.2f));
        g.fillPath (dashed);
        g.setFont (chipFont());
        g.setColour (hover == 3 ? palette::silver : palette::mist);
        g.drawText (addTagText, addRect, juce::Justification::centred, false);
    }
    else
    {
        g.setColour (juce::Colours::black.withAlpha (0.3f));
        g.fillRoundedRectangle (addRect, 4.0f);
        g.setColour (palette::amber.withAlpha (0.45f));
        g.drawRoundedRectangle (insetOutline (addRect), 4.0f, 1.0f);
        const auto hint = entryHint();
        if (hint.isNotEmpty())
            parts::drawLabel (g, hint, addRect.getRight() + 8.0f, addRect.getY(), addRect.getHeight(), 0, chipFont(),
                              palette::mist);
    }

    const auto keys = buttonRects();
    drawButton (g, keys.cancel, "CANCEL", hover == 2, false);
    drawButton (g, keys.save, "SAVE", hover == 1, true);
}
} // namespace vellun
