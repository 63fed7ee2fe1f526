// morvast-testhost: loads a VST3 bundle through JUCE's own VST3 hosting, as a host would, and
// reports what it sees as JSON on standard output. Integration tests run it on the built bundle.
//
//   morvast-testhost <bundle.vst3> info
//   morvast-testhost <bundle.vst3> render  [options]   render a signal (or a WAV file) through it
//   morvast-testhost <bundle.vst3> state   [options]   save the state, restore it into a fresh instance
//                                  [--damage-private-size]  with one bit flipped in the size
//                                                      field that JUCE's wrapper keeps near the end
//   morvast-testhost <bundle.vst3> automate [options]  render a signal with the --set/--text values
//                                                      set on the audio thread halfway through,
//                                                      and report each block's output level and
//                                                      the values a fresh instance restores from
//                                                      the state after the blocks
//   morvast-testhost <bundle.vst3> garbage-state       hand garbage to the state call
//   morvast-testhost <bundle.vst3> fuzz-state [--count N] [--seed S]
//                                                      restore N mutated copies of a saved state
//   morvast-testhost <bundle.vst3> state-random [--count N] [--seed S]
//                                                      save N random settings, each restored into
//                                                      a fresh instance
//   morvast-testhost <bundle.vst3> editor [--width W] [--rounds N]
//                                                      open the editor in a host window (needs
//                                                      DISPLAY), resize it to W (1500) wide, save
//                                                      the state, restore it into a fresh instance
//                                                      and open that one's editor; with --rounds,
//                                                      then resize that one N times back to the
//                                                      first size and to W again, and after each
//                                                      resize wait until the window's pixels are
//                                                      the editor as it opened at that size (10 s
//                                                      at most) and compare them with it
//   morvast-testhost <bundle.vst3> popup --click X,Y ... --close X,Y|"window X,Y"|button
//                                                      open the editor in a host window (needs
//                                                      DISPLAY) and let it come to rest; click it
//                                                      at each X,Y (the editor's own pixels) in
//                                                      turn, as a user does (the X server's test
//                                                      extension); the last click opens a window
//                                                      of the plug-in's over the editor. Close that
//                                                      window with one click: at the editor's X,Y,
//                                                      at X,Y of the window, or on its button (the
//                                                      middle of its bottom row, where an alert's
//                                                      only button sits). Then, without moving the
//                                                      pointer, read the editor's pixels every
//                                                      20 ms until they are again what they were
//                                                      before the window opened and hold still,
//                                                      for --wait ms at most (10000 for this
//                                                      command), and compare
//                                                      them with the editor's own painting once
//                                                      the pointer has moved by a pixel
//   morvast-testhost <bundle.vst3> idle [--seconds S] [--audio] [--hidden]
//                                                      open the editor (needs DISPLAY), let it
//                                                      settle, then count the process's wakeups
//                                                      (voluntary context switches) over S
//                                                      seconds of a blocking message loop, as a
//                                                      host's; --audio feeds blocks in real time
//                                                      from an audio thread meanwhile, --hidden
//                                                      hides the host window; the count is
//                                                      also split into the message thread's,
//                                                      the host's other threads' and the
//                                                      plug-in's threads'
//   morvast-testhost <bundle.vst3> controller [--probe TEXT ...] [--every] [--locale NAME]
//                                                      reach the plug-in's edit controller through
//                                                      Steinberg's interfaces alone, as a VST3 host
//                                                      does (JUCE's hosting answers a refused text
//                                                      with its own reading of it): for each of the
//                                                      plug-in's continuous parameters (--every:
//                                                      each of its own, switches, choices and
//                                                      the unit serial too), the answer of
//                                                      getParamValueByString to each TEXT (by
//                                                      text in "byText", in order in "texts",
//                                                      which also holds the empty text), and
//                                                      what setParamNormalized with NaN and the
//                                                      infinities answers and leaves, with the
//                                                      texts of the values it leaves; --locale
//                                                      sets the C library's locale first, as a
//                                                      host that calls setlocale does
//   morvast-testhost <bundle.vst3> x-error             make an X error (a query of a window that
//                                                      is gone) with the editor open (needs
//                                                      DISPLAY), after it closed and after the
//                                                      plug-in was deleted, and report how many of
//                                                      those queries failed as they must
//
// Every command's JSON also holds "xErrors": the X errors that the host's own non-fatal handler
// saw in the whole run, on any connection of the process (the plug-in's as well). The host keeps
// that handler as a desktop host does (HostXErrors.h): Xlib's default one would end the process
// on the first error, such as a query of a window that another client had just destroyed.
//
// Options: --rate R (48000)  --block N (512)  --seconds S (1)  --signal sine|noise|impulse|silence
//          --level L (0.5, peak)  --in file.wav  --out file.wav  --sidechain (enable and feed it)
//          --set index=value (normalised 0..1, or nan, inf, -inf as they are)
//          --text index=text (through the parameter's parser)
//          --wait ms (run the message loop after rendering, default 200)
//          --program N (render: the host selects program N first)
//          --until index=value (render: after rendering, run the message loop until the
//          parameter holds the normalised value, to 1e-5; repeatable; 10 s at most, after --wait)
//          --until-latency N (render: likewise until the plug-in reports a latency of N samples,
//          which it may change on its message thread after the blocks)
//          --until-log TEXT (editor: with the first editor open, run the message loop until the
//          plug-in's log holds TEXT, 60 s at most; reported as "logSeen")
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

// The editor command opens windows also on a bare X server without a window manager.
#include "../../tests/support/WindowManagerAtoms.h"
#include "ThreadWakeups.h"
#include "Vst3Loader.h"

#include "HostXErrors.h"
#include "ScreenGrab.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dlfcn.h>

#include <clocale>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace
{
struct Options
{
    juce::String bundle, command;
    double rate = 48000.0;
    int block = 512;
    double seconds = 1.0;
    juce::String signal = "sine";
    float level = 0.5f;
    juce::File inFile, outFile;
    bool sidechain = false;
    int waitMs = 200;
    bool waitGiven = false;
    int count = 1000;
    int program = -1;
    int editorWidth = 1500;
    int rounds = 0;
    bool damagePrivateSize = false;
    bool audio = false, hidden = false;
    juce::int64 seed = 1;
    juce::StringArray sets, texts;
    juce::StringArray probes; // controller: texts handed to getParamValueByString
    bool everyParameter = false; // controller: stepped and unautomatable parameters too
    juce::StringArray clicks; // popup: "X,Y", in order
    juce::String closeAt;     // popup: "X,Y", "window X,Y" or "button"
    juce::String untilLog;    // editor: text to wait for in the plug-in's log
    juce::StringArray untils; // render: "index=value" (normalised) to wait for
    int untilLatency = -1;    // render: the latency in samples to wait for (-1: none)
    juce::String locale;      // the C library's locale to set before the plug-in loads (none: "C")
};

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "morvast-testhost: " << message << std::endl;
    std::exit (2);
}

