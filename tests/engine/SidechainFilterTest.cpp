#include "engine/SidechainFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

using morvast::SidechainFilter;
using morvast::SidechainSettings;

namespace
{
constexpr double fs = 48000.0;
constexpr double pi = 3.14159265358979323846;

std::vector<float> noise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// Runs `left`/`right` through the filter in blocks of `block` samples.
void run (SidechainFilter& f, std::vector<float>& left, std::vector<float>& right, int block)
{
    for (size_t pos = 0; pos < left.size(); pos += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, left.size() - pos);
        float* ch[] = { left.data() + pos, right.data() + pos };
        f.process (ch, 2, n);
    }
}

// Steady-state gain in dB of the filter at frequency f, on both channels (they must agree).
double gainDb (const SidechainSettings& s, double f, double fs = 48000.0)
{
    SidechainFilter filter;
    filter.prepare (fs, s);
    const double settleSeconds = std::max (0.5, 40.0 / f);
    const int cycles = std::max (40, (int) (f * 0.2));
    const size_t settle = (size_t) (settleSeconds * fs);
    const size_t window = (size_t) std::llround (cycles * fs / f);
    std::vector<float> left (settle + window), right;
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = (float) (0.5 * std::sin (2.0 * pi * f * (double) i / fs));
    right = left;
    run (filter, left, right, 512);

    std::complex<double> acc { 0.0, 0.0 };
    for (size_t i = settle; i < left.size(); ++i)
    {
        EXPECT_EQ (left[i], right[i]);
        acc += (double) left[i] * std::polar (1.0, -2.0 * pi * f * (double) i / fs);
    }
    const double amplitude = 2.0 * std::abs (acc) / (double) window;
    return 20.0 * std::log10 (amplitude / 0.5);
}

// Frequencies as the bilinear transform maps them onto the analog prototype.
double warped (double f, double fc) { return std::tan (pi * f / fs) / std::tan (pi * fc / fs); }

double butterworthHighPassDb (double f, double fc)
{
    const double w = warped (f, fc), w2 = w * w;
    return 20.0 * std::log10 (w2 / std::sqrt ((1.0 - w2) * (1.0 - w2) + 2.0 * w2));
}

// The tilt: a low shelf then a high shelf, each built on a first-order low-pass at the same
// warped corner below or above 1 kHz, so that the key leans by tilt/2 dB to either side.
double tiltDb (double f, double tilt)
{
    const double low = std::pow (10.0, -tilt / 40.0), high = 1.0 / low;
    const double corner = std::tan (pi * 1000.0 / fs) / std::sqrt (low);
    const std::complex<double> lp = 1.0 / std::complex<double> (1.0, std::tan (pi * f / fs) / corner);
    const std::complex<double> h = (1.0 + (low - 1.0) * lp) * (high + (1.0 - high) * lp);
    return 20.0 * std::log10 (std::abs (h));
}

double bandPassDb (double f, double fc, double q)
{
    const double w = warped (f, fc);
    return -10.0 * std::log10 (1.0 + q * q * (w - 1.0 / w) * (w - 1.0 / w));
}
} // namespace

TEST (SidechainFilter, AllStagesOffPassTheKeyBitForBit)
{
    // Whatever the block partition, and also after a stage has been switched on and off again.
    struct Case
    {
        const char* name;
        std::vector<SidechainSettings> before; // applied and run for 0.1 s each first
        int block;
    };
    const Case cases[] = {
        { "fresh, single samples", {}, 1 },
        { "fresh, blocks of 7", {}, 7 },
        { "fresh, blocks of 512", {}, 512 },
        { "high-pass on then off", { { 150.0f, 0.0f, 0 }, { 0.0f, 0.0f, 0 } }, 13 },
        { "tilt up then back to 0", { { 0.0f, 6.0f, 0 }, { 0.0f, 0.0f, 0 } }, 64 },
        { "band on then off", { { 0.0f, 0.0f, 2 }, { 0.0f, 0.0f, 0 } }, 100 },
        { "NaN settings", { { NAN, NAN, 0 } }, 33 },
    };
    for (const auto& c : cases)
    {
        SidechainFilter f;
        f.prepare (fs, {});
        for (const auto& s : c.before)
        {
            f.setParameters (s);
            auto l = noise (4800, 1), r = noise (4800, 2);
            run (f, l, r, c.block);
        }
        EXPECT_FALSE (f.isActive()) << c.name;
        const auto inL = noise (5000, 3), inR = noise (5000, 4);
        auto l = inL, r = inR;
        run (f, l, r, c.block);
        EXPECT_EQ (0, std::memcmp (l.data(), inL.data(), l.size() * sizeof (float))) << c.name;
        EXPECT_EQ (0, std::memcmp (r.data(), inR.data(), r.size() * sizeof (float))) << c.name;
    }
}

