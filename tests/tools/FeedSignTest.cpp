// The feed-signing tool as the maker runs it: a key pair, a feed signed, and the signed feed read
// as the update check reads it.
#include "kit/online/Fetch.h"
#include "kit/online/UpdateChecker.h"

#include "support/RunTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
morvast::test::ToolRun feedsign (juce::StringArray args) { return morvast::test::runTool (MORVAST_FEEDSIGN, std::move (args)); }

class FeedSigner : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new juce::File (juce::File::createTempFile ("feedsign"));
        ASSERT_TRUE (folder->createDirectory());
        const auto made = feedsign ({ "keygen", keyFile().getFullPathName(), "1024" });
        ASSERT_EQ (made.exitCode, 0u) << made.output;
        publicKey = new juce::RSAKey (made.output.trim());
    }

    static void TearDownTestSuite()
    {
        folder->deleteRecursively();
        delete folder;
        delete publicKey;
    }

    static juce::File keyFile() { return folder->getChildFile ("maker.key"); }

    static juce::File feedFile (const std::string& bytes)
    {
        const auto file = folder->getChildFile ("feed.json");
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    }

    static inline juce::File* folder = nullptr;
    static inline juce::RSAKey* publicKey = nullptr;
};
} // namespace

TEST_F (FeedSigner, KeysAreTheOwnersAlone)
{
    ASSERT_TRUE (publicKey->isValid());
    struct stat info {};
    ASSERT_EQ (::stat (keyFile().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    const auto again = feedsign ({ "keygen", keyFile().getFullPathName(), "1024" });
    EXPECT_EQ (again.exitCode, 1u);
    EXPECT_TRUE (again.output.contains ("refusing to overwrite")) << again.output;
}

TEST_F (FeedSigner, ASignedFeedReadsAsTheFeedItWasMadeFrom)
{
    // Values that once came out of the signer as text that does not verify, or does not read as
    // the feed: the sign of zero, doubles beyond 2^63, escapes and text outside ASCII.
    const std::string feed = "{\"product\":\"MORVAST-36\",\"latest\":\"1.0.2\",\"zero\":-0.0,\"big\":9223372036854775807.5,"
                             "\"bigger\":1.8446744073709552e19,\"two\":2.0,\"notes\":[\"caf\xc3\xa9 \\u20ac \\\" \\\\ \\n\"]}";
    const auto signedFile = folder->getChildFile ("signed.json");
    const auto run = feedsign ({ "sign", keyFile().getFullPathName(), feedFile (feed).getFullPathName(), signedFile.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0u) << run.output;

    const auto checked = feedsign ({ "verify", signedFile.getFullPathName(), keyFile().getFullPathName() });
    EXPECT_EQ (checked.exitCode, 0u) << checked.output;
    EXPECT_EQ (checked.output.trim(), "OK: MORVAST-36 1.0.2");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (signedFile.loadFileAsData (bytes));
    const auto read = vellun::online::parseSignedJson (vellun::online::bytesAsText (bytes.getData(), bytes.getSize()), *publicKey);
    ASSERT_TRUE (read.isObject());
    juce::String failure, where;
    const auto given = vellun::online::readJsonObject (juce::String::fromUTF8 (feed.data(), (int) feed.size()),
                                                       vellun::online::maxFeedNesting, failure);
    EXPECT_TRUE (vellun::online::sameJsonValue (vellun::online::unsignedFeed (read), given, &where)) << "differs at " << where;
}

TEST_F (FeedSigner, RefusesWhatTheCheckWouldNotReadAsGivenWithTheReason)
{
    struct Case { const char* what; std::string feed; const char* reason; };
    const Case cases[] = {
        { "a number beyond a double's range", R"({"product":"MORVAST-36","critical":1e999})",
          "the answer is not JSON: a number beyond a double's range at character 36" },
        // Read as its bytes, as the check reads a body: not decoded from another encoding first.
        { "Latin-1 text", "{\"product\":\"MORVAST-36\",\"notes\":[\"caf\xe9\"]}", "the answer is not UTF-8: a sequence cut short at byte 38" },
        { "a byte order mark", "\xef\xbb\xbf{\"product\":\"MORVAST-36\"}", "the answer is not JSON: a byte order mark at character 1" },
        { "not an object", "[1]", "the answer is not a JSON object" },
    };
    for (const auto& c : cases)
    {
        const auto signedFile = folder->getChildFile ("refused.json");
        signedFile.deleteFile();
        const auto feed = feedFile (c.feed);
        const auto run = feedsign ({ "sign", keyFile().getFullPathName(), feed.getFullPathName(), signedFile.getFullPathName() });
        EXPECT_EQ (run.exitCode, 1u) << c.what;
        EXPECT_EQ (run.output.trim(), "cannot sign " + feed.getFullPathName() + ": " + c.reason) << c.what;
        EXPECT_FALSE (signedFile.exists()) << c.what;

        // Nor does a copy signed elsewhere verify through it.
        const auto checked = feedsign ({ "verify", feed.getFullPathName(), keyFile().getFullPathName() });
        EXPECT_EQ (checked.exitCode, 1u) << c.what;
    }
}
