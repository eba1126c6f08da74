// The download component TDownload, its worker threads TDownloadThread (one per download: HTTP,
// HTTPS or FTP into a file, a folder or memory, with resume, retries, log and progress) and its
// supervising thread TDownloadMainThread (freeing, blocked workers, speed, common cap, renames).
//
// Threads and hand-over:
// - Events reach the owner on the user-interface (UI) thread through the platform loop's
//   Synchronize; the worker blocks until they ran. OnThreadTimedOut, and OnThreadTerminated for a
//   worker declared blocked, run on the supervisor's thread.
// - Log lines are the exception: the worker appends them to the component's line queue and goes
//   on; the UI thread delivers the queued lines (OnLog, the log lists) in their order, before any
//   other event of any worker runs there (OnThreadTerminated included), so every handler sees the
//   lines that came before its event, and otherwise within the supervisor's round (250 ms). A
//   worker is freed only once its lines were delivered. This spares the UI thread a wake-up per
//   line, and the worker a wait (several lines a file).
//   While OnLog runs, CriticalErrorOccured tells whether that line reported a critical error.
//   An exception raised by OnLog does not reach any worker: the remaining lines are delivered and
//   the exception is raised again on the UI thread as a queued call's (the application's exception
//   handler, else it leaves the pumping call).
// - The owner assigns the events before it starts downloads; they are read by the workers.
//
// Choices made here:
// - Progress: the worker hands progress to the UI thread only when an OnProgress is due (400 ms
//   after the last one) and reads the body in pieces of up to 64 KiB (the first piece of a body is
//   at most 1 KiB, for the link-page test). Everything else a progress point does (status
//   requests, sign of life, the speed figures, the pause and the speed cap) happens at every
//   piece. Every piece is written to the file at once, so a killed process leaves nothing
//   unflushed.
// - Translation: Tl hands over to the UI thread only when OnTranslateString is assigned.
// - Sizes and positions are 64-bit; OnProgress gets Max = SizeUnknown (4294967295) when the size
//   is not known.
// - https is a known scheme, fetched over TLS with the certificate verified (never retried without
//   it); the debug log writes a password as "***".
// - Stop also ends a waiting network call of the worker (it would otherwise be noticed only when
//   the server sends something, or when ThreadTimeOut gives the worker up).
// - A worker declared blocked is reported (OnThreadTimedOut, OnThreadTerminated) and abandoned: its
//   transfer is aborted through the client, it raises no further events, closes its own target
//   and is freed once its thread has really ended.
// - Destroying the component stops every running worker, waits for it and frees it; no event is
//   raised for them then.
// - SAEntries is clamped to 1..8192, MaxLogLen below 0 counts as 0.
// - MemoryStream belongs to the worker until the owner takes it (std::move) in OnThreadTerminated
//   or before the worker is freed.
// - A local file that is a host path ("/...") keeps "/" as separator when a folder target gets the
//   remote file name; names are split at "\" and "/".
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Thread.h"

namespace platform {
class THttpRequest;
}

