// QELTools: special folders, trailing separators, file sizes on disk, long names and the
// registration of family programs.
#include "tools/QELTools_Folders.h"

#include <climits>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "platform/ShellFolders.h"
#include "platform/TRegistry.h"
#include "platform/Text.h"

namespace qel {

// Both paths start as the ComponentsNotInstalled placeholder, so comparing with that text tells
// whether a folder has been assigned yet.
std::string InstallPath = ComponentsNotInstalled;
std::string UDPath = ComponentsNotInstalled;
bool ShowShortErrorMsgs = true;
bool ForceExceptionHandling = false;

namespace {

// Empty until SetPathChangeHook stores a function; CallPathChangeHook tests it before calling.
TPathChangeHook gHook;

bool EndsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

// An empty string stays empty so that an unknown folder never turns into a root "\". For example,
// "C:\Temp" becomes "C:\Temp\" and "C:\Temp\" is left as it is.
std::string AppendSep(const std::string& s, char sep) {
    if (s.empty() || EndsWith(s, sep)) return s;
    return s + sep;
}

// Removes a single separator only, so "C:\a\\" becomes "C:\a\".
std::string RemoveSep(const std::string& s, char sep) {
    if (EndsWith(s, sep)) return s.substr(0, s.size() - 1);
    return s;
}

std::string DriveAwareSep(const std::string& s, char sep) {
    if (s.empty()) return s;
    // Length is counted in UTF-8 characters, not bytes. "C:\Temp\" (8) becomes "C:\Temp", while
    // "C:" (2) becomes "C:\" and "C:\" (3) stays. A drive root therefore keeps its separator.
    if (platform::Utf8Length(s) >= 4) return RemoveSep(s, sep);
    return AppendSep(s, sep);
}

}  // namespace

// ---- the path-change hook ----------------------------------------------------------------------

void SetPathChangeHook(TPathChangeHook hook) {
    // The hook runs immediately after being stored, so it sees the current paths at once. Storing
    // an empty hook calls nothing.
    gHook = std::move(hook);
    CallPathChangeHook();
}

const TPathChangeHook& GetPathChangeHook() { return gHook; }

void CallPathChangeHook() {
    if (gHook) gHook();
}

// ---- special folders ---------------------------------------------------------------------------

std::string GetWinDir() { return platform::GetWindowsDirectory(); }
std::string GetSystemDir() { return platform::GetSystemDirectory(); }
std::string GetTempDir() { return platform::GetTempPath(); }

std::string GetSpecialDir(int csidl) {
    try {
        // Any exception from the shell lookup becomes an empty string, the failure value every
        // Get...Dir wrapper below passes on.
        return platform::SHGetSpecialFolderPath(csidl);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GetDesktopDir() { return GetSpecialDir(platform::CSIDL_DESKTOPDIRECTORY); }
std::string GetStartMenuDir() { return GetSpecialDir(platform::CSIDL_STARTMENU); }
std::string GetProgramGroupDir() { return GetSpecialDir(platform::CSIDL_PROGRAMS); }
std::string GetAutostartDir() { return GetSpecialDir(platform::CSIDL_STARTUP); }
std::string GetOwnFilesDir() { return GetSpecialDir(platform::CSIDL_PERSONAL); }
std::string GetCommonDesktopDir() { return GetSpecialDir(platform::CSIDL_COMMON_DESKTOPDIRECTORY); }
std::string GetCommonStartMenuDir() { return GetSpecialDir(platform::CSIDL_COMMON_STARTMENU); }
std::string GetCommonProgramGroupDir() { return GetSpecialDir(platform::CSIDL_COMMON_PROGRAMS); }
std::string GetCommonAutostartDir() { return GetSpecialDir(platform::CSIDL_COMMON_STARTUP); }

std::string GetProgramFilesDir() {
    try {
        platform::TRegistry reg;
        reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
        // Opened read-only so that nothing is created. A missing key gives an empty result.
        if (!reg.OpenKeyReadOnly("\\Software\\Microsoft\\Windows\\CurrentVersion")) return {};
        std::string dir = reg.ReadString("ProgramFilesDir");
        // Falls back to the second value name when the first is missing or empty; if both are
        // empty, the result is empty.
        if (dir.empty()) dir = reg.ReadString("ProgramFilesPath");
        return dir;
    } catch (const std::exception&) {
        return {};
    }
}

// ---- separators --------------------------------------------------------------------------------

std::string BSA(const std::string& s) { return AppendSep(s, '\\'); }
std::string BSN(const std::string& s) { return RemoveSep(s, '\\'); }
std::string BSD(const std::string& s) { return DriveAwareSep(s, '\\'); }
std::string BSAUnix(const std::string& s) { return AppendSep(s, '/'); }
std::string BSNUnix(const std::string& s) { return RemoveSep(s, '/'); }
std::string BSDUnix(const std::string& s) { return DriveAwareSep(s, '/'); }

// ---- files -------------------------------------------------------------------------------------

int32_t FileGetSize(const std::string& fileName) {
    // An empty name is rejected before the path conversion is tried.
    if (fileName.empty()) return -1;
    std::string host;
    try {
        host = platform::ToHostPath(fileName);
    } catch (const std::exception&) {
        return -1;
    }
    const platform::THostFileInfo info = platform::HostFileInfo(host);
    // Folders, missing entries and files without access all give -1.
    if (!info.Regular || !platform::HostPathAccess(host)) return -1;
    // Sizes are clamped rather than wrapped: a 3 GB file gives 2147483647, not a negative number.
    return info.Size > INT32_MAX ? INT32_MAX : int32_t(info.Size);
}

std::string ShortToLongName(const std::string& path) {
    if (path.empty()) return path;
    // The root stays as written: "C:\", "\\server\share\", "\" or nothing (a relative path).
    std::string root;
    size_t pos = 0;
    // For a UNC path, the scan moves past two more separators, so "\\srv\share\dir" gets the root
    // "\\srv\share\" and pos points at "dir".
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        size_t seps = 0;
        pos = 2;
        while (pos < path.size() && seps < 2) {
            if (path[pos] == '\\' || path[pos] == '/') ++seps;
            ++pos;
        }
        if (seps < 2) return path;  // "\\server\share" alone has no components to look up
    } else if (path.size() >= 2 && path[1] == ':') {
        // "C:\x" gets the root "C:\", while "C:x" keeps only "C:" and stays drive-relative.
        pos = 2;
        if (pos < path.size() && (path[pos] == '\\' || path[pos] == '/')) ++pos;
    } else if (path[0] == '\\' || path[0] == '/') {
        pos = 1;
    }
    root = path.substr(0, pos);

    std::string out = root;
    std::string current = root;  // the path up to here as the file system calls take it
    // Once a component is not found, no further lookups are made and the rest of the path is
    // copied as written.
    bool exists = true;
    while (pos <= path.size()) {
        size_t end = path.find_first_of("\\/", pos);
        if (end == std::string::npos) end = path.size();
        std::string comp = path.substr(pos, end - pos);
        std::string sep = end < path.size() ? std::string(1, path[end]) : std::string();
        std::string real = comp;
        // Empty components (from doubled separators), "." and ".." are kept literally and never
        // looked up.
        if (exists && !comp.empty() && comp != "." && comp != "..") {
            const std::string probe = current + comp;
            try {
                const std::string host = platform::ToHostPath(probe);
                if (platform::HostFileInfo(host, false).Exists) {
                    // The last segment of the host path is the spelling stored on disk. If there
                    // is no slash, npos + 1 wraps to 0 and the whole name is taken.
                    const size_t slash = host.find_last_of('/');
                    real = host.substr(slash + 1);
                } else {
                    exists = false;
                }
            } catch (const std::exception&) {
                exists = false;
            }
        }
        // The output keeps each separator character as written, so "/" stays "/".
        out += real + sep;
        // The lookup path always joins with "\", regardless of which separator the caller used.
        current += real + (sep.empty() ? "" : "\\");
        // A trailing separator produces one final empty component that adds nothing, so "C:\a\"
        // keeps its last "\".
        if (end >= path.size()) break;
        pos = end + 1;
    }
    return out;
}

// ---- family registration -----------------------------------------------------------------------

void RegisterApplication(const std::string& exeName) {
    std::string exe = exeName;
    // An empty name means the running program, converted to a Windows path. If that path is
    // unknown, nothing is recorded.
    if (exe.empty()) {
        const std::string own = platform::OwnExecutablePath();
        if (own.empty()) return;
        exe = platform::HostToWin(own);
    }
    const std::string name = platform::ExtractFileName(exe);
    if (name.empty()) return;
    platform::TRegistry reg;
    reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    // OpenKey with true creates the key if needed. "C:\Prog\app.exe" is stored as value "app.exe"
    // = "C:\Prog", and a program in a drive root gets "C:\".
    if (reg.OpenKey("\\Software\\QEL\\RegisteredApplications", true))
        reg.WriteString(name, BSD(platform::ExtractFilePath(exe)));
    // A separate subkey holds one counter per program file name, so the first registration writes
    // 1 and the next writes 2.
    if (reg.OpenKey("\\Software\\QEL\\RegisteredApplications\\AccessCount", true)) {
        int32_t count = 0;
        if (reg.ValueExists(name)) {
            try {
                count = reg.ReadInteger(name);
            } catch (const platform::Exception&) {
                count = 0;  // a value of another type starts counting anew
            }
        }
        // Writes the previous count plus one, whether the key had a value or the count was reset
        // to 0.
        reg.WriteInteger(name, count + 1);
    }
}

}  // namespace qel
