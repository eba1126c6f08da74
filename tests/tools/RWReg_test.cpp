// Tests of TRWReg over the real registry store: where each constructor opens its key, defaults
// written on first read, the write lock of the family's key, every value type's storage.
#include "tools/QELTools_RWReg.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "support/TestSupport.h"

using namespace platform;
using qel::TRWReg;

namespace {

class RWRegTest : public qeltest::ScratchPrefix {
protected:
    void TearDown() override {
        // Resetting the global lock here keeps a test that fails midway from leaving writes denied
        // for the tests that follow.
        qel::DenyWriteQELRegValues = false;
        ScratchPrefix::TearDown();
    }
    // The raw stored value (type and bytes), or false when missing.
    static bool Raw(HKEY root, const std::string& path, const std::string& name, uint32_t& type, std::string& data) {
        // Opens a separate key handle, so each check sees what was stored and not what the TRWReg
        // under test holds; false covers both a missing key and a missing value.
        HKEY k;
        if (RegOpenKeyEx(root, path, &k) != ERROR_SUCCESS) return false;
        long rc = RegQueryValueEx(k, name, &type, &data);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS;
    }
    static bool Exists(HKEY root, const std::string& path, const std::string& name) {
        uint32_t t;
        std::string d;
        return Raw(root, path, name, t, d);
    }
};

TEST_F(RWRegTest, ConstructorsOpenTheirKeys) {
    {
        // A bare name under the default root lands below Software\QEL of HKEY_CURRENT_USER, and
        // missing values are created on read by default.
        TRWReg r("Editor");
        EXPECT_EQ(r.RWReg().CurrentPath(), "Software\\QEL\\Editor");
        EXPECT_EQ(r.RWReg().RootKey(), HKEY_CURRENT_USER);
        EXPECT_TRUE(r.AutoCreateMissing());
        r.W("A", int32_t(1));
    }
    // Checked after r has been destroyed.
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "Software\\QEL\\Editor", "A"));
    {
        // HKEY_LOCAL_MACHINE also puts a bare name below the family key.
        TRWReg r(HKEY_LOCAL_MACHINE, "Editor");
        EXPECT_EQ(r.RWReg().CurrentPath(), "Software\\QEL\\Editor");
        EXPECT_EQ(r.RWReg().RootKey(), HKEY_LOCAL_MACHINE);
    }
    {
        // A path with a backslash stands as it is, relative to the root.
        TRWReg r("Control Panel\\Desktop");
        EXPECT_EQ(r.RWReg().CurrentPath(), "Control Panel\\Desktop");
        // A leading backslash is dropped from the stored path.
        TRWReg abs(HKEY_LOCAL_MACHINE, "\\Software\\Other");
        EXPECT_EQ(abs.RWReg().CurrentPath(), "Software\\Other");
    }
    {
        // Other roots take a bare name directly below the root.
        TRWReg r(HKEY_CLASSES_ROOT, ".txt");
        EXPECT_EQ(r.RWReg().CurrentPath(), ".txt");
        r.W("", "txtfile");
    }
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, ".txt", ""));
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, "Software\\QEL\\.txt"));
    {
        TRWReg r;
        EXPECT_EQ(r.RWReg().CurrentPath(), "Software\\QEL");
    }
    // The doubled backslash makes an empty path component, which the constructor refuses with an
    // exception.
    EXPECT_THROW(TRWReg(HKEY_CURRENT_USER, "Bad\\\\Empty\\Component"), ERegistryException);
}

TEST_F(RWRegTest, ReadsFillMissingValuesWithDefaults) {
    TRWReg r("Prog");
    // The missing value is returned as given and is also written, as REG_SZ; the next read with
    // another default gets the stored text.
    EXPECT_EQ(r.R2("Path", "C:\\Daten"), "C:\\Daten");
    uint32_t type;
    std::string data;
    ASSERT_TRUE(Raw(HKEY_CURRENT_USER, "Software\\QEL\\Prog", "Path", type, data));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(r.R2("Path", "D:\\Anders"), "C:\\Daten");  // the stored value wins

    // Integers and booleans behave alike: 7 is written on the first read and is returned again
    // when 9 is offered.
    EXPECT_EQ(r.R2("Count", 7), 7);
    EXPECT_EQ(r.R2("Count", 9), 7);
    EXPECT_TRUE(r.R2("Flag", true));
    EXPECT_TRUE(r.R2("Flag", false));

    // R leaves the caller's value alone when the value is missing.
    int32_t v = 42;
    // With creation switched off, R leaves v at 42 and R2 returns "x", and neither of them writes
    // anything.
    r.SetAutoCreateMissing(false);
    r.R("NotThere", v);
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Software\\QEL\\Prog", "NotThere"));
    EXPECT_EQ(r.R2("Other", "x"), "x");
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Software\\QEL\\Prog", "Other"));
}

