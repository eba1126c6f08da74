// TForm8, the package manager window: controls, the installed list, button enabling, the
// description hint, refresh, cancel and close, and the automatic update of one program.
//
// Choices made here:
// - Closing the window also hides the description hint, so it never stays on the screen alone.
// - The model knows no deactivation of a window; the hint goes when the mouse moves over anything
//   but the found list's rows, and when the window closes.
#include "manager/ManagerWindow.h"

#include "family/ParamDismantler.h"
#include "manager/SearchDialog.h"
#include "platform/CmdLine.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

// The window's global instance, the one the base class TGlobalForm<TForm8, Form8> is bound to; it
// starts as nullptr.
TForm8* Form8 = nullptr;

namespace {

// Columns of the found list: the caption, then these sub-items.
constexpr int colVersion = 0, colUpdate = 3, colDescription = 5;
// Column of the installed list's "Update verfügbar" (a sub-item).
constexpr int colUpdateAvailable = 1;

// Gives an empty string when the row has fewer than i+1 sub-items, so tests such as != "Ja" still
// work on rows whose later columns were never filled. For example, a found row with only three
// sub-items reads "" for colUpdate 3, and "" != "Ja" is true.
std::string SubItem(const TListItem* row, int i) { return i < row->SubItems.Count() ? row->SubItems[i] : std::string(); }

// Restores a caption however the code between ends.
struct TCaptionGuard {
    TForm* form;
    std::string caption;
    // Runs on every way out of the scope, an exception included, so ListInstalledPackages never
    // leaves its " - Update ..." caption behind.
    ~TCaptionGuard() { form->SetCaption(caption); }
};

}  // namespace

