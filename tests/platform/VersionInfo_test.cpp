// Tests of the version-resource reader: queries on version blocks, PE files made with the mingw-w64
// tools, ELF files with a .qelver section, and damaged or truncated files of every kind.
#include "platform/VersionInfo.h"

#include <sys/stat.h>

#include <random>

#include "buildtools/VersionBlock.h"
#include "support/TestSupport.h"
#include "tools/VersionFixtures.h"

using namespace platform;

namespace {

std::string SampleBlock() {
    const uint32_t v[4] = {3, 1, 4, 15};
    return qelver::BuildBlock(v, false,
                              {{"040704E4", {{"FileVersion", "3.1.4.15"}, {"FileDescription", "Größe prüfen"}}},
                               {"040904E4", {{"FileVersion", "3.1.4 english"}, {"Empty", ""}}}},
                              {{0x0407, 1252}, {0x0409, 1252}});
}

// Each byte is cast through uint8_t so that bytes of 0x80 and above do not sign-extend. The caller
// must make sure at + 3 is inside s.
uint32_t LE32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// Runs every query a caller makes; must neither crash nor read outside the block.
void QueryAll(const std::string& block) {
    std::string v;
    // The key is taken from the block itself. On damaged input it may be empty or garbage, and the
    // lookup built from it must still stay inside the block.
    std::string key = VerFirstStringTableKey(block);
    VerQueryString(block, "\\StringFileInfo\\" + key + "\\FileVersion", v);
    VerQueryString(block, "\\StringFileInfo\\040704E4\\FileVersion", v);
    // "\\" asks for the fixed information; the Translation path returns the raw language and
    // code-page pairs.
    VerQueryValue(block, "\\", v);
    VerQueryValue(block, "\\VarFileInfo\\Translation", v);
}

class VersionInfoTest : public qeltest::ScratchPrefix {};

}  // namespace

TEST(VersionBlockQuery, FindsEntriesByPathWithoutRegardToCase) {
    std::string block = SampleBlock();
    std::string v;
    ASSERT_TRUE(VerQueryString(block, "\\StringFileInfo\\040704E4\\FileVersion", v));
    EXPECT_EQ(v, "3.1.4.15");
    // Both the path segments and the table key are matched without regard to case.
    ASSERT_TRUE(VerQueryString(block, "\\stringfileinfo\\040904e4\\fileversion", v));
    EXPECT_EQ(v, "3.1.4 english");
    ASSERT_TRUE(VerQueryString(block, "\\StringFileInfo\\040704E4\\FileDescription", v));
    EXPECT_EQ(v, "Größe prüfen");
    ASSERT_TRUE(VerQueryString(block, "\\StringFileInfo\\040904E4\\Empty", v));
    // An entry with an empty value is found and yields "", which differs from an absent entry
    // returning false.
    EXPECT_EQ(v, "");
    EXPECT_FALSE(VerQueryString(block, "\\StringFileInfo\\040704E4\\ProductName", v));
    EXPECT_FALSE(VerQueryString(block, "\\StringFileInfo\\041104E4\\FileVersion", v));
    // A path that goes on past a string value finds nothing.
    EXPECT_FALSE(VerQueryString(block, "\\StringFileInfo\\040704E4\\FileVersion\\More", v));
    EXPECT_EQ(VerFirstStringTableKey(block), "040704E4");
}

TEST(VersionBlockQuery, FixedInformationAndTranslations) {
    std::string block = SampleBlock();
    std::string fixed;
    ASSERT_TRUE(VerQueryValue(block, "\\", fixed));
    // 52 bytes is the size of the fixed version structure; its first dword is the signature
    // 0xFEEF04BD.
    ASSERT_EQ(fixed.size(), 52u);
    EXPECT_EQ(LE32(fixed, 0), 0xFEEF04BDu);
    EXPECT_EQ(LE32(fixed, 8), (3u << 16) | 1u);
    EXPECT_EQ(LE32(fixed, 12), (4u << 16) | 15u);
    std::string trans;
    ASSERT_TRUE(VerQueryValue(block, "\\VarFileInfo\\Translation", trans));
    // Each pair is two little-endian 16-bit words, language then code page. For example, 0x0407
    // with 1252 (0x04E4) gives bytes 07 04 E4 04.
    EXPECT_EQ(trans, std::string("\x07\x04\xE4\x04\x09\x04\xE4\x04", 8));
}

