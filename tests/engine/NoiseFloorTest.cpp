#include "engine/NoiseFloor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <set>
#include <vector>

using morvast::NoiseFloor;

namespace
{
constexpr double pi = 3.141592653589793;

struct Capture
{
    std::vector<float> left, right;
};

// Runs a prepared noise floor on silent stereo frames.
Capture run (NoiseFloor& noise, int frames)
{
    Capture capture;
    capture.left.reserve ((size_t) frames);
    capture.right.reserve ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        float frame[2] = { 0.0f, 0.0f };
        noise.process (frame, 2);
        capture.left.push_back (frame[0]);
        capture.right.push_back (frame[1]);
    }
    return capture;
}

// Amplitude of the component at `frequency` over a whole number of its periods.
double amplitudeAt (const std::vector<double>& x, double frequency, double sampleRate)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        sum += x[i] * std::polar (1.0, -2.0 * pi * frequency * (double) i / sampleRate);
    return 2.0 * std::abs (sum) / (double) x.size();
}

double decibels (double x) { return 20.0 * std::log10 (x); }

// The hiss differs per channel and the hum is common: L - R holds hiss alone (with twice the power
// of one channel), (L + R) / 2 holds the hum at full level plus half the hiss power.
struct Measured
{
    double hissRms, fundamental, second, third, fourth, crossPower;
    double humRms() const { return std::sqrt ((fundamental * fundamental + second * second + third * third) / 2.0); }
};

Measured measure (double sampleRate, int setting, int seconds, std::uint32_t seed)
{
    NoiseFloor noise (seed);
    noise.setLevel (setting);
    noise.prepare (sampleRate);
    const int frames = (int) sampleRate * seconds; // a whole number of hum periods
    const Capture capture = run (noise, frames);

    double difference = 0.0, cross = 0.0;
    std::vector<double> common ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const double l = capture.left[(size_t) i], r = capture.right[(size_t) i];
        difference += (l - r) * (l - r);
        cross += l * r;
        common[(size_t) i] = 0.5 * (l + r);
    }
    return { std::sqrt (difference / frames / 2.0), amplitudeAt (common, 50.0, sampleRate), amplitudeAt (common, 100.0, sampleRate),
             amplitudeAt (common, 150.0, sampleRate), amplitudeAt (common, 200.0, sampleRate), cross / frames };
}
} // namespace

// Tolerances: over 10 s the hiss left in the 50 Hz bin moves the hum estimate by about 0.05 dB
// (one standard deviation); the hiss RMS itself is far steadier.
TEST (NoiseFloor, HissAndHumLevelsPerSettingAtEverySampleRate)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int setting = 1; setting <= 3; ++setting)
        {
            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, setting " << setting);
            const Measured m = measure (sampleRate, setting, 10, 12345u + (unsigned) setting);
            const double hissDb = NoiseFloor::levelDb (setting);
            EXPECT_NEAR (decibels (m.hissRms), hissDb, 0.1);
            EXPECT_NEAR (decibels (m.humRms()), hissDb - 4.0, 0.2);
            // What the two channels share is the hum alone.
            EXPECT_NEAR (m.crossPower / (m.humRms() * m.humRms()), 1.0, 0.05);
        }
    }
}

// A minute per rate, so that the weaker harmonics stand clear of the hiss in their bins.
TEST (NoiseFloor, HumHarmonicsStandFiveAndNineDbBelowTheFundamental)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        const Measured m = measure (sampleRate, 3, 60, 777u);
        EXPECT_NEAR (decibels (m.second / m.fundamental), -5.0, 0.15);
        EXPECT_NEAR (decibels (m.third / m.fundamental), -9.0, 0.25);
        EXPECT_LT (m.fourth, m.fundamental * 0.02); // nothing beyond the third
        EXPECT_NEAR (decibels (m.humRms()), -74.0, 0.1);
    }
}

TEST (NoiseFloor, HumPeriodIsExactlyFiftyHertzAndOneChannelStillAdvancesIt)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        NoiseFloor noise (7u);
        noise.setLevel (2);
        noise.prepare (sampleRate);
        const int period = (int) std::lround (sampleRate / 50.0);
        double power = 0.0;
        for (int i = 0; i < period * 25; ++i)
        {
            float frame[2] = { 0.0f, -0.25f };
            noise.process (frame, 1);
            ASSERT_EQ (frame[1], -0.25f) << "the second channel must stay untouched";
            power += (double) frame[0] * frame[0];
        }
        // The one channel carries hiss (-80 dB) and hum (-84 dB): about -78.5 dB together.
        EXPECT_NEAR (10.0 * std::log10 (power / (period * 25)), 10.0 * std::log10 (1e-8 + std::pow (10.0, -8.4)), 1.0);
        // 25 whole periods later the phasor is back at the start.
        EXPECT_NEAR (noise.getSinPhase(), 0.0, 1e-9);
        EXPECT_NEAR (noise.getCosPhase(), 1.0, 1e-9);

        // And partway, one step per call.
        for (int i = 0; i < period / 4; ++i)
        {
            float frame[1] = { 0.0f };
            noise.process (frame, 1);
        }
        const double angle = 2.0 * pi * 50.0 * (period / 4) / sampleRate;
        EXPECT_NEAR (noise.getSinPhase(), std::sin (angle), 1e-9);
        EXPECT_NEAR (noise.getCosPhase(), std::cos (angle), 1e-9);
    }
}

