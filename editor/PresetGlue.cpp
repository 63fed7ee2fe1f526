// The product's side of the kit's preset browser: its rows from the factory bank and the user
// preset files, the callbacks that act on the processor, and the editor's opening of the browser.
#include "editor/PresetGlue.h"

#include "editor/MorvastEditor.h"
#include "kit/services/Settings.h"
#include "kit/ui/Palette.h"
#include "processor/FactoryPresets.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterCapture.h"
#include "processor/ParameterIds.h"
#include "processor/PresetFile.h"
#include "processor/PresetLists.h"

#include <algorithm>
#include <cmath>

namespace morvast::ui
{
namespace
{
// Put in front of negative numbers by signedNumberText in place of an ASCII hyphen.
const juce::String minusSign { juce::CharPointer_UTF8 ("\xe2\x88\x92") }; // U+2212
// Joins the three parts of presetSummary.
const juce::String summarySeparator { juce::CharPointer_UTF8 (" \xc2\xb7 ") }; // space, U+00B7, space

// Nearest integer, halves to even (the default rounding mode); non-finite values count as 0.
int nearestEven (double x)
{
    // A NaN or infinity would make the cast to int undefined, so such values give 0.
    if (! std::isfinite (x))
        return 0;
    // The clamp keeps the rounded value inside int range before the cast. For example, 2.5 gives
    // 2, 3.5 gives 4 and -0.5 gives 0.
    return static_cast<int> (std::nearbyint (juce::jlimit (-1.0e9, 1.0e9, x)));
}
} // namespace

// Reads the value stored under the parameter's identifier, going through double to float. A
// parameter missing from the snapshot yields the fallback.
float PresetListRecord::value (const juce::String& parameterId, float fallback) const
{
    if (const auto* v = values.getVarPointer (juce::Identifier (parameterId)))
        return static_cast<float> (static_cast<double> (*v));
    return fallback;
}

// Factory rows are added first and user files after them, so every factory row precedes every user
// row. Each record's values are passed through collectSnapshotValues with the live state.
std::vector<PresetListRecord> collectPresetItems (juce::AudioProcessorValueTreeState& state)
{
    // Both the hidden set and the show-hidden flag are read once for the whole call.
    const auto hidden = hiddenPresetNames();
    const bool showHidden = isShowingHiddenPresets();

    std::vector<PresetListRecord> records;
    const auto& bank = factoryPresets();
    for (size_t i = 0; i < bank.size(); ++i)
    {
        const auto& preset = bank[i];
        const bool isHidden = hidden.contains (preset.name);
        // A hidden factory preset is skipped unless hidden ones are shown. When shown, it keeps
        // hidden = true so the browser can mark it.
        if (isHidden && ! showHidden)
            continue;

        PresetListRecord record;
        record.user = false;
        // The index is the position in the whole bank, not among the listed rows. With bank
        // entries 0, 1 and 2 and entry 1 hidden, the indices are 0 and 2.
        record.index = static_cast<int> (i);
        record.name = preset.name;
        record.category = preset.category;
        record.description = preset.description;
        record.tags = preset.tags;
        record.hidden = isHidden;
        record.starter = starterIndex (preset.name);
        record.values = collectSnapshotValues (state, factoryPresetValues (preset));
        records.push_back (std::move (record));
    }

    // A file that does not read is left out; its position still counts for the later indices.
    const auto files = listUserPresetFiles();
    // As with the factory bank, i counts every listed file, including files that fail to read.
    for (int i = 0; i < files.size(); ++i)
    {
        const auto stored = readPresetFile (files.getReference (i));
        if (! stored)
            continue;

        PresetListRecord record;
        record.user = true;
        record.index = i;
        record.name = files.getReference (i).getFileNameWithoutExtension(); // the file's name, not the stored one
        record.category = stored->meta.category;
        record.description = stored->meta.description;
        record.tags = stored->meta.tags;
        record.hidden = false;
        // User presets are never starters.
        record.starter = -1;
        record.values = collectSnapshotValues (state, stored->values);
        records.push_back (std::move (record));
    }
    return records;
}

vellun::PresetBrowser::Item makeBrowserItem (const PresetListRecord& record)
{
    vellun::PresetBrowser::Item item;
    item.user = record.user;
    item.index = record.index;
    item.name = record.name;
    item.category = record.category;
    item.description = record.description;
    item.tags = record.tags;
    item.hidden = record.hidden;
    item.starter = record.starter;
    item.summary = presetSummary (record);
    // The character value is rounded to the nearest integer and clamped to 0..3 before it indexes
    // characterNames. A missing value uses the fallback 0, and 2.6 picks index 3.
    item.chip = characterNames[static_cast<size_t> (juce::jlimit (0, 3, nearestEven (record.value (ids::character, 0.0f))))];
    return item;
}

std::vector<vellun::PresetBrowser::Item> makeBrowserItems (const std::vector<PresetListRecord>& records)
{
    std::vector<vellun::PresetBrowser::Item> items;
    items.reserve (records.size());
    for (const auto& record : records)
        items.push_back (makeBrowserItem (record));
    return items;
}

// Whole numbers are shown without decimals when within 0.05 of an integer, and other values with
// one decimal. So 3.02 gives "3", 3.4 gives "3.4", and 2.5 rounds to 3 but differs by 0.5, so it
// gives "2.5".
juce::String numberText (float x)
{
    const float n = std::round (x); // halves away from zero
    if (std::abs (x - n) < 0.05f)
        return juce::String (static_cast<juce::int64> (n));
    return juce::String (x, 1);
}

// Values within 0.05 of zero show as "0" with no sign. Otherwise the sign is added to the
// magnitude: -10 gives the minus sign then "10", and 4.5 gives "+4.5".
juce::String signedNumberText (float x)
{
    if (std::abs (x) < 0.05f)
        return "0";
    return (x < 0.0f ? minusSign : juce::String ("+")) + numberText (std::abs (x));
}

// Builds "threshold, ratio, third setting" for a browser row, using the fallbacks here for missing
// values. With every fallback the result is THR -10, then 3:1, then 400 ms, joined by the
// separator.
juce::String presetSummary (const PresetListRecord& record)
{
    const float threshold = record.value (ids::threshold, -10.0f);
    const float ratio = record.value (ids::ratio, 3.0f);
    const float arMode = record.value (ids::arMode, 2.0f);
    const float mix = record.value (ids::mix, 100.0f);
    const float hpf = record.value (ids::scHpf, 19.0f);
    const float band = record.value (ids::scBand, 0.0f);
    const float tilt = record.value (ids::scTilt, 0.0f);
    const float release = record.value (ids::release, 0.4f);

    // A threshold of 20 or more reads as off.
    const juce::String thresholdText = threshold >= 20.0f ? juce::String ("THR OFF") : "THR " + signedNumberText (threshold);
    const juce::String ratioText = numberText (ratio) + ":1";

    // The one setting that says most about the preset beside threshold and ratio.
    const auto third = [&]() -> juce::String {
        // The first case that applies wins, so the order decides what shows. Mix 80 with arMode 2
        // gives "MIX 80 %" even when a sidechain HPF is set.
        const int mode = nearestEven (arMode);
        if (mode == 0)
            return "FIXED";
        if (mode == 1)
            return "FIX/MAN";
        if (mix < 99.5f)
            return "MIX " + juce::String (nearestEven (mix)) + " %";
        // Below 20 the HPF counts as off and is not shown; the fallback 19 falls there.
        if (hpf >= 20.0f)
            return "HPF " + juce::String (nearestEven (hpf));
        const int bandIndex = nearestEven (band);
        if (bandIndex == 1)
            return "BAND 1k";
        if (bandIndex == 2)
            return "BAND 3k";
        if (std::abs (tilt) >= 0.05f)
            return "TILT " + signedNumberText (tilt);
        // A release under one second is shown in milliseconds: 0.4 gives "400 ms". From one second
        // up it is shown in seconds: 1.5 gives "1.5 s".
        if (release < 1.0f)
            return juce::String (nearestEven (static_cast<double> (release) * 1000.0)) + " ms";
        return numberText (release) + " s";
    }();

    return thresholdText + summarySeparator + ratioText + summarySeparator + third;
}

// Any chip other than the three named ones gets the cobalt look, including an empty chip.
vellun::PresetBrowser::ChipLook chipLookFor (const juce::String& chip)
{
    if (chip == "PUNCH")
        return { juce::Colour (0xFF7C1E1A), juce::Colour (0xFFF3E8D4) };
    if (chip == "SILK")
        return { vellun::palette::tan, juce::Colour (0xFF2B2116) };
    if (chip == "AIR")
        return { juce::Colour (0xFFD2D9E6), vellun::palette::navy };
    return { vellun::palette::cobalt, juce::Colour (0xFFEAF1FA) };
}

// The key the browser matches against its rows to mark the loaded preset. User and factory presets
// with the same name get different keys.
juce::String currentPresetKey (const Platform& platform)
{
    const int source = platform.presetSource();
    const auto name = platform.presetName();
    if (source == PresetSource::user)
        return presetKey (true, name);
    if (source == PresetSource::factory)
        return presetKey (false, name);
    return {}; // a preset file from elsewhere has no row
}

// Loads by name, not by index.
void loadBrowserItem (Platform& platform, const vellun::PresetBrowser::Item& item)
{
    if (item.user)
        platform.loadUserPreset (item.name);
    else
        platform.loadFactoryPreset (item.name);
}

// Every callback that captures the processor holds it by reference, so the processor must outlive
// the browser. load, editMeta, saveAs and close are left for showPresetBrowser to set.
vellun::PresetBrowser::Callbacks presetCallbacks (MorvastProcessor& processor)
{
    using Item = vellun::PresetBrowser::Item;

    vellun::PresetBrowser::Callbacks callbacks;
    // Runs a full collection each time it is called, reading every user preset file again.
    callbacks.list = [&processor] { return makeBrowserItems (collectPresetItems (processor.parameters)); };
    callbacks.categories = presetCategories();
    callbacks.hasStarters = ! starterPresets().isEmpty();
    callbacks.chipHeader = "CHARACTER";
    callbacks.chipLook = [] (const Item& item) { return chipLookFor (item.chip); };
    // The list the browser last read or stored: a change is stored as the keys added and removed.
    auto shownFavourites = std::make_shared<juce::StringArray>();
    // Records what it returns, so setFavourites can pass the last known list to changeFavourites.
    // The shared_ptr lets both lambdas, and any copies of them, see one list.
    callbacks.favourites = [shownFavourites] { return *shownFavourites = readSettingsList (listKeys::favourites); };
    callbacks.setFavourites = [shownFavourites] (const juce::StringArray& keys) {
        changeFavourites (*shownFavourites, keys);
        *shownFavourites = keys;
    };
    // Returns the sanitised new name on success and an empty string on refusal. The editor's
    // wrapper reads an empty result as failure.
    callbacks.rename = [&processor] (const Item& item, const juce::String& newName) -> juce::String {
        if (! processor.platform.renameUserPreset (item.name, newName))
            return {};
        return sanitisePresetName (newName);
    };
    callbacks.maxNameBytes = maxPresetNameBytes;
    callbacks.remove = [&processor] (const Item& item) { return processor.platform.deleteUserPreset (item.name); };
    callbacks.reveal = [] (const Item& item) {
        // An unsafe name addresses no file; revealing "nothing" would open some other folder.
        const auto file = userPresetFile (item.name);
        // userPresetFile returns a default File for an unsafe name; nothing is revealed then.
        if (file != juce::File())
            file.revealToUser();
    };
    callbacks.currentKey = [&processor] { return currentPresetKey (processor.platform); };
    callbacks.hide = [] (const Item& item, bool hidden) {
        if (! item.user) // only factory presets are ever hidden
            setPresetHidden (item.name, hidden);
    };
    callbacks.recents = [] { return readSettingsList (listKeys::recentPresets); };
    return callbacks;
}

vellun::PresetMetaPlate::Options plateOptions()
{
    vellun::PresetMetaPlate::Options options;
    // "User" always comes first in the category choices, ahead of the factory categories.
    options.categories.add ("User");
    options.categories.addArray (presetCategories());
    // Tags as the preset file carries them (no double quotes), so the chips show what is stored,
    // and no more than a preset file holds.
    options.splitTags = [] (const juce::String& text) { return parseEnteredTags (text); };
    options.knownTags = allFactoryTags();
    options.maxTags = maxPresetTags;
    options.maxNameBytes = maxPresetNameBytes;
    options.maxDescriptionBytes = maxPresetDescriptionBytes;
    return options;
}
} // namespace morvast::ui

