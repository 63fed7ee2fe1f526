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
} // namespace

std::optional<juce::StringPairArray> readFile (const juce::File& file)
{
    const auto xml = xml::readXmlFile (file, fileLimits);
    if (xml == nullptr || ! xml->hasTagName (rootTag))
        return std::nullopt;

    juce::StringPairArray values (options().ignoreCaseOfKeyNames);
    for (const auto* e : xml->getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            continue;
        // A value written as XML (as the framework does for text that parses as XML) comes back
        // as that XML's text, as the framework reads it.
        const auto* child = e->getFirstChildElement();
        values.set (name, child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                           : e->getStringAttribute (valueAttribute));
    }
    return values;
}

bool writeFile (const juce::File& file, const juce::StringPairArray& values)
{
    // Every value is written as text, whatever it looks like, so the file stays as flat as the
    // reader wants it.
    juce::XmlElement root (rootTag);
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = root.createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);
        e->setAttribute (valueAttribute, values.getAllValues()[i]);
    }

    // What readFile would refuse is not written.
    const auto text = root.toString();
    if (! xml::isWithin (text, fileLimits) || ! file.getParentDirectory().createDirectory())
        return false;
    const auto bytes = text.getNumBytesAsUTF8();

    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (text.toRawUTF8(), bytes))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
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
    if (auto values = readFile (path))
        for (int i = 0; i < values->size(); ++i)
            getAllProperties().set (values->getAllKeys()[i], values->getAllValues()[i]);
    synced = getAllProperties();
}

SharedPropertiesFile::~SharedPropertiesFile()
{
    // What a failed write left unsaved gets one more try.
    const juce::ScopedLock sl (getLock());
    if (! needsToBeSaved())
        return;
    const ScopedFileLock fileScope (fileLock);
    takeInFileValues();
    writeIfNeeded();
}

void SharedPropertiesFile::takeInFileValues()
{
    const auto read = readFile (path);
    if (! read.has_value())
        return; // missing or unreadable: keep what we have rather than lose it

    auto& ours = getAllProperties();
    const auto& theirs = *read;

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

void SharedPropertiesFile::writeIfNeeded()
{
    if (! needsToBeSaved())
        return;
    if (writeFile (path, getAllProperties()))
    {
        setNeedsToBeSaved (false);
        synced = getAllProperties();
    }
}

void SharedPropertiesFile::propertyChanged()
{
    // setValue and removeValue call this holding the store's lock; the change is already in.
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
    const ScopedFileLock fileScope (fileLock);
    takeInFileValues();
    change (*this);
    writeIfNeeded();
}
} // namespace vellun::settings
