// The editor's preset actions that write: quick save, save as and metadata edits through the
// kit's preset plate, and loading or saving a preset file anywhere through a file chooser. The
// Platform and the preset library do the work; these decide what to call and how each outcome
// reaches the user. Every dialog is asynchronous, and every callback holds the editor weakly.
#include "editor/MorvastEditor.h"

#include "editor/PresetGlue.h"
#include "kit/ui/Alerts.h"
#include "kit/ui/FieldLimit.h"
#include "kit/ui/PresetBrowser.h"
#include "kit/ui/PresetPlate.h"
#include "processor/MorvastProcessor.h"
#include "processor/PresetFile.h"

namespace
{
// The plate is drawn a ninth larger than the view's logical units.
constexpr float plateZoom = 1.1111112f;

const char* const folderNotWritable = "The preset could not be saved: the presets folder is not writable.";
const char* const nameTooLong = "The preset could not be saved: the name is too long for a file name.";
const char* const nameNotText = "The preset could not be saved: the name holds bytes that are no character.";
const char* const fileNotWritten = "The preset file could not be written.";

// What went wrong with a save into the presets folder, found out from the file it went for.
juce::String saveFailureMessage (const juce::File& file)
{
    switch (morvast::presetWriteProblem (file))
    {
        case morvast::PresetWriteProblem::nameTooLong: return nameTooLong;
        case morvast::PresetWriteProblem::nameNotText: return nameNotText;
        case morvast::PresetWriteProblem::folderMissing: return "The preset could not be saved: the presets folder could not be created.";
        case morvast::PresetWriteProblem::folderNotWritable: return folderNotWritable;
        case morvast::PresetWriteProblem::diskFull: return "The preset could not be saved: the disk is full.";
        case morvast::PresetWriteProblem::unknown: break;
    }
    return "The preset could not be saved: its file could not be written.";
}

// The same for a file written in place (a metadata edit, or a preset file anywhere).
juce::String fileFailureMessage (const juce::File& file)
{
    switch (morvast::presetWriteProblem (file))
    {
        case morvast::PresetWriteProblem::nameTooLong: return "The preset file could not be written: the name is too long for a file name.";
        case morvast::PresetWriteProblem::nameNotText: return "The preset file could not be written: the name holds bytes that are no character.";
        case morvast::PresetWriteProblem::folderMissing: return "The preset file could not be written: the folder does not exist.";
        case morvast::PresetWriteProblem::folderNotWritable: return "The preset file could not be written: the folder is not writable.";
        case morvast::PresetWriteProblem::diskFull: return "The preset file could not be written: the disk is full.";
        case morvast::PresetWriteProblem::unknown: break;
    }
    return fileNotWritten;
}

// The plate covers its parent, the view, which stays 560 units high; with the drawer closed the
// window shows only its top 379 units, and the plate's card, centred in the whole view, would
// reach below the window with its keys. The plate is fitted to the part that is shown.
void fitPlateToWindow (vellun::PresetMetaPlate* plate, const MorvastEditor& editor)
{
    if (plate != nullptr)
        plate->setBounds (0, 0, juce::roundToInt ((float) MorvastEditor::logicalWidth / plateZoom),
                          juce::roundToInt ((float) editor.logicalHeight() / plateZoom));
}

morvast::PresetMeta metaOf (const juce::String& category, const juce::StringArray& tags, const juce::String& description)
{
    morvast::PresetMeta meta;
    meta.category = category;
    meta.tags = tags;
    meta.description = description;
    return meta;
}
} // namespace

void MorvastEditor::quickSave()
{
    switch (owner.platform.quickSave())
    {
        case morvast::PresetSaveResult::saved:
            rebuildBrowser();
            break;
        case morvast::PresetSaveResult::badName: // not a user preset, or its file is gone
        case morvast::PresetSaveResult::nameNotText: // a preset the list leaves out: saved under a new name
            showSaveAs();
            break;
        case morvast::PresetSaveResult::failed:
            showMessage (this, saveFailureMessage (morvast::userPresetFile (owner.platform.presetName())));
            break;
        case morvast::PresetSaveResult::nameTooLong: // an existing preset is saved whatever its name
        case morvast::PresetSaveResult::exists:      // cannot happen while overwriting
            break;
    }
}

