// Windows <-> host path mapping through the drive links of a scratch prefix.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Paths.h"
#include "support/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class PathsTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        fs::create_directories(root + "/dosdevices");
        fs::create_directories(root + "/drive_c");
        fs::create_symlink("../drive_c", root + "/dosdevices/c:");
        fs::create_symlink("/", root + "/dosdevices/z:");
        drive = root + "/drive_c";
    }
    void TearDown() override {
        // Leave the scratch folder before it is removed.
        if (!fs::is_symlink(root + "/dosdevices/z:")) fs::create_symlink("/", root + "/dosdevices/z:");
        SetCurrentWinDir("/");
        ScratchPrefix::TearDown();
    }
    std::string drive;
};

TEST_F(PathsTest, SeparatorsDotsAndTheDriveRoot) {
    EXPECT_EQ(WinToHost("C:\\"), drive);
    EXPECT_EQ(WinToHost("c:"), WinToHost("C:\\"));  // the current folder is not on C: here
    EXPECT_EQ(WinToHost("C:\\Program Files\\Editor\\bin\\tool.exe"),
              drive + "/Program Files/Editor/bin/tool.exe");
    EXPECT_EQ(WinToHost("C:/a//b\\\\c/"), drive + "/a/b/c");
    EXPECT_EQ(WinToHost("C:\\a\\.\\b\\..\\c"), drive + "/a/c");
    // ".." never climbs above the drive root, so it cannot leave the prefix.
    EXPECT_EQ(WinToHost("C:\\..\\..\\..\\etc\\passwd"), drive + "/etc/passwd");
    EXPECT_EQ(WinToHost("C:\\a\\..\\..\\b"), drive + "/b");
    EXPECT_EQ(WinToHost("Z:\\usr\\bin"), "/usr/bin");
    EXPECT_EQ(WinToHost("Z:\\..\\tmp"), "/tmp");
}

TEST_F(PathsTest, ExistingComponentsAreFoundWithoutRegardToCase) {
    fs::create_directories(drive + "/Windows/System32");
    qeltest::WriteFile(drive + "/Windows/System32/foo.dll", "x");
    EXPECT_EQ(WinToHost("C:\\WINDOWS\\system32\\FOO.DLL"), drive + "/Windows/System32/foo.dll");
    // Components after a missing one keep their case.
    EXPECT_EQ(WinToHost("c:\\windows\\New Folder\\Sub"), drive + "/Windows/New Folder/Sub");
    // Exact match wins; otherwise the first in sorted order.
    fs::create_directories(drive + "/data/abc");
    fs::create_directories(drive + "/data/aBc");
    fs::create_directories(drive + "/data/ABC");
    EXPECT_EQ(WinToHost("C:\\data\\aBc"), drive + "/data/aBc");
    EXPECT_EQ(WinToHost("C:\\data\\Abc"), drive + "/data/ABC");
    // Letters beyond ASCII fold as well.
    fs::create_directories(drive + "/Übung");
    EXPECT_EQ(WinToHost("C:\\übung"), drive + "/Übung");
}

TEST_F(PathsTest, MalformedPathsAndMissingDrivesAreRefused) {
    for (const char* bad : {"C:\\a<b", "C:\\a>b", "C:\\a\"b", "C:\\a|b", "C:\\a?b", "C:\\a*b",
                            "C:\\dir\\x:y", "C:\\a\tb", "", "\\\\server", "\\\\server\\",
                            "\\\\?\\C:\\x", "\\\\.\\pipe", "1:\\x", "C:\\NUL", "C:\\dir\\con.txt",
                            "C:\\Aux \\x", "C:\\lpt1", "C:\\COM9.log.txt", "C:\\prn.", "\\\\server\\nul"}) {
        EXPECT_THROW(WinToHost(bad), EPathError) << bad;
    }
    // Names that merely start like a device are names like any other.
    for (const char* good : {"console", "nul2", "com0", "lpt10", "auxiliary.txt", "x.nul"})
        EXPECT_EQ(WinToHost(std::string("C:\\") + good), drive + "/" + good) << good;
    std::string bell = std::string("C:\\a") + char(7);
    EXPECT_THROW(WinToHost(bell), EPathError);
    try {
        WinToHost("D:\\data");
        FAIL() << "no link for D:";
    } catch (const EPathError& e) {
        EXPECT_NE(std::string(e.what()).find("D:"), std::string::npos) << e.what();
    }
    // A dangling drive link still names its folder (the caller's file call then fails there).
    fs::create_symlink(tmp + "/nowhere", root + "/dosdevices/e:");
    EXPECT_EQ(WinToHost("E:\\x"), tmp + "/nowhere/x");
}

