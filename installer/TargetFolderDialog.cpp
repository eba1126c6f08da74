// TForm3, the target-folder dialog: folder lists linked to each other, new folders made through
// the platform's file system, and the notes on the file list and the registry-only check box.
#include "installer/TargetFolderDialog.h"

#include "installer/NewFolderDialog.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/SysUtils.h"
#include "tools/QELProcs.h"
#include "tools/QELTools.h"

namespace qel {

TForm3* Form3 = nullptr;

TForm3::TForm3(TComponent* owner) : TGlobalForm(owner, "Form3") {
    SetCaption("Zielordner für die Dateien");
    BorderStyle = bsDialog;
    Position = poMainFormCenter;
    SetClientSize(420, 297);

    DriveComboBox1 = Place<TDriveComboBox>(this, "DriveComboBox1", {8, 8, 200, 21});
    DirectoryListBox1 = Place<TDirectoryListBox>(this, "DirectoryListBox1", {8, 34, 200, 200});
    FileListBox1 = Place<TFileListBox>(this, "FileListBox1", {216, 8, 196, 226});
    FileListBox1->ShowGlyphs = true;
    // The drive box drives the folder tree and the tree drives the file list, so a change of drive
    // or folder updates the lists after it.
    DriveComboBox1->DirList = DirectoryListBox1;
    DirectoryListBox1->DriveCombo = DriveComboBox1;
    DirectoryListBox1->FileList = FileListBox1;
    // The file list starts on the tree's folder before any change.
    FileListBox1->SetDirectory(DirectoryListBox1->Directory());

    CheckBox1 = Place<TCheckBox>(this, "CheckBox1", {8, 240, 404, 17},
                                 "Keine Dateien kopieren, nur Registry-Einträge erstellen",
                                 [this](TObject* s) { CheckBox1Click(s); });

    SpeedButton1 = Place<TSpeedButton>(this, "SpeedButton1", {8, 264, 100, 25}, "Neuer Ordner",
                                       [this](TObject* s) { SpeedButton1Click(s); });
    SpeedButton2 = Place<TSpeedButton>(this, "SpeedButton2", {232, 264, 88, 25}, "OK");
    SpeedButton2->ModalResult = mrOk;
    SpeedButton3 = Place<TSpeedButton>(this, "SpeedButton3", {324, 264, 88, 25}, "Abbrechen");
    SpeedButton3->ModalResult = mrCancel;

    // Clicks and any key in the file list lead to the same note, since the key is ignored.
    FileListBox1->OnClick = [this](TObject* s) { FileListBox1Click(s); };
    FileListBox1->OnKeyDown = [this](TObject* s, uint16_t& k, TShiftState sh) { FileListBox1KeyDown(s, k, sh); };

    Created();
}

void TForm3::FileListBox1Click(TObject*) {
    ShowMessage(788167911, stInstaller,
                "Es genügt, wenn Sie in der linken Liste einen Ordner markieren oder einen neuen Ordner erstellen. "
                "Diese Dateiliste existiert nur zur zusätzlichen Information.");
}

void TForm3::FileListBox1KeyDown(TObject* sender, uint16_t&, TShiftState) { FileListBox1Click(sender); }

void TForm3::SpeedButton1Click(TObject*) {
    // The new folder goes under the folder shown when the button is pressed.
    const std::string current = DirectoryListBox1->Directory();
    // Form4 is reused: its prompt and default name are reset before each showing.
    Form4->Label1->SetCaption(platform::Format(
        "Geben Sie den Namen des Ordners an, der unter %s erstellt werden soll:", {current}));
    Form4->Edit1->SetText("Neuer Ordner");
    // Anything but OK leaves the tree as it was.
    if (Form4->ShowModal() != mrOk) return;
    // BSA adds the trailing backslash, so "C:\Apps" and "Neu" give "C:\Apps\Neu"; the typed name
    // may itself hold further path parts.
    const std::string folder = BSA(current) + Form4->Edit1->Text();
    // On failure an error is shown and the tree keeps its folder.
    if (!platform::ForceDirectories(folder)) {
        ErrMessage(194187584, stInstaller, "Der Ordner " + folder + " konnte nicht erstellt werden.");
        return;
    }
    // The folder as the file system names it, with "." and ".." resolved.
    std::string shown = folder;
    // If the name cannot be resolved, the joined path is shown as typed.
    try {
        shown = ShortToLongName(platform::ExpandWinPath(folder));
    } catch (const std::exception&) {
    }
    // Moving the tree to the new folder makes it the dialog's result, and through the link also
    // refreshes the file list.
    DirectoryListBox1->SetDirectory(shown);
}

void TForm3::CheckBox1Click(TObject*) {
    // Only switching the box on warns; switching it off is silent.
    if (!CheckBox1->Checked()) return;
    ExtMessage(290794582, stInstaller, mtWarning,
               "Ist dieses Kästchen aktiviert, werden keine Dateien kopiert und keine Verknüpfungen erstellt. Dies ist "
               "sinnvoll, wenn das Programm bereits zuvor installiert war und aus irgendeinem Grund die "
               "Registry-Einträge gelöscht wurden. Geben Sie als Zielordner den Ordner an, in welchem sich die "
               "Dateien bereits befinden.",
               1);
}

}  // namespace qel
