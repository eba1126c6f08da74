// The install run's registry entries, file-type links and shortcuts on a TForm1 whose lists are
// filled as the mask reader fills them: the values' byte encodings, the uninstall records with
// old values, the questions and their pre-answer switches, the dry run and the skip switches.
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "family/ParamDismantler.h"
#include "family/UninstallInfo.h"
#include "installer/InstallerWindow.h"
#include "platform/Classes.h"
#include "platform/FileSystem.h"
#include "platform/Prefix.h"
#include "platform/Regional.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/QELTools.h"
#include "ui/console/ConsoleFrontEnd.h"

using namespace platform;
using qel::TForm1;

namespace {

constexpr uint32_t HKCU = 0x80000001u, HKCR = 0x80000000u;

// The records of the uninstall information as lines: "dir PATH", "file PATH", "key+ ROOT KEY",
// "val+ ROOT KEY NAME", "val~ ROOT KEY NAME KIND [DATA]".
std::vector<std::string> Records(const std::string& b) {
    // Picks the reader by the "UI INFO" prefix: data with that header goes through
    // ReadUninstallInfo, anything else is read as bare records from offset 0. Either way the Error
    // text must stay empty.
    qel::TUninstallInfo info = b.compare(0, 7, "UI INFO") == 0 ? qel::ReadUninstallInfo(b) : qel::ReadUninstallRecords(b, 0);
    EXPECT_EQ(info.Error, "");
    std::vector<std::string> out;
    for (const qel::TUninstallRecord& r : info.Records) {
        // Shows the root as 8 hex digits, so HKCU (0x80000001) prints as "80000001" in every
        // expected line below.
        const std::string root = IntToHex(r.Root, 8);
        switch (r.Kind) {
        case qel::urFolder: out.push_back("dir " + r.Path); break;
        case qel::urFile: out.push_back("file " + r.Path); break;
        case qel::urKeyCreated: out.push_back("key+ " + root + " " + r.Key); break;
        case qel::urValueCreated: out.push_back("val+ " + root + " " + r.Key + " " + r.Name); break;
        case qel::urValueChanged: {
            std::string line = "val~ " + root + " " + r.Key + " " + r.Name + " ";
            // Old values print by kind: text as "text X", integers in decimal, binary as its byte
            // count and then the raw bytes (which may hold NULs), and any other kind as "other".
            if (r.Old.Kind == qel::ovText) line += "text " + r.Old.Text;
            else if (r.Old.Kind == qel::ovInteger) line += "int " + std::to_string(r.Old.Integer);
            else if (r.Old.Kind == qel::ovBinary) line += "bin " + std::to_string(r.Old.Bytes.size()) + " " + r.Old.Bytes;
            else line += "other";
            out.push_back(line);
            break;
        }
        // An unexpected record kind prints its number, so a failing comparison shows which kind
        // appeared.
        default: out.push_back("? " + std::to_string(int(r.Kind))); break;
        }
    }
    return out;
}

// Each test gets a scratch prefix and a fresh TForm1 whose lists are filled by hand in the same
// shape the mask reader gives them. Message boxes are answered from a queue, and each box shown is
// logged.
class InstallSteps : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        InitPrefix();
        // Every box is logged as "Caption|BoxText". Once the answer queue is empty the hook
        // returns nullopt, and the box then settles itself; in these tests that means "Nein" stops
        // the run and file-type questions skip.
        qel::SetScriptedAnswer([this](qel::TForm* form, const std::string&) -> std::optional<std::string> {
            boxes.push_back(form->Caption() + "|" + form->BoxText());
            if (answers.empty()) return std::nullopt;
            std::string a = answers.front();
            answers.pop_front();
            return a;
        });
        NewForm();
    }
    void TearDown() override {
        // The hook is removed before the form is destroyed, so no box raised during teardown can
        // reach the fixture's members.
        qel::SetScriptedAnswer(nullptr);
        form.reset();
        ScratchPrefix::TearDown();
    }
    // Builds a new form for each run, so every run starts with its own uninstall records. The
    // pre-answer switches (e.g. "x /ycvf") are fixed for the whole run.
    void NewForm(const std::string& switches = "x") {
        form = std::make_unique<TForm1>(nullptr);
        // Without its timer the form cannot start its own first tick; the tests call the install
        // steps directly.
        delete form->Timer1;
        form->Timer1 = nullptr;
        form->pd = new qel::TParamDismantler(form.get(), true);
        form->pd->SetParams(switches);
        form->pd->Unlock();
        // With DoSleep off, the step announcements do not wait.
        form->DoSleep = false;
        form->TargetDir = "C:\\Prog\\Editor";
        form->LinkDir = "C:\\Users\\Public\\Desktop\\Editor";
        // The stamp ends each generated file-type name, e.g. "QEL..qeltxt.1234567".
        form->Stamp = "1234567";
    }
    // One registry entry spans three parallel lists at the same index. RegKey carries the root as
    // its number, RegName the value kind, and RegVal the text and the integer. The lists must stay
    // the same length.
    void AddReg(const std::string& key, const std::string& name, int kind, const std::string& str, int32_t num,
                uint32_t root = HKCU) {
        form->RegKey->AddNumber(key, intptr_t(root));
        form->RegName->AddNumber(name, kind);
        form->RegVal->AddNumber(str, num);
    }
    // Runs a step; true when it stopped the run.
    template <class F>
    bool Stops(F step) {
        try {
            step();
            return false;
        } catch (const qel::EStopRun&) {
            return true;
        }
    }
    // Returns an empty string when the run never created uninstall information.
    std::string Uninstall() { return form->UninstallInfo ? form->UninstallInfo->DataString() : std::string(); }
    // Returns false whether the key or the value is missing, so tests cannot tell those two cases
    // apart through this helper.
    static bool Query(uint32_t root, const std::string& key, const std::string& name, uint32_t& type,
                      std::string& data) {
        HKEY h = 0;
        if (RegOpenKeyEx(HKEY(root), key, &h) != ERROR_SUCCESS) return false;
        const bool ok = RegQueryValueEx(h, name, &type, &data) == ERROR_SUCCESS;
        RegCloseKey(h);
        return ok;
    }
    static std::string Text(uint32_t root, const std::string& key, const std::string& name = "") {
        uint32_t type = 0;
        std::string data;
        if (!Query(root, key, name, type, data)) return "<none>";
        return RegDataToString(data);
    }
    // Dates, times and the kind-7 numbers are stored as an 8-byte REG_BINARY holding a double. The
    // bytes are copied only when exactly 8 arrived, so a wrong size returns 0 after the
    // expectations above have already failed.
    static double Double(const std::string& key, const std::string& name) {
        uint32_t type = 0;
        std::string data;
        EXPECT_TRUE(Query(HKCU, key, name, type, data)) << name;
        EXPECT_EQ(type, REG_BINARY) << name;
        EXPECT_EQ(data.size(), 8u) << name;
        double d = 0;
        if (data.size() == 8) std::memcpy(&d, data.data(), 8);
        return d;
    }
    static void SetReg(uint32_t root, const std::string& key, const std::string& name, uint32_t type,
                       const std::string& data) {
        HKEY h = 0;
        // ASSERT inside a void helper returns only from the helper; the calling test keeps
        // running.
        ASSERT_EQ(RegCreateKeyEx(HKEY(root), key, &h), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(h, name, type, data), ERROR_SUCCESS);
        RegCloseKey(h);
    }

    std::unique_ptr<TForm1> form;
    std::vector<std::string> boxes;
    std::deque<std::string> answers;
};

