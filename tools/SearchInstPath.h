// SearchInstPath: the window that finds or lets the user choose the component family's
// configuration folder (TSearchInstPathFrm), and the small progress window shown while the
// components are installed into it (TInstallProgressFrm).
//
// Choices made here:
// - Drives are searched in letter order, every drive of the prefix except those whose link points
//   at the host's root (Z: of every prefix): they are the host system seen through a drive
//   letter, and walking them would search the whole host. A folder is entered once per search,
//   whatever path leads to it.
// - The window is shown by ReadInstallPathFromReg at one moment only: when no complete
//   installation is recorded and the program-files default (<program files>\QEL) cannot be set up
//   in its place (it cannot be created, or its marker file cannot be written). Its first line
//   says why: 18001 nothing recorded, 18003 the recorded folder is gone, 18002 it is incomplete.
//   A working setup, and a first run whose default folder can be set up, never see it; without
//   a folder the program ends with status 1.
// - Where nobody is there to close a window (the console front-end), closing the window again
//   without any change after "Abbrechen" in the closing question ends like "OK": the answers
//   would only repeat. A folder that failed to be accepted cannot be accepted again until another
//   one is chosen (its OK stays disabled).
// - While the search runs, OK stops it and takes the folder shown (the proposal, unless the user
//   chose another), as closing with OK does; closing the window otherwise only stops the search.
// - Accepting a folder sets InstallPath and UDPath of this process as well.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "skin/Controls.h"
#include "skin/FormBuilder.h"
#include "skin/Timer.h"

namespace qel {

class TSearchInstPathFrm;
extern TSearchInstPathFrm* SearchInstPathFrm;

// "Suchen nach dem Installationspfad der QEL Konfigurationsdateien".
class TSearchInstPathFrm : public TGlobalForm<TSearchInstPathFrm, SearchInstPathFrm> {
public:
    explicit TSearchInstPathFrm(TComponent* owner);

    TLabel* Label1;  // why a folder is asked for, then the result of the search
    TLabel* Label2;  // "Suche im Pfad"
    TLabel* Label3;  // the folder being searched
    TDriveComboBox* DriveComboBox1;
    TDirectoryListBox* DirectoryListBox1;
    TFileListBox* FileListBox1;
    TButton* Button1;  // "OK"
    TButton* Button2;  // "Abbrechen"
    TTimer* Timer1;    // 100 ms, started when the window is shown: the automatic search

    std::string ProposedPath;  // the default proposal (program files + "\QEL\Components\")
    std::string ChosenPath;    // the accepted folder, with trailing "\"; empty until then
    bool SearchStopped = false;
    bool PathAccepted = false;

    // The whole dialogue: the automatic search, then the manual choice until a folder is accepted
    // or the window is closed without one. `reason` is shown at the top (texts 18001-18003).
    // Returns the accepted folder, or empty when the program is to end.
    std::string Execute(const std::string& reason);

    // The automatic search over the drives; true when a folder was accepted.
    bool SearchDrives();
    // Accepts a folder (create, marker files, write test, registry, the default removed when
    // another folder was taken); false after the error box when it cannot be used.
    bool AcceptFolder(const std::string& folder);

    void FormShow(TObject* sender);
    void Timer1Timer(TObject* sender);
    void Button1Click(TObject* sender);
    void Button2Click(TObject* sender);
    void FormCloseQuery(TObject* sender, bool& canClose);
    void DirectoryListBox1Change(TObject* sender);

private:
    bool SearchFolder(const std::string& folder, std::set<std::string>& seen);
    bool Searching = false;
    bool SearchDone = false;            // the automatic search of this dialogue has run
    bool OkDuringSearch = false;        // OK pressed while searching: the folder shown is taken
    std::vector<std::string> FProposalMade;  // the folders made for the proposal, deepest first
    void RemoveProposal();
    std::set<std::string> FRefused;     // folders that failed to be accepted
};

class TInstallProgressFrm;
extern TInstallProgressFrm* InstallProgressFrm;

// The progress window of the component installation.
class TInstallProgressFrm : public TGlobalForm<TInstallProgressFrm, InstallProgressFrm> {
public:
    explicit TInstallProgressFrm(TComponent* owner);
    TLabel* Label1;  // the current step
    TProgressBar* ProgressBar1;
};

// Shows the search window (made for the call) with the reason text number `reason` (18001-18003).
// Returns the accepted folder with trailing "\", or empty when it was closed without one.
std::string SearchInstallPathWindow(int reason);

// The marker files of a configuration folder.
inline constexpr const char* CommonMarkerFile = "QEL Common ConfigDir.Info";
inline constexpr const char* UserMarkerFile = "QEL UserDefined ConfigDir.Info";

}  // namespace qel
