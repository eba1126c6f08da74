// TForm1, the installer's main window: its controls, the buttons, the first-tick dispatch, the
// entry of the install run (update search mode included) and the step announcement.
//
// Choices made here:
// - The process status (ExitStatus): 0 the run completed, the manager was closed, or the program
//   ended without a package and without the manager window; 1 the run stopped on a decision; 2 it
//   failed: the missing-file box (also when apnf suppresses it), the read-failure box (also when
//   age suppresses it), an update search without a package name, a library update stub that
//   could not be opened.
// - With the console front-end the window always closes when the run has ended, whatever the
//   mask's AutoClose says: nobody is there to close it.
// - The pause loop waits for messages instead of spinning, and gives up when the program ends.
#include "installer/InstallerWindow.h"

#include <cmath>

#include "family/PackageInfo.h"
#include "installer/FileSearch.h"
#include "installer/InstallRunFinish.h"
#include "manager/ManagerWindow.h"
#include "platform/Application.h"
#include "platform/CmdLine.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

TForm1* Form1 = nullptr;
std::string HideDrive;

TForm1::TForm1(TComponent* owner) : TGlobalForm(owner, "Form1") {
    SetCaption("QEL Installer");
    BorderStyle = bsSingle;
    Position = poScreenCenter;
    SetClientSize(542, 165);

    Label1 = Place<TLabel>(this, "Label1", {8, 8, 526, 13}, "Die Installation wird vorbereitet...");

    ProgressBar1 = Place<TProgressBar>(this, "ProgressBar1", {8, 26, 526, 16});
    ProgressBar1->SetValues(0, 100, 0);

    Memo1 = Place<TMemo>(this, "Memo1", {8, 48, 526, 80});
    Memo1->ReadOnly = true;
    Memo1->WordWrap = false;
    Memo1->ScrollBars = TMemo::ssVertical;

    SpeedButton3 = Place<TSpeedButton>(this, "SpeedButton3", {8, 134, 90, 25}, "Hilfe",
                                       [this](TObject* s) { SpeedButton3Click(s); });

    SpeedButton2 = Place<TSpeedButton>(this, "SpeedButton2", {348, 134, 90, 25}, "Pause",
                                       [this](TObject* s) { SpeedButton2Click(s); });

    SpeedButton1 = Place<TSpeedButton>(this, "SpeedButton1", {444, 134, 90, 25}, "Abbrechen",
                                       [this](TObject* s) { SpeedButton1Click(s); });

    Timer1 = new TTimer(this);
    Timer1->SetName("Timer1");
    Timer1->SetInterval(100);
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
    Timer1->SetEnabled(true);

    // The inter-process communicator: program identifier of the installer, several instances,
    // 4 bytes of private memory. A process that cannot join the table installs all the same.
    try {
        GlobalCommunicator1 = new TGlobalCommunicator(this);
        GlobalCommunicator1->SetName("GlobalCommunicator1");
        GlobalCommunicator1->SetProgramID("2048D663B15FA6C6");
        GlobalCommunicator1->SetSingleInstanceApplication(false);
        GlobalCommunicator1->SetPrivateDataSize(4);
        GlobalCommunicator1->HandleExceptions = false;
        GlobalCommunicator1->Visible = false;
        GlobalCommunicator1->OnPrivateEventFired = [this](TGlobalCommunicator* s, const void* d,
                                                          const TEventHeader& h) {
            GlobalCommunicator1PrivateEventFired(s, d, h);
        };
        GlobalCommunicator1->Loaded();
    } catch (const std::exception& e) {
        Log(std::string("GlobalCommunicator1: ") + e.what());
        delete GlobalCommunicator1;
        GlobalCommunicator1 = nullptr;
    }

    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
    Created();
}

TForm1::~TForm1() {
    // The communicator leaves the table first, while the window it reports to still exists.
    delete GlobalCommunicator1;
    GlobalCommunicator1 = nullptr;
    // The lists go here, while the window's fields still exist (the base class would call
    // OnDestroy after them).
    OnDestroy = nullptr;
    FormDestroy(this);
}

// ---- handlers ------------------------------------------------------------------------------------

