/*
 * Holds the helpers every panel section shares. buildPanelContext fills the context's
 * ID-to-parameter map from the processor. The others read a parameter's plain value, resolve the
 * plate index and its LED colours, and round half to even for the layout.
 */
#include "editor/panel/PanelLayout.h"

#include "kit/ui/Palette.h"

#include <cmath>

namespace morvast::ui
{
juce::RangedAudioParameter* PanelContext::findParameter (const juce::String& id) const
{
    const auto it = params.find (id);
    return it != params.end() ? it->second : nullptr;
}

void buildPanelContext (PanelContext& context, juce::AudioProcessor& processor, ValueBubble* bubble,
                        std::function<juce::String (const juce::String&)> helpText)
{
    // Cleared first, so the context can be rebuilt; parameters that are not ranged are left out of
    // the map.
    context.params.clear();
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            context.params[ranged->getParameterID()] = ranged;

    context.bubble = bubble;
    context.helpText = std::move (helpText);
    context.onControlMenu = nullptr;
    context.onControlClick = nullptr;
    context.plateIndex = nullptr;
    context.controls.clear();
}

float parameterValue (const PanelContext& context, const juce::String& id, float fallback)
{
    auto* p = context.findParameter (id);
    if (p == nullptr)
        return fallback;

    const auto& range = p->getNormalisableRange();
    // The normalised value is clamped to 0..1, converted to the plain range, then snapped to a
    // legal value.
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p->getValue())));
}

int plateIndexOf (const PanelContext& context)
{
    return context.plateIndex ? juce::jmax (0, context.plateIndex()) : 0;
}

std::pair<juce::Colour, juce::Colour> ledColours (const PanelContext& context)
{
    // Plate 0 and any index above 3 use the default colours.
    switch (plateIndexOf (context))
    {
        case 1: return { juce::Colour (0xFFF3E8D4), juce::Colour (0xFFD8B9A6) };
        case 2: return { juce::Colour (0xFFF3EADA), juce::Colour (0xFFD6C6A6) };
        case 3: return { vellun::palette::navy, juce::Colour (0xFF3A4458) };
        default: return { juce::Colour (0xFFF1F1EC), juce::Colour (0xFFB9CBE0) };
    }
}

int roundHalfEven (double v)
{
    return (int) std::nearbyint (v); // the default rounding mode rounds ties to even
}
} // namespace morvast::ui
