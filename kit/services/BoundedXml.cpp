#include "kit/services/BoundedXml.h"

#include "kit/services/TextRules.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace vellun::xml
{
namespace
{
// What a settings file's text must be: UTF-8 in whole sequences, encoded surrogates among them,
// which the parser reads as it reads the references to surrogates that the framework's writer
// writes for a lone surrogate of a value. A zero byte passes, as it always has here: the text is
// a juce::String's, which ends before its first zero byte, so none is inside.
//
// The parser steps over a character by the length that its first byte announces, without looking
// at the bytes it steps over, so a lead byte without its continuation bytes would carry it past a
// quote or a "<"; and it reads a sequence longer than it needs to be ("\xe0\x80\x80") as the
// character it encodes, a zero among them, which ends its text there.
constexpr auto settingsText = vellun::text::Utf8Rules().keepingSurrogates().allowingNul();

// A settings file's numeric character references: "&#" and 1 to 12 decimal digits, or "&#x" (or
// "&#X") and 1 to 8 hexadecimal digits, then ";", standing for at most U+1FFFFF (the widest the
// framework writes), zero (nothing to the framework) and surrogates among them.
constexpr auto settingsReferences = vellun::text::ReferenceRules (12, 8).upTo (0x1fffff).allowingZero().keepingSurrogates();

// Appends `text` (UTF-8) as the framework's XML writer writes text: letters, digits, space and the
// punctuation it leaves as it is; "&", "\"", ">" and "<" as named entities; line breaks as they
// are in element text and as character references in attribute values; every other character as
// a decimal character reference.
void appendEscaped (std::string& out, const std::string& text, bool lineBreaksAsReferences)
{
    static constexpr const char* plainPunctuation = " .,;:-()_+=?!$#@[]/|*%~{}'\\";
    juce::CharPointer_UTF8 t (text.c_str());
    for (;;)
    {
        const auto c = static_cast<juce::uint32> (t.getAndAdvance());
        if (c == 0)
            return;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c < 0x80 && std::strchr (plainPunctuation, static_cast<int> (c)) != nullptr))
            out.push_back (static_cast<char> (c));
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '<')
            out += "&lt;";
        else if ((c == '\n' || c == '\r') && ! lineBreaksAsReferences)
            out.push_back (static_cast<char> (c));
        else
            out += "&#" + std::to_string (c) + ";";
    }
}

// One pass over the UTF-8 bytes. Everything the parser treats as structure is ASCII, and a UTF-8
// sequence never contains an ASCII byte, so the bytes can be read one at a time.
//
// The grammar is kept narrow on purpose: wherever the framework's parser could read the text
// differently (a name that ends at a character outside ASCII, white space it reads as such, a
// comment inside a tag, a character reference that runs past its closing quote or an entity
// whose ";" lies far ahead), such text is refused instead of followed. So is every shape that
// the framework's properties writer never makes (text beside the elements of the root or of a
// value, a second element in a value, comments, processing instructions or CDATA inside a
// value's element): the parser loops for good on some of them, and what it would make of the
// others is of no use.
//
// The same pass reads the document: the elements' tags, the values of the attributes asked for
// with their references replaced, each value's bytes gathered once, and the element a child of
// the root holds written out as the framework writes it on one line, as it is read.
class DocumentScan
{
public:
    DocumentScan (const char* text, size_t length, Document& document, const std::vector<const char*>& attributeNames)
        : p (text), end (text + length), doc (document), wanted (attributeNames)
    {
    }

