// The FTP client's control connection (commands, replies, chains), its data connection
// (active and passive) and the blocking layer.
#include "download/FtpCli.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/Application.h"
#include "platform/FileSystem.h"

namespace qel {

using namespace platform;

namespace {

// Posted to the client's own hidden window, so OnRequestDone runs later from the message loop and
// not inside the socket event or call that ended the request.
constexpr uint32_t WM_FTP_REQUEST_DONE = WM_USER + 1;
// Size of the control receive buffer; a reply line longer than this is handed on in pieces of this
// size.
constexpr size_t ControlBufferSize = 4096;
constexpr size_t DataBlockSize = 2048;           // what OnGetBinaryData gets at most
constexpr size_t DataReadSize = 64 * 1024;       // what one receive asks for
// Caps one DataAvailable call at 16 reads of 64 KiB, so other queued events are not starved by a
// fast transfer.
constexpr int DataReadsPerEvent = 16;            // then the loop serves the rest of the queue

// Chain steps are bits of one mask, so a chain is built with | and a step is removed with &=
// ~Bit(step).
TFtpFctSet Bit(TFtpFct f) { return TFtpFctSet(1) << f; }

// The order in which the steps of a chain run.
constexpr TFtpFct ChainOrder[] = {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctCDup,
                                  ftpFctTypeSet, ftpFctPort, ftpFctRest, ftpFctGet, ftpFctQuit};

// Shapes a socket failure like a server reply with code 500, so it flows through the same
// FLastResponse and FStatusCode path as a refused command.
std::string SocketErrorReply(int error) {
    return "500 " + WSocketErrorDesc(error) + " (Winsock error #" + std::to_string(error) + ")";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of s (at most `limit`), with the count of its digits in used;
// -1 when s starts with no digit or the number exceeds the limit.
int64_t LeadingNumber(std::string_view s, int64_t limit, size_t& used) {
    int64_t v = 0;
    used = 0;
    while (used < s.size() && IsDigit(s[used])) {
        int d = s[used++] - '0';
        // Checks before multiplying so the value never passes the limit; with limit 255, v=25 and
        // d=6 gives (255-6)/10=24 < 25 and fails, while d=5 gives 25 and yields 255.
        if (v > (limit - d) / 10) return -1;
        v = v * 10 + d;
    }
    // An empty digit run fails, so "" and "x1" give -1 while "0" gives 0.
    return used == 0 ? -1 : v;
}

}  // namespace

// --- reply readers ------------------------------------------------------------------------------

size_t FtpLineEnd(const char* buf, size_t len, bool acceptLF) {
    // Returns the index of the '\n' ending the first complete line, or npos. Without acceptLF only
    // "\r\n" ends a line: in "a\nb\r\n" the bare '\n' at 1 is skipped and 4 is returned.
    size_t from = 0;
    while (from < len) {
        auto* p = static_cast<const char*>(memchr(buf + from, '\n', len - from));
        if (!p) break;
        size_t i = size_t(p - buf);
        // The i > 0 test keeps a '\n' in the first byte from reading before the buffer.
        if (acceptLF || (i > 0 && buf[i - 1] == '\r')) return i;
        from = i + 1;
    }
    return std::string::npos;
}

// Tells whether a line completes a reply; multiLineCode carries state across calls. "230-Hello"
// stores 230 and returns false, text lines return false, and "230 Done" clears it, sets statusCode
// 230 and returns true.
bool FtpReplyLine(std::string_view r, int& multiLineCode, int& statusCode) {
    if (r.empty() || !IsDigit(r[0])) return false;
    size_t i = 0;
    int code = 0;
    while (i < r.size() && IsDigit(r[i]) && i < 6) code = code * 10 + (r[i++] - '0');
    bool more = i < r.size() && r[i] == '-';
    if (multiLineCode != 0) {
        // Inside a reply of several lines only its own code without "-" ends it.
        if (code != multiLineCode || more) return false;
        multiLineCode = 0;
    } else if (more) {
        multiLineCode = code;
        return false;
    }
    statusCode = code;
    return true;
}

// Parses the size after the three-digit code: "213 1048576" gives 1048576, while "213 12 bytes"
// and a bare "213" give -1 because the whole remainder must be digits.
int64_t FtpSizeReply(std::string_view reply) {
    size_t p = std::min<size_t>(3, reply.size());
    while (p < reply.size() && reply[p] == ' ') ++p;
    std::string_view rest = reply.substr(p);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r' || rest.back() == '\t')) rest.remove_suffix(1);
    size_t used;
    int64_t v = LeadingNumber(rest, INT64_MAX, used);
    return used == rest.size() ? v : -1;
}

// Takes the text between the first pair of double quotes, with "" standing for one quote: 257 "/a
// ""b""" gives /a "b". No quote gives an empty string; an unclosed quote takes the rest of the
// line.
std::string FtpQuotedDir(std::string_view reply) {
    std::string dir;
    size_t q = reply.find('"');
    if (q == std::string_view::npos) return dir;
    for (size_t i = q + 1; i < reply.size(); ++i) {
        if (reply[i] == '"') {
            if (i + 1 < reply.size() && reply[i + 1] == '"') {
                dir += '"';
                ++i;
                continue;
            }
            break;
        }
        dir += reply[i];
    }
    return dir;
}

// Finds the third delimiter after '(' and reads the port after it: "(|||6446|)" gives 6446. The
// open + 4 test requires at least four characters after the parenthesis.
int FtpEpsvPort(std::string_view r) {
    size_t open = r.find('(');
    if (open == std::string_view::npos || open + 4 >= r.size()) return 0;
    // The delimiter is a printable character other than a digit ("|" as a rule).
    char delim = r[open + 1];
    if (delim < 33 || delim > 126 || IsDigit(delim)) return 0;
    // The first find lands on the delimiter at open + 1 itself; the next two reach the second and
    // third.
    size_t p = r.find(delim, open + 1);
    p = p == std::string_view::npos ? p : r.find(delim, p + 1);
    p = p == std::string_view::npos ? p : r.find(delim, p + 1);
    if (p == std::string_view::npos) return 0;
    size_t used;
    int64_t port = LeadingNumber(r.substr(p + 1), 65535, used);
    // Zero means no usable port; a missing number, 0 or a value above 65535 all give 0.
    return port > 0 ? int(port) : 0;
}

// Skips four commas after '(' to reach the port bytes: "(192,168,1,2,19,137)" gives 19*256+137 =
// 5001. Each byte is limited to 255, and any failure gives 0.
int FtpPasvPort(std::string_view r) {
    size_t p = r.find('(');
    for (int i = 0; i < 4 && p != std::string_view::npos; ++i) p = r.find(',', p + 1);
    if (p == std::string_view::npos) return 0;
    size_t used;
    int64_t p1 = LeadingNumber(r.substr(p + 1), 255, used);
    size_t q = r.find(',', p + 1);
    int64_t p2 = q == std::string_view::npos ? -1 : LeadingNumber(r.substr(q + 1), 255, used);
    return p1 >= 0 && p2 >= 0 ? int(p1 * 256 + p2) : 0;
}

// Both sockets are owned here; FAlive is shared with the event loops so they can see the client
// destroyed by one of its own handlers.
TCustomFtpCli::TCustomFtpCli(TComponent* owner)
    : TComponent(owner),
      FControlSocket(std::make_unique<TWSocket>()),
      FDataSocket(std::make_unique<TWSocket>()),
      FReceiveBuffer(ControlBufferSize),
      FAlive(std::make_shared<bool>(true)) {
    // The hidden window must exist before any request, since RequestDone posts its completion to
    // it.
    ThreadAttach();
    FControlSocket->OnDnsLookupDone = [this](TObject*, uint16_t e) { ControlDnsLookupDone(e); };
    FControlSocket->OnSessionConnected = [this](TObject*, uint16_t e) { ControlSessionConnected(e); };
    FControlSocket->OnDataAvailable = [this](TObject*, uint16_t) { ControlDataAvailable(); };
    FControlSocket->OnSessionClosed = [this](TObject*, uint16_t e) { ControlSessionClosed(e); };
    // Bare LF line ends are accepted unless the caller clears the option.
    Options |= ftpAcceptLF;
}

// FAlive goes false first, so a receive loop still running holds its own copy and stops at its
// next check.
TCustomFtpCli::~TCustomFtpCli() {
    *FAlive = false;
    // The sockets go without raising events into a half-destroyed client.
    FControlSocket->OnSessionClosed = nullptr;
    FDataSocket->OnSessionClosed = nullptr;
    // The local file is released before the sockets, and the data socket before the control
    // socket.
    FLocalStream.reset();
    FDataSocket.reset();
    FControlSocket.reset();
    DeallocateHWnd(FWindowHandle);
}

// Unbinds sockets and window from the current thread; ThreadAttach must run in the new thread
// before any request, or RequestDone posts to handle 0.
void TCustomFtpCli::ThreadDetach() {
    FControlSocket->ThreadDetach();
    FDataSocket->ThreadDetach();
    DeallocateHWnd(FWindowHandle);
    FWindowHandle = 0;
}

void TCustomFtpCli::ThreadAttach() {
    // Allocates the window only when none exists, so repeated attaches keep one window.
    if (FWindowHandle == 0)
        FWindowHandle = AllocateHWnd([this](uint32_t msg, WPARAM w, LPARAM l) { return WndProc(msg, w, l); });
    FControlSocket->ThreadAttach();
    FDataSocket->ThreadAttach();
}

LRESULT TCustomFtpCli::WndProc(uint32_t msg, WPARAM w, LPARAM l) {
    // wParam carries the request type and lParam the result cut to 16 bits, as RequestDone posted
    // them.
    if (msg == WM_FTP_REQUEST_DONE && OnRequestDone)
        OnRequestDone(this, TFtpRequest(w), uint16_t(l));
    return 0;
}

// --- helpers ----------------------------------------------------------------------------------

void TCustomFtpCli::Display(const std::string& msg) {
    // The handler receives a copy it may change without touching msg.
    if (!OnDisplay) return;
    std::string m = msg;
    OnDisplay(this, m);
}

void TCustomFtpCli::SetState(TFtpState s) {
    // Setting the current state again raises no OnStateChange.
    if (FState == s) return;
    FState = s;
    if (OnStateChange) OnStateChange(this);
}

void TCustomFtpCli::HandleError(const std::string& msg) {
    FErrorMessage = msg;
    // With an OnError handler the caller simply returns after the report; without one an
    // FtpException is thrown, which DoHighLevelAsync catches for chain steps.
    if (OnError) {
        OnError(this);
        return;
    }
    throw FtpException(msg);
}

void TCustomFtpCli::SetErrorMessage() {
    // Keeps a message already set, so the first failure's text wins.
    if (FErrorMessage.empty()) FErrorMessage = FLastResponse;
}

bool TCustomFtpCli::CheckReady() {
    // ftpInternalReady is the state between chain steps, so each step passes this check.
    if (FState != ftpReady && FState != ftpInternalReady) {
        HandleError("FTP component not ready");
        return false;
    }
    return true;
}

void TCustomFtpCli::ResetResults() {
    FErrorMessage.clear();
    FRequestResult = 0;
}

// Fills reply, status, result and message with one "500 ..." line built from the socket error.
void TCustomFtpCli::SocketFailure(int error) {
    FLastResponse = SocketErrorReply(error);
    FStatusCode = 500;
    FRequestResult = 500;
    FErrorMessage = FLastResponse;
}

// Overridden by TFtpClient to push its time-out forward on every progress report.
void TCustomFtpCli::TriggerProgress(int64_t count, bool& abort) {
    if (OnProgress) OnProgress(this, count, abort);
}

// --- commands and replies -------------------------------------------------------------------------

void TCustomFtpCli::ExecAsync(TFtpRequest rq, const std::string& cmd, std::vector<int> okResponses,
                              TNext doneAsync) {
    // Inside a chain the request type and results stay, so an earlier step's failure is not wiped;
    // a single command starts fresh.
    if (!FHighLevelFlag) {
        FRequestType = rq;
        ResetResults();
    }
    FOkResponses = std::move(okResponses);
    // While the state is ftpWaitingResponse, HandleLine passes every reply line to FNext; once the
    // reply is complete FDoneAsync, if set, runs instead of RequestDone.
    FNext = &TCustomFtpCli::NextExecAsync;
    FDoneAsync = doneAsync;
    // Cleared so RequestDone can fire once for this command.
    FRequestDoneFlag = false;
    SetState(ftpWaitingResponse);
    SendCommand(cmd);
}

void TCustomFtpCli::SendCommand(const std::string& cmd) {
    std::string c = cmd;
    // OnCommand may rewrite the command; both trace and socket get the rewritten text.
    if (OnCommand) OnCommand(this, c);
    // The password never reaches the trace.
    if (c.size() >= 5 && std::equal(c.begin(), c.begin() + 5, "PASS ", [](char a, char b) {
            return std::toupper((unsigned char)a) == b;
        }))
        Display("> PASS ***");
    else
        Display("> " + c);
    // When the control socket is not connected the command is only traced and nothing is sent.
    if (FControlSocket->State() == wsConnected) FControlSocket->SendStr(c + "\r\n");
}

// FMultiLineCode keeps the state of a reply of several lines across calls.
bool TCustomFtpCli::GetResponse() { return FtpReplyLine(FLastResponse, FMultiLineCode, FStatusCode); }

// Displays a reply line and tells whether it completes a reply.
bool TCustomFtpCli::TakeReply() {
    Display("< " + FLastResponse);
    return GetResponse();
}

void TCustomFtpCli::NextExecAsync() {
    // Returns on every line but the last of a reply.
    if (!TakeReply()) return;
    // An empty list accepts any code below 500, as REST uses: 350 passes, 550 fails.
    bool ok = FOkResponses.empty()
                  ? FStatusCode < 500
                  : std::find(FOkResponses.begin(), FOkResponses.end(), FStatusCode) != FOkResponses.end();
    FRequestResult = ok ? 0 : FStatusCode;
    if (!ok) FErrorMessage = FLastResponse;
    // FCommandWord, set by the caller before ExecAsync, selects the post-processing of the reply.
    if (ok && FCommandWord == "SIZE") {
        // A reply that names no size fails the step rather than passing on a size never given.
        FSizeResult = FtpSizeReply(FLastResponse);
        if (FSizeResult < 0) {
            FSizeResult = 0;
            FRequestResult = 501;
            FErrorMessage = FLastResponse;
        }
    } else if (ok && (FCommandWord == "CWD" || FCommandWord == "MKD" || FCommandWord == "PWD" ||
                      FCommandWord == "CDUP")) {
        FDirResult = FtpQuotedDir(FLastResponse);
    }
    // A 227 reply is kept whole while in passive mode.
    if (FStatusCode == 227 && Passive) FPasvResponse = FLastResponse;
    if (FDoneAsync) {
        // FDoneAsync is cleared before the call, so the continuation may start another ExecAsync
        // with its own continuation.
        TNext d = FDoneAsync;
        FDoneAsync = nullptr;
        (this->*d)();
    } else {
        RequestDone(FRequestResult);
    }
}

void TCustomFtpCli::RequestDone(int error) {
    // Runs once per request: later calls are ignored until a new request clears the flag.
    if (FRequestDoneFlag) return;
    FRequestDoneFlag = true;
    FNext = nullptr;
    if (FHighLevelFlag) {
        // Only the first failure is recorded; later failures of the quit step leave the chain's
        // result alone.
        if (error != 0 && FHighLevelResult == 0) {
            // The failing step's reply is the chain's; a quit still asked for runs after it.
            FHighLevelResult = error;
            FLastResponseSave = FLastResponse;
            FStatusCodeSave = FStatusCode;
            if (FErrorMessage.empty()) FErrorMessage = FLastResponse;
            // The rest of the chain shrinks to the quit step if it was asked for: {Cwd, TypeSet,
            // Quit} failing at Cwd leaves {Quit}.
            FFctSet &= Bit(ftpFctQuit);
        }
        // Without a control connection only an open step could still run.
        if (!FConnected) FFctSet &= Bit(ftpFctOpen);
        if (FFctSet != 0) {
            SetState(ftpInternalReady);
            DoHighLevelAsync();
            return;
        }
        FHighLevelFlag = false;
        error = FHighLevelResult;
        // FStatusCodeSave stays -1 unless a step failed, so a successful chain ends with its last
        // step's reply.
        if (FStatusCodeSave >= 0) {
            FLastResponse = FLastResponseSave;
            FStatusCode = FStatusCodeSave;
        }
    }
    FRequestResult = error;
    SetState(ftpReady);
    // Handlers are removed before the close so no DataSessionClosed runs after the request is
    // done.
    if (FDataSocket->State() != wsClosed) {
        FDataSocket->OnSessionClosed = nullptr;
        FDataSocket->OnDataAvailable = nullptr;
        FDataSocket->Close();
    }
    FLocalStream.reset();
    // Posting lets OnRequestDone start the next request after this event handler has returned.
    PostMessage(FWindowHandle, WM_FTP_REQUEST_DONE, WPARAM(FRequestType), LPARAM(uint16_t(error)));
}

// --- chains --------------------------------------------------------------------------------------

void TCustomFtpCli::HighLevelAsync(TFtpRequest rq, TFtpFctSet fcts) {
    // A chain that does not open a connection needs one already.
    if (!CheckReady()) return;
    if (!(fcts & Bit(ftpFctOpen)) && !FConnected) {
        HandleError("FTP component not connected");
        return;
    }
    FRequestType = rq;
    FFctSet = fcts;
    FFctPrv = ftpFctNone;
    FHighLevelFlag = true;
    FHighLevelResult = 0;
    FLastResponseSave = FLastResponse;
    // -1 marks that no step has failed yet.
    FStatusCodeSave = -1;
    ResetResults();
    FRequestDoneFlag = false;
    DoHighLevelAsync();
}

void TCustomFtpCli::DoHighLevelAsync() {
    // After an abort the chain ends at once with a 426 reply as its result.
    if (FState == ftpAbort) {
        FLastResponse = FErrorMessage = "426 Operation aborted.";
        FStatusCode = 426;
        FHighLevelResult = 426;
        FFctSet = 0;
    }
    TFtpFct next = ftpFctNone;
    // Picks the first step of ChainOrder still in the set, removes it and runs it; each step's
    // RequestDone calls back here for the next.
    for (TFtpFct f : ChainOrder)
        if (FFctSet & Bit(f)) {
            next = f;
            break;
        }
    const TFtpFct prev = FFctPrv;
    // Cleared so the RequestDone of this step or of the chain's end is not swallowed by the flag
    // of the step before.
    FRequestDoneFlag = false;
    if (next == ftpFctNone) {
        RequestDone(FHighLevelResult);
        return;
    }
    FFctSet &= ~Bit(next);
    FFctPrv = next;
    try {
        switch (next) {
            case ftpFctOpen: OpenAsync(); break;
            case ftpFctUser: UserAsync(); break;
            case ftpFctPass: PassAsync(); break;
            case ftpFctCwd: CwdAsync(); break;
            case ftpFctTypeSet: TypeSetAsync(); break;
            case ftpFctPort: DoPortAsync(); break;
            case ftpFctRest: DoRestAsync(); break;
            case ftpFctGet:
                // The restart position holds only right after a REST the server accepted with 350.
                if (prev != ftpFctRest || FResumeAt < 0 || FStatusCode != 350) FResumeAt = 0;
                DoGetAsync();
                break;
            case ftpFctQuit: QuitAsync(); break;
            // Steps without a case here, such as ftpFctCDup, finish at once as successes.
            default: RequestDone(0); break;
        }
    } catch (const FtpException& e) {
        // A step whose preconditions fail ends the chain; the blocking layer raises it to its
        // caller once the chain has ended.
        FPreconditionFailure = e.Message;
        EndChainOnFailure(e.Message);
    } catch (const Exception& e) {
        // A step that cannot start (a socket that cannot be made) ends the chain like a refused one.
        EndChainOnFailure(e.Message);
    }
}

void TCustomFtpCli::EndChainOnFailure(const std::string& message) {
    // The failure is recorded as if the server had answered 500, so RequestDone makes it the
    // chain's result and keeps only a requested quit.
    FErrorMessage = message;
    FLastResponse = "500 " + message;
    FStatusCode = 500;
    RequestDone(500);
}

// --- operations ------------------------------------------------------------------------------------

void TCustomFtpCli::OpenAsync() {
    if (!CheckReady()) return;
    // The request continues in ControlDnsLookupDone and ends when the 220 banner arrives or a step
    // fails.
    if (FConnected) return HandleError("FTP component already connected");
    if (!FHighLevelFlag) {
        FRequestType = ftpOpenAsync;
        ResetResults();
    }
    // Bytes of a partial reply from an earlier connection are dropped.
    FReceiveLen = 0;
    FMultiLineCode = 0;
    FRequestResult = 0;
    FRequestDoneFlag = false;
    FNext = nullptr;
    SetState(ftpDnsLookup);
    try {
        FControlSocket->DnsLookup(HostName);
    } catch (const ESocketException& e) {
        FLastResponse = FErrorMessage = "500 " + e.Message;
        FStatusCode = FRequestResult = 500;
        RequestDone(500);
    }
}

// Returns from the calling method; after HandleError the caller returns normally only when OnError
// handled it.
#define FTP_PRECONDITIONS()                                                   \
    do {                                                                      \
        if (!CheckReady()) return;                                            \
        if (!FConnected) return HandleError("FTP component not connected");   \
    } while (0)

void TCustomFtpCli::UserAsync() {
    FTP_PRECONDITIONS();
    if (UserName.empty()) return HandleError("UserName emtpy");
    FCommandWord = "USER";
    // 331 asks for a password and 230 logs in without one; both pass.
    ExecAsync(ftpUserAsync, "USER " + UserName, {331, 230}, nullptr);
}

void TCustomFtpCli::PassAsync() {
    FTP_PRECONDITIONS();
    if (PassWord.empty()) return HandleError("Password emtpy");
    FCommandWord = "PASS";
    ExecAsync(ftpPassAsync, "PASS " + PassWord, {230}, nullptr);
}

void TCustomFtpCli::CwdAsync() {
    FTP_PRECONDITIONS();
    if (HostDirName.empty()) return HandleError("HostDirName emtpy");
    FCommandWord = "CWD";
    // Codes 200, 250 and 257 count as success; FDirResult takes any quoted directory in the reply.
    ExecAsync(ftpCwdAsync, "CWD " + HostDirName, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::SizeAsync() {
    FTP_PRECONDITIONS();
    FCommandWord = "SIZE";
    ExecAsync(ftpSizeAsync, "SIZE " + HostFileName, {213}, nullptr);
}

void TCustomFtpCli::TypeSetAsync() {
    FTP_PRECONDITIONS();
    FCommandWord = "TYPE";
    // FType is sent as the single type character after TYPE.
    ExecAsync(ftpTypeSetAsync, std::string("TYPE ") + FType, {200}, nullptr);
}

void TCustomFtpCli::QuitAsync() {
    FTP_PRECONDITIONS();
    FCommandWord = "QUIT";
    ExecAsync(ftpQuitAsync, "QUIT", {221}, &TCustomFtpCli::NextQuit);
}

// After QUIT the session is over whatever the reply: the control connection is closed here
// rather than left to the server.
void TCustomFtpCli::NextQuit() {
    // RequestDone runs first, so by the time the close event arrives FRequestDoneFlag is set and
    // that event posts no second completion.
    RequestDone(FRequestResult);
    if (FControlSocket->State() != wsClosed) FControlSocket->Close();
}

void TCustomFtpCli::RestAsync() {
    FTP_PRECONDITIONS();
    // Runs REST alone, outside any chain, after the usual checks.
    DoRestAsync();
}

void TCustomFtpCli::PortAsync() {
    FTP_PRECONDITIONS();
    DoPortAsync();
}

void TCustomFtpCli::GetAsync() {
    // TYPE, then PORT or passive setup, then the retrieval, as one chain with one completion.
    HighLevelAsync(ftpGetAsync, Bit(ftpFctTypeSet) | Bit(ftpFctPort) | Bit(ftpFctGet));
}

void TCustomFtpCli::RestGetAsync() {
    // Same as GetAsync with REST before the retrieval, so the download can resume at the restart
    // position.
    HighLevelAsync(ftpRestGetAsync,
                   Bit(ftpFctTypeSet) | Bit(ftpFctPort) | Bit(ftpFctRest) | Bit(ftpFctGet));
}

void TCustomFtpCli::AbortAsync() {
    // ftpRqAbort makes later control events drain their data and return without finishing any
    // request.
    FRequestType = ftpRqAbort;
    SetState(ftpAbort);
    FControlSocket->CancelDnsLookup();
    FControlSocket->Close();
    // Handlers are removed before the close so the data socket raises no close event.
    FDataSocket->OnSessionClosed = nullptr;
    FDataSocket->OnDataAvailable = nullptr;
    FDataSocket->Close();
    FLocalStream.reset();
    FConnected = false;
    FHighLevelFlag = false;
    FFctSet = 0;
    FNext = nullptr;
    FDoneAsync = nullptr;
    // Set so any RequestDone still pending is ignored: an abort posts no OnRequestDone.
    FRequestDoneFlag = true;
    SetState(ftpReady);
}

void TCustomFtpCli::DoRestAsync() {
    int64_t pos = -1;
    // The restart position comes from the handler when there is one, otherwise from the size of
    // the local file.
    if (OnGetRestartPos)
        pos = OnGetRestartPos(this);
    else if (!LocalFileName.empty())
        pos = GetFileSize(LocalFileName);
    // Kept for DoHighLevelAsync, which uses it only if this REST was accepted with 350.
    FResumeAt = pos;
    if (!FHighLevelFlag) {
        FRequestType = ftpRestAsync;
        ResetResults();
    }
    FCommandWord = "REST";
    // A position of 0 or less finishes the step at once without sending REST.
    if (pos <= 0) {
        FRequestDoneFlag = false;
        RequestDone(0);
        return;
    }
    ExecAsync(ftpRestAsync, "REST " + std::to_string(pos), {}, nullptr);
}

// --- data connection -----------------------------------------------------------------------------

void TCustomFtpCli::PrepareDataSocket() {
    TWSocket& d = *FDataSocket;
    // Handlers are removed before the close so tearing down an earlier data connection raises
    // nothing; port 0 lets the system pick a free port.
    d.OnSessionClosed = nullptr;
    d.OnDataAvailable = nullptr;
    d.OnSessionAvailable = nullptr;
    d.OnSessionConnected = nullptr;
    d.Close();
    d.SetProto("tcp");
    d.SetAddr("0.0.0.0");
    d.SetPort("0");
    FDataConnected = false;
}

void TCustomFtpCli::DoPortAsync() {
    PrepareDataSocket();
    if (!FHighLevelFlag) {
        FRequestType = ftpPortAsync;
        ResetResults();
    }
    // Passive mode tries EPSV first and falls back to PASV in NextEpsv.
    if (Passive) {
        FCommandWord = "EPSV";
        ExecAsync(ftpPortAsync, "EPSV", {229}, &TCustomFtpCli::NextEpsv);
        return;
    }
    TWSocket& d = *FDataSocket;
    d.SetLingerOnOff(wsLingerOn);
    // Closing the data socket lingers up to 10 seconds.
    d.SetLingerTimeout(10);
    d.OnSessionAvailable = [this](TObject*, uint16_t e) { DataSessionAvailable(e); };
    // Listening first binds the socket, so GetSockName can report the chosen port.
    d.Listen();
    std::string dataAddr, localAddr;
    uint16_t dataPort = 0, localPort = 0;
    d.GetSockName(dataAddr, dataPort);
    FControlSocket->GetSockName(localAddr, localPort);
    std::string bytes = FControlSocket->Addr() == "127.0.0.1" ? std::string("127.0.0.1") : localAddr;
    std::replace(bytes.begin(), bytes.end(), '.', ',');
    FCommandWord = "PORT";
    ExecAsync(ftpPortAsync,
              "PORT " + bytes + "," + std::to_string(dataPort / 256) + "," + std::to_string(dataPort % 256),
              {200}, nullptr);
}

// EPSV: "229 Entering Extended Passive Mode (|||port|)"; a server without it gets PASV.
void TCustomFtpCli::NextEpsv() {
    // A 229 reply yields the port; a 5xx refusal on a live connection falls back to PASV; anything
    // else ends the step with its result.
    if (FRequestResult == 0) {
        TakePassivePort(FtpEpsvPort(FLastResponse));
        RequestDone(FRequestResult);
        return;
    }
    if (FStatusCode >= 500 && FConnected) {
        FCommandWord = "PASV";
        bool chain = FHighLevelFlag;
        // Makes ExecAsync keep FRequestType and the results; the previous value is restored once
        // the command is sent.
        FHighLevelFlag = true;  // keeps the request type and results of the port step
        ExecAsync(ftpPortAsync, "PASV", {227}, &TCustomFtpCli::NextPasv);
        FHighLevelFlag = chain;
        return;
    }
    RequestDone(FRequestResult);
}

// PASV: "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"; the host part is not used.
void TCustomFtpCli::NextPasv() {
    // Only the port is taken; the data connection goes to the control connection's address.
    if (FRequestResult == 0) TakePassivePort(FtpPasvPort(FLastResponse));
    RequestDone(FRequestResult);
}

// The data port a passive-mode reply named; a reply that names none fails the request (501).
void TCustomFtpCli::TakePassivePort(int port) {
    // A port of 0 from the reply readers fails the step with 501 and the reply as message.
    if (port == 0) {
        FRequestResult = 501;
        FErrorMessage = FLastResponse;
    }
    FPasvPort = port;
}

void TCustomFtpCli::DoGetAsync() {
    if (!FConnected) return HandleError(FGetCommand + ": not connected");
    if (!DisplayFileFlag && LocalFileName.empty()) return HandleError("LocalFileName empty");
    if (!FHighLevelFlag) {
        FRequestType = ftpGetAsync;
        ResetResults();
    }
    FServerSaidDone = false;
    FFileReceived = false;
    // A server may connect to the listening data socket as soon as it gets PORT, before the
    // retrieval is sent: the connection is then already up.
    FDataWasConnected = FDataConnected;
    FByteCount = 0;
    FError = 0;
    FRequestDoneFlag = false;
    if (!DisplayFileFlag) {
        uint32_t share = ShareMode == ftpShareExclusive  ? fmShareExclusive
                       : ShareMode == ftpShareDenyWrite ? fmShareDenyWrite
                       : ShareMode == ftpShareDenyRead  ? fmShareDenyRead
                       : ShareMode == ftpShareDenyNone  ? fmShareDenyNone
                                                        : fmShareCompat;
        // Resuming opens the existing file for writing at the restart position; otherwise the file
        // is opened with fmCreate.
        if (FResumeAt > 0 && FileExists(LocalFileName)) {
            FLocalStream = std::make_unique<TFileStream>(LocalFileName, fmOpenWrite | share);
            FLocalStream->Seek(FResumeAt, soBeginning);
        } else {
            FLocalStream = std::make_unique<TFileStream>(LocalFileName, fmCreate);
        }
    }
    // Passive mode connects to the server at FPasvPort first and sends the retrieval from
    // DataSessionConnected.
    if (Passive) {
        TWSocket& d = *FDataSocket;
        d.SetAddr(FControlSocket->Addr());
        d.SetPort(std::to_string(FPasvPort));
        d.SetLingerOnOff(wsLingerNoSet);
        d.OnSessionConnected = [this](TObject*, uint16_t e) { DataSessionConnected(e); };
        d.OnDataAvailable = [this](TObject*, uint16_t) { DataAvailable(); };
        d.OnSessionClosed = [this](TObject*, uint16_t e) { DataSessionClosed(e); };
        SetState(ftpWaitingResponse);
        d.Connect();
        return;
    }
    // Active mode sends the retrieval now; the server then connects to the listener.
    StartRetr();
}

void TCustomFtpCli::StartRetr() {
    FCommandWord = FGetCommand;
    // ExecAsync sets FNext to NextExecAsync; overwriting it right after sends the first reply to
    // Next1GetAsync.
    ExecAsync(FRequestType, FGetCommand + " " + HostFileName, {125, 150}, nullptr);
    FNext = &TCustomFtpCli::Next1GetAsync;
}

void TCustomFtpCli::DataSessionConnected(uint16_t error) {
    // A failed data connection ends the request with 550 and drops the local file and resume
    // position.
    if (error != 0) {
        FLastResponse = FErrorMessage =
            "550 Unable to establish data connection, error #" + std::to_string(error);
        FStatusCode = 550;
        FDataSocket->OnSessionClosed = nullptr;
        FLocalStream.reset();
        FResumeAt = 0;
        RequestDone(550);
        return;
    }
    FDataConnected = FDataWasConnected = true;
    FStartTime = GetTickCount64();
    StartRetr();
}

void TCustomFtpCli::DataSessionAvailable(uint16_t) {
    // Returns when the accept fails, leaving the listener waiting for another connection.
    TSocket h = FDataSocket->Accept();
    if (h == INVALID_SOCKET) return;
    // The listener is closed; the accepted connection carries the data.
    FDataSocket->OnSessionAvailable = nullptr;
    // The accepted handle is taken into the same socket object with Dup, so the events wired here
    // apply to it.
    FDataSocket->Close();
    FDataSocket->OnDataAvailable = [this](TObject*, uint16_t) { DataAvailable(); };
    FDataSocket->OnSessionClosed = [this](TObject*, uint16_t e) { DataSessionClosed(e); };
    FDataSocket->Dup(h);
    FDataConnected = FDataWasConnected = true;
    FStartTime = GetTickCount64();
}

// Reads up to 16 times per event and reports progress as the absolute file position: with
// FResumeAt 1000 and 500 bytes received it reports 1500; FResumeAt -1 counts as 0.
void TCustomFtpCli::DataAvailable() {
    if (FDataBuffer.size() != DataReadSize) FDataBuffer.resize(DataReadSize);
    // The local copy keeps the flag alive even if a handler destroys the client.
    auto alive = FAlive;
    TWSocket& d = *FDataSocket;
    for (int round = 0; round < DataReadsPerEvent; ++round) {
        bool abort = false;
        TriggerProgress(FByteCount + std::max<int64_t>(FResumeAt, 0), abort);
        if (!*alive) return;
        if (abort) {
            Display("! Abort requested");
            // After an abort request the data socket is closed and this call returns.
            d.Close();
            return;
        }
        int n = d.Receive(FDataBuffer.data(), int(FDataBuffer.size()));
        if (n < 0) {
            // A would-block error just ends this round; any other error on a connected socket
            // shuts it down both ways.
            if (d.LastError() != 10035 && d.State() == wsConnected) {
                Display("! Data: Receive error " + std::to_string(d.LastError()));
                d.Shutdown(2);
            }
            return;
        }
        // The close follows as its own event.
        if (n == 0) return;  // the close follows as its own event
        // Handed on in blocks of at most 2048 bytes, each after its progress report.
        for (int off = 0; off < n; off += int(DataBlockSize)) {
            if (off > 0) {
                TriggerProgress(FByteCount + std::max<int64_t>(FResumeAt, 0), abort);
                if (!*alive) return;
                if (abort) {
                    Display("! Abort requested");
                    d.Close();
                    return;
                }
            }
            uint32_t len = uint32_t(std::min<int>(n - off, int(DataBlockSize)));
            const char* block = FDataBuffer.data() + off;
            FByteCount += len;
            // The block is written to the local file, when there is one, before OnGetBinaryData
            // sees it.
            if (FLocalStream) FLocalStream->WriteBuffer(block, len);
            bool stop = false;
            if (OnGetBinaryData) OnGetBinaryData(this, block, len, stop);
            if (!*alive) return;
            if (stop) {
                Display("! Abort requested");
                d.Close();
                return;
            }
        }
        if (OnDataPieceDone) {
            OnDataPieceDone(this);
            if (!*alive) return;
        }
        // A handler that closed the socket ends the loop.
        if (d.State() != wsConnected) return;
    }
}

void TCustomFtpCli::DataSessionClosed(uint16_t error) {
    // Marks the data side finished; the retrieval completes only when the server's final reply has
    // arrived too.
    FLocalStream.reset();
    FFileReceived = true;
    FError = error;
    FStopTime = GetTickCount64();
    FDataConnected = false;
    CheckGetDone();
}

void TCustomFtpCli::Next1GetAsync() {
    if (!TakeReply()) return;
    // 125 and 150 are preliminary: the final reply goes to Next2GetAsync.
    if (FStatusCode == 125 || FStatusCode == 150) {
        FNext = &TCustomFtpCli::Next2GetAsync;
        return;
    }
    FRequestResult = FStatusCode;
    FErrorMessage = FLastResponse;
    // A refused retrieval closes the data socket without its close handler, so this RequestDone is
    // the only completion.
    FDataSocket->OnSessionClosed = nullptr;
    FDataSocket->OnDataAvailable = nullptr;
    FDataSocket->Close();
    FLocalStream.reset();
    FResumeAt = 0;
    RequestDone(FStatusCode);
}

void TCustomFtpCli::Next2GetAsync() {
    if (!TakeReply()) return;
    FServerSaidDone = true;
    FNext = nullptr;
    // 125, 226 and 250 count as success; another code fails the retrieval.
    if (FStatusCode != 125 && FStatusCode != 226 && FStatusCode != 250) {
        Display("! RETR/LIST/NLST Failed");
        FRequestResult = FStatusCode;
        FErrorMessage = FLastResponse;
        // With no data connection no close event will come, so the data side counts as finished.
        if (!FDataConnected) FFileReceived = true;
        if (FDataSocket->State() != wsClosed) {
            FDataSocket->Close();  // its close completes the retrieval
            return;
        }
    }
    CheckGetDone();
}

void TCustomFtpCli::CheckGetDone() {
    // Runs after the final reply and after the data close, in either order; whichever comes second
    // finishes the request.
    if (!FServerSaidDone || !FFileReceived || FRequestDoneFlag) return;
    TransferStats();
    FResumeAt = 0;
    int result = FRequestResult;
    // A socket error at close fails a transfer the server reported as good.
    if (result == 0 && FError != 0) {
        FErrorMessage = SocketErrorReply(FError);
        result = FError;
    }
    RequestDone(result);
}

void TCustomFtpCli::TransferStats() {
    // Elapsed time is 0 when the clock did not advance.
    uint64_t ms = FStopTime > FStartTime ? FStopTime - FStartTime : 0;
    uint64_t bytes = uint64_t(FByteCount);
    std::string s = "! " + std::to_string(bytes) + " bytes received/sent in " +
                    std::to_string(ms / 1000) + " seconds";
    if (ms > 0) {
        // Below 32768 bytes multiplying first keeps precision (10000 bytes in 2000 ms gives 5000);
        // larger counts divide first (100000 bytes in 3000 ms gives 33000).
        uint64_t rate = bytes < 32768 ? bytes * 1000 / ms : bytes / ms * 1000;
        s += " (" + std::to_string(rate) + " Bytes/sec)";
    }
    Display(s);
}

// --- control connection ------------------------------------------------------------------------------

void TCustomFtpCli::ControlDnsLookupDone(uint16_t error) {
    // Ignores a lookup result arriving outside the lookup state, as after an abort.
    if (FState != ftpDnsLookup) return;
    if (error != 0) {
        SocketFailure(error);
        RequestDone(500);
        return;
    }
    TWSocket& c = *FControlSocket;
    c.SetAddr(c.DnsResult());
    c.SetProto("tcp");
    c.SetPort(Port);
    // The banner is handled in HandleLine under ftpWaitingBanner.
    SetState(ftpWaitingBanner);
    try {
        c.Connect();
    } catch (const ESocketException& e) {
        FLastResponse = FErrorMessage = "500 " + e.Message;
        FStatusCode = FRequestResult = 500;
        SetState(ftpReady);
        RequestDone(500);
    }
}

void TCustomFtpCli::ControlSessionConnected(uint16_t error) {
    if (error != 0) {
        SocketFailure(error);
        FControlSocket->Close();  // its close event finishes the request
        RequestDone(500);
        SetState(ftpReady);
        return;
    }
    // The open request stays pending until the banner.
    FConnected = true;
}

void TCustomFtpCli::ControlDataAvailable() {
    TWSocket& c = *FControlSocket;
    // After an abort incoming bytes are read and discarded.
    if (FRequestType == ftpRqAbort) {
        char drop[1024];
        while (c.Receive(drop, sizeof drop) > 0) {
        }
        return;
    }
    // Appends after the bytes of any partial line left by the last call.
    int n = c.Receive(FReceiveBuffer.data() + FReceiveLen, int(FReceiveBuffer.size() - FReceiveLen));
    // Zero bytes means the server closed; closing here leads to ControlSessionClosed.
    if (n == 0) {
        c.Close();
        return;
    }
    if (n < 0) return;
    FReceiveLen += size_t(n);
    auto alive = FAlive;
    const bool acceptLF = Options & ftpAcceptLF;
    for (;;) {
        const size_t end = FtpLineEnd(FReceiveBuffer.data(), FReceiveLen, acceptLF);
        size_t take;
        if (end != std::string::npos) {
            take = end + 1;
        } else if (FReceiveLen == FReceiveBuffer.size()) {
            // 4096 bytes with no line end are handed on as one line, so the buffer never stays
            // full.
            take = FReceiveLen;  // a line longer than the buffer is taken as it is
        } else {
            break;
        }
        std::string line(FReceiveBuffer.data(), take);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        FReceiveLen -= take;
        // The remaining bytes move to the start of the buffer for the next line.
        memmove(FReceiveBuffer.data(), FReceiveBuffer.data() + take, FReceiveLen);
        HandleLine(line);
        // A handler may have destroyed the client or aborted; either ends the loop.
        if (!*alive || FRequestType == ftpRqAbort) return;
    }
}

void TCustomFtpCli::HandleLine(const std::string& line) {
    FLastResponse = line;
    if (OnResponse) OnResponse(this);
    switch (FState) {
        case ftpWaitingBanner: {
            // Any banner code but 220 closes the control connection; its close event reports that
            // code as the request result.
            if (!TakeReply()) return;
            if (FStatusCode == 220) {
                SetState(ftpConnected);
                if (OnSessionConnected) OnSessionConnected(this, 0);
                RequestDone(0);
            } else {
                FErrorMessage = line;
                FRequestResult = FStatusCode;
                FControlSocket->Close();
            }
            return;
        }
        case ftpWaitingResponse:
            // FNext is the reader set by the command in progress.
            if (FNext) {
                (this->*FNext)();
            } else {
                Display("< " + line);
                Display("! Program error: FNext is nil");
            }
            return;
        default:
            Display("< " + line);
    }
}

void TCustomFtpCli::ControlSessionClosed(uint16_t error) {
    // The close is awaited when a request is still open and no abort is running.
    const bool awaited = !FRequestDoneFlag && FState != ftpAbort;
    FConnected = false;
    if (FState != ftpAbort) {
        SetState(ftpNotConnected);
        // Both states are passed through, so OnStateChange can fire twice.
        SetState(ftpInternalReady);
    }
    if (OnSessionClosed) OnSessionClosed(this, error);
    if (FRequestType == ftpRqAbort) return;
    // An unexpected close without a result yet gets a socket failure reply; error 0 becomes 10053.
    if (awaited && FRequestResult == 0) SocketFailure(error != 0 ? error : 10053);
    if (awaited && FDataSocket->State() != wsClosed) {
        FDataSocket->OnSessionClosed = nullptr;
        FDataSocket->Close();
    }
    // After a refused banner FRequestResult holds the refused code.
    RequestDone(FRequestResult);
}

// --- TFtpClient ------------------------------------------------------------------------------------

TFtpClient::TFtpClient(TComponent* owner) : TCustomFtpCli(owner) {}

void TFtpClient::TriggerProgress(int64_t count, bool& abort) {
    // The time-out counts silence: every piece of data moves it.
    FTimeStop = GetTickCount64() + uint64_t(Timeout) * 1000;
    TCustomFtpCli::TriggerProgress(count, abort);
    // The handler may have held the thread (a paused download): silence counts from here.
    FTimeStop = GetTickCount64() + uint64_t(Timeout) * 1000;
}

bool TFtpClient::WaitUntilReady() {
    FTimeStop = GetTickCount64() + uint64_t(Timeout) * 1000;
    for (;;) {
        // Returns the request's result once RequestIdle reports the request finished.
        if (RequestIdle()) return FRequestResult == 0;
        if (OnCancelWait && OnCancelWait()) {
            AbortAsync();
            FErrorMessage = "426 Operation aborted.";
            FStatusCode = 426;
            FRequestResult = 426;
            return false;
        }
        uint64_t now = GetTickCount64();
        // Timeout 0 disables the time-out, but a terminating application still aborts the wait.
        if (Application().Terminated() || (Timeout > 0 && now >= FTimeStop)) {
            AbortAsync();
            FErrorMessage = "426 Timeout";
            FStatusCode = 426;
            FRequestResult = 426;
            return false;
        }
        // Sleeps in this thread's loop until a message, a socket or the time-out.
        uint64_t wait = Timeout > 0 ? FTimeStop - now : 1000;
        // Waits at most 250 ms while a cancel callback is set, so it is polled often; otherwise up
        // to 1000 ms or the time left.
        Application().HandleMessage(uint32_t(std::min<uint64_t>(wait, OnCancelWait ? 250 : 1000)));
    }
}

bool TFtpClient::Synchronize(void (TCustomFtpCli::*proc)()) {
    // Cleared before the call so only a failure of this operation is raised.
    FPreconditionFailure.clear();
    (this->*proc)();
    const bool ok = WaitUntilReady();
    if (!FPreconditionFailure.empty()) {
        // A step of a chain that could not start: raised like the failure of a single operation.
        std::string msg;
        // The swap leaves FPreconditionFailure empty for the next call.
        msg.swap(FPreconditionFailure);
        throw FtpException(msg);
    }
    return ok;
}

// Each blocking call starts the asynchronous operation and waits for its result; false means
// failure or time-out.
bool TFtpClient::Open() { return Synchronize(&TCustomFtpCli::OpenAsync); }
bool TFtpClient::User() { return Synchronize(&TCustomFtpCli::UserAsync); }
bool TFtpClient::Pass() { return Synchronize(&TCustomFtpCli::PassAsync); }
bool TFtpClient::Cwd() { return Synchronize(&TCustomFtpCli::CwdAsync); }
bool TFtpClient::Size() { return Synchronize(&TCustomFtpCli::SizeAsync); }
bool TFtpClient::TypeSet() { return Synchronize(&TCustomFtpCli::TypeSetAsync); }
bool TFtpClient::Rest() { return Synchronize(&TCustomFtpCli::RestAsync); }
bool TFtpClient::PortCommand() { return Synchronize(&TCustomFtpCli::PortAsync); }
bool TFtpClient::Get() { return Synchronize(&TCustomFtpCli::GetAsync); }
bool TFtpClient::RestGet() { return Synchronize(&TCustomFtpCli::RestGetAsync); }
bool TFtpClient::Quit() { return Synchronize(&TCustomFtpCli::QuitAsync); }
bool TFtpClient::Abort() {
    // Aborting is synchronous and completes no request, so there is nothing to wait for.
    AbortAsync();
    return true;
}

}  // namespace qel
