/*
 * Tests the update texts and EditorLink, which ties one editor to a shared UpdateChecker and turns
 * the checker's change broadcasts into editor callbacks. A fake feed stands in for the network:
 * the checker fetches text on a job thread, verifies its signature against a test key, and
 * broadcasts through the message loop, where each Editor records what its link reported. The
 * fixture points HOME and the config directory at a temporary folder, so settings start empty.
 * Cases wait for broadcasts, stop every job, then pump past posted messages, so that a broadcast
 * too many would show up.
 */
#include "kit/online/EditorLink.h"
#include "kit/online/Fetch.h"
#include "kit/online/Jobs.h"
#include "kit/services/Settings.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vellun::online;

namespace
{
const FeedKeyPair& testKeys()
{
    // Made once on first use and shared by every case, so any feed signed here verifies against
    // the public key each checker is given.
    static const FeedKeyPair pair = makeFeedKeyPair (1024);
    return pair;
}

// Changing the signed text afterwards breaks the signature, which the bad-signature case relies
// on.
juce::String signedFeed (const juce::String& json) { return signFeedText (json, testKeys().privateKey); }

const juce::String upToDateText = "You're up to date: MORVAST-36 1.0.1 is the latest version.";
const juce::String couldNotCheckText = "Could not check for updates. Check the connection and try again later.";

// The feed the checker gets; may hold the job thread until released. Called on the job thread.
struct FakeFeed
{
    // body and count are read and written under the mutex, because answer runs on the test thread
    // and the fetch on the job thread.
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

    UpdateChecker::Fetch function()
    {
        // The URL and the int argument are ignored. While holding is set, the fetch signals
        // entered and then blocks on release for up to 10000 ms, so a test can act while a check
        // is in flight; count rises only after that wait.
        return [this] (const juce::URL&, int) {
            if (holding)
            {
                entered.signal();
                release.wait (10000);
            }
            const std::lock_guard<std::mutex> guard (mutex);
            ++count;
            return body;
        };
    }

    std::atomic<bool> holding { false };
    // JUCE's default events reset automatically, so each signal lets one waiting call through.
    juce::WaitableEvent entered, release;
    mutable std::mutex mutex;
    juce::String body;
    int count = 0;
};

// Everything a link told its editor, in order.
struct Editor
{
    explicit Editor (UpdateChecker& checker) : link (checker)
    {
        // Each callback appends one entry in arrival order, with the version or message text
        // added, so a whole sequence can be compared at once.
        link.onUpdateChanged = [this] { calls.add ("changed"); };
        link.onUpdateAvailable = [this] (const UpdateInfo& info) { calls.add ("available " + info.version); };
        link.onCheckMessage = [this] (const juce::String& text) { calls.add ("message " + text); };
    }

    EditorLink link;
    juce::StringArray calls;
};

using morvast::test::pumpPastPosted;
using morvast::test::pumpUntil;

const char* const updateFeed = R"({"product":"MORVAST-36","latest":"1.0.2","notes":["A"]})";
const char* const criticalFeed = R"({"product":"MORVAST-36","latest":"1.0.2","critical":true})";
const char* const currentFeed = R"({"product":"MORVAST-36","latest":"1.0.1"})";

class Link : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Deletes singletons left by an earlier case, such as the settings, so they are made again
        // and read the new HOME.
        juce::DeletedAtShutdown::deleteAll();
        home = juce::File::createTempFile ("home");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        // Every checker here, the fixture's and the fresh ones, uses the fake fetch and the test
        // public key.
        checker = std::make_unique<UpdateChecker> (feed.function(), testKeys().publicKey);
    }

    void TearDown() override
    {
        // Frees a fetch still held on release, so stopAllJobs does not wait out the 10000 ms
        // timeout.
        feed.release.signal();
        stopAllJobs();
        checker.reset();
        juce::DeletedAtShutdown::deleteAll();
        home.deleteRecursively();
    }

    // Waits until the editor has heard `count` broadcasts in all, then for the job thread to end.
    static void waitForBroadcasts (const Editor& editor, int count)
    {
        // pumpUntil returns false on timeout, failing the assertion; stopAllJobs then waits for
        // the job thread, so no fetch is still running afterwards.
        ASSERT_TRUE (pumpUntil ([&] { return editor.calls.indexOf ("changed") >= 0
                                             && countOf (editor.calls, "changed") >= count; }));
        stopAllJobs();
    }

    // Runs the message loop until the broadcasts of every job that has ended have reached the
    // listeners, so that a broadcast too many would be seen: a job's broadcast is a call it posts,
    // which sends the checker's change message, a second message. Call once the jobs have ended.
    static void deliverBroadcasts() { ASSERT_TRUE (pumpPastPosted (2)); }

    static int countOf (const juce::StringArray& calls, const juce::String& text)
    {
        int n = 0;
        for (const auto& c : calls)
            n += c == text ? 1 : 0;
        return n;
    }

    juce::File home;
    FakeFeed feed;
    std::unique_ptr<UpdateChecker> checker;
};
} // namespace

