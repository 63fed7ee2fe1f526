#pragma once

#include "editor/panel/PanelLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace morvast::ui
{
class ValueBubble;
struct VuReading;
class PanelFace;
class Strip;
class Drawer;

// The processor's meter values as the editor reads them from its atomics before each tick.
struct MeterLevels
{
    float inputDb = -100.0f;
    float outputDb = -100.0f;
    float gainReductionDb = 0.0f;
};

// The hardware front panel: 1000 x 520 logical pixels holding the face, the strip and the sliding
// drawer, the value bubble and the context every control reaches its parameter through. The
// editor drives it with tick() from its timer; the panel has no timer of its own. It animates
// the VU meter, the cell window and the drawer, runs the MIDI-learn pick and draws the learn
// overlay, and follows the `character` parameter to choose the plate pictures.
// Message thread only.
class Panel final : public juce::Component
{
public:
    using HelpText = std::function<juce::String (const juce::String&)>;
    using LearnMappings = std::vector<std::pair<int, juce::String>>; // (controller, parameter ID)

    static constexpr int openHeight = 520;
    static constexpr int closedHeight = 339;
    static constexpr int drawerHeight = 181;
    static constexpr double slideSeconds = 0.3;

    Panel (juce::AudioProcessor& processor, HelpText helpText);
    ~Panel() override;

    // Set by the editor; any of them may be empty.
    std::function<void (const juce::String&)> onControlMenu; // open the control menu of a parameter
    std::function<void (const juce::String&)> onLearn;       // arm MIDI learn for a parameter
    std::function<void()> onCancelLearn;                     // cancel MIDI learn
    std::function<void (int)> onHeightChange;                // 520 (open or moving) or 339 (closed)
    std::function<void (bool)> onDrawerChange;               // drawer state after a user toggle
    std::function<void()> onWake;                            // something began to move on the ticks

    // Every 16 ms from the editor's timer, with the seconds since the last tick.
    void tick (const MeterLevels& levels, double dt);

    // True when ticks with these levels would change nothing that shows: the needle, the meter
    // lamp and the cell window's glow sit on their targets, the drawer is still and no learn
    // display blinks or pulses. The editor lets its tick rest then.
    bool isAtRest (const MeterLevels& levels) const;

    void setDrawerOpen (bool open, bool animate);

    // The MIDI-learn state to show: the target parameter ID (empty: none) and every mapping in
    // controller order.
    void setMidiLearnDisplay (const juce::String& target, LearnMappings mappings);

    // Opens the value type-in of the parameter's control, when that control is showing.
    void openTypeIn (const juce::String& id);

    // The component registered for a parameter, or null.
    juce::Component* controlFor (const juce::String& id) const;

    // The value area of a parameter's control in panel coordinates; empty when there is no
    // control or it sits in the closed drawer.
    juce::Rectangle<float> controlBounds (const juce::String& id) const;

    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    juce::AudioProcessor& processor;

    // Owned parts, in construction order (destroyed in reverse, attachment first).
    std::unique_ptr<ValueBubble> bubble;
    PanelContext context;
    std::unique_ptr<PanelFace> face;
    std::unique_ptr<Strip> strip;
    juce::Component drawerArea;
    std::unique_ptr<Drawer> drawer;

private:
    std::unique_ptr<juce::ParameterAttachment> characterAttachment;

public:
    // Read by the editor (and tests); written only by the panel.
    juce::String learnTargetId;
    LearnMappings learnMappings;
    bool pickMode = false;
    bool drawerOpen = false;
    float drawerPos = 0.0f;    // linear slide position 0..1
    float drawerEased = 0.0f;  // eased position used for layout
    double time = 0.0;         // seconds accumulated from the ticks
    int characterIndex = -1;   // -1 until the character parameter first reports

private:
    VuReading readingFor (const MeterLevels& levels) const;
    static float cellGlowTarget (const VuReading& reading);
    void wake();
    void layoutDrawer();
    void characterChanged();
    bool learnPick (const juce::String& id);
    void learnClicked();
    bool isLearnLit() const;
    void repaintLearnPush();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};
} // namespace morvast::ui
