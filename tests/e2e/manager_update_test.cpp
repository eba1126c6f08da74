// Updating from a server, as processes: nginx (and pyftpdlib) publish a folder made with
// `qel pack` and `qel index`; Editor 1.0 is installed by the installer; `qel upgrade` plans,
// downloads (resuming a partial file), checks and installs the packages one installer process
// after the other; a plan of the shared library goes to SelfUpdate; a damaged download is not
// run; `qel install` and `qel uninstall` as the manager does them.
#include <sys/stat.h>
#include <filesystem>

#include "download/FtpTestServers.h"
#include "download/HttpServers.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    for (size_t start = 0; start < s.size();) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class ManagerUpdate : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        ASSERT_EQ(Qel({"prefix", "init"}).status, 0);
        web = std::make_unique<dltest::Nginx>();
        pk = web->www + "/pk";
        // One full and one update package of a name per folder: the chain lies in subfolders.
        Pack("1.0/Editor.pak.exe", "Editor", "1.0", "");
        Pack("1.1/Editor_Update.pak.exe", "Editor", "1.1", "1.0");
        Pack("1.2/Editor_Update.pak.exe", "Editor", "1.2", "1.1");
        Pack("1.2a/Editor_Update.pak.exe", "Editor", "1.2", "1.0");
        Pack("2.0/Editor.pak.exe", "Editor", "2.0", "");
        Pack("2.1/Editor_Update.pak.exe", "Editor", "2.1", "2.0");
        Pack("lib/CommonQELTools.pak.exe", "CommonQELTools", "9.0", "");
        Index();
        auto r = qeltest::Run("QELInstaller", {pk + "/1.0/Editor.pak.exe"}, Env());
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(Registered("Editor"), "1.0");
    }
    qeltest::RunResult Qel(const std::vector<std::string>& args) { return qeltest::Run("qel", args, Env()); }
    std::vector<std::string> Env() const { return {"QEL_INSTALLER=" + qeltest::BinDir() + "/QELInstaller"}; }
    void Pack(const std::string& file, const std::string& name, const std::string& version, const std::string& minimal) {
        const std::string src = tmp + "/src/" + file;
        fs::create_directories(src);
        fs::create_directories(fs::path(pk + "/" + file).parent_path());
        qeltest::WriteFile(src + "/a.txt", name + " " + version);
        qeltest::WriteFile(src + "/mask.ini",
                           "[General]\nName=" + name + "\nTargetDir=C:\\Apps\\" + name +
                               "\nAskForTargetDir=0\n[Extended]\nPackageVersion=" + version + "\n" +
                               (minimal.empty() ? "" : "MinimalUpdateableVersion=" + minimal + "\n") +
                               "[FilesToCopy]\nCount=1\nTarget0=a.txt\nSource0=a.txt\n");
        auto r = Qel({"pack", src + "/mask.ini", "-o", pk + "/" + file});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void Index() {
        auto r = Qel({"index", pk});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string Registered(const std::string& name) {
        auto r = Qel({"reg", "query", "HKLM\\Software\\QEL\\RegisteredPackages\\" + name, "/v", "Version"});
        const size_t p = r.out.find("REG_SZ");
        if (p == std::string::npos) return "";
        std::string v = r.out.substr(p + 6);
        v.erase(0, v.find_first_not_of(' '));
        return v.substr(0, v.find_first_of("\r\n"));
    }
    std::string Installed(const std::string& name) { return qeltest::ReadFile(root + "/drive_c/Apps/" + name + "/a.txt"); }
    // The download folder of the web server's packages.
    std::string DownloadDir() const {
        return root + "/drive_c/Windows/Temp/QEL Downloads/http__127.0.0.1" + std::to_string(web->port) + "_pk";
    }

    std::unique_ptr<dltest::Nginx> web;
    std::string pk;
};

TEST_F(ManagerUpdate, WebUpgradeRunsThePlanAndIsNotOfferedAgain) {
    const std::string url = web->Url("pk");
    auto plan = Qel({"upgrade", "Editor", "--web", url, "--dry-run"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(Lines(plan.out), (std::vector<std::string>{url + "/2.0/Editor.pak.exe\tWeb",
                                                         url + "/2.1/Editor_Update.pak.exe\tWeb"}));
    // Half of the full package is here already: it is resumed.
    const std::string full = qeltest::ReadFile(pk + "/2.0/Editor.pak.exe");
    fs::create_directories(DownloadDir() + "/2.0");
    qeltest::WriteFile(DownloadDir() + "/2.0/Editor.pak.exe", full.substr(0, full.size() / 2));

    auto r = Qel({"upgrade", "Editor", "--web", url, "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Die Datei 2.0/Editor.pak.exe wurde bereits teilweise downgeloadet."), std::string::npos) << r.err;
    EXPECT_EQ(Registered("Editor"), "2.1");
    EXPECT_EQ(Installed("Editor"), "Editor 2.1");
    EXPECT_TRUE(qeltest::ReadFile(DownloadDir() + "/2.0/Editor.pak.exe") == full);

    auto again = Qel({"upgrade", "--all", "--web", url, "--dry-run"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, url + "/lib/CommonQELTools.pak.exe\tWeb\n");  // only the library's package
    EXPECT_NE(again.err.find("qel upgrade: Editor: kein Update gefunden"), std::string::npos) << again.err;
}

TEST_F(ManagerUpdate, AMovedFileIsFetchedFromItsNewPlaceForTheRestOfTheRun) {
    // The index and the full package have moved; link pages stand at their old places.
    fs::create_directories(web->www + "/moved");
    fs::rename(pk + "/Packages.info", web->www + "/moved/Packages.info");
    fs::rename(pk + "/2.0/Editor.pak.exe", web->www + "/moved/Editor.pak.exe");
    web->Put("pk/Packages.info", "<HTML><BODY><A HREF=\"../moved/Packages.info\">hier</A></BODY></HTML>");
    web->Put("pk/2.0/Editor.pak.exe", "<HTML><BODY><A HREF=\"../../moved/Editor.pak.exe\">hier</A></BODY></HTML>");
    // The server is searched twice in one run, as two refreshes of the window do.
    const std::string url = web->Url("pk");
    auto r = Qel({"upgrade", "Editor", "--web", url, "--web", url, "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Registered("Editor"), "2.1");
    const std::string log = qeltest::ReadFile(web->dir + "/access.log");
    auto requests = [&](const std::string& path) {
        size_t n = 0;
        for (size_t p = log.find("GET " + path + " "); p != std::string::npos; p = log.find("GET " + path + " ", p + 1)) ++n;
        return n;
    };
    // The second fetch of the index went straight to its new place.
    EXPECT_EQ(requests("/pk/Packages.info"), 1u) << log;
    EXPECT_EQ(requests("/moved/Packages.info"), 2u) << log;
    EXPECT_EQ(requests("/pk/2.0/Editor.pak.exe"), 1u) << log;
    EXPECT_EQ(requests("/moved/Editor.pak.exe"), 1u) << log;
}

TEST_F(ManagerUpdate, CancelLeavesTheStartedInstallerRunningAndTheRestUnstarted) {
    // The prefix's installer notes its package, cancels the manager's run as Ctrl-C does, waits
    // for the release and then installs its package with the real installer.
    const std::string started = tmp + "/started.txt", release = tmp + "/release", done = tmp + "/done";
    const std::string installer = root + "/drive_c/Windows/QELInstaller.exe";
    fs::remove(installer);
    qeltest::WriteFile(installer, "#!/bin/sh\nexec </dev/null >/dev/null 2>&1\nprintf '%s\\n' \"$1\" >> '" + started +
                                      "'\nkill -INT $PPID\nread go < '" + release + "'\n'" +
                                      qeltest::BinDir() + "/QELInstaller' \"$@\"\necho $? > '" + done + "'\n");
    fs::permissions(installer, fs::perms::owner_all);
    // The release is a pipe: the installer's read returns once the test writes to it.
    ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
    auto r = Qel({"upgrade", "Editor", "--web", web->Url("pk"), "--yes"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("qel upgrade: Editor: abgebrochen"), std::string::npos) << r.err;
    EXPECT_FALSE(qeltest::Exists(done));  // the started installer still runs
    qeltest::WriteFile(release, "los\n");
    ASSERT_TRUE(qeltest::WaitUntil([&] { return qeltest::Exists(done); }));
    EXPECT_EQ(qeltest::ReadFile(done), "0\n");
    EXPECT_EQ(Registered("Editor"), "2.0");
    // Only the first package of the plan (2.0, then 2.1) was started.
    const std::vector<std::string> lines = Lines(qeltest::ReadFile(started));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("2.0"), std::string::npos) << lines[0];
}

TEST_F(ManagerUpdate, FtpUpgradeReachesTheSameVersion) {
    ftptest::RealFtpServer ftp(tmp, web->www, tmp);
    auto r = Qel({"upgrade", "Editor", "--ftp", "127.0.0.1/pk", "--port", std::to_string(ftp.Port()), "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Registered("Editor"), "2.1");
    EXPECT_EQ(Installed("Editor"), "Editor 2.1");
}

TEST_F(ManagerUpdate, ADamagedDownloadIsNotRunAndEndsThePlan) {
    // The update is replaced on the server after the index was made: cut short.
    const std::string upd = qeltest::ReadFile(pk + "/2.1/Editor_Update.pak.exe");
    qeltest::WriteFile(pk + "/2.1/Editor_Update.pak.exe", upd.substr(0, upd.size() - 40));
    auto r = Qel({"upgrade", "Editor", "--web", web->Url("pk"), "--yes"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Editor_Update.pak.exe stimmt nicht mit dem Package-Index überein"), std::string::npos) << r.err;
    EXPECT_EQ(Registered("Editor"), "2.0");
    EXPECT_TRUE(fs::exists(DownloadDir() + "/2.1/Editor_Update.pak.exe.damaged"));
    EXPECT_FALSE(fs::exists(DownloadDir() + "/2.1/Editor_Update.pak.exe"));
}

TEST_F(ManagerUpdate, ALibraryPlanGoesToSelfUpdate) {
    auto r = Qel({"upgrade", "CommonQELTools", "--web", web->Url("pk"), "--yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string cfg = qeltest::ReadFile(root + "/drive_c/Windows/Temp/SelfUpdate.cfg");
    EXPECT_EQ(cfg, "C:\\Windows\\Temp\\QEL Downloads\\http__127.0.0.1" + std::to_string(web->port) +
                       "_pk\\lib/CommonQELTools.pak.exe\r\n");
    // SelfUpdate installs its list after qel has ended.
    qeltest::WaitUntil([&] { return !Registered("CommonQELTools").empty(); });
    EXPECT_EQ(Registered("CommonQELTools"), "9.0");
    EXPECT_EQ(Installed("CommonQELTools"), "CommonQELTools 9.0");
}

TEST_F(ManagerUpdate, InstallAndUninstallStatuses) {
    const std::string url = web->Url("pk");
    auto dry = Qel({"install", "editor", "--web", url, "--dry-run"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, url + "/2.0/Editor.pak.exe\tWeb\n");
    EXPECT_EQ(Qel({"install", "Nichts", "--web", url}).status, 1);
    auto lib = Qel({"uninstall", "CommonQELTools"});
    EXPECT_EQ(lib.status, 2);
    EXPECT_NE(lib.err.find("Dieses Package kann nicht deinstalliert werden, da es für alle QEL Programme benötigt wird."),
              std::string::npos)
        << lib.err;
    EXPECT_EQ(Qel({"uninstall", "Nichts"}).status, 1);
    ASSERT_EQ(Qel({"reg", "add", "HKLM\\Software\\QEL\\RegisteredPackages\\Ohne", "/v", "TargetPath", "/d", "C:\\Apps\\Ohne",
                   "/f"})
                  .status,
              0);
    auto none = Qel({"uninstall", "Ohne"});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("Uninstall-Datei in der Registry nicht (korrekt) eingetragen"), std::string::npos) << none.err;
    auto un = Qel({"uninstall", "Editor", "--yes"});
    EXPECT_EQ(un.status, 0) << un.err;
    EXPECT_EQ(Registered("Editor"), "");
}

TEST_F(ManagerUpdate, UpdateModeEndsWithTheStatusOfTheManagersUpdate) {
    // The search dialog is answered with the web server; the rest as each case says.
    const std::string search = "^Suchen nach Updates => ok;RadioGroup1=0;Edit1=" + web->Url("pk") + "\n";
    struct Case {
        std::string package, rules;
        int status;
        std::string version;
    };
    for (const Case& c : {Case{"Nichts.pak.exe", search, 2, "1.0"},
                          Case{"Editor.pak.exe", search + "^Update von => cancel\n", 1, "1.0"},
                          Case{"Editor.pak.exe", search, 0, "2.1"}}) {
        qeltest::WriteFile(tmp + "/answers.txt", c.rules);
        std::vector<std::string> env = Env();
        env.push_back("QEL_ANSWERS=" + tmp + "/answers.txt");
        auto r = qeltest::Run("QELInstaller", {"/Update:" + c.package, "/ForceComplSearch"}, env);
        EXPECT_EQ(r.status, c.status) << c.package << "\n" << r.err;
        EXPECT_EQ(Registered("Editor"), c.version);
    }
}

TEST_F(ManagerUpdate, SearchMergesSeveralSourcesInTheOrderGiven) {
    // Here: the full package 2.0 in a folder of this computer; on the server: everything.
    fs::create_directories(tmp + "/here");
    fs::copy_file(pk + "/2.0/Editor.pak.exe", tmp + "/here/Editor.pak.exe");
    auto r = Qel({"search", "--local", tmp + "/here", "--web", web->Url("pk")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> found;
    for (const std::string& l : Lines(r.out)) {
        if (l.empty()) break;
        found.push_back(l.substr(0, l.find('\t', l.find('\t') + 1)) + (l.find(web->Url("pk")) != std::string::npos ? " web" : " here"));
    }
    // The full package 2.0 found here first keeps its row against the server's copy; the
    // server's updates join it (the two 1.2 updates cover different ranges).
    EXPECT_EQ(found, (std::vector<std::string>{"Editor\t2.0 here", "Editor\t1.2 web", "Editor\t1.2 web", "Editor\t2.1 web",
                                               "CommonQELTools\t9.0 web"}))
        << r.out;
    EXPECT_EQ(Qel({"search", "--workgroup", "X"}).status, 2);
}

TEST_F(ManagerUpdate, PartialFileQuestionAnsweredByRules) {
    const std::string full = qeltest::ReadFile(pk + "/2.0/Editor.pak.exe");
    std::string partial = full.substr(0, full.size() / 2);
    partial[0] = 'X';  // differs before the compared overlap: only a whole download mends it
    struct Case {
        std::string answer;
        int status;
        std::string version;
    };
    for (const Case& c : {Case{"Abbrechen", 1, "1.0"}, Case{"Nein", 0, "2.1"}}) {
        fs::create_directories(DownloadDir() + "/2.0");
        qeltest::WriteFile(DownloadDir() + "/2.0/Editor.pak.exe", partial);
        qeltest::WriteFile(tmp + "/answers.txt", "teilweise downgeloadet => " + c.answer + "\n");
        std::vector<std::string> env = Env();
        env.push_back("QEL_ANSWERS=" + tmp + "/answers.txt");
        auto r = qeltest::Run("qel", {"upgrade", "Editor", "--web", web->Url("pk")}, env);
        EXPECT_EQ(r.status, c.status) << c.answer << "\n" << r.err;
        EXPECT_EQ(Registered("Editor"), c.version) << c.answer;
        if (c.status == 1) {
            EXPECT_TRUE(qeltest::ReadFile(DownloadDir() + "/2.0/Editor.pak.exe") == partial);
        }
    }
}

}  // namespace
