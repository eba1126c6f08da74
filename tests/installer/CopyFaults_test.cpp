// The install run meeting failures of the system in its middle, injected into the platform's
// calls: a disk that fills up while files are copied (or at any other write of the run), a
// replaced file that cannot be put in place, a registry write that fails when the package is
// registered at the end.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "family/PackageFormat.h"
#include "family/ParamDismantler.h"
#include "installer/InstallerWindow.h"
#include "installer/PrefixSnapshot.h"
#include "platform/FaultInjection.h"
#include "platform/Prefix.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "ui/console/ConsoleFrontEnd.h"

namespace fs = std::filesystem;
using platform::TCall;

namespace {

class CopyFaults : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix(qeltest::BinDir());  // the family's files, the library's version with them
        target = root + "/drive_c/Prog/Editor";
        qel::SetScriptedAnswer([this](qel::TForm* form, const std::string&) -> std::optional<std::string> {
            boxes.push_back(form->BoxText());
            if (answers.empty()) return std::nullopt;
            std::string a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    void TearDown() override {
        platform::ClearFaults();
        qel::SetScriptedAnswer(nullptr);
        ScratchPrefix::TearDown();
    }

    // A package of files with the given contents (named f0.txt ... unless a name is given), to be
    // installed into C:\Prog\Editor; `extra` adds sections to its mask.
    std::string Pack(const std::vector<std::string>& contents, const std::string& extra = "",
                     const std::vector<std::string>& names = {}, const std::string& package = "Editor") {
        std::string mask = "[General]\r\nName=" + package + "\r\nLinkDir=%PD%" + package +
                           "\\\r\nLinkDirCanBeChanged=0\r\n[Extended]\r\nDoSleep=0\r\n[FilesToCopy]\r\nCount=" +
                           std::to_string(contents.size()) + "\r\n";
        std::vector<qel::TPackFile> files;
        for (size_t i = 0; i < contents.size(); ++i) {
            const std::string n = std::to_string(i), source = tmp + "/src" + n;
            qeltest::WriteFile(source, contents[i]);
            mask += "Target" + n + "=" + (i < names.size() ? names[i] : "f" + n + ".txt") + "\r\nFileSize" + n + "=" +
                    std::to_string(contents[i].size()) + "\r\nOverwriteType" + n + "=1\r\n";
            files.push_back({source, int64_t(contents[i].size()), "f" + n});
        }
        const std::string pkg = tmp + "/" + package + ".pak.exe";
        qel::WritePackage(pkg, "", mask + extra, files, 6);
        return pkg;
    }
    // The files as an earlier version left them.
    void OldFiles(const std::vector<std::string>& contents) {
        fs::create_directories(target);
        for (size_t i = 0; i < contents.size(); ++i) qeltest::WriteFile(File(i), contents[i]);
    }
    std::string File(size_t i) const { return target + "/f" + std::to_string(i) + ".txt"; }
    // The run as the program makes it; its process status.
    int Install(const std::string& pkg, const std::string& backup = "No") {
        auto form = std::make_unique<qel::TForm1>(nullptr);
        delete form->Timer1;
        form->Timer1 = nullptr;
        form->pd = new qel::TParamDismantler(form.get(), true);
        form->pd->SetParams("\"" + pkg + "\" /TargetDir:C:\\Prog\\Editor /Backup:" + backup);
        form->pd->Unlock();
        form->InstallNow(pkg);
        return form->ExitStatus;
    }
    // Names in the target folder other than the package's files and its uninstall information.
    std::vector<std::string> Strays() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(target)) {
            const std::string n = e.path().filename().string();
            if (!(n.size() == 6 && n[0] == 'f' && n.ends_with(".txt")) && !n.ends_with(".ui.info")) names.push_back(n);
        }
        return names;
    }
    qeltest::TSnapshot Snapshot() const { return qeltest::PrefixSnapshot(root); }
    static std::string Diff(const qeltest::TSnapshot& a, const qeltest::TSnapshot& b) {
        return qeltest::SnapshotDiff(a, b);
    }

    bool Asked(const std::string& part) const {
        return std::any_of(boxes.begin(), boxes.end(), [&](const std::string& b) { return b.find(part) != b.npos; });
    }

    std::string target;
    std::deque<std::string> answers;
    std::vector<std::string> boxes;
};

TEST_F(CopyFaults, ADiskFillingUpInTheMiddleOfTheCopyStep) {
    struct Case {
        const char* answer;  // to the disk-full question
        int status;
        const char* second;  // f1.txt afterwards
    };
    for (const Case& c : {Case{"Nein", 2, "alt 1"}, Case{"Ja", 0, "neu 1"}}) {
        OldFiles({"alt 0", "alt 1", "alt 2"});
        const std::string pkg = Pack({"neu 0", "neu 1", "neu 2"});
        boxes.clear();
        answers = {c.answer};
        // Each file is one write; the second file's write finds the disk full (once).
        platform::AddFault({TCall::Write, ENOSPC, 1, 1, "/Prog/Editor/"});
        EXPECT_EQ(Install(pkg), c.status) << c.answer;
        platform::ClearFaults();
        EXPECT_TRUE(Asked("Es konnten keine Daten mehr auf den Datenträger geschrieben werden.")) << c.answer;
        // The file in progress is old or complete, the ones after it untouched; the one before it is
        // the new one (or the old one again where a failed run is undone).
        EXPECT_EQ(qeltest::ReadFile(File(1)), c.second);
        EXPECT_EQ(qeltest::ReadFile(File(2)), c.status == 0 ? "neu 2" : "alt 2");
        if (c.status == 0) {
            EXPECT_EQ(qeltest::ReadFile(File(0)), "neu 0");
        }
        EXPECT_EQ(Strays(), std::vector<std::string>{}) << c.answer;  // no partial file under any name
    }
}

