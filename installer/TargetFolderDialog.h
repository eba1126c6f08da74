// TForm3: the target-folder dialog of the install run: drive, folder tree and (for information)
// the files of the current folder, a button for a new folder and the registry-only check box.
#pragma once
#include "skin/Controls.h"
#include "skin/FormBuilder.h"

namespace qel {

class TForm3;
extern TForm3* Form3;

// TForm3: the target-folder dialog of the install run.
class TForm3 : public TGlobalForm<TForm3, Form3> {
public:
    explicit TForm3(TComponent* owner);

    TDriveComboBox* DriveComboBox1;
    TDirectoryListBox* DirectoryListBox1;  // its current folder is the result
    TFileListBox* FileListBox1;
    TSpeedButton* SpeedButton1;  // "Neuer Ordner"
    TSpeedButton* SpeedButton2;  // "OK" (1)
    TSpeedButton* SpeedButton3;  // "Abbrechen" (2)
    TCheckBox* CheckBox1;        // registry-only installation

    void FileListBox1Click(TObject* sender);
    void FileListBox1KeyDown(TObject* sender, uint16_t& key, TShiftState shift);
    void SpeedButton1Click(TObject* sender);
    void CheckBox1Click(TObject* sender);
};

}  // namespace qel
