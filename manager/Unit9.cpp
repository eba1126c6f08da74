// TForm9: the search dialog of the package manager (where to look for packages) (the window alone for now).
#include "manager/Unit9.h"

namespace qel {

TForm9* Form9 = nullptr;

TForm9::TForm9(TComponent* owner) : TForm(owner) {
    SetName("Form9");
    SetCaption("Suchen nach Updates und weiteren Packages");
    BorderStyle = bsSizeable;
    Position = poMainFormCenter;
    SetClientSize(450, 220);
    DoCreate();
    if (!Form9) Form9 = this;
}

TForm9::~TForm9() {
    if (Form9 == this) Form9 = nullptr;
}

}  // namespace qel
