#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvast::test
{
// Entries a preset folder can hold that are no preset files, each named like one: a named pipe
// (opening it for reading waits for a writer), a folder, a link to nothing and a link to an
// endless device. Returns the pipe, which a stuck reader can be released from.
inline juce::File makeOddPresetEntries (const juce::File& folder)
{
    folder.createDirectory();
    const auto pipe = folder.getChildFile ("Pipe.morvast36");
    ::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600);
    folder.getChildFile ("X.morvast36").createDirectory();
    ::symlink (folder.getChildFile ("Nowhere.morvast36").getFullPathName().toRawUTF8(),
               folder.getChildFile ("Dangling.morvast36").getFullPathName().toRawUTF8());
    ::symlink ("/dev/zero", folder.getChildFile ("Zero.morvast36").getFullPathName().toRawUTF8());
    return pipe;
}

// Runs work on a thread of its own and tells whether it finished within the limit. When it did
// not, a reader stuck opening the pipe is released by opening the pipe's other end (as often as
// it takes), so a regression fails the test instead of hanging it.
inline bool finishesWithin (std::chrono::milliseconds limit, const juce::File& pipe, std::function<void()> work)
{
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker ([&] {
        work();
        done.set_value();
    });

    const bool inTime = finished.wait_for (limit) == std::future_status::ready;
    while (finished.wait_for (std::chrono::milliseconds (20)) != std::future_status::ready)
    {
        const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
    }
    worker.join();
    return inTime;
}

// A preset file name that is not UTF-8, as archives made on other systems or a damaged disk leave
// them: the stem's bytes (the extension follows). The framework reads each sequence that is no
// character as one U+FFFD, so such a file comes back under a name that is not its own, and its
// directory listing once wrote past the room of such a name. `twin` is the stem of a real file
// beside it whose name is that other reading (the U+FFFD form, or the character an encoded
// surrogate pair stands for), or empty.
struct NonUtf8Name
{
    const char* shape;
    std::string stem;
    std::string twin;
};

// Every shape of such a name, each in a stem long enough that a string sized by decoding it would
// be overrun by some forty bytes.
inline std::vector<NonUtf8Name> nonUtf8Names()
{
    const std::string tail (40, 'c');
    const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD
    return {
        { "an overlong NUL (C0 80)", "ab\xC0\x80" + tail, {} },
        { "an overlong NUL (C0 80) beside the file its U+FFFD form names", "ab\xC0\x80" + tail, "ab" + replacement + tail },
        { "an overlong NUL in three bytes (E0 80 80)", "ab\xE0\x80\x80" + tail, {} },
        { "a five-byte form (F8 88 80 80 80)", "ab\xF8\x88\x80\x80\x80" + tail, {} },
        { "a four-byte lead cut short (F0 93)", "ab\xF0\x93" + tail, {} },
        { "a continuation byte alone (80)", "ab\x80" + tail, {} },
        { "a byte UTF-8 never uses (FF)", "ab\xFF" + tail, {} },
        { "an encoded lone surrogate (ED A0 80), which the framework keeps", "ab\xED\xA0\x80" + tail, {} },
        { "an encoded surrogate pair beside the file of the character it stands for",
          "ab\xED\xA0\xBD\xED\xB8\x80" + tail, "ab\xF0\x9F\x98\x80" + tail },
    };
}

// Files written under names given as raw bytes, which a juce::File cannot name, each removed
// again when this goes (the framework's own recursive delete cannot name them either).
class RawNamedFiles
{
public:
    RawNamedFiles() = default;
    RawNamedFiles (const RawNamedFiles&) = delete;
    RawNamedFiles& operator= (const RawNamedFiles&) = delete;
    ~RawNamedFiles()
    {
        for (const auto& path : paths)
            ::unlink (path.c_str());
    }

    // Writes the bytes into the folder's entry of that raw name; false when it could not.
    bool write (const juce::File& folder, const std::string& name, const juce::MemoryBlock& bytes)
    {
        const auto path = folder.getFullPathName().toStdString() + "/" + name;
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        paths.push_back (path);
        const bool written = ::write (fd, bytes.getData(), bytes.getSize()) == static_cast<ssize_t> (bytes.getSize());
        return ::close (fd) == 0 && written;
    }

    // True when the entry of that raw name is still a file holding exactly these bytes.
    static bool holds (const juce::File& folder, const std::string& name, const juce::MemoryBlock& bytes)
    {
        const auto path = folder.getFullPathName().toStdString() + "/" + name;
        const int fd = ::open (path.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        std::string read (bytes.getSize() + 1, '\0');
        const auto got = ::read (fd, read.data(), read.size());
        ::close (fd);
        return got == static_cast<ssize_t> (bytes.getSize()) && std::memcmp (read.data(), bytes.getData(), bytes.getSize()) == 0;
    }

private:
    std::vector<std::string> paths;
};
} // namespace morvast::test
