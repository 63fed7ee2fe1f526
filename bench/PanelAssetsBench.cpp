// The front panel's pictures: building the sprite store from the embedded set, preparing every
// picture one editor opening paints (from empty caches), and the one new frame a turning knob
// needs. Needs the panel's libraries (the UI asset set and JUCE's graphics); where a build links
// only the engine into the benchmarks, this file has nothing to measure.

#if __has_include(<MorvastUiAssets.h>) && __has_include(<juce_gui_basics/juce_gui_basics.h>)

 #include "editor/panel/SpriteStore.h"

 #include <MorvastUiAssets.h>
 #include <benchmark/benchmark.h>

namespace
{
using morvast::ui::SpriteStore;

std::vector<SpriteStore::Resource> embeddedResources()
{
    std::vector<SpriteStore::Resource> list;

    for (int i = 0; i < MorvastUiAssets::namedResourceListSize; ++i)
    {
        int size = 0;
        const char* data = MorvastUiAssets::getNamedResource (MorvastUiAssets::namedResourceList[i], size);
        list.push_back ({ MorvastUiAssets::originalFilenames[i], data, size });
    }

    return list;
}

void storeBuild (benchmark::State& state)
{
    const auto resources = embeddedResources();

    for (auto _ : state)
    {
        SpriteStore store (resources);
        benchmark::DoNotOptimize (store.sprites.size());
    }
}
BENCHMARK (storeBuild)->Unit (benchmark::kMillisecond);

// What the face, the strip and the open drawer paint when an editor opens: the plate, every
// knob's shadow and frame, every switch, the lever and the pushes.
struct Knob
{
    const char* part;
    int frame;
};

const Knob knobs[] = { { "gain", 73 },     { "ratio", 32 },  { "threshold", 64 }, { "attack", 54 }, { "release", 70 },
                       { "mix", 127 },     { "link", 127 },  { "mini", 0 },       { "mini", 64 },   { "mini", 0 },
                       { "mini", 64 },     { "mini", 64 },   { "mini", 64 },      { "mini", 64 },   { "mini", 0 } };

void editorOpen (benchmark::State& state)
{
    auto& store = SpriteStore::instance();
    const float scale = (float) state.range (0) / 100.0f;

    for (auto _ : state)
    {
        store.clearCaches();
        benchmark::DoNotOptimize (store.plate (0, scale));

        for (const auto& k : knobs)
        {
            benchmark::DoNotOptimize (store.partShadow (k.part, scale));
            benchmark::DoNotOptimize (store.partFrame (k.part, k.frame, scale));
        }

        for (const auto& [name, frame] : { std::pair { "meter", 1 }, { "armode", 2 }, { "extsc", 0 }, { "character", 0 }, { "bypass", 1 } })
            benchmark::DoNotOptimize (store.partFrame (name, frame, scale));

        benchmark::DoNotOptimize (store.partFrame ("push", 0, scale));
        benchmark::DoNotOptimize (store.partFrame ("push", 1, scale));
    }

    store.clearCaches();
}
BENCHMARK (editorOpen)->Arg (100)->Arg (150)->Arg (200)->Arg (300)->Unit (benchmark::kMillisecond);

// A knob reaching a new position: one frame decoded, masked and sized.
void knobNewFrame (benchmark::State& state)
{
    auto& store = SpriteStore::instance();
    const float scale = (float) state.range (0) / 100.0f;
    int frame = 0;

    for (auto _ : state)
    {
        frame = (frame + 7) % 128; // never one of the six cached
        benchmark::DoNotOptimize (store.partFrame ("gain", frame, scale));
    }

    store.clearCaches();
}
BENCHMARK (knobNewFrame)->Arg (100)->Arg (150)->Arg (200)->Arg (300)->Unit (benchmark::kMicrosecond);
} // namespace

#endif
