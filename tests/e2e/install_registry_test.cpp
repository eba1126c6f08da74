// A whole install run as a process, looked at from outside: the registry values it wrote (read
// back with `qel reg query`), a file type that is new and one that existed, and the shortcut
// (read back with `qel lnk`).
#include <filesystem>

#include "platform/Prefix.h"
#include "support/TestSupport.h"
#include "tools/QELTools.h"

namespace fs = std::filesystem;

namespace {

class InstallRegistry : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix();
        src = tmp + "/src";
        qeltest::WriteFile(src + "/edit.exe", "#!/bin/sh\nexit 0\n");
        qeltest::WriteFile(src + "/blob.bin", std::string("\x01\x02\x03", 3));
    }
    qeltest::RunResult Qel(const std::vector<std::string>& args) { return qeltest::Run("qel", args); }
    // Packs the mask and runs the installer on it; returns the installer's result.
    qeltest::RunResult Install(const std::string& mask, const std::vector<std::string>& switches = {}) {
        qeltest::WriteFile(src + "/Editor.ini", mask);
        auto p = Qel({"pack", src + "/Editor.ini", "-o", tmp + "/Editor.pak.exe"});
        EXPECT_EQ(p.status, 0) << p.err;
        // The shortcut folder comes from the switch (the dialog is not shown then).
        std::vector<std::string> args = {tmp + "/Editor.pak.exe", "/LinkDir:%GD%Editor"};
        args.insert(args.end(), switches.begin(), switches.end());
        return qeltest::Run("QELInstaller", args);
    }
    std::string src;
};

const char* const Mask =
    "[General]\nName=Editor\nTargetDir=%PD%Editor\nTargetDirCanBeChanged=0\n"
    "LinkDir=Editor\n"
    "[Extended]\nDoSleep=0\n"
    "[FilesToCopy]\nCount=2\nTarget0=edit.exe\nSource0=edit.exe\n"
    "TargetPreffix1=5\nTarget1=blob.bin\nSource1=blob.bin\n"
    "[Links]\nCount=1\nLNKFile0=Editor.lnk\nLNKFilePreffix0=10\nTarget0=edit.exe\nTargetPreffix0=0\n"
    "WorkingDir0=%t%\nArguments0=--neu\nIconFile0=%T%edit.exe\nIcon-Number0=2\nShowCommand0=3\nHotKey0=1601\n"
    "Description0=Der Editor\n"
    "[Registry-Entries]\nCount=6\n"
    "Key0=\\Software\\QELTest\nName0=Pfad\nType0=0\nValue-Str0=%T%edit.exe\n"
    "Key1=\\Software\\QELTest\nName1=Zahl\nType1=1\nValue-Int1=5\n"
    "Key2=\\Software\\QELTest\nName2=Betrag\nType2=2\nValue-Str2=12,5\n"
    "Key3=\\Software\\QELTest\nName3=Datum\nType3=5\nValue-Str3=01.01.2000\n"
    "Key4=\\Software\\QELTest\nName4=Blob\nType4=10\nValue-Str4=blob.bin\n"
    "RootKey5=2147483650\nKey5=\\Software\\QELTest\nName5=Expand\nType5=8\nValue-Str5=%SystemRoot%\n"
    "[FileExtLinks]\nCount=2\n"
    "Extension0=.qeltxt\nName0=QEL-Text\nCmdName0=open\nCmdDescr0=Öffnen\nCommand0=edit.exe \"%1\"\n"
    "CommandPreffix0=0\nIconFile0=edit.exe,0\nIconFilePreffix0=0\n"
    "Extension1=.txt\nName1=Text\nCmdName1=qeledit\nCmdDescr1=Mit dem Editor\nCommand1=%T%edit.exe \"%1\"\n";

