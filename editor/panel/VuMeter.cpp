#include "editor/panel/VuMeter.h"

#include "editor/panel/SpriteStore.h"

#include <cmath>

namespace morvast::ui
{
namespace
{
// The spring: omega^2 and 2 * zeta * omega for 2.05 Hz and a damping ratio of 0.78.
constexpr float springStiffness = 165.90807f;
constexpr float springDamping = 20.093626f;
constexpr int springSubSteps = 8;

constexpr float lampTimeConstant = 0.07f;
constexpr float flutterAmplitude = 0.006f;
constexpr float flutterSmoothing = 0.35f;
constexpr float maxTarget = 1.6f;

// The scale: position 0.1 at -48 degrees, 0.1 + span at +48 degrees, linear in level.
constexpr float scaleStart = 0.1f;
constexpr float scaleSpan = 1.3125399f;
constexpr float degreesToRadians = 0.017453292f;

// Needle geometry in the meter's coordinates: the pivot lies below the visible window.
const juce::Point<float> pivot { 95.0f, 126.44595f };
constexpr float needleLength = 88.693695f;
const juce::Colour needleColour { 0xFF1A140C };

const juce::Rectangle<float> meterArea { 0.0f, 0.0f, VuMeter::width, VuMeter::height };
const juce::Point<float> meterOrigin { 696.0f, 24.0f }; // in the face

void clipToRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    juce::Path clip;
    clip.addRoundedRectangle (r, corner);
    g.reduceClipRegion (clip);
}
} // namespace

VuMeter::VuMeter (std::function<int()> plateIndexProvider) : plateIndex (std::move (plateIndexProvider))
{
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
}

VuMeter::~VuMeter() = default;

float easeToward (float current, float target, float dt, float timeConstant)
{
    return current + (1.0f - std::exp (-dt / timeConstant)) * (target - current);
}

float VuMeter::needleAngle (float p)
{
    const float x = juce::jlimit (-0.02f, 1.06f, (p - scaleStart) / scaleSpan);
    return (x * 96.0f - 48.0f) * degreesToRadians;
}

VuMeter::Aim VuMeter::aimFor (const VuReading& reading)
{
    Aim aim;
    aim.lamp = reading.bypassed ? 0.0f : 1.0f;
    // A level that is not a number (or infinite) reads as rest: no reduction, or silence. It would
    // otherwise pass every limit below and lodge in the spring for good.
    if (reading.meterMode == 1)
    {
        // Gain reduction: rests on 0 VU without reduction and falls to the left as it grows.
        const float g = reading.bypassed || ! std::isfinite (reading.grDb) ? 0.0f : juce::jmax (reading.grDb, 0.0f);
        aim.target = std::pow (10.0f, -g / 20.0f);
        aim.amplitude = g > 0.05f ? flutterAmplitude : 0.0f;
    }
    else
    {
        // Level: 0 VU is +4 dBu, with 0 dBFS at the headroom setting in dBu.
        const float level = reading.meterMode == 0 ? reading.inDb : reading.outDb;
        const bool heard = std::isfinite (level) && level > -99.0f;
        aim.target = heard ? std::pow (10.0f, (level + reading.headroomDbu - 4.0f) / 20.0f) : 0.0f;
        aim.amplitude = heard && level > -50.0f ? flutterAmplitude : 0.0f;
    }
    return aim;
}

bool VuMeter::isAtRest (const VuReading& reading) const
{
    // Resting means no further update could move the lamp, or the needle beyond its flutter, by
    // a repaint's worth: the lamp sits on its target and the needle is still on its target. A
    // needle on a held level only dances within the flutter's band, at the flutter's speed; it is
    // at rest there too (the dance stops with the ticks).
    const auto aim = aimFor (reading);
    const float rest = juce::jlimit (-0.05f, 1.7f, juce::jlimit (0.0f, maxTarget, aim.target));
    const float band = aim.amplitude * aim.target;
    return std::abs (lamp - aim.lamp) < restLampStep
           && std::abs (velocity) < restNeedleSpeed + 20.0f * band
           && std::abs (position - rest) <= 2.0f * band + restNeedleStep;
}

void VuMeter::update (const VuReading& reading, double dt)
{
    const float d = dt > 0.0 ? (float) juce::jmin (dt, 0.1) : 0.0f; // a NaN step too moves nothing

    const auto aim = aimFor (reading);
    lamp = easeToward (lamp, aim.lamp, d, lampTimeConstant);
    const float target = aim.target;
    const float amplitude = aim.amplitude;

    const float r = random.nextFloat(); // drawn every update so the sequence does not depend on the signal
    jitter += ((2.0f * r - 1.0f) * amplitude - jitter) * flutterSmoothing;

    const float springTarget = juce::jlimit (0.0f, maxTarget, (1.0f + jitter) * target);

    const float h = d / (float) springSubSteps;
    for (int i = 0; i < springSubSteps; ++i)
    {
        velocity += ((springTarget - position) * springStiffness - velocity * springDamping) * h;
        position += velocity * h;
    }

    position = juce::jlimit (-0.05f, 1.7f, position);

    if (std::abs (needleAngle (position) - paintedAngle) > 0.0004f || std::abs (lamp - paintedLamp) > 0.004f)
        repaint();
}

void VuMeter::paint (juce::Graphics& g)
{
    const float scale = juce::jmax (g.getInternalContext().getPhysicalPixelScaleFactor(), 0.25f);
    auto& store = SpriteStore::instance();

    paintedAngle = needleAngle (position);
    paintedLamp = lamp;

    const auto unlit = lamp < 0.999f ? store.image ("vu_off", meterArea, scale) : juce::Image();

    if (unlit.isValid())
    {
        juce::Graphics::ScopedSaveState saved (g);
        clipToRoundedRectangle (g, meterArea, 2.6f);
        SpriteStore::drawSnapped (g, *this, unlit, meterArea, scale, 1.0f - lamp);
    }

    {
        juce::Graphics::ScopedSaveState saved (g);
        clipToRoundedRectangle (g, juce::Rectangle<float> (juce::Point<float> (5.5f, 5.5f), juce::Point<float> (184.5f, 96.5f)), 2.0f);

        const juce::Point<float> tip = pivot + juce::Point<float> (std::sin (paintedAngle), -std::cos (paintedAngle)) * needleLength;
        const juce::Line<float> needle (pivot, tip);
        const juce::Point<float> shadowOffset { 1.8f, 1.6f };
        const juce::Line<float> shadowLine (pivot + shadowOffset, tip + shadowOffset);

        g.setColour (juce::Colours::black.withAlpha (0.07f));
        g.drawLine (shadowLine, 2.6f);
        g.setColour (juce::Colours::black.withAlpha (0.1f));
        g.drawLine (shadowLine, 1.4f);
        g.setColour (needleColour);
        g.drawLine (needle, 0.9f);
    }

    {
        // The pivot housing: the plate's own pixels over the needle's base, lit and unlit alike.
        juce::Graphics::ScopedSaveState saved (g);
        clipToRoundedRectangle (g, { 81.0f, 84.5f, 28.0f, 15.0f }, 6.8f);

        const int index = plateIndex ? juce::jlimit (0, 3, plateIndex()) : 0;
        const auto plate = store.plate (index, scale);
        SpriteStore::drawSnapped (g, *this, plate, juce::Rectangle<float> (1000.0f, 520.0f) - meterOrigin, scale, 1.0f);

        if (unlit.isValid())
            SpriteStore::drawSnapped (g, *this, unlit, meterArea, scale, 1.0f - lamp);
    }
}
} // namespace morvast::ui
