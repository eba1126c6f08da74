// Reading a whole file that must be an ordinary file (see RegularFile.h).
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Paths.h"
#include "platform/SysUtils.h"
#include "platform/SysCalls.h"

namespace platform {

// A name that starts with "/" is used as a host path as it is; any other name is passed through
// ToHostPath first.
std::string ReadRegularFileBytes(std::string_view fileName, int64_t limit) {
    const std::string name(fileName);
    const std::string host = !name.empty() && name[0] == '/' ? name : ToHostPath(name);
    // Opened without waiting, so a pipe without a writer does not block the open itself.
    const int fd = SysCalls().open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) throw EFOpenError("Kann Datei " + name + " nicht öffnen. " + std::strerror(errno));
    struct stat st;
    // fstat on the open descriptor checks the very file that will be read, not whatever the name
    // points to later. A folder, pipe or device fails S_ISREG and is closed before the raise.
    if (SysCalls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SysCalls().close(fd);
        throw EFOpenError("Kann Datei " + name + " nicht lesen: keine gewöhnliche Datei.");
    }
    // The size is compared before the buffer is allocated, so a file over the limit never takes
    // memory.
    if (int64_t(st.st_size) > limit) {
        SysCalls().close(fd);
        throw EReadError("Die Datei " + name + " ist mit " + std::to_string(int64_t(st.st_size)) +
                         " Bytes größer als erlaubt (" + std::to_string(limit) + " Bytes).");
    }
    std::string data(size_t(st.st_size), '\0');
    size_t got = 0;
    // The loop reads until the buffer is full and repeats a call that EINTR interrupted. End of
    // file or an error stops it early. The resize then keeps only the bytes read: a file that
    // shrank from 100 to 60 bytes after the fstat yields 60 bytes.
    while (got < data.size()) {
        const ssize_t n = SysCalls().read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    SysCalls().close(fd);
    data.resize(got);
    return data;
}

}  // namespace platform