TEST_F(PathsTest, UncPathsGoThroughTheShareLinks) {
    fs::create_directories(tmp + "/export/pkgs");
    fs::create_directories(root + "/dosdevices/unc/Server1");
    fs::create_symlink(tmp + "/export", root + "/dosdevices/unc/Server1/Share");
    EXPECT_EQ(WinToHost("\\\\server1\\share\\PKGS\\a.pak.exe"), tmp + "/export/pkgs/a.pak.exe");
    EXPECT_EQ(WinToHost("//SERVER1/SHARE"), tmp + "/export");
    EXPECT_EQ(WinToHost("\\\\server1\\share\\..\\..\\x"), tmp + "/export/x");
    EXPECT_THROW(WinToHost("\\\\server1\\other\\x"), EPathError);
    EXPECT_THROW(WinToHost("\\\\server2\\share\\x"), EPathError);
    EXPECT_EQ(ExpandWinPath("\\\\server1/share/a/../b"), "\\\\server1\\share\\b");
    // Written with "/" throughout, it is a host path.
    EXPECT_EQ(ExpandWinPath("//server1/share"), "Z:\\server1\\share");
}

TEST_F(PathsTest, HostToWindowsTakesTheLongestDriveTarget) {
    EXPECT_EQ(HostToWin(drive), "C:\\");
    EXPECT_EQ(HostToWin(drive + "/Program Files/x.exe"), "C:\\Program Files\\x.exe");
    EXPECT_EQ(HostToWin(root + "/drive_c/a/../b/"), "C:\\b");
    EXPECT_EQ(HostToWin("/usr/bin/ls"), "Z:\\usr\\bin\\ls");
    EXPECT_EQ(HostToWin("/"), "Z:\\");
    // A sibling whose name merely starts like the drive folder is not on C:.
    EXPECT_EQ(HostToWin(root + "/drive_cx").substr(0, 2), "Z:");
    // Reached through another link to the same folder.
    fs::create_symlink(drive, tmp + "/alias");
    EXPECT_EQ(HostToWin(tmp + "/alias/Windows"), "C:\\Windows");
    // A host name that no Windows path can express.
    EXPECT_THROW(HostToWin(drive + "/a\\b"), EPathError);
    EXPECT_THROW(HostToWin(drive + "/what?"), EPathError);
    EXPECT_THROW(HostToWin(drive + "/dir/nul.txt"), EPathError);
    // Without the z: link, paths outside every drive have no Windows form.
    fs::remove(root + "/dosdevices/z:");
    EXPECT_THROW(HostToWin("/usr/bin"), EPathError);
    // Round trip.
    fs::create_directories(drive + "/Users/Public");
    EXPECT_EQ(WinToHost(HostToWin(drive + "/Users/Public")), drive + "/Users/Public");
}

TEST_F(PathsTest, RelativePathsFollowTheCurrentFolder) {
    fs::create_directories(drive + "/Work/Sub");
    ASSERT_TRUE(SetCurrentWinDir("c:\\work"));
    EXPECT_EQ(GetCurrentWinDir(), "C:\\work");
    EXPECT_EQ(WinToHost("Sub\\f.txt"), drive + "/Work/Sub/f.txt");
    EXPECT_EQ(WinToHost("..\\..\\..\\x"), drive + "/x");
    EXPECT_EQ(WinToHost("\\Windows"), drive + "/Windows");
    EXPECT_EQ(WinToHost("C:file"), drive + "/Work/file");
    EXPECT_EQ(ExpandWinPath(".\\Sub\\..\\g"), "C:\\work\\g");
    // The host folder followed.
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    EXPECT_EQ(HostToWin(buf), "C:\\Work");
    EXPECT_FALSE(SetCurrentWinDir("C:\\NoSuchFolder"));
    EXPECT_EQ(GetCurrentWinDir(), "C:\\work");
    ASSERT_TRUE(SetCurrentWinDir(tmp));
    EXPECT_EQ(GetCurrentWinDir(), HostToWin(tmp));
    EXPECT_EQ(ToHostPath("Z:\\etc"), "/etc");
    EXPECT_EQ(ToHostPath("/any/host/path"), "/any/host/path");
}

