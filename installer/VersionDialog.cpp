// TForm7, the version dialog: the delayed recommendation (DisplayMsg, PreferredButton) and OK
// enabled only for an option other than the last (abort) one.
#include "installer/VersionDialog.h"

#include "tools/QELProcs.h"

namespace qel {

TForm7* Form7 = nullptr;

TForm7::TForm7(TComponent* owner) : TGlobalForm(owner, "Form7") {
    BorderStyle = bsSingle;
    Position = poScreenCenter;
    SetClientSize(596, 290);  // wide enough for the longest choice at the fonts Qt uses

    Label1 = Place<TLabel>(this, "Label1", {8, 8, 580, 30});
    Label1->WordWrap = true;
    Label1->AutoSize = false;

    RadioGroup1 = Place<TRadioGroup>(this, "RadioGroup1", {8, 44, 580, 110}, "Sie haben nun folgende Möglichkeiten:");

    GroupBox1 = Place<TGroupBox>(this, "GroupBox1", {8, 160, 580, 84}, "Informationen");
    Label2 = Place<TLabel>(GroupBox1, "Label2", {12, 24, 200, 13}, "Momentan installierte Version:");
    Label3 = Place<TLabel>(GroupBox1, "Label3", {12, 48, 200, 13}, "In diesem Package enthaltene Version:");
    Label4 = Place<TLabel>(GroupBox1, "Label4", {216, 24, 200, 13}, "0.0.0.0");
    Label5 = Place<TLabel>(GroupBox1, "Label5", {216, 48, 200, 13}, "0.0.0.0");

    SpeedButton2 = Place<TSpeedButton>(this, "SpeedButton2", {408, 256, 88, 25}, "OK");
    SpeedButton2->ModalResult = mrOk;

    SpeedButton3 = Place<TSpeedButton>(this, "SpeedButton3", {500, 256, 88, 25}, "Abbrechen");
    SpeedButton3->ModalResult = mrCancel;

    Timer1 = new TTimer(this);
    Timer1->SetName("Timer1");
    Timer1->SetEnabled(false);
    Timer1->SetInterval(400);
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

    RadioGroup1->OnClick = [this](TObject* s) { RadioGroup1Click(s); };
    OnShow = [this](TObject* s) { FormShow(s); };

    Created();
}

void TForm7::FormShow(TObject*) { Timer1->SetEnabled(true); }

void TForm7::Timer1Timer(TObject*) {
    Timer1->SetEnabled(false);
    if (DisplayMsg.empty()) return;
    ExtMessage(877685311, stInstaller, mtWarning, DisplayMsg, 1);
    RadioGroup1->SetItemIndex(PreferredButton);
    // The selection handling also when the option was already selected.
    RadioGroup1Click(RadioGroup1);
}

void TForm7::RadioGroup1Click(TObject*) {
    int i = RadioGroup1->ItemIndex();
    SpeedButton2->SetEnabled(i >= 0 && i < RadioGroup1->Items().Count() - 1);
}

}  // namespace qel
