// The decompression stream over an install package's file data: a forward-only zlib inflate read
// from another stream, in constant memory whatever the size of the data.
//
// Choices made here:
// - Read delivers exactly the bytes asked for or raises EZDecompressionError: a corrupt stream, and
//   a stream (or file) that ends before the bytes asked for are there, are failures, never a short
//   read that a caller could take for a shorter file.
// - Seeking goes forward only (soCurrent with a non-negative offset, soBeginning to the current
//   position or beyond): the bytes in between are decompressed and discarded. Seek(0, soCurrent)
//   gives the number of bytes delivered so far. Backward seeks, soEnd and writing raise.
// - The compressed input is read through one 65,536-byte buffer; skipping decompresses into one
//   more buffer of that size, made on the first skip.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Classes.h"

namespace qel {

class EZDecompressionError : public platform::EStreamError {
    using platform::EStreamError::EStreamError;
};

class TDecompressionStream : public platform::TStream {
public:
    static constexpr int64_t BufferSize = 65536;

    // Inflates the zlib stream that starts at the source's current position. `available` is the
    // number of compressed bytes that may be read from there (-1: up to the source's end); the
    // source is not owned and must outlive this stream.
    explicit TDecompressionStream(platform::TStream& source, int64_t available = -1);
    ~TDecompressionStream() override;
    TDecompressionStream(const TDecompressionStream&) = delete;
    TDecompressionStream& operator=(const TDecompressionStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
    // The size is not known before the end; asking raises.
    int64_t Size() override;

    // True once the zlib stream's end has been reached.
    bool Finished() const { return FFinished; }

private:
    // Fills `count` bytes of `out` (raises when that is impossible).
    void Inflate(uint8_t* out, int64_t count);
    void Skip(int64_t count);

    struct ZState;
    std::unique_ptr<ZState> FZ;
    platform::TStream& FSource;
    int64_t FAvailable;  // compressed bytes still allowed from the source (-1: unlimited)
    std::vector<uint8_t> FIn;
    std::vector<uint8_t> FDiscard;
    int64_t FPosition = 0;
    bool FFinished = false;
};

}  // namespace qel
