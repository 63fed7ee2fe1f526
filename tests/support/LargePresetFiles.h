#pragma once

#include "processor/PresetFile.h"

#include <juce_core/juce_core.h>

#include <set>
#include <string>

namespace morvast::test
{
// Writes `count` user presets at the size cap into `folder`, "Big 0" onwards, taking turns
// among the kinds that cost most to read or show: a number of a quarter million digits, a tag of
// as many "#" characters, tens of thousands of tags, a category and a description of that
// length. Answers the file names written, or nothing when a file could not be written.
inline std::set<std::string> writeLargePresetFiles (const juce::File& folder, int count)
{
    const int payload = (int) maxPresetFileBytes - 200;
    std::string digits, hashes, tags, words;
    while ((int) digits.size() < payload)
        digits += "1234567890";
    hashes.assign ((size_t) payload, '#');
    for (int i = 0; (int) tags.size() < payload; ++i)
        tags += "t" + std::to_string (i) + ",";
    while ((int) words.size() < payload / 2)
        words += "Soft words ";
    const std::string kinds[] {
        "<MORVASTPRESET threshold=\"-6\" ratio=\"" + digits + "\"/>",
        "<MORVASTPRESET threshold=\"-6\" presetTags=\"" + hashes + "x\"/>",
        "<MORVASTPRESET threshold=\"-6\" presetTags=\"" + tags + "\"/>",
        "<MORVASTPRESET threshold=\"-6\" presetCategory=\"" + words + "\" presetDescription=\"" + words + "\"/>",
    };
    std::set<std::string> names;
    if (! folder.createDirectory().wasOk())
        return {};
    for (int i = 0; i < count; ++i)
    {
        const auto& text = kinds[i % 4];
        const auto file = folder.getChildFile ("Big " + juce::String (i) + presetFileExtension);
        if (! file.replaceWithData (text.data(), text.size()))
            return {};
        names.insert (file.getFileName().toStdString());
    }
    return names;
}
} // namespace morvast::test
