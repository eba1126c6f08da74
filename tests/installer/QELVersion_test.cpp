// The shared-library check of the install run: the question and its pre-answers, the update
// process started from the program's own path and waited for, the check repeated afterwards, and
// the failures to start it; in the program (a stand-in script as "own program") and end to end.
#include <sys/stat.h>

#include <filesystem>

#include "installer/InstallerWindow.h"
#include "platform/CmdLine.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "support/TestSupport.h"
#include "ui/console/ConsoleFrontEnd.h"

namespace fs = std::filesystem;

namespace {

using namespace qel;

class QELVersionCheck : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::EnsurePrefix();
        bpl = root + "/drive_c/Windows/System32/CommonQELTools.bpl";
        fs::remove(bpl);  // no library found: version unknown
        argsFile = tmp + "/args.txt";
    }
    void TearDown() override {
        SetScriptedAnswer(nullptr);
        Drop();
        ScratchPrefix::TearDown();
    }

    void Drop() {
        delete form;
        form = nullptr;
    }

    // A stand-in for the installer: records its arguments; when `installs`, it puts the library in
    // place, as a successful update would.
    std::string FakeInstaller(bool installs) {
        const std::string script = tmp + "/fake-installer";
        std::string text = "#!/bin/sh\necho \"$@\" >> '" + argsFile + "'\n";
        if (installs) text += "ln -sf '" + qeltest::BinDir() + "/libCommonQELTools.so' '" + bpl + "'\n";
        qeltest::WriteFile(script, text);
        chmod(script.c_str(), 0755);
        return platform::ExpandWinPath(script);
    }

    // The main window with its command line parsed, the own program being `self`.
    void MakeForm(const std::string& self, std::vector<std::string> switches = {}) {
        switches.insert(switches.begin(), self);
        platform::SetCommandLineArgs(switches);
        form = new TForm1(nullptr);
        delete form->Timer1;  // no first tick: the test drives the window
        form->Timer1 = nullptr;
        form->AutoClose = false;
        form->pd = new TParamDismantler(form, true);
        form->pd->SetCmdSw(true);
        form->pd->SetSpInCm(scIgnore);
        form->pd->Unlock();
        form->ExpectedQELVersion = "5.0.0.0";
    }

    // Answers the boxes in turn and keeps their texts.
    void Answer(std::vector<std::string> answers) {
        SetScriptedAnswer([this, answers](TForm*, const std::string& subject) -> std::optional<std::string> {
            boxes.push_back(subject);
            if (boxes.size() > answers.size()) return std::string("Abbrechen");
            return answers[boxes.size() - 1];
        });
    }

    TForm1* form = nullptr;
    std::string bpl, argsFile;
    std::vector<std::string> boxes;
};

TEST_F(QELVersionCheck, AnUpdateProcessRunsAndTheCheckIsRepeated) {
    MakeForm(FakeInstaller(true));
    Answer({"Ja"});
    const std::string activity = form->Label1->Caption();
    EXPECT_FALSE(form->CheckForCorrectQELVersion(true));
    ASSERT_EQ(boxes.size(), 1u);  // the library now found is new enough: no second question
    EXPECT_EQ(boxes[0],
              "QEL-Komponenten Update erforderlich Dieses Package benötigt die QEL-Komponenten in der Version 5.0.0.0 "
              "oder höher, um korrekt funktionieren zu können. Momentan ist allerdings lediglich die Version 1.3.0.12 "
              "oder kleiner installiert. Es wird dringend empfohlen, die QEL Komponenten nun upzudaten.\n"
              "Soll das Update nun durchgeführt werden?");
    EXPECT_EQ(qeltest::ReadFile(argsFile), "/NoVCLCheck /Update:CommonQELTools\n");
    EXPECT_EQ(form->Label1->Caption(), activity);
    EXPECT_TRUE(form->Visible());
}

TEST_F(QELVersionCheck, StillTooOldAfterTheUpdateAsksAgain) {
    MakeForm(FakeInstaller(false));
    Answer({"Ja", "Nein"});
    EXPECT_FALSE(form->CheckForCorrectQELVersion(true));  // "Nein": the run goes on
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(qeltest::ReadFile(argsFile), "/NoVCLCheck /Update:CommonQELTools\n");

    boxes.clear();
    Answer({"Abbrechen"});
    EXPECT_TRUE(form->CheckForCorrectQELVersion(true));
    EXPECT_EQ(form->QELStopStatus, 1);
}

