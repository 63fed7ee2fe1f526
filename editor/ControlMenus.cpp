/*
 * Builds the right-click menus of the controls and of the unit serial and tolerance pair, and the
 * helpers the main menu shares. Every row action is a closure that reaches the editor through a
 * SafePointer, or the processor through a WeakReference with a lookup by parameter ID, at the
 * moment the row is chosen. A row chosen after the editor or processor is gone therefore does
 * nothing. Each parameter change goes through setInOneGesture, so the host sees one begin, set and
 * end. showControlMenu sends the unit parameters to buildUnitMenu and shows nothing when the built
 * menu has no rows.
 */
#include "editor/Menus.h"
#include "editor/MorvastEditor.h"
#include "editor/ParameterHelp.h"
#include "kit/ui/MenuLook.h"
#include "processor/MorvastProcessor.h"

namespace morvast::menus
{
// SafePointer becomes null when the editor is deleted, so the wrapped function runs only if the
// editor still exists when the row is chosen.
std::function<void()> act (MorvastEditor& editor, std::function<void (MorvastEditor&)> function)
{
    return [safe = juce::Component::SafePointer<MorvastEditor> (&editor), function = std::move (function)] {
        if (auto* e = safe.getComponent())
            function (*e);
    };
}

// The parameter is looked up by ID each time the action runs. A destroyed processor or an unknown
// ID makes the action do nothing.
std::function<void()> actOnParameter (MorvastProcessor& processor, const juce::String& parameterId,
                                      std::function<void (juce::RangedAudioParameter&)> function)
{
    return [owner = juce::WeakReference<MorvastProcessor> (&processor), parameterId, function = std::move (function)] {
        if (auto* p = owner.get())
            if (auto* parameter = p->parameters.getParameter (parameterId))
                function (*parameter);
    };
}

void closeMenusDrawnWith (juce::LookAndFeel& look)
{
    // The framework's menu windows (sub-menus are windows of their own) are desktop components
    // named "menu" that draw with the look their menu was given.
    auto& desktop = juce::Desktop::getInstance();
    // The windows are gathered before any is closed, because closing one can delete its sub-menus
    // and change the desktop's component list during the loop.
    std::vector<juce::Component::SafePointer<juce::Component>> menus;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window->getName() == "menu" && &window->getLookAndFeel() == &look)
            menus.emplace_back (window);

    for (auto& window : menus)
    {
        if (window == nullptr)
            continue; // a sub-menu its parent has already closed
        // From here on the window no longer refers to look, so look can be destroyed even though
        // the window lingers until the next turn of the message loop.
        window->setLookAndFeel (nullptr);
        // Escape is the menu's own way to close without a choice: the menu with its sub-menus
        // hides at once and goes on the next turn of the message loop.
        window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }
}

