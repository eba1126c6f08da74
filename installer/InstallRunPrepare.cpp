// TForm1, the install run's preparation: the installed version from the registered-package record,
// the rules of update packages, the version dialog, and the target and shortcut folders.
//
// Choices made here:
// - A value of the registered record that cannot be read as text (a damaged record) counts as
//   missing.
// - Statuses of the stops: the update-package errors 2 (also when anvu hides the box), a folder
//   the uninstall information cannot hold 2, a cancelled dialog 1, the version dialog's "search
//   for newer versions" 0 (the package manager took over).
// - Target folder: the folders the run creates before the folder dialog are remembered; when the
//   dialog is cancelled (whether or not another folder was shown) or another folder is chosen,
//   exactly those are removed again, deepest first and only while empty. A folder that existed
//   before the run is never removed.
// - A dry run creates no target folder (the dialog still opens on it).
// - The registry-only check box of the folder dialog shows DontCopyFiles when the dialog opens
//   (set without its click handling, so the warning meant for a person's click is not shown) and
//   DontCopyFiles takes its state after OK.
// - The shortcut folder's text (the mask's LinkDir, or the name field of the shortcut dialog) is
//   expanded the same way with and without the dialog: placeholders expanded, and a name that is
//   no absolute path lies in the program group. The dialog's name field shows the mask's folder
//   relative to the program group when it lies there (LinkDir=%GD%Editor shows "Editor"), else
//   expanded.
// - A target or shortcut folder holding a character Windows-1252 lacks is refused (error box,
//   stop) before anything is created, since the uninstall information stores paths in that code
//   page.
#include <string>
#include <vector>

#include "installer/InstallerWindow.h"
#include "installer/TargetFolderDialog.h"
#include "installer/ShortcutFolderDialog.h"
#include "installer/VersionDialog.h"
#include "manager/ManagerWindow.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

namespace {

constexpr const char* NotFound = "-NOT FOUND-";

// A text value of the open key, `def` when it is missing or not readable as text.
std::string ReadText(platform::TRegistry& reg, const std::string& name, const std::string& def) {
    try {
        if (!reg.ValueExists(name)) return def;
        const platform::TRegDataType t = reg.GetDataType(name);
        if (t != platform::rdString && t != platform::rdExpandString) return def;
        return reg.ReadString(name);
    } catch (const platform::ERegistryException&) {
        return def;
    }
}

// Whether two Windows paths name the same folder (trailing "\" and case do not matter).
bool SameFolder(const std::string& a, const std::string& b) {
    return platform::AnsiSameText(BSN(platform::ExpandFileName(BSA(a))), BSN(platform::ExpandFileName(BSA(b))));
}

// Creates a folder with its missing parents and returns the folders that were created, deepest
// first.
std::vector<std::string> CreateFolder(const std::string& folder) {
    std::vector<std::string> missing;
    std::string d = BSN(platform::ExpandFileName(BSA(folder)));
    while (!d.empty() && !platform::DirectoryExists(d)) {
        missing.push_back(d);
        const std::string parent = BSN(platform::ExtractFilePath(d));
        if (parent == d || parent.size() < 3) break;
        d = parent;
    }
    platform::ForceDirectories(folder);
    return missing;
}

void RemoveCreated(const std::vector<std::string>& created) {
    for (const std::string& d : created)
        if (!platform::RemoveDir(d)) break;
}

bool IsAbsolute(const std::string& dir) {
    return (dir.size() >= 3 && dir[1] == ':' && dir[2] == '\\') || (dir.size() >= 2 && dir[0] == '\\' && dir[1] == '\\');
}

// The shortcut folder a text names: its placeholders expanded, a name that is no absolute path in
// the program group. Without trailing backslash, except as the text had one.
std::string ShortcutFolderOf(const TForm1& form, const std::string& text) {
    const std::string dir = form.ExpandRegString(text);
    return IsAbsolute(dir) ? dir : BSA(GetProgramGroupDir()) + dir;
}

// What the shortcut dialog's name field shows for a text: the folder relative to the program
// group when it lies there, else the expanded text.
std::string ShortcutNameOf(const TForm1& form, const std::string& text) {
    const std::string dir = form.ExpandRegString(text);
    const std::string group = BSA(GetProgramGroupDir());
    if (IsAbsolute(dir) && dir.size() >= group.size() && platform::AnsiSameText(dir.substr(0, group.size()), group))
        return BSN(dir.substr(group.size()));
    if (IsAbsolute(dir) && platform::AnsiSameText(BSA(dir), group)) return "";
    return dir;
}

}  // namespace

