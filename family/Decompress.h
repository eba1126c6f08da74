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
// - The data carries its own checksum (Adler-32 at the end of the zlib stream), which zlib checks
//   when the end is reached. Reading exactly the files' bytes stops before it, so Finish reads the
//   rest to the end: only then is a damaged stream known not to have delivered wrong bytes.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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
    // Decompresses and discards the rest of the stream up to its end, which checks the stream's
    // checksum; raises EZDecompressionError for a damaged or incomplete stream. Bytes after the
    // files (more data than the files take) are no failure.
    void Finish();

private:
    // Fills `count` bytes of `out` (raises when that is impossible).
    void Inflate(uint8_t* out, int64_t count);
    // Fills up to `count` bytes of `out`, fewer only at the end of the stream; returns the count.
    int64_t InflateUpTo(uint8_t* out, int64_t count);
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

// Reads a forward-only stream ahead on a worker thread, a few blocks at most, so that producing the
// bytes (inflating a package's data) runs on one core while the caller writes what it got on
// another. Read and forward Seek deliver the bytes the source gives, in order, and raise the
// source's exception at the very byte where the source raised it: the bytes before it are all
// delivered first. Only `total` bytes are read ahead; the source belongs to the worker from the
// start. When no thread can be started, the source is read directly. A `finish` function, given,
// is run on the source once the `total` bytes are produced (the decompression's Finish): its
// exception is raised by Finish() here.
class TReadAheadStream : public platform::TStream {
public:
    static constexpr size_t BlockSize = 131072;
    static constexpr size_t MaxBlocks = 8;

    TReadAheadStream(std::unique_ptr<platform::TStream> source, int64_t total,
                     std::function<void(platform::TStream&)> finish = {});
    // Stops the worker (after the block it is producing) and waits for it.
    ~TReadAheadStream() override;
    TReadAheadStream(const TReadAheadStream&) = delete;
    TReadAheadStream& operator=(const TReadAheadStream&) = delete;

    // Exactly `count` bytes, or the source's exception; past `total`: EZDecompressionError.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;  // raises
    // Forward only, as the source.
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
    int64_t Size() override;  // raises
    // Passes over what is left of the `total` bytes and waits for the worker to end: raises what
    // the source or the `finish` function raised.
    void Finish();

private:
    struct Block {
        std::vector<uint8_t> data;
        size_t used = 0;
        std::exception_ptr error;  // raised after the block's bytes
    };
    void Work();
    // The next bytes into out (null: discarded).
    void Take(uint8_t* out, int64_t count);

    std::unique_ptr<platform::TStream> FSource;
    const int64_t FTotal;
    std::function<void(platform::TStream&)> FFinish;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<Block> FFull;                    // produced, not yet taken
    std::vector<std::vector<uint8_t>> FSpare;   // taken, to be filled again
    bool FStop = false, FDone = false;
    Block FCurrent;  // the block being taken (caller's side)
    size_t FOffset = 0;
    std::exception_ptr FError;  // once raised, raised again
    int64_t FPosition = 0;
    bool FDirect = false;
    std::thread FWorker;
};

}  // namespace qel
