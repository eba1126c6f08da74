// QELTools: folders of the system and the user, trailing separators, file sizes and names, the
// configuration folders of the component family (InstallPath, UDPath) and family registration.
//
// Choices made here:
// - InstallPath and UDPath always end with "\" once they name a folder (they are glued to file
//   names everywhere: GetFileLoc, the automatic message log, language files).
// - The component installation (InstallQELComponents) creates <program files>\QEL\ and writes the
//   files CorrectQELInstallation checks for: the two marker files, the two empty "DontShow" lists,
//   the six message animations the library carries, and a link "QELUninstaller.exe" to the
//   uninstaller in the Windows folder when that exists. Existing files are kept.
// - FileGetSize gives -1 for anything that cannot be opened as a file (a folder, a bad name); a
//   file of 2 GB or more gives 2147483647.
// - FileSizeToStr of a negative size uses the "below 1 KB" column with the negative number.
// - SetArray counts bytes of the array and never cuts a character in two.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/SysUtils.h"

namespace platform {
class TComponent;
}

namespace qel {

// Placeholder of InstallPath and UDPath while the folder is not known.
inline constexpr const char* ComponentsNotInstalled = "<components not installed>";

// The component family's configuration folder and the user-defined configuration folder.
extern std::string InstallPath;
extern std::string UDPath;

// Shown as short error texts (registry "ShowShortErrorMsgs", default true).
extern bool ShowShortErrorMsgs;
// Forced exception handling (registry "ForceExceptionHandling", default false).
extern bool ForceExceptionHandling;

// The path-change hook: called whenever it is set, and after every change of InstallPath or
// UDPath made by ReadInstallPathFromReg, SearchForInstallPath and SearchForUDPath.
using TPathChangeHook = std::function<void()>;
void SetPathChangeHook(TPathChangeHook hook);
const TPathChangeHook& GetPathChangeHook();
void CallPathChangeHook();

enum TSizeForm { sfNormal, sfShort, sfLong, sfFixed, sfFloat };
enum TConvertType { ctDefault, ctUnqiue, ctSimpleIgnore, ctMP3Default };

// --- special folders (Windows paths without trailing "\", empty on failure; GetTempDir with it)
std::string GetWinDir();
std::string GetSystemDir();
std::string GetTempDir();
std::string GetDesktopDir();
std::string GetStartMenuDir();
std::string GetProgramGroupDir();
std::string GetAutostartDir();
std::string GetOwnFilesDir();
std::string GetCommonDesktopDir();
std::string GetCommonStartMenuDir();
std::string GetCommonProgramGroupDir();
std::string GetCommonAutostartDir();
// Any shell folder by its number (platform::CSIDL_... in platform/ShellFolders.h).
std::string GetSpecialDir(int csidl);
// HKLM\Software\Microsoft\Windows\CurrentVersion "ProgramFilesDir", else "ProgramFilesPath".
std::string GetProgramFilesDir();

// --- trailing separators
std::string BSA(const std::string& s);  // appends "\" unless present; empty stays empty
std::string BSN(const std::string& s);  // removes one trailing "\"
std::string BSD(const std::string& s);  // like BSN from 4 characters on, else ensures one "\"
std::string BSAUnix(const std::string& s);
std::string BSNUnix(const std::string& s);
std::string BSDUnix(const std::string& s);

// --- files
// Size of the file, -1 when it cannot be opened for reading.
int32_t FileGetSize(const std::string& fileName);
// The path with every existing component written as the file system has it.
std::string ShortToLongName(const std::string& path);

// 1 web pages, 2 scripts, 3 images, 4 media, 0 anything else (by extension).
int GetSpecialFileType(const std::string& fileName);
// The text reversed character by character.
std::string SwapStr(const std::string& s);
// Copies S into Dest (which holds size + 1 bytes): at most `size` bytes of whole characters,
// then a NUL.
void SetArray(char* dest, size_t size, const std::string& s);

// --- names and sizes
std::string MakeValidFileName(const std::string& name, TConvertType convertType = ctDefault);
// `canvas` only matters for sfFixed: with one, the unit names are left out.
std::string FileSizeToStr(int64_t size, TSizeForm form = sfNormal, const void* canvas = nullptr);
std::string SizeToStr(int32_t size);

// --- configuration folders
// All files of a complete component installation exist in InstallPath.
bool CorrectQELInstallation();
// Reads (once per process) the settings, InstallPath and UDPath from the registry, installs the
// components where needed and records the result.
void ReadInstallPathFromReg();
// InstallPath := <program files>\QEL\ after installing the components there.
std::string SearchForInstallPath();
std::string SearchForUDPath();
// Creates InstallPath and writes the component files that are missing in it.
void InstallQELComponents();
// Lets ReadInstallPathFromReg run again in this process (tests, the family's set-up tools).
void ResetInstallPathState();

// --- family registration
// Records a family program (empty: the running program) under
// HKLM\Software\QEL\RegisteredApplications and counts its starts.
void RegisterApplication(const std::string& exeName = "");

// --- folder picker and self-update of a family program (QELTools_SelectDir.cpp,
//     QELTools_AutoUpdate.cpp)
// A modal folder picker (drive selector and folder tree) opened on `dir` when that is an existing
// folder; OK puts the chosen folder (without trailing "\", except for a drive root) into `dir`
// and returns true; Abbrechen returns false and leaves `dir` alone.
bool SelectDirectoryEx(std::string& dir, platform::TComponent* owner = nullptr, const std::string& caption = "");
// Starts the installer (HKLM\Software\QEL "InstallerFileName", else "QELInstaller.exe", else the
// copy in the library's container) through the shell with "/Update:" + the program's file name
// without extension + ".pak.exe" and "/ForceComplSearch". Raises platform::Exception with text
// 15064 when no installer is found, 15065 when it cannot be started; true otherwise.
bool AutoUpdate(const std::string& appName);

// The file names of the message animations the library carries.
inline constexpr const char* MessageAnimationNames[6] = {"CnfMsg.avi", "ErrMsg.avi", "FndMsg.avi",
                                                         "InfMsg.avi", "QstMsg.avi", "WrnMsg.avi"};
// The bytes of one message animation (by its file name, without regard to case); empty when the
// library carries none of that name.
std::string GetMessageAnimation(const std::string& name);

}  // namespace qel
