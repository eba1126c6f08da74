// The last steps of the install run: the uninstall entry and information file, the registered
// package record, and the end of the run (text file, program to start, final message).
#pragma once
#include <string>

namespace qel {

class TForm1;

// "Deinstallationsroutine registrieren" and "Deinstallationsdaten schreiben" (only with
// UnInstallPossible; otherwise the collected uninstall information is discarded).
void RegisterUninstaller(TForm1& f);
// "Programm registrieren": the record below HKLM\Software\QEL\RegisteredPackages.
void RegisterPackage(TForm1& f);
// "Installation abschließen": clean-up, text file, program to start, final message, AutoClose.
void FinishInstallation(TForm1& f);

// The steps 23 to 26 in their order.
void RegisterAndFinish(TForm1& f);

// Splits the mask's FileNameForExecution into program and parameters: a leading double-quoted part
// (two double quotes inside stand for one) is the program; else the text before the first blank.
void SplitProgramAndParameters(const std::string& text, std::string& program, std::string& parameters);

// The uninstall list's key below HKEY_LOCAL_MACHINE.
inline constexpr const char* UninstallListKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace qel