TEST_F(RWRegTest, DenyWriteQELRegValuesLocksOnlyTheFamilyKey) {
    // While the lock is set, writes and the defaults R2 would write under the family key are
    // dropped, yet R2 still returns its default.
    qel::DenyWriteQELRegValues = true;
    TRWReg family("Prog");
    family.W("Name", "x");
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Software\\QEL\\Prog", "Name"));
    EXPECT_EQ(family.R2("Size", 5), 5);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Software\\QEL\\Prog", "Size"));
    TRWReg root;  // the family key itself
    root.W("Name", "x");
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Software\\QEL", "Name"));
    // A plain prefix test: any path starting with those twelve characters, in any case.
    TRWReg similar(HKEY_LOCAL_MACHINE, "SOFTWARE\\QELX\\Sub");
    similar.W("Name", "x");
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\QELX\\Sub", "Name"));

    // A path outside the prefix is written normally, default values included.
    TRWReg elsewhere(HKEY_CURRENT_USER, "Software\\Other");
    elsewhere.W("Name", "x");
    EXPECT_EQ(elsewhere.R2("Size", 5), 5);
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "Software\\Other", "Name"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "Software\\Other", "Size"));

    qel::DenyWriteQELRegValues = false;
    // Lifting the lock takes effect at once on the same TRWReg.
    family.W("Name", "y");
    EXPECT_EQ(family.R2("Name", "z"), "y");
}

TEST_F(RWRegTest, WrongStoredTypeRaises) {
    TRWReg r("Prog");
    // A stored REG_SZ is not converted to a number, nor a number to text; both kinds of read
    // throw.
    r.W("Text", "12");
    int32_t i = 0;
    EXPECT_THROW(r.R("Text", i), ERegistryException);
    EXPECT_THROW(r.R2("Text", 3), ERegistryException);
    r.W("Num", int32_t(3));
    std::string s;
    EXPECT_THROW(r.R("Num", s), ERegistryException);
    // A binary value of another size than the type's.
    r.W("Four", "abcd", 4);
    int64_t big = 0;
    EXPECT_THROW(r.R("Four", big), ERegistryException);
    long double e = 0;
    EXPECT_THROW(r.R("Four", e), ERegistryException);
    qel::TFontData f;
    EXPECT_THROW(r.R("Four", f), ERegistryException);
    char buf[8];
    EXPECT_THROW(r.R("Four", buf, 8), ERegistryException);
}

TEST_F(RWRegTest, IntegerAndFloatTypesRoundTrip) {
    TRWReg r("Types");
    // Each value, read back with the reader for its own type, comes back unchanged, including the
    // top of the unsigned ranges and a colour with its high bit set.
    r.W("u32", uint32_t(0xFFFFFFFFu));
    r.W("u16", uint16_t(65535));
    r.W("u8", uint8_t(200));
    r.W("i64", int64_t(-0x123456789ALL));
    r.W("cur", Currency::FromScaled(123456789));
    r.W("dbl", 2.718281828459045);
    r.W("col", qel::TColor(0x80000008));
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    uint8_t u8 = 0;
    int64_t i64 = 0;
    Currency cur;
    double dbl = 0;
    qel::TColor col{};
    r.R("u32", u32);
    r.R("u16", u16);
    r.R("u8", u8);
    r.R("i64", i64);
    r.R("cur", cur);
    r.R("dbl", dbl);
    r.R("col", col);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_EQ(u16, 65535);
    EXPECT_EQ(u8, 200);
    EXPECT_EQ(i64, -0x123456789ALL);
    EXPECT_EQ(cur.Scaled, 123456789);
    EXPECT_EQ(dbl, 2.718281828459045);
    EXPECT_EQ(int32_t(col), int32_t(0x80000008));

    uint32_t type;
    std::string data;
    ASSERT_TRUE(Raw(HKEY_CURRENT_USER, "Software\\QEL\\Types", "u32", type, data));
    // uint32_t is stored as REG_DWORD, low byte first.
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, std::string("\xff\xff\xff\xff", 4));
    ASSERT_TRUE(Raw(HKEY_CURRENT_USER, "Software\\QEL\\Types", "i64", type, data));
    // int64_t is stored as 8 bytes of REG_BINARY in two's complement, low byte first:
    // -0x123456789A is 0xFFFFFFEDCBA98766, whose bytes from the lowest are 66 87 A9 CB ED FF FF
    // FF.
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data, std::string("\x66\x87\xa9\xcb\xed\xff\xff\xff", 8));
    EXPECT_EQ(r.R2("i64", int64_t(1)), -0x123456789ALL);
    EXPECT_EQ(r.R2("cur2", Currency::FromScaled(5)).Scaled, 5);
    EXPECT_EQ(r.R2("dbl2", 0.5), 0.5);
}

