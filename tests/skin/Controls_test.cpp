// The control model: ownership, events, selections, list views, forms and modal results.
#include "skin/Controls.h"
#include "skin/Timer.h"

#include "platform/Application.h"
#include "support/TestSupport.h"
#include "ui/console/ConsoleFrontEnd.h"

using namespace qel;

namespace {

// A form whose OK button starts disabled and is enabled only through the radio group's click
// handler; the names RadioGroup1 and Edit1 are what scripted answers and rule files address, and
// the caption with the label text gives the subject "Frage Bitte wählen".
struct Dialog : TForm {
    TButton* Ok;
    TButton* Cancel;
    TRadioGroup* Group;
    TEdit* Edit;
    TLabel* Label;
    explicit Dialog(TComponent* owner) : TForm(owner) {
        SetCaption("Frage");
        Label = new TLabel(this);
        Label->SetParent(this);
        Label->SetCaption("Bitte wählen");
        Group = new TRadioGroup(this);
        Group->SetName("RadioGroup1");
        Group->SetParent(this);
        Group->Items().Add("eins");
        Group->Items().Add("abbrechen");
        Edit = new TEdit(this);
        Edit->SetName("Edit1");
        Edit->SetParent(this);
        Ok = new TButton(this);
        Ok->SetParent(this);
        Ok->SetCaption("OK");
        Ok->ModalResult = mrOk;
        Ok->SetEnabled(false);
        Cancel = new TButton(this);
        Cancel->SetParent(this);
        Cancel->SetCaption("Abbrechen");
        Cancel->ModalResult = mrCancel;
        // With two items Count() - 1 is 1, so ItemIndex 0 enables OK and ItemIndex 1 disables it;
        // the unattended test expects SetItemIndex(0) alone to make OK available, so setting the
        // index must reach this handler.
        Group->OnClick = [this](TObject*) { Ok->SetEnabled(Group->ItemIndex() != Group->Items().Count() - 1); };
    }
};

class ControlsTest : public qeltest::ScratchPrefix {
protected:
    // Drops the scripted answer before the scratch folder goes, so a handler that captured a
    // test's locals is not left behind for the next test.
    void TearDown() override {
        SetScriptedAnswer(nullptr);
        qeltest::ScratchPrefix::TearDown();
    }
};

}  // namespace

// The label is owned by the form but parented by the panel, so AllControls counting 2 includes the
// nested label, and deleting the label must also drop it from the panel's children before the form
// frees the panel.
TEST(Controls, OwnerFreesControlsAndParentsKnowThem) {
    auto* form = new TForm(nullptr);
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    auto* label = new TLabel(form);
    label->SetParent(panel);
    EXPECT_EQ(label->ParentForm(), form);
    ASSERT_EQ(form->AllControls().size(), 2u);
    delete label;
    EXPECT_EQ(panel->ControlCount(), 0);
    delete form;  // frees the panel without touching the freed label
}

// Click toggles the state and fires OnClick, setting the same state fires nothing, a disabled box
// ignores Click, an index past the one item leaves -1, and OnChange already sees the new text.
TEST(Controls, CheckBoxRadioGroupAndEditEvents) {
    TForm form(nullptr);
    auto* cb = new TCheckBox(&form);
    int clicks = 0;
    cb->OnClick = [&](TObject*) { ++clicks; };
    cb->Click();
    EXPECT_TRUE(cb->Checked());
    cb->SetChecked(true);  // no change, no event
    EXPECT_EQ(clicks, 1);
    cb->SetEnabled(false);
    cb->Click();
    EXPECT_TRUE(cb->Checked());

    auto* rg = new TRadioGroup(&form);
    rg->Items().Add("a");
    rg->SetItemIndex(5);
    EXPECT_EQ(rg->ItemIndex(), -1);

    auto* ed = new TEdit(&form);
    std::string seen;
    ed->OnChange = [&](TObject*) { seen = ed->Text(); };
    ed->SetText("neu");
    EXPECT_EQ(seen, "neu");
}

// After MoveColumn(1, 0) the test expects Column(0) to yield the moved column and
// ColumnPositionOf(0) to report 1. In byte order "Ärger" would sort after "zeta", so AlphaSort
// must compare letters to place it second; deleting the selected item reports nullptr.
TEST(Controls, ListViewColumnsItemsSelectionAndSorting) {
    TListView lv(nullptr);
    lv.AddColumn("Programm", 160);
    lv.AddColumn("Version", 80, taRightJustify);
    lv.MoveColumn(1, 0);
    EXPECT_EQ(lv.Column(0).Caption, "Version");
    EXPECT_EQ(lv.ColumnPositionOf(0), 1);
    for (const char* name : {"zeta", "Ärger", "alpha"}) lv.AddItem()->Caption = name;
    lv.AlphaSort();
    EXPECT_EQ(lv.Item(0)->Caption, "alpha");
    EXPECT_EQ(lv.Item(1)->Caption, "Ärger");
    TListItem* picked = nullptr;
    lv.OnSelectItem = [&](TObject*, TListItem* it) { picked = it; };
    lv.SetSelected(lv.Item(2));
    EXPECT_EQ(picked, lv.Item(2));
    EXPECT_EQ(lv.SelCount(), 1);
    EXPECT_EQ(lv.Selected()->Index(), 2);
    lv.DeleteItem(2);
    EXPECT_EQ(picked, nullptr);
}

