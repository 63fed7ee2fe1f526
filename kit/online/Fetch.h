#pragma once

#include <juce_core/juce_core.h>

namespace vellun::online
{
// The largest body a fetch hands back; a longer one counts as a failed request. The update feed
// is a few hundred bytes.
constexpr int maxBodyBytes = 65536;

// "MORVAST-36/1.0.1 (<operating system name>)": the User-Agent text of every request we make.
juce::String userAgent();

// The body of an HTTP GET of the address, or empty text on any failure (no connection, timeout,
// a status other than 0 or 200, an unreadable body). Sends exactly one extra header,
// "User-Agent: " + userAgent(). Blocking: call it on a background thread. The body's bytes are
// handed back as they came, not decoded: bytes that are not UTF-8 stay so for the reader to
// refuse, and a NUL byte, which a String cannot hold, comes back as the two bytes C0 80.
juce::String fetchText (const juce::URL& address, int timeoutMs);
} // namespace vellun::online
