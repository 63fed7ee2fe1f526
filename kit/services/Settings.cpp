#include "kit/services/Settings.h"

#include "kit/services/Diagnostics.h"
#include "kit/services/TextRules.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_map>

#if JUCE_LINUX || JUCE_BSD
 #include <pwd.h>
 #include <unistd.h>
#endif
#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstdio>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
#endif

namespace vellun::settings
{
namespace
{
juce::CriticalSection& lock()
{
    static juce::CriticalSection section;
    return section;
}

std::unique_ptr<SharedPropertiesFile> instance;
bool releaserRegistered = false;

// Another process holds the file only for one read and one write; after this long something is
// wrong with it, and the change is not written (it stays in memory, and the next change tries
// again) rather than written over a write of that process.
constexpr int fileLockTimeoutMs = 2000;

#if ! JUCE_WINDOWS
// The errors of flock that say that the file system keeps no locks: ENOLCK on an NFS home whose
// lock daemon is not running, EOPNOTSUPP or EINVAL on some network and FUSE file systems.
bool fileSystemKeepsNoLocks (int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL; }

// Opens the lock file, making it when it is missing. A lock file that another account made and
// lets be read (two accounts that share the folder) is opened for reading: an exclusive flock
// needs no more on a local file system. -1 and errno when it cannot be opened.
int openLockFile (const char* path, bool& readOnly)
{
    readOnly = false;
    const int fd = ::open (path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0 || (errno != EACCES && errno != EPERM))
        return fd;
    const int error = errno;
    const int reading = ::open (path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (reading < 0)
    {
        errno = error;
        return -1;
    }
    readOnly = true;
    return reading;
}

// Takes the exclusive lock on the open file, waiting for another holder until `end`: 0, or the
// error (EWOULDBLOCK when another holder kept it until then).
int lockUntil (int fd, juce::uint32 end)
{
    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR)
            return error;
        if (juce::Time::getMillisecondCounter() >= end)
            return EWOULDBLOCK;
        juce::Thread::sleep (5);
    }
}

// Whether the path names the open file still (no other process has replaced it since it was opened).
bool stillAt (int fd, const char* path)
{
    struct stat opened {}, named {};
    return ::fstat (fd, &opened) == 0 && ::lstat (path, &named) == 0 && opened.st_dev == named.st_dev
           && opened.st_ino == named.st_ino;
}

// The inter-process lock of a settings file: an exclusive lock on a hidden file beside it, in the
// settings folder, where only the user can make files; in a shared temporary folder another
// account could make and hold it first. No settings file or preset takes its name (".lock" is no
// settings file's extension, and presets lie in their own folder).
//
// A lock file the user cannot open, in the user's own folder, was left by another account: a
// session run as root with the user's HOME (sudo -E, su without "-") leaves it as root's. It is
// replaced by a new one, made and locked under a temporary name first and then exchanged with it
// in one step, so that the name is never missing and a process that opens it finds the new file
// locked. The file that the exchange took out of the name is unlinked; when it is one the user can
// open (another process of the user replaced the old one first, and may hold it), its lock is
// waited for before, so that no two processes ever hold the lock of the name at once. A process
// holds the lock only when the name still gives the file it locked; otherwise it opens the name
// again. On a file system that keeps no locks the store writes without one, as the log does.
//
// The lock that cannot be had otherwise (the file cannot be made, opened or replaced, or another
// process holds it past the timeout) is not held, and the caller writes nothing. A lock the store
// holds already (a change made inside edit()) is held again without a second lock on the file,
// which the first would refuse.
struct ScopedFileLock
{
    ScopedFileLock (const juce::File& lockFile, juce::String& why, bool& heldByStore) : storeHolds (heldByStore)
    {
        if (storeHolds)
        {
            held = true;
            return;
        }
        if (const auto made = lockFile.getParentDirectory().createDirectory(); made.failed())
        {
            why = "its folder could not be made: " + made.getErrorMessage();
            return;
        }
        const auto path = lockFile.getFullPathName().toStdString();
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) fileLockTimeoutMs;
        for (int replaced = 0;;)
        {
            bool readOnly = false;
            fd = openLockFile (path.c_str(), readOnly);
            int openError = fd < 0 ? errno : 0;
            int lockError = fd < 0 ? 0 : lockUntil (fd, end);
            const bool cannotUse = openError == EACCES || openError == EPERM || (readOnly && lockError == EBADF);
            if (cannotUse && replaced++ < 3)
            {
                const juce::String problem (std::strerror (openError != 0 ? openError : lockError));
                closeFile();
                fd = replace (path, end, openError, lockError);
                if (fd >= 0)
                    replacedBecause = problem;
                else if (openError != 0)
                {
                    why = "the lock file could not be opened (" + problem + ") nor replaced: " + juce::String (std::strerror (openError));
                    return;
                }
            }
            if (openError != 0)
            {
                why = "the lock file could not be opened: " + juce::String (std::strerror (openError));
                return;
            }
            if (fileSystemKeepsNoLocks (lockError))
            {
                withoutLock = std::strerror (lockError);
                closeFile();
                held = storeHolds = owner = true;
                return;
            }
            if (lockError == EWOULDBLOCK)
            {
                why = "another process held its lock for more than " + juce::String (fileLockTimeoutMs) + " ms";
                closeFile();
                return;
            }
            if (lockError != 0)
            {
                why = "the lock file could not be locked: " + juce::String (std::strerror (lockError));
                closeFile();
                return;
            }
            if (stillAt (fd, path.c_str()))
            {
                held = storeHolds = owner = true;
                return;
            }
            // Another process replaced the file after it was opened here: the name's file is the lock.
            closeFile();
            if (juce::Time::getMillisecondCounter() >= end)
            {
                why = "another process held its lock for more than " + juce::String (fileLockTimeoutMs) + " ms";
                return;
            }
        }
    }

