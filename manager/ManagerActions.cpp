// TForm8's actions on a package: update an installed program by a plan of update and full
// packages (downloaded where needed and run one after the other by new installer processes, or
// handed to SelfUpdate when the plan starts with the shared library), install a found package,
// uninstall an installed program.
//
// Choices made here:
// - A package that came from a server is checked before it is started: its mask checksum and
//   the size of its files must be those of its index entry (when the entry gives them, i.e. they
//   are not 0) and its data must unpack whole. A package that differs is not run: an error box
//   names it and both values, the file is set aside (renamed to its name + ".damaged", numbered
//   when taken) and the plan ends there (packages before it have run).
// - The installed record is copied before the run: the lists are rebuilt while it runs.
// - The update chain of the plan dialog's found list is sorted in the dialog (TForm16.ListView1);
//   the manager's own found list keeps its order, since its records are found by their rows.
// - InstallPackage takes the shared library's stub path ("/AutoUpdate", then the window closes)
//   when the display name or the file name is "PackedQELInstProgram.exe": a stub's record shows
//   the display name "CommonQELTools", so the name alone would never lead there.
// - ActionStatus/ActionReason: 0 "" completed; 1 stopped on a decision or cancelled (also the
//   partial-file question answered "Abbrechen"); 2 failed
//   (error box, a download that failed, an installer that could not be started or ended with a
//   status other than 0 and 1). Nothing to update counts as completed with the reason
//   "kein Update gefunden".
// - Restoring the manager window (SW_RESTORE) has no counterpart in the control model.
#include <algorithm>

#include "family/PackageFormat.h"
#include "family/PackageInfo.h"
#include "manager/ManagerWindow.h"
#include "manager/UpdatePlan.h"
#include "manager/UpdatePlanDialog.h"
#include "platform/Application.h"
#include "platform/CmdLine.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

std::string ManagerInstallerProgram;

namespace {

const std::string Q = "\"";

std::string InstallerProgram() {
    return ManagerInstallerProgram.empty() ? platform::ParamStr(0) : ManagerInstallerProgram;
}
std::string InstallerFolder() { return platform::ExtractFilePath(InstallerProgram()); }

std::string HexCRC(uint32_t crc) { return "$" + platform::IntToHex(crc, 8); }

// Renames a package that must not run; the name it has now.
std::string SetAside(const std::string& file) {
    std::string target = file + ".damaged";
    for (int n = 1; platform::FileExists(target) && n < 1000; ++n) target = file + "." + std::to_string(n) + ".damaged";
    return platform::RenameFile(file, target) ? target : file;
}

// Checks a downloaded package against its index entry (see the header comment).
bool CheckDownloadedPackage(const TAvailPackage& entry, const std::string& file) {
    TPkgInfo info;
    std::string problem;
    try {
        TFileVersion minPre;
        std::string realName;
        ReadPackageInformation(file, info, minPre, realName);
        if (entry.pki.ComplSize != 0 && info.ComplSize != entry.pki.ComplSize)
            problem = "Größe laut Package-Index " + std::to_string(entry.pki.ComplSize) + " Bytes, in der Datei " +
                      std::to_string(info.ComplSize) + " Bytes";
        else if ((entry.pki.CRC != 0 && info.CRC != entry.pki.CRC) || !info.ValidCRC)
            problem = "CRC laut Package-Index " + HexCRC(entry.pki.CRC) + ", in der Datei " + HexCRC(info.CRC) +
                      (info.ValidCRC ? "" : " (Maske beschädigt)");
        else {
            platform::TFileStream f(file, platform::fmOpenRead | platform::fmShareDenyWrite);
            CheckPackageData(f, ReadPackageHeader(f), info.ComplSize);
        }
    } catch (const std::exception& e) {
        problem = "Größe laut Package-Index " + std::to_string(entry.pki.ComplSize) + " Bytes, CRC " +
                  HexCRC(entry.pki.CRC) + "; die Datei ist nicht lesbar: " + e.what();
    }
    if (problem.empty()) return true;
    const std::string aside = SetAside(file);
    ErrMessage("Das heruntergeladene Package " + file + " stimmt nicht mit dem Package-Index überein (" + problem +
               ").\r\nEs wird nicht ausgeführt und wurde nach " + aside + " verschoben.");
    return false;
}

}  // namespace

