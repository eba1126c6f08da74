// The install run's dialogs driven through the control model: the shortcut dialog's labels and
// Target, the version dialog's OK enabling and delayed recommendation, the target-folder dialog's
// new folder and notes, the new-folder dialog, and the folder picker.
#include <filesystem>
#include <optional>

#include "installer/TargetFolderDialog.h"
#include "installer/NewFolderDialog.h"
#include "installer/ShortcutFolderDialog.h"
#include "installer/VersionDialog.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "support/TestSupport.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"
#include "ui/console/ConsoleFrontEnd.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

// What a scripted answer saw: the form's caption (or box text) per decision.
struct Seen {
    std::vector<std::string> boxes;  // texts of message boxes
    std::vector<std::string> forms;  // captions of other forms
};

class Dialogs : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        qeltest::ScratchPrefix::SetUp();
        platform::EnsurePrefix();
        // A main window of the test's own, so closing a dialog never ends the program's loop.
        static TForm* mainWindow = new TForm(nullptr);  // lives as long as the program
        (void)mainWindow;
        form3 = new TForm3(nullptr);
        form4 = new TForm4(nullptr);
        form5 = new TForm5(nullptr);
        form7 = new TForm7(nullptr);
    }
    void TearDown() override {
        SetScriptedAnswer(nullptr);
        delete form7;
        delete form5;
        delete form4;
        delete form3;
        qeltest::ScratchPrefix::TearDown();
    }
    // Answers boxes with `boxAnswer` and other forms with `formAnswer`, recording what was shown.
    void Answer(std::string boxAnswer, std::string formAnswer) {
        SetScriptedAnswer([this, boxAnswer, formAnswer](TForm* f, const std::string&) -> std::optional<std::string> {
            if (f->IsMessageBox()) {
                seen.boxes.push_back(f->BoxText());
                return boxAnswer;
            }
            seen.forms.push_back(f->Caption());
            return formAnswer;
        });
    }
    std::string Host(const std::string& win) { return platform::ToHostPath(win); }

    TForm3* form3 = nullptr;
    TForm4* form4 = nullptr;
    TForm5* form5 = nullptr;
    TForm7* form7 = nullptr;
    Seen seen;
};

TEST_F(Dialogs, ShortcutDialogColoursBoldFaceAndTarget) {
    TForm5& f = *form5;
    EXPECT_EQ(f.Caption(), "Ziel für Verknüpfungen");
    EXPECT_EQ(f.Edit1->Text(), "QEL");

    // Hover: the label under the mouse blue, the others black; the window background: all black.
    f.Label2->MouseMove(0, 3, 3);
    EXPECT_EQ(f.Label1->FontColor(), clBlack);
    EXPECT_EQ(f.Label2->FontColor(), clBlue);
    EXPECT_EQ(f.Label3->FontColor(), clBlack);
    f.Label3->MouseMove(0, 3, 3);
    EXPECT_EQ(f.Label2->FontColor(), clBlack);
    EXPECT_EQ(f.Label3->FontColor(), clBlue);
    f.MouseMove(0, 200, 150);
    for (TLabel* l : {f.Label1, f.Label2, f.Label3}) EXPECT_EQ(l->FontColor(), clBlack);

    // A click makes that label bold, sets Target to its tag and explains it.
    f.Label2->Click();
    EXPECT_EQ(f.Target, 1);
    EXPECT_EQ(f.Label2->FontStyle() & fsBold, fsBold);
    EXPECT_EQ(f.Label1->FontStyle() & fsBold, 0);
    EXPECT_EQ(f.Label4->Caption(), "Die Verknüpfungen werden in einem Ordner direkt im Startmenü erstellt");
    f.Label1->Click();
    EXPECT_EQ(f.Target, 0);
    EXPECT_EQ(f.Label2->FontStyle() & fsBold, 0);
    EXPECT_EQ(f.Label4->Caption(), "Die Verknüpfungen werden in einem Ordner auf dem Desktop erstellt");
    f.Label3->Click();
    EXPECT_EQ(f.Target, 2);
    EXPECT_EQ(f.Label4->Caption(), "Die Verknüpfungen werden in einem Ordner im Programme-Menü erstellt (Standard)");

    // Typing a name chooses the program-group folder of that name, even after a label was clicked.
    f.Edit1->SetText("Editor");
    EXPECT_EQ(f.Target, 3);
    for (TLabel* l : {f.Label1, f.Label2, f.Label3}) EXPECT_EQ(l->FontStyle() & fsBold, 0);
    EXPECT_EQ(f.Label4->Caption(), "Die Verknüpfungen werden in einem Ordner in Startmenü \\ Programme \\ Editor erstellt");

    // A click into the edit does the same without a change of text (how the caller preselects it).
    f.Label1->Click();
    f.Edit1->Click();
    EXPECT_EQ(f.Target, 3);
    EXPECT_EQ(f.Label1->FontStyle() & fsBold, 0);

    // Shown modally, the console's answer with a name gives OK and option 3 with that name.
    Answer("OK", "ok;Edit1=Werkzeuge");
    EXPECT_EQ(f.ShowModal(), mrOk);
    EXPECT_EQ(f.Target, 3);
    EXPECT_EQ(f.Edit1->Text(), "Werkzeuge");
}

