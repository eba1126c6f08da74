// The companion uninstaller's logic: planning the undo from the records of an uninstall
// information file and carrying it out. See Uninstall.h for the rules.
#include "uninstaller/Uninstall.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "platform/ExecutableFiles.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "skin/Controls.h"
#include "tools/ExtMsg.h"
#include "tools/GlobalCommunication.h"
#include "tools/QELTools_Folders.h"

namespace qel {

namespace {

const char* const UninstallListKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const RegisteredPackagesKey = "Software\\QEL\\RegisteredPackages";

// The form in which two Windows paths or key names are compared: without regard to case, without
// a trailing backslash.
std::string PathKey(const std::string& path) {
    std::string s = platform::AnsiUpperCase(path);
    while (s.size() > 1 && s.back() == '\\') s.pop_back();
    return s;
}

size_t Depth(const std::string& path) {
    return size_t(std::count(path.begin(), path.end(), '\\')) +
           (path.empty() || path.back() == '\\' ? 0 : 1);
}

// A file event in file order: a file written, or a backup made.
struct TFileEvent {
    bool IsBackup = false;
    std::string Path;    // the file (for a backup: where it came from)
    std::string Backup;  // the backup path
};

}  // namespace

TUndoPlan PlanUndo(const std::vector<TUninstallRecord>& records) {
    TUndoPlan p;

    // 1. File events in file order; the version-check copies named before a "replaced" record
    //    are dropped.
    std::vector<TFileEvent> events;
    constexpr size_t none = size_t(-1);
    size_t lastFile = none;     // the last file event not yet followed by a "replaced" record
    size_t backupSince = none;  // a backup event after lastFile
    for (size_t i = 0; i < records.size(); ++i) {
        const TUninstallRecord& r = records[i];
        switch (r.Kind) {
        case urFile:
            events.push_back({false, r.Path, {}});
            lastFile = events.size() - 1;
            backupSince = none;
            break;
        case urBackup:
            events.push_back({true, r.From, r.Path});
            if (lastFile != none) backupSince = events.size() - 1;
            break;
        case urReplaced: {
            std::string from;
            if (backupSince != none) from = events[backupSince].Path;
            if (lastFile != none) events.erase(events.begin() + std::ptrdiff_t(lastFile));
            lastFile = none;
            backupSince = none;
            // Without a file record naming the real target, the backup names it.
            const bool mended = i + 1 < records.size() && records[i + 1].Kind == urFile;
            if (!mended && !from.empty()) events.push_back({false, from, {}});
            break;
        }
        case urDependenceWarning:
            if (p.Question.empty()) p.Question = r.Path;
            break;
        case urRunOnUninstall:
            if (p.RunFile.empty()) p.RunFile = r.Path;
            break;
        default:
            break;
        }
    }

    // 2. Files, scanning from the end: the first event of a path is the oldest run's.
    struct TState {
        size_t Index;
        bool LaterFile = false;  // a newer run's file record was met
    };
    std::map<std::string, TState> files;
    std::vector<TFileUndo> planned;
    std::vector<std::string> backups;
    for (size_t n = events.size(); n-- > 0;) {
        const TFileEvent& e = events[n];
        const std::string key = PathKey(e.Path);
        auto it = files.find(key);
        if (!e.IsBackup) {
            if (it == files.end()) {
                files[key] = {planned.size()};
                planned.push_back({e.Path, {}});
            } else {
                it->second.LaterFile = true;
            }
        } else if (it == files.end()) {
            // A backup with no file record after it: the original is put back all the same.
            files[key] = {planned.size()};
            planned.push_back({e.Path, e.Backup});
        } else if (!it->second.LaterFile && planned[it->second.Index].RestoreFrom.empty()) {
            planned[it->second.Index].RestoreFrom = e.Backup;
        } else {
            backups.push_back(e.Backup);
        }
    }
    std::reverse(planned.begin(), planned.end());
    p.Files = std::move(planned);
    std::set<std::string> restoreSources, seenBackups;
    for (const TFileUndo& f : p.Files)
        if (!f.RestoreFrom.empty()) restoreSources.insert(PathKey(f.RestoreFrom));
    for (auto b = backups.rbegin(); b != backups.rend(); ++b) {
        const std::string key = PathKey(*b);
        if (restoreSources.count(key) || !seenBackups.insert(key).second) continue;
        p.Backups.push_back(*b);
    }

    // 3. Registry values and keys, folders and uninstall entries, again from the end.
    std::set<std::tuple<uint32_t, std::string, std::string>> values;
    std::set<std::pair<uint32_t, std::string>> keys;
    std::set<std::string> folders, uninstallKeys;
    for (size_t n = records.size(); n-- > 0;) {
        const TUninstallRecord& r = records[n];
        switch (r.Kind) {
        case urValueCreated:
        case urValueChanged:
            if (values.insert({r.Root, PathKey(r.Key), platform::AnsiUpperCase(r.Name)}).second) {
                TValueUndo v;
                v.Root = r.Root;
                v.Key = r.Key;
                v.Name = r.Name;
                v.Restore = r.Kind == urValueChanged && r.Old.Kind != ovOther;
                if (v.Restore) v.Old = r.Old;
                p.Values.push_back(std::move(v));
            }
            break;
        case urKeyCreated:
            if (keys.insert({r.Root, PathKey(r.Key)}).second) p.Keys.push_back({r.Root, r.Key});
            break;
        case urFolder:
            if (!r.Path.empty() && folders.insert(PathKey(r.Path)).second) p.Folders.push_back(r.Path);
            break;
        case urUninstallKey:
            if (!r.Path.empty() && uninstallKeys.insert(platform::AnsiUpperCase(r.Path)).second)
                p.UninstallKeys.push_back(r.Path);
            break;
        default:
            break;
        }
    }
    std::stable_sort(p.Keys.begin(), p.Keys.end(),
                     [](const TKeyUndo& a, const TKeyUndo& b) { return Depth(a.Key) > Depth(b.Key); });
    std::stable_sort(p.Folders.begin(), p.Folders.end(),
                     [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
    return p;
}

// ---- the registered record -----------------------------------------------------------------------

namespace {

bool SamePath(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    try {
        return PathKey(platform::ExpandWinPath(a)) == PathKey(platform::ExpandWinPath(b));
    } catch (const std::exception&) {
        return PathKey(a) == PathKey(b);
    }
}

std::string ReadText(platform::HKEY key, const std::string& name) {
    uint32_t type = 0;
    std::string data;
    if (platform::RegQueryValueEx(key, name, &type, &data) != platform::ERROR_SUCCESS) return {};
    if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ) return {};
    return platform::RegDataToString(data);
}

}  // namespace

std::string FindRegisteredPackage(const std::string& uninstallFile) {
    platform::HKEY list = 0;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, RegisteredPackagesKey, &list) !=
        platform::ERROR_SUCCESS)
        return {};
    std::vector<std::string> names;
    platform::RegListKeys(list, names);
    std::string found;
    for (const std::string& name : names) {
        platform::HKEY k = 0;
        if (platform::RegOpenKeyEx(list, name, &k) != platform::ERROR_SUCCESS) continue;
        const bool same = SamePath(ReadText(k, "UninstallFile"), uninstallFile);
        platform::RegCloseKey(k);
        if (same) {
            found = name;
            break;
        }
    }
    platform::RegCloseKey(list);
    return found;
}

