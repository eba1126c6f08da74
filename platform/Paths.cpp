// The Windows environment on the host: where the prefix is, and the mapping of Windows paths onto
// host paths (and back) through the drive links in $QEL_ROOT/dosdevices.
#include "platform/Paths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/SysCalls.h"
#include "platform/Text.h"

namespace platform {

namespace {

// These work on ASCII letters only; the locale is not consulted, so letters outside A-Z are never
// folded.
bool IsSep(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool LExists(const std::string& p) {
    struct stat st;
    return SysCalls().lstat(p.c_str(), &st) == 0;
}

// Resolves "." and ".." of an absolute host path without touching the disk; "/.." stays "/".
std::string NormalizeHost(std::string_view path) {
    // Example: "//a/./b/../c" becomes "/a/c"; a path without a leading "/" also comes out with
    // one, since each kept part is prefixed with "/".
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t j = i;
        while (j < path.size() && path[j] != '/') ++j;
        std::string_view comp = path.substr(i, j - i);
        if (comp.empty() || comp == ".") {
        } else if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(comp);
        }
        i = j;
    }
    std::string out;
    for (auto p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

std::string JoinHost(const std::string& base, std::string_view name) {
    // The check avoids a doubled slash when base is "/": JoinHost("/", "x") gives "/x".
    if (base.empty() || base.back() != '/') return base + "/" + std::string(name);
    return base + std::string(name);
}

std::string HostCwd() {
    std::vector<char> buf(PATH_MAX + 1);
    // When getcwd fails, for example because the working folder was removed, "/" is used instead.
    if (!SysCalls().getcwd(buf.data(), buf.size())) return "/";
    return buf.data();
}

// Makes a host path absolute (relative to the host's working folder) and normalizes it.
std::string AbsoluteHost(std::string_view path) {
    if (!path.empty() && path[0] == '/') return NormalizeHost(path);
    return NormalizeHost(HostCwd() + "/" + std::string(path));
}

// The host folder a link (or a plain folder standing in for one) names, normalized; empty when
// there is nothing at `linkPath`.
std::string LinkTarget(const std::string& linkPath) {
    struct stat st;
    if (SysCalls().lstat(linkPath.c_str(), &st) != 0) return {};
    // An entry that is not a link is returned as itself, so a plain folder at a drive name works
    // as that drive's target.
    if (!S_ISLNK(st.st_mode)) return NormalizeHost(linkPath);
    std::vector<char> buf(PATH_MAX + 1);
    // readlink writes no terminating zero, so n is used as the length; one byte of the buffer is
    // kept spare.
    ssize_t n = SysCalls().readlink(linkPath.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return {};
    std::string target(buf.data(), size_t(n));
    if (target.empty()) return {};
    // A relative target is taken from the link's own folder: the link "/p/dosdevices/c:" naming
    // "../drive_c" gives "/p/dosdevices/../drive_c", normalized to "/p/drive_c".
    if (target[0] != '/') {
        size_t slash = linkPath.rfind('/');
        target = linkPath.substr(0, slash == std::string::npos ? 0 : slash) + "/" + target;
    }
    return NormalizeHost(target);
}

// The entry of folder `dir` named `name` without regard to case: the exact name when it exists,
// else the first matching entry in sorted order; `name` itself when nothing matches.
std::string LookupEntry(const std::string& dir, const std::string& name, bool* found) {
    // The exact name is tried first so that the folder is read only when it is absent; lstat
    // counts a dangling link as present.
    std::string exact = JoinHost(dir, name);
    if (LExists(exact)) {
        *found = true;
        return name;
    }
    *found = false;
    DIR* d = SysCalls().opendir(dir.c_str());
    // When nothing matches, found stays false and the name comes back as written, so the caller
    // can build a path to something that does not exist yet.
    if (!d) return name;
    std::vector<std::string> matches;
    while (dirent* e = SysCalls().readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (AnsiSameText(e->d_name, name)) matches.emplace_back(e->d_name);
    }
    SysCalls().closedir(d);
    if (matches.empty()) return name;
    // Sorting makes the choice fixed when several entries differ only in case: for "DATA" with
    // entries "data" and "Data", byte order puts "Data" first.
    std::sort(matches.begin(), matches.end());
    *found = true;
    return matches.front();
}

// A Windows path taken apart: the root ("C:" or "\\computer\share") and the components below it.
struct WinParts {
    char drive = 0;               // 'C', or 0 for a UNC path
    std::string server, share;    // the UNC root
    std::vector<std::string> comps;
};

[[noreturn]] void Fail(const std::string& msg) { throw EPathError(msg); }

// Control characters below 0x20 and the Windows reserved characters are refused; "\" and "/" are
// not here, as the callers have already split names at them.
bool ForbiddenChar(unsigned char c) {
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
           c == '*';
}

// The names of devices: Windows opens the device for them in every folder, with any extension
// ("nul.txt") and with blanks before the extension, so no file of that name can be handled there.
bool DeviceName(std::string_view name) {
    // The base is the name up to its first dot with trailing blanks dropped: "nul .txt" gives
    // "NUL" and is a device; "COM1" is one, while "COM0" and "console" are not.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string b;
    for (char c : base) b += Upper(c);
    if (b == "CON" || b == "PRN" || b == "AUX" || b == "NUL") return true;
    return b.size() == 4 && (b.compare(0, 3, "COM") == 0 || b.compare(0, 3, "LPT") == 0) && b[3] >= '1' &&
           b[3] <= '9';
}

void CheckName(std::string_view name, std::string_view whole) {
    for (unsigned char c : name)
        if (ForbiddenChar(c))
            Fail("Ungültiger Pfad \"" + std::string(whole) +
                 "\": unzulässiges Zeichen im Namen \"" + std::string(name) + "\"");
    if (DeviceName(name))
        Fail("Ungültiger Pfad \"" + std::string(whole) + "\": \"" + std::string(name) +
             "\" ist der Name eines Geräts");
}

// Appends the components of `rel` to `parts`, resolving "." and ".." (never above the root).
void AppendComponents(WinParts& parts, std::string_view rel, std::string_view whole) {
    // "." and ".." are handled before CheckName, so they never fail it; ".." at the root is
    // dropped, so "C:\..\x" becomes C:\x.
    size_t i = 0;
    while (i < rel.size()) {
        while (i < rel.size() && IsSep(rel[i])) ++i;
        size_t j = i;
        while (j < rel.size() && !IsSep(rel[j])) ++j;
        std::string_view comp = rel.substr(i, j - i);
        i = j;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (!parts.comps.empty()) parts.comps.pop_back();
            continue;
        }
        CheckName(comp, whole);
        parts.comps.emplace_back(comp);
    }
}

std::string FormatWin(const WinParts& p) {
    std::string out;
    if (p.drive) {
        out += p.drive;
        out += ':';
    } else {
        out = "\\\\" + p.server + "\\" + p.share;
    }
    // A drive root keeps its trailing backslash ("C:\"), a UNC root does not ("\\pc1\docs").
    if (p.comps.empty()) return p.drive ? out + "\\" : out;
    for (auto& c : p.comps) out += "\\" + c;
    return out;
}

// g_cwdMutex guards g_cwd; CurrentWinDirLocked must be called with it held.
std::mutex g_cwdMutex;
std::string g_cwd;  // the process's current Windows folder; empty until first used

WinParts ParseWin(std::string_view path, bool allowRelative);

// The current Windows folder, initialised from the host's working folder on first use.
std::string CurrentWinDirLocked() {
    // Only a successful conversion is stored, so a later call tries again once a drive covers the
    // working folder; until then "C:\" is returned.
    if (g_cwd.empty()) {
        // Not kept when the working folder lies on no drive yet (the prefix may be created later).
        try {
            g_cwd = HostToWin(HostCwd());
        } catch (const EPathError&) {
            return "C:\\";
        }
    }
    return g_cwd;
}

WinParts ParseWin(std::string_view path, bool allowRelative) {
    if (path.empty()) Fail("Ungültiger Pfad: leerer Pfad");
    WinParts p;
    std::string_view rest;
    // Runs of separators between the server and the share are skipped, so "\\pc1\\\docs" parses
    // like "\\pc1\docs"; the server and share names get the same checks as other components.
    if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
        // \\computer\share\...
        size_t i = 2;
        size_t j = i;
        while (j < path.size() && !IsSep(path[j])) ++j;
        std::string_view server = path.substr(i, j - i);
        while (j < path.size() && IsSep(path[j])) ++j;
        size_t k = j;
        while (k < path.size() && !IsSep(path[k])) ++k;
        std::string_view share = path.substr(j, k - j);
        if (server.empty() || share.empty() || server == "." || server == ".." || share == "." ||
            share == "..")
            Fail("Ungültiger Netzwerkpfad \"" + std::string(path) +
                 "\": erwartet \\\\Computer\\Freigabe");
        CheckName(server, path);
        CheckName(share, path);
        p.server = std::string(server);
        p.share = std::string(share);
        rest = path.substr(k);
    } else if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) {
        // The drive letter is kept in upper case, so "c:" and "C:" parse alike.
        p.drive = Upper(path[0]);
        rest = path.substr(2);
        // "C:" alone or "C:name": with the current folder "C:\Users", "C:x" becomes C:\Users\x;
        // with the current folder on D:, the components stay empty and "C:x" becomes C:\x.
        if (rest.empty() || !IsSep(rest[0])) {
            // "C:name": relative to the current folder when it is on that drive, else to the root.
            if (!allowRelative) Fail("Ungültiger Pfad \"" + std::string(path) + "\": nicht absolut");
            std::string cwd;
            {
                std::lock_guard<std::mutex> lock(g_cwdMutex);
                cwd = CurrentWinDirLocked();
            }
            if (cwd.size() >= 2 && Upper(cwd[0]) == p.drive && cwd[1] == ':')
                p = ParseWin(cwd, false);
        }
    } else {
        if (!allowRelative) Fail("Ungültiger Pfad \"" + std::string(path) + "\": nicht absolut");
        std::string cwd;
        {
            std::lock_guard<std::mutex> lock(g_cwdMutex);
            cwd = CurrentWinDirLocked();
        }
        // The stored current folder is absolute, so this nested parse takes no relative branch and
        // no lock.
        p = ParseWin(cwd, false);
        if (IsSep(path[0])) p.comps.clear();  // "\name": the root of the current drive or share
        rest = path;
    }
    AppendComponents(p, rest, path);
    return p;
}

// The host folder of a drive letter or a UNC share; raises EPathError when it has no link.
std::string RootHost(const WinParts& p, std::string_view whole) {
    std::string dosdevices = PrefixRoot() + "/dosdevices";
    if (p.drive) {
        // Drive links are named with a lower-case letter, so drive C is looked up as
        // dosdevices/c:.
        std::string target = LinkTarget(dosdevices + "/" + std::string(1, Lower(p.drive)) + ":");
        if (target.empty())
            Fail("Pfad \"" + std::string(whole) + "\": Laufwerk " + std::string(1, p.drive) +
                 ": ist nicht verbunden");
        return target;
    }
    bool found = false;
    std::string unc = dosdevices + "/unc";
    // Server and share are both found without regard to case; the share is looked up only when the
    // server was found.
    std::string server = LookupEntry(unc, p.server, &found);
    std::string share;
    if (found) share = LookupEntry(unc + "/" + server, p.share, &found);
    std::string target = found ? LinkTarget(unc + "/" + server + "/" + share) : std::string();
    if (target.empty())
        Fail("Netzwerkpfad \"" + std::string(whole) + "\": Freigabe \\\\" + p.server + "\\" +
             p.share + " ist nicht verbunden");
    return target;
}

std::string HostOf(const WinParts& p, std::string_view whole) {
    std::string host = RootHost(p, whole);
    // Once a component is not found, the folder is no longer read and the remaining components are
    // appended as written: C:\NEW\Sub with no NEW gives <drive_c>/NEW/Sub.
    bool exists = true;
    for (auto& comp : p.comps) {
        std::string name = comp;
        if (exists) name = LookupEntry(host, comp, &exists);
        host = JoinHost(host, name);
    }
    return host;
}

}  // namespace

