// Shell link files as `qel lnk` reads them; what was read is encoded again.
#include "fuzz/FuzzSupport.h"
#include "tools/ShellLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const qel::TShellLinkData d = qel::DecodeShellLink(qelfuzz::Bytes(data, size));
        (void)qel::EncodeShellLink(d);
    } catch (const std::exception&) {
    }
    (void)qel::IsValidIDList(qelfuzz::Bytes(data, size));
    return 0;
}
