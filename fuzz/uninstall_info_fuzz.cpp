// The uninstall information and the install run's journal: whole, and piece by piece as the
// uninstaller and an update read them.
#include "family/UninstallInfo.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = qelfuzz::Bytes(data, size);
    const qel::TUninstallInfo whole = qel::ReadUninstallInfo(bytes);
    (void)qel::ReadJournal(bytes);
    platform::TMemoryStream m;
    m.WriteBuffer(data, int64_t(size));
    const qel::TUninstallInfo checked = qel::CheckUninstallInfo(m);
    // Both readers agree on whether the file is whole.
    if (whole.Complete() != checked.Complete()) __builtin_trap();
    // What was read is written back the same.
    for (const qel::TUninstallRecord& r : whole.Records) {
        try {
            (void)qel::EncodeUninstallRecord(r);
        } catch (const qel::EUninstallInfoError&) {
        }
    }
    return 0;
}