    ~ScopedFileLock()
    {
        if (owner)
            storeHolds = false;
        closeFile(); // releases the lock
    }

    ScopedFileLock (const ScopedFileLock&) = delete;
    ScopedFileLock& operator= (const ScopedFileLock&) = delete;

    bool& storeHolds;
    int fd = -1;
    bool held = false, owner = false;
    juce::String replacedBecause; // why a lock file was replaced, when it was
    juce::String withoutLock;     // why the file system gave no lock, when it gave none

private:
    void closeFile()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    // Puts a new lock file, locked here, in the name's place: its descriptor, or -1 with the
    // error of the step that failed (openError, or lockError when the new file could not be
    // locked: a file system that keeps no locks; the name then keeps its file).
    static int replace (const std::string& path, juce::uint32 end, int& openError, int& lockError)
    {
        openError = lockError = 0;
        // A name of this process's own (forked processes share the random state).
        std::string temporary;
        int made = -1;
        for (int attempt = 0; made < 0 && attempt < 100; ++attempt)
        {
            temporary = path + "." + std::to_string (::getpid()) + "-"
                        + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).toStdString();
            made = ::open (temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
            if (made < 0 && errno != EEXIST)
                break;
        }
        if (made < 0)
        {
            openError = errno;
            return -1;
        }
        if (::flock (made, LOCK_EX | LOCK_NB) != 0)
        {
            lockError = errno;
            ::close (made);
            ::unlink (temporary.c_str());
            return -1;
        }
        if (::renameat2 (AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
        {
            // The file taken out of the name: one of the user's is waited for (its holder
            // finishes first, within the lock's timeout), then it goes.
            bool readOnly = false;
            const int out = openLockFile (temporary.c_str(), readOnly);
            if (out >= 0)
            {
                (void) lockUntil (out, end);
                ::close (out);
            }
            ::unlink (temporary.c_str());
            return made;
        }
        // A file system that cannot exchange names (or a name gone meanwhile): the new file
        // replaces whatever the name gives.
        if ((errno == EINVAL || errno == ENOSYS || errno == ENOENT) && ::rename (temporary.c_str(), path.c_str()) == 0)
            return made;
        openError = errno;
        ::close (made);
        ::unlink (temporary.c_str());
        return -1;
    }
};
#else
struct ScopedFileLock
{
    ScopedFileLock (const juce::File& lockFile, juce::String& why, bool&)
        : lock ("morvast36-settings-" + juce::String::toHexString (lockFile.getFullPathName().hashCode64())),
          held (lock.enter (fileLockTimeoutMs))
    {
        if (! held)
            why = "the lock could not be taken";
    }
    ~ScopedFileLock()
    {
        if (held)
            lock.exit();
    }

    juce::InterProcessLock lock;
    const bool held;
    juce::String replacedBecause, withoutLock; // never on this system
};
#endif

// Deletes the store when the framework runs its shut-down list; the store's destructor writes
// anything still unsaved. A later call of properties() builds a new store from the file.
struct Releaser final : juce::DeletedAtShutdown
{
    ~Releaser() override
    {
        const juce::ScopedLock sl (lock());
        instance.reset();
        releaserRegistered = false;
    }
};
} // namespace

juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "settings";
    o.filenameSuffix = ".xml";
    o.folderName = "Vellun DSP/MORVAST-36";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 0;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
// Bytes the system hands over as a path, as text: only when they are UTF-8 by the strict rules.
// A framework string of other bytes holds a U+FFFD for each broken sequence, and so names
// another path.
std::optional<juce::String> pathText (const char* bytes)
{
    const auto text = text::strictUtf8 (bytes);
    if (! text.has_value())
        return std::nullopt;
    return juce::String::fromUTF8 (text->data(), (int) text->size());
}

// Bytes that name a folder: an absolute path, never one taken relative to the working directory
// or a "~" to be expanded again; null otherwise.
const char* absolutePath (const char* bytes) { return bytes != nullptr && bytes[0] == '/' ? bytes : nullptr; }

// The bytes of the home folder's path where the framework finds it: HOME when it is set, else the
// user's entry in the password database; null when that names no absolute path (empty, relative,
// a "~" left unexpanded) or nothing.
const char* homeBytes()
{
    if (const char* home = std::getenv ("HOME"))
        return absolutePath (home);
    if (const auto* entry = ::getpwuid (::getuid()))
        return absolutePath (entry->pw_dir);
    return nullptr;
}

// The bytes of the home folder that a path starting with "~" stands for ("~" or "~/..." the
// user's own, "~name/..." that user's), as the framework expands it; null when there is none.
const char* homeBytesOf (const char* path)
{
    if (path[1] == 0 || path[1] == '/')
        return homeBytes();
    const char* end = std::strchr (path, '/');
    const std::string user (path + 1, end != nullptr ? (size_t) (end - path - 1) : std::strlen (path + 1));
    const auto* entry = ::getpwnam (user.c_str());
    return entry != nullptr ? absolutePath (entry->pw_dir) : nullptr;
}
} // namespace
#endif

