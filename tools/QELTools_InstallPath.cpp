// QELTools: the configuration folders InstallPath and UDPath: reading them from the registry, the
// component installation into <program files>\QEL\ and the check that it is complete.
#include <zlib.h>

#include <filesystem>
#include <mutex>
#include <cstdlib>

#include "platform/Classes.h"
#include "platform/FileSystem.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "platform/Regional.h"
#include "platform/ShellFolders.h"
#include "platform/TRegistry.h"
#include "platform/Text.h"
#include "tools/MultiLang.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_RWReg.h"
#include "tools/QELTools_Versions.h"
#include "tools/SearchInstPath.h"

// The message animations made at build time (generated/MessageAnimations.cpp).
const unsigned char* qel_MessageAnimationData(int index, const char** name, size_t* comp, size_t* size);

namespace qel {

namespace {

const char* const kCommonMarker = "QEL Common ConfigDir.Info";
const char* const kUserMarker = "QEL UserDefined ConfigDir.Info";
const char* const kUninstaller = "QELUninstaller.exe";
const char* const kComponentsKey = "\\Software\\QEL\\Components";

std::recursive_mutex gLock;  // guards the globals' updates and the once-flag
bool gInstallPathRead = false;

bool FileThere(const std::string& path) {
    try {
        return !path.empty() && platform::FileExists(path);
    } catch (const std::exception&) {
        return false;
    }
}

bool FolderThere(const std::string& path) {
    if (path.empty() || path == ComponentsNotInstalled) return false;
    try {
        return platform::DirectoryExists(path);
    } catch (const std::exception&) {
        return false;
    }
}

// A Boolean setting of the unit: the stored value, else the default (stored by TRWReg). A value
// of another type counts as missing, so a damaged setting cannot keep the folders from being found.
bool ReadSetting(TRWReg& reg, const char* name, bool def) {
    try {
        return reg.R2(name, def);
    } catch (const std::exception&) {
        return def;
    }
}

// Records a value; a registry that cannot be written does not stop the folders from being found.
void TryWrite(platform::TRegistry& reg, const char* name, const std::string& value) {
    try {
        reg.WriteString(name, value);
    } catch (const std::exception&) {
    }
}

std::string NowText() { return platform::DateTimeToStr(platform::Now()); }

// Writes a file that is missing: the bytes go to a temporary name first and are renamed into
// place, so another process never finds the file half written, and a file that appeared meanwhile
// is kept.
void WriteNewFile(const std::string& fileName, const std::string& bytes) {
    if (FileThere(fileName)) return;
    const std::string part = fileName + "." + std::to_string(platform::CurrentProcessId()) + ".part";
    platform::WriteFileBytes(part, bytes);
    if (!platform::RenameFile(part, fileName)) platform::DeleteFile(part);
}

// A marker file: three lines, written in Windows-1252 with CR LF after each.
void WriteMarker(const std::string& fileName, bool userDefined) {
    platform::TStringList lines;
    const std::string note = ml().GetString(18012);
    const std::string created = "Erstellt am " + NowText();
    if (userDefined) {
        lines.Add(created);
        lines.Add("");
        lines.Add(note);
    } else {
        lines.Add(note);
        lines.Add("");
        lines.Add(created);
    }
    WriteNewFile(fileName, platform::Utf8ToCp1252(lines.Text(), fileName));
}

// The link to the uninstaller in the Windows folder, relative where the two folders allow it so
// that the prefix can be moved. An existing entry is kept unless it is a link whose target is gone.
void LinkUninstaller(const std::string& folder) {
    const std::string target = BSA(GetWinDir()) + kUninstaller;
    if (!FileThere(target)) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path linkPath = platform::ToHostPath(folder + kUninstaller);
    const fs::file_status st = fs::symlink_status(linkPath, ec);
    if (fs::exists(st)) {
        if (!fs::is_symlink(st) || fs::exists(linkPath, ec)) return;
        fs::remove(linkPath, ec);
    }
    const fs::path targetHost = platform::ToHostPath(target);
    std::error_code ecLink, ecTarget;
    const fs::path linkDir = fs::weakly_canonical(linkPath.parent_path(), ecLink);
    const fs::path targetDir = fs::weakly_canonical(targetHost.parent_path(), ecTarget);
    const fs::path rel = (ecLink || ecTarget) ? fs::path() : targetDir.lexically_relative(linkDir);
    std::error_code ecMade;
    fs::create_symlink(rel.empty() ? targetHost : rel / targetHost.filename(), linkPath, ecMade);
    if (!ecMade && fs::exists(linkPath, ecMade)) return;
    // The relative form did not lead there: the absolute one.
    fs::remove(linkPath, ec);
    fs::create_symlink(targetHost, linkPath, ec);
}

void SetInstallPath(const std::string& value) {
    InstallPath = value == ComponentsNotInstalled ? value : BSA(value);
}

void SetUDPath(const std::string& value) {
    UDPath = value == ComponentsNotInstalled ? value : BSA(value);
}

}  // namespace

// ---- message animations ------------------------------------------------------------------------

std::string GetMessageAnimation(const std::string& name) {
    for (int i = 0;; ++i) {
        const char* n = nullptr;
        size_t comp = 0, size = 0;
        const unsigned char* data = qel_MessageAnimationData(i, &n, &comp, &size);
        if (!data) return {};
        if (!platform::SameText(n, name)) continue;
        std::string out(size, '\0');
        uLongf outLen = uLongf(size);
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, data, uLong(comp)) != Z_OK ||
            outLen != size)
            return {};
        return out;
    }
}

