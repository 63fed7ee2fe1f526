// morvast-feedsign: the maker's side of the signed update feed.
//
//   morvast-feedsign keygen <key file> [bits]      make a key pair (default 2048 bits) and write it
//                                                  to a new key file; prints the public key
//   morvast-feedsign public <key file>             prints the public key of a key file
//   morvast-feedsign sign <key file> <feed.json> [<signed.json>]
//                                                  signs a feed; writes the signed feed to the
//                                                  given file or to standard output, only as bytes
//                                                  the update check reads as the feed (the line end
//                                                  counted against its body cap)
//   morvast-feedsign verify <signed.json> [<key file or public key text>]
//                                                  checks a signed feed against the given key, by
//                                                  default the key compiled into the plug-in
//
// The key file holds two lines, "public <exponent>,<modulus>" and "private <exponent>,<modulus>"
// (hexadecimal, as juce::RSAKey writes them). Keep it out of every repository: whoever has it can
// announce updates to every installed plug-in.
#include "kit/online/Fetch.h"
#include "kit/online/UpdateChecker.h"

#include <cstdio>
#include <iostream>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/stat.h>
#endif

namespace
{
int usage()
{
    std::cerr << "usage: morvast-feedsign keygen <key file> [bits]\n"
                 "       morvast-feedsign public <key file>\n"
                 "       morvast-feedsign sign <key file> <feed.json> [<signed.json>]\n"
                 "       morvast-feedsign verify <signed.json> [<key file or public key text>]\n";
    return 2;
}

juce::File argumentFile (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Why a file's bytes cannot be had ("it is missing", "it is a folder", "it cannot be read: ..."),
// or empty text with all of them in `bytes`.
juce::String readWholeFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    if (file.isDirectory())
        return "it is a folder";
    if (! file.exists())
        return "it is missing";
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return "it cannot be read: " + in.getStatus().getErrorMessage();
    bytes.reset();
    in.readIntoMemoryBlock (bytes);
    if (in.getStatus().failed())
        return "it cannot be read: " + in.getStatus().getErrorMessage();
    return {};
}

// The keys a key file holds. False, with what to tell the user in `failure`, when the file cannot
// be read or holds no public key (and no private key too when `needPrivate`).
bool readKeyFile (const juce::File& file, juce::RSAKey& publicKey, juce::RSAKey& privateKey, bool needPrivate,
                  juce::String& failure)
{
    juce::MemoryBlock bytes;
    if (const auto problem = readWholeFile (file, bytes); problem.isNotEmpty())
    {
        failure = "cannot read the key file " + file.getFullPathName() + ": " + problem;
        return false;
    }
    const auto lines = juce::StringArray::fromLines (juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()));
    for (const auto& line : lines)
    {
        const auto kind = line.upToFirstOccurrenceOf (" ", false, false);
        const auto value = line.fromFirstOccurrenceOf (" ", false, false).trim();
        if (kind == "public")
            publicKey = juce::RSAKey (value);
        else if (kind == "private")
            privateKey = juce::RSAKey (value);
    }
    if (! publicKey.isValid() || (needPrivate && ! privateKey.isValid()))
    {
        failure = (needPrivate ? "no key pair in " : "no public key in ") + file.getFullPathName();
        return false;
    }
    return true;
}

// Whether the argument is a key as text: two hexadecimal numbers joined by a comma.
bool isKeyText (const juce::String& text)
{
    const auto first = text.upToFirstOccurrenceOf (",", false, false);
    const auto second = text.fromFirstOccurrenceOf (",", false, false);
    return first.isNotEmpty() && second.isNotEmpty() && first.containsOnly ("0123456789abcdefABCDEF")
           && second.containsOnly ("0123456789abcdefABCDEF");
}

juce::String beyondTheCap (size_t size)
{
    return juce::String ((juce::int64) size) + " bytes, " + juce::String ((juce::int64) (size - (size_t) vellun::online::maxBodyBytes))
           + " beyond the " + juce::String (vellun::online::maxBodyBytes) + "-byte cap of the update check";
}

