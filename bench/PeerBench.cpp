// Times the built MORVAST-36 VST3 against a plain feed-forward compressor (Debian's ZamCompX2)
// through the same JUCE VST3 hosting, in one run: the two plug-ins take turns on the same pink
// noise, and each case prints the median of the per-turn cost ratios. Ratios, not absolute
// times, are what count on a shared machine. It also times instance creation and state loads.
//
//   bench_PeerBench [--plugin MORVAST-36.vst3] [--peer ZamCompX2.vst3] [--rounds N]
//                   [--seconds S] [--cpu N] [--cases 1x,2x,...] [--blocks 64,512]
//
// --seconds is the audio each plug-in renders per turn (0.25), --rounds the number of turns (15),
// --cpu pins the process to one core. Without the peer bundle the comparison is skipped.
#include "tools/testhost/Vst3Loader.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sched.h>
#include <vector>

#ifndef MORVAST_BUILT_VST3
#define MORVAST_BUILT_VST3 ""
#endif

namespace
{
constexpr double rate = 48000.0;

struct Options
{
    juce::File plugin { juce::String (MORVAST_BUILT_VST3) };
    juce::File peer { "/usr/lib/vst3/ZamCompX2.vst3" };
    int rounds = 15;
    double seconds = 0.25;
    int cpu = -1;
    juce::StringArray cases { "1x", "2x", "2x-cell-off", "16x-drive-6", "bypassed" };
    juce::Array<int> blocks { 64, 512 };
};

[[noreturn]] void fail (const juce::String& message)
{
    std::fprintf (stderr, "bench_PeerBench: %s\n", message.toRawUTF8());
    std::exit (2);
}

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto next = [&]() -> juce::String {
            if (i + 1 >= argc)
                fail ("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--plugin") o.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--peer") o.peer = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--rounds") o.rounds = std::max (1, next().getIntValue());
        else if (arg == "--seconds") o.seconds = std::max (0.01, next().getDoubleValue());
        else if (arg == "--cpu") o.cpu = next().getIntValue();
        else if (arg == "--cases") o.cases = juce::StringArray::fromTokens (next(), ",", "");
        else if (arg == "--blocks")
        {
            o.blocks.clear();
            for (const auto& b : juce::StringArray::fromTokens (next(), ",", ""))
                o.blocks.add (std::max (1, b.getIntValue()));
        }
        else fail ("unknown option " + arg);
    }
    return o;
}

// Stereo pink noise (Paul Kellet's refined filter on white noise) scaled to an RMS of -10 dBFS.
juce::AudioBuffer<float> pinkNoise (int samples)
{
    juce::AudioBuffer<float> noise (2, samples);
    juce::Random random (19);
    for (int c = 0; c < 2; ++c)
    {
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sumSquares = 0;
        auto* x = noise.getWritePointer (c);
        for (int i = 0; i < samples; ++i)
        {
            const double white = random.nextDouble() * 2.0 - 1.0;
            b0 = 0.99886 * b0 + white * 0.0555179;
            b1 = 0.99332 * b1 + white * 0.0750759;
            b2 = 0.96900 * b2 + white * 0.1538520;
            b3 = 0.86650 * b3 + white * 0.3104856;
            b4 = 0.55000 * b4 + white * 0.5329522;
            b5 = -0.7616 * b5 - white * 0.0168980;
            const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
            b6 = white * 0.115926;
            x[i] = (float) pink;
            sumSquares += pink * pink;
        }
        const double gain = std::pow (10.0, -10.0 / 20.0) / std::sqrt (sumSquares / samples);
        noise.applyGain (c, 0, samples, (float) gain);
    }
    return noise;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

// Sets one of MORVAST-36's parameters through its own text parser, as a host's text entry does.
void setText (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::String& text)
{
    auto* p = parameterNamed (plugin, name);
    if (p == nullptr)
        fail ("the plug-in has no parameter \"" + name + "\"");
    p->setValueNotifyingHost (p->getValueForText (text));
}

// One hosted plug-in, prepared for a block size, and its share of the input.
struct Player
{
    Player (const juce::File& bundle, int blockSize, const juce::AudioBuffer<float>& input)
        : source (input), block (blockSize), buffer (2, blockSize)
    {
        juce::String error;
        plugin = morvast::hosting::loadVst3 (bundle, rate, block, error);
        if (plugin == nullptr)
            fail (bundle.getFileName() + ": " + error);
        auto layout = plugin->getBusesLayout();
        for (int i = 1; i < layout.inputBuses.size(); ++i)
            layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();
        plugin->setBusesLayout (layout);
        plugin->setRateAndBufferSizeDetails (rate, block);
    }

    ~Player() { plugin->releaseResources(); }

    void prepare() { plugin->prepareToPlay (rate, block); }

    // Renders `samples` of the noise, block by block; the seconds it took.
    double render (int samples)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int done = 0; done < samples; done += block)
        {
            if (position + block > source.getNumSamples())
                position = 0;
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, source, c, position, block);
            position += block;
            midi.clear();
            if (bypassed)
                plugin->processBlockBypassed (buffer, midi);
            else
                plugin->processBlock (buffer, midi);
        }
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    const juce::AudioBuffer<float>& source;
    int block;
    int position = 0;
    bool bypassed = false;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

