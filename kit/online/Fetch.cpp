#include "kit/online/Fetch.h"

namespace vellun::online
{
juce::String userAgent()
{
    return juce::String ("MORVAST-36") + "/" + "1.0.1" + " (" + juce::SystemStats::getOperatingSystemName() + ")";
}

juce::String fetchText (const juce::URL& address, int timeoutMs)
{
    int statusCode = 0;
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (timeoutMs)
                             .withStatusCode (&statusCode)
                             .withExtraHeaders ("User-Agent: " + userAgent());

    const auto stream = address.createInputStream (options);
    if (stream == nullptr || (statusCode != 0 && statusCode != 200))
        return {};

    return stream->readEntireStreamAsString();
}
} // namespace vellun::online
