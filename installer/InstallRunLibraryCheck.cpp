// TForm1, the shared-library check of the install run: the package's expected library version
// against the installed one, and the update of the library by a second installer process that
// the run waits for.
//
// Choices made here:
// - A stop asked by the check has the status 1 (the user, or the switch cou, declined), or 2 when
//   the update process could not be started or waited for (QELStopStatus tells InstallNow).
// - The program started is the running program's own path as a Windows path (ParamStr(0)).
// - An update round that leaves the installed library's version as it was starts no further round
//   on its own: with the switch you (nobody decides) the run stops with an error box naming both
//   versions and status 2, since every further round would end the same way; without it the
//   question comes again, so a person decides each round.
// - The error boxes follow ShowErrors like every error box of the install run.
#include <string>

#include "installer/InstallerWindow.h"
#include "platform/Application.h"
#include "platform/CmdLine.h"
#include "platform/Process.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

namespace {

// How a library that was not found is named in the texts.
constexpr const char* NoLibraryText = "1.3.0.12 oder kleiner";

std::string InstalledText(const TFileVersion& installed) {
    const std::string text = IntToFileVersion(installed);
    return text.empty() ? NoLibraryText : text;
}

}  // namespace

bool TForm1::CheckForCorrectQELVersion(bool closeOnAbort) {
    // 1. The switch overrides the mask's value, for the rest of the run too.
    if (pd) ExpectedQELVersion = pd->GetSwitch("ExpectedQELVersion", ExpectedQELVersion);
    QELStopStatus = 1;
    bool updated = false;    // an update round has ended
    TFileVersion before{};  // the installed version before that round
    while (true) {
        // 2. Expected against installed.
        const TFileVersion expected = FileVersionToInt(ExpectedQELVersion, false);
        const TFileVersion installed = GetQELVersion();
        if (CompareFileVersions(expected, installed) <= 0) return false;
        if (updated && CompareFileVersions(installed, before) == 0 && pd && pd->IsSwitch("you")) {
            if (ShowErrors)
                ErrMessage("Das Update der QEL-Komponenten hat die installierte Version nicht geändert. Dieses Package "
                           "benötigt die QEL-Komponenten in der Version " +
                           ExpectedQELVersion + " oder höher, installiert ist weiterhin die Version " +
                           InstalledText(installed) +
                           ". Updaten Sie die Komponenten manuell, indem Sie den Installer starten und damit das "
                           "Internet, das Netzwerk oder den lokalen Rechner durchsuchen lassen.");
            QELStopStatus = 2;
            if (AutoClose && closeOnAbort) Close();
            return true;
        }
        before = installed;
        // 3. The offer.
        switch (MustUpdateQELVersion(ExpectedQELVersion, IntToFileVersion(installed))) {
            case resUpdated: updated = true; continue;  // checked again with the library now installed
            case resNotUpdated: return false;
            case resAborted:
                if (AutoClose && closeOnAbort) Close();
                return true;
        }
    }
}

TMUQELVResult TForm1::MustUpdateQELVersion(const std::string& expectedVersion, const std::string& installedVersion) {
    // 1. Pre-answers.
    if (pd && pd->IsSwitch("nou")) return resNotUpdated;
    if (pd && pd->IsSwitch("cou")) return resAborted;

    // 2. No library found.
    const std::string installed = installedVersion.empty() ? NoLibraryText : installedVersion;

    // 3. The question.
    if (!(pd && pd->IsSwitch("you"))) {
        const TMsgButtons answer = ExtMessage(
            mtInformation,
            "Dieses Package benötigt die QEL-Komponenten in der Version " + expectedVersion +
                " oder höher, um korrekt funktionieren zu können. Momentan ist allerdings lediglich die Version " +
                installed + " installiert. Es wird dringend empfohlen, die QEL Komponenten nun upzudaten." + "\r\n" +
                "Soll das Update nun durchgeführt werden?",
            mbtYes | mbtNo | mbtCancel, "QEL-Komponenten Update erforderlich");
        if (answer == mbtNo) return resNotUpdated;
        if (answer != mbtYes) return resAborted;
    }

    const std::string failedText =
        "Das QEL-Komponenten-Update konnte nicht gestartet werden. Updaten Sie die Komponenten manuell, indem Sie den "
        "Installer starten und damit das Internet, das Netzwerk oder den lokalen Rechner durchsuchen lassen.";

    // 4. The update search of a second installer process.
    Hide();
    const std::string commandLine =
        "\"" + platform::ParamStr(0) + "\" /NoVCLCheck /Update:" + "CommonQELTools";
    platform::HPROCESS process = platform::CreateProcess(commandLine, platform::SW_SHOWNORMAL);

    // 5. It could not be started.
    if (!process) {
        Show();
        if (ShowErrors && !(pd && pd->IsSwitch("aou1"))) ErrMessage(failedText);
        QELStopStatus = 2;
        return resAborted;
    }

    // 6. Waiting for it in steps of 100 ms, with the window's messages processed in between.
    const std::string savedActivity = Label1->Caption();
    Label1->SetCaption("Warten, bis das Updaten der QEL-Komponenten abgeschlossen ist...");
    auto& app = platform::Application();
    while (true) {
        const uint32_t r = platform::WaitForSingleObject(process, 100);
        if (r == platform::WAIT_OBJECT_0) {
            Show();
            Label1->SetCaption(savedActivity);
            return resUpdated;
        }
        if (r != platform::WAIT_TIMEOUT) {
            Show();
            if (ShowErrors && !(pd && pd->IsSwitch("aou2"))) ErrMessage(failedText);
            Label1->SetCaption(savedActivity);
            QELStopStatus = 2;
            return resAborted;
        }
        app.ProcessMessages();
        while (Pause && !WillClose && !app.Terminated()) app.HandleMessage(50);
        // The window stays hidden when it is closing.
        if (WillClose || app.Terminated()) return resAborted;
    }
}

}  // namespace qel
