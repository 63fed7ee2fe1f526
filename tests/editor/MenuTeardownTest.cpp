// The editor's pop-up menus when the host closes the window, and destroys the instance, while a
// menu is open or a chosen row's action is still on its way: the menus close with their editor
// (and only with theirs), and no row reaches a processor that has gone. The shown menus are
// windows on the desktop, so those cases need an X display.
#include "MenuFixture.h"

using namespace morvast::test;

namespace
{
// One plug-in instance as a host holds it: the processor and, while the window is open, its editor.
struct Instance
{
    Instance()
    {
        processor = std::make_unique<MorvastProcessor>();
        editor = std::make_unique<MorvastEditor> (*processor);
    }

    // Puts the editor on the desktop, as a host window shows it.
    void show()
    {
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        pump (30);
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor->parameters.getParameter (id); }

    void setIndex (const char* id, int index) { parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 ((float) index)); }

    int index (const char* id) { return juce::roundToInt (parameter (id).convertFrom0to1 (parameter (id).getValue())); }

    std::unique_ptr<MorvastProcessor> processor;
    std::unique_ptr<MorvastEditor> editor;
};

using Window = juce::Component::SafePointer<juce::Component>;

// The topmost modal window: right after a menu (or a sub-menu) opens, that menu's window.
Window topWindow() { return Window (juce::Component::getCurrentlyModalComponent()); }

void press (juce::Component& window, int key, int times = 1)
{
    for (int i = 0; i < times; ++i)
        window.keyPressed (juce::KeyPress (key));
}

// A menu left open over the host: it still exists and shows.
bool stillShown (const Window& window) { return window != nullptr && window->isVisible(); }

// Opens a control menu and highlights its first row with the keys.
Window controlMenuAtFirstRow (MorvastEditor& editor, const juce::String& id)
{
    editor.showControlMenu (id);
    auto window = topWindow();
    if (window != nullptr)
        press (*window, juce::KeyPress::downKey);
    return window;
}

// Three ways to a free row, each opened with that row highlighted, ready to be chosen: the
// control menu of a choice, the unit menu (its first row is "Matched pair (0001)") and the main
// menu's "Character" sub-menu (the tenth row the keys reach while no update is known).
struct Pick
{
    const char* name;
    const char* id;    // the parameter the highlighted row sets
    int before, after; // its index before and after the row runs
    std::function<Window (MorvastEditor&)> open; // answers the window the row is chosen in
};

const Pick picks[] {
    { "control menu", "stereoMode", 2, 0, [] (MorvastEditor& e) { return controlMenuAtFirstRow (e, "stereoMode"); } },
    { "unit menu", "unitSerial", 300, 1, [] (MorvastEditor& e) { return controlMenuAtFirstRow (e, "tolerance"); } },
    { "main menu", "character", 2, 0,
      [] (MorvastEditor& e) {
          e.showMainMenu();
          auto main = topWindow();
          if (main == nullptr)
              return main;
          press (*main, juce::KeyPress::downKey, 10);
          press (*main, juce::KeyPress::rightKey); // opens the sub-menu with its first row highlighted
          auto sub = topWindow();
          return sub != main ? sub : Window();
      } },
};

// A fresh home, the update checker on the test feed with no update known and no automatic check.
class MenuTeardown : public testing::Test
{
protected:
    MenuTeardown()
    {
        vellun::online::UpdateChecker::setAutomaticChecks (false);
        TestFeed::install ("1.0.1");
    }

    ~MenuTeardown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        if (auto* modal = juce::ModalComponentManager::getInstance())
            modal->cancelAllModalComponents();
        pump (30);
    }

    TemporaryHome home;
};

// Cases that show the menus on the desktop.
class ShownMenuTeardown : public MenuTeardown
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
    }
};

