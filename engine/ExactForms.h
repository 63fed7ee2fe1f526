// The engine's exact forms of the few per-sample computations that also have faster forms whose
// last bits differ. The plug-in builds the faster forms; a build with MORVAST_EXACT_FORMS=1 keeps
// the exact ones and serves as the reference that the faster forms are measured against (output
// within 1e-6, gain reduction within 0.001 dB over the engine's golden cases).
#pragma once

#ifndef MORVAST_EXACT_FORMS
  #define MORVAST_EXACT_FORMS 0
#endif

namespace morvast
{
inline constexpr bool exactForms = MORVAST_EXACT_FORMS != 0;
} // namespace morvast
