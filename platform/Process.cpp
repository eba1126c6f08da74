// Starting programs (directly, or PE programs through a runner), waiting for them, the reaper for
// children nobody waits for, ShellExecute, and Windows command-line splitting and quoting.
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Application.h"
#include "platform/Paths.h"
#include "platform/SysCalls.h"
#include "platform/SysUtils.h"

extern char** environ;

namespace platform {

// Gateway through which the free functions below reach TProcess's members. Each accessor that
// reads or changes the exit state takes FLock, as TProcess::Reap does, so a reap on one thread and
// a query on another never see a half-written state.
struct ProcessAccess {
    static HPROCESS Make(int pid, int pidfd) { return HPROCESS(new TProcess(pid, pidfd)); }
    static bool Reap(TProcess& p, bool block) { return p.Reap(block); }
    static int PidFd(TProcess& p) { return p.FPidFd; }
    static uint32_t ExitCode(TProcess& p) {
        std::lock_guard lk(p.FLock);
        return p.FExitCode;
    }
    // Records the code TerminateProcess asked for. When the child later dies of SIGKILL, Reap
    // reports this code instead of 128 plus the signal number.
    static void MarkKilled(TProcess& p, uint32_t code) {
        std::lock_guard lk(p.FLock);
        p.FKilled = true;
        p.FKillCode = code;
    }
    static bool Done(TProcess& p) {
        std::lock_guard lk(p.FLock);
        return p.FDone;
    }
};

namespace {

// --- the reaper: children whose handles were dropped while they ran ---------------------------

class Reaper {
public:
    // Takes over a child's pid and pidfd; from here on the reaper closes that pidfd. The first
    // call creates the wake descriptor and starts the one background thread, both under the lock,
    // so concurrent first calls start only one thread.
    void Adopt(int pid, int pidfd) {
        {
            std::lock_guard lk(m);
            kids.push_back({pid, pidfd});
            if (!running) {
                running = true;
                wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                std::thread([this] { Loop(); }).detach();
            }
        }
        // Written after the lock is released: it wakes a poll that is still blocked on the old
        // descriptor list, so the next pass includes the new child.
        uint64_t one = 1;
        ssize_t r = SysCalls().write(wake, &one, sizeof one);
        (void)r;
    }

private:
    struct Kid {
        int pid, pidfd;
    };
    // Each pass rebuilds the poll set under the lock and polls without it, so Adopt is never
    // blocked by the wait. Then it tries a non-blocking waitpid on every child; each child that is
    // collected is dropped and its pidfd closed.
    void Loop() {
        for (;;) {
            std::vector<pollfd> p;
            {
                std::lock_guard lk(m);
                p.push_back({wake, POLLIN, 0});
                for (auto& k : kids)
                    if (k.pidfd >= 0) p.push_back({k.pidfd, POLLIN, 0});
            }
            poll(p.data(), nfds_t(p.size()), 500);  // the time-out covers kernels without pidfd
            uint64_t v;
            // Drains the eventfd counter so the next poll does not return at once. The descriptor
            // is non-blocking, so when nothing was written this read returns immediately.
            ssize_t r = SysCalls().read(wake, &v, sizeof v);
            (void)r;
            std::lock_guard lk(m);
            std::erase_if(kids, [](const Kid& k) {
                int st;
                pid_t w = SysCalls().waitpid(k.pid, &st, WNOHANG);
                // 0 means still running. Any other result, including -1 when the child was already
                // collected elsewhere, removes the entry.
                if (w == 0) return false;
                if (k.pidfd >= 0) SysCalls().close(k.pidfd);
                return true;
            });
        }
    }
    std::mutex m;
    std::vector<Kid> kids;
    bool running = false;
    int wake = -1;
};

Reaper& TheReaper() {
    static Reaper* r = new Reaper;  // lives to the end of the process, as its thread does
    return *r;
}

// --- files and names ------------------------------------------------------------------------

bool IsRegularFile(const std::string& p) {
    struct stat st;
    return SysCalls().stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& p) {
    struct stat st;
    return SysCalls().stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A backslash, slash or drive colon makes the name a path, so "C:prog", "bin/x" and "..\\y" all
// skip the search of FindProgram.
bool HasFolderPart(std::string_view name) {
    return name.find_first_of("\\/:") != std::string_view::npos;
}

// A dot counts only after the last separator: "dir.d\\prog" has no extension, while "prog.exe" and
// ".profile" have one.
bool HasExtension(std::string_view name) {
    size_t slash = name.find_last_of("\\/:");
    size_t dot = name.rfind('.');
    return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

// Host path of a Windows or host path; empty when it cannot be mapped.
std::string MapPath(std::string_view p) {
    try {
        return ToHostPath(p);
    } catch (...) {
        return {};
    }
}

// The folder part of a host path exists?
bool ParentExists(const std::string& host) {
    if (host.empty()) return false;
    size_t slash = host.rfind('/');
    // A name without "/" lies in the current folder, which exists. For "/x" the root is checked;
    // for "/a/b/c" it is "/a/b".
    if (slash == std::string::npos) return true;
    return IsDirectory(slash == 0 ? "/" : host.substr(0, slash));
}

// A program on the host's PATH (or a path containing "/"), executable; empty when none.
std::string FindOnHostPath(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos)
        return SysCalls().access(name.c_str(), X_OK) == 0 && IsRegularFile(name) ? name : std::string();
    const char* path = getenv("PATH");
    // Fallback list used only when PATH is unset.
    std::string_view pv = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t c = pv.find(':');
        std::string dir(pv.substr(0, c));
        // An empty PATH entry means the current folder, as shells treat it. With "PATH=:/bin",
        // "./name" is tried before "/bin/name".
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + name;
        if (SysCalls().access(cand.c_str(), X_OK) == 0 && IsRegularFile(cand)) return cand;
        if (c == std::string_view::npos) break;
        pv.remove_prefix(c + 1);
    }
    return {};
}

// An absolute host path: a child may start in another folder than ours.
std::string Absolute(const std::string& host) {
    if (host.empty() || host[0] == '/') return host;
    char buf[4096];
    // When the current folder cannot be read, the relative path is returned unchanged.
    if (!SysCalls().getcwd(buf, sizeof buf)) return host;
    return std::string(buf) + "/" + host;
}

// Finds the program a command line's first word names. 0 and the absolute host path, or an
// error code.
uint32_t FindProgram(std::string_view name, std::string& host) {
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    auto tryPath = [&](const std::string& h) {
        if (!h.empty() && IsRegularFile(h)) {
            host = Absolute(h);
            return true;
        }
        return false;
    };
    // Tries the mapped name, then the name plus ".exe", but only when it has no extension of its
    // own.
    auto tryBoth = [&](std::string_view winOrHost) {
        if (tryPath(MapPath(winOrHost))) return true;
        return !HasExtension(winOrHost) && tryPath(MapPath(std::string(winOrHost) + ".exe"));
    };
    if (HasFolderPart(name)) {
        if (tryBoth(name)) return 0;
        std::string h = MapPath(name);
        // When nothing matched, the two Windows codes tell a missing file in an existing folder
        // apart from a missing folder.
        return ParentExists(h) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    // A bare name: the current folder, the system folders of the prefix, then the host's PATH.
    std::string n(name);
    // Search order for "tool": "./tool", "./tool.exe", then System32 and Windows with and without
    // ".exe", then the host PATH with "tool" and "tool.exe". The first regular file found wins.
    if (tryPath(n) || (!HasExtension(n) && tryPath(n + ".exe"))) return 0;
    for (const char* dir : {"C:\\Windows\\System32\\", "C:\\Windows\\"})
        if (tryBoth(std::string(dir) + n)) return 0;
    std::string onPath = FindOnHostPath(n);
    if (onPath.empty() && !HasExtension(n)) onPath = FindOnHostPath(n + ".exe");
    if (!onPath.empty()) {
        host = Absolute(onPath);
        return 0;
    }
    return ERROR_FILE_NOT_FOUND;
}

enum class Kind { Unreadable, Elf, Script, Pe, Other };

// Decides by the first bytes only: the ELF magic, "#!" for a script, "MZ" for a PE file. Empty or
// unrecognised files are Other; a file that cannot be opened is Unreadable.
Kind Classify(const std::string& host) {
    int fd = SysCalls().open(host.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return Kind::Unreadable;
    unsigned char b[4] = {0, 0, 0, 0};
    ssize_t n = SysCalls().read(fd, b, sizeof b);
    SysCalls().close(fd);
    if (n >= 4 && b[0] == 0x7f && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') return Kind::Elf;
    if (n >= 2 && b[0] == '#' && b[1] == '!') return Kind::Script;
    if (n >= 2 && b[0] == 'M' && b[1] == 'Z') return Kind::Pe;
    return Kind::Other;
}

// The program that runs PE files, or empty.
std::string PeRunner() {
    // QEL_PE_RUNNER replaces the default runner name. When nothing is found, Absolute keeps the
    // empty string, so callers see empty.
    const char* r = getenv("QEL_PE_RUNNER");
    return Absolute(FindOnHostPath(r ? r : "wine"));
}

// Any errno not listed is reported as a bad program format.
uint32_t ErrnoToWin(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENOMEM:
        case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
        case E2BIG: return ERROR_INVALID_PARAMETER;
        default: return ERROR_BAD_EXE_FORMAT;
    }
}

// The environment for a child: ours, with QEL_ROOT naming this prefix.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (strncmp(*e, "QEL_ROOT=", 9) != 0) env.emplace_back(*e);
    std::string root;
    // PrefixRoot may throw. In that case the inherited value is passed on; with neither, the child
    // gets no QEL_ROOT.
    try {
        root = PrefixRoot();
    } catch (...) {
        const char* r = getenv("QEL_ROOT");
        if (r) root = r;
    }
    if (!root.empty()) env.push_back("QEL_ROOT=" + root);
    return env;
}

HPROCESS Spawn(const std::vector<std::string>& argv, const std::string& cwdHost, uint32_t& err) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // The folder change happens only in the child, so this process keeps its own current folder.
    if (!cwdHost.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwdHost.c_str());
    // The child keeps only standard input, output and error; no other descriptor of ours leaks
    // into it.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // The child starts with no blocked signals, and with these reset to their default action,
    // whatever this process ignores or blocks.
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // A working copy, because the argv and envp arrays of posix_spawn take non-const char
    // pointers.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a full path; FindProgram, PeRunner and
    // Opener return absolute paths.
    int rc = SysCalls().posix_spawn(&pid, args[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn reports failure through its result, not errno.
    if (rc != 0) {
        err = ErrnoToWin(rc);
        return nullptr;
    }
    // pidfd_open fails on kernels without it, giving -1. The handle then works by pid alone, and
    // waits fall back to polling.
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    err = ERROR_SUCCESS;
    return ProcessAccess::Make(pid, pidfd);
}

// Starts the program file `host` with the arguments: directly, or through the PE runner.
HPROCESS StartProgram(const std::string& host, const std::vector<std::string>& args,
                      const std::string& cwdHost, uint32_t& err) {
    std::vector<std::string> argv;
    switch (Classify(host)) {
        case Kind::Unreadable:
            err = ERROR_ACCESS_DENIED;
            return nullptr;
        case Kind::Elf:
        case Kind::Script:
            if (SysCalls().access(host.c_str(), X_OK) != 0) {
                // Windows has no execute bit: a program file written without one is still a
                // program. Give it the bit wherever it can be read.
                struct stat st;
                if (SysCalls().stat(host.c_str(), &st) != 0) {
                    err = ERROR_ACCESS_DENIED;
                    return nullptr;
                }
                mode_t m = st.st_mode;
                // Execute bits follow read bits. Example: mode 0644 (rw-r--r--) becomes 0755
                // (rwxr-xr-x).
                if (m & S_IRUSR) m |= S_IXUSR;
                if (m & S_IRGRP) m |= S_IXGRP;
                if (m & S_IROTH) m |= S_IXOTH;
                // Both the chmod and a second access check must succeed; otherwise the start is
                // refused as access denied.
                if (SysCalls().chmod(host.c_str(), m & 07777) != 0 || SysCalls().access(host.c_str(), X_OK) != 0) {
                    err = ERROR_ACCESS_DENIED;
                    return nullptr;
                }
            }
            argv.push_back(host);
            break;
        // A PE file runs as "runner file args...": the runner is the program word and the file its
        // first argument.
        case Kind::Pe: {
            std::string runner = PeRunner();
            if (runner.empty()) {
                err = ERROR_BAD_EXE_FORMAT;
                return nullptr;
            }
            argv.push_back(runner);
            argv.push_back(host);
            break;
        }
        case Kind::Other:
            err = ERROR_BAD_EXE_FORMAT;
            return nullptr;
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, cwdHost, err);
}

// Splits by the Windows rules. Backslashes are literal unless a quote follows. Example: three
// backslashes and a quote give one backslash and a literal quote; two backslashes and a quote give
// one backslash and toggle quoting.
void SplitWords(std::string_view s, std::vector<std::string>& out) {
    size_t i = 0;
    const size_t n = s.size();
    for (;;) {
        while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = s[i];
            if ((c == ' ' || c == '\t') && !quoted) break;
            if (c == '\\') {
                size_t b = 0;
                while (i < n && s[i] == '\\') {
                    ++b;
                    ++i;
                }
                if (i < n && s[i] == '"') {
                    arg.append(b / 2, '\\');
                    if (b % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // An even count leaves the quote to the quote rule below.
                } else {
                    arg.append(b, '\\');
                }
                continue;
            }
            if (c == '"') {
                ++i;
                // A doubled quote inside a quoted part gives one literal quote and ends the quoted
                // part. Example: "a""b" yields a"b.
                if (quoted && i < n && s[i] == '"') {
                    arg += '"';
                    ++i;
                    quoted = false;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            arg += c;
            ++i;
        }
        // Pushed whenever a word started, so a lone "" gives an empty argument.
        out.push_back(std::move(arg));
    }
}

// Only A to Z are changed; other bytes, including UTF-8 sequences, are copied as they are.
std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

bool IsUrl(std::string_view f) {
    if (StartsText("mailto:", f)) return true;
    size_t p = f.find("://");
    if (p == std::string_view::npos || p < 2) return false;
    for (size_t i = 0; i < p; ++i) {
        char c = f[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

bool DisplayPresent() {
    const char* d = getenv("DISPLAY");
    const char* w = getenv("WAYLAND_DISPLAY");
    return (d && *d) || (w && *w);
}

// A set QEL_OPEN is used even without a display. Otherwise the default desktop opener is looked up
// only when an X or Wayland display is named.
std::string Opener() {
    const char* o = getenv("QEL_OPEN");
    if (o) return Absolute(FindOnHostPath(o));
    return DisplayPresent() ? Absolute(FindOnHostPath("xdg-open")) : std::string();
}

// Maps the Windows codes used in this file to ShellExecute's codes; any other code becomes a bad
// format.
intptr_t ShellCode(uint32_t err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY: return SE_ERR_PNF;
        case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
        case ERROR_NOT_ENOUGH_MEMORY: return SE_ERR_OOM;
        default: return SE_ERR_BAD_FORMAT;
    }
}

// Returned by ShellExecute on success, in place of any error code.
constexpr intptr_t kShellOk = 42;

}  // namespace

// --- TProcess ------------------------------------------------------------------------------------

TProcess::~TProcess() {
    // A child still running when its last handle goes is passed to the reaper together with its
    // pidfd, so it never stays a zombie and the descriptor is closed later.
    if (!Reap(false)) {
        TheReaper().Adopt(FPid, FPidFd);
        return;
    }
    if (FPidFd >= 0) SysCalls().close(FPidFd);
}

// Returns true once the exit state is known. Later calls return true at once without calling
// waitpid again; a non-blocking call on a running child returns false.
bool TProcess::Reap(bool block) {
    std::lock_guard lk(FLock);
    if (FDone) return true;
    int st = 0;
    pid_t r;
    do {
        r = SysCalls().waitpid(FPid, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    FDone = true;
    if (r < 0) {
        FExitCode = 0;  // reaped elsewhere (SIGCHLD ignored, or a waitpid(-1) of another part)
    } else if (WIFEXITED(st)) {
        FExitCode = uint32_t(WEXITSTATUS(st));
    } else if (WIFSIGNALED(st)) {
        int sig = WTERMSIG(st);
        // Example: after TerminateProcess(p, 5), the SIGKILL death reports 5. A death by SIGTERM
        // (15) reports 143.
        FExitCode = FKilled && sig == SIGKILL ? FKillCode : uint32_t(128 + sig);
    } else {
        FExitCode = 0;
    }
    return true;
}

// --- public calls ------------------------------------------------------------------------------

std::vector<std::string> CommandLineToArgv(std::string_view cmd) {
    // The program word follows its own rule: a quoted one runs to the next quote, with no escapes.
    // Example: "C:\Program Files\a.exe" x "y z" gives [C:\Program Files\a.exe, x, y z]. A blank
    // line gives an empty list.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < cmd.size() && (cmd[i] == ' ' || cmd[i] == '\t')) ++i;
    if (i >= cmd.size()) return out;
    std::string prog;
    if (cmd[i] == '"') {
        size_t e = cmd.find('"', i + 1);
        if (e == std::string_view::npos) e = cmd.size();
        prog = std::string(cmd.substr(i + 1, e - i - 1));
        // With no closing quote, the program word takes the rest of the line.
        i = e < cmd.size() ? e + 1 : e;
    } else {
        size_t e = i;
        while (e < cmd.size() && cmd[e] != ' ' && cmd[e] != '\t') ++e;
        prog = std::string(cmd.substr(i, e - i));
        i = e;
    }
    out.push_back(std::move(prog));
    SplitWords(cmd.substr(i), out);
    return out;
}

std::string QuoteArgument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string r = "\"";
    size_t b = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++b;
            continue;
        }
        if (c == '"') {
            r.append(2 * b + 1, '\\');
        } else {
            r.append(b, '\\');
        }
        b = 0;
        r += c;
    }
    r.append(2 * b, '\\');
    r += '"';
    return r;
}

std::string ArgvToCommandLine(const std::vector<std::string>& argv) {
    std::string r;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i == 0) {
            // The program word knows no escapes: quote it when it has blanks (or is empty).
            bool q = argv[0].empty() || argv[0].find_first_of(" \t") != std::string::npos;
            r += q ? "\"" + argv[0] + "\"" : argv[0];
        } else {
            r += ' ';
            r += QuoteArgument(argv[i]);
        }
    }
    return r;
}

namespace {
HPROCESS CreateProcessImpl(std::string_view commandLine, std::string_view currentDir, uint32_t& err) {
    size_t i = 0;
    while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
    std::string_view cmd = commandLine.substr(i);
    if (cmd.empty()) {
        err = ERROR_INVALID_PARAMETER;
        return nullptr;
    }

    std::string cwdHost;
    // A given folder must map to an existing host folder; otherwise the call fails with
    // ERROR_DIRECTORY.
    if (!currentDir.empty()) {
        cwdHost = MapPath(currentDir);
        if (cwdHost.empty() || !IsDirectory(cwdHost)) {
            err = ERROR_DIRECTORY;
            return nullptr;
        }
    }

    std::string host;
    std::string_view rest;
    if (cmd[0] == '"') {
        size_t e = cmd.find('"', 1);
        if (e == std::string_view::npos) e = cmd.size();
        err = FindProgram(cmd.substr(1, e - 1), host);
        rest = e < cmd.size() ? cmd.substr(e + 1) : std::string_view();
    } else {
        // An unquoted program path may contain blanks: try each blank in turn, shortest first.
        uint32_t first = 0;
        size_t e = 0;
        for (;;) {
            e = cmd.find_first_of(" \t", e);
            std::string_view cand = cmd.substr(0, e);
            uint32_t r = FindProgram(cand, host);
            if (first == 0) first = r;
            if (r == 0) {
                rest = e == std::string_view::npos ? std::string_view() : cmd.substr(e);
                err = 0;
                break;
            }
            if (e == std::string_view::npos) {
                // When no prefix matched, the error of the first, shortest candidate is reported.
                err = first;
                break;
            }
            ++e;
        }
    }
    if (err != 0) return nullptr;

    std::vector<std::string> args;
    SplitWords(rest, args);
    return StartProgram(host, args, cwdHost, err);
}
}  // namespace

// The show value is ignored. The error goes both to SetLastError and to the optional
// out-parameter, and is 0 whenever a handle came back.
HPROCESS CreateProcess(std::string_view commandLine, int /*show*/, std::string_view currentDir,
                       uint32_t* error) {
    uint32_t err = 0;
    HPROCESS p = CreateProcessImpl(commandLine, currentDir, err);
    if (p) err = 0;
    SetLastError(err);
    if (error) *error = err;
    return p;
}

uint32_t WaitForSingleObject(const HPROCESS& process, uint32_t ms) {
    if (!process) return WAIT_FAILED;
    TProcess& p = *process;
    // An already-finished child returns at once. Otherwise the pidfd becomes readable when the
    // child exits, and the blocking reap that follows then returns promptly.
    if (ProcessAccess::Reap(p, false)) return WAIT_OBJECT_0;
    int fd = ProcessAccess::PidFd(p);
    if (fd >= 0) {
        uint32_t r = WaitForDescriptor(fd, ms);
        if (r != WAIT_OBJECT_0) return r;
        ProcessAccess::Reap(p, true);
        return WAIT_OBJECT_0;
    }
    // No process descriptor from the kernel: look in short steps.
    const uint64_t start = GetTickCount64();
    for (;;) {
        uint64_t elapsed = GetTickCount64() - start;
        if (ms != INFINITE && elapsed >= ms) return WAIT_TIMEOUT;
        uint32_t step = 10;
        // The last step is cut so the total wait does not exceed ms. Example: ms=25 waits 10, 10,
        // then 5.
        if (ms != INFINITE) step = uint32_t(std::min<uint64_t>(step, ms - elapsed));
        WaitForDescriptor(-1, step);
        if (ProcessAccess::Reap(p, false)) return WAIT_OBJECT_0;
    }
}

// Returns true for any non-null handle, also while the child still runs; in that case the exit
// field is read as it stands.
bool GetExitCodeProcess(const HPROCESS& process, uint32_t& exitCode) {
    if (!process) return false;
    ProcessAccess::Reap(*process, false);
    exitCode = ProcessAccess::ExitCode(*process);
    return true;
}

bool TerminateProcess(const HPROCESS& process, uint32_t exitCode) {
    if (!process) return false;
    // A child already collected is not signalled, since its pid may belong to another process by
    // now.
    if (ProcessAccess::Done(*process)) return false;
    // Marked before the signal is sent, so a reap on another thread already sees the requested
    // code.
    ProcessAccess::MarkKilled(*process, exitCode);
    int fd = ProcessAccess::PidFd(*process);
    // Signalling through the pidfd cannot hit a process that later reused the same pid; kill by
    // pid is the fallback.
    if (fd >= 0) return syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
    return SysCalls().kill(pid_t(process->ProcessId()), SIGKILL) == 0;
}

// Runs fn in a forked copy and returns its status. An exception in fn gives 1, and only the low 8
// bits survive (a return of 256 gives 0). The result is -1 when the fork or the wait fails, or
// when the copy dies of a signal.
int RunInProcessCopy(const std::function<int()>& fn, bool quiet) {
    const pid_t pid = SysCalls().fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (quiet) {
            const int devnull = SysCalls().open("/dev/null", O_WRONLY, 0);
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
        }
        int status = 1;
        try {
            status = fn();
        } catch (...) {
        }
        // The copy ends here: no exit handlers and no destructors of the parent's objects.
        ::_exit(status & 0xFF);
    }
    int status = 0;
    while (SysCalls().waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

intptr_t ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                      std::string_view folder, int /*show*/, HPROCESS* process) {
    const std::string v = LowerAscii(Trim(verb));
    // These verbs run or open a target; "explore" is accepted only for folders, and any other verb
    // gives SE_ERR_NOASSOC.
    const bool openVerb = v.empty() || v == "open" || v == "runas";
    std::string target(Trim(file));
    if (target.empty()) return SE_ERR_FNF;

    std::string cwdHost;
    if (!folder.empty()) {
        cwdHost = MapPath(folder);
        if (cwdHost.empty() || !IsDirectory(cwdHost)) return SE_ERR_PNF;
    }

    auto open = [&](const std::string& what) -> intptr_t {
        std::string opener = Opener();
        if (opener.empty()) return SE_ERR_NOASSOC;
        uint32_t err = 0;
        HPROCESS p = Spawn({opener, what}, cwdHost, err);
        if (!p) return err == ERROR_NOT_ENOUGH_MEMORY ? SE_ERR_OOM : SE_ERR_NOASSOC;
        if (process) *process = p;
        return kShellOk;
    };

    if (IsUrl(target)) return openVerb ? open(target) : SE_ERR_NOASSOC;

    std::string host;
    if (!HasFolderPart(target)) {
        // A bare name: the given folder first, then where CreateProcess looks.
        if (!folder.empty() && IsRegularFile(cwdHost + "/" + target)) host = cwdHost + "/" + target;
        if (host.empty() && FindProgram(target, host) != 0) host.clear();
        if (host.empty()) {
            std::string here = MapPath(target);
            if (!here.empty() && IsDirectory(here)) host = Absolute(here);
        }
        if (host.empty()) return SE_ERR_FNF;
    } else {
        host = Absolute(MapPath(target));
        // Absolute keeps an empty mapping empty, so a path that cannot be mapped is reported as a
        // missing folder.
        if (host.empty()) return SE_ERR_PNF;
        struct stat st;
        // A missing target is reported as a missing file when its folder exists, and as a missing
        // folder otherwise.
        if (SysCalls().stat(host.c_str(), &st) != 0) return ParentExists(host) ? SE_ERR_FNF : SE_ERR_PNF;
    }

    if (IsDirectory(host)) return openVerb || v == "explore" ? open(host) : SE_ERR_NOASSOC;

    Kind k = Classify(host);
    if (k == Kind::Unreadable) return SE_ERR_ACCESSDENIED;
    if (k == Kind::Elf || k == Kind::Script || k == Kind::Pe) {
        if (!openVerb) return SE_ERR_NOASSOC;
        std::vector<std::string> args;
        SplitWords(parameters, args);
        uint32_t err = 0;
        HPROCESS p = StartProgram(host, args, cwdHost, err);
        if (!p) return ShellCode(err);
        if (process) *process = p;
        return kShellOk;
    }
    // A file with a program extension whose first bytes are not a known program format fails
    // instead of going to the opener. Example: a "setup.exe" that does not start with "MZ".
    static const char* const programExts[] = {".exe", ".com", ".bat", ".cmd", ".pif", ".scr"};
    std::string base = host.substr(host.rfind('/') + 1);
    size_t dot = base.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : LowerAscii(base.substr(dot));
    for (const char* e : programExts)
        if (ext == e) return SE_ERR_BAD_FORMAT;
    // Every other file, such as a document or an image, is handed to the opener.
    return openVerb ? open(host) : SE_ERR_NOASSOC;
}

}  // namespace platform