std::string PrefixRoot() {
    std::string root;
    // The order is QEL_ROOT, then HOME, then the home folder of the passwd entry, then "/tmp"; the
    // result is made absolute against the working folder. It is worked out again on each call, so
    // environment changes take effect.
    const char* env = std::getenv("QEL_ROOT");
    if (env && *env) {
        root = env;
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home && *home ? home : "";
        if (h.empty()) {
            if (passwd* pw = getpwuid(getuid())) h = pw->pw_dir ? pw->pw_dir : "";
        }
        if (h.empty()) h = "/tmp";
        root = h + "/.qel";
    }
    return AbsoluteHost(root);
}

std::string WinToHost(std::string_view winPath) {
    WinParts p = ParseWin(winPath, true);
    return HostOf(p, winPath);
}

std::string HostToWin(std::string_view hostPath) {
    if (hostPath.empty()) Fail("Ungültiger Pfad: leerer Pfad");
    // The path is only normalized here; links in it stay as written.
    std::string abs = AbsoluteHost(hostPath);
    // The same path with its links resolved, so a path reached through another link to the same
    // folder still finds its drive.
    std::string real;
    {
        std::string probe = abs;
        std::string tail;
        // realpath fails for paths that do not exist, so trailing components are stripped until an
        // ancestor resolves and are then put back: for "/l/new/f" with "/l" resolving to "/d" and
        // "new" missing, real becomes "/d/new/f".
        while (true) {
            char* r = SysCalls().realpath(probe.c_str(), nullptr);
            if (r) {
                real = NormalizeHost(std::string(r) + tail);
                std::free(r);
                break;
            }
            // When not even "/" resolves, real stays empty and only the literal path is compared.
            if (probe == "/") break;
            size_t slash = probe.rfind('/');
            tail = probe.substr(slash) + tail;
            probe = slash == 0 ? "/" : probe.substr(0, slash);
        }
    }

    std::string dosdevices = PrefixRoot() + "/dosdevices";
    char bestDrive = 0;
    size_t bestLen = 0;
    std::string bestRest;
    // A target of "/" matches every path with length 0, so any more specific drive beats it; the
    // boundary check keeps target "/p/drive_c" from matching "/p/drive_cx".
    auto consider = [&](char letter, const std::string& target, const std::string& path) {
        if (target.empty()) return;
        std::string rest;
        if (target == "/") {
            rest = path;
        } else if (path == target) {
            rest = "";
        } else if (path.size() > target.size() && path.compare(0, target.size(), target) == 0 &&
                   path[target.size()] == '/') {
            rest = path.substr(target.size());
        } else {
            return;
        }
        size_t len = target == "/" ? 0 : target.size();
        // Only a strictly longer target replaces the best one; names are sorted bytewise before
        // this, so on a tie the drive sorted first wins ("C:" before "c:").
        if (!bestDrive || len > bestLen) {
            bestDrive = letter;
            bestLen = len;
            bestRest = rest;
        }
    };
    if (DIR* d = SysCalls().opendir(dosdevices.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = SysCalls().readdir(d)) names.emplace_back(e->d_name);
        SysCalls().closedir(d);
        std::sort(names.begin(), names.end());
        for (auto& n : names) {
            if (n.size() != 2 || n[1] != ':' || !IsLetter(n[0])) continue;
            std::string link = dosdevices + "/" + n;
            std::string target = LinkTarget(link);
            consider(Upper(n[0]), target, abs);
            // Each drive is tried twice: its literal target against the literal path, and its
            // resolved target against the resolved path.
            if (!real.empty()) {
                char* r = SysCalls().realpath(link.c_str(), nullptr);
                if (r) {
                    consider(Upper(n[0]), NormalizeHost(r), real);
                    std::free(r);
                }
            }
        }
    }
    if (!bestDrive)
        Fail("Pfad \"" + std::string(hostPath) + "\" liegt auf keinem verbundenen Laufwerk");
    std::string out;
    out += bestDrive;
    out += ":";
    // Example: rest "/Windows/System32" on drive C gives "C:\Windows\System32"; an empty rest
    // leaves "C:", which then gets its "\".
    size_t i = 0;
    while (i < bestRest.size()) {
        while (i < bestRest.size() && bestRest[i] == '/') ++i;
        size_t j = i;
        while (j < bestRest.size() && bestRest[j] != '/') ++j;
        if (j > i) {
            std::string_view comp = std::string_view(bestRest).substr(i, j - i);
            // A host name that Windows could not write, such as "a:b", "x\y" or "nul.txt", raises
            // instead of giving a path that would map elsewhere.
            bool refused = DeviceName(comp);
            for (unsigned char c : comp)
                if (ForbiddenChar(c) || c == '\\') refused = true;
            if (refused)
                Fail("Pfad \"" + std::string(hostPath) +
                         "\" lässt sich nicht als Windows-Pfad schreiben (Name \"" +
                         std::string(comp) + "\")");
            out += "\\";
            out += comp;
        }
        i = j;
    }
    if (out.size() == 2) out += "\\";
    return out;
}

