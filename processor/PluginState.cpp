// Reading the plug-in state blob safely: the checks that keep a damaged or hostile blob away from
// the framework's XML parser and number readers, and the reduction of a loaded tree to what the
// Platform applies and keeps.
#include "processor/PluginState.h"

#include "kit/services/TextRules.h"
#include "processor/LogEvents.h"

#include "processor/Platform.h"
#include "processor/PresetFile.h"
#include "processor/UndoTransactions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace morvast
{
namespace
{
// The four bytes 56 43 32 21 that copyXmlToBinary writes first, as a little-endian int.
constexpr juce::uint32 stateMagic = 0x21324356;

const juce::Identifier paramType ("PARAM");
const juce::Identifier idAttribute ("id");
const juce::Identifier valueAttribute ("value");

// A state's text: strict UTF-8 without a NUL. The framework's UTF-8 decoder reads past the end of
// a text cut inside a sequence.
constexpr auto stateText = vellun::text::Utf8Rules();

// A state's numeric character references: "&#" and 1 to 7 decimal digits, or "&#x" (lower case
// only) and 1 to 6 hexadecimal digits, then ";", to a character from U+0001 to U+10FFFF other
// than a surrogate.
constexpr auto stateReferences = vellun::text::ReferenceRules (7, 6).withoutUpperCaseX();

// A strict reader of the XML subset that isPlainStateXml accepts. It walks the text once,
// without recursion, keeping the names of the open elements.
class PlainXmlCheck
{
public:
    PlainXmlCheck (const char* t, int n) : text (t), end (t + n) {}

    bool passes()
    {
        skipSpace();
        if (startsWith ("<?xml"))
        {
            const auto* close = find ("?>");
            if (close == nullptr)
                return false;
            p = close + 2;
            skipSpace();
        }

        if (! element())
            return false;
        skipSpace();
        return p == end;
    }

private:
    struct Span
    {
        const char* start;
        size_t length;
        bool operator== (const Span& other) const
        {
            return length == other.length && std::equal (start, start + length, other.start);
        }
    };

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    }

    bool startsWith (const char* literal) const
    {
        const auto length = std::strlen (literal);
        return static_cast<size_t> (end - p) >= length && std::equal (literal, literal + length, p);
    }

    const char* find (const char* literal) const
    {
        const auto length = std::strlen (literal);
        for (const auto* q = p; static_cast<size_t> (end - q) >= length; ++q)
            if (std::equal (literal, literal + length, q))
                return q;
        return nullptr;
    }

    void skipSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    bool name (Span& result)
    {
        const auto* start = p;
        while (p < end && isNameChar (*p))
            ++p;
        result = { start, static_cast<size_t> (p - start) };
        return p > start;
    }

    // One of &amp; &quot; &apos; &lt; &gt; or a numeric reference by stateReferences.
    bool reference()
    {
        ++p; // '&'
        for (const char* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWith (named))
            {
                p += std::strlen (named);
                return true;
            }
        }
        return vellun::text::readNumericReference (p, end, stateReferences).has_value();
    }

    bool attributeValue()
    {
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const auto quote = *p++;
        while (p < end && *p != quote)
        {
            if (*p == '<')
                return false;
            if (*p == '&')
            {
                if (! reference())
                    return false;
                continue;
            }
            ++p;
        }
        if (p >= end)
            return false;
        ++p;
        return true;
    }

    // The start tag after its name: attributes, then "/>" (true in closed) or ">".
    bool restOfStartTag (bool& closed)
    {
        std::vector<Span> seen;
        for (;;)
        {
            skipSpace();
            if (startsWith ("/>"))
            {
                p += 2;
                closed = true;
                return true;
            }
            if (p < end && *p == '>')
            {
                ++p;
                closed = false;
                return true;
            }

            Span attribute;
            if (! name (attribute))
                return false;
            for (const auto& other : seen)
                if (other == attribute)
                    return false;
            seen.push_back (attribute);
            if ((int) seen.size() > stateLimits::maxAttributesPerElement)
                return false;

            skipSpace();
            if (p >= end || *p != '=')
                return false;
            ++p;
            skipSpace();
            if (! attributeValue())
                return false;
        }
    }

    // The root element and everything inside it.
    bool element()
    {
        std::vector<Span> open;
        int elements = 0;

        for (;;)
        {
            // Here a start tag must follow: the root, or a child of the innermost open element.
            if (p >= end || *p != '<')
                return false;
            ++p;
            Span tag;
            if (! name (tag))
                return false;
            if (++elements > stateLimits::maxElements || (int) open.size() + 1 > stateLimits::maxDepth)
                return false;
            bool closed = false;
            if (! restOfStartTag (closed))
                return false;
            if (! closed)
                open.push_back (tag);

            // End tags until a start tag follows or the root is closed.
            for (;;)
            {
                if (open.empty())
                    return true;
                skipSpace();
                if (! startsWith ("</"))
                    break;
                p += 2;
                Span closing;
                if (! name (closing) || ! (closing == open.back()))
                    return false;
                skipSpace();
                if (p >= end || *p != '>')
                    return false;
                ++p;
                open.pop_back();
            }
        }
    }

    const char* const text;
    const char* const end;
    const char* p = text;
};

