/*
 * Builds alert windows through makeAlert, then adds buttons and makes each modal with deletion on
 * dismissal. OpenAlerts keeps SafePointers to the windows one owner opened, so it can delete any
 * still on screen.
 */
#include "kit/ui/Alerts.h"

#include <algorithm>

namespace vellun
{
juce::AlertWindow* makeAlert (juce::Component* associated, juce::LookAndFeel* look, const juce::String& title,
                              const juce::String& message)
{
    auto* window = new juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon, associated);
    // A null look leaves the window's own look; the same look is not set again.
    if (look != nullptr && &window->getLookAndFeel() != look)
        window->setLookAndFeel (look);
    return window;
}

juce::AlertWindow* showMessage (juce::Component* associated, juce::LookAndFeel* look, const juce::String& title,
                                const juce::String& message)
{
    auto* window = makeAlert (associated, look, title, message);
    window->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    // The last true has the framework delete the window on dismissal; OK needs no callback.
    window->enterModalState (true, nullptr, true);
    return window;
}

juce::AlertWindow* askYesNo (juce::Component* associated, juce::LookAndFeel* look, const juce::String& title,
                             const juce::String& message, const juce::String& yes, const juce::String& no,
                             std::function<void()> onYes)
{
    auto* window = makeAlert (associated, look, title, message);
    window->addButton (yes, 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton (no, 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The callback owns the action and holds no pointer to the associated component.
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([action = std::move (onYes)] (int result) {
                                 // Escape and the no button both give 0, so only the yes button's
                                 // result 1 runs the action.
                                 if (result == 1 && action)
                                     action();
                             }),
                             true);
    return window;
}

//==============================================================================
OpenAlerts::~OpenAlerts() { closeAll(); }

void OpenAlerts::keep (juce::AlertWindow* alert)
{
    // Pointers to windows dismissed meanwhile have turned null; dropping them keeps the list from
    // growing with every alert.
    open.erase (std::remove (open.begin(), open.end(), nullptr), open.end());
    if (alert != nullptr)
        open.emplace_back (alert);
}

void OpenAlerts::closeAll()
{
    // The member is emptied before any window is deleted; deleting a null target does nothing.
    auto closing = std::move (open);
    open.clear();
    for (auto& alert : closing)
        delete alert.getComponent();
}
} // namespace vellun
