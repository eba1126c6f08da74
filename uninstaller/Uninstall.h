// The companion uninstaller's logic: reading and checking an uninstall information file, planning
// the undo from its records, and carrying it out (files, registry, folders, registration).
//
// Choices made here:
// - The records hold the newest installation run first. Per file path and per registry value the
//   oldest run that touched it decides (its event is the first met when scanning from the end).
// - A file record directly before a "replaced" record (backups between them skipped) names the
//   copy in the version-check folder, not an installed file: it is ignored. The record after the
//   "replaced" record names the real target. Files written by installers that did not add that
//   record are found through the backup record between them, when there is one.
// - A backup that is the source of a restore is never deleted as a later run's backup (a later
//   run with backups on records the same backup path even when its move failed).
// - Only keys the records name as created are deleted, each only when it holds neither values nor
//   subkeys once the package's values are gone (deepest first, so a chain the package created goes
//   bottom up). A key record naming a root or an empty key, a record on an unknown root, a path
//   that is not an absolute Windows path inside the prefix's drives, or on a drive that is the
//   host's whole file system (Z:), and an uninstall key name that is not one key name are never
//   acted on: they are listed (Refused) and named at the end as not removed.
// - A file or folder that the uninstall information of another registered package also records is
//   kept (shared); a file this package replaced is still put back from its backup.
// - The information file is read piece by piece and planned record by record: memory grows with
//   the distinct files, values, keys and folders it names, never with the number of its records.
// - Folders are removed (when empty) at the very end, after the uninstall information file itself,
//   because that file lives in the target folder.
// - A file that is already gone counts as removed. A backup that cannot be found cannot be restored:
//   that is asked about like any other failure.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "family/UninstallInfo.h"

namespace qel {

// A file to remove (RestoreFrom empty) or to put back from its backup.
struct TFileUndo {
    std::string Path;
    std::string RestoreFrom;
    bool operator==(const TFileUndo&) const = default;
};

// A registry value to delete (Restore false) or to set back to its old value.
struct TValueUndo {
    uint32_t Root = 0;
    std::string Key, Name;
    bool Restore = false;
    TOldValue Old;
    bool operator==(const TValueUndo&) const = default;
};

struct TKeyUndo {
    uint32_t Root = 0;
    std::string Key;
    bool operator==(const TKeyUndo&) const = default;
};

// What the records say is to be undone.
struct TUndoPlan {
    std::string Question;                     // kind 9 of the newest run ("" when none)
    std::string RunFile;                      // kind 8 of the newest run ("" when none)
    std::vector<TFileUndo> Files;             // in the order the files were first written
    std::vector<std::string> Backups;         // later runs' backups, to delete
    std::vector<TValueUndo> Values;
    std::vector<TKeyUndo> Keys;               // deepest first
    std::vector<std::string> Folders;         // deepest first
    std::vector<std::string> UninstallKeys;   // names below the platform's uninstall list
    std::vector<std::string> Outside;         // files in none of the recorded folders (the first
    size_t OutsideCount = 0;                  // OutsideNamed of them) and how many there are
    static constexpr size_t OutsideNamed = 20;
    std::vector<std::string> Refused;         // what records name but is never touched (host paths,
                                              // roots, malformed names): the first RefusedNamed
    size_t RefusedMore = 0;                   // distinct names, and how many records more
    static constexpr size_t RefusedNamed = 20;
    std::vector<std::string> Shared;          // files kept for another installed package
};

// Builds the plan from the records one at a time, in file order, holding per file, value, key
// and folder only what decides its undo (never the records themselves).
class TUndoPlanner {
public:
    void Add(const TUninstallRecord& r);
    TUndoPlan Finish();

private:
    struct TFileEvent {
        bool Has = false, IsBackup = false;
        std::string Backup;
        size_t Seq = 0;
    };
    struct TPathEvents {
        std::string Path;       // as the deciding record writes it
        TFileEvent Last, Prev;  // the path's last two events in file order
    };
    bool Usable(const std::string& path);
    void Refuse(const std::string& what);
    void FileEvent(bool isBackup, const std::string& path, const std::string& backup, size_t seq);
    void Superseded(const std::string& backup, size_t seq);

    size_t FSeq = 0;
    std::optional<std::string> FQuestion, FRunFile;
    std::optional<std::string> FPendingFile;   // a file record that a "replaced" record may drop
    size_t FPendingSeq = 0;
    std::optional<std::string> FBackupSince;   // the target of a backup after the waiting file
    std::optional<std::string> FReplacedFrom;  // a "replaced" target waiting for the next record
    std::map<std::string, TPathEvents> FFiles;
    std::map<std::string, std::pair<size_t, std::string>> FSuperseded;
    std::map<std::string, std::pair<size_t, TValueUndo>> FValues;
    std::map<std::string, std::pair<size_t, TKeyUndo>> FKeys;
    std::map<std::string, std::pair<size_t, std::string>> FFolders, FUninstallKeys;
    std::vector<std::string> FRefused;
    size_t FRefusedMore = 0;
};

TUndoPlan PlanUndo(const std::vector<TUninstallRecord>& records);
// Reads an uninstall information file piece by piece into a plan; `plan` is set only when the
// whole file could be read (the result says what was wrong otherwise).
TUninstallInfo PlanUndoFromFile(const std::string& uninstallFile, TUndoPlan& plan);

// Whether a path from an information file may be deleted, created or restored: an absolute
// Windows path (X:\... or \\computer\share\...) that maps into the prefix's drives, on a drive or
// share that is not the host's whole file system (Z: is "/"). Host paths ("/...") and relative
// paths never are.
bool IsPathTheUninstallerMayTouch(const std::string& path);

// Another installed package's claim: files and folders that the uninstall information of every
// other registered package records (by their comparison form). A damaged information file claims
// what could be read before the damage; one that cannot be opened claims nothing.
std::set<std::string> PathsOfOtherPackages(const std::string& uninstallFile);
// Moves the files another package records out of the plan's deletions (into Shared) and drops
// such folders and backups; restores from this package's backups stay.
void KeepSharedFiles(TUndoPlan& plan, const std::set<std::string>& otherPackages);

// The registered-package record whose UninstallFile names this file: its key name ("" if none).
std::string FindRegisteredPackage(const std::string& uninstallFile);
// The name shown for the package: the registered record's "Real PackageName" or key name, else
// the file name without ".ui.info".
std::string PackageDisplayName(const std::string& uninstallFile);

// Where the uninstaller shows what it does (the form, or nothing in tests).
struct TUninstallView {
    std::function<void(const std::string&)> Activity;  // the activity line
    std::function<void(const std::string&)> Step;      // a line in the step log
    std::function<void(int)> Progress;                 // 0..100
};

// Carries out a plan. Failures to delete or restore a file ask "&Wiederholen"/"&Ignorieren";
// what was ignored or could not be undone is returned (empty: everything undone).
// `uninstallFile` is deleted at the end together with the uninstall entries and the record.
std::vector<std::string> ExecuteUndo(const TUndoPlan& plan, const std::string& uninstallFile,
                                     const TUninstallView& view = {});

// Whether a registry key exists and holds neither values nor subkeys.
bool RegKeyIsEmpty(uint32_t root, const std::string& key);

// Tells running package managers that the installed packages changed (the same event a finished
// installation fires, through the inter-process communicator).
void NotifyPackageManagers();

}  // namespace qel
