// Behaviour of the control model: ownership and parents, property changes reported to the
// front-end, clicks and selections, list views, folder lists, forms and modal results.
#include "skin/Controls.h"

#include <algorithm>
#include <mutex>

#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace qel {

namespace {
// Function-local registry of every live form in creation order: the TForm constructor appends, its
// destructor removes, and MainForm reads the front.
std::vector<TForm*>& Forms() {
    static std::vector<TForm*> forms;
    return forms;
}
// Neither front-end pointer is owned here; SetFrontEnd's choice wins over the default one.
IFrontEnd* g_frontEnd = nullptr;
IFrontEnd* g_defaultFrontEnd = nullptr;

// Stands in when no front-end was installed at all: shows nothing, cancels every modal form.
class TNoFrontEnd : public IFrontEnd {
public:
    void FormShown(TForm*) override {}
    void FormHidden(TForm*) override {}
    void FormDestroyed(TForm*) override {}
    void ControlChanged(TControl*) override {}
    int DecideModal(TForm*) override { return mrCancel; }
    void ModalEnded(TForm*, int) override {}
    // True because nothing here can close a window, so a program ends with its run.
    bool EndsProgramWithRun() const override { return true; }
};
// Run by DoCreate after OnCreate; an empty function is skipped.
std::function<void(TForm*)> g_formCreated;
bool g_skinEnabled = true;
}  // namespace

// Resolved on every call, so a front-end set later takes effect at the next notification.
IFrontEnd& FrontEnd() {
    if (g_frontEnd) return *g_frontEnd;
    if (g_defaultFrontEnd) return *g_defaultFrontEnd;
    static TNoFrontEnd none;
    return none;
}
void SetFrontEnd(IFrontEnd* f) { g_frontEnd = f; }
void SetDefaultFrontEnd(IFrontEnd* f) { g_defaultFrontEnd = f; }
void SetFormCreatedHook(std::function<void(TForm*)> hook) { g_formCreated = std::move(hook); }
void SetSkinEnabled(bool enabled) { g_skinEnabled = enabled; }
bool SkinEnabled() { return g_skinEnabled; }
// Returns a copy, so a caller may create or destroy forms while walking the result.
std::vector<TForm*> ScreenForms() { return Forms(); }
void SetApplicationTitle(std::string_view t) { platform::Application().SetTitle(std::string(t)); }
std::string ApplicationTitle() { return platform::Application().Title(); }
// The first created form still alive; once it is destroyed, the next oldest becomes the main form.
TForm* MainForm() { return Forms().empty() ? nullptr : Forms().front(); }

// ---- TControl ----------------------------------------------------------------------------------

TControl::TControl(TComponent* owner) : TComponent(owner) {}

// Detaching here keeps the parent's child list free of a destroyed control.
TControl::~TControl() { SetParent(nullptr); }

// The early return keeps a control from being listed twice under the same parent; moving it
// removes it from the old list and appends it to the new one, without reporting a change.
void TControl::SetParent(TWinControl* parent) {
    if (FParent == parent) return;
    if (FParent) {
        auto& v = FParent->FControls;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FParent = parent;
    if (parent) parent->FControls.push_back(this);
}

// Walks the parent chain; a form answers with itself, and a control not placed on any form gives
// nullptr.
TForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c) {
        if (auto* f = dynamic_cast<const TForm*>(c)) return const_cast<TForm*>(f);
        c = c->FParent;
    }
    return nullptr;
}

// Changes are reported only while the form is showing, so a front-end must read the whole model
// when it is told a form is shown.
void TControl::Changed() {
    TForm* f = ParentForm();
    if (f && f->Showing()) FrontEnd().ControlChanged(this);
}

