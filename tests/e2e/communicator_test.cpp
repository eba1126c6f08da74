// A finished installation (and an uninstallation) tells the other running installers: one with its
// package manager window shown (Qt front-end, off-screen) refreshes its list, seen through its
// trace to the debug viewer.
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommChild.h"
#include "platform/SharedMemory.h"
#include "support/TestSupport.h"
#include "tools/GlobalCommunication.h"

namespace fs = std::filesystem;

namespace {

// The debug viewer's socket: collects the texts sent to it. A thread of its own reads them as they
// come, as a real viewer does: the socket's queue holds only a few datagrams, and the installer
// logs each of its steps while the test waits for it.
class Viewer {
public:
    explicit Viewer(const std::string& path) {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ::unlink(path.c_str());
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (ok) reader = std::thread([this] { Read(); });
    }
    ~Viewer() {
        stop = true;
        if (reader.joinable()) reader.join();
        ::close(fd);
    }
    // Waits at most ms for a text containing `part`.
    bool WaitFor(const std::string& part, uint32_t ms) {
        std::unique_lock<std::mutex> l(m);
        return arrived.wait_for(l, std::chrono::milliseconds(ms), [&] {
            for (const std::string& t : texts)
                if (t.find(part) != std::string::npos) return true;
            return false;
        });
    }
    int fd = -1;
    bool ok = false;

private:
    void Read() {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> g(m);
            texts.emplace_back(buf, size_t(n));
            arrived.notify_all();
        }
    }
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable arrived;
    std::vector<std::string> texts;
    std::thread reader;
};

bool InstallerRegistered() {
    auto m = platform::TSharedMemory::OpenExisting("QEL GlblComm Public Memory MemVersion 5.1");
    if (!m) return false;
    auto* t = static_cast<const qel::TPubData*>(m->Data());
    for (uint32_t i = 0; i < std::min(t->Count, qel::GC_MAX_INSTANCES); ++i)
        if (t->PrgIDs[i] == 0x2048D663B15FA6C6ull) return true;
    return false;
}

}  // namespace

class CommunicatorE2E : public qeltest::ScratchPrefix {
protected:
    // A package "Tool" of one file, made with qel pack; its file name.
    std::string PackTool() {
        const std::string src = tmp + "/src";
        fs::create_directories(src);
        qeltest::WriteFile(src + "/a.txt", "AAA");
        qeltest::WriteFile(src + "/Tool.ini",
                           "[General]\nName=Tool\nTargetDir=C:\\Apps\\Tool\n[Extended]\nDoSleep=0\n"
                           "PackageVersion=1.0.0.0\n[FilesToCopy]\nCount=1\nTarget0=a.txt\nSource0=a.txt\n");
        auto p = qeltest::Run("qel", {"pack", src + "/Tool.ini", "-o", tmp + "/Tool.pak.exe"});
        EXPECT_EQ(p.status, 0) << p.err;
        return tmp + "/Tool.pak.exe";
    }
};

TEST_F(CommunicatorE2E, FinishedInstallationRefreshesAVisiblePackageManager) {
    if (!fs::exists(qeltest::BinDir() + "/libqel-qt.so")) GTEST_SKIP() << "libqel-qt.so was not built";
    ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
    fs::create_directories(root + "/run");
    Viewer viewer(root + "/run/message-displayer");
    ASSERT_TRUE(viewer.ok);

    // The other installer: no package, so its package manager window is shown and stays.
    qeltest::Child manager({}, qeltest::BinDir() + "/QELInstaller",
                           {"QEL_UI=qt", "QT_QPA_PLATFORM=offscreen"});
    const uint64_t end = platform::GetTickCount64() + 20000;
    while (!InstallerRegistered() && platform::GetTickCount64() < end) platform::Sleep(20);
    ASSERT_TRUE(InstallerRegistered());
    platform::Sleep(1000);  // its first timer tick shows the manager window
    ASSERT_FALSE(manager.Ended());

    // An installation in a process of its own.
    auto r = qeltest::Run("QELInstaller", {PackTool()}, {"QEL_UI=console"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(viewer.WaitFor("Paketliste wird aktualisiert", 10000));
    EXPECT_FALSE(manager.Ended());  // the manager went on running

    // The uninstaller tells it too.
    r = qeltest::Run("QELUninstaller", {"C:\\Apps\\Tool\\Tool.ui.info", "/AutoUninstall"}, {"QEL_UI=console"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(viewer.WaitFor("Paketliste wird aktualisiert", 10000));
    EXPECT_FALSE(manager.Ended());
    manager.Kill();  // its window waits for a person
}

TEST_F(CommunicatorE2E, InstallerWithoutVisibleManagerDoesNotRefresh) {
    // An installer whose manager is not shown (console: the window is decided at once and the
    // program ends) ignores the event; the installing process's own manager is not shown either.
    ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
    fs::create_directories(root + "/run");
    Viewer viewer(root + "/run/message-displayer");
    ASSERT_TRUE(viewer.ok);
    auto r = qeltest::Run("QELInstaller", {PackTool()}, {"QEL_UI=console"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(viewer.WaitFor("Paketliste wird aktualisiert", 500));
    // The installer left the table behind it.
    auto m = platform::TSharedMemory::OpenExisting("QEL GlblComm Public Memory MemVersion 5.1");
    if (m) {
        EXPECT_EQ(static_cast<const qel::TPubData*>(m->Data())->Count, 0u);
    }
}
