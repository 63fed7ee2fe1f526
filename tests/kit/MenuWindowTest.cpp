#include "kit/ui/MenuLook.h"

#include "support/FindOnDesktop.h"
#include "support/WindowManagerAtoms.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
// Live pop-up menus go on the desktop, so these cases need an X display (the test command gives
// them one through DISPLAY).
using morvast::test::pump;
using morvast::test::pumpPastPosted;
using morvast::test::pumpUntil;

class MenuWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pump (50);
    }

    vellun::MenuLook look;
};

TEST_F (MenuWindow, TippedEntrySizesLikeAPlainOneAndTriggersItsAction)
{
    int plainCalls = 0, tippedCalls = 0;
    juce::PopupMenu menu;
    menu.setLookAndFeel (&look);
    menu.addItem (vellun::menuItem ("Init preset", {}, [&plainCalls] { ++plainCalls; }, true, false));
    menu.addItem (vellun::withTip (vellun::menuItem ("Init preset", {}, [&tippedCalls] { ++tippedCalls; }, true, false),
                                   "INIT PRESET - Loads the first factory preset"));
    int result = -2;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ 200, 200, 10, 10 }),
                        [&result] (int r) { result = r; });
    // The window exists as soon as the call returns. Left alone on a display without a window
    // manager, the menu would soon close itself for want of focus, so everything happens before
    // the message loop runs.
    auto* row = dynamic_cast<vellun::TipRow*> (morvast::test::findOnDesktop ([] (juce::Component& c) { return dynamic_cast<vellun::TipRow*> (&c) != nullptr; }));
    ASSERT_NE (row, nullptr);
    // The row fills its whole entry, which is as large as the plain entry above it, so its
    // text and fills line up with the ordinary rows.
    auto* entry = row->getParentComponent();
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (row->getLocalBounds(), entry->getLocalBounds());
    juce::Component* plainEntry = nullptr;
    for (auto* sibling : entry->getParentComponent()->getChildren())
        if (sibling != entry && sibling->getHeight() > 0 && sibling->getY() < entry->getY())
            plainEntry = sibling;
    ASSERT_NE (plainEntry, nullptr);
    EXPECT_EQ (plainEntry->getWidth(), entry->getWidth());
    EXPECT_EQ (plainEntry->getHeight(), 21);
    EXPECT_EQ (entry->getHeight(), 21);

    row->triggerMenuItem();
    // The menu's callback and the row's action are both posted as the menu closes.
    ASSERT_TRUE (pumpUntil ([&result] { return result != -2; }));
    ASSERT_TRUE (pumpPastPosted());
    EXPECT_EQ (tippedCalls, 1);
    EXPECT_EQ (plainCalls, 0);
}
} // namespace
