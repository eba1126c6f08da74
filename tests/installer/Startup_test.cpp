// The installer's start: package names from file names and switch values, the main window's first
// tick (HideDrive, the exit status), the step announcement with pause and cancel, the online help
// (installed pages found, else the packed set written and opened), and AutoUpdate starting the
// installer through the shell.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "family/PackageInfo.h"
#include "installer/InstallerWindow.h"
#include "manager/ManagerWindow.h"
#include "platform/Application.h"
#include "platform/CmdLine.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "tools/ExtMsg.h"
#include "tools/MultiLang.h"
#include "tools/QELTools.h"
#include "tools/QELTools_RWReg.h"
#include "ui/console/ConsoleFrontEnd.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

TEST(PackageName, DerivedFromTheFileName) {
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {
        {"C:\\Downloads\\Editor.pak.exe", "Editor"},
        {"Editor_Update.pak.exe", "Editor"},
        {"Editor_pak.exe", "Editor_pak"},  // the second removal finds no dot
        {"\\\\server\\share\\Tools.PAK.EXE", "Tools"},
        {"editor_update.pak.exe", "editor"},  // Windows names ignore the case
        {"Mein Programm.pak.exe", "Mein Programm"},
        {"Grafik.v2.pak.exe", "Grafik.v2"},
        {"Über.pak.exe", "Über"},
        {"/home/user/Editor.pak.exe", "Editor"},  // a host path
        {"Editor", "Editor"},
        {"", ""},
        {"C:\\Folder.With.Dots\\Setup", "Setup"},
        {"PackedQELUpdate.exe", "PackedQELUpdate"},  // a file: the extension goes first
        {"X.pak.exe.pak.exe", "X"},
    };
    for (const Case& c : cases) EXPECT_EQ(PackageNameFromFileName(c.file), c.name) << c.file;
}

TEST(PackageName, NormalisedSwitchValues) {
    EXPECT_EQ(NormalizePackageName("Editor"), "Editor");
    EXPECT_EQ(NormalizePackageName("Editor.pak.exe"), "Editor");
    EXPECT_EQ(NormalizePackageName("Editor_pak.exe"), "Editor");
    EXPECT_EQ(NormalizePackageName("Editor_Update"), "Editor");
    EXPECT_EQ(NormalizePackageName("Editor_Update.pak.exe"), "Editor");
    EXPECT_EQ(NormalizePackageName("Editor_UPDATE_pak.exe"), "Editor");
    EXPECT_EQ(NormalizePackageName("PackedQELUpdate.exe"), "CommonQELTools");
    EXPECT_EQ(NormalizePackageName("packedqelinstprogram.EXE"), "CommonQELTools");
    EXPECT_EQ(NormalizePackageName("CommonQELTools"), "CommonQELTools");
    // Each ending goes once, in its order.
    EXPECT_EQ(NormalizePackageName("A_Update_Update"), "A_Update");
    EXPECT_EQ(NormalizePackageName("A.pak.exe_Update"), "A.pak.exe");
    EXPECT_EQ(NormalizePackageName(".pak.exe"), "");
    EXPECT_EQ(NormalizePackageName("_Update"), "");
    EXPECT_EQ(NormalizePackageName("pak.exe"), "pak.exe");
}

// The installer's windows in a scratch prefix, with a main window of the test's own (so closing
// TForm1 never ends the test program's loop).
class Startup : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        qeltest::ScratchPrefix::SetUp();
        platform::EnsurePrefix();
        static TForm* mainWindow = new TForm(nullptr);  // lives as long as the program
        (void)mainWindow;
        form1 = new TForm1(nullptr);
        form8 = new TForm8(nullptr);
        form1->Timer1->SetEnabled(false);  // the tests run the first tick themselves
    }
    void TearDown() override {
        SetScriptedAnswer(nullptr);
        delete form8;
        delete form1;
        platform::SetCommandLineArgs({});
        unsetenv("QEL_OPEN");
        qeltest::ScratchPrefix::TearDown();
    }
    void Args(std::vector<std::string> args) {
        args.insert(args.begin(), "C:\\Programme\\QEL Installer\\QELInstaller.exe");
        platform::SetCommandLineArgs(args);
    }
    void Answer(std::string box) {
        SetScriptedAnswer([this, box](TForm* f, const std::string&) -> std::optional<std::string> {
            (f->IsMessageBox() ? boxes : forms).push_back(f->IsMessageBox() ? f->BoxText() : f->Caption());
            return f->IsMessageBox() ? box : "cancel";
        });
    }
    std::string Host(const std::string& win) { return platform::ToHostPath(win); }

    TForm1* form1 = nullptr;
    TForm8* form8 = nullptr;
    std::vector<std::string> boxes, forms;
};

