// The manager's downloads through its download component and download window, against nginx and
// pyftpdlib started on loopback: the index file of a web or FTP server searched and read, the
// partial-file question, remembered redirections, and the download window's texts.
#include <filesystem>

#include "download/FtpTestServers.h"
#include "download/HttpServers.h"
#include "manager/DownloadWindow.h"
#include "manager/ManagerFixture.h"
#include "manager/PackageInfoFile.h"
#include "manager/UpdatePlan.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

// Runs the manager's web and FTP downloads against servers on loopback and checks the files on
// disk, the found lists, the message boxes and the download window. SetUp reads the install path
// so the index cache folder below it is known, and creates the window TForm10. It also scripts
// message boxes: each box's text goes into boxes and is answered with `answer`, or left to its
// default when `answer` is empty. Publish writes one Editor package and its index into a served
// folder. TearDown frees the manager, whose download component gets connected to the window,
// before the window itself.
class ManagerDownloads : public qeltest::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // The family's folder of this prefix (the index cache lies below it).
        ResetInstallPathState();
        ReadInstallPathFromReg();
        w = std::make_unique<TForm10>(nullptr);
        qel::SetScriptedAnswer([this](TForm* form, const std::string&) -> std::optional<std::string> {
            // Forms that are not message boxes get no scripted answer and run as usual.
            if (!form->IsMessageBox()) return std::nullopt;
            boxes.push_back(form->BoxText());
            return answer.empty() ? std::nullopt : std::optional<std::string>(answer);
        });
    }
    void TearDown() override {
        m.reset();
        w.reset();
        ManagerTest::TearDown();
    }
    // A published folder: packages written by the package writer, then the index over them.
    void Publish(const std::string& www, const std::string& version) {
        MakePackage(www + "/pk/Editor.pak.exe", "Editor", version, "Der Editor.");
        std::vector<std::string> skipped;
        ASSERT_EQ(WritePackageIndex(platform::HostToWin(www + "/pk"), platform::HostToWin(www + "/pk/Packages.info"),
                                    skipped),
                  1);
    }
    // An empty result on no rows gives a plain mismatch instead of indexing an empty vector.
    std::string Found() const { return FoundRows().empty() ? "" : FoundRows()[0]; }
    std::unique_ptr<TForm10> w;
    std::string answer;
};

TEST_F(ManagerDownloads, WebSearchFetchesTheIndexWholeEveryTimeIntoItsCacheFolder) {
    dltest::Nginx web;
    Register("Editor", "1.0");
    m->ListInstalledPackages();
    Publish(web.www, "1.1");
    const std::string address = web.Url("pk");
    m->SearchInInternet(address, true);
    EXPECT_EQ(Found().substr(0, 11), "Editor|1.1|");
    ASSERT_EQ(m->AvailPkgs.size(), 1u);
    EXPECT_EQ(m->AvailPkgs[0]->Location, lcWWW);
    EXPECT_EQ(m->AvailPkgs[0]->DirOrURL, address);
    // The cache lies in PackageInfoFiles under the install path, in a folder named from the server
    // address by ServerFolderName.
    const std::string cache = BSA(InstallPath) + "PackageInfoFiles\\" + ServerFolderName(address) + "\\Packages.info";
    EXPECT_TRUE(platform::FileExists(cache)) << cache;
    // The window was used for the index download and then hidden; its caption, server label and
    // log remain for the checks.
    EXPECT_FALSE(w->Showing());
    EXPECT_EQ(w->Caption(), "Download von Packages.info");
    EXPECT_EQ(w->Label4->Caption(), "127.0.0.1");
    EXPECT_GT(w->Memo1->Lines().Count(), 1);

    // A newer index replaces the cached one whole (a shorter file, so an append would show).
    Publish(web.www, "1.2");
    m->SearchInInternet(address, true);
    // The newest kept record carries 1.2, so the reader took the fresh index and not the cached
    // one.
    EXPECT_EQ(m->AllAvailPkgs.back()->pki.Version, "1.2");
    EXPECT_EQ(platform::GetFileSize(cache), int64_t(fs::file_size(web.www + "/pk/Packages.info")));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ManagerDownloads, PartialFileQuestion) {
    dltest::Nginx web;
    const std::string data = dltest::Pattern(200000);
    web.Put("files/big.pak.exe", data);
    // A partial file whose first bytes differ from the server's: only a resumed download keeps them.
    std::string partial = data.substr(0, 20000);
    // Changing the first five bytes makes a resumed file tell itself apart from a fresh one.
    partial.replace(0, 5, "XXXXX");
    struct Case {
        const char* answer;
        std::string before;
        bool result;
        size_t boxes;
        std::string after;
    };
    // A resumed download appends the server's bytes from 20,000 on, so the partial file's "XXXXX"
    // stays at the front.
    const std::string resumed = "XXXXX" + data.substr(5);
    // "Ja" resumes and "Nein" downloads anew; "Abbrechen" returns false and leaves the partial
    // file. An empty file raises no question.
    for (const Case& c : {Case{"Ja", partial, true, 1, resumed}, Case{"Nein", partial, true, 1, data},
                          Case{"Abbrechen", partial, false, 1, partial}, Case{"", "", true, 0, data}}) {
        const std::string dir = tmp + "/dl";
        fs::create_directories(dir);
        // The same path is rewritten each round, so every case starts from its own `before`.
        qeltest::WriteFile(dir + "/big.pak.exe", c.before);
        boxes.clear();
        answer = c.answer;
        EXPECT_EQ(m->HTTPDownload(web.Url("files"), "big.pak.exe", platform::HostToWin(dir)), c.result) << c.answer;
        EXPECT_EQ(boxes.size(), c.boxes) << c.answer;
        if (c.boxes) {
            EXPECT_EQ(boxes[0].substr(0, 60), "Die Datei big.pak.exe wurde bereits teilweise downgeloadet. ");
        }
        EXPECT_TRUE(qeltest::ReadFile(dir + "/big.pak.exe") == c.after) << c.answer;
    }
}