std::string ToHostPath(std::string_view path) {
    // A host path is returned exactly as given, without normalizing or case lookup.
    if (!path.empty() && path[0] == '/') return std::string(path);
    return WinToHost(path);
}

std::string GetCurrentWinDir() {
    std::lock_guard<std::mutex> lock(g_cwdMutex);
    return CurrentWinDirLocked();
}

std::string ExpandWinPath(std::string_view path) {
    if (!path.empty() && path[0] == '/') return HostToWin(path);
    return FormatWin(ParseWin(path, true));
}

bool SetCurrentWinDir(std::string_view path) {
    // Expanding first makes a relative path relative to the current Windows folder; EPathError
    // from expansion or mapping leaves the caller, not false.
    std::string win = ExpandWinPath(path);
    std::string host = WinToHost(win);
    struct stat st;
    if (SysCalls().stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The host's working folder follows, so started processes and host-relative paths agree.
    if (SysCalls().chdir(host.c_str()) != 0) return false;
    std::lock_guard<std::mutex> lock(g_cwdMutex);
    g_cwd = win;
    return true;
}

namespace {

// On failure, ok is false and the host path comes back unchanged.
std::string TryHostToWin(std::string_view host, bool* ok) {
    try {
        *ok = true;
        return HostToWin(host);
    } catch (const EPathError&) {
        *ok = false;
        return std::string(host);
    }
}

}  // namespace

std::string ConvertEntryArgument(std::string_view arg) {
    bool ok = false;
    // "#/srv/f.txt" becomes "#" plus the Windows path of "/srv/f.txt"; when that cannot be mapped,
    // the argument stays as given.
    if (arg.size() > 1 && arg[0] == '#' && arg[1] == '/') {
        std::string win = TryHostToWin(arg.substr(1), &ok);
        return ok ? "#" + win : std::string(arg);
    }
    // "/out:/tmp/a.txt" has its colon at 4 and the key "out", so only "/tmp/a.txt" is converted,
    // giving "/out:Z:\tmp\a.txt" when z: names "/"; a key containing "/" or an empty key ("/:...")
    // is refused.
    if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-')) {
        size_t colon = arg.find(':');
        if (colon != std::string_view::npos && colon > 1 && colon + 1 < arg.size() &&
            arg[colon + 1] == '/' && arg.substr(1, colon - 1).find('/') == std::string_view::npos) {
            std::string win = TryHostToWin(arg.substr(colon + 1), &ok);
            return ok ? std::string(arg.substr(0, colon + 1)) + win : std::string(arg);
        }
    }
    if (arg.size() > 1 && arg[0] == '/') {  // a lone "/" stays what it is: an empty switch
        struct stat st;
        // "/help" has no second "/" and names nothing on disk, so it stays a switch; "/tmp" exists
        // and is converted.
        if (arg.find('/', 1) != std::string_view::npos || SysCalls().stat(std::string(arg).c_str(), &st) == 0) {
            std::string win = TryHostToWin(arg, &ok);
            return ok ? win : std::string(arg);
        }
    }
    return std::string(arg);
}

