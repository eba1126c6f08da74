// The download component, the worker's common machinery (status requests, retry, log, progress,
// speed, credentials, renaming, the target file) and its main routine, and the supervisor.
#include "download/Download.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>

#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/Regional.h"
#include "platform/SysUtils.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_Url.h"

namespace qel {

using platform::GetTickCount64;

// Prefixes written before each log line in SyncLog, indexed by the log type, so the order of the
// three entries follows that enum's order.
const char* const LogTypeS[3] = {"!", " ", "D"};

namespace {

// Position of the file name in a Windows or host path ("\" and "/" both separate).
size_t NameStart(const std::string& path) {
    // Index just after the last separator. For "C:\a\b.txt" that is 5; with no separator it is 0.
    size_t p = path.find_last_of("\\/");
    return p == std::string::npos ? 0 : p + 1;
}

std::string NameOf(const std::string& path) { return path.substr(NameStart(path)); }

// The extension of the file name with its ".", empty when none.
std::string ExtOf(const std::string& path) {
    size_t start = NameStart(path);
    // A dot before the name start lies in a folder name and does not count: "dir.v2/file" has no
    // extension, and "a.tar.gz" gives ".gz".
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < start) return {};
    return path.substr(dot);
}

std::string FolderOf(const std::string& path) {
    size_t start = NameStart(path);
    // The folder without its final separator: "/tmp/x" gives "/tmp", and a bare name gives "".
    return start == 0 ? std::string() : path.substr(0, start - 1);
}

// A folder and a name joined with the folder's own kind of separator.
std::string JoinPath(const std::string& folder, const std::string& name) {
    // A folder starting with "/" gets its separator through BSAUnix; any other folder goes through
    // BSA.
    if (!folder.empty() && folder[0] == '/') return BSAUnix(folder) + name;
    return BSA(folder) + name;
}

bool Active(TDownloadStatus s) { return s == dsDownloading || s == dsConnecting; }

// The first free name of base + suffix, base.001 + suffix, base.002 + suffix ...
std::string FirstFreeAside(const std::string& base, const std::string& suffix) {
    // Tries base + suffix first, then numbered names, skipping names taken by files and by
    // folders. For "a.zip" with ".backup": "a.zip.backup", then "a.zip.001.backup",
    // "a.zip.002.backup", and so on.
    std::string name = base + suffix;
    for (int n = 1; platform::FileExists(name) || platform::DirectoryExists(name); ++n)
        name = platform::Format("%s.%.3d%s", {base, n, suffix});
    return name;
}

}  // namespace

// `when` is a day count, so seconds are when * 86400. The formatted text is cached per whole
// second, and calls within the same second reuse it. The returned reference holds until a call
// with another second.
const std::string& TLogStamp::Text(double when) {
    const int64_t second = int64_t(when * 86400.0);
    if (second != FSecond) {
        FSecond = second;
        FText = platform::FormatDateTime("dd\".\"mm\".\"yyyy hh\":\"nn\":\"ss ", when);
    }
    return FText;
}

// Numbers the name before its extension, checking files only: if "x.zip" exists the result is "x
// 001.zip", then "x 002.zip"; "readme" becomes "readme 001".
std::string NumberedTargetName(const std::string& NewName) {
    std::string target = NewName;
    std::string ext = ExtOf(NewName);
    std::string stem = NewName.substr(0, NewName.size() - ext.size());
    for (int n = 1; platform::FileExists(target); ++n)
        target = platform::Format("%s %.3d%s", {stem, n, ext});
    return target;
}

// =============================================================================================
// TDownload
// =============================================================================================

struct TDownload::TLogQueue {
    struct Line {
        // The worker stays allocated while the line is queued, because FreeThreadList waits for
        // FQueuedLogs to reach 0.
        TDownloadThread* worker;
        TLogType type;
        std::string msg;
        double stamp;
        bool critical;  // CriticalError when it was logged
    };
    std::mutex m;
    std::deque<Line> lines;
    // Keeps at most one DeliverLogs call queued: PostWaitingLogs queues one only while this is
    // false, and DeliverLogs clears it only when it finds the queue empty or closed.
    bool posted = false;  // a delivery is queued on the UI thread and has not yet found it empty
    bool closed = false;  // the component is being destroyed: nothing more is delivered
};

// Runs on the UI thread and takes one line at a time under the lock. The log handler is called
// without the lock held, so workers can keep logging while a handler runs. It loops until the
// queue is empty, so lines added during delivery are handled in the same call.
void TDownload::DeliverLogs(TLogQueue& q) {
    std::exception_ptr raised;
    for (;;) {
        TLogQueue::Line line;
        {
            std::lock_guard<std::mutex> lock(q.m);
            if (q.lines.empty() || q.closed) {
                q.posted = false;
                break;
            }
            line = std::move(q.lines.front());
            q.lines.pop_front();
        }
        try {
            if (!line.worker->FAbandoned) line.worker->SyncLog(line.type, line.msg, line.stamp, line.critical);
        } catch (...) {
            // Not into the worker whose event runs now (it would retry for another's handler):
            // raised again below, as any queued call of the UI thread raises.
            if (!raised) raised = std::current_exception();
        }
        // The count drops even when the handler threw or the worker was abandoned, otherwise the
        // worker would never become freeable.
        --line.worker->FQueuedLogs;  // delivered: the worker may be freed from now on
    }
    // Only the first exception is raised again; any later ones in the same delivery are dropped.
    if (raised) platform::Application().Queue([raised] { std::rethrow_exception(raised); });
}

