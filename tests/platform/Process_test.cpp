// Processes and the shell: real scripts started in a scratch prefix, waiting in steps, exit codes,
// program lookup, the PE runner, reaping, the Windows command-line rules and ShellExecute's codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "platform/Application.h"
#include "platform/Process.h"
#include "support/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Sets or removes an environment variable for one test.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name(name) {
        if (const char* v = getenv(name)) old = v;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (old)
            setenv(name, old->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> old;
};

// Records how it was started into the file $REC_OUT (written whole at the end).
const char* kRecorder =
    "#!/bin/sh\n"
    "{ printf '0=%s\\n' \"$0\"; printf 'pwd=%s\\n' \"$(pwd -P)\"; printf 'root=%s\\n' \"$QEL_ROOT\";\n"
    "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; } > \"$REC_OUT.tmp\"\n"
    "mv \"$REC_OUT.tmp\" \"$REC_OUT\"\n";

class ProcessTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        fs::create_directories(root + "/dosdevices");
        fs::create_directories(root + "/drive_c/Windows/System32");
        fs::create_directories(root + "/drive_c/Tools");
        fs::create_directories(root + "/drive_c/Work");
        fs::create_symlink("../drive_c", root + "/dosdevices/c:");
        fs::create_symlink("/", root + "/dosdevices/z:");
        recOut = tmp + "/record.txt";
        rec.emplace("REC_OUT", recOut.c_str());
    }
    void TearDown() override {
        rec.reset();
        ScratchPrefix::TearDown();
    }
    std::string C(const std::string& rel) { return root + "/drive_c/" + rel; }
    void WriteScript(const std::string& host, const std::string& text, mode_t mode = 0755) {
        qeltest::WriteFile(host, text);
        chmod(host.c_str(), mode);
    }
    // The record of the last started recorder, once it is complete.
    std::string Record() {
        for (int i = 0; i < 500 && !qeltest::Exists(recOut); ++i) Sleep(10);
        return qeltest::Exists(recOut) ? qeltest::ReadFile(recOut) : std::string("<no record>");
    }
    uint32_t WaitEnd(const HPROCESS& p) {
        EXPECT_EQ(WaitForSingleObject(p, 10000), WAIT_OBJECT_0);
        uint32_t code = 0;
        EXPECT_TRUE(GetExitCodeProcess(p, code));
        return code;
    }
    std::string recOut;
    std::optional<EnvGuard> rec;
};

std::string Canonical(const std::string& p) { return fs::canonical(p).string(); }

}  // namespace

