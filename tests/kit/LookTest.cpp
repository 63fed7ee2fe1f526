/*
 * Checks the kit's looks by their colour tables and by the pixels they draw: the base look's
 * scheme and widget colours, a tooltip look that differs from a plain LookAndFeel_V4 only in its
 * tooltip colours, tooltips drawn with no outline under two looks, and amber on sliders and
 * toggles drawn by the menu look. Small helpers render a component off screen into an image, then
 * count the pixels that fall within a tolerance of a palette colour, so antialiased edges do not
 * break the checks.
 */
#include "kit/ui/Looks.h"
#include "kit/ui/MenuLook.h"
#include "kit/ui/Palette.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
namespace palette = vellun::palette;

// Renders the component and its children into a transparent ARGB image of the component's own
// size, so no window or peer is needed to read its pixels.
juce::Image paint (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

// Each of the four channels, alpha included, must differ by at most the tolerance: with 2, channel
// values 255 and 253 match but 255 and 252 do not.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getAlpha() - b.getAlpha()) <= tolerance && std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Scans every pixel row by row; the tests compare the count with a floor such as "more than 5"
// rather than an exact number.
int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& match)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += match (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

TEST (Look, BaseLookSetsThePaletteSchemeAndWidgetColours)
{
    // Checks the look twice: the entries of its ColourScheme, then what findColour returns for
    // individual widget colour ids.
    vellun::VellunLookAndFeel look;

    const auto scheme = look.getCurrentColourScheme();
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    const std::pair<UI, juce::Colour> schemeCases[] = {
        { UI::windowBackground, palette::navy },  { UI::widgetBackground, palette::indigo },
        { UI::menuBackground, palette::night },   { UI::outline, palette::slate },
        { UI::defaultText, palette::paper },      { UI::defaultFill, palette::slate },
        { UI::highlightedText, palette::night },  { UI::highlightedFill, palette::amber },
        { UI::menuText, palette::paper },
    };
    for (const auto& [ui, colour] : schemeCases)
    {
        // The enum value as an int names the failing scheme entry.
        SCOPED_TRACE ((int) ui);
        EXPECT_EQ (scheme.getUIColour (ui), colour);
    }

    // Expected values are whole ARGB words compared with getARGB, so alpha counts too: the track
    // colour must carry alpha 0x99, not 0xFF.
    const std::pair<int, juce::uint32> idCases[] = {
        // Applied through the scheme.
        { juce::ResizableWindow::backgroundColourId, 0xFF172036 },
        { juce::PopupMenu::backgroundColourId, 0xFF0E1424 },
        { juce::PopupMenu::textColourId, 0xFFF4F1EA },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xFFE4A43C },
        { juce::PopupMenu::highlightedTextColourId, 0xFF0E1424 },
        { juce::TextButton::buttonColourId, 0xFF222D48 },
        { juce::Label::textColourId, 0xFFF4F1EA },
        // Set on top of the scheme.
        { juce::Slider::thumbColourId, 0xFFE4A43C },
        { juce::Slider::trackColourId, 0x99E4A43C },
        { juce::Slider::rotarySliderFillColourId, 0xFFE4A43C },
        { juce::ToggleButton::tickColourId, 0xFFE4A43C },
        { juce::TooltipWindow::backgroundColourId, 0xFFF3EAD3 },
        { juce::TooltipWindow::textColourId, 0xFF1D1A10 },
        { juce::TooltipWindow::outlineColourId, 0x00000000 },
    };
    for (const auto& [id, argb] : idCases)
    {
        // Colour ids are printed in hex to identify the failing case.
        SCOPED_TRACE (testing::Message() << std::hex << id);
        EXPECT_EQ (look.findColour (id).getARGB(), argb);
    }
}

