// The package manager's windows through the Qt front-end under Qt's offscreen platform: the manager
// window with its two lists (columns, rows, source icons), the strip of a running search, the
// description hint under the mouse, and the search dialog. Skipped when the plug-in was not built.
#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <set>

#include "manager/ManagerFixture.h"
#include "manager/SearchDialog.h"
#include "platform/Application.h"
#include "ui/FrontEndLoader.h"

using namespace qel;

namespace {

std::string PluginPath() { return qeltest::BinDir() + "/libqel-qt.so"; }

using DescribeFn = const char* (*)(void*);
using InputFn = int (*)(void*, const char*, const char*, const char*);
DescribeFn g_describe = nullptr;
InputFn g_input = nullptr;

// One line of the plug-in's description: its kind and its key=value pairs (a row's cells "0"...).
struct Line {
    std::string kind;
    std::map<std::string, std::string> props;
    std::string operator[](const std::string& k) const { return props.count(k) ? props.at(k) : std::string(); }
};

std::vector<Line> Describe(TForm* form) {
    std::vector<Line> out;
    // key=value, key="quoted \" value", or a bare "cell".
    static const std::regex item(R"re((?:(\w+)=)?(?:"((?:[^"\\]|\\.)*)"|(\S+)))re");
    std::istringstream text(g_describe(form));
    for (std::string l; std::getline(text, l);) {
        Line line;
        int cell = 0;
        for (auto it = std::sregex_iterator(l.begin(), l.end(), item); it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            if (line.kind.empty()) {
                line.kind = m.str(0);
                continue;
            }
            std::string v = m[2].matched ? m.str(2) : m.str(3), raw = v;
            if (m[2].matched) {
                v.clear();
                for (size_t i = 0; i < raw.size(); ++i)
                    v += raw[i] == '\\' && ++i < raw.size() ? (raw[i] == 'n' ? '\n' : raw[i] == 'r' ? '\r' : raw[i] == 't' ? '\t' : raw[i]) : raw[i];
            }
            line.props[m[1].matched ? m.str(1) : std::to_string(cell++)] = v;
        }
        out.push_back(line);
    }
    return out;
}

// The widget line of a control and the row lines below it.
const Line* Widget(const std::vector<Line>& ls, const std::string& name) {
    for (const Line& l : ls)
        if (l.kind != "window" && l.kind != "row" && l["name"] == name) return &l;
    return nullptr;
}
std::vector<Line> Rows(const std::vector<Line>& ls, const std::string& name) {
    std::vector<Line> rows;
    for (size_t i = 0; i < ls.size(); ++i)
        if (ls[i].kind != "row" && ls[i]["name"] == name)
            for (size_t k = i + 1; k < ls.size() && ls[k].kind == "row"; ++k) rows.push_back(ls[k]);
    return rows;
}

bool PumpUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::Application().HandleMessage(20);
    }
    return true;
}

class ManagerQt : public qeltest::ManagerTest {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(PluginPath())) return;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QEL_UI", "qt", 1);
        loaded = LoadFrontEnd();
        void* plugin = dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (plugin) {
            g_describe = reinterpret_cast<DescribeFn>(dlsym(plugin, "qel_qt_describe"));
            g_input = reinterpret_cast<InputFn>(dlsym(plugin, "qel_qt_input"));
        }
        ManagerTest::SetUpTestSuite();
    }
    void SetUp() override {
        if (!std::filesystem::exists(PluginPath())) GTEST_SKIP() << "libqel-qt.so was not built";
        ManagerTest::SetUp();
        ASSERT_TRUE(loaded && g_describe && g_input) << FrontEndLoadNote();
    }
    static inline bool loaded = false;
};

TEST_F(ManagerQt, ManagerWindowShowsItsListsWithSourceIcons) {
    Register("Tool", "1.0", "Das Werkzeug");
    m->ListInstalledPackages();
    for (TLocation where : {lcLocal, lcNetwork, lcFTP, lcWWW}) {
        TAvailPackage a = Found("P" + std::to_string(int(where)), "1.0", false, where);
        a.pki.Description = "Paket " + std::to_string(int(where));
        m->PackageFound(a, true);
    }
    m->PackageFound(Found("Tool", "2.0", true, lcWWW), true);
    m->Timer1->SetInterval(0);  // no search dialog on showing
    m->Show();
    auto ls = Describe(m.get());
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls[0]["client"], "596x375");
    EXPECT_EQ(ls[0]["visible"], "1");
    EXPECT_EQ((*Widget(ls, "ListView2"))["columns"], "Programm:180|Version:80|Update verfügbar:100|Installiert in:194");
    EXPECT_EQ((*Widget(ls, "ListView1"))["columns"],
              "Programm:160|Version:80|Größe (gepackt)::92|Größe (entpackt)::95|Update:47|Quelle:77");
    // Geometry as in the model for the lists and the buttons.
    for (const char* name : {"ListView1", "ListView2", "SpeedButtonAct1", "SpeedButtonAct4", "SpeedButton2"}) {
        TControl* c = m->FindControl(name);
        EXPECT_EQ((*Widget(ls, name))["geometry"], std::to_string(c->Left()) + "," + std::to_string(c->Top()) + "," +
                                                       std::to_string(c->Width()) + "," + std::to_string(c->Height()))
            << name;
    }
    auto installed = Rows(ls, "ListView2");
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[1]["0"], "Das Werkzeug");
    EXPECT_EQ(installed[1]["2"], "Ja (2)");
    auto found = Rows(ls, "ListView1");
    ASSERT_EQ(found.size(), 5u);
    std::set<std::string> icons;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(found[size_t(i)]["0"], "P" + std::to_string(i));
        EXPECT_EQ(found[size_t(i)]["5"], i >= 2 ? "http://host/pk" : "C:\\pk");
        icons.insert(found[size_t(i)]["icon"]);
    }
    EXPECT_EQ(icons.size(), 4u);  // one icon for each kind of source
    EXPECT_EQ(found[4]["4"], "Ja");
    EXPECT_EQ(found[4].props.count("6"), 0u);  // the description is no column

    // A search shows the strip below: the window grows by 65 pixels while it runs.
    std::string during;
    platform::PostCall([&] { during = Describe(m.get())[0]["client"]; });
    m->SearchOnLocalPC(platform::HostToWin(tmp), false, true);
    EXPECT_EQ(during, "596x440");
    EXPECT_EQ(Describe(m.get())[0]["client"], "596x375");
    m->Close();
}

