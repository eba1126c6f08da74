// Tests of TExeAffix: the file layout written and read back, the header search, enumeration with
// masks, duplicates, deletion, trailing bytes, damaged files, and the library container extraction.
#include "tools/ExeAffix.h"

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "platform/CmdLine.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_Locate.h"

using namespace qel;

namespace {

// The same seed always gives the same bytes, so a test can rebuild the data to compare what it
// reads back.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng() & 0xFF);
    return s;
}

// Compressible but not trivial data.
std::string TextData(size_t n) {
    // Repeats numbered lines until at least n bytes, then cuts to exactly n, giving data that
    // compresses well without being one repeated byte.
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "Zeile " + std::to_string(i) + " des Affix-Tests\n";
    s.resize(n);
    return s;
}

// Reads a little-endian 32-bit value at offset at, the layout the header and record fields are
// checked against.
int32_t I32(const std::string& s, size_t at) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(s[at + size_t(i)])) << (8 * i);
    return int32_t(u);
}

// Writes v little-endian over the four bytes at at, to forge header and record fields.
void PutI32(std::string& s, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(uint32_t(v) >> (8 * i));
}

// Returns the unit's exception message, marks any other exception so a test can tell it apart, or
// gives "no exception".
std::string MessageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EExeAffixException& e) {
        return e.Message;
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

// Lists the names matching mask in enumeration order; after the last match the state's Index is
// expected to be INT32_MAX.
std::vector<std::string> Names(TExeAffix& a, const std::string& mask) {
    std::vector<std::string> out;
    TEnumAffixData e;
    a.StartEnumAffixes(mask, e);
    TAffixData d;
    while (a.EnumAffix(e, d)) out.push_back(d.Name);
    EXPECT_EQ(e.Index, INT32_MAX);
    return out;
}

class ExeAffixTest : public qeltest::ScratchPrefix {
protected:
    std::string File(const std::string& name) { return tmp + "/" + name; }
};

}  // namespace

TEST_F(ExeAffixTest, OpeningWithoutHeader) {
    const std::string host = "host program bytes\x01\x02";
    const std::string f = File("prog.exe");
    qeltest::WriteFile(f, host);
    // A file without a header is refused for reading, and a missing file gives the not-found
    // message without being created.
    EXPECT_EQ(MessageOf([&] { TExeAffix a(nullptr, f, false); }), "Kann keinen EXE-Affix-Header finden.");
    EXPECT_EQ(MessageOf([&] { TExeAffix a(nullptr, File("missing.exe"), false); }),
              "Datei nicht gefunden: " + File("missing.exe"));
    EXPECT_FALSE(qeltest::Exists(File("missing.exe")));
    {
        // Opening for writing appends a fresh header behind the host, so HeaderPos equals the host
        // size.
        TExeAffix a(nullptr, f, true);
        EXPECT_EQ(a.HeaderPos(), int64_t(host.size()));
        EXPECT_EQ(a.AffixCount(), 0);
    }
    const std::string bytes = qeltest::ReadFile(f);
    // The header takes 45 bytes: the magic at 0, the bytes 1 and 0 at 5 and 6, the record count at
    // 37 and the records' total length at 41, both zero here.
    ASSERT_EQ(bytes.size(), host.size() + 45);
    EXPECT_EQ(bytes.substr(0, host.size()), host);
    EXPECT_EQ(bytes.substr(host.size(), 5), "QELEA");
    EXPECT_EQ(bytes[host.size() + 5], 1);
    EXPECT_EQ(bytes[host.size() + 6], 0);
    EXPECT_EQ(I32(bytes, host.size() + 37), 0);
    EXPECT_EQ(I32(bytes, host.size() + 41), 0);
    // A second write open finds that header and adds no other.
    { TExeAffix a(nullptr, f, true); }
    EXPECT_EQ(qeltest::ReadFile(f).size(), host.size() + 45);
    // With write access a missing file is created holding only the header.
    { TExeAffix a(nullptr, File("new.cf"), true); }
    // A new file holds only the 45-byte header, with no host bytes before it.
    EXPECT_EQ(qeltest::ReadFile(File("new.cf")).size(), 45u);
}

TEST_F(ExeAffixTest, ProgramsDoNotTakeTheirOwnCodeForAHeader) {
    // The running test program and the library that holds the header code: neither holds a header.
    EXPECT_EQ(MessageOf([] { TExeAffix a(nullptr); }), "Kann keinen EXE-Affix-Header finden.");
    // Both binaries contain the header code, and the search must not take that for a header.
    EXPECT_EQ(MessageOf([] { TExeAffix a(nullptr, qeltest::BinDir() + "/libCommonQELTools.so", false); }),
              "Kann keinen EXE-Affix-Header finden.");
    // A program started under a path that holds affixes reads its own, read-only.
    const std::string f = File("withaffix.exe");
    qeltest::WriteFile(f, "program");
    { TExeAffix a(nullptr, f, true); ASSERT_TRUE(a.CreateAffix("help.html", "<html>", true)); }
    // With the command line set to f the default constructor opens f without write access; the
    // arguments are reset afterwards so later tests see no such path.
    platform::SetCommandLineArgs({f});
    {
        TExeAffix own(nullptr);
        EXPECT_EQ(own.FileName(), f);
        EXPECT_FALSE(own.WriteAccess());
        std::string got;
        EXPECT_TRUE(own.ReadAffix("help.html", got));
        EXPECT_EQ(got, "<html>");
    }
    platform::SetCommandLineArgs({});
}

