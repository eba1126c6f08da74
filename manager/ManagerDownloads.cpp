// TForm8's downloads: a file from a web or FTP server through the window's download component
// Download1, with the download window TForm10 showing the progress, and the index files of the
// server searches.
//
// Choices made here:
// - Download1 is made and set up with the window (MakeDownload1); its events are connected to
//   the download window and to DownladRemoteFileChanged by the first timer tick, and also by the
//   automatic update (SearchForUpdates), which never sees that tick, so its downloads show their
//   progress too. A download started by code that showed no window (the admin tool) connects
//   them itself before it starts; handlers a caller assigned after connecting stay.
// - Without a person to cancel (the console front-end), a download gives up after
//   UnattendedMaxRetries attempts instead of retrying for ever.
// - The waiting loop waits for the next message (at most 100 ms at a time) instead of spinning,
//   and ends when the program terminates or a quit message was posted.
#include <memory>

#include "download/Download.h"
#include "manager/DownloadWindow.h"
#include "manager/ManagerWindow.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

namespace {
constexpr int32_t UnattendedMaxRetries = 5;
}  // namespace

void TForm8::MakeDownload1() {
    if (Download1) return;
    Download1 = new TDownload(this);
    Download1->SetName("Download1");
    Download1->SetLogDetails(ldDebug);
    Download1->SetAppendIfFileExists(true);
    Download1->SetAsynchronous(true);
    Download1->SetAddToIndividualLogList(false);
    Download1->SetAddToLogGeneralList(false);
    Download1->SetExtension("");
    Download1->SetThreadTimeOut(0);
    Download1->SetMaxSpeed(0);
    Download1->SetCompareLenOnResume(4096);
    Download1->SetSAEntries(5);
    // Nobody can press "Abbrechen" when the front-end ends the program with its run (the console):
    // a server that cannot be reached must not hold the run for ever.
    if (FrontEnd().EndsProgramWithRun()) Download1->SetMaxRetries(UnattendedMaxRetries);
}

void TForm8::SetUpDownload1() {
    MakeDownload1();
    if (Download1Connected) return;
    Download1Connected = true;
    Download1->OnLog = [](TDownloadThread* w, TLogType t, const std::string& m) {
        if (Form10) Form10->DownloadLog(w, t, m);
    };
    Download1->OnProgress = [](TDownloadThread* w, uint32_t h, const std::string& p, uint64_t cur, uint64_t max,
                               uint32_t speed, uint32_t rest, bool& stop) {
        if (Form10) Form10->DownloadProgress(w, h, p, cur, max, speed, rest, stop);
    };
    Download1->OnRemoteFileChanged = [this](TDownloadThread* w) { DownladRemoteFileChanged(w); };
    if (Form10) Form10->Download = Download1;
}

namespace {

// Hides the download window however the download ends.
struct TForm10Hider {
    ~TForm10Hider() {
        if (Form10) Form10->Hide();
    }
};

}  // namespace

bool TForm8::StartAndWait(const std::string& remote, const std::string& fileName, const std::string& folder,
                          bool consultRedirections) {
    // 1.
    DownloadDeclined = false;
    SetUpDownload1();
    TForm10Hider hide;
    if (Form10) Form10->Prepare(fileName, ExtractServerName(remote));
    // 2. The local target and what is there already.
    const std::string target = BSA(folder) + fileName;
    if (fileName == "Packages.info") {
        platform::DeleteFile(target);
    } else if (platform::FileExists(target)) {
        if (platform::GetFileSize(target) == 0) {
            platform::DeleteFile(target);
        } else {
            const TMsgButtons r = ExtMessage(
                mtInformation,
                "Die Datei " + fileName + " wurde bereits teilweise downgeloadet. Soll mit dem telweisen Download nun " +
                    "fortgefahren werden? (Wählen Sie nur Ja, wenn Sie sicher sind, das es sich bei der teilweise "
                    "gedownloadeten um die " +
                    "neueste Version handelt)",
                mbtYes | mbtNo | mbtCancel);
            if (r == mbtCancel) {
                DownloadDeclined = true;
                return false;
            }
            if (r == mbtNo && !platform::DeleteFile(target) && platform::FileExists(target))
                throw platform::Exception("Kann die Datei nicht löschen: " + BSA(folder) + fileName);
        }
    }
    // 3. A remembered redirection.
    std::string address = remote;
    if (consultRedirections) {
        const int i = AlternateURLs1.IndexOf(address);
        if (i >= 0 && i < AlternateURLs2.Count()) address = AlternateURLs2[i];
    }
    // 4.
    TDownloadThread* worker = Download1->DownloadAsync(address, target);
    // 5. The window and the download window stay alive while the download runs.
    auto& app = platform::Application();
    while (Download1->ThreadCount() > 0) {
        if (app.Terminated() || app.QuitPosted()) break;
        app.HandleMessage(100);
    }
    // 6.
    return worker && Download1->ThreadCount() == 0 && worker->ReturnValue() != 0;
}

bool TForm8::HTTPDownload(const std::string& address, const std::string& fileName, const std::string& folder) {
    return StartAndWait(BSAUnix(address) + fileName, fileName, folder, true);
}

bool TForm8::FTPDownload(const std::string& server, const std::string& user, const std::string& password,
                         int32_t port, const std::string& fileName, const std::string& folder) {
    std::string host, path, document;
    ExtractURL(BSAUnix(server) + fileName, host, path, document);
    return StartAndWait(CreateURL(host, path, document, user, password, std::to_string(port), "ftp"), fileName, folder,
                        false);
}

void TForm8::DownladRemoteFileChanged(TDownloadThread* worker) {
    const int i = AlternateURLs1.IndexOf(worker->OriginalRemoteFile());
    if (i >= 0) {
        AlternateURLs2.SetString(i, worker->RemoteFile());
        return;
    }
    const int a = AlternateURLs1.Add(worker->OriginalRemoteFile());
    const int b = AlternateURLs2.Add(worker->RemoteFile());
    if (a != b) throw platform::Exception("Interner Fehler in String-Liste AlternateURLs");
}

bool TForm8::DownloadIndexFile(TLocation source, const std::string& server, const std::string& user,
                               const std::string& password, int32_t port, const std::string& localFile) {
    const std::string folder = platform::ExtractFilePath(localFile);
    const std::string name = platform::ExtractFileName(localFile);
    if (source == lcFTP) return FTPDownload(server, user, password, port, name, folder);
    return HTTPDownload(server, name, folder);
}

}  // namespace qel
