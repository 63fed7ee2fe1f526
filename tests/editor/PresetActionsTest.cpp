// The editor's preset actions on a real processor and editor in a fresh temporary home: the
// preset browser in the overlay, quick save, save as with its confirmation and its failures,
// metadata edits, loading and saving preset files through the file choosers, and what a paste
// from another program brings into the plate. Alerts and the choosers' dialogs go on the
// desktop, so these cases need an X display.
#include "support/OddFolderEntries.h"
#include "support/OutsideText.h"
#include "support/OtherXClient.h"
#include "support/PasteCost.h"
#include "support/TemporaryHome.h"
#include "support/WindowManagerAtoms.h"
#include "editor/MorvastEditor.h"
#include "kit/services/Settings.h"
#include "kit/services/TextRules.h"
#include "kit/ui/Alerts.h"
#include "kit/ui/PresetBrowser.h"
#include "kit/ui/PresetPlate.h"
#include "processor/FactoryPresets.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/PresetFile.h"
#include "processor/PresetLists.h"
#include "support/MessageLoop.h"
#include "support/ModalAlerts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace morvast;

namespace vellun
{
// Reads what the plate shows: its chips (the tags it holds) and the hint beside its tag entry.
struct PresetMetaPlateProbe
{
    static const juce::StringArray& tags (const PresetMetaPlate& p) { return p.tags; }
    static juce::String entryHint (const PresetMetaPlate& p) { return p.entryHint(); }
    static juce::Rectangle<float> tagsField (const PresetMetaPlate& p) { return p.tagsField(); }
};
} // namespace vellun

namespace
{
using morvast::test::modalAlert;
using morvast::test::pump;
using morvast::test::pumpPastPosted;
using morvast::test::pumpUntil;

template <typename Type>
Type* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child))
            return found;
        if (auto* deeper = findChild<Type> (*child))
            return deeper;
    }
    return nullptr;
}

juce::TextButton* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* deeper = findButton (*child, text))
            return deeper;
    }
    return nullptr;
}

juce::AlertWindow* currentQuestion()
{
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}

juce::FileChooserDialogBox* currentChooser()
{
    return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
}

class PresetActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        ASSERT_TRUE (presetsFolder().isAChildOf (home.root));
        vellun::settings::properties().setValue ("checkForUpdates", false); // no network from the editor
        editor = std::make_unique<MorvastEditor> (processor);
    }

    void TearDown() override
    {
        if (auto* modal = juce::ModalComponentManager::getInstance())
            modal->cancelAllModalComponents();
        editor.reset();
        pump (30);
    }

    // The open plate, if any (a closing plate hides itself before it goes).
    vellun::PresetMetaPlate* plate() const
    {
        for (auto* child : editor->view.getChildren())
            if (auto* p = dynamic_cast<vellun::PresetMetaPlate*> (child); p != nullptr && p->isVisible())
                return p;
        return nullptr;
    }

    // The plate's text fields in order: name, description, tag entry.
    static juce::TextEditor& field (vellun::PresetMetaPlate& p, int index)
    {
        juce::Array<juce::TextEditor*> boxes;
        for (auto* child : p.getChildren())
            if (auto* box = dynamic_cast<juce::TextEditor*> (child))
                boxes.add (box);
        return *boxes[index];
    }

    // Opens the plate's tag entry as a click on its tags field does; returns the entry.
    juce::TextEditor& openTagEntry (vellun::PresetMetaPlate& p)
    {
        const auto at = vellun::PresetMetaPlateProbe::tagsField (p).getCentre();
        const auto now = juce::Time::getCurrentTime();
        p.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                       juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                       0.0f, 0.0f, 0.0f, 0.0f, &p, &p, now, at, now, 1, false));
        auto& entry = field (p, 2);
        EXPECT_TRUE (entry.isVisible());
        return entry;
    }

    // Ctrl+V in a text field, as the user presses it.
    static void paste (juce::TextEditor& box)
    {
        EXPECT_TRUE (box.keyPressed (juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0)));
        EXPECT_TRUE (pumpPastPosted());
    }

    // Types a name into the open save-as plate and presses SAVE (Return).
    void saveAs (const juce::String& name, int categoryIndex = -1, const juce::String& description = {})
    {
        auto* p = plate();
        ASSERT_NE (p, nullptr);
        field (*p, 0).setText (name, false);
        if (categoryIndex >= 0)
            p->setCategoryIndex (categoryIndex);
        if (description.isNotEmpty())
            field (*p, 1).setText (description, false);
        p->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pump (20);
    }

    // Answers the modal alert with its first (yes, OK) or second button; returns the alert's
    // title and message as the window describes itself ("title. message").
    juce::String answerAlert (int button)
    {
        juce::Component::SafePointer<juce::AlertWindow> alert (modalAlert());
        if (alert == nullptr)
            return "<no alert>";
        const auto text = alert->getDescription();
        alert->getButton (button)->triggerClick();
        // The click arrives on a later turn of the message loop; the box's answer runs just before
        // the box goes. What the answer posted has its turn before the test looks on.
        EXPECT_TRUE (pumpUntil ([&alert] { return alert == nullptr; })) << "the box is still open";
        EXPECT_TRUE (pumpPastPosted());
        return text;
    }

    // Answers the modal alert with its first button, then the one that follows it, if any.
    juce::String answerTwoAlerts()
    {
        const auto first = answerAlert (0);
        const auto second = answerAlert (0);
        return first + " | " + second;
    }

    juce::File writeUserPreset (const juce::String& name, double threshold, const juce::String& category = "Keys")
    {
        presetsFolder().createDirectory();
        PresetFile record;
        record.name = name;
        record.meta.category = category;
        record.meta.tags = { "soft" };
        record.meta.description = "Stored words";
        record.values.set (ids::threshold, threshold);
        const auto file = userPresetFile (name);
        EXPECT_TRUE (writePresetFile (file, record));
        return file;
    }

    static double storedThreshold (const juce::File& file)
    {
        const auto record = readPresetFile (file);
        return record ? (double) record->values.getWithDefault (ids::threshold, 999.0) : 999.0;
    }

    void setThreshold (float value)
    {
        auto* p = processor.parameters.getParameter (ids::threshold);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    void load (const juce::String& userName)
    {
        ASSERT_TRUE (processor.platform.loadUserPreset (userName));
        processor.platform.runPendingJobs();
    }

    bool browserLists (bool user, const juce::String& name) const
    {
        if (editor->browser == nullptr)
            return false;
        for (const auto& item : editor->browser->getItems())
            if (item.user == user && item.name == name)
                return true;
        return false;
    }

    // Closes the chooser's dialog with this result and runs the message loop until the dialog
    // has gone: the chooser's callback runs just before that, on a later turn of the loop.
    static void finish (juce::FileChooserDialogBox& dialog, int result)
    {
        juce::Component::SafePointer<juce::Component> shown (&dialog);
        dialog.exitModalState (result);
        EXPECT_TRUE (pumpUntil ([&shown] { return shown == nullptr; })) << "the chooser's dialog is still open";
    }

    // Closes the chooser's dialog as if the user chose this file (an empty file: cancelled).
    static void choose (const juce::File& file)
    {
        auto* dialog = currentChooser();
        ASSERT_NE (dialog, nullptr);
        if (file != juce::File())
            findChild<juce::FileBrowserComponent> (*dialog)->setFileName (file.getFullPathName());
        finish (*dialog, file == juce::File() ? 0 : 1);
    }

    // Runs the entry of the row menu of a user preset the open browser lists.
    bool runRowEntry (const juce::String& name, const juce::String& entry)
    {
        const auto items = editor->browser->getItems();
        for (const auto& item : items)
        {
            if (! item.user || item.name != name)
                continue;
            const auto menu = editor->browser->rowMenu (item);
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            {
                if (it.getItem().text == entry && it.getItem().action != nullptr)
                {
                    it.getItem().action();
                    return true;
                }
            }
        }
        return false;
    }

    // Renames a listed user preset in the open browser's rename box; returns what the boxes said
    // (the rename box, then the message after it, if any).
    juce::String renameTo (const juce::String& from, const juce::String& to)
    {
        if (! runRowEntry (from, "Rename..."))
            return "<not listed>";
        auto* dialog = modalAlert();
        if (dialog == nullptr || dialog->getName() != "Rename preset")
            return "<no dialog>";
        dialog->getTextEditor ("name")->setText (to);
        return answerTwoAlerts();
    }

    morvast::test::TemporaryHome home;
    MorvastProcessor processor;
    std::unique_ptr<MorvastEditor> editor;
};
} // namespace

//==================================================================================================
TEST_F (PresetActions, BrowserOpensOnceAtTheSizeOfTheDrawerStateAndClosesLater)
{
    for (const auto& [open, width] : { std::pair { true, 1120 }, std::pair { false, 1465 } })
    {
        editor->panel.setDrawerOpen (open, false);
        editor->showPresetBrowser (true);
        auto* browser = editor->browser;
        ASSERT_NE (browser, nullptr);
        ASSERT_NE (editor->overlay, nullptr);
        EXPECT_EQ (editor->overlay->getContent(), browser);
        EXPECT_EQ (browser->getWidth(), width) << open;
        EXPECT_EQ (browser->getHeight(), 560);
        EXPECT_EQ (browser->getSelectedKey(), "F:Default");

        editor->showPresetBrowser (true); // already open: the same browser stays
        EXPECT_EQ (editor->browser, browser);
        editor->showPresetBrowser (false);
        EXPECT_EQ (editor->browser, nullptr);
        EXPECT_EQ (editor->overlay, nullptr);
    }

    // The browser's own close request runs later, and only while a browser is open.
    editor->showPresetBrowser (true);
    juce::Component::SafePointer<vellun::PresetBrowser> browser (editor->browser);
    editor->browser->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_NE (browser, nullptr);
    pumpUntil ([&browser] { return browser == nullptr; });
    EXPECT_EQ (browser, nullptr);
    EXPECT_EQ (editor->browser, nullptr);
}

