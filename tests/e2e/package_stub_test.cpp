// A package file run directly: its default stub finds the installer through QEL_INSTALLER, the
// prefix's C:\Windows\QELInstaller.exe or PATH, in that order, and says what is missing when
// there is none.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class PackageStub : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        const std::string src = tmp + "/src";
        fs::create_directories(src);
        qeltest::WriteFile(src + "/a.txt", "A\n");
        qeltest::WriteFile(src + "/Stub.ini",
                           "[General]\nName=Stub\nTargetDir=C:\\Programme\\Stub\nTargetDirCanBeChanged=0\n"
                           "LinkDirCanBeChanged=0\n[Extended]\nDoSleep=0\n[FilesToCopy]\nCount=1\nTarget0=a.txt\n"
                           "Source0=a.txt\n");
        package = tmp + "/Stub.pak.exe";
        auto r = qeltest::Run("qel", {"pack", src + "/Stub.ini", "-o", package});
        ASSERT_EQ(r.status, 0) << r.err;
        // A stand-in installer on a PATH of its own: it writes down that it was started.
        fs::create_directories(tmp + "/path");
        qeltest::WriteFile(tmp + "/path/QELInstaller", "#!/bin/sh\necho \"$0 $1\" > '" + tmp + "/started'\n");
        ::chmod((tmp + "/path/QELInstaller").c_str(), 0755);
    }

    // Runs the package by itself, with a PATH holding only the system's folders (and `extraPath`).
    qeltest::RunResult RunPackage(const std::string& extraPath, const std::vector<std::string>& env = {}) {
        std::vector<std::string> args = {"-u", "QEL_INSTALLER", "PATH=" + extraPath + "/usr/bin:/bin", "QEL_UI=console"};
        args.insert(args.end(), env.begin(), env.end());
        args.push_back(package);
        return qeltest::Run("/usr/bin/env", args);
    }

    std::string package;
};

TEST_F(PackageStub, PrefixInstallerIsFoundWithoutPath) {
    ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
    // The prefix's installer comes before one on PATH.
    auto r = RunPackage(tmp + "/path:");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(root + "/drive_c/Programme/Stub/a.txt"), "A\n");
    EXPECT_FALSE(qeltest::Exists(tmp + "/started"));
}

TEST_F(PackageStub, InstallerVariableComesFirstThenPath) {
    ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
    auto r = RunPackage("", {"QEL_INSTALLER=" + tmp + "/path/QELInstaller"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(tmp + "/started"), tmp + "/path/QELInstaller " + package + "\n");
    EXPECT_FALSE(qeltest::Exists(root + "/drive_c/Programme/Stub/a.txt"));

    // Without the prefix's installer, PATH.
    fs::remove(tmp + "/started");
    fs::remove(root + "/drive_c/Windows/QELInstaller.exe");
    r = RunPackage(tmp + "/path:");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(tmp + "/started"), tmp + "/path/QELInstaller " + package + "\n");
}

TEST_F(PackageStub, NoInstallerSaysWhatIsMissing) {
    // No installer in the prefix, nothing on PATH: one line naming the three places, status 127.
    fs::remove(root + "/drive_c/Windows/QELInstaller.exe");
    auto r = RunPackage("");
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("QEL_INSTALLER ist nicht gesetzt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(root + "/drive_c/Windows/QELInstaller.exe fehlt (qel prefix init"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("nicht im PATH"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // A variable naming no program: said so.
    r = RunPackage("", {"QEL_INSTALLER=" + tmp + "/nothing"});
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("QEL_INSTALLER nennt " + tmp + "/nothing"), std::string::npos) << r.err;
}

}  // namespace