// Why the plug-in's update check would not read these bytes, as it receives them, as the given
// feed signed with the public key; empty text when it would. The bytes go through the fetch's
// body cap and the check's reader, as a feed's body does.
juce::String refusalOfCheck (const juce::MemoryBlock& bytes, const juce::RSAKey& publicKey, const juce::var& feed)
{
    const auto received = vellun::online::bodyText (bytes.getData(), bytes.getSize());
    if (received.isEmpty() && bytes.getSize() > (size_t) vellun::online::maxBodyBytes)
        return "the signed feed with its line end is " + beyondTheCap (bytes.getSize());
    juce::String failure;
    const auto read = vellun::online::parseSignedJson (received, publicKey, &failure);
    if (! read.isObject())
        return "the signed feed does not verify with the key file's public key: " + failure;
    juce::String where;
    if (! vellun::online::sameJsonValue (vellun::online::unsignedFeed (read), feed, &where))
        return "the signed feed does not read back as the feed (it differs at \"" + where + "\")";
    return {};
}

int keygen (const juce::File& keyFile, int bits)
{
    if (keyFile.exists())
    {
        std::cerr << "refusing to overwrite " << keyFile.getFullPathName() << "\n";
        return 1;
    }
    if (bits < 1024)
    {
        std::cerr << "use at least 1024 bits\n";
        return 2;
    }
    const auto pair = vellun::online::makeFeedKeyPair (bits);
    const auto text = "public " + pair.publicKey.toString() + "\nprivate " + pair.privateKey.toString() + "\n";
    // The file is made readable by its owner only before the private key goes into it.
    if (! keyFile.create())
    {
        std::cerr << "cannot write " << keyFile.getFullPathName() << "\n";
        return 1;
    }
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    ::chmod (keyFile.getFullPathName().toRawUTF8(), 0600);
   #endif
    {
        // The stream holds the text until the flush: only the status after it tells whether the
        // key reached the disk whole. A key written in part is no key, and it would stop the next
        // keygen; it goes.
        juce::FileOutputStream out (keyFile);
        if (! out.openedOk() || ! out.writeText (text, false, false, "\n") || (out.flush(), out.getStatus().failed()))
        {
            keyFile.deleteFile();
            std::cerr << "cannot write " << keyFile.getFullPathName() << "\n";
            return 1;
        }
    }
    std::cout << pair.publicKey.toString() << "\n";
    return 0;
}

int sign (const juce::File& keyFile, const juce::File& feedFile, const juce::String& outPath)
{
    juce::RSAKey publicKey, privateKey;
    juce::String failure;
    if (! readKeyFile (keyFile, publicKey, privateKey, true, failure))
    {
        std::cerr << failure << "\n";
        return 1;
    }
    juce::MemoryBlock feedBytes;
    if (const auto problem = readWholeFile (feedFile, feedBytes); problem.isNotEmpty())
    {
        std::cerr << "cannot read the feed file " << feedFile.getFullPathName() << ": " << problem << "\n";
        return 1;
    }
    // The feed file's bytes as the plug-in receives a feed's body: not decoded, so that what is
    // signed here is what the update check reads.
    const auto feedText = vellun::online::bytesAsText (feedBytes.getData(), feedBytes.getSize());
    const auto signedText = vellun::online::signFeedText (feedText, privateKey, &failure);
    if (signedText.isEmpty())
    {
        std::cerr << "cannot sign " << feedFile.getFullPathName() << ": " << failure << "\n";
        return 1;
    }
    juce::String unreadable;
    const auto feed = vellun::online::readJsonObject (feedText, vellun::online::maxFeedNesting, unreadable);

    // The exact bytes to hand out: the signed text and a line end, CR LF in a file and LF on
    // standard output. The line end is part of the body the check receives, so it counts against
    // the body cap; and nothing goes out that the check would not read as the feed.
    const bool toFile = outPath.isNotEmpty();
    juce::MemoryOutputStream text;
    text.write (signedText.toRawUTF8(), signedText.getNumBytesAsUTF8());
    text.write (toFile ? "\r\n" : "\n", toFile ? 2 : 1);
    const auto bytes = text.getMemoryBlock();
    if (const auto refusal = refusalOfCheck (bytes, publicKey, feed); refusal.isNotEmpty())
    {
        std::cerr << "cannot sign " << feedFile.getFullPathName() << ": " << refusal << "\n";
        return 1;
    }

    if (! toFile)
    {
        if (std::fwrite (bytes.getData(), 1, bytes.getSize(), stdout) != bytes.getSize() || std::fflush (stdout) != 0)
        {
            std::cerr << "cannot write the signed feed to standard output\n";
            return 1;
        }
        return 0;
    }

    // Written beside the target first and read back from there: what the file will hold is checked
    // as the update check would read it before it takes the target's place.
    const auto target = argumentFile (outPath);
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getSize()) || (out.flush(), out.getStatus().failed()))
        {
            std::cerr << "cannot write " << outPath << "\n";
            return 1;
        }
    }
    juce::MemoryBlock writtenBytes;
    if (const auto problem = readWholeFile (temporary.getFile(), writtenBytes); problem.isNotEmpty())
    {
        std::cerr << "cannot write " << outPath << ": what was written cannot be read back (" << problem << ")\n";
        return 1;
    }
    if (const auto refusal = refusalOfCheck (writtenBytes, publicKey, feed); refusal.isNotEmpty())
    {
        std::cerr << "cannot write " << outPath << ": as written, " << refusal << "\n";
        return 1;
    }
    if (! temporary.overwriteTargetFileWithTemporary())
    {
        std::cerr << "cannot write " << outPath << "\n";
        return 1;
    }
    return 0;
}

