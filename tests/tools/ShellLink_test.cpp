// Tests of MakeLink and the shortcut reader: the bytes checked against the Shell Link layout,
// the conditions of the optional fields, the failure texts, and damaged files.
#include <cstring>
#include <ctime>
#include <random>

#include "platform/Classes.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/ShellLink.h"

using namespace qel;

namespace {

uint32_t U16(const std::string& b, size_t at) { return uint8_t(b.at(at)) | (uint32_t(uint8_t(b.at(at + 1))) << 8); }
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }
uint64_t U64(const std::string& b, size_t at) { return U32(b, at) | (uint64_t(U32(b, at + 4)) << 32); }

// A StringData field at `at`: its text, and `at` moved past it.
std::string StringField(const std::string& b, size_t& at) {
    const uint32_t n = U16(b, at);
    std::string text = platform::Utf16LeToUtf8(b.substr(at + 2, size_t(n) * 2));
    at += 2 + size_t(n) * 2;
    return text;
}

class ShellLink : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::EnsurePrefix();
        ASSERT_TRUE(platform::ForceDirectories("C:\\Program Files\\Editor"));
        platform::WriteFileBytes("C:\\Program Files\\Editor\\tool.exe", std::string(1234, 'x'));
    }
    std::string Bytes(const std::string& name) { return platform::ReadFileBytes(name); }
};

TEST_F(ShellLink, EveryFieldAtItsPlaceInTheFile) {
    const std::string link = "C:\\Users\\Public\\Desktop\\Editor.lnk";
    MakeLink("C:\\Program Files\\Editor\\tool.exe", link, "C:\\Program Files\\Editor", "-n \"a b\"",
             "C:\\Program Files\\Editor\\tool.exe", 2, 3, 0x0641, "Editor starten");
    const std::string b = Bytes(link);

    // ShellLinkHeader.
    ASSERT_GE(b.size(), 0x4Cu);
    EXPECT_EQ(U32(b, 0), 0x4Cu);
    const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    EXPECT_EQ(std::memcmp(b.data() + 4, clsid, 16), 0);
    EXPECT_EQ(U32(b, 20), slHasLinkInfo | slHasName | slHasRelativePath | slHasWorkingDir | slHasArguments |
                              slHasIconLocation | slIsUnicode);
    EXPECT_EQ(U32(b, 24), uint32_t(platform::faArchive));
    // The target's last change, as FILETIME, is about now.
    const uint64_t now = 116444736000000000ull + uint64_t(std::time(nullptr)) * 10000000ull;
    EXPECT_NEAR(double(U64(b, 44)), double(now), 3600.0 * 1e7);
    EXPECT_EQ(U64(b, 28), U64(b, 44));
    EXPECT_EQ(U32(b, 52), 1234u);
    EXPECT_EQ(U32(b, 56), 2u);
    EXPECT_EQ(U32(b, 60), 3u);
    EXPECT_EQ(U16(b, 64), 0x0641u);
    EXPECT_EQ(U16(b, 66), 0u);
    EXPECT_EQ(U64(b, 68), 0u);

    // LinkInfo with VolumeID and LocalBasePath, directly behind the header (no IDList).
    const size_t li = 0x4C;
    const uint32_t liSize = U32(b, li);
    EXPECT_EQ(U32(b, li + 4), 0x1Cu);
    EXPECT_EQ(U32(b, li + 8), 1u);  // VolumeIDAndLocalBasePath
    const uint32_t vol = U32(b, li + 12);
    EXPECT_EQ(vol, 0x1Cu);
    EXPECT_EQ(U32(b, li + vol + 4), platform::DRIVE_FIXED);
    EXPECT_EQ(U32(b, li + vol + 12), 0x10u);  // label offset: the empty ANSI label
    const uint32_t base = U32(b, li + 16);
    EXPECT_EQ(std::string(b.c_str() + li + base), "C:\\Program Files\\Editor\\tool.exe");
    EXPECT_EQ(U32(b, li + 20), 0u);  // no network link
    const uint32_t suffix = U32(b, li + 24);
    EXPECT_EQ(b.at(li + suffix), '\0');
    EXPECT_EQ(suffix + 1, liSize);

    // StringData in its fixed order, then the terminal block.
    size_t p = li + liSize;
    EXPECT_EQ(StringField(b, p), "Editor starten");
    EXPECT_EQ(StringField(b, p), "..\\..\\..\\Program Files\\Editor\\tool.exe");
    EXPECT_EQ(StringField(b, p), "C:\\Program Files\\Editor");
    EXPECT_EQ(StringField(b, p), "-n \"a b\"");
    EXPECT_EQ(StringField(b, p), "C:\\Program Files\\Editor\\tool.exe");
    EXPECT_EQ(U32(b, p), 0u);
    EXPECT_EQ(p + 4, b.size());

    // The reader gives the same back.
    TShellLinkData d = ReadLink(link);
    EXPECT_EQ(d.Target(), "C:\\Program Files\\Editor\\tool.exe");
    EXPECT_EQ(d.WorkingDir, "C:\\Program Files\\Editor");
    EXPECT_EQ(d.Arguments, "-n \"a b\"");
    EXPECT_EQ(d.IconLocation, "C:\\Program Files\\Editor\\tool.exe");
    EXPECT_EQ(d.IconIndex, 2);
    EXPECT_EQ(d.ShowCmd, 3);
    EXPECT_EQ(d.HotKey, 0x0641);
    EXPECT_EQ(d.Name, "Editor starten");
}

