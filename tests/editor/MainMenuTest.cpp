/*
 * Tests the editor's main menu: `buildMainMenu` builds a menu, and the fixture helpers
 * (`describe`, `menuRows`, `findRow`, `choose`) read it back as row text, tips, ticks, right-hand
 * labels and submenus, or run a row's action. `describe` renders a row as its text, a right-hand
 * label in angle brackets, a trailing ">" for a submenu, "*" for a ticked row, "(off)" for a
 * disabled row and "---" for a separator. Most cases build a fresh menu after each change, because
 * a built menu shows the state at the moment it was built. `EditorMenus` cases need no window;
 * `ShownMainMenu` cases skip without a display and cover popups, modal alerts, tooltip windows and
 * desktop file dialogs.
 */
#include "MenuFixture.h"

#include "editor/Menus.h"
#include "kit/online/EditorLink.h"
#include "kit/services/Diagnostics.h"
#include "kit/services/SystemReport.h"
#include "kit/ui/PresetBrowser.h"
#include "processor/FactoryPresets.h"
#include "processor/PresetFile.h"
#include "processor/PresetLists.h"
#include "support/CaseInAnotherProcess.h"
#include "support/ModalAlerts.h"
#include "support/StandInProgram.h"

#include <algorithm>
#include <iterator>

using namespace morvast::test;

using MainMenu = EditorMenus;

namespace
{
// Turns UTF-8 literals into the expected row list. Each literal goes through `utf8` so that
// escaped multi-byte text compares equal to the menu's framework strings.
juce::StringArray lines (std::initializer_list<const char*> texts)
{
    juce::StringArray result;
    for (const auto* t : texts)
        result.add (utf8 (t));
    return result;
}

// The saved settings file as another process would read it.
juce::PropertiesFile savedSettings() { return juce::PropertiesFile (vellun::settings::file(), vellun::settings::options()); }
} // namespace

// Fixes the order, grouping, labels and help keys of every row of the default menu in one
// comparison.
TEST_F (MainMenu, MainMenuRowsTextsAndHelpInTheDefaultSituation)
{
    const auto menu = editor->buildMainMenu();
    // The About label carries 1.0.1, the running version; the update cases below count only a
    // higher feed version as an update.
    EXPECT_EQ (describe (menu), lines ({ "Init preset",
                                         "Copy A \xe2\x86\x92 B <Ctrl+Shift+C>",
                                         "---",
                                         "Load preset file\xe2\x80\xa6",
                                         "Save preset file\xe2\x80\xa6",
                                         "Open presets folder",
                                         "Show hidden presets <OFF>",
                                         "Keep preset list open <OFF>",
                                         "---",
                                         "UI size <100 %> >",
                                         "Tooltips <ON>",
                                         "Character <Classic> >",
                                         "Oversampling <2x> >",
                                         "---",
                                         "MIDI learn >",
                                         "---",
                                         "Check for updates <ON>",
                                         "Check now",
                                         "---",
                                         "User manual",
                                         "Copy system info",
                                         "Open log folder",
                                         "About MORVAST-36 <v1.0.1>" }));

    // Every row has its help balloon; toggle rows show their state only at the right.
    juce::StringArray tips;
    // Separators carry no tip, so they are skipped. Each tip is cut before its first separator
    // sequence, which leaves the upper-case key that opens every balloon; the Init row's tip, for
    // example, yields "INIT".
    for (const auto& row : menuRows (menu))
        if (! row.separator)
            tips.add (row.tip.upToFirstOccurrenceOf (utf8 (" \xc2\xb7 "), false, false));
    // There are 18 keys for the 18 non-separator rows, in row order. The "Check for updates" row
    // is keyed UPDATES and "Copy system info" is keyed SYSTEM INFO.
    EXPECT_EQ (tips, lines ({ "INIT", "COPY", "LOAD FILE", "SAVE FILE", "PRESETS FOLDER", "HIDDEN PRESETS", "KEEP OPEN",
                              "UI SIZE", "TOOLTIPS", "CHARACTER", "OVERSAMPLING", "MIDI", "UPDATES", "CHECK NOW", "MANUAL",
                              "SYSTEM INFO", "LOG FOLDER", "ABOUT" }));
    EXPECT_EQ (findRow (menu, "Init preset").tip,
               utf8 ("INIT \xc2\xb7 every musical control back to its default (the session settings stay)"));
    EXPECT_EQ (findRow (menu, "Keep preset list open").tip,
               utf8 ("KEEP OPEN \xc2\xb7 on: a click in the preset list loads the preset and the list stays open "
                     "(audition); off: a click loads it and closes the list"));
    EXPECT_EQ (findRow (menu, "Oversampling").tip,
               utf8 ("OVERSAMPLING \xc2\xb7 2x is the default; up to 16x is cleaner at high drive and costs more CPU"));
    EXPECT_EQ (findRow (menu, "Open log folder").tip,
               utf8 ("LOG FOLDER \xc2\xb7 morvast.log: what the plug-in did (load, sample rate, errors); attach it to a "
                     "support e-mail"));
    // Toggle rows show their state only as the "ON"/"OFF" label, never as a tick, so no row of the
    // default menu is ticked.
    for (const auto& row : menuRows (menu))
        EXPECT_FALSE (row.ticked) << row.text;
}

