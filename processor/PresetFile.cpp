#include "processor/PresetFile.h"

#include "kit/services/BoundedXml.h"
#include "kit/services/Settings.h"
#include "kit/services/TextRules.h"
#include "processor/ParameterCapture.h"
#include "processor/PresetLists.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace morvast
{
namespace
{
constexpr const char* rootTag = "MORVASTPRESET";
constexpr const char* nameKey = "presetName";
constexpr const char* categoryKey = "presetCategory";
constexpr const char* tagsKey = "presetTags";
constexpr const char* descriptionKey = "presetDescription";
constexpr const char* defaultCategory = "User";

// A preset file's text: strict UTF-8 without a NUL, where a zero byte would cut the text short.
constexpr auto presetText = vellun::text::Utf8Rules();

// A preset file's numeric character references: "&#" and 1 to 8 decimal digits, or "&#x" (or
// "&#X") and 1 to 8 hexadecimal digits, then ";", to a character from U+0001 to U+10FFFF other
// than a surrogate.
constexpr auto presetReferences = vellun::text::ReferenceRules (8, 8);

// The ASCII characters of attribute names that the reader takes.
bool isAsciiNameChar (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
}

//==============================================================================
// Checks of outside input before the framework's XML parser sees it. The parser quietly returns
// a partly read element for some damaged files (a start tag cut short, an unquoted attribute
// value, an unterminated entity, a wrong end tag) and follows document type declarations, which
// may name other files or expand entities without bound. A preset file needs none of that: its
// root element holds attributes only. So the reader accepts only text whose first element is
// complete, plain and empty: "<TAG attributes/>" or "<TAG attributes></TAG>", after nothing but
// white space, comments and processing instructions (the XML declaration).
//
// Passing the check, the element is read in the same pass: its tag and its attributes in
// document order, with the entity and character references in their values replaced, as the
// framework's parser would give them. Every step moves forward through the text and every
// value is built once, so reading takes time in proportion to the file's size, whatever it
// holds (the framework's parser appends a value's characters one reference at a time).
class RootElementCheck
{
public:
    // The text ends at `textEnd`, where a zero byte follows it.
    RootElementCheck (juce::CharPointer_UTF8 text, const char* textEnd) : p (text), end (textEnd) {}

    bool passes()
    {
        if (! skipProlog() || *p != '<')
            return false;
        ++p;
        const auto tagStart = p;
        if (! readName())
            return false;
        tag = juce::String (tagStart, p);
        const auto tagLength = tag.length(); // in characters

        std::set<juce::String> attributeNames;
        for (;;)
        {
            const bool spaced = skipSpaces();
            const auto c = *p;
            if (c == '/' && p[1] == '>')
                return true;
            if (c == '>')
            {
                ++p;
                skipSpaces();
                if (! (startsWith ("</") && juce::CharacterFunctions::compareUpTo (p + 2, tagStart, tagLength) == 0))
                    return false;
                p += 2 + tagLength;
                skipSpaces();
                return *p == '>';
            }
            if (! spaced)
                return false;

            const auto nameStart = p;
            if (! readName())
                return false;
            juce::String name (nameStart, p);
            if (! attributeNames.insert (name).second)
                return false; // the same attribute twice
            if (static_cast<int> (attributeNames.size()) > maxPresetAttributes)
                return false; // refused before any more time is spent on them
            skipSpaces();
            if (*p != '=')
                return false;
            ++p;
            skipSpaces();
            Attribute attribute { std::move (name), juce::CharPointer_UTF8 (nullptr), juce::CharPointer_UTF8 (nullptr), {}, false };
            if (! readQuotedValue (attribute))
                return false;
            attributes.push_back (std::move (attribute));
        }
    }

    // An attribute as read: a value without references stays where it is in the text (start to
    // end), one with references is kept with them replaced.
    struct Attribute
    {
        juce::String name;
        juce::CharPointer_UTF8 start { nullptr }, end { nullptr };
        juce::String replaced;
        bool hasReferences;

        juce::String value() const { return hasReferences ? replaced : juce::String (start, end); }
    };

    // What passes() read: the root element's tag and its attributes in document order.
    juce::String tag;
    std::vector<Attribute> attributes;

private:
    static bool isSpace (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (juce::juce_wchar c)
    {
        if (c < 128)
            return isAsciiNameChar (c);
        return juce::CharacterFunctions::isLetterOrDigit (c);
    }

    bool skipSpaces()
    {
        bool any = false;
        while (isSpace (*p))
        {
            ++p;
            any = true;
        }
        return any;
    }

    bool startsWith (const char* ascii) const
    {
        auto q = p;
        for (; *ascii != 0; ++ascii, ++q)
            if (*q != static_cast<juce::juce_wchar> (*ascii))
                return false;
        return true;
    }

    bool skipPast (const char* ascii)
    {
        const auto at = p.indexOf (juce::CharPointer_ASCII (ascii));
        if (at < 0)
            return false;
        p += at + static_cast<int> (std::strlen (ascii));
        return true;
    }

    // White space, processing instructions (the XML declaration among them) and comments.
    bool skipProlog()
    {
        for (;;)
        {
            skipSpaces();
            if (startsWith ("<?"))
            {
                if (! skipPast ("?>"))
                    return false;
            }
            else if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else
            {
                return true; // "<!DOCTYPE" and anything else fail at the element name
            }
        }
    }

    bool readName()
    {
        const auto start = p;
        while (isNameChar (*p))
            ++p;
        return p != start;
    }

    // A quoted value, its references replaced. The value's UTF-8 bytes are gathered once and
    // turned into a string at the end.
    bool readQuotedValue (Attribute& attribute)
    {
        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return false;
        ++p;

        // Most values hold no reference: they are left in the text. The quote, "&" and the end
        // are single bytes that never occur inside another character's UTF-8 form, so the
        // bytes are searched.
        const auto quoteByte = static_cast<char> (quote);
        const auto* q = p.getAddress();
        while (*q != quoteByte && *q != '&' && *q != 0)
            ++q;
        if (*q == quoteByte)
        {
            attribute.start = p;
            attribute.end = juce::CharPointer_UTF8 (q);
            p = juce::CharPointer_UTF8 (q + 1);
            return true;
        }
        attribute.hasReferences = true;
        auto& value = attribute.replaced;

        std::string bytes;
        auto runStart = p;
        const auto appendRun = [&bytes, &runStart] (juce::String::CharPointerType end) {
            bytes.append (runStart.getAddress(), static_cast<size_t> (end.getAddress() - runStart.getAddress()));
        };
        for (;;)
        {
            const auto before = p;
            const auto c = p.getAndAdvance();
            if (c == 0)
                return false;
            if (c == quote)
            {
                appendRun (before);
                value = juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
                return true;
            }
            if (c == '&')
            {
                appendRun (before);
                juce::juce_wchar replaced = 0;
                if (! readReference (replaced))
                    return false;
                char encoded[8] = {};
                juce::CharPointer_UTF8 out (encoded);
                out.write (replaced);
                bytes.append (encoded, juce::CharPointer_UTF8::getBytesRequiredFor (replaced));
                runStart = p;
            }
        }
    }

    // After "&": one of the five predefined entities, then ";", or a numeric reference by
    // presetReferences. The character it stands for goes to replaced.
    bool readReference (juce::juce_wchar& replaced)
    {
        struct Entity { const char* text; char replaced; };
        for (const auto& entity : { Entity { "amp;", '&' }, Entity { "lt;", '<' }, Entity { "gt;", '>' },
                                    Entity { "quot;", '"' }, Entity { "apos;", '\'' } })
        {
            const auto length = static_cast<int> (std::strlen (entity.text));
            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (entity.text), length) == 0)
            {
                p += length;
                replaced = static_cast<juce::juce_wchar> (entity.replaced);
                return true;
            }
        }
        // A reference's characters are all ASCII, each one byte of the UTF-8 text: its bytes are
        // read as they are.
        const auto* at = p.getAddress();
        const auto code = vellun::text::readNumericReference (at, end, presetReferences);
        if (! code.has_value())
            return false;
        p = juce::CharPointer_UTF8 (at);
        replaced = static_cast<juce::juce_wchar> (*code);
        return true;
    }

    juce::String::CharPointerType p;
    const char* const end;
};

// "<!DOCTYPE" or "<!ENTITY" anywhere, in any letter case. Only the places after a "<" are
// compared, so the whole text is looked at about once.
bool containsDeclarations (const char* const start, const char* const end)
{
    const auto follows = [end] (const char* at, const char* word) {
        for (; *word != 0; ++word, ++at)
            if (at == end || juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) (unsigned char) *at) != (juce::juce_wchar) *word)
                return false;
        return true;
    };
    for (const char* at = start; at != end; ++at)
    {
        at = static_cast<const char*> (std::memchr (at, '<', static_cast<size_t> (end - at)));
        if (at == nullptr)
            return false;
        if (follows (at + 1, "!DOCTYPE") || follows (at + 1, "!ENTITY"))
            return true;
    }
    return false;
}

