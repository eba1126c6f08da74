// TForm5: the shortcut-location dialog: desktop, start menu, program group, or a folder of a given
// name in the program group (Target 0..3).
#pragma once
#include "skin/Controls.h"
#include "skin/FormBuilder.h"

namespace qel {

class TForm5;
extern TForm5* Form5;

// TForm5: the shortcut-location dialog of the install run.
class TForm5 : public TGlobalForm<TForm5, Form5> {
public:
    explicit TForm5(TComponent* owner);

    TLabel* Label1;  // "Desktop" (tag 0)
    TLabel* Label2;  // "Start" (tag 1)
    TLabel* Label3;  // "Programme" (tag 2)
    TLabel* Label4;  // what the choice means
    TEdit* Edit1;    // folder name within the program group (option 3)
    TSpeedButton* SpeedButton1;  // "OK" (1)
    TSpeedButton* SpeedButton2;  // "Abbrechen" (2)

    // The chosen location: 0 desktop, 1 start menu, 2 program group, 3 the folder named in Edit1
    // within the program group.
    int Target = 0;

    // Mouse over a location label: that one blue, the others black; over the window: all black.
    void Label1MouseMove(TObject* sender, TShiftState shift, int x, int y);
    void FormMouseMove(TObject* sender, TShiftState shift, int x, int y);
    // Click on a location label: it turns bold, Target := its tag, Label4 explains.
    void Label1Click(TObject* sender);
    // Click in Edit1 or a change of its text: option 3.
    void Edit1Click(TObject* sender);
};

}  // namespace qel
