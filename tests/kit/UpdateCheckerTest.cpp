#include "kit/online/Jobs.h"
#include "kit/online/Json.h"
#include "kit/online/UpdateChecker.h"
#include "kit/services/Settings.h"
#include "kit/online/Fetch.h"
#include "kit/services/Diagnostics.h"
#include "support/LastLogLine.h"
#include "support/LoopbackServer.h"
#include "support/MessageLoop.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>

using namespace vellun::online;

namespace
{
// One key pair for the whole program: the tests sign their own feeds and hand the public half to
// the checker in place of the maker's key.
const FeedKeyPair& testKeys()
{
    static const FeedKeyPair pair = makeFeedKeyPair (1024);
    return pair;
}

juce::String signedFeed (const juce::String& json)
{
    auto text = signFeedText (json, testKeys().privateKey);
    EXPECT_TRUE (text.isNotEmpty()) << json;
    return text;
}

// The network as the checker sees it: answers every request with the current text and records
// what it was asked. Called on the job thread.
struct FakeFeed
{
    void answer (const juce::String& text)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        body = text;
    }

    int calls() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return count;
    }

    juce::String lastAddress() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return address;
    }

    int lastTimeout() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return timeout;
    }

    UpdateChecker::Fetch function()
    {
        return [this] (const juce::URL& url, int timeoutMs) {
            const std::lock_guard<std::mutex> guard (mutex);
            ++count;
            address = url.toString (true);
            timeout = timeoutMs;
            return body;
        };
    }

    mutable std::mutex mutex;
    juce::String body, address;
    int count = 0, timeout = 0;
};

struct BroadcastCounter final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

using morvast::test::lastLogLine;
using morvast::test::LoopbackServer;
using morvast::test::pumpPastPosted;
using morvast::test::pumpUntil; // 10 s at most

const char* const updateFeed = R"({"product":"MORVAST-36","latest":"1.0.2","released":"2026-12-01",
    "critical":false,"download":{"win":"https://vellun-dsp.example/get/1.0.2"},"notes":["A","B"]})";
const char* const currentFeed = R"({"product":"MORVAST-36","latest":"1.0.1"})";

// The text read as the update check reads a feed; a void var when it refuses it.
juce::var readFeedText (const juce::String& text)
{
    juce::String failure;
    return readJsonObject (text, maxFeedNesting, failure);
}

// Each test gets a fresh home folder (so a fresh settings file) and a checker of its own.
class Checker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::DeletedAtShutdown::deleteAll();
        home = juce::File::createTempFile ("home");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        checker = std::make_unique<UpdateChecker> (feed.function(), testKeys().publicKey);
        checker->addChangeListener (&broadcasts);
    }

    void TearDown() override
    {
        stopAllJobs();
        checker->removeChangeListener (&broadcasts);
        checker.reset();
        juce::DeletedAtShutdown::deleteAll();
        home.deleteRecursively();
    }

    static juce::PropertiesFile& store() { return vellun::settings::properties(); }
    static juce::int64 storedCheckTime() { return store().getValue ("lastUpdateCheck", "0").getLargeIntValue(); }

    // Runs a check job and waits for its broadcast and for the job thread to end.
    void runAndWait (bool forced)
    {
        const int before = broadcasts.count;
        if (forced)
            checker->checkNow();
        else
            checker->checkIfDue();
        ASSERT_TRUE (pumpUntil ([&] { return broadcasts.count > before; }));
        stopAllJobs();
    }

    // Ends the jobs and runs the message loop until their broadcasts have reached the listeners,
    // so that a broadcast that should not have come would be heard: a job's broadcast is a call it
    // posts, which sends the checker's change message, a second message.
    static void endJobsAndDeliverBroadcasts()
    {
        stopAllJobs();
        ASSERT_TRUE (pumpPastPosted (2));
    }

    juce::File home;
    FakeFeed feed;
    BroadcastCounter broadcasts;
    std::unique_ptr<UpdateChecker> checker;
};
} // namespace

TEST (FeedSignature, CanonicalJson)
{
    // Each feed as the checker reads it, its canonical text, and that text read back: the same
    // value, kinds and bits.
    struct Case { const char* json; const char* canonical; };
    const Case cases[] = {
        { R"({ "b" : 1, "a" : [ true, false, null ], "A" : {} })", R"({"A":{},"a":[true,false,null],"b":1})" },
        { R"({"x": {"z": 2, "y": [ {"q": 1, "p": 2} ]}})", R"({"x":{"y":[{"p":2,"q":1}],"z":2}})" },
        { R"({"s": "quote \" back \\ slash / tab \t nl \n cr \r bell \u0007 e\u00e9 \u001F"})",
          "{\"s\":\"quote \\\" back \\\\ slash / tab \\t nl \\n cr \\r bell \\u0007 e\xc3\xa9 \\u001f\"}" },
        { R"({"n": [0, -0, -7, 2147483648, 12345678901, 1.5, -0.25, 1.0, 2E0, 1e300, 0.1]})",
          R"({"n":[0,0,-7,2147483648,12345678901,1.5,-0.25,1.0,2.0,1e+300,0.1]})" },
        // Doubles never read back as integers: the sign of zero stays, and whole numbers of 2^63
        // and more, whose whole part the reader does not take, are written with an exponent.
        { R"({"d": [-0.0, 0.0, 1e-400, -1e-400, 9223372036854774784.0, 9223372036854775807.5, -9.223372036854775808e18,
                    1.8446744073709552e19, 1e16, 4.9e-324, 1.7976931348623157e308]})",
          R"({"d":[-0.0,0.0,0.0,-0.0,9223372036854774784.0,9.223372036854776e+18,-9.223372036854776e+18,)"
          R"(1.8446744073709552e+19,1e+16,5e-324,1.7976931348623157e+308]})" },
        { "{\"\xe2\x82\xac\":1,\"z\":2,\"\xc3\xa9\":3,\"Z\":4}", "{\"Z\":4,\"z\":2,\"\xc3\xa9\":3,\"\xe2\x82\xac\":1}" },
    };
    for (const auto& c : cases)
    {
        juce::String failure;
        const auto read = readJsonObject (juce::String::fromUTF8 (c.json), maxFeedNesting, failure);
        ASSERT_EQ (failure, "") << c.json;
        const auto canonical = canonicalJson (read);
        EXPECT_EQ (canonical, juce::String::fromUTF8 (c.canonical)) << c.json;
        const auto readBack = readJsonObject (canonical, maxFeedNesting, failure);
        juce::String where;
        EXPECT_TRUE (sameJsonValue (readBack, read, &where)) << c.json << " differs at " << where;
    }

    // "sig" is left out of the signed bytes, wherever it stands.
    const auto feed = juce::JSON::parse (R"({"sig":"abc","latest":"1.0.2","product":"MORVAST-36"})");
    const auto bytes = feedSigningBytes (feed);
    EXPECT_EQ (bytes.toString(), R"({"latest":"1.0.2","product":"MORVAST-36"})");
}

TEST (FeedSignature, SameValueTellsKindsValuesAndBitsApart)
{
    const auto read = [] (const char* json) { return readFeedText (juce::String::fromUTF8 (json)); };
    struct Case { const char* a; const char* b; bool same; const char* where; };
    const Case cases[] = {
        { R"({"a":1,"b":[true,null]})", R"({ "b" : [ true , null ] , "a" : 1 })", true, "" },
        { R"({"a":2})", R"({"a":2.0})", false, "/a" },
        { R"({"a":0.0})", R"({"a":-0.0})", false, "/a" },
        { R"({"a":0.1})", R"({"a":1e-1})", true, "" },
        { R"({"a":null})", R"({"a":false})", false, "/a" },
        { R"({"a":"1"})", R"({"a":1})", false, "/a" },
        { R"({"a":[1,2]})", R"({"a":[2,1]})", false, "/a/0" },
        { R"({"a":[1]})", R"({"a":[1,1]})", false, "/a" },
        { R"({"a":{"x":1,"y":{"z":[0,"q"]}}})", R"({"a":{"x":1,"y":{"z":[0,"r"]}}})", false, "/a/y/z/1" },
        { R"({"a":1})", R"({"a":1,"b":1})", false, "/b" },
        { R"({"b":1})", R"({"a":1})", false, "/a" },
        { R"({"a":[]})", R"({"a":{}})", false, "/a" },
    };
    for (const auto& c : cases)
    {
        juce::String where ("unset");
        EXPECT_EQ (sameJsonValue (read (c.a), read (c.b), &where), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ (sameJsonValue (read (c.b), read (c.a)), c.same) << c.b << " vs " << c.a;
        EXPECT_EQ (where, c.same ? "unset" : c.where) << c.a << " vs " << c.b;
    }

    // int and int64 are kinds of their own, as the reader keeps them; vars that JSON cannot hold
    // are never the same as anything, themselves included.
    EXPECT_FALSE (sameJsonValue ((juce::int64) 5, 5));
    EXPECT_TRUE (sameJsonValue ((juce::int64) 5000000000, (juce::int64) 5000000000));
    const juce::var undefined = juce::var::undefined();
    EXPECT_FALSE (sameJsonValue (undefined, undefined));
    EXPECT_FALSE (sameJsonValue (undefined, {}));
    const juce::var blob (juce::MemoryBlock (4, true));
    EXPECT_FALSE (sameJsonValue (blob, blob));
}

TEST (FeedSignature, OnlyAValidSignatureOfTheSameContentVerifies)
{
    const auto good = signedFeed (updateFeed);
    const auto parsed = juce::JSON::parse (good);
    const auto sig = parsed.getProperty ("sig", {}).toString();
    ASSERT_TRUE (sig.isNotEmpty());

    auto withSig = [&] (const juce::var& value) {
        auto copy = juce::JSON::parse (good);
        copy.getDynamicObject()->setProperty ("sig", value);
        return juce::JSON::toString (copy);
    };
    auto withLatest = [&] (const char* latest) {
        auto copy = juce::JSON::parse (good);
        copy.getDynamicObject()->setProperty ("latest", latest);
        return juce::JSON::toString (copy);
    };
    // One signature bit flipped.
    juce::MemoryOutputStream raw;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (raw, sig));
    juce::MemoryBlock flipped (raw.getData(), raw.getDataSize());
    static_cast<juce::uint8*> (flipped.getData())[flipped.getSize() / 2] ^= 0x10;
    const auto otherKeys = makeFeedKeyPair (1024);

    struct Case { const char* what; juce::String text; bool valid; };
    const Case cases[] = {
        { "as signed", good, true },
        { "members reordered and spaced out",
          "{ \"sig\" : \"" + sig + "\",\n  \"notes\" : [ \"A\", \"B\" ], \"download\" : { \"win\" : "
          "\"https://vellun-dsp.example/get/1.0.2\" },\n  \"critical\" : false, \"released\" : \"2026-12-01\", "
          "\"latest\" : \"1.0.2\", \"product\" : \"MORVAST-36\" }", true },
        { "no signature", updateFeed, false },
        { "content changed after signing", withLatest ("1.0.3"), false },
        { "one signature bit flipped", withSig (juce::Base64::toBase64 (flipped.getData(), flipped.getSize())), false },
        { "signature cut short", withSig (sig.substring (0, sig.length() - 8)), false },
        { "signature not base64", withSig ("not a signature"), false },
        { "signature is a number", withSig (12345), false },
        { "signed with another key", signFeedText (updateFeed, otherKeys.privateKey), false },
        { "empty text", "", false },
        { "malformed JSON", juce::String (good).dropLastCharacters (1), false },
        { "an array", "[" + good + "]", false },
    };
    for (const auto& c : cases)
    {
        const auto result = parseSignedJson (c.text, testKeys().publicKey);
        EXPECT_EQ (result.isObject(), c.valid) << c.what;
        if (c.valid)
        {
            EXPECT_EQ (result.getProperty ("latest", {}).toString(), "1.0.2") << c.what;
        }
    }

    // Neither an empty key nor the maker's key accepts a feed signed with the test key.
    EXPECT_FALSE (parseSignedJson (good, juce::RSAKey()).isObject());
    EXPECT_FALSE (parseSignedJson (good, builtInFeedKey()).isObject());
    EXPECT_TRUE (builtInFeedKey().isValid());
}