void TForm1::PrepareInstallation() {
    CheckInstalledVersion();
    CheckUpdatePackage();
    AskVersionDecision();
    SettleTargetDir();
    SettleLinkDir();
}

void TForm1::CheckFolderText(const std::string& folder) {
    if (platform::FitsCp1252(folder)) return;
    if (ShowErrors)
        ErrMessage("Der Ordner " + folder +
                   " enthält ein Zeichen, das in den Deinstallationsdaten nicht gespeichert werden kann (Zeichensatz "
                   "Windows-1252). Bitte verwenden Sie einen anderen Ordner.");
    throw EStopRun{2};
}

// ---- the installed version -------------------------------------------------------------------------

void TForm1::CheckInstalledVersion() {
    Announce("Prüfen, ob das Programm bereits installiert ist");
    OldVerFound = false;
    OldPkgVer.clear();
    OldVerLinkDir = NotFound;
    UninstallFile.clear();
    UninstallKey.clear();

    TRWReg rw(platform::HKEY_LOCAL_MACHINE, "\\Software\\QEL");
    rw.SetAutoCreateMissing(false);  // reading never creates values
    platform::TRegistry& reg = rw.RWReg();
    if (!reg.OpenKey("\\Software\\QEL\\RegisteredPackages", true))
        throw platform::Exception("Der Registry-Schlüssel HKLM\\Software\\QEL\\RegisteredPackages kann nicht geöffnet "
                                  "werden.");
    if (PackageName.empty() || !reg.KeyExists(PackageName)) return;
    if (!reg.OpenKey("\\Software\\QEL\\RegisteredPackages\\" + PackageName, false)) return;

    const std::string targetPath = ReadText(reg, "TargetPath", "");
    if (targetPath.empty() || !platform::DirectoryExists(targetPath)) return;

    OldPkgVer = ReadText(reg, "Version", "");
    if (OldPkgVer.empty())
        OldPkgVer = GetFileVersion(BSA(targetPath) + ReadText(reg, "MainApplication", PackageName + ".exe"));
    OldVerLinkDir = ReadText(reg, "LinkPath", NotFound);
    UninstallFile = ReadText(reg, "UninstallFile", "");
    UninstallKey = ReadText(reg, "UninstallKey", "");
    OldVerFound = true;
    TargetDir = targetPath;
}

// ---- update packages -------------------------------------------------------------------------------

void TForm1::CheckUpdatePackage() {
    Announce("Prüfen, ob es sich um ein UpdatePackage handelt");
    PkgVer = Mask->ReadString("Extended", "PackageVersion", "1.0.0.0");
    if (!Mask->ReadBool("Extended", "UpdatePackage", false)) return;
    const bool silent = pd && pd->IsSwitch("anvu");
    if (!OldVerFound) {
        if (!silent && ShowErrors)
            ErrMessage("Dieses Package ist ein reines Update-Package und benötigt eine korrekt installierte, ältere "
                       "Version des Programms. Da eine solche Version nicht gefunden wurde, müssen Sie die Vollversion "
                       "dieses Packages installieren.");
        throw EStopRun{2};
    }
    const std::string minimal = Mask->ReadString("Extended", "MinimalUpdateableVersion", "1.0.0.0");
    if (CompareFileVersions(StrToFileVer(minimal, false), StrToFileVer(OldPkgVer, false)) > 0) {
        if (!silent && ShowErrors)
            ErrMessage("Das in " + TargetDir + " installierte Programm ist zu alt, um mit diesem Update-Package " +
                       "upgedatet werden zu können. Verwenden Sie (zuerst) ein anderes Update oder installieren Sie "
                       "die Vollversion " +
                       "dieses Packages.");
        throw EStopRun{2};
    }
}

// ---- the version dialog ----------------------------------------------------------------------------

