// The package index file ("Packages.info") as a web or FTP server hands it out: the script line
// cut, the sections read, and the record of each section made.
#include "fuzz/FuzzSupport.h"
#include "manager/PackageInfoFile.h"
#include "platform/IniFiles.h"
#include "platform/Text.h"

// The one installer setting the manager's code reads (the installer program defines it).
namespace qel {
std::string HideDrive;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        platform::TMemIniFile ini;
        ini.SetText(platform::Cp1252ToUtf8(qel::WithoutScriptLine(qelfuzz::Bytes(data, size))));
        int n = 0;
        for (const std::string& section : qel::PackageIndexSections(ini)) {
            if (section.empty()) continue;
            const qel::TAvailPackage rec = qel::PackageIndexRecord(ini, section);
            (void)qel::IsUpdatePackageFile(rec.FileName);
            if (++n == 64) break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
