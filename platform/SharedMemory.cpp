// Named shared memory: files below $QEL_ROOT/run/shm/, mapped, counted by shared file locks.
#include "platform/SharedMemory.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/Paths.h"
#include "platform/SysCalls.h"

namespace platform {

namespace {

std::string EscapeName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == '/' || c == '%' || c == 0x7F) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

void EnsureFolder(const std::string& path) {
    SysCalls().mkdir(PrefixRoot().c_str(), 0700);
    SysCalls().mkdir((PrefixRoot() + "/run").c_str(), 0700);
    SysCalls().mkdir(path.c_str(), 0700);
}

// True when fd still is the file at path (it was not removed and replaced meanwhile).
bool StillLinked(int fd, const std::string& path) {
    struct stat a {}, b {};
    if (SysCalls().fstat(fd, &a) != 0 || a.st_nlink == 0) return false;
    if (SysCalls().stat(path.c_str(), &b) != 0) return false;
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Removes blocks nobody holds any more (left by processes that ended without releasing).
void SweepAbandoned(const std::string& folder) {
    static std::mutex lock;
    static std::map<std::string, int64_t> lastSweep;  // per prefix
    const int64_t now = int64_t(::time(nullptr));
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = lastSweep.find(folder);
        if (it != lastSweep.end() && now - it->second < 60) return;
        lastSweep[folder] = now;
    }
    DIR* d = SysCalls().opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = SysCalls().readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string p = folder + "/" + n;
        int fd = SysCalls().open(p.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd < 0) continue;
        // A block being made carries a temporary name and is not locked until just after it was
        // created: only one old enough to be a crashed creator's leftover is removed.
        struct stat st {};
        const bool beingMade = n.rfind(".new-", 0) == 0 && (SysCalls().fstat(fd, &st) != 0 || now - int64_t(st.st_mtime) < 60);
        if (!beingMade && SysCalls().flock(fd, LOCK_EX | LOCK_NB) == 0 && StillLinked(fd, p)) SysCalls().unlink(p.c_str());
        SysCalls().close(fd);
    }
    SysCalls().closedir(d);
}

bool CheckName(const std::string& name, int* error) {
    if (name.empty() || EscapeName(name).size() > 240) {
        if (error) *error = TSharedMemory::ErrInvalidName;
        return false;
    }
    return true;
}

// Sizes the file of a block and reserves its disk blocks. Only setting the size would leave a
// sparse file whose blocks are found missing when the memory is first written (SIGBUS on a full
// disk); reserved now, a full disk is an error here. Returns 0 or the error number.
int Reserve(int fd, size_t size) {
    int rc;
    do rc = SysCalls().fallocate(fd, 0, off_t(size));
    while (rc == EINTR);
    if (rc == EOPNOTSUPP || rc == ENOSYS) rc = SysCalls().ftruncate(fd, off_t(size)) == 0 ? 0 : errno;
    return rc;
}

}  // namespace

std::string TSharedMemory::Folder() { return PrefixRoot() + "/run/shm"; }

bool TSharedMemory::Exists(const std::string& name) {
    if (name.empty()) return false;
    struct stat st {};
    return SysCalls().stat((Folder() + "/" + EscapeName(name)).c_str(), &st) == 0;
}

std::unique_ptr<TSharedMemory> TSharedMemory::CreateNew(const std::string& name, size_t size, int* error) {
    bool existed = false;
    int err = 0;
    if (!CheckName(name, error)) return nullptr;
    if (size == 0) {
        if (error) *error = ErrInvalidSize;
        return nullptr;
    }
    // Made complete under a temporary name, then linked under its own name: link() fails when
    // the name is taken, so creating is exclusive and nobody ever sees a block of the wrong size.
    const std::string folder = Folder();
    EnsureFolder(folder);
    SweepAbandoned(folder);
    const std::string path = folder + "/" + EscapeName(name);
    char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "/.new-%d-XXXXXX", int(::getpid()));
    std::string tmp = folder + tmpl;
    int fd = SysCalls().mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return nullptr;
    }
    SysCalls().flock(fd, LOCK_SH);
    if ((err = Reserve(fd, size)) != 0) {
        SysCalls().unlink(tmp.c_str());
        SysCalls().close(fd);
        if (error) *error = err;
        return nullptr;
    }
    if (SysCalls().link(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        existed = (err == EEXIST);
        SysCalls().unlink(tmp.c_str());
        SysCalls().close(fd);
        if (error) *error = err;
        (void)existed;
        return nullptr;
    }
    SysCalls().unlink(tmp.c_str());
    void* p = SysCalls().mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        SysCalls().unlink(path.c_str());
        SysCalls().close(fd);
        if (error) *error = ErrMapFailed;
        return nullptr;
    }
    return Adopt(name, path, fd, p, size, error);
}

