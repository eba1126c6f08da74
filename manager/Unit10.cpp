// TForm10: the download progress window of the package manager (the window alone for now).
#include "manager/Unit10.h"

namespace qel {

TForm10* Form10 = nullptr;

TForm10::TForm10(TComponent* owner) : TForm(owner) {
    SetName("Form10");
    SetCaption("");  // "Download von " + the file, set per download
    BorderStyle = bsSingle;
    Position = poMainFormCenter;
    DoCreate();
    if (!Form10) Form10 = this;
}

TForm10::~TForm10() {
    if (Form10 == this) Form10 = nullptr;
}

}  // namespace qel
