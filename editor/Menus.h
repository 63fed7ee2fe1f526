#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>

class MorvastEditor;
class MorvastProcessor;

// What the editor's pop-up menus share: the action wrapper, the one-gesture parameter setters,
// the choice rows, the unit-serial draw and the options the menus are shown with. The menus
// themselves are members of MorvastEditor (MainMenu.cpp, ControlMenus.cpp). Message thread only.
namespace morvast::menus
{
// An editor action for a menu row: calls the function with the editor when the row is chosen,
// and does nothing once the editor that built the menu has been deleted.
std::function<void()> act (MorvastEditor& editor, std::function<void (MorvastEditor&)> function);

// A free action for a menu row: calls the function with the processor's parameter of that ID
// when the row is chosen, whether or not the editor still exists, and does nothing once the
// processor has been deleted (the host destroyed the instance).
std::function<void()> actOnParameter (MorvastProcessor& processor, const juce::String& parameterId,
                                      std::function<void (juce::RangedAudioParameter&)> function);

// Closes the pop-up menus drawn with this look, sub-menus included, without running a row: the
// framework closes a menu only when its target component changes, and once the editor is gone
// both ends of that comparison are null. Each editor draws its menus with its own look, so the
// menus of other editors stay open.
void closeMenusDrawnWith (juce::LookAndFeel& look);

// Sets the normalised value as one change gesture, so the host records one change and the
// platform opens one undo transaction for it.
void setInOneGesture (juce::RangedAudioParameter& parameter, float normalisedValue);

// Sets a stepped parameter (a choice, a switch position, a unit serial) to the legal value
// nearest to the index, as one change gesture.
void setIndexInOneGesture (juce::RangedAudioParameter& parameter, int index);

// One row per choice, in the order of the choice list, the current one ticked; choosing a row
// sets that index. The rows are free actions: they work after the editor is gone, not after the
// processor.
void addChoiceRows (juce::PopupMenu& menu, MorvastProcessor& processor, juce::AudioParameterChoice& parameter);

// A unit serial from 2 to 9999 that differs from `current`, drawn from `random`.
int anotherUnitSerial (int current, juce::Random& random);

// The steps of the main menu's UI size sub-menu.
inline constexpr std::array<float, 5> uiSizeSteps { 0.75f, 1.0f, 1.25f, 1.5f, 2.0f };

// A scale as a rounded percentage: 1.25 reads "125 %".
juce::String percentText (float scale);

// The main menu drops from the top bar's menu key and is at least 236 pixels wide.
juce::PopupMenu::Options mainMenuOptions (MorvastEditor& editor);

// A control menu opens at the given screen position (the mouse pointer), over the panel, at its
// natural width.
juce::PopupMenu::Options controlMenuOptions (MorvastEditor& editor, juce::Point<int> screenPosition);

// Creates the folder with its parents and opens it in the system's file manager; a folder that
// cannot be made or opened is left alone without a word, and the empty folder (no settings
// folder) does nothing.
void openFolder (const juce::File& folder);
} // namespace morvast::menus