TEST_F(Startup, MainWindowLayout) {
    EXPECT_EQ(form1->Caption(), "QEL Installer");
    EXPECT_EQ(form1->ClientWidth(), 542);
    EXPECT_EQ(form1->ClientHeight(), 165);
    EXPECT_EQ(form1->Label1->Caption(), "Die Installation wird vorbereitet...");
    EXPECT_EQ(form1->SpeedButton1->Caption(), "Abbrechen");
    EXPECT_EQ(form1->SpeedButton2->Caption(), "Pause");
    EXPECT_EQ(form1->SpeedButton3->Caption(), "Hilfe");
    EXPECT_EQ(form1->Timer1->Interval(), 100u);
    EXPECT_TRUE(form1->Memo1->ReadOnly);
    EXPECT_FALSE(form1->Memo1->WordWrap);
    EXPECT_FALSE(form1->WillClose);
    EXPECT_FALSE(SkinEnabled());
    // The lists exist from creation on.
    ASSERT_NE(form1->FileLinkIcon, nullptr);
    ASSERT_NE(form1->FilesToCopySize, nullptr);
    form1->RegVal->AddNumber("x", 7);
    EXPECT_EQ(form1->RegVal->Numbers(0), 7);
}

TEST_F(Startup, FirstTickReadsHideDriveAndEndsWithoutTheManager) {
    Args({"/DontShowAPWindow", "/hd:cde"});
    Answer("OK");
    form1->Timer1Timer(nullptr);
    EXPECT_EQ(form1->Timer1, nullptr);  // the tick runs once
    EXPECT_EQ(HideDrive, "CDE");
    EXPECT_EQ(form1->ExitStatus, 0);
    EXPECT_TRUE(form1->RunEnded);
    EXPECT_TRUE(form1->WillClose);
    EXPECT_TRUE(forms.empty());  // the manager window was not shown
    EXPECT_TRUE(boxes.empty());
    // The caption carries the program's version (the path here names no file: no version).
    EXPECT_EQ(form1->Caption().rfind("QEL Installer", 0), 0u);
}

TEST_F(Startup, FirstTickWithoutValueKeepsTheDefaultDrivesAndShowsTheManager) {
    Args({"/hd"});
    Answer("OK");
    form1->Timer1Timer(nullptr);
    EXPECT_EQ(HideDrive, "AB");
    ASSERT_EQ(forms.size(), 1u);  // the manager, modally
    EXPECT_EQ(forms[0], form8->Caption());
    EXPECT_EQ(form1->ExitStatus, 0);
}

TEST_F(Startup, MissingPackageGivesTheBoxUnlessApnfAndStatusTwo) {
    Args({"Z:\\nirgends\\Editor.pak.exe"});
    Answer("OK");
    form1->Timer1Timer(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "Die übergebene Datei Z:\\nirgends\\Editor.pak.exe konnte nicht gefunden werden.\r\n"
              "Doppelklicken Sie auf ein Install-Package, um dieses zu installieren. Diese haben überlicherweise die "
              "Dateiform <Dateiname>.pak.exe. Wählen Sie anschließend \"Ja\".");
    EXPECT_EQ(form1->ExitStatus, 2);
    EXPECT_TRUE(form1->WillClose);
}

TEST_F(Startup, MissingPackageWithApnfIsSilent) {
    Args({"Z:\\nirgends\\Editor.pak.exe", "/apnf"});
    Answer("OK");
    form1->Timer1Timer(nullptr);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form1->ExitStatus, 2);
    EXPECT_TRUE(form1->WillClose);
}

