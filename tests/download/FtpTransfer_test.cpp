// The FTP transfer of the download component against pyftpdlib and, for the misbehaviours a real
// server does not show on request, against the scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "download/Download.h"
#include "download/FtpCli.h"
#include "download/FtpTestServers.h"
#include "platform/Application.h"

using namespace qel;
using ftptest::Pattern;

namespace {

class FtpTransferTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        pub = tmp + "/pub";
        ::mkdir(pub.c_str(), 0755);
        ::mkdir((pub + "/sub").c_str(), 0755);
        ::mkdir((tmp + "/home").c_str(), 0755);
        data = Pattern(200000);
        qeltest::WriteFile(pub + "/sub/file.bin", data);
        qeltest::WriteFile(pub + "/file.bin", data);
        qeltest::WriteFile(tmp + "/home/mine.bin", data.substr(0, 5000));
        dl = std::make_unique<TDownload>();
        dl->SetWaitUntilResume(0);
        dl->SetLogDetails(ldDebug);
        // Each line with the mark of its type ("!" error, " " default, "D" debug) in front.
        dl->OnLog = [this](TDownloadThread*, TLogType t, const std::string& m) { log.push_back(LogTypeS[t] + m); };
        dl->OnStatusChanged = [this](TDownloadThread* w) {
            TDownloadStatus s = w->Status();
            waits += s == dsWaiting && lastStatus != dsWaiting;  // entries into a retry wait
            lastStatus = s;
        };
        dl->OnThreadTerminated = [this](TDownloadThread* w) {
            returnValue = w->ReturnValue();
            status = w->Status();
            memData = w->MemoryStream ? w->MemoryStream->DataString() : std::string();
        };
    }
    void TearDown() override {
        dl.reset();
        TFtpClient::DefaultTimeout = 15;
        ScratchPrefix::TearDown();
    }
    void Fetch(const std::string& url, const std::string& local) {
        dl->DownloadAsync(url, local);
        auto end = platform::GetTickCount64() + 120000;
        platform::Application().RunNestedLoop(
            [&] { return dl->ThreadCount() == 0 || platform::GetTickCount64() > end; });
        ASSERT_EQ(dl->ThreadCount(), 0) << "download still running";
    }
    bool Logged(const std::string& needle) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    }
    std::string Url(int port, const std::string& path) {
        return "ftp://127.0.0.1:" + std::to_string(port) + "/" + path;
    }

    std::string pub, data, memData;
    std::unique_ptr<TDownload> dl;
    std::vector<std::string> log;
    int waits = 0, returnValue = -1;
    TDownloadStatus status = dsConnecting, lastStatus = dsConnecting;
};

}  // namespace