TEST (UpdateTexts, Badge)
{
    // badgeText needs both the flag and a non-empty version; badgeKind is case-sensitive,
    // accepting "UPDATE" and "UPDATE 1.0.2" but not lower case or other words.
    struct Case { bool available; const char* version; const char* text; BadgeKind kind; };
    const Case cases[] = {
        { true, "1.0.2", "UPDATE 1.0.2", BadgeKind::update },
        { true, "", "", BadgeKind::none },
        { false, "1.0.2", "", BadgeKind::none },
        { false, "", "", BadgeKind::none },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (badgeText (c.available, c.version), c.text) << c.available << " " << c.version;
        UpdateInfo info;
        info.version = c.version;
        EXPECT_EQ (badgeText (c.available, info), c.text) << c.available << " " << c.version;
        EXPECT_EQ (badgeKind (c.text), c.kind) << c.text;
    }
    EXPECT_EQ (badgeKind ("UPDATE"), BadgeKind::update);
    EXPECT_EQ (badgeKind ("update 1.0.2"), BadgeKind::none);
    EXPECT_EQ (badgeKind ("NEW"), BadgeKind::none);
}

TEST (UpdateTexts, AlertAndCheckResults)
{
    EXPECT_EQ (updateAlertTitle(), "Update available");

    // The release text appears in parentheses only when non-empty, and each note follows on its
    // own line after a middle dot; for example, version 2.0 with one note gives two lines.
    struct Case { const char* version; const char* released; juce::StringArray notes; const char* text; };
    const Case cases[] = {
        { "1.0.2", "2026-12-01", { "A", "B" }, "MORVAST-36 1.0.2 (2026-12-01) is available.\n\xc2\xb7 A\n\xc2\xb7 B" },
        { "1.0.2", "", {}, "MORVAST-36 1.0.2 is available." },
        { "2.0", "", { "Only one" }, "MORVAST-36 2.0 is available.\n\xc2\xb7 Only one" },
        { "1.1", "soon", {}, "MORVAST-36 1.1 (soon) is available." },
    };
    for (const auto& c : cases)
    {
        UpdateInfo info;
        info.version = c.version;
        info.released = c.released;
        info.notes = c.notes;
        EXPECT_EQ (updateAlertText (info), juce::String::fromUTF8 (c.text)) << c.version;
    }

    EXPECT_EQ (checkResultText (UpdateChecker::upToDate), upToDateText);
    EXPECT_EQ (checkResultText (UpdateChecker::updateAvailable), "");
    // Anything other than upToDate and updateAvailable, including an unknown value such as 7,
    // yields the could-not-check text.
    EXPECT_EQ (checkResultText (UpdateChecker::none), couldNotCheckText);
    EXPECT_EQ (checkResultText (UpdateChecker::failed), couldNotCheckText);
    EXPECT_EQ (checkResultText (7), couldNotCheckText);
}