TEST_F(Dialogs, VersionDialogEnablesOkOnlyForAChoiceOtherThanTheLast) {
    TForm7& f = *form7;
    EXPECT_EQ(f.RadioGroup1->Caption(), "Sie haben nun folgende Möglichkeiten:");
    EXPECT_EQ(f.Label4->Caption(), "0.0.0.0");
    EXPECT_EQ(f.Label5->Caption(), "0.0.0.0");
    EXPECT_EQ(f.Timer1->Interval(), 400u);
    EXPECT_FALSE(f.Timer1->Enabled());
    for (const char* o : {"Die vorhandene Version mit diesem Package updaten (es werden keine neueren Dateien überschieben)",
                          "Nach aktuelleren Versionen suchen", "Die Installation abbrechen"})
        f.RadioGroup1->Items().Add(o);
    f.SpeedButton2->SetEnabled(false);  // as the caller does

    f.RadioGroup1->SetItemIndex(2);
    EXPECT_FALSE(f.SpeedButton2->Enabled());
    f.RadioGroup1->SetItemIndex(1);
    EXPECT_TRUE(f.SpeedButton2->Enabled());
    f.RadioGroup1->SetItemIndex(2);
    EXPECT_FALSE(f.SpeedButton2->Enabled());

    // Unattended, the disabled OK means cancel: only "Abbrechen" closes the dialog then.
    SetScriptedAnswer(nullptr);
    EXPECT_EQ(f.ShowModal(), mrCancel);
    f.RadioGroup1->SetItemIndex(0);
    EXPECT_EQ(f.ShowModal(), mrOk);
}

TEST_F(Dialogs, VersionDialogShowsItsMessageThenSelectsThePreferredOption) {
    TForm7& f = *form7;
    for (const char* o : {"Das Update jetzt durchführen.", "Die Suche ausweiten (empfohlen)", "Den Vorgang abbrechen"})
        f.RadioGroup1->Items().Add(o);
    f.SpeedButton2->SetEnabled(false);

    // An empty message: the tick stops the timer, shows nothing and selects nothing.
    Answer("OK", "ok");
    f.FormShow(&f);
    EXPECT_TRUE(f.Timer1->Enabled());
    f.Timer1Timer(f.Timer1);
    EXPECT_FALSE(f.Timer1->Enabled());
    EXPECT_TRUE(seen.boxes.empty());
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), -1);
    EXPECT_FALSE(f.SpeedButton2->Enabled());

    // A message: shown once the dialog is open (through the real timer of the shown dialog), then
    // the preferred option is selected and OK becomes possible.
    f.DisplayMsg = "Die aktuelle Version scheint bereits installiert zu sein.";
    f.PreferredButton = 1;
    struct OpenWindows : IFrontEnd {
        std::vector<std::string> boxes;
        TForm7* dialog = nullptr;
        int DecideModal(TForm* form) override {
            if (!form->IsMessageBox()) return mrNone;  // a person looks at the dialog
            boxes.push_back(form->BoxText());
            // After the box the person presses OK.
            platform::PostCall([d = dialog] { d->SpeedButton2->Click(); });
            return int(mbtOK);
        }
        void ModalEnded(TForm*, int) override {}
        void FormShown(TForm*) override {}
        void FormHidden(TForm*) override {}
        void FormDestroyed(TForm*) override {}
        void ControlChanged(TControl*) override {}
    } screen;
    screen.dialog = &f;
    SetFrontEnd(&screen);
    int result = f.ShowModal();
    SetFrontEnd(nullptr);
    EXPECT_EQ(result, mrOk);
    ASSERT_EQ(screen.boxes.size(), 1u);
    EXPECT_EQ(screen.boxes[0], f.DisplayMsg);
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 1);
    EXPECT_FALSE(f.Timer1->Enabled());
}