TEST (SidechainFilter, HighPassIsASecondOrderButterworthAtItsSetting)
{
    struct Case
    {
        float setting;
        double cutoff; // what the setting becomes
    };
    const Case cases[] = { { 20.0f, 20.0 }, { 80.0f, 80.0 }, { 150.0f, 150.0 }, { 500.0f, 500.0 }, { 1000.0f, 500.0 } };
    for (const auto& c : cases)
    {
        const SidechainSettings s { c.setting, 0.0f, 0 };
        for (double ratio : { 8.0, 2.0, 1.0, 0.5, 0.25 })
        {
            const double f = c.cutoff * ratio;
            EXPECT_NEAR (gainDb (s, f), butterworthHighPassDb (f, c.cutoff), 0.03) << c.setting << " Hz at " << f << " Hz";
        }
        EXPECT_NEAR (gainDb (s, c.cutoff), -3.01, 0.03) << c.setting;
        // 12 dB per octave well below the cutoff.
        EXPECT_NEAR (gainDb (s, c.cutoff / 8.0) - gainDb (s, c.cutoff / 16.0), 12.0, 0.1) << c.setting;
    }
}

TEST (SidechainFilter, TiltLeansTheKeyAroundOneKilohertz)
{
    for (float tilt : { -6.0f, -3.0f, 3.0f, 6.0f, 9.0f })
    {
        const float effective = std::clamp (tilt, -6.0f, 6.0f);
        const SidechainSettings s { 0.0f, tilt, 0 };
        for (double f : { 20.0, 100.0, 500.0, 1000.0, 2000.0, 8000.0, 20000.0 })
            EXPECT_NEAR (gainDb (s, f), tiltDb (f, effective), 0.005) << tilt << " at " << f;
        EXPECT_NEAR (gainDb (s, 20.0), -effective / 2.0, 0.1) << tilt;
        EXPECT_NEAR (gainDb (s, 20000.0), effective / 2.0, 0.15) << tilt;
        EXPECT_NEAR (gainDb (s, 1000.0), 0.0, 0.5) << tilt;
        // Monotonic lean from lows to highs in the tilt's direction.
        double previous = gainDb (s, 50.0);
        for (double f : { 200.0, 1000.0, 5000.0 })
        {
            const double g = gainDb (s, f);
            EXPECT_GT ((g - previous) * effective, 0.0) << tilt << " at " << f;
            previous = g;
        }
    }
}

TEST (SidechainFilter, BandHasUnityGainAtItsCentre)
{
    struct Case
    {
        int band;
        double centre;
    };
    for (const Case c : { Case { 1, 1000.0 }, Case { 2, 3000.0 }, Case { 5, 3000.0 } })
    {
        const SidechainSettings s { 0.0f, 0.0f, c.band };
        EXPECT_NEAR (gainDb (s, c.centre), 0.0, 0.01) << c.band;
        for (double ratio : { 0.125, 0.5, 2.0, 6.0 })
            EXPECT_NEAR (gainDb (s, c.centre * ratio), bandPassDb (c.centre * ratio, c.centre, 1.4), 0.03)
                << c.band << " at " << c.centre * ratio;
    }
}

