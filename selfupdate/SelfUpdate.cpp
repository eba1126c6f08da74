// SelfUpdate: runs the package files named in a list file one after the other, each waited for;
// the installer hands it the shared library's own update, which cannot run while the installer
// has the library loaded. It carries its own copy of the library's code (linked statically), so it
// runs from any folder, also one without libCommonQELTools.so beside it.
//
// Choices made here:
// - Exit status: 0 every package ran and ended with 0; 1 none failed but an installer stopped on a
//   decision (its status 1); 2 a package could not be started or waited for, or its installer
//   failed (status 2 or any other), or the list file could not be read (an error box says so).
//   Without an argument there is nothing to do: status 0.
// - Empty lines of the list are no package and are skipped.
// - The error box goes through the family's message box; with a display it is shown as a desktop
//   box (DesktopBox.cpp), otherwise as the console prints boxes.
#include <cstdio>
#include <exception>
#include <string>

#include "family/FamilyFiles.h"
#include "platform/Classes.h"
#include "platform/CmdLine.h"
#include "platform/Application.h"
#include "platform/Process.h"
#include "platform/SysUtils.h"
#include "selfupdate/DesktopBox.h"
#include "tools/ExtMsg.h"

namespace {

void StartFailed(const std::string& line) {
    qel::ExtMessage(qel::mtError,
                    "Fehler beim Ausführen von " + line + "\r\nStarten Sie das Programm bitte manuell.",
                    qel::mbtOK, "Fehler");
}

// Runs one package and waits for it; its installer's exit code, or -1 when it could not be run.
int RunPackage(const std::string& line) {
    platform::HPROCESS p = platform::CreateProcess("\"" + line + "\"", platform::SW_SHOW);
    if (!p) return -1;
    for (;;) {
        const uint32_t w = platform::WaitForSingleObject(p, 100);
        if (w == platform::WAIT_OBJECT_0) break;
        if (w != platform::WAIT_TIMEOUT) return -1;
    }
    uint32_t code = 0;
    if (!platform::GetExitCodeProcess(p, code)) return -1;
    return int(code);
}

}  // namespace

int main(int argc, char** argv) {
    qel::UseFamilyFiles();
    try {
        // The prefix first: mapping host paths to Windows paths needs its drive links.
        platform::InitProgramArguments(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "SelfUpdate: %s\n", e.what());
        return 2;
    }
    qel::SetApplicationTitle("SelfUpdate");
    selfupdate::UseDesktopBoxes();

    // 1.
    const std::string listFile = platform::ParamStr(1);
    if (platform::ParamCount() < 1 || listFile.empty()) return 0;

    // 2.-5.
    platform::TStringList lines;
    try {
        lines.LoadFromFile(listFile);
    } catch (const std::exception& e) {
        qel::ExtMessage(qel::mtError, e.what(), qel::mbtOK, "Fehler");
        return 2;
    }
    int status = 0;
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string line = lines[i];
        if (platform::Trim(line).empty()) continue;
        const int code = RunPackage(line);
        if (code < 0) {
            StartFailed(line);
            status = 2;
        } else if (code == 1) {
            if (status == 0) status = 1;
        } else if (code != 0) {
            status = 2;
        }
    }
    return status;
}
