// Process-level tests of `qel reg`: exact query output, statuses, export/import between prefixes,
// processes writing at once, and processes killed while they write.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/Registry.h"
#include "support/TestSupport.h"

using namespace platform;

// The process environment, passed unchanged to children started with posix_spawn.
extern char** environ;

namespace {

// Declared here because the concurrency tests use it before its definition further down.
int CountValues(HKEY root, const std::string& path);

class QelReg : public qeltest::ScratchPrefix {
protected:
    // `args` is taken by value, so prepending "reg" leaves the caller's vector unchanged.
    qeltest::RunResult Reg(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        args.insert(args.begin(), "reg");
        return qeltest::Run("qel", args, env);
    }
    // Prepends "add" and requires status 0 with the success message; a failed ASSERT here returns
    // only from Add, not from the test.
    void Add(std::vector<std::string> args) {
        args.insert(args.begin(), "add");
        auto r = Reg(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "The operation completed successfully.\n");
    }
};

// The exact stderr text expected whenever a key or value is not found.
const char kNotFound[] = "ERROR: The system was unable to find the specified registry key or value.\n";

// Each value line is four spaces, name, type and data, joined by four spaces. Values come sorted
// by name with (Default) first, followed after a blank line by the direct subkeys, whose values
// are not shown. A DWORD of 42 is printed as 0x2a, binary data in uppercase hex, and type names
// like "reg_dword" are accepted in any case.
TEST_F(QelReg, QueryPrintsTheWindowsLayout) {
    Add({"HKLM\\Software\\QEL", "/v", "InstallerFileName", "/d", "C:\\Windows\\QELInstaller.exe"});
    auto r = Reg({"query", "HKLM\\Software\\QEL", "/v", "InstallerFileName"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "HKEY_LOCAL_MACHINE\\Software\\QEL\n"
                     "    InstallerFileName    REG_SZ    C:\\Windows\\QELInstaller.exe\n");
    EXPECT_EQ(r.err, "");

    Add({"HKEY_LOCAL_MACHINE\\Software\\QEL", "/ve", "/d", "Standard"});
    Add({"HKLM\\Software\\QEL", "/v", "Dec", "/t", "REG_DWORD", "/d", "42"});
    Add({"HKLM\\Software\\QEL", "/v", "Hex", "/t", "reg_dword", "/d", "0xABCDEF01"});
    Add({"HKLM\\Software\\QEL", "/v", "Big", "/t", "REG_QWORD", "/d", "0x1122334455667788"});
    Add({"HKLM\\Software\\QEL", "/v", "Bin", "/t", "REG_BINARY", "/d", "00abFF10"});
    Add({"HKLM\\Software\\QEL", "/v", "Exp", "/t", "REG_EXPAND_SZ", "/d", "%SystemRoot%\\x"});
    Add({"HKLM\\Software\\QEL", "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "eins\\0zwei"});
    Add({"HKLM\\Software\\QEL", "/v", "Leer"});  // empty REG_SZ
    Add({"HKLM\\Software\\QEL\\RegisteredPackages\\Editor", "/v", "Version", "/d", "1.2.3.4"});
    Add({"HKLM\\Software\\QEL\\Beta"});  // key only

    r = Reg({"query", "hklm\\Software\\QEL"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "HKEY_LOCAL_MACHINE\\Software\\QEL\n"
                     "    (Default)    REG_SZ    Standard\n"
                     "    Big    REG_QWORD    0x1122334455667788\n"
                     "    Bin    REG_BINARY    00ABFF10\n"
                     "    Dec    REG_DWORD    0x2a\n"
                     "    Exp    REG_EXPAND_SZ    %SystemRoot%\\x\n"
                     "    Hex    REG_DWORD    0xabcdef01\n"
                     "    InstallerFileName    REG_SZ    C:\\Windows\\QELInstaller.exe\n"
                     "    Leer    REG_SZ    \n"
                     "    Multi    REG_MULTI_SZ    eins\\0zwei\n"
                     "\n"
                     "HKEY_LOCAL_MACHINE\\Software\\QEL\\Beta\n"
                     "HKEY_LOCAL_MACHINE\\Software\\QEL\\RegisteredPackages\n");

    // With /s, every key below is printed with its values, and a blank line separates one key from
    // the next.
    r = Reg({"query", "HKLM\\Software\\QEL\\RegisteredPackages", "/s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "HKEY_LOCAL_MACHINE\\Software\\QEL\\RegisteredPackages\n"
                     "\n"
                     "HKEY_LOCAL_MACHINE\\Software\\QEL\\RegisteredPackages\\Editor\n"
                     "    Version    REG_SZ    1.2.3.4\n");

    // /ve prints only the default value.
    r = Reg({"query", "HKLM\\Software\\QEL", "/ve"});
    EXPECT_EQ(r.out, "HKEY_LOCAL_MACHINE\\Software\\QEL\n    (Default)    REG_SZ    Standard\n");
    // /s with /v: only the keys holding the value.
    r = Reg({"query", "HKLM\\Software", "/s", "/v", "version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "HKEY_LOCAL_MACHINE\\Software\\QEL\\RegisteredPackages\\Editor\n"
                     "    Version    REG_SZ    1.2.3.4\n");
}

// Each root is written by its short name and read by its long name. Key and value names match
// regardless of case: the header echoes the queried spelling ("test"), while the value line shows
// the stored name "x".
TEST_F(QelReg, EveryRootNameWorks) {
    struct Root {
        const char* shortName;
        const char* longName;
    } roots[] = {{"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKCU", "HKEY_CURRENT_USER"}, {"HKCR", "HKEY_CLASSES_ROOT"},
                 {"HKU", "HKEY_USERS"},         {"HKCC", "HKEY_CURRENT_CONFIG"}};
    for (auto& root : roots) {
        Add({std::string(root.shortName) + "\\Test", "/v", "x", "/d", root.shortName});
        auto r = Reg({"query", std::string(root.longName) + "\\test", "/v", "X"});
        EXPECT_EQ(r.status, 0) << root.longName;
        EXPECT_EQ(r.out, std::string(root.longName) + "\\test\n    x    REG_SZ    " + root.shortName + "\n");
    }
}

// Status 1 means a key or value was not found; status 2 means bad syntax or bad data.
TEST_F(QelReg, StatusesAndMessages) {
    auto r = Reg({"query", "HKLM\\Software\\Nirgends"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNotFound);
    EXPECT_EQ(r.out, "");
    Add({"HKCU\\Da", "/v", "wert", "/d", "1"});
    r = Reg({"query", "HKCU\\Da", "/v", "fehlt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNotFound);
    r = Reg({"query", "HKCU\\Da", "/ve"});  // no default value
    EXPECT_EQ(r.status, 1);
    r = Reg({"delete", "HKCU\\Da", "/v", "fehlt", "/f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNotFound);
    r = Reg({"delete", "HKCU\\Weg", "/f"});
    EXPECT_EQ(r.status, 1);
    // Exporting a missing key gives status 1 and creates no file.
    r = Reg({"export", "HKCU\\Weg", tmp + "/x.reg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(qeltest::Exists(tmp + "/x.reg"));
    r = Reg({"import", tmp + "/missing.reg"});
    EXPECT_EQ(r.status, 1);

    // Errors of syntax and data: status 2, nothing written.
    for (std::vector<std::string> bad : {
             // Covers a missing key, an unknown option, an unknown root, /v without a name and an
             // unknown command. It also covers 4294967296 (2^32, one above the largest DWORD),
             // trailing letters, a negative QWORD, an odd count of hex digits, an unknown type, /v
             // with /ve, an empty key name between two backslashes and deleting a root.
             std::vector<std::string>{"query"},
             {"query", "HKLM", "/q"},
             {"query", "NOROOT\\x"},
             {"query", "HKLM", "/v"},
             {"frobnicate", "HKLM"},
             {"add", "HKCU\\Neu", "/v", "n", "/t", "REG_DWORD", "/d", "4294967296"},
             {"add", "HKCU\\Neu", "/v", "n", "/t", "REG_DWORD", "/d", "12abc"},
             {"add", "HKCU\\Neu", "/v", "n", "/t", "REG_QWORD", "/d", "-1"},
             {"add", "HKCU\\Neu", "/v", "n", "/t", "REG_BINARY", "/d", "abc"},
             {"add", "HKCU\\Neu", "/v", "n", "/t", "REG_TEXT", "/d", "x"},
             {"add", "HKCU\\Neu", "/v", "n", "/ve"},
             {"add", "HKCU\\Neu\\\\Doppelt"},
             {"delete", "HKCU", "/f"},
         }) {
        r = Reg(bad);
        EXPECT_EQ(r.status, 2) << bad[0] << " " << (bad.size() > 1 ? bad[1] : "") << ": " << r.err;
        EXPECT_NE(r.err.find("ERROR:"), std::string::npos) << r.err;
    }
    // None of the bad `add` calls created the key.
    EXPECT_EQ(Reg({"query", "HKCU\\Neu"}).status, 1);

    // Without a terminal, delete does not ask.
    Add({"HKCU\\Da\\Unter", "/v", "u", "/d", "2"});
    Add({"HKCU\\Da", "/v", "zwei", "/d", "2"});
    r = Reg({"delete", "HKCU\\Da", "/v", "WERT"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Reg({"query", "HKCU\\Da"});
    EXPECT_EQ(r.out, "HKEY_CURRENT_USER\\Da\n    zwei    REG_SZ    2\n\nHKEY_CURRENT_USER\\Da\\Unter\n");
    // /va removes every value of the key itself; the subkey and its value remain, as the /s query
    // shows.
    EXPECT_EQ(Reg({"delete", "HKCU\\Da", "/va"}).status, 0);
    r = Reg({"query", "HKCU\\Da", "/s"});
    EXPECT_EQ(r.out, "HKEY_CURRENT_USER\\Da\n\nHKEY_CURRENT_USER\\Da\\Unter\n    u    REG_SZ    2\n");
    // Deleting the key removes its subkey too.
    EXPECT_EQ(Reg({"delete", "HKCU\\Da"}).status, 0);
    EXPECT_EQ(Reg({"query", "HKCU\\Da"}).status, 1);
}

TEST_F(QelReg, ExportImportRoundTripIntoAFreshPrefix) {
    // The data holds backslashes, quotes and a non-ASCII letter; the export must escape each
    // backslash and quote with a backslash.
    Add({"HKCU\\Software\\Firma\\Programm", "/v", "Pfad", "/d", "C:\\Programme\\\"Ä\"\\"});
    Add({"HKCU\\Software\\Firma\\Programm", "/v", "Zahl", "/t", "REG_DWORD", "/d", "7"});
    Add({"HKCU\\Software\\Firma\\Programm", "/v", "Daten", "/t", "REG_BINARY", "/d", std::string(400, 'a')});
    Add({"HKCU\\Software\\Firma\\Programm\\Fenster", "/ve", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%"});
    Add({"HKCU\\Software\\Firma\\Programm\\Fenster", "/v", "Liste", "/t", "REG_MULTI_SZ", "/d", "a\\0b"});
    std::string file = tmp + "/firma.reg";
    auto r = Reg({"export", "HKCU\\Software\\Firma", file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string exported = qeltest::ReadFile(file);
    // The export starts with the version header, a blank line and the exported key, all with CRLF
    // line ends.
    EXPECT_EQ(exported.rfind("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Firma]\r\n", 0), 0u);
    EXPECT_NE(exported.find("\"Pfad\"=\"C:\\\\Programme\\\\\\\"Ä\\\"\\\\\"\r\n"), std::string::npos) << exported;
    auto before = Reg({"query", "HKCU\\Software\\Firma", "/s"});

    std::string fresh = tmp + "/fresh";
    // QEL_ROOT points these runs at a prefix that does not exist yet; the import creates its
    // database.
    std::vector<std::string> env{"QEL_ROOT=" + fresh};
    r = Reg({"import", file}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(qeltest::Exists(fresh + "/registry.db"));
    auto after = Reg({"query", "HKCU\\Software\\Firma", "/s"}, env);
    // Both prefixes answer the same /s query identically, and exporting again gives the same
    // bytes.
    EXPECT_EQ(after.out, before.out);
    r = Reg({"export", "HKCU\\Software\\Firma", tmp + "/again.reg"}, env);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(qeltest::ReadFile(tmp + "/again.reg"), exported);

    // A malformed file: status 2, the line named, nothing from it imported.
    qeltest::WriteFile(tmp + "/bad.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                         "[HKEY_CURRENT_USER\\Neu]\r\n\"a\"=\"1\"\r\n\"b\"=dword:xyz\r\n");
    r = Reg({"import", tmp + "/bad.reg"}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Zeile 5"), std::string::npos) << r.err;
    EXPECT_EQ(Reg({"query", "HKCU\\Neu"}, env).status, 1);

    // Relative file names are host paths below the current folder.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(tmp.c_str()), 0);
    r = Reg({"export", "HKCU\\Software\\Firma\\Programm\\Fenster", "rel.reg"});
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(qeltest::Exists(tmp + "/rel.reg"));
}

// Two imports of 3000 values and two loops of 40 adds write to the same key at once. Each thread
// writes only its own slot in `results` and `addFailures`, and no name repeats, so 6080 values
// must exist at the end.
TEST_F(QelReg, TwoProcessesWritingAtOnceLoseNothing) {
    // Two importers of 3000 values each into the same key, and two loops of single adds.
    for (int p = 0; p < 2; ++p) {
        std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Race]\r\n";
        for (int i = 0; i < 3000; ++i) text += "\"p" + std::to_string(p) + "_" + std::to_string(i) + "\"=dword:00000001\r\n";
        qeltest::WriteFile(tmp + "/p" + std::to_string(p) + ".reg", text);
    }
    std::vector<qeltest::RunResult> results(2);
    std::vector<int> addFailures(2, 0);
    std::vector<std::thread> threads;
    for (int p = 0; p < 2; ++p) {
        // `p` is captured by value because the loop variable changes before the thread runs.
        threads.emplace_back([&, p] { results[size_t(p)] = Reg({"import", tmp + "/p" + std::to_string(p) + ".reg"}); });
        threads.emplace_back([&, p] {
            for (int i = 0; i < 40; ++i) {
                auto r = Reg({"add", "HKLM\\Race", "/v", "a" + std::to_string(p) + "_" + std::to_string(i), "/d", "x", "/f"});
                if (r.status != 0) ++addFailures[size_t(p)];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(results[size_t(p)].status, 0) << results[size_t(p)].err;
        EXPECT_EQ(addFailures[size_t(p)], 0);
    }
    std::vector<std::string> names;
    HKEY h = 0;
    // The count is read through the library in this process, not through qel.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Race", &h), ERROR_SUCCESS);
    ASSERT_EQ(RegListValues(h, names), ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(names.size(), size_t(2 * 3000 + 2 * 40));
}

TEST_F(QelReg, SeveralFirstUsersOfAFreshPrefixAtOnce) {
    // Six processes race to create the prefix and its database; every write lands.
    std::vector<std::thread> threads;
    // Each thread writes only its own slot; -1 stays if a thread never sets it.
    std::vector<int> status(6, -1);
    for (int p = 0; p < 6; ++p)
        threads.emplace_back([&, p] {
            status[size_t(p)] = Reg({"add", "HKCU\\First", "/v", "p" + std::to_string(p), "/d", "x"}).status;
        });
    for (auto& t : threads) t.join();
    for (int p = 0; p < 6; ++p) EXPECT_EQ(status[size_t(p)], 0) << p;
    EXPECT_EQ(CountValues(HKEY_CURRENT_USER, "First"), 6);
}

// Runs qel with a terminal as standard input and output, typing `answer`.
int RunOnTerminal(const std::vector<std::string>& args, const std::string& answer, std::string& shown) {
    // Opens a pseudo-terminal; its second end, named by ptsname, becomes the child's standard
    // input and output.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    std::string slave = ptsname(master);
    int keep = open(slave.c_str(), O_RDWR | O_NOCTTY);  // keeps the output readable after the child ends
    std::vector<std::string> argv{qeltest::BinDir() + "/qel"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdin and stdout are the terminal, so qel sees a terminal and asks; stderr goes
    // to /dev/null.
    posix_spawn_file_actions_addopen(&fa, 0, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Only the parent keeps the master and the extra second-end descriptor.
    posix_spawn_file_actions_addclose(&fa, master);
    posix_spawn_file_actions_addclose(&fa, keep);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    std::string typed = answer + "\n";
    // The answer is typed before waiting; the terminal holds it until qel reads its reply.
    if (write(master, typed.data(), typed.size()) != ssize_t(typed.size())) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    // What the program wrote is still buffered in the terminal.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) shown.append(buf, size_t(n));
    close(keep);
    close(master);
    // Returns the exit status, or -1 when setup failed or the child ended by a signal.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(QelReg, AsksOnATerminal) {
    Add({"HKCU\\Frage\\Unter", "/v", "v", "/d", "1"});
    std::string shown;
    // Answering "n" gives status 1 and keeps the key with its subkey.
    EXPECT_EQ(RunOnTerminal({"reg", "delete", "HKCU\\Frage"}, "n", shown), 1);
    EXPECT_NE(shown.find("Permanently delete the registry key HKEY_CURRENT_USER\\Frage (Yes/No)?"), std::string::npos) << shown;
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "Frage\\Unter"));
    shown.clear();
    // "no" to the overwrite question gives status 1 and leaves the old value.
    EXPECT_EQ(RunOnTerminal({"reg", "add", "HKCU\\Frage\\Unter", "/v", "v", "/d", "2"}, "no", shown), 1);
    EXPECT_NE(shown.find("Value v exists, overwrite (Yes/No)?"), std::string::npos) << shown;
    EXPECT_EQ(Reg({"query", "HKCU\\Frage\\Unter", "/v", "v"}).out, "HKEY_CURRENT_USER\\Frage\\Unter\n    v    REG_SZ    1\n");
    shown.clear();
    EXPECT_EQ(RunOnTerminal({"reg", "delete", "HKCU\\Frage"}, "yes", shown), 0);
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Frage"));
    // /f does not ask.
    Add({"HKCU\\Frage"});
    shown.clear();
    EXPECT_EQ(RunOnTerminal({"reg", "delete", "HKCU\\Frage", "/f"}, "n", shown), 0);
    EXPECT_EQ(shown.find("(Yes/No)"), std::string::npos) << shown;
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Frage"));
}

// ---- processes killed while they write ---------------------------------------------------------

// Started as a child process (see below): writes forever, one value per transaction plus a pair
// of values that must always change together.
// (No scratch fixture: the child is killed and could not clean up after itself.)
TEST(QelRegChild, Writer) {
    // A normal test run skips this; only KilledWriterLeavesReadableDatabase sets the variable.
    if (!std::getenv("QEL_REG_WRITER_ROOT")) GTEST_SKIP() << "only run as the child of KilledWriterLeavesReadableDatabase";
    // Points this process at the parent's prefix.
    setenv("QEL_ROOT", std::getenv("QEL_REG_WRITER_ROOT"), 1);
    HKEY h = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Kill", &h), ERROR_SUCCESS);
    // Each value is the 2000-byte blob plus its index, so a torn or misplaced value shows when its
    // data is compared.
    std::string blob(2000, 'b');  // several pages per write
    // Writes until killed. Each vN is written alone, and pairA and pairB get the same i in one
    // transaction.
    for (uint32_t i = 0;; ++i) {
        ASSERT_EQ(RegSetValueEx(h, "v" + std::to_string(i), REG_BINARY, blob + std::to_string(i)), ERROR_SUCCESS);
        RegTransaction tx;
        ASSERT_EQ(RegSetValueEx(h, "pairA", REG_DWORD, RegDwordData(i)), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(h, "pairB", REG_DWORD, RegDwordData(i)), ERROR_SUCCESS);
        ASSERT_EQ(tx.Commit(), ERROR_SUCCESS);
    }
}

// The child gets this environment plus `extraEnv`, with stdout and stderr sent to /dev/null. The
// arguments are copied because posix_spawn needs mutable char pointers. Returns -1 if starting
// fails.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (auto& e : extraEnv) envs.push_back(e);
    std::vector<char*> envp, argv;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

std::string IntegrityCheck(const std::string& dbPath) {
    sqlite3* db = nullptr;
    // Opened read-write, since SQLite may have to roll back a leftover journal before the file can
    // be read.
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    sqlite3_stmt* st = nullptr;
    std::string result = "no result";
    // The first row of the integrity check is "ok" when the database is sound; "no result" stays
    // if the check could not run.
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

// Returns 0 when the key cannot be opened, so it also works as a wait condition before the writer
// has created the key.
int CountValues(HKEY root, const std::string& path) {
    HKEY h = 0;
    if (RegOpenKeyEx(root, path, &h) != ERROR_SUCCESS) return 0;
    std::vector<std::string> names;
    RegListValues(h, names);
    RegCloseKey(h);
    return int(names.size());
}

std::string SelfPath() {
    char buf[4096];
    // readlink does not add a terminator, so the returned length is used; the result is this test
    // binary's own path.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

TEST_F(QelReg, KilledWriterLeavesReadableDatabase) {
    for (int round = 0; round < 3; ++round) {
        // The child is this same binary, filtered to the Writer test and pointed at this prefix.
        pid_t pid = Spawn({SelfPath(), "--gtest_filter=QelRegChild.Writer"}, {"QEL_REG_WRITER_ROOT=" + root});
        ASSERT_GT(pid, 0);
        // Let it write a while, then kill it in the middle of its loop.
        auto start = std::chrono::steady_clock::now();
        // Waits until at least 50, 100 or 150 values exist (by round) or 30 seconds pass. The
        // extra 0, 7 or 14 ms sleep moves the kill to a different point in the loop.
        while (CountValues(HKEY_CURRENT_USER, "Kill") < 50 * (round + 1) &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * round));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        // A writer that ended by itself, for example through a failed ASSERT, proves nothing about
        // a kill.
        ASSERT_TRUE(WIFSIGNALED(st)) << "the writer stopped by itself";

        EXPECT_EQ(IntegrityCheck(root + "/registry.db"), "ok");
        HKEY h = 0;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Kill", &h), ERROR_SUCCESS);
        std::string a, b;
        ASSERT_EQ(RegQueryValueEx(h, "pairA", nullptr, &a), ERROR_SUCCESS);
        ASSERT_EQ(RegQueryValueEx(h, "pairB", nullptr, &b), ERROR_SUCCESS);
        // Equal values show the pair's transaction was written completely or not at all.
        EXPECT_EQ(a, b) << "a transaction was half written";
        // Every value there is whole: v0 .. v(n-1) with their full data, nothing torn.
        std::vector<std::string> names;
        ASSERT_EQ(RegListValues(h, names), ERROR_SUCCESS);
        // Every value except pairA and pairB must be one of v0 up to v(count-1), each with its
        // full data.
        int count = int(names.size()) - 2;
        for (int i = 0; i < count; ++i) {
            std::string data;
            ASSERT_EQ(RegQueryValueEx(h, "v" + std::to_string(i), nullptr, &data), ERROR_SUCCESS) << i;
            EXPECT_EQ(data, std::string(2000, 'b') + std::to_string(i));
        }
        RegCloseKey(h);
        // Still writable by the next process.
        auto r = Reg({"add", "HKCU\\Kill", "/v", "after", "/d", "ok", "/f"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Removing the key lets the next round's writer start again at v0.
        ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Kill"), ERROR_SUCCESS);
    }
}

TEST_F(QelReg, KilledImportIsAllOrNothing) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Big]\r\n";
    // 40000 values of 100 characters each make the import long enough to be killed partway
    // through.
    for (int i = 0; i < 40000; ++i) text += "\"n" + std::to_string(i) + "\"=\"" + std::string(100, 'x') + "\"\r\n";
    qeltest::WriteFile(tmp + "/big.reg", text);
    bool sawNothing = false;
    for (int delayMs : {5, 60, 250}) {
        // Removes what the previous round left, or confirms the key is absent.
        ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Big") == ERROR_SUCCESS || !RegKeyExists(HKEY_LOCAL_MACHINE, "Big"), true);
        pid_t pid = Spawn({qeltest::BinDir() + "/qel", "reg", "import", tmp + "/big.reg"}, {});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(pid, SIGKILL);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_EQ(IntegrityCheck(root + "/registry.db"), "ok");
        int n = CountValues(HKEY_LOCAL_MACHINE, "Big");
        // After a kill, either the whole import is present or none of it.
        EXPECT_TRUE(n == 0 || n == 40000) << n << " values after a kill at " << delayMs << " ms";
        if (n == 0) sawNothing = true;
    }
    // At least one kill must land before the import finished; otherwise no round tested a partial
    // import.
    EXPECT_TRUE(sawNothing) << "every import finished before the kill; the test proved nothing";
}

}  // namespace