TEST_F(ExeAffixTest, OneCallAndPiecewiseCreationReadBack) {
    const std::string f = File("prog.exe");
    const std::string host = RandomBytes(1000, 1);
    qeltest::WriteFile(f, host);
    const std::string raw = RandomBytes(3000, 2);
    const std::string text = TextData(50000);
    const std::string big = TextData(150000);
    // Record dates must lie within one second, 1/86400 of a day, of the span around the writes.
    const double before = NowAsDateTime();
    {
        TExeAffix a(nullptr, f, true);
        EXPECT_TRUE(a.CreateAffix("raw.bin", raw, false));
        EXPECT_TRUE(a.CreateAffix("text.txt", text, true));
        // An empty view makes a record of zero bytes, read back as an empty string.
        EXPECT_TRUE(a.CreateAffix("empty", std::string_view(), true));
        // CreateAffix opens the record, ContinueCreateAffix feeds pieces and EndCreateAffix
        // finishes it; with compression the data is stored in chunks.
        ASSERT_TRUE(a.CreateAffix("big.dat", true));
        // Pieces of odd sizes, crossing the 64 KiB chunk boundaries.
        for (size_t at = 0; at < big.size(); at += 7777)
            a.ContinueCreateAffix(big.data() + at, int32_t(std::min<size_t>(7777, big.size() - at)));
        EXPECT_TRUE(a.EndCreateAffix());
        // Piecewise without compression: the record is checked below to be neither compressed nor
        // chunked.
        ASSERT_TRUE(a.CreateAffix("plain.dat", false));
        a.ContinueCreateAffix(raw.data(), 1000);
        a.ContinueCreateAffix(raw.data() + 1000, 2000);
        EXPECT_TRUE(a.EndCreateAffix());
        EXPECT_EQ(a.AffixCount(), 5);
    }
    const double after = NowAsDateTime();

    TExeAffix a(nullptr, f, false);
    EXPECT_EQ(a.HeaderPos(), 1000);
    std::string got;
    ASSERT_TRUE(a.ReadAffix("raw.bin", got));
    EXPECT_EQ(got, raw);
    ASSERT_TRUE(a.ReadAffix("TEXT.TXT", got));  // names compare without regard to case
    EXPECT_EQ(got, text);
    ASSERT_TRUE(a.ReadAffix("empty", got));
    EXPECT_EQ(got, "");
    ASSERT_TRUE(a.ReadAffix("big.dat", got));
    EXPECT_EQ(got, big);
    // Index 5 is plain.dat, the fifth record added, written from the raw bytes in two pieces.
    ASSERT_TRUE(a.ReadAffix(5, 0, got));
    EXPECT_EQ(got, raw);
    // Index 0 is the host file.
    ASSERT_TRUE(a.ReadAffix(0, 0, got));
    EXPECT_EQ(got, host);
    // The host's entry is named after the file, starts at the header and reports the whole file's
    // size, not only the host bytes.
    const TAffixData host0 = a.GetAffixData(0, 0);
    EXPECT_EQ(host0.Name, f);
    EXPECT_EQ(host0.Pos, 1000);
    EXPECT_EQ(host0.Size, int32_t(qeltest::ReadFile(f).size()));
    EXPECT_FALSE(host0.Compressed);

    const TAffixData r = a.GetAffixData("raw.bin");
    // The first record begins right after the 45-byte header at 1000.
    EXPECT_EQ(r.Pos, 1045);
    EXPECT_FALSE(r.Compressed);
    EXPECT_EQ(r.Size, 3000);
    EXPECT_EQ(r.StoredSize, 3000);
    EXPECT_GE(r.Date, before - 1.0 / 86400);
    EXPECT_LE(r.Date, after + 1.0 / 86400);
    const TAffixData t = a.GetAffixData(2, 0);
    EXPECT_EQ(t.Name, "text.txt");
    EXPECT_TRUE(t.Compressed);
    EXPECT_FALSE(t.Chunked);
    EXPECT_LT(t.StoredSize, t.Size);
    // A record has 25 fixed bytes, then its name, then its stored data: 1045 + 25 + 7 for
    // "raw.bin" + 3000 gives the start of record 2.
    EXPECT_EQ(a.GetAffixDataPos(2, 0), r.Pos + 25 + 7 + 3000);
    EXPECT_EQ(a.GetAffixDataPos(2, r.Pos), r.Pos + 25 + 7 + 3000);  // from a known record start
    const TAffixData p = a.GetAffixData("plain.dat");
    EXPECT_FALSE(p.Compressed);
    EXPECT_FALSE(p.Chunked);

    // The 150000 bytes written piecewise are three chunks of 65536, 65536 and 18928 bytes.
    const TAffixData b = a.GetAffixData("big.dat");
    EXPECT_TRUE(b.Chunked);
    EXPECT_EQ(b.Size, 150000);
    const std::string bytes = qeltest::ReadFile(f);
    // Chunked data follows the 25 fixed bytes and the 7-byte name; each chunk is a 4-byte length
    // and that many bytes of one zlib stream.
    size_t at = size_t(b.Pos) + 25 + 7;
    const size_t end = at + size_t(b.StoredSize);
    std::vector<size_t> chunkSizes;
    while (at < end) {
        const int32_t len = I32(bytes, at);
        std::string out(70000, '\0');
        uLongf outLen = uLongf(out.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen,
                             reinterpret_cast<const Bytef*>(bytes.data() + at + 4), uLong(len)),
                  Z_OK);
        chunkSizes.push_back(outLen);
        at += 4 + size_t(len);
    }
    // The chunks must end exactly at the stored size.
    EXPECT_EQ(at, end);
    EXPECT_EQ(chunkSizes, (std::vector<size_t>{65536, 65536, 18928}));
    // The header's total covers the records exactly up to the end of the file.
    EXPECT_EQ(I32(bytes, 1000 + 37), 5);
    // Header at 1000, plus 45, plus the total at offset 41 reaches the file's end, so nothing lies
    // behind the records here.
    EXPECT_EQ(int64_t(1000 + 45 + I32(bytes, 1000 + 41)), int64_t(bytes.size()));

    // Valid indexes run from 0 to 5 here. An unknown name raises in ReadAffix, while
    // GetAffixDataPos returns -1 for it.
    EXPECT_EQ(MessageOf([&] { a.GetAffixDataPos(6, 0); }), "Ungültiger Index: 6");
    EXPECT_EQ(MessageOf([&] { a.ReadAffix("nothing", got); }), "Datei nicht gefunden: nothing");
    EXPECT_EQ(a.GetAffixDataPos("nothing", false), -1);
    // No write access: nothing may be written.
    EXPECT_FALSE(a.CreateAffix("x", "data", false));
    // Refused writes return false rather than raising, and leave every byte as it was.
    EXPECT_FALSE(a.DeleteAffix("raw.bin"));
    EXPECT_EQ(qeltest::ReadFile(f), bytes);
}

