// Tests of .reg export and import: the text written, round trips of every value type, files as
// Windows writes them (UTF-16LE), deletions, and rejection of malformed files as a whole.
#include "platform/RegFile.h"

#include <sys/stat.h>

#include <cerrno>

#include <random>

#include "platform/FaultInjection.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/ShellLink.h"

using namespace platform;

namespace {

// Each test gets a scratch prefix, so registry changes do not leak between tests.
class RegFileTest : public qeltest::ScratchPrefix {};

// ASSERT_EQ here returns only from this helper, so a failed write makes the test fail on its later
// comparison.
void Set(HKEY root, const std::string& path, const std::string& name, uint32_t type, const std::string& data) {
    HKEY h = 0;
    ASSERT_EQ(RegCreateKeyEx(root, path, &h), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(h, name, type, data), ERROR_SUCCESS);
    RegCloseKey(h);
}

// Returns false when either the key or the value is missing. type and data are only meaningful
// when it returns true.
bool Get(HKEY root, const std::string& path, const std::string& name, uint32_t& type, std::string& data) {
    HKEY h = 0;
    if (RegOpenKeyEx(root, path, &h) != ERROR_SUCCESS) return false;
    long rc = RegQueryValueEx(h, name, &type, &data);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

// A failed export is recorded with EXPECT and yields an empty string, so the test keeps running
// and fails on the text comparison.
std::string Export(HKEY root, const std::string& path) {
    std::string text;
    EXPECT_TRUE(RegExportText(root, path, text));
    return text;
}

// The expected text shows the format rules. The default value "@" comes first, then names in
// alphabetical order, and lines end in CRLF with a blank line after each key. REG_DWORD is written
// as 8 hex digits, so 42 becomes 0000002a. REG_QWORD is written as little-endian bytes, so
// 0x0102030405060708 becomes 08,...,01. Expand and multi strings are written as UTF-16LE bytes
// with their NUL terminators, so "%A%" becomes 25,00,41,00,25,00,00,00.
TEST_F(RegFileTest, ExportWritesTheRegFormat) {
    Set(HKEY_LOCAL_MACHINE, "Software\\QEL", "", REG_SZ, RegStringData("default"));
    Set(HKEY_LOCAL_MACHINE, "Software\\QEL", "Path", REG_SZ, RegStringData("C:\\Program Files\\\"Q\""));
    Set(HKEY_LOCAL_MACHINE, "Software\\QEL", "Count", REG_DWORD, RegDwordData(42));
    Set(HKEY_LOCAL_MACHINE, "Software\\QEL", "Big", REG_QWORD, RegQwordData(0x0102030405060708ull));
    Set(HKEY_LOCAL_MACHINE, "Software\\QEL", "Bin", REG_BINARY, std::string("\x00\xAB", 2));
    Set(HKEY_LOCAL_MACHINE, "Software\\QEL", "Exp", REG_EXPAND_SZ, RegStringData("%A%"));
    Set(HKEY_LOCAL_MACHINE, "Software\\QEL", "Multi", REG_MULTI_SZ, RegMultiStringData({"a", "b"}));
    Set(HKEY_LOCAL_MACHINE, "Software\\QEL", "None", REG_NONE, "");
    Set(HKEY_LOCAL_MACHINE, "Software\\QEL\\Sub", "x", REG_SZ, RegStringData("y"));
    // The user's spelling of the path does not matter; the stored case is written.
    std::string text = Export(HKEY_LOCAL_MACHINE, "software\\qel");
    EXPECT_EQ(text,
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\QEL]\r\n"
              "@=\"default\"\r\n"
              "\"Big\"=hex(b):08,07,06,05,04,03,02,01\r\n"
              "\"Bin\"=hex:00,ab\r\n"
              "\"Count\"=dword:0000002a\r\n"
              "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
              "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
              "\"None\"=hex(0):\r\n"
              "\"Path\"=\"C:\\\\Program Files\\\\\\\"Q\\\"\"\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\QEL\\Sub]\r\n"
              "\"x\"=\"y\"\r\n"
              "\r\n");
    // Exporting a key that does not exist reports false.
    std::string none;
    EXPECT_FALSE(RegExportText(HKEY_LOCAL_MACHINE, "Software\\Missing", none));
}

// The data is 300 bytes, each written as "xx,", about 900 characters. At 80 columns per line this
// needs more than 10 continuation lines ending in a backslash.
TEST_F(RegFileTest, LongHexValuesWrapAt80Columns) {
    std::string big;
    for (int i = 0; i < 300; ++i) big += char(i & 0xFF);
    Set(HKEY_CURRENT_USER, "W", "Long", REG_BINARY, big);
    std::string text = Export(HKEY_CURRENT_USER, "W");
    auto lines = SplitLines(text);
    int continued = 0;
    for (auto& l : lines) {
        EXPECT_LE(l.size(), 80u) << l;
        if (!l.empty() && l.back() == '\\') ++continued;
    }
    EXPECT_GT(continued, 10);
    // The key is deleted and the text imported back, checking that the wrapped lines rejoin into
    // the same 300 bytes.
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "W"), ERROR_SUCCESS);
    RegImportBytes(text);
    uint32_t type = 0;
    std::string back;
    ASSERT_TRUE(Get(HKEY_CURRENT_USER, "W", "Long", type, back));
    EXPECT_EQ(back, big);
}

