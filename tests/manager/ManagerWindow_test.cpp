// The package manager window: its controls, the installed list from the registry, button enabling,
// F5 and the search frame, the description hint, the automatic update's error, and the searches on
// this computer and in the network neighbourhood over real folders of the prefix.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "installer/InstallerWindow.h"
#include "manager/ManagerFixture.h"
#include "manager/SearchDialog.h"
#include "platform/Application.h"
#include "ui/console/ConsoleDescribe.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

class ManagerWindow : public qeltest::ManagerTest {
protected:
    std::vector<std::string> Installed() const {
        std::vector<std::string> rows;
        for (int i = 0; i < m->ListView2->ItemCount(); ++i) {
            TListItem* it = m->ListView2->Item(i);
            rows.push_back(it->Caption + "|" + it->SubItems[0] + "|" + it->SubItems[1] + "|" + it->SubItems[2]);
        }
        return rows;
    }
    // Names of the packages found so far (every find, shown or not).
    std::vector<std::string> FoundFiles() const {
        std::vector<std::string> names;
        for (auto* l : {&m->AllAvailPkgs, &m->AllAvailUpds})
            for (auto& r : *l) names.push_back(r->DirOrURL + r->FileName + "@" + std::to_string(int(r->Location)));
        std::sort(names.begin(), names.end());
        return names;
    }
    void ClearFinds() {
        m->AllAvailPkgs.clear();
        m->AllAvailUpds.clear();
    }
};

TEST_F(ManagerWindow, ControlsAndTheHiddenStrip) {
    EXPECT_EQ(m->ClientWidth(), 596);
    EXPECT_EQ(m->ClientHeight(), 440 - 65);
    EXPECT_NE(m->Caption().find(" - Verfügbare Packages"), std::string::npos);
    // (The columns are checked where the Qt front-end shows them.)
    for (TSpeedButton* b : {m->SpeedButtonAct1, m->SpeedButtonAct2, m->SpeedButtonAct3, m->SpeedButtonAct4})
        EXPECT_FALSE(b->Enabled()) << b->Caption();
    // The strip lies below the visible client area; the overlay is hidden.
    EXPECT_GE(m->Label1->Top(), m->ClientHeight());
    EXPECT_GE(m->SpeedButton3->Top(), m->ClientHeight());
    EXPECT_FALSE(m->Panel1->Visible());
    EXPECT_FALSE(m->Timer1->Enabled());
}

TEST_F(ManagerWindow, InstalledListFromTheRegistry) {
    m->ListInstalledPackages();
    const std::string sys = GetSystemDir();
    ASSERT_EQ(Installed().size(), 1u);
    EXPECT_EQ(Installed()[0].substr(0, 15), "CommonQELTools|");
    EXPECT_EQ(Installed()[0].substr(Installed()[0].rfind('|') + 1), sys);

    Register("Zeta", "1.2.0.3", "Zeta Pro");
    Register("Alpha", "2.0");
    {
        // Without a folder: not listed. Without a version: the main program's file version.
        TRWReg none(platform::HKEY_LOCAL_MACHINE, "\\Software\\QEL\\RegisteredPackages\\NoFolder");
        none.W("Version", std::string("1.0"));
        TRWReg noVer(platform::HKEY_LOCAL_MACHINE, "\\Software\\QEL\\RegisteredPackages\\NoVersion");
        noVer.W("TargetPath", std::string("C:\\Apps\\NoVersion\\"));
    }
    m->ListInstalledPackages();
    EXPECT_EQ(Installed(), (std::vector<std::string>{Installed()[0], "Alpha|2|Unbekannt|C:\\Program Files\\Alpha",
                                                      "NoVersion||Unbekannt|C:\\Apps\\NoVersion",
                                                      "Zeta Pro|1.2.0.3|Unbekannt|C:\\Program Files\\Zeta"}));
    for (int i = 0; i < m->ListView2->ItemCount(); ++i) {
        EXPECT_EQ(m->ListView2->Item(i)->Data, i);
        EXPECT_EQ(m->InstPkgs[size_t(i)]->LVIndex, i);
    }
    EXPECT_EQ(m->InstPkgs[3]->Name, "Zeta");
    EXPECT_EQ(m->Caption().find("Update ..."), std::string::npos);  // the caption is restored
}

