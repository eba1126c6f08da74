// Receiving datagrams on a Unix-domain socket bound to a path, and the stop signals of a program
// that listens until it is told to end.
#include "platform/DatagramReceiver.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "platform/SysUtils.h"
#include "platform/SysCalls.h"

namespace platform {

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

bool MakeAddress(const std::string& path, sockaddr_un& sa) {
    sa = sockaddr_un{};
    if (path.size() >= sizeof(sa.sun_path)) return false;
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.data(), path.size());
    return true;
}

// Whether a receiver is bound to the path: a connect succeeds only then.
bool SomeoneListens(const sockaddr_un& sa) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool yes = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), socklen_t(sizeof sa)) == 0;
    ::close(fd);
    return yes;
}

}  // namespace

TDatagramReceiver::TDatagramReceiver(const std::string& hostPath) : FPath(hostPath) {
    sockaddr_un sa;
    if (!MakeAddress(hostPath, sa)) throw Exception("Der Pfad " + hostPath + " ist zu lang für einen Socket.");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path(), ec);
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) throw Exception("Kann keinen Socket anlegen. " + std::string(std::strerror(errno)));
    for (int attempt = 0;; ++attempt) {
        if (::bind(FFd, reinterpret_cast<const sockaddr*>(&sa), socklen_t(sizeof sa)) == 0) return;
        const int err = errno;
        if (err == EADDRINUSE && attempt == 0 && !SomeoneListens(sa)) {
            SysCalls().unlink(hostPath.c_str());  // left by a receiver that is gone
            continue;
        }
        ::close(FFd);
        FFd = -1;
        if (err == EADDRINUSE)
            throw Exception("An " + hostPath + " empfängt schon ein anderes Programm die Meldungen.");
        throw Exception("Kann den Socket " + hostPath + " nicht anlegen. " + std::string(std::strerror(err)));
    }
}

TDatagramReceiver::~TDatagramReceiver() {
    if (FFd >= 0) {
        ::close(FFd);
        SysCalls().unlink(FPath.c_str());
    }
}

bool TDatagramReceiver::Receive(std::string& data, int timeoutMs) {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(FFd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return false;
    data.assign(buf, size_t(n));
    return true;
}

void CatchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait ends with EINTR
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

bool StopRequested() { return g_stop != 0; }

}  // namespace platform