// Data a typed writer would not produce must come back byte for byte with its type. The cases
// include a string without NUL, an inner NUL, a 2-byte DWORD and the unknown type 0x12345.
TEST_F(RegFileTest, RoundTripKeepsEveryTypeAndByte) {
    struct V {
        const char* name;
        uint32_t type;
        std::string data;
    } values[] = {
        {"", REG_SZ, RegStringData("Standard")},
        {"Umlaut \"quoted\" \\", REG_SZ, RegStringData("Grüße, \"Welt\" C:\\x\\")},
        {"empty", REG_SZ, RegStringData("")},
        {"unterminated", REG_SZ, "no NUL"},
        {"two lines", REG_SZ, RegStringData("a\r\nb")},
        {"inner NUL", REG_SZ, std::string("a\0b\0", 4)},
        {"exp", REG_EXPAND_SZ, RegStringData("%ProgramFiles%\\Ä")},
        {"multi", REG_MULTI_SZ, RegMultiStringData({"eins", "zwei", "drei €"})},
        {"dw", REG_DWORD, RegDwordData(0xFFFFFFFF)},
        {"short dw", REG_DWORD, std::string("\x01\x02", 2)},
        {"qw", REG_QWORD, RegQwordData(~0ull)},
        {"bin", REG_BINARY, std::string("\x00\x01\xfe\xff", 4)},
        {"none", REG_NONE, std::string("\x05", 1)},
        {"odd type", 0x12345, "xyz"},
    };
    for (auto& v : values) Set(HKEY_CURRENT_USER, "Software\\RT\\Mixed Case\\Ünter", v.name, v.type, v.data);
    // The default value is set and then deleted, leaving a key with no values. The test checks
    // that such a key still survives export and import.
    Set(HKEY_CURRENT_USER, "Software\\RT\\Empty Key", "", REG_NONE, "");
    // Deleting a value that does not exist reports ERROR_FILE_NOT_FOUND.
    ASSERT_EQ(RegDeleteValue(HKEY_CURRENT_USER, "x"), ERROR_FILE_NOT_FOUND);
    HKEY ek = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\RT\\Empty Key", &ek), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValue(ek, ""), ERROR_SUCCESS);
    RegCloseKey(ek);

    std::string file = tmp + "/rt.reg";
    ASSERT_TRUE(RegExportFile(HKEY_CURRENT_USER, "Software\\RT", file));
    std::string first = qeltest::ReadFile(file);
    // The exported file is UTF-8, not UTF-16, even with non-ASCII key names.
    EXPECT_TRUE(IsValidUtf8(first));
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\RT"), ERROR_SUCCESS);
    RegImportFile(file);
    for (auto& v : values) {
        uint32_t type = 0;
        std::string data;
        ASSERT_TRUE(Get(HKEY_CURRENT_USER, "Software\\RT\\Mixed Case\\Ünter", v.name, type, data)) << v.name;
        EXPECT_EQ(type, v.type) << v.name;
        EXPECT_EQ(data, v.data) << v.name;
    }
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "Software\\RT\\Empty Key"));
    // Exporting again gives identical text, so export is deterministic and import lost nothing.
    EXPECT_EQ(Export(HKEY_CURRENT_USER, "Software\\RT"), first);  // the same text again
    EXPECT_NE(first.find("[HKEY_CURRENT_USER\\Software\\RT\\Mixed Case\\Ünter]"), std::string::npos);
}