TEST_F(ExeAffixTest, EnumerationFollowsMasksInOrderAdded) {
    const std::string f = File("c.cf");
    TExeAffix a(nullptr, f, true);
    // Each record holds its name plus " content", compressed.
    for (const char* n : {"QELInstaller.exe", "readme.txt", "Data.bin", "notes", "Größe.txt"})
        ASSERT_TRUE(a.CreateAffix(n, std::string(n) + " content", true));
    EXPECT_EQ(Names(a, "*"),
              (std::vector<std::string>{"QELInstaller.exe", "readme.txt", "Data.bin", "notes", "Größe.txt"}));
    EXPECT_EQ(Names(a, "*.txt"), (std::vector<std::string>{"readme.txt", "Größe.txt"}));
    EXPECT_EQ(Names(a, "*.EXE"), (std::vector<std::string>{"QELInstaller.exe"}));
    // Four ? match exactly four characters before a dot, so only "Data.bin" fits.
    EXPECT_EQ(Names(a, "????.*"), (std::vector<std::string>{"Data.bin"}));
    EXPECT_EQ(Names(a, "notes"), (std::vector<std::string>{"notes"}));
    // Matching ignores case, and ö and ß each count as one character, being one byte in the stored
    // name.
    EXPECT_EQ(Names(a, "gr??e.txt"), (std::vector<std::string>{"Größe.txt"}));
    EXPECT_TRUE(Names(a, "*.dll").empty());

    // An enumeration can be continued from its saved state; each record comes once.
    TEnumAffixData e;
    a.StartEnumAffixes("*", e);
    TAffixData d;
    ASSERT_TRUE(a.EnumAffix(e, d));
    EXPECT_EQ(d.Name, "QELInstaller.exe");
    // The state then points at index 2 and at the byte after the first record: its start plus 25
    // fixed bytes, 16 name bytes and its stored size.
    EXPECT_EQ(e.Index, 2);
    EXPECT_EQ(e.Pos, d.Pos + 25 + 16 + d.StoredSize);
    ASSERT_TRUE(a.EnumAffix(e, d));
    EXPECT_EQ(d.Name, "readme.txt");

    // Names are Windows-1252 on disk.
    const std::string bytes = qeltest::ReadFile(f);
    EXPECT_NE(bytes.find("Gr\xF6\xDF" "e.txt"), std::string::npos);
    EXPECT_EQ(bytes.find("Größe"), std::string::npos);
    // A name with no Windows-1252 form raises, and nothing is written.
    EXPECT_THROW(a.CreateAffix("Ωmega", "x", false), EExeAffixException);
    EXPECT_EQ(qeltest::ReadFile(f), bytes);
}