TEST_F(RWRegTest, ExtendedIsStoredInTheTenByteLayout) {
    // The ten bytes are the 64-bit mantissa with its explicit integer bit, low byte first,
    // followed by the sign and the 15-bit exponent. 1.0 has mantissa 0x8000000000000000 and
    // exponent 0x3FFF, so it ends in FF 3F; -2.0 has exponent 0x4000 plus the sign bit, 0xC000, so
    // it ends in 00 C0.
    EXPECT_EQ(qel::EncodeExtended(1.0L), std::string("\0\0\0\0\0\0\0\x80\xff\x3f", 10));
    EXPECT_EQ(qel::EncodeExtended(-2.0L), std::string("\0\0\0\0\0\0\0\x80\x00\xc0", 10));
    EXPECT_EQ(qel::EncodeExtended(0.0L), std::string(10, '\0'));
    for (long double v : {1.5L, -3.25L, 1e300L, 1e-300L, 0.1L, 123456789.125L}) {
        // The listed values, from 1e-300 to 1e300, come back exactly, and infinity and NaN keep
        // their class.
        EXPECT_EQ(qel::DecodeExtended(qel::EncodeExtended(v)), v);
    }
    EXPECT_TRUE(std::isinf(qel::DecodeExtended(qel::EncodeExtended(HUGE_VALL))));
    EXPECT_TRUE(std::isnan(qel::DecodeExtended(qel::EncodeExtended(std::nanl("")))));
    TRWReg r("Types");
    // The default is written in the same ten-byte form, and the stored value wins over 5.0 on the
    // next read.
    EXPECT_EQ(r.R2("ext", 0.1L), 0.1L);
    uint32_t type;
    std::string data;
    ASSERT_TRUE(Raw(HKEY_CURRENT_USER, "Software\\QEL\\Types", "ext", type, data));
    EXPECT_EQ(data.size(), 10u);
    EXPECT_EQ(r.R2("ext", 5.0L), 0.1L);
}

TEST_F(RWRegTest, FontRecordLayout) {
    qel::TFontData f;
    f.Charset = 238;
    f.Color = 0x00FF8000;
    f.Name = "Schrift Ä";
    f.Pitch = qel::fpFixed;
    f.Size = -12;
    f.Style = qel::fsBold | qel::fsStrikeOut;
    TRWReg r("Fonts");
    r.W("Font", f);
    uint32_t type;
    std::string d;
    ASSERT_TRUE(Raw(HKEY_CURRENT_USER, "Software\\QEL\\Fonts", "Font", type, d));
    // The record is 270 bytes: charset in 4 bytes at 0, colour in 4 bytes at 4, a length byte at 8
    // followed by 255 bytes for the name, the pitch byte at 264, the size in 4 bytes at 265 and
    // the style byte at 269. Here charset 238 is EE, colour 0x00FF8000 is 00 80 FF 00, the name
    // takes 9 bytes and -12 is F4 FF FF FF.
    ASSERT_EQ(d.size(), 270u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(d.substr(0, 4), std::string("\xee\0\0\0", 4));
    EXPECT_EQ(d.substr(4, 4), std::string("\x00\x80\xff\x00", 4));
    EXPECT_EQ(d[8], 9);
    EXPECT_EQ(d.substr(9, 9), "Schrift \xc4");  // Windows-1252
    EXPECT_EQ(d[264], 2);
    EXPECT_EQ(d.substr(265, 4), std::string("\xf4\xff\xff\xff", 4));
    EXPECT_EQ(d[269], 9);

    qel::TFontData back;
    r.R("Font", back);
    EXPECT_EQ(back, f);

    // A long name is cut to 255 characters; a name outside Windows-1252 is refused unwritten.
    f.Name = std::string(300, 'x');
    r.W("Long", f);
    r.R("Long", back);
    EXPECT_EQ(back.Name, std::string(255, 'x'));
    f.Name = "Snow \u2603";
    // The conversion fails before anything is written, so no value "Bad" is left behind.
    EXPECT_THROW(r.W("Bad", f), platform::Exception);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Software\\QEL\\Fonts", "Bad"));

    // A missing font is written from the caller's default.
    qel::TFontData def;
    // r still creates missing values, so R writes the default-constructed font.
    r.R("Default", def);
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "Software\\QEL\\Fonts", "Default"));
}

