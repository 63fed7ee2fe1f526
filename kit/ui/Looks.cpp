/*
 * Sets up the kit's two colour looks. The base look turns palette entries into the framework's
 * nine-slot colour scheme and then overrides the slider and tick colours. The tooltip look sets
 * only the tooltip colours, through the same helper, so both draw tooltips alike.
 */
#include "kit/ui/Looks.h"

#include "kit/ui/Palette.h"

namespace vellun
{
namespace
{
// The outline is fully transparent, so tooltips show no border in either look.
void setTooltipColours (juce::LookAndFeel& look)
{
    look.setColour (juce::TooltipWindow::backgroundColourId, palette::cream);
    look.setColour (juce::TooltipWindow::textColourId, palette::ink);
    look.setColour (juce::TooltipWindow::outlineColourId, juce::Colours::transparentBlack);
}
} // namespace

VellunLookAndFeel::VellunLookAndFeel()
{
    // The scheme goes first because setColourScheme re-initialises the component colours; the
    // setColour calls below would be overwritten if they came before it.
    setColourScheme ({ palette::navy,    // window background
                       palette::indigo,  // widget background
                       palette::night,   // menu background
                       palette::slate,   // outline
                       palette::paper,   // default text
                       palette::slate,   // default fill
                       palette::night,   // highlighted text
                       palette::amber,   // highlighted fill
                       palette::paper }); // menu text

    setColour (juce::Slider::thumbColourId, palette::amber);
    setColour (juce::Slider::trackColourId, palette::amber.withAlpha ((juce::uint8) 0x99));
    setColour (juce::Slider::rotarySliderFillColourId, palette::amber);
    setColour (juce::ToggleButton::tickColourId, palette::amber);
    setTooltipColours (*this);
}

TooltipLook::TooltipLook()
{
    setTooltipColours (*this);
}
} // namespace vellun
