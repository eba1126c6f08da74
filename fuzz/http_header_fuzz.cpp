// The header of an HTTP answer as the client reads it: every line (status line, fields, the empty
// line) and the size the download takes from Content-Length.
#include "fuzz/FuzzSupport.h"
#include "platform/HttpClient.h"
#include "platform/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in = qelfuzz::Bytes(data, size);
    size_t pos = 0;
    while (pos <= in.size()) {
        size_t end = in.find('\n', pos);
        if (end == std::string_view::npos) end = in.size();
        const platform::THttpHeaderLine h = platform::ParseHttpHeaderLine(in.substr(pos, end - pos + (end < in.size())));
        if (h.Kind == platform::THttpHeaderLine::hlStatus && h.Code != 0 && (h.Code < 100 || h.Code > 999))
            __builtin_trap();
        if (h.Kind == platform::THttpHeaderLine::hlField) (void)platform::StrToInt64Def(h.Value, 0);
        pos = end + 1;
    }
    return 0;
}