const std::string K = "\\Software\\QELTest";

// Covers kinds 0 to 11 under the default German-style regional settings, where "," is the decimal
// separator and "." the thousands separator.
TEST_F(InstallSteps, EveryValueKindIsWrittenInItsEncoding) {
    // Kind-10 values are read from a file in the Windows temporary folder. The bytes include a NUL
    // and 0xFF to show they are copied unchanged.
    WriteFileBytes("C:\\Windows\\Temp\\blob.bin", std::string("\x00\x01\xFFxyz", 6));
    // %T% expands to TargetDir with a trailing backslash, giving "C:\Prog\Editor\bin".
    AddReg(K, "Text", 0, "%T%bin", 0);
    AddReg(K, "Zahl", 1, "", -2);
    AddReg(K, "Betrag", 2, "1.234,5678", 0);
    AddReg(K, "Minus", 2, "-0,5", 0);
    AddReg(K, "Bytes", 3, "AÄBC", 3);
    AddReg(K, "Ja", 4, "", 7);
    AddReg(K, "Nein", 4, "", 0);
    AddReg(K, "Datum", 5, "01.01.2000", 0);
    AddReg(K, "Zeitpunkt", 6, "01.01.2000 06:00", 0);
    AddReg(K, "Zahl7", 7, "3,25", 0);
    AddReg(K, "Expand", 8, "%SystemRoot%\\x;%T%", 0);
    AddReg(K, "Zeit", 9, "12:00", 0);
    AddReg(K, "Datei", 10, "blob.bin", 0);
    AddReg(K, "Unbekannt", 11, "egal", 5);
    // A normal run shows no box, writes a single step line and leaves the progress bar at 0.
    form->CreateRegistryEntries();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form->Memo1->Lines().Text(), "Registrierungsinformationen erstellen\r\n");
    EXPECT_EQ(form->ProgressBar1->Position(), 0);

    uint32_t type = 0;
    std::string data;
    ASSERT_TRUE(Query(HKCU, K, "Text", type, data));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(RegDataToString(data), "C:\\Prog\\Editor\\bin");
    ASSERT_TRUE(Query(HKCU, K, "Zahl", type, data));
    EXPECT_EQ(type, REG_DWORD);
    // The integer -2 as a little-endian 32-bit two's complement DWORD.
    EXPECT_EQ(data, std::string("\xFE\xFF\xFF\xFF", 4));
    ASSERT_TRUE(Query(HKCU, K, "Betrag", type, data));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data, RegQwordData(12345678));  // 1234.5678 * 10000
    ASSERT_TRUE(Query(HKCU, K, "Minus", type, data));
    // -0,5 × 10000 = -5000, stored as the 64-bit two's complement of -5000.
    EXPECT_EQ(data, RegQwordData(uint64_t(-5000)));
    ASSERT_TRUE(Query(HKCU, K, "Bytes", type, data));
    EXPECT_EQ(type, REG_BINARY);
    // A byte count of 3 keeps the first three characters, one byte each; the final "C" is dropped.
    EXPECT_EQ(data, std::string("A\xC4" "B"));
    ASSERT_TRUE(Query(HKCU, K, "Ja", type, data));
    EXPECT_EQ(type, REG_DWORD);
    // A kind-4 value is stored as 1 for any nonzero integer (7 here) and as 0 for zero.
    EXPECT_EQ(data, RegDwordData(1));
    ASSERT_TRUE(Query(HKCU, K, "Nein", type, data));
    EXPECT_EQ(data, RegDwordData(0));
    EXPECT_EQ(Double(K, "Datum"), 36526.0);  // days since 30.12.1899
    // 06:00 is a quarter of a day, so 36526 + 0.25.
    EXPECT_EQ(Double(K, "Zeitpunkt"), 36526.25);
    EXPECT_EQ(Double(K, "Zahl7"), 3.25);
    // A time alone has no day part: 12:00 is half a day, 0.5.
    EXPECT_EQ(Double(K, "Zeit"), 0.5);
    ASSERT_TRUE(Query(HKCU, K, "Expand", type, data));
    EXPECT_EQ(type, REG_EXPAND_SZ);
    // Kind 8 keeps %SystemRoot% and even %T% unexpanded, unlike kind 0.
    EXPECT_EQ(RegDataToString(data), "%SystemRoot%\\x;%T%");
    ASSERT_TRUE(Query(HKCU, K, "Datei", type, data));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data, std::string("\x00\x01\xFFxyz", 6));
    // The source file is deleted once its bytes have been stored.
    EXPECT_FALSE(FileExists("C:\\Windows\\Temp\\blob.bin"));
    // Kind 11 writes no value, but it still leaves a record (see r[14]).
    EXPECT_FALSE(Query(HKCU, K, "Unbekannt", type, data));

    // The key was new: one key record, then a value record per entry (the unknown kind too).
    std::vector<std::string> r = Records(Uninstall());
    // 15 records = 1 key record + 14 value records, in the order the entries were added.
    ASSERT_EQ(r.size(), 15u);
    EXPECT_EQ(r[0], "key+ 80000001 \\Software\\QELTest");
    EXPECT_EQ(r[1], "val+ 80000001 \\Software\\QELTest Text");
    EXPECT_EQ(r[14], "val+ 80000001 \\Software\\QELTest Unbekannt");
}

