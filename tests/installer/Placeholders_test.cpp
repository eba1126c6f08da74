// Path placeholders, prefix codes and root key names, with the folders of a scratch prefix.
#include <string>

#include "installer/Placeholders.h"
#include "installer/InstallerWindow.h"
#include "platform/Prefix.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/QELTools.h"

using qel::AppendFolder;
using qel::ExpandRegString2;
using qel::RootKeyToStr;

namespace {

class Placeholders : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix();
    }
    // Expansion with the family paths and folders the tests use.
    std::string X(const std::string& text, const std::string& target = "D:\\Prog", const std::string& link = "E:\\Links") {
        return ExpandRegString2(text, "C:\\QEL\\", "C:\\UD", link, target);
    }
};

}  // namespace

TEST_F(Placeholders, UpperCaseWithBackslashLowerCaseWithout) {
    EXPECT_EQ(X("%T%bin\\tool.exe"), "D:\\Prog\\bin\\tool.exe");
    EXPECT_EQ(X("%t%.ini"), "D:\\Prog.ini");
    EXPECT_EQ(X("%IP%x"), "C:\\QEL\\x");
    EXPECT_EQ(X("%ip%"), "C:\\QEL");
    EXPECT_EQ(X("%UP%x"), "C:\\UD\\x");
    EXPECT_EQ(X("%up%"), "C:\\UD");
    EXPECT_EQ(X("%L%Editor.lnk"), "E:\\Links\\Editor.lnk");
    EXPECT_EQ(X("[%l%]"), "[E:\\Links]");
    // A trailing backslash of the folder is not doubled; an empty folder gives nothing.
    EXPECT_EQ(X("%T%a", "D:\\Prog\\"), "D:\\Prog\\a");
    EXPECT_EQ(X("%T%a", ""), "a");
}

TEST_F(Placeholders, SystemFoldersOfThePrefix) {
    EXPECT_EQ(X("%WD%notepad.exe"), "C:\\Windows\\notepad.exe");
    EXPECT_EQ(X("%wd%"), "C:\\Windows");
    EXPECT_EQ(X("%SD%FOO.DLL"), "C:\\Windows\\System32\\FOO.DLL");
    EXPECT_EQ(X("%sd%"), "C:\\Windows\\System32");
    EXPECT_EQ(X("%TD%x"), "C:\\Windows\\Temp\\x");
    EXPECT_EQ(X("%td%"), "C:\\Windows\\Temp");
    EXPECT_EQ(X("%PD%Editor"), "C:\\Program Files\\Editor");
    EXPECT_EQ(X("%pd%"), "C:\\Program Files");
    // The user's folders, as the shared library finds them.
    EXPECT_EQ(X("%DD%a"), qel::BSA(qel::GetDesktopDir()) + "a");
    EXPECT_EQ(X("%dd%"), qel::BSN(qel::GetDesktopDir()));
    EXPECT_EQ(X("%MD%a"), qel::BSA(qel::GetStartMenuDir()) + "a");
    EXPECT_EQ(X("%GD%a"), qel::BSA(qel::GetProgramGroupDir()) + "a");
    EXPECT_EQ(X("%AD%a"), qel::BSA(qel::GetAutostartDir()) + "a");
    EXPECT_EQ(X("%OD%a"), qel::BSA(qel::GetOwnFilesDir()) + "a");
    EXPECT_NE(qel::GetDesktopDir().find("Desktop"), std::string::npos);
    EXPECT_NE(qel::GetAutostartDir().find("Startup"), std::string::npos);
}

TEST_F(Placeholders, OnlyTheFirstOccurrenceAndCaseMatters) {
    EXPECT_EQ(X("%T%a;%T%b"), "D:\\Prog\\a;%T%b");
    // Upper case is replaced before lower case, each once.
    EXPECT_EQ(X("%t%|%T%|%t%"), "D:\\Prog|D:\\Prog\\|%t%");
    // Mixed case is no placeholder.
    EXPECT_EQ(X("%Ip%%wD%%tD%"), "%Ip%%wD%%tD%");
    EXPECT_EQ(X("no placeholders at all"), "no placeholders at all");
    EXPECT_EQ(X("%T"), "%T");
}

TEST_F(Placeholders, AtMostAThousandCharactersFollowAReplacedPlaceholder) {
    std::string tail(1200, 'x');
    EXPECT_EQ(X("%WD%" + tail), "C:\\Windows\\" + std::string(1000, 'x'));
    // Characters, not bytes: a cut never splits one.
    std::string umlauts;
    for (int i = 0; i < 1200; ++i) umlauts += "ä";
    std::string got = X("pre%T%" + umlauts);
    EXPECT_TRUE(platform::IsValidUtf8(got));
    EXPECT_EQ(platform::Utf8Length(got), 3 + 8 + 1000u);
    // Text before the placeholder is not counted; text without a placeholder is not cut.
    EXPECT_EQ(X(std::string(1500, 'y') + "%T%"), std::string(1500, 'y') + "D:\\Prog\\");
    EXPECT_EQ(X(tail + tail), tail + tail);
    // Every replacement cuts again behind itself.
    std::string s = X("%T%" + std::string(900, 'a') + "%WD%" + std::string(900, 'b'));
    EXPECT_EQ(s, "D:\\Prog\\" + std::string(900, 'a') + "C:\\Windows\\" + std::string(96, 'b'));
}

