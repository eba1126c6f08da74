// Tests of the folder, path, file-name and size helpers of QELTools.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "support/TestSupport.h"
#include "tools/QELTools_Folders.h"

using namespace qel;

TEST(Separators, TrailingBackslashRules) {
    EXPECT_EQ(BSA(""), "");
    EXPECT_EQ(BSN(""), "");
    EXPECT_EQ(BSD(""), "");
    EXPECT_EQ(BSA("C:\\dir"), "C:\\dir\\");
    EXPECT_EQ(BSA("C:\\dir\\"), "C:\\dir\\");
    EXPECT_EQ(BSN("C:\\dir\\"), "C:\\dir");
    EXPECT_EQ(BSN("C:\\dir\\\\"), "C:\\dir\\");  // only one is removed
    EXPECT_EQ(BSN("C:\\dir"), "C:\\dir");
    EXPECT_EQ(BSD("C:"), "C:\\");
    EXPECT_EQ(BSD("C:\\"), "C:\\");
    EXPECT_EQ(BSD("C:\\dir\\"), "C:\\dir");
    EXPECT_EQ(BSD("C:\\d"), "C:\\d");
    // Length counts characters: "Ä:" is two characters, so it is treated like a drive.
    EXPECT_EQ(BSD("Ä:"), "Ä:\\");
    EXPECT_EQ(BSAUnix("/usr"), "/usr/");
    EXPECT_EQ(BSNUnix("/usr/"), "/usr");
    EXPECT_EQ(BSDUnix("/"), "/");
    EXPECT_EQ(BSDUnix("/usr/lib/"), "/usr/lib");
    EXPECT_EQ(BSAUnix(""), "");
}

TEST(Sizes, NormalAndShortAndLong) {
    EXPECT_EQ(SizeToStr(0), "0 Byte");
    EXPECT_EQ(SizeToStr(1023), "1023 Byte");
    EXPECT_EQ(SizeToStr(1024), "1 KB");
    EXPECT_EQ(SizeToStr(1536), "1 KB");
    EXPECT_EQ(SizeToStr((1 << 20) + 3 * 1024 + 7), "1 MB 3 KB");
    EXPECT_EQ(SizeToStr((1 << 30) + 5 * (1 << 20)), "1 GB 5 MB 0 KB");
    const int64_t big = 3LL * (1LL << 30) + 2 * (1 << 20) + 1024 + 9;
    EXPECT_EQ(FileSizeToStr(big, sfNormal), "3 GB 2 MB 1 KB");
    EXPECT_EQ(FileSizeToStr(big, sfShort), "3 GB 2 MB");
    EXPECT_EQ(FileSizeToStr(big, sfLong), "3 GB 2 MB 1 KB 9 Byte");
    EXPECT_EQ(FileSizeToStr(5 * (1 << 20) + 1030, sfShort), "5 MB");
    EXPECT_EQ(FileSizeToStr(5 * (1 << 20) + 1030, sfLong), "5 MB 1 KB 6 Byte");
    EXPECT_EQ(FileSizeToStr(2047, sfLong), "1 KB 1023 Byte");
    // Sizes above 4 GB stay exact (64-bit).
    EXPECT_EQ(FileSizeToStr(1000LL * (1LL << 30), sfShort), "1000 GB 0 MB");
}

TEST(Sizes, FixedWithAndWithoutCanvas) {
    EXPECT_EQ(FileSizeToStr(5, sfFixed), "0   GB 0   MB 0   KB   5 Byte");
    EXPECT_EQ(FileSizeToStr(2 * 1024 + 10, sfFixed), "0   GB 0   MB   2 KB  10 Byte");
    EXPECT_EQ(FileSizeToStr((12LL << 20) + 1024, sfFixed), "0   GB  12 MB   1 KB   0 Byte");
    EXPECT_EQ(FileSizeToStr((1LL << 30) + 1, sfFixed), "  1 GB   0 MB   0 KB   1 Byte");
    int canvas = 0;
    EXPECT_EQ(FileSizeToStr(5, sfFixed, &canvas), "0  0  0    5");
    EXPECT_EQ(FileSizeToStr(2 * 1024 + 10, sfFixed, &canvas), "0  0    2 10");
    EXPECT_EQ(FileSizeToStr((1LL << 30) + 1, sfFixed, &canvas), "  1  0  0  1");
    // A canvas changes nothing for the other forms.
    EXPECT_EQ(FileSizeToStr(1536, sfNormal, &canvas), "1 KB");
}

TEST(Sizes, FloatUsesTheDecimalComma) {
    EXPECT_EQ(FileSizeToStr(512, sfFloat), "0,500 KB");
    EXPECT_EQ(FileSizeToStr(1536, sfFloat), "1,50 KB");
    EXPECT_EQ(FileSizeToStr(3 * (1 << 20) + (1 << 19), sfFloat), "3,50 MB");
    EXPECT_EQ(FileSizeToStr((1LL << 30) + (1LL << 28), sfFloat), "1,25 GB");
}

TEST(Names, MakeValidFileNameTable) {
    const std::string all = "a/b\\c:d*e?f\"g<h>i|j";
    EXPECT_EQ(MakeValidFileName(all, ctDefault), "a;b;c;d+e()f''ghi;j");
    EXPECT_EQ(MakeValidFileName(all, ctUnqiue), "a)'b(,c;d+e()f''g-(h)-i)(j");
    EXPECT_EQ(MakeValidFileName(all, ctSimpleIgnore), "abcdefghij");
    EXPECT_EQ(MakeValidFileName(all, ctMP3Default), "a!b!c.d.ef''g[h]i!j");
    // All occurrences, and the final dot.
    EXPECT_EQ(MakeValidFileName("x::y..", ctDefault), "x;;y.,");
    EXPECT_EQ(MakeValidFileName("Ende.", ctSimpleIgnore), "Ende,");
    EXPECT_EQ(MakeValidFileName("", ctDefault), "");
    // MP3 titles: the literal texts #13 and #10.
    EXPECT_EQ(MakeValidFileName("Line#13#10Next", ctMP3Default), "Line[RET]Next");
    EXPECT_EQ(MakeValidFileName("Line#13#10Next", ctDefault), "Line#13#10Next");
    // Umlauts are kept.
    EXPECT_EQ(MakeValidFileName("Grüße?", ctDefault), "Grüße()");
}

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

TEST(Names, SwapStrAndSetArray) {
    EXPECT_EQ(SwapStr(""), "");
    EXPECT_EQ(SwapStr("abc"), "cba");
    EXPECT_EQ(SwapStr("Größe"), "eßörG");
    EXPECT_EQ(SwapStr(SwapStr("Ä€x\xff")), "Ä€x\xff");  // a stray byte stays one character

    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    SetArray(buf, 4, "abcdef");
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(buf[5], 'Z');  // nothing written past size + 1
    SetArray(buf, 7, "ab");
    EXPECT_STREQ(buf, "ab");
    // "aöü" needs 5 bytes; with room for 4 the ü is left out instead of cut in two.
    SetArray(buf, 4, "aöü");
    EXPECT_STREQ(buf, "aö");
    SetArray(buf, 0, "abc");
    EXPECT_STREQ(buf, "");
}
