// The install run's path placeholders and prefix codes (see Placeholders.h), and the installer
// window's shorthands for them with the package's current folders (the window's TargetDir and
// LinkDir, the family's InstallPath and UDPath).
#include "installer/Placeholders.h"

#include <functional>
#include <string_view>

#include "installer/InstallerWindow.h"
#include "platform/Text.h"
#include "tools/QELTools.h"

namespace qel {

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

// ---- the installer window's folders ----------------------------------------------------------

std::string TForm1::ExpandRegString(const std::string& text) const {
    return ExpandRegString2(text, InstallPath, UDPath, LinkDir, TargetDir);
}

std::string TForm1::AppendFolder(const std::string& text, int code) const {
    return qel::AppendFolder(TargetDir, InstallPath, UDPath, LinkDir, text, code);
}

}  // namespace qel