TEST_F(ManagerDownloads, AMovedFileIsFetchedFromItsNewAddressFromThenOn) {
    dltest::Nginx web;
    web.Put("new/tool.pak.exe", "the package");
    // The old address serves an HTML page linking to the new file, and the download follows that
    // link.
    web.Put("old/tool.pak.exe", "<HTML><BODY><A HREF=\"../new/tool.pak.exe\">neu</A></BODY></HTML>");
    for (int round = 0; round < 2; ++round) {
        const std::string dir = tmp + "/r" + std::to_string(round);
        fs::create_directories(dir);
        // The first round learns the new address and the second should use it.
        ASSERT_TRUE(m->HTTPDownload(web.Url("old"), "tool.pak.exe", platform::HostToWin(dir)));
        EXPECT_EQ(qeltest::ReadFile(dir + "/tool.pak.exe"), "the package");
    }
    // AlternateURLs1 holds the full old address and AlternateURLs2, at the same index, its
    // replacement.
    ASSERT_EQ(m->AlternateURLs1.Count(), 1);
    EXPECT_EQ(m->AlternateURLs1[0], web.Url("old/tool.pak.exe"));
    EXPECT_EQ(m->AlternateURLs2[0], web.Url("new/tool.pak.exe"));
    // The old address was asked for once only.
    const std::string log = qeltest::ReadFile(web.dir + "/access.log");
    size_t olds = 0;
    // Requests to /old/ are counted in the server's access log; one request means the second round
    // went straight to the new address.
    for (size_t p = log.find("GET /old/"); p != std::string::npos; p = log.find("GET /old/", p + 1)) ++olds;
    EXPECT_EQ(olds, 1u);
}

TEST_F(ManagerDownloads, FtpSearchLogsInAndReadsTheIndex) {
    const std::string anon = tmp + "/anon", user = tmp + "/user";
    // The anonymous root stays empty and the package is published under the user's root only, so a
    // find proves the login worked.
    fs::create_directories(anon);
    Publish(user, "2.0");
    ftptest::RealFtpServer ftp(tmp, anon, user);
    Register("Editor", "1.0");
    m->ListInstalledPackages();
    // The server is given as host and folder without a scheme, and the record keeps it that way as
    // DirOrURL.
    const std::string server = "127.0.0.1/pk";
    m->SearchInFTPServer(server, ftptest::RealFtpServer::User, ftptest::RealFtpServer::Password, ftp.Port(), true);
    ASSERT_EQ(m->AvailPkgs.size(), 1u) << w->Memo1->Lines().Text();
    const TAvailPackage& a = *m->AvailPkgs[0];
    EXPECT_EQ(a.Location, lcFTP);
    EXPECT_EQ(a.DirOrURL, server);
    EXPECT_EQ(a.UserName, ftptest::RealFtpServer::User);
    EXPECT_EQ(a.Port, ftp.Port());
    // The package itself from there.
    const std::string dir = tmp + "/got";
    fs::create_directories(dir);
    // The record's own login and port fetch the file named in the index.
    ASSERT_TRUE(m->FTPDownload(server, a.UserName, a.Password, a.Port, a.FileName, platform::HostToWin(dir)));
    EXPECT_TRUE(qeltest::ReadFile(dir + "/Editor.pak.exe") == qeltest::ReadFile(user + "/pk/Editor.pak.exe"));
}