std::string PackageDisplayName(const std::string& uninstallFile) {
    const std::string package = FindRegisteredPackage(uninstallFile);
    if (!package.empty()) {
        platform::HKEY k = 0;
        std::string real;
        if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE,
                                   std::string(RegisteredPackagesKey) + "\\" + package,
                                   &k) == platform::ERROR_SUCCESS) {
            real = ReadText(k, "Real PackageName");
            platform::RegCloseKey(k);
        }
        return real.empty() ? package : real;
    }
    std::string name = platform::ExtractFileName(uninstallFile);
    if (platform::EndsText(".ui.info", name)) name.resize(name.size() - 8);
    return name;
}

// ---- carrying it out -----------------------------------------------------------------------------

bool RegSubtreeHasValues(uint32_t root, const std::string& key) {
    platform::HKEY k = 0;
    if (platform::RegOpenKeyEx(root, key, &k) != platform::ERROR_SUCCESS) return false;
    std::vector<std::string> names;
    bool has = platform::RegListValues(k, names) == platform::ERROR_SUCCESS && !names.empty();
    if (!has) {
        std::vector<std::string> subs;
        platform::RegListKeys(k, subs);
        for (const std::string& s : subs)
            if ((has = RegSubtreeHasValues(root, BSN(key) + "\\" + s))) break;
    }
    platform::RegCloseKey(k);
    return has;
}

