// Installed programs run: a file whose content starts as a Linux program (an ELF header or a "#!"
// line) is executable after QELInstaller put it in place, and again after QELUninstaller restored
// it from a backup; other files are not.
#include <sys/stat.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class InstalledPrograms : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
        target = root + "/drive_c/Programme/Tools";
    }

    // Packs the files (name -> content) as package "Tools", each to the target folder.
    std::string Pack(const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string src = qeltest::MakeTempDir();
        std::string mask = "[General]\nName=Tools\nTargetDir=%PD%Tools\n[Extended]\nDoSleep=0\n[FilesToCopy]\nCount=" +
                           std::to_string(files.size()) + "\n";
        for (size_t i = 0; i < files.size(); ++i) {
            qeltest::WriteFile(src + "/" + files[i].first, files[i].second);
            const std::string n = std::to_string(i);
            mask += "Target" + n + "=" + files[i].first + "\nSource" + n + "=" + files[i].first + "\n";
        }
        qeltest::WriteFile(src + "/Tools.ini", mask);
        const std::string out = src + "/Tools.pak.exe";
        auto r = qeltest::Run("qel", {"pack", src + "/Tools.ini", "-o", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    static bool Executable(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) && (st.st_mode & S_IXOTH);
    }

    std::string target;
};

const std::string kScript = "#!/bin/sh\necho \"Skript läuft $1\"\n";

TEST_F(InstalledPrograms, ProgramsAreExecutableAfterInstallAndRun) {
    const std::string elf = qeltest::ReadFile("/bin/true");
    ASSERT_EQ(elf.substr(0, 4), "\x7f" "ELF");
    const std::string pkg = Pack({{"tool.sh", kScript},
                                  {"true", elf},
                                  {"liesmich.txt", "#! kein Programm, nur Text? Doch: beginnt mit #!\n"},
                                  {"notiz.txt", "# eine Notiz\n"},
                                  {"leer.dat", ""},
                                  {"elf.txt", "ELF\x7f"}});
    auto r = qeltest::Run("QELInstaller", {pkg, "/TargetDir:C:\\Programme\\Tools", "/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;

    const struct {
        const char* name;
        bool executable;
    } cases[] = {{"tool.sh", true},    {"true", true},     {"liesmich.txt", true},
                 {"notiz.txt", false}, {"leer.dat", false}, {"elf.txt", false}};
    for (const auto& c : cases) EXPECT_EQ(Executable(target + "/" + c.name), c.executable) << c.name;

    // They run as they are.
    r = qeltest::Run(target + "/tool.sh", {"eins"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Skript läuft eins\n");
    EXPECT_EQ(qeltest::Run(target + "/true", {}).status, 0);
}

TEST_F(InstalledPrograms, RestoredBackupOfAProgramIsExecutable) {
    // The user's own script, without execute bits, is replaced with a backup and put back by the
    // uninstaller: it runs afterwards.
    fs::create_directories(target);
    qeltest::WriteFile(target + "/tool.sh", "#!/bin/sh\necho \"alt $1\"\n");
    ::chmod((target + "/tool.sh").c_str(), 0644);
    auto r = qeltest::Run("QELInstaller", {Pack({{"tool.sh", kScript}}), "/TargetDir:C:\\Programme\\Tools",
                                            "/Backup:Yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(Executable(target + "/tool.sh"));

    r = qeltest::Run("QELUninstaller", {"C:\\Programme\\Tools\\Tools.ui.info", "/AutoUninstall"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(qeltest::ReadFile(target + "/tool.sh"), "#!/bin/sh\necho \"alt $1\"\n");
    EXPECT_TRUE(Executable(target + "/tool.sh"));
    r = qeltest::Run(target + "/tool.sh", {"zwei"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "alt zwei\n");
}

}  // namespace
