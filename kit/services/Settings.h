#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace vellun::settings
{
// The store's file may be shared with other processes (two hosts, or a host that runs each
// plug-in in a process of its own). Every write takes an inter-process lock on the file, takes in
// what other processes wrote since this store last read or wrote it, and then writes; a value
// this store has not changed never overwrites another process's newer one.
class SharedPropertiesFile final : public juce::PropertiesFile
{
public:
    SharedPropertiesFile (const juce::File& file, const juce::PropertiesFile::Options& options);

    // Runs a read-modify-write as one step against the file: the file's current values are
    // taken in first, and no other process writes it until the change is saved.
    void edit (const std::function<void (juce::PropertiesFile&)>& change);

private:
    void propertyChanged() override;
    // Takes in the file's values for every key this store has not changed since it last read or
    // wrote the file. Called with both locks held.
    void takeInFileValues();

    const juce::PropertiesFile::Options fileOptions;
    juce::InterProcessLock fileLock;
    juce::StringPairArray synced; // the file's values as this store last read or wrote them
};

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
