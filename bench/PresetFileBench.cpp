// Reading one preset file, per kind of content and file size: the time should grow with the
// size and no faster, whatever field holds the bulk of the file. Then the settings file, which
// holds the preset lists: one change, and reading the slowest files the store reads. Then the
// update feed: its signed bytes, and the whole check of a signed feed, per size up to the
// largest body a fetch hands back; both should grow with the size and no faster. Last, the
// framework's routes from UTF-8 bytes to a string, on valid text: ASCII and multi-byte, per size.
//
//   bench_PresetFileBench [Google Benchmark options]
//
// Arguments of readPreset: kind of content (see kinds), file size in bytes. The files are written
// to a temporary folder once per size and kind, and read again on every iteration.
#include "kit/online/Fetch.h"
#include "kit/online/UpdateChecker.h"
#include "kit/services/Settings.h"
#include "processor/PresetFile.h"

#include "tests/support/MutatedSettingsFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

namespace
{
struct Kind
{
    const char* name;
    const char* attribute;
    std::string (*payload) (size_t bytes);
};

std::string repeated (const std::string& unit, size_t bytes, const std::string& tail = {})
{
    std::string text;
    while (text.size() + unit.size() + tail.size() <= bytes)
        text += unit;
    return text + tail;
}

const Kind kinds[] {
    { "digits", "ratio", [] (size_t bytes) { return repeated ("1234567890", bytes); } },
    { "hashTag", "presetTags", [] (size_t bytes) { return repeated ("#", bytes, "x"); } },
    { "manyTags", "presetTags",
      [] (size_t bytes) {
          std::string text;
          for (int i = 0; text.size() + 12 < bytes; ++i)
              text += "t" + std::to_string (i) + ",";
          return text;
      } },
    { "description", "presetDescription", [] (size_t bytes) { return repeated ("soft words ", bytes); } },
    { "entities", "presetDescription", [] (size_t bytes) { return repeated ("&amp;&lt;", bytes); } },
};

void readPreset (benchmark::State& state)
{
    const auto& kind = kinds[(size_t) state.range (0)];
    const auto bytes = (size_t) state.range (1);
    const std::string head = std::string ("<MORVASTPRESET threshold=\"-6\" ") + kind.attribute + "=\"";
    const std::string tail = "\"/>";
    const auto text = head + kind.payload (bytes - head.size() - tail.size()) + tail;

    const auto file = juce::File::createTempFile (morvast::presetFileExtension);
    file.replaceWithData (text.data(), text.size());
    for (auto _ : state)
    {
        auto record = morvast::readPresetFile (file);
        benchmark::DoNotOptimize (record);
        if (! record)
            state.SkipWithError ("the file did not read");
    }
    file.deleteFile();
    state.SetLabel (kind.name);
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}

void sizes (benchmark::internal::Benchmark* b)
{
    for (int kind = 0; kind < (int) std::size (kinds); ++kind)
        for (int size : { 16 * 1024, 64 * 1024, 256 * 1024 })
            b->Args ({ kind, size });
}
} // namespace

BENCHMARK (readPreset)->Apply (sizes)->Unit (benchmark::kMicrosecond);

