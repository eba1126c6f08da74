// The decompression stream over an install package's file data (see Decompress.h).
#include "installer/Decompress.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace qel {

// z{} value-initializes the zlib stream. zalloc, zfree and opaque are then null, so inflateInit
// takes zlib's default allocators, and next_in and avail_in start at zero.
struct TDecompressionStream::ZState {
    z_stream z{};
};

namespace {

// zlib's own message wins when it set one. Otherwise three codes get a German text and any other
// code is given by number, so Z_DATA_ERROR without a message gives "Fehler -3".
std::string ZText(const z_stream& z, int code) {
    if (z.msg) return z.msg;
    switch (code) {
        case Z_MEM_ERROR: return "zu wenig Speicher";
        case Z_NEED_DICT: return "ein Wörterbuch wird verlangt";
        case Z_BUF_ERROR: return "die Daten sind unvollständig";
        default: return "Fehler " + std::to_string(code);
    }
}

}  // namespace

// A negative available means no bound; otherwise it is how many compressed bytes may still be
// taken from source. If inflateInit fails the constructor throws, so the destructor never calls
// inflateEnd on a stream that was not set up.
TDecompressionStream::TDecompressionStream(platform::TStream& source, int64_t available)
    : FZ(std::make_unique<ZState>()), FSource(source), FAvailable(available), FIn(size_t(BufferSize)) {
    int r = inflateInit(&FZ->z);
    if (r != Z_OK) throw EZDecompressionError("Die Dekomprimierung kann nicht beginnen: " + ZText(FZ->z, r));
}

TDecompressionStream::~TDecompressionStream() { inflateEnd(&FZ->z); }

void TDecompressionStream::Inflate(uint8_t* out, int64_t count) {
    z_stream& z = FZ->z;
    while (count > 0) {
        if (FFinished)
            throw EZDecompressionError("Die komprimierten Daten enden vor dem Ende der Dateien (nach " +
                                       std::to_string(FPosition) + " Bytes).");
        // Input is refilled only when zlib has used all of it. The read is cut to the remaining
        // budget, and both a spent budget (want 0) and the end of source report the data as
        // incomplete.
        if (z.avail_in == 0) {
            int64_t want = BufferSize;
            if (FAvailable >= 0) want = std::min(want, FAvailable);
            int64_t got = want > 0 ? FSource.Read(FIn.data(), want) : 0;
            if (got < 0) throw EZDecompressionError("Die komprimierten Daten können nicht gelesen werden.");
            if (got == 0)
                throw EZDecompressionError("Die komprimierten Daten sind unvollständig (nach " +
                                           std::to_string(FPosition) + " Bytes).");
            if (FAvailable >= 0) FAvailable -= got;
            z.next_in = FIn.data();
            z.avail_in = uInt(got);
        }
        // avail_out is 32-bit, so a count above INT_MAX is served in INT_MAX pieces over further
        // turns of the loop.
        const uInt chunk = uInt(std::min<int64_t>(count, INT_MAX));
        z.next_out = out;
        z.avail_out = chunk;
        int r = inflate(&z, Z_NO_FLUSH);
        const int64_t made = int64_t(chunk - z.avail_out);
        out += made;
        count -= made;
        FPosition += made;
        // If count is still positive after the end of the zlib stream, the next turn throws. Input
        // bytes read past that end stay unused in FIn.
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
}

void TDecompressionStream::Skip(int64_t count) {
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

// soEnd, and a soCurrent offset that would overflow, give -1, which lies below any position and so
// throws. Example: at 100, Seek(50, soCurrent) skips 50 bytes and returns 150, while Seek(40,
// soBeginning) throws.
int64_t TDecompressionStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
    int64_t target;
    if (origin == platform::soCurrent) target = offset > INT64_MAX - FPosition ? -1 : FPosition + offset;
    else if (origin == platform::soBeginning) target = offset;
    else target = -1;
    if (target < FPosition)
        throw EZDecompressionError("Ein Dekomprimierungs-Stream kann nur vorwärts gelesen werden.");
    Skip(target - FPosition);
    return FPosition;
}

int64_t TDecompressionStream::Size() {
    throw EZDecompressionError("Die Größe eines Dekomprimierungs-Streams ist nicht bekannt.");
}

}  // namespace qel
