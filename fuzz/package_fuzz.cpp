// The package payload: trailing position, header, mask (checksum, text check, INI), and the
// compressed file data behind it, as the install run and the package information reader read them.
#include "family/PackageFormat.h"
#include "fuzz/FuzzSupport.h"
#include "platform/IniFiles.h"
#include "tools/QELTools_Crc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::TMemoryStream m;
    m.WriteBuffer(data, int64_t(size));
    try {
        const qel::TPackageHeader h = qel::ReadPackageHeader(m);
        const std::string mask = qel::ReadPackageMask(m, h);
        (void)qel::CRC32(mask.data(), uint32_t(mask.size()));
        if (qel::MaskIsText(mask)) {
            platform::TMemIniFile ini;
            ini.SetText(mask);
            const int32_t count = ini.ReadInteger("FilesToCopy", "Count", 0);
            const int64_t total = qel::SumNumbered(ini, "FilesToCopy", "FileSize", count);
            // The data, up to a bound that keeps one run short.
            if (total >= 0 && total < (int64_t(1) << 24)) {
                m.Seek(h.DataStart(), platform::soBeginning);
                auto z = qel::OpenPackageData(m);
                z->Seek(total, platform::soCurrent);
                z->Finish();
            }
        }
    } catch (const std::exception&) {
        // Refused: what a damaged package must give.
    }
    return 0;
}
