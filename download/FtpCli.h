// The FTP client: TCustomFtpCli, whose operations send a command (or a chain of them) on the
// control connection and finish later with a request-done notification, and TFtpClient, which
// starts an operation and pumps the calling thread's messages until it is done or the server has
// been silent for Timeout seconds. Both connections are TWSocket; the client belongs to the thread
// that created it and works only while that thread pumps.
//
// Choices made here:
// - Received data is handed on in blocks of at most 2048 bytes, each with OnProgress and then
//   OnGetBinaryData; the data connection is read in larger pieces that are cut into such blocks.
// - The blocking wait sleeps in the message loop until something arrives (or the time-out is due)
//   instead of polling; OnCancelWait lets its owner end it early.
// - Passive mode (Passive = true) asks "EPSV" and, when the server refuses it, "PASV"; the data
//   connection goes to the control connection's server address at the port of the reply.
// - The password never reaches the trace: the command is displayed as "> PASS ***".
// - A control connection that closes while a reply is awaited fails the operation ("500 ..."
//   with the socket's error, 10053 when the close was orderly), rather than leaving it without
//   a result.
// - Sizes and positions (SizeResult, restart position, byte counts) are 64-bit.
// - A step of a chain (Get, RestGet) whose preconditions fail ends the chain with 500 and that
//   message; the blocking operation then raises it as FtpException, like a single operation.
//   A step that cannot start for a socket failure (no data socket) only fails with 500.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "download/WSocket.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace qel {

enum TFtpState {
    ftpNotConnected = 0, ftpReady = 1, ftpInternalReady = 2, ftpDnsLookup = 3, ftpConnected = 4,
    ftpAbort = 5, ftpInternalAbort = 6, ftpWaitingBanner = 7, ftpWaitingResponse = 8
};

enum TFtpRequest {
    ftpNone = 0, ftpOpenAsync = 1, ftpUserAsync = 2, ftpPassAsync = 3, ftpCwdAsync = 4,
    ftpConnectAsync = 5, ftpReceiveAsync = 6, ftpDirAsync = 7, ftpLsAsync = 8, ftpPortAsync = 9,
    ftpGetAsync = 10, ftpDirectoryAsync = 11, ftpListAsync = 12, ftpSystemAsync = 13,
    ftpSystAsync = 14, ftpQuitAsync = 15, ftpSizeAsync = 16, ftpPutAsync = 17,
    ftpAppendAsync = 18, ftpFileSizeAsync = 19, ftpRqAbort = 20, ftpMkdAsync = 21,
    ftpRmdAsync = 22, ftpRenameAsync = 23, ftpDeleAsync = 24, ftpRenAsync = 25,
    ftpRenToAsync = 26, ftpRenFromAsync = 27, ftpDeleteAsync = 28, ftpMkdirAsync = 29,
    ftpRmdirAsync = 30, ftpPwdAsync = 31, ftpQuoteAsync = 32, ftpCDupAsync = 33,
    ftpDoQuoteAsync = 34, ftpTransmitAsync = 35, ftpTypeSetAsync = 36, ftpRestAsync = 37,
    ftpRestGetAsync = 38, ftpRestartGetAsync = 39
};

enum TFtpFct {
    ftpFctNone = 0, ftpFctOpen = 1, ftpFctUser = 2, ftpFctPass = 3, ftpFctCwd = 4,
    ftpFctSize = 5, ftpFctMkd = 6, ftpFctRmd = 7, ftpFctRenFrom = 8, ftpFctRenTo = 9,
    ftpFctGet = 10, ftpFctDir = 11, ftpFctQuit = 12, ftpFctSyst = 13, ftpFctDele = 14,
    ftpFctPwd = 15, ftpFctQuote = 16, ftpFctPut = 17, ftpFctTypeSet = 18, ftpFctRest = 19,
    ftpFctCDup = 20, ftpFctLs = 21, ftpFctAppend = 22, ftpFctPort = 23
};
using TFtpFctSet = uint32_t;  // bit (1 << TFtpFct)

enum TFtpShareMode { ftpShareCompat, ftpShareExclusive, ftpShareDenyWrite, ftpShareDenyRead, ftpShareDenyNone };
enum TFtpDisplayFileMode { ftpLineByLine = 0, ftpBinary = 1 };
enum TFtpOption { ftpAcceptLF = 1 };

class FtpException : public platform::Exception {
    using platform::Exception::Exception;
};

using TFtpDisplay = std::function<void(TObject* Sender, std::string& Msg)>;
using TFtpProgress = std::function<void(TObject* Sender, int64_t Count, bool& Abort)>;
using TFtpCommand = std::function<void(TObject* Sender, std::string& Cmd)>;
using TFtpRequestDone = std::function<void(TObject* Sender, TFtpRequest RqType, uint16_t Error)>;
using TFtpGetBinaryData = std::function<void(TObject* Sender, const void* Buf, uint32_t BufLen, bool& Stop)>;
using TFtpGetRestartPos = std::function<int64_t(TObject* Sender)>;
using TFtpNotify = std::function<void(TObject* Sender)>;
using TFtpSessionEvent = std::function<void(TObject* Sender, uint16_t Error)>;

