// The Qt front-end plug-in under Qt's offscreen platform: the loader's choice, forms rendered with
// the model's geometry and captions (a model form, the installer's window and dialogs, the message
// window), a person's input reaching the model, ShowModal ended by a click while the loop waits
// through Qt, and timers, descriptors and hand-overs served meanwhile. Skipped when the plug-in
// was not built (Qt 6 absent).
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "installer/InstallerWindow.h"
#include "installer/TargetFolderDialog.h"
#include "installer/NewFolderDialog.h"
#include "installer/ShortcutFolderDialog.h"
#include "installer/FinalNoteWindow.h"
#include "installer/VersionDialog.h"
#include "platform/Application.h"
#include "platform/CmdLine.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "skin/Controls.h"
#include "support/TestSupport.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"
#include "ui/FrontEndLoader.h"
#include "ui/QtTestSupport.h"
#include "ui/console/ConsoleFrontEnd.h"

using namespace qel;
using namespace qeltest::qt;

namespace {


// ---- the loader's choice (each case in a fresh process: the choice is made once per process) ----

// 0: console kept; 1: Qt loaded; 3: neither (a wrong front-end).
int LoaderOutcome() {
    // LoadFrontEnd reports whether Qt was loaded, and the front-end actually in effect is checked
    // against that report, so a loader that says one thing and installs another yields 3 in either
    // branch.
    bool qt = LoadFrontEnd();
    if (qt) return &FrontEnd() != &ConsoleFrontEnd() ? 1 : 3;
    return &FrontEnd() == &ConsoleFrontEnd() ? 0 : 3;
}

// Each case runs in a child process that sets its own environment, asks the loader and ends with
// std::_Exit, so no destructors or exit handlers of the child disturb the parent.
TEST(QtFrontEndLoader, KeepsTheConsoleWithoutDisplayOrWhenQelUiSaysConsole) {
    // The threadsafe style makes gtest re-run the test binary for each death statement instead of
    // forking, so the child starts without the Qt state an earlier test left and the loader
    // chooses anew.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No display variables at all, though QEL_UI asks for qt: the child exits 0 only if the
    // console stays and the load note reads "no display", otherwise with 10 plus the outcome, so a
    // failing code shows which case happened.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            setenv("QEL_UI", "qt", 1);
            int r = LoaderOutcome();
            std::_Exit(r == 0 && FrontEndLoadNote() == "no display" ? 0 : 10 + r);
        },
        ::testing::ExitedWithCode(0), "");
    // Display and offscreen platform are present, but QEL_UI says console: outcome 0 means the
    // setting beat the available display.
    EXPECT_EXIT(
        {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("DISPLAY", ":0", 1);
            setenv("QEL_UI", "console", 1);
            std::_Exit(LoaderOutcome());
        },
        ::testing::ExitedWithCode(0), "");
}

