// Matching found packages with the installed and the shown ones: full packages, the update table,
// the installed list's marks, the rows of the found list, and CheckFile on real package files and
// on the shared library's stubs.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "manager/ManagerFixture.h"

using namespace qel;

namespace {

// Checks how the manager keeps and shows package finds. Every find goes into the kept lists
// AllAvailPkgs or AllAvailUpds, and those chosen for display also go into AvailPkgs or AvailUpds.
// Each shown record points at its ListView1 row through LVIndex, and each row points back at the
// record through Data. Each test registers programs, lists them with ListInstalledPackages, then
// feeds records through PackageFound or real files through CheckFile; finds are compared with the
// installed versions, which also get an update mark. A later ListInstalledPackages decides again
// from the kept finds which ones are shown, and ExpectRowsInLine checks the two-way link after
// each scenario.
class PackageFound : public qeltest::ManagerTest {
protected:
    // Every shown record's row holds its caption, its list index as data and its source icon.
    void ExpectRowsInLine() {
        // Rows are counted over both lists so the last check can show that the list view holds no
        // row beyond those the records point to.
        int rows = 0;
        // Full packages and updates each number their positions from zero, so a row's Data is the
        // index within its own list, not across both.
        for (auto* list : {&m->AvailPkgs, &m->AvailUpds})
            for (size_t i = 0; i < list->size(); ++i) {
                const TAvailPackage& r = *(*list)[i];
                // An assertion rather than an expectation, so a dangling LVIndex stops the helper
                // before Item is called with it.
                ASSERT_LT(r.LVIndex, m->ListView1->ItemCount());
                TListItem* row = m->ListView1->Item(r.LVIndex);
                EXPECT_EQ(row->Data, intptr_t(i));
                EXPECT_EQ(row->Caption, r.RealName);
                // The icon index is the TLocation value itself, the same number the decision table
                // prints after '@'.
                EXPECT_EQ(row->ImageIndex, int(r.Location));
                ++rows;
            }
        EXPECT_EQ(rows, m->ListView1->ItemCount());
    }
};

TEST_F(PackageFound, FullPackagesOneRowPerNameTheNewestAndNearest) {
    Register("Tool", "1.0");
    // Tool is checked as installed row 1: row 0 is the shared library's row, which the stub test
    // marks with nothing registered.
    m->ListInstalledPackages();
    // Found on the web first, then here in the same version: this computer's copy is shown.
    m->PackageFound(Found("Tool", "2.0", false, lcWWW), true);
    m->PackageFound(Found("Tool", "2.0", false, lcLocal), true);
    ASSERT_EQ(m->AvailPkgs.size(), 1u);
    EXPECT_EQ(m->AvailPkgs[0]->Location, lcLocal);
    // The other order gives the same.
    m->PackageFound(Found("Tool", "2.0", false, lcNetwork), true);
    EXPECT_EQ(m->AvailPkgs[0]->Location, lcLocal);
    // An older find is not shown; a newer one replaces the row.
    m->PackageFound(Found("Tool", "1.5", false, lcLocal), true);
    m->PackageFound(Found("Tool", "3.0", false, lcWWW), true);
    ASSERT_EQ(FoundRows().size(), 1u);
    // The row's columns are joined with '|'. The 3.0 web find shows its URL as source and "Nein"
    // in the update column because it is a full package.
    EXPECT_EQ(FoundRows()[0], "Tool|3.0|1000 Byte|1 KB|Nein|http://host/pk");
    // The installed program shows the highest version found, never a lower one.
    EXPECT_EQ(UpdateMark(1), "Ja (3)");
    m->PackageFound(Found("Tool", "2.5", false, lcLocal), true);
    // 2.5 is newer than the installed 1.0 but lower than the 3.0 already marked, so the mark
    // stays.
    EXPECT_EQ(UpdateMark(1), "Ja (3)");
    // UpdateTo holds the parsed file version, so it is compared with StrToFileVer and not with the
    // mark's text.
    EXPECT_EQ(m->InstPkgs[1]->UpdateTo, StrToFileVer("3.0"));
    // Six finds went in and all six are kept, although only one row is shown.
    EXPECT_EQ(m->AllAvailPkgs.size(), 6u);
    // Rows replaced by nearer or newer finds must still point to the right records.
    ExpectRowsInLine();
}

TEST_F(PackageFound, InstalledVersionOrOlderIsKeptButNotShownAndMergedAgain) {
    Register("Tool", "2.0");
    m->ListInstalledPackages();
    // A find equal to the installed 2.0 and an older one are both kept, but neither gets a row;
    // only Other, which is not installed, is shown.
    m->PackageFound(Found("Tool", "2.0"), true);
    m->PackageFound(Found("Tool", "1.0"), true);
    m->PackageFound(Found("Other", "1.0"), true);  // not installed: shown
    EXPECT_EQ(m->ListView1->ItemCount(), 1);
    EXPECT_EQ(m->AllAvailPkgs.size(), 3u);
    // When no find is newer than the installed version, the mark reads "Unbekannt".
    EXPECT_EQ(UpdateMark(1), "Unbekannt");
    // After the program was removed, a refresh shows the kept finds again (once each name).
    platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, "Software\\QEL\\RegisteredPackages\\Tool");
    m->ListInstalledPackages();
    // There are two rows, not three: Tool 2.0 and 1.0 merge into one row for the name, and Other
    // keeps its row.
    EXPECT_EQ(m->ListView1->ItemCount(), 2);
    // Re-listing rebuilds the rows from the kept finds without adding to them.
    EXPECT_EQ(m->AllAvailPkgs.size(), 3u);
    ExpectRowsInLine();
}