void TDownload::PostWaitingLogs() {
    const std::shared_ptr<TLogQueue>& q = FLogQueue;
    {
        std::lock_guard<std::mutex> lock(q->m);
        if (q->closed || q->posted || q->lines.empty()) return;
        q->posted = true;
    }
    // The lambda holds its own copy of the shared queue, so the queue outlives a component
    // destroyed before the call runs. The closed flag then stops delivery.
    platform::Application().Queue([q] { DeliverLogs(*q); });
}

TDownload::TDownload(platform::TComponent* owner)
    : platform::TComponent(owner), FLogQueue(std::make_shared<TLogQueue>()) {
    FDLMainThread = std::make_unique<TDownloadMainThread>(this);
    FDLMainThread->SetThreadTimeOut(FThreadTimeOut);
    FDLMainThread->SetMaxSpeed(FMaxSpeed);
    FDLMainThread->Start();
}

TDownload::~TDownload() {
    // From here on no event is raised on the UI thread (hand-overs served while this waits find
    // the component going), and the lines not yet delivered are dropped with their workers.
    FDestroying = true;
    {
        std::lock_guard<std::mutex> lock(FLogQueue->m);
        FLogQueue->closed = true;
        for (auto& line : FLogQueue->lines) --line.worker->FQueuedLogs;
        FLogQueue->lines.clear();
    }
    // The supervisor is stopped before any workers are touched, so it no longer frees, times out
    // or reports workers while they are deleted here.
    FDLMainThread->Terminate();
    FDLMainThread->Wake();
    FDLMainThread->WaitFor();
    std::vector<TDownloadThread*> running;
    {
        std::lock_guard<std::recursive_mutex> lock(FThreadsLock);
        // A copy is taken so that stopping and waiting for workers happens without holding
        // FThreadsLock.
        running = FThreads;
    }
    // Running workers are stopped and given up: they raise nothing more and end at their next
    // check or as soon as their transfer call returns.
    for (TDownloadThread* w : running) {
        w->Stop();
        w->Terminate();
        w->Abandon();
    }
    // All workers are told to stop before any wait starts, so they wind down in parallel.
    for (TDownloadThread* w : running) w->WaitFor();
    std::vector<TDownloadThread*> pending;
    {
        std::lock_guard<std::mutex> lock(FFreeLock);
        for (size_t i = 0; i < FFreeThreads.size(); ++i)
            if (FFreeThreadsTC[i] != 0) pending.push_back(FFreeThreads[i]);
        FFreeThreads.clear();
        FFreeThreadsTC.clear();
    }
    for (TDownloadThread* w : pending) {
        // A worker found in both lists is deleted once, by the loop over the running workers.
        if (std::find(running.begin(), running.end(), w) != running.end()) continue;
        w->WaitFor();
        delete w;
    }
    for (TDownloadThread* w : running) delete w;
    // Sessions left open close with their sockets.
    FFtpSessions.reset();
}

// The worker is created suspended and listed before Start, so ThreadCount and the supervisor see
// it from its first moment. The component's settings are copied at creation; later changes reach
// running workers only through SetLogDetails and SetWaitUntilResume. The returned pointer stays
// valid until the supervisor frees the worker, at least 10 s after ThreadTerminated.
TDownloadThread* TDownload::DownloadAsync(const std::string& RemoteFile, const std::string& LocalFile,
                                          const TUserID& UserID) {
    auto* w = new TDownloadThread(this);
    {
        std::lock_guard<std::recursive_mutex> lock(FThreadsLock);
        FThreads.push_back(w);
    }
    w->FreeOnTerminate = false;
    w->OnTerminate = [this](platform::TObject* sender) {
        ThreadTerminated(static_cast<TDownloadThread*>(sender));
    };
    w->OwnerComp = this;
    w->FRemoteFile = RemoteFile;
    w->FLocalFile = LocalFile;
    w->UserID = UserID;
    w->FWaitUntilResume = FWaitUntilResume;
    w->FCompareLenOnRes = FCompareLenOnResume;
    w->FProxy = FProxy;
    w->FProxyBypass = FProxyBypass;
    w->Append = FAppendIfFileExists;
    w->LogDetails = FLogDetails;
    w->FAddToLogList = FAddToIndividualLogList;
    w->FExtension = FExtension;
    w->FMaxLogLen = FMaxLogLen;
    w->FMaxRetries = FMaxRetries;
    w->FSAEntries = FSAEntries;
    w->Start();
    return w;
}

void TDownload::SetLogDetails(TLogDetails v) {
    FLogDetails = v;
    std::lock_guard<std::recursive_mutex> lock(FThreadsLock);
    for (TDownloadThread* w : FThreads) w->LogDetails = v;
}

void TDownload::SetWaitUntilResume(uint32_t v) {
    FWaitUntilResume = v;
    std::lock_guard<std::recursive_mutex> lock(FThreadsLock);
    for (TDownloadThread* w : FThreads) w->FWaitUntilResume = v;
}

void TDownload::SetThreadTimeOut(uint32_t v) {
    FThreadTimeOut = v;
    FDLMainThread->SetThreadTimeOut(v);
}

void TDownload::SetMaxSpeed(uint32_t v) {
    FMaxSpeed = v;
    FDLMainThread->SetMaxSpeed(v);
}