// ---- component installation --------------------------------------------------------------------

bool CorrectQELInstallation() {
    std::lock_guard<std::recursive_mutex> g(gLock);
    if (!FolderThere(InstallPath)) return false;
    const std::string dir = BSA(InstallPath);
    const char* const files[] = {kCommonMarker, kUserMarker, "DontShow_Captions.str", "DontShow_Classes.str"};
    for (const char* f : files)
        if (!FileThere(dir + f)) return false;
    for (const char* f : MessageAnimationNames)
        if (!FileThere(dir + f)) return false;
    return FileThere(dir + kUninstaller);
}

void InstallQELComponents() {
    std::lock_guard<std::recursive_mutex> g(gLock);
    if (InstallPath == ComponentsNotInstalled || InstallPath.empty()) return;
    const std::string dir = BSA(InstallPath);
    if (!platform::ForceDirectories(dir)) return;
    try {
        if (!FileThere(dir + kCommonMarker)) WriteMarker(dir + kCommonMarker, false);
        if (!FileThere(dir + kUserMarker)) WriteMarker(dir + kUserMarker, true);
        for (const char* list : {"DontShow_Captions.str", "DontShow_Classes.str"}) WriteNewFile(dir + list, "");
        for (const char* avi : MessageAnimationNames) {
            if (FileThere(dir + avi)) continue;
            const std::string bytes = GetMessageAnimation(avi);
            if (!bytes.empty()) WriteNewFile(dir + avi, bytes);
        }
        LinkUninstaller(dir);
    } catch (const std::exception&) {
        // A folder that cannot be written stays incomplete; CorrectQELInstallation tells.
    }
}

std::string SearchForInstallPath() {
    std::lock_guard<std::recursive_mutex> g(gLock);
    std::string programFiles = GetProgramFilesDir();
    // Without the registry value the layout's program-files folder, never a relative "QEL\".
    if (programFiles.empty()) programFiles = platform::SHGetSpecialFolderPath(platform::CSIDL_PROGRAM_FILES);
    SetInstallPath(BSA(programFiles) + "QEL");
    InstallQELComponents();
    CallPathChangeHook();
    return InstallPath;
}

std::string SearchForUDPath() {
    std::lock_guard<std::recursive_mutex> g(gLock);
    if (!FolderThere(InstallPath)) SetInstallPath(SearchForInstallPath());
    CallPathChangeHook();
    return InstallPath;
}

void ResetInstallPathState() {
    std::lock_guard<std::recursive_mutex> g(gLock);
    gInstallPathRead = false;
    InstallPath = ComponentsNotInstalled;
    UDPath = ComponentsNotInstalled;
}

// ---- reading the configuration folders ---------------------------------------------------------

