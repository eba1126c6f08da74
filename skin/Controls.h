// The retained model of the UI framework's visual classes: controls and forms with their
// properties and events, and no drawing. A front-end (ui/) shows the model and feeds a person's
// input back as events; all behaviour lives here and runs without a screen. The skinned names
// (TQELForm, TQELLabel, ...) are these classes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"
#include "skin/Graphics.h"

namespace qel {

using platform::TComponent;
using platform::TObject;

constexpr TColor clBlack = 0x000000, clRed = 0x0000FF, clBlue = 0xFF0000, clGreen = 0x008000,
                 clWhite = 0xFFFFFF, clGray = 0x808080, clNavy = 0x800000, clMaroon = 0x000080,
                 clWindowText = int32_t(0x80000008), clBtnFace = int32_t(0x8000000F), clDefault = int32_t(0x20000000);

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                          mrYes = 6, mrNo = 7, mrAll = 8 };

enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TShiftFlag : uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssDouble = 32 };
using TShiftState = uint8_t;

class TControl;
class TWinControl;
class TForm;

using TNotifyEvent = std::function<void(TObject* sender)>;
using TMouseMoveEvent = std::function<void(TObject* sender, TShiftState shift, int x, int y)>;
using TKeyEvent = std::function<void(TObject* sender, uint16_t& key, TShiftState shift)>;

// What a front-end learns of the model: a form shown or hidden, a property that changed.
class IFormObserver {
public:
    virtual ~IFormObserver() = default;
    virtual void FormShown(TForm* form) = 0;
    virtual void FormHidden(TForm* form) = 0;
    virtual void FormDestroyed(TForm* form) = 0;
    virtual void ControlChanged(TControl* control) = 0;
};

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;
    // The class name as the framework reports it ("TLabel", "TSpeedButton", ...).
    virtual const char* ClassName() const { return "TControl"; }

    TWinControl* Parent() const { return FParent; }
    void SetParent(TWinControl* parent);
    // The form this control sits on (itself for a form), or nullptr.
    TForm* ParentForm() const;

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetBounds(int left, int top, int width, int height);
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign a) { FAlign = a; Changed(); }

    const std::string& Caption() const { return FCaption; }
    virtual void SetCaption(std::string_view s);
    const std::string& Text() const { return FCaption; }
    void SetText(std::string_view s) { SetCaption(s); }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    bool Visible() const { return FVisible; }
    void SetVisible(bool v);
    const std::string& Hint() const { return FHint; }
    void SetHint(std::string_view s);
    bool ShowHint = false;
    TColor FontColor() const { return FFontColor; }
    void SetFontColor(TColor c);
    TFontStyles FontStyle() const { return FFontStyle; }
    void SetFontStyle(TFontStyles s);
    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    int Tag = 0;

    // Focus: only windowed, enabled, visible controls take it.
    virtual bool CanFocus() const { return false; }
    bool Focused() const;
    void SetFocus();

    TNotifyEvent OnClick, OnChange, OnDblClick, OnEnter, OnExit;
    TMouseMoveEvent OnMouseMove;
    TKeyEvent OnKeyDown;

    // Input from a person (or a test or a scripted answer): run the model's handlers.
    virtual void Click();
    virtual void DblClick();
    void MouseMove(TShiftState shift, int x, int y);
    void KeyDown(uint16_t key, TShiftState shift);

    // Tells the front-end that something visible changed.
    void Changed();

private:
    friend class TWinControl;
    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TAlign FAlign = alNone;
    std::string FCaption, FHint;
    bool FEnabled = true, FVisible = true;
    TColor FFontColor = clWindowText, FColor = clDefault;
    TFontStyles FFontStyle = 0;
};

// A control that holds other controls (panels, group boxes, pages, forms).
class TWinControl : public TControl {
public:
    using TControl::TControl;
    ~TWinControl() override;
    const char* ClassName() const override { return "TWinControl"; }
    int ControlCount() const { return int(FControls.size()); }
    TControl* Controls(int i) const { return FControls.at(size_t(i)); }
    bool CanFocus() const override { return true; }
    int TabOrder = 0;

private:
    friend class TControl;
    std::vector<TControl*> FControls;
};

class TLabel : public TControl {
public:
    using TControl::TControl;
    const char* ClassName() const override { return "TLabel"; }
    bool WordWrap = false;
    bool AutoSize = true;
    TAlignment Alignment = taLeftJustify;
};