Options parse (int argc, char** argv)
{
    if (argc < 3)
        fail ("usage: morvast-testhost <bundle.vst3> info|render|automate|state|state-random|garbage-state|fuzz-state|editor|popup|idle|x-error|controller [options]");
    Options o;
    o.bundle = argv[1];
    o.command = argv[2];
    for (int i = 3; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto next = [&]() -> juce::String {
            if (i + 1 >= argc)
                fail ("missing value after " + arg);
            return juce::String::fromUTF8 (argv[++i]); // a probe's text may be any UTF-8
        };
        if (arg == "--rate") o.rate = next().getDoubleValue();
        else if (arg == "--block") o.block = next().getIntValue();
        else if (arg == "--seconds") o.seconds = next().getDoubleValue();
        else if (arg == "--signal") o.signal = next();
        else if (arg == "--level") o.level = next().getFloatValue();
        else if (arg == "--in") o.inFile = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--out") o.outFile = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--sidechain") o.sidechain = true;
        else if (arg == "--wait")
        {
            o.waitMs = next().getIntValue();
            o.waitGiven = true;
        }
        else if (arg == "--until-log") o.untilLog = next();
        else if (arg == "--until") o.untils.add (next());
        else if (arg == "--until-latency") o.untilLatency = next().getIntValue();
        else if (arg == "--count") o.count = next().getIntValue();
        else if (arg == "--program") o.program = next().getIntValue();
        else if (arg == "--width") o.editorWidth = next().getIntValue();
        else if (arg == "--rounds") o.rounds = next().getIntValue();
        else if (arg == "--damage-private-size") o.damagePrivateSize = true;
        else if (arg == "--audio") o.audio = true;
        else if (arg == "--hidden") o.hidden = true;
        else if (arg == "--seed") o.seed = next().getLargeIntValue();
        else if (arg == "--set") o.sets.add (next());
        else if (arg == "--text") o.texts.add (next());
        else if (arg == "--probe") o.probes.add (next());
        else if (arg == "--every") o.everyParameter = true;
        else if (arg == "--locale") o.locale = next();
        else if (arg == "--click") o.clicks.add (next());
        else if (arg == "--close") o.closeAt = next();
        else fail ("unknown option " + arg);
    }
    if (o.rate <= 0 || o.block <= 0 || o.seconds < 0)
        fail ("rate, block and seconds must be positive");
    return o;
}

std::unique_ptr<juce::AudioPluginInstance> load (const Options& o, double rate, int block)
{
    juce::String error;
    auto instance = morvast::hosting::loadVst3 (juce::File::getCurrentWorkingDirectory().getChildFile (o.bundle), rate,
                                                block, error);
    if (instance == nullptr)
        fail ("could not load the plug-in: " + error);
    morvast::testhost::keepXErrorHandler();
    return instance;
}

void pumpMessages (int ms)
{
    morvast::testhost::keepXErrorHandler();
    if (ms > 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

juce::var busJson (juce::AudioProcessor::Bus* bus)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", bus->getName());
    o->setProperty ("channels", bus->getNumberOfChannels());
    o->setProperty ("layout", bus->getCurrentLayout().getDescription());
    o->setProperty ("enabled", bus->isEnabled());
    o->setProperty ("enabledByDefault", bus->isEnabledByDefault());
    return o;
}

juce::var parameterJson (juce::AudioProcessorParameter* p)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("index", p->getParameterIndex());
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
        o->setProperty ("id", hosted->getParameterID());
    o->setProperty ("name", p->getName (1024));
    o->setProperty ("label", p->getLabel());
    o->setProperty ("steps", p->getNumSteps());
    o->setProperty ("discrete", p->isDiscrete());
    o->setProperty ("boolean", p->isBoolean());
    o->setProperty ("automatable", p->isAutomatable());
    o->setProperty ("default", p->getDefaultValue());
    o->setProperty ("value", p->getValue());
    o->setProperty ("text", p->getCurrentValueAsText());
    juce::Array<juce::var> texts;
    for (float v : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
        texts.add (p->getText (v, 1024));
    o->setProperty ("texts", texts);
    return o;
}

// The parameters and normalised values that the --set (index=value) and --text (index=text)
// options name, in that order.
std::vector<std::pair<juce::AudioProcessorParameter*, float>> requestedValues (juce::AudioPluginInstance& plugin, const Options& o)
{
    const auto params = plugin.getParameters();
    auto target = [&] (const juce::String& spec, juce::String& rest) -> juce::AudioProcessorParameter* {
        const int index = spec.upToFirstOccurrenceOf ("=", false, false).getIntValue();
        rest = spec.fromFirstOccurrenceOf ("=", false, false);
        if (index < 0 || index >= params.size())
            fail ("no parameter with index " + juce::String (index));
        return params[index];
    };
    std::vector<std::pair<juce::AudioProcessorParameter*, float>> values;
    for (const auto& spec : o.sets)
    {
        juce::String value;
        auto* p = target (spec, value);
        // "nan", "inf" and "-inf" are handed on as they are: values a host should not send.
        if (value == "nan")
            values.emplace_back (p, std::numeric_limits<float>::quiet_NaN());
        else if (value == "inf" || value == "-inf")
            values.emplace_back (p, (value == "inf" ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity());
        else
            values.emplace_back (p, juce::jlimit (0.0f, 1.0f, value.getFloatValue()));
    }
    for (const auto& spec : o.texts)
    {
        juce::String text;
        auto* p = target (spec, text);
        values.emplace_back (p, p->getValueForText (text));
    }
    return values;
}

void applySettings (juce::AudioPluginInstance& plugin, const Options& o)
{
    for (const auto& [parameter, value] : requestedValues (plugin, o))
        parameter->setValueNotifyingHost (value);
}

// JUCE's VST3 wrapper adds hidden "MIDI CC" parameters so that controllers reach a plug-in that
// takes MIDI; they are reported as a count, not one by one.
bool isWrapperMidiParameter (juce::AudioProcessorParameter* p) { return p->getName (64).startsWith ("MIDI CC "); }

juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> own;
    for (auto* p : plugin.getParameters())
        if (! isWrapperMidiParameter (p))
            own.add (p);
    return own;
}

juce::Array<juce::var> valuesOf (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::var> values;
    for (auto* p : ownParameters (plugin))
        values.add (p->getValue());
    return values;
}

void fillSignal (juce::AudioBuffer<float>& buffer, int channelsToFill, const Options& o, juce::int64 start, juce::Random& random)
{
    const int n = buffer.getNumSamples();
    for (int c = 0; c < channelsToFill; ++c)
    {
        auto* data = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            const auto t = (double) (start + i);
            float x = 0.0f;
            if (o.signal == "sine")
                x = o.level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t / o.rate);
            else if (o.signal == "noise")
                x = o.level * (2.0f * random.nextFloat() - 1.0f);
            else if (o.signal == "impulse")
                x = (start + i == 0) ? o.level : 0.0f;
            data[i] = x;
        }
    }
}