// A value attribute: not empty, only characters of a number, at least one digit.
bool looksLikeNumber (const char* const start, const char* const end)
{
    bool digit = false;
    for (const auto* c = start; c != end; ++c)
    {
        if (*c >= '0' && *c <= '9')
            digit = true;
        else if (std::strchr (".-+eE", *c) == nullptr)
            return false;
    }
    return digit;
}

// The leading number of the text, as juce::String::getDoubleValue reads it. An exponent of more
// than nine digits would overflow the framework's parser (undefined behaviour, in practice a
// wrapped and wrong exponent), so such an exponent is first cut to nine nines: the value is
// infinite or zero either way. The text holds only the characters of a number (looksLikeNumber)
// and is followed by a character that is not one; it is walked once, and copied only when an
// exponent has to be cut.
double readNumber (const char* const source, const size_t size)
{
    const auto isDigit = [source, size] (size_t i) { return i < size && source[i] >= '0' && source[i] <= '9'; };

    std::string safe;
    size_t copiedUpTo = 0;
    for (size_t i = 0; i < size;)
    {
        const auto c = source[i++];
        if (c != 'e' && c != 'E')
            continue;
        if (i < size && (source[i] == '+' || source[i] == '-'))
            ++i;

        const auto start = i;
        while (isDigit (i))
            ++i;
        auto firstSignificant = start;
        while (firstSignificant < i && source[firstSignificant] == '0')
            ++firstSignificant;
        const auto digits = i - firstSignificant;
        if (i == start || (digits <= 9 && digits > 0 && firstSignificant == start))
            continue; // kept as written

        safe.append (source + copiedUpTo, start - copiedUpTo);
        if (digits > 9)
            safe += "999999999";
        else if (digits == 0)
            safe += '0';
        else
            safe.append (source + firstSignificant, digits);
        copiedUpTo = i;
    }
    if (copiedUpTo == 0)
        return juce::CharacterFunctions::getDoubleValue (juce::CharPointer_UTF8 (source));
    safe.append (source + copiedUpTo, size - copiedUpTo);
    return juce::String (safe).getDoubleValue();
}

