// QELTools: where the family's files are (see QELTools_Locate.h).
#include "tools/QELTools_Locate.h"

#include <memory>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/SysUtils.h"
#include "tools/ExeAffix.h"
#include "tools/MultiLang.h"
#include "tools/QELTools_Folders.h"

namespace qel {

namespace {

// Windows paths of the file system calls must never raise here: a name that cannot be mapped
// simply does not exist.
bool FileThere(const std::string& path) {
    if (path.empty()) return false;
    try {
        return platform::FileExists(path);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string GetLibraryLocation(const std::string& libName, const std::string& extraDir) {
    // A name with a folder part is returned unchanged only when that file exists. Otherwise only
    // its bare name is searched, so "D:\libs\x.dll" that is missing is looked for as "x.dll" in
    // the folders below.
    if (!platform::ExtractFilePath(libName).empty() && FileThere(libName)) return libName;
    const std::string name = platform::ExtractFileName(libName);
    if (!name.empty()) {
        std::vector<std::string> folders;
        folders.push_back(platform::GetCurrentDir());
        if (!extraDir.empty()) folders.push_back(extraDir);
        folders.push_back(GetSystemDir());
        folders.push_back(GetWinDir());
        folders.push_back(GetTempDir());
        folders.push_back(GetOwnFilesDir());
        for (const std::string& dir : folders) {
            // Empty folder entries are skipped. extraDir is only added when given, but the
            // looked-up folders may also come back empty.
            if (dir.empty()) continue;
            const std::string candidate = BSA(dir) + name;
            if (FileThere(candidate)) return candidate;
        }
    }
    // Reached when the name has no file part or no folder holds it. The message (text 15051)
    // quotes libName as passed in, folder included.
    throw ELibraryNotFound(platform::Format(ml().GetString(15051), {libName}));
}

std::string GetFileLoc(const std::string& fileName, bool extract) {
    if (fileName.empty()) return {};
    // InstallPath is joined without adding a backslash, so this relies on it ending in one, as
    // SetInstallPath stores it.
    const std::string inInstallPath = InstallPath + fileName;
    // The configuration folder wins over the temporary folder. The ComponentsNotInstalled marker
    // is never used as a folder.
    if (InstallPath != ComponentsNotInstalled && FileThere(inInstallPath)) return inInstallPath;
    const std::string inTemp = BSA(GetTempDir()) + fileName;
    if (FileThere(inTemp)) return inTemp;
    // Extracted from the library's container "CommonQELTools.cf" into the temporary folder.
    if (extract && ExtractFromLibraryContainer(fileName, inTemp)) return inTemp;
    return {};
}

bool ExtractFromLibraryContainer(const std::string& name, const std::string& dest) {
    std::string container;
    try {
        // The container is searched like any library file (current, system, Windows, temporary,
        // own-files folder), with no extra folder.
        container = GetLibraryLocation("CommonQELTools.cf");
    } catch (const ELibraryNotFound&) {
        return false;
    }
    std::unique_ptr<TExeAffix> affix;
    try {
        // A constructor failure of this kind means there is no usable container, which is reported
        // as false rather than raised.
        affix = std::make_unique<TExeAffix>(nullptr, container, false);
    } catch (const EExeAffixException&) {
        return false;  // no container there (no file, no header)
    }
    try {
        if (!affix->AffixExists(name)) return false;
    } catch (const platform::Exception& e) {
        throw platform::Exception(ml().GetString(15052) + " (" + e.Message + ")");
    }
    // The reader is destroyed before SaveAffix works on the same container file.
    affix.reset();
    SaveAffix(container, name, dest);
    return true;
}

}  // namespace qel