namespace qel {

class THTML;
class THTMLTag;
struct TFindData;

enum TLogDetails { ldNone = 0, ldErrors = 1, ldDefault = 2, ldDebug = 3 };
enum TLogType { ltError = 0, ltDefault = 1, ltDebug = 2 };
enum TDownloadStatus {
    dsDownloading = 0, dsPaused = 1, dsCanceled = 2, dsConnecting = 3, dsFinished = 4, dsWaiting = 5
};
enum TNewStatus { nsNone = 0, nsStop = 1, nsPause = 2, nsDownload = 3 };

// The mark of a log line by its type: "!", " ", "D".
extern const char* const LogTypeS[3];
// The time stamp that starts a log line ("dd.mm.yyyy hh:nn:ss "), formatted once per second of
// the lines given to it (one object per thread).
class TLogStamp {
public:
    const std::string& Text(double when);

private:
    std::string FText;
    int64_t FSecond = -1;
};
// Bytes the caller attaches to a download; never interpreted.
using TUserID = std::array<uint8_t, 8>;
// The local name that receives into the worker's MemoryStream (compared without regard to case).
inline constexpr const char* TargetMemStream = "-ms-";
inline constexpr int MaxSAEntries = 8192;
// Max of OnProgress (and the FTP transfer's FTPProgressMax) when the size is unknown.
inline constexpr uint64_t SizeUnknown = 0xFFFFFFFFu;

class TDownload;
class TDownloadThread;
class TDownloadMainThread;

using TLogEvent = std::function<void(TDownloadThread* Sender, TLogType LogType, const std::string& Msg)>;
using TProgressEvent = std::function<void(TDownloadThread* Sender, uint32_t ThreadHandle,
                                          const std::string& Progress, uint64_t Cur, uint64_t Max,
                                          uint32_t Speed, uint32_t RemainingTime, bool& Stop)>;
using TDTNotifyEvent = std::function<void(TDownloadThread* Sender)>;
using TWrongPasswordEvent = std::function<void(TDownloadThread* Sender, std::string& UserName,
                                               std::string& Password, bool& Stop)>;
using TNoPasswordEvent = std::function<void(TDownloadThread* Sender, std::string& UserName,
                                            std::string& Password, bool& Stop)>;
using TPasswordOKEvent = std::function<void(TDownloadThread* Sender, const std::string& UserName,
                                            const std::string& Password, bool& Stop)>;
using TTranslateStringEvent = std::function<std::string(const std::string& s)>;
using TDTHNotifyEvent = std::function<void(uint32_t ThreadHandle)>;

// ---------------------------------------------------------------------------------------------
// TDownload: the component. Properties are getter/setter pairs; the setters of LogDetails and
// WaitUntilResume update the running workers, those of ThreadTimeOut and MaxSpeed the supervisor.
// ---------------------------------------------------------------------------------------------
class TDownload : public platform::TComponent {
public:
    explicit TDownload(platform::TComponent* owner = nullptr);
    ~TDownload() override;

    // Starts one worker for RemoteFile -> LocalFile (a file, an existing folder, or "-ms-").
    TDownloadThread* DownloadAsync(const std::string& RemoteFile, const std::string& LocalFile,
                                   const TUserID& UserID = {});

    TLogDetails LogDetails() const { return FLogDetails; }
    void SetLogDetails(TLogDetails v);
    bool AppendIfFileExists() const { return FAppendIfFileExists; }
    void SetAppendIfFileExists(bool v) { FAppendIfFileExists = v; }
    bool Asynchronous() const { return FAsynchronous; }
    void SetAsynchronous(bool v) { FAsynchronous = v; }
    uint32_t WaitUntilResume() const { return FWaitUntilResume; }
    void SetWaitUntilResume(uint32_t v);
    const std::string& Proxy() const { return FProxy; }
    void SetProxy(std::string v) { FProxy = std::move(v); }
    const std::string& ProxyBypass() const { return FProxyBypass; }
    void SetProxyBypass(std::string v) { FProxyBypass = std::move(v); }
    bool AddToIndividualLogList() const { return FAddToIndividualLogList; }
    void SetAddToIndividualLogList(bool v) { FAddToIndividualLogList = v; }
    bool AddToLogGeneralList() const { return FAddToLogGeneralList; }
    void SetAddToLogGeneralList(bool v) { FAddToLogGeneralList = v; }
    const std::string& Extension() const { return FExtension; }
    void SetExtension(std::string v) { FExtension = std::move(v); }
    uint32_t ThreadTimeOut() const { return FThreadTimeOut; }
    void SetThreadTimeOut(uint32_t v);
    uint32_t MaxSpeed() const { return FMaxSpeed; }
    void SetMaxSpeed(uint32_t v);
    uint32_t CompareLenOnResume() const { return FCompareLenOnResume; }
    void SetCompareLenOnResume(uint32_t v) { FCompareLenOnResume = v; }
    int32_t MaxLogLen() const { return FMaxLogLen; }
    void SetMaxLogLen(int32_t v) { FMaxLogLen = v < 0 ? 0 : v; }
    int32_t MaxRetries() const { return FMaxRetries; }
    void SetMaxRetries(int32_t v) { FMaxRetries = v; }
    int32_t SAEntries() const { return FSAEntries; }
    void SetSAEntries(int32_t v);
    // FTP: a download that ended complete leaves its logged-in session open for the next
    // download from the same server, port, user, password and folder (at most 8 sessions, each
    // for 30 seconds; closed with the component). Off by default: every download opens and
    // closes its own session.
    bool ReuseFtpSessions() const { return FReuseFtpSessions; }
    void SetReuseFtpSessions(bool v) { FReuseFtpSessions = v; }
    // FTP: passive mode (EPSV, then PASV) from the start, for networks where the server cannot
    // connect back to the client. Off by default: active mode (PORT), and passive mode once when
    // active mode fails. QEL_FTP_PASSIVE=1 in the environment switches it on as well.
    bool FtpPassive() const { return FFtpPassive; }
    void SetFtpPassive(bool v) { FFtpPassive = v; }

