// TForm1, the install run's shortcuts ("Erstellen der Verknüpfungen vorbereiten"): each shortcut
// of the mask is written as a shortcut file with MakeLink, its folder and file recorded for the
// uninstaller.
//
// Choices made here:
// - The platform's component object library needs no initialising here: MakeLink writes the
//   shortcut format itself.
// - A shortcut file name without a folder gets no folder record and no folder is created.
// - A folder that cannot be created is not asked about here: MakeLink then fails and its question
//   decides.
#include <cstdint>
#include <string>

#include "family/UninstallInfo.h"
#include "installer/InstallerWindow.h"
#include "platform/FileSystem.h"
#include "platform/SysUtils.h"
#include "tools/ExtMsg.h"
#include "tools/ShellLink.h"

namespace qel {

void TForm1::CreateShortcuts() {
    Label1->SetCaption("Erstelle Verknüpfungen...");
    Announce("Erstellen der Verknüpfungen vorbereiten");
    if (DontCopyFiles) return;
    const int count = LinkTargetTD->Count();
    for (int i = 0; i < count; ++i) {
        // 1. The step log and the pause.
        AddStepLine("Erstelle Verknüpfung " + LinkTargetTD->Strings(i));
        ItemCheck(i, count, 10);

        // 2. The shortcut file and what it points to.
        const std::string F = AppendFolder(ExpandRegString(LinkTargetTD->Strings(i)), int(LinkTargetTD->Numbers(i)));
        const std::string P = AppendFolder(ExpandRegString(LinkToNameTD->Strings(i)), int(LinkToNameTD->Numbers(i)));

        // 3. Its folder.
        const std::string folder = platform::ExtractFileDir(F);
        if (!folder.empty()) {
            TUninstallInfoWriter(UninstallStream()).Folder(folder);
            if (Debugging) {
                ShowMsg("Would create dir " + folder);
            } else {
                try {
                    MakeFolder(folder);
                } catch (const std::exception&) {
                    // MakeLink reports it.
                }
            }
        }

        // 4. Dry run.
        if (Debugging) {
            ShowMsg("Would make link to " + P + ", saved as " + F);
            continue;
        }

        // 5. The shortcut.
        if (Journal) Journal->FileBefore(F);
        TUninstallInfoWriter(UninstallStream()).File(F);
        try {
            MakeLink(P, F, ExpandRegString(LinkWorkDirHK->Strings(i)), LinkCommando->Strings(i),
                     ExpandRegString(LinkIcon->Strings(i)), int32_t(LinkIcon->Numbers(i)),
                     int32_t(LinkDescrSC->Numbers(i)), uint16_t(uint32_t(LinkWorkDirHK->Numbers(i)) & 0xFFFF),
                     LinkDescrSC->Strings(i));
        } catch (const std::exception& e) {
            // 6. Go on without it?
            if (ExtMessage(mtError, std::string(e.what()) + "\r\nTrotzdem fortfahren?", mbtYes | mbtNo, "Fehler") !=
                mbtYes)
                throw EStopRun{1};
        }
    }
    ProgressBar1->SetPosition(0);
}

}  // namespace qel
