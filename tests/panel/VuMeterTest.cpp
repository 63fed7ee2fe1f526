// The VU meter: needle ballistics in level and gain-reduction modes, the stops, the lamp and its
// unlit face, flutter, the repaint thresholds, and what a paint puts where.

#include "PanelTestSupport.h"

#include "editor/panel/SpriteStore.h"
#include "editor/panel/VuMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using morvast::test::RepaintProbe;
using morvast::ui::SpriteStore;
using morvast::ui::VuMeter;
using morvast::ui::VuReading;

namespace
{
constexpr double tickSeconds = 0.016;

float degrees (float radians)
{
    return radians * 180.0f / juce::MathConstants<float>::pi;
}

VuReading gainReduction (float db, bool bypassed = false)
{
    VuReading r;
    r.meterMode = 1;
    r.grDb = db;
    r.bypassed = bypassed;
    return r;
}

VuReading inputLevel (float db, float headroom = 18.0f)
{
    VuReading r;
    r.meterMode = 0;
    r.inDb = db;
    r.headroomDbu = headroom;
    return r;
}

void run (VuMeter& meter, const VuReading& reading, double seconds, double dt = tickSeconds)
{
    for (int i = 0, n = (int) std::lround (seconds / dt); i < n; ++i)
        meter.update (reading, dt);
}

//==============================================================================
TEST (VuMeterScale, MapsLevelLinearlyOntoNinetySixDegreesWithStops)
{
    EXPECT_NEAR (degrees (VuMeter::needleAngle (0.1f)), -48.0f, 1e-3f);
    EXPECT_NEAR (degrees (VuMeter::needleAngle (1.4125399f)), 48.0f, 1e-3f);
    EXPECT_NEAR (degrees (VuMeter::needleAngle (1.0f)), 17.83f, 0.01f) << "0 VU";
    EXPECT_NEAR (degrees (VuMeter::needleAngle (0.0f)), -49.92f, 1e-3f) << "left stop";
    EXPECT_NEAR (degrees (VuMeter::needleAngle (-0.05f)), -49.92f, 1e-3f);
    EXPECT_NEAR (degrees (VuMeter::needleAngle (1.7f)), 53.76f, 1e-3f) << "right stop";
}

// Where the needle settles for a steady reading, and whether it flutters there.
TEST (VuMeterBallistics, SettlesOnTheReadingsTarget)
{
    struct Case
    {
        const char* what;
        VuReading reading;
        float position;
        float tolerance;
        bool flutters;
    };

    const Case cases[] {
        { "no gain reduction rests on 0 VU", gainReduction (0.0f), 1.0f, 1e-4f, false },
        { "20 dB of reduction falls to 0.1", gainReduction (20.0f), 0.1f, 0.001f, true },
        { "negative reduction counts as none", gainReduction (-3.0f), 1.0f, 1e-4f, false },
        { "bypass returns gain reduction to 0 VU", gainReduction (10.0f, true), 1.0f, 1e-4f, false },
        { "silent input rests against the left stop", inputLevel (-100.0f), 0.0f, 1e-4f, false },
        { "-14 dBFS at 18 dBu headroom is 0 VU", inputLevel (-14.0f), 1.0f, 0.01f, true },
        { "-20 dBFS at 24 dBu headroom is 0 VU", inputLevel (-20.0f, 24.0f), 1.0f, 0.01f, true },
        { "-60 dBFS is signal too quiet to flutter", inputLevel (-60.0f), std::pow (10.0f, -46.0f / 20.0f), 1e-4f, false },
        { "0 dBFS holds the target at 1.6", inputLevel (0.0f), 1.6f, 0.002f, true },
    };

    for (const auto& c : cases)
    {
        VuMeter meter ({});
        run (meter, c.reading, 3.0);
        EXPECT_NEAR (meter.position, c.position, c.tolerance) << c.what;
        if (c.flutters)
            EXPECT_NE (meter.jitter, 0.0f) << c.what;
        else
            EXPECT_EQ (meter.jitter, 0.0f) << c.what;
    }
}

TEST (VuMeterBallistics, ReadsOutputInOutputModeAndInputInInputMode)
{
    VuReading reading;
    reading.inDb = -100.0f;
    reading.outDb = -14.0f;
    reading.headroomDbu = 18.0f;

    VuMeter output ({}), input ({});
    reading.meterMode = 2;
    run (output, reading, 3.0);
    reading.meterMode = 0;
    run (input, reading, 3.0);

    EXPECT_NEAR (output.position, 1.0f, 0.01f);
    EXPECT_NEAR (input.position, 0.0f, 1e-4f);
    EXPECT_NEAR (degrees (VuMeter::needleAngle (input.position)), -49.92f, 1e-3f);
}

// A swing from 0 VU to 20 dB of reduction follows a 2.05 Hz spring with damping ratio 0.78.
TEST (VuMeterBallistics, SwingFollowsTheDampedSpring)
{
    const double omega = juce::MathConstants<double>::twoPi * 2.05, zeta = 0.78;
    const double omegaD = omega * std::sqrt (1.0 - zeta * zeta);
    const auto expected = [&] (double t) {
        // Step response from 1.0 to 0.1, starting at rest.
        const double decay = std::exp (-zeta * omega * t);
        return 0.1 + 0.9 * decay * (std::cos (omegaD * t) + zeta / std::sqrt (1.0 - zeta * zeta) * std::sin (omegaD * t));
    };

    VuMeter meter ({});
    float lowest = 1.0f;
    double t = 0.0;
    for (int i = 0; i < 125; ++i)
    {
        meter.update (gainReduction (20.0f), tickSeconds);
        t += tickSeconds;
        lowest = juce::jmin (lowest, meter.position);
        if (i % 10 == 9)
        {
            EXPECT_NEAR (meter.position, expected (t), 0.006) << "t = " << t;
        }
    }
    // About 2 % of the swing beyond the mark, then back.
    EXPECT_NEAR (lowest, 0.1f - 0.9f * 0.02f, 0.004f);
}

TEST (VuMeterBallistics, PinsAtTheRightStopAndClampsLongOrNegativeSteps)
{
    VuMeter meter ({});
    float highest = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        meter.update (inputLevel (6.0f, 24.0f), tickSeconds); // target 10, held at 1.6
        highest = juce::jmax (highest, meter.position);
    }
    EXPECT_LE (highest, 1.7f);
    EXPECT_NEAR (degrees (VuMeter::needleAngle (meter.position)), 53.76f, 1e-3f);

