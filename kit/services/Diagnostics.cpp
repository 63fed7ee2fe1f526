#include "kit/services/Diagnostics.h"

#include "kit/services/Settings.h"

#include <chrono>
#include <thread>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace vellun::diagnostics
{
juce::String wrapperName (const juce::AudioProcessor& processor)
{
    const juce::String name = juce::AudioProcessor::getWrapperTypeDescription (processor.wrapperType);
    return name == "Undefined" ? juce::String ("CLAP") : name;
}

//==============================================================================
namespace
{
constexpr const char* logFileName = "morvast.log";
}

std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

// No settings folder, no log.
juce::File logFolder() { return settings::inFolder ("logs"); }

juce::File logFile() { return settings::inFolder (juce::String ("logs/") + logFileName); }

juce::String rotatedLogName (int n)
{
    const juce::String name (logFileName);
    return name.upToLastOccurrenceOf (".", false, false) + "." + juce::String (n) + "."
           + name.fromLastOccurrenceOf (".", false, false);
}

namespace
{
#if ! JUCE_WINDOWS
// Several processes (two hosts, or a host that runs each plug-in in a process of its own) write
// one log. Each line is appended with one write to a file opened in append mode, so it lands
// whole at the end wherever the others' lines went. The rotation, which renames the files, runs
// under an exclusive lock on the log folder (flock on the folder itself, so the folder holds no
// file of its own for it) together with the size check and the write, so two processes never
// both rotate past the same full log.
class FolderLock
{
public:
    explicit FolderLock (const juce::File& folder)
        : fd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd < 0)
            return;
        // Another process holds the lock only for one line; past about a second something is
        // wrong with it, and the line is appended without rotating.
        for (int attempt = 0; attempt < 10000; ++attempt)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                state = State::held;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
            {
                state = State::unsupported; // a file system without locks: rotate as one process would
                return;
            }
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    }

    ~FolderLock()
    {
        if (fd >= 0)
            ::close (fd); // releases the lock
    }

    bool mayRotate() const { return state != State::busy; }
    // No other process appends while it is held.
    bool held() const { return state == State::held; }

private:
    enum class State { held, busy, unsupported };
    const int fd;
    State state = State::busy;
};

// Appends the bytes with one write (a second one only for what a short write left). Opened
// without blocking, and only a regular file is written: a pipe in the file's place loses the line
// instead of stopping the caller. A line the file takes only in part (a disk that fills while it
// is written) is lost like any line that cannot be written, and its part is cut off again when no
// other process can have appended after it (`alone`: the folder's lock is held), so that the log
// keeps whole lines and the next line, once there is room, does not run on from a fragment.
// False when the file is there but the user may not open it (another account's log), else true.
bool appendToFile (const juce::File& file, const char* bytes, size_t size, bool alone)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno != EACCES && errno != EPERM;
    struct stat status {};
    if (::fstat (fd, &status) == 0 && S_ISREG (status.st_mode))
    {
        size_t left = size;
        while (left > 0)
        {
            const auto written = ::write (fd, bytes, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            bytes += written;
            left -= static_cast<size_t> (written);
        }
        if (left > 0 && left < size && alone)
            (void) ::ftruncate (fd, status.st_size);
    }
    ::close (fd);
    return true;
}
#else
struct FolderLock
{
    explicit FolderLock (const juce::File&) {}
    bool mayRotate() const { return true; }
    bool held() const { return true; }
};

bool appendToFile (const juce::File& file, const char* bytes, size_t size, bool)
{
    juce::FileOutputStream out (file, 16384);
    if (out.openedOk())
        out.write (bytes, size);
    return true;
}
#endif
} // namespace

void writeLog (const juce::String& text)
{
    const auto line = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S ")
                      + text.replaceCharacters ("\r\n", "  ") + "\n";
    const auto bytes = line.getNumBytesAsUTF8();

    const std::lock_guard<std::mutex> guard (logMutex());
    const auto folder = logFolder();
    if (folder == juce::File() || ! folder.createDirectory())
        return;

    const FolderLock folderLock (folder);
    const auto current = folder.getChildFile (logFileName);
    const auto rotate = [&] {
        // Oldest first; a file that is missing is simply not moved.
        folder.getChildFile (rotatedLogName (2)).deleteFile();
        folder.getChildFile (rotatedLogName (1)).moveFileTo (folder.getChildFile (rotatedLogName (2)));
        current.moveFileTo (folder.getChildFile (rotatedLogName (1)));
    };
    const auto currentSize = current.existsAsFile() ? current.getSize() : (juce::int64) 0;
    if (folderLock.mayRotate() && (juce::int64) bytes + currentSize > logSizeLimit)
        rotate();

    // A log that the user may not append to was left by another account (a session run as root
    // with the user's HOME): it moves down whole, as a full one does, and a new log of the
    // user's takes the line, so that the user's lines go on where support looks for them.
    if (! appendToFile (current, line.toRawUTF8(), bytes, folderLock.held()) && folderLock.mayRotate())
    {
        rotate();
        appendToFile (current, line.toRawUTF8(), bytes, folderLock.held());
    }
}

