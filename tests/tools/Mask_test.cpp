// Tests of MixWithMask (names built from rename masks) and MatchesMask (the wildcard rule the affix
// enumeration uses).
#include "tools/QELTools_Mask.h"

#include <gtest/gtest.h>

using namespace qel;

TEST(MixWithMask, RenamesLikeARenameMask) {
    EXPECT_EQ(MixWithMask("report.txt", "*.bak"), "report.bak");
    EXPECT_EQ(MixWithMask("report.txt", "*"), "report.txt");
    EXPECT_EQ(MixWithMask("report.txt", "*.*"), "report.txt");
    EXPECT_EQ(MixWithMask("report.txt", "x?y*.*"), "xeyort.txt");
    EXPECT_EQ(MixWithMask("report", "*.txt"), "report.txt");
    EXPECT_EQ(MixWithMask("report.txt", "new"), "new");
    // "*" followed by a character takes the name up to its last occurrence, else appends it.
    EXPECT_EQ(MixWithMask("a_b_c.dat", "*_x.dat"), "a_b_x.dat");
    EXPECT_EQ(MixWithMask("abc.dat", "*_old.*"), "abc_old.dat");
    // "?" beyond the name's end adds nothing; base name and extension are mixed separately.
    EXPECT_EQ(MixWithMask("ab.c", "????.???"), "ab.c");
    EXPECT_EQ(MixWithMask("archive.tar.gz", "*.zip"), "archive.tar.zip");
    // Characters, not bytes: "?" takes a whole umlaut.
    EXPECT_EQ(MixWithMask("Größe.txt", "??ö*.*"), "Größe.txt");
    EXPECT_EQ(MixWithMask("Größe.txt", "???X?.*"), "GröXe.txt");
}

TEST(MatchesMask, WildcardsMatchWholeNames) {
    EXPECT_TRUE(MatchesMask("QELInstaller.exe", "*"));
    EXPECT_TRUE(MatchesMask("QELInstaller.exe", "*.*"));
    EXPECT_TRUE(MatchesMask("QELInstaller.exe", "*.exe"));
    EXPECT_TRUE(MatchesMask("QELInstaller.exe", "QEL*"));
    EXPECT_TRUE(MatchesMask("QELInstaller.exe", "qelinstaller.EXE"));
    EXPECT_TRUE(MatchesMask("QELInstaller.exe", "*Installer.exe"));
    EXPECT_TRUE(MatchesMask("QELInstaller.exe", "QEL?nstaller.e?e"));
    EXPECT_FALSE(MatchesMask("QELInstaller.exe", "*.dll"));
    EXPECT_FALSE(MatchesMask("QELInstaller.exe", "QELInstaller"));
    EXPECT_FALSE(MatchesMask("QELInstaller.exe", "*Setup.exe"));
    EXPECT_FALSE(MatchesMask("QELInstaller.exe", "QEL"));

    // "?" stands for at most one character.
    EXPECT_TRUE(MatchesMask("ab", "???"));
    EXPECT_TRUE(MatchesMask("abc", "???"));
    EXPECT_FALSE(MatchesMask("abcd", "???"));

    // Names without extension, dotted names, hidden-style names.
    EXPECT_TRUE(MatchesMask("notes", "*"));
    EXPECT_TRUE(MatchesMask("notes", "*.*"));
    EXPECT_TRUE(MatchesMask("notes", "*."));
    EXPECT_FALSE(MatchesMask("notes.txt", "*."));
    EXPECT_TRUE(MatchesMask("notes.", "*"));
    EXPECT_TRUE(MatchesMask(".profile", "*"));
    EXPECT_TRUE(MatchesMask("a.b.c", "*.c"));
    EXPECT_FALSE(MatchesMask("a.b.c", "*.b"));

    // Latin-1 letters fold; an empty mask matches everything.
    EXPECT_TRUE(MatchesMask("ÄRGER.TXT", "ärger.*"));
    EXPECT_TRUE(MatchesMask("", ""));
    EXPECT_TRUE(MatchesMask("x.y", ""));
}