// The readers of the server's replies, as the client uses them on what a server sends.
// The end of the first complete reply line in buf[0, len) (the index of its LF; without acceptLF
// only a CR LF ends a line), or std::string::npos while none is complete.
size_t FtpLineEnd(const char* buf, size_t len, bool acceptLF);
// Takes one reply line: true when it completes a reply, whose code is then in statusCode.
// multiLineCode carries the code of a reply of several lines in progress from line to line (0:
// none); inside such a reply only a line of the same code without "-" ends it.
bool FtpReplyLine(std::string_view line, int& multiLineCode, int& statusCode);
// The size of a SIZE reply ("213 4711"): -1 when it names no size (no digits, a sign, garbage
// after the digits, or a number beyond 63 bits).
int64_t FtpSizeReply(std::string_view reply);
// The folder in double quotes of a reply (257 "/pub" created; a doubled quote stands for
// one); empty when it has none.
std::string FtpQuotedDir(std::string_view reply);
// The port of an EPSV reply ("229 Entering Extended Passive Mode (|||6446|)") or of a PASV reply
// ("227 Entering Passive Mode (127,0,0,1,25,46)"); 0 when the reply names no port in 1..65535.
int FtpEpsvPort(std::string_view reply);
int FtpPasvPort(std::string_view reply);

class TCustomFtpCli : public platform::TComponent {
public:
    explicit TCustomFtpCli(platform::TComponent* owner = nullptr);
    ~TCustomFtpCli() override;

    // Asynchronous operations: each starts, and ends later with OnRequestDone. A call whose
    // preconditions fail raises FtpException.
    void OpenAsync();
    void UserAsync();
    void PassAsync();
    void CwdAsync();
    void SizeAsync();
    void TypeSetAsync();
    void RestAsync();
    void PortAsync();
    void GetAsync();      // chain: type, port, get
    void RestGetAsync();  // chain: type, port, rest, get
    void QuitAsync();
    // Closes both connections at once (no ABOR is sent); the client is ready and not connected.
    void AbortAsync();

    // Properties set before an operation.
    std::string HostName;
    std::string Port = "ftp";
    std::string UserName;
    std::string PassWord;
    std::string LocalFileName;
    std::string HostFileName;
    std::string HostDirName;
    TFtpShareMode ShareMode = ftpShareExclusive;
    TFtpDisplayFileMode DisplayFileMode = ftpLineByLine;
    bool DisplayFileFlag = false;
    bool Passive = false;
    uint32_t Options = ftpAcceptLF;
    bool Binary() const { return FType == 'I'; }
    void SetBinary(bool b) { FType = b ? 'I' : 'A'; }

    // Results read afterwards.
    TFtpState State() const { return FState; }
    bool Connected() const { return FConnected; }
    // Hands an idle client (no request running) to another thread, with both sockets: see
    // TCustomWSocket::ThreadDetach and ThreadAttach.
    void ThreadDetach();
    void ThreadAttach();
    const std::string& LastResponse() const { return FLastResponse; }
    const std::string& ErrorMessage() const { return FErrorMessage; }
    int StatusCode() const { return FStatusCode; }
    int RequestResult() const { return FRequestResult; }
    TFtpRequest RequestType() const { return FRequestType; }
    int64_t SizeResult() const { return FSizeResult; }
    const std::string& DirResult() const { return FDirResult; }
    int64_t ByteCount() const { return FByteCount; }
    // The command of the last reply awaited ("PORT", "RETR" ...), to tell which step failed.
    const std::string& CommandWord() const { return FCommandWord; }
    // True while (or once) the data connection of the last retrieval was up.
    bool DataConnected() const { return FDataWasConnected; }
    TWSocket& ControlSocket() { return *FControlSocket; }
    TWSocket& DataSocket() { return *FDataSocket; }

    TFtpDisplay OnDisplay;
    TFtpProgress OnProgress;
    TFtpCommand OnCommand;
    TFtpRequestDone OnRequestDone;
    TFtpGetBinaryData OnGetBinaryData;
    // Raised after every block of one read of the data connection went through OnGetBinaryData,
    // before the client waits for the connection again: a receiver that collects the blocks
    // writes them here.
    TFtpNotify OnDataPieceDone;
    TFtpGetRestartPos OnGetRestartPos;
    TFtpNotify OnResponse;
    TFtpNotify OnStateChange;
    TFtpNotify OnError;
    TFtpSessionEvent OnSessionConnected;
    TFtpSessionEvent OnSessionClosed;

protected:
    virtual void TriggerProgress(int64_t count, bool& abort);
    void HandleError(const std::string& msg);
    void SetErrorMessage();
    void SetState(TFtpState s);
    bool CheckReady();  // false (after HandleError) when an operation cannot start now
    // True when no operation runs (its request-done has been signalled).
    bool RequestIdle() const { return FRequestDoneFlag && !FHighLevelFlag; }
    // The message of a chain step whose preconditions failed (the chain then ended with 500);
    // empty when none did.
    std::string FPreconditionFailure;

