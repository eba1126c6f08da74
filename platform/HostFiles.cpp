// Task-level calls on host paths and open files (see HostFiles.h).
#include "platform/HostFiles.h"

#include <dlfcn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/SysCalls.h"

namespace platform {

namespace {

// Always sets Exists, so callers return a default THostFileInfo (every flag false, every number
// zero) when the stat call fails. Nanoseconds are below one billion, so they fit in int32_t.
THostFileInfo InfoOf(const struct stat& st) {
    THostFileInfo i;
    i.Exists = true;
    i.Folder = S_ISDIR(st.st_mode);
    i.Regular = S_ISREG(st.st_mode);
    i.Link = S_ISLNK(st.st_mode);
    i.Size = int64_t(st.st_size);
    i.Device = uint64_t(st.st_dev);
    i.Inode = uint64_t(st.st_ino);
    i.ModifiedSec = int64_t(st.st_mtim.tv_sec);
    i.ModifiedNsec = int32_t(st.st_mtim.tv_nsec);
    i.AccessedSec = int64_t(st.st_atim.tv_sec);
    i.AccessedNsec = int32_t(st.st_atim.tv_nsec);
    return i;
}

}  // namespace

THostFileInfo HostFileInfo(const std::string& hostPath, bool followLinks) {
    struct stat st;
    // lstat describes a link itself rather than its target, so Link can only come out true when
    // followLinks is false.
    const int rc = followLinks ? SysCalls().stat(hostPath.c_str(), &st) : SysCalls().lstat(hostPath.c_str(), &st);
    return rc == 0 ? InfoOf(st) : THostFileInfo{};
}

THostFileInfo OpenFileInfo(int fd) {
    struct stat st;
    // A negative descriptor skips fstat and gives Exists false.
    return fd >= 0 && SysCalls().fstat(fd, &st) == 0 ? InfoOf(st) : THostFileInfo{};
}

bool SameOpenFile(int fdA, int fdB) {
    const THostFileInfo a = OpenFileInfo(fdA), b = OpenFileInfo(fdB);
    // The device and inode pair identifies a file, so two descriptors opened separately on the
    // same file compare equal. If either descriptor cannot be examined, the result is false.
    return a.Exists && b.Exists && a.Device == b.Device && a.Inode == b.Inode;
}

bool ForEachHostName(const std::string& hostFolder, const std::function<void(const std::string& name)>& name) {
    DIR* d = SysCalls().opendir(hostFolder.c_str());
    if (!d) return false;
    // readdir returns null at the end of the listing, which ends the loop.
    while (dirent* e = SysCalls().readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) name(n);
    }
    SysCalls().closedir(d);
    return true;
}

std::string RealHostPath(const std::string& hostPath) {
    // With a null buffer, realpath allocates the result with malloc, so it is copied and then
    // freed with std::free.
    char* r = SysCalls().realpath(hostPath.c_str(), nullptr);
    if (!r) return {};
    std::string out = r;
    std::free(r);
    return out;
}

std::string OwnExecutablePath() {
    std::vector<char> buf(PATH_MAX + 1, '\0');
    // readlink does not add a terminating zero, so the returned length n bounds the string.
    const ssize_t n = SysCalls().readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), size_t(n)) : std::string();
}

uint32_t CurrentProcessId() { return uint32_t(::getpid()); }

std::string CurrentHostDir() {
    std::vector<char> buf(PATH_MAX + 1, '\0');
    // If getcwd fails, for example because the folder's path does not fit the buffer, "." is
    // returned.
    return SysCalls().getcwd(buf.data(), buf.size()) ? std::string(buf.data()) : std::string(".");
}

bool HostPathAccess(const std::string& hostPath, bool write) {
    return SysCalls().access(hostPath.c_str(), write ? W_OK : R_OK) == 0;
}

int CreateNewHostFile(const std::string& hostPath, bool& taken, std::string& reason) {
    // O_EXCL makes open fail with EEXIST instead of opening a file that is already there.
    // O_CLOEXEC keeps the descriptor out of programs started with exec. Mode 0644 is further
    // narrowed by the umask.
    const int fd = SysCalls().open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // errno is read straight after open, before any other call can change it. taken is false on
    // success.
    taken = fd < 0 && errno == EEXIST;
    if (fd < 0) reason = std::strerror(errno);
    return fd;
}

bool WriteOpenFile(int fd, std::string_view bytes, std::string* reason) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked for, so the pointer and count advance by n. A call
        // interrupted by a signal (EINTR) is retried.
        const ssize_t n = SysCalls().write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (reason) *reason = std::strerror(errno);
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    return true;
}

bool CloseOpenFile(int fd, std::string* reason) {
    if (SysCalls().close(fd) == 0) return true;
    if (reason) *reason = std::strerror(errno);
    return false;
}

bool DeleteHostFile(const std::string& hostPath) { return SysCalls().unlink(hostPath.c_str()) == 0; }

bool SetHostFileExecutable(const std::string& hostPath) { return SysCalls().chmod(hostPath.c_str(), 0755) == 0; }

// LOCK_NB makes flock return failure at once when a conflicting lock is held, instead of waiting.
bool TryLockOpenFile(int fd, bool exclusive) { return SysCalls().flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0; }

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    // dladdr returns 0 when the address lies in no loaded object.
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

bool StandardInputIsTerminal() { return ::isatty(0) != 0; }
bool StandardErrorIsTerminal() { return ::isatty(2) != 0; }

TDatagramSent SendLocalDatagram(const std::string& socketPath, const std::string& data, int waitMs) {
    sockaddr_un sa{};
    // sun_path must hold the path plus a terminating zero. Because sa is zero-initialised, the
    // memcpy below leaves that zero in place. A path whose length equals the array size is
    // therefore refused.
    if (socketPath.size() >= sizeof(sa.sun_path)) return TDatagramSent::Failed;
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, socketPath.data(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return TDatagramSent::Failed;
    int flags = MSG_NOSIGNAL;
    if (waitMs > 0) {
        // For example, waitMs 1500 becomes 1 s and 500000 µs. SO_SNDTIMEO bounds how long sendto
        // blocks on a full receiver queue; when the time runs out, sendto fails with EAGAIN.
        timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    } else {
        // With no wait, a full queue fails with EAGAIN at once.
        flags |= MSG_DONTWAIT;
    }
    ssize_t n;
    // MSG_NOSIGNAL suppresses SIGPIPE. A send interrupted by a signal is repeated.
    do n = ::sendto(fd, data.data(), data.size(), flags, reinterpret_cast<const sockaddr*>(&sa), socklen_t(sizeof(sa)));
    while (n < 0 && errno == EINTR);
    // errno is saved before close can overwrite it.
    const int err = n < 0 ? errno : 0;
    SysCalls().close(fd);
    if (n >= 0) return TDatagramSent::Sent;
    if (err == EAGAIN || err == EWOULDBLOCK) return TDatagramSent::ReceiverBusy;
    // ENOENT means no socket file exists at the path; ECONNREFUSED means no one is bound to it.
    if (err == ENOENT || err == ECONNREFUSED) return TDatagramSent::NoReceiver;
    return TDatagramSent::Failed;
}

}  // namespace platform