// Clamped into 1..MaxSAEntries, so 0 becomes 1. It reaches only workers created afterwards.
void TDownload::SetSAEntries(int32_t v) { FSAEntries = std::clamp(v, 1, MaxSAEntries); }

TDownloadThread* TDownload::Threads(int Index) {
    std::lock_guard<std::recursive_mutex> lock(FThreadsLock);
    if (Index < 0 || size_t(Index) >= FThreads.size()) return nullptr;
    return FThreads[size_t(Index)];
}

int TDownload::ThreadCount() {
    std::lock_guard<std::recursive_mutex> lock(FThreadsLock);
    return int(FThreads.size());
}

// Only downloading or connecting workers count, and the sum saturates at 0xFFFFFFFF instead of
// wrapping.
uint32_t TDownload::ComplSpeed() {
    std::lock_guard<std::recursive_mutex> lock(FThreadsLock);
    uint64_t sum = 0;
    for (TDownloadThread* w : FThreads)
        if (Active(w->Status())) sum += w->Speed();
    return uint32_t(std::min<uint64_t>(sum, 0xFFFFFFFFu));
}

std::string TDownload::Tl(const std::string& s) { return OnTranslateString ? OnTranslateString(s) : s; }

// The exchange lets exactly one of the supervisor's timeout path and the worker's own end go on.
// The worker is delisted, reported, then queued for freeing no earlier than 10000 ms later, which
// leaves the handler's pointer valid for that time.
void TDownload::ThreadTerminated(TDownloadThread* Sender) {
    // A blocked worker is reported by the supervisor; its own end then reports nothing more.
    if (Sender->FTerminationReported.exchange(true)) return;
    {
        std::lock_guard<std::recursive_mutex> lock(FThreadsLock);
        auto it = std::find(FThreads.begin(), FThreads.end(), Sender);
        if (it != FThreads.end()) FThreads.erase(it);
    }
    if (!FDestroying && OnThreadTerminated) OnThreadTerminated(Sender);
    std::lock_guard<std::mutex> lock(FFreeLock);
    FFreeThreads.push_back(Sender);
    FFreeThreadsTC.push_back(GetTickCount64() + 10000);
}

// =============================================================================================
// TDownloadThread: machinery
// =============================================================================================

TDownloadThread::TDownloadThread(TDownload* owner) : platform::TThread(true), OwnerComp(owner) {
    // Sign-of-life timing starts at creation, so a worker that never logs or reports progress can
    // still time out.
    FStartTime = GetTickCount64();
    FTimeOfLastBuffer = FStartTime;
    FLastSignOfLife = FStartTime;
}

// A worker deleted while running is stopped, abandoned and waited for before its members go.
TDownloadThread::~TDownloadThread() {
    if (!Finished()) {
        Stop();
        Terminate();
        Abandon();
        WaitFor();
    }
}

std::string TDownloadThread::RemoteFile() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FRemoteFile;
}

std::string TDownloadThread::LocalFile() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FLocalFile;
}

std::string TDownloadThread::LastError() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FLastError;
}

// Aborting the current HTTP request makes a blocked transfer call return, so the stop request is
// seen without waiting for data.
void TDownloadThread::Stop() {
    NewStatus = nsStop;
    std::lock_guard<std::mutex> lock(FRequestLock);
    if (FActiveRequest) FActiveRequest->Abort();
}

void TDownloadThread::Abandon() {
    FAbandoned = true;
    NewStatus = nsStop;
    std::lock_guard<std::mutex> lock(FRequestLock);
    if (FActiveRequest) FActiveRequest->Abort();
}

// If Abandon ran while no request was registered, a request set later is aborted at once.
void TDownloadThread::SetActiveRequest(platform::THttpRequest* r) {
    std::lock_guard<std::mutex> lock(FRequestLock);
    FActiveRequest = r;
    if (r && FAbandoned) r->Abort();
}

void TDownloadThread::DoTerminate() {
    // A worker given up was reported by the supervisor (or belongs to a component being
    // destroyed): its end raises nothing. Otherwise its waiting lines go first.
    if (FAbandoned || !OnTerminate) return;
    SyncToUI([this] { OnTerminate(this); });
}

// Runs fn on the UI thread while the worker waits; the reference capture of fn relies on that
// wait. Queued log lines are delivered first, so an event follows the lines logged before it. It
// returns false without running anything for an abandoned worker, and otherwise returns
// Synchronize's result.
bool TDownloadThread::SyncToUI(std::function<void()> fn) {
    if (FAbandoned) return false;
    return Synchronize([this, &fn] {
        if (OwnerComp->FDestroying) return;
        TDownload::DeliverLogs(*OwnerComp->FLogQueue);
        if (!FAbandoned) fn();
    });
}

void TDownloadThread::SetStatus(TDownloadStatus s) {
    FLastSignOfLife = GetTickCount64();
    // Every call counts as a sign of life, but the event fires only on a real change.
    if (FStatus.load() == s) return;
    FStatus = s;
    if (OwnerComp->OnStatusChanged)
        SyncToUI([this] {
            if (OwnerComp->OnStatusChanged) OwnerComp->OnStatusChanged(this);
        });
}

