#include "kit/online/Jobs.h"
#include "kit/online/UpdateChecker.h"
#include "kit/services/Settings.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

using morvast::test::pump;
using morvast::test::pumpUntil; // 10 s at most

const char* const updateFeed = R"({"product":"MORVAST-36","latest":"1.0.2","released":"2026-12-01",
    "critical":false,"download":{"win":"https://vellun-dsp.example/get/1.0.2"},"notes":["A","B"]})";
const char* const currentFeed = R"({"product":"MORVAST-36","latest":"1.0.1"})";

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

    juce::File home;
    FakeFeed feed;
    BroadcastCounter broadcasts;
    std::unique_ptr<UpdateChecker> checker;
};
} // namespace

TEST (FeedSignature, CanonicalJson)
{
    struct Case { const char* json; const char* canonical; };
    const Case cases[] = {
        { R"({ "b" : 1, "a" : [ true, false, null ], "A" : {} })", R"({"A":{},"a":[true,false,null],"b":1})" },
        { R"({"x": {"z": 2, "y": [ {"q": 1, "p": 2} ]}})", R"({"x":{"y":[{"p":2,"q":1}],"z":2}})" },
        { R"({"s": "quote \" back \\ slash / tab \t nl \n cr \r bell \u0007 e\u00e9"})",
          "{\"s\":\"quote \\\" back \\\\ slash / tab \\t nl \\n cr \\r bell \\u0007 e\xc3\xa9\"}" },
        { R"({"n": [0, -7, 12345678901, 1.5, -0.25, 1.0, 1e300]})", R"({"n":[0,-7,12345678901,1.5,-0.25,1,1e+300]})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (canonicalJson (juce::JSON::parse (juce::String::fromUTF8 (c.json))), juce::String::fromUTF8 (c.canonical))
            << c.json;

    // "sig" is left out of the signed bytes, wherever it stands.
    const auto feed = juce::JSON::parse (R"({"sig":"abc","latest":"1.0.2","product":"MORVAST-36"})");
    const auto bytes = feedSigningBytes (feed);
    EXPECT_EQ (bytes.toString(), R"({"latest":"1.0.2","product":"MORVAST-36"})");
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

TEST (FeedSignature, SigningNeedsAnObjectAndAUsableKey)
{
    EXPECT_EQ (signFeedText ("[1,2]", testKeys().privateKey), "");
    EXPECT_EQ (signFeedText ("not json", testKeys().privateKey), "");
    EXPECT_EQ (signFeedText (currentFeed, juce::RSAKey()), "");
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

    store().setValue ("updateUrl", "http://127.0.0.1:9/feed.json?x=1");
    checker->check (true);
    EXPECT_EQ (feed.lastAddress(), "http://127.0.0.1:9/feed.json?x=1");
    EXPECT_EQ (UpdateChecker::feedUrl().toString (true), "http://127.0.0.1:9/feed.json?x=1");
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
    pump (100);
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
    pump (100);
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

    std::atomic<bool> destroyed { false };
    std::thread destroyer ([&] {
        blocking.reset();
        destroyed = true;
    });
    juce::Thread::sleep (200);
    EXPECT_FALSE (destroyed.load()) << "the checker went while its check was still running";
    release.signal();
    destroyer.join();
    EXPECT_TRUE (destroyed.load());

    // The job's queued broadcast finds no checker and does nothing.
    stopAllJobs();
    pump (100);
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