TEST_F (MainMenu, UpdateRowLeadsTheMenuOnlyWhileAnUpdateIsKnown)
{
    // A feed version above the running 1.0.1 makes an update known. The update row is then put
    // before Init preset, so every other row moves down by one.
    TestFeed::install ("9.9.9");
    auto rows = menuRows (editor->buildMainMenu());
    EXPECT_EQ (rows.front().text, utf8 ("Update available: 9.9.9\xe2\x80\xa6"));
    EXPECT_EQ (rows.front().tip, utf8 ("UPDATE \xc2\xb7 what is new, and the download link"));
    EXPECT_TRUE (rows.front().enabled);
    EXPECT_EQ (rows[1].text, "Init preset");

    // A feed that offers the running version itself is no update, and the update row is gone from
    // the next menu built.
    TestFeed::install ("1.0.1");
    EXPECT_EQ (menuRows (editor->buildMainMenu()).front().text, "Init preset");
}

// Init must reset only the musical parameters. The os index (a session setting) must survive, the
// preset must become the factory "Default", and nothing may be added to the recent presets list.
TEST_F (MainMenu, InitPresetResetsTheSoundWithoutARecentEntry)
{
    auto& threshold = parameter ("threshold");
    threshold.setValueNotifyingHost (0.9f);
    // Saving a user preset makes the current source `user`, so the switch to `factory` after Init
    // is a real change.
    ASSERT_EQ (processor.platform.saveUserPreset ("Loud", {}, false), morvast::PresetSaveResult::saved);
    ASSERT_EQ (processor.platform.presetSource(), morvast::PresetSource::user);
    setIndex ("os", 3); // a session setting: presets never carry it

    choose (editor->buildMainMenu(), "Init preset");

    EXPECT_FLOAT_EQ (threshold.getValue(), threshold.getDefaultValue());
    EXPECT_EQ (index ("os"), 3);
    EXPECT_EQ (processor.platform.presetName(), "Default");
    EXPECT_EQ (processor.platform.presetSource(), morvast::PresetSource::factory);
    // The recent list is read from the shared settings; an Init that were recorded as a factory
    // load would show up here as the entry text F:Default.
    EXPECT_FALSE (vellun::settings::properties().getValue ("recentPresets").contains ("F:Default"));
}

// With slot 1 current, the copy row names B first and copies B into A. Switching back to slot 0
// then shows the ratio of 0.8 that was set in B, and the row names A first again with the same
// shortcut label.
TEST_F (MainMenu, CopyRowCopiesTheCurrentSlotIntoTheOther)
{
    auto& ratio = parameter ("ratio");
    processor.platform.selectSlot (1);
    ASSERT_EQ (processor.platform.currentSlot(), 1);
    ratio.setValueNotifyingHost (0.8f);

    const auto menu = editor->buildMainMenu();
    const auto row = findRow (menu, utf8 ("Copy B \xe2\x86\x92 A"));
    EXPECT_EQ (row.right, "Ctrl+Shift+C");
    // Asserting first keeps the test from calling an empty `std::function`, which would throw
    // `std::bad_function_call`.
    ASSERT_TRUE (row.action);
    row.action();

    processor.platform.selectSlot (0);
    EXPECT_EQ (processor.platform.currentSlot(), 0);
    EXPECT_FLOAT_EQ (ratio.getValue(), 0.8f);
    EXPECT_EQ (findRow (editor->buildMainMenu(), utf8 ("Copy A \xe2\x86\x92 B")).right, "Ctrl+Shift+C");
}

TEST_F (MainMenu, ToggleRowsFlipTheirSettingAndSaveItAtOnce)
{
    // One toggle row: its label, the settings key it writes, and the value that key has when
    // absent.
    struct Case
    {
        const char* row;
        const char* key;
        bool defaultValue;
    };
    for (const auto& c : { Case { "Show hidden presets", "showHiddenPresets", false },
                           Case { "Keep preset list open", "presetKeepOpen", false },
                           Case { "Tooltips", "tooltips", true },
                           Case { "Check for updates", "checkForUpdates", true } })
    {
        SCOPED_TRACE (c.row);
        // The label must show the default before the first click.
        EXPECT_EQ (findRow (editor->buildMainMenu(), c.row).right, c.defaultValue ? "ON" : "OFF");
        choose (editor->buildMainMenu(), c.row);
        // Using the default as the fallback means a missing key reads as the default, and the
        // check fails unless the flipped value was really stored.
        EXPECT_EQ (vellun::settings::properties().getBoolValue (c.key, c.defaultValue), ! c.defaultValue);
        // `savedSettings` reads the file afresh, so this proves the toggle was written to disk at
        // once, not at some later save.
        EXPECT_EQ (savedSettings().getBoolValue (c.key, c.defaultValue), ! c.defaultValue);
        EXPECT_EQ (findRow (editor->buildMainMenu(), c.row).right, c.defaultValue ? "OFF" : "ON");

        choose (editor->buildMainMenu(), c.row);
        // The fallback is the inverted default here, so the check passes only if the second click
        // wrote the default back rather than removing the key.
        EXPECT_EQ (savedSettings().getBoolValue (c.key, ! c.defaultValue), c.defaultValue);
    }
}

