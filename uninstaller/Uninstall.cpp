// The companion uninstaller's logic: planning the undo from the records of an uninstall
// information file and carrying it out. See Uninstall.h for the rules.
#include "uninstaller/Uninstall.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "platform/ExecutableFiles.h"
#include "platform/FileSystem.h"
#include "platform/HostFiles.h"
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

// A key path without its leading and trailing backslashes ("" names the root itself).
std::string KeyCore(const std::string& key) {
    size_t b = 0, e = key.size();
    while (b < e && (key[b] == '\\' || key[b] == '/')) ++b;
    while (e > b && (key[e - 1] == '\\' || key[e - 1] == '/')) --e;
    return key.substr(b, e - b);
}

bool KnownRoot(uint32_t root) { return root >= 0x80000000u && root <= 0x80000006u; }

// Sorts entries kept with the sequence number of their deciding record, newest (highest) first.
template <class T>
std::vector<T> ByDecidingRecord(std::map<std::string, std::pair<size_t, T>>& m) {
    std::vector<std::pair<size_t, T>> v;
    v.reserve(m.size());
    for (auto& [k, e] : m) v.push_back(std::move(e));
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<T> out;
    out.reserve(v.size());
    for (auto& e : v) out.push_back(std::move(e.second));
    return out;
}

}  // namespace

bool IsPathTheUninstallerMayTouch(const std::string& path) {
    std::string root;
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/')) {
        root = path.substr(0, 3);
    } else if (path.size() > 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        // \\computer\share\...: the share is the root.
        const size_t server = path.find_first_of("\\/", 2);
        if (server == std::string::npos || server == 2) return false;
        const size_t share = path.find_first_of("\\/", server + 1);
        if (share == server + 1) return false;
        root = path.substr(0, share);
    } else {
        return false;  // a host path ("/...") or a relative one
    }
    try {
        platform::ExpandWinPath(path);  // refuses forbidden characters and device names
        // The drives and shares of a prefix do not change during a run: each root is looked up once.
        static std::map<std::string, bool> roots;
        const std::string rootKey = platform::PrefixRoot() + "|" + PathKey(root);
        auto it = roots.find(rootKey);
        if (it == roots.end()) {
            bool ok = false;
            try {
                ok = platform::WinToHost(root) != "/";
            } catch (const std::exception&) {
            }
            it = roots.emplace(rootKey, ok).first;
        }
        return it->second;
    } catch (const std::exception&) {
        return false;
    }
}

void TUndoPlanner::Add(const TUninstallRecord& r) {
    const size_t seq = FSeq++;
    // A "replaced" record without a file record after it: its backup names the real target.
    if (FReplacedFrom && r.Kind != urFile) FileEvent(false, *FReplacedFrom, {}, seq);
    FReplacedFrom.reset();
    switch (r.Kind) {
    case urFile:
        // The file record before a "replaced" record names the version-check copy: it waits.
        if (FPendingFile) FileEvent(false, *FPendingFile, {}, FPendingSeq);
        FPendingFile.reset();
        FBackupSince.reset();
        if (!Usable(r.Path)) break;
        FPendingFile = r.Path;
        FPendingSeq = seq;
        break;
    case urBackup:
        if (!Usable(r.From) || !Usable(r.Path)) break;
        // A backup of the waiting file itself belongs to an older run: the file was no copy.
        if (FPendingFile && PathKey(*FPendingFile) == PathKey(r.From)) {
            FileEvent(false, *FPendingFile, {}, FPendingSeq);
            FPendingFile.reset();
            FBackupSince.reset();
        }
        FileEvent(true, r.From, r.Path, seq);
        if (FPendingFile) FBackupSince = r.From;
        break;
    case urReplaced: {
        const std::optional<std::string> from = FBackupSince;
        FPendingFile.reset();
        FBackupSince.reset();
        if (from) FReplacedFrom = from;
        break;
    }
    case urDependenceWarning:
        if (!FQuestion) FQuestion = r.Path;
        break;
    case urRunOnUninstall:
        if (!FRunFile) FRunFile = r.Path;
        break;
    case urValueCreated:
    case urValueChanged: {
        if (!KnownRoot(r.Root) || KeyCore(r.Key).empty()) {
            Refuse(platform::RegRootName(r.Root) + "\\" + r.Key + "\\" + r.Name);
            break;
        }
        TValueUndo v;
        v.Root = r.Root;
        v.Key = r.Key;
        v.Name = r.Name;
        v.Restore = r.Kind == urValueChanged && r.Old.Kind != ovOther;
        if (v.Restore) v.Old = r.Old;
        FValues[std::to_string(r.Root) + "\\" + PathKey(KeyCore(r.Key)) + "\\" + platform::AnsiUpperCase(r.Name)] = {
            seq, std::move(v)};
        break;
    }
    case urKeyCreated:
        // A key record never names a root: such a record cannot come from an installation.
        if (!KnownRoot(r.Root) || KeyCore(r.Key).empty()) {
            Refuse(platform::RegRootName(r.Root) + "\\" + r.Key);
            break;
        }
        FKeys[std::to_string(r.Root) + "\\" + PathKey(KeyCore(r.Key))] = {seq, TKeyUndo{r.Root, r.Key}};
        break;
    case urFolder:
        if (r.Path.empty()) break;
        if (!IsPathTheUninstallerMayTouch(r.Path)) {
            Refuse(r.Path);
            break;
        }
        FFolders[PathKey(r.Path)] = {seq, r.Path};
        break;
    case urUninstallKey:
        // One key name below the uninstall list, never a path leading elsewhere.
        if (r.Path.empty()) break;
        if (r.Path.find_first_of("\\/") != std::string::npos || r.Path == "." || r.Path == "..") {
            Refuse(std::string(UninstallListKey) + r.Path);
            break;
        }
        FUninstallKeys[platform::AnsiUpperCase(r.Path)] = {seq, r.Path};
        break;
    default:
        break;
    }
}