// Returns false when the worker must stop, after setting dsCanceled and SyncStop. A pause polls
// every 100 ms and keeps the sign of life fresh. Resuming restores the status held before the
// pause.
bool TDownloadThread::CheckNewStatus() {
    FLastSignOfLife = GetTickCount64();
    auto stop = [this] {
        NewStatus = nsNone;
        SetStatus(dsCanceled);
        SyncStop = true;
        return false;
    };
    TNewStatus ns = NewStatus.load();
    if (ns == nsStop || Terminated() || FAbandoned) return stop();
    if (ns == nsPause) {
        NewStatus = nsNone;
        TDownloadStatus before = FStatus.load();
        SetStatus(dsPaused);
        for (;;) {
            platform::Sleep(100);
            FLastSignOfLife = GetTickCount64();
            ns = NewStatus.load();
            if (ns == nsStop || Terminated() || FAbandoned) return stop();
            if (ns == nsDownload) {
                NewStatus = nsNone;
                SetStatus(before);
                return true;
            }
        }
    }
    return true;
}

void TDownloadThread::Log(TLogType LogType, const std::string& Msg) {
    FLastSignOfLife = GetTickCount64();
    // The last error and the error count are kept whatever LogDetails filters out.
    if (LogType == ltError) {
        {
            std::lock_guard<std::mutex> lock(FFieldLock);
            FLastError = Msg;
        }
        ++FErrorMsgs;
    }
    bool deliver = false;
    switch (LogDetails.load()) {
    case ldNone: deliver = false; break;
    case ldErrors: deliver = LogType == ltError; break;
    case ldDefault: deliver = LogType != ltDebug; break;
    case ldDebug: deliver = true; break;
    }
    if (!deliver) return;
    if (!FAbandoned) {
        // No wake-up of the UI thread per line: the worker's next hand-over delivers the line
        // first, the supervisor's next round (at most 250 ms) when none comes.
        const std::shared_ptr<TDownload::TLogQueue>& q = OwnerComp->FLogQueue;
        std::lock_guard<std::mutex> lock(q->m);
        if (!q->closed) {
            q->lines.push_back({this, LogType, Msg, platform::Now(), CriticalError.load()});
            ++FQueuedLogs;
        }
    }
    // CriticalError marks only the next line logged after it was set, and is reset here even when
    // the line is filtered out.
    CriticalError = false;
}

// Runs on the UI thread. A list at its bound loses its last entry before the new line is added:
// with bound 3 and 3 lines, index 2 goes. A bound of 0 or less means no limit.
void TDownloadThread::SyncLog(TLogType LogType, const std::string& Msg, double Stamp, bool Critical) {
    bool general = OwnerComp->FAddToLogGeneralList;
    if (FAddToLogList || general) {
        std::string line = OwnerComp->FLogStamp.Text(Stamp) + LogTypeS[LogType] + Msg;
        auto add = [&line](platform::TStringList& list, int32_t bound) {
            if (bound > 0 && list.Count() >= bound) list.Delete(list.Count() - 1);
            list.Add(line);
        };
        if (FAddToLogList) add(FLog, FMaxLogLen);
        if (general) add(OwnerComp->FLog, OwnerComp->FMaxLogLen);
    }
    if (!OwnerComp->OnLog) return;
    // FLineCritical is 0 or 1 only while OnLog runs; Reset puts -1 back even if the handler
    // throws.
    FLineCritical = Critical ? 1 : 0;
    struct Reset {
        std::atomic<int>& v;
        ~Reset() { v = -1; }
    } reset{FLineCritical};
    OwnerComp->OnLog(this, LogType, Msg);
}

// The string goes through SyncTranslStr to the UI thread and back. If the hand-over does not run,
// the untranslated text comes back.
std::string TDownloadThread::Tl(const std::string& s) {
    if (!OwnerComp->OnTranslateString) return s;
    SyncTranslStr = s;
    SyncToUI([this] { SyncTranslStr = OwnerComp->Tl(SyncTranslStr); });
    return SyncTranslStr;
}

// Remaining seconds, rounded up by truncating after adding 1: 1000 bytes left at 300 B/s gives
// trunc(4.33) = 4. A speed of 0 gives 0, and results above 32 bits saturate.
uint32_t TDownloadThread::ComputeRemainingTime(uint64_t cur, uint64_t max, uint32_t speed) const {
    if (speed == 0) return 0;
    double rest = max > cur ? double(max - cur) : 0.0;
    double secs = std::trunc(rest / speed + 1.0);
    return secs >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(secs);
}

// Called from the transfer loop. The stop check runs both before and after the event, because a
// handler can set SyncStop. Events are spaced at least 400 ms apart; without a handler only the
// remaining time is refreshed.
void TDownloadThread::DoProgress(const std::string& Msg, uint64_t Cur, uint64_t Max, bool& Stop) {
    if (!CheckNewStatus()) {
        Stop = true;
        return;
    }
    SyncCur = Cur;
    SyncMax = Max;
    uint64_t now = GetTickCount64();
    if (now - LastUpdateEvent.load() >= 400) {
        if (OwnerComp->OnProgress) {
            SyncProgress = Msg;
            SyncToUI([this] { SyncDoProgress(); });
        } else {
            FRemainingTime = ComputeRemainingTime(Cur, Max, FSpeed.load());
            LastUpdateEvent = now;
        }
    }
    FLastSignOfLife = GetTickCount64();
    Stop = SyncStop;
    if (!CheckNewStatus()) {
        Stop = true;
        return;
    }
    // A pause ordered by the supervisor is taken once, because the exchange clears it.
    if (uint32_t p = FPauseFor.exchange(0)) platform::Sleep(p);
    // Per-worker cap: while over it, waits up to 100 rounds of about 11 ms, recomputing the speed
    // each time.
    for (int i = 0; i < 100 && FMaxSpeed.load() != 0 && FMaxSpeed.load() < FSpeed.load(); ++i) {
        platform::Sleep(10);
        CalculateSpeed();
    }
}

