#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
} // namespace morvast::test
