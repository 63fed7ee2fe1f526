// The feed-signing tool as the maker runs it: a key pair, a feed signed, and the signed feed read
// as the update check reads it.
#include "kit/online/Fetch.h"
#include "kit/online/UpdateChecker.h"

#include "support/FileSizeLimit.h"
#include "support/LoopbackServer.h"
#include "support/RunTool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
// Runs the feed-signing tool with these arguments; the result's `output` is what the tool printed,
// read as one text with its exit status in `exitCode`.
morvast::test::ToolRun feedsign (juce::StringArray args) { return morvast::test::runTool (MORVAST_FEEDSIGN, std::move (args)); }
// Runs the tool with standard output and standard error kept apart: the output stays raw bytes in
// `standardOutput`, so its exact length and line end can be checked, and messages go to
// `standardError`.
morvast::test::ToolRunApart feedsignApart (juce::StringArray args) { return morvast::test::runToolApart (MORVAST_FEEDSIGN, std::move (args)); }

// Copies every byte of the block, NULs included, taking the length from the block rather than
// stopping at a terminator.
std::string asString (const juce::MemoryBlock& bytes) { return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()); }

class FeedSigner : public ::testing::Test
{
protected:
    // One key pair serves every test in the suite: keygen writes the private key to `keyFile()`
    // and prints the public key, which is parsed here for the tests' own reads of signed feeds.
    static void SetUpTestSuite()
    {
        // createTempFile only picks an unused name; the next line makes it a folder, and the
        // folder holds every file the tests write.
        folder = new juce::File (juce::File::createTempFile ("feedsign"));
        ASSERT_TRUE (folder->createDirectory());
        const auto made = feedsign ({ "keygen", keyFile().getFullPathName(), "1024" });
        ASSERT_EQ (made.exitCode, 0u) << made.output;
        publicKey = new juce::RSAKey (made.output.trim());
    }

    static void TearDownTestSuite()
    {
        // Deleting recursively also removes whatever feeds, copies and leftovers the tests wrote
        // into the folder.
        folder->deleteRecursively();
        delete folder;
        delete publicKey;
    }

    static juce::File keyFile() { return folder->getChildFile ("maker.key"); }

    // Every call writes the same feed.json, replacing the previous feed's bytes, so the returned
    // file holds only the latest bytes given.
    static juce::File feedFile (const std::string& bytes)
    {
        const auto file = folder->getChildFile ("feed.json");
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    }

    // The feed as the plug-in's update check reads these bytes: served over HTTP on the loopback
    // interface, fetched with the fetch's body cap and read with the check's own reader.
    static juce::var readAsTheCheckDoes (const juce::MemoryBlock& bytes)
    {
        // Called before the fetch so that the request goes straight to the loopback server.
        morvast::test::LoopbackServer::bypassProxies();
        const morvast::test::LoopbackServer server (200, asString (bytes));
        EXPECT_TRUE (server.isListening());
        return vellun::online::parseSignedJson (vellun::online::fetchText (server.url ("/feed.json"), 5000), *publicKey);
    }

    static inline juce::File* folder = nullptr;
    static inline juce::RSAKey* publicKey = nullptr;
};
} // namespace

// The private key must be readable and writable by its owner only (mode 0600), and a second keygen
// onto the same path must fail with exit status 1 and leave the key as it is.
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

// Signs the feed, has the tool verify it, then reads the signed file with the plug-in's own reader
// and compares it value by value with the original feed read directly.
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
    // Verify names the product and the latest version of the feed it checked.
    EXPECT_EQ (checked.output.trim(), "OK: MORVAST-36 1.0.2");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (signedFile.loadFileAsData (bytes));
    // The file's bytes are read as raw bytes, as the check reads a body, then checked against the
    // public key from the suite's setup.
    const auto read = vellun::online::parseSignedJson (vellun::online::bytesAsText (bytes.getData(), bytes.getSize()), *publicKey);
    ASSERT_TRUE (read.isObject());
    juce::String failure, where;
    const auto given = vellun::online::readJsonObject (juce::String::fromUTF8 (feed.data(), (int) feed.size()),
                                                       vellun::online::maxFeedNesting, failure);
    // unsignedFeed drops what signing added, so what remains must equal the feed as given; `where`
    // names the first place they differ.
    EXPECT_TRUE (vellun::online::sameJsonValue (vellun::online::unsignedFeed (read), given, &where)) << "differs at " << where;
}