// The file is UTF-16LE with a BOM, as Windows writes it. It contains a comment line, the HKCU
// abbreviation, spaces around "=", an uppercase hex DWORD and a hex line continued with leading
// spaces.
TEST_F(RegFileTest, ImportsUtf16FilesAsWindowsWritesThem) {
    std::string text =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; a comment\r\n"
        "[HKEY_CURRENT_USER\\Software\\Fremd]\r\n"
        "\"Name\"=\"Müller\"\r\n"
        "@=\"def\"\r\n"
        "\"Pfad\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\r\n"
        "  00,25,00,00,00\r\n"
        "\"Zahl\" = dword:0000ABCD\r\n"
        "\r\n"
        "[HKCU\\Software\\Fremd\\Kurz]\r\n";
    std::string bytes = "\xFF\xFE" + Utf8ToUtf16Le(text);
    RegImportBytes(bytes);
    uint32_t type = 0;
    std::string data;
    // The name is looked up as "name" although the file wrote "Name", so value lookup ignores
    // case.
    ASSERT_TRUE(Get(HKEY_CURRENT_USER, "Software\\Fremd", "name", type, data));
    EXPECT_EQ(data, RegStringData("Müller"));
    ASSERT_TRUE(Get(HKEY_CURRENT_USER, "Software\\Fremd", "Pfad", type, data));
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(data, RegStringData("%SystemRoot%"));
    ASSERT_TRUE(Get(HKEY_CURRENT_USER, "Software\\Fremd", "Zahl", type, data));
    EXPECT_EQ(RegDataToInt(data), 0xABCDu);
    ASSERT_TRUE(Get(HKEY_CURRENT_USER, "Software\\Fremd", "", type, data));
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "Software\\Fremd\\Kurz"));

    // Deletions: a value, a key with its subtree; deleting what is missing is no fault.
    RegImportBytes("\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
                   "[HKEY_CURRENT_USER\\Software\\Fremd]\n"
                   "\"Name\"=-\n"
                   "@=-\n"
                   "\"NieDa\"=-\n"
                   "[-HKEY_CURRENT_USER\\Software\\Fremd\\Kurz]\n"
                   "[-HKEY_CURRENT_USER\\Software\\NieDa]\n");
    // "=-" removes a value and "[-...]" removes a key with its subtree. Naming something absent
    // raises no error, and untouched values such as Zahl stay.
    EXPECT_FALSE(Get(HKEY_CURRENT_USER, "Software\\Fremd", "Name", type, data));
    EXPECT_FALSE(Get(HKEY_CURRENT_USER, "Software\\Fremd", "", type, data));
    EXPECT_TRUE(Get(HKEY_CURRENT_USER, "Software\\Fremd", "Zahl", type, data));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Software\\Fremd\\Kurz"));

    // The older 8-bit format: Windows-1252 text.
    RegImportBytes("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Alt]\r\n\"T\"=\"Gr\xFC\xDF" "e\"\r\n");
    ASSERT_TRUE(Get(HKEY_CURRENT_USER, "Alt", "T", type, data));
    EXPECT_EQ(data, RegStringData("Grüße"));
}

TEST_F(RegFileTest, MalformedFilesAreRejectedWithLineAndImportNothing) {
    const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Good]\r\n\"ok\"=\"1\"\r\n";
    struct Bad {
        std::string text;
        int line;
    } cases[] = {
        {"REGEDIT5\r\n[HKEY_CURRENT_USER\\Good]\r\n", 1},
        {"", 1},
        {head + "\"x\"=\"unterminated\r\n", 5},
        {head + "\"x\"=dword:123456789\r\n", 5},
        {head + "\"x\"=dword:12g4\r\n", 5},
        {head + "\"x\"=hex:01,02,zz\r\n", 5},
        {head + "\"x\"=hex:01,,02\r\n", 5},
        {head + "\"x\"=hex(2):41,00,42\r\n", 5},       // odd UTF-16 length
        {head + "\"x\"=hex(q):00\r\n", 5},
        {head + "\"x\"=hex:01,\\\r\n", 5},              // continuation past the end
        {head + "\"x\"=hex:01,\\\r\n  02,0x\r\n", 5},
        {head + "\"x\"=text\r\n", 5},
        {head + "\"x\"\"y\"\r\n", 5},
        {head + "\"x\"=\"a\\nb\"\r\n", 5},             // only \\ and \" are escapes
        {head + "\"x\"=\"a\" trailing\r\n", 5},
        {head + "[HKEY_NOWHERE\\X]\r\n", 5},
        {head + "[HKEY_CURRENT_USER\\A\\\\B]\r\n", 5},
        {head + "[HKEY_CURRENT_USER\\X\r\n", 5},
        {head + "[-HKEY_CURRENT_USER]\r\n", 5},
        {head + "garbage\r\n", 5},
        {head + "\r\n\r\n\"x\"=\"\xFF\"\r\n", 7},     // not UTF-8
        {head + "[-HKEY_CURRENT_USER\\Gone]\r\n\"v\"=\"1\"\r\n", 6},  // a value without a key
        {"Windows Registry Editor Version 5.00\r\n\"v\"=\"1\"\r\n", 2},
    };
    for (auto& c : cases) {
        try {
            RegImportBytes(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ERegFileError& e) {
            EXPECT_EQ(e.Line, c.line) << e.Message << "\n" << c.text;
            EXPECT_NE(e.Message.find("Zeile " + std::to_string(c.line) + ":"), std::string::npos) << e.Message;
        }
        // Good's key and value come from valid lines before the error, yet they must not exist
        // afterwards. Import writes nothing unless the whole file parses.
        EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Good")) << c.text;
    }
    // An odd-length UTF-16 file.
    EXPECT_THROW(RegImportBytes(std::string("\xFF\xFE\x41", 3)), ERegFileError);
}

