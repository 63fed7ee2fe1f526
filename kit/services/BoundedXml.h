#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// Reading XML that comes from the user's folders. The framework's XML parser recurses once per
// nested element, so a file of a few hundred kilobytes can exhaust the stack of the thread that
// reads it; its time grows with the square of the references in a value; it follows document
// type declarations, which may name other files or expand entities; and on some malformed text
// (a processing instruction followed by text inside an element) it never returns. Such files
// are read here instead, in one pass without recursion, and the framework's parser is not used.
namespace vellun::xml
{
// What a reader accepts from a file.
struct Limits
{
    juce::int64 maxBytes; // the file's size
    int maxDepth;         // elements inside one another, the root counting as one
    int maxElements;      // elements in all
    int maxReferences;    // entity and character references ("&amp;", "&#10;")
};

// The bytes of a regular file (after links are followed) of at most maxBytes bytes, followed in
// `bytes` by a zero byte that `size` does not count; false when the file is missing, is not a
// regular file (a pipe or a device is never opened in a way that blocks), is larger (also when it
// grew while being read), or cannot be read. `bytes` may be reused from call to call.
bool readRegularFile (const juce::File& file, juce::int64 maxBytes, std::vector<char>& bytes, size_t& size);

// Why readRegularFile refused a file, found without opening it (the entry may have been swapped
// for a pipe since): "no such file", "not a regular file", "larger than <maxBytes> bytes",
// "cannot be opened: no permission to read it" or "cannot be read".
juce::String whyNotRead (const juce::File& file, juce::int64 maxBytes);

// The text of a regular file (after links are followed) of at most maxBytes bytes, decoded as
// UTF-8 without a leading byte order mark; nothing when the file is missing, is not a regular
// file (a pipe or a device is never opened in a way that blocks), is larger, or cannot be read;
// empty when its bytes are not UTF-8 as a settings file holds it.
std::optional<juce::String> readTextFile (const juce::File& file, juce::int64 maxBytes);

// An element of a document read by readDocument: its tag; for each attribute name asked for, the
// value of the first attribute of that name with its references replaced (empty when there is
// none); and the element it holds, if any, written on one line as the framework writes an
// element (XmlElement::toString with TextFormat().singleLine().withoutHeader()), which is what
// the framework's properties file takes as the value of an element that holds one. (The
// framework's one-line writing crashes on an element that follows text and holds an element;
// such an element is written on one line here too.)
struct Element
{
    juce::String tag;
    std::vector<juce::String> values;
    std::optional<juce::String> content;
};

struct Document
{
    Element root;
    std::vector<Element> children;
};

// Reads `text` in one pass, in time in proportion to its length, as the framework's parser reads
// it, when it is within the limits (its UTF-8 bytes counting as its size), its bytes are whole
// UTF-8 sequences, and it has the shape of a properties file:
// - the document element, after nothing but white space, comments and processing instructions
//   (the XML declaration among them); whatever follows it is not read, as the framework's parser
//   does not, but it must be within the limits too;
// - inside it, elements, white space, comments and processing instructions;
// - inside each of those, white space, comments and processing instructions, and at most one
//   element, its content;
// - inside a content element, elements and text only (no comments, processing instructions or
//   CDATA sections).
// Everywhere, start tags hold only a name and attributes with quoted values; every "&" starts one
// of the five named entities or a decimal (up to 12 digits) or hexadecimal (up to 8 digits)
// character reference closed by ";" that stands for at most U+1FFFFF (the widest the framework
// writes; a reference to zero stands for nothing, as to the framework); "<!" only opens a comment or a CDATA section (no document type declaration); tag and
// attribute names are ASCII. Nothing when the text is otherwise.
std::optional<Document> readDocument (const juce::String& text, const Limits& limits,
                                      const std::vector<const char*>& attributeNames);
} // namespace vellun::xml
