// SelfUpdate as the installer writes it out (from its packed copy) into a folder of its own, with
// no library beside it, run on a list file of package paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "manager/UpdatePlan.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/QELTools_Crc.h"

namespace {

// Each test gets a fresh folder holding only the unpacked program. Packages are shell scripts
// placed at the host paths that their Windows paths map to.
class SelfUpdateTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::EnsurePrefix();
        // An empty folder holding only the written-out program.
        dir = tmp + "/installdir";
        std::filesystem::create_directories(dir);
        exe = dir + "/SelfUpdate.exe";
        qel::SaveCompFile(qel::PackedSelfUpdate, qel::PackedSelfUpdateSize - 1, exe, true);
        // perm_options::add keeps the mode SaveCompFile left and adds the owner's read, write and
        // execute bits, so the written file can be started.
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        // All packages append to this one log, so its content shows which packages ran and in what
        // order.
        log = root + "/drive_c/log.txt";
    }
    // A "package" that appends its name to the log; `before` runs first.
    std::string Package(const std::string& winPath, const std::string& name, const std::string& before = "") {
        // The script is created where the Windows path lands on the host, so SelfUpdate finds it
        // by the Windows path that is returned and listed.
        const std::string host = platform::WinToHost(winPath);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        qeltest::WriteFile(host, "#!/bin/sh\n" + before + "echo " + name + " >> '" + log + "'\n");
        return winPath;
    }
    std::string dir, exe, log;
};

TEST_F(SelfUpdateTest, RunsEachListedPackageAfterThePreviousEndedAndReportsTheOnesThatDoNotStart) {
    // Only one file was written, so the first directory entry must be the program itself.
    EXPECT_EQ(std::filesystem::directory_iterator(dir)->path().filename(), "SelfUpdate.exe");
    // The first package touches started once it runs, and creating release ends its wait loop.
    const std::string started = root + "/drive_c/one-started", release = root + "/drive_c/release";
    // The first package waits until the test releases it; the second must not start before.
    std::string lines = Package("C:\\Päckchen\\one.pak.exe", "one",
                                "touch '" + started + "'\nwhile [ ! -e '" + release + "' ]; do sleep 0.02; done\n") +
                        "\r\n" + "C:\\fehlt\\missing.pak.exe\r\n\r\n" + Package("C:\\two.pak.exe", "two") + "\r\n";
    // The list is stored in CP1252, so the umlaut in Päckchen must be decoded from that code page
    // for the first package to be found. The missing path and an empty line sit between the two
    // packages.
    qeltest::WriteFile(root + "/drive_c/Windows/Temp/SelfUpdate.cfg", platform::Utf8ToCp1252(lines));

    // std::launch::async runs the program on its own thread, so this thread can watch the first
    // package and release it meanwhile.
    auto run = std::async(std::launch::async,
                          [&] { return qeltest::Run(exe, {"C:\\Windows\\Temp\\SelfUpdate.cfg"}); });
    ASSERT_TRUE(qeltest::WaitUntil([&] { return qeltest::Exists(started); }));
    // The first package writes to the log only after its wait, so an existing log here could only
    // come from the second package.
    EXPECT_FALSE(qeltest::Exists(log)) << "the second package started while the first ran";
    qeltest::WriteFile(release, "");
    // get blocks until SelfUpdate has exited, which is after the second package has run.
    qeltest::RunResult r = run.get();

    EXPECT_EQ(qeltest::ReadFile(log), "one\ntwo\n");
    EXPECT_NE(r.err.find("[Fehler] Fehler beim Ausführen von C:\\fehlt\\missing.pak.exe\n"
                         "Starten Sie das Programm bitte manuell."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 2);
}

TEST_F(SelfUpdateTest, ErrorBoxOnTheDesktopWithADisplayElseOnTheConsole) {
    // A stand-in zenity first on the PATH notes its arguments, one per NUL.
    const std::string bin = tmp + "/bin", args = tmp + "/zenity-args";
    std::filesystem::create_directories(bin);
    // The > redirect overwrites the file, and the file is removed before each pass, so a pass that
    // never calls zenity leaves no file behind.
    qeltest::WriteFile(bin + "/zenity", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + args + "'\n");
    std::filesystem::permissions(bin + "/zenity", std::filesystem::perms::owner_all);
    qeltest::WriteFile(root + "/drive_c/Windows/Temp/SelfUpdate.cfg", "C:\\fehlt.pak.exe\r\n");
    const std::string text = "Fehler beim Ausführen von C:\\fehlt.pak.exe\nStarten Sie das Programm bitte manuell.";
    for (const char* display : {":99", ""}) {
        std::filesystem::remove(args);
        // WAYLAND_DISPLAY and QEL_UI are cleared so the host session cannot change the outcome.
        // The bin folder goes first on PATH so its zenity is the one found.
        qeltest::RunResult r = qeltest::Run(exe, {"C:\\Windows\\Temp\\SelfUpdate.cfg"},
                                            {"DISPLAY=" + std::string(display), "WAYLAND_DISPLAY=", "QEL_UI=",
                                             "PATH=" + bin + ":" + std::getenv("PATH")});
        EXPECT_EQ(r.status, 2) << display;
        if (*display) {
            EXPECT_EQ(qeltest::ReadFile(args),
                      std::string("--error\0--no-markup\0--title=Fehler\0--text=", 42) + text + std::string("\0", 1));
            EXPECT_EQ(r.err.find("[Fehler]"), std::string::npos) << r.err;
        } else {
            EXPECT_FALSE(qeltest::Exists(args));
            // Without a display zenity is never run, and the same text goes to stderr behind the
            // [Fehler] prefix.
            EXPECT_NE(r.err.find("[Fehler] " + text), std::string::npos) << r.err;
        }
    }
}

TEST_F(SelfUpdateTest, EndsAtOnceWithoutAList) {
    // With no list path the program ends with status 0 and writes nothing to stderr.
    qeltest::RunResult r = qeltest::Run(exe, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(SelfUpdateTest, StatusFollowsTheInstallersItRan) {
    struct Case {
        std::vector<int> codes;
        int status;
    };
    // Each script exits with its code. The expected status is the highest code in the case, which
    // here is also the last one; for example, {1, 2} gives 2.
    for (const Case& c : {Case{{0, 0}, 0}, Case{{0, 1}, 1}, Case{{1, 2}, 2}}) {
        std::string lines;
        for (size_t i = 0; i < c.codes.size(); ++i) {
            const std::string name = "p" + std::to_string(i) + ".pak.exe";
            // The scripts p0 and p1 are overwritten in each case, and the list is rewritten so it
            // names only this case's scripts.
            qeltest::WriteFile(root + "/drive_c/" + name, "#!/bin/sh\nexit " + std::to_string(c.codes[i]) + "\n");
            lines += "C:\\" + name + "\r\n";
        }
        qeltest::WriteFile(root + "/drive_c/Windows/Temp/SelfUpdate.cfg", lines);
        EXPECT_EQ(qeltest::Run(exe, {"C:\\Windows\\Temp\\SelfUpdate.cfg"}).status, c.status);
    }
}

}  // namespace
