// TForm4: the new-folder dialog of the target-folder dialog: a prompt and the folder's name.
#pragma once
#include "skin/Controls.h"

namespace qel {

class TForm4 : public TForm {
public:
    explicit TForm4(TComponent* owner);
    ~TForm4() override;

    TLabel* Label1;              // the prompt (word-wrapped)
    TEdit* Edit1;                // the folder's name
    TSpeedButton* SpeedButton1;  // "OK" (1)
    TSpeedButton* SpeedButton2;  // "Abbrechen" (2)
};

extern TForm4* Form4;

}  // namespace qel