// setValueNotifyingHost takes a normalised value in 0..1, and the begin and end calls bracket it
// as a single gesture for the host.
void setInOneGesture (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

// The index is treated as a real value, clamped and snapped to the range, then normalised. For a
// choice of 4 items (range 0..3), index 2 gives 2/3 ≈ 0.667, and index 7 snaps to 3, which gives
// 1.0.
void setIndexInOneGesture (juce::RangedAudioParameter& parameter, int index)
{
    const auto& range = parameter.getNormalisableRange();
    setInOneGesture (parameter, range.convertTo0to1 (range.snapToLegalValue (static_cast<float> (index))));
}

void addChoiceRows (juce::PopupMenu& menu, MorvastProcessor& processor, juce::AudioParameterChoice& parameter)
{
    // The index is read once while the menu is built, so the tick shows the choice that was
    // current when the menu opened.
    const int current = parameter.getIndex();
    for (int i = 0; i < parameter.choices.size(); ++i)
        menu.addItem (vellun::menuItem (parameter.choices[i], {},
                                        actOnParameter (processor, parameter.getParameterID(),
                                                        [i] (juce::RangedAudioParameter& p) { setIndexInOneGesture (p, i); }),
                                        true, i == current));
}

// nextInt (9998) gives 0..9997, so each draw falls in 2..9999. The draw repeats until it differs
// from current, so the result never equals current and never gives 1, which the matched-pair row
// sets.
int anotherUnitSerial (int current, juce::Random& random)
{
    int candidate = current;
    while (candidate == current)
        candidate = 2 + random.nextInt (9998);
    return candidate;
}

// A scale of 1.25 becomes "125 %"; the value is rounded to a whole percent.
juce::String percentText (float scale) { return juce::String (juce::roundToInt (scale * 100.0f)) + " %"; }

juce::PopupMenu::Options mainMenuOptions (MorvastEditor& editor)
{
    return juce::PopupMenu::Options().withTargetComponent (&editor.topBar.menuKey()).withMinimumWidth (236);
}

juce::PopupMenu::Options controlMenuOptions (MorvastEditor& editor, juce::Point<int> screenPosition)
{
    // A zero-sized target area at the given screen point makes the menu open at that point rather
    // than beside the panel.
    return juce::PopupMenu::Options()
        .withTargetComponent (&editor.panel)
        .withTargetScreenArea (juce::Rectangle<int> (screenPosition.x, screenPosition.y, 0, 0));
}
} // namespace morvast::menus

using namespace morvast::menus;

namespace
{
// A disabled row without action: the help texts at the end of the control and unit menus.
juce::PopupMenu::Item helpRow (const juce::String& text) { return vellun::menuItem (text, {}, nullptr, false, false); }
} // namespace

void MorvastEditor::showMainMenu()
{
    showMenu (buildMainMenu(), mainMenuOptions (*this));
}

void MorvastEditor::showControlMenu (const juce::String& parameterId)
{
    auto menu = buildControlMenu (parameterId);
    // Section headers count as rows and separators do not. An empty menu, from an unknown ID or
    // missing unit parameters, therefore gives 0 rows and nothing is shown.
    int rows = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            ++rows;
    if (rows == 0)
        return;
    showMenu (std::move (menu), controlMenuOptions (*this, juce::Desktop::getMousePosition()));
}

juce::PopupMenu MorvastEditor::buildControlMenu (const juce::String& parameterId)
{
    // Both unit parameters share one menu, which shows the serial and the tolerance together.
    if (parameterId == "unitSerial" || parameterId == "tolerance")
        return buildUnitMenu();

    auto* parameter = owner.parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return {};

    juce::PopupMenu menu;
    menu.addSectionHeader (parameter->getName (40));

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        addChoiceRows (menu, owner, *choice);
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        // A bool parameter counts as on when its normalised value is above 0.5; the Off and On
        // rows set 0 and 1.
        const bool on = parameter->getValue() > 0.5f;
        // parameterId is held by reference only while the menu is being built; actOnParameter
        // copies the ID into each row's closure.
        auto setTo = [this, &parameterId] (float normalised) {
            return actOnParameter (owner, parameterId, [normalised] (juce::RangedAudioParameter& p) { setInOneGesture (p, normalised); });
        };
        menu.addItem (vellun::menuItem ("Off", {}, setTo (0.0f), true, ! on));
        menu.addItem (vellun::menuItem ("On", {}, setTo (1.0f), true, on));
    }
    else
    {
        // The default is normalised, so it goes straight to setInOneGesture. Its text is limited
        // to 24 characters inside the label.
        const float defaultValue = parameter->getDefaultValue();
        menu.addItem (vellun::menuItem ("Default (" + parameter->getText (defaultValue, 24).substring (0, 24) + ")",
                                        "Dbl-click",
                                        actOnParameter (owner, parameterId,
                                                        [defaultValue] (juce::RangedAudioParameter& p) { setInOneGesture (p, defaultValue); }),
                                        true, false));
        menu.addItem (vellun::menuItem (juce::String::fromUTF8 ("Type a value\xe2\x80\xa6"), "Ctrl+click",
                                        act (*this, [parameterId] (MorvastEditor& e) { e.panel.openTypeIn (parameterId); }),
                                        true, false));
    }

    menu.addSeparator();

    auto& learn = owner.platform.midiLearn;
    // A negative cc means no controller is mapped to this parameter.
    const int cc = learn.ccForParameter (parameterId);
    // While this parameter is the learn target, a cancel row replaces the learn row; the learn
    // label shows the current CC when there is one.
    if (learn.learnTargetId() != parameterId)
        menu.addItem (vellun::menuItem (cc < 0 ? juce::String ("MIDI learn") : "MIDI learn (now CC " + juce::String (cc) + ")", {},
                                        act (*this, [parameterId] (MorvastEditor& e) { e.owner.platform.midiLearn.startLearn (parameterId); }),
                                        true, false));
    else
        menu.addItem (vellun::menuItem ("Cancel MIDI learn", {},
                                        act (*this, [] (MorvastEditor& e) { e.owner.platform.midiLearn.cancelLearn(); }),
                                        true, false));
    // The clear row appears only when a mapping exists.
    if (cc >= 0)
        menu.addItem (vellun::menuItem ("Clear MIDI (CC " + juce::String (cc) + ")", {},
                                        act (*this, [parameterId] (MorvastEditor& e) { e.owner.platform.midiLearn.forget (parameterId); }),
                                        true, false));

    const auto help = morvast::parameterHelp (parameterId);
    if (help.isNotEmpty())
    {
        menu.addSeparator();
        menu.addItem (helpRow (help));
    }
    return menu;
}