TEST_F(Startup, UpdateSearchRecordsTheInstallerAndHandsOverToTheManager) {
    // The installer's own path as the registry gets it: the long form of an existing file.
    ASSERT_TRUE(platform::ForceDirectories("C:\\Programme\\QEL Installer"));
    qeltest::WriteFile(Host("C:\\Programme\\QEL Installer\\QELInstaller.exe"), "x");
    Args({"/Update:Editor_Update.pak.exe"});
    Answer("OK");
    form1->Timer1Timer(nullptr);
    EXPECT_EQ(form1->PackageName, "Editor");
    // The manager's automatic update: Editor is not installed.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Das Programm Editor scheint nicht installiert zu sein und kann deshalb nicht upgedatet werden.");
    EXPECT_EQ(form1->ExitStatus, 2);  // the manager's update ended on the error box
    TRWReg reg(platform::HKEY_LOCAL_MACHINE, "\\Software\\QEL");
    EXPECT_EQ(reg.R2("InstallerFileName", std::string("-")), "C:\\Programme\\QEL Installer\\QELInstaller.exe");
}

TEST_F(Startup, UpdateWithoutNameEndsWithStatusTwo) {
    Args({"/Update:"});
    Answer("OK");
    form1->Timer1Timer(nullptr);
    EXPECT_TRUE(forms.empty());
    EXPECT_EQ(form1->ExitStatus, 2);
}

TEST_F(Startup, AnnouncementWaitsWhilePausedAndStopsWhenClosing) {
    form1->DoSleep = false;
    form1->Announce("Das Package öffnen");
    form1->Announce("");  // no text: no line
    ASSERT_EQ(form1->Memo1->Lines().Count(), 1);
    EXPECT_EQ(form1->Memo1->Lines()[0], "Das Package öffnen");

    // Paused: the step waits until "Weiter" is pressed (here by a timer of the loop).
    form1->SpeedButton2->Click();
    EXPECT_TRUE(form1->Pause);
    EXPECT_EQ(form1->SpeedButton2->Caption(), "Weiter");
    auto start = std::chrono::steady_clock::now();
    platform::HWND h = platform::AllocateHWnd([&](uint32_t msg, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
        if (msg == platform::WM_TIMER) form1->SpeedButton2->Click();
        return 0;
    });
    platform::SetTimer(h, 1, 150);
    form1->Announce("Die Hauptdaten einlesen");
    platform::DeallocateHWnd(h);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_FALSE(form1->Pause);
    EXPECT_EQ(form1->SpeedButton2->Caption(), "Pause");
    EXPECT_EQ(form1->Memo1->Lines().Count(), 2);

    // The per-item check sets the progress bar.
    form1->ItemCheck(1, 3, 0);
    EXPECT_EQ(form1->ProgressBar1->Position(), 33);
    form1->ItemCheck(3, 3, 0);
    EXPECT_EQ(form1->ProgressBar1->Position(), 100);

    // With the sleep on, a step takes its time.
    form1->DoSleep = true;
    start = std::chrono::steady_clock::now();
    form1->Announce("Die Maske einlesen", 60);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));

    // A closing window ends the run at the next step.
    form1->WillClose = true;
    EXPECT_THROW(form1->Announce("Die Maske temporär speichern"), EStopRun);
    EXPECT_THROW(form1->ItemCheck(1, 2, 0), EStopRun);
}

TEST_F(Startup, ItemLoopsWithoutPausesStillSeeTheButtonsAndKeepTheLogBounded) {
    form1->DoSleep = false;
    // A button pressed while a loop of many quick items runs (here by a timer of the loop) is
    // seen within a few milliseconds, although not every item looks at the messages.
    platform::HWND h = platform::AllocateHWnd([&](uint32_t msg, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
        if (msg == platform::WM_TIMER) form1->WillClose = true;
        return 0;
    });
    platform::SetTimer(h, 1, 30);
    const auto start = std::chrono::steady_clock::now();
    long items = 0;
    EXPECT_THROW(
        {
            while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
                form1->ItemCheck(0, 0, 10);
                ++items;
            }
        },
        EStopRun);
    platform::DeallocateHWnd(h);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_GT(items, 0);

    // The step log keeps its last lines only.
    for (int i = 0; i < TForm1::StepLogLines + 50; ++i) form1->AddStepLine("Zeile " + std::to_string(i));
    const auto& lines = form1->Memo1->Lines();
    EXPECT_LE(lines.Count(), TForm1::StepLogLines);
    EXPECT_GE(lines.Count(), TForm1::StepLogLines * 9 / 10);
    EXPECT_EQ(lines[lines.Count() - 1], "Zeile " + std::to_string(TForm1::StepLogLines + 49));
    EXPECT_EQ(lines[lines.Count() - 2], "Zeile " + std::to_string(TForm1::StepLogLines + 48));
}

