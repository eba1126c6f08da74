// The package index file: its keys and defaults, the value rules (hexadecimal, 32-bit range,
// regional decimal separator), the script line, bad input, cancelling, and the index writer's
// round trip against CheckFile.
#include <random>

#include "manager/ManagerFixture.h"
#include "manager/PackageInfoFile.h"
#include "platform/Application.h"
#include "platform/Regional.h"

using namespace qel;

namespace {

// Tests ReadPackageInfoFile, which turns an INI-style index with one section per package into kept
// records in AllAvailPkgs or AllAvailUpds and, like other finds, into shown rows. Read writes the
// test text as Windows-1252 and reads it as a server's index, with login data only for FTP.
// SetDecimal changes the regional separators in the registry and reloads them. TearDown reloads
// them again after the fixture's own teardown, so the next test reads them afresh. The last test
// runs the index writer over a folder and compares its output, read back, field by field with what
// CheckFile reads from the same files.
class PackageInfoFile : public qeltest::ManagerTest {
protected:
    // Reads `text` (UTF-8, stored as Windows-1252) as a web server's index file; returns its path.
    std::string Read(const std::string& text, TLocation where = lcWWW) {
        const std::string file = tmp + "/Packages.info";
        qeltest::WriteFile(file, platform::Utf8ToCp1252(text));
        // Only FTP passes user "u", password "p" and port 2121; other locations pass an empty
        // login and port 0.
        m->ReadPackageInfoFile(file, where, "http://host/Packages", where == lcFTP ? "u" : "",
                               where == lcFTP ? "p" : "", where == lcFTP ? 2121 : 0);
        return file;
    }
    const TAvailPackage& Only() {
        EXPECT_EQ(m->AllAvailPkgs.size() + m->AllAvailUpds.size(), 1u);
        // at(0) throws on an empty list instead of reading past it when the count check above
        // fails.
        return m->AllAvailPkgs.empty() ? *m->AllAvailUpds.at(0) : *m->AllAvailPkgs.at(0);
    }
    void SetDecimal(const std::string& sep) {
        platform::HKEY key;
        ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, "Control Panel\\International", &key), 0);
        platform::RegSetValueEx(key, "sDecimal", platform::REG_SZ, platform::RegStringData(sep));
        // The thousands separator is set to the other character, so the two separators never
        // coincide.
        platform::RegSetValueEx(key, "sThousand", platform::REG_SZ, platform::RegStringData(sep == "," ? "." : ","));
        platform::RegCloseKey(key);
        platform::ReloadRegionalSettings();
    }
    void TearDown() override {
        ManagerTest::TearDown();
        platform::ReloadRegionalSettings();
    }
};

TEST_F(PackageInfoFile, KeysAndDefaults) {
    // There are three sections: Tool with only a Version, a section named after a file with two
    // extensions, and Lib setting every key; all are read as FTP finds.
    Read("[Tool]\nVersion=2.0\n"
         "[Editor.Pro.pak.exe]\nQELBPLFiles=1\n"
         "[Lib]\nName=CommonQELTools\nRealPackageName=Die Bibliothek\nFileName=Lib_Update.pak.exe\n"
         "MinPreVersion=1.5\nSize=3000000000\nCRC=$7FFFFFFF\nDescription0=Eins\nDescription2=Drei\n",
         lcFTP);
    // FileName decides the list: Lib_Update.pak.exe puts Lib among the updates, while the other
    // two sections become full packages.
    ASSERT_EQ(m->AllAvailPkgs.size(), 2u);
    const TAvailPackage& tool = *m->AllAvailPkgs[0];
    EXPECT_EQ(tool.pki.Name, "Tool");
    EXPECT_EQ(tool.RealName, "Tool");
    // With no FileName key the file name is the section name plus ".pak.exe"; with no
    // RealPackageName the real name is the section name.
    EXPECT_EQ(tool.FileName, "Tool.pak.exe");
    EXPECT_EQ(tool.pki.Version, "2.0");
    EXPECT_TRUE(FileVersionIsZero(tool.MinPreVersion));
    // Missing Size, CompressionRate and MinPreVersion read as zero, and ValidCRC is true without
    // any CRC key.
    EXPECT_EQ(tool.pki.ComplSize, 0);
    EXPECT_EQ(tool.pki.ComprRate, 0);
    EXPECT_EQ(tool.pki.Description, "Keine Beschreibung verfügbar");
    EXPECT_TRUE(tool.pki.ValidCRC);
    EXPECT_EQ(tool.Location, lcFTP);
    // DirOrURL is the address argument as given, even for an FTP find.
    EXPECT_EQ(tool.DirOrURL, "http://host/Packages");
    EXPECT_EQ(tool.UserName, "u");
    EXPECT_EQ(tool.Password, "p");
    EXPECT_EQ(tool.Port, 2121);
    const TAvailPackage& bpl = *m->AllAvailPkgs[1];
    EXPECT_EQ(bpl.RealName, "Editor.Pro");  // the last two extensions removed
    EXPECT_EQ(bpl.pki.Version, "1.0.0.0");
    EXPECT_EQ(bpl.pki.Description, "Von allen QEL Programmen benötigte Komponenten und Bibliotheken");
    ASSERT_EQ(m->AllAvailUpds.size(), 1u);
    const TAvailPackage& lib = *m->AllAvailUpds[0];
    EXPECT_EQ(lib.pki.Name, "CommonQELTools");
    EXPECT_EQ(lib.RealName, "Die Bibliothek");
    EXPECT_EQ(lib.MinPreVersion, StrToFileVer("1.5"));
    // 3,000,000,000 exceeds 32 bits and is kept whole in ComplSize; CRC accepts the "$"
    // hexadecimal prefix.
    EXPECT_EQ(lib.pki.ComplSize, 3000000000);
    EXPECT_EQ(lib.pki.CRC, 0x7FFFFFFFu);
    EXPECT_EQ(lib.pki.Description, "Eins");  // Description1 is missing: the lines end there
}

