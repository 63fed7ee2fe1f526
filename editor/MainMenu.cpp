/*
 * Builds the editor's main menu and its sub-menus: presets and slot copy, toggles kept in the
 * shared settings file, UI size, two choice parameters, MIDI learn, update checks, the manual,
 * system info, the log folder and the about card. Labels, ticks and enabled states are read once
 * while the menu is built. The actions read state again when chosen and reach the editor through
 * act, so a menu that has been open for some time still acts on current values. Each sub-menu is
 * given the editor's menuLook itself. The file also holds openFolder, the badge click and a
 * message helper that works with or without an editor.
 */
#include "editor/AboutInfo.h"
#include "editor/Menus.h"
#include "editor/MorvastEditor.h"
#include "editor/ParameterHelp.h"
#include "kit/online/EditorLink.h"
#include "kit/services/Diagnostics.h"
#include "kit/services/Settings.h"
#include "kit/services/SystemReport.h"
#include "kit/ui/Alerts.h"
#include "kit/ui/MenuLook.h"
#include "processor/MorvastProcessor.h"
#include "processor/PresetFile.h"

#include <cmath>

using namespace morvast::menus;

namespace
{
using Editor = MorvastEditor;

// Built once from UTF-8 bytes and appended to the labels of rows that lead on to a dialog or an
// alert.
const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

// This is the text for the right-hand column of the toggle rows.
juce::String onOff (bool on) { return on ? "ON" : "OFF"; }

bool setting (const char* key, bool defaultValue)
{
    // defaultValue is returned when the key has never been stored.
    return vellun::settings::properties().getBoolValue (key, defaultValue);
}

// Writes the opposite of the stored value and saves the file at once; returns the new value.
bool toggleSetting (const char* key, bool defaultValue)
{
    auto& properties = vellun::settings::properties();
    const bool value = ! properties.getBoolValue (key, defaultValue);
    properties.setValue (key, value);
    // The save runs under the properties' own lock, so it cannot overlap another holder of that
    // lock that is writing the same file.
    const juce::ScopedLock saving (properties.getLock());
    properties.saveIfNeeded();
    return value;
}

// The parameter's name (at most 32 characters), or the ID itself when no parameter has it.
juce::String nameOf (juce::AudioProcessorValueTreeState& parameters, const juce::String& id)
{
    // Names are cut to 32 characters, the same width the learn rows use.
    if (auto* parameter = parameters.getParameter (id))
        return parameter->getName (32);
    return id;
}

// The same update alert wherever the editor shows one.
void showUpdateAlert (Editor& editor, const vellun::online::UpdateInfo& info)
{
    // The alert is drawn with menuLook and passed to keepAlert, just as the badge click and the
    // update row do.
    editor.keepAlert (vellun::showUpdateAlert (&editor, &editor.menuLook, info));
}

juce::PopupMenu uiSizeMenu (Editor& editor)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&editor.menuLook);
    // A step is ticked when it lies within 0.001 of the current scale. This avoids an exact float
    // comparison, so a step of 1.25 is ticked for a scale of 1.2504.
    for (const float step : uiSizeSteps)
        menu.addItem (vellun::menuItem (percentText (step), {},
                                        act (editor,
                                             [step] (Editor& e) {
                                                 e.setUiScale (step, false);
                                                 // The platform is given e.scale after setUiScale,
                                                 // not step, so it records the scale the editor
                                                 // actually took.
                                                 e.owner.platform.setUiSize (e.scale);
                                             }),
                                        true, std::abs (step - editor.scale) < 0.001f));
    return menu;
}

