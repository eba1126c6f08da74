// Tests of the file-version functions: comparison, text form both ways, the FileVersion entry of
// real version resources (with the language fallback) and the installed library's version.
#include "tools/QELTools_Versions.h"

#include <filesystem>
#include <random>

#include "platform/Paths.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"
#include "tools/VersionFixtures.h"

using namespace qel;

namespace {

TFileVersion V(uint16_t a, uint16_t b, uint16_t c, uint32_t d) { return TFileVersion{a, b, c, d}; }

std::string Raised(const std::string& text) {
    try {
        StrToFileVer(text, true);
    } catch (const platform::Exception& e) {
        return e.Message;
    }
    return "(nothing raised)";
}

class GetFileVersionTest : public qeltest::ScratchPrefix {
protected:
    // The drives of the prefix: C: with its system folder, Z: the host's root.
    void MakeDrives() {
        std::filesystem::create_directories(root + "/drive_c/Windows/System32");
        std::filesystem::create_directories(root + "/dosdevices");
        std::filesystem::create_directory_symlink("../drive_c", root + "/dosdevices/c:");
        std::filesystem::create_directory_symlink("/", root + "/dosdevices/z:");
    }
};

}  // namespace

TEST(FileVersion, ZeroVersion) {
    EXPECT_TRUE(FileVersionIsZero(ZeroFileVersion()));
    EXPECT_EQ(ZeroFileVersion(), V(0, 0, 0, 0));
    for (TFileVersion v : {V(1, 0, 0, 0), V(0, 1, 0, 0), V(0, 0, 1, 0), V(0, 0, 0, 1)})
        EXPECT_FALSE(FileVersionIsZero(v));
}

TEST(FileVersion, CompareGoesFieldByFieldAsNumbers) {
    EXPECT_LT(CompareFileVersions(V(1, 2, 0, 0), V(1, 10, 0, 0)), 0);
    EXPECT_GT(CompareFileVersions(V(1, 10, 0, 0), V(1, 2, 0, 0)), 0);
    EXPECT_EQ(CompareFileVersions(V(4, 5, 6, 7), V(4, 5, 6, 7)), 0);
    EXPECT_GT(CompareFileVersions(V(2, 0, 0, 0), V(1, 65535, 65535, 0xFFFFFFFF)), 0);
    EXPECT_LT(CompareFileVersions(V(1, 2, 3, 4), V(1, 2, 4, 0)), 0);
    EXPECT_GT(CompareFileVersions(V(1, 2, 'b', 0), V(1, 2, 'a', 0)), 0);
    // Build fields far apart: the sign stays right where a 32-bit difference would overflow.
    EXPECT_LT(CompareFileVersions(V(1, 0, 0, 1), V(1, 0, 0, 0x80000001u)), 0);
    EXPECT_GT(CompareFileVersions(V(1, 0, 0, 0xFFFFFFFFu), V(1, 0, 0, 0)), 0);
    EXPECT_LT(CompareFileVersions(V(1, 0, 0, 0), V(1, 0, 0, 0xFFFFFFFFu)), 0);
    // Antisymmetric on random versions.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        TFileVersion a = V(rng() % 3, rng() % 3, rng() % 3, rng() % 2 ? rng() : rng() % 3);
        TFileVersion b = V(rng() % 3, rng() % 3, rng() % 3, rng() % 2 ? rng() : rng() % 3);
        int ab = CompareFileVersions(a, b), ba = CompareFileVersions(b, a);
        EXPECT_EQ(ab, -ba);
        EXPECT_EQ(ab == 0, a == b);
    }
}

TEST(FileVersion, TextLeavesOutTrailingZeroFieldsAndWritesLetters) {
    EXPECT_EQ(FileVerToStr(V(0, 0, 0, 0)), "");
    EXPECT_EQ(FileVerToStr(V(1, 0, 0, 0)), "1");
    EXPECT_EQ(FileVerToStr(V(1, 2, 0, 0)), "1.2");
    EXPECT_EQ(FileVerToStr(V(1, 0, 0, 5)), "1.0.0.5");
    EXPECT_EQ(FileVerToStr(V(0, 0, 3, 0)), "0.0.3");
    EXPECT_EQ(FileVerToStr(V(2, 5, 98, 0)), "2.5.b");
    EXPECT_EQ(FileVerToStr(V(1, 0, 0, 65)), "1.0.0.A");
    EXPECT_EQ(FileVerToStr(V(90, 91, 96, 122)), "Z.91.96.z");
    EXPECT_EQ(FileVerToStr(V(65535, 64, 123, 4294967295u)), "65535.64.123.4294967295");
    EXPECT_EQ(IntToFileVersion(V(5, 0, 0, 0)), "5");
}