// ---- update -------------------------------------------------------------------------------------

void TForm8::UpdatePackage(int index) {
    ActionStatus = 0;
    ActionReason.clear();
    if (index < 0 || size_t(index) >= InstPkgs.size())
        throw platform::Exception("Interner Fehler: Kann " + std::to_string(index) +
                                  " in PInstPackage(InstPkgs[<Nr>])^ nicht finden.");
    const TInstPackage p = *InstPkgs[size_t(index)];
    auto stop = [this](int status, const std::string& reason) {
        if (ActionStatus < status) ActionStatus = status;
        if (ActionReason.empty()) ActionReason = reason;
    };

    // 1. The plan.
    TInstallationPlan plan = ComputeUpdatePlan(p, AvailUpds, AvailPkgs);
    if (plan.empty()) {
        ExtMessage("Es ist kein Package oder Update verfügbar, mit welchem die aktuell installierte Version upgedadet "
                   "werden könnte.",
                   mbtOK);
        ActionReason = "kein Update gefunden";
        return;
    }

    // 2. The overlay; the window is disabled while the plan runs. Step 9 undoes it however the
    // run ends.
    CancelInstallation = false;
    Label6->SetCaption("Download der Packages wird durchgeführt. Bitte warten...");
    Panel1->SetVisible(true);
    SetEnabled(false);
    struct TFinalStep {
        TForm8& f;
        ~TFinalStep() {
            f.SetEnabled(true);
            f.Panel1->SetVisible(false);
            f.CancelInstallation = false;
            try {
                f.UpdatePackageList();
            } catch (const std::exception& e) {
                Log(std::string("UpdatePackageList: ") + e.what());
            }
        }
    } finalStep{*this};

    // 3. The dialog.
    if (Form16) {
        Form16->FreeForm16ListViews();
        for (const auto& u : AllAvailUpds)
            if (platform::AnsiSameText(u->pki.Name, p.Name)) TForm16::AddPackageRow(Form16->ListView1, *u, true);
        for (const auto& f : AllAvailPkgs)
            if (platform::AnsiSameText(f->pki.Name, p.Name)) TForm16::AddPackageRow(Form16->ListView1, *f, false);
        Form16->ListView1->AlphaSort();
        for (const TPlanEntry& e : plan) TForm16::AddPackageRow(Form16->ListView2, e.Pkg, e.Update);
        Form16->SetCaption("Update von " + p.RealName);
        // 4.
        if (Form16->ShowModal() != mrOk) {
            Form16->FreeForm16ListViews();
            stop(1, "Plan abgebrochen");
            return;
        }
        // 5.
        plan = Form16->Plan();
        Form16->FreeForm16ListViews();
        if (plan.empty()) {
            ExtMessage("Sie haben keine Updates und/oder Packages ausgewählt.", mbtOK);
            stop(1, "Plan abgebrochen");
            return;
        }
    }

    // 6. Downloads.
    const std::string n = std::to_string(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        TPlanEntry& e = plan[i];
        if (e.Pkg.Location == lcFTP || e.Pkg.Location == lcWWW) {
            Label7->SetCaption(std::to_string(i) + " von " + n +
                               " Packages bzw. Updates heruntergeladen bzw. bereits lokal verfügbar");
            std::string dir = e.Pkg.DirOrURL;
            while (!dir.empty() && dir.back() == '/') dir.pop_back();
            const std::string folder = GetTempDir() + "QEL Downloads\\" + ServerFolderName(dir);
            platform::ForceDirectories(folder);
            Label9->SetCaption(e.Pkg.FileName);
            const bool ok = e.Pkg.Location == lcFTP ? FTPDownload(e.Pkg.DirOrURL, e.Pkg.UserName, e.Pkg.Password,
                                                                  e.Pkg.Port, e.Pkg.FileName, folder)
                                                    : HTTPDownload(e.Pkg.DirOrURL, e.Pkg.FileName, folder);
            if (WillClose) return stop(1, "abgebrochen");
            if (!ok && DownloadDeclined) return stop(1, "Download abgebrochen: " + e.Pkg.FileName);
            if (!ok) return stop(2, "Download fehlgeschlagen: " + e.Pkg.FileName);
            e.LocalFile = BSA(folder) + e.Pkg.FileName;
            if (CancelInstallation) return stop(1, "abgebrochen");
        } else {
            e.LocalFile = BSA(e.Pkg.DirOrURL) + e.Pkg.FileName;
        }
    }
    auto checked = [&](const TPlanEntry& e) {
        return (e.Pkg.Location != lcFTP && e.Pkg.Location != lcWWW) || CheckDownloadedPackage(e.Pkg, e.LocalFile);
    };

    // 7. The shared library first: everything goes to SelfUpdate.
    if (platform::AnsiSameText(plan.front().Pkg.pki.Name, "CommonQELTools")) {
        // 1.
        if (ExtMessage("Um dieses Update ausführen zu können, müssen der Installer sowie alle anderen Programme, "
                       "welche QEL-Komponenten benötigen, beendet werden. Beenden Sie all diese Programme, bevor Sie "
                       "fortfahren.",
                       mbtOK | mbtCancel) == mbtCancel)
            return stop(1, "abgebrochen");
        for (const TPlanEntry& e : plan)
            if (!checked(e)) return stop(2, "Package beschädigt: " + e.Pkg.FileName);
        const std::string cfg = GetTempDir() + "SelfUpdate.cfg";
        const std::string exe = BSA(InstallPath) + "SelfUpdate.exe";
        try {
            // 2., 3.
            platform::TStringList lines;
            for (const TPlanEntry& e : plan) lines.Add(e.LocalFile);
            lines.SaveToFile(cfg);
            platform::ForceDirectories(InstallPath);
            SaveCompFile(PackedSelfUpdate, PackedSelfUpdateSize - 1, exe, true);
        } catch (const std::exception& ex) {
            ErrMessage(ex.what());
            return stop(2, ex.what());
        }
        // 4., 5.
        platform::HPROCESS started;
        if (platform::ShellExecute("", exe, Q + cfg + Q, "", platform::SW_SHOWNORMAL, &started) <= 32) {
            ErrMessage("Fehler beim Starten von " + exe + "\r\n" + "Beenden Sie den Installer und starten " +
                       "Sie das Programm bitte manuell mit " + Q + cfg + Q + " als Parameter.");
            return stop(2, "SelfUpdate konnte nicht gestartet werden");
        }
        StartedProcess = started;
        Close();
        return;
    }

    // 8. One installer process after the other.
    Label6->SetCaption("Installation der Packages wird durchgeführt. Bitte warten...");
    auto& app = platform::Application();
    for (size_t i = 0; i < plan.size(); ++i) {
        const TPlanEntry& e = plan[i];
        Label7->SetCaption(std::to_string(i) + " von " + n + " Packages bzw. Updates installiert");
        Label9->SetCaption(platform::ExtractFileName(e.LocalFile));
        if (!checked(e)) return stop(2, "Package beschädigt: " + e.Pkg.FileName);
        platform::HPROCESS proc = platform::CreateProcess(
            Q + InstallerProgram() + Q + " " + Q + e.LocalFile + Q + " /AutoUpdate", platform::SW_SHOW);
        if (!proc) {
            ErrMessage("Fehler beim Starten von " + e.LocalFile + ".");
            return stop(2, "Installation konnte nicht gestartet werden: " + e.Pkg.FileName);
        }
        for (;;) {
            const uint32_t w = platform::WaitForSingleObject(proc, 100);
            if (w == platform::WAIT_OBJECT_0) break;
            if (w != platform::WAIT_TIMEOUT) {
                ErrMessage("Fehler beim Starten von " + e.LocalFile + ".");
                return stop(2, "Installation fehlgeschlagen: " + e.Pkg.FileName);
            }
            app.ProcessMessages();
            if (CancelInstallation || WillClose) {
                StartedProcess = proc;  // keeps running
                return stop(1, "abgebrochen");
            }
        }
        uint32_t code = 0;
        platform::GetExitCodeProcess(proc, code);
        if (code == 1) stop(1, "Installation abgebrochen: " + e.Pkg.FileName);
        else if (code != 0) stop(2, "Installation fehlgeschlagen: " + e.Pkg.FileName);
    }
}