    // A stalled timer's long step is taken as 0.1 s; a negative one moves nothing.
    VuMeter stalled ({}), tenth ({});
    stalled.update (gainReduction (20.0f), 5.0);
    tenth.update (gainReduction (20.0f), 0.1);
    EXPECT_EQ (stalled.position, tenth.position);
    EXPECT_EQ (stalled.velocity, tenth.velocity);
    EXPECT_TRUE (std::isfinite (stalled.position));

    VuMeter still ({});
    still.update (gainReduction (20.0f, true), -1.0);
    EXPECT_EQ (still.position, 1.0f);
    EXPECT_EQ (still.velocity, 0.0f);
    EXPECT_EQ (still.lamp, 1.0f);
}

// A reading that is not a number (or infinite) shows as rest: no reduction, or silence. The
// needle settles there and still follows the next proper reading instead of sticking.
TEST (VuMeterBallistics, NonFiniteReadingsShowAsRestAndTheNeedleRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    auto output = [] (float db)
    {
        VuReading r;
        r.meterMode = 2;
        r.outDb = db;
        return r;
    };

    struct Case
    {
        const char* what;
        VuReading reading;
        float rest;
    };

    const Case cases[] {
        { "NaN reduction", gainReduction (nan), 1.0f },
        { "infinite reduction", gainReduction (inf), 1.0f },
        { "minus infinite reduction", gainReduction (-inf), 1.0f },
        { "NaN input", inputLevel (nan), 0.0f },
        { "infinite input", inputLevel (inf), 0.0f },
        { "minus infinite input", inputLevel (-inf), 0.0f },
        { "NaN output", output (nan), 0.0f },
        { "infinite output", output (inf), 0.0f },
    };

    for (const auto& c : cases)
    {
        VuMeter meter ({});
        meter.setBounds (0, 0, 190, 102);
        meter.setVisible (true);
        run (meter, inputLevel (-14.0f), 0.5); // the needle swings somewhere first
        run (meter, c.reading, 3.0);
        EXPECT_NEAR (meter.position, c.rest, 1e-3f) << c.what;
        EXPECT_TRUE (std::isfinite (meter.velocity)) << c.what;
        EXPECT_TRUE (std::isfinite (meter.jitter)) << c.what;

        // The next proper reading moves the needle, and the move is painted.
        auto& probe = RepaintProbe::attach (meter);
        run (meter, gainReduction (20.0f), 3.0);
        EXPECT_NEAR (meter.position, 0.1f, 0.001f) << c.what;
        EXPECT_GT (probe.whole, 0) << c.what;
    }

    // A step of no known length moves nothing.
    VuMeter still ({});
    still.update (gainReduction (20.0f), std::nan (""));
    EXPECT_EQ (still.position, 1.0f);
    EXPECT_EQ (still.velocity, 0.0f);
}

