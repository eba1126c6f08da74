// Windows look right: every form of the installer and the package manager is rendered by the Qt
// front-end under the offscreen platform, with the texts the program puts in them, and no label,
// radio button, check box, button or group title may be cut off at the fonts Qt uses. Skipped
// when the Qt plug-in was not built.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "installer/FinalNoteWindow.h"
#include "installer/InstallerWindow.h"
#include "installer/NewFolderDialog.h"
#include "installer/ShortcutFolderDialog.h"
#include "installer/TargetFolderDialog.h"
#include "installer/VersionDialog.h"
#include "manager/DownloadWindow.h"
#include "manager/ManagerWindow.h"
#include "manager/SearchDialog.h"
#include "manager/UpdatePlanDialog.h"
#include "platform/Application.h"
#include "platform/Prefix.h"
#include "support/TestSupport.h"
#include "tools/ExtMsg.h"
#include "tools/MultiLang.h"
#include "tools/SearchInstPath.h"
#include "ui/FrontEndLoader.h"
#include "ui/QtTestSupport.h"
#include "ui/console/ConsoleFrontEnd.h"

#ifdef QEL_HAVE_QT
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#endif

using namespace qel;

namespace {

#ifdef QEL_HAVE_QT

QString Plain(QString s) { return s.replace("&&", "\x01").remove('&').replace('\x01', '&'); }

// The texts of the form's window that do not fit their widgets, each "name: text (needs N, has M)".
std::vector<std::string> Clipped(TForm* form) {
    std::vector<std::string> out;
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QString::fromStdString(form->Caption())) window = w;
    if (!window) return {"window \"" + form->Caption() + "\" not shown"};
    auto report = [&](QWidget* w, const QString& text, int need, int have) {
        if (need > have)
            out.push_back(w->objectName().toStdString() + ": \"" + text.toStdString() + "\" (needs " +
                          std::to_string(need) + ", has " + std::to_string(have) + ")");
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        const QFontMetrics fm(w->font());
        // A text control cut by the edge of what holds it (one wholly outside, as the manager's
        // strip below its window, is not shown at all).
        const bool texty = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w);
        if (QWidget* parent = w->parentWidget(); texty && parent && parent->rect().intersects(w->geometry()) &&
                                                 !parent->rect().contains(w->geometry()))
            out.push_back(w->objectName().toStdString() + ": cut by the edge of " + parent->objectName().toStdString());
        if (auto* l = qobject_cast<QLabel*>(w)) {
            const QString text = Plain(l->text());
            if (text.isEmpty()) continue;
            const QRect r = l->contentsRect();
            if (l->wordWrap()) {
                report(w, text, fm.boundingRect(QRect(0, 0, r.width(), 100000), Qt::TextWordWrap, text).height(),
                       r.height());
            } else {
                int widest = 0;
                for (const QString& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
                report(w, text, widest, r.width());
                report(w, text, fm.height() * int(text.count('\n') + 1), r.height());
            }
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            const QString text = Plain(b->text());
            if (text.isEmpty()) continue;
            // Check boxes and radio buttons need their indicator; push buttons some margin.
            const int need = qobject_cast<QPushButton*>(w) ? fm.horizontalAdvance(text) + 8 : b->sizeHint().width();
            report(w, text, need, b->width());
            report(w, text, fm.height(), b->height());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            report(w, g->title(), fm.horizontalAdvance(Plain(g->title())) + 16, g->width());
        }
    }
    return out;
}


class QtClipping : public qeltest::ScratchPrefix {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QEL_UI", "qt", 1);
        loaded = LoadFrontEnd();
        anchor = new TForm(nullptr);  // the first form is the main form: one that stays
    }
    void SetUp() override {
        ScratchPrefix::SetUp();
        ASSERT_TRUE(loaded) << FrontEndLoadNote();
        ASSERT_NE(&FrontEnd(), &ConsoleFrontEnd());
        platform::EnsurePrefix();
    }
    static inline bool loaded = false;
    static inline TForm* anchor = nullptr;
};

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + "\n";
    return s;
}