TEST_F(ManagerWindow, ButtonEnablingFollowsTheFocusedListAndSurvivesAButtonClick) {
    Register("Tool", "1.0");
    m->ListInstalledPackages();
    m->PackageFound(Found("Neu", "1.0"), true);
    m->PackageFound(Found("Tool", "2.0", true), true);
    auto state = [&] {
        std::string s;
        for (TSpeedButton* b : {m->SpeedButtonAct1, m->SpeedButtonAct2, m->SpeedButtonAct3, m->SpeedButtonAct4})
            s += b->Enabled() ? '1' : '0';
        return s;
    };
    struct Step {
        TListView* list;
        int row;
        const char* expect;
    };
    const Step steps[] = {
        {m->ListView1, 0, "1000"},  // a full package
        {m->ListView1, 1, "0100"},  // an update
        {m->ListView2, 1, "0011"},  // an installed program with an update found
        {m->ListView2, 0, "0001"},  // the shared library: nothing found
    };
    for (const Step& s : steps) {
        s.list->SetFocus();
        s.list->SetSelected(s.list->Item(s.row));
        EXPECT_EQ(state(), s.expect) << s.list->Name() << " " << s.row;
    }
    // A click on an action button takes the focus: the others stay as they were.
    m->ListView2->SetSelected(m->ListView2->Item(1));
    m->SpeedButtonAct4->SetFocus();
    EXPECT_EQ(state(), "0011");
    // The focus elsewhere (no list): all disabled.
    m->SpeedButton4->SetFocus();
    m->ListView2->SetFocus();
    m->ListView2->SetSelected(nullptr);
    EXPECT_EQ(state(), "0000");
}

TEST_F(ManagerWindow, ConsolePrintsTheListsAfterEachRefresh) {
    m->Timer1->SetInterval(0);
    m->Show();
    Register("Tool", "1.0", "Das Werkzeug");
    testing::internal::CaptureStderr();
    m->ListInstalledPackages();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("] ListView2\nProgramm       | Version | Update verfügbar | Installiert in\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nDas Werkzeug   | 1       | Unbekannt        | C:\\Program Files\\Tool\n"), std::string::npos) << out;
    // The same lists again: nothing new to print. A find: printed with the found list.
    testing::internal::CaptureStderr();
    m->ListInstalledPackages();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    m->PackageFound(Found("Tool", "2.0"), true);
    m->ListsRefreshed();
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Das Werkzeug   | 1       | Ja (2)"), std::string::npos) << out;
    EXPECT_NE(out.find("Tool     | 2.0     | 1000 Byte        | 1 KB              | Nein   | C:\\pk"), std::string::npos) << out;
    m->Close();
}

TEST_F(ManagerWindow, F5RefreshesExceptDuringASearch) {
    m->ListInstalledPackages();
    Register("Tool", "1.0");
    m->UpdatingPkgs = true;
    m->ListView1->KeyDown(116, 0);
    EXPECT_EQ(m->ListView2->ItemCount(), 1);
    m->UpdatingPkgs = false;
    m->ListView1->KeyDown(116, 0);
    EXPECT_EQ(m->ListView2->ItemCount(), 2);
}

TEST_F(ManagerWindow, HintShowsTheDescriptionUnderTheMouse) {
    m->ListInstalledPackages();
    TAvailPackage a = Found("Neu", "1.0");
    a.pki.Description = "Zeile eins\r\nZeile zwei";
    m->PackageFound(a, true);
    const int y = m->ListView1->HeaderHeight + 3;
    m->ListView1->MouseMove(0, 10, y);
    ASSERT_TRUE(m->hw && m->hw->Showing());
    EXPECT_EQ(m->hw->HintText(), "Zeile eins\r\nZeile zwei");
    int sx = 10, sy = y;
    ClientToScreen(m->ListView1, sx, sy);
    EXPECT_EQ(m->hw->Left(), sx);
    EXPECT_EQ(m->hw->Top(), sy + 16);
    EXPECT_EQ(m->hw->Height(), 2 * THintWindow::LineHeight + 2 * THintWindow::Margin);
    EXPECT_LE(m->hw->Width(), 800);
    // Below the rows, and over a label: off the screen.
    m->ListView1->MouseMove(0, 10, y + 5 * m->ListView1->RowHeight);
    EXPECT_EQ(m->hw->Left(), 2000);
    m->ListView1->MouseMove(0, 10, y);
    m->Label5->MouseMove(0, 1, 1);
    EXPECT_EQ(m->hw->Left(), 2000);
}

TEST_F(ManagerWindow, UnknownProgramsInTheAutomaticUpdate) {
    new TForm9(nullptr);
    m->SearchForUpdates(nullptr, "Fehlt");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Das Programm Fehlt scheint nicht installiert zu sein und kann deshalb nicht upgedatet werden.");
    EXPECT_FALSE(m->Showing());
    EXPECT_THROW(m->UpdatePackage(std::string("Fehlt")), platform::Exception);
    delete Form9;
}

