// The worker's FTP transfer (DownloadViaFTP): connect, log in, change folder, ask the size and
// retrieve in image type into the target, resuming a partial target after comparing the overlap.
//
// Choices made here:
// - The default anonymous password is "qel-download@localhost".
// - Passive mode when active mode cannot work: when the server refuses PORT, answers the
//   retrieval with 425, or the data connection of an active retrieval never arrives within the
//   client's time-out, the same retrieval is tried once more in passive mode (EPSV, then PASV)
//   before the failure counts; the worker stays in passive mode from then on. The component's
//   FtpPassive (qel download --passive), or QEL_FTP_PASSIVE=1 in the environment, asks for
//   passive mode from the start.
// - "TYPE I" is sent once after the log-in, before SIZE: many servers tell sizes only in image
//   type (the retrieval sends it again as before). A session lost there counts as a failed size
//   query ("Kann die Größe von %s nicht ermitteln: %s"), retried after a new connection.
// - A log-in, folder change or size query whose retry finds the control connection gone (the
//   server closed it, or the client gave up after its time-out) connects again first.
// - A target that is already complete counts as arrived (ReturnValue 1).
// - A stop request ends the client's wait for the server at once (not only at the next block of
//   data or after the client's time-out).
// - The password never reaches the log: the client's trace shows "PASS ***".
// - With the component's ReuseFtpSessions, a download that ended complete leaves its session,
//   logged in and in its folder, to the next download with the same server, port, user,
//   password, folder and mode; that one logs "Verwende bestehende Verbindung zum FTP-Server: %s"
//   instead of connecting and logging in (OnPasswordOK is raised all the same). A kept session
//   the server has closed meanwhile is replaced by a new one without a retry wait.
#include <cstdlib>
#include <memory>
#include <vector>

#include "download/Download.h"
#include "download/FtpCli.h"
#include "platform/Application.h"
#include "platform/SysUtils.h"

namespace qel {

namespace {

const char* const AnonymousUser = "anonymous";
const char* const DefaultAnonymousPassword = "qel-download@localhost";
constexpr uint64_t CompDataSize = 131072;

// The number in the first three characters of a reply, 0 when there is none.
int ReplyCode(const std::string& reply) {
    if (reply.size() < 3) return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (reply[size_t(i)] < '0' || reply[size_t(i)] > '9') return 0;
        code = code * 10 + (reply[size_t(i)] - '0');
    }
    return code;
}

bool PassiveFromEnvironment() {
    const char* v = std::getenv("QEL_FTP_PASSIVE");
    return v && v[0] == '1';
}

constexpr size_t MaxKeptSessions = 8;
constexpr uint64_t KeptSessionLife = 30000;  // ms

}  // namespace

// Sessions kept open between downloads, detached from any thread.
struct TDownload::TFtpSessions {
    struct Entry {
        std::string key;
        std::unique_ptr<TFtpClient> client;
        uint64_t keptAt;
    };
    std::mutex m;
    std::vector<Entry> entries;

    // Drops the sessions kept too long (their sockets close).
    void Expire(uint64_t now) {
        for (size_t i = entries.size(); i-- > 0;)
            if (now - entries[i].keptAt > KeptSessionLife) entries.erase(entries.begin() + long(i));
    }
    std::unique_ptr<TFtpClient> Take(const std::string& key) {
        std::lock_guard<std::mutex> lock(m);
        Expire(platform::GetTickCount64());
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].key == key) {
                std::unique_ptr<TFtpClient> c = std::move(entries[i].client);
                entries.erase(entries.begin() + long(i));
                return c;
            }
        return nullptr;
    }
    // Keeps the detached client; gives it back when there is no room.
    std::unique_ptr<TFtpClient> Keep(const std::string& key, std::unique_ptr<TFtpClient> c) {
        std::lock_guard<std::mutex> lock(m);
        const uint64_t now = platform::GetTickCount64();
        Expire(now);
        if (entries.size() >= MaxKeptSessions) return c;
        entries.push_back({key, std::move(c), now});
        return nullptr;
    }
};

