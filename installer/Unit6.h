// TForm6: the final-note window of the install run: the text file the mask names, and "Schließen".
#pragma once
#include "skin/Controls.h"

namespace qel {

class TForm6 : public TForm {
public:
    explicit TForm6(TComponent* owner);
    ~TForm6() override;

    TMemo* Memo1;                // the text, filling the window
    TPanel* Panel1;              // bottom panel
    TSpeedButton* SpeedButton1;  // "Schließen" (1)
};

extern TForm6* Form6;

}  // namespace qel
