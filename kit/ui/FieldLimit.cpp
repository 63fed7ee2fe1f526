#include "kit/ui/FieldLimit.h"

namespace vellun
{
namespace
{
bool isControl (juce::juce_wchar c)
{
    return (c < 0x20 && c != '\n' && c != '\r') || (c >= 0x7f && c <= 0x9f);
}

// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR (rich text and web pages copy paragraph
// breaks as them): a one-line field would end its line there and hide the rest, so each becomes a
// space, as the field makes of a line break.
bool isLineSeparator (juce::juce_wchar c)
{
    return c == 0x2028 || c == 0x2029;
}
} // namespace

FieldLimit::FieldLimit (int characters, int bytes) : maxCharacters (characters), maxBytes (bytes) {}

juce::String FieldLimit::filterNewText (juce::TextEditor& field, const juce::String& newInput)
{
    // The new text replaces the selection; the field's own text is bounded by the limit, so
    // measuring it is cheap.
    int roomCharacters = -1, roomBytes = -1;
    if (maxCharacters > 0)
        roomCharacters = juce::jmax (0, maxCharacters - (field.getTotalNumChars() - field.getHighlightedRegion().getLength()));
    if (maxBytes > 0)
    {
        const auto kept = static_cast<int> (field.getText().getNumBytesAsUTF8() - field.getHighlightedText().getNumBytesAsUTF8());
        roomBytes = juce::jmax (0, maxBytes - kept);
    }
    return taken (newInput, roomCharacters, roomBytes);
}

juce::String FieldLimit::taken (const juce::String& newInput, int roomCharacters, int roomBytes)
{
    // Runs of characters that are kept are copied as they stand, between the control characters
    // left out, up to where the room ends.
    juce::String result;
    auto runStart = newInput.getCharPointer();
    int characters = 0, bytes = 0;
    const auto appendRun = [&result, &runStart] (juce::String::CharPointerType end) {
        if (end.getAddress() != runStart.getAddress())
            result.appendCharPointer (runStart, end);
    };
    for (auto p = newInput.getCharPointer();;)
    {
        const auto at = p;
        const auto c = p.getAndAdvance();
        if (c == 0)
        {
            appendRun (at);
            break;
        }
        if (isControl (c))
        {
            appendRun (at);
            runStart = p;
            continue;
        }
        const bool separator = isLineSeparator (c);
        // As the field counts them; a separator takes the room of the space it becomes.
        const auto size = separator ? 1 : static_cast<int> (p.getAddress() - at.getAddress());
        if ((roomCharacters >= 0 && characters + 1 > roomCharacters) || (roomBytes >= 0 && bytes + size > roomBytes))
        {
            appendRun (at);
            break;
        }
        ++characters;
        bytes += size;
        if (separator)
        {
            appendRun (at);
            result += ' ';
            runStart = p;
        }
    }
    return result;
}

void FieldLimit::apply (juce::TextEditor& field, int maxCharacters, int maxBytes)
{
    field.setInputFilter (new FieldLimit (maxCharacters, maxBytes), true);
}
} // namespace vellun
