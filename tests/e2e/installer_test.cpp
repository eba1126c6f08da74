// QELInstaller as a script runs it, with the console front-end: the missing-package box and its
// switch, the start without the manager window, answers from a rule file and the unattended rule,
// host paths on the command line, the installer's path in the registry, and the update search
// mode (the manager, or the library's update stub opened through the shell).
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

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
    EXPECT_EQ(r.err, "[QEL Package-Manager]\n  Buttons: \n-> cancel (unattended)\n");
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
    EXPECT_EQ(r.err, "[QEL Package-Manager]\n  Buttons: \n-> ok (QEL_ANSWERS)\n");

    r = Inst({"Z:\\fehlt\\Zweites.pak.exe"}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "Zweites.pak.exe konnte nicht gefunden werden.")) << r.err;
    EXPECT_TRUE(Has(r.err, "\n-> OK (unattended)\n")) << r.err;
}

TEST_F(Installer, UpdateSearchRecordsTheInstallerAndShowsTheManager) {
    auto r = Inst({"/Update:Editor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "[QEL Package-Manager]\n  Buttons: \n-> cancel (unattended)\n");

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
    std::string ran;
    for (int i = 0; i < 200 && ran.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (qeltest::Exists(marker)) ran = qeltest::ReadFile(marker);
    }
    EXPECT_EQ(ran, "gestartet 0\n");  // opened without parameters

    // A stub that cannot be started: nothing runs, the status says so.
    qeltest::WriteFile(stub, "kein Programm");
    fs::remove(marker);
    r = Inst({"/Update:PackedQELUpdate.exe", "/FastSearch"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "");

    // Without FastSearch no local search is made: the manager takes over.
    r = Inst({"/Update:CommonQELTools"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.err, "[QEL Package-Manager]")) << r.err;
}

}  // namespace
