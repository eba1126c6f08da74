// The journal of an install run (see InstallJournal.h).
#include "installer/InstallJournal.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/RunLock.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools_Folders.h"

namespace fs = std::filesystem;

namespace qel {

namespace {

// A journal larger than this is not read (it cannot be one a run wrote: it holds records of
// paths and values, not file data).
constexpr int64_t MaxJournalSize = int64_t(1) << 30;

// Strips only the outer backslashes and leaves the inner ones: "\Software\X\" becomes
// "Software\X".
std::string KeyPath(const std::string& key) {
    size_t i = 0;
    while (i < key.size() && key[i] == '\\') ++i;
    std::string k = key.substr(i);
    while (!k.empty() && k.back() == '\\') k.pop_back();
    return k;
}

// A failed mapping gives empty; callers take an empty host path as nothing to do.
std::string HostOf(const std::string& winPath) {
    try {
        return platform::ToHostPath(winPath);
    } catch (const std::exception&) {
        return {};
    }
}

// Whether the key has neither values nor subkeys.
bool KeyIsEmpty(platform::HKEY root, const std::string& key) {
    // A key that cannot be opened counts as not empty, so the undo never tries to delete a key it
    // cannot open.
    platform::HKEY k = 0;
    if (platform::RegOpenKeyEx(root, KeyPath(key), &k) != platform::ERROR_SUCCESS) return false;
    std::vector<std::string> values, keys;
    platform::RegListValues(k, values);
    platform::RegListKeys(k, keys);
    platform::RegCloseKey(k);
    return values.empty() && keys.empty();
}

// Creates the key if it is missing and writes the value with the type it had. If the key cannot be
// created, nothing is written and nothing is reported.
void SetRaw(uint32_t root, const std::string& key, const std::string& name, uint32_t type, const std::string& data) {
    platform::HKEY k = 0;
    if (platform::RegCreateKeyEx(platform::HKEY(root), KeyPath(key), &k) != platform::ERROR_SUCCESS) return;
    platform::RegSetValueEx(k, name, type, data);
    platform::RegCloseKey(k);
}

// A key that cannot be opened means there is no value to delete, and the function returns quietly.
void DeleteValue(uint32_t root, const std::string& key, const std::string& name) {
    platform::HKEY k = 0;
    if (platform::RegOpenKeyEx(platform::HKEY(root), KeyPath(key), &k) != platform::ERROR_SUCCESS) return;
    platform::RegDeleteValue(k, name);
    platform::RegCloseKey(k);
}

// Puts a saved copy back in place of the file: by a rename, or, when the file lives on another
// file system than the journal (a drive of its own), by copying it beside the file first and
// renaming that; the saved copy goes only once the file is back, so this can run again.
void PutBack(const std::string& saved, const std::string& host) {
    std::error_code ec;
    // The rename is tried first. Only the cross-device error leads to the copy path; any other
    // error throws at once.
    fs::rename(saved, host, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link)
        throw platform::EFCreateError("Kann " + host + " nicht wiederherstellen (" + ec.message() + ").");
    // The copy is made under a second name beside the file and then renamed over it, so the file's
    // name only ever holds a complete file. If any step fails, the partial copy is removed before
    // the error is raised.
    const std::string copy = host + ".qel-undo";
    fs::copy_file(saved, copy, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(copy, fs::status(saved, ec).permissions(), ec);
    if (!ec) fs::rename(copy, host, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(copy, ignored);
        throw platform::EFCreateError("Kann " + host + " nicht wiederherstellen (" + ec.message() + ").");
    }
    // The saved copy is removed only after the file is back, and a failure to remove it is
    // ignored: the file is already restored.
    fs::remove(saved, ec);
}

// A record naming a path (and where it came from), and one naming a key (and a value of it).
TUninstallRecord PathRecord(TUninstallRecordKind kind, const std::string& path, const std::string& from = {}) {
    TUninstallRecord r;
    r.Kind = kind;
    r.Path = path;
    r.From = from;
    return r;
}
TUninstallRecord KeyRecord(TUninstallRecordKind kind, uint32_t root, const std::string& key,
                           const std::string& name = {}) {
    TUninstallRecord r;
    r.Kind = kind;
    r.Root = root;
    r.Key = key;
    r.Name = name;
    return r;
}

}  // namespace

std::string TInstallJournal::Folder() { return platform::PrefixRoot() + "/journal"; }

TInstallJournal::TInstallJournal(std::unique_ptr<platform::TLockedFile> file) : FFile(std::move(file)) {}

TInstallJournal::~TInstallJournal() = default;

// A file that is not empty belongs to a killed run of this package. It is undone before the
// journal is handed out, and Undo leaves FActive false, so nothing is recorded until Begin.
std::unique_ptr<TInstallJournal> TInstallJournal::TryOpen(const std::string& packageName) {
    auto file = platform::TLockedFile::TryOpen(RunJournalFile(packageName));
    if (!file) return nullptr;
    std::unique_ptr<TInstallJournal> j(new TInstallJournal(std::move(file)));
    if (j->FFile->Size() > 0) j->Undo();
    return j;
}

std::vector<std::string> TInstallJournal::RecoverAbandoned() {
    std::vector<std::string> undone;
    for (const std::string& name : platform::ListFilesEndingWith(Folder(), ".journal")) {
        std::unique_ptr<platform::TLockedFile> file;
        try {
            // A journal that cannot be opened is logged and skipped, so one bad file does not stop
            // the recovery of the others. TryOpen gives null for journals that a live run holds.
            file = platform::TLockedFile::TryOpen(Folder() + "/" + name);
        } catch (const std::exception& e) {
            Log("Journal " + name + ": " + e.what());
            continue;
        }
        if (!file || file->Size() == 0) continue;
        // The journal object lives only for this pass of the loop, so each lock is released as
        // soon as its undo is done.
        TInstallJournal j(std::move(file));
        j.Undo();
        undone.push_back(name);
    }
    return undone;
}

std::string TInstallJournal::SavedFolder() const {
    std::string p = FFile->Path();
    // Swaps the ".journal" ending for ".saved"; for example, ".../pkg.journal" becomes
    // ".../pkg.saved". The path must end with ".journal".
    return p.substr(0, p.size() - std::string(".journal").size()) + ".saved";
}

// Saved copies left by an earlier run are removed and the counter is reset, so the copies of this
// run are named 1, 2, and so on.
void TInstallJournal::Begin() {
    FFile->Truncate();
    std::error_code ec;
    fs::remove_all(SavedFolder(), ec);
    FSaved = 0;
    FActive = true;
}

void TInstallJournal::AppendRaw(std::string_view bytes) {
    if (FActive) FFile->Append(bytes);
}

void TInstallJournal::Append(const TUninstallRecord& r) {
    // Records are appended only while recording; outside Begin…Commit, Append and AppendRaw do
    // nothing.
    if (FActive) FFile->Append(EncodeUninstallRecord(r, true));
}

void TInstallJournal::FileBefore(const std::string& winPath, const std::string& hostPath) {
    if (!FActive) return;
    // `hostPath` is used only when it is absolute (it starts with "/"); otherwise the Windows path
    // is mapped. A path that cannot be mapped gives a default status, which does not count as
    // existing, so the file is recorded as new.
    const std::string host = hostPath.empty() || hostPath[0] != '/' ? HostOf(winPath) : hostPath;
    std::error_code ec;
    // symlink_status judges a link by itself, not by its target, so a link is not a regular file
    // and is left unsaved at the next test.
    const fs::file_status st = host.empty() ? fs::file_status() : fs::symlink_status(host, ec);
    if (!fs::exists(st)) {
        Append(PathRecord(urJournalFileNew, winPath));
        return;
    }
    if (!fs::is_regular_file(st)) return;
    // The record first: a process killed before the copy exists leaves a record without a copy,
    // which the undo passes over (the file was not replaced yet either).
    fs::create_directories(SavedFolder(), ec);
    // The number comes from FSaved, which Begin resets, so the first saved copy of a run is
    // ".saved/1".
    const std::string saved = SavedFolder() + "/" + std::to_string(++FSaved);
    Append(PathRecord(urJournalSaved, saved, winPath));
    // Any file left under that name is removed first, because create_hard_link fails when the name
    // already exists.
    fs::remove(saved, ec);
    // A hard link is tried first. On any error the file is copied along with its mode bits, and if
    // that fails too, an error is thrown so the caller does not replace a file that has no saved
    // copy.
    fs::create_hard_link(host, saved, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(host, saved, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::permissions(saved, fs::status(host, ec).permissions(), ec);
        if (ec) throw platform::EFCreateError("Die Datei " + winPath + " kann vor dem Ersetzen nicht gesichert werden (" +
                                              ec.message() + ").");
    }
}

std::vector<std::string> TInstallJournal::FoldersBefore(const std::string& winFolder) {
    std::vector<std::string> missing;
    std::string d = BSN(winFolder);
    // Walks up from the folder, collecting the ones that do not exist. A parent equal to the
    // folder itself, or one shorter than three characters, ends the walk, so it cannot loop at the
    // top.
    while (!d.empty() && !platform::DirectoryExists(d)) {
        missing.push_back(d);
        const std::string parent = BSN(platform::ExtractFilePath(d));
        if (parent == d || parent.size() < 3) break;
        d = parent;
    }
    std::reverse(missing.begin(), missing.end());
    // The records go through Append and are written only while recording, but the list is returned
    // either way.
    for (const std::string& m : missing) Append(PathRecord(urJournalFolderNew, m));
    return missing;
}

void TInstallJournal::FoldersMade(const std::vector<std::string>& deepestFirst) {
    // The list is reversed so the records are shallowest first, as FoldersBefore writes them; the
    // backward undo then removes the deepest folder first.
    for (auto it = deepestFirst.rbegin(); it != deepestFirst.rend(); ++it) Append(PathRecord(urJournalFolderNew, *it));
}

void TInstallJournal::ValueBefore(uint32_t root, const std::string& key, const std::string& name) {
    if (!FActive) return;
    TUninstallRecord r = KeyRecord(urJournalValueNew, root, key, name);
    platform::HKEY k = 0;
    uint32_t type = 0;
    std::string data;
    // A key that cannot be opened, or a value that cannot be read, leaves the record as
    // urJournalValueNew, so the undo deletes the value.
    if (platform::RegOpenKeyEx(platform::HKEY(root), KeyPath(key), &k) == platform::ERROR_SUCCESS) {
        const long rc = platform::RegQueryValueEx(k, name, &type, &data);
        platform::RegCloseKey(k);
        if (rc == platform::ERROR_SUCCESS) {
            r.Kind = urJournalValueOld;
            r.ValueType = type;
            r.Old.Bytes = data;
            Append(r);
            return;
        }
    }
    Append(r);
}

void TInstallJournal::KeyBefore(uint32_t root, const std::string& key) {
    if (!FActive) return;
    TUninstallRecord r = KeyRecord(urJournalKeyBefore, root, key);
    platform::HKEY k = 0;
    const bool existed = platform::RegOpenKeyEx(platform::HKEY(root), KeyPath(key), &k) == platform::ERROR_SUCCESS;
    // ValueType here does not hold a value type: it is 1 when the key existed and 0 when it did
    // not.
    r.ValueType = existed ? 1 : 0;
    if (!existed) {
        // The keys on the way that are made with it.
        std::vector<std::string> made = MissingKeys(root, key);
        // MissingKeys ends with the key itself. That key is dropped, because the snapshot record
        // with 0 deletes its whole tree; only the parents made with it get urKeyCreated records.
        if (!made.empty()) made.pop_back();
        for (const std::string& m : made) Append(KeyRecord(urKeyCreated, root, m));
    }
    Append(r);
    if (!existed) return;
    std::vector<std::string> names;
    platform::RegListValues(k, names);
    for (const std::string& name : names) {
        TUninstallRecord v = KeyRecord(urJournalValueOld, root, key, name);
        // A value that cannot be read is not recorded, so the undo deletes it as one the run
        // added.
        if (platform::RegQueryValueEx(k, name, &v.ValueType, &v.Old.Bytes) == platform::ERROR_SUCCESS) Append(v);
    }
    platform::RegCloseKey(k);
}

std::vector<std::string> TInstallJournal::MissingKeys(uint32_t root, const std::string& key) {
    std::vector<std::string> missing;
    std::string k = KeyPath(key);
    const bool leading = !key.empty() && key[0] == '\\';
    // For "\A\B" when neither key exists, the loop collects "\A\B" and then "\A", then stops
    // because no backslash is left. After the reversal the result is {"\A", "\A\B"}. The leading
    // backslash is kept as the input had it.
    while (!k.empty() && !platform::RegKeyExists(platform::HKEY(root), k)) {
        missing.push_back(leading ? "\\" + k : k);
        const size_t cut = k.rfind('\\');
        if (cut == std::string::npos) break;
        k.resize(cut);
    }
    std::reverse(missing.begin(), missing.end());
    return missing;
}

void TInstallJournal::Moved(const std::string& from, const std::string& to) {
    Append(PathRecord(urJournalMoved, to, from));
}

void TInstallJournal::Commit() {
    // Recording stops first, so nothing is appended after the truncation. The file is emptied, not
    // deleted, so the lock stays on it.
    FActive = false;
    FFile->Truncate();
    std::error_code ec;
    fs::remove_all(SavedFolder(), ec);
}

void TInstallJournal::Undo() {
    // Recording is turned off, so the undo's own registry and file changes do not append records.
    FActive = false;
    const TUninstallInfo info = ReadJournal(FFile->ReadAll(MaxJournalSize));
    const std::vector<TUninstallRecord>& rs = info.Records;
    // The values each key snapshot holds (those that follow it for the same key).
    std::set<std::tuple<uint32_t, std::string, std::string>> kept;
    // These are the names of the values that a snapshot restores. They are compared in upper case
    // against a normalized key path, so a difference in case or in the outer backslashes still
    // matches.
    for (const TUninstallRecord& r : rs)
        if (r.Kind == urJournalValueOld)
            kept.insert({r.Root, platform::AnsiUpperCase(KeyPath(r.Key)), platform::AnsiUpperCase(r.Name)});
    std::error_code ec;
    // Walks the records from last to first; with an empty list, the test fails at once.
    for (size_t n = rs.size(); n-- > 0;) {
        const TUninstallRecord& r = rs[n];
        // Each record has its own try, so a failed action is logged and the rest of the undo still
        // runs.
        try {
            switch (r.Kind) {
            case urFile:
            case urJournalFileNew:
                // A file is removed only when it exists and is not a directory. A path that cannot
                // be mapped is left alone.
                if (platform::FileGetAttr(r.Path) != platform::faInvalid && !platform::DirectoryExists(r.Path)) {
                    const std::string host = HostOf(r.Path);
                    if (!host.empty()) fs::remove(host, ec);
                }
                break;
            case urJournalSaved: {
                const std::string host = HostOf(r.From);
                // A record whose copy is missing (the run was killed before the copy was made) is
                // skipped. After PutBack the copy is gone, so a second undo skips the record as
                // well.
                if (!host.empty() && fs::exists(fs::symlink_status(r.Path, ec))) PutBack(r.Path, host);
                break;
            }
            case urJournalMoved:
                // The file is moved back only when its old place is free, so the move does not
                // overwrite anything.
                if (platform::FileExists(r.Path) && !platform::FileExists(r.From)) platform::MoveFile(r.Path, r.From, false);
                break;
            case urJournalFolderNew:
                if (platform::DirectoryExists(r.Path)) platform::RemoveDir(BSN(r.Path));
                break;
            case urJournalValueOld:
                SetRaw(r.Root, r.Key, r.Name, r.ValueType, r.Old.Bytes);
                break;
            case urJournalValueNew:
                DeleteValue(r.Root, r.Key, r.Name);
                break;
            case urJournalKeyBefore: {
                const std::string key = KeyPath(r.Key);
                // 0 means the key did not exist before the run, so its whole tree goes. Otherwise
                // the values not named in any snapshot are deleted; the snapshot's own value
                // records come later in the journal, so they were set back earlier in this loop.
                if (r.ValueType == 0) {
                    if (platform::RegKeyExists(platform::HKEY(r.Root), key)) platform::RegDeleteTree(platform::HKEY(r.Root), key);
                    break;
                }
                platform::HKEY k = 0;
                if (platform::RegOpenKeyEx(platform::HKEY(r.Root), key, &k) != platform::ERROR_SUCCESS) break;
                std::vector<std::string> names;
                platform::RegListValues(k, names);
                for (const std::string& name : names)
                    if (!kept.count({r.Root, platform::AnsiUpperCase(key), platform::AnsiUpperCase(name)}))
                        platform::RegDeleteValue(k, name);
                platform::RegCloseKey(k);
                break;
            }
            case urKeyCreated:
                // A key the run made is removed only when it holds neither values nor subkeys.
                if (KeyIsEmpty(platform::HKEY(r.Root), r.Key))
                    platform::RegDeleteKey(platform::HKEY(r.Root), KeyPath(r.Key));
                break;
            default:
                // Folder, backup, replaced, value records of the uninstall information: the
                // journal's own records say what undoes them.
                break;
            }
        } catch (const std::exception& e) {
            Log("Journal " + FFile->Path() + ": " + e.what());
        }
    }
    // Once every record is handled, the saved copies and the records are cleared, so a repeated
    // undo finds nothing left to do.
    fs::remove_all(SavedFolder(), ec);
    FFile->Truncate();
}

int64_t TJournaledSpool::Write(const void* buffer, int64_t count) {
    const int64_t n = TSpoolStream::Write(buffer, count);
    // Only the bytes the spool actually took are mirrored, and only while a journal is set.
    if (FJournal && n > 0) FJournal->AppendRaw(std::string_view(static_cast<const char*>(buffer), size_t(n)));
    return n;
}

}  // namespace qel