void TForm1::FormCreate(TObject*) {
    WillClose = false;
    Pause = false;
    Debugging = false;
    for (TNumberedList** list : {&FilesToCopySrc, &FilesToCopyTrg, &LinkTargetTD, &LinkToNameTD, &LinkWorkDirHK,
                                 &LinkCommando, &LinkIcon, &LinkDescrSC, &RegKey, &RegName, &RegVal, &FileLinkExt,
                                 &FileLinkName, &FileLinkCmdName, &FileLinkCmdDescr, &FileLinkCommand,
                                 &FileLinkIcon})
        *list = new TNumberedList;
    FilesToCopySize = new std::vector<int32_t>;
    // The installer draws no skin.
    SetSkinEnabled(false);
}

void TForm1::FormClose(TObject*, TCloseAction&) { WillClose = true; }

void TForm1::GlobalCommunicator1PrivateEventFired(TGlobalCommunicator*, const void*, const TEventHeader& eventHeader) {
    const TEventHeader header = eventHeader;
    if (uint32_t(header.UserDefID) == 1 && Form8 && Form8->Showing()) {
        // A trace for the debug viewer, so the refresh can be seen from outside.
        Log("Paketliste wird aktualisiert (Ereignis von Instanz " + platform::IntToHex(header.SenderInstance, 8) + ")");
        Form8->UpdatePackageList();
    }
}

void TForm1::FormDestroy(TObject*) {
    for (TNumberedList** list : {&FilesToCopySrc, &FilesToCopyTrg, &LinkTargetTD, &LinkToNameTD, &LinkWorkDirHK,
                                 &LinkCommando, &LinkIcon, &LinkDescrSC, &RegKey, &RegName, &RegVal, &FileLinkExt,
                                 &FileLinkName, &FileLinkCmdName, &FileLinkCmdDescr, &FileLinkCommand,
                                 &FileLinkIcon}) {
        delete *list;
        *list = nullptr;
    }
    delete FilesToCopySize;
    FilesToCopySize = nullptr;
}

void TForm1::Timer1Timer(TObject*) {
    // 1. The tick runs once: the timer goes (its handler is on the stack, so nothing of the timer
    //    is touched after this).
    TTimer* timer = Timer1;
    Timer1 = nullptr;
    if (!timer) return;
    timer->SetEnabled(false);
    delete timer;

    // 2. The caption shows the program's version.
    SetCaption(Caption() + " " + GetFileVersion(platform::ParamStr(0)));

    // 3. One parse of the process's arguments.
    pd = new TParamDismantler(this, true);
    pd->SetCmdSw(true);
    pd->SetSpInCm(scIgnore);
    pd->Unlock();

    // 4. The drives the manager's disk search skips.
    HideDrive = platform::UpperCase(pd->GetSwitch("hd", "AB"));

    // 5. No command: the manager or the update search mode.
    if (pd->Commands().Count() == 0) {
        InstallNow("");
        return;
    }

    // 6. The package file.
    std::string name = platform::Trim(pd->Commands()[0]);
    if (!platform::FileExists(name)) {
        if (!pd->IsSwitch("apnf"))
            ErrMessage("Die übergebene Datei " + name + " konnte nicht gefunden werden.\r\n" +
                       "Doppelklicken Sie auf ein Install-Package, um dieses zu installieren. Diese haben "
                       "überlicherweise die " +
                       "Dateiform <Dateiname>.pak.exe. Wählen Sie anschließend " + "\"Ja\"" + ".");
        ExitStatus = 2;
        EndRun(true);
        return;
    }
    InstallNow(name);
}

void TForm1::SpeedButton1Click(TObject*) {
    Pause = true;
    SpeedButton2->SetCaption("Weiter");
    if (WarnMessage("Soll die Installation wirklich abgebrochen werden?")) {
        Pause = false;
        if (!RunEnded) ExitStatus = 1;
        Close();
    }
}

void TForm1::SpeedButton2Click(TObject*) {
    if (SpeedButton2->Caption() != "Pause") {
        SpeedButton2->SetCaption("Pause");
        Pause = false;
    } else {
        SpeedButton2->SetCaption("Weiter");
        Pause = true;
    }
}

void TForm1::SpeedButton3Click(TObject*) {
    if (Form8) Form8->ShowHelp();
}

// ---- the install run's entry ---------------------------------------------------------------------

namespace {

// The value InstallerFileName gets: the long form of the program's own path, else the path as the
// process received it.
std::string InstallerPathForRegistry() {
    std::string own = platform::ParamStr(0);
    try {
        std::string longName = ShortToLongName(own);
        if (!longName.empty() && platform::FileExists(longName)) return longName;
    } catch (const std::exception&) {
    }
    return own;
}

}  // namespace

