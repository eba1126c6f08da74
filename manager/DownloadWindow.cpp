// TForm10: the download progress window of the package manager (the window alone for now).
#include "manager/DownloadWindow.h"

namespace qel {

TForm10* Form10 = nullptr;

TForm10::TForm10(TComponent* owner) : TGlobalForm(owner, "Form10") {
    SetCaption("");  // "Download von " + the file, set per download
    BorderStyle = bsSingle;
    Position = poMainFormCenter;
    Created();
}

}  // namespace qel
