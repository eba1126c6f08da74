// QELInstaller: the installer program. Converts host-path arguments, prepares the prefix, creates
// the windows in their order, runs the message loop and ends with the run's status.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "installer/CommandLineHelp.h"
#include "family/FamilyFiles.h"
#include "installer/InstallerWindow.h"
#include "installer/TargetFolderDialog.h"
#include "installer/NewFolderDialog.h"
#include "installer/ShortcutFolderDialog.h"
#include "installer/FinalNoteWindow.h"
#include "installer/VersionDialog.h"
#include "manager/DownloadWindow.h"
#include "manager/UpdatePlanDialog.h"
#include "manager/ManagerWindow.h"
#include "manager/SearchDialog.h"
#include "platform/Application.h"
#include "platform/CmdLine.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "skin/Controls.h"
#include "ui/FrontEndLoader.h"

int main(int argc, char** argv) {
    if (qel::AsksForHelp(argc, argv)) {
        std::fputs(qel::InstallerHelpText(), stdout);
        return 0;
    }
    qel::UseFamilyFiles();
    try {
        // The prefix first: mapping host paths to Windows paths needs its drive links.
        platform::InitProgramArguments(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "QELInstaller: %s\n", e.what());
        return 2;
    }

    qel::SetApplicationTitle("QEL Installer");
    // The Qt front-end when a display and the plug-in are there; else the console stays.
    qel::LoadFrontEnd();

    int status = 2;
    try {
        // The windows in their order; the first is the main window, whose closing ends the loop.
        new qel::TForm1(nullptr);
        new qel::TForm8(nullptr);
        new qel::TForm3(nullptr);
        new qel::TForm4(nullptr);
        new qel::TForm5(nullptr);
        new qel::TForm6(nullptr);
        new qel::TForm7(nullptr);
        new qel::TForm16(nullptr);
        new qel::TForm9(nullptr);
        new qel::TForm10(nullptr);
        qel::Form1->Show();
        platform::Application().Run();
        status = qel::Form1->ExitStatus;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "QELInstaller: %s\n", e.what());
        status = 2;
    }

    // The windows go in the reverse order of their creation.
    delete qel::Form10;
    delete qel::Form9;
    delete qel::Form16;
    delete qel::Form7;
    delete qel::Form6;
    delete qel::Form5;
    delete qel::Form4;
    delete qel::Form3;
    delete qel::Form8;
    delete qel::Form1;
    return status;
}
