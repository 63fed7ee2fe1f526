#include "kit/ui/MenuLook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <functional>

namespace
{
// A fresh X server with no window manager lacks the window-manager atoms that the framework
// looks up without creating them, and a top-level window then fails with BadAtom. Intern them
// before main, ahead of the framework's own connection; atoms last as long as the server.
const bool windowManagerAtomsInterned = [] {
    if (std::getenv ("DISPLAY") == nullptr)
        return false;
    void* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using CloseDisplay = int (*) (void*);
    auto open = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));
    auto close = reinterpret_cast<CloseDisplay> (::dlsym (x11, "XCloseDisplay"));
    void* display = open != nullptr && intern != nullptr && close != nullptr ? open (nullptr) : nullptr;
    if (display == nullptr)
        return false;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_ABOVE",
                              "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_FULLSCREEN", "_MOTIF_WM_HINTS",
                              "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_FULLSCREEN",
                              "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE", "_NET_FRAME_EXTENTS",
                              "_NET_WORKAREA" })
        intern (display, name, 0);
    close (display);
    return true;
}();

// Live pop-up menus go on the desktop, so these cases need an X display (the test command gives
// them one through DISPLAY).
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

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    // The first component on the desktop's windows, depth first, that matches.
    static juce::Component* find (const std::function<bool (juce::Component&)>& match)
    {
        std::function<juce::Component* (juce::Component&)> search = [&] (juce::Component& c) -> juce::Component* {
            if (match (c))
                return &c;
            for (auto* child : c.getChildren())
                if (auto* found = search (*child))
                    return found;
            return nullptr;
        };
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* found = search (*desktop.getComponent (i)))
                return found;
        return nullptr;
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
    auto* row = dynamic_cast<vellun::TipRow*> (find ([] (juce::Component& c) { return dynamic_cast<vellun::TipRow*> (&c) != nullptr; }));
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
    for (int i = 0; i < 100 && result == -2; ++i)
        pump (10);
    pump (30);
    EXPECT_EQ (tippedCalls, 1);
    EXPECT_EQ (plainCalls, 0);
}
} // namespace
