// The installation plan of an update over the found lists, and the editing of the plan in TForm16.
#include <gtest/gtest.h>

#include "manager/ManagerFixture.h"
#include "manager/UpdatePlan.h"
#include "manager/UpdatePlanDialog.h"

using namespace qel;

namespace {

using Records = std::vector<std::unique_ptr<TAvailPackage>>;

// "name version [from min]" for an update, "name version" for a full package; file names tell
// the entries apart.
std::unique_ptr<TAvailPackage> Rec(const std::string& file, const std::string& name, const std::string& version,
                                   const std::string& minPre = "") {
    auto a = std::make_unique<TAvailPackage>();
    a->pki.Name = name;
    a->pki.Version = version;
    a->FileName = file;
    a->DirOrURL = "http://srv/pk";
    a->Location = lcWWW;
    a->MinPreVersion = StrToFileVer(minPre, false);
    return a;
}

// PlanText joins the entries with spaces and marks each as (U) for an update or (F) for a full
// package; for example, "U1(U) U2(U)".
std::string PlanText(const TInstallationPlan& plan) {
    std::string s;
    for (const TPlanEntry& e : plan) s += (s.empty() ? "" : " ") + e.Pkg.FileName + (e.Update ? "(U)" : "(F)");
    return s;
}

TEST(UpdatePlan, ChainFullPackageAndContinuation) {
    struct Case {
        const char* what;
        std::string installed;
        std::vector<std::array<std::string, 3>> updates;  // file, version, minimum
        std::vector<std::array<std::string, 2>> packages; // file, version
        std::string plan;
    };
    // In the third case, installed 1.0 can reach Uold at 1.9, but F2 at 2.0 is newer. F2 is
    // installed, then U21 (from 2.0) and U22 (from 2.1) continue from it. In the fourth case, U1
    // already reaches 2.5, so F2 is skipped.
    const std::vector<Case> cases = {
        {"highest applicable update, then nothing applies", "1.0",
         {{"U2", "1.2", "1.1"}, {"U3", "1.2", "1.0"}, {"U1", "1.1", "1.0"}}, {}, "U3(U)"},
        {"a chain of steps", "1.0", {{"U2", "1.2", "1.1"}, {"U1", "1.1", "1.0"}}, {}, "U1(U) U2(U)"},
        {"full package beyond the chain, then its updates", "1.0",
         {{"U1", "1.1", "1.0"}, {"U21", "2.1", "2.0"}, {"U22", "2.2", "2.1"}, {"Uold", "1.9", "1.0"}},
         {{"F2", "2.0"}}, "F2(F) U21(U) U22(U)"},
        {"a full package the chain already reaches is not taken", "1.0", {{"U1", "2.5", ""}}, {{"F2", "2.0"}},
         "U1(U)"},
        {"equal versions: the first in list order", "1.0", {{"Ua", "1.1", "1.0"}, {"Ub", "1.1", ""}}, {}, "Ua(U)"},
        {"an update needing a newer installation is skipped", "1.0", {{"U5", "1.5", "1.2"}}, {}, ""},
        {"nothing newer", "3.0", {{"U1", "1.1", "1.0"}}, {{"F2", "2.0"}}, ""},
        {"other programs' packages are ignored, names without regard to case", "1.0",
         {{"X", "9.0", ""}, {"U1", "1.1", "1.0"}}, {{"Y", "9.0"}}, "U1(U)"},
    };
    for (const Case& c : cases) {
        TInstPackage p;
        p.Name = "editor";
        p.Version = StrToFileVer(c.installed, false);
        Records ups, pkgs;
        // The installed name is lower case, updates say Editor and packages EDITOR, which tests
        // case-blind matching. Files starting with X or Y belong to Other and must never appear in
        // a plan.
        for (auto& u : c.updates) ups.push_back(Rec(u[0], u[0][0] == 'X' ? "Other" : "Editor", u[1], u[2]));
        for (auto& f : c.packages) pkgs.push_back(Rec(f[0], f[0][0] == 'Y' ? "Other" : "EDITOR", f[1]));
        EXPECT_EQ(PlanText(ComputeUpdatePlan(p, ups, pkgs)), c.plan) << c.what;
    }
}

TEST(UpdatePlan, RowCaptionsAndServerFolderNames) {
    auto r = Rec("Editor.pak.exe", "Editor", "1.0");
    // A separator is inserted after a base without a trailing slash, and a share that already ends
    // in a backslash gets none added.
    EXPECT_EQ(PlanFileCaption(*r), "http://srv/pk/Editor.pak.exe");
    r->Location = lcNetwork;
    r->DirOrURL = "\\\\pc\\share\\";
    EXPECT_EQ(PlanFileCaption(*r), "\\\\pc\\share\\Editor.pak.exe");
    EXPECT_EQ(ServerFolderName("http://www.qel.example:8080/a/Packages/"), "http__www.qel.example8080_a_Packages");
    EXPECT_EQ(ServerFolderName("ftp.x\\y|z<>?*\""), "ftp.xyz");
}

class PlanDialog : public qeltest::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        d = std::make_unique<TForm16>(nullptr);
        // ListView2 starts with three update rows, A, B and C. ListView1 offers one full package,
        // F.
        for (const char* f : {"A", "B", "C"}) TForm16::AddPackageRow(d->ListView2, *Rec(f, "Editor", "1.1", "1.0"), true);
        TForm16::AddPackageRow(d->ListView1, *Rec("F", "Editor", "2.0"), false);
    }
    std::string Rows() const {
        std::string s;
        for (int i = 0; i < d->ListView2->ItemCount(); ++i) s += d->ListView2->Item(i)->Caption.substr(14);
        return s;
    }
    void Select(TListView* lv, int row) {
        // Focus comes first because the buttons follow the selection of the focused list. A
        // negative row clears the selection.
        lv->SetFocus();
        lv->SetSelected(row < 0 ? nullptr : lv->Item(row));
    }
    std::unique_ptr<TForm16> d;
};