//==============================================================================
namespace
{
std::string settingsText (const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

std::string valueElement (const std::string& name, const std::string& value)
{
    return "  <VALUE name=\"" + name + "\" val=\"" + value + "\"/>\n";
}

// One change of a value in a store over a file of n keys, each 480 bytes alike and then its
// number: the store takes in the file's values and writes them all, in time that should grow
// with the number of keys and no faster. With a second store on the file (as another process
// has it), each changes a value in turn, so that each takes in the other's change; an iteration
// then times both changes.
void settingsChange (benchmark::State& state)
{
    const auto keys = (int) state.range (0);
    const bool shared = state.range (1) != 0;
    std::string values;
    for (int i = 0; i < keys; ++i)
        values += valueElement (std::string (480, 'k') + std::to_string (i), "1");
    const auto text = settingsText (values);

    const auto file = juce::File::createTempFile (".xml");
    file.replaceWithData (text.data(), text.size());
    {
        vellun::settings::SharedPropertiesFile store (file, vellun::settings::options());
        vellun::settings::SharedPropertiesFile other (file, vellun::settings::options());
        if (store.getAllProperties().size() != keys)
            state.SkipWithError ("the file did not read");
        int n = 0;
        for (auto _ : state)
        {
            store.setValue ("changed", ++n);
            if (shared)
                other.setValue (std::string (480, 'k') + std::to_string (n % keys), n);
        }
    }
    file.deleteFile();
    state.SetLabel (std::to_string (text.size()) + " bytes");
}

// The same at the store's capacity: as many keys as it holds, with keys and values of as many
// characters as it holds, each written as the longest reference.
void settingsChangeAtCapacity (benchmark::State& state)
{
    using namespace vellun::settings;
    const auto widest = juce::String::charToString ((juce::juce_wchar) 0x10fffd);
    const int valueChars = maxTextChars / maxKeys - 8;
    juce::StringPairArray values;
    std::map<juce::String, juce::String> byKey;
    for (int i = 0; i < maxKeys - 1; ++i)
        byKey[juce::String (i).paddedLeft ('0', 8)] = juce::String::repeatedString (widest, valueChars);
    values.addMap (byKey);

    const auto file = juce::File::createTempFile (".xml");
    if (! writeFile (file, values))
        state.SkipWithError ("the file could not be written");
    {
        SharedPropertiesFile store (file, options());
        int n = 0;
        for (auto _ : state)
            store.setValue ("changed", ++n);
    }
    state.SetLabel (std::to_string (file.getSize()) + " bytes");
    file.deleteFile();
}

// Reading the slowest files the store reads: every reference it takes in one value, after as
// much plain text as the size leaves, read in one pass however the value is written.
//   0: the value as an attribute, as the store writes it
//   1: the value as an element inside its VALUE, as the framework writes a value that is XML
void settingsRead (benchmark::State& state)
{
    const bool flat = state.range (0) == 0;
    const auto& limits = vellun::settings::fileLimits;
    const std::string head = flat ? "  <VALUE name=\"k\" val=\"" : "  <VALUE name=\"k\"><v a=\"";
    const std::string tail = flat ? "\"/>\n" : "\"/></VALUE>\n";
    std::string references;
    for (int i = 0; i < limits.maxReferences; ++i)
        references += "&#10;";
    const auto plain = (size_t) limits.maxBytes - settingsText (head + tail).size() - references.size();
    const auto text = settingsText (head + std::string (plain, 'x') + references + tail);

    const auto file = juce::File::createTempFile (".xml");
    file.replaceWithData (text.data(), text.size());
    for (auto _ : state)
    {
        auto values = vellun::settings::readFile (file);
        benchmark::DoNotOptimize (values);
        if (! values)
            state.SkipWithError ("the file did not read");
    }
    file.deleteFile();
    state.SetLabel (std::to_string (text.size()) + " bytes, " + std::to_string (limits.maxReferences) + " references");
}

// The slowest to read of the mutated settings files that the store's tests read (text,
// processing instructions, comments, elements, references and stray bytes put into real files),
// whether the store reads it or refuses it: found by reading each a few times, then timed alone.
void settingsReadSlowestMutated (benchmark::State& state)
{
    const auto files = morvast::test::mutatedSettingsFiles (3000);
    const auto file = juce::File::createTempFile (".xml");
    const auto fastestOf = [&file] (const std::string& bytes) {
        file.replaceWithData (bytes.data(), bytes.size());
        auto fastest = std::chrono::steady_clock::duration::max();
        for (int i = 0; i < 3; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (vellun::settings::readFile (file));
            fastest = std::min (fastest, std::chrono::steady_clock::now() - start);
        }
        return fastest;
    };
    size_t slowest = 0;
    auto slowestTime = std::chrono::steady_clock::duration::zero();
    for (size_t i = 0; i < files.size(); ++i)
        if (const auto time = fastestOf (files[i]); time > slowestTime)
        {
            slowest = i;
            slowestTime = time;
        }

    const auto& bytes = files[slowest];
    file.replaceWithData (bytes.data(), bytes.size());
    bool read = false;
    for (auto _ : state)
    {
        auto values = vellun::settings::readFile (file);
        read = values.has_value();
        benchmark::DoNotOptimize (values);
    }
    file.deleteFile();
    state.SetLabel ("file " + std::to_string (slowest) + " of " + std::to_string (files.size()) + ", "
                    + std::to_string (bytes.size()) + " bytes, " + (read ? "read" : "refused"));
}
// A signed feed of about `bytes` bytes: release notes with escapes, text outside ASCII and
// numbers, as large feeds would hold.
juce::String signedFeedOfSize (size_t bytes, const juce::RSAKey& privateKey)
{
    std::string notes;
    for (int i = 0; notes.size() + 200 < bytes; ++i)
        notes += (i > 0 ? "," : "") + std::string (R"("Note )") + std::to_string (i) + R"(: caf\u00e9, \\ \"quoted\" )"
                 + "\xe2\x82\xac\xc3\xa9\",{\"n\":" + std::to_string (i) + ",\"x\":" + std::to_string (i * 0.37) + "}";
    const auto json = R"({"product":"MORVAST-36","latest":"1.0.2","notes":[)" + notes + "]}";
    const auto signedText = vellun::online::signFeedText (juce::String::fromUTF8 (json.data(), (int) json.size()), privateKey);
    if (signedText.isEmpty())
        std::abort();
    return signedText;
}

const vellun::online::FeedKeyPair& benchKeys()
{
    static const auto keys = vellun::online::makeFeedKeyPair (2048);
    return keys;
}

void feedSigningBytes (benchmark::State& state)
{
    const auto text = signedFeedOfSize ((size_t) state.range (0), benchKeys().privateKey);
    const auto feed = vellun::online::parseSignedJson (text, benchKeys().publicKey);
    for (auto _ : state)
        benchmark::DoNotOptimize (vellun::online::feedSigningBytes (feed));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void feedCheck (benchmark::State& state)
{
    const auto text = signedFeedOfSize ((size_t) state.range (0), benchKeys().privateKey);
    bool verified = false;
    for (auto _ : state)
    {
        const auto feed = vellun::online::parseSignedJson (text, benchKeys().publicKey);
        verified = feed.isObject();
        benchmark::DoNotOptimize (feed);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
    state.SetLabel (std::to_string (text.getNumBytesAsUTF8()) + " bytes, " + (verified ? "verified" : "refused"));
}
} // namespace

BENCHMARK (feedSigningBytes)->RangeMultiplier (4)->Range (1024, vellun::online::maxBodyBytes)->Unit (benchmark::kMicrosecond);
BENCHMARK (feedCheck)->RangeMultiplier (4)->Range (1024, vellun::online::maxBodyBytes)->Unit (benchmark::kMicrosecond);
BENCHMARK (settingsChange)->ArgsProduct ({ { 64, 256, 1020 }, { 0, 1 } })->Unit (benchmark::kMillisecond);
BENCHMARK (settingsChangeAtCapacity)->Unit (benchmark::kMillisecond);
BENCHMARK (settingsRead)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (settingsReadSlowestMutated)->Unit (benchmark::kMicrosecond);

//==============================================================================
// The framework's routes that make or extend a string from UTF-8 bytes, on valid text of a size:
// the bytes per second say the cost per byte.
namespace
{
std::string validText (int kind, size_t bytes)
{
    // ASCII, then a mix of two-, three- and four-byte characters between ASCII.
    return kind == 0 ? repeated ("preset name ", bytes)
                     : repeated ("caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80 ", bytes);
}

enum class StringRoute { constructor, fromUtf8WithSize, startEnd, maxChars, appendText, pooled };

void stringRoute (benchmark::State& state)
{
    const auto route = (StringRoute) state.range (0);
    const auto text = validText ((int) state.range (1), (size_t) state.range (2));
    const auto* data = text.c_str();
    const auto size = text.size();
    for (auto _ : state)
    {
        juce::String s;
        switch (route)
        {
            case StringRoute::constructor:      s = juce::String (juce::CharPointer_UTF8 (data)); break;
            case StringRoute::fromUtf8WithSize: s = juce::String::fromUTF8 (data, (int) size); break;
            case StringRoute::startEnd:         s = juce::String (juce::CharPointer_UTF8 (data), juce::CharPointer_UTF8 (data + size)); break;
            case StringRoute::maxChars:         s = juce::String (juce::CharPointer_UTF8 (data), size); break;
            case StringRoute::appendText:       s = "x"; s += data; break;
            case StringRoute::pooled:           s = juce::StringPool::getGlobalPool().getPooledString (data); break;
        }
        benchmark::DoNotOptimize (s.getCharPointer().getAddress());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) size);
}
} // namespace

// Route (see StringRoute), text (0 ASCII, 1 multi-byte), size in bytes.
BENCHMARK (stringRoute)->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 0, 1 }, { 16, 256, 4096, 65536 } });
