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
// - A registry key the package created is deleted when, after the package's values are gone, no
//   value is left anywhere below it. Parent keys created on the way without a record stay.
// - Folders are removed (when empty) at the very end, after the uninstall information file itself,
//   because that file lives in the target folder.
// - A file that is already gone counts as removed. A backup that cannot be found cannot be restored:
//   that is asked about like any other failure.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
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
};

TUndoPlan PlanUndo(const std::vector<TUninstallRecord>& records);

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

// Whether anything is left below a registry key (values anywhere in its subtree).
bool RegSubtreeHasValues(uint32_t root, const std::string& key);

// Tells running package managers that the installed packages changed (the same event a finished
// installation fires, through the inter-process communicator).
void NotifyPackageManagers();

}  // namespace qel
