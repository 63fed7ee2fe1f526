#pragma once

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace morvast::test
{
// A fresh HOME and XDG_CONFIG_HOME for one test, unique per process (test cases run in parallel
// processes), so that the settings file and the presets folder start empty and the real user
// folders are never touched. The settings store is released before and after, so it is rebuilt
// inside the temporary folder; the previous environment comes back afterwards.
class TemporaryHome
{
public:
    TemporaryHome()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("morvast-test-home-" + juce::String (getpid()) + "-"
                                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        root.createDirectory();
        for (const char* name : { "HOME", "XDG_CONFIG_HOME" })
        {
            const char* value = std::getenv (name);
            saved.emplace_back (name, value != nullptr ? std::optional<std::string> (value) : std::nullopt);
        }
        setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        juce::DeletedAtShutdown::deleteAll();
    }

    ~TemporaryHome()
    {
        juce::DeletedAtShutdown::deleteAll();
        for (const auto& [name, value] : saved)
        {
            if (value.has_value())
                setenv (name.c_str(), value->c_str(), 1);
            else
                unsetenv (name.c_str());
        }
        root.deleteRecursively();
    }

    // Every file and folder below the home, as paths relative to it.
    juce::StringArray files() const
    {
        juce::StringArray names;
        for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            names.add (f.getRelativePathFrom (root));
        return names;
    }

    int countFiles() const { return root.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"); }

    const juce::File root;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
} // namespace morvast::test
