// The install run from the package to the copied files, as scripts run it: QELInstaller with the
// console front-end on packages made by `qel pack`, answers from rule files, registered records
// written with `qel reg add` where an installation must already exist.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "family/PackageFormat.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class InstallCopy : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
        src = tmp + "/src";
        fs::create_directories(src);
    }

    // Host path of a Windows path on C:.
    std::string C(const std::string& winPathBelowC) const {
        std::string p = winPathBelowC;
        for (char& c : p)
            if (c == '\\') c = '/';
        return root + "/drive_c/" + p;
    }

    struct File {
        std::string target;  // mask Target (relative to the prefix folder)
        std::string data;
        int overwriteType = 1;
        int prefix = 0;  // TargetPreffix
    };

    // Packs `files` with the mask's [General]/[Extended] text `head` into tmp/<name>.pak.exe.
    std::string Pack(const std::string& name, const std::vector<File>& files, const std::string& head,
                     const std::string& extraSections = "") {
        std::string mask = head;
        mask += "\n[FilesToCopy]\nCount=" + std::to_string(files.size()) + "\n";
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string n = std::to_string(i);
            const std::string source = "f" + n + ".dat";
            qeltest::WriteFile(src + "/" + source, files[i].data);
            mask += "Target" + n + "=" + files[i].target + "\nSource" + n + "=" + source + "\nOverwriteType" + n + "=" +
                    std::to_string(files[i].overwriteType) + "\nTargetPreffix" + n + "=" +
                    std::to_string(files[i].prefix) + "\n";
        }
        mask += extraSections;
        qeltest::WriteFile(src + "/" + name + ".ini", mask);
        const std::string out = tmp + "/" + name + ".pak.exe";
        auto r = qeltest::Run("qel", {"pack", src + "/" + name + ".ini", "-o", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    qeltest::RunResult Inst(std::vector<std::string> args, const std::string& rules = "") {
        std::vector<std::string> env;
        if (!rules.empty()) {
            qeltest::WriteFile(tmp + "/answers.txt", rules);
            env.push_back("QEL_ANSWERS=" + tmp + "/answers.txt");
        }
        return qeltest::Run("QELInstaller", args, env);
    }

    // A registered record of an installed package, as the last step of a run writes it.
    void Register(const std::string& name, const std::string& targetPath, const std::string& version) {
        const std::string key = "HKLM\\Software\\QEL\\RegisteredPackages\\" + name;
        ASSERT_EQ(qeltest::Run("qel", {"reg", "add", key, "/v", "TargetPath", "/d", targetPath, "/f"}).status, 0);
        ASSERT_EQ(qeltest::Run("qel", {"reg", "add", key, "/v", "Version", "/d", version, "/f"}).status, 0);
    }

    // Names of the entries of a host folder (empty when it is missing).
    static std::vector<std::string> Entries(const std::string& dir) {
        std::vector<std::string> names;
        if (!fs::exists(dir)) return names;
        for (auto& e : fs::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (!n.ends_with(".ui.info")) names.push_back(n);  // the uninstall information of a completed run
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    // The files are copied and nothing stopped the run: it either stops before the registry step
    // (status 1, while that step is not there) or goes on to its successful end (status 0 and the
    // closing box). Questions() is what was asked besides that box.
    static constexpr const char* SuccessBox =
        "[Hinweis] Die Installation wurde erfolgreich abgeschlossen.\n  Buttons: OK\n-> OK (unattended)\n";
    static bool Copied(const qeltest::RunResult& r) {
        return Has(r.err, SuccessBox) ? r.status == 0 : r.status == 1;
    }
    static std::string Questions(const qeltest::RunResult& r) {
        std::string e = r.err;
        const size_t p = e.find(SuccessBox);
        if (p != std::string::npos) e.erase(p, std::char_traits<char>::length(SuccessBox));
        return e;
    }
    static size_t CountOf(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
        return n;
    }

    std::string src;
};

const char* const Head = "[General]\nName=Editor\nTargetDir=C:\\Apps\\Editor\n[Extended]\nDoSleep=0\n"
                         "PackageVersion=1.2.0.0\n";

TEST_F(InstallCopy, FirstInstallationRunsUnattendedAndStopsBeforeTheRegistryStep) {
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) % 251);
    auto pkg = Pack("Editor", {{"readme.txt", "Hallo\r\n"}, {"bin\\data.bin", big}, {"%SD%editor.dll", "dll", 1, 6},
                               {"leer.txt", ""}},
                    Head);
    auto r = Inst({pkg, "/TargetDir:C:\\Programme\\Editor"});
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    EXPECT_EQ(Questions(r), "");  // no question at all
    EXPECT_EQ(qeltest::ReadFile(C("Programme/Editor/readme.txt")), "Hallo\r\n");
    EXPECT_EQ(qeltest::ReadFile(C("Programme/Editor/bin/data.bin")), big);
    EXPECT_EQ(qeltest::ReadFile(C("Windows/System32/editor.dll")), "dll");
    EXPECT_TRUE(qeltest::Exists(C("Programme/Editor/leer.txt")));
    EXPECT_FALSE(qeltest::Exists(C("Apps/Editor")));  // the switch wins over the mask
    // No temporary file is left beside the files, no version-check folder, no mask file.
    EXPECT_EQ(Entries(C("Programme/Editor")), (std::vector<std::string>{"bin", "leer.txt", "readme.txt"}));
    EXPECT_EQ(Entries(C("Programme/Editor/bin")), std::vector<std::string>{"data.bin"});
    EXPECT_EQ(Entries(C("Windows/Temp")), std::vector<std::string>{});
}

TEST_F(InstallCopy, TargetFolderDialogCancelRemovesThePreCreatedFolderAndOkTakesTheChoice) {
    auto pkg = Pack("Editor", {{"a.txt", "A"}}, Head);
    // Unattended: the dialog's OK is enabled, so the mask's folder is taken.
    auto r = Inst({pkg});
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    EXPECT_TRUE(Has(r.err, "[Zielordner für die Dateien]")) << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/a.txt")), "A");
    fs::remove_all(C("Apps"));

    // Cancelled: the folders made for the dialog go again.
    r = Inst({pkg}, "^Zielordner für die Dateien => cancel\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(fs::exists(C("Apps"))) << r.err;
    // A run stopped before the mask's own step leaves no temporary mask file either.
    EXPECT_EQ(Entries(C("Windows/Temp")), std::vector<std::string>{});

    // Another folder chosen: the files go there, the pre-created folder goes.
    fs::create_directories(C("Other"));
    r = Inst({pkg}, "^Zielordner für die Dateien => ok;DirectoryListBox1=C:\\Other\n");
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Other/a.txt")), "A");
    EXPECT_FALSE(fs::exists(C("Apps")));

    // A relative mask folder lies below the program-files folder; the registry-only box copies nothing.
    auto rel = Pack("Tool", {{"t.txt", "T"}}, "[General]\nTargetDir=Tools\\Tool\n[Extended]\nDoSleep=0\n");
    r = Inst({rel}, "^Zielordner für die Dateien => ok;CheckBox1=1\n");
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    EXPECT_TRUE(fs::is_directory(C("Program Files/Tools/Tool")));
    EXPECT_FALSE(fs::exists(C("Program Files/Tools/Tool/t.txt")));
    EXPECT_TRUE(Has(r.err, "[Warnung] Ist dieses Kästchen aktiviert")) << r.err;
}

TEST_F(InstallCopy, SecondInstallationHonoursEachOverwriteTypeAndBacksUp) {
    // Version-bearing files: the family's own programs carry 5.0.0.0; plain files carry none (0).
    const std::string versioned = qeltest::ReadFile(qeltest::BinDir() + "/qel");
    auto first = Pack("Editor",
                      {{"keep.txt", "alt-keep", 0}, {"backup.txt", "alt-backup", 1}, {"older.bin", versioned, 2},
                       {"newer.bin", "ohne Version alt", 2}, {"equal.txt", "alt-equal", 2}, {"plain.txt", "alt-plain", 7}},
                      Head);
    auto r = Inst({first, "/TargetDir:C:\\Apps\\Editor"});
    ASSERT_TRUE(Copied(r)) << r.status << r.err;

    auto second = Pack("Editor",
                       {{"keep.txt", "neu-keep", 0}, {"backup.txt", "neu-backup", 1}, {"older.bin", "ohne Version", 2},
                        {"newer.bin", versioned, 2}, {"equal.txt", "neu-equal", 2}, {"plain.txt", "neu-plain", 7}},
                       Head);
    r = Inst({second, "/TargetDir:C:\\Apps\\Editor", "/AutoUpdate", "/Backup:Yes"});
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    EXPECT_EQ(Questions(r), "");
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/keep.txt")), "alt-keep");      // kept; the next file got its bytes
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/backup.txt")), "neu-backup");  // replaced after a backup
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/older.bin")), versioned);      // installed one is newer: stays
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/newer.bin")), versioned);      // packed one is newer
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/equal.txt")), "neu-equal");    // same version: replaced
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/plain.txt")), "neu-plain");    // any other type: no backup
    EXPECT_EQ(Entries(C("Apps/Editor/Editor-Backup")),
              (std::vector<std::string>{"backup.txt", "equal.txt", "newer.bin"}));
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/Editor-Backup/backup.txt")), "alt-backup");
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/Editor-Backup/newer.bin")), "ohne Version alt");
    EXPECT_EQ(Entries(C("Windows/Temp")), std::vector<std::string>{});  // version-check folder gone

    // A backup that already exists makes the backup fail: the warning; "Ja" goes on and replaces.
    auto third = Pack("Editor", {{"backup.txt", "dritte", 1}}, Head);
    r = Inst({third, "/TargetDir:C:\\Apps\\Editor", "/AutoUpdate", "/Backup:1"}, "^Warnung Erstellen eines Backups => Ja\n");
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    EXPECT_TRUE(Has(r.err, "[Warnung] Erstellen eines Backups der Datei C:\\Apps\\Editor\\backup.txt ist nicht "
                           "möglich. Dieses Datei kann beim Deinstallieren nicht wiederhergestellt werden. Trotzdem "
                           "fortfahren?"))
        << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/backup.txt")), "dritte");
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/Editor-Backup/backup.txt")), "alt-backup");
    // Unattended, the warning is declined and the run stops with the file untouched; ybf goes on.
    auto fourth = Pack("Editor", {{"backup.txt", "vierte", 1}}, Head);
    r = Inst({fourth, "/TargetDir:C:\\Apps\\Editor", "/AutoUpdate", "/Backup:"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/backup.txt")), "dritte");
    r = Inst({fourth, "/TargetDir:C:\\Apps\\Editor", "/AutoUpdate", "/Backup:Yes", "/ybf"});
    EXPECT_EQ(Questions(r), "");
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/backup.txt")), "vierte");

    // Backup:Cancel stops at the first existing file of type 1; another value asks.
    auto fifth = Pack("Editor", {{"neu.txt", "neu", 1}, {"backup.txt", "fünfte", 1}}, Head);
    r = Inst({fifth, "/TargetDir:C:\\Apps\\Editor", "/AutoUpdate", "/Backup:Cancel"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(qeltest::Exists(C("Apps/Editor/neu.txt")));  // the stopped run is undone
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/backup.txt")), "vierte");
    r = Inst({fifth, "/TargetDir:C:\\Apps\\Editor", "/AutoUpdate", "/Backup:vielleicht"}, "^Backup erstellen\\? => Nein\n");
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    EXPECT_TRUE(Has(r.err, "[Backup erstellen?] Soll ein Backup der alten Dateien erstellt werden")) << r.err;
    EXPECT_EQ(CountOf(r.err, "[Backup erstellen?]"), 1u);  // asked once for the run
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/backup.txt")), "fünfte");
}

TEST_F(InstallCopy, SwitchesThatOnlyChangeWhichBoxAppears) {
    // An installed backup.txt (overwrite type 1) and locked.txt (type 2, version-checked); a backup
    // of backup.txt that is already there makes its backup fail, a read-only locked.txt makes the
    // move of the checked copy fail.
    auto pkg = Pack("Editor", {{"backup.txt", "neu", 1}, {"locked.txt", "neu", 2}}, Head);
    const std::string moveFailed = "konnte nicht nach C:\\Apps\\Editor\\locked.txt verschoben werden. Trotzdem fortfahren?";
    struct Case {
        std::vector<std::string> switches;
        bool backupThere, readOnly;
        const char* box;  // the one box shown besides the closing one; "" none
        int status;
        const char* backupTxt;  // backup.txt afterwards
    } cases[] = {
        {{"/Backup:"}, false, false, "", 0, "neu"},
        {{"/Backup:Frag"}, false, false, "[Backup erstellen?] Soll ein Backup der alten Dateien erstellt werden", 1, "alt"},
        {{"/Backup:Yes"}, true, false, "[Warnung] Erstellen eines Backups der Datei C:\\Apps\\Editor\\backup.txt ist nicht", 1,
         "alt"},
        {{"/Backup:Yes", "/nbf"}, true, false, "", 1, "alt"},
        {{"/Backup:No"}, false, true, "[Fehler] Die Datei C:\\Windows\\Temp\\", 1, "alt"},
        {{"/Backup:No", "/nmf"}, false, true, "", 1, "alt"},
        {{"/Backup:No", "/ymf"}, false, true, "", 0, "neu"},
    };
    for (const Case& c : cases) {
        const std::string what = c.switches.back();
        // Each case on an installation no record knows of.
        qeltest::Run("qel", {"reg", "delete", "HKLM\\Software\\QEL\\RegisteredPackages\\Editor", "/f"});
        fs::remove_all(C("Apps"));
        fs::create_directories(C("Apps/Editor/Editor-Backup"));
        qeltest::WriteFile(C("Apps/Editor/backup.txt"), "alt");
        qeltest::WriteFile(C("Apps/Editor/locked.txt"), "alt");
        if (c.backupThere) qeltest::WriteFile(C("Apps/Editor/Editor-Backup/backup.txt"), "älter");
        if (c.readOnly) chmod(C("Apps/Editor/locked.txt").c_str(), 0444);
        std::vector<std::string> args = {pkg, "/TargetDir:C:\\Apps\\Editor"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        auto r = Inst(args);
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        const std::string boxes = Questions(r);
        EXPECT_EQ(CountOf(boxes, "\n  Buttons: "), *c.box ? 1u : 0u) << what << "\n" << boxes;
        EXPECT_TRUE(Has(boxes, c.box)) << what << "\n" << boxes;
        if (Has(c.box, "Die Datei")) {
            EXPECT_TRUE(Has(boxes, moveFailed)) << boxes;
        }
        EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/backup.txt")), c.backupTxt) << what;
        EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/locked.txt")), c.readOnly || c.status ? "alt" : "neu") << what;
        if (what == "/Backup:") {
            EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/Editor-Backup/backup.txt")), "alt");
        }
        EXPECT_EQ(Entries(C("Windows/Temp")), std::vector<std::string>{}) << what;  // no checked copy left
    }
}

TEST_F(InstallCopy, AnExistingFileIsFoundWithoutRegardToCase) {
    fs::create_directories(C("Apps/Editor/Bin"));
    qeltest::WriteFile(C("Apps/Editor/Bin/README.TXT"), "alt");
    auto pkg = Pack("Editor", {{"bin\\readme.txt", "neu", 0}, {"BIN\\Readme.Txt", "neuer", 7}, {"bin\\neu.txt", "n", 0}},
                    Head);
    auto r = Inst({pkg, "/TargetDir:C:\\Apps\\Editor"});
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    // Kept by type 0, then replaced in place by type 7: one file, with its old name.
    EXPECT_EQ(Entries(C("Apps/Editor/Bin")), (std::vector<std::string>{"README.TXT", "neu.txt"}));
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/Bin/README.TXT")), "neuer");
    EXPECT_EQ(Entries(C("Apps/Editor")), std::vector<std::string>{"Bin"});
}

TEST_F(InstallCopy, UpdatePackagesNeedASuitableInstallation) {
    const std::string upd = std::string(Head) + "UpdatePackage=1\nMinimalUpdateableVersion=1.1\n";
    auto pkg = Pack("Editor_Update", {{"a.txt", "A"}}, upd);
    auto r = Inst({pkg, "/TargetDir:C:\\Apps\\Editor"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Has(r.err, "[Fehler] Dieses Package ist ein reines Update-Package und benötigt eine korrekt "
                           "installierte, ältere Version des Programms."))
        << r.err;
    EXPECT_FALSE(fs::exists(C("Apps/Editor")));
    r = Inst({pkg, "/TargetDir:C:\\Apps\\Editor", "/anvu"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");

    // A record whose folder was deleted counts as not installed.
    Register("Editor", "C:\\Weg\\Editor", "1.2");
    r = Inst({pkg, "/anvu"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");

    // Too old an installation.
    fs::create_directories(C("Alt/Editor"));
    Register("Editor", "C:\\Alt\\Editor", "1.0.5");
    r = Inst({pkg});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "[Fehler] Das in C:\\Alt\\Editor installierte Programm ist zu alt, um mit diesem "
                           "Update-Package upgedatet werden zu können."))
        << r.err;

    // A suitable one is updated in its folder without the version dialog when AutoUpdate is given.
    Register("Editor", "C:\\Alt\\Editor", "1.1.0.0");
    r = Inst({pkg, "/AutoUpdate"});
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    EXPECT_EQ(Questions(r), "");
    EXPECT_EQ(qeltest::ReadFile(C("Alt/Editor/a.txt")), "A");
}

TEST_F(InstallCopy, VersionDialogDecidesAboutAnExistingInstallation) {
    fs::create_directories(C("Alt/Editor"));
    Register("Editor", "C:\\Alt\\Editor", "1.1.0.0");
    auto pkg = Pack("Editor", {{"a.txt", "A"}}, Head);

    // Unattended: OK is still disabled when the dialog opens, so it is cancelled.
    auto r = Inst({pkg});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "[Vorherige Version gefunden] Es wurde eine in C:\\Alt\\Editor installierte Version dieses "
                           "Programms gefunden."))
        << r.err;
    EXPECT_TRUE(Has(r.err, "-> cancel (unattended)")) << r.err;
    EXPECT_FALSE(fs::exists(C("Alt/Editor/a.txt")));

    // Option 0 updates the installed version in its folder (not the mask's); no folder dialog.
    r = Inst({pkg}, "^Vorherige Version gefunden => ok;RadioGroup1=0\n");
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Alt/Editor/a.txt")), "A");
    EXPECT_FALSE(fs::exists(C("Apps/Editor")));
    EXPECT_FALSE(Has(r.err, "[Zielordner")) << r.err;

    // Option 1 hands over to the package manager; the abort option cannot be confirmed.
    r = Inst({pkg}, "^Vorherige Version gefunden => ok;RadioGroup1=1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "[Form8] ListView2\n")) << r.err;  // the manager's lists
    r = Inst({pkg}, "^Vorherige Version gefunden => ok;RadioGroup1=2\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "OK ist gesperrt")) << r.err;

    // Equal versions mark the installed one; with the switch Update (an update package found by
    // the fast search) the dialog has its AutoUpdate texts.
    Register("Editor", "C:\\Alt\\Editor", "1.2.0.0");
    r = Inst({pkg});
    EXPECT_TRUE(Has(r.err, "1.2.0.0 Die Versionen sind identisch")) << r.err;
    fs::copy_file(Pack("Editor_Update", {{"u.txt", "U"}}, Head), C("Windows/Editor_Update.pak.exe"));
    r = Inst({"/Update:Editor", "/FastSearch"}, "^AutoUpdate => ok;RadioGroup1=0\n");
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    EXPECT_TRUE(Has(r.err, "[AutoUpdate] Das Update kann nun durchgeführt werden.")) << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Alt/Editor/u.txt")), "U");
    Register("Editor", "C:\\Alt\\Editor", "2.0");
    r = Inst({pkg});
    EXPECT_TRUE(Has(r.err, "2.0 Diese Version ist bereits neuer")) << r.err;
}

TEST_F(InstallCopy, DryRunWritesNothingAndShowsEachAction) {
    auto pkg = Pack("Editor", {{"a.txt", "A"}, {"sub\\b.txt", "B"}},
                    "[General]\nTargetDir=C:\\Apps\\Editor\n[Extended]\nDoSleep=0\nDebuging=1\n");
    auto r = Inst({pkg, "/TargetDir:C:\\Apps\\Editor"});
    EXPECT_FALSE(fs::exists(C("Apps"))) << r.err;
    EXPECT_TRUE(Has(r.err, "[Debug-Hinweis] Would create dir C:\\Apps\\Editor\\sub\\\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "[Debug-Hinweis] Would create and extract file C:\\Apps\\Editor\\sub\\b.txt\n")) << r.err;
    EXPECT_EQ(CountOf(r.err, "[Debug-Hinweis] Would create"), 4u);
}

TEST_F(InstallCopy, CorruptDataEndsInTheReadFailureAfterTheFilesBeforeIt) {
    // The second file's data is cut off and followed by rubbish; an older copy of it stays intact.
    std::string text;
    for (int i = 0; text.size() < 2000000; ++i) text += "Zeile " + std::to_string(i * 7777 % 100003) + " des Textes\n";
    fs::create_directories(C("Apps/Editor"));
    qeltest::WriteFile(C("Apps/Editor/text.txt"), "die alte Fassung");
    auto pkg = Pack("Editor", {{"first.txt", "erste Datei"}, {"text.txt", text, 7}}, Head);

    std::string bytes = qeltest::ReadFile(pkg);
    platform::TMemoryStream ms;
    ms.Write(bytes.data(), int64_t(bytes.size()));
    ms.SetPosition(0);
    const qel::TPackageHeader h = qel::ReadPackageHeader(ms);
    const size_t start = size_t(h.DataStart()), length = size_t(h.DataAvailable());
    std::string damaged = bytes.substr(0, start + length / 2) + std::string(4096, '\xFF');
    const int32_t pos = h.Position;
    damaged.append(reinterpret_cast<const char*>(&pos), 4);
    qeltest::WriteFile(pkg, damaged);

    auto r = Inst({pkg, "/TargetDir:C:\\Apps\\Editor"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Has(r.err, "[Fehler] Kann die in dem Package ")) << r.err;
    // The file written before the damage is undone with the rest of the run.
    EXPECT_FALSE(qeltest::Exists(C("Apps/Editor/first.txt")));
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/text.txt")), "die alte Fassung");
    EXPECT_EQ(Entries(C("Apps/Editor")), (std::vector<std::string>{"text.txt"}));
}

TEST_F(InstallCopy, StopsInTheMiddleOfAFileLeaveTheOldFileIntact) {
    std::string data(3 << 20, 'x');
    for (size_t i = 0; i < data.size(); i += 97) data[i] = char('a' + i % 26);
    fs::create_directories(C("Apps/Editor"));
    qeltest::WriteFile(C("Apps/Editor/big.dat"), "alt");
    auto pkg = Pack("Editor", {{"big.dat", data, 7}}, Head);

    // The file-size limit makes the write short, as a full disk does: "Nein" stops the run.
    const std::string cmd = "ulimit -f 1024; trap '' XFSZ; exec '" + qeltest::BinDir() + "/QELInstaller' '" + pkg +
                            "' '/TargetDir:C:\\Apps\\Editor'";
    auto r = qeltest::Run("/bin/sh", {"-c", cmd});
    EXPECT_EQ(r.status, 2) << r.err;  // the disk, not a decision, stopped it
    EXPECT_TRUE(Has(r.err, "[Fehler] Es konnten keine Daten mehr auf den Datenträger geschrieben werden. "
                           "Warscheinlich steht kein Speicherplatz mehr zur Verfügung. Soll der Vorgang nun wiederholt "
                           "werden?\n  Buttons: Ja | Nein\n-> Nein (unattended)"))
        << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/big.dat")), "alt");
    EXPECT_EQ(Entries(C("Apps/Editor")), std::vector<std::string>{"big.dat"});

    // A target that cannot be created (a folder has its name): the retry question; "Nein" stops.
    fs::create_directories(C("Apps/Editor/ordner.txt"));
    auto blocked = Pack("Editor", {{"vorher.txt", "v"}, {"ordner.txt", "o"}, {"nachher.txt", "n"}}, Head);
    r = Inst({blocked, "/TargetDir:C:\\Apps\\Editor"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "[Zugriffsfehler] Die Datei C:\\Apps\\Editor\\ordner.txt konnte nicht erstellt werden.")) << r.err;
    EXPECT_FALSE(qeltest::Exists(C("Apps/Editor/vorher.txt")));  // undone with the stopped run
    EXPECT_FALSE(qeltest::Exists(C("Apps/Editor/nachher.txt")));
}

TEST_F(InstallCopy, FoldersOutsideWindows1252AreRefusedBeforeAnythingIsWritten) {
    auto pkg = Pack("Editor", {{"a.txt", "A"}}, Head,
                    "[Links]\nCount=1\nLNKFile0=Editor.lnk\nLNKFilePreffix0=10\nTarget0=%T%a.txt\n");
    auto r = Inst({pkg, "/TargetDir:C:\\Apps\\Ωmega"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Has(r.err, "[Fehler] Der Ordner C:\\Apps\\Ωmega enthält ein Zeichen")) << r.err;
    EXPECT_FALSE(fs::exists(C("Apps")));

    r = Inst({pkg, "/TargetDir:C:\\Apps\\Editor", "/LinkDir:C:\\Links\\Ωmega"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(qeltest::Exists(C("Apps/Editor/a.txt")));

    // The shortcut dialog: a name typed for the program group.
    r = Inst({pkg, "/TargetDir:C:\\Apps\\Editor"}, "^Ziel für Verknüpfungen => ok;Edit1=Wörter ≠ Zeichen\n");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Has(r.err, "Wörter ≠ Zeichen\\ enthält ein Zeichen")) << r.err;
    r = Inst({pkg, "/TargetDir:C:\\Apps\\Editor"}, "^Ziel für Verknüpfungen => cancel\n");
    EXPECT_EQ(r.status, 1) << r.err;
    r = Inst({pkg, "/TargetDir:C:\\Apps\\Editor", "/LinkDir:%GD%Editor"});
    EXPECT_TRUE(Copied(r)) << r.status << r.err;
    EXPECT_EQ(Questions(r), "");
    EXPECT_EQ(qeltest::ReadFile(C("Apps/Editor/a.txt")), "A");
}

}  // namespace
