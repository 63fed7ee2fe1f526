#pragma once

#include "kit/services/BoundedXml.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>

namespace vellun::settings
{
// What the store reads. A settings file is flat (the root, then one element per key), so a few
// levels more are plenty, and a few dozen keys with lists of preset keys (one "&#10;" between two
// entries) stay far below the rest. Reading a file at these limits takes well under a second. A
// file beyond them reads as missing, and the store never writes one.
constexpr xml::Limits fileLimits { 512 * 1024, 16, 1024, 4096 };

// The store's file may be shared with other processes (two hosts, or a host that runs each
// plug-in in a process of its own). Every write takes an inter-process lock on the file, takes in
// what other processes wrote since this store last read or wrote it, and then writes; a value
// this store has not changed never overwrites another process's newer one.
//
// The store reads and writes the file itself, in the framework's XML properties format: the
// framework's reader recurses once per nested element and tries a binary format first, so a
// damaged file could crash or stall the host at every start. A file that is missing, not a
// regular file, beyond fileLimits or not a properties document reads as empty, and the next write replaces it. The framework's own file is left
// empty, so getFile() names none; settingsFile() names the store's.
class SharedPropertiesFile final : public juce::PropertiesFile
{
public:
    SharedPropertiesFile (const juce::File& file, const juce::PropertiesFile::Options& options);
    ~SharedPropertiesFile() override;

    // Runs a read-modify-write as one step against the file: the file's current values are
    // taken in first, and no other process writes it until the change is saved.
    void edit (const std::function<void (juce::PropertiesFile&)>& change);

    const juce::File& settingsFile() const noexcept { return path; }

private:
    void propertyChanged() override;
    // Takes in the file's values for every key this store has not changed since it last read or
    // wrote the file. Called with both locks held.
    void takeInFileValues();
    // Writes every value when any is unsaved. Called with both locks held.
    void writeIfNeeded();

    const juce::File path;
    juce::InterProcessLock fileLock;
    juce::StringPairArray synced; // the file's values as this store last read or wrote them
};

// The values of a settings file, or nothing when it is missing or unreadable (see above).
std::optional<juce::StringPairArray> readFile (const juce::File& file);

// Writes the values as a settings file (the framework's XML properties format), replacing the
// file in one step. False, leaving the file as it was, when it cannot be written or would not be
// within fileLimits.
bool writeFile (const juce::File& file, const juce::StringPairArray& values);

// The per-user settings store: one XML properties file shared by every instance and thread of
// the process, built on first use, written at once on every change, released by the framework's
// shut-down list.
juce::PropertiesFile& properties();

// edit() of the process's store.
void edit (const std::function<void (juce::PropertiesFile&)>& change);

// Options of the settings file, built fresh on each call; creates no file or folder.
juce::PropertiesFile::Options options();

// The settings file: the user's application-data folder, then "Vellun DSP/MORVAST-36/settings.xml".
// On Linux the application-data folder is the XDG config folder (~/.config unless
// XDG_CONFIG_HOME says otherwise), as it is for every other per-user setting there.
juce::File file();

// The settings folder (the file's parent), without building the store.
juce::File folder();

// The folder of the live store's file (builds the store when needed).
juce::File currentFolder();
} // namespace vellun::settings