TEST(FileVersion, ReadingText) {
    EXPECT_EQ(StrToFileVer("1.2.3.4", true), V(1, 2, 3, 4));
    EXPECT_EQ(StrToFileVer("2.5b", true), V(2, 5, 98, 0));
    EXPECT_EQ(StrToFileVer("1.2.3.4.5", true), V(1, 2, 3, 4));
    EXPECT_EQ(StrToFileVer("  Version 3.10  ", true), V(3, 10, 0, 0));
    EXPECT_EQ(StrToFileVer("v7", true), V(7, 0, 0, 0));
    EXPECT_EQ(StrToFileVer("1..3", true), V(1, 0, 3, 0));
    EXPECT_EQ(StrToFileVer("1.2.", true), V(1, 2, 0, 0));
    EXPECT_EQ(StrToFileVer("1.2b3", false), V(1, 2, 98, 0));
    // Numbers keep the low bits of their field.
    EXPECT_EQ(StrToFileVer("65536.65537.3.4294967297", true), V(0, 1, 3, 1));
    EXPECT_EQ(StrToFileVer("1.2.3.12345678901234567890", true).Build, uint32_t(12345678901234567890ULL));
    // Markers and empty texts hold no digit.
    for (const char* s : {"", "   ", ":FNF", ":VIB", "0.0.0.0", "abc"}) {
        EXPECT_TRUE(FileVersionIsZero(StrToFileVer(s, true))) << s;
        EXPECT_TRUE(FileVersionIsZero(FileVersionToInt(s, false))) << s;
    }
    // Stops at the first other character without raising.
    EXPECT_EQ(StrToFileVer("1,2, 3", false), V(0, 0, 0, 0));
    EXPECT_EQ(StrToFileVer("4.5 beta", false), V(4, 0, 0, 0));
    EXPECT_EQ(StrToFileVer("4.5-rc1", false), V(4, 0, 0, 0));
}

TEST(FileVersion, TextRoundTrip) {
    for (TFileVersion v : {V(1, 0, 0, 65), V(2, 5, 98, 0), V(1, 2, 3, 4), V(1, 0, 0, 0), V(3, 'x', 0, 'Z'),
                           V(65535, 65535, 65535, 4294967295u)})
        EXPECT_EQ(StrToFileVer(FileVerToStr(v), true), v) << FileVerToStr(v);
}

TEST(FileVersion, ErrorsRaiseWithTheirTexts) {
    EXPECT_EQ(Raised("1.2b3"), "Ungültige Zeichenfolge in 1.2b3:b3");
    EXPECT_EQ(Raised("1,2"), "Ungültiges Zeichen in 1,2:,");
    EXPECT_EQ(Raised("3.4 beta"), "Ungültiges Zeichen in 3.4 beta: ");
    EXPECT_EQ(Raised("5.ä"), "Ungültiges Zeichen in 5.ä:ä");
    EXPECT_EQ(Raised("1.2.3"), "(nothing raised)");
    EXPECT_THROW(FileVersionToInt("1;2", true), platform::Exception);
}

TEST(FileVersion, ReadingAnyBytesNeverFails) {
    std::mt19937 rng(99);
    const std::string alphabet = "0123456789.ab Zz,-\xC3\xA4\x01";
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        size_t len = rng() % 24;
        for (size_t k = 0; k < len; ++k)
            s += i % 2 ? char(rng()) : alphabet[rng() % alphabet.size()];
        TFileVersion v = StrToFileVer(s, false);
        try {
            TFileVersion w = StrToFileVer(s, true);
            EXPECT_EQ(v, w) << s;  // what reads without error reads the same both ways
        } catch (const platform::Exception& e) {
            EXPECT_FALSE(e.Message.empty());
        }
    }
}

