/*
 * Checks a signed update feed, and signs one. A feed is accepted only when its "sig" member is an
 * RSA PKCS #1 v1.5 SHA-256 signature over the canonical JSON of the feed without that member.
 * signFeed and signFeedText write those same canonical bytes, and they refuse a feed whose
 * canonical text would not read back as the same value. UpdateChecker runs a check on a background
 * job (checkIfDue, checkNow) or on the caller's thread (check). beginCheck limits unforced checks
 * to one a day, readFeed turns the feed into a Result, and publish stores it. Jobs reach the
 * checker only through a shared Lifeline, so the destructor can detach the checker while a check
 * runs.
 */
#include "kit/online/UpdateChecker.h"

#include "kit/online/Fetch.h"
#include "kit/online/Jobs.h"
#include "kit/online/Json.h"
#include "kit/services/Diagnostics.h"
#include "kit/services/Settings.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <vector>

namespace vellun::online
{
namespace
{
// readFeed refuses any verified feed whose "product" member is not exactly this text.
constexpr const char* productName = "MORVAST-36";
constexpr juce::int64 checkInterval = 86400000; // 24 hours in ms
// Passed to the fetch function on every check, as its timeout argument.
constexpr int feedTimeoutMs = 5000;

// The public half of the maker's 2048-bit feed-signing key ("<exponent>,<modulus>" in hex, as
// juce::RSAKey writes it). Made by tools/feedsign; the private half never enters a repository.
constexpr const char* feedPublicKey = "10001,"
                                        "c88c34a4cfacab35a9feb530a546249e4d0d14a7452598d869c6bd19ea624b74ab28e26414101e02f59e2c3af60d7849"
                                        "a46ff63027f26ed4c85f51eac5ca17ebcbf72b5be4421228e80b531347f74e42639a83d41f37b0c1ec1ae2cdb1da8914"
                                        "b29025e5792b6b8b03abd34f0423187436faebb0be0910e050e8f6b15de6c63ba92173d4acba36359702117c5af6a26f"
                                        "2de56b965f491fe985d1651db583a68884f74d464ec32442f2d16a27ee1f1371cfd4f20f936c3ccedf5c9f61e09d5001"
                                        "61c8e61af5092969173ba2d06095fa513b777a53986e95c84507732710611f1271e9f685906c63de2f936b8b9677f8e4"
                                        "58618206899644abd40d2e139ef66bf9";

//==============================================================================
struct KeyParts
{
    juce::BigInteger exponent, modulus;
};

// juce::RSAKey keeps its parts to itself; its text form is "<exponent hex>,<modulus hex>".
bool splitKey (const juce::RSAKey& key, KeyParts& parts)
{
    // An invalid key yields false before its text form is parsed, so signing and verifying both
    // fail closed.
    if (! key.isValid())
        return false;
    const auto text = key.toString();
    if (! text.containsChar (','))
        return false;
    parts.exponent.parseString (text.upToFirstOccurrenceOf (",", false, false), 16);
    parts.modulus.parseString (text.fromFirstOccurrenceOf (",", false, false), 16);
    // A zero exponent or a modulus of 0 or 1 is refused, so byteLength and the later arithmetic
    // always see a usable modulus.
    return ! parts.exponent.isZero() && parts.modulus.getHighestBit() > 0;
}

// A JSON object: juce::var counts arrays as objects too, so ask for the object itself.
bool isJsonObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }

// The feed's member that holds its signature, and is left out of what it signs.
const juce::Identifier sigMember ("sig");

// A refusal to sign: the reason goes to `failure` when it is given, and the text is empty.
juce::String refusal (juce::String* failure, const juce::String& why)
{
    // Callers test the returned text with isEmpty, so the reason is optional but the empty result
    // is not.
    if (failure != nullptr)
        *failure = why;
    return {};
}

// The modulus length in whole bytes: for a highest bit of 2047 (a 2048-bit modulus) this is (2047
// + 8) / 8 = 256, and for a highest bit of 2039 it is 255.
int byteLength (const juce::BigInteger& n) { return (n.getHighestBit() + 8) / 8; }

juce::BigInteger fromBigEndian (const juce::uint8* bytes, size_t size)
{
    // Byte i of the input becomes bits 8·(size−1−i) upwards, so the first byte is the most
    // significant; toBigEndian below is its inverse.
    juce::BigInteger value;
    for (size_t i = 0; i < size; ++i)
        value.setBitRangeAsInt ((int) (8 * (size - 1 - i)), 8, bytes[i]);
    return value;
}

juce::MemoryBlock toBigEndian (const juce::BigInteger& value, int length)
{
    // The block starts zero-filled and is written from the top byte down, so a value shorter than
    // `length` comes out padded with leading zeros, as a fixed-width signature must be.
    juce::MemoryBlock block ((size_t) length, true);
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    for (int i = 0; i < length; ++i)
        bytes[i] = (juce::uint8) value.getBitRangeAsInt (8 * (length - 1 - i), 8);
    return block;
}

// The DER prefix of a SHA-256 DigestInfo.
constexpr juce::uint8 sha256Prefix[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
constexpr int digestLength = 32;
// 19 prefix bytes + 32 digest bytes + 11 = 62. That leaves room for 00 01, at least eight FF bytes
// and the 00 separator, the least that PKCS #1 v1.5 allows.
constexpr int minimumModulusBytes = (int) sizeof (sha256Prefix) + digestLength + 11;

// The padded message representative of PKCS #1 v1.5 for a modulus of k bytes:
// 00 01 FF .. FF 00 DigestInfo(SHA-256 of the message).
juce::BigInteger encodedMessage (const juce::MemoryBlock& message, int k)
{
    // Starting the whole buffer at FF leaves the padding already in place, so only the fixed bytes
    // and the tail need writing.
    std::vector<juce::uint8> em ((size_t) k, 0xff);
    em[0] = 0x00;
    em[1] = 0x01;
    const size_t tail = sizeof (sha256Prefix) + digestLength;
    // For k = 256: tail = 51, the separator is em[204], the prefix fills em[205..223], the digest
    // fills em[224..255], and em[2..203] stay FF.
    em[(size_t) k - tail - 1] = 0x00;
    std::copy (std::begin (sha256Prefix), std::end (sha256Prefix), em.begin() + (std::ptrdiff_t) ((size_t) k - tail));
    const auto digest = juce::SHA256 (message).getRawData();
    std::copy (static_cast<const juce::uint8*> (digest.getData()),
               static_cast<const juce::uint8*> (digest.getData()) + digestLength,
               em.begin() + (std::ptrdiff_t) ((size_t) k - digestLength));
    // Signing and verification both call this function, so the padding cannot differ between them.
    return fromBigEndian (em.data(), em.size());
}

//==============================================================================
juce::BigInteger randomBits (std::random_device& source, int numBits)
{
    juce::BigInteger value;
    // Each draw fills 32 bits, and the last draw only what remains: 1024 bits take 32 draws, and
    // 1000 bits take 31 full draws plus 8 bits.
    for (int bit = 0; bit < numBits; bit += 32)
        value.setBitRangeAsInt (bit, std::min (32, numBits - bit), (juce::uint32) source());
    return value;
}

const std::vector<juce::uint32>& smallPrimes()
{
    // Built once, on first use, by trial division against the primes found so far. Only odd
    // numbers from 3 to 19999 are tried, because every candidate is already odd.
    static const std::vector<juce::uint32> primes = [] {
        std::vector<juce::uint32> list;
        for (juce::uint32 n = 3; n < 20000; n += 2)
        {
            bool prime = true;
            for (auto p : list)
            {
                if (p * p > n)
                    break;
                if (n % p == 0)
                {
                    prime = false;
                    break;
                }
            }
            if (prime)
                list.push_back (n);
        }
        return list;
    }();
    return primes;
}

juce::uint32 remainder (const juce::BigInteger& value, juce::uint32 divisor)
{
    juce::uint64 r = 0;
    // Walks the value in 32-bit words from the top, keeping r below the divisor. Since the divisor
    // is below 2^32, r << 32 still fits in 64 bits.
    for (int bit = value.getHighestBit() & ~31; bit >= 0; bit -= 32)
        r = ((r << 32) | value.getBitRangeAsInt (bit, 32)) % divisor;
    return (juce::uint32) r;
}

// A random prime of exactly numBits bits whose top two bits are set (so that the product of two
// has exactly twice the bits) and for which p − 1 is prime to 65537. Odd candidates are walked
// upwards from a random start; a sieve of small primes skips most of them before the
// Miller–Rabin test.
juce::BigInteger randomPrime (std::random_device& source, int numBits)
{
    const auto& primes = smallPrimes();
    for (;;)
    {
        auto candidate = randomBits (source, numBits);
        // Setting the two top bits makes each prime at least 1.5·2^(b−1), so the product of two is
        // at least 2.25·2^(2b−2) and has exactly 2b bits.
        candidate.setBit (numBits - 1);
        candidate.setBit (numBits - 2);
        candidate.setBit (0);

        // The residues are computed once per start. Every later offset is tested by adding to
        // them, which is far cheaper than dividing the big candidate again.
        std::vector<juce::uint32> residues (primes.size());
        for (size_t i = 0; i < primes.size(); ++i)
            residues[i] = remainder (candidate, primes[i]);

        // Only odd offsets below 2^20 are tried from one start. residue + offset stays far below
        // 2^32, so the sum cannot wrap.
        for (juce::uint32 offset = 0; offset < (1u << 20); offset += 2)
        {
            bool divisible = false;
            for (size_t i = 0; i < primes.size() && ! divisible; ++i)
                divisible = (residues[i] + offset) % primes[i] == 0;

            if (! divisible)
            {
                auto p = candidate + juce::BigInteger ((juce::int64) offset);
                // Once the walk carries the candidate past numBits bits, the loop stops and a
                // fresh random start is drawn.
                if (p.getHighestBit() != numBits - 1)
                    break;
                // p − 1 must not be a multiple of 65537, or the public exponent would have no
                // inverse modulo (p − 1)(q − 1).
                if (remainder (p, 65537) != 1 && juce::Primes::isProbablyPrime (p, 40))
                    return p;
            }
        }
    }
}
} // namespace

//==============================================================================
juce::String builtInFeedAddress() { return "https://vellun-dsp.example/updates/morvast-36.json"; }

juce::RSAKey builtInFeedKey() { return juce::RSAKey (juce::String (feedPublicKey)); }

juce::MemoryBlock feedSigningBytes (const juce::var& feed)
{
    std::string out;
    writeCanonicalJson (out, feed, &sigMember);
    // These are the exact bytes that are signed and checked: the canonical text with every
    // outermost "sig" member left out.
    return { out.data(), out.size() };
}

juce::var unsignedFeed (const juce::var& feed)
{
    const auto* object = feed.getDynamicObject();
    if (object == nullptr)
        return feed;
    // Works on a copy, so the caller's feed keeps its "sig" member. A value that is not an object
    // comes back unchanged.
    juce::DynamicObject::Ptr copy (new juce::DynamicObject (*object));
    copy->removeProperty (sigMember);
    return juce::var (copy.get());
}

juce::String signFeed (const juce::var& feed, const juce::RSAKey& privateKey, juce::String* failure)
{
    if (! isJsonObject (feed))
        return refusal (failure, "the feed is not a JSON object");

    // The signed bytes must read back as the feed itself, or the signature would stand for
    // another value than the one the maker meant.
    const auto bytes = feedSigningBytes (feed);
    juce::String unreadable;
    // The canonical bytes are read back with the same reader and depth limit that a client uses,
    // so anything a client would refuse is refused here first.
    const auto readBack = readJsonObject (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()),
                                          maxFeedNesting, unreadable);
    if (unreadable.isNotEmpty())
        return refusal (failure, "the feed's signed text would be refused: " + unreadable);
    // The read-back value has no "sig" member, because the writer skipped it, so it is compared
    // against the feed with "sig" removed.
    if (juce::String where; ! sameJsonValue (readBack, unsignedFeed (feed), &where))
        return refusal (failure, "the value at " + where + " has no JSON text that reads back as itself (such as a "
                                 "number beyond a double's range)");