TEST (FeedSignature, SigningRefusesWhatWouldNotReadBackAsItselfWithTheReason)
{
    // Texts: the reader's own reason.
    struct TextCase { const char* json; const char* reason; };
    const TextCase texts[] = {
        { "[1,2]", "the answer is not a JSON object" },
        { "not json", "the answer is not JSON: expected a value at character 1" },
        { R"({"product":"MORVAST-36","critical":1e999})", "the answer is not JSON: a number beyond a double's range at character 36" },
        { R"({"product":"MORVAST-36","x":-1e400})", "the answer is not JSON: a number beyond a double's range at character 29" },
    };
    for (const auto& c : texts)
    {
        juce::String failure;
        EXPECT_EQ (signFeedText (c.json, testKeys().privateKey, &failure), "") << c.json;
        EXPECT_EQ (failure, c.reason) << c.json;
    }
    juce::String failure;
    EXPECT_EQ (signFeedText (currentFeed, juce::RSAKey(), &failure), "");
    EXPECT_EQ (failure, "the key cannot sign: it is not a valid key, or its modulus is shorter than 62 bytes");

    // Values made in code that no feed text stands for as they are: where, and why.
    auto feedWith = [] (const juce::var& value) {
        auto* object = new juce::DynamicObject();
        object->setProperty ("product", "MORVAST-36");
        object->setProperty ("x", juce::Array<juce::var> { 1, juce::var (new juce::DynamicObject()), value });
        return juce::var (object);
    };
    const juce::var values[] = { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(), (juce::int64) 5, juce::var::undefined(),
                                 juce::var (juce::MemoryBlock (2, true)) };
    for (const auto& value : values)
    {
        failure = {};
        EXPECT_EQ (signFeed (feedWith (value), testKeys().privateKey, &failure), "") << value.toString();
        EXPECT_EQ (failure, "the value at /x/2 has no JSON text that reads back as itself (such as a number beyond a "
                            "double's range)")
            << value.toString();
    }
    EXPECT_EQ (signFeed (juce::Array<juce::var> { 1 }, testKeys().privateKey, &failure), "");
    EXPECT_EQ (failure, "the feed is not a JSON object");
    // What reads back as itself is signed, "sig" or not.
    EXPECT_NE (signFeed (feedWith ((juce::int64) 5000000000), testKeys().privateKey), "");
    auto withSig = feedWith (0.5);
    withSig.getDynamicObject()->setProperty ("sig", 12);
    EXPECT_NE (signFeed (withSig, testKeys().privateKey), "");
}