// The third argument of EXPECT_EXIT matches the child's standard error, so passing needs exit code
// 0 (console kept) and a notice containing "Anzeige" printed before the exit.
TEST(QtFrontEndLoader, KeepsTheConsoleWhenTheDisplayCannotBeOpened) {
    // Without the plug-in there is nothing that could try the display, so the case has no meaning
    // and is skipped.
    if (!PluginBuilt()) GTEST_SKIP() << "libqel-qt.so was not built (Qt 6 Widgets absent)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A display that is named but not there: Qt would end the process; the plug-in notices first.
    EXPECT_EXIT(
        {
            setenv("DISPLAY", ":4711", 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            setenv("QEL_UI", "qt", 1);
            std::_Exit(LoaderOutcome());
        },
        ::testing::ExitedWithCode(0), "Anzeige");
}

// Runs the real installer as a separate process, so the loader's choice is made in a process of
// its own.
TEST(QtFrontEndLoader, KeepsTheConsoleWhenThePluginIsNotBesideTheLibrary) {
    // The installer and a copy of the library in a folder without the plug-in (the program takes the
    // library beside it): with a display its loader finds nothing to load and the console answers.
    std::string dir = qeltest::MakeTempDir();
    // Only these two files are copied, so the folder holds the program and its library but no
    // plug-in.
    for (const char* f : {"libCommonQELTools.so", "QELInstaller"})
        std::filesystem::copy_file(qeltest::BinDir() + "/" + f, dir + "/" + f);
    // QEL_ROOT points the prefix into the temporary folder, and the offscreen platform stands in
    // for the display the comment above speaks of.
    auto r = qeltest::Run(dir + "/QELInstaller", {"/nowhere/Missing.pak.exe"},
                          {"QEL_ROOT=" + dir + "/prefix", "QEL_UI=qt", "QT_QPA_PLATFORM=offscreen"});
    // The folder is removed before the checks, so it goes whatever they find.
    std::filesystem::remove_all(dir);
    // Status 2 is the installer's result for a package that cannot be found; the installer window
    // test expects the same value in ExitStatus.
    EXPECT_EQ(r.status, 2) << r.err;
    // "-> OK (unattended)" is the console front-end's record of answering the box by itself.
    EXPECT_NE(r.err.find("-> OK (unattended)"), std::string::npos) << r.err;
}

// Same missing package, but with every display and front-end variable set to an empty value, so
// the loader must keep the console.
TEST(QtFrontEndLoader, TheInstallerRunsWithTheConsoleWithoutDisplay) {
    // No display: the missing-package box goes to standard error and is answered there.
    std::string tmp = qeltest::MakeTempDir();
    // The variables are set to empty strings rather than removed; the installer has to treat an
    // empty value as absent.
    auto r = qeltest::Run("QELInstaller", {"/nowhere/Missing.pak.exe"},
                          {"QEL_ROOT=" + tmp + "/prefix", "QEL_UI=", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    std::filesystem::remove_all(tmp);
    EXPECT_EQ(r.status, 2) << r.err;
    // The box's text reaches standard error, so the console front-end rendered it.
    EXPECT_NE(r.err.find("Missing.pak.exe konnte nicht gefunden werden"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-> OK (unattended)"), std::string::npos) << r.err;
}

// ---- forms shown by the plug-in ------------------------------------------------------------------

void Pump() { platform::Application().ProcessMessages(); }

// Saves a picture of the window when QEL_QT_SHOTS names a folder (for looking at them).
void Shot(TForm* form, const std::string& name) {
    // Without QEL_QT_SHOTS nothing is written; with it, the picture lands in that folder as
    // name.png.
    if (const char* dir = std::getenv("QEL_QT_SHOTS")) Plugin().grab(form, (std::string(dir) + "/" + name + ".png").c_str());
}

// The plug-in is loaded once for the whole suite, because the loader's choice holds for the
// process; each test then checks that load.
class QtFrontEnd : public qeltest::ScratchPrefix {
protected:
    static void SetUpTestSuite() {
        // The result is stored, not asserted here, so that every test reports the failure with
        // FrontEndLoadNote in SetUp.
        loaded = Load();
        // The first form is the main form, whose closing ends the program's loop: one that stays.
        if (loaded) anchor = new TForm(nullptr);
    }
    // The skip comes before ScratchPrefix::SetUp, so nothing is prepared when the plug-in is
    // missing.
    void SetUp() override {
        if (!PluginBuilt()) GTEST_SKIP() << "libqel-qt.so was not built (Qt 6 Widgets absent)";
        ScratchPrefix::SetUp();
        // ASSERT ends the test on failure, so no form is created when Qt did not load.
        ASSERT_TRUE(loaded) << FrontEndLoadNote();
        // A load that returned true but left the console in place fails here.
        ASSERT_NE(&FrontEnd(), &ConsoleFrontEnd());
    }
    // Static inline members are defined in the class and shared by all tests of the suite.
    static inline bool loaded = false;
    // The anchor form is never deleted, so it stays the main form for the whole run and closing a
    // test's form never ends the program's loop.
    static inline TForm* anchor = nullptr;
};

// A form laid out like the installer's window, with one control of every other kind as well.
struct SampleForm : TForm {
    TLabel* Label1;
    TProgressBar* ProgressBar1;
    TMemo* Memo1;
    TSpeedButton *SpeedButton1, *SpeedButton2, *SpeedButton3;
    TCheckBox* CheckBox1;
    TRadioGroup* RadioGroup1;
    TComboBox* ComboBox1;
    TEdit* Edit1;
    TListView* ListView1;
    TGroupBox* GroupBox1;
    TLabel* Label2;  // inside GroupBox1
    TPanel* Panel1;
    TButton* Ok;
    TButton* Cancel;

    // Each control is owned by the form (this) but may sit in another parent, as Label2 does in
    // GroupBox1; an empty caption leaves the control's default caption untouched.
    template <class T>
    T* Add(TWinControl* parent, const char* name, int l, int t, int w, int h, const char* caption = "") {
        auto* c = new T(this);
        c->SetName(name);
        c->SetParent(parent);
        c->SetBounds(l, t, w, h);
        if (*caption) c->SetCaption(caption);
        return c;
    }
    // No owner, so each test deletes its SampleForm by leaving scope.
    SampleForm() : TForm(nullptr) {
        SetName("SampleForm");
        SetCaption("QEL Installer 5.0.0.0");
        BorderStyle = bsSingle;
        // The client size is checked later as "542x420" on the window widget.
        SetClientSize(542, 420);
        // The "&" before "v" is an accelerator mark; the label's widget must show the text without
        // it.
        Label1 = Add<TLabel>(this, "Label1", 8, 8, 526, 13, "Die Installation wird &vorbereitet...");
        ProgressBar1 = Add<TProgressBar>(this, "ProgressBar1", 8, 26, 526, 16);
        // The widget later shows range "0..200" and value "50", i.e. minimum, maximum and position
        // in that order.
        ProgressBar1->SetValues(0, 200, 50);
        Memo1 = Add<TMemo>(this, "Memo1", 8, 48, 526, 80);
        Memo1->Lines().Add("Erste Zeile");
        SpeedButton3 = Add<TSpeedButton>(this, "SpeedButton3", 8, 134, 90, 25, "Hilfe");
        SpeedButton2 = Add<TSpeedButton>(this, "SpeedButton2", 348, 134, 90, 25, "Pause");
        SpeedButton1 = Add<TSpeedButton>(this, "SpeedButton1", 444, 134, 90, 25, "Abbrechen");
        CheckBox1 = Add<TCheckBox>(this, "CheckBox1", 8, 170, 300, 17, "&Nur Registry");
        RadioGroup1 = Add<TRadioGroup>(this, "RadioGroup1", 8, 192, 250, 90, "Möglichkeiten");
        RadioGroup1->Items().Add("Aktualisieren");
        RadioGroup1->Items().Add("Suchen");
        RadioGroup1->Items().Add("Abbrechen");
        ComboBox1 = Add<TComboBox>(this, "ComboBox1", 270, 192, 150, 21);
        ComboBox1->Items().Add("Lokal");
        ComboBox1->Items().Add("FTP");
        // Index 1 selects "FTP"; the widget reports current "1".
        ComboBox1->SetItemIndex(1);
        Edit1 = Add<TEdit>(this, "Edit1", 270, 220, 150, 21, "QEL");
        ListView1 = Add<TListView>(this, "ListView1", 8, 290, 300, 90);
        ListView1->AddColumn("Name", 120);
        // The widths appear in the widget as "Name:120|Version:80".
        ListView1->AddColumn("Version", 80, taRightJustify);
        // Two rows, each with a caption and one sub-item, become "row" widgets whose cells are
        // read under the keys "0" and "1".
        for (auto [name, version] : {std::pair{"Editor", "1.0.0.0"}, {"Viewer", "2.1.0.3"}}) {
            TListItem* it = ListView1->AddItem();
            it->Caption = name;
            it->SubItems.Add(version);
        }
        GroupBox1 = Add<TGroupBox>(this, "GroupBox1", 320, 250, 210, 60, "Informationen");
        Label2 = Add<TLabel>(GroupBox1, "Label2", 10, 20, 100, 13, "Version:");
        Panel1 = Add<TPanel>(this, "Panel1", 320, 320, 100, 30, "Tafel");
        Ok = Add<TButton>(this, "Ok", 340, 390, 90, 25, "OK");
        // Its ModalResult ends ShowModal with mrOk, and as the default button it is clicked by
        // Return, as the modal test checks.
        Ok->ModalResult = mrOk;
        Ok->Default = true;
        Cancel = Add<TButton>(this, "Cancel", 440, 390, 90, 25, "Abbrechen");
        Cancel->ModalResult = mrCancel;
        // As the cancel button it is clicked by Escape, which ends ShowModal with mrCancel.
        Cancel->Cancel = true;
    }
};

// ---- rendering ---------------------------------------------------------------------------------

TEST_F(QtFrontEnd, ShowsEachControlAsItsWidgetWithTheModelsGeometryAndCaptions) {
    // Styles, a disabled button and a hidden panel are set before Show, so the first rendering
    // must already carry them.
    SampleForm f;
    f.Label1->SetFontStyle(fsBold);
    f.Label1->SetFontColor(clRed);
    f.SpeedButton3->SetEnabled(false);
    f.Panel1->SetVisible(false);
    f.Show();
    Shot(&f, "sample");
    // Describe gives a flat list with the window first and every widget after it, each with a
    // kind, a depth and properties read by key.
    auto ws = Describe(&f);
    ASSERT_FALSE(ws.empty());
    EXPECT_EQ(ws[0].kind, "window");
    EXPECT_EQ(ws[0]["title"], "QEL Installer 5.0.0.0");
    EXPECT_EQ(ws[0]["client"], "542x420");
    EXPECT_EQ(ws[0]["visible"], "1");
    // Show, not ShowModal, so the window is neither modal nor on top.
    EXPECT_EQ(ws[0]["modal"], "0");
    EXPECT_EQ(ws[0]["ontop"], "0");

    struct Expect {
        const char* name;
        const char* kind;
        const char* key;
        const char* value;
    };
    // The widget class each control kind maps to and the property that holds its caption; the
    // check box keeps its "&", only the label's text is stripped of it.
    for (const Expect& e : {Expect{"SpeedButton1", "QPushButton", "text", "Abbrechen"},
                            Expect{"SpeedButton2", "QPushButton", "text", "Pause"},
                            Expect{"SpeedButton3", "QPushButton", "text", "Hilfe"},
                            Expect{"CheckBox1", "QCheckBox", "text", "&Nur Registry"},
                            Expect{"RadioGroup1", "QGroupBox", "title", "Möglichkeiten"},
                            Expect{"GroupBox1", "QGroupBox", "title", "Informationen"},
                            Expect{"Edit1", "QLineEdit", "text", "QEL"},
                            Expect{"Memo1", "QPlainTextEdit", "text", "Erste Zeile"},
                            Expect{"ComboBox1", "QComboBox", "items", "Lokal|FTP"},
                            Expect{"ProgressBar1", "QProgressBar", "range", "0..200"},
                            Expect{"ListView1", "QTreeWidget", "columns", "Name:120|Version:80"},
                            Expect{"Panel1", "QFrame", "text", "Tafel"},
                            // The accelerator mark of a label is not shown.
                            Expect{"Label1", "QLabel", "text", "Die Installation wird vorbereitet..."}}) {
        // Widgets are found by the model control's name.
        const Widget* w = Find(ws, e.name);
        ASSERT_TRUE(w) << e.name;
        EXPECT_EQ(w->kind, e.kind) << e.name;
        EXPECT_EQ((*w)[e.key], e.value) << e.name;
    }
    // Geometry as in the model (relative to the parent), for every control but auto-sized labels.
    for (TControl* c : f.AllControls()) {
        const Widget* w = Find(ws, c->Name());
        ASSERT_TRUE(w) << c->Name();
        // Auto-sized labels may grow to fit their text, so only their position must match and
        // their width may only be larger.
        if (dynamic_cast<TLabel*>(c)) {
            std::vector<int> g = w->Geometry(), m = Rect(c);
            // The first two entries of a geometry are left and top.
            EXPECT_EQ(std::vector<int>(g.begin(), g.begin() + 2), std::vector<int>(m.begin(), m.begin() + 2)) << c->Name();
            // Index 2 is the width: the widget may be wider than the model, never narrower.
            EXPECT_GE(g[2], m[2]) << c->Name();
        } else {
            // Every other widget has exactly the model's left, top, width and height, relative to
            // its parent.
            EXPECT_EQ(w->Geometry(), Rect(c)) << c->Name();
        }
    }
    // Nesting follows the parents.
    EXPECT_EQ(Find(ws, "Label2")->depth, Find(ws, "GroupBox1")->depth + 1);
    // States, fonts and contents.
    EXPECT_EQ((*Find(ws, "SpeedButton3"))["enabled"], "0");
    EXPECT_EQ((*Find(ws, "SpeedButton1"))["enabled"], "1");
    EXPECT_EQ((*Find(ws, "Panel1"))["visible"], "0");
    EXPECT_EQ((*Find(ws, "Label1"))["bold"], "1");
    // clRed arrives as the colour "#ff0000".
    EXPECT_EQ((*Find(ws, "Label1"))["color"], "#ff0000");
    EXPECT_EQ((*Find(ws, "Ok"))["default"], "1");
    EXPECT_EQ((*Find(ws, "ProgressBar1"))["value"], "50");
    EXPECT_EQ((*Find(ws, "ComboBox1"))["current"], "1");
    EXPECT_EQ((*Find(ws, "ListView1"))["rows"], "2");
    std::vector<std::vector<std::string>> rows, radios;
    for (const Widget& w : ws) {
        // Rows carry their cell texts under "0" and "1" and a selection flag; radio buttons are
        // the radio group's items.
        if (w.kind == "row") rows.push_back({w["0"], w["1"], w["selected"]});
        if (w.kind == "QRadioButton") radios.push_back({w["text"], w["checked"]});
    }
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"Editor", "1.0.0.0", "0"}, {"Viewer", "2.1.0.3", "0"}}));
    // No item index was set, so no radio button is checked.
    EXPECT_EQ(radios, (std::vector<std::vector<std::string>>{{"Aktualisieren", "0"}, {"Suchen", "0"}, {"Abbrechen", "0"}}));
    f.Hide();
    // Hiding the model hides its window.
    EXPECT_EQ(Describe(&f)[0]["visible"], "0");
}

// Every change below comes after Show, so each must reach an existing widget rather than the first
// rendering.
TEST_F(QtFrontEnd, AChangedModelUpdatesItsWidgets) {
    SampleForm f;
    f.Show();
    f.SetCaption("QEL Installer 5.0.0.1");
    f.SpeedButton2->SetCaption("Weiter");
    f.SpeedButton2->SetBounds(300, 130, 100, 27);
    f.SpeedButton1->SetEnabled(false);
    f.ProgressBar1->SetPosition(120);
    f.Memo1->Lines().Add("Zweite Zeile");
    f.Label1->SetVisible(false);
    f.CheckBox1->SetChecked(true);
    // Index 2 checks the third item, "Abbrechen".
    f.RadioGroup1->SetItemIndex(2);
    f.ComboBox1->SetItemIndex(0);
    f.Edit1->SetText("Neu");
    TListItem* third = f.ListView1->AddItem();
    third->Caption = "Dritte";
    f.ListView1->SetSelected(third);
    // An item added after the index was set must not move the check: "Abbrechen" stays checked and
    // "Später" arrives unchecked.
    f.RadioGroup1->Items().Add("Später");
    f.Panel1->SetBounds(320, 320, 50, 20);
    // A control created after the form was shown gets its widget too.
    auto* late = new TButton(&f);
    late->SetName("Late");
    late->SetParent(f.GroupBox1);
    late->SetBounds(120, 20, 80, 25);
    late->SetCaption("&Später");

    // One snapshot taken after all the changes above.
    auto ws = Describe(&f);
    EXPECT_EQ(ws[0]["title"], "QEL Installer 5.0.0.1");
    EXPECT_EQ((*Find(ws, "SpeedButton2"))["text"], "Weiter");
    EXPECT_EQ(Find(ws, "SpeedButton2")->Geometry(), (std::vector<int>{300, 130, 100, 27}));
    EXPECT_EQ((*Find(ws, "SpeedButton1"))["enabled"], "0");
    EXPECT_EQ((*Find(ws, "ProgressBar1"))["value"], "120");
    EXPECT_EQ((*Find(ws, "Memo1"))["text"], "Erste Zeile\nZweite Zeile");
    EXPECT_EQ((*Find(ws, "Label1"))["visible"], "0");
    EXPECT_EQ((*Find(ws, "CheckBox1"))["checked"], "1");
    EXPECT_EQ((*Find(ws, "ComboBox1"))["current"], "0");
    EXPECT_EQ((*Find(ws, "Edit1"))["text"], "Neu");
    EXPECT_EQ((*Find(ws, "ListView1"))["rows"], "3");
    EXPECT_EQ(Find(ws, "Panel1")->Geometry(), (std::vector<int>{320, 320, 50, 20}));
    const Widget* lateW = Find(ws, "Late");
    ASSERT_TRUE(lateW);
    EXPECT_EQ(lateW->depth, Find(ws, "GroupBox1")->depth + 1);
    // A button's "&" stays in the widget text, unlike a label's.
    EXPECT_EQ((*lateW)["text"], "&Später");
    std::vector<std::string> checked, selected;
    for (const Widget& w : ws) {
        if (w.kind == "QRadioButton") checked.push_back(w["text"] + "=" + w["checked"]);
        if (w.kind == "row") selected.push_back(w["0"] + "=" + w["selected"]);
    }
    EXPECT_EQ(checked, (std::vector<std::string>{"Aktualisieren=0", "Suchen=0", "Abbrechen=1", "Später=0"}));
    // SetSelected marks only the new row; the earlier rows stay unselected.
    EXPECT_EQ(selected, (std::vector<std::string>{"Editor=0", "Viewer=0", "Dritte=1"}));
    // A log that grows keeps its lines; one set anew shows only the new ones.
    f.Memo1->Lines().Add("Dritte Zeile");
    EXPECT_EQ((*Find(Describe(&f), "Memo1"))["text"], "Erste Zeile\nZweite Zeile\nDritte Zeile");
    // SetText with CR LF separators yields two lines, which the widget shows joined by "\n".
    f.Memo1->Lines().SetText("Neu\r\nbegonnen");
    EXPECT_EQ((*Find(Describe(&f), "Memo1"))["text"], "Neu\nbegonnen");
    // A control that goes loses its widget.
    delete late;
    f.GroupBox1->SetCaption("Info");
    EXPECT_EQ(Find(Describe(&f), "Late"), nullptr);
    // Changes are shown once per round of the loop: many of them end in the last state, and a
    // control changed and destroyed in between only loses its widget.
    auto* gone = new TButton(&f);
    gone->SetName("Gone");
    gone->SetParent(f.GroupBox1);
    gone->SetBounds(10, 20, 80, 25);
    gone->SetCaption("da");
    ASSERT_NE(Find(Describe(&f), "Gone"), nullptr);
    std::string expected = "Neu\nbegonnen";
    // 3000 rounds of changes, with the loop run only at i = 0, 500, …, 2500 (six times), so many
    // changes pile up between rounds and must end in the last state.
    for (int i = 0; i < 3000; ++i) {
        f.Memo1->Lines().Add("Zeile " + std::to_string(i));
        f.ProgressBar1->SetPosition(i % 101);
        f.Label1->SetCaption("Datei " + std::to_string(i));
        expected += "\nZeile " + std::to_string(i);
        if (i % 500 == 0) platform::Application().ProcessMessages();
    }
    // The button is changed and then destroyed before the next round, so a pending change must not
    // reach a widget of a control that no longer exists.
    gone->SetCaption("weg");
    delete gone;
    platform::Application().ProcessMessages();
    ws = Describe(&f);
    EXPECT_EQ(Find(ws, "Gone"), nullptr);
    EXPECT_EQ((*Find(ws, "Memo1"))["text"], expected);
    // The last position set is 2999 % 101 = 70.
    EXPECT_EQ((*Find(ws, "ProgressBar1"))["value"], std::to_string(2999 % 101));
    EXPECT_EQ((*Find(ws, "Label1"))["text"], "Datei 2999");
}

// A 300x200 client area shared by a bottom panel, a top label and a client-filling memo.
TEST_F(QtFrontEnd, AlignedControlsShareTheirParentsClientArea) {
    TForm f(nullptr);
    f.SetName("Aligned");
    f.SetClientSize(300, 200);
    // The 40-high bottom panel should end at y = 200 - 40 = 160 with the full width of 300,
    // whatever its own bounds said.
    auto* bottom = new TPanel(&f);
    bottom->SetName("Bottom");
    bottom->SetParent(&f);
    bottom->SetBounds(0, 0, 10, 40);
    bottom->SetAlign(alBottom);
    auto* memo = new TMemo(&f);
    memo->SetName("Memo");
    memo->SetParent(&f);
    memo->SetAlign(alClient);
    // The memo was aligned before the top label was created, yet it must fill only what both edges
    // leave: y = 20, height 200 - 20 - 40 = 140.
    auto* top = new TLabel(&f);
    top->SetName("Top");
    top->SetParent(&f);
    top->SetBounds(0, 0, 10, 20);
    top->SetAlign(alTop);
    f.Show();
    auto ws = Describe(&f);
    EXPECT_EQ(Find(ws, "Bottom")->Geometry(), (std::vector<int>{0, 160, 300, 40}));
    EXPECT_EQ(Find(ws, "Top")->Geometry(), (std::vector<int>{0, 0, 300, 20}));
    EXPECT_EQ(Find(ws, "Memo")->Geometry(), (std::vector<int>{0, 20, 300, 140}));
    // The window grows: the aligned controls follow.
    f.SetClientSize(400, 300);
    ws = Describe(&f);
    EXPECT_EQ(ws[0]["client"], "400x300");
    EXPECT_EQ(Find(ws, "Bottom")->Geometry(), (std::vector<int>{0, 260, 400, 40}));
    EXPECT_EQ(Find(ws, "Memo")->Geometry(), (std::vector<int>{0, 20, 400, 240}));
}

// ---- a person's input ------------------------------------------------------------------------

TEST_F(QtFrontEnd, APersonsInputReachesTheModel) {
    SampleForm f;
    std::vector<std::string> events;
    f.SpeedButton2->OnClick = [&](TObject*) { events.push_back("pause"); };
    f.SpeedButton3->OnClick = [&](TObject*) { events.push_back("help"); };
    f.CheckBox1->OnClick = [&](TObject*) { events.push_back("check"); };
    f.RadioGroup1->OnClick = [&](TObject*) { events.push_back("radio"); };
    f.ComboBox1->OnChange = [&](TObject*) { events.push_back("combo"); };
    f.Edit1->OnChange = [&](TObject*) { events.push_back("edit"); };
    f.ListView1->OnSelectItem = [&](TObject*, TListItem* it) { events.push_back("select " + (it ? it->Caption : "-")); };
    f.Label1->OnClick = [&](TObject*) { events.push_back("label"); };
    // -1 marks that no mouse movement arrived.
    int mx = -1, my = -1;
    f.Panel1->OnMouseMove = [&](TObject*, TShiftState, int x, int y) { mx = x, my = y; };
    std::vector<uint16_t> keys;
    // With key preview the form's OnKeyDown sees keys pressed in its controls, here in Edit1.
    f.KeyPreview = true;
    f.OnKeyDown = [&](TObject*, uint16_t& k, TShiftState) { keys.push_back(k); };
    f.Show();

    // Input returns false when it cannot act, and the ASSERT ends the test there.
    ASSERT_TRUE(Input(&f, "SpeedButton2", "click"));
    ASSERT_TRUE(Input(&f, "CheckBox1", "click"));
    // Index 1 is "Suchen"; the model's ItemIndex must become 1.
    ASSERT_TRUE(Input(&f, "RadioGroup1", "click", "1"));
    // Index 0 differs from the preset 1, so OnChange fires.
    ASSERT_TRUE(Input(&f, "ComboBox1", "select", "0"));
    // Two characters are typed, giving two "edit" events and text "QEL" plus "Ä!".
    ASSERT_TRUE(Input(&f, "Edit1", "type", "Ä!"));
    // Row 1 is "Viewer", reported through OnSelectItem with that item.
    ASSERT_TRUE(Input(&f, "ListView1", "select", "1"));
    ASSERT_TRUE(Input(&f, "Label1", "click"));
    // Coordinates 7,9 inside the panel must reach OnMouseMove unchanged.
    ASSERT_TRUE(Input(&f, "Panel1", "move", "7,9"));
    ASSERT_TRUE(Input(&f, "Edit1", "key", "F5"));
    // Nothing reaches the model before the loop runs: input is posted, never run inside Qt.
    EXPECT_TRUE(events.empty());
    Pump();
    // Events come in input order; the mouse move and F5 add no entry, as they have no handler that
    // records one.
    EXPECT_EQ(events, (std::vector<std::string>{"pause", "check", "radio", "combo", "edit", "edit", "select Viewer",
                                                "label"}));
    EXPECT_TRUE(f.CheckBox1->Checked());
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 1);
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(f.Edit1->Text(), "QELÄ!");
    ASSERT_TRUE(f.ListView1->Selected());
    EXPECT_EQ(f.ListView1->Selected()->Caption, "Viewer");
    EXPECT_EQ(mx, 7);
    EXPECT_EQ(my, 9);
    // The typed characters and F5 went through the form's key preview.
    EXPECT_EQ(keys, std::vector<uint16_t>{0x74});

    // A disabled control takes no input; a second click unchecks.
    events.clear();
    // The disabled button's click must be dropped, while the check box's second click unchecks it.
    f.SpeedButton3->SetEnabled(false);
    Input(&f, "SpeedButton3", "click");
    Input(&f, "CheckBox1", "click");
    Pump();
    EXPECT_EQ(events, std::vector<std::string>{"check"});
    EXPECT_FALSE(f.CheckBox1->Checked());
    // The widget shows the model's state afterwards.
    EXPECT_EQ((*Find(Describe(&f), "CheckBox1"))["checked"], "0");
}

