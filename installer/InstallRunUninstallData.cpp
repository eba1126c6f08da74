// TForm1, the uninstall information of the install run: it starts in memory with its header and
// the records the uninstaller needs first (dependence warning, file to run), before any action
// of the run is recorded.
#include <memory>
#include <string>

#include "family/UninstallInfo.h"
#include "installer/InstallerWindow.h"

namespace qel {

void TForm1::PrepareUninstallData() {
    Announce("DeInstallationsdaten vorbereiten");
    // From here on every change of the run is recorded before it is made (not in a dry run,
    // which changes nothing).
    if (Journal && !Debugging) Journal->Begin();
    UninstallInfo = std::make_unique<TJournaledSpool>(Journal && !Debugging ? Journal.get() : nullptr);
    TUninstallInfoWriter w(*UninstallInfo);
    w.Header();
    if (Journal) Journal->FoldersMade(FoldersMadeForTarget);
    if (Mask->ReadBool("Extended", "ShowDependenceWarningOnDeinstall", false))
        w.DependenceWarning(Mask->ReadString(
            "Extended", "DependenceWarningOnDeinstall",
            "Wenn dieses Package deinstalliert wird, werden andere evtl. installierte Packages nicht mehr korrekt "
            "funktionieren können. Soll das Package jetzt trotzdem deinstalliert werden?"));
    const std::string execFile = ExpandRegString(Mask->ReadString("Extended", "ExecDeinstallFile", ""));
    if (!execFile.empty()) w.RunOnUninstall(execFile);
}

}  // namespace qel
