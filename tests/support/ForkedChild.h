// Work run in a forked child of the test, which hands back what it says through a pipe: for what
// must bind one process only (a file-size limit, a mount namespace, another account's identity)
// or must run in several processes at once.
#pragma once

#include <cerrno>
#include <functional>
#include <string>

#include <dirent.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvast::test
{
// What the child did: its exit code (-1 when it did not exit by itself) and what it said.
struct ChildRun
{
    int exitCode = -1;
    std::string said;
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
        int channel[2];
        if (::pipe (channel) != 0)
        {
            problem = "not forked: no pipe";
            return;
        }
        child = ::fork();
        if (child == 0)
        {
            ::close (channel[0]);
            std::string said;
            const int code = work (said);
            for (size_t sent = 0; sent < said.size();)
            {
                const auto n = ::write (channel[1], said.data() + sent, said.size() - sent);
                if (n <= 0 && errno != EINTR)
                    break;
                sent += n > 0 ? (size_t) n : 0;
            }
            ::_exit (code);
        }
        ::close (channel[1]);
        if (child < 0)
        {
            ::close (channel[0]);
            problem = "not forked";
            return;
        }
        reading = channel[0];
    }

    ForkedChild (const ForkedChild&) = delete;
    ForkedChild& operator= (const ForkedChild&) = delete;
    ~ForkedChild() { (void) finish(); }

    // Waits for the child to end: what it said and its exit code.
    ChildRun finish()
    {
        if (reading < 0)
            return { -1, problem };
        ChildRun run;
        char slice[4096];
        for (;;)
        {
            const auto n = ::read (reading, slice, sizeof (slice));
            if (n > 0)
                run.said.append (slice, (size_t) n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close (reading);
        reading = -1;
        int status = 0;
        while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }
        if (WIFEXITED (status))
            run.exitCode = WEXITSTATUS (status);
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
