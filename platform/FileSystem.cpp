// The file system calls on Windows paths: existence, folders, delete/rename/move/copy, attributes,
// DOS time stamps, enumeration, drives and temporary files, with Windows error codes.
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Paths.h"
#include "platform/SysCalls.h"
#include "platform/Text.h"

namespace platform {

// ---- errors ----------------------------------------------------------------------------------

namespace {
// Per thread, like the Windows last error; most calls below end in Fail or Ok, so it describes
// this thread's latest call.
thread_local uint32_t t_lastError = 0;

// Returns false so a failing step can be written as return Fail(code); Ok likewise clears the code
// on success.
bool Fail(uint32_t code) {
    t_lastError = code;
    return false;
}
bool Ok() {
    t_lastError = 0;
    return true;
}

// Examples: "/a/b" gives "/a", "/a" gives "/", a name without a slash gives "."; trailing slashes
// are not stripped here, so "/a/b/" gives "/a/b".
std::string ParentOf(const std::string& host) {
    size_t slash = host.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : host.substr(0, slash);
}

bool HostDirExists(const std::string& host) {
    struct stat st;
    return SysCalls().stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The Windows code for errno after an operation on `host`: a missing entry is "file not found"
// when its folder exists, else "path not found".
uint32_t ErrorFor(int err, const std::string& host) {
    // Example: for /x/y/gone the code is ERROR_FILE_NOT_FOUND when /x/y is a folder,
    // ERROR_PATH_NOT_FOUND when it is missing; other errno values go through the general table.
    if (err == ENOENT) return HostDirExists(ParentOf(host)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    return ErrnoToWinError(err);
}

bool FailErrno(int err, const std::string& host) { return Fail(ErrorFor(err, host)); }

// Maps a path for a call; on failure sets the last error (123 for a malformed path, 3 for a drive
// or share without a link).
bool Resolve(std::string_view path, std::string& host) {
    if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    // A path starting with "/" is already a host path and is used as written, without mapping or
    // checks.
    if (path[0] == '/') {
        host = std::string(path);
        return true;
    }
    try {
        // Only the throw matters here and the expanded text is not kept: it separates a malformed
        // name (ERROR_INVALID_NAME) from a well-formed path whose drive or share has no host
        // mapping (ERROR_PATH_NOT_FOUND below).
        ExpandWinPath(path);
    } catch (const EPathError&) {
        return Fail(ERROR_INVALID_NAME);
    }
    try {
        host = WinToHost(path);
    } catch (const EPathError&) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    return true;
}

// The last name of a host path.
std::string NameOf(const std::string& host) {
    // Trailing slashes are dropped first, so "/a/b/" gives "b"; "/" stays "/" because the loop
    // keeps one character.
    std::string h = host;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    size_t slash = h.rfind('/');
    return slash == std::string::npos ? h : h.substr(slash + 1);
}

// The last name of a path as the caller wrote it (Windows or host form).
std::string GivenName(std::string_view path) {
    std::string p(path);
    while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    // Host-form paths split only at "/", Windows paths at either separator: "C:\Dir/File.TXT"
    // gives "File.TXT", in the case the caller wrote.
    size_t cut = p.find_last_of(path.size() && path[0] == '/' ? "/" : "\\/");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

bool IsReadOnly(const struct stat& st) {
    // Follows the class the kernel checks: owner bits for the owner, group bits when the effective
    // group matches, else the others bits. Root is judged by the owner bits, so a 0444 file reads
    // as read-only even for root.
    uid_t uid = geteuid();
    if (uid == 0 || uid == st.st_uid) return !(st.st_mode & S_IWUSR);
    if (getegid() == st.st_gid) return !(st.st_mode & S_IWGRP);
    return !(st.st_mode & S_IWOTH);
}

int32_t AttrOf(const struct stat& st, const std::string& name) {
    int32_t a = 0;
    // A folder, a regular file (archive) or anything else such as a device, pipe or socket (system
    // file). With StatAny's results a link is seen only when stat failed, i.e. a dangling one.
    if (S_ISDIR(st.st_mode))
        a |= faDirectory;
    else if (S_ISREG(st.st_mode))
        a |= faArchive;
    else if (!S_ISLNK(st.st_mode))
        a |= faSysFile;
    else
        a |= faArchive;  // a dangling link
    // A link's own permission bits say nothing about its target, so they never make it read-only.
    if (IsReadOnly(st) && !S_ISLNK(st.st_mode)) a |= faReadOnly;
    // Dot names count as hidden; "." is excluded by the length test and ".." by name.
    if (name.size() > 1 && name[0] == '.' && name != "..") a |= faHidden;
    return a;
}

// stat following links; a dangling link is reported by lstat.
bool StatAny(const std::string& host, struct stat& st) {
    // stat's errno is kept so a failure reports why the path could not be followed, not what lstat
    // said.
    if (SysCalls().stat(host.c_str(), &st) == 0) return true;
    int err = errno;
    if (SysCalls().lstat(host.c_str(), &st) == 0) return true;
    errno = err;
    return false;
}

}  // namespace

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

// Codes without a listed mapping become 31; ENOENT maps to file-not-found here, and callers that
// have a path use ErrorFor to tell a missing folder apart.
uint32_t ErrnoToWinError(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: case ELOOP: return ERROR_PATH_NOT_FOUND;
        case EACCES: case EPERM: case EISDIR: return ERROR_ACCESS_DENIED;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return ERROR_DISK_FULL;
        case ETXTBSY: case EBUSY: return ERROR_SHARING_VIOLATION;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EBADF: return ERROR_INVALID_HANDLE;
        default: return 31;  // ERROR_GEN_FAILURE
    }
}

// German texts for the codes this layer sets; any other code yields a generic text with its
// number, e.g. 999 gives "Systemfehler. Code: 999.".
std::string SysErrorMessage(uint32_t code) {
    switch (code) {
        case 0: return "Der Vorgang wurde erfolgreich beendet.";
        case 2: return "Das System kann die angegebene Datei nicht finden.";
        case 3: return "Das System kann den angegebenen Pfad nicht finden.";
        case 5: return "Zugriff verweigert";
        case 17: return "Die Datei kann nicht auf ein anderes Laufwerk verschoben werden.";
        case 18: return "Es sind keine weiteren Dateien vorhanden.";
        case 19: return "Das Medium ist schreibgeschützt.";
        case 32:
            return "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess "
                   "verwendet wird.";
        case 80: return "Die Datei ist vorhanden.";
        case 87: return "Falscher Parameter.";
        case 112: return "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden.";
        case 123:
            return "Die Syntax für den Dateinamen, Verzeichnisnamen oder die "
                   "Datenträgerbezeichnung ist falsch.";
        case 145: return "Das Verzeichnis ist nicht leer.";
        case 183: return "Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist.";
        case 206: return "Der Dateiname oder die Erweiterung ist zu lang.";
        case 267: return "Der Verzeichnisname ist ungültig.";
        default: return "Systemfehler. Code: " + std::to_string(code) + ".";
    }
}

// ---- existence and folders -------------------------------------------------------------------

bool FileExists(std::string_view path) {
    std::string host;
    if (!Resolve(path, host)) return false;
    struct stat st;
    // stat follows links, so a link to a file exists, and a dangling link fails with the errno of
    // its missing target.
    if (SysCalls().stat(host.c_str(), &st) != 0) return FailErrno(errno, host);
    // A folder is not a file: false with ERROR_FILE_NOT_FOUND.
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_FILE_NOT_FOUND);
    return Ok();
}

bool DirectoryExists(std::string_view path) {
    std::string host;
    if (!Resolve(path, host)) return false;
    struct stat st;
    if (SysCalls().stat(host.c_str(), &st) != 0) return FailErrno(errno, host);
    // An existing non-folder gives ERROR_DIRECTORY rather than a not-found code.
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    return Ok();
}

bool CreateDir(std::string_view path) {
    std::string host;
    if (!Resolve(path, host)) return false;
    // Mode 0777 is narrowed by the process umask. A missing parent always gives
    // ERROR_PATH_NOT_FOUND, without ErrorFor's parent check.
    if (SysCalls().mkdir(host.c_str(), 0777) != 0) {
        int err = errno;
        if (err == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
        return FailErrno(err, host);
    }
    return Ok();
}

bool ForceDirectories(std::string_view path) {
    std::string host;
    if (!Resolve(path, host)) return false;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    if (HostDirExists(host)) return Ok();
    std::string parent = ParentOf(host);
    // Missing ancestors are created first by recursing upward; parent == host ends the recursion
    // at "/" or ".", which are their own parents.
    if (parent != host && !HostDirExists(parent) && !ForceDirectories(parent)) return false;
    // EEXIST is accepted only when the name is a folder by now, e.g. one created between the check
    // and mkdir; an existing file of that name still fails.
    if (SysCalls().mkdir(host.c_str(), 0777) != 0 && !(errno == EEXIST && HostDirExists(host)))
        return FailErrno(errno, host);
    return Ok();
}

bool RemoveDir(std::string_view path) {
    std::string host;
    if (!Resolve(path, host)) return false;
    struct stat st;
    // lstat, so a link to a folder is not a folder here and gives ERROR_DIRECTORY instead of
    // removing anything.
    if (SysCalls().lstat(host.c_str(), &st) != 0) return FailErrno(errno, host);
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (SysCalls().rmdir(host.c_str()) != 0) {
        int err = errno;
        // POSIX lets rmdir of a non-empty folder fail with EEXIST or ENOTEMPTY; both map to
        // ERROR_DIR_NOT_EMPTY.
        return Fail(err == EEXIST || err == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : ErrorFor(err, host));
    }
    return Ok();
}

// ---- files -----------------------------------------------------------------------------------

bool DeleteFile(std::string_view path) {
    std::string host;
    if (!Resolve(path, host)) return false;
    struct stat st;
    // lstat, so a link is deleted itself and never its target, and a dangling link can be deleted
    // too.
    if (SysCalls().lstat(host.c_str(), &st) != 0) return FailErrno(errno, host);
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    // A read-only file is refused even when its folder would allow the unlink; links skip the test
    // since their own mode bits mean nothing.
    if (!S_ISLNK(st.st_mode) && IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
    if (SysCalls().unlink(host.c_str()) != 0) return FailErrno(errno, host);
    return Ok();
}

namespace {

// Copies the contents, permissions and time stamps of `src` into a new file beside `dst` and
// renames it over `dst`.
bool CopyHost(const std::string& src, const std::string& dst, const struct stat& srcSt) {
    int in = SysCalls().open(src.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) return FailErrno(errno, src);
    std::string dir = ParentOf(dst);
    // The hidden temporary sits in the target's folder, so the final rename stays on one file
    // system and replaces dst in one step; dst is never seen half-written.
    std::string tmp = dir + "/." + NameOf(dst) + ".qelcopy-XXXXXX";
    int out = SysCalls().mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        int err = errno;
        SysCalls().close(in);
        // ENOENT from mkostemp means the target folder is missing.
        return Fail(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFor(err, dst));
    }
    // The common failure path once both files are open: closes both, removes the temporary and
    // maps the saved errno.
    auto abandon = [&](int err) {
        SysCalls().close(in);
        SysCalls().close(out);
        SysCalls().unlink(tmp.c_str());
        return Fail(ErrnoToWinError(err));
    };
    std::vector<char> buf(1 << 16);
    while (true) {
        ssize_t n = SysCalls().read(in, buf.data(), buf.size());
        if (n < 0) {
            // A read interrupted by a signal is retried; other errors abandon the copy.
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        if (n == 0) break;
        const char* p = buf.data();
        // write may take only part of the chunk; the rest is written until the chunk is done.
        while (n > 0) {
            ssize_t w = SysCalls().write(out, p, size_t(n));
            if (w < 0) {
                if (errno == EINTR) continue;
                return abandon(errno);
            }
            p += w;
            n -= w;
        }
    }
    // Only the permission bits are copied; the 0777 mask drops setuid, setgid and sticky bits.
    if (SysCalls().fchmod(out, srcSt.st_mode & 0777) != 0) return abandon(errno);
    // Access and modification times are carried over at full precision.
    struct timespec times[2] = {srcSt.st_atim, srcSt.st_mtim};
    if (SysCalls().futimens(out, times) != 0) return abandon(errno);
    SysCalls().close(in);
    // Closing the written file is checked, since a deferred write error can appear only there.
    if (SysCalls().close(out) != 0) {
        int err = errno;
        SysCalls().unlink(tmp.c_str());
        return Fail(ErrnoToWinError(err));
    }
    // rename replaces an existing dst; on failure the temporary is removed and dst keeps its old
    // content.
    if (SysCalls().rename(tmp.c_str(), dst.c_str()) != 0) {
        int err = errno;
        SysCalls().unlink(tmp.c_str());
        return FailErrno(err, dst);
    }
    return Ok();
}

// Checks a copy or move target: fails when it exists and may not be replaced.
bool TargetReplaceable(const std::string& dst, bool replace, uint32_t existsCode) {
    struct stat st;
    // Any lstat failure counts as no target, so the copy or rename itself reports real problems.
    if (SysCalls().lstat(dst.c_str(), &st) != 0) return true;
    // Checked in order: an existing target with replace false gives existsCode (ERROR_FILE_EXISTS
    // for copies, ERROR_ALREADY_EXISTS for moves); folders and read-only files are never replaced.
    if (!replace) return Fail(existsCode);
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (!S_ISLNK(st.st_mode) && IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
    return true;
}

// The host target of a rename: when `to` names the same entry as `from` (a change of case
// only), the name as written.
std::string RenameTarget(const std::string& fromHost, const std::string& toHost,
                         std::string_view to) {
    if (toHost != fromHost) return toHost;
    // Example: if from and to both map to /p/a/file.txt and to was written ending in "FILE.TXT",
    // the target becomes /p/a/FILE.TXT, so the rename changes the case.
    return ParentOf(toHost) + "/" + GivenName(to);
}

}  // namespace

bool CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
    std::string src, dst;
    if (!Resolve(from, src) || !Resolve(to, dst)) return false;
    struct stat st;
    // stat follows links, so a link as source copies its target's content, and a folder as source
    // is refused.
    if (SysCalls().stat(src.c_str(), &st) != 0) return FailErrno(errno, src);
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    struct stat dstSt;
    // The same device and inode means dst names the source file itself, e.g. through a hard link.
    if (SysCalls().stat(dst.c_str(), &dstSt) == 0 && dstSt.st_dev == st.st_dev && dstSt.st_ino == st.st_ino)
        return Fail(ERROR_SHARING_VIOLATION);  // a file cannot be copied onto itself
    // failIfExists is inverted into replace; an existing target then gives ERROR_FILE_EXISTS.
    if (!TargetReplaceable(dst, !failIfExists, ERROR_FILE_EXISTS)) return false;
    return CopyHost(src, dst, st);
}

bool MoveFile(std::string_view from, std::string_view to, bool replaceExisting) {
    std::string src, dst;
    if (!Resolve(from, src) || !Resolve(to, dst)) return false;
    struct stat st;
    // lstat, so a link is moved as itself and a dangling link can still be moved.
    if (SysCalls().lstat(src.c_str(), &st) != 0) return FailErrno(errno, src);
    dst = RenameTarget(src, dst, to);
    // Moving a path onto itself, with the same written name, succeeds without touching the file.
    if (dst == src) return Ok();
    bool sameEntry = false;
    {
        struct stat d;
        // sameEntry: dst already names this very entry, e.g. a hard link to it; then the existing
        // target is no reason to refuse.
        sameEntry = SysCalls().lstat(dst.c_str(), &d) == 0 && d.st_dev == st.st_dev && d.st_ino == st.st_ino;
    }
    if (!sameEntry) {
        // A folder never replaces an existing target, even with replaceExisting; without it the
        // existing target gives ERROR_ALREADY_EXISTS.
        if (!TargetReplaceable(dst, replaceExisting && !S_ISDIR(st.st_mode), ERROR_ALREADY_EXISTS))
            return false;
    }
    int rc;
#ifdef RENAME_NOREPLACE
    // RENAME_NOREPLACE makes the no-replace check part of the rename itself; where the kernel or
    // file system lacks it, EINVAL or ENOSYS lead to the plain rename.
    if (!replaceExisting && !sameEntry) {
        rc = SysCalls().renameNoReplace(src.c_str(), dst.c_str());
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = SysCalls().rename(src.c_str(), dst.c_str());
    } else {
        rc = SysCalls().rename(src.c_str(), dst.c_str());
    }
#else
    rc = SysCalls().rename(src.c_str(), dst.c_str());
#endif
    if (rc == 0) return Ok();
    int err = errno;
    if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    // ENOENT is judged by the target's folder: ERROR_PATH_NOT_FOUND when it is missing, else
    // ERROR_FILE_NOT_FOUND.
    if (err == ENOENT) return Fail(HostDirExists(ParentOf(dst)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    // Other errors are mapped against the source path.
    if (err != EXDEV) return FailErrno(err, src);
    // Another file system: a file is copied and the source deleted; a folder cannot move.
    if (!S_ISREG(st.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    // Only regular files get here; CopyHost carries over content, permissions and times.
    if (!CopyHost(src, dst, st)) return false;
    if (SysCalls().unlink(src.c_str()) != 0) {
        int uerr = errno;
        // When the source cannot be deleted, the copy is removed again so the file does not end up
        // in both places, and the unlink error is reported.
        SysCalls().unlink(dst.c_str());
        return FailErrno(uerr, src);
    }
    return Ok();
}

// A rename never replaces an existing target.
bool RenameFile(std::string_view from, std::string_view to) { return MoveFile(from, to, false); }

// ---- attributes ------------------------------------------------------------------------------

int32_t FileGetAttr(std::string_view path) {
    std::string host;
    if (!Resolve(path, host)) return faInvalid;
    struct stat st;
    // StatAny lets a dangling link still report attributes instead of faInvalid.
    if (!StatAny(host, st)) {
        FailErrno(errno, host);
        return faInvalid;
    }
    Ok();
    return AttrOf(st, NameOf(host));
}

bool FileSetAttr(std::string_view path, int32_t attr) {
    std::string host;
    if (!Resolve(path, host)) return false;
    struct stat st;
    // stat follows links, so a link's target is the file whose mode changes.
    if (SysCalls().stat(host.c_str(), &st) != 0) return FailErrno(errno, host);
    // A folder's read-only flag means nothing to Windows programs; taking its write permission
    // would keep files from being created in it, so folders keep theirs.
    if (S_ISDIR(st.st_mode)) return Ok();
    bool wantRO = (attr & faReadOnly) != 0;
    // Only the read-only flag is applied; nothing changes when the file already has the wanted
    // state as IsReadOnly judges it for this user.
    if (wantRO == IsReadOnly(st)) return Ok();
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears every write bit (0664 becomes 0444); clearing it adds only the
    // owner's (0444 becomes 0644).
    mode = wantRO ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    if (SysCalls().chmod(host.c_str(), mode) != 0) return FailErrno(errno, host);
    return Ok();
}

int64_t GetFileSize(std::string_view path) {
    std::string host;
    if (!Resolve(path, host)) return -1;
    struct stat st;
    // stat follows links, so a link reports its target's size; a folder gives -1 with
    // ERROR_ACCESS_DENIED.
    if (SysCalls().stat(host.c_str(), &st) != 0) {
        FailErrno(errno, host);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail(ERROR_ACCESS_DENIED);
        return -1;
    }
    Ok();
    return int64_t(st.st_size);
}

// ---- time stamps -----------------------------------------------------------------------------

namespace {


// The difference of two DaysFromCivil results is a TDateTime day number: DaysFromCivil(1980, 1, 1)
// - kDelphiEpoch = 29221.
const int64_t kDelphiEpoch = DaysFromCivil(1899, 12, 30);  // day 0 of TDateTime

unsigned DaysInMonth(int y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 is a leap year, 2100 is not. m must be 1 to 12; SplitDos checks the
    // month before calling.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

struct DosFields {
    int year;
    unsigned month, day, hour, minute, second;
};

bool SplitDos(int32_t dos, DosFields& f) {
    // Layout of the 32-bit DOS value from the top: 7 bits year since 1980, 4 month, 5 day, 5 hour,
    // 6 minute, 5 seconds halved, so seconds are even from 0 to 58.
    uint32_t v = uint32_t(dos);
    f.year = int((v >> 25) & 0x7F) + 1980;
    f.month = (v >> 21) & 0x0F;
    f.day = (v >> 16) & 0x1F;
    f.hour = (v >> 11) & 0x1F;
    f.minute = (v >> 5) & 0x3F;
    f.second = (v & 0x1F) * 2;
    // Values the bit widths allow but a calendar does not are rejected: month 0 or 13 to 15,
    // February 30, hour 24 to 31, minute 60 to 63, second 60 or 62. -1 has month 15, so it is
    // never a valid date.
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= DaysInMonth(f.year, f.month) &&
           f.hour < 24 && f.minute < 60 && f.second < 60;
}

int32_t MakeDos(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                unsigned second) {
    // Years before 1980 clamp to 1980-01-01 00:00:00, the lowest valid DOS date; years after 2107
    // clamp to 2107-12-31 23:59:58, the highest.
    if (year < 1980) return int32_t((0u << 25) | (1u << 21) | (1u << 16));
    if (year > 2107) return int32_t((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u);
    // The caller's fields must already be in range; seconds are halved and rounded down, so
    // 13:05:59 stores 13:05:58.
    uint32_t v = (uint32_t(year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) |
                 (minute << 5) | (second / 2);
    return int32_t(v);
}

}  // namespace

double FileDateToDateTime(int32_t dosTime) {
    DosFields f;
    // An invalid DOS value throws EConvertError rather than returning a sentinel.
    if (!SplitDos(dosTime, f)) throw EConvertError("Ungültige Dateizeit " + std::to_string(dosTime));
    double days = double(DaysFromCivil(f.year, f.month, f.day) - kDelphiEpoch);
    // Example: 1980-01-01 12:00:00 gives 29221 days plus 43200 / 86400, so 29221.5.
    return days + (f.hour * 3600.0 + f.minute * 60.0 + f.second) / 86400.0;
}

int32_t DateTimeToFileDate(double dateTime) {
    // NaN and infinities clamp through MakeDos to the lowest DOS date.
    if (!std::isfinite(dateTime)) return MakeDos(1979, 1, 1, 0, 0, 0);
    double whole = std::trunc(dateTime);
    // The fraction's magnitude is the time of day on either side of day zero: -1.25 is day -1
    // (1899-12-29) at 06:00.
    double frac = std::fabs(dateTime - whole);
    int64_t secs = int64_t(std::llround(frac * 86400.0));
    // A fraction that rounds to a full day stays on the same day at 23:59:59 instead of rolling
    // over.
    if (secs >= 86400) secs = 86399;
    // Day numbers beyond ±1e7 are far outside the DOS range and clamp to its ends before any
    // integer conversion.
    if (whole < -1e7 || whole > 1e7) return MakeDos(whole < 0 ? 1979 : 2108, 1, 1, 0, 0, 0);
    int y, m, d;
    CivilFromDays(int64_t(whole) + kDelphiEpoch, y, m, d);
    return MakeDos(y, unsigned(m), unsigned(d), unsigned(secs / 3600), unsigned(secs / 60 % 60), unsigned(secs % 60));
}

std::time_t FileDateToUnixTime(int32_t dosTime) {
    DosFields f;
    // -1 is also mktime's failure value, so callers test one value.
    if (!SplitDos(dosTime, f)) return std::time_t(-1);
    struct tm tm {};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = int(f.month) - 1;
    tm.tm_mday = int(f.day);
    tm.tm_hour = int(f.hour);
    tm.tm_min = int(f.minute);
    tm.tm_sec = int(f.second);
    // The DOS fields are local time; tm_isdst -1 lets mktime decide whether daylight saving
    // applied.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

int32_t UnixTimeToFileDate(std::time_t t) {
    struct tm tm {};
    // If localtime_r fails, the lowest DOS date is returned.
    if (!localtime_r(&t, &tm)) return MakeDos(1979, 1, 1, 0, 0, 0);
    return MakeDos(tm.tm_year + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday),
                   unsigned(tm.tm_hour), unsigned(tm.tm_min), unsigned(tm.tm_sec));
}

double UnixTimeToDateTime(std::time_t t) {
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return 0;
    double days = double(DaysFromCivil(tm.tm_year + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday)) -
                         kDelphiEpoch);
    double frac = (tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec) / 86400.0;
    // Mirrors the sign rule of DateTimeToFileDate: 1899-12-29 06:00 gives days -1 and frac 0.25,
    // so -1.25.
    return days >= 0 ? days + frac : days - frac;
}

std::time_t DateTimeToUnixTime(double dateTime) {
    // Non-finite or out-of-range values give -1, the same as mktime's failure value.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 1e7) return std::time_t(-1);
    double whole = std::trunc(dateTime);
    int64_t secs = int64_t(std::llround(std::fabs(dateTime - whole) * 86400.0));
    if (secs >= 86400) secs = 86399;
    int y, m, d;
    CivilFromDays(int64_t(whole) + kDelphiEpoch, y, m, d);
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = int(m) - 1;
    tm.tm_mday = int(d);
    tm.tm_hour = int(secs / 3600);
    tm.tm_min = int(secs / 60 % 60);
    tm.tm_sec = int(secs % 60);
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// The modification time as local DOS time; -1 on failure, a value SplitDos never accepts as a
// date.
int32_t FileAge(std::string_view path) {
    std::string host;
    if (!Resolve(path, host)) return -1;
    struct stat st;
    if (SysCalls().stat(host.c_str(), &st) != 0) {
        FailErrno(errno, host);
        return -1;
    }
    Ok();
    // stat follows links, so this is the target's time.
    return UnixTimeToFileDate(st.st_mtime);
}

int32_t FileGetDate(std::string_view path) { return FileAge(path); }

bool FileSetDate(std::string_view path, int32_t dosTime) {
    std::string host;
    if (!Resolve(path, host)) return false;
    std::time_t t = FileDateToUnixTime(dosTime);
    // An invalid DOS value gives ERROR_INVALID_PARAMETER before the file is touched.
    if (t == std::time_t(-1)) return Fail(ERROR_INVALID_PARAMETER);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time alone; only the modification time is set, in whole
    // seconds.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    // Flags 0 follow links, so a link's target gets the time.
    if (SysCalls().utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) return FailErrno(errno, host);
    return Ok();
}

// ---- enumeration -----------------------------------------------------------------------------

struct FindState {
    // Results are collected and sorted once in FindFirst and handed out by index in FindNext; the
    // state lives in FindHandle, so copies of a record share one position.
    std::vector<TSearchRec> entries;
    size_t next = 0;
};

namespace {

// Length of the UTF-8 character starting at s[i] (1 for a stray byte).
size_t CharLen(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; continuation
    // or invalid bytes count as 1, and the result never runs past the end.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    return std::min(n, s.size() - i);
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
    // "*" and "*.*" match every name, even one without a dot; "*." matches only names with no dot.
    // Both sides are upper-cased, so matching ignores case.
    if (mask == "*" || mask == "*.*") return true;
    std::string n = AnsiUpperCase(name);
    std::string m = AnsiUpperCase(mask);
    if (m == "*.") return n.find('.') == std::string::npos;
    // match[i][j]: mask from i matches name from j. Filled from the ends backwards.
    const size_t M = m.size(), N = n.size();
    std::vector<std::vector<char>> match(M + 1, std::vector<char>(N + 1, 0));
    match[M][N] = 1;
    for (size_t i = M; i-- > 0;) {
        for (size_t j = N + 1; j-- > 0;) {
            char c = m[i];
            bool r = false;
            if (c == '*') {
                // A star matches nothing or one more whole character, so it never stops inside a
                // UTF-8 sequence.
                r = match[i + 1][j] || (j < N && match[i][j + CharLen(n, j)]);
            } else if (c == '?') {
                // One character; none at the end of the name or before a ".".
                if (j < N && n[j] != '.') r = match[i + 1][j + CharLen(n, j)];
                // Example: "A?.TXT" matches "AB.TXT", and with ? matching nothing before the dot,
                // "A.TXT" too.
                if (!r && (j == N || n[j] == '.')) r = match[i + 1][j];
            } else if (c == '.' && j == N) {
                r = match[i + 1][j];  // a "." at the end of the mask may match the end of the name
            } else {
                // Other mask bytes must equal the name's byte; multi-byte characters match byte by
                // byte.
                r = j < N && n[j] == c && match[i + 1][j + 1];
            }
            match[i][j] = r;
        }
    }
    return match[0][0];
}

int FindFirst(std::string_view pathWithMask, int32_t attr, TSearchRec& rec) {
    // Any earlier search held in rec is released first, so rec can be reused without FindClose.
    FindClose(rec);
    std::string whole(pathWithMask);
    bool hostForm = !whole.empty() && whole[0] == '/';
    // The mask is the part after the last separator: "C:\Data\*.txt" gives folder "C:\Data\" and
    // mask "*.txt"; "C:*.txt" splits after the drive; a bare mask searches the current folder.
    size_t cut = whole.find_last_of(hostForm ? "/" : "\\/");
    std::string dir, mask;
    if (cut != std::string::npos) {
        dir = whole.substr(0, cut + 1);
        mask = whole.substr(cut + 1);
    } else if (whole.size() >= 2 && whole[1] == ':') {
        dir = whole.substr(0, 2);
        mask = whole.substr(2);
    } else {
        dir = GetCurrentWinDir();
        mask = whole;
    }
    // A path ending in a separator has no mask and finds nothing (ERROR_FILE_NOT_FOUND).
    if (mask.empty()) {
        Fail(ERROR_FILE_NOT_FOUND);
        return ERROR_FILE_NOT_FOUND;
    }
    std::string host;
    if (!Resolve(dir, host)) return int(GetLastError());
    DIR* d = SysCalls().opendir(host.c_str());
    if (!d) {
        int err = errno;
        // A missing folder, or a file where a folder was expected, gives ERROR_PATH_NOT_FOUND.
        uint32_t code = (err == ENOENT || err == ENOTDIR) ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(err);
        Fail(code);
        return int(code);
    }
    auto state = std::make_shared<FindState>();
    // exclude holds those of hidden, system, volume and folder that attr does not ask for; an
    // entry with any of them is skipped, while read-only and archive never exclude. Example: attr
    // 0 returns only visible regular files.
    int32_t exclude = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    std::string base = host.empty() || host.back() == '/' ? host : host + "/";
    while (dirent* e = SysCalls().readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!MatchesMask(name, mask)) continue;
        struct stat st;
        // StatAny follows links; an entry gone between readdir and stat is skipped.
        if (!StatAny(base + name, st)) continue;  // vanished meanwhile
        TSearchRec r;
        r.Name = name;
        r.Attr = AttrOf(st, name);
        if (r.Attr & exclude) continue;
        // Folders report size 0; a link only reaches here as a dangling one, also with size 0.
        r.Size = S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) ? 0 : int64_t(st.st_size);
        r.Time = UnixTimeToFileDate(st.st_mtime);
        r.ExcludeAttr = exclude;
        state->entries.push_back(std::move(r));
    }
    SysCalls().closedir(d);
    // Sorted ignoring case, then by bytes for names equal apart from case, so the order does not
    // depend on readdir's.
    std::sort(state->entries.begin(), state->entries.end(), [](const TSearchRec& a, const TSearchRec& b) {
        int c = AnsiCompareText(a.Name, b.Name);
        return c != 0 ? c < 0 : a.Name < b.Name;
    });
    // No matching entry gives ERROR_FILE_NOT_FOUND and no handle is kept.
    if (state->entries.empty()) {
        Fail(ERROR_FILE_NOT_FOUND);
        return ERROR_FILE_NOT_FOUND;
    }
    rec.FindHandle = state;
    // The first entry is delivered through FindNext, which also sets the last error to success.
    return FindNext(rec);
}

int FindNext(TSearchRec& rec) {
    FindState* s = rec.FindHandle.get();
    // No handle (after FindClose or a failed FindFirst) or the end of the list gives
    // ERROR_NO_MORE_FILES.
    if (!s || s->next >= s->entries.size()) {
        Fail(ERROR_NO_MORE_FILES);
        return ERROR_NO_MORE_FILES;
    }
    // The stored entries carry no handle, so copying one into rec would drop it; the handle is
    // saved and put back.
    auto handle = rec.FindHandle;  // rec is overwritten below
    rec = s->entries[s->next++];
    rec.FindHandle = handle;
    Ok();
    return 0;
}

// Drops this record's share of the state; the list is freed when no copy of the record holds it.
void FindClose(TSearchRec& rec) { rec.FindHandle.reset(); }

// ---- drives ----------------------------------------------------------------------------------

namespace {

bool DriveSpace(std::string_view path, int64_t* freeBytes, int64_t* totalBytes) {
    std::string host;
    if (!Resolve(path, host)) return false;
    struct statvfs sv;
    if (SysCalls().statvfs(host.c_str(), &sv) != 0) return FailErrno(errno, host);
    // f_bavail counts blocks free for unprivileged users, f_blocks all blocks; both are in units
    // of f_frsize.
    if (freeBytes) *freeBytes = int64_t(sv.f_bavail) * int64_t(sv.f_frsize);
    if (totalBytes) *totalBytes = int64_t(sv.f_blocks) * int64_t(sv.f_frsize);
    return Ok();
}

std::string DriveRoot(int drive) {
    // Drive 0 is the current one: its "X:\" root, or the whole current folder when it has no drive
    // letter; 1 to 26 are A to Z, anything else gives an empty root.
    if (drive == 0) {
        std::string cwd = GetCurrentWinDir();
        if (cwd.size() >= 2 && cwd[1] == ':') return cwd.substr(0, 2) + "\\";
        return cwd;
    }
    if (drive < 1 || drive > 26) return {};
    return std::string(1, char('A' + drive - 1)) + ":\\";
}

int64_t DriveValue(std::string_view root, bool wantFree) {
    // An empty root, from a drive number out of range, fails with ERROR_INVALID_PARAMETER.
    if (root.empty()) {
        Fail(ERROR_INVALID_PARAMETER);
        return -1;
    }
    int64_t f = -1, t = -1;
    if (!DriveSpace(root, &f, &t)) return -1;
    return wantFree ? f : t;
}

}  // namespace

int64_t DiskFree(int drive) { return DriveValue(DriveRoot(drive), true); }
int64_t DiskSize(int drive) { return DriveValue(DriveRoot(drive), false); }
int64_t DiskFree(std::string_view path) {
    // A bare letter or "X:" is made a root: "D" and "D:" both become "D:\"; any other path is
    // measured as given.
    if (path.size() == 1) return DiskFree(std::string(path) + ":\\");
    return DriveValue(path.size() == 2 && path[1] == ':' ? std::string(path) + "\\" : std::string(path), true);
}
int64_t DiskSize(std::string_view path) {
    if (path.size() == 1) return DiskSize(std::string(path) + ":\\");
    return DriveValue(path.size() == 2 && path[1] == ':' ? std::string(path) + "\\" : std::string(path), false);
}

uint32_t GetLogicalDrives() {
    uint32_t mask = 0;
    // Drive letters come from names in the prefix's dosdevices folder: "c:" sets bit 2, A being
    // bit 0. Names of other forms are ignored, and a missing folder gives 0 with success.
    std::string dosdevices = PrefixRoot() + "/dosdevices";
    if (DIR* d = SysCalls().opendir(dosdevices.c_str())) {
        while (dirent* e = SysCalls().readdir(d)) {
            std::string n = e->d_name;
            if (n.size() != 2 || n[1] != ':') continue;
            char c = n[0];
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            if (c >= 'A' && c <= 'Z') mask |= 1u << (c - 'A');
        }
        SysCalls().closedir(d);
    }
    Ok();
    return mask;
}

uint32_t GetDriveType(std::string_view rootPath) {
    std::string root(rootPath);
    // An empty root means the current folder's first three characters, e.g. "C:\".
    if (root.empty()) root = GetCurrentWinDir().substr(0, 3);
    // A path starting with two separators of either kind is a share and counts as remote.
    bool unc = root.size() > 2 && (root[0] == '\\' || root[0] == '/') && (root[1] == '\\' || root[1] == '/');
    std::string host;
    try {
        // A drive path is narrowed to its root: "C:\Windows" is tested as "C:\".
        if (!unc && root.size() >= 2 && root[1] == ':') root = root.substr(0, 2) + "\\";
        host = WinToHost(root);
    } catch (const EPathError&) {
        return DRIVE_NO_ROOT_DIR;
    }
    // Anything that maps to an existing folder and is not a share is reported fixed; a drive or
    // share without a host folder gives DRIVE_NO_ROOT_DIR.
    if (!HostDirExists(host)) return DRIVE_NO_ROOT_DIR;
    return unc ? DRIVE_REMOTE : DRIVE_FIXED;
}

// ---- well-known folders, temporary files, current folder --------------------------------------

std::string GetWindowsDirectory() { return "C:\\Windows"; }
std::string GetSystemDirectory() { return "C:\\Windows\\System32"; }
// Ends with a backslash, so a file name can be appended directly.
std::string GetTempPath() { return "C:\\Windows\\Temp\\"; }

namespace {

// Tries the names "<pre><hex>.tmp" in the host folder hostDir (ending with "/"), starting at a
// number that differs between processes and calls, until `make(path)` succeeds; returns that name,
// or empty when `make` failed otherwise than for an existing name (or every number was taken),
// with the error set.
template <class Make>
std::string TryTempNames(const std::string& hostDir, const std::string& pre, Make make) {
    static std::atomic<uint32_t> counter{0};
    // The start mixes a per-process value, the clock and a per-call counter, so parallel callers
    // begin at different numbers.
    static const uint32_t pidSeed = uint32_t(getpid()) * 2654435761u;
    const uint32_t start = pidSeed ^ uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           counter.fetch_add(7919);
    for (uint32_t i = 0; i < 0x10000; ++i) {
        // Only the low 16 bits are used and 0 is skipped, giving 1 to FFFF: from start 0x1234FFFF
        // the tries are FFFF, then 1, 2 and so on, wrapping at most once.
        const uint32_t unique = (start + i) & 0xFFFF;
        if (unique == 0) continue;
        char hex[8];
        // Upper-case hex without leading zeros: prefix "ab" and 0x1A2B give "ab1A2B.tmp".
        std::snprintf(hex, sizeof hex, "%X", unsigned(unique));
        const std::string name = pre + hex + ".tmp";
        if (make(hostDir + name)) {
            Ok();
            return name;
        }
        // A missing or non-folder directory ends the search at once, since other numbers could not
        // help.
        if (errno == ENOENT || errno == ENOTDIR) {
            Fail(ERROR_PATH_NOT_FOUND);
            return {};
        }
        // Only a taken name (EEXIST) moves on to the next number; any other error is reported for
        // this name.
        if (errno != EEXIST) {
            FailErrno(errno, hostDir + name);
            return {};
        }
    }
    // All 65535 names taken gives ERROR_FILE_EXISTS.
    Fail(ERROR_FILE_EXISTS);
    return {};
}

// Creates a new, empty file "<prefix><hex>.tmp" in dir exclusively and returns its name in the form
// dir was given in, with the descriptor open for writing; empty (and fd -1) when it cannot be made.
std::string CreateUniqueTempFile(std::string_view dir, std::string_view prefix, int& fd) {
    fd = -1;
    std::string d(dir);
    // An empty dir means the current folder.
    if (d.empty()) d = GetCurrentWinDir();
    bool hostForm = d[0] == '/';
    char sep = hostForm ? '/' : '\\';
    // The separator appended matches the form dir was given in, so the returned name keeps that
    // form.
    if (d.back() != '/' && d.back() != '\\') d += sep;
    std::string host;
    if (!Resolve(d, host)) return {};
    if (host.back() != '/') host += '/';
    // The prefix is cut by Utf8Left to 3; any byte below 0x20 or in the listed set gives
    // ERROR_INVALID_NAME.
    std::string pre = Utf8Left(prefix, 3);
    for (unsigned char ch : pre)
        if (ch < 0x20 || std::strchr("<>:\"|?*\\/", ch)) {
            Fail(ERROR_INVALID_NAME);
            return {};
        }
    const std::string name = TryTempNames(host, pre, [&](const std::string& path) {
        // O_EXCL makes creation fail with EEXIST on a taken name, so two callers never get the
        // same file; mode 0666 is narrowed by the umask.
        fd = SysCalls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0;
    });
    // The name is joined to dir as the caller gave it, not to the host path.
    return name.empty() ? name : d + name;
}

}  // namespace

// Leaves the new empty file in place and returns its name; empty on failure, with the last error
// set.
std::string GetTempFileName(std::string_view dir, std::string_view prefix) {
    int fd;
    std::string name = CreateUniqueTempFile(dir, prefix, fd);
    if (fd >= 0) SysCalls().close(fd);
    return name;
}

// Returns the open descriptor, which the caller must close, and sets name; -1 and an empty name on
// failure.
int CreateTempFileHandle(std::string_view dir, std::string_view prefix, std::string& name) {
    int fd;
    name = CreateUniqueTempFile(dir, prefix, fd);
    return fd;
}

namespace {

// Linking an unnamed file goes through its /proc/self/fd entry, which needs no privilege.
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool UnnamedFilesPossible() {
    // Tested once per process; without /proc/self/fd an unnamed file could not be linked later, so
    // none is made.
    static const bool possible = SysCalls().access("/proc/self/fd", X_OK) == 0;
    return possible;
}

}  // namespace

int CreateUnnamedFileHandle(const std::string& hostDir) {
    // Returns -1 without setting the last error when /proc is unavailable.
    if (!UnnamedFilesPossible()) return -1;
    // O_TMPFILE creates a file without a name in hostDir; it vanishes on close unless it is linked
    // first.
    int fd = SysCalls().open(hostDir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        FailErrno(errno, hostDir);
        return -1;
    }
    Ok();
    return fd;
}

bool LinkUnnamedFileHandle(int fd, const std::string& hostPath) {
    // linkFollow resolves the /proc entry to the open file, so the file itself gets the name; an
    // existing hostPath fails with EEXIST, mapped to ERROR_ALREADY_EXISTS.
    if (SysCalls().linkFollow(FdPath(fd).c_str(), hostPath.c_str()) != 0)
        return FailErrno(errno, hostPath);
    return Ok();
}

std::string LinkUnnamedFileHandleTemp(int fd, const std::string& hostDir, std::string_view prefix) {
    std::string dir = hostDir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    const std::string source = FdPath(fd);
    // Same naming as temporary files; a taken name makes the link fail with EEXIST, which moves on
    // to the next number.
    const std::string name = TryTempNames(dir, Utf8Left(prefix, 3), [&](const std::string& path) {
        return SysCalls().linkFollow(source.c_str(), path.c_str()) == 0;
    });
    return name.empty() ? name : dir + name;
}

bool RenameHostFile(const std::string& from, const std::string& to) {
    // Errors are judged against the target, so ENOENT tells a missing target folder from a missing
    // name.
    if (SysCalls().rename(from.c_str(), to.c_str()) != 0) return FailErrno(errno, to);
    return Ok();
}

std::string GetCurrentDir() { return GetCurrentWinDir(); }

bool SetCurrentDir(std::string_view path) {
    std::string host;
    if (!Resolve(path, host)) return false;
    struct stat st;
    // The folder is checked here so a file gives ERROR_DIRECTORY; SetCurrentWinDir failing or
    // throwing gives ERROR_PATH_NOT_FOUND.
    if (SysCalls().stat(host.c_str(), &st) != 0) return FailErrno(errno, host);
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    try {
        if (!SetCurrentWinDir(path)) return Fail(ERROR_PATH_NOT_FOUND);
    } catch (const EPathError&) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    return Ok();
}

std::string ExpandFileName(std::string_view path) {
    try {
        return ExpandWinPath(path);
    } catch (const EPathError&) {
        return std::string(path);
    }
}

}  // namespace platform
