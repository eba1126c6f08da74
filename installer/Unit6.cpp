// TForm6, the final-note window: the caller loads the text into Memo1 and shows it.
#include "installer/Unit6.h"

namespace qel {

// Form6 follows the same rule as the other forms: the first TForm6 fills it, and only that
// instance clears it again.
TForm6* Form6 = nullptr;

TForm6::TForm6(TComponent* owner) : TForm(owner) {
    SetName("Form6");
    SetCaption("Abschließender Hinweis");
    BorderStyle = bsSizeable;
    Position = poMainFormCenter;
    SetClientSize(480, 360);

    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->SetBounds(0, 319, 480, 41);
    // The panel is docked to the bottom and Memo1 fills what is left, so in the 480x360 client the
    // memo takes rows 0 to 319 and the panel 319 to 360, and both follow when the window is
    // resized.
    Panel1->SetAlign(alBottom);

    Memo1 = new TMemo(this);
    Memo1->SetName("Memo1");
    Memo1->SetParent(this);
    Memo1->SetBounds(0, 0, 480, 319);
    Memo1->SetAlign(alClient);
    Memo1->ReadOnly = true;
    Memo1->ScrollBars = TMemo::ssBoth;

    SpeedButton1 = new TSpeedButton(this);
    SpeedButton1->SetName("SpeedButton1");
    // The parent is Panel1, so (384, 8) is measured inside the panel: the button ends at 472, 8 px
    // from the right edge.
    SpeedButton1->SetParent(Panel1);
    SpeedButton1->SetBounds(384, 8, 88, 25);
    SpeedButton1->SetCaption("Schließen");
    SpeedButton1->ModalResult = mrOk;

    DoCreate();
    if (!Form6) Form6 = this;
}

TForm6::~TForm6() {
    if (Form6 == this) Form6 = nullptr;
}

}  // namespace qel