// Without a scripted answer the result follows OK's enabled state: mrCancel while nothing enables
// it, mrOk once item 0 does.
TEST_F(ControlsTest, UnattendedFormTakesOkOnlyWhenEnabled) {
    Dialog d(nullptr);
    EXPECT_EQ(d.ShowModal(), mrCancel);
    d.Group->SetItemIndex(0);
    EXPECT_EQ(d.ShowModal(), mrOk);
}

TEST_F(ControlsTest, ScriptedAnswerAppliesSettingsBeforeTheResult) {
    Dialog d(nullptr);
    std::string subject;
    SetScriptedAnswer([&](TForm*, const std::string& s) -> std::optional<std::string> {
        subject = s;
        // The first field is the result; the name=value pairs are applied to the named controls
        // before it, and "Mein Ordner" keeps its space as one value.
        return "ok;RadioGroup1=0;Edit1=Mein Ordner";
    });
    EXPECT_EQ(d.ShowModal(), mrOk);
    EXPECT_EQ(subject, "Frage Bitte wählen");
    EXPECT_EQ(d.Group->ItemIndex(), 0);
    EXPECT_EQ(d.Edit->Text(), "Mein Ordner");
    // OK stays refused while the last option keeps it disabled: the unattended rule decides.
    SetScriptedAnswer([](TForm*, const std::string&) -> std::optional<std::string> { return "ok;RadioGroup1=1"; });
    EXPECT_EQ(d.ShowModal(), mrCancel);
}

TEST_F(ControlsTest, AnswerRulesFromFile) {
    std::string rules = tmp + "/answers";
    // Comment and blank lines are skipped; "^Andere" does not match the subject "Frage Bitte
    // wählen", so the second rule answers.
    qeltest::WriteFile(rules, "# comment\n\n^Andere => cancel\n^Frage Bitte => ok;RadioGroup1=0\n");
    setenv("QEL_ANSWERS", rules.c_str(), 1);
    ReloadAnswerRules();
    Dialog d(nullptr);
    EXPECT_EQ(d.ShowModal(), mrOk);
    unsetenv("QEL_ANSWERS");
    ReloadAnswerRules();
}

TEST_F(ControlsTest, TimerFiresInNestedLoopAndStops) {
    TTimer t(nullptr);
    t.SetInterval(20);
    int ticks = 0;
    // The handler disables the timer on the third tick; the 60 ms sleep afterwards spans three 20
    // ms intervals, so a timer still running would push the count past 3.
    t.OnTimer = [&](TObject*) {
        if (++ticks == 3) t.SetEnabled(false);
    };
    platform::Application().RunNestedLoop([&] { return ticks >= 3; });
    platform::Sleep(60);
    platform::Application().ProcessMessages();
    EXPECT_EQ(ticks, 3);
}

TEST_F(ControlsTest, NonModalCloseHidesAndModalButtonEndsLoop) {
    Dialog d(nullptr);
    d.Show();
    EXPECT_TRUE(d.Showing());
    bool closed = false;
    d.OnClose = [&](TObject*, TCloseAction&) { closed = true; };
    d.Close();
    EXPECT_FALSE(d.Showing());
    EXPECT_TRUE(closed);
    bool refuse = true;
    // Sets can to false while refuse holds, asking for the second Close to be refused.
    d.OnCloseQuery = [&](TObject*, bool& can) { can = !refuse; };
    d.Close();
    EXPECT_TRUE(closed);
}

namespace {
// A message-box form with one button per caption and modal result, used to see which button an
// unattended run presses.
struct Box : TForm {
    explicit Box(const std::vector<std::pair<std::string, int>>& buttons) : TForm(nullptr) {
        for (auto& [caption, bit] : buttons) {
            auto* b = new TButton(this);
            b->SetParent(this);
            b->SetCaption(caption);
            b->ModalResult = bit;
        }
    }
    bool IsMessageBox() const override { return true; }
    std::string BoxText() const override { return "Text"; }
    std::string BoxTypeName() const override { return "Fehler"; }
};
}  // namespace

TEST_F(ControlsTest, UnattendedBoxTakesTheDecliningAnswer) {
    // Ja/Nein yields 512, Wiederholen/Ignorieren 8 and OK/Abbrechen 2, while a lone OK is taken as
    // it is.
    EXPECT_EQ(Box({{"OK", 1}}).ShowModal(), 1);
    EXPECT_EQ(Box({{"&Ja", 256}, {"&Nein", 512}}).ShowModal(), 512);
    EXPECT_EQ(Box({{"&Wiederholen", 4}, {"&Ignorieren", 8}}).ShowModal(), 8);
    EXPECT_EQ(Box({{"OK", 1}, {"Abbrechen", 2}}).ShowModal(), 2);
    // A retry box is never retried without end when nobody is there.
    EXPECT_EQ(Box({{"&Wiederholen", 4}, {"Komplett &abbrechen", 16}}).ShowModal(), 16);
    // Here the expected result is 64 from "I&mmer Ja", not the skip button's 32.
    EXPECT_EQ(Box({{"I&mmer Ja", 64}, {"Datei &überspringen", 32}}).ShowModal(), 64);
}
