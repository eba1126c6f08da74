// TWSocket: a non-blocking TCP socket driven by the message loop of the thread that created it.
// Its readiness reaches that thread as messages to the socket's own handle (network events,
// the end of a name look-up), so every event of the socket runs in that thread, and only while
// the thread pumps (ProcessMessages, or any other pumping call of platform::Application).
//
// Choices made here:
// - The hidden window is a handle of the platform loop (AllocateHWnd); network events come from a
//   descriptor watch of the socket and are handled as the message WM_USER + 1 with the event bits
//   (read 1, write 2, accept 8, connect 16, close 32) and the error number in the high half.
// - A read event is not repeated while the OnDataAvailable handler leaves the data unread; the
//   next Receive asks for it again (as the Windows Sockets do). A write event is watched for only
//   while bytes wait in the send buffer.
// - Errors are Windows Sockets numbers (10035 would block, 10054 reset, ...; WSocketErrorDesc).
// - A send that finds the connection gone (10054, 10038, 10057, 10022, 10053) closes the socket
//   and reports the error as OnSessionClosed's argument (and LastError) rather than raising it
//   from whichever call or event was sending; other send errors raise "TryToSend failed".
// - A connection refused or unreachable at once is reported like one that fails later, through
//   OnSessionConnected with the error; Connect raises only for a call that cannot work.
// - The SOCKS, line-mode and blocking layers of the class chain pass every call through.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "download/WSockBuf.h"
#include "platform/Application.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace qel {

enum TSocketState {
    wsInvalidState = 0,
    wsOpened = 1,
    wsBound = 2,
    wsConnecting = 3,
    wsConnected = 4,
    wsAccepting = 5,
    wsListening = 6,
    wsClosed = 7
};

enum TSocketLingerOnOff { wsLingerOff = 0, wsLingerOn = 1, wsLingerNoSet = 2 };

using TSocket = int;
constexpr TSocket INVALID_SOCKET = -1;

// Network event bits and the socket's messages.
constexpr uint32_t FD_READ = 1, FD_WRITE = 2, FD_ACCEPT = 8, FD_CONNECT = 16, FD_CLOSE = 32;
constexpr uint32_t WM_ASYNCSELECT = platform::WM_USER + 1;
constexpr uint32_t WM_ASYNCGETHOSTBYNAME = platform::WM_USER + 2;

class ESocketException : public platform::Exception {
    using platform::Exception::Exception;
};

// The text of a Windows Sockets error number ("Connection refused", ...; "No Error" for 0,
// "Not a WinSock error" for an unknown number).
std::string WSocketErrorDesc(int error);