// The text with every exponent cut to at most nine significant digits (nine nines when longer):
// the framework's number reader overflows an int on a longer exponent, and an exponent of a
// billion already makes any mantissa infinite or zero. Works on the UTF-8 bytes, where digits and
// "e" are single bytes; texts without a long exponent come back as they are.
juce::String withShortExponents (const juce::String& text)
{
    const std::string bytes (text.toRawUTF8());
    auto isDigit = [&bytes] (size_t i) { return i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; };

    std::string safe;
    bool changed = false;
    for (size_t i = 0; i < bytes.size();)
    {
        const char c = bytes[i++];
        safe += c;
        if (c != 'e' && c != 'E')
            continue;
        if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-'))
            safe += bytes[i++];

        const auto start = i;
        while (isDigit (i))
            ++i;
        auto firstSignificant = start;
        while (firstSignificant < i && bytes[firstSignificant] == '0')
            ++firstSignificant;
        if (i - firstSignificant > 9)
        {
            safe += "999999999";
            changed = true;
        }
        else
        {
            safe.append (bytes, start, i - start);
        }
    }
    return changed ? juce::String::fromUTF8 (safe.data(), (int) safe.size()) : text;
}

// A tree's size as XML, near enough for the bound on carried elements.
size_t approximateXmlBytes (const juce::ValueTree& tree)
{
    size_t bytes = static_cast<size_t> (tree.getType().toString().getNumBytesAsUTF8()) * 2 + 5;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        bytes += name.toString().getNumBytesAsUTF8() + tree.getProperty (name).toString().getNumBytesAsUTF8() + 4;
    }
    for (const auto& child : tree)
        bytes += approximateXmlBytes (child);
    return bytes;
}

juce::RangedAudioParameter* parameterWithId (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                                             const juce::String& id)
{
    for (auto* parameter : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}
} // namespace

//==================================================================================================
bool isPlainStateXml (const char* text, int numBytes)
{
    if (text == nullptr || numBytes <= 0 || numBytes > stateLimits::maxTextBytes)
        return false;
    if (vellun::text::firstUtf8Fault (text, static_cast<size_t> (numBytes), stateText))
        return false;
    return PlainXmlCheck (text, numBytes).passes();
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return {};
    const auto declared = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (declared <= 0)
        return {};

    // The framework's text ends at the first zero byte within that length, as its strings do.
    const char* text = bytes + 8;
    // Scanning stops one byte past the limit: a longer text is refused whatever follows.
    const auto available = std::min ({ sizeInBytes - 8, static_cast<int> (declared), stateLimits::maxTextBytes + 1 });
    const int textBytes = static_cast<int> (std::find (text, text + available, '\0') - text);
    if (! isPlainStateXml (text, textBytes))
        return {};
    // What getXmlFromBinary parses from the same bytes.
    return juce::parseXML (juce::String::fromUTF8 (text, textBytes));
}

double readStateNumber (const juce::var& value)
{
    if (value.isString())
        return withShortExponents (value.toString()).getDoubleValue();
    if (value.isVoid() || value.isUndefined())
        return 0.0;
    return static_cast<double> (value);
}

bool isPlainStateNumber (const juce::var& value)
{
    if (! value.isString())
        return true;
    const auto text = value.toString();
    return withShortExponents (text) == text;
}

bool readStateBool (const juce::var& value)
{
    if (! value.isString())
        return static_cast<bool> (value);

    const auto text = value.toString().trim();
    if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
        return true;

    // The framework's getIntValue: optional '-', then digits into a 32-bit unsigned that wraps.
    auto q = text.getCharPointer();
    if (*q == '-')
        ++q;
    juce::uint32 number = 0;
    while (*q >= '0' && *q <= '9')
        number = number * 10u + static_cast<juce::uint32> (q.getAndAdvance() - '0');
    return number != 0;
}