TEST_F(Placeholders, AFolderHoldingALaterPlaceholderIsExpandedAgain) {
    // The target folder holds %WD% (a later row): expanded by that row.
    EXPECT_EQ(X("%T%x", "%WD%App"), "C:\\Windows\\App\\x");
    // The shortcut folder holds %t%: lower-case forms come after all upper-case ones.
    EXPECT_EQ(X("%L%", "D:\\Prog", "%t%Links"), "D:\\ProgLinks\\");
    // An earlier row is not looked at again.
    EXPECT_EQ(ExpandRegString2("%IP%x", "%T%Q", "", "", "D:\\Prog"), "%T%Q\\x");
}

TEST_F(Placeholders, PrefixCodes) {
    auto A = [](const std::string& text, int code) {
        return AppendFolder("D:\\Prog", "C:\\QEL\\", "C:\\UD", "E:\\Links", text, code);
    };
    EXPECT_EQ(A("bin\\a.exe", 0), "D:\\Prog\\bin\\a.exe");
    EXPECT_EQ(A("a", 1), "C:\\QEL\\a");
    EXPECT_EQ(A("a", 2), "C:\\UD\\a");
    EXPECT_EQ(A("a", 3), "C:\\Windows\\a");
    EXPECT_EQ(A("a", 4), "C:\\Windows\\System32\\a");
    EXPECT_EQ(A("a", 5), "C:\\Windows\\Temp\\a");
    EXPECT_EQ(A("C:\\Already\\absolute.txt", 6), "C:\\Already\\absolute.txt");
    EXPECT_EQ(A("a", 7), qel::BSA(qel::GetDesktopDir()) + "a");
    EXPECT_EQ(A("a", 8), qel::BSA(qel::GetStartMenuDir()) + "a");
    EXPECT_EQ(A("a", 9), qel::BSA(qel::GetProgramGroupDir()) + "a");
    EXPECT_EQ(A("a", 10), "E:\\Links\\a");
    EXPECT_EQ(A("a", 11), "C:\\Program Files\\a");
    EXPECT_EQ(A("a", 12), qel::BSA(qel::GetAutostartDir()) + "a");
    EXPECT_EQ(A("a", 13), qel::BSA(qel::GetOwnFilesDir()) + "a");
    EXPECT_EQ(A("a", 14), "");
    EXPECT_EQ(A("a", -1), "");
    EXPECT_EQ(A("a", 0x7fffffff), "");
}

TEST_F(Placeholders, TheRunUsesItsCurrentFolders) {
    qel::TForm1 form(nullptr);
    delete form.Timer1;
    form.Timer1 = nullptr;
    qel::InstallPath = "C:\\Program Files\\QEL\\";
    qel::UDPath = "C:\\Users\\Data\\";
    form.TargetDir = "C:\\Program Files\\Editor";
    form.LinkDir = "C:\\Links";
    // Expand first, then the prefix, as the run does.
    EXPECT_EQ(form.AppendFolder(form.ExpandRegString("%ip%\\x.dll"), 6), "C:\\Program Files\\QEL\\x.dll");
    EXPECT_EQ(form.AppendFolder(form.ExpandRegString("bin\\%UP%"), 0), "C:\\Program Files\\Editor\\bin\\C:\\Users\\Data\\");
    EXPECT_EQ(form.AppendFolder("Editor.lnk", 10), "C:\\Links\\Editor.lnk");
    // A folder chosen later is seen by later expansions.
    form.TargetDir = "D:\\Other";
    EXPECT_EQ(form.ExpandRegString("%T%a"), "D:\\Other\\a");
    EXPECT_EQ(form.AppendFolder("a", 1), "C:\\Program Files\\QEL\\a");
    EXPECT_EQ(form.AppendFolder("a", 2), "C:\\Users\\Data\\a");
}

TEST(RootKeyNames, PredefinedRootsAndOthers) {
    const char* names[] = {"HKCR", "HKCU", "HKLM", "HKUS", "HKPD", "HKCC", "HKDD"};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(RootKeyToStr(2147483648u + i), names[i]);
    EXPECT_EQ(RootKeyToStr(2147483651u), "HKUS");
    EXPECT_EQ(RootKeyToStr(0), "????");
    EXPECT_EQ(RootKeyToStr(2147483655u), "????");
    EXPECT_EQ(RootKeyToStr(2147483647u), "????");
    // The signed reading of a handle (as a mask's integer gives it) names the same root.
    EXPECT_EQ(RootKeyToStr(uint32_t(int32_t(-2147483647))), "HKCU");
}
