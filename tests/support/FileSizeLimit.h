// Writes that stop part way, as on a disk that fills while a file is written, without a file
// system of their own: a file-size limit (RLIMIT_FSIZE, with SIGXFSZ ignored) makes write() take
// what fits below the limit and refuse the rest with EFBIG, as a full disk takes what fits and
// refuses the rest with ENOSPC. The limit binds a child process only, so the test process keeps
// none.
#pragma once

#include "support/ForkedChild.h"

#include <csignal>
#include <functional>
#include <string>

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
