// The package manager's records: where a package was found (TLocation), an installed package
// (TInstPackage) and a package file found by a search (TAvailPackage), and the rule that tells an
// update package from a full package.
#pragma once
#include <cstdint>
#include <string>

#include "family/PackageInfo.h"
#include "tools/QELTools_Versions.h"

namespace qel {

// The kind of place a package was found; also the image index of its source icon.
enum TLocation : uint8_t { lcLocal = 0, lcNetwork = 1, lcFTP = 2, lcWWW = 3 };

// One installed package: a row of the installed list.
struct TInstPackage {
    std::string Name;        // package name (its registry key), at most 255 characters
    std::string TargetPath;  // installation folder, at most 255 characters
    TFileVersion Version;    // installed version
    int32_t LVIndex = 0;     // its row in the installed list
    TFileVersion UpdateTo;   // highest version found for it so far (zero: none)
    std::string RealName;    // display name, at most 255 characters
};
using PInstPackage = TInstPackage*;

// One package file found by a search.
struct TAvailPackage {
    TPkgInfo pki;                 // Name, Description, Version, ComplSize, ComprRate, ValidCRC, CRC
    TLocation Location = lcLocal;
    std::string DirOrURL;         // folder (with "\"), FTP server or web address, at most 255 characters
    std::string FileName;         // the package file's name, at most 255 characters
    TFileVersion MinPreVersion;   // update package: lowest installed version it updates (zero: any)
    int32_t LVIndex = 0;          // its row in the found list
    std::string RealName;         // display name, at most 255 characters
    std::string UserName;         // FTP log-in (lcFTP only)
    std::string Password;
    int32_t Port = 0;
};
using PAvailPackage = TAvailPackage*;

// True for an update package: the file name without its last two extensions ends in "_Update",
// or the name is "PackedQELUpdate.exe" (both without regard to ASCII case).
bool IsUpdatePackageFile(const std::string& fileName);

// The texts are kept within the widths of their fields: at most `count` characters.
std::string ShortText(const std::string& s, size_t count = 255);

}  // namespace qel