// Hides factory preset 1, then opens the browser so the toggle has a live list to rebuild. Each
// click must change the visible count by exactly that one preset, both ways.
TEST_F (MainMenu, ShowHiddenPresetsRowRebuildsTheOpenBrowser)
{
    morvast::setPresetHidden (morvast::factoryPresets()[1].name, true);
    editor->showPresetBrowser (true);
    ASSERT_NE (editor->browser, nullptr);
    const auto shown = editor->browser->visibleItems().size();
    choose (editor->buildMainMenu(), "Show hidden presets");
    EXPECT_EQ (editor->browser->visibleItems().size(), shown + 1);
    choose (editor->buildMainMenu(), "Show hidden presets");
    EXPECT_EQ (editor->browser->visibleItems().size(), shown);
}

TEST_F (MainMenu, UiSizeRowsFollowTheScaleAndStoreTheChosenStep)
{
    // Returns the UI size row's label and its described steps. If the row has no submenu it
    // returns an empty list, so the comparison fails instead of dereferencing null.
    auto sizeMenu = [this] {
        const auto menu = editor->buildMainMenu();
        const auto row = findRow (menu, "UI size");
        return std::make_pair (row.right, row.subMenu != nullptr ? describe (*row.subMenu) : juce::StringArray());
    };

    auto [right, steps] = sizeMenu();
    EXPECT_EQ (right, "100 %");
    // "*" ticks the step that matches the current scale, here 100 %.
    EXPECT_EQ (steps, lines ({ "75 %", "100 % *", "125 %", "150 %", "200 %" }));

    {
        const auto menu = editor->buildMainMenu();
        // The submenu pointer lives inside `menu`, so the menu must stay alive while the step is
        // chosen; the block ends its life before the checks.
        choose (*findRow (menu, "UI size").subMenu, "150 %");
    }
    EXPECT_FLOAT_EQ (editor->scale, 1.5f);
    EXPECT_FLOAT_EQ (processor.platform.uiSize.load(), 1.5f);
    // A scale of 1.5 gives a width of 1500, so the logical width is 1000. The free resize below
    // relies on this: 1130 / 1000 = 1.13.
    EXPECT_EQ (editor->getWidth(), 1500);
    std::tie (right, steps) = sizeMenu();
    EXPECT_EQ (right, "150 %");
    EXPECT_EQ (steps, lines ({ "75 %", "100 %", "125 %", "150 % *", "200 %" }));

    // A free resize leaves a size that no step has.
    editor->setSize (1130, juce::roundToInt (editor->logicalHeight() * 1.13));
    // Width 1130 with the height scaled by the same 1.13 gives a scale of 1.13. The label rounds
    // it to "113 %", and no step matches, so none is ticked.
    ASSERT_NEAR (editor->scale, 1.13f, 1.0e-4f);
    std::tie (right, steps) = sizeMenu();
    EXPECT_EQ (right, "113 %");
    EXPECT_EQ (steps, lines ({ "75 %", "100 %", "125 %", "150 %", "200 %" }));
}

TEST_F (MainMenu, CharacterAndOversamplingSubMenusTickTheCurrentChoice)
{
    // Character index 2 is "Silk", the third of Classic, Punch, Silk, Air, so Air is index 3.
    setIndex ("character", 2);
    const auto menu = editor->buildMainMenu();
    const auto character = findRow (menu, "Character");
    EXPECT_EQ (character.right, "Silk");
    ASSERT_NE (character.subMenu, nullptr);
    EXPECT_EQ (describe (*character.subMenu), lines ({ "Classic", "Punch", "Silk *", "Air" }));
    const auto os = findRow (menu, "Oversampling");
    EXPECT_EQ (os.right, "2x");
    ASSERT_NE (os.subMenu, nullptr);
    EXPECT_EQ (describe (*os.subMenu), lines ({ "1x", "2x *", "4x", "8x", "16x" }));

    // Counts begin and end gesture calls on os; a menu choice must reach the host as one complete
    // gesture.
    GestureCounter gestures (parameter ("os"));
    // "8x" is the fourth oversampling step, which is index 3, counting 1x as 0.
    choose (*os.subMenu, "8x");
    EXPECT_EQ (index ("os"), 3);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (findRow (editor->buildMainMenu(), "Oversampling").right, "8x");
}

TEST_F (MainMenu, MidiLearnSubMenuWithoutMappings)
{
    const auto main = editor->buildMainMenu();
    const auto row = findRow (main, "MIDI learn");
    // With no mappings the MIDI row has no count label. Both the placeholder row and Clear all are
    // disabled, and the placeholder has no tip.
    EXPECT_EQ (row.right, "");
    ASSERT_NE (row.subMenu, nullptr);
    EXPECT_EQ (describe (*row.subMenu),
               lines ({ "Learn >", "---", "No mappings yet <Right-click a control> (off)", "---", "Clear all (off)" }));
    EXPECT_EQ (findRow (*row.subMenu, "Learn").tip,
               utf8 ("LEARN \xc2\xb7 pick a control, then move a knob or fader on your MIDI controller"));
    EXPECT_EQ (findRow (*row.subMenu, "No mappings yet").tip, "");

    // Every automatable parameter in the processor's order: all but the unit serial.
    const auto learn = describe (*findRow (*row.subMenu, "Learn").subMenu);
    // There are 29 Learn rows, one for each automatable parameter in processor order, from
    // Threshold to Tolerance; the unit serial parameter is left out.
    EXPECT_EQ (learn.size(), 29);
    EXPECT_EQ (learn[0], "Threshold");
    EXPECT_EQ (learn[28], "Tolerance");
    EXPECT_FALSE (learn.contains ("Unit Serial"));
}

