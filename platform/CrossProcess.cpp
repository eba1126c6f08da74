// Cross-process window messages over one Unix-domain socket per process.
#include "platform/CrossProcess.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "platform/Paths.h"
#include "platform/SysCalls.h"

namespace platform {

namespace {

constexpr uint32_t kMagic = 0x51454C58;  // "QELX"

#pragma pack(push, 1)
// Packed so both sides exchange the raw bytes with no padding: the request is 32 bytes and the
// reply 16.
struct Request {
    uint32_t magic;
    uint32_t target;
    uint32_t msg;
    uint32_t reserved;
    uint64_t wParam;
    int64_t lParam;
};
struct Reply {
    uint32_t magic;
    uint32_t delivered;
    int64_t result;
};
#pragma pack(pop)

std::mutex gLock;
// Holds only the handles registered by this process; SendCrossMessage also uses it to serve its
// own handles without a socket.
std::map<XHWND, HWND> gHandles;  // cross handle -> local handle
int gListenFd = -1;
std::string gListenRoot;           // prefix root the listener was made for
// The pid and root the listener was bound for; after a fork the child inherits gListenFd, but its
// address names the parent, so EnsureListener rebinds when either differs.
int gListenPid = 0;

std::string HandleFolder() { return PrefixRoot() + "/run/xwnd"; }
// Eight upper-case hex digits, zero-padded: handle 0x1A2B gives ".../run/xwnd/00001A2B".
std::string HandlePath(XHWND h) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "/%08X", h);
    return HandleFolder() + buf;
}

uint64_t Fnv64(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The abstract socket address of process `pid` in the current prefix.
socklen_t AddressOf(int pid, sockaddr_un& a) {
    // The memset leaves sun_path[0] zero, which makes the address abstract; the name is copied
    // after that byte, and the returned length counts only the bytes used, since an abstract name
    // includes every byte up to the length.
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    char name[80];
    std::string root = PrefixRoot();
    char real[4096];
    // Resolving the root makes different spellings of one prefix give the same hash; when realpath
    // fails the root is used as given.
    if (SysCalls().realpath(root.c_str(), real)) root = real;
    int n = std::snprintf(name, sizeof name, "qel-xmsg/%016llx/%d", (unsigned long long)Fnv64(root), pid);
    std::memcpy(a.sun_path + 1, name, size_t(n));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(n));
}

// Signal 0 only checks that the process exists; EPERM means it exists but may not be signalled by
// us.
bool ProcessAlive(int pid) { return pid > 0 && (SysCalls().kill(pid, 0) == 0 || errno == EPERM); }

// The link's target is the owner's pid as text; a missing link gives 0, and so does a target that
// is not a number.
int ReadPid(XHWND h) {
    char buf[32];
    ssize_t n = SysCalls().readlink(HandlePath(h).c_str(), buf, sizeof buf - 1);
    if (n <= 0) return 0;
    buf[n] = 0;
    return std::atoi(buf);
}