juce::PopupMenu MorvastEditor::buildUnitMenu()
{
    // Both parameters must exist and tolerance must be a choice; otherwise the empty menu is
    // returned and showControlMenu shows nothing.
    auto* serialParameter = owner.parameters.getParameter ("unitSerial");
    auto* tolerance = dynamic_cast<juce::AudioParameterChoice*> (owner.parameters.getParameter ("tolerance"));
    if (serialParameter == nullptr || tolerance == nullptr)
        return {};

    // The normalised value is mapped back to its real range and rounded to get the whole serial
    // used for the tick and the random draw.
    const int serial = juce::roundToInt (serialParameter->convertFrom0to1 (serialParameter->getValue()));
    // A row that sets the unit serial it gets from `serialToSet` when it is chosen.
    auto setUnitSerial = [this] (std::function<int()> serialToSet) {
        // serialToSet is called only when the row is chosen, so the random row draws a fresh
        // serial each time it is picked, avoiding the serial captured at build time.
        return actOnParameter (owner, "unitSerial", [serialToSet] (juce::RangedAudioParameter& p) {
            setIndexInOneGesture (p, serialToSet());
        });
    };

    juce::PopupMenu menu;
    // The header shows the serial parameter's own text after the fixed prefix.
    menu.addSectionHeader ("Unit No. 036-" + serialParameter->getCurrentValueAsText());
    menu.addItem (vellun::menuItem ("Matched pair (0001)", {}, setUnitSerial ([] { return 1; }), true, serial == 1));
    menu.addItem (vellun::menuItem ("Another unit", {},
                                    setUnitSerial ([serial] {
                                        juce::Random random;
                                        return anotherUnitSerial (serial, random);
                                    }),
                                    true, false));
    menu.addItem (vellun::menuItem (juce::String::fromUTF8 ("Type a serial\xe2\x80\xa6"), {},
                                    act (*this, [] (MorvastEditor& e) { e.panel.openTypeIn ("unitSerial"); }), true, false));

    menu.addSeparator();
    menu.addSectionHeader ("Tolerance");
    addChoiceRows (menu, owner, *tolerance);

    menu.addSeparator();
    // Both help texts appear as disabled rows at the end, one for each parameter.
    menu.addItem (helpRow (morvast::parameterHelp ("unitSerial")));
    menu.addItem (helpRow (morvast::parameterHelp ("tolerance")));
    return menu;
}
