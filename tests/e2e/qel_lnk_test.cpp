// `qel lnk` as a process: the fields of shortcuts written by MakeLink, empty fields, host and
// Windows paths, and files that are no shortcuts.
#include "platform/Classes.h"
#include "platform/FileSystem.h"
#include "platform/Prefix.h"
#include "support/TestSupport.h"
#include "tools/ShellLink.h"

namespace {

// Every test starts with an initialised prefix, so the `C:\` paths that MakeLink, the platform
// calls and `qel lnk` use are placed under `root/drive_c`.
class QelLnk : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix();
    }
    // Puts "lnk" before the given words and runs `qel`.
    qeltest::RunResult Lnk(const std::vector<std::string>& args) {
        std::vector<std::string> a = {"lnk"};
        a.insert(a.end(), args.begin(), args.end());
        return qeltest::Run("qel", a);
    }
};

TEST_F(QelLnk, PrintsEveryFieldOnItsLine) {
    // The arguments are target, link file, working folder, arguments, icon file, icon index, show
    // command, hot key and description, as the expected output below pairs them.
    qel::MakeLink("C:\\Programme\\Editor\\edit.exe", "C:\\Users\\Public\\Desktop\\Editor.lnk", "C:\\Programme\\Editor",
                  "-f \"Neue Datei.txt\"", "C:\\Programme\\Editor\\edit.exe", 3, 7, 0x0345, "Öffnet den Editor");
    auto r = Lnk({"C:\\Users\\Public\\Desktop\\Editor.lnk"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Exactly eight lines in a fixed order; the hot key is printed in hex with four digits.
    EXPECT_EQ(r.out, "Target: C:\\Programme\\Editor\\edit.exe\n"
                     "WorkingDir: C:\\Programme\\Editor\n"
                     "Arguments: -f \"Neue Datei.txt\"\n"
                     "IconFile: C:\\Programme\\Editor\\edit.exe\n"
                     "IconIndex: 3\n"
                     "ShowCmd: 7\n"
                     "HotKey: 0x0345\n"
                     "Description: Öffnet den Editor\n");
    EXPECT_EQ(r.err, "");

    // The same file by its host path; a shortcut with only its target; a line break in a field
    // stays on its line.
    r = Lnk({root + "/drive_c/Users/Public/Desktop/Editor.lnk"});
    EXPECT_EQ(r.status, 0);
    // 37 is the length of the expected Target line including its newline, so only the first line
    // is compared.
    EXPECT_EQ(r.out.substr(0, 37), "Target: C:\\Programme\\Editor\\edit.exe\n");
    // Empty fields still print their line; a show command of -1 reads back as 1, and CR LF in the
    // description is printed as `\x0D\x0A` escapes, so each field stays on one line.
    qel::MakeLink("C:\\x.exe", "C:\\nur.lnk", "", "", "", 0, -1, 0, "zwei\r\nZeilen");
    r = Lnk({"C:\\nur.lnk"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Target: C:\\x.exe\nWorkingDir: \nArguments: \nIconFile: \nIconIndex: 0\nShowCmd: 1\n"
                     "HotKey: 0x0000\nDescription: zwei\\x0D\\x0AZeilen\n");
}

TEST_F(QelLnk, WhatIsNoShortcutIsAnError) {
    // A text file named `.lnk` is refused with status 2, no output and its path in the error.
    platform::WriteFileBytes("C:\\text.lnk", "[InternetShortcut]\r\nURL=http://example.com/\r\n");
    auto r = Lnk({"C:\\text.lnk"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("C:\\text.lnk"), std::string::npos) << r.err;

    // A shortcut cut short.
    qel::MakeLink("C:\\x.exe", "C:\\ok.lnk", "C:\\", "-a", "", 0, -1, 0, "");
    std::string bytes = platform::ReadFileBytes("C:\\ok.lnk");
    // Cutting the last 10 bytes off a valid shortcut must give status 2 and no partial output.
    platform::WriteFileBytes("C:\\kurz.lnk", bytes.substr(0, bytes.size() - 10));
    r = Lnk({"C:\\kurz.lnk"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");

    // A missing file gives status 2; no arguments give status 2 and usage text naming `qel lnk`.
    r = Lnk({"C:\\fehlt.lnk"});
    EXPECT_EQ(r.status, 2);
    r = Lnk({});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("qel lnk"), std::string::npos);
}

}  // namespace
