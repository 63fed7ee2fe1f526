#pragma once

#include "support/ThreadCpuTime.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <limits>

namespace morvast::test
{
// What a paste over all of a field's text costs the message thread until `shows` (the field, or
// the component that draws what the field holds) has drawn itself again: the fewest milliseconds
// of this thread's processor time over `runs` pastes, a clock other work on the machine does not
// move. The caller sees that `shows` has a size, so that it is drawn at all.
inline double pasteCostMs (juce::TextEditor& field, juce::Component& shows, const juce::String& text, int runs)
{
    auto fewest = std::numeric_limits<double>::max();
    for (int run = 0; run < runs; ++run)
    {
        field.selectAll();
        const auto start = threadCpuMs();
        field.insertTextAtCaret (text);
        shows.createComponentSnapshot (shows.getLocalBounds());
        fewest = std::min (fewest, threadCpuMs() - start);
    }
    return fewest;
}
} // namespace morvast::test
