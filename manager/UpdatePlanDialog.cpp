// TForm16: the package manager's update-plan dialog (see UpdatePlanDialog.h).
#include "manager/UpdatePlanDialog.h"

#include <utility>

#include "tools/QELTools_Versions.h"

namespace qel {

TForm16* Form16 = nullptr;

TForm16::TForm16(TComponent* owner) : TGlobalForm(owner, "Form16") {
    SetCaption("");  // "Update von " + the program, set per update
    BorderStyle = bsSingle;
    Position = poScreenCenter;
    SetClientSize(520, 418);

    // Rows set ImageIndex to int(pkg.Location), so this image order must follow the location
    // values' order.
    ImageList1 = new TImageList(this);
    ImageList1->SetName("ImageList1");
    ImageList1->Images = {"lcLocal", "lcNetwork", "lcFTP", "lcWWW"};
    // Both lists get the same columns, so SubItems[0] is the update flag ("Ja"/"Nein"), [1] the
    // minimum previous version and [2] the version; Plan and SpeedButton1Click read the flag back
    // from that text.
    auto columns = [this](TListView* lv) {
        for (auto [caption, width] : {std::pair{"Datei", 250}, {"Update", 47}, {"Von", 90}, {"Nach", 90}})
            lv->AddColumn(caption, width);
        lv->SmallImages = ImageList1;
        lv->OnSelectItem = [this](TObject* s, TListItem*) { ListViewChange(s); };
    };
    Label1 = Place<TLabel>(this, "Label1", {8, 8, 504, 13}, "Alle verfügbaren Updates und Komplett-Packages:");
    ListView1 = Place<TListView>(this, "ListView1", {8, 24, 504, 130});
    columns(ListView1);
    SpeedButton1 = Place<TSpeedButton>(this, "SpeedButton1", {8, 160, 164, 25}, "Zur Liste hinzufügen",
                                       [this](TObject* s) { SpeedButton1Click(s); });
    Label2 = Place<TLabel>(this, "Label2", {8, 196, 504, 13},
                           "Installations-Liste (automatisch berechnete Reihenfolge):");
    ListView2 = Place<TListView>(this, "ListView2", {8, 212, 504, 130});
    columns(ListView2);
    SpeedButton2 = Place<TSpeedButton>(this, "SpeedButton2", {8, 348, 164, 25}, "Aus der Liste entfernen",
                                       [this](TObject* s) { SpeedButton2Click(s); });
    SpeedButton3 = Place<TSpeedButton>(this, "SpeedButton3", {178, 348, 164, 25}, "Nach oben verschieben",
                                       [this](TObject* s) { SpeedButton3Click(s); });
    SpeedButton4 = Place<TSpeedButton>(this, "SpeedButton4", {348, 348, 164, 25}, "Nach unten verschieben",
                                       [this](TObject* s) { SpeedButton4Click(s); });
    SpeedButton6 = Place<TSpeedButton>(this, "SpeedButton6", {290, 386, 108, 25}, "Update starten");
    SpeedButton6->ModalResult = mrOk;
    SpeedButton5 = Place<TSpeedButton>(this, "SpeedButton5", {404, 386, 108, 25}, "Abbrechen");
    SpeedButton5->ModalResult = mrCancel;
    // All four buttons start disabled; ListViewChange enables them once a focused list has a
    // selection.
    for (TSpeedButton* b : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4}) b->SetEnabled(false);
    Created();
}

// Frees the record copies that the rows of both lists own through their Data fields.
TForm16::~TForm16() { FreeForm16ListViews(); }

void TForm16::AddPackageRow(TListView* list, const TAvailPackage& pkg, bool update) {
    TListItem* row = list->AddItem();
    row->Caption = PlanFileCaption(pkg);
    row->ImageIndex = int(pkg.Location);
    row->SubItems.Add(update ? "Ja" : "Nein");
    row->SubItems.Add(FileVerToStr(pkg.MinPreVersion));
    row->SubItems.Add(pkg.pki.Version);
    // Each row owns a heap copy of its record. FreeRows and SpeedButton2Click delete it, and
    // SwapRows moves it with the row, so every Data pointer belongs to exactly one row.
    row->Data = reinterpret_cast<intptr_t>(new TAvailPackage(pkg));
    list->Changed();
}

