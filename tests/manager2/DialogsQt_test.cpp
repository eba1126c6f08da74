// The plan dialog TForm16 and the download window TForm10 through the Qt front-end under Qt's
// offscreen platform: geometry, columns, rows with source icons, the log and the moving progress
// bar. Skipped when the plug-in was not built.
#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "manager/DownloadWindow.h"
#include "manager/ManagerFixture.h"
#include "manager/UpdatePlanDialog.h"
#include "ui/FrontEndLoader.h"

using namespace qel;

namespace {

std::string PluginPath() { return qeltest::BinDir() + "/libqel-qt.so"; }
using DescribeFn = const char* (*)(void*);
DescribeFn g_describe = nullptr;

// The plug-in's description: one line per widget ("kind key=value ..."), rows below their list
// with their cells as "0", "1", ...
using Line = std::map<std::string, std::string>;
std::vector<Line> Describe(TForm* form) {
    static const std::regex item(R"re((?:(\w+)=)?(?:"((?:[^"\\]|\\.)*)"|(\S+)))re");
    std::vector<Line> out;
    std::istringstream text(g_describe(form));
    for (std::string l; std::getline(text, l);) {
        Line line;
        int cell = 0;
        for (auto it = std::sregex_iterator(l.begin(), l.end(), item); it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            if (line.empty()) {
                line["kind"] = m.str(0);
                continue;
            }
            std::string v = m.str(3);
            if (m[2].matched) {
                const std::string raw = m.str(2);
                for (size_t i = 0; i < raw.size(); ++i)
                    v += raw[i] == '\\' && ++i < raw.size() ? (raw[i] == 'n' ? '\n' : raw[i] == 'r' ? '\r' : raw[i]) : raw[i];
            }
            line[m[1].matched ? m.str(1) : std::to_string(cell++)] = v;
        }
        out.push_back(line);
    }
    return out;
}
Line Widget(const std::vector<Line>& ls, const std::string& name) {
    for (const Line& l : ls)
        if (l.count("name") && l.at("name") == name && l.at("kind") != "window") return l;
    return {};
}
std::vector<Line> Rows(const std::vector<Line>& ls, const std::string& name) {
    std::vector<Line> rows;
    for (size_t i = 0; i < ls.size(); ++i)
        if (ls[i].count("name") && ls[i].at("name") == name)
            for (size_t k = i + 1; k < ls.size() && ls[k].at("kind") == "row"; ++k) rows.push_back(ls[k]);
    return rows;
}
std::string Geometry(TControl* c) {
    return std::to_string(c->Left()) + "," + std::to_string(c->Top()) + "," + std::to_string(c->Width()) + "," +
           std::to_string(c->Height());
}

class DialogsQt : public qeltest::ManagerTest {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(PluginPath())) return;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QEL_UI", "qt", 1);
        loaded = LoadFrontEnd();
        if (void* plugin = dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD))
            g_describe = reinterpret_cast<DescribeFn>(dlsym(plugin, "qel_qt_describe"));
        ManagerTest::SetUpTestSuite();
    }
    void SetUp() override {
        if (!std::filesystem::exists(PluginPath())) GTEST_SKIP() << "libqel-qt.so was not built";
        ManagerTest::SetUp();
        ASSERT_TRUE(loaded && g_describe) << FrontEndLoadNote();
    }
    static inline bool loaded = false;
};

TEST_F(DialogsQt, PlanDialogShowsBothListsWithColumnsRowsAndIcons) {
    TForm16 d(nullptr);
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
        EXPECT_EQ(Widget(ls, lv)["columns"], "Datei:250|Update:47|Von:90|Nach:90") << lv;
        EXPECT_EQ(Widget(ls, lv)["geometry"], Geometry(d.FindControl(lv))) << lv;
    }
    for (const char* b : {"SpeedButton1", "SpeedButton4", "SpeedButton5", "SpeedButton6"})
        EXPECT_EQ(Widget(ls, b)["geometry"], Geometry(d.FindControl(b))) << b;
    EXPECT_EQ(Widget(ls, "SpeedButton6")["text"], "Update starten");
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
        EXPECT_EQ(Widget(ls, c)["geometry"], Geometry(w.FindControl(c))) << c;
    EXPECT_NE(Widget(ls, "Memo1")["text"].find(" Verbinde mit 127.0.0.1"), std::string::npos);
    EXPECT_EQ(Widget(ls, "Label4")["text"], "127.0.0.1");
    std::vector<std::string> values;
    for (uint64_t cur : {0, 2500, 10000}) {
        bool stop = false;
        w.DownloadProgress(nullptr, 0, "", cur, 10000, 0, 0, stop);
        values.push_back(Widget(Describe(&w), "ProgressBar1")["value"]);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"0", "25", "100"}));
    EXPECT_EQ(Widget(Describe(&w), "ProgressBar1")["range"], "0..100");
    w.Hide();
}

}  // namespace