TEST_F (MainMenu, MidiLearnSubMenuListsMappingsInControllerOrder)
{
    // Mappings are given out of controller order (21, 7, 64); the Forget rows must come back
    // sorted by CC number: 7, 21, 64.
    mapControllers ({ { 21, "threshold" }, { 7, "ratio" }, { 64, "bypass" } });
    const auto main = editor->buildMainMenu();
    const auto row = findRow (main, "MIDI learn");
    // The right label counts the mappings: three mappings give "3 CC".
    EXPECT_EQ (row.right, "3 CC");
    ASSERT_NE (row.subMenu, nullptr);
    EXPECT_EQ (describe (*row.subMenu), lines ({ "Learn >", "---", "Forget CC 7  Ratio", "Forget CC 21  Threshold",
                                                 "Forget CC 64  Bypass", "---", "Clear all" }));
    EXPECT_EQ (findRow (*row.subMenu, "Forget CC 7  Ratio").tip,
               utf8 ("FORGET \xc2\xb7 removes this controller from the control"));
    const auto learn = describe (*findRow (*row.subMenu, "Learn").subMenu);
    // Learn rows keep parameter order and tag a mapped parameter with its CC; Attack, which is
    // unmapped, gets no tag.
    EXPECT_EQ (learn[0], "Threshold <CC 21>");
    EXPECT_EQ (learn[1], "Ratio <CC 7>");
    EXPECT_EQ (learn[2], "Attack");

    // Forgetting CC 21 removes only that mapping: Threshold reports -1 (no CC), and the other two
    // mappings remain.
    choose (*row.subMenu, "Forget CC 21  Threshold");
    EXPECT_EQ (processor.platform.midiLearn.ccForParameter ("threshold"), -1);
    EXPECT_EQ (processor.platform.midiLearn.getMappings().size(), 2u);

    choose (*row.subMenu, "Clear all");
    EXPECT_TRUE (processor.platform.midiLearn.getMappings().empty());
}

TEST_F (MainMenu, MidiLearnSubMenuShowsAndCancelsTheWaitingParameter)
{
    {
        const auto main = editor->buildMainMenu();
        // Choosing a parameter in Learn arms learning for it. The block lets this menu go before
        // the new one is built.
        choose (*findRow (*findRow (main, "MIDI learn").subMenu, "Learn").subMenu, "Ratio");
    }
    EXPECT_EQ (processor.platform.midiLearn.learnTargetId(), "ratio");

    const auto main = editor->buildMainMenu();
    const auto* sub = findRow (main, "MIDI learn").subMenu;
    ASSERT_NE (sub, nullptr);
    // While a target waits, the submenu gains a Cancel learn row that names the target at the
    // right, has no tip, and ticks the target in Learn.
    const auto cancel = findRow (*sub, "Cancel learn");
    EXPECT_EQ (cancel.right, "Ratio");
    EXPECT_EQ (cancel.tip, "");
    juce::StringArray ticked;
    for (const auto& r : menuRows (*findRow (*sub, "Learn").subMenu))
        if (r.ticked)
            ticked.add (r.text);
    EXPECT_EQ (ticked, juce::StringArray ("Ratio"));

    cancel.action();
    EXPECT_EQ (processor.platform.midiLearn.learnTargetId(), "");
    // Once learning is cancelled, index 1 is a separator again, so the Cancel learn row is gone.
    EXPECT_EQ (describe (*findRow (editor->buildMainMenu(), "MIDI learn").subMenu)[1], "---");
}

TEST_F (MainMenu, FolderRowsCreateTheirFolders)
{
    for (const auto& [row, folder] : { std::make_pair ("Open presets folder", morvast::presetsFolder()),
                                       std::make_pair ("Open log folder", vellun::diagnostics::logFolder()) })
    {
        SCOPED_TRACE (row);
        // The guard keeps `deleteRecursively` inside the test home; the folder is then removed so
        // that the row itself must create it again.
        ASSERT_TRUE (folder.isAChildOf (home.root));
        folder.deleteRecursively();
        choose (editor->buildMainMenu(), row);
        EXPECT_TRUE (folder.isDirectory());
    }
}

// With a config path that is not valid UTF-8, both rows must be disabled. Even when chosen anyway,
// they must create nothing: the home tree stays byte-for-byte in listing, and no folder appears at
// the filesystem root.
TEST_F (MainMenu, FolderRowsAreOffAndMakeNothingWithoutASettingsFolder)
{
    // The config folder's path is not UTF-8: there is no presets or log folder to open, and none
    // is made in its stead (a framework string of the path would name another folder).
    ::setenv ("XDG_CONFIG_HOME", (home.root.getFullPathName().toStdString() + "/cfg\xc0\x80" "ddd").c_str(), 1);
    // A snapshot of every file under the test home, compared after both rows have been chosen.
    const auto before = home.files();
    const auto menu = editor->buildMainMenu();
    for (const char* row : { "Open presets folder", "Open log folder" })
    {
        SCOPED_TRACE (row);
        EXPECT_FALSE (findRow (menu, row).enabled);
        choose (menu, row);
    }
    EXPECT_EQ (home.files().joinIntoString ("\n"), before.joinIntoString ("\n"));
    for (const char* root : { "/logs", "/Presets" })
        EXPECT_FALSE (juce::File (root).exists()) << root;
}