void TForm1::InstallNow(const std::string& fName) {
    std::string fileName = fName;
    const bool update = pd && pd->IsSwitch("Update");

    // 1. No package and no update: the package manager.
    if (fileName.empty() && !update) {
        if (!pd || !pd->IsSwitch("DontHide")) Hide();
        if (!pd || !pd->IsSwitch("DontShowAPWindow")) {
            if (Form8) Form8->ShowModal();
        }
        ExitStatus = 0;
        EndRun(true);
        return;
    }

    // 2. The package name.
    PackageFileName = fileName;
    PackageName = PackageNameFromFileName(fileName);

    try {
        // 3. Where the family's programs find the installer (AutoUpdate).
        {
            TRWReg reg(platform::HKEY_LOCAL_MACHINE, "\\Software\\QEL");
            reg.W("InstallerFileName", InstallerPathForRegistry());
        }

        // 4. Update search mode.
        if (update) {
            PackageName = NormalizePackageName(pd->GetSwitch("Update", ""));
            if (PackageName.empty()) {
                ExitStatus = 2;
                EndRun(true);
                return;
            }
            std::string found;
            if (pd->IsSwitch("FastSearch")) {
                found = platform::SameText(PackageName, "CommonQELTools") ? "PackedQELUpdate.exe"
                                                                          : PackageName + "_Update.pak.exe";
                SearchTheFile(found, "", true);
            }
            std::string foundName = platform::ExtractFileName(found);
            if (!found.empty() && (platform::SameText(foundName, "PackedQELInstProgram.exe") ||
                                   platform::SameText(foundName, "PackedQELUpdate.exe"))) {
                // The shared library's own update runs outside this process.
                intptr_t r = platform::ShellExecute("", found, "", "", platform::SW_SHOWNORMAL);
                ExitStatus = r > 32 ? 0 : 2;
                EndRun(true);
                return;
            }
            if (found.empty()) {
                if (!pd->IsSwitch("DontHide")) Hide();
                if (Form8) Form8->SearchForUpdates(pd, PackageName);
                ExitStatus = Form8 ? Form8->ActionStatus : 0;  // how the manager's update ended
                EndRun(true);
                return;
            }
            fileName = found;
            PackageFileName = found;
        }

        // 5. The install run proper: one run per package at a time, killed runs undone first.
        TakeRunLock();
        OpenPackage();
        ReadMask();
        if (CheckForCorrectQELVersion(true)) throw EStopRun{QELStopStatus};
        PrepareInstallation();   // installed version, update package, version dialog, folders
        PrepareUninstallData();  // "DeInstallationsdaten vorbereiten"
        CloseAndDeleteMask();
        TakeSharedFilesLock();
        CopyFiles();
        CreateRegistryEntries();  // "Registrierungsinformationen erstellen"
        CreateFileTypeLinks();    // "Erstellen der Dateiverbindungen vorbereiten"
        CreateShortcuts();        // "Erstellen der Verknüpfungen vorbereiten"
        // The records of an earlier installation that the uninstall information takes over are
        // no change of this run: the journal keeps its own records from here on.
        if (auto* spool = dynamic_cast<TJournaledSpool*>(UninstallInfo.get())) spool->StopMirroring();
        RegisterUninstaller(*this);  // uninstall entry and file
        RegisterPackage(*this);      // the registered record: from here on the installation is complete
        if (Journal) Journal->Commit();
        SharedFilesLock.reset();
        FinishInstallation(*this);   // text file, program to start, final message
    } catch (const EStopRun& stop) {
        DiscardMask();
        UndoRun();
        SharedFilesLock.reset();
        ExitStatus = stop.status;
        EndRun();
    } catch (const std::exception& e) {
        DiscardMask();
        UndoRun();
        SharedFilesLock.reset();
        ReadFailure(e);
    }
    SharedFilesLock.reset();
    Journal.reset();
}

void TForm1::TakeRunLock() {
    try {
        // Undoing a stopped run puts files back and removes others: never while an uninstallation
        // decides which files other packages still use (it holds the lock of shared files); a
        // later run undoes it then.
        if (auto shared = platform::TLockedFile::TryOpen(SharedFilesLockFile(), false))
            for (const std::string& j : TInstallJournal::RecoverAbandoned())
                Log("Eine abgebrochene Installation wurde rückgängig gemacht: " + j);
    } catch (const std::exception& e) {
        Log(std::string("Journal: ") + e.what());
    }
    Journal = TInstallJournal::TryOpen(PackageName);
    if (Journal) return;
    if (ExtMessage(mtWarning,
                   "Das Package " + PackageName + " wird gerade von einem anderen Vorgang installiert oder "
                   "deinstalliert. Soll gewartet werden, bis dieser beendet ist?",
                   mbtYes | mbtNo, "Warnung") != mbtYes)
        throw EStopRun{1};
    Label1->SetCaption("Warte auf das Ende des anderen Vorgangs für " + PackageName + "...");
    Announce("Warte auf das Ende des anderen Vorgangs für " + PackageName, 0);
    auto& app = platform::Application();
    while (!(Journal = TInstallJournal::TryOpen(PackageName))) {
        if (WillClose || app.Terminated()) throw EStopRun{1};
        app.HandleMessage(200);
    }
}

