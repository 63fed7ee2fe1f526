#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace vellun
{
// The plate laid over the editor on which the user names and describes a preset: name, category,
// tags and description in save-as mode, or everything but the name in edit mode. It hands the
// edited values to its save callback and deletes itself, unless the callback answers that the
// values could not be taken; it knows nothing about preset files.
class PresetMetaPlate : public juce::Component, public juce::TextEditor::Listener, public juce::ComponentListener
{
public:
    struct Values
    {
        juce::String name;
        juce::String category;
        juce::StringArray tags; // as splitTags gives them; the initial tags are shown as they are
        juce::String description; // handed back as given while its box is not changed
    };

    struct Options
    {
        juce::StringArray categories;                                    // menu entries; empty = "User" alone
        std::function<juce::StringArray (const juce::String&)> splitTags; // empty = defaultSplitTags
        juce::StringArray knownTags;                                      // completions for a typed tag
        int maxTags = 0; // the most tags the plate takes (what its owner can store); 0 = no limit
        // The longest name and description the fields take, in UTF-8 bytes (what the owner's
        // record holds); 0 = no limit. A tag entry takes 32 characters at most.
        int maxNameBytes = 0;
        int maxDescriptionBytes = 0;
    };

    // True when the values were taken; false keeps the plate open with them (the owner tells the
    // user why), so nothing typed is lost.
    using SaveCallback = std::function<bool (const Values&)>;

    // Covers the parent with a blurred picture of it and shows the plate zoom times larger in the
    // middle. The plate owns itself; the returned pointer need not be kept.
    static PresetMetaPlate* show (juce::Component& parent, const juce::String& title, bool isSaveAs,
                                  const Values& initial, Options options, SaveCallback onSave, float zoom);

    PresetMetaPlate (juce::Image backdrop, const juce::String& title, bool isSaveAs, const Values& initial,
                     Options options, SaveCallback onSave);
    ~PresetMetaPlate() override;

    // A text field of the plate: repaints the plate when it gains or loses the focus, so the
    // plate's focus rings follow.
    class Box : public juce::TextEditor
    {
    public:
        void focusGained (FocusChangeType) override;
        void focusLost (FocusChangeType) override;
    };

    static void setupBox (juce::TextEditor& box, const juce::Font& font, juce::Colour textColour);

    void setCategoryIndex (int index);
    juce::StringArray splitTags (const juce::String& text) const;
    static juce::StringArray defaultSplitTags (const juce::String& text);
    void addTags (const juce::String& text);
    void removeTag (int index);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;

    void componentBeingDeleted (juce::Component&) override;

private:
    friend struct PresetMetaPlateProbe; // tests read the layout and the hover state

    struct ChipLayout
    {
        std::vector<juce::Rectangle<float>> rects; // shown chips, the overflow slot if any, the add slot
        int shown = 0;
    };

    struct ButtonRects
    {
        juce::Rectangle<float> save, cancel;
    };

    juce::Rectangle<float> plateBounds() const;
    juce::Rectangle<float> categoryField() const;
    juce::Rectangle<float> tagsField() const;

    void close();
    void save();
    Values collectValues() const;
    void showCategoryMenu();
    void commitTag();
    void addTagsFrom (const juce::String& text);
    juce::String completion() const;
    bool atTagLimit() const;
    juce::String entryHint() const;
    ChipLayout chipRects() const;
    ButtonRects buttonRects() const;

    static void drawField (juce::Graphics&, juce::Rectangle<float> r, bool focused);
    static void drawButton (juce::Graphics&, juce::Rectangle<float> r, const juce::String& text, bool hovered,
                            bool primary);
    static void drawScrew (juce::Graphics&, juce::Point<float> centre);

    juce::Component::SafePointer<juce::Component> parent;
    juce::Image backdrop;
    juce::String title;
    bool isSaveAs;
    Options options;
    SaveCallback onSave;
    Box nameBox;
    Box descriptionBox;
    Box tagEntry;
    juce::StringArray tags;
    juce::String givenDescription, shownDescription; // the initial description, and the box's text of it
    int categoryIndex = 0;
    bool entryOpen = false;
    int hover = 0; // 0 none, 1 SAVE, 2 CANCEL, 3 "+ ADD TAG", 4 category field, 10 + i chip i
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMetaPlate)
};
} // namespace vellun
