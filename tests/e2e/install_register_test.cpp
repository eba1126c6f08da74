// Whole install runs as processes, looked at from outside once they ended: the registered-package
// record and the uninstall entry (read back with `qel reg query`), and the uninstall information
// file read back record by record with the installer's own reader.
#include <algorithm>
#include <filesystem>

#include "family/UninstallInfo.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using qel::TUninstallRecord;

namespace {

constexpr uint32_t HKCU = 0x80000001u;
const std::string UninstallList = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string Record = "HKLM\\Software\\QEL\\RegisteredPackages\\";

class InstallRegister : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        ASSERT_EQ(Qel({"prefix", "init"}).status, 0);
        src = tmp + "/src";
        fs::create_directories(src);
        qeltest::WriteFile(src + "/a.txt", "AAA");
        qeltest::WriteFile(src + "/b.txt", "BBBBB");
    }
    qeltest::RunResult Qel(const std::vector<std::string>& args) { return qeltest::Run("qel", args); }
    // Host path of a Windows path on C:.
    std::string C(std::string p) const {
        for (char& c : p)
            if (c == '\\') c = '/';
        return root + "/drive_c/" + p;
    }
    // Packs tmp/<file>.pak.exe from the mask text and installs it unattended with `args`.
    qeltest::RunResult Install(const std::string& file, const std::string& mask, std::vector<std::string> args,
                               const std::string& rules = "") {
        qeltest::WriteFile(src + "/" + file + ".ini", mask);
        const std::string pkg = tmp + "/" + file + ".pak.exe";
        auto p = Qel({"pack", src + "/" + file + ".ini", "-o", pkg});
        EXPECT_EQ(p.status, 0) << p.err;
        args.insert(args.begin(), pkg);
        std::vector<std::string> env;
        if (!rules.empty()) {
            qeltest::WriteFile(tmp + "/answers.txt", rules);
            env.push_back("QEL_ANSWERS=" + tmp + "/answers.txt");
        }
        return qeltest::Run("QELInstaller", args, env);
    }
    // `qel reg query` of a key without the Date value (the run's time stamp).
    std::string Query(const std::string& key) {
        auto q = Qel({"reg", "query", key});
        std::string out;
        size_t start = 0;
        while (start < q.out.size()) {
            size_t end = q.out.find('\n', start);
            if (end == std::string::npos) end = q.out.size() - 1;
            const std::string line = q.out.substr(start, end - start + 1);
            if (line.rfind("    Date    ", 0) != 0 && line.rfind("    DisplayName    ", 0) != 0) out += line;
            start = end + 1;
        }
        return out;
    }
    bool KeyExists(const std::string& key) { return Qel({"reg", "query", key}).status == 0; }
    qel::TUninstallInfo Info(const std::string& winPath) {
        return qel::ReadUninstallInfo(qeltest::ReadFile(C(winPath)));
    }
    static TUninstallRecord Rec(qel::TUninstallRecordKind kind, const std::string& path) {
        TUninstallRecord r;
        r.Kind = kind;
        r.Path = path;
        return r;
    }
    std::string src;
};

std::string Mask(const std::string& name, const std::string& version, const std::string& extended = "",
                 const std::string& sections = "") {
    return "[General]\nName=" + name + "\nTargetDir=C:\\Apps\\Editor\n[Extended]\nDoSleep=0\nPackageVersion=" +
           version + "\n" + extended +
           "[FilesToCopy]\nCount=2\nTarget0=a.txt\nSource0=a.txt\nTarget1=sub\\b.txt\nSource1=b.txt\n" + sections;
}