TEST_F (MainMenu, FolderRowsOpenExactlyTheirFolderAndRunNothing)
{
    // The desktop's opener gets the folder's path as one argument, whatever characters it holds;
    // nothing in it is run as a command. However the host has set SIGCHLD, an opener that
    // succeeds is the last one started (no fallback browser follows it), and it is given none of
    // the host's descriptors beyond standard input, output and error and none of the signals the
    // host's thread blocks.
    StandInProgram opener ("xdg-open", {}, 0, StandInProgram::recordWhatItWasGiven(), "/bin/bash");
    // Records any fallback opener that runs, so an opening that goes on after a successful opener
    // is caught.
    const FallbackOpeners fallbacks;
    // Only the opening's own processes count: whatever else this process had started before
    // (a test runner's helper, say) is not the opening's to reap.
    const auto childrenBefore = childProcesses();
    int calls = 0;
    // Repeats every check under each SIGCHLD disposition a host might have set.
    for (const auto setting : childSignalSettings)
    {
        SCOPED_TRACE (describe (setting));
        const HostSignalsAndFiles host (setting);
        // The host holds an extra descriptor numbered 3 or above. If it reached the opener, the
        // standard-descriptor check below would see it.
        ASSERT_GE (host.hostFile, 3);
        // Each name becomes a config folder, so the presets and log paths contain characters a
        // shell would act on.
        for (const auto& name : namesAShellWouldRun())
        {
            SCOPED_TRACE (name);
            ::setenv ("XDG_CONFIG_HOME", home.root.getChildFile (name).getFullPathName().toRawUTF8(), 1);
            for (const auto& [row, folder] : { std::make_pair ("Open presets folder", morvast::presetsFolder()),
                                               std::make_pair ("Open log folder", vellun::diagnostics::logFolder()) })
            {
                SCOPED_TRACE (row);
                ASSERT_TRUE (folder.isAChildOf (home.root.getChildFile (name)));
                choose (editor->buildMainMenu(), row);
                const auto call = calls++;
                const auto args = opener.call (call);
                ASSERT_TRUE (args.has_value()) << "the opener was not called";
                // Joining with newlines must give the path exactly, which proves the opener got
                // the whole path as one argument, unsplit and unquoted.
                EXPECT_EQ (args->joinIntoString ("\n"), folder.getFullPathName());
                EXPECT_TRUE (folder.isDirectory());
                // Compared against the children that existed before, so only processes started by
                // the opening are counted.
                EXPECT_EQ (childProcessesSince (childrenBefore), "") << "a process of the opening is left for the host to reap";
                ASSERT_EQ (opener.runningInItsSession (call), "") << "the opening still runs";
                EXPECT_EQ (fallbacks.ran().joinIntoString (", "), "") << "started after the opener succeeded";
                const auto given = opener.descriptorsGiven (call);
                EXPECT_TRUE (onlyStandardDescriptors (given)) << "the opener was given " << describe (given);
                EXPECT_EQ (opener.signalsBlocked (call), "0000000000000000") << "the host thread's blocked signals stay blocked in the opener";
            }
            // A "ran-*" file in the home means some name was run as a command. It is reported and
            // deleted so the next name starts clean.
            for (const auto& ran : home.root.findChildFiles (juce::File::findFiles, false, "ran-*"))
                ADD_FAILURE() << "a command ran: " << ran.getFileName() << (ran.deleteFile() ? "" : " (left)");
        }
    }
}

TEST_F (MainMenu, AboutRowOpensTheAboutCard)
{
    choose (editor->buildMainMenu(), "About MORVAST-36");
    // Both the card and the overlay behind it must exist after the About row runs.
    EXPECT_NE (editor->aboutCard, nullptr);
    EXPECT_NE (editor->overlay, nullptr);
}

TEST_F (MainMenu, EditorRowsDoNothingOnceTheEditorIsGoneFreeRowsStillRun)
{
    auto& threshold = parameter ("threshold");
    threshold.setValueNotifyingHost (0.9f);
    const auto menu = editor->buildMainMenu();
    // Destroys the editor while the built menu and its row actions stay alive.
    editor.reset();

    choose (menu, "Init preset");
    choose (*findRow (*findRow (menu, "MIDI learn").subMenu, "Learn").subMenu, "Ratio");
    // Rows that act through the editor become no-ops: the threshold keeps 0.9 and no learn target
    // is set.
    EXPECT_FLOAT_EQ (threshold.getValue(), 0.9f);
    EXPECT_EQ (processor.platform.midiLearn.learnTargetId(), "");

    // Rows that act on settings or the processor still run: automatic checks go from their default
    // of on to off, and Character becomes Air (index 3).
    choose (menu, "Check for updates");
    EXPECT_FALSE (vellun::online::UpdateChecker::automaticChecks());
    choose (*findRow (menu, "Character").subMenu, "Air");
    EXPECT_EQ (index ("character"), 3);
}

//==============================================================================
// Cases that put windows on the desktop.

class ShownMainMenu : public EditorMenus
{
protected:
    // Skips every shown case on a machine with no display, before any window is made.
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no display";
    }
};

