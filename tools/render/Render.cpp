// morvast-render: renders audio through MORVAST-36 without a host, so that anyone can hear and
// measure it. `morvast-render --help` prints the usage below.
//
// Values are given in the parameter's own units (dB, ms, s, Hz, %, a choice's index, 0/1 for a
// switch) and checked against the parameter's own range. Unknown IDs, values outside a
// parameter's range and unreadable files are refused with a message and a non-zero exit; the
// output file is written whole or not at all. The unit serial is fixed (see defaultUnitSerial),
// so the same command renders the same file.
#include "processor/MorvastProcessor.h"
#include "processor/ParameterIds.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <limits>

#include <unistd.h>

namespace
{
// Serial 1 is the nominal unit: without --set unitSerial=N every render uses it.
constexpr int defaultUnitSerial = 1;

const char* const usage =
    "Usage: morvast-render (--in in.wav | --signal sine|noise|impulse|silence) --out out.wav\n"
    "                      [--set id=value]... [--format f32|24|16] [--rate 48000] [--seconds 2]\n"
    "                      [--block 512] [--level 0.5] [--frequency 1000] [--channels 2]\n"
    "\n"
    "Renders a WAV file, or a generated signal, through the compressor offline.\n"
    "\n"
    "  --in FILE        audio file to process (its rate, length and up to two channels are kept)\n"
    "  --signal KIND    generate the input instead: sine, noise, impulse or silence\n"
    "  --out FILE       WAV file to write; replaced only once the render is complete\n"
    "  --set ID=VALUE   set a parameter, in its own units (dB, ms, s, Hz, %, a choice's index,\n"
    "                   0/1 for a switch); may be given many times\n"
    "  --format F       output samples: f32 (32-bit float, the default), 24 or 16 (integer PCM)\n"
    "  --rate HZ        sample rate of a generated signal (8000 to 768000, default 48000)\n"
    "  --seconds S      length of a generated signal (default 2)\n"
    "  --block N        samples per processing block (1 to 65536, default 512)\n"
    "  --level L        peak level of a generated signal, full scale 1 (default 0.5)\n"
    "  --frequency HZ   frequency of the sine (default 1000)\n"
    "  --channels N     channels of a generated signal, 1 or 2 (default 2)\n"
    "  --help           print this text\n"
    "\n"
    "The unit serial is 1 (the nominal unit) unless --set unitSerial=N picks another, so the\n"
    "same command renders the same file; only the noise floor (noise above 0) differs per run.\n";

// The partial file while it may exist, for the ways out of the tool that do not pass through a
// failure's own clean-up: another exception, and a signal that ends the tool (Ctrl-C, a batch
// system's SIGTERM, SIGHUP when the terminal goes).
char partialPath[PATH_MAX];
volatile std::sig_atomic_t partialNamed = 0;

void removePartial()
{
    if (partialNamed != 0)
        ::unlink (partialPath);
}

extern "C" void removePartialAndEnd (int signal)
{
    removePartial();
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}

// A signal the tool was started with ignored (nohup, a background job) stays ignored.
void removePartialOnSignals()
{
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        struct sigaction action {}, was {};
        action.sa_handler = removePartialAndEnd;
        sigemptyset (&action.sa_mask);
        if (::sigaction (signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
            ::sigaction (signal, &action, nullptr);
    }
}

struct Failure
{
    juce::String message;
};

// The file a render is written to before it takes the target's place: beside the target, named
// with a dot, the target's name and ".partial". Where that name would be longer than the
// target's own (and than a short name any file system takes), characters are cut from the end of
// the target's name until it is not, counting both UTF-8 bytes (the limit of most Linux file
// systems) and UTF-16 units (vfat's, exFAT's, an SMB share's): it fits wherever the target's
// name fits.
juce::File partialFileFor (const juce::File& target)
{
    const auto lengthOf = [] (const std::string& name) {
        std::pair<size_t, size_t> bytesAndUnits { name.size(), 0 };
        for (const auto byte : name)
            if (((unsigned char) byte & 0xc0) != 0x80)
                bytesAndUnits.second += (unsigned char) byte >= 0xf0 ? 2 : 1;
        return bytesAndUnits;
    };
    const std::string targetName = target.getFileName().toStdString();
    const auto [targetBytes, targetUnits] = lengthOf (targetName);
    const size_t shortName = 128;
    std::string kept = targetName;
    for (;;)
    {
        const auto [bytes, units] = lengthOf ("." + kept + ".partial");
        if ((bytes <= std::max (targetBytes, shortName) && units <= std::max (targetUnits, shortName)) || kept.empty())
            break;
        auto end = kept.size() - 1;
        while (end > 0 && ((unsigned char) kept[end] & 0xc0) == 0x80)
            --end;
        kept.resize (end);
    }
    return juce::File (target.getParentDirectory().getFullPathName() + juce::File::getSeparatorString() + "."
                       + juce::String::fromUTF8 (kept.data(), (int) kept.size()) + ".partial");
}

struct Options
{
    juce::File inFile, outFile;
    juce::String signal;
    double rate = 48000.0, seconds = 2.0, frequency = 1000.0;
    int block = 512, channels = 2;
    float level = 0.5f;
    int bitsPerSample = 32; // 32: IEEE float
    juce::StringArray sets;
    bool help = false;
};

double parseNumber (const juce::String& text, const juce::String& what)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789+-.eE"))
        throw Failure { what + " is not a number: '" + text + "'" };
    const double v = t.getDoubleValue();
    if (! std::isfinite (v))
        throw Failure { what + " is not finite: '" + text + "'" };
    return v;
}

Options parse (int argc, char** argv)
{
    Options o;
    // Whole-number options are kept as numbers until their range is checked: a number beyond an
    // int's range has no int value.
    double block = o.block, channels = o.channels;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto next = [&]() -> juce::String {
            if (i + 1 >= argc)
                throw Failure { "missing value after " + arg };
            return juce::String::fromUTF8 (argv[++i]);
        };
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        if (arg == "--help" || arg == "-h")
        {
            o.help = true;
            return o;
        }
        if (arg == "--in") o.inFile = cwd.getChildFile (next());
        else if (arg == "--out") o.outFile = cwd.getChildFile (next());
        else if (arg == "--signal") o.signal = next();
        else if (arg == "--rate") o.rate = parseNumber (next(), "--rate");
        else if (arg == "--seconds") o.seconds = parseNumber (next(), "--seconds");
        else if (arg == "--frequency") o.frequency = parseNumber (next(), "--frequency");
        else if (arg == "--block") block = std::trunc (parseNumber (next(), "--block"));
        else if (arg == "--channels") channels = std::trunc (parseNumber (next(), "--channels"));
        else if (arg == "--level") o.level = (float) parseNumber (next(), "--level");
        else if (arg == "--set") o.sets.add (next());
        else if (arg == "--format")
        {
            const auto format = next();
            if (format == "f32") o.bitsPerSample = 32;
            else if (format == "24") o.bitsPerSample = 24;
            else if (format == "16") o.bitsPerSample = 16;
            else throw Failure { "unknown format " + format + " (use f32, 24 or 16)" };
        }
        else throw Failure { "unknown option " + arg };
    }
    if (o.outFile == juce::File())
        throw Failure { "--out is required" };
    if ((o.inFile == juce::File()) == o.signal.isEmpty())
        throw Failure { "give either --in or --signal" };
    if (o.signal.isNotEmpty() && ! juce::StringArray { "sine", "noise", "impulse", "silence" }.contains (o.signal))
        throw Failure { "unknown signal " + o.signal };
    if (o.rate < 8000.0 || o.rate > 768000.0)
        throw Failure { "--rate must lie between 8000 and 768000" };
    if (o.seconds <= 0.0 || o.seconds > 3600.0)
        throw Failure { "--seconds must lie between 0 and 3600" };
    if (block < 1 || block > 65536)
        throw Failure { "--block must lie between 1 and 65536" };
    if (channels < 1 || channels > 2)
        throw Failure { "--channels must be 1 or 2" };
    o.block = (int) block;
    o.channels = (int) channels;
    return o;
}