bool TUndoPlanner::Usable(const std::string& path) {
    if (path.empty()) return false;
    if (FFiles.count(PathKey(path))) return true;  // checked when first met
    if (IsPathTheUninstallerMayTouch(path)) return true;
    Refuse(path);
    return false;
}

void TUndoPlanner::Refuse(const std::string& what) {
    if (std::find(FRefused.begin(), FRefused.end(), what) != FRefused.end()) return;
    if (FRefused.size() < TUndoPlan::RefusedNamed)
        FRefused.push_back(what);
    else
        ++FRefusedMore;
}

// The events of one path in file order (newest run first) decide, at the end, whether the file is
// deleted or put back from a backup: the last event is the oldest run's. Only the last two events
// of a path matter; a backup pushed out of them is a later run's backup, to be deleted.
void TUndoPlanner::FileEvent(bool isBackup, const std::string& path, const std::string& backup, size_t seq) {
    TPathEvents& e = FFiles[PathKey(path)];
    if (e.Prev.Has && e.Prev.IsBackup) Superseded(e.Prev.Backup, e.Prev.Seq);
    e.Prev = std::move(e.Last);
    e.Last = {true, isBackup, backup, seq};
    e.Path = path;
}

void TUndoPlanner::Superseded(const std::string& backup, size_t seq) {
    auto [it, added] = FSuperseded.try_emplace(PathKey(backup), seq, backup);
    if (!added && seq < it->second.first) it->second = {seq, backup};
}

TUndoPlan TUndoPlanner::Finish() {
    if (FReplacedFrom) FileEvent(false, *FReplacedFrom, {}, FSeq++);
    if (FPendingFile) FileEvent(false, *FPendingFile, {}, FPendingSeq);
    FReplacedFrom.reset();
    FPendingFile.reset();

    TUndoPlan p;
    p.Question = FQuestion.value_or("");
    p.RunFile = FRunFile.value_or("");

    // Files in the order of their deciding (oldest run's) events, as the installations wrote them.
    std::vector<std::pair<size_t, TPathEvents*>> order;
    order.reserve(FFiles.size());
    for (auto& [key, e] : FFiles) order.push_back({e.Last.Seq, &e});
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::set<std::string> restoreSources;
    p.Files.reserve(order.size());
    for (auto& [seq, e] : order) {
        TFileUndo f{std::move(e->Path), {}};
        const bool prevBackup = e->Prev.Has && e->Prev.IsBackup;
        if (e->Last.IsBackup) {
            f.RestoreFrom = std::move(e->Last.Backup);
            if (prevBackup) Superseded(e->Prev.Backup, e->Prev.Seq);
        } else if (prevBackup) {
            f.RestoreFrom = std::move(e->Prev.Backup);
        }
        if (!f.RestoreFrom.empty()) restoreSources.insert(PathKey(f.RestoreFrom));
        p.Files.push_back(std::move(f));
    }
    order = {};
    FFiles.clear();

    // A backup that is the source of a restore is never deleted as a later run's backup.
    std::vector<std::pair<size_t, std::string>> backups;
    for (auto& [key, b] : FSuperseded)
        if (!restoreSources.count(key)) backups.push_back(b);
    std::sort(backups.begin(), backups.end());
    for (auto& b : backups) p.Backups.push_back(std::move(b.second));

    p.Values = ByDecidingRecord(FValues);
    p.Keys = ByDecidingRecord(FKeys);
    p.Folders = ByDecidingRecord(FFolders);
    p.UninstallKeys = ByDecidingRecord(FUninstallKeys);
    std::stable_sort(p.Keys.begin(), p.Keys.end(), [](const TKeyUndo& a, const TKeyUndo& b) {
        return Depth(KeyCore(a.Key)) > Depth(KeyCore(b.Key));
    });
    std::stable_sort(p.Folders.begin(), p.Folders.end(),
                     [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });

    // Files that lie in none of the recorded folders (nor below one).
    std::set<std::string> folderKeys;
    for (const std::string& f : p.Folders) folderKeys.insert(PathKey(f));
    for (const TFileUndo& f : p.Files) {
        std::string dir = PathKey(f.Path);
        bool inside = false;
        for (size_t cut; !inside && (cut = dir.rfind('\\')) != std::string::npos && cut > 0;) {
            dir.resize(cut);
            inside = folderKeys.count(dir) || folderKeys.count(dir + "\\");
        }
        if (!inside && p.OutsideCount++ < TUndoPlan::OutsideNamed) p.Outside.push_back(f.Path);
    }
    p.Refused = FRefused;
    p.RefusedMore = FRefusedMore;
    return p;
}