TEST_F(Dialogs, NewFolderIsCreatedWithItsParentsAndBecomesCurrent) {
    ASSERT_TRUE(platform::ForceDirectories("C:\\Ziel"));
    form3->DirectoryListBox1->SetDirectory("C:\\Ziel");
    EXPECT_EQ(form3->FileListBox1->Directory(), "C:\\Ziel");

    // The prompt names the current folder; the name field starts as "Neuer Ordner".
    std::string prompt, name;
    SetScriptedAnswer([&](TForm* f, const std::string&) -> std::optional<std::string> {
        if (f != form4) return "OK";
        prompt = form4->Label1->Caption();
        name = form4->Edit1->Text();
        return "ok;Edit1=Projekte\\Neu";
    });
    form3->SpeedButton1->Click();
    EXPECT_EQ(prompt, "Geben Sie den Namen des Ordners an, der unter C:\\Ziel erstellt werden soll:");
    EXPECT_EQ(name, "Neuer Ordner");
    EXPECT_TRUE(fs::is_directory(Host("C:\\Ziel\\Projekte\\Neu")));
    EXPECT_EQ(form3->DirectoryListBox1->Directory(), "C:\\Ziel\\Projekte\\Neu");
    EXPECT_EQ(form3->FileListBox1->Directory(), "C:\\Ziel\\Projekte\\Neu");

    // Cancelled: nothing is made, the folder stays.
    Answer("OK", "cancel;Edit1=Nie");
    form3->SpeedButton1->Click();
    EXPECT_FALSE(fs::exists(Host("C:\\Ziel\\Projekte\\Neu\\Nie")));
    EXPECT_EQ(form3->DirectoryListBox1->Directory(), "C:\\Ziel\\Projekte\\Neu");
}

TEST_F(Dialogs, NewFolderThatCannotBeMadeGivesTheErrorBoxAndKeepsTheFolder) {
    ASSERT_TRUE(platform::ForceDirectories("C:\\Ziel"));
    form3->DirectoryListBox1->SetDirectory("C:\\Ziel");
    Answer("OK", "ok;Edit1=a<b>");
    form3->SpeedButton1->Click();
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0], "Der Ordner C:\\Ziel\\a<b> konnte nicht erstellt werden.");
    EXPECT_EQ(form3->DirectoryListBox1->Directory(), "C:\\Ziel");

    // A file in the way is refused the same way.
    qeltest::WriteFile(Host("C:\\Ziel\\Datei"), "x");
    seen.boxes.clear();
    Answer("OK", "ok;Edit1=Datei\\Unter");
    form3->SpeedButton1->Click();
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0], "Der Ordner C:\\Ziel\\Datei\\Unter konnte nicht erstellt werden.");
    EXPECT_EQ(form3->DirectoryListBox1->Directory(), "C:\\Ziel");
}

TEST_F(Dialogs, TargetDialogNotesOnTheFileListAndTheCheckBox) {
    EXPECT_EQ(form3->Caption(), "Zielordner für die Dateien");
    EXPECT_EQ(form3->CheckBox1->Caption(), "Keine Dateien kopieren, nur Registry-Einträge erstellen");
    Answer("OK", "ok");

    form3->CheckBox1->SetChecked(true);
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0].rfind("Ist dieses Kästchen aktiviert, werden keine Dateien kopiert", 0), 0u);
    form3->CheckBox1->SetChecked(false);  // unchecking shows nothing
    EXPECT_EQ(seen.boxes.size(), 1u);

    form3->FileListBox1->Click();
    form3->FileListBox1->KeyDown('A', 0);
    ASSERT_EQ(seen.boxes.size(), 3u);
    EXPECT_EQ(seen.boxes[1],
              "Es genügt, wenn Sie in der linken Liste einen Ordner markieren oder einen neuen Ordner erstellen. "
              "Diese Dateiliste existiert nur zur zusätzlichen Information.");
    EXPECT_EQ(seen.boxes[2], seen.boxes[1]);

    // The caller reads the folder and the check box after OK.
    ASSERT_TRUE(platform::ForceDirectories("C:\\Programme\\Alt"));
    Answer("OK", "ok;DirectoryListBox1=C:\\Programme\\Alt;CheckBox1=1");
    EXPECT_EQ(form3->ShowModal(), mrOk);
    EXPECT_EQ(form3->DirectoryListBox1->Directory(), "C:\\Programme\\Alt");
    EXPECT_TRUE(form3->CheckBox1->Checked());
}