    bool passes (const Limits& limits)
    {
        maxReferences = limits.maxReferences;
        int elements = 0;
        while (p < end)
        {
            if (*p == '&')
            {
                if (! text() || ! reference (inContent() ? &block : nullptr))
                    return false;
                continue;
            }
            if (*p != '<')
            {
                if (inContent())
                {
                    // Line breaks as the parser takes them: "\r\n" and a lone "\r" as "\n".
                    if (*p == '\r')
                    {
                        if (end - p < 2 || p[1] != '\n')
                            block.push_back ('\n');
                    }
                    else
                    {
                        block.push_back (*p);
                    }
                }
                else if (! isSpace (*p) && ! text())
                {
                    return false;
                }
                ++p;
                continue;
            }

            if (inContent() && (startsWith ("<!") || startsWith ("<?")))
                return false; // comments, processing instructions and CDATA inside a value's element

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! text() || ! skipPast (9, "]]>"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else if (startsWith ("</"))
            {
                // The parser takes everything up to the next ">" as the end tag, whatever its name.
                if (depth == 0 || ! skipPast (2, ">"))
                    return false;
                if (inContent())
                    closeContentElement();
                if (--depth == 0 && shape == Shape::inRoot)
                    shape = Shape::afterRoot;
            }
            else
            {
                bool opens = false;
                if (! element (opens))
                    return false; // also "<!DOCTYPE" and other declarations
                if (++elements > limits.maxElements || (opens && ++depth > limits.maxDepth))
                    return false;
            }
        }
        return shape == Shape::afterRoot;
    }

private:
    // Where the reading is: before the document element, inside it, or after it (the parser reads
    // nothing there).
    enum class Shape { beforeRoot, inRoot, afterRoot };

    // Inside an element that a child of the root holds: depth 1 is the root, 2 its child.
    bool inContent() const { return shape == Shape::inRoot && depth > 2; }

    // Text other than white space: read inside a value's element, ignored after the document
    // element, refused elsewhere.
    bool text() const { return shape == Shape::afterRoot || inContent(); }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    bool startsWith (const char* literal) const
    {
        const auto length = std::strlen (literal);
        return static_cast<size_t> (end - p) >= length && std::memcmp (p, literal, length) == 0;
    }

    // Moves past the first `literal` found `offset` bytes on; false when there is none.
    bool skipPast (size_t offset, const char* literal)
    {
        const auto length = std::strlen (literal);
        for (auto* q = p + offset; static_cast<size_t> (end - q) >= length; ++q)
        {
            if (std::memcmp (q, literal, length) == 0)
            {
                p = q + length;
                return true;
            }
        }
        return false;
    }

    void skipSpaces()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    bool name()
    {
        const auto* start = p;
        while (p < end && isNameChar (*p))
            ++p;
        return p != start;
    }

    // "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" or a numeric reference by settingsReferences:
    // the forms that the parser reads up to and including their ";" and no further. The
    // character it stands for goes to `value` (when given) as the parser writes it: a reference
    // to zero as nothing, a surrogate in the bytes UTF-8's scheme gives it (as the framework's
    // writer wrote a lone one), a number beyond U+10FFFF (which the framework's writer once wrote
    // for such a character of a value) as U+FFFD, as every string reads such a character.
    bool reference (std::string* value)
    {
        if (++references > maxReferences)
            return false;
        ++p; // '&'
        struct Entity { const char* name; char replaced; };
        for (const auto& entity : { Entity { "amp;", '&' }, Entity { "lt;", '<' }, Entity { "gt;", '>' },
                                    Entity { "quot;", '"' }, Entity { "apos;", '\'' } })
        {
            if (startsWith (entity.name))
            {
                p += std::strlen (entity.name);
                if (value != nullptr)
                    value->push_back (entity.replaced);
                return true;
            }
        }
        const auto code = vellun::text::readNumericReference (p, end, settingsReferences);
        if (! code.has_value())
            return false;
        if (value != nullptr && *code != 0)
        {
            const auto c = static_cast<juce::juce_wchar> (*code <= 0x10ffff ? *code : 0xfffd);
            char encoded[4] = {};
            juce::CharPointer_UTF8 out (encoded);
            out.write (c);
            value->append (encoded, juce::CharPointer_UTF8::getBytesRequiredFor (c));
        }
        return true;
    }

    // A quoted value; its text, references replaced, goes to `value` when given.
    bool quotedValue (std::string* value)
    {
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        auto* run = p;
        while (p < end && *p != quote)
        {
            if (*p != '&')
            {
                ++p;
                continue;
            }
            if (value != nullptr)
                value->append (run, static_cast<size_t> (p - run));
            if (! reference (value))
                return false;
            run = p;
        }
        if (p >= end)
            return false;
        if (value != nullptr)
            value->append (run, static_cast<size_t> (p - run));
        ++p;
        return true;
    }

    // "<name attributes>" (opens an element) or "<name attributes/>" (does not), read into the
    // document where it belongs there.
    bool element (bool& opens)
    {
        Element* kept = nullptr;
        std::string* written = nullptr; // the content being written out, when the element is part of it
        if (shape == Shape::beforeRoot)
        {
            kept = &doc.root;
        }
        else if (shape == Shape::inRoot && depth == 1)
        {
            kept = &doc.children.emplace_back();
        }
        else if (shape == Shape::inRoot && depth == 2)
        {
            auto& holder = doc.children.back();
            if (holder.content.has_value())
                return false; // a second element in a value
            holder.content.emplace();
            content.clear();
            written = &content;
        }
        else if (inContent())
        {
            flushText();
            openPending();
            written = &content;
        }

        ++p; // '<'
        const auto* tagStart = p;
        if (! name())
            return false;
        const std::string tag (tagStart, p);
        if (kept != nullptr)
        {
            kept->tag = juce::String (tag.data(), tag.size());
            kept->values.assign (wanted.size(), {});
        }
        if (written != nullptr)
            *written += "<" + tag;

        std::vector<bool> found (kept != nullptr ? wanted.size() : 0);
        for (;;)
        {
            skipSpaces();
            if (p >= end)
                return false;
            if (*p == '>' || *p == '/')
            {
                opens = *p == '>';
                if (! opens && (end - p < 2 || p[1] != '>'))
                    return false;
                p += opens ? 1 : 2;
                if (shape == Shape::beforeRoot)
                    shape = opens ? Shape::inRoot : Shape::afterRoot;
                if (written != nullptr)
                {
                    if (opens)
                    {
                        openTags.push_back (tag);
                        pendingOpen = true;
                    }
                    else
                    {
                        *written += "/>";
                        finishContent();
                    }
                }
                return true;
            }
            const auto* nameStart = p;
            if (! name())
                return false;
            const auto nameLength = static_cast<size_t> (p - nameStart);
            skipSpaces();
            if (p >= end || *p != '=')
                return false;
            ++p;
            skipSpaces();

            size_t index = found.size();
            for (size_t i = 0; i < found.size(); ++i)
                if (! found[i] && std::strlen (wanted[i]) == nameLength && std::memcmp (wanted[i], nameStart, nameLength) == 0)
                    index = i;
            if (index == found.size() && written == nullptr)
            {
                if (! quotedValue (nullptr))
                    return false;
                continue;
            }
            std::string value;
            if (! quotedValue (&value))
                return false;
            if (index < found.size())
            {
                found[index] = true;
                kept->values[index] = juce::String::fromUTF8 (value.data(), static_cast<int> (value.size()));
            }
            if (written != nullptr)
            {
                // Every attribute, in order, a repeated name too, as the parser keeps them.
                *written += " " + std::string (nameStart, nameLength) + "=\"";
                appendEscaped (*written, value, true);
                *written += "\"";
            }
        }
    }

    // The text since the last tag inside a value's element, kept as the parser keeps it: as an
    // element of its own unless it is all white space.
    void flushText()
    {
        if (block.empty())
            return;
        if (juce::String::fromUTF8 (block.data(), static_cast<int> (block.size())).containsNonWhitespaceChars())
        {
            openPending();
            appendEscaped (content, block, false);
        }
        block.clear();
    }

    // The open element being written gets its first child: its start tag is closed.
    void openPending()
    {
        if (pendingOpen)
            content += ">";
        pendingOpen = false;
    }

    void closeContentElement()
    {
        flushText();
        if (pendingOpen)
            content += "/>";
        else
            content += "</" + openTags.back() + ">";
        pendingOpen = false;
        openTags.pop_back();
        finishContent();
    }

    // The value's element is complete: it becomes the value's content.
    void finishContent()
    {
        if (openTags.empty())
            doc.children.back().content = juce::String::fromUTF8 (content.data(), static_cast<int> (content.size()));
    }

    const char* p;
    const char* const end;
    int depth = 0, references = 0, maxReferences = 0;
    Document& doc;
    const std::vector<const char*>& wanted;
    Shape shape = Shape::beforeRoot;
    // The value's element being written out: its text so far, the tags of its open elements, and
    // whether the innermost one has had no child yet.
    std::string content, block;
    std::vector<std::string> openTags;
    bool pendingOpen = false;
};
} // namespace

