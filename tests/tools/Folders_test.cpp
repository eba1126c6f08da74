// Tests of the folder, path, file-name and size helpers of QELTools.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "support/TestSupport.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_Locate.h"

using namespace qel;

// Each helper leaves an empty string empty. BSA appends one backslash, BSN strips exactly one
// trailing backslash, and BSD strips it too, except at a bare drive, which it keeps as a root. The
// Unix variants follow the same rules with '/'.
TEST(Separators, TrailingBackslashRules) {
    EXPECT_EQ(BSA(""), "");
    EXPECT_EQ(BSN(""), "");
    EXPECT_EQ(BSD(""), "");
    EXPECT_EQ(BSA("C:\\dir"), "C:\\dir\\");
    EXPECT_EQ(BSN("C:\\dir\\"), "C:\\dir");
    EXPECT_EQ(BSN("C:\\dir\\\\"), "C:\\dir\\");  // only one is removed
    // A bare drive gains its backslash and "C:\" keeps it, so BSD never turns a drive root into a
    // bare "C:".
    EXPECT_EQ(BSD("C:"), "C:\\");
    EXPECT_EQ(BSD("C:\\"), "C:\\");
    EXPECT_EQ(BSD("C:\\dir\\"), "C:\\dir");
    // Length counts characters: "Ä:" is two characters, so it is treated like a drive.
    EXPECT_EQ(BSD("Ä:"), "Ä:\\");
    EXPECT_EQ(BSAUnix("/usr"), "/usr/");
    EXPECT_EQ(BSNUnix("/usr/"), "/usr");
    // The root "/" keeps its slash in the same way that BSD keeps "C:\".
    EXPECT_EQ(BSDUnix("/"), "/");
    EXPECT_EQ(BSDUnix("/usr/lib/"), "/usr/lib");
    EXPECT_EQ(BSAUnix(""), "");
}

// SizeToStr shows bytes below 1024 and otherwise only whole units. For example, 1536 is 1 KB with
// 512 bytes left over, and those bytes are dropped, so the result is "1 KB".
TEST(Sizes, NormalAndShortAndLong) {
    EXPECT_EQ(SizeToStr(1023), "1023 Byte");
    EXPECT_EQ(SizeToStr(1536), "1 KB");
    // 1048576 + 3072 + 7 = 1051655 bytes. That is 1 MB with 3079 bytes left, which gives 3 KB, and
    // the last 7 bytes are dropped.
    EXPECT_EQ(SizeToStr((1 << 20) + 3 * 1024 + 7), "1 MB 3 KB");
    // From 1 GB up, three units are written even when the lowest of them is zero.
    EXPECT_EQ(SizeToStr((1 << 30) + 5 * (1 << 20)), "1 GB 5 MB 0 KB");
    const int64_t big = 3LL * (1LL << 30) + 2 * (1 << 20) + 1024 + 9;
    // sfShort stops after MB. sfLong goes on down to bytes and starts at the largest unit that is
    // not zero, which is GB here and KB for 2047 (1024 + 1023).
    EXPECT_EQ(FileSizeToStr(big, sfShort), "3 GB 2 MB");
    EXPECT_EQ(FileSizeToStr(big, sfLong), "3 GB 2 MB 1 KB 9 Byte");
    EXPECT_EQ(FileSizeToStr(2047, sfLong), "1 KB 1023 Byte");
    // Sizes above 4 GB stay exact (64-bit).
    EXPECT_EQ(FileSizeToStr(1000LL * (1LL << 30), sfShort), "1000 GB 0 MB");
}

// Each unit takes three columns. A leading unit that is zero is written as a left-aligned 0. The
// first unit that is not zero, and every unit after it, is right-aligned. So 2 KB plus 10 bytes
// gives "0   GB 0   MB   2 KB  10 Byte".
TEST(Sizes, FixedWithAndWithoutCanvas) {
    EXPECT_EQ(FileSizeToStr(5, sfFixed), "0   GB 0   MB 0   KB   5 Byte");
    EXPECT_EQ(FileSizeToStr(2 * 1024 + 10, sfFixed), "0   GB 0   MB   2 KB  10 Byte");
    EXPECT_EQ(FileSizeToStr((12LL << 20) + 1024, sfFixed), "0   GB  12 MB   1 KB   0 Byte");
    EXPECT_EQ(FileSizeToStr((1LL << 30) + 1, sfFixed), "  1 GB   0 MB   0 KB   1 Byte");
    // When a canvas pointer is given, here an int set to 0, the unit names and separating spaces
    // are left out. The four three-column fields are joined directly, so 2058 bytes become "0  "
    // "0  " "  2" " 10".
    int canvas = 0;
    EXPECT_EQ(FileSizeToStr(5, sfFixed, &canvas), "0  0  0    5");
    EXPECT_EQ(FileSizeToStr(2 * 1024 + 10, sfFixed, &canvas), "0  0    2 10");
    EXPECT_EQ(FileSizeToStr((1LL << 30) + 1, sfFixed, &canvas), "  1  0  0  1");
    // A canvas changes nothing for the other forms.
    EXPECT_EQ(FileSizeToStr(1536, sfNormal, &canvas), "1 KB");
}

