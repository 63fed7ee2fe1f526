#include "editor/MorvastEditor.h"

#include "editor/AboutInfo.h"
#include "editor/Menus.h"
#include "editor/ParameterHelp.h"
#include "editor/panel/SpriteStore.h"
#include "kit/services/Settings.h"
#include "kit/ui/Accent.h"
#include "kit/ui/Palette.h"
#include "processor/MorvastProcessor.h"
#include "processor/ParameterIds.h"

#include <cmath>

namespace morvast
{
namespace
{
int editorCount = 0; // message thread only

// The processor's editorFactory: set when this library is part of the program.
const bool editorFactoryInstalled = [] {
    editorFactory = [] (MorvastProcessor& processor) -> juce::AudioProcessorEditor* {
        return new MorvastEditor (processor);
    };
    return true;
}();
} // namespace

int openEditorCount() noexcept { return editorCount; }
} // namespace morvast

namespace
{
constexpr float presetScales[] { 0.75f, 1.0f, 1.25f, 1.5f, 2.0f };
constexpr int fitMarginWidth = 40;
constexpr int fitMarginHeight = 120;

// Sets a flag for the lifetime of the object and restores its previous value, also when an
// exception leaves the scope.
struct FlagScope
{
    explicit FlagScope (bool& f) : flag (f), previous (f) { flag = true; }
    ~FlagScope() { flag = previous; }
    bool& flag;
    bool previous;
};

// A desktop tooltip window that shows the help balloons of menu rows and nothing else: the
// editor's own tooltip window is a child of the editor and ignores components in other windows,
// such as the rows of a pop-up menu. Message thread only.
class MenuTipWindow final : public juce::TooltipWindow
{
public:
    MenuTipWindow() : juce::TooltipWindow (nullptr, 700)
    {
        setLookAndFeel (&look);
        setAlwaysOnTop (true);
    }

    ~MenuTipWindow() override { setLookAndFeel (nullptr); }

    juce::String getTipFor (juce::Component& c) override
    {
        return dynamic_cast<vellun::TipRow*> (&c) != nullptr ? juce::TooltipWindow::getTipFor (c) : juce::String();
    }

private:
    vellun::TooltipLook look;
};

// One menu tip window for all editors of the process, alive while one of them holds it.
std::shared_ptr<juce::TooltipWindow> sharedMenuTipWindow()
{
    static std::weak_ptr<juce::TooltipWindow> shared;
    auto window = shared.lock();
    if (window == nullptr)
    {
        window = std::make_shared<MenuTipWindow>();
        shared = window;
    }
    return window;
}
} // namespace

//==================================================================================================
MorvastEditor::View::View() { setOpaque (true); }

void MorvastEditor::View::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

std::unique_ptr<juce::ComponentTraverser> MorvastEditor::View::createKeyboardFocusTraverser()
{
    // When the focused component goes away, the framework offers the focus to its parent, which
    // would pass it to its first key or control: a Return would then press that key, an arrow key
    // turn that control. Without a default component here the focus goes on to the editor, which
    // takes the shortcuts. Tab still walks the keys and controls.
    struct NoDefault final : juce::KeyboardFocusTraverser
    {
        juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }
    };
    return std::make_unique<NoDefault>();
}

