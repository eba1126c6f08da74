// TCP sockets over the host's Berkeley sockets: non-blocking IPv4 descriptors, look-ups (the
// asynchronous one on a helper thread that posts its answer), and errno -> Windows Sockets numbers.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

// A direct switch in which several errno values share one number: EACCES and EPERM, ECONNRESET and
// EPIPE, ENOBUFS and ENOMEM. 0 maps to 0, so a cleared SO_ERROR reads as no error.
int WsaErrorFromErrno(int e) {
    switch (e) {
        case 0: return 0;
        case EINTR: return 10004;
        case EBADF: return 10009;
        case EACCES: case EPERM: return 10013;
        case EFAULT: return 10014;
        case EINVAL: return 10022;
        case EMFILE: case ENFILE: return 10024;
#if EAGAIN != EWOULDBLOCK
        case EAGAIN:
#endif
        // Reached by EWOULDBLOCK, and by EAGAIN through fall-through where the two differ. The #if
        // keeps a duplicate case label out on hosts where they are equal.
        case EWOULDBLOCK: return 10035;
        case EINPROGRESS: return 10036;
        case EALREADY: return 10037;
        case ENOTSOCK: return 10038;
        case EDESTADDRREQ: return 10039;
        case EMSGSIZE: return 10040;
        case EPROTOTYPE: return 10041;
        case ENOPROTOOPT: return 10042;
        case EPROTONOSUPPORT: return 10043;
        case ESOCKTNOSUPPORT: return 10044;
        case EOPNOTSUPP: return 10045;
        case EPFNOSUPPORT: return 10046;
        case EAFNOSUPPORT: return 10047;
        case EADDRINUSE: return 10048;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ENETRESET: return 10052;
        case ECONNABORTED: return 10053;
        case ECONNRESET: case EPIPE: return 10054;
        case ENOBUFS: case ENOMEM: return 10055;
        case EISCONN: return 10056;
        case ENOTCONN: return 10057;
        case ESHUTDOWN: return 10058;
        case ETOOMANYREFS: return 10059;
        case ETIMEDOUT: return 10060;
        case ECONNREFUSED: return 10061;
        case ELOOP: return 10062;
        case ENAMETOOLONG: return 10063;
        case EHOSTDOWN: return 10064;
        case EHOSTUNREACH: return 10065;
        case ENOTEMPTY: return 10066;
        case EUSERS: return 10068;
        case EDQUOT: return 10069;
        case ESTALE: return 10070;
        case EREMOTE: return 10071;
        // Any errno not listed becomes 10022 (invalid argument).
        default: return 10022;
    }
}

namespace {

// Translates getaddrinfo's own return codes, not errno values. Any code not listed, EAI_NONAME for
// one, becomes WSAHOST_NOT_FOUND.
int GaiToWsa(int rc) {
    switch (rc) {
        case 0: return 0;
        case EAI_AGAIN: return WSATRY_AGAIN;
        case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
        // EAI_NODATA is not defined by every C library, hence the guard.
        case EAI_NODATA: return WSANO_DATA;
#endif
        case EAI_ADDRFAMILY: return WSANO_DATA;
        default: return WSAHOST_NOT_FOUND;
    }
}

// The address is stored as given, since it is already in network order; only the port is
// converted: port 80 is stored as the bytes 0x00 0x50.
sockaddr_in MakeAddr(uint32_t addrNet, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addrNet;
    sa.sin_port = htons(port);
    return sa;
}

// Reads errno at once, so it must run directly after the failing call, before anything else can
// change errno. It returns -1 so that callers can write `return Fail(err)`.
int Fail(int& err) {
    err = WsaErrorFromErrno(errno);
    return -1;
}

}  // namespace

// --- addresses, services, protocols ------------------------------------------------------------

bool ParseDottedAddress(std::string_view text, uint32_t& addrNet) {
    // Four decimal parts of at most three digits each; inet_pton's rules, but on a view.
    if (text.empty() || text.size() > 15) return false;
    // inet_pton needs a NUL-terminated string, which a string_view doesn't provide. The size check
    // above keeps 15 characters plus the terminator within 16 bytes.
    char buf[16];
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = 0;
    in_addr a{};
    if (inet_pton(AF_INET, buf, &a) != 1) return false;
    addrNet = a.s_addr;
    return true;
}

std::string DottedAddress(uint32_t addrNet) {
    const auto* b = reinterpret_cast<const unsigned char*>(&addrNet);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

int LookupHostBlocking(std::string_view name, uint32_t& addrNet) {
    // Dotted text never reaches the resolver.
    if (ParseDottedAddress(name, addrNet)) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string n(name);
    int rc = getaddrinfo(n.c_str(), nullptr, &hints, &res);
    if (rc != 0) return GaiToWsa(rc);
    // Stays WSANO_DATA when the answer holds no IPv4 entry; the list is freed on both paths.
    int result = WSANO_DATA;
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            addrNet = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            result = 0;
            break;
        }
    }
    freeaddrinfo(res);
    return result;
}