TEST (UpdateTexts, DownloadLinkMustBeSecure)
{
    struct Case { const char* url; bool usable; };
    const Case cases[] = {
        { "https://vellun-dsp.example/get/1.0.2", true },
        { "HTTPS://vellun-dsp.example/get", true },
        { "https://x", true },
        { "https://", false },
        { "http://vellun-dsp.example/get", false },
        { "ftp://vellun-dsp.example/get", false },
        { " https://vellun-dsp.example/get", false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        UpdateInfo info;
        info.version = "1.0.2";
        info.downloadUrl = c.url;
        EXPECT_EQ (vellun::hasDownloadLink (info), c.usable) << c.url;
    }
}

TEST_F (Link, ManualCheckResults)
{
    struct Case { const char* what; juce::String feedText; juce::StringArray calls; };
    const Case cases[] = {
        { "finds an update", signedFeed (updateFeed), { "changed", "available 1.0.2" } },
        { "finds none", signedFeed (currentFeed), { "changed", "message " + upToDateText } },
        { "no network", "", { "changed", "message " + couldNotCheckText } },
        { "bad signature", signedFeed (updateFeed).replace ("1.0.2", "1.0.9"), { "changed", "message " + couldNotCheckText } },
    };
    for (const auto& c : cases)
    {
        // A fresh checker per case keeps one case's status from carrying into the next.
        UpdateChecker fresh (feed.function(), testKeys().publicKey);
        Editor editor (fresh);
        feed.answer (c.feedText);
        editor.link.checkNow();
        // The flag is set as soon as checkNow is called and must be cleared once the result has
        // reached the editor.
        EXPECT_TRUE (editor.link.manualCheckPending) << c.what;
        waitForBroadcasts (editor, 1);
        deliverBroadcasts();
        EXPECT_EQ (editor.calls, c.calls) << c.what << ": " << editor.calls.joinIntoString (" | ");
        EXPECT_FALSE (editor.link.manualCheckPending) << c.what;
    }
}

TEST_F (Link, AutomaticCheckShowsOnlyACriticalUpdateAndOnlyOnce)
{
    // A plain update found automatically only refreshes the badge.
    {
        Editor editor (*checker);
        feed.answer (signedFeed (updateFeed));
        // Opening an editor starts the automatic check; a non-critical update only produces the
        // change broadcast.
        editor.link.opened();
        waitForBroadcasts (editor, 1);
        deliverBroadcasts();
        EXPECT_EQ (editor.calls, juce::StringArray ({ "changed" }));
        EXPECT_EQ (badgeText (checker->isUpdateAvailable(), checker->latestInfo()), "UPDATE 1.0.2");
    }

    // A critical one is shown, in this process and never again.
    for (int process = 0; process < 2; ++process)
    {
        UpdateChecker fresh (feed.function(), testKeys().publicKey);
        // Resetting lastUpdateCheck lets opened() start a check in both rounds.
        vellun::settings::properties().setValue ("lastUpdateCheck", "0");
        Editor editor (fresh);
        feed.answer (signedFeed (criticalFeed));
        editor.link.opened();
        waitForBroadcasts (editor, 1);
        deliverBroadcasts();
        EXPECT_EQ (fresh.status.load(), UpdateChecker::updateAvailable);
        // The first round shows the critical update; in the second, with settings read afresh, the
        // same version is only broadcast as a change.
        const auto expected = process == 0 ? juce::StringArray ({ "changed", "available 1.0.2" })
                                           : juce::StringArray ({ "changed" });
        EXPECT_EQ (editor.calls, expected) << "process " << process;
        juce::DeletedAtShutdown::deleteAll(); // the next process reads the settings file afresh
    }
}

TEST_F (Link, TwoEditorsOneAutomaticCheck)
{
    feed.answer (signedFeed (currentFeed));
    Editor first (*checker);
    first.link.opened();
    waitForBroadcasts (first, 1);

    Editor second (*checker);
    second.link.opened();
    // Any job the second opened() had started would end here and call the feed, so feed.calls() ==
    // 1 shows no second check ran.
    stopAllJobs(); // a check it started would have ended
    deliverBroadcasts();
    EXPECT_EQ (feed.calls(), 1);
    EXPECT_EQ (first.calls, juce::StringArray ({ "changed" }));
    // The second editor was made after the first check's broadcast had been delivered, so it hears
    // nothing.
    EXPECT_TRUE (second.calls.isEmpty());
}

TEST_F (Link, TwoOpenEditorsShareBroadcastsButNotResults)
{
    Editor first (*checker), second (*checker);

    // Only the editor that asked shows the manual result.
    feed.answer (signedFeed (currentFeed));
    // Both links listen to the same checker, so both hear "changed", but only the asking one gets
    // the result message.
    second.link.checkNow();
    waitForBroadcasts (first, 1);
    pumpUntil ([&] { return second.calls.size() == 2; });
    EXPECT_EQ (first.calls, juce::StringArray ({ "changed" }));
    EXPECT_EQ (second.calls, juce::StringArray (juce::String ("changed"), "message " + upToDateText));

    // A newly found critical update is shown by one editor only.
    first.calls.clear();
    second.calls.clear();
    feed.answer (signedFeed (criticalFeed));
    // No editor asked for this check, yet exactly one of the two must report the critical update.
    checker->checkNow();
    waitForBroadcasts (first, 1);
    pumpUntil ([&] { return second.calls.contains ("changed"); });
    deliverBroadcasts();
    EXPECT_EQ (countOf (first.calls, "changed"), 1);
    EXPECT_EQ (countOf (second.calls, "changed"), 1);
    EXPECT_EQ (countOf (first.calls, "available 1.0.2") + countOf (second.calls, "available 1.0.2"), 1)
        << first.calls.joinIntoString (" | ") << " / " << second.calls.joinIntoString (" | ");
}

TEST_F (Link, ManualRequestDuringARunningCheckTakesItsResult)
{
    Editor editor (*checker);
    feed.answer (signedFeed (currentFeed));
    // Holding makes the automatic check's fetch block, so the manual request arrives while that
    // check is running.
    feed.holding = true;
    editor.link.opened();
    ASSERT_TRUE (feed.entered.wait (5000));

    // The slot is busy: the forced job is refused, and the flag waits for the running check.
    editor.link.checkNow();
    EXPECT_TRUE (editor.link.manualCheckPending);
    feed.holding = false;
    feed.release.signal();

    waitForBroadcasts (editor, 1);
    deliverBroadcasts();
    // Only one fetch ran: the held check's result also answers the manual request.
    EXPECT_EQ (feed.calls(), 1);
    EXPECT_EQ (editor.calls, juce::StringArray (juce::String ("changed"), "message " + upToDateText));
}

TEST_F (Link, PendingMessageBeforeConstructionIsNotDelivered)
{
    struct Counter final : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } earlier;
    checker->addChangeListener (&earlier);
    checker->sendChangeMessage();

    // Building the link delivers the pending message at once: earlier has it before any pumping,
    // while the link, not yet listening, does not.
    Editor editor (*checker);
    EXPECT_EQ (earlier.count, 1) << "the pending message goes to the listeners that were there";
    ASSERT_TRUE (pumpPastPosted()); // the message the broadcaster posted has had its turn
    EXPECT_TRUE (editor.calls.isEmpty());

    // Later broadcasts reach it; those of other broadcasters do not count.
    juce::ChangeBroadcaster other;
    // A broadcast from any other broadcaster is ignored; the link reacts only to its own checker.
    editor.link.changeListenerCallback (&other);
    EXPECT_TRUE (editor.calls.isEmpty());
    checker->sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&] { return editor.calls.size() == 1; }));
    EXPECT_EQ (earlier.count, 2);
    checker->removeChangeListener (&earlier);
}

