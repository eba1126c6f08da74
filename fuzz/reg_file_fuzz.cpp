// The .reg text format as `qel reg import` parses it (UTF-8, UTF-16LE with a byte-order mark).
#include "fuzz/FuzzSupport.h"
#include "platform/RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        (void)platform::RegParseFile(qelfuzz::Bytes(data, size));
    } catch (const std::exception&) {
    }
    return 0;
}