TEST (Versions, ComparedPartByPartAsIntegers)
{
    struct Case { const char* latest; int expected; };
    const Case cases[] = {
        { "1.0.1", 0 },  { "1.0.10", 1 }, { "1.1", 1 },     { "1.0", -1 },  { "1.0.0", -1 },
        { "1.0.1.1", 1 }, { " 1.0.2 ", 1 }, { "v1.2", -1 }, { "2", 1 },     { "", -1 },
        { "1..1", 0 },    { "1.0.1.0", 0 }, { "0.9.99", -1 }, { "1.0.1beta", 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (compareVersions (c.latest, "1.0.1"), c.expected) << "'" << c.latest << "'";
        EXPECT_EQ (compareVersions ("1.0.1", c.latest), -c.expected) << "'" << c.latest << "'";
    }
}

TEST_F (Checker, FeedContentDecidesStatusAndInfo)
{
    struct Case { const char* what; juce::String text; int status; bool available; };
    const Case cases[] = {
        { "newer version", signedFeed (updateFeed), UpdateChecker::updateAvailable, true },
        { "same version", signedFeed (currentFeed), UpdateChecker::upToDate, false },
        { "no latest", signedFeed (R"({"product":"MORVAST-36"})"), UpdateChecker::upToDate, false },
        { "empty latest", signedFeed (R"({"product":"MORVAST-36","latest":""})"), UpdateChecker::upToDate, false },
        { "older version", signedFeed (R"({"product":"MORVAST-36","latest":"0.9"})"), UpdateChecker::upToDate, false },
        { "number as latest", signedFeed (R"({"product":"MORVAST-36","latest":2})"), UpdateChecker::updateAvailable, true },
        { "product in lower case", signedFeed (R"({"product":"morvast-36","latest":"9.0"})"), UpdateChecker::failed, false },
        { "another product", signedFeed (R"({"product":"OTHER","latest":"9.0"})"), UpdateChecker::failed, false },
        { "no product", signedFeed (R"({"latest":"9.0"})"), UpdateChecker::failed, false },
        { "unsigned", R"({"product":"MORVAST-36","latest":"9.0"})", UpdateChecker::failed, false },
        { "malformed", "{\"product\":\"MORVAST-36\",", UpdateChecker::failed, false },
        { "no answer", "", UpdateChecker::failed, false },
    };
    for (const auto& c : cases)
    {
        UpdateChecker fresh (feed.function(), testKeys().publicKey);
        feed.answer (c.text);
        EXPECT_EQ (fresh.check (true), c.available) << c.what;
        EXPECT_EQ (fresh.status.load(), c.status) << c.what;
        EXPECT_EQ (fresh.isUpdateAvailable(), c.available) << c.what;
        if (! c.available)
        {
            EXPECT_EQ (fresh.latestInfo().version, "") << c.what;
        }
    }
}

TEST_F (Checker, ReadsEveryFeedField)
{
    feed.answer (signedFeed (updateFeed));
    ASSERT_TRUE (checker->check (true));
    auto info = checker->latestInfo();
    EXPECT_EQ (info.version, "1.0.2");
    EXPECT_EQ (info.released, "2026-12-01");
    EXPECT_EQ (info.downloadUrl, "https://vellun-dsp.example/get/1.0.2");
    EXPECT_EQ (info.notes, juce::StringArray ({ "A", "B" }));
    EXPECT_FALSE (info.critical);

    // A download that is no object and notes that are no array count as missing.
    feed.answer (signedFeed (R"({"product":"MORVAST-36","latest":"1.1","critical":true,
                                 "download":"https://x.example/y","notes":"one note"})"));
    ASSERT_TRUE (checker->check (true));
    info = checker->latestInfo();
    EXPECT_EQ (info.version, "1.1");
    EXPECT_EQ (info.released, "");
    EXPECT_EQ (info.downloadUrl, "");
    EXPECT_TRUE (info.notes.isEmpty());
    EXPECT_TRUE (info.critical);

    // Up to date again: the known update is cleared.
    feed.answer (signedFeed (currentFeed));
    EXPECT_FALSE (checker->check (true));
    info = checker->latestInfo();
    EXPECT_EQ (info.version, "");
    EXPECT_FALSE (info.critical);
    EXPECT_TRUE (info.notes.isEmpty());
}

TEST_F (Checker, FailedCheckKeepsTheKnownUpdate)
{
    feed.answer (signedFeed (updateFeed));
    ASSERT_TRUE (checker->check (true));
    feed.answer ("");
    EXPECT_TRUE (checker->check (true));
    EXPECT_EQ (checker->status.load(), UpdateChecker::failed);
    EXPECT_TRUE (checker->isUpdateAvailable());
    EXPECT_EQ (checker->latestInfo().version, "1.0.2");
    EXPECT_EQ (checker->latestInfo().notes, juce::StringArray ({ "A", "B" }));
}

TEST_F (Checker, FeedAddressAndTimeout)
{
    EXPECT_EQ (builtInFeedAddress(), "https://vellun-dsp.example/updates/morvast-36.json");
    feed.answer (signedFeed (currentFeed));
    checker->check (true);
    EXPECT_EQ (feed.lastAddress(), "https://vellun-dsp.example/updates/morvast-36.json");
    EXPECT_EQ (feed.lastTimeout(), 5000);

    store().setValue ("updateUrl", "https://127.0.0.1:9/feed.json?x=1");
    checker->check (true);
    EXPECT_EQ (feed.lastAddress(), "https://127.0.0.1:9/feed.json?x=1");
    EXPECT_EQ (UpdateChecker::feedUrl().toString (true), "https://127.0.0.1:9/feed.json?x=1");
}

TEST_F (Checker, TwentyFourHourRule)
{
    feed.answer (signedFeed (updateFeed));
    const auto now = juce::Time::currentTimeMillis();
    constexpr juce::int64 hour = 3600000;

    struct Case { const char* what; juce::String stored; bool forced; bool goesOut; };
    const Case cases[] = {
        { "never checked", "0", false, true },
        { "no setting", {}, false, true },
        { "an hour ago", juce::String (now - hour), false, false },
        { "just under a day ago", juce::String (now - 24 * hour + 60000), false, false },
        { "a day and a minute ago", juce::String (now - 24 * hour - 60000), false, true },
        { "in the future", juce::String (now + 48 * hour), false, false },
        { "far in the past", "-9223372036854775807", false, true },
        { "not a number", "soon", false, true },
        { "forced, an hour ago", juce::String (now - hour), true, true },
        { "forced, in the future", juce::String (now + 48 * hour), true, true },
    };
    for (const auto& c : cases)
    {
        UpdateChecker fresh (feed.function(), testKeys().publicKey);
        if (c.stored.isEmpty())
            store().removeValue ("lastUpdateCheck");
        else
            store().setValue ("lastUpdateCheck", c.stored);
        const int callsBefore = feed.calls();
        const auto before = juce::Time::currentTimeMillis();

        fresh.check (c.forced);

        EXPECT_EQ (feed.calls() - callsBefore, c.goesOut ? 1 : 0) << c.what;
        if (c.goesOut)
        {
            EXPECT_GE (storedCheckTime(), before) << c.what;
            EXPECT_LE (storedCheckTime(), juce::Time::currentTimeMillis()) << c.what;
            EXPECT_EQ (fresh.status.load(), UpdateChecker::updateAvailable) << c.what;
        }
        else
        {
            EXPECT_EQ (store().getValue ("lastUpdateCheck"), c.stored) << c.what;
            EXPECT_EQ (fresh.status.load(), UpdateChecker::none) << c.what;
            EXPECT_FALSE (fresh.isUpdateAvailable()) << c.what;
        }
    }
}

TEST_F (Checker, FailedCheckStillStartsANewDay)
{
    feed.answer ("");
    const auto before = juce::Time::currentTimeMillis();
    checker->check (false);
    EXPECT_EQ (checker->status.load(), UpdateChecker::failed);
    EXPECT_GE (storedCheckTime(), before);
    EXPECT_TRUE (vellun::settings::file().loadFileAsString().contains ("lastUpdateCheck"));

    // The next automatic check within the day stays off the network.
    checker->check (false);
    EXPECT_EQ (feed.calls(), 1);
}

TEST_F (Checker, SkippedCheckStillBroadcasts)
{
    store().setValue ("lastUpdateCheck", juce::String (juce::Time::currentTimeMillis() - 60000));
    runAndWait (false);
    EXPECT_EQ (feed.calls(), 0);
    EXPECT_EQ (checker->status.load(), UpdateChecker::none);
    EXPECT_EQ (broadcasts.count, 1);
}

TEST_F (Checker, AutomaticCheckOncePerProcessAndOnlyWhenOn)
{
    feed.answer (signedFeed (updateFeed));
    UpdateChecker::setAutomaticChecks (false);
    EXPECT_FALSE (UpdateChecker::automaticChecks());
    EXPECT_TRUE (vellun::settings::file().loadFileAsString().contains ("checkForUpdates"));

    // Off: no job, and the once-per-process flag stays unset.
    checker->checkIfDue();
    endJobsAndDeliverBroadcasts();
    EXPECT_EQ (broadcasts.count, 0);
    EXPECT_EQ (feed.calls(), 0);

    UpdateChecker::setAutomaticChecks (true);
    EXPECT_TRUE (UpdateChecker::automaticChecks());
    runAndWait (false);
    EXPECT_EQ (feed.calls(), 1);
    EXPECT_EQ (checker->status.load(), UpdateChecker::updateAvailable);

    // Once per process, even when the day is over.
    store().setValue ("lastUpdateCheck", "0");
    checker->checkIfDue();
    endJobsAndDeliverBroadcasts();
    EXPECT_EQ (feed.calls(), 1);
    EXPECT_EQ (broadcasts.count, 1);

    // A manual check always runs.
    feed.answer (signedFeed (currentFeed));
    runAndWait (true);
    EXPECT_EQ (feed.calls(), 2);
    EXPECT_EQ (checker->status.load(), UpdateChecker::upToDate);
    EXPECT_EQ (broadcasts.count, 2);
}

TEST_F (Checker, StatusFollowsEachCheck)
{
    EXPECT_EQ (checker->status.load(), UpdateChecker::none);
    const std::pair<juce::String, int> steps[] = {
        { signedFeed (currentFeed), UpdateChecker::upToDate },
        { signedFeed (updateFeed), UpdateChecker::updateAvailable },
        { "garbage", UpdateChecker::failed },
        { signedFeed (currentFeed), UpdateChecker::upToDate },
        { "", UpdateChecker::failed },
    };
    int expectedBroadcasts = 0;
    for (const auto& [text, status] : steps)
    {
        feed.answer (text);
        runAndWait (true);
        EXPECT_EQ (checker->status.load(), status) << text;
        EXPECT_EQ (broadcasts.count, ++expectedBroadcasts);
    }
}

TEST_F (Checker, CriticalAlertOncePerVersion)
{
    const auto critical = [] (const char* version) {
        return signedFeed (juce::String (R"({"product":"MORVAST-36","critical":true,"latest":")") + version + "\"}");
    };

    // Nothing known, or a known update that is not critical: no alert.
    EXPECT_FALSE (checker->takeCriticalAlert());
    feed.answer (signedFeed (updateFeed));
    checker->check (true);
    EXPECT_FALSE (checker->takeCriticalAlert());

    feed.answer (critical ("1.0.2"));
    checker->check (true);
    EXPECT_TRUE (checker->takeCriticalAlert());
    EXPECT_FALSE (checker->takeCriticalAlert());
    EXPECT_TRUE (vellun::settings::file().loadFileAsString().contains ("criticalShown_1.0.2"));

    // The next process: a new store read from the file and a new checker.
    juce::DeletedAtShutdown::deleteAll();
    UpdateChecker next (feed.function(), testKeys().publicKey);
    next.check (true);
    EXPECT_FALSE (next.takeCriticalAlert());

    // A newer critical version is announced again, once.
    feed.answer (critical ("1.0.3"));
    next.check (true);
    EXPECT_TRUE (next.takeCriticalAlert());
    EXPECT_FALSE (next.takeCriticalAlert());

    // A critical flag on a version that is not newer announces nothing.
    feed.answer (critical ("1.0.1"));
    UpdateChecker current (feed.function(), testKeys().publicKey);
    current.check (true);
    EXPECT_FALSE (current.takeCriticalAlert());
}

namespace vellun::online
{
// Whether a checker's destructor has let go of the checker: it does so under the lifeline's lock
// right before it waits for the running check, so a check that ends after this ends in that wait.
struct UpdateCheckerProbe
{
    static std::function<bool()> letGo (UpdateChecker& checker)
    {
        return [line = checker.lifeline] {
            const std::lock_guard<std::mutex> guard (line->mutex);
            return line->owner == nullptr;
        };
    }
};
} // namespace vellun::online

TEST_F (Checker, DestructionWaitsForARunningCheckAndDropsItsBroadcast)
{
    juce::WaitableEvent entered, release;
    const auto answer = signedFeed (updateFeed);
    auto blocking = std::make_unique<UpdateChecker> (
        [&] (const juce::URL&, int) {
            entered.signal();
            release.wait (10000);
            return answer;
        },
        testKeys().publicKey);
    BroadcastCounter heard;
    blocking->addChangeListener (&heard);
    blocking->checkNow();
    ASSERT_TRUE (entered.wait (5000));
    blocking->removeChangeListener (&heard);

    const auto letGo = UpdateCheckerProbe::letGo (*blocking);
    std::atomic<bool> destroyed { false };
    std::thread destroyer ([&] {
        blocking.reset();
        destroyed = true;
    });
    ASSERT_TRUE (pumpUntil (letGo)) << "the destructor never began";
    EXPECT_FALSE (destroyed.load()) << "the checker went while its check was still running";
    release.signal();
    destroyer.join();
    EXPECT_TRUE (destroyed.load());

    // The job's queued broadcast finds no checker and does nothing.
    endJobsAndDeliverBroadcasts();
    EXPECT_EQ (heard.count, 0);
}

TEST_F (Checker, ProcessWideInstance)
{
    auto& instance = UpdateChecker::instance();
    EXPECT_EQ (&instance, &UpdateChecker::instance());
    EXPECT_EQ (instance.currentVersion, "1.0.1");
    EXPECT_TRUE (instance.feedKey.isValid());
    EXPECT_EQ (instance.feedKey, builtInFeedKey());
    EXPECT_TRUE (static_cast<bool> (instance.fetch));
    EXPECT_EQ (instance.status.load(), UpdateChecker::none);
    EXPECT_FALSE (instance.isUpdateAvailable());
}

TEST_F (Checker, OnlyHttpsAddressesAreFetched)
{
    feed.answer (signedFeed (currentFeed));
    struct Case { const char* address; bool fetched; };
    const Case cases[] = {
        { "https://vellun-dsp.example/updates/other.json", true },
        { "HTTPS://Vellun-DSP.example/feed.json", true },
        { "https://127.0.0.1:8443/feed.json?x=1", true },
        { "file:///dev/zero", false },
        { "http://vellun-dsp.example/updates/morvast-36.json", false },
        { "ftp://vellun-dsp.example/feed.json", false },
        { "httpsx://vellun-dsp.example/feed.json", false },
        { "https://", false },
        { "https:///feed.json", false },
        { "/dev/zero", false },
        { " https://vellun-dsp.example/feed.json", false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        store().setValue ("updateUrl", c.address);
        const int before = feed.calls();
        checker->check (true);
        EXPECT_EQ (feed.calls() - before, c.fetched ? 1 : 0) << "'" << c.address << "'";
        EXPECT_EQ (checker->status.load(), c.fetched ? UpdateChecker::upToDate : UpdateChecker::failed) << c.address;
        EXPECT_EQ (UpdateChecker::feedUrl().isEmpty(), ! c.fetched) << c.address;
    }
}

namespace
{
// Runs the function on a thread with the given stack size and waits for it.
void onThreadWithStack (size_t stackBytes, std::function<void()> work)
{
    struct Worker final : juce::Thread
    {
        Worker (size_t stack, std::function<void()> w) : juce::Thread ("small stack", stack), body (std::move (w)) {}
        void run() override { body(); }
        std::function<void()> body;
    } worker (stackBytes, std::move (work));
    ASSERT_TRUE (worker.startThread());
    ASSERT_TRUE (worker.waitForThreadToExit (60000));
}

juce::String repeated (const char* text, int times) { return juce::String::repeatedString (text, times); }
} // namespace

TEST_F (Checker, DeeplyNestedFeedsFailWithoutExhaustingTheStack)
{
    // 200,000 brackets exhaust the 8 MB main stack of a recursive parse; 20,000 exhaust the
    // 1 MB stack that job threads get on some systems.
    EXPECT_TRUE (parseSignedJson (repeated ("[", 200000), testKeys().publicKey).isVoid());
    EXPECT_TRUE (parseSignedJson (repeated ("{\"a\":", 60000), testKeys().publicKey).isVoid());

    onThreadWithStack (1 << 20, [&] {
        for (const auto& text : { repeated ("[", 20000), repeated ("[{\"x\":", 10000), "{\"notes\":" + repeated ("[", 20000) })
        {
            UpdateChecker deep ([&] (const juce::URL&, int) { return text; }, testKeys().publicKey);
            EXPECT_FALSE (deep.check (true));
            EXPECT_EQ (deep.status.load(), UpdateChecker::failed);
        }
    });

    // Brackets inside strings are text, not nesting: a signed feed with many of them is fine.
    const auto bracketNote = signedFeed (R"({"product":"MORVAST-36","latest":"1.0.2","notes":[")" + repeated ("[{", 15000)
                                         + R"(\"]}"]})");
    feed.answer (bracketNote);
    EXPECT_TRUE (checker->check (true));
    EXPECT_EQ (checker->latestInfo().notes[0], repeated ("[{", 15000) + "\"]}");

    // A signed feed nested deeper than any real feed is refused all the same. (signFeed refuses
    // to sign what the reader would not read back, so its bytes are signed as they are.)
    auto deep = juce::JSON::parse (R"({"product":"MORVAST-36","latest":"1.0.2","notes":)" + repeated ("[", 40) + repeated ("]", 40) + "}");
    juce::String refusal;
    EXPECT_EQ (signFeed (deep, testKeys().privateKey, &refusal), "");
    EXPECT_EQ (refusal, "the feed's signed text would be refused: the answer nests deeper than 16 levels");
    deep.getDynamicObject()->setProperty ("sig", signFeedBytes (feedSigningBytes (deep), testKeys().privateKey));
    ASSERT_TRUE (feedSignatureIsValid (deep, testKeys().publicKey));
    feed.answer (juce::JSON::toString (deep, true));
    EXPECT_TRUE (checker->check (true)); // the update known from before stays known
    EXPECT_EQ (checker->status.load(), UpdateChecker::failed);
}

TEST_F (Checker, MalformedFeedsFailWithoutCrashing)
{
    const auto good = signedFeed (updateFeed);
    const auto goodSig = juce::JSON::parse (good).getProperty ("sig", {}).toString();
    const auto otherSig = juce::JSON::parse (signedFeed (currentFeed)).getProperty ("sig", {}).toString();
    ASSERT_TRUE (goodSig.isNotEmpty() && otherSig.isNotEmpty());

    juce::StringArray failing;
    // Every truncation of a good feed.
    for (int length = 0; length < good.length(); ++length)
        failing.add (good.substring (0, length));
    // Deep, unbalanced or huge.
    for (const auto* unit : { "[", "{", "{\"a\":", "[{\"a\":[", "]", "}", "[1,", "\"\\" })
        for (int times : { 17, 100, 5000, 70000 })
            failing.add (repeated (unit, times));
    failing.add (good + repeated (" ", vellun::online::maxBodyBytes));
    failing.add (R"({"product":"MORVAST-36","latest":"1.0.2","notes":[")" + repeated ("x", 70000) + "\"]}");
    // Not a signed object, or a signature that belongs elsewhere.
    for (const auto& text : { juce::String ("null"), juce::String ("true"), juce::String ("12"), juce::String ("\"text\""),
                              juce::String ("[]"), juce::String ("{}"), "[" + good + "]", juce::String (updateFeed) })
        failing.add (text);
    const auto withSig = [&] (const juce::var& sig) {
        auto copy = juce::JSON::parse (good);
        copy.getDynamicObject()->setProperty ("sig", sig);
        return juce::JSON::toString (copy);
    };
    failing.add (withSig (otherSig)); // valid signature of another body
    failing.add (withSig (juce::var()));
    failing.add (withSig (juce::Array<juce::var> { goodSig }));
    failing.add (withSig (repeated ("A", goodSig.length())));
    failing.add (withSig (goodSig + goodSig));
    failing.add (withSig (goodSig.substring (1)));
    failing.add (withSig (""));
    // Wrong types where the product name belongs, validly signed.
    for (const auto* product : { "36", "null", "[\"MORVAST-36\"]", "{\"name\":\"MORVAST-36\"}", "true" })
        failing.add (signedFeed (juce::String (R"({"latest":"1.0.2","product":)") + product + "}"));
    // Random JSON-ish text and random bytes, the same every run.
    juce::Random random (16);
    const juce::String alphabet ("{}[]\",:0123456789.-+eEtrufalsn \\u\t\n");
    for (int i = 0; i < 400; ++i)
    {
        juce::String text;
        const int length = random.nextInt (300);
        for (int k = 0; k < length; ++k)
            text += alphabet[random.nextInt (alphabet.length())];
        failing.add (text);

        juce::MemoryBlock bytes ((size_t) random.nextInt (300) + 1);
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        failing.add (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
    }

    feed.answer (good);
    ASSERT_TRUE (checker->check (true));
    for (const auto& text : failing)
    {
        feed.answer (text);
        checker->check (true);
        ASSERT_EQ (checker->status.load(), UpdateChecker::failed) << text.substring (0, 200);
        ASSERT_EQ (checker->latestInfo().version, "1.0.2") << text.substring (0, 200);
    }

    // Validly signed feeds with odd types elsewhere are read as far as they make sense.
    struct Case { const char* json; int status; };
    const Case odd[] = {
        { R"({"product":"MORVAST-36","latest":{"v":"9"}})", UpdateChecker::upToDate },
        { R"({"product":"MORVAST-36","latest":["9"]})", UpdateChecker::upToDate },
        { R"({"product":"MORVAST-36","latest":null})", UpdateChecker::upToDate },
        { R"({"product":"MORVAST-36","latest":"1.0.2","notes":[1,{"a":[]},[2],null,true]})", UpdateChecker::updateAvailable },
        { R"({"product":"MORVAST-36","latest":"1.0.2","notes":{"a":"b"},"download":["x"]})", UpdateChecker::updateAvailable },
        { R"({"product":"MORVAST-36","latest":"1.0.2","download":{"win":{"x":1}},"critical":"yes"})", UpdateChecker::updateAvailable },
    };
    for (const auto& c : odd)
    {
        feed.answer (signedFeed (c.json));
        checker->check (true);
        EXPECT_EQ (checker->status.load(), c.status) << c.json;
    }
}

namespace
{
// The feed text as written, with a "sig" member signing the content the text stands for put
// right after its opening brace.
juce::String signedAsWritten (const juce::String& json)
{
    const auto sig = signFeed (juce::JSON::parse (json), testKeys().privateKey);
    EXPECT_TRUE (sig.isNotEmpty()) << json;
    const int brace = json.indexOfChar ('{');
    return json.substring (0, brace + 1) + "\"sig\":\"" + sig + "\"," + json.substring (brace + 1);
}

constexpr size_t smallStack = 256 * 1024;

// Bytes as they came in a body, carried without any decoding (as fetchText hands them over):
// broken UTF-8 stays broken for the reader.
juce::String rawText (const std::string& bytes)
{
    return vellun::online::bytesAsText (bytes.data(), bytes.size());
}
} // namespace

TEST_F (Checker, FeedsOutsideJsonGrammarAreRefusedWithTheirReason)
{
    // A feed that the framework's parser reads otherwise than JSON does could lead it past the
    // nesting limit: "-" followed by a quote or a bracket is a number to it, and each "[" after
    // that a level of recursion. Every case runs on a small stack, where a few thousand levels
    // of that recursion are fatal.
    struct Case { const char* what; juce::String text; const char* reason; };
    const Case cases[] = {
        { "quote after '-', then brackets", "[-\"," + repeated ("[", 5000), "not JSON: no digit after '-' at character 3" },
        { "'-]' closing what is no level", "[" + repeated ("-],[", 5000), "not JSON: no digit after '-' at character 3" },
        { "'-' before a quote", R"({"product":"MORVAST-36","latest":-"1.0.2"})", "not JSON: no digit after '-' at character 35" },
        { "'-' before a bracket", R"({"notes":[-[1]]})", "no digit after '-' at character 12" },
        { "'-' before a brace", R"({"notes":-{}})", "no digit after '-'" },
        { "'-' before a comma", R"({"a":-,"b":1})", "no digit after '-'" },
        { "'-' before a blank", R"({"a":- 1})", "no digit after '-'" },
        { "'-' at the end", R"({"a":-)", "no digit after '-' at the end of the text" },
        { "a bare '-'", "-", "no digit after '-' at the end of the text" },
        { "leading zero", R"({"a":012})", "a number with a leading zero" },
        { "negative leading zero", R"({"a":-01})", "a number with a leading zero" },
        { "'.' without digits", R"({"a":1.})", "no digit after '.'" },
        { "'.' before an exponent", R"({"a":1.e5})", "no digit after '.'" },
        { "exponent without digits", R"({"a":1e+})", "no digit in the exponent" },
        { "number starting with '.'", R"({"a":.5})", "expected a value at character 6" },
        { "number starting with '+'", R"({"a":+1})", "expected a value at character 6" },
        { "integer past 64 bits", R"({"a":12345678901234567890})", "a whole number beyond 64 bits" },
        { "negative integer past 63 bits", R"({"a":-9223372036854775808})", "a whole number beyond 64 bits" },
        { "huge exponent", R"({"a":1e100000})", "an exponent beyond 99999" },
        { "single-quoted value", R"({"a":'x'})", "expected a value at character 6" },
        { "single-quoted name", R"({'a':1})", "expected a member name at character 2" },
        { "unknown escape", R"({"a":"\x"})", "an escape JSON does not have at character 8" },
        { "escaped single quote", R"({"a":"\'"})", "an escape JSON does not have" },
        { "tab in a string", "{\"a\":\"x\ty\"}", "a control character in a string at character 8" },
        { "short \\u escape", R"({"a":"\u12g4"})", "a \\u escape without four hex digits" },
        { "lone high surrogate", R"({"a":"\ud800"})", "an escaped surrogate without its pair" },
        { "high surrogate before a letter", R"({"a":"\uD800\u0041"})", "an escaped surrogate without its pair" },
        { "lone low surrogate", R"({"a":"\udc00"})", "an escaped surrogate without its pair" },
        { "escaped NUL", R"({"a":"\u0000"})", "an escaped NUL" },
        { "unfinished string", R"({"a":"x)", "an unfinished string at the end of the text" },
        { "empty member name", R"({"":1})", "an empty member name at character 2" },
        { "comma before '}'", R"({"a":1,})", "expected a member name at character 8" },
        { "comma before ']'", R"({"a":[1,]})", "expected a value at character 9" },
        { "no colon", R"({"a" 1})", "expected ':' at character 6" },
        { "no comma between members", R"({"a":1 "b":2})", "expected ',' or '}' at character 8" },
        { "no comma between values", R"({"a":[1 2]})", "expected ',' or ']' at character 9" },
        { "cut word", R"({"a":tru})", "expected a value at character 6" },
        { "word run on", R"({"a":truex})", "expected ',' or '}' at character 10" },
        { "text after the object", R"({"a":1}x)", "expected the end of the text at character 8" },
        { "brackets after the object", R"({"a":1}]]]])", "expected the end of the text at character 8" },
        { "vertical tab as a blank", "{\"a\":\v1}", "expected a value at character 6" },
        { "no-break space as a blank", juce::String::fromUTF8 ("{\"a\":\xc2\xa0" "1}"), "expected a value at character 6" },
        { "unclosed array", R"({"a":[1,2)", "expected ',' or ']' at the end of the text" },
        { "unclosed object", R"({"a":1)", "expected ',' or '}' at the end of the text" },
        { "only blanks", " \n", "expected a value at the end of the text" },
        { "escape of a character outside ASCII (U+2122, low byte '\"')", rawText ("{\"a\":\"\\\xe2\x84\xa2\"}"),
          "an escape JSON does not have at character 8" },
        { "escape of U+0162 (low byte 'b')", rawText ("{\"a\":\"\\\xc5\xa2\"}"), "an escape JSON does not have" },
        { "escape of U+015C (low byte '\\')", rawText ("{\"a\":\"\\\xc5\x9c\"}"), "an escape JSON does not have" },
        { "whole part past 63 bits before a fraction", R"({"a":9223372036854775808.0})",
          "a number whose whole part is beyond 64 bits at character 6" },
        { "negative whole part past 63 bits before a fraction", R"({"notes":[-9223372036854775808.5]})",
          "a number whose whole part is beyond 64 bits" },
        { "whole part past 64 bits before an exponent", R"({"a":99999999999999999999e-5})", "a number whose whole part is beyond 64 bits" },
        { "a member given twice", R"({"a":1,"a":2})", "a member name given twice at character 8" },
        { "the signature given twice", R"({"sig":"A","product":"MORVAST-36","sig":"B"})", "a member name given twice at character 35" },
        { "a nested member given twice", R"({"d":{"x":[],"y":0,"x":{}}})", "a member name given twice at character 20" },
        { "a member given twice, spelt with an escape", R"({"ab":1,"a\u0062":2})", "a member name given twice" },
        { "text after a NUL byte", rawText (std::string ("{\"a\":1}\xc0\x80") + std::string (60000, '[')),
          "the answer is not UTF-8: a NUL byte at byte 8" },
        { "a byte order mark", rawText ("\xef\xbb\xbf{\"a\":1}"), "a byte order mark at character 1" },
        { "17 levels", "{\"n\":" + repeated ("[", 16) + repeated ("]", 16) + "}", "the answer nests deeper than 16 levels" },
        { "an array", "[1,2]", "the answer is not a JSON object" },
        { "a number", "12", "the answer is not a JSON object" },
        { "a string", "\"{}\"", "the answer is not a JSON object" },
    };

    onThreadWithStack (smallStack, [&] {
        for (const auto& c : cases)
        {
            UpdateChecker reader ([&] (const juce::URL&, int) { return c.text; }, testKeys().publicKey);
            EXPECT_FALSE (reader.check (true)) << c.what;
            EXPECT_EQ (reader.status.load(), UpdateChecker::failed) << c.what;
            EXPECT_TRUE (lastLogLine().startsWith ("Update check failed: the answer ")) << c.what << ": " << lastLogLine();
            EXPECT_TRUE (lastLogLine().contains (c.reason)) << c.what << ": " << lastLogLine();
        }
    });
}

TEST_F (Checker, FeedsThatAreNotStrictUtf8AreRefusedWithTheirReason)
{
    // A lead byte whose continuation bytes are missing: the framework's string functions step
    // over the quote that follows it as if it belonged to the character, its JSON parser stops
    // at that quote, so a check that reads one way and a parser that reads the other see the
    // 60,000 brackets behind it as text and as nesting. Each is refused for its bytes before
    // anything reads further; on a small stack, where the parser's recursion would be fatal.
    const std::string brackets (60000, '[');
    struct Shape { const char* what; std::string before, after; juce::int64 at; };
    const Shape shapes[] = {
        { "in a member name", "{\"", "\":" + brackets + "\":0}", 3 },
        { "in an array's string", "{\"notes\":[\"", "\"," + brackets + "]}", 12 },
        { "in a value before the closing quote", "{\"latest\":\"", "\"}", 12 },
        { "where a value belongs", "{\"a\":", brackets, 6 },
    };
    struct Broken { const char* bytes; const char* why; };
    const Broken broken[] = {
        { "\xe2\x82", "a sequence cut short" },
        { "\xe1\x80", "a sequence cut short" },
        { "\xed\x80", "a sequence cut short" },
        { "\xef\xbf", "a sequence cut short" },
        { "\xf0\x90\x81", "a sequence cut short" },
        { "\xf4\x8f\xbf", "a sequence cut short" },
        { "\xc3", "a sequence cut short" },
        { "\x80", "a continuation byte without its lead byte" },
        { "\xbf\xbf", "a continuation byte without its lead byte" },
        { "\xc0\xa2", "a sequence longer than it needs to be" },
        { "\xc1\xbf", "a sequence longer than it needs to be" },
        { "\xe0\x80\xa2", "a sequence longer than it needs to be" },
        { "\xf0\x80\x80\xa2", "a sequence longer than it needs to be" },
        { "\xed\xa0\x80", "a surrogate" },
        { "\xed\xbf\xbf", "a surrogate" },
        { "\xf4\x90\x80\x80", "a character beyond U+10FFFF" },
        { "\xf5\x80\x80\x80", "a byte that UTF-8 never uses" },
        { "\xfe", "a byte that UTF-8 never uses" },
        { "\xff\xfe", "a byte that UTF-8 never uses" },
        { "\xc0\x80", "a NUL byte" },
    };

    onThreadWithStack (smallStack, [&] {
        for (const auto& shape : shapes)
        {
            for (const auto& b : broken)
            {
                const auto text = rawText (shape.before + b.bytes + shape.after);
                const auto what = std::string (shape.what) + ", " + juce::String::toHexString (b.bytes, (int) std::strlen (b.bytes)).toStdString();
                UpdateChecker reader ([&] (const juce::URL&, int) { return text; }, testKeys().publicKey);
                EXPECT_FALSE (reader.check (true)) << what;
                EXPECT_EQ (reader.status.load(), UpdateChecker::failed) << what;
                EXPECT_EQ (lastLogLine(), "Update check failed: the answer is not UTF-8: " + juce::String (b.why) + " at byte "
                                              + juce::String (shape.at))
                    << what;
            }
        }
    });
}

TEST_F (Checker, FeedsInJsonGrammarAreReadAsTheFrameworkReadsThem)
{
    // Feeds written in any of the ways JSON allows pass the check, and the framework's parser
    // reads each as the content it stands for (written here as canonical JSON).
    struct Case { const char* what; juce::String text; juce::String content; };
    const Case cases[] = {
        { "as the update server writes it", signedFeed (updateFeed),
          R"({"critical":false,"download":{"win":"https://vellun-dsp.example/get/1.0.2"},"latest":"1.0.2","notes":["A","B"],)"
          R"("product":"MORVAST-36","released":"2026-12-01"})" },
        { "numbers", signedAsWritten (R"({"product":"MORVAST-36","n":[-7,-0.25,-7e-1,1E+2,2.5e3,0,-0,-0.5E-2,1e-400,1e00005,)"
                                      R"(9223372036854775807,-9223372036854775807]})"),
          R"({"n":[-7,-0.25,-0.7,100.0,2500.0,0,0,-0.005,0.0,1e+05,9223372036854775807,-9223372036854775807],"product":"MORVAST-36"})" },
        { "escapes", signedAsWritten (R"({"product":"MORVAST-36","notes":["q \" s \/ b \\ \b\f\n\r\t","\u00e9\u20AC",)"
                                      R"("\ud83d\ude00","[{\"]}-\","]})"),
          juce::String::fromUTF8 ("{\"notes\":[\"q \\\" s / b \\\\ \\b\\f\\n\\r\\t\",\"\xc3\xa9\xe2\x82\xac\",\"\xf0\x9f\x98\x80\","
                                  "\"[{\\\"]}-\\\",\"],\"product\":\"MORVAST-36\"}") },
        { "unicode as is", signedAsWritten (juce::String::fromUTF8 ("{\"product\":\"MORVAST-36\",\"notes\":[\"\xc3\xa9 \xe2\x80\x93 "
                                                                   "\xf0\x9f\x98\x80 \xe6\x97\xa5\xe6\x9c\xac \x7f\"]}")),
          juce::String::fromUTF8 ("{\"notes\":[\"\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x98\x80 \xe6\x97\xa5\xe6\x9c\xac \x7f\"],"
                                  "\"product\":\"MORVAST-36\"}") },
        { "every blank JSON has",
          signedAsWritten (" \t\r\n{ \"product\" :\t\"MORVAST-36\" ,\r\n \"n\" : [ 1 , -2.5e1 , true , null ] }\n "),
          R"({"n":[1,-25.0,true,null],"product":"MORVAST-36"})" },
        { "the deepest nesting allowed",
          signedAsWritten ("{\"product\":\"MORVAST-36\",\"n\":" + repeated ("[", 15) + repeated ("]", 15) + "}"),
          "{\"n\":" + repeated ("[", 15) + repeated ("]", 15) + ",\"product\":\"MORVAST-36\"}" },
        { "empty containers and words",
          signedAsWritten (R"({"product":"MORVAST-36","a":[],"b":{},"c":[true,false,null],"d":{"e":[{}]}})"),
          R"({"a":[],"b":{},"c":[true,false,null],"d":{"e":[{}]},"product":"MORVAST-36"})" },
    };

    for (const auto& c : cases)
    {
        juce::var accepted;
        onThreadWithStack (smallStack, [&] { accepted = parseSignedJson (c.text, testKeys().publicKey); });
        ASSERT_TRUE (accepted.isObject()) << c.what << ": " << c.text;
        EXPECT_EQ (feedSigningBytes (accepted).toString(), c.content) << c.what;

        juce::var parsed;
        EXPECT_TRUE (juce::JSON::parse (c.text, parsed).wasOk()) << c.what;
        EXPECT_EQ (feedSigningBytes (parsed).toString(), c.content) << c.what;
    }
}

namespace
{
// Random signed feeds, and JSON text for them written in any of the ways JSON allows: blanks
// between tokens, escapes for any character of a string, numbers in exponent form.
class FeedMaker
{
public:
    explicit FeedMaker (juce::int64 seed) : random (seed) {}

    // A feed object of up to maxFeedNesting levels, signed with the test key.
    juce::var feed()
    {
        nodesLeft = 60;
        auto* object = new juce::DynamicObject();
        juce::var result (object);
        object->setProperty ("product", "MORVAST-36");
        object->setProperty ("latest", "1.0." + juce::String (random.nextInt (9)));
        for (int i = random.nextInt (6); --i >= 0;)
            object->setProperty (name(), value (2));
        if (random.nextBool())
        {
            juce::var deepest = scalar();
            for (int level = maxFeedNesting - 1; --level >= 0;)
                deepest = wrapped (deepest);
            object->setProperty ("deep", deepest);
        }
        object->setProperty ("sig", signFeed (result, testKeys().privateKey));
        return result;
    }

    juce::String write (const juce::var& v)
    {
        juce::String out = blank();
        if (v.isBool())
            out << (static_cast<bool> (v) ? "true" : "false");
        else if (v.isVoid())
            out << "null";
        else if (v.isInt() || v.isInt64())
            out << juce::String (static_cast<juce::int64> (v));
        else if (v.isDouble())
            out << exponentForm (static_cast<double> (v));
        else if (v.isString())
            out << quoted (v.toString());
        else if (const auto* array = v.getArray())
        {
            out << '[';
            for (int i = 0; i < array->size(); ++i)
                out << (i > 0 ? "," : "") << write (array->getReference (i));
            out << blank() << ']';
        }
        else if (auto* object = v.getDynamicObject())
        {
            out << '{';
            bool first = true;
            for (const auto& property : object->getProperties())
            {
                out << (first ? "" : ",") << blank() << quoted (property.name.toString()) << blank() << ':' << write (property.value);
                first = false;
            }
            out << blank() << '}';
        }
        return out + blank();
    }

    juce::Random random;

private:
    juce::var value (int depth)
    {
        --nodesLeft;
        const int kind = random.nextInt (depth < maxFeedNesting && nodesLeft > 0 ? 7 : 5);
        if (kind < 5)
            return scalar();
        if (kind == 5)
        {
            juce::Array<juce::var> array;
            for (int i = random.nextInt (4); --i >= 0;)
                array.add (value (depth + 1));
            return array;
        }
        auto* object = new juce::DynamicObject();
        for (int i = random.nextInt (4); --i >= 0;)
            object->setProperty (name(), value (depth + 1));
        return juce::var (object);
    }

    juce::var scalar()
    {
        switch (random.nextInt (5))
        {
            case 0: return random.nextBool();
            case 1: return {};
            case 2:
            {
                // Kept as the reader keeps a whole number: int when it fits, else int64.
                const auto n = std::max (random.nextInt64() >> random.nextInt (64), -std::numeric_limits<juce::int64>::max());
                return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max() ? juce::var ((int) n) : juce::var (n);
            }
            case 3: return (random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt (40) - 20);
            default: return text (random.nextInt (12));
        }
    }

    juce::var wrapped (const juce::var& inner)
    {
        if (random.nextBool())
            return juce::Array<juce::var> { inner };
        auto* object = new juce::DynamicObject();
        object->setProperty (name(), inner);
        return juce::var (object);
    }

    // Characters that matter to JSON and to a parser that reads it otherwise, control
    // characters, and characters of one to four bytes in UTF-8.
    juce::String text (int length)
    {
        static const juce::juce_wchar pool[] = { 'a', 'Z', '0', '"', '\\', '/', '[', ']', '{', '}', '-', ',', ':', '\'', ' ',
                                                 1, '\b', '\t', '\n', '\r', 0x1f, 0x7f, 0xe9, 0x20ac, 0x65e5, 0x1f600 };
        juce::String s;
        for (int i = 0; i < length; ++i)
            s += pool[random.nextInt ((int) std::size (pool))];
        return s;
    }

    juce::Identifier name() { return juce::Identifier (text (1 + random.nextInt (6))); }

    juce::String blank()
    {
        static const char* const blanks[] = { "", "", "", "", " ", "\n", "\t", "\r\n  " };
        return blanks[random.nextInt ((int) std::size (blanks))];
    }

    juce::String exponentForm (double value)
    {
        std::array<char, 40> buffer {};
        const auto end = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
        auto s = juce::String (buffer.data(), (size_t) (end - buffer.data()));
        return random.nextBool() ? s.replace ("e", "E") : s;
    }

    juce::String hex4 (int unit)
    {
        const auto h = juce::String::toHexString (unit).paddedLeft ('0', 4);
        return "\\u" + (random.nextBool() ? h : h.toUpperCase());
    }

    juce::String quoted (const juce::String& s)
    {
        juce::String out ("\"");
        for (auto p = s.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            const bool mustEscape = c == '"' || c == '\\' || c < 0x20;
            if (mustEscape && random.nextBool())
            {
                switch (c)
                {
                    case '"': out << "\\\""; continue;
                    case '\\': out << "\\\\"; continue;
                    case '\b': out << "\\b"; continue;
                    case '\t': out << "\\t"; continue;
                    case '\n': out << "\\n"; continue;
                    case '\r': out << "\\r"; continue;
                    default: break;
                }
            }
            if (mustEscape || random.nextInt (4) == 0)
            {
                if (c == '/' && random.nextBool())
                    out << "\\/";
                else if (c >= 0x10000)
                    out << hex4 (0xd800 + ((int) (c - 0x10000) >> 10)) << hex4 (0xdc00 + ((int) (c - 0x10000) & 0x3ff));
                else
                    out << hex4 ((int) c);
            }
            else
                out += c;
        }
        return out + "\"";
    }

    int nodesLeft = 0;
};

// The text with one to three changes of the kinds that lead a parser astray: characters that
// matter to JSON put in or swapped in, a long run of nesting (behind a "-" the framework's parser
// reads as a number, or made of "-]" it reads as one), a piece cut out, doubled or cut off.
juce::String mutated (juce::String text, juce::Random& random)
{
    static const char* const pieces[] = { "-", "-\"", "-]", "-}", "-,", "- ", "\"", "\\", "[", "]", "{", "}", ",", ":",
                                          "e", ".", "0", "'", "\\u", "\\ud800", " ", "\x0b" };
    static const char* const units[] = { "[", "{\"a\":", "-],[", "[-\",", "[{" };
    static const char* const leads[] = { "", "-\",", "-],", "-\"]," };
    for (int changes = 1 + random.nextInt (3); --changes >= 0;)
    {
        // Mostly right after a place where a value may start.
        int at = random.nextInt (text.length() + 1);
        if (random.nextBool())
            if (const int after = text.indexOfAnyOf ("[,:", at); after >= 0)
                at = after + 1;
        switch (random.nextInt (6))
        {
            case 0: text = text.substring (0, at) + pieces[random.nextInt ((int) std::size (pieces))] + text.substring (at); break;
            case 1: text = text.substring (0, at) + pieces[random.nextInt ((int) std::size (pieces))] + text.substring (at + 1); break;
            case 2:
                text = text.substring (0, at) + leads[random.nextInt ((int) std::size (leads))]
                       + repeated (units[random.nextInt ((int) std::size (units))], 2000 + random.nextInt (4000)) + text.substring (at);
                break;
            case 3: text = text.substring (0, at) + text.substring (at + 1 + random.nextInt (20)); break;
            case 4:
                text = text.substring (0, at) + text.substring (std::max (0, at - random.nextInt (40)), at) + text.substring (at);
                break;
            default: text = text.substring (0, at); break;
        }
    }
    return text;
}
} // namespace

TEST_F (Checker, GeneratedAndMutatedFeedsOnASmallStack)
{
    // Generated feeds, each written in a random one of the ways JSON allows, are read as signed;
    // mutated copies of them are refused or read as the same content, and none takes the
    // reading past the small stack of the thread it runs on. The same every run.
    onThreadWithStack (smallStack, [&] {
        FeedMaker maker (36);
        for (int round = 0; round < 40; ++round)
        {
            const auto feed = maker.feed();
            const auto content = feedSigningBytes (feed);
            const auto text = maker.write (feed);
            ASSERT_LE (text.getNumBytesAsUTF8(), (size_t) vellun::online::maxBodyBytes);
            const auto read = parseSignedJson (text, testKeys().publicKey);
            ASSERT_TRUE (read.isObject()) << text;
            EXPECT_EQ (feedSigningBytes (read), content) << text;

            for (int m = 0; m < 250; ++m)
            {
                const auto changed = mutated (text, maker.random);
                const auto result = parseSignedJson (changed, testKeys().publicKey);
                if (! result.isVoid())
                {
                    ASSERT_EQ (feedSigningBytes (result), content) << changed.substring (0, 400);
                }
            }
        }
    });
}

TEST_F (Checker, ReleasingTheLastInstanceStopsAStalledCheckQuickly)
{
    LoopbackServer::bypassProxies();
    LoopbackServer silent (200, "", false);
    ASSERT_TRUE (silent.isListening());

    // The real fetch against a server that never answers, and a fetch that stalls for 20 s
    // unless its thread is asked to exit; each tells when it is in its wait (the request reached
    // the server, the loop began), and the release comes only then.
    std::atomic<bool> looping { false };
    struct Stall
    {
        std::function<juce::String()> run;
        std::function<bool()> waiting;
    };
    const Stall stalls[] = {
        { [&] { return fetchText (silent.url ("/feed.json"), 20000); }, [&] { return silent.requestCount() > 0; } },
        { [&] {
             const auto end = juce::Time::getMillisecondCounter() + 20000;
             while (! juce::Thread::currentThreadShouldExit() && juce::Time::getMillisecondCounter() < end)
             {
                 looping = true;
                 juce::Thread::sleep (5);
             }
             return juce::String();
         },
          [&] { return looping.load(); } },
    };
    for (const auto& stall : stalls)
    {
        juce::WaitableEvent entered;
        std::atomic<bool> stallEnded { false };
        auto stalled = std::make_unique<UpdateChecker> (
            [&] (const juce::URL&, int) {
                entered.signal();
                auto text = stall.run();
                stallEnded = true;
                return text;
            },
            testKeys().publicKey);
        BroadcastCounter heard;
        stalled->addChangeListener (&heard);

        vellun::liveInstanceCount = 1;
        stalled->checkNow();
        ASSERT_TRUE (entered.wait (5000));
        ASSERT_TRUE (pumpUntil (stall.waiting)) << "the fetch never reached its wait";

        // The stall ends when its thread is asked to exit, long before its own 20 s; a release
        // that gave up waiting for it (after 6 s) would return while it still stalls.
        vellun::releaseOnlineJobs();
        EXPECT_TRUE (stallEnded.load()) << "the release returned while the fetch still stalled";
        EXPECT_EQ (jobSlots().job, nullptr);
        EXPECT_EQ (vellun::liveInstanceCount.load(), 0);

        // The checker goes before the job's broadcast is delivered: nothing reaches it.
        stalled->removeChangeListener (&heard);
        stalled.reset();
        endJobsAndDeliverBroadcasts();
        EXPECT_EQ (heard.count, 0);
    }
}

TEST_F (Checker, DestructionWaitsOnlyABoundedTime)
{
    // A fetch that ignores every request to stop: the checker still goes, and the check that
    // ends later touches nothing of it.
    juce::WaitableEvent entered, release;
    std::atomic<bool> fetchEnded { false };
    const auto answer = signedFeed (updateFeed);
    auto stuck = std::make_unique<UpdateChecker> (
        [&] (const juce::URL&, int) {
            entered.signal();
            release.wait (20000);
            fetchEnded = true;
            return answer;
        },
        testKeys().publicKey);
    BroadcastCounter heard;
    stuck->addChangeListener (&heard);
    stuck->checkNow();
    ASSERT_TRUE (entered.wait (5000));
    stuck->removeChangeListener (&heard);

    // The checker waits a while for the check, and goes before the fetch ends: that takes the
    // release below, however slow the machine.
    const auto start = juce::Time::getMillisecondCounter();
    stuck.reset();
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 200u);
    EXPECT_FALSE (fetchEnded.load());

    release.signal();
    stopAllJobs();
    EXPECT_TRUE (fetchEnded.load());
    endJobsAndDeliverBroadcasts();
    EXPECT_EQ (heard.count, 0);
}

