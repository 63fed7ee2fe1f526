#pragma once

#include "editor/MorvastEditor.h"
#include "kit/online/UpdateChecker.h"
#include "kit/services/Settings.h"
#include "kit/ui/MenuLook.h"
#include "processor/MorvastProcessor.h"
#include "support/FindOnDesktop.h"
#include "support/MessageLoop.h"
#include "support/TemporaryHome.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace morvast::test
{
// One row of a built menu as the user would see it.
struct MenuRow
{
    juce::String text, right, tip;
    bool enabled = false, ticked = false, separator = false, header = false;
    const juce::PopupMenu* subMenu = nullptr;
    std::function<void()> action;
};

inline std::vector<MenuRow> menuRows (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        MenuRow row;
        row.text = item.text;
        row.right = item.shortcutKeyDescription;
        if (auto* tipRow = dynamic_cast<vellun::TipRow*> (item.customComponent.get()))
            row.tip = tipRow->getTooltip();
        row.enabled = item.isEnabled;
        row.ticked = item.isTicked;
        row.separator = item.isSeparator;
        row.header = item.isSectionHeader;
        row.subMenu = item.subMenu.get();
        row.action = item.action;
        rows.push_back (row);
    }
    return rows;
}

// A row in a compact form for table comparisons: "---" for a separator, "[title]" for a header,
// else the text, then "<right column>", "*" when ticked, "(off)" when disabled and ">" for a
// sub-menu.
inline juce::String describe (const MenuRow& row)
{
    if (row.separator)
        return "---";
    if (row.header)
        return "[" + row.text + "]";
    juce::String s = row.text;
    if (row.right.isNotEmpty())
        s << " <" << row.right << ">";
    if (row.ticked)
        s << " *";
    if (! row.enabled)
        s << " (off)";
    if (row.subMenu != nullptr)
        s << " >";
    return s;
}

inline juce::StringArray describe (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    for (const auto& row : menuRows (menu))
        lines.add (describe (row));
    return lines;
}

// The row with exactly this text; an empty row (and a failure) when there is none.
inline MenuRow findRow (const juce::PopupMenu& menu, const juce::String& text)
{
    for (auto& row : menuRows (menu))
        if (row.text == text)
            return row;
    ADD_FAILURE() << "no row \"" << text << "\"";
    return {};
}

// Chooses the row, as the menu does after it has closed.
inline void choose (const juce::PopupMenu& menu, const juce::String& text)
{
    const auto row = findRow (menu, text);
    ASSERT_TRUE (row.action) << "row \"" << text << "\" has no action";
    row.action();
}

inline juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Tells the window of `within` of the pointer at a screen point with these buttons down, as the
// window system does: the buttons held become the current modifiers first. `within` must be on
// the desktop.
inline void reportPointer (juce::Component& within, juce::Point<float> screenPoint, juce::ModifierKeys buttons)
{
    auto* peer = within.getPeer();
    ASSERT_NE (peer, nullptr) << "not on the desktop";
    const auto mods = juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags (buttons.getRawFlags());
    juce::ModifierKeys::currentModifiers = mods;
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (screenPoint), mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
}

// Moves the pointer to a screen point, as the window system reports it: the real pointer goes
// there and the window of `within` hears of it (a point outside that window takes the pointer out
// of it). `within` must be on the desktop.
inline void movePointer (juce::Component& within, juce::Point<float> screenPoint)
{
    juce::Desktop::setMousePosition (screenPoint.roundToInt());
    reportPointer (within, screenPoint, {});
}

// One click of the left button at a screen point of the window of `within`, as the window system
// reports it (the pointer comes there, the button goes down and up), while the real pointer
// stays where it is: nothing reaches the X server.
inline void click (juce::Component& within, juce::Point<float> screenPoint)
{
    reportPointer (within, screenPoint, {});
    reportPointer (within, screenPoint, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    reportPointer (within, screenPoint, {});
}

// One click on the centre of a showing component.
inline void clickOn (juce::Component& target) { click (target, target.getScreenBounds().getCentre().toFloat()); }

// The pointer comes to rest on the centre of a showing component.
inline void pointAt (juce::Component& target) { movePointer (target, target.getScreenBounds().getCentre().toFloat()); }

// The pointer leaves the window of a showing component for a point beside it.
inline void pointBeside (juce::Component& target)
{
    const auto window = target.getTopLevelComponent()->getScreenBounds();
    movePointer (target, (window.getBottomRight() + juce::Point<int> (20, 20)).toFloat());
}

// Counts the change gestures and value changes of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
};

// The update feed the process-wide checker reads: signed with a test key, answering with the
// latest version the test sets. The checker's job thread calls it too.
struct TestFeed
{
    static const vellun::online::FeedKeyPair& keys()
    {
        static const auto pair = vellun::online::makeFeedKeyPair (512);
        return pair;
    }

    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }

    static juce::String& latest()
    {
        static juce::String version { "1.0.1" };
        return version;
    }

    // Points the checker at this feed and makes it know `version` as the latest one.
    static void install (const juce::String& version)
    {
        {
            const std::lock_guard<std::mutex> guard (mutex());
            latest() = version;
        }
        auto& checker = vellun::online::UpdateChecker::instance();
        checker.feedKey = keys().publicKey;
        checker.fetch = [] (const juce::URL&, int) {
            juce::String version;
            {
                const std::lock_guard<std::mutex> guard (mutex());
                version = latest();
            }
            return vellun::online::signFeedText (
                "{\"product\":\"MORVAST-36\",\"latest\":\"" + version
                    + "\",\"released\":\"2027-01-01\",\"critical\":false,"
                      "\"download\":{\"win\":\"https://example.invalid/get\"},\"notes\":[\"Faster\"]}",
                keys().privateKey);
        };
        checker.check (true);
    }
};

// A processor and its editor in a fresh home, with the update checker on the test feed (no
// update known). The editor is not on the desktop.
class EditorMenus : public testing::Test
{
protected:
    EditorMenus()
    {
        TestFeed::install ("1.0.1");
        editor = std::make_unique<MorvastEditor> (processor);
    }

    ~EditorMenus() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        if (auto* modal = juce::ModalComponentManager::getInstance())
            modal->cancelAllModalComponents();
        editor.reset();
        pump (20);
    }

    static bool hasDisplay() { return std::getenv ("DISPLAY") != nullptr; }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }

    void setIndex (const char* id, int index)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 ((float) index));
    }

    int index (const char* id) { return juce::roundToInt (parameter (id).convertFrom0to1 (parameter (id).getValue())); }

    // Maps controllers to parameters as a restored plug-in state would.
    void mapControllers (std::initializer_list<std::pair<int, const char*>> mappings)
    {
        juce::ValueTree midi ("MIDI");
        for (const auto& [cc, id] : mappings)
            midi.appendChild (juce::ValueTree ("CC", { { "cc", cc }, { "param", juce::String (id) } }), nullptr);
        processor.platform.midiLearn.restoreState (midi);
    }

    TemporaryHome home;
    MorvastProcessor processor;
    std::unique_ptr<MorvastEditor> editor;
};
} // namespace morvast::test
