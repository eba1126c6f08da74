// QELTools: CRC-32 over zlib's table-driven implementation, and SaveCompFile (inflate a carried
// zlib stream into a file).
#include "tools/QELTools_Crc.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "platform/Classes.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "platform/SysUtils.h"
#include "tools/MultiLang.h"

namespace qel {

uint32_t CRC32(const void* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0 || int32_t(length) < 0) return 0;
    // zlib's crc32 is this very checksum: reflected polynomial 0xEDB88320, register preset and
    // final exclusive-or 0xFFFFFFFF.
    return uint32_t(::crc32(0L, static_cast<const Bytef*>(buffer), uInt(length)));
}

namespace {

bool FileExists(const std::string& fileName) {
    try {
        std::string host = platform::ToHostPath(fileName);
        const platform::THostFileInfo info = platform::HostFileInfo(host);
        return info.Exists && !info.Folder;
    } catch (const std::exception&) {
        return false;
    }
}

// Inflates a whole zlib stream into a buffer that grows as needed.
std::string DecompressBuf(const uint8_t* data, size_t size) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw platform::Exception(zs.msg ? zs.msg : "zlib: inflateInit");
    std::string out;
    size_t estimate = size ? (size + 255) & ~size_t(255) : 256;
    out.resize(estimate);
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = uInt(size);
    int rc = Z_OK;
    try {
        for (;;) {
            if (zs.total_out == out.size()) out.resize(out.size() * 2);
            size_t room = out.size() - zs.total_out;
            zs.next_out = reinterpret_cast<Bytef*>(out.data()) + zs.total_out;
            zs.avail_out = uInt(std::min<size_t>(room, 0x40000000));
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) break;
            // Z_BUF_ERROR with room left means the input ended before the stream did.
            if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_out == 0)) break;
        }
    } catch (...) {
        inflateEnd(&zs);
        throw;
    }
    std::string message = rc == Z_STREAM_END ? "" : (zs.msg ? zs.msg : zError(rc));
    out.resize(zs.total_out);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw platform::Exception(message);
    return out;
}

}  // namespace

void SaveCompFile(const uint8_t* data, int lastIndex, const std::string& fileName, bool overwrite) {
    if (!overwrite && FileExists(fileName)) return;
    try {
        size_t size = lastIndex >= 0 && data ? size_t(lastIndex) + 1 : 0;
        std::string buffer = DecompressBuf(data, size);
        platform::TFileStream f(fileName, platform::fmCreate);
        if (f.Write(buffer.data(), int64_t(buffer.size())) != int64_t(buffer.size()))
            throw platform::EWriteError("Schreibfehler");
    } catch (const std::bad_alloc&) {
        throw platform::Exception(platform::Format(
            ml().GetString(14050), {fileName, "\r\n" + std::string("Zu wenig Arbeitsspeicher") + "\r\n"}));
    } catch (const std::exception& e) {
        throw platform::Exception(
            platform::Format(ml().GetString(14050), {fileName, "\r\n" + std::string(e.what()) + "\r\n"}));
    }
}

}  // namespace qel
