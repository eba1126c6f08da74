// TForm6, the final-note window: the caller loads the text into Memo1 and shows it.
#include "installer/FinalNoteWindow.h"

namespace qel {

TForm6* Form6 = nullptr;

TForm6::TForm6(TComponent* owner) : TGlobalForm(owner, "Form6") {
    SetCaption("Abschließender Hinweis");
    BorderStyle = bsSizeable;
    Position = poMainFormCenter;
    SetClientSize(480, 360);

    Panel1 = Place<TPanel>(this, "Panel1", {0, 319, 480, 41});
    Panel1->SetAlign(alBottom);

    Memo1 = Place<TMemo>(this, "Memo1", {0, 0, 480, 319});
    Memo1->SetAlign(alClient);
    Memo1->ReadOnly = true;
    Memo1->ScrollBars = TMemo::ssBoth;

    SpeedButton1 = Place<TSpeedButton>(Panel1, "SpeedButton1", {384, 8, 88, 25}, "Schließen");
    SpeedButton1->ModalResult = mrOk;

    Created();
}

}  // namespace qel
