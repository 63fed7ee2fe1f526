#include "processor/PresetFile.h"

#include "kit/services/Settings.h"
#include "processor/ParameterCapture.h"
#include "processor/PresetLists.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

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

//==============================================================================
// Checks of outside input before the framework's XML parser sees it. The parser quietly returns
// a partly read element for some damaged files (a start tag cut short, an unquoted attribute
// value, an unterminated entity, a wrong end tag) and follows document type declarations, which
// may name other files or expand entities without bound. A preset file needs none of that: its
// root element holds attributes only. So the reader accepts only text whose first element is
// complete, plain and empty: "<TAG attributes/>" or "<TAG attributes></TAG>", after nothing but
// white space, comments and processing instructions (the XML declaration).
class RootElementCheck
{
public:
    explicit RootElementCheck (const juce::String& text) : p (text.getCharPointer()) {}

    bool passes()
    {
        if (! skipProlog() || *p != '<')
            return false;
        ++p;
        const auto tagStart = p;
        if (! readName())
            return false;
        const juce::String tag (tagStart, p);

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
                if (! (startsWith ("</") && juce::String (p + 2).startsWith (tag)))
                    return false;
                p += 2 + tag.length();
                skipSpaces();
                return *p == '>';
            }
            if (! spaced)
                return false;

            const auto nameStart = p;
            if (! readName())
                return false;
            if (! attributeNames.insert (juce::String (nameStart, p)).second)
                return false; // the same attribute twice
            if (static_cast<int> (attributeNames.size()) > maxPresetAttributes)
                return false; // refused before the parser spends time on them
            skipSpaces();
            if (*p != '=')
                return false;
            ++p;
            skipSpaces();
            if (! readQuotedValue())
                return false;
        }
    }

private:
    static bool isSpace (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (juce::juce_wchar c)
    {
        if (c < 128)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || c == '_' || c == '-' || c == ':' || c == '.';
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

    bool readQuotedValue()
    {
        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return false;
        ++p;
        for (;;)
        {
            const auto c = *p;
            if (c == 0)
                return false;
            ++p;
            if (c == quote)
                return true;
            if (c == '&' && ! readReference())
                return false;
        }
    }

    // After "&": one of the five predefined entities or a character reference, then ";".
    bool readReference()
    {
        for (auto* entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (entity), static_cast<int> (std::strlen (entity))) == 0)
            {
                p += static_cast<int> (std::strlen (entity));
                return true;
            }
        }
        if (*p != '#')
            return false;
        ++p;

        const bool hex = (*p == 'x' || *p == 'X');
        if (hex)
            ++p;
        juce::int64 code = 0;
        int digits = 0;
        for (;; ++p)
        {
            const auto c = *p;
            if (c == ';')
                break;
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (c)
                                  : ((c >= '0' && c <= '9') ? static_cast<int> (c - '0') : -1);
            if (digit < 0 || ++digits > 8)
                return false;
            code = code * (hex ? 16 : 10) + digit;
        }
        ++p;
        return digits > 0 && code > 0 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
    }

    juce::String::CharPointerType p;
};

bool containsDeclarations (const juce::String& text)
{
    return text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY");
}

// A value attribute: not empty, only characters of a number, at least one digit.
bool looksLikeNumber (const juce::String& text)
{
    return text.isNotEmpty()
           && text.containsOnly ("0123456789.-+eE")
           && text.containsAnyOf ("0123456789");
}

// The leading number of the text, as juce::String::getDoubleValue reads it. An exponent of more
// than nine digits would overflow the framework's parser (undefined behaviour, in practice a
// wrapped and wrong exponent), so such an exponent is first cut to nine nines: the value is
// infinite or zero either way.
double readNumber (const juce::String& text)
{
    auto isDigit = [&text] (int i) { return text[i] >= '0' && text[i] <= '9'; };

    juce::String safe;
    for (int i = 0; i < text.length();)
    {
        const auto c = text[i++];
        safe << juce::String::charToString (c);
        if (c != 'e' && c != 'E')
            continue;
        if (text[i] == '+' || text[i] == '-')
            safe << juce::String::charToString (text[i++]);

        const auto start = i;
        while (i < text.length() && isDigit (i))
            ++i;
        if (i == start)
            continue;
        const auto digits = text.substring (start, i).trimCharactersAtStart ("0");
        safe << (digits.length() > 9 ? juce::String ("999999999") : digits.isEmpty() ? juce::String ("0") : digits);
    }
    return safe.getDoubleValue();
}

