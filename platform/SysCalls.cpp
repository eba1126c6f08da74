// The replaceable table of the platform layer's system calls (see SysCalls.h).
#include "platform/SysCalls.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// The real calls. Calls that take a variable argument list or extra fixed arguments get a small
// adapter so that every entry is a plain function pointer.
const TSysCalls kReal = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::close,
    ::read,
    ::write,
    ::pread,
    ::pwrite,
    ::lseek,
    ::fsync,
    ::ftruncate,
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    ::fchmod,
    ::futimens,
    ::flock,
    ::posix_fallocate,
    ::mmap,
    ::munmap,
    ::mkostemp,
    [](const char* path, struct stat* st) { return ::stat(path, st); },
    [](const char* path, struct stat* st) { return ::lstat(path, st); },
    ::access,
    [](const char* from, const char* to) { return ::rename(from, to); },
    [](const char* from, const char* to) {
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    },
    ::unlink,
    ::mkdir,
    ::rmdir,
    ::link,
    [](const char* from, const char* to) { return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW); },
    ::symlink,
    ::readlink,
    ::chmod,
    ::utimensat,
    ::realpath,
    ::statvfs,
    ::getcwd,
    ::chdir,
    ::opendir,
    ::readdir,
    ::closedir,
    ::posix_spawn,
    ::fork,
    ::waitpid,
    ::kill,
    ::dlopen,
    ::dlclose,
    ::dlsym,
    [](const char*) { return 0; },
};

TSysCalls g_calls = kReal;

}  // namespace

TSysCalls& SysCalls() { return g_calls; }
const TSysCalls& RealSysCalls() { return kReal; }
void ResetSysCalls() { g_calls = kReal; }

}  // namespace platform