namespace
{
// JSON as the update check must take it, read the plain way, to hold the product's reader
// against: by recursive descent over code points decoded from the bytes, with the check's own
// refusals (depth, duplicate and empty names, escaped NULs and lone surrogates, whole parts
// beyond 64 bits, exponents beyond 99999, numbers beyond a double's range, a byte order mark).
// The canonical JSON of the object,
// or nothing when the text is refused.
class StrictJson
{
public:
    static std::optional<std::string> canonical (const std::string& text)
    {
        StrictJson reader (text);
        if (text.rfind ("\xef\xbb\xbf", 0) == 0 || ! reader.decode())
            return std::nullopt;
        reader.blanks();
        if (reader.at() != '{')
            return std::nullopt;
        auto value = reader.value (0);
        reader.blanks();
        if (! value || reader.i != reader.cps.size())
            return std::nullopt;
        return value;
    }

private:
    explicit StrictJson (const std::string& t) : bytes (t) {}

    // The text's code points, or false when its bytes are not strict UTF-8 or hold a NUL.
    bool decode()
    {
        for (size_t k = 0; k < bytes.size();)
        {
            const auto b = (unsigned char) bytes[k];
            const int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
            if (length == 0 || k + (size_t) length > bytes.size())
                return false;
            char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1f) : length == 3 ? (b & 0x0f) : (b & 0x07);
            for (int n = 1; n < length; ++n)
            {
                const auto c = (unsigned char) bytes[k + (size_t) n];
                if ((c & 0xc0) != 0x80)
                    return false;
                cp = (cp << 6) | (c & 0x3f);
            }
            const char32_t least[] = { 0, 0, 0x80, 0x800, 0x10000 };
            if (cp == 0 || cp < least[length] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
                return false;
            cps.push_back (cp);
            k += (size_t) length;
        }
        return true;
    }