// The first run creates the key. The second run, on a fresh form, finds it already there, so it
// records no key and records each overwritten value with its old kind and data.
TEST_F(InstallSteps, ExistingValuesAreRecordedWithTheirOldKindAndData) {
    AddReg(K, "Zahl", 1, "", 5);
    form->CreateRegistryEntries();
    EXPECT_EQ(Records(Uninstall()), (std::vector<std::string>{"key+ 80000001 \\Software\\QELTest",
                                                              "val+ 80000001 \\Software\\QELTest Zahl"}));

    // The same package again, and values of every old type.
    SetReg(HKCU, K, "Alt-Text", REG_EXPAND_SZ, RegStringData("Grüße"));
    SetReg(HKCU, K, "Alt-Bin", REG_BINARY, std::string("\x01\x00\x02", 3));
    SetReg(HKCU, K, "Alt-Q", REG_QWORD, RegQwordData(9));
    SetReg(HKCU, K, "", REG_SZ, RegStringData("Standard"));
    NewForm();
    AddReg(K, "Zahl", 1, "", 6);
    AddReg(K, "Alt-Text", 0, "neu", 0);
    AddReg(K, "Alt-Bin", 1, "", 1);
    AddReg(K, "Alt-Q", 0, "neu", 0);
    AddReg(K, "", 0, "neuer Standard", 0);
    form->CreateRegistryEntries();
    // Alt-Bin's line needs an explicit length of 49 because of the NUL in its bytes: 46 characters
    // of prefix plus 3 bytes. A REG_QWORD old value shows as "other". The default value (empty
    // name) leaves two blanks in its record line.
    EXPECT_EQ(Records(Uninstall()),
              (std::vector<std::string>{"val~ 80000001 \\Software\\QELTest Zahl int 5",
                                        "val~ 80000001 \\Software\\QELTest Alt-Text text Grüße",
                                        std::string("val~ 80000001 \\Software\\QELTest Alt-Bin bin 3 \x01\x00\x02", 49),
                                        "val~ 80000001 \\Software\\QELTest Alt-Q other",
                                        "val~ 80000001 \\Software\\QELTest  text Standard"}));
    EXPECT_EQ(Text(HKCU, K), "neuer Standard");
    uint32_t type = 0;
    std::string data;
    ASSERT_TRUE(Query(HKCU, K, "Zahl", type, data));
    EXPECT_EQ(data, RegDwordData(6));
}