// The "Learn" sub-menu: every automatable parameter, the one waiting to be learned ticked.
juce::PopupMenu learnMenu (Editor& editor, const juce::String& target)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&editor.menuLook);
    const auto& learn = editor.owner.platform.midiLearn;
    for (auto* p : editor.owner.getParameters())
    {
        // Parameters that are not ranged or not automatable are skipped, so they can never become
        // learn targets.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr || ! parameter->isAutomatable())
            continue;
        const auto id = parameter->paramID;
        const int cc = learn.ccForParameter (id);
        // The right-hand column shows the mapped CC when there is one; a parameter can be learned
        // again either way.
        menu.addItem (vellun::menuItem (parameter->getName (32), cc >= 0 ? "CC " + juce::String (cc) : juce::String(),
                                        act (editor, [id] (Editor& e) { e.owner.platform.midiLearn.startLearn (id); }),
                                        true, id == target));
    }
    return menu;
}

juce::PopupMenu midiLearnMenu (Editor& editor, const std::vector<morvast::MidiMapping>& mappings, const juce::String& target)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&editor.menuLook);
    menu.addItem (vellun::withTip (vellun::subMenuItem ("Learn", learnMenu (editor, target), {}),
                                   morvast::joinHelp ("LEARN", "pick a control, then move a knob or fader on your MIDI controller")));
    // The cancel row appears only while a target waits, and it names that target, falling back to
    // the raw ID.
    if (target.isNotEmpty())
        menu.addItem (vellun::menuItem ("Cancel learn", nameOf (editor.owner.parameters, target),
                                        act (editor, [] (Editor& e) { e.owner.platform.midiLearn.cancelLearn(); }), true, false));
    menu.addSeparator();
    // With no mappings a disabled hint row stands in, and the loop below adds nothing.
    if (mappings.empty())
        menu.addItem (vellun::menuItem ("No mappings yet", "Right-click a control", nullptr, false, false));
    for (const auto& mapping : mappings)
    {
        const auto id = mapping.parameterId;
        menu.addItem (vellun::withTip (
            vellun::menuItem ("Forget CC " + juce::String (mapping.cc) + "  " + nameOf (editor.owner.parameters, id), {},
                              act (editor, [id] (Editor& e) { e.owner.platform.midiLearn.forget (id); }), true, false),
            morvast::joinHelp ("FORGET", "removes this controller from the control")));
    }
    menu.addSeparator();
    // Clear all is disabled when there is nothing to clear.
    menu.addItem (vellun::menuItem ("Clear all", {}, act (editor, [] (Editor& e) { e.owner.platform.midiLearn.clearAll(); }),
                                    ! mappings.empty(), false));
    return menu;
}

// Rows 11 and 12: a sub-menu of a choice parameter's choices, left out when the parameter is
// missing or is not a choice.
void addChoiceMenu (juce::PopupMenu& menu, Editor& editor, const char* id, const char* title, const char* help)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (editor.owner.parameters.getParameter (id));
    if (choice == nullptr)
        return;
    juce::PopupMenu choices;
    choices.setLookAndFeel (&editor.menuLook);
    addChoiceRows (choices, editor.owner, *choice);
    // The right-hand column shows the current choice, and the sub-menu ticks the same choice.
    menu.addItem (vellun::withTip (vellun::subMenuItem (choice->getName (32), choices, choice->getCurrentChoiceName()),
                                   morvast::joinHelp (title, help)));
}
} // namespace

namespace morvast::menus
{
void openFolder (const juce::File& folder)
{
    // No folder to open (the settings folder cannot be named): nothing is made in its stead.
    if (folder == juce::File())
        return;
    // The folder is made if it is missing; if making it fails, the exists test stops the open.
    folder.createDirectory();
    if (folder.exists())
        folder.startAsProcess();
}
} // namespace morvast::menus

