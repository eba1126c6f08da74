// QELUninstaller end to end: packages made by `qel pack` are installed by QELInstaller and removed
// with /AutoUninstall; the prefix (files and registry, read with `qel reg export`) must then equal
// the snapshot taken before the first installation.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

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

    r = Uninst({"C:\\Programme\\Editor\\Fehlt.ui.info", "/AutoUninstall"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("nicht gefunden"), std::string::npos) << r.err;
    EXPECT_TRUE(qeltest::Exists(C("Programme/Editor/a.txt")));
}
