// TForm1: the installer's main window. It is the progress window of an install run and the
// dispatcher that decides, on its first timer tick, what this run of the program does. The unit
// is split into files by theme: InstallerWindow.cpp (window, buttons, dispatch, step
// announcement), InstallRunPackage.cpp (opening and verifying the package), InstallRunMask.cpp
// (reading the mask), and the later steps of the install run in InstallRun*.cpp files of their own.
#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "family/ParamDismantler.h"
#include "installer/InstallJournal.h"
#include "platform/Classes.h"
#include "platform/IniFiles.h"
#include "platform/RunLock.h"
#include "skin/Controls.h"
#include "skin/FormBuilder.h"
#include "skin/Timer.h"
#include "tools/GlobalCommunication.h"

namespace qel {

// Thrown inside the install run to stop it (a cancelled question, a declining pre-answer, the
// window closing). It is no failure: InstallNow catches it and ends quietly.
struct EStopRun {
    int status = 1;  // the process status the stop stands for (section 8 of the design: 1 or 2)
};

// The outcome of one offer to update the shared library.
enum TMUQELVResult { resUpdated, resNotUpdated, resAborted };
// The backup decision of a run.
enum TCreateBackups { cbPrompt, cbYes, cbNo };

// A string list whose entries carry a 32-bit number, as the window's lists do.
using TNumberedList = platform::TStringList;

class TForm1;
extern TForm1* Form1;

// TForm1: the installer's main window: progress of an install run and the dispatch of a program start.
class TForm1 : public TGlobalForm<TForm1, Form1> {
public:
    explicit TForm1(TComponent* owner);
    ~TForm1() override;

    // ---- controls ----
    TLabel* Label1;
    TProgressBar* ProgressBar1;
    TMemo* Memo1;
    TSpeedButton* SpeedButton1;  // "Abbrechen"
    TSpeedButton* SpeedButton2;  // "Pause" / "Weiter"
    TSpeedButton* SpeedButton3;  // "Hilfe"
    TTimer* Timer1;
    // Tells the other running installers that a package was installed (nullptr when this process
    // could not join the inter-process table: the installer then works on alone).
    TGlobalCommunicator* GlobalCommunicator1 = nullptr;

    // ---- fields, in declaration order ----
    bool WillClose = false;
    bool Pause = false;
    uint64_t LastMessageCheck = 0;  // tick count of the last look at the messages in ItemCheck
    bool Debugging = false;
    std::string TargetDir;
    bool AskTargetDir = true;
    std::string LinkDir;
    bool AskLinkDir = true;
    bool ShowTextFile = false;
    std::string TextFileToShow;
    bool ExecuteFile = false;
    std::string FileToExecute;
    bool RegOnlyPossible = true;
    bool ShowErrors = true;
    TNumberedList* FilesToCopySrc = nullptr;
    TNumberedList* FilesToCopyTrg = nullptr;
    std::vector<int32_t>* FilesToCopySize = nullptr;
    TNumberedList* LinkTargetTD = nullptr;
    TNumberedList* LinkToNameTD = nullptr;
    TNumberedList* LinkWorkDirHK = nullptr;
    TNumberedList* LinkCommando = nullptr;
    TNumberedList* LinkIcon = nullptr;
    TNumberedList* LinkDescrSC = nullptr;
    TNumberedList* RegKey = nullptr;
    TNumberedList* RegName = nullptr;
    TNumberedList* RegVal = nullptr;
    bool DontCopyFiles = false;
    bool DontCreateRegs = false;
    TNumberedList* FileLinkExt = nullptr;
    TNumberedList* FileLinkName = nullptr;
    TNumberedList* FileLinkCmdName = nullptr;
    TNumberedList* FileLinkCmdDescr = nullptr;
    TNumberedList* FileLinkCommand = nullptr;
    TNumberedList* FileLinkIcon = nullptr;
    TParamDismantler* pd = nullptr;

