// `qel pack` and `qel info` as processes, and the install run's reading steps on the packages they
// make: the round trip, the default stub starting the installer, other stubs, mistakes in the mask
// and damaged packages.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "family/Decompress.h"
#include "family/PackageInfo.h"
#include "installer/InstallerWindow.h"
#include "platform/Prefix.h"
#include "support/TestSupport.h"
#include "tools/QELTools.h"

namespace fs = std::filesystem;

namespace {

// Reads four bytes starting at `at` as a little-endian unsigned 32-bit number. The loop runs from
// byte 3 down to byte 0 and shifts the value left 8 bits before adding each byte, so byte at+3
// ends up highest. For example, bytes 01 02 00 00 give 0x201 = 513. `at + 4` must not exceed
// `s.size()`.
uint32_t LE32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

// Where the parts of a package file are, read from its bytes.
struct Layout {
    // `pos` is the offset of the block after the stub, as named by the file's last four bytes.
    // `maskSize` is the length of the packed mask, and `dataStart` is where the compressed file
    // data begins.
    size_t pos, maskSize, dataStart;
    uint32_t crc;
    float rate;
    // Reads the last four bytes to find the block, then three 32-bit fields there: mask size, CRC,
    // and the rate's raw bits. `memcpy` reinterprets those bits as a float without breaking
    // aliasing rules. The data begins after the 12 header bytes and the mask, so pos 1000 and
    // maskSize 600 give dataStart 1612. It assumes a well-formed package.
    explicit Layout(const std::string& b) {
        pos = LE32(b, b.size() - 4);
        maskSize = LE32(b, pos);
        crc = LE32(b, pos + 4);
        uint32_t bits = LE32(b, pos + 8);
        std::memcpy(&rate, &bits, 4);
        dataStart = pos + 12 + maskSize;
    }
};

// Each test gets a scratch prefix (`root`) and a temp folder (`tmp`) from the base class. SetUp
// lays out a source tree of a 200000-byte program, an 11-byte text file and the mask `Editor.ini`
// that names both.
class QelPack : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        // The base SetUp must run first, because it sets `tmp`, which every path below uses.
        ScratchPrefix::SetUp();
        src = tmp + "/src";
        // The program's bytes are kept in `exe` so tests can compare what is unpacked or installed
        // with what was packed.
        exe = Data(200000);
        qeltest::WriteFile(src + "/bin/Editor.exe", exe);
        qeltest::WriteFile(src + "/liesmich.txt", "Lies mich.\n");
        qeltest::WriteFile(src + "/Editor.ini", Mask());
    }
    // Appends lines "Zeile N", with N = i*7919 % 10007, until at least n bytes exist, then cuts to
    // exactly n. The same n always gives the same bytes, and the round-trip test shows this text
    // packs below 100 %.
    static std::string Data(size_t n) {
        std::string s;
        for (size_t i = 0; s.size() < n; ++i) s += "Zeile " + std::to_string(i * 7919 % 10007) + "\n";
        s.resize(n);
        return s;
    }
    // `general` is inserted at the end of [General] and `files` after the two [FilesToCopy]
    // entries. The base mask holds a non-ASCII name, a doubly quoted description line, %PD% and
    // %T% placeholders, and a FileSize1 of 999999 that packing must replace with the real size.
    static std::string Mask(const std::string& general = "", const std::string& files = "") {
        return "; Maske des Editors\n"
               "[General]\nName=Der Editor – Größe\nTargetDir=%PD%Editor\nDescription-Lines=2\n"
               "Description0=Ein Editor für Texte.\nDescription1=\"\"Zitat\"\"\n" +
               general +
               "[Extended]\nDoSleep=0\nPackageVersion=2.1.0.5\nMinimalUpdateableVersion=2.0\n"
               "FileNameForExecution=\"%T%bin\\Editor.exe\" /a\n"
               "[FilesToCopy]\nCount=2\nTarget0=bin\\Editor.exe\nSource0=bin/Editor.exe\nOverwriteType0=2\n"
               "Target1=liesmich.txt\nSource1=liesmich.txt\nFileSize1=999999\n" +
               files;
    }
    // Runs the built `qel` tool with `args`, adding `env` to its environment, and returns status
    // and captured output.
    qeltest::RunResult Qel(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return qeltest::Run("qel", args, env);
    }
    // Files of a folder whose names start with `prefix`.
    static std::vector<std::string> FilesIn(const std::string& dir) {
        // Returns the name of every entry directly in `dir`, or an empty list when the folder does
        // not exist. Callers only compare against empty or single-name lists, so iteration order
        // does not matter.
        std::vector<std::string> names;
        if (fs::exists(dir))
            for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }
    // `src` is the folder holding the mask and its sources; `exe` is the program's content written
    // in SetUp.
    std::string src, exe;
};

}  // namespace