TEST_F(ManagerQt, HintFollowsTheMouseOverTheFoundList) {
    m->ListInstalledPackages();
    TAvailPackage a = Found("Neu", "1.0");
    a.pki.Description = "Erste Zeile\r\nZweite Zeile";
    m->PackageFound(a, true);
    m->Timer1->SetInterval(0);
    m->Show();
    Describe(m.get());
    // Over the first row: the hint shows the description 16 pixels below the mouse.
    ASSERT_TRUE(g_input(m.get(), "ListView1", "move", "20,30"));
    ASSERT_TRUE(PumpUntil([&] { return m->hw->Showing() && m->hw->Left() != 2000; }));
    auto hint = Describe(m->hw.get());
    ASSERT_FALSE(hint.empty());
    EXPECT_EQ(hint[0]["visible"], "1");
    EXPECT_EQ(hint[0]["text"], "Erste Zeile\nZweite Zeile");
    int sx = 20, sy = 30;
    ClientToScreen(m->ListView1, sx, sy);
    EXPECT_EQ(hint[0]["pos"], std::to_string(sx) + "," + std::to_string(sy + 16));
    // Below the rows it goes off the screen.
    ASSERT_TRUE(g_input(m.get(), "ListView1", "move", "20,100"));
    ASSERT_TRUE(PumpUntil([&] { return m->hw->Left() == 2000; }));
    EXPECT_EQ(Describe(m->hw.get())[0]["pos"].substr(0, 5), "2000,");
    m->Close();
}

TEST_F(ManagerQt, SearchDialogPages) {
    auto* d = new TForm9(nullptr);
    d->Show();
    auto ls = Describe(d);
    EXPECT_EQ(ls[0]["title"], "Suchen nach Updates und weiteren Packages");
    EXPECT_EQ((*Widget(ls, "RadioGroup1"))["title"], "Suchort");
    EXPECT_EQ((*Widget(ls, "ComboBox1"))["items"],
              "<Alle Festplatten>|<Alle CD-Rom Laufwerke>|<Alle Diskettenlaufwerke>|C:\\|\\\\Computer\\Share");
    EXPECT_EQ((*Widget(ls, "Edit1"))["visible"], "1");
    EXPECT_EQ((*Widget(ls, "Edit2"))["visible"], "0");
    // Choosing the FTP source through Qt shows its page.
    ASSERT_TRUE(g_input(d, "RadioGroup1", "click", "1"));
    ASSERT_TRUE(PumpUntil([&] { return d->Notebook1->ActivePage() == "FTP"; }));
    ls = Describe(d);
    EXPECT_EQ((*Widget(ls, "Edit2"))["visible"], "1");
    EXPECT_EQ((*Widget(ls, "Edit5"))["text"], "21");
    // The password field shows a star for each typed character; the model keeps the text.
    ASSERT_TRUE(g_input(d, "Edit4", "type", "geheim"));
    ASSERT_TRUE(PumpUntil([&] { return d->Edit4->Text() == "geheim"; }));
    EXPECT_EQ((*Widget(Describe(d), "Edit4"))["shown"], "******");
    // A folder is typed into the local page's list, which keeps its entries.
    ASSERT_TRUE(g_input(d, "RadioGroup1", "click", "3"));
    ASSERT_TRUE(PumpUntil([&] { return d->Notebook1->ActivePage() == "Local"; }));
    d->ComboBox1->SetText("");
    Describe(d);
    ASSERT_TRUE(g_input(d, "ComboBox1", "type", "D:\\Pakete"));
    ASSERT_TRUE(PumpUntil([&] { return d->ComboBox1->Text() == "D:\\Pakete"; })) << d->ComboBox1->Text();
    EXPECT_EQ(d->ComboBox1->ItemIndex(), -1);
    const Line combo = *Widget(Describe(d), "ComboBox1");
    EXPECT_EQ(combo["editable"] + combo["text"], "1D:\\Pakete");
    EXPECT_EQ(combo["items"].substr(0, 18), "<Alle Festplatten>");
    d->Hide();
    delete d;
}

}  // namespace