void SweepDeadHandles() {
    DIR* d = SysCalls().opendir(HandleFolder().c_str());
    if (!d) return;
    while (dirent* e = SysCalls().readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string p = HandleFolder() + "/" + e->d_name;
        char buf[32];
        ssize_t n = SysCalls().readlink(p.c_str(), buf, sizeof buf - 1);
        if (n <= 0) continue;
        buf[n] = 0;
        // Links that cannot be read are left alone; only those naming a process that is not alive
        // are removed.
        if (!ProcessAlive(std::atoi(buf))) SysCalls().unlink(p.c_str());
    }
    SysCalls().closedir(d);
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
        // MSG_NOSIGNAL makes a peer that has closed give an error instead of a SIGPIPE that would
        // end the process; short sends continue from where they stopped.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Serves one connection: reads the request (the sender writes it right after connecting),
// runs the handler and answers.
void ServeConnection(int fd) {
    // The accepted socket is blocking, so these 2-second time-outs bound how long a sender that
    // never writes or never reads can hold the UI thread.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    Request rq{};
    size_t got = 0;
    // A connection that closes or times out before the whole request arrived is closed without a
    // reply.
    while (got < sizeof rq) {
        ssize_t n = ::recv(fd, reinterpret_cast<char*>(&rq) + got, sizeof rq - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return;
        }
        got += size_t(n);
    }
    // Starts as "not delivered": a wrong magic, an unknown target, a dead window or a handler that
    // throws all still get an answer.
    Reply rp{kMagic, 0, 0};
    if (rq.magic == kMagic) {
        HWND local = 0;
        {
            // The lock covers only the lookup and is released before SendMessage, so a handler
            // that allocates or releases handles does not block on gLock.
            std::lock_guard<std::mutex> g(gLock);
            auto it = gHandles.find(rq.target);
            if (it != gHandles.end()) local = it->second;
        }
        if (local && IsWindow(local)) {
            try {
                rp.result = SendMessage(local, rq.msg, WPARAM(rq.wParam), LPARAM(rq.lParam));
                rp.delivered = 1;
            } catch (...) {
                // The handler failed: the sender learns that the message was not handled.
            }
        }
    }
    WriteAll(fd, &rp, sizeof rp);
    ::close(fd);
}

// Accepts and serves every connection waiting at the listener.
void ServeIncoming() {
    // The listener is non-blocking, so accept fails with EAGAIN once no connection waits, which
    // ends the loop; connections are served one at a time.
    if (gListenFd < 0 || !IsMainThread()) return;
    for (;;) {
        int c = ::accept4(gListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR) continue;
            return;
        }
        ServeConnection(c);
    }
}

bool EnsureListener() {
    const int pid = int(::getpid());
    if (gListenFd >= 0 && gListenPid == pid && gListenRoot == PrefixRoot()) return true;
    if (gListenFd >= 0) {
        UnwatchFd(gListenFd);
        ::close(gListenFd);
        gListenFd = -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a;
    socklen_t len = AddressOf(pid, a);
    // Binding fails when the address is already taken; when the backlog of 64 is full, further
    // connects fail with EAGAIN, which SendCrossMessage retries.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    gListenFd = fd;
    gListenPid = pid;
    gListenRoot = PrefixRoot();
    WatchFd(fd, POLLIN, [](int, short) { ServeIncoming(); });
    return true;
}

}  // namespace

XHWND AllocateCrossHandle(HWND local) {
    if (!local || !EnsureListener()) return 0;
    // Errors are ignored (the folders may already exist); a real failure shows up at symlink.
    SysCalls().mkdir(PrefixRoot().c_str(), 0700);
    SysCalls().mkdir((PrefixRoot() + "/run").c_str(), 0700);
    SysCalls().mkdir(HandleFolder().c_str(), 0700);
    SweepDeadHandles();
    static std::mt19937 rng{std::random_device{}()};
    const std::string pid = std::to_string(::getpid());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        XHWND h = XHWND(rng());
        // Skips 0 and the sixteen values from 0xFFFFFFF0 up.
        if (h == 0 || h >= 0xFFFFFFF0u) continue;
        // symlink fails with EEXIST when the name is taken, which makes each handle exclusive
        // across processes; any other error gives 0.
        if (SysCalls().symlink(pid.c_str(), HandlePath(h).c_str()) != 0) {
            if (errno == EEXIST) continue;
            return 0;
        }
        std::lock_guard<std::mutex> g(gLock);
        gHandles[h] = local;
        return h;
    }
    return 0;
}

void ReleaseCrossHandle(XHWND h) {
    {
        std::lock_guard<std::mutex> g(gLock);
        if (gHandles.erase(h) == 0) return;
    }
    // The link is removed only while it still names this process, so a forked child releasing an
    // inherited handle leaves the parent's link in place.
    if (ReadPid(h) == int(::getpid())) SysCalls().unlink(HandlePath(h).c_str());
}