juce::File file()
{
    const auto o = options();
   #if JUCE_LINUX || JUCE_BSD
    // The XDG config folder: XDG_CONFIG_HOME when it names an absolute path (a leading "~" counts,
    // as the framework expands it), else ~/.config. The environment's bytes are read here rather
    // than as a framework string, so that a folder whose path is not UTF-8 is never taken for
    // another, and a home folder that is no absolute path names none (not one at the root or in
    // the host's working directory): then no folder is named, and nothing is read or written.
    std::optional<juce::File> base;
    const char* xdg = std::getenv ("XDG_CONFIG_HOME");
    if (xdg != nullptr && (xdg[0] == '/' || xdg[0] == '~'))
    {
        // A leading "~" stands for a home folder, which must be named, and by UTF-8, as well.
        const char* home = xdg[0] == '~' ? homeBytesOf (xdg) : nullptr;
        if (const auto text = pathText (xdg); text.has_value() && (xdg[0] == '/' || (home != nullptr && pathText (home).has_value())))
            base = juce::File (*text);
    }
    else if (const char* home = homeBytes())
    {
        if (const auto text = pathText (home))
            base = juce::File (*text).getChildFile (".config");
    }
    if (! base.has_value())
        return {};
    return base->getChildFile (o.folderName).getChildFile (o.applicationName + o.filenameSuffix);
   #else
    return o.getDefaultFile();
   #endif
}

