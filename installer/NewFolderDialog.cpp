// TForm4, the new-folder dialog: the caller sets the prompt and the name and reads the name
// after OK.
#include "installer/NewFolderDialog.h"

namespace qel {

TForm4* Form4 = nullptr;

TForm4::TForm4(TComponent* owner) : TGlobalForm(owner, "Form4") {
    SetCaption("Neuen Ordner erstellen");
    BorderStyle = bsDialog;
    Position = poMainFormCenter;
    SetClientSize(360, 110);

    Label1 = Place<TLabel>(this, "Label1", {8, 8, 344, 32});
    Label1->WordWrap = true;
    Label1->AutoSize = false;

    Edit1 = Place<TEdit>(this, "Edit1", {8, 46, 344, 21});

    SpeedButton1 = Place<TSpeedButton>(this, "SpeedButton1", {172, 78, 88, 25}, "OK");
    SpeedButton1->ModalResult = mrOk;

    SpeedButton2 = Place<TSpeedButton>(this, "SpeedButton2", {264, 78, 88, 25}, "Abbrechen");
    SpeedButton2->ModalResult = mrCancel;

    Created();
}

}  // namespace qel
