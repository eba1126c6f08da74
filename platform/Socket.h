// TCP sockets for the layers above the platform: non-blocking IPv4 stream sockets as plain
// descriptors, name and service look-ups, and the host's errors as Windows Sockets error numbers.
//
// Conventions:
// - Every socket is non-blocking and closed on exec; sending never raises SIGPIPE.
// - Calls that can fail return -1 (or false) and store the Windows Sockets error number of the
//   failure in `err` (10035 would block, 10054 connection reset, 10061 connection refused, ...;
//   see WsaErrorFromErrno). A connect in progress is reported as 10035, as Windows does.
// - Addresses are IPv4 in network byte order (as in a sockaddr_in); ports in host order.
// - Readiness is not watched here: the caller registers the descriptor with the message loop
//   (platform::WatchFd) and calls Recv/Send/Accept when it is ready.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Application.h"

namespace platform {

constexpr int INVALID_SOCKET_FD = -1;

// Windows Sockets error numbers used by callers.
constexpr int WSAEINTR = 10004, WSAEBADF = 10009, WSAEACCES = 10013, WSAEFAULT = 10014,
              WSAEINVAL = 10022, WSAEMFILE = 10024, WSAEWOULDBLOCK = 10035,
              WSAEINPROGRESS = 10036, WSAEALREADY = 10037, WSAENOTSOCK = 10038,
              WSAEADDRINUSE = 10048, WSAEADDRNOTAVAIL = 10049, WSAENETDOWN = 10050,
              WSAENETUNREACH = 10051, WSAECONNABORTED = 10053, WSAECONNRESET = 10054,
              WSAENOBUFS = 10055, WSAEISCONN = 10056, WSAENOTCONN = 10057,
              WSAESHUTDOWN = 10058, WSAETIMEDOUT = 10060, WSAECONNREFUSED = 10061,
              WSAEHOSTUNREACH = 10065, WSANOTINITIALISED = 10093, WSAHOST_NOT_FOUND = 11001,
              WSATRY_AGAIN = 11002, WSANO_RECOVERY = 11003, WSANO_DATA = 11004;

// The Windows Sockets number for an errno value (EAGAIN -> 10035, ECONNRESET -> 10054, ...);
// errno values without a counterpart become 10022 (invalid argument).
int WsaErrorFromErrno(int e);

// --- addresses, services, protocols ------------------------------------------------------------

// Parses a dotted IPv4 address ("127.0.0.1"); false for anything else (names, partial forms).
bool ParseDottedAddress(std::string_view text, uint32_t& addrNet);
// "a.b.c.d" of an address in network byte order.
std::string DottedAddress(uint32_t addrNet);
// Looks a host name up and blocks until the answer (first IPv4 address). Windows Sockets error
// number on failure (11001 host not found, ...), 0 on success.
int LookupHostBlocking(std::string_view name, uint32_t& addrNet);
// A port from a number or a service name ("ftp" -> 21, "http" -> 80): the services database
// first, then a built-in table of the common services. -1 when unknown or out of range.
int ResolveServicePort(std::string_view service, std::string_view proto);
// The protocol number of "tcp" (6) or "udp" (17), case ignored; -1 for anything else.
int ResolveProtocol(std::string_view proto);

// --- asynchronous name look-up --------------------------------------------------------------------

// Starts looking `name` up on a helper thread and returns a non-zero request number at once.
// When the answer is there, `msg` is posted to `hwnd` (in the thread that owns it) with
// wParam = the request number and lParam = the error number (0 or 11001 ...) shifted left by
// 16, like WSAAsyncGetHostByName. The answer is then fetched with TakeHostLookupResult. Returns 0
// (err set) when no helper thread could be started.
uintptr_t StartHostLookup(std::string_view name, HWND hwnd, uint32_t msg, int& err);
// The first IPv4 address found by a finished request, once; false when the request is unknown,
// not finished, cancelled or failed.
bool TakeHostLookupResult(uintptr_t request, uint32_t& addrNet);
// Forgets a request: its message is not posted (or, when already posted, finds no result).
void CancelHostLookup(uintptr_t request);

// --- sockets -------------------------------------------------------------------------------------

// A new TCP (udp = false) or UDP socket; -1 on failure.
int SockCreate(bool udp, int& err);
// Closes the descriptor; -1 with err on failure (the descriptor is gone all the same).
int SockClose(int fd, int& err);
// Starts connecting; 0 when connected at once, -1 with err = 10035 while in progress.
int SockConnect(int fd, uint32_t addrNet, uint16_t port, int& err);
int SockBind(int fd, uint32_t addrNet, uint16_t port, int& err);
int SockListen(int fd, int backlog, int& err);
// A connection waiting on a listening socket as a new non-blocking descriptor; -1 with err
// (10035 when none is waiting).
int SockAccept(int fd, int& err);
// Bytes sent (possibly fewer than len), or -1 with err (10035 when the network takes nothing now).
long SockSend(int fd, const void* data, size_t len, int& err);
// Bytes received, 0 when the peer closed its sending side, -1 with err (10035: none waiting).
long SockRecv(int fd, void* buf, size_t len, int& err);
// how: 0 receiving, 1 sending, 2 both.
int SockShutdown(int fd, int how, int& err);
// The local or the peer's address and port.
int SockGetName(int fd, uint32_t& addrNet, uint16_t& port, int& err);
int SockGetPeerName(int fd, uint32_t& addrNet, uint16_t& port, int& err);
// The socket's pending error (SO_ERROR) as a Windows Sockets number, 0 when none.
int SockPendingError(int fd);
// Bytes that can be read without waiting.
long SockBytesAvailable(int fd);
int SockSetLinger(int fd, bool on, int seconds, int& err);
int SockSetOption(int fd, int option, bool on, int& err);  // option: one of the constants below
constexpr int SOCKOPT_KEEPALIVE = 1, SOCKOPT_REUSEADDR = 2, SOCKOPT_BROADCAST = 3;

// Readiness bits a descriptor watch reports, as the message loop passes them (poll's values).
struct SockReadiness {
    static short In();      // data or a connection waiting
    static short Out();     // room to send, or a connect that finished
    static short PeerClosed();  // the peer closed (or reset) its side
    static short Error();
    static short Hangup();
};

}  // namespace platform