TEST (SidechainFilter, CoefficientsAreDesignedOnlyOnTheChunkGridAndOnlyWhileGliding)
{
    // A glide of the high-pass from 150 Hz to 300 Hz: 960 samples at 48 kHz, designed once per
    // 16-sample chunk of the continuous stream, whatever the host's block sizes; nothing is
    // designed before or after it.
    // The grid is kept while the filter is switched off too: it starts the glide from 150 Hz
    // either already running or switched on just before the glide.
    for (int block : { 1, 7, 16, 333 })
        for (bool startOff : { false, true })
    {
        SidechainFilter f;
        f.prepare (fs, { startOff ? 0.0f : 150.0f, 0.0f, 0 });
        auto l = noise (1003, 5), r = noise (1003, 6); // leave the chunk phase at 1003 % 16 = 11
        run (f, l, r, block);
        EXPECT_EQ (f.getChunkPhase(), 1003 % 16);
        if (startOff)
            f.setParameters ({ 150.0f, 0.0f, 0 });
        const long long before = f.designCount();

        f.setParameters ({ 300.0f, 0.0f, 0 });
        EXPECT_EQ (f.designCount(), before) << "a glide designs nothing until the next chunk starts";

        long long streamIndex = 1003;
        std::vector<long long> designAt;
        std::vector<double> pitchAtDesign;
        auto in = noise (4000, 7);
        for (size_t pos = 0; pos < in.size(); pos += (size_t) block)
        {
            const int n = (int) std::min<size_t> ((size_t) block, in.size() - pos);
            const long long count = f.designCount();
            float* ch[] = { in.data() + pos, in.data() + pos };
            f.process (ch, 1, n);
            for (long long k = count; k < f.designCount(); ++k)
                designAt.push_back (streamIndex);
            if (f.designCount() > count)
                pitchAtDesign.push_back (std::log2 (f.highPassHz()));
            streamIndex += n;
        }
        ASSERT_EQ (designAt.size(), 60u) << "block " << block;
        if (block == 1)
        {
            // Each design falls on the first sample of a chunk, 16 samples apart, and moves the
            // pitch by an equal share of the octave.
            for (size_t k = 0; k < designAt.size(); ++k)
            {
                EXPECT_EQ (designAt[k] % 16, 0) << k;
                EXPECT_EQ (designAt[k], 1008 + 16 * (long long) k);
                EXPECT_NEAR (pitchAtDesign[k], std::log2 (150.0) + (double) (k + 1) / 60.0, 5e-5) << k;
            }
        }
        EXPECT_NEAR (f.highPassHz(), 300.0, 1e-3);

        const long long after = f.designCount();
        auto more = noise (20000, 8);
        float* ch[] = { more.data(), more.data() };
        f.process (ch, 1, (int) more.size());
        EXPECT_EQ (f.designCount(), after) << "a steady filter designs nothing";
    }
}

TEST (SidechainFilter, OutputDoesNotDependOnTheBlockPartition)
{
    // A run with glides, fades and stage switches gives the same samples for any block sizes.
    auto render = [] (int block) {
        SidechainFilter f;
        f.prepare (fs, { 0.0f, 0.0f, 0 });
        std::vector<float> outL, outR;
        const SidechainSettings steps[] = { { 120.0f, 0.0f, 0 }, { 400.0f, -4.0f, 1 }, { 0.0f, 2.0f, 2 }, { 60.0f, 0.0f, 0 } };
        unsigned seed = 20;
        for (const auto& s : steps)
        {
            f.setParameters (s);
            auto l = noise (2500, seed++), r = noise (2500, seed++);
            run (f, l, r, block);
            outL.insert (outL.end(), l.begin(), l.end());
            outR.insert (outR.end(), r.begin(), r.end());
        }
        outL.insert (outL.end(), outR.begin(), outR.end());
        return outL;
    };
    const auto reference = render (1);
    for (int block : { 5, 16, 97, 1024 })
    {
        const auto out = render (block);
        ASSERT_EQ (out.size(), reference.size());
        EXPECT_EQ (0, std::memcmp (out.data(), reference.data(), out.size() * sizeof (float))) << "block " << block;
    }
}

TEST (SidechainFilter, StagesSwitchAndGlideAsSet)
{
    // Switching the high-pass on starts at its frequency at once; switching it off keeps the
    // frequency, so switching it on again at the same setting does not glide.
    SidechainFilter f;
    f.prepare (fs, {});
    f.setParameters ({ 150.0f, 0.0f, 0 });
    EXPECT_DOUBLE_EQ (f.highPassHz(), std::exp2 ((double) std::log2 (150.0f)));
    EXPECT_TRUE (f.isActive());

    std::vector<float> l (480, 0.25f), r (480, 0.25f);
    f.setParameters ({ 0.0f, 0.0f, 0 });
    run (f, l, r, 480);
    EXPECT_FALSE (f.isActive()) << "the high-pass fades out in 10 ms";
    EXPECT_NEAR (f.highPassHz(), 150.0, 1e-3);

    const long long designs = f.designCount();
    f.setParameters ({ 150.0f, 0.0f, 0 });
    std::vector<float> more (2000, 0.1f);
    float* ch[] = { more.data() };
    f.process (ch, 1, 2000);
    EXPECT_EQ (f.designCount(), designs + 1) << "only the switch-on design, no glide";

    // The band switches between its centres by gliding in pitch over 20 ms.
    SidechainFilter band;
    band.prepare (fs, { 0.0f, 0.0f, 1 });
    EXPECT_NEAR (band.bandHz(), 1000.0, 1e-3);
    band.setParameters ({ 0.0f, 0.0f, 2 });
    std::vector<float> x (480, 0.0f);
    float* bx[] = { x.data() };
    band.process (bx, 1, 480);
    EXPECT_NEAR (std::log2 (band.bandHz()), (std::log2 (1000.0) + std::log2 (3000.0)) / 2.0, 1e-4);
    band.process (bx, 1, 480);
    EXPECT_NEAR (band.bandHz(), 3000.0, 1e-2);

    // A tilt back to 0 switches the stage off once glide and interpolation have ended.
    SidechainFilter tilt;
    tilt.prepare (fs, { 0.0f, 6.0f, 0 });
    tilt.setParameters ({ 0.0f, 0.0f, 0 });
    std::vector<float> t (960, 0.5f);
    float* tx[] = { t.data() };
    tilt.process (tx, 1, 960);
    EXPECT_TRUE (tilt.isActive()) << "the last interpolation chunk is still running";
    tilt.process (tx, 1, 32);
    EXPECT_FALSE (tilt.isActive());
}