TEST_F(PackageInfoFile, ValueRules) {
    struct Case {
        const char* key;
        const char* value;
        uint32_t crc;
        int64_t size;
        bool noUpd;
    };
    // CRC reads "0x" and "$" hexadecimal, and decimal as signed 32-bit: 4294967295 overflows to 0,
    // while -1 gives 0xFFFFFFFF. 0x1FFFFFFFF and "12ab" also give 0. Size keeps -5 but turns "abc"
    // into 0. MinPreVersion "noupd" in any case reads as zero, and "1.2" does not.
    for (const Case& c : {Case{"CRC", "0xFFFFFFFF", 0xFFFFFFFFu, 0, true}, {"CRC", "$80000001", 0x80000001u, 0, true},
                          {"CRC", "4294967295", 0, 0, true}, {"CRC", "-1", 0xFFFFFFFFu, 0, true},
                          {"CRC", "0x1FFFFFFFF", 0, 0, true}, {"CRC", "12ab", 0, 0, true},
                          {"Size", "abc", 0, 0, true}, {"Size", "-5", 0, -5, true},
                          {"MinPreVersion", "noupd", 0, 0, true}, {"MinPreVersion", "NOUPD", 0, 0, true},
                          {"MinPreVersion", "1.2", 0, 0, false}}) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Both lists are cleared so Only sees this case's record alone.
        m->AllAvailPkgs.clear();
        m->AllAvailUpds.clear();
        Read(std::string("[Tool]\n") + c.key + "=" + c.value + "\n");
        const TAvailPackage& t = Only();
        EXPECT_EQ(t.pki.CRC, c.crc);
        EXPECT_EQ(t.pki.ComplSize, c.size);
        EXPECT_EQ(FileVersionIsZero(t.MinPreVersion), c.noUpd);
    }
}

TEST_F(PackageInfoFile, CompressionRateFollowsTheRegionalSeparatorAndTheWrittenFormReadsEverywhere) {
    struct Case {
        const char* sep;
        const char* value;
        float rate;
    };
    // The rate is read with the regional decimal separator only, so "45.5" under "," and "45,5"
    // under "." give 0. "455E-1" needs no separator and reads 45.5 under both.
    for (const Case& c : {Case{",", "45.5", 0}, {",", "45,5", 45.5f}, {".", "45.5", 45.5f}, {".", "45,5", 0},
                          {",", "455E-1", 45.5f}, {".", "455E-1", 45.5f}, {",", "x", 0}}) {
        SCOPED_TRACE(std::string(c.sep) + " " + c.value);
        SetDecimal(c.sep);
        m->AllAvailPkgs.clear();
        Read(std::string("[Tool]\nCompressionRate=") + c.value + "\n");
        EXPECT_EQ(Only().pki.ComprRate, c.rate);
    }
    // The writer's form reads back exactly under both separators.
    for (float rate : {45.5f, 45.0f, 0.1f, 33.333332f, 100.0f, 1e-7f, 0.0f, 12345.678f}) {
        // IndexFloatText writes the rate with no separator at all, which lets the same text read
        // back under either regional setting.
        const std::string text = IndexFloatText(rate);
        EXPECT_EQ(text.find_first_of(".,"), std::string::npos) << text;
        for (const char* sep : {",", "."}) {
            SetDecimal(sep);
            // IndexFloat's result is narrowed to float, so an exact round trip means equal float
            // values.
            EXPECT_EQ(float(IndexFloat(text, -1)), rate) << text << " " << sep;
        }
    }
}