// Changes the registry's regional values and reloads them, so the parsing follows "." as decimal
// and month-first dates.
TEST_F(InstallSteps, NumbersAndDatesFollowTheRegionalSettings) {
    // English-style settings: "." decimal, "/" date separator, month first.
    SetReg(HKCU, "Control Panel\\International", "sDecimal", REG_SZ, RegStringData("."));
    SetReg(HKCU, "Control Panel\\International", "sThousand", REG_SZ, RegStringData(","));
    SetReg(HKCU, "Control Panel\\International", "sDate", REG_SZ, RegStringData("/"));
    SetReg(HKCU, "Control Panel\\International", "sShortDate", REG_SZ, RegStringData("MM/dd/yyyy"));
    ReloadRegionalSettings();
    // /ycvf answers "Ja" to the failed-value question, so "Deutsch" is skipped without a box.
    NewForm("x /ycvf");
    // With "," as the thousands separator, "1,000.5" parses as 1000.5.
    AddReg(K, "Zahl", 7, "1,000.5", 0);
    AddReg(K, "Betrag", 2, "2.5", 0);
    AddReg(K, "Datum", 5, "01/02/2000", 0);
    AddReg(K, "Deutsch", 7, "3,25", 0);  // "," is now the thousands separator: not a number
    form->CreateRegistryEntries();
    ReloadRegionalSettings();
    EXPECT_EQ(Double(K, "Zahl"), 1000.5);
    uint32_t type = 0;
    std::string data;
    ASSERT_TRUE(Query(HKCU, K, "Betrag", type, data));
    // 2.5 × 10000 = 25000.
    EXPECT_EQ(data, RegQwordData(25000));
    // Month first: 01/02/2000 is 2 January, one day after 36526.
    EXPECT_EQ(Double(K, "Datum"), 36527.0);  // 2 January 2000
    EXPECT_FALSE(Query(HKCU, K, "Deutsch", type, data));
    EXPECT_TRUE(boxes.empty());  // ycvf answered
}

