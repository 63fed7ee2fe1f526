#pragma once

#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include "kit/online/Json.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vellun::online
{
// An available update as the feed describes it. Empty texts, no notes and not critical when no
// update is known.
struct UpdateInfo
{
    juce::String version;     // "latest"
    juce::String released;    // "released", free text
    juce::String downloadUrl; // "download"."win"
    juce::StringArray notes;  // "notes"
    bool critical = false;    // "critical"
};

// The feed address used unless the setting "updateUrl" names another.
juce::String builtInFeedAddress();

// The public half of the maker's feed-signing key, compiled into the plug-in.
juce::RSAKey builtInFeedKey();

//==============================================================================
// Feed signatures.
//
// "sig" holds the standard base64 text of an RSA signature (PKCS #1 v1.5 padding, SHA-256) whose
// length in bytes equals the byte length of the key's modulus. The signed bytes are the UTF-8
// text of the canonical JSON (writeCanonicalJson, kit/online/Json.h) of the feed object with its
// "sig" member left out. The canonical text reads back as the value it was written from, so a
// signature binds every value the check reads: kinds, values and doubles to the bit.

// The bytes that "sig" signs: the canonical JSON of the object without its "sig" member.
juce::MemoryBlock feedSigningBytes (const juce::var& feed);

// The feed object without its "sig" member, as a copy: the value a signature stands for.
// Anything but an object is given back as it is.
juce::var unsignedFeed (const juce::var& feed);

// The "sig" text for the feed object, made with the private key. Empty, with the reason in
// `failure` when given, when the feed is not an object, holds a value whose canonical text does
// not read back as itself (infinity, NaN, a var JSON cannot hold, nesting deeper than
// maxFeedNesting), or the key cannot sign (not valid, or a modulus shorter than 62 bytes).
juce::String signFeed (const juce::var& feed, const juce::RSAKey& privateKey, juce::String* failure = nullptr);

// The "sig" text for the bytes as they are, whatever they read as; empty when the key cannot
// sign. Feeds are signed with signFeed, which first makes sure the bytes read back as the feed;
// this is for feeds the check must refuse although they are signed (tests).
juce::String signFeedBytes (const juce::MemoryBlock& bytes, const juce::RSAKey& privateKey);

// The feed text with its signature: the canonical JSON of the object (read as the checker reads a
// feed) with "sig" set, which the checker reads as that same object. Empty, with the reason in
// `failure` when given, when the text is not a feed the checker would read or signFeed refuses.
juce::String signFeedText (const juce::String& unsignedJson, const juce::RSAKey& privateKey, juce::String* failure = nullptr);

// Whether the object's "sig" is a valid signature of it under the public key.
bool feedSignatureIsValid (const juce::var& feed, const juce::RSAKey& publicKey);

// The feed when the text is a JSON object whose signature verifies, else a void var. The text is
// read by readJsonObject (never by the framework's JSON parser): text longer than maxBodyBytes,
// text that is not strict UTF-8 or not a JSON object by JSON's own grammar, and text nesting
// arrays and objects more than maxFeedNesting deep are refused; `failure`, when given, is then set
// to the reason (as the update check logs it).
juce::var parseSignedJson (const juce::String& text, const juce::RSAKey& publicKey, juce::String* failure = nullptr);

// How deep a feed may nest arrays and objects; a real feed nests two deep.
constexpr int maxFeedNesting = 16;

// A fresh RSA key pair for signing feeds (public exponent 65537), from the system's secure
// random source. numBits of at least 512; the maker's key has 2048.
struct FeedKeyPair
{
    juce::RSAKey publicKey, privateKey;
};
FeedKeyPair makeFeedKeyPair (int numBits);

// −1, 0 or 1 as a is older, the same as or newer than b: dot-separated parts compared as
// integers, a missing part counting 0.
int compareVersions (const juce::String& a, const juce::String& b);

//==============================================================================
// The process-wide update checker: asks the maker's signed feed whether a newer version exists,
// keeps the answer and broadcasts after every check job.
class UpdateChecker : public juce::ChangeBroadcaster
{
public:
    enum Status
    {
        none = 0,
        upToDate = 1,
        updateAvailable = 2,
        failed = 3
    };

    using Fetch = std::function<juce::String (const juce::URL&, int timeoutMs)>;

    // Reads the feed with fetchText and verifies it with the built-in key.
    UpdateChecker();
    // Another feed source and key: tests, and tools that check a feed of their own.
    UpdateChecker (Fetch fetchFunction, juce::RSAKey publicKey);
    // Waits up to destructionWaitMs for a check of this object that is running on the job thread;
    // a check that ends later no longer reaches this object.
    ~UpdateChecker() override;

    static constexpr int destructionWaitMs = 3000;

    static UpdateChecker& instance();

    // Message thread. The automatic check: once per process, only while "checkForUpdates" is on,
    // and the network at most once in 24 hours. Broadcasts when the job ends.
    void checkIfDue();
    // Message thread. A check that goes to the network at once. Broadcasts when the job ends.
    void checkNow();
    // The check itself (job thread); returns whether an update is available afterwards.
    bool check (bool forced);

    UpdateInfo latestInfo() const;
    bool isUpdateAvailable() const;

    // Message thread. True exactly once per critical version (remembered in the settings).
    bool takeCriticalAlert();

    static bool automaticChecks();
    static void setAutomaticChecks (bool on);
    // The setting "updateUrl" (default the built-in address) when it is an https address with a
    // host, else an empty URL: the check then fails without a request.
    static juce::URL feedUrl();

    // Set before any check job of this object runs; the job thread reads them.
    Fetch fetch;
    juce::RSAKey feedKey;
    const juce::String currentVersion { "1.0.1" };

    // The outcome of the last finished check (a Status value).
    std::atomic<int> status { none };

private:
    // Lets a queued broadcast and a running job find out whether their checker still exists.
    struct Lifeline
    {
        std::mutex mutex;
        std::condition_variable idle;
        UpdateChecker* owner = nullptr;
        int running = 0;
    };

    // What one check found: a Status value, and for a failure its reason (for the log).
    struct Result
    {
        int status = none;
        UpdateInfo info;
        juce::String failure;
    };

    void startCheckJob (bool forced);
    // Whether the check goes to the network (forced, or the last one is a day old); when it
    // does, the time is stored first.
    static bool beginCheck (bool forced);
    // Fetches and judges the feed; uses only its arguments and the settings, never the checker,
    // so that it may outlive the checker on the job thread.
    static Result readFeed (const Fetch& fetchFunction, const juce::RSAKey& publicKey, const juce::String& runningVersion);
    void publish (const Result& result);

    mutable std::mutex infoLock;
    UpdateInfo info;
    bool updateIsAvailable = false; // an update newer than currentVersion is known
    std::atomic<bool> checkedThisProcess { false };
    std::shared_ptr<Lifeline> lifeline;

    friend struct UpdateCheckerProbe; // tests see when the destructor has let go of the checker
};
} // namespace vellun::online
