#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace vellun::settings
{
// The per-user settings store: one XML properties file shared by every instance and thread of
// the process, built on first use, written at once on every change, released by the framework's
// shut-down list.
juce::PropertiesFile& properties();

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
