// Processes and the shell: starting programs from Windows command lines, waiting for them in steps,
// their exit codes, ShellExecute with the Windows result codes, and the Windows rules for
// splitting and quoting command lines.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

// Show commands (stored; windows are the front-end's business).
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

constexpr uint32_t STILL_ACTIVE = 259;

// Windows error codes that CreateProcess reports besides the file system's (FileSystem.h):
// 2 file not found, 3 path not found, 5 access denied, 87 invalid parameter (an empty command
// line), 267 the current folder is no folder.
constexpr long ERROR_NOT_ENOUGH_MEMORY = 8, ERROR_BAD_FORMAT = 11, ERROR_BAD_EXE_FORMAT = 193;

// ShellExecute results of 32 or less (failures); success is a value above 32.
constexpr intptr_t SE_ERR_OUT_OF_MEMORY = 0;
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_PNF = 3;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_OOM = 8;
constexpr intptr_t SE_ERR_BAD_FORMAT = 11;
constexpr intptr_t SE_ERR_NOASSOC = 31;

// A started process. Waiting and the exit code go through the functions below. The child is
// reaped when it ends; dropping the last reference to a running process leaves it running and
// hands the reaping to a background reaper, so no zombie stays behind.
class TProcess {
public:
    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;
    uint32_t ProcessId() const { return uint32_t(FPid); }

private:
    friend struct ProcessAccess;
    TProcess(int pid, int pidfd) : FPid(pid), FPidFd(pidfd) {}
    bool Reap(bool block);  // true once the child has ended and was reaped
    std::mutex FLock;
    int FPid;
    int FPidFd;               // readable when the child ended; -1 where the kernel has none
    bool FDone = false;
    uint32_t FExitCode = STILL_ACTIVE;
    bool FKilled = false;
    uint32_t FKillCode = 0;
};
using HPROCESS = std::shared_ptr<TProcess>;

// Starts a program from a Windows command line. The program is the first word by the Windows
// rules (a quoted path, or the text up to the first blank; an unquoted path with blanks is found
// by trying each blank in turn, as Windows does). Its path may be a Windows or a host path; a name
// without folder is looked for in the current folder, C:\Windows\System32, C:\Windows and then the
// host's PATH; a name without extension also as name + ".exe". The rest of the line is split by
// the Windows rules into the arguments, which are passed unchanged (Windows paths stay Windows
// paths: the child converts its own arguments).
// How it starts: ELF programs and "#!" scripts directly (a program file lacking the execute bit
// gets it, since Windows knows no such bit); PE programs ("MZ") through the program that
// QEL_PE_RUNNER names (a path or a name on PATH; unset: "wine" when found on PATH; set but empty:
// none); anything else, or a PE program without runner, fails with ERROR_BAD_EXE_FORMAT.
// `currentDir` (Windows or host path, empty: inherited) becomes the child's folder. The child
// inherits the environment with QEL_ROOT set to this prefix. `show` has no effect here.
// Returns nullptr on failure, with the Windows error code in GetLastError() and in *error (when
// given); on success GetLastError() is 0.
HPROCESS CreateProcess(std::string_view commandLine, int show = SW_SHOWNORMAL,
                       std::string_view currentDir = {}, uint32_t* error = nullptr);

// Waits at most ms (INFINITE: no limit) for the process to end: WAIT_OBJECT_0 when it ended,
// WAIT_TIMEOUT, WAIT_FAILED for no process. On the UI thread the wait keeps running hand-overs,
// so callers wait in steps and pump messages between them.
uint32_t WaitForSingleObject(const HPROCESS& process, uint32_t ms);
// The exit code, STILL_ACTIVE (259) while it runs. A child killed by a signal reports
// 128 + the signal, one ended by TerminateProcess the code given there. False for no process.
bool GetExitCodeProcess(const HPROCESS& process, uint32_t& exitCode);
// Kills the process (SIGKILL); its exit code becomes exitCode.
bool TerminateProcess(const HPROCESS& process, uint32_t exitCode);

// Runs `fn` in a copy of this process made by fork(2), with its standard output and error thrown
// away when `quiet`, and waits for the copy to end: fn's result as its exit status, or -1 when no
// copy could be made or it did not end normally (killed by a signal). For a probe that may end the
// process it runs in, such as a toolkit that exits when its display cannot be opened.
int RunInProcessCopy(const std::function<int()>& fn, bool quiet);

// ShellExecute(verb, file, parameters, folder, show): a program (as CreateProcess decides, by its
// content) is started with the parameters, split by the Windows rules, in `folder` (empty:
// inherited). A folder, another file or a URL is opened with the program that QEL_OPEN names
// (set: always; set but empty: none; unset: "xdg-open", only when a display is present, i.e.
// DISPLAY or WAYLAND_DISPLAY is set), given the file's host path or the URL. Verbs: empty, "open"
// and "runas" start and open; "explore" opens folders; any other verb has no association here.
// Returns 42 on success, else the Windows code: 2 file not found, 3 path not found (also a folder
// that does not exist), 5 access denied, 8 out of memory, 11 not runnable (a PE program without
// runner, a ".exe" that is no program), 31 no association (no opener, or the verb). When `process`
// is given it receives the started program or opener.
intptr_t ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                      std::string_view folder, int show, HPROCESS* process = nullptr);

// Splits a command line by the rules of CommandLineToArgvW: after leading blanks, the first word
// is the program (a quoted text up to the next quote, else the text up to the first blank or
// tab); in the other words 2n backslashes before a quote give n backslashes and the quote opens or
// closes quoting, 2n+1 backslashes before a quote give n backslashes and a literal quote, other
// backslashes are literal, and inside quotes two quotes give one literal quote and end the
// quoting. Blanks and tabs outside quotes separate words.
std::vector<std::string> CommandLineToArgv(std::string_view commandLine);
// Quotes one argument so that CommandLineToArgv gives it back unchanged (only when needed).
std::string QuoteArgument(std::string_view arg);
// Joins a program and arguments into a command line that CommandLineToArgv splits back.
std::string ArgvToCommandLine(const std::vector<std::string>& argv);

}  // namespace platform
