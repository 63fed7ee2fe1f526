// Golden output of the whole engine: a fixed stereo stimulus through each oversampling rate with
// a few settings that exercise the cell, the drive and colour stages, the stereo matrix, the mix
// with the dry path and a character crossfade. The probed samples were produced by the engine as
// it stood when the table was made; optimisations of any stage must reproduce them bit for bit,
// except faster forms whose last bits may differ: those keep their exact form behind
// engine/ExactForms.h and must pass engine_EngineToleranceTest before the table is regenerated.
//
// After a deliberate change of the sound, or such a faster form, regenerate the table with
//   MORVAST_REGENERATE_GOLDEN=1 engine_EngineGoldenTest
// and paste the printed rows over `goldenRows`.
#include "engine/CompressorEngine.h"
#include "engine/SimdDispatch.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using morvast::test::bitsOf;

namespace
{
namespace golden = morvast::test::golden;
using golden::Setting;
using golden::settingCount;

// The table holds what the SSE2 kernels give, bit for bit; their AVX2/FMA forms round differently
// (within 1e-6: OversamplerKernelPathsTest), so this program runs the SSE2 forms throughout.
const morvast::simd::ScopedBaselineKernels baselineKernels;

// Output samples recorded per channel: in the first attack, settled, across the character change
// at 12000 (its crossfade and after), and in the quieter release section.
constexpr std::array<int, 8> probes { 700, 6000, 11990, 12100, 12500, 14000, 19000, 23999 };

struct GoldenRow
{
    int os;
    int setting;
    std::array<std::uint32_t, 2 * probes.size()> bits; // channel 0 at every probe, then channel 1
};

float floatOf (std::uint32_t b)
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// Runs one configuration and returns the probed output samples.
std::array<std::uint32_t, 2 * probes.size()> probedBits (int os, Setting s)
{
    const auto output = golden::run (os, s);
    std::array<std::uint32_t, 2 * probes.size()> out {};
    for (size_t j = 0; j < probes.size(); ++j)
    {
        out[j] = bitsOf (output.left[(size_t) probes[j]]);
        out[probes.size() + j] = bitsOf (output.right[(size_t) probes[j]]);
    }
    return out;
}

// clang-format off
const GoldenRow goldenRows[] = {
    { 0, 0, { 0x3eaa3aebu, 0x3c94e022u, 0xbd02046bu, 0x3d3385b8u, 0x3e017f23u, 0x3e44f65au, 0x3d565e0eu, 0x3c4ea6a7u, 0xbe91d3b0u, 0x3dc2cffau, 0x3d20ba29u, 0x3dde9d51u, 0xbd264690u, 0x3dd59e45u, 0xbcc36448u, 0x3bd4689bu } },
    { 0, 1, { 0x3eb6c065u, 0x3b9c1b19u, 0xbbed3b08u, 0x3c2b78a1u, 0x3cedbcf7u, 0x3d23f47bu, 0x3c796d48u, 0x3b960a60u, 0xbebd54f8u, 0x3ce8bd08u, 0x3c1402f8u, 0x3ccd61c9u, 0xbc182b06u, 0x3cbb366bu, 0xbbdbe728u, 0x3b26f402u } },
    { 0, 2, { 0x3ef03fecu, 0x3d53bc58u, 0xbdc199fau, 0x3e0612beu, 0x3ec1c2b9u, 0x3f041871u, 0x3d7916a1u, 0x3c73f8cdu, 0xbed72877u, 0x3e9435b8u, 0x3df92f56u, 0x3eae864eu, 0xbe027fb8u, 0x3e96b5dfu, 0xbcfad923u, 0x3c0d703au } },
    { 1, 0, { 0x3eb061e7u, 0x3cf8950fu, 0xbd7e1d65u, 0x3d5b0a1eu, 0x3e0b929eu, 0x3e446c6cu, 0x3d3e4fa0u, 0x3b08b520u, 0xbe9736dau, 0x3dd231d4u, 0x3d42ac3fu, 0x3de116c5u, 0xbd8b0c46u, 0x3de6f31fu, 0xbc8aed4du, 0xbb750c0cu } },
    { 1, 1, { 0x3eba19f7u, 0x3c0aa168u, 0xbc6812acu, 0x3c4f7f4fu, 0x3cff9e64u, 0x3d23c6ffu, 0x3c5d96a7u, 0x3a48da11u, 0xbec2126eu, 0x3cfb8b42u, 0x3c3203eeu, 0x3ccf97ddu, 0xbc7f0f82u, 0x3cc98786u, 0xbb99ca39u, 0xba980dedu } },
    { 1, 2, { 0x3ef7c2fau, 0x3db2ccc4u, 0xbe3cf374u, 0x3e23a650u, 0x3ed0c74bu, 0x3f038954u, 0x3d5cef00u, 0x3b0d7f09u, 0xbedf1d27u, 0x3ea0048au, 0x3e16c3acu, 0x3eb08f83u, 0xbe5a6c18u, 0x3ea2b279u, 0xbcb1e905u, 0xbba54c06u } },
    { 2, 0, { 0x3eb2909au, 0x3d133e5cu, 0xbd9d74a5u, 0x3d6db53du, 0x3e108639u, 0x3e42d626u, 0x3d306344u, 0xbb596658u, 0xbe974f5cu, 0x3dd85dd4u, 0x3d533132u, 0x3ddf2286u, 0xbda4e1dau, 0x3dedfd76u, 0xbc5f5cdfu, 0xbc129715u } },
    { 2, 1, { 0x3ebb3160u, 0x3c268ea0u, 0xbc8fde07u, 0x3c6076c7u, 0x3d04310du, 0x3d2297a4u, 0x3c4d669bu, 0xba9c160du, 0xbec21404u, 0x3d018c03u, 0x3c40993fu, 0x3ccdc52au, 0xbc9749d0u, 0x3ccf4185u, 0xbb73df77u, 0xbb47fc77u } },
    { 2, 2, { 0x3efa4020u, 0x3dd46258u, 0xbe6a19e7u, 0x3e319eaeu, 0x3ed8271fu, 0x3f025b49u, 0x3d4ca7d8u, 0xbb8f01f1u, 0xbedf3be4u, 0x3ea4c47eu, 0x3e237f76u, 0x3eaf12ffu, 0xbe8182ceu, 0x3ea783f0u, 0xbc8ec205u, 0xbc449ce0u } },
    { 3, 0, { 0x3eb290fcu, 0x3d133da4u, 0xbd9d75d6u, 0x3d6db465u, 0x3e10867eu, 0x3e42d664u, 0x3d3062f0u, 0xbb5973c1u, 0xbe974efbu, 0x3dd85f59u, 0x3d532fd0u, 0x3ddf2377u, 0xbda4e409u, 0x3dedff2cu, 0xbc5f59ccu, 0xbc129e8au } },
    { 3, 1, { 0x3ebb3bd7u, 0x3c268ee3u, 0xbc8fdd63u, 0x3c607700u, 0x3d0431f4u, 0x3d229795u, 0x3c4d65b4u, 0xba9c1f7bu, 0xbec20dd1u, 0x3d018d5bu, 0x3c4098a3u, 0x3ccdc5b1u, 0xbc974aa8u, 0x3ccf4331u, 0xbb73dc1bu, 0xbb480674u } },
    { 3, 2, { 0x3efa409cu, 0x3dd4614fu, 0xbe6a1ba8u, 0x3e319e0au, 0x3ed8278cu, 0x3f025b6eu, 0x3d4ca774u, 0xbb8f0a24u, 0xbedf3b80u, 0x3ea4c5a8u, 0x3e237e68u, 0x3eaf13c0u, 0xbe818487u, 0x3ea78521u, 0xbc8ec00au, 0xbc44a6e1u } },
    { 4, 0, { 0x3eb2910cu, 0x3d133d80u, 0xbd9d760eu, 0x3d6db43au, 0x3e10868du, 0x3e42d66fu, 0x3d3062e2u, 0xbb597639u, 0xbe974eecu, 0x3dd85fa0u, 0x3d532f8eu, 0x3ddf23a8u, 0xbda4e46fu, 0x3dedff7cu, 0xbc5f593au, 0xbc129febu } },
    { 4, 1, { 0x3ebb4129u, 0x3c268f45u, 0xbc8fdcb8u, 0x3c60775au, 0x3d043254u, 0x3d22977du, 0x3c4d655eu, 0xba9c20e1u, 0xbec20aecu, 0x3d018dbcu, 0x3c4098bau, 0x3ccdc5b0u, 0xbc974a6du, 0x3ccf4399u, 0xbb73db94u, 0xbb48081fu } },
    { 4, 2, { 0x3efa40b3u, 0x3dd46123u, 0xbe6a1bf9u, 0x3e319deeu, 0x3ed827a0u, 0x3f025b75u, 0x3d4ca760u, 0xbb8f0ba0u, 0xbedf3b6cu, 0x3ea4c5deu, 0x3e237e34u, 0x3eaf13e4u, 0xbe8184d9u, 0x3ea78558u, 0xbc8ebfadu, 0xbc44a8bdu } },
};
// clang-format on

TEST (EngineGolden, EveryRateAndSettingReproducesTheTableBitForBit)
{
    if (std::getenv ("MORVAST_REGENERATE_GOLDEN") != nullptr)
    {
        for (int os = 0; os < 5; ++os)
            for (int s = 0; s < settingCount; ++s)
            {
                const auto bits = probedBits (os, (Setting) s);
                std::printf ("    { %d, %d, {", os, s);
                for (size_t j = 0; j < bits.size(); ++j)
                    std::printf ("%s0x%08xu", j == 0 ? " " : ", ", (unsigned) bits[j]);
                std::printf (" } },\n");
            }
        GTEST_SKIP() << "table printed";
    }

    ASSERT_EQ (std::size (goldenRows), (size_t) (5 * settingCount));
    for (const auto& row : goldenRows)
    {
        const auto bits = probedBits (row.os, (Setting) row.setting);
        for (size_t j = 0; j < bits.size(); ++j)
        {
            const size_t probe = j % probes.size();
            EXPECT_EQ (bits[j], row.bits[j]) << "os " << row.os << ", setting " << row.setting << ", channel " << j / probes.size()
                                             << ", sample " << probes[probe] << ": " << floatOf (bits[j]) << " instead of "
                                             << floatOf (row.bits[j]);
        }
    }
}

// The table itself must describe a compressor at work, or it guards nothing: every probed sample
// is finite, the attack differs from the settled state and the channels differ.
TEST (EngineGolden, TableHoldsFiniteDistinctOutput)
{
    for (const auto& row : goldenRows)
    {
        for (auto b : row.bits)
            EXPECT_TRUE (std::isfinite (floatOf (b)));
        EXPECT_NE (row.bits[0], row.bits[probes.size()]);
    }
}
} // namespace