TEST_F (PresetActions, PlateCardStaysInsideTheWindowInBothDrawerStates)
{
    // The plate's card is 480 x 296, drawn 10/9 larger and centred in the plate; with the drawer
    // closed the window shows only the top 379 units of the view, so the card must centre there.
    for (const bool open : { true, false })
    {
        SCOPED_TRACE (open ? "drawer open" : "drawer closed");
        editor->panel.setDrawerOpen (open, false);
        const float height = (float) editor->logicalHeight();
        for (const bool saveAs : { true, false })
        {
            if (saveAs)
                editor->showSaveAs();
            else
            {
                writeUserPreset ("Keys", -12.0);
                editor->showEditMeta ("Keys");
            }
            auto* p = plate();
            ASSERT_NE (p, nullptr);
            const auto centre = editor->view.getLocalPoint (p, juce::Point<float> ((float) p->getWidth() / 2.0f,
                                                                                  (float) p->getHeight() / 2.0f));
            EXPECT_NEAR (centre.x, 500.0f, 1.0f);
            EXPECT_NEAR (centre.y, height / 2.0f, 1.0f);
            EXPECT_LE (centre.y + 148.0f * 10.0f / 9.0f, height);
            p->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
            pump (20);
            EXPECT_EQ (plate(), nullptr);
        }
    }
}

TEST_F (PresetActions, BrowserMembersLoadKeepOpenAndOpenThePlates)
{
    writeUserPreset ("Mine", -14.0);
    editor->showPresetBrowser (true);
    auto* browser = editor->browser;
    ASSERT_NE (browser, nullptr);
    ASSERT_TRUE (browserLists (true, "Mine"));

    // KEEP OPEN writes the setting, which the browser reads back.
    EXPECT_FALSE (vellun::settings::properties().getBoolValue ("presetKeepOpen", false));
    auto* keepOpenKey = [&]() -> juce::Button* {
        for (auto* child : browser->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == "KEEP OPEN")
                return b;
        return nullptr;
    }();
    ASSERT_NE (keepOpenKey, nullptr);
    keepOpenKey->triggerClick(); // the click arrives on a later turn of the message loop
    EXPECT_TRUE (pumpUntil ([] { return vellun::settings::properties().getBoolValue ("presetKeepOpen", false); }));

    // With keep-open on, the arrow keys load the next row and the browser stays open.
    const auto& bank = factoryPresets();
    browser->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    processor.platform.runPendingJobs();
    ASSERT_TRUE (pumpPastPosted()); // a close request the browser posted would have arrived
    EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { bank[1].name, PresetSource::factory, 0 }));
    EXPECT_EQ (editor->browser, browser);

    // SAVE AS... in the browser opens the save plate; the edit plate shows a stored preset.
    for (auto* child : browser->getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == "SAVE AS...")
            b->triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return plate() != nullptr; })) << "the click opens the plate";
    EXPECT_FALSE (field (*plate(), 0).isReadOnly());
    EXPECT_EQ (field (*plate(), 0).getText(), bank[1].name);
    plate()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pump (20);
    ASSERT_EQ (plate(), nullptr);

    editor->showEditMeta ("Mine");
    ASSERT_NE (plate(), nullptr);
    EXPECT_TRUE (field (*plate(), 0).isReadOnly());
    EXPECT_EQ (field (*plate(), 0).getText(), "Mine");
    EXPECT_EQ (field (*plate(), 1).getText(), "Stored words");
}

// A host may close the plug-in window while the browser asks to rename or delete a preset: both
// boxes go with the window without doing what they ask, and a box that another part of the
// process opened stays.
TEST_F (PresetActions, BrowserBoxesCloseWithTheEditorWithoutTheirAction)
{
    const auto file = writeUserPreset ("Mine", -14.0);
    juce::Component::SafePointer<juce::AlertWindow> others (vellun::showMessage (nullptr, nullptr, "Other", "Stays open."));
    editor->showPresetBrowser (true);
    ASSERT_NE (editor->browser, nullptr);
    ASSERT_TRUE (browserLists (true, "Mine"));

    std::vector<juce::Component::SafePointer<juce::AlertWindow>> boxes;
    for (const auto& item : editor->browser->getItems())
    {
        if (! item.user || item.name != "Mine")
            continue;
        const auto menu = editor->browser->rowMenu (item);
        for (const char* row : { "Rename...", "Delete..." })
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                if (it.getItem().text == row)
                {
                    it.getItem().action();
                    boxes.emplace_back (modalAlert());
                }
    }
    ASSERT_EQ (boxes.size(), 2u);
    ASSERT_NE (boxes[0], nullptr);
    ASSERT_NE (boxes[1], nullptr);
    EXPECT_EQ (boxes[0]->getName(), "Rename preset");
    EXPECT_EQ (boxes[1]->getName(), "Delete preset");
    boxes[0]->getTextEditor ("name")->setText ("Renamed");

    editor.reset();
    ASSERT_TRUE (pumpPastPosted()); // the cancelled boxes' answers have arrived
    EXPECT_EQ (boxes[0], nullptr);
    EXPECT_EQ (boxes[1], nullptr);
    ASSERT_NE (others, nullptr);
    EXPECT_EQ (modalAlert(), others.getComponent());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_FALSE (userPresetFile ("Renamed").exists());
}

// A presets folder that holds a file whose name is not UTF-8 (the framework once wrote past the
// room of such a name as it listed the folder): the browser opens and lists the presets beside it
// once each, under their own names, and the arrows step through those and nothing else.
TEST_F (PresetActions, FilesWhoseNamesAreNotUtf8StayOutOfTheBrowserAndTheArrows)
{
    const auto lastFactory = factoryPresets().back().name;
    const std::string extension (presetFileExtension);

    for (const auto& c : morvast::test::nonUtf8Names())
    {
        SCOPED_TRACE (c.shape);
        ASSERT_TRUE (presetsFolder().deleteRecursively());
        morvast::test::RawNamedFiles oddFiles;
        juce::MemoryBlock bytes;
        const auto scratch = writeUserPreset ("Scratch", -30.0);
        ASSERT_TRUE (scratch.loadFileAsData (bytes));
        ASSERT_TRUE (scratch.deleteFile());
        ASSERT_TRUE (oddFiles.write (presetsFolder(), c.stem + extension, bytes));
        juce::StringArray users;
        if (! c.twin.empty())
        {
            users.add (juce::String::fromUTF8 (c.twin.data(), (int) c.twin.size()));
            writeUserPreset (users[0], -20.0);
        }
        users.add ("Alpha");
        writeUserPreset ("Alpha", -11.0);

        editor->showPresetBrowser (true);
        ASSERT_NE (editor->browser, nullptr);
        juce::StringArray listed;
        for (const auto& item : editor->browser->getItems())
            if (item.user)
                listed.add (item.name);
        EXPECT_EQ (listed.joinIntoString (" | "), users.joinIntoString (" | "));
        editor->showPresetBrowser (false);

        // From the last factory preset forward through the user presets to "Default", then back.
        juce::StringArray expected, landed; // each as its preset key
        for (const auto& name : users)
            expected.add (presetKey (true, name));
        expected.add (presetKey (false, "Default"));
        for (int i = users.size(); --i >= 0;)
            expected.add (presetKey (true, users[i]));
        expected.add (presetKey (false, lastFactory));

        processor.platform.setIdentity ({ lastFactory, PresetSource::factory, 0 }, false);
        for (const auto* arrow : { &editor->topBar.onNext, &editor->topBar.onPrev })
            for (int i = 0; i <= users.size(); ++i)
            {
                (*arrow)();
                processor.platform.runPendingJobs();
                const auto identity = processor.platform.getIdentity();
                landed.add (presetKey (identity.source == PresetSource::user, identity.name));
            }
        EXPECT_EQ (landed.joinIntoString (" | "), expected.joinIntoString (" | "));
    }
}

TEST_F (PresetActions, QuickSaveRewritesTheCurrentUserPresetOrOpensSaveAs)
{
    // "Default" proposes "My preset"; another factory preset its own name and metadata.
    editor->quickSave();
    ASSERT_NE (plate(), nullptr);
    EXPECT_EQ (field (*plate(), 0).getText(), "My preset");
    plate()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pump (20);

    const auto& preset = factoryPresets()[20];
    processor.platform.loadFactoryPreset (preset.name);
    processor.platform.runPendingJobs();
    editor->quickSave();
    ASSERT_NE (plate(), nullptr);
    EXPECT_EQ (field (*plate(), 0).getText(), preset.name);
    EXPECT_EQ (field (*plate(), 1).getText(), preset.description);
    plate()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pump (20);

    // A user preset is rewritten in place with the current values and its own metadata.
    const auto file = writeUserPreset ("Mine", -14.0, "Vocals");
    load ("Mine");
    setThreshold (-30.0f);
    editor->showPresetBrowser (true);
    editor->quickSave();
    EXPECT_EQ (plate(), nullptr);
    EXPECT_EQ (modalAlert(), nullptr);
    EXPECT_NEAR (storedThreshold (file), -30.0, 1.0e-3);
    EXPECT_EQ (readPresetFile (file)->meta.category, "Vocals");
    EXPECT_EQ (readPresetFile (file)->meta.description, "Stored words");

    // Its file gone meanwhile: the plate, and no file made behind the user's back.
    ASSERT_TRUE (file.deleteFile());
    editor->quickSave();
    ASSERT_NE (plate(), nullptr);
    EXPECT_EQ (field (*plate(), 0).getText(), "Mine");
    EXPECT_FALSE (file.exists());
    plate()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pump (20);

    // A preset file from elsewhere is not saved in place either.
    const auto elsewhere = home.root.getChildFile (juce::String ("Outside") + presetFileExtension);
    ASSERT_TRUE (writeUserPreset ("Outside", -8.0).moveFileTo (elsewhere));
    ASSERT_TRUE (processor.platform.loadPresetFile (elsewhere));
    processor.platform.runPendingJobs();
    editor->quickSave();
    ASSERT_NE (plate(), nullptr);
    EXPECT_EQ (field (*plate(), 0).getText(), "Outside");
    EXPECT_FALSE (userPresetFile ("Outside").exists());
}

TEST_F (PresetActions, SaveAsMakesTheNewPresetCurrentAndListsIt)
{
    editor->showPresetBrowser (true);
    setThreshold (-17.0f);
    editor->showSaveAs();
    saveAs ("Fresh", 3, "Bright and quick");

    EXPECT_EQ (plate(), nullptr);
    EXPECT_EQ (modalAlert(), nullptr);
    const auto record = readPresetFile (userPresetFile ("Fresh"));
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->meta.category, "Bass"); // "User" comes first in the plate's list
    EXPECT_EQ (record->meta.description, "Bright and quick");
    EXPECT_NEAR ((double) record->values.getWithDefault (ids::threshold, 0.0), -17.0, 1.0e-3);
    EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { "Fresh", PresetSource::user, 0 }));
    EXPECT_TRUE (browserLists (true, "Fresh"));
}