void ReadInstallPathFromReg() {
    // The text table first: its creation may read the folders itself (through this function), and
    // must not find the once-flag set by a run that has not finished yet.
    (void)ml();
    std::lock_guard<std::recursive_mutex> g(gLock);
    if (gInstallPathRead) return;
    gInstallPathRead = true;

    // 1. The unit's settings.
    bool dontSearch = false;
    try {
        TRWReg settings("\\Software\\QEL\\QELProcs.pas");
        dontSearch = ReadSetting(settings, "DontSearchInstallPath", false);
        ShowShortErrorMsgs = ReadSetting(settings, "ShowShortErrorMsgs", true);
        if (ReadSetting(settings, "ForceExceptionHandling", false)) ForceExceptionHandling = true;
    } catch (const std::exception&) {
        // Without the settings' key the defaults hold.
    }
    // 2.
    CallPathChangeHook();

    // 3. The components' keys; the library's version and the time of this run.
    platform::TRegistry machine, user;
    machine.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    user.SetRootKey(platform::HKEY_CURRENT_USER);
    const bool machineOpen = machine.OpenKey(kComponentsKey, true);
    const bool userOpen = user.OpenKey(kComponentsKey, true);
    if (machineOpen) {
        TryWrite(machine, "Version", FileVerToStr(GetQELVersion()));
        TryWrite(machine, "LastExecution", NowText());
    }
    if (userOpen) TryWrite(user, "LastExecution", NowText());

    // 4.
    if (machineOpen && machine.ValueExists("InstallPath"))
        SetInstallPath(machine.ReadString("InstallPath"));
    else
        InstallPath = ComponentsNotInstalled;
    CallPathChangeHook();

    // 5.
    if (userOpen && user.ValueExists("UDPath")) {
        SetUDPath(user.ReadString("UDPath"));
    } else {
        SetUDPath(InstallPath);
        if (InstallPath != ComponentsNotInstalled && userOpen) TryWrite(user, "UDPath", BSA(InstallPath));
        CallPathChangeHook();
    }

    if (dontSearch) {
        // 6. Nothing is searched; folders that are gone are replaced.
        if (!FolderThere(InstallPath)) SetInstallPath(GetTempDir());
        if (!FolderThere(UDPath)) SetUDPath(InstallPath);
        CallPathChangeHook();
        return;
    }

    // 7.
    if (InstallPath == ComponentsNotInstalled || !FolderThere(InstallPath) || !CorrectQELInstallation()) {
        const bool recorded = InstallPath != ComponentsNotInstalled;
        const bool gone = recorded && !FolderThere(InstallPath);
        SetInstallPath(SearchForInstallPath());
        CallPathChangeHook();
        // The default folder cannot be set up (not made, or not written): the search window lets
        // the user find or choose another; without a folder the program ends (status 1).
        // A prefix without its drive C: (the library used before any program set the prefix up)
        // has nothing to search or choose: the folders stay unset, and nothing is asked.
        if ((!FolderThere(InstallPath) || !FileThere(BSA(InstallPath) + kCommonMarker)) && FolderThere("C:\\")) {
            const std::string chosen = SearchInstallPathWindow(!recorded ? 18001 : gone ? 18003 : 18002);
            if (chosen.empty()) std::exit(1);
            SetInstallPath(chosen);
            TInstallProgressFrm progress(nullptr);
            progress.Show();
            InstallQELComponents();
            progress.ProgressBar1->SetPosition(100);
            progress.Hide();
            CallPathChangeHook();
        }
        if (FolderThere(InstallPath) && CorrectQELInstallation() && machineOpen) {
            TryWrite(machine, "InstallPath", BSA(InstallPath));
            TryWrite(machine, "LastInstallation", NowText());
        }
    }
    const bool udUsable = UDPath != ComponentsNotInstalled && FolderThere(UDPath) &&
                          FileThere(BSA(UDPath) + kUserMarker);
    if (!udUsable) {
        SetUDPath(InstallPath);
        if (FolderThere(InstallPath) && userOpen) TryWrite(user, "UDPath", BSA(InstallPath));
        // 8.
        CallPathChangeHook();
    }
}

}  // namespace qel