void MorvastEditor::showSaveAs()
{
    const auto proposal = owner.platform.currentPresetFile();
    const vellun::PresetMetaPlate::Values initial { proposal.name, proposal.meta.category, proposal.meta.tags,
                                                    proposal.meta.description };

    juce::Component::SafePointer<MorvastEditor> safe (this);
    auto* plate = vellun::PresetMetaPlate::show (view, "Save preset", true, initial, morvast::ui::plateOptions(),
                                                 [safe] (const vellun::PresetMetaPlate::Values& values) {
                                                     if (auto* editor = safe.getComponent())
                                                         return editor->saveAsWith (values.name, values.category,
                                                                                    values.tags, values.description, false);
                                                     return true;
                                                 },
                                                 plateZoom);
    fitPlateToWindow (plate, *this);
}

bool MorvastEditor::saveAsWith (const juce::String& name, const juce::String& category, const juce::StringArray& tags,
                                const juce::String& description, bool overwrite)
{
    switch (owner.platform.saveUserPreset (name, metaOf (category, tags, description), overwrite))
    {
        case morvast::PresetSaveResult::saved:
            rebuildBrowser();
            return true;
        case morvast::PresetSaveResult::exists:
        {
            juce::Component::SafePointer<MorvastEditor> safe (this);
            const auto message = "A preset named \"" + morvast::userPresetNameFor (name) + "\" exists. Replace it?";
            keepAlert (vellun::askYesNo (this, &menuLook, "Save preset", message, "REPLACE", "CANCEL",
                                         [safe, name, category, tags, description] {
                                             if (auto* editor = safe.getComponent())
                                                 editor->saveAsWith (name, category, tags, description, true);
                                         }));
            return true; // the question takes over from the plate
        }
        case morvast::PresetSaveResult::badName:
            showMessage (this, "Please give the preset a name a file can have.");
            return false;
        case morvast::PresetSaveResult::nameTooLong:
            showMessage (this, nameTooLong);
            return false;
        case morvast::PresetSaveResult::nameNotText:
            showMessage (this, nameNotText);
            return false;
        case morvast::PresetSaveResult::failed:
            showMessage (this, saveFailureMessage (morvast::userPresetFile (morvast::userPresetNameFor (name))));
            return false;
    }
    return false;
}

void MorvastEditor::showEditMeta (const juce::String& name)
{
    const auto stored = morvast::readPresetFile (morvast::userPresetFile (name));
    if (! stored)
    {
        showMessage (this, "The preset file could not be read.");
        return;
    }

    const vellun::PresetMetaPlate::Values initial { name, stored->meta.category, stored->meta.tags,
                                                    stored->meta.description };

    juce::Component::SafePointer<MorvastEditor> safe (this);
    auto* plate = vellun::PresetMetaPlate::show (view, "Edit preset", false, initial, morvast::ui::plateOptions(),
                                                 [safe, name] (const vellun::PresetMetaPlate::Values& values) {
                                                     auto* editor = safe.getComponent();
                                                     if (editor == nullptr)
                                                         return true;
                                                     // The plate cannot rename: the values' name is not used.
                                                     const bool written = editor->owner.platform.editPresetMeta (
                                                         name, metaOf (values.category, values.tags, values.description));
                                                     editor->rebuildBrowser();
                                                     if (! written)
                                                         showMessage (editor, fileFailureMessage (morvast::userPresetFile (name)));
                                                     return written;
                                                 },
                                                 plateZoom);
    fitPlateToWindow (plate, *this);
}

namespace
{
// Where the preset file choosers start: the presets folder once it exists, else the documents.
juce::File chooserFolder()
{
    const auto folder = morvast::presetsFolder();
    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
        return folder;
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

const char* const presetFilePattern = "*.morvast36";

// The file browser inside the framework's own chooser dialog.
juce::FileBrowserComponent* findBrowserIn (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (child))
            return browser;
        if (auto* inside = findBrowserIn (*child))
            return inside;
    }
    return nullptr;
}

// The framework's own chooser dialog gives its text fields no limit, and a field lays out all
// the text it holds on every frame: a large paste would stall the host's window for seconds.
// Its file name box and the name box of its "New Folder" question take a file name as Linux
// file systems hold one (255 bytes), its folder box (a field only while it is being edited) a
// path as they take one (4095 bytes); all drop control characters as every field of the
// plug-in does.
constexpr int maxFileNameBytes = 255;
constexpr int maxPathBytes = 4095;

void limitNewFolderName (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        auto* button = dynamic_cast<juce::TextButton*> (child);
        if (button == nullptr || button->getButtonText() != TRANS ("New Folder"))
        {
            limitNewFolderName (*child);
            continue;
        }
        // The button's own action opens the question modally before it returns.
        button->onClick = [ask = button->onClick] {
            if (ask)
                ask();
            if (auto* question = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
                if (auto* name = question->getTextEditor ("Folder Name"))
                    vellun::FieldLimit::apply (*name, 0, maxFileNameBytes);
        };
    }
}

