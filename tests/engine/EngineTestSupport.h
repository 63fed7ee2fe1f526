// Signals, blocks, runners and cell set-ups shared by the engine's tests.
#pragma once

#include "engine/CompressorEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace morvast::test
{
constexpr double twoPi = 6.283185307179586;

// The gain factor of a level in decibels.
inline float dB (double db) { return (float) std::pow (10.0, db / 20.0); }

// The bit pattern of a float, for comparisons that must hold to the last bit.
inline std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof (b));
    return b;
}

// A block of audio (one vector per channel) with channel pointers for the engine.
struct Block
{
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;

    Block (int channels, int samples, float value = 0.0f)
        : data ((std::size_t) channels, std::vector<float> ((std::size_t) samples, value))
    {
        point();
    }
    Block (const Block& other) : data (other.data) { point(); }
    Block& operator= (const Block&) = delete;

    void point()
    {
        pointers.clear();
        for (auto& d : data)
            pointers.push_back (d.data());
    }
    float* const* ptr() { return pointers.data(); }
    int channels() const { return (int) data.size(); }
    int size() const { return (int) data[0].size(); }
    std::vector<float>& operator[] (int c) { return data[(std::size_t) c]; }
    const std::vector<float>& operator[] (int c) const { return data[(std::size_t) c]; }
};

// Tones between 100 Hz and 3 kHz with different phases per channel, continuous across blocks
// through `offset`: well inside the band, so that the linear filters barely touch them.
inline Block multiTone (int channels, int samples, double rate, int offset = 0, double level = 1.0)
{
    const double freqs[] = { 110.0, 330.0, 770.0, 1370.0, 2900.0 };
    Block b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            double v = 0.0;
            for (int k = 0; k < 5; ++k)
                v += 0.1 * std::sin (twoPi * freqs[k] * (i + offset) / rate + 0.7 * k + 1.3 * c);
            b[c][(std::size_t) i] = (float) (level * v);
        }
    return b;
}

// The whole block in one call, with the given key channels (a null key means none).
inline void run (CompressorEngine& engine, Block& block, float* const* key, int keyChannels)
{
    engine.process (block.ptr(), block.channels(), block.size(), key, keyChannels);
}

// The whole block in one call, keyed by `key` (all its channels unless told otherwise) if given.
inline void run (CompressorEngine& engine, Block& block, Block* key = nullptr, int keyChannels = -1)
{
    run (engine, block, key != nullptr ? key->ptr() : nullptr,
         key != nullptr ? (keyChannels < 0 ? key->channels() : keyChannels) : 0);
}

// Samples [from, to) of the block in host blocks of `hostBlock` samples, without a key.
inline void runInBlocks (CompressorEngine& engine, Block& b, int from = 0, int to = -1, int hostBlock = 512)
{
    if (to < 0)
        to = b.size();
    for (int pos = from; pos < to;)
    {
        const int n = std::min (hostBlock, to - pos);
        float* p[2] = { b[0].data() + pos, b[b.channels() > 1 ? 1 : 0].data() + pos };
        engine.process (p, b.channels(), n, nullptr, 0);
        pos += n;
    }
}

// Amplitude of the component at `frequency` (whole periods make this exact for a pure tone).
inline double amplitudeAt (const std::vector<float>& x, int from, int to, double frequency, double rate)
{
    double re = 0.0, im = 0.0;
    for (int i = from; i < to; ++i)
    {
        const double p = twoPi * frequency * i / rate;
        re += x[(std::size_t) i] * std::cos (p);
        im += x[(std::size_t) i] * std::sin (p);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) (to - from);
}
// Uniform white noise in [-amplitude, amplitude], the same for the same seed.
inline std::vector<float> noise (int length, float amplitude, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-amplitude, amplitude);
    std::vector<float> result ((size_t) length);
    for (auto& x : result)
        x = distribution (generator);
    return result;
}

// The largest sample-by-sample difference of `test` from `reference`; infinite when their lengths
// differ. With `relativeAboveFullScale`, a difference on a reference sample louder than full scale
// counts relative to that sample: one float rounding step there already exceeds what quieter
// samples are allowed.
inline double largestDifference (const std::vector<float>& test, const std::vector<float>& reference,
                                 bool relativeAboveFullScale = false)
{
    if (test.size() != reference.size())
        return std::numeric_limits<double>::infinity();
    double largest = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        const double difference = std::abs ((double) test[i] - (double) reference[i]);
        largest = std::max (largest, relativeAboveFullScale ? difference / std::max (1.0, std::abs ((double) reference[i])) : difference);
    }
    return largest;
}

