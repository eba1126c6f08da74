// The package manager's tests: a scratch prefix with a manager window, registered packages in the
// real registry, package files made by the package writer, and found-package records.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "family/PackageFormat.h"
#include "manager/ManagerWindow.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/QELTools.h"
#include "ui/console/ConsoleFrontEnd.h"

namespace qeltest {

class ManagerTest : public ScratchPrefix {
protected:
    static void SetUpTestSuite() {
        // The first form is the main form, whose closing ends the loop: one that stays.
        if (!anchor) anchor = new qel::TForm(nullptr);
    }
    // Each test's order is the scratch prefix, then the prefix setup, then the message-box hook,
    // and only then a fresh manager window.
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::EnsurePrefix();
        // While the fixture lives, every scripted answer records the text of each message box in
        // boxes and gives no answer, so each form keeps its default; a test may replace this
        // handler with its own.
        qel::SetScriptedAnswer([this](qel::TForm* form, const std::string&) -> std::optional<std::string> {
            if (form->IsMessageBox()) boxes.push_back(form->BoxText());
            return std::nullopt;
        });
        m = std::make_unique<qel::TForm8>(nullptr);
    }
    void TearDown() override {
        // The window is destroyed before the hook is cleared and the prefix torn down, so anything
        // shown while it closes still reaches the recorder.
        m.reset();
        qel::SetScriptedAnswer(nullptr);
        ScratchPrefix::TearDown();
    }

    // A registered package (the record an installation writes).
    void Register(const std::string& name, const std::string& version, const std::string& realName = "",
                  const std::string& target = "") {
        // The key is named by the package name; a real name, when given, goes into its own "Real
        // PackageName" value.
        qel::TRWReg reg(platform::HKEY_LOCAL_MACHINE, "\\Software\\QEL\\RegisteredPackages\\" + name);
        reg.W("TargetPath", target.empty() ? "C:\\Program Files\\" + name : target);
        reg.W("Version", version);
        if (!realName.empty()) reg.W("Real PackageName", realName);
    }

    // A found-package record.
    static qel::TAvailPackage Found(const std::string& name, const std::string& version, bool update = false,
                                    qel::TLocation where = qel::lcLocal, const std::string& minPre = "") {
        qel::TAvailPackage a;
        a.pki.Name = name;
        a.pki.Version = version;
        a.pki.ComplSize = 1000;
        a.pki.ComprRate = 50;
        // Updates get a marked file name: Found("Tool", "2.0", true) gives "Tool_Update.pak.exe".
        a.FileName = name + (update ? "_Update" : "") + ".pak.exe";
        a.RealName = name;
        a.Location = where;
        // Locations from lcFTP on get a URL folder, the earlier ones a Windows folder.
        a.DirOrURL = where >= qel::lcFTP ? "http://host/pk/" : "C:\\pk\\";
        a.MinPreVersion = qel::StrToFileVer(minPre, false);
        return a;
    }

    // A package file written by the package writer at the host path `path`.
    static void MakePackage(const std::string& path, const std::string& realName, const std::string& version,
                            const std::string& description = "Ein Werkzeug.", const std::string& minimal = "",
                            const std::string& data = "Inhalt der Datei") {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The content is staged in a side file next to the package and removed once the package is
        // written.
        const std::string src = path + ".src";
        WriteFile(src, data);
        // The mask is CRLF-separated INI text describing one file, a.txt, whose size is the byte
        // count of data; MinimalUpdateableVersion appears only when minimal is not empty.
        std::string mask = "[General]\r\nName=" + realName + "\r\nDescription-Lines=1\r\nDescription0=" + description +
                           "\r\n[Extended]\r\nPackageVersion=" + version + "\r\n" +
                           (minimal.empty() ? "" : "MinimalUpdateableVersion=" + minimal + "\r\n") +
                           "[FilesToCopy]\r\nCount=1\r\nTarget0=a.txt\r\nFileSize0=" + std::to_string(data.size()) +
                           "\r\n";
        // The mask is converted from UTF-8 to CP1252 before the writer gets it.
        qel::WritePackage(path, "", platform::Utf8ToCp1252(mask), {{src, int64_t(data.size()), "a"}}, 6);
        std::filesystem::remove(src);
    }

    // The found list's rows: caption and sub-items joined by "|".
    std::vector<std::string> FoundRows() const {
        std::vector<std::string> rows;
        for (int i = 0; i < m->ListView1->ItemCount(); ++i) {
            qel::TListItem* it = m->ListView1->Item(i);
            std::string s = it->Caption;
            // At most five sub-items are appended, so a row has at most six fields.
            for (int k = 0; k < it->SubItems.Count() && k < 5; ++k) s += "|" + it->SubItems[k];
            rows.push_back(s);
        }
        return rows;
    }
    // The second sub-item of the row in the installed list; row is not range-checked.
    std::string UpdateMark(int row) const { return m->ListView2->Item(row)->SubItems[1]; }

    // Shared by all tests of the suite and never freed; it is set only in SetUpTestSuite.
    static inline qel::TForm* anchor = nullptr;
    std::unique_ptr<qel::TForm8> m;
    std::vector<std::string> boxes;
};

}  // namespace qeltest
