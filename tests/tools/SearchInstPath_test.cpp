// The configuration-folder search window: folders holding a marker file offered, the manual
// choice, accepting a folder (markers, write test, registry, the proposal removed again), folders
// that cannot be used, closing without a folder, and a process that cannot set up its folder and
// nobody there to answer.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/TRegistry.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/MultiLang.h"
#include "tools/QELTools_Folders.h"
#include "tools/SearchInstPath.h"
#include "ui/console/ConsoleFrontEnd.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "\\Software\\QEL\\Components\\5.0";

class SearchInstPath : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::EnsurePrefix();
        // The text table, made by the first test that needs it, sets up the components' folder in
        // that test's prefix (a folder with marker files): made here and removed, so every test
        // starts without it, whichever runs first.
        (void)ml();
        fs::remove_all(Host("C:\\Program Files\\QEL"));
        ResetInstallPathState();
        static TForm* mainWindow = new TForm(nullptr);  // closing a dialog never ends the program
        (void)mainWindow;
        form = new TSearchInstPathFrm(nullptr);
    }
    void TearDown() override {
        SetScriptedAnswer(nullptr);
        delete form;
        ResetInstallPathState();
        ScratchPrefix::TearDown();
    }
    std::string Host(const std::string& win) { return platform::ToHostPath(win); }
    void Marker(const std::string& winFolder, const char* marker) {
        fs::create_directories(Host(winFolder));
        qeltest::WriteFile(Host(winFolder + "\\" + marker), "x");
    }
    std::string Value(platform::HKEY root, const char* name) {
        platform::TRegistry reg;
        reg.SetRootKey(root);
        if (!reg.OpenKeyReadOnly(kKey) || !reg.ValueExists(name)) return "<missing>";
        return reg.ReadString(name);
    }
    // Answers the offers with `offer`, the window with the next of `windows` (cancel when none are
    // left), other boxes with `box`; records the texts.
    void Answer(std::string offer, std::vector<std::string> windows, std::string box = "OK") {
        SetScriptedAnswer([this, offer, windows, box, next = size_t(0)](TForm* f, const std::string&) mutable
                          -> std::optional<std::string> {
            if (!f->IsMessageBox()) {
                labels.push_back(form->Label1->Caption());
                okEnabled.push_back(form->Button1->Enabled());
                return next < windows.size() ? windows[next++] : "cancel";
            }
            boxes.push_back(f->BoxText());
            return f->BoxText().find("als möglicher Ordner gefunden") != std::string::npos ? offer : box;
        });
    }
    size_t Count(const std::string& part) const {
        size_t n = 0;
        for (const std::string& b : boxes) n += b.find(part) != std::string::npos;
        return n;
    }

    TSearchInstPathFrm* form = nullptr;
    std::vector<std::string> boxes, labels;
    std::vector<bool> okEnabled;  // the window's OK as each showing began
};

TEST_F(SearchInstPath, WindowsShowTheirTexts) {
    TInstallProgressFrm progress(nullptr);
    const std::pair<std::string, std::string> texts[] = {
        {form->Caption(), "Suchen nach dem Installationspfad der QEL Konfigurationsdateien"},
        {form->Label2->Caption(), "Suche im Pfad"},
        {form->Button1->Caption(), "OK"},
        {form->Button2->Caption(), "Abbrechen"},
        {progress.Caption(), "Installation der QEL-Komponenten wird durchgeführt"},
        {progress.Label1->Caption(), "Installation wird initialisiert..."},
    };
    for (const auto& [shown, expected] : texts) EXPECT_EQ(shown, expected);
    EXPECT_EQ(form->Timer1->Interval(), 100u);
    EXPECT_FALSE(form->Timer1->Enabled());
}

TEST_F(SearchInstPath, FolderHoldingOnlyTheUserMarkerIsOfferedAndAcceptedWithItsFiles) {
    Marker("C:\\Daten\\Alt", UserMarkerFile);
    Answer("Ja", {});
    EXPECT_EQ(form->Execute("Grund"), "C:\\Daten\\Alt\\");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], platform::Format(ml().GetString(18004) + " " + ml().GetString(18005), {"C:\\Daten\\Alt"}));
    // The missing marker written (text, empty line, date), the existing one kept, the write test.
    const std::string common = platform::Cp1252ToUtf8(qeltest::ReadFile(Host("C:\\Daten\\Alt\\" + std::string(CommonMarkerFile))));
    EXPECT_EQ(common.rfind(ml().GetString(18012) + "\r\n\r\nErstellt am ", 0), 0u) << common;
    EXPECT_EQ(qeltest::ReadFile(Host("C:\\Daten\\Alt\\" + std::string(UserMarkerFile))), "x");
    EXPECT_EQ(platform::Cp1252ToUtf8(qeltest::ReadFile(Host("C:\\Daten\\Alt\\DeleteMe.dat"))), ml().GetString(18013));
    EXPECT_EQ(Value(platform::HKEY_LOCAL_MACHINE, "InstallPath"), "C:\\Daten\\Alt\\");
    EXPECT_EQ(Value(platform::HKEY_CURRENT_USER, "UDPath"), "C:\\Daten\\Alt\\");
    EXPECT_EQ(InstallPath, "C:\\Daten\\Alt\\");
    // The proposal made for the window is gone again with the parent made for it; the
    // program-files folder, which existed, stays.
    EXPECT_FALSE(fs::exists(Host("C:\\Program Files\\QEL")));
    EXPECT_TRUE(fs::exists(Host("C:\\Program Files")));
}

