#pragma once

#include "editor/panel/Controls.h"
#include "editor/panel/PanelLayout.h"
#include "editor/panel/VuMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace morvast::ui
{
// One horizontal band of the front panel: it paints its slice of the current plate picture and
// owns the controls that sit on it. Local coordinates are panel coordinates minus (0, yOffset).
class PanelSection : public juce::Component
{
public:
    PanelSection (PanelContext& context, float yOffset);
    ~PanelSection() override;

    void paint (juce::Graphics& g) override;

    PanelContext& context;
    const float yOffset;
    std::vector<std::unique_ptr<PanelControl>> owned; // knobs, switches and selectors, in creation order
    std::vector<std::unique_ptr<ParamPush>> pushes;

protected:
    // Each builds one control at its place, sets its bounds in this section's coordinates,
    // shows it, adds it as a child, registers it in the context and keeps it. A parameter the
    // processor does not have builds nothing and gives null.
    FilmKnob* addKnob (const layout::Place& place, float offset);
    FilmSwitch* addSwitch (const layout::Place& place, bool reversed);
    FilmPush* addPush (const layout::Place& place, float offset);
    LedSelect* addSelector (const layout::Selector& selector, float offset);
    void wire (PanelControl& control);

    // The parameter a knob, switch or selector binds, or null (and nothing is built) when the
    // processor lacks it or the context has no bubble.
    juce::RangedAudioParameter* controlParameter (const char* id) const;
    // Sets a new control's bounds from its own bounds(), wires, shows, adds and keeps it.
    template <typename Control>
    Control* adopt (std::unique_ptr<Control> control);

    // The bounds an adder gives: every edge value rounded half to even.
    static juce::Rectangle<int> roundedBounds (juce::Rectangle<float> r);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelSection)
};

// A transparent clickable area with a tooltip; any button but the right one calls onClick.
class Hotspot : public juce::Component, public juce::SettableTooltipClient
{
public:
    Hotspot();
    ~Hotspot() override;

    void mouseDown (const juce::MouseEvent& e) override;

    std::function<void()> onClick;
};

// The window onto the optical cell: the lamp, its beam and the cell's slow glow, which shows
// the cell's memory of recent gain reduction. The panel's tick writes the followers; paint
// records what it showed so the tick repaints only on a visible change.
class CellWindow : public juce::Component
{
public:
    CellWindow();
    ~CellWindow() override;

    void paint (juce::Graphics& g) override;

    float fast = 0.0f;        // fast follower of the gain reduction, 0..1: lamp and beam
    float slow = 0.0f;        // slow follower, 0..1: the cell's glow
    float cellAmount = 0.5f;  // the cell parameter, 0..1
    float lampOn = 1.0f;      // 1 while not bypassed, eased
    float shownFast = -1.0f;  // lampOn * fast at the last paint
    float shownSlow = -1.0f;  // lampOn * slow at the last paint
};

// The upper section: the big knobs and switches, the bypass lever, the VU meter, the cell window
// and the serial plate.
class PanelFace : public PanelSection
{
public:
    explicit PanelFace (PanelContext& context);
    ~PanelFace() override;

    VuMeter vuMeter;
    CellWindow cellWindow;
    std::unique_ptr<SerialPlate> serialPlate; // absent without a unitSerial parameter
};

// The middle strip: auto-gain, stereo mode, link amount, the LEARN push and the ADVANCED area
// that opens the drawer.
class Strip : public PanelSection
{
public:
    explicit Strip (PanelContext& context);
    ~Strip() override;

    void paintOverChildren (juce::Graphics& g) override;

    // Set by the panel.
    std::function<bool()> isDrawerOpen;
    std::function<void()> toggleDrawer;
    std::function<bool()> isLearnLit;
    std::function<void()> learnClicked;

    std::unique_ptr<FilmPush> learnPush;
    Hotspot advanced;
};

// The drawer below the strip: sidechain, character-of-sound, setup and output controls.
class Drawer : public PanelSection
{
public:
    explicit Drawer (PanelContext& context);
    ~Drawer() override;
};
} // namespace morvast::ui
