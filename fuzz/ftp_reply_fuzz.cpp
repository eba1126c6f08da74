// What an FTP server sends on the control connection: the bytes cut into reply lines as the client
// receives them (with and without bare LF line ends), each line taken by the reply reader and read
// by the SIZE, folder, EPSV and PASV readers.
#include "download/FtpCli.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in = qelfuzz::Bytes(data, size);
    for (bool acceptLF : {true, false}) {
        int multiLine = 0, status = 0;
        size_t pos = 0;
        while (pos < in.size()) {
            size_t end = qel::FtpLineEnd(in.data() + pos, in.size() - pos, acceptLF);
            const size_t take = end == std::string::npos ? in.size() - pos : end + 1;
            std::string_view line = in.substr(pos, take);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
            pos += take;
            if (qel::FtpReplyLine(line, multiLine, status) && (status < 0 || status > 999999)) __builtin_trap();
            const int64_t sizeReply = qel::FtpSizeReply(line);
            if (sizeReply < -1) __builtin_trap();
            (void)qel::FtpQuotedDir(line);
            const int epsv = qel::FtpEpsvPort(line), pasv = qel::FtpPasvPort(line);
            if (epsv < 0 || epsv > 65535 || pasv < 0 || pasv > 65535) __builtin_trap();
        }
    }
    return 0;
}