TEST_F(QtClipping, EveryFormShowsItsTextsWhole) {
    auto* f1 = new TForm1(nullptr);
    auto* f8 = new TForm8(nullptr);
    auto* f3 = new TForm3(nullptr);
    auto* f4 = new TForm4(nullptr);
    auto* f5 = new TForm5(nullptr);
    auto* f6 = new TForm6(nullptr);
    auto* f7 = new TForm7(nullptr);
    auto* f16 = new TForm16(nullptr);
    auto* f9 = new TForm9(nullptr);
    auto* f10 = new TForm10(nullptr);
    // The installer's first tick starts work, the manager window's the search: both held off.
    f1->Timer1->SetEnabled(false);
    f8->Timer1->SetInterval(0);
    for (TForm* f : std::vector<TForm*>{f1, f8, f3, f4, f5, f6, f16, f9, f10}) {
        f->Show();
        platform::Application().ProcessMessages();
        EXPECT_EQ(Join(Clipped(f)), "") << f->Caption();
        f->Hide();
    }

    // The manager window with the strip of a search and the overlay of an update run, with the
    // longest texts the run puts there.
    f8->Label6->SetCaption("Download der Packages wird durchgeführt. Bitte warten...");
    f8->Label7->SetCaption("10 von 10 Packages bzw. Updates heruntergeladen bzw. bereits lokal verfügbar");
    f8->Label9->SetCaption("Editor_Update.pak.exe");
    f8->Panel1->SetVisible(true);
    f8->SetHeight(f8->Height() + TForm8::StripHeight);
    f8->Show();
    platform::Application().ProcessMessages();
    EXPECT_EQ(Join(Clipped(f8)), "") << "overlay and strip";
    f8->Hide();

    // The version dialog with the texts the install run gives it, in both of its forms.
    f1->OldVerFound = true;
    f1->OldPkgVer = "1.0.0.0";
    f1->PkgVer = "1.0.0.0";
    f1->TargetDir = "C:\\Program Files\\Editor";
    f1->DoSleep = false;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> clipped = {"not shown"};
        qeltest::qt::Poller check([&] {
            if (!f7->Showing()) return false;
            platform::Application().ProcessMessages();
            clipped = Clipped(f7);
            f7->SetModalResult(mrCancel);
            return true;
        });
        try {
            f1->AskVersionDecision();
        } catch (const EStopRun&) {
            // cancelled, as intended
        }
        EXPECT_EQ(Join(clipped), "") << f7->Caption();
        f1->OldPkgVer = "2.0.0.0";  // the second round: the installed version is newer
    }

    // A message window with a long text.
    TExtMsgForm box(nullptr, mtQuestion,
                    "Soll ein Backup der alten Dateien erstellt werden, bevor diese überschrieben werden? Somit kann "
                    "bei einer Deinstallation der jetzige Zustand exakt wiederhergestellt werden.",
                    mbtYes | mbtNo | mbtCancel, "Backup erstellen?");
    box.Show();
    platform::Application().ProcessMessages();
    EXPECT_EQ(Join(Clipped(&box)), "");
    box.Hide();

    // The configuration-folder window with each text its first line shows (which must not reach
    // the line below it), and its progress window.
    TSearchInstPathFrm search(nullptr);
    search.Label3->SetCaption("C:\\Program Files\\QEL\\Components\\Sprachen\\Deutsch\\Vorlagen");
    search.Show();
    for (int text : {18001, 18002, 18003, 18008}) {
        search.Label1->SetCaption(ml().GetString(text));
        platform::Application().ProcessMessages();
        EXPECT_EQ(Join(Clipped(&search)), "") << text;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* first = w->isVisible() ? w->findChild<QLabel*>("Label1") : nullptr;
            auto* second = first ? w->findChild<QLabel*>("Label2") : nullptr;
            if (!second) continue;
            EXPECT_LE(first->geometry().bottom(), second->geometry().top()) << text;
            EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        }
    }
    search.Hide();
    TInstallProgressFrm progress(nullptr);
    progress.Show();
    platform::Application().ProcessMessages();
    EXPECT_EQ(Join(Clipped(&progress)), "");
    progress.Hide();

    for (TForm* f : std::vector<TForm*>{f10, f9, f16, f7, f6, f5, f4, f3, f8, f1}) delete f;
}

#else

TEST(QtClipping, EveryFormShowsItsTextsWhole) { GTEST_SKIP() << "libqel-qt.so was not built (Qt 6 Widgets absent)"; }

#endif

}  // namespace