TEST (SidechainFilter, StagesFadeInAndOutOverTenMilliseconds)
{
    // A stage switched on starts from silent states and fades in along the raised cosine; the
    // output during the fade is the dry key plus w times the difference to the settled stage.
    struct Case
    {
        const char* name;
        SidechainSettings on;
    };
    const Case cases[] = { { "high-pass", { 300.0f, 0.0f, 0 } }, { "band", { 0.0f, 0.0f, 1 } } };
    for (const auto& c : cases)
    {
        const auto key = noise (1200, 11);

        // The stage alone, fully on from silence.
        SidechainFilter full;
        full.prepare (fs, c.on);
        auto wet = key;
        float* w[] = { wet.data() };
        full.process (w, 1, (int) wet.size());

        // The same stage switched on (after a stint on and off, which must leave no trace).
        SidechainFilter f;
        f.prepare (fs, {});
        f.setParameters (c.on);
        auto warm = noise (2000, 12);
        float* wm[] = { warm.data() };
        f.process (wm, 1, (int) warm.size());
        f.setParameters ({});
        f.process (wm, 1, (int) warm.size());
        ASSERT_FALSE (f.isActive()) << c.name;
        f.setParameters (c.on);
        auto out = key;
        float* o[] = { out.data() };
        f.process (o, 1, (int) out.size());

        for (size_t i = 0; i < out.size(); ++i)
        {
            const double x = (double) (i + 1) / 480.0;
            const double weight = i + 1 >= 480 ? 1.0 : 0.5 - 0.5 * std::cos (pi * x);
            ASSERT_NEAR (out[i], key[i] + (wet[i] - key[i]) * weight, 1e-5) << c.name << " @" << i;
        }

        // Switched off, it fades out and passes the key exactly after 480 samples.
        f.setParameters ({});
        auto tail = key;
        float* t[] = { tail.data() };
        f.process (t, 1, (int) tail.size());
        EXPECT_NE (tail[100], key[100]) << c.name;
        for (size_t i = 479; i < tail.size(); ++i)
            ASSERT_EQ (tail[i], key[i]) << c.name << " @" << i;
    }
}

TEST (SidechainFilter, BandSwitchGlidesWithoutLettingTheDryKeyThrough)
{
    // A 100 Hz key lies far outside both bands. Moving the band from 1 kHz to 3 kHz glides the
    // centre; a fade through the dry key would let the 100 Hz tone through at full level.
    SidechainFilter f;
    f.prepare (fs, { 0.0f, 0.0f, 1 });
    std::vector<float> settle (48000);
    for (size_t i = 0; i < settle.size(); ++i)
        settle[i] = (float) std::sin (2.0 * pi * 100.0 * (double) i / fs);
    float* s[] = { settle.data() };
    f.process (s, 1, (int) settle.size());
    float before = 0.0f;
    for (size_t i = settle.size() - 960; i < settle.size(); ++i)
        before = std::max (before, std::abs (settle[i]));
    ASSERT_LT (before, 0.15f);

    f.setParameters ({ 0.0f, 0.0f, 2 });
    std::vector<float> during (1920);
    for (size_t i = 0; i < during.size(); ++i)
        during[i] = (float) std::sin (2.0 * pi * 100.0 * (double) (i + settle.size()) / fs);
    float* d[] = { during.data() };
    f.process (d, 1, (int) during.size());
    for (float v : during)
        ASSERT_LT (std::abs (v), before * 1.05f);
}

