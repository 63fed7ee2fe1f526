#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace morvast::ui
{
// What the meter shows on one update, built by the panel from the processor's meter values and
// the parameters.
struct VuReading
{
    int meterMode = 1;           // 0 input, 1 gain reduction, 2 output
    float inDb = -100.0f;        // input level, floor -100
    float outDb = -100.0f;       // output level, floor -100
    float grDb = 0.0f;           // gain reduction, positive while reducing
    float headroomDbu = 18.0f;   // dBu level of 0 dBFS
    bool bypassed = false;
};

// One step of a first-order follower: `current` moves toward `target` by the share of the way that
// an exponential with time constant `timeConstant` covers in dt seconds. The meter lamp and the
// panel's cell window ease with it.
float easeToward (float current, float target, float dt, float timeConstant);

// The moving-needle meter of the face (190 x 102). The needle follows a damped spring (2.05 Hz,
// damping 0.78) with a little flutter while there is signal; the meter lamp goes out while the
// unit is bypassed. The lit face is part of the plate behind, so the meter is transparent: it
// draws the unlit face over the plate as the lamp dims, then the needle, then the plate's pivot
// housing over the needle's base. It repaints only when the needle or the lamp visibly moves.
// Message thread only.
class VuMeter : public juce::Component
{
public:
    static constexpr float width = 190.0f;
    static constexpr float height = 102.0f;

    explicit VuMeter (std::function<int()> plateIndex);
    ~VuMeter() override;

    // Advances lamp, flutter and needle by dt seconds (clamped to 0..0.1) and repaints when the
    // change would show. Allocation-free.
    void update (const VuReading& reading, double dt);

    // True when updates with this reading would no longer move the needle or the lamp visibly:
    // the lamp is on its target and the needle is still on its target (within the flutter's band).
    bool isAtRest (const VuReading& reading) const;

    // The needle's angle from vertical in radians, positive to the right. Position 1.0 is 0 VU.
    static float needleAngle (float position);

    void paint (juce::Graphics& g) override;

    // The needle and lamp state, readable for the panel's tests.
    std::function<int()> plateIndex;
    float position = 1.0f;   // in level units: 1.0 is the 0 VU mark
    float velocity = 0.0f;   // level units per second
    float lamp = 1.0f;       // meter lamp brightness 0..1
    float jitter = 0.0f;     // smoothed flutter, a relative level offset
    float paintedAngle = 1.0e9f;
    float paintedLamp = -1.0f;

private:
    // Where a reading sends the lamp and the needle, and how much the needle flutters there.
    struct Aim
    {
        float lamp = 1.0f;
        float target = 0.0f;
        float amplitude = 0.0f;
    };
    static Aim aimFor (const VuReading& reading);

    // Rest tolerances: a third of the lamp's repaint step; the needle's position and speed well
    // inside the 0.0004 rad repaint step (about 0.0003 in level units).
    static constexpr float restLampStep = 0.0013f;
    static constexpr float restNeedleStep = 0.0001f;
    static constexpr float restNeedleSpeed = 0.002f;

    juce::Random random { 36 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VuMeter)
};
} // namespace morvast::ui
