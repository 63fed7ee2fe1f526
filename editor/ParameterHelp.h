#pragma once

#include <juce_core/juce_core.h>

namespace morvast
{
// The help text of a parameter: "TITLE · explanation", the tooltip of its panel control and the
// last row of its control menu. Empty for an ID that names no parameter (compared exactly).
juce::String parameterHelp (const juce::String& parameterId);

// title + " · " + explanation.
juce::String joinHelp (const char* title, const char* explanation);
} // namespace morvast