TEST (VuMeterLamp, DimsWithSeventyMillisecondTimeConstantWhileBypassed)
{
    VuMeter meter ({});
    run (meter, gainReduction (0.0f, true), 0.07, 0.01);
    EXPECT_NEAR (meter.lamp, std::exp (-1.0f), 1e-4f);

    run (meter, gainReduction (0.0f, true), 1.0, 0.01);
    EXPECT_LT (meter.lamp, 1e-5f);

    run (meter, gainReduction (0.0f, false), 0.07, 0.01);
    EXPECT_NEAR (meter.lamp, 1.0f - std::exp (-1.0f), 1e-3f);
}

TEST (VuMeterFlutter, SameSeedSameReadingsSameNeedle)
{
    VuMeter a ({}), b ({});
    for (int i = 0; i < 300; ++i)
    {
        const auto reading = inputLevel (-14.0f + 6.0f * std::sin ((float) i * 0.05f));
        a.update (reading, tickSeconds);
        b.update (reading, tickSeconds);
        ASSERT_EQ (a.position, b.position) << i;
        ASSERT_EQ (a.jitter, b.jitter) << i;
    }
    EXPECT_NE (a.jitter, 0.0f);
    EXPECT_LE (std::abs (a.jitter), 0.006f);
}

//==============================================================================
// A meter that has painted its settled needle and lamp asks for no paint until one visibly moves.
TEST (VuMeterRepaint, OnlyWhenTheNeedleOrLampVisiblyMoves)
{
    VuMeter meter ({});
    meter.setBounds (0, 0, 190, 102);
    meter.setVisible (true);
    run (meter, gainReduction (0.0f), 1.0);

    juce::Image canvas (juce::Image::ARGB, 190, 102, true);
    {
        juce::Graphics g (canvas);
        meter.paint (g);
    }
    EXPECT_EQ (meter.paintedAngle, VuMeter::needleAngle (meter.position));
    EXPECT_EQ (meter.paintedLamp, meter.lamp);

    auto& probe = RepaintProbe::attach (meter);
    run (meter, gainReduction (0.0f), 1.0);
    EXPECT_EQ (probe.count(), 0) << "a resting meter without reduction costs no painting";

    meter.update (gainReduction (6.0f), tickSeconds);
    EXPECT_EQ (probe.whole, 1) << "the needle starts to swing";

    probe.clear();
    VuMeter lampOnly ({});
    lampOnly.setBounds (0, 0, 190, 102);
    lampOnly.setVisible (true);
    run (lampOnly, gainReduction (0.0f), 0.5);
    {
        juce::Graphics g (canvas);
        lampOnly.paint (g);
    }
    auto& lampProbe = RepaintProbe::attach (lampOnly);
    lampOnly.update (gainReduction (0.0f, true), 0.0001); // the lamp moves by 0.0014
    EXPECT_EQ (lampProbe.count(), 0);
    lampOnly.update (gainReduction (0.0f, true), 0.001);  // now by 0.016 since the paint
    EXPECT_EQ (lampProbe.whole, 1);
}

//==============================================================================
// Rest: the editor stops ticking a meter that says it rests, so a resting meter must be one that
// more updates would not visibly move, and every reading that still moves it must end the rest.
TEST (VuMeterRest, RestsOnlyWhereFurtherUpdatesShowNoMovement)
{
    struct Case
    {
        const char* name;
        VuReading reading;
        bool flutters;
    };
    const Case cases[] = {
        { "no reduction", gainReduction (0.0f), false },
        { "20 dB reduction", gainReduction (20.0f), true },
        { "bypassed", gainReduction (12.0f, true), false },
        { "silent input", inputLevel (-100.0f), false },
        { "input at 0 VU", inputLevel (-14.0f), true },
        { "input above the scale", inputLevel (0.0f), true },
    };
    for (const auto& c : cases)
    {
        VuMeter meter ({});
        meter.setBounds (0, 0, 190, 102);
        meter.setVisible (true);

        int updates = 0;
        while (! meter.isAtRest (c.reading) && updates < 1000)
        {
            meter.update (c.reading, tickSeconds);
            ++updates;
        }
        ASSERT_TRUE (meter.isAtRest (c.reading)) << c.name << ": never came to rest";
        EXPECT_LT (updates * tickSeconds, 6.0) << c.name;

        // Paint the resting state, then keep updating: nothing beyond the flutter may show.
        juce::Image canvas (juce::Image::ARGB, 190, 102, true);
        {
            juce::Graphics g (canvas);
            meter.paint (g);
        }
        const float restAngle = meter.paintedAngle;
        const float restLamp = meter.lamp;
        auto& probe = RepaintProbe::attach (meter);
        float widest = 0.0f;
        for (int i = 0; i < 250; ++i)
        {
            meter.update (c.reading, tickSeconds);
            widest = std::max (widest, std::abs (VuMeter::needleAngle (meter.position) - restAngle));
        }
        EXPECT_LT (std::abs (meter.lamp - restLamp), 0.004f) << c.name;
        if (c.flutters)
            EXPECT_LT (widest, 0.02f) << c.name << ": a resting needle only flutters (about a degree)";
        else
            EXPECT_EQ (probe.count(), 0) << c.name << ": a resting needle without flutter never repaints";
    }
}

