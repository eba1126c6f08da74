// Faults injected into the platform layer's system calls: the n-th call of a kind fails with the
// given error, only on matching paths, with an action just before; the real calls come back when
// the faults are cleared.
#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/Classes.h"
#include "platform/FaultInjection.h"
#include "platform/FileSystem.h"
#include "platform/Prefix.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Each test starts with the prefix initialised in the scratch area and ends with every fault
// removed, so no injected failure reaches a later test.
class Faults : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        InitPrefix();
    }
    void TearDown() override {
        ClearFaults();
        ScratchPrefix::TearDown();
    }
};

TEST_F(Faults, TheNthWriteFailsOnlyOnMatchingPathsAndClearingRestoresTheRealCalls) {
    fs::create_directories(tmp + "/voll");
    TFileStream full(tmp + "/voll/a.bin", fmCreate);
    TFileStream other(tmp + "/b.bin", fmCreate);
    // A write fault with ENOSPC at index 2 and a count of 1, limited to paths containing "/voll/".
    // Only writes on matching paths are counted, so the writes to b.bin in between do not move it:
    // writes 0 and 1 to a.bin pass, write 2 fails, write 3 passes again.
    AddFault({TCall::Write, ENOSPC, 2, 1, "/voll/"});
    const std::string block(100, 'x');
    int failedAt = -1;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(other.Write(block.data(), 100), 100);  // another path never fails
        if (full.Write(block.data(), 100) != 100 && failedAt < 0) failedAt = i;
    }
    EXPECT_EQ(failedAt, 2);  // the third write on the path, once
    EXPECT_EQ(InjectedFailures(), 1);
    // Four writes of 100 bytes with one refused leave 300 bytes, so the failed write added
    // nothing.
    EXPECT_EQ(full.Size(), 300);

    // With no path and a count of -1, the very next write on any path fails, here the one to
    // b.bin.
    AddFault({TCall::Write, ENOSPC, 0, -1});
    EXPECT_NE(other.Write(block.data(), 100), 100);
    ClearFaults();
    // Clearing also resets the count of injected failures.
    EXPECT_EQ(InjectedFailures(), 0);
    EXPECT_EQ(other.Write(block.data(), 100), 100);
}

TEST_F(Faults, FailingCallsReportTheirErrorAsTheWindowsCode) {
    struct Case {
        TCall call;
        int error;
        uint32_t code;
    };
    const std::string dir = tmp + "/ordner";
    fs::create_directories(dir);
    qeltest::WriteFile(dir + "/alt.txt", "alt");
    const Case cases[] = {{TCall::Rename, EACCES, ERROR_ACCESS_DENIED},
                          {TCall::Unlink, EACCES, ERROR_ACCESS_DENIED},
                          {TCall::MakeDir, ENOSPC, ERROR_DISK_FULL}};
    for (const Case& c : cases) {
        // Each case gets its own scope and its own fault on paths containing "/ordner/", which
        // every call below touches.
        TFaultScope scope;
        scope.Add({c.call, c.error, 0, -1, "/ordner/"});
        bool ok = true;
        if (c.call == TCall::Rename) ok = MoveFile(dir + "/alt.txt", dir + "/neu.txt");
        if (c.call == TCall::Unlink) ok = DeleteFile(dir + "/alt.txt");
        if (c.call == TCall::MakeDir) ok = CreateDir(dir + "/neu");
        EXPECT_FALSE(ok) << int(c.call);
        // The errno given to the fault comes back through GetLastError as the Windows code, as
        // with a real failure.
        EXPECT_EQ(GetLastError(), c.code) << int(c.call);
    }
    // Nothing happened to the folder.
    EXPECT_EQ(qeltest::ReadFile(dir + "/alt.txt"), "alt");
    EXPECT_FALSE(qeltest::Exists(dir + "/neu.txt"));
    EXPECT_FALSE(qeltest::Exists(dir + "/neu"));
}

TEST_F(Faults, AFolderVanishesJustBeforeItIsListed) {
    const std::string dir = tmp + "/weg";
    fs::create_directories(dir);
    qeltest::WriteFile(dir + "/x.txt", "x");
    // The action runs just before the folder is opened and removes it for real; the open then
    // fails with ENOENT, once.
    AddFault({TCall::OpenDir, ENOENT, 0, 1, "/weg", [&] { fs::remove_all(dir); }});
    TSearchRec rec;
    EXPECT_NE(FindFirst(dir + "/*", faAnyFile, rec), 0);
    EXPECT_FALSE(fs::exists(dir));  // it really went
}

TEST_F(Faults, ARefusedRegistryChangeLeavesTheRegistryAsItWas) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Test", &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, "a", REG_SZ, RegStringData("alt")), ERROR_SUCCESS);
    // The fault path is the key and the value name joined, so only value "a" is refused; setting
    // and deleting it both report ERROR_CANTWRITE.
    AddFault({TCall::RegistryWrite, EIO, 0, -1, "Software\\Test\\a"});
    EXPECT_EQ(RegSetValueEx(key, "a", REG_SZ, RegStringData("neu")), ERROR_CANTWRITE);
    EXPECT_EQ(RegDeleteValue(key, "a"), ERROR_CANTWRITE);
    EXPECT_EQ(RegSetValueEx(key, "b", REG_SZ, RegStringData("b")), ERROR_SUCCESS);  // another value
    uint32_t type = 0;
    std::string data;
    // Reading still works, and the old data shows that the refused set and delete changed nothing.
    ASSERT_EQ(RegQueryValueEx(key, "a", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(RegDataToString(data), "alt");
    RegCloseKey(key);
}

}  // namespace
