// TForm8, the package manager window: the window, the online help and the automatic-update entry.
//
// Choices made here:
// - The help pages written into the temporary folder replace what is there on every call, so an
//   older or damaged copy (from an earlier version, or a half-written file) never stays.
#include "manager/ManagerWindow.h"

#include "family/ParamDismantler.h"
#include "platform/CmdLine.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SysUtils.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

TForm8* Form8 = nullptr;

TForm8::TForm8(TComponent* owner) : TGlobalForm(owner, "Form8") {
    SetCaption("QEL Package-Manager");
    BorderStyle = bsSingle;
    Position = poScreenCenter;
    KeyPreview = true;
    SetClientSize(596, 440 - 65);

    SpeedButton8 = Place<TSpeedButton>(this, "SpeedButton8", {8, 344, 100, 25}, "Hilfe",
                                       [this](TObject* s) { SpeedButton8Click(s); });

    SpeedButton2 = Place<TSpeedButton>(this, "SpeedButton2", {468, 344, 120, 25}, "Fenster schließen",
                                       [this](TObject* s) { SpeedButton2Click(s); });

    Created();
}

void TForm8::SpeedButton2Click(TObject*) { Close(); }
void TForm8::SpeedButton8Click(TObject*) { ShowHelp(); }

void TForm8::SearchForUpdates(TParamDismantler* params, const std::string&) {
    // The window is not shown when the command line asks so.
    if (params && params->IsSwitch("DontShowAPWindow")) return;
    ShowModal();
}

void TForm8::UpdatePackageList() {}

void TForm8::ShowHelp() {
    LastHelpPage.clear();
    const std::string page = "QELInstaller.htm";
    // 1. Installed help pages.
    std::vector<std::string> places;
    std::string own = platform::ExtractFilePath(platform::ParamStr(0));
    if (!own.empty()) {
        places.push_back(own);
        for (const char* sub : {"Online-Help\\", "Online-Hilfe\\", "Help\\", "Hilfe\\"}) places.push_back(own + sub);
    }
    if (!InstallPath.empty() && InstallPath != ComponentsNotInstalled) {
        places.push_back(BSA(InstallPath) + "Online-Help\\");
        places.push_back(BSA(InstallPath) + "Online-Hilfe\\");
    }
    std::string start;
    for (const std::string& place : places)
        if (platform::FileExists(place + page)) {
            start = place + page;
            break;
        }
    // 2. The packed set, written into the temporary folder.
    if (start.empty()) {
        std::string temp = BSA(GetTempDir());
        for (int i = 0; i < PackedHelpFileCount; ++i) {
            const TPackedHelpFile& f = PackedHelpFiles[i];
            try {
                SaveCompFile(f.Data, f.Size - 1, temp + f.Name, true);
            } catch (const std::exception&) {
                // A picture that could not be written goes unnoticed; only the start page counts.
            }
        }
        if (platform::FileExists(temp + page)) {
            start = temp + page;
        } else {
            ErrMessage(std::string("Die Online-Hilfe konnte nicht dekomprimiert werden. Sie kann allerdings auch online "
                                   "unter der Webpage ") +
                       HelpWebAddress + " direkt angesehen werden.");
            return;
        }
    }
    // 3. Opened by the shell; the outcome is not looked at.
    LastHelpPage = start;
    platform::ShellExecute("", start, "", "", platform::SW_SHOW);
}

}  // namespace qel