    TLogEvent OnLog;
    TProgressEvent OnProgress;
    TDTNotifyEvent OnStatusChanged;
    TWrongPasswordEvent OnWrongPassword;
    TNoPasswordEvent OnNoPassword;
    TPasswordOKEvent OnPasswordOK;
    TDTNotifyEvent OnThreadTerminated;
    TTranslateStringEvent OnTranslateString;
    TDTHNotifyEvent OnThreadTimedOut;
    TDTNotifyEvent OnRemoteFileChanged;

    // The running worker at Index (nullptr when out of range); do not keep it beyond its life.
    TDownloadThread* Threads(int Index);
    int ThreadCount();
    // The general log list (UI thread).
    platform::TStringList& LogList() { return FLog; }
    TDownloadMainThread* DLMainThread() { return FDLMainThread.get(); }
    // Summed Speed of the workers that are downloading or connecting.
    uint32_t ComplSpeed();
    // OnTranslateString(s) when assigned, else s.
    std::string Tl(const std::string& s);

    // The termination handler of every worker (UI thread; supervisor thread for a blocked one).
    void ThreadTerminated(TDownloadThread* Sender);

private:
    friend class TDownloadThread;
    friend class TDownloadMainThread;

    TLogDetails FLogDetails = ldDefault;
    bool FAppendIfFileExists = false;
    bool FAsynchronous = true;
    uint32_t FWaitUntilResume = 2000;
    std::string FProxy, FProxyBypass;
    bool FAddToIndividualLogList = true;
    bool FAddToLogGeneralList = true;
    std::string FExtension = ".dl";
    uint32_t FThreadTimeOut = 60000;
    uint32_t FMaxSpeed = 0;
    uint32_t FCompareLenOnResume = 4096;
    int32_t FMaxLogLen = 0;
    int32_t FMaxRetries = 0;
    int32_t FSAEntries = 50;

    std::recursive_mutex FThreadsLock;         // guards FThreads
    std::vector<TDownloadThread*> FThreads;    // running workers
    platform::TStringList FLog;
    std::mutex FFreeLock;                      // guards FFreeThreads, FFreeThreadsTC
    std::vector<TDownloadThread*> FFreeThreads;
    std::vector<uint64_t> FFreeThreadsTC;      // tick after which the entry may be freed; 0 done
    std::unique_ptr<TDownloadMainThread> FDLMainThread;
    std::atomic<bool> FDestroying{false};

    // Log lines waiting for the UI thread (see the file's head). Shared with the delivery queued
    // on the UI thread, which finds it empty once the component is gone.
    struct TLogQueue;
    std::shared_ptr<TLogQueue> FLogQueue;
    // Delivers the waiting lines (UI thread).
    static void DeliverLogs(TLogQueue& q);
    // Has the waiting lines delivered at the UI thread's next round (the supervisor, each round).
    void PostWaitingLogs();

    // The time stamp of the log lists' lines (SyncLog, UI thread).
    TLogStamp FLogStamp;

    // The open FTP sessions (FtpTransfer.cpp), made by the first FTP download that may keep one.
    bool FReuseFtpSessions = false;
    bool FFtpPassive = false;
    struct TFtpSessions;
    std::mutex FFtpSessionsLock;
    std::shared_ptr<TFtpSessions> FFtpSessions;
};

// ---------------------------------------------------------------------------------------------
// TDownloadThread: one download. Other threads call Stop, Pause, UnPause and the read accessors;
// everything else runs in the worker's own thread. The transfer routines (DownloadViaHTTP in
// HttpTransfer.cpp, DownloadViaFTP in FtpTransfer.cpp) use the protected machinery below.
// ---------------------------------------------------------------------------------------------
class TDownloadThread : public platform::TThread {
public:
    explicit TDownloadThread(TDownload* owner);
    ~TDownloadThread() override;

