#include "kit/online/Fetch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace
{
// A one-request-at-a-time HTTP server on 127.0.0.1 that answers every request with a fixed
// status and body (or with nothing at all) and keeps the last request it read.
class LoopbackServer final : private juce::Thread
{
public:
    LoopbackServer (int statusToSend, std::string bodyToSend, bool answer = true)
        : juce::Thread ("loopback http"), status (statusToSend), body (std::move (bodyToSend)), answers (answer)
    {
        listening = listener.createListener (0, "127.0.0.1");
        startThread();
    }

    ~LoopbackServer() override
    {
        signalThreadShouldExit();
        stopThread (5000);
        listener.close();
    }

    bool isListening() const { return listening && listener.getBoundPort() > 0; }
    juce::URL url (const juce::String& path) const
    {
        return juce::URL ("http://127.0.0.1:" + juce::String (listener.getBoundPort()) + path);
    }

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

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            if (listener.waitUntilReady (true, 50) != 1)
                continue;
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client != nullptr)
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
                break;
            received.append (buffer, (size_t) n);
        }
        {
            const std::lock_guard<std::mutex> guard (mutex);
            request = received;
            ++requests;
        }

        if (! answers)
        {
            // Say nothing until the client gives up or the server stops.
            while (! threadShouldExit() && client.isConnected())
                if (client.waitUntilReady (true, 50) == 1 && client.read (buffer, (int) sizeof (buffer), false) <= 0)
                    break;
            return;
        }

        const std::string response = "HTTP/1.1 " + std::to_string (status) + (status == 200 ? " OK" : " Not Found")
                                     + "\r\nContent-Type: application/json\r\nContent-Length: "
                                     + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        client.write (response.data(), (int) response.size());
        client.close();
    }

    const int status;
    const std::string body;
    const bool answers;
    juce::StreamingSocket listener;
    bool listening = false;
    mutable std::mutex mutex;
    std::string request;
    int requests = 0;
};

juce::StringArray headerLines (const std::string& request)
{
    auto lines = juce::StringArray::fromLines (juce::String (request));
    lines.removeEmptyStrings();
    lines.remove (0); // the request line
    return lines;
}

class Fetch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The loopback server must be reached directly, whatever proxy the machine names.
        for (const char* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::unsetenv (name);
    }
};
} // namespace

TEST_F (Fetch, UserAgentNamesProductVersionAndSystem)
{
    EXPECT_EQ (vellun::online::userAgent(), "MORVAST-36/1.0.1 (" + juce::SystemStats::getOperatingSystemName() + ")");
}

TEST_F (Fetch, BodyOnlyForSuccessfulAnswers)
{
    struct Case { int status; const char* body; const char* expected; };
    const Case cases[] = {
        { 200, "{\"product\":\"MORVAST-36\"}", "{\"product\":\"MORVAST-36\"}" },
        { 200, "", "" },
        { 404, "no such feed", "" },
        { 500, "server error", "" },
    };
    for (const auto& c : cases)
    {
        LoopbackServer server (c.status, c.body);
        ASSERT_TRUE (server.isListening());
        EXPECT_EQ (vellun::online::fetchText (server.url ("/updates/morvast-36.json"), 5000), c.expected)
            << "status " << c.status;
        EXPECT_EQ (server.requestCount(), 1) << "status " << c.status;
    }
}

TEST_F (Fetch, SendsAGetWithExactlyOneUserAgentHeader)
{
    LoopbackServer server (200, "ok");
    ASSERT_TRUE (server.isListening());
    ASSERT_EQ (vellun::online::fetchText (server.url ("/updates/morvast-36.json?x=1"), 5000), "ok");

    const auto request = server.lastRequest();
    EXPECT_EQ (juce::String (request).upToFirstOccurrenceOf ("\r\n", false, false),
               "GET /updates/morvast-36.json?x=1 HTTP/1.1");

    // Besides what the transport always sends (Host, Accept), our one header and nothing else.
    juce::StringArray ours;
    for (const auto& line : headerLines (request))
    {
        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim().toLowerCase();
        if (name != "host" && name != "accept")
            ours.add (line);
    }
    ASSERT_EQ (ours.size(), 1) << request;
    EXPECT_EQ (ours[0], "User-Agent: MORVAST-36/1.0.1 (" + juce::SystemStats::getOperatingSystemName() + ")");
}

TEST_F (Fetch, NoServerOrNoAnswerGivesEmptyText)
{
    // A port that was bound a moment ago and is closed now: the connection is refused.
    juce::URL closed;
    {
        LoopbackServer gone (200, "never");
        ASSERT_TRUE (gone.isListening());
        closed = gone.url ("/feed.json");
    }
    EXPECT_EQ (vellun::online::fetchText (closed, 2000), "");

    // A server that accepts but never answers: the timeout ends the request.
    LoopbackServer silent (200, "late", false);
    ASSERT_TRUE (silent.isListening());
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (vellun::online::fetchText (silent.url ("/feed.json"), 1000), "");
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 10000u);
}
