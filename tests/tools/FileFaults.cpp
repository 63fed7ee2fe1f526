// Stand-ins for the C library's fsync, close and read, loaded into a command-line tool with
// LD_PRELOAD, that bring one fault of a disk or file system to the files whose names end in
// ".partial" (a file being written before it takes its place). MORVAST_FILE_FAULT names the
// fault; without it every call is the C library's own.
//   sync-fails  fsync fails with EIO though every byte was taken, and the file takes no byte after
//               it (EROFS), as when a disk fails at write-back and its file system goes read-only
//   shortened   the file loses its last 4096 bytes as its writer closes it, as when another
//               process or a file system that drops a file's tail cuts it
//   misread     the file's first byte reads back other than it was written, as from a failing disk
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{
bool faultIs (const char* name)
{
    const char* fault = std::getenv ("MORVAST_FILE_FAULT");
    return fault != nullptr && std::strcmp (fault, name) == 0;
}

bool isPartialFile (int fd)
{
    char link[64];
    char path[4096];
    std::snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    const auto length = ::readlink (link, path, sizeof (path) - 1);
    if (length <= 0)
        return false;
    path[length] = 0;
    const char suffix[] = ".partial";
    const auto suffixLength = sizeof (suffix) - 1;
    return (size_t) length > suffixLength && std::strcmp (path + length - suffixLength, suffix) == 0;
}

bool syncFailed = false;

template <typename Function>
Function real (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C" int fsync (int fd)
{
    static const auto next = real<int (*) (int)> ("fsync");
    if (faultIs ("sync-fails") && isPartialFile (fd))
    {
        next (fd);
        syncFailed = true;
        errno = EIO;
        return -1;
    }
    return next (fd);
}

extern "C" ssize_t write (int fd, const void* buffer, size_t size)
{
    static const auto next = real<ssize_t (*) (int, const void*, size_t)> ("write");
    if (syncFailed && isPartialFile (fd))
    {
        errno = EROFS;
        return -1;
    }
    return next (fd, buffer, size);
}

extern "C" int close (int fd)
{
    static const auto next = real<int (*) (int)> ("close");
    struct stat info {};
    if (faultIs ("shortened") && (::fcntl (fd, F_GETFL) & O_ACCMODE) != O_RDONLY && isPartialFile (fd)
        && ::fstat (fd, &info) == 0 && info.st_size > 4096)
        ::ftruncate (fd, info.st_size - 4096);
    return next (fd);
}

extern "C" ssize_t read (int fd, void* buffer, size_t size)
{
    static const auto next = real<ssize_t (*) (int, void*, size_t)> ("read");
    const auto offset = faultIs ("misread") && isPartialFile (fd) ? ::lseek (fd, 0, SEEK_CUR) : (off_t) -1;
    const auto got = next (fd, buffer, size);
    if (offset == 0 && got > 0)
        static_cast<unsigned char*> (buffer)[0] ^= 0x20;
    return got;
}