void TForm1::AskVersionDecision() {
    Announce("Nach alter Version suchen (zwecks Update)");
    if (!OldVerFound || (pd && pd->IsSwitch("AutoUpdate"))) return;
    TForm7* f = Form7;
    if (!f) throw platform::Exception("Interner Fehler: der Versionsdialog fehlt.");

    const bool update = pd && pd->IsSwitch("Update");
    platform::TStringList& options = f->RadioGroup1->Items();
    options.Clear();
    if (update) {
        f->SetCaption("AutoUpdate");
        f->Label1->SetCaption("Das Update kann nun durchgeführt werden.");
        options.Add("Das Update nach " + TargetDir + " jetzt durchführen.");
        options.Add("Die Suche nach aktuelleren Updates auf das Internet ausweiten (empfohlen)");
        options.Add("Den Vorgang abbrechen");
    } else {
        f->SetCaption("Vorherige Version gefunden");
        f->Label1->SetCaption(platform::Format("Es wurde eine in %s installierte Version dieses Programms gefunden.",
                                               {TargetDir}));
        options.Add("Die vorhandene Version mit diesem Package updaten (es werden keine neueren Dateien "
                    "überschieben)");
        options.Add("Nach aktuelleren Versionen suchen");
        options.Add("Die Installation abbrechen");
    }
    f->RadioGroup1->SetItemIndex(-1);
    // OK only once an option other than the last is chosen.
    f->SpeedButton2->SetEnabled(false);

    const int cmp = CompareFileVersions(FileVersionToInt(OldPkgVer, false), FileVersionToInt(PkgVer, false));
    if (cmp == 0) {
        f->Label4->SetCaption(OldPkgVer + " Die Versionen sind identisch");
        f->Label4->SetFontColor(clRed);
        f->DisplayMsg = update ? "Die aktuelle Version scheint bereits installiert zu sein.\r\nEs wird empfohlen, die "
                                 "Suche nach aktuelleren Versionen auf das Internet auszuweiten."
                               : "Die aktuelle Version scheint bereits installiert zu sein.\r\nEs wird empfohlen, nach "
                                 "aktuelleren Versionen zu suchen.";
        f->PreferredButton = 1;
    } else if (cmp > 0) {
        f->Label4->SetCaption(OldPkgVer + " Diese Version ist bereits neuer");
        f->Label4->SetFontColor(clRed);
        f->DisplayMsg = update ? "Es scheint bereits eine neuere Version installiert zu sein.\r\nEs wird dringend "
                                 "empfohlen, die Suche nach aktuelleren Versionen auf das Internet auszuweiten."
                               : "Es scheint bereits eine neuere Version installiert zu sein.\r\nEs wird dringend "
                                 "empfohlen, nach aktuelleren Versionen zu suchen oder die Installation abzubrechen.";
        f->PreferredButton = 1;
    } else {
        f->Label4->SetCaption(OldPkgVer);
        f->Label4->SetFontColor(clBlack);
        f->DisplayMsg.clear();
        f->PreferredButton = 0;
    }
    f->Label5->SetCaption(PkgVer);

    if (f->ShowModal() != mrOk) throw EStopRun{1};
    const int option = f->RadioGroup1->ItemIndex();
    if (option == 1) {
        // The package manager looks for newer versions; this run ends.
        if (!(pd && pd->IsSwitch("DontHide"))) Hide();
        if (Form8) Form8->SearchForUpdates(pd, PackageName);
        Close();
        throw EStopRun{Form8 ? Form8->ActionStatus : 0};  // how the manager's update ended
    }
    if (option != 0) throw EStopRun{1};
}

// ---- the target folder -----------------------------------------------------------------------------

