#include "processor/PresetLists.h"

#include "kit/services/Settings.h"
#include "processor/FactoryPresets.h"

namespace morvast
{
namespace
{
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

juce::StringArray readSettingsList (const juce::String& settingsKey)
{
    const auto stored = vellun::settings::properties().getValue (settingsKey, {});

    juce::StringArray entries;
    auto flush = [&entries] (const juce::String& line) {
        if (line.trim().isNotEmpty())
            entries.add (line);
    };

    int lineStart = 0;
    for (int i = 0; i < stored.length(); ++i)
    {
        const auto c = stored[i];
        if (c != '\n' && c != '\r')
            continue;
        flush (stored.substring (lineStart, i));
        if (c == '\r' && stored[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    flush (stored.substring (lineStart));
    return entries;
}

void writeSettingsList (const juce::String& settingsKey, const juce::StringArray& entries)
{
    auto& settings = vellun::settings::properties();
    settings.setValue (settingsKey, entries.joinIntoString ("\n"));
    saveSettingsIfNeeded (settings);
}

juce::StringArray favouriteKeys()
{
    return readSettingsList (listKeys::favourites);
}

void storeFavourites (const juce::StringArray& keys)
{
    juce::StringArray unique;
    for (const auto& key : keys)
        if (key.isNotEmpty() && ! unique.contains (key))
            unique.add (key);
    writeSettingsList (listKeys::favourites, unique);
}

void changeFavourites (const juce::StringArray& before, const juce::StringArray& after)
{
    // Only the difference is applied, to the list as it is on disk now: another process may
    // have changed other entries since this one read it.
    vellun::settings::edit ([&] (juce::PropertiesFile&) {
        auto list = favouriteKeys();
        for (const auto& key : before)
            if (! after.contains (key))
                removeAll (list, key);
        for (const auto& key : after)
            if (key.isNotEmpty() && ! before.contains (key) && ! list.contains (key))
                list.add (key);
        storeFavourites (list);
    });
}

juce::StringArray recentPresetKeys()
{
    return readSettingsList (listKeys::recentPresets);
}

void pushRecentPreset (bool user, const juce::String& name)
{
    const auto key = presetKey (user, name);
    vellun::settings::edit ([&] (juce::PropertiesFile&) {
        auto list = recentPresetKeys();
        removeAll (list, key);
        list.insert (0, key);
        while (list.size() > maxRecentPresets)
            list.remove (list.size() - 1);
        writeSettingsList (listKeys::recentPresets, list);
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

    vellun::settings::edit ([&] (juce::PropertiesFile&) {
        auto list = hiddenPresetNames();
        if (hidden)
        {
            if (! list.contains (name))
                list.add (name);
        }
        else
        {
            removeAll (list, name);
        }
        writeSettingsList (listKeys::hiddenPresets, list);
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

    vellun::settings::edit ([&] (juce::PropertiesFile&) {
        auto list = readSettingsList (settingsKey);
        const auto at = list.indexOf (oldKey);
        if (at < 0)
            return;

        if (newKey.isNotEmpty() && ! list.contains (newKey))
            list.set (at, newKey);
        else
            list.remove (at);
        writeSettingsList (settingsKey, list);
    });
}
} // namespace morvast
