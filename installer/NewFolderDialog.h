// TForm4: the new-folder dialog of the target-folder dialog: a prompt and the folder's name.
#pragma once
#include "skin/Controls.h"
#include "skin/FormBuilder.h"

namespace qel {

class TForm4;
extern TForm4* Form4;

// TForm4: the new-folder dialog of the target-folder dialog.
class TForm4 : public TGlobalForm<TForm4, Form4> {
public:
    explicit TForm4(TComponent* owner);

    TLabel* Label1;              // the prompt (word-wrapped)
    TEdit* Edit1;                // the folder's name
    TSpeedButton* SpeedButton1;  // "OK" (1)
    TSpeedButton* SpeedButton2;  // "Abbrechen" (2)
};

}  // namespace qel
