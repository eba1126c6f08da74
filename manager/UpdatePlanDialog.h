// TForm16: the update plan dialog of the package manager. For now the window alone, created at program start so the windows
// come in their order; its controls and behaviour come with the manager's work.
#pragma once
#include "skin/Controls.h"
#include "skin/FormBuilder.h"

namespace qel {

class TForm16;
extern TForm16* Form16;

// TForm16: the package manager's update-plan dialog.
class TForm16 : public TGlobalForm<TForm16, Form16> {
public:
    explicit TForm16(TComponent* owner);
};

}  // namespace qel