TEST_F (PresetActions, SaveAsOverAnExistingNameAsksFirst)
{
    const auto file = writeUserPreset ("Taken", -5.0, "Drums");
    setThreshold (-20.0f);

    // CANCEL leaves the file and the current preset alone, and the plate stays closed.
    editor->showSaveAs();
    saveAs (" Ta:ken ");
    EXPECT_EQ (plate(), nullptr);
    ASSERT_NE (modalAlert(), nullptr);
    EXPECT_EQ (&modalAlert()->getLookAndFeel(), &editor->menuLook);
    EXPECT_EQ (modalAlert()->getButton (0)->getButtonText(), "REPLACE");
    EXPECT_EQ (modalAlert()->getButton (1)->getButtonText(), "CANCEL");
    EXPECT_EQ (answerAlert (1), "Save preset. A preset named \"Taken\" exists. Replace it?");
    EXPECT_EQ (plate(), nullptr);
    EXPECT_NEAR (storedThreshold (file), -5.0, 1.0e-3);
    EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { "Default", PresetSource::factory, 0 }));

    // REPLACE rewrites it with the current values and the plate's metadata.
    editor->showPresetBrowser (true);
    editor->showSaveAs();
    saveAs ("Taken", 2, "Replaced words");
    EXPECT_EQ (answerAlert (0), "Save preset. A preset named \"Taken\" exists. Replace it?");
    EXPECT_NEAR (storedThreshold (file), -20.0, 1.0e-3);
    EXPECT_EQ (readPresetFile (file)->meta.category, "Drums");
    EXPECT_EQ (readPresetFile (file)->meta.description, "Replaced words");
    EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { "Taken", PresetSource::user, 0 }));
    EXPECT_EQ (modalAlert(), nullptr);
}

TEST_F (PresetActions, SaveAsFailuresAreReportedAndWriteNothing)
{
    // The plate stays open with what was typed, so the name can be mended.
    editor->showSaveAs();
    for (const char* name : { "...", "CON", "nul.txt" })
    {
        saveAs (name);
        EXPECT_EQ (answerAlert (0), "MORVAST-36. Please give the preset a name a file can have.") << name;
        EXPECT_EQ (listUserPresetFiles().size(), 0) << name;
        ASSERT_NE (plate(), nullptr) << name;
        EXPECT_EQ (field (*plate(), 0).getText(), name);
    }
    plate()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pump (20);

    // A name too long for a file name is refused before anything is written, and says so.
    const auto longName = juce::String::repeatedString (juce::String::fromUTF8 ("\xE3\x83\xBC"), 100); // 300 bytes
    editor->showSaveAs();
    saveAs (longName);
    EXPECT_EQ (answerAlert (0), "MORVAST-36. The preset could not be saved: the name is too long for a file name.");
    EXPECT_EQ (listUserPresetFiles().size(), 0);
    ASSERT_NE (plate(), nullptr);
    EXPECT_EQ (field (*plate(), 0).getText(), longName);
    plate()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pump (20);

    // A file where the presets folder should be: nothing can be written there.
    ASSERT_TRUE (presetsFolder().replaceWithText ("in the way"));
    editor->showSaveAs();
    saveAs ("Fine name", -1, "Typed words");
    EXPECT_EQ (answerAlert (0), "MORVAST-36. The preset could not be saved: the presets folder is not writable.");
    EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { "Default", PresetSource::factory, 0 }));
    ASSERT_NE (plate(), nullptr);
    EXPECT_EQ (field (*plate(), 1).getText(), "Typed words");

    // Once the folder can be made, the same plate saves.
    ASSERT_TRUE (presetsFolder().deleteFile());
    plate()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (20);
    EXPECT_EQ (plate(), nullptr);
    EXPECT_EQ (modalAlert(), nullptr);
    EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { "Fine name", PresetSource::user, 0 }));
}

TEST_F (PresetActions, EditMetaKeepsNameAndValuesAndRefreshesTheBrowser)
{
    const auto file = writeUserPreset ("Mine", -14.0, "Keys");
    editor->showPresetBrowser (true);

    editor->showEditMeta ("Mine");
    auto* p = plate();
    ASSERT_NE (p, nullptr);
    field (*p, 0).setText ("Ignored", false); // read-only on screen; the name is never used
    p->setCategoryIndex (1);
    field (*p, 1).setText ("New words", false);
    p->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (20);

    EXPECT_EQ (plate(), nullptr);
    EXPECT_FALSE (userPresetFile ("Ignored").exists());
    const auto record = readPresetFile (file);
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->name, "Mine");
    EXPECT_EQ (record->meta.category, "Vocals");
    EXPECT_EQ (record->meta.description, "New words");
    EXPECT_NEAR ((double) record->values.getWithDefault (ids::threshold, 0.0), -14.0, 1.0e-3);

    ASSERT_NE (editor->browser, nullptr);
    bool shown = false;
    for (const auto& item : editor->browser->getItems())
        shown = shown || (item.user && item.name == "Mine" && item.category == "Vocals");
    EXPECT_TRUE (shown);

    // A preset whose file does not read opens no plate, and says so.
    editor->showEditMeta ("Missing");
    EXPECT_EQ (plate(), nullptr);
    EXPECT_EQ (answerAlert (0), "MORVAST-36. The preset file could not be read.");
}

// Tags entered one by one on the plate, as save-as and as a metadata edit, come back from the
// file as they were entered (a double quote, which the file's tag text cannot carry, dropped),
// and no more of them than the file carries.
TEST_F (PresetActions, TagsEnteredOneByOneComeBackFromTheFileAsEntered)
{
    juce::StringArray manyEntries, manyTags;
    for (int entry = 0; entry < 30; ++entry)
    {
        juce::StringArray ten;
        for (int i = 0; i < 10; ++i)
            ten.add ("t" + juce::String (entry * 10 + i));
        manyEntries.add (ten.joinIntoString (", "));
        manyTags.addArray (ten);
    }
    struct Case
    {
        const char* what;
        juce::StringArray entries;
        juce::StringArray tags; // after the tags the plate opened with
    };
    const Case cases[] {
        { "a quote closing the first tag", { "rock\"", "pop" }, { "rock", "pop" } },
        { "a quote opening the first tag", { "\"a", "b", "c" }, { "a", "b", "c" } },
        { "300 tags in 30 entries", manyEntries, manyTags },
    };
    const auto storedTags = [] (const juce::File& file) {
        const auto record = readPresetFile (file);
        return record ? record->meta.tags : juce::StringArray { "<unreadable>" };
    };
    // The pieces of the file's tag text: each tag the file holds, as many as it reads back.
    const auto piecesInFile = [] (const juce::File& file) {
        const auto xml = juce::XmlDocument::parse (file);
        return xml != nullptr ? juce::StringArray::fromTokens (xml->getStringAttribute ("presetTags"), ",", "\"").size() : -1;
    };
    const auto expectedAfter = [] (juce::StringArray tags, const juce::StringArray& added) {
        for (const auto& tag : added)
            tags.addIfNotAlreadyThere (tag);
        tags.removeRange (maxPresetTags, tags.size());
        return tags;
    };

    int round = 0;
    for (const auto& c : cases)
    {
        // Save as: the plate opens with the current preset's tags.
        const auto name = "Entered " + juce::String (++round);
        const auto before = processor.platform.currentPresetFile().meta.tags;
        editor->showSaveAs();
        ASSERT_NE (plate(), nullptr) << c.what;
        for (const auto& entry : c.entries)
            plate()->addTags (entry);
        const auto expected = expectedAfter (before, c.tags);
        // The chips show what is stored; at the limit, the entry's hint says that no more fit.
        EXPECT_EQ (vellun::PresetMetaPlateProbe::tags (*plate()), expected) << c.what << " (save as, chips)";
        EXPECT_EQ (vellun::PresetMetaPlateProbe::entryHint (*plate()),
                   expected.size() == maxPresetTags ? juce::String (maxPresetTags) + " TAGS AT MOST" : juce::String())
            << c.what;
        saveAs (name);
        ASSERT_EQ (plate(), nullptr) << c.what;
        const auto saved = userPresetFile (name);
        EXPECT_EQ (storedTags (saved), expected) << c.what << " (save as): " << storedTags (saved).joinIntoString ("|");
        EXPECT_EQ (piecesInFile (saved), expected.size()) << c.what << " (save as)";

        // A metadata edit of a preset tagged "soft".
        const auto edited = writeUserPreset ("Edited " + juce::String (round), -14.0);
        editor->showEditMeta ("Edited " + juce::String (round));
        ASSERT_NE (plate(), nullptr) << c.what;
        for (const auto& entry : c.entries)
            plate()->addTags (entry);
        EXPECT_EQ (vellun::PresetMetaPlateProbe::tags (*plate()), expectedAfter ({ "soft" }, c.tags)) << c.what << " (edit, chips)";
        plate()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pump (20);
        ASSERT_EQ (plate(), nullptr) << c.what;
        const auto editedExpected = expectedAfter ({ "soft" }, c.tags);
        EXPECT_EQ (storedTags (edited), editedExpected) << c.what << " (edit): " << storedTags (edited).joinIntoString ("|");
        EXPECT_EQ (piecesInFile (edited), editedExpected.size()) << c.what << " (edit)";
    }
}

// A metadata edit of a preset whose value lies halfway between two floats keeps the float the
// parameter takes from it.
TEST_F (PresetActions, AMetadataEditKeepsTheFloatOfAValueBetweenFloats)
{
    const auto halfway = -0.5 * (14.0 + (double) std::nextafter (14.0f, 15.0f)); // the tie goes to -14
    char text[64];
    std::snprintf (text, sizeof (text), "%.17g", halfway);
    presetsFolder().createDirectory();
    const auto file = userPresetFile ("Half");
    ASSERT_TRUE (file.replaceWithText ("<MORVASTPRESET threshold=\"" + juce::String (text)
                                       + "\" presetName=\"Half\" presetCategory=\"Keys\" presetTags=\"soft\" presetDescription=\"d\"/>"));
    ASSERT_EQ (storedThreshold (file), halfway);

    editor->showEditMeta ("Half");
    ASSERT_NE (plate(), nullptr);
    plate()->setCategoryIndex (1);
    plate()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (20);
    ASSERT_EQ (plate(), nullptr);
    EXPECT_EQ (readPresetFile (file)->meta.category, "Vocals");
    EXPECT_EQ ((float) storedThreshold (file), (float) halfway) << "written as " << storedThreshold (file);
}