// An all-digit service is taken as a number. v is checked after each digit, so "70000" fails at
// its fifth digit and the long can't overflow. "+80" and "-1" are not all digits and go to the
// name look-up.
int ResolveServicePort(std::string_view service, std::string_view proto) {
    if (service.empty()) return -1;
    bool numeric = true;
    long v = 0;
    for (char c : service) {
        if (c < '0' || c > '9') {
            numeric = false;
            break;
        }
        v = v * 10 + (c - '0');
        if (v > 65535) return -1;
    }
    if (numeric) return int(v);
    // An empty protocol defaults to "tcp" for the database query.
    std::string s(service), p(proto.empty() ? "tcp" : proto);
    servent se{}, *res = nullptr;
    char buf[1024];
    // The reentrant form writes into the local buffer. s_port is an int holding a network-order
    // port, so it is narrowed to 16 bits before ntohs.
    if (getservbyname_r(s.c_str(), p.c_str(), &se, buf, sizeof buf, &res) == 0 && res)
        return ntohs(uint16_t(res->s_port));
    // A machine without a services database still knows the services the family uses.
    static const std::pair<const char*, int> known[] = {
        {"ftp-data", 20}, {"ftp", 21}, {"ssh", 22}, {"telnet", 23}, {"smtp", 25},
        {"domain", 53},   {"http", 80}, {"www", 80}, {"pop3", 110}, {"https", 443}};
    // The built-in table ignores the protocol and the case: "HTTP" with "udp" gives 80.
    for (auto& [name, port] : known)
        if (strcasecmp(name, s.c_str()) == 0) return port;
    return -1;
}

int ResolveProtocol(std::string_view proto) {
    std::string p(proto);
    if (strcasecmp(p.c_str(), "tcp") == 0) return IPPROTO_TCP;
    if (strcasecmp(p.c_str(), "udp") == 0) return IPPROTO_UDP;
    return -1;
}

// --- asynchronous name look-up --------------------------------------------------------------------

namespace {

// done stays false until the helper thread stores its answer; error and addr mean nothing before
// that.
struct Lookup {
    bool done = false;
    int error = 0;
    uint32_t addr = 0;
};

// One mutex guards both the map and the counter. Numbering starts at 1, so 0 is never a request
// number and StartHostLookup can return it for failure.
struct LookupTable {
    std::mutex m;
    std::map<uintptr_t, Lookup> requests;
    uintptr_t next = 1;
};

LookupTable& Lookups() {
    static LookupTable* t = new LookupTable;  // outlives helper threads still running at exit
    return *t;
}

}  // namespace