TEST_F(ExeAffixTest, DuplicatesAndWildcardNames) {
    const std::string f = File("c.cf");
    TExeAffix a(nullptr, f, true);
    ASSERT_TRUE(a.CreateAffix("one", "first", false));
    ASSERT_TRUE(a.CreateAffix("two", "second", false));
    const std::string before = qeltest::ReadFile(f);
    // Names with * or ? are refused, one-call and piecewise alike.
    EXPECT_FALSE(a.CreateAffix("a*b", "x", false));
    EXPECT_FALSE(a.CreateAffix("a?b", true));
    EXPECT_FALSE(a.CreateAffix("ONE", "again", false));  // eadDeny, whatever the case
    EXPECT_FALSE(a.CreateAffix("one", true));
    // None of the refused creations touched the file.
    EXPECT_EQ(qeltest::ReadFile(f), before);

    a.Duplicates = eadAllow;
    // eadAllow appends a second "one"; lookup by name then returns the older record.
    ASSERT_TRUE(a.CreateAffix("one", "again", false));
    EXPECT_EQ(Names(a, "*"), (std::vector<std::string>{"one", "two", "one"}));
    std::string got;
    ASSERT_TRUE(a.ReadAffix("one", got));
    EXPECT_EQ(got, "first");

    a.Duplicates = eadReplace;
    // eadReplace drops the earlier "one" records and appends the new one at the end, so two
    // records remain.
    ASSERT_TRUE(a.CreateAffix("one", "third", true));
    EXPECT_EQ(Names(a, "*"), (std::vector<std::string>{"two", "one"}));
    ASSERT_TRUE(a.ReadAffix("one", got));
    EXPECT_EQ(got, "third");
    EXPECT_EQ(a.AffixCount(), 2);
}

TEST_F(ExeAffixTest, TrailingBytesStayBehindTheRecordsThroughEveryChange) {
    const std::string f = File("prog.exe");
    qeltest::WriteFile(f, "HOST");
    { TExeAffix a(nullptr, f, true); ASSERT_TRUE(a.CreateAffix("first", "1111", false)); }
    const std::string trailer = "TRAILING-SIGNATURE" + RandomBytes(200, 3);
    // Bytes appended behind the records from outside; the header's total does not count them.
    qeltest::WriteFile(f, qeltest::ReadFile(f) + trailer);

    TExeAffix a(nullptr, f, true);
    // The file must end with the trailer and measure header position + 45 + the records' total +
    // the trailer, so the trailer sits right behind the last record.
    auto endsWithTrailer = [&] {
        const std::string b = qeltest::ReadFile(f);
        return b.size() >= trailer.size() && b.compare(b.size() - trailer.size(), trailer.size(), trailer) == 0 &&
               int64_t(b.size()) == a.HeaderPos() + 45 + a.TotalLength() + int64_t(trailer.size());
    };
    ASSERT_TRUE(a.CreateAffix("second", TextData(1000), true));
    EXPECT_TRUE(endsWithTrailer());
    ASSERT_TRUE(a.CreateAffix("third", true));
    const std::string big = RandomBytes(140000, 4);
    a.ContinueCreateAffix(big.data(), int32_t(big.size()));
    ASSERT_TRUE(a.EndCreateAffix());
    EXPECT_TRUE(endsWithTrailer());
    const std::string asBefore = qeltest::ReadFile(f);
    a.AddFile(f, false, "self");  // the file itself, as it was when the addition began
    EXPECT_TRUE(endsWithTrailer());
    ASSERT_TRUE(a.DeleteAffix("second"));
    EXPECT_TRUE(endsWithTrailer());
    a.Duplicates = eadReplace;
    ASSERT_TRUE(a.CreateAffix("first", "replaced", false));
    EXPECT_TRUE(endsWithTrailer());
    // After the deletion and the replacing creation the order is third, self, then the replaced
    // first at the end.
    EXPECT_EQ(Names(a, "*"), (std::vector<std::string>{"third", "self", "first"}));
    std::string got;
    ASSERT_TRUE(a.ReadAffix("third", got));
    EXPECT_EQ(got, big);
    ASSERT_TRUE(a.ReadAffix("self", got));
    EXPECT_EQ(got, asBefore);
}