std::string OwnProgramWinPath(std::string_view argv0) {
    std::string host;
    // An absolute argv0 is normalized without resolving links; one holding "/" is made absolute
    // against the working folder.
    if (!argv0.empty() && argv0[0] == '/') {
        host = NormalizeHost(argv0);
    } else if (argv0.find('/') != std::string_view::npos) {
        host = AbsoluteHost(argv0);
    } else if (!argv0.empty() && (argv0.find('\\') != std::string_view::npos ||
                                  (argv0.size() > 1 && argv0[1] == ':'))) {
        return ExpandWinPath(argv0);  // already a Windows path (started by a family program)
    } else if (!argv0.empty()) {
        // A bare name is searched in PATH; an empty PATH entry means the working folder, and only
        // a regular file with execute permission is accepted.
        const char* pathEnv = std::getenv("PATH");
        std::string_view dirs = pathEnv ? pathEnv : "";
        size_t i = 0;
        // i may equal the size, so a PATH ending in ":" still tries its empty last entry; the loop
        // stops at the first match.
        while (host.empty() && i <= dirs.size()) {
            size_t j = dirs.find(':', i);
            if (j == std::string_view::npos) j = dirs.size();
            std::string dir(dirs.substr(i, j - i));
            if (dir.empty()) dir = ".";
            std::string cand = AbsoluteHost(dir + "/" + std::string(argv0));
            struct stat st;
            if (SysCalls().stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && SysCalls().access(cand.c_str(), X_OK) == 0)
                host = cand;
            i = j + 1;
        }
    }
    struct stat st;
    // lstat accepts a link at the found path without following it; when nothing was found, the
    // executable's path from /proc/self/exe is used instead.
    if (host.empty() || SysCalls().lstat(host.c_str(), &st) != 0) {
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = SysCalls().readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        if (n > 0) host.assign(buf.data(), size_t(n));
    }
    return HostToWin(host);
}

}  // namespace platform
