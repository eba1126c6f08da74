// TForm16: the update plan dialog of the package manager. For now the window alone, created at program start so the windows
// come in their order; its controls and behaviour come with the manager's work.
#pragma once
#include "skin/Controls.h"

namespace qel {

class TForm16 : public TForm {
public:
    explicit TForm16(TComponent* owner);
    ~TForm16() override;
};

extern TForm16* Form16;

}  // namespace qel