juce::var render (juce::AudioPluginInstance& plugin, const Options& o)
{
    if (o.sidechain)
    {
        auto layout = plugin.getBusesLayout();
        if (layout.inputBuses.size() < 2)
            fail ("the plug-in has no sidechain bus");
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        if (! plugin.setBusesLayout (layout))
            fail ("the plug-in refused a stereo sidechain");
    }

    std::unique_ptr<juce::AudioFormatReader> reader;
    double rate = o.rate;
    juce::int64 total = (juce::int64) std::llround (o.seconds * o.rate);
    if (o.inFile != juce::File())
    {
        juce::WavAudioFormat wav;
        reader.reset (wav.createReaderFor (o.inFile.createInputStream().release(), true));
        if (reader == nullptr)
            fail ("cannot read " + o.inFile.getFullPathName());
        rate = reader->sampleRate;
        total = reader->lengthInSamples;
    }

    plugin.setRateAndBufferSizeDetails (rate, o.block);
    plugin.prepareToPlay (rate, o.block);
    applySettings (plugin, o);
    if (o.program >= 0)
        plugin.setCurrentProgram (o.program);

    const int mainIn = plugin.getChannelCountOfBus (true, 0);
    const int outs = plugin.getTotalNumOutputChannels();
    const int ins = plugin.getTotalNumInputChannels();
    const int width = std::max (ins, outs);

    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (o.outFile != juce::File())
    {
        o.outFile.deleteFile();
        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (o.outFile.createOutputStream().release(), rate, (unsigned int) outs, 24, {}, 0));
        if (writer == nullptr)
            fail ("cannot write " + o.outFile.getFullPathName());
    }

    juce::AudioBuffer<float> buffer (width, o.block);
    juce::MidiBuffer midi;
    juce::Random random (1234);
    double inSum = 0.0, outSum = 0.0, outPeak = 0.0;
    juce::int64 finite = 0, nonFinite = 0;
    for (juce::int64 pos = 0; pos < total; pos += o.block)
    {
        const int n = (int) std::min<juce::int64> (o.block, total - pos);
        buffer.setSize (width, n, false, false, true);
        buffer.clear();
        if (reader != nullptr)
            reader->read (&buffer, 0, n, pos, true, mainIn > 1);
        else
            fillSignal (buffer, mainIn, o, pos, random);
        if (o.sidechain)
            for (int c = mainIn; c < ins; ++c)
                buffer.copyFrom (c, 0, buffer, 0, 0, n);
        for (int c = 0; c < mainIn; ++c)
            for (int i = 0; i < n; ++i)
                inSum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);

        midi.clear();
        plugin.processBlock (buffer, midi);

        for (int c = 0; c < outs; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double y = buffer.getSample (c, i);
                if (std::isfinite (y)) ++finite; else ++nonFinite;
                outSum += y * y;
                outPeak = std::max (outPeak, std::abs (y));
            }
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
    writer.reset();
    pumpMessages (o.waitMs);
    // Whatever the plug-in does on its message thread after the blocks (a program it loads, the
    // latency of a new oversampling factor), waited for until the values asked for are there.
    const auto valuesHeld = [&] {
        if (o.untilLatency >= 0 && plugin.getLatencySamples() != o.untilLatency)
            return false;
        const auto values = valuesOf (plugin);
        for (const auto& until : o.untils)
        {
            const int index = until.upToFirstOccurrenceOf ("=", false, false).getIntValue();
            const double wanted = until.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();
            if (! juce::isPositiveAndBelow (index, values.size()) || std::abs ((double) values[index] - wanted) > 1.0e-5)
                return false;
        }
        return true;
    };
    for (const auto end = juce::Time::getMillisecondCounter() + 10000; ! valuesHeld() && juce::Time::getMillisecondCounter() < end;)
        pumpMessages (20);

    auto* result = new juce::DynamicObject();
    const double count = (double) std::max<juce::int64> (1, total);
    result->setProperty ("sampleRate", rate);
    result->setProperty ("samples", total);
    result->setProperty ("inputRms", std::sqrt (inSum / (count * std::max (1, mainIn))));
    result->setProperty ("outputRms", std::sqrt (outSum / (count * std::max (1, outs))));
    result->setProperty ("outputPeak", outPeak);
    result->setProperty ("finiteSamples", finite);
    result->setProperty ("nonFiniteSamples", nonFinite);
    result->setProperty ("latency", plugin.getLatencySamples());
    result->setProperty ("program", plugin.getCurrentProgram());
    result->setProperty ("values", valuesOf (plugin));
    return result;
}

juce::var info (juce::AudioPluginInstance& plugin, const Options& o)
{
    // Layouts can only be asked about while the plug-in is not active.
    auto layoutSupported = [&plugin] (juce::AudioChannelSet in, juce::AudioChannelSet out, juce::AudioChannelSet sc) {
        auto layout = plugin.getBusesLayout();
        layout.inputBuses.getReference (0) = in;
        layout.outputBuses.getReference (0) = out;
        if (layout.inputBuses.size() > 1)
            layout.inputBuses.getReference (1) = sc;
        return plugin.checkBusesLayoutSupported (layout);
    };
    auto* layouts = new juce::DynamicObject();
    using Set = juce::AudioChannelSet;
    layouts->setProperty ("stereo/stereo", layoutSupported (Set::stereo(), Set::stereo(), Set::disabled()));
    layouts->setProperty ("mono/mono", layoutSupported (Set::mono(), Set::mono(), Set::disabled()));
    layouts->setProperty ("stereo/stereo+mono sidechain", layoutSupported (Set::stereo(), Set::stereo(), Set::mono()));
    layouts->setProperty ("stereo/stereo+stereo sidechain", layoutSupported (Set::stereo(), Set::stereo(), Set::stereo()));
    layouts->setProperty ("stereo/mono", layoutSupported (Set::stereo(), Set::mono(), Set::disabled()));
    layouts->setProperty ("5.1/5.1", layoutSupported (Set::create5point1(), Set::create5point1(), Set::disabled()));

    plugin.prepareToPlay (o.rate, o.block);
    pumpMessages (o.waitMs);
    const auto desc = plugin.getPluginDescription();

    auto* result = new juce::DynamicObject();
    result->setProperty ("name", desc.name);
    result->setProperty ("vendor", desc.manufacturerName);
    result->setProperty ("version", desc.version);
    result->setProperty ("category", desc.category);
    result->setProperty ("format", desc.pluginFormatName);
    result->setProperty ("uid", desc.uniqueId);
    result->setProperty ("acceptsMidi", plugin.acceptsMidi());
    result->setProperty ("producesMidi", plugin.producesMidi());
    result->setProperty ("tailSeconds", plugin.getTailLengthSeconds());
    result->setProperty ("hasEditor", plugin.hasEditor());

    juce::Array<juce::var> inputs, outputs, parameters, programs;
    for (int i = 0; i < plugin.getBusCount (true); ++i)
        inputs.add (busJson (plugin.getBus (true, i)));
    for (int i = 0; i < plugin.getBusCount (false); ++i)
        outputs.add (busJson (plugin.getBus (false, i)));
    for (auto* p : ownParameters (plugin))
        parameters.add (parameterJson (p));
    result->setProperty ("midiControllerParameters", plugin.getParameters().size() - parameters.size());
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        programs.add (plugin.getProgramName (i));
    result->setProperty ("inputs", inputs);
    result->setProperty ("outputs", outputs);
    result->setProperty ("parameters", parameters);
    result->setProperty ("programs", programs);
    result->setProperty ("latency", plugin.getLatencySamples());
    result->setProperty ("layouts", layouts);
    if (auto* bypass = plugin.getBypassParameter())
        result->setProperty ("bypassParameter", bypass->getName (1024));

    return result;
}