// Each failed value asks "Trotzdem fortfahren?". Here "Ja" is answered four times, so the run
// continues and "Danach" is still written.
TEST_F(InstallSteps, FailedValuesAndKeysAskAndTheSwitchesAnswer) {
    AddReg(K, "Datum", 5, "kein Datum", 0);
    AddReg(K, "Bytes", 3, "ab", 3);  // more bytes than the text has
    // File values from outside the temporary folder.
    WriteFileBytes("C:\\geheim.txt", "geheim");
    // File values must come from the temporary folder itself. Both a path climbing out with ".."
    // and an absolute path fail like any bad value.
    AddReg(K, "Aussen", 10, "..\\..\\geheim.txt", 0);
    AddReg(K, "Absolut", 10, "C:\\geheim.txt", 0);
    AddReg(K, "Danach", 1, "", 1);
    answers = {"Ja", "Ja", "Ja", "Ja"};
    EXPECT_FALSE(Stops([&] { form->CreateRegistryEntries(); }));
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0], "|Kann den Wert HKCU\\Software\\QELTest\\Datum nicht anlegen. \r\nTrotzdem fortfahren?");
    EXPECT_EQ(boxes[1], "|Kann den Wert HKCU\\Software\\QELTest\\Bytes nicht anlegen. \r\nTrotzdem fortfahren?");
    EXPECT_EQ(boxes[2], "|Kann den Wert HKCU\\Software\\QELTest\\Aussen nicht anlegen. \r\nTrotzdem fortfahren?");
    EXPECT_EQ(boxes[3], "|Kann den Wert HKCU\\Software\\QELTest\\Absolut nicht anlegen. \r\nTrotzdem fortfahren?");
    uint32_t type = 0;
    std::string data;
    EXPECT_TRUE(Query(HKCU, K, "Danach", type, data));
    EXPECT_FALSE(Query(HKCU, K, "Bytes", type, data));
    EXPECT_FALSE(Query(HKCU, K, "Aussen", type, data));
    EXPECT_TRUE(FileExists("C:\\geheim.txt"));  // neither read nor deleted

    // "Nein" and ncvf stop the run; the next entry is not written.
    for (const char* sw : {"", "/ncvf"}) {
        boxes.clear();
        NewForm(std::string("x ") + sw);
        // 25:99 is not a valid time.
        AddReg(K, "Datum2", 9, "25:99", 0);
        AddReg(K, "Nie", 1, "", 1);
        EXPECT_TRUE(Stops([&] { form->CreateRegistryEntries(); })) << sw;
        EXPECT_EQ(boxes.size(), *sw ? 0u : 1u);  // unattended: "&Nein"
        EXPECT_FALSE(Query(HKCU, K, "Nie", type, data));
    }

    // A key that cannot be created: recorded first, then the question; going on skips the entry.
    const std::string bad = "\\Software\\" + std::string(300, 'x');
    boxes.clear();
    // /yckf pre-answers "Ja" to the key question. The key record is written before the attempt, so
    // it appears although the key does not exist.
    NewForm("x /yckf");
    AddReg(bad, "Wert", 1, "", 1);
    AddReg(K, "Weiter", 1, "", 2);
    EXPECT_FALSE(Stops([&] { form->CreateRegistryEntries(); }));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Records(Uninstall()), (std::vector<std::string>{"key+ 80000001 " + bad,
                                                              "val+ 80000001 \\Software\\QELTest Weiter"}));
    NewForm("x");
    AddReg(bad, "Wert", 1, "", 1, 0x80000009u);
    EXPECT_TRUE(Stops([&] { form->CreateRegistryEntries(); }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "|Kann den Schlüssel ????" + bad + " nicht anlegen. \r\nTrotzdem fortfahren?");
    NewForm("x /nckf");
    AddReg(bad, "Wert", 1, "", 1);
    EXPECT_TRUE(Stops([&] { form->CreateRegistryEntries(); }));
    // boxes was not cleared after the previous run, so a count of 1 means /nckf stopped the run
    // without a new box.
    EXPECT_EQ(boxes.size(), 1u);
}

// With Debugging on, each step shows a "Debug-Hinweis" box instead of acting. The file-type step
// here adds no box.
TEST_F(InstallSteps, DryRunAndSkipSwitches) {
    form->Debugging = true;
    AddReg(K, "Zahl", 1, "Text", 42);
    form->FileLinkExt->AddNumber(".qeltest", 0);
    form->FileLinkName->AddNumber("Test", 0);
    form->FileLinkCmdName->Add("open");
    form->FileLinkCmdDescr->Add("Öffnen");
    form->FileLinkCommand->AddNumber("x.exe \"%1\"", 0);
    form->FileLinkIcon->AddNumber("x.exe,0", 0);
    // With 10, the link path is taken relative to LinkDir, as the expected "saved as" text shows.
    form->LinkTargetTD->AddNumber("Editor.lnk", 10);
    form->LinkToNameTD->AddNumber("tool.exe", 0);
    form->LinkWorkDirHK->AddNumber("", 0);
    form->LinkCommando->Add("");
    form->LinkIcon->AddNumber("", 0);
    // A kind-4 integer of 42 appears in the debug box just as given.
    form->LinkDescrSC->AddNumber("", 5);
    form->CreateRegistryEntries();
    form->CreateFileTypeLinks();
    form->CreateShortcuts();
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Debug-Hinweis|Reg-Entry in key \\Software\\QELTest\r\nValuename Zahl\r\nType 1\r\n"
                         "Value-Str Text\r\nValue-Int 42",
                         "Debug-Hinweis|Would create dir C:\\Users\\Public\\Desktop\\Editor",
                         "Debug-Hinweis|Would make link to C:\\Prog\\Editor\\tool.exe, saved as "
                         "C:\\Users\\Public\\Desktop\\Editor\\Editor.lnk"}));
    EXPECT_FALSE(RegKeyExists(HKEY(HKCU), K));
    EXPECT_FALSE(RegKeyExists(HKEY(HKCR), ".qeltest"));
    EXPECT_FALSE(DirectoryExists("C:\\Users\\Public\\Desktop\\Editor"));
    // The folder is still recorded in a dry run, as the step writes it before acting.
    EXPECT_EQ(Records(Uninstall()), (std::vector<std::string>{"dir C:\\Users\\Public\\Desktop\\Editor"}));

    // DontCreateRegs: neither values nor file types; DontCopyFiles: no shortcuts, values still.
    boxes.clear();
    NewForm();
    form->DontCreateRegs = true;
    form->DontCopyFiles = true;
    AddReg(K, "Zahl", 1, "", 1);
    form->FileLinkExt->AddNumber(".qeltest", 0);
    form->FileLinkName->AddNumber("Test", 0);
    form->FileLinkCmdName->Add("open");
    form->FileLinkCmdDescr->Add("");
    form->FileLinkCommand->AddNumber("x.exe", 6);
    form->FileLinkIcon->AddNumber("filename.exe,0", 6);
    form->CreateRegistryEntries();
    form->CreateFileTypeLinks();
    EXPECT_FALSE(RegKeyExists(HKEY(HKCU), K));
    EXPECT_FALSE(RegKeyExists(HKEY(HKCR), ".qeltest"));
    // The same form's lists run again once the switch is cleared, and this time the key is
    // written.
    form->DontCreateRegs = false;
    form->CreateRegistryEntries();
    EXPECT_TRUE(RegKeyExists(HKEY(HKCU), K));
    EXPECT_TRUE(boxes.empty());
}

