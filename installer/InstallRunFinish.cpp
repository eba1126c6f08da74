// TForm1, the end of the install run: the uninstall entry in the platform's list of uninstallable
// programs, the uninstall information file, the registered-package record that the manager and
// later runs read, and the finishing steps (text file, program to start, final message).
//
// Choices made here:
// - An installed version whose record holds no uninstall key or file (it was installed without an
//   uninstaller) is registered as a new installation when this package has an uninstaller.
// - The previous uninstall information file of an update must read back completely; a damaged one
//   ends the run like a missing one (read failure, no record), rather than being appended and
//   turning the new file into one an uninstaller cannot read.
// - A dry run (Debuging) writes neither the uninstall entry, nor the information file, nor the
//   record: it installed nothing, so nothing may claim it did. It shows what it would write, as
//   the other steps of a dry run do.
// - A dry run also deletes no text file and starts and deletes no program at its end: the text
//   file is shown (that changes nothing), the rest is reported ("Would delete file ...", "Would
//   execute ..."); no event tells the package managers of an installation that did not happen.
#include "installer/InstallRunFinish.h"

#include <exception>
#include <memory>
#include <string>

#include "family/UninstallInfo.h"
#include "installer/InstallerWindow.h"
#include "installer/FinalNoteWindow.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Regional.h"
#include "platform/SysUtils.h"
#include "platform/TRegistry.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

namespace {

std::string DisplayNameOf(const TForm1& f) {
    return f.PackageName + " (" + platform::FormatDateTime("d. mmm yyyy", platform::Now()) + ", " +
           SizeToStr(f.TotalSize) + ")";
}

// The first name below the uninstall list that is free: the package name, else "name (n)".
std::string FreeUninstallKey(platform::TRegistry& reg, const std::string& name) {
    if (!reg.KeyExists(name)) return name;
    for (int n = 2;; ++n) {
        std::string candidate = name + " (" + std::to_string(n) + ")";
        if (!reg.KeyExists(candidate)) return candidate;
    }
}

// The first free file name in the target folder: name.ui.info, else "name (n).ui.info".
std::string FreeUninstallFile(const std::string& folder, const std::string& name) {
    std::string file = folder + name + ".ui.info";
    if (!platform::FileExists(file)) return file;
    for (int n = 2;; ++n) {
        file = folder + name + " (" + std::to_string(n) + ").ui.info";
        if (!platform::FileExists(file)) return file;
    }
}

void OpenOrFail(platform::TRegistry& reg, const std::string& key) {
    if (!reg.OpenKey(key, true))
        throw platform::Exception("Der Registry-Schlüssel HKLM" + key + " kann nicht geöffnet werden.");
}

// The previous uninstall information file, opened and checked whole (piece by piece, so a file of
// any size costs little memory); its records are appended from it later.
std::unique_ptr<platform::TFileStream> OpenPreviousInfo(const std::string& file) {
    auto f = std::make_unique<platform::TFileStream>(file, platform::fmOpenRead | platform::fmShareDenyWrite);
    const TUninstallInfo info = CheckUninstallInfo(*f);
    if (!info.Complete())
        throw platform::Exception("Die Deinstallationsdaten " + file + " sind beschädigt (" +
                                  (info.HeaderValid ? info.Error : std::string("ungültiger Kopf")) + ").");
    return f;
}

// The run's time stamp (a DOS date and time in decimal) as a date value; now if it cannot be read.
platform::TDateTime StampDate(const std::string& stamp) {
    try {
        return platform::FileDateToDateTime(int32_t(uint32_t(std::stoul(stamp))));
    } catch (const std::exception&) {
        return platform::Now();
    }
}

}  // namespace

void SplitProgramAndParameters(const std::string& text, std::string& program, std::string& parameters) {
    program.clear();
    parameters.clear();
    if (!text.empty() && text[0] == '"') {
        size_t i = 1;
        std::string quoted;
        while (i < text.size()) {
            if (text[i] == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    quoted += '"';
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            quoted += text[i++];
        }
        program = platform::Trim(quoted);
        parameters = platform::Trim(text.substr(i));
        return;
    }
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) {
        program = platform::Trim(text);
        return;
    }
    program = platform::Trim(text.substr(0, blank));
    parameters = platform::Trim(text.substr(blank + 1));
}