void TDownloadThread::SyncDoProgress() {
    uint64_t now = GetTickCount64();
    FLastSignOfLife = now;
    // Checked again on the UI thread.
    if (now - LastUpdateEvent.load() < 400) return;
    // The supervisor may take a sample meanwhile: the event gets the speed its remaining time
    // was computed from.
    uint32_t speed = FSpeed.load();
    uint32_t remaining = ComputeRemainingTime(SyncCur, SyncMax, speed);
    FRemainingTime = remaining;
    if (OwnerComp->OnProgress)
        OwnerComp->OnProgress(this, uint32_t(Handle()), SyncProgress, SyncCur, SyncMax, speed, remaining,
                              SyncStop);
    LastUpdateEvent = GetTickCount64();
}

void TDownloadThread::CalculateSpeed() {
    platform::Sleep(1);
    CalculateSpeedAt(GetTickCount64());
}

// Takes at most one sample per 100 ms and keeps up to FSAEntries samples in a ring. Until the ring
// has wrapped once, only the filled entries are averaged. Example: 50000 new bytes over 200 ms
// give a sample of 250000 B/s.
void TDownloadThread::CalculateSpeedAt(uint64_t now) {
    std::lock_guard<std::mutex> lock(FSpeedLock);
    uint64_t last = LastUpdateTime.load();
    if (now - last < 100) return;
    // Starting from StartSize keeps bytes already present at a resume out of the first sample.
    if (LastCurAtUpdate.load() == 0) LastCurAtUpdate = StartSize.load();
    int entries = std::clamp(FSAEntries, 1, MaxSAEntries);
    // The ring is reset whenever the configured entry count changes.
    if (FSpeedArray.size() != size_t(entries)) FSpeedArray.assign(size_t(entries), 0u);
    if (++FSpeedArrayIndex >= entries) {
        FSpeedArrayIndex = 0;
        FSpeedArrayFirstLoop = false;
    }
    uint64_t cur = SyncCur.load(), before = LastCurAtUpdate.load();
    double sample = cur > before ? double(cur - before) / double(now - last) * 1000.0 : 0.0;
    FSpeedArray[size_t(FSpeedArrayIndex)] = uint32_t(std::min(std::nearbyint(sample), 4294967295.0));
    int count = FSpeedArrayFirstLoop ? FSpeedArrayIndex + 1 : entries;
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += FSpeedArray[size_t(i)];
    FSpeed = uint32_t(std::nearbyint(sum / count));
    LastUpdateTime = now;
    LastCurAtUpdate = cur;
}

// FMaxRetries of 0 means no limit. With 3, the third call cancels. Otherwise it waits
// FWaitUntilResume ms in 10 ms steps, reporting the remaining wait through OnStatusChanged at each
// step, then restores the earlier status.
bool TDownloadThread::Retry() {
    ++FActRetries;
    if (FMaxRetries > 0 && FActRetries >= FMaxRetries) {
        SetStatus(dsCanceled);
        return false;
    }
    TDownloadStatus before = FStatus.load();
    SetStatus(dsWaiting);
    uint64_t start = GetTickCount64();
    for (;;) {
        uint64_t elapsed = GetTickCount64() - start;
        uint32_t wait = FWaitUntilResume.load();
        FRemWaitTime = elapsed < wait ? uint32_t(wait - elapsed) : 0;
        if (OwnerComp->OnStatusChanged)
            SyncToUI([this] {
                if (OwnerComp->OnStatusChanged) OwnerComp->OnStatusChanged(this);
            });
        if (!CheckNewStatus()) {
            FRemWaitTime = 0;
            return false;
        }
        if (elapsed >= wait) break;
        platform::Sleep(10);
    }
    FRemWaitTime = 0;
    SetStatus(before);
    return true;
}

// The handler may edit SyncUN and SyncPW or set SyncStop. TakeCredentials copies the edited values
// back only if the download goes on.
bool TDownloadThread::DoWrongPassword(std::string& UserName, std::string& Password) {
    SyncUN = UserName;
    SyncPW = Password;
    SyncStop = false;
    if (CheckNewStatus())
        SyncToUI([this] {
            if (OwnerComp->OnWrongPassword) OwnerComp->OnWrongPassword(this, SyncUN, SyncPW, SyncStop);
        });
    return TakeCredentials(UserName, Password);
}

// The outputs are cleared first, so without a handler the caller receives empty credentials.
bool TDownloadThread::DoNoPassword(std::string& UserName, std::string& Password) {
    UserName.clear();
    Password.clear();
    SyncUN.clear();
    SyncPW.clear();
    SyncStop = false;
    if (CheckNewStatus() && OwnerComp->OnNoPassword)
        SyncToUI([this] {
            SyncUN.clear();
            SyncPW.clear();
            if (OwnerComp->OnNoPassword) OwnerComp->OnNoPassword(this, SyncUN, SyncPW, SyncStop);
        });
    return TakeCredentials(UserName, Password);
}

bool TDownloadThread::DoPasswordOK(const std::string& UserName, const std::string& Password) {
    SyncUN = UserName;
    SyncPW = Password;
    SyncStop = false;
    if (CheckNewStatus() && OwnerComp->OnPasswordOK)
        SyncToUI([this] {
            if (OwnerComp->OnPasswordOK) OwnerComp->OnPasswordOK(this, SyncUN, SyncPW, SyncStop);
        });
    return GoesOnAfterPasswordEvent();
}

