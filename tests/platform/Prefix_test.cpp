// Prefix creation in-process: idempotence, values a user changed, the seeder hook, the family
// links, and the special folders read from the registry.
#include <unistd.h>

#include <filesystem>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Registry.h"
#include "platform/ShellFolders.h"
#include "support/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Key path used under both HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, where the tests read seeded
// folder paths and write their own overrides.
const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Returns marker strings instead of failing: "<no key>" if the key cannot be opened and
// "<missing>" if the value is absent. A value whose type is not REG_SZ is prefixed with "<type
// N>". This way an EXPECT_EQ against a path shows which part was wrong.
std::string ReadSz(HKEY root, const char* key, const char* name) {
    HKEY h = 0;
    if (RegOpenKeyEx(root, key, &h) != ERROR_SUCCESS) return "<no key>";
    std::string data;
    uint32_t type = 0;
    long rc = RegQueryValueEx(h, name, &type, &data);
    // The handle is closed before the query result is checked, so the "<missing>" path also
    // releases it.
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS) return "<missing>";
    return (type == REG_SZ ? "" : "<type " + std::to_string(type) + ">") + RegDataToString(data);
}

// ASSERT_EQ inside a void helper returns only from the helper. The calling test keeps running
// after a failed write and fails later on its own comparison.
void WriteSz(HKEY root, const char* key, const char* name, const std::string& text) {
    HKEY h = 0;
    ASSERT_EQ(RegCreateKeyEx(root, key, &h), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(h, name, REG_SZ, RegStringData(text)), ERROR_SUCCESS);
    RegCloseKey(h);
}

// A plain function pointer carries no context, so the seeder counts its calls in a global.
int g_seederCalls = 0;
void CountingSeeder() { ++g_seederCalls; }

using PrefixTest = qeltest::ScratchPrefix;

// InitPrefix must be safe to run again. A value the user rewrote survives, a deleted folder is
// recreated, and a drive link the user redirected is kept but still filled with the system
// folders.
TEST_F(PrefixTest, SeedsOnceAndKeepsWhatAUserChanged) {
    InitPrefix(tmp);
    const PrefixLayout& l = DefaultLayout();
    std::string user = HostUserName();
    EXPECT_EQ(l.desktop, "C:\\Users\\" + user + "\\Desktop");
    EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, kShellFolders, "Desktop"), l.desktop);
    EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, kShellFolders, "Start Menu"),
              "C:\\Users\\" + user + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu");
    EXPECT_EQ(ReadSz(HKEY_LOCAL_MACHINE, kShellFolders, "Common Startup"),
              "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    EXPECT_EQ(ReadSz(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"),
              "C:\\Program Files");
    // Every seeded folder exists.
    for (int csidl : {0x10, 0x0B, 0x02, 0x07, 0x05, 0x19, 0x16, 0x17, 0x18, 0x2E, 0x26, 0x24, 0x25})
        EXPECT_TRUE(DirectoryExists(SHGetSpecialFolderPath(csidl))) << csidl;

    // Changes one registry value and removes one folder between the two InitPrefix calls.
    WriteSz(HKEY_CURRENT_USER, kShellFolders, "Personal", "D:\\Docs");
    fs::remove_all(root + "/drive_c/Windows/Temp");
    InitPrefix(tmp);
    EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, kShellFolders, "Personal"), "D:\\Docs");
    EXPECT_TRUE(fs::is_directory(root + "/drive_c/Windows/Temp"));  // missing parts come back

    // A user's own drive link is kept.
    fs::remove(root + "/dosdevices/c:");
    // Replaces the prefix's c: link with a link to a folder of the test's own.
    fs::create_directories(tmp + "/otherc");
    fs::create_symlink(tmp + "/otherc", root + "/dosdevices/c:");
    InitPrefix(tmp);
    EXPECT_EQ(fs::read_symlink(root + "/dosdevices/c:"), tmp + "/otherc");
    // The system folder is created through the user's link, so it lands inside otherc.
    EXPECT_TRUE(fs::is_directory(tmp + "/otherc/Windows/System32"));
}

// The same seeder is registered twice, yet it runs once per prefix root. The count is 1 after both
// EnsurePrefix calls on one root and reaches 2 only when QEL_ROOT names a new root.
TEST_F(PrefixTest, EnsurePrefixRunsTheRegisteredSeedersOncePerRoot) {
    RegisterPrefixSeeder(&CountingSeeder);
    RegisterPrefixSeeder(&CountingSeeder);
    // Reset after registering, so only calls made by EnsurePrefix are counted.
    g_seederCalls = 0;
    EnsurePrefix();
    EXPECT_EQ(g_seederCalls, 1);
    EnsurePrefix();
    EXPECT_EQ(g_seederCalls, 1);
    EXPECT_TRUE(fs::is_symlink(root + "/dosdevices/c:"));
    // Another prefix root is a new prefix.
    setenv("QEL_ROOT", (tmp + "/second").c_str(), 1);
    EnsurePrefix();
    EXPECT_EQ(g_seederCalls, 2);
    EXPECT_TRUE(fs::is_directory(tmp + "/second/drive_c/Program Files"));
    // Restores QEL_ROOT so later steps and teardown act on the fixture's own prefix.
    setenv("QEL_ROOT", root.c_str(), 1);
}