TEST_F(FtpTransferTest, AnonymousAndNamedDownloadsFromARealServer) {
    ftptest::RealFtpServer server(tmp, pub, tmp + "/home");
    struct Case {
        std::string path, local;
        bool cwd;
        std::string expected;
    } cases[] = {
        {"sub/file.bin", "a.bin", true, data},
        {"file.bin", "b.bin", false, data},
        {"mine.bin", "c.bin", false, data.substr(0, 5000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        log.clear();
        std::string url = Url(server.Port(), c.path);
        if (c.local == "c.bin") url = "ftp://tester:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/mine.bin";
        Fetch(url, tmp + "/" + c.local);
        EXPECT_EQ(returnValue, 1);
        EXPECT_EQ(status, dsFinished);
        EXPECT_TRUE(qeltest::ReadFile(tmp + "/" + c.local) == c.expected);
        EXPECT_FALSE(qeltest::Exists(tmp + "/" + c.local + ".dl"));
        EXPECT_EQ(Logged("Wechsle in Ordner"), c.cwd);
        EXPECT_EQ(Logged("Anonymous-Einlogen in FTP-Server 127.0.0.1"), c.local != "c.bin");
        EXPECT_TRUE(Logged("> PASS ***"));
        EXPECT_FALSE(Logged("s3cret"));
        EXPECT_FALSE(Logged("qel-download@localhost"));
    }
}

TEST_F(FtpTransferTest, ResumeComparesTheOverlapAndSetsAsideAMismatch) {
    ftptest::RealFtpServer server(tmp, pub, tmp + "/home");
    dl->SetAppendIfFileExists(true);
    // A partial target that matches: fetched from 100000 - 4096 on, the overlap compared.
    qeltest::WriteFile(tmp + "/r.bin.dl", data.substr(0, 100000));
    Fetch(Url(server.Port(), "sub/file.bin"), tmp + "/r.bin");
    EXPECT_EQ(returnValue, 1);
    EXPECT_TRUE(qeltest::ReadFile(tmp + "/r.bin") == data);
    EXPECT_TRUE(Logged("> REST 95904"));
    EXPECT_FALSE(Logged("Originaldaten"));

    // One that does not: set aside as .backup, fetched anew.
    const std::string other = Pattern(100000, 7);
    qeltest::WriteFile(tmp + "/m.bin.dl", other);
    log.clear();
    Fetch(Url(server.Port(), "sub/file.bin"), tmp + "/m.bin");
    EXPECT_EQ(returnValue, 1);
    EXPECT_TRUE(Logged("Originaldaten stimmen nicht mit neuen Daten überein. Erstelle Backup und starte von vorne."));
    EXPECT_TRUE(qeltest::ReadFile(tmp + "/m.bin") == data);
    EXPECT_TRUE(qeltest::ReadFile(tmp + "/m.bin.dl.backup") == other);

    // One that is whole already: nothing fetched, renamed to its final name.
    qeltest::WriteFile(tmp + "/w.bin.dl", data);
    log.clear();
    Fetch(Url(server.Port(), "sub/file.bin"), tmp + "/w.bin");
    EXPECT_EQ(returnValue, 1);
    EXPECT_EQ(status, dsFinished);
    EXPECT_TRUE(Logged("!Die Datei wurde bereits komplett gedownloadet"));
    EXPECT_FALSE(Logged("> RETR"));
    EXPECT_TRUE(qeltest::ReadFile(tmp + "/w.bin") == data);
    EXPECT_FALSE(qeltest::Exists(tmp + "/w.bin.dl"));

    // One longer than the server's file is not its beginning: set aside, fetched anew.
    qeltest::WriteFile(tmp + "/l.bin.dl", data + "mehr");
    Fetch(Url(server.Port(), "sub/file.bin"), tmp + "/l.bin");
    EXPECT_EQ(returnValue, 1);
    EXPECT_TRUE(qeltest::ReadFile(tmp + "/l.bin") == data);
    EXPECT_TRUE(qeltest::ReadFile(tmp + "/l.bin.dl.backup") == data + "mehr");
}

TEST_F(FtpTransferTest, LogInRules) {
    struct Case {
        const char* name;
        std::string config;
        int returnValue;
        std::vector<std::string> passwords;  // PASS lines the server saw
        const char* logged;
    } cases[] = {
        {"530 to every anonymous password", R"("replies": {"PASS": [["530 No"]]}, "repeat": ["PASS"])", 0,
         {"PASS qel-download@localhost", "PASS anonymous", "PASS qel-download@localhost"},
         "Anonymous Account zum FTP-Server gestattet, aber funktioniert nicht"},
        {"503 to USER", R"("replies": {"USER": [["503 Already logged in"]]})", 1, {}, nullptr},
        {"421 once", R"("replies": {"USER": [["421 Too many users"]]})", 1,
         {"PASS qel-download@localhost"},
         "Anonymous Account zum FTP-Server nicht gestattet oder zu viele Verbindungen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        waits = 0;
        std::string dir = qeltest::MakeTempDir();
        ftptest::ScriptedFtpServer server(dir, pub, c.config);
        Fetch(Url(server.Port(), "file.bin"), tmp + "/login.bin");
        EXPECT_EQ(returnValue, c.returnValue);
        std::vector<std::string> pass;
        for (auto& cmd : server.Commands())
            if (cmd.rfind("PASS", 0) == 0) pass.push_back(cmd);
        EXPECT_EQ(pass, c.passwords);
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged));
        }
        if (c.returnValue == 0) {
            EXPECT_EQ(waits, 2);  // a wait before the second and third try only
        }
    }
}

