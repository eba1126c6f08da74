// Tools of the installer: package names from package file names, path placeholders and prefix
// codes, and the package information reader (see Tools.h).
#include "installer/Tools.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "installer/PackageFormat.h"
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

// ---- placeholders, prefix codes, root key names, package information ---------------------------

namespace {

// The folders the placeholders and prefix codes name, in the placeholder table's order.
enum TFolder { fdTarget, fdInstall, fdUserData, fdWindows, fdSystem, fdTemp, fdDesktop, fdStartMenu,
               fdProgramGroup, fdLink, fdProgramFiles, fdAutostart, fdOwnFiles, fdCount };

struct TPlaceholder {
    const char* upper;
    const char* lower;
};
constexpr TPlaceholder Placeholders[fdCount] = {
    {"%T%", "%t%"},   {"%IP%", "%ip%"}, {"%UP%", "%up%"}, {"%WD%", "%wd%"}, {"%SD%", "%sd%"},
    {"%TD%", "%td%"}, {"%DD%", "%dd%"}, {"%MD%", "%md%"}, {"%GD%", "%gd%"}, {"%L%", "%l%"},
    {"%PD%", "%pd%"}, {"%AD%", "%ad%"}, {"%OD%", "%od%"},
};

// The folders of one expansion: the four given ones and the system's, looked up on first use.
class TFolders {
public:
    TFolders(const std::string& targetDir, const std::string& installPath, const std::string& udPath,
             const std::string& linkDir) {
        FValue[fdTarget] = targetDir;
        FValue[fdInstall] = installPath;
        FValue[fdUserData] = udPath;
        FValue[fdLink] = linkDir;
        FKnown[fdTarget] = FKnown[fdInstall] = FKnown[fdUserData] = FKnown[fdLink] = true;
    }
    const std::string& Get(TFolder f) {
        if (!FKnown[f]) {
            switch (f) {
                case fdWindows: FValue[f] = GetWinDir(); break;
                case fdSystem: FValue[f] = GetSystemDir(); break;
                case fdTemp: FValue[f] = GetTempDir(); break;
                case fdDesktop: FValue[f] = GetDesktopDir(); break;
                case fdStartMenu: FValue[f] = GetStartMenuDir(); break;
                case fdProgramGroup: FValue[f] = GetProgramGroupDir(); break;
                case fdProgramFiles: FValue[f] = GetProgramFilesDir(); break;
                case fdAutostart: FValue[f] = GetAutostartDir(); break;
                case fdOwnFiles: FValue[f] = GetOwnFilesDir(); break;
                default: break;
            }
            FKnown[f] = true;
        }
        return FValue[f];
    }

private:
    std::string FValue[fdCount];
    bool FKnown[fdCount] = {};
};

// Replaces the first occurrence of `placeholder` by `folder`, keeping at most 1000 characters of
// what follows it.
void ReplaceFirst(std::string& text, std::string_view placeholder, const std::function<std::string()>& folder) {
    size_t at = text.find(placeholder);
    if (at == std::string::npos) return;
    std::string rest = platform::Utf8Left(std::string_view(text).substr(at + placeholder.size()), 1000);
    text = text.substr(0, at) + folder() + rest;
}

}  // namespace

std::string ExpandRegString2(const std::string& text, const std::string& installPath, const std::string& udPath,
                             const std::string& linkDir, const std::string& targetDir) {
    TFolders folders(targetDir, installPath, udPath, linkDir);
    std::string s = text;
    for (int f = 0; f < fdCount; ++f)
        ReplaceFirst(s, Placeholders[f].upper, [&] { return BSA(folders.Get(TFolder(f))); });
    for (int f = 0; f < fdCount; ++f)
        ReplaceFirst(s, Placeholders[f].lower, [&] { return BSN(folders.Get(TFolder(f))); });
    return s;
}

std::string AppendFolder(const std::string& targetDir, const std::string& installPath, const std::string& udPath,
                         const std::string& linkDir, const std::string& text, int code) {
    // Code -> folder; code 6 is the text itself.
    static constexpr int CodeFolder[14] = {fdTarget,  fdInstall,      fdUserData,     fdWindows,   fdSystem,
                                           fdTemp,    -1,             fdDesktop,      fdStartMenu, fdProgramGroup,
                                           fdLink,    fdProgramFiles, fdAutostart,    fdOwnFiles};
    if (code < 0 || code > 13) return {};
    if (CodeFolder[code] < 0) return text;
    TFolders folders(targetDir, installPath, udPath, linkDir);
    return BSA(folders.Get(TFolder(CodeFolder[code]))) + text;
}

std::string RootKeyToStr(uint32_t rootKey) {
    static constexpr const char* Names[7] = {"HKCR", "HKCU", "HKLM", "HKUS", "HKPD", "HKCC", "HKDD"};
    if (rootKey >= 0x80000000u && rootKey <= 0x80000006u) return Names[rootKey - 0x80000000u];
    return "????";
}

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
    CheckMaskIsText(mask);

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

// ---- end of placeholders, prefix codes, root key names, package information ---------------------

}  // namespace qel
