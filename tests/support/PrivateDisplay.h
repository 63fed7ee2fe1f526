// A private Xvfb display for tests whose windows must not meet other programs' windows: the
// display numbers tried start at 200, far from :0, which JUCE programs without DISPLAY connect to
// by default; Xvfb reports on -displayfd once it listens, so test programs can run in parallel.
// start() sets DISPLAY for this process and its children; the server goes with the object.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvast::test
{
struct PrivateDisplay
{
    pid_t server = -1;

    bool start()
    {
        for (int display = 200; display < 400; ++display)
        {
            const std::string lock = "/tmp/.X" + std::to_string (display) + "-lock";
            if (::access (lock.c_str(), F_OK) == 0)
                continue;
            if (startOn (display))
                return true;
            if (spawnFailed)
                return false;
        }
        std::fprintf (stderr, "Xvfb found no free display\n");
        return false;
    }

    bool spawnFailed = false;

    bool startOn (int display)
    {
        const std::string name = ":" + std::to_string (display);
        int fds[2];
        if (::pipe (fds) != 0)
            return false;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Close the read end first: it may itself be descriptor 3.
        posix_spawn_file_actions_addclose (&actions, fds[0]);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 3);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = { "Xvfb", name.c_str(), "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "1920x1080x24", nullptr };
        const int spawned = posix_spawnp (&server, "Xvfb", &actions, nullptr, const_cast<char**> (argv), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);
        if (spawned != 0)
        {
            ::close (fds[0]);
            std::fprintf (stderr, "cannot start Xvfb (scripts/setup installs xvfb): %s\n", std::strerror (spawned));
            server = -1;
            spawnFailed = true;
            return false;
        }

        // Xvfb writes the display number once it accepts connections.
        std::string number;
        char c = 0;
        while (::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close (fds[0]);
        if (number.empty())
        {
            // Taken meanwhile, or refused: this server has gone; try the next number.
            int status = 0;
            ::waitpid (server, &status, 0);
            server = -1;
            return false;
        }
        ::setenv ("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    ~PrivateDisplay()
    {
        if (server <= 0)
            return;
        ::kill (server, SIGTERM);
        int status = 0;
        ::waitpid (server, &status, 0);
    }
};
} // namespace morvast::test