void TForm1::SettleTargetDir() {
    Announce("Nach dem Installations-Ordner fragen (wenn nötig)");
    if (UseIPAsTargetDir) TargetDir = InstallPath;
    if (platform::Utf8Mid(TargetDir, 1, 2) != ":\\") TargetDir = BSA(GetProgramFilesDir()) + TargetDir;

    const std::string fromSwitch = pd ? pd->GetSwitch("TargetDir", "") : std::string();
    if (!fromSwitch.empty()) {
        TargetDir = ExpandRegString(fromSwitch);
        CheckFolderText(TargetDir);
        if (!Debugging) FoldersMadeForTarget = CreateFolder(TargetDir);
        return;
    }

    CheckFolderText(TargetDir);
    const std::vector<std::string> created = Debugging ? std::vector<std::string>() : CreateFolder(TargetDir);
    FoldersMadeForTarget = created;
    if (!AskTargetDir || OldVerFound) return;

    TForm3* f = Form3;
    if (!f) throw platform::Exception("Interner Fehler: der Ordnerdialog fehlt.");
    f->DirectoryListBox1->SetDirectory(TargetDir);
    f->CheckBox1->SetEnabled(RegOnlyPossible);
    {
        TNotifyEvent onClick = std::move(f->CheckBox1->OnClick);
        f->CheckBox1->OnClick = nullptr;
        f->CheckBox1->SetChecked(DontCopyFiles);
        f->CheckBox1->OnClick = std::move(onClick);
    }
    const int result = f->ShowModal();
    const std::string chosen = f->DirectoryListBox1->Directory();
    if (result != mrOk) {
        RemoveCreated(created);
        throw EStopRun{1};
    }
    if (!SameFolder(chosen, TargetDir)) {
        RemoveCreated(created);
        FoldersMadeForTarget.clear();
    }
    CheckFolderText(chosen);
    DontCopyFiles = f->CheckBox1->Checked();
    TargetDir = chosen;
}

// ---- the shortcut folder ---------------------------------------------------------------------------

void TForm1::SettleLinkDir() {
    Announce("Nach dem Verknüpfungs-Ordner fragen (wenn nötig)");
    if (!AskLinkDir || LinkTargetTD->Count() == 0) {
        // The mask's text is kept, but with its placeholders expanded now that the folders are
        // settled (later rows of the expansion never reach a placeholder inside the shortcut
        // folder), and a bare name goes below the program group as the dialog would put it:
        // otherwise shortcuts would land in a folder named after the placeholder, relative to
        // whatever the current folder is.
        if (!LinkDir.empty()) {
            const std::string dir = ShortcutFolderOf(*this, LinkDir);
            CheckFolderText(dir);
            LinkDir = dir;
        }
        return;
    }
    const std::string fromSwitch = pd ? pd->GetSwitch("LinkDir", "") : std::string();

    // 1. An installed version: where its shortcuts are.
    if (OldVerFound) {
        const std::string linkFile = (*LinkTargetTD)[0];
        std::string found;
        if (OldVerLinkDir != NotFound) found = SearchFile(BSA(OldVerLinkDir), linkFile);
        if (found.empty() && !fromSwitch.empty()) found = ExpandRegString(fromSwitch);
        for (const std::string& dir : {GetStartMenuDir(), GetDesktopDir(), GetWinDir()})
            if (found.empty() && !dir.empty()) found = SearchFile(BSA(dir), linkFile);
        if (!found.empty()) {
            CheckFolderText(found);
            LinkDir = BSA(found);
            return;
        }
        if (ShowErrors)
            ErrMessage("Der Ordner, in welchem die Verknüpfungen abgelegt wurden, kann nicht mehr gefunden werden und "
                       "muss neu angegeben werden.");
    }

    // 2. The switch.
    if (!fromSwitch.empty()) {
        const std::string dir = ExpandRegString(fromSwitch);
        CheckFolderText(dir);
        LinkDir = dir;
        return;
    }

    // 3. The shortcut dialog, with a folder of the mask's name in the program group preselected.
    TForm5* f = Form5;
    if (!f) throw platform::Exception("Interner Fehler: der Verknüpfungsdialog fehlt.");
    f->Edit1->SetText(ShortcutNameOf(*this, LinkDir));
    f->Edit1Click(f->Edit1);
    if (f->ShowModal() != mrOk) throw EStopRun{1};
    std::string dir;
    switch (f->Target) {
        case 0: dir = BSA(GetDesktopDir()); break;
        case 1: dir = BSA(GetStartMenuDir()); break;
        case 2: dir = BSA(GetProgramGroupDir()); break;
        default: dir = BSA(ShortcutFolderOf(*this, f->Edit1->Text())); break;
    }
    CheckFolderText(dir);
    LinkDir = dir;
}

}  // namespace qel
