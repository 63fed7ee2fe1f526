#pragma once

#include "editor/panel/Panel.h"
#include "kit/online/EditorLink.h"
#include "kit/ui/Alerts.h"
#include "kit/ui/GlassOverlay.h"
#include "kit/ui/Looks.h"
#include "kit/ui/MenuLook.h"
#include "kit/ui/TopBar.h"
#include "processor/Platform.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

class MorvastProcessor;

namespace vellun
{
class PresetBrowser;
class AboutCard;
} // namespace vellun

// The plug-in's window: the kit's top bar above the hardware panel, both inside one 1000-unit wide
// view that a transform scales from 75 % to 200 %. It exists only while the host shows it, holds
// the processor by reference and reaches the platform, the undo manager and the MIDI-learn map
// through it; nothing on the processor side points back at it. Message thread only.
//
// The member functions are spread over several source files: the window itself (MorvastEditor.cpp),
// its overlays (EditorOverlays.cpp), the about card (AboutInfo.cpp), the menus (MainMenu.cpp,
// ControlMenus.cpp) and the preset actions (PresetGlue.cpp, PresetActions.cpp).
class MorvastEditor final : public juce::AudioProcessorEditor,
                            public juce::ChangeListener,
                            public juce::Timer,
                            private morvast::Platform::RestingClient
{
public:
    // The scaled content: the top bar, the panel and, while open, the glass overlay and the preset
    // plate. Opaque; fills itself with its look's window colour.
    class View final : public juce::Component
    {
    public:
        View();
        void paint (juce::Graphics&) override;
        // Focus that the view hands on, when the focused browser, overlay, plate or type-in goes,
        // goes up to the editor, not to the view's first key or control.
        std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    };

    static constexpr int logicalWidth = 1000;
    static constexpr int openHeight = 560;   // 40 for the top bar + the panel with its drawer open
    static constexpr int closedHeight = 379; // 40 + the panel with its drawer closed
    static constexpr int topBarHeight = 40;
    static constexpr float minScale = 0.75f;
    static constexpr float maxScale = 2.0f;

    explicit MorvastEditor (MorvastProcessor& processor);
    ~MorvastEditor() override;

    //==============================================================================================
    // Window (MorvastEditor.cpp)

    // Clamps the scale to 0.75..2.0 (0 or less: 1.0), optionally lowers a scale above 1.0 to the
    // largest preset that fits the display, and sizes the window for it.
    void setUiScale (float newScale, bool fitToScreen);
    // Bounds of the view, the top bar and the panel, and the resize limits for the drawer state.
    void layoutChildren();
    // layoutChildren, then the window size for the drawer state and the scale.
    void applyHeight();
    // Preset name and source, undo and redo keys, slot keys with the copy label, and the badge.
    void refreshTopBar();
    // Hands the MIDI-learn target and the mappings to the panel.
    void updateMidiLearnDisplay();
    // Switches the tooltips on or off. While they are on, the tooltip window exists only while the
    // pointer is over the showing editor, and the menu tip window only while a menu of this editor
    // with tip rows is open: each tooltip window keeps a timer and a global mouse listener (which
    // starts the desktop's mouse poll) for as long as it exists.
    void setTooltipsEnabled (bool enabled);
    bool tooltipsEnabled() const noexcept { return tooltipsOn; }
    // 560 while the drawer is open or still sliding, 379 when it is closed.
    int logicalHeight() const;
    // The scale for a display work area: a scale above 1.0 whose 1000 x 560 window does not fit
    // the area less 40 x 120 pixels of margin becomes the largest preset scale not above it that
    // fits, but never less than 1.0. Scales of 1.0 or less are returned unchanged.
    static float fitScaleToWorkArea (float scale, int workWidth, int workHeight);

    // Results of the update link: an available update, and the text of a manual check's answer.
    void onUpdateInfo (const vellun::online::UpdateInfo& info);
    void onCheckText (const juce::String& text);

    //==============================================================================================
    // Overlays (EditorOverlays.cpp)

    // Closes the open overlay, if any, with the browser or the about card it holds.
    void closeOverlay();
    // Refills the open preset browser from its callbacks; nothing when none is open.
    void rebuildBrowser();

    //==============================================================================================
    // About card (AboutInfo.cpp)

    // Opens the about card in the overlay, unless one is open already.
    void showAbout (bool show);

    //==============================================================================================
    // Menus (MainMenu.cpp, ControlMenus.cpp)

    juce::PopupMenu buildMainMenu();
    void showMainMenu();
    // Shows one of the editor's menus asynchronously, drawn with menuLook; while a menu with tip
    // rows is open (and tooltips are on) the editor holds the menu tip window.
    void showMenu (juce::PopupMenu menu, const juce::PopupMenu::Options& options);
    void badgeClicked();
    juce::PopupMenu buildControlMenu (const juce::String& parameterId);
    juce::PopupMenu buildUnitMenu();
    void showControlMenu (const juce::String& parameterId);

    //==============================================================================================
    // Preset browser and preset actions (PresetGlue.cpp, PresetActions.cpp)

    // Opens (true) or closes (false) the preset browser in the overlay.
    void showPresetBrowser (bool show);
    void quickSave();
    void showSaveAs();
    void showEditMeta (const juce::String& name);
    void loadPresetFile();
    void savePresetFile();

    //==============================================================================================
    // juce::Component, juce::ChangeListener, juce::Timer
    void parentHierarchyChanged() override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

private:

    // Shows the content in a new glass overlay over the view, after closing any open one. The
    // caller records the content in `browser` or `aboutCard`.
    void openOverlay (std::unique_ptr<juce::Component> content, juce::Point<int> size);
    // Repaints the open preset browser (EditorOverlays.cpp); re-reads the open about card's update
    // state (AboutInfo.cpp). Both do nothing while their content is not open.
    void repaintBrowser();
    void refreshAboutCard();

    // Saves the current setting as a user preset with this name and metadata. False when the save
    // failed and the user was told (the plate then stays open).
    bool saveAsWith (const juce::String& name, const juce::String& category, const juce::StringArray& tags,
                     const juce::String& description, bool overwrite);

public:
    // Members, in construction order. The other editor sources use them directly.
    MorvastProcessor& owner;
    vellun::MenuLook menuLook;
    vellun::TooltipLook tooltipLook;
    vellun::online::EditorLink link;
    View view;
    vellun::TopBar topBar { "MORVAST-36" };
    morvast::ui::Panel panel;
    std::unique_ptr<vellun::GlassOverlay> overlay;
    vellun::PresetBrowser* browser = nullptr;  // shown in the overlay, which owns it
    vellun::AboutCard* aboutCard = nullptr;    // shown in the overlay, which owns it
    std::function<void (const juce::String&)> pendingCheckReply; // the about card's check answer
    // Exists while tooltips are on and the pointer is over the showing editor.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    // The pop-up menus are windows of their own, which a tooltip window inside the editor does not
    // serve: this one, shared by the editors of the process, shows the menu rows' help balloons.
    // Held while tooltips are on and a menu of this editor with tip rows is open.
    std::shared_ptr<juce::TooltipWindow> menuTipWindow;
    std::unique_ptr<juce::FileChooser> fileChooser;
    float scale = 1.0f;

    // Keeps a message box this editor opened, so that it closes with the editor (a box left over
    // the host after the plug-in window has gone would answer for nothing).
    void keepAlert (juce::AlertWindow* alert);

private:
    bool resizeGuard = false; // set while the editor sizes itself
    bool fitPosted = false;   // the fit to the showing display has been posted
    int tickCount = 0;
    double lastTickMs = 0.0;

    // The 16 ms tick runs on the editor's own timer. While it rests the timer stops and the
    // Platform's timer looks at the editor at its rest pace (restingLook).
    static constexpr int tickMs = 16;
    bool resting = false;       // the tick rests: hidden, or no audio and nothing moves
    double sawBlockMs = 0.0;    // the audio block stamp the editor saw last (set by the constructor)
    double restRefreshMs = 0.0; // when the resting look last refreshed the top bar
    morvast::ui::MeterLevels meterLevels() const;
    // Hidden, or no audio comes in and nothing on the panel moves.
    bool nothingToShow (bool audio, const morvast::ui::MeterLevels& levels) const;
    // One 16 ms tick; `audio`: blocks are coming in (the Platform's blocksArriving, asked once).
    void tick (bool audio);
    // Stops the tick and hands the look to the Platform's timer.
    void rest (double now);
    // Ends a rest at once (user input, a panel animation starting, the editor shown again).
    void resumeTicks();
    void restingLook() override;

    // Tooltips: the setting, the menus of this editor with tip rows that are open, and the watch
    // on the pointer entering and leaving the editor and its children.
    bool tooltipsOn = false;
    int tipMenusOpen = 0;
    void updateTooltipWindow();
    struct HoverWatch final : juce::MouseListener
    {
        std::function<void()> onChange;
        void mouseEnter (const juce::MouseEvent&) override { notify(); }
        void mouseExit (const juce::MouseEvent&) override { notify(); }
        void notify()
        {
            if (onChange)
                onChange();
        }
    };
    HoverWatch hover;
    // Lives as long as the completion callback of a menu with tip rows: it goes when the menu has
    // closed, and also when the menu never showed.
    struct OpenTipMenu
    {
        juce::Component::SafePointer<MorvastEditor> editor;
        ~OpenTipMenu();
    };

    // Reports presses, drags and wheel turns anywhere on the view.
    struct ActivityWatch final : juce::MouseListener
    {
        std::function<void()> onEvent;
        void mouseDown (const juce::MouseEvent&) override { notify(); }
        void mouseDrag (const juce::MouseEvent&) override { notify(); }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { notify(); }
        void notify()
        {
            if (onEvent)
                onEvent();
        }
    };
    ActivityWatch activity;

    // Reports changes of the parameters whose moves the panel animates (the meter mode, the
    // headroom, the bypass lamp) made on the message thread (the host's editing, a preset, undo);
    // changes on other threads wait for the resting look.
    struct ParameterWatch final : juce::AudioProcessorParameter::Listener
    {
        std::function<void()> onChange;
        void parameterValueChanged (int, float) override
        {
            if (onChange && juce::MessageManager::existsAndIsCurrentThread())
                onChange();
        }
        void parameterGestureChanged (int, bool) override {}
    };
    ParameterWatch parameterWatch;
    std::vector<juce::AudioProcessorParameter*> watchedParameters;
    vellun::OpenAlerts alerts; // see keepAlert

    friend struct EditorProbe; // tests read the guard flags and the tick state

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvastEditor)
};

// Runs the function with the editor on a later turn of the message loop; not at all when the
// editor has been deleted by then. (EditorOverlays.cpp)
void callOnEditorAsync (MorvastEditor& editor, std::function<void (MorvastEditor&)> function);

// Writes the "presetKeepOpen" setting and saves the settings file when it needs saving.
// (MorvastEditor.cpp)
void setPresetKeepOpen (bool keepOpen);

// A modal message box titled "MORVAST-36" with one "OK" key over the editor. (MainMenu.cpp)
void showMessage (MorvastEditor* editor, const juce::String& text);

namespace morvast
{
// The number of editors that exist in the process; message thread only.
int openEditorCount() noexcept;
} // namespace morvast
