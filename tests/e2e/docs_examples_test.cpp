// The guides' worked examples: every file a guide shows under an "example:" mark is the file in
// docs/examples, and the examples pack, install, update and uninstall as the guides say.
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Each test starts on a scratch prefix that `qel prefix init` has set up; a fatal failure in SetUp
// makes gtest skip the test body.
class DocsExamples : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
    }
    // Example("notes/Notes.ini") gives SourceDir()/docs/examples/notes/Notes.ini.
    std::string Example(const std::string& name) const { return qeltest::SourceDir() + "/docs/examples/" + name; }
    // A failed query is recorded with key, value and stderr, but its output is still returned, so
    // the caller's find check also runs and fails.
    std::string Query(const std::string& key, const std::string& value) {
        auto r = qeltest::Run("qel", {"reg", "query", key, "/v", value});
        EXPECT_EQ(r.status, 0) << key << " " << value << "\n" << r.err;
        return r.out;
    }
};

TEST_F(DocsExamples, GuidesShowTheExampleFilesAsTheyAre) {
    int shown = 0;
    for (const char* guide : {"docs/packages.md", "docs/administration.md"}) {
        const std::string text = qeltest::ReadFile(qeltest::SourceDir() + "/" + guide);
        // <!-- example: PATH --> followed by a fenced block holding the file.
        const std::regex mark(R"(<!-- example: (\S+) -->\n```[a-z]*\n([\s\S]*?)```)");
        // Group 1 is the file's path, relative to the source folder; group 2 is the block's text
        // up to the first closing fence, lazily matched. So "```ini\n[A]\n```" yields "[A]\n", and
        // the file must end with that newline to compare equal.
        for (std::sregex_iterator it(text.begin(), text.end(), mark), end; it != end; ++it, ++shown)
            EXPECT_EQ((*it)[2].str(), qeltest::ReadFile(qeltest::SourceDir() + "/" + (*it)[1].str()))
                << guide << ": " << (*it)[1].str();
    }
    // With no marks found, nothing is compared; this bound makes lost or misspelt marks fail the
    // test.
    EXPECT_GE(shown, 2);
}

TEST_F(DocsExamples, NotesPackageInstallsUpdatesAndUninstalls) {
    const std::string pkg = tmp + "/Notes.pak.exe", upd = tmp + "/Notes_Update.pak.exe";
    ASSERT_EQ(qeltest::Run("qel", {"pack", Example("notes/Notes.ini"), "-o", pkg}).status, 0);
    ASSERT_EQ(qeltest::Run("qel", {"pack", Example("notes/Notes_Update.ini"), "-o", upd}).status, 0);
    auto info = qeltest::Run("qel", {"info", pkg});
    // The three lines must appear together and in this order in the info output.
    EXPECT_NE(info.out.find("Name: Notes\nRealPackageName: Notizen\nVersion: 1.0.0.0\n"), std::string::npos) << info.out;

    // The update package needs an installed version first.
    EXPECT_EQ(qeltest::Run("QELInstaller", {upd, "/AutoUpdate"}).status, 2);

    // The switches set both folders, so no folder dialog comes up; the paths below are the host
    // side of C:.
    auto r = qeltest::Run("QELInstaller", {pkg, "/TargetDir:C:\\Programme\\Notes", "/LinkDir:C:\\Startmenü\\Notizen"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string dir = root + "/drive_c/Programme/Notes";
    qeltest::WriteFile(tmp + "/a.notiz", "Milch kaufen\n");
    // The installed script is run straight from the host; its stdout shows which version of the
    // program is installed.
    r = qeltest::Run(dir + "/notes.sh", {tmp + "/a.notiz"});
    EXPECT_EQ(r.out, "Milch kaufen\n");
    EXPECT_TRUE(qeltest::Exists(root + "/drive_c/Startmenü/Notizen/Notizen.lnk"));
    EXPECT_NE(Query("HKCU\\Software\\Notes", "Ordner").find("C:\\Programme\\Notes"), std::string::npos);
    EXPECT_NE(qeltest::Run("qel", {"reg", "query", "HKCR\\.notiz"}).out.find("QEL..notiz."), std::string::npos);
    EXPECT_NE(Query("HKLM\\Software\\QEL\\RegisteredPackages\\Notes", "Real PackageName").find("Notizen"),
              std::string::npos);

    // The update replaces the program, keeps the read-me the user changed, records 1.1.0.0.
    qeltest::WriteFile(dir + "/liesmich.txt", "meine Notizen\n");
    // A registered Notes now exists, so the update package is accepted where it failed with status
    // 2 before.
    r = qeltest::Run("QELInstaller", {upd, "/AutoUpdate"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::Run(dir + "/notes.sh", {tmp + "/a.notiz"}).out, "== Notiz ==\nMilch kaufen\n");
    EXPECT_EQ(qeltest::ReadFile(dir + "/liesmich.txt"), "meine Notizen\n");
    EXPECT_NE(Query("HKLM\\Software\\QEL\\RegisteredPackages\\Notes", "Version").find("1.1.0.0"), std::string::npos);

    r = qeltest::Run("QELUninstaller", {"C:\\Programme\\Notes\\Notes.ui.info", "/AutoUninstall"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qeltest::Exists(dir + "/notes.sh"));
    // A non-zero status shows the whole HKCU key is gone, not just its values.
    EXPECT_NE(qeltest::Run("qel", {"reg", "query", "HKCU\\Software\\Notes"}).status, 0);
}

TEST_F(DocsExamples, AnswerRulesChooseTheFolders) {
    const std::string pkg = tmp + "/Notes.pak.exe";
    ASSERT_EQ(qeltest::Run("qel", {"pack", Example("notes/Notes.ini"), "-o", pkg}).status, 0);
    // The rule file shipped with the docs answers the dialogs instead of command-line switches.
    auto r = qeltest::Run("QELInstaller", {pkg}, {"QEL_ANSWERS=" + Example("admin/answers.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Stderr logs each answered dialog with its answer and the variable that supplied it.
    EXPECT_NE(r.err.find("-> ok;Edit1=Notizen (QEL_ANSWERS)"), std::string::npos) << r.err;
    EXPECT_TRUE(qeltest::Exists(root + "/drive_c/Programme/Notes/notes.sh"));
    EXPECT_NE(Query("HKLM\\Software\\QEL\\RegisteredPackages\\Notes", "LinkPath").find("\\Programs\\Notizen"),
              std::string::npos);
}

}  // namespace