// Windows reserves the device names also with an extension ("CON.x" is the console) and with
// blanks before it, so the text before the first dot is checked, trimmed.
bool namesDevice (const juce::String& text)
{
    static const juce::StringArray reserved { "CON", "PRN", "AUX", "NUL",
                                              "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
                                              "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    return reserved.contains (text.upToFirstOccurrenceOf (".", false, false).trim(), true);
}

bool isControlCharacter (juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// The characters a file name is made legal without: those the framework's legal-file-name rule
// takes out. Unlike that rule, nothing is cut here; a name too long for a file name is refused
// with that reason where it is saved.
juce::String withoutIllegalFileNameCharacters (const juce::String& text)
{
    return text.removeCharacters ("\"#@,;:<>*^|?\\/");
}

// Each line separator (U+2028) and paragraph separator (U+2029) as a space: rich text and web
// pages copy paragraph breaks as them, and a name or tag shown on one line would end there and
// hide the rest, so that two names differing only after one would look the same.
juce::String withSeparatorsAsSpaces (const juce::String& text)
{
    return text.replaceCharacters (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa8\xe2\x80\xa9")), "  ");
}

juce::String withoutControlCharacters (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (! isControlCharacter (c))
            result += juce::String::charToString (c);
    }
    return result;
}

// The tags joined by ", ". The reader takes one run of "#" and the white space after it from the
// start of a tag; a tag that starts with "#" (as "# #a" reads) is written after one such run, so
// it reads as itself.
juce::String joinedTags (const juce::StringArray& tags)
{
    juce::StringArray written;
    written.ensureStorageAllocated (tags.size());
    for (const auto& tag : tags)
        written.add (tag.startsWithChar ('#') ? "# " + tag : tag);
    return written.joinIntoString (", ");
}

// The tag text written for the tags: each as it is written (xmlWritableText; two that differ only
// in lone surrogates or in control characters are one then), once, as many as the reader takes. Joined, they read back as
// themselves unless a tag holds what the text cannot carry: a double quote (which would join it
// to the tags after it, as "rock\"" and "pop" read as one), a separator, a letter case, a blank
// at an end. Such tags are written as a user's entry of them reads (quotes dropped), which the
// text carries, so the file always reads back as what it holds.
juce::String tagTextFor (const juce::StringArray& given)
{
    juce::StringArray tags;
    for (const auto& tag : given)
    {
        if (tags.size() >= maxPresetTags)
            break;
        tags.addIfNotAlreadyThere (xmlWritableText (tag));
    }
    const auto text = joinedTags (tags);
    if (parseTags (text) == tags)
        return text;
    return joinedTags (parseEnteredTags (text));
}

bool sameFileOnDisk (const juce::File& a, const juce::File& b)
{
    const auto idA = a.getFileIdentifier();
    return idA != 0 && idA == b.getFileIdentifier();
}
} // namespace

// True when the path names a regular file, links followed: a named pipe, a device, a folder or a
// link to nothing is no preset file, and opening some of them would wait (a pipe waits for a
// writer) or never end (a device).
bool isRegularFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

//==============================================================================
bool isPresetMetaKey (const juce::String& name)
{
    return name == nameKey || name == categoryKey || name == tagsKey || name == descriptionKey;
}

bool writePresetFile (const juce::File& file, const PresetFile& record)
{
    // A name no file system takes is refused before anything is written beside it.
    if (file == juce::File() || file.getFileName().getNumBytesAsUTF8() > maxFileNameBytes
        || ! isUtf8Name (file.getFileName()))
        return false;

    // Names the reader takes are XML names; those beyond ASCII it reads by the letters and digits
    // of the running locale, so only plain ASCII ones are written.
    const auto isReadableName = [] (const juce::String& name) {
        for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
            if (! isAsciiNameChar (*p))
                return false;
        return juce::XmlElement::isValidXmlName (name);
    };

    juce::XmlElement xml (rootTag);
    for (const auto& entry : record.values)
    {
        const auto name = entry.name.toString();
        if (isNonPresetParameter (name) || isPresetMetaKey (name) || ! isReadableName (name))
            continue;
        const auto value = static_cast<double> (entry.value);
        if (! std::isfinite (value))
            continue; // could not be read back as a number anyway
        xml.setAttribute (entry.name, value);

        // The parameters take the float nearest to the value. A value between two floats (as a
        // file may hold one), written with the XML library's 16 significant digits, may read back
        // nearer the other float, halfway points above all; such a value is written as the float
        // itself, which reads back as that float. Every other value keeps the library's text (a
        // float, as it always was). A value beyond the floats' range reads back beyond it.
        const auto asFloat = static_cast<float> (value);
        if (std::isfinite (asFloat))
        {
            const auto written = xml.getStringAttribute (entry.name);
            if (static_cast<float> (readNumber (written.toRawUTF8(), written.getNumBytesAsUTF8())) != asFloat)
                xml.setAttribute (entry.name, static_cast<double> (asFloat));
        }
    }

    auto category = xmlWritableText (record.meta.category).trim();
    if (category.isEmpty())
        category = defaultCategory;

    xml.setAttribute (nameKey, xmlWritableText (record.name).trim());
    xml.setAttribute (categoryKey, category);
    xml.setAttribute (tagsKey, tagTextFor (record.meta.tags));
    xml.setAttribute (descriptionKey, xmlWritableText (record.meta.description).trim());

    // A file the reader would refuse as a whole is not written.
    if (xml.getNumAttributes() > maxPresetAttributes)
        return false;
    juce::MemoryOutputStream text;
    xml.writeTo (text);
    if (static_cast<juce::int64> (text.getDataSize()) > maxPresetFileBytes)
        return false;

    // Written to a temporary file beside the target and then moved over it, so the target is
    // either the old file or the whole new one. The temporary file has a short name of its own
    // rather than the target's name with a suffix (as the framework's writer makes it), which a
    // name near the file-system limit has no room for and in which a leading "~" would be read as
    // a home folder.
    const auto folder = file.getParentDirectory();
    const juce::File temporary (folder.getFullPathName() + juce::File::getSeparatorString() + ".morvast36-"
                                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp");
    juce::TemporaryFile replacement (file, temporary);
    {
        juce::FileOutputStream out (temporary);
        if (! out.openedOk())
            return false;
        out.write (text.getData(), text.getDataSize());
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return replacement.overwriteTargetFileWithTemporary();
}

namespace
{
// The length of the character XML 1.0 does not allow at `at` (strict UTF-8, before `end`): a C0
// control other than TAB, LF and CR (one byte), or U+FFFE or U+FFFF (EF BF BE, EF BF BF); 0 for
// any other character. A surrogate is never strict UTF-8, so none is left to look for.
size_t xmlForbiddenLength (const unsigned char* at, const unsigned char* end)
{
    if (*at < 0x20)
        return *at == '\t' || *at == '\n' || *at == '\r' ? 0 : 1;
    if (*at == 0xef && end - at >= 3 && at[1] == 0xbf && (at[2] == 0xbe || at[2] == 0xbf))
        return 3;
    return 0;
}
} // namespace

juce::String writableText (const juce::String& text)
{
    // The framework's string holds its UTF-8 bytes up to the first zero byte, as they came.
    const auto* const bytes = text.toRawUTF8();
    const auto size = std::strlen (bytes);
    if (! vellun::text::firstUtf8Fault (bytes, size, vellun::text::Utf8Rules()))
        return text;
    const auto written = vellun::text::writableUtf8 (bytes, size);
    return juce::String::fromUTF8 (written.data(), static_cast<int> (written.size()));
}

juce::String xmlWritableText (const juce::String& given)
{
    const auto text = writableText (given);
    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    const auto* const start = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* const end = start + bytes.size();
    std::string written;
    const auto* copied = start;
    for (const auto* at = start; at < end; ++at)
    {
        const auto length = xmlForbiddenLength (at, end);
        if (length == 0)
            continue;
        if (written.empty())
            written.reserve (bytes.size());
        written.append (reinterpret_cast<const char*> (copied), static_cast<size_t> (at - copied));
        if (length == 3)
            written += "\xef\xbf\xbd";
        at += length - 1;
        copied = at + 1;
    }
    if (copied == start)
        return text;
    written.append (reinterpret_cast<const char*> (copied), static_cast<size_t> (end - copied));
    return juce::String::fromUTF8 (written.data(), static_cast<int> (written.size()));
}

namespace
{
juce::StringArray parseTagsIn (juce::CharPointer_UTF8 begin, juce::CharPointer_UTF8 end);

// The reading rules on UTF-8 text of the given length, followed by a zero byte.
std::optional<PresetFile> parseUtf8 (juce::CharPointer_UTF8 text, size_t bytes, const juce::String& nameWithoutExtension)
{
    if (containsDeclarations (text.getAddress(), text.getAddress() + bytes))
        return std::nullopt;
    RootElementCheck element (text, text.getAddress() + bytes);
    if (! element.passes() || ! element.tag.equalsIgnoreCase (rootTag))
        return std::nullopt;

    PresetFile record;
    record.name = nameWithoutExtension;
    juce::String category (defaultCategory), description;

    // One pass in document order; names are unique (RootElementCheck). A value is made into a
    // string only when it is kept as one.
    for (const auto& attribute : element.attributes)
    {
        const auto& name = attribute.name;
        if (name == nameKey)
        {
            record.name = attribute.value();
        }
        else if (name == categoryKey)
        {
            category = attribute.value();
        }
        else if (name == descriptionKey)
        {
            description = attribute.value();
        }
        else if (name == tagsKey)
        {
            record.meta.tags = attribute.hasReferences ? parseTags (attribute.replaced)
                                                       : parseTagsIn (attribute.start, attribute.end);
        }
        else
        {
            // The value trimmed, then taken as a number when it is one.
            auto start = attribute.hasReferences ? attribute.replaced.getCharPointer() : attribute.start;
            auto end = attribute.hasReferences ? attribute.replaced.getCharPointer().findTerminatingNull() : attribute.end;
            while (start != end && start.isWhitespace())
                ++start;
            while (end != start && (end - 1).isWhitespace())
                --end;
            const auto* const first = start.getAddress();
            const auto length = static_cast<size_t> (end.getAddress() - first);
            if (looksLikeNumber (first, first + length))
                record.values.set (juce::Identifier (name), readNumber (first, length));
        }
    }

    record.meta.category = category.trim();
    if (record.meta.category.isEmpty())
        record.meta.category = defaultCategory;
    record.meta.description = description.trim();
    return record;
}
} // namespace

std::optional<PresetFile> parsePresetText (const juce::String& text, const juce::String& nameWithoutExtension)
{
    return parseUtf8 (text.getCharPointer(), text.getNumBytesAsUTF8(), nameWithoutExtension);
}

std::optional<PresetFile> readPresetFile (const juce::File& file)
{
    // The bytes of the last file read stay for the next, and so does the room for a UTF-16 file's
    // text: reading the presets folder makes no fresh allocation per file.
    thread_local std::vector<char> buffer;
    thread_local std::string decoded;
    size_t size = 0;
    if (! vellun::xml::readRegularFile (file, maxPresetFileBytesRead, buffer, size) || size == 0)
        return std::nullopt;
    const auto* const bytes = buffer.data();
    const auto name = file.getFileNameWithoutExtension();

    // UTF-16 (with its byte-order mark) or UTF-8 (optionally with one). Either must be text by the
    // same rules, UTF-16 surrogate pairs being one character each: text that is not (an unpaired
    // surrogate, broken UTF-8, a zero byte or unit) makes the file unreadable rather than a
    // cut-short or garbled text. The size cap holds for the text in UTF-8, so a UTF-16 file reads
    // exactly when its UTF-8 twin (without a byte order mark) does.
    if (const auto order = vellun::text::utf16ByteOrder (bytes, size))
    {
        if (vellun::text::utf16ToUtf8 (bytes + 2, size - 2, *order, presetText, decoded)
            || decoded.size() > static_cast<size_t> (maxPresetFileBytes))
            return std::nullopt;
        return parseUtf8 (juce::CharPointer_UTF8 (decoded.c_str()), decoded.size(), name);
    }

    if (size > static_cast<size_t> (maxPresetFileBytes))
        return std::nullopt;
    const size_t start = (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes)) ? 3 : 0;
    if (vellun::text::firstUtf8Fault (bytes + start, size - start, presetText))
        return std::nullopt;
    return parseUtf8 (juce::CharPointer_UTF8 (bytes + start), size - start, name);
}

namespace
{
juce::StringArray parseTagsIn (juce::CharPointer_UTF8 begin, juce::CharPointer_UTF8 end)
{
    // One walk through the text: tokens end at "," or ";" outside double quotes (the quotes stay
    // in the token), as juce::StringArray::addTokens splits them. Each tag is made once and looked
    // up among those taken in a hash table of their positions, so many tags or long runs of "#"
    // cost time in proportion to the text.
    const auto* const bytes = begin.getAddress();
    const auto size = static_cast<size_t> (end.getAddress() - bytes);
    const auto breaks = static_cast<size_t> (std::count (bytes, bytes + size, ',') + std::count (bytes, bytes + size, ';'));

    const auto room = juce::jmin (breaks + 1, static_cast<size_t> (maxPresetTags));
    juce::StringArray tags;
    tags.ensureStorageAllocated (static_cast<int> (room));
    std::vector<int> slots (static_cast<size_t> (juce::nextPowerOfTwo (static_cast<int> (2 * room + 2))), -1); // tag positions; -1 free
    const auto mask = slots.size() - 1;
    const auto viewOf = [&tags] (int index) {
        const auto& tag = tags.getReference (index);
        return std::string_view (tag.toRawUTF8(), tag.getNumBytesAsUTF8());
    };
    // Adds the tag unless it was taken already. At most room tags are kept, so the table never
    // fills beyond half.
    const auto addOnce = [&] (juce::String tag) {
        const std::string_view view (tag.toRawUTF8(), tag.getNumBytesAsUTF8());
        for (auto slot = std::hash<std::string_view>() (view) & mask;; slot = (slot + 1) & mask)
        {
            if (slots[slot] < 0)
            {
                slots[slot] = tags.size();
                tags.add (std::move (tag));
                return;
            }
            if (viewOf (slots[slot]) == view)
                return;
        }
    };

    const auto isBreak = [] (juce::juce_wchar c) { return c == ',' || c == ';'; };
    // The break characters, the quote and "#" are single bytes that never occur inside another
    // character's UTF-8 form, so the bytes are searched for them.
    const auto* const last = end.getAddress();
    for (auto p = begin;;)
    {
        auto tokenStart = p;
        bool quoted = false;
        const auto* b = p.getAddress();
        while (b != last && (quoted || ! isBreak (*b)))
        {
            if (*b == '"')
                quoted = ! quoted;
            ++b;
        }
        p = juce::CharPointer_UTF8 (b);
        const auto tokenEnd = p;

        while (tokenStart != tokenEnd && tokenStart.isWhitespace())
            ++tokenStart;
        const auto* hash = tokenStart.getAddress();
        while (hash != tokenEnd.getAddress() && *hash == '#')
            ++hash;
        tokenStart = juce::CharPointer_UTF8 (hash);
        while (tokenStart != tokenEnd && tokenStart.isWhitespace())
            ++tokenStart;
        if (tokenStart != tokenEnd)
        {
            // The token's end, white space dropped (trimEnd, on the text between the two).
            auto tag = juce::String (tokenStart, tokenEnd).trimEnd();
            for (auto c = tag.getCharPointer(); ! c.isEmpty(); ++c)
            {
                if (juce::CharacterFunctions::toLowerCase (*c) != *c)
                {
                    tag = tag.toLowerCase(); // copied only when something changes
                    break;
                }
            }
            if (tag.isNotEmpty())
                addOnce (std::move (tag));
        }

        if (p == end || tags.size() >= maxPresetTags)
            break;
        ++p; // past the break character
    }
    return tags;
}
} // namespace

juce::StringArray parseTags (const juce::String& text)
{
    return parseTagsIn (text.getCharPointer(), text.getCharPointer().findTerminatingNull());
}

juce::StringArray parseEnteredTags (const juce::String& text)
{
    const auto entered = withSeparatorsAsSpaces (text);
    return entered.containsChar ('"') ? parseTags (entered.removeCharacters ("\"")) : parseTags (entered);
}

juce::StringArray parseEnteredTagList (const juce::StringArray& entries)
{
    juce::StringArray tags;
    for (const auto& entry : entries)
    {
        for (const auto& tag : parseEnteredTags (entry))
        {
            if (tags.size() >= maxPresetTags)
                return tags;
            tags.addIfNotAlreadyThere (tag);
        }
    }
    return tags;
}

juce::String sanitisePresetName (const juce::String& text)
{
    // Control characters go with the characters a file name cannot hold: they would break the
    // line-based settings lists and are invisible in the browser.
    auto name = withoutIllegalFileNameCharacters (withoutControlCharacters (withSeparatorsAsSpaces (text).trim())).trim();

    while (name.endsWithChar ('.'))
        name = name.dropLastCharacters (1).trimEnd();

    if (namesDevice (name))
        return {};
    return name;
}

bool isSafePresetName (const juce::String& name)
{
    if (name.trim().isEmpty() || name == "." || name == ".." || namesDevice (name))
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '/' || c == '\\' || isControlCharacter (c))
            return false;
       #if JUCE_WINDOWS
        if (juce::String (":*?\"<>|").containsChar (c))
            return false;
       #endif
    }
    return true;
}