TEST_F(SearchInstPath, NoToEveryOfferEndsInTheManualChoice) {
    Marker("C:\\Eins", CommonMarkerFile);
    Marker("C:\\Zwei\\Tief", UserMarkerFile);
    // A folder that does not exist yet is created with its parents.
    Answer("Nein", {"ok;DirectoryListBox1=C:\\Eigen\\Neu"});
    EXPECT_EQ(form->Execute("Grund"), "C:\\Eigen\\Neu\\");
    EXPECT_EQ(Count("als möglicher Ordner gefunden"), 2u);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0], ml().GetString(18008));
    EXPECT_EQ(Value(platform::HKEY_LOCAL_MACHINE, "InstallPath"), "C:\\Eigen\\Neu\\");
    EXPECT_FALSE(fs::exists(Host("C:\\Eins\\DeleteMe.dat")));
    // The user-defined marker written the other way round: date, empty line, text.
    const std::string user = platform::Cp1252ToUtf8(qeltest::ReadFile(Host("C:\\Eigen\\Neu\\" + std::string(UserMarkerFile))));
    EXPECT_EQ(user.rfind("Erstellt am ", 0), 0u) << user;
    EXPECT_NE(user.find("\r\n\r\n" + ml().GetString(18012) + "\r\n"), std::string::npos) << user;
}

TEST_F(SearchInstPath, OtherDrivesAreSearchedAndAbbrechenStopsTheSearch) {
    fs::create_directories(tmp + "/d");
    fs::create_directory_symlink(tmp + "/d", root + "/dosdevices/d:");
    Marker("C:\\Eins", CommonMarkerFile);
    Marker("D:\\Zwei", CommonMarkerFile);
    Answer("Nein", {"cancel"});
    EXPECT_EQ(form->Execute("Grund"), "");
    EXPECT_EQ(Count("C:\\Eins als"), 1u);
    EXPECT_EQ(Count("D:\\Zwei als"), 1u);

    // While the first offer is open: "Abbrechen" or closing the window stops the search (the
    // manual choice follows, here closed without a folder); OK stops it and takes the folder shown.
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string result;
    };
    const Case cases[] = {
        {"Abbrechen", [this] { form->Button2->Click(); }, ""},
        {"closing", [this] { form->Close(); }, ""},
        {"OK", [this] { form->Button1->Click(); }, "C:\\Program Files\\QEL\\Components\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        SetScriptedAnswer([this, &c](TForm* f, const std::string&) -> std::optional<std::string> {
            if (!f->IsMessageBox()) return "cancel";
            boxes.push_back(f->BoxText());
            if (boxes.size() == 1) c.act();
            return f->BoxText().find("als möglicher Ordner") != std::string::npos ? "Nein" : "OK";
        });
        EXPECT_EQ(form->Execute("Grund"), c.result);
        EXPECT_EQ(Count("als möglicher Ordner gefunden"), 1u);
    }
}

TEST_F(SearchInstPath, FolderThatCannotBeUsedKeepsTheWindowOpen) {
    qeltest::WriteFile(Host("C:\\Datei"), "im Weg");                 // cannot be created
    fs::create_directories(Host("C:\\Voll\\DeleteMe.dat"));          // no file can be written there
    fs::create_directories(Host("C:\\Gut"));
    struct Case {
        std::string folder;
        int text;
    };
    std::vector<Case> cases = {{"C:\\Datei\\Unter", 18011}, {"C:\\Voll", 18014}};
    // A read-only medium: a file system mounted read-only in a mount namespace of this thread
    // (root may write into any folder, so a folder's mode would not do).
    const std::string readOnly = Host("C:\\NurLesen");
    fs::create_directories(readOnly);
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("qeltest", readOnly.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0)
        cases.push_back({"C:\\NurLesen", 18014});
    else
        std::cerr << "no read-only file system can be mounted here: the read-only medium is left out\n";
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{readOnly};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        boxes.clear();
        okEnabled.clear();
        Answer("Nein", {"ok;DirectoryListBox1=" + c.folder, "ok;DirectoryListBox1=C:\\Gut"});
        EXPECT_EQ(form->Execute("Grund"), "C:\\Gut\\");
        EXPECT_EQ(Count(platform::Format(ml().GetString(c.text), {c.folder})), 1u);
        // Shown again after the refusal, with OK not possible on the refused folder.
        EXPECT_EQ(okEnabled, (std::vector<bool>{true, false}));
        EXPECT_EQ(Value(platform::HKEY_LOCAL_MACHINE, "InstallPath"), "C:\\Gut\\");
    }
    EXPECT_FALSE(fs::exists(Host("C:\\Datei\\Unter")));
}

