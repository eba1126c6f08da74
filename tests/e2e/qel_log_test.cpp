// `qel log` end to end: it listens on the prefix's message-displayer socket, prints what a running
// installer logs, each line with a time stamp, refuses a second viewer, and ends on Ctrl-C.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/TestSupport.h"
#include "tools/ExtMsg.h"

namespace {

class QelLog : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
    }
    void TearDown() override {
        if (viewer > 0) {
            ::kill(viewer, SIGKILL);
            ::waitpid(viewer, nullptr, 0);
        }
        ScratchPrefix::TearDown();
    }

    // Starts `qel log` with its output going to a file.
    void StartViewer() {
        out = tmp + "/log.out";
        viewer = ::fork();
        if (viewer == 0) {
            freopen(out.c_str(), "w", stdout);
            const std::string qel = qeltest::BinDir() + "/qel";
            ::execl(qel.c_str(), qel.c_str(), "log", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // Polls until `done` holds; the guard only keeps a broken run from hanging.
    template <class F>
    static bool WaitFor(F done) {
        for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }

    pid_t viewer = -1;
    std::string out;
    std::string Socket() const { return root + "/run/message-displayer"; }
};

TEST_F(QelLog, PrintsWhatAnInstallerLogsUntilCtrlC) {
    StartViewer();
    ASSERT_TRUE(WaitFor([&] { return qeltest::Exists(Socket()); }));

    // Only one viewer per prefix.
    auto second = qeltest::Run("qel", {"log"});
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("empfängt schon"), std::string::npos) << second.err;

    qeltest::WriteFile(tmp + "/a.txt", "a");
    qeltest::WriteFile(tmp + "/Tools.ini",
                       "[General]\nName=Tools\n[Extended]\nDoSleep=0\n[FilesToCopy]\nCount=1\nTarget0=a.txt\n"
                       "Source0=a.txt\n");
    ASSERT_EQ(qeltest::Run("qel", {"pack", tmp + "/Tools.ini", "-o", tmp + "/Tools.pak.exe"}).status, 0);
    auto r = qeltest::Run("QELInstaller", {tmp + "/Tools.pak.exe", "/TargetDir:C:\\Tools", "/LinkDir:C:\\Tools"});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string last = "QELInstaller Tools: Programm registrieren";
    ASSERT_TRUE(WaitFor([&] { return qeltest::ReadFile(out).find(last) != std::string::npos; }))
        << qeltest::ReadFile(out);
    const std::string text = qeltest::ReadFile(out);
    // Every line: date, time with milliseconds, two blanks, the text without Log's trailing blanks.
    const std::regex lines(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  QELInstaller Tools: [^\n]*[^ \n]\n)+$)");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
    EXPECT_LT(text.find("Das Package öffnen"), text.find("Die Maske einlesen")) << text;

    ::kill(viewer, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(viewer, &status, 0), viewer);
    viewer = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(qeltest::Exists(Socket()));
}

TEST_F(QelLog, TakesOverTheSocketOfAKilledViewer) {
    StartViewer();
    ASSERT_TRUE(WaitFor([&] { return qeltest::Exists(Socket()); }));
    ::kill(viewer, SIGKILL);
    ::waitpid(viewer, nullptr, 0);
    viewer = -1;
    ASSERT_TRUE(qeltest::Exists(Socket()));  // left behind
    StartViewer();
    // The new viewer gets what this process logs once it listens.
    ASSERT_TRUE(WaitFor([&] {
        qel::Log("Hallo Betrachter");
        return qeltest::ReadFile(out).find("  Hallo Betrachter\n") != std::string::npos;
    }));
    ::kill(viewer, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(viewer, &status, 0), viewer);
    viewer = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