// Unchanged bounds report nothing; the SetLeft/SetTop/SetWidth/SetHeight helpers all come through
// here.
void TControl::SetBounds(int l, int t, int w, int h) {
    if (l == FLeft && t == FTop && w == FWidth && h == FHeight) return;
    FLeft = l;
    FTop = t;
    FWidth = w;
    FHeight = h;
    Changed();
}
void TControl::SetCaption(std::string_view s) {
    if (FCaption == s) return;
    FCaption = std::string(s);
    Changed();
}
void TControl::SetEnabled(bool v) {
    if (FEnabled == v) return;
    FEnabled = v;
    Changed();
}
void TControl::SetVisible(bool v) {
    if (FVisible == v) return;
    FVisible = v;
    Changed();
}
// No equality check here: every call is reported while the form shows, as for SetColor.
void TControl::SetHint(std::string_view s) {
    FHint = std::string(s);
    Changed();
}
void TControl::SetFontColor(TColor c) {
    if (FFontColor == c) return;
    FFontColor = c;
    Changed();
}
void TControl::SetFontStyle(TFontStyles s) {
    if (FFontStyle == s) return;
    FFontStyle = s;
    Changed();
}
void TControl::SetColor(TColor c) {
    FColor = c;
    Changed();
}
bool TControl::Focused() const {
    TForm* f = ParentForm();
    return f && f->ActiveControl() == this;
}
void TControl::SetFocus() {
    if (TForm* f = ParentForm()) f->SetActiveControl(this);
}
// A disabled control ignores clicks and double clicks; MouseMove below runs regardless of Enabled.
void TControl::Click() {
    if (FEnabled && OnClick) OnClick(this);
}
void TControl::DblClick() {
    if (FEnabled && OnDblClick) OnDblClick(this);
}
void TControl::MouseMove(TShiftState shift, int x, int y) {
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}
// A KeyPreview form sees the key first and may set it to 0 through the reference, which then keeps
// the control's own OnKeyDown from running; f != this stops a form from getting its own key twice.
void TControl::KeyDown(uint16_t key, TShiftState shift) {
    TForm* f = ParentForm();
    if (f && f != this && f->KeyPreview && f->OnKeyDown) f->OnKeyDown(f, key, shift);
    if (key != 0 && OnKeyDown) OnKeyDown(this, key, shift);
}

// Only unlinks the children, so their own destructors later skip the parent list; the children are
// not deleted here.
TWinControl::~TWinControl() {
    for (TControl* c : FControls) c->FParent = nullptr;
    FControls.clear();
}

// ---- buttons, edits, boxes -----------------------------------------------------------------------

void TButton::Click() {
    // OnClick runs before the result is handed to the form; with ModalResult mrNone the click only
    // runs OnClick, and on a non-modal form a result closes it.
    if (!Enabled()) return;
    TForm* f = ParentForm();
    if (OnClick) OnClick(this);
    if (ModalResult != mrNone && f) f->SetModalResult(ModalResult);
}

// The check is needed because TControl::SetCaption returns silently on equal text, and OnChange
// must fire only on a real change.
void TEdit::SetCaption(std::string_view s) {
    if (Caption() == s) return;
    TControl::SetCaption(s);
    if (OnChange) OnChange(this);
}

// The lambda holds this; the list is a member, so it never outlives the memo.
TMemo::TMemo(TComponent* owner) : TWinControl(owner) {
    FLines.OnChange = [this] { Changed(); };
}

// Fires OnClick for changes made by code as well; Click goes through here, so a disabled box does
// not toggle.
void TCheckBox::SetChecked(bool v) {
    if (FChecked == v) return;
    FChecked = v;
    Changed();
    if (OnClick) OnClick(this);
}
void TCheckBox::Click() {
    if (Enabled()) SetChecked(!FChecked);
}