TEST_F(Startup, CancelAsksAndStaysPausedOnNo) {
    Answer("Nein");
    form1->SpeedButton1->Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Soll die Installation wirklich abgebrochen werden?");
    EXPECT_TRUE(form1->Pause);
    EXPECT_FALSE(form1->WillClose);
    EXPECT_EQ(form1->SpeedButton2->Caption(), "Weiter");
    form1->SpeedButton2->Click();  // resumes
    EXPECT_FALSE(form1->Pause);

    Answer("Ja");
    form1->SpeedButton1->Click();
    EXPECT_FALSE(form1->Pause);
    EXPECT_TRUE(form1->WillClose);
    EXPECT_EQ(form1->ExitStatus, 1);
}

// ---- file searches ---------------------------------------------------------------------------

TEST_F(Startup, SearchTheFileLooksInTheUsualFoldersAndAsksWithoutIt) {
    Args({"/DontShowAPWindow"});
    form1->pd = new TParamDismantler(form1, false);
    ASSERT_TRUE(platform::ForceDirectories("C:\\Ziel"));
    qeltest::WriteFile(Host("C:\\Windows\\beide.dll"), "w");
    qeltest::WriteFile(Host("C:\\Ziel\\beide.dll"), "z");
    qeltest::WriteFile(Host("C:\\Windows\\System32\\sys.dll"), "s");
    form1->TargetDir = "C:\\Ziel";
    Answer("Nein");

    std::string name = "C:\\Windows\\beide.dll";  // exists as it stands
    EXPECT_FALSE(form1->SearchTheFile(name, "", false));
    EXPECT_EQ(name, "C:\\Windows\\beide.dll");
    name = "beide.dll";  // the target folder comes first
    EXPECT_FALSE(form1->SearchTheFile(name, "", false));
    EXPECT_EQ(name, "C:\\Ziel\\beide.dll");
    name = "sys.dll";
    EXPECT_FALSE(form1->SearchTheFile(name, "", false));
    EXPECT_EQ(name, "C:\\Windows\\System32\\sys.dll");
    EXPECT_TRUE(boxes.empty());

    // Not found: without asking the name is emptied and the run goes on.
    name = "fehlt.dll";
    EXPECT_FALSE(form1->SearchTheFile(name, " Ohne sie startet der Editor nicht.", true));
    EXPECT_EQ(name, "");
    EXPECT_TRUE(boxes.empty());
    // The question names the file; Nein stops, Ja goes on.
    name = "fehlt.dll";
    EXPECT_TRUE(form1->SearchTheFile(name, " Ohne sie startet der Editor nicht.", false));
    EXPECT_EQ(name, "");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Die Datei fehlt.dll kann nicht gefunden werden. Ohne sie startet der Editor nicht.\r\n"
                        "Trotzdem fortfahren?");
    Answer("Ja");
    name = "fehlt.dll";
    EXPECT_FALSE(form1->SearchTheFile(name, "", false));
    EXPECT_EQ(boxes.size(), 2u);
    // Boxes suppressed by the mask: the run goes on.
    form1->ShowErrors = false;
    name = "fehlt.dll";
    EXPECT_FALSE(form1->SearchTheFile(name, "", false));
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(Startup, SearchTheFilePreAnswers) {
    Answer("Ja");
    Args({"/nfnf"});
    form1->pd = new TParamDismantler(form1, false);
    std::string name = "fehlt.dll";
    EXPECT_TRUE(form1->SearchTheFile(name, "", false));
    Args({"/yfnf"});
    form1->pd->SetParams("");
    name = "fehlt.dll";
    EXPECT_FALSE(form1->SearchTheFile(name, "", false));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Startup, SearchFileWalksTheTreeDepthFirstAndEndsLinkLoops) {
    for (const char* d : {"C:\\Baum\\a\\b", "C:\\Baum\\c", "C:\\Baum\\.versteckt"})
        ASSERT_TRUE(platform::ForceDirectories(d));
    qeltest::WriteFile(Host("C:\\Baum\\c\\Ziel.lnk"), "");
    qeltest::WriteFile(Host("C:\\Baum\\a\\b\\Ziel.lnk"), "");
    qeltest::WriteFile(Host("C:\\Baum\\.versteckt\\Nur.lnk"), "");
    EXPECT_EQ(form1->SearchFile("C:\\Baum\\", "Ziel.lnk"), "C:\\Baum\\a\\b\\");
    EXPECT_EQ(form1->SearchFile("C:\\Baum\\c\\", "Ziel.lnk"), "C:\\Baum\\c\\");
    EXPECT_EQ(form1->SearchFile("C:\\Baum\\", "Nur.lnk"), "");  // names beginning with "." are skipped
    EXPECT_EQ(form1->SearchFile("C:\\Nirgends\\", "Ziel.lnk"), "");

    // A link back up the tree is searched once.
    fs::create_directory_symlink(Host("C:\\Baum"), Host("C:\\Baum\\a\\zurueck"));
    EXPECT_EQ(form1->SearchFile("C:\\Baum\\", "Fehlt.lnk"), "");

    // A closing main window ends the search.
    form1->WillClose = true;
    EXPECT_EQ(form1->SearchFile("C:\\Baum\\", "Ziel.lnk"), "");
    EXPECT_EQ(form1->SearchFile("C:\\Baum\\c\\", "Ziel.lnk"), "C:\\Baum\\c\\");  // found before any descent
}