// sfFloat picks the largest unit that fits and writes the value with a comma. A value below one
// unit gets three decimals (512 / 1024 = 0,500 KB); others get two (1536 / 1024 = 1,50 KB; 1.25 GB
// = 1073741824 + 268435456 bytes).
TEST(Sizes, FloatUsesTheDecimalComma) {
    EXPECT_EQ(FileSizeToStr(512, sfFloat), "0,500 KB");
    EXPECT_EQ(FileSizeToStr(1536, sfFloat), "1,50 KB");
    EXPECT_EQ(FileSizeToStr(3 * (1 << 20) + (1 << 19), sfFloat), "3,50 MB");
    EXPECT_EQ(FileSizeToStr((1LL << 30) + (1LL << 28), sfFloat), "1,25 GB");
}

TEST(Names, MakeValidFileNameTable) {
    // Letters separate the nine characters Windows forbids in file names, so each replacement can
    // be seen on its own.
    const std::string all = "a/b\\c:d*e?f\"g<h>i|j";
    EXPECT_EQ(MakeValidFileName(all, ctDefault), "a;b;c;d+e()f''ghi;j");
    EXPECT_EQ(MakeValidFileName(all, ctUnqiue), "a)'b(,c;d+e()f''g-(h)-i)(j");
    EXPECT_EQ(MakeValidFileName(all, ctSimpleIgnore), "abcdefghij");
    EXPECT_EQ(MakeValidFileName(all, ctMP3Default), "a!b!c.d.ef''g[h]i!j");
    // All occurrences, and the final dot.
    EXPECT_EQ(MakeValidFileName("x::y..", ctDefault), "x;;y.,");
    // Even the mode that only drops characters still turns a trailing dot into a comma.
    EXPECT_EQ(MakeValidFileName("Ende.", ctSimpleIgnore), "Ende,");
    EXPECT_EQ(MakeValidFileName("", ctDefault), "");
    // MP3 titles: the literal texts #13 and #10.
    EXPECT_EQ(MakeValidFileName("Line#13#10Next", ctMP3Default), "Line[RET]Next");
    EXPECT_EQ(MakeValidFileName("Line#13#10Next", ctDefault), "Line#13#10Next");
    // Umlauts are kept.
    EXPECT_EQ(MakeValidFileName("Grüße?", ctDefault), "Grüße()");
}

// GetSpecialFileType looks only at the last extension of the file name and ignores its case. It
// returns 1 for shtml and xhtml, 2 for php, 3 for images such as jpeg and pcx, 4 for media such as
// mp3 and rm, and 0 for anything else, including no extension or a trailing ".bak".
TEST(Names, SpecialFileTypes) {
    EXPECT_EQ(GetSpecialFileType("C:\\web\\index.PHP"), 2);
    EXPECT_EQ(GetSpecialFileType("page.Shtml"), 1);
    EXPECT_EQ(GetSpecialFileType("x.xhtml"), 1);
    EXPECT_EQ(GetSpecialFileType("x.jpeg"), 3);
    EXPECT_EQ(GetSpecialFileType("x.pcx"), 3);
    EXPECT_EQ(GetSpecialFileType("song.MP3"), 4);
    EXPECT_EQ(GetSpecialFileType("clip.rm"), 4);
    EXPECT_EQ(GetSpecialFileType("readme"), 0);
    EXPECT_EQ(GetSpecialFileType("C:\\dir.html\\readme"), 0);  // the folder's dot does not count
    EXPECT_EQ(GetSpecialFileType("archive.zip"), 0);
    EXPECT_EQ(GetSpecialFileType("x.html.bak"), 0);
}

