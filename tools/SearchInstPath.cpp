// SearchInstPath: the configuration-folder search window and the component installation's
// progress window (see SearchInstPath.h for the choices made).
#include "tools/SearchInstPath.h"

#include <memory>
#include <vector>

#include "platform/Application.h"
#include "platform/Classes.h"
#include "platform/FileSystem.h"
#include "platform/Network.h"
#include "platform/Prefix.h"
#include "platform/Regional.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "platform/TRegistry.h"
#include "tools/ExtMsg.h"
#include "tools/MultiLang.h"
#include "tools/QELTools_Folders.h"

namespace qel {

TSearchInstPathFrm* SearchInstPathFrm = nullptr;
TInstallProgressFrm* InstallProgressFrm = nullptr;

namespace {

const char* const kKey = "\\Software\\QEL\\Components\\5.0";
const char* const kWriteTest = "DeleteMe.dat";

// Built-in text number `number` of the text table.
std::string TextNo(int number) { return ml().GetString(number); }

bool FolderThere(const std::string& folder) {
    try {
        return platform::DirectoryExists(folder);
    } catch (const std::exception&) {
        return false;
    }
}

bool FileThere(const std::string& file) {
    try {
        return platform::FileExists(file);
    } catch (const std::exception&) {
        return false;
    }
}

// A marker file: text 18012, an empty line and the creation time; the user-defined marker has the
// three lines the other way round. Windows-1252 with CR LF.
void WriteMarker(const std::string& file, bool userDefined) {
    const std::string note = TextNo(18012);
    const std::string created = "Erstellt am " + platform::DateTimeToStr(platform::Now());
    const std::string text = userDefined ? created + "\r\n\r\n" + note + "\r\n" : note + "\r\n\r\n" + created + "\r\n";
    platform::WriteFileBytes(file, platform::Utf8ToCp1252(text, file));
}

void WriteValue(platform::HKEY root, const char* name, const std::string& value) {
    platform::TRegistry reg;
    reg.SetRootKey(root);
    if (!reg.OpenKey(kKey, true)) throw platform::Exception("Der Registry-Schlüssel " + std::string(kKey) +
                                                           " kann nicht geöffnet werden.");
    reg.WriteString(name, value);
}

}  // namespace

// ---- the search window ---------------------------------------------------------------------------

TSearchInstPathFrm::TSearchInstPathFrm(TComponent* owner) : TGlobalForm(owner, "SearchInstPathFrm") {
    SetCaption("Suchen nach dem Installationspfad der QEL Konfigurationsdateien");
    BorderStyle = bsDialog;
    FormStyle = fsStayOnTop;
    Position = poScreenCenter;
    SetClientSize(440, 346);

    // Four lines for the longest text of the first line (18008).
    Label1 = Place<TLabel>(this, "Label1", {8, 8, 424, 56});
    Label1->WordWrap = true;
    Label2 = Place<TLabel>(this, "Label2", {8, 72, 80, 13}, "Suche im Pfad");
    Label3 = Place<TLabel>(this, "Label3", {92, 72, 340, 13});
    DriveComboBox1 = Place<TDriveComboBox>(this, "DriveComboBox1", {8, 92, 200, 21});
    DirectoryListBox1 = Place<TDirectoryListBox>(this, "DirectoryListBox1", {8, 118, 200, 186});
    FileListBox1 = Place<TFileListBox>(this, "FileListBox1", {216, 92, 216, 212});
    DriveComboBox1->DirList = DirectoryListBox1;
    DirectoryListBox1->DriveCombo = DriveComboBox1;
    DirectoryListBox1->FileList = FileListBox1;
    DirectoryListBox1->OnChange = [this](TObject* s) { DirectoryListBox1Change(s); };

    Button1 = Place<TButton>(this, "Button1", {252, 312, 88, 25}, "OK", [this](TObject* s) { Button1Click(s); });
    Button1->ModalResult = mrOk;
    Button1->Default = true;
    Button2 = Place<TButton>(this, "Button2", {344, 312, 88, 25}, "Abbrechen",
                             [this](TObject* s) { Button2Click(s); });
    Button2->Cancel = true;

    Timer1 = new TTimer(this);
    Timer1->SetName("Timer1");
    Timer1->SetInterval(100);
    Timer1->SetEnabled(false);
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

    OnShow = [this](TObject* s) { FormShow(s); };
    OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
    Created();
}

void TSearchInstPathFrm::FormShow(TObject*) {
    // The search runs once per showing of the dialogue, not again for the manual choice.
    if (!SearchDone) Timer1->SetEnabled(true);
}

void TSearchInstPathFrm::Timer1Timer(TObject*) {
    Timer1->SetEnabled(false);
    if (Searching || SearchDone) return;
    SearchDone = true;
    // "Abbrechen" pressed before the first tick: no search at all.
    if (!SearchStopped && SearchDrives()) return;
    Label1->SetCaption(TextNo(18008));
}

void TSearchInstPathFrm::Button1Click(TObject*) {
    // During the search OK stops it and takes the folder shown, as closing with OK would.
    if (!SearchDone || Searching) {
        SearchStopped = true;
        OkDuringSearch = true;
    }
}

void TSearchInstPathFrm::FormCloseQuery(TObject*, bool& canClose) {
    // The window stays while the search runs: closing it (its OK included) stops the search.
    if (!SearchDone || Searching) {
        SearchStopped = true;
        canClose = false;
    }
}

void TSearchInstPathFrm::Button2Click(TObject*) {
    // Until the search has ended the button stops it; in the manual choice its modal result
    // closes the window without a folder.
    if (!SearchDone || Searching) SearchStopped = true;
}

void TSearchInstPathFrm::DirectoryListBox1Change(TObject*) {
    Button1->SetEnabled(FRefused.count(platform::AnsiUpperCase(BSA(DirectoryListBox1->Directory()))) == 0);
}

bool TSearchInstPathFrm::SearchDrives() {
    Searching = true;
    SearchStopped = false;
    struct TEnd {
        TSearchInstPathFrm& f;
        ~TEnd() {
            f.Searching = false;
            f.Label3->SetCaption("");
        }
    } end{*this};
    std::set<std::string> seen;
    for (const auto& [letter, target] : platform::PrefixDrives()) {
        if (target == "/") continue;  // the host's root: not a disk of this installation
        if (SearchFolder(std::string(1, letter) + ":\\", seen)) return true;
        if (SearchStopped || platform::Application().Terminated()) return false;
    }
    return false;
}

bool TSearchInstPathFrm::SearchFolder(const std::string& folder, std::set<std::string>& seen) {
    Label3->SetCaption(BSN(folder));
    platform::Application().ProcessMessages();
    if (SearchStopped || platform::Application().Terminated()) return false;
    const std::string id = platform::FolderIdentity(folder);
    if (!id.empty() && !seen.insert(id).second) return false;

    if (FileThere(folder + CommonMarkerFile) || FileThere(folder + UserMarkerFile)) {
        const std::string text = platform::Format(TextNo(18004) + " " + TextNo(18005), {BSN(folder)});
        if (ExtMessage(mtQuestion, text, mbtYes | mbtNo, TextNo(18006)) == mbtYes) {
            DirectoryListBox1->SetDirectory(folder);
            if (AcceptFolder(folder)) return true;
            SearchStopped = true;  // the window stays open for another choice
            return false;
        }
    }

    platform::TSearchRec rec;
    int r = -1;
    try {
        r = platform::FindFirst(folder + "*", platform::faDirectory | platform::faHidden | platform::faSysFile, rec);
    } catch (const std::exception&) {
        return false;
    }
    const bool open = r == 0;
    std::vector<std::string> subfolders;
    for (; r == 0; r = platform::FindNext(rec))
        if ((rec.Attr & platform::faDirectory) && rec.Name != "." && rec.Name != "..") subfolders.push_back(rec.Name);
    if (open) platform::FindClose(rec);
    for (const std::string& name : subfolders) {
        if (SearchFolder(folder + name + "\\", seen)) return true;
        if (SearchStopped) return false;
    }
    return false;
}

bool TSearchInstPathFrm::AcceptFolder(const std::string& chosen) {
    const std::string folder = BSA(chosen);
    auto refuse = [&](int text) {
        FRefused.insert(platform::AnsiUpperCase(folder));
        if (platform::AnsiSameText(BSA(DirectoryListBox1->Directory()), folder)) Button1->SetEnabled(false);
        ExtMessage(mtError, platform::Format(TextNo(text), {BSN(folder)}), mbtOK, TextNo(18007));
        return false;
    };
    // 1. The folder, with its missing parents.
    try {
        platform::ForceDirectories(folder);
    } catch (const std::exception&) {
    }
    if (!FolderThere(folder)) return refuse(18011);
    // 2. and 3. The marker files that are missing, and the write test.
    try {
        if (!FileThere(folder + CommonMarkerFile)) WriteMarker(folder + CommonMarkerFile, false);
        if (!FileThere(folder + UserMarkerFile)) WriteMarker(folder + UserMarkerFile, true);
        platform::DeleteFile(folder + kWriteTest);
        platform::WriteFileBytes(folder + kWriteTest, platform::Utf8ToCp1252(TextNo(18013), kWriteTest));
    } catch (const std::exception&) {
        return refuse(18014);
    }
    if (!FileThere(folder + kWriteTest)) return refuse(18014);
    // 4. The registry.
    try {
        WriteValue(platform::HKEY_LOCAL_MACHINE, "InstallPath", folder);
        WriteValue(platform::HKEY_CURRENT_USER, "UDPath", folder);
    } catch (const std::exception& e) {
        ExtMessage(mtError, e.what(), mbtOK, TextNo(18007));
        return false;
    }
    // 5. The proposal goes again when another folder was taken (only what the window made, and
    //    only while it is empty).
    if (!platform::AnsiSameText(folder, BSA(ProposedPath))) RemoveProposal();
    ChosenPath = folder;
    PathAccepted = true;
    InstallPath = folder;
    UDPath = folder;
    CallPathChangeHook();
    return true;
}

std::string TSearchInstPathFrm::Execute(const std::string& reason) {
    ChosenPath.clear();
    PathAccepted = false;
    SearchStopped = false;
    SearchDone = false;
    OkDuringSearch = false;
    FRefused.clear();
    Label1->SetCaption(reason);
    // 1. The default proposal, shown in the folder list (made for it when missing).
    ProposedPath = BSA(GetProgramFilesDir()) + "QEL\\Components\\";
    FProposalMade.clear();
    for (std::string dir = BSN(ProposedPath); dir.size() > 3 && !FolderThere(dir); dir = dir.substr(0, dir.rfind('\\')))
        FProposalMade.push_back(dir);
    try {
        if (!FProposalMade.empty() && !platform::ForceDirectories(ProposedPath)) FProposalMade.clear();
    } catch (const std::exception&) {
        FProposalMade.clear();
    }
    if (FolderThere(ProposedPath)) DirectoryListBox1->SetDirectory(BSN(ProposedPath));
    // OK takes the proposal, or a folder the user chose; not a folder shown merely because the
    // proposal could not be made.
    Button1->SetEnabled(FolderThere(ProposedPath));

    // 2. The automatic search, started by the window's timer once the window is shown.
    Button2->ModalResult = mrNone;
    Show();
    auto& app = platform::Application();
    app.RunNestedLoop([this] { return SearchDone && !Searching; });
    if (PathAccepted) {
        Hide();
        return ChosenPath;
    }
    // 3. Nothing accepted: the manual choice, where "Abbrechen" closes the window.
    Label1->SetCaption(TextNo(18008));
    Button2->ModalResult = mrCancel;
    std::string lastClosedOn;
    bool askedBefore = false;
    bool takeShown = OkDuringSearch;
    while (!app.Terminated()) {
        const int result = takeShown ? int(mrOk) : ShowModal();
        takeShown = false;
        if (result == mrOk) {
            if (AcceptFolder(DirectoryListBox1->Directory())) break;
            askedBefore = false;
            continue;
        }
        if (app.Terminated()) break;
        // Closing without a folder: the question; "Abbrechen" returns to the window.
        const std::string shown = DirectoryListBox1->Directory();
        if (askedBefore && shown == lastClosedOn && FrontEnd().EndsProgramWithRun()) break;
        if (ExtMessage(mtQuestion, TextNo(18009) + "\r\n" + TextNo(18010), mbtOK | mbtCancel, TextNo(18006)) == mbtOK) break;
        askedBefore = true;
        lastClosedOn = shown;
    }
    Hide();
    if (!PathAccepted) RemoveProposal();
    return ChosenPath;
}

void TSearchInstPathFrm::RemoveProposal() {
    // Deepest first, each only while it is empty.
    for (const std::string& dir : FProposalMade)
        if (!platform::RemoveDir(dir)) break;
    FProposalMade.clear();
}

std::string SearchInstallPathWindow(int reason) {
    auto form = std::make_unique<TSearchInstPathFrm>(nullptr);
    return form->Execute(TextNo(reason));
}

// ---- the progress window -------------------------------------------------------------------------

TInstallProgressFrm::TInstallProgressFrm(TComponent* owner) : TGlobalForm(owner, "InstallProgressFrm") {
    SetCaption(TextNo(18015));
    BorderStyle = bsDialog;
    Position = poScreenCenter;
    SetClientSize(360, 60);
    Label1 = Place<TLabel>(this, "Label1", {8, 8, 344, 13}, TextNo(18016));
    ProgressBar1 = Place<TProgressBar>(this, "ProgressBar1", {8, 30, 344, 16});
    ProgressBar1->SetValues(0, 100, 0);
    Created();
}

}  // namespace qel