void applySettings (MorvastProcessor& processor, const juce::StringArray& sets)
{
    for (const auto& spec : sets)
    {
        const auto id = spec.upToFirstOccurrenceOf ("=", false, false).trim();
        auto* parameter = processor.parameters.getParameter (id);
        if (parameter == nullptr || ! spec.containsChar ('='))
            throw Failure { "unknown parameter '" + id + "' (use id=value)" };
        // Compared as the parameter's own float: "0.05" is then the very float a range that ends
        // at 0.05 holds, while as a double it lies a hair below that end.
        const double number = parseNumber (spec.fromFirstOccurrenceOf ("=", false, false), id);
        const bool fitsAFloat = std::abs (number) <= (double) std::numeric_limits<float>::max();
        const auto value = fitsAFloat ? (float) number : 0.0f;
        const auto& range = parameter->getNormalisableRange();
        if (! fitsAFloat || value < range.start || value > range.end)
            throw Failure { id + " must lie between " + juce::String (range.start) + " and " + juce::String (range.end) };
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

int run (int argc, char** argv)
{
    const auto o = parse (argc, argv);
    if (o.help)
    {
        std::cout << usage;
        return 0;
    }

    std::unique_ptr<juce::AudioFormatReader> reader;
    double rate = o.rate;
    juce::int64 total = (juce::int64) std::llround (o.seconds * o.rate);
    int channels = o.channels;
    if (o.inFile != juce::File())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        reader.reset (formats.createReaderFor (o.inFile));
        if (reader == nullptr)
            throw Failure { "cannot read " + o.inFile.getFullPathName() };
        if (reader->numChannels < 1 || reader->sampleRate <= 0.0)
            throw Failure { o.inFile.getFullPathName() + " holds no audio" };
        rate = reader->sampleRate;
        total = reader->lengthInSamples;
        channels = (int) std::min<unsigned int> (reader->numChannels, 2);
    }

    MorvastProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    if (! processor.setBusesLayout (layout))
        throw Failure { "the processor refused the channel layout" };
    auto* serial = processor.parameters.getParameter (morvast::ids::unitSerial);
    serial->setValueNotifyingHost (serial->convertTo0to1 ((float) defaultUnitSerial));
    applySettings (processor, o.sets);
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (rate, o.block);
    processor.prepareToPlay (rate, o.block);

    // Written next to the target and moved into place only when the whole file is on the disk.
    const auto temporary = partialFileFor (o.outFile);
    temporary.deleteFile();
    if (const auto* path = temporary.getFullPathName().toRawUTF8(); std::strlen (path) < sizeof (partialPath))
    {
        std::strcpy (partialPath, path);
        partialNamed = 1;
    }
    const auto cannotWrite = [&] (const juce::String& why) {
        temporary.deleteFile();
        return Failure { "cannot write " + o.outFile.getFullPathName() + ": " + why };
    };
    juce::int64 wholeSize = 0;
    {
        auto stream = temporary.createOutputStream();
        if (stream == nullptr)
            throw cannotWrite ("the file cannot be made");
        // The writer owns the stream; it is read here, before the writer goes, for what became of
        // the writes it kept in its buffer.
        auto* file = stream.get();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.release(), rate, (unsigned int) channels, o.bitsPerSample, {}, 0));
        if (writer == nullptr)
            throw cannotWrite ("no WAV writer for this format");

        juce::AudioBuffer<float> buffer (channels, o.block);
        juce::MidiBuffer midi;
        juce::Random random (1);
        for (juce::int64 pos = 0; pos < total; pos += o.block)
        {
            const int n = (int) std::min<juce::int64> (o.block, total - pos);
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();
            if (reader != nullptr)
                reader->read (&buffer, 0, n, pos, true, true);
            else
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                    {
                        const auto t = (double) (pos + i);
                        float x = 0.0f;
                        if (o.signal == "sine")
                            x = o.level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * o.frequency * t / rate);
                        else if (o.signal == "noise")
                            x = o.level * (2.0f * random.nextFloat() - 1.0f);
                        else if (o.signal == "impulse")
                            x = pos + i == 0 ? o.level : 0.0f;
                        buffer.setSample (c, i, x);
                    }
            processor.processBlock (buffer, midi);
            if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            {
                const auto why = file->getStatus().failed() ? file->getStatus().getErrorMessage() : juce::String ("the samples were not written");
                writer.reset();
                throw cannotWrite (why);
            }
        }

        // The header (with the lengths) and the samples still in the stream's buffer reach the
        // file only now; the stream's status says whether they did, and its position is the size
        // the file must have.
        writer->flush();
        file->flush();
        const auto status = file->getStatus();
        wholeSize = file->getPosition();
        if (wholeSize > 0 && (wholeSize & 1) != 0)
            ++wholeSize; // the writer pads the samples to an even length when it is done
        writer.reset();
        if (status.failed())
            throw cannotWrite (status.getErrorMessage());
    }

    // What the disk holds: the size the writer reached, and a WAV file that reads back with every
    // sample frame.
    juce::int64 framesOnDisk = -1;
    {
        juce::WavAudioFormat wav;
        if (std::unique_ptr<juce::AudioFormatReader> check { wav.createReaderFor (temporary.createInputStream().release(), true) })
            framesOnDisk = check->lengthInSamples;
    }
    if (temporary.getSize() != wholeSize)
        throw cannotWrite ("the file on the disk is cut short (" + juce::String (temporary.getSize()) + " of "
                           + juce::String (wholeSize) + " bytes)");
    if (framesOnDisk != total)
        throw cannotWrite ("the file on the disk does not read back as written");

    if (! temporary.moveFileTo (o.outFile))
        throw cannotWrite ("the finished file could not take its place");
    partialNamed = 0;
    std::cout << "rendered " << total << " samples at " << rate << " Hz, latency "
              << processor.getLatencySamples() << " samples, to " << o.outFile.getFullPathName() << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Under a file-size limit (`ulimit -f`, a batch system's) the first write past it would end
    // the tool with SIGXFSZ, with no word and the partial file left behind; ignored, that write
    // fails with EFBIG and the tool says "File too large" like any other failed write.
    std::signal (SIGXFSZ, SIG_IGN);
    removePartialOnSignals();
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    try
    {
        return run (argc, argv);
    }
    catch (const Failure& failure)
    {
        removePartial();
        std::cerr << "morvast-render: " << failure.message << std::endl;
        return 2;
    }
    catch (const std::exception& failure)
    {
        removePartial();
        std::cerr << "morvast-render: " << failure.what() << std::endl;
        return 2;
    }
}
