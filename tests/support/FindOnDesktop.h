#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace morvast::test
{
// The first component, depth first, among the desktop's windows and everything inside them, that
// matches.
inline juce::Component* findOnDesktop (const std::function<bool (juce::Component&)>& match)
{
    std::function<juce::Component* (juce::Component&)> search = [&] (juce::Component& c) -> juce::Component* {
        if (match (c))
            return &c;
        for (auto* child : c.getChildren())
            if (auto* found = search (*child))
                return found;
        return nullptr;
    };
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* found = search (*desktop.getComponent (i)))
            return found;
    return nullptr;
}
} // namespace morvast::test