TEST_F(GetFileVersionTest, FirstStringTableAndLanguageFallback) {
    if (!vertest::HaveMingwTools("i686")) GTEST_SKIP() << "mingw-w64 binutils or cpp missing";
    struct Case {
        std::vector<vertest::RcTable> tables;
        std::string expected;
    } cases[] = {
        // The first table's entry, as stored.
        {{{"040904E4", {{"FileVersion", "1.2.3.4 (Build 7)"}}}}, "1.2.3.4 (Build 7)"},
        {{{"041104B0", {{"FileVersion", "3.0"}}}, {"040704E4", {{"FileVersion", "7.1"}}}}, "3.0"},
        // The first table has none: the languages with code page 1252 in their order (English
        // before German), whatever the tables' order in the file.
        {{{"000004B0", {{"ProductName", "x"}}}, {"040704E4", {{"FileVersion", "7.1"}}},
          {"040904E4", {{"FileVersion", "9.9"}}}},
         "9.9"},
        {{{"041104B0", {{"ProductName", "x"}}}, {"040704E4", {{"FileVersion", "7.1"}}}}, "7.1"},
        {{{"041104B0", {{"ProductName", "x"}}}, {"0c0a04e4", {{"FileVersion", "8"}}}}, "8"},
        // Nothing in the list (code page 1200, an unlisted language): unreadable.
        {{{"041104B0", {{"ProductName", "x"}}}, {"040904B0", {{"FileVersion", "5"}}}}, ":VIB"},
        {{{"040904E4", {{"ProductName", "x"}}}}, ":VIB"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string err;
        std::string pe = vertest::MakePe(tmp, "c" + std::to_string(n++) + ".exe", vertest::VersionRc(c.tables),
                                         "i686", false, &err);
        ASSERT_FALSE(pe.empty()) << err;
        EXPECT_EQ(GetFileVersion(pe), c.expected) << pe;
    }
}

TEST_F(GetFileVersionTest, WindowsPathsAndDamagedFiles) {
    if (!vertest::HaveMingwTools("x86_64")) GTEST_SKIP() << "mingw-w64 binutils or cpp missing";
    std::string err;
    std::string pe = vertest::MakePe(tmp, "tool.dll", vertest::VersionRc({{"040704E4", {{"FileVersion", "2.5b"}}}}),
                                     "x86_64", true, &err);
    ASSERT_FALSE(pe.empty()) << err;
    MakeDrives();
    std::string win = platform::HostToWin(pe);
    EXPECT_EQ(GetFileVersion(win), "2.5b") << win;
    EXPECT_EQ(StrToFileVer(GetFileVersion(win), false), V(2, 5, 98, 0));
    std::string image = qeltest::ReadFile(pe);
    size_t at = vertest::BlockOffset(image);
    ASSERT_NE(at, std::string::npos);
    qeltest::WriteFile(tmp + "/cut.dll", image.substr(0, at + 40));
    EXPECT_EQ(GetFileVersion(tmp + "/cut.dll"), ":VIB");
    // A block whose StringFileInfo key is damaged.
    std::string bad = image;
    ASSERT_EQ(bad[at + 0x5C + 6], 'S');
    bad[at + 0x5C + 6] = 'X';
    qeltest::WriteFile(tmp + "/bad.dll", bad);
    EXPECT_EQ(GetFileVersion(tmp + "/bad.dll"), ":VIB");
}

TEST_F(GetFileVersionTest, InstalledLibraryVersion) {
    MakeDrives();
    std::string system = platform::WinToHost("C:\\Windows\\System32");
    // Nowhere to be found: the zero version.
    TFileVersion none = GetQELVersion();
    if (!std::filesystem::exists(system + "/CommonQELTools.bpl")) {
        EXPECT_TRUE(FileVersionIsZero(none));
    }
    // The library in the system folder, as `qel prefix init` links it.
    std::filesystem::remove(system + "/CommonQELTools.bpl");
    std::filesystem::create_symlink(qeltest::BinDir() + "/libCommonQELTools.so", system + "/CommonQELTools.bpl");
    EXPECT_EQ(GetQELVersion(), V(5, 0, 0, 0));
    EXPECT_EQ(GetFileVersion("C:\\Windows\\System32\\commonqeltools.bpl"), "5.0.0.0");
}