TEST_F (Link, EmptyCallbacksAndDestructionAreSafe)
{
    feed.answer (signedFeed (criticalFeed));
    {
        // A link with no callbacks set still runs the check and clears its pending flag.
        EditorLink bare (*checker);
        bare.checkNow();
        ASSERT_TRUE (pumpUntil ([&] { return ! bare.manualCheckPending; }));
    }
    // A broadcast after the link has gone reaches no one.
    stopAllJobs();
    checker->checkNow();
    // The check after the link is destroyed does fetch, shown by the second feed call; its
    // broadcast then has no link to reach.
    pumpUntil ([this] { return feed.calls() == 2; });
    stopAllJobs();
    deliverBroadcasts();
    EXPECT_EQ (feed.calls(), 2);
}

TEST_F (Link, CurrentBadgeFollowsTheProcessWideChecker)
{
    auto& instance = UpdateChecker::instance();
    // The process-wide checker gets the fake fetch and test key here and has the real fetchText
    // and built-in key put back at the end, so later code sees them again.
    instance.fetch = feed.function();
    instance.feedKey = testKeys().publicKey;

    feed.answer (signedFeed (updateFeed));
    instance.check (true);
    // The badge is read right after check (true) returns, so the result must already be in place
    // by then.
    EXPECT_EQ (currentBadgeText(), "UPDATE 1.0.2");
    feed.answer (signedFeed (currentFeed));
    instance.check (true);
    EXPECT_EQ (currentBadgeText(), "");

    instance.fetch = &fetchText;
    instance.feedKey = builtInFeedKey();
}
