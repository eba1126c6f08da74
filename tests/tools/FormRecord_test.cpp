// Tests of the form record of TRWReg: a window's position, size and state kept in the registry and
// put back, the record's bytes, damaged records and the write guard.
#include <cstring>

#include "platform/Prefix.h"
#include "skin/Controls.h"
#include "support/TestSupport.h"
#include "tools/QELTools_RWReg.h"

using namespace qel;

namespace {

// TearDown clears DenyWriteQELRegValues, so a test that sets it does not block registry writes in
// later tests.
class FormRecordTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix();
    }
    void TearDown() override {
        DenyWriteQELRegValues = false;
        ScratchPrefix::TearDown();
    }
    // Reads a 32-bit integer in host byte order at a byte offset. memcpy avoids an unaligned
    // access.
    static int32_t At(const std::string& b, size_t off) {
        int32_t v;
        std::memcpy(&v, b.data() + off, 4);
        return v;
    }
    // Returns "<missing>" when GetDataSize is negative; otherwise it returns the raw bytes of the
    // value.
    static std::string Stored(TRWReg& reg, const char* name) {
        int size = reg.RWReg().GetDataSize(name);
        if (size < 0) return "<missing>";
        std::string b(size_t(size), '\0');
        reg.RWReg().ReadBinaryData(name, b.data(), size);
        return b;
    }
};

TEST_F(FormRecordTest, PositionSizeAndStateRoundTrip) {
    TRWReg reg("FormRecordTest");
    TForm a(nullptr);
    a.SetBounds(120, 80, 640, 480);
    reg.W("Normal", a);
    a.SetWindowState(wsMaximized);
    reg.W("Max", a);
    a.SetWindowState(wsMinimized);
    reg.W("Min", a);

    std::string b = Stored(reg, "Normal");
    // The record is 84 bytes long. Offsets 28 to 40 hold left, top, right and bottom, where right
    // = 120 + 640 = 760 and bottom = 80 + 480 = 560. The word at offset 8 differs between the
    // normal and the maximised record.
    ASSERT_EQ(b.size(), 84u);
    EXPECT_EQ(At(b, 0), 44);
    EXPECT_EQ(At(b, 8), 1);
    EXPECT_EQ(At(b, 28), 120);
    EXPECT_EQ(At(b, 32), 80);
    EXPECT_EQ(At(b, 36), 760);
    EXPECT_EQ(At(b, 40), 560);
    EXPECT_EQ(At(Stored(reg, "Max"), 8), 3);
    EXPECT_EQ(reg.RWReg().GetDataType("Normal"), platform::rdBinary);

    TForm f(nullptr);
    f.Position = poScreenCenter;
    f.SetWindowState(wsMaximized);
    // Reading replaces the form's bounds. It switches a maximised form back to normal and changes
    // Position from poScreenCenter to poDesigned.
    reg.R("Normal", f);
    EXPECT_EQ(f.Left(), 120);
    EXPECT_EQ(f.Top(), 80);
    EXPECT_EQ(f.Width(), 640);
    EXPECT_EQ(f.Height(), 480);
    EXPECT_EQ(f.WindowState(), wsNormal);
    EXPECT_EQ(f.Position, poDesigned);

    TForm g(nullptr);
    reg.R("Max", g);
    EXPECT_EQ(g.WindowState(), wsMaximized);
    EXPECT_EQ(g.Width(), 640);  // the normal size, for when it is restored
    TForm h(nullptr);
    reg.R("Min", h);
    EXPECT_EQ(h.WindowState(), wsNormal);  // a minimised window comes back where it can be seen
    EXPECT_EQ(h.Left(), 120);
}

TEST_F(FormRecordTest, MissingRecordWritesTheDefaultShowAndOffset) {
    TRWReg reg("FormRecordTest");
    TForm f(nullptr);
    f.SetBounds(10, 20, 300, 200);
    // When nothing is stored, the form keeps its bounds, and the record is written from them (left
    // 10 at offset 28).
    reg.R("Pos", f, true, true);
    EXPECT_EQ(f.Left(), 10);  // nothing stored: the form stays, its placement is the default
    EXPECT_FALSE(f.Showing());
    EXPECT_EQ(At(Stored(reg, "Pos"), 28), 10);

    f.Show();
    reg.W("Shown", f);
    TForm g(nullptr);
    // With the fourth argument set, the window is moved by 22 in both directions (10 to 32, 20 to
    // 42) while its size stays. With the third argument false, the form stays hidden even though
    // it was stored while shown.
    reg.R("Shown", g, false, true);
    EXPECT_FALSE(g.Showing());
    EXPECT_EQ(g.Left(), 32);
    EXPECT_EQ(g.Top(), 42);
    EXPECT_EQ(g.Width(), 300);
    TForm h(nullptr);
    reg.R("Shown", h, true, false);
    EXPECT_TRUE(h.Showing());
    EXPECT_EQ(h.Left(), 10);
    TForm i(nullptr);
    reg.R("Pos", i, true);  // written while hidden: not shown
    EXPECT_FALSE(i.Showing());
}

// Records of the right size that hold all 0xFF or all zero bytes are ignored and leave the form as
// it was.
TEST_F(FormRecordTest, DamagedRecordsAndTheWriteGuard) {
    TRWReg reg("FormRecordTest");
    TForm f(nullptr);
    f.SetBounds(5, 6, 70, 80);
    std::string junk(84, '\xFF');
    reg.W("Junk", junk.data(), 84);
    std::string empty(84, '\0');
    reg.W("Empty", empty.data(), 84);
    reg.R("Junk", f);
    reg.R("Empty", f);
    EXPECT_EQ(f.Left(), 5);
    EXPECT_EQ(f.Width(), 70);
    // A placement with an inverted rectangle is not used either.
    f.SetBounds(100, 100, 50, 50);
    reg.W("Inv", f);
    std::string b = Stored(reg, "Inv");
    // Setting right to 0 puts it below left (100), so the rectangle is inverted.
    std::memcpy(b.data() + 36, "\0\0\0\0", 4);
    reg.W("Inv", b.data(), 84);
    f.SetBounds(1, 2, 3, 4);
    reg.R("Inv", f);
    EXPECT_EQ(f.Left(), 1);

    reg.W("Short", "abc", 3);
    // A record that is too short, or a value that is text, raises ERegistryException instead of
    // being ignored.
    EXPECT_THROW(reg.R("Short", f), platform::ERegistryException);
    reg.W("Text", std::string("x"));
    EXPECT_THROW(reg.R("Text", f), platform::ERegistryException);

    // With the guard set, W writes nothing, and R of a missing record does not write the default.
    // A TRWReg opened on an explicit root and key still writes afterwards.
    DenyWriteQELRegValues = true;
    reg.W("Denied", f);
    TForm g(nullptr);
    reg.R("DeniedToo", g);
    EXPECT_EQ(Stored(reg, "Denied"), "<missing>");
    EXPECT_EQ(Stored(reg, "DeniedToo"), "<missing>");
    DenyWriteQELRegValues = false;
    TRWReg other(platform::HKEY_CURRENT_USER, "Software\\Other\\Forms");
    other.W("Allowed", f);
    EXPECT_EQ(Stored(other, "Allowed").size(), 84u);
}

}  // namespace
