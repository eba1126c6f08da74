// The version resources of PE and ELF images and the queries into the block found.
#include "fuzz/FuzzSupport.h"
#include "platform/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        platform::TMemoryByteSource image(qelfuzz::Bytes(data, size));
        std::string block;
        platform::ReadVersionBlock(image, block);
        // The block reader also sees the bytes as a block directly.
        for (const std::string_view b : {std::string_view(block), qelfuzz::Bytes(data, size)}) {
            std::string value;
            platform::VerQueryValue(b, "\\", value);
            platform::VerQueryValue(b, "\\VarFileInfo\\Translation", value);
            platform::VerQueryString(b, "\\StringFileInfo\\040704E4\\FileVersion", value);
            (void)platform::VerFirstStringTableKey(b);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