// The entry exists before the thread starts. A cancel at any later moment erases it, and the
// thread's find then sees the request as gone.
uintptr_t StartHostLookup(std::string_view name, HWND hwnd, uint32_t msg, int& err) {
    auto& t = Lookups();
    uintptr_t id;
    {
        std::lock_guard lk(t.m);
        id = t.next++;
        t.requests[id] = Lookup{};
    }
    try {
        // The name is copied into the lambda, so the caller's view may die as soon as this
        // returns. The thread is detached; only the table links it to the caller.
        std::thread([id, hwnd, msg, n = std::string(name)] {
            uint32_t addr = 0;
            int e = LookupHostBlocking(n, addr);
            auto& tab = Lookups();
            {
                std::lock_guard lk(tab.m);
                auto it = tab.requests.find(id);
                if (it == tab.requests.end()) return;  // cancelled
                it->second = Lookup{true, e, addr};
            }
            // Posted outside the lock. The error sits in the high 16 bits: 11001 (0x2AF9) becomes
            // 0x2AF90000. If the post fails, nobody will be told to fetch the result, so the entry
            // is dropped.
            if (!PostMessage(hwnd, msg, WPARAM(id), LPARAM(uint32_t(e) << 16))) {
                std::lock_guard lk(tab.m);
                tab.requests.erase(id);
            }
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws std::system_error when no thread can be started. The reserved entry
        // is removed and 0, never a valid number, is returned.
        std::lock_guard lk(t.m);
        t.requests.erase(id);
        err = WSAENOBUFS;
        return 0;
    }
    err = 0;
    return id;
}

// A finished entry is erased whether the look-up succeeded or failed, so a result can be taken
// only once; an unfinished entry stays. On failure addrNet receives the stored 0.
bool TakeHostLookupResult(uintptr_t request, uint32_t& addrNet) {
    auto& t = Lookups();
    std::lock_guard lk(t.m);
    auto it = t.requests.find(request);
    if (it == t.requests.end() || !it->second.done) return false;
    bool ok = it->second.error == 0;
    addrNet = it->second.addr;
    t.requests.erase(it);
    return ok;
}

// Erasing an unknown or already taken number does nothing. The helper thread keeps running, but it
// finds no entry and posts nothing.
void CancelHostLookup(uintptr_t request) {
    auto& t = Lookups();
    std::lock_guard lk(t.m);
    t.requests.erase(request);
}

// --- sockets -------------------------------------------------------------------------------------

int SockCreate(bool udp, int& err) {
    // Passing the flags with the type makes non-blocking and close-on-exec part of creation, so no
    // fcntl call is needed afterwards.
    int fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(err);
    err = 0;
    return fd;
}

int SockClose(int fd, int& err) {
    // An EINTR from close counts as success and is not retried.
    if (close(fd) != 0 && errno != EINTR) return Fail(err);
    err = 0;
    return 0;
}

int SockConnect(int fd, uint32_t addrNet, uint16_t port, int& err) {
    sockaddr_in sa = MakeAddr(addrNet, port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        err = 0;
        return 0;
    }
    // A non-blocking connect reports EINPROGRESS, and an interrupted one goes on in the
    // background, so both become 10035. Completion shows up later as writability, and the outcome
    // through SockPendingError.
    if (errno == EINPROGRESS || errno == EINTR) {
        err = WSAEWOULDBLOCK;
        return -1;
    }
    return Fail(err);
}

int SockBind(int fd, uint32_t addrNet, uint16_t port, int& err) {
    sockaddr_in sa = MakeAddr(addrNet, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Fail(err);
    err = 0;
    return 0;
}

int SockListen(int fd, int backlog, int& err) {
    if (listen(fd, backlog) != 0) return Fail(err);
    err = 0;
    return 0;
}

int SockAccept(int fd, int& err) {
    int nfd;
    // Retried only on EINTR. With no connection waiting, accept4 fails with EAGAIN, which Fail
    // turns into 10035.
    do {
        nfd = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (nfd < 0 && errno == EINTR);
    if (nfd < 0) return Fail(err);
    err = 0;
    return nfd;
}

long SockSend(int fd, const void* data, size_t len, int& err) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE (giving 10054) instead of
        // raising SIGPIPE.
        n = send(fd, data, len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(err);
    err = 0;
    return long(n);
}

long SockRecv(int fd, void* buf, size_t len, int& err) {
    ssize_t n;
    do {
        n = recv(fd, buf, len, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(err);
    err = 0;
    return long(n);
}

int SockShutdown(int fd, int how, int& err) {
    // Any `how` other than 0 or 1 shuts down both directions.
    int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    if (shutdown(fd, h) != 0) return Fail(err);
    err = 0;
    return 0;
}

int SockGetName(int fd, uint32_t& addrNet, uint16_t& port, int& err) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Fail(err);
    addrNet = sa.sin_addr.s_addr;
    port = ntohs(sa.sin_port);
    err = 0;
    return 0;
}

int SockGetPeerName(int fd, uint32_t& addrNet, uint16_t& port, int& err) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Fail(err);
    addrNet = sa.sin_addr.s_addr;
    port = ntohs(sa.sin_port);
    err = 0;
    return 0;
}

// Reading SO_ERROR also clears it, so a second call returns 0. A failing getsockopt reports its
// own errno instead.
int SockPendingError(int fd) {
    int e = 0;
    socklen_t len = sizeof e;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) return WsaErrorFromErrno(errno);
    return WsaErrorFromErrno(e);
}

// A failing ioctl is reported as 0 bytes, not as an error.
long SockBytesAvailable(int fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return 0;
    return n;
}

int SockSetLinger(int fd, bool on, int seconds, int& err) {
    // Fields in order: l_onoff, then l_linger in seconds.
    linger l{on ? 1 : 0, seconds};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return Fail(err);
    err = 0;
    return 0;
}

int SockSetOption(int fd, int option, bool on, int& err) {
    // Any option value other than the first two selects SO_BROADCAST.
    int name = option == SOCKOPT_KEEPALIVE ? SO_KEEPALIVE
             : option == SOCKOPT_REUSEADDR ? SO_REUSEADDR
                                           : SO_BROADCAST;
    int v = on ? 1 : 0;
    if (setsockopt(fd, SOL_SOCKET, name, &v, sizeof v) != 0) return Fail(err);
    err = 0;
    return 0;
}

// These are poll's own bits, so a watcher's revents can be tested against them directly.
short SockReadiness::In() { return POLLIN; }
short SockReadiness::Out() { return POLLOUT; }
short SockReadiness::PeerClosed() { return POLLRDHUP; }
short SockReadiness::Error() { return POLLERR; }
short SockReadiness::Hangup() { return POLLHUP; }

}  // namespace platform