TEST_F(ExeAffixTest, DeletionMovesTheRestDownAndCutsTheFile) {
    const std::string f = File("c.cf");
    TExeAffix a(nullptr, f, true);
    ASSERT_TRUE(a.CreateAffix("a", RandomBytes(100000, 5), false));
    ASSERT_TRUE(a.CreateAffix("b", RandomBytes(70000, 6), false));
    ASSERT_TRUE(a.CreateAffix("c", TextData(90000), true));
    const int64_t sizeBefore = int64_t(qeltest::ReadFile(f).size());
    const TAffixData b = a.GetAffixData("b");

    // Only record starts may be deleted, and not the host.
    EXPECT_EQ(MessageOf([&] { a.DeleteAffixByPos(b.Pos + 1); }),
              "Ungülgige Positionsangabe: " + std::to_string(b.Pos + 1));
    // Index 0 is the host and the header position is no record start; both deletions return false.
    EXPECT_FALSE(a.DeleteAffix(0, 0));
    EXPECT_FALSE(a.DeleteAffixByPos(a.HeaderPos()));
    EXPECT_EQ(MessageOf([&] { a.DeleteAffix("zz"); }), "Datei nicht gefunden: zz");
    EXPECT_EQ(int64_t(qeltest::ReadFile(f).size()), sizeBefore);

    ASSERT_TRUE(a.DeleteAffix(2, 0));
    // The file shrinks by record b's full size: 25 fixed bytes, a one-byte name and 70000 stored
    // bytes.
    EXPECT_EQ(int64_t(qeltest::ReadFile(f).size()), sizeBefore - (25 + 1 + 70000));
    EXPECT_EQ(Names(a, "*"), (std::vector<std::string>{"a", "c"}));
    std::string got;
    ASSERT_TRUE(a.ReadAffix("a", got));
    EXPECT_EQ(got, RandomBytes(100000, 5));
    ASSERT_TRUE(a.ReadAffix("c", got));
    EXPECT_EQ(got, TextData(90000));
    // With true GetAffixDataPos returns a record start, as DeleteAffixByPos needs.
    ASSERT_TRUE(a.DeleteAffixByPos(a.GetAffixDataPos("a", true)));
    ASSERT_TRUE(a.DeleteAffix("C"));
    EXPECT_EQ(a.AffixCount(), 0);
    // With every record gone the file is cut back to the bare header.
    EXPECT_EQ(qeltest::ReadFile(f).size(), 45u);
}

// 32723 + 45 = 32768 ends the header exactly at the first block's end, 32724 crosses it by one
// byte, 32767 splits the magic across it and 32768 starts the next block.
TEST_F(ExeAffixTest, HeaderFoundWhereverItLies) {
    // Headers across the first and second 32 KiB block boundaries, at a block's start and end,
    // and behind a false magic in the host.
    for (size_t hostSize : {size_t(0), size_t(32723), size_t(32724), size_t(32740), size_t(32767),
                            size_t(32768), size_t(65440), size_t(65470), size_t(100000)}) {
        SCOPED_TRACE(hostSize);
        const std::string f = File("h" + std::to_string(hostSize));
        std::string host = RandomBytes(hostSize, unsigned(hostSize));
        // A false magic followed by the expected bytes sits at offset 100; the search must pass it
        // and find the real header at hostSize.
        if (hostSize >= 200) std::memcpy(host.data() + 100, "QELEA\x01\x00 not the notice", 22);
        qeltest::WriteFile(f, host);
        { TExeAffix a(nullptr, f, true); ASSERT_TRUE(a.CreateAffix("x", "payload", true)); }
        TExeAffix a(nullptr, f, false);
        EXPECT_EQ(a.HeaderPos(), int64_t(hostSize));
        std::string got;
        ASSERT_TRUE(a.ReadAffix("x", got));
        EXPECT_EQ(got, "payload");
    }
}

TEST_F(ExeAffixTest, ReadProgressAndAbort) {
    const std::string f = File("c.cf");
    const std::string big = RandomBytes(150000, 7);
    {
        TExeAffix a(nullptr, f, true);
        ASSERT_TRUE(a.CreateAffix("big", true));
        a.ContinueCreateAffix(big.data(), int32_t(big.size()));
        ASSERT_TRUE(a.EndCreateAffix());
    }
    TExeAffix a(nullptr, f, false);
    std::vector<std::array<int32_t, 4>> calls;
    // Called once per chunk read; returning true lets the read continue.
    a.OnReadAffix = [&](platform::TObject* sender, int32_t actRead, int32_t complSize, int32_t actDecomp,
                        int32_t complComprSize) {
        EXPECT_EQ(sender, &a);
        calls.push_back({actRead, complSize, actDecomp, complComprSize});
        return true;
    };
    std::string got;
    ASSERT_TRUE(a.ReadAffix("big", got));
    EXPECT_EQ(got, big);
    const int32_t stored = a.GetAffixData("big").StoredSize;
    // Three calls for three chunks: the decompressed total grows by 65536 each time up to 150000,
    // and the last call reports the whole stored size as read.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0][2], 65536);
    EXPECT_EQ(calls[1][2], 131072);
    EXPECT_EQ(calls[2][0], stored);
    EXPECT_EQ(calls[2][1], stored);
    EXPECT_EQ(calls[2][2], 150000);
    EXPECT_EQ(calls[2][3], 150000);
    EXPECT_LT(calls[0][0], calls[1][0]);

    int n = 0;
    // Returns false on the second call, stopping the read: ReadAffix then returns false with got
    // empty and makes no third call.
    a.OnReadAffix = [&](platform::TObject*, int32_t, int32_t, int32_t, int32_t) { return ++n < 2; };
    EXPECT_FALSE(a.ReadAffix("big", got));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(n, 2);
}

