// The file system as the programs above the platform layer see it: Windows paths (or host paths
// starting with "/"), Windows attributes, DOS time stamps, find-first/find-next enumeration and
// the Windows error codes of the calls.
//
// Conventions:
// - Every call takes a Windows path or a host path (see ToHostPath). A path that cannot be mapped
//   (no drive link, forbidden characters) makes the call fail with ERROR_INVALID_NAME (123) or
//   ERROR_PATH_NOT_FOUND (3); nothing raises.
// - Failures are reported by the return value; GetLastError() then holds the Windows code of this
//   thread's last failure (2 file not found, 3 path not found, 5 access denied, 32 sharing
//   violation, 80 file exists, 112 disk full, 183 already exists, ...). Successful calls set it to
//   0 as well.
// - Attributes: read-only means the file lacks the write permission that applies to us; a name
//   starting with "." counts as hidden; faSysFile marks what is neither a regular file nor a folder
//   (devices, sockets, pipes); every regular file carries faArchive. Links are followed.
// - Times are the file's last modification, in local time.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "platform/WinError.h"

namespace platform {

// ---- errors ----------------------------------------------------------------------------------

uint32_t GetLastError();
void SetLastError(uint32_t code);
// The Windows code for an errno value (ENOENT -> 2, EACCES -> 5, ENOSPC -> 112, ...).
uint32_t ErrnoToWinError(int err);
// A German text for a Windows error code ("Das System kann die angegebene Datei nicht finden.").
std::string SysErrorMessage(uint32_t code);

// ---- existence and folders -------------------------------------------------------------------
bool FileExists(std::string_view path);       // an existing file (not a folder)
bool DirectoryExists(std::string_view path);  // an existing folder
bool CreateDir(std::string_view path);        // parent must exist; ERROR_ALREADY_EXISTS if there
bool ForceDirectories(std::string_view path); // with all missing parents; true if it exists
bool RemoveDir(std::string_view path);        // an empty folder only (ERROR_DIR_NOT_EMPTY)

// ---- files -----------------------------------------------------------------------------------
// Deletes a file (a link itself, never its target). A read-only file is refused with
// ERROR_ACCESS_DENIED as on Windows; a folder with ERROR_ACCESS_DENIED.
bool DeleteFile(std::string_view path);
// Renames or moves a file or folder; fails with ERROR_ALREADY_EXISTS when the target exists.
bool RenameFile(std::string_view from, std::string_view to);
// Moves a file or folder. With replaceExisting an existing target file is replaced (a read-only
// target is refused with ERROR_ACCESS_DENIED); across file systems a file is copied and the source
// deleted.
bool MoveFile(std::string_view from, std::string_view to, bool replaceExisting = false);
// Copies a file with its time stamp and read-only state. With failIfExists an existing target
// fails with ERROR_FILE_EXISTS; otherwise it is replaced unless it is read-only
// (ERROR_ACCESS_DENIED). The copy is written beside the target and renamed into place, so the
// target is never left half written and a link in the target's place is replaced, not written
// through.
bool CopyFile(std::string_view from, std::string_view to, bool failIfExists);

// ---- attributes ------------------------------------------------------------------------------
constexpr int32_t faReadOnly = 0x01, faHidden = 0x02, faSysFile = 0x04, faVolumeID = 0x08,
                  faDirectory = 0x10, faArchive = 0x20, faNormal = 0x80, faAnyFile = 0x3F,
                  faInvalid = -1;
// The attributes, or faInvalid (-1) when the path does not exist.
int32_t FileGetAttr(std::string_view path);
// Only faReadOnly of a file can be changed (it removes or restores the write permissions); the
// other bits, and faReadOnly of a folder, are accepted and ignored.
bool FileSetAttr(std::string_view path, int32_t attr);
// The size in bytes, -1 when it is no existing file.
int64_t GetFileSize(std::string_view path);

// ---- time stamps -----------------------------------------------------------------------------
// DOS file time: bits 25-31 year - 1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute,
// 0-4 seconds / 2. TDateTime: days since 1899-12-30 with the time of day as the fraction.
int32_t FileAge(std::string_view path);      // -1 when it is no existing file or folder
int32_t FileGetDate(std::string_view path);  // the same as FileAge
bool FileSetDate(std::string_view path, int32_t dosTime);
double FileDateToDateTime(int32_t dosTime);
int32_t DateTimeToFileDate(double dateTime);
std::time_t FileDateToUnixTime(int32_t dosTime);  // local time
int32_t UnixTimeToFileDate(std::time_t t);        // local time; 1980-01-01 for earlier times
double UnixTimeToDateTime(std::time_t t);         // local time
std::time_t DateTimeToUnixTime(double dateTime);  // local time

// ---- enumeration -----------------------------------------------------------------------------
struct FindState;  // the entries of one enumeration
struct TSearchRec {
    std::string Name;   // the entry's name as stored
    int64_t Size = 0;   // 0 for folders
    int32_t Attr = 0;
    int32_t Time = 0;   // DOS file time
    int32_t ExcludeAttr = 0;
    std::shared_ptr<FindState> FindHandle;
};
// Starts an enumeration of the folder part of pathWithMask for the names matching its last part
// ("*" any run, "?" one character (or none before a "." or at the end), "*.*" everything, without
// regard to case). Besides ordinary files it includes hidden entries, system entries and folders
// only when faHidden, faSysFile or faDirectory are in attr. Returns 0 and fills rec with the first
// match, else the error code (ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND
// when the folder is missing). "." and ".." are never returned. Entries come in the order of
// their names without regard to case, as NTFS lists them.
int FindFirst(std::string_view pathWithMask, int32_t attr, TSearchRec& rec);
// The next match: 0, or ERROR_NO_MORE_FILES.
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);
// Whether a name matches a Windows mask (as FindFirst matches).
bool MatchesMask(std::string_view name, std::string_view mask);