// The component state that JUCE's VST3 wrapper writes ends with its private data, an 8-byte size
// and the text "JUCEPrivateData"; this flips one bit of that size, making it
// 65536 bytes larger than the whole state.
juce::MemoryBlock withDamagedPrivateSize (const juce::MemoryBlock& hostState)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock blob;
    if (component == nullptr || ! blob.fromBase64Encoding (component->getAllSubText().trim()))
        fail ("the host's state has no component part");
    const juce::String magic ("JUCEPrivateData");
    const auto sizeField = blob.getSize() - (size_t) magic.length() - 8;
    if (blob.getSize() < (size_t) magic.length() + 8
        || juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + sizeField + 8, magic.length()) != magic)
        fail ("the component state has no private data section");
    blob[sizeField + 2] ^= (char) 0x01;
    component->deleteAllTextElements();
    component->addTextElement (blob.toBase64Encoding());
    juce::MemoryBlock damaged;
    juce::AudioProcessor::copyXmlToBinary (*head, damaged);
    return damaged;
}

juce::var stateRoundTrip (const Options& o)
{
    auto first = load (o, o.rate, o.block);
    first->prepareToPlay (o.rate, o.block);
    applySettings (*first, o);
    // Let the values reach the processor: JUCE's host hands them over with the next block.
    juce::AudioBuffer<float> buffer (std::max (first->getTotalNumInputChannels(), first->getTotalNumOutputChannels()), o.block);
    buffer.clear();
    juce::MidiBuffer midi;
    first->processBlock (buffer, midi);
    pumpMessages (o.waitMs);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    const auto saved = valuesOf (*first);
    if (o.damagePrivateSize)
        state = withDamagedPrivateSize (state);

    auto second = load (o, o.rate, o.block);
    second->prepareToPlay (o.rate, o.block);
    const auto fresh = valuesOf (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());
    pumpMessages (o.waitMs);

    auto* result = new juce::DynamicObject();
    result->setProperty ("stateBytes", (int) state.getSize());
    result->setProperty ("saved", saved);
    result->setProperty ("fresh", fresh);
    result->setProperty ("restored", valuesOf (*second));
    return result;
}

// Host automation: values set on the host's audio thread between two blocks reach the processor
// with the next block, handed over as that block's parameter changes. The message thread waits
// for the audio thread the whole time, so no other path can carry them. Reports each block's
// output level (dBFS RMS); the values move before block `blocks / 2`.
juce::var automate (juce::AudioPluginInstance& plugin, const Options& o)
{
    plugin.setRateAndBufferSizeDetails (o.rate, o.block);
    plugin.prepareToPlay (o.rate, o.block);

    const auto moves = requestedValues (plugin, o); // resolved here, on the message thread

    const int blocks = std::max (4, (int) std::llround (o.seconds * o.rate / o.block));
    const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    const int mainIn = plugin.getChannelCountOfBus (true, 0);
    std::vector<double> levels ((size_t) blocks);
    std::thread audioThread ([&] {
        juce::AudioBuffer<float> buffer (channels, o.block);
        juce::MidiBuffer midi;
        juce::Random random (o.seed);
        for (int b = 0; b < blocks; ++b)
        {
            if (b == blocks / 2)
                for (const auto& [parameter, value] : moves)
                    parameter->setValue (value);
            buffer.clear();
            fillSignal (buffer, mainIn, o, (juce::int64) b * o.block, random);
            midi.clear();
            plugin.processBlock (buffer, midi);
            double sum = 0.0;
            for (int c = 0; c < mainIn; ++c)
                for (int i = 0; i < o.block; ++i)
                    sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
            levels[(size_t) b] = 10.0 * std::log10 (std::max (1.0e-30, sum / (double) (mainIn * o.block)));
        }
    });
    audioThread.join();

    // The values the plug-in keeps after the blocks, as a fresh instance restores them from its
    // state (the host's own view of its parameters holds what it sent).
    pumpMessages (o.waitMs);
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    auto restored = load (o, o.rate, o.block);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    pumpMessages (o.waitMs);

    juce::Array<juce::var> levelsJson;
    for (double level : levels)
        levelsJson.add (level);
    auto* result = new juce::DynamicObject();
    result->setProperty ("levels", levelsJson);
    result->setProperty ("movedBefore", blocks / 2);
    result->setProperty ("restored", valuesOf (*restored));
    return result;
}

juce::var garbageState (juce::AudioPluginInstance& plugin, const Options& o)
{
    plugin.prepareToPlay (o.rate, o.block);
    applySettings (plugin, o);
    juce::AudioBuffer<float> buffer (std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), o.block);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    const auto before = valuesOf (plugin);

    juce::Random random (99);
    juce::MemoryBlock garbage (4096);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) random.nextInt (256);
    plugin.setStateInformation (garbage.getData(), (int) garbage.getSize());
    const juce::String notOurs = "<OTHER><PARAM id=\"threshold\" value=\"-30\"/></OTHER>";
    juce::MemoryBlock xmlBlock;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (notOurs), xmlBlock);
    plugin.setStateInformation (xmlBlock.getData(), (int) xmlBlock.getSize());
    plugin.setStateInformation (nullptr, 0);
    pumpMessages (o.waitMs);

    auto* result = new juce::DynamicObject();
    result->setProperty ("before", before);
    result->setProperty ("after", valuesOf (plugin));
    return result;
}
// Restores many mutated copies of a saved state. JUCE's host keeps the plug-in's component state as
// base64 inside its own XML; the mutations go to those component bytes, which is what a corrupted
// host project would hand the plug-in: bit flips, truncation, a damaged size field near the end,
// trailing junk. The instance must survive every one and keep finite, in-range values.
juce::var fuzzState (juce::AudioPluginInstance& plugin, const Options& o)
{
    plugin.prepareToPlay (o.rate, o.block);
    applySettings (plugin, o);
    juce::AudioBuffer<float> buffer (std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), o.block);
    juce::MidiBuffer midi;
    buffer.clear();
    plugin.processBlock (buffer, midi);

    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    const auto head = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        fail ("the host's state has no component part");
    juce::MemoryBlock original;
    if (! original.fromBase64Encoding (component->getAllSubText().trim()))
        fail ("the component state is not base64");

    juce::Random random (o.seed);
    int kinds[5] = {};
    for (int i = 0; i < o.count; ++i)
    {
        juce::MemoryBlock blob (original);
        const int kind = random.nextInt (5);
        ++kinds[kind];
        const auto size = (int) blob.getSize();
        switch (kind)
        {
            case 0: // a few flipped bits anywhere
                for (int f = 1 + random.nextInt (8); --f >= 0;)
                    blob[(size_t) random.nextInt (size)] ^= (char) (1 << random.nextInt (8));
                break;
            case 1: // truncated
                blob.setSize ((size_t) random.nextInt (size), false);
                break;
            case 2: // the bytes just before the end, where sizes of trailing sections live
                for (int b = 0; b < 8; ++b)
                    if (size > 40)
                        blob[(size_t) (size - 40 + random.nextInt (40))] = (char) random.nextInt (256);
                break;
            case 3: // junk appended
                for (int b = random.nextInt (64); --b >= 0;)
                    blob.append ("\xff", 1);
                break;
            default: // flips confined to the leading header
                blob[(size_t) random.nextInt (std::min (size, 16))] ^= (char) (1 << random.nextInt (8));
                break;
        }
        component->deleteAllTextElements();
        component->addTextElement (blob.toBase64Encoding());
        juce::MemoryBlock mutated;
        juce::AudioProcessor::copyXmlToBinary (*head, mutated);
        plugin.setStateInformation (mutated.getData(), (int) mutated.getSize());
    }

    bool valuesValid = true;
    for (auto* p : ownParameters (plugin))
    {
        const float v = p->getValue();
        valuesValid = valuesValid && std::isfinite (v) && v >= 0.0f && v <= 1.0f;
    }
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            buffer.setSample (c, n, 0.25f * std::sin (0.05f * (float) n));
    plugin.processBlock (buffer, midi);
    bool outputFinite = true;
    for (int c = 0; c < plugin.getTotalNumOutputChannels(); ++c)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            outputFinite = outputFinite && std::isfinite (buffer.getSample (c, n));

    auto* result = new juce::DynamicObject();
    result->setProperty ("iterations", o.count);
    result->setProperty ("componentBytes", (int) original.getSize());
    juce::Array<juce::var> perKind;
    for (int k : kinds)
        perKind.add (k);
    result->setProperty ("perKind", perKind);
    result->setProperty ("valuesValid", valuesValid);
    result->setProperty ("outputFinite", outputFinite);
    return result;
}

