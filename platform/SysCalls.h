// The system calls of the platform layer's file and process code, as one replaceable table (the
// way some embedded databases keep their OS layer): FileSystem, the file streams, paths, the
// prefix, processes, shared memory, locked files, version resources, code modules and the other
// file work of the platform call the system only through SysCalls(). By default each entry is the
// real call; a test replaces entries to make a call fail at a chosen moment (FaultInjection.h
// does that for the common cases), and restores them with ResetSysCalls().
//
// Each entry has the signature and the error convention of the call it stands for (-1 or null
// with errno set). Only platform/ and tests include this header.
//
// Not in the table, on purpose: the wake-up counters of the message loop and of threads (a fault
// meant for a file's write must never land on a wake-up and hang the program instead), sockets and
// the HTTP client (their faults are shown by real servers in the tests).
#pragma once
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

struct TSysCalls {
    // ---- files and descriptors
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t count);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*fstat)(int fd, struct stat* st);
    int (*fchmod)(int fd, mode_t mode);
    int (*futimens)(int fd, const struct timespec times[2]);
    int (*flock)(int fd, int operation);
    // posix_fallocate: reserves the disk blocks of a range; returns 0 or the error number (errno
    // is not set).
    int (*fallocate)(int fd, off_t offset, off_t length);
    void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void* address, size_t length);
    // mkostemp: a new file under a unique name made from the template's trailing XXXXXX.
    int (*mkostemp)(char* nameTemplate, int flags);
    // ---- names
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*access)(const char* path, int mode);
    int (*rename)(const char* from, const char* to);
    // renameat2 with its flags (RENAME_NOREPLACE ...), both paths relative to the current folder.
    int (*renameNoReplace)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    int (*link)(const char* from, const char* to);
    // linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW): gives an open unnamed file a name.
    int (*linkFollow)(const char* from, const char* to);
    int (*symlink)(const char* target, const char* path);
    ssize_t (*readlink)(const char* path, char* buf, size_t size);
    int (*chmod)(const char* path, mode_t mode);
    int (*utimensat)(int dirfd, const char* path, const struct timespec times[2], int flags);
    char* (*realpath)(const char* path, char* resolved);
    int (*statvfs)(const char* path, struct statvfs* st);
    char* (*getcwd)(char* buf, size_t size);
    int (*chdir)(const char* path);
    // ---- folders
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    // ---- processes
    int (*posix_spawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attrs, char* const argv[], char* const envp[]);
    pid_t (*fork)();
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    int (*kill)(pid_t pid, int sig);
    // ---- code modules
    void* (*dlopen)(const char* path, int flags);
    int (*dlclose)(void* handle);
    void* (*dlsym)(void* handle, const char* name);
    // ---- the registry store
    // Asked before each change of the registry (a key created or deleted, a value set or
    // deleted; `what` is the key's full name, for a value followed by "\" and its name): 0 lets
    // it happen, an errno refuses it (the call then fails with ERROR_CANTWRITE). The store's own
    // file writes are SQLite's; this is where a test makes a registry write fail.
    int (*registryWrite)(const char* what);
};

// The table in force. Replace entries only while no other thread is inside the platform layer
// (before a run starts, after it ended).
TSysCalls& SysCalls();
// The real calls.
const TSysCalls& RealSysCalls();
// Puts every entry back to the real call.
void ResetSysCalls();

}  // namespace platform
