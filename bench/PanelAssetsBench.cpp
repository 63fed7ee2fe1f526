// The front panel's pictures: building the sprite store from the embedded set, preparing every
// picture one editor opening paints (from empty caches), the one new frame a turning knob needs,
// and the panel itself painted in software: each frame of the drawer's slide, and a rescale from
// 100 to 200 %. Then the save plate over a long description: painted whole, and one key typed
// into the description and painted, under whatever locale the environment names (run it with
// LANG=C and LANG=C.UTF-8: every text drawn asks for the display language); last, the preset
// browser opening over many large preset files. Needs the panel's libraries (the UI asset set and
// JUCE's graphics); where a build links only the engine into the benchmarks, this file has nothing
// to measure.

#if __has_include(<MorvastUiAssets.h>) && __has_include(<juce_gui_basics/juce_gui_basics.h>)

 #include "editor/PresetGlue.h"
 #include "editor/panel/Panel.h"
 #include "editor/panel/SpriteStore.h"
 #include "kit/ui/PresetPlate.h"
 #include "processor/ParameterLayout.h"
 #include "processor/BareProcessor.h"
 #include "processor/MorvastProcessor.h"
 #include "processor/PresetFile.h"

 #include "tests/support/LargePresetFiles.h"
 #include "tests/support/TemporaryHome.h"

 #include <MorvastUiAssets.h>
 #include <benchmark/benchmark.h>

 #include <algorithm>
 #include <chrono>
 #include <vector>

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

// A panel over a bare processor with its drawer open and the eight drawer knobs, which share one
// film, at eight different positions.
struct PanelRig
{
    PanelRig()
    {
        panel.setDrawerOpen (true, false);
        int i = 0;
        for (const char* id : { "scHpf", "scTilt", "drive", "cell", "headroom", "inTrim", "outTrim", "dry" })
            state.getParameter (id)->setValueNotifyingHost (0.06f + 0.12f * (float) i++);
    }

    juce::ScopedJuceInitialiser_GUI juceRunning;
    morvast::BareProcessor processor;
    juce::AudioProcessorValueTreeState state { processor, nullptr, "MORVAST", morvast::createParameterLayout (42) };
    morvast::ui::Panel panel { processor, {} };
};

// Paints c and its children into canvas at the scale, as a window at that scale would.
void paintAt (juce::Image& canvas, juce::Component& c, float scale)
{
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
}

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// The drawer closing and opening again, one 60 Hz tick and one repaint of the drawer's area per
// frame, after a first slide each way has shown every frame once. Reports the slowest frame of a
// slide: each frame's time averaged over the slides, then the largest of those.
void drawerSlide (benchmark::State& state)
{
    PanelRig rig;
    auto& panel = rig.panel;
    const float scale = (float) state.range (0) / 100.0f;
    juce::Image canvas (juce::Image::ARGB, juce::roundToInt (1000.0f * scale), juce::roundToInt (181.0f * scale), true);
    std::vector<double> frameTotals[2]; // closing, opening

    auto slide = [&] (bool open, bool measured)
    {
        panel.setDrawerOpen (open, true);

        for (size_t frame = 0; frame < 60 && panel.drawerPos != (open ? 1.0f : 0.0f); ++frame)
        {
            const auto start = std::chrono::steady_clock::now();
            panel.tick ({}, 1.0 / 60.0);
            paintAt (canvas, panel.drawerArea, scale);

            if (measured)
            {
                auto& totals = frameTotals[open ? 1 : 0];
                totals.resize (std::max (totals.size(), frame + 1));
                totals[frame] += millisecondsSince (start);
            }
        }
    };

    slide (false, false);
    slide (true, false);
    const auto decodesBefore = SpriteStore::instance().decodeCount;

    for (auto _ : state)
    {
        slide (false, true);
        slide (true, true);
    }

    state.counters["decodesPerSlide"] = (double) (SpriteStore::instance().decodeCount - decodesBefore) / (2.0 * (double) state.iterations());

    double worst = 0.0;
    for (const auto& totals : frameTotals)
        for (const auto total : totals)
            worst = std::max (worst, total / (double) state.iterations());

    state.counters["worstFrameMs"] = worst;
    state.counters["framesPerSlide"] = (double) frameTotals[1].size();
}
BENCHMARK (drawerSlide)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);

