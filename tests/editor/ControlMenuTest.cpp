/*
 * Checks the editor's right-click menus through the EditorMenus fixture, which supplies the
 * processor, the editor and helpers that build, describe and choose menu rows. Control menus are
 * compared row by row as text, where a trailing " *" marks the current choice. The cases cover
 * value rows that set a parameter in one gesture, MIDI rows that follow the controller map,
 * unknown ids, the shared unit menu for serial and tolerance, the serial redraw, menus used after
 * the editor is deleted, and where a menu opens.
 */
#include "MenuFixture.h"

#include "editor/Menus.h"
#include "editor/ParameterHelp.h"

using namespace morvast::test;

using ControlMenu = EditorMenus;

namespace
{
// Builds a StringArray from a braced list, so each case's expected rows can be written inline.
juce::StringArray lines (std::initializer_list<juce::String> texts) { return juce::StringArray (texts.begin(), (int) texts.size()); }

// The expected help row is the parameter's help text with " (off)" appended.
juce::String help (const char* id) { return morvast::parameterHelp (id) + " (off)"; }

// The row text ends in a single ellipsis character, written as its UTF-8 bytes.
const juce::String typeAValue = utf8 ("Type a value\xe2\x80\xa6");
} // namespace

TEST_F (ControlMenu, ControlMenuOfEachParameterKind)
{
    // Index 2 and bypass on move the current choices away from the first rows, so "Dual *" and "On
    // *" show that the tick follows the value; extSc is left alone and ticks "Off".
    setIndex ("stereoMode", 2);
    parameter ("bypass").setValueNotifyingHost (1.0f);
    struct Case
    {
        const char* id;
        juce::StringArray rows;
    };
    for (const auto& c : {
             Case { "stereoMode", lines ({ "[Stereo]", "Mono", "Link", "Dual *", "M/S", "---", "MIDI learn", "---", help ("stereoMode") }) },
             Case { "bypass", lines ({ "[Bypass]", "Off", "On *", "---", "MIDI learn", "---", help ("bypass") }) },
             Case { "extSc", lines ({ "[Ext SC]", "Off *", "On", "---", "MIDI learn", "---", help ("extSc") }) },
             Case { "threshold", lines ({ "[Threshold]", "Default (-10.0 dBu) <Dbl-click>", typeAValue + " <Ctrl+click>", "---",
                                          "MIDI learn", "---", help ("threshold") }) },
         })
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (describe (editor->buildControlMenu (c.id)), c.rows);
    }
}