int verify (const juce::File& feedFile, const juce::String& keyArgument)
{
    auto key = vellun::online::builtInFeedKey();
    if (keyArgument.isNotEmpty())
    {
        const auto keyFile = argumentFile (keyArgument);
        if (keyFile.exists() || ! isKeyText (keyArgument))
        {
            juce::RSAKey privateKey;
            juce::String failure;
            if (! readKeyFile (keyFile, key, privateKey, false, failure))
            {
                std::cerr << failure << "\n";
                return 1;
            }
        }
        else
        {
            key = juce::RSAKey (keyArgument);
        }
    }
    juce::MemoryBlock bytes;
    if (const auto problem = readWholeFile (feedFile, bytes); problem.isNotEmpty())
    {
        std::cerr << "cannot read the signed feed file " << feedFile.getFullPathName() << ": " << problem << "\n";
        return 1;
    }
    // Read as the update check reads a body of these bytes.
    if (bytes.getSize() > (size_t) vellun::online::maxBodyBytes)
    {
        std::cout << "FAILED: the signed feed is " << beyondTheCap (bytes.getSize()) << "\n";
        return 1;
    }
    juce::String failure;
    const auto feed = vellun::online::parseSignedJson (vellun::online::bodyText (bytes.getData(), bytes.getSize()), key, &failure);
    if (! feed.isObject())
    {
        std::cout << "FAILED: not a JSON object signed with this key: " << failure << "\n";
        return 1;
    }
    std::cout << "OK: " << feed.getProperty ("product", {}).toString() << " "
              << feed.getProperty ("latest", {}).toString() << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.isEmpty())
        return usage();

    const auto command = args[0];
    if (command == "keygen" && (args.size() == 2 || args.size() == 3))
        return keygen (argumentFile (args[1]), args.size() == 3 ? args[2].getIntValue() : 2048);
    if (command == "public" && args.size() == 2)
    {
        juce::RSAKey publicKey, privateKey;
        juce::String failure;
        if (! readKeyFile (argumentFile (args[1]), publicKey, privateKey, true, failure))
        {
            std::cerr << failure << "\n";
            return 1;
        }
        std::cout << publicKey.toString() << "\n";
        return 0;
    }
    if (command == "sign" && (args.size() == 3 || args.size() == 4))
        return sign (argumentFile (args[1]), argumentFile (args[2]), args[3]);
    if (command == "verify" && (args.size() == 2 || args.size() == 3))
        return verify (argumentFile (args[1]), args[2]);
    return usage();
}