// Our settings for a case; the peer always runs its defaults (bypassed in the bypassed case).
void applyCase (Player& ours, const juce::String& name)
{
    if (name == "1x")
        setText (*ours.plugin, "Oversampling", "1x");
    else if (name == "2x" || name == "bypassed")
        setText (*ours.plugin, "Oversampling", "2x");
    else if (name == "2x-cell-off")
    {
        setText (*ours.plugin, "Oversampling", "2x");
        setText (*ours.plugin, "Cell", "0");
    }
    else if (name == "16x-drive-6")
    {
        setText (*ours.plugin, "Oversampling", "16x");
        setText (*ours.plugin, "Drive", "6");
    }
    else
        fail ("unknown case " + name);
    ours.bypassed = name == "bypassed";
}

// The median cost of a block of ours; the bypassed case is also set against running at 2x.
double runCase (const Options& o, const juce::String& name, int block, const juce::AudioBuffer<float>& noise)
{
    Player ours (o.plugin, block, noise), peer (o.peer, block, noise);
    applyCase (ours, name);
    peer.bypassed = ours.bypassed;
    ours.prepare();
    peer.prepare();

    const int samples = std::max (block, (int) (o.seconds * rate) / block * block);
    ours.render (samples); // warm-up, and the parameter ramps settle
    peer.render (samples);

    std::vector<double> ratios, oursUs, peerUs;
    const double blocksPerTurn = (double) samples / block;
    for (int r = 0; r < o.rounds; ++r)
    {
        // Alternate which one goes first, so neither always runs on a warmer cache.
        double a = 0, b = 0;
        if (r % 2 == 0) { a = ours.render (samples); b = peer.render (samples); }
        else            { b = peer.render (samples); a = ours.render (samples); }
        ratios.push_back (a / b);
        oursUs.push_back (a / blocksPerTurn * 1.0e6);
        peerUs.push_back (b / blocksPerTurn * 1.0e6);
    }
    std::printf ("%-12s %6d %10.2f %10.2f %8.2fx\n", name.toRawUTF8(), block, median (oursUs), median (peerUs),
                 median (ratios));
    std::fflush (stdout);
    return median (oursUs);
}

// Median wall time of `run` over `count` calls, in milliseconds.
double medianMs (int count, const std::function<void()>& run)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    return median (times);
}

// Creating and preparing an instance, and loading a saved state into a prepared one.
void lifecycle (const Options& o, bool withPeer)
{
    const int count = std::max (5, o.rounds);
    std::printf ("\n%-22s %10s %10s %9s\n", "lifecycle (ms, median)", "ours", "peer", "ratio");
    auto creation = [&] (const juce::File& bundle) {
        return medianMs (count, [&] {
            juce::String error;
            auto p = morvast::hosting::loadVst3 (bundle, rate, 512, error);
            if (p == nullptr)
                fail (error);
            p->prepareToPlay (rate, 512);
            p->releaseResources();
        });
    };
    auto stateLoad = [&] (const juce::File& bundle) {
        juce::String error;
        auto p = morvast::hosting::loadVst3 (bundle, rate, 512, error);
        if (p == nullptr)
            fail (error);
        p->prepareToPlay (rate, 512);
        juce::MemoryBlock state;
        p->getStateInformation (state);
        const double ms = medianMs (count, [&] {
            p->setStateInformation (state.getData(), (int) state.getSize());
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1); // let queued jobs run
        });
        p->releaseResources();
        return ms;
    };
    const double createOurs = creation (o.plugin), createPeer = withPeer ? creation (o.peer) : 0.0;
    const double loadOurs = stateLoad (o.plugin), loadPeer = withPeer ? stateLoad (o.peer) : 0.0;
    std::printf ("%-22s %10.2f %10.2f %8.2fx\n", "create + prepare", createOurs, createPeer,
                 withPeer ? createOurs / createPeer : 0.0);
    std::printf ("%-22s %10.2f %10.2f %8.2fx\n", "state load", loadOurs, loadPeer, withPeer ? loadOurs / loadPeer : 0.0);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto o = parse (argc, argv);

    if (o.cpu >= 0)
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        CPU_SET (o.cpu, &set);
        if (sched_setaffinity (0, sizeof (set), &set) != 0)
            std::fprintf (stderr, "bench_PeerBench: could not pin to cpu %d\n", o.cpu);
    }
    if (! o.plugin.exists())
        fail ("no plug-in bundle at " + o.plugin.getFullPathName() + " (build the VST3 or pass --plugin)");

    const bool withPeer = o.peer.exists();
    if (! withPeer)
    {
        std::printf ("ZamCompX2 not found at %s (Debian package zam-plugins): the comparison is skipped.\n",
                     o.peer.getFullPathName().toRawUTF8());
    }
    else
    {
        std::printf ("MORVAST-36 against %s: 48 kHz stereo, pink noise at -10 dBFS RMS, %d turns of %.2f s each\n",
                     o.peer.getFileNameWithoutExtension().toRawUTF8(), o.rounds, o.seconds);
        std::printf ("%-12s %6s %10s %10s %9s\n", "case", "block", "ours us", "peer us", "ratio");
        const auto noise = pinkNoise ((int) rate * 2);
        for (const int block : o.blocks)
        {
            std::map<juce::String, double> ours;
            for (const auto& name : o.cases)
                ours[name] = runCase (o, name, block, noise);
            // The peer passes a bypassed block through untouched, so our bypass is measured
            // against our own running cost.
            if (ours.count ("bypassed") != 0 && ours.count ("2x") != 0)
                std::printf ("%-12s %6d %29.2fx  (ours bypassed / ours at 2x)\n", "bypass cost", block,
                             ours["bypassed"] / ours["2x"]);
        }
    }
    lifecycle (o, withPeer);
    return 0;
}
