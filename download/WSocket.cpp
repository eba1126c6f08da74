// The asynchronous socket: operations that return at once, and the network events that come
// back through the owning thread's message loop.
#include "download/WSocket.h"

#include <utility>

#include "platform/Socket.h"

namespace qel {

using namespace platform;

// Each entry pairs an error number with its text; the search below goes through them in order, and
// the first matching code gives the result.
std::string WSocketErrorDesc(int error) {
    struct Entry {
        int code;
        const char* text;
    };
    static const Entry table[] = {
        {0, "No Error"},
        {10004, "Interrupted system call"},
        {10009, "Bad file number"},
        {10013, "Permission denied"},
        {10014, "Bad address"},
        {10022, "Invalid argument"},
        {10024, "Too many open files"},
        {10035, "Operation would block"},
        {10036, "Operation now in progress"},
        {10037, "Operation already in progress"},
        {10038, "Socket operation on non-socket"},
        {10039, "Destination address required"},
        {10040, "Message too long"},
        {10041, "Protocol wrong type for socket"},
        {10042, "Protocol not available"},
        {10043, "Protocol not supported"},
        {10044, "Socket type not supported"},
        {10045, "Operation not supported on socket"},
        {10046, "Protocol family not supported"},
        {10047, "Address family not supported by protocol family"},
        {10048, "Address already in use"},
        {10049, "Address not available"},
        {10050, "Network is down"},
        {10051, "Network is unreachable"},
        {10052, "Network dropped connection on reset"},
        {10053, "Connection aborted"},
        {10054, "Connection reset by peer"},
        {10055, "No buffer space available"},
        {10056, "Socket is already connected"},
        {10057, "Socket is not connected"},
        {10058, "Can't send after socket shutdown"},
        {10059, "Too many references: can't splice"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {10062, "Too many levels of symbolic links"},
        {10063, "File name too long"},
        {10064, "Host is down"},
        {10065, "No route to host"},
        {10066, "Directory not empty"},
        {10067, "Too many processes"},
        {10068, "Too many users"},
        {10069, "Disc quota exceeded"},
        {10070, "Stale NFS file handle"},
        {10071, "Too many levels of remote in path"},
        {10091, "Network sub-system is unusable"},
        {10092, "WinSock DLL cannot support this application"},
        {10093, "WinSock not initialized"},
        {11001, "Host not found"},
        {11002, "Non-authoritative host not found"},
        {11003, "Non-recoverable error"},
        {11004, "No Data"},
    };
    // A number that matches no entry, negative ones included, falls through to the fallback text
    // rather than raising.
    for (const Entry& e : table)
        if (e.code == error) return e.text;
    return "Not a WinSock error";
}

// FAlive is made before anything else, so every later callback or handler can check through its
// own copy of the flag whether this object still exists.
TCustomWSocket::TCustomWSocket(TComponent* owner)
    : TComponent(owner), FAlive(std::make_shared<bool>(true)) {
    // No descriptor is open yet, so the UpdateWatch inside ThreadAttach finds nothing wanted (0,
    // equal to FWatched) and only the handle of the constructing thread is made.
    ThreadAttach();
}

void TCustomWSocket::ThreadDetach() {
    // The watch is only removed when one was registered; zeroing FWatched makes the next
    // UpdateWatch, in the thread that attaches, register it again.
    if (FHSocket != INVALID_SOCKET && FWatched != 0) UnwatchFd(FHSocket);
    FWatched = 0;
    // A write event already posted to the old handle is lost with that handle; without this reset
    // Send would never post another one.
    FWritePosted = false;
    DeallocateHWnd(FWindowHandle);
    FWindowHandle = 0;
}

void TCustomWSocket::ThreadAttach() {
    // A second ThreadAttach keeps the existing handle; the UpdateWatch below registers the
    // descriptor watch again, since ThreadDetach zeroed FWatched.
    if (FWindowHandle == 0)
        FWindowHandle = AllocateHWnd([this](uint32_t msg, WPARAM w, LPARAM l) { return WndProc(msg, w, l); });
    UpdateWatch();
}

TCustomWSocket::~TCustomWSocket() {
    *FAlive = false;
    // Dropping the lookup handle keeps its completion from being treated as this socket's.
    CancelDnsLookup();
    if (FHSocket != INVALID_SOCKET) {
        UnwatchFd(FHSocket);
        int err;
        SockClose(FHSocket, err);
        FHSocket = INVALID_SOCKET;
    }
    DeallocateHWnd(FWindowHandle);
}

LRESULT TCustomWSocket::WndProc(uint32_t msg, WPARAM w, LPARAM l) {
    if (msg == WM_ASYNCSELECT) {
        // A message posted for a descriptor that has since been closed or replaced carries the old
        // descriptor in w and is ignored.
        if (TSocket(w) != FHSocket || FHSocket == INVALID_SOCKET) return 0;
        // The posted write event has arrived, so Send may post another one.
        if (l & FD_WRITE) FWritePosted = false;
        // The low 16 bits are the event bits and the high 16 the error, the same packing Connect
        // and Send use when they post.
        HandleNetworkEvent(uint32_t(l) & 0xFFFF, int((uint32_t(l) >> 16) & 0xFFFF));
    } else if (msg == WM_ASYNCGETHOSTBYNAME) {
        // Only the completion of the lookup now outstanding counts; one that was cancelled or
        // replaced by a newer DnsLookup is dropped.
        if (FDnsLookupHandle == 0 || uintptr_t(w) != FDnsLookupHandle) return 0;
        // Cleared before the handler runs, so OnDnsLookupDone may start another lookup.
        FDnsLookupHandle = 0;
        int error = int((uint32_t(l) >> 16) & 0xFFFF);
        uint32_t addr = 0;
        if (error == 0) {
            // A lookup that reports success but yields no address is turned into WSANO_DATA.
            if (TakeHostLookupResult(uintptr_t(w), addr))
                FDnsResult = DottedAddress(addr);
            else
                error = WSANO_DATA;
        } else {
            // On an error no result is taken; the lookup handle is given to CancelHostLookup
            // instead.
            CancelHostLookup(uintptr_t(w));
        }
        TriggerDnsLookupDone(uint16_t(error));
    }
    return 0;
}

// Turns the readiness of the descriptor into the network events of the current state.
void TCustomWSocket::OnReady(short revents) {
    if (FHSocket == INVALID_SOCKET) return;
    const short in = SockReadiness::In(), out = SockReadiness::Out();
    const short gone = SockReadiness::PeerClosed() | SockReadiness::Hangup() | SockReadiness::Error();
    uint32_t events = 0;
    int error = 0;
    switch (FState) {
        case wsConnecting:
            // A pending connect ends as writable, or as closed or failed; its outcome is read from
            // the socket's pending error.
            if (revents & (out | gone)) {
                events = FD_CONNECT;
                error = SockPendingError(FHSocket);
                // A hangup or error with no pending error recorded is still reported as a refused
                // connection.
                if (error == 0 && (revents & (SockReadiness::Error() | SockReadiness::Hangup())))
                    error = WSAECONNREFUSED;
            }
            break;
        case wsListening:
            if (revents & in) events = FD_ACCEPT;
            break;
        case wsConnected:
            // Input is only reported while reads are armed, so data a handler leaves unread does
            // not fire the event again and again.
            if ((revents & in) && FReadArmed) events |= FD_READ;
            if (revents & out) events |= FD_WRITE;
            // For a close, the pending error becomes OnSessionClosed's argument (0 for an orderly
            // close).
            if (revents & gone) {
                events |= FD_CLOSE;
                error = SockPendingError(FHSocket);
            }
            break;
        default:
            break;
    }
    if (events) HandleNetworkEvent(events, error);
}

void TCustomWSocket::HandleNetworkEvent(uint32_t events, int error) {
    // The flag is copied so it outlives the object; fd is kept to notice a handler that closes the
    // socket or adopts another descriptor.
    auto alive = FAlive;
    const TSocket fd = FHSocket;
    // A handler may close or replace the socket, or free its object: stop then.
    auto same = [&] { return *alive && FHSocket == fd && fd != INVALID_SOCKET; };

    if (events & FD_CONNECT) {
        if (FState == wsConnecting) {
            if (error == 0) {
                // The state is wsConnected before OnSessionConnected runs, so the handler can Send
                // at once; UpdateWatch then switches from the connect watch to the connected bits.
                ChangeState(wsConnected);
                if (!same()) return;
                UpdateWatch();
            }
            TriggerSessionConnected(uint16_t(error));
            if (!*alive) return;
            // After a failed connect the socket is closed (with OnSessionClosed), unless the
            // handler already closed it or took another descriptor.
            if (error != 0 && FHSocket == fd && FState != wsClosed) Close();
            if (!same()) return;
        }
    }
    if ((events & FD_READ) && FState == wsConnected) {
        // FReceiveCalls counts every Receive; comparing it before and after the handler shows
        // whether the handler read at all.
        uint64_t before = FReceiveCalls;
        TriggerDataAvailable(uint16_t(error));
        if (!same()) return;
        // Example: FReceiveCalls is 5 before and still 5 after, so reads are disarmed and
        // UpdateWatch drops the input bit until Receive arms it again.
        if (FReceiveCalls == before && FReadArmed) {
            // Left unread: no further read events until the next Receive.
            FReadArmed = false;
            UpdateWatch();
        }
    }
    if ((events & FD_WRITE) && FState == wsConnected) {
        bool hadData = !FBufList.empty();
        TryToSend();
        if (!same()) return;
        // OnDataSent fires when this event emptied a non-empty queue, or for a write event alone
        // (the one Send posts) with nothing queued; a write readiness that comes with other events
        // and finds nothing queued gives none.
        if (FBufList.empty() && (hadData || !(events & ~uint32_t(FD_WRITE)))) {
            TriggerDataSent(uint16_t(error));
            if (!same()) return;
        }
    }
    if (events & FD_ACCEPT) {
        TriggerSessionAvailable(uint16_t(error));
        if (!same()) return;
    }
    // A close during wsConnecting was already handled as a failed connect through FD_CONNECT.
    if ((events & FD_CLOSE) && FState != wsConnecting) {
        // What the peer sent before it closed is delivered first.
        while (SockBytesAvailable(fd) > 0) {
            uint64_t before = FReceiveCalls;
            TriggerDataAvailable(0);
            if (!same()) return;
            if (FReceiveCalls == before) break;
        }
        // InternalClose sends OnSessionClosed with the error read in OnReady.
        InternalClose(true, error);
    }
}

void TCustomWSocket::UpdateWatch() {
    // The wanted readiness follows from the state alone: output while connecting, input while
    // listening, and when connected the peer's close always, input while armed, output only while
    // bytes are queued.
    short want = 0;
    if (FHSocket != INVALID_SOCKET) {
        switch (FState) {
            case wsConnecting: want = SockReadiness::Out(); break;
            case wsListening: want = SockReadiness::In(); break;
            case wsConnected:
                want = SockReadiness::PeerClosed();
                if (FReadArmed) want |= SockReadiness::In();
                if (!FBufList.empty()) want |= SockReadiness::Out();
                break;
            default: break;
        }
    }
    // An unchanged set of bits leaves the existing watch as it is.
    if (want == FWatched) return;
    if (want == 0) {
        if (FHSocket != INVALID_SOCKET) UnwatchFd(FHSocket);
    } else {
        // The callback holds the shared flag, so a readiness that arrives after destruction does
        // nothing.
        WatchFd(FHSocket, want, [this, alive = FAlive](int, short revents) {
            if (*alive) OnReady(revents);
        });
    }
    FWatched = want;
}

void TCustomWSocket::ChangeState(TSocketState newState) {
    TSocketState old = FState;
    FState = newState;
    // OnChangeState only fires for a real change, never for a state set to itself.
    if (old != newState && OnChangeState) OnChangeState(this, old, newState);
}

void TCustomWSocket::RaiseException(const std::string& msg) {
    // With an OnError handler nothing is thrown and the message text is dropped; the handler
    // learns the error through LastError, set before this call by SocketError.
    if (OnError) {
        OnError(this);
        return;
    }
    throw ESocketException(msg);
}

void TCustomWSocket::SocketError(const std::string& funcName, int error) {
    // A negative error (the default -1) means the one already in FLastError.
    if (error < 0) error = FLastError;
    std::string msg = "Error " + std::to_string(error) + " in function " + funcName + "\r\n" +
                      WSocketErrorDesc(error);
    // For a reset or not-connected error the descriptor is closed and the state set to wsClosed
    // without OnSessionClosed, before the error is raised.
    if (error == WSAECONNRESET || error == WSAENOTCONN) {
        if (FHSocket != INVALID_SOCKET) {
            UnwatchFd(FHSocket);
            FWatched = 0;
            int e;
            SockClose(FHSocket, e);
            FHSocket = INVALID_SOCKET;
        }
        if (FState != wsClosed) ChangeState(wsClosed);
    }
    // Stored before RaiseException so an OnError handler reads the current error.
    FLastError = error;
    RaiseException(msg);
}

void TCustomWSocket::TriggerSessionConnected(uint16_t error) {
    if (OnSessionConnected) OnSessionConnected(this, error);
}
void TCustomWSocket::TriggerSessionClosed(uint16_t error) {
    if (OnSessionClosed) OnSessionClosed(this, error);
}
void TCustomWSocket::TriggerDataAvailable(uint16_t error) {
    if (OnDataAvailable) OnDataAvailable(this, error);
}
void TCustomWSocket::TriggerDataSent(uint16_t error) {
    if (OnDataSent) OnDataSent(this, error);
}
void TCustomWSocket::TriggerSessionAvailable(uint16_t error) {
    if (OnSessionAvailable) OnSessionAvailable(this, error);
}
void TCustomWSocket::TriggerDnsLookupDone(uint16_t error) {
    if (OnDnsLookupDone) OnDnsLookupDone(this, error);
}

// --- name look-up ------------------------------------------------------------------------------

void TCustomWSocket::DnsLookup(const std::string& hostName) {
    if (hostName.empty()) {
        RaiseException("DNS lookup: invalid host name.");
        return;
    }
    // A new lookup replaces any one still running, whose completion is then ignored.
    CancelDnsLookup();
    uint32_t addr;
    // A dotted address is answered inside this call: OnDnsLookupDone runs before DnsLookup
    // returns.
    if (ParseDottedAddress(hostName, addr)) {
        FDnsResult = hostName;
        TriggerDnsLookupDone(0);
        return;
    }
    int err = 0;
    // The completion arrives at this socket's handle as WM_ASYNCGETHOSTBYNAME with the returned
    // handle in w; a handle of 0 means the lookup did not start.
    FDnsLookupHandle = StartHostLookup(hostName, FWindowHandle, WM_ASYNCGETHOSTBYNAME, err);
    if (FDnsLookupHandle == 0)
        RaiseException(hostName + ": can't start DNS lookup, error #" + std::to_string(err));
}

void TCustomWSocket::CancelDnsLookup() {
    if (FDnsLookupHandle == 0) return;
    CancelHostLookup(FDnsLookupHandle);
    FDnsLookupHandle = 0;
}

// --- connect, listen, accept ---------------------------------------------------------------------

void TCustomWSocket::ResolveAll(uint32_t& addr, uint16_t& port, bool& udp) {
    // These failures throw ESocketException directly instead of going through RaiseException, so
    // OnError does not intercept them.
    int proto = ResolveProtocol(FProto);
    if (proto < 0) throw ESocketException("WSocketResolveProto: Invalid Protocol.");
    udp = proto == 17;
    int p = ResolveServicePort(FPort, FProto);
    if (p < 0) throw ESocketException("WSocketResolvePort: Invalid Port.");
    port = uint16_t(p);
    // A name that is not a dotted address is looked up here blocking the calling thread; only a
    // non-zero result from that lookup fails.
    if (!ParseDottedAddress(FAddr, addr) && LookupHostBlocking(FAddr, addr) != 0)
        throw ESocketException("WSocketResolveHost: Cannot convert host address '" + FAddr + "'");
}

void TCustomWSocket::ApplyLinger() {
    // wsLingerNoSet leaves the system's close behaviour untouched.
    if (FLingerOnOff == wsLingerNoSet) return;
    if (FHSocket == INVALID_SOCKET) {
        RaiseException("Cannot set linger option at this time");
        return;
    }
    int err;
    if (SockSetLinger(FHSocket, FLingerOnOff == wsLingerOn, FLingerTimeout, err) != 0)
        SocketError("setsockopt(SO_LINGER)", err);
}

void TCustomWSocket::Connect() {
    // A descriptor left in the wsClosed state does not block a new Connect.
    if (FHSocket != INVALID_SOCKET && FState != wsClosed) {
        RaiseException("Connect: Socket already in use");
        return;
    }
    if (FPort.empty()) return RaiseException("Connect: No Port Specified");
    if (FAddr.empty()) return RaiseException("Connect: No IP Address Specified");
    if (FProto.empty()) return RaiseException("Connect: No Protocol Specified");
    uint32_t addr;
    uint16_t port;
    bool udp;
    // OpenHandle throws on resolution failures and returns false after reporting a failure to make
    // the socket; either way nothing more happens here.
    if (!OpenHandle("Connect (socket)", addr, port, udp)) return;
    const TSocket fd = FHSocket;
    int err, e;
    // Linger, keep-alive and address reuse apply to TCP only; a UDP socket aimed at the all-ones
    // address is allowed to broadcast.
    if (!udp) {
        ApplyLinger();
        if (KeepAlive) SockSetOption(fd, SOCKOPT_KEEPALIVE, true, e);
        if (ReuseAddr) SockSetOption(fd, SOCKOPT_REUSEADDR, true, e);
    } else if (addr == 0xFFFFFFFFu) {
        SockSetOption(fd, SOCKOPT_BROADCAST, true, e);
    }
    int r = SockConnect(fd, addr, port, err);
    // Would-block means the connection is under way and its outcome comes later through the watch.
    if (r < 0 && err != WSAEWOULDBLOCK) {
        // A connection that fails at once (refused, unreachable) is reported like one that fails
        // later: through OnSessionConnected. Only a call that makes no sense raises.
        if (err == WSAEINVAL || err == WSAEFAULT || err == WSAENOTSOCK || err == 10047)
            return SocketError("Connect", err);
        // The immediate failure is posted as an FD_CONNECT with the error in the high half, so
        // OnSessionConnected runs from the message loop and HandleNetworkEvent then closes the
        // socket.
        ChangeState(wsConnecting);
        PostMessage(FWindowHandle, WM_ASYNCSELECT, WPARAM(fd),
                    LPARAM(FD_CONNECT | (uint32_t(err) << 16)));
        return;
    }
    // A UDP connect only sets the peer address, so the socket is connected at once.
    if (udp) {
        ChangeState(wsConnected);
        UpdateWatch();
        return;
    }
    // Watching for output tells when the connect finishes (see OnReady).
    ChangeState(wsConnecting);
    UpdateWatch();
}

void TCustomWSocket::Listen() {
    if (FPort.empty()) return RaiseException("listen: port not assigned");
    if (FProto.empty()) return RaiseException("listen: protocol not assigned");
    if (FAddr.empty()) return RaiseException("listen: address not assigned");
    if (FHSocket != INVALID_SOCKET && FState != wsClosed)
        return RaiseException("listen: socket already in use");
    uint32_t addr;
    uint16_t port;
    bool udp;
    if (!OpenHandle("socket", addr, port, udp)) return;
    const TSocket fd = FHSocket;
    int err;
    // A failed bind or listen closes the new descriptor without OnSessionClosed before the error
    // is reported.
    auto fail = [&](const char* fn, int e) {
        InternalClose(false, 0);
        SocketError(fn, e);
    };
    int e;
    if (ReuseAddr) SockSetOption(fd, SOCKOPT_REUSEADDR, true, e);
    if (SockBind(fd, addr, port, err) != 0) return fail("Bind", err);
    if (!udp) {
        ApplyLinger();
        if (SockListen(fd, 5, err) != 0) return fail("Listen", err);
    }
    // A bound UDP socket counts as connected, so it gets read events right away.
    ChangeState(udp ? wsConnected : wsListening);
    UpdateWatch();
}

TSocket TCustomWSocket::Accept() {
    if (FState != wsListening) {
        RaiseException("not a listening socket");
        return INVALID_SOCKET;
    }
    int err;
    TSocket fd = SockAccept(FHSocket, err);
    // Failure (no connection waiting, for one) does not raise: INVALID_SOCKET comes back with the
    // error in LastError.
    if (fd < 0) {
        FLastError = err;
        return INVALID_SOCKET;
    }
    return fd;
}

void TCustomWSocket::Dup(TSocket newHSocket) {
    if (newHSocket == INVALID_SOCKET) return;
    // A different descriptor held before is closed without OnSessionClosed.
    if (FHSocket != INVALID_SOCKET && FHSocket != newHSocket) InternalClose(false, 0);
    TakeHandle(newHSocket);
    ChangeState(wsConnected);
    UpdateWatch();
}

bool TCustomWSocket::OpenHandle(const char* what, uint32_t& addr, uint16_t& port, bool& udp) {
    ResolveAll(addr, port, udp);
    int err;
    const TSocket fd = SockCreate(udp, err);
    if (fd < 0) {
        SocketError(what, err);
        return false;
    }
    TakeHandle(fd);
    ChangeState(wsOpened);
    return true;
}

// FState and the watch are left alone; every caller changes the state and, except OpenHandle,
// calls UpdateWatch right after.
void TCustomWSocket::TakeHandle(TSocket fd) {
    FHSocket = fd;
    FBufList.clear();
    FReadArmed = true;
    FWatched = 0;
    FCloseInvoked = false;
    FReadCount = 0;
}

// --- data ----------------------------------------------------------------------------------------

int TCustomWSocket::Receive(void* buffer, int len) {
    if (FHSocket == INVALID_SOCKET) {
        FLastError = WSAENOTSOCK;
        return -1;
    }
    // Counted even when the call fails, so a handler that tried to read counts as having read.
    ++FReceiveCalls;
    int err;
    // A negative length is passed on as 0.
    long n = SockRecv(FHSocket, buffer, size_t(len > 0 ? len : 0), err);
    if (n < 0)
        FLastError = err;
    else
        FReadCount += n;
    // Any Receive asks for read events again after a handler left data unread.
    if (!FReadArmed) {
        FReadArmed = true;
        UpdateWatch();
    }
    return int(n);
}

int64_t TCustomWSocket::BufferedBytes() const {
    int64_t n = 0;
    for (auto& b : FBufList) {
        const char* p;
        // Peek gives the unsent count of each block; the sum is what the network has not taken.
        n += b->Peek(p);
    }
    return n;
}

int TCustomWSocket::Send(const void* data, int len) {
    // SocketError with WSAENOTCONN also closes any descriptor and sets wsClosed; then it raises,
    // or calls OnError and -1 is returned.
    if (FState != wsConnected) {
        SocketError("Send", WSAENOTCONN);
        return -1;
    }
    // An empty send queues nothing and posts no write event.
    if (len <= 0) return 0;
    const char* p = static_cast<const char*>(data);
    int left = len;
    // The last block is filled first. Example: BufSize 1514, the last block's write position at
    // 1000 and len 2000: 514 bytes go there and a new block takes the other 1486.
    if (!FBufList.empty()) {
        int n = FBufList.back()->Write(p, left);
        p += n;
        left -= n;
    }
    while (left > 0) {
        // New blocks take BufSize, which a TBuffer turns into 1514 when it is 0 or less.
        FBufList.push_back(std::make_unique<TBuffer>(BufSize));
        int n = FBufList.back()->Write(p, left);
        p += n;
        left -= n;
    }
    auto alive = FAlive;
    TSocket fd = FHSocket;
    TryToSend();
    // A send failure may have closed the socket or destroyed the object; the bytes were still
    // accepted, so len is returned.
    if (!*alive || FHSocket != fd) return len;
    // At most one write event of our own is on its way at a time; WndProc clears the flag when it
    // arrives.
    if (FBufList.empty() && !FWritePosted) {
        // Everything went at once: OnDataSent follows through a write event of our own.
        FWritePosted = true;
        PostMessage(FWindowHandle, WM_ASYNCSELECT, WPARAM(fd), LPARAM(FD_WRITE));
    }
    return len;
}

int TCustomWSocket::SendStr(const std::string& s) { return Send(s.data(), int(s.size())); }

void TCustomWSocket::TryToSend() {
    while (!FBufList.empty() && FHSocket != INVALID_SOCKET) {
        TBuffer& b = *FBufList.front();
        const char* p;
        int len = b.Peek(p);
        // A block without unsent bytes is dropped without a send call.
        if (len <= 0) {
            FBufList.pop_front();
            continue;
        }
        int err;
        long n = SockSend(FHSocket, p, size_t(len), err);
        if (n < 0) {
            // Would-block stops the loop; UpdateWatch below keeps output watched because bytes are
            // still queued.
            if (err == WSAEWOULDBLOCK) break;
            // These errors mean the connection is gone: the socket closes with
            // OnSessionClosed(err) instead of raising.
            if (err == WSAECONNRESET || err == WSAENOTSOCK || err == WSAENOTCONN ||
                err == WSAEINVAL || err == WSAECONNABORTED) {
                FLastError = err;
                InternalClose(true, err);
                return;
            }
            FLastError = err;
            SocketError("TryToSend failed", err);
            return;
        }
        // Remove resets a block that is now empty to its beginning; pop_front below drops it
        // anyway.
        b.Remove(int(n));
        // A partial send keeps the rest at the front of the queue, in order.
        if (n < len) break;  // the rest waits for the next write event
        FBufList.pop_front();
    }
    // Once the queue is empty the output bit leaves the watch, so a writable socket stops waking
    // the loop.
    UpdateWatch();
}

// --- closing -------------------------------------------------------------------------------------

void TCustomWSocket::InternalClose(bool showEvent, int error) {
    // With no descriptor or an already closed state nothing more happens and no OnSessionClosed
    // fires, so a second Close is silent.
    if (FHSocket == INVALID_SOCKET || FState == wsClosed) {
        if (FHSocket == INVALID_SOCKET && FState != wsClosed) ChangeState(wsClosed);
        return;
    }
    TSocket fd = FHSocket;
    if (FWatched) UnwatchFd(fd);
    FWatched = 0;
    int err;
    // Only a connected socket gets its sending side shut down before the close.
    if (FState == wsConnected) SockShutdown(fd, 1, err);
    // Invalidated before any handler runs, so WndProc drops messages for fd and the checks in
    // HandleNetworkEvent stop.
    FHSocket = INVALID_SOCKET;
    // Bytes not yet sent are dropped.
    FBufList.clear();
    FWritePosted = false;
    FReadArmed = true;
    int closeErr = 0;
    SockClose(fd, closeErr);
    ChangeState(wsClosed);
    // A close error is raised first; OnSessionClosed then follows only when OnError took the error
    // instead of an exception.
    if (closeErr != 0 && closeErr != WSAEWOULDBLOCK && closeErr != WSANOTINITIALISED)
        SocketError("Disconnect (closesocket)", closeErr);
    if (showEvent) TriggerSessionClosed(uint16_t(error));
}

void TCustomWSocket::Close() { InternalClose(true, 0); }

void TCustomWSocket::Shutdown(int how) {
    // Only the descriptor is shut down; the state and watch stay as they are.
    if (FHSocket == INVALID_SOCKET) return;
    int err;
    SockShutdown(FHSocket, how, err);
}

void TCustomWSocket::ProcessMessages() { Application().ProcessMessages(); }

bool TCustomWSocket::GetSockName(std::string& addr, uint16_t& port) {
    uint32_t a;
    int err;
    // False when there is no descriptor or the system call fails; addr and the port text are then
    // left unset by this call.
    if (FHSocket == INVALID_SOCKET || SockGetName(FHSocket, a, port, err) != 0) return false;
    addr = DottedAddress(a);
    return true;
}

std::string TCustomWSocket::GetXAddr() {
    std::string a;
    uint16_t p;
    // The text "error" stands for a failed GetSockName.
    return GetSockName(a, p) ? a : std::string("error");
}

std::string TCustomWSocket::GetXPort() {
    std::string a;
    uint16_t p;
    return GetSockName(a, p) ? std::to_string(p) : std::string("error");
}

}  // namespace qel