// ---- install -------------------------------------------------------------------------------------

void TForm8::InstallPackage(const std::string& name) {
    ActionStatus = 0;
    ActionReason.clear();
    // 1.
    const TAvailPackage* rec = nullptr;
    for (const auto& a : AvailPkgs)
        if (platform::SameText(a->RealName, name)) {
            rec = a.get();
            break;
        }
    if (!rec) throw platform::Exception("Interner Fehler: Kann " + name + " in PAvailPackage(AvailPkgs[<Nr>])^ nicht finden.");
    const TAvailPackage pkg = *rec;

    // 2.
    std::string local;
    if (pkg.Location == lcFTP || pkg.Location == lcWWW) {
        const std::string folder = GetTempDir() + "QEL Downloads\\";
        platform::ForceDirectories(folder);
        const bool ok = pkg.Location == lcFTP
                            ? FTPDownload(pkg.DirOrURL, pkg.UserName, pkg.Password, pkg.Port, pkg.FileName, folder)
                            : HTTPDownload(pkg.DirOrURL, pkg.FileName, folder);
        if (WillClose) {
            ActionStatus = 1;
            ActionReason = "abgebrochen";
            return;
        }
        if (!ok) {
            ActionStatus = DownloadDeclined ? 1 : 2;
            ActionReason = (DownloadDeclined ? "Download abgebrochen: " : "Download fehlgeschlagen: ") + pkg.FileName;
            return;
        }
        local = folder + pkg.FileName;
        if (!CheckDownloadedPackage(pkg, local)) {
            ActionStatus = 2;
            ActionReason = "Package beschädigt: " + pkg.FileName;
            return;
        }
    } else {
        local = BSA(pkg.DirOrURL) + pkg.FileName;
    }

    platform::HPROCESS started;
    intptr_t r;
    if (platform::SameText(name, "PackedQELInstProgram.exe") ||
        platform::SameText(platform::ExtractFileName(pkg.FileName), "PackedQELInstProgram.exe")) {
        // 3.
        if (ExtMessage("Um dieses Package ausführen zu können, müssen der Installer sowie alle anderen Programme, "
                       "welche QEL-Komponenten benötigen, beendet werden. Beenden Sie all diese Programme, bevor Sie "
                       "fortfahren.",
                       mbtOK | mbtCancel) == mbtCancel) {
            ActionStatus = 1;
            ActionReason = "abgebrochen";
            return;
        }
        r = platform::ShellExecute("", local, "/AutoUpdate", InstallerFolder(), platform::SW_SHOW, &started);
        if (r > 32) Close();
    } else {
        // 4.
        r = platform::ShellExecute("", InstallerProgram(), Q + local + Q, InstallerFolder(), platform::SW_SHOW, &started);
    }
    // 5.
    if (r <= 32) {
        ErrMessage("Fehler beim Starten von " + local + ":" + "\r\n" + "\r\n" + "Starten Sie die Datei bitte manuell.");
        ActionStatus = 2;
        ActionReason = "Installation konnte nicht gestartet werden";
        return;
    }
    StartedProcess = started;
}

