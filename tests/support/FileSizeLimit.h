// Writes that stop part way, as on a disk that fills while a file is written, without a file
// system of their own: a file-size limit (RLIMIT_FSIZE, with SIGXFSZ ignored) makes write() take
// what fits below the limit and refuse the rest with EFBIG, as a full disk takes what fits and
// refuses the rest with ENOSPC. The limit binds a child process only, so the test process keeps
// none.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvast::test
{
// What the child did: its exit code (-1 when it did not exit by itself), the signal that ended it
// (0: none) and what it said.
struct LimitedRun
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
// run.said, when there is no pipe or no child.
inline pid_t forkWithChannel (int& channel, LimitedRun& run)
{
    int ends[2];
    if (::pipe (ends) != 0)
    {
        run.said = "not forked: no pipe";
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
        run.said = "not forked";
        return -1;
    }
    channel = ends[0];
    return child;
}

// Reads what the child says until it closes its end of the channel, then waits for it to end.
inline LimitedRun awaitLimitedChild (pid_t child, int channel)
{
    LimitedRun run;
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

// Runs the work in a forked child whose files cannot grow past limitBytes. The work fills in what
// it says (handed back through a pipe) and returns the child's exit code. Only this thread
// continues in the child, so the process must run no other thread: otherwise nothing is forked
// and the run says why.
inline LimitedRun underFileSizeLimit (long long limitBytes, const std::function<int (std::string& say)>& work)
{
    LimitedRun run;
    if (const int threads = threadsOfThisProcess(); threads != 1)
    {
        run.said = "not forked: the process runs " + std::to_string (threads) + " threads";
        return run;
    }
    int channel = -1;
    const pid_t child = forkWithChannel (channel, run);
    if (child < 0)
        return run;
    if (child == 0)
    {
        std::string said;
        int code = 125;
        ::signal (SIGXFSZ, SIG_IGN);
        rlimit limit {};
        if (::getrlimit (RLIMIT_FSIZE, &limit) == 0 && (rlim_t) limitBytes <= limit.rlim_max)
        {
            limit.rlim_cur = (rlim_t) limitBytes;
            if (::setrlimit (RLIMIT_FSIZE, &limit) == 0)
                code = work (said);
            else
                said = "the limit could not be set";
        }
        else
        {
            said = "the hard limit is below the one asked for";
        }
        for (size_t sent = 0; sent < said.size();)
        {
            const auto n = ::write (channel, said.data() + sent, said.size() - sent);
            if (n <= 0 && errno != EINTR)
                break;
            sent += n > 0 ? (size_t) n : 0;
        }
        ::_exit (code);
    }
    return awaitLimitedChild (child, channel);
}

// Runs a program (argv[0] a path) in a child whose files cannot grow past limitBytes and whose
// SIGXFSZ is at its default action, as a shell with `ulimit -f` starts it: a write past the limit
// ends the program unless it takes the signal itself. What it writes to standard output and error
// is what it said.
inline LimitedRun execUnderFileSizeLimit (long long limitBytes, const std::vector<std::string>& argv)
{
    LimitedRun run;
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back (const_cast<char*> (arg.c_str()));
    args.push_back (nullptr);
    rlimit limit {};
    if (argv.empty() || ::getrlimit (RLIMIT_FSIZE, &limit) != 0 || (rlim_t) limitBytes > limit.rlim_max)
    {
        run.said = "not started: no program, or the hard limit is below the one asked for";
        return run;
    }
    limit.rlim_cur = (rlim_t) limitBytes;
    // Between fork and exec only calls that are safe in the child of a process with threads.
    int channel = -1;
    const pid_t child = forkWithChannel (channel, run);
    if (child < 0)
        return run;
    if (child == 0)
    {
        ::dup2 (channel, STDOUT_FILENO);
        ::dup2 (channel, STDERR_FILENO);
        if (channel != STDOUT_FILENO && channel != STDERR_FILENO)
            ::close (channel);
        struct sigaction atDefault {};
        atDefault.sa_handler = SIG_DFL;
        ::sigaction (SIGXFSZ, &atDefault, nullptr);
        sigset_t none;
        ::sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        if (::setrlimit (RLIMIT_FSIZE, &limit) == 0)
            ::execv (args[0], args.data());
        ::_exit (126);
    }
    return awaitLimitedChild (child, channel);
}

// In the child: lifts the limit again (the hard limit was never lowered), as when the disk has
// room again.
inline bool liftFileSizeLimit()
{
    rlimit limit {};
    if (::getrlimit (RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit (RLIMIT_FSIZE, &limit) == 0;
}
} // namespace morvast::test