TEST_F(QelPack, PackInfoAndTheInstallRunReadTheSamePackage) {
    // The output folder is created first: pack fails with status 2 when it is missing.
    const std::string out = tmp + "/out/Editor.pak.exe";
    fs::create_directories(tmp + "/out");
    auto p = Qel({"pack", src + "/Editor.ini", "-o", out});
    ASSERT_EQ(p.status, 0) << p.err;
    // Only the package is in the output folder, so packing left no work files beside it.
    EXPECT_EQ(FilesIn(tmp + "/out"), std::vector<std::string>{"Editor.pak.exe"});
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The owner execute bit is set, so the package can be started directly through its stub.
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);

    const std::string bytes = qeltest::ReadFile(out);
    const Layout l(bytes);
    // Compressed length = file size minus the trailing 4-byte position minus everything before the
    // data.
    const size_t compressed = bytes.size() - 4 - l.dataStart;
    // The stored rate is compressed size as a percentage of the 200000 + 11 input bytes; a
    // 50000-byte result, for example, would give about 24.999.
    EXPECT_NEAR(l.rate, 100.0 * double(compressed) / double(exe.size() + 11), 0.001);
    // Below 100 shows the data really was compressed, not stored.
    EXPECT_LT(l.rate, 100.0f);

    // The description's second line is written ""Zitat"" in the mask: an INI reader drops one
    // pair of quotes, and the packed mask keeps the other.
    auto i = Qel({"info", out});
    // `info` must succeed before its output is compared with values read from the file itself.
    ASSERT_EQ(i.status, 0) << i.err;
    char rate[32];
    // The rate appears with two decimals and the CRC as eight uppercase hex digits, so the
    // expected text is built from this package's own bytes.
    std::snprintf(rate, sizeof rate, "%.2f", double(l.rate));
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", l.crc);
    // Name shows "Editor" while RealPackageName carries the mask's Name value. The version "2.0"
    // is printed padded to four parts, and ComplSize is the sum of the real file sizes, 200000 +
    // 11.
    EXPECT_EQ(i.out, std::string("Name: Editor\n"
                                 "RealPackageName: Der Editor – Größe\n"
                                 "Version: 2.1.0.5\n"
                                 "MinimalUpdateableVersion: 2.0.0.0\n"
                                 "ComplSize: 200011\n"
                                 "ComprRate: ") +
                         rate + "\nCRC: 0x" + crc +
                         "\nValidCRC: yes\n"
                         "Description:\n"
                         "  Ein Editor für Texte.\n"
                         "  \"Zitat\"\n");

    // The install run's reading steps, in this process, on the same file.
    platform::InitPrefix();
    // The form gets no owner, and its reading steps are called directly, one by one.
    qel::TForm1 form(nullptr);
    // The timer is freed and its pointer cleared, so the form holds no timer while the test drives
    // it, and nothing can use or free the deleted object later.
    delete form.Timer1;
    form.Timer1 = nullptr;
    // The file name and package name must be set before OpenPackage, and ReadMask needs the file
    // that OpenPackage opened.
    form.PackageFileName = out;
    form.PackageName = qel::PackageNameFromFileName(out);
    form.OpenPackage();
    form.ReadMask();
    EXPECT_EQ(form.RealPackageName, "Der Editor – Größe");
    // %PD% in TargetDir is expanded to the Program Files folder of the prefix.
    EXPECT_EQ(form.TargetDir, "C:\\Program Files\\Editor");
    // %T% is replaced by the target folder with its trailing backslash, and the quotes and "/a"
    // are kept.
    EXPECT_EQ(form.FileToExecute, "\"C:\\Program Files\\Editor\\bin\\Editor.exe\" /a");
    // The sizes come from the files (a size written in the mask is replaced); Source is gone.
    EXPECT_EQ(*form.FilesToCopySize, (std::vector<int32_t>{200000, 11}));
    EXPECT_EQ(form.FilesToCopySrc->Numbers(0), 2);
    EXPECT_EQ(form.FilesToCopyTrg->Strings(1), "liesmich.txt");
    // ReadMask drops every SourceN entry from the mask once the sizes are known.
    EXPECT_FALSE(form.Mask->ValueExists("FilesToCopy", "Source0"));
    EXPECT_FALSE(form.Mask->ValueExists("FilesToCopy", "Source1"));
    // Decompresses from where the form left the package file after reading the mask. The files
    // follow one another in FilesToCopy order, so the first 200000 bytes are Editor.exe and the
    // next 11 are liesmich.txt.
    qel::TDecompressionStream data(*form.PackageFile);
    std::string a(200000, '\0'), b(11, '\0');
    data.ReadBuffer(a.data(), 200000);
    data.ReadBuffer(b.data(), 11);
    EXPECT_EQ(a, exe);
    EXPECT_EQ(b, "Lies mich.\n");
    // Ends the run by closing the mask and deleting its file.
    form.CloseAndDeleteMask();
}

