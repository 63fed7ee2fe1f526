#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <map>
#include <utility>

namespace morvast::ui
{
class ValueBubble;

// Where the front panel's controls sit. Coordinates are those of the whole 1000 x 520 panel; a
// section subtracts its own vertical offset (face 0, strip 275, drawer 339).
namespace layout
{
// A knob, switch or push: its parameter, the layout part (and film) it draws, and its centre.
struct Place
{
    const char* id;
    const char* part;
    float x;
    float y;
};

// A row of LED positions: its parameter, the row's centre, the pixels per position, the label of
// each position (empty beyond count) and the number of positions.
struct Selector
{
    const char* id;
    float x;
    float y;
    float spacing;
    std::array<const char*, 5> labels;
    int count;
};

inline constexpr float faceOffset = 0.0f;
inline constexpr float stripOffset = 275.0f;
inline constexpr float drawerOffset = 339.0f;

inline constexpr std::array<Place, 6> faceKnobs { {
    { "gain", "gain", 232.0f, 75.0f },
    { "ratio", "ratio", 376.0f, 75.0f },
    { "threshold", "threshold", 520.0f, 75.0f },
    { "attack", "attack", 232.0f, 203.0f },
    { "release", "release", 376.0f, 203.0f },
    { "mix", "mix", 845.0f, 203.0f },
} };

// The last entry, the bypass lever, is built reversed: its film shows "on" as the first frame.
inline constexpr std::array<Place, 5> faceSwitches { {
    { "meter", "meter", 637.0f, 75.0f },
    { "arMode", "armode", 520.0f, 203.0f },
    { "extSc", "extsc", 635.0f, 203.0f },
    { "character", "character", 128.0f, 224.0f },
    { "bypass", "bypass", 116.0f, 64.0f },
} };

inline constexpr Place stripPush { "autoGain", "push", 70.0f, 316.0f };
inline constexpr Selector stripSelector { "stereoMode", 300.0f, 316.0f, 46.0f,
                                          { "MONO", "LINK", "DUAL", "M-S", "" }, 4 };
inline constexpr Place stripKnob { "linkAmt", "link", 440.0f, 316.0f };
inline constexpr Place learnPush { "", "push", 160.0f, 316.0f };

inline constexpr std::array<Place, 8> drawerKnobs { {
    { "scHpf", "mini", 72.0f, 404.0f },
    { "scTilt", "mini", 172.0f, 404.0f },
    { "drive", "mini", 568.0f, 404.0f },
    { "cell", "mini", 668.0f, 404.0f },
    { "headroom", "mini", 72.0f, 488.0f },
    { "inTrim", "mini", 568.0f, 488.0f },
    { "outTrim", "mini", 668.0f, 488.0f },
    { "dry", "mini", 768.0f, 488.0f },
} };

inline constexpr std::array<Place, 3> drawerPushes { {
    { "scListen", "push", 420.0f, 402.0f },
    { "arStep", "push", 172.0f, 486.0f },
    { "delta", "push", 878.0f, 486.0f },
} };

inline constexpr std::array<Selector, 3> drawerSelectors { {
    { "scBand", 296.0f, 402.0f, 38.0f, { "OFF", "1K", "3K", "", "" }, 3 },
    { "noise", 832.0f, 402.0f, 42.0f, { "OFF", "LOW", "MED", "HIGH", "" }, 4 },
    { "os", 340.0f, 486.0f, 36.0f, { "1X", "2X", "4X", "8X", "16X" }, 5 },
} };
} // namespace layout

// What every section and control of one panel shares: the parameters by ID, the value bubble,
// the panel's callbacks and the registry of the component that shows each parameter.
struct PanelContext
{
    std::map<juce::String, juce::RangedAudioParameter*> params;
    ValueBubble* bubble = nullptr;
    std::function<void (const juce::String&)> onControlMenu;
    // Offered every press on a control other than a right-button press, before the control
    // reacts; true means the press was taken (the MIDI-learn pick).
    std::function<bool (const juce::String&)> onControlClick;
    std::function<juce::String (const juce::String&)> helpText;
    std::function<int()> plateIndex; // 0 Classic, 1 Punch, 2 Silk, 3 Air
    std::map<juce::String, juce::Component*> controls; // not owning

    juce::RangedAudioParameter* findParameter (const juce::String& id) const;
};

// Fills params from the processor's parameter list (a later parameter with the same ID replaces
// an earlier one), sets the bubble and the help text; the other functions stay empty and
// controls empty.
void buildPanelContext (PanelContext& context, juce::AudioProcessor& processor, ValueBubble* bubble,
                        std::function<juce::String (const juce::String&)> helpText);

// The parameter's current plain value (snapped to a legal value), or fallback for an ID the
// context does not hold.
float parameterValue (const PanelContext& context, const juce::String& id, float fallback);

// The context's plate index, 0 when it has no provider or gives a negative index.
int plateIndexOf (const PanelContext& context);

// Label colours of an LED selector on the current plate: (selected position, other positions).
std::pair<juce::Colour, juce::Colour> ledColours (const PanelContext& context);

// Rounds half to even, as the layout does for every bound and frame.
int roundHalfEven (double v);
} // namespace morvast::ui