TEST_F(FtpTransferTest, ServerFaultsAreRetriedUntilTheFileIsComplete) {
    TFtpClient::DefaultTimeout = 2;
    struct Case {
        const char* name;
        std::string config;
        std::string logged;  // with the mark of its type; {local} stands for the target
        bool passive;        // the retrieval went on in passive mode
        const char* command; // a command the server must have seen
        bool memory = false;
    } cases[] = {
        {"SIZE refused once", R"("replies": {"SIZE": [["550 Not now"]]})",
         "!Kann die Größe von file.bin nicht ermitteln: 550 Not now", false, nullptr},
        {"silent once", R"("replies": {"SIZE": ["silent"]})",
         "!Kann die Größe von file.bin nicht ermitteln: 426 Timeout", false, nullptr},
        {"CWD refused once", R"("replies": {"CWD": [["550 Not now"]]})",
         "!CWD fehlgeschlagen: Kann nicht in Ordner sub/ wechseln: 550 Not now", false, nullptr},
        {"log-in refused once", R"("replies": {"PASS": [["500 Try again"]]})",
         "!Fehler beim Einlogen in FTP-Server 127.0.0.1: 500 Try again", false, nullptr},
        {"retrieval refused once", R"("replies": {"RETR": [["550 Busy"]]})",
         "!Fehler beim Übertragen von Daten: 550 Busy", false, nullptr},
        {"data connection closed early", R"("truncate_first": 50000)",
         "!Die Datei {local} konnte nicht komplett gedownloadet werden", false, "REST 45904"},
        {"data connection closed early, into memory", R"("truncate_first": 50000)",
         "!Die Datei konnte nicht komplett gedownloadet werden", false, "REST 45904", true},
        {"data that differs from the partial file, into memory", R"("truncate_first": 50000, "garble_first": true)",
         "!Originaldaten stimmen nicht mit neuen Daten überein. Starte von vorne.", false, "REST 45904", true},
        {"data connection up, then silence", R"("port_connect": true, "replies": {"RETR": [["125 Open"]]})",
         "!Fehler beim Übertragen von Daten: 426 Timeout", false, nullptr},
        // Active mode that cannot work: the same retrieval in passive mode.
        {"PORT refused", R"("replies": {"PORT": [["500 PORT not allowed"]]}, "repeat": ["PORT"])",
         " Aktiver FTP-Modus nicht möglich, versuche passiven Modus", true, "EPSV"},
        {"retrieval answered 425", R"("replies": {"RETR": [["425 Cannot open data connection"]]})",
         " Aktiver FTP-Modus nicht möglich, versuche passiven Modus", true, "EPSV"},
        {"data connection never made", R"("replies": {"RETR": [["150 Opening"]]})",
         " Aktiver FTP-Modus nicht möglich, versuche passiven Modus", true, "EPSV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::string dir = qeltest::MakeTempDir();
        ftptest::ScriptedFtpServer server(dir, pub, c.config);
        std::string local = c.memory ? std::string("-ms-") : dir + "/out.bin";
        Fetch(Url(server.Port(), "sub/file.bin"), local);
        EXPECT_EQ(returnValue, 1);
        EXPECT_EQ(status, dsFinished);
        EXPECT_TRUE((c.memory ? memData : qeltest::ReadFile(local)) == data);
        std::string logged = c.logged;
        if (size_t at = logged.find("{local}"); at != std::string::npos) logged.replace(at, 7, local);
        EXPECT_TRUE(Logged(logged)) << logged;
        auto cmds = server.Commands();
        if (c.command) {
            EXPECT_NE(std::find(cmds.begin(), cmds.end(), c.command), cmds.end());
        }
        EXPECT_EQ(std::find(cmds.begin(), cmds.end(), "EPSV") != cmds.end(), c.passive);
    }
}

TEST_F(FtpTransferTest, AQueryIsAScriptAndIsNotFetched) {
    Fetch("ftp://127.0.0.1:1/file.bin?x=1", tmp + "/q.bin");
    EXPECT_EQ(returnValue, 0);
    EXPECT_TRUE(Logged("Bei der downzuloadenden Datei handelt es sich um ein Script, welches im FTP-Modus "
                       "nicht ausgeführt werden kann"));
    EXPECT_EQ(waits, 0);
    EXPECT_FALSE(qeltest::Exists(tmp + "/q.bin.dl"));
}

TEST_F(FtpTransferTest, DownloadsThatCannotSucceedEndWhenTheRetriesRunOut) {
    TFtpClient::DefaultTimeout = 1;
    dl->SetMaxRetries(3);
    int closedPort;
    {
        ftptest::ScriptedFtpServer gone(tmp, pub, "");
        closedPort = gone.Port();
    }
    ftptest::ScriptedFtpServer typeSilent(tmp, pub, R"("replies": {"TYPE": ["silent"]}, "repeat": ["TYPE"])");
    struct Case {
        int port;
        const char* logged;
    } cases[] = {
        {closedPort, "!Kann keine Verbindung zum FTP-Server 127.0.0.1 aufbauen: 500 Connection refused (Winsock error #10061)"},
        {typeSilent.Port(), "!Kann die Größe von file.bin nicht ermitteln: 426 Timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        log.clear();
        waits = 0;
        Fetch(Url(c.port, "file.bin"), tmp + "/never.bin");
        EXPECT_EQ(returnValue, 0);
        EXPECT_EQ(status, dsCanceled);
        EXPECT_EQ(waits, 2);
        EXPECT_TRUE(Logged(c.logged));
    }
}

TEST_F(FtpTransferTest, QelDownloadFetchesFtpAddresses) {
    ftptest::RealFtpServer server(tmp, pub, tmp + "/home");
    const std::string port = std::to_string(server.Port());
    const std::string host = "ftp://127.0.0.1:" + port + "/";
    auto anon = qeltest::Run("qel", {"download", "-q", host + "sub/file.bin", tmp + "/q1.bin"});
    EXPECT_EQ(anon.status, 0) << anon.err;
    EXPECT_TRUE(anon.err.empty()) << anon.err;
    EXPECT_TRUE(qeltest::ReadFile(tmp + "/q1.bin") == data);

    auto asked = qeltest::Run("qel", {"download", "--user", "tester", "--password", "s3cret", host + "mine.bin", tmp + "/q4.bin"});
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_TRUE(qeltest::ReadFile(tmp + "/q4.bin") == data.substr(0, 5000));

    qeltest::WriteFile(tmp + "/q5.bin.part", data.substr(0, 100000));
    auto resumed = qeltest::Run("qel", {"download", "--resume", "--extension", ".part", "--log-details", "3",
                                        host + "sub/file.bin", tmp + "/q5.bin"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(qeltest::ReadFile(tmp + "/q5.bin") == data);
    EXPECT_FALSE(qeltest::Exists(tmp + "/q5.bin.part"));
    EXPECT_NE(resumed.err.find("> REST 95904"), std::string::npos) << resumed.err;

    // Several files at once, in passive mode from the start.
    auto many = qeltest::Run("qel", {"download", "--passive", "--parallel", "2", "--log-details", "3", "-d", tmp + "/many",
                                     host + "sub/file.bin", host + "file.bin", "ftp://tester:s3cret@127.0.0.1:" + port + "/mine.bin"});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_TRUE(qeltest::ReadFile(tmp + "/many/file.bin") == data);
    EXPECT_TRUE(qeltest::ReadFile(tmp + "/many/mine.bin") == data.substr(0, 5000));
    EXPECT_NE(many.err.find("> EPSV"), std::string::npos) << many.err;
    EXPECT_EQ(many.err.find("> PORT"), std::string::npos) << many.err;

    auto named = qeltest::Run("qel", {"download", "ftp://tester:s3cret@127.0.0.1:" + port + "/mine.bin", "-ms-"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(named.out == data.substr(0, 5000));

    auto missing = qeltest::Run("qel", {"download", "--retries", "2", "--wait", "0",
                                        "ftp://127.0.0.1:" + port + "/nothing.bin", tmp + "/q3.bin"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("Kann die Größe von nothing.bin nicht ermitteln: 550"), std::string::npos)
        << missing.err;
}

TEST_F(FtpTransferTest, RefusedNamedLogInAsksForOtherCredentials) {
    ftptest::ScriptedFtpServer server(tmp, pub, R"("replies": {"PASS": [["530 Login incorrect"]]})");
    std::vector<std::pair<std::string, std::string>> asked;
    dl->OnWrongPassword = [&](TDownloadThread*, std::string& user, std::string& password, bool&) {
        asked.emplace_back(user, password);
        password = "better";
    };
    Fetch("ftp://joe:guess@127.0.0.1:" + std::to_string(server.Port()) + "/file.bin", tmp + "/w.bin");
    EXPECT_EQ(returnValue, 1);
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"joe", "guess"}}));
    std::vector<std::string> pass;
    for (auto& cmd : server.Commands())
        if (cmd.rfind("PASS", 0) == 0) pass.push_back(cmd);
    EXPECT_EQ(pass, (std::vector<std::string>{"PASS guess", "PASS better"}));
}

TEST_F(FtpTransferTest, StopDuringTheRetrievalEndsIt) {
    ftptest::ScriptedFtpServer server(tmp, pub, R"("chunk": 2048, "chunk_delay": 0.05)");
    dl->OnProgress = [](TDownloadThread* w, uint32_t, const std::string&, uint64_t, uint64_t, uint32_t,
                        uint32_t, bool&) { w->Stop(); };
    Fetch(Url(server.Port(), "file.bin"), tmp + "/s.bin");
    EXPECT_EQ(returnValue, 0);
    EXPECT_EQ(status, dsCanceled);
    EXPECT_TRUE(Logged("Abbruch durch Benutzer"));
    EXPECT_FALSE(qeltest::Exists(tmp + "/s.bin"));
    EXPECT_LT(qeltest::ReadFile(tmp + "/s.bin.dl").size(), data.size());  // the partial file stays
}

TEST_F(FtpTransferTest, StopEndsAWaitForASilentServer) {
    TFtpClient::DefaultTimeout = 0;  // the client alone would wait for ever
    ftptest::ScriptedFtpServer server(tmp, pub, R"("replies": {"SIZE": ["silent"]})");
    dl->OnLog = [this](TDownloadThread* w, TLogType, const std::string& m) {
        log.push_back(m);
        if (m == "Ermittle Dateigröße") w->Stop();
    };
    Fetch(Url(server.Port(), "file.bin"), tmp + "/silent.bin");
    EXPECT_EQ(status, dsCanceled);
    EXPECT_EQ(returnValue, 0);
}

// With ReuseFtpSessions, the next download from the same server and folder goes on in the session
// the last one left open; a kept session the server has closed is replaced without a retry wait.
TEST_F(FtpTransferTest, KeptSessionsServeTheNextDownloads) {
    dl->SetReuseFtpSessions(true);
    ftptest::ScriptedFtpServer server(tmp, pub, R"("replies": {"SIZE": [["213 200000"], ["213 200000"], "close"]})");
    for (const char* name : {"k1.bin", "k2.bin", "k3.bin"}) {
        Fetch(Url(server.Port(), "sub/file.bin"), tmp + "/" + name);
        EXPECT_EQ(returnValue, 1) << name;
        EXPECT_TRUE(qeltest::ReadFile(tmp + "/" + name) == data) << name;
    }
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("Verwende bestehende Verbindung") != std::string::npos; }),
              2);
    const auto cmds = server.Commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "USER anonymous"), 2);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "RETR file.bin"), 3);

    // A session that fell back to passive mode stays passive for the next download.
    ftptest::ScriptedFtpServer noPort(qeltest::MakeTempDir(), pub, R"("replies": {"PORT": [["500 PORT not allowed"]]}, "repeat": ["PORT"])");
    for (const char* name : {"p1.bin", "p2.bin"}) {
        Fetch(Url(noPort.Port(), "sub/file.bin"), tmp + "/" + name);
        EXPECT_EQ(returnValue, 1) << name;
    }
    const auto noPortCmds = noPort.Commands();
    EXPECT_EQ(std::count_if(noPortCmds.begin(), noPortCmds.end(),
                            [](const std::string& c) { return c.rfind("PORT", 0) == 0; }),
              1);
}
