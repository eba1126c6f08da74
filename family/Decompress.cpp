// The decompression stream over an install package's file data (see Decompress.h).
#include "family/Decompress.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <system_error>
#include <cstring>

namespace qel {

// The zero-initialised z_stream gives zlib its default allocators and no pending input, as
// inflateInit expects.
struct TDecompressionStream::ZState {
    z_stream z{};
};

namespace {

std::string ZText(const z_stream& z, int code) {
    // zlib's own message comes first; the German texts are only for codes that arrive without one.
    if (z.msg) return z.msg;
    switch (code) {
        case Z_MEM_ERROR: return "zu wenig Speicher";
        case Z_NEED_DICT: return "ein Wörterbuch wird verlangt";
        case Z_BUF_ERROR: return "die Daten sind unvollständig";
        default: return "Fehler " + std::to_string(code);
    }
}

// The position a forward-only seek goes to from `position`; raises for a way back or from the end.
int64_t ForwardTarget(int64_t offset, platform::TSeekOrigin origin, int64_t position) {
    // Any other origin, or an overflowing soCurrent sum, leaves -1, which is below every position
    // and throws. Example: at position 100, soCurrent with -1 gives 99 and throws; with 0 it stays
    // at 100.
    int64_t target = -1;
    if (origin == platform::soCurrent) target = offset > INT64_MAX - position ? -1 : position + offset;
    else if (origin == platform::soBeginning) target = offset;
    if (target < position) throw EZDecompressionError("Ein Dekomprimierungs-Stream kann nur vorwärts gelesen werden.");
    return target;
}

}  // namespace

TDecompressionStream::TDecompressionStream(platform::TStream& source, int64_t available)
    : FZ(std::make_unique<ZState>()), FSource(source), FAvailable(available), FIn(size_t(BufferSize)) {
    // inflateInit expects the zlib format with its header and check value, not raw deflate data.
    int r = inflateInit(&FZ->z);
    if (r != Z_OK) throw EZDecompressionError("Die Dekomprimierung kann nicht beginnen: " + ZText(FZ->z, r));
}

TDecompressionStream::~TDecompressionStream() { inflateEnd(&FZ->z); }

int64_t TDecompressionStream::InflateUpTo(uint8_t* out, int64_t count) {
    z_stream& z = FZ->z;
    int64_t total = 0;
    // The loop ends when count bytes were made or the stream ended; after the end the total may
    // fall short of count.
    while (count > 0 && !FFinished) {
        if (z.avail_in == 0) {
            int64_t want = BufferSize;
            // A negative FAvailable means no limit; otherwise reads never go past the compressed
            // bytes. Example: 10 left and a larger BufferSize reads 10.
            if (FAvailable >= 0) want = std::min(want, FAvailable);
            int64_t got = want > 0 ? FSource.Read(FIn.data(), want) : 0;
            if (got < 0) throw EZDecompressionError("Die komprimierten Daten können nicht gelesen werden.");
            // The source (or the limit) running out before the stream's end means the data was cut
            // short.
            if (got == 0)
                throw EZDecompressionError("Die komprimierten Daten sind unvollständig (nach " +
                                           std::to_string(FPosition) + " Bytes).");
            if (FAvailable >= 0) FAvailable -= got;
            z.next_in = FIn.data();
            z.avail_in = uInt(got);
        }
        // avail_out is an unsigned int, so larger requests go in chunks of at most INT_MAX bytes.
        const uInt chunk = uInt(std::min<int64_t>(count, INT_MAX));
        z.next_out = out;
        z.avail_out = chunk;
        int r = inflate(&z, Z_NO_FLUSH);
        const int64_t made = int64_t(chunk - z.avail_out);
        out += made;
        count -= made;
        total += made;
        FPosition += made;
        if (r == Z_STREAM_END) {
            FFinished = true;
        } else if (r == Z_BUF_ERROR) {
            // No progress possible with this input: more input is needed (the loop reads it) or the
            // output is full (then count is 0 and the loop ends).
            if (z.avail_in != 0 && count > 0)
                throw EZDecompressionError("Die komprimierten Daten sind beschädigt: " + ZText(z, r));
        } else if (r != Z_OK) {
            throw EZDecompressionError("Die komprimierten Daten sind beschädigt: " + ZText(z, r));
        }
    }
    return total;
}

void TDecompressionStream::Inflate(uint8_t* out, int64_t count) {
    // Read and Skip rely on this: every requested byte, or an exception.
    if (InflateUpTo(out, count) < count)
        throw EZDecompressionError("Die komprimierten Daten enden vor dem Ende der Dateien (nach " +
                                   std::to_string(FPosition) + " Bytes).");
}

void TDecompressionStream::Finish() {
    if (FFinished) return;
    // Draining to the stream's end makes inflate check the trailing check value; the bytes
    // themselves are thrown away.
    if (FDiscard.empty()) FDiscard.resize(size_t(BufferSize));
    while (!FFinished) InflateUpTo(FDiscard.data(), BufferSize);
}

void TDecompressionStream::Skip(int64_t count) {
    // The discard buffer is only allocated when something is skipped.
    if (count > 0 && FDiscard.empty()) FDiscard.resize(size_t(BufferSize));
    while (count > 0) {
        int64_t n = std::min<int64_t>(count, BufferSize);
        Inflate(FDiscard.data(), n);
        count -= n;
    }
}

int64_t TDecompressionStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    Inflate(static_cast<uint8_t*>(buffer), count);
    return count;
}

