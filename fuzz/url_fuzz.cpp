// URL splitting and joining: the input is a URL and, after the first NUL, a link relative to it.
#include "fuzz/FuzzSupport.h"
#include "tools/QELTools_Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in = qelfuzz::Bytes(data, size);
    const size_t nul = in.find('\0');
    const std::string_view url = in.substr(0, nul);
    const std::string_view link = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
    try {
        std::string server, dir, file;
        qel::ExtractURL(url, server, dir, file);
        (void)qel::ExtractServerName(url);
        (void)qel::RelativeToAbsoluteURL(url, link);
        (void)qel::ExtractFileNameUnix(url);
        (void)qel::ExtractFilePathUnix(url);
        (void)qel::CreateURL(server, dir, file);
    } catch (const std::exception&) {
    }
    return 0;
}