TEST_F(ShellLink, EmptyOptionsLeaveOnlyTheTarget) {
    // Target on another drive than the link: no relative path either.
    const std::string host = tmp + "/ziel.txt";
    qeltest::WriteFile(host, "abc");
    MakeLink(host, "C:\\nur.lnk", "", "", "", 7, -1, 0, "");
    const std::string b = Bytes("C:\\nur.lnk");
    EXPECT_EQ(U32(b, 20), slHasLinkInfo | slIsUnicode);
    EXPECT_EQ(U32(b, 56), 0u);  // IconIndex only with an icon file
    EXPECT_EQ(U32(b, 60), 1u);  // ShowCmd -1: normal
    EXPECT_EQ(U16(b, 64), 0u);
    EXPECT_EQ(U32(b, 52), 3u);
    // LinkInfo and the terminal block, nothing else.
    EXPECT_EQ(0x4C + U32(b, 0x4C) + 4, b.size());
    TShellLinkData d = ReadLink("C:\\nur.lnk");
    EXPECT_EQ(d.Target(), platform::HostToWin(host));
    EXPECT_EQ(d.Target().substr(0, 3), "Z:\\");

    // An icon file with index 0 sets the first icon; a missing target leaves the facts at zero.
    MakeLink("C:\\fehlt.exe", "C:\\icon.lnk", "", "", "C:\\Windows\\x.ico", 0, 7, 0, "");
    d = ReadLink("C:\\icon.lnk");
    EXPECT_TRUE(d.LinkFlags & slHasIconLocation);
    EXPECT_EQ(d.IconLocation, "C:\\Windows\\x.ico");
    EXPECT_EQ(d.IconIndex, 0);
    EXPECT_EQ(d.ShowCmd, 7);
    EXPECT_EQ(d.FileAttributes, 0u);
    EXPECT_EQ(d.FileSize, 0u);
    EXPECT_EQ(d.RelativePath, ".\\fehlt.exe");
}

TEST_F(ShellLink, TextsBeyondWindows1252AndNetworkTargets) {
    // A path Windows-1252 cannot hold gets the Unicode LinkInfo form; umlauts fit the ANSI form.
    MakeLink("C:\\Programme\\Привет\\a.exe", "C:\\u.lnk", "", "", "", 0, -1, 0, "Grüße €");
    std::string b = Bytes("C:\\u.lnk");
    EXPECT_EQ(U32(b, 0x4C + 4), 0x24u);
    TShellLinkData d = ReadLink("C:\\u.lnk");
    EXPECT_EQ(d.Target(), "C:\\Programme\\Привет\\a.exe");
    EXPECT_EQ(d.Name, "Grüße €");

    MakeLink("C:\\Prüfung\\ä.exe", "C:\\a.lnk", "", "", "", 0, -1, 0, "");
    b = Bytes("C:\\a.lnk");
    EXPECT_EQ(U32(b, 0x4C + 4), 0x1Cu);
    EXPECT_NE(b.find("C:\\Pr\xFC" "fung\\\xE4.exe"), std::string::npos);  // Windows-1252 bytes
    EXPECT_EQ(ReadLink("C:\\a.lnk").Target(), "C:\\Prüfung\\ä.exe");

    MakeLink("\\\\server\\share\\tools\\t.exe", "C:\\n.lnk", "", "", "", 0, -1, 0, "");
    d = ReadLink("C:\\n.lnk");
    EXPECT_FALSE(d.HasVolumeID);
    EXPECT_TRUE(d.HasNetworkLink);
    EXPECT_EQ(d.NetName, "\\\\server\\share");
    EXPECT_EQ(d.CommonPathSuffix, "tools\\t.exe");
    EXPECT_EQ(d.Target(), "\\\\server\\share\\tools\\t.exe");
}

