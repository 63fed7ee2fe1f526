#include "processor/PresetLists.h"

#include "kit/services/Settings.h"
#include "processor/FactoryPresets.h"

namespace morvast
{
namespace
{
// The lists at their caps, at the longest names, one line feed between two entries: the
// favourites the settings file holds at such names, the recent presets, and the hidden factory
// presets (all but "Default").
constexpr juce::int64 listCharsAtCaps =
    static_cast<juce::int64> (favouritesAtLongestNames + maxRecentPresets + factoryPresetCount - 1) * (2 + maxPresetNameChars + 1);
// Room for the other settings: a few switches and numbers, the update feed's address and one key
// per critical update announced.
constexpr juce::int64 otherSettingsChars = 32 * 1024;
static_assert (listCharsAtCaps + otherSettingsChars <= vellun::settings::maxTextChars,
               "the settings file must hold the preset lists at their caps");

void saveSettingsIfNeeded (juce::PropertiesFile& settings)
{
    const juce::ScopedLock lock (settings.getLock());
    settings.saveIfNeeded();
}

void removeAll (juce::StringArray& list, const juce::String& entry)
{
    for (int i = list.size(); --i >= 0;)
        if (list[i] == entry)
            list.remove (i);
}
} // namespace

juce::String presetKey (bool user, const juce::String& name)
{
    return (user ? "U:" : "F:") + name;
}

namespace
{
// The list readers and writers below take the store they work on: inside a settings edit the
// store's own lock is held, and reaching the store again through settings::properties() would
// take the process-wide lock after it, the reverse of the order in which the store is created.
juce::StringArray readList (const juce::PropertiesFile& settings, const juce::String& settingsKey)
{
    // Split in one pass (at LF, CR LF or CR): indexing the text by character would start from its
    // beginning each time.
    juce::StringArray entries;
    for (const auto& line : juce::StringArray::fromLines (settings.getValue (settingsKey, {})))
        if (line.trim().isNotEmpty())
            entries.add (line);
    return entries;
}

void writeList (juce::PropertiesFile& settings, const juce::String& settingsKey, const juce::StringArray& entries)
{
    settings.setValue (settingsKey, entries.joinIntoString ("\n"));
    saveSettingsIfNeeded (settings);
}

juce::StringArray withoutRepeats (const juce::StringArray& keys)
{
    juce::StringArray unique;
    for (const auto& key : keys)
        if (key.isNotEmpty() && ! unique.contains (key))
            unique.add (key);
    return unique;
}
} // namespace

juce::StringArray readSettingsList (const juce::String& settingsKey)
{
    return readList (vellun::settings::properties(), settingsKey);
}

void writeSettingsList (const juce::String& settingsKey, const juce::StringArray& entries)
{
    writeList (vellun::settings::properties(), settingsKey, entries);
}

juce::StringArray favouriteKeys()
{
    return readSettingsList (listKeys::favourites);
}

void storeFavourites (const juce::StringArray& keys)
{
    writeSettingsList (listKeys::favourites, withoutRepeats (keys));
}

void changeFavourites (const juce::StringArray& before, const juce::StringArray& after)
{
    // Only the difference is applied, to the list as it is on disk now: another process may
    // have changed other entries since this one read it.
    vellun::settings::edit ([&] (juce::PropertiesFile& settings) {
        auto list = readList (settings, listKeys::favourites);
        for (const auto& key : before)
            if (! after.contains (key))
                removeAll (list, key);
        for (const auto& key : after)
            if (key.isNotEmpty() && ! before.contains (key) && ! list.contains (key))
                list.add (key);
        writeList (settings, listKeys::favourites, withoutRepeats (list));
    });
}

juce::StringArray recentPresetKeys()
{
    return readSettingsList (listKeys::recentPresets);
}

void pushRecentPreset (bool user, const juce::String& name)
{
    const auto key = presetKey (user, name);
    vellun::settings::edit ([&] (juce::PropertiesFile& settings) {
        auto list = readList (settings, listKeys::recentPresets);
        removeAll (list, key);
        list.insert (0, key);
        while (list.size() > maxRecentPresets)
            list.remove (list.size() - 1);
        writeList (settings, listKeys::recentPresets, list);
    });
}

juce::StringArray hiddenPresetNames()
{
    return readSettingsList (listKeys::hiddenPresets);
}

void setPresetHidden (const juce::String& name, bool hidden)
{
    if (name == "Default" || factoryPresetIndex (name) < 0)
        return;

    vellun::settings::edit ([&] (juce::PropertiesFile& settings) {
        auto list = readList (settings, listKeys::hiddenPresets);
        if (hidden)
        {
            if (! list.contains (name))
                list.add (name);
        }
        else
        {
            removeAll (list, name);
        }
        writeList (settings, listKeys::hiddenPresets, list);
    });
}

bool isShowingHiddenPresets()
{
    return vellun::settings::properties().getBoolValue (listKeys::showHiddenPresets, false);
}

void setShowingHiddenPresets (bool show)
{
    auto& settings = vellun::settings::properties();
    settings.setValue (listKeys::showHiddenPresets, show);
    saveSettingsIfNeeded (settings);
}

void renameListEntry (const juce::String& settingsKey, const juce::String& oldKey, const juce::String& newKey)
{
    // Renaming an entry to itself keeps it (the removal below is for a new key that is already
    // listed elsewhere).
    if (newKey == oldKey)
        return;

    vellun::settings::edit ([&] (juce::PropertiesFile& settings) {
        auto list = readList (settings, settingsKey);
        const auto at = list.indexOf (oldKey);
        if (at < 0)
            return;

        if (newKey.isNotEmpty() && ! list.contains (newKey))
            list.set (at, newKey);
        else
            list.remove (at);
        writeList (settings, settingsKey, list);
    });
}
} // namespace morvast
