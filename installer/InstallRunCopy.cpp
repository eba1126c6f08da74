// TForm1, the install run's copying: each file of the package taken from the decompression stream
// in list order, kept, backed up, version-checked or replaced, with the retry questions for files
// that cannot be written and the uninstall records of every folder, file and backup.
//
// Choices made here:
// - Each file is written to a new temporary file in its target folder (created exclusively) and
//   renamed over the target only when all its bytes are there; a file new to its folder is
//   written as a file without a name and linked under its own name when complete. A stop or a
//   failure in the middle of a file (a cancelled question, a corrupt package, a closing window)
//   removes the temporary file and leaves the existing file as it was (a file without a name
//   leaves nothing, even when the process is killed); a program that is running can be replaced.
//   "cannot be created" is asked when the temporary file cannot be made, or when the complete
//   file cannot be put in place (a read-only target, as Windows refuses to overwrite one); yes
//   repeats that action. "disk full" is asked on a short write; "no" there ends the run as failed
//   (status 2): the disk, not a decision, stopped it.
// - The uninstall information names the final target of every written file. A file replaced after
//   the version check gets, after its replacement record (kind 3), a file record (kind 1) with its
//   real target, so an uninstaller finds it. The stored format is unchanged.
// - The version-check folder is made on first use and created exclusively: when a run started in
//   the same two seconds already has that name, "_1", "_2", ... follow the stamp. It is removed
//   (when empty) as soon as copying ends, since nothing after the copying uses it, and by the undo
//   of a stopped run. A checked copy that could not be moved into place is deleted when the run
//   goes on without it.
// - A kept file (overwrite type 0) is passed over in the stream; its bytes count as done for the
//   progress bar.
// - A negative FileSize counts as 0.
// - After the last file the compressed data is read to its end and its checksum checked; a
//   damaged stream raises there (the read-failure box), even when every file got its bytes.
// - A file that is replaced is first saved in the run's journal, and the folders a file's folder
//   needs are recorded before they are made (InstallJournal.h); the folders made on the way below
//   an existing one get folder records of their own, so the uninstaller removes them when empty.
// - Each target folder is listed once and its files are then reached by host paths (TTargetNames),
//   so a folder receiving many files costs time in proportion to their number.
// - Packages carry no file modes: a file whose content starts as a Linux program does (an ELF
//   header or a "#!" line) is made executable before it gets its name; other files as created.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "family/Decompress.h"
#include "family/UninstallInfo.h"
#include "installer/InstallerWindow.h"
#include "platform/ExecutableFiles.h"
#include "platform/FileSystem.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

