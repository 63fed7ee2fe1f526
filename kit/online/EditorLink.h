#pragma once

#include "kit/online/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vellun::online
{
// The editor's end of the update checker: starts the automatic check when an editor opens and
// manual checks on request, and turns each broadcast of the checker into the editor's callbacks.
// One per open editor; message thread only.
class EditorLink : public juce::ChangeListener
{
public:
    // Delivers a change message the checker has pending to the listeners it already has, then
    // listens to the checker.
    explicit EditorLink (UpdateChecker& checker = UpdateChecker::instance());
    ~EditorLink() override;

    // Called once at the end of the editor's constructor: the checker's due check.
    void opened();
    // A forced check whose broadcast counts as the answer to the user's request.
    void checkNow();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    std::function<void()> onUpdateChanged;                       // every broadcast
    std::function<void (const UpdateInfo&)> onUpdateAvailable;   // show this update
    std::function<void (const juce::String&)> onCheckMessage;    // a manual check found no update
    bool manualCheckPending = false;

private:
    UpdateChecker& checker;

    JUCE_DECLARE_NON_COPYABLE (EditorLink)
};

enum class BadgeKind
{
    none,
    update
};

// "UPDATE <version>" while an update with a version is known, else empty (no badge).
juce::String badgeText (bool updateAvailable, const juce::String& version);
juce::String badgeText (bool updateAvailable, const UpdateInfo& info);
// The badge for what the process-wide checker knows now.
juce::String currentBadgeText();
BadgeKind badgeKind (const juce::String& text);

juce::String updateAlertTitle();
// "MORVAST-36 <version>[ (<released>)] is available." and one "· <note>" line per note.
juce::String updateAlertText (const UpdateInfo& info);
// What a manual check reports: up to date (1), nothing (2), could not check (anything else).
juce::String checkResultText (int status);
} // namespace vellun::online

namespace vellun
{
// True when the update's download address begins with "https://" (any letter case) and has
// more after it.
bool hasDownloadLink (const online::UpdateInfo& info);

// The "Update available" alert over the associated component, in the given look: the text of
// updateAlertText, a "DOWNLOAD" button (Return) that opens the download address when there is a
// usable one, and "LATER" (Escape). Asynchronous and modal; the framework deletes the window
// when it is dismissed (a caller that keeps the returned window holds it in a SafePointer).
// Message thread.
juce::AlertWindow* showUpdateAlert (juce::Component* associated, juce::LookAndFeel* look, const online::UpdateInfo& info);
} // namespace vellun
