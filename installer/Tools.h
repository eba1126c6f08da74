// Tools of the installer: the package name derived from a package file name, the path
// placeholders and the package information reader that the manager uses to describe a package.
#pragma once
#include <cstdint>
#include <string>

#include "tools/QELTools_Versions.h"

namespace qel {

// ---- package name ------------------------------------------------------------------------------
// The package name is the key of every per-package record (registered package, backup folder,
// uninstall files). It comes from the package file's name:
//   PackageNameFromFileName: the name without its folder, its last two extensions removed (each
//   removal cuts at the last "." and drops the rest; a name without a dot stays), then normalised.
//   NormalizePackageName: a trailing ".pak.exe", then a trailing "_pak.exe", then a trailing
//   "_Update" are removed (each once, in this order); the shared library's own stub names
//   "PackedQELInstProgram.exe" and "PackedQELUpdate.exe" become "CommonQELTools".
// All comparisons ignore the case (ASCII), since Windows file names do; the suffixes are ASCII, so
// a cut never splits a character.
std::string PackageNameFromFileName(const std::string& fileName);
std::string NormalizePackageName(const std::string& name);
// ---- end of package name -----------------------------------------------------------------------

// ---- placeholders, prefix codes, root key names, package information ---------------------------
// Placeholder expansion: for each placeholder in the order %T% %IP% %UP% %WD% %SD% %TD% %DD% %MD%
// %GD% %L% %PD% %AD% %OD%, then the lower-case forms in the same order, the first occurrence (case
// matters) is replaced by the folder (upper case: with a trailing "\", lower case: without), and
// at most 1000 characters (not bytes) that follow it are kept. A later occurrence stays as
// written; a folder holding a placeholder of a later row is expanded again by that row. Folders:
// target folder, family installation and user-data paths (as given), Windows, system, temporary,
// desktop, start-menu, program-group folders, shortcut folder (as given), program-files,
// autostart and own-files folders. The system's folders are only looked up when used.
std::string ExpandRegString2(const std::string& text, const std::string& installPath, const std::string& udPath,
                             const std::string& linkDir, const std::string& targetDir);
// The prefix codes: 0 target folder, 1 installation path, 2 user-data path, 3 Windows, 4 system,
// 5 temporary folder, 6 the text unchanged, 7 desktop, 8 start menu, 9 program group, 10 shortcut
// folder, 11 program files, 12 autostart, 13 own files, each with a trailing "\" and the text
// behind it; any other code gives an empty text.
std::string AppendFolder(const std::string& targetDir, const std::string& installPath, const std::string& udPath,
                         const std::string& linkDir, const std::string& text, int code);
// "HKCR", "HKCU", "HKLM", "HKUS", "HKPD", "HKCC", "HKDD" for the root handles 0x80000000 to
// 0x80000006, "????" for anything else.
std::string RootKeyToStr(uint32_t rootKey);

// The package information record: what the package manager shows of a package file.
struct TPkgInfo {
    std::string Name;         // the derived package name, at most 255 characters
    std::string Description;  // the description lines, each followed by CR LF; at most 65,535 characters
    std::string Version;      // [Extended] PackageVersion, default "1.0.0.0", at most 255 characters
    int64_t ComplSize = 0;    // sum of the files' sizes ([FilesToCopy] FileSize0 ...)
    float ComprRate = 0;      // the header's compression rate
    bool ValidCRC = false;    // the mask's checksum matched
    uint32_t CRC = 0;         // the header's mask checksum
};

// Describes a package file without installing it. Returns the package name: the file name without
// folder and last two extensions, with a trailing ".pak.exe" and then "_Update" removed (the
// "_pak.exe" rule of the install run is not applied here) and the shared library's stub names
// mapped to "CommonQELTools"; when that is empty, the file name without its last two extensions.
// `minimalUpdateableVersion` is [Extended] MinimalUpdateableVersion (default 1.0.0.0, read
// without raising), `realPackageName` is [General] Name (default: the package name). A wrong
// checksum only shows in Info.ValidCRC. Raises for a missing or unreadable file and for a file
// that is no package (EPackageError). The mask passes through a temporary file (temporary folder
// + stamp + ".masktempfile_search.ini", created exclusively, always deleted again).
std::string ReadPackageInformation(const std::string& fileName, TPkgInfo& info, TFileVersion& minimalUpdateableVersion,
                                   std::string& realPackageName);
// ---- end of placeholders, prefix codes, root key names, package information ---------------------

}  // namespace qel
