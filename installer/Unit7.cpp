// TForm7, the version dialog: the delayed recommendation (DisplayMsg, PreferredButton) and OK
// enabled only for an option other than the last (abort) one.
#include "installer/Unit7.h"

#include "tools/QELProcs.h"

namespace qel {

// The first TForm7 constructed fills Form7, and only that instance clears it again.
TForm7* Form7 = nullptr;

namespace {
// The owner frees the label and the parent places it; the height is always 13, so callers that
// need more set it afterwards.
TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const char* name, int l, int t, int w, const char* caption) {
    TLabel* c = new TLabel(owner);
    c->SetName(name);
    c->SetParent(parent);
    c->SetBounds(l, t, w, 13);
    c->SetCaption(caption);
    return c;
}
}  // namespace

TForm7::TForm7(TComponent* owner) : TForm(owner) {
    SetName("Form7");
    BorderStyle = bsSingle;
    Position = poScreenCenter;
    SetClientSize(440, 290);

    Label1 = MakeLabel(this, this, "Label1", 8, 8, 424, "");
    Label1->WordWrap = true;
    Label1->AutoSize = false;
    // This replaces the 13 px from MakeLabel, so the word-wrapped heading has room for about two
    // lines; AutoSize is off, so the height stays.
    Label1->SetHeight(30);

    RadioGroup1 = new TRadioGroup(this);
    RadioGroup1->SetName("RadioGroup1");
    RadioGroup1->SetParent(this);
    RadioGroup1->SetBounds(8, 44, 424, 110);
    RadioGroup1->SetCaption("Sie haben nun folgende Möglichkeiten:");

    GroupBox1 = new TGroupBox(this);
    GroupBox1->SetName("GroupBox1");
    GroupBox1->SetParent(this);
    GroupBox1->SetBounds(8, 160, 424, 84);
    GroupBox1->SetCaption("Informationen");
    Label2 = MakeLabel(this, GroupBox1, "Label2", 12, 24, 200, "Momentan installierte Version:");
    Label3 = MakeLabel(this, GroupBox1, "Label3", 12, 48, 200, "In diesem Package enthaltene Version:");
    Label4 = MakeLabel(this, GroupBox1, "Label4", 216, 24, 200, "0.0.0.0");
    Label5 = MakeLabel(this, GroupBox1, "Label5", 216, 48, 200, "0.0.0.0");

    SpeedButton2 = new TSpeedButton(this);
    SpeedButton2->SetName("SpeedButton2");
    SpeedButton2->SetParent(this);
    SpeedButton2->SetBounds(252, 256, 88, 25);
    SpeedButton2->SetCaption("OK");
    SpeedButton2->ModalResult = mrOk;

    SpeedButton3 = new TSpeedButton(this);
    SpeedButton3->SetName("SpeedButton3");
    SpeedButton3->SetParent(this);
    SpeedButton3->SetBounds(344, 256, 88, 25);
    SpeedButton3->SetCaption("Abbrechen");
    SpeedButton3->ModalResult = mrCancel;

    Timer1 = new TTimer(this);
    Timer1->SetName("Timer1");
    // The timer stays off until FormShow starts it, so the 400 ms delay counts from the moment the
    // dialog is shown.
    Timer1->SetEnabled(false);
    Timer1->SetInterval(400);
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

    RadioGroup1->OnClick = [this](TObject* s) { RadioGroup1Click(s); };
    OnShow = [this](TObject* s) { FormShow(s); };

    DoCreate();
    if (!Form7) Form7 = this;
}

TForm7::~TForm7() {
    if (Form7 == this) Form7 = nullptr;
}

void TForm7::FormShow(TObject*) { Timer1->SetEnabled(true); }

void TForm7::Timer1Timer(TObject*) {
    // Turning the timer off first makes each showing produce exactly one tick.
    Timer1->SetEnabled(false);
    // With no message, nothing is shown and the current selection and OK state are left as they
    // are.
    if (DisplayMsg.empty()) return;
    ExtMessage(877685311, stInstaller, mtWarning, DisplayMsg, 1);
    RadioGroup1->SetItemIndex(PreferredButton);
    // The selection handling also when the option was already selected.
    RadioGroup1Click(RadioGroup1);
}

// With three options, index 0 or 1 enables OK, while index 2 (the last) or -1 (none chosen)
// disables it; with an empty list Count()-1 is -1, so OK stays disabled.
void TForm7::RadioGroup1Click(TObject*) {
    int i = RadioGroup1->ItemIndex();
    SpeedButton2->SetEnabled(i >= 0 && i < RadioGroup1->Items().Count() - 1);
}

}  // namespace qel