using platform::TObject;
using TSessionEvent = std::function<void(TObject* Sender, uint16_t Error)>;
using TDataAvailable = std::function<void(TObject* Sender, uint16_t Error)>;
using TDnsLookupDone = std::function<void(TObject* Sender, uint16_t Error)>;
using TDataSent = std::function<void(TObject* Sender, uint16_t Error)>;
using TChangeState = std::function<void(TObject* Sender, TSocketState OldState, TSocketState NewState)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TCustomWSocket : public platform::TComponent {
public:
    explicit TCustomWSocket(platform::TComponent* owner = nullptr);
    ~TCustomWSocket() override;

    // Looks the host up without blocking: a dotted address is its own answer at once; otherwise
    // OnDnsLookupDone comes later with the error (0: DnsResult holds the first address).
    void DnsLookup(const std::string& hostName);
    void CancelDnsLookup();
    // Starts connecting to Addr:Port; OnSessionConnected tells the outcome.
    virtual void Connect();
    // Binds to Addr:Port (port "0": a free port the system chooses) and listens.
    void Listen();
    // A connection waiting on a listening socket (INVALID_SOCKET with LastError when none).
    TSocket Accept();
    // Adopts a connected descriptor (one returned by Accept): state wsConnected.
    void Dup(TSocket newHSocket);
    // Reads up to len bytes: the count, 0 when the peer closed, -1 with LastError (10035 when
    // nothing is waiting).
    int Receive(void* buffer, int len);
    // Queues the bytes and sends what the network takes now; the rest goes on write events.
    // OnDataSent follows once everything went. -1 when not connected.
    int Send(const void* data, int len);
    int SendStr(const std::string& s);
    virtual void Close();
    void Shutdown(int how);
    // Runs everything waiting for the calling thread (this socket's messages among them).
    void ProcessMessages();
    // Hands the socket to another thread: ThreadDetach, in the thread that has it, gives up its
    // handle and descriptor watch (only while nothing is being sent or looked up: what was on
    // its way to the old handle is dropped); ThreadAttach, in the thread that takes it, makes
    // them again there. Between the two the socket raises nothing.
    void ThreadDetach();
    void ThreadAttach();
    // The local address and port the socket is bound to.
    bool GetSockName(std::string& addr, uint16_t& port);
    std::string GetXAddr();  // local address, dotted
    std::string GetXPort();  // local port, decimal

    const std::string& Addr() const { return FAddr; }
    void SetAddr(const std::string& v) { FAddr = v; }
    const std::string& Port() const { return FPort; }
    void SetPort(const std::string& v) { FPort = v; }
    const std::string& Proto() const { return FProto; }
    void SetProto(const std::string& v) { FProto = v; }
    TSocketState State() const { return FState; }
    int LastError() const { return FLastError; }
    const std::string& DnsResult() const { return FDnsResult; }
    TSocketLingerOnOff LingerOnOff() const { return FLingerOnOff; }
    void SetLingerOnOff(TSocketLingerOnOff v) { FLingerOnOff = v; }
    int LingerTimeout() const { return FLingerTimeout; }
    void SetLingerTimeout(int v) { FLingerTimeout = v; }
    bool KeepAlive = false;
    bool ReuseAddr = false;
    int BufSize = WSocketDefaultBufSize;
    int64_t ReadCount() const { return FReadCount; }
    TSocket HSocket() const { return FHSocket; }
    platform::HWND HWindow() const { return FWindowHandle; }
    // True when every byte given to Send went out.
    bool AllSent() const { return FBufList.empty(); }
    // Bytes given to Send that the network has not taken yet.
    int64_t BufferedBytes() const;

    TSessionEvent OnSessionAvailable;
    TSessionEvent OnSessionConnected;
    TSessionEvent OnSessionClosed;
    TDataAvailable OnDataAvailable;
    TDataSent OnDataSent;
    TDnsLookupDone OnDnsLookupDone;
    TChangeState OnChangeState;
    TNotifyEvent OnError;

protected:
    // Reports a socket error: the message, LastError, then OnError or an ESocketException.
    void SocketError(const std::string& funcName, int error = -1);
    void RaiseException(const std::string& msg);
    void ChangeState(TSocketState newState);
    virtual void TriggerSessionConnected(uint16_t error);
    virtual void TriggerSessionClosed(uint16_t error);
    virtual void TriggerDataAvailable(uint16_t error);
    virtual void TriggerDataSent(uint16_t error);
    virtual void TriggerSessionAvailable(uint16_t error);
    virtual void TriggerDnsLookupDone(uint16_t error);

private:
    platform::LRESULT WndProc(uint32_t msg, platform::WPARAM w, platform::LPARAM l);
    void HandleNetworkEvent(uint32_t events, int error);
    void OnReady(short revents);
    void UpdateWatch();
    void InternalClose(bool showEvent, int error);
    void TryToSend();
    void ApplyLinger();
    void ResolveAll(uint32_t& addr, uint16_t& port, bool& udp);
    // Resolves address, port and protocol and makes the socket, which is then open (wsOpened);
    // false after a failure of making it was reported as `what`.
    bool OpenHandle(const char* what, uint32_t& addr, uint16_t& port, bool& udp);
    // Takes the descriptor as this socket's own: nothing queued or watched, reads wanted, nothing
    // read yet.
    void TakeHandle(TSocket fd);

    platform::HWND FWindowHandle = 0;
    TSocket FHSocket = INVALID_SOCKET;
    TSocketState FState = wsClosed;
    std::string FAddr;
    std::string FPort = "0";
    std::string FProto = "tcp";
    TSocketLingerOnOff FLingerOnOff = wsLingerNoSet;  // the system's graceful close
    int FLingerTimeout = 0;
    int FLastError = 0;
    int64_t FReadCount = 0;
    std::deque<std::unique_ptr<TBuffer>> FBufList;
    std::string FDnsResult;
    uintptr_t FDnsLookupHandle = 0;
    bool FCloseInvoked = false;
    bool FWritePosted = false;  // a write event is on its way to our handle
    bool FReadArmed = true;     // read events wanted (cleared while data is left unread)
    short FWatched = 0;         // the readiness bits the descriptor watch asks for now
    uint64_t FReceiveCalls = 0;
    std::shared_ptr<bool> FAlive;  // false once destroyed (for callbacks still on their way)
};

// The proxy layer: no SOCKS server is ever set, so it passes every call through.
class TCustomSocksWSocket : public TCustomWSocket {
public:
    using TCustomWSocket::TCustomWSocket;
    std::string SocksServer;
};

// The line-mode layer: never switched on here; calls pass through.
class TCustomLineWSocket : public TCustomSocksWSocket {
public:
    using TCustomSocksWSocket::TCustomSocksWSocket;
    bool LineMode = false;
};

// The blocking layer: unused; calls pass through.
class TCustomSyncWSocket : public TCustomLineWSocket {
public:
    using TCustomLineWSocket::TCustomLineWSocket;
};

class TWSocket : public TCustomSyncWSocket {
public:
    using TCustomSyncWSocket::TCustomSyncWSocket;
};

}  // namespace qel
