// The affix container behind an executable: the input is the file; every record is listed and read.
#include "fuzz/FuzzSupport.h"
#include "tools/ExeAffix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = qelfuzz::InputFile(qelfuzz::Bytes(data, size), "affix.bin");
    try {
        qel::TExeAffix a(nullptr, file, false);
        qel::TEnumAffixData e;
        qel::TAffixData d;
        a.StartEnumAffixes("*", e);
        for (int n = 0; n < 256 && a.EnumAffix(e, d); ++n) {
            // Records that claim more than a run should inflate are listed, not read.
            if (d.Size < 0 || d.Size > (1 << 24)) continue;
            std::string buffer;
            a.ReadAffix(d.Name, buffer);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
