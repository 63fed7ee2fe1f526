// Writes the golden cases of the engine built with its exact forms (MORVAST_EXACT_FORMS=1) to the
// file named by the first argument: for every rate and setting in order, the sample and block
// counts (two 32-bit integers), then the left channel, the right channel and the gain reduction
// after each block (floats in the machine's byte order). Every kernel runs its SSE2 form here,
// also on a CPU with AVX2 and FMA, so that each faster form is measured against the plain one;
// scripts/test compares this program's output with its output on a plain x86-64 CPU model.
#include "EngineTestSupport.h"
#include "engine/ExactForms.h"

#include <cstdint>
#include <cstdio>

static_assert (morvast::exactForms, "the reference must be built from the exact forms");

int main (int argc, char** argv)
{
    namespace golden = morvast::test::golden;
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::FILE* file = std::fopen (argv[1], "wb");
    if (file == nullptr)
        return 1;
    bool written = true;
    for (int os = 0; os < golden::rateCount; ++os)
        for (int s = 0; s < golden::settingCount; ++s)
        {
            const auto output = golden::run (os, (golden::Setting) s);
            const std::uint32_t counts[2] = { (std::uint32_t) output.left.size(), (std::uint32_t) output.reductionDb.size() };
            written = written && std::fwrite (counts, sizeof counts, 1, file) == 1;
            for (const auto* v : { &output.left, &output.right, &output.reductionDb })
                written = written && std::fwrite (v->data(), sizeof (float), v->size(), file) == v->size();
        }
    return std::fclose (file) == 0 && written ? 0 : 1;
}
