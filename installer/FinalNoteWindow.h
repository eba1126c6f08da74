// TForm6: the final-note window of the install run: the text file the mask names, and "Schließen".
#pragma once
#include "skin/Controls.h"
#include "skin/FormBuilder.h"

namespace qel {

class TForm6;
extern TForm6* Form6;

// TForm6: the final-note window of the install run.
class TForm6 : public TGlobalForm<TForm6, Form6> {
public:
    explicit TForm6(TComponent* owner);

    TMemo* Memo1;                // the text, filling the window
    TPanel* Panel1;              // bottom panel
    TSpeedButton* SpeedButton1;  // "Schließen" (1)
};

}  // namespace qel
