#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vellun
{
// The kit's base look: the palette as the framework's colour scheme, amber sliders and ticks,
// and the cream tooltip. Only colours; the menu look derives from it.
class VellunLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VellunLookAndFeel();
};

// The framework's default dark look with the kit's tooltip colours, for the editor's tooltip
// window, so a tooltip looks the same whichever look draws it.
class TooltipLook : public juce::LookAndFeel_V4
{
public:
    TooltipLook();
};
} // namespace vellun
