#pragma once

#include <juce_core/juce_core.h>

namespace vellun::online
{
// The largest body a fetch hands back; a longer one counts as a failed request. The update feed
// is a few hundred bytes.
constexpr int maxBodyBytes = 65536;

// "MORVAST-36/1.0.1 (<operating system name>)": the User-Agent text of every request we make.
juce::String userAgent();

// Bytes as they are, nothing decoded, for a reader of outside text to judge. (The framework's
// conversion keeps some broken UTF-8 as it is and decodes other text as Windows-1252 or, after a
// UTF-16 byte order mark, as UTF-16, so a reader of the text would not see what was sent.) A NUL
// byte, which a String cannot hold, is carried as C0 80: the text after it stays in view, and no
// strict UTF-8 reader takes that form for a character.
juce::String bytesAsText (const void* data, size_t size);

// The text a fetch hands back for a body of these bytes: empty when there are more than
// maxBodyBytes of them, else bytesAsText. A tool that must know whether the update check will read
// a feed judges its exact bytes through this.
juce::String bodyText (const void* data, size_t size);

// The body of an HTTP GET of the address, or empty text on any failure (no connection, timeout,
// a status other than 0 or 200, an unreadable body). Sends exactly one extra header,
// "User-Agent: " + userAgent(). Blocking: call it on a background thread. The body's bytes are
// handed back as they came, not decoded: bytes that are not UTF-8 stay so for the reader to
// refuse, and a NUL byte, which a String cannot hold, comes back as the two bytes C0 80.
juce::String fetchText (const juce::URL& address, int timeoutMs);
} // namespace vellun::online
