// TForm9: the search dialog of the package manager (where to look for packages). For now the window alone, created at program start so the windows
// come in their order; its controls and behaviour come with the manager's work.
#pragma once
#include "skin/Controls.h"

namespace qel {

class TForm9 : public TForm {
public:
    explicit TForm9(TComponent* owner);
    ~TForm9() override;
};

extern TForm9* Form9;

}  // namespace qel
