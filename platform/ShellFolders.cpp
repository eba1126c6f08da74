// Special folders by their shell number: registry values first, the prefix layout as fallback.
#include "platform/ShellFolders.h"

#include "platform/FileSystem.h"
#include "platform/Prefix.h"
#include "platform/Registry.h"

namespace platform {

namespace {

// The user's folders (under HKCU) and the all-users folders (under HKLM) are both read from this
// one key path; only the root passed with it differs.
const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// Parent key that holds the ProgramFilesDir value.
const char* kCurrentVersion = "Software\\Microsoft\\Windows\\CurrentVersion";

// One row ties a shell number to the registry value naming its folder and to the PrefixLayout
// member used when that value is missing or empty. A zero root marks a folder with no registry
// source, so only the fallback is used.
struct Folder {
    int csidl;
    HKEY root;           // 0: fixed
    const char* key;
    const char* value;
    // A pointer to a string member, applied to DefaultLayout() with .* at look-up time, so the
    // table needs no layout object of its own.
    std::string PrefixLayout::*fallback;
};

// Searched linearly by csidl and the first matching row is returned, so each number must appear
// only once.
const Folder kFolders[] = {
    {CSIDL_DESKTOPDIRECTORY, HKEY_CURRENT_USER, kShellFolders, "Desktop", &PrefixLayout::desktop},
    {CSIDL_STARTMENU, HKEY_CURRENT_USER, kShellFolders, "Start Menu", &PrefixLayout::startMenu},
    {CSIDL_PROGRAMS, HKEY_CURRENT_USER, kShellFolders, "Programs", &PrefixLayout::programs},
    {CSIDL_STARTUP, HKEY_CURRENT_USER, kShellFolders, "Startup", &PrefixLayout::startup},
    {CSIDL_PERSONAL, HKEY_CURRENT_USER, kShellFolders, "Personal", &PrefixLayout::documents},
    {CSIDL_APPDATA, HKEY_CURRENT_USER, kShellFolders, "AppData", &PrefixLayout::appData},
    {CSIDL_COMMON_DESKTOPDIRECTORY, HKEY_LOCAL_MACHINE, kShellFolders, "Common Desktop",
     &PrefixLayout::commonDesktop},
    {CSIDL_COMMON_STARTMENU, HKEY_LOCAL_MACHINE, kShellFolders, "Common Start Menu",
     &PrefixLayout::commonStartMenu},
    {CSIDL_COMMON_PROGRAMS, HKEY_LOCAL_MACHINE, kShellFolders, "Common Programs",
     &PrefixLayout::commonPrograms},
    {CSIDL_COMMON_STARTUP, HKEY_LOCAL_MACHINE, kShellFolders, "Common Startup",
     &PrefixLayout::commonStartup},
    {CSIDL_COMMON_DOCUMENTS, HKEY_LOCAL_MACHINE, kShellFolders, "Common Documents",
     &PrefixLayout::commonDocuments},
    {CSIDL_COMMON_APPDATA, HKEY_LOCAL_MACHINE, kShellFolders, "Common AppData",
     &PrefixLayout::commonAppData},
    {CSIDL_PROGRAM_FILES, HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir",
     &PrefixLayout::programFiles},
    {CSIDL_WINDOWS, 0, nullptr, nullptr, &PrefixLayout::windows},
    {CSIDL_SYSTEM, 0, nullptr, nullptr, &PrefixLayout::system},
    {CSIDL_PROFILE, 0, nullptr, nullptr, &PrefixLayout::profile},
};

// Empty result when the key can't be opened, the query fails, or the value is neither REG_SZ nor
// REG_EXPAND_SZ. The key is closed before the result is checked, so no path leaves the handle
// open.
std::string ReadString(HKEY root, const char* key, const char* value) {
    HKEY h = 0;
    if (RegOpenKeyEx(root, key, &h) != ERROR_SUCCESS) return {};
    uint32_t type = 0;
    std::string data;
    long rc = RegQueryValueEx(h, value, &type, &data);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    return RegDataToString(data);
}

}  // namespace

// The flag and the number share one int: 0x801A sets create, and masking with 0xFF leaves 0x1A
// (CSIDL_APPDATA).
std::string SHGetSpecialFolderPath(int csidl, bool create) {
    if (csidl & CSIDL_FLAG_CREATE) create = true;
    csidl &= 0xFF;
    for (const Folder& f : kFolders) {
        if (f.csidl != csidl) continue;
        // Trailing backslashes are stripped, but a one-character path is kept: "C:\Users\x\\"
        // becomes "C:\Users\x".
        std::string path = f.root ? ReadString(f.root, f.key, f.value) : std::string();
        while (path.size() > 1 && path.back() == '\\') path.pop_back();
        // An empty or unreadable registry value and a fixed row (zero root) both end here, taking
        // the layout default.
        if (path.empty()) path = DefaultLayout().*f.fallback;
        // The result of ForceDirectories is not checked; the path is returned either way.
        if (create) ForceDirectories(path);
        return path;
    }
    // Also reached when the low byte after masking matches no row.
    return {};
}

}  // namespace platform