// The close box must go through OnCloseQuery, and a refusal keeps the window.
TEST_F(QtFrontEnd, TheCloseBoxAsksTheModel) {
    SampleForm f;
    bool allow = false;
    int queries = 0, closes = 0;
    // The handler answers with allow, which is false at first, so the first close is refused.
    f.OnCloseQuery = [&](TObject*, bool& can) {
        ++queries;
        can = allow;
    };
    f.OnClose = [&](TObject*, TCloseAction&) { ++closes; };
    f.Show();
    // An empty name aims the input at the window itself.
    ASSERT_TRUE(Input(&f, "", "close"));
    Pump();
    EXPECT_EQ(queries, 1);
    // After a refused query OnClose does not run, and both model and window stay visible.
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(f.Showing());
    EXPECT_EQ(Describe(&f)[0]["visible"], "1");
    // Now the query allows closing, so the second close runs OnClose once and hides the window.
    allow = true;
    ASSERT_TRUE(Input(&f, "", "close"));
    Pump();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(f.Showing());
    EXPECT_EQ(Describe(&f)[0]["visible"], "0");
}

// ---- modal forms and waiting through Qt ---------------------------------------------------------------


TEST_F(QtFrontEnd, AClickEndsShowModalWhileTheLoopWaitsThroughQt) {
    // ShowModal runs its own loop, so the click has to come from a Poller called while that loop
    // waits.
    SampleForm f;
    int clicks = 0;
    f.Ok->OnClick = [&](TObject*) { ++clicks; };
    std::vector<Widget> during;
    // Returns false until the form shows; then it takes a snapshot of the modal window and clicks
    // Ok, its result ending the polling.
    Poller clicker([&] {
        if (!f.Showing()) return false;
        during = Describe(&f);
        return Input(&f, "Ok", "click");
    });
    // Ok's ModalResult ends ShowModal with mrOk, and its OnClick still runs exactly once.
    EXPECT_EQ(f.ShowModal(), mrOk);
    EXPECT_EQ(clicks, 1);
    ASSERT_FALSE(during.empty());
    EXPECT_EQ(during[0]["visible"], "1");
    // The snapshot taken during ShowModal shows the window as visible and modal; afterwards it is
    // hidden.
    EXPECT_EQ(during[0]["modal"], "1");
    EXPECT_EQ(Describe(&f)[0]["visible"], "0");

    // The close box ends a modal form with cancel; Escape clicks the cancel button.
    Poller closer([&] { return f.Showing() && Input(&f, "", "close"); });
    EXPECT_EQ(f.ShowModal(), mrCancel);
    int cancels = 0;
    f.Cancel->OnClick = [&](TObject*) { ++cancels; };
    // Escape in the edit clicks the Cancel button, running its OnClick once and returning its
    // mrCancel.
    Poller escaper([&] { return f.Showing() && Input(&f, "Edit1", "key", "Escape"); });
    EXPECT_EQ(f.ShowModal(), mrCancel);
    EXPECT_EQ(cancels, 1);
    // Return clicks the default Ok button.
    Poller enter([&] { return f.Showing() && Input(&f, "Edit1", "key", "Return"); });
    EXPECT_EQ(f.ShowModal(), mrOk);
}