void limitChooserFields (juce::Component* modal)
{
    auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (modal);
    auto* browser = dialog != nullptr ? findBrowserIn (*dialog) : nullptr;
    if (browser == nullptr)
        return;
    limitNewFolderName (*dialog);
    for (auto* child : browser->getChildren())
    {
        if (auto* nameBox = dynamic_cast<juce::TextEditor*> (child))
            vellun::FieldLimit::apply (*nameBox, 0, maxFileNameBytes);
        if (auto* folderBox = dynamic_cast<juce::ComboBox*> (child))
            for (auto* part : folderBox->getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (part))
                    label->onEditorShow = [label] {
                        if (auto* field = label->getCurrentTextEditor())
                            vellun::FieldLimit::apply (*field, 0, maxPathBytes);
                    };
    }
}

// Writes the current setting to the file and rebuilds the open browser, whatever the outcome.
void writePresetFileFor (MorvastEditor& editor, const juce::File& file)
{
    if (! editor.owner.platform.savePresetFile (file))
        showMessage (&editor, fileFailureMessage (morvast::withPresetExtension (file)));
    editor.rebuildBrowser();
}
} // namespace

void MorvastEditor::loadPresetFile()
{
    fileChooser.reset();
    fileChooser = std::make_unique<juce::FileChooser> ("Load preset file", chooserFolder(), presetFilePattern);

    juce::Component::SafePointer<MorvastEditor> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe] (const juce::FileChooser& chooser) {
                                  auto* editor = safe.getComponent();
                                  const auto file = chooser.getResult();
                                  if (editor == nullptr || file.getFullPathName().isEmpty())
                                      return; // cancelled, or the editor is gone
                                  if (! editor->owner.platform.loadPresetFile (file))
                                      showMessage (editor, "This is not a MORVAST-36 preset file.");
                              });
    limitChooserFields (juce::Component::getCurrentlyModalComponent());
}

void MorvastEditor::savePresetFile()
{
    // The name becomes one file name in the start folder, never a path (getChildFile would read
    // a leading "~" as a home folder).
    const auto startFolder = chooserFolder();
    const auto proposed = morvast::fileInFolder (startFolder, morvast::presetFileNameFor (owner.platform.presetName()));
    fileChooser.reset();
    fileChooser = std::make_unique<juce::FileChooser> ("Save preset file", proposed, presetFilePattern);

    // The framework's own dialog (where the platform has none) reads a typed name starting with
    // "~" as a home folder; without such a user the name comes back at the file system's root, and
    // the folder the dialog showed is lost. That folder is read from the dialog itself when it
    // closes (it still exists while the chooser's callback runs); the start folder stands in when
    // it cannot be read.
    auto shownFolder = std::make_shared<juce::Component::SafePointer<juce::FileBrowserComponent>>();

    juce::Component::SafePointer<MorvastEditor> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safe, startFolder, shownFolder] (const juce::FileChooser& chooser) {
                                  auto* editor = safe.getComponent();
                                  const auto asked = chooser.getResult();
                                  auto file = asked;
                                  if (editor == nullptr || file.getFullPathName().isEmpty())
                                      return;
                                 #if ! JUCE_WINDOWS
                                  if (! file.getFullPathName().startsWithChar ('/')
                                      || (file.getFileName().startsWithChar ('~')
                                          && file.getParentDirectory() == juce::File ("/")))
                                  {
                                      const auto* shown = shownFolder->getComponent();
                                      file = morvast::fileInFolder (shown != nullptr ? shown->getRoot() : startFolder,
                                                                    file.getFileName());
                                  }
                                 #endif

                                  // The dialog asked about the file as typed; a file the preset
                                  // extension or the folder above turns it into is another one,
                                  // and may exist.
                                  const auto target = morvast::withPresetExtension (file);
                                  if (target != asked && target.exists())
                                  {
                                      juce::Component::SafePointer<MorvastEditor> again (editor);
                                      editor->keepAlert (vellun::askYesNo (
                                          editor, &editor->menuLook, "Save preset file",
                                          "A file named \"" + target.getFileName() + "\" exists. Replace it?", "REPLACE",
                                          "CANCEL", [again, target] {
                                              if (auto* e = again.getComponent())
                                                  writePresetFileFor (*e, target);
                                          }));
                                      return;
                                  }
                                  writePresetFileFor (*editor, file);
                              });
    if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()))
        *shownFolder = findBrowserIn (*dialog);
    limitChooserFields (juce::Component::getCurrentlyModalComponent());
}