// Builds every control in code, then attaches the handlers once all controls exist. The form's own
// events come last, before Created().
TForm8::TForm8(TComponent* owner) : TGlobalForm(owner, "Form8") {
    (void)colVersion;
    SetCaption("QEL Package-Manager");
    BorderStyle = bsSingle;
    Position = poScreenCenter;
    KeyPreview = true;
    ShowHint = true;
    // The 440-pixel client height includes the search strip at y 384 to 409; FormCreate takes
    // StripHeight (65) off again, so the strip starts out of view.
    SetClientSize(596, 440);

    // Drops the shift state and the mouse position and passes only the sender on to HideHint.
    auto hide = [this](TObject* s, TShiftState, int, int) { HideHint(s); };
    OnMouseMove = hide;

    Label4 = Place<TLabel>(this, "Label4", {8, 8, 580, 13},
                           "Die folgenden Programme, welche QEL Komponenten verwenden, sind auf Ihrem Rechner installiert:");
    ListView2 = Place<TListView>(this, "ListView2", {8, 24, 580, 100});
    ListView2->AddColumn("Programm", 180);
    ListView2->AddColumn("Version", 80);
    ListView2->AddColumn("Update verfügbar", 100);
    ListView2->AddColumn("Installiert in", 194);
    ListView2->HotTrack = true;
    SpeedButtonAct3 = Place<TSpeedButton>(this, "SpeedButtonAct3", {8, 128, 286, 25}, "Dieses Programm nun updaten",
                                          [this](TObject* s) { SpeedButtonAct3Click(s); });
    SpeedButtonAct4 = Place<TSpeedButton>(this, "SpeedButtonAct4", {302, 128, 286, 25},
                                          "Dieses Programm nun deinstallieren",
                                          [this](TObject* s) { SpeedButtonAct4Click(s); });

    Label5 = Place<TLabel>(this, "Label5", {8, 160, 580, 26},
                           "Die folgenden Programme oder Updates, welche QEL Komponenten verwenden, sind auf Ihrem "
                           "Rechner, im Netzwerk oder im Internet verfügbar:");
    Label5->WordWrap = true;
    Label5->AutoSize = false;
    ImageList1 = new TImageList(this);
    ImageList1->SetName("ImageList1");
    // The images are in TLocation order (0 to 3), so a record's Location can serve directly as its
    // row's image index.
    ImageList1->Images = {"lcLocal", "lcNetwork", "lcFTP", "lcWWW"};
    ListView1 = Place<TListView>(this, "ListView1", {8, 188, 580, 112});
    for (auto [caption, width] : {std::pair{"Programm", 160}, {"Version", 80}, {"Größe (gepackt):", 92},
                                  {"Größe (entpackt):", 95}, {"Update", 47}, {"Quelle", 77}})
        ListView1->AddColumn(caption, width);
    ListView1->HotTrack = true;
    ListView1->SmallImages = ImageList1;
    SpeedButtonAct1 = Place<TSpeedButton>(this, "SpeedButtonAct1", {8, 306, 286, 25}, "Dieses Programm nun installieren",
                                          [this](TObject* s) { SpeedButtonAct1Click(s); });
    SpeedButtonAct2 = Place<TSpeedButton>(this, "SpeedButtonAct2", {302, 306, 286, 25}, "Dieses Update nun durchführen",
                                          [this](TObject* s) { SpeedButtonAct2Click(s); });
    // All four action buttons start disabled; only ListViewChange turns them on, according to the
    // focused list and its selected row.
    for (TSpeedButton* b : {SpeedButtonAct1, SpeedButtonAct2, SpeedButtonAct3, SpeedButtonAct4}) b->SetEnabled(false);

    SpeedButton8 = Place<TSpeedButton>(this, "SpeedButton8", {8, 344, 100, 25}, "Hilfe",
                                       [this](TObject* s) { SpeedButton8Click(s); });
    SpeedButton4 = Place<TSpeedButton>(this, "SpeedButton4", {340, 344, 120, 25}, "Aktualisieren",
                                       [this](TObject* s) { SpeedButton4Click(s); });
    SpeedButton2 = Place<TSpeedButton>(this, "SpeedButton2", {468, 344, 120, 25}, "Fenster schließen",
                                       [this](TObject* s) { SpeedButton2Click(s); });

    // The strip below, shown while a search runs.
    Label1 = Place<TLabel>(this, "Label1", {8, 390, 450, 13}, "Initialisiere");
    Label1->AutoSize = false;
    SpeedButton3 = Place<TSpeedButton>(this, "SpeedButton3", {468, 384, 120, 25}, "Abbrechen",
                                       [this](TObject* s) { SpeedButton3Click(s); });

    // The progress overlay of an installation run.
    // Wide enough for the download phase's counter ("... heruntergeladen bzw. bereits lokal verfügbar").
    Panel1 = Place<TPanel>(this, "Panel1", {58, 110, 480, 130});
    Panel1->SetVisible(false);
    Label6 = Place<TLabel>(Panel1, "Label6", {12, 12, 456, 13}, "Installation der Packages wird durchgeführt. Bitte warten...");
    Label7 = Place<TLabel>(Panel1, "Label7", {12, 36, 456, 13}, "0 von 0 Packages bzw. Updates installiert");
    Label8 = Place<TLabel>(Panel1, "Label8", {12, 60, 110, 13}, "Aktuelles Package:");
    Label9 = Place<TLabel>(Panel1, "Label9", {124, 60, 344, 13}, "Initialisiere...");
    Button1 = Place<TButton>(Panel1, "Button1", {360, 94, 108, 25}, "Abbrechen", [this](TObject* s) { Button1Click(s); });

    // Every label and button hides the description hint on a mouse move, as the window does.
    // ListView1 gets its own handler next, the one that shows the hint.
    for (TControl* c : AllControls())
        if (dynamic_cast<TLabel*>(c) || dynamic_cast<TButton*>(c)) c->OnMouseMove = hide;
    ListView1->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) { ListView1MouseMove(s, sh, x, y); };
    // Selection, enter and exit of either list all recompute the button enabling, so leaving a
    // list disables its buttons again.
    for (TListView* lv : {ListView1, ListView2}) {
        lv->OnSelectItem = [this](TObject* s, TListItem*) { ListViewChange(s); };
        lv->OnEnter = [this](TObject* s) { ListViewChange(s); };
        lv->OnExit = [this](TObject* s) { ListViewChange(s); };
    }
    ListView1->OnDblClick = [this](TObject* s) { ListView1DblClick(s); };
    ListView2->OnDblClick = [this](TObject* s) { ListView2DblClick(s); };

    // A one-shot timer: FormShow enables it, and its first tick disables it before anything else.
    // The first refresh and search therefore start only after the window is on the screen.
    Timer1 = new TTimer(this);
    Timer1->SetName("Timer1");
    Timer1->SetEnabled(false);
    Timer1->SetInterval(1);
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnShow = [this](TObject* s) { FormShow(s); };
    OnCloseQuery = [this](TObject* s, bool& can) { FormCloseQuery(s, can); };
    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
    OnKeyDown = [this](TObject* s, uint16_t& key, TShiftState sh) { FormKeyDown(s, key, sh); };
    Created();
}