void writeLogFromHostThread (const juce::String& text)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        writeLog (text);
    else
        juce::MessageManager::callAsync ([text] { writeLog (text); });
}

//==============================================================================
juce::String privatePath (const juce::String& path)
{
    const auto separator = juce::String::charToString (juce::File::getSeparatorChar());
    const std::pair<juce::File::SpecialLocationType, juce::String> folders[] = {
        { juce::File::userApplicationDataDirectory, "%APPDATA%" },
        { juce::File::userDocumentsDirectory, "%USERPROFILE%" + separator + "Documents" },
        { juce::File::userHomeDirectory, "%USERPROFILE%" },
    };

    for (const auto& [location, placeholder] : folders)
    {
        // A home folder at the root ("/") makes "~/.config" the framework's "//.config": the
        // doubled separators are one, as they are to the file system.
        auto base = juce::File::getSpecialLocation (location).getFullPathName();
        while (base.contains (separator + separator))
            base = base.replace (separator + separator, separator);
        if (base.isEmpty() || path.length() < base.length()
            || ! path.substring (0, base.length()).equalsIgnoreCase (base))
            continue;

        // Only whole folder names count: "/home/ann" is not the beginning of "/home/anna/x".
        // A base that ends with its separator (the root) keeps it before the rest, so that the
        // placeholder is followed by one as it is for any other folder.
        const auto rest = path.substring (base.length());
        if (base.endsWith (separator))
            return rest.isEmpty() ? placeholder : placeholder + separator + rest;
        if (rest.isNotEmpty() && ! rest.startsWith (separator))
            continue;
        return placeholder + rest;
    }

    return path.fromLastOccurrenceOf (separator, false, false);
}

namespace
{
int busChannels (const juce::AudioProcessor& processor, bool isInput, int index)
{
    const auto* bus = processor.getBus (isInput, index);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}
} // namespace

juce::String layoutText (const juce::AudioProcessor& processor)
{
    const bool sidechain = processor.getBusCount (true) > 1 && processor.getBus (true, 1) != nullptr
                           && processor.getBus (true, 1)->isEnabled();
    return juce::String (busChannels (processor, true, 0)) + " in / " + juce::String (busChannels (processor, false, 0))
           + " out, sidechain " + (sidechain ? "on" : "off");
}

juce::StringArray systemLines (const juce::AudioProcessor& processor, int build)
{
    juce::StringArray lines;

    lines.add (juce::String ("MORVAST-36") + " 1.0.1 (build " + juce::String (build) + ", " + wrapperName (processor)
               + ", " + "64-bit" + ", built Nov 15 2026)");

    lines.add ("Host: " + juce::String (juce::PluginHostType().getHostDescription()));

    lines.add ("OS: " + juce::SystemStats::getOperatingSystemName() + " 64-bit");

    juce::String cpu ("CPU: ");
    cpu << juce::SystemStats::getCpuModel().trim() << ", " << juce::SystemStats::getNumPhysicalCpus() << " cores / "
        << juce::SystemStats::getNumCpus() << " threads";
    if (juce::SystemStats::hasAVX2())
        cpu << ", AVX2";
    cpu << "; RAM " << juce::String (juce::SystemStats::getMemorySizeInMegabytes() / 1024.0, 1) << " GB";
    lines.add (cpu);

    const double rate = processor.getSampleRate();
    const int latency = processor.getLatencySamples();
    juce::String audio ("Audio: ");
    audio << (rate > 0.0 ? juce::String (rate) + " Hz" : juce::String ("not playing"));
    audio << ", buffer " << processor.getBlockSize() << ", latency " << latency << " samples";
    if (rate > 0.0)
        audio << " (" << juce::String (latency * 1000.0 / rate, 2) << " ms)";
    if (processor.isNonRealtime())
        audio << ", offline render";
    lines.add (audio);

    lines.add ("Layout: " + layoutText (processor));

    return lines;
}

juce::StringArray pathLines()
{
    if (settings::folder() == juce::File())
        return { "Settings: not kept (the home or config folder is no absolute UTF-8 path)", "Log: not written" };
    return { "Settings: " + privatePath (settings::folder().getFullPathName()),
             "Log: " + privatePath (logFile().getFullPathName()) };
}
} // namespace vellun::diagnostics