float narrowToFloat (double value) noexcept
{
    if (std::isnan (value))
        return std::numeric_limits<float>::quiet_NaN();
    if (value > static_cast<double> (std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::infinity();
    if (value < -static_cast<double> (std::numeric_limits<float>::max()))
        return -std::numeric_limits<float>::infinity();
    return static_cast<float> (value);
}

juce::ValueTree cleanLoadedState (const juce::ValueTree& tree, const juce::Identifier& type,
                                  const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    static const juce::Identifier rootAttributes[] { "stateVersion", "presetName", "presetBank", "uiSize", "drawerOpen" };

    juce::ValueTree cleaned (type);
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        if (std::find (std::begin (rootAttributes), std::end (rootAttributes), name) == std::end (rootAttributes))
            cleaned.setProperty (name, tree.getProperty (name), nullptr);
    }

    juce::StringArray taken;
    int carried = 0;
    size_t carriedBytes = 0;

    for (const auto& child : tree)
    {
        if (child.getType() != paramType)
            continue;
        const auto id = child.getProperty (idAttribute).toString();
        auto* parameter = parameterWithId (parameters, id);

        if (parameter == nullptr)
        {
            const auto bytes = approximateXmlBytes (child);
            if (carried >= stateLimits::maxCarriedParams || carriedBytes + bytes > static_cast<size_t> (stateLimits::maxCarriedBytes))
                continue;
            ++carried;
            carriedBytes += bytes;
            cleaned.appendChild (child.createCopy(), nullptr);
            continue;
        }

        if (taken.contains (id))
            continue;
        taken.add (id);

        auto copy = child.createCopy();
        if (copy.hasProperty (valueAttribute))
        {
            const auto stored = copy.getProperty (valueAttribute);
            const auto value = narrowToFloat (readStateNumber (stored));
            const auto& range = parameter->getNormalisableRange();
            if (! std::isfinite (value))
                copy.removeProperty (valueAttribute, nullptr);
            else if (value < range.start)
                copy.setProperty (valueAttribute, static_cast<double> (range.start), nullptr);
            else if (value > range.end)
                copy.setProperty (valueAttribute, static_cast<double> (range.end), nullptr);
            else if (! isPlainStateNumber (stored))
                copy.setProperty (valueAttribute, static_cast<double> (value), nullptr);
        }
        cleaned.appendChild (copy, nullptr);
    }
    return cleaned;
}

int stateRepairs (const juce::ValueTree& stored, const juce::ValueTree& cleaned)
{
    int repairs = 0;
    juce::StringArray seen;
    for (const auto& child : stored)
    {
        if (child.getType() != paramType)
            continue;
        const auto id = child.getProperty (idAttribute).toString();
        const auto kept = cleaned.getChildWithProperty (idAttribute, id);
        const bool repeated = seen.contains (id);
        seen.add (id);
        if (repeated || ! kept.isValid() || kept.hasProperty (valueAttribute) != child.hasProperty (valueAttribute)
            || ! kept.getProperty (valueAttribute).equalsWithSameType (child.getProperty (valueAttribute)))
            ++repairs;
    }
    return repairs;
}

StateIdentity readStateIdentity (const juce::ValueTree& root)
{
    static const juce::Identifier nameAttribute ("presetName");
    static const juce::Identifier bankAttribute ("presetBank");

    StateIdentity result;
    result.name = root.hasProperty (nameAttribute) ? root.getProperty (nameAttribute).toString() : juce::String ("Default");
    result.source = parsePresetSource (root.getProperty (bankAttribute).toString());

    if (result.name.isEmpty() || (result.source == PresetSource::user && ! isSafePresetName (result.name)))
        return { "Default", PresetSource::factory };
    return result;
}

//==================================================================================================
// The Platform's state calls.
namespace
{
const juce::Identifier versionAttribute ("stateVersion");
const juce::Identifier presetNameAttribute ("presetName");
const juce::Identifier presetBankAttribute ("presetBank");
const juce::Identifier uiSizeAttribute ("uiSize");
const juce::Identifier drawerOpenAttribute ("drawerOpen");
const juce::Identifier midiType ("MIDI");
constexpr float unchangedTolerance = 1.0e-6f;

// The first characters of the text that fit in so many UTF-8 bytes (the text is strict UTF-8).
juce::String cutToUtf8Bytes (const juce::String& text, int maxBytes)
{
    const auto* const bytes = text.toRawUTF8();
    auto size = std::strlen (bytes);
    if (size <= static_cast<size_t> (maxBytes))
        return text;
    size = static_cast<size_t> (maxBytes);
    while (size > 0 && (static_cast<unsigned char> (bytes[size]) & 0xc0) == 0x80)
        --size; // a continuation byte: the character starts before
    return juce::String::fromUTF8 (bytes, static_cast<int> (size));
}

// The parameter's current value in its own units, clamped and snapped.
float currentValueOf (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter.getValue())));
}