// OnDestroy is cleared first so that FormDestroy runs only once, here, while the record lists and
// hw still exist.
TForm8::~TForm8() {
    // The records go here, while the window's fields still exist (the base class would call
    // OnDestroy after them).
    OnDestroy = nullptr;
    FormDestroy(this);
}

// ---- handlers ------------------------------------------------------------------------------------

void TForm8::FormCreate(TObject*) {
    UpdatingPkgs = false;
    // Hides the search strip by shortening the window by its 65 pixels.
    SetHeight(Height() - StripHeight);
    // The hint window has no owner; hw alone owns it, and FormDestroy frees it.
    hw = std::make_unique<THintWindow>(nullptr);
    // Gives a caption such as "QEL Package-Manager <version of the running program> - Verfügbare
    // Packages".
    SetCaption(Caption() + " " + GetFileVersion(platform::ParamStr(0)) + " - Verfügbare Packages");
    MakeDownload1();
}

void TForm8::FormShow(TObject*) { Timer1->SetEnabled(true); }

void TForm8::FormDestroy(TObject*) {
    InstPkgs.clear();
    AvailPkgs.clear();
    AvailUpds.clear();
    AllAvailPkgs.clear();
    AllAvailUpds.clear();
    hw.reset();
}

// The timer is disabled first, so the refresh below runs exactly once even when it takes longer
// than the 1 ms interval.
void TForm8::Timer1Timer(TObject*) {
    Timer1->SetEnabled(false);
    SetUpDownload1();
    SpeedButton4->Click();
}

// Closing is never refused. WillClose makes running loops such as ReadPackageInfoFile stop at
// their next check.
void TForm8::FormCloseQuery(TObject*, bool& canClose) {
    WillClose = true;
    canClose = true;
}

void TForm8::FormClose(TObject*, TCloseAction&) {
    WillClose = true;
    if (hw) hw->Hide();
}

void TForm8::FormKeyDown(TObject*, uint16_t& key, TShiftState) {
    // The refresh is skipped while UpdatingPkgs is set; see UpdatePackageList.
    if (key == 116) UpdatePackageList();  // F5
}

void TForm8::FormDeactivate(TObject* sender) { HideHint(sender); }

// "Aktualisieren" rebuilds the installed list first, so that the search that follows can match its
// finds against current records.
void TForm8::SpeedButton4Click(TObject*) {
    ListInstalledPackages();
    RunSearchDialog();
}

void TForm8::SpeedButton2Click(TObject*) {
    WillClose = true;
    Close();
}

// A search's cancel sets the same flag as closing; the search loops that poll WillClose stop on
// it.
void TForm8::SpeedButton3Click(TObject*) { WillClose = true; }
void TForm8::SpeedButton8Click(TObject*) { ShowHelp(); }
void TForm8::Button1Click(TObject*) { CancelInstallation = true; }

void TForm8::SpeedButtonAct1Click(TObject*) {
    TListItem* row = ListView1->Selected();
    // A non-update package is installed by the row's caption. Rows whose Update column reads "Ja"
    // are left to SpeedButtonAct2.
    if (row && SubItem(row, colUpdate) != "Ja") InstallPackage(row->Caption);
}

void TForm8::SpeedButtonAct2Click(TObject*) {
    TListItem* row = ListView1->Selected();
    if (!row || SubItem(row, colUpdate) == "Nein") return;
    // The row's record names the package; its caption is only the display name.
    if (TAvailPackage* rec = FoundRecord(row)) UpdatePackage(rec->pki.Name);
}

void TForm8::SpeedButtonAct3Click(TObject*) {
    TListItem* row = ListView2->Selected();
    if (!row || !platform::StartsText("Ja", SubItem(row, colUpdateAvailable))) return;
    // The row's Data is its record's index in InstPkgs. It is checked against the list's size
    // before it is used as an index.
    if (row->Data >= 0 && size_t(row->Data) < InstPkgs.size()) UpdatePackage(int(row->Data));
}

void TForm8::SpeedButtonAct4Click(TObject*) {
    // Passes the row's position in ListView2.
    if (TListItem* row = ListView2->Selected()) DeInstallPackage(row->Index());
}

void TForm8::ListView1DblClick(TObject*) {
    // A double-click does what the enabled button would do. Install is tried first, so a row never
    // triggers both.
    if (SpeedButtonAct1->Enabled()) SpeedButtonAct1->Click();
    else if (SpeedButtonAct2->Enabled()) SpeedButtonAct2->Click();
}

