// TForm9, the search dialog: sources, their pages and defaults, the folder choice.
//
// Choices made here:
// - The password field shows "*" for each character: the model keeps the text, the field's
//   PasswordChar tells the front-end.
// - The folder list is editable: a folder can be typed as well as a drive class chosen.
#include "manager/SearchDialog.h"

#include "platform/FileSystem.h"
#include "tools/QELTools.h"

namespace qel {

// The single dialog instance; it starts null and is the second argument of TGlobalForm<TForm9,
// Form9>.
TForm9* Form9 = nullptr;

TForm9::TForm9(TComponent* owner) : TGlobalForm(owner, "Form9") {
    SetCaption("Suchen nach Updates und weiteren Packages");
    BorderStyle = bsSizeable;
    Position = poMainFormCenter;
    SetClientSize(450, 220);

    // The four items are read by index in RadioGroup1Click, so their order must match the page
    // names there: 0 Internet, 1 FTP, 2 Network, 3 Local.
    RadioGroup1 = Place<TRadioGroup>(this, "RadioGroup1", {8, 8, 200, 170}, "Suchort");
    for (const char* item : {"Im Internet (empfohlen)", "Auf einem FTP-Server", "In der Netzwerkumgebung",
                             "Auf dem eigenen Rechner"})
        RadioGroup1->Items().Add(item);

    // RadioGroup1Click switches pages by these names, so renaming a page here breaks the switch
    // unless its pages array changes too.
    Notebook1 = Place<TNotebook>(this, "Notebook1", {216, 8, 226, 170});
    TPanel* internet = Notebook1->AddPage("Internet");
    TPanel* ftp = Notebook1->AddPage("FTP");
    TPanel* network = Notebook1->AddPage("Network");
    TPanel* local = Notebook1->AddPage("Local");

    Label1 = Place<TLabel>(internet, "Label1", {0, 8, 60, 13}, "Server:");
    Edit1 = Place<TEdit>(internet, "Edit1", {0, 24, 226, 21});

    Label2 = Place<TLabel>(ftp, "Label2", {0, 8, 60, 13}, "Server:");
    Edit2 = Place<TEdit>(ftp, "Edit2", {64, 4, 162, 21});
    Label3 = Place<TLabel>(ftp, "Label3", {0, 36, 60, 13}, "User:");
    Edit3 = Place<TEdit>(ftp, "Edit3", {64, 32, 162, 21});
    Label4 = Place<TLabel>(ftp, "Label4", {0, 64, 60, 13}, "Passwort:");
    Edit4 = Place<TEdit>(ftp, "Edit4", {64, 60, 162, 21});
    Edit4->Tag = 1;
    Edit4->PasswordChar = '*';
    Label5 = Place<TLabel>(ftp, "Label5", {0, 92, 60, 13}, "Port:");
    Edit5 = Place<TEdit>(ftp, "Edit5", {64, 88, 60, 21});

    // RadioGroup2Click reads these by index: 0 hides the name field, while 1 and 2 show it and set
    // its caption.
    RadioGroup2 = Place<TRadioGroup>(network, "RadioGroup2", {0, 0, 226, 90});
    for (const char* item : {"Gesamte Netzwerkumgebung", "Bestimmte Arbeitsgruppe", "Bestimmter Rechner"})
        RadioGroup2->Items().Add(item);
    // This caption is only the starting text; RadioGroup2Click sets it to the workgroup or
    // computer wording whenever item 1 or 2 is chosen.
    Label6 = Place<TLabel>(network, "Label6", {0, 100, 226, 13}, "Name der Arbeitsgruppe:");
    Edit6 = Place<TEdit>(network, "Edit6", {0, 116, 226, 21});

    Label7 = Place<TLabel>(local, "Label7", {0, 8, 60, 13}, "Ordner:");
    ComboBox1 = Place<TComboBox>(local, "ComboBox1", {0, 24, 196, 21});
    ComboBox1->Style = TComboBox::csDropDown;
    // The three angle-bracket entries are not folders: SpeedButton1Click finds no directory for
    // them and opens its folder choice with an empty start.
    for (const char* item : {"<Alle Festplatten>", "<Alle CD-Rom Laufwerke>", "<Alle Diskettenlaufwerke>", "C:\\",
                             "\\\\Computer\\Share"})
        ComboBox1->Items().Add(item);
    SpeedButton1 = Place<TSpeedButton>(local, "SpeedButton1", {202, 24, 24, 21}, "...",
                                       [this](TObject* s) { SpeedButton1Click(s); });
    CheckBox1 = Place<TCheckBox>(local, "CheckBox1", {0, 56, 226, 17}, "Unterordner durchsuchen");

    Button1 = Place<TButton>(this, "Button1", {276, 188, 80, 25}, "OK");
    Button1->ModalResult = mrOk;
    Button1->Default = true;
    Button2 = Place<TButton>(this, "Button2", {362, 188, 80, 25}, "Abbrechen");
    Button2->ModalResult = mrCancel;
    Button2->Cancel = true;

    // The handlers are attached after every control exists, because they touch Notebook1, Label6
    // and Edit6.
    RadioGroup1->OnClick = [this](TObject* s) { RadioGroup1Click(s); };
    RadioGroup2->OnClick = [this](TObject* s) { RadioGroup2Click(s); };
    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnShow = [this](TObject* s) { FormShow(s); };
    Created();
}

// Selects the first item of each choice, turns subfolder search on and fills the server defaults,
// then runs both click handlers directly so the active page and the name field agree with the
// indices just set.
void TForm9::FormCreate(TObject*) {
    RadioGroup1->SetItemIndex(0);
    RadioGroup2->SetItemIndex(0);
    ComboBox1->SetItemIndex(0);
    CheckBox1->SetChecked(true);
    // The servers' defaults, kept for the life of the program.
    Edit1->SetText(DefaultPackageWebAddress);
    Edit2->SetText(DefaultPackageFTPServer);
    Edit3->SetText(DefaultPackageFTPUser);
    // The password starts empty, and the port starts at 21, the standard FTP control port.
    Edit4->SetText("");
    Edit5->SetText("21");
    RadioGroup1Click(this);
    RadioGroup2Click(this);
}

// Repeats the sync on every showing, so indices set from code between showings show up on the page
// and in the name field.
void TForm9::FormShow(TObject*) {
    RadioGroup1Click(this);
    RadioGroup2Click(this);
}

void TForm9::RadioGroup1Click(TObject*) {
    // Indexed by RadioGroup1's item order; an index outside 0..3, such as -1 with nothing chosen,
    // leaves the current page as it is.
    static const char* const pages[] = {"Internet", "FTP", "Network", "Local"};
    int i = RadioGroup1->ItemIndex();
    if (i >= 0 && i < 4) Notebook1->SetActivePage(pages[i]);
}

void TForm9::RadioGroup2Click(TObject*) {
    // Example: i = 0 (whole network) or -1 hides the label and field; i = 1 shows them with the
    // workgroup caption, i = 2 with the computer caption.
    int i = RadioGroup2->ItemIndex();
    Label6->SetVisible(i > 0);
    Edit6->SetVisible(i > 0);
    if (i == 1) Label6->SetCaption("Name der Arbeitsgruppe:");
    if (i == 2) Label6->SetCaption("Name des Rechners:");
}

// Starts the folder choice at the combo text only when that names an existing directory; a
// placeholder, a typed path that does not exist, or a failed check gives an empty start. The combo
// text changes only when SelectDirectoryEx returns true.
void TForm9::SpeedButton1Click(TObject*) {
    std::string dir = ComboBox1->Text();
    bool exists = false;
    // An exception from the directory check is swallowed and counts as "does not exist", so the
    // button still opens the choice.
    try {
        exists = !dir.empty() && platform::DirectoryExists(dir);
    } catch (const std::exception&) {
    }
    if (!exists) dir.clear();
    if (SelectDirectoryEx(dir, this)) ComboBox1->SetText(dir);
}

}  // namespace qel