//==================================================================================================
MorvastEditor::MorvastEditor (MorvastProcessor& processor)
    : juce::AudioProcessorEditor (processor),
      owner (processor),
      panel (processor, [] (const juce::String& id) { return morvast::parameterHelp (id); })
{
    auto& platform = owner.platform;
    sawBlockMs = morvast::Platform::noBlockMs;

    vellun::accentColour() = vellun::palette::amber;

    if (&getLookAndFeel() != &menuLook)
        setLookAndFeel (&menuLook);
    juce::LookAndFeel::setDefaultLookAndFeel (&menuLook);

    setTooltipsEnabled (vellun::settings::properties().getBoolValue ("tooltips", true));

    auto appIcon = morvast::ui::loadLogo ("morvast-symbol-app-icon.svg");
    auto wordmark = morvast::ui::loadLogo ("morvast-wordmark-small-reversed.svg");
    topBar.setLogos (std::move (appIcon), std::move (wordmark));
    topBar.setTint (vellun::palette::navy, juce::Colour (0xFF4479BD), 0.22f);

    topBar.onPrev = [this] { owner.platform.step (-1); };
    topBar.onNext = [this] { owner.platform.step (+1); };
    topBar.onLoadDefault = [this] { owner.platform.loadDefault(); };
    topBar.onSave = [this] { quickSave(); };
    topBar.onSaveAs = [this] { showSaveAs(); };
    topBar.onUndo = [this] { owner.platform.undo(); };
    topBar.onRedo = [this] { owner.platform.redo(); };
    topBar.onCopy = [this] {
        owner.platform.copySlotToOther();
        topBar.showCopied();
    };
    topBar.onMenu = [this] { showMainMenu(); };
    topBar.onPresetName = [this] { showPresetBrowser (browser == nullptr); };
    topBar.onBadge = [this] { badgeClicked(); };
    topBar.onSlot = [this] (int slot) { owner.platform.selectSlot (slot); };

    panel.onControlMenu = [this] (const juce::String& id) { showControlMenu (id); };
    panel.onLearn = [this] (const juce::String& id) { owner.platform.midiLearn.startLearn (id); };
    panel.onCancelLearn = [this] { owner.platform.midiLearn.cancelLearn(); };
    panel.onHeightChange = [this] (int) { applyHeight(); };
    panel.onDrawerChange = [this] (bool open) { owner.platform.drawerOpen.store (open); };
    panel.onWake = [this] { resumeTicks(); };

    panel.setDrawerOpen (platform.drawerOpen.load(), false);

    view.addAndMakeVisible (topBar);
    view.addAndMakeVisible (panel);
    addAndMakeVisible (view);

    platform.broadcaster.addChangeListener (this);
    owner.undoManager.addChangeListener (this);
    platform.midiLearn.broadcaster.addChangeListener (this);

    link.onUpdateChanged = [this] {
        refreshTopBar();
        if (aboutCard != nullptr)
            refreshAboutCard();
    };
    link.onUpdateAvailable = [this] (const vellun::online::UpdateInfo& info) { onUpdateInfo (info); };
    link.onCheckMessage = [this] (const juce::String& text) { onCheckText (text); };

    setWantsKeyboardFocus (true);
    setResizable (true, true);

    layoutChildren();
    setUiScale (platform.uiSize.load(), true);
    refreshTopBar();
    updateMidiLearnDisplay();

    link.opened();

    // A press, drag or wheel turn anywhere on the view may set a parameter that the panel shows
    // moving (the bypass lamp, the meter mode): the tick picks up at once.
    activity.onEvent = [this] { resumeTicks(); };
    view.addMouseListener (&activity, true);

    parameterWatch.onChange = [this] { resumeTicks(); };
    for (const char* id : { morvast::ids::meter, morvast::ids::headroom, morvast::ids::bypass })
        if (auto* parameter = owner.parameters.getParameter (id))
        {
            parameter->addListener (&parameterWatch);
            watchedParameters.push_back (parameter);
        }

    // The pointer entering or leaving the editor or any child of it: the tooltip window follows.
    hover.onChange = [this] { updateTooltipWindow(); };
    addMouseListener (&hover, true);

    ++morvast::editorCount;
    startTimer (tickMs);
}

MorvastEditor::~MorvastEditor()
{
    stopTimer();
    owner.platform.stopWatching (this);
    view.removeMouseListener (&activity);
    removeMouseListener (&hover);
    for (auto* parameter : watchedParameters)
        parameter->removeListener (&parameterWatch);

    if (--morvast::editorCount == 0)
        morvast::ui::SpriteStore::instance().clearCaches();

    owner.platform.broadcaster.removeChangeListener (this);
    owner.undoManager.removeChangeListener (this);
    owner.platform.midiLearn.broadcaster.removeChangeListener (this);

    // Open menus close with the window: they draw with menuLook and offer rows of this editor.
    morvast::menus::closeMenusDrawnWith (menuLook);
    closeOverlay();

    fileChooser.reset();
    setTooltipsEnabled (false);

    // Deleting a modal box cancels it: a question's action does not run.
    alerts.closeAll();

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &menuLook)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

//==================================================================================================
int MorvastEditor::logicalHeight() const
{
    return panel.drawerOpen || panel.drawerPos > 0.0f ? openHeight : closedHeight;
}

float MorvastEditor::fitScaleToWorkArea (float s, int workWidth, int workHeight)
{
    if (s <= 1.0f)
        return s;

    const auto aw = (float) (workWidth - fitMarginWidth);
    const auto ah = (float) (workHeight - fitMarginHeight);
    if (s * logicalWidth <= aw && s * openHeight <= ah)
        return s;

    float best = 0.75f;
    for (auto p : presetScales)
        if (s + 0.0001f >= p && p * logicalWidth <= aw && p * openHeight <= ah)
            best = p;
    return std::max (best, 1.0f);
}

void MorvastEditor::setUiScale (float newScale, bool fitToScreen)
{
    float s = newScale > 0.0f ? juce::jlimit (minScale, maxScale, newScale) : 1.0f;

    if (fitToScreen && s > 1.0f)
    {
        int w = 1920, h = 1040;
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : displays.getPrimaryDisplay();
        if (display != nullptr)
        {
            w = display->userArea.getWidth();
            h = display->userArea.getHeight();
        }
        s = fitScaleToWorkArea (s, w, h);
    }

    scale = s;
    view.setTransform (juce::AffineTransform::scale (s));

    {
        FlagScope guard (resizeGuard);
        setSize (juce::roundToInt (logicalWidth * s), juce::roundToInt ((float) logicalHeight() * s));
    }
    view.repaint();
}