TEST_F (PresetActions, AMetadataEditThatCannotBeWrittenIsToldAndKeepsThePlate)
{
    // A name that only a file manager gives: it can be edited like any other.
    const auto file = writeUserPreset ("Kick #1", -14.0, "Keys");
    ASSERT_TRUE (file.existsAsFile());
    const auto stored = file.loadFileAsString();
    editor->showEditMeta ("Kick #1");
    ASSERT_NE (plate(), nullptr);
    EXPECT_EQ (field (*plate(), 0).getText(), "Kick #1");
    field (*plate(), 1).setText ("New words", false);

    // The file is replaced by a folder that is not empty: nothing can be written in its place.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.getChildFile ("inside").create().wasOk());
    plate()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (20);
    EXPECT_EQ (answerAlert (0), "MORVAST-36. The preset file could not be written.");
    ASSERT_NE (plate(), nullptr);
    EXPECT_EQ (field (*plate(), 1).getText(), "New words");

    // With the file back, the same plate writes it and closes.
    ASSERT_TRUE (file.deleteRecursively());
    ASSERT_TRUE (file.replaceWithText (stored));
    plate()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (20);
    EXPECT_EQ (plate(), nullptr);
    EXPECT_EQ (modalAlert(), nullptr);
    EXPECT_EQ (readPresetFile (file)->meta.description, "New words");
}

TEST_F (PresetActions, RefusedRenamesAndDeletesInTheBrowserAreTold)
{
    writeUserPreset ("Kick #1", -14.0);
    writeUserPreset ("Taken", -12.0);
    writeUserPreset ("Damaged", -11.0);
    const auto gone = writeUserPreset ("Gone", -10.0);
    editor->showPresetBrowser (true);
    ASSERT_NE (editor->browser, nullptr);

    struct Case { juce::String from, to; const char* told; };
    const Case cases[] {
        { "Gone", "Elsewhere", "MORVAST-36. The preset could not be renamed." }, // first: still listed
        { "Kick #1", "Taken", "MORVAST-36. A preset named \"Taken\" exists already." },
        { "Kick #1", "...", "MORVAST-36. Please give the preset a name a file can have." },
        { "Kick #1", juce::String::repeatedString (juce::String::fromUTF8 ("\xE3\x83\xBC"), 100),
          "MORVAST-36. The preset could not be renamed: the name is too long for a file name." },
    };
    ASSERT_TRUE (gone.deleteFile()); // after the browser listed it
    for (const auto& c : cases)
        EXPECT_EQ (renameTo (c.from, c.to), juce::String ("Rename preset. New name: | ") + c.told) << c.from << " -> " << c.to;

    // A file damaged after the browser listed it: the rename says so and changes nothing.
    editor->rebuildBrowser();
    const auto damaged = userPresetFile ("Damaged");
    ASSERT_TRUE (damaged.replaceWithText ("<MORVASTPRESET threshold="));
    EXPECT_EQ (renameTo ("Damaged", "Mended"),
               "Rename preset. New name: | MORVAST-36. The preset could not be renamed: its file is damaged.");
    EXPECT_EQ (damaged.loadFileAsString(), "<MORVASTPRESET threshold=");
    EXPECT_FALSE (userPresetFile ("Mended").exists());
    EXPECT_TRUE (userPresetFile ("Kick #1").existsAsFile());
    EXPECT_NEAR (storedThreshold (userPresetFile ("Taken")), -12.0, 1.0e-3);

    // A rename that works tells nothing.
    EXPECT_EQ (renameTo ("Kick #1", "Kick #2"), "Rename preset. New name: | <no alert>");
    EXPECT_TRUE (userPresetFile ("Kick 2").existsAsFile());

    // Deleting: a file gone meanwhile is told; one that is there goes without a word.
    ASSERT_TRUE (writePresetFile (gone, {}));
    editor->rebuildBrowser();
    ASSERT_TRUE (gone.deleteFile());
    ASSERT_TRUE (runRowEntry ("Gone", "Delete..."));
    EXPECT_EQ (answerTwoAlerts(),
               "Delete preset. Move \"Gone\" to the recycle bin? | MORVAST-36. The preset could not be deleted.");
    ASSERT_TRUE (runRowEntry ("Kick 2", "Delete..."));
    EXPECT_EQ (answerTwoAlerts(), "Delete preset. Move \"Kick 2\" to the recycle bin? | <no alert>");
    EXPECT_FALSE (userPresetFile ("Kick 2").exists());
}

TEST_F (PresetActions, PresetFilesLoadAndSaveAnywhere)
{
    // A preset loaded from elsewhere with a name no file can carry as it stands.
    const auto outside = home.root.getChildFile ("outside");
    outside.createDirectory();
    PresetFile record;
    record.name = "Mix: Bus/2";
    record.values.set (ids::threshold, -9.0);
    const auto source = outside.getChildFile (juce::String ("source") + presetFileExtension);
    ASSERT_TRUE (writePresetFile (source, record));

    // Without a presets folder the load chooser starts in the documents folder.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    ASSERT_TRUE (documents.isAChildOf (home.root));
    ASSERT_TRUE (documents.createDirectory());
    editor->loadPresetFile();
    auto* dialog = currentChooser();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Load preset file");
    EXPECT_EQ (findChild<juce::FileBrowserComponent> (*dialog)->getRoot(), documents);
    choose (source);
    processor.platform.runPendingJobs();
    EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { "Mix: Bus/2", PresetSource::file, 0 }));
    EXPECT_EQ (modalAlert(), nullptr);

    // Not a preset file, or not XML at all: a message and nothing loaded.
    const auto notPreset = outside.getChildFile ("wrong.morvast36");
    for (const char* text : { "<OTHERROOT threshold=\"1\"/>", "just words" })
    {
        ASSERT_TRUE (notPreset.replaceWithText (text));
        editor->loadPresetFile();
        choose (notPreset);
        EXPECT_EQ (answerAlert (0), "MORVAST-36. This is not a MORVAST-36 preset file.") << text;
        EXPECT_EQ (processor.platform.presetName(), "Mix: Bus/2");
    }

    // The save chooser proposes the legal form of the name; saving elsewhere keeps the identity.
    editor->showPresetBrowser (true);
    editor->savePresetFile();
    dialog = currentChooser();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save preset file");
    EXPECT_EQ (findChild<juce::FileBrowserComponent> (*dialog)->getSelectedFile (0),
               documents.getChildFile ("Mix Bus2.morvast36"));
    const auto copy = outside.getChildFile ("copy");
    choose (copy);
    EXPECT_NEAR (storedThreshold (copy.withFileExtension (presetFileExtension)), -9.0, 1.0e-3);
    EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { "Mix: Bus/2", PresetSource::file, 0 }));

    // Saved into the presets folder it becomes the current user preset and the browser lists it.
    presetsFolder().createDirectory();
    editor->savePresetFile();
    EXPECT_EQ (findChild<juce::FileBrowserComponent> (*currentChooser())->getSelectedFile (0),
               presetsFolder().getChildFile ("Mix Bus2.morvast36"));
    choose (presetsFolder().getChildFile ("Kept.morvast36"));
    EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { "Kept", PresetSource::user, 0 }));
    EXPECT_TRUE (browserLists (true, "Kept"));

    // A name typed with another extension is saved with the preset's: when that file exists
    // already, the dialog's own question was about another file, so the editor asks again.
    for (const char* typed : { "Bright.txt", "Bright" })
    {
        SCOPED_TRACE (typed);
        const auto bright = outside.getChildFile ("Bright.morvast36");
        ASSERT_TRUE (bright.replaceWithText ("<MORVASTPRESET threshold=\"-2\"/>"));
        editor->savePresetFile();
        choose (outside.getChildFile (typed));
        ASSERT_NE (modalAlert(), nullptr);
        EXPECT_EQ (&modalAlert()->getLookAndFeel(), &editor->menuLook);
        EXPECT_EQ (answerAlert (1), "Save preset file. A file named \"Bright.morvast36\" exists. Replace it?");
        EXPECT_NEAR (storedThreshold (bright), -2.0, 1.0e-3);

        editor->savePresetFile();
        choose (outside.getChildFile (typed));
        EXPECT_EQ (answerAlert (0), "Save preset file. A file named \"Bright.morvast36\" exists. Replace it?");
        EXPECT_NEAR (storedThreshold (bright), -9.0, 1.0e-3);
        EXPECT_FALSE (outside.getChildFile ("Bright.txt").exists());
        EXPECT_EQ (modalAlert(), nullptr);
    }

    // Cancelling either chooser changes nothing; the load chooser now starts in the presets folder.
    editor->loadPresetFile();
    EXPECT_EQ (findChild<juce::FileBrowserComponent> (*currentChooser())->getRoot(), presetsFolder());
    choose ({});
    editor->savePresetFile();
    choose ({});
    EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { "Kept", PresetSource::user, 0 }));
    EXPECT_EQ (listUserPresetFiles().size(), 1);
    EXPECT_EQ (modalAlert(), nullptr);
}

