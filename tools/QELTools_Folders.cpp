// QELTools: special folders, trailing separators, file sizes on disk, long names, the search for
// library files, GetFileLoc and the registration of family programs.
#include "tools/QELTools_Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ShellFolders.h"
#include "platform/TRegistry.h"
#include "platform/Text.h"
#include "tools/ExeAffix.h"
#include "tools/MultiLang.h"

namespace qel {

std::string InstallPath = ComponentsNotInstalled;
std::string UDPath = ComponentsNotInstalled;
bool ShowShortErrorMsgs = true;
bool ForceExceptionHandling = false;

namespace {

TPathChangeHook gHook;

// Windows paths of the file system calls must never raise here: a name that cannot be mapped
// simply does not exist.
bool FileThere(const std::string& path) {
    if (path.empty()) return false;
    try {
        return platform::FileExists(path);
    } catch (const std::exception&) {
        return false;
    }
}

bool EndsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

std::string AppendSep(const std::string& s, char sep) {
    if (s.empty() || EndsWith(s, sep)) return s;
    return s + sep;
}

std::string RemoveSep(const std::string& s, char sep) {
    if (EndsWith(s, sep)) return s.substr(0, s.size() - 1);
    return s;
}

std::string DriveAwareSep(const std::string& s, char sep) {
    if (s.empty()) return s;
    if (platform::Utf8Length(s) >= 4) return RemoveSep(s, sep);
    return AppendSep(s, sep);
}

}  // namespace

// ---- the path-change hook ----------------------------------------------------------------------

void SetPathChangeHook(TPathChangeHook hook) {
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
        if (!reg.OpenKeyReadOnly("\\Software\\Microsoft\\Windows\\CurrentVersion")) return {};
        std::string dir = reg.ReadString("ProgramFilesDir");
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
    if (fileName.empty()) return -1;
    std::string host;
    try {
        host = platform::ToHostPath(fileName);
    } catch (const std::exception&) {
        return -1;
    }
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!ok) return -1;
    return st.st_size > INT32_MAX ? INT32_MAX : int32_t(st.st_size);
}

std::string ShortToLongName(const std::string& path) {
    if (path.empty()) return path;
    // The root stays as written: "C:\", "\\server\share\", "\" or nothing (a relative path).
    std::string root;
    size_t pos = 0;
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        size_t seps = 0;
        pos = 2;
        while (pos < path.size() && seps < 2) {
            if (path[pos] == '\\' || path[pos] == '/') ++seps;
            ++pos;
        }
        if (seps < 2) return path;  // "\\server\share" alone has no components to look up
    } else if (path.size() >= 2 && path[1] == ':') {
        pos = 2;
        if (pos < path.size() && (path[pos] == '\\' || path[pos] == '/')) ++pos;
    } else if (path[0] == '\\' || path[0] == '/') {
        pos = 1;
    }
    root = path.substr(0, pos);

    std::string out = root;
    std::string current = root;  // the path up to here as the file system calls take it
    bool exists = true;
    while (pos <= path.size()) {
        size_t end = path.find_first_of("\\/", pos);
        if (end == std::string::npos) end = path.size();
        std::string comp = path.substr(pos, end - pos);
        std::string sep = end < path.size() ? std::string(1, path[end]) : std::string();
        std::string real = comp;
        if (exists && !comp.empty() && comp != "." && comp != "..") {
            const std::string probe = current + comp;
            try {
                const std::string host = platform::ToHostPath(probe);
                struct stat st;
                if (::lstat(host.c_str(), &st) == 0) {
                    const size_t slash = host.find_last_of('/');
                    real = host.substr(slash + 1);
                } else {
                    exists = false;
                }
            } catch (const std::exception&) {
                exists = false;
            }
        }
        out += real + sep;
        current += real + (sep.empty() ? "" : "\\");
        if (end >= path.size()) break;
        pos = end + 1;
    }
    return out;
}

std::string GetLibraryLocation(const std::string& libName, const std::string& extraDir) {
    if (!platform::ExtractFilePath(libName).empty() && FileThere(libName)) return libName;
    const std::string name = platform::ExtractFileName(libName);
    if (!name.empty()) {
        std::vector<std::string> folders;
        folders.push_back(platform::GetCurrentDir());
        if (!extraDir.empty()) folders.push_back(extraDir);
        folders.push_back(GetSystemDir());
        folders.push_back(GetWinDir());
        folders.push_back(GetTempDir());
        folders.push_back(GetOwnFilesDir());
        for (const std::string& dir : folders) {
            if (dir.empty()) continue;
            const std::string candidate = BSA(dir) + name;
            if (FileThere(candidate)) return candidate;
        }
    }
    throw ELibraryNotFound(platform::Format(ml().GetString(15051), {libName}));
}

std::string GetFileLoc(const std::string& fileName, bool extract) {
    if (fileName.empty()) return {};
    const std::string inInstallPath = InstallPath + fileName;
    if (InstallPath != ComponentsNotInstalled && FileThere(inInstallPath)) return inInstallPath;
    const std::string inTemp = BSA(GetTempDir()) + fileName;
    if (FileThere(inTemp)) return inTemp;
    // Extracted from the library's container "CommonQELTools.cf" into the temporary folder.
    if (extract && ExtractFromLibraryContainer(fileName, inTemp)) return inTemp;
    return {};
}

// ---- family registration -----------------------------------------------------------------------

void RegisterApplication(const std::string& exeName) {
    std::string exe = exeName;
    if (exe.empty()) {
        std::vector<char> buf(PATH_MAX + 1, '\0');
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        if (n <= 0) return;
        exe = platform::HostToWin(std::string(buf.data(), size_t(n)));
    }
    const std::string name = platform::ExtractFileName(exe);
    if (name.empty()) return;
    platform::TRegistry reg;
    reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    if (reg.OpenKey("\\Software\\QEL\\RegisteredApplications", true))
        reg.WriteString(name, BSD(platform::ExtractFilePath(exe)));
    if (reg.OpenKey("\\Software\\QEL\\RegisteredApplications\\AccessCount", true)) {
        int32_t count = 0;
        if (reg.ValueExists(name)) {
            try {
                count = reg.ReadInteger(name);
            } catch (const platform::Exception&) {
                count = 0;  // a value of another type starts counting anew
            }
        }
        reg.WriteInteger(name, count + 1);
    }
}

}  // namespace qel