juce::File folder() { return file().getParentDirectory(); }

juce::File inFolder (const juce::String& relativePath)
{
    const auto settingsFolder = folder();
    return settingsFolder == juce::File() ? juce::File() : settingsFolder.getChildFile (relativePath);
}

juce::PropertiesFile& properties()
{
    const juce::ScopedLock sl (lock());
    if (instance == nullptr)
        instance = std::make_unique<SharedPropertiesFile> (file(), options());

    if (! releaserRegistered && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        new Releaser();
        releaserRegistered = true;
    }
    return *instance;
}

juce::File currentFolder()
{
    properties();
    return instance->settingsFile().getParentDirectory();
}

void edit (const std::function<void (juce::PropertiesFile&)>& change)
{
    properties();
    // The store stays alive: only the shut-down list releases it, on the message thread.
    instance->edit (change);
}

//==============================================================================
namespace
{
// The framework's XML properties format.
constexpr const char* rootTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

using Values = std::unordered_map<juce::String, juce::String>;

// What reading a settings file found.
struct FileRead
{
    // unreadable: read whole, and no settings file (or no regular file, or beyond the limits);
    // notReadNow: a settings file's place holds a regular file within the limits, which could not
    // be opened or read at this moment (a failing disk, a network home gone stale, no permission
    // to read it): nothing says that it is damaged.
    enum class Outcome { read, missing, unreadable, notReadNow } outcome;
    Values values;
    juce::String problem; // why it could not be read
};

FileRead cannotRead (const juce::String& problem) { return { FileRead::Outcome::unreadable, {}, problem }; }

// The values of a settings file's text, or nothing (and why, in `problem`) when it cannot be read.
std::optional<Values> readValues (const juce::String& text, juce::String& problem)
{
    auto document = xml::readDocument (text, fileLimits, { nameAttribute, valueAttribute });
    if (! document.has_value())
    {
        problem = "damaged, or beyond what a settings file holds";
        return std::nullopt;
    }
    // Tags match in any letter case, as the framework matches them.
    if (! document->root.tag.equalsIgnoreCase (rootTag))
    {
        problem = "not a settings file";
        return std::nullopt;
    }

    // A value that appears twice counts with its last value, as the framework reads it. A value
    // written as XML (as the framework does for text that parses as XML) comes back as that
    // XML's text, as the framework reads it.
    Values values;
    for (auto& e : document->children)
        if (e.tag.equalsIgnoreCase (valueTag) && e.values[0].isNotEmpty())
            values[e.values[0]] = e.content.has_value() ? std::move (*e.content) : e.values[1];
    return values;
}

FileRead readSettings (const juce::File& file)
{
    if (! file.exists())
        return { FileRead::Outcome::missing, {}, {} };
    errno = 0;
    const auto text = xml::readTextFile (file, fileLimits.maxBytes);
    if (! text.has_value())
    {
        const int error = errno;
        auto why = xml::whyNotRead (file, fileLimits.maxBytes);
        if (! file.exists())
            return { FileRead::Outcome::missing, {}, {} };
       #if ! JUCE_WINDOWS
        struct stat info {};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
            && (juce::int64) info.st_size <= fileLimits.maxBytes)
            return { FileRead::Outcome::notReadNow, {}, error != 0 ? juce::String (std::strerror (error)) : why };
       #else
        if (file.existsAsFile() && file.getSize() <= fileLimits.maxBytes)
            return { FileRead::Outcome::notReadNow, {}, why };
       #endif
        return cannotRead (why);
    }
    juce::String problem;
    auto values = readValues (*text, problem);
    if (! values.has_value())
        return cannotRead (problem);
    return { FileRead::Outcome::read, std::move (*values), {} };
}

