// The Platform's preset operations beyond factory programs: user presets and preset files,
// stepping through the list, saving, quick saving, metadata edits, renaming and deleting.
#include "processor/Platform.h"

#include "processor/FactoryPresets.h"
#include "processor/LogEvents.h"
#include "processor/ParameterCapture.h"
#include "processor/PresetLists.h"

#include <optional>
#include <vector>

namespace morvast
{
bool Platform::loadUserPreset (const juce::String& name)
{
    if (name.isEmpty())
        return false;
    return loadPresetFile (userPresetFile (name));
}

bool Platform::loadPresetFile (const juce::File& file)
{
    const auto record = readPresetFile (file);
    if (! record)
    {
        logPresetNotRead (file);
        return false;
    }

    const bool inFolder = isUserPresetFile (file);
    const auto recordName = record->name.trim();
    const auto name = (inFolder || recordName.isEmpty()) ? file.getFileNameWithoutExtension() : recordName;

    load ({ record->values, name, inFolder ? PresetSource::user : PresetSource::file });
    if (inFolder)
        pushRecentPreset (true, name);
    return true;
}

void Platform::step (int direction)
{
    schedule ([this, direction] {
        const auto target = findStepTarget (direction);
        if (! target)
            return;
        applyTarget (*target);
        const bool user = target->source == PresetSource::user;
        if (user || target->name != "Default")
            pushRecentPreset (user, target->name);
    }, true);
}

std::optional<Platform::Target> Platform::findStepTarget (int direction) const
{
    struct Entry
    {
        juce::String name;
        bool user;
        size_t factoryIndex;
    };

    const auto hidden = hiddenPresetNames();
    const bool showHidden = isShowingHiddenPresets();
    const auto& bank = factoryPresets();

    std::vector<Entry> list;
    for (size_t i = 0; i < bank.size(); ++i)
        if (showHidden || ! hidden.contains (bank[i].name))
            list.push_back ({ bank[i].name, false, i });
    for (const auto& file : listUserPresetFiles())
        list.push_back ({ file.getFileNameWithoutExtension(), true, 0 });

    if (list.empty() || direction == 0)
        return std::nullopt;

    // The current entry is the last one of the identity's kind and name; without one, stepping
    // forward lands on the first entry and stepping back on the last.
    const auto current = getIdentity();
    const bool currentIsUser = current.source == PresetSource::user;
    juce::int64 position = direction > 0 ? -1 : 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].user == currentIsUser && list[i].name == current.name)
            position = static_cast<juce::int64> (i);

    // A user preset file that does not read is passed over, as the browser leaves it out: the
    // step counts only entries that read. Files are read as the walk reaches them, each once.
    const auto count = static_cast<juce::int64> (list.size());
    std::vector<std::optional<std::optional<Target>>> targets (list.size());
    const auto targetAt = [&] (juce::int64 index) -> const std::optional<Target>& {
        auto& slot = targets[static_cast<size_t> (index)];
        if (! slot)
        {
            const auto& entry = list[static_cast<size_t> (index)];
            if (! entry.user)
            {
                slot.emplace (Target { factoryPresetValues (bank[entry.factoryIndex]), entry.name, PresetSource::factory });
            }
            else if (const auto record = readPresetFile (userPresetFile (entry.name)))
            {
                slot.emplace (Target { record->values, entry.name, PresetSource::user });
            }
            else
            {
                logPresetNotRead (userPresetFile (entry.name));
                slot.emplace (std::nullopt);
            }
        }
        return *slot;
    };

    const juce::int64 sign = direction > 0 ? 1 : -1;
    juce::int64 remaining = direction > 0 ? static_cast<juce::int64> (direction) : -static_cast<juce::int64> (direction);
    if (remaining > count)
    {
        // Steps beyond a whole round come back to where they started: only the rest counts.
        juce::int64 readable = 0;
        for (juce::int64 i = 0; i < count; ++i)
            readable += targetAt (i).has_value() ? 1 : 0;
        if (readable == 0)
            return std::nullopt;
        remaining = (remaining - 1) % readable + 1;
    }

    bool anyReadable = false;
    auto index = position;
    for (juce::int64 visited = 1;; ++visited)
    {
        index = ((index + sign) % count + count) % count;
        if (const auto& target = targetAt (index))
        {
            anyReadable = true;
            if (--remaining == 0)
                return target;
        }
        if (visited >= count && ! anyReadable)
            return std::nullopt;
    }
}