// SwapStr reverses UTF-8 characters, not bytes, so ö and ß come out whole. A byte that starts no
// valid sequence counts as one character, which is why reversing twice gives the input back.
TEST(Names, SwapStrAndSetArray) {
    EXPECT_EQ(SwapStr(""), "");
    EXPECT_EQ(SwapStr("abc"), "cba");
    EXPECT_EQ(SwapStr("Größe"), "eßörG");
    EXPECT_EQ(SwapStr(SwapStr("Ä€x\xff")), "Ä€x\xff");  // a stray byte stays one character

    char buf[8];
    // Filling with 'Z' makes any byte written past the terminator show up.
    std::memset(buf, 'Z', sizeof buf);
    // At most 4 bytes are copied, and the terminator goes into buf[4].
    SetArray(buf, 4, "abcdef");
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(buf[5], 'Z');  // nothing written past size + 1
    SetArray(buf, 7, "ab");
    EXPECT_STREQ(buf, "ab");
    // "aöü" needs 5 bytes; with room for 4 the ü is left out instead of cut in two.
    SetArray(buf, 4, "aöü");
    EXPECT_STREQ(buf, "aö");
    // A size of 0 writes only the terminator.
    SetArray(buf, 0, "abc");
    EXPECT_STREQ(buf, "");
}

// ---- on the prefix's file system and registry ------------------------------------------------

#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/TRegistry.h"

namespace {

// SetUp saves the working folder because several tests change it with SetCurrentDir. It then sets
// up the prefix from the binary folder and resets the install path, so every test starts with
// InstallPath equal to ComponentsNotInstalled. TearDown restores both, so that neither leaks into
// the next test.
class FoldersOnDisk : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        char buf[4096];
        // If getcwd fails, cwd stays empty and TearDown skips the chdir.
        if (getcwd(buf, sizeof buf)) cwd = buf;
        platform::InitPrefix(qeltest::BinDir());
        ResetInstallPathState();
    }
    void TearDown() override {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << cwd;
        ResetInstallPathState();
        ScratchPrefix::TearDown();
    }
    // Writes a file given by its Windows path, with its folders.
    void Put(const std::string& winPath, const std::string& data = "x") {
        // The folders are created before the file is written through its host path, because the
        // write needs them to exist.
        ASSERT_TRUE(platform::ForceDirectories(platform::ExtractFileDir(winPath))) << winPath;
        qeltest::WriteFile(platform::WinToHost(winPath), data);
    }
    std::string cwd;
};

// Returns "<missing>" when the key cannot be opened or the value is absent, so an absent value is
// not mistaken for an empty one.
std::string RegString(platform::HKEY root, const std::string& key, const std::string& name) {
    platform::TRegistry reg;
    reg.SetRootKey(root);
    if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return "<missing>";
    return reg.ReadString(name);
}

}  // namespace

TEST_F(FoldersOnDisk, SpecialFoldersOfThePrefix) {
    EXPECT_EQ(GetWinDir(), "C:\\Windows");
    EXPECT_EQ(GetTempDir(), "C:\\Windows\\Temp\\");  // the only one with its backslash
    EXPECT_EQ(GetOwnFilesDir(), platform::DefaultLayout().documents);
    EXPECT_EQ(GetCommonStartMenuDir(), platform::DefaultLayout().commonStartMenu);
    // An unknown folder id yields an empty string.
    EXPECT_EQ(GetSpecialDir(0x7777), "");

    // GetProgramFilesDir uses ProgramFilesDir when it is not empty and falls back to
    // ProgramFilesPath otherwise. With Dir empty and Path "D:\Programme" the result is
    // D:\Programme; once Dir is "E:\Apps", Dir wins.
    EXPECT_EQ(GetProgramFilesDir(), "C:\\Program Files");
    platform::TRegistry reg;
    reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion", false));
    reg.WriteString("ProgramFilesDir", "");
    reg.WriteString("ProgramFilesPath", "D:\\Programme");
    EXPECT_EQ(GetProgramFilesDir(), "D:\\Programme");
    reg.WriteString("ProgramFilesDir", "E:\\Apps");
    EXPECT_EQ(GetProgramFilesDir(), "E:\\Apps");
}