std::optional<Document> readDocument (const juce::String& text, const Limits& limits,
                                      const std::vector<const char*>& attributeNames)
{
    const auto length = text.getNumBytesAsUTF8();
    if (static_cast<juce::int64> (length) > limits.maxBytes || vellun::text::firstUtf8Fault (text.toRawUTF8(), length, settingsText))
        return std::nullopt;
    Document document;
    DocumentScan scan (text.toRawUTF8(), length, document, attributeNames);
    if (! scan.passes (limits))
        return std::nullopt;
    return document;
}

bool readRegularFile (const juce::File& file, juce::int64 maxBytes, std::vector<char>& bytes, size_t& size)
{
    if (maxBytes < 0 || file.getFullPathName().isEmpty())
        return false;

   #if JUCE_WINDOWS
    if (! file.existsAsFile() || file.getSize() > maxBytes)
        return false;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    // One byte more than allowed shows a file that grew after its size was taken.
    juce::MemoryBlock data;
    in.readIntoMemoryBlock (data, static_cast<juce::pointer_sized_int> (maxBytes) + 1);
    if (static_cast<juce::int64> (data.getSize()) > maxBytes || in.getStatus().failed())
        return false;
    const auto* start = static_cast<const char*> (data.getData());
    bytes.assign (start, start + data.getSize());
    size = data.getSize();
    bytes.push_back (0);
    return true;
   #else
    // The type is checked before opening, and again on what was opened: the entry may have been
    // replaced in between. Opening without blocking means that even a pipe put there at that
    // moment cannot make the open wait for a writer, and a terminal put there never becomes the
    // process's controlling terminal before it is refused.
    const auto path = file.getFullPathName().toStdString();
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxBytes)
        return false;

    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::unique_ptr<const int, void (*) (const int*)> closer (&fd, [] (const int* f) { ::close (*f); });
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxBytes)
        return false;

    // One byte more than the size shows a file that grew after its size was taken.
    const auto expected = static_cast<size_t> (info.st_size);
    bytes.resize (expected + 2);
    size_t filled = 0;
    while (filled < expected + 1)
    {
        const auto got = ::read (fd, bytes.data() + filled, expected + 1 - filled);
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<size_t> (got);
    }
    if (filled > expected)
        return false;
    bytes[filled] = 0;
    size = filled;
    return true;
   #endif
}

juce::String whyNotRead (const juce::File& file, juce::int64 maxBytes)
{
    if (! file.exists())
        return "no such file";
   #if JUCE_WINDOWS
    const bool regular = file.existsAsFile();
   #else
    struct stat info {};
    const bool regular = ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
    if (! regular)
        return "not a regular file";
    if (file.getSize() > maxBytes)
        return "larger than " + juce::String (maxBytes) + " bytes";
    if (! file.hasReadAccess())
        return "cannot be opened: no permission to read it";
    return "cannot be read";
}

std::optional<juce::String> readTextFile (const juce::File& file, juce::int64 maxBytes)
{
    std::vector<char> bytes;
    size_t length = 0;
    if (! readRegularFile (file, maxBytes, bytes, length))
        return std::nullopt;

    const auto* data = bytes.data();
    if (length >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data += 3;
        length -= 3;
    }
    // The framework makes text of any bytes (each broken sequence becomes U+FFFD), so bytes that
    // are not a settings file's text are told here, while they are still bytes: they give an
    // empty text, which no reader takes for a document.
    if (vellun::text::firstUtf8Fault (data, length, settingsText))
        return juce::String();
    return juce::String::fromUTF8 (data, static_cast<int> (length));
}
} // namespace vellun::xml