void TForm8::ListView2DblClick(TObject*) {
    if (SpeedButtonAct3->Enabled()) SpeedButtonAct3->Click();
}

void TForm8::ListViewChange(TObject*) {
    // 1. A click on an action button takes the focus from the list: nothing changes then.
    for (TSpeedButton* b : {SpeedButtonAct1, SpeedButtonAct2, SpeedButtonAct3, SpeedButtonAct4})
        if (b->Focused()) return;
    // All four flags start false: with no focused list that has a selected row, every action
    // button is disabled.
    bool a1 = false, a2 = false, a3 = false, a4 = false;
    if (TListItem* row = ListView1->Selected(); ListView1->Focused() && row) {
        // a1 and a2 exclude each other. "Ja" enables only the update button, while "Nein",
        // "Unbekannt" or an empty column enable only the install button.
        a1 = SubItem(row, colUpdate) != "Ja";
        a2 = SubItem(row, colUpdate) == "Ja";
    } else if (TListItem* row2 = ListView2->Selected(); ListView2->Focused() && row2) {
        // substr(0, 2) of a shorter text gives that text, so an empty column reads "" and disables
        // SpeedButtonAct3.
        a3 = SubItem(row2, colUpdateAvailable).substr(0, 2) == "Ja";
        a4 = true;
    }
    SpeedButtonAct1->SetEnabled(a1);
    SpeedButtonAct2->SetEnabled(a2);
    SpeedButtonAct3->SetEnabled(a3);
    SpeedButtonAct4->SetEnabled(a4);
}

void TForm8::ListView1MouseMove(TObject*, TShiftState, int x, int y) {
    TListItem* row = ListView1->GetItemAt(x, y);
    if (!row || !hw) {
        HideHint();
        return;
    }
    const std::string description = SubItem(row, colDescription);
    // The hint is measured for the description with at most 800 pixels of width, and its rectangle
    // takes that size.
    TRect r = hw->CalcHintRect(800, description);
    int sx = x, sy = y;
    // The mouse position is in ListView1's coordinates. Converted to screen coordinates and moved
    // 16 pixels down, the hint appears below the pointer: list point (40, 20) becomes screen point
    // (sx, sy + 16).
    ClientToScreen(ListView1, sx, sy);
    sy += 16;
    hw->ActivateHint(TRect{sx, sy, sx + r.Width(), sy + r.Height()}, description);
}

void TForm8::HideHint(TObject*) {
    // The hint is hidden by moving it to x = 2000 rather than by hiding it. The check skips the
    // move when it is already there, as happens on most mouse moves.
    if (hw && hw->Left() != 2000) hw->SetLeft(2000);
}

// ---- the installed list --------------------------------------------------------------------------

void TForm8::AddInstalledRow(size_t index) {
    // Data and LVIndex link row and record both ways. The "Update verfügbar" column starts as
    // UnknownUpdateText until a matching find changes it.
    TInstPackage& p = *InstPkgs[index];
    TListItem* row = ListView2->AddItem();
    row->Caption = p.RealName;
    row->Data = intptr_t(index);
    row->ImageIndex = -1;
    row->SubItems.Add(FileVerToStr(p.Version));
    row->SubItems.Add(UnknownUpdateText);
    row->SubItems.Add(BSN(p.TargetPath));
    p.LVIndex = row->Index();
    ListView2->Changed();
}

