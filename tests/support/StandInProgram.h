#pragma once

// A stand-in for a desktop program the plug-in starts (the desktop's opener, a file dialog): a
// script of that name in a folder of its own, put first on PATH while the object lives. Each
// time it runs it records its arguments exactly (each one ended by a NUL byte) in a file of its
// own in that folder, then answers as told: its standard output and exit status.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvast::test
{
class StandInProgram
{
public:
    // `answer` is written to standard output, `status` is the exit status. `extra` is shell text
    // run before it, with the stand-in's folder in $dir (e.g. to record more of what it saw).
    // `shell` runs the script: /bin/sh (dash) clears its signal mask as it starts, bash keeps the
    // one it was started with, as a program that is not a shell does.
    explicit StandInProgram (const juce::String& name, const juce::String& answer = {}, int status = 0,
                             const juce::String& extra = {}, const juce::String& shell = "/bin/sh")
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("morvast-stand-in-" + juce::String (getpid()) + "-"
                                     + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.getChildFile ("bin").createDirectory();
        const auto quoted = [] (const juce::String& text) { return "'" + text.replace ("'", "'\\''") + "'"; };
        // A call's record appears whole, by a rename, numbered in the order of the calls.
        program = folder.getChildFile ("bin").getChildFile (name);
        program.replaceWithText ("#!" + shell + "\n"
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

    // Shell text for `extra`: the call records the descriptors it was started with and its
    // session (read from outside the shell, so that none of the shell's own open files shows
    // as passed on: those are close-on-exec), and its blocked signals (for a stand-in run by
    // bash, which keeps the mask it was started with).
    static juce::String recordWhatItWasGiven()
    {
        return "grep -r '^flags' /proc/$$/fdinfo/ > \"$dir/d.$$\"\n"
               "mv \"$dir/d.$$\" \"$dir/descriptors.$n\"\n"
               // Read with builtins only: bash blocks SIGCHLD while a child of its own runs.
               "while read -r key value; do [ \"$key\" = SigBlk: ] && printf '%s\\n' \"$value\" > \"$dir/b.$$\"; done < /proc/$$/status\n"
               "mv \"$dir/b.$$\" \"$dir/blocked.$n\"\n"
               "cat /proc/$$/stat > \"$dir/s.$$\"\n"
               "mv \"$dir/s.$$\" \"$dir/stat.$n\"";
    }

    // With recordWhatItWasGiven: the descriptors call `index` was given by whoever started it
    // (open without close-on-exec, so any program it starts has them too); nothing when the call
    // recorded none.
    std::optional<std::set<int>> descriptorsGiven (int index) const
    {
        const auto record = recorded ("descriptors", index);
        if (! record.existsAsFile())
            return std::nullopt;
        std::set<int> given;
        for (const auto& line : juce::StringArray::fromLines (record.loadFileAsString()))
        {
            // "/proc/<pid>/fdinfo/<fd>:flags:\t<octal>"
            const auto fd = line.upToFirstOccurrenceOf (":", false, false).fromLastOccurrenceOf ("/", false, false);
            const auto flags = line.fromLastOccurrenceOf (":", false, false).trim();
            if (fd.isEmpty() || flags.isEmpty())
                continue;
            if ((std::strtoul (flags.toRawUTF8(), nullptr, 8) & O_CLOEXEC) == 0)
                given.insert (fd.getIntValue());
        }
        return given;
    }

    // With recordWhatItWasGiven: the signals call `index` was started with blocked, as the hex
    // mask of /proc's SigBlk (all zeros: none); "(none recorded)" when the call recorded none.
    juce::String signalsBlocked (int index) const
    {
        const auto record = recorded ("blocked", index);
        return record.existsAsFile() ? record.loadFileAsString().trim()
                                     : juce::String ("(none recorded)");
    }

    // With recordWhatItWasGiven: waits up to `seconds` until no process of the session call
    // `index` ran in is left running (every program the opening started has ended, zombies
    // aside). Empty when none is left, else those still running then ("pid (name) state").
    juce::String runningInItsSession (int index, double seconds = 20.0) const
    {
        const auto stat = recorded ("stat", index).loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        if (fields.size() < 4 || fields[3].getIntValue() <= 0)
            return "(no session recorded)";
        const auto session = fields[3].getIntValue();
        const auto running = [session]
        {
            juce::StringArray found;
            for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "[0-9]*"))
            {
                const auto text = entry.getChildFile ("stat").loadFileAsString();
                const auto f = juce::StringArray::fromTokens (text.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
                if (f.size() > 3 && f[3].getIntValue() == session && f[0] != "Z")
                    found.add (text.upToLastOccurrenceOf (")", true, false) + " " + f[0]);
            }
            return found.joinIntoString (", ");
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        for (;;)
        {
            const auto left = running();
            if (left.isEmpty() || std::chrono::steady_clock::now() > until)
                return left;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    const juce::File folder;

private:
    // A file call `index` records after its arguments (a rename makes it appear whole); waits up
    // to 20 s for it.
    juce::File recorded (const juce::String& what, int index) const
    {
        const auto file = folder.getChildFile (what + "." + juce::String (index));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! file.existsAsFile() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return file;
    }

    juce::File program;
    std::optional<std::string> savedPath;
};

// Stand-ins for the web browsers the framework tries when the desktop's opener fails: each one
// that runs is counted.
class FallbackOpeners
{
public:
    FallbackOpeners()
    {
        for (const auto* name : { "firefox", "mozilla", "google-chrome", "chromium-browser", "opera", "konqueror" })
            programs.push_back (std::make_unique<StandInProgram> (name));
    }

    // Each puts PATH back as it found it: the last made goes first.
    ~FallbackOpeners()
    {
        while (! programs.empty())
            programs.pop_back();
    }

    FallbackOpeners (const FallbackOpeners&) = delete;
    FallbackOpeners& operator= (const FallbackOpeners&) = delete;

    // The names of those that ran so far.
    juce::StringArray ran() const
    {
        juce::StringArray names;
        for (const auto& program : programs)
            if (program->calls() > 0)
                names.add (program->folder.getChildFile ("bin").findChildFiles (juce::File::findFiles, false)[0].getFileName());
        return names;
    }

private:
    std::vector<std::unique_ptr<StandInProgram>> programs;
};

// How a host may have set SIGCHLD, which every program it starts inherits: as the system leaves
// it, ignored (no zombies are left, and a wait for a child that ended fails), or not waited for
// (SA_NOCLDWAIT: the same for waits).
enum class ChildSignal { asTheSystemLeavesIt, ignored, notWaitedFor };

inline const char* describe (ChildSignal setting)
{
    switch (setting)
    {
        case ChildSignal::ignored: return "SIGCHLD ignored";
        case ChildSignal::notWaitedFor: return "SIGCHLD with SA_NOCLDWAIT";
        default: return "SIGCHLD as the system leaves it";
    }
}

inline constexpr ChildSignal childSignalSettings[] { ChildSignal::asTheSystemLeavesIt, ChildSignal::ignored,
                                                    ChildSignal::notWaitedFor };

// The host's state while the object lives: SIGCHLD set as told, SIGINT, SIGUSR1 and SIGTERM
// blocked on this thread (as a host blocks them on threads that are not to take them: a program
// started from such a thread inherits the mask), and a file of its own open without
// close-on-exec, as a host's are. All are put back as they were.
class HostSignalsAndFiles
{
public:
    explicit HostSignalsAndFiles (ChildSignal setting) : hostFile (openAboveTheStandardOnes())
    {
        struct sigaction action {};
        sigemptyset (&action.sa_mask);
        action.sa_handler = setting == ChildSignal::ignored ? SIG_IGN : SIG_DFL;
        action.sa_flags = setting == ChildSignal::notWaitedFor ? SA_NOCLDWAIT : 0;
        ::sigaction (SIGCHLD, &action, &saved);
        sigset_t blocked;
        sigemptyset (&blocked);
        for (const int signal : { SIGINT, SIGUSR1, SIGTERM })
            sigaddset (&blocked, signal);
        ::pthread_sigmask (SIG_BLOCK, &blocked, &savedMask);
    }

    ~HostSignalsAndFiles()
    {
        ::pthread_sigmask (SIG_SETMASK, &savedMask, nullptr);
        ::sigaction (SIGCHLD, &saved, nullptr);
        if (hostFile >= 0)
            ::close (hostFile);
    }

    HostSignalsAndFiles (const HostSignalsAndFiles&) = delete;
    HostSignalsAndFiles& operator= (const HostSignalsAndFiles&) = delete;

    const int hostFile;

private:
    struct sigaction saved {};
    sigset_t savedMask {};

    static int openAboveTheStandardOnes()
    {
        const int file = ::open ("/dev/null", O_RDONLY);
        const int above = file >= 0 ? ::fcntl (file, F_DUPFD, 3) : -1;
        if (file >= 0)
            ::close (file);
        return above;
    }
};

// The descriptors as text, for a failure's message.
inline juce::String describe (const std::optional<std::set<int>>& descriptors)
{
    if (! descriptors.has_value())
        return "(none recorded)";
    juce::StringArray texts;
    for (const auto fd : *descriptors)
        texts.add (juce::String (fd));
    return "{" + texts.joinIntoString (" ") + "}";
}

// Whether a program recorded that it was given only standard input, output and error.
inline bool onlyStandardDescriptors (const std::optional<std::set<int>>& descriptors)
{
    return descriptors.has_value()
           && std::all_of (descriptors->begin(), descriptors->end(), [] (int fd) { return fd >= 0 && fd <= 2; });
}

// The processes whose parent is this one, running or ended and not yet reaped (zombies), by
// process id, each with its command line (its name where it has none, as a zombie has none).
inline std::map<int, juce::String> childProcesses()
{
    std::map<int, juce::String> children;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "[0-9]*"))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        if (fields.size() > 1 && fields[1].getIntValue() == (int) getpid())
        {
            auto command = entry.getChildFile ("cmdline").loadFileAsString().replaceCharacter ('\0', ' ').trim();
            if (command.isEmpty())
                command = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
            children[entry.getFileName().getIntValue()] = command + " (" + fields[0] + ")";
        }
    }
    return children;
}

// The children of this process that `before` did not hold, as text for a failure's message
// (empty when there are none).
inline juce::String childProcessesSince (const std::map<int, juce::String>& before)
{
    juce::StringArray added;
    for (const auto& [pid, command] : childProcesses())
        if (before.count (pid) == 0)
            added.add (juce::String (pid) + ": " + command);
    return added.joinIntoString ("; ");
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
