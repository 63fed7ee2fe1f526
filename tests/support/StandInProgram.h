#pragma once

// A stand-in for a desktop program the plug-in starts (the desktop's opener, a file dialog): a
// script of that name in a folder of its own, put first on PATH while the object lives. Each
// time it runs it records its arguments exactly (each one ended by a NUL byte) in a file of its
// own in that folder, then answers as told: its standard output and exit status.
#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace morvast::test
{
class StandInProgram
{
public:
    // `answer` is written to standard output, `status` is the exit status. `extra` is shell text
    // run before it, with the stand-in's folder in $dir (e.g. to record more of what it saw).
    explicit StandInProgram (const juce::String& name, const juce::String& answer = {}, int status = 0,
                             const juce::String& extra = {})
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("morvast-stand-in-" + juce::String (getpid()) + "-"
                                     + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.getChildFile ("bin").createDirectory();
        const auto quoted = [] (const juce::String& text) { return "'" + text.replace ("'", "'\\''") + "'"; };
        // A call's record appears whole, by a rename, numbered in the order of the calls.
        program = folder.getChildFile ("bin").getChildFile (name);
        program.replaceWithText ("#!/bin/sh\n"
                                 "dir=" + quoted (folder.getFullPathName()) + "\n"
                                 "printf '%s\\0' \"$@\" > \"$dir/call.$$\"\n"
                                 "n=$(ls \"$dir\" | grep -c '^called\\.')\n"
                                 "mv \"$dir/call.$$\" \"$dir/called.$n\"\n"
                                 + extra + "\n"
                                 "printf '%s' " + quoted (answer) + "\n"
                                 "exit " + juce::String (status) + "\n",
                                 false, false, "\n");
        program.setExecutePermission (true);

        const char* path = std::getenv ("PATH");
        savedPath = path != nullptr ? std::optional<std::string> (path) : std::nullopt;
        const auto newPath = program.getParentDirectory().getFullPathName().toStdString() + ":" + savedPath.value_or ("/usr/bin:/bin");
        ::setenv ("PATH", newPath.c_str(), 1);
    }

    ~StandInProgram()
    {
        if (savedPath.has_value())
            ::setenv ("PATH", savedPath->c_str(), 1);
        else
            ::unsetenv ("PATH");
        folder.deleteRecursively();
    }

    // The arguments of call `index` (0: the first), once it has been made; waits up to `seconds`
    // for it, and nothing when it was not made by then.
    std::optional<juce::StringArray> call (int index, double seconds = 20.0) const
    {
        const auto record = folder.getChildFile ("called." + juce::String (index));
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        while (! record.existsAsFile())
        {
            if (std::chrono::steady_clock::now() > until)
                return std::nullopt;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        juce::MemoryBlock bytes;
        record.loadFileAsData (bytes);
        juce::StringArray args;
        const auto* data = static_cast<const char*> (bytes.getData());
        for (size_t start = 0, i = 0; i < bytes.getSize(); ++i)
            if (data[i] == 0)
            {
                args.add (juce::String::fromUTF8 (data + start, (int) (i - start)));
                start = i + 1;
            }
        return args;
    }

    // How many calls were made so far.
    int calls() const { return folder.getNumberOfChildFiles (juce::File::findFiles, "called.*"); }

    const juce::File folder;

private:
    juce::File program;
    std::optional<std::string> savedPath;
};

// The processes whose parent is this one, running or ended and not yet reaped (zombies).
inline int childProcesses()
{
    int count = 0;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "[0-9]*"))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        if (fields.size() > 1 && fields[1].getIntValue() == (int) getpid())
            ++count;
    }
    return count;
}

// Folder names that a shell would take as commands or variables: one that ran leaves a file
// "ran-..." in the home folder, one that expanded names another folder, and an unpaired quote
// ends a shell's command line.
inline juce::StringArray namesAShellWouldRun()
{
    return { "cfg $(touch ~/ran-dollar)", "cfg `touch ~/ran-backtick`", "cfg $HOME ${HOME} $0", "cfg \" quote",
             "cfg ' quote", "  spaced  out  ", "cfg; touch ~/ran-semicolon & touch ~/ran-amp | x > y" };
}
} // namespace morvast::test