TEST (Look, TooltipLookKeepsTheDarkSchemeWithKitTooltipColours)
{
    vellun::TooltipLook look;
    juce::LookAndFeel_V4 plain;

    // Window background and slider thumb must equal those of a plain LookAndFeel_V4, so only the
    // tooltip ids below differ from the defaults.
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId),
               plain.findColour (juce::ResizableWindow::backgroundColourId));
    EXPECT_EQ (look.findColour (juce::Slider::thumbColourId), plain.findColour (juce::Slider::thumbColourId));
    EXPECT_EQ (look.findColour (juce::TooltipWindow::backgroundColourId).getARGB(), 0xFFF3EAD3u);
    EXPECT_EQ (look.findColour (juce::TooltipWindow::textColourId).getARGB(), 0xFF1D1A10u);
    EXPECT_EQ (look.findColour (juce::TooltipWindow::outlineColourId).getARGB(), 0x00000000u);
}

TEST (Look, TooltipDrawsInkOnCreamWithoutOutlineUnderBothLooks)
{
    vellun::TooltipLook tooltipLook;
    vellun::MenuLook menuLook;
    // The same checks run under both looks, each through its own drawTooltip.
    for (juce::LookAndFeel* look : { static_cast<juce::LookAndFeel*> (&tooltipLook), static_cast<juce::LookAndFeel*> (&menuLook) })
    {
        SCOPED_TRACE (look == &tooltipLook ? "tooltip look" : "menu look");
        juce::Image image (juce::Image::ARGB, 160, 30, true);
        {
            // The Graphics lives in its own block and is destroyed before any pixel of the image
            // is read.
            juce::Graphics g (image);
            look->drawTooltip (g, juce::String::fromUTF8 ("RATIO \xc2\xb7 Compression"), 160, 30);
        }
        // The edge where an outline would be drawn shows the background.
        EXPECT_TRUE (near (image.getPixelAt (0, 15), palette::cream, 2)) << image.getPixelAt (0, 15).toString();
        EXPECT_TRUE (near (image.getPixelAt (80, 0), palette::cream, 2)) << image.getPixelAt (80, 0).toString();
        // The wide tolerance of 40 also lets antialiased text pixels count as ink.
        EXPECT_GT (countPixels (image, [] (juce::Colour c) { return near (c, palette::ink, 40); }), 5);
    }
}

TEST (Look, SliderAndToggleDrawnByMenuLookUseAmber)
{
    vellun::MenuLook look;

    // With no text box the whole 200 by 30 area is track and thumb; the value 0.6 puts the thumb
    // about 60% along, so x = 40 lies on the value track left of it.
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&look);
    slider.setRange (0.0, 1.0);
    slider.setValue (0.6);
    slider.setSize (200, 30);
    const auto sliderImage = paint (slider);
    // The thumb is solid amber; the value track left of it is amber at alpha 0x99 over the
    // slider's background track.
    EXPECT_GT (countPixels (sliderImage, [] (juce::Colour c) { return near (c, palette::amber, 2); }), 20);
    // The expected track pixel is the slider's background track colour with the translucent
    // value-track colour composited over it.
    const auto track = look.findColour (juce::Slider::backgroundColourId).overlaidWith (juce::Colour (0x99E4A43Cu));
    EXPECT_TRUE (near (sliderImage.getPixelAt (40, 15), track, 3))
        << sliderImage.getPixelAt (40, 15).toString();
    // Detaches the look before the next component uses it.
    slider.setLookAndFeel (nullptr);

    juce::ToggleButton toggle ("Tick");
    toggle.setLookAndFeel (&look);
    toggle.setSize (120, 24);
    const auto isAmber = [] (juce::Colour c) { return near (c, palette::amber, 2); };
    // Unticked, the toggle shows no amber at all, so the amber that appears once it is ticked
    // belongs to the tick alone.
    EXPECT_EQ (countPixels (paint (toggle), isAmber), 0);
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_GT (countPixels (paint (toggle), isAmber), 5);
    toggle.setLookAndFeel (nullptr);
}
} // namespace