TEST_F (ShownMainMenu, BadgeClickShowsTheUpdateAlertOnlyForAnUpdateBadge)
{
    editor->refreshTopBar();
    // Without a known update the badge is empty, and a click must not open an alert.
    ASSERT_EQ (editor->topBar.getBadge(), "");
    editor->badgeClicked();
    EXPECT_EQ (modalAlert(), nullptr);

    TestFeed::install ("9.9.9");
    editor->refreshTopBar();
    // With feed 9.9.9 the badge reads "UPDATE 9.9.9", and a click opens the update alert styled
    // with the editor's `menuLook`.
    ASSERT_EQ (editor->topBar.getBadge(), "UPDATE 9.9.9");
    editor->badgeClicked();
    auto* alert = modalAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), vellun::online::updateAlertTitle());
    EXPECT_EQ (&alert->getLookAndFeel(), &editor->menuLook);
}

TEST_F (ShownMainMenu, MessageBoxClosesWithReturnOrEscape)
{
    // Runs once for Return and once for Escape; each key must close the same one-button alert.
    for (const int key : { juce::KeyPress::returnKey, juce::KeyPress::escapeKey })
    {
        showMessage (editor.get(), "Saved.");
        auto* alert = modalAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "MORVAST-36");
        EXPECT_EQ (alert->getNumButtons(), 1);
        EXPECT_EQ (&alert->getLookAndFeel(), &editor->menuLook);
        EXPECT_TRUE (static_cast<juce::Component*> (alert)->keyPressed (juce::KeyPress (key)));
        // The alert goes away on a later turn of the message loop, so the test pumps until it is
        // gone.
        EXPECT_TRUE (pumpUntil ([] { return modalAlert() == nullptr; }));
    }
}

TEST_F (ShownMainMenu, CheckNowAnswersThroughTheEditorsMessageBox)
{
    choose (editor->buildMainMenu(), "Check now");
    // The flag is set at once by the row. The answer comes later, after the flag clears, as an
    // alert titled with the product name.
    EXPECT_TRUE (editor->link.manualCheckPending);
    ASSERT_TRUE (pumpUntil ([this] { return ! editor->link.manualCheckPending; }));
    ASSERT_TRUE (pumpUntil ([] { return modalAlert() != nullptr; }));
    EXPECT_EQ (modalAlert()->getName(), "MORVAST-36");
}

TEST_F (ShownMainMenu, CopySystemInfoPutsTheSupportTextOnTheClipboard)
{
    // Seeding the clipboard with other text makes the check fail if the row copied nothing.
    juce::SystemClipboard::copyTextToClipboard ("before");
    choose (editor->buildMainMenu(), "Copy system info");
    const auto expected = morvast::setupReport (processor, processor.parameters);
    EXPECT_TRUE (expected.contains ("MORVAST-36 1.0.1"));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), expected);
}

TEST_F (ShownMainMenu, MainMenuDropsFromTheMenuKeyAtLeast236Wide)
{
    const auto options = morvast::menus::mainMenuOptions (*editor);
    EXPECT_EQ (options.getTargetComponent(), &editor->topBar.menuKey());
    // The main menu drops from the top bar's menu key and is never narrower than 236.
    EXPECT_EQ (options.getMinimumWidth(), 236);

    editor->showMainMenu();
    // `dismissAllActiveMenus` returns true only if a menu was open, which proves `showMainMenu`
    // opened one.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
}

// The Tooltips row switches the editor's tooltip window off and on again under the pointer.
TEST_F (ShownMainMenu, TooltipsRowRemovesAndRestoresTheTooltipWindow)
{
    // Shown on the desktop with the pointer over the menu key, so the editor has a tooltip window
    // to remove.
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    pointAt (editor->topBar.menuKey());
    ASSERT_NE (editor->tooltipWindow, nullptr);
    choose (editor->buildMainMenu(), "Tooltips");
    EXPECT_EQ (editor->tooltipWindow, nullptr);
    // Each check's fallback is the opposite of the expected value, so a missing key fails the
    // check.
    EXPECT_FALSE (savedSettings().getBoolValue ("tooltips", true));
    choose (editor->buildMainMenu(), "Tooltips");
    EXPECT_NE (editor->tooltipWindow, nullptr);
    EXPECT_TRUE (savedSettings().getBoolValue ("tooltips", false));
}

// The menu tip window exists while a menu of the editor with tip rows is open and tooltips are on;
// one window serves every editor of the process.
TEST_F (ShownMainMenu, MenuTipWindowExistsWhileAMenuWithTipRowsIsOpen)
{
    // No menu is open yet, so no tip window may exist.
    EXPECT_EQ (editor->menuTipWindow, nullptr) << "no menu open";
    editor->showMainMenu();
    ASSERT_NE (editor->menuTipWindow, nullptr) << "the main menu has tip rows";
    MorvastProcessor secondInstance;
    MorvastEditor other (secondInstance);
    other.showMainMenu();
    // A second editor on another processor must share the same tip window object, not get its own.
    EXPECT_EQ (other.menuTipWindow, editor->menuTipWindow) << "one window for the process";
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // The closed menus go on a later turn of the message loop, and their tip window with them.
    pumpUntil ([&] { return editor->menuTipWindow == nullptr && other.menuTipWindow == nullptr; });
    EXPECT_EQ (editor->menuTipWindow, nullptr) << "the menus closed";
    EXPECT_EQ (other.menuTipWindow, nullptr);

    // A menu without tip rows (a plain choice menu) holds no tip window.
    juce::PopupMenu plain;
    plain.addItem ("Row", [] {});
    // A menu whose rows carry no tips must not create a tip window.
    editor->showMenu (plain, juce::PopupMenu::Options());
    EXPECT_EQ (editor->menuTipWindow, nullptr);
    juce::PopupMenu::dismissAllActiveMenus();
    pump (50);

    // With tooltips off, even the main menu, which has tip rows, creates no tip window; tooltips
    // are turned back on for the next step.
    editor->setTooltipsEnabled (false);
    editor->showMainMenu();
    EXPECT_EQ (editor->menuTipWindow, nullptr) << "tooltips off";
    juce::PopupMenu::dismissAllActiveMenus();
    pump (50);
    editor->setTooltipsEnabled (true);

    // The editor closes while its menu is open.
    editor->showMainMenu();
    // The weak pointer watches the window without keeping it alive. Once the editor is gone and
    // the loop has run, nothing may still own it.
    std::weak_ptr<juce::TooltipWindow> window = editor->menuTipWindow;
    ASSERT_FALSE (window.expired());
    editor.reset();
    pump (50);
    EXPECT_TRUE (window.expired());
}