//==================================================================================================
// The host closes one window while menus of it and of another instance are open: that editor's
// menus and sub-menus close with it, the other instance's menu stays. The host then destroys the
// instance; whatever is left of its menus gets the keys that would choose a row, and nothing
// runs.
TEST_F (ShownMenuTeardown, MenusCloseWithTheirEditorAndOnlyWithIt)
{
    Instance other, closing;
    other.show();
    closing.show();

    other.editor->showControlMenu ("threshold");
    const auto othersMenu = topWindow();
    ASSERT_TRUE (stillShown (othersMenu));

    std::vector<Window> menus;
    for (const auto& pick : picks)
    {
        SCOPED_TRACE (pick.name);
        const auto window = pick.open (*closing.editor);
        ASSERT_TRUE (stillShown (window));
        menus.push_back (window);
    }
    ASSERT_EQ (&menus.back()->getLookAndFeel(), &closing.editor->menuLook);

    closing.editor.reset();
    ASSERT_TRUE (pumpPastPosted()); // what the closing menus posted has arrived
    for (size_t i = 0; i < menus.size(); ++i)
        EXPECT_FALSE (stillShown (menus[i])) << picks[i].name << " stays open after its editor has gone";
    ASSERT_TRUE (stillShown (othersMenu));
    EXPECT_EQ (&othersMenu->getLookAndFeel(), &other.editor->menuLook);

    closing.processor.reset();
    for (auto& window : menus)
        if (window != nullptr)
            press (*window, juce::KeyPress::returnKey);
    ASSERT_TRUE (pumpPastPosted()); // whatever the keys posted has arrived
    EXPECT_TRUE (stillShown (othersMenu));
}

// A row chosen just before the host closes the window runs on the next turn of the message loop:
// while the instance lives it still sets its parameter; once the host has destroyed the instance
// too, it does nothing.
TEST_F (ShownMenuTeardown, RowChosenJustBeforeTheInstanceGoesRunsOnlyWhileItLives)
{
    for (const auto& pick : picks)
    {
        for (const bool instanceGoes : { false, true })
        {
            SCOPED_TRACE (juce::String (pick.name) + (instanceGoes ? ", instance destroyed" : ", window closed"));
            Instance instance;
            instance.show();
            instance.setIndex (pick.id, pick.before);
            const auto window = pick.open (*instance.editor);
            ASSERT_NE (window, nullptr);
            press (*window, juce::KeyPress::returnKey);

            instance.editor.reset();
            if (instanceGoes)
            {
                instance.processor.reset();
                ASSERT_TRUE (pumpPastPosted()); // the row's action, posted by the key, has arrived
            }
            else
            {
                pumpUntil ([&] { return instance.index (pick.id) == pick.after; }); // the row's action runs
                EXPECT_EQ (instance.index (pick.id), pick.after);
            }
        }
    }
}

// Rows of built menus, kept past the editor and the processor: the editor rows do nothing once
// the editor is gone, the free rows still set their parameter while the processor lives, and
// nothing runs once the processor is gone too.
TEST_F (MenuTeardown, FreeRowsOfKeptMenusReachTheProcessorOnlyWhileItLives)
{
    for (const bool processorGoes : { false, true })
    {
        SCOPED_TRACE (processorGoes ? "processor destroyed" : "editor closed");
        Instance instance;
        instance.setIndex ("unitSerial", 300);
        std::vector<juce::PopupMenu> menus;
        for (const char* id : { "stereoMode", "bypass", "threshold", "unitSerial" })
            menus.push_back (instance.editor->buildControlMenu (id));
        const auto mainMenu = instance.editor->buildMainMenu();
        for (const char* subMenu : { "Character", "Oversampling" })
            menus.push_back (*findRow (mainMenu, subMenu).subMenu);

        instance.editor.reset();
        if (processorGoes)
            instance.processor.reset();

        for (const auto& menu : menus)
            for (const auto& row : menuRows (menu))
                if (row.action)
                    row.action();
        if (! processorGoes)
        {
            // Every row of a menu ran in turn: the last row of each free kind has the last word.
            EXPECT_EQ (instance.index ("stereoMode"), 3);
            EXPECT_EQ (instance.index ("tolerance"), 2);
            EXPECT_EQ (instance.index ("bypass"), 1);
            EXPECT_EQ (instance.index ("character"), 3);
            EXPECT_EQ (instance.index ("os"), 4);
            EXPECT_EQ (instance.parameter ("threshold").getValue(), instance.parameter ("threshold").getDefaultValue());
            EXPECT_NE (instance.index ("unitSerial"), 300);
            EXPECT_EQ (instance.processor->platform.midiLearn.learnTargetId(), "") << "an editor row ran";
        }
    }
}
} // namespace
