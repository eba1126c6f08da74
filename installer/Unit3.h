// TForm3: the target-folder dialog of the install run: drive, folder tree and (for information)
// the files of the current folder, a button for a new folder and the registry-only check box.
#pragma once
#include "skin/Controls.h"

namespace qel {

class TForm3 : public TForm {
public:
    explicit TForm3(TComponent* owner);
    ~TForm3() override;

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

extern TForm3* Form3;

}  // namespace qel