bool TDownloadThread::GoesOnAfterPasswordEvent() {
    if (SyncStop) {
        Log(ltError, Tl("Abbruch durch Benutzer"));
        return false;
    }
    return CheckNewStatus();
}

// On a stop, the caller's strings keep the values they had on entry.
bool TDownloadThread::TakeCredentials(std::string& UserName, std::string& Password) {
    if (!GoesOnAfterPasswordEvent()) return false;
    UserName = SyncUN;
    Password = SyncPW;
    return true;
}

// The target gets a free numbered name. If the old file still exists afterwards, the request goes
// to the supervisor's rename queue as "old*new", with the unnumbered name renumbered on each
// attempt.
void TDownloadThread::RenameLocalFile(const std::string& OldName, const std::string& NewName) {
    std::string target = NumberedTargetName(NewName);
    platform::RenameFile(OldName, target);
    if (!platform::FileExists(OldName)) return;
    Log(ltError, platform::Format(Tl("Kann die Datei %s nicht in %s umbenennen."),
                                  {NameOf(OldName), NameOf(target)}));
    SyncARQSrcFile = OldName;
    SyncARQTrgFile = NewName;
    if (!SyncToUI([this] { OwnerComp->FDLMainThread->AddToRenameQueue(SyncARQSrcFile + "*" + SyncARQTrgFile); }))
        OwnerComp->FDLMainThread->AddToRenameQueue(OldName + "*" + NewName);
}

std::string TDownloadThread::ProgressURL() const { return BSAUnix(FHostName) + FFilePath + FFileName; }

// ---- the target ---------------------------------------------------------------------------------

void TDownloadThread::OpenTarget() {
    CloseTarget();
    if (FMemoryMode) {
        if (!MemoryStream) MemoryStream = std::make_unique<platform::TMemoryStream>();
        int64_t size = MemoryStream->Size();
        if (Append && size > int64_t(FCompareLenOnRes)) {
            CompareLen = FCompareLenOnRes;
            StartSize = uint64_t(size);
            BytesRead = StartSize - CompareLen;
            MemoryStream->Seek(int64_t(BytesRead), platform::soBeginning);
        } else {
            MemoryStream->Clear();
            CompareLen = StartSize = BytesRead = 0;
        }
        return;
    }
    std::string folder = FolderOf(IntLocalFile);
    // The target's folder is created first when the path names one.
    if (!folder.empty()) platform::ForceDirectories(folder);
    int64_t size = platform::GetFileSize(IntLocalFile);
    if (Append && size > int64_t(FCompareLenOnRes)) {
        TargetFileHandle = std::make_unique<platform::TFileStream>(
            IntLocalFile, platform::fmOpenReadWrite | platform::fmShareDenyWrite);
        CompareLen = FCompareLenOnRes;
        StartSize = uint64_t(size);
        BytesRead = StartSize - CompareLen;
        TargetFileHandle->Seek(int64_t(BytesRead), platform::soBeginning);
    } else {
        TargetFileHandle = std::make_unique<platform::TFileStream>(IntLocalFile, platform::fmCreate);
        CompareLen = StartSize = BytesRead = 0;
    }
}

void TDownloadThread::CloseTarget() {
    // The collected bytes are dropped when the write fails, so that a second close does not
    // write them again; the buffer's memory goes with them (a finished worker lives on a while).
    std::vector<uint8_t> pending;
    pending.swap(FWriteBehind);
    if (!pending.empty() && TargetFileHandle)
        TargetFileHandle->WriteBuffer(pending.data(), int64_t(pending.size()));
    TargetFileHandle.reset();
}

void TDownloadThread::FlushReceived() {
    if (FWriteBehind.empty() || !TargetFileHandle) return;
    TargetFileHandle->WriteBuffer(FWriteBehind.data(), int64_t(FWriteBehind.size()));
    FWriteBehind.clear();
}

// Bytes below StartSize are compared with the existing data, not written. A mismatch sets the
// target aside, requests a restart and returns false. The rest is appended; with FCollectWrites it
// is buffered and written once 1 MiB has gathered. BytesRead advances by all n bytes, compared
// ones included.
bool TDownloadThread::ReceiveData(const void* Buf, size_t n) {
    const auto* p = static_cast<const uint8_t*>(Buf);
    size_t rest = n;
    if (BytesRead < StartSize) {
        size_t k = size_t(std::min<uint64_t>(StartSize - BytesRead, n));
        std::vector<uint8_t> disk(k);
        int64_t got = FMemoryMode ? MemoryStream->Read(disk.data(), int64_t(k))
                                  : TargetFileHandle->Read(disk.data(), int64_t(k));
        if (got != int64_t(k) || std::memcmp(disk.data(), p, k) != 0) {
            DiscardPartialTarget();
            RestartTransfer = true;
            return false;
        }
        p += k;
        rest -= k;
    }
    if (rest > 0) {
        if (FMemoryMode) {
            MemoryStream->WriteBuffer(p, int64_t(rest));
        } else if (FCollectWrites) {
            FWriteBehind.insert(FWriteBehind.end(), p, p + rest);
            if (FWriteBehind.size() >= (1u << 20)) FlushReceived();
        } else {
            TargetFileHandle->WriteBuffer(p, int64_t(rest));
        }
    }
    BytesRead += n;
    return true;
}

