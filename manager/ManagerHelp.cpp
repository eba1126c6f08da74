// TForm8's online help: the installed help pages, else the packed set the program carries.
//
// Choices made here:
// - The help pages written into the temporary folder replace what is there on every call, so an
//   older or damaged copy (from an earlier version, or a half-written file) never stays.
#include "manager/ManagerWindow.h"
#include "platform/CmdLine.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SysUtils.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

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