TEST (SidechainFilter, TiltSwitchedOnStartsFromSilentStates)
{
    SidechainFilter fresh;
    fresh.prepare (fs, {});
    SidechainFilter used;
    used.prepare (fs, { 0.0f, -5.0f, 0 });
    auto warm = noise (3000, 13);
    float* wm[] = { warm.data() };
    used.process (wm, 1, 3000);
    used.setParameters ({});
    used.process (wm, 1, 3000);
    ASSERT_FALSE (used.isActive());

    fresh.setParameters ({ 0.0f, 4.0f, 0 });
    used.setParameters ({ 0.0f, 4.0f, 0 });
    auto a = noise (2000, 14), b = a;
    float* pa[] = { a.data() };
    float* pb[] = { b.data() };
    fresh.process (pa, 1, 2000);
    used.process (pb, 1, 2000);
    EXPECT_EQ (0, std::memcmp (a.data(), b.data(), a.size() * sizeof (float)));
}

TEST (SidechainFilter, HighPassFadesOutOverTenMilliseconds)
{
    // A DC key through a settled high-pass is 0; switching the stage off fades the DC back in
    // along the raised cosine and reaches it exactly after 480 samples at 48 kHz.
    SidechainFilter f;
    f.prepare (fs, { 100.0f, 0.0f, 0 });
    std::vector<float> dc (48000, 1.0f);
    float* ch[] = { dc.data() };
    f.process (ch, 1, 48000);
    EXPECT_NEAR (dc.back(), 0.0f, 1e-6f);

    f.setParameters ({ 0.0f, 0.0f, 0 });
    std::vector<float> fade (600, 1.0f);
    float* fc[] = { fade.data() };
    f.process (fc, 1, 600);
    EXPECT_NEAR (fade[239], 0.5f, 0.01f) << "halfway through the fade";
    for (int i = 1; i < 479; ++i)
        EXPECT_GE (fade[(size_t) i] + 1e-6f, fade[(size_t) i - 1]) << i;
    for (size_t i = 479; i < fade.size(); ++i)
        EXPECT_EQ (fade[i], 1.0f) << i;
}

TEST (SidechainFilter, SilenceFlushesTheStatesToExactZero)
{
    // Half a second after an impulse the recursions have decayed far below 1e-20 but would
    // still hold tiny (and eventually denormal) values without the flush.
    SidechainFilter f;
    f.prepare (fs, { 40.0f, 5.0f, 1 });
    std::vector<float> x (24000, 0.0f);
    x[0] = 1.0f;
    float* ch[] = { x.data(), x.data() };
    f.process (ch, 2, (int) x.size());
    EXPECT_NE (x[100], 0.0f);
    EXPECT_EQ (f.largestState(), 0.0);
    EXPECT_EQ (x.back(), 0.0f);
}

TEST (SidechainFilter, FrequenciesAreLimitedBelowNyquist)
{
    // At 6 kHz the 3 kHz band would sit on Nyquist; it is held at 0.45 x 6000 = 2700 Hz.
    const double rate = 6000.0;
    EXPECT_NEAR (gainDb ({ 0.0f, 0.0f, 2 }, 2700.0, rate), 0.0, 0.02);
    EXPECT_LT (gainDb ({ 0.0f, 0.0f, 2 }, 1000.0, rate), -3.0);
    SidechainFilter f;
    f.prepare (0.0, { 0.0f, 0.0f, 2 });
    EXPECT_NEAR (f.bandHz(), 3000.0, 1e-2) << "a rate of 0 counts as 48 kHz";
}

TEST (SidechainFilter, OneChannelLeavesTheSecondAlone)
{
    SidechainFilter f;
    f.prepare (fs, { 200.0f, 3.0f, 2 });
    auto a = noise (700, 9);
    std::vector<float> second (700, 7.0f);
    float* ch[] = { a.data(), second.data() };
    f.process (ch, 1, 700);
    for (float v : second)
        ASSERT_EQ (v, 7.0f);

    // With one channel the result equals channel 0 of a stereo run with a silent channel 1.
    SidechainFilter g;
    g.prepare (fs, { 200.0f, 3.0f, 2 });
    auto b = noise (700, 9);
    std::vector<float> silent (700, 0.0f);
    float* st[] = { b.data(), silent.data() };
    g.process (st, 2, 700);
    EXPECT_EQ (0, std::memcmp (a.data(), b.data(), a.size() * sizeof (float)));
}