// Buttons carry the modal result they give their form when clicked.
class TButton : public TWinControl {
public:
    using TWinControl::TWinControl;
    const char* ClassName() const override { return "TButton"; }
    int ModalResult = mrNone;
    bool Default = false, Cancel = false;
    void Click() override;
};

// In the skinned family the speed buttons are windowed controls that take the focus.
class TSpeedButton : public TButton {
public:
    using TButton::TButton;
    const char* ClassName() const override { return "TSpeedButton"; }
};

class TEdit : public TWinControl {
public:
    using TWinControl::TWinControl;
    const char* ClassName() const override { return "TEdit"; }
    void SetCaption(std::string_view s) override;  // fires OnChange when the text changes
    bool ReadOnly = false;
    // Shown in place of each character of the text when not 0 (a password field); the text
    // itself is unchanged. Read when the front-end makes the control.
    char PasswordChar = 0;
};

class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* owner);
    const char* ClassName() const override { return "TMemo"; }
    // The lines; changing them tells the front-end.
    platform::TStringList& Lines() { return FLines; }
    bool ReadOnly = false;
    bool WordWrap = true;
    enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth } ScrollBars = ssNone;

private:
    platform::TStringList FLines;
};

class TCheckBox : public TWinControl {
public:
    using TWinControl::TWinControl;
    const char* ClassName() const override { return "TCheckBox"; }
    bool Checked() const { return FChecked; }
    // Setting a new state fires OnClick, as the framework does.
    void SetChecked(bool v);
    void Click() override;  // toggles

private:
    bool FChecked = false;
};

class TRadioGroup : public TWinControl {
public:
    explicit TRadioGroup(TComponent* owner);
    const char* ClassName() const override { return "TRadioGroup"; }
    platform::TStringList& Items() { return FItems; }
    int ItemIndex() const { return FItemIndex; }
    // Selecting an item fires OnClick (the framework's selection handling).
    void SetItemIndex(int i);
    int Columns = 1;

private:
    platform::TStringList FItems;
    int FItemIndex = -1;
};

class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* owner);
    const char* ClassName() const override { return "TComboBox"; }
    platform::TStringList& Items() { return FItems; }
    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int i);
    // csDropDown: a text can be typed as well as an entry chosen; csDropDownList: only an entry.
    // Read when the front-end makes the control.
    enum TComboBoxStyle { csDropDown, csDropDownList } Style = csDropDown;
    // A text that is not the chosen entry leaves no entry chosen; fires OnChange.
    void SetCaption(std::string_view s) override;

private:
    platform::TStringList FItems;
    int FItemIndex = -1;
};

class TProgressBar : public TWinControl {
public:
    using TWinControl::TWinControl;
    const char* ClassName() const override { return "TProgressBar"; }
    int Min = 0, Max = 100;
    int Position() const { return FPosition; }
    void SetPosition(int v);
    // The skinned bar's helpers: range and position at once, smooth drawing.
    void SetValues(int min, int max, int position);
    void SetSmooth(bool v) { FSmooth = v; Changed(); }
    bool Smooth() const { return FSmooth; }

private:
    int FPosition = 0;
    bool FSmooth = false;
};

class TPanel : public TWinControl {
public:
    using TWinControl::TWinControl;
    const char* ClassName() const override { return "TPanel"; }
    bool CanFocus() const override { return false; }
};

class TGroupBox : public TWinControl {
public:
    using TWinControl::TWinControl;
    const char* ClassName() const override { return "TGroupBox"; }
    bool CanFocus() const override { return false; }
};

// A page control: one page (a container) shown at a time.
class TNotebook : public TWinControl {
public:
    using TWinControl::TWinControl;
    const char* ClassName() const override { return "TNotebook"; }
    TPanel* AddPage(std::string_view name);
    int PageCount() const { return int(FPages.size()); }
    TPanel* Page(int i) const { return FPages.at(size_t(i)); }
    int PageIndex() const { return FPageIndex; }
    void SetPageIndex(int i);
    // Selects the page with that name (case-insensitive); false when there is none.
    bool SetActivePage(std::string_view name);
    std::string ActivePage() const;

private:
    std::vector<TPanel*> FPages;
    int FPageIndex = -1;
};

