// TForm10: the download progress window of the package manager. For now the window alone, created at program start so the windows
// come in their order; its controls and behaviour come with the manager's work.
#pragma once
#include "skin/Controls.h"
#include "skin/FormBuilder.h"

namespace qel {

class TForm10;
extern TForm10* Form10;

// TForm10: the package manager's download window.
class TForm10 : public TGlobalForm<TForm10, Form10> {
public:
    explicit TForm10(TComponent* owner);
};

}  // namespace qel