TEST_F(ExeAffixTest, UnfinishedCreationLeavesTheFileAsItWas) {
    const std::string f = File("c.cf");
    {
        TExeAffix a(nullptr, f, true);
        ASSERT_TRUE(a.CreateAffix("keep", "kept data", false));
    }
    // TAIL behind the records checks that an abandoned creation also leaves bytes past the records
    // in place.
    qeltest::WriteFile(f, qeltest::ReadFile(f) + "TAIL");
    const std::string before = qeltest::ReadFile(f);
    {
        TExeAffix a(nullptr, f, true);
        ASSERT_TRUE(a.CreateAffix("lost", true));
        EXPECT_FALSE(a.CreateAffix("other", "x", false));  // one creation at a time
        const std::string data = RandomBytes(200000, 8);
        a.ContinueCreateAffix(data.data(), int32_t(data.size()));
    }  // destroyed without EndCreateAffix
    // Destroying the object with a creation pending restores the file byte for byte.
    EXPECT_EQ(qeltest::ReadFile(f), before);
    TExeAffix a(nullptr, f, true);
    // A fresh object has no pending creation: ending returns false and continuing raises.
    EXPECT_FALSE(a.EndCreateAffix());
    EXPECT_THROW(a.ContinueCreateAffix("x", 1), EExeAffixException);
}

TEST_F(ExeAffixTest, AddFileStoresWholeFiles) {
    const std::string f = File("c.cf");
    const std::string src = File("payload.bin");
    const std::string data = TextData(200000);
    qeltest::WriteFile(src, data);
    TExeAffix a(nullptr, f, true);
    // Without a name the record is named after the source file; its 200000 bytes, compressed, are
    // stored chunked.
    a.AddFile(src, true);
    a.AddFile(src, false, "stored.bin");
    std::string got;
    ASSERT_TRUE(a.ReadAffix("payload.bin", got));
    EXPECT_EQ(got, data);
    EXPECT_TRUE(a.GetAffixData("payload.bin").Chunked);
    ASSERT_TRUE(a.ReadAffix("stored.bin", got));
    EXPECT_EQ(got, data);
    EXPECT_FALSE(a.GetAffixData("stored.bin").Compressed);
    const std::string missing = MessageOf([&] { a.AddFile(File("nope.bin"), true); });
    // A missing source gives a message starting with this text.
    EXPECT_EQ(missing.rfind("Fehler beim Hinzufügen von " + File("nope.bin"), 0), 0u) << missing;
    const std::string dup = MessageOf([&] { a.AddFile(src, true); });
    // Adding the same name again under the default duplicate rule raises with exactly this text
    // and adds no record.
    EXPECT_EQ(dup, "Fehler beim Hinzufügen von " + src);
    EXPECT_EQ(a.AffixCount(), 2);
}

namespace {

// A container with a host, three records of each kind and trailing bytes, and the offsets of its
// header and first record.
struct Sample {
    // The container's bytes plus "TRAIL", the header offset and the start of each of the three
    // records.
    std::string bytes;
    size_t header = 0;
    int64_t recA = 0, recB = 0, recC = 0;
};

// Writes a host, a raw record, a one-stream compressed record and a chunked one of 70000 bytes
// (two chunks); "TRAIL" is appended only in the returned bytes, which the damage tests write back.
Sample MakeSample(const std::string& f) {
    qeltest::WriteFile(f, "HOSTHOSTHOST");
    Sample s;
    {
        TExeAffix a(nullptr, f, true);
        EXPECT_TRUE(a.CreateAffix("a.raw", RandomBytes(300, 9), false));
        EXPECT_TRUE(a.CreateAffix("b.zlib", TextData(5000), true));
        EXPECT_TRUE(a.CreateAffix("c.chunks", true));
        const std::string big = TextData(70000);
        a.ContinueCreateAffix(big.data(), int32_t(big.size()));
        EXPECT_TRUE(a.EndCreateAffix());
        s.header = size_t(a.HeaderPos());
        s.recA = a.GetAffixDataPos("a.raw", true);
        s.recB = a.GetAffixDataPos("b.zlib", true);
        s.recC = a.GetAffixDataPos("c.chunks", true);
    }
    s.bytes = qeltest::ReadFile(f) + "TRAIL";
    return s;
}

// Opens, enumerates and reads everything; any failure must be the unit's exception.
void ReadEverything(const std::string& f) {
    // Enumerates first and reads afterwards, so damage surfaces in whichever step parses it.
    TExeAffix a(nullptr, f, false);
    TEnumAffixData e;
    a.StartEnumAffixes("*", e);
    TAffixData d;
    std::vector<int64_t> positions;
    while (a.EnumAffix(e, d)) positions.push_back(d.Pos);
    for (int64_t p : positions) {
        std::string got;
        a.ReadAffixByPos(p, got);
        // No record holds more than 70000 bytes, so anything larger came from a damaged field.
        EXPECT_LE(got.size(), 70000u);
    }
}

}  // namespace