    const auto sig = signFeedBytes (bytes, privateKey);
    if (sig.isEmpty())
        return refusal (failure, "the key cannot sign: it is not a valid key, or its modulus is shorter than "
                                     + juce::String (minimumModulusBytes) + " bytes");
    return sig;
}

juce::String signFeedBytes (const juce::MemoryBlock& bytes, const juce::RSAKey& privateKey)
{
    KeyParts parts;
    // An invalid key and a short modulus both give an empty result, which signFeed turns into its
    // one refusal message.
    if (! splitKey (privateKey, parts) || byteLength (parts.modulus) < minimumModulusBytes)
        return {};
    const int k = byteLength (parts.modulus);
    auto value = encodedMessage (bytes, k);
    if (! privateKey.applyToValue (value))
        return {};
    // The signature is written as exactly k bytes, and feedSignatureIsValid demands that length.
    const auto signature = toBigEndian (value, k);
    return juce::Base64::toBase64 (signature.getData(), signature.getSize());
}

juce::String signFeedText (const juce::String& unsignedJson, const juce::RSAKey& privateKey, juce::String* failure)
{
    juce::String unreadable;
    // The input text is read by the strict reader, so a signed feed is always one that clients can
    // read.
    auto feed = readJsonObject (unsignedJson, maxFeedNesting, unreadable);
    if (unreadable.isNotEmpty())
        return refusal (failure, unreadable);
    const auto sig = signFeed (feed, privateKey, failure);
    if (sig.isEmpty())
        return {};
    // readJsonObject returned an object here, so the dynamic object exists. The output is
    // canonical text that includes "sig", so signing it again gives the same bytes.
    feed.getDynamicObject()->setProperty (sigMember, sig);
    return canonicalJson (feed);
}

