#pragma once

#include "kit/services/Diagnostics.h"

namespace morvast::test
{
// The last line of the log, without its time stamp (its first two words).
inline juce::String lastLogLine()
{
    juce::StringArray lines;
    lines.addLines (vellun::diagnostics::logFile().loadFileAsString());
    lines.removeEmptyStrings();
    const auto last = lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
    return last.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false);
}
} // namespace morvast::test