class TImageList : public TComponent {
public:
    using TComponent::TComponent;
    int Width = 16, Height = 16;
    // Images by name or file; the front-end draws them when it can.
    std::vector<std::string> Images;
    int Count() const { return int(Images.size()); }
};

// ---- list view -----------------------------------------------------------------------------------

class TListView;

struct TListColumn {
    std::string Caption;
    int Width = 50;
    TAlignment Alignment = taLeftJustify;
    int ID = 0;  // identity kept when columns are reordered
};

class TListItem {
public:
    std::string Caption;
    platform::TStringList SubItems;
    intptr_t Data = 0;
    int ImageIndex = -1;
    bool Selected = false;
    int Index() const;
    TListView* Owner() const { return FOwner; }

private:
    friend class TListView;
    TListView* FOwner = nullptr;
};

class TListView : public TWinControl {
public:
    explicit TListView(TComponent* owner);
    ~TListView() override;
    const char* ClassName() const override { return "TListView"; }

    // Columns in display order.
    TListColumn& AddColumn(std::string_view caption, int width, TAlignment align = taLeftJustify);
    int ColumnCount() const { return int(FColumns.size()); }
    TListColumn& Column(int position) { return FColumns.at(size_t(position)); }
    // Position of the column with identity id, -1 when none.
    int ColumnPositionOf(int id) const;
    void MoveColumn(int from, int to);

    TListItem* AddItem();
    TListItem* InsertItem(int index);
    int ItemCount() const { return int(FItems.size()); }
    TListItem* Item(int i) const { return FItems.at(size_t(i)); }
    void DeleteItem(int i);
    void ClearItems();
    // The first selected item, or nullptr; selecting one item deselects the others.
    TListItem* Selected() const;
    void SetSelected(TListItem* item);
    int SelCount() const;
    // Sorts by caption (ascending, locale-aware), or with the caller's comparison.
    void AlphaSort();
    void CustomSort(const std::function<int(const TListItem*, const TListItem*)>& compare);
    // Notifies the front-end after a batch of changes.
    void BeginUpdate() { ++FUpdating; }
    void EndUpdate();

    bool ReadOnly = true, RowSelect = true, HotTrack = false, MultiSelect = false;
    TImageList* SmallImages = nullptr;
    // The row at a point of the list (client coordinates), nullptr when none: rows of RowHeight
    // pixels below a header of HeaderHeight, TopIndex the first row shown. A front-end that draws
    // the list keeps the three current.
    TListItem* GetItemAt(int x, int y) const;
    int TopIndex = 0, HeaderHeight = 17, RowHeight = 17;
    std::function<void(TObject* sender, TListItem* item)> OnSelectItem;

private:
    std::vector<TListColumn> FColumns;
    std::vector<TListItem*> FItems;
    int FUpdating = 0;
    int FNextColumnID = 0;
};

// ---- folder and file lists over the platform's file system ----------------------------------

class TFileListBox;
class TDirectoryListBox;

class TDriveComboBox : public TWinControl {
public:
    using TWinControl::TWinControl;
    const char* ClassName() const override { return "TDriveComboBox"; }
    // Drive letters that have a link in the prefix.
    std::vector<char> Drives() const;
    char Drive() const { return FDrive; }
    void SetDrive(char d);
    TDirectoryListBox* DirList = nullptr;

private:
    char FDrive = 'C';
};

class TDirectoryListBox : public TWinControl {
public:
    using TWinControl::TWinControl;
    const char* ClassName() const override { return "TDirectoryListBox"; }
    // The current folder (Windows path without trailing backslash, except for a drive root).
    const std::string& Directory() const { return FDirectory; }
    void SetDirectory(std::string_view dir);
    // The sub-folders of the current folder, sorted.
    std::vector<std::string> SubFolders() const;
    TFileListBox* FileList = nullptr;
    TDriveComboBox* DriveCombo = nullptr;

private:
    std::string FDirectory = "C:\\";
};

class TFileListBox : public TWinControl {
public:
    using TWinControl::TWinControl;
    const char* ClassName() const override { return "TFileListBox"; }
    const std::string& Directory() const { return FDirectory; }
    void SetDirectory(std::string_view dir);
    std::vector<std::string> Files() const;
    bool ShowGlyphs = false;
    std::string Mask = "*.*";

private:
    std::string FDirectory;
};

// ---- forms ---------------------------------------------------------------------------------------

