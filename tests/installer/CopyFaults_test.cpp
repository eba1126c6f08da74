// The install run meeting failures of the system in its middle, injected into the platform's
// calls: a disk that fills up while files are copied, a replaced file that cannot be put in place,
// a registry write that fails when the package is registered at the end.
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

    // A package of three files with the given contents, to be installed into C:\Prog\Editor.
    std::string Pack(const std::vector<std::string>& contents) {
        std::string mask = "[General]\r\nName=Editor\r\n[Extended]\r\nDoSleep=0\r\n[FilesToCopy]\r\nCount=" +
                           std::to_string(contents.size()) + "\r\n";
        std::vector<qel::TPackFile> files;
        for (size_t i = 0; i < contents.size(); ++i) {
            const std::string n = std::to_string(i), source = tmp + "/src" + n;
            qeltest::WriteFile(source, contents[i]);
            mask += "Target" + n + "=f" + n + ".txt\r\nFileSize" + n + "=" + std::to_string(contents[i].size()) + "\r\n";
            files.push_back({source, int64_t(contents[i].size()), "f" + n});
        }
        const std::string pkg = tmp + "/Editor.pak.exe";
        qel::WritePackage(pkg, "", mask, files, 6);
        return pkg;
    }
    // The files as an earlier version left them.
    void OldFiles(const std::vector<std::string>& contents) {
        fs::create_directories(target);
        for (size_t i = 0; i < contents.size(); ++i) qeltest::WriteFile(File(i), contents[i]);
    }
    std::string File(size_t i) const { return target + "/f" + std::to_string(i) + ".txt"; }
    // The run as the program makes it; its process status.
    int Install(const std::string& pkg) {
        auto form = std::make_unique<qel::TForm1>(nullptr);
        delete form->Timer1;
        form->Timer1 = nullptr;
        form->pd = new qel::TParamDismantler(form.get(), true);
        form->pd->SetParams("\"" + pkg + "\" /TargetDir:C:\\Prog\\Editor /Backup:No");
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
