// Execute permission for installed files: the test of the first bytes and the mode change.
#include "platform/ExecutableFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/Paths.h"
#include "platform/SysCalls.h"

namespace platform {

bool LooksExecutable(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // Four bytes are needed for the ELF header; a file of two or three bytes can still pass the
    // "#!" test below.
    if (size >= 4 && std::memcmp(p, "\x7f" "ELF", 4) == 0) return true;
    return size >= 2 && p[0] == '#' && p[1] == '!';
}

bool MakeExecutable(int fd) {
    struct stat st {};
    if (SysCalls().fstat(fd, &st) != 0) return false;
    const mode_t mode = st.st_mode & 07777;
    // Each read bit shifted right by two lands on the execute bit of its own class: 0644 gives
    // 0644 | 0111 = 0755, while 0200 gains nothing.
    const mode_t wanted = mode | ((mode & 0444) >> 2);
    // fchmod runs only when a bit is added; an unchanged mode counts as success.
    return wanted == mode || SysCalls().fchmod(fd, wanted) == 0;
}

bool MakeExecutableIfProgram(std::string_view path) {
    std::string host;
    try {
        host = ToHostPath(path);
    } catch (const std::exception&) {
        return false;
    }
    const int fd = SysCalls().open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return false;
    unsigned char head[4];
    ssize_t got = 0;
    // read may return fewer bytes than asked, so the loop stops only at four bytes, end of file or
    // an error.
    while (got < ssize_t(sizeof head)) {
        const ssize_t n = SysCalls().read(fd, head + got, sizeof head - size_t(got));
        if (n <= 0) break;
        got += n;
    }
    const bool ok = LooksExecutable(head, size_t(got)) && MakeExecutable(fd);
    SysCalls().close(fd);
    return ok;
}

}  // namespace platform