void TDownloadThread::DownloadViaFTP() {
    using platform::Format;
    // 1. A query string means a script, which FTP cannot run.
    if (!FQueryStr.empty()) {
        CriticalError = true;
        Log(ltError, Tl("Bei der downzuloadenden Datei handelt es sich um ein Script, welches im "
                        "FTP-Modus nicht ausgeführt werden kann"));
        return;
    }
    // 2. Credentials, port, target name.
    FReturnValue = 0;
    if (FUserName.empty() && FPassword.empty()) {
        std::string un, pw;
        if (!DoNoPassword(un, pw)) return;
        if (un.empty() && pw.empty()) {
            FUserName = AnonymousUser;
            FPassword = DefaultAnonymousPassword;
        } else {
            FUserName = un;
            FPassword = pw;
        }
    }
    if (FPort.empty()) FPort = "21";
    IntLocalFile = FMemoryMode ? std::string() : FLocalFile + FExtension;

    bool altTried = false;
    bool passive = OwnerComp->FtpPassive() || PassiveFromEnvironment();
    bool passiveTried = passive;
    const bool passiveAsked = passive;  // kept sessions are found by the mode asked for
    uint64_t fileSize = SizeUnknown;
    std::unique_ptr<TFtpClient> ftp;

    std::shared_ptr<TDownload::TFtpSessions> sessions;
    if (OwnerComp->FReuseFtpSessions) {
        std::lock_guard<std::mutex> lock(OwnerComp->FFtpSessionsLock);
        if (!OwnerComp->FFtpSessions) OwnerComp->FFtpSessions = std::make_shared<TDownload::TFtpSessions>();
        sessions = OwnerComp->FFtpSessions;
    }
    auto sessionKey = [&] {
        return FHostName + '\n' + FPort + '\n' + FUserName + '\n' + FPassword + '\n' + FFilePath + '\n' +
               (passiveAsked ? "P" : "A");
    };
    bool reused = false;

    auto failRetry = [&](const std::string& msg) {
        CriticalError = true;
        Log(ltError, msg);
        return Retry();
    };
    // Quit and free the client (step 9), also when an exception leaves the routine.
    auto cleanUp = [&] {
        if (!ftp) return;
        if (ftp->Connected()) {
            Log(ltDebug, Tl("Sende Quit"));
            try {
                ftp->Quit();
            } catch (const std::exception&) {
                ftp->Abort();
            }
        }
        Log(ltDebug, Tl("Gebe Resourcen frei"));
        ftp.reset();
    };

    try {
        for (;;) {
            bool normalEnd = false;
            // 3. Restart point: a new client.
            RestartTransfer = false;
            reused = false;
            if (sessions) ftp = sessions->Take(sessionKey());
            if (!ftp) ftp = std::make_unique<TFtpClient>();
            else reused = true;
            // A kept session that had to fall back to passive mode stays in it.
            if (reused && ftp->Passive) passive = passiveTried = true;
            ftp->HostName = FHostName;
            ftp->Port = FPort;
            ftp->UserName = FUserName;
            ftp->PassWord = FPassword;
            ftp->OnProgress = [this](TObject*, int64_t count, bool& abort) {
                DoProgress(FTPProgressMsg, uint64_t(count < 0 ? 0 : count), FTPProgressMax, abort);
            };
            ftp->OnDisplay = [this](TObject*, std::string& msg) { Log(ltDebug, msg); };
            ftp->OnGetBinaryData = [this](TObject*, const void* buf, uint32_t len, bool& stop) {
                if (BytesRead < StartSize && std::min<uint64_t>(StartSize - BytesRead, len) > CompDataSize)
                    throw platform::Exception("ToRead>SizeOf(CompData)");
                if (!ReceiveData(buf, len)) stop = true;
            };
            FCollectWrites = true;
            ftp->OnDataPieceDone = [this](TObject*) { FlushReceived(); };
            ftp->OnGetRestartPos = [this](TObject*) -> int64_t { return int64_t(StartSize - CompareLen); };
            ftp->SetBinary(true);
            ftp->ShareMode = ftpShareDenyWrite;
            ftp->MultiThreaded = true;
            ftp->DisplayFileFlag = true;
            ftp->DisplayFileMode = ftpBinary;
            ftp->Passive = passive;
            // A stop request ends a wait for the server at once.
            ftp->OnCancelWait = [this] { return NewStatus == nsStop || Terminated(); };
            if (reused) {
                // Whatever happened to the kept session meanwhile (the server closing it) is
                // seen now; a closed one is replaced by a new connection below.
                ftp->ThreadAttach();
                ftp->ControlSocket().ProcessMessages();
                reused = ftp->Connected();
            }
            if (reused) {
                Log(ltDefault, Format(Tl("Verwende bestehende Verbindung zum FTP-Server: %s"), {FHostName}));
                if (!DoPasswordOK(ftp->UserName, ftp->PassWord)) goto cleanup;
                goto size;
            }

        connect:
            // 4. Connect.
            Log(ltDefault, Format(Tl("Baue Verbindung zum FTP-Server auf: %s"), {FHostName}));
            ftp->Open();
            if (!ftp->Connected()) {
                if (!failRetry(Format(Tl("Kann keine Verbindung zum FTP-Server %s aufbauen: %s"),
                                      {FHostName, ftp->ErrorMessage()})))
                    goto cleanup;
                goto connect;
            }

        login:
            // 5. Log-in.
            {
                if (!ftp->Connected()) goto connect;
                const bool anonymous = platform::SameText(FUserName, AnonymousUser);
                Log(ltDefault, Tl(anonymous ? "Anonymous-Einlogen in FTP-Server" : "Einlogen in FTP-Server") +
                                   " " + FHostName);
                bool passOk = false;
                if (ftp->User() && !ftp->PassWord.empty()) passOk = ftp->Pass();
                const int code = ReplyCode(ftp->LastResponse());
                if (!(code == 230 || code == 503 || passOk)) {
                    if (anonymous) {
                        if (code == 421) {
                            if (!failRetry(Tl("Anonymous Account zum FTP-Server nicht gestattet oder zu viele "
                                              "Verbindungen")))
                                goto cleanup;
                            goto login;
                        }
                        if (code == 530 || code == 331) {
                            if (!altTried) {
                                ftp->PassWord = AnonymousUser;
                                altTried = true;
                            } else if (ftp->PassWord == DefaultAnonymousPassword) {
                                CriticalError = true;
                                Log(ltError, Tl("Anonymous Account zum FTP-Server gestattet, aber funktioniert nicht"));
                                goto cleanup;
                            } else {
                                ftp->PassWord = DefaultAnonymousPassword;
                            }
                        }
                    } else if (code == 530 || code == 331) {
                        std::string un = ftp->UserName, pw = ftp->PassWord;
                        if (!DoWrongPassword(un, pw)) goto cleanup;
                        ftp->UserName = un;
                        ftp->PassWord = pw;
                    }
                    if (!failRetry(Format(Tl("Fehler beim Einlogen in FTP-Server %s: %s"),
                                          {FHostName, ftp->ErrorMessage()})))
                        goto cleanup;
                    goto login;
                }
            }
            // 6. Accepted; change of folder.
            if (!DoPasswordOK(ftp->UserName, ftp->PassWord)) goto cleanup;
            // Image type for the size query. A session lost here (a server silent on TYPE) is a
            // failed size query, counted like one, instead of a new connection for ever.
            if (!ftp->TypeSet() && !ftp->Connected()) {
                if (!failRetry(Format(Tl("Kann die Größe von %s nicht ermitteln: %s"),
                                      {FFileName, ftp->ErrorMessage()})))
                    goto cleanup;
                goto connect;
            }
        cwd:
            if (!(FFilePath.empty() || FFilePath == "/")) {
                if (!ftp->Connected()) goto connect;
                Log(ltDefault, Tl("Wechsle in Ordner") + " " + FFilePath);
                ftp->HostDirName = FFilePath;
                if (!ftp->Cwd()) {
                    if (!failRetry(Format(Tl("CWD fehlgeschlagen: Kann nicht in Ordner %s wechseln: %s"),
                                          {FFilePath, ftp->ErrorMessage()})))
                        goto cleanup;
                    goto cwd;
                }
            }
        size:
            // 7. Size.
            if (!ftp->Connected()) goto connect;
            Log(ltDefault, Tl("Ermittle Dateigröße"));
            ftp->HostFileName = FFileName;
            if (!ftp->Size()) {
                if (reused && !ftp->Connected()) {
                    // The kept session was closed by the server: a new one, no retry counted.
                    reused = false;
                    goto connect;
                }
                if (!failRetry(Format(Tl("Kann die Größe von %s nicht ermitteln: %s"),
                                      {FFileName, ftp->ErrorMessage()})))
                    goto cleanup;
                goto size;
            }
            fileSize = uint64_t(ftp->SizeResult());
            FTPProgressMax = fileSize;

        target:
            // 8. Target.
            OpenTarget();
            // A partial target longer than the server's file cannot be its beginning: set aside as
            // after an overlap mismatch, and fetched anew on this session (taking it for complete
            // would give the final name to a file that is not the server's).
            if (fileSize != SizeUnknown && fileSize < StartSize) {
                DiscardPartialTarget();
                goto target;
            }
            // 8.1 Already complete.
            if (fileSize != SizeUnknown && fileSize == StartSize) {
                Log(ltError, Tl("Die Datei wurde bereits komplett gedownloadet"));
                SetStatus(dsFinished);
                FReturnValue = 1;
                FinishAlreadyComplete();
                CloseTarget();
                goto cleanup;
            }
            // 8.2 Download.
            SetStatus(dsDownloading);
            Log(ltDefault, Tl("Downloade") + " " + FFileName);
            FTPProgressMsg = FMemoryMode ? Format(Tl("Downloade %s"), {ProgressURL()})
                                         : Format(Tl("Downloade %s nach %s"), {ProgressURL(), FLocalFile});
            ftp->HostFileName = FFileName;
            ftp->LocalFileName.clear();
            FTimeOfLastBuffer = LastUpdateTime = platform::GetTickCount64();
            {
                // 8.3 Retrieve.
                const bool ok = StartSize > 0 ? ftp->RestGet() : ftp->Get();
                FReturnValue = ok ? 1 : 0;
                if (!ok) {
                    if (NewStatus == nsStop || Terminated()) CheckNewStatus();
                    if (FStatus == dsCanceled) {
                        Log(ltError, Tl("Abbruch durch Benutzer"));
                        CloseTarget();
                        goto cleanup;
                    }
                    // Active mode that cannot work: once more in passive mode, uncounted.
                    const bool portRefused = ftp->CommandWord() == "PORT" && ftp->StatusCode() >= 500;
                    const bool noDataConnection =
                        ftp->CommandWord() == "RETR" && !ftp->DataConnected() &&
                        (ftp->StatusCode() == 425 || ftp->ErrorMessage() == "426 Timeout");
                    if (!passiveTried && !RestartTransfer && (portRefused || noDataConnection)) {
                        passiveTried = passive = true;
                        ftp->Passive = true;
                        Log(ltDefault, Tl("Aktiver FTP-Modus nicht möglich, versuche passiven Modus"));
                        CloseTarget();
                        if (ftp->Connected()) goto target;
                        goto connect;
                    }
                    if (!failRetry(Tl("Fehler beim Übertragen von Daten:") + " " + ftp->ErrorMessage())) {
                        CloseTarget();
                        goto cleanup;
                    }
                }
            }
            // 8.4 Complete?
            FReturnValue = (fileSize == SizeUnknown || BytesRead == fileSize) ? 1 : 0;
            CloseTarget();
            // 8.5 Incomplete: resume on this session, or reconnect.
            if (FReturnValue == 0) {
                CriticalError = true;
                Log(ltError, FMemoryMode ? Tl("Die Datei konnte nicht komplett gedownloadet werden")
                                         : Format(Tl("Die Datei %s konnte nicht komplett gedownloadet werden"),
                                                  {FLocalFile}));
                if (!Retry()) goto cleanup;
                Append = true;
                if (ftp->Connected()) goto target;
                RestartTransfer = true;
                goto cleanup;
            }
            normalEnd = true;

        cleanup:
            // 9. Clean-up; a complete download may leave its session to the next one.
            if (sessions && normalEnd && !RestartTransfer && ftp && ftp->Connected() &&
                ftp->DataSocket().State() == wsClosed) {
                Log(ltDebug, Tl("Verbindung bleibt für den nächsten Download offen"));
                ftp->OnProgress = nullptr;
                ftp->OnDisplay = nullptr;
                ftp->OnGetBinaryData = nullptr;
                ftp->OnDataPieceDone = nullptr;
                ftp->OnGetRestartPos = nullptr;
                ftp->OnCancelWait = nullptr;
                ftp->ThreadDetach();
                ftp = sessions->Keep(sessionKey(), std::move(ftp));
                if (ftp) ftp->ThreadAttach();
            }
            cleanUp();
            if (RestartTransfer) continue;
            // 10. Finish.
            if (normalEnd && !FMainRetry) {
                SetStatus(dsFinished);
                if (!FMemoryMode && IntLocalFile != FLocalFile) RenameLocalFile(IntLocalFile, FLocalFile);
            }
            return;
        }
    } catch (...) {
        // The error on its way out is the one reported; a failing write of collected blocks
        // while closing must not keep the client from being cleaned up.
        try {
            CloseTarget();
        } catch (...) {
            TargetFileHandle.reset();
        }
        cleanUp();
        throw;
    }
}

}  // namespace qel