// The whole panel, shown at 100 % since the caches were last emptied, painted at 200 %: the
// timed first paint, and the next whole repaint at 200 % reported beside it.
void rescale (benchmark::State& state)
{
    PanelRig rig;
    auto& panel = rig.panel;
    auto& store = SpriteStore::instance();
    juce::Image at100 (juce::Image::ARGB, 1000, 520, true), at200 (juce::Image::ARGB, 2000, 1040, true);
    double repaint = 0.0;
    int firstDecodes = 0, repaintDecodes = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        store.clearCaches();
        paintAt (at100, panel, 1.0f);
        paintAt (at100, panel, 1.0f);
        const auto before = store.decodeCount;
        state.ResumeTiming();

        paintAt (at200, panel, 2.0f);

        state.PauseTiming();
        const auto afterFirst = store.decodeCount;
        const auto start = std::chrono::steady_clock::now();
        paintAt (at200, panel, 2.0f);
        repaint += millisecondsSince (start);
        firstDecodes += afterFirst - before;
        repaintDecodes += store.decodeCount - afterFirst;
        state.ResumeTiming();
    }

    const auto iterations = (double) state.iterations();
    state.counters["repaintAt200Ms"] = repaint / iterations;
    state.counters["firstPaintDecodes"] = firstDecodes / iterations;
    state.counters["repaintDecodes"] = repaintDecodes / iterations;
    store.clearCaches();
}
BENCHMARK (rescale)->Unit (benchmark::kMillisecond);

// The display language, as the text shaping asks for it for every text it lays out.
void displayLanguage (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::SystemStats::getDisplayLanguage());
}
BENCHMARK (displayLanguage)->Unit (benchmark::kMicrosecond);

// The save plate as the editor shows it, its description as long as the argument in characters.
struct PlateRig
{
    explicit PlateRig (int descriptionLength)
    {
        while (description.length() < descriptionLength)
            description << "Soft knee glue for the drum bus, " << description.length() << " in. ";
        description = description.substring (0, descriptionLength);
        plate = std::make_unique<vellun::PresetMetaPlate> (
            juce::Image(), "Save preset", true,
            vellun::PresetMetaPlate::Values { "Drum Bus", "User", { "glue", "drums", "bus" }, description },
            vellun::PresetMetaPlate::Options(), nullptr);
        plate->setSize (1000, 520);
        for (auto* child : plate->getChildren())
            if (auto* box = dynamic_cast<juce::TextEditor*> (child); box != nullptr && box->getText() == description)
                descriptionBox = box;
    }

    juce::ScopedJuceInitialiser_GUI juceRunning;
    juce::String description;
    std::unique_ptr<vellun::PresetMetaPlate> plate;
    juce::TextEditor* descriptionBox = nullptr;
    juce::Image canvas { juce::Image::ARGB, 1000, 520, true };
};

void platePaint (benchmark::State& state)
{
    PlateRig rig ((int) state.range (0));
    paintAt (rig.canvas, *rig.plate, 1.0f);

    for (auto _ : state)
        paintAt (rig.canvas, *rig.plate, 1.0f);
}
BENCHMARK (platePaint)->Arg (1000)->Arg (2000)->Unit (benchmark::kMillisecond);

// A key typed at the end of the description (a letter, then a backspace, so the length holds)
// and the plate painted after it.
void plateKeyTyped (benchmark::State& state)
{
    PlateRig rig ((int) state.range (0));
    if (rig.descriptionBox == nullptr)
    {
        state.SkipWithError ("the plate has no description box");
        return;
    }
    rig.descriptionBox->moveCaretToEnd();
    paintAt (rig.canvas, *rig.plate, 1.0f);
    bool letter = true;

    for (auto _ : state)
    {
        rig.descriptionBox->keyPressed (letter ? juce::KeyPress ('x', {}, 'x') : juce::KeyPress (juce::KeyPress::backspaceKey));
        paintAt (rig.canvas, *rig.plate, 1.0f);
        letter = ! letter;
    }
}
BENCHMARK (plateKeyTyped)->Arg (1000)->Arg (2000)->Unit (benchmark::kMillisecond);

// The preset browser opening over 300 user presets at the size cap, of the kinds that cost most to
// read or show: every file read, the rows built and the browser drawn once, in a home of its own.
// The editor's tests count that each file is read once and each text drawn once; this is what it
// costs (350-520 ms on a quiet machine).
void browserOpen (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceRunning;
    morvast::test::TemporaryHome home;
    if (morvast::test::writeLargePresetFiles (morvast::presetsFolder(), 300).size() != 300)
        state.SkipWithError ("the preset files could not be written");

    MorvastProcessor processor;
    for (auto _ : state)
    {
        vellun::PresetBrowser browser (morvast::ui::presetCallbacks (processor));
        browser.setSize (960, 560);
        benchmark::DoNotOptimize (browser.createComponentSnapshot (browser.getLocalBounds()));
        if (browser.getItems().size() < 300)
            state.SkipWithError ("the presets were not listed");
    }
}
BENCHMARK (browserOpen)->Unit (benchmark::kMillisecond);
} // namespace

#endif
