#pragma once

#include "processor/PresetFile.h"

#include <juce_core/juce_core.h>

namespace morvast
{
// Settings keys of the preset lists.
namespace listKeys
{
inline constexpr const char* favourites = "favourites";
inline constexpr const char* recentPresets = "recentPresets";
inline constexpr const char* hiddenPresets = "hiddenPresets";
inline constexpr const char* showHiddenPresets = "showHiddenPresets";
} // namespace listKeys

// The recent list keeps at most this many entries, newest first.
inline constexpr int maxRecentPresets = 10;

// The longest preset name in characters: every character of a name takes at least one of its
// maxPresetNameBytes bytes (one UTF-16 unit on Windows).
inline constexpr int maxPresetNameChars = maxPresetNameBytes;

// The favourites have no cap of their own: the settings file holds this many at the longest
// names (and far more at usual ones) beside the other lists at their caps.
inline constexpr int favouritesAtLongestNames = 1024;

// "U:" + name for a user preset, "F:" + name for a factory preset.
juce::String presetKey (bool user, const juce::String& name);

// A list stored in one settings value: lines split at LF, CR or CR LF; empty and blank lines
// dropped; entries not trimmed.
juce::StringArray readSettingsList (const juce::String& settingsKey);

// Stores the entries joined with "\n" and saves the settings file if it still needs saving.
void writeSettingsList (const juce::String& settingsKey, const juce::StringArray& entries);

juce::StringArray favouriteKeys();

// Stores the keys in order, without empty keys and repeats.
void storeFavourites (const juce::StringArray& keys);

// Applies the change from the list before to the list after (keys added and removed) to the
// stored favourites as they are now, without empty keys and repeats. An edit that another
// process made meanwhile stays.
void changeFavourites (const juce::StringArray& before, const juce::StringArray& after);

juce::StringArray recentPresetKeys();

// The read-modify-writes of the lists below run as one step against the settings file (see
// vellun::settings::edit), so that another process's edits of the same list survive.

// Moves the preset to the head of the recent list (at most maxRecentPresets entries kept).
void pushRecentPreset (bool user, const juce::String& name);

// Plain factory preset names (no prefix), in the order they were hidden.
juce::StringArray hiddenPresetNames();

// Hides or unhides a factory preset; "Default" and names that are no factory preset are ignored.
void setPresetHidden (const juce::String& name, bool hidden);

bool isShowingHiddenPresets();
void setShowingHiddenPresets (bool show);

// Replaces the first entry equal to oldKey by newKey in place; removes it instead when newKey is
// empty or already listed. Writes nothing when oldKey is not listed.
void renameListEntry (const juce::String& settingsKey, const juce::String& oldKey, const juce::String& newKey);
} // namespace morvast
