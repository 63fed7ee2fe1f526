/*
 * Builds the plain-text setup report: the diagnostics system lines, one line giving the current
 * text of five parameters, then the diagnostics path lines. A parameter ID missing from the tree
 * shows as "?", so the setup line keeps its shape.
 */
#include "kit/services/SystemReport.h"

#include "kit/services/Diagnostics.h"

namespace morvast
{
juce::String parameterText (const juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID)
{
    if (const auto* parameter = parameters.getParameter (parameterID))
        return parameter->getCurrentValueAsText();
    return "?";
}

juce::String setupReport (const juce::AudioProcessor& processor, const juce::AudioProcessorValueTreeState& parameters)
{
    auto lines = vellun::diagnostics::systemLines (processor, vellun::diagnostics::buildNumber);

    // "OS" here is the oversampling setting, not the operating system.
    lines.add ("Setup: OS " + parameterText (parameters, "os") + ", character " + parameterText (parameters, "character")
               + ", headroom " + parameterText (parameters, "headroom") + ", stereo "
               + parameterText (parameters, "stereoMode") + ", external sidechain " + parameterText (parameters, "extSc"));

    lines.addArray (vellun::diagnostics::pathLines());
    // The separator goes only between lines, so the report has no trailing newline.
    return lines.joinIntoString ("\n");
}
} // namespace morvast