void TForm1::TakeSharedFilesLock() {
    if (Debugging) return;
    SharedFilesLock = platform::TLockedFile::TryOpen(SharedFilesLockFile(), false);
    if (SharedFilesLock) return;
    // An uninstallation ends by itself: the run waits for it whether attended or not.
    Label1->SetCaption("Warte auf das Ende einer Deinstallation...");
    Announce("Warte auf das Ende einer Deinstallation", 0);
    auto& app = platform::Application();
    while (!(SharedFilesLock = platform::TLockedFile::TryOpen(SharedFilesLockFile(), false))) {
        if (WillClose || app.Terminated()) throw EStopRun{1};
        app.HandleMessage(200);
    }
}

void TForm1::UndoRun() {
    if (!Journal || !Journal->Active()) return;
    Label1->SetCaption("Die Änderungen werden rückgängig gemacht...");
    try {
        Journal->Undo();
    } catch (const std::exception& e) {
        Log(std::string("Journal: ") + e.what());
    }
}

void TForm1::ReadFailure(const std::exception& e) {
    // Shown only while ShowErrors is on, like every error box of the install run (on until the
    // mask says otherwise).
    if (ShowErrors && (!pd || !pd->IsSwitch("age")))
        ErrMessage("Kann die in dem Package " + PackageFileName + " gespeicherten Daten und deren Maske nicht einlesen.\r\n" +
                   "Evtl. wurde das Package beschädigt. Fehlermeldung:\r\n" + e.what());
    ExitStatus = 2;
    EndRun(true);
}

// ---- step announcement ---------------------------------------------------------------------------

namespace {

// Processes messages, and waits for them while the run is paused.
void WaitWhilePaused(const TForm1& form) {
    auto& app = platform::Application();
    app.ProcessMessages();
    while (form.Pause && !form.WillClose && !app.Terminated()) app.HandleMessage(50);
}

}  // namespace

void TForm1::Announce(const std::string& text, int sleepMs) {
    if (!text.empty()) {
        AddStepLine(text);
        Log("QELInstaller " + PackageName + ": " + text);  // for a message viewer (qel log)
    }
    WaitWhilePaused(*this);
    if (DoSleep && sleepMs > 0) platform::Sleep(uint32_t(sleepMs));
    if (WillClose) throw EStopRun{1};
}

void TForm1::ItemCheck(int number, int count, int sleepMs) {
    if (count > 0) ProgressBar1->SetPosition(int(std::trunc(100.0 / count * number)));
    const uint64_t now = platform::GetTickCount64();
    if (DoSleep || Pause || now - LastMessageCheck >= MessageCheckMs) {
        WaitWhilePaused(*this);
        LastMessageCheck = now;
    }
    if (DoSleep && sleepMs > 0) platform::Sleep(uint32_t(sleepMs));
    if (WillClose) throw EStopRun{1};
}

void TForm1::AddStepLine(const std::string& text) {
    platform::TStringList& lines = Memo1->Lines();
    if (lines.Count() >= StepLogLines) lines.Delete(0, StepLogLines / 10);
    lines.Add(text);
}

// ---- the end of a run ----------------------------------------------------------------------------

bool TForm1::SearchTheFile(std::string& fileName, const std::string& message, bool dontPrompt) const {
    return qel::SearchTheFile(fileName, message, dontPrompt, TFileSearchRun{TargetDir, pd, ShowErrors});
}

std::string TForm1::SearchFile(const std::string& folder, const std::string& fileName) const {
    return qel::SearchFile(folder, fileName, [this] { return WillClose; });
}

void TForm1::EndRun(bool force) {
    RunEnded = true;
    // Nobody closes a window the console front-end does not show.
    if (force || AutoClose || FrontEnd().EndsProgramWithRun()) Close();
}

}  // namespace qel