// The values in key order (the order the file keeps them in).
juce::StringPairArray toArray (const Values& values)
{
    juce::StringPairArray array (options().ignoreCaseOfKeyNames);
    array.addMap (std::map<juce::String, juce::String> (values.begin(), values.end()));
    return array;
}

Values toMap (const juce::StringPairArray& array)
{
    Values map;
    map.reserve ((size_t) array.size());
    for (int i = 0; i < array.size(); ++i)
        map.emplace (array.getAllKeys()[i], array.getAllValues()[i]);
    return map;
}

juce::String shown (const juce::File& file) { return diagnostics::privatePath (file.getFullPathName()); }
} // namespace

std::optional<juce::StringPairArray> readFile (const juce::File& file)
{
    const auto read = readSettings (file);
    if (read.outcome != FileRead::Outcome::read)
        return std::nullopt;
    return toArray (read.values);
}

juce::Result writeFile (const juce::File& file, const juce::StringPairArray& values)
{
    // Every value is written as text, whatever it looks like, so the file stays flat.
    juce::XmlElement root (rootTag);
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = root.createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);
        e->setAttribute (valueAttribute, values.getAllValues()[i]);
    }

    // What readFile would refuse is not written.
    if (values.size() > maxKeys)
        return juce::Result::fail (juce::String (values.size()) + " values, more than the " + juce::String (maxKeys)
                                   + " the file holds");
    const auto text = root.toString();
    const auto bytes = text.getNumBytesAsUTF8();
    if ((juce::int64) bytes > fileLimits.maxBytes)
        return juce::Result::fail (juce::String (bytes) + " bytes as written, more than the "
                                   + juce::String (fileLimits.maxBytes) + " the file holds");
    // The text is read back as a reader will read it: every value must come back as it is.
    juce::String problem;
    const auto readBack = readValues (text, problem);
    if (! readBack.has_value())
        return juce::Result::fail ("more than " + juce::String (fileLimits.maxReferences)
                                   + " characters written as references, more than the file holds");
    for (int i = 0; i < values.size(); ++i)
    {
        const auto& key = values.getAllKeys()[i];
        const auto found = readBack->find (key);
        if (found == readBack->end() || found->second != values.getAllValues()[i])
            return juce::Result::fail ("the value of \"" + key + "\" would not read back as it is");
    }

    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
        return juce::Result::fail ("its folder could not be made: " + made.getErrorMessage());
    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return juce::Result::fail ("a new file could not be made beside it: " + out.getStatus().getErrorMessage());
        const bool wrote = out.write (text.toRawUTF8(), bytes);
        out.flush();
        if (! wrote || out.getStatus().failed())
            return juce::Result::fail ("writing failed: " + out.getStatus().getErrorMessage());
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("the new file could not take its place");
    return juce::Result::ok();
}

juce::File damagedCopy (const juce::File& file, int n)
{
    return file.getSiblingFile (file.getFileNameWithoutExtension() + ".damaged" + (n > 1 ? "-" + juce::String (n) : juce::String())
                                + file.getFileExtension());
}

//==============================================================================
SharedPropertiesFile::SharedPropertiesFile (const juce::File& f, const juce::PropertiesFile::Options& o)
    // The framework's file stays empty: it would read the file with its own reader.
    : juce::PropertiesFile (juce::File(), o),
      path (f),
      lockFile (f == juce::File() ? juce::File() : f.getSiblingFile ("." + f.getFileNameWithoutExtension() + ".lock"))
{
    const juce::ScopedLock sl (getLock());
    if (! keepsAFile())
        return;
    auto read = readSettings (path);
    noteNotReadNow (read.outcome == FileRead::Outcome::notReadNow, read.problem);
    synced = std::move (read.values);
    getAllProperties() = toArray (synced);
}