void TDownloadThread::DiscardPartialTarget() {
    CriticalError = true;
    if (!FMemoryMode) {
        Log(ltError, Tl("Originaldaten stimmen nicht mit neuen Daten überein. Erstelle Backup und starte von vorne."));
        SetAsideTarget(".backup");
    } else {
        Log(ltError, Tl("Originaldaten stimmen nicht mit neuen Daten überein. Starte von vorne."));
        CloseTarget();
        MemoryStream->Clear();
    }
}

// Returns the name the partial file was moved to.
std::string TDownloadThread::SetAsideTarget(const std::string& Suffix) {
    CloseTarget();
    std::string name = FirstFreeAside(IntLocalFile, Suffix);
    platform::RenameFile(IntLocalFile, name);
    return name;
}

// Moves a file fetched under a working name that differs from the requested one to its final name;
// memory mode has nothing to move.
void TDownloadThread::FinishAlreadyComplete() {
    if (FMemoryMode || IntLocalFile == FLocalFile) return;
    CloseTarget();
    platform::RenameFile(IntLocalFile, FLocalFile);
}

// =============================================================================================
// TDownloadThread: main routine
// =============================================================================================

void TDownloadThread::Execute() {
    {
        std::lock_guard<std::mutex> lock(FFieldLock);
        FOrgRemoteFile = FRemoteFile;
    }
    for (;;) {
        FMainRetry = false;
        try {
            SetStatus(dsConnecting);
            FHostName.clear(), FFilePath.clear(), FFileName.clear(), FUserName.clear();
            FPassword.clear(), FPort.clear(), FProtocol.clear(), FQueryStr.clear();
            ExtractURL(FRemoteFile, FHostName, FFilePath, FFileName, FUserName, FPassword, FPort,
                       FProtocol, FQueryStr);
            FFilePath = BSAUnix(FFilePath);
            // No host or no file name: marked critical and not retried.
            if (FHostName.empty() || FFileName.empty()) {
                CriticalError = true;
                Log(ltError, Tl("Ungültige Quell-Angaben:") + " " + FRemoteFile);
                break;
            }
            FMemoryMode = platform::SameText(FLocalFile, TargetMemStream);
            if (FMemoryMode) {
                MemoryStream = std::make_unique<platform::TMemoryStream>();
            } else if (platform::DirectoryExists(FLocalFile)) {
                std::lock_guard<std::mutex> lock(FFieldLock);
                FLocalFile = JoinPath(FLocalFile, MakeValidFileName(FFileName, ctDefault));
            }
            FProtocol = platform::LowerCase(FProtocol);
            bool ftp = false;
            FSecure = false;
            if (FProtocol == "ftp") {
                ftp = true;
            } else if (FProtocol == "http") {
            } else if (FProtocol == "https") {
                FSecure = true;
            } else if (platform::StartsText("www.", FHostName)) {
            } else if (platform::StartsText("ftp.", FHostName)) {
                ftp = true;
            } else {
                Log(ltError, Tl("Kann den Protkoll-Typ nicht erkennen: Verwende HTTP"));
            }
            if (!CheckNewStatus()) break;
            if (ftp) DownloadViaFTP();
            else DownloadViaHTTP();
        } catch (const std::exception& e) {
            SetActiveRequest(nullptr);
            CriticalError = true;
            FMainRetry = true;
            Log(ltError, Tl("Ausnahmefehler:") + " " + e.what());
        }
        // Closing after each round makes a retry reopen the target and check its size again.
        CloseTarget();
        if (FMainRetry && !FAbandoned && Retry()) continue;
        break;
    }
    CloseTarget();
}

// =============================================================================================
// TDownloadMainThread
// =============================================================================================

TDownloadMainThread::TDownloadMainThread(TDownload* comp) : platform::TThread(true), FDownloadComp(comp) {}

TDownloadMainThread::~TDownloadMainThread() {
    Terminate();
    Wake();
    WaitFor();
}

void TDownloadMainThread::Wake() {
    std::lock_guard<std::mutex> lock(FWakeLock);
    FWoken = true;
    FWakeCond.notify_all();
}

void TDownloadMainThread::AddToRenameQueue(const std::string& Request) {
    std::lock_guard<std::mutex> lock(FRQLock);
    FAddToRQ.Add(Request);
}

int TDownloadMainThread::RenameQueueCount() {
    std::lock_guard<std::mutex> lock(FRQLock);
    return FRenameQueue.Count() + FAddToRQ.Count();
}

// Each round, or sooner on Wake, delivers waiting log lines, frees ended workers, looks for
// blocked ones, refreshes speeds, enforces the total cap and retries pending renames.
void TDownloadMainThread::Execute() {
    FLastSearchDeadThreads = FLastRenQueue = 0;
    while (!Terminated() && !platform::Application().Terminated()) {
        FDownloadComp->PostWaitingLogs();
        FreeThreadList(false);
        CheckBlockedThreads();
        RefreshProgress();
        EnforceSpeedCap();
        ProcessRenameQueue();
        std::unique_lock<std::mutex> lock(FWakeLock);
        FWakeCond.wait_for(lock, std::chrono::milliseconds(250), [this] { return FWoken || Terminated(); });
    }
}

