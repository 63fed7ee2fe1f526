#pragma once

#include <ctime>

namespace morvast::test
{
// The calling thread's own processor time in milliseconds: a clock that other work on a busy
// machine does not move, for checks that hold a piece of work to a limit.
inline double threadCpuMs()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}
} // namespace morvast::test