TRadioGroup::TRadioGroup(TComponent* owner) : TWinControl(owner) {
    FItems.OnChange = [this] { Changed(); };
}
// An out-of-range index means no item: with 3 items, SetItemIndex(5) becomes -1, and if -1 was
// already chosen nothing fires.
void TRadioGroup::SetItemIndex(int i) {
    if (i < -1 || i >= FItems.Count()) i = -1;
    if (FItemIndex == i) return;
    FItemIndex = i;
    Changed();
    if (OnClick) OnClick(this);
}

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) {
    FItems.OnChange = [this] { Changed(); };
}
// The caption goes through TControl::SetCaption, bypassing TComboBox::SetCaption, so the index is
// not reset and OnChange fires exactly once.
void TComboBox::SetItemIndex(int i) {
    if (i < -1 || i >= FItems.Count()) i = -1;
    if (FItemIndex == i) return;
    FItemIndex = i;
    TControl::SetCaption(i >= 0 ? FItems[i] : std::string());
    if (OnChange) OnChange(this);
}
// Text equal to the chosen entry keeps the index; any other text leaves no entry chosen.
void TComboBox::SetCaption(std::string_view s) {
    if (Caption() == s) return;
    if (FItemIndex >= 0 && (FItemIndex >= FItems.Count() || FItems[FItemIndex] != s)) FItemIndex = -1;
    TControl::SetCaption(s);
    if (OnChange) OnChange(this);
}

// The upper bound is max(Min, Max) so std::clamp never gets hi < lo: with Min 10 and Max 5, a
// value of 7 becomes 10.
void TProgressBar::SetPosition(int v) {
    v = std::clamp(v, Min, std::max(Min, Max));
    if (v == FPosition) return;
    FPosition = v;
    Changed();
}
// Setting FPosition to -1 makes SetPosition see a change and report it, unless the clamped
// position is itself -1.
void TProgressBar::SetValues(int min, int max, int position) {
    Min = min;
    Max = max;
    FPosition = -1;
    SetPosition(position);
}

// The page is owned and parented by the notebook and sized to its current size; the first page
// becomes active, and each later one starts hidden.
TPanel* TNotebook::AddPage(std::string_view name) {
    auto* p = new TPanel(this);
    p->SetName(std::string(name));
    p->SetCaption(name);
    p->SetParent(this);
    p->SetBounds(0, 0, Width(), Height());
    FPages.push_back(p);
    if (FPageIndex < 0) SetPageIndex(0);
    else p->SetVisible(false);
    return p;
}
// An invalid index is ignored; every page's visibility is set so only page i shows, and a change
// is reported even for the same index.
void TNotebook::SetPageIndex(int i) {
    if (i < 0 || i >= PageCount()) return;
    FPageIndex = i;
    for (int k = 0; k < PageCount(); ++k) FPages[size_t(k)]->SetVisible(k == i);
    Changed();
}
bool TNotebook::SetActivePage(std::string_view name) {
    for (int k = 0; k < PageCount(); ++k)
        if (platform::SameText(FPages[size_t(k)]->Name(), name)) {
            SetPageIndex(k);
            return true;
        }
    return false;
}
// Empty while the notebook has no page.
std::string TNotebook::ActivePage() const { return FPageIndex >= 0 ? FPages[size_t(FPageIndex)]->Name() : ""; }

// ---- list view ---------------------------------------------------------------------------------

int TListItem::Index() const {
    // Linear search of the owner's items; -1 for an item without an owner.
    if (!FOwner) return -1;
    for (int i = 0; i < FOwner->ItemCount(); ++i)
        if (FOwner->Item(i) == this) return i;
    return -1;
}