TEST_F(ShellLink, FailuresComeAsOneExceptionAndLeaveNoFile) {
    try {
        MakeLink("C:\\Program Files\\Editor\\tool.exe", "C:\\gibtsnicht\\x.lnk", "", "", "", 0, -1, 0, "");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message, "Fehler beim Erstellen der Verknüpfung C:\\gibtsnicht\\x.lnk: \r\n"
                             "Kann den AnsiChar-String nicht in einen WideChar-String umwandeln: "
                             "C:\\gibtsnicht\\x.lnk");
    }
    EXPECT_FALSE(platform::DirectoryExists("C:\\gibtsnicht"));

    // A name longer than the 511 wide characters the save takes (the "/" count twice).
    std::string longName = "C:/" + std::string(300, 'a') + "/" + std::string(200, 'b') + ".lnk";
    try {
        MakeLink("C:\\x.exe", longName, "", "", "", 0, -1, 0, "");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        const std::string doubled = platform::StringReplaceAll(longName, "/", "//");
        EXPECT_EQ(e.Message, "Fehler beim Erstellen der Verknüpfung " + doubled + ": \r\n" +
                                 "Kann den AnsiChar-String nicht in einen WideChar-String umwandeln: " + doubled);
    }

    // "/" in the name works as a separator; an existing link is replaced, no temporary file stays.
    MakeLink("C:\\eins.exe", "C:/Users/Public/x.lnk", "", "", "", 0, -1, 0, "");
    MakeLink("C:\\zwei.exe", "C:\\Users\\Public\\x.lnk", "", "", "", 0, -1, 0, "");
    EXPECT_EQ(ReadLink("C:\\Users\\Public\\x.lnk").Target(), "C:\\zwei.exe");
    platform::TSearchRec rec;
    int files = 0;
    for (int r = platform::FindFirst("C:\\Users\\Public\\*", platform::faAnyFile, rec); r == 0;
         r = platform::FindNext(rec))
        if (!(rec.Attr & platform::faDirectory)) ++files;
    platform::FindClose(rec);
    EXPECT_EQ(files, 1);

    // A folder of the link's name is not replaced.
    ASSERT_TRUE(platform::ForceDirectories("C:\\ordner.lnk"));
    EXPECT_THROW(MakeLink("C:\\x.exe", "C:\\ordner.lnk", "", "", "", 0, -1, 0, ""), platform::Exception);
    EXPECT_TRUE(platform::DirectoryExists("C:\\ordner.lnk"));
}