    // ---- state of the run (the mask's behaviour keys and what the steps pass on) ----
    bool DoSleep = true;              // pauses between steps and items
    bool AutoClose = true;            // the window closes when the run ends or stops
    bool DeleteTextFileAfterShown = false;
    bool DeleteExecFileAfterShown = false;
    bool UnInstallPossible = true;
    bool UseIPAsTargetDir = false;
    std::string ExpectedQELVersion = "1.4.0.15";
    std::string MainApplication;
    std::string PackageLocation;
    // The mask's texts of the text file and the program to start, as written: expanded again at
    // the end of the run, when %T% and %L% name the folders the files really went to.
    std::string TextFileText, FileToExecuteText;
    std::string RealPackageName;      // the mask's display name
    std::string PackageName;          // derived from the file name: the key of every record
    std::string PackageFileName;      // the package file being installed
    int32_t TotalSize = 0;            // sum of the files' sizes (32-bit, as stored)
    std::string Stamp;                // the run's DOS time stamp in decimal
    std::string MaskFileName;         // the temporary mask file
    std::unique_ptr<platform::TFileStream> PackageFile;
    std::unique_ptr<platform::TMemIniFile> Mask;
    std::unique_ptr<platform::TSpoolStream> UninstallInfo;  // the uninstall information (in memory while small)
    // The run's journal and lock (InstallJournal.h): taken before the package is opened, recording
    // from "DeInstallationsdaten vorbereiten" on (not in a dry run); a run that stops is undone
    // from it.
    std::unique_ptr<TInstallJournal> Journal;
    std::unique_ptr<platform::TLockedFile> SharedFilesLock;  // TakeSharedFilesLock
    int32_t MaskSize = 0;
    uint32_t MaskCRC = 0;
    float ComprRate = 0;
    // The status the process ends with (0 completed, 1 stopped on a decision, 2 failed).
    int ExitStatus = 0;
    // True once the run the program was started for has ended (the console front-end then ends
    // the program whatever AutoClose says).
    bool RunEnded = false;

    // ---- handlers ----
    void FormCreate(TObject* sender);
    void FormClose(TObject* sender, TCloseAction& action);
    void FormDestroy(TObject* sender);
    void Timer1Timer(TObject* sender);
    void SpeedButton1Click(TObject* sender);
    void SpeedButton2Click(TObject* sender);
    void SpeedButton3Click(TObject* sender);
    // An event of another installer: user identifier 1 (a package was installed or removed)
    // refreshes the package manager's list when its window is visible.
    void GlobalCommunicator1PrivateEventFired(TGlobalCommunicator* sender, const void* data,
                                              const TEventHeader& eventHeader);

    // The install run (an empty name: the package manager or the update search mode).
    void InstallNow(const std::string& fName);

    // Step announcement: the text as a line of Memo1 (none when empty), the pause loop, the
    // sleep (when DoSleep), and the stop when the window is closing (throws EStopRun).
    void Announce(const std::string& text, int sleepMs = 100);
    // The per-item check of loops: the pause loop, the sleep, the stop; progress bar to
    // trunc(100 / count * number). Without DoSleep the messages are looked at every
    // MessageCheckMs milliseconds only, so a loop over many small items is not slowed by them.
    void ItemCheck(int number, int count, int sleepMs);
    static constexpr uint64_t MessageCheckMs = 10;
    // A line of the step log. The log keeps its last StepLogLines lines (older ones go in blocks),
    // so a package with very many files does not fill the memory with it.
    void AddStepLine(const std::string& text);
    static constexpr int StepLogLines = 10000;
    // The window's paths with the placeholders and prefix codes of the package's folders.
    std::string ExpandRegString(const std::string& text) const;
    std::string AppendFolder(const std::string& text, int code) const;

    // ---- the package (InstallRunPackage.cpp) ----
    void OpenPackage();          // steps "Das Package öffnen" to "Die Maske temporär speichern"
    void CloseAndDeleteMask();   // "Maske schließen und löschen"
    // Frees the mask and deletes its temporary file (kept in a dry run); also when the run stops
    // or fails before that step, so no mask file is left behind.
    void DiscardMask();
    // ---- the mask (InstallRunMask.cpp) ----
    void ReadMask();             // "Diverse Informationen einlesen" to the file-type links

    // The file searches (FileSearch.h) with this window's target folder, command line, ShowErrors
    // and closing state.
    bool SearchTheFile(std::string& fileName, const std::string& message, bool dontPrompt) const;
    std::string SearchFile(const std::string& folder, const std::string& fileName) const;

