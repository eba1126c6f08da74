// TForm7: the version dialog of the install run: what to do with an installed version (update,
// search for newer versions, abort), with both versions shown and a recommendation.
#pragma once
#include <string>

#include "skin/Controls.h"
#include "skin/FormBuilder.h"
#include "skin/Timer.h"

namespace qel {

class TForm7;
extern TForm7* Form7;

// TForm7: the version dialog of the install run.
class TForm7 : public TGlobalForm<TForm7, Form7> {
public:
    explicit TForm7(TComponent* owner);

    TLabel* Label1;              // heading
    TRadioGroup* RadioGroup1;    // the options (filled by the caller; the last one aborts)
    TGroupBox* GroupBox1;        // "Informationen"
    TLabel* Label2;              // "Momentan installierte Version:"
    TLabel* Label3;              // "In diesem Package enthaltene Version:"
    TLabel* Label4;              // installed version
    TLabel* Label5;              // package version
    TSpeedButton* SpeedButton2;  // "OK" (1)
    TSpeedButton* SpeedButton3;  // "Abbrechen" (2)
    TTimer* Timer1;              // 400 ms, started when the dialog shows

    // A message shown once the dialog is open (as a warning), and the option selected after it.
    std::string DisplayMsg;
    int PreferredButton = 0;

    void FormShow(TObject* sender);
    void Timer1Timer(TObject* sender);
    // OK only for a chosen option other than the last.
    void RadioGroup1Click(TObject* sender);
};

}  // namespace qel