TEST_F(PathsTest, PrefixRootComesFromTheEnvironment) {
    EXPECT_EQ(PrefixRoot(), root);
    setenv("QEL_ROOT", (root + "/./x/../").c_str(), 1);
    EXPECT_EQ(PrefixRoot(), root);
    unsetenv("QEL_ROOT");
    EXPECT_EQ(PrefixRoot(), std::string(getenv("HOME")) + "/.qel");
    setenv("QEL_ROOT", root.c_str(), 1);
}

}  // namespace

namespace {

TEST_F(PathsTest, EntryArgumentsWrittenAsHostPathsBecomeWindowsPaths) {
    fs::create_directories(drive + "/Pkgs");
    // Whole arguments: a second "/" or an existing file or folder.
    EXPECT_EQ(ConvertEntryArgument(drive + "/Pkgs/Editor.pak.exe"), "C:\\Pkgs\\Editor.pak.exe");
    EXPECT_EQ(ConvertEntryArgument("/tmp"), "Z:\\tmp");
    EXPECT_EQ(ConvertEntryArgument("/"), "/");  // a lone "/" stays an (invalid) switch
    // Switches stay switches; only a value starting with "/" is converted.
    EXPECT_EQ(ConvertEntryArgument("/NoVCLCheck"), "/NoVCLCheck");
    EXPECT_EQ(ConvertEntryArgument("-hd"), "-hd");
    EXPECT_EQ(ConvertEntryArgument("/Update:Editor.pak.exe"), "/Update:Editor.pak.exe");
    EXPECT_EQ(ConvertEntryArgument("/TargetDir:" + drive + "/Program Files/Ed"),
              "/TargetDir:C:\\Program Files\\Ed");
    EXPECT_EQ(ConvertEntryArgument("-LinkDir:/usr/share"), "-LinkDir:Z:\\usr\\share");
    // Linked files.
    EXPECT_EQ(ConvertEntryArgument("#" + drive + "/Pkgs/args.txt"), "#C:\\Pkgs\\args.txt");
    EXPECT_EQ(ConvertEntryArgument("#args.txt"), "#args.txt");
    // Windows paths and plain words are left alone.
    EXPECT_EQ(ConvertEntryArgument("C:\\Pkgs\\a.pak.exe"), "C:\\Pkgs\\a.pak.exe");
    EXPECT_EQ(ConvertEntryArgument("Editor"), "Editor");
    EXPECT_EQ(ConvertEntryArgument(""), "");
    // A host path that has no Windows form stays a host path rather than being mangled.
    EXPECT_EQ(ConvertEntryArgument("/URL:http://server/x"), "/URL:http://server/x");
    EXPECT_EQ(ConvertEntryArgument("/opt/a:b"), "/opt/a:b");
}

TEST_F(PathsTest, OwnProgramPathKeepsTheLinkItWasStartedBy) {
    fs::create_directories(drive + "/Windows");
    std::string exe = qeltest::BinDir() + "/qel";
    fs::create_symlink(exe, drive + "/Windows/QELInstaller.exe");
    EXPECT_EQ(OwnProgramWinPath(drive + "/Windows/QELInstaller.exe"), "C:\\Windows\\QELInstaller.exe");
    EXPECT_EQ(OwnProgramWinPath(drive + "/Windows/../Windows/QELInstaller.exe"),
              "C:\\Windows\\QELInstaller.exe");
    ASSERT_TRUE(SetCurrentWinDir(drive + "/Windows"));
    EXPECT_EQ(OwnProgramWinPath("./QELInstaller.exe"), "C:\\Windows\\QELInstaller.exe");
    EXPECT_EQ(OwnProgramWinPath("C:\\Windows\\QELInstaller.exe"), "C:\\Windows\\QELInstaller.exe");
    // Found through PATH.
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (drive + "/Windows").c_str(), 1);
    EXPECT_EQ(OwnProgramWinPath("QELInstaller.exe"), "C:\\Windows\\QELInstaller.exe");
    setenv("PATH", oldPath.c_str(), 1);
    // Nothing usable: the running program itself.
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(OwnProgramWinPath(""), HostToWin(std::string(buf, size_t(n))));
}

}  // namespace