// The save chooser proposes the current preset's name as one file name in the folder it opens:
// what would read as a path ("~" for a home folder, separators, "..") stays part of the name, and
// only a name too long for a file (255 bytes) is cut to fit. Taken as proposed, the file lands in
// that folder.
TEST_F (PresetActions, TheSaveChooserProposesTheNameAsAFileNameInItsFolder)
{
    ASSERT_TRUE (presetsFolder().createDirectory().wasOk());
    const auto bar = juce::String::fromUTF8 ("\xE3\x83\xBC"); // three bytes in UTF-8
    struct Case { juce::String name, proposed; };
    const Case cases[] {
        { "~Tilde", "~Tilde.morvast36" },
        { "~", "~.morvast36" },
        { "~/Down", "~Down.morvast36" },
        { "../../Up", "....Up.morvast36" },
        { "..", "...morvast36" },
        { juce::String::repeatedString ("x", 200), juce::String::repeatedString ("x", 200) + ".morvast36" },
        { juce::String::repeatedString (bar, 100), juce::String::repeatedString (bar, 81) + ".morvast36" },
        // A line or paragraph separator is a space, as in every name.
        { juce::String::fromUTF8 ("Lead\xE2\x80\xA8Vocal\xE2\x80\xA9"), "Lead Vocal.morvast36" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.substring (0, 12));
        presetsFolder().deleteRecursively();
        ASSERT_TRUE (presetsFolder().createDirectory().wasOk());
        processor.platform.setIdentity ({ c.name, PresetSource::file, 0 }, false);
        editor->savePresetFile();
        auto* dialog = currentChooser();
        ASSERT_NE (dialog, nullptr);
        auto* browserBox = findChild<juce::FileBrowserComponent> (*dialog);
        EXPECT_EQ (browserBox->getRoot(), presetsFolder());
        auto* nameBox = findChild<juce::TextEditor> (*browserBox);
        ASSERT_NE (nameBox, nullptr);
        EXPECT_EQ (nameBox->getText(), c.proposed);

        finish (*dialog, 1);
        EXPECT_EQ (modalAlert(), nullptr);
        const auto written = presetsFolder().findChildFiles (juce::File::findFiles, false, "*");
        ASSERT_EQ (written.size(), 1);
        EXPECT_EQ (written[0].getFileName(), c.proposed);
        EXPECT_FALSE (juce::File ("/" + c.proposed).exists());
        // In the presets folder it is the current user preset, when its name is one ("..." is not).
        const auto stem = c.proposed.dropLastCharacters (10);
        EXPECT_EQ (processor.platform.getIdentity(),
                   isSafePresetName (stem) ? (PresetIdentity { stem, PresetSource::user, 0 })
                                           : (PresetIdentity { c.name, PresetSource::file, 0 }));
    }

    // Saved again under a name the folder holds already, the editor asks first.
    processor.platform.setIdentity ({ "~Tilde", PresetSource::file, 0 }, false);
    ASSERT_TRUE (fileInFolder (presetsFolder(), "~Tilde.morvast36").replaceWithText ("<MORVASTPRESET threshold=\"-2\"/>"));
    editor->savePresetFile();
    ASSERT_NE (currentChooser(), nullptr);
    finish (*currentChooser(), 1);
    EXPECT_EQ (answerAlert (1), "Save preset file. A file named \"~Tilde.morvast36\" exists. Replace it?");
    EXPECT_NEAR (storedThreshold (fileInFolder (presetsFolder(), "~Tilde.morvast36")), -2.0, 1.0e-3);
}

// A name typed into the save chooser is taken in the folder the dialog shows when it closes, as
// the dialog gives it back: a leading "~" stays part of the file name and the preset's extension
// takes the place of another one. "~/" is the dialog's own way to the home folder (Return in its
// name box goes there). A save that fails says why.
TEST_F (PresetActions, NamesTypedIntoTheSaveChooserLandInTheFolderItShows)
{
    const auto chosen = home.root.getChildFile ("chosen");
    const auto inHome = home.root.getChildFile ("Warm.morvast36");
    const juce::String notWritten ("MORVAST-36. The preset file could not be written: ");
    struct Case { juce::String typed; juce::File lands; juce::String told; };
    const Case cases[] {
        { "~Warm", fileInFolder (chosen, "~Warm.morvast36"), {} },
        { "~Warm.txt", fileInFolder (chosen, "~Warm.morvast36"), {} },
        { "~Warm.morvast36", fileInFolder (chosen, "~Warm.morvast36"), {} },
        { "~/Warm", inHome, {} },
        { "~no-such-user-here/Warm", {}, notWritten + "the folder does not exist." },
        { "Gone/Warm", {}, notWritten + "the folder does not exist." },
        { juce::String::repeatedString ("x", 246), {}, notWritten + "the name is too long for a file name." },
    };
    processor.platform.setIdentity ({ "Proposed", PresetSource::file, 0 }, false);
    setThreshold (-17.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed.substring (0, 24));
        chosen.deleteRecursively();
        ASSERT_TRUE (chosen.createDirectory().wasOk());
        inHome.deleteFile();

        // The dialog opens on its start folder; the folder is changed in it before typing.
        editor->savePresetFile();
        auto* dialog = currentChooser();
        ASSERT_NE (dialog, nullptr);
        auto* browserBox = findChild<juce::FileBrowserComponent> (*dialog);
        ASSERT_NE (browserBox->getRoot(), chosen);
        browserBox->setRoot (chosen);
        findChild<juce::TextEditor> (*browserBox)->setText (c.typed, false);
        finish (*dialog, 1);

        EXPECT_EQ (answerAlert (0), c.told.isEmpty() ? juce::String ("<no alert>") : c.told);
        juce::Array<juce::File> written;
        for (const auto& folder : { home.root, chosen })
            written.addArray (folder.findChildFiles (juce::File::findFiles, false, "*.morvast36"));
        EXPECT_EQ (written, c.lands == juce::File() ? juce::Array<juce::File>() : juce::Array<juce::File> { c.lands });
        if (const auto stored = readPresetFile (c.lands))
        {
            EXPECT_EQ (stored->name, c.lands.getFileNameWithoutExtension());
            EXPECT_NEAR ((double) stored->values[ids::threshold], -17.0, 1.0e-3);
        }
        EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { "Proposed", PresetSource::file, 0 }));
    }

    // Return in the dialog's name box shows where "~/" leads.
    editor->savePresetFile();
    auto* browserBox = findChild<juce::FileBrowserComponent> (*currentChooser());
    auto* nameBox = findChild<juce::TextEditor> (*browserBox);
    nameBox->setText ("~/Warm", false);
    nameBox->onReturnKey();
    EXPECT_EQ (browserBox->getRoot(), home.root);
    EXPECT_EQ (nameBox->getText(), "Warm");
}

// A name whose bytes are no text (an encoded lone surrogate, as a paste or a file system's name
// may bring) is one the browser leaves out. Typed into the save plate, the rename box or the save
// chooser, it is refused with a message and nothing is written or renamed; a name the framework
// made text of (bytes beyond U+10FFFF from a paste, read as U+FFFD) is saved and listed under it.
TEST_F (PresetActions, NamesTheListLeavesOutAreRefusedWhereTheyAreTyped)
{
    struct Case
    {
        juce::String name;
        bool keptByEveryField; // the framework's text fields keep it as it is
    };
    const Case cases[] {
        { morvast::test::OutsideTextMaker::fromUnits ({ 'L', 'o', 'n', 'e', ' ', 0xd800 }).given, true },
        { juce::String::fromUTF8 ("Far \xf7\xbf\xbf\xbf", 8), false },
    };
    const auto presetFiles = [] {
        return presetsFolder().findChildFiles (juce::File::findFiles, false, "*").size();
    };
    for (const auto& [name, keptByEveryField] : cases)
    {
        // Whether the framework's string holds text: it keeps some broken bytes as they came.
        const bool isText = vellun::text::strictUtf8 (name.toRawUTF8()).has_value();
        SCOPED_TRACE (std::string (name.toRawUTF8()) + (isText ? " (text)" : " (no text)"));
        ASSERT_TRUE (presetsFolder().deleteRecursively());
        writeUserPreset ("Kept", -14.0);

        // The save plate stays open with the name.
        editor->showSaveAs();
        saveAs (name);
        if (! isText)
        {
            EXPECT_EQ (answerAlert (0), "MORVAST-36. The preset could not be saved: the name holds bytes that are no character.");
            EXPECT_EQ (presetFiles(), 1);
            EXPECT_NE (plate(), nullptr) << "the plate closed";
            if (plate() != nullptr)
            {
                EXPECT_EQ (field (*plate(), 0).getText(), name);
                plate()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
                pump (20);
            }
            if (presetFiles() != 1) // saved all the same: the next path starts from "Kept" alone
                for (const auto& f : presetsFolder().findChildFiles (juce::File::findFiles, false, "*"))
                    if (f != userPresetFile ("Kept"))
                        f.deleteFile();
        }
        else
        {
            EXPECT_EQ (answerAlert (0), "<no alert>");
            EXPECT_EQ (processor.platform.getIdentity(), (PresetIdentity { name, PresetSource::user, 0 }));
            EXPECT_TRUE (listUserPresetFiles().contains (userPresetFile (name)));
            ASSERT_TRUE (userPresetFile (name).deleteFile());
        }

        // The rename box: the preset stays listed under its name.
        editor->showPresetBrowser (true);
        ASSERT_NE (editor->browser, nullptr);
        EXPECT_EQ (renameTo ("Kept", name),
                   juce::String ("Rename preset. New name: | ")
                       + (isText ? "<no alert>" : "MORVAST-36. The preset could not be renamed: the name holds bytes that are no character."));
        EXPECT_EQ (listUserPresetFiles(), (juce::Array<juce::File> { userPresetFile (isText ? name : juce::String ("Kept")) }));
        EXPECT_TRUE (browserLists (true, isText ? name : juce::String ("Kept")));
        editor->showPresetBrowser (false);

        // The save chooser's name box, in the presets folder.
        ASSERT_TRUE (presetsFolder().deleteRecursively());
        ASSERT_TRUE (presetsFolder().createDirectory().wasOk());
        editor->savePresetFile();
        auto* dialog = currentChooser();
        ASSERT_NE (dialog, nullptr);
        findChild<juce::TextEditor> (*findChild<juce::FileBrowserComponent> (*dialog))->setText (name, false);
        finish (*dialog, 1);
        // The dialog's own name box may make text of some bytes: then the file is written and
        // listed; otherwise it is refused.
        const auto told = answerAlert (0);
        const auto written = presetsFolder().findChildFiles (juce::File::findFiles, false, "*");
        if (told == "<no alert>")
        {
            EXPECT_TRUE (isText || ! keptByEveryField) << "a name that is no text was saved";
            EXPECT_EQ (written.size(), 1);
            EXPECT_EQ (listUserPresetFiles(), written);
        }
        else
        {
            EXPECT_EQ (told, "MORVAST-36. The preset file could not be written: the name holds bytes that are no character.");
            EXPECT_EQ (written.size(), 0);
        }
    }
}

