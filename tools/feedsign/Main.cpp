// morvast-feedsign: the maker's side of the signed update feed.
//
//   morvast-feedsign keygen <key file> [bits]      make a key pair (default 2048 bits) and write it
//                                                  to a new key file; prints the public key
//   morvast-feedsign public <key file>             prints the public key of a key file
//   morvast-feedsign sign <key file> <feed.json> [<signed.json>]
//                                                  signs a feed; writes the signed feed to the
//                                                  given file or to standard output
//   morvast-feedsign verify <signed.json> [<key file or public key text>]
//                                                  checks a signed feed against the given key, by
//                                                  default the key compiled into the plug-in
//
// The key file holds two lines, "public <exponent>,<modulus>" and "private <exponent>,<modulus>"
// (hexadecimal, as juce::RSAKey writes them). Keep it out of every repository: whoever has it can
// announce updates to every installed plug-in.
#include "kit/online/Fetch.h"
#include "kit/online/UpdateChecker.h"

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

// A feed file's bytes as the plug-in receives a feed's body: not decoded, so that what is signed
// and verified here is what the update check reads.
juce::String feedFileText (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return vellun::online::bytesAsText (bytes.getData(), bytes.getSize());
}

bool readKeyFile (const juce::File& file, juce::RSAKey& publicKey, juce::RSAKey& privateKey)
{
    juce::StringArray lines;
    file.readLines (lines);
    for (const auto& line : lines)
    {
        const auto kind = line.upToFirstOccurrenceOf (" ", false, false);
        const auto value = line.fromFirstOccurrenceOf (" ", false, false).trim();
        if (kind == "public")
            publicKey = juce::RSAKey (value);
        else if (kind == "private")
            privateKey = juce::RSAKey (value);
    }
    return publicKey.isValid() && privateKey.isValid();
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
        juce::FileOutputStream out (keyFile);
        if (! out.openedOk() || ! out.writeText (text, false, false, "\n"))
        {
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
    if (! readKeyFile (keyFile, publicKey, privateKey))
    {
        std::cerr << "no key pair in " << keyFile.getFullPathName() << "\n";
        return 1;
    }
    juce::String failure;
    const auto signedText = vellun::online::signFeedText (feedFileText (feedFile), privateKey, &failure);
    if (signedText.isEmpty())
    {
        std::cerr << "cannot sign " << feedFile.getFullPathName() << ": " << failure << "\n";
        return 1;
    }
    // Never hand out a feed that the plug-in would refuse.
    if (! vellun::online::parseSignedJson (signedText, publicKey).isObject())
    {
        std::cerr << "the signed feed does not verify with the key file's public key\n";
        return 1;
    }
    if (outPath.isEmpty())
    {
        std::cout << signedText << "\n";
        return 0;
    }
    if (! argumentFile (outPath).replaceWithText (signedText + "\n"))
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
        juce::RSAKey privateKey;
        if (argumentFile (keyArgument).existsAsFile())
            readKeyFile (argumentFile (keyArgument), key, privateKey);
        else
            key = juce::RSAKey (keyArgument);
    }
    const auto feed = vellun::online::parseSignedJson (feedFileText (feedFile), key);
    if (! feed.isObject())
    {
        std::cout << "FAILED: not a JSON object signed with this key\n";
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
        if (! readKeyFile (argumentFile (args[1]), publicKey, privateKey))
            return 1;
        std::cout << publicKey.toString() << "\n";
        return 0;
    }
    if (command == "sign" && (args.size() == 3 || args.size() == 4))
        return sign (argumentFile (args[1]), argumentFile (args[2]), args[3]);
    if (command == "verify" && (args.size() == 2 || args.size() == 3))
        return verify (argumentFile (args[1]), args[2]);
    return usage();
}