TEST(VersionBlockQuery, DamagedBlocksAnswerWithoutReadingOutside) {
    std::string good = SampleBlock();
    EXPECT_EQ(VerFirstStringTableKey(""), "");
    std::string v;
    EXPECT_FALSE(VerQueryString("", "\\StringFileInfo\\040704E4\\FileVersion", v));
    // Every truncation: an entry is either found whole or not at all.
    for (size_t n = 0; n < good.size(); ++n) {
        std::string cut = good.substr(0, n);
        std::string text;
        if (VerQueryString(cut, "\\StringFileInfo\\040704E4\\FileVersion", text)) {
            EXPECT_TRUE(std::string("3.1.4.15").starts_with(text)) << n;
        }
        QueryAll(cut);
    }
    // Random damage, including length fields that point past the end or are too small.
    std::mt19937 rng(4711);
    for (int round = 0; round < 20000; ++round) {
        std::string bad = good;
        int flips = 1 + int(rng() % 6);
        for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] = char(rng());
        // One to six random bytes are overwritten, and every third round the block is also cut to
        // a random length shorter than its size.
        if (round % 3 == 0) bad.resize(rng() % bad.size());
        QueryAll(bad);
    }
}

TEST_F(VersionInfoTest, ReadsPeProgramsAndLibraries32And64Bit) {
    std::string rc = vertest::VersionRc({{"040904E4", {{"FileVersion", "1.2.3.4 beta"}, {"ProductName", "Probe"}}}});
    for (std::string arch : {"x86_64", "i686"}) {
        // GTEST_SKIP ends the whole test, so a missing x86_64 toolchain also skips the i686 case.
        if (!vertest::HaveMingwTools(arch)) GTEST_SKIP() << "mingw-w64 binutils or cpp missing";
        for (bool dll : {true, false}) {
            std::string err;
            std::string pe = vertest::MakePe(tmp, arch + (dll ? ".dll" : ".exe"), rc, arch, dll, &err);
            ASSERT_FALSE(pe.empty()) << err;
            std::string image = qeltest::ReadFile(pe);
            ASSERT_EQ(image.substr(0, 2), "MZ");
            std::string block;
            ASSERT_EQ(ReadFileVersionInfo(pe, block), visOk) << pe;
            // The block read is the one in the file, byte for byte.
            size_t at = vertest::BlockOffset(image);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(image.compare(at, block.size(), block), 0);
            EXPECT_EQ(VerFirstStringTableKey(block), "040904E4");
            std::string v;
            ASSERT_TRUE(VerQueryString(block, "\\StringFileInfo\\040904E4\\FileVersion", v));
            EXPECT_EQ(v, "1.2.3.4 beta");
            ASSERT_TRUE(VerQueryValue(block, "\\", v));
            EXPECT_EQ(LE32(v, 8), (1u << 16) | 2u);
            EXPECT_EQ(LE32(v, 12), (3u << 16) | 4u);
        }
    }
}

TEST_F(VersionInfoTest, PeWithoutVersionResourceAndTruncatedPe) {
    if (!vertest::HaveMingwTools("x86_64")) GTEST_SKIP() << "mingw-w64 binutils or cpp missing";
    // A library with resources, but none of type version.
    std::string rc = "STRINGTABLE\nBEGIN\n  1, \"nur Text\"\nEND\n";
    std::string err;
    std::string pe = vertest::MakePe(tmp, "strings.dll", rc, "x86_64", true, &err);
    ASSERT_FALSE(pe.empty()) << err;
    std::string block;
    // A file with resources but none of type version yields visNone, not visBroken.
    EXPECT_EQ(ReadFileVersionInfo(pe, block), visNone);

    std::string withVersion = vertest::MakePe(tmp, "v.dll", vertest::VersionRc({{"040904E4", {{"FileVersion", "9"}}}}),
                                              "x86_64", true, &err);
    ASSERT_FALSE(withVersion.empty()) << err;
    std::string image = qeltest::ReadFile(withVersion);
    size_t at = vertest::BlockOffset(image);
    ASSERT_NE(at, std::string::npos);
    // Cut inside the block: the resource is there, its data is not.
    qeltest::WriteFile(tmp + "/cut.dll", image.substr(0, at + 10));
    EXPECT_EQ(ReadFileVersionInfo(tmp + "/cut.dll", block), visBroken);
    // Cut inside the headers: not a usable PE file.
    qeltest::WriteFile(tmp + "/head.dll", image.substr(0, 0x90));
    // A file this short is not read as PE at all, so the result is visNone.
    EXPECT_EQ(ReadFileVersionInfo(tmp + "/head.dll", block), visNone);
}

