// QELTools: SelectDirectoryEx, the folder picker: a small modal window of the control model with
// the drive selector, the folder tree, OK and Abbrechen.
#include <memory>

#include "platform/FileSystem.h"
#include "skin/Controls.h"
#include "tools/QELTools_Folders.h"

namespace qel {

// Returns true and replaces dir only when OK closes the window and the chosen folder exists. In
// every other case dir is left as it was.
bool SelectDirectoryEx(std::string& dir, platform::TComponent* owner, const std::string& caption) {
    auto form = std::make_unique<TForm>(owner);
    form->SetName("SelectDirectoryForm");
    form->SetCaption(caption.empty() ? "Ordner auswählen" : caption);
    form->BorderStyle = bsDialog;
    form->Position = poMainFormCenter;
    form->SetClientSize(300, 300);

    // Both lists and both buttons are created with the form as owner and parent and placed in its
    // 300×300 client area.
    auto* drives = new TDriveComboBox(form.get());
    drives->SetName("DriveComboBox1");
    drives->SetParent(form.get());
    drives->SetBounds(8, 8, 284, 21);
    auto* folders = new TDirectoryListBox(form.get());
    folders->SetName("DirectoryListBox1");
    folders->SetParent(form.get());
    folders->SetBounds(8, 34, 284, 224);
    // The drive selector and the folder tree are linked in both directions, each holding a pointer
    // to the other.
    drives->DirList = folders;
    folders->DriveCombo = drives;

    auto* ok = new TButton(form.get());
    ok->SetName("Button1");
    ok->SetParent(form.get());
    ok->SetBounds(112, 266, 88, 25);
    ok->SetCaption("OK");
    ok->ModalResult = mrOk;
    ok->Default = true;
    auto* cancel = new TButton(form.get());
    cancel->SetName("Button2");
    cancel->SetParent(form.get());
    cancel->SetBounds(204, 266, 88, 25);
    cancel->SetCaption("Abbrechen");
    cancel->ModalResult = mrCancel;
    cancel->Cancel = true;
    form->DoCreate();

    // An empty dir, or one that does not exist, is not passed on, and the tree keeps the folder it
    // starts with.
    if (!dir.empty() && platform::DirectoryExists(dir)) folders->SetDirectory(dir);
    if (form->ShowModal() != mrOk) return false;
    // A folder that no longer exists when the window closes counts like a cancel.
    if (!platform::DirectoryExists(folders->Directory())) return false;
    dir = folders->Directory();
    return true;
}

}  // namespace qel
