// TForm5, the shortcut-location dialog: hover colours, the chosen label in bold face, the
// explanation of the choice and the Target field.
#include "installer/ShortcutFolderDialog.h"

#include <tuple>

namespace qel {

TForm5* Form5 = nullptr;

TForm5::TForm5(TComponent* owner) : TGlobalForm(owner, "Form5") {
    SetCaption("Ziel für Verknüpfungen");
    BorderStyle = bsDialog;
    Position = poMainFormCenter;
    SetClientSize(380, 170);

    // The counter i fixes each label's place and tag: label i sits at x = 16 + i*120 (16, 136,
    // 256), and its Tag i is what Label1Click copies into Target, so the order of these tuples
    // sets the values 0 Desktop, 1 Start, 2 Programme.
    int i = 0;
    for (auto [label, name, caption] : {std::tuple{&Label1, "Label1", "Desktop"}, std::tuple{&Label2, "Label2", "Start"},
                                        std::tuple{&Label3, "Label3", "Programme"}}) {
        // All three labels share Label1Click and Label1MouseMove; the handlers tell them apart
        // only by sender and Tag.
        TLabel* l = Place<TLabel>(this, name, {16 + i * 120, 12, 100, 16}, caption,
                                  [this](TObject* s) { Label1Click(s); });
        l->Tag = i;
        l->SetFontColor(clBlack);
        l->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) { Label1MouseMove(s, sh, x, y); };
        *label = l;
        ++i;
    }

    Label4 = Place<TLabel>(this, "Label4", {16, 40, 348, 44},
                           "Klicke Sie auf die Position, in welcher ein Ordner mit den Verknüpfungen erstellt werden soll.");
    Label4->WordWrap = true;
    Label4->AutoSize = false;

    Edit1 = Place<TEdit>(this, "Edit1", {16, 96, 348, 21}, "QEL", [this](TObject* s) { Edit1Click(s); });
    // Both a click and every text change go to Edit1Click, so typing selects option 3 and
    // refreshes Label4 with the current name.
    Edit1->OnChange = [this](TObject* s) { Edit1Click(s); };

    SpeedButton1 = Place<TSpeedButton>(this, "SpeedButton1", {184, 134, 88, 25}, "OK");
    SpeedButton1->ModalResult = mrOk;

    SpeedButton2 = Place<TSpeedButton>(this, "SpeedButton2", {276, 134, 88, 25}, "Abbrechen");
    SpeedButton2->ModalResult = mrCancel;

    // Over the bare window all labels turn black again; without this a label stays blue after the
    // mouse leaves it.
    OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) { FormMouseMove(s, sh, x, y); };

    Created();
}

void TForm5::Label1MouseMove(TObject* sender, TShiftState, int, int) {
    for (TLabel* l : {Label1, Label2, Label3}) l->SetFontColor(l == sender ? clBlue : clBlack);
}

void TForm5::FormMouseMove(TObject*, TShiftState, int, int) {
    for (TLabel* l : {Label1, Label2, Label3}) l->SetFontColor(clBlack);
}

void TForm5::Label1Click(TObject* sender) {
    // A sender that is not a label changes nothing, neither the bold face nor Target.
    auto* clicked = dynamic_cast<TLabel*>(sender);
    if (!clicked) return;
    for (TLabel* l : {Label1, Label2, Label3}) l->SetFontStyle(l == clicked ? TFontStyles(fsBold) : TFontStyles(0));
    Target = clicked->Tag;
    // The default branch covers tag 2 and any other tag.
    switch (Target) {
        case 0: Label4->SetCaption("Die Verknüpfungen werden in einem Ordner auf dem Desktop erstellt"); break;
        case 1: Label4->SetCaption("Die Verknüpfungen werden in einem Ordner direkt im Startmenü erstellt"); break;
        default:
            Label4->SetCaption("Die Verknüpfungen werden in einem Ordner im Programme-Menü erstellt (Standard)");
            break;
    }
}

void TForm5::Edit1Click(TObject*) {
    // No label stays bold, since option 3 comes from the edit field; Target is set to 3 again on
    // every change.
    for (TLabel* l : {Label1, Label2, Label3}) l->SetFontStyle(0);
    Target = 3;
    // The explanation uses the text as it is now; with an empty field it names just the program
    // menu path followed by a blank.
    Label4->SetCaption("Die Verknüpfungen werden in einem Ordner in Startmenü \\ Programme \\ " + Edit1->Text() +
                       " erstellt");
}

}  // namespace qel