TEST_F(PackageFound, UpdatesFollowTheDecisionTable) {
    // Each case installs Tool at `installed`, feeds E and then N as update packages, and compares
    // the rows that result. An update with min version X applies only to an installed version at
    // or above X, so in the "cannot update" case N, which starts from 2.0, does not reach the
    // installed 1.5.
    struct Case {
        const char* what;
        const char* installed;
        const char *eVer, *eMin;
        TLocation sE;
        const char *nVer, *nMin;
        TLocation sN;
        const char* shown;  // the shown updates: version/min@location, in row order
    };
    // Locations print as numbers: 0 is this computer, 1 the network, 2 FTP and 3 the web, as the
    // nearer-wins, network and FTP rows imply. Example, "equal, N reaches further, E updates I":
    // installed 2.5, E is 3.0 from 2.0 found locally and N is 3.0 from 1.0 found on the web. E
    // already updates 2.5 and is nearer, so only E shows, as "3/2@0".
    const Case cases[] = {
        {"older, reaching further back", "1.5", "3.0", "2.0", lcWWW, "2.5", "1.0", lcWWW, "3/2@3 2.5/1@3"},
        {"older, not reaching further", "1.5", "3.0", "1.0", lcWWW, "2.5", "1.0", lcWWW, "3/1@3"},
        {"newer, not reaching as far", "1.5", "2.5", "1.0", lcWWW, "3.0", "2.0", lcWWW, "2.5/1@3 3/2@3"},
        {"newer, reaching as far", "1.5", "2.5", "1.0", lcWWW, "3.0", "1.0", lcWWW, "3/1@3"},
        {"equal, nearer wins", "1.5", "3.0", "1.0", lcWWW, "3.0", "1.0", lcLocal, "3/1@0"},
        {"equal, farther stays out", "1.5", "3.0", "1.0", lcLocal, "3.0", "1.0", lcWWW, "3/1@0"},
        {"equal, N reaches further, N not farther", "1.5", "3.0", "2.0", lcWWW, "3.0", "1.0", lcNetwork, "3/1@1"},
        {"equal, N reaches further, only N updates I", "1.5", "3.0", "2.0", lcLocal, "3.0", "1.0", lcWWW, "3/1@3"},
        {"equal, N reaches further, E updates I", "2.5", "3.0", "2.0", lcLocal, "3.0", "1.0", lcWWW, "3/2@0"},
        {"equal, N local covers less, E local", "2.5", "3.0", "1.0", lcLocal, "3.0", "2.0", lcLocal, "3/1@0"},
        {"equal, N local covers less but updates I", "2.5", "3.0", "1.0", lcWWW, "3.0", "2.0", lcLocal, "3/2@0"},
        {"equal, N local cannot update I", "1.5", "3.0", "1.0", lcWWW, "3.0", "2.0", lcLocal, "3/1@3"},
        {"equal, N network, E web, updates I", "2.5", "3.0", "1.0", lcWWW, "3.0", "2.0", lcNetwork, "3/2@1"},
        {"equal, N network, E FTP", "2.5", "3.0", "1.0", lcFTP, "3.0", "2.0", lcNetwork, "3/1@2"},
        {"equal, N FTP covers less", "1.5", "3.0", "1.0", lcWWW, "3.0", "2.0", lcFTP, "3/2@2"},
        {"equal, N web covers less", "2.5", "3.0", "1.0", lcFTP, "3.0", "2.0", lcWWW, "3/1@2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the registered tree and AllAvailUpds gives each case only its own installed
        // program and its two finds; the rows start again from the listing that follows.
        platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, "Software\\QEL\\RegisteredPackages");
        m->AllAvailUpds.clear();
        Register("Tool", c.installed);
        m->ListInstalledPackages();
        // E goes in first, so each case decides a later find N against an E that is already shown.
        m->PackageFound(Found("Tool", c.eVer, true, c.sE, c.eMin), true);
        m->PackageFound(Found("Tool", c.nVer, true, c.sN, c.nMin), true);
        std::string shown;
        for (int i = 0; i < m->ListView1->ItemCount(); ++i) {
            // Rows are read in list order and mapped back through Data, so the string records the
            // order on screen, not the order in the vector.
            const TAvailPackage& r = *m->AvailUpds[size_t(m->ListView1->Item(i)->Data)];
            if (!shown.empty()) shown += " ";
            shown += FileVerToStr(StrToFileVer(r.pki.Version)) + "/" + FileVerToStr(r.MinPreVersion) + "@" +
                     std::to_string(int(r.Location));
        }
        EXPECT_EQ(shown, c.shown);
        ExpectRowsInLine();
        // Both finds are kept, and a refresh decides the same again.
        EXPECT_EQ(m->AllAvailUpds.size(), 2u);
        m->ListInstalledPackages();
        // The count of '@' is the number of expected rows, so the refresh must reach the same
        // number of rows again.
        EXPECT_EQ(m->ListView1->ItemCount(), int(std::count(c.shown, c.shown + strlen(c.shown), '@')));
    }
}

