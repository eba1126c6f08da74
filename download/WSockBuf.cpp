// The socket's send-buffer block.
#include "download/WSockBuf.h"

#include <algorithm>
#include <cstring>

namespace qel {

// A size of zero or below falls back to WSocketDefaultBufSize.
TBuffer::TBuffer(int bufSize) : FBuf(size_t(bufSize > 0 ? bufSize : WSocketDefaultBufSize)) {}

int TBuffer::Write(const void* data, int len) {
    int room = int(FBuf.size()) - FWrCount;
    // Only what fits after the written bytes is copied; a negative len or a full block gives 0,
    // and the caller must handle the rest.
    int n = std::clamp(len, 0, room);
    if (n > 0) {
        memcpy(FBuf.data() + FWrCount, data, size_t(n));
        FWrCount += n;
    }
    return n;
}

// Returns the unread byte count without consuming it.
int TBuffer::Peek(const char*& data) const {
    data = FBuf.data() + FRdCount;
    return FWrCount - FRdCount;
}

void TBuffer::Remove(int n) {
    // Once every byte is read, both counters return to zero so the whole block can be written
    // again.
    FRdCount = std::min(FRdCount + std::max(n, 0), FWrCount);
    if (FRdCount >= FWrCount) FRdCount = FWrCount = 0;
}

}  // namespace qel