    // Undoes the unfinished journals of killed runs in the prefix, then takes this package's lock;
    // while another run of the package holds it, asks whether to wait (unattended: no, the run
    // stops with status 1) and waits, showing so, until it is free or the window closes.
    void TakeRunLock();
    // Takes the prefix's lock of uninstallations shared, waiting (and showing so) while an
    // uninstaller holds it: an uninstall decides under it which files other packages still need,
    // so the files this run copies count as needed from the copy step until the run is registered
    // or undone. Installs do not wait for each other. None in a dry run.
    void TakeSharedFilesLock();
    // Undoes what the run changed so far, when its journal records (a stop or a failure).
    void UndoRun();
    // Ends the run: closes the window when AutoClose is on (or when `force`), marks it ended.
    void EndRun(bool force = false);
    // The read-failure box for an exception that escaped the install run (none with the switch
    // age); status 2; the window closes whatever AutoClose says.
    void ReadFailure(const std::exception& e);

    // ---- shared-library check, preparation, uninstall data, copying (InstallRunLibraryCheck.cpp,
    //      InstallRunPrepare.cpp, InstallRunUninstallData.cpp, InstallRunCopy.cpp) ----
    // The library check: true means the run must stop (QELStopStatus then holds its status).
    bool CheckForCorrectQELVersion(bool closeOnAbort);
    TMUQELVResult MustUpdateQELVersion(const std::string& expectedVersion, const std::string& installedVersion);
    int QELStopStatus = 1;
    // Steps "Prüfen, ob das Programm bereits installiert ist" to "Nach dem Verknüpfungs-Ordner
    // fragen (wenn nötig)".
    void PrepareInstallation();
    void CheckInstalledVersion();
    void CheckUpdatePackage();
    void AskVersionDecision();
    void SettleTargetDir();
    void SettleLinkDir();
    // Refuses (error box, stop with status 2) a folder that the uninstall information cannot hold.
    void CheckFolderText(const std::string& folder);
    bool OldVerFound = false;
    std::string OldPkgVer;
    std::string OldVerLinkDir = "-NOT FOUND-";
    // The folders the run made for the target folder before its journal began (deepest first):
    // recorded when it begins, so a stop removes them and the uninstaller too when empty.
    std::vector<std::string> FoldersMadeForTarget;
    std::string UninstallFile;
    std::string UninstallKey;
    std::string PkgVer = "1.0.0.0";
    // "DeInstallationsdaten vorbereiten": header, dependence warning, file run on uninstall.
    void PrepareUninstallData();
    // "Kopieren der Dateien vorbereiten": the files of the package on disk.
    void CopyFiles();
    // Makes a folder with its parents, the ones made recorded in the journal and (those on the
    // way) in the uninstall information.
    void MakeFolder(const std::string& folder);
    // Backs a file up before it is replaced; true means stop.
    bool BackupFile(const std::string& file);
    TCreateBackups CreateBackups = cbPrompt;
    // The backup folder: target folder + package name + "-Backup\".
    std::string BackupDir() const;
    // The version-check folder (temporary folder + stamp + ".QELinst_vc\"), made on first use;
    // empty until then. RemoveVersionCheckDir removes it when it is empty.
    std::string VersionCheckDir;
    std::string GetVersionCheckDir();
    void RemoveVersionCheckDir();
    int64_t BytesDone = 0;
    // ---- end of shared-library check, preparation, uninstall data, copying ----

    // ---- registry entries, file-type links, shortcuts (InstallRunRegistry.cpp, InstallRunFileTypes.cpp,
    //      InstallRunShortcuts.cpp) ----
    void CreateRegistryEntries();  // "Registrierungsinformationen erstellen"
    void CreateFileTypeLinks();    // "Erstellen der Dateiverbindungen vorbereiten"
    void CreateShortcuts();        // "Erstellen der Verknüpfungen vorbereiten"
    // A continue question of these steps: the switch `noSwitch` answers no, `yesSwitch` yes (either
    // may be null), else the error box with "&Ja" and "&Nein" and the caption. True: go on.
    bool AskToContinue(const char* noSwitch, const char* yesSwitch, const std::string& text,
                       const std::string& caption = "");
    // The in-memory uninstall information the records of these steps go into (made when missing).
    platform::TSpoolStream& UninstallStream();
    // ---- end of registry entries, file-type links, shortcuts ----
};

extern TForm1* Form1;

// The drives the manager's disk search skips (upper-case letters).
extern std::string HideDrive;

}  // namespace qel