// The plug-in's own part of a state that JUCE's host saved: the component state, decoded.
juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock blob;
    if (component == nullptr || ! blob.fromBase64Encoding (component->getAllSubText().trim()))
        fail ("the host's state has no component part");
    return blob;
}

// Our 30 parameters as the host sees them: not the wrapper's MIDI controller parameters, and not
// its program-change parameter (VST3 ID 'prst').
juce::Array<juce::AudioProcessorParameter*> productParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* p : ownParameters (plugin))
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() != juce::String ((juce::uint32) 0x70727374))
                result.add (p);
    return result;
}

// Random settings of every parameter, as a host would make them (stepped parameters on their
// steps, whole numbers whole), each saved and restored into a fresh instance. Reports how far the restored values lie
// from the saved ones and whether the fresh instance saves the same component state again.
juce::var randomStateRoundTrips (const Options& o)
{
    auto source = load (o, o.rate, o.block);
    source->prepareToPlay (o.rate, o.block);
    juce::AudioBuffer<float> buffer (std::max (source->getTotalNumInputChannels(), source->getTotalNumOutputChannels()), o.block);
    juce::MidiBuffer midi;
    juce::Random random (o.seed);

    int rounds = 0, parameters = 0, exact = 0, beyondTolerance = 0, differentStates = 0;
    double largestDifference = 0.0;
    std::vector<double> largestByParameter;
    for (int round = 0; round < o.count; ++round)
    {
        const auto params = productParameters (*source);
        parameters = params.size();
        for (auto* p : params)
        {
            float v = random.nextFloat();
            const int steps = p->getNumSteps();
            if (steps > 1 && steps != juce::AudioProcessor::getDefaultNumParameterSteps())
                v = (float) juce::roundToInt (v * (float) (steps - 1)) / (float) (steps - 1);
            else if (const auto text = p->getText (v, 64); text.isNotEmpty() && text.containsOnly ("0123456789"))
                v = p->getValueForText (text); // a whole number shown without steps (the unit serial)
            p->setValueNotifyingHost (v);
        }
        buffer.clear();
        source->processBlock (buffer, midi); // JUCE's host hands the values over with a block

        juce::MemoryBlock saved;
        source->getStateInformation (saved);
        juce::Array<float> savedValues;
        for (auto* p : params)
            savedValues.add (p->getValue());

        auto fresh = load (o, o.rate, o.block);
        fresh->prepareToPlay (o.rate, o.block);
        fresh->setStateInformation (saved.getData(), (int) saved.getSize());
        const auto restored = productParameters (*fresh);
        if (restored.size() != params.size())
            fail ("the fresh instance has another parameter count");
        for (int i = 0; i < restored.size(); ++i)
        {
            const double difference = std::abs ((double) restored[i]->getValue() - (double) savedValues[i]);
            largestDifference = std::max (largestDifference, difference);
            largestByParameter.resize ((size_t) restored.size());
            largestByParameter[(size_t) i] = std::max (largestByParameter[(size_t) i], difference);
            exact += difference == 0.0 ? 1 : 0;
            beyondTolerance += difference > 1.0e-6 ? 1 : 0;
        }

        juce::MemoryBlock again;
        fresh->getStateInformation (again);
        differentStates += componentStateOf (again) == componentStateOf (saved) ? 0 : 1;
        fresh->releaseResources();
        ++rounds;
    }
    source->releaseResources();

    auto* result = new juce::DynamicObject();
    result->setProperty ("rounds", rounds);
    result->setProperty ("parameters", parameters);
    result->setProperty ("exactValues", exact);
    result->setProperty ("valuesBeyondTolerance", beyondTolerance);
    result->setProperty ("largestDifference", largestDifference);
    result->setProperty ("differentStates", differentStates);
    juce::Array<juce::var> byParameter;
    for (double d : largestByParameter)
        byParameter.add (d);
    result->setProperty ("largestDifferenceByParameter", byParameter);
    return result;
}
// A host's window around a plug-in editor: the editor is its content and the window follows the
// editor's size, as a simple host lays out its plug-in windows.
class HostWindow final : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("morvast-testhost", juce::Colours::black, 0, false)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setResizable (editor.isResizable(), false);
        setTopLeftPosition (40, 40);
        addToDesktop();
        setVisible (true);
    }

    ~HostWindow() override { clearContentComponent(); }

    void closeButtonPressed() override {}
};

// An open editor in its host window. The editor goes before the window's peer, the instance
// outlives both.
struct OpenEditor
{
    explicit OpenEditor (juce::AudioPluginInstance& plugin)
        : editor (plugin.createEditorIfNeeded())
    {
        if (editor == nullptr)
            fail ("the plug-in made no editor");
        window = std::make_unique<HostWindow> (*editor);
        morvast::testhost::keepXErrorHandler();
    }

    ~OpenEditor()
    {
        window.reset();
        editor.reset();
        morvast::testhost::keepXErrorHandler();
    }

    juce::var describe() const
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("width", editor->getWidth());
        o->setProperty ("height", editor->getHeight());
        o->setProperty ("resizable", editor->isResizable());
        o->setProperty ("windowContentWidth", window->getContentComponent() != nullptr ? window->getContentComponent()->getWidth() : 0);
        o->setProperty ("windowContentHeight", window->getContentComponent() != nullptr ? window->getContentComponent()->getHeight() : 0);
        return o;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
};