int CrossHandleProcess(XHWND h) {
    if (!h) return 0;
    int pid = ReadPid(h);
    return ProcessAlive(pid) ? pid : 0;
}

void CrossProcessWait(uint32_t ms) {
    // With ms 0, incoming sends are served once and the call returns.
    const uint64_t end = GetTickCount64() + ms;
    // Incoming sends are served on the UI thread only: the handles they address live there.
    const bool serve = IsMainThread();
    for (;;) {
        if (serve) ServeIncoming();
        const uint64_t now = GetTickCount64();
        if (now >= end) return;
        // Waits in steps of at most 10 ms: with 25 ms left they are 10, 10 and 5.
        const uint32_t step = uint32_t(std::min<uint64_t>(end - now, 10));
        if (gListenFd >= 0 && serve)
            WaitForDescriptor(gListenFd, step);
        else
            WaitForDescriptor(-1, step);
    }
}

bool SendCrossMessage(XHWND h, uint32_t msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, LRESULT* result) {
    if (!h) return false;
    {
        HWND local = 0;
        {
            std::lock_guard<std::mutex> g(gLock);
            auto it = gHandles.find(h);
            if (it != gHandles.end()) local = it->second;
        }
        // Served on the calling thread, and the time-out does not apply.
        if (local) {  // our own process: served directly
            if (!IsWindow(local)) return false;
            LRESULT r = SendMessage(local, msg, wParam, lParam);
            if (result) *result = r;
            return true;
        }
    }
    const int pid = CrossHandleProcess(h);
    if (!pid) return false;
    const uint64_t start = GetTickCount64();
    auto expired = [&] { return timeoutMs != INFINITE && GetTickCount64() - start >= timeoutMs; };
    // Serving needs the UI thread and a listener bound by this very process, not one inherited
    // through fork.
    const bool serve = IsMainThread() && gListenFd >= 0 && gListenPid == int(::getpid());

    int fd = -1;
    sockaddr_un a;
    socklen_t len = AddressOf(pid, a);
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // On a Unix socket a non-blocking connect succeeds at once while the receiver's queue has
        // room.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) break;
        const int err = errno;
        ::close(fd);
        fd = -1;
        if (err != EAGAIN && err != EINTR) return false;  // no listener: the process is gone
        if (expired()) return false;
        if (serve) ServeIncoming();
        WaitForDescriptor(-1, 5);  // its queue of connections is full: try again shortly
    }
    Request rq{kMagic, h, msg, 0, uint64_t(wParam), int64_t(lParam)};
    if (!WriteAll(fd, &rq, sizeof rq)) {
        ::close(fd);
        return false;
    }
    Reply rp{};
    size_t got = 0;
    bool ok = false;
    // Each round serves incoming sends, then waits on the reply for at most 10 ms, so time-outs
    // and serving stay responsive; with INFINITE the step is always 10.
    for (;;) {
        if (serve) ServeIncoming();
        uint32_t step = 10;
        if (timeoutMs != INFINITE) {
            const uint64_t spent = GetTickCount64() - start;
            if (spent >= timeoutMs) break;
            step = uint32_t(std::min<uint64_t>(timeoutMs - spent, 10));
        }
        const uint32_t w = WaitForDescriptor(fd, step);
        if (w == WAIT_FAILED) break;
        if (w != WAIT_OBJECT_0) continue;
        ssize_t n = ::recv(fd, reinterpret_cast<char*>(&rp) + got, sizeof rp - got, 0);
        // EAGAIN here means the readiness was spurious; the loop waits again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;  // the receiver ended the connection (or its process)
        got += size_t(n);
        if (got == sizeof rp) {
            // A handler that threw comes back with delivered 0 and therefore counts as a failure.
            ok = rp.magic == kMagic && rp.delivered == 1;
            break;
        }
    }
    ::close(fd);
    // *result is written only on success; on failure the caller's value is left unchanged.
    if (ok && result) *result = LRESULT(rp.result);
    return ok;
}

}  // namespace platform
