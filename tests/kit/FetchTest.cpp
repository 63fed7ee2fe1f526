#include "kit/online/Fetch.h"
#include "support/LoopbackServer.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace
{
using morvast::test::httpResponse;
using morvast::test::LoopbackAnswer;
using morvast::test::LoopbackServer;
using morvast::test::pumpUntil;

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
    void SetUp() override { LoopbackServer::bypassProxies(); }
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

TEST_F (Fetch, BodiesComeBackByteForByte)
{
    // The body's bytes reach the reader as they were sent: broken UTF-8 is not kept for one
    // reader and decoded for another, text the framework would call Windows-1252 or UTF-16 is
    // not decoded, and a NUL byte, which a String cannot hold, comes back as C0 80 so that what
    // follows it is still seen.
    struct Case { const char* what; std::string body, expected; };
    const Case cases[] = {
        { "UTF-8", "{\"a\":\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}", "{\"a\":\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}" },
        { "a lead byte before a quote", "{\"\xe2\x82\":[[[", "{\"\xe2\x82\":[[[" },
        { "Latin-1", "caf\xe9", "caf\xe9" },
        { "UTF-16 with its byte order mark", std::string ("\xff\xfe{\0}\0", 6), "\xff\xfe{\xc0\x80}\xc0\x80" },
        { "UTF-8 byte order mark", "\xef\xbb\xbf{}", "\xef\xbb\xbf{}" },
        { "a NUL before more text", std::string ("{}\0[[[", 6), "{}\xc0\x80[[[" },
    };
    for (const auto& c : cases)
    {
        LoopbackServer server (200, c.body);
        ASSERT_TRUE (server.isListening());
        const auto text = vellun::online::fetchText (server.url ("/feed.json"), 5000);
        EXPECT_EQ (vellun::online::carriedBytes (text), c.expected) << c.what;
        // What carries them is text whose every character the framework steps over whole.
        EXPECT_EQ ((size_t) text.length(), (size_t) text.toUTF32().length()) << c.what;
    }
}

TEST_F (Fetch, BodiesOverTheCapAreRefused)
{
    using vellun::online::maxBodyBytes;
    struct Case { size_t size; bool kept; };
    const Case cases[] = { { 0, true }, { 1000, true }, { (size_t) maxBodyBytes, true },
                           { (size_t) maxBodyBytes + 1, false }, { 4u << 20, false } };
    for (const auto& c : cases)
    {
        const std::string body (c.size, 'x');
        LoopbackServer server (200, body);
        ASSERT_TRUE (server.isListening());
        const auto text = vellun::online::fetchText (server.url ("/feed.json"), 5000);
        EXPECT_EQ ((size_t) text.length(), c.kept ? c.size : 0u) << c.size << " bytes";
    }

    // Without a length in advance the reader stops one byte past the cap.
    const std::string big ((size_t) maxBodyBytes + 5000, 'y');
    LoopbackServer unsized ([&] (const std::string&) {
        return LoopbackAnswer { "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big };
    });
    ASSERT_TRUE (unsized.isListening());
    EXPECT_EQ (vellun::online::fetchText (unsized.url ("/feed.json"), 5000), "");
}

TEST_F (Fetch, RedirectsMustKeepTheScheme)
{
    // Anything that reaches this one came through a redirect that changed the scheme.
    LoopbackServer elsewhere (200, "elsewhere");
    ASSERT_TRUE (elsewhere.isListening());
    const auto other = std::to_string (elsewhere.port());

    std::atomic<int> self { 0 };
    LoopbackServer server ([&] (const std::string& line) {
        const auto redirect = [] (const std::string& to) { return LoopbackAnswer { httpResponse (302, "", "Location: " + to + "\r\n") }; };
        const auto here = "http://127.0.0.1:" + std::to_string (self.load());
        if (line.rfind ("GET /feed ", 0) == 0)
            return LoopbackAnswer { httpResponse (200, "moved here") };
        if (line.rfind ("GET /relative ", 0) == 0)
            return redirect ("/feed");
        if (line.rfind ("GET /absolute ", 0) == 0)
            return redirect (here + "/feed");
        if (line.rfind ("GET /twice ", 0) == 0)
            return redirect (here + "/relative");
        if (line.rfind ("GET /to-https ", 0) == 0)
            return redirect ("https://127.0.0.1:" + other + "/feed");
        if (line.rfind ("GET /to-ftp ", 0) == 0)
            return redirect ("ftp://127.0.0.1:" + other + "/feed");
        if (line.rfind ("GET /to-file ", 0) == 0)
            return redirect ("file:///etc/hostname");
        if (line.rfind ("GET /loop ", 0) == 0)
            return redirect ("/loop");
        return LoopbackAnswer { httpResponse (404, "") };
    });
    ASSERT_TRUE (server.isListening());
    self = server.port();

    struct Case { const char* path; const char* expected; };
    const Case cases[] = {
        { "/relative", "moved here" }, { "/absolute", "moved here" }, { "/twice", "moved here" },
        { "/to-https", "" },           { "/to-ftp", "" },             { "/to-file", "" },
        { "/loop", "" },
    };
    for (const auto& c : cases)
    {
        const int before = server.requestCount();
        EXPECT_EQ (vellun::online::fetchText (server.url (c.path), 5000), c.expected) << c.path;
        EXPECT_LE (server.requestCount() - before, 6) << c.path; // at most five redirects are followed
    }
    EXPECT_EQ (elsewhere.connectionCount(), 0);
}

TEST_F (Fetch, AnExitRequestEndsTheFetchAtOnce)
{
    // A server that never answers, one that sends its headers a byte at a time and one whose body
    // arrives a byte at a time: each holds the fetch far longer than the wait below (the headers
    // and the body trickle for over 30 s, and the fetch's own timeout, a transfer slower than 100
    // bytes a second for 20 s, comes after that wait too). The exit request comes once the fetch
    // is where the row names: its request arrived (and the server is silent), the first bytes of
    // the headers are out, or the headers and the first bytes of the body are out (the fetch's
    // connect ends with the first byte of the body).
    const std::string padding = "X-Padding: " + std::string (640, 'p') + "\r\n";
    const std::string bodyHeaders = "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n";
    struct Case { const char* what; LoopbackAnswer answer; size_t sentBeforeExit; };
    const Case cases[] = {
        { "silent", {}, 0 },
        { "slow headers", { httpResponse (200, "{}", padding), 50 }, 1 },
        { "slow body", { bodyHeaders + std::string (2000, 'z'), 25, bodyHeaders.size() }, bodyHeaders.size() + 2 },
    };
    for (const auto& c : cases)
    {
        LoopbackServer server ([&] (const std::string&) { return c.answer; });
        ASSERT_TRUE (server.isListening());

        struct Fetcher final : juce::Thread
        {
            explicit Fetcher (juce::URL u) : juce::Thread ("fetcher"), url (std::move (u)) {}
            void run() override { text = vellun::online::fetchText (url, 20000); }
            juce::URL url;
            juce::String text { "not run" };
        } fetcher (server.url ("/feed.json"));

        ASSERT_TRUE (fetcher.startThread());
        ASSERT_TRUE (pumpUntil ([&] { return server.requestCount() == 1 && server.bytesSent() >= c.sentBeforeExit; }))
            << c.what << ": requests " << server.requestCount() << ", bytes sent " << server.bytesSent();

        // A fetch that ignored the request would go on until its own timeout, 20 s.
        fetcher.signalThreadShouldExit();
        EXPECT_TRUE (fetcher.waitForThreadToExit (10000)) << c.what;
        fetcher.stopThread (30000); // only needed when the fetch ignored the request
        EXPECT_EQ (fetcher.text, "") << c.what;
    }

    // A thread that was asked to exit before the fetch began does not connect at all.
    LoopbackServer server (200, "{}");
    ASSERT_TRUE (server.isListening());
    struct Late final : juce::Thread
    {
        explicit Late (juce::URL u) : juce::Thread ("late fetcher"), url (std::move (u)) {}
        void run() override
        {
            while (! threadShouldExit())
                juce::Thread::sleep (1);
            text = vellun::online::fetchText (url, 5000);
        }
        juce::URL url;
        juce::String text { "not run" };
    } late (server.url ("/feed.json"));
    ASSERT_TRUE (late.startThread());
    late.signalThreadShouldExit();
    ASSERT_TRUE (late.waitForThreadToExit (5000));
    EXPECT_EQ (late.text, "");
    EXPECT_EQ (server.connectionCount(), 0);
}