SharedPropertiesFile::~SharedPropertiesFile()
{
    // What a failed write left unsaved gets one more try.
    const juce::ScopedLock sl (getLock());
    if (! keepsAFile() || ! needsToBeSaved() || leftAsItIs)
        return;
    juce::String why;
    const ScopedFileLock fileScope (lockFile, why, fileLockHeld);
    noteLock (fileScope.replacedBecause, fileScope.withoutLock);
    if (! fileScope.held)
        return;
    takeInFileValues();
    writeIfNeeded();
}

void SharedPropertiesFile::noteNotReadNow (bool notReadNow, const juce::String& problem)
{
    if (! notReadNow || leftAsItIs)
        return;
    // The file's values are not known, so none of them may be lost by a write: the file is left
    // as it is for the rest of the store's life, and changes stay in memory.
    leftAsItIs = true;
    diagnostics::writeLog ("Settings file " + shown (path) + " could not be read (" + problem
                           + "): it is left as it is, and changes last only until the plug-in is unloaded");
}

void SharedPropertiesFile::noteLock (const juce::String& replacedBecause, const juce::String& withoutLock)
{
    if (replacedBecause.isNotEmpty())
        diagnostics::writeLog ("Settings lock file " + shown (lockFile) + " could not be used (" + replacedBecause
                               + "): replaced by a new one");
    if (withoutLock.isNotEmpty() && ! withoutLockLogged)
    {
        withoutLockLogged = true;
        diagnostics::writeLog ("Settings are saved to " + shown (path) + " without an inter-process lock: its file system keeps none ("
                               + withoutLock + ")");
    }
}

bool SharedPropertiesFile::lockForWrite (bool held, const juce::String& why)
{
    if (held)
        return true;
    logFailure ("Settings could not be saved to " + shown (path) + " (" + why
                + "): changes last only until the plug-in is unloaded");
    return false;
}

void SharedPropertiesFile::takeInFileValues()
{
    auto read = readSettings (path);
    noteNotReadNow (read.outcome == FileRead::Outcome::notReadNow, read.problem);
    readProblem = read.outcome == FileRead::Outcome::unreadable ? read.problem : juce::String();
    if (read.outcome != FileRead::Outcome::read)
        return; // missing or unreadable: keep what we have rather than lose it

    // A key that this store set, changed or removed since it last read or wrote the file keeps
    // what this store holds; every other key takes the file's value, or goes with it. Keys are
    // looked up by hash, so that the time grows with their number, not its square.
    const auto ours = toMap (getAllProperties());
    const auto changedHere = [this, &ours] (const juce::String& key) {
        const auto mine = ours.find (key);
        const auto old = synced.find (key);
        if (mine == ours.end() || old == synced.end())
            return (mine == ours.end()) != (old == synced.end());
        return mine->second != old->second;
    };
    const auto& theirs = read.values;

    // Most often the file holds just what this store last wrote, and nothing is rebuilt.
    bool fileBringsChanges = false;
    for (const auto& [key, value] : theirs)
    {
        const auto mine = ours.find (key);
        if (! changedHere (key) && (mine == ours.end() || mine->second != value))
            fileBringsChanges = true;
    }
    for (const auto& [key, value] : ours)
        if (! changedHere (key) && theirs.find (key) == theirs.end())
            fileBringsChanges = true;

    if (fileBringsChanges)
    {
        Values merged;
        for (const auto& [key, value] : ours)
            if (changedHere (key))
                merged.emplace (key, value);
        for (const auto& [key, value] : theirs)
            if (! changedHere (key))
                merged.emplace (key, value);
        getAllProperties() = toArray (merged);
    }
    synced = std::move (read.values);
}