TEST_F(ExeAffixTest, DamagedFilesGiveTheUnitsException) {
    const std::string f = File("c.cf");
    const Sample s = MakeSample(f);
    const size_t h = s.header;
    // Writes a copy of the sample with one edit and returns what reading everything raises.
    auto damaged = [&](const std::function<void(std::string&)>& edit) {
        std::string b = s.bytes;
        edit(b);
        qeltest::WriteFile(f, b);
        return MessageOf([&] { ReadEverything(f); });
    };
    const std::string broken = "Die Exe-Affix-Datei ist fehlerhaft";
    // The undamaged bytes, "TRAIL" included, read without error.
    EXPECT_EQ(damaged([](std::string&) {}), "no exception");
    // Header count and total.
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, h + 37, INT32_MAX); }), broken);
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, h + 37, -1); }), broken);
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, h + 41, INT32_MAX); }), broken);
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, h + 41, -5); }), broken);
    // Counts of INT32_MAX or -1, totals that are negative, far past the file or, at 30, too small
    // for the records, and a count of 4 with three records are all broken.
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, h + 41, 30); }), broken);
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, h + 37, 4); }), broken);
    // Record fields: name length, stored size, uncompressed size.
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, size_t(s.recA) + 9, 4097); }), broken);
    // Name lengths of 4097, INT32_MAX or -1 are refused, as is a stored size past the file.
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, size_t(s.recA) + 9, INT32_MAX); }), broken);
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, size_t(s.recA) + 9, -1); }), broken);
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, size_t(s.recB) + 5, INT32_MAX); }), broken);
    // For the raw record a size of 299 against its 300 stored bytes is broken.
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, size_t(s.recA) + 1, 299); }), broken);
    // A one-stream record claiming 2 GB of data: no such buffer, a decompression error.
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, size_t(s.recB) + 1, INT32_MAX); }), "Dekomprimierungsfehler");
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, size_t(s.recC) + 1, INT32_MAX); }), "Dekomprimierungsfehler");
    // 4999 is one byte short of the 5000 that b.zlib inflates to, so decompression fails.
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, size_t(s.recB) + 1, 4999); }), "Dekomprimierungsfehler");
    // Chunk length and chunk contents.
    const size_t chunk = size_t(s.recC) + 25 + 8;
    // chunk addresses the first chunk's length: 25 fixed bytes plus the 8 bytes of "c.chunks" past
    // the record start; a length past the record or below zero is broken.
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, chunk, INT32_MAX); }), broken);
    EXPECT_EQ(damaged([&](std::string& b) { PutI32(b, chunk, -3); }), broken);
    // A flipped byte inside the zlib data is a decompression error, not broken structure.
    EXPECT_EQ(damaged([&](std::string& b) { b[chunk + 10] ^= 0x55; }), "Dekomprimierungsfehler");

    // Every single damaged byte of the records: the unit's exception or a successful read.
    for (size_t i = h + 37; i < s.bytes.size(); i += (i < size_t(s.recB) + 60 ? 1 : 97)) {
        // Each byte from the header's count on is flipped with 0xFF and with 0x80; every byte up
        // to 60 past b.zlib's start is tried, then every 97th.
        for (uint8_t x : {uint8_t(0xFF), uint8_t(0x80)}) {
            std::string b = s.bytes;
            b[i] = char(uint8_t(b[i]) ^ x);
            qeltest::WriteFile(f, b);
            try {
                ReadEverything(f);
            } catch (const EExeAffixException&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << "byte " << i << ": " << e.what();
            }
        }
    }
    // A chunk holding more than 65536 bytes is refused, even when the record's size would allow it.
    {
        // 100000 equal bytes compress to one small zlib stream, stored below as a single
        // length-prefixed chunk.
        const std::string plain(100000, 'z');
        uLongf zLen = compressBound(uLong(plain.size()));
        std::string z(zLen, '\0');
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &zLen, reinterpret_cast<const Bytef*>(plain.data()),
                            uLong(plain.size()), 9),
                  Z_OK);
        z.resize(zLen);
        std::string chunk(4, '\0');
        PutI32(chunk, 0, int32_t(z.size()));
        chunk += z;
        const std::string g = File("bomb.cf");
        int64_t pos = 0;
        {
            TExeAffix a(nullptr, g, true);
            ASSERT_TRUE(a.CreateAffix("bomb", chunk, false));
            pos = a.GetAffixDataPos("bomb", true);
        }
        std::string b = qeltest::ReadFile(g);
        // Setting the byte at offset 0 and the field at 21 to 1 and the size to 100000 makes the
        // record read as chunked data whose size would allow the chunk, so only the 65536-byte
        // chunk limit refuses it.
        b[size_t(pos)] = 1;
        PutI32(b, size_t(pos) + 1, 100000);
        PutI32(b, size_t(pos) + 21, 1);
        qeltest::WriteFile(g, b);
        TExeAffix a(nullptr, g, false);
        std::string got;
        EXPECT_EQ(MessageOf([&] { a.ReadAffix("bomb", got); }), "Dekomprimierungsfehler");
    }

    // Positions outside the records.
    qeltest::WriteFile(f, s.bytes);
    TExeAffix a(nullptr, f, false);
    std::string got;
    // A position near the file's end and one inside the host are no record starts and raise with
    // the position in the message.
    EXPECT_EQ(MessageOf([&] { a.GetAffixDataByPos(int64_t(s.bytes.size()) - 10); }),
              "Ungülgige Positionsangabe: " + std::to_string(s.bytes.size() - 10));
    EXPECT_EQ(MessageOf([&] { a.ReadAffixByPos(3, got); }), "Ungülgige Positionsangabe: 3");
}