void RegisterUninstaller(TForm1& f) {
    if (!f.UnInstallPossible) {
        if (f.UninstallInfo) f.UninstallInfo->Clear();
        return;
    }
    f.Label1->SetCaption("Bereite Deinstallationsroutine vor...");
    f.Announce("Deinstallationsroutine registrieren", 100);

    const bool update = f.OldVerFound && !f.UninstallKey.empty() && !f.UninstallFile.empty();
    platform::TRegistry reg;
    reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    const std::string list = UninstallListKey;
    if (f.Debugging) {
        std::string key = f.UninstallKey, file = f.UninstallFile;
        if (!update) {
            key = reg.OpenKeyReadOnly(list) ? FreeUninstallKey(reg, f.PackageName) : f.PackageName;
            file = FreeUninstallFile(BSA(f.TargetDir), f.PackageName);
        }
        ShowMsg("Would register uninstall key " + key);
        f.Announce("Deinstallationsdaten schreiben", 200);
        ShowMsg("Would write uninstall information to " + file);
        return;
    }
    // The previous information is read before anything changes, so a missing or damaged file
    // leaves the entry of the installed version as it was.
    const std::unique_ptr<platform::TFileStream> old = update ? OpenPreviousInfo(f.UninstallFile) : nullptr;
    if (update) {
        if (f.Journal) f.Journal->KeyBefore(uint32_t(platform::HKEY_LOCAL_MACHINE), list + "\\" + f.UninstallKey);
        OpenOrFail(reg, list + "\\" + f.UninstallKey);
        reg.WriteString("DisplayName", DisplayNameOf(f));
        reg.WriteString("PackageVersion", f.PkgVer);
    } else {
        OpenOrFail(reg, list);
        f.UninstallKey = FreeUninstallKey(reg, f.PackageName);
        f.UninstallFile = FreeUninstallFile(BSA(f.TargetDir), f.PackageName);
        // The record is made first: a name the information file cannot hold stops the run before
        // the entry exists.
        TUninstallRecord keyRecord;
        keyRecord.Kind = urUninstallKey;
        keyRecord.Path = f.UninstallKey;
        const std::string keyBytes = EncodeUninstallRecord(keyRecord);
        if (f.Journal) f.Journal->KeyBefore(uint32_t(platform::HKEY_LOCAL_MACHINE), list + "\\" + f.UninstallKey);
        OpenOrFail(reg, list + "\\" + f.UninstallKey);
        reg.WriteString("DisplayName", DisplayNameOf(f));
        reg.WriteString("UninstallString",
                        BSA(GetWinDir()) + "QELUninstaller.exe" + " \"" + f.UninstallFile + "\"");
        reg.WriteString("PackageVersion", f.PkgVer);
        reg.WriteString("InstallationPath", BSA(f.TargetDir));
        reg.WriteString("LinkPath", BSA(f.LinkDir));
        f.UninstallInfo->Seek(0, platform::soEnd);
        f.UninstallInfo->Write(keyBytes.data(), int64_t(keyBytes.size()));
    }
    reg.CloseKey();

    f.Announce("Deinstallationsdaten schreiben", 200);
    if (update) {
        // The previous records follow the new ones.
        f.UninstallInfo->Seek(0, platform::soEnd);
        old->SetPosition(UninstallInfoHeaderSize);
        const int64_t n = old->Size() - UninstallInfoHeaderSize;
        if (n > 0) f.UninstallInfo->CopyFrom(*old, n);
    }
    if (f.Journal) f.Journal->FileBefore(f.UninstallFile);
    f.UninstallInfo->SaveToFile(f.UninstallFile);
}