bool SharedPropertiesFile::moveUnreadableFileAside()
{
    // A rename, so that the copy is whole and the file is never missing and present at once; one
    // that never replaces a file, so that an older damaged copy stays: the first name not taken.
    juce::File aside;
    juce::String error;
    for (int n = 1; n <= 1000 && aside == juce::File(); ++n)
    {
        const auto candidate = damagedCopy (path, n);
       #if ! JUCE_WINDOWS
        if (::renameat2 (AT_FDCWD, path.getFullPathName().toRawUTF8(), AT_FDCWD, candidate.getFullPathName().toRawUTF8(),
                         RENAME_NOREPLACE)
            == 0)
        {
            aside = candidate;
            break;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
        {
            error = std::strerror (errno);
            break;
        }
        // A file system that cannot rename without replacing: a name that is free now.
       #endif
        if (candidate.exists() || candidate.isSymbolicLink())
            continue;
        std::error_code failure;
        std::filesystem::rename (std::filesystem::u8path (path.getFullPathName().toStdString()),
                                 std::filesystem::u8path (candidate.getFullPathName().toStdString()), failure);
        if (failure)
        {
            error = failure.message();
            break;
        }
        aside = candidate;
    }
    if (aside == juce::File())
    {
        const auto first = damagedCopy (path);
        logFailure ("Settings file could not be read (" + readProblem + ") nor moved aside to " + shown (first) + " ("
                    + (error.isNotEmpty() ? error : juce::String ("every name taken")) + "): it is kept, and changes are not saved");
        return false;
    }
    diagnostics::writeLog ("Settings file could not be read (" + readProblem + "): moved aside to " + shown (aside)
                           + "; a new one is written");
    readProblem.clear();
    return true;
}

void SharedPropertiesFile::writeIfNeeded()
{
    if (! needsToBeSaved() || leftAsItIs)
        return;
    if (readProblem.isNotEmpty() && ! moveUnreadableFileAside())
        return;
    const auto written = writeFile (path, getAllProperties());
    if (written.failed())
    {
        logFailure ("Settings could not be saved to " + shown (path) + " (" + written.getErrorMessage()
                    + "): changes last only until the plug-in is unloaded");
        return;
    }
    setNeedsToBeSaved (false);
    synced = toMap (getAllProperties());
    lastFailure.clear();
}

void SharedPropertiesFile::logFailure (const juce::String& text)
{
    if (text == lastFailure)
        return;
    lastFailure = text;
    diagnostics::writeLog (text);
}

void SharedPropertiesFile::propertyChanged()
{
    // setValue and removeValue call this holding the store's lock; the change is already in.
    if (keepsAFile())
    {
        const juce::ScopedLock sl (getLock());
        setNeedsToBeSaved (true);
        if (! leftAsItIs && ! editWithoutLock)
        {
            juce::String why;
            const ScopedFileLock fileScope (lockFile, why, fileLockHeld);
            noteLock (fileScope.replacedBecause, fileScope.withoutLock);
            if (lockForWrite (fileScope.held, why))
            {
                takeInFileValues();
                writeIfNeeded();
            }
        }
    }
    sendChangeMessage();
}

void SharedPropertiesFile::edit (const std::function<void (juce::PropertiesFile&)>& change)
{
    const juce::ScopedLock sl (getLock());
    if (! keepsAFile())
    {
        change (*this);
        return;
    }
    if (leftAsItIs)
    {
        change (*this);
        return;
    }
    juce::String why;
    const ScopedFileLock fileScope (lockFile, why, fileLockHeld);
    noteLock (fileScope.replacedBecause, fileScope.withoutLock);
    if (! lockForWrite (fileScope.held, why))
    {
        // Its changes stay in memory, without another wait for the lock at each of them.
        editWithoutLock = true;
        change (*this);
        editWithoutLock = false;
        return;
    }
    takeInFileValues();
    change (*this);
    writeIfNeeded();
}
} // namespace vellun::settings