// ---- online help -----------------------------------------------------------------------------

class Help : public Startup {
protected:
    void SetUp() override {
        Startup::SetUp();
        record = tmp + "/opened.txt";
        std::string script = tmp + "/opener.sh";
        qeltest::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
        chmod(script.c_str(), 0755);
        setenv("QEL_OPEN", script.c_str(), 1);
        setenv("DISPLAY", ":99", 1);
        ASSERT_TRUE(platform::ForceDirectories("C:\\Programme\\QEL Installer"));
        Args({});
    }
    // What the opener was asked to open, waiting for it to run.
    std::string Opened(size_t lines) {
        for (int i = 0; i < 200; ++i) {
            std::string s = qeltest::Exists(record) ? qeltest::ReadFile(record) : "";
            if (size_t(std::count(s.begin(), s.end(), '\n')) >= lines) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return qeltest::Exists(record) ? qeltest::ReadFile(record) : "";
    }
    std::string record;
};

const char* const HelpFiles[] = {"Available Packages.gif", "Background.gif", "QELInstaller.htm",
                                 "QELInstaller_History.htm", "QELInstaller_Main.htm", "QELInstaller_Top.htm",
                                 "PackageHeader.gif", "ShowVersionInfo.bmp", "Stylesheets.css",
                                 "UpdateQuestion.gif"};

TEST_F(Help, WithoutInstalledPagesThePackedSetIsWrittenAndOpened) {
    ASSERT_EQ(PackedHelpFileCount, 10);
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(PackedHelpFiles[i].Name, HelpFiles[i]);

    Answer("OK");
    form1->SpeedButton3->Click();  // the main window's "Hilfe"
    EXPECT_TRUE(boxes.empty());
    std::string temp = Host("C:\\Windows\\Temp");
    for (const char* name : HelpFiles)
        EXPECT_EQ(qeltest::ReadFile(temp + "/" + name), qeltest::ReadFile(qeltest::SourceDir() + "/data/help/" + name))
            << name;
    EXPECT_EQ(Opened(1), temp + "/QELInstaller.htm\n");
    EXPECT_EQ(form8->LastHelpPage, "C:\\Windows\\Temp\\QELInstaller.htm");

    // The start page is the fixed frameset.
    std::string start = qeltest::ReadFile(temp + "/QELInstaller.htm");
    EXPECT_NE(start.find("<frameset rows=\"138,528\">"), std::string::npos);
    EXPECT_NE(start.find("name=\"Contents\" src=\"QELInstaller_Top.htm\" scrolling=\"no\" noresize"), std::string::npos);
    EXPECT_NE(start.find("name=\"MainPage\" src=\"QELInstaller_Main.htm\""), std::string::npos);

    // Every press writes the set again: a damaged copy does not stay.
    qeltest::WriteFile(temp + "/Stylesheets.css", "kaputt");
    fs::remove(temp + "/Background.gif");
    form8->SpeedButton8->Click();  // the manager's "Hilfe"
    EXPECT_EQ(qeltest::ReadFile(temp + "/Stylesheets.css"), qeltest::ReadFile(qeltest::SourceDir() + "/data/help/Stylesheets.css"));
    EXPECT_TRUE(qeltest::Exists(temp + "/Background.gif"));
    EXPECT_EQ(Opened(2), temp + "/QELInstaller.htm\n" + temp + "/QELInstaller.htm\n");
}

TEST_F(Help, InstalledPagesBesideTheProgramAreOpenedWithoutUnpacking) {
    ASSERT_TRUE(platform::ForceDirectories("C:\\Programme\\QEL Installer\\Hilfe"));
    qeltest::WriteFile(Host("C:\\Programme\\QEL Installer\\Hilfe\\QELInstaller.htm"), "<html></html>");
    // A "Help" folder comes before "Hilfe", but it holds no start page here.
    ASSERT_TRUE(platform::ForceDirectories("C:\\Programme\\QEL Installer\\Help"));
    Answer("OK");
    form8->ShowHelp();
    EXPECT_EQ(Opened(1), Host("C:\\Programme\\QEL Installer\\Hilfe\\QELInstaller.htm") + "\n");
    EXPECT_FALSE(qeltest::Exists(Host("C:\\Windows\\Temp\\QELInstaller.htm")));
    EXPECT_FALSE(qeltest::Exists(Host("C:\\Windows\\Temp\\Stylesheets.css")));

    // A page directly beside the program comes first.
    qeltest::WriteFile(Host("C:\\Programme\\QEL Installer\\QELInstaller.htm"), "<html></html>");
    form8->ShowHelp();
    EXPECT_EQ(form8->LastHelpPage, "C:\\Programme\\QEL Installer\\QELInstaller.htm");
}

TEST_F(Help, ATemporaryFolderThatCannotBeWrittenGivesTheErrorBoxAndOpensNothing) {
    // A file where the temporary folder should be.
    fs::remove_all(Host("C:\\Windows\\Temp"));
    qeltest::WriteFile(Host("C:\\Windows\\Temp"), "");
    Answer("OK");
    form8->ShowHelp();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Die Online-Hilfe konnte nicht dekomprimiert werden. Sie kann allerdings auch online "
                             "unter der Webpage ",
                             0),
              0u);
    EXPECT_EQ(form8->LastHelpPage, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(qeltest::Exists(record));
}