    // Stop also ends a network call that is waiting (for a silent server), so the stop is
    // noticed at once; the worker then ends with status dsCanceled.
    void Stop();
    void Pause() { NewStatus = nsPause; }
    void UnPause() { NewStatus = nsDownload; }

    int ReturnValue() const { return FReturnValue.load(); }
    TDownloadStatus Status() const { return FStatus.load(); }
    uint32_t Speed() const { return FSpeed.load(); }
    uint32_t RemainingTime() const { return FRemainingTime.load(); }
    uint32_t RemainingWaitTime() const { return FRemWaitTime.load(); }
    std::string RemoteFile() const;
    const std::string& OriginalRemoteFile() const { return FOrgRemoteFile; }
    std::string LocalFile() const;
    bool CriticalErrorOccured() const {
        int line = FLineCritical.load();
        return line >= 0 ? line != 0 : CriticalError.load();
    }
    const std::string& HostName() const { return FHostName; }
    const std::string& FileName() const { return FFileName; }
    const std::string& FilePath() const { return FFilePath; }
    const std::string& UserName() const { return FUserName; }
    const std::string& Password() const { return FPassword; }
    const std::string& Port() const { return FPort; }
    const std::string& Protocol() const { return FProtocol; }
    const std::string& QueryStr() const { return FQueryStr; }
    // The worker's own log list (UI thread).
    platform::TStringList& LogList() { return FLog; }
    uint64_t LastSignOfLife() const { return FLastSignOfLife.load(); }
    uint32_t MaxSpeed() const { return FMaxSpeed.load(); }
    void SetMaxSpeed(uint32_t v) { FMaxSpeed = v; }
    bool AddToLogList() const { return FAddToLogList; }
    int32_t MaxLogLen() const { return FMaxLogLen; }
    int32_t MaxRetries() const { return FMaxRetries; }
    int32_t SAEntries() const { return FSAEntries; }
    uint64_t StartTime() const { return FStartTime; }
    std::string LastError() const;
    int ErrorMsgs() const { return FErrorMsgs.load(); }
    // Bytes of the target accounted so far, and the expected size (SizeUnknown when unknown).
    uint64_t Position() const { return SyncCur.load(); }
    uint64_t Size() const { return SyncMax.load(); }
    // True once the supervisor declared the worker blocked and gave it up.
    bool Abandoned() const { return FAbandoned.load(); }
    // How often the supervisor told this worker to pause for the common speed cap.
    uint32_t PausesOrdered() const { return FPausesOrdered.load(); }

    std::atomic<TLogDetails> LogDetails{ldDefault};
    TUserID UserID{};
    std::unique_ptr<platform::TMemoryStream> MemoryStream;

    // Takes a speed sample (at most one per 100 ms) and averages the last SAEntries of them into
    // Speed; run by the worker (speed cap) and by the supervisor (any thread).
    void CalculateSpeed();
    // Ends a blocked transfer call from another thread and marks the worker abandoned.
    void Abandon();

protected:
    friend class TDownload;
    friend class TDownloadMainThread;

    void Execute() override;
    void DoTerminate() override;

    // The transfers. Each may set FMainRetry to have the main routine retry with FRemoteFile.
    void DownloadViaHTTP();
    void DownloadViaFTP();

    // --- machinery for the transfers (worker thread) -----------------------------------------
    void SetStatus(TDownloadStatus s);
    // True: go on; false: stop now (status dsCanceled).
    bool CheckNewStatus();
    void Log(TLogType LogType, const std::string& Msg);
    std::string Tl(const std::string& s);
    // Progress point: Stop true when the transfer must end. Max = SizeUnknown when unknown.
    void DoProgress(const std::string& Msg, uint64_t Cur, uint64_t Max, bool& Stop);
    // Counts a retry and waits WaitUntilResume; false when retries ran out or a stop came.
    bool Retry();
    bool DoWrongPassword(std::string& UserName, std::string& Password);
    bool DoNoPassword(std::string& UserName, std::string& Password);
    bool DoPasswordOK(const std::string& UserName, const std::string& Password);
    // After a password event: false (and logged) when its handler stopped the download, or when
    // the download is to end meanwhile; TakeCredentials then hands on the names the handler gave.
    bool GoesOnAfterPasswordEvent();
    bool TakeCredentials(std::string& UserName, std::string& Password);
    // Renames to NewName, or NewName with " 001", " 002" ... before the extension when taken;
    // queues the request for the supervisor when the rename fails.
    void RenameLocalFile(const std::string& OldName, const std::string& NewName);

