#include "kit/services/BoundedXml.h"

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
// One pass over the UTF-8 bytes. Everything the parser treats as structure is ASCII, and a UTF-8
// sequence never contains an ASCII byte, so the bytes can be read one at a time.
//
// The grammar is kept narrow on purpose: wherever the framework's parser could read the text
// differently (a name that ends at a character outside ASCII, white space it reads as such, a
// comment inside a tag, a character reference that runs past its closing quote or an entity
// whose ";" lies far ahead), it could see elements where this scan sees text, so such text is
// refused instead of followed.
//
// Given a document to fill, the same pass reads the text as a flat document (see
// readFlatDocument): the elements' tags and the values of the attributes asked for, their
// references replaced, each value's bytes gathered once.
class StructureScan
{
public:
    StructureScan (const char* text, size_t length, FlatDocument* document = nullptr,
                   const std::vector<const char*>* attributeNames = nullptr)
        : p (text), end (text + length), flat (document), wanted (attributeNames)
    {
        if (flat == nullptr)
            shape = Shape::notFlat;
    }

    bool passes (const Limits& limits)
    {
        maxReferences = limits.maxReferences;
        int depth = 0, elements = 0;
        while (p < end)
        {
            if (*p == '&')
            {
                text();
                if (! reference (nullptr))
                    return false;
                continue;
            }
            if (*p != '<')
            {
                if (! isSpace (*p))
                    text();
                ++p;
                continue;
            }

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                text();
                if (! skipPast (9, "]]>"))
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
                if (--depth == 0 && shape == Shape::inRoot)
                    shape = Shape::afterRoot;
            }
            else
            {
                const bool isRoot = shape == Shape::beforeRoot;
                FlatElement* element = nullptr;
                if (isRoot)
                    element = &flat->root;
                else if (shape == Shape::inRoot && depth == 1)
                    element = &flat->children.emplace_back();
                else if (shape == Shape::inRoot)
                    shape = Shape::notFlat; // an element inside an element inside the root

                bool opens = false;
                if (! startTag (opens, element))
                    return false; // also "<!DOCTYPE" and other declarations
                if (++elements > limits.maxElements || (opens && ++depth > limits.maxDepth))
                    return false;
                if (isRoot)
                    shape = opens ? Shape::inRoot : Shape::afterRoot;
            }
        }
        return true;
    }

    // Whether the text, which passed, is a flat document.
    bool isFlat() const { return shape == Shape::afterRoot; }

private:
    // Where the flat reading is: before the document element, inside it, after it (the parser
    // reads nothing there), or given up.
    enum class Shape { beforeRoot, inRoot, afterRoot, notFlat };

    // Text other than white space: a flat document has none before or inside its element.
    void text()
    {
        if (shape != Shape::afterRoot)
            shape = Shape::notFlat;
    }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    static bool isDigit (char c) { return c >= '0' && c <= '9'; }

    static bool isHexDigit (char c) { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

    // "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#<1 to 12 digits>;" or "&#x<1 to 8 hex digits>;":
    // the forms that the parser reads up to and including their ";" and no further. The
    // character it stands for goes to `value` (when given) as UTF-8.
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
        if (p >= end || *p != '#')
            return false;
        ++p;
        const bool hex = p < end && (*p == 'x' || *p == 'X');
        if (hex)
            ++p;
        const auto* digits = p;
        juce::int64 code = 0;
        while (p < end && (hex ? isHexDigit (*p) : isDigit (*p)))
            code = code * (hex ? 16 : 10) + juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (*p++));
        const auto count = p - digits;
        if (count < 1 || count > (hex ? 8 : 12) || p >= end || *p != ';')
            return false;
        ++p;
        if (value != nullptr)
        {
            // The parser turns a reference to no character (zero, a surrogate, beyond U+10FFFF)
            // into bytes of its own; such a document is left to it.
            if (code < 1 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            {
                shape = Shape::notFlat;
                return true;
            }
            char encoded[4] = {};
            juce::CharPointer_UTF8 out (encoded);
            out.write (static_cast<juce::juce_wchar> (code));
            value->append (encoded, juce::CharPointer_UTF8::getBytesRequiredFor (static_cast<juce::juce_wchar> (code)));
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

    // "<name attributes>" (opens an element) or "<name attributes/>" (does not). With `element`,
    // its tag and the first value of each attribute asked for are kept there.
    bool startTag (bool& opens, FlatElement* element)
    {
        ++p; // '<'
        const auto* tagStart = p;
        if (! name())
            return false;
        if (element != nullptr)
        {
            element->tag = juce::String (tagStart, static_cast<size_t> (p - tagStart));
            element->values.assign (wanted->size(), {});
        }
        std::vector<bool> found (element != nullptr ? wanted->size() : 0);
        for (;;)
        {
            skipSpaces();
            if (p >= end)
                return false;
            if (*p == '>')
            {
                ++p;
                opens = true;
                return true;
            }
            if (*p == '/')
            {
                if (end - p < 2 || p[1] != '>')
                    return false;
                p += 2;
                opens = false;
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
                if (! found[i] && std::strlen ((*wanted)[i]) == nameLength && std::memcmp ((*wanted)[i], nameStart, nameLength) == 0)
                    index = i;
            if (index == found.size())
            {
                if (! quotedValue (nullptr))
                    return false;
                continue;
            }
            std::string value;
            if (! quotedValue (&value))
                return false;
            found[index] = true;
            element->values[index] = juce::String::fromUTF8 (value.data(), static_cast<int> (value.size()));
        }
    }

    const char* p;
    const char* const end;
    int references = 0, maxReferences = 0;
    FlatDocument* const flat;
    const std::vector<const char*>* const wanted;
    Shape shape = Shape::beforeRoot;
};
} // namespace

namespace
{
// Whether every byte from 0x80 up belongs to a whole UTF-8 sequence. The parser steps over a
// character by the length that its first byte announces, without looking at the bytes it steps
// over, so a lead byte without its continuation bytes would carry it past a quote or a "<".
bool isWholeUtf8 (const char* text, size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    for (size_t i = 0; i < length;)
    {
        const auto lead = bytes[i];
        const size_t extra = lead < 0x80 ? 0
                           : (lead >= 0xc2 && lead <= 0xdf) ? 1
                           : (lead >= 0xe0 && lead <= 0xef) ? 2
                           : (lead >= 0xf0 && lead <= 0xf4) ? 3
                                                            : 4; // a continuation byte or no UTF-8 at all
        if (extra == 4 || length - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

bool scan (const juce::String& text, const Limits& limits, StructureScan& structure)
{
    const auto length = text.getNumBytesAsUTF8();
    return static_cast<juce::int64> (length) <= limits.maxBytes && isWholeUtf8 (text.toRawUTF8(), length)
           && structure.passes (limits);
}
} // namespace

bool isWithin (const juce::String& text, const Limits& limits)
{
    StructureScan structure (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return scan (text, limits, structure);
}

std::optional<FlatDocument> readFlatDocument (const juce::String& text, const Limits& limits,
                                              const std::vector<const char*>& attributeNames)
{
    FlatDocument document;
    StructureScan structure (text.toRawUTF8(), text.getNumBytesAsUTF8(), &document, &attributeNames);
    if (! scan (text, limits, structure) || ! structure.isFlat())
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
    return juce::String::fromUTF8 (data, static_cast<int> (length));
}
} // namespace vellun::xml