TEST_F(PackageInfoFile, ScriptLineIsCutAndTheFileRewritten) {
    struct Case {
        const char* text;
        const char* rewritten;
        size_t records;
    };
    // A leading "<script>…</script>" is removed and the file is written back with CRLF line ends
    // and a final CRLF. The uppercase tag is not matched and stays, yet the Tool section after it
    // is still read. An empty file stays empty and gives no record.
    for (const Case& c : {Case{"<script>alert(1)</script>[Tool]\nVersion=2.0\n", "[Tool]\r\nVersion=2.0\r\n", 1},
                          // Without the end tag exactly the eight characters go.
                          {"<script>[Tool]\r\nVersion=2.0", "[Tool]\r\nVersion=2.0\r\n", 1},
                          {"<SCRIPT>x</SCRIPT>\n[Tool]\n", "<SCRIPT>x</SCRIPT>\r\n[Tool]\r\n", 1},
                          {"", "", 0}}) {
        SCOPED_TRACE(c.text);
        m->AllAvailPkgs.clear();
        std::string file = Read(c.text);
        EXPECT_EQ(qeltest::ReadFile(file), c.rewritten);
        EXPECT_EQ(m->AllAvailPkgs.size(), c.records);
    }
    // A missing file: nothing, no box.
    m->ReadPackageInfoFile(tmp + "/none/Packages.info", lcWWW, "x", "", "", 0);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PackageInfoFile, BadInputNeverStopsTheReading) {
    // Binary bytes.
    std::mt19937 rnd(7);
    // The fixed seed gives the same 200,000 bytes on every run, so a failure can be repeated.
    std::string junk(200000, '\0');
    for (char& ch : junk) ch = char(rnd());
    qeltest::WriteFile(tmp + "/junk.info", junk);
    // No expectation follows; the read only has to return.
    m->ReadPackageInfoFile(tmp + "/junk.info", lcWWW, "x", "", "", 0);
    // Many sections: only those whose names fit the 65,535-byte buffer are read.
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "[P" + std::to_string(100000 + i) + "]\nVersion=1.0\n";
    m->AllAvailPkgs.clear();
    Read(many);
    // The buffer's last byte ends the list, which leaves 65,534 bytes for names; each "P1xxxxx"
    // name with its zero takes 8 bytes, so 65,534 / 8 = 8,191 sections are read.
    EXPECT_EQ(m->AllAvailPkgs.size(), 65534u / 8);  // "P100000" and its zero: 8 bytes each
    // Each section read is a full package that is not installed, so each one gets a row.
    EXPECT_EQ(m->ListView1->ItemCount(), int(m->AllAvailPkgs.size()));
    // Overlong values are cut to their fields; a long description to its 65,535 bytes.
    m->AllAvailPkgs.clear();
    std::string longName(1000, 'N'), longLine(40000, 'd');
    Read("[Tool]\nName=" + longName + "\nRealPackageName=" + longName + "\nDescription0=" + longLine +
         "\nDescription1=" + longLine + "\nDescription2=" + longLine + "\n");
    // Name and RealName are cut to 255 characters, and the three 40,000-byte lines, joined, are
    // cut at 65,535 bytes.
    EXPECT_EQ(Only().pki.Name.size(), 255u);
    EXPECT_EQ(Only().RealName.size(), 255u);
    EXPECT_EQ(Only().pki.Description.size(), 65535u);
}

