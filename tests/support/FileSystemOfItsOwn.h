// A second file system for a test, as when presets and the home folder (with its trash) lie on
// different disks: a rename between the two fails (EXDEV), and a move has to copy. Only for a
// forked child (see FileSizeLimit.h): the child gets a mount namespace of its own, private, so
// the file system is seen by that child alone and goes with it. Needs the rights to mount (root).
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include <sched.h>
#include <sys/mount.h>

namespace morvast::test
{
// In the child: mounts an empty file system of its own (tmpfs, of at most `bytes`) on the folder.
// Empty when it is mounted, else why not.
inline std::string mountFileSystemOfItsOwn (const std::string& folder, long long bytes)
{
    if (::unshare (CLONE_NEWNS) != 0)
        return "no mount namespace of its own: " + std::string (std::strerror (errno));
    if (::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "mounts not made private: " + std::string (std::strerror (errno));
    const auto options = "size=" + std::to_string (bytes) + ",mode=0700";
    if (::mount ("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return "no file system mounted on " + folder + ": " + std::strerror (errno);
    return {};
}
} // namespace morvast::test
