#include "processor/LogEvents.h"

#include "kit/services/BoundedXml.h"
#include "kit/services/Diagnostics.h"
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
    // may have been swapped for a pipe since the caller looked. Its reason is then found from the
    // file's kind and size, which need no opening.
    std::vector<char> bytes;
    size_t size = 0;
    juce::String reason;
    if (vellun::xml::readRegularFile (file, maxPresetFileBytes, bytes, size))
        reason = "not a MORVAST-36 preset file";
    else if (! file.exists())
        reason = "no such file";
    else if (! isRegularFile (file))
        reason = "not a regular file";
    else if (file.getSize() > maxPresetFileBytes)
        reason = "larger than " + juce::String (maxPresetFileBytes) + " bytes";
    else if (! file.hasReadAccess())
        reason = "cannot be opened: no permission to read it";
    else
        reason = "cannot be read";
    vellun::diagnostics::writeLog ("Preset file could not be read: " + shownPath (file) + " (" + reason + ")");
}

void logPresetNotWritten (const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    juce::String reason;
    if (! folder.isDirectory())
        reason = "its folder does not exist and could not be made";
    else if (! folder.hasWriteAccess())
        reason = "its folder is not writable";
    else if (file.exists() && ! file.hasWriteAccess())
        reason = "the file is read-only";
    else
        reason = "the write failed (is the disk full?)";
    vellun::diagnostics::writeLog ("Preset file could not be written: " + shownPath (file) + " (" + reason + ")");
}
} // namespace morvast
