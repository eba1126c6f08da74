// The journal of an install run: the run's uninstall information, written to disk while the run
// goes (each record before the change it describes), with records of its own for what an exact
// undo needs beyond it: saved copies of files the run replaces, the folders and registry keys it
// makes, registry values as they were (with their types). A run that stops (a stop or cancel, an
// error, a damaged package) is undone from it at once; a run whose process was killed is undone by
// the next install run in the same prefix, before that run changes anything.
//
// Where it lives: one file per package name, $QEL_ROOT/journal/<package name, lower case>.journal,
// beside the registry database (outside the drives: it belongs to the installer, not to the
// installed programs), with the saved copies in <...>.saved/ next to it. The file is also the
// run's lock: the run holds the system's advisory lock on it from start to end, so a second run
// of the same package in the prefix finds it taken, and a file that no process holds but that is
// not empty is the journal of a run that was killed.
//
// Choices made here:
// - The file is emptied (never deleted, so the lock stays on one file) when the run has written
//   its registered record: from then on the installation counts as complete.
// - Replaced files are saved as a second name of the same file (a hard link) when the saved-copy
//   folder is on the same file system, else copied with their mode bits; put back by a rename, or
//   across file systems by a copy beside the file renamed into place.
// - The undo works backwards through the records. Files made are deleted, saved and moved files
//   put back, values set back as they were or deleted, keys and folders the run made removed when
//   nothing is left in them. Every action of the undo can run twice, so an undo that was itself
//   killed is simply done again.
// - Journals of other packages whose runs still hold them are left alone.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "family/UninstallInfo.h"
#include "platform/Classes.h"

namespace platform {
class TLockedFile;
}

namespace qel {

class TInstallJournal {
public:
    // Takes the journal of the package (its lock); nullptr when another run of it holds it.
    // An unfinished journal found there (a killed run of the same package) is undone first.
    static std::unique_ptr<TInstallJournal> TryOpen(const std::string& packageName);
    // Undoes every unfinished journal in the prefix that no run holds; returns their files.
    static std::vector<std::string> RecoverAbandoned();
    // The host folder of the journals.
    static std::string Folder();

    ~TInstallJournal();
    TInstallJournal(const TInstallJournal&) = delete;
    TInstallJournal& operator=(const TInstallJournal&) = delete;

    // Starts recording: from now on every change of the run is in the journal. The first bytes
    // appended are the uninstall information's header (the run's information begins with it).
    void Begin();
    bool Active() const { return FActive; }
    // Appends bytes of uninstall records as they are (the mirror of the run's information).
    void AppendRaw(std::string_view bytes);
    void Append(const TUninstallRecord& r);

    // Before a file is made or replaced: a saved copy of an existing file, else a note that the
    // file is new. Folders and files that are not regular files are not saved (they are not replaced).
    // `hostPath` is the file's host path when the caller knows it (else it is mapped).
    void FileBefore(const std::string& winPath, const std::string& hostPath = {});
    // Before a folder is made with its parents: the folders that do not exist yet, shallowest
    // first (recorded while recording, and returned).
    std::vector<std::string> FoldersBefore(const std::string& winFolder);
    // Folders made before recording began (shallowest last, as made): recorded as made by the run.
    void FoldersMade(const std::vector<std::string>& deepestFirst);
    // Before a value is written: its old type and data, or a note that it is new.
    void ValueBefore(uint32_t root, const std::string& key, const std::string& name);
    // Before values of a key are written whose names are not known in advance: the key as it is
    // (whether it existed, and every value of it).
    void KeyBefore(uint32_t root, const std::string& key);
    // The keys of the path that do not exist yet, shallowest first (not recorded: the caller
    // writes them as key records of the uninstall information, which the journal mirrors).
    static std::vector<std::string> MissingKeys(uint32_t root, const std::string& key);
    // A file moved away (a backup); written before the move.
    void Moved(const std::string& from, const std::string& to);

    // The run is complete: the journal is emptied, the saved copies go.
    void Commit();
    // The run stopped: every change recorded is undone, then the journal is emptied.
    void Undo();

private:
    explicit TInstallJournal(std::unique_ptr<platform::TLockedFile> file);
    std::string SavedFolder() const;
    std::unique_ptr<platform::TLockedFile> FFile;
    bool FActive = false;
    int FSaved = 0;
};

// The uninstall information of a run in memory (or spooled to a temporary file), which appends
// every byte written to it to the journal as well while mirroring is on.
class TJournaledSpool : public platform::TSpoolStream {
public:
    explicit TJournaledSpool(TInstallJournal* journal) : FJournal(journal) {}
    int64_t Write(const void* buffer, int64_t count) override;
    // Stops mirroring (the records of an earlier installation appended at the end are not this
    // run's changes).
    void StopMirroring() { FJournal = nullptr; }

private:
    TInstallJournal* FJournal;
};

}  // namespace qel
