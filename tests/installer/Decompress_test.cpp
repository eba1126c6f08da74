// The decompression stream over package data: reads of any size across buffer boundaries,
// forward skips, and failures for corrupt, truncated and short data.
#include "installer/Decompress.h"

#include <zlib.h>

#include <cstring>

#include "support/TestSupport.h"

using qel::EZDecompressionError;
using qel::TDecompressionStream;

namespace {

// Bytes that do not compress to nothing: a repeating pattern mixed with a running counter.
std::string Sample(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char((i % 97 < 40) ? 'a' + (i % 26) : (x >> 24));
    }
    return s;
}

std::string Compress(const std::string& data, int level = 6) {
    uLongf len = compressBound(uLong(data.size()));
    std::string out(len, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                        uLong(data.size()), level),
              Z_OK);
    out.resize(len);
    return out;
}

// A memory stream holding `lead` bytes of something else before the compressed data, positioned
// at the compressed data (as the package file is, behind its mask).
struct Source {
    platform::TMemoryStream m;
    Source(const std::string& compressed, const std::string& lead = "HEADER+MASK") {
        m.WriteBuffer(lead.data(), int64_t(lead.size()));
        m.WriteBuffer(compressed.data(), int64_t(compressed.size()));
        m.Seek(int64_t(lead.size()), platform::soBeginning);
    }
};

std::string ReadN(TDecompressionStream& d, int64_t n) {
    std::string s(size_t(n), '\0');
    EXPECT_EQ(d.Read(s.data(), n), n);
    return s;
}

}  // namespace

TEST(Decompress, ReadsOfAnySizeAcrossBufferBoundaries) {
    const std::string data = Sample(400000);
    Source src(Compress(data));
    TDecompressionStream d(src.m);
    std::string got;
    // Sizes below, at and above the 65,536-byte buffer, so reads start and end inside and across
    // the input buffer's refills.
    const int64_t sizes[] = {1, 7, 65535, 65536, 65537, 3, 100000, 4096};
    size_t k = 0;
    while (got.size() < data.size()) {
        int64_t n = std::min<int64_t>(sizes[k++ % 8], int64_t(data.size() - got.size()));
        got += ReadN(d, n);
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(d.Position(), int64_t(data.size()));
    EXPECT_EQ(d.Read(nullptr, 0), 0);
}

TEST(Decompress, SkipsForwardAndKeepsReadingWhereTheSkipEnds) {
    const std::string data = Sample(300000);
    Source src(Compress(data));
    TDecompressionStream d(src.m);
    EXPECT_EQ(ReadN(d, 10), data.substr(0, 10));
    EXPECT_EQ(d.Seek(70000, platform::soCurrent), 70010);
    EXPECT_EQ(ReadN(d, 5), data.substr(70010, 5));
    EXPECT_EQ(d.Seek(200000, platform::soBeginning), 200000);
    EXPECT_EQ(ReadN(d, 1000), data.substr(200000, 1000));
    EXPECT_EQ(d.Seek(0, platform::soCurrent), 201000);
    // Skipping to the very end is fine; one byte more is not there.
    EXPECT_EQ(d.Seek(int64_t(data.size()), platform::soBeginning), int64_t(data.size()));
    char c;
    EXPECT_THROW(d.Read(&c, 1), EZDecompressionError);
}

TEST(Decompress, NoWayBackAndNoWriting) {
    Source src(Compress(Sample(1000)));
    TDecompressionStream d(src.m);
    ReadN(d, 100);
    EXPECT_THROW(d.Seek(50, platform::soBeginning), EZDecompressionError);
    EXPECT_THROW(d.Seek(-1, platform::soCurrent), EZDecompressionError);
    EXPECT_THROW(d.Seek(0, platform::soEnd), EZDecompressionError);
    EXPECT_THROW(d.Write("x", 1), EZDecompressionError);
    // The failed calls did not move it.
    EXPECT_EQ(ReadN(d, 10), Sample(1000).substr(100, 10));
}

TEST(Decompress, SkipsLargeDataWithoutHoldingIt) {
    // 200 MiB of zeros compress to about 200 KB; skipping them works through the fixed buffers.
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::string compressed, zeros(1 << 20, '\0'), tail = "the end";
    std::string buf(1 << 16, '\0');
    auto feed = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = uInt(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = uInt(buf.size());
            deflate(&z, flush);
            compressed.append(buf.data(), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    for (int i = 0; i < 200; ++i) feed(zeros, Z_NO_FLUSH);
    feed(tail, Z_FINISH);
    deflateEnd(&z);
    Source src(compressed);
    TDecompressionStream d(src.m);
    d.Seek(int64_t(200) * (1 << 20), platform::soCurrent);
    EXPECT_EQ(ReadN(d, 7), tail);
}

TEST(Decompress, CorruptDataRaises) {
    const std::string data = Sample(200000);
    std::string compressed = Compress(data);
    {
        // A damaged zlib header.
        std::string bad = compressed;
        bad[0] = 0x00;
        Source src(bad);
        TDecompressionStream d(src.m);
        char c;
        EXPECT_THROW(d.Read(&c, 1), EZDecompressionError);
    }
    {
        // Garbage behind a valid header.
        std::string bad = compressed.substr(0, 2) + std::string(5000, '\xff');
        Source src(bad);
        TDecompressionStream d(src.m);
        EXPECT_THROW(d.Seek(int64_t(data.size()), platform::soCurrent), EZDecompressionError);
    }
    {
        // Not zlib data at all.
        Source src(std::string(1000, 'x'));
        TDecompressionStream d(src.m);
        EXPECT_THROW(ReadN(d, 10), EZDecompressionError);
    }
}

TEST(Decompress, ShortDataRaises) {
    const std::string data = Sample(200000);
    const std::string compressed = Compress(data);
    {
        // The file ends inside the compressed data.
        Source src(compressed.substr(0, compressed.size() / 2));
        TDecompressionStream d(src.m);
        std::string out(data.size(), '\0');
        EXPECT_THROW(d.Read(out.data(), int64_t(out.size())), EZDecompressionError);
    }
    {
        // The compressed bytes allowed end there, though the source goes on.
        Source src(compressed + std::string(100000, 'z'));
        TDecompressionStream d(src.m, int64_t(compressed.size() / 2));
        EXPECT_THROW(d.Seek(int64_t(data.size()), platform::soCurrent), EZDecompressionError);
    }
    {
        // A complete stream that holds fewer bytes than asked for: no short read.
        Source src(compressed);
        TDecompressionStream d(src.m);
        std::string out(data.size() + 1, '\0');
        EXPECT_THROW(d.Read(out.data(), int64_t(out.size())), EZDecompressionError);
    }
    {
        // The exact amount is fine, and what follows the stream is not read as data.
        Source src(compressed + "TRAILER");
        TDecompressionStream d(src.m, int64_t(compressed.size()) + 7);
        EXPECT_EQ(ReadN(d, int64_t(data.size())), data);
    }
}
