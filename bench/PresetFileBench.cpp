// Reading one preset file, per kind of content and file size: the time should grow with the
// size and no faster, whatever field holds the bulk of the file.
//
//   bench_PresetFileBench [Google Benchmark options]
//
// Arguments: kind of content (see kinds), file size in bytes. The files are written to a
// temporary folder once per size and kind, and read again on every iteration.
#include "processor/PresetFile.h"

#include <benchmark/benchmark.h>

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