TListView::TListView(TComponent* owner) : TWinControl(owner) {}
// The list view owns its items and deletes them here.
TListView::~TListView() {
    for (auto* it : FItems) delete it;
}
// IDs count up from 0 and are never reused, so ColumnPositionOf finds a column after it moved; the
// returned reference lives in a vector and a later AddColumn or MoveColumn can invalidate it.
TListColumn& TListView::AddColumn(std::string_view caption, int width, TAlignment align) {
    FColumns.push_back(TListColumn{std::string(caption), width, align, FNextColumnID++});
    Changed();
    return FColumns.back();
}
int TListView::ColumnPositionOf(int id) const {
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].ID == id) return int(i);
    return -1;
}
// Removes, then inserts into the shortened vector: columns A, B, C with MoveColumn(0, 2) become B,
// C, A.
void TListView::MoveColumn(int from, int to) {
    if (from < 0 || to < 0 || from >= ColumnCount() || to >= ColumnCount() || from == to) return;
    TListColumn c = FColumns[size_t(from)];
    FColumns.erase(FColumns.begin() + from);
    FColumns.insert(FColumns.begin() + to, c);
    Changed();
}
TListItem* TListView::AddItem() { return InsertItem(ItemCount()); }
// The index is clamped: -3 inserts at the front, anything past the end appends; inside
// BeginUpdate/EndUpdate the report waits for EndUpdate.
TListItem* TListView::InsertItem(int index) {
    index = std::clamp(index, 0, ItemCount());
    auto* it = new TListItem;
    it->FOwner = this;
    FItems.insert(FItems.begin() + index, it);
    if (!FUpdating) Changed();
    return it;
}
// The selection flag is read before the item is freed; OnSelectItem then reports no selection,
// even inside an update batch.
void TListView::DeleteItem(int i) {
    if (i < 0 || i >= ItemCount()) return;
    bool wasSelected = FItems[size_t(i)]->Selected;
    delete FItems[size_t(i)];
    FItems.erase(FItems.begin() + i);
    if (!FUpdating) Changed();
    if (wasSelected && OnSelectItem) OnSelectItem(this, nullptr);
}
// Unlike DeleteItem, clearing fires no OnSelectItem, even when a selected item goes.
void TListView::ClearItems() {
    for (auto* it : FItems) delete it;
    FItems.clear();
    if (!FUpdating) Changed();
}
TListItem* TListView::Selected() const {
    for (auto* it : FItems)
        if (it->Selected) return it;
    return nullptr;
}
// nullptr deselects all; both events fire on every call, even when the selection stays the same.
void TListView::SetSelected(TListItem* item) {
    for (auto* it : FItems) it->Selected = (it == item);
    Changed();
    if (OnSelectItem) OnSelectItem(this, item);
    if (OnChange) OnChange(this);
}
int TListView::SelCount() const {
    return int(std::count_if(FItems.begin(), FItems.end(), [](TListItem* i) { return i->Selected; }));
}
void TListView::AlphaSort() {
    CustomSort([](const TListItem* a, const TListItem* b) { return platform::AnsiCompareText(a->Caption, b->Caption); });
}
// Only the sign of compare counts; stable_sort keeps items that compare equal in their previous
// order.
void TListView::CustomSort(const std::function<int(const TListItem*, const TListItem*)>& compare) {
    std::stable_sort(FItems.begin(), FItems.end(), [&](TListItem* a, TListItem* b) { return compare(a, b) < 0; });
    Changed();
}
// Rows start below the header: with HeaderHeight 17, RowHeight 17 and TopIndex 4, y = 40 gives (40
// - 17) / 17 = 1, so row 5; RowHeight <= 0 is rejected before dividing.
TListItem* TListView::GetItemAt(int x, int y) const {
    if (x < 0 || x >= Width() || y < HeaderHeight || y >= Height() || RowHeight <= 0) return nullptr;
    int row = TopIndex + (y - HeaderHeight) / RowHeight;
    return row >= 0 && row < ItemCount() ? FItems[size_t(row)] : nullptr;
}
// Batches nest; only the outermost EndUpdate reports, and an extra EndUpdate is ignored.
void TListView::EndUpdate() {
    if (FUpdating > 0 && --FUpdating == 0) Changed();
}

// ---- drive, folder and file lists ---------------------------------------------------------------

std::vector<char> TDriveComboBox::Drives() const {
    std::vector<char> out;
    for (char d = 'A'; d <= 'Z'; ++d) {
        std::string root = std::string(1, d) + ":\\";
        try {
            if (platform::DirectoryExists(root)) out.push_back(d);
        } catch (const std::exception&) {
        }
    }
    return out;
}
// FDrive is stored before the folder list moves, so its call back into SetDrive returns early
// instead of looping.
void TDriveComboBox::SetDrive(char d) {
    d = char(std::toupper(uint8_t(d)));
    if (d == FDrive) return;
    FDrive = d;
    SetCaption(std::string(1, d) + ":");
    // The folder list goes to the drive's root only when it is on another drive: when it set the
    // drive itself, following a folder on that drive, it keeps that folder.
    if (DirList) {
        const std::string& dir = DirList->Directory();
        const bool onDrive = dir.size() >= 2 && dir[1] == ':' && std::toupper(uint8_t(dir[0])) == d;
        if (!onDrive) DirList->SetDirectory(std::string(1, d) + ":\\");
    }
    if (OnChange) OnChange(this);
}