TEST_F(PackageFound, UpdatesNeedANewerThanInstalledProgram) {
    Register("Tool", "2.0");
    m->ListInstalledPackages();
    m->PackageFound(Found("Other", "5.0", true), true);  // not installed
    m->PackageFound(Found("Tool", "2.0", true), true);   // not newer
    EXPECT_EQ(m->ListView1->ItemCount(), 0);
    // "tool" matches the installed "Tool", and the row keeps the find's own spelling.
    m->PackageFound(Found("tool", "2.1", true), true);  // names without regard to case
    ASSERT_EQ(m->ListView1->ItemCount(), 1);
    // The update column reads "Ja", and this local find shows a Windows folder as its source.
    EXPECT_EQ(FoundRows()[0], "tool|2.1|1000 Byte|1 KB|Ja|C:\\pk");
    EXPECT_EQ(UpdateMark(1), "Ja (2.1)");
}

TEST_F(PackageFound, UpdateRuleAndSizeColumn) {
    struct Name {
        const char* file;
        bool update;
    };
    // Update files end in "_Update.pak.exe" or are named PackedQELUpdate.exe, in any case, and a
    // folder prefix makes no difference. "_Update_pak.exe" and PackedQELInstProgram.exe are not
    // updates.
    for (const Name& n : {Name{"Tool_Update.pak.exe", true}, {"Tool_update.PAK.EXE", true}, {"Tool_Update_pak.exe", false},
                          {"Tool.pak.exe", false}, {"PackedQELUpdate.exe", true}, {"packedqelupdate.EXE", true},
                          {"PackedQELInstProgram.exe", false}, {"sub/Tool_Update.pak.exe", true}})
        EXPECT_EQ(IsUpdatePackageFile(n.file), n.update) << n.file;
    struct Size {
        int64_t size;
        float rate;
        const char* text;
    };
    // A rate of 50 doubles 2048 packed bytes to "4 KB". A zero or negative rate, or a result as
    // large as 2^40 at 1e-30, gives "Unbekannt", and a size of 0 gives "0 Byte".
    for (const Size& s : {Size{2048, 50, "4 KB"}, {1000, 0, "Unbekannt"}, {1000, -5, "Unbekannt"},
                          {int64_t(1) << 40, 1e-30f, "Unbekannt"}, {0, 45.5f, "0 Byte"}})
        EXPECT_EQ(TForm8::UnpackedSizeText(s.size, s.rate), s.text) << s.size << " " << s.rate;
}