TEST_F(PackageInfoFile, CancelStopsBetweenSections) {
    // The cancel arrives while the first section's messages are processed.
    platform::PostCall([this] { m->WillClose = true; });
    Read("[A]\n[B]\n[C]\n");
    EXPECT_EQ(m->AllAvailPkgs.size(), 0u);
}

TEST_F(PackageInfoFile, IndexOfAFolderReadsBackAsCheckFileSeesThePackages) {
    Register("Tool", "1.0");
    const std::string dir = tmp + "/pub";
    // Leading spaces, quotes, umlauts and the euro sign must survive the writer's index text and
    // the reader's Windows-1252 decoding.
    MakePackage(dir + "/Tool.pak.exe", "Das Werkzeug", "3.0", "  eingerückt");
    MakePackage(dir + "/Tool_Update.pak.exe", "Das Werkzeug", "3.0", "\"zitiert\"", "2.0");
    MakePackage(dir + "/v2/Tool_Update.pak.exe", "Das Werkzeug", "2.0", "Größe: 5 €", "1.0");
    qeltest::WriteFile(dir + "/Broken.pak.exe", "kein Package");
    std::vector<std::string> skipped;
    const std::string index = dir + "/Packages.info";
    // The writer returns the number of packages indexed, counting the one in v2, and lists the
    // damaged file in skipped.
    EXPECT_EQ(WritePackageIndex(platform::HostToWin(dir), platform::HostToWin(index), skipped), 3);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped[0].find("Broken.pak.exe"), std::string::npos);
    // A file in a subfolder is named relative to the indexed folder, with a forward slash.
    EXPECT_NE(qeltest::ReadFile(index).find("FileName=v2/Tool_Update.pak.exe"), std::string::npos);
    EXPECT_NE(qeltest::ReadFile(index).find(platform::Utf8ToCp1252("Größe: 5 €")), std::string::npos);

    // What CheckFile makes of the files ...
    m->ListInstalledPackages();
    const std::string win = platform::HostToWin(dir) + "\\";
    m->CheckFile(win, "Tool.pak.exe", 0, true);
    m->CheckFile(win, "Tool_Update.pak.exe", 0, true);
    m->CheckFile(win + "v2\\", "Tool_Update.pak.exe", 0, true);
    // Records are copied out before the lists are cleared, so the comparison does not depend on
    // the kept records staying alive.
    std::vector<TAvailPackage> direct;
    for (auto* l : {&m->AllAvailPkgs, &m->AllAvailUpds})
        for (auto& r : *l) direct.push_back(*r);
    // ... and what the index gives.
    m->AllAvailPkgs.clear();
    m->AllAvailUpds.clear();
    m->ListInstalledPackages();
    // The index is read as a web find at another address, so location and address differ from
    // CheckFile's and are not compared.
    m->ReadPackageInfoFile(index, lcWWW, "http://host/pub", "", "", 0);
    std::vector<TAvailPackage> indexed;
    for (auto* l : {&m->AllAvailPkgs, &m->AllAvailUpds})
        for (auto& r : *l) indexed.push_back(*r);
    // The comparison goes by position, so the reader's records must come in the same order as the
    // CheckFile calls.
    ASSERT_EQ(indexed.size(), direct.size());
    for (size_t i = 0; i < direct.size(); ++i) {
        const TAvailPackage &a = direct[i], &b = indexed[i];
        SCOPED_TRACE(b.FileName);
        EXPECT_EQ(a.pki.Name, b.pki.Name);
        EXPECT_EQ(a.RealName, b.RealName);
        EXPECT_EQ(a.pki.Version, b.pki.Version);
        EXPECT_EQ(a.pki.Description, b.pki.Description);
        EXPECT_EQ(a.pki.ComplSize, b.pki.ComplSize);
        EXPECT_EQ(a.pki.ComprRate, b.pki.ComprRate);
        EXPECT_EQ(a.pki.CRC, b.pki.CRC);
        EXPECT_EQ(a.pki.ValidCRC, b.pki.ValidCRC);
        EXPECT_EQ(IsUpdatePackageFile(a.FileName), IsUpdatePackageFile(b.FileName));
        if (IsUpdatePackageFile(a.FileName)) {
            EXPECT_EQ(a.MinPreVersion, b.MinPreVersion);
        }
    }
    // The chain: 3.0 from 2.0 and 2.0 from 1.0 are both shown for the installed 1.0.
    EXPECT_EQ(m->AvailUpds.size(), 2u);
}

}  // namespace