bool feedSignatureIsValid (const juce::var& feed, const juce::RSAKey& publicKey)
{
    KeyParts parts;
    if (! isJsonObject (feed) || ! splitKey (publicKey, parts))
        return false;
    // A missing "sig" member, or one that is not a string, is refused before any key arithmetic.
    const auto sig = feed.getProperty (sigMember, {});
    if (! sig.isString())
        return false;

    const int k = byteLength (parts.modulus);
    if (k < minimumModulusBytes)
        return false;

    juce::MemoryOutputStream decoded;
    // The decoded signature must be exactly k bytes; for a 256-byte modulus, 255 or 257 bytes fail
    // even when the value would fit.
    if (! juce::Base64::convertFromBase64 (decoded, sig.toString()) || (int) decoded.getDataSize() != k)
        return false;

    auto value = fromBigEndian (static_cast<const juce::uint8*> (decoded.getData()), decoded.getDataSize());
    // Only values from 1 to n−1 are taken as a signature representative.
    if (value.isZero() || value.compare (parts.modulus) >= 0)
        return false;
    if (! publicKey.applyToValue (value))
        return false;
    // The whole recomputed encoding is compared as one integer, so any change to the padding, the
    // prefix or the digest fails verification.
    return value == encodedMessage (feedSigningBytes (feed), k);
}