// InitPrefix links build outputs into the Windows folders under Windows names. QELInstaller
// becomes QELInstaller.exe, and libCommonQELTools.so becomes System32/CommonQELTools.bpl. An
// output absent from the build folder gets no link at all.
TEST_F(PrefixTest, FamilyFilesAreLinkedAndRefreshed) {
    std::string build = tmp + "/build";
    fs::create_directories(build);
    qeltest::WriteFile(build + "/QELInstaller", "prog");
    qeltest::WriteFile(build + "/libCommonQELTools.so", "lib");
    InitPrefix(build);
    std::string win = root + "/drive_c/Windows";
    EXPECT_EQ(fs::read_symlink(win + "/QELInstaller.exe"), build + "/QELInstaller");
    EXPECT_EQ(fs::read_symlink(win + "/System32/CommonQELTools.bpl"), build + "/libCommonQELTools.so");
    // symlink_status is used so that even a dangling link would count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(win + "/QELUninstaller.exe")));  // not built: no link
    EXPECT_FALSE(fs::exists(fs::symlink_status(win + "/System32/CommonQELTools.cf")));

    // From another build folder the links are pointed there; a real file is left alone.
    std::string other = tmp + "/other";
    fs::create_directories(other);
    qeltest::WriteFile(other + "/QELInstaller", "prog2");
    qeltest::WriteFile(other + "/CommonQELTools.cf", "cf");
    qeltest::WriteFile(other + "/libCommonQELTools.so", "lib2");
    // Replaces the link with a regular file, which a later InitPrefix must not overwrite.
    fs::remove(win + "/System32/CommonQELTools.bpl");
    qeltest::WriteFile(win + "/System32/CommonQELTools.bpl", "updated library");
    InitPrefix(other);
    EXPECT_EQ(fs::read_symlink(win + "/QELInstaller.exe"), other + "/QELInstaller");
    EXPECT_EQ(fs::read_symlink(win + "/System32/CommonQELTools.cf"), other + "/CommonQELTools.cf");
    EXPECT_EQ(qeltest::ReadFile(win + "/System32/CommonQELTools.bpl"), "updated library");
    // The first build's file is unchanged, so repointing the link did not write through the old
    // link.
    EXPECT_EQ(qeltest::ReadFile(build + "/QELInstaller"), "prog");
}

// Folder paths come from the registry first and fall back to the layout. Unknown ids such as 0x99
// and -1 give an empty string.
TEST_F(PrefixTest, SpecialFoldersFollowTheRegistry) {
    InitPrefix(tmp);
    const PrefixLayout& l = DefaultLayout();
    EXPECT_EQ(SHGetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY), l.desktop);
    EXPECT_EQ(SHGetSpecialFolderPath(CSIDL_COMMON_DOCUMENTS), "C:\\Users\\Public\\Documents");
    EXPECT_EQ(SHGetSpecialFolderPath(CSIDL_WINDOWS), "C:\\Windows");
    EXPECT_EQ(SHGetSpecialFolderPath(CSIDL_SYSTEM), "C:\\Windows\\System32");
    EXPECT_EQ(SHGetSpecialFolderPath(CSIDL_PROGRAM_FILES), "C:\\Program Files");
    EXPECT_EQ(SHGetSpecialFolderPath(0x99), "");
    EXPECT_EQ(SHGetSpecialFolderPath(-1), "");

    // The trailing backslash is stripped on reading: "C:\My Desk\" comes back as "C:\My Desk".
    WriteSz(HKEY_CURRENT_USER, kShellFolders, "Desktop", "C:\\My Desk\\");
    WriteSz(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
            "C:\\Programme");
    EXPECT_EQ(SHGetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY), "C:\\My Desk");
    EXPECT_EQ(SHGetSpecialFolderPath(CSIDL_PROGRAM_FILES), "C:\\Programme");
    // A plain lookup does not create the folder. Adding CSIDL_FLAG_CREATE creates it under
    // drive_c.
    EXPECT_FALSE(DirectoryExists("C:\\My Desk"));
    EXPECT_EQ(SHGetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE), "C:\\My Desk");
    EXPECT_TRUE(fs::is_directory(root + "/drive_c/My Desk"));
    // An emptied value falls back to the layout.
    WriteSz(HKEY_CURRENT_USER, kShellFolders, "Desktop", "");
    EXPECT_EQ(SHGetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY), l.desktop);
}

}  // namespace
