// The send buffer of the asynchronous socket: one block of bytes with a read and a write
// position; the socket keeps a list of them for data the network has not taken yet.
#pragma once
#include <vector>

namespace qel {

// Size of a block when none (or a size of 0 or less) is asked for: one Ethernet frame.
constexpr int WSocketDefaultBufSize = 1514;

class TBuffer {
public:
    explicit TBuffer(int bufSize = 0);
    // Copies as much of data as fits behind the unsent bytes; returns the count copied.
    int Write(const void* data, int len);
    // The unsent bytes: their address (in `data`) and their count.
    int Peek(const char*& data) const;
    // Marks n unsent bytes as sent; an emptied block starts again at its beginning.
    void Remove(int n);
    int BufSize() const { return int(FBuf.size()); }
    bool Empty() const { return FRdCount >= FWrCount; }

private:
    std::vector<char> FBuf;
    int FWrCount = 0;
    int FRdCount = 0;
};

}  // namespace qel
