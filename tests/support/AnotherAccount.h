// A home after a session of another account in it, as a host run as root with the user's HOME
// (sudo -E, su without "-") leaves it: files of that account in the user's own folder, which the
// user cannot open for writing, or at all. When the test runs as root, the user's sessions run in
// forked children as an unprivileged account (nobody, 65534) to which the home is handed, and the
// other account's files are root's, mode 0600 as root's session makes them (0644 where the other
// account lets them be read). A test run as a normal user cannot make another owner: the files
// are the user's own then, mode 0000 (0444), which the user cannot open (for writing) either.
#pragma once

#include "support/ForkedChild.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvast::test
{
namespace anotherAccount
{
// The account the user's sessions run as.
constexpr uid_t unprivileged = 65534;
inline bool testRunsAsRoot() { return ::geteuid() == 0; }
inline uid_t userId() { return testRunsAsRoot() ? unprivileged : ::geteuid(); }

// Which form the test takes, for its trace.
inline std::string form()
{
    return testRunsAsRoot() ? "the other account is root, the user is nobody (65534)"
                            : "the test runs as a normal user, who cannot make another owner: the other account's files are the user's own, "
                              "mode 0000 or 0444";
}

// Hands the folder and everything below it to the user (nothing to do for a test run as a normal
// user). Empty, or why not.
inline std::string handToTheUser (const std::string& folder)
{
    if (! testRunsAsRoot())
        return {};
    std::error_code error;
    if (::lchown (folder.c_str(), unprivileged, unprivileged) != 0)
        return "not handed over: " + folder + ": " + std::strerror (errno);
    for (std::filesystem::recursive_directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
        if (::lchown (it->path().c_str(), unprivileged, unprivileged) != 0)
            return "not handed over: " + it->path().string() + ": " + std::strerror (errno);
    return error ? "not handed over: " + error.message() : std::string();
}

// Makes the file another account's, with the text in it: one the user cannot open at all, or,
// when `readable`, one the user can only read. Empty, or why not.
inline std::string makeOthers (const std::string& path, const std::string& text, bool readable)
{
    std::error_code error;
    std::filesystem::remove (path, error);
    std::ofstream (path, std::ios::binary) << text;
    const mode_t mode = testRunsAsRoot() ? (readable ? 0644 : 0600) : (readable ? 0444 : 0000);
    struct stat info {};
    if (::chmod (path.c_str(), mode) != 0 || ::stat (path.c_str(), &info) != 0 || (off_t) text.size() != info.st_size)
        return "no file of another account at " + path + ": " + std::strerror (errno);
    return {};
}

// What the file holds, whatever its mode (the test's own account may read it).
inline std::string bytesOf (const std::string& path)
{
    struct stat info {};
    if (::stat (path.c_str(), &info) == 0 && ! testRunsAsRoot())
        (void) ::chmod (path.c_str(), info.st_mode | S_IRUSR);
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

// The work, as the user: in a forked child of a test run as root, first as the unprivileged
// account with no supplementary groups. For ForkedChild and inForkedChild.
inline std::function<int (std::string&)> asTheUser (std::function<int (std::string&)> work)
{
    return [work = std::move (work)] (std::string& say) {
        if (testRunsAsRoot()
            && (::setgroups (0, nullptr) != 0 || ::setresgid (unprivileged, unprivileged, unprivileged) != 0
                || ::setresuid (unprivileged, unprivileged, unprivileged) != 0))
        {
            say = "could not become the unprivileged account: " + std::string (std::strerror (errno));
            return 124;
        }
        return work (say);
    };
}
} // namespace anotherAccount
} // namespace morvast::test