TEST (VuMeterRest, ANewReadingThatMovesTheNeedleOrTheLampEndsTheRest)
{
    VuMeter meter ({});
    run (meter, gainReduction (0.0f), 3.0);
    ASSERT_TRUE (meter.isAtRest (gainReduction (0.0f)));

    EXPECT_FALSE (meter.isAtRest (gainReduction (3.0f))) << "reduction swings the needle";
    EXPECT_FALSE (meter.isAtRest (gainReduction (0.0f, true))) << "bypass dims the lamp";
    EXPECT_FALSE (meter.isAtRest (inputLevel (-100.0f))) << "another mode moves the needle to its stop";

    // The needle in mid-swing is not at rest, even as it passes its target.
    meter.update (gainReduction (6.0f), tickSeconds);
    const float target = std::pow (10.0f, -6.0f / 20.0f);
    bool passed = false;
    for (int i = 0; i < 200 && ! passed; ++i)
    {
        const float before = meter.position;
        meter.update (gainReduction (6.0f), tickSeconds);
        passed = (before - target) * (meter.position - target) <= 0.0f;
        if (passed)
            EXPECT_FALSE (meter.isAtRest (gainReduction (6.0f))) << "swinging through the target at " << meter.velocity;
    }
    EXPECT_TRUE (passed);
}

//==============================================================================
// What a paint draws, rendered at scale 1 against the embedded pictures.
class VuMeterPicture : public testing::Test
{
protected:
    juce::Image render (VuMeter& meter)
    {
        meter.setBounds (0, 0, 190, 102);
        return meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
    }

    SpriteStore& store = SpriteStore::instance();
};

TEST_F (VuMeterPicture, LitMeterDrawsNeedleAndPivotHousingOverATransparentFace)
{
    int plate = 1;
    VuMeter meter ([&plate] { return plate; });
    const auto image = render (meter); // needle at rest on 0 VU

    EXPECT_EQ (image.getPixelAt (30, 30).getAlpha(), 0) << "the lit face is the plate's, behind the meter";

    // Along the needle at +17.8 degrees, the row 59 px above the pivot crosses it near x 114;
    // only the needle (not its faint shadow) is solid there.
    for (int x = 100; x < 130; ++x)
        if (image.getPixelAt (x, 67).getAlpha() > 60)
        {
            EXPECT_GE (x, 113);
            EXPECT_LE (x, 114);
            EXPECT_LT (image.getPixelAt (x, 67).getBrightness(), 0.2f);
        }
    EXPECT_GT (juce::jmax (image.getPixelAt (113, 67).getAlpha(), image.getPixelAt (114, 67).getAlpha()), 100);

    // The housing shows the current plate's own pixels at the same panel point (791, 116).
    const auto punch = store.plate (1, 1.0f);
    ASSERT_TRUE (punch.isValid());
    EXPECT_LE (morvast::test::colourDistance (image.getPixelAt (95, 92), punch.getPixelAt (791, 116)), 12);
    EXPECT_EQ (image.getPixelAt (95, 92).getAlpha(), 255);

    plate = 7; // held to the last plate
    const auto air = store.plate (3, 1.0f);
    EXPECT_LE (morvast::test::colourDistance (render (meter).getPixelAt (95, 92), air.getPixelAt (791, 116)), 12);
}

TEST_F (VuMeterPicture, UnlitMeterShowsTheUnlitFaceUnderTheNeedle)
{
    VuMeter meter ({});
    run (meter, gainReduction (0.0f, true), 2.0);
    ASSERT_LT (meter.lamp, 1e-6f);
    const auto image = render (meter);

    const auto face = store.image ("vu_off", { 0, 0, 190, 102 }, 1.0f);
    ASSERT_TRUE (face.isValid());
    for (const auto p : { juce::Point<int> (30, 30), juce::Point<int> (150, 20), juce::Point<int> (95, 92) })
    {
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getAlpha(), 255) << p.toString();
        EXPECT_LE (morvast::test::colourDistance (image.getPixelAt (p.x, p.y), face.getPixelAt (p.x, p.y)), 12)
            << p.toString() << ": the unlit face, also over the housing";
    }
    // The needle is drawn over it.
    const auto darkest = juce::jmin (image.getPixelAt (113, 67).getBrightness(), image.getPixelAt (114, 67).getBrightness());
    EXPECT_LT (darkest, juce::jmin (face.getPixelAt (113, 67).getBrightness(), face.getPixelAt (114, 67).getBrightness()) - 0.1f);
}
} // namespace