// Each text field of the plates takes no control character and no more than the preset file
// holds: a name of at most 245 bytes of UTF-8 (255 with the extension), a tag of 32 characters, a
// description of maxPresetDescriptionBytes. A paste of megabytes is cut at once to that, at a
// whole character, and what is kept is what the file holds.
TEST_F (PresetActions, PastesOfAnySizeAreCutToWhatThePresetHolds)
{
    // "a", backspace, "€" (three bytes), shift-in, DEL, NEL and CSI (C1): four bytes kept of
    // eleven, in two characters.
    const auto unit = juce::String::fromUTF8 ("a\b\xe2\x82\xac\x0f\x7f\xc2\x85\xc2\x9b");
    const auto kept = juce::String::fromUTF8 ("a\xe2\x82\xac");
    const auto paste = juce::String::repeatedString (unit, 700000); // 7.7 MB
    const auto keptUpTo = [&kept] (int bytes) {
        auto text = juce::String::repeatedString (kept, bytes / 4);
        return bytes % 4 == 0 ? text : text + "a";
    };
    const auto nameText = keptUpTo (maxPresetNameBytes);
    const auto descriptionText = keptUpTo (maxPresetDescriptionBytes);
    const auto tagText = juce::String::repeatedString (kept, 16); // 32 characters
    ASSERT_EQ (nameText.getNumBytesAsUTF8(), 245u);

    editor->showSaveAs();
    auto* p = plate();
    ASSERT_NE (p, nullptr);
    struct Field { const char* what; int index; juce::String shown; };
    for (const auto& f : { Field { "tag entry", 2, tagText }, Field { "description", 1, descriptionText },
                           Field { "name", 0, nameText } })
    {
        auto& box = field (*p, f.index);
        box.selectAll();
        box.insertTextAtCaret (paste);
        EXPECT_EQ (box.getText(), f.shown) << f.what << ": " << box.getTotalNumChars() << " characters";
        // A paste over part of the text takes only the room that part leaves.
        box.setHighlightedRegion ({ 0, 2 });
        box.insertTextAtCaret (paste);
        EXPECT_EQ (box.getText(), f.shown) << f.what << " (over the first two characters)";
    }
    p->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (20);
    ASSERT_EQ (plate(), nullptr);
    const auto stored = readPresetFile (userPresetFile (nameText));
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (stored->name, nameText);
    EXPECT_EQ (stored->meta.description, descriptionText);
    EXPECT_EQ (stored->meta.tags, juce::StringArray { tagText.toLowerCase() });

    // The rename box of the browser takes a name as the save plate does.
    editor->showPresetBrowser (true);
    ASSERT_TRUE (runRowEntry (nameText, "Rename..."));
    ASSERT_TRUE (pumpPastPosted()); // the box takes its first text on a later turn of the message loop
    auto* dialog = modalAlert();
    ASSERT_NE (dialog, nullptr);
    auto* box = dialog->getTextEditor ("name");
    box->selectAll();
    box->insertTextAtCaret (paste);
    EXPECT_EQ (box->getText(), nameText) << box->getTotalNumChars() << " characters";
    box->selectAll();
    box->insertTextAtCaret ("Renamed");
    box->insertTextAtCaret (juce::String::fromUTF8 ("\b Twice\x0f"));
    EXPECT_EQ (box->getText(), "Renamed Twice");
    EXPECT_EQ (answerTwoAlerts(), "Rename preset. New name: | <no alert>");
    EXPECT_TRUE (userPresetFile ("Renamed Twice").existsAsFile());
}

// The fields outside the plate: the browser's search box, and the name box, the folder box
// (while it is edited) and the new folder's name of the framework's own dialog that loads and
// saves preset files. Each
// takes no control character (C0, DEL, C1) and no more than it is for holds, cut at a whole
// character; a paste of 4 MB costs the message thread, until what shows the field has drawn, no
// more than a few times a paste of twice what the field holds.
TEST_F (PresetActions, EveryOtherFieldTakesWhatItHoldsAtOnceHoweverMuchIsPasted)
{
    // "a", backspace, "€" (three bytes), shift-in, DEL, NEL and CSI (C1): "a€" kept, four bytes.
    const auto unit = juce::String::fromUTF8 ("a\b\xe2\x82\xac\x0f\x7f\xc2\x85\xc2\x9b");
    const auto kept = juce::String::fromUTF8 ("a\xe2\x82\xac");
    const auto paste = juce::String::repeatedString (unit, 400000); // 4.4 MB
    ASSERT_GT (paste.getNumBytesAsUTF8(), 4000000u);

    struct Field
    {
        const char* what;
        std::function<void()> open;
        std::function<juce::TextEditor*()> find;
        std::function<juce::Component*()> shows; // what draws the field's text; none: the field
        juce::String held;
    };
    const auto dialogBrowser = []() -> juce::FileBrowserComponent* {
        auto* dialog = currentChooser();
        return dialog != nullptr ? findChild<juce::FileBrowserComponent> (*dialog) : nullptr;
    };
    const auto nameBox = [dialogBrowser]() -> juce::TextEditor* {
        if (auto* files = dialogBrowser())
            for (auto* child : files->getChildren())
                if (auto* box = dynamic_cast<juce::TextEditor*> (child))
                    return box;
        return nullptr;
    };
    const auto folderBox = [dialogBrowser]() -> juce::TextEditor* {
        auto* files = dialogBrowser();
        auto* folders = files != nullptr ? findChild<juce::ComboBox> (*files) : nullptr;
        if (folders == nullptr)
            return nullptr;
        folders->showEditor();
        return findChild<juce::TextEditor> (*folders);
    };
    const auto askNewFolder = [this] {
        presetsFolder().createDirectory(); // the dialog starts there, and asks only in a folder
        editor->savePresetFile();
        auto* dialog = currentChooser();
        auto* button = dialog != nullptr ? findButton (*dialog, "New Folder") : nullptr;
        if (button == nullptr)
            return;
        button->triggerClick();
        pumpUntil ([] { return currentQuestion() != nullptr; });
    };
    const auto newFolderName = []() -> juce::TextEditor* {
        auto* question = currentQuestion();
        return question != nullptr ? question->getTextEditor ("Folder Name") : nullptr;
    };
    // Drops what the field holds (a folder box's typed text goes with its editor) and closes
    // what showed it.
    const auto close = [this] (juce::TextEditor& box) {
        if (auto* label = dynamic_cast<juce::Label*> (box.getParentComponent()))
            label->hideEditor (true);
        if (auto* question = currentQuestion())
        {
            question->exitModalState (0);
            pumpUntil ([] { return currentQuestion() == nullptr; });
        }
        if (auto* dialog = currentChooser())
            finish (*dialog, 0);
        editor->showPresetBrowser (false);
    };
    const Field fields[] {
        { "search box", [this] { editor->showPresetBrowser (true); },
          [this] { return editor->browser != nullptr ? findChild<juce::TextEditor> (*editor->browser) : nullptr; },
          [this]() -> juce::Component* { return editor->browser; },
          juce::String::repeatedString (kept, 64) }, // 128 characters
        // A file name of 255 bytes: 63 times "a€" and an "a", as another "€" would go over.
        { "save dialog's name box", [this] { editor->savePresetFile(); }, nameBox, {},
          juce::String::repeatedString (kept, 63) + "a" },
        { "load dialog's name box", [this] { editor->loadPresetFile(); }, nameBox, {},
          juce::String::repeatedString (kept, 63) + "a" },
        { "save dialog's new folder name", askNewFolder, newFolderName, {},
          juce::String::repeatedString (kept, 63) + "a" },
        // A path of 4095 bytes.
        { "save dialog's folder box", [this] { editor->savePresetFile(); }, folderBox, {},
          juce::String::repeatedString (kept, 1023) + "a" },
    };
    for (const auto& f : fields)
    {
        SCOPED_TRACE (f.what);
        f.open();
        auto* box = f.find();
        ASSERT_NE (box, nullptr);
        auto* shows = f.shows ? f.shows() : box;
        ASSERT_NE (shows, nullptr);
        ASSERT_FALSE (shows->getLocalBounds().isEmpty());

        // The reference: a paste of twice what the field holds (each unit keeps two characters).
        const auto small = juce::String::repeatedString (unit, f.held.length());
        const auto smallMs = morvast::test::pasteCostMs (*box, *shows, small, 3);
        if (box->getText() != f.held)
        {
            ADD_FAILURE() << "a paste of " << small.getNumBytesAsUTF8() << " bytes leaves " << box->getTotalNumChars()
                          << " characters in " << box->getText().getNumBytesAsUTF8() << " bytes, not "
                          << f.held.length() << " in " << f.held.getNumBytesAsUTF8();
            close (*box);
            continue; // a field that takes all of a small paste would take minutes over a large one
        }
        const auto pasteMs = morvast::test::pasteCostMs (*box, *shows, paste, 3);
        EXPECT_TRUE (box->getText() == f.held) << "a paste of 4.4 MB leaves " << box->getTotalNumChars() << " characters";
        EXPECT_LT (pasteMs, 10.0 * smallMs) << "a paste of twice what the field holds: " << smallMs << " ms";
        RecordProperty (juce::String (f.what).retainCharacters ("abcdefghijklmnopqrstuvwxyz ").replaceCharacter (' ', '_').toStdString(),
                        juce::String (smallMs, 3).toStdString() + " / " + juce::String (pasteMs, 3).toStdString());
        close (*box);
    }
}

// An edit keeps the tags as they are stored: the plate shows a chip for each stored tag, one that
// starts with "#" and an older file's quoted tag among them, and confirming the edit unchanged
// writes them as they were. Save As from the preset starts from the same chips.
TEST_F (PresetActions, AnEditKeepsTheTagsAsStored)
{
    ASSERT_TRUE (presetsFolder().createDirectory().wasOk());
    const auto file = fileInFolder (presetsFolder(), "Stored.morvast36");
    ASSERT_TRUE (file.replaceWithText ("<MORVASTPRESET threshold=\"-14\" presetName=\"Stored\" presetCategory=\"Keys\" "
                                       "presetTags=\"# #a, # #, &quot;x,y&quot;, plain\" presetDescription=\"Words\"/>"));
    const juce::StringArray storedTags { "#a", "#", "\"x,y\"", "plain" };
    const auto tagsIn = [] (const juce::File& f) {
        const auto record = readPresetFile (f);
        return record ? record->meta.tags : juce::StringArray { "<unreadable>" };
    };
    ASSERT_EQ (tagsIn (file), storedTags);

    editor->showEditMeta ("Stored");
    ASSERT_NE (plate(), nullptr);
    EXPECT_EQ (vellun::PresetMetaPlateProbe::tags (*plate()), storedTags);
    plate()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (20);
    ASSERT_EQ (plate(), nullptr);
    EXPECT_EQ (tagsIn (file), storedTags);

    load ("Stored");
    editor->showSaveAs();
    ASSERT_NE (plate(), nullptr);
    EXPECT_EQ (vellun::PresetMetaPlateProbe::tags (*plate()), storedTags);
    saveAs ("Copied");
    ASSERT_EQ (plate(), nullptr);
    EXPECT_EQ (tagsIn (userPresetFile ("Copied")), storedTags);
}

