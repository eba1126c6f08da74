// QELTools: AutoUpdate, with which a program of the family asks the installer for its own update.
//
// Choices made here:
// - The "/Update:" parameter is quoted when the package name holds a blank, so the installer
//   receives the whole name as the switch's value (unquoted, the rest would arrive as a package
//   file to install).
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SysUtils.h"
#include "platform/TRegistry.h"
#include "tools/MultiLang.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_Locate.h"

namespace qel {

namespace {

// HKLM\Software\QEL "InstallerFileName" when it is there (read without creating anything).
std::string RegisteredInstaller() {
    try {
        platform::TRegistry reg;
        reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
        if (reg.OpenKeyReadOnly("\\Software\\QEL") && reg.ValueExists("InstallerFileName"))
            return reg.ReadString("InstallerFileName");
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

bool AutoUpdate(const std::string& appName) {
    const std::string package = platform::ChangeFileExt(platform::ExtractFileName(appName), "") + ".pak.exe";
    std::string installer = RegisteredInstaller();
    if (installer.empty()) installer = "QELInstaller.exe";
    if (!platform::FileExists(installer)) installer = GetFileLoc(platform::ExtractFileName(installer), true);
    if (installer.empty() || !platform::FileExists(installer)) throw platform::Exception(ml().GetString(15064));
    const std::string params = platform::QuoteArgument("/Update:" + package) + " /ForceComplSearch";
    if (platform::ShellExecute("", installer, params, "", platform::SW_SHOWNORMAL) <= 32)
        throw platform::Exception(ml().GetString(15065));
    return true;
}

}  // namespace qel
