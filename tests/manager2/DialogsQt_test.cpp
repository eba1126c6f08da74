// The plan dialog TForm16 and the download window TForm10 through the Qt front-end under Qt's
// offscreen platform: geometry, columns, rows with source icons, the log and the moving progress
// bar. Skipped when the plug-in was not built.
#include "manager/DownloadWindow.h"
#include "manager/UpdatePlanDialog.h"
#include "ui/ManagerQtFixture.h"

using namespace qel;
using namespace qeltest::qt;

namespace {

using DialogsQt = qeltest::ManagerQtTest;

// Renders the plan dialog TForm16 and the download window TForm10 through the Qt front-end and
// compares what Qt shows with the forms' own controls. Describe lists each shown widget's
// properties as name-value pairs. Find picks a widget by control name, and Rows gives a list
// view's rows keyed by column index and "icon". Each test fills a form through its own methods,
// shows it and reads it back.
TEST_F(DialogsQt, PlanDialogShowsBothListsWithColumnsRowsAndIcons) {
    TForm16 d(nullptr);
    // "here" is a local update of 1.1 from 1.0 and "web" a full web package, so ListView1's two
    // rows differ in icon and update column.
    TAvailPackage web = Found("Editor", "2.0", false, lcWWW), here = Found("Editor", "1.1", true, lcLocal, "1.0");
    TForm16::AddPackageRow(d.ListView1, here, true);
    TForm16::AddPackageRow(d.ListView1, web, false);
    TForm16::AddPackageRow(d.ListView2, web, false);
    d.SetCaption("Update von Editor");
    d.Show();
    auto ls = Describe(&d);
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls[0]["title"], "Update von Editor");
    EXPECT_EQ(ls[0]["client"], "520x418");
    for (const char* lv : {"ListView1", "ListView2"}) {
        EXPECT_EQ((*Find(ls, lv))["columns"], "Datei:250|Update:47|Von:90|Nach:90") << lv;
        // The Qt geometry must equal the form's own rectangle for each control, so the form's
        // layout reaches the screen unchanged.
        EXPECT_EQ(Find(ls, lv)->Geometry(), Rect(d.FindControl(lv))) << lv;
    }
    for (const char* b : {"SpeedButton1", "SpeedButton4", "SpeedButton5", "SpeedButton6"})
        EXPECT_EQ(Find(ls, b)->Geometry(), Rect(d.FindControl(b))) << b;
    EXPECT_EQ((*Find(ls, "SpeedButton6"))["text"], "Update starten");
    auto found = Rows(ls, "ListView1"), plan = Rows(ls, "ListView2");
    ASSERT_EQ(found.size(), 2u);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(found[0]["0"], "C:\\pk\\Editor_Update.pak.exe");
    EXPECT_EQ(found[0]["1"], "Ja");
    EXPECT_EQ(found[0]["2"], "1");
    EXPECT_EQ(plan[0]["0"], "http://host/pk/Editor.pak.exe");
    EXPECT_EQ(plan[0]["3"], "2.0");
    EXPECT_NE(found[0]["icon"], found[1]["icon"]);  // this computer and the web have their own icons
    d.Hide();
}

TEST_F(DialogsQt, DownloadWindowShowsTheLogAndAMovingProgressBar) {
    TForm10 w(nullptr);
    w.Prepare("Editor.pak.exe", "127.0.0.1");
    w.DownloadLog(nullptr, ltDefault, "Verbinde mit 127.0.0.1");
    auto ls = Describe(&w);
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls[0]["title"], "Download von Editor.pak.exe");
    EXPECT_EQ(ls[0]["visible"], "1");
    for (const char* c : {"Memo1", "ProgressBar1", "Button1", "Label1", "Label4"})
        EXPECT_EQ(Find(ls, c)->Geometry(), Rect(w.FindControl(c))) << c;
    EXPECT_NE((*Find(ls, "Memo1"))["text"].find(" Verbinde mit 127.0.0.1"), std::string::npos);
    EXPECT_EQ((*Find(ls, "Label4"))["text"], "127.0.0.1");
    std::vector<std::string> values;
    // 2,500 of 10,000 bytes shows as 25, because the bar counts percent from 0 to 100, not bytes.
    for (uint64_t cur : {0, 2500, 10000}) {
        bool stop = false;
        w.DownloadProgress(nullptr, 0, "", cur, 10000, 0, 0, stop);
        values.push_back((*Find(Describe(&w), "ProgressBar1"))["value"]);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"0", "25", "100"}));
    EXPECT_EQ((*Find(Describe(&w), "ProgressBar1"))["range"], "0..100");
    w.Hide();
}

}  // namespace