TUndoPlan PlanUndo(const std::vector<TUninstallRecord>& records) {
    TUndoPlanner planner;
    for (const TUninstallRecord& r : records) planner.Add(r);
    return planner.Finish();
}

namespace {

// Opens an information file for reading; a device, a pipe or a folder is refused before it is
// opened (it would be read without end or block).
std::unique_ptr<platform::TFileStream> OpenInformationFile(const std::string& file) {
    if (!platform::HostFileInfo(platform::ToHostPath(file)).Regular)
        throw platform::Exception("keine gewöhnliche Datei");
    return std::make_unique<platform::TFileStream>(file, platform::fmOpenRead | platform::fmShareDenyWrite);
}

}  // namespace

TUninstallInfo PlanUndoFromFile(const std::string& uninstallFile, TUndoPlan& plan) {
    const auto f = OpenInformationFile(uninstallFile);
    TUndoPlanner planner;
    const TUninstallInfo info = ReadUninstallInfo(*f, [&](TUninstallRecord&& r) { planner.Add(r); });
    if (info.Complete()) plan = planner.Finish();
    return info;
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

std::set<std::string> PathsOfOtherPackages(const std::string& uninstallFile) {
    std::set<std::string> claimed;
    platform::HKEY list = 0;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, RegisteredPackagesKey, &list) !=
        platform::ERROR_SUCCESS)
        return claimed;
    std::vector<std::string> names;
    platform::RegListKeys(list, names);
    for (const std::string& name : names) {
        platform::HKEY k = 0;
        if (platform::RegOpenKeyEx(list, name, &k) != platform::ERROR_SUCCESS) continue;
        const std::string file = ReadText(k, "UninstallFile");
        platform::RegCloseKey(k);
        if (file.empty() || SamePath(file, uninstallFile) || !platform::FileExists(file)) continue;
        try {
            ReadUninstallInfo(*OpenInformationFile(file), [&](TUninstallRecord&& r) {
                switch (r.Kind) {
                case urFolder:
                case urFile:
                    if (!r.Path.empty()) claimed.insert(PathKey(r.Path));
                    break;
                case urBackup:
                    if (!r.Path.empty()) claimed.insert(PathKey(r.Path));
                    if (!r.From.empty()) claimed.insert(PathKey(r.From));
                    break;
                default:
                    break;
                }
            });
        } catch (const std::exception& e) {
            Log("Deinstallationsdaten " + file + " nicht lesbar: " + e.what());
        }
    }
    platform::RegCloseKey(list);
    return claimed;
}

void KeepSharedFiles(TUndoPlan& plan, const std::set<std::string>& otherPackages) {
    if (otherPackages.empty()) return;
    auto claimed = [&](const std::string& path) { return otherPackages.count(PathKey(path)) > 0; };
    std::vector<TFileUndo> files;
    for (TFileUndo& f : plan.Files) {
        if (f.RestoreFrom.empty() && claimed(f.Path))
            plan.Shared.push_back(f.Path);
        else
            files.push_back(std::move(f));
    }
    plan.Files = std::move(files);
    std::erase_if(plan.Backups, claimed);
    std::erase_if(plan.Folders, claimed);
}

// ---- carrying it out -----------------------------------------------------------------------------

bool RegKeyIsEmpty(uint32_t root, const std::string& key) {
    platform::HKEY k = 0;
    if (platform::RegOpenKeyEx(root, key, &k) != platform::ERROR_SUCCESS) return false;
    std::vector<std::string> values, subs;
    const bool empty = platform::RegListValues(k, values) == platform::ERROR_SUCCESS && values.empty() &&
                       platform::RegListKeys(k, subs) == platform::ERROR_SUCCESS && subs.empty();
    platform::RegCloseKey(k);
    return empty;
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
    for (const std::string& f : FPlan.Shared) Step("Datei " + f + " bleibt, ein anderes Package verwendet sie");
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
    // Only keys the information records as created, and only once nothing is left in them: a key
    // holding a subkey the package did not create stays with it.
    for (const TKeyUndo& k : FPlan.Keys) {
        const std::string where = platform::RegRootName(k.Root) + "\\" + BSN(k.Key);
        if (RegKeyIsEmpty(k.Root, k.Key)) {
            Step("Schlüssel " + where + " löschen");
            const long rc = platform::RegDeleteKey(k.Root, k.Key);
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
    // What the information names but no installation can have made is never touched; it is
    // named with what was left, so the run does not count as complete.
    for (const std::string& r : FPlan.Refused) {
        Step("Nicht angetastet: " + r);
        FLeft.push_back(r);
    }
    if (FPlan.RefusedMore) FLeft.push_back("... und " + std::to_string(FPlan.RefusedMore) + " weitere Einträge");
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
