// TForm8: the package manager window: the installed programs of the family and the packages and
// updates a search found, the action buttons, the searches and the online help. The unit is split
// by theme: ManagerWindow.cpp (window, installed list, button enabling, hint, refresh, close,
// automatic update), ManagerPackages.cpp (CheckFile, PackageFound, the found list's rows),
// PackageInfoFile.cpp (the package index file), ManagerSearch.cpp (the searches),
// ManagerActions.cpp (install, update, uninstall), ManagerHelp.cpp (the online help).
//
// Choices made here:
// - The package lists own their records (unique_ptr); a row's Data is its record's index in its
//   list, and a record's LVIndex its row, both kept current when a row is removed.
// - The installed list shows no icons: the model has no system image list (ImageIndex -1).
// - A record's rows are looked up by LVIndex; when an entry is replaced, the rows below the removed
//   one move up and every LVIndex and Data is renumbered.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "manager/ManagerTypes.h"
#include "platform/Classes.h"
#include "platform/Network.h"
#include "skin/Controls.h"
#include "skin/FormBuilder.h"
#include "skin/HintWindow.h"
#include "skin/Timer.h"

namespace platform {
class TProcess;
}

namespace qel {

class TParamDismantler;
class TDownload;
class TDownloadThread;

// One file of the help pages the program carries: its name and its zlib stream.
struct TPackedHelpFile {
    const char* Name;
    const uint8_t* Data;
    int Size;
};
// The packed help set, in the order the files are written (generated at build time).
extern const TPackedHelpFile PackedHelpFiles[];
extern const int PackedHelpFileCount;

// The web address the help-error box points to (the deployment's choice).
inline constexpr const char* HelpWebAddress = "https://qel.example.org/hilfe/";

// The network search's modes (the search dialog's RadioGroup2).
enum TNWSearchType { nwstWhole = 0, nwstWorkgroup = 1, nwstPC = 2 };

// Texts of the found list's "Update" column and of the installed list's "Update verfügbar" column.
inline constexpr const char* UnknownUpdateText = "Unbekannt";

class TForm8;
extern TForm8* Form8;

class TForm8 : public TGlobalForm<TForm8, Form8> {
public:
    explicit TForm8(TComponent* owner);
    ~TForm8() override;

    // ---- controls ----
    TLabel* Label4;
    TListView* ListView2;  // installed programs
    TSpeedButton* SpeedButtonAct3;
    TSpeedButton* SpeedButtonAct4;
    TLabel* Label5;
    TListView* ListView1;  // packages and updates found
    TSpeedButton* SpeedButtonAct1;
    TSpeedButton* SpeedButtonAct2;
    TSpeedButton* SpeedButton8;  // "Hilfe"
    TSpeedButton* SpeedButton4;  // "Aktualisieren"
    TSpeedButton* SpeedButton2;  // "Fenster schließen"
    TLabel* Label1;              // status line of a search (in the strip)
    TSpeedButton* SpeedButton3;  // "Abbrechen" of a search (in the strip)
    TPanel* Panel1;              // progress overlay of an installation run
    TLabel* Label6;
    TLabel* Label7;
    TLabel* Label8;
    TLabel* Label9;
    TButton* Button1;
    TTimer* Timer1;
    TImageList* ImageList1;  // source icons, indexed by TLocation

    // ---- private state, in this order ----
    std::unique_ptr<THintWindow> hw;
    std::vector<std::unique_ptr<TInstPackage>> InstPkgs;
    std::vector<std::unique_ptr<TAvailPackage>> AvailPkgs;
    std::vector<std::unique_ptr<TAvailPackage>> AvailUpds;
    std::vector<std::unique_ptr<TAvailPackage>> AllAvailPkgs;
    std::vector<std::unique_ptr<TAvailPackage>> AllAvailUpds;
    bool CancelInstallation = false;
    bool UpdatingPkgs = false;
    platform::TStringList AlternateURLs1, AlternateURLs2;
    bool WillClose = false;
    // Package files the package reader could not read, with its message ("file: message"), since
    // the window was created.
    std::vector<std::string> DamagedPackages;

    // The height of the strip with the status line and the search's cancel button.
    static constexpr int StripHeight = 65;

    // ---- the lists (ManagerWindow.cpp) ----
    void ListInstalledPackages();
    void UpdatePackageList();
    // Called after every refresh of the lists (for front-ends that print them).
    void ListsRefreshed();

    // ---- found packages (ManagerPackages.cpp) ----
    void CheckFile(const std::string& folder, const std::string& fileName, int32_t fileSize, bool onThisComputer);
    void PackageFound(TAvailPackage n, bool store);
    // The unpacked-size column's text for a packed size and a rate (see ManagerPackages.cpp).
    static std::string UnpackedSizeText(int64_t complSize, float comprRate);

    // ---- the package index file (PackageInfoFile.cpp) ----
    void ReadPackageInfoFile(const std::string& fileName, TLocation source, const std::string& location,
                             const std::string& ftpUser, const std::string& ftpPassword, int32_t ftpPort);

