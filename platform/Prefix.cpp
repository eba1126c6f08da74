// Creation of the prefix: drive links, the folder layout of C:, the shell-folder registry values
// and the links to the family's files. Everything is created only where missing.
#include "platform/Prefix.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/SysCalls.h"

namespace platform {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

[[noreturn]] void FailCreate(const std::string& what, const std::string& host, int err) {
    // The message ends with the strerror text of err.
    throw Exception("Kann " + what + " \"" + host + "\" nicht anlegen: " + ErrnoText(err));
}

// mkdir -p for a host path.
void MakeHostDirs(const std::string& host) {
    // Parents are created first through recursion, which stops at an existing folder or at the
    // first component ("/x"); a non-folder on the way raises with ENOTDIR. EEXIST is accepted when
    // another process created the folder meanwhile.
    struct stat st;
    if (SysCalls().stat(host.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        FailCreate("den Ordner", host, ENOTDIR);
    }
    size_t slash = host.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeHostDirs(host.substr(0, slash));
    if (SysCalls().mkdir(host.c_str(), 0755) != 0 && errno != EEXIST) FailCreate("den Ordner", host, errno);
}

// A symbolic link at `link` naming `target`, unless something is there already.
void EnsureLink(const std::string& target, const std::string& link) {
    struct stat st;
    // lstat counts anything there, even a dangling link, so nothing is replaced; EEXIST covers a
    // link made meanwhile by someone else.
    if (SysCalls().lstat(link.c_str(), &st) == 0) return;
    if (SysCalls().symlink(target.c_str(), link.c_str()) != 0 && errno != EEXIST)
        FailCreate("die Verknüpfung", link, errno);
}

// Points the link at `link` to `target`: created when missing, replaced (atomically) when it is a
// link naming something else. A file or folder in its place is left alone.
void RefreshLink(const std::string& target, const std::string& link) {
    struct stat st;
    if (SysCalls().lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return;
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = SysCalls().readlink(link.c_str(), buf.data(), buf.size() - 1);
        // The raw link text is compared, not what it resolves to, so a link spelled differently
        // but naming the same file is rewritten.
        if (n >= 0 && std::string(buf.data(), size_t(n)) == target) return;
        // The new link is made under a name holding the process id and renamed over the old one,
        // so readers see the old or the new link and never neither; any leftover with that name is
        // removed first.
        std::string tmp = link + ".qel-" + std::to_string(getpid()) + ".tmp";
        SysCalls().unlink(tmp.c_str());
        if (SysCalls().symlink(target.c_str(), tmp.c_str()) != 0) FailCreate("die Verknüpfung", tmp, errno);
        if (SysCalls().rename(tmp.c_str(), link.c_str()) != 0) {
            int err = errno;
            SysCalls().unlink(tmp.c_str());
            FailCreate("die Verknüpfung", link, err);
        }
        return;
    }
    if (SysCalls().symlink(target.c_str(), link.c_str()) != 0 && errno != EEXIST)
        FailCreate("die Verknüpfung", link, errno);
}

// g_mutex guards the seeder list, the set of prepared roots and the family file list.
std::mutex g_mutex;
// Function-local statics are built on first use, so they exist whenever a caller from any
// translation unit reaches them.
std::vector<PrefixSeeder>& Seeders() {
    static std::vector<PrefixSeeder> s;
    return s;
}
std::set<std::string>& EnsuredRoots() {
    static std::set<std::string> s;
    return s;
}

const char* kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char* kCurrentVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";

// Sets a REG_SZ value only when the value does not exist.
void SeedString(HKEY key, const char* name, const std::string& text) {
    // The query only tests that the value exists; an existing value, even of another type, is
    // kept. Only ERROR_FILE_NOT_FOUND leads to a write; other codes raise.
    long rc = RegQueryValueEx(key, name, nullptr, nullptr);
    if (rc == ERROR_SUCCESS) return;
    if (rc != ERROR_FILE_NOT_FOUND)
        throw Exception("Registry: Wert \"" + std::string(name) + "\" nicht lesbar (" +
                        std::to_string(rc) + ") " + RegLastErrorText());
    rc = RegSetValueEx(key, name, REG_SZ, RegStringData(text));
    if (rc != ERROR_SUCCESS)
        throw Exception("Registry: Wert \"" + std::string(name) + "\" nicht schreibbar (" +
                        std::to_string(rc) + ") " + RegLastErrorText());
}

HKEY CreateKey(HKEY root, const char* path) {
    HKEY key = 0;
    long rc = RegCreateKeyEx(root, path, &key);
    if (rc != ERROR_SUCCESS)
        throw Exception("Registry: Schlüssel \"" + RegRootName(root) + "\\" + path +
                        "\" nicht anlegbar (" + std::to_string(rc) + ") " + RegLastErrorText());
    return key;
}

void SeedRegistry(const PrefixLayout& l) {
    // All keys and values are written within one RegTransaction; Commit is called only while its
    // status is ERROR_SUCCESS, and a failing commit raises.
    RegTransaction tx;
    HKEY cu = CreateKey(HKEY_CURRENT_USER, kShellFoldersKey);
    SeedString(cu, "Desktop", l.desktop);
    SeedString(cu, "Start Menu", l.startMenu);
    SeedString(cu, "Programs", l.programs);
    SeedString(cu, "Startup", l.startup);
    SeedString(cu, "Personal", l.documents);
    RegCloseKey(cu);
    HKEY lm = CreateKey(HKEY_LOCAL_MACHINE, kShellFoldersKey);
    SeedString(lm, "Common Desktop", l.commonDesktop);
    SeedString(lm, "Common Start Menu", l.commonStartMenu);
    SeedString(lm, "Common Programs", l.commonPrograms);
    SeedString(lm, "Common Startup", l.commonStartup);
    SeedString(lm, "Common Documents", l.commonDocuments);
    RegCloseKey(lm);
    HKEY cv = CreateKey(HKEY_LOCAL_MACHINE, kCurrentVersionKey);
    SeedString(cv, "ProgramFilesDir", l.programFiles);
    RegCloseKey(cv);
    if (tx.Status() == ERROR_SUCCESS) {
        long rc = tx.Commit();
        if (rc != ERROR_SUCCESS)
            throw Exception("Registry: Änderungen nicht gespeichert (" + std::to_string(rc) + ") " +
                            RegLastErrorText());
    }
}

// Like LinkTarget, but through std::filesystem: an entry that is not a link gives itself, a
// missing one gives "", a relative target is taken from the link's folder, and trailing slashes
// are cut ("/" stays "/").
std::string LinkTargetOf(const std::string& link) {
    std::error_code ec;
    std::filesystem::path p(link);
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) {
        return std::filesystem::exists(p, ec) ? p.lexically_normal().string() : std::string();
    }
    std::filesystem::path t = std::filesystem::read_symlink(p, ec);
    if (ec) return {};
    if (t.is_relative()) t = p.parent_path() / t;
    std::string s = t.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string HostUserName() {
    // The effective user's passwd name comes first, then $USER, then "user".
    if (passwd* pw = getpwuid(geteuid()))
        if (pw->pw_name && *pw->pw_name) return pw->pw_name;
    const char* user = std::getenv("USER");
    if (user && *user) return user;
    return "user";
}

const PrefixLayout& DefaultLayout() {
    static const PrefixLayout layout = [] {
        PrefixLayout l;
        l.userName = HostUserName();
        l.windows = "C:\\Windows";
        l.system = l.windows + "\\System32";
        l.temp = l.windows + "\\Temp";
        l.programFiles = "C:\\Program Files";
        l.profile = "C:\\Users\\" + l.userName;
        l.appData = l.profile + "\\AppData\\Roaming";
        l.desktop = l.profile + "\\Desktop";
        l.documents = l.profile + "\\Documents";
        l.startMenu = l.appData + "\\Microsoft\\Windows\\Start Menu";
        l.programs = l.startMenu + "\\Programs";
        l.startup = l.programs + "\\Startup";
        l.commonAppData = "C:\\ProgramData";
        l.commonStartMenu = l.commonAppData + "\\Microsoft\\Windows\\Start Menu";
        l.commonPrograms = l.commonStartMenu + "\\Programs";
        l.commonStartup = l.commonPrograms + "\\Startup";
        l.commonDesktop = "C:\\Users\\Public\\Desktop";
        l.commonDocuments = "C:\\Users\\Public\\Documents";
        return l;
    }();
    return layout;
}

namespace {
std::vector<FamilyFile>& FamilyFileList() {
    static std::vector<FamilyFile> files;
    return files;
}
}  // namespace

void SetFamilyFiles(std::vector<FamilyFile> files) {
    std::lock_guard<std::mutex> lock(g_mutex);
    FamilyFileList() = std::move(files);
}

std::vector<FamilyFile> FamilyFiles() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A copy is returned so callers iterate without holding the lock.
    return FamilyFileList();
}

std::string OwnProgramDir() {
    std::vector<char> buf(PATH_MAX + 1);
    // An empty string is returned when readlink fails; "/prog" gives "/".
    ssize_t n = SysCalls().readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    std::string exe(buf.data(), size_t(n));
    size_t slash = exe.rfind('/');
    return slash == 0 ? "/" : exe.substr(0, slash);
}

void InitPrefix(const std::string& familyDir) {
    std::string root = PrefixRoot();
    MakeHostDirs(root);
    MakeHostDirs(root + "/dosdevices/unc");
    MakeHostDirs(root + "/drive_c");
    EnsureLink("../drive_c", root + "/dosdevices/c:");
    EnsureLink("/", root + "/dosdevices/z:");

    const PrefixLayout& l = DefaultLayout();
    // Creating the startup and document folders also creates their parents (profile, AppData,
    // Start Menu, Programs) through MakeHostDirs.
    for (const std::string* dir :
         {&l.windows, &l.system, &l.temp, &l.programFiles, &l.desktop, &l.documents, &l.startup,
          &l.commonStartup, &l.commonDesktop, &l.commonDocuments})
        MakeHostDirs(WinToHost(*dir));

    // With no familyDir, the executable's folder is used; files missing there or not regular are
    // skipped.
    std::string from = familyDir.empty() ? OwnProgramDir() : familyDir;
    if (!from.empty()) {
        for (const FamilyFile& f : FamilyFiles()) {
            std::string src = from + "/" + f.hostName;
            struct stat st;
            if (SysCalls().stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // Links are refreshed on each run so they follow a moved installation; the link's
            // folder is not created here, and a missing one makes symlink fail and RefreshLink
            // raise.
            RefreshLink(src, WinToHost(f.winPath));
        }
    }

    SeedRegistry(l);

    // The seeders are copied under the lock and called without it, so a seeder may register
    // further seeders or call FamilyFiles without deadlock; seeders added meanwhile do not run
    // this time.
    std::vector<PrefixSeeder> seeders;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        seeders = Seeders();
    }
    for (PrefixSeeder s : seeders) s();
}

// Each root is prepared once per process, and it is recorded only after InitPrefix returns, so a
// run that raised is tried again on the next call. The lock is not held during InitPrefix, which
// accepts what already exists.
void EnsurePrefix() {
    std::string root = PrefixRoot();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (EnsuredRoots().count(root)) return;
    }
    InitPrefix();
    std::lock_guard<std::mutex> lock(g_mutex);
    EnsuredRoots().insert(root);
}

void RegisterPrefixSeeder(PrefixSeeder seeder) {
    // A null seeder is ignored, and one equal to a seeder already registered is not added again.
    if (!seeder) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& s = Seeders();
    if (std::find(s.begin(), s.end(), seeder) == s.end()) s.push_back(seeder);
}

std::vector<std::pair<char, std::string>> PrefixDrives() {
    std::vector<std::pair<char, std::string>> drives;
    std::string dosdevices = PrefixRoot() + "/dosdevices";
    std::error_code ec;
    // An iteration error ends the loop, keeping the drives found so far; a missing dosdevices
    // folder gives an empty list.
    for (std::filesystem::directory_iterator it(dosdevices, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Only names of the form "x:" are drives; the letter is upper-cased, and an entry without
        // a target is dropped.
        if (name.size() != 2 || name[1] != ':') continue;
        char letter = name[0];
        if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') continue;
        std::string target = LinkTargetOf(it->path().string());
        if (!target.empty()) drives.emplace_back(letter, target);
    }
    // Sorting the pairs orders the drives by letter.
    std::sort(drives.begin(), drives.end());
    return drives;
}

}  // namespace platform
