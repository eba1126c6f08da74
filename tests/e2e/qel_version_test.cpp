// End-to-end: `qel version FILE` on Windows programs and libraries made with the mingw-w64 tools,
// on the family's own binaries, and on files without a readable version.
#include <filesystem>

#include "support/TestSupport.h"
#include "tools/VersionFixtures.h"

namespace {

class QelVersion : public qeltest::ScratchPrefix {};

// Runs `qel version FILE`, checks the exit status (0 unless given, with stderr shown on failure)
// and returns stdout as is, so expected values include the newline.
std::string Version(const std::string& file, int expectedStatus = 0) {
    auto r = qeltest::Run("qel", {"version", file});
    EXPECT_EQ(r.status, expectedStatus) << r.err;
    return r.out;
}

}  // namespace

TEST_F(QelVersion, PrintsTheVersionOfPeFiles) {
    // Counts the PE files built; when no architecture has the mingw-w64 tools, the test is skipped
    // rather than passing with nothing checked.
    int made = 0;
    for (std::string arch : {"x86_64", "i686"}) {
        if (!vertest::HaveMingwTools(arch)) continue;
        // The i686 text carries a suffix, so the check shows FileVersion is printed as the string
        // written, not rebuilt from numbers.
        std::string text = arch == "i686" ? "4.0.1.17 (32-Bit)" : "4.0.1.17";
        std::string rc = vertest::VersionRc(
            {{"040704E4", {{"FileVersion", text}, {"ProductName", "Probe"}, {"CompanyName", "QEL"}}}});
        // Each architecture is checked as both a DLL and an EXE.
        for (bool dll : {true, false}) {
            std::string err;
            std::string pe = vertest::MakePe(tmp, arch + (dll ? "-probe.dll" : "-probe.exe"), rc, arch, dll, &err);
            ASSERT_FALSE(pe.empty()) << err;
            EXPECT_EQ(Version(pe), text + "\n") << pe;
            ++made;
        }
    }
    if (made == 0) GTEST_SKIP() << "mingw-w64 binutils or cpp missing";
}

TEST_F(QelVersion, OwnBinariesCarryTheProjectVersion) {
    EXPECT_EQ(Version(qeltest::BinDir() + "/libCommonQELTools.so"), "5.0.0.0\n");
    EXPECT_EQ(Version(qeltest::BinDir() + "/qel"), "5.0.0.0\n");
}

TEST_F(QelVersion, LibraryLinkedIntoThePrefix) {
    // The prefix must be initialised before C: paths can resolve.
    auto r = qeltest::Run("qel", {"prefix", "init"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Version("C:\\Windows\\System32\\CommonQELTools.bpl"), "5.0.0.0\n");
    // The same file in lower case with forward slashes: lookup ignores case and separator style.
    EXPECT_EQ(Version("c:/windows/system32/commonqeltools.bpl"), "5.0.0.0\n");
    // A missing file inside the prefix still exits 0 and prints the ":FNF" marker.
    EXPECT_EQ(Version("C:\\Windows\\System32\\NoSuch.dll"), ":FNF\n");
}

TEST_F(QelVersion, MarkersAndUsage) {
    EXPECT_EQ(Version(tmp + "/missing.exe"), ":FNF\n");
    qeltest::WriteFile(tmp + "/notes.txt", "kein Programm");
    // A readable file that is not a program prints zeros rather than a marker.
    EXPECT_EQ(Version(tmp + "/notes.txt"), "0.0.0.0\n");
    // A name relative to the current folder.
    auto rel = qeltest::Run("/bin/sh", {"-c", "cd '" + tmp + "' && '" + qeltest::BinDir() + "/qel' version notes.txt"});
    EXPECT_EQ(rel.status, 0) << rel.err;
    EXPECT_EQ(rel.out, "0.0.0.0\n");
    // A copy of qel whose version block has a damaged StringFileInfo key.
    std::string bad = qeltest::ReadFile(qeltest::BinDir() + "/qel");
    size_t at = vertest::BlockOffset(bad);
    ASSERT_NE(at, std::string::npos);
    // One byte at a fixed offset inside the block BlockOffset finds is changed, which yields
    // ":VIB".
    bad[at + 0x5C + 6] = 'X';
    qeltest::WriteFile(tmp + "/bad", bad);
    EXPECT_EQ(Version(tmp + "/bad"), ":VIB\n");

    auto r = qeltest::Run("qel", {"version"});
    // No file, or more than one, gives status 2, empty stdout and a usage message naming the
    // command.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("version"), std::string::npos);
    r = qeltest::Run("qel", {"version", "a", "b"});
    EXPECT_EQ(r.status, 2);
}