class FileTypes : public InstallSteps {
protected:
    void AddType(const std::string& ext, const std::string& name, const std::string& cmdName, const std::string& descr,
                 const std::string& command, const std::string& icon, bool autoOverwrite = false, bool warn = false,
                 int prefix = 6) {
        form->FileLinkExt->AddNumber(ext, autoOverwrite);
        form->FileLinkName->AddNumber(name, warn);
        form->FileLinkCmdName->Add(cmdName);
        form->FileLinkCmdDescr->Add(descr);
        form->FileLinkCommand->AddNumber(command, prefix);
        form->FileLinkIcon->AddNumber(icon, prefix);
    }
};

TEST_F(FileTypes, ANewExtensionGetsAGeneratedType) {
    AddType(".qeltxt", "QEL-Text", "open", "Mit Editor öffnen", "bin\\edit.exe \"%1\"", "bin\\edit.exe,1", false,
            false, 0);
    form->CreateFileTypeLinks();
    // "QEL." + extension (which brings its own dot) + "." + Stamp.
    const std::string T = "QEL..qeltxt.1234567";
    EXPECT_EQ(Text(HKCR, ".qeltxt"), T);
    EXPECT_EQ(Text(HKCR, T), "QEL-Text");
    EXPECT_EQ(Text(HKCR, T + "\\DefaultIcon"), "C:\\Prog\\Editor\\bin\\edit.exe,1");
    EXPECT_EQ(Text(HKCR, T + "\\shell\\open"), "Mit Editor öffnen");
    EXPECT_EQ(Text(HKCR, T + "\\shell\\open\\command"), "C:\\Prog\\Editor\\bin\\edit.exe \"%1\"");
    // Records list keys and values in the order the step writes them, including each default value
    // ("" name) and every intermediate key on the way to the command key.
    EXPECT_EQ(Records(Uninstall()), (std::vector<std::string>{
                                        "key+ 80000000 \\.qeltxt",
                                        "val+ 80000000 \\.qeltxt ",
                                        "key+ 80000000 \\" + T,
                                        "val+ 80000000 \\" + T + " ",
                                        "val+ 80000000 \\" + T + "\\DefaultIcon ",
                                        "key+ 80000000 \\" + T + "\\DefaultIcon",
                                        // the keys made on the way to the command key
                                        "key+ 80000000 \\" + T + "\\shell",
                                        "key+ 80000000 \\" + T + "\\shell\\open",
                                        "key+ 80000000 \\" + T + "\\shell\\open\\command",
                                        "val+ 80000000 \\" + T + "\\shell\\open\\command ",
                                        "val+ 80000000 \\" + T + "\\shell\\open ",
                                    }));
    EXPECT_TRUE(boxes.empty());
}

