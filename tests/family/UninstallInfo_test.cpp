// The uninstall information file: the bytes the writer appends for each record kind, the round
// trip through the reader, texts outside Windows-1252, and damaged files of any shape.
#include "family/UninstallInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/Classes.h"

namespace {

using namespace qel;

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += char(v);
    return s;
}

TOldValue BinaryValue(std::string bytes) {
    TOldValue v;
    v.Kind = ovBinary;
    v.Bytes = std::move(bytes);
    return v;
}

TEST(UninstallInfo, HeaderAndRecordBytesFollowTheLayout) {
    platform::TMemoryStream ms;
    TUninstallInfoWriter w(ms);
    w.Header();
    ASSERT_EQ(ms.Size(), 41);
    EXPECT_EQ(ms.DataString().substr(0, 9), std::string("UI INFO") + char(1) + char(0));

    w.Folder("C:\\Prog\\");
    w.Backup("C:\\B\\ä", "C:\\ä");
    w.Replaced();
    w.ValueChanged(0x80000001u, "\\Software\\X", "N", BinaryValue(std::string("\0\xFF", 2)));
    const std::string rec = ms.DataString().substr(41);
    const std::string expected = Bytes({0, 8, 0}) + "C:\\Prog\\" +
                                 Bytes({2, 6, 0}) + "C:\\B\\\xE4" + Bytes({4, 0}) + "C:\\\xE4" +  // ä in Windows-1252
                                 Bytes({3, 3}) +
                                 Bytes({6, 0x01, 0, 0, 0x80, 11, 0}) + "\\Software\\X" + Bytes({1, 0}) + "N" +
                                 Bytes({2, 2, 0, 0, 0, 0, 0xFF});
    EXPECT_EQ(rec, expected);
}

TEST(UninstallInfo, EveryKindReadsBackAsWritten) {
    std::vector<TUninstallRecord> recs;
    auto add = [&](TUninstallRecordKind kind, std::string path, std::string from = "", uint32_t root = 0,
                   std::string key = "", std::string name = "", TOldValue old = TOldValue()) {
        TUninstallRecord r;
        r.Kind = kind;
        r.Path = std::move(path);
        r.From = std::move(from);
        r.Root = root;
        r.Key = std::move(key);
        r.Name = std::move(name);
        r.Old = std::move(old);
        recs.push_back(r);
    };
    auto old = [](TOldValueKind kind, std::string text, int32_t integer, std::string bytes) {
        TOldValue v;
        v.Kind = kind;
        v.Text = std::move(text);
        v.Integer = integer;
        v.Bytes = std::move(bytes);
        return v;
    };
    add(urDependenceWarning, "Wirklich löschen?");
    add(urRunOnUninstall, "C:\\Prog\\aufräumen.exe");
    add(urFolder, "C:\\Prog\\");
    add(urFile, "C:\\Prog\\a.txt");
    add(urBackup, "C:\\Prog\\P-Backup\\a.txt", "C:\\Prog\\a.txt");
    add(urReplaced, "");
    add(urKeyCreated, "", "", 0x80000002u, "\\Software\\Firma");
    add(urValueCreated, "", "", 0x80000002u, "\\Software\\Firma", "Wert");
    add(urValueChanged, "", "", 0x80000000u, "\\.txt", "", old(ovText, "txtfile", 0, ""));
    add(urValueChanged, "", "", 0x80000001u, "\\K", "Zahl", old(ovInteger, "", -5, ""));
    add(urValueChanged, "", "", 0x80000001u, "\\K", "Bin", old(ovBinary, "", 0, std::string(70000, '\x01')));
    add(urValueChanged, "", "", 0x80000001u, "\\K", "Andere", old(ovOther, "", 0, ""));
    add(urUninstallKey, "Editor (2)");

    platform::TMemoryStream ms;
    TUninstallInfoWriter w(ms);
    w.Header();
    for (const auto& r : recs) w.Record(r);
    const TUninstallInfo info = ReadUninstallInfo(ms.DataString());
    EXPECT_TRUE(info.Complete()) << info.Error;
    EXPECT_EQ(info.Records, recs);

    // The records behind the header can be appended to another file and read there (an update
    // keeps the old records after the new ones).
    platform::TMemoryStream newer;
    TUninstallInfoWriter w2(newer);
    w2.Header();
    w2.File("C:\\Prog\\neu.txt");
    newer.Write(ms.DataString().data() + 41, ms.Size() - 41);
    const TUninstallInfo joined = ReadUninstallInfo(newer.DataString());
    ASSERT_TRUE(joined.Complete()) << joined.Error;
    ASSERT_EQ(joined.Records.size(), recs.size() + 1);
    EXPECT_EQ(joined.Records[0].Path, "C:\\Prog\\neu.txt");
    EXPECT_EQ(joined.Records.back(), recs.back());
}

TEST(UninstallInfo, TextsTheCodePageLacksOrTooLongAreRefusedBeforeAnyByte) {
    platform::TMemoryStream ms;
    TUninstallInfoWriter w(ms);
    w.Header();
    EXPECT_THROW(w.Folder("C:\\Ωmega\\"), EUninstallInfoError);
    EXPECT_THROW(w.Backup("C:\\ok", "C:\\€\\✓"), EUninstallInfoError);  // € exists, ✓ does not
    EXPECT_THROW(w.File(std::string(65536, 'a')), EUninstallInfoError);
    EXPECT_THROW(w.File("\xC3"), EUninstallInfoError);  // not UTF-8
    EXPECT_EQ(ms.Size(), 41);                            // nothing half written
    w.File(std::string(65535, 'a'));                    // the longest text that fits
    w.File("Preis 5 €");
    const TUninstallInfo info = ReadUninstallInfo(ms.DataString());
    ASSERT_TRUE(info.Complete());
    EXPECT_EQ(info.Records[1].Path, "Preis 5 €");
}