TEST_F(QelPack, DefaultOutputSourceFolderAndLevel) {
    // Without -o: the mask's name + ".pak.exe" in the current folder; sources beside the mask.
    fs::create_directories(tmp + "/work");
    // Runs through a shell so `cd` sets the working folder: the relative mask path and the default
    // output name both resolve against `work`.
    auto p = qeltest::Run("/bin/sh", {"-c", "cd '" + tmp + "/work' && exec '" + qeltest::BinDir() + "/qel' pack ../src/Editor.ini --level 9"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(qeltest::Exists(tmp + "/work/Editor.pak.exe"));
    // --source: the files are found elsewhere; a Windows path works as well.
    fs::create_directories(tmp + "/other/bin");
    // The other tree's sizes are 5 ("klein") and 0, so a ComplSize of 5 proves these files were
    // packed and not the ones beside the mask.
    qeltest::WriteFile(tmp + "/other/bin/Editor.exe", "klein");
    qeltest::WriteFile(tmp + "/other/liesmich.txt", "");
    // Level 0 is accepted as the lowest level, just as 9 is the highest above.
    p = Qel({"pack", src + "/Editor.ini", "-o", tmp + "/o.pak.exe", "--source", tmp + "/other", "--level", "0"});
    ASSERT_EQ(p.status, 0) << p.err;
    auto i = Qel({"info", tmp + "/o.pak.exe"});
    EXPECT_NE(i.out.find("ComplSize: 5\n"), std::string::npos) << i.out;
    // Bad levels.
    for (const char* level : {"10", "-1", "x", ""}) {
        // Levels above 9, below 0, non-numeric or empty each end with status 2 and leave no
        // package behind.
        p = Qel({"pack", src + "/Editor.ini", "-o", tmp + "/l.pak.exe", "--level", level});
        EXPECT_EQ(p.status, 2) << level;
        EXPECT_FALSE(qeltest::Exists(tmp + "/l.pak.exe"));
    }
}

TEST_F(QelPack, MistakesInTheMaskNameTheEntryAndLeaveNoFile) {
    fs::create_directories(tmp + "/out");
    // `mask` is the whole mask text; `names` is the "[Section] Key" the error message must
    // contain.
    struct Case {
        std::string mask, names;
    };
    // Mask("", "") equals Mask(), so offsets found in Mask() fit the copy being changed; 20 and 7
    // are the lengths of the replaced texts. The cases cover a Source beyond Count, a missing
    // file, a missing Source key, a bad Count, a non-ASCII comment, and Links or FileExtLinks
    // entries beyond their Count or without their counterparts.
    std::vector<Case> cases = {
        {Mask("", "Source2=x\nTarget2=y\n"), "[FilesToCopy] Source2"},
        {Mask("", "").replace(Mask().find("Source1=liesmich.txt"), 20, "Source1=fehlt.txt"), "[FilesToCopy] Source1"},
        {Mask("", "").replace(Mask().find("Source1=liesmich.txt"), 20, "Quelle1=liesmich.txt"), "[FilesToCopy] Source1"},
        {Mask("", "").replace(Mask().find("Count=2"), 7, "Count=zwei"), "[FilesToCopy] Count"},
        {Mask("", "").replace(Mask().find("Count=2"), 7, "Count=-1"), "[FilesToCopy] Count"},
        {Mask("Comment=Ω\n"), "[General] Comment"},
        {Mask() + "[Links]\nCount=1\nLNKFile0=a.lnk\nLNKFile1=b.lnk\n", "[Links] LNKFile1"},
        {Mask() + "[Registry-Entries]\nValue-Str0=x\n", "[Registry-Entries] Value-Str0"},
        {Mask() + "[FileExtLinks]\nCount=1\nextension5=.x\n", "[FileExtLinks] extension5"},
    };
    // Every case must give status 2, exactly one line on stderr naming the entry, and an empty
    // output folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        qeltest::WriteFile(src + "/Bad.ini", c.mask);
        auto p = Qel({"pack", src + "/Bad.ini", "-o", tmp + "/out/Bad.pak.exe"});
        EXPECT_EQ(p.status, 2);
        EXPECT_NE(p.err.find(c.names), std::string::npos) << p.err;
        EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
        EXPECT_TRUE(FilesIn(tmp + "/out").empty());
    }
    // Sizes over the 2 GiB limit (sparse files: nothing is read before the sizes are checked).
    {
        qeltest::WriteFile(src + "/big1", "");
        // 0x80000000 bytes is exactly 2 GiB, and a single file of that size is refused.
        // `resize_file` makes the file sparse, so no real data is written.
        fs::resize_file(src + "/big1", 0x80000000ull);
        qeltest::WriteFile(src + "/big2", "");
        // 0x60000000 is 1.5 GiB. Sources of 11 bytes plus 1.5 GiB stay under the limit, and the
        // second 1.5 GiB pushes the total past it, so the error names Source2, where the limit is
        // first passed.
        fs::resize_file(src + "/big2", 0x60000000ull);
        qeltest::WriteFile(src + "/Big.ini", "[FilesToCopy]\nCount=1\nSource0=big1\n");
        auto p = Qel({"pack", src + "/Big.ini", "-o", tmp + "/out/Big.pak.exe"});
        EXPECT_EQ(p.status, 2);
        EXPECT_NE(p.err.find("[FilesToCopy] Source0"), std::string::npos) << p.err;
        qeltest::WriteFile(src + "/Big.ini", "[FilesToCopy]\nCount=3\nSource0=liesmich.txt\nSource1=big2\nSource2=big2\n");
        p = Qel({"pack", src + "/Big.ini", "-o", tmp + "/out/Big.pak.exe"});
        EXPECT_EQ(p.status, 2);
        EXPECT_NE(p.err.find("[FilesToCopy] Source2"), std::string::npos) << p.err;
        EXPECT_TRUE(FilesIn(tmp + "/out").empty());
    }
    // A missing mask, a missing stub.
    EXPECT_EQ(Qel({"pack", src + "/Nichts.ini", "-o", tmp + "/out/x.pak.exe"}).status, 2);
    // A stub path that does not exist fails before any output file appears.
    auto p = Qel({"pack", src + "/Editor.ini", "-o", tmp + "/out/x.pak.exe", "--stub", tmp + "/nostub"});
    EXPECT_EQ(p.status, 2);
    EXPECT_TRUE(FilesIn(tmp + "/out").empty());
    // An existing package is replaced only by a complete one.
    ASSERT_EQ(Qel({"pack", src + "/Editor.ini", "-o", tmp + "/out/x.pak.exe"}).status, 0);
    const std::string before = qeltest::ReadFile(tmp + "/out/x.pak.exe");
    qeltest::WriteFile(src + "/Bad.ini", Mask("", "Source2=x\n"));
    EXPECT_EQ(Qel({"pack", src + "/Bad.ini", "-o", tmp + "/out/x.pak.exe"}).status, 2);
    EXPECT_EQ(qeltest::ReadFile(tmp + "/out/x.pak.exe"), before);
}

TEST_F(QelPack, TheDefaultStubStartsTheInstallerWithThePackage) {
    const std::string out = tmp + "/pkg/Editor.pak.exe";
    // The output folder must exist.
    auto p = Qel({"pack", src + "/Editor.ini", "-o", out});
    EXPECT_EQ(p.status, 2);
    EXPECT_NE(p.err.find("pkg"), std::string::npos) << p.err;
    fs::create_directories(tmp + "/pkg");
    ASSERT_EQ(Qel({"pack", src + "/Editor.ini", "-o", out}).status, 0);
    // A stand-in installer that writes down how it was started.
    const std::string fake = tmp + "/fake-installer";
    // The script writes each argument on its own line to `args` and exits with 7, so status 7
    // shows the stub started it and passed its exit status on.
    qeltest::WriteFile(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + tmp + "/args'\nexit 7\n");
    chmod(fake.c_str(), 0755);
    // Started by a relative name with an argument containing a space: the installer receives the
    // package path (the working folder joined with "./Editor.pak.exe") first, then each argument
    // unchanged and unsplit.
    auto r = qeltest::Run("/bin/sh", {"-c", "cd '" + tmp + "/pkg' && ./Editor.pak.exe /AutoUpdate 'two words'"},
                          {"QEL_INSTALLER=" + fake});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(qeltest::ReadFile(tmp + "/args"), tmp + "/pkg/./Editor.pak.exe\n/AutoUpdate\ntwo words\n");
    // Started by its absolute path with no arguments, the installer gets only that path.
    r = qeltest::Run(out, {}, {"QEL_INSTALLER=" + fake});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(qeltest::ReadFile(tmp + "/args"), out + "\n");
    // Without an installer the stub fails with one message and never runs the payload.
    r = qeltest::Run(out, {}, {"QEL_INSTALLER=" + tmp + "/does-not-exist"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(QelPack, AnyOtherStubGoesInFront) {
    // Any bytes can serve as a stub; "MZ" plus 5000 lines is written to a file and passed with
    // --stub.
    const std::string stub = "MZ" + Data(5000);
    qeltest::WriteFile(tmp + "/stub.exe", stub);
    const std::string out = tmp + "/Editor.pak.exe";
    ASSERT_EQ(Qel({"pack", src + "/Editor.ini", "-o", out, "--stub", tmp + "/stub.exe"}).status, 0);
    const std::string bytes = qeltest::ReadFile(out);
    // The stub is copied unchanged to the front, and the package block starts right after it, as
    // the trailing position shows.
    EXPECT_EQ(bytes.substr(0, stub.size()), stub);
    EXPECT_EQ(Layout(bytes).pos, stub.size());
    auto i = Qel({"info", out});
    EXPECT_EQ(i.status, 0) << i.err;
    EXPECT_NE(i.out.find("ValidCRC: yes\n"), std::string::npos);
}

TEST_F(QelPack, InfoOnDamagedFiles) {
    const std::string out = tmp + "/Editor.pak.exe";
    ASSERT_EQ(Qel({"pack", src + "/Editor.ini", "-o", out}).status, 0);
    const std::string good = qeltest::ReadFile(out);
    const Layout l(good);
    // Writes the given bytes as a package file and runs `info` on it.
    auto infoOf = [&](const std::string& bytes) {
        qeltest::WriteFile(tmp + "/d.pak.exe", bytes);
        return Qel({"info", tmp + "/d.pak.exe"});
    };
    // Every damaged file must give status 2, nothing on stdout and exactly one line on stderr.
    auto expectError = [&](const std::string& bytes, const char* what) {
        SCOPED_TRACE(what);
        auto r = infoOf(bytes);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    };
    expectError("kein Package, nur Text\n", "text file");
    expectError("", "empty file");
    std::string s = good;
    // Zeroes the first byte of the compressed stream.
    s[l.dataStart] = 0;  // the zlib header
    expectError(s, "corrupt data");
    s = good;
    // Inverts 390 bytes starting 10 bytes into the data, so the stream header stays intact and the
    // damage shows only while decompressing.
    for (size_t k = l.dataStart + 10; k < l.dataStart + 400; ++k) s[k] = char(~s[k]);
    expectError(s, "corrupt data inside");
    // Keeps the first half of the data and appends the original trailing position again, so the
    // layout still parses but the data ends early.
    s = good.substr(0, l.dataStart + (good.size() - l.dataStart) / 2) + good.substr(good.size() - 4);
    expectError(s, "short data");
    s = good;
    // The trailing position is replaced by one far past the end of the file.
    s.replace(s.size() - 4, 4, "\xff\xff\xff\x7f");
    expectError(s, "position beyond the end");
    // A missing file and a call without any file both give status 2.
    EXPECT_EQ(Qel({"info", tmp + "/missing.pak.exe"}).status, 2);
    EXPECT_EQ(Qel({"info"}).status, 2);
    // A changed mask byte is no error: the checksum shows it.
    s = good;
    // Lowercasing one byte of the mask's name keeps the file readable: `info` succeeds, shows the
    // changed name and reports the CRC as invalid.
    s[good.find("Der Editor")] = 'd';
    auto r = infoOf(s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("RealPackageName: der Editor"), std::string::npos);
    EXPECT_NE(r.out.find("ValidCRC: no\n"), std::string::npos);
    // Nothing was left in the temporary folder.
    EXPECT_TRUE(FilesIn(root + "/drive_c/Windows/Temp").empty());
}

TEST_F(QelPack, APackageWithoutFiles) {
    // This mask has only a [General] section with a Name, so nothing is packed.
    qeltest::WriteFile(tmp + "/Leer.ini", "[General]\nName=Leer\n");
    ASSERT_EQ(Qel({"pack", tmp + "/Leer.ini", "-o", tmp + "/Leer.pak.exe"}).status, 0);
    auto i = Qel({"info", tmp + "/Leer.pak.exe"});
    ASSERT_EQ(i.status, 0) << i.err;
    // With no input bytes, the rate is shown as 0.00.
    EXPECT_NE(i.out.find("ComplSize: 0\nComprRate: 0.00\n"), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("Description:\n"), std::string::npos);
    // The output ends right after "Description:\n" (13 characters): there are no description
    // lines.
    EXPECT_EQ(i.out.substr(i.out.size() - 13), "Description:\n");
}

TEST_F(QelPack, TheInstallerRunsPackagesFromQelPack) {
    const std::string out = tmp + "/Editor.pak.exe";
    ASSERT_EQ(Qel({"pack", src + "/Editor.ini", "-o", out}).status, 0);
    const std::string temp = root + "/drive_c/Windows/Temp";
    const std::string target = root + "/drive_c/Program Files/Editor";

    // A changed mask byte: the checksum box, status 2, nothing written.
    std::string bytes = qeltest::ReadFile(out);
    // The installer refuses the package with the changed mask byte: status 2, the checksum
    // message, nothing extracted to Temp and no target folder.
    bytes[bytes.find("Der Editor")] = 'd';
    qeltest::WriteFile(tmp + "/crc.pak.exe", bytes);
    auto r = qeltest::Run("QELInstaller", {tmp + "/crc.pak.exe"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Die CRC-32 Checksumme ist nicht korrekt."), std::string::npos) << r.err;
    EXPECT_TRUE(FilesIn(temp).empty());
    EXPECT_FALSE(qeltest::Exists(target));
    // /acrc32 leaves out the checksum message, but the run still ends with status 2.
    r = qeltest::Run("QELInstaller", {tmp + "/crc.pak.exe", "/acrc32"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("CRC-32"), std::string::npos) << r.err;

    // A package whose trailing position points beyond its end: the read-failure box (none with age).
    bytes = qeltest::ReadFile(out);
    // A trailing position beyond the end gives the read-failure message with status 2; with /age
    // the status stays 2 and the message is left out.
    bytes.replace(bytes.size() - 4, 4, "\xff\xff\xff\x7f");
    qeltest::WriteFile(tmp + "/pos.pak.exe", bytes);
    r = qeltest::Run("QELInstaller", {tmp + "/pos.pak.exe"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Kann die in dem Package"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("außerhalb der Datei"), std::string::npos) << r.err;
    r = qeltest::Run("QELInstaller", {tmp + "/pos.pak.exe", "/age"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("Kann die in dem Package"), std::string::npos) << r.err;
    EXPECT_TRUE(FilesIn(temp).empty());

    // The package itself, started through its stub: the files arrive, the mask file is gone.
    r = qeltest::Run(out, {}, {"QEL_INSTALLER=" + qeltest::BinDir() + "/QELInstaller"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(target + "/bin/Editor.exe"), exe);
    EXPECT_EQ(qeltest::ReadFile(target + "/liesmich.txt"), "Lies mich.\n");
    for (const std::string& name : FilesIn(temp)) EXPECT_EQ(name.find("masktempfile"), std::string::npos) << name;
}
