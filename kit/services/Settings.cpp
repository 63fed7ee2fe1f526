#include "kit/services/Settings.h"

#include <memory>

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

juce::File file()
{
    const auto o = options();
   #if JUCE_LINUX || JUCE_BSD
    // The XDG config folder: XDG_CONFIG_HOME when it names an absolute path, else ~/.config.
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (xdg) ? juce::File (xdg)
                                                       : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile (o.folderName).getChildFile (o.applicationName + o.filenameSuffix);
   #else
    return o.getDefaultFile();
   #endif
}

juce::File folder() { return file().getParentDirectory(); }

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

juce::File currentFolder() { return properties().getFile().getParentDirectory(); }

void edit (const std::function<void (juce::PropertiesFile&)>& change)
{
    properties();
    // The store stays alive: only the shut-down list releases it, on the message thread.
    instance->edit (change);
}

//==============================================================================
SharedPropertiesFile::SharedPropertiesFile (const juce::File& f, const juce::PropertiesFile::Options& o)
    : juce::PropertiesFile (f, o),
      fileOptions (o),
      // One lock per settings file (and so per user): the name is derived from its path.
      fileLock ("morvast36-settings-" + juce::String::toHexString (f.getFullPathName().hashCode64()))
{
    const juce::ScopedLock sl (getLock());
    synced = getAllProperties();
}

void SharedPropertiesFile::takeInFileValues()
{
    if (! getFile().existsAsFile())
        return;
    auto readOnly = fileOptions;
    readOnly.doNotSave = true;
    juce::PropertiesFile onDisk (getFile(), readOnly);
    if (! onDisk.isValidFile())
        return; // unreadable: keep what we have rather than lose it

    auto& ours = getAllProperties();
    const auto& theirs = onDisk.getAllProperties();

    juce::StringArray keys (ours.getAllKeys());
    for (const auto* list : { &synced.getAllKeys(), &theirs.getAllKeys() })
        for (const auto& key : *list)
            keys.addIfNotAlreadyThere (key);

    for (const auto& key : keys)
    {
        const bool changedHere = ours.containsKey (key) != synced.containsKey (key) || ours[key] != synced[key];
        if (changedHere)
            continue;
        if (theirs.containsKey (key))
            ours.set (key, theirs[key]);
        else
            ours.remove (juce::StringRef (key));
    }
    synced = theirs;
}

void SharedPropertiesFile::propertyChanged()
{
    // setValue and removeValue call this holding the store's lock; the change is already in.
    {
        const juce::ScopedLock sl (getLock());
        const ScopedFileLock fileScope (fileLock);
        takeInFileValues();
        setNeedsToBeSaved (true);
        if (save())
            synced = getAllProperties();
    }
    sendChangeMessage();
}

void SharedPropertiesFile::edit (const std::function<void (juce::PropertiesFile&)>& change)
{
    const juce::ScopedLock sl (getLock());
    const ScopedFileLock fileScope (fileLock);
    takeInFileValues();
    change (*this);
    saveIfNeeded();
}
} // namespace vellun::settings