namespace {
// Trailing backslashes go except a drive root's: "C:\Data\" becomes "C:\Data", and "C:" becomes
// "C:\".
std::string NormalDir(std::string_view dir) {
    std::string d(dir);
    while (d.size() > 3 && d.back() == '\\') d.pop_back();
    if (d.size() == 2 && d[1] == ':') d += '\\';
    return d;
}
// Each entry's kind is checked again, so only folders or only files come back; continue in the
// do-while still reaches FindNext, and FindClose runs only after a successful FindFirst.
std::vector<std::string> ListEntries(const std::string& dir, bool folders, const std::string& mask) {
    std::vector<std::string> out;
    platform::TSearchRec rec;
    std::string pattern = platform::IncludeTrailingBackslash(dir) + (folders ? "*" : mask);
    int attr = folders ? platform::faDirectory : platform::faAnyFile;
    if (platform::FindFirst(pattern, attr, rec) == 0) {
        do {
            bool isDir = (rec.Attr & platform::faDirectory) != 0;
            if (rec.Name == "." || rec.Name == "..") continue;
            if (isDir == folders) out.push_back(rec.Name);
        } while (platform::FindNext(rec) == 0);
        platform::FindClose(rec);
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return platform::AnsiCompareText(a, b) < 0;
    });
    return out;
}
}  // namespace

// Comparing the normalised path makes "C:\Data\" and "C:\Data" the same folder; the drive list
// then sees the folder already on its drive and leaves it alone.
void TDirectoryListBox::SetDirectory(std::string_view dir) {
    std::string d = NormalDir(dir);
    if (d == FDirectory) return;
    FDirectory = d;
    Changed();
    if (FileList) FileList->SetDirectory(d);
    // A folder of a network share (\\computer\share) has no drive letter: the drive list stays.
    if (DriveCombo && d.size() >= 2 && d[1] == ':') DriveCombo->SetDrive(d[0]);
    if (OnChange) OnChange(this);
}
// A folder that cannot be listed gives an empty list instead of an exception.
std::vector<std::string> TDirectoryListBox::SubFolders() const {
    try {
        return ListEntries(FDirectory, true, "*");
    } catch (const std::exception&) {
        return {};
    }
}
// Always reports, even for the same folder.
void TFileListBox::SetDirectory(std::string_view dir) {
    FDirectory = NormalDir(dir);
    Changed();
}
std::vector<std::string> TFileListBox::Files() const {
    try {
        return ListEntries(FDirectory, false, Mask);
    } catch (const std::exception&) {
        return {};
    }
}

// ---- forms -------------------------------------------------------------------------------------

TForm::TForm(TComponent* owner) : TWinControl(owner) {
    // Registered first and kept invisible until Show; SetVisible reports nothing here since the
    // form is not showing.
    Forms().push_back(this);
    SetVisible(false);
}
// OnDestroy runs only after DoCreate; the front-end hears of a hiding before the destruction, and
// the form leaves the registry last.
TForm::~TForm() {
    if (FCreated && OnDestroy) OnDestroy(this);
    if (FShowing) FrontEnd().FormHidden(this);
    FrontEnd().FormDestroyed(this);
    auto& v = Forms();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}
