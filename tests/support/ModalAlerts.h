#pragma once

#include "support/MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace morvast::test
{
// The alert window that is modal now (the topmost modal component), if it is one.
inline juce::AlertWindow* modalAlert()
{
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}

// Answers every modal alert window with 0 (the cancel answer), topmost first, and lets the
// message loop delete them, so that nothing is left open for the next case.
inline void closeModalAlerts()
{
    while (auto* alert = modalAlert())
    {
        alert->exitModalState (0);
        pump (20);
    }
}
} // namespace morvast::test