TEST (NoiseFloor, OffRampsToExactSilenceWithinTwentyMilliseconds)
{
    for (double sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        NoiseFloor noise (99u);
        EXPECT_FALSE (noise.isActive());
        noise.setLevel (3);
        noise.prepare (sampleRate);
        run (noise, 1000);

        noise.setLevel (0);
        EXPECT_TRUE (noise.isActive());
        const int ramp = (int) std::floor (0.02 * sampleRate);
        const Capture fading = run (noise, ramp);
        EXPECT_NE (fading.left[(size_t) ramp / 2], 0.0f);
        EXPECT_EQ (fading.left.back(), 0.0f);
        EXPECT_EQ (fading.right.back(), 0.0f);
        EXPECT_FALSE (noise.isActive());
        const Capture after = run (noise, 500);
        for (size_t i = 0; i < after.left.size(); ++i)
        {
            ASSERT_EQ (after.left[i], 0.0f);
            ASSERT_EQ (after.right[i], 0.0f);
        }

        // Turning it on again ramps up over the same time.
        noise.setLevel (1);
        EXPECT_TRUE (noise.isActive());
        const Capture rising = run (noise, ramp * 2);
        double early = 0.0, late = 0.0;
        for (int i = 0; i < ramp / 4; ++i)
            early += (double) rising.left[(size_t) i] * rising.left[(size_t) i];
        for (int i = ramp + ramp / 4; i < ramp + ramp / 2; ++i)
            late += (double) rising.left[(size_t) i] * rising.left[(size_t) i];
        EXPECT_LT (early, late * 0.2);
    }
}

TEST (NoiseFloor, SeedsDifferPerInstanceAndOutputIsDeterministicPerSeed)
{
    std::set<std::uint32_t> seeds;
    for (int i = 0; i < 64; ++i)
        seeds.insert (morvast::makeInstanceSeed());
    EXPECT_EQ (seeds.size(), 64u);

    NoiseFloor first, second;
    EXPECT_NE (first.getGeneratorState(), second.getGeneratorState());
    EXPECT_NE (first.getGeneratorState(), 0u);

    NoiseFloor zero (0u);
    EXPECT_EQ (zero.getGeneratorState(), 0x9E3779B9u);
    zero.setSeed (5u);
    zero.setSeed (0u);
    EXPECT_EQ (zero.getGeneratorState(), 0x9E3779B9u);

    auto render = [] (std::uint32_t seed) {
        NoiseFloor noise (seed);
        noise.setLevel (2);
        noise.prepare (48000.0);
        return run (noise, 4800);
    };
    const Capture a = render (42u), b = render (42u), c = render (43u);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
    EXPECT_NE (a.left, c.left);

    // A reset clears the filters and the hum phase but the generator runs on: no repeat.
    NoiseFloor noise (42u);
    noise.setLevel (2);
    noise.prepare (48000.0);
    const Capture before = run (noise, 4800);
    noise.reset();
    const Capture afterReset = run (noise, 4800);
    EXPECT_EQ (before.left, a.left);
    EXPECT_NE (afterReset.left, before.left);
}

TEST (NoiseFloor, SettingIsClampedAndPrepareKeepsIt)
{
    struct Case
    {
        int requested, stored;
        bool active;
    };
    for (const Case c : { Case { -3, 0, false }, Case { 0, 0, false }, Case { 2, 2, true }, Case { 9, 3, true } })
    {
        NoiseFloor noise (1u);
        noise.setLevel (c.requested);
        noise.prepare (0.0); // counts as 48 kHz
        EXPECT_EQ (noise.getSetting(), c.stored) << c.requested;
        EXPECT_EQ (noise.isActive(), c.active) << c.requested;
    }

    // The level normalisation depends on the rate, and prepare re-targets the levels with it.
    NoiseFloor noise (3u);
    noise.setLevel (3);
    noise.prepare (48000.0);
    const double at48 = noise.getHissNorm();
    noise.prepare (96000.0);
    EXPECT_NE (noise.getHissNorm(), at48);
    const Capture capture = run (noise, 96000 * 4);
    double difference = 0.0;
    for (size_t i = 0; i < capture.left.size(); ++i)
        difference += ((double) capture.left[i] - capture.right[i]) * ((double) capture.left[i] - capture.right[i]);
    EXPECT_NEAR (decibels (std::sqrt (difference / (double) capture.left.size() / 2.0)), -70.0, 0.15);
}