    // ---- searches (ManagerSearch.cpp); showProgress: the strip with the status line ----
    void SearchInInternet(const std::string& address, bool showProgress);
    void SearchInFTPServer(const std::string& server, const std::string& user, const std::string& password,
                           int32_t port, bool showProgress);
    void SearchInNetwork(TNWSearchType mode, const std::string& name, bool showProgress);
    void SearchOnLocalPC(const std::string& folder, bool subfolders, bool showProgress);
    void SearchFiles(const std::string& folder, bool onThisComputer, bool subfolders);
    void SearchNetWork(const platform::TNetResource* container, const std::string& workgroup, const std::string& computer,
                       int& computersFound, platform::TStringList& shares, const std::string& workgroupFilter,
                       const std::string& computerFilter);
    // The cache folder of a server's index file.
    static std::string PackageInfoCacheDir(const std::string& server);
    // The status line's text (Label1); messages are processed after each change.
    void SetStatus(const std::string& text);
    // Runs the search dialog and the chosen search (the second half of "Aktualisieren").
    void RunSearchDialog();
    // Fetches a server's index file into `localFile`; false when it could not be fetched (the
    // download reports its own failure). Built with the manager's downloads.
    bool DownloadIndexFile(TLocation source, const std::string& server, const std::string& user,
                           const std::string& password, int32_t port, const std::string& localFile);
    // Folders a search has entered (by identity), so links leading back are not walked again.
    std::set<std::string> SearchedFolders;

    // ---- actions (ManagerActions.cpp) ----
    void InstallPackage(const std::string& name);
    void UpdatePackage(const std::string& name);
    void UpdatePackage(int index);
    void DeInstallPackage(int index);
    // How the last action ended, as the program's exit status: 0 completed, 1 stopped on a
    // decision or cancelled, 2 failed.
    int ActionStatus = 0;
    // Why the last action did not complete ("" when it did), for the admin tool's messages.
    std::string ActionReason;
    // The program the last action started and did not wait for (the uninstaller, an installer).
    std::shared_ptr<platform::TProcess> StartedProcess;

    // ---- downloads (ManagerDownloads.cpp) ----
    TDownload* Download1 = nullptr;  // made with the window, owned by it
    // Makes Download1 with its settings (window creation).
    void MakeDownload1();
    // Connects Download1's events to the download window and to DownladRemoteFileChanged, and
    // tells the download window the component; once (the first timer tick, SearchForUpdates).
    void SetUpDownload1();
    bool Download1Connected = false;
    bool HTTPDownload(const std::string& address, const std::string& fileName, const std::string& folder);
    bool FTPDownload(const std::string& server, const std::string& user, const std::string& password, int32_t port,
                     const std::string& fileName, const std::string& folder);
    void DownladRemoteFileChanged(TDownloadThread* worker);
    // True when the last download ended because the partial-file question was answered "Abbrechen".
    bool DownloadDeclined = false;
    // Steps 1-7 of both downloads: remote is the full address.
    bool StartAndWait(const std::string& remote, const std::string& fileName, const std::string& folder,
                      bool consultRedirections);

    // ---- automatic update, help ----
    void SearchForUpdates(TParamDismantler* params, const std::string& packageName);
    // Opens the help pages: installed ones beside the program or in the family's folder, else the
    // packed set written into the temporary folder. Opened through the shell.
    void ShowHelp();
    // Where ShowHelp found or wrote the start page last time (empty when it opened nothing).
    std::string LastHelpPage;

    // ---- handlers ----
    void FormCreate(TObject* sender);
    void FormShow(TObject* sender);
    void FormDestroy(TObject* sender);
    void FormCloseQuery(TObject* sender, bool& canClose);
    void FormClose(TObject* sender, TCloseAction& action);
    void FormKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
    void FormDeactivate(TObject* sender);
    void Timer1Timer(TObject* sender);
    void SpeedButton4Click(TObject* sender);  // "Aktualisieren"
    void SpeedButton2Click(TObject* sender);  // "Fenster schließen"
    void SpeedButton3Click(TObject* sender);  // "Abbrechen" of a search
    void SpeedButton8Click(TObject* sender);  // "Hilfe"
    void Button1Click(TObject* sender);       // overlay "Abbrechen"
    void SpeedButtonAct1Click(TObject* sender);
    void SpeedButtonAct2Click(TObject* sender);
    void SpeedButtonAct3Click(TObject* sender);
    void SpeedButtonAct4Click(TObject* sender);
    void ListView1DblClick(TObject* sender);
    void ListView2DblClick(TObject* sender);
    // Button enabling: on selection change, enter and exit of either list.
    void ListViewChange(TObject* sender);
    void ListView1MouseMove(TObject* sender, TShiftState shift, int x, int y);
    // Mouse over the window, a label or a button: the hint goes away.
    void HideHint(TObject* sender = nullptr);

private:
    // Appends a row of the installed list for InstPkgs[index].
    void AddInstalledRow(size_t index);
    // Adds N to its shown list and the found list (PackageFound's step 5).
    void AddFound(const TAvailPackage& n, bool update);
    // Removes a shown entry and its row (PackageFound's "replace").
    void RemoveFound(bool update, size_t index);
    // Brings every row's Data and every record's LVIndex of the found list in line.
    void RenumberFound();
    // The found record a row of ListView1 stands for, nullptr when none.
    TAvailPackage* FoundRecord(TListItem* row) const;
    bool WindowGrown = false;
};

}  // namespace qel