// Gives nullptr for a missing row or a row whose Data was zeroed.
const TAvailPackage* TForm16::RowRecord(const TListItem* row) {
    return row ? reinterpret_cast<const TAvailPackage*>(row->Data) : nullptr;
}

// Reads ListView2 from top to bottom, so the row order the user arranges is the install order;
// rows without a record are skipped.
TInstallationPlan TForm16::Plan() const {
    TInstallationPlan plan;
    for (int i = 0; i < ListView2->ItemCount(); ++i) {
        const TListItem* row = ListView2->Item(i);
        if (const TAvailPackage* rec = RowRecord(row))
            plan.push_back(TPlanEntry{*rec, row->SubItems.Count() > 0 && row->SubItems[0] == "Ja", {}});
    }
    return plan;
}

// Each Data pointer is deleted and zeroed before the items are cleared, so no row keeps a pointer
// to freed memory.
void TForm16::FreeRows(TListView* list) {
    for (int i = 0; i < list->ItemCount(); ++i) {
        delete reinterpret_cast<TAvailPackage*>(list->Item(i)->Data);
        list->Item(i)->Data = 0;
    }
    list->ClearItems();
}

void TForm16::FreeForm16ListViews() {
    FreeRows(ListView1);
    FreeRows(ListView2);
}

// Copies the selected record into a new row of the install list. Adding the same package twice
// gives two rows, each with its own copy.
void TForm16::SpeedButton1Click(TObject*) {
    const TListItem* row = ListView1->Selected();
    const TAvailPackage* rec = RowRecord(row);
    if (!rec) return;
    AddPackageRow(ListView2, *rec, row->SubItems.Count() > 0 && row->SubItems[0] == "Ja");
}

// The record is freed before its row is deleted, and the button states are refreshed afterwards.
void TForm16::SpeedButton2Click(TObject*) {
    TListItem* row = ListView2->Selected();
    if (!row) return;
    delete reinterpret_cast<TAvailPackage*>(row->Data);
    row->Data = 0;
    ListView2->DeleteItem(row->Index());
    ListView2->Changed();
    ListViewChange(ListView2);
}

namespace {

// Swaps the contents of two rows; neither is selected afterwards.
void SwapRows(TListView* list, int a, int b) {
    // Swapping Data moves record ownership along with the visible texts; the sub-items need a
    // temporary list because they are assigned, not swapped.
    TListItem* x = list->Item(a);
    TListItem* y = list->Item(b);
    std::swap(x->Caption, y->Caption);
    std::swap(x->Data, y->Data);
    std::swap(x->ImageIndex, y->ImageIndex);
    platform::TStringList sub;
    sub.Assign(x->SubItems);
    x->SubItems.Assign(y->SubItems);
    y->SubItems.Assign(sub);
    list->SetSelected(nullptr);
    list->Changed();
}

}  // namespace

void TForm16::SpeedButton3Click(TObject*) {
    TListItem* row = ListView2->Selected();
    // The top row (index 0) cannot move up, so the call does nothing then.
    if (!row || row->Index() == 0) return;
    SwapRows(ListView2, row->Index(), row->Index() - 1);
}

void TForm16::SpeedButton4Click(TObject*) {
    TListItem* row = ListView2->Selected();
    // For the last row, or when nothing is selected, the call does nothing.
    if (!row || row->Index() >= ListView2->ItemCount() - 1) return;
    SwapRows(ListView2, row->Index(), row->Index() + 1);
}

void TForm16::ListViewChange(TObject*) {
    // A list's buttons are enabled only while that list both has the focus and has a selection.
    const bool one = ListView1->Focused() && ListView1->Selected();
    const bool two = ListView2->Focused() && ListView2->Selected();
    SpeedButton1->SetEnabled(one);
    SpeedButton2->SetEnabled(two);
    SpeedButton3->SetEnabled(two);
    SpeedButton4->SetEnabled(two);
}

}  // namespace qel
