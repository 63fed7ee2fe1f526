#pragma once

// The panel model: every part, film, picture and printed legend of the front panel, in one
// place. layout.json is written from the same tables the pictures are drawn from.

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace morvast::assetgen
{
struct Box
{
    float x = 0, y = 0, w = 0, h = 0;

    juce::Rectangle<float> rect() const { return { x, y, w, h }; }
    bool empty() const { return w <= 0 || h <= 0; }
};

// One entry of "parts" in layout.json: a film's geometry in panel coordinates.
struct Part
{
    const char* name;
    const char* kind; // "knob", "switch", "lever" or "push"
    float cx, cy;     // pivot
    float radius;
    Box crop;
    Box body;         // knobs only
    int frames;
    std::vector<float> angles; // switches only, degrees, one per frame

    juce::Point<float> centre() const { return { cx, cy }; }
};

const std::vector<Part>& parts();
const Part& partNamed (const juce::String& name);

// layout.json as it is embedded.
juce::String layoutJson();

enum class FilmKind
{
    knob,
    knobMask,
    knobShadow,
    rotarySwitch,
    lever,
    push
};

// One QSP film: <base>@1x.qsp, @2x and @3x.
struct Film
{
    juce::String base;
    FilmKind kind;
    const Part* part;
    int frames;
    int alphaMode;
    int width;  // one frame at @1x
    int height;
};

std::vector<Film> films();

// One JPEG picture: <base>@1x.jpg, @2x and @3x.
struct Picture
{
    juce::String base;
    int width;
    int height;
};

std::vector<Picture> pictures();

// Every file of the UI asset set, in the order of its identifiers.
juce::StringArray uiAssetFileNames();

// The identifier JUCE's binary-data compiler makes from a file name.
juce::String resourceIdentifier (const juce::String& fileName);

//==============================================================================
// The one value-to-angle law of every knob: the film's frame for value v and the plate's scale
// mark for v stand at the same angle. Radians from straight up, clockwise positive.
constexpr float knobSweepDegrees = 270.0f;
float knobAngle (float normalisedValue);

// A control as the panel sections place it, in panel coordinates.
struct KnobPlace
{
    const char* parameterId;
    const char* part;
    float x, y;
    const char* title;
};

struct SwitchPlace
{
    const char* parameterId;
    const char* part;
    const char* title;
    std::vector<const char*> labels; // one per position, in frame order
};

struct PushPlace
{
    const char* parameterId; // empty for the LEARN push
    float x, y;
    const char* title;
};

struct SelectorPlace
{
    const char* parameterId;
    float x, y, spacing;
    int count;
    const char* title;
};

const std::vector<KnobPlace>& knobPlaces();
const std::vector<SwitchPlace>& switchPlaces();
const std::vector<PushPlace>& pushPlaces();
const std::vector<SelectorPlace>& selectorPlaces();

// Fixed panel furniture.
namespace furniture
{
constexpr float faceHeight = 275.0f;
constexpr float stripTop = 275.0f;
constexpr float drawerTop = 339.0f;
inline const Box vuMeter { 696, 24, 190, 102 };
inline const Box cellWindow { 692, 182, 112, 42 };
inline const Box serialPlate { 6, 94, 24, 80 };
inline const Box advanced { 862, 296, 108, 22 };
} // namespace furniture

// The scale printed round a knob: marks at plain parameter values.
struct ScaleMark
{
    float value;
    juce::String label; // empty: tick only
    bool major;
};

// What the plates need to know of a parameter, taken from the product's own parameter layout:
// how a plain value maps to 0..1 (range and skew) and its unit label.
struct ParameterInfo
{
    std::function<float (float plainValue)> normalise;
    juce::String unit;
};

using ParameterLookup = std::function<ParameterInfo (const juce::String& parameterId)>;

std::vector<ScaleMark> scaleFor (const juce::String& parameterId);
} // namespace morvast::assetgen