// ---- drives ----------------------------------------------------------------------------------
// Free space for the caller and total size of a drive in bytes; drive 0 is the current drive,
// 1 A:, 2 B:, 3 C: ...; -1 when the drive has no link or its folder is missing.
int64_t DiskFree(int drive);
int64_t DiskSize(int drive);
// The same for the drive (or any folder) a path is on.
int64_t DiskFree(std::string_view path);
int64_t DiskSize(std::string_view path);
// Bit 0 A:, bit 1 B:, ... for each drive of the prefix.
uint32_t GetLogicalDrives();
constexpr uint32_t DRIVE_UNKNOWN = 0, DRIVE_NO_ROOT_DIR = 1, DRIVE_REMOVABLE = 2,
                   DRIVE_FIXED = 3, DRIVE_REMOTE = 4, DRIVE_CDROM = 5, DRIVE_RAMDISK = 6;
// DRIVE_FIXED for a drive with a link to an existing folder, DRIVE_REMOTE for a UNC share root,
// DRIVE_NO_ROOT_DIR otherwise.
uint32_t GetDriveType(std::string_view rootPath);

// ---- well-known folders, temporary files, current folder --------------------------------------
std::string GetWindowsDirectory();  // C:\Windows
std::string GetSystemDirectory();   // C:\Windows\System32
std::string GetTempPath();          // C:\Windows\Temp\  (with trailing "\")
// Creates a new empty file "<first 3 characters of prefix><hex number>.tmp" in dir exclusively
// and returns its path (dir + "\" + name, in the form dir was given), empty on failure (a
// prefix holding a character no file name may hold: ERROR_INVALID_NAME).
std::string GetTempFileName(std::string_view dir, std::string_view prefix);
// The same, but the new file stays open for writing: its descriptor, with its path in `name`; -1
// when it cannot be made (GetLastError tells why). No other process can take the name between
// creating and writing the file. (TFileStream wraps these four calls: CreateTempFileStream ...)
int CreateTempFileHandle(std::string_view dir, std::string_view prefix, std::string& name);
// A new file without a name in the host folder hostDir, open for writing: its descriptor, -1 when
// the file system or the system cannot make one. Nothing is left when it is closed before it was
// linked.
int CreateUnnamedFileHandle(const std::string& hostDir);
// Gives an unnamed file (still open as `fd`) the host path hostPath; false when something has that
// name already or linking fails (GetLastError tells why).
bool LinkUnnamedFileHandle(int fd, const std::string& hostPath);
// Gives an unnamed file (still open as `fd`) a new name "<prefix><hex>.tmp" in hostDir; the host
// path, empty on failure.
std::string LinkUnnamedFileHandleTemp(int fd, const std::string& hostDir, std::string_view prefix);
// One rename of a host path over another (an existing file at `to` is replaced); false with the
// error set when it fails.
bool RenameHostFile(const std::string& from, const std::string& to);
std::string GetCurrentDir();               // Windows form, e.g. C:\Users
bool SetCurrentDir(std::string_view path); // an existing folder; ERROR_PATH_NOT_FOUND otherwise
// The absolute Windows form of a path (ExpandWinPath); the path itself when it cannot be mapped.
std::string ExpandFileName(std::string_view path);

}  // namespace platform