namespace {

constexpr int64_t CopyBufferSize = 65536;

// A file being written under a temporary name; it goes again unless it was put in place.
struct TTempFile {
    std::string Name;
    std::unique_ptr<platform::TFileStream> Stream;
    TTempFile() = default;
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    ~TTempFile() { Discard(); }
    void Discard() {
        Stream.reset();
        if (!Name.empty()) platform::DeleteFile(Name);
        Name.clear();
    }
};

// Runs a function when the scope is left, however it is left.
template <class Fn>
struct TAlways {
    Fn fn;
    ~TAlways() { fn(); }
};
template <class Fn>
TAlways(Fn) -> TAlways<Fn>;

bool AskRetryCreate(const std::string& target) {
    return ExtMessage(mtError,
                      "Die Datei " + target + " konnte nicht erstellt werden. Wenn die Datei gerade verwendet wird, " +
                          "sollten Sie das zugehörige Programm beenden und den Vorgang wiederholen lassen." + "\r\n" +
                          "Soll der Vorgang nun wiederholt werden (empfohlen)?",
                      mbtYes | mbtNo, "Zugriffsfehler") == mbtYes;
}

// Whether the path maps to the host, every name of it one that Windows accepts.
bool WindowsCanName(const std::string& path) {
    try {
        platform::ExpandWinPath(path);
        return true;
    } catch (const platform::EPathError&) {
        return false;
    }
}

bool AskRetryDiskFull() {
    return ExtMessage(mtError,
                      "Es konnten keine Daten mehr auf den Datenträger geschrieben werden. Warscheinlich steht kein "
                      "Speicherplatz mehr zur Verfügung. Soll der Vorgang nun wiederholt werden?",
                      mbtYes | mbtNo, "Fehler") == mbtYes;
}

// The host paths of the files the run writes. Mapping a Windows path whose last component does not
// exist yet lists the folder to look for the name without regard to case; done for every file of
// a folder that receives thousands of files, that costs time in the square of their number. So
// each target folder is listed once and the hashes of its names, folded, are kept (8 bytes a
// name, also for folders holding many files). A name whose folded hash is unknown cannot exist in
// any case and is used as it is; a known one is used as it is when that spelling exists, and is
// otherwise mapped by the platform (a name differing only in case, or a rare equal hash).
class TTargetNames {
public:
    // The host path of a Windows file path; the Windows path itself when it cannot be mapped.
    std::string HostPath(const std::string& winFolder, const std::string& name) {
        Folder& f = Get(winFolder);
        if (f.host.empty()) return winFolder + name;
        std::string path = f.host + "/" + name;
        if (f.names.count(Hash(name)) == 0) return path;
        if (platform::HostFileInfo(path, false).Exists) return path;
        try {
            return platform::ToHostPath(BSA(winFolder) + name);
        } catch (const std::exception&) {
            return path;
        }
    }
    // The host folder, empty when it cannot be mapped.
    std::string HostFolder(const std::string& winFolder) { return Get(winFolder).host; }
    // A file of that name now exists in the folder.
    void Added(const std::string& winFolder, const std::string& name) {
        Folder& f = Get(winFolder);
        if (!f.host.empty()) f.names.insert(Hash(name));
    }

private:
    struct Folder {
        std::string host;
        std::unordered_set<uint64_t> names;  // hashes of the folded names
    };
    static uint64_t Hash(const std::string& name) { return std::hash<std::string>{}(platform::AnsiLowerCase(name)); }
    Folder& Get(const std::string& winFolder) {
        auto it = FFolders.find(winFolder);
        if (it != FFolders.end()) return it->second;
        Folder& f = FFolders[winFolder];
        try {
            f.host = platform::ToHostPath(winFolder.empty() ? platform::GetCurrentDir() : winFolder);
        } catch (const std::exception&) {
            f.host.clear();
            return f;
        }
        while (f.host.size() > 1 && f.host.back() == '/') f.host.pop_back();
        platform::ForEachHostName(f.host, [&](const std::string& n) { f.names.insert(Hash(n)); });
        return f;
    }
    std::unordered_map<std::string, Folder> FFolders;
};

// What stands at a path (host form, or a Windows path that could not be mapped): nothing (also a
// link to nothing, which is replaced), a file, a read-only file (Windows refuses to overwrite
// one) or a folder. One stat for the common case of a new file.
enum class TTarget { Missing, File, ReadOnly, Folder };
TTarget TargetAt(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        const platform::THostFileInfo st = platform::HostFileInfo(path);
        if (!st.Exists) return TTarget::Missing;
        if (st.Folder) return TTarget::Folder;
    } else if (!platform::FileExists(path)) {
        return platform::DirectoryExists(path) ? TTarget::Folder : TTarget::Missing;
    }
    const int32_t attr = platform::FileGetAttr(path);
    return attr != platform::faInvalid && (attr & platform::faReadOnly) ? TTarget::ReadOnly : TTarget::File;
}
bool Replaceable(TTarget t) { return t == TTarget::Missing || t == TTarget::File; }

}  // namespace

void TForm1::MakeFolder(const std::string& folder) {
    // The folders made on the way are recorded too, so the uninstaller removes them when empty
    // (the folder itself has its record already).
    if (Journal) {
        TUninstallInfoWriter w(UninstallStream());
        for (const std::string& made : Journal->FoldersBefore(folder))
            if (!platform::AnsiSameText(BSN(made), BSN(folder))) w.Folder(BSA(made));
    }
    platform::ForceDirectories(folder);
}

std::string TForm1::BackupDir() const { return BSA(TargetDir) + PackageName + "-Backup\\"; }

std::string TForm1::GetVersionCheckDir() {
    if (!VersionCheckDir.empty()) return VersionCheckDir;
    const std::string temp = BSA(GetTempDir());
    // A dry run creates nothing: it only names the folder.
    if (Debugging) return temp + Stamp + ".QELinst_vc\\";
    platform::ForceDirectories(temp);
    for (int n = 0; n < 10000; ++n) {
        const std::string name = temp + Stamp + (n ? "_" + std::to_string(n) : std::string()) + ".QELinst_vc";
        if (Journal) Journal->FoldersBefore(name);  // a stopped run removes it again
        if (platform::CreateDir(name)) {
            VersionCheckDir = name + "\\";
            return VersionCheckDir;
        }
        if (platform::GetLastError() != platform::ERROR_ALREADY_EXISTS) break;
    }
    throw platform::Exception("Der Ordner für die Versionsprüfung kann in " + temp + " nicht angelegt werden.");
}