bool presetNameFits (const juce::String& name)
{
    return name.getNumBytesAsUTF8() <= static_cast<size_t> (maxPresetNameBytes);
}

bool isUtf8Name (const juce::String& name)
{
    return vellun::text::strictUtf8 (name.toRawUTF8()).has_value();
}

juce::String presetFileNameFor (const juce::String& name)
{
    // Separators are dropped, so nothing of the name can act as a path; what is left is cut at a
    // character boundary only when the whole file name would not fit.
    auto stem = withoutIllegalFileNameCharacters (withoutControlCharacters (withSeparatorsAsSpaces (name))).trim();
    if (stem.isEmpty())
        stem = "My preset";
    const auto room = maxFileNameBytes - std::strlen (presetFileExtension);
    while (stem.getNumBytesAsUTF8() > room)
        stem = stem.dropLastCharacters (juce::jmax (1, static_cast<int> ((stem.getNumBytesAsUTF8() - room) / 4)));
    return stem + presetFileExtension;
}

juce::File fileInFolder (const juce::File& folder, const juce::String& fileName)
{
    // The root folder's path already ends in the separator; a doubled one would start a network
    // path on some systems.
    const auto path = folder.getFullPathName();
    const auto separator = juce::File::getSeparatorString();
    return juce::File (path.endsWith (separator) ? path + fileName : path + separator + fileName);
}

