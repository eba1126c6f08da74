// The INI reader: any text, then the reads the mask reader makes.
#include "fuzz/FuzzSupport.h"
#include "platform/IniFiles.h"

// Any bytes become the INI text. Every read may throw, and the catch ends a refused input quietly,
// so only crashes and sanitizer reports count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        platform::TMemIniFile ini;
        ini.SetText(qelfuzz::Bytes(data, size));
        platform::TStringList sections;
        ini.ReadSections(sections);
        // Both loops stop at 64, so one input reads at most 64 × 64 keys, each read three ways.
        for (int i = 0; i < sections.Count() && i < 64; ++i) {
            platform::TStringList keys;
            ini.ReadSection(sections[i], keys);
            for (int k = 0; k < keys.Count() && k < 64; ++k) {
                (void)ini.ReadString(sections[i], keys[k], "");
                (void)ini.ReadInteger(sections[i], keys[k], 0);
                (void)ini.ReadBool(sections[i], keys[k], false);
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