void TForm1::RemoveVersionCheckDir() {
    if (VersionCheckDir.empty()) return;
    if (platform::RemoveDir(BSN(VersionCheckDir)) || !platform::DirectoryExists(VersionCheckDir))
        VersionCheckDir.clear();
}

// ---- backup ----------------------------------------------------------------------------------------

bool TForm1::BackupFile(const std::string& file) {
    // 1. The decision, once per run.
    while (CreateBackups == cbPrompt) {
        const std::string v = pd ? pd->GetSwitch("Backup", "No") : std::string("No");
        if (v == "Yes" || v == "1" || v.empty()) {
            CreateBackups = cbYes;
        } else if (v == "No" || v == "0") {
            CreateBackups = cbNo;
        } else if (v == "Cancel") {
            return true;
        } else {
            const TMsgButtons answer =
                ExtMessage(mtQuestion,
                           "Soll ein Backup der alten Dateien erstellt werden, bevor diese überschrieben werden? Somit "
                           "kann bei einer Deinstallation der jetzige Zustand exakt wiederhergestellt werden.",
                           mbtYes | mbtNo | mbtCancel, "Backup erstellen?");
            if (answer == mbtYes) CreateBackups = cbYes;
            else if (answer == mbtNo) CreateBackups = cbNo;
            else return true;
        }
    }
    // 2. No backups.
    if (CreateBackups == cbNo) return false;

    // 3. The file goes into the backup folder.
    AddStepLine("Backup von " + file + " erstellen");
    ItemCheck(0, 0, 100);
    TUninstallInfoWriter w(*UninstallInfo);
    const std::string dir = BackupDir();
    const std::string backup = dir + platform::ExtractFileName(file);
    w.Folder(dir);
    if (Debugging) ShowMsg("Would create dir " + dir);
    else MakeFolder(dir);

    // The move is in the journal before the file is touched (its attributes included): a journal
    // that cannot be written stops the run with the file as it was.
    if (Journal && !Debugging) Journal->Moved(file, backup);
    const int32_t attr = platform::FileGetAttr(file);
    const bool readOnly = attr != platform::faInvalid && (attr & platform::faReadOnly);
    if (readOnly) {
        if (Debugging) ShowMsg("Would set fileattrs of " + file);
        else platform::FileSetAttr(file, attr & ~platform::faReadOnly);
    }
    if (Debugging) {
        ShowMsg("Would move file " + file + " to " + backup);
        w.Backup(backup, file);
        return false;
    }
    const bool moved = platform::MoveFile(file, backup, false);
    // The read-only state goes with the file (or stays with it when it could not be moved).
    if (readOnly) platform::FileSetAttr(moved ? backup : file, attr);
    // 4. Recorded also when the move failed.
    w.Backup(backup, file);
    if (moved) return false;
    if (pd && pd->IsSwitch("nbf")) return true;
    if (pd && pd->IsSwitch("ybf")) return false;
    if (!ShowErrors) return false;
    return !WarnMessage("Erstellen eines Backups der Datei " + file + " ist nicht möglich. Dieses Datei kann " +
                            "beim Deinstallieren nicht wiederhergestellt werden. Trotzdem fortfahren?",
                        "Warnung");
}

// ---- copying ---------------------------------------------------------------------------------------