void MorvastEditor::layoutChildren()
{
    view.setBounds (0, 0, logicalWidth, openHeight);
    topBar.setBounds (0, 0, logicalWidth, topBarHeight);
    panel.setBounds (0, topBarHeight, logicalWidth, openHeight - topBarHeight);

    const int h = logicalHeight();
    FlagScope guard (resizeGuard);
    setResizeLimits (750, juce::roundToInt (0.75 * h), 2000, juce::roundToInt (2.0 * h));
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio ((double) logicalWidth / h);
}

void MorvastEditor::applyHeight()
{
    layoutChildren();
    FlagScope guard (resizeGuard);
    setSize (juce::roundToInt (logicalWidth * scale), juce::roundToInt ((float) logicalHeight() * scale));
}

void MorvastEditor::resized()
{
    if (getWidth() <= 0)
        return;

    const float s = (float) getWidth() / (float) logicalWidth;
    view.setTransform (juce::AffineTransform::scale (s));

    if (! resizeGuard && std::abs (s - scale) > 0.0001f)
    {
        scale = s;
        owner.platform.setUiSize (s);
    }
}

void MorvastEditor::parentHierarchyChanged()
{
    if (! fitPosted && getPeer() != nullptr)
    {
        fitPosted = true;
        juce::Component::SafePointer<MorvastEditor> safe (this);
        juce::MessageManager::callAsync ([safe] {
            if (auto* editor = safe.getComponent())
                editor->setUiScale (editor->scale, true);
        });
    }

    // The framework's scale factor of the host window's peer is left to the wrapper: JUCE 8 has no
    // per-peer custom factor to pin, so neither wrapper needs anything here.

    updateTooltipWindow(); // taken out of its window, or put into one under the pointer
}

void MorvastEditor::visibilityChanged()
{
    updateTooltipWindow();
    // Shown again: the look comes at once rather than at the Platform's next tick.
    if (resting && isShowing())
        restingLook();
}

void MorvastEditor::paint (juce::Graphics& g)
{
    const auto id = juce::ResizableWindow::backgroundColourId;
    g.fillAll (menuLook.isColourSpecified (id) ? menuLook.findColour (id) : juce::Colours::black);
}

bool MorvastEditor::keyPressed (const juce::KeyPress& key)
{
    resumeTicks();
    const auto mods = key.getModifiers();
    if (! mods.isCtrlDown())
        return false;

    const auto code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    const bool shift = mods.isShiftDown();

    if (code == 'Z')
    {
        if (shift)
            owner.platform.redo();
        else
            owner.platform.undo();
        return true;
    }
    if (code == 'Y' && ! shift)
    {
        owner.platform.redo();
        return true;
    }
    if (code == 'C' && shift)
    {
        owner.platform.copySlotToOther();
        topBar.showCopied();
        return true;
    }
    return false;
}

morvast::ui::MeterLevels MorvastEditor::meterLevels() const
{
    morvast::ui::MeterLevels levels;
    levels.inputDb = owner.inputDb.load (std::memory_order_relaxed);
    levels.outputDb = owner.outputDb.load (std::memory_order_relaxed);
    levels.gainReductionDb = owner.gainReductionDb.load (std::memory_order_relaxed);
    return levels;
}

bool MorvastEditor::nothingToShow (bool audio, const morvast::ui::MeterLevels& levels) const
{
    return ! isShowing() || (! audio && panel.isAtRest (levels));
}

void MorvastEditor::timerCallback() { tick (owner.platform.blocksArriving (sawBlockMs)); }

void MorvastEditor::tick (bool audio)
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const auto levels = meterLevels();

    ++tickCount;

    double dt = 1.0 / 60.0;
    if (lastTickMs > 0.0)
        dt = juce::jlimit (0.0, 0.1, (now - lastTickMs) * 0.001);
    lastTickMs = now;

    panel.tick (levels, dt);

    if (tickCount % 15 == 0)
        refreshTopBar();

    // The tick rests while the editor is hidden, or while no audio comes in and nothing on the
    // panel moves (asked after the tick: it may have set something moving).
    if (nothingToShow (audio, levels))
        rest (now);
}

void MorvastEditor::rest (double now)
{
    resting = true;
    restRefreshMs = now;
    stopTimer();
    owner.platform.watchWhileResting (this);
}

