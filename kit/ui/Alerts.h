#pragma once

#include "kit/online/EditorLink.h" // showUpdateAlert and hasDownloadLink

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The kit's alerts: asynchronous modal alert windows that the framework deletes when they are
// dismissed; answers come back through callbacks on the message thread. Message thread only.
namespace vellun
{
// A new alert window with title and message, no icon, centred on `associated` and drawn in
// `look` (when given). No buttons yet; the caller owns it until it becomes modal.
juce::AlertWindow* makeAlert (juce::Component* associated, juce::LookAndFeel* look, const juce::String& title,
                              const juce::String& message);

// A message with one "OK" button (Return or Escape). Returns the window, now modal; the framework
// deletes it when it is dismissed, so a caller that keeps it holds it in a SafePointer.
juce::AlertWindow* showMessage (juce::Component* associated, juce::LookAndFeel* look, const juce::String& title,
                                const juce::String& message);

// A question with the buttons `yes` (Return) and `no` (Escape); onYes runs once, only when the
// user confirms. Returns the window as showMessage does.
juce::AlertWindow* askYesNo (juce::Component* associated, juce::LookAndFeel* look, const juce::String& title,
                             const juce::String& message, const juce::String& yes, const juce::String& no,
                             std::function<void()> onYes);

// The alert windows one owner opened that are still open, so that they can close with their
// owner: a box left over the host after the plug-in window has gone would answer for nothing.
// Closing deletes them, which cancels them: a question's action does not run. Destroying the
// record closes what it holds. Message thread only.
class OpenAlerts
{
public:
    OpenAlerts() = default;
    ~OpenAlerts();

    // Keeps an open alert (null is ignored) and forgets the ones dismissed meanwhile.
    void keep (juce::AlertWindow* alert);
    void closeAll();

private:
    std::vector<juce::Component::SafePointer<juce::AlertWindow>> open;

    JUCE_DECLARE_NON_COPYABLE (OpenAlerts)
};
} // namespace vellun