// Takes 3000 randomly mutated copies of a valid file. Each is either accepted or rejected with
// ERegFileError and a non-negative line; any other exception or a crash fails the test.
TEST_F(RegFileTest, ParserSurvivesArbitraryBytes) {
    std::string valid =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\F]\r\n\"a\"=\"b\"\r\n"
        "\"c\"=hex(7):61,00,00,00,\\\r\n  00,00\r\n\"d\"=dword:00000001\r\n[-HKEY_CURRENT_USER\\F\\G]\r\n";
    std::mt19937 rng(1234);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string s = valid;
        int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            size_t pos = rng() % (s.size() + 1);
            switch (rng() % 3) {
                case 0: if (pos < s.size()) s[pos] = char(rng() & 0xFF); break;
                // The insertion alphabet has 12 characters, and index 11 is an explicit NUL byte.
                case 1: s.insert(pos, 1, "\\\"[]=,:-@\r\n\0"[rng() % 12]); break;
                case 2: if (pos < s.size()) s.erase(pos, 1 + rng() % 4); break;
            }
        }
        try {
            RegParseFile(s);
            ++accepted;
        } catch (const ERegFileError& e) {
            EXPECT_GE(e.Line, 0);
        }
    }
    // Some mutations stay valid (e.g. inside a quoted text), most do not.
    EXPECT_GT(accepted, 0);
    // Not every mutation may be accepted, otherwise the edits never reached the error paths.
    EXPECT_LT(accepted, 3000);
}

}  // namespace

// A device, a FIFO and a directory must be rejected before reading: /dev/zero never ends and a
// FIFO with no writer would block. The import must throw EFOpenError and ReadLink any
// std::exception.
TEST_F(RegFileTest, ReadersRefuseWhatIsNoRegularFile) {
    // A device reads without end, a pipe without writer blocks: `qel reg import` and `qel lnk`
    // refuse them (and a folder) at once, without reading, and nothing is imported.
    const std::string fifo = tmp + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& path : {std::string("/dev/zero"), fifo, tmp}) {
        EXPECT_THROW(RegImportFile(path), EFOpenError) << path;
        EXPECT_THROW(qel::ReadLink(path), std::exception) << path;
    }
    // An ordinary file still imports.
    qeltest::WriteFile(tmp + "/ok.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Gut]\r\n\"a\"=\"1\"\r\n");
    RegImportFile(tmp + "/ok.reg");
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "Gut"));
}

TEST_F(RegFileTest, ImportThatFailsPartWayLeavesNothingImported) {
    // Before: a value the file changes and a key it deletes.
    Set(HKEY_CURRENT_USER, "Alt", "v", REG_SZ, RegStringData("vorher"));
    Set(HKEY_CURRENT_USER, "Weg\\Unter", "w", REG_DWORD, RegDwordData(7));
    // Snapshot of the whole HKEY_CURRENT_USER export, compared again after the failed import.
    const std::string before = Export(HKEY_CURRENT_USER, "");
    const std::string file = tmp + "/teil.reg";
    qeltest::WriteFile(file, "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_CURRENT_USER\\Alt]\r\n\"v\"=\"nachher\"\r\n"
                             "[-HKEY_CURRENT_USER\\Weg]\r\n"
                             "[HKEY_CURRENT_USER\\Neu]\r\n\"a\"=dword:00000001\r\n"
                             "\"b\"=\"kann nicht geschrieben werden\"\r\n");
    {
        // The last value cannot be written (a disk error of the registry's store).
        TFaultScope faults;
        // Injects an EIO on the registry write of value b in key Neu, the last write the file
        // makes.
        faults.Add({TCall::RegistryWrite, EIO, 0, 1, "Neu\\b"});
        try {
            RegImportFile(file);
            ADD_FAILURE() << "imported";
        } catch (const ERegFileError& e) {
            EXPECT_EQ(e.Line, 8) << e.Message;
        }
        // Exactly one injected failure fired, so the error came from the fault and not from
        // parsing.
        EXPECT_EQ(InjectedFailures(), 1);
    }
    // The change to Alt\v, the deletion of Weg and the creation of Neu\a are all undone, leaving
    // the text as before.
    EXPECT_EQ(Export(HKEY_CURRENT_USER, ""), before);
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Neu"));
}
