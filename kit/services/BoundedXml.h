#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// Reading XML that comes from the user's folders. The framework's XML parser recurses once per
// nested element, so a file of a few hundred kilobytes can exhaust the stack of the thread that
// reads it; its time grows with the square of the references in a value; and it follows document
// type declarations, which may name other files or expand entities. The checks here run first,
// in one pass without recursion, and refuse such text; a flat document is read in that same pass,
// without the parser.
namespace vellun::xml
{
// What a reader accepts from a file.
struct Limits
{
    juce::int64 maxBytes; // the file's size
    int maxDepth;         // elements inside one another, the root counting as one
    int maxElements;      // elements in all
    // Entity and character references ("&amp;", "&#10;"). The parser appends what each one stands
    // for to its value at a cost that grows with the value's length, so their number times the
    // file's size bounds the time it takes over a file. (readFlatDocument reads each value once,
    // so for it they cost no more than any other text.)
    int maxReferences;
};

// Whether the framework's parser may be given `text`: it is within the limits (its UTF-8 bytes
// counting as its size), its bytes are whole UTF-8 sequences, and it keeps to plain XML, where the parser's idea of the structure is
// the same as this check's: start tags hold only a name and attributes with quoted values; every
// "&" starts one of the five named entities or a decimal or hexadecimal character reference
// closed by ";"; "<!" only opens a comment or a CDATA section (no document type declaration).
// One pass without recursion, linear in the text's length.
bool isWithin (const juce::String& text, const Limits& limits);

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
// file (a pipe or a device is never opened in a way that blocks), is larger, or cannot be read.
std::optional<juce::String> readTextFile (const juce::File& file, juce::int64 maxBytes);

// An element of a flat document: its tag and, for each attribute name asked for, the value of the
// first attribute of that name with its references replaced (empty when there is none), as the
// framework's parser gives them.
struct FlatElement
{
    juce::String tag;
    std::vector<juce::String> values;
};

struct FlatDocument
{
    FlatElement root;
    std::vector<FlatElement> children;
};

// Text within the limits (see isWithin) read as a flat document in the same single pass: the
// document element, after nothing but white space, comments and processing instructions (the XML
// declaration among them), holding nothing but those and elements without content ("<TAG .../>",
// or "<TAG ...>" and its end tag with only white space and comments between). Whatever follows
// the document element is not read, as the framework's parser does not. The time is in
// proportion to the text's length, however many references a value holds. Nothing when the text
// is not within the limits, is not flat, or refers to a character that does not exist (zero, a
// surrogate, beyond U+10FFFF).
std::optional<FlatDocument> readFlatDocument (const juce::String& text, const Limits& limits,
                                              const std::vector<const char*>& attributeNames);
} // namespace vellun::xml
