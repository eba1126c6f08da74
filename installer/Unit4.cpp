// TForm4, the new-folder dialog: the caller sets the prompt and the name and reads the name
// after OK.
#include "installer/Unit4.h"

namespace qel {

// Form4 records the first TForm4 constructed: the constructor sets it only while it is null, and
// the destructor clears it only when it points to this instance, so a second dialog never takes
// over or clears the first one's entry.
TForm4* Form4 = nullptr;

TForm4::TForm4(TComponent* owner) : TForm(owner) {
    SetName("Form4");
    SetCaption("Neuen Ordner erstellen");
    BorderStyle = bsDialog;
    Position = poMainFormCenter;
    SetClientSize(360, 110);

    Label1 = new TLabel(this);
    Label1->SetName("Label1");
    Label1->SetParent(this);
    Label1->SetBounds(8, 8, 344, 32);
    Label1->WordWrap = true;
    Label1->AutoSize = false;

    Edit1 = new TEdit(this);
    Edit1->SetName("Edit1");
    Edit1->SetParent(this);
    Edit1->SetBounds(8, 46, 344, 21);

    SpeedButton1 = new TSpeedButton(this);
    SpeedButton1->SetName("SpeedButton1");
    SpeedButton1->SetParent(this);
    SpeedButton1->SetBounds(172, 78, 88, 25);
    SpeedButton1->SetCaption("OK");
    // The modal run ends with mrOk only through this button, so only then should the caller read
    // the folder name from Edit1.
    SpeedButton1->ModalResult = mrOk;

    SpeedButton2 = new TSpeedButton(this);
    SpeedButton2->SetName("SpeedButton2");
    SpeedButton2->SetParent(this);
    SpeedButton2->SetBounds(264, 78, 88, 25);
    SpeedButton2->SetCaption("Abbrechen");
    SpeedButton2->ModalResult = mrCancel;

    DoCreate();
    if (!Form4) Form4 = this;
}

TForm4::~TForm4() {
    if (Form4 == this) Form4 = nullptr;
}

}  // namespace qel