// A stored value, snapped and normalised; NaN when it does not read as a finite float.
float normalisedValueOf (const juce::RangedAudioParameter& parameter, const juce::var& stored)
{
    const auto value = narrowToFloat (readStateNumber (stored));
    if (! std::isfinite (value))
        return std::numeric_limits<float>::quiet_NaN();
    const auto& range = parameter.getNormalisableRange();
    return range.convertTo0to1 (range.snapToLegalValue (value));
}
} // namespace

void Platform::getState (juce::MemoryBlock& destination)
{
    // Everything shared is copied under the lock; nothing read afterwards can change under us.
    PresetIdentity current;
    std::vector<juce::ValueTree> loaded;
    {
        const juce::ScopedLock sl (lock);
        if (! deferredState.isEmpty())
        {
            destination = deferredState; // the state that is about to be applied
            return;
        }
        current = identity;
        for (const auto& child : loadedState)
            if (child.hasType (paramType))
                loaded.push_back (child.createCopy());
    }

    // The state is written so that readStateXml takes it, whatever it holds. The name holds only
    // text the reader takes (writableText) and at most stateLimits::maxNameBytes of it. The
    // framework writes every character beyond ASCII as a reference and escapes "&<>\"", so a text
    // may be written up to six times as long as it was read: a state near the size limit whose
    // kept value texts grow beyond it is written again with every value as its number. Then the
    // name (at most 6 x 16 KB), the carried elements (at most 6 x maxCarriedBytes), 30 numbers
    // and 120 controllers stay well within stateLimits::maxTextBytes.
    const auto name = cutToUtf8Bytes (writableText (current.name), stateLimits::maxNameBytes);
    for (const bool keepLoadedText : { true, false })
    {
        juce::ValueTree state (stateType);
        state.setProperty (versionAttribute, 1, nullptr);
        state.setProperty (presetNameAttribute, name, nullptr);
        state.setProperty (presetBankAttribute, presetSourceName (current.source), nullptr);
        if (const auto size = uiSize.load(); size > 0.0f)
            state.setProperty (uiSizeAttribute, static_cast<double> (size), nullptr);
        if (drawerOpen.load())
            state.setProperty (drawerOpenAttribute, true, nullptr);

        juce::StringArray written;
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            if (ranged == nullptr)
                continue;
            const auto id = ranged->getParameterID();
            written.add (id);

            juce::ValueTree child (paramType);
            child.setProperty (idAttribute, id, nullptr);

            // A parameter that has not moved since the load keeps the text the host saved.
            juce::var loadedValue;
            for (const auto& candidate : loaded)
            {
                if (candidate.getProperty (idAttribute).toString() == id)
                {
                    loadedValue = candidate.getProperty (valueAttribute);
                    break;
                }
            }
            const auto loadedNormalised = loadedValue.isVoid() ? std::numeric_limits<float>::quiet_NaN()
                                                               : normalisedValueOf (*ranged, loadedValue);
            if (keepLoadedText && std::abs (loadedNormalised - ranged->getValue()) <= unchangedTolerance)
                child.setProperty (valueAttribute, loadedValue, nullptr);
            else
                child.setProperty (valueAttribute, static_cast<double> (currentValueOf (*ranged)), nullptr);
            state.appendChild (child, nullptr);
        }

        for (const auto& child : loaded)
            if (! written.contains (child.getProperty (idAttribute).toString()))
                state.appendChild (child.createCopy(), nullptr);

        state.appendChild (midiLearn.createState(), nullptr);

        destination.reset();
        if (auto xml = state.createXml())
            juce::AudioProcessor::copyXmlToBinary (*xml, destination);
        // The blob holds an 8-byte header and a zero byte beside the text.
        if (destination.getSize() <= static_cast<size_t> (stateLimits::maxTextBytes) + 9)
            return;
    }
}

