// The package manager's windows through the Qt front-end under Qt's offscreen platform: the manager
// window with its two lists (columns, rows, source icons), the strip of a running search, the
// description hint under the mouse, and the search dialog. Skipped when the plug-in was not built.
#include <set>

#include "manager/SearchDialog.h"
#include "platform/Application.h"
#include "ui/ManagerQtFixture.h"

using namespace qel;
using namespace qeltest::qt;

namespace {

using ManagerQt = qeltest::ManagerQtTest;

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
    EXPECT_EQ((*Find(ls, "ListView2"))["columns"], "Programm:180|Version:80|Update verfügbar:100|Installiert in:194");
    EXPECT_EQ((*Find(ls, "ListView1"))["columns"],
              "Programm:160|Version:80|Größe (gepackt)::92|Größe (entpackt)::95|Update:47|Quelle:77");
    // Geometry as in the model for the lists and the buttons.
    for (const char* name : {"ListView1", "ListView2", "SpeedButtonAct1", "SpeedButtonAct4", "SpeedButton2"}) {
        TControl* c = m->FindControl(name);
        EXPECT_EQ((*Find(ls, name))["geometry"], std::to_string(c->Left()) + "," + std::to_string(c->Top()) + "," +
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
    ASSERT_TRUE(Input(m.get(), "ListView1", "move", "20,30"));
    ASSERT_TRUE(PumpUntil([&] { return m->hw->Showing() && m->hw->Left() != 2000; }));
    auto hint = Describe(m->hw.get());
    ASSERT_FALSE(hint.empty());
    EXPECT_EQ(hint[0]["visible"], "1");
    EXPECT_EQ(hint[0]["text"], "Erste Zeile\nZweite Zeile");
    int sx = 20, sy = 30;
    ClientToScreen(m->ListView1, sx, sy);
    EXPECT_EQ(hint[0]["pos"], std::to_string(sx) + "," + std::to_string(sy + 16));
    // Below the rows it goes off the screen.
    ASSERT_TRUE(Input(m.get(), "ListView1", "move", "20,100"));
    ASSERT_TRUE(PumpUntil([&] { return m->hw->Left() == 2000; }));
    EXPECT_EQ(Describe(m->hw.get())[0]["pos"].substr(0, 5), "2000,");
    m->Close();
}

TEST_F(ManagerQt, SearchDialogPages) {
    auto* d = new TForm9(nullptr);
    d->Show();
    auto ls = Describe(d);
    EXPECT_EQ(ls[0]["title"], "Suchen nach Updates und weiteren Packages");
    EXPECT_EQ((*Find(ls, "RadioGroup1"))["title"], "Suchort");
    EXPECT_EQ((*Find(ls, "ComboBox1"))["items"],
              "<Alle Festplatten>|<Alle CD-Rom Laufwerke>|<Alle Diskettenlaufwerke>|C:\\|\\\\Computer\\Share");
    EXPECT_EQ((*Find(ls, "Edit1"))["visible"], "1");
    EXPECT_EQ((*Find(ls, "Edit2"))["visible"], "0");
    // Choosing the FTP source through Qt shows its page.
    ASSERT_TRUE(Input(d, "RadioGroup1", "click", "1"));
    ASSERT_TRUE(PumpUntil([&] { return d->Notebook1->ActivePage() == "FTP"; }));
    ls = Describe(d);
    EXPECT_EQ((*Find(ls, "Edit2"))["visible"], "1");
    EXPECT_EQ((*Find(ls, "Edit5"))["text"], "21");
    // The password field shows a star for each typed character; the model keeps the text.
    ASSERT_TRUE(Input(d, "Edit4", "type", "geheim"));
    ASSERT_TRUE(PumpUntil([&] { return d->Edit4->Text() == "geheim"; }));
    EXPECT_EQ((*Find(Describe(d), "Edit4"))["shown"], "******");
    // A folder is typed into the local page's list, which keeps its entries.
    ASSERT_TRUE(Input(d, "RadioGroup1", "click", "3"));
    ASSERT_TRUE(PumpUntil([&] { return d->Notebook1->ActivePage() == "Local"; }));
    d->ComboBox1->SetText("");
    Describe(d);
    ASSERT_TRUE(Input(d, "ComboBox1", "type", "D:\\Pakete"));
    ASSERT_TRUE(PumpUntil([&] { return d->ComboBox1->Text() == "D:\\Pakete"; })) << d->ComboBox1->Text();
    EXPECT_EQ(d->ComboBox1->ItemIndex(), -1);
    const Widget combo = *Find(Describe(d), "ComboBox1");
    EXPECT_EQ(combo["editable"] + combo["text"], "1D:\\Pakete");
    EXPECT_EQ(combo["items"].substr(0, 18), "<Alle Festplatten>");
    d->Hide();
    delete d;
}

}  // namespace
