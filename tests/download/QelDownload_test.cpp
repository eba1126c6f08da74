// `qel download` run as a program against nginx on loopback: exit statuses, the log lines it
// prints without a terminal, the progress line on a terminal, standard output as target,
// several files at once, and Ctrl-C.
#include <gtest/gtest.h>

#include <errno.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <sstream>

#include "download/HttpServers.h"

using dltest::Pattern;

namespace {

// Gives -1 when stat fails, so a poll for a size above zero stays false until the file exists and
// holds at least one byte.
long long FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// The servers are shared by every test of the suite: they are started once in SetUpTestSuite, kept
// in static pointers and deleted in TearDownTestSuite, while each test writes its targets under
// tmp.
class QelDownloadTest : public qeltest::ScratchPrefix {
protected:
    static void SetUpTestSuite() {
        web = new dltest::Nginx();
        bad = new dltest::Misbehaving();
        web->Put("protected/secret.bin", Pattern(5000));
        web->Put("files/data.bin", Pattern(200000));
        for (int i = 0; i < 6; ++i) web->Put("many/f" + std::to_string(i) + ".bin", Pattern(65536 + i));
        // At the 200 KiB/s limit of /slow/ this file needs about 4000000 / 204800 ≈ 19.5 s, so the
        // interrupt test can stop it mid-way; files/big.bin holds the same bytes without the
        // limit, for the resume.
        web->Put("slow/big.bin", Pattern(4000000));
        // 600000 bytes are 585.9 KB (600000 / 1024 = 585.94), the total the progress test expects;
        // at 200 KiB/s it takes about three seconds, long enough for several redraws.
        web->Put("slow/mid.bin", Pattern(600000));
        web->Put("files/big.bin", Pattern(4000000));
    }
    static void TearDownTestSuite() {
        delete web;
        delete bad;
    }
    static dltest::Nginx* web;
    static dltest::Misbehaving* bad;
};
dltest::Nginx* QelDownloadTest::web = nullptr;
dltest::Misbehaving* QelDownloadTest::bad = nullptr;

TEST_F(QelDownloadTest, ExitStatusesAndLogLinesWithoutATerminal) {
    // Without a terminal the log lines go to standard error, which is where the request line is
    // looked for.
    auto ok = qeltest::Run("qel", {"download", web->Url("files/data.bin"), tmp + "/d.bin"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(qeltest::ReadFile(tmp + "/d.bin"), Pattern(200000));
    EXPECT_NE(ok.err.find("  Sende Aufforderung zum Download..."), std::string::npos) << ok.err;

    // --retries 2 with --wait 0 keeps the failing case quick; a 404 must end with status 2 and a
    // message that names the URL.
    auto missing = qeltest::Run("qel", {"download", "--retries", "2", "--wait", "0",
                                        web->Url("files/missing.bin"), tmp + "/m.bin"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("qel download: " + web->Url("files/missing.bin") +
                               ": Kann die Datei nicht finden bzw. downloaden: 404 Not Found"),
              std::string::npos)
        << missing.err;

    // With -q and the target "-ms-", all the data is expected on standard output and nothing at
    // all on standard error.
    auto quiet = qeltest::Run("qel", {"download", "-q", web->Url("files/data.bin"), "-ms-"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, Pattern(200000));
    EXPECT_EQ(quiet.err, "");

    // A non-numeric --parallel value is refused with status 2 before anything is fetched.
    auto bad = qeltest::Run("qel", {"download", "--parallel", "x", web->Url("files/data.bin")});
    EXPECT_EQ(bad.status, 2);
}

TEST_F(QelDownloadTest, OptionsReachTheComponent) {
    // The proxy forwards to the plain port, so the --proxy case below, whose URL names port 1
    // where nothing listens, can only succeed through it.
    const std::string proxy = "127.0.0.1:" + std::to_string(web->proxyPort);
    const struct {
        const char* what;
        std::vector<std::string> args;  // before URL and LOCAL
        std::string url, local;         // LOCAL relative to tmp
        int status;
        std::string err;                      // expected on standard error ("" none at all)
        std::string file, content;            // a file left in tmp and its contents
    } cases[] = {
        {"--extension names the partial file", {"--extension", ".part", "--retries", "1"},
         web->Url("files/missing.bin"), "x.bin", 2, "404 Not Found", "x.bin.part", ""},
        {"--user and --password", {"--user", "qel", "--password", "geheim"},
         web->Url("protected/secret.bin"), "s.bin", 0, "Sende Aufforderung", "s.bin", Pattern(5000)},
        {"refused credentials", {"--user", "qel", "--password", "falsch"}, web->Url("protected/secret.bin"),
         "r.bin", 2, ": Benutzername oder Kennwort abgelehnt", "r.bin.dl", ""},
        {"--proxy", {"--proxy", proxy}, "http://127.0.0.1:1/files/data.bin", "p.bin", 0, "Sende", "p.bin",
         Pattern(200000)},
        {"--timeout gives a silent server up", {"--timeout", "1000"}, bad->Url("silent/t.bin"), "t.bin", 2,
         ": Keine Antwort seit 1000 ms", "t.bin.dl", ""},
        {"--log-details 0 prints nothing", {"--log-details", "0"}, web->Url("files/data.bin"), "q.bin", 0, "",
         "q.bin", Pattern(200000)},
    };
    // Failed cases expect the partial file left behind with empty contents, named target plus
    // ".dl", or plus ".part" when --extension says so; successful ones expect the finished file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"download"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(c.url);
        args.push_back(tmp + "/" + c.local);
        auto r = qeltest::Run("qel", args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // An empty expected text demands that standard error is entirely empty, as --log-details 0
        // must give.
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        EXPECT_TRUE(qeltest::Exists(tmp + "/" + c.file)) << c.file;
        EXPECT_EQ(qeltest::ReadFile(tmp + "/" + c.file), c.content) << c.file;
    }

    // Without LOCAL the file keeps its remote name in the current folder.
    qeltest::WriteFile(tmp + "/cwd/.keep", "");
    // sh changes into tmp/cwd and then exec replaces itself with qel, so the status seen is qel's
    // own and the file lands in that folder.
    auto r = qeltest::Run("/bin/sh", {"-c", "cd '" + tmp + "/cwd' && exec '" + qeltest::BinDir() + "/qel' download -q " +
                                                web->Url("files/data.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(tmp + "/cwd/data.bin"), Pattern(200000));
}

TEST_F(QelDownloadTest, ProgressLineOnATerminalIsRedrawnInPlace) {
    std::string target = tmp + "/mid.bin";
    int master = -1;
    // forkpty gives the child a pseudo-terminal as standard output and error, which makes qel draw
    // its progress line instead of log lines.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string qel = qeltest::BinDir() + "/qel";
        execl(qel.c_str(), qel.c_str(), "download", web->Url("slow/mid.bin").c_str(), target.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    char buf[4096];
    for (;;) {  // until the program closed the terminal (EIO)
        // Reading goes on until read fails, which on Linux is EIO once the child has exited and
        // closed its side; EINTR only retries. Draining first also keeps the child from blocking
        // on a full terminal buffer before waitpid.
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) out.append(buf, size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    ::close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << out;
    EXPECT_EQ(qeltest::ReadFile(target), Pattern(600000));
    EXPECT_EQ(out.find("Sende Aufforderung"), std::string::npos) << "log lines on a terminal: " << out;

    // Each redraw starts with a carriage return; the terminal turns the final line feed into CR LF.
    ASSERT_TRUE(out.size() > 2 && out[0] == '\r' && out.compare(out.size() - 2, 2, "\r\n") == 0) << out;
    std::vector<std::string> lines;
    // The final CR LF is cut off and the rest split at each carriage return; the empty piece
    // before the leading CR is skipped, leaving one string per redraw.
    std::stringstream redraws(out.substr(0, out.size() - 2));
    for (std::string l; std::getline(redraws, l, '\r');)
        if (!l.empty()) lines.push_back(l);
    ASSERT_GE(lines.size(), 3u) << out;
    // Group 3 is the percentage, group 4 the optional speed, group 6 the optional "noch m:ss"
    // remaining time; trailing spaces are allowed after the text.
    std::regex progress(R"(mid\.bin  ([\d.]+ (B|KB)) von 585\.9 KB \((\d+) %\)(  [\d.]+ (B|KB|MB)/s(  noch \d+:\d\d)?)? *)");
    int last = -1;
    bool remainingShown = false;
    for (const std::string& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, progress)) << l;
        // The percentage must never go down from one redraw to the next.
        int percent = std::stoi(m[3]);
        EXPECT_GE(percent, last) << l;
        last = percent;
        remainingShown |= m[6].matched;
    }
    // rfind at position 0 only matches at the start, so this is a prefix test on the last redraw.
    EXPECT_EQ(lines.back().rfind("mid.bin  585.9 KB von 585.9 KB (100 %)", 0), 0u) << lines.back();
    EXPECT_TRUE(remainingShown) << out;
}

TEST_F(QelDownloadTest, SeveralFilesIntoAFolder) {
    // Six files, at most three at a time, go into tmp/many; each keeps its remote name there.
    std::vector<std::string> args = {"download", "-q", "--parallel", "3", "-d", tmp + "/many"};
    for (int i = 0; i < 6; ++i) args.push_back(web->Url("many/f" + std::to_string(i) + ".bin"));
    auto r = qeltest::Run("qel", args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(qeltest::ReadFile(tmp + "/many/f" + std::to_string(i) + ".bin"), Pattern(65536 + i));
}

TEST_F(QelDownloadTest, InterruptStopsAndKeepsThePartialFileForResume) {
    std::string target = tmp + "/big.bin";
    pid_t pid = fork();
    if (pid == 0) {
        std::string qel = qeltest::BinDir() + "/qel";
        execl(qel.c_str(), qel.c_str(), "download", "-q", web->Url("slow/big.bin").c_str(), target.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Waiting for bytes in the .dl file makes the SIGINT arrive mid-transfer rather than before
    // the request.
    ASSERT_TRUE(dltest::WaitUntil([&] { return FileSize(target + ".dl") > 0; }));
    // SIGINT stands for Ctrl-C: the expected result is status 1, with the shorter partial file
    // kept.
    kill(pid, SIGINT);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    ASSERT_TRUE(qeltest::Exists(target + ".dl"));
    EXPECT_LT(qeltest::ReadFile(target + ".dl").size(), 4000000u);

    // --log-details 3 logs the request headers, so "Range:bytes=" shows that only the rest was
    // asked for; the joined file must still equal the whole pattern.
    auto r = qeltest::Run("qel", {"download", "--resume", "--log-details", "3", web->Url("files/big.bin"), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Range:bytes="), std::string::npos);
    EXPECT_EQ(qeltest::ReadFile(target), Pattern(4000000));
}

}  // namespace
