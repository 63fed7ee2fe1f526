// Work run in a forked child of the test, which hands back what it says through a pipe: for what
// must bind one process only (a file-size limit, a mount namespace, another account's identity)
// or must run in several processes at once.
#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <dirent.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvast::test
{
// What the child did: its exit code (-1 when it did not exit by itself), the signal that ended it
// (0: none) and what it said.
struct ChildRun
{
    int exitCode = -1;
    int signal = 0;
    std::string said;

    // How it ended and what it said, for a test's message.
    std::string story() const
    {
        const auto end = signal != 0 ? "ended by signal " + std::to_string (signal) + " (" + ::strsignal (signal) + ")"
                                     : "exit code " + std::to_string (exitCode);
        return end + ", said: " + said;
    }
};
using LimitedRun = ChildRun;

// The threads of this process, from /proc.
inline int threadsOfThisProcess()
{
    int count = 0;
    if (DIR* tasks = ::opendir ("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir (tasks))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir (tasks);
    }
    return count;
}

// Forks a child that speaks to this process through a pipe: `channel` is the pipe's write end in
// the child (0 returned) and its read end here (the child's pid returned); -1, with the reason in
// problem, when there is no pipe or no child. Between fork and exec a child of a process with
// threads may make only async-signal-safe calls.
inline pid_t forkWithChannel (int& channel, std::string& problem)
{
    int ends[2];
    if (::pipe (ends) != 0)
    {
        problem = "not forked: no pipe";
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (ends[0]);
        channel = ends[1];
        return 0;
    }
    ::close (ends[1]);
    if (child < 0)
    {
        ::close (ends[0]);
        problem = "not forked";
        return -1;
    }
    channel = ends[0];
    return child;
}

// Reads what the child says until it closes its end of the channel, then waits for it to end.
inline ChildRun awaitChild (pid_t child, int channel)
{
    ChildRun run;
    char slice[4096];
    for (;;)
    {
        const auto n = ::read (channel, slice, sizeof (slice));
        if (n > 0)
            run.said.append (slice, (size_t) n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close (channel);
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        run.signal = WTERMSIG (status);
    return run;
}

// A child that runs the work at once: the work fills in what it says and returns the child's exit
// code. Only this thread continues in the child, so the process must run no other thread:
// otherwise nothing is forked and finish() says why. Several may run at once.
class ForkedChild
{
public:
    explicit ForkedChild (const std::function<int (std::string& say)>& work)
    {
        if (const int threads = threadsOfThisProcess(); threads != 1)
        {
            problem = "not forked: the process runs " + std::to_string (threads) + " threads";
            return;
        }
        int channel = -1;
        child = forkWithChannel (channel, problem);
        if (child == 0)
        {
            std::string said;
            const int code = work (said);
            for (size_t sent = 0; sent < said.size();)
            {
                const auto n = ::write (channel, said.data() + sent, said.size() - sent);
                if (n <= 0 && errno != EINTR)
                    break;
                sent += n > 0 ? (size_t) n : 0;
            }
            ::_exit (code);
        }
        if (child > 0)
            reading = channel;
    }

    ForkedChild (const ForkedChild&) = delete;
    ForkedChild& operator= (const ForkedChild&) = delete;
    ~ForkedChild() { (void) finish(); }

    // Waits for the child to end: what it said and its exit code.
    ChildRun finish()
    {
        if (reading < 0)
            return { -1, 0, problem };
        const auto run = awaitChild (child, reading);
        reading = -1;
        problem = "finished already";
        return run;
    }

private:
    pid_t child = -1;
    int reading = -1;
    std::string problem;
};

// Runs the work in a forked child and waits for it.
inline ChildRun inForkedChild (const std::function<int (std::string& say)>& work) { return ForkedChild (work).finish(); }
} // namespace morvast::test
