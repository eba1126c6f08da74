// Task-level calls on host paths and open files for the layers above the platform, which include
// no system header: what stands at a path, the names of a folder, the same file, the program's
// own path and process number, a lock on an open file, the terminal, and a datagram to a local
// socket. Paths here are host paths ("/..."); the Windows-path calls are in FileSystem.h.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct THostFileInfo {
    bool Exists = false;   // something stands there (with followLinks: a link's target)
    bool Folder = false;
    bool Regular = false;  // a regular file
    bool Link = false;     // a symbolic link (only seen without followLinks)
    int64_t Size = 0;
    uint64_t Device = 0, Inode = 0;  // identity of the file
    int64_t ModifiedSec = 0, AccessedSec = 0;  // last change and last access: Unix seconds
    int32_t ModifiedNsec = 0, AccessedNsec = 0;  // and nanoseconds
};

// What stands at a host path; links are followed unless followLinks is false.
THostFileInfo HostFileInfo(const std::string& hostPath, bool followLinks = true);
// The same for an open file (a descriptor, e.g. TFileStream::Handle()).
THostFileInfo OpenFileInfo(int fd);
// Whether two open files are the same file.
bool SameOpenFile(int fdA, int fdB);
// Calls `name` for every entry of a host folder ("." and ".." left out), in the order the file
// system lists them; false when the folder cannot be listed.
bool ForEachHostName(const std::string& hostFolder, const std::function<void(const std::string& name)>& name);
// The host path with every link resolved; empty when it does not exist or cannot be resolved.
std::string RealHostPath(const std::string& hostPath);
// The host path of the running program's file; empty when unknown.
std::string OwnExecutablePath();
// The number of this process.
uint32_t CurrentProcessId();
// The current host folder.
std::string CurrentHostDir();
// Whether the current user may read (or, with `write`, write) the host path.
bool HostPathAccess(const std::string& hostPath, bool write = false);
// Creates a new file at a host path (never an existing one), open for writing: its descriptor,
// or -1 with `taken` telling whether the name exists already and `reason` why it failed.
int CreateNewHostFile(const std::string& hostPath, bool& taken, std::string& reason);
// Writes all bytes to an open file; false (with the reason, when asked for) on failure.
bool WriteOpenFile(int fd, std::string_view bytes, std::string* reason = nullptr);
// Closes an open file; false (with the reason) when its last data could not be written.
bool CloseOpenFile(int fd, std::string* reason = nullptr);
// Deletes the file at a host path; false when it cannot.
bool DeleteHostFile(const std::string& hostPath);
// Lets everyone run the file at a host path (mode 755); false when it cannot be changed.
bool SetHostFileExecutable(const std::string& hostPath);
// An advisory lock on an open file without waiting: shared or exclusive; false when another
// holder prevents it. It goes with the file's last close.
bool TryLockOpenFile(int fd, bool exclusive);
// The path of the loaded library (or program) that holds `address`; empty when unknown.
std::string ModulePathOf(const void* address);
// Whether standard input (or standard error) is a terminal.
bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();
// Sends one datagram to the local (Unix-domain) socket at `socketPath`. A receiver whose queue is
// full is waited for up to `waitMs` so that a burst of messages arrives whole; nothing happens when
// no one listens or the text is too long. Returns how it went.
enum class TDatagramSent { Sent, NoReceiver, ReceiverBusy, Failed };
TDatagramSent SendLocalDatagram(const std::string& socketPath, const std::string& data, int waitMs);

}  // namespace platform
