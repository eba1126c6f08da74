// QELUninstaller: the companion uninstaller. Converts host-path arguments, prepares the prefix,
// shows its window, runs the message loop and ends with the uninstallation's status.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "uninstaller/CommandLineHelp.h"
#include "family/FamilyFiles.h"
#include "platform/Application.h"
#include "platform/CmdLine.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "skin/Controls.h"
#include "ui/FrontEndLoader.h"
#include "uninstaller/UninstallerWindow.h"

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "/?")) {
        std::fputs(qel::UninstallerHelpText(), stdout);
        return 0;
    }
    qel::UseFamilyFiles();
    try {
        // The prefix first: mapping host paths to Windows paths needs its drive links.
        platform::InitProgramArguments(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "QELUninstaller: %s\n", e.what());
        return 2;
    }

    qel::SetApplicationTitle("QEL Deinstallation");
    qel::LoadFrontEnd();

    int status = 2;
    try {
        new qel::TUninstForm(nullptr);
        qel::UninstForm->Show();
        platform::Application().Run();
        status = qel::UninstForm->ExitStatus;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "QELUninstaller: %s\n", e.what());
        status = 2;
    }
    delete qel::UninstForm;
    return status;
}