// The same over every channel of two multi-channel signals.
inline double largestDifference (const std::vector<std::vector<float>>& test, const std::vector<std::vector<float>>& reference,
                                 bool relativeAboveFullScale = false)
{
    if (test.size() != reference.size())
        return std::numeric_limits<double>::infinity();
    double largest = 0.0;
    for (size_t c = 0; c < reference.size(); ++c)
        largest = std::max (largest, largestDifference (test[c], reference[c], relativeAboveFullScale));
    return largest;
}

// Cell settings that differ from the defaults only in the given threshold, ratio, attack/release
// mode and character.
inline CellSettings settingsWith (float threshold, float ratio = 3.0f, int arMode = 2, int character = 0)
{
    CellSettings s;
    s.threshold = threshold;
    s.ratio = ratio;
    s.arMode = arMode;
    s.character = character;
    return s;
}

// A cell prepared at `rate` with the given settings and reset to rest.
inline OptoCell preparedCell (const CellSettings& s, double rate = 48000.0)
{
    OptoCell cell;
    cell.prepare (rate);
    cell.setParameters (s);
    cell.reset();
    return cell;
}

// The golden cases of the whole engine: a fixed stereo stimulus through each oversampling rate
// with a few settings that exercise the cell, the drive and colour stages, the stereo matrix, the
// mix with the dry path and a character crossfade at sample 12000.
namespace golden
{
constexpr double rate = 48000.0;
constexpr int totalSamples = 24000;
constexpr int maxBlock = 512;
constexpr int rateCount = 5; // oversampling 1x .. 16x
constexpr int characterChange = 12000;

enum class Setting
{
    compressing, // the plug-in's defaults: threshold -10 dBu, Link
    driven,      // Silk with drive 6, deep threshold, M/S
    parallel,    // Punch in Dual with mix 70 %, dry path at -6 dB, auto gain, external-free
};
constexpr int settingCount = 3;

inline ParameterSnapshot snapshotFor (int os, Setting s, bool late)
{
    ParameterSnapshot p;
    p.os = os;
    p.unitSerial = 733;
    p.threshold = -10.0f;
    switch (s)
    {
        case Setting::compressing:
            p.character = late ? 1 : 0;
            break;
        case Setting::driven:
            p.character = late ? 3 : 2;
            p.drive = 6.0f;
            p.threshold = -30.0f;
            p.stereoMode = 3;
            p.ratio = 6.0f;
            break;
        case Setting::parallel:
            p.character = late ? 0 : 1;
            p.stereoMode = 2;
            p.mix = 0.7f;
            p.dry = -6.0f;
            p.autoGain = true;
            p.arMode = 1;
            p.threshold = -20.0f;
            break;
    }
    return p;
}

// Two sines of different pitch per channel with an uneven second harmonic, 20 dB quieter from
// sample 16000 on, so that attack, hold and release all appear.
inline float stimulus (int channel, int i)
{
    constexpr double pi = 3.14159265358979323846;
    const double amplitude = (channel == 0 ? 0.7 : 0.45) * (i < 16000 ? 1.0 : 0.1);
    const double hz = channel == 0 ? 220.0 : 330.0;
    const double t = (double) i / rate;
    return (float) (amplitude * (std::sin (2.0 * pi * hz * t) + 0.25 * std::sin (4.0 * pi * hz * t + 0.7)));
}

// The whole output of one case and the gain reduction the engine reported after each host block.
struct Output
{
    std::vector<float> left, right;
    std::vector<float> reductionDb;
};

// Runs one case with uneven host blocks (one of them a single sample).
inline Output run (int os, Setting s)
{
    CompressorEngine engine;
    engine.prepare (rate, maxBlock, 2, snapshotFor (os, s, false));
    Output out;
    out.left.resize ((size_t) totalSamples);
    out.right.resize ((size_t) totalSamples);
    for (int i = 0; i < totalSamples; ++i)
    {
        out.left[(size_t) i] = stimulus (0, i);
        out.right[(size_t) i] = stimulus (1, i);
    }
    constexpr int blockSizes[] { 512, 97, 256, 1, 333 };
    int pos = 0, k = 0;
    while (pos < totalSamples)
    {
        const int n = std::min (blockSizes[k++ % 5], totalSamples - pos);
        engine.setParameters (snapshotFor (os, s, pos >= characterChange));
        float* channels[2] = { out.left.data() + pos, out.right.data() + pos };
        engine.process (channels, 2, n, nullptr, 0);
        out.reductionDb.push_back (engine.gainReductionDb());
        pos += n;
    }
    return out;
}
} // namespace golden
} // namespace morvast::test