namespace
{
// The signed feed, or void with the reason.
juce::var readSignedJson (const juce::String& text, const juce::RSAKey& publicKey, juce::String& failure)
{
    // Each step sets `failure` and returns void, and the order is fixed: empty text, then size,
    // then parsing, then the signature. Oversized text is turned away before the reader runs.
    if (text.isEmpty())
    {
        failure = "no answer from the update server";
        return {};
    }
    if (carriedBytes (text).size() > (size_t) maxBodyBytes)
    {
        failure = "the answer is longer than " + juce::String (maxBodyBytes) + " bytes";
        return {};
    }

    auto parsed = readJsonObject (text, maxFeedNesting, failure);
    // An empty failure is the only success signal here, so the caller must pass in an empty
    // string.
    if (failure.isNotEmpty())
        return {};
    if (! feedSignatureIsValid (parsed, publicKey))
        failure = "the feed's signature is missing or does not verify";
    else
        return parsed;
    return {};
}
} // namespace

juce::var parseSignedJson (const juce::String& text, const juce::RSAKey& publicKey, juce::String* failure)
{
    juce::String reason;
    auto feed = readSignedJson (text, publicKey, reason);
    // The reason is always written, so on success the caller's string becomes empty.
    if (failure != nullptr)
        *failure = reason;
    return feed;
}

