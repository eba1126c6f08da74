// Tools of the installer: package names from package file names, path placeholders and prefix
// codes, and the package information reader (see Tools.h).
#include "family/PackageInfo.h"

#include <algorithm>
#include <string_view>

#include "family/PackageFormat.h"
#include "platform/Classes.h"
#include "platform/FileSystem.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tools/QELTools.h"

namespace qel {

// ---- package name ------------------------------------------------------------------------------

namespace {

// Cuts at the last "." (the dot and what follows go); a name without a dot stays.
std::string WithoutLastExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Removes `suffix` from the end of `name` when it ends with it (ASCII case ignored).
bool CutSuffix(std::string& name, std::string_view suffix) {
    if (name.size() < suffix.size() || !platform::EndsText(suffix, name)) return false;
    name.resize(name.size() - suffix.size());
    return true;
}

}  // namespace

std::string NormalizePackageName(const std::string& name) {
    std::string n = name;
    CutSuffix(n, ".pak.exe");
    CutSuffix(n, "_pak.exe");
    CutSuffix(n, "_Update");
    if (platform::SameText(n, "PackedQELInstProgram.exe") || platform::SameText(n, "PackedQELUpdate.exe"))
        n = "CommonQELTools";
    return n;
}

std::string PackageNameFromFileName(const std::string& fileName) {
    // Without its folder; a host path's "/" separates as well.
    size_t sep = fileName.find_last_of("\\/:");
    std::string n = sep == std::string::npos ? fileName : fileName.substr(sep + 1);
    n = WithoutLastExtension(WithoutLastExtension(n));
    return NormalizePackageName(n);
}

// ---- end of package name -----------------------------------------------------------------------

// ---- package information -------------------------------------------------------------------

namespace {

// The package information reader's name rule: the install run's normalisation without its
// "_pak.exe" step.
std::string InfoPackageName(const std::string& fileName) {
    size_t sep = fileName.find_last_of("\\/:");
    std::string n = sep == std::string::npos ? fileName : fileName.substr(sep + 1);
    n = WithoutLastExtension(WithoutLastExtension(n));
    std::string bare = n;
    CutSuffix(n, ".pak.exe");
    CutSuffix(n, "_Update");
    if (platform::SameText(n, "PackedQELInstProgram.exe") || platform::SameText(n, "PackedQELUpdate.exe"))
        n = "CommonQELTools";
    return n.empty() ? bare : n;
}

// Deletes the temporary mask file however the reader ends.
struct TTempFileGuard {
    std::string name;
    ~TTempFileGuard() {
        if (!name.empty()) platform::DeleteFile(name);
    }
};

}  // namespace

std::string ReadPackageInformation(const std::string& fileName, TPkgInfo& info, TFileVersion& minimalUpdateableVersion,
                                   std::string& realPackageName) {
    info = TPkgInfo{};
    // 1. Header and mask; the checksum is only reported.
    platform::TFileStream f(fileName, platform::fmOpenRead | platform::fmShareDenyWrite);
    TPackageHeader h = ReadPackageHeader(f);
    info.CRC = h.MaskCRC;
    info.ComprRate = h.ComprRate;
    std::string mask = ReadPackageMask(f, h);
    info.ValidCRC = CRC32(mask.data(), uint32_t(mask.size())) == info.CRC;

    // 2. Through a temporary file into an INI object.
    TTempFileGuard temp;
    temp.name = CreateStampedTempFile(BSA(GetTempDir()), CurrentStampText(), ".masktempfile_search.ini", mask);
    const platform::TMemIniFile m(temp.name);

    // 3. The names.
    std::string name = InfoPackageName(fileName);
    info.Name = platform::Utf8Left(name, 255);
    realPackageName = m.ReadString("General", "Name", name);

    // 4. The description: n lines, each followed by CR LF, at most 65,535 characters. Each line
    //    adds at least two characters, so lines past the 32,768th cannot show.
    const int32_t lines = std::min<int32_t>(m.ReadInteger("General", "Description-Lines", 0), 32768);
    std::string description;
    size_t chars = 0;
    for (int32_t i = 0; i < lines && chars < 65535; ++i) {
        std::string line = m.ReadString("General", "Description" + std::to_string(i), "") + "\r\n";
        chars += platform::Utf8Length(line);
        description += line;
    }
    info.Description = platform::Utf8Left(description, 65535);

    // 5. The size after installation.
    info.ComplSize = SumNumbered(m, "FilesToCopy", "FileSize", m.ReadInteger("FilesToCopy", "Count", 0));

    // 6. The versions.
    info.Version = platform::Utf8Left(m.ReadString("Extended", "PackageVersion", "1.0.0.0"), 255);
    minimalUpdateableVersion = StrToFileVer(m.ReadString("Extended", "MinimalUpdateableVersion", "1.0.0.0"), false);
    return name;
}

// ---- end of package information ------------------------------------------------------------

}  // namespace qel