// The hook runs after OnCreate, so it sees the controls as OnCreate left them.
void TForm::DoCreate() {
    FCreated = true;
    if (OnCreate) OnCreate(this);
    if (g_formCreated) g_formCreated(this);
}
void TForm::SetWindowState(TWindowState s) {
    FWindowState = s;
    Changed();
}
// OnExit of the old control runs before OnEnter of the new, with ActiveControl already the new one
// in both.
void TForm::SetActiveControl(TControl* c) {
    if (FActiveControl == c) return;
    TControl* old = FActiveControl;
    FActiveControl = c;
    if (old && old->OnExit) old->OnExit(old);
    if (c && c->OnEnter) c->OnEnter(c);
}
// FShowing is set first, so the visibility change is reported before FormShown and OnShow run.
void TForm::Show() {
    if (FShowing) return;
    FShowing = true;
    SetVisible(true);
    FrontEnd().FormShown(this);
    if (OnShow) OnShow(this);
}
// FShowing is cleared first, so the visibility change is not reported; the front-end learns of it
// through FormHidden.
void TForm::Hide() {
    if (!FShowing) return;
    FShowing = false;
    SetVisible(false);
    FrontEnd().FormHidden(this);
    if (OnHide) OnHide(this);
}
// On a modal form the result only waits for the nested loop's check; a non-modal form is closed at
// once.
void TForm::SetModalResult(int r) {
    FModalResult = r;
    if (!FModal && r != mrNone) Close();
}
// A result decided at once skips showing, OnShow, OnCloseQuery and OnClose; otherwise the loop
// runs until a result survives OnCloseQuery or the application terminates, which ends with
// mrCancel. ModalEnded runs in both cases.
int TForm::ShowModal() {
    FModal = true;
    FModalResult = mrNone;
    int decided = FrontEnd().DecideModal(this);
    if (decided != mrNone) {
        FModalResult = decided;
    } else {
        FShowing = true;
        SetVisible(true);
        FrontEnd().FormShown(this);
        if (OnShow) OnShow(this);
        // This check stops the loop when a result stands and OnCloseQuery agreed, or when the
        // application terminates; a refusal clears the result and the loop goes on.
        platform::Application().RunNestedLoop([this] {
            if (FModalResult != mrNone) {
                // OnCloseQuery may refuse the closing.
                bool can = true;
                if (OnCloseQuery) OnCloseQuery(this, can);
                if (!can) FModalResult = mrNone;
            }
            return FModalResult != mrNone || platform::Application().Terminated();
        });
        TCloseAction action = caHide;
        if (OnClose) OnClose(this, action);
        FShowing = false;
        SetVisible(false);
        FrontEnd().FormHidden(this);
        if (FModalResult == mrNone) FModalResult = mrCancel;
    }
    FModal = false;
    int r = FModalResult;
    FrontEnd().ModalEnded(this, r);
    return r;
}
// A modal form only gets mrCancel here, and its loop hides it and asks OnCloseQuery again; a
// non-modal form hides unless OnClose answers caNone, and closing the main form terminates the
// application.
void TForm::Close() {
    bool can = true;
    if (OnCloseQuery) OnCloseQuery(this, can);
    if (!can) return;
    if (FModal) {
        if (FModalResult == mrNone) FModalResult = mrCancel;
        return;
    }
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return;
    Hide();
    if (this == MainForm()) platform::Application().Terminate();
}
// Pre-order walk through a std::function so the lambda can call itself: a form holding panel P
// (with button B) and then label L gives P, B, L.
std::vector<TControl*> TForm::AllControls() const {
    std::vector<TControl*> out;
    std::function<void(const TWinControl*)> walk = [&](const TWinControl* w) {
        for (int i = 0; i < w->ControlCount(); ++i) {
            TControl* c = w->Controls(i);
            out.push_back(c);
            if (auto* wc = dynamic_cast<TWinControl*>(c)) walk(wc);
        }
    };
    walk(this);
    return out;
}
// Hidden buttons and those without a modal result are left out.
std::vector<TButton*> TForm::ResultButtons() const {
    std::vector<TButton*> out;
    for (TControl* c : AllControls())
        if (auto* b = dynamic_cast<TButton*>(c); b && b->ModalResult != mrNone && b->Visible()) out.push_back(b);
    return out;
}
// The first case-insensitive name match in depth-first order; nullptr when none matches.
TControl* TForm::FindControl(std::string_view name) const {
    for (TControl* c : AllControls())
        if (platform::SameText(c->Name(), name)) return c;
    return nullptr;
}

}  // namespace qel