TEST_F(RWRegTest, DatesBuffersAndBooleans) {
    TRWReg r("Dates");
    TDateTime dt = 45000.75;
    // Each of the three modes reads back what it wrote; the date-only and time-only modes are
    // given values that hold only that part.
    r.W("both", dt, qel::dtBoth);
    r.W("date", 45000.0, qel::dtDate);
    r.W("time", 0.75, qel::dtTime);
    TDateTime a = 0, b = 0, c = 0;
    r.R("both", a, qel::dtBoth);
    r.R("date", b, qel::dtDate);
    r.R("time", c, qel::dtTime);
    EXPECT_EQ(a, dt);
    EXPECT_EQ(b, 45000.0);
    EXPECT_EQ(c, 0.75);
    // With a mode, R2 writes its default on the first read like the other types, and the stored
    // 123.5 wins over 1.0 afterwards.
    EXPECT_EQ(r.R2("new", 123.5, qel::dtBoth), 123.5);
    EXPECT_EQ(r.R2("new", 1.0, qel::dtBoth), 123.5);

    const char blob[5] = {1, 0, 2, 0, 3};
    // The zero bytes inside the buffer survive, so the buffer is stored by its length and not as
    // text.
    r.W("blob", blob, 5);
    char back[5] = {};
    r.R("blob", back, 5);
    EXPECT_EQ(std::memcmp(blob, back, 5), 0);

    r.W("on", true);
    uint32_t type;
    std::string d;
    ASSERT_TRUE(Raw(HKEY_CURRENT_USER, "Software\\QEL\\Dates", "on", type, d));
    EXPECT_EQ(type, REG_DWORD);
    // true is stored as REG_DWORD 1.
    EXPECT_EQ(d, std::string("\1\0\0\0", 4));
    EXPECT_TRUE(r.R2("on", false));
}

// A list view's columns as the forms' list view will offer them.
struct Columns : qel::IListViewColumns {
    // order lists column identities by display position, while width and align are indexed by
    // identity.
    std::vector<int> order;  // identities in display order
    std::vector<int> width, align;
    explicit Columns(int n) : width(size_t(n), 50), align(size_t(n), 0) {
        for (int i = 0; i < n; ++i) order.push_back(i);
    }
    int ColumnCount() const override { return int(width.size()); }
    // Linear search that gives -1 for an identity not in order.
    int ColumnPosition(int id) const override {
        for (size_t p = 0; p < order.size(); ++p)
            if (order[p] == id) return int(p);
        return -1;
    }
    void SetColumnPosition(int id, int pos) override {
        // Removes the identity and inserts it again at pos, so pos counts positions after the
        // removal; the identity must be present.
        order.erase(order.begin() + ColumnPosition(id));
        order.insert(order.begin() + pos, id);
    }
    int ColumnWidth(int id) const override { return width[size_t(id)]; }
    void SetColumnWidth(int id, int w) override { width[size_t(id)] = w; }
    int ColumnAlignment(int id) const override { return align[size_t(id)]; }
    void SetColumnAlignment(int id, int a) override { align[size_t(id)] = a; }
};

TEST_F(RWRegTest, ListViewColumnsRoundTrip) {
    TRWReg r("Lists");
    Columns saved(3);
    saved.order = {2, 0, 1};
    saved.width = {100, 80, 60};
    saved.align = {0, 1, 2};
    r.W("LV", saved);
    // Each value's name is the given name, a kind and the two-digit identity. Index 00 is 1
    // because identity 0 stands second in {2, 0, 1}; Width 02 is 60 and Alignment 01 is 1.
    EXPECT_EQ(r.R2("LV Index 00", -1), 1);
    EXPECT_EQ(r.R2("LV Width 02", -1), 60);
    EXPECT_EQ(r.R2("LV Alignment 01", -1), 1);

    Columns restored(3);
    r.R("LV", restored);
    EXPECT_EQ(restored.order, saved.order);
    EXPECT_EQ(restored.width, saved.width);
    EXPECT_EQ(restored.align, saved.align);

    // Missing values keep the columns as they are and are written from them.
    Columns fresh(2);
    fresh.width = {11, 22};
    // No "Other" values exist yet, so the columns keep their identity order and their widths, and
    // those are written, Width 01 being 22.
    r.R("Other", fresh);
    EXPECT_EQ(fresh.order, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.R2("Other Width 01", -1), 22);
}

}  // namespace
