// Reading the installation mask into TForm1: defaults, the exact key spellings, the platform's
// integer rules, the 18 lists with their attached numbers, and the step texts.
#include <memory>
#include <string>

#include "installer/InstallerWindow.h"
#include "platform/IniFiles.h"
#include "platform/Prefix.h"
#include "support/TestSupport.h"

using qel::TForm1;

namespace {

// Each test gets a fresh scratch prefix and a TForm1 for package "Editor". A test hands mask text
// to Read and then checks the form's fields, lists and window texts directly.
class MaskReading : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix();
        form = std::make_unique<TForm1>(nullptr);
        // No first tick: the test drives the run's steps itself.
        delete form->Timer1;
        // The pointer is cleared after the delete so the form holds no freed timer. With no timer,
        // the run's steps only happen when a test calls them, such as ReadMask.
        form->Timer1 = nullptr;
        // PackageName is what RealPackageName falls back to when [General] has no Name, as the
        // first test shows with "Editor".
        form->PackageName = "Editor";
    }
    void TearDown() override {
        // The form goes first, while the scratch prefix it was made in still exists.
        form.reset();
        ScratchPrefix::TearDown();
    }
    // Reads `text` as the mask (DoSleep off unless the text says otherwise, to keep tests quick).
    void Read(const std::string& text, bool quick = true) {
        // A fresh ini object for each call means no key from an earlier mask text carries over;
        // ReadMask then replaces the form's own lists, as ASecondReadReplacesTheLists checks.
        form->Mask = std::make_unique<platform::TMemIniFile>();
        // With quick on, Read("[General]\nName=X\n") hands the ini
        // "[Extended]\nDoSleep=0\n[General]\nName=X\n"; with it off the text is used as given.
        form->Mask->SetText((quick ? "[Extended]\nDoSleep=0\n" : "") + text);
        form->ReadMask();
    }
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST_F(MaskReading, AnEmptyMaskGivesTheDefaults) {
    // Quick is off so DoSleep keeps its default true instead of the 0 that Read would otherwise
    // put in.
    Read("", false);
    TForm1& f = *form;
    EXPECT_EQ(f.RealPackageName, "Editor");
    EXPECT_EQ(f.TargetDir, "");
    EXPECT_TRUE(f.AskTargetDir);
    EXPECT_EQ(f.LinkDir, "");
    EXPECT_TRUE(f.AskLinkDir);
    EXPECT_FALSE(f.ShowTextFile);
    EXPECT_EQ(f.TextFileToShow, "");
    EXPECT_FALSE(f.ExecuteFile);
    EXPECT_EQ(f.FileToExecute, "");
    EXPECT_TRUE(f.RegOnlyPossible);
    EXPECT_FALSE(f.Debugging);
    EXPECT_TRUE(f.ShowErrors);
    EXPECT_FALSE(f.DontCopyFiles);
    EXPECT_FALSE(f.DontCreateRegs);
    EXPECT_TRUE(f.DoSleep);
    EXPECT_TRUE(f.AutoClose);
    EXPECT_FALSE(f.DeleteTextFileAfterShown);
    EXPECT_FALSE(f.DeleteExecFileAfterShown);
    EXPECT_TRUE(f.UnInstallPossible);
    EXPECT_FALSE(f.UseIPAsTargetDir);
    EXPECT_EQ(f.ExpectedQELVersion, "1.4.0.15");
    EXPECT_EQ(f.MainApplication, "");
    EXPECT_EQ(f.PackageLocation, "");
    // Seventeen numbered lists, all empty when no Count key is given; FilesToCopySize, the
    // eighteenth, is a plain vector and is checked next.
    for (qel::TNumberedList* l :
         {f.FilesToCopySrc, f.FilesToCopyTrg, f.LinkTargetTD, f.LinkToNameTD, f.LinkWorkDirHK, f.LinkCommando,
          f.LinkIcon, f.LinkDescrSC, f.RegKey, f.RegName, f.RegVal, f.FileLinkExt, f.FileLinkName,
          f.FileLinkCmdName, f.FileLinkCmdDescr, f.FileLinkCommand, f.FileLinkIcon})
        EXPECT_EQ(l->Count(), 0);
    EXPECT_TRUE(f.FilesToCopySize->empty());
    EXPECT_EQ(f.TotalSize, 0);
    // The caption is built from RealPackageName, here the fallback "Editor".
    EXPECT_EQ(f.Label1->Caption(), "Installation von Editor wird vorbereitet...");
    const char* steps[] = {"Diverse Informationen einlesen", "Erweiterte Informationen einlesen",
                           "Die zu kopierenden Dateien einlesen", "Die zu erstellenden Links einlesen",
                           "Die zu erstellenden Registry-Einträge einlesen",
                           "Die zu erstellenden Datei-Erweiterungsverbindungen einlesen"};
    // ReadMask adds one line per reading step, in this order; a run stopped at the first step
    // leaves just one, as AClosingWindowStopsTheReading shows.
    ASSERT_EQ(f.Memo1->Lines().Count(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.Memo1->Lines()[i], steps[i]);
}

TEST_F(MaskReading, EveryGeneralAndExtendedKey) {
    // Debuging, "RegOnlyInstallation Possible" and "Expected QELVersion" are the spellings the
    // reader looks for; the next test shows that the correct spellings are ignored.
    Read("[General]\nName=Der Editor\nTargetDir=%PD%Editor\nTargetDirCanBeChanged=0\nLinkDir=%GD%Editor\n"
         "LinkDirCanBeChanged=0\n"
         "[Extended]\nShowTextFile=1\nTextFile=%T%liesmich.txt\nExecFile=1\nFileNameForExecution=\"%WD%x.exe\" /a\n"
         "RegOnlyInstallation Possible=0\nDebuging=1\nShowErrors=0\nDontCopyFiles=1\nDontCreateRegs=1\n"
         "AutoClose=0\nDeleteTextFileAfterShown=1\nDeleteExecFileAfterShown=1\nUnInstallPossible=0\n"
         "UseIPAsTargetDir=1\nExpected QELVersion=5.0.0.0\nMainApplication=bin\\Editor.exe\n"
         "PackageLocation=http://example.org/Editor.pak.exe\n");
    TForm1& f = *form;
    EXPECT_EQ(f.RealPackageName, "Der Editor");
    EXPECT_EQ(f.Label1->Caption(), "Installation von Der Editor wird vorbereitet...");
    // TargetDir is expanded when read, LinkDir is not.
    EXPECT_EQ(f.TargetDir, "C:\\Program Files\\Editor");
    // %PD% became "C:\Program Files\" above, so "%PD%Editor" reads as "C:\Program Files\Editor",
    // while LinkDir keeps its %GD% as written.
    EXPECT_EQ(f.LinkDir, "%GD%Editor");
    EXPECT_FALSE(f.AskTargetDir);
    EXPECT_FALSE(f.AskLinkDir);
    // %T% in TextFile stands for the target folder plus a backslash, so "%T%liesmich.txt" gives
    // "C:\Program Files\Editor\liesmich.txt"; this depends on TargetDir being read before
    // TextFile.
    EXPECT_TRUE(f.ShowTextFile);
    // Expanded when read, with the target folder read just before.
    EXPECT_EQ(f.TextFileToShow, "C:\\Program Files\\Editor\\liesmich.txt");
    EXPECT_TRUE(f.ExecuteFile);
    // %WD% becomes "C:\Windows\" and the quotes and argument around it stay as written.
    EXPECT_EQ(f.FileToExecute, "\"C:\\Windows\\x.exe\" /a");
    EXPECT_FALSE(f.RegOnlyPossible);
    EXPECT_TRUE(f.Debugging);
    EXPECT_FALSE(f.ShowErrors);
    EXPECT_TRUE(f.DontCopyFiles);
    EXPECT_TRUE(f.DontCreateRegs);
    // DoSleep is false because Read put DoSleep=0 into the mask, not because of any key in this
    // text.
    EXPECT_FALSE(f.DoSleep);
    EXPECT_FALSE(f.AutoClose);
    EXPECT_TRUE(f.DeleteTextFileAfterShown);
    EXPECT_TRUE(f.DeleteExecFileAfterShown);
    EXPECT_FALSE(f.UnInstallPossible);
    EXPECT_TRUE(f.UseIPAsTargetDir);
    EXPECT_EQ(f.ExpectedQELVersion, "5.0.0.0");
    EXPECT_EQ(f.MainApplication, "bin\\Editor.exe");
    EXPECT_EQ(f.PackageLocation, "http://example.org/Editor.pak.exe");
}

TEST_F(MaskReading, KeysAreSpelledExactlyButCaseDoesNotMatter) {
    // The correct spellings "corrected" are other keys and leave the defaults.
    Read("[Extended]\nDebugging=1\nRegOnlyInstallationPossible=0\nExpectedQELVersion=9.9\n"
         "[FilesToCopy]\nCount=1\nTargetPrefix0=3\n[Links]\nCount=1\nLNKFilePrefix0=0\nTargetPrefix0=0\n");
    EXPECT_FALSE(form->Debugging);
    EXPECT_TRUE(form->RegOnlyPossible);
    EXPECT_EQ(form->ExpectedQELVersion, "1.4.0.15");
    // [FilesToCopy] takes its target prefix from TargetPreffix, so TargetPrefix0=3 leaves the
    // default 0.
    EXPECT_EQ(form->FilesToCopyTrg->Numbers(0), 0);
    // In [Links] the prefixes are read from LNKFilePreffix and TargetPreffix; the correct
    // spellings leave both at the default 6.
    EXPECT_EQ(form->LinkTargetTD->Numbers(0), 6);
    EXPECT_EQ(form->LinkToNameTD->Numbers(0), 6);
    // Sections and keys without regard to case.
    Read("[EXTENDED]\ndebuging=1\nregonlyinstallation possible=0\nEXPECTED QELVERSION=2.0\n"
         "[filestocopy]\ncount=1\ntargetpreffix0=3\n");
    EXPECT_TRUE(form->Debugging);
    EXPECT_FALSE(form->RegOnlyPossible);
    EXPECT_EQ(form->ExpectedQELVersion, "2.0");
    // The misspelled key in lower case is found, so a difference in case alone does not hide a
    // key.
    EXPECT_EQ(form->FilesToCopyTrg->Numbers(0), 3);
}

TEST_F(MaskReading, IntegersAndBooleansFollowTheIniRules) {
    // Hex works with either "$" or "0x", so Count=$5 gives five entries and Count=0x4 gives four.
    Read("[FilesToCopy]\nCount=$5\n"
         "OverwriteType0=0x2\nOverwriteType1=abc\nOverwriteType2=\nOverwriteType3=-7\nOverwriteType4=$FF\n"
         "[Registry-Entries]\nCount=0x4\n"
         "RootKey0=2147483650\nValue-Int0=4294967295\n"
         "RootKey1=$80000003\nValue-Int1=4294967296\n"
         "RootKey2=-2147483646\nValue-Int2=-2147483648\n"
         "Value-Int3=2147483647\n"
         "[FileExtLinks]\nCount=3\nAutoOverwrite0=5\nWarnMessage0=-1\nAutoOverwrite1=0\nWarnMessage1=x\n"
         "[General]\nTargetDirCanBeChanged=0x0\nLinkDirCanBeChanged=kein\n");
    TForm1& f = *form;
    ASSERT_EQ(f.FilesToCopySrc->Count(), 5);
    // OverwriteType goes into the numbers of FilesToCopySrc, with 1 as the default for text that
    // is empty or not an integer.
    EXPECT_EQ(f.FilesToCopySrc->Numbers(0), 2);
    EXPECT_EQ(f.FilesToCopySrc->Numbers(1), 1);  // non-numeric: default
    EXPECT_EQ(f.FilesToCopySrc->Numbers(2), 1);  // empty: default
    EXPECT_EQ(f.FilesToCopySrc->Numbers(3), -7);
    EXPECT_EQ(f.FilesToCopySrc->Numbers(4), 255);
    ASSERT_EQ(f.RegKey->Count(), 4);
    // Root handles written in decimal above the signed range are taken modulo 2^32.
    EXPECT_EQ(uintptr_t(f.RegKey->Numbers(0)), 0x80000002u);
    EXPECT_EQ(uintptr_t(f.RegKey->Numbers(1)), 0x80000003u);
    EXPECT_EQ(uintptr_t(f.RegKey->Numbers(2)), 0x80000002u);
    EXPECT_EQ(uintptr_t(f.RegKey->Numbers(3)), 0x80000001u);  // the default: HKEY_CURRENT_USER
    // 4294967295 is 2^32 - 1 and reads as -1, while 4294967296 needs 33 bits and so falls back to
    // the default.
    EXPECT_EQ(f.RegVal->Numbers(0), -1);
    EXPECT_EQ(f.RegVal->Numbers(1), 0);  // beyond 32 bits: default
    EXPECT_EQ(f.RegVal->Numbers(2), INT32_MIN);
    EXPECT_EQ(f.RegVal->Numbers(3), INT32_MAX);
    // Booleans: any non-zero integer is true, and they are stored as 0 or 1.
    ASSERT_EQ(f.FileLinkExt->Count(), 3);
    // AutoOverwrite lands in FileLinkExt's numbers and WarnMessage in FileLinkName's: 5 and -1
    // both become 1, while "x" is no integer and keeps the default false.
    EXPECT_EQ(f.FileLinkExt->Numbers(0), 1);
    EXPECT_EQ(f.FileLinkName->Numbers(0), 1);
    EXPECT_EQ(f.FileLinkExt->Numbers(1), 0);
    EXPECT_EQ(f.FileLinkName->Numbers(1), 0);
    // "0x0" is an integer zero and so false, while "kein" is no integer and leaves the default
    // true.
    EXPECT_FALSE(f.AskTargetDir);
    EXPECT_TRUE(f.AskLinkDir);
}

TEST_F(MaskReading, ListsWithTheirTextsAndNumbers) {
    // Entry 1 sets only a target and a size, and entry 2 has no size; all other values come from
    // defaults.
    Read("[FilesToCopy]\nCount=3\n"
         "OverwriteType0=2\nTargetPreffix0=1\nTarget0=bin\\%T%Editor.exe\nFileSize0=1000\n"
         "Target1=liesmich.txt\nFileSize1=24\n"
         "OverwriteType2=0\nTargetPreffix2=6\nTarget2=C:\\abs.dll\n"
         "[Links]\nCount=2\n"
         "Icon-Number0=3\nLNKFilePreffix0=10\nTargetPreffix0=0\nHotKey0=1234\nShowCommand0=3\n"
         "LNKFile0=Editor.lnk\nTarget0=bin\\Editor.exe\nWorkingDir0=%T%bin\nArguments0=/neu\n"
         "Description0=Der Editor\nIconFile0=%T%bin\\Editor.exe\n"
         "LNKFile1=%DD%Editor.lnk\n"
         "[Registry-Entries]\nCount=2\n"
         "RootKey0=2147483650\nType0=4\nValue-Int0=42\nKey0=\\Software\\Editor\nName0=Zahl\nValue-Str0=\n"
         "Name1=Text\nValue-Str1=%T%\n"
         "[FileExtLinks]\nCount=2\n"
         "AutoOverwrite0=1\nWarnMessage0=1\nCommandPreffix0=0\nIconFilePreffix0=0\nExtension0=.edt\n"
         "Name0=Editor-Datei\nCmdName0=open\nCmdDescr0=Öffnen\nCommand0=bin\\Editor.exe \"%1\"\nIconFile0=bin\\Editor.exe,1\n"
         "Extension1=.txt\n");
    TForm1& f = *form;
    // Files: texts keep their placeholders until the entry is acted on.
    ASSERT_EQ(f.FilesToCopySrc->Count(), 3);
    ASSERT_EQ(f.FilesToCopyTrg->Count(), 3);
    ASSERT_EQ(f.FilesToCopySize->size(), 3u);
    // No source key is given, so the source text is empty; its number is OverwriteType0.
    EXPECT_EQ(f.FilesToCopySrc->Strings(0), "");
    EXPECT_EQ(f.FilesToCopySrc->Numbers(0), 2);
    EXPECT_EQ(f.FilesToCopyTrg->Strings(0), "bin\\%T%Editor.exe");
    EXPECT_EQ(f.FilesToCopyTrg->Numbers(0), 1);
    EXPECT_EQ((*f.FilesToCopySize)[0], 1000);
    EXPECT_EQ(f.FilesToCopySrc->Numbers(1), 1);
    EXPECT_EQ(f.FilesToCopyTrg->Numbers(1), 0);
    EXPECT_EQ((*f.FilesToCopySize)[2], 0);
    EXPECT_EQ(f.FilesToCopyTrg->Strings(2), "C:\\abs.dll");
    EXPECT_EQ(f.FilesToCopyTrg->Numbers(2), 6);
    // The sizes 1000, 24 and a default 0 add up to 1024.
    EXPECT_EQ(f.TotalSize, 1024);
    // Shortcuts.
    ASSERT_EQ(f.LinkTargetTD->Count(), 2);
    // Each shortcut is spread across six lists at one index. The texts are LNKFile, Target,
    // WorkingDir, Arguments, Description and IconFile, and the lists also carry LNKFilePreffix,
    // TargetPreffix, HotKey, ShowCommand and Icon-Number as numbers.
    EXPECT_EQ(f.LinkTargetTD->Strings(0), "Editor.lnk");
    EXPECT_EQ(f.LinkTargetTD->Numbers(0), 10);
    EXPECT_EQ(f.LinkToNameTD->Strings(0), "bin\\Editor.exe");
    EXPECT_EQ(f.LinkToNameTD->Numbers(0), 0);
    EXPECT_EQ(f.LinkWorkDirHK->Strings(0), "%T%bin");
    EXPECT_EQ(f.LinkWorkDirHK->Numbers(0), 1234);
    EXPECT_EQ(f.LinkCommando->Strings(0), "/neu");
    EXPECT_EQ(f.LinkDescrSC->Strings(0), "Der Editor");
    EXPECT_EQ(f.LinkDescrSC->Numbers(0), 3);
    EXPECT_EQ(f.LinkIcon->Strings(0), "%T%bin\\Editor.exe");
    EXPECT_EQ(f.LinkIcon->Numbers(0), 3);
    // An entry of defaults only: shortcut prefixes 6, show command 5.
    EXPECT_EQ(f.LinkTargetTD->Strings(1), "%DD%Editor.lnk");
    EXPECT_EQ(f.LinkTargetTD->Numbers(1), 6);
    EXPECT_EQ(f.LinkToNameTD->Numbers(1), 6);
    EXPECT_EQ(f.LinkWorkDirHK->Numbers(1), 0);
    EXPECT_EQ(f.LinkDescrSC->Numbers(1), 5);
    EXPECT_EQ(f.LinkIcon->Numbers(1), 0);
    ASSERT_EQ(f.LinkCommando->Count(), 2);
    // Registry entries.
    ASSERT_EQ(f.RegKey->Count(), 2);
    // Key and RootKey share RegKey, Name and Type share RegName, and the string and integer values
    // share RegVal.
    EXPECT_EQ(f.RegKey->Strings(0), "\\Software\\Editor");
    EXPECT_EQ(uintptr_t(f.RegKey->Numbers(0)), 0x80000002u);
    EXPECT_EQ(f.RegName->Strings(0), "Zahl");
    EXPECT_EQ(f.RegName->Numbers(0), 4);
    EXPECT_EQ(f.RegVal->Numbers(0), 42);
    // Entry 1 has no Key or RootKey, so it gets "\Software" under the default root 0x80000001.
    EXPECT_EQ(f.RegKey->Strings(1), "\\Software");
    EXPECT_EQ(uintptr_t(f.RegKey->Numbers(1)), 0x80000001u);
    EXPECT_EQ(f.RegName->Strings(1), "Text");
    EXPECT_EQ(f.RegName->Numbers(1), 0);
    EXPECT_EQ(f.RegVal->Strings(1), "%T%");
    // File-type links.
    ASSERT_EQ(f.FileLinkExt->Count(), 2);
    EXPECT_EQ(f.FileLinkExt->Strings(0), ".edt");
    EXPECT_EQ(f.FileLinkName->Strings(0), "Editor-Datei");
    EXPECT_EQ(f.FileLinkCmdName->Strings(0), "open");
    EXPECT_EQ(f.FileLinkCmdDescr->Strings(0), "Öffnen");
    EXPECT_EQ(f.FileLinkCommand->Strings(0), "bin\\Editor.exe \"%1\"");
    EXPECT_EQ(f.FileLinkCommand->Numbers(0), 0);
    EXPECT_EQ(f.FileLinkIcon->Strings(0), "bin\\Editor.exe,1");
    EXPECT_EQ(f.FileLinkIcon->Numbers(0), 0);
    // With no IconFile, IconFilePreffix or CommandPreffix, entry 1 gets "filename.exe,0" and
    // prefixes of 6.
    EXPECT_EQ(f.FileLinkIcon->Strings(1), "filename.exe,0");
    EXPECT_EQ(f.FileLinkIcon->Numbers(1), 6);
    EXPECT_EQ(f.FileLinkCommand->Numbers(1), 6);
    EXPECT_EQ(f.FileLinkExt->Numbers(1), 0);
    EXPECT_EQ(f.FileLinkCmdName->Count(), 2);
    EXPECT_EQ(f.FileLinkCmdDescr->Count(), 2);
    // Reading the mask leaves the progress bar at 0.
    EXPECT_EQ(f.ProgressBar1->Position(), 0);
}

TEST_F(MaskReading, ASecondReadReplacesTheLists) {
    Read("[FilesToCopy]\nCount=2\nFileSize0=5\nFileSize1=6\n[Links]\nCount=1\n");
    // Entry count and sizes follow the second text only: TotalSize is 7, not 5 + 6 + 7, and the
    // [Links] entry of the first read is gone.
    Read("[FilesToCopy]\nCount=1\nFileSize0=7\n");
    EXPECT_EQ(form->FilesToCopySrc->Count(), 1);
    EXPECT_EQ(*form->FilesToCopySize, std::vector<int32_t>{7});
    EXPECT_EQ(form->TotalSize, 7);
    EXPECT_EQ(form->LinkTargetTD->Count(), 0);
}

TEST_F(MaskReading, ImpossibleCountsAreRefusedNegativeCountsAreEmpty) {
    Read("[FilesToCopy]\nCount=-3\nTarget0=a\n");
    // A negative Count gives an empty list, and Target0 is not read.
    EXPECT_EQ(form->FilesToCopySrc->Count(), 0);
    // Far more entries than the section has keys: a damaged mask, not a list of billions.
    try {
        // The section has two keys against a Count of two billion, so ReadMask throws a
        // platform::Exception whose message names the section.
        Read("[Links]\nCount=2000000000\nLNKFile0=a.lnk\n");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("[Links]"), std::string::npos) << e.what();
    }
    // As many entries as keys is fine (an entry may consist of defaults only).
    Read("[Registry-Entries]\nCount=2\nName1=x\n");
    // Here [Registry-Entries] has exactly two keys, Count and Name1, and a Count of two is
    // accepted.
    EXPECT_EQ(form->RegKey->Count(), 2);
}

