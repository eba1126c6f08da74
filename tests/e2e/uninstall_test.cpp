// QELUninstaller end to end: packages made by `qel pack` are installed by QELInstaller and removed
// with /AutoUninstall; the prefix (files and registry, read with `qel reg export`) must then equal
// the snapshot taken before the first installation.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "family/UninstallInfo.h"
#include "platform/Classes.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class Uninstall : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
        // Keys every installed system has; the installer's own bookkeeping lives beside them.
        Reg({"add", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/f"});
        Reg({"add", "HKLM\\Software\\QEL\\RegisteredPackages", "/f"});
        // A value the packages change.
        Reg({"add", "HKCU\\Software\\Pre", "/v", "Mode", "/d", "alt", "/f"});
        // The folders the installations go into.
        fs::create_directories(C("Programme"));
        fs::create_directories(C("Startmenü"));
    }

    void Reg(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"reg"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = qeltest::Run("qel", all);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string C(const std::string& winPathBelowC) const {
        std::string p = winPathBelowC;
        for (char& c : p)
            if (c == '\\') c = '/';
        return root + "/drive_c/" + p;
    }

    // The prefix as text: every file and folder of C: (but the temporary folder) with its content,
    // and the registry roots the packages touch, without the installer's own run bookkeeping.
    std::string Snapshot() {
        std::string s;
        std::map<std::string, std::string> files;
        for (auto it = fs::recursive_directory_iterator(root + "/drive_c"); it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = it->path().lexically_relative(root + "/drive_c").string();
            // The temporary folder and the family's own components are not the package's.
            if (rel.rfind("Windows/Temp", 0) == 0 || rel.rfind("Program Files/QEL", 0) == 0) continue;
            files[rel] = it->is_symlink()     ? "<link>"
                         : it->is_directory() ? "<dir>"
                                              : qeltest::ReadFile(it->path());
        }
        for (auto& [k, v] : files) s += k + " = " + v + "\n";
        for (const char* rootKey : {"HKLM", "HKCU", "HKCR"}) {
            const std::string out = tmp + "/snap.reg";
            auto r = qeltest::Run("qel", {"reg", "export", rootKey, out});
            EXPECT_EQ(r.status, 0) << r.err;
            bool skip = false;
            std::string text = qeltest::ReadFile(out), line;
            for (size_t i = 0; i <= text.size(); ++i) {
                if (i < text.size() && text[i] != '\n') {
                    line += text[i];
                    continue;
                }
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty() && line[0] == '[')
                    skip = line == "[HKEY_LOCAL_MACHINE\\Software\\QEL]" ||
                           line.rfind("[HKEY_LOCAL_MACHINE\\Software\\QEL\\Components", 0) == 0 ||
                           line.rfind("[HKEY_CURRENT_USER\\Software\\QEL", 0) == 0;
                if (!skip) s += line + "\n";
                line.clear();
            }
        }
        return s;
    }

    // Packs a package "Editor" of the given version with two files, a registry value created and
    // one changed, a file type and a shortcut.
    std::string Pack(const std::string& version, const std::string& content, const std::string& extra = "") {
        const std::string src = tmp + "/src" + version;
        fs::create_directories(src);
        qeltest::WriteFile(src + "/a.txt", "a " + content);
        qeltest::WriteFile(src + "/b.txt", "b " + content);
        const std::string mask =
            "[General]\nName=Editor\nTargetDir=%PD%Editor\nLinkDir=%GD%Editor\n"
            "[Extended]\nDoSleep=0\nPackageVersion=" + version + "\n" + extra +
            "[FilesToCopy]\nCount=2\n"
            "Target0=a.txt\nSource0=a.txt\nOverwriteType0=1\nTargetPreffix0=0\n"
            "Target1=sub\\b.txt\nSource1=b.txt\nOverwriteType1=2\nTargetPreffix1=0\n"
            "[Links]\nCount=1\nLNKFile0=Editor.lnk\nLNKFilePreffix0=10\nTarget0=a.txt\nTargetPreffix0=0\n"
            "[Registry-Entries]\nCount=2\n"
            "Key0=\\Software\\QELTest\nName0=Pfad\nType0=0\nValue-Str0=%T%\n"
            "Key1=\\Software\\Pre\nName1=Mode\nType1=1\nValue-Int1=7\n"
            "[FileExtLinks]\nCount=1\nExtension0=qeltest\nName0=QEL Testdatei\nCmdName0=open\n"
            "CmdDescr0=Öffnen\nCommand0=a.txt \"%1\"\nCommandPreffix0=0\n";
        qeltest::WriteFile(src + "/Editor.ini", mask);
        const std::string out = tmp + "/v" + version + "/Editor.pak.exe";
        fs::create_directories(tmp + "/v" + version);
        auto r = qeltest::Run("qel", {"pack", src + "/Editor.ini", "-o", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    // Packs package `name` from a mask's sections after [General] and the files it names
    // (name -> content), into its own folder.
    std::string PackAs(const std::string& name, const std::string& mask,
                       const std::map<std::string, std::string>& files) {
        const std::string src = tmp + "/src-" + name;
        fs::create_directories(src);
        for (const auto& [file, content] : files) qeltest::WriteFile(src + "/" + file, content);
        qeltest::WriteFile(src + "/" + name + ".ini", "[General]\nName=" + name + "\n" + mask);
        const std::string out = tmp + "/pak-" + name + "/" + name + ".pak.exe";
        fs::create_directories(tmp + "/pak-" + name);
        auto r = qeltest::Run("qel", {"pack", src + "/" + name + ".ini", "-o", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    qeltest::RunResult Install(const std::string& package, std::vector<std::string> args) {
        args.insert(args.begin(), {package, "/TargetDir:C:\\Programme\\Editor", "/LinkDir:C:\\Startmenü\\Editor"});
        return qeltest::Run("QELInstaller", args);
    }

    // The lines in which two snapshots differ ("-" only in a, "+" only in b), for messages.
    static std::string Diff(const std::string& a, const std::string& b) {
        auto lines = [](const std::string& t) {
            std::multiset<std::string> m;
            size_t p = 0;
            while (p < t.size()) {
                size_t e = t.find('\n', p);
                if (e == std::string::npos) e = t.size();
                m.insert(t.substr(p, std::min<size_t>(e - p, 200)));
                p = e + 1;
            }
            return m;
        };
        const auto la = lines(a), lb = lines(b);
        std::string d;
        for (const auto& l : la)
            if (!lb.count(l)) d += "- " + l + "\n";
        for (const auto& l : lb)
            if (!la.count(l)) d += "+ " + l + "\n";
        return d;
    }

    qeltest::RunResult Uninst(std::vector<std::string> args) { return qeltest::Run("QELUninstaller", args); }

    const std::string info = "C:\\Programme\\Editor\\Editor.ui.info";
};

}  // namespace

TEST_F(Uninstall, FreshInstallationIsRemovedCompletely) {
    const std::string before = Snapshot();
    auto r = Install(Pack("1.0.0.0", "v1"), {"/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(qeltest::Exists(C("Programme/Editor/Editor.ui.info"))) << r.err;
    const std::string installed = Snapshot();
    ASSERT_NE(installed, before);
    EXPECT_NE(installed.find(".qeltest"), std::string::npos);
    EXPECT_NE(installed.find("Editor.lnk"), std::string::npos);

    // Without /AutoUninstall the unattended console declines the confirmation: nothing changes.
    r = Uninst({info});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Soll Editor wirklich"), std::string::npos) << r.err;
    EXPECT_EQ(Diff(installed, Snapshot()), "");

    // The argument as the uninstall entry quotes it.
    r = Uninst({"\"" + info + "\"", "/AutoUninstall"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Editor wurde erfolgreich deinstalliert."), std::string::npos) << r.err;
    EXPECT_EQ(Diff(before, Snapshot()), "");
}

TEST_F(Uninstall, BackupsAndTwoUpdatesGiveBackTheFilesThatWereThere) {
    qeltest::WriteFile(C("Programme/Editor/a.txt"), "the user's a");
    // b.txt is version-checked (overwrite type 2): written to the version-check folder first.
    qeltest::WriteFile(C("Programme/Editor/sub/b.txt"), "the user's b");
    const std::string before = Snapshot();
    auto r = Install(Pack("1.0.0.0", "v1"), {"/Backup:Yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The backup of a.txt exists already: its move fails, "ybf" goes on (the record still names it).
    r = Install(Pack("1.1.0.0", "v2"), {"/AutoUpdate", "/Backup:Yes", "/ybf"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Install(Pack("1.2.0.0", "v3"), {"/AutoUpdate", "/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(qeltest::ReadFile(C("Programme/Editor/a.txt")), "a v3");
    ASSERT_EQ(qeltest::ReadFile(C("Programme/Editor/sub/b.txt")), "b v3");

    r = Uninst({info, "/AutoUninstall"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(C("Programme/Editor/a.txt")), "the user's a");
    EXPECT_EQ(qeltest::ReadFile(C("Programme/Editor/sub/b.txt")), "the user's b");
    EXPECT_EQ(Diff(before, Snapshot()), "");
}

TEST_F(Uninstall, QuestionAndRunFileComeFirst) {
    const std::string before = Snapshot();
    // The file to run before uninstalling: a script that leaves a mark the test removes.
    const std::string script = C("Windows/Temp/cleanup.sh");
    qeltest::WriteFile(script, "#!/bin/sh\necho run > \"" + tmp + "/ran.txt\"\n");
    chmod(script.c_str(), 0755);
    auto r = Install(Pack("1.0.0.0", "v1",
                          "ShowDependenceWarningOnDeinstall=1\nDependenceWarningOnDeinstall=Andere brauchen es.\n"
                          "ExecDeinstallFile=C:\\Windows\\Temp\\cleanup.sh\n"),
                     {"/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string installed = Snapshot();
    r = Uninst({info});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Andere brauchen es."), std::string::npos) << r.err;
    EXPECT_FALSE(qeltest::Exists(tmp + "/ran.txt"));
    EXPECT_EQ(Diff(installed, Snapshot()), "");
    r = Uninst({info, "/AutoUninstall"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(qeltest::Exists(tmp + "/ran.txt"));
    fs::remove(script);
    EXPECT_EQ(Diff(before, Snapshot()), "");
}

TEST_F(Uninstall, FileInUseIsIgnoredAndNamed) {
    auto r = Install(Pack("1.0.0.0", "v1"), {"/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string locked = C("Programme/Editor/sub/b.txt");
    chmod(locked.c_str(), 0444);  // read-only: the platform's file in use
    r = Uninst({C("Programme/Editor/Editor.ui.info"), "/AutoUninstall"});  // a host path
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Ignorieren"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("C:\\Programme\\Editor\\sub\\b.txt"), std::string::npos) << r.err;
    EXPECT_TRUE(qeltest::Exists(locked));
    EXPECT_FALSE(qeltest::Exists(C("Programme/Editor/a.txt")));
    chmod(locked.c_str(), 0644);
}

TEST_F(Uninstall, DamagedOrMissingInformationChangesNothing) {
    auto r = Install(Pack("1.0.0.0", "v1"), {"/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string host = C("Programme/Editor/Editor.ui.info");
    const std::string good = qeltest::ReadFile(host);
    ASSERT_GT(good.size(), 45u);

    qeltest::WriteFile(host, good.substr(0, good.size() - 3));  // cut short
    const std::string damaged = Snapshot();
    r = Uninst({info, "/AutoUninstall"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("beschädigt"), std::string::npos) << r.err;
    EXPECT_EQ(Diff(damaged, Snapshot()), "");

    std::string unknown = good;
    unknown[41] = char(42);  // the first record of an unknown kind
    qeltest::WriteFile(host, unknown);
    r = Uninst({info, "/AutoUninstall"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(qeltest::Exists(C("Programme/Editor/a.txt")));

    qeltest::WriteFile(host, "not an uninstall file at all, but long enough for a header.....");
    r = Uninst({info, "/AutoUninstall"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("keine Deinstallationsdatei"), std::string::npos) << r.err;

    // A pipe is refused at once instead of blocking the uninstaller.
    const std::string fifo = C("Programme/Editor/Rohr.ui.info");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    r = Uninst({"C:\\Programme\\Editor\\Rohr.ui.info", "/AutoUninstall"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("keine gewöhnliche Datei"), std::string::npos) << r.err;
    fs::remove(fifo);

    r = Uninst({"C:\\Programme\\Editor\\Fehlt.ui.info", "/AutoUninstall"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("nicht gefunden"), std::string::npos) << r.err;
    EXPECT_TRUE(qeltest::Exists(C("Programme/Editor/a.txt")));
}

// A file that another installed package's uninstall information also records stays until the last
// of them is uninstalled: the same package installed a second time under another file name, and
// two packages sharing a file. The package installed later is uninstalled first.
TEST_F(Uninstall, SharedFilesStayForTheOtherPackage) {
    struct Case {
        const char* second;
        std::vector<std::string> secondsOwn;  // files below the target only the second installs
    };
    for (const Case& c : {Case{"Editor2", {}}, Case{"Viewer", {"v.txt"}}}) {
        SCOPED_TRACE(c.second);
        const std::string before = Snapshot();
        auto r = Install(Pack("1.0.0.0", "v1"), {"/Backup:No"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string package;
        if (std::string(c.second) == "Editor2") {
            package = tmp + "/pak-Editor2/Editor2.pak.exe";
            fs::create_directories(tmp + "/pak-Editor2");
            fs::copy_file(tmp + "/v1.0.0.0/Editor.pak.exe", package, fs::copy_options::overwrite_existing);
        } else {
            package = PackAs("Viewer",
                             "TargetDir=%PD%Viewer\n[Extended]\nDoSleep=0\nPackageVersion=1.0.0.0\n"
                             "[FilesToCopy]\nCount=2\nTarget0=a.txt\nSource0=a.txt\nOverwriteType0=1\n"
                             "Target1=v.txt\nSource1=v.txt\nOverwriteType1=1\n",
                             {{"a.txt", "a v1"}, {"v.txt", "viewer"}});
        }
        r = Install(package, {"/Backup:No"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string secondInfo = std::string("C:\\Programme\\Editor\\") + c.second + ".ui.info";
        ASSERT_TRUE(qeltest::Exists(C(std::string("Programme/Editor/") + c.second + ".ui.info"))) << r.err;

        r = Uninst({secondInfo, "/AutoUninstall"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(qeltest::ReadFile(C("Programme/Editor/a.txt")), "a v1");
        EXPECT_EQ(qeltest::ReadFile(C("Programme/Editor/sub/b.txt")), "b v1");
        for (const std::string& own : c.secondsOwn) EXPECT_FALSE(qeltest::Exists(C("Programme/Editor/" + own)));

        r = Uninst({info, "/AutoUninstall"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Diff(before, Snapshot()), "");
    }
}

// Folders and registry keys the installation created on the way to its own (a target folder two
// levels below a new folder, values below new keys) go with it; a folder and a key that existed
// before, even empty, stay.
TEST_F(Uninstall, CreatedParentFoldersAndKeysGoWhatExistedStays) {
    fs::create_directories(C("Programme/Leer"));
    Reg({"add", "HKCU\\Software\\Vorher", "/f"});  // an empty key
    const std::string package = PackAs(
        "Tief",
        "TargetDir=%PD%Tief\n[Extended]\nDoSleep=0\nPackageVersion=1.0.0.0\n"
        "[FilesToCopy]\nCount=2\nTarget0=a.txt\nSource0=a.txt\nOverwriteType0=1\n"
        "Target1=x\\y\\z\\b.txt\nSource1=b.txt\nOverwriteType1=1\n"
        "[Registry-Entries]\nCount=2\n"
        "Key0=\\Software\\QELNeu\\Eins\\Zwei\nName0=Wert\nType0=0\nValue-Str0=1\n"
        "Key1=\\Software\\Vorher\\Neu\\Tiefer\nName1=Wert\nType1=1\nValue-Int1=2\n",
        {{"a.txt", "a"}, {"b.txt", "b"}});
    const std::string before = Snapshot();
    ASSERT_NE(before.find("Programme/Leer = <dir>"), std::string::npos);
    ASSERT_NE(before.find("[HKEY_CURRENT_USER\\Software\\Vorher]"), std::string::npos);
    auto r = qeltest::Run("QELInstaller", {package, "/TargetDir:C:\\Programme\\Neu\\Tiefer\\Tief", "/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(qeltest::Exists(C("Programme/Neu/Tiefer/Tief/x/y/z/b.txt")));
    r = Uninst({"C:\\Programme\\Neu\\Tiefer\\Tief\\Tief.ui.info", "/AutoUninstall"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Diff(before, Snapshot()), "");
}

// A file replaced after a version check without a backup: the records name the version-check copy,
// the replacement and the real target; the uninstaller deletes the target (there is nothing to put
// back) and leaves nothing else.
TEST_F(Uninstall, VersionCheckedReplacementWithoutBackupIsRemoved) {
    qeltest::WriteFile(C("Programme/Editor/sub/b.txt"), "the user's b");
    std::string before = Snapshot();
    auto r = Install(Pack("1.0.0.0", "v1"), {"/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(qeltest::ReadFile(C("Programme/Editor/sub/b.txt")), "b v1");
    const qel::TUninstallInfo recorded = qel::ReadUninstallInfo(qeltest::ReadFile(C("Programme/Editor/Editor.ui.info")));
    ASSERT_TRUE(recorded.Complete()) << recorded.Error;
    const auto& recs = recorded.Records;
    const auto replaced = std::find_if(recs.begin(), recs.end(), [](const auto& x) { return x.Kind == qel::urReplaced; });
    ASSERT_NE(replaced, recs.end());
    ASSERT_TRUE(replaced != recs.begin() && replaced + 1 != recs.end());
    EXPECT_EQ((replaced - 1)->Kind, qel::urFile);  // the copy in the version-check folder
    EXPECT_NE((replaced - 1)->Path.find("QELinst"), std::string::npos) << (replaced - 1)->Path;
    EXPECT_EQ((replaced + 1)->Kind, qel::urFile);
    EXPECT_EQ((replaced + 1)->Path, "C:\\Programme\\Editor\\sub\\b.txt");
    EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [](const auto& x) { return x.Kind == qel::urBackup; }), 0);

    r = Uninst({info, "/AutoUninstall"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qeltest::Exists(C("Programme/Editor/sub/b.txt")));
    // The user's b.txt was replaced without a backup: the rest is as it was.
    const std::string line = "Programme/Editor/sub/b.txt = the user's b\n";
    before.erase(before.find(line), line.size());
    EXPECT_EQ(Diff(before, Snapshot()), "");
}

// An information file that no installed package names is acted on only after a question that says
// so and names the files outside the recorded folders; unattended it is declined. Answered yes,
// host paths and roots it names are still never touched and are named at the end.
TEST_F(Uninstall, UnregisteredHandMadeInformationAsksFirstAndNeverTouchesHostPaths) {
    qeltest::WriteFile(C("Hand/in.txt"), "in");
    qeltest::WriteFile(C("Anderswo/out.txt"), "out");
    const std::string victim = tmp + "/victim.txt";
    qeltest::WriteFile(victim, "host");
    std::string zVictim = "Z:" + victim;
    std::replace(zVictim.begin(), zVictim.end(), '/', '\\');
    Reg({"add", "HKU\\Jemand", "/v", "Wert", "/d", "bleibt", "/f"});
    platform::TMemoryStream s;
    qel::TUninstallInfoWriter w(s);
    w.Header();
    w.Folder("C:\\Hand\\");
    w.File("C:\\Hand\\in.txt");
    w.File("C:\\Anderswo\\out.txt");
    w.File(zVictim);
    w.File(victim);
    w.KeyCreated(0x80000003u, "");
    qeltest::WriteFile(C("Hand/Hand.ui.info"), s.DataString());
    const std::string before = Snapshot();

    auto r = Uninst({"C:\\Hand\\Hand.ui.info", "/AutoUninstall"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("gehört zu keinem installierten Package"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("C:\\Anderswo\\out.txt"), std::string::npos) << r.err;
    EXPECT_EQ(Diff(before, Snapshot()), "");

    const std::string answers = tmp + "/answers.txt";
    qeltest::WriteFile(answers, "gehört zu keinem installierten Package => Ja\n");
    r = qeltest::Run("QELUninstaller", {"C:\\Hand\\Hand.ui.info", "/AutoUninstall"}, {"QEL_ANSWERS=" + answers});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(qeltest::Exists(C("Hand")));
    EXPECT_FALSE(qeltest::Exists(C("Anderswo/out.txt")));
    EXPECT_EQ(qeltest::ReadFile(victim), "host");
    EXPECT_NE(r.err.find(zVictim), std::string::npos) << r.err;
    EXPECT_EQ(qeltest::Run("qel", {"reg", "query", "HKU\\Jemand", "/v", "Wert"}).status, 0);
}

// Two packages sharing a file, uninstalled at the same time: each has read its information file and
// answered its questions before either undoes anything (their files to run on uninstall wait for
// each other), yet the shared file goes, because the second decides which files another package
// still needs only after the first has ended.
TEST_F(Uninstall, TwoPackagesSharingAFileUninstalledTogetherLeaveNothing) {
    const std::string before = Snapshot();
    // Each package's file to run on uninstall says it is there and meets the other's: it writes to
    // the other's pipe and reads its own, so both go on only once both have come (the guard of
    // `timeout` only keeps a broken run from hanging).
    auto meeting = [&](const std::string& me, const std::string& other) {
        const std::string script = C("Windows/Temp/" + me + ".sh");
        const std::string mine = tmp + "/" + me + ".pipe", theirs = tmp + "/" + other + ".pipe";
        EXPECT_EQ(mkfifo(mine.c_str(), 0600), 0);
        qeltest::WriteFile(script, "#!/bin/sh\ntouch '" + tmp + "/" + me + ".here'\n"
                                   "timeout 120 sh -c \"echo da > '" + theirs + "'\" &\n"
                                   "timeout 120 sh -c \"read x < '" + mine + "'\"\n");
        chmod(script.c_str(), 0755);
        return "ExecDeinstallFile=C:\\Windows\\Temp\\" + me + ".sh\n";
    };
    auto r = Install(Pack("1.0.0.0", "v1", meeting("Editor", "Viewer")), {"/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string viewer = PackAs("Viewer",
                                      "TargetDir=%PD%Viewer\n[Extended]\nDoSleep=0\nPackageVersion=1.0.0.0\n" +
                                          meeting("Viewer", "Editor") +
                                          "[FilesToCopy]\nCount=1\nTarget0=a.txt\nSource0=a.txt\nOverwriteType0=1\n",
                                      {{"a.txt", "a v1"}});
    r = Install(viewer, {"/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;

    qeltest::RunResult results[2];
    std::thread a([&] { results[0] = Uninst({info, "/AutoUninstall"}); });
    std::thread b([&] { results[1] = Uninst({"C:\\Programme\\Editor\\Viewer.ui.info", "/AutoUninstall"}); });
    a.join();
    b.join();
    for (auto& res : results) EXPECT_EQ(res.status, 0) << res.err;
    ASSERT_TRUE(qeltest::Exists(tmp + "/Editor.here") && qeltest::Exists(tmp + "/Viewer.here"));
    for (const char* s : {"Editor.sh", "Viewer.sh"}) fs::remove(C(std::string("Windows/Temp/") + s));
    EXPECT_EQ(Diff(before, Snapshot()), "");
}

// Other runs of the package come first. A killed install run whose journal is not yet undone:
// the uninstaller changes nothing (status 2). One run at a time: while another run holds the
// package (here the test holds its lock), the unattended uninstaller declines to wait (status 1,
// nothing changed); told to wait, it says so and goes on once the other run has ended.
TEST_F(Uninstall, OtherRunsOfThePackageComeFirst) {
    auto r = Install(Pack("1.0.0.0", "v1"), {"/Backup:No"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string installed = Snapshot();
    qeltest::WriteFile(root + "/journal/editor.journal", "records of a killed run");
    r = Uninst({info, "/AutoUninstall"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Eine abgebrochene Installation von Editor ist noch nicht rückgängig gemacht"),
              std::string::npos) << r.err;
    EXPECT_EQ(Diff(installed, Snapshot()), "");
    qeltest::WriteFile(root + "/journal/editor.journal", "");

    // Not inherited by the uninstaller: a copy of the descriptor would hold the same lock.
    const int fd = open((root + "/journal/editor.journal").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    r = Uninst({info, "/AutoUninstall"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Das Package Editor wird gerade von einem anderen Vorgang installiert oder deinstalliert"),
              std::string::npos) << r.err;
    EXPECT_EQ(Diff(installed, Snapshot()), "");

    const std::string answers = tmp + "/answers.txt", err = tmp + "/uninstaller.err";
    qeltest::WriteFile(answers, "Soll gewartet werden => Ja\n");
    qeltest::WriteFile(err, "");
    // Its standard error goes to a file the test reads while it runs.
    std::thread waiting([&] {
        r = qeltest::Run("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>\"$ERR\"", qeltest::BinDir() + "/QELUninstaller", info,
                                     "/AutoUninstall"},
                         {"QEL_ANSWERS=" + answers, "ERR=" + err});
    });
    EXPECT_TRUE(qeltest::WaitUntil([&] { return qeltest::ReadFile(err).find("(QEL_ANSWERS)") != std::string::npos; }));
    EXPECT_TRUE(qeltest::Exists(C("Programme/Editor/a.txt")));  // still waiting
    close(fd);
    waiting.join();
    EXPECT_EQ(r.status, 0) << qeltest::ReadFile(err);
    EXPECT_FALSE(qeltest::Exists(C("Programme/Editor/a.txt")));
}