TEST_F(PackageFound, CheckFileReadsPackagesAndSkipsDamagedOnes) {
    Register("Tool", "1.0", "Das Werkzeug");
    m->ListInstalledPackages();
    const std::string dir = tmp + "/pk";
    MakePackage(dir + "/Tool.pak.exe", "Das Werkzeug", "2.0.0.1", "Zeile eins");
    // The last argument, given only for the update file, becomes its MinPreVersion.
    MakePackage(dir + "/Tool_Update.pak.exe", "Das Werkzeug", "2.0.0.2", "Nur das Update", "1.0");
    qeltest::WriteFile(dir + "/Broken.pak.exe", "kein Package");
    qeltest::WriteFile(dir + "/readme.txt", "x");
    const std::string win = platform::HostToWin(dir) + "\\";
    // CheckFile takes the folder in Windows form with a trailing backslash and the bare file name;
    // the size argument becomes ComplSize, as the stub test shows.
    for (const char* f : {"Tool.pak.exe", "Tool_Update.pak.exe", "Broken.pak.exe", "readme.txt"})
        m->CheckFile(win, f, 100, true);
    // The full package and the update land in their own shown lists. Broken.pak.exe goes to
    // DamagedPackages, and readme.txt leaves no record at all.
    ASSERT_EQ(m->AvailPkgs.size(), 1u);
    ASSERT_EQ(m->AvailUpds.size(), 1u);
    const TAvailPackage& full = *m->AvailPkgs[0];
    EXPECT_EQ(full.pki.Name, "Tool");
    EXPECT_EQ(full.RealName, "Das Werkzeug");
    // Description lines end in CRLF, even when there is only one.
    EXPECT_EQ(full.pki.Description, "Zeile eins\r\n");
    EXPECT_EQ(full.DirOrURL, win);
    EXPECT_EQ(full.Location, lcLocal);
    EXPECT_EQ(m->AvailUpds[0]->MinPreVersion, StrToFileVer("1.0"));
    EXPECT_EQ(m->ListView1->Item(0)->SubItems[5], "Zeile eins\r\n");  // the hidden description column
    ASSERT_EQ(m->DamagedPackages.size(), 1u);
    EXPECT_NE(m->DamagedPackages[0].find("Broken.pak.exe"), std::string::npos);
    // Damaged files are collected without raising a message box.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PackageFound, StubsReportTheSharedLibraryThroughGetVersion) {
    m->ListInstalledPackages();
    const std::string dir = tmp + "/stub";
    std::filesystem::create_directories(dir);
    // The test library is copied under both installer names, so CheckFile loads it and calls its
    // GetVersion. Selector 0 answers with QEL_TEST_STUB_VERSION and selector 6 with
    // QEL_TEST_STUB_MINPRE, both set before each call.
    std::filesystem::copy_file(qeltest::BinDir() + "/../tests/libqel_test_stub.so", dir + "/PackedQELUpdate.exe");
    std::filesystem::copy_file(qeltest::BinDir() + "/../tests/libqel_test_stub.so", dir + "/PackedQELInstProgram.exe");
    // This file carries the update name but is not a loadable module.
    qeltest::WriteFile(dir + "/other/PackedQELUpdate.exe", "no module");
    const std::string win = platform::HostToWin(dir) + "\\";
    struct Case {
        const char* version;
        const char* minPre;
        size_t rows;
    };
    // A version reported; none; the call raising; a file that does not load.
    setenv("QEL_TEST_STUB_VERSION", "9.1.2", 1);
    // "NOUPD" leaves MinPreVersion zero, as the index reader does with the same word.
    setenv("QEL_TEST_STUB_MINPRE", "NOUPD", 1);
    m->CheckFile(win, "PackedQELUpdate.exe", 4096, false);
    ASSERT_EQ(m->AvailUpds.size(), 1u);
    const TAvailPackage& u = *m->AvailUpds[0];
    // A stub is recorded under the shared library's name, with the version it reports and the size
    // passed in.
    EXPECT_EQ(u.pki.Name, "CommonQELTools");
    EXPECT_EQ(u.pki.Version, "9.1.2");
    EXPECT_EQ(u.pki.ComplSize, 4096);
    EXPECT_TRUE(FileVersionIsZero(u.MinPreVersion));
    // Called with false as the last argument, this find is placed at lcNetwork; the CheckFile test
    // above passed true and got lcLocal.
    EXPECT_EQ(u.Location, lcNetwork);
    EXPECT_EQ(u.pki.Description, "Von allen QEL Programmen benötigte Komponenten und Bibliotheken");
    // The shared library's installed row is marked.
    EXPECT_EQ(UpdateMark(0), "Ja (9.1.2)");
    setenv("QEL_TEST_STUB_MINPRE", "5.0", 1);
    // The second stub is a full package, so it goes to AllAvailPkgs with the min version now set.
    m->CheckFile(win, "PackedQELInstProgram.exe", 4096, true);
    EXPECT_EQ(m->AllAvailPkgs.size(), 1u);
    EXPECT_EQ(m->AllAvailPkgs[0]->MinPreVersion, StrToFileVer("5.0"));
    setenv("QEL_TEST_STUB_VERSION", "", 1);
    m->CheckFile(win, "PackedQELInstProgram.exe", 4096, true);
    setenv("QEL_TEST_STUB_VERSION", "throw", 1);
    m->CheckFile(win, "PackedQELInstProgram.exe", 4096, true);
    m->CheckFile(win + "other\\", "PackedQELUpdate.exe", 9, true);
    // An empty version, a raising GetVersion and a file that does not load each add nothing, so
    // only the first two records remain.
    EXPECT_EQ(m->AllAvailPkgs.size() + m->AllAvailUpds.size(), 2u);
    // Unsetting the variables keeps later tests in this process from seeing stub answers.
    unsetenv("QEL_TEST_STUB_VERSION");
    unsetenv("QEL_TEST_STUB_MINPRE");
}

}  // namespace
