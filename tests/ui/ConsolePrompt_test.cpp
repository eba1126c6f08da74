// The console front-end at a terminal: QELInstaller runs in a pseudo-terminal; its forms list their
// settable controls, `?` shows the accepted answers, a refused answer says what would be accepted,
// and Enter alone takes the default button.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A program in a pseudo-terminal: what it wrote so far, and typing lines into it.
class TerminalRun {
public:
    explicit TerminalRun(const std::vector<std::string>& argv) {
        pid = ::forkpty(&fd, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::setenv("QEL_UI", "console", 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~TerminalRun() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) ::close(fd);
    }

    // Reads until `text` appears after position `from` (or the program ends; the guard of a minute
    // only keeps a broken run from hanging). Returns the position after it, or npos.
    size_t WaitFor(const std::string& text, size_t from) {
        for (int rounds = 0; rounds < 600; ++rounds) {
            const size_t at = out.find(text, from);
            if (at != std::string::npos) return at + text.size();
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[4096];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                out.append(buf, size_t(n));
            }
        }
        return std::string::npos;
    }
    void Type(const std::string& line) {
        const std::string s = line + "\n";
        ASSERT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size()));
    }
    int Status() {
        std::string rest;
        WaitFor("\x01never\x01", out.size());  // drains the output until the program closes it
        int st = 0;
        ::waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    std::string out;

private:
    pid_t pid = -1;
    int fd = -1;
};

class ConsolePrompt : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
        qeltest::WriteFile(tmp + "/a.txt", "a\n");
        qeltest::WriteFile(tmp + "/Demo.ini",
                           "[General]\nName=Demo\nTargetDir=%PD%Demo\nLinkDir=%GD%Demo\n[Extended]\nDoSleep=0\n"
                           "[FilesToCopy]\nCount=1\nTarget0=a.txt\nSource0=a.txt\n");
        package = tmp + "/Demo.pak.exe";
        ASSERT_EQ(qeltest::Run("qel", {"pack", tmp + "/Demo.ini", "-o", package}).status, 0);
    }
    std::string package;
};

TEST_F(ConsolePrompt, FormsExplainThemselvesAndEnterTakesTheDefault) {
    TerminalRun run({qeltest::BinDir() + "/QELInstaller", package});
    // The folder dialog: its settable controls with the proposed folder, then the prompt.
    size_t at = run.WaitFor("DirectoryListBox1 (Ordner): C:\\Program Files\\Demo", 0);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("CheckBox1 (Kontrollkästchen"), std::string::npos) << run.out;
    at = run.WaitFor("Enter = OK): ", at);
    ASSERT_NE(at, std::string::npos) << run.out;

    run.Type("?");
    at = run.WaitFor("Enter allein: OK", at);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("DirectoryListBox1=Ordner", at), std::string::npos) << run.out.substr(at);

    run.Type("vielleicht");
    at = run.WaitFor("Nicht angenommen: Unbekannte Antwort \"vielleicht\".", at);
    ASSERT_NE(at, std::string::npos) << run.out;
    at = run.WaitFor("Mögliche Antworten: ein Button: OK | Abbrechen", at);
    ASSERT_NE(at, std::string::npos) << run.out;

    // Enter takes OK here and in the final box.
    for (const char* next : {"Enter = OK): ", "[Hinweis] Die Installation wurde erfolgreich abgeschlossen."}) {
        at = run.WaitFor(next, at);
        ASSERT_NE(at, std::string::npos) << run.out;
        run.Type("");
    }
    EXPECT_EQ(run.Status(), 0) << run.out;
    EXPECT_EQ(qeltest::ReadFile(root + "/drive_c/Program Files/Demo/a.txt"), "a\n");
}

TEST_F(ConsolePrompt, VersionDialogListsItsChoices) {
    ASSERT_EQ(qeltest::Run("QELInstaller", {package, "/TargetDir:C:\\Demo", "/LinkDir:C:\\Demo"}).status, 0);
    TerminalRun run({qeltest::BinDir() + "/QELInstaller", package, "/TargetDir:C:\\Demo", "/LinkDir:C:\\Demo"});
    size_t at = run.WaitFor("RadioGroup1 (Auswahl \"Sie haben nun folgende Möglichkeiten:\")", 0);
    ASSERT_NE(at, std::string::npos) << run.out;
    for (const char* item : {"      0 = ", "      1 = ", "      2 = "}) {
        at = run.WaitFor(item, at);
        EXPECT_NE(at, std::string::npos) << item << "\n" << run.out;
    }
    at = run.WaitFor("): ", at);
    ASSERT_NE(at, std::string::npos) << run.out;
    run.Type("abbrechen");
    EXPECT_EQ(run.Status(), 1) << run.out;
}

TEST(CommandLineHelp, ListsEverySwitch) {
    auto r = qeltest::Run("QELInstaller", {"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* sw : {"/TargetDir:", "/LinkDir:", "/Backup:", "/AutoUpdate", "/Update:", "/FastSearch",
                           "/ExpectedQELVersion:", "/NoVCLCheck", "/hd:", "/DontHide", "/DontShowAPWindow", "/apnf",
                           "/acrc32", "/age", "/anvu", "/aou1", "/aou2", "/nou", "/cou", "/you", "/nfnf", "/yfnf",
                           "/nbf", "/ybf", "/nmf", "/ymf", "/nckf", "/yckf", "/ncvf", "/ycvf", "/nfle1", "/yfle1",
                           "/nfle2", "/yfle2", "/nfle3", "/yfle3", "/nfle4", "/yfle4"})
        EXPECT_NE(r.out.find(std::string(sw)), std::string::npos) << sw;
    r = qeltest::Run("QELUninstaller", {"/?"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("/AutoUninstall"), std::string::npos) << r.out;
}

}  // namespace