int64_t TDecompressionStream::Write(const void*, int64_t) {
    throw EZDecompressionError("In einen Dekomprimierungs-Stream kann nicht geschrieben werden.");
}

int64_t TDecompressionStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
    // Seeking is skipping: the bytes up to the target are decompressed and dropped.
    Skip(ForwardTarget(offset, origin, FPosition) - FPosition);
    return FPosition;
}

int64_t TDecompressionStream::Size() {
    throw EZDecompressionError("Die Größe eines Dekomprimierungs-Streams ist nicht bekannt.");
}

// ---- reading ahead ---------------------------------------------------------------------------

TReadAheadStream::TReadAheadStream(std::unique_ptr<platform::TStream> source, int64_t total,
                                   std::function<void(platform::TStream&)> finish)
    : FSource(std::move(source)), FTotal(std::max<int64_t>(total, 0)), FFinish(std::move(finish)) {
    // When no thread can be started, reads go straight to the source in the caller's thread.
    try {
        FWorker = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        FDirect = true;
    }
}

TReadAheadStream::~TReadAheadStream() {
    {
        // Set under the mutex so the worker's wait cannot miss it.
        std::lock_guard lk(FMutex);
        FStop = true;
    }
    FChanged.notify_all();
    if (FWorker.joinable()) FWorker.join();
}

void TReadAheadStream::Work() {
    int64_t left = FTotal;
    while (left > 0) {
        Block b;
        {
            std::unique_lock lk(FMutex);
            // At most MaxBlocks filled blocks wait; the worker sleeps until Take frees a place or
            // the stream is destroyed.
            FChanged.wait(lk, [&] { return FStop || FFull.size() < MaxBlocks; });
            if (FStop) break;
            // Buffers Take has returned are reused instead of allocating new ones.
            if (!FSpare.empty()) {
                b.data = std::move(FSpare.back());
                FSpare.pop_back();
            }
        }
        const size_t n = size_t(std::min<int64_t>(left, int64_t(BlockSize)));
        b.data.resize(BlockSize);
        // The position before the read is what the partial count after an exception is measured
        // from.
        const int64_t before = FSource->Position();
        try {
            FSource->ReadBuffer(b.data.data(), int64_t(n));
            b.used = n;
        } catch (...) {
            b.error = std::current_exception();
            // What the source produced before it raised is delivered first.
            int64_t made = 0;
            try {
                made = FSource->Position() - before;
            } catch (...) {
            }
            // Clamped to the block. Example: n 4096 and the position moved back by 5 gives 0;
            // moved by 5000 gives 4096.
            b.used = size_t(std::clamp<int64_t>(made, 0, int64_t(n)));
        }
        left -= int64_t(b.used);
        const bool failed = b.error != nullptr;
        {
            std::lock_guard lk(FMutex);
            FFull.push_back(std::move(b));
        }
        FChanged.notify_all();
        // Nothing is read after a failed block.
        if (failed) break;
    }
    // All bytes produced: the finishing check, whose failure comes as a block without bytes.
    if (left == 0 && FFinish) {
        bool stop;
        {
            std::lock_guard lk(FMutex);
            stop = FStop;
        }
        if (!stop) {
            Block b;
            try {
                FFinish(*FSource);
            } catch (...) {
                b.error = std::current_exception();
            }
            // A finishing check that succeeds adds no block.
            if (b.error) {
                std::lock_guard lk(FMutex);
                FFull.push_back(std::move(b));
            }
        }
    }
    {
        std::lock_guard lk(FMutex);
        // FDone tells Take no further block will come.
        FDone = true;
    }
    FChanged.notify_all();
}

