// TForm9: the package manager's search dialog: where to look for packages and updates (a web
// server, an FTP server, the network neighbourhood, this computer) and the details of each source.
#pragma once
#include "skin/Controls.h"
#include "skin/FormBuilder.h"

namespace qel {

// The defaults of the servers the family publishes its packages on (the deployment's values).
inline constexpr const char* DefaultPackageWebAddress = "https://qel.example.org/Packages";
inline constexpr const char* DefaultPackageFTPServer = "ftp.qel.example.org";
inline constexpr const char* DefaultPackageFTPUser = "QELInstaller";

class TForm9;
extern TForm9* Form9;

class TForm9 : public TGlobalForm<TForm9, Form9> {
public:
    explicit TForm9(TComponent* owner);

    TRadioGroup* RadioGroup1;  // "Suchort"
    TNotebook* Notebook1;      // pages "Internet", "FTP", "Network", "Local"
    TLabel* Label1;            // "Server:" (Internet)
    TEdit* Edit1;
    TLabel* Label2;  // "Server:" (FTP)
    TEdit* Edit2;
    TLabel* Label3;  // "User:"
    TEdit* Edit3;
    TLabel* Label4;  // "Passwort:"
    TEdit* Edit4;
    TLabel* Label5;  // "Port:"
    TEdit* Edit5;
    TRadioGroup* RadioGroup2;  // network: whole, workgroup, computer
    TLabel* Label6;
    TEdit* Edit6;
    TLabel* Label7;  // "Ordner:"
    TComboBox* ComboBox1;
    TCheckBox* CheckBox1;  // "Unterordner durchsuchen"
    TSpeedButton* SpeedButton1;  // "..."
    TButton* Button1;  // "OK"
    TButton* Button2;  // "Abbrechen"

    void FormCreate(TObject* sender);
    void FormShow(TObject* sender);
    void RadioGroup1Click(TObject* sender);
    void RadioGroup2Click(TObject* sender);
    void SpeedButton1Click(TObject* sender);
};

}  // namespace qel