    char32_t at() const { return i < cps.size() ? cps[i] : 0; }

    void blanks()
    {
        while (at() == ' ' || at() == '\t' || at() == '\n' || at() == '\r')
            ++i;
    }

    bool literal (const char* word)
    {
        for (; *word != 0; ++word, ++i)
            if (at() != (char32_t) *word)
                return false;
        return true;
    }

    static void utf8 (std::string& out, char32_t cp)
    {
        if (cp < 0x80)
            out += (char) cp;
        else if (cp < 0x800)
            out += { (char) (0xc0 | (cp >> 6)), (char) (0x80 | (cp & 0x3f)) };
        else if (cp < 0x10000)
            out += { (char) (0xe0 | (cp >> 12)), (char) (0x80 | ((cp >> 6) & 0x3f)), (char) (0x80 | (cp & 0x3f)) };
        else
            out += { (char) (0xf0 | (cp >> 18)), (char) (0x80 | ((cp >> 12) & 0x3f)), (char) (0x80 | ((cp >> 6) & 0x3f)),
                     (char) (0x80 | (cp & 0x3f)) };
    }

    int hex4()
    {
        int unit = 0;
        for (int n = 0; n < 4; ++n, ++i)
        {
            const auto c = at();
            const int digit = c >= '0' && c <= '9' ? (int) (c - '0') : c >= 'a' && c <= 'f' ? (int) (c - 'a' + 10)
                            : c >= 'A' && c <= 'F' ? (int) (c - 'A' + 10) : -1;
            if (digit < 0)
                return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    }

    // A string's UTF-8 text, escapes replaced.
    std::optional<std::string> string()
    {
        std::string out;
        for (++i;; ++i)
        {
            const auto c = at();
            if (i >= cps.size() || c < 0x20)
                return std::nullopt;
            if (c == '"')
            {
                ++i;
                return out;
            }
            if (c != '\\')
            {
                utf8 (out, c);
                continue;
            }
            ++i;
            const std::string simple ("\"\\/bfnrt"), meant ("\"\\/\b\f\n\r\t");
            if (const auto k = at() < 0x80 ? simple.find ((char) at()) : std::string::npos; k != std::string::npos && at() != 0)
            {
                out += meant[k];
                continue;
            }
            if (at() != 'u')
                return std::nullopt;
            ++i;
            int unit = hex4();
            if (unit <= 0 || (unit >= 0xdc00 && unit <= 0xdfff))
                return std::nullopt;
            if (unit >= 0xd800 && unit <= 0xdbff)
            {
                if (at() != '\\')
                    return std::nullopt;
                ++i;
                if (at() != 'u')
                    return std::nullopt;
                ++i;
                const int low = hex4();
                if (low < 0xdc00 || low > 0xdfff)
                    return std::nullopt;
                unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
            }
            --i;
            utf8 (out, (char32_t) unit);
        }
    }

    static std::string canonicalString (const std::string& text)
    {
        std::string out ("\"");
        for (const char c : text)
        {
            const char* escaped[] = { "\\b", "\\f", "\\n", "\\r", "\\t" };
            const auto k = std::string ("\b\f\n\r\t").find (c);
            if (c == '"' || c == '\\')
                out += { '\\', c };
            else if (c != 0 && k != std::string::npos)
                out += escaped[k];
            else if ((unsigned char) c < 0x20)
            {
                char unit[8];
                std::snprintf (unit, sizeof (unit), "\\u%04x", (unsigned) c);
                out += unit;
            }
            else
                out += c;
        }
        return out + "\"";
    }

    std::optional<std::string> number()
    {
        std::string text;
        auto digits = [&] {
            const auto from = text.size();
            for (; at() >= '0' && at() <= '9'; ++i)
                text += (char) at();
            return text.substr (from);
        };
        if (at() == '-')
            text += (char) cps[i++];
        const auto whole = digits();
        if (whole.empty() || (whole.size() > 1 && whole[0] == '0'))
            return std::nullopt;
        if (whole.size() > 19 || (whole.size() == 19 && whole > "9223372036854775807"))
            return std::nullopt;
        bool integer = true;
        if (at() == '.')
        {
            integer = false;
            text += (char) cps[i++];
            if (digits().empty())
                return std::nullopt;
        }
        if (at() == 'e' || at() == 'E')
        {
            integer = false;
            text += (char) cps[i++];
            if (at() == '+' || at() == '-')
                text += (char) cps[i++];
            auto exponent = digits();
            exponent.erase (0, std::min (exponent.find_first_not_of ('0'), exponent.size() - 1));
            if (exponent.empty() || exponent.size() > 5)
                return std::nullopt;
        }
        if (integer)
            return std::to_string (std::strtoll (text.c_str(), nullptr, 10));
        // A double: refused beyond its range; written in its shortest form, with ".0" when that
        // has neither a '.' nor an exponent, or in exponent form from 2^63 on.
        const double value = std::strtod (text.c_str(), nullptr);
        if (! std::isfinite (value))
            return std::nullopt;
        std::array<char, 40> buffer {};
        std::string shortest (buffer.data(), std::to_chars (buffer.data(), buffer.data() + buffer.size(), value).ptr);
        if (shortest.find_first_of (".e") != std::string::npos)
            return shortest;
        if (std::abs (value) < std::ldexp (1.0, 63))
            return shortest + ".0";
        return std::string (buffer.data(), std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr);
    }

    std::optional<std::string> value (int depth)
    {
        blanks();
        const auto c = at();
        if (c == '"')
        {
            auto text = string();
            return text ? std::optional<std::string> (canonicalString (*text)) : std::nullopt;
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        if (c == 't' || c == 'f' || c == 'n')
        {
            const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            return literal (word) ? std::optional<std::string> (word) : std::nullopt;
        }
        if ((c != '[' && c != '{') || depth == maxFeedNesting)
            return std::nullopt;
        ++i;
        std::map<std::string, std::string> members;
        std::string out ("[");
        blanks();
        if (at() == (c == '[' ? ']' : '}'))
        {
            ++i;
            return c == '[' ? "[]" : "{}";
        }
        for (;;)
        {
            blanks();
            std::string name;
            if (c == '{')
            {
                if (at() != '"')
                    return std::nullopt;
                auto read = string();
                if (! read || read->empty() || members.count (*read) != 0)
                    return std::nullopt;
                name = *read;
                blanks();
                if (at() != ':')
                    return std::nullopt;
                ++i;
            }
            auto item = value (depth + 1);
            if (! item)
                return std::nullopt;
            if (c == '{')
                members[name] = *item;
            else
                out += (out.size() > 1 ? "," : "") + *item;
            blanks();
            if (at() == ',')
            {
                ++i;
                continue;
            }
            if (at() != (c == '[' ? ']' : '}'))
                return std::nullopt;
            ++i;
            break;
        }
        if (c == '[')
            return out + "]";
        out = "{";
        for (const auto& [name, item] : members) // std::map's byte order of UTF-8 is code point order
            out += (out.size() > 1 ? "," : "") + canonicalString (name) + ":" + item;
        return out + "}";
    }

    const std::string& bytes;
    std::vector<char32_t> cps;
    size_t i = 0;
};

// The bytes with one to four changes at the byte level: broken, overlong and out-of-range UTF-8
// sequences, lone continuation bytes, a NUL carried as C0 80, a byte order mark, characters that
// matter to JSON, escapes of characters outside ASCII, a member repeated, long numbers, a run of
// brackets behind a broken sequence, any byte put in, swapped in or cut, a piece doubled or cut
// off.
std::string mutatedBytes (std::string text, juce::Random& random)
{
    static const char* const pieces[] = {
        "\xe2\x82", "\xe1\x80", "\xed\x80", "\xef\xbf", "\xf0\x90\x81", "\xf4\x8f\xbf", "\xc3", "\x80", "\xbf",
        "\xc0\xaf", "\xc1\x81", "\xe0\x80\xaf", "\xe0\x9f\xbf", "\xf0\x80\x80\xaf", "\xf0\x8f\xbf\xbf", "\xed\xa0\x80",
        "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\xfe\xff", "\xc0\x80", "\xef\xbb\xbf",
        "\xed\x9f\xbf", "\xee\x80\x80", "\xf4\x8f\xbf\xbf", "\xc2\xa0", "\"", "\\", "[", "]", "{", "}", ",", ":", "-", ".",
        "e", "0", "\\u", "\\ud800", "\\u0000", "\\\xe2\x84\xa2", "\\\xc5\xa2", "\\\xc5\x9c", ",\"product\":\"x\"",
        ",\"sig\":\"A\"", "9223372036854775808", "9223372036854775807.5", "1e99999", "1e100000", "-0", " ", "\n", "\x0b",
    };
    static const char* const runLeads[] = { "\xe2\x82\"", "\"\xe2\x82\",", "\xf0\x90\x81\"", "\xc3\"" };
    for (int changes = 1 + random.nextInt (4); --changes >= 0;)
    {
        const auto at = (size_t) random.nextInt ((int) text.size() + 1);
        switch (random.nextInt (8))
        {
            case 0:
            case 1: text.insert (at, pieces[random.nextInt ((int) std::size (pieces))]); break;
            case 2: text.insert (at, 1, (char) (1 + random.nextInt (255))); break; // a NUL comes as C0 80 above
            case 3:
                if (at < text.size())
                    text[at] = (char) (1 + random.nextInt (255));
                break;
            case 4: text.erase (at, (size_t) random.nextInt (8)); break;
            case 5:
                if (random.nextInt (4) == 0)
                    text.insert (at, runLeads[random.nextInt ((int) std::size (runLeads))] + std::string (2000 + (size_t) random.nextInt (8000), '['));
                else
                    text.insert (at, text.substr (at - std::min (at, (size_t) random.nextInt (40)), 40));
                break;
            case 6:
                if (at < text.size())
                    text.erase (at, 1); // often the middle of a character
                break;
            default: text.resize (at); break;
        }
    }
    return text;
}
} // namespace

TEST_F (Checker, FeedsMutatedByteByByteAreReadAsStrictJsonReadsThem)
{
    // Real feeds changed at the byte level are read as strict JSON reads them, or refused with a
    // reason: never read otherwise, never past the small stack of the thread they are read on,
    // never for long (each read is watched). A mutated feed that still passes the signature is
    // the same content. The same every run.
    morvast::test::Watchdog watchdog;
    watchdog.run ([&] (morvast::test::Watchdog& dog) {
        onThreadWithStack (smallStack, [&] {
            FeedMaker maker (39);
            int accepted = 0, refused = 0;
            for (int round = 0; round < 40; ++round)
            {
                const auto feed = round == 0 ? juce::JSON::parse (signedFeed (updateFeed)) : maker.feed();
                const auto content = feedSigningBytes (feed);
                const auto written = maker.write (feed);
                const std::string text (written.toRawUTF8());
                for (int m = 0; m < 300; ++m)
                {
                    const auto changed = m == 0 ? text : mutatedBytes (text, maker.random);
                    dog.step ("reading mutation " + std::to_string (m) + " of feed " + std::to_string (round));
                    const auto expected = StrictJson::canonical (changed);
                    juce::String failure;
                    const auto read = readJsonObject (rawText (changed), maxFeedNesting, failure);
                    ASSERT_EQ (read.isVoid(), ! expected.has_value())
                        << (expected ? "refused: " + failure.toStdString() : "accepted what strict JSON refuses") << "\n" << changed.substr (0, 600);
                    if (! expected)
                    {
                        ++refused;
                        ASSERT_TRUE (failure.startsWith ("the answer ")) << failure;
                        continue;
                    }
                    ++accepted;
                    ASSERT_EQ (canonicalJson (read).toStdString(), *expected) << changed.substr (0, 600);
                    if (const auto checked = parseSignedJson (rawText (changed), testKeys().publicKey); ! checked.isVoid())
                    {
                        ASSERT_EQ (feedSigningBytes (checked), content) << changed.substr (0, 600);
                    }
                }
            }
            // Both ways are taken often: the mutations neither always break a feed nor never do.
            EXPECT_GT (accepted, 400);
            EXPECT_GT (refused, 4000);
        });
    });
}


TEST_F (Checker, ASignedValueSpelledOtherwiseIsRefusedOrReadAsSigned)
{
    // A signed feed with one value spelled otherwise: refused (the reason in the log), or read as
    // exactly what was signed, kinds and bits; never as another value under the same signature.
    struct Case { const char* feed; const char* from; const char* to; const char* refusal; };
    const char* const beyondRange = "the answer is not JSON: a number beyond a double's range at character ";
    const char* const unsigned_ = "the feed's signature is missing or does not verify";
    const char* const same = nullptr;
    const Case cases[] = {
        { R"({"product":"MORVAST-36","latest":"9.0","critical":null})", "\"critical\":null", "\"critical\":1e999", beyondRange },
        { R"({"product":"MORVAST-36","latest":"9.0","critical":null})", "\"critical\":null", "\"critical\":-1e400", beyondRange },
        { R"({"product":"MORVAST-36","latest":"9.0","notes":[null]})", "[null]", "[1e99999]", beyondRange },
        { R"({"product":"MORVAST-36","latest":2})", "\"latest\":2,", "\"latest\":2.0,", unsigned_ },
        { R"({"product":"MORVAST-36","latest":2})", "\"latest\":2,", "\"latest\":20e-1,", unsigned_ },
        { R"({"product":"MORVAST-36","latest":"2","x":2.0})", "\"x\":2.0", "\"x\":2", unsigned_ },
        { R"({"product":"MORVAST-36","latest":"2","x":2.0})", "\"x\":2.0", "\"x\":2e0", same },
        { R"({"product":"MORVAST-36","latest":"2","x":2.0})", "\"x\":2.0", "\"x\":0.2000e1", same },
        { R"({"product":"MORVAST-36","latest":"2","x":-0.0})", "\"x\":-0.0", "\"x\":0.0", unsigned_ },
        { R"({"product":"MORVAST-36","latest":"2","x":-0.0})", "\"x\":-0.0", "\"x\":-0", unsigned_ },
        { R"({"product":"MORVAST-36","latest":"2","x":-0.0})", "\"x\":-0.0", "\"x\":-1e-400", same },
        { R"({"product":"MORVAST-36","latest":"2","x":0})", "\"x\":0", "\"x\":-0", same },
        { R"({"product":"MORVAST-36","latest":"2","x":0.1})", "\"x\":0.1", "\"x\":1E-1", same },
        { R"({"product":"MORVAST-36","latest":"2","x":1e300})", "\"x\":1e+300", "\"x\":1e999", beyondRange },
        { R"({"product":"MORVAST-36","latest":"2","x":2147483648})", "\"x\":2147483648", "\"x\":2147483648.0", unsigned_ },
        { R"({"product":"MORVAST-36","latest":"2","x":"\u00e9"})", "\"x\":\"\xc3\xa9\"", "\"x\":\"\\u00E9\"", same },
    };
    for (const auto& c : cases)
    {
        const auto signedText = signedFeed (c.feed);
        const auto original = parseSignedJson (signedText, testKeys().publicKey);
        ASSERT_TRUE (original.isObject()) << c.feed;
        const auto changed = signedText.replace (juce::String::fromUTF8 (c.from), juce::String::fromUTF8 (c.to));
        ASSERT_NE (changed, signedText) << c.feed << ": " << c.from;

        const auto read = parseSignedJson (changed, testKeys().publicKey);
        if (c.refusal == nullptr)
        {
            juce::String where;
            EXPECT_TRUE (sameJsonValue (read, original, &where)) << changed << " differs at " << where;
            continue;
        }
        EXPECT_TRUE (read.isVoid()) << changed;
        feed.answer (changed);
        EXPECT_FALSE (checker->check (true)) << changed;
        EXPECT_EQ (checker->status.load(), UpdateChecker::failed) << changed;
        EXPECT_TRUE (lastLogLine().startsWith ("Update check failed: " + juce::String (c.refusal))) << lastLogLine();
    }
}

TEST (FeedSignature, SignedFeedsReadAsTheFeedTheyWereMadeFrom)
{
    // What signFeedText writes verifies and reads as the feed it was given, kinds and bits.
    const char* const values[] = {
        "-0.0", "0.0", "9223372036854775807.5", "1.8446744073709552e19", "-9.223372036854775808e18", "1e300", "0.1", "2.0",
        "-1e-400", "4.9e-324", "1.7976931348623157e308", "9223372036854775807", "-9223372036854775807", "2147483648", "null",
        R"("tab\t quote\" back\\ nl\n \u0001 \u007f \u00e9 é € 😀 \ud83d\ude00 \/ \u2028")",
        R"({"é":[1,{"€":null,"":0}],"\u0000x":false})",
    };
    for (const auto* value : values)
    {
        const auto json = juce::String::fromUTF8 (R"({"product":"MORVAST-36","latest":"1.0.2","x":)") + juce::String::fromUTF8 (value) + "}";
        juce::String failure;
        const auto signedText = signFeedText (json, testKeys().privateKey, &failure);
        const auto given = readFeedText (json);
        if (given.isVoid())
        {
            // Texts the check would refuse are refused with the reader's reason.
            EXPECT_EQ (signedText, "") << value;
            EXPECT_TRUE (failure.startsWith ("the answer is not JSON: ")) << value << ": " << failure;
            continue;
        }
        ASSERT_NE (signedText, "") << value << ": " << failure;
        const auto checked = parseSignedJson (signedText, testKeys().publicKey);
        ASSERT_TRUE (checked.isObject()) << signedText;
        juce::String where;
        EXPECT_TRUE (sameJsonValue (unsignedFeed (checked), given, &where)) << signedText << " differs at " << where;
    }
}

namespace
{
// Spellings of numbers, of every kind the reader keeps and beyond what it keeps: several of them
// spell one value, and some once shared their canonical bytes with a value of another kind.
const char* const numberSpellings[] = {
    "0", "-0", "0.0", "-0.0", "0e0", "-0E-5", "1e-400", "-1e-400", "2", "2.0", "2e0", "20e-1", "2.000", "0.1", "1e-1", "0.10",
    "1e300", "1E+300", "1e999", "-1e400", "1e99999", "2147483647", "2147483648", "2147483648.0", "-2147483649",
    "9007199254740993", "9007199254740993.0", "9223372036854775807", "9223372036854775807.5", "9223372036854775808.0",
    "-9.223372036854775808e18", "1.8446744073709552e19", "18446744073709551616.0", "4.9e-324", "1.7976931348623157e308",
    "1.7976931348623159e308", "-1", "-1.0", "-1e0",
};

// The text with some of its numbers (outside strings) spelled as one of the above.
std::string respelled (const std::string& text, juce::Random& random)
{
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < text.size();)
    {
        const char c = text[i];
        if (inString)
        {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        if (c == '"')
            inString = true;
        if (c != '-' && (c < '0' || c > '9'))
        {
            out += c;
            ++i;
            continue;
        }
        const auto end = text.find_first_not_of ("+-.eE0123456789", i);
        const auto token = text.substr (i, end == std::string::npos ? std::string::npos : end - i);
        out += random.nextBool() ? numberSpellings[random.nextInt ((int) std::size (numberSpellings))] : token;
        i += token.size();
    }
    return out;
}
} // namespace

TEST_F (Checker, EveryAcceptedFeedReadsBackFromItsCanonicalText)
{
    // Generated feeds written in the many ways JSON allows, their numbers spelled otherwise and
    // their bytes mutated: for every text the reader accepts, the canonical text reads back as
    // the same value (kinds, values, bits), and no two accepted texts with the same canonical
    // bytes, which is what a signature covers, read differently. The same every run.
    std::map<std::string, juce::var> readAs; // canonical bytes -> the first value read with them
    int accepted = 0, sharedBytes = 0;
    auto judge = [&] (const std::string& text) {
        const auto read = readFeedText (rawText (text));
        if (read.isVoid())
            return;
        ++accepted;
        const auto canonical = canonicalJson (read);
        juce::String where;
        ASSERT_TRUE (sameJsonValue (readFeedText (canonical), read, &where))
            << "reads back otherwise at " << where << ": " << text.substr (0, 600) << "\ncanonical: " << canonical.substring (0, 600);
        const auto [first, fresh] = readAs.emplace (canonical.toStdString(), read);
        if (! fresh)
        {
            ++sharedBytes;
            ASSERT_TRUE (sameJsonValue (first->second, read, &where))
                << "same bytes, another value at " << where << ": " << text.substr (0, 600);
        }
    };

    FeedMaker maker (43);
    for (int round = 0; round < 60; ++round)
    {
        const auto feed = round == 0 ? juce::JSON::parse (signedFeed (updateFeed)) : maker.feed();
        for (int way = 0; way < 4; ++way)
        {
            const std::string text (maker.write (feed).toRawUTF8());
            judge (text);
            for (int m = 0; m < 40; ++m)
            {
                judge (respelled (text, maker.random));
                judge (mutatedBytes (text, maker.random));
            }
        }
    }
    // Both properties are put to work: many texts are read, and many share their bytes.
    EXPECT_GT (accepted, 5000);
    EXPECT_GT (sharedBytes, 1000);
}