// What the screen shows of the open editor: its host window's pixels over the editor, which
// include the plug-in's own windows inside it.
morvast::testhost::ScreenPicture grabEditor (const OpenEditor& open)
{
    auto* peer = open.window->getPeer();
    if (peer == nullptr)
        return {};
    const auto area = (open.window->getLocalArea (open.editor.get(), open.editor->getLocalBounds()).toDouble()
                       * peer->getPlatformScaleFactor())
                          .getSmallestIntegerContainer();
    return morvast::testhost::grabWindowArea ((unsigned long) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()),
                                              area.getX(), area.getY(), area.getWidth(), area.getHeight());
}

// The editor's picture once it has opened and drawn itself (see lookUntilDrawn), for 10 s at most.
morvast::testhost::ScreenPicture grabDrawnEditor (const OpenEditor& open)
{
    return morvast::testhost::lookUntilDrawn (pumpMessages, [&open] { return grabEditor (open); }, 10000);
}

// The editor's picture once it shows `wanted`, for 10 s at most.
morvast::testhost::ScreenPicture grabEditorShowing (const OpenEditor& open, const morvast::testhost::ScreenPicture& wanted)
{
    return morvast::testhost::lookUntilShowing (pumpMessages, [&open] { return grabEditor (open); }, wanted, 10000);
}

// The "uiSize" and "drawerOpen" attributes of the plug-in's own state inside a state that JUCE's
// host saved; the plug-in's part starts the component state.
juce::var storedUiOf (const juce::MemoryBlock& hostState)
{
    const auto blob = componentStateOf (hostState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    auto* o = new juce::DynamicObject();
    o->setProperty ("uiSize", xml != nullptr ? xml->getDoubleAttribute ("uiSize", 0.0) : -1.0);
    o->setProperty ("drawerOpen", xml != nullptr && xml->getBoolAttribute ("drawerOpen", false));
    return o;
}

// Runs the message loop until the plug-in's log (in the per-user settings folder) holds the
// text, for 60 s at most: whatever the plug-in does in the background meanwhile happens while
// it is loaded and its editor is open.
bool waitForLog (const juce::String& text)
{
    const auto config = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto folder = config.startsWithChar ('/') ? juce::File (config) : juce::File ("~/.config");
    const auto log = folder.getChildFile ("Vellun DSP/MORVAST-36/logs/morvast.log");
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    while (! log.loadFileAsString().contains (text))
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pumpMessages (100);
    }
    return true;
}

// Opens the editor in a host window and reports its size; resizes it the way a host does when
// the user drags its window wider (the host proposes a size keeping the window's proportions,
// asks the plug-in's view for the nearest size it accepts and sizes its window to that); saves
// the state, restores it into a fresh instance and opens that one's editor. With rounds, the
// pictures of the editor as it opened at each size are the references: the fresh editor is
// resized back to the first size and to W again, and after each resize the host waits until the
// window shows the reference of that size, for 10 s at most, and reports how much still differs.
juce::var editorRoundTrip (const Options& o)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        fail ("the editor command needs an X display (DISPLAY is not set)");
    const int settleMs = std::max (300, o.waitMs);

    auto first = load (o, o.rate, o.block);
    first->prepareToPlay (o.rate, o.block);
    auto* result = new juce::DynamicObject();
    juce::MemoryBlock state;
    morvast::testhost::ScreenPicture openedPicture;
    int w = 0, h = 0;
    juce::Rectangle<int> proposed;
    {
        OpenEditor open (*first);
        pumpMessages (settleMs);
        result->setProperty ("opened", open.describe());
        if (o.untilLog.isNotEmpty())
            result->setProperty ("logSeen", waitForLog (o.untilLog));

        auto& editor = *open.editor;
        w = editor.getWidth();
        h = editor.getHeight();
        proposed = { 0, 0, o.editorWidth, w > 0 ? juce::roundToInt ((double) o.editorWidth * h / w) : h };
        auto* requested = new juce::DynamicObject();
        requested->setProperty ("width", proposed.getWidth());
        requested->setProperty ("height", proposed.getHeight());
        if (auto* constrainer = editor.getConstrainer(); constrainer != nullptr && editor.isResizable())
            constrainer->checkBounds (proposed, editor.getLocalBounds(), {}, false, false, true, true);
        requested->setProperty ("acceptedWidth", proposed.getWidth());
        requested->setProperty ("acceptedHeight", proposed.getHeight());
        result->setProperty ("requested", requested);
        if (o.rounds > 0)
            openedPicture = grabDrawnEditor (open);

        open.window->setContentComponentSize (proposed.getWidth(), proposed.getHeight());
        pumpMessages (settleMs);
        result->setProperty ("resized", open.describe());
        first->getStateInformation (state);
    }
    pumpMessages (100);
    result->setProperty ("stored", storedUiOf (state));

    auto second = load (o, o.rate, o.block);
    second->prepareToPlay (o.rate, o.block);
    second->setStateInformation (state.getData(), (int) state.getSize());
    pumpMessages (100);
    {
        OpenEditor open (*second);
        pumpMessages (settleMs);
        result->setProperty ("reopened", open.describe());
        if (o.rounds > 0)
        {
            const auto reopenedPicture = grabDrawnEditor (open);
            juce::Array<juce::var> backToOpened, resizedToReopened;
            for (int round = 0; round < o.rounds; ++round)
            {
                open.window->setContentComponentSize (w, h);
                backToOpened.add (morvast::testhost::differingShare (grabEditorShowing (open, openedPicture), openedPicture));
                open.window->setContentComponentSize (proposed.getWidth(), proposed.getHeight());
                resizedToReopened.add (
                    morvast::testhost::differingShare (grabEditorShowing (open, reopenedPicture), reopenedPicture));
            }
            auto* repaint = new juce::DynamicObject();
            // How many colours the first picture holds: a handful when nothing was read or drawn.
            repaint->setProperty ("openedColours", morvast::testhost::colourCount (openedPicture));
            repaint->setProperty ("backToOpened", backToOpened);
            repaint->setProperty ("resizedToReopened", resizedToReopened);
            result->setProperty ("repaint", repaint);
        }
    }
    pumpMessages (100);
    second->releaseResources();
    first->releaseResources();
    return result;
}

// A point "X,Y" of the given text.
juce::Point<int> pointIn (const juce::String& xy)
{
    if (! xy.containsChar (','))
        fail ("expected X,Y, got " + xy);
    return { xy.upToFirstOccurrenceOf (",", false, false).getIntValue(), xy.fromFirstOccurrenceOf (",", false, false).getIntValue() };
}