PresetWriteProblem presetWriteProblem (const juce::File& file)
{
    if (file.getFileName().getNumBytesAsUTF8() > maxFileNameBytes)
        return PresetWriteProblem::nameTooLong;
    if (! isUtf8Name (file.getFileName()))
        return PresetWriteProblem::nameNotText;

    const auto folder = file.getParentDirectory();
    if (! folder.exists())
        return PresetWriteProblem::folderMissing;
    if (! folder.isDirectory())
        return PresetWriteProblem::folderNotWritable;
   #if JUCE_WINDOWS
    if (! folder.hasWriteAccess())
        return PresetWriteProblem::folderNotWritable;
   #else
    // access() rather than hasWriteAccess, which takes every folder as writable for the
    // administrator, also on a file system mounted read-only.
    if (::access (folder.getFullPathName().toRawUTF8(), W_OK) != 0)
        return PresetWriteProblem::folderNotWritable;
   #endif
    // A preset file takes about a kilobyte; a volume with less than a few left is full.
    if (folder.getBytesFreeOnVolume() < 16 * 1024)
        return PresetWriteProblem::diskFull;
    return PresetWriteProblem::unknown;
}

juce::String userPresetNameFor (const juce::String& typed)
{
    if (isSafePresetName (typed) && userPresetFile (typed).existsAsFile())
        return typed;
    return sanitisePresetName (typed);
}

