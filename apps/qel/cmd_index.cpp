// `qel index FOLDER [-o FILE]`: writes the package index file ("Packages.info") for the package
// files in FOLDER and its subfolders, as a server operator publishes packages: one section per
// package with Name, RealPackageName, FileName (relative to the index file's folder, with "/"),
// Version, MinPreVersion (update packages), Size, CompressionRate (without a decimal separator, so
// every reader reads it), CRC in hexadecimal and the description lines, in Windows-1252. FILE
// defaults to FOLDER/Packages.info. Packages that cannot be read completely are left out and named
// on standard error; the status is then 2 (the index of the others is written). Status 0 when every
// package went in.
#include <cstdio>
#include <string>
#include <vector>

#include "apps/qel/Commands.h"
#include "apps/qel/ManagerLists.h"
#include "manager/PackageInfoFile.h"
#include "platform/FileSystem.h"
#include "platform/Prefix.h"
#include "tools/QELTools.h"

namespace {

int IndexCommand(const std::vector<std::string>& args) {
    std::string folder, out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size() && out.empty()) out = args[++i];
        else if (folder.empty() && !args[i].empty() && args[i][0] != '-') folder = args[i];
        else folder.clear(), out = "-";
    }
    if (folder.empty() || out == "-") {
        std::fprintf(stderr, "Aufruf: qel index ORDNER [-o DATEI]\n");
        return 2;
    }
    platform::EnsurePrefix();
    const std::string dir = qel::ToolPathArgument(folder);
    if (!platform::DirectoryExists(dir)) {
        std::fprintf(stderr, "qel index: %s: Ordner nicht gefunden\n", folder.c_str());
        return 2;
    }
    const std::string file = out.empty() ? qel::BSA(dir) + "Packages.info" : qel::ToolPathArgument(out);
    std::vector<std::string> skipped;
    const int count = qel::WritePackageIndex(dir, file, skipped);
    for (const std::string& s : skipped) std::fprintf(stderr, "qel index: übersprungen: %s\n", s.c_str());
    std::fprintf(stderr, "qel index: %d Packages in %s\n", count, file.c_str());
    return skipped.empty() ? 0 : 2;
}

}  // namespace

QEL_COMMAND("index", "index ORDNER [-o DATEI]", IndexCommand);
