// An install run is all or nothing: however it stops (a cancelled question in the copy step or in
// the registry step, a damaged package, a disk that fills, the process killed and another run
// started), the prefix
// afterwards equals a snapshot taken before the run: every file with its content and mode, and an
// export of the registry. Also: two runs of one package at a time, and an install run while an
// uninstall decides which files other packages still need.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "installer/PrefixSnapshot.h"
#include "support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

class InstallRollback : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
        src = tmp + "/src";
        fs::create_directories(src);
        // What any first run leaves (the installer's own registry values) is there before the
        // snapshot, so only the run under test can make a difference.
        auto warm = Pack("Warm", "[General]\nTargetDir=C:\\Warm\n[Extended]\nDoSleep=0\n", {{"w.txt", "w"}});
        ASSERT_EQ(Inst({warm, "/TargetDir:C:\\Warm"}).status, 0);
    }

    // Packs a mask head with the files (name, content) and extra sections.
    std::string Pack(const std::string& name, const std::string& head,
                     const std::vector<std::pair<std::string, std::string>>& files, const std::string& extra = "",
                     int overwriteType = 7) {
        std::string mask = head + "[FilesToCopy]\nCount=" + std::to_string(files.size()) + "\n";
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string n = std::to_string(i);
            qeltest::WriteFile(src + "/" + name + n + ".dat", files[i].second);
            mask += "Target" + n + "=" + files[i].first + "\nSource" + n + "=" + name + n + ".dat\nOverwriteType" + n +
                    "=" + std::to_string(overwriteType) + "\nTargetPreffix" + n + "=0\n";
        }
        qeltest::WriteFile(src + "/" + name + ".ini", mask + extra);
        const std::string out = tmp + "/" + name + ".pak.exe";
        auto r = qeltest::Run("qel", {"pack", src + "/" + name + ".ini", "-o", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    qeltest::RunResult Inst(const std::vector<std::string>& args, const std::string& rules = "") {
        std::vector<std::string> env;
        if (!rules.empty()) {
            qeltest::WriteFile(tmp + "/answers.txt", rules);
            env.push_back("QEL_ANSWERS=" + tmp + "/answers.txt");
        }
        return qeltest::Run("QELInstaller", args, env);
    }

    // Runs the installer while the test holds `lockFile` exclusively (as another run of the
    // package or an uninstaller would): once the installer logs the step `waiting` (seen through a
    // `qel log` viewer), `whileWaiting` runs and the lock is released.
    qeltest::RunResult InstWhileLocked(const std::string& lockFile, const std::vector<std::string>& args,
                                       const std::string& rules, const std::string& waiting,
                                       const std::function<void()>& whileWaiting) {
        const std::string logged = tmp + "/log.out";
        const pid_t viewer = fork();
        if (viewer == 0) {
            if (!freopen(logged.c_str(), "w", stdout)) _exit(127);
            const std::string qel = qeltest::BinDir() + "/qel";
            execl(qel.c_str(), qel.c_str(), "log", static_cast<char*>(nullptr));
            _exit(127);
        }
        struct StopViewer {
            pid_t pid;
            ~StopViewer() {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        } stopViewer{viewer};
        EXPECT_TRUE(qeltest::WaitUntil([&] { return qeltest::Exists(root + "/run/message-displayer"); }));
        fs::create_directories(fs::path(lockFile).parent_path());
        // Not inherited by the installer: a copy of the descriptor would hold the same lock.
        const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
        const std::string err = tmp + "/installer.err";
        qeltest::WriteFile(err, "");
        std::vector<std::string> shArgs = {"-c", "exec \"$0\" \"$@\" 2>\"$ERR\"", qeltest::BinDir() + "/QELInstaller"};
        shArgs.insert(shArgs.end(), args.begin(), args.end());
        std::vector<std::string> env = {"ERR=" + err};
        if (!rules.empty()) {
            qeltest::WriteFile(tmp + "/answers.txt", rules);
            env.push_back("QEL_ANSWERS=" + tmp + "/answers.txt");
        }
        qeltest::RunResult r;
        std::thread run([&] { r = qeltest::Run("/bin/sh", shArgs, env); });
        EXPECT_TRUE(qeltest::WaitUntil([&] { return qeltest::ReadFile(logged).find(waiting) != std::string::npos; }))
            << qeltest::ReadFile(err);
        whileWaiting();
        close(fd);
        run.join();
        r.err = qeltest::ReadFile(err);
        return r;
    }

    qeltest::TSnapshot Snapshot() const { return qeltest::PrefixSnapshot(root); }
    static std::string Diff(const qeltest::TSnapshot& a, const qeltest::TSnapshot& b) {
        return qeltest::SnapshotDiff(a, b);
    }

    // A package that changes everything a run can change: new files in new folders, replaced
    // files (one read-only), registry values new and changed, a file type, a shortcut.
    // With `replacedFirst` a replaced file comes before the new ones.
    std::string FullPackage(const std::string& name, int files, const std::string& extraRegistry = "",
                            bool replacedFirst = false) {
        std::vector<std::pair<std::string, std::string>> list;
        if (replacedFirst) list = {{"old.txt", "neu"}};
        for (int i = 0; i < files; ++i) {
            std::string data(40000 + i, '\0');
            for (size_t k = 0; k < data.size(); ++k) data[k] = char((k * 31 + size_t(i) * 7) % 251);
            list.push_back({"sub\\deep\\f" + std::to_string(i) + ".bin", data});
        }
        if (!replacedFirst) list.push_back({"old.txt", "neu"});
        list.push_back({"readonly.txt", "neu"});
        const std::string head = "[General]\nName=" + name + "\nTargetDir=C:\\Apps\\" + name +
                                 "\nLinkDir=" + name + "\n[Extended]\nDoSleep=0\n";
        const std::string extra =
            "[Links]\nCount=1\nLNKFile0=" + name + ".lnk\nLNKFilePreffix0=10\nTarget0=old.txt\nTargetPreffix0=0\n"
            "[Registry-Entries]\nCount=" + std::string(extraRegistry.empty() ? "3" : "4") + "\n"
            "Key0=\\Software\\Vendor\\" + name + "\\Deep\nName0=Pfad\nType0=0\nValue-Str0=%T%old.txt\n"
            "Key1=\\Software\\Existing\nName1=Zahl\nType1=1\nValue-Int1=5\n"
            "Key2=\\Software\\Existing\nName2=Text\nType2=0\nValue-Str2=neu\n" + extraRegistry +
            "[FileExtLinks]\nCount=1\nExtension0=.rbk\nName0=RB\nCmdName0=open\nCmdDescr0=Öffnen\n"
            "Command0=old.txt \"%1\"\nCommandPreffix0=0\nIconFile0=old.txt,0\nIconFilePreffix0=0\n";
        return Pack(name, head, list, extra, 1);
    }
    // What exists before the runs under test: an installed file to replace, a read-only one, and
    // values of another type to change.
    void ExistingState(const std::string& name) {
        fs::create_directories(root + "/drive_c/Apps/" + name);
        qeltest::WriteFile(root + "/drive_c/Apps/" + name + "/old.txt", "alt");
        qeltest::WriteFile(root + "/drive_c/Apps/" + name + "/readonly.txt", "alt, schreibgeschützt");
        chmod((root + "/drive_c/Apps/" + name + "/readonly.txt").c_str(), 0444);
        ASSERT_EQ(qeltest::Run("qel", {"reg", "add", "HKCU\\Software\\Existing", "/v", "Zahl", "/t", "REG_QWORD", "/d",
                                       "7", "/f"}).status, 0);
        ASSERT_EQ(qeltest::Run("qel", {"reg", "add", "HKCU\\Software\\Existing", "/v", "Text", "/t", "REG_EXPAND_SZ",
                                       "/d", "%alt%", "/f"}).status, 0);
    }

    // Puts this process into a mount namespace of its own, where it may mount file systems.
    static bool PrivateMounts() {
        if (unshare(CLONE_NEWNS) == 0) return true;
        const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        qeltest::WriteFile("/proc/self/setgroups", "deny");
        qeltest::WriteFile("/proc/self/uid_map", "0 " + uid + " 1");
        qeltest::WriteFile("/proc/self/gid_map", "0 " + gid + " 1");
        return true;
    }

    std::string src;
};

TEST_F(InstallRollback, EveryWayARunStopsLeavesThePrefixAsItWas) {
    ExistingState("Roll");
    // A value the registry step cannot write (more binary bytes than the text holds): its question
    // is answered "no" unattended, so the run stops in the registry step.
    const std::string badValue = "Key3=\\Software\\Existing\nName3=Kaputt\nType3=3\nValue-Str3=ab\nValue-Int3=99\n";
    const std::string regStop = tmp + "/Roll_registry.pak.exe";
    fs::copy_file(FullPackage("Roll", 40, badValue), regStop);
    const std::string pkg = FullPackage("Roll", 40);
    // The same package with 16 bytes overwritten in the middle of its compressed data.
    std::string bytes = qeltest::ReadFile(pkg);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) bytes[i] = char(bytes[i] ^ 0x5A);
    const std::string damaged = tmp + "/Roll_damaged.pak.exe";
    qeltest::WriteFile(damaged, bytes);

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string rules;
        int status;
        const char* box;
    } cases[] = {
        {"cancel in the copy step (backup question, answered by a rule)", {pkg, "/Backup:Frag"},
         "^Backup erstellen\\? => Abbrechen\n", 1, "-> Abbrechen (QEL_ANSWERS)"},
        {"cancel in the registry step", {regStop, "/Backup:Yes"}, "", 1,
         "[Fehler] Kann den Wert HKCU\\Software\\Existing\\Kaputt nicht anlegen."},
        {"damaged stream", {damaged, "/Backup:Yes"}, "", 2, "Die komprimierten Daten sind beschädigt"},
    };
    for (const Case& c : cases) {
        const auto before = Snapshot();
        auto r = Inst(c.args, c.rules);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.box), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_EQ(Diff(before, Snapshot()), "") << c.what;
    }
    // The same package then installs as it would have without the stopped runs.
    auto r = Inst({pkg, "/Backup:Yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(root + "/drive_c/Apps/Roll/readonly.txt"), "neu");
}

TEST_F(InstallRollback, ARealDiskThatFillsLeavesThePrefixAsItWas) {
    // The target folder is a file system of its own with 1 MiB, mounted in a mount namespace of
    // this test process (which the installer it starts shares); the package needs more. Without
    // root the mount namespace comes with a user namespace in which the user is root.
    const std::string small = root + "/drive_c/Apps/Full";
    fs::create_directories(small);
    if (!PrivateMounts() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("qeltest", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no file system of its own can be mounted here: " << std::strerror(errno);
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{small};
    ExistingState("Full");
    const std::string pkg = FullPackage("Full", 40, "", true);
    // Replaced files moved into the backup folder, or saved by the run's journal (on the prefix's
    // own file system) and put back from there.
    for (const char* backup : {"/Backup:Yes", "/Backup:No"}) {
        const auto before = Snapshot();
        auto r = Inst({pkg, backup});
        EXPECT_EQ(r.status, 2) << backup << "\n" << r.err;
        EXPECT_NE(r.err.find("[Fehler] Es konnten keine Daten mehr auf den Datenträger geschrieben werden."),
                  std::string::npos) << r.err;
        EXPECT_EQ(Diff(before, Snapshot()), "") << backup;
    }
}

TEST_F(InstallRollback, AKilledRunIsUndoneByTheNextRun) {
    ExistingState("Kill");
    const std::string pkg = FullPackage("Kill", 1200);
    // The next run: any package; this one stops at once on its mask's checksum.
    std::string broken = qeltest::ReadFile(Pack("Other", "[General]\nTargetDir=C:\\O\n", {{"o.txt", "o"}}));
    broken[broken.find("TargetDir")] = 't';
    qeltest::WriteFile(tmp + "/Other.pak.exe", broken);
    const std::string deep = root + "/drive_c/Apps/Kill/sub/deep";
    for (int filesSeen : {1, 400, 1100}) {
        const auto before = Snapshot();
        std::vector<std::string> args = {qeltest::BinDir() + "/QELInstaller", pkg};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        // Killed once that many files are there (or once it has ended, which the guard catches).
        int status = 0;
        bool ended = false;
        for (int guard = 0; guard < 60000; ++guard) {
            size_t n = 0;
            std::error_code ec;
            for (auto it = fs::directory_iterator(deep, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
            if (n >= size_t(filesSeen)) break;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(ended) << "the run ended before it could be killed";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        if (filesSeen == 400) {
            // Not while an uninstallation holds the lock of shared files: left for a later run.
            const int fd = open((root + "/journal/uninstall.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            EXPECT_EQ(Inst({tmp + "/Other.pak.exe"}).status, 2);
            EXPECT_TRUE(qeltest::Exists(deep)) << "undone while an uninstallation held the lock";
            close(fd);
        }
        auto r = Inst({tmp + "/Other.pak.exe"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(Diff(before, Snapshot()), "") << "killed after " << filesSeen << " files";
    }
}

TEST_F(InstallRollback, OneRunOfAPackageAtATime) {
    const std::string pkg = FullPackage("Twice", 200);
    {
        // While another run holds the package (here: the test holds its lock), an unattended run
        // declines to wait: a clear message, status 1, nothing changed.
        fs::create_directories(root + "/journal");
        const int fd = open((root + "/journal/twice.journal").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        const auto before = Snapshot();
        auto r = Inst({pkg});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Das Package Twice wird gerade von einem anderen Vorgang installiert oder deinstalliert"),
                  std::string::npos) << r.err;
        EXPECT_EQ(Diff(before, Snapshot()), "");
        close(fd);
    }
    // Told to wait, it says so, and runs once the other run has ended.
    auto waited = InstWhileLocked(root + "/journal/twice.journal", {pkg}, "Soll gewartet werden => Ja\n",
                                  "Warte auf das Ende des anderen Vorgangs für Twice", [&] {
                                      EXPECT_FALSE(qeltest::Exists(root + "/drive_c/Apps/Twice/old.txt"));
                                  });
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(qeltest::ReadFile(root + "/drive_c/Apps/Twice/old.txt"), "neu");
    auto gone = qeltest::Run("QELUninstaller", {"C:\\Apps\\Twice\\Twice.ui.info", "/AutoUninstall"});
    ASSERT_EQ(gone.status, 0) << gone.err;
    // Two runs started together: whichever way they meet, one uninstall file, and the registered
    // record and the uninstall entry name the same one.
    qeltest::RunResult results[2];
    std::thread a([&] { results[0] = Inst({pkg}); });
    std::thread b([&] { results[1] = Inst({pkg}); });
    a.join();
    b.join();
    EXPECT_TRUE(results[0].status == 0 || results[1].status == 0) << results[0].err << results[1].err;
    for (auto& res : results) EXPECT_TRUE(res.status == 0 || res.status == 1) << res.err;
    size_t infos = 0;
    for (auto& e : fs::directory_iterator(root + "/drive_c/Apps/Twice")) infos += e.path().extension() == ".info";
    EXPECT_EQ(infos, 1u);
    auto file = qeltest::Run("qel", {"reg", "query", "HKLM\\Software\\QEL\\RegisteredPackages\\Twice", "/v",
                                     "UninstallFile"});
    auto entry = qeltest::Run("qel", {"reg", "query",
                                      "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Twice",
                                      "/v", "UninstallString"});
    EXPECT_NE(entry.out.find("Twice.ui.info"), std::string::npos) << entry.out;
    EXPECT_NE(file.out.find("Twice.ui.info"), std::string::npos) << file.out;
}

// An uninstaller decides which files other packages still need while it holds the prefix's lock of
// uninstallations exclusively (here the test holds it): an install run waits before its copy step,
// even unattended, saying so, and completes once the uninstall has ended.
TEST_F(InstallRollback, AnInstallWaitsWhileAnUninstallDecidesOnSharedFiles) {
    const std::string pkg = Pack("Shared", "[General]\nTargetDir=C:\\Shared\n[Extended]\nDoSleep=0\n", {{"s.txt", "s"}});
    auto r = InstWhileLocked(root + "/journal/uninstall.lock", {pkg}, "", "Warte auf das Ende einer Deinstallation",
                             [&] { EXPECT_FALSE(qeltest::Exists(root + "/drive_c/Shared/s.txt")); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(root + "/drive_c/Shared/s.txt"), "s");
}

}  // namespace