TEST_F(InstallRegistry, ValuesFileTypesAndTheShortcutArriveAsWritten) {
    ASSERT_EQ(Qel({"reg", "add", "HKCR\\.txt", "/ve", "/d", "txtfile"}).status, 0);
    auto r = Install(Mask);
    ASSERT_EQ(r.status, 0) << r.err;

    auto q = Qel({"reg", "query", "HKCU\\Software\\QELTest"});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "HKEY_CURRENT_USER\\Software\\QELTest\n"
                     "    Betrag    REG_BINARY    48E8010000000000\n"  // 12.5 * 10000 = 125000
                     "    Blob    REG_BINARY    010203\n"
                     "    Datum    REG_BINARY    00000000C0D5E140\n"  // 36526.0
                     "    Pfad    REG_SZ    C:\\Program Files\\Editor\\edit.exe\n"
                     "    Zahl    REG_DWORD    0x5\n");
    q = Qel({"reg", "query", "HKLM\\Software\\QELTest", "/v", "Expand"});
    EXPECT_EQ(q.out, "HKEY_LOCAL_MACHINE\\Software\\QELTest\n    Expand    REG_EXPAND_SZ    %SystemRoot%\n");
    EXPECT_FALSE(fs::exists(root + "/drive_c/Windows/Temp/blob.bin"));

    // The new extension has a generated type with icon and command.
    q = Qel({"reg", "query", "HKCR\\.qeltxt", "/ve"});
    const std::string head = "HKEY_CLASSES_ROOT\\.qeltxt\n    (Default)    REG_SZ    QEL..qeltxt.";
    ASSERT_EQ(q.out.substr(0, head.size()), head) << q.out;
    const std::string type = "QEL..qeltxt." + q.out.substr(head.size(), q.out.size() - head.size() - 1);
    q = Qel({"reg", "query", "HKCR\\" + type, "/s"});
    EXPECT_EQ(q.out, "HKEY_CLASSES_ROOT\\" + type + "\n    (Default)    REG_SZ    QEL-Text\n\n" +
                         "HKEY_CLASSES_ROOT\\" + type + "\\DefaultIcon\n" +
                         "    (Default)    REG_SZ    C:\\Program Files\\Editor\\edit.exe,0\n\n" +
                         "HKEY_CLASSES_ROOT\\" + type + "\\shell\n\n" +
                         "HKEY_CLASSES_ROOT\\" + type + "\\shell\\open\n    (Default)    REG_SZ    Öffnen\n\n" +
                         "HKEY_CLASSES_ROOT\\" + type + "\\shell\\open\\command\n" +
                         "    (Default)    REG_SZ    C:\\Program Files\\Editor\\edit.exe \"%1\"\n");
    // The existing one keeps its type and gets the command (its description was empty: it gets one).
    q = Qel({"reg", "query", "HKCR\\.txt", "/ve"});
    EXPECT_EQ(q.out, "HKEY_CLASSES_ROOT\\.txt\n    (Default)    REG_SZ    txtfile\n");
    q = Qel({"reg", "query", "HKCR\\txtfile\\shell\\qeledit\\command", "/ve"});
    EXPECT_EQ(q.out, "HKEY_CLASSES_ROOT\\txtfile\\shell\\qeledit\\command\n"
                     "    (Default)    REG_SZ    C:\\Program Files\\Editor\\edit.exe \"%1\"\n");

    // The shortcut in the shortcut folder.
    const std::string link = qel::BSA(qel::GetProgramGroupDir()) + "Editor\\Editor.lnk";
    auto l = Qel({"lnk", link});
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out, "Target: C:\\Program Files\\Editor\\edit.exe\n"
                     "WorkingDir: C:\\Program Files\\Editor\n"
                     "Arguments: --neu\n"
                     "IconFile: C:\\Program Files\\Editor\\edit.exe\n"
                     "IconIndex: 2\n"
                     "ShowCmd: 3\n"
                     "HotKey: 0x0641\n"
                     "Description: Der Editor\n");
}

TEST_F(InstallRegistry, RegistryOnlyInstallationMakesNoShortcutAndAFailedValueAsks) {
    std::string mask = std::string(Mask) + "";
    mask.replace(mask.find("[Extended]\nDoSleep=0\n"), 21, "[Extended]\nDoSleep=0\nDontCopyFiles=1\n");
    mask.replace(mask.find("Value-Str3=01.01.2000"), 21, "Value-Str3=kein Datum");
    ASSERT_EQ(Qel({"reg", "add", "HKCR\\.txt", "/ve", "/d", "txtfile"}).status, 0);
    // Unattended, the question about the value is answered "&Nein": the run stops (status 1).
    auto r = Install(mask);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Kann den Wert HKCU\\Software\\QELTest\\Datum nicht anlegen."), std::string::npos) << r.err;
    // The stopped run is undone: the values before the failing one are gone again.
    EXPECT_EQ(Qel({"reg", "query", "HKCU\\Software\\QELTest", "/v", "Zahl"}).status, 1);
    EXPECT_EQ(Qel({"reg", "query", "HKCU\\Software\\QELTest", "/v", "Blob"}).status, 1);

    // With ycvf the run goes on: file types are made, no shortcut.
    r = Install(mask, {"/ycvf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Qel({"reg", "query", "HKCR\\txtfile\\shell\\qeledit\\command", "/ve"}).status, 0);
    EXPECT_FALSE(fs::exists(root + "/drive_c/Program Files/Editor/edit.exe"));
    const std::string link = qel::BSA(qel::GetProgramGroupDir()) + "Editor\\Editor.lnk";
    EXPECT_EQ(Qel({"lnk", link}).status, 2);
}

}  // namespace