void TForm8::ListInstalledPackages() {
    // 1. The caption tells that the list is being built.
    TCaptionGuard restore{this, Caption()};
    // The caption shows " - Update ..." while the lists are rebuilt; the guard puts the saved
    // caption back.
    SetCaption(restore.caption + " - Update ...");
    // 2., 3. The shown lists go; what searches found stays in AllAvailPkgs and AllAvailUpds.
    HideHint();
    // Both lists' rows and the shown records go. AllAvailPkgs and AllAvailUpds stay so that
    // earlier finds can be matched again below.
    ListView1->ClearItems();
    ListView2->ClearItems();
    InstPkgs.clear();
    AvailPkgs.clear();
    AvailUpds.clear();

    // 4. The shared library first.
    {
        // CommonQELTools always takes index 0 and the first row. Its version is read from
        // CommonQELTools.bpl in the system folder.
        auto lib = std::make_unique<TInstPackage>();
        lib->Name = lib->RealName = "CommonQELTools";
        lib->TargetPath = GetSystemDir();
        lib->Version = StrToFileVer(GetFileVersion(BSA(GetSystemDir()) + "CommonQELTools.bpl"), false);
        InstPkgs.push_back(std::move(lib));
        AddInstalledRow(0);
    }

    // 5. The registered packages, in the registry's order.
    {
        const std::string base = "\\Software\\QEL\\RegisteredPackages";
        platform::TStringList names;
        {
            // The key of the package list is opened in its own scope, so it is closed before each
            // package's key is read.
            TRWReg reg(platform::HKEY_LOCAL_MACHINE, base);
            reg.RWReg().GetKeyNames(names);
        }
        for (int i = 0; i < names.Count(); ++i) {
            const std::string n = names[i];
            try {
                TRWReg reg(platform::HKEY_LOCAL_MACHINE, base + "\\" + n);
                const std::string mainApp = reg.R2("MainApplication", n + ".exe");
                const std::string target = reg.R2("TargetPath", "");
                // A registered package without a TargetPath gets no record and no row.
                if (target.empty()) continue;
                auto p = std::make_unique<TInstPackage>();
                p->Name = ShortText(n);
                p->RealName = ShortText(reg.R2("Real PackageName", n));
                p->TargetPath = ShortText(target);
                const std::string version = reg.R2("Version", "");
                // The registry's Version is used when present. Otherwise the main program's file
                // version is used: with target "C:\Prog" and no MainApplication value, that is the
                // version of "C:\Prog\" + name + ".exe".
                p->Version = StrToFileVer(version.empty() ? GetFileVersion(BSA(target) + mainApp) : version, false);
                InstPkgs.push_back(std::move(p));
                AddInstalledRow(InstPkgs.size() - 1);
            } catch (const std::exception& e) {
                // A record that cannot be read is left out of the list.
                Log("ListInstalledPackages: " + n + ": " + e.what());
            }
        }
    }

    // 7. What earlier searches found is matched again.
    for (size_t i = 0; i < AllAvailPkgs.size(); ++i) PackageFound(*AllAvailPkgs[i], false);
    // store = false, so matching again adds nothing to the All lists.
    for (size_t i = 0; i < AllAvailUpds.size(); ++i) PackageFound(*AllAvailUpds[i], false);
    // The lists were cleared, so the buttons are recomputed for the new selection state.
    ListViewChange(this);
    ListsRefreshed();
}

void TForm8::UpdatePackageList() {
    // No rebuild while UpdatingPkgs is set, so the lists are not cleared beneath a running update.
    if (!UpdatingPkgs) ListInstalledPackages();
}

void TForm8::ListsRefreshed() { Changed(); }

// ---- the automatic update of one program -----------------------------------------------------

void TForm8::SearchForUpdates(TParamDismantler* params, const std::string& packageName) {
    // 1. The start-up tick never runs in this path.
    Timer1->SetInterval(0);
    // The exit status starts as 0 (completed) with no reason; the paths below or UpdatePackage may
    // change it.
    ActionStatus = 0;
    ActionReason.clear();
    // 2. The window, unless the command line says otherwise.
    if (!params || !params->IsSwitch("DontShowAPWindow")) Show();
    // The tick that connects the downloads to their window never comes here: connect them now.
    SetUpDownload1();
    // 3. Installed list, search dialog, search.
    SpeedButton4->Click();
    // 4., 5. The program's update.
    for (size_t i = 0; i < InstPkgs.size(); ++i)
        if (platform::SameText(InstPkgs[i]->Name, packageName)) {
            // Only the first case-insensitive name match is updated, and the window closes right
            // after it.
            UpdatePackage(int(i));
            Close();
            return;
        }
    ErrMessage("Das Programm " + packageName +
               " scheint nicht installiert zu sein und kann deshalb nicht upgedatet werden.");
    // Status 2, failed, with the reason text for the admin tool.
    ActionStatus = 2;
    ActionReason = "nicht installiert";
    Close();
}

void TForm8::UpdatePackage(const std::string& name) {
    // Finds the first record whose Name matches without regard to case and updates it by index. A
    // name that matches no record throws.
    for (size_t i = 0; i < InstPkgs.size(); ++i)
        if (platform::SameText(InstPkgs[i]->Name, name)) {
            UpdatePackage(int(i));
            return;
        }
    throw platform::Exception("Interner Fehler: Kann " + name + " in PInstPackage(InstPkgs[<Nr>])^ nicht finden.");
}

}  // namespace qel