juce::File presetsFolder()
{
    // No settings folder, no presets folder.
    return vellun::settings::inFolder ("Presets");
}

juce::File userPresetFile (const juce::String& name)
{
    const auto folder = presetsFolder();
    if (folder == juce::File() || ! isSafePresetName (name))
        return {};

    // Built from the full path rather than with getChildFile, which would read a leading "~" as
    // the home folder.
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + name + presetFileExtension);
    if (file.getParentDirectory() != folder)
        return {};
    return file;
}

juce::File withPresetExtension (const juce::File& chosen)
{
    if (chosen.hasFileExtension (presetFileExtension))
        return chosen;
    // Not withFileExtension: it makes the new name a child of the folder again, which reads a
    // leading "~" as a home folder.
    return fileInFolder (chosen.getParentDirectory(), chosen.getFileNameWithoutExtension() + presetFileExtension);
}

bool isUserPresetFile (const juce::File& file)
{
    // The name must give the file back: ".morvast36" alone is a name, not a name and an extension.
    // Its bytes must be strict UTF-8 as well: the framework keeps an encoded surrogate in a name
    // it lists, and the recent list, the favourites and a session would store such a name as the
    // writers write it (writableText), which names another file.
    const auto name = file.getFileNameWithoutExtension();
    const auto folder = presetsFolder();
    return folder != juce::File() && file.hasFileExtension (presetFileExtension)
           && file.getFileName().length() == name.length() + static_cast<int> (std::strlen (presetFileExtension))
           && file.getParentDirectory().getFullPathName().equalsIgnoreCase (folder.getFullPathName())
           && isSafePresetName (name) && isUtf8Name (name);
}

