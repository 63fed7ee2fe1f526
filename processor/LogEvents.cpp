#include "processor/LogEvents.h"

#include "kit/services/BoundedXml.h"
#include "kit/services/Diagnostics.h"
#include "kit/services/TextRules.h"
#include "processor/PresetFile.h"

#include <vector>

namespace morvast
{
namespace
{
juce::String shownPath (const juce::File& file) { return vellun::diagnostics::privatePath (file.getFullPathName()); }
} // namespace

void logInstanceCreated (const juce::AudioProcessor& processor)
{
    vellun::diagnostics::writeLog ("Instance created: MORVAST-36 1.0.1 (build " + juce::String (vellun::diagnostics::buildNumber)
                                   + ", " + vellun::diagnostics::wrapperName (processor) + ") in "
                                   + juce::String (juce::PluginHostType().getHostDescription()));
}

void logPrepared (const juce::AudioProcessor& processor, double sampleRate, int blockSize)
{
    vellun::diagnostics::writeLogFromHostThread ("Prepared: " + juce::String (sampleRate) + " Hz, block "
                                                 + juce::String (blockSize) + ", "
                                                 + vellun::diagnostics::layoutText (processor) + ", latency "
                                                 + juce::String (processor.getLatencySamples()) + " samples"
                                                 + (processor.isNonRealtime() ? ", offline render" : ""));
}

void logStateRefused (int sizeInBytes)
{
    vellun::diagnostics::writeLogFromHostThread ("State restore refused: " + juce::String (sizeInBytes)
                                                 + " bytes that are not a readable MORVAST-36 state");
}

void logStateRepaired (int repairedValues, bool nameReplaced)
{
    juce::String text ("State restored with repairs:");
    if (repairedValues > 0)
        text << " " << repairedValues << " parameter value" << (repairedValues == 1 ? "" : "s")
             << " out of range, unreadable or dropped" << (nameReplaced ? ";" : "");
    if (nameReplaced)
        text << " the preset name could not be kept (now \"Default\")";
    vellun::diagnostics::writeLogFromHostThread (text);
}

void logPresetNotRead (const juce::File& file)
{
    // The file is opened only by the shared reader, which never waits on what it opens: the entry
    // may have been swapped for a pipe since the caller looked. Its reason is then found without
    // opening it. A UTF-16 file may take up to twice the cap's bytes (the cap bounds its text):
    // only a UTF-8 file above the cap, or any file beyond that, is told as too large.
    std::vector<char> bytes;
    size_t size = 0;
    juce::String reason;
    if (! vellun::xml::readRegularFile (file, maxPresetFileBytesRead, bytes, size))
        reason = vellun::xml::whyNotRead (file, maxPresetFileBytes);
    else if (size > static_cast<size_t> (maxPresetFileBytes) && ! vellun::text::utf16ByteOrder (bytes.data(), size))
        reason = "larger than " + juce::String (maxPresetFileBytes) + " bytes";
    else
        reason = "not a MORVAST-36 preset file";
    vellun::diagnostics::writeLog ("Preset file could not be read: " + shownPath (file) + " (" + reason + ")");
}

void logPresetNotWritten (const juce::File& file)
{
    juce::String reason;
    switch (presetWriteProblem (file))
    {
        case PresetWriteProblem::nameTooLong:
            reason = "the file name is longer than " + juce::String (maxFileNameBytes) + " bytes";
            break;
        case PresetWriteProblem::nameNotText: reason = "the file name is not UTF-8"; break;
        case PresetWriteProblem::folderMissing: reason = "its folder does not exist"; break;
        case PresetWriteProblem::folderNotWritable: reason = "its folder is not writable"; break;
        case PresetWriteProblem::diskFull: reason = "the disk is full"; break;
        case PresetWriteProblem::unknown:
            reason = (file.exists() && ! file.hasWriteAccess()) ? "the file is read-only" : "the write failed";
            break;
    }
    vellun::diagnostics::writeLog ("Preset file could not be written: " + shownPath (file) + " (" + reason + ")");
}
} // namespace morvast