TEST_F (ControlMenu, ControlMenuValueRowsSetTheParameterInOneGesture)
{
    struct Case
    {
        const char* id;
        const char* row;
        float expected; // normalised
    };
    auto& threshold = parameter ("threshold");
    // Starting at 0.9 means that choosing the Default row really changes the value.
    threshold.setValueNotifyingHost (0.9f);
    for (const auto& c : { Case { "stereoMode", "M/S", 1.0f }, Case { "bypass", "On", 1.0f }, Case { "bypass", "Off", 0.0f },
                           Case { "threshold", nullptr, threshold.getDefaultValue() } })
    {
        SCOPED_TRACE (c.id);
        const auto menu = editor->buildControlMenu (c.id);
        GestureCounter gestures (parameter (c.id));
        // A null row selects row 1, the Default row just under the header, whose text holds a
        // formatted value and so is not written out here.
        const auto rowText = c.row != nullptr ? juce::String (c.row) : menuRows (menu)[1].text;
        choose (menu, rowText);
        EXPECT_FLOAT_EQ (parameter (c.id).getValue(), c.expected);
        // One begin and one end show that each choice is a single gesture for the host.
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

TEST_F (ControlMenu, ControlMenuMidiRowsFollowTheMap)
{
    // CC 7 is mapped to ratio, so ratio's menu names that controller.
    mapControllers ({ { 7, "ratio" } });
    auto midiRows = [this] (const char* id) {
        juce::StringArray rows;
        for (const auto& row : menuRows (editor->buildControlMenu (id)))
            if (row.text.containsIgnoreCase ("MIDI"))
                rows.add (describe (row));
        return rows;
    };
    EXPECT_EQ (midiRows ("ratio"), lines ({ "MIDI learn (now CC 7)", "Clear MIDI (CC 7)" }));

    choose (editor->buildControlMenu ("ratio"), "Clear MIDI (CC 7)");
    EXPECT_EQ (processor.platform.midiLearn.ccForParameter ("ratio"), -1);
    EXPECT_EQ (midiRows ("ratio"), lines ({ "MIDI learn" }));

    choose (editor->buildControlMenu ("ratio"), "MIDI learn");
    EXPECT_EQ (processor.platform.midiLearn.learnTargetId(), "ratio");
    // While ratio is the learn target, its menu offers only Cancel; other controls still offer
    // learn.
    EXPECT_EQ (midiRows ("ratio"), lines ({ "Cancel MIDI learn" }));
    EXPECT_EQ (midiRows ("attack"), lines ({ "MIDI learn" }));

    // Learning another control moves the target there; cancelling clears it.
    choose (editor->buildControlMenu ("attack"), "MIDI learn");
    EXPECT_EQ (processor.platform.midiLearn.learnTargetId(), "attack");
    choose (editor->buildControlMenu ("attack"), "Cancel MIDI learn");
    EXPECT_EQ (processor.platform.midiLearn.learnTargetId(), "");
}

TEST_F (ControlMenu, UnknownParameterGivesAnEmptyMenu)
{
    // Ids are case-sensitive: "Threshold" matches nothing, just like an empty or unknown id.
    for (const char* id : { "Threshold", "", "nothing" })
        EXPECT_EQ (editor->buildControlMenu (id).getNumItems(), 0) << id;
}

TEST_F (ControlMenu, UnitSerialAndToleranceOpenTheUnitMenu)
{
    setIndex ("unitSerial", 42);
    const auto expected = lines ({ "[Unit No. 036-0042]", "Matched pair (0001)", "Another unit", utf8 ("Type a serial\xe2\x80\xa6"),
                                   "---", "[Tolerance]", "Off", "Light *", "Vintage", "---", help ("unitSerial"),
                                   help ("tolerance") });
    // The unit menu and the control menus of unitSerial and tolerance all give the same rows.
    EXPECT_EQ (describe (editor->buildUnitMenu()), expected);
    EXPECT_EQ (describe (editor->buildControlMenu ("unitSerial")), expected);
    EXPECT_EQ (describe (editor->buildControlMenu ("tolerance")), expected);

    GestureCounter gestures (parameter ("tolerance"));
    choose (editor->buildUnitMenu(), "Vintage");
    EXPECT_EQ (index ("tolerance"), 2);
    EXPECT_EQ (gestures.begins, 1);
}

TEST_F (ControlMenu, UnitMenuSerialRows)
{
    setIndex ("unitSerial", 1);
    EXPECT_TRUE (findRow (editor->buildUnitMenu(), "Matched pair (0001)").ticked);

    // Each choice of "Another unit" is a fresh draw from 2 to 9999 that differs from the serial
    // the menu was built with.
    for (const int start : { 1, 5, 9999 })
    {
        setIndex ("unitSerial", start);
        const auto menu = editor->buildUnitMenu();
        EXPECT_EQ (findRow (menu, "Matched pair (0001)").ticked, start == 1);
        // Fifty draws from each start make a repeat of the start likely to show up; starts 1 and
        // 9999 are the two ends of the range.
        for (int i = 0; i < 50; ++i)
        {
            GestureCounter gestures (parameter ("unitSerial"));
            choose (menu, "Another unit");
            const int serial = index ("unitSerial");
            EXPECT_GE (serial, 2);
            EXPECT_LE (serial, 9999);
            EXPECT_NE (serial, start);
            EXPECT_EQ (gestures.begins, 1);
            // Putting the serial back means each draw starts from the same value the menu was
            // built with.
            setIndex ("unitSerial", start);
        }
    }

    setIndex ("unitSerial", 300);
    choose (editor->buildUnitMenu(), "Matched pair (0001)");
    EXPECT_EQ (index ("unitSerial"), 1);
    EXPECT_EQ (parameter ("unitSerial").getCurrentValueAsText(), "0001");
}

TEST (UnitMenuSerial, DrawsAgainWhenTheDrawEqualsTheCurrentSerial)
{
    for (const juce::int64 seed : { 1, 77, 123456 })
    {
        // A probe with the same seed predicts the first two draws: nextInt (9998) gives 0 to 9997,
        // so each serial lies between 2 and 9999.
        juce::Random probe (seed);
        const int first = 2 + probe.nextInt (9998);
        const int second = 2 + probe.nextInt (9998);
        ASSERT_NE (first, second);

        juce::Random random (seed);
        // The current serial equals the first draw, so that draw is rejected and the second one is
        // returned.
        EXPECT_EQ (morvast::menus::anotherUnitSerial (first, random), second);
        juce::Random again (seed);
        // Here the current serial matches neither draw (first + 1, or first + 2 when that equals
        // second; for example 500 and 501 give 502), so the first draw is kept.
        EXPECT_EQ (morvast::menus::anotherUnitSerial (first + 1 == second ? first + 2 : first + 1, again), first);
    }
}

TEST_F (ControlMenu, ControlMenuAfterTheEditorIsGone)
{
    auto& threshold = parameter ("threshold");
    threshold.setValueNotifyingHost (0.9f);
    const auto menu = editor->buildControlMenu ("threshold");
    const auto unitMenu = editor->buildUnitMenu();
    // Menus built earlier are still held after the editor is deleted.
    editor.reset();

    // Rows that need the editor do nothing once it is gone, and MIDI learn sets no target; value
    // rows still set their parameters.
    choose (menu, typeAValue);
    choose (unitMenu, utf8 ("Type a serial\xe2\x80\xa6"));
    choose (menu, "MIDI learn");
    EXPECT_EQ (processor.platform.midiLearn.learnTargetId(), "");

    choose (menu, menuRows (menu)[1].text);
    EXPECT_FLOAT_EQ (threshold.getValue(), threshold.getDefaultValue());
    choose (unitMenu, "Off");
    EXPECT_EQ (index ("tolerance"), 0);
}

TEST_F (ControlMenu, ControlMenuOpensAtThePointerWithoutMinimumWidth)
{
    // The pointer position becomes a zero-size target area, so the menu opens at the point itself
    // with no minimum width.
    const auto options = morvast::menus::controlMenuOptions (*editor, { 321, 654 });
    EXPECT_EQ (options.getTargetComponent(), &editor->panel);
    EXPECT_EQ (options.getTargetScreenArea(), juce::Rectangle<int> (321, 654, 0, 0));
    EXPECT_EQ (options.getMinimumWidth(), 0);
}

TEST_F (ControlMenu, ShowControlMenuShowsNothingForAnUnknownParameter)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    editor->showControlMenu ("nothing");
    // The return value shows whether any menu was showing, which proves that an unknown id opened
    // nothing.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    editor->showControlMenu ("threshold");
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
}
