// A file system that ignores letter case, as a vfat or exFAT drive or an SMB share does, for a
// test of its own: a FUSE file system served by a thread of a forked child (see FileSizeLimit.h),
// mounted in a private mount namespace of that child, so it is seen by the child alone and goes
// with it. Every call is passed through to a backing folder, and each name is found there in any
// letter case (ASCII letters; enough for a test); a name made anew keeps the case it is given,
// and a rename to another case of an entry's own name gives the entry the new case (as vfat
// does) or, asked so, keeps the old one and answers success (as some do). Each name reports the inode of its entry in the backing folder, so "Lead" and "lead"
// are one file to stat(). Needs the rights to mount (root), /dev/fuse, and libfuse3 when built
// (MORVAST_TEST_FUSE); without them the mount says why not.
#pragma once

#include <string>

#if MORVAST_TEST_FUSE
 #define FUSE_USE_VERSION 31
 #include <fuse.h>

 #include <cerrno>
 #include <cstring>
 #include <thread>

 #include <dirent.h>
 #include <fcntl.h>
 #include <sched.h>
 #include <strings.h>
 #include <sys/mount.h>
 #include <sys/stat.h>
 #include <sys/statvfs.h>
 #include <unistd.h>
#endif

namespace morvast::test
{
#if MORVAST_TEST_FUSE
namespace caseInsensitive
{
inline std::string& backingFolder()
{
    static std::string folder;
    return folder;
}

inline bool& renameKeepsTheCase()
{
    static bool keeps = false;
    return keeps;
}

// The backing path of a path of the mounted file system: each name as an entry of the backing
// folder spells it, in any letter case; a name with no entry as it is given.
inline std::string backingPath (const char* path)
{
    std::string found = backingFolder();
    const std::string given = path;
    for (size_t start = 0; start < given.size();)
    {
        auto end = given.find ('/', start);
        if (end == std::string::npos)
            end = given.size();
        std::string name = given.substr (start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        struct stat info {};
        if (::lstat ((found + "/" + name).c_str(), &info) != 0)
            if (DIR* folder = ::opendir (found.c_str()))
            {
                while (const dirent* entry = ::readdir (folder))
                    if (::strcasecmp (entry->d_name, name.c_str()) == 0)
                    {
                        name = entry->d_name;
                        break;
                    }
                ::closedir (folder);
            }
        found += "/" + name;
    }
    return found;
}

inline int answer (long result) { return result < 0 ? -errno : (int) result; }

inline void* init (fuse_conn_info*, fuse_config* config)
{
    config->use_ino = 1; // the backing entry's inode: every spelling of a name is one file
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    config->attr_timeout = 0;
    config->hard_remove = 1;
    return nullptr;
}

inline fuse_operations operations()
{
    fuse_operations ops {};
    ops.init = init;
    ops.getattr = [] (const char* p, struct stat* info, fuse_file_info*) { return answer (::lstat (backingPath (p).c_str(), info)); };
    ops.access = [] (const char* p, int mode) { return answer (::access (backingPath (p).c_str(), mode)); };
    ops.readdir = [] (const char* p, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
        DIR* folder = ::opendir (backingPath (p).c_str());
        if (folder == nullptr)
            return -errno;
        while (const dirent* entry = ::readdir (folder))
            fill (buffer, entry->d_name, nullptr, 0, (fuse_fill_dir_flags) 0);
        ::closedir (folder);
        return 0;
    };
    ops.open = [] (const char* p, fuse_file_info* file) {
        const int fd = ::open (backingPath (p).c_str(), file->flags);
        if (fd < 0)
            return -errno;
        file->fh = (uint64_t) fd;
        return 0;
    };
    ops.create = [] (const char* p, mode_t mode, fuse_file_info* file) {
        const int fd = ::open (backingPath (p).c_str(), file->flags | O_CREAT, mode);
        if (fd < 0)
            return -errno;
        file->fh = (uint64_t) fd;
        return 0;
    };
    ops.read = [] (const char*, char* bytes, size_t size, off_t at, fuse_file_info* file) {
        return answer (::pread ((int) file->fh, bytes, size, at));
    };
    ops.write = [] (const char*, const char* bytes, size_t size, off_t at, fuse_file_info* file) {
        return answer (::pwrite ((int) file->fh, bytes, size, at));
    };
    ops.fsync = [] (const char*, int, fuse_file_info* file) { return answer (::fsync ((int) file->fh)); };
    ops.release = [] (const char*, fuse_file_info* file) { return answer (::close ((int) file->fh)); };
    ops.truncate = [] (const char* p, off_t size, fuse_file_info* file) {
        return answer (file != nullptr ? ::ftruncate ((int) file->fh, size) : ::truncate (backingPath (p).c_str(), size));
    };
    ops.chmod = [] (const char* p, mode_t mode, fuse_file_info*) { return answer (::chmod (backingPath (p).c_str(), mode)); };
    ops.chown = [] (const char* p, uid_t user, gid_t group, fuse_file_info*) {
        return answer (::lchown (backingPath (p).c_str(), user, group));
    };
    ops.utimens = [] (const char* p, const timespec times[2], fuse_file_info*) {
        return answer (::utimensat (AT_FDCWD, backingPath (p).c_str(), times, AT_SYMLINK_NOFOLLOW));
    };
    ops.unlink = [] (const char* p) { return answer (::unlink (backingPath (p).c_str())); };
    ops.mkdir = [] (const char* p, mode_t mode) { return answer (::mkdir (backingPath (p).c_str(), mode)); };
    ops.rmdir = [] (const char* p) { return answer (::rmdir (backingPath (p).c_str())); };
    ops.statfs = [] (const char*, struct statvfs* info) { return answer (::statvfs (backingFolder().c_str(), info)); };
    ops.rename = [] (const char* from, const char* to, unsigned int flags) {
        if (flags != 0)
            return -EINVAL;
        const auto source = backingPath (from);
        auto target = backingPath (to);
        // Another case of the entry's own name: the entry takes the name as given, or keeps its own.
        if (target == source)
        {
            if (renameKeepsTheCase())
                return 0;
            const std::string given = to;
            target = source.substr (0, source.rfind ('/')) + given.substr (given.rfind ('/'));
        }
        return answer (::rename (source.c_str(), target.c_str()));
    };
    return ops;
}
} // namespace caseInsensitive
#endif

// In the child: mounts on `folder` a file system that ignores letter case and keeps its files in
// `backing` (a folder of its own, elsewhere); with `renameKeepsCase`, a rename to another case of
// a name changes nothing. Empty when it is mounted, else why not.
inline std::string mountCaseInsensitiveFileSystem (const std::string& folder, const std::string& backing,
                                                   bool renameKeepsCase = false)
{
#if MORVAST_TEST_FUSE
    if (::access ("/dev/fuse", R_OK | W_OK) != 0)
        return "no FUSE here: /dev/fuse: " + std::string (std::strerror (errno));
    if (::unshare (CLONE_NEWNS) != 0)
        return "no mount namespace of its own: " + std::string (std::strerror (errno));
    if (::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "mounts not made private: " + std::string (std::strerror (errno));
    caseInsensitive::backingFolder() = backing;
    caseInsensitive::renameKeepsTheCase() = renameKeepsCase;
    char name[] = "morvast-test-fs";
    char* arguments[] = { name, nullptr };
    fuse_args args = FUSE_ARGS_INIT (1, arguments);
    static const auto ops = caseInsensitive::operations();
    fuse* const fs = ::fuse_new (&args, &ops, sizeof (ops), nullptr);
    if (fs == nullptr)
        return "libfuse made no file system";
    if (::fuse_mount (fs, folder.c_str()) != 0)
        return "no FUSE file system mounted on " + folder;
    // Served until the child ends; the mount goes with its namespace.
    std::thread ([fs] { ::fuse_loop (fs); }).detach();
    return {};
#else
    (void) folder;
    (void) backing;
    (void) renameKeepsCase;
    return "built without libfuse3 (libfuse3-dev), so there is no FUSE file system of the test's own";
#endif
}
} // namespace morvast::test
