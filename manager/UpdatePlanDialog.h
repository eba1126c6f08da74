// TForm16: the package manager's update-plan dialog: every update and full package found for a
// program, and the installation plan, which the user may edit before the update starts.
//
// Choices made here:
// - Each row owns a copy of its record; the row's Data points to it (FreeForm16ListViews and the
//   removal of a row release it, and so does the dialog's destruction).
// - "Update starten" is the dialog's OK control: for a run without a person the computed plan is
//   taken as it stands.
#pragma once
#include <vector>

#include "manager/ManagerTypes.h"
#include "manager/UpdatePlan.h"
#include "skin/Controls.h"
#include "skin/FormBuilder.h"

namespace qel {

class TForm16;
extern TForm16* Form16;

class TForm16 : public TGlobalForm<TForm16, Form16> {
public:
    explicit TForm16(TComponent* owner);
    ~TForm16() override;

    TLabel* Label1;
    TListView* ListView1;  // every update and full package found for the program
    TLabel* Label2;
    TListView* ListView2;  // the installation plan, in order
    TSpeedButton* SpeedButton1;  // "Zur Liste hinzufügen"
    TSpeedButton* SpeedButton2;  // "Aus der Liste entfernen"
    TSpeedButton* SpeedButton3;  // "Nach oben verschieben"
    TSpeedButton* SpeedButton4;  // "Nach unten verschieben"
    TSpeedButton* SpeedButton6;  // "Update starten"
    TSpeedButton* SpeedButton5;  // "Abbrechen"
    TImageList* ImageList1;      // the source icons, indexed by TLocation

    // Appends a row for `pkg` (its own copy) to `list`.
    static void AddPackageRow(TListView* list, const TAvailPackage& pkg, bool update);
    // The record a row owns.
    static const TAvailPackage* RowRecord(const TListItem* row);
    // The rows of ListView2 as a plan, in their order (each entry with a copy of its record).
    TInstallationPlan Plan() const;
    // Releases the record copies of both lists and empties them.
    void FreeForm16ListViews();

    void SpeedButton1Click(TObject* sender);  // add
    void SpeedButton2Click(TObject* sender);  // remove
    void SpeedButton3Click(TObject* sender);  // up
    void SpeedButton4Click(TObject* sender);  // down
    // Selection change in either list: the editing buttons' enabling.
    void ListViewChange(TObject* sender);

private:
    static void FreeRows(TListView* list);
};

}  // namespace qel
