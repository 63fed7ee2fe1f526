// The engine's faster forms (see engine/ExactForms.h) against its exact ones: every golden case
// (each rate, each setting, the full output of both channels) through the engine as built, and
// through a reference program built from the same sources with the exact forms. The output may
// differ by less than 1e-6 (-120 dBFS) anywhere, the gain reduction reported after each block by
// no more than 0.001 dB.
#include "EngineTestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
namespace golden = morvast::test::golden;
using morvast::test::largestDifference;

constexpr double residualLimit = 1.0e-6;
constexpr double reductionLimitDb = 0.001;

// The reference program's output, read back case by case.
class ReferenceFile
{
public:
    explicit ReferenceFile (const juce::File& file) : stream (file) {}

    bool read (golden::Output& out)
    {
        std::uint32_t counts[2] {};
        if (stream.read (counts, (int) sizeof counts) != (int) sizeof counts || counts[0] > (1u << 24) || counts[1] > (1u << 24))
            return false;
        out.left.resize (counts[0]);
        out.right.resize (counts[0]);
        out.reductionDb.resize (counts[1]);
        for (auto* v : { &out.left, &out.right, &out.reductionDb })
        {
            const int bytes = (int) (v->size() * sizeof (float));
            if (stream.read (v->data(), bytes) != bytes)
                return false;
        }
        return true;
    }

    bool atEnd() { return stream.isExhausted(); }

private:
    juce::FileInputStream stream;
};

TEST (EngineTolerance, EveryGoldenCaseStaysWithinToleranceOfTheExactForms)
{
    const juce::TemporaryFile temporary (".bin");
    juce::ChildProcess reference;
    ASSERT_TRUE (reference.start (juce::StringArray { MORVAST_EXACT_REFERENCE, temporary.getFile().getFullPathName() }, 0));
    ASSERT_TRUE (reference.waitForProcessToFinish (120000));
    ASSERT_EQ (reference.getExitCode(), 0u);

    ReferenceFile file (temporary.getFile());
    for (int os = 0; os < golden::rateCount; ++os)
        for (int s = 0; s < golden::settingCount; ++s)
        {
            SCOPED_TRACE (testing::Message() << "os " << os << ", setting " << s);
            golden::Output expected;
            ASSERT_TRUE (file.read (expected));
            const auto actual = golden::run (os, (golden::Setting) s);
            ASSERT_EQ (expected.left.size(), actual.left.size());
            ASSERT_EQ (expected.reductionDb.size(), actual.reductionDb.size());

            // The comparison guards a compressor at work: the reference reduces by several dB.
            EXPECT_GT (*std::max_element (expected.reductionDb.begin(), expected.reductionDb.end()), 3.0f);

            const double residual = std::max (largestDifference (expected.left, actual.left), largestDifference (expected.right, actual.right));
            const double reduction = largestDifference (expected.reductionDb, actual.reductionDb);
            EXPECT_LT (residual, residualLimit);
            EXPECT_LE (reduction, reductionLimitDb);
            if (residual > 0.0)
                std::printf ("os %d setting %d: residual %.1f dBFS, gain reduction within %.2e dB\n", os, s, 20.0 * std::log10 (residual),
                             reduction);
            else
                std::printf ("os %d setting %d: identical output, gain reduction within %.2e dB\n", os, s, reduction);
        }
    EXPECT_TRUE (file.atEnd());
}
} // namespace