TEST_F(QELVersionCheck, AnUpdateThatCannotBeStartedStopsWithAFailure) {
    MakeForm("Z:\\no\\such\\QELInstaller");
    Answer({"Ja", "OK"});
    EXPECT_TRUE(form->CheckForCorrectQELVersion(true));
    EXPECT_EQ(form->QELStopStatus, 2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Fehler Das QEL-Komponenten-Update konnte nicht gestartet werden. Updaten Sie die Komponenten "
                        "manuell, indem Sie den Installer starten und damit das Internet, das Netzwerk oder den "
                        "lokalen Rechner durchsuchen lassen.");
    EXPECT_TRUE(form->Visible());
}

TEST_F(QELVersionCheck, SwitchesAnswerWithoutAsking) {
    // you: no question, the update runs at once; aou1 hides the failure box.
    MakeForm("Z:\\no\\such\\QELInstaller", {"/you", "/aou1"});
    Answer({});
    EXPECT_TRUE(form->CheckForCorrectQELVersion(true));
    EXPECT_EQ(form->QELStopStatus, 2);
    EXPECT_TRUE(boxes.empty());
    Drop();

    MakeForm(FakeInstaller(true), {"/you"});
    EXPECT_FALSE(form->CheckForCorrectQELVersion(true));
    EXPECT_TRUE(boxes.empty());
    Drop();
    fs::remove(bpl);

    MakeForm("Z:\\unused", {"/nou"});
    EXPECT_FALSE(form->CheckForCorrectQELVersion(true));
    Drop();
    MakeForm("Z:\\unused", {"/cou"});
    EXPECT_TRUE(form->CheckForCorrectQELVersion(true));
    EXPECT_EQ(form->QELStopStatus, 1);
    Drop();

    // The switch overrides the mask's version, also for the rest of the run.
    fs::create_symlink(qeltest::BinDir() + "/libCommonQELTools.so", bpl);
    MakeForm("Z:\\unused", {"/ExpectedQELVersion:1.0"});
    form->ExpectedQELVersion = "9.0";
    EXPECT_FALSE(form->CheckForCorrectQELVersion(true));
    EXPECT_EQ(form->ExpectedQELVersion, "1.0");
    EXPECT_TRUE(boxes.empty());
}

// End to end: the installed library is the built one (5.0.0.0).
class QELVersionRun : public qeltest::ScratchPrefix {};

TEST_F(QELVersionRun, ThePackagesExpectedVersionDecidesWhetherToAsk) {
    const std::string mask = tmp + "/Editor.ini";
    qeltest::WriteFile(tmp + "/a.txt", "A");
    qeltest::WriteFile(mask, "[General]\nTargetDir=C:\\Apps\\Editor\n[Extended]\nDoSleep=0\nExpected QELVersion=9.1\n"
                             "[FilesToCopy]\nCount=1\nTarget0=a.txt\nSource0=a.txt\n");
    const std::string pkg = tmp + "/Editor.pak.exe";
    ASSERT_EQ(qeltest::Run("qel", {"pack", mask, "-o", pkg}).status, 0);
    const std::string copied = root + "/drive_c/Apps/Editor/a.txt";

    // Unattended the question is declined with "Abbrechen": the run stops.
    auto r = qeltest::Run("QELInstaller", {pkg, "/TargetDir:C:\\Apps\\Editor"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("[QEL-Komponenten Update erforderlich] Dieses Package benötigt die QEL-Komponenten in der "
                         "Version 9.1 oder höher, um korrekt funktionieren zu können. Momentan ist allerdings lediglich "
                         "die Version 5 installiert."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("-> Abbrechen (unattended)"), std::string::npos) << r.err;
    EXPECT_FALSE(qeltest::Exists(copied));

    r = qeltest::Run("QELInstaller", {pkg, "/TargetDir:C:\\Apps\\Editor", "/cou"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(qeltest::Exists(copied));

    // nou goes on with the old library; a lower expected version on the command line asks nothing.
    r = qeltest::Run("QELInstaller", {pkg, "/TargetDir:C:\\Apps\\Editor", "/nou"});
    EXPECT_EQ(r.err.find("QEL-Komponenten"), std::string::npos) << r.err;
    EXPECT_EQ(qeltest::ReadFile(copied), "A");
    fs::remove(copied);
    r = qeltest::Run("QELInstaller", {pkg, "/TargetDir:C:\\Apps\\Editor", "/ExpectedQELVersion:5.0", "/AutoUpdate"});
    EXPECT_EQ(r.err.find("QEL-Komponenten"), std::string::npos) << r.err;
    EXPECT_EQ(qeltest::ReadFile(copied), "A");
}

}  // namespace