TEST_F(VersionInfoTest, ReadsOwnElfBinaries) {
    for (std::string name : {"libCommonQELTools.so", "qel"}) {
        std::string block;
        ASSERT_EQ(ReadFileVersionInfo(qeltest::BinDir() + "/" + name, block), visOk) << name;
        EXPECT_EQ(VerFirstStringTableKey(block), "040704E4");
        std::string v;
        ASSERT_TRUE(VerQueryString(block, "\\StringFileInfo\\040704E4\\FileVersion", v));
        EXPECT_EQ(v, "5.0.0.0");
        ASSERT_TRUE(VerQueryString(block, "\\StringFileInfo\\040704E4\\ProductVersion", v));
        EXPECT_EQ(v, "5.0.0.0");
        ASSERT_TRUE(VerQueryString(block, "\\StringFileInfo\\040704E4\\OriginalFilename", v));
        // OriginalFilename holds each binary's own file name.
        EXPECT_EQ(v, name);
        for (const char* entry : {"FileDescription", "ProductName", "CompanyName"}) {
            ASSERT_TRUE(VerQueryString(block, std::string("\\StringFileInfo\\040704E4\\") + entry, v)) << entry;
            EXPECT_FALSE(v.empty()) << entry;
        }
        ASSERT_TRUE(VerQueryValue(block, "\\VarFileInfo\\Translation", v));
        EXPECT_EQ(v, std::string("\x07\x04\xE4\x04", 4));
        ASSERT_TRUE(VerQueryValue(block, "\\", v));
        EXPECT_EQ(LE32(v, 8), 5u << 16);
        EXPECT_EQ(LE32(v, 12), 0u);
    }
}

TEST_F(VersionInfoTest, ElfFiles32And64BitLittleEndianOnly) {
    if (vertest::FindTool("objcopy").empty()) GTEST_SKIP() << "objcopy missing";
    std::string block = SampleBlock();
    for (std::string target : {"elf64-x86-64", "elf32-i386"}) {
        std::string elf = vertest::MakeElf(tmp, target + ".o", block, target);
        ASSERT_FALSE(elf.empty()) << target;
        std::string read;
        ASSERT_EQ(ReadFileVersionInfo(elf, read), visOk) << target;
        // The block read from the section is byte for byte the block that was put in.
        EXPECT_EQ(read, block);
    }
    std::string big = vertest::MakeElf(tmp, "big.o", block, "elf32-big");
    ASSERT_FALSE(big.empty());
    std::string read;
    // A big-endian ELF file is answered with visNone, the same as a file without version
    // information.
    EXPECT_EQ(ReadFileVersionInfo(big, read), visNone);
    // An ELF file without the section.
    std::string plain = vertest::MakeElf(tmp, "plain.o", block, "elf64-x86-64");
    std::string image = qeltest::ReadFile(plain);
    // The section name is searched for together with its terminating NUL. Changing its second
    // character renames the section, so lookup by name no longer finds it.
    size_t name = image.find(std::string(".qelver\0", 8));
    ASSERT_NE(name, std::string::npos);
    image[name + 1] = 'x';
    qeltest::WriteFile(tmp + "/renamed.o", image);
    EXPECT_EQ(ReadFileVersionInfo(tmp + "/renamed.o", read), visNone);
}