// An existing type keeps its name, its description and its DefaultIcon. Only the new shell verb
// and its command are added and recorded.
TEST_F(FileTypes, AnExistingTypeKeepsNameAndIconAndGetsTheCommand) {
    SetReg(HKCR, ".txt", "", REG_SZ, RegStringData("txtfile"));
    SetReg(HKCR, "txtfile", "", REG_SZ, RegStringData("Textdatei"));
    SetReg(HKCR, "txtfile\\DefaultIcon", "", REG_SZ, RegStringData("notepad.exe,0"));
    SetReg(HKCR, "txtfile\\shell\\edit", "", REG_SZ, RegStringData("Bearbeiten"));
    SetReg(HKCR, "txtfile\\shell\\edit\\command", "", REG_SZ, RegStringData("notepad.exe %1"));
    AddType(".txt", "Text", "qeledit", "Mit QEL bearbeiten", "%T%qel.exe %1", "%T%qel.exe,0");
    form->CreateFileTypeLinks();
    EXPECT_EQ(Text(HKCR, ".txt"), "txtfile");
    EXPECT_EQ(Text(HKCR, "txtfile"), "Textdatei");
    EXPECT_EQ(Text(HKCR, "txtfile\\DefaultIcon"), "notepad.exe,0");
    EXPECT_EQ(Text(HKCR, "txtfile\\shell\\qeledit\\command"), "C:\\Prog\\Editor\\qel.exe %1");
    // Nothing recorded for the type, its description or the icon that stayed.
    EXPECT_EQ(Records(Uninstall()), (std::vector<std::string>{"key+ 80000000 \\txtfile\\shell\\qeledit",
                                                              "key+ 80000000 \\txtfile\\shell\\qeledit\\command",
                                                              "val+ 80000000 \\txtfile\\shell\\qeledit\\command ",
                                                              "val+ 80000000 \\txtfile\\shell\\qeledit "}));

    // An existing command: the question ("Nein" skips), nfle4 skips, yfle4 and AutoOverwrite replace
    // it and record the old texts.
    NewForm();
    // No answer is queued, so the overwrite question ends as "Nein" and the old command stays.
    AddType(".txt", "Text", "edit", "Neu", "neu.exe", "filename.exe,0");
    form->CreateFileTypeLinks();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Hinweis|Der Kontexteintrag edit (Neu) der Datei .txt (Text) existiert bereits. Soll dieser "
                        "überschrieben werden (empfohlen, da er beim Deinstallieren automatisch wiederhergestellt "
                        "werden kann) ?");
    EXPECT_EQ(Text(HKCR, "txtfile\\shell\\edit\\command"), "notepad.exe %1");
    EXPECT_TRUE(Records(Uninstall()).empty());
    // /nfle4 skips and /yfle4 overwrites, both without a box. The records checked after the loop
    // come from the /yfle4 run.
    for (const char* sw : {"x /nfle4", "x /yfle4"}) {
        boxes.clear();
        NewForm(sw);
        AddType(".txt", "Text", "edit", "Neu", "neu.exe", "filename.exe,0");
        form->CreateFileTypeLinks();
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(Text(HKCR, "txtfile\\shell\\edit"), "Neu");
    EXPECT_EQ(Text(HKCR, "txtfile\\shell\\edit\\command"), "neu.exe");
    EXPECT_EQ(Records(Uninstall()), (std::vector<std::string>{
                                        "val~ 80000000 \\txtfile\\shell\\edit  text Bearbeiten",
                                        "val~ 80000000 \\txtfile\\shell\\edit\\command  text notepad.exe %1"}));
    NewForm();
    // AutoOverwrite replaces the command without asking. An empty description leaves the existing
    // one.
    AddType(".txt", "Text", "edit", "", "auto.exe", "filename.exe,0", true);
    form->CreateFileTypeLinks();
    EXPECT_EQ(Text(HKCR, "txtfile\\shell\\edit"), "Neu");  // an empty description leaves it
    EXPECT_EQ(Text(HKCR, "txtfile\\shell\\edit\\command"), "auto.exe");
    EXPECT_TRUE(boxes.empty());
}

// With the warn flag, an existing type asks before anything is added; answering "Nein" creates no
// keys at all under the type.
TEST_F(FileTypes, TheWarnFlagAsksBeforeTouchingAnExistingType) {
    SetReg(HKCR, ".txt", "", REG_SZ, RegStringData("txtfile"));
    AddType(".txt", "Text", "qeledit", "", "x.exe", "filename.exe,0", false, true);
    answers = {"Nein"};
    form->CreateFileTypeLinks();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Hinweis|Der Dateityp .txt (Text) existiert bereits. Soll diesem ein neuer Eintrag ins "
                        "Kontextmenü hinzugefügt werden (empfohlen, da er beim Deinstallieren automatisch wieder "
                        "entfernt werden kann) ?");
    EXPECT_FALSE(RegKeyExists(HKEY(HKCR), "txtfile"));
    NewForm("x /nfle3");
    AddType(".txt", "Text", "qeledit", "", "x.exe", "filename.exe,0", false, true);
    form->CreateFileTypeLinks();
    EXPECT_FALSE(RegKeyExists(HKEY(HKCR), "txtfile"));
    NewForm("x /yfle3");
    AddType(".txt", "Text", "qeledit", "", "x.exe", "filename.exe,0", false, true);
    form->CreateFileTypeLinks();
    EXPECT_EQ(Text(HKCR, "txtfile\\shell\\qeledit\\command"), "x.exe");
    // Still the one box from the first run: neither /nfle3 nor /yfle3 asks.
    EXPECT_EQ(boxes.size(), 1u);

    // A key that cannot be created: "Fehler" question, nfle1 stops, yfle1 skips.
    const std::string bad = "." + std::string(300, 'x');
    NewForm();
    AddType(bad, "Lang", "open", "", "x.exe", "filename.exe,0");
    // No answer is queued, so the error box stops the run.
    EXPECT_TRUE(Stops([&] { form->CreateFileTypeLinks(); }));
    EXPECT_EQ(boxes.back(), "Fehler|Kann den Schlüssel HKCR\\" + bad + " nicht anlegen. \r\nTrotzdem fortfahren?");
    NewForm("x /yfle1");
    AddType(bad, "Lang", "open", "", "x.exe", "filename.exe,0");
    AddType(".qelneu", "Neu", "open", "", "x.exe", "filename.exe,0");
    // /yfle1 skips the failed extension and continues with the next one.
    EXPECT_FALSE(Stops([&] { form->CreateFileTypeLinks(); }));
    EXPECT_EQ(Text(HKCR, ".qelneu"), "QEL..qelneu.1234567");
}