void MorvastEditor::restingLook()
{
    if (! resting)
        return;

    const double now = juce::Time::getMillisecondCounterHiRes();
    if (now - restRefreshMs >= 15 * tickMs)
    {
        restRefreshMs = now;
        refreshTopBar();
    }
    const bool audio = owner.platform.blocksArriving (sawBlockMs);
    if (nothingToShow (audio, meterLevels()))
        return;

    // Something to show: the tick runs now and then at its own pace.
    resumeTicks();
    tick (audio);
}

void MorvastEditor::resumeTicks()
{
    if (! resting)
        return;
    resting = false;
    owner.platform.stopWatching (this);
    // The first tick after a rest advances the animations by one tick's time, not by the rest.
    lastTickMs = juce::Time::getMillisecondCounterHiRes() - tickMs;
    startTimer (tickMs);
}

void MorvastEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &owner.platform.midiLearn.broadcaster)
    {
        updateMidiLearnDisplay();
        return;
    }

    refreshTopBar();
    if (source == &owner.platform.broadcaster && browser != nullptr)
        repaintBrowser();
}

//==================================================================================================
void MorvastEditor::refreshTopBar()
{
    auto& platform = owner.platform;
    const int source = platform.presetSource();
    const juce::String label = source == 1 ? "USER" : source == 2 ? "FILE" : "FACTORY";
    topBar.setPreset (platform.presetName(), label);

    topBar.setUndoRedoEnabled (owner.undoManager.canUndo(), owner.undoManager.canRedo());

    const int slot = platform.currentSlot();
    topBar.setSlot (slot, slot == 0 ? juce::String (juce::CharPointer_UTF8 ("A \xe2\x86\x92 B"))
                                    : juce::String (juce::CharPointer_UTF8 ("B \xe2\x86\x92 A")));

    auto& checker = vellun::online::UpdateChecker::instance();
    topBar.setBadge (vellun::online::badgeText (checker.isUpdateAvailable(), checker.latestInfo()));
}

void MorvastEditor::updateMidiLearnDisplay()
{
    auto& map = owner.platform.midiLearn;
    morvast::ui::Panel::LearnMappings mappings;
    for (const auto& m : map.getMappings())
        mappings.emplace_back (m.cc, m.parameterId);
    panel.setMidiLearnDisplay (map.learnTargetId(), std::move (mappings));
}

void MorvastEditor::setTooltipsEnabled (bool enabled)
{
    tooltipsOn = enabled;
    if (! enabled)
        menuTipWindow.reset();
    updateTooltipWindow();
}

void MorvastEditor::updateTooltipWindow()
{
    const bool wanted = tooltipsOn && isShowing() && isMouseOver (true);
    if (wanted && tooltipWindow == nullptr)
    {
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);
        tooltipWindow->setLookAndFeel (&tooltipLook);
        tooltipWindow->setAlwaysOnTop (true);
    }
    else if (! wanted && tooltipWindow != nullptr)
    {
        tooltipWindow->setLookAndFeel (nullptr);
        tooltipWindow.reset();
    }
}

void MorvastEditor::showMenu (juce::PopupMenu menu, const juce::PopupMenu::Options& options)
{
    menu.setLookAndFeel (&menuLook);

    bool hasTipRows = false;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next() && ! hasTipRows;)
        hasTipRows = dynamic_cast<vellun::TipRow*> (it.getItem().customComponent.get()) != nullptr;

    std::shared_ptr<OpenTipMenu> open;
    if (hasTipRows && tooltipsOn)
    {
        if (menuTipWindow == nullptr)
            menuTipWindow = sharedMenuTipWindow();
        ++tipMenusOpen;
        open = std::make_shared<OpenTipMenu>();
        open->editor = this;
    }
    menu.showMenuAsync (options, [open] (int) {});
}

MorvastEditor::OpenTipMenu::~OpenTipMenu()
{
    if (auto* e = editor.getComponent())
        if (--e->tipMenusOpen <= 0)
        {
            e->tipMenusOpen = 0;
            e->menuTipWindow.reset();
        }
}

//==================================================================================================
void MorvastEditor::onUpdateInfo (const vellun::online::UpdateInfo& info)
{
    if (pendingCheckReply)
    {
        auto reply = std::move (pendingCheckReply);
        pendingCheckReply = nullptr;
        reply ("Version " + info.version + " is available.");
    }
    keepAlert (vellun::showUpdateAlert (this, &menuLook, info));
}

void MorvastEditor::keepAlert (juce::AlertWindow* alert)
{
    alerts.keep (alert);
}

void MorvastEditor::onCheckText (const juce::String& text)
{
    if (pendingCheckReply)
    {
        auto reply = std::move (pendingCheckReply);
        pendingCheckReply = nullptr;
        reply (text);
        return;
    }
    showMessage (this, text);
}

//==================================================================================================
void setPresetKeepOpen (bool keepOpen)
{
    auto& props = vellun::settings::properties();
    props.setValue ("presetKeepOpen", keepOpen);
    props.saveIfNeeded();
}