juce::Array<juce::File> listUserPresetFiles()
{
    const auto folder = presetsFolder();
    if (folder == juce::File() || ! folder.isDirectory())
        return {};

    // Matched here rather than by a wildcard, which is case-sensitive on some systems.
    juce::Array<juce::File> files;
    // A file whose name no operation accepts is left out: the list offers nothing it cannot load.
    // So is anything that is no regular file once links are followed (a pipe, a device, a link to
    // nothing), which is never opened. The framework reads a file name that is not UTF-8 with one
    // U+FFFD for each broken sequence, so such a file comes back under a name that is not its own:
    // one that names nothing, left out as no regular file, or another file of the folder, which
    // the listing then meets twice and which is listed once.
    std::set<juce::String> listed;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (isUserPresetFile (file) && isRegularFile (file) && listed.insert (file.getFullPathName()).second)
            files.add (file);

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFileName().compareNatural (b.getFileName(), false) < 0;
    });
    return files;
}

PresetSaveResult saveUserPresetFile (const PresetFile& record, bool overwrite, juce::String& savedName)
{
    const auto name = userPresetNameFor (record.name);
    if (name.isEmpty())
        return PresetSaveResult::badName;
    if (! isUtf8Name (name))
        return PresetSaveResult::nameNotText;
    // A new name must leave room for the file's extension; a preset that exists under a longer
    // name (given in a file manager) is still saved over.
    if (! presetNameFits (name) && ! isRegularFile (userPresetFile (name)))
        return PresetSaveResult::nameTooLong;

    const auto folder = presetsFolder();
    if (folder == juce::File() || folder.createDirectory().failed())
        return PresetSaveResult::failed;

    const auto file = userPresetFile (name);
    if (file == juce::File())
        return PresetSaveResult::badName;
    if (file.exists() && ! overwrite)
        return PresetSaveResult::exists;

    auto copy = record;
    copy.name = name;
    if (! writePresetFile (file, copy))
        return PresetSaveResult::failed;

    savedName = name;
    return PresetSaveResult::saved;
}