void NotifyPackageManagers() {
    // The installers' own event: user identifier 1, target instance 0, the installers' program
    // (the uninstaller joins the table for this moment under the installer's program identifier,
    // so the installers take it as one of theirs), value 0. Nothing is said when it cannot join.
    try {
        std::unique_ptr<TForm> temporary;
        TForm* owner = MainForm();
        if (!owner) {
            temporary = std::make_unique<TForm>(nullptr);
            owner = temporary.get();
        }
        std::unique_ptr<TGlobalCommunicator> gc(
            TGlobalCommunicator::CreateAtRunTime(owner, 0x2048D663B15FA6C6ull, false, 4, false));
        gc->FireEvent(1, int32_t(0), 0, tiSame);
    } catch (const std::exception& e) {
        Log(std::string("GlobalCommunicator: ") + e.what());
    }
}

namespace {

class TUndoRun {
public:
    TUndoRun(const TUndoPlan& plan, const TUninstallView& view) : FPlan(plan), FView(view) {
        FTotal = int(plan.Files.size() + plan.Backups.size() + plan.Values.size() + plan.Keys.size() +
                     plan.Folders.size() + plan.UninstallKeys.size()) + 2;
    }

    std::vector<std::string> Run(const std::string& uninstallFile);

private:
    void Activity(const std::string& s) {
        if (FView.Activity) FView.Activity(s);
    }
    void Step(const std::string& s) {
        if (FView.Step) FView.Step(s);
    }
    void Tick() {
        ++FDone;
        if (FView.Progress) FView.Progress(FTotal > 0 ? 100 * FDone / FTotal : 100);
    }
    // Deletes a file, asking to retry while it fails; false when the failure was ignored.
    bool Delete(const std::string& path);
    bool Restore(const std::string& path, const std::string& backup);
    void UndoValue(const TValueUndo& v);