TEST_F(InstallSteps, ShortcutsAreWrittenAndRecorded) {
    ASSERT_TRUE(ForceDirectories("C:\\Prog\\Editor"));
    WriteFileBytes("C:\\Prog\\Editor\\tool.exe", "MZ");
    // Number 7 places the link under the desktop folder.
    form->LinkTargetTD->AddNumber("Editor\\Editor.lnk", 7);  // desktop folder
    form->LinkToNameTD->AddNumber("tool.exe", 0);
    // 0x10641 is masked to 0x0641 for the hotkey.
    form->LinkWorkDirHK->AddNumber("%t%", 0x10641);  // only the low 16 bits count
    form->LinkCommando->Add("/x");
    // The icon's number becomes the icon index; lowercase %t% in the working folder expands as
    // well, with no trailing backslash.
    form->LinkIcon->AddNumber("%T%tool.exe", 1);
    // The number 3 becomes the link's ShowCmd.
    form->LinkDescrSC->AddNumber("Der Editor", 3);
    form->CreateShortcuts();
    EXPECT_EQ(form->Label1->Caption(), "Erstelle Verknüpfungen...");
    EXPECT_EQ(form->Memo1->Lines().Text(),
              "Erstellen der Verknüpfungen vorbereiten\r\nErstelle Verknüpfung Editor\\Editor.lnk\r\n");
    const std::string desktop = qel::GetDesktopDir();
    const std::string F = qel::BSA(desktop) + "Editor\\Editor.lnk";
    qel::TShellLinkData d = qel::ReadLink(F);
    EXPECT_EQ(d.Target(), "C:\\Prog\\Editor\\tool.exe");
    EXPECT_EQ(d.WorkingDir, "C:\\Prog\\Editor");
    EXPECT_EQ(d.Arguments, "/x");
    EXPECT_EQ(d.IconLocation, "C:\\Prog\\Editor\\tool.exe");
    EXPECT_EQ(d.IconIndex, 1);
    EXPECT_EQ(d.ShowCmd, 3);
    EXPECT_EQ(d.HotKey, 0x0641);
    EXPECT_EQ(d.Name, "Der Editor");
    // The created folder is recorded before the link file.
    EXPECT_EQ(Records(Uninstall()),
              (std::vector<std::string>{"dir " + qel::BSA(desktop) + "Editor", "file " + F}));

    // A shortcut that cannot be written asks; "Nein" stops the run, "Ja" goes on.
    WriteFileBytes("C:\\blockiert", "eine Datei, kein Ordner");
    for (const char* answer : {"Nein", "Ja"}) {
        boxes.clear();
        NewForm();
        form->LinkTargetTD->AddNumber("C:\\blockiert\\x.lnk", 6);
        form->LinkToNameTD->AddNumber("C:\\x.exe", 6);
        form->LinkWorkDirHK->AddNumber("", 0);
        form->LinkCommando->Add("");
        form->LinkIcon->AddNumber("", 0);
        form->LinkDescrSC->AddNumber("", 5);
        answers = {answer};
        // "Nein" stops the run and "Ja" continues; each answer gets exactly one error box.
        EXPECT_EQ(Stops([&] { form->CreateShortcuts(); }), std::string(answer) == "Nein");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Fehler|Fehler beim Erstellen der Verknüpfung C:\\blockiert\\x.lnk: \r\n"
                            "Kann den AnsiChar-String nicht in einen WideChar-String umwandeln: "
                            "C:\\blockiert\\x.lnk\r\nTrotzdem fortfahren?");
    }
}

}  // namespace