// A line or paragraph separator (U+2028, U+2029: rich text and web pages copy paragraph breaks as
// them) pasted into a field of the save plate or the browser's rename box is a space, as a line
// break is: what is saved is what the one-line fields showed, and two names that differ only
// after a separator are two names in the list.
TEST_F (PresetActions, ALineOrParagraphSeparatorPastedIntoAFieldIsASpace)
{
    struct Case
    {
        const char* what;
        const char* separator; // UTF-8
    };
    const Case cases[] { { "line separator", "\xe2\x80\xa8" }, { "paragraph separator", "\xe2\x80\xa9" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto separator = juce::String::fromUTF8 (c.separator);
        for (const juce::String last : { "A", "B" })
        {
            editor->showSaveAs();
            auto* p = plate();
            ASSERT_NE (p, nullptr);
            auto& name = field (*p, 0);
            name.selectAll();
            name.insertTextAtCaret ("Lead" + separator + last);
            EXPECT_EQ (name.getText(), "Lead " + last);
            auto& description = field (*p, 1);
            description.selectAll();
            description.insertTextAtCaret ("First line" + separator + "second line");
            EXPECT_EQ (description.getText(), "First line second line");
            auto& entry = openTagEntry (*p);
            entry.insertTextAtCaret ("warm" + separator + "pad");
            EXPECT_EQ (entry.getText(), "warm pad");
            p->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            ASSERT_TRUE (pumpUntil ([this] { return plate() == nullptr; }));
        }
        const auto names = [] {
            juce::StringArray listed;
            for (const auto& file : listUserPresetFiles())
                listed.add (file.getFileNameWithoutExtension());
            return listed;
        };
        EXPECT_EQ (names(), (juce::StringArray { "Lead A", "Lead B" }));
        for (const auto& file : listUserPresetFiles())
        {
            const auto stored = readPresetFile (file);
            ASSERT_TRUE (stored.has_value());
            EXPECT_EQ (stored->meta.tags, juce::StringArray { "warm pad" });
            EXPECT_EQ (stored->meta.description, "First line second line");
        }

        editor->showPresetBrowser (true);
        ASSERT_NE (editor->browser, nullptr);
        ASSERT_TRUE (runRowEntry ("Lead A", "Rename..."));
        ASSERT_TRUE (pumpPastPosted()); // the box takes its first text on a later turn of the message loop
        auto* dialog = modalAlert();
        ASSERT_NE (dialog, nullptr);
        auto* box = dialog->getTextEditor ("name");
        box->selectAll();
        box->insertTextAtCaret ("Solo" + separator + "Voice");
        EXPECT_EQ (box->getText(), "Solo Voice");
        EXPECT_EQ (answerTwoAlerts(), "Rename preset. New name: | <no alert>");
        EXPECT_EQ (names(), (juce::StringArray { "Lead B", "Solo Voice" }));
        EXPECT_TRUE (browserLists (true, "Solo Voice"));
        editor->showPresetBrowser (false);
        ASSERT_TRUE (presetsFolder().deleteRecursively());
    }
}

// An edit that changes only the tags writes the description back byte for byte, however the
// one-line box shows it: a tab and line breaks of every kind (the file writes them as
// references), a line or paragraph separator (each shown as a space, so nothing after one is
// hidden), and a description longer than the box would take.
TEST_F (PresetActions, AnEditOfTheTagsKeepsTheDescriptionAsStored)
{
    struct Case
    {
        const char* what;
        juce::String written, read, shown; // as the file writes it, as it reads, as the box shows it
    };
    const auto utf8 = [] (const char* text) { return juce::String::fromUTF8 (text); };
    const Case cases[] {
        { "a tab and line breaks", "lead&#9;tab&#10;line2&#13;&#10;line3&#13;end", "lead\ttab\nline2\r\nline3\rend",
          "lead\ttab line2  line3 end" },
        { "4,903 bytes of lines", juce::String::repeatedString ("words&#13;&#10;", 700) + "end",
          juce::String::repeatedString ("words\r\n", 700) + "end", juce::String::repeatedString ("words  ", 700) + "end" },
        { "a line separator", utf8 ("Lead\xe2\x80\xa8Vocal"), utf8 ("Lead\xe2\x80\xa8Vocal"), "Lead Vocal" },
        { "a paragraph separator", utf8 ("One\xe2\x80\xa9Two"), utf8 ("One\xe2\x80\xa9Two"), "One Two" },
    };
    ASSERT_TRUE (presetsFolder().createDirectory().wasOk());
    const auto file = fileInFolder (presetsFolder(), "Described.morvast36");
    const auto description = [&file] {
        const auto read = readPresetFile (file);
        return read ? read->meta.description : juce::String ("<unreadable>");
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file.replaceWithText ("<MORVASTPRESET threshold=\"-14\" presetName=\"Described\" presetCategory=\"Keys\" "
                                           "presetTags=\"soft\" presetDescription=\"" + c.written + "\"/>"));
        ASSERT_EQ (description(), c.read); // the file carries it as it is

        editor->showEditMeta ("Described");
        auto* p = plate();
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (field (*p, 1).getText(), c.shown);
        openTagEntry (*p).insertTextAtCaret ("extra");
        p->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (pumpUntil ([this] { return plate() == nullptr; }));

        const auto read = readPresetFile (file);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->meta.tags, (juce::StringArray { "soft", "extra" }));
        const auto bytes = read->meta.description.toStdString();
        EXPECT_EQ (bytes, c.read.toStdString()) << bytes.size() << " bytes written back of " << c.read.getNumBytesAsUTF8();
    }
}
// Latin-1 text that another program offers as UTF-8 (each accented letter one byte that no
// UTF-8 character is) pasted into the tag entry of the save and the edit plate: each broken byte
// arrives as U+FFFD, and the entry's length limit cuts the text without reading outside it.
TEST_F (PresetActions, ClipboardTextThatIsNotUtf8PastesIntoTheTagEntryAsReplacementCharacters)
{
    morvast::test::OtherXClient other;
    ASSERT_TRUE (other.isOpen());
    writeUserPreset ("Mine", -14.0);
    struct Case
    {
        const char* bytes;
        const char* held; // UTF-8
    };
    const Case cases[] {
        { "na\xEFve caf\xE9", "na\xEF\xBF\xBDve caf\xEF\xBF\xBD" },
        { "ab\xF0", "ab\xEF\xBF\xBD" },
    };
    for (const bool saveAs : { true, false })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (saveAs ? "save as: " : "edit: ") + juce::String (juce::CharPointer_UTF8 (c.held)));
            ASSERT_TRUE (other.own ("CLIPBOARD", c.bytes));
            if (saveAs)
                editor->showSaveAs();
            else
                editor->showEditMeta ("Mine");
            auto* p = plate();
            ASSERT_NE (p, nullptr);
            auto& entry = openTagEntry (*p);
            paste (entry);
            EXPECT_EQ (entry.getText(), juce::String (juce::CharPointer_UTF8 (c.held)));
            p->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
            ASSERT_TRUE (pumpUntil ([this] { return plate() == nullptr; }));
        }
}

