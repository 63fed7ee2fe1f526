#include "kit/online/Fetch.h"

#include "kit/services/TextRules.h"

#include <string>

namespace vellun::online
{
namespace
{
constexpr int maxRedirects = 5;
// Short slices, so that the exit flag is looked at often even while bytes keep coming.
constexpr int readSliceBytes = 1024;

// Cancels the stream the moment the thread that reads it is asked to exit (by whichever thread
// stops it), so that a connect or read blocked on a slow or silent server returns at once and
// the thread ends long before anyone would have to kill it.
class ExitWatch final : private juce::Thread::Listener
{
public:
    explicit ExitWatch (juce::WebInputStream& s) : stream (s), thread (juce::Thread::getCurrentThread())
    {
        if (thread != nullptr)
            thread->addListener (this);
    }

    // Removing the listener waits for a cancel that is under way on the stopping thread.
    ~ExitWatch() override
    {
        if (thread != nullptr)
            thread->removeListener (this);
    }

    bool exitRequested() const { return thread != nullptr && thread->threadShouldExit(); }

private:
    void exitSignalSent() override { stream.cancel(); }

    juce::WebInputStream& stream;
    juce::Thread* const thread;
};

juce::String schemeOf (const juce::String& address)
{
    // RFC 3986: a letter, then letters, digits, "+", "-" or ".", then ":".
    const auto colon = address.indexOfChar (':');
    if (colon <= 0 || ! juce::CharacterFunctions::isLetter (address[0]))
        return {};
    const auto scheme = address.substring (0, colon);
    if (! scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
        return {};
    return scheme.toLowerCase();
}

bool isRedirect (int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The address a Location header names, resolved against the address that answered.
juce::URL redirectTarget (const juce::URL& from, const juce::String& location)
{
    const auto text = location.trim();
    const auto current = from.toString (true);
    if (text.isEmpty())
        return {};
    if (text.startsWith ("//"))
        return juce::URL (current.upToFirstOccurrenceOf (":", false, false) + ":" + text);
    if (text.startsWithChar ('/'))
    {
        const auto netStart = current.indexOf ("://") + 3;
        const auto pathStart = current.indexOfChar (netStart, '/');
        return juce::URL ((pathStart < 0 ? current : current.substring (0, pathStart)) + text);
    }
    if (schemeOf (text).isNotEmpty())
        return juce::URL (text);
    return from.getParentURL().getChildURL (text);
}

// The body, read in slices up to one byte past the cap; empty when it is longer than the cap,
// when the transfer broke off, or when the thread was asked to exit meanwhile.
juce::String readBody (juce::WebInputStream& stream, const ExitWatch& watch)
{
    if (stream.getTotalLength() > maxBodyBytes)
        return {};

    juce::MemoryOutputStream body;
    char slice[readSliceBytes];
    while (! watch.exitRequested() && ! stream.isExhausted())
    {
        const int n = stream.read (slice, (int) sizeof (slice));
        if (n <= 0)
            break;
        body.write (slice, (size_t) n);
        if (body.getDataSize() > (size_t) maxBodyBytes)
            return {};
    }
    if (watch.exitRequested() || stream.isError())
        return {};
    return bodyText (body.getData(), body.getDataSize());
}
} // namespace

juce::String bytesAsText (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    std::string text;
    text.reserve (size);
    for (size_t i = 0; i < size;)
    {
        const char* why = nullptr;
        if (const auto n = text::utf8SequenceLength (bytes + i, bytes + size, text::Utf8Rules(), why))
        {
            text.append (reinterpret_cast<const char*> (bytes + i), n);
            i += n;
            continue;
        }
        // U+DC00 + the byte: ED, B0 + its top two bits, 80 + its low six.
        const auto b = bytes[i++];
        text += '\xed';
        text += (char) (0xb0 | (b >> 6));
        text += (char) (0x80 | (b & 0x3f));
    }
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

std::string carriedBytes (const juce::String& text)
{
    const std::string_view carried (text.toRawUTF8(), text.getNumBytesAsUTF8());
    std::string bytes;
    bytes.reserve (carried.size());
    for (size_t i = 0; i < carried.size(); ++i)
    {
        const auto c = (unsigned char) carried[i];
        const auto next = [&] (size_t k) { return i + k < carried.size() ? (unsigned char) carried[i + k] : 0; };
        if (c == 0xed && next (1) >= 0xb0 && next (1) <= 0xb3 && (next (2) & 0xc0) == 0x80)
        {
            const auto b = (unsigned char) (((next (1) & 0x03) << 6) | (next (2) & 0x3f));
            if (b == 0)
                bytes += "\xc0\x80";
            else
                bytes += (char) b;
            i += 2;
        }
        else
        {
            bytes += (char) c;
        }
    }
    return bytes;
}

juce::String bodyText (const void* data, size_t size)
{
    if (size > (size_t) maxBodyBytes)
        return {};
    return bytesAsText (data, size);
}

juce::String userAgent()
{
    return juce::String ("MORVAST-36") + "/" + "1.0.1" + " (" + juce::SystemStats::getOperatingSystemName() + ")";
}

juce::String fetchText (const juce::URL& address, int timeoutMs)
{
    // Only HTTP and HTTPS; a redirect may not change the scheme (an HTTPS request never
    // continues in the clear, and nothing ever turns into a file or another protocol).
    const auto scheme = schemeOf (address.toString (false));
    if (scheme != "http" && scheme != "https")
        return {};

    auto url = address;
    for (int redirects = 0;; ++redirects)
    {
        juce::WebInputStream stream (url, false);
        stream.withExtraHeaders ("User-Agent: " + userAgent())
            .withConnectionTimeout (timeoutMs)
            .withNumRedirectsToFollow (0);

        const ExitWatch watch (stream);
        // Asked to exit before the watch was in place: no request at all.
        if (watch.exitRequested() || ! stream.connect (nullptr) || stream.isError())
            return {};

        const int status = stream.getStatusCode();
        if (isRedirect (status))
        {
            const auto next = redirectTarget (url, stream.getResponseHeaders().getValue ("Location", {}));
            if (redirects >= maxRedirects || schemeOf (next.toString (false)) != scheme)
                return {};
            url = next;
            continue;
        }

        if (status != 0 && status != 200)
            return {};
        return readBody (stream, watch);
    }
}
} // namespace vellun::online