std::unique_ptr<TSharedMemory> TSharedMemory::Adopt(const std::string& name, const std::string& path, int fd,
                                                    void* data, size_t size, int* error) {
    std::unique_ptr<TSharedMemory> m(new TSharedMemory);
    m->FName = name;
    m->FPath = path;
    m->FFd = fd;
    m->FData = data;
    m->FSize = size;
    if (error) *error = 0;
    return m;
}

std::unique_ptr<TSharedMemory> TSharedMemory::OpenExisting(const std::string& name, int* error) {
    if (!CheckName(name, error)) return nullptr;
    const std::string path = Folder() + "/" + EscapeName(name);
    for (int attempt = 0; attempt < 20; ++attempt) {
        int fd = SysCalls().open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd < 0) {
            if (error) *error = errno;
            return nullptr;
        }
        SysCalls().flock(fd, LOCK_SH);
        if (!StillLinked(fd, path)) {  // removed by its last user meanwhile: look again
            SysCalls().close(fd);
            continue;
        }
        struct stat st {};
        SysCalls().fstat(fd, &st);
        const size_t size = size_t(st.st_size);
        void* p = size ? SysCalls().mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (p == MAP_FAILED) {
            SysCalls().close(fd);
            if (error) *error = ErrMapFailed;
            return nullptr;
        }
        return Adopt(name, path, fd, p, size, error);
    }
    if (error) *error = ENOENT;
    return nullptr;
}

std::unique_ptr<TSharedMemory> TSharedMemory::CreateOrOpen(const std::string& name, size_t size, int* error,
                                                           bool* existed) {
    if (!CheckName(name, error)) return nullptr;
    if (size == 0) {
        if (error) *error = ErrInvalidSize;
        return nullptr;
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        int err = 0;
        if (auto m = CreateNew(name, size, &err)) {
            if (existed) *existed = false;
            return m;
        }
        if (err != EEXIST) {
            if (error) *error = err;
            return nullptr;
        }
        auto m = OpenExisting(name, &err);
        if (!m) {
            if (err == ENOENT) continue;  // its last user removed it just now
            if (error) *error = err;
            return nullptr;
        }
        if (m->FSize < size) {  // grow to the size asked for (new bytes read as zero)
            if (const int rc = Reserve(m->FFd, size); rc != 0) {
                if (error) *error = rc;
                return nullptr;
            }
            SysCalls().munmap(m->FData, m->FSize);
            void* p = SysCalls().mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m->FFd, 0);
            if (p == MAP_FAILED) {
                m->FData = nullptr;
                m->FSize = 0;
                if (error) *error = ErrMapFailed;
                return nullptr;
            }
            m->FData = p;
            m->FSize = size;
        }
        if (existed) *existed = true;
        return m;
    }
    if (error) *error = EAGAIN;
    return nullptr;
}

TSharedMemory::~TSharedMemory() {
    if (FData) SysCalls().munmap(FData, FSize);
    if (FFd >= 0) {
        // The last user takes the exclusive lock at once and removes the file.
        if (SysCalls().flock(FFd, LOCK_EX | LOCK_NB) == 0 && StillLinked(FFd, FPath)) SysCalls().unlink(FPath.c_str());
        SysCalls().close(FFd);
    }
}

}  // namespace platform