TEST_F(VersionInfoTest, FilesWithoutVersionInformation) {
    std::string block;
    EXPECT_EQ(ReadFileVersionInfo(tmp + "/missing.exe", block), visNoFile);
    EXPECT_EQ(ReadFileVersionInfo(tmp, block), visNoFile);  // a folder
    // A path the host cannot map counts as no file, like a missing file or a folder.
    EXPECT_EQ(ReadFileVersionInfo("C:\\bad|name.exe", block), visNoFile);
    qeltest::WriteFile(tmp + "/empty", "");
    // A file that exists but is empty, or holds only a magic number, yields visNone rather than
    // visNoFile.
    EXPECT_EQ(ReadFileVersionInfo(tmp + "/empty", block), visNone);
    qeltest::WriteFile(tmp + "/text.txt", "MZ but nothing else follows");
    EXPECT_EQ(ReadFileVersionInfo(tmp + "/text.txt", block), visNone);
    qeltest::WriteFile(tmp + "/elf", "\x7f" "ELF");
    EXPECT_EQ(ReadFileVersionInfo(tmp + "/elf", block), visNone);
    // A pipe is never opened (reading it would block).
    std::string fifo = tmp + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The fifo exists, yet it yields visNone, and the call returns without blocking.
    EXPECT_EQ(ReadFileVersionInfo(fifo, block), visNone);
}

// Every truncation and random damage of real PE and ELF files: the reader always answers, and a
// block it reports is bytes of the file.
TEST_F(VersionInfoTest, DamagedImagesNeverCrash) {
    std::vector<std::string> images;
    std::string err;
    for (std::string arch : {"x86_64", "i686"}) {
        // Images come from whatever tools are present; the test is skipped only if none could be
        // made.
        if (!vertest::HaveMingwTools(arch)) continue;
        std::string pe = vertest::MakePe(tmp, arch + ".dll",
                                         vertest::VersionRc({{"040904E4", {{"FileVersion", "1.0"}}}}), arch, true, &err);
        ASSERT_FALSE(pe.empty()) << err;
        images.push_back(qeltest::ReadFile(pe));
    }
    if (!vertest::FindTool("objcopy").empty()) {
        for (std::string target : {"elf64-x86-64", "elf32-i386"})
            images.push_back(qeltest::ReadFile(vertest::MakeElf(tmp, target, SampleBlock(), target)));
    }
    if (images.empty()) GTEST_SKIP() << "no tools to make test images";
    std::mt19937 rng(1234);
    int ok = 0;
    for (const std::string& good : images) {
        std::string block;
        // TMemoryByteSource reads from a string, so thousands of variants need no files.
        ASSERT_EQ(ReadVersionBlock(TMemoryByteSource(good), block), visOk);
        // n goes up to the full size, so the intact image is included and counts toward ok.
        for (size_t n = 0; n <= good.size(); ++n) {
            std::string cut = good.substr(0, n);
            TVersionInfoStatus st = ReadVersionBlock(TMemoryByteSource(cut), block);
            if (st == visOk) {
                ++ok;
                // A reported block must occur in the cut image, which shows it is bytes of the
                // file and not assembled from elsewhere.
                EXPECT_NE(cut.find(block), std::string::npos);
                QueryAll(block);
            }
        }
        for (int round = 0; round < 4000; ++round) {
            std::string bad = good;
            int flips = 1 + int(rng() % 4);
            for (int k = 0; k < flips; ++k) {
                // In even rounds the damage falls within the first 0x400 bytes; in odd rounds it
                // may fall anywhere.
                size_t at = rng() % std::min<size_t>(bad.size(), 0x400);  // mostly headers and tables
                if (round % 2) at = rng() % bad.size();
                // One write in four puts 0xFF, which makes very large lengths and offsets likely.
                bad[at] = char(rng() % 4 == 0 ? 0xFF : rng());
            }
            block.clear();
            TVersionInfoStatus st = ReadVersionBlock(TMemoryByteSource(bad), block);
            // Damage may give any of these three answers; any other status fails the test.
            ASSERT_TRUE(st == visNone || st == visBroken || st == visOk);
            if (st == visOk) {
                // The length field of a version block is 16 bits wide, so a reported block never
                // exceeds 0xFFFF bytes.
                EXPECT_LE(block.size(), 0xFFFFu);
                EXPECT_NE(bad.find(block), std::string::npos);
                QueryAll(block);
            }
        }
    }
    // The untruncated image of each input reads as visOk, so ok being positive shows the loop
    // exercised a working reader.
    EXPECT_GT(ok, 0);
}