//==================================================================================================
void MorvastEditor::showPresetBrowser (bool show)
{
    // Hiding closes the overlay only when the browser is open. Showing while it is already open
    // does nothing, so overlays never stack.
    if (! show)
    {
        if (browser != nullptr)
            closeOverlay();
        return;
    }
    if (browser != nullptr)
        return;

    using Item = vellun::PresetBrowser::Item;

    // The browser lives in the overlay, which the editor owns, so `this` outlives every call the
    // browser makes; only the deferred close has to allow for the editor going meanwhile.
    auto callbacks = morvast::ui::presetCallbacks (owner);
    // These replace nothing from presetCallbacks; they need the editor itself.
    callbacks.load = [this] (const Item& item) { morvast::ui::loadBrowserItem (owner.platform, item); };
    callbacks.editMeta = [this] (const Item& item) { showEditMeta (item.name); };

    // A refused rename or delete is told; the browser itself only rebuilds.
    callbacks.rename = [this, rename = std::move (callbacks.rename)] (const Item& item, const juce::String& newName) {
        const auto renamed = rename (item, newName);
        if (renamed.isEmpty())
        {
            const auto name = morvast::sanitisePresetName (newName);
            const auto oldFile = morvast::userPresetFile (item.name);
            if (name.isEmpty())
                showMessage (this, "Please give the preset a name a file can have.");
            else if (! morvast::isUtf8Name (name))
                showMessage (this, "The preset could not be renamed: the name holds bytes that are no character.");
            else if (! morvast::presetNameFits (name))
                showMessage (this, "The preset could not be renamed: the name is too long for a file name.");
            else if (morvast::userPresetFile (name).exists())
                showMessage (this, "A preset named \"" + name + "\" exists already.");
            else if (oldFile.existsAsFile() && ! morvast::readPresetFile (oldFile))
                showMessage (this, "The preset could not be renamed: its file is damaged.");
            else if (oldFile.existsAsFile() && morvast::presetWriteProblem (oldFile) == morvast::PresetWriteProblem::folderNotWritable)
                showMessage (this, "The preset could not be renamed: the presets folder is not writable.");
            else if (oldFile.existsAsFile() && morvast::presetWriteProblem (oldFile) == morvast::PresetWriteProblem::diskFull)
                showMessage (this, "The preset could not be renamed: the disk is full.");
            else
                showMessage (this, "The preset could not be renamed.");
        }
        return renamed;
    };
    // The browser only rebuilds after a delete, so a failed delete is reported here.
    callbacks.remove = [this, remove = std::move (callbacks.remove)] (const Item& item) {
        const bool removed = remove (item);
        if (! removed)
            showMessage (this, "The preset could not be deleted.");
        return removed;
    };
    callbacks.saveAs = [this] { showSaveAs(); };
    callbacks.close = [this] {
        // The close runs later, not inside the browser's own call. It checks browser again because
        // the overlay may already be closed by then.
        callOnEditorAsync (*this, [] (MorvastEditor& editor) {
            if (editor.browser != nullptr)
                editor.closeOverlay();
        });
    };
    // Reads the keep-open flag from the settings key "presetKeepOpen", off by default.
    callbacks.keepOpen = [] { return vellun::settings::properties().getBoolValue ("presetKeepOpen", false); };
    callbacks.setKeepOpen = [] (bool on) { setPresetKeepOpen (on); };

    // Wide enough that the overlay's scale always draws the browser 960 units wide.
    const float h = static_cast<float> (logicalHeight());
    // The scale is (h - 12) / 560, capped at 0.85714287, and the width is 960 divided by it, never
    // below 1020. For h = 560 the cap applies, giving 1120. For h = 379, 960 × 560 / 367 gives
    // 1465.
    const int width = std::max (1020, juce::roundToInt (960.0f / std::min ((h - 12.0f) / 560.0f, 0.85714287f)));

    auto content = std::make_unique<vellun::PresetBrowser> (std::move (callbacks));
    auto* created = content.get();
    openOverlay (std::move (content), { width, 560 });
    // Set from the pointer taken before the move, since content is empty once it is handed to
    // openOverlay.
    browser = created;
    // Focus is taken only when the browser is on screen.
    if (browser->isShowing())
        browser->grabKeyboardFocus();
}
