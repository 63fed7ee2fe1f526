#pragma once

namespace morvast
{
// The largest magnitude a sample may have where the engine takes it in, +80 dBFS: far above any
// real signal, so that ordinary audio, even far past full scale, passes untouched. A larger finite
// value counts as this bound with its sign (NaN and infinities count as silence). The opto cell's
// detector bounds its own inputs to the same value.
inline constexpr float inputBound = 10000.0f;
} // namespace morvast