// Reads the whole file, or nothing when it is larger than maxPresetFileBytes or unreadable.
std::optional<juce::MemoryBlock> readCapped (const juce::File& file)
{
    if (file.getSize() > maxPresetFileBytes)
        return std::nullopt;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;

    // One byte more than allowed shows a file that grew after its size was taken.
    juce::MemoryBlock data;
    const auto bytesRead = in.readIntoMemoryBlock (data, static_cast<juce::pointer_sized_int> (maxPresetFileBytes + 1));
    if (bytesRead > static_cast<size_t> (maxPresetFileBytes) || in.getStatus().failed())
        return std::nullopt;
    return data;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isStrictUtf8 (const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        const size_t extra = (lead >= 0xc2 && lead <= 0xdf) ? 1
                           : (lead >= 0xe0 && lead <= 0xef) ? 2
                           : (lead >= 0xf0 && lead <= 0xf4) ? 3
                                                            : 0;
        if (extra == 0)
            return false;
        juce::uint32 code = lead & (0x7fu >> (extra + 1));

        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + k];
            if ((next & 0xc0u) != 0x80u)
                return false;
            code = (code << 6) | (next & 0x3fu);
        }
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10ffff))
            || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// UTF-16 (with its byte-order mark) or UTF-8 (optionally with one). Invalid UTF-8 and zero
// bytes make the file unreadable rather than a cut-short or garbled text.
std::optional<juce::String> decodeText (const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const char*> (data.getData());
    const auto size = data.getSize();
    if (size == 0)
        return std::nullopt;

    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes)
                      || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
        return juce::String::createStringFromData (bytes, static_cast<int> (size));

    size_t start = 0;
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
        start = 3;
    if (std::find (bytes + start, bytes + size, '\0') != bytes + size)
        return std::nullopt;
    if (! isStrictUtf8 (reinterpret_cast<const unsigned char*> (bytes) + start, size - start))
        return std::nullopt;
    return juce::String::fromUTF8 (bytes + start, static_cast<int> (size - start));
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

bool sameFileOnDisk (const juce::File& a, const juce::File& b)
{
    const auto idA = a.getFileIdentifier();
    return idA != 0 && idA == b.getFileIdentifier();
}
} // namespace

//==============================================================================
bool isPresetMetaKey (const juce::String& name)
{
    return name == nameKey || name == categoryKey || name == tagsKey || name == descriptionKey;
}

bool writePresetFile (const juce::File& file, const PresetFile& record)
{
    if (file == juce::File())
        return false;

    juce::XmlElement xml (rootTag);
    for (const auto& entry : record.values)
    {
        const auto name = entry.name.toString();
        if (isNonPresetParameter (name) || isPresetMetaKey (name) || ! juce::XmlElement::isValidXmlName (name))
            continue;
        const auto value = static_cast<double> (entry.value);
        if (! std::isfinite (value))
            continue; // could not be read back as a number anyway
        xml.setAttribute (entry.name, value);
    }

    auto category = record.meta.category.trim();
    if (category.isEmpty())
        category = defaultCategory;

    xml.setAttribute (nameKey, record.name.trim());
    xml.setAttribute (categoryKey, category);
    xml.setAttribute (tagsKey, record.meta.tags.joinIntoString (", "));
    xml.setAttribute (descriptionKey, record.meta.description.trim());
    return xml.writeTo (file);
}

std::optional<PresetFile> parsePresetText (const juce::String& text, const juce::String& nameWithoutExtension)
{
    if (containsDeclarations (text) || ! RootElementCheck (text).passes())
        return std::nullopt;

    juce::XmlDocument document (text);
    const auto xml = document.getDocumentElement();
    if (xml == nullptr || document.getLastParseError().isNotEmpty())
        return std::nullopt;
    if (! xml->getTagName().equalsIgnoreCase (rootTag))
        return std::nullopt;

    PresetFile record;
    record.name = xml->hasAttribute (nameKey) ? xml->getStringAttribute (nameKey) : nameWithoutExtension;

    record.meta.category = xml->getStringAttribute (categoryKey, defaultCategory).trim();
    if (record.meta.category.isEmpty())
        record.meta.category = defaultCategory;
    record.meta.tags = parseTags (xml->getStringAttribute (tagsKey));
    record.meta.description = xml->getStringAttribute (descriptionKey).trim();

    // One pass in document order. The element keeps its attributes in a singly linked list, where
    // reaching one by its position walks from the head: each is taken off the front instead.
    for (;;)
    {
        const auto name = xml->getAttributeName (0);
        if (name.isEmpty())
            break;
        const juce::Identifier id (name);
        if (! isPresetMetaKey (name))
        {
            const auto value = xml->getAttributeValue (0).trim();
            if (looksLikeNumber (value))
                record.values.set (id, readNumber (value));
        }
        xml->removeAttribute (id); // the first one: names are unique (RootElementCheck)
    }
    return record;
}