    // Target helpers shared by the transfers (file mode unless MemoryMode()).
    bool MemoryMode() const { return FMemoryMode; }
    // Opens the target: resumes (CompareLen = FCompareLenOnRes, StartSize = size, BytesRead =
    // StartSize - CompareLen, positioned there) when Append is set and the partial target is
    // larger than FCompareLenOnRes; else empties it (all three 0). Creates the folders. Raises on
    // file errors.
    void OpenTarget();
    // Writes what ReceiveData collected (see FCollectWrites), then closes the target file; a
    // failing write raises, a failing close only logs D "CloseFile: IOResult<>0".
    void CloseTarget();
    // Writes the bytes ReceiveData collected to the target file. Raises on file errors.
    void FlushReceived();
    // Takes n received bytes: compares the overlap (while BytesRead < StartSize), writes the rest
    // and adds n to BytesRead. False on an overlap mismatch: the target is then set aside as
    // ".backup" (memory: cleared), the mismatch logged, CriticalError and RestartTransfer set and
    // nothing counted. Raises on file errors.
    bool ReceiveData(const void* Buf, size_t n);
    // A partial target that is not the beginning of the remote file: CriticalError set, the
    // mismatch logged, the file set aside as ".backup" (memory: cleared), so that the next
    // OpenTarget starts from byte 0. Raises on file errors.
    void DiscardPartialTarget();
    // Closes the target and renames IntLocalFile to the first free IntLocalFile + Suffix,
    // IntLocalFile.001 + Suffix, ... (Suffix ".backup" or ".noresume"); the name used.
    std::string SetAsideTarget(const std::string& Suffix);
    // Plain rename IntLocalFile -> FLocalFile after closing the target (already complete case).
    void FinishAlreadyComplete();
    // The URL as progress shows it: BSAUnix(host) + path + file name.
    std::string ProgressURL() const;
    // Registers the running client request so Abandon can abort it (nullptr: none).
    void SetActiveRequest(platform::THttpRequest* r);
    // CalculateSpeed with the tick count `now` (ms) taken by the caller.
    void CalculateSpeedAt(uint64_t now);

    // --- fields -------------------------------------------------------------------------------
    TDownload* OwnerComp = nullptr;
    std::string FRemoteFile, FOrgRemoteFile, FLocalFile, IntLocalFile;
    std::string FHostName, FFilePath, FFileName, FUserName, FPassword, FPort, FProtocol, FQueryStr;
    std::string FProxy, FProxyBypass, FExtension;
    bool FAddToLogList = true;
    int32_t FMaxLogLen = 0, FMaxRetries = 0, FSAEntries = 50;
    std::atomic<uint32_t> FWaitUntilResume{0};
    uint32_t FCompareLenOnRes = 0;
    bool Append = false;
    std::atomic<uint32_t> FMaxSpeed{0};
    bool FSecure = false;       // https
    bool FMemoryMode = false;   // target "-ms-"

    std::atomic<TDownloadStatus> FStatus{dsConnecting};
    std::atomic<TNewStatus> NewStatus{nsNone};
    std::atomic<bool> CriticalError{false};
    std::string FLastError;
    std::atomic<int> FErrorMsgs{0};
    int FActRetries = 0;
    bool RestartTransfer = false;
    std::atomic<int> FReturnValue{0};
    bool FMainRetry = false;  // the main routine's retry flag

    // StartSize is also read by the supervisor (the first speed sample of a resumed download).
    std::atomic<uint64_t> StartSize{0};
    uint64_t CompareLen = 0, BytesRead = 0;
    std::unique_ptr<platform::TFileStream> TargetFileHandle;
    // With FCollectWrites, ReceiveData collects the bytes for the file (counted in BytesRead at
    // once) and FlushReceived writes them: the FTP transfer gets 2048-byte blocks and writes all
    // blocks of one network read together, before it waits for the network again.
    bool FCollectWrites = false;
    std::vector<uint8_t> FWriteBehind;