PresetFile Platform::currentPresetFile()
{
    runPendingJobs(); // a queued load decides both the name and the values
    const auto current = getIdentity();
    PresetFile record;
    record.name = (current.source == PresetSource::factory && current.name == "Default") ? juce::String ("My preset")
                                                                                         : current.name;
    if (current.source == PresetSource::user)
    {
        if (const auto stored = readPresetFile (userPresetFile (current.name)))
            record.meta = stored->meta;
    }
    else if (current.source == PresetSource::factory)
    {
        const int index = factoryPresetIndex (current.name);
        if (index > 0)
        {
            const auto& preset = factoryPresets()[static_cast<size_t> (index)];
            record.meta.category = preset.category;
            record.meta.tags = preset.tags;
            record.meta.description = preset.description;
        }
    }
    record.values = collectParameterValues (parameters);
    return record;
}

PresetSaveResult Platform::saveUserPreset (const juce::String& name, const PresetMeta& meta, bool overwrite)
{
    runPendingJobs(); // queued loads belong in the saved values

    const PresetFile record { name, meta, collectParameterValues (parameters) };
    juce::String savedName;
    const auto result = saveUserPresetFile (record, overwrite, savedName);
    if (result == PresetSaveResult::saved)
        setIdentity ({ savedName, PresetSource::user, currentSlot() }, true);
    else if (result == PresetSaveResult::failed)
        logPresetNotWritten (userPresetFile (sanitisePresetName (name)));
    return result;
}

PresetSaveResult Platform::quickSave()
{
    // A queued load runs before the identity is read, so the file written is the one whose
    // values are saved.
    runPendingJobs();
    const auto current = getIdentity();
    if (current.source == PresetSource::user)
        if (const auto stored = readPresetFile (userPresetFile (current.name)))
            return saveUserPreset (current.name, stored->meta, true);
    return PresetSaveResult::badName;
}

bool Platform::savePresetFile (const juce::File& chosen)
{
    runPendingJobs();

    // An empty file would turn into a file beside the file system's root.
    if (chosen.getFullPathName().isEmpty())
        return false;
    const auto file = withPresetExtension (chosen);

    auto record = currentPresetFile();
    record.name = file.getFileNameWithoutExtension();
    if (! writePresetFile (file, record))
    {
        logPresetNotWritten (file);
        return false;
    }

    if (isUserPresetFile (file))
        setIdentity ({ record.name, PresetSource::user, currentSlot() }, true);
    else
        broadcaster.sendChangeMessage();
    return true;
}

bool Platform::editPresetMeta (const juce::String& name, const PresetMeta& meta)
{
    const bool written = editUserPresetMeta (name, meta);
    if (! written)
        logPresetNotWritten (userPresetFile (name));
    broadcaster.sendChangeMessage();
    return written;
}

bool Platform::renameUserPreset (const juce::String& oldName, const juce::String& newName)
{
    runPendingJobs();

    const auto newSaved = renameUserPresetFile (oldName, newName);
    if (newSaved.isEmpty())
        return false;

    PresetIdentity renamed;
    {
        const juce::ScopedLock sl (lock);
        for (auto& slot : slots)
            if (slot.filled && slot.source == PresetSource::user && slot.name == oldName)
                slot.name = newSaved;
        renamed = identity;
    }
    if (renamed.source == PresetSource::user && renamed.name == oldName)
        renamed.name = newSaved;
    setIdentity (renamed, true);
    return true;
}

bool Platform::deleteUserPreset (const juce::String& name)
{
    runPendingJobs();

    if (! deleteUserPresetFile (name))
        return false;

    // The setting stays loaded, now as a preset that is no longer in the list.
    auto current = getIdentity();
    if (current.source == PresetSource::user && current.name == name)
        current.source = PresetSource::file;
    setIdentity (current, true);
    return true;
}
} // namespace morvast
