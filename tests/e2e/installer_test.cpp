// QELInstaller as a script runs it, with the console front-end: the missing-package box and its
// switch, the start without the manager window, answers from a rule file and the unattended rule,
// host paths on the command line, the installer's path in the registry, and the update search
// mode (the manager, or the library's update stub opened through the shell).
#include <sys/stat.h>

#include <filesystem>

#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class Installer : public qeltest::ScratchPrefix {
protected:
    qeltest::RunResult Inst(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return qeltest::Run("QELInstaller", args, env);
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

const char* const MissingBoxEnd =
    " konnte nicht gefunden werden.\n"
    "Doppelklicken Sie auf ein Install-Package, um dieses zu installieren. Diese haben überlicherweise die "
    "Dateiform <Dateiname>.pak.exe. Wählen Sie anschließend \"Ja\".\n"
    "  Buttons: OK\n";

TEST_F(Installer, MissingPackageShowsTheBoxAndEndsWithStatusTwo) {
    auto r = Inst({"Z:\\no\\such\\Editor.pak.exe"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, std::string("[Fehler] Die übergebene Datei Z:\\no\\such\\Editor.pak.exe") + MissingBoxEnd +
                         "-> OK (unattended)\n");
    EXPECT_EQ(r.out, "");

    // With apnf nothing is shown; the status stays the failure's.
    r = Inst({"Z:\\no\\such\\Editor.pak.exe", "/apnf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    // A host path on the command line reaches the program as a Windows path; words after the
    // package belong to its name.
    r = Inst({"/no/such/Mein", "Editor.pak.exe"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "[Fehler] Die übergebene Datei Z:\\no\\such\\Mein Editor.pak.exe konnte nicht")) << r.err;
}

TEST_F(Installer, WithoutPackageTheManagerOpensUnlessDontShowAPWindow) {
    auto r = Inst({"/DontShowAPWindow"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    r = Inst({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("[QEL Package-Manager ", 0), 0u) << r.err;
    EXPECT_TRUE(Has(r.err, " - Verfügbare Packages] Die folgenden Programme")) << r.err;
    EXPECT_TRUE(Has(r.err, "\n  Buttons: \n-> cancel (unattended)\n")) << r.err;
}

TEST_F(Installer, RulesAnswerWhatTheyMatchAndTheUnattendedRuleTheRest) {
    std::string rules = tmp + "/answers.txt";
    qeltest::WriteFile(rules,
                       "# Antworten für den Test\n"
                       "^Fehler Die übergebene Datei .*Erstes\\.pak\\.exe => OK\n"
                       "^QEL Package-Manager => ok\n");
    std::vector<std::string> env = {"QEL_ANSWERS=" + rules};

    auto r = Inst({"Z:\\fehlt\\Erstes.pak.exe"}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("[Fehler] Die übergebene Datei Z:\\fehlt\\Erstes.pak.exe") + MissingBoxEnd +
                         "-> OK (QEL_ANSWERS)\n");

    r = Inst({}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("[QEL Package-Manager ", 0), 0u) << r.err;
    EXPECT_TRUE(Has(r.err, "\n  Buttons: \n-> ok (QEL_ANSWERS)\n")) << r.err;

    r = Inst({"Z:\\fehlt\\Zweites.pak.exe"}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "Zweites.pak.exe konnte nicht gefunden werden.")) << r.err;
    EXPECT_TRUE(Has(r.err, "\n-> OK (unattended)\n")) << r.err;
}

TEST_F(Installer, UpdateSearchRecordsTheInstallerAndShowsTheManager) {
    // The manager's automatic update: its lists (the window is shown), the search dialog, and the
    // box for a program that is not installed.
    const std::string notInstalled =
        "[Fehler] Das Programm Editor scheint nicht installiert zu sein und kann deshalb nicht upgedatet werden.\n";
    auto r = Inst({"/Update:Editor"});
    EXPECT_EQ(r.status, 2) << r.err;  // the update ended on the error box
    EXPECT_TRUE(Has(r.err, "[Form8] ListView2\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "[Suchen nach Updates und weiteren Packages]")) << r.err;
    EXPECT_TRUE(Has(r.err, notInstalled)) << r.err;

    // Without the window: no lists, the rest as before.
    r = Inst({"/Update:Editor", "/DontShowAPWindow"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(Has(r.err, "[Form8]")) << r.err;
    EXPECT_TRUE(Has(r.err, notInstalled)) << r.err;

    // The installer's own path, as a Windows path, where the family's programs look for it.
    auto q = qeltest::Run("qel", {"reg", "query", "HKLM\\Software\\QEL", "/v", "InstallerFileName"});
    ASSERT_EQ(q.status, 0) << q.err;
    std::string own = platform::ExpandWinPath(qeltest::BinDir() + "/QELInstaller");
    EXPECT_TRUE(Has(q.out, own)) << q.out << " / " << own;
}

TEST_F(Installer, FastSearchOpensTheLibraryUpdateStubFromTheWindowsFolder) {
    ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
    std::string marker = tmp + "/stub-ran.txt";
    std::string stub = root + "/drive_c/Windows/PackedQELUpdate.exe";
    qeltest::WriteFile(stub, "#!/bin/sh\necho \"gestartet $#\" > '" + marker + "'\n");
    chmod(stub.c_str(), 0755);

    auto r = Inst({"/Update:CommonQELTools", "/FastSearch"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no manager window
    qeltest::WaitUntil([&] { return qeltest::Exists(marker) && !qeltest::ReadFile(marker).empty(); });
    EXPECT_EQ(qeltest::ReadFile(marker), "gestartet 0\n");  // opened without parameters

    // A stub that cannot be started: nothing runs, the status says so.
    qeltest::WriteFile(stub, "kein Programm");
    fs::remove(marker);
    r = Inst({"/Update:PackedQELUpdate.exe", "/FastSearch"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "");

    // Without FastSearch no local search is made: the manager takes over.
    r = Inst({"/Update:CommonQELTools"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.err, "[Form8] ListView2\n")) << r.err;
}

// A real package made with `qel pack` from a small mask.
std::string MakePackage(const std::string& dir, const std::string& name) {
    qeltest::WriteFile(dir + "/a.txt", "Inhalt");
    qeltest::WriteFile(dir + "/" + name + ".ini",
                       "[General]\nName=" + name + "\n[Extended]\nPackageVersion=1.2.0.0\n"
                       "[FilesToCopy]\nCount=1\nSource0=a.txt\nTarget0=a.txt\n");
    std::string out = dir + "/" + name + ".pak.exe";
    auto r = qeltest::Run("qel", {"pack", dir + "/" + name + ".ini", "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

TEST_F(Installer, PackageRunRecordsTheInstallerAndLeavesNoTemporaryMask) {
    std::string pkg = MakePackage(tmp, "Editor");
    auto r = Inst({pkg});
    EXPECT_NE(r.status, 2) << r.err;
    EXPECT_EQ(r.err.find("[Fehler]"), std::string::npos) << r.err;
    auto q = qeltest::Run("qel", {"reg", "query", "HKLM\\Software\\QEL", "/v", "InstallerFileName"});
    EXPECT_TRUE(Has(q.out, platform::ExpandWinPath(qeltest::BinDir() + "/QELInstaller"))) << q.out;
    EXPECT_TRUE(fs::is_empty(root + "/drive_c/Windows/Temp"));
}

TEST_F(Installer, DamagedPackagesEndWithTheirBoxAndStatusTwo) {
    ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
    // Too short to hold a package: the read-failure box, none with age.
    qeltest::WriteFile(tmp + "/Kaputt.pak.exe", "kein Package");
    std::string win = platform::ExpandWinPath(tmp + "/Kaputt.pak.exe");
    auto r = Inst({tmp + "/Kaputt.pak.exe"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "[Fehler] Kann die in dem Package " + win +
                               " gespeicherten Daten und deren Maske nicht einlesen.\n"
                               "Evtl. wurde das Package beschädigt. Fehlermeldung:\n"))
        << r.err;
    r = Inst({tmp + "/Kaputt.pak.exe", "/age"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");

    // One changed byte of the mask: the checksum box, none with acrc32.
    std::string pkg = MakePackage(tmp, "Editor");
    std::string bytes = qeltest::ReadFile(pkg);
    size_t at = bytes.find("PackageVersion=1.2.0.0");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 15] = '7';
    qeltest::WriteFile(pkg, bytes);
    r = Inst({pkg});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "[Fehler] Die CRC-32 Checksumme ist nicht korrekt.")) << r.err;
    r = Inst({pkg, "/acrc32"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
}

TEST_F(Installer, FastSearchInstallsAnUpdatePackageFoundLocally) {
    ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
    // Found in the Windows folder, the update package becomes the run's package (here a damaged
    // one, so the box shows which file the run took).
    qeltest::WriteFile(root + "/drive_c/Windows/Editor_Update.pak.exe", "kaputt");
    auto r = Inst({"/Update:Editor", "/FastSearch"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "Kann die in dem Package C:\\Windows\\Editor_Update.pak.exe gespeicherten Daten")) << r.err;
    EXPECT_FALSE(Has(r.err, "[Suchen nach Updates und weiteren Packages]"));  // no manager
}

}  // namespace