enum TPosition { poDesigned, poDefault, poScreenCenter, poMainFormCenter, poOwnerFormCenter };
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
// fsStayOnTop: the window stays above the other windows of the desktop.
enum TFormStyle { fsNormal, fsStayOnTop };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;
    const char* ClassName() const override { return "TForm"; }

    int ClientWidth() const { return Width(); }
    int ClientHeight() const { return Height(); }
    void SetClientSize(int w, int h) { SetBounds(Left(), Top(), w, h); }
    TPosition Position = poDesigned;
    TFormBorderStyle BorderStyle = bsSizeable;
    TFormStyle FormStyle = fsNormal;  // read when the form is shown
    TWindowState WindowState() const { return FWindowState; }
    void SetWindowState(TWindowState s);
    bool KeyPreview = false;

    void Show();
    void Hide();
    // Shows the form modally and returns its modal result (1 OK, 2 cancel, or a button's bit
    // for a message box). The front-end decides or lets a person decide.
    int ShowModal();
    // Closes the form: OnCloseQuery may refuse; OnClose runs; a modal form ends its loop with
    // cancel when no result is set; a non-modal form hides.
    void Close();
    bool Modal() const { return FModal; }
    int ModalResult() const { return FModalResult; }
    void SetModalResult(int r);
    bool Showing() const { return FShowing; }
    TControl* ActiveControl() const { return FActiveControl; }
    void SetActiveControl(TControl* c);
    // A box of the shared message window: the console shows it as a box, not as a form.
    virtual bool IsMessageBox() const { return false; }
    // For a message box: its text and the name of its message type ("Fehler", "Warnung" ...).
    virtual std::string BoxText() const { return {}; }
    virtual std::string BoxTypeName() const { return {}; }
    // The buttons that end the form with a result (ModalResult set), in creation order.
    std::vector<TButton*> ResultButtons() const;

    std::function<void(TObject*)> OnCreate, OnShow, OnHide, OnDestroy, OnActivate;
    std::function<void(TObject*, TCloseAction&)> OnClose;
    std::function<void(TObject*, bool&)> OnCloseQuery;

    // The form class calls this at the end of its constructor: runs OnCreate.
    void DoCreate();
    // All controls on the form, depth first, in creation order.
    std::vector<TControl*> AllControls() const;
    TControl* FindControl(std::string_view name) const;

private:
    bool FShowing = false, FModal = false, FCreated = false;
    int FModalResult = mrNone;
    TWindowState FWindowState = wsNormal;
    TControl* FActiveControl = nullptr;
};

// Every form that exists, in creation order (the framework's Screen.Forms).
std::vector<TForm*> ScreenForms();
// The application's title (the task bar text).
void SetApplicationTitle(std::string_view title);
std::string ApplicationTitle();
// The first form created is the main form; closing it ends the program's message loop.
TForm* MainForm();

// The front-end that shows the model: it observes forms and decides what ShowModal returns.
class IFrontEnd : public IFormObserver {
public:
    // Called when ShowModal is entered, before OnShow and the form's timers. Returns the modal
    // result decided at once (console, scripted answers), or mrNone to let a person decide
    // while the nested message loop runs (a window on a screen).
    virtual int DecideModal(TForm* form) = 0;
    // Called when ShowModal ends with `result` (for printing answers and closing windows).
    virtual void ModalEnded(TForm* form, int result) = 0;
    // True when nobody is there to close a window (the console): a program then ends when the
    // run it was started for has ended, whatever its settings say about closing.
    virtual bool EndsProgramWithRun() const { return false; }
};

// The active front-end: the one set with SetFrontEnd, else the default one. The library installs
// the console front-end as the default when it is loaded (ui/FrontEndLoader.cpp); without any, a
// front-end that shows nothing and cancels every modal form stands in.
IFrontEnd& FrontEnd();
// Sets the active front-end; nullptr returns to the default one.
void SetFrontEnd(IFrontEnd* frontEnd);
void SetDefaultFrontEnd(IFrontEnd* frontEnd);

// Called with every form at the end of its creation (after OnCreate); the text table uses it to
// translate windows made after a language was loaded.
void SetFormCreatedHook(std::function<void(TForm*)> hook);

// Skinning is drawn by no one here; the switch is kept for the callers that set it.
void SetSkinEnabled(bool enabled);
bool SkinEnabled();

}  // namespace qel