// Opens the editor, opens a window of the plug-in's over it by the given clicks and closes that
// window with one click (see the usage above); reports the window, how much of the editor its
// picture covered, how much of the editor still differed from its own painting when the host
// stopped looking, and how long after the click that was.
juce::var popupRound (const Options& o)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        fail ("the popup command needs an X display (DISPLAY is not set)");
    if (o.clicks.isEmpty() || o.closeAt.isEmpty())
        fail ("the popup command needs --click and --close");

    auto plugin = load (o, o.rate, o.block);
    plugin->prepareToPlay (o.rate, o.block);
    auto* result = new juce::DynamicObject();
    {
        OpenEditor open (*plugin);
        grabDrawnEditor (open);
        pumpMessages (1000); // the editor comes to rest: it paints nothing of its own accord
        auto* peer = open.window->getPeer();
        if (peer == nullptr)
            fail ("the host's window has no peer");
        const auto editor = (open.editor->getScreenBounds().toDouble() * peer->getPlatformScaleFactor()).getSmallestIntegerContainer();

        morvast::testhost::PopupRound round;
        for (const auto& click : o.clicks)
        {
            const auto at = editor.getPosition() + pointIn (click);
            round.clicks.push_back ({ at.x, at.y });
        }
        using Close = morvast::testhost::PopupRound::Close;
        const auto closeAt = o.closeAt.fromFirstOccurrenceOf (" ", false, false);
        if (o.closeAt == "button")
            round.close = Close::onItsButton;
        else if (o.closeAt.startsWith ("window "))
            round.close = Close::inWindow;
        const auto closePoint = round.close == Close::onItsButton ? juce::Point<int>()
                              : round.close == Close::inWindow    ? pointIn (closeAt)
                                                                  : editor.getPosition() + pointIn (o.closeAt);
        round.closeX = closePoint.x;
        round.closeY = closePoint.y;
        round.x = editor.getX();
        round.y = editor.getY();
        round.width = editor.getWidth();
        round.height = editor.getHeight();
        if (o.waitGiven)
            round.waitMs = o.waitMs;
        round.runLoop = [] (int ms) { pumpMessages (ms); };
        round.grab = [&open] { return grabEditor (open); };

        const auto outcome = morvast::testhost::runPopupRound (round);
        if (! outcome.clicksTaken)
            fail ("the X server took no input (its test extension, or libXtst.so.6, is missing)");
        result->setProperty ("editorColours", morvast::testhost::colourCount (outcome.before));
        if (outcome.window.id != 0)
        {
            auto* window = new juce::DynamicObject();
            window->setProperty ("x", outcome.window.x - editor.getX());
            window->setProperty ("y", outcome.window.y - editor.getY());
            window->setProperty ("width", outcome.window.width);
            window->setProperty ("height", outcome.window.height);
            result->setProperty ("window", window);
            result->setProperty ("coveredShare", outcome.coveredShare);
            result->setProperty ("closed", outcome.closed);
            result->setProperty ("windowGoneShare", outcome.windowGoneShare);
            result->setProperty ("lastShare", outcome.lastShare);
            result->setProperty ("waitedMs", outcome.waitedMs);
        }
    }
    pumpMessages (100);
    plugin->releaseResources();
    return result;
}

// Feeds the plug-in blocks of quiet noise at the pace of real time, as a host's audio thread.
class AudioFeed final : public juce::Thread
{
public:
    AudioFeed (juce::AudioPluginInstance& p, double r, int b) : juce::Thread ("audio feed"), plugin (p), rate (r), block (b) {}
    ~AudioFeed() override { stopThread (2000); }

    void run() override
    {
        juce::AudioBuffer<float> buffer (std::max (2, plugin.getTotalNumInputChannels()), block);
        juce::MidiBuffer midi;
        juce::Random random (7);
        const double blockMs = block * 1000.0 / rate;
        double due = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, 0.1f * (random.nextFloat() * 2.0f - 1.0f));
            plugin.processBlock (buffer, midi);
            due += blockMs;
            const double wait = due - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0.0)
                juce::Thread::sleep ((int) std::ceil (wait));
        }
    }

private:
    juce::AudioPluginInstance& plugin;
    double rate;
    int block;
};

// Ends a blocking message loop after a while.
class LoopStopper final : public juce::Timer
{
public:
    void timerCallback() override
    {
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }
};

// The editor open in its window, idle: wakeups (voluntary context switches of all threads) and
// CPU time of the process per second over a blocking message loop. Must be the program's last
// use of the message loop: a stopped loop stays stopped.
juce::var idleWakeups (const Options& o)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        fail ("the idle command needs an X display (DISPLAY is not set)");

    // The host's own framework timer thread is started (and kept, by a timer that never fires
    // here) before the plug-in comes, so that the threads present now are the host's and those
    // that come later the plug-in's.
    juce::TimedCallback keepsHostTimerThread ([] {});
    keepsHostTimerThread.startTimer (24 * 60 * 60 * 1000);
    pumpMessages (20);
    const std::set<int> hostThreads = morvast::test::threadsNow();

    auto plugin = load (o, o.rate, o.block);
    plugin->prepareToPlay (o.rate, o.block);
    auto* result = new juce::DynamicObject();
    {
        OpenEditor open (*plugin);
        if (o.hidden)
            open.window->setVisible (false);
        std::unique_ptr<AudioFeed> feed;
        if (o.audio)
        {
            feed = std::make_unique<AudioFeed> (*plugin, o.rate, o.block);
            feed->startThread (juce::Thread::Priority::highest);
        }
        pumpMessages (std::max (1000, o.waitMs)); // the meters settle, the timers find their pace

        const double seconds = std::max (0.5, o.seconds);
        LoopStopper stopper;
        // The message thread serves both the host and the plug-in; every other thread belongs to
        // one of them.
        const morvast::test::WakeupCount count (hostThreads);
        stopper.startTimer (juce::roundToInt (seconds * 1000.0));
        juce::MessageManager::getInstance()->runDispatchLoop();
        const auto r = count.finish();
        feed.reset();

        result->setProperty ("seconds", r.seconds);
        result->setProperty ("audio", o.audio);
        result->setProperty ("hidden", o.hidden);
        result->setProperty ("wakeupsPerSecond", r.perSecond);
        result->setProperty ("wakeupsOnMessageThread", r.onMainThread);
        result->setProperty ("wakeupsOnHostThreads", r.onHostThreads);
        result->setProperty ("wakeupsOnPluginThreads", r.onPluginThreads);
        result->setProperty ("involuntaryPerSecond", r.involuntaryPerSecond);
        result->setProperty ("cpuPercent", r.cpuPercent);
    }
    plugin->releaseResources();
    return result;
}
// A number for the JSON, which has no NaN or infinity: those are named.
juce::var numberJson (double v)
{
    if (std::isnan (v))
        return "nan";
    if (std::isinf (v))
        return v > 0 ? "inf" : "-inf";
    return v;
}

juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// The edit controller as a VST3 host holds it: the module's factory makes the component and its
// controller, each is initialised and the two are connected to each other, as hosts do.
juce::var controllerAnswers (const Options& o)
{
    using namespace Steinberg;
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (o.bundle);
    const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    void* module = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        fail ("could not open " + binary.getFullPathName());
    const auto moduleEntry = reinterpret_cast<bool (*) (void*)> (::dlsym (module, "ModuleEntry"));
    const auto moduleExit = reinterpret_cast<bool (*)()> (::dlsym (module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (::dlsym (module, "GetPluginFactory"));
    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr || ! moduleEntry (module))
        fail ("the module has no VST3 entry points");

    auto* factory = getFactory();
    Vst::IComponent* component = nullptr;
    for (int32 i = 0; factory != nullptr && component == nullptr && i < factory->countClasses(); ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) == kResultOk && juce::String (info.category) == kVstAudioEffectClass)
            factory->createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component));
    }
    if (component == nullptr || component->initialize (nullptr) != kResultOk)
        fail ("the factory made no component");
    TUID controllerId {};
    Vst::IEditController* controller = nullptr;
    if (component->getControllerClassId (controllerId) != kResultOk
        || factory->createInstance (controllerId, Vst::IEditController_iid, reinterpret_cast<void**> (&controller)) != kResultOk
        || controller == nullptr || controller->initialize (nullptr) != kResultOk)
        fail ("the factory made no edit controller");
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    component->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&componentPoint));
    controller->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&controllerPoint));
    if (componentPoint == nullptr || controllerPoint == nullptr)
        fail ("the component and the controller cannot be connected");
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    juce::Array<juce::var> parameters;
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        // The plug-in's own continuous parameters: automatable, no steps (the wrapper's MIDI
        // controller parameters are not automatable). With --every, all of the plug-in's own:
        // not the wrapper's program change and MIDI controller parameters.
        if (controller->getParameterInfo (i, info) != kResultOk
            || (info.flags & (Vst::ParameterInfo::kIsHidden | Vst::ParameterInfo::kIsProgramChange)) != 0)
            continue;
        if (o.everyParameter ? fromString128 (info.title).startsWith ("MIDI CC ")
                             : info.stepCount != 0 || (info.flags & Vst::ParameterInfo::kCanAutomate) == 0)
            continue;

        auto* p = new juce::DynamicObject();
        p->setProperty ("id", (juce::int64) info.id);
        p->setProperty ("title", fromString128 (info.title));
        p->setProperty ("stepCount", (int) info.stepCount);

        auto* byText = new juce::DynamicObject();
        juce::Array<juce::var> inOrder;
        for (const auto& probe : o.probes)
        {
            Vst::String128 text {};
            const auto utf16 = probe.toUTF16();
            for (int k = 0; k < 127 && utf16[k] != 0; ++k)
                text[k] = (Vst::TChar) utf16[k];
            Vst::ParamValue value = -7.0; // what the controller writes, if anything
            auto* answer = new juce::DynamicObject();
            answer->setProperty ("ok", controller->getParamValueByString (info.id, text, value) == kResultOk);
            answer->setProperty ("value", numberJson (value));
            answer->setProperty ("text", probe);
            if (probe.isNotEmpty()) // no property has an empty name
                byText->setProperty (probe, answer);
            inOrder.add (answer);
        }
        p->setProperty ("byText", byText);
        p->setProperty ("texts", inOrder);

        // A value that is no number, from the host: what the controller says and what it keeps.
        auto* byValue = new juce::DynamicObject();
        for (const auto& [name, bad] : { std::pair { "nan", std::numeric_limits<double>::quiet_NaN() },
                                         std::pair { "inf", std::numeric_limits<double>::infinity() },
                                         std::pair { "-inf", -std::numeric_limits<double>::infinity() } })
        {
            auto* answer = new juce::DynamicObject();
            const auto before = controller->getParamNormalized (info.id);
            answer->setProperty ("before", numberJson (before));
            answer->setProperty ("setOk", controller->setParamNormalized (info.id, bad) == kResultOk);
            const auto after = controller->getParamNormalized (info.id);
            answer->setProperty ("after", numberJson (after));
            Vst::String128 text {};
            answer->setProperty ("textOfAfterOk", controller->getParamStringByValue (info.id, after, text) == kResultOk);
            answer->setProperty ("textOfAfter", fromString128 (text));
            Vst::String128 badText {};
            answer->setProperty ("textOfItOk", controller->getParamStringByValue (info.id, bad, badText) == kResultOk);
            answer->setProperty ("textOfIt", fromString128 (badText));
            byValue->setProperty (name, answer);
        }
        p->setProperty ("byValue", byValue);
        parameters.add (p);
    }

    controllerPoint->disconnect (componentPoint);
    componentPoint->disconnect (controllerPoint);
    controllerPoint->release();
    componentPoint->release();
    controller->terminate();
    controller->release();
    component->terminate();
    component->release();
    factory->release();
    moduleExit();
    ::dlclose (module);

    auto* result = new juce::DynamicObject();
    result->setProperty ("parameters", parameters);
    return result;
}

// X errors where a host meets them: a query of a window that is gone with the editor open (the
// host's and the plug-in's window systems have started), after the editor closed, and after the
// plug-in was deleted (its window system may have stopped).
juce::var xErrorRounds (const Options& o)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        fail ("the x-error command needs an X display (DISPLAY is not set)");
    int failedQueries = 0;
    const auto query = [&failedQueries] { failedQueries += morvast::testhost::queryWindowThatIsGone() ? 1 : 0; };
    {
        auto plugin = load (o, o.rate, o.block);
        plugin->prepareToPlay (o.rate, o.block);
        {
            OpenEditor open (*plugin);
            pumpMessages (std::max (300, o.waitMs));
            query();
        }
        pumpMessages (100);
        query();
        plugin->releaseResources();
    }
    pumpMessages (100);
    query();

    auto* result = new juce::DynamicObject();
    result->setProperty ("failedQueries", failedQueries);
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    // Before anything of the framework's or the plug-in's runs, as a desktop host does.
    morvast::testhost::keepXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto o = parse (argc, argv);
    if (o.locale.isNotEmpty() && std::setlocale (LC_ALL, o.locale.toRawUTF8()) == nullptr)
        fail ("no locale " + o.locale);

    juce::var result;
    if (o.command == "state")
    {
        result = stateRoundTrip (o);
    }
    else if (o.command == "state-random")
    {
        result = randomStateRoundTrips (o);
    }
    else if (o.command == "editor")
    {
        result = editorRoundTrip (o);
    }
    else if (o.command == "popup")
    {
        result = popupRound (o);
    }
    else if (o.command == "idle")
    {
        result = idleWakeups (o);
    }
    else if (o.command == "x-error")
    {
        result = xErrorRounds (o);
    }
    else if (o.command == "controller")
    {
        result = controllerAnswers (o);
    }
    else
    {
        auto plugin = load (o, o.rate, o.block);
        if (o.command == "info") result = info (*plugin, o);
        else if (o.command == "render") result = render (*plugin, o);
        else if (o.command == "automate") result = automate (*plugin, o);
        else if (o.command == "garbage-state") result = garbageState (*plugin, o);
        else if (o.command == "fuzz-state") result = fuzzState (*plugin, o);
        else fail ("unknown command " + o.command);
        plugin->releaseResources();
    }
    // Every command has deleted its instances by now.
    morvast::testhost::keepXErrorHandler();
    if (auto* object = result.getDynamicObject())
        object->setProperty ("xErrors", (juce::int64) morvast::testhost::xErrorsSeen());
    std::cout << juce::JSON::toString (result, false).toStdString() << std::endl;
    return 0;
}