// FileGetSize returns -1 in every failing case: a missing file, a folder, a forbidden name, a
// drive without a link, an empty path, or a file that cannot be opened.
TEST_F(FoldersOnDisk, FileGetSizeOpensTheFile) {
    Put("C:\\Data\\file.bin", std::string(1234, 'a'));
    Put("C:\\Data\\empty.bin", "");
    EXPECT_EQ(FileGetSize("C:\\Data\\file.bin"), 1234);
    // Lower case and forward slashes still find the file, so the lookup ignores case and accepts
    // both separators.
    EXPECT_EQ(FileGetSize("c:/data/FILE.BIN"), 1234);
    EXPECT_EQ(FileGetSize("C:\\Data\\empty.bin"), 0);
    EXPECT_EQ(FileGetSize("C:\\Data\\missing.bin"), -1);
    EXPECT_EQ(FileGetSize("C:\\Data"), -1);            // a folder is no file
    EXPECT_EQ(FileGetSize("C:\\Data\\a<b.bin"), -1);   // a name Windows forbids
    EXPECT_EQ(FileGetSize("Q:\\nodrive.bin"), -1);     // a drive without link
    EXPECT_EQ(FileGetSize(""), -1);
    // Root can open a file whatever its mode bits are, so the unreadable case runs only for other
    // users.
    if (geteuid() != 0) {
        const std::string host = platform::WinToHost("C:\\Data\\file.bin");
        ASSERT_EQ(chmod(host.c_str(), 0), 0);
        EXPECT_EQ(FileGetSize("C:\\Data\\file.bin"), -1);
    }
}

// ShortToLongName replaces each path component with its spelling on disk. The drive letter keeps
// the case it was written with, and a trailing backslash is kept.
TEST_F(FoldersOnDisk, ShortToLongNameTakesTheCaseOnDisk) {
    Put("C:\\Program Files\\MyApp\\Data.TXT");
    EXPECT_EQ(ShortToLongName("c:\\program files\\myapp\\data.txt"), "c:\\Program Files\\MyApp\\Data.TXT");
    EXPECT_EQ(ShortToLongName("C:\\PROGRAM FILES\\MYAPP\\"), "C:\\Program Files\\MyApp\\");
    // From the first missing component on, the rest stays as written.
    EXPECT_EQ(ShortToLongName("C:\\program files\\gone\\myapp"), "C:\\Program Files\\gone\\myapp");
    EXPECT_EQ(ShortToLongName("C:\\"), "C:\\");
    EXPECT_EQ(ShortToLongName(""), "");
    // A relative path is looked up from the current folder.
    ASSERT_TRUE(platform::SetCurrentDir("C:\\Program Files"));
    // A relative path gives a relative result.
    EXPECT_EQ(ShortToLongName("myapp\\DATA.txt"), "MyApp\\Data.TXT");
}

// The library is searched in this order: the current folder, the extra folder when one is given,
// the system folder, the Windows folder, the temporary folder and the documents folder. Every one
// of them gets a copy, and copies are then deleted in order to expose the next place.
TEST_F(FoldersOnDisk, GetLibraryLocationSearchOrder) {
    const platform::PrefixLayout& l = platform::DefaultLayout();
    const std::string name = "mylib.bpl";
    const std::vector<std::string> order = {"C:\\Work", "C:\\Extra", l.system, l.windows, l.temp, l.documents};
    for (const auto& dir : order) Put(dir + "\\" + name);
    ASSERT_TRUE(platform::SetCurrentDir("C:\\Work"));

    EXPECT_EQ(GetLibraryLocation(name, "C:\\Extra"), "C:\\Work\\" + name);
    ASSERT_TRUE(platform::DeleteFile("C:\\Work\\" + name));
    EXPECT_EQ(GetLibraryLocation(name, "C:\\Extra"), "C:\\Extra\\" + name);
    // A trailing backslash on the extra folder does not produce a doubled separator.
    EXPECT_EQ(GetLibraryLocation(name, "C:\\Extra\\"), "C:\\Extra\\" + name);
    // Without the extra folder it is not searched.
    EXPECT_EQ(GetLibraryLocation(name), l.system + "\\" + name);
    // The loop deletes the copies in the system, Windows and temporary folders in turn. Each time
    // the next folder in the order is expected. The extra folder "C:\Nowhere" holds nothing, so it
    // never wins.
    for (size_t i = 2; i + 1 < order.size(); ++i) {
        ASSERT_TRUE(platform::DeleteFile(order[i] + "\\" + name));
        EXPECT_EQ(GetLibraryLocation(name, "C:\\Nowhere"), order[i + 1] + "\\" + name);
    }
    // A name with a folder: itself when it exists, else its bare name is searched.
    EXPECT_EQ(GetLibraryLocation("C:\\Extra\\mylib.bpl"), "C:\\Extra\\mylib.bpl");
    // By now the only copy left in the default search order is the one in documents, and that is
    // where the bare name leads.
    EXPECT_EQ(GetLibraryLocation("C:\\Missing\\mylib.bpl"), l.documents + "\\" + name);

    ASSERT_TRUE(platform::DeleteFile(l.documents + "\\" + name));
    try {
        // Once the documents copy is gone, the extra folder leads to C:\Work, whose copy was
        // deleted earlier. Every place fails, and ELibraryNotFound is thrown with its German
        // message.
        GetLibraryLocation(name, "C:\\Extra\\..\\Work");
        ADD_FAILURE() << "no exception";
    } catch (const ELibraryNotFound& e) {
        EXPECT_STREQ(e.what(), "Kann die Bibliothek mylib.bpl nicht finden");
    }
    // The extra folder does find it.
    EXPECT_EQ(GetLibraryLocation(name, "C:\\Extra"), "C:\\Extra\\" + name);
}