TEST_F(CopyFaults, ADiskThatFillsAnywhereInTheRunLeavesThePrefixAsItWas) {
    // What any first run leaves (the installer's own registry value) is there before the snapshots.
    ASSERT_EQ(Install(Pack({"w"}, "", {}, "Warm")), 0);
    // Replaced files (one read-only, both backed up), new files in new folders (one of several
    // chunks), registry values new and changed, a new file type and one whose extension names a
    // type without a key, and a shortcut.
    OldFiles({"alt 0", "alt 1"});
    chmod(File(1).c_str(), 0444);
    platform::HKEY k = 0;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, "Software\\Existing", &k), platform::ERROR_SUCCESS);
    platform::RegSetValueEx(k, "Text", platform::REG_EXPAND_SZ, std::string("%alt%\0", 6));
    platform::RegCloseKey(k);
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CLASSES_ROOT, ".alt", &k), platform::ERROR_SUCCESS);
    platform::RegSetValueEx(k, "", platform::REG_SZ, std::string("Alt.Typ\0", 8));
    platform::RegCloseKey(k);
    const std::string pkg = Pack(
        {"neu 0", "neu 1", std::string(100000, 'x'), "klein"},
        "[Links]\r\nCount=1\r\nLNKFile0=Editor.lnk\r\nLNKFilePreffix0=10\r\nTarget0=f0.txt\r\nTargetPreffix0=0\r\n"
        "[Registry-Entries]\r\nCount=2\r\nKey0=\\Software\\Vendor\\Editor\r\nName0=Pfad\r\nType0=0\r\n"
        "Value-Str0=%T%f0.txt\r\nKey1=\\Software\\Existing\r\nName1=Text\r\nType1=0\r\nValue-Str1=neu\r\n"
        "[FileExtLinks]\r\nCount=2\r\nExtension0=.edt\r\nName0=Editor\r\nCmdName0=open\r\nCmdDescr0=Bearbeiten\r\n"
        "Command0=f0.txt \"%1\"\r\nCommandPreffix0=0\r\nIconFile0=f0.txt,0\r\nIconFilePreffix0=0\r\n"
        "Extension1=.alt\r\nName1=Alt\r\nCmdName1=open\r\nCommand1=f0.txt\r\nCommandPreffix1=0\r\n",
        {"f0.txt", "f1.txt", "sub\\deep\\gross.bin", "sub\\klein.txt"});

    // The disk fills at the n-th write of the run into the prefix (the installed files, the
    // journal, the uninstall information, the shortcut) and stays full; the question is declined.
    bool copyStepMet = false;
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 1000) << "the run never got through";
        const auto before = Snapshot();
        boxes.clear();
        platform::AddFault({TCall::Write, ENOSPC, n, -1, root + "/"});
        const int status = Install(pkg, "Yes");
        const bool failed = platform::InjectedFailures() > 0;
        platform::ClearFaults();
        if (!failed) {
            EXPECT_EQ(status, 0);  // every write passed: the run completed
            EXPECT_EQ(qeltest::ReadFile(File(1)), "neu 1");
            break;
        }
        const bool diskFullAsked = Asked("Es konnten keine Daten mehr auf den Datenträger geschrieben werden.");
        copyStepMet = copyStepMet || diskFullAsked;
        EXPECT_NE(status, 0) << "disk full at write " << n;
        if (diskFullAsked) {
            EXPECT_EQ(status, 2) << "disk full at write " << n;
        }
        EXPECT_EQ(Diff(before, Snapshot()), "") << "disk full at write " << n;
    }
    EXPECT_TRUE(copyStepMet);
}

TEST_F(CopyFaults, AReplacedFileThatCannotBePutInPlace) {
    OldFiles({"alt 0", "alt 1"});
    const std::string pkg = Pack({"neu 0", "neu 1"});
    answers = {"Nein"};
    platform::AddFault({TCall::Rename, EACCES, 0, -1, "/Prog/Editor/f1.txt"});
    EXPECT_EQ(Install(pkg), 1);
    platform::ClearFaults();
    EXPECT_TRUE(Asked("Die Datei C:\\Prog\\Editor\\f1.txt konnte nicht erstellt werden."));
    EXPECT_EQ(qeltest::ReadFile(File(1)), "alt 1");
    EXPECT_EQ(Strays(), std::vector<std::string>{});
}

TEST_F(CopyFaults, ARegistryWriteFailingAtTheEndLeavesNoHalfRecord) {
    const std::string pkg = Pack({"neu 0"});
    // The record's key is made, its first value written, its second refused.
    platform::AddFault({TCall::RegistryWrite, EIO, 2, -1, "RegisteredPackages\\Editor"});
    EXPECT_EQ(Install(pkg), 2);
    platform::ClearFaults();
    EXPECT_FALSE(platform::RegKeyExists(platform::HKEY_LOCAL_MACHINE, "Software\\QEL\\RegisteredPackages\\Editor"));
    EXPECT_FALSE(boxes.empty());  // the failure was reported
}

}  // namespace