TEST_F(ManagerDownloads, Download1IsMadeWithTheWindowAndConnectedBeforeTheFirstSearch) {
    // Made with the window's settings, its events not yet connected.
    TDownload* d = m->Download1;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->LogDetails(), ldDebug);
    EXPECT_TRUE(d->AppendIfFileExists() && d->Asynchronous());
    EXPECT_FALSE(d->AddToIndividualLogList() || d->AddToLogGeneralList());
    EXPECT_EQ(d->Extension(), "");
    EXPECT_EQ(d->ThreadTimeOut() + d->MaxSpeed(), 0u);
    EXPECT_EQ(d->CompareLenOnResume(), 4096u);
    EXPECT_EQ(d->SAEntries(), 5);
    // No event handlers are set yet, and the window has no component.
    EXPECT_FALSE(d->OnLog || d->OnProgress || d->OnRemoteFileChanged);
    EXPECT_EQ(w->Download, nullptr);
    // The first timer tick and the automatic update (which has no tick) connect them.
    for (const char* path : {"SearchForUpdates", "tick"}) {
        m.reset();
        m = std::make_unique<TForm8>(nullptr);
        w->Download = nullptr;
        if (path == std::string("tick")) m->Timer1Timer(nullptr);
        else m->SearchForUpdates(nullptr, "Fehlt");
        EXPECT_EQ(w->Download, m->Download1) << path;
        EXPECT_TRUE(m->Download1->OnLog && m->Download1->OnProgress && m->Download1->OnRemoteFileChanged) << path;
    }
    // A transfer started on the component reports to the download window.
    dltest::Nginx web;
    web.Put("f/x.bin", dltest::Pattern(300000));
    const int lines = w->Memo1->Lines().Count();
    // DownloadAsync returns at once; handling messages until its threads end lets its events reach
    // the window.
    ASSERT_TRUE(m->Download1->DownloadAsync(web.Url("f/x.bin"), platform::HostToWin(tmp + "/x.bin")));
    while (m->Download1->ThreadCount() > 0) platform::Application().HandleMessage(100);
    EXPECT_EQ(qeltest::ReadFile(tmp + "/x.bin").size(), 300000u);
    EXPECT_GT(w->Memo1->Lines().Count(), lines);
    // Progress is reported at most every 400 ms: at least the first report, with the total.
    const std::string bytes = w->Label1->Caption(), total = " von " + FileSizeToStr(300000);
    // Only the caption's end is compared, so any current count may come before it; std::min keeps
    // substr in range for a shorter caption.
    EXPECT_EQ(bytes.substr(bytes.size() - std::min(bytes.size(), total.size())), total);
}

TEST_F(ManagerDownloads, DownloadWindowTextsAndCancel) {
    struct Case {
        uint64_t cur, max;
        std::string bytes;
        int percent;
    };
    // An unknown total shows only the bytes and 0 percent, 2048 of 8192 shows both counts and 25
    // percent, and a zero total shows "0 von 0" with 0 percent.
    for (const Case& c : {Case{512, SizeUnknown, FileSizeToStr(512), 0},
                          Case{2048, 8192, FileSizeToStr(2048) + " von " + FileSizeToStr(8192), 25},
                          Case{0, 0, FileSizeToStr(0) + " von " + FileSizeToStr(0), 0}}) {
        // stop starts true to show that the window sets it to false while nothing is cancelled.
        bool stop = true;
        w->DownloadProgress(nullptr, 0, "", c.cur, c.max, 0, 0, stop);
        EXPECT_EQ(w->Label1->Caption(), c.bytes);
        EXPECT_EQ(w->ProgressBar1->Position(), c.percent);
        EXPECT_EQ(w->Label5->Caption(), "00:00 min");
        EXPECT_FALSE(stop);
    }
    // Button1 sets the manager's WillClose, and the next progress report then sets stop.
    w->Button1Click(nullptr);
    EXPECT_TRUE(m->WillClose);
    bool stop = false;
    w->DownloadProgress(nullptr, 0, "", 1, 2, 0, 0, stop);
    EXPECT_TRUE(stop);
}

}  // namespace
