// The HTML tag scanner: any text is read into a tree, searched and written back.
#include "fuzz/FuzzSupport.h"
#include "tools/Html.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        qel::THTML doc;
        doc.Document()->LoadFromString(qelfuzz::Bytes(data, size));
        qel::TFindData fd;
        qel::InitFindData(fd);
        (void)doc.Document()->FindTag(fd);
        (void)doc.Document()->SaveToString();
    } catch (const std::exception&) {
    }
    return 0;
}