// A worker is freed only once its 10 s delay has passed, its thread has finished and none of its
// log lines are still queued. The freed entries are compacted out under the lock and deleted
// outside it. The parameter is ignored.
void TDownloadMainThread::FreeThreadList(bool /*all*/) {
    std::vector<TDownloadThread*> toFree;
    {
        std::lock_guard<std::mutex> lock(FDownloadComp->FFreeLock);
        uint64_t now = GetTickCount64();
        auto& list = FDownloadComp->FFreeThreads;
        auto& tc = FDownloadComp->FFreeThreadsTC;
        for (size_t i = 0; i < tc.size(); ++i) {
            // A worker given up while blocked is freed only once its thread has ended.
            if (tc[i] != 0 && tc[i] < now && list[i]->Finished() && list[i]->FQueuedLogs.load() == 0) {
                tc[i] = 0;
                toFree.push_back(list[i]);
            }
        }
        size_t j = 0;
        for (size_t i = 0; i < tc.size(); ++i)
            if (tc[i] != 0) {
                list[j] = list[i];
                tc[j] = tc[i];
                ++j;
            }
        list.resize(j);
        tc.resize(j);
    }
    for (TDownloadThread* w : toFree) {
        try {
            qel::Log("FreeThreadList. Fitting Entry found.");
            qel::Log("FreeThreadList. Freeing Log.");
            w->FLog.Clear();
            qel::Log("FreeThreadList. Freeing Thread.");
            delete w;
            qel::Log("FreeThreadList. Finished.");
        } catch (...) {
        }
    }
}

void TDownloadMainThread::CheckBlockedThreads() {
    uint32_t timeout = FThreadTimeOut.load();
    uint64_t now = GetTickCount64();
    // Runs at most every 2 s. A timeout of 0 turns detection off.
    if (timeout == 0 || now - FLastSearchDeadThreads <= 2000 || FDownloadComp->FDestroying) return;
    try {
        TDownloadThread* found = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(FDownloadComp->FThreadsLock);
            for (TDownloadThread* w : FDownloadComp->FThreads)
                if (Active(w->Status()) && now - w->LastSignOfLife() > timeout && !w->Abandoned()) {
                    qel::Log("Blocked Thread found. Storing.");
                    found = w;
                    break;
                }
        }
        if (found) {
            qel::Log("Blocked Thread found. Executing SyncThreadTimedOut.");
            // Marked first, so that the worker's own end reports nothing more.
            found->FAbandoned = true;
            found->NewStatus = nsStop;
            if (FDownloadComp->OnThreadTimedOut) FDownloadComp->OnThreadTimedOut(uint32_t(found->Handle()));
            FDownloadComp->ThreadTerminated(found);
            qel::Log("Blocked Thread found. Killing thread.");
            found->Abandon();
            qel::Log("Blocked Thread found. Finished.");
        }
    } catch (...) {
    }
    FLastSearchDeadThreads = now;
}

// Workers that have sampled a speed are resampled. If no progress event has come for 1 s, for
// example during a stall, the remaining time is refreshed from the current speed.
void TDownloadMainThread::RefreshProgress() {
    std::lock_guard<std::recursive_mutex> lock(FDownloadComp->FThreadsLock);
    for (TDownloadThread* w : FDownloadComp->FThreads) {
        if (!Active(w->Status())) continue;
        if (w->LastUpdateTime.load() != 0) w->CalculateSpeed();
        uint64_t now = GetTickCount64();
        uint64_t last = w->LastUpdateEvent.load();
        if (last != 0 && now - last >= 1000) {
            w->FRemainingTime = w->ComputeRemainingTime(w->SyncCur, w->SyncMax, w->FSpeed.load());
            w->LastUpdateEvent = now;
        }
    }
}

// While the total speed exceeds the cap, every active worker is ordered a 250 ms pause and its
// speed is recomputed, for at most 100 rounds per call.
void TDownloadMainThread::EnforceSpeedCap() {
    int rounds = 0;
    while (FMaxSpeed.load() > 0 && FDownloadComp->ComplSpeed() > FMaxSpeed.load()) {
        if (++rounds > 100) break;
        std::lock_guard<std::recursive_mutex> lock(FDownloadComp->FThreadsLock);
        for (TDownloadThread* w : FDownloadComp->FThreads) {
            if (!Active(w->Status())) continue;
            w->FPauseFor = 250;
            ++w->FPausesOrdered;
            if (Terminated()) return;
            w->CalculateSpeed();
        }
    }
}

// Runs at most every 2 s. The new requests are moved into the working list, which is walked
// backwards so that Delete leaves the earlier indices valid. An entry without "*" is dropped; an
// entry stays until its source file is gone.
void TDownloadMainThread::ProcessRenameQueue() {
    uint64_t now = GetTickCount64();
    if (now - FLastRenQueue <= 2000) return;
    {
        std::lock_guard<std::mutex> lock(FRQLock);
        FRenameQueue.AddStrings(FAddToRQ);
        FAddToRQ.Clear();
    }
    for (int i = FRenameQueue.Count() - 1; i >= 0; --i) {
        const std::string entry = FRenameQueue[i];
        size_t star = entry.find('*');
        if (star == std::string::npos) {
            std::lock_guard<std::mutex> lock(FRQLock);
            FRenameQueue.Delete(i);
            continue;
        }
        std::string src = entry.substr(0, star), trg = entry.substr(star + 1);
        platform::RenameFile(src, NumberedTargetName(trg));
        if (!platform::FileExists(src)) {
            std::lock_guard<std::mutex> lock(FRQLock);
            FRenameQueue.Delete(i);
        }
    }
    FLastRenQueue = GetTickCount64();
}

}  // namespace qel