void Platform::setState (const void* data, int sizeInBytes)
{
    // A program request the host made before restoring a state is dropped. The asynchronous
    // update stays: it may have a deferred state to apply, and finds no program.
    pendingProgram.exchange (-1);

    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
    {
        logStateRefused (sizeInBytes);
        return;
    }

    // Without a message manager no other thread runs jobs, and nothing would apply a deferred state.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! isOnMessageThread())
    {
        const auto tree = juce::ValueTree::fromXml (*xml);
        if (! tree.isValid())
        {
            logStateRefused (sizeInBytes);
            return;
        }
        // What the host reads back at once (parameter values, program, UI size) is set here,
        // through atomics and `lock`; the parameter tree, the undo history, the MIDI map, the
        // slots and the queue are left to the message thread, which applies the whole state again.
        setRestoredValues (tree, cleanLoadedState (tree, stateType, processor.getParameters()));
        {
            const juce::ScopedLock sl (lock);
            deferredState.replaceAll (data, static_cast<size_t> (sizeInBytes));
            ++deferredGeneration;
        }
        triggerAsyncUpdate();
        return;
    }

    {
        // This restore replaces one that another thread handed over earlier.
        const juce::ScopedLock sl (lock);
        deferredState.reset();
        ++deferredGeneration;
    }
    if (! restoreFromXml (*xml))
        logStateRefused (sizeInBytes);
}

void Platform::setRestoredValues (const juce::ValueTree& tree, const juce::ValueTree& values)
{
    const auto storedSize = narrowToFloat (readStateNumber (tree.getProperty (uiSizeAttribute, 0)));
    if (storedSize > 0.0f)
        setUiSize (storedSize);
    drawerOpen.exchange (readStateBool (tree.getProperty (drawerOpenAttribute, false)));

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto child = values.getChildWithProperty (idAttribute, ranged->getParameterID());
        if (! child.isValid() || ! child.hasProperty (valueAttribute))
            continue;
        const auto target = normalisedValueOf (*ranged, child.getProperty (valueAttribute));
        if (std::isfinite (target) && std::abs (target - ranged->getValue()) > unchangedTolerance)
            ranged->setValueNotifyingHost (target);
    }

    const auto named = readStateIdentity (tree);
    const PresetIdentity restored { named.name, named.source, 0 };
    {
        const juce::ScopedLock sl (lock);
        identity = restored;
    }
    currentProgram.exchange (programIndexOf (restored));
}

void Platform::applyDeferredState()
{
    juce::MemoryBlock blob;
    int generation = 0;
    {
        const juce::ScopedLock sl (lock);
        if (deferredState.isEmpty())
            return;
        blob = deferredState;
        generation = deferredGeneration;
    }

    if (const auto xml = readStateXml (blob.getData(), static_cast<int> (blob.getSize())))
        restoreFromXml (*xml);

    // getState hands the blob back until it is applied; one stored meanwhile waits for its turn.
    const juce::ScopedLock sl (lock);
    if (deferredGeneration == generation)
        deferredState.reset();
}

bool Platform::restoreFromXml (const juce::XmlElement& xml)
{
    const auto tree = juce::ValueTree::fromXml (xml);
    if (! tree.isValid())
        return false;

    const auto named = readStateIdentity (tree);
    midiLearn.restoreState (tree.getChildWithName (midiType));

    auto cleaned = cleanLoadedState (tree, stateType, processor.getParameters());
    const bool nameReplaced = named.name != tree.getProperty (presetNameAttribute, "Default").toString();
    if (const int repairs = stateRepairs (tree, cleaned); repairs > 0 || nameReplaced)
        logStateRepaired (repairs, nameReplaced);

    std::deque<std::function<void()>> dropped;
    {
        const juce::ScopedLock sl (lock);
        dropped.swap (jobs);
        slots = {};
        loadedState = cleaned.createCopy();
    }
    dropped.clear(); // destroyed without running, outside the lock

    // The framework's parameter tree gives a parameter without an element, or whose element has
    // no value, its default; here such a parameter keeps its value, so the tree handed over holds
    // the value it has.
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        auto* current = ranged != nullptr ? parameters.getRawParameterValue (ranged->getParameterID()) : nullptr;
        if (current == nullptr)
            continue;
        auto child = cleaned.getChildWithProperty (idAttribute, ranged->getParameterID());
        if (! child.isValid())
        {
            child = juce::ValueTree (paramType);
            child.setProperty (idAttribute, ranged->getParameterID(), nullptr);
            cleaned.appendChild (child, nullptr);
        }
        if (! child.hasProperty (valueAttribute))
            child.setProperty (valueAttribute, static_cast<double> (current->load()), nullptr);
    }

    // The parameter tree takes the tree itself and may write into it; the values to apply are
    // read from a copy.
    const auto values = cleaned.createCopy();
    parameters.replaceState (cleaned);
    setRestoredValues (tree, values);
    broadcaster.sendChangeMessage();

    if (isOnMessageThread())
    {
        parameters.copyState();
        undoManager.clearUndoHistory();
        finishSwitch(); // the switch ends without its dropped jobs
    }

    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails {}.withProgramChanged (true));
    return true;
}
} // namespace morvast
