// Writes that stop part way, as on a disk that fills while a file is written, without a file
// system of their own: a file-size limit (RLIMIT_FSIZE, with SIGXFSZ ignored) makes write() take
// what fits below the limit and refuse the rest with EFBIG, as a full disk takes what fits and
// refuses the rest with ENOSPC. The limit binds a child process only, so the test process keeps
// none.
#pragma once

#include "support/ForkedChild.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace morvast::test
{
// Runs the work in a forked child whose files cannot grow past limitBytes (see inForkedChild).
inline LimitedRun underFileSizeLimit (long long limitBytes, const std::function<int (std::string& say)>& work)
{
    return inForkedChild ([&] (std::string& said) {
        ::signal (SIGXFSZ, SIG_IGN);
        rlimit limit {};
        if (::getrlimit (RLIMIT_FSIZE, &limit) != 0 || (rlim_t) limitBytes > limit.rlim_max)
        {
            said = "the hard limit is below the one asked for";
            return 125;
        }
        limit.rlim_cur = (rlim_t) limitBytes;
        if (::setrlimit (RLIMIT_FSIZE, &limit) != 0)
        {
            said = "the limit could not be set";
            return 125;
        }
        return work (said);
    });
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
    int channel = -1;
    const pid_t child = forkWithChannel (channel, run.said);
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
    return awaitChild (child, channel);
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
