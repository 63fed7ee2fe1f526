#pragma once

#include "MenuFixture.h"
#include "support/MessageLoop.h"
#include "support/ModalAlerts.h"

#include <cstdlib>
#include <functional>
#include <memory>

namespace morvast::test
{
inline void dismissModals()
{
    if (auto* modal = juce::ModalComponentManager::getInstance())
        modal->cancelAllModalComponents();
    pump (20);
}

// A processor in a fresh home whose editor the test opens as a host does, with the process-wide
// update checker on the signed test feed (no update known) and no automatic check. Needs a display.
class EditorWindowFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        vellun::online::UpdateChecker::setAutomaticChecks (false);
        TestFeed::install ("1.0.1");
    }

    void TearDown() override
    {
        dismissModals();
        editor.reset();
        pump (20);
    }

    // Opens the editor through the processor, optionally as a window on the desktop.
    MorvastEditor& open (bool onDesktop)
    {
        editor.reset (dynamic_cast<MorvastEditor*> (processor.createEditor()));
        EXPECT_NE (editor, nullptr);
        if (onDesktop)
        {
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            // The editor fits itself again to the display that shows it on a later turn of the
            // message loop (posted when it got its window): that fit is done before the test goes on.
            EXPECT_TRUE (pumpPastPosted());
        }
        return *editor;
    }

    TemporaryHome home;
    MorvastProcessor processor;
    std::unique_ptr<MorvastEditor> editor;
};
} // namespace morvast::test
