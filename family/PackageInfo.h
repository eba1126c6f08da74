// The family's package descriptions: the package name derived from a package file name, and
// the package information reader that the manager and `qel info` use to describe a package file
// without installing it.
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

// ---- package information -------------------------------------------------------------------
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
// checksum only shows in Info.ValidCRC, and a mask is described whatever bytes it holds. Raises
// for a missing or unreadable file and for a file whose positions and sizes make no package
// (EPackageError). The mask passes through a temporary file (temporary folder
// + stamp + ".masktempfile_search.ini", created exclusively, always deleted again).
std::string ReadPackageInformation(const std::string& fileName, TPkgInfo& info, TFileVersion& minimalUpdateableVersion,
                                   std::string& realPackageName);
// ---- end of package information ------------------------------------------------------------

}  // namespace qel
