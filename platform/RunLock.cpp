// Files that one process at a time holds (see RunLock.h).
#include "platform/RunLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/SysUtils.h"
#include "platform/SysCalls.h"

namespace platform {

std::unique_ptr<TLockedFile> TLockedFile::TryOpen(const std::string& hostPath, bool exclusive) {
    std::error_code ec;
    // Errors from making the folder are dropped through ec; a folder that really cannot be made
    // shows up as the failing open below.
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path(), ec);
    // O_NOFOLLOW makes the open fail when the final component is a symbolic link. O_CREAT makes a
    // missing file with mode 0644, less the umask.
    const int fd = SysCalls().open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw EFOpenError("Kann Datei " + hostPath + " nicht öffnen. " + std::strerror(errno));
    struct stat st;
    if (SysCalls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SysCalls().close(fd);
        throw EFOpenError("Kann Datei " + hostPath + " nicht öffnen: keine gewöhnliche Datei.");
    }
    int rc;
    // LOCK_NB makes flock fail at once instead of waiting for the other holder; only a call that a
    // signal interrupted is repeated.
    do rc = SysCalls().flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        SysCalls().close(fd);
        // EWOULDBLOCK means another holder's lock excludes this one, which is the expected busy
        // case, so the call returns nullptr instead of raising.
        if (err == EWOULDBLOCK) return nullptr;
        throw EFOpenError("Kann Datei " + hostPath + " nicht sperren. " + std::strerror(err));
    }
    return std::unique_ptr<TLockedFile>(new TLockedFile(fd, hostPath));
}

TLockedFile::~TLockedFile() {
    // Unlocking before the close releases the lock at once, even if another descriptor still
    // refers to the same open file.
    SysCalls().flock(FFd, LOCK_UN);
    SysCalls().close(FFd);
}

void TLockedFile::Append(std::string_view bytes) {
    // Seeking to the end before every append puts the bytes after the current content, including
    // right after a Truncate.
    if (SysCalls().lseek(FFd, 0, SEEK_END) < 0) throw EWriteError("Kann nicht an " + FPath + " anhängen.");
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = SysCalls().write(FFd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError("Kann nicht in " + FPath + " schreiben. " + std::strerror(errno));
        p += n;
        left -= size_t(n);
    }
}

std::string TLockedFile::ReadAll(int64_t limit) {
    const int64_t size = Size();
    if (size > limit) throw EReadError("Die Datei " + FPath + " ist größer als erlaubt.");
    std::string data(size_t(size), '\0');
    size_t got = 0;
    while (got < data.size()) {
        // pread reads at the explicit offset got, so the shared file position is neither used nor
        // moved. If fstat fails, Size gives 0 and the result is "".
        const ssize_t n = SysCalls().pread(FFd, data.data() + got, data.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    data.resize(got);
    return data;
}

void TLockedFile::Truncate() {
    if (SysCalls().ftruncate(FFd, 0) != 0) throw EWriteError("Kann " + FPath + " nicht leeren. " + std::strerror(errno));
}

int64_t TLockedFile::Size() const {
    struct stat st;
    return SysCalls().fstat(FFd, &st) == 0 ? int64_t(st.st_size) : 0;
}

std::vector<std::string> ListFilesEndingWith(const std::string& hostDir, std::string_view suffix) {
    std::vector<std::string> names;
    DIR* d = SysCalls().opendir(hostDir.c_str());
    if (!d) return names;
    while (dirent* e = SysCalls().readdir(d)) {
        const std::string n = e->d_name;
        // Names no longer than the suffix are skipped, so a file named exactly ".lock" does not
        // match the suffix ".lock".
        if (n.size() <= suffix.size() || n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        struct stat st;
        // lstat does not follow links, so a symbolic link is left out even when it points to a
        // regular file.
        if (SysCalls().lstat((hostDir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(n);
    }
    SysCalls().closedir(d);
    // readdir returns entries in no fixed order; sorting gives the names in byte order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace platform
