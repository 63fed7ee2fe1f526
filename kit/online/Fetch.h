#pragma once

#include <juce_core/juce_core.h>

namespace vellun::online
{
// The largest body a fetch hands back; a longer one counts as a failed request. The update feed
// is a few hundred bytes.
constexpr int maxBodyBytes = 65536;

// "MORVAST-36/1.0.1 (<operating system name>)": the User-Agent text of every request we make.
juce::String userAgent();

// Bytes as they are, nothing decoded, carried in a String for a reader of outside text to judge.
// (The framework's conversion decodes some text as Windows-1252 or, after a UTF-16 byte order
// mark, as UTF-16, and makes each broken UTF-8 sequence a U+FFFD, so a reader of the text would
// not see what was sent.) Each whole UTF-8 character is carried as it is; every other byte, and a
// NUL, which a String cannot hold, is carried as the lone surrogate U+DC00 + the byte, which no
// UTF-8 text holds and the framework keeps as one character. carriedBytes gives the bytes back.
juce::String bytesAsText (const void* data, size_t size);

// The bytes a String made by bytesAsText carries, with a NUL given as C0 80 (the form the readers
// of outside text tell as a NUL: no strict UTF-8 reader takes it for a character, and the text
// after it stays in view). Any other String gives its own UTF-8 bytes.
std::string carriedBytes (const juce::String& text);

// The text a fetch hands back for a body of these bytes: empty when there are more than
// maxBodyBytes of them, else bytesAsText. A tool that must know whether the update check will read
// a feed judges its exact bytes through this.
juce::String bodyText (const void* data, size_t size);

// The body of an HTTP GET of the address, or empty text on any failure (no connection, timeout,
// a status other than 0 or 200, an unreadable body). Sends exactly one extra header,
// "User-Agent: " + userAgent(). Blocking: call it on a background thread. The body's bytes are
// handed back as they came, not decoded, carried as bytesAsText carries them: bytes that are not
// UTF-8 stay so for the reader to refuse (carriedBytes gives them back).
juce::String fetchText (const juce::URL& address, int timeoutMs);
} // namespace vellun::online