    uint64_t FStartTime = 0;
    std::atomic<uint64_t> FLastSignOfLife{0};
    std::atomic<uint64_t> LastUpdateTime{0}, LastCurAtUpdate{0}, LastUpdateEvent{0};
    uint64_t FTimeOfLastBuffer = 0;
    std::atomic<uint32_t> FPauseFor{0};
    std::atomic<uint32_t> FSpeed{0}, FRemainingTime{0}, FRemWaitTime{0};
    std::vector<uint32_t> FSpeedArray;  // SAEntries samples (at most MaxSAEntries), made at start
    int FSpeedArrayIndex = -1;
    bool FSpeedArrayFirstLoop = true;
    std::mutex FSpeedLock;  // CalculateSpeed runs in the worker and in the supervisor

    platform::TStringList FLog;
    std::vector<std::string> FoundFiles;

    // Hand-over fields (written before a hand-over, read after it).
    std::string SyncProgress;
    std::atomic<uint64_t> SyncCur{0}, SyncMax{SizeUnknown};
    bool SyncStop = false;
    std::string SyncUN, SyncPW, SyncTranslStr, SyncARQSrcFile, SyncARQTrgFile;
    std::string FTPProgressMsg;
    uint64_t FTPProgressMax = SizeUnknown;

private:
    bool SyncToUI(std::function<void()> fn);
    // Adds a delivered line to the log lists and raises OnLog (UI thread); Stamp is when it was logged.
    void SyncLog(TLogType LogType, const std::string& Msg, double Stamp, bool Critical);
    void SyncDoProgress();
    void HTMLFindData(THTMLTag* Tag, TFindData& fd, bool& ContSearch);
    void FollowLinkPage(const std::string& HTMLText);
    // trunc((max - cur) / speed + 1) seconds; 0 when the speed is 0.
    uint32_t ComputeRemainingTime(uint64_t cur, uint64_t max, uint32_t speed) const;

    std::atomic<bool> FAbandoned{false};
    std::atomic<bool> FTerminationReported{false};
    std::atomic<int> FQueuedLogs{0};  // lines in the component's queue not yet delivered
    std::atomic<int> FLineCritical{-1};  // while OnLog runs: whether its line was critical (0/1)
    std::atomic<uint32_t> FPausesOrdered{0};
    mutable std::mutex FFieldLock;  // FRemoteFile, FLocalFile, FLastError for readers elsewhere
    std::mutex FRequestLock;
    platform::THttpRequest* FActiveRequest = nullptr;
};

// ---------------------------------------------------------------------------------------------
// TDownloadMainThread: the supervisor (250 ms cycle).
// ---------------------------------------------------------------------------------------------
class TDownloadMainThread : public platform::TThread {
public:
    explicit TDownloadMainThread(TDownload* comp);
    ~TDownloadMainThread() override;

    void SetThreadTimeOut(uint32_t v) { FThreadTimeOut = v; }
    void SetMaxSpeed(uint32_t v) { FMaxSpeed = v; }
    // Ends the current 250 ms rest at once (after Terminate).
    void Wake();
    // Appends "source*target" to the requests handed over at the next rename round (UI thread).
    void AddToRenameQueue(const std::string& Request);
    // Pending rename requests (supervisor's list and the not yet handed over ones).
    int RenameQueueCount();

protected:
    void Execute() override;

private:
    void FreeThreadList(bool all);
    void CheckBlockedThreads();
    void RefreshProgress();
    void EnforceSpeedCap();
    void ProcessRenameQueue();

    TDownload* FDownloadComp;
    std::atomic<uint32_t> FThreadTimeOut{60000}, FMaxSpeed{0};
    uint64_t FLastSearchDeadThreads = 0, FLastRenQueue = 0;
    std::mutex FRQLock;
    platform::TStringList FRenameQueue, FAddToRQ;
    std::mutex FWakeLock;
    std::condition_variable FWakeCond;
    bool FWoken = false;
};

// The numbered free name for a rename target: NewName, else "<name> 001<ext>", "<name> 002<ext>" ...
std::string NumberedTargetName(const std::string& NewName);

}  // namespace qel