TEST_F(PlanDialog, ColumnsAndRows) {
    std::string cols;
    for (int i = 0; i < d->ListView1->ColumnCount(); ++i)
        cols += d->ListView1->Column(i).Caption + ":" + std::to_string(d->ListView1->Column(i).Width) + " ";
    EXPECT_EQ(cols, "Datei:250 Update:47 Von:90 Nach:90 ");
    const TListItem* row = d->ListView2->Item(0);
    EXPECT_EQ(row->Caption, "http://srv/pk/A");
    EXPECT_EQ(row->ImageIndex, int(lcWWW));
    // The sub-items are update flag, from and to. The minimum 1.0 is shown as "1".
    EXPECT_EQ(row->SubItems.Text(), "Ja\r\n1\r\n1.1\r\n");
    EXPECT_EQ(d->ListView1->Item(0)->SubItems[0], "Nein");
    EXPECT_EQ(d->SpeedButton6->ModalResult, mrOk);
    EXPECT_EQ(d->SpeedButton5->ModalResult, mrCancel);
}

TEST_F(PlanDialog, EditingTheList) {
    // Buttons follow the focused list's selection.
    Select(d->ListView1, 0);
    EXPECT_TRUE(d->SpeedButton1->Enabled());
    EXPECT_FALSE(d->SpeedButton2->Enabled());
    // Each click appends the selected ListView1 row to the end of ListView2.
    d->SpeedButton1->Click();
    d->SpeedButton1->Click();  // the same package may be added twice
    EXPECT_EQ(Rows(), "ABCFF");
    // With ListView2 focused, adding is off, and remove, up and down are on.
    Select(d->ListView2, 4);
    EXPECT_FALSE(d->SpeedButton1->Enabled());
    EXPECT_TRUE(d->SpeedButton2->Enabled() && d->SpeedButton3->Enabled() && d->SpeedButton4->Enabled());
    d->SpeedButton2->Click();
    EXPECT_EQ(Rows(), "ABCF");
    // Down on the last and up on the first change nothing; a moved row is no longer selected.
    Select(d->ListView2, 3);
    d->SpeedButton4->Click();
    Select(d->ListView2, 0);
    d->SpeedButton3->Click();
    EXPECT_EQ(Rows(), "ABCF");
    Select(d->ListView2, 3);
    // Up on F at row 3 swaps it with C.
    d->SpeedButton3->Click();
    EXPECT_EQ(Rows(), "ABFC");
    EXPECT_EQ(d->ListView2->Selected(), nullptr);
    Select(d->ListView2, 0);
    // Down on row 0 swaps A and B.
    d->SpeedButton4->Click();
    EXPECT_EQ(Rows(), "BAFC");
    // The plan taken from the rows: their order, their own records and kinds.
    EXPECT_EQ(PlanText(d->Plan()), "B(U) A(U) F(F) C(U)");
    // FreeForm16ListViews empties both lists.
    d->FreeForm16ListViews();
    EXPECT_EQ(d->ListView1->ItemCount() + d->ListView2->ItemCount(), 0);
}

}  // namespace