void TForm1::CopyFiles() {
    Announce("Kopieren der Dateien vorbereiten");
    TUninstallInfoWriter w(*UninstallInfo);
    CreateBackups = cbPrompt;

    // 1. The target folder (and the folders made for it on the way, so they go with it).
    w.Folder(TargetDir);
    for (const std::string& made : FoldersMadeForTarget)
        if (!platform::AnsiSameText(BSN(made), BSN(TargetDir))) w.Folder(BSA(made));

    // 2. Buffer and decompression stream (a dry run reads nothing from the package).
    BytesDone = 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(CopyBufferSize));
    std::unique_ptr<TReadAheadStream> z;
    // 5. Always, also when the run stops inside the loop.
    TAlways cleanUp{[&] {
        z.reset();
        buffer = std::vector<uint8_t>();
        ProgressBar1->SetPosition(0);
        Label1->SetCaption("Erstelle Registrierungsinformationen...");
        RemoveVersionCheckDir();
    }};
    const int count = DontCopyFiles ? 0 : FilesToCopyTrg->Count();
    if (!Debugging) {
        // The data is inflated ahead on a worker thread while the files are written here; it
        // reads exactly the bytes of the files the loop goes through.
        const int64_t available = PackageFile->Size() - 4 - PackageFile->Position();
        int64_t dataSize = 0;
        for (int i = 0; i < count; ++i) dataSize += std::max<int64_t>(0, (*FilesToCopySize)[size_t(i)]);
        z = std::make_unique<TReadAheadStream>(
            std::make_unique<TDecompressionStream>(*PackageFile, std::max<int64_t>(available, 0)), dataSize,
            [](platform::TStream& s) { static_cast<TDecompressionStream&>(s).Finish(); });
    }
    const uint32_t total = uint32_t(TotalSize);
    TTargetNames names;
    std::unordered_set<std::string> madeFolders;

    // 3. The files in the order of the compressed data.
    for (int i = 0; i < count; ++i) {
        const std::string& written = (*FilesToCopyTrg)[i];
        const int overwriteType = int(FilesToCopySrc->Numbers(i));
        const int64_t size = std::max<int64_t>(0, (*FilesToCopySize)[size_t(i)]);

        // 3.1, 3.2
        std::string target = AppendFolder(ExpandRegString(written), int(FilesToCopyTrg->Numbers(i)));
        AddStepLine("Datei " + written + " entpacken");
        Label1->SetCaption("Entpacke nach " + target + "...");
        ItemCheck(0, 0, 50);
        // A name Windows refuses (a forbidden character, a device name) is never created: the box
        // of a file that cannot be created; "no" ends the run as failed.
        while (!WindowsCanName(target))
            if (!AskRetryCreate(target)) throw EStopRun{2};

        // 3.3 An existing file.
        std::string realTarget;
        bool versionCheck = false;
        const std::string name = platform::ExtractFileName(target);
        const std::string existing = Debugging ? target : names.HostPath(platform::ExtractFilePath(target), name);
        TTarget state = TargetAt(existing);
        if (state == TTarget::File || state == TTarget::ReadOnly) {
            switch (overwriteType) {
                case 0:
                    if (z) {
                        z->Seek(size, platform::soCurrent);
                        BytesDone += size;
                    }
                    continue;
                case 1:
                    if (BackupFile(target)) throw EStopRun{1};
                    state = TargetAt(existing);
                    break;
                case 2:
                    realTarget = target;
                    target = GetVersionCheckDir() + name;
                    Label1->SetCaption("Entpacke nach " + target + "...");
                    versionCheck = true;
                    break;
                default:
                    break;
            }
        }

        // 3.4 The file's folder.
        const std::string folder = platform::ExtractFilePath(target);
        w.Folder(folder);
        if (Debugging) ShowMsg("Would create dir " + folder);
        else if (!folder.empty() && madeFolders.insert(folder).second) MakeFolder(folder);

        if (Debugging) {
            // 3.5
            ShowMsg("Would create and extract file " + target);
        } else {
            // 3.6 The data, under a temporary name until it is complete. A file that is replaced
            //     is saved in the journal first.
            const std::string hostFile = versionCheck ? names.HostPath(folder, name) : existing;
            if (versionCheck) state = TargetAt(hostFile);
            if (Journal && (state == TTarget::File || state == TTarget::ReadOnly)) Journal->FileBefore(target, hostFile);
            w.File(target);
            const std::string hostFolder = names.HostFolder(folder);
            TTempFile tmp;
            // A file new to its folder is written without a name and linked under its own name
            // when complete (one change of the folder instead of two); a file to replace, or where
            // that is not possible, under a temporary name that is then renamed over the target.
            bool unnamed = false;
            while (true) {
                if (Replaceable(state)) {
                    if (state == TTarget::Missing && !hostFolder.empty() && hostFile[0] == '/')
                        tmp.Stream = platform::CreateUnnamedFileStream(hostFolder);
                    unnamed = tmp.Stream != nullptr;
                    if (!unnamed) tmp.Stream = platform::CreateTempFileStream(hostFolder.empty() ? folder : hostFolder, "qel");
                    if (tmp.Stream) {
                        if (!unnamed) tmp.Name = tmp.Stream->FileName();
                        break;
                    }
                }
                if (!AskRetryCreate(target)) throw EStopRun{1};
                state = TargetAt(hostFile);
            }
            int64_t done = 0;
            bool program = false;  // content that starts as a Linux program: installed executable
            while (done < size) {
                if (total != 0)
                    ProgressBar1->SetPosition(
                        int(std::min<double>(100.0, std::trunc(100.0 / double(total) * double(BytesDone)))));
                ItemCheck(0, 0, 10);
                const int64_t n = std::min<int64_t>(size - done, CopyBufferSize);
                const int64_t got = z->Read(buffer.data(), n);
                if (got <= 0) break;
                if (done == 0) program = platform::LooksExecutable(buffer.data(), size_t(got));
                BytesDone += got;
                while (tmp.Stream->Write(buffer.data(), got) != got) {
                    if (!AskRetryDiskFull()) throw EStopRun{2};  // the run failed: nothing was decided
                    tmp.Stream->Seek(done, platform::soBeginning);
                }
                done += got;
            }
            // Put in place: an unnamed file by linking it under its name, a named one by one
            // rename when both names are host paths and nothing in the way was seen. When that
            // fails (the name was taken meanwhile), the unnamed file gets a temporary name and
            // both go the careful way: the checks, the move and the question.
            if (program) platform::MakeExecutable(tmp.Stream->Handle());
            bool placed = false;
            if (unnamed) {
                placed = platform::LinkUnnamedFile(*tmp.Stream, hostFile);
                while (!placed && tmp.Name.empty()) {
                    tmp.Name = platform::LinkUnnamedFileTemp(*tmp.Stream, hostFolder, "qel");
                    if (tmp.Name.empty() && !AskRetryCreate(target)) throw EStopRun{1};
                }
                tmp.Stream.reset();
            } else {
                tmp.Stream.reset();
                placed = Replaceable(state) && tmp.Name[0] == '/' && hostFile[0] == '/' &&
                         platform::RenameHostFile(tmp.Name, hostFile);
            }
            while (!placed) {
                placed = Replaceable(TargetAt(hostFile)) && platform::MoveFile(tmp.Name, hostFile, true);
                if (!placed && !AskRetryCreate(target)) throw EStopRun{1};
            }
            tmp.Name.clear();
            if (!hostFolder.empty()) names.Added(folder, hostFile.substr(hostFile.rfind('/') + 1));
        }

        // 3.7 The version check of a file that existed.
        if (!versionCheck) continue;
        if (WillClose) throw EStopRun{1};
        const TFileVersion oldVersion = StrToFileVer(GetFileVersion(realTarget), false);
        const TFileVersion newVersion = StrToFileVer(GetFileVersion(target), false);
        if (CompareFileVersions(newVersion, oldVersion) >= 0) {
            if (BackupFile(realTarget)) throw EStopRun{1};
            if (Journal && !Debugging) Journal->FileBefore(realTarget);
            w.Replaced();
            w.File(realTarget);
            if (Debugging) {
                ShowMsg("Would move file " + target + " to " + realTarget);
            } else if (!platform::MoveFile(target, realTarget, true)) {
                if (pd && pd->IsSwitch("nmf")) throw EStopRun{1};
                if (!(pd && pd->IsSwitch("ymf")) &&
                    ExtMessage(mtError,
                               "Die Datei " + target + " konnte nicht nach " + realTarget + " verschoben werden. " +
                                   "Trotzdem fortfahren?",
                               mbtYes | mbtNo, "Fehler") != mbtYes)
                    throw EStopRun{1};
                // The run goes on without it: the checked copy is of no use any more.
                platform::DeleteFile(target);
            }
        } else {
            // The installed file is newer: it stays.
            if (Debugging) ShowMsg("Would delete file " + target);
            else platform::DeleteFile(target);
        }
    }

    // The data is read to its end, where its checksum is checked: a damaged package ends the run
    // here (read failure) before anything of it counts as installed.
    if (z && count > 0) z->Finish();

    // 6. After a complete pass an empty backup folder goes.
    if (!Debugging && platform::DirectoryExists(BackupDir())) platform::RemoveDir(BSN(BackupDir()));
}

}  // namespace qel