TEST_F(ExeAffixTest, DateTimeText) {
    EXPECT_EQ(DateTimeToText(0), "1899-12-30 00:00:00");
    // A fraction of .5 is noon; a fraction just short of 1 rounds up to midnight of the next day.
    EXPECT_EQ(DateTimeToText(45000.5), "2023-03-15 12:00:00");
    EXPECT_EQ(DateTimeToText(45000.999999999), "2023-03-16 00:00:00");
    // NaN and values beyond any date give the all-zero text.
    EXPECT_EQ(DateTimeToText(std::nan("")), "0000-00-00 00:00:00");
    EXPECT_EQ(DateTimeToText(1e300), "0000-00-00 00:00:00");
}

TEST_F(ExeAffixTest, GetFileLocExtractsFromTheLibraryContainer) {
    std::filesystem::create_directories(tmp + "/family");
    // A prefix under the scratch folder, so the Windows path below maps into it.
    platform::InitPrefix(tmp + "/family");
    const std::string cf = platform::ToHostPath("C:\\Windows\\System32\\CommonQELTools.cf");
    const std::string installer = RandomBytes(100000, 10);
    {
        TExeAffix a(nullptr, cf, true);
        ASSERT_TRUE(a.CreateAffix("QELInstaller.exe", installer, true));
        ASSERT_TRUE(a.CreateAffix("Broken.exe", TextData(20000), true));
    }
    const std::string inTemp = BSA(GetTempDir()) + "QELInstaller.exe";
    // Without extracting the result is empty while the file is not in the temporary folder; with
    // extracting it is written there and its Windows path returned.
    EXPECT_EQ(GetFileLoc("QELInstaller.exe", false), "");
    EXPECT_EQ(GetFileLoc("QELInstaller.exe", true), inTemp);
    EXPECT_EQ(qeltest::ReadFile(platform::ToHostPath(inTemp)), installer);
    EXPECT_EQ(GetFileLoc("QELInstaller.exe", false), inTemp);  // now found in the temporary folder
    // A name not in the container gives an empty result and creates no file.
    EXPECT_EQ(GetFileLoc("Missing.exe", true), "");
    EXPECT_FALSE(qeltest::Exists(platform::ToHostPath(BSA(GetTempDir()) + "Missing.exe")));

    // An affix that cannot be read: the failure text, and nothing left in the temporary folder.
    std::string bytes = qeltest::ReadFile(cf);
    // 100 bytes from the end lies in the compressed data of Broken.exe, the last record added.
    bytes[bytes.size() - 100] ^= 0x5A;
    qeltest::WriteFile(cf, bytes);
    try {
        GetFileLoc("Broken.exe", true);
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        // rfind at 0 checks that the message starts with this text.
        EXPECT_EQ(std::string(e.Message).rfind("TExeAffix.ReadAffix fehlgeschlagen", 0), 0u) << e.Message;
    }
    // A failed extraction leaves no partial file behind.
    EXPECT_FALSE(qeltest::Exists(platform::ToHostPath(BSA(GetTempDir()) + "Broken.exe")));

    // Without a container nothing is extracted.
    std::filesystem::remove(cf);
    EXPECT_EQ(GetFileLoc("Other.exe", true), "");
}