TEST(UninstallInfo, DamagedFilesStopAtTheFirstUnusableRecord) {
    platform::TMemoryStream ms;
    TUninstallInfoWriter w(ms);
    std::vector<size_t> ends;  // where each record ends
    w.Header();
    ends.push_back(size_t(ms.Size()));
    w.Folder("C:\\P\\");
    ends.push_back(size_t(ms.Size()));
    w.ValueChanged(0x80000001u, "\\K", "B", BinaryValue("abc"));
    ends.push_back(size_t(ms.Size()));
    w.File("C:\\P\\x");
    const std::string good = ms.DataString();

    // No header, a wrong one.
    EXPECT_FALSE(ReadUninstallInfo("").HeaderValid);
    EXPECT_FALSE(ReadUninstallInfo(std::string("UI INFO") + char(2) + std::string(33, ' ')).HeaderValid);

    // Every truncation keeps the whole records before the cut and names where it stopped.
    for (size_t n = 41; n < good.size(); ++n) {
        const TUninstallInfo info = ReadUninstallInfo(good.substr(0, n));
        EXPECT_TRUE(info.HeaderValid);
        if (std::find(ends.begin(), ends.end(), n) != ends.end()) {  // a cut between records
            EXPECT_TRUE(info.Complete());
            continue;
        }
        EXPECT_FALSE(info.Error.empty()) << n;
        EXPECT_GE(info.ErrorOffset, 41);
        EXPECT_LE(info.Records.size(), 2u);
    }

    // An unknown kind, a kind-3 record without its 3, a huge binary size.
    auto tail = [&](const std::string& bytes) { return ReadUninstallInfo(good + bytes); };
    TUninstallInfo i = tail(Bytes({10}));
    EXPECT_EQ(i.Records.size(), 3u);
    EXPECT_EQ(i.ErrorOffset, int64_t(good.size()));
    EXPECT_FALSE(tail(Bytes({3, 4})).Error.empty());
    EXPECT_FALSE(tail(Bytes({6, 1, 0, 0, 0x80, 0, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF})).Error.empty());
    EXPECT_FALSE(tail(Bytes({6, 1, 0, 0, 0x80, 0, 0, 0, 0, 9})).Error.empty());

    // Random bytes behind a valid header never crash the reader nor make it allocate more than
    // the data holds.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string junk = UninstallInfoHeader();
        const int n = int(rng() % 200);
        for (int k = 0; k < n; ++k) junk += char(rng() % 12 < 10 ? rng() % 10 : rng());
        const TUninstallInfo r = ReadUninstallInfo(junk);
        size_t total = 0;
        for (const auto& rec : r.Records) total += rec.Path.size() + rec.From.size() + rec.Key.size() + rec.Old.Bytes.size();
        EXPECT_LE(total, junk.size() * 3);  // UTF-8 of Windows-1252 takes at most three bytes
    }
}

// The piecewise reading of a whole file agrees with reading it in one piece, whatever the size of
// the records and wherever the 64 KiB windows cut them.
TEST(UninstallInfo, PiecewiseCheckAgreesWithTheWholeReading) {
    platform::TMemoryStream ms;
    TUninstallInfoWriter w(ms);
    w.Header();
    for (int i = 0; i < 6000; ++i) {
        w.Folder("C:\\Programme\\Editor\\Ordner " + std::to_string(i % 17) + "\\");
        w.File("C:\\Programme\\Editor\\Ordner " + std::to_string(i % 17) + "\\Datei äöü " + std::to_string(i) + ".txt");
        if (i % 1000 == 0) w.ValueChanged(0x80000002u, "\\Software\\X", "Bin", BinaryValue(std::string(150000, 'b')));
    }
    const std::string good = ms.DataString();
    ASSERT_GT(good.size(), 4u * 65536u);
    auto check = [](const std::string& bytes) {
        platform::TMemoryStream s;
        s.Write(bytes.data(), int64_t(bytes.size()));
        return CheckUninstallInfo(s);
    };
    const TUninstallInfo whole = check(good);
    EXPECT_TRUE(whole.Complete()) << whole.Error << " @" << whole.ErrorOffset;
    EXPECT_TRUE(whole.Records.empty());
    // The records it hands over one by one are those of the reading in one piece.
    platform::TMemoryStream file;
    file.Write(good.data(), int64_t(good.size()));
    std::vector<TUninstallRecord> handed;
    EXPECT_TRUE(ReadUninstallInfo(file, [&](TUninstallRecord&& r) { handed.push_back(std::move(r)); }).Complete());
    EXPECT_TRUE(handed == ReadUninstallInfo(good).Records);

    // Cut anywhere, or followed by an unknown kind: the same error at the same place as the
    // reading in one piece.
    for (size_t cut : {good.size() - 1, good.size() - 100000, size_t(65536 + 3), size_t(200000), size_t(41 + 5)}) {
        const std::string part = good.substr(0, cut);
        const TUninstallInfo expected = ReadUninstallInfo(part);
        const TUninstallInfo got = check(part);
        EXPECT_EQ(got.Complete(), expected.Complete()) << cut;
        EXPECT_EQ(got.Error, expected.Error) << cut;
        EXPECT_EQ(got.ErrorOffset, expected.ErrorOffset) << cut;
    }
    const TUninstallInfo unknown = check(good + Bytes({10, 0, 0}));
    EXPECT_EQ(unknown.ErrorOffset, int64_t(good.size()));
    EXPECT_FALSE(check(good.substr(0, 30)).HeaderValid);
    EXPECT_TRUE(check(good.substr(0, 41)).Complete());
}

}  // namespace