// A clipboard that holds something, but nothing a field can read whole in one transfer, pastes
// its own text or nothing: never the PRIMARY selection's. 10 MB of text comes by incremental
// transfer and the tag entry keeps what it takes of it; a clipboard offering no text, and a
// clipboard no program holds, paste nothing.
TEST_F (PresetActions, APasteTakesTheClipboardsOwnTextOrNothingNeverAnotherSelection)
{
    morvast::test::OtherXClient other;
    ASSERT_TRUE (other.isOpen());
    std::string large;
    for (int i = 0; large.size() < 10'000'000; ++i)
        large += "clip" + std::to_string (i) + " ";
    struct Case
    {
        const char* what;
        std::string bytes, type;
        juce::String expected; // what the tag entry holds when the text comes
    };
    const Case cases[] {
        { "10 MB of text", large, "UTF8_STRING", juce::String (large.substr (0, 32)) },
        { "an image", "\x89PNG", "image/png", {} },
        { "no clipboard at all", {}, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (other.own ("PRIMARY", "primary words"));
        if (c.type.empty())
            ASSERT_TRUE (other.release ("CLIPBOARD"));
        else
            ASSERT_TRUE (other.own ("CLIPBOARD", c.bytes, c.type));
        editor->showSaveAs();
        auto* p = plate();
        ASSERT_NE (p, nullptr);
        auto& entry = openTagEntry (*p);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        paste (entry);
        const auto text = entry.getText();
        EXPECT_EQ (text, c.expected)
            << "(" << other.finishedTransfers() << " transfers finished, "
            << juce::Time::getMillisecondCounterHiRes() - started << " ms)";
        EXPECT_FALSE (text.contains ("primary"));
        std::printf ("%s: the tag entry holds \"%s\" after %.0f ms (%d transfers finished)\n", c.what,
                     text.toRawUTF8(), juce::Time::getMillisecondCounterHiRes() - started, other.finishedTransfers());
        p->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (pumpUntil ([this] { return plate() == nullptr; }));
    }
}

namespace
{
// A selection owner in a process of its own (a child of this one) that holds the clipboard until
// the object goes.
struct ClipboardOwnerInAnotherProcess
{
    pid_t pid = -1;
    int hold = -1; // the child holds on until this end is closed

    bool start (const std::string& text)
    {
        int ready[2], holding[2];
        if (::pipe (ready) != 0 || ::pipe (holding) != 0)
            return false;
        pid = ::fork();
        if (pid == 0)
        {
            ::close (ready[0]);
            ::close (holding[1]);
            morvast::test::OtherXClient owner;
            const char ok = owner.isOpen() && owner.own ("CLIPBOARD", text) ? '1' : '0';
            [[maybe_unused]] auto written = ::write (ready[1], &ok, 1);
            char c = 0;
            [[maybe_unused]] auto got = ::read (holding[0], &c, 1);
            ::_exit (0);
        }
        ::close (ready[1]);
        ::close (holding[0]);
        hold = holding[1];
        char ok = 0;
        const bool answered = pid > 0 && ::read (ready[0], &ok, 1) == 1;
        ::close (ready[0]);
        return answered && ok == '1';
    }

    ~ClipboardOwnerInAnotherProcess()
    {
        if (hold >= 0)
            ::close (hold);
        if (pid > 0)
            ::waitpid (pid, nullptr, 0);
    }
};
} // namespace

// A round trip on the framework's own X connection (the pointer's buttons and keys are asked of
// the server): once it is back, the server has handled every request the framework sent before it,
// so an owner's round trip after it finds every request the paste made.
static void roundTripOnFrameworkConnection()
{
    juce::ComponentPeer::getCurrentModifiersRealtime();
}

// A paste waits for the clipboard's owner briefly for its first answer, and gives the longer time
// an incremental transfer may take only to a transfer the owner has started. An owner served on the
// paste's own thread (a host's own fields, or a second module's copy of the framework in the same
// process: here a connection answered only from this thread's message loop) can answer only once
// the paste has given up: the paste gives nothing at once, and the owner answers when the loop
// runs again, too late. Neither it nor an owner that never answers is asked a second time (for
// Latin-1 text): each costs one wait of 0.4 s, no more. An owner that stalls in the middle of a
// transfer costs the transfer's time and gives nothing; an owner in a process of its own pastes.
TEST_F (PresetActions, APasteWaitsBrieflyForTheOwnersFirstAnswer)
{
    morvast::test::OtherXClient other;
    ASSERT_TRUE (other.isOpen());
    morvast::test::LoopServedSelectionOwner sameThread;
    ASSERT_TRUE (sameThread.isOpen());
    ClipboardOwnerInAnotherProcess otherProcess;
    std::string large;
    for (int i = 0; large.size() < 1'000'000; ++i)
        large += "clip" + std::to_string (i) + " ";

    enum class Owner { servedFromThisLoop, neverAnswering, stallingInATransfer, anotherProcess };
    struct Case
    {
        const char* what;
        Owner owner;
        juce::String expected;
        double atMostMs; // well over the first answer's wait for the first two; well under the stall for the third
    };
    const Case cases[] {
        { "owner served from this thread's loop", Owner::servedFromThisLoop, {}, 1500.0 },
        { "owner that never answers", Owner::neverAnswering, {}, 1500.0 },
        { "owner that stalls in the middle of a transfer", Owner::stallingInATransfer, {}, 9000.0 },
        { "owner in another process", Owner::anotherProcess, "words from another program", 30000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int served = 0;
        if (c.owner == Owner::servedFromThisLoop)
        {
            ASSERT_TRUE (sameThread.own ("CLIPBOARD", "words from this process"));
            juce::LinuxEventLoop::registerFdCallback (sameThread.connectionNumber(),
                                                      [&sameThread, &served] (int) { served += sameThread.serve(); });
        }
        else if (c.owner == Owner::neverAnswering)
        {
            other.answerAfter (-1);
            ASSERT_TRUE (other.own ("CLIPBOARD", "words never sent"));
            other.takeRequests();
        }
        else if (c.owner == Owner::stallingInATransfer)
        {
            other.answerAfter (0);
            other.stallTransfersAfter (2, 15000);
            ASSERT_TRUE (other.own ("CLIPBOARD", large));
        }
        else
            ASSERT_TRUE (otherProcess.start (c.expected.toStdString()));

        editor->showSaveAs();
        auto* p = plate();
        ASSERT_NE (p, nullptr);
        auto& entry = openTagEntry (*p);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (entry.keyPressed (juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0)));
        const auto took = juce::Time::getMillisecondCounterHiRes() - started;
        EXPECT_EQ (entry.getText(), c.expected);
        EXPECT_LE (took, c.atMostMs);
        std::printf ("%s: the paste took %.0f ms and brought \"%s\"\n", c.what, took, entry.getText().toRawUTF8());
        if (c.owner == Owner::servedFromThisLoop)
        {
            EXPECT_EQ (served, 0) << "the owner could not answer while the paste waited";
            EXPECT_TRUE (pumpUntil ([&served] { return served > 0; })) << "the owner got the request";
            juce::LinuxEventLoop::unregisterFdCallback (sameThread.connectionNumber());
        }
        if (c.owner == Owner::servedFromThisLoop || c.owner == Owner::neverAnswering)
        {
            // The paste gave the owner its whole wait, and asked once.
            EXPECT_GE (took, 395.0);
            roundTripOnFrameworkConnection();
            const auto requests = c.owner == Owner::neverAnswering ? other.takeRequests() : sameThread.takeRequests();
            EXPECT_EQ (requests, std::vector<std::string> { "UTF8_STRING" }) << "the targets the owner was asked for";
        }
        p->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (pumpUntil ([this] { return plate() == nullptr; }));
    }
}

// A busy program answers a paste's request late: an owner whose answer comes 250, 300 or 350 ms
// after the request, within the 0.4 s a paste waits for it, is pasted. The owner notes when the
// server had its answer; a try in which the machine held the owner back until the wait was almost
// over (390 ms after the paste began) shows nothing and is made again.
TEST_F (PresetActions, AnOwnerThatAnswersWithinTheFirstAnswersWaitIsPasted)
{
    morvast::test::OtherXClient other;
    ASSERT_TRUE (other.isOpen());
    ASSERT_TRUE (other.own ("CLIPBOARD", "words from a busy program"));
    for (const int delayMs : { 250, 300, 350 })
    {
        SCOPED_TRACE ("the owner answers after " + std::to_string (delayMs) + " ms");
        other.answerAfter (delayMs);
        editor->showSaveAs();
        auto* p = plate();
        ASSERT_NE (p, nullptr);
        auto& entry = openTagEntry (*p);
        bool inTime = false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! inTime && std::chrono::steady_clock::now() < giveUp)
        {
            entry.clear();
            const auto started = std::chrono::steady_clock::now();
            EXPECT_TRUE (entry.keyPressed (juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0)));
            const auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
            const auto answered = other.lastAnswerTime();
            if (! answered || *answered < started)
                continue;
            const auto answeredAfter = std::chrono::duration<double, std::milli> (*answered - started).count();
            inTime = answeredAfter < 390.0;
            std::printf ("answered after %.0f ms: the paste took %.0f ms and brought \"%s\"%s\n", answeredAfter, took,
                         entry.getText().toRawUTF8(), inTime ? "" : " (held back: tried again)");
            if (inTime)
            {
                EXPECT_EQ (entry.getText(), "words from a busy program") << "answered " << answeredAfter << " ms after the paste began";
            }
        }
        EXPECT_TRUE (inTime) << "the owner answered within the wait in no try for 60 s";
        p->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (pumpUntil ([this] { return plate() == nullptr; }));
    }
}

// A paste asks the owner for UTF-8 text and, only when the owner answers that it has none, once
// for Latin-1 text (STRING), which it takes: the targets the owner is asked for, in order. An
// owner that never answers is asked once (the paste has waited its time for it already).
TEST_F (PresetActions, APasteAsksForLatin1TextOnceAndOnlyWhenTheOwnerRefusedUtf8)
{
    morvast::test::OtherXClient other;
    ASSERT_TRUE (other.isOpen());
    struct Case
    {
        const char* what;
        std::string bytes, type;
        int answerAfterMs;
        std::vector<std::string> requests;
        juce::String pasted;
    };
    const Case cases[] {
        { "UTF-8 text", "na\xC3\xAFve", "UTF8_STRING", 0, { "UTF8_STRING" }, juce::String (juce::CharPointer_UTF8 ("na\xC3\xAFve")) },
        { "Latin-1 text only", "caf\xE9", "STRING", 0, { "UTF8_STRING", "STRING" }, juce::String (juce::CharPointer_UTF8 ("caf\xC3\xA9")) },
        { "an image only", "\x89PNG", "image/png", 0, { "UTF8_STRING", "STRING" }, {} },
        { "an owner that never answers", "never sent", "UTF8_STRING", -1, { "UTF8_STRING" }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        other.answerAfter (c.answerAfterMs);
        ASSERT_TRUE (other.own ("CLIPBOARD", c.bytes, c.type));
        other.takeRequests();
        editor->showSaveAs();
        auto* p = plate();
        ASSERT_NE (p, nullptr);
        auto& entry = openTagEntry (*p);
        paste (entry);
        roundTripOnFrameworkConnection();
        const auto requests = other.takeRequests();
        EXPECT_EQ (requests, c.requests) << "the targets the owner was asked for";
        EXPECT_EQ (entry.getText(), c.pasted);
        p->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (pumpUntil ([this] { return plate() == nullptr; }));
    }
}

// A clipboard read keeps no more than 4 MiB of the owner's text, cut back to the start of the
// character the limit goes through: what a field without a limit of its own is offered (the
// framework's text editor inserts megabytes too slowly to show it through one).
TEST_F (PresetActions, AClipboardReadKeepsNoMoreThan4MiB)
{
    morvast::test::OtherXClient other;
    ASSERT_TRUE (other.isOpen());
    constexpr size_t limit = 4 * 1024 * 1024;
    std::string ascii, euros;
    for (int i = 0; ascii.size() < 5'000'000; ++i)
        ascii += "clip" + std::to_string (i) + " ";
    while (euros.size() < 5'000'000)
        euros += "\xe2\x82\xac";
    struct Case
    {
        const char* what;
        const std::string& offered;
        std::string kept;
    };
    const Case cases[] {
        { "5 MB of ASCII", ascii, ascii.substr (0, limit) },
        { "5 MB of three-byte characters", euros, euros.substr (0, limit - limit % 3) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (other.own ("CLIPBOARD", c.offered));
        const auto text = juce::SystemClipboard::getTextFromClipboard();
        const auto bytes = text.toStdString();
        EXPECT_EQ (bytes.size(), c.kept.size());
        EXPECT_TRUE (bytes == c.kept) << "the text kept is the start of the text offered";
    }
}