void RegisterPackage(TForm1& f) {
    f.Label1->SetCaption("Registriere das Programm für die QEL Komponenten...");
    f.Announce("Programm registrieren", 300);
    if (f.Debugging) {
        ShowMsg("Would register package " + f.PackageName + " in " + f.TargetDir);
        return;
    }
    if (f.Journal)
        f.Journal->KeyBefore(uint32_t(platform::HKEY_LOCAL_MACHINE), "\\Software\\QEL\\RegisteredPackages\\" + f.PackageName);
    // One transaction for the whole record: a write that fails leaves no record half written (an
    // earlier record stays as it was).
    platform::RegTransaction tx;
    if (tx.Status() != platform::ERROR_SUCCESS)
        throw platform::ERegistryException("Die Registrierung kann nicht geschrieben werden: " + platform::RegLastErrorText());
    TRWReg rw(platform::HKEY_LOCAL_MACHINE, "\\Software\\QEL\\RegisteredPackages\\" + f.PackageName);
    rw.W("TargetPath", f.TargetDir);
    rw.W("Version", f.PkgVer);
    if (f.LinkTargetTD && f.LinkTargetTD->Count() > 0) rw.W("LinkPath", f.LinkDir);
    rw.W("UninstallFile", f.UninstallFile);
    rw.W("UninstallKey", f.UninstallKey);
    if (!f.MainApplication.empty()) rw.W("MainApplication", f.MainApplication);
    if (!f.PackageLocation.empty()) rw.W("PackageLocation", f.PackageLocation);
    rw.W("Size", f.TotalSize);
    rw.W("Date", StampDate(f.Stamp), dtBoth);
    rw.W("Source", platform::ExpandFileName(f.PackageFileName));
    if (f.RealPackageName != f.PackageName) rw.W("Real PackageName", f.RealPackageName);
    if (tx.Commit() != platform::ERROR_SUCCESS)
        throw platform::ERegistryException("Die Registrierung kann nicht geschrieben werden: " + platform::RegLastErrorText());
}

// The inter-process event that tells running package managers to refresh their lists: user
// identifier 1, target instance 0 (every installer, this one included), the installers' own
// program, value 0. A failure to tell them does not spoil a finished installation.
static void FireInstallationFinishedEvent(TForm1& f) {
    if (!f.GlobalCommunicator1) return;
    try {
        f.GlobalCommunicator1->FireEvent(1, int32_t(0), 0, tiSame);
    } catch (const std::exception& e) {
        Log(std::string("GlobalCommunicator1: ") + e.what());
    }
}

void FinishInstallation(TForm1& f) {
    f.Label1->SetCaption("Installation wird abgeschlossen...");
    f.Announce("Installation abschließen", 300);
    // 1. Clean-up: the version-check folder (when empty) and the package file.
    f.RemoveVersionCheckDir();
    f.PackageFile.reset();

    // The two names were expanded when the mask was read, before the target and shortcut folders
    // were settled; expanded again now, they point where the files really went.
    if (!f.TextFileText.empty()) f.TextFileToShow = f.ExpandRegString(f.TextFileText);
    if (!f.FileToExecuteText.empty()) f.FileToExecute = f.ExpandRegString(f.FileToExecuteText);

    // 2. The text file.
    if (f.ShowTextFile) {
        f.Announce("Zeige Textdatei an");
        std::string name = f.TextFileToShow;
        if (f.SearchTheFile(name, "In ihr stehen zusätzliche Hinweise, die gelesen werden sollten.", false))
            throw EStopRun{1};
        if (!name.empty()) {
            try {
                if (Form6) {
                    Form6->Memo1->Lines().LoadFromFile(name);
                    Form6->ShowModal();
                }
            } catch (const std::exception&) {
                // A note that cannot be shown does not spoil a finished installation.
            }
            if (f.DeleteTextFileAfterShown) {
                if (f.Debugging) ShowMsg("Would delete file " + name);
                else platform::DeleteFile(name);
            }
        }
    }

    // 3. The program or file to start.
    if (f.ExecuteFile) {
        f.Announce("Führe Programm oder Datei aus");
        std::string program, parameters;
        SplitProgramAndParameters(f.FileToExecute, program, parameters);
        if (f.SearchTheFile(program, "Dieses Programm sollte nach der Installation ausgeführt werden.", false))
            throw EStopRun{1};
        if (!program.empty() && f.Debugging) {
            ShowMsg("Would execute " + program + (parameters.empty() ? "" : " " + parameters));
            if (f.DeleteExecFileAfterShown) ShowMsg("Would delete file " + program);
        } else if (!program.empty()) {
            platform::ShellExecute("", program, parameters, "", platform::SW_SHOWNORMAL);
            if (f.DeleteExecFileAfterShown) platform::DeleteFile(program);
        }
    }

    // 4. Running package managers refresh their lists.
    if (!f.Debugging) FireInstallationFinishedEvent(f);

    // 5. and 6.
    ShowMessage("Die Installation wurde erfolgreich abgeschlossen.");
    f.ExitStatus = 0;
    f.EndRun();
}

void RegisterAndFinish(TForm1& f) {
    RegisterUninstaller(f);
    RegisterPackage(f);
    FinishInstallation(f);
}

}  // namespace qel
