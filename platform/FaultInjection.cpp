// Faults injected into the platform layer's system calls (see FaultInjection.h): while a fault is
// in force the call table holds checking entries that fail the matching calls and pass the others
// on to the real calls.
#include "platform/FaultInjection.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SysCalls.h"

namespace platform {

namespace {

// One per AddFault, in the order added; Seen and Failed are changed only under g_mutex.
struct TRule {
    TFault Fault;
    int Seen = 0;    // matching calls met so far
    int Failed = 0;  // of them failed
};

std::mutex g_mutex;
std::vector<TRule> g_rules;
// Whether the checking entries are in the call table; exchange lets only the first AddFault
// install them, and only a ClearFaults after it restore the real calls.
std::atomic<bool> g_installed{false};
// Atomic because it is raised after the lock is released, from any thread.
std::atomic<int> g_failures{0};

// The checking entries call through this, never SysCalls(), which while faults are in force holds
// these same entries and would lead straight back into them.
const TSysCalls& Real() { return RealSysCalls(); }

// The path a descriptor was opened by (for an unnamed file: its folder and a made-up name).
std::string DescriptorPath(int fd) {
    char buf[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // readlink does not terminate the text, so its length builds the string; a failure gives an
    // empty path, which no non-empty PathPart matches.
    ssize_t n = Real().readlink(proc.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, size_t(n));
}

// The errno a call of `kind` on `path` fails with, 0 when it goes through. `path` is asked for
// only when a rule of that kind looks at paths.
template <class PathOf>
int Check(TCall kind, PathOf pathOf) {
    // The hook is copied out and run after the lock is released, so work it does through the
    // platform layer can reach Check again instead of waiting on g_mutex.
    std::function<void()> before;
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::string path;
        bool havePath = false;
        for (TRule& r : g_rules) {
            if (r.Fault.Call != kind) continue;
            if (!r.Fault.PathPart.empty()) {
                // The path is built at most once per call, and only when a rule of this kind
                // filters by path, so descriptor calls skip readlink otherwise.
                if (!havePath) {
                    path = pathOf();
                    havePath = true;
                }
                if (path.find(r.Fault.PathPart) == std::string::npos) continue;
            }
            // Every matching rule counts the call, even after an earlier rule has chosen the
            // error, so each rule's Skip counts the same calls. Example: Skip 3 lets Seen 1 to 3
            // pass and fails the 4th call.
            ++r.Seen;
            // The first rule in added order that fails the call decides the error and the hook;
            // later matching rules only count it.
            if (error || r.Seen <= r.Fault.Skip) continue;
            // Times -1 never runs out; Times 1 fails once, after which Failed 1 reaches Times and
            // later calls pass.
            if (r.Fault.Times >= 0 && r.Failed >= r.Fault.Times) continue;
            ++r.Failed;
            error = r.Fault.Error;
            before = r.Fault.Before;
        }
    }
    if (!error) return 0;
    if (before) before();
    // Only calls actually failed are counted.
    ++g_failures;
    return error;
}

int CheckPath(TCall kind, const char* path) {
    return Check(kind, [&] { return std::string(path ? path : ""); });
}
int CheckFd(TCall kind, int fd) {
    return Check(kind, [&] { return DescriptorPath(fd); });
}
int CheckTwo(TCall kind, const char* a, const char* b) {
    // Both names are joined by a newline, so a PathPart found in either one matches.
    return Check(kind, [&] { return std::string(a ? a : "") + "\n" + (b ? b : ""); });
}

// Sets errno and returns the value the real call gives on error (-1, nullptr or MAP_FAILED), so
// callers see an ordinary failure.
template <class R>
R Failed(int error, R value) {
    errno = error;
    return value;
}

// The checking entries.
const TSysCalls kChecking = {
    [](const char* p, int fl, mode_t m) { int e = CheckPath(TCall::Open, p); return e ? Failed(e, -1) : Real().open(p, fl, m); },
    [](int fd) { int e = CheckFd(TCall::Close, fd); return e ? Failed(e, -1) : Real().close(fd); },
    [](int fd, void* b, size_t n) { int e = CheckFd(TCall::Read, fd); return e ? Failed<ssize_t>(e, -1) : Real().read(fd, b, n); },
    [](int fd, const void* b, size_t n) { int e = CheckFd(TCall::Write, fd); return e ? Failed<ssize_t>(e, -1) : Real().write(fd, b, n); },
    [](int fd, void* b, size_t n, off_t o) { int e = CheckFd(TCall::Read, fd); return e ? Failed<ssize_t>(e, -1) : Real().pread(fd, b, n, o); },
    [](int fd, const void* b, size_t n, off_t o) { int e = CheckFd(TCall::Write, fd); return e ? Failed<ssize_t>(e, -1) : Real().pwrite(fd, b, n, o); },
    [](int fd, off_t o, int w) { return Real().lseek(fd, o, w); },
    [](int fd) { int e = CheckFd(TCall::Sync, fd); return e ? Failed(e, -1) : Real().fsync(fd); },
    [](int fd, off_t l) { int e = CheckFd(TCall::Truncate, fd); return e ? Failed(e, -1) : Real().ftruncate(fd, l); },
    [](int fd, struct stat* st) { int e = CheckFd(TCall::Stat, fd); return e ? Failed(e, -1) : Real().fstat(fd, st); },
    [](int fd, mode_t m) { int e = CheckFd(TCall::SetAttr, fd); return e ? Failed(e, -1) : Real().fchmod(fd, m); },
    [](int fd, const struct timespec t[2]) { int e = CheckFd(TCall::SetAttr, fd); return e ? Failed(e, -1) : Real().futimens(fd, t); },
    [](int fd, int op) { int e = CheckFd(TCall::Lock, fd); return e ? Failed(e, -1) : Real().flock(fd, op); },
    // posix_fallocate reports its error as the result, not through errno.
    [](int fd, off_t o, off_t l) { int e = CheckFd(TCall::Allocate, fd); return e ? e : Real().fallocate(fd, o, l); },
    [](void* a, size_t l, int p, int f, int fd, off_t o) {
        int e = CheckFd(TCall::Map, fd);
        // mmap signals failure with MAP_FAILED, not with -1 or a null pointer.
        return e ? Failed(e, MAP_FAILED) : Real().mmap(a, l, p, f, fd, o);
    },
    [](void* a, size_t l) { return Real().munmap(a, l); },
    [](char* t, int f) { int e = CheckPath(TCall::Open, t); return e ? Failed(e, -1) : Real().mkostemp(t, f); },
    [](const char* p, struct stat* st) { int e = CheckPath(TCall::Stat, p); return e ? Failed(e, -1) : Real().stat(p, st); },
    [](const char* p, struct stat* st) { int e = CheckPath(TCall::Stat, p); return e ? Failed(e, -1) : Real().lstat(p, st); },
    [](const char* p, int m) { int e = CheckPath(TCall::Stat, p); return e ? Failed(e, -1) : Real().access(p, m); },
    [](const char* a, const char* b) { int e = CheckTwo(TCall::Rename, a, b); return e ? Failed(e, -1) : Real().rename(a, b); },
    [](const char* a, const char* b) { int e = CheckTwo(TCall::Rename, a, b); return e ? Failed(e, -1) : Real().renameNoReplace(a, b); },
    [](const char* p) { int e = CheckPath(TCall::Unlink, p); return e ? Failed(e, -1) : Real().unlink(p); },
    [](const char* p, mode_t m) { int e = CheckPath(TCall::MakeDir, p); return e ? Failed(e, -1) : Real().mkdir(p, m); },
    [](const char* p) { int e = CheckPath(TCall::RemoveDir, p); return e ? Failed(e, -1) : Real().rmdir(p); },
    [](const char* a, const char* b) { int e = CheckTwo(TCall::Link, a, b); return e ? Failed(e, -1) : Real().link(a, b); },
    [](const char* a, const char* b) { int e = CheckTwo(TCall::Link, a, b); return e ? Failed(e, -1) : Real().linkFollow(a, b); },
    [](const char* a, const char* b) { int e = CheckTwo(TCall::Link, a, b); return e ? Failed(e, -1) : Real().symlink(a, b); },
    [](const char* p, char* b, size_t n) { return Real().readlink(p, b, n); },
    [](const char* p, mode_t m) { int e = CheckPath(TCall::SetAttr, p); return e ? Failed(e, -1) : Real().chmod(p, m); },
    [](int d, const char* p, const struct timespec t[2], int f) { int e = CheckPath(TCall::SetAttr, p); return e ? Failed(e, -1) : Real().utimensat(d, p, t, f); },
    [](const char* p, char* r) { return Real().realpath(p, r); },
    [](const char* p, struct statvfs* st) { int e = CheckPath(TCall::Stat, p); return e ? Failed(e, -1) : Real().statvfs(p, st); },
    [](char* b, size_t n) { return Real().getcwd(b, n); },
    [](const char* p) { return Real().chdir(p); },
    [](const char* p) { int e = CheckPath(TCall::OpenDir, p); return e ? Failed<DIR*>(e, nullptr) : Real().opendir(p); },
    [](DIR* d) { return Real().readdir(d); },
    [](DIR* d) { return Real().closedir(d); },
    [](pid_t* pid, const char* p, const posix_spawn_file_actions_t* a, const posix_spawnattr_t* at, char* const argv[],
       char* const envp[]) {
        // posix_spawn reports its error as the result, not through errno.
        int e = CheckPath(TCall::Spawn, p);
        // When the fault fires the real call is skipped, so no child is started and pid is not
        // written.
        return e ? e : Real().posix_spawn(pid, p, a, at, argv, envp);
    },
    [] { int e = CheckPath(TCall::Spawn, ""); return e ? Failed<pid_t>(e, -1) : Real().fork(); },
    [](pid_t pid, int* st, int o) { return Real().waitpid(pid, st, o); },
    [](pid_t pid, int sig) { return Real().kill(pid, sig); },
    [](const char* p, int f) { int e = CheckPath(TCall::Open, p); return e ? Failed<void*>(e, nullptr) : Real().dlopen(p, f); },
    [](void* h) { return Real().dlclose(h); },
    [](void* h, const char* n) { return Real().dlsym(h, n); },
    [](const char* what) { return CheckPath(TCall::RegistryWrite, what); },
};

}  // namespace

void AddFault(TFault fault) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The rule is stored before the table is switched, so the first checked call already sees
        // it.
        g_rules.push_back(TRule{std::move(fault)});
    }
    // Only the first AddFault since the last ClearFaults replaces the table; later ones just add
    // rules for the same entries.
    if (!g_installed.exchange(true)) SysCalls() = kChecking;
}

void ClearFaults() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Seen and Failed go with their rules, so the next AddFault starts counting from zero.
        g_rules.clear();
    }
    g_failures = 0;
    // The real table is restored only if faults had installed the checking one, so a ClearFaults
    // without AddFault leaves the table alone.
    if (g_installed.exchange(false)) ResetSysCalls();
}

int InjectedFailures() { return g_failures; }

}  // namespace platform
