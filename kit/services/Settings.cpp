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

std::unique_ptr<juce::PropertiesFile> instance;
bool releaserRegistered = false;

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
        instance = std::make_unique<juce::PropertiesFile> (file(), options());

    if (! releaserRegistered && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        new Releaser();
        releaserRegistered = true;
    }
    return *instance;
}

juce::File currentFolder() { return properties().getFile().getParentDirectory(); }
} // namespace vellun::settings
