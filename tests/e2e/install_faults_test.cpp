// Install runs that once went wrong, run as processes with the console front-end: a target folder
// on another drive, names Windows refuses, a library update that changes nothing, a dry run with
// files in the target folder, the demo mask's shortcut folder through the dialog, the
// registry-only check box, error boxes under ShowErrors=0 and masks with a stray control
// character.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string Record = "HKLM\\Software\\QEL\\RegisteredPackages\\";

class InstallFaults : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        ASSERT_EQ(Qel({"prefix", "init"}).status, 0);
        src = tmp + "/src";
        fs::create_directories(src);
    }
    qeltest::RunResult Qel(const std::vector<std::string>& args) { return qeltest::Run("qel", args); }

    // Host path of a Windows path (through the prefix's drive links).
    std::string Host(const std::string& win) {
        auto r = Qel({"path", win});
        EXPECT_EQ(r.status, 0) << r.err;
        if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    }
    // Links drive `letter` to a new host folder tmp/<letter> and returns that folder.
    std::string AddDrive(char letter) {
        const std::string dir = tmp + "/drive_" + std::string(1, letter);
        fs::create_directories(dir);
        fs::create_directory_symlink(dir, root + "/dosdevices/" + std::string(1, char(std::tolower(letter))) + ":");
        return dir;
    }
    // A mask: [General] and [Extended] lines, then one file per entry (target, content).
    std::string Mask(const std::string& general, const std::string& extended,
                     const std::vector<std::pair<std::string, std::string>>& files = {{"a.txt", "AAA"}}) {
        std::string m = "[General]\nName=Editor\n" + general + "[Extended]\nDoSleep=0\n" + extended +
                        "[FilesToCopy]\nCount=" + std::to_string(files.size()) + "\n";
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string n = std::to_string(i);
            qeltest::WriteFile(src + "/f" + n + ".dat", files[i].second);
            m += "Target" + n + "=" + files[i].first + "\nSource" + n + "=f" + n + ".dat\n";
        }
        return m;
    }
    // Packs the mask (UTF-8 text) into tmp/<name>.pak.exe.
    std::string Pack(const std::string& mask, const std::string& name = "Editor") {
        qeltest::WriteFile(src + "/" + name + ".ini", mask);
        const std::string pkg = tmp + "/" + name + ".pak.exe";
        auto p = Qel({"pack", src + "/" + name + ".ini", "-o", pkg});
        EXPECT_EQ(p.status, 0) << p.err;
        return pkg;
    }
    // Runs the installer (or `program`) on the package, answering by the rules when given.
    qeltest::RunResult Install(const std::string& pkg, std::vector<std::string> args = {},
                               const std::string& rules = "", const std::string& program = "QELInstaller") {
        args.insert(args.begin(), pkg);
        std::vector<std::string> env;
        if (!rules.empty()) {
            qeltest::WriteFile(tmp + "/answers.txt", rules);
            env.push_back("QEL_ANSWERS=" + tmp + "/answers.txt");
        }
        return qeltest::Run(program, args, env);
    }
    // A text value of the registry, empty when it is missing.
    std::string Value(const std::string& key, const std::string& name) {
        auto q = Qel({"reg", "query", key, "/v", name});
        if (q.status != 0) return "";
        std::string v = q.out.substr(q.out.rfind("    ") + 4);
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
        return v;
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    // A program that counts its starts in tmp/starts and then is the installer; from the sixth start
    // on it ends the installer that started it, so a run that never stops ends all the same.
    std::string CountingInstaller() {
        const std::string script = tmp + "/bin/QELInstaller";
        fs::create_directories(tmp + "/bin");
        qeltest::WriteFile(script, "#!/bin/bash\necho x >> '" + tmp + "/starts'\n" +
                                       "if [ $(wc -l < '" + tmp + "/starts') -ge 6 ]; then kill $PPID; exit 1; fi\n" +
                                       "exec -a \"$0\" '" + qeltest::BinDir() + "/QELInstaller' \"$@\"\n");
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
    static size_t LE32(const std::string& bytes, size_t at) {
        size_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
        return v;
    }
    size_t Starts() {
        const std::string s = qeltest::Exists(tmp + "/starts") ? qeltest::ReadFile(tmp + "/starts") : "";
        return size_t(std::count(s.begin(), s.end(), '\n'));
    }

    std::string src;
};

TEST_F(InstallFaults, TargetFolderOnAnotherDriveIsTheFolderUsed) {
    const std::string d = AddDrive('D');
    fs::create_directories(d + "/Anders");
    struct Case {
        const char* what;
        std::string targetDir, extraGeneral, rules, folder;
    };
    const Case cases[] = {
        {"unattended, with the dialog", "D:\\Ziel\\Ordner", "", "", "D:\\Ziel\\Ordner"},
        {"without the dialog", "D:\\Ziel\\Fest", "TargetDirCanBeChanged=0\n", "", "D:\\Ziel\\Fest"},
        {"another folder chosen in the dialog", "C:\\Apps\\Editor", "",
         "^Zielordner für die Dateien => ok;DirectoryListBox1=D:\\Anders\n", "D:\\Anders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Install(Pack(Mask("TargetDir=" + c.targetDir + "\n" + c.extraGeneral, "")), {}, c.rules);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(qeltest::ReadFile(Host(c.folder + "\\a.txt")), "AAA");
        EXPECT_EQ(Value(Record + "Editor", "TargetPath"), c.folder);
        EXPECT_FALSE(qeltest::Exists(d + "/a.txt"));
        Qel({"reg", "delete", Record + "Editor", "/f"});
    }
}

TEST_F(InstallFaults, NamesWindowsRefusesAreNotCreated) {
    for (const std::string bad : {"a\tb.txt", "a*b.txt", "a?b.txt", "a|b.txt", "a<b.txt", "a>b.txt", "a\"b.txt",
                                  "a\x01" "b.txt", "NUL", "con.txt", "sub\\aux\\x.txt", "Lpt1.log"}) {
        SCOPED_TRACE(bad);
        fs::remove_all(Host("C:\\Prog"));
        auto r = Install(Pack(Mask("", "", {{"gut.txt", "G"}, {bad, "B"}})), {"/TargetDir:C:\\Prog\\Editor"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(Has(r.err, "[Zugriffsfehler] Die Datei C:\\Prog\\Editor\\" + bad + " konnte nicht erstellt werden."))
            << r.err;
        // The failed run is undone: the file written before the refused name and the folder the
        // run created are gone again.
        EXPECT_FALSE(fs::exists(Host("C:\\Prog\\Editor")));
        EXPECT_EQ(Value(Record + "Editor", "TargetPath"), "");
    }
}

TEST_F(InstallFaults, LibraryUpdateThatChangesNothingStopsInsteadOfStartingAnother) {
    // The library is 5.0.0.0; the package wants 9.0. The update process (update search mode)
    // finds nothing, so the version stays.
    const std::string pkg = Pack(Mask("TargetDir=C:\\Apps\\Editor\n", "Expected QELVersion=9.0.0.0\n"));
    auto r = Install(pkg, {"/you"}, "", CountingInstaller());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(Starts(), 2u) << r.err;  // this run and one update process
    EXPECT_TRUE(Has(r.err, "[Fehler] Das Update der QEL-Komponenten hat die installierte Version nicht geändert. "
                           "Dieses Package benötigt die QEL-Komponenten in der Version 9.0.0.0 oder höher, installiert "
                           "ist weiterhin die Version 5."))
        << r.err;
    EXPECT_FALSE(qeltest::Exists(Host("C:\\Apps\\Editor\\a.txt")));
}

TEST_F(InstallFaults, DryRunDeletesStartsAndChangesNothing) {
    const std::string dir = Host("C:\\Prog\\Editor");
    fs::create_directories(dir);
    qeltest::WriteFile(dir + "/liesmich.txt", "alter Hinweis\n");
    qeltest::WriteFile(dir + "/start.sh", "#!/bin/sh\ntouch '" + tmp + "/started'\n");
    fs::permissions(dir + "/start.sh", fs::perms::owner_all);
    const std::string pkg = Pack(Mask("", "Debuging=1\nShowTextFile=1\nTextFile=%T%liesmich.txt\n"
                                          "DeleteTextFileAfterShown=1\nExecFile=1\n"
                                          "FileNameForExecution=%T%start.sh --erst\nDeleteExecFileAfterShown=1\n",
                                      {{"liesmich.txt", "neuer Hinweis\n"}}));
    auto r = Install(pkg, {"/TargetDir:C:\\Prog\\Editor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(dir + "/liesmich.txt"), "alter Hinweis\n");
    EXPECT_TRUE(qeltest::Exists(dir + "/start.sh"));
    EXPECT_FALSE(qeltest::Exists(tmp + "/started"));
    EXPECT_TRUE(Has(r.err, "[Abschließender Hinweis]")) << r.err;  // shown: that changes nothing
    for (const char* line : {"Would delete file C:\\Prog\\Editor\\liesmich.txt\n",
                             "Would execute C:\\Prog\\Editor\\start.sh --erst\n",
                             "Would delete file C:\\Prog\\Editor\\start.sh\n"})
        EXPECT_TRUE(Has(r.err, std::string("[Debug-Hinweis] ") + line)) << line << r.err;
}

TEST_F(InstallFaults, DemoMaskPutsItsShortcutsIntoTheProgramGroupThroughTheDialog) {
    const std::string pkg = tmp + "/Editor.pak.exe";
    ASSERT_EQ(Qel({"pack", qeltest::SourceDir() + "/data/demo/Editor.ini", "-o", pkg}).status, 0);
    struct Case {
        const char* what;
        std::string rules, folder;  // folder below the program group
    };
    const Case cases[] = {
        {"unattended", "", "Editor"},
        {"a name typed into the dialog", "^Ziel für Verknüpfungen => ok;Edit1=Werkzeuge\\Editor\n",
         "Werkzeuge\\Editor"},
    };
    const std::string group = Value("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                     "Programs");
    ASSERT_FALSE(group.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Install(pkg, {}, c.rules);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Has(r.err, "[Ziel für Verknüpfungen]")) << r.err;  // the dialog was shown
        const std::string linkDir = group + "\\" + c.folder + "\\";
        EXPECT_TRUE(qeltest::Exists(Host(linkDir + "Editor.lnk"))) << linkDir;
        EXPECT_EQ(Value(Record + "Editor", "LinkPath"), linkDir);
        EXPECT_EQ(Value("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Editor", "LinkPath"), linkDir);
        for (auto& e : fs::recursive_directory_iterator(root))
            EXPECT_FALSE(Has(e.path().string(), "%GD%")) << e.path();
        ASSERT_EQ(qeltest::Run("QELUninstaller", {Value(Record + "Editor", "UninstallFile"), "/AutoUninstall"}).status,
                  0);
    }
}

TEST_F(InstallFaults, RegistryOnlyCheckBoxShowsTheMaskAndDecides) {
    const std::string pkg = Pack(Mask("TargetDir=C:\\Apps\\Editor\n", "DontCopyFiles=1\n"));
    // Left as it opens: checked, so nothing is copied; and no warning, since nobody clicked it.
    auto r = Install(pkg);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qeltest::Exists(Host("C:\\Apps\\Editor\\a.txt")));
    EXPECT_FALSE(Has(r.err, "Ist dieses Kästchen aktiviert")) << r.err;
    // Unchecked in the dialog: the files are copied.
    Qel({"reg", "delete", Record + "Editor", "/f"});
    r = Install(pkg, {}, "^Zielordner für die Dateien => ok;CheckBox1=0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(Host("C:\\Apps\\Editor\\a.txt")), "AAA");
}

TEST_F(InstallFaults, ShowErrorsOffSuppressesTheReadFailureAndTheLibraryBoxes) {
    // The library update is started with the program the installer was started by: here a file
    // that is no program.
    const std::string noProgram = tmp + "/bin/QELInstaller";
    qeltest::WriteFile(noProgram, "kein Programm\n");
    for (const char* showErrors : {"0", "1"}) {
        SCOPED_TRACE(showErrors);
        const bool shown = showErrors[0] == '1';
        const std::string extended = std::string("ShowErrors=") + showErrors + "\n";
        // A package whose compressed data does not begin as zlib data: the read failure.
        std::string damaged = qeltest::ReadFile(Pack(Mask("", extended, {{"a.bin", "AAA"}}), "Damaged"));
        const size_t position = LE32(damaged, damaged.size() - 4);
        const size_t dataStart = position + 12 + LE32(damaged, position);
        ASSERT_LT(dataStart + 2, damaged.size());
        damaged[dataStart] = damaged[dataStart + 1] = char(0xFF);
        qeltest::WriteFile(tmp + "/Damaged.pak.exe", damaged);
        auto r = Install(tmp + "/Damaged.pak.exe", {"/TargetDir:C:\\Prog\\Editor"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(Has(r.err, "[Fehler] Kann die in dem Package"), shown) << r.err;

        // A library update that cannot be started.
        const std::string tooOld = Pack(Mask("", extended + "Expected QELVersion=9.0.0.0\n"), "TooOld");
        r = qeltest::Run("/bin/bash", {"-c", "exec -a \"$0\" \"$1\" \"$2\" /you", noProgram,
                                       qeltest::BinDir() + "/QELInstaller", tooOld});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(Has(r.err, "[Fehler] Das QEL-Komponenten-Update konnte nicht gestartet werden."), shown) << r.err;
    }
}

TEST_F(InstallFaults, OnlyAMaskThatCannotBeTextIsRefusedAndEveryReadablePackageIsDescribed) {
    struct Case {
        const char* what;
        std::string description;
        bool installs;
    };
    const Case cases[] = {
        {"a zero byte", std::string("Ein \0Editor", 11), false},
        {"a control character in every other byte", [] {
             std::string d;
             for (int i = 0; i < 100; ++i) d += "x\x01";
             return d + "x";
         }(), false},
        {"a stray control character", "Ein \x01" "Editor", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pkg =
            Pack(Mask("TargetDir=C:\\Apps\\Editor\nDescription-Lines=1\nDescription0=" + c.description + "\n", ""));
        auto info = Qel({"info", pkg});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(Has(info.out, "RealPackageName: Editor\n")) << info.out;
        auto r = Install(pkg);
        EXPECT_EQ(r.status, c.installs ? 0 : 2) << r.err;
        EXPECT_EQ(Has(r.err, "Die Maske des Packages ist kein Text."), !c.installs) << r.err;
        EXPECT_EQ(qeltest::Exists(Host("C:\\Apps\\Editor\\a.txt")), c.installs);
    }
}

TEST_F(InstallFaults, ConfigurationFolderThatCannotBeSetUpIsSearchedForElseTheRunEndsWithStatus1) {
    // A file stands where the components' folder would go, and no folder holds a marker file.
    const std::string pkg = Pack(Mask("TargetDir=C:\\Apps\\Editor\n", ""));
    qeltest::WriteFile(Host("C:\\Program Files") + "/QEL", "im Weg");
    auto r = Install(pkg);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "[Suchen nach dem Installationspfad der QEL Konfigurationsdateien]")) << r.err;
    EXPECT_TRUE(Has(r.err, "[Hinweis] Ohne einen Konfigurationspfad kann das Programm nicht ausgeführt werden")) << r.err;
    EXPECT_FALSE(qeltest::Exists(Host("C:\\Apps\\Editor")));
    EXPECT_EQ(Value(Record + "Editor", "TargetPath"), "");

    // A folder on a second drive that once held the configuration files, offered and taken: the
    // run goes on and the folder is recorded.
    qeltest::WriteFile(AddDrive('D') + "/Konfig/QEL Common ConfigDir.Info", "alt");
    r = Install(pkg, {}, "als möglicher Ordner => Ja\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "[Hinweis] Es wurde D:\\Konfig als möglicher Ordner gefunden")) << r.err;
    EXPECT_EQ(qeltest::ReadFile(Host("C:\\Apps\\Editor\\a.txt")), "AAA");
    EXPECT_EQ(Value("HKLM\\Software\\QEL\\Components\\5.0", "InstallPath"), "D:\\Konfig\\");
}

}  // namespace
