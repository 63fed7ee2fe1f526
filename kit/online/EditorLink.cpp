#include "kit/online/EditorLink.h"

namespace vellun::online
{
EditorLink::EditorLink (UpdateChecker& c) : checker (c)
{
    // A message sent before this editor existed goes to the listeners that were there; only
    // later broadcasts (also of a check that is already running) reach this link.
    checker.dispatchPendingMessages();
    checker.addChangeListener (this);
}

EditorLink::~EditorLink() { checker.removeChangeListener (this); }

void EditorLink::opened() { checker.checkIfDue(); }

void EditorLink::checkNow()
{
    // When a check is already running the new job is refused and the running check's broadcast
    // answers the request.
    manualCheckPending = true;
    checker.checkNow();
}

void EditorLink::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &checker)
        return;

    if (onUpdateChanged)
        onUpdateChanged();

    const bool manual = manualCheckPending;
    manualCheckPending = false;

    // A critical version not yet announced is shown whatever started the check; of several open
    // editors the first to handle the broadcast takes it.
    if (! checker.takeCriticalAlert())
    {
        if (! manual)
            return;
        if (checker.status.load() != UpdateChecker::updateAvailable)
        {
            if (onCheckMessage)
                onCheckMessage (checkResultText (checker.status.load()));
            return;
        }
    }

    if (onUpdateAvailable)
        onUpdateAvailable (checker.latestInfo());
}

juce::String badgeText (bool updateAvailable, const juce::String& version)
{
    if (updateAvailable && version.isNotEmpty())
        return "UPDATE " + version;
    return {};
}

juce::String badgeText (bool updateAvailable, const UpdateInfo& info) { return badgeText (updateAvailable, info.version); }

juce::String currentBadgeText()
{
    auto& checker = UpdateChecker::instance();
    return badgeText (checker.isUpdateAvailable(), checker.latestInfo().version);
}

BadgeKind badgeKind (const juce::String& text) { return text.startsWith ("UPDATE") ? BadgeKind::update : BadgeKind::none; }

juce::String updateAlertTitle() { return "Update available"; }

juce::String updateAlertText (const UpdateInfo& info)
{
    juce::String text = juce::String ("MORVAST-36") + " " + info.version;
    if (info.released.isNotEmpty())
        text << " (" << info.released << ")";
    text << " is available.";
    for (const auto& note : info.notes)
        text << "\n" << juce::String (juce::CharPointer_UTF8 ("\xc2\xb7 ")) << note;
    return text;
}

juce::String checkResultText (int status)
{
    if (status == UpdateChecker::upToDate)
        return juce::String ("You're up to date: ") + "MORVAST-36" + " 1.0.1 is the latest version.";
    if (status == UpdateChecker::updateAvailable)
        return {};
    return "Could not check for updates. Check the connection and try again later.";
}
} // namespace vellun::online

namespace vellun
{
bool hasDownloadLink (const online::UpdateInfo& info)
{
    return info.downloadUrl.startsWithIgnoreCase ("https://") && info.downloadUrl.length() > 8;
}

juce::AlertWindow* showUpdateAlert (juce::Component* associated, juce::LookAndFeel* look, const online::UpdateInfo& info)
{
    auto* window = new juce::AlertWindow (online::updateAlertTitle(), online::updateAlertText (info),
                                          juce::MessageBoxIconType::NoIcon, associated);
    if (look != nullptr && &window->getLookAndFeel() != look)
        window->setLookAndFeel (look);

    const bool downloadable = hasDownloadLink (info);
    if (downloadable)
        window->addButton ("DOWNLOAD", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("LATER", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The callback keeps its own copy of the address and no pointer to the associated component.
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([address = info.downloadUrl, downloadable] (int result) {
                                 if (result == 1 && downloadable)
                                     juce::URL (address).launchInDefaultBrowser();
                             }),
                             true);
    return window;
}
} // namespace vellun