TEST_F(ShellLink, ItemIdentifierListTargets) {
    // My Computer, drive C:, folder "Windows", file "notepad.exe".
    auto item = [](std::string data) {
        std::string s;
        const uint32_t n = uint32_t(data.size() + 2);
        s += char(n & 0xFF);
        s += char(n >> 8);
        return s + data;
    };
    std::string root = item(std::string("\x1F\x50", 2) + std::string(16, '\x01'));
    std::string drive = item(std::string("\x2F" "C:\\", 4) + std::string(19, '\0'));
    std::string folder = item(std::string("\x31\x00", 2) + std::string(10, '\0') + "Windows" + std::string(1, '\0'));
    std::string file = item(std::string("\x32\x00", 2) + std::string(10, '\0') + "notepad.exe" + std::string(1, '\0'));
    TItemIDList list{root + drive + folder + file + std::string(2, '\0')};
    MakeLink(list, "C:\\id.lnk", "", "", "", 0, -1, 0, "Notiz");
    std::string b = Bytes("C:\\id.lnk");
    EXPECT_EQ(U32(b, 20), slHasLinkTargetIDList | slHasName | slIsUnicode);
    EXPECT_EQ(U16(b, 0x4C), list.Bytes.size());
    EXPECT_EQ(b.substr(0x4E, list.Bytes.size()), list.Bytes);
    TShellLinkData d = ReadLink("C:\\id.lnk");
    EXPECT_EQ(d.IDList, list.Bytes);
    EXPECT_EQ(d.Target(), "C:\\Windows\\notepad.exe");

    // A list without its terminal ID is refused before anything is written.
    EXPECT_THROW(MakeLink(TItemIDList{root}, "C:\\bad.lnk", "", "", "", 0, -1, 0, ""), platform::Exception);
    EXPECT_FALSE(platform::FileExists("C:\\bad.lnk"));
}

TEST_F(ShellLink, DamagedFilesAreRefusedNotFollowed) {
    MakeLink("C:\\Program Files\\Editor\\tool.exe", "C:\\g.lnk", "C:\\w", "-x", "C:\\i.ico", 1, 1, 0x41, "d");
    const std::string good = Bytes("C:\\g.lnk");

    // Not a shortcut at all.
    EXPECT_THROW(DecodeShellLink(""), EShellLinkError);
    EXPECT_THROW(DecodeShellLink("Hallo Welt, keine Verknüpfung"), EShellLinkError);
    std::string wrongClass = good;
    wrongClass[19] = 0x47;
    EXPECT_THROW(DecodeShellLink(wrongClass), EShellLinkError);

    // Every cut inside the structures is reported; only the terminal block may be missing.
    for (size_t n = 0; n + 4 < good.size(); ++n)
        EXPECT_THROW(DecodeShellLink(good.substr(0, n)), EShellLinkError) << n;
    EXPECT_EQ(DecodeShellLink(good.substr(0, good.size() - 4)).Arguments, "-x");

    // Offsets and sizes pointing outside.
    std::string bad = good;
    bad[0x4C] = '\xFF';
    bad[0x4D] = '\xFF';  // LinkInfoSize far past the end
    EXPECT_THROW(DecodeShellLink(bad), EShellLinkError);
    bad = good;
    bad[0x4C + 16] = '\x70';  // LocalBasePathOffset beyond LinkInfo
    bad[0x4C + 17] = '\x7F';
    EXPECT_THROW(DecodeShellLink(bad), EShellLinkError);
    bad = good;
    const size_t firstString = 0x4C + U32(good, 0x4C);
    bad[firstString] = '\xFF';
    bad[firstString + 1] = '\xFF';  // 65535 characters announced
    EXPECT_THROW(DecodeShellLink(bad), EShellLinkError);

    // Random damage never crashes or reads outside: each result is a value or the error.
    std::mt19937 rng(12345);
    int parsed = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string m = good;
        const int changes = 1 + int(rng() % 6);
        for (int k = 0; k < changes; ++k) m[rng() % m.size()] = char(rng() & 0xFF);
        try {
            DecodeShellLink(m);
            ++parsed;
        } catch (const EShellLinkError&) {
            ++refused;
        }
    }
    EXPECT_EQ(parsed + refused, 3000);
    EXPECT_GT(refused, 0);

    // A file that is not a shortcut gives the reader's error.
    platform::WriteFileBytes("C:\\text.lnk", "kein Link");
    EXPECT_THROW(ReadLink("C:\\text.lnk"), EShellLinkError);
}

TEST(ShellLinkData, NonUnicodeLinksReadInWindows1252) {
    TShellLinkData d;
    d.Arguments = "x";
    std::string b = EncodeShellLink(d);
    // Turn the file into an ANSI link with the argument "Ä" (one byte 0xC4).
    b[20] = char(slHasArguments);
    b = b.substr(0, 0x4C) + std::string("\x01\x00\xC4", 3) + std::string(4, '\0');
    TShellLinkData r = DecodeShellLink(b);
    EXPECT_EQ(r.Arguments, "Ä");
    EXPECT_EQ(r.Target(), "");
}

}  // namespace
