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
// wrong with it, and the change is written anyway rather than stalling the caller.
constexpr int fileLockTimeoutMs = 2000;

struct ScopedFileLock
{
    explicit ScopedFileLock (juce::InterProcessLock& l) : lock (l), held (l.enter (fileLockTimeoutMs)) {}
    ~ScopedFileLock()
    {
        if (held)
            lock.exit();
    }

    juce::InterProcessLock& lock;
    const bool held;
};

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
    enum class Outcome { read, missing, unreadable } outcome;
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
    const auto text = xml::readTextFile (file, fileLimits.maxBytes);
    if (! text.has_value())
        return cannotRead (xml::whyNotRead (file, fileLimits.maxBytes));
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

juce::File damagedCopy (const juce::File& file)
{
    return file.getSiblingFile (file.getFileNameWithoutExtension() + ".damaged" + file.getFileExtension());
}

//==============================================================================
SharedPropertiesFile::SharedPropertiesFile (const juce::File& f, const juce::PropertiesFile::Options& o)
    // The framework's file stays empty: it would read the file with its own reader.
    : juce::PropertiesFile (juce::File(), o),
      path (f),
      // One lock per settings file (and so per user): the name is derived from its path.
      fileLock ("morvast36-settings-" + juce::String::toHexString (f.getFullPathName().hashCode64()))
{
    const juce::ScopedLock sl (getLock());
    if (! keepsAFile())
        return;
    synced = readSettings (path).values;
    getAllProperties() = toArray (synced);
}

SharedPropertiesFile::~SharedPropertiesFile()
{
    // What a failed write left unsaved gets one more try.
    const juce::ScopedLock sl (getLock());
    if (! keepsAFile() || ! needsToBeSaved())
        return;
    const ScopedFileLock fileScope (fileLock);
    takeInFileValues();
    writeIfNeeded();
}

void SharedPropertiesFile::takeInFileValues()
{
    auto read = readSettings (path);
    readProblem = read.problem;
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
    // A rename, so that the copy is whole and the file is never missing and present at once; an
    // older damaged copy goes in the same step.
    const auto aside = damagedCopy (path);
    std::error_code error;
    std::filesystem::rename (std::filesystem::u8path (path.getFullPathName().toStdString()),
                             std::filesystem::u8path (aside.getFullPathName().toStdString()), error);
    if (error)
    {
        logFailure ("Settings file could not be read (" + readProblem + ") nor moved aside to " + shown (aside) + " ("
                    + juce::String (error.message()) + "): it is kept, and changes are not saved");
        return false;
    }
    diagnostics::writeLog ("Settings file could not be read (" + readProblem + "): moved aside to " + shown (aside)
                           + "; a new one is written");
    readProblem.clear();
    return true;
}

void SharedPropertiesFile::writeIfNeeded()
{
    if (! needsToBeSaved())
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
        const ScopedFileLock fileScope (fileLock);
        takeInFileValues();
        setNeedsToBeSaved (true);
        writeIfNeeded();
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
    const ScopedFileLock fileScope (fileLock);
    takeInFileValues();
    change (*this);
    writeIfNeeded();
}
} // namespace vellun::settings