FeedKeyPair makeFeedKeyPair (int numBits)
{
    // Splits the bits between two primes: 2048 bits become two 1024-bit primes, and an odd count
    // gives q the extra bit.
    jassert (numBits >= 512);
    std::random_device source;
    const juce::BigInteger e (65537);
    for (;;)
    {
        auto p = randomPrime (source, numBits / 2);
        auto q = randomPrime (source, numBits - numBits / 2);
        if (p == q)
            continue;
        const auto n = p * q;
        const auto phi = (p - 1) * (q - 1);
        auto d = e;
        d.inverseModulo (phi);
        // Retries when no inverse exists; randomPrime already avoids that case, so this is a
        // second check that d·e ≡ 1 mod phi.
        if ((d * e) % phi != juce::BigInteger (1))
            continue;

        // The public key comes first and the private key second. Both share the modulus and use
        // the hex text form that splitKey parses.
        return { juce::RSAKey (e.toString (16) + "," + n.toString (16)),
                 juce::RSAKey (d.toString (16) + "," + n.toString (16)) };
    }
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    // Compares dot-separated parts as integers, padding the shorter with zeros: "1.10" beats
    // "1.9", and "2" equals "2.0.0". A part with no digits counts as 0.
    const auto partsA = juce::StringArray::fromTokens (a.trim(), ".", "");
    const auto partsB = juce::StringArray::fromTokens (b.trim(), ".", "");
    const int count = std::max (partsA.size(), partsB.size());
    for (int i = 0; i < count; ++i)
    {
        const int x = i < partsA.size() ? partsA[i].getIntValue() : 0;
        const int y = i < partsB.size() ? partsB[i].getIntValue() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

//==============================================================================
UpdateChecker::UpdateChecker() : UpdateChecker (&fetchText, builtInFeedKey()) {}

UpdateChecker::UpdateChecker (Fetch fetchFunction, juce::RSAKey publicKey)
    : fetch (std::move (fetchFunction)), feedKey (std::move (publicKey)), lifeline (std::make_shared<Lifeline>())
{
    lifeline->owner = this;
}

UpdateChecker::~UpdateChecker()
{
    // With the owner gone a running check publishes nothing and broadcasts nothing, so the wait
    // only lets a check that is about to end finish first; it never hangs the caller.
    std::unique_lock<std::mutex> lock (lifeline->mutex);
    lifeline->owner = nullptr;
    // The owner is cleared under the lock before waiting, so after this point no job copies from
    // the checker or publishes to it. The wait gives up after destructionWaitMs.
    lifeline->idle.wait_for (lock, std::chrono::milliseconds (destructionWaitMs),
                             [line = lifeline.get()] { return line->running == 0; });
}

UpdateChecker& UpdateChecker::instance()
{
    // Made on first use and destroyed at program exit, when its destructor waits for any running
    // check.
    static UpdateChecker checker;
    return checker;
}

void UpdateChecker::checkIfDue()
{
    if (! automaticChecks())
        return;
    // Only the first call with automatic checks on starts a job. If checks are off, nothing is
    // marked, so a later call can still start one.
    if (checkedThisProcess.exchange (true))
        return;
    startCheckJob (false);
}

void UpdateChecker::checkNow() { startCheckJob (true); }

void UpdateChecker::startCheckJob (bool forced)
{
    runJob (jobSlots(), [line = lifeline, forced] {
        // The check works on copies: the checker is reached only under the lifeline's lock and
        // only while it exists.
        Fetch fetchFunction;
        juce::RSAKey publicKey;
        juce::String version;
        {
            const std::lock_guard<std::mutex> guard (line->mutex);
            // A job that starts after the checker is gone does nothing and leaves the running
            // count alone.
            if (line->owner == nullptr)
                return;
            fetchFunction = line->owner->fetch;
            publicKey = line->owner->feedKey;
            version = line->owner->currentVersion;
            ++line->running;
        }

        std::optional<Result> result;
        // The fetch runs outside the lock on the copied values. A declined unforced check leaves
        // the result empty, so nothing is published.
        if (beginCheck (forced))
            result = readFeed (fetchFunction, publicKey, version);

        {
            const std::lock_guard<std::mutex> guard (line->mutex);
            if (result.has_value() && line->owner != nullptr)
                line->owner->publish (*result);
            --line->running;
        }
        // The destructor's wait predicate reads running under the same mutex, so this notify wakes
        // it once the count has dropped.
        line->idle.notify_all();

        // Posted whether or not a check ran. On the message thread the change message goes out
        // only if the checker still exists.
        juce::MessageManager::callAsync ([line] {
            const std::lock_guard<std::mutex> guard (line->mutex);
            if (line->owner != nullptr)
                line->owner->sendChangeMessage();
        });
    });
}

bool UpdateChecker::check (bool forced)
{
    // The synchronous form reads the checker's own members directly on the caller's thread,
    // without the lifeline.
    if (beginCheck (forced))
        publish (readFeed (fetch, feedKey, currentVersion));
    return isUpdateAvailable();
}

bool UpdateChecker::beginCheck (bool forced)
{
    const auto now = juce::Time::currentTimeMillis();
    auto& store = settings::properties();

    if (! forced)
    {
        // "now − last < 24 h", written so that no stored value can overflow it; a stored time in
        // the future counts as recent.
        const auto last = store.getValue ("lastUpdateCheck", "0").getLargeIntValue();
        // Written as a subtraction from now, so a huge stored value cannot overflow. A value of
        // zero or one older than a day allows the check.
        if (last > now - checkInterval)
            return false;
    }

    // Stored before the network is used: a failed check also waits a day.
    store.setValue ("lastUpdateCheck", juce::String (now));
    store.saveIfNeeded();
    return true;
}

UpdateChecker::Result UpdateChecker::readFeed (const Fetch& fetchFunction, const juce::RSAKey& publicKey,
                                              const juce::String& runningVersion)
{
    Result result;
    const auto address = feedUrl();
    juce::var feed;
    if (address.isEmpty())
        result.failure = "the update address in the settings is not an https address";
    else
        feed = readSignedJson (fetchFunction ? fetchFunction (address, feedTimeoutMs) : juce::String(), publicKey,
                               result.failure);

    // Reached only for a verified feed, since readSignedJson fails otherwise.
    if (result.failure.isEmpty() && feed.getProperty ("product", {}).toString() != productName)
        result.failure = "the feed is for another product";

    if (result.failure.isNotEmpty())
    {
        result.status = failed;
        diagnostics::writeLog ("Update check failed: " + result.failure);
        return result;
    }

    const auto latest = feed.getProperty ("latest", {}).toString();
    const auto download = feed.getProperty ("download", {});
    const auto notes = feed.getProperty ("notes", {});
    // A feed with no "latest" member counts as up to date.
    const bool available = latest.isNotEmpty() && compareVersions (latest, runningVersion) > 0;
    result.status = available ? updateAvailable : upToDate;
    if (available)
    {
        result.info.version = latest;
        result.info.released = feed.getProperty ("released", {}).toString();
        result.info.critical = static_cast<bool> (feed.getProperty ("critical", false));
        // The download address is taken only from an object's "win" member; an array or string
        // there leaves it empty.
        if (isJsonObject (download))
            result.info.downloadUrl = download.getProperty ("win", {}).toString();
        if (const auto* list = notes.getArray())
            for (const auto& note : *list)
                result.info.notes.add (note.toString());
    }
    return result;
}

void UpdateChecker::publish (const Result& result)
{
    // A failed check keeps the update known from before.
    if (result.status != failed)
    {
        // The copy is made before locking, and the guard is released before `fresh` is destroyed.
        // The old info is therefore freed outside the lock.
        auto fresh = result.info;
        const std::lock_guard<std::mutex> guard (infoLock);
        updateIsAvailable = result.status == updateAvailable;
        std::swap (info, fresh);
    }
    // The status follows every check, including failed ones, while the stored info and flag follow
    // only successful ones.
    status = result.status;
}

UpdateInfo UpdateChecker::latestInfo() const
{
    const std::lock_guard<std::mutex> guard (infoLock);
    return info;
}

bool UpdateChecker::isUpdateAvailable() const
{
    const std::lock_guard<std::mutex> guard (infoLock);
    return updateIsAvailable;
}

bool UpdateChecker::takeCriticalAlert()
{
    const auto known = latestInfo();
    if (! isUpdateAvailable() || ! known.critical)
        return false;

    auto& store = settings::properties();
    // The stored flag is per version, so each critical version alerts once, and the flag persists
    // across runs.
    const auto key = "criticalShown_" + known.version;
    if (store.getBoolValue (key, false))
        return false;
    store.setValue (key, true);
    store.saveIfNeeded();
    return true;
}

bool UpdateChecker::automaticChecks() { return settings::properties().getBoolValue ("checkForUpdates", true); }

void UpdateChecker::setAutomaticChecks (bool on)
{
    auto& store = settings::properties();
    store.setValue ("checkForUpdates", on);
    store.saveIfNeeded();
}

juce::URL UpdateChecker::feedUrl()
{
    // An https address with a host and nothing unusual in it; anything else (file:, http:, an
    // address with blanks) is refused rather than read.
    const auto address = settings::properties().getValue ("updateUrl", builtInFeedAddress());
    if (! address.startsWithIgnoreCase ("https://") || address.substring (8).startsWithChar ('/') || address.length() <= 8)
        return {};
    for (auto p = address.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); c <= ' ' || c == 0x7f || c == '\\')
            return {};
    return juce::URL (address);
}
} // namespace vellun::online