std::optional<PresetFile> readPresetFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return std::nullopt;

    const auto data = readCapped (file);
    if (! data)
        return std::nullopt;
    const auto text = decodeText (*data);
    if (! text)
        return std::nullopt;
    return parsePresetText (*text, file.getFileNameWithoutExtension());
}

juce::StringArray parseTags (const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens (text, ",;", "\"");

    juce::StringArray tags;
    for (const auto& token : tokens)
    {
        auto tag = token.trim();
        while (tag.startsWithChar ('#'))
            tag = tag.substring (1);
        tag = tag.trim().toLowerCase();
        if (tag.isNotEmpty() && ! tags.contains (tag))
            tags.add (tag);
    }
    return tags;
}

juce::String sanitisePresetName (const juce::String& text)
{
    // Control characters go with the characters a file name cannot hold: they would break the
    // line-based settings lists and are invisible in the browser.
    auto name = juce::File::createLegalFileName (withoutControlCharacters (text.trim())).trim();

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

juce::String userPresetNameFor (const juce::String& typed)
{
    if (isSafePresetName (typed) && userPresetFile (typed).existsAsFile())
        return typed;
    return sanitisePresetName (typed);
}

juce::File presetsFolder()
{
    return vellun::settings::folder().getChildFile ("Presets");
}

juce::File userPresetFile (const juce::String& name)
{
    if (! isSafePresetName (name))
        return {};

    // Built from the full path rather than with getChildFile, which would read a leading "~" as
    // the home folder.
    const auto folder = presetsFolder();
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + name + presetFileExtension);
    if (file.getParentDirectory() != folder)
        return {};
    return file;
}

juce::File withPresetExtension (const juce::File& chosen)
{
    return chosen.hasFileExtension (presetFileExtension) ? chosen : chosen.withFileExtension (presetFileExtension);
}

bool isUserPresetFile (const juce::File& file)
{
    // The name must give the file back: ".morvast36" alone is a name, not a name and an extension.
    const auto name = file.getFileNameWithoutExtension();
    return file.hasFileExtension (presetFileExtension)
           && file.getFileName().length() == name.length() + static_cast<int> (std::strlen (presetFileExtension))
           && file.getParentDirectory().getFullPathName().equalsIgnoreCase (presetsFolder().getFullPathName())
           && isSafePresetName (name);
}

juce::Array<juce::File> listUserPresetFiles()
{
    const auto folder = presetsFolder();
    if (! folder.isDirectory())
        return {};

    // Matched here rather than by a wildcard, which is case-sensitive on some systems.
    juce::Array<juce::File> files;
    // A file whose name no operation accepts is left out: the list offers nothing it cannot load.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (isUserPresetFile (file))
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

    if (presetsFolder().createDirectory().failed())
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
    if (name.isEmpty() || oldName.isEmpty())
        return {};

    const auto oldFile = userPresetFile (oldName);
    if (! oldFile.existsAsFile())
        return {};

    // The new name may differ from the old one in letter case only; on a file system that tells
    // the two apart, another preset under the new spelling stays untouched.
    const auto newFile = userPresetFile (name);
    if (newFile == juce::File())
        return {};
    if (newFile.exists()
        && ! (newFile.getFullPathName().equalsIgnoreCase (oldFile.getFullPathName()) && sameFileOnDisk (newFile, oldFile)))
        return {};

    auto record = readPresetFile (oldFile);
    if (! record)
        return {};
    record->name = name;
    if (! writePresetFile (oldFile, *record))
        return {};

    if (newFile.getFullPathName() != oldFile.getFullPathName() && ! oldFile.moveFileTo (newFile))
        return {};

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
    record->meta.tags = parseTags (meta.tags.joinIntoString (","));
    return writePresetFile (file, *record);
}
} // namespace morvast