TEST_F(MaskReading, SumOfSizesIsThirtyTwoBit) {
    Read("[FilesToCopy]\nCount=2\nFileSize0=2147483647\nFileSize1=2\n");
    // 2147483647 + 2 wraps past INT32_MAX to -2147483647, which is INT32_MIN + 1.
    EXPECT_EQ(form->TotalSize, INT32_MIN + 1);
}

TEST_F(MaskReading, AClosingWindowStopsTheReading) {
    // WillClose is set before reading, so ReadMask throws EStopRun with status 1 instead of
    // returning.
    form->WillClose = true;
    // The mask is set up by hand here, bypassing Read, so no DoSleep line is added.
    form->Mask = std::make_unique<platform::TMemIniFile>();
    form->Mask->SetText("[General]\nName=X\n");
    try {
        form->ReadMask();
        FAIL() << "no stop";
    } catch (const qel::EStopRun& stop) {
        EXPECT_EQ(stop.status, 1);
    }
    // Stopped at the first step: nothing of the mask was taken over.
    EXPECT_EQ(form->RealPackageName, "");
    // The first step's line was already written when the stop came, yet not even the Name in
    // [General] was taken over.
    EXPECT_EQ(form->Memo1->Lines().Count(), 1);
}

TEST_F(MaskReading, ManyEntriesAreReadInFull) {
    std::string text = "[FilesToCopy]\nCount=20000\n";
    for (int i = 0; i < 20000; ++i)
        text += "Target" + std::to_string(i) + "=f" + std::to_string(i) + "\nFileSize" + std::to_string(i) + "=" +
                std::to_string(i) + "\n";
    Read(text);
    ASSERT_EQ(form->FilesToCopyTrg->Count(), 20000);
    EXPECT_EQ(form->FilesToCopyTrg->Strings(19999), "f19999");
    EXPECT_EQ((*form->FilesToCopySize)[12345], 12345);
    // The sizes 0 to 19999 add up to 19999 × 20000 / 2 = 199990000, which fits in 32 bits.
    EXPECT_EQ(form->TotalSize, int32_t(19999LL * 20000 / 2));
}