TEST_F(SearchInstPath, ClosingWithoutAFolderAsksAndAbbrechenReturnsToTheWindow) {
    fs::create_directories(Host("C:\\Gut"));
    Answer("Nein", {"Abbrechen", "ok;DirectoryListBox1=C:\\Gut"}, "Abbrechen");
    EXPECT_EQ(form->Execute("Grund"), "C:\\Gut\\");
    EXPECT_EQ(Count(ml().GetString(18009) + "\r\n" + ml().GetString(18010)), 1u);

    boxes.clear();
    Answer("Nein", {"cancel"}, "OK");
    EXPECT_EQ(form->Execute("Grund"), "");
    EXPECT_EQ(Count(ml().GetString(18009)), 1u);
    EXPECT_FALSE(fs::exists(Host("C:\\Program Files\\QEL")));  // the proposal made for the window
}

// Not a test of its own: the body of the child process below.
TEST(SearchInstPathChild, DISABLED_ReadInstallPath) {
    if (!getenv("QEL_SIP_CHILD")) GTEST_SKIP();
    // The window's first line as the first box (an offer) opens: why the search started.
    SetScriptedAnswer([reported = false](TForm*, const std::string&) mutable -> std::optional<std::string> {
        if (!reported && SearchInstPathFrm) std::cout << "Reason=" << SearchInstPathFrm->Label1->Caption() << "\n";
        reported = true;
        return std::nullopt;
    });
    ReadInstallPathFromReg();
    std::cout << "InstallPath=" << InstallPath << "\n";
}

TEST_F(SearchInstPath, ProcessThatCannotSetUpItsFolderAsksAndEndsWithoutOne) {
    // The family's files linked into the prefix (the uninstaller completes a configuration folder).
    ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
    // The default folder cannot be made: a file stands where it would go.
    qeltest::WriteFile(Host("C:\\Program Files\\QEL"), "im Weg");
    Marker("C:\\Daten\\Alt", CommonMarkerFile);
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    auto child = [&](const std::vector<std::string>& env) {
        return qeltest::Run(std::string(buf, size_t(n)),
                            {"--gtest_filter=SearchInstPathChild.*", "--gtest_also_run_disabled_tests"}, env);
    };
    // Nobody there: the offer is declined, the window closed, the question answered; the program
    // ends with status 1 after the message. The window says why it searches: nothing recorded,
    // the recorded folder gone, the recorded folder incomplete.
    fs::create_directories(Host("C:\\Leer"));
    struct Case {
        const char* recorded;  // InstallPath recorded under HKLM\Software\QEL\Components
        int reason;
    };
    qeltest::RunResult r;
    for (const Case& c : {Case{nullptr, 18001}, Case{"C:\\Weg\\", 18003}, Case{"C:\\Leer\\", 18002}}) {
        SCOPED_TRACE(c.reason);
        if (c.recorded) {
            ASSERT_EQ(qeltest::Run("qel", {"reg", "add", "HKLM\\Software\\QEL\\Components", "/v", "InstallPath", "/d",
                                           c.recorded, "/f"}).status, 0);
        }
        r = child({"QEL_SIP_CHILD=1", "QEL_UI=console"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("Reason=" + ml().GetString(c.reason) + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("als möglicher Ordner gefunden"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("[" + ml().GetString(18006) + "] " + ml().GetString(18009)), std::string::npos) << r.err;
    }

    // The offer taken: the folder is set up and recorded, and the next process uses it.
    qeltest::WriteFile(tmp + "/answers.txt", "als möglicher Ordner => Ja\n");
    r = child({"QEL_SIP_CHILD=1", "QEL_UI=console", "QEL_ANSWERS=" + tmp + "/answers.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("InstallPath=C:\\Daten\\Alt\\\n"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(fs::exists(Host("C:\\Daten\\Alt\\DontShow_Captions.str")));
    r = child({"QEL_SIP_CHILD=1", "QEL_UI=console"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("InstallPath=C:\\Daten\\Alt\\\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("als möglicher Ordner gefunden"), std::string::npos) << r.err;
}

}  // namespace
