// TForm10: the download progress window of the package manager. For now the window alone, created at program start so the windows
// come in their order; its controls and behaviour come with the manager's work.
#pragma once
#include "skin/Controls.h"

namespace qel {

class TForm10 : public TForm {
public:
    explicit TForm10(TComponent* owner);
    ~TForm10() override;
};

extern TForm10* Form10;

}  // namespace qel