// ---- AutoUpdate --------------------------------------------------------------------------------

TEST_F(Help, AutoUpdateStartsTheRecordedInstallerWithTheUpdateSwitch) {
    // A stand-in installer that records its arguments, one per line.
    std::string args = tmp + "/args.txt";
    ASSERT_TRUE(platform::ForceDirectories("C:\\Inst"));
    std::string installer = Host("C:\\Inst\\QELInstaller.exe");
    qeltest::WriteFile(installer, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args + "'\n");
    chmod(installer.c_str(), 0755);
    TRWReg(platform::HKEY_LOCAL_MACHINE, "\\Software\\QEL").W("InstallerFileName", "C:\\Inst\\QELInstaller.exe");

    EXPECT_TRUE(AutoUpdate("C:\\Program Files\\Mein Editor\\Mein Editor.exe"));
    std::string seenArgs;
    for (int i = 0; i < 200 && seenArgs.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (qeltest::Exists(args)) seenArgs = qeltest::ReadFile(args);
    }
    // The name with its blank arrives as one switch value.
    EXPECT_EQ(seenArgs, "/Update:Mein Editor.pak.exe\n/ForceComplSearch\n");

    // An installer that cannot be started: text 15065.
    qeltest::WriteFile(installer, "kein Programm");
    try {
        AutoUpdate("Editor.exe");
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message, ml().GetString(15065));
    }
}

}  // namespace