TEST_F (ShownMainMenu, FileRowsOpenTheEditorsFileDialog)
{
    for (const char* row : { "Load preset file\xe2\x80\xa6", "Save preset file\xe2\x80\xa6" })
    {
        SCOPED_TRACE (row);
        // Clearing the chooser first means a chooser left from the previous row cannot satisfy the
        // check.
        editor->fileChooser.reset();
        choose (editor->buildMainMenu(), utf8 (row));
        EXPECT_NE (editor->fileChooser, nullptr);
    }
}

namespace
{
// The process's environment, one "NAME=value" a line, in order.
std::vector<std::string> environmentNow()
{
    std::vector<std::string> lines;
    // `environ` is the POSIX list of the process's environment entries, ending with a null
    // pointer.
    for (char** entry = environ; *entry != nullptr; ++entry)
        lines.emplace_back (*entry);
    return lines;
}

// The lines of `after` that `before` lacks ("+ ...") and those it lost ("- ..."), one a line.
std::string changes (std::vector<std::string> before, std::vector<std::string> after)
{
    // The parameters are copies, so sorting them here meets `std::set_difference`'s need for
    // sorted ranges without touching the callers' lists. Repeated lines are counted by how many
    // times they occur.
    std::sort (before.begin(), before.end());
    std::sort (after.begin(), after.end());
    std::vector<std::string> added, lost;
    std::set_difference (after.begin(), after.end(), before.begin(), before.end(), std::back_inserter (added));
    std::set_difference (before.begin(), before.end(), after.begin(), after.end(), std::back_inserter (lost));
    std::string text;
    for (const auto& line : added)
        text += "+ " + line + "\n";
    for (const auto& line : lost)
        text += "- " + line + "\n";
    return text;
}

// Where a file dialog's "--filename=" argument points, read as the dialog reads it (relative to
// its working directory); nothing without one.
std::optional<juce::File> dialogStart (const juce::StringArray& args, const juce::File& dialogsDirectory)
{
    // Uses the first "--filename=" argument. An absolute path is taken as it is; a relative path
    // such as "Presets" is joined to the dialog's working directory, giving, for example,
    // /x/Presets when that directory is /x.
    for (const auto& arg : args)
        if (arg.startsWith ("--filename="))
        {
            const auto path = arg.fromFirstOccurrenceOf ("=", false, false);
            return path.startsWithChar ('/') ? juce::File (path) : dialogsDirectory.getChildFile (path);
        }
    return std::nullopt;
}
} // namespace

TEST_F (ShownMainMenu, FileDialogsLeaveTheWorkingDirectoryAndEnvironmentAsTheyWere)
{
    // In a process of its own: the framework looks for a desktop file dialog once a process.
    const auto run = runCaseInAnotherProcess ("ShownMainMenu.DISABLED_FileDialogs", 0);
    EXPECT_TRUE (run.passed) << run.describe();
}

