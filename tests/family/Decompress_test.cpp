// The decompression stream over package data: reads of any size across buffer boundaries,
// forward skips, and failures for corrupt, truncated and short data.
#include "family/Decompress.h"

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

namespace {

// Reads the stream in pieces of the given sizes (cycling), skipping every third piece; returns the
// bytes read and the position and text of the exception that ended reading (-1 and "" without).
struct Outcome {
    std::string bytes;
    int64_t failedAt = -1;
    std::string error;
};
Outcome ReadPieces(platform::TStream& s, int64_t total, std::initializer_list<int64_t> sizes) {
    Outcome o;
    int64_t pos = 0;
    size_t k = 0;
    try {
        while (pos < total) {
            const int64_t n = std::min(total - pos, *(sizes.begin() + k % sizes.size()));
            if (k % 3 == 2) {
                s.Seek(n, platform::soCurrent);
                o.bytes += std::string(size_t(n), '-');
            } else {
                std::string piece(size_t(n), '\0');
                s.Read(piece.data(), n);
                o.bytes += piece;
            }
            pos += n;
            ++k;
        }
    } catch (const EZDecompressionError& e) {
        o.failedAt = pos;
        o.error = e.what();
    }
    return o;
}

}  // namespace

TEST(ReadAhead, DeliversWhatTheSourceDeliversAndFailsWhereItFails) {
    const std::string data = Sample(3000000);
    const std::string compressed = Compress(data);
    std::string damaged = compressed;
    for (size_t i = compressed.size() * 2 / 3; i < compressed.size() * 2 / 3 + 64; ++i) damaged[i] = char(~damaged[i]);
    for (const std::string* c : std::initializer_list<const std::string*>{&compressed, &damaged}) {
        for (std::initializer_list<int64_t> sizes :
             {std::initializer_list<int64_t>{65536}, {1, 7000, 131072, 333333}, {8192, 8192, 100}}) {
            Source direct(*c), ahead(*c);
            TDecompressionStream d(direct.m);
            const Outcome want = ReadPieces(d, int64_t(data.size()), sizes);
            qel::TReadAheadStream r(std::make_unique<TDecompressionStream>(ahead.m), int64_t(data.size()));
            const Outcome got = ReadPieces(r, int64_t(data.size()), sizes);
            EXPECT_EQ(got.failedAt, want.failedAt);
            EXPECT_EQ(got.error, want.error);
            EXPECT_TRUE(got.bytes == want.bytes) << got.bytes.size() << " / " << want.bytes.size();
            if (c == &compressed) {
                EXPECT_EQ(want.failedAt, -1);
                EXPECT_EQ(got.bytes.size(), data.size());
                EXPECT_EQ(got.bytes.substr(0, 1), data.substr(0, 1));
            } else {
                EXPECT_GT(want.failedAt, 0);  // the damage is found, after good bytes
            }
        }
    }
}

TEST(ReadAhead, NothingBeyondTheTotalAndNoWayBack) {
    const std::string data = Sample(500000);
    Source src(Compress(data));
    qel::TReadAheadStream r(std::make_unique<TDecompressionStream>(src.m), 300000);
    std::string out(300000, '\0');
    EXPECT_EQ(r.Read(out.data(), 300000), 300000);
    EXPECT_EQ(out, data.substr(0, 300000));
    EXPECT_EQ(r.Position(), 300000);
    EXPECT_THROW(r.Seek(10, platform::soBeginning), EZDecompressionError);
    char c;
    EXPECT_THROW(r.Read(&c, 1), EZDecompressionError);
    EXPECT_THROW(r.Write(&c, 1), EZDecompressionError);
    EXPECT_THROW(r.Size(), EZDecompressionError);
}

TEST(ReadAhead, StopsItsWorkerWhenDestroyedEarly) {
    // A worker with its blocks full and most of the data unread is stopped and joined at once.
    const std::string data = Sample(8000000);
    const std::string compressed = Compress(data);
    for (int i = 0; i < 20; ++i) {
        Source src(compressed);
        qel::TReadAheadStream r(std::make_unique<TDecompressionStream>(src.m), int64_t(data.size()));
        char buf[10];
        r.Read(buf, sizeof buf);
        EXPECT_EQ(std::string(buf, 10), data.substr(0, 10));
    }
}

TEST(Decompress, FinishChecksTheStreamsOwnChecksumAfterTheFilesBytes) {
    // The files' bytes can be delivered while the stream is damaged after them (here its Adler-32,
    // behind the last byte): only reading to the end finds it, directly and through the read-ahead
    // stream.
    const std::string data = Sample(300000);
    const std::string good = Compress(data);
    std::string badSum = good;
    badSum[badSum.size() - 1] = char(~badSum[badSum.size() - 1]);
    struct Case {
        const std::string* compressed;
        int64_t taken;  // bytes read before Finish
        bool damaged;
    } cases[] = {{&good, int64_t(data.size()), false}, {&good, 1000, false},
                 {&badSum, int64_t(data.size()) - 1, true}, {&badSum, 0, true}};
    for (const Case& c : cases) {
        Source direct(*c.compressed), ahead(*c.compressed);
        TDecompressionStream d(direct.m);
        EXPECT_EQ(ReadN(d, c.taken), data.substr(0, size_t(c.taken)));
        qel::TReadAheadStream r(std::make_unique<TDecompressionStream>(ahead.m), c.taken,
                                [](platform::TStream& s) { static_cast<TDecompressionStream&>(s).Finish(); });
        std::string got(size_t(c.taken), '\0');
        EXPECT_EQ(r.Read(got.data(), c.taken), c.taken);
        EXPECT_EQ(got, data.substr(0, size_t(c.taken)));
        if (c.damaged) {
            EXPECT_THROW(d.Finish(), EZDecompressionError);
            EXPECT_THROW(r.Finish(), EZDecompressionError);
        } else {
            EXPECT_NO_THROW(d.Finish());
            EXPECT_TRUE(d.Finished());
            EXPECT_NO_THROW(r.Finish());
        }
    }
}
