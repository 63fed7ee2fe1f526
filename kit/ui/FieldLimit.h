#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vellun
{
// What a one-line text field takes of what is typed, pasted or dropped into it: no control
// character (C0, DEL, C1; a line break passes, as the field turns it into a space), a line or
// paragraph separator (U+2028, U+2029) as a space for the same reason, and no more than the
// field's record holds, counted in characters and in UTF-8 bytes. What does not fit is
// cut at a whole character, and the rest of the new text is not looked at, so a paste of any size
// costs no more than the room left in the field (and the control characters skipped on the way).
class FieldLimit : public juce::TextEditor::InputFilter
{
public:
    // 0 for either: no limit of that kind.
    FieldLimit (int maxCharacters, int maxBytes);

    juce::String filterNewText (juce::TextEditor& field, const juce::String& newInput) override;

    // The part of newInput a field takes when it has room for so many more characters and bytes
    // (negative: no limit of that kind).
    static juce::String taken (const juce::String& newInput, int roomCharacters, int roomBytes);

    // Gives the field a FieldLimit of its own.
    static void apply (juce::TextEditor& field, int maxCharacters, int maxBytes);

private:
    int maxCharacters, maxBytes;
};
} // namespace vellun