// The part of FileDialogsLeaveTheWorkingDirectoryAndEnvironmentAsTheyWere that runs in a process
// of its own.
TEST_F (ShownMainMenu, DISABLED_FileDialogs)
{
    // The editor in a window of a host's, active, as a host shows it: the desktop's dialog is
    // told that window.
    juce::DocumentWindow window ("Host", juce::Colours::black, 0);
    // The window does not own the editor; the content is cleared at the end so the window never
    // deletes the fixture's editor.
    window.setContentNonOwned (editor.get(), true);
    window.addToDesktop();
    window.setVisible (true);
    window.toFront (true);
    ASSERT_TRUE (pumpUntil ([&window] { return juce::TopLevelWindow::getActiveTopLevelWindow() == &window; }));
    const auto windowId = juce::String ((juce::uint64) (juce::pointer_sized_uint) window.getWindowHandle());

    ASSERT_TRUE (morvast::presetsFolder().createDirectory());
    const auto startFolder = morvast::presetsFolder();
    // The file the load dialog answers with holds another threshold than the one set now.
    const auto presetFile = home.root.getChildFile ("Chosen.morvast36");
    auto& threshold = parameter ("threshold");
    threshold.setValueNotifyingHost (0.25f);
    // The file is saved with threshold 0.25 and the threshold is then set to 0.75, so a successful
    // load shows up as a return to 0.25.
    ASSERT_TRUE (processor.platform.savePresetFile (presetFile));
    threshold.setValueNotifyingHost (0.75f);
    struct Step
    {
        const char* row;
        juce::String answer;   // what the dialog prints
        int status;            // its exit status: 1 is "cancelled"
        bool proposesAName;    // it starts at a file named after the current preset, else at the folder
    };
    // Load answers with the saved file and exit status 0. Save is cancelled (status 1) and should
    // start at a file named after the current preset.
    const Step steps[] {
        { "Load preset file\xe2\x80\xa6", presetFile.getFullPathName(), 0, false },
        { "Save preset file\xe2\x80\xa6", {}, 1, true },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.row);
        // The stand-in also records the folder it ran in and the WINDOWID it was given.
        StandInProgram dialog ("zenity", step.answer, step.status,
                               "pwd > \"$dir/cwd.$n\"; printf '%s' \"${WINDOWID-unset}\" > \"$dir/windowid.$n\"");
        // Snapshots taken just before each dialog; both must match again once the dialog is done.
        const auto workingDirectory = juce::File::getCurrentWorkingDirectory();
        const auto environment = environmentNow();
        editor->fileChooser.reset();
        choose (editor->buildMainMenu(), utf8 (step.row));
        ASSERT_NE (editor->fileChooser, nullptr);
        // The dialog's own call is the first one that is no version query.
        std::optional<juce::StringArray> args;
        int index = 0;
        // Skips the calls that only query the version. The loop stops at the first call without
        // "--version", or when no further call is recorded.
        for (; (args = dialog.call (index, 20.0)).has_value() && args->contains ("--version"); ++index) {}
        ASSERT_TRUE (args.has_value()) << "the dialog was not started";
        const auto seen = dialog.folder.getChildFile ("windowid." + juce::String (index));
        ASSERT_TRUE (pumpUntil ([&seen] { return seen.existsAsFile(); }));
        if (step.status == 0)
        {
            EXPECT_TRUE (pumpUntil ([&threshold] { return std::abs (threshold.getValue() - 0.25f) < 1.0e-4f; }))
                << "the chosen file was not loaded";
        }

        // The dialog's working directory as `pwd` printed it, trimmed of the line break.
        const auto dialogsDirectory = juce::File (dialog.folder.getChildFile ("cwd." + juce::String (index)).loadFileAsString().trim());
        // Save should propose the current preset's file name inside the presets folder; Load
        // should start at the folder itself.
        const auto start = step.proposesAName
                               ? morvast::fileInFolder (startFolder, morvast::presetFileNameFor (processor.platform.presetName()))
                               : startFolder;
        EXPECT_EQ (dialogStart (*args, dialogsDirectory).value_or (juce::File()).getFullPathName(), start.getFullPathName())
            << args->joinIntoString (" ");
        EXPECT_EQ (seen.loadFileAsString(), windowId);

        // Running the dialog must not leave the process with another working directory or
        // environment.
        EXPECT_EQ (juce::File::getCurrentWorkingDirectory().getFullPathName(), workingDirectory.getFullPathName());
        EXPECT_EQ (changes (environment, environmentNow()), "");
    }
    // Detaches the editor before the window is destroyed at the end of scope.
    window.clearContentComponent();
}

TEST_F (ShownMainMenu, HelpBalloonOfAMenuRowShowsWhileTheRowIsHovered)
{
    // The menu is a window of its own; the editor's tooltip window must still serve its rows.
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    editor->toFront (true); // tooltips show only while the process is in front
    ASSERT_TRUE (pumpUntil ([] { return juce::Process::isForegroundProcess(); }));
    editor->showMainMenu();

    vellun::TipRow* initRow = nullptr;
    // The menu's rows are found by searching every desktop component for a tip row whose tip
    // begins with "INIT". The search repeats until that row exists and is showing.
    ASSERT_TRUE (pumpUntil ([&initRow] {
        initRow = dynamic_cast<vellun::TipRow*> (findOnDesktop ([] (juce::Component& c) {
            auto* row = dynamic_cast<vellun::TipRow*> (&c);
            return row != nullptr && row->getTooltip().startsWith ("INIT");
        }));
        return initRow != nullptr && initRow->isShowing();
    }));

    // The pointer comes to rest on the row, as the window system reports it.
    pointAt (*initRow);
    // Copying the pointer keeps the tip window alive after the menu closes, so it can still be
    // asked about other components below.
    const auto menuTips = editor->menuTipWindow;
    ASSERT_NE (menuTips, nullptr);
    EXPECT_TRUE (pumpUntil ([&menuTips] { return menuTips->isVisible(); }));
    // The balloon shown must be the row's own tip.
    EXPECT_EQ (menuTips->getTipFor (*initRow), initRow->getTooltip());
    EXPECT_TRUE (editor->tooltipWindow == nullptr || ! editor->tooltipWindow->isVisible()); // one balloon, not two

    // The menu's tip window serves menu rows only; the panel's tooltips stay with the editor's.
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (pumpUntil ([this] { return editor->menuTipWindow == nullptr; })) << "the menu closed";
    // The menu tip window answers only for menu rows; asked about the menu key, it gives an empty
    // tip.
    EXPECT_EQ (menuTips->getTipFor (editor->topBar.menuKey()), "");
    pointAt (editor->topBar.menuKey());
    ASSERT_NE (editor->tooltipWindow, nullptr);
    EXPECT_NE (editor->tooltipWindow->getTipFor (editor->topBar.menuKey()), "");
    // Moves the pointer away so the next case does not start with something hovered.
    juce::Desktop::setMousePosition ({ 0, 0 });
}