// ---- uninstall -----------------------------------------------------------------------------------

void TForm8::DeInstallPackage(int index) {
    ActionStatus = 2;
    ActionReason.clear();
    if (index < 0 || size_t(index) >= InstPkgs.size()) return;
    const std::string name = InstPkgs[size_t(index)]->Name;
    // 1.
    if (name == "CommonQELTools") {
        ErrMessage("Dieses Package kann nicht deinstalliert werden, da es für alle QEL Programme benötigt wird.");
        ActionReason = "wird von allen QEL Programmen benötigt";
        return;
    }
    // 2., 3.
    std::string file;
    {
        TRWReg reg(platform::HKEY_LOCAL_MACHINE, "\\Software\\QEL\\RegisteredPackages\\" + name);
        file = reg.R2("UninstallFile", "");
    }
    if (file.empty()) {
        ErrMessage("Das Package kann nicht deinstalliert werden, da die zugehörige Uninstall-Datei in der Registry "
                   "nicht (korrekt) eingetragen ist.");
        ActionReason = "keine Uninstall-Datei eingetragen";
        return;
    }
    // 4.
    platform::HPROCESS started;
    if (platform::ShellExecute("", BSA(GetWinDir()) + "QELUninstaller.exe", Q + file + Q, InstallerFolder(),
                               platform::SW_SHOW, &started) <= 32) {
        ErrMessage("Die Deinstallation des Packages konnte nicht gestartet werden.");
        ActionReason = "Deinstallation konnte nicht gestartet werden";
        return;
    }
    StartedProcess = started;
    ActionStatus = 0;
}

}  // namespace qel