TEST_F(FoldersOnDisk, GetFileLocLooksInInstallPathThenTemp) {
    Put("C:\\Config\\both.txt");
    Put("C:\\Windows\\Temp\\both.txt");
    Put("C:\\Windows\\Temp\\temponly.txt");
    // While the components are not installed only the temporary folder counts.
    ASSERT_EQ(InstallPath, ComponentsNotInstalled);
    EXPECT_EQ(GetFileLoc("both.txt", false), "C:\\Windows\\Temp\\both.txt");
    // InstallPath is a global that is assigned directly, with its trailing backslash. It is
    // searched before the temporary folder.
    InstallPath = "C:\\Config\\";
    EXPECT_EQ(GetFileLoc("both.txt", false), "C:\\Config\\both.txt");
    EXPECT_EQ(GetFileLoc("temponly.txt", false), "C:\\Windows\\Temp\\temponly.txt");
    EXPECT_EQ(GetFileLoc("nowhere.txt", false), "");
    EXPECT_EQ(GetFileLoc("", false), "");
}

// Under RegisteredApplications, RegisterApplication stores each program's folder under its file
// name and adds one to that name's count in the AccessCount subkey. The folder is stored without a
// trailing backslash except at a drive root, so C:\Root.exe stores "C:\".
TEST_F(FoldersOnDisk, RegisterApplicationCountsStarts) {
    const std::string apps = "\\Software\\QEL\\RegisteredApplications";
    RegisterApplication("C:\\Apps\\Tool\\Tool.exe");
    RegisterApplication("C:\\Apps\\Tool\\Tool.exe");
    RegisterApplication("C:\\Root.exe");
    EXPECT_EQ(RegString(platform::HKEY_LOCAL_MACHINE, apps, "Tool.exe"), "C:\\Apps\\Tool");
    EXPECT_EQ(RegString(platform::HKEY_LOCAL_MACHINE, apps, "Root.exe"), "C:\\");
    platform::TRegistry reg;
    reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    // This key stays open, and later reads on it still see the counts that RegisterApplication
    // writes afterwards.
    ASSERT_TRUE(reg.OpenKeyReadOnly(apps + "\\AccessCount"));
    EXPECT_EQ(reg.ReadInteger("Tool.exe"), 2);
    EXPECT_EQ(reg.ReadInteger("Root.exe"), 1);
    // A program moved elsewhere: the folder follows, the count goes on.
    RegisterApplication("D:\\Other\\Tool.exe");
    EXPECT_EQ(RegString(platform::HKEY_LOCAL_MACHINE, apps, "Tool.exe"), "D:\\Other");
    EXPECT_EQ(reg.ReadInteger("Tool.exe"), 3);

    // Empty name: the running program, by its Windows path.
    RegisterApplication("");
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    const std::string self = platform::HostToWin(std::string(buf, size_t(n)));
    const std::string selfName = platform::ExtractFileName(self);
    // BSD brings the expected folder into the stored form: no trailing backslash except at a root.
    EXPECT_EQ(RegString(platform::HKEY_LOCAL_MACHINE, apps, selfName), BSD(platform::ExtractFilePath(self)));
    EXPECT_EQ(reg.ReadInteger(selfName), 1);
}
