// TForm16: the update plan dialog of the package manager (the window alone for now).
#include "manager/Unit16.h"

namespace qel {

TForm16* Form16 = nullptr;

TForm16::TForm16(TComponent* owner) : TForm(owner) {
    SetName("Form16");
    SetCaption("");  // "Update von " + the program, set per update
    BorderStyle = bsSingle;
    Position = poScreenCenter;
    DoCreate();
    if (!Form16) Form16 = this;
}

TForm16::~TForm16() {
    if (Form16 == this) Form16 = nullptr;
}

}  // namespace qel