TEST_F(Dialogs, TargetDialogKeepsAFolderOnEveryDriveAndADriveChangeGoesToItsRoot) {
    fs::create_directories(tmp + "/d/Ziel/Ordner");
    fs::create_directory_symlink(tmp + "/d", root + "/dosdevices/d:");
    ASSERT_TRUE(platform::ForceDirectories("C:\\Apps"));
    TDirectoryListBox& dirs = *form3->DirectoryListBox1;
    std::string onZ = "Z:" + tmp + "/d/Ziel";
    for (char& c : onZ)
        if (c == '/') c = '\\';
    struct Step {
        std::string folder;  // set on the folder list, or empty to change the drive instead
        char drive;
        std::string shown;
    };
    const Step steps[] = {
        {"D:\\Ziel\\Ordner", 'D', "D:\\Ziel\\Ordner"},  // a folder on another drive stays that folder
        {"C:\\Apps", 'C', "C:\\Apps"},
        {onZ, 'Z', onZ},
        {"", 'D', "D:\\"},  // a drive chosen in the drive list: its root
        {"", 'C', "C:\\"},
        {"\\\\srv\\share\\Editor", 'C', "\\\\srv\\share\\Editor"},  // a share: no drive, the folder stays
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.folder.empty() ? std::string(1, s.drive) : s.folder);
        if (s.folder.empty()) form3->DriveComboBox1->SetDrive(s.drive);
        else dirs.SetDirectory(s.folder);
        EXPECT_EQ(dirs.Directory(), s.shown);
        EXPECT_EQ(form3->DriveComboBox1->Drive(), s.drive);
        EXPECT_EQ(form3->FileListBox1->Directory(), s.shown);
    }
}

TEST_F(Dialogs, NewFolderDialogReturnsItsButtonsResults) {
    EXPECT_EQ(form4->Caption(), "Neuen Ordner erstellen");
    EXPECT_TRUE(form4->Label1->WordWrap);
    Answer("OK", "cancel");
    EXPECT_EQ(form4->ShowModal(), mrCancel);
    Answer("OK", "ok;Edit1=X");
    EXPECT_EQ(form4->ShowModal(), mrOk);
    EXPECT_EQ(form4->Edit1->Text(), "X");
    // In a window the buttons end it with their results.
    EXPECT_EQ(form4->SpeedButton1->ModalResult, mrOk);
    EXPECT_EQ(form4->SpeedButton2->ModalResult, mrCancel);
}

TEST_F(Dialogs, FolderPickerReturnsTheChosenFolderOrNothing) {
    ASSERT_TRUE(platform::ForceDirectories("C:\\Start\\Unter"));
    std::string dir = "C:\\Start";
    std::string shownOn;
    SetScriptedAnswer([&](TForm* f, const std::string&) -> std::optional<std::string> {
        shownOn = static_cast<TDirectoryListBox*>(f->FindControl("DirectoryListBox1"))->Directory();
        EXPECT_EQ(f->Caption(), "Zielordner wählen");
        return "ok;DirectoryListBox1=C:\\Start\\Unter";
    });
    EXPECT_TRUE(SelectDirectoryEx(dir, nullptr, "Zielordner wählen"));
    EXPECT_EQ(shownOn, "C:\\Start");
    EXPECT_EQ(dir, "C:\\Start\\Unter");

    SetScriptedAnswer([](TForm*, const std::string&) -> std::optional<std::string> { return "cancel"; });
    EXPECT_FALSE(SelectDirectoryEx(dir, nullptr, "Zielordner wählen"));
    EXPECT_EQ(dir, "C:\\Start\\Unter");
}

}  // namespace
