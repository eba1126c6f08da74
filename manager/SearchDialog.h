// TForm9: the search dialog of the package manager (where to look for packages). For now the window alone, created at program start so the windows
// come in their order; its controls and behaviour come with the manager's work.
#pragma once
#include "skin/Controls.h"
#include "skin/FormBuilder.h"

namespace qel {

class TForm9;
extern TForm9* Form9;

// TForm9: the package manager's search dialog.
class TForm9 : public TGlobalForm<TForm9, Form9> {
public:
    explicit TForm9(TComponent* owner);
};

}  // namespace qel