// Each case is refused at signing with exit status 1 and a reason that matches exactly, including
// the character or byte where it was found; no signed file may appear.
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
        // Cleared first so that the check below shows only what this case's run wrote.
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

// Sets the signed text to exact lengths around the update check's body cap, for both a signed file
// and standard output, and checks which ones the tool writes.
TEST_F (FeedSigner, WritesOnlyWhatTheCheckReadsUpToItsBodyCap)
{
    // A feed whose signed text is as long as asked: its one note's length sets it.
    const auto feedText = [] (size_t noteBytes, const std::string& lineEnd) {
        // The note is only 'x' characters, which need no escaping, so each extra note byte adds
        // exactly one byte to the signed text.
        return "{\"product\":\"MORVAST-36\",\"latest\":\"1.0.2\",\"notes\":[\"" + std::string (noteBytes, 'x') + "\"]}" + lineEnd;
    };
    // The expected feed, read without any line end, so it can be compared with what the check
    // reads back whatever line end the input file had.
    const auto given = [&] (size_t noteBytes) {
        juce::String failure;
        const auto text = feedText (noteBytes, {});
        return vellun::online::readJsonObject (juce::String::fromUTF8 (text.data(), (int) text.size()),
                                               vellun::online::maxFeedNesting, failure);
    };
    // The signed text of a small feed, measured, gives the note length for any other length.
    const size_t probeNote = 1000;
    const auto probe = folder->getChildFile ("probe.json");
    const auto probed = feedsign ({ "sign", keyFile().getFullPathName(), feedFile (feedText (probeNote, {})).getFullPathName(),
                                    probe.getFullPathName() });
    ASSERT_EQ (probed.exitCode, 0u) << probed.output;
    juce::MemoryBlock probeBytes;
    ASSERT_TRUE (probe.loadFileAsData (probeBytes));
    const auto probeRead = vellun::online::parseSignedJson (vellun::online::bytesAsText (probeBytes.getData(), probeBytes.getSize()), *publicKey);
    ASSERT_TRUE (probeRead.isObject());
    // The UTF-8 length of the probe's canonical text. With one byte per note character, a target
    // length T needs a note of 1000 + T - probeSigned bytes; for example, probeSigned 1100 and T
    // 65534 give a note of 65434.
    const auto probeSigned = (size_t) vellun::online::canonicalJson (probeRead).getNumBytesAsUTF8();

    const auto cap = (size_t) vellun::online::maxBodyBytes;
    // The refusal message below names a 65536-byte cap, so the cap is pinned to that value here.
    ASSERT_EQ (cap, 65536u);
    // A signed file ends with CR LF, standard output with LF: the line end is part of what the
    // check receives, so it counts against the cap.
    struct Case { size_t signedBytes; bool toFile; bool written; };
    // A file adds CR LF and standard output adds LF, so a file fits up to cap - 2 signed bytes
    // (65534 + 2 = 65536) and standard output up to cap - 1 (65535 + 1). Either way the first
    // refused total is 65537 bytes.
    const Case cases[] = {
        { cap - 2, true, true },   { cap - 1, true, false }, { cap, true, false },     { cap + 1, true, false },
        { cap - 2, false, true },  { cap - 1, false, true }, { cap, false, false },    { cap + 1, false, false },
    };
    for (const auto& c : cases)
        for (const std::string feedLineEnd : { "", "\n", "\r\n" })
        {
            const auto what = std::to_string (c.signedBytes) + " signed bytes to " + (c.toFile ? "a file" : "standard output")
                              + ", feed line end of " + std::to_string (feedLineEnd.size()) + " bytes";
            // The sum comes before the subtraction, so the unsigned arithmetic does not drop below
            // zero while signedBytes exceeds probeSigned.
            const auto noteBytes = probeNote + c.signedBytes - probeSigned;
            const auto feed = feedFile (feedText (noteBytes, feedLineEnd));
            const auto signedFile = folder->getChildFile ("signed.json");
            signedFile.deleteFile();

            juce::uint32 exitCode = 0;
            juce::String said;
            juce::MemoryBlock written;
            if (c.toFile)
            {
                const auto run = feedsign ({ "sign", keyFile().getFullPathName(), feed.getFullPathName(), signedFile.getFullPathName() });
                exitCode = run.exitCode;
                said = run.output;
                if (signedFile.exists())
                {
                    EXPECT_TRUE (signedFile.loadFileAsData (written)) << what;
                }
            }
            else
            {
                // With no output path the signed feed goes to standard output, and no file by the
                // usual name may be created.
                const auto run = feedsignApart ({ "sign", keyFile().getFullPathName(), feed.getFullPathName() });
                exitCode = run.exitCode;
                said = run.standardError;
                written = run.standardOutput;
                EXPECT_FALSE (signedFile.exists());
            }
            const std::string lineEnd = c.toFile ? "\r\n" : "\n";
            // The total bytes the check receives: the signed text plus the line end for this
            // destination.
            const auto writtenBytes = c.signedBytes + lineEnd.size();

            EXPECT_EQ (exitCode, c.written ? 0u : 1u) << what << ": " << said;
            // A written feed must be exactly that long, end with the line end, read back through
            // the check's fetch as the intended feed, and pass verify when copied to a file.
            if (exitCode == 0)
            {
                // Whatever comes out with exit status 0 the check reads as the feed, and so does verify.
                EXPECT_EQ (written.getSize(), writtenBytes) << what;
                const auto bytes = asString (written);
                EXPECT_TRUE (bytes.size() >= lineEnd.size() && bytes.compare (bytes.size() - lineEnd.size(), lineEnd.size(), lineEnd) == 0)
                    << what;
                const auto read = readAsTheCheckDoes (written);
                juce::String where;
                EXPECT_TRUE (read.isObject()) << what << ": the check refuses the " << written.getSize() << " bytes written";
                EXPECT_TRUE (vellun::online::sameJsonValue (vellun::online::unsignedFeed (read), given (noteBytes), &where))
                    << what << ": differs at " << where;

                const auto copy = folder->getChildFile ("copy.json");
                EXPECT_TRUE (copy.replaceWithData (written.getData(), written.getSize()));
                const auto checked = feedsign ({ "verify", copy.getFullPathName(), keyFile().getFullPathName() });
                EXPECT_EQ (checked.exitCode, 0u) << what << ": " << checked.output;
                EXPECT_EQ (checked.output.trim(), "OK: MORVAST-36 1.0.2") << what;
            }
            // The message gives the total with its line end and the excess. For example, a file
            // with cap - 1 signed bytes totals 65535 + 2 = 65537 bytes, which is 1 beyond the cap.
            if (! c.written)
            {
                // Beyond the cap: refused with the size, and nothing written anywhere.
                EXPECT_EQ (said.trim(), "cannot sign " + feed.getFullPathName() + ": the signed feed with its line end is "
                                            + juce::String ((juce::int64) writtenBytes) + " bytes, "
                                            + juce::String ((juce::int64) (writtenBytes - cap))
                                            + " beyond the 65536-byte cap of the update check")
                    << what;
                EXPECT_EQ (written.getSize(), 0u) << what;
                EXPECT_FALSE (signedFile.exists()) << what;
                // A name starting with a dot would be a partial output left behind by a refused
                // write.
                EXPECT_TRUE (folder->findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << what << ": a hidden file is left";
            }
        }
}

// Inputs that cannot be read (missing files, folders, a signed feed over the cap) each fail with
// exit status 1 and a message that names the file and the reason; no output file is created, and
// no missing input is created.
TEST_F (FeedSigner, SaysWhichFileItCannotReadAndWritesNothing)
{
    const auto missing = folder->getChildFile ("missing.json");
    const auto missingKey = folder->getChildFile ("missing.key");
    const auto aFolder = folder->getChildFile ("a folder");
    ASSERT_TRUE (aFolder.createDirectory());
    const auto oversized = folder->getChildFile ("oversized.json");
    // One byte over the cap; the expected message shows the size is refused before the bytes are
    // read as JSON.
    const std::string bytes (65537, ' ');
    ASSERT_TRUE (oversized.replaceWithData (bytes.data(), bytes.size()));
    const auto feed = feedFile ("{\"product\":\"MORVAST-36\",\"latest\":\"1.0.2\"}");
    const auto out = folder->getChildFile ("out.json");
    const auto key = keyFile().getFullPathName();

    struct Case { const char* what; juce::StringArray args; juce::String said; };
    const Case cases[] = {
        { "sign with no key file", { "sign", missingKey.getFullPathName(), feed.getFullPathName(), out.getFullPathName() },
          "cannot read the key file " + missingKey.getFullPathName() + ": it is missing" },
        { "sign with a folder for the key file", { "sign", aFolder.getFullPathName(), feed.getFullPathName(), out.getFullPathName() },
          "cannot read the key file " + aFolder.getFullPathName() + ": it is a folder" },
        { "sign with no feed file", { "sign", key, missing.getFullPathName(), out.getFullPathName() },
          "cannot read the feed file " + missing.getFullPathName() + ": it is missing" },
        { "sign to standard output with no feed file", { "sign", key, missing.getFullPathName() },
          "cannot read the feed file " + missing.getFullPathName() + ": it is missing" },
        { "sign with a folder for the feed file", { "sign", key, aFolder.getFullPathName(), out.getFullPathName() },
          "cannot read the feed file " + aFolder.getFullPathName() + ": it is a folder" },
        { "verify with no signed feed file", { "verify", missing.getFullPathName(), key },
          "cannot read the signed feed file " + missing.getFullPathName() + ": it is missing" },
        { "verify with no key file", { "verify", feed.getFullPathName(), missingKey.getFullPathName() },
          "cannot read the key file " + missingKey.getFullPathName() + ": it is missing" },
        { "verify a signed feed beyond the cap", { "verify", oversized.getFullPathName(), key },
          "FAILED: the signed feed is 65537 bytes, 1 beyond the 65536-byte cap of the update check" },
        { "public with no key file", { "public", missingKey.getFullPathName() },
          "cannot read the key file " + missingKey.getFullPathName() + ": it is missing" },
    };
    for (const auto& c : cases)
    {
        // Cleared so that the check below reflects only this case's run.
        out.deleteFile();
        const auto run = feedsignApart (c.args);
        EXPECT_EQ (run.exitCode, 1u) << c.what;
        // Both streams are joined, so the message matches whichever stream the tool used.
        const auto said = (vellun::online::bytesAsText (run.standardOutput.getData(), run.standardOutput.getSize()) + run.standardError).trim();
        EXPECT_EQ (said, c.said) << c.what;
        EXPECT_FALSE (out.exists()) << c.what;
        EXPECT_FALSE (missing.exists() || missingKey.exists()) << c.what;
    }
}

// A file that does not reach the disk whole (a disk that fills while it is written; here a
// file-size limit on the tool's process) is reported, and nothing cut short is left in its place:
// no key file for the next keygen to refuse to overwrite, no signed feed over the old one.
TEST_F (FeedSigner, AFileCutShortIsReportedAndLeavesNothingCut)
{
    const auto feed = feedFile ("{\"product\":\"MORVAST-36\",\"latest\":\"1.0.2\"}");
    const auto out = folder->getChildFile ("kept.json");
    ASSERT_TRUE (out.replaceWithText ("the old signed feed"));
    const auto newKey = folder->getChildFile ("cut.key");
    const auto said = folder->getChildFile ("said.txt");

    // `target` is the file the run would write. `before` is what it must still hold afterwards, or
    // empty when it must not exist.
    struct Case { const char* what; juce::StringArray args; juce::File target; juce::String before; };
    const Case cases[] = {
        { "a new key pair", { "keygen", newKey.getFullPathName(), "1024" }, newKey, {} },
        { "a signed feed", { "sign", keyFile().getFullPathName(), feed.getFullPathName(), out.getFullPathName() }, out,
          "the old signed feed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The arguments are copied into owned strings before the run, so the lambda only takes
        // pointers into them; execv needs non-const char* and does no PATH search, so argv[0] is
        // the tool's full path.
        std::vector<std::string> args { MORVAST_FEEDSIGN };
        for (const auto& a : c.args)
            args.push_back (a.toStdString());
        // The lambda runs under a file-size limit of 200. Under that limit the key file and the
        // signed feed are cut short when written, while the tool's short messages still fit.
        const auto run = morvast::test::underFileSizeLimit (200, [&] (std::string& say) {
            // What the tool prints goes to a file, which it writes within the limit.
            const int fd = ::open (said.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2 (fd, 1);
            ::dup2 (fd, 2);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            ::execv (argv[0], argv.data());
            // Reached only when execv fails; the lambda then reports why with exit status 127.
            say = "the tool did not start";
            return 127;
        });
        EXPECT_EQ (run.exitCode, 1) << run.said;
        EXPECT_TRUE (said.loadFileAsString().contains ("cannot write")) << said.loadFileAsString();
        // The keygen case must leave no key file at all. The sign case must leave the old signed
        // feed unchanged, not a partial new one.
        if (c.before.isEmpty())
        {
            EXPECT_FALSE (c.target.exists());
        }
        else
        {
            EXPECT_EQ (c.target.loadFileAsString(), c.before);
        }
    }
}