TEST_F(ManagerWindow, SearchDialogDefaultsPagesAndCancel) {
    auto* d = new TForm9(nullptr);
    EXPECT_EQ(d->RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(d->Notebook1->ActivePage(), "Internet");
    EXPECT_EQ(d->Edit3->Text(), "QELInstaller");
    EXPECT_EQ(d->Edit5->Text(), "21");
    EXPECT_EQ(d->ComboBox1->Text(), "<Alle Festplatten>");
    EXPECT_TRUE(d->CheckBox1->Checked());
    EXPECT_FALSE(d->Edit6->Visible());
    d->RadioGroup1->SetItemIndex(2);
    EXPECT_EQ(d->Notebook1->ActivePage(), "Network");
    d->RadioGroup2->SetItemIndex(2);
    EXPECT_TRUE(d->Edit6->Visible());
    EXPECT_EQ(d->Label6->Caption(), "Name des Rechners:");
    // The password is not printed back: the console lists its field with stars, and an answer
    // setting it is echoed without it.
    d->RadioGroup1->SetItemIndex(1);
    d->Edit4->SetText("geheim");
    const std::string listed = DescribeControls(d);
    EXPECT_NE(listed.find("Edit4 (Passwortfeld): \"******\""), std::string::npos) << listed;
    EXPECT_EQ(listed.find("geheim"), std::string::npos);
    EXPECT_EQ(HideSecrets(d, "ok;Edit4=geheim;Edit3=anna"), "ok;Edit4=***;Edit3=anna");
    // Cancel starts no search, but the installed list was rebuilt.
    Register("Tool", "1.0");
    SetScriptedAnswer([](TForm* f, const std::string&) -> std::optional<std::string> {
        return f->IsMessageBox() ? std::nullopt : std::optional<std::string>("cancel");
    });
    m->SpeedButton4->Click();
    EXPECT_EQ(m->ListView2->ItemCount(), 2);
    EXPECT_EQ(m->Label1->Caption(), "Initialisiere");  // no search ran
    // OK with this computer's source: the search runs.
    const std::string dir = tmp + "/pk";
    MakePackage(dir + "/Neu.pak.exe", "Neu", "1.0");
    // The folder is typed into the list (a text that is none of its entries).
    SetScriptedAnswer([&](TForm* f, const std::string&) -> std::optional<std::string> {
        return f->IsMessageBox() ? std::nullopt
                                 : std::optional<std::string>("ok;RadioGroup1=3;ComboBox1=" + platform::HostToWin(dir));
    });
    m->SpeedButton4->Click();
    EXPECT_EQ(d->ComboBox1->ItemIndex(), -1);
    EXPECT_EQ(m->ListView1->ItemCount(), 1);
    delete d;
}

TEST_F(ManagerWindow, SearchFrameGrowsTheWindowAndLocksRefreshWhileItRuns) {
    const std::string dir = tmp + "/pk";
    MakePackage(dir + "/Neu.pak.exe", "Neu", "1.0");
    int height = 0;
    bool updating = false, refreshEnabled = true;
    platform::PostCall([&] {
        height = m->ClientHeight();
        updating = m->UpdatingPkgs;
        refreshEnabled = m->SpeedButton4->Enabled();
    });
    m->WillClose = true;  // cleared by the frame
    m->SearchOnLocalPC(platform::HostToWin(dir), true, true);
    EXPECT_EQ(height, 440);
    EXPECT_TRUE(updating);
    EXPECT_FALSE(refreshEnabled);
    EXPECT_EQ(m->ClientHeight(), 375);
    EXPECT_FALSE(m->UpdatingPkgs);
    EXPECT_TRUE(m->SpeedButton4->Enabled());
    EXPECT_EQ(m->ListView1->ItemCount(), 1);
}

TEST_F(ManagerWindow, LocalSearchFoldersSubfoldersAndDrives) {
    const std::string dir = tmp + "/pk";
    MakePackage(dir + "/A.pak.exe", "A", "1.0");
    MakePackage(dir + "/sub/B_Update.pak.exe", "B", "1.0");
    MakePackage(dir + "/sub/deep/C.pak.exe", "C", "1.0");
    fs::create_directory_symlink("..", dir + "/sub/deep/loop");  // a link leading back up
    const std::string win = platform::HostToWin(dir);
    struct Case {
        std::string folder;
        bool subfolders;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {win, false, {win + "\\A.pak.exe@0"}},
        {win + "\\", true, {win + "\\A.pak.exe@0", win + "\\sub\\B_Update.pak.exe@0", win + "\\sub\\deep\\C.pak.exe@0"}},
    };
    for (const Case& c : cases) {
        ClearFinds();
        m->SearchOnLocalPC(c.folder, c.subfolders, false);
        EXPECT_EQ(FoundFiles(), c.found) << c.folder;
    }
    // A network path counts as a network source; a drive letter alone is searched from its root.
    fs::create_directories(root + "/dosdevices/unc/PC1");
    fs::create_directory_symlink(dir + "/sub/deep", root + "/dosdevices/unc/PC1/share");
    ClearFinds();
    m->SearchOnLocalPC("\\\\PC1\\share", true, false);
    EXPECT_EQ(FoundFiles(), (std::vector<std::string>{"\\\\PC1\\share\\C.pak.exe@1",
                                                      "\\\\PC1\\share\\loop\\B_Update.pak.exe@1"}));
    fs::create_directory_symlink(dir + "/sub", root + "/dosdevices/d:");
    ClearFinds();
    m->SearchOnLocalPC("D:", true, false);
    EXPECT_EQ(FoundFiles(), (std::vector<std::string>{"D:\\B_Update.pak.exe@0", "D:\\deep\\C.pak.exe@0"}));

    // All disks: D: is searched; Z: (the host's root) is not, nor a drive in HideDrive.
    HideDrive = "AB";
    ClearFinds();
    m->SearchOnLocalPC("<Alle Festplatten>", true, false);
    EXPECT_EQ(FoundFiles(), (std::vector<std::string>{"D:\\B_Update.pak.exe@0", "D:\\deep\\C.pak.exe@0"}));
    HideDrive = "ABD";
    ClearFinds();
    m->SearchOnLocalPC("<Alle Festplatten>", true, false);
    EXPECT_TRUE(FoundFiles().empty());
    HideDrive = "AB";
}

TEST_F(ManagerWindow, CancelStopsADeepWalkAfterTheCurrentFolder) {
    const std::string dir = tmp + "/pk";
    std::string deep = dir;
    for (int i = 0; i < 5; ++i) {
        deep += "/d" + std::to_string(i);
        MakePackage(deep + "/A" + std::to_string(i) + ".pak.exe", "A" + std::to_string(i), "1.0");
    }
    // The cancel comes while the third level is entered.
    std::function<void()> watch = [&] {
        if (m->Label1->Caption().find("d2") != std::string::npos) m->WillClose = true;
        else platform::PostCall(watch);
    };
    platform::PostCall(watch);
    m->SearchOnLocalPC(platform::HostToWin(dir), true, false);
    const std::string win = platform::HostToWin(dir);
    EXPECT_EQ(FoundFiles(), (std::vector<std::string>{win + "\\d0\\A0.pak.exe@0", win + "\\d0\\d1\\A1.pak.exe@0"}));
    EXPECT_TRUE(m->WillClose);
}

TEST_F(ManagerWindow, NetworkSearchByWorkgroupAndComputer) {
    const std::string dir = tmp + "/net";
    MakePackage(dir + "/one/A.pak.exe", "A", "1.0");
    MakePackage(dir + "/two/B.pak.exe", "B", "1.0");
    fs::create_directories(root + "/dosdevices/unc/PC1");
    fs::create_directories(root + "/dosdevices/unc/PC2");
    fs::create_directory_symlink(dir + "/one", root + "/dosdevices/unc/PC1/daten");
    fs::create_directory_symlink(dir + "/two", root + "/dosdevices/unc/PC2/pakete");
    {
        TRWReg reg(platform::HKEY_LOCAL_MACHINE, "\\Software\\QEL\\Network\\Workgroups");
        reg.W("PC2", std::string("BUERO"));
    }
    const std::string a = "\\\\PC1\\daten\\A.pak.exe@1", b = "\\\\PC2\\pakete\\B.pak.exe@1";
    struct Case {
        TNWSearchType mode;
        const char* name;
        std::vector<std::string> found;
    };
    for (const Case& c : {Case{nwstWhole, "", {a, b}}, Case{nwstWorkgroup, "buero", {b}},
                          Case{nwstWorkgroup, "WORKGROUP", {a}}, Case{nwstWorkgroup, "Keine", {}},
                          Case{nwstPC, "pc1", {a}}, Case{nwstPC, "\\\\PC2", {b}}, Case{nwstPC, "PC3", {}}}) {
        ClearFinds();
        m->SearchInNetwork(c.mode, c.name, true);
        EXPECT_EQ(FoundFiles(), c.found) << int(c.mode) << " " << c.name;
    }
    // The computer filter collects the shares of that computer only.
    int computers = 0;
    platform::TStringList shares;
    m->SearchNetWork(nullptr, "", "", computers, shares, "", "PC2");
    EXPECT_EQ(computers, 1);
    ASSERT_EQ(shares.Count(), 1);
    EXPECT_EQ(shares[0], "\\\\PC2\\pakete");
}

}  // namespace