TEST_F(InstallRegister, FirstInstallationLeavesRecordUninstallEntryAndInformationFile) {
    auto r = Install("Editor",
                     Mask("Editor", "1.2.0.0",
                          "MainApplication=a.txt\nShowDependenceWarningOnDeinstall=1\n"
                          "DependenceWarningOnDeinstall=Wirklich?\nExecDeinstallFile=%T%a.txt\n"),
                     {"/TargetDir:C:\\Prog\\Editor"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[Hinweis] Die Installation wurde erfolgreich abgeschlossen."), std::string::npos) << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Prog\\Editor\\sub\\b.txt")), "BBBBB");

    // The record: values in table order as they were meant, LinkPath and PackageLocation absent
    // (no shortcut, no location), no "Real PackageName" (the mask's name is the package name).
    EXPECT_EQ(Query(Record + "Editor"), "HKEY_LOCAL_MACHINE\\Software\\QEL\\RegisteredPackages\\Editor\n"
                                        "    MainApplication    REG_SZ    a.txt\n"
                                        "    Size    REG_DWORD    0x8\n"
                                        "    Source    REG_SZ    Z:" + [&] {
                                            std::string s = tmp + "/Editor.pak.exe";
                                            for (char& c : s)
                                                if (c == '/') c = '\\';
                                            return s;
                                        }() + "\n"
                                              "    TargetPath    REG_SZ    C:\\Prog\\Editor\n"
                                              "    UninstallFile    REG_SZ    C:\\Prog\\Editor\\Editor.ui.info\n"
                                              "    UninstallKey    REG_SZ    Editor\n"
                                              "    Version    REG_SZ    1.2.0.0\n");
    auto date = Qel({"reg", "query", Record + "Editor", "/v", "Date"});
    EXPECT_NE(date.out.find("REG_BINARY"), std::string::npos) << date.out;

    EXPECT_EQ(Query(UninstallList + "\\Editor"),
              "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Editor\n"
              "    InstallationPath    REG_SZ    C:\\Prog\\Editor\\\n"
              "    LinkPath    REG_SZ    \n"
              "    PackageVersion    REG_SZ    1.2.0.0\n"
              "    UninstallString    REG_SZ    C:\\Windows\\QELUninstaller.exe \"C:\\Prog\\Editor\\Editor.ui.info\"\n");
    auto name = Qel({"reg", "query", UninstallList + "\\Editor", "/v", "DisplayName"});
    EXPECT_NE(name.out.find("REG_SZ    Editor ("), std::string::npos) << name.out;
    EXPECT_NE(name.out.find(", 8 Byte)\n"), std::string::npos) << name.out;

    // The information file: header, warning, file to run, target folder, the copy step's records,
    // the uninstall key last.
    const std::string bytes = qeltest::ReadFile(C("Prog\\Editor\\Editor.ui.info"));
    ASSERT_GE(bytes.size(), 41u);
    EXPECT_EQ(bytes.substr(0, 41), qel::UninstallInfoHeader());
    auto info = qel::ReadUninstallInfo(bytes);
    ASSERT_TRUE(info.Complete()) << info.Error;
    ASSERT_GE(info.Records.size(), 5u);
    EXPECT_EQ(info.Records[0], Rec(qel::urDependenceWarning, "Wirklich?"));
    EXPECT_EQ(info.Records[1], Rec(qel::urRunOnUninstall, "C:\\Prog\\Editor\\a.txt"));
    EXPECT_EQ(info.Records[2], Rec(qel::urFolder, "C:\\Prog\\Editor"));
    EXPECT_EQ(info.Records.back(), Rec(qel::urUninstallKey, "Editor"));
    std::vector<std::string> files;
    for (auto& rec : info.Records)
        if (rec.Kind == qel::urFile) files.push_back(rec.Path);
    EXPECT_EQ(files, (std::vector<std::string>{"C:\\Prog\\Editor\\a.txt", "C:\\Prog\\Editor\\sub\\b.txt"}));

    // An unrelated package of the same name into the same folder (its record gone): the next free
    // key and file names; the first installation's file stays as it was.
    ASSERT_EQ(Qel({"reg", "delete", Record + "Editor", "/f"}).status, 0);
    r = Install("Editor", Mask("Der Editor", "2.0.0.0"), {"/TargetDir:C:\\Prog\\Editor"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Prog\\Editor\\Editor.ui.info")), bytes);
    EXPECT_TRUE(KeyExists(UninstallList + "\\Editor (2)"));
    info = Info("Prog\\Editor\\Editor (2).ui.info");
    ASSERT_TRUE(info.Complete()) << info.Error;
    EXPECT_EQ(info.Records.back(), Rec(qel::urUninstallKey, "Editor (2)"));
    auto q = Qel({"reg", "query", Record + "Editor", "/v", "Real PackageName"});
    EXPECT_NE(q.out.find("REG_SZ    Der Editor\n"), std::string::npos) << q.out;
    q = Qel({"reg", "query", Record + "Editor", "/v", "UninstallFile"});
    EXPECT_NE(q.out.find("C:\\Prog\\Editor\\Editor (2).ui.info\n"), std::string::npos) << q.out;

    // Elsewhere, with both names taken below the list: the third key.
    ASSERT_EQ(Qel({"reg", "delete", Record + "Editor", "/f"}).status, 0);
    r = Install("Editor", Mask("Editor", "3.0.0.0"), {"/TargetDir:C:\\Other\\Editor"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(KeyExists(UninstallList + "\\Editor (3)"));
    info = Info("Other\\Editor\\Editor.ui.info");
    ASSERT_TRUE(info.Complete()) << info.Error;
    EXPECT_EQ(info.Records.back(), Rec(qel::urUninstallKey, "Editor (3)"));
}

TEST_F(InstallRegister, UpdateKeepsKeyAndFileAndPutsTheNewRecordsBeforeTheOldOnes) {
    auto r = Install("Editor", Mask("Editor", "1.0.0.0", "PackageLocation=http://localhost/Editor.pak.exe\n"),
                     {"/TargetDir:C:\\Prog\\Editor"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto first = Info("Prog\\Editor\\Editor.ui.info");
    ASSERT_TRUE(first.Complete()) << first.Error;

    // The installed version is updated (no version dialog with /AutoUpdate).
    qeltest::WriteFile(src + "/a.txt", "neu");
    r = Install("Editor", Mask("Editor", "1.1.0.0"), {"/AutoUpdate", "/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Prog\\Editor\\a.txt")), "neu");
    EXPECT_FALSE(qeltest::Exists(C("Prog\\Editor\\Editor (2).ui.info")));
    EXPECT_FALSE(KeyExists(UninstallList + "\\Editor (2)"));
    auto q = Qel({"reg", "query", UninstallList + "\\Editor", "/v", "PackageVersion"});
    EXPECT_NE(q.out.find("REG_SZ    1.1.0.0\n"), std::string::npos) << q.out;
    q = Qel({"reg", "query", Record + "Editor", "/v", "Version"});
    EXPECT_NE(q.out.find("REG_SZ    1.1.0.0\n"), std::string::npos) << q.out;
    // A value this run does not write stays from the first one.
    q = Qel({"reg", "query", Record + "Editor", "/v", "PackageLocation"});
    EXPECT_NE(q.out.find("REG_SZ    http://localhost/Editor.pak.exe\n"), std::string::npos) << q.out;

    const auto second = Info("Prog\\Editor\\Editor.ui.info");
    ASSERT_TRUE(second.Complete()) << second.Error;
    ASSERT_GT(second.Records.size(), first.Records.size());
    const size_t fresh = second.Records.size() - first.Records.size();
    // The new records first (folder first, no second uninstall key), then all old ones unchanged.
    EXPECT_EQ(second.Records[0], Rec(qel::urFolder, "C:\\Prog\\Editor"));
    for (size_t i = 0; i < fresh; ++i) EXPECT_NE(second.Records[i].Kind, qel::urUninstallKey) << i;
    EXPECT_TRUE(std::equal(first.Records.begin(), first.Records.end(), second.Records.begin() + fresh));

    // The previous file gone: the update fails before the record changes.
    fs::remove(C("Prog\\Editor\\Editor.ui.info"));
    r = Install("Editor", Mask("Editor", "1.2.0.0"), {"/AutoUpdate", "/age"});
    EXPECT_EQ(r.status, 2) << r.err;
    q = Qel({"reg", "query", Record + "Editor", "/v", "Version"});
    EXPECT_NE(q.out.find("REG_SZ    1.1.0.0\n"), std::string::npos) << q.out;
    q = Qel({"reg", "query", UninstallList + "\\Editor", "/v", "PackageVersion"});
    EXPECT_NE(q.out.find("REG_SZ    1.1.0.0\n"), std::string::npos) << q.out;
    // A damaged one (a record cut short) is refused the same way instead of being carried on.
    std::string damaged = qel::UninstallInfoHeader() + std::string("\x01\x20\x00" "ab", 5);
    qeltest::WriteFile(C("Prog\\Editor\\Editor.ui.info"), damaged);
    r = Install("Editor", Mask("Editor", "1.2.0.0"), {"/AutoUpdate", "/age"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Prog\\Editor\\Editor.ui.info")), damaged);
}

TEST_F(InstallRegister, WithoutUninstallerAndRegistryOnly) {
    // No uninstaller: the record with empty uninstall values, no entry, no file.
    auto r = Install("Editor", Mask("Editor", "1.0.0.0", "UnInstallPossible=0\n"), {"/TargetDir:C:\\Prog\\Editor"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Query(Record + "Editor"), "HKEY_LOCAL_MACHINE\\Software\\QEL\\RegisteredPackages\\Editor\n"
                                        "    Size    REG_DWORD    0x8\n"
                                        "    Source    REG_SZ    Z:" + [&] {
                                            std::string s = tmp + "/Editor.pak.exe";
                                            for (char& c : s)
                                                if (c == '/') c = '\\';
                                            return s;
                                        }() + "\n"
                                              "    TargetPath    REG_SZ    C:\\Prog\\Editor\n"
                                              "    UninstallFile    REG_SZ    \n"
                                              "    UninstallKey    REG_SZ    \n"
                                              "    Version    REG_SZ    1.0.0.0\n");
    EXPECT_FALSE(KeyExists(UninstallList + "\\Editor"));
    EXPECT_FALSE(qeltest::Exists(C("Prog\\Editor\\Editor.ui.info")));

    // Updated by a package with an uninstaller: registered as a new installation.
    r = Install("Editor", Mask("Editor", "1.1.0.0"), {"/AutoUpdate"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(KeyExists(UninstallList + "\\Editor"));
    auto info = Info("Prog\\Editor\\Editor.ui.info");
    ASSERT_TRUE(info.Complete()) << info.Error;
    EXPECT_EQ(info.Records.back(), Rec(qel::urUninstallKey, "Editor"));

    // Registry only (the box of the target dialog): no file copied, still a record and an entry.
    r = Install("Tool", Mask("Tool", "1.0.0.0"), {}, "^Zielordner für die Dateien => ok;CheckBox1=1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qeltest::Exists(C("Apps\\Editor\\a.txt")));
    auto q = Qel({"reg", "query", Record + "Tool", "/v", "TargetPath"});
    EXPECT_NE(q.out.find("REG_SZ    C:\\Apps\\Editor\n"), std::string::npos) << q.out;
    info = Info("Apps\\Editor\\Tool.ui.info");
    ASSERT_TRUE(info.Complete()) << info.Error;
    for (auto& rec : info.Records) EXPECT_NE(rec.Kind, qel::urFile) << rec.Path;
}

TEST_F(InstallRegister, FinishingStartsTheProgramWithItsParametersAndShowsTheTextFile) {
    qeltest::WriteFile(src + "/run me.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.out\"\n");
    qeltest::WriteFile(src + "/notes.txt", "Hinweis\r\n");
    std::string mask = Mask("Editor", "1.0.0.0",
                            "ExecFile=1\nFileNameForExecution=\"run me.sh\" eins  \"zwei drei\" vier\n"
                            "DeleteExecFileAfterShown=0\nShowTextFile=1\nTextFile=notes.txt\n"
                            "DeleteTextFileAfterShown=1\n");
    mask.replace(mask.find("Count=2"), 7, "Count=4");
    mask += "Target2=run me.sh\nSource2=run me.sh\nTarget3=notes.txt\nSource3=notes.txt\n";
    auto r = Install("Editor", mask, {"/TargetDir:C:\\Prog\\Editor"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The program started through the shell, with the rest as its parameters.
    qeltest::WaitUntil([&] { return !qeltest::ReadFile(C("Prog\\Editor\\run me.sh.out")).empty(); });
    EXPECT_EQ(qeltest::ReadFile(C("Prog\\Editor\\run me.sh.out")), "eins|zwei drei|vier|");
    EXPECT_TRUE(qeltest::Exists(C("Prog\\Editor\\run me.sh")));
    // The text file was deleted after it was shown.
    EXPECT_FALSE(qeltest::Exists(C("Prog\\Editor\\notes.txt")));
    EXPECT_TRUE(KeyExists(Record + "Editor"));
}

}  // namespace

namespace {

const char* const RegEntries =
    "[Registry-Entries]\nCount=2\n"
    "Key0=\\Software\\QELRegTest\nName0=Zahl\nType0=1\nValue-Int0=%d\n"
    "Key1=\\Software\\QELRegTest\nName1=Datum\nType1=5\nValue-Str1=%s\n";

std::string WithRegistry(int number, const std::string& date) {
    std::string s = RegEntries;
    s.replace(s.find("%d"), 2, std::to_string(number));
    s.replace(s.find("%s"), 2, date);
    return s;
}

TEST_F(InstallRegister, ValueChangedBySecondInstallationIsRecordedWithItsOldValue) {
    auto r = Install("Editor", Mask("Editor", "1.0.0.0", "", WithRegistry(5, "01.01.2000")),
                     {"/TargetDir:C:\\Prog\\Editor"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto first = Info("Prog\\Editor\\Editor.ui.info");
    ASSERT_TRUE(first.Complete()) << first.Error;
    TUninstallRecord created;
    created.Kind = qel::urValueCreated;
    created.Root = HKCU;
    created.Key = "\\Software\\QELRegTest";
    created.Name = "Zahl";
    EXPECT_NE(std::find(first.Records.begin(), first.Records.end(), created), first.Records.end());

    r = Install("Editor", Mask("Editor", "1.1.0.0", "", WithRegistry(7, "01.01.2000")), {"/AutoUpdate"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto q = Qel({"reg", "query", "HKCU\\Software\\QELRegTest", "/v", "Zahl"});
    EXPECT_NE(q.out.find("REG_DWORD    0x7\n"), std::string::npos) << q.out;
    auto second = Info("Prog\\Editor\\Editor.ui.info");
    ASSERT_TRUE(second.Complete()) << second.Error;
    TUninstallRecord changed = created;
    changed.Kind = qel::urValueChanged;
    changed.Old.Kind = qel::ovInteger;
    changed.Old.Integer = 5;
    const size_t fresh = second.Records.size() - first.Records.size();
    auto at = std::find(second.Records.begin(), second.Records.end(), changed);
    ASSERT_NE(at, second.Records.end());
    EXPECT_LT(size_t(at - second.Records.begin()), fresh);  // among the new records, before the old ones
    // The new records: target folder, the files, the two changed values; the old ones behind.
    EXPECT_EQ(second.Records[0], Rec(qel::urFolder, "C:\\Prog\\Editor"));
    EXPECT_TRUE(std::equal(first.Records.begin(), first.Records.end(), second.Records.begin() + fresh));
}

TEST_F(InstallRegister, StopInTheRegistryStepLeavesNoRecordAndNoUninstallData) {
    // A date that cannot be read, and the pre-answer that stops at a value that cannot be written.
    auto r = Install("Editor", Mask("Editor", "1.0.0.0", "", WithRegistry(5, "kein Datum")),
                     {"/TargetDir:C:\\Prog\\Editor", "/ncvf"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("erfolgreich abgeschlossen"), std::string::npos) << r.err;
    // What was done is undone; no trace of a finished installation.
    EXPECT_FALSE(qeltest::Exists(C("Prog\\Editor\\a.txt")));
    EXPECT_FALSE(KeyExists(Record + "Editor"));
    EXPECT_FALSE(KeyExists(UninstallList + "\\Editor"));
    EXPECT_FALSE(qeltest::Exists(C("Prog\\Editor\\Editor.ui.info")));

    // Going on past the same value (the other pre-answer) finishes with both.
    r = Install("Editor", Mask("Editor", "1.0.0.0", "", WithRegistry(5, "kein Datum")),
                {"/TargetDir:C:\\Prog\\Editor", "/ycvf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(KeyExists(Record + "Editor"));
    EXPECT_TRUE(qeltest::Exists(C("Prog\\Editor\\Editor.ui.info")));
}

TEST_F(InstallRegister, DryRunRegistersNothing) {
    auto r = Install("Editor", Mask("Editor", "1.0.0.0", "Debuging=1\n"), {"/TargetDir:C:\\Prog\\Editor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[Debug-Hinweis] Would register uninstall key Editor\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[Debug-Hinweis] Would write uninstall information to C:\\Prog\\Editor\\Editor.ui.info\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(KeyExists(Record + "Editor"));
    EXPECT_FALSE(KeyExists(UninstallList + "\\Editor"));
    EXPECT_FALSE(fs::exists(C("Prog")));
}

TEST_F(InstallRegister, PackageNameTheInformationFileCannotHoldStopsBeforeTheEntry) {
    // Ω has no place in Windows-1252, the information file's character set.
    auto r = Install("\xCE\xA9mega", Mask("Omega", "1.0.0.0"), {"/TargetDir:C:\\Prog\\Omega", "/age"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(KeyExists(UninstallList + "\\\xCE\xA9mega"));
    EXPECT_FALSE(KeyExists(Record + "\xCE\xA9mega"));
    EXPECT_FALSE(qeltest::Exists(C("Prog\\Omega\\\xCE\xA9mega.ui.info")));
    EXPECT_FALSE(qeltest::Exists(C("Prog\\Omega\\a.txt")));  // the failed run is undone
}

}  // namespace

namespace {

// The text file's name with %T%, and a fixed shortcut folder with placeholders, point where the
// files and shortcuts really went when the target folder was changed by the switch.
TEST_F(InstallRegister, FolderPlaceholdersFollowTheSettledFolders) {
    qeltest::WriteFile(src + "/notes.txt", "Hinweis\r\n");
    std::string mask = Mask("Editor", "1.0.0.0", "ShowTextFile=1\nTextFile=%T%notes.txt\nDeleteTextFileAfterShown=1\n",
                            "Target2=notes.txt\nSource2=notes.txt\n"
                            "[Links]\nCount=1\nLNKFile0=Editor.lnk\nLNKFilePreffix0=10\nTarget0=a.txt\n"
                            "TargetPreffix0=0\n");
    mask.replace(mask.find("Count=2"), 7, "Count=3");
    mask.replace(mask.find("TargetDir=C:\\Apps\\Editor\n"), 25,
                 "TargetDir=C:\\Apps\\Editor\nLinkDir=%GD%Editor\nLinkDirCanBeChanged=0\n");
    auto r = Install("Editor", mask, {"/TargetDir:C:\\Prog\\Editor"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Shown from the folder the switch named, then deleted there.
    EXPECT_FALSE(qeltest::Exists(C("Prog\\Editor\\notes.txt")));
    EXPECT_EQ(r.err.find("kann nicht gefunden werden"), std::string::npos) << r.err;
    // The shortcut is in the program group, not in a folder named "%GD%Editor".
    auto programs = Qel({"reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                         "/v", "Programs"});
    ASSERT_EQ(programs.status, 0);
    std::string group = programs.out.substr(programs.out.rfind("    ") + 4);
    while (!group.empty() && (group.back() == '\n' || group.back() == '\r')) group.pop_back();
    auto host = Qel({"path", group + "\\Editor\\Editor.lnk"});
    ASSERT_EQ(host.status, 0) << host.err;
    host.out.pop_back();
    EXPECT_TRUE(qeltest::Exists(host.out)) << host.out;
    EXPECT_FALSE(qeltest::Exists("%GD%Editor"));
}

}  // namespace
