/*
 * Fills the tables behind fastLog2 and softplusLookup once, in double precision, when the library
 * loads, so the inline header functions only read and interpolate them.
 */
#include "engine/FastMath.h"

#include <cmath>

namespace morvast
{
namespace
{
std::array<float, 513> makeFastLog2Table()
{
    std::array<float, 513> table {};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = (float) std::log2 (1.0 + (double) i / 512.0);
    table[0] = 0.0f;
    table[512] = 1.0f;
    return table;
}

std::array<float, 1026> makeSoftplusTable()
{
    std::array<float, 1026> table {};
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const double t = (double) i / 32.0 - 16.0;
        // Both branches equal ln(1 + e^t); each passes exp only a non-positive argument.
        table[i] = (float) (t > 0.0 ? t + std::log1p (std::exp (-t)) : std::log1p (std::exp (t)));
    }
    return table;
}
} // namespace

const std::array<float, 513> fastLog2Table = makeFastLog2Table();
const std::array<float, 1026> softplusTable = makeSoftplusTable();
} // namespace morvast
