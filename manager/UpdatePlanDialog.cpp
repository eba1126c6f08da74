// TForm16: the update plan dialog of the package manager (the window alone for now).
#include "manager/UpdatePlanDialog.h"

namespace qel {

TForm16* Form16 = nullptr;

TForm16::TForm16(TComponent* owner) : TGlobalForm(owner, "Form16") {
    SetCaption("");  // "Update von " + the program, set per update
    BorderStyle = bsSingle;
    Position = poScreenCenter;
    Created();
}

}  // namespace qel