    TFtpState FState = ftpReady;
    std::string FErrorMessage;
    int FStatusCode = 0;
    int FRequestResult = 0;

private:
    using TNext = void (TCustomFtpCli::*)();

    void Display(const std::string& msg);
    void ExecAsync(TFtpRequest rq, const std::string& cmd, std::vector<int> okResponses,
                   TNext doneAsync);
    void SendCommand(const std::string& cmd);
    void NextExecAsync();
    // Parses FLastResponse into FStatusCode; false while the reply goes on (or no code).
    bool GetResponse();
    bool TakeReply();
    void RequestDone(int error);
    void HighLevelAsync(TFtpRequest rq, TFtpFctSet fcts);
    void DoHighLevelAsync();
    void EndChainOnFailure(const std::string& message);
    void DoRestAsync();
    void DoPortAsync();
    void DoGetAsync();
    void ResetResults();

    // Reply handlers.
    void NextEpsv();
    void NextQuit();
    void NextPasv();
    void TakePassivePort(int port);
    void Next1GetAsync();
    void Next2GetAsync();
    void CheckGetDone();
    void StartRetr();
    void TransferStats();

    // Sockets.
    void ControlDnsLookupDone(uint16_t error);
    void ControlSessionConnected(uint16_t error);
    void ControlDataAvailable();
    void ControlSessionClosed(uint16_t error);
    void HandleLine(const std::string& line);
    void DataSessionAvailable(uint16_t error);
    void DataSessionConnected(uint16_t error);
    void DataAvailable();
    void DataSessionClosed(uint16_t error);
    void PrepareDataSocket();
    void SocketFailure(int error);
    platform::LRESULT WndProc(uint32_t msg, platform::WPARAM w, platform::LPARAM l);

    platform::HWND FWindowHandle = 0;
    char FType = 'I';
    std::unique_ptr<TWSocket> FControlSocket;
    std::unique_ptr<TWSocket> FDataSocket;
    uint64_t FStartTime = 0, FStopTime = 0;
    TFtpFctSet FFctSet = 0;
    TFtpFct FFctPrv = ftpFctNone;
    bool FHighLevelFlag = false;
    int FHighLevelResult = 0;
    bool FRestartFlag = false;
    std::unique_ptr<platform::TFileStream> FLocalStream;
    TFtpRequest FRequestType = ftpNone;
    bool FRequestDoneFlag = true;
    std::vector<char> FReceiveBuffer;
    size_t FReceiveLen = 0;
    std::string FLastResponse, FLastResponseSave, FPasvResponse;
    int FStatusCodeSave = -1;
    int FError = 0;
    std::string FGetCommand = "RETR";
    bool FConnected = false;
    int64_t FByteCount = 0;
    int64_t FSizeResult = 0;
    std::string FDirResult;
    int64_t FResumeAt = 0;
    int FPasvPort = 0;
    int FMultiLineCode = 0;     // code of a reply of several lines in progress
    std::string FCommandWord;   // the command whose reply is awaited ("SIZE", "CWD" ...)
    TNext FNext = nullptr;
    TNext FDoneAsync = nullptr;
    std::vector<int> FOkResponses;
    bool FServerSaidDone = false;
    bool FFileReceived = false;
    bool FDataConnected = false;
    bool FDataWasConnected = false;
    bool FRetrSent = false;
    bool FAbortRequested = false;
    std::vector<char> FDataBuffer;
    std::shared_ptr<bool> FAlive;
};

class TFtpClient : public TCustomFtpCli {
public:
    explicit TFtpClient(platform::TComponent* owner = nullptr);

    // Blocking operations: start the asynchronous one and wait; true on success.
    bool Open();
    bool User();
    bool Pass();
    bool Cwd();
    bool Size();
    bool TypeSet();
    bool Rest();
    bool PortCommand();  // PortAsync, blocking (Port is the server's port)
    bool Get();
    bool RestGet();
    bool Quit();
    bool Abort();

    // Seconds of silence before an operation gives up (0: no limit); new clients take
    // DefaultTimeout (15), which tests shorten.
    static inline int DefaultTimeout = 15;
    int Timeout = DefaultTimeout;
    bool MultiThreaded = false;
    // Asked while an operation waits (at least every 250 ms): true ends the wait at once like a
    // time-out, with "426 Operation aborted." (the download worker's stop request).
    std::function<bool()> OnCancelWait;

protected:
    void TriggerProgress(int64_t count, bool& abort) override;

private:
    bool Synchronize(void (TCustomFtpCli::*proc)());
    bool WaitUntilReady();
    uint64_t FTimeStop = 0;
};

}  // namespace qel