juce::PopupMenu MorvastEditor::buildMainMenu()
{
    using morvast::joinHelp;
    using vellun::menuItem;
    using vellun::withTip;

    auto& platform = owner.platform;
    auto& checker = vellun::online::UpdateChecker::instance();
    juce::PopupMenu menu;

    // The update row is shown only while the checker reports an available update. Its action reads
    // the checker's latest info again when chosen.
    if (checker.isUpdateAvailable())
        menu.addItem (withTip (menuItem ("Update available: " + checker.latestInfo().version + ellipsis, {},
                                         act (*this, [] (Editor& e) {
                                             showUpdateAlert (e, vellun::online::UpdateChecker::instance().latestInfo());
                                         }),
                                         true, false),
                               joinHelp ("UPDATE", "what is new, and the download link")));
    // Init loads program 0.
    menu.addItem (withTip (menuItem ("Init preset", {}, act (*this, [] (Editor& e) { e.owner.platform.loadProgram (0, false); }),
                                     true, false),
                           joinHelp ("INIT", "every musical control back to its default (the session settings stay)")));
    // The label comes from copyLabel while the menu is built; after the copy the top bar shows its
    // copied notice.
    menu.addItem (withTip (menuItem ("Copy " + platform.copyLabel(), "Ctrl+Shift+C",
                                     act (*this,
                                          [] (Editor& e) {
                                              e.owner.platform.copySlotToOther();
                                              e.topBar.showCopied();
                                          }),
                                     true, false),
                           joinHelp ("COPY", "copies the slot you are on into the other one, to compare a variation with A / B")));
    menu.addSeparator();

    menu.addItem (withTip (menuItem ("Load preset file" + ellipsis, {}, act (*this, [] (Editor& e) { e.loadPresetFile(); }), true, false),
                           joinHelp ("LOAD FILE", "opens a .morvast36 preset file from anywhere")));
    menu.addItem (withTip (menuItem ("Save preset file" + ellipsis, {}, act (*this, [] (Editor& e) { e.savePresetFile(); }), true, false),
                           joinHelp ("SAVE FILE", "saves the current settings as a .morvast36 file to share")));
    // Without a settings folder (its path is not UTF-8) there is no presets or log folder to open.
    menu.addItem (withTip (menuItem ("Open presets folder", {}, [] { openFolder (morvast::presetsFolder()); },
                                     morvast::presetsFolder() != juce::File(), false),
                           joinHelp ("PRESETS FOLDER", "opens the folder with your user presets")));
    menu.addItem (withTip (menuItem ("Show hidden presets", onOff (setting ("showHiddenPresets", false)),
                                     act (*this,
                                          [] (Editor& e) {
                                              toggleSetting ("showHiddenPresets", false);
                                              // The browser is rebuilt right after the setting
                                              // flips, so an open preset list shows or hides the
                                              // hidden presets at once.
                                              e.rebuildBrowser();
                                          }),
                                     true, false),
                           joinHelp ("HIDDEN PRESETS", "show the factory presets you hid (right-click a preset > Hide)")));
    menu.addItem (withTip (menuItem ("Keep preset list open", onOff (setting ("presetKeepOpen", false)),
                                     act (*this, [] (Editor&) { setPresetKeepOpen (! setting ("presetKeepOpen", false)); }),
                                     true, false),
                           joinHelp ("KEEP OPEN", "on: a click in the preset list loads the preset and the list stays open "
                                                  "(audition); off: a click loads it and closes the list")));
    menu.addSeparator();

    // The right-hand column shows the current scale as a percentage, for example "100 %".
    menu.addItem (withTip (vellun::subMenuItem ("UI size", uiSizeMenu (*this), percentText (scale)),
                           joinHelp ("UI SIZE", "window size from 75 to 200 % (100 % by default); the corner grip resizes freely")));
    menu.addItem (withTip (menuItem ("Tooltips", onOff (setting ("tooltips", true)),
                                     act (*this, [] (Editor& e) { e.setTooltipsEnabled (toggleSetting ("tooltips", true)); }),
                                     true, false),
                           joinHelp ("TOOLTIPS", "show or hide these help balloons")));
    // Each call adds nothing when its parameter is missing or is not a choice.
    addChoiceMenu (menu, *this, "character", "CHARACTER", "Classic, Punch, Silk or Air: the opto model");
    addChoiceMenu (menu, *this, "os", "OVERSAMPLING",
                   "2x is the default; up to 16x is cleaner at high drive and costs more CPU");
    menu.addSeparator();

    // The mappings and the target are read once. The MIDI sub-menu and the count label share that
    // snapshot, so 3 mappings show "3 CC".
    const auto mappings = platform.midiLearn.getMappings();
    const auto target = platform.midiLearn.learnTargetId();
    menu.addItem (withTip (vellun::subMenuItem ("MIDI learn", midiLearnMenu (*this, mappings, target),
                                                mappings.empty() ? juce::String() : juce::String ((int) mappings.size()) + " CC"),
                           joinHelp ("MIDI", "learn a controller for a control, forget one, or clear them all "
                                             "(right-click a control too)")));
    menu.addSeparator();

    menu.addItem (withTip (menuItem ("Check for updates", onOff (vellun::online::UpdateChecker::automaticChecks()),
                                     [] {
                                         using vellun::online::UpdateChecker;
                                         // This row is a plain lambda rather than act, because it
                                         // changes a process-wide setting and needs no editor.
                                         UpdateChecker::setAutomaticChecks (! UpdateChecker::automaticChecks());
                                     },
                                     true, false),
                           joinHelp ("UPDATES", "once a day at most, when the plug-in opens; a plain request, no personal data")));
    // The check goes through link; the reply to a card's own check is handled by
    // pendingCheckReply.
    menu.addItem (withTip (menuItem ("Check now", {}, act (*this, [] (Editor& e) { e.link.checkNow(); }), true, false),
                           joinHelp ("CHECK NOW", "look for a newer version right away")));
    menu.addSeparator();

    menu.addItem (withTip (menuItem ("User manual", {}, [] { morvast::ui::openManual(); }, true, false),
                           joinHelp ("MANUAL", "opens the PDF user manual")));
    // The report is built when the row is chosen, so it carries the values of that moment.
    menu.addItem (withTip (menuItem ("Copy system info", {},
                                     act (*this,
                                          [] (Editor& e) {
                                              juce::SystemClipboard::copyTextToClipboard (
                                                  morvast::setupReport (e.owner, e.owner.parameters));
                                          }),
                                     true, false),
                           joinHelp ("SYSTEM INFO", "copies version, format, host, OS, sample rate, buffer and latency "
                                                    "for support (no personal data)")));
    menu.addItem (withTip (menuItem ("Open log folder", {}, [] { openFolder (vellun::diagnostics::logFolder()); },
                                     vellun::diagnostics::logFolder() != juce::File(), false),
                           joinHelp ("LOG FOLDER", "morvast.log: what the plug-in did (load, sample rate, errors); "
                                                   "attach it to a support e-mail")));
    // The right-hand column shows the checker's current version with a "v" in front.
    menu.addItem (withTip (menuItem ("About " + owner.getName(), "v" + checker.currentVersion,
                                     act (*this, [] (Editor& e) { e.showAbout (true); }), true, false),
                           joinHelp ("ABOUT", "version and build, the user manual, the web site and the update check")));
    return menu;
}

void MorvastEditor::badgeClicked()
{
    // Only a badge whose text starts with "UPDATE" opens the alert; clicks on other badges do
    // nothing.
    if (topBar.getBadge().startsWith ("UPDATE"))
        showUpdateAlert (*this, vellun::online::UpdateChecker::instance().latestInfo());
}

void showMessage (MorvastEditor* editor, const juce::String& text)
{
    // A null editor is allowed: the message is then shown without menuLook and is not kept by any
    // editor.
    auto* alert = vellun::showMessage (editor, editor != nullptr ? &editor->menuLook : nullptr, "MORVAST-36", text);
    if (editor != nullptr)
        editor->keepAlert (alert);
}