void TReadAheadStream::Take(uint8_t* out, int64_t count) {
    while (count > 0) {
        // Once an error was met, every later Take rethrows it.
        if (FError) std::rethrow_exception(FError);
        if (FOffset == FCurrent.used) {
            // The current block is used up: its error, or the next block.
            if (FCurrent.error) {
                FError = FCurrent.error;
                continue;
            }
            std::unique_lock lk(FMutex);
            // The used buffer goes back to the worker, and notify wakes it in case the queue was
            // full.
            if (!FCurrent.data.empty()) FSpare.push_back(std::move(FCurrent.data));
            FCurrent = Block();
            FOffset = 0;
            FChanged.notify_all();
            FChanged.wait(lk, [&] { return !FFull.empty() || FDone; });
            // The worker finished with nothing queued: the data ended before count bytes.
            if (FFull.empty())
                throw EZDecompressionError("Die komprimierten Daten enden vor dem Ende der Dateien (nach " +
                                           std::to_string(FPosition) + " Bytes).");
            FCurrent = std::move(FFull.front());
            FFull.pop_front();
            FChanged.notify_all();
            continue;
        }
        const size_t n = size_t(std::min<int64_t>(count, int64_t(FCurrent.used - FOffset)));
        // A null out skips bytes without copying (used by Seek and Finish).
        if (out) {
            std::memcpy(out, FCurrent.data.data() + FOffset, n);
            out += n;
        }
        FOffset += n;
        FPosition += int64_t(n);
        count -= int64_t(n);
    }
}

int64_t TReadAheadStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (FDirect) return FSource->Read(buffer, count);
    Take(static_cast<uint8_t*>(buffer), count);
    return count;
}

int64_t TReadAheadStream::Write(const void*, int64_t) {
    throw EZDecompressionError("In einen Dekomprimierungs-Stream kann nicht geschrieben werden.");
}

int64_t TReadAheadStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
    if (FDirect) return FSource->Seek(offset, origin);
    Take(nullptr, ForwardTarget(offset, origin, FPosition) - FPosition);
    return FPosition;
}

void TReadAheadStream::Finish() {
    if (FDirect) {
        // Direct mode moves the source to FTotal and runs the finishing check in the caller's
        // thread.
        FSource->Seek(FTotal, platform::soBeginning);
        if (FFinish) FFinish(*FSource);
        return;
    }
    // Bytes not yet taken are consumed first, so a shortfall or read error surfaces here.
    if (FPosition < FTotal) Take(nullptr, FTotal - FPosition);
    if (FError) std::rethrow_exception(FError);
    if (FCurrent.error) std::rethrow_exception(FError = FCurrent.error);
    std::unique_lock lk(FMutex);
    // Waiting for FDone makes sure a failed finishing check has queued its block without bytes.
    FChanged.wait(lk, [&] { return FDone; });
    // Only blocks without bytes can still be queued here, so any error among them is the finishing
    // check's.
    for (const Block& b : FFull)
        if (b.error) std::rethrow_exception(FError = b.error);
}

int64_t TReadAheadStream::Size() {
    throw EZDecompressionError("Die Größe eines Dekomprimierungs-Streams ist nicht bekannt.");
}

}  // namespace qel