    const TUndoPlan& FPlan;
    const TUninstallView& FView;
    int FTotal = 0, FDone = 0;
    std::vector<std::string> FLeft;
};

bool TUndoRun::Delete(const std::string& path) {
    for (;;) {
        if (platform::FileGetAttr(path) == platform::faInvalid) return true;
        if (platform::DeleteFile(path)) return true;
        if (IgnoreMessage("Die Datei " + path + " konnte nicht gelöscht werden. Wenn die Datei gerade "
                          "verwendet wird, sollten Sie das zugehörige Programm beenden und den Vorgang "
                          "wiederholen lassen.")) {
            FLeft.push_back(path);
            return false;
        }
    }
}

bool TUndoRun::Restore(const std::string& path, const std::string& backup) {
    for (;;) {
        if (platform::FileExists(backup)) {
            const std::string folder = platform::ExtractFilePath(path);
            if (!folder.empty()) platform::ForceDirectories(folder);
            if (platform::MoveFile(backup, path, true)) {
                // A restored program runs again, whatever mode its backup kept.
                platform::MakeExecutableIfProgram(path);
                return true;
            }
        }
        if (IgnoreMessage("Die Datei " + path + " konnte nicht aus der Sicherung " + backup +
                          " wiederhergestellt werden. Wenn die Datei gerade verwendet wird, sollten Sie "
                          "das zugehörige Programm beenden und den Vorgang wiederholen lassen.")) {
            FLeft.push_back(path);
            return false;
        }
    }
}

void TUndoRun::UndoValue(const TValueUndo& v) {
    const std::string where = platform::RegRootName(v.Root) + "\\" + BSN(v.Key) +
                              (v.Name.empty() ? std::string() : "\\" + v.Name);
    platform::HKEY k = 0;
    if (!v.Restore) {
        if (platform::RegOpenKeyEx(v.Root, v.Key, &k) != platform::ERROR_SUCCESS) return;  // gone
        const long rc = platform::RegDeleteValue(k, v.Name);
        platform::RegCloseKey(k);
        if (rc != platform::ERROR_SUCCESS && rc != platform::ERROR_FILE_NOT_FOUND) FLeft.push_back(where);
        return;
    }
    std::string data;
    uint32_t type = platform::REG_SZ;
    switch (v.Old.Kind) {
    case ovText: data = platform::RegStringData(v.Old.Text); break;
    case ovInteger:
        type = platform::REG_DWORD;
        data = platform::RegDwordData(uint32_t(v.Old.Integer));
        break;
    default:
        type = platform::REG_BINARY;
        data = v.Old.Bytes;
        break;
    }
    if (platform::RegCreateKeyEx(v.Root, v.Key, &k) != platform::ERROR_SUCCESS) {
        FLeft.push_back(where);
        return;
    }
    if (platform::RegSetValueEx(k, v.Name, type, data) != platform::ERROR_SUCCESS) FLeft.push_back(where);
    platform::RegCloseKey(k);
}

std::vector<std::string> TUndoRun::Run(const std::string& uninstallFile) {
    Activity("Entferne Dateien...");
    for (const TFileUndo& f : FPlan.Files) {
        if (f.RestoreFrom.empty()) {
            Step("Datei " + f.Path + " löschen");
            Delete(f.Path);
        } else {
            Step("Datei " + f.Path + " wiederherstellen");
            Restore(f.Path, f.RestoreFrom);
        }
        Tick();
    }
    for (const std::string& b : FPlan.Backups) {
        Step("Sicherung " + b + " löschen");
        Delete(b);
        Tick();
    }

    Activity("Entferne Registrierungsinformationen...");
    for (const TValueUndo& v : FPlan.Values) {
        Step((v.Restore ? "Wert wiederherstellen: " : "Wert löschen: ") + platform::RegRootName(v.Root) +
             "\\" + BSN(v.Key) + "\\" + v.Name);
        UndoValue(v);
        Tick();
    }
    for (const TKeyUndo& k : FPlan.Keys) {
        const std::string where = platform::RegRootName(k.Root) + "\\" + BSN(k.Key);
        if (platform::RegKeyExists(k.Root, k.Key) && !RegSubtreeHasValues(k.Root, k.Key)) {
            Step("Schlüssel " + where + " löschen");
            const long rc = platform::RegDeleteTree(k.Root, k.Key);
            if (rc != platform::ERROR_SUCCESS && rc != platform::ERROR_FILE_NOT_FOUND) FLeft.push_back(where);
        }
        Tick();
    }

    Activity("Entferne die Registrierung des Programms...");
    for (const std::string& name : FPlan.UninstallKeys) {
        Step("Deinstallationseintrag " + name + " löschen");
        if (platform::RegKeyExists(platform::HKEY_LOCAL_MACHINE, UninstallListKey + name))
            platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, UninstallListKey + name);
        Tick();
    }
    const std::string package = FindRegisteredPackage(uninstallFile);
    if (!package.empty()) {
        Step("Registrierung von " + package + " löschen");
        platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, std::string(RegisteredPackagesKey) + "\\" + package);
    }
    Tick();
    Step("Deinstallationsdaten " + uninstallFile + " löschen");
    Delete(uninstallFile);
    Tick();

    Activity("Entferne Ordner...");
    for (const std::string& folder : FPlan.Folders) {
        if (platform::DirectoryExists(folder) && platform::RemoveDir(BSN(folder)))
            Step("Ordner " + folder + " entfernt");
        Tick();
    }
    if (FView.Progress) FView.Progress(100);
    return FLeft;
}

}  // namespace

std::vector<std::string> ExecuteUndo(const TUndoPlan& plan, const std::string& uninstallFile,
                                     const TUninstallView& view) {
    TUndoRun run(plan, view);
    return run.Run(uninstallFile);
}

}  // namespace qel