juce::String renameUserPresetFile (const juce::String& oldName, const juce::String& newName)
{
    const auto name = sanitisePresetName (newName);
    if (name.isEmpty() || oldName.isEmpty() || ! isUtf8Name (name))
        return {};
    if (! presetNameFits (name) && ! name.equalsIgnoreCase (oldName))
        return {};

    const auto oldFile = userPresetFile (oldName);
    if (! oldFile.existsAsFile())
        return {};

    // The new name may differ from the old one in letter case only; on a file system that tells
    // the two apart, another preset under the new spelling stays untouched.
    const auto newFile = userPresetFile (name);
    if (newFile == juce::File())
        return {};
    // On a file system that ignores letter case the new spelling names the preset itself.
    const bool itself = newFile.exists();
    if (itself && ! (newFile.getFullPathName().equalsIgnoreCase (oldFile.getFullPathName()) && sameFileOnDisk (newFile, oldFile)))
        return {};

    const auto before = readPresetFile (oldFile);
    if (! before)
        return {};
    auto record = *before;
    record.name = name;
    if (! writePresetFile (oldFile, record))
        return {};

    if (newFile.getFullPathName() != oldFile.getFullPathName())
    {
        if (! oldFile.moveFileTo (newFile))
            return {};
        // Such a file system may keep the old spelling through the rename: the preset is then left
        // as it was, under its old name.
        if (itself && ! listUserPresetFiles().contains (newFile))
        {
            writePresetFile (oldFile, *before);
            return {};
        }
    }

    renameListEntry (listKeys::favourites, presetKey (true, oldName), presetKey (true, name));
    renameListEntry (listKeys::recentPresets, presetKey (true, oldName), presetKey (true, name));
    return name;
}

bool deleteUserPresetFile (const juce::String& name)
{
    if (name.isEmpty())
        return false;

    const auto file = userPresetFile (name);
    if (! file.existsAsFile())
        return false;

    if (! file.moveToTrash() && ! file.deleteFile())
        return false;

    renameListEntry (listKeys::favourites, presetKey (true, name), {});
    renameListEntry (listKeys::recentPresets, presetKey (true, name), {});
    return true;
}

bool editUserPresetMeta (const juce::String& name, const PresetMeta& meta)
{
    const auto file = userPresetFile (name);
    auto record = readPresetFile (file);
    if (! record)
        return false;

    record->meta.category = meta.category;
    record->meta.description = meta.description;
    // The tags as given (the plate's chips: stored tags as they are, typed ones as its splitter
    // read them); the writer writes each once, as many as the reader takes, in a form that reads
    // back as itself.
    record->meta.tags = meta.tags;
    return writePresetFile (file, *record);
}
} // namespace morvast