// The program's own wait sources must still work while the main thread waits inside Qt.
TEST_F(QtFrontEnd, TimersDescriptorsAndHandOversRunWhileQtWaits) {
    int fds[2];
    // fds[0] is the read end watched below, fds[1] the write end used by the worker.
    ASSERT_EQ(pipe(fds), 0);
    std::string received;
    // The callback reads up to 64 bytes per call and appends what it got, so "hallo" may arrive
    // over several calls.
    platform::WatchFd(fds[0], POLLIN, [&](int fd, short) {
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) received.append(buf, size_t(n));
    });
    std::atomic<bool> handed{false};
    // The 50 ms sleep lets the main thread already be waiting in Qt when the write and the
    // hand-over come.
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(fds[1], "hallo", 5), 5);
        // A worker blocked in a hand-over: the UI thread waiting in Qt must run it.
        platform::Application().Synchronize([&] { handed = true; });
    });
    // With no timer running, only the descriptor and the hand-over can end the long waits.
    auto t0 = std::chrono::steady_clock::now();
    // Each round may wait up to 3000 ms; the loop stops once both events arrived or after 10
    // seconds.
    while (!(received == "hallo" && handed) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        platform::Application().HandleMessage(3000);
    auto took = std::chrono::steady_clock::now() - t0;
    worker.join();
    EXPECT_EQ(received, "hallo");
    EXPECT_TRUE(handed);
    // Under 2500 ms is less than one full 3000 ms wait, so the data and the hand-over ended the
    // waits rather than a time-out.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    // The descriptor is unwatched before it is closed, so the loop never watches a closed
    // descriptor.
    platform::UnwatchFd(fds[0]);
    close(fds[0]);
    close(fds[1]);

    // Timers run inside a modal form's loop, as while a dialog is open.
    int ticks = 0;
    // A window whose procedure only counts WM_TIMER messages.
    platform::HWND h = platform::AllocateHWnd([&](uint32_t msg, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
        if (msg == platform::WM_TIMER) ++ticks;
        return 0;
    });
    // The timer's ticks can only arrive through whatever loop runs, here the loop inside
    // ShowModal.
    platform::SetTimer(h, 7, 15);
    SampleForm f;
    // Once three ticks have arrived, setting the modal result ends ShowModal with mrOk.
    Poller done([&] {
        if (ticks < 3) return false;
        f.SetModalResult(mrOk);
        return true;
    });
    EXPECT_EQ(f.ShowModal(), mrOk);
    EXPECT_GE(ticks, 3);
    platform::DeallocateHWnd(h);

    // A wait with nothing to do sleeps in Qt instead of spinning (it may return early for Qt's
    // own events, never in a busy loop) ...
    t0 = std::chrono::steady_clock::now();
    // A 200 ms span filled with waits, each asking for the time left.
    auto until = t0 + std::chrono::milliseconds(200);
    int rounds = 0;
    for (auto now = t0; now < until; now = std::chrono::steady_clock::now()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        // At least 1 ms is passed, so the last slice near the deadline still asks to wait.
        platform::Application().HandleMessage(uint32_t(std::max<long long>(1, left)));
        ++rounds;
    }
    // Fewer than 40 rounds in 200 ms means an average of at least 5 ms per wait: the waits sleep
    // rather than spin.
    EXPECT_LT(rounds, 40);
    // ... and a wake-up from another thread ends a wait without time-out.
    std::thread waker([] {
        // The 30 ms sleep lets the main thread already be in its endless wait when the wake comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        platform::Application().WakeMainThread();
    });
    t0 = std::chrono::steady_clock::now();
    // An INFINITE wait can end here only by the wake-up; the 5 second bound just keeps a failure
    // from hanging the test.
    platform::Application().HandleMessage(platform::INFINITE);
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// ---- the installer's windows ----------------------------------------------------------------------

// Every visible control of the form has its widget with the model's geometry and caption.
void ExpectRenderedAsModel(TForm* form) {
    SCOPED_TRACE(form->ClassName());
    auto ws = Describe(form);
    ASSERT_FALSE(ws.empty());
    // A message box with an empty caption is titled with its box type's name.
    std::string title = form->Caption().empty() && form->IsMessageBox() ? form->BoxTypeName() : form->Caption();
    EXPECT_EQ(ws[0]["title"], title);
    EXPECT_EQ(ws[0]["client"], std::to_string(form->ClientWidth()) + "x" + std::to_string(form->ClientHeight()));
    for (TControl* c : form->AllControls()) {
        const Widget* w = Find(ws, c->Name());
        ASSERT_TRUE(w) << c->Name();
        bool visible = true;
        // A control counts as visible only if it and every parent up to the form are visible; a
        // hidden parent hides the widget.
        for (TControl* p = c; p && p != form; p = p->Parent()) visible = visible && p->Visible();
        EXPECT_EQ((*w)["visible"], visible ? "1" : "0") << c->Name();
        std::vector<int> g = w->Geometry(), m = Rect(c);
        // An aligned control's geometry comes from the layout, so it is only checked to lie inside
        // its parent.
        if (c->Align() != alNone) {
            // Aligned: inside the parent.
            EXPECT_LE(g[0] + g[2], c->Parent()->Width()) << c->Name();
            EXPECT_LE(g[1] + g[3], c->Parent()->Height()) << c->Name();
        } else if (auto* l = dynamic_cast<TLabel*>(c); l && l->AutoSize) {
            EXPECT_EQ(g[0], m[0]) << c->Name();
            EXPECT_EQ(g[1], m[1]) << c->Name();
        } else {
            EXPECT_EQ(g, m) << c->Name();
        }
        // Label captions lose their accelerator marks: each "&" is replaced by the character after
        // it, so "&Nur" shows "Nur" and "&&" shows "&".
        std::string shown = dynamic_cast<TLabel*>(c) ? std::regex_replace(c->Caption(), std::regex("&(.)"), "$1")
                                                     : c->Caption();
        // Only these kinds carry their caption as "text".
        if (dynamic_cast<TButton*>(c) || dynamic_cast<TCheckBox*>(c) || dynamic_cast<TLabel*>(c) ||
            dynamic_cast<TEdit*>(c)) {
            EXPECT_EQ((*w)["text"], shown) << c->Name();
        }
        // Group boxes and radio groups show their caption as the title, unchanged.
        if (dynamic_cast<TGroupBox*>(c) || dynamic_cast<TRadioGroup*>(c)) {
            EXPECT_EQ((*w)["title"], c->Caption()) << c->Name();
        }
    }
}

// The real installer window, created in this process, with the program path pointed at the built
// binary.
TEST_F(QtFrontEnd, TheInstallerWindowShowsItsVersionSizeAndButtons) {
    // The program's path is the built installer's, so the caption gets the real version.
    std::string exe = qeltest::BinDir() + "/QELInstaller";
    ASSERT_TRUE(std::filesystem::exists(exe));
    platform::EnsurePrefix();
    // The first argument is the built installer in Windows form, the second a package that does
    // not exist.
    platform::SetCommandLineArgs({platform::HostToWin(exe), "Z:\\nowhere\\Missing.pak.exe"});
    // The version is read from the built file and must have four dotted numbers, which the
    // window's title must then contain.
    std::string version = GetFileVersion(platform::ParamStr(0));
    ASSERT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << version;

    auto* form1 = new TForm1(nullptr);
    std::vector<Widget> window, box;
    std::string boxText;
    // The first tick finds no package and shows the error box: a real window, answered by a click.
    Poller answer([&] {
        for (TForm* f : ScreenForms()) {
            auto* msg = dynamic_cast<TExtMsgForm*>(f);
            // Forms that are not message forms, not shown yet or still without buttons are passed
            // over until a later call.
            if (!msg || !msg->Showing() || msg->Buttons().empty()) continue;
            window = Describe(form1);
            box = Describe(msg);
            boxText = msg->BoxText();
            Shot(form1, "TForm1");
            Shot(msg, "ErrorBox");
            ExpectRenderedAsModel(msg);
            return Input(msg, msg->Buttons().front()->Name(), "click");
        }
        return false;
    });
    form1->Show();
    // The window closes by itself once the error box is answered.
    EXPECT_TRUE(PumpUntil([&] { return !form1->Showing(); }));
    // Status 2 as in the console run with the same missing package.
    EXPECT_EQ(form1->ExitStatus, 2);

    ASSERT_FALSE(window.empty());
    EXPECT_EQ(window[0]["title"], "QEL Installer " + version);
    // The real window's client size differs from SampleForm's 420 height.
    EXPECT_EQ(window[0]["client"], "542x165");
    std::vector<std::string> buttons;
    for (const Widget& w : window)
        if (w.kind == "QPushButton") buttons.push_back(w["text"] + "@" + w["geometry"]);
    // Text and geometry of the three buttons, the same as those laid out in SampleForm.
    EXPECT_EQ(buttons, (std::vector<std::string>{"Hilfe@8,134,90,25", "Pause@348,134,90,25", "Abbrechen@444,134,90,25"}));
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(box[0]["modal"], "1");
    EXPECT_NE(boxText.find("Missing.pak.exe konnte nicht gefunden werden"), std::string::npos);
    const Widget* text = Find(box, "TextLabel");
    ASSERT_TRUE(text);
    EXPECT_NE((*text)["text"].find("konnte nicht gefunden werden"), std::string::npos);
    // The error box's icon area shows an icon.
    EXPECT_EQ((*Find(box, "IconArea"))["icon"], "1");
    ExpectRenderedAsModel(form1);
    delete form1;
    // The deleted form's address now describes to an empty string: the plug-in dropped its window
    // together with the form.
    EXPECT_STREQ(Plugin().describe(form1), "");  // the window went with the form
}

TEST_F(QtFrontEnd, TheInstallerDialogsAndTheMessageWindowAppearAsTheirModels) {
    platform::EnsurePrefix();  // the folder dialog lists the prefix's drives and folders
    // The installer's dialogs, each filled with enough content to render.
    auto* f3 = new TForm3(nullptr);
    auto* f4 = new TForm4(nullptr);
    auto* f5 = new TForm5(nullptr);
    auto* f6 = new TForm6(nullptr);
    auto* f7 = new TForm7(nullptr);
    f6->Memo1->Lines().Add("Vielen Dank.");
    f7->RadioGroup1->Items().Add("Aktualisieren");
    f7->RadioGroup1->Items().Add("Abbrechen");
    // A yes/no question box with a check box, as the installer shows before cancelling.
    TExtMsgForm box(nullptr, mtQuestion, "Soll die Installation wirklich abgebrochen werden?", mbtYes | mbtNo, "");
    box.SetCheckBox("Nicht mehr fragen", false);
    // Numbers the pictures TForm3 to TForm7 in the order of the list.
    int n = 3;
    // Each form is shown, checked and hidden in turn, so only one of them is visible at a time.
    for (TForm* f : std::vector<TForm*>{f3, f4, f5, f6, f7, &box}) {
        f->Show();
        Shot(f, f == &box ? "QuestionBox" : "TForm" + std::to_string(n++));
        ExpectRenderedAsModel(f);
        f->Hide();
    }
    // The folder dialog lists the prefix's folders through the model.
    auto ws = Describe(f3);
    const Widget* dirs = Find(ws, "DirectoryListBox1");
    ASSERT_TRUE(dirs);
    // The first three characters of the list's directory must appear among the widget's items.
    EXPECT_NE((*dirs)["items"].find(f3->DirectoryListBox1->Directory().substr(0, 3)), std::string::npos) << (*dirs)["items"];
    ASSERT_FALSE(f3->DirectoryListBox1->SubFolders().empty());
    // Every subfolder the model lists must appear in the widget too.
    for (const std::string& sub : f3->DirectoryListBox1->SubFolders())
        EXPECT_NE((*dirs)["items"].find(sub), std::string::npos) << sub;
    // The message window's buttons in their order, its question icon.
    auto bw = Describe(&box);
    std::vector<std::string> shown, model;
    for (const Widget& w : bw)
        if (w.kind == "QPushButton") shown.push_back(w["text"]);
    for (TButton* b : box.Buttons()) model.push_back(b->Caption());
    // The buttons appear in the model's order with its captions.
    EXPECT_EQ(shown, model);
    EXPECT_EQ((*Find(bw, "IconArea"))["icon"], "1");
    const Widget* drives = Find(ws, "DriveComboBox1");
    ASSERT_TRUE(drives);
    // The drive list must include "c:".
    EXPECT_NE((*drives)["items"].find("c:"), std::string::npos) << (*drives)["items"];
    // The dialogs are deleted in reverse order of creation.
    delete f7;
    delete f6;
    delete f5;
    delete f4;
    delete f3;
}

}  // namespace
