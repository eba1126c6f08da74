// Faults injected into the platform layer's system calls, for tests: a disk that fills up at the
// n-th write, a rename that fails, a folder that vanishes, a file that cannot be deleted, in the
// middle of a real run. Built on the replaceable call table (SysCalls.h).
//
//   platform::TFaultScope faults;                       // removes its faults when it ends
//   faults.Add({platform::TCall::Write, ENOSPC, 3});     // the 4th write from now fails, once
//   faults.Add({platform::TCall::Rename, EACCES, 0, -1, "Editor"});  // every rename below Editor
//   faults.Add({platform::TCall::OpenDir, ENOENT, 0, 1, "/Daten", [] { /* remove it */ }});
//
// Error numbers are errno values (<cerrno>: ENOSPC, EACCES, ENOENT, EIO ...): the platform maps
// them to its Windows codes as it does for real failures. Faults apply to every thread.
#pragma once
#include <functional>
#include <string>

namespace platform {

// The kinds of calls a fault can be put on (each stands for its entries of the call table).
enum class TCall {
    Open,     // open, mkostemp, dlopen: files, unnamed files and code modules
    Read,     // read, pread
    Write,    // write, pwrite
    Close,
    Sync,     // fsync
    Truncate, // ftruncate
    Stat,     // stat, lstat, fstat, access
    Rename,   // rename, renameat2
    Unlink,
    MakeDir,  // mkdir
    RemoveDir,
    Link,     // link, linkat (naming an unnamed file), symlink
    SetAttr,  // chmod, fchmod, utimensat, futimens
    Lock,     // flock
    Allocate, // fallocate: reserving disk blocks
    Map,      // mmap
    OpenDir,
    Spawn,    // posix_spawn, fork
    RegistryWrite,  // a change of the registry (path: the key's full name, "\\" and a value's name)
};

struct TFault {
    TFault(TCall call, int error, int skip = 0, int times = 1, std::string pathPart = {},
           std::function<void()> before = {})
        : Call(call), Error(error), Skip(skip), Times(times), PathPart(std::move(pathPart)), Before(std::move(before)) {}
    TCall Call;
    int Error;              // the errno the failing calls report
    int Skip = 0;           // matching calls that pass before the first failure (n-th: n - 1)
    int Times = 1;          // matching calls that fail then; -1: every one after
    // Only calls whose host path contains this text match (for calls on a descriptor: the path the
    // descriptor was opened by; an unnamed file's folder). Empty: every call of the kind.
    std::string PathPart;
    // Runs (once per failing call) just before the call fails: e.g. removes the folder the call
    // was about to read, so the run meets a folder that really vanished. Its own work should not go
    // through the platform layer (use std::filesystem): those calls would be checked as well.
    std::function<void()> Before;
};

// Puts a fault in force (several may be) until ClearFaults. Installs the fault-checking entries
// into the call table on first use.
void AddFault(TFault fault);
// Removes every fault and puts the real calls back into the table.
void ClearFaults();
// How many calls failed through injected faults since the last ClearFaults.
int InjectedFailures();

// Adds faults for the time of a scope and clears them at its end.
class TFaultScope {
public:
    TFaultScope() = default;
    TFaultScope(const TFaultScope&) = delete;
    TFaultScope& operator=(const TFaultScope&) = delete;
    ~TFaultScope() { ClearFaults(); }
    void Add(TFault fault) { AddFault(std::move(fault)); }
};

}  // namespace platform
