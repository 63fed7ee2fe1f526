#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

namespace morvast::test
{
// What the server does with one request: the raw bytes to send back (empty: say nothing and
// keep the connection open until the client leaves or the server stops). trickleMs > 0 sends
// the bytes before trickleFrom at once and the rest one byte every trickleMs milliseconds.
struct LoopbackAnswer
{
    std::string bytes;
    int trickleMs = 0;
    size_t trickleFrom = 0;
};

// "HTTP/1.1 <status> ..." with a Content-Length, closing the connection after the body.
inline std::string httpResponse (int status, const std::string& body, const std::string& extraHeaders = {})
{
    const char* reason = status == 200 ? " OK" : status >= 300 && status < 400 ? " Found" : " Not Found";
    return "HTTP/1.1 " + std::to_string (status) + reason + "\r\nContent-Type: application/json\r\nContent-Length: "
           + std::to_string (body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

// A one-request-at-a-time HTTP server on 127.0.0.1 for tests that must stay off the network.
// Each request's first line goes to the responder, whose answer is sent back; it keeps the last
// request it read and counts connections, requests and the bytes of answers sent.
class LoopbackServer final : private juce::Thread
{
public:
    using Responder = std::function<LoopbackAnswer (const std::string& requestLine)>;

    explicit LoopbackServer (Responder responderToUse) : juce::Thread ("loopback http"), responder (std::move (responderToUse))
    {
        listening = listener.createListener (0, "127.0.0.1");
        startThread();
    }

    // Every request gets the same status and body, or no answer at all.
    LoopbackServer (int status, std::string body, bool answer = true)
        : LoopbackServer ([status, body, answer] (const std::string&) {
              return answer ? LoopbackAnswer { httpResponse (status, body) } : LoopbackAnswer {};
          })
    {
    }

    ~LoopbackServer() override
    {
        signalThreadShouldExit();
        stopThread (5000);
        listener.close();
    }

    bool isListening() const { return listening && listener.getBoundPort() > 0; }
    int port() const { return listener.getBoundPort(); }
    juce::URL url (const juce::String& path) const { return juce::URL ("http://127.0.0.1:" + juce::String (port()) + path); }

    std::string lastRequest() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return request;
    }

    int requestCount() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return requests;
    }

    int connectionCount() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return connections;
    }

    // Bytes of answers written to clients so far: where a trickling answer has got to.
    size_t bytesSent() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return sent;
    }

    // The loopback server must be reached directly, whatever proxy the machine names.
    static void bypassProxies()
    {
        for (const char* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::unsetenv (name);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            if (listener.waitUntilReady (true, 50) != 1)
                continue;
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr)
                continue;
            {
                const std::lock_guard<std::mutex> guard (mutex);
                ++connections;
            }
            serve (*client);
        }
    }

    void serve (juce::StreamingSocket& client)
    {
        std::string received;
        char buffer[1024];
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (received.find ("\r\n\r\n") == std::string::npos && juce::Time::getMillisecondCounter() < deadline
               && ! threadShouldExit())
        {
            if (client.waitUntilReady (true, 50) != 1)
                continue;
            const int n = client.read (buffer, (int) sizeof (buffer), false);
            if (n <= 0)
                return;
            received.append (buffer, (size_t) n);
        }
        if (received.find ("\r\n\r\n") == std::string::npos)
            return;
        {
            const std::lock_guard<std::mutex> guard (mutex);
            request = received;
            ++requests;
        }

        const auto answer = responder (received.substr (0, received.find ("\r\n")));
        if (answer.bytes.empty())
        {
            // Say nothing until the client gives up or the server stops.
            while (! threadShouldExit() && client.isConnected())
                if (client.waitUntilReady (true, 50) == 1 && client.read (buffer, (int) sizeof (buffer), false) <= 0)
                    break;
            return;
        }

        const size_t atOnce = answer.trickleMs <= 0 ? answer.bytes.size() : std::min (answer.trickleFrom, answer.bytes.size());
        if (atOnce > 0 && ! send (client, answer.bytes.data(), atOnce))
            return;
        for (size_t i = atOnce; i < answer.bytes.size() && ! threadShouldExit() && client.isConnected(); ++i)
        {
            if (! send (client, answer.bytes.data() + i, 1))
                break;
            juce::Thread::sleep (answer.trickleMs);
        }
        client.close();
    }

    bool send (juce::StreamingSocket& client, const char* bytes, size_t count)
    {
        if (client.write (bytes, (int) count) != (int) count)
            return false;
        const std::lock_guard<std::mutex> guard (mutex);
        sent += count;
        return true;
    }

    const Responder responder;
    juce::StreamingSocket listener;
    bool listening = false;
    mutable std::mutex mutex;
    std::string request;
    int requests = 0, connections = 0;
    size_t sent = 0;
};
} // namespace morvast::test
