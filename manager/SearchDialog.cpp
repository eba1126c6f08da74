// TForm9: the search dialog of the package manager (where to look for packages) (the window alone for now).
#include "manager/SearchDialog.h"

namespace qel {

TForm9* Form9 = nullptr;

TForm9::TForm9(TComponent* owner) : TGlobalForm(owner, "Form9") {
    SetCaption("Suchen nach Updates und weiteren Packages");
    BorderStyle = bsSizeable;
    Position = poMainFormCenter;
    SetClientSize(450, 220);
    Created();
}

}  // namespace qel