TEST_F(ProcessTest, ScriptGetsWindowsArgumentsAndIsWaitedForInSteps) {
    WriteScript(C("Tools/rec.sh"), std::string(kRecorder) + "sleep 0.3\nexit 7\n");
    uint32_t err = 99;
    HPROCESS p = CreateProcess(R"("C:\Tools\rec.sh" alpha "b c" C:\x\y.txt "" \\srv\share\f)",
                               SW_SHOW, R"(C:\Work)", &err);
    ASSERT_TRUE(p) << "error " << err;
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_GT(p->ProcessId(), 0u);

    uint32_t code = 0;
    EXPECT_TRUE(GetExitCodeProcess(p, code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(p, 0), WAIT_TIMEOUT);
    int timeouts = 0;
    uint32_t w;
    while ((w = WaitForSingleObject(p, 50)) == WAIT_TIMEOUT) {
        ++timeouts;
        Application().ProcessMessages();  // what a caller does between the steps
        ASSERT_LT(timeouts, 200);
    }
    EXPECT_EQ(w, WAIT_OBJECT_0);
    EXPECT_GE(timeouts, 2);
    EXPECT_TRUE(GetExitCodeProcess(p, code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(WaitForSingleObject(p, 0), WAIT_OBJECT_0);  // stays signalled

    EXPECT_EQ(Record(), "0=" + C("Tools/rec.sh") + "\npwd=" + Canonical(C("Work")) + "\nroot=" + root +
                            "\narg=alpha\narg=b c\narg=C:\\x\\y.txt\narg=\narg=\\\\srv\\share\\f\n");
}

TEST_F(ProcessTest, ProgramIsFoundLikeWindowsFindsIt) {
    fs::create_directories(C("Program Files/My Tool"));
    // Written without the execute bit, as an install run writes files.
    WriteScript(C("Program Files/My Tool/run.exe"), kRecorder, 0644);

    // An unquoted path with blanks.
    HPROCESS p = CreateProcess(R"(C:\Program Files\My Tool\run.exe first)");
    ASSERT_TRUE(p) << GetLastError();
    EXPECT_EQ(WaitEnd(p), 0u);
    EXPECT_NE(Record().find("\narg=first\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(C("Program Files/My Tool/run.exe").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // Without extension ".exe" is tried; the case of the names does not matter.
    fs::remove(recOut);
    p = CreateProcess(R"(c:\program files\my tool\RUN second)");
    ASSERT_TRUE(p) << GetLastError();
    WaitEnd(p);
    EXPECT_NE(Record().find("\narg=second\n"), std::string::npos);

    // A bare name is looked for in the system folders of the prefix.
    WriteScript(C("Windows/System32/sysrec.exe"), kRecorder);
    fs::remove(recOut);
    p = CreateProcess("sysrec x");
    ASSERT_TRUE(p) << GetLastError();
    WaitEnd(p);
    EXPECT_NE(Record().find("0=" + C("Windows/System32/sysrec.exe") + "\n"), std::string::npos);

    // A program in our current folder, started in another folder, is still found.
    WriteScript(tmp + "/local.sh", kRecorder);
    fs::remove(recOut);
    fs::path here = fs::current_path();
    fs::current_path(tmp);
    p = CreateProcess("local.sh there", SW_SHOW, R"(C:\Work)");
    fs::current_path(here);
    ASSERT_TRUE(p) << GetLastError();
    WaitEnd(p);
    EXPECT_EQ(Record(), "0=" + tmp + "/local.sh\npwd=" + Canonical(C("Work")) + "\nroot=" + root + "\narg=there\n");

    // A host path works too, and an ELF program starts directly.
    p = CreateProcess("/bin/sh -c \"exit 3\"");
    ASSERT_TRUE(p) << GetLastError();
    EXPECT_EQ(WaitEnd(p), 3u);
}

TEST_F(ProcessTest, FailedStartsGiveTheWindowsCodes) {
    qeltest::WriteFile(C("Tools/readme.txt"), "just text\n");
    struct Case {
        const char* cmd;
        const char* dir;
        uint32_t code;
    } cases[] = {
        {R"(C:\Tools\missing.exe)", "", ERROR_FILE_NOT_FOUND},
        {R"("C:\No Such Folder\x.exe" /a)", "", ERROR_PATH_NOT_FOUND},
        {R"(C:\Tools\readme.txt)", "", ERROR_BAD_EXE_FORMAT},
        {"   ", "", ERROR_INVALID_PARAMETER},
        {R"(C:\Tools\readme.txt)", R"(C:\NoFolder)", ERROR_DIRECTORY},
        {"no-such-program-anywhere", "", ERROR_FILE_NOT_FOUND},
    };
    for (auto& c : cases) {
        uint32_t err = 0;
        EXPECT_FALSE(CreateProcess(c.cmd, SW_SHOW, c.dir, &err)) << c.cmd;
        EXPECT_EQ(err, c.code) << c.cmd;
        EXPECT_EQ(GetLastError(), c.code) << c.cmd;
    }
}

TEST_F(ProcessTest, PeProgramsStartThroughTheRunner) {
    qeltest::WriteFile(C("Tools/app.exe"), std::string("MZ\x90\0\3\0\0\0", 8) + "rest of a PE file");
    std::string runner = tmp + "/runner.sh";
    WriteScript(runner, kRecorder);
    {
        EnvGuard g("QEL_PE_RUNNER", runner.c_str());
        HPROCESS p = CreateProcess(R"(C:\Tools\app.exe /AutoUpdate "C:\Windows\Temp\QEL Downloads\Editor.pak.exe")");
        ASSERT_TRUE(p) << GetLastError();
        WaitEnd(p);
        EXPECT_EQ(Record(), "0=" + runner + "\npwd=" + Canonical(fs::current_path().string()) + "\nroot=" +
                                root + "\narg=" + C("Tools/app.exe") +
                                "\narg=/AutoUpdate\narg=C:\\Windows\\Temp\\QEL Downloads\\Editor.pak.exe\n");
    }
    for (const char* none : {"", "/no/such/runner"}) {
        EnvGuard g("QEL_PE_RUNNER", none);
        uint32_t err = 0;
        EXPECT_FALSE(CreateProcess(R"(C:\Tools\app.exe)", SW_SHOW, {}, &err));
        EXPECT_EQ(err, ERROR_BAD_EXE_FORMAT);
    }
}

TEST_F(ProcessTest, TerminatedAndAbandonedChildrenLeaveNoZombie) {
    WriteScript(C("Tools/long.sh"), "#!/bin/sh\nexec sleep 30\n");
    HPROCESS p = CreateProcess(R"(C:\Tools\long.sh)");
    ASSERT_TRUE(p);
    EXPECT_EQ(WaitForSingleObject(p, 30), WAIT_TIMEOUT);
    EXPECT_TRUE(TerminateProcess(p, 5));
    EXPECT_EQ(WaitEnd(p), 5u);
    std::string proc = "/proc/" + std::to_string(p->ProcessId());
    EXPECT_FALSE(qeltest::Exists(proc)) << "waited-for child not reaped";

    // A handle dropped while the child runs: the child ends later and is reaped all the same.
    WriteScript(C("Tools/short.sh"), "#!/bin/sh\nsleep 0.2\n");
    p = CreateProcess(R"(C:\Tools\short.sh)");
    ASSERT_TRUE(p);
    proc = "/proc/" + std::to_string(p->ProcessId());
    p.reset();
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !qeltest::Exists(proc);
        if (!gone) Sleep(10);
    }
    EXPECT_TRUE(gone) << "abandoned child left as zombie";
}

TEST_F(ProcessTest, WaitingOnTheUiThreadRunsHandOvers) {
    WriteScript(C("Tools/slow.sh"), "#!/bin/sh\nsleep 0.5\n");
    HPROCESS p = CreateProcess(R"(C:\Tools\slow.sh)");
    ASSERT_TRUE(p);
    std::atomic<bool> ran{false};
    std::thread worker([&] { Application().Synchronize([&] { ran = true; }); });
    // One long wait without pumping: the worker's hand-over still runs during it.
    EXPECT_EQ(WaitForSingleObject(p, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    worker.join();
}

// A copy made by fork has none of this process's other threads (the reaper of abandoned children
// among them), so what only their stacks point to looks leaked to the leak checker that runs when a
// probe ends the copy with exit: the check is for this process, not for its copies.
static const pid_t g_testProcess = getpid();
extern "C" int __lsan_is_turned_off() { return getpid() != g_testProcess; }

TEST(ProcessCopyTest, AProbeEndsOnlyItsCopyAndReportsHowItEnded) {
    int touched = 0;
    EXPECT_EQ(platform::RunInProcessCopy([&] { return ++touched + 2; }, true), 3);
    EXPECT_EQ(touched, 0);  // the copy's changes stay in the copy
    // A probe that ends its process (as a toolkit does without a display) ends only the copy.
    EXPECT_EQ(platform::RunInProcessCopy([] { std::exit(4); return 0; }, true), 4);
    EXPECT_EQ(platform::RunInProcessCopy([] { std::abort(); return 0; }, true), -1);
}

TEST(CommandLineTest, SplitsByTheWindowsRules) {
    using V = std::vector<std::string>;
    struct Case {
        const char* line;
        V args;
    } cases[] = {
        {"prog a b c", {"prog", "a", "b", "c"}},
        {"  prog \t a  b  ", {"prog", "a", "b"}},
        {R"("C:\Program Files\x.exe" /a)", {R"(C:\Program Files\x.exe)", "/a"}},
        {R"("C:\a\"b c)", {R"(C:\a\)", "b", "c"}},  // the program word has no escapes
        {R"(p "a b" c)", {"p", "a b", "c"}},
        {R"(p a\\b \\srv\share)", {"p", R"(a\\b)", R"(\\srv\share)"}},
        {R"(p a\"b)", {"p", R"(a"b)"}},
        {R"(p a\\\"b)", {"p", R"(a\"b)"}},
        {R"(p "a\\" b)", {"p", R"(a\)", "b"}},
        {R"(p "C:\dir\\" next)", {"p", R"(C:\dir\)", "next"}},
        {R"(p "a""b")", {"p", R"(a"b)"}},
        {R"(p "a""b c")", {"p", R"(a"b)", "c"}},  // "" inside quotes ends the quoting
        {R"(p "" x)", {"p", "", "x"}},
        {R"(p """")", {"p", R"(")"}},
        {R"(p a"b c"d)", {"p", "ab cd"}},
        {R"(p /Update:"Editor Pro" /FastSearch)", {"p", "/Update:Editor Pro", "/FastSearch"}},
        {"", {}},
        {"   ", {}},
    };
    for (auto& c : cases) EXPECT_EQ(CommandLineToArgv(c.line), c.args) << c.line;
}

TEST(CommandLineTest, QuotedArgumentsSplitBackUnchanged) {
    std::mt19937 rng(12345);
    const char alphabet[] = {'a', ' ', '\t', '"', '\\', 'x'};
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::string> argv{round % 2 ? "C:\\Program Files\\p.exe" : "p.exe"};
        int n = int(rng() % 4);
        for (int i = 0; i < n; ++i) {
            std::string a;
            int len = int(rng() % 7);
            for (int k = 0; k < len; ++k) a += alphabet[rng() % sizeof alphabet];
            argv.push_back(a);
        }
        std::string line = ArgvToCommandLine(argv);
        ASSERT_EQ(CommandLineToArgv(line), argv) << "[" << line << "]";
    }
    EXPECT_EQ(QuoteArgument("plain"), "plain");
    EXPECT_EQ(QuoteArgument(R"(C:\Program Files\)"), R"("C:\Program Files\\")");
}

TEST_F(ProcessTest, ShellExecuteStartsProgramsAndOpensFilesWithWindowsCodes) {
    EnvGuard noDisplay("DISPLAY", nullptr), noWayland("WAYLAND_DISPLAY", nullptr);
    EnvGuard noOpener("QEL_OPEN", nullptr);
    qeltest::WriteFile(C("Tools/readme.txt"), "text\n");
    qeltest::WriteFile(C("Tools/app.exe"), std::string("MZ\x90\0", 4));
    qeltest::WriteFile(C("Tools/fake.exe"), "not a program");
    std::string recorder = tmp + "/recorder.sh";
    WriteScript(recorder, kRecorder);

    EXPECT_EQ(ShellExecute("open", R"(C:\Tools\nope.txt)", "", "", SW_SHOW), SE_ERR_FNF);
    EXPECT_EQ(ShellExecute("open", R"(C:\Nowhere\x.txt)", "", "", SW_SHOW), SE_ERR_PNF);
    EXPECT_EQ(ShellExecute("", "", "", "", SW_SHOW), SE_ERR_FNF);
    EXPECT_EQ(ShellExecute("open", R"(C:\Tools\app.exe)", "", R"(C:\Nowhere)", SW_SHOW), SE_ERR_PNF);

    // A PE program goes to the runner with its parameters and folder.
    {
        EnvGuard g("QEL_PE_RUNNER", recorder.c_str());
        HPROCESS p;
        intptr_t r = ShellExecute("open", R"(C:\Tools\app.exe)", R"(/AutoUpdate "C:\a b\c.pak.exe")",
                                  R"(C:\Work)", SW_SHOW, &p);
        EXPECT_GT(r, 32);
        ASSERT_TRUE(p);
        WaitEnd(p);
        EXPECT_EQ(Record(), "0=" + recorder + "\npwd=" + Canonical(C("Work")) + "\nroot=" + root + "\narg=" +
                                C("Tools/app.exe") + "\narg=/AutoUpdate\narg=C:\\a b\\c.pak.exe\n");
    }
    {
        EnvGuard g("QEL_PE_RUNNER", "");
        EXPECT_LE(ShellExecute("open", R"(C:\Tools\app.exe)", "", "", SW_SHOW), 32);
    }
    EXPECT_EQ(ShellExecute("open", R"(C:\Tools\fake.exe)", "", "", SW_SHOW), SE_ERR_BAD_FORMAT);

    // A script program starts directly; its exit code is there for the caller.
    WriteScript(C("Tools/seven.sh"), "#!/bin/sh\nexit 7\n");
    HPROCESS p;
    EXPECT_GT(ShellExecute("", R"(C:\Tools\seven.sh)", "", "", SW_SHOWNORMAL, &p), 32);
    ASSERT_TRUE(p);
    EXPECT_EQ(WaitEnd(p), 7u);
    EXPECT_EQ(ShellExecute("print", R"(C:\Tools\seven.sh)", "", "", SW_SHOW), SE_ERR_NOASSOC);

    // A document needs an opener: none without a display.
    EXPECT_LE(ShellExecute("open", R"(C:\Tools\readme.txt)", "", "", SW_SHOW), 32);
    {
        EnvGuard g("QEL_OPEN", recorder.c_str());
        fs::remove(recOut);
        p.reset();
        EXPECT_GT(ShellExecute("open", R"(C:\Tools\readme.txt)", "", "", SW_SHOW, &p), 32);
        ASSERT_TRUE(p);
        WaitEnd(p);
        EXPECT_NE(Record().find("\narg=" + C("Tools/readme.txt") + "\n"), std::string::npos);
        EXPECT_EQ(ShellExecute("print", R"(C:\Tools\readme.txt)", "", "", SW_SHOW), SE_ERR_NOASSOC);

        fs::remove(recOut);
        EXPECT_GT(ShellExecute("open", "https://example.invalid/help.html", "", "", SW_SHOW, &p), 32);
        WaitEnd(p);
        EXPECT_NE(Record().find("\narg=https://example.invalid/help.html\n"), std::string::npos);

        fs::remove(recOut);
        EXPECT_GT(ShellExecute("explore", R"(C:\Work)", "", "", SW_SHOW, &p), 32);
        WaitEnd(p);
        EXPECT_NE(Record().find("\narg=" + C("Work") + "\n"), std::string::npos);
    }
    {
        // With a display but no xdg-open on PATH there is still no association.
        EnvGuard d("DISPLAY", ":99"), path("PATH", tmp.c_str());
        EXPECT_LE(ShellExecute("open", R"(C:\Tools\readme.txt)", "", "", SW_SHOW), 32);
    }
}
