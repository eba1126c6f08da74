// The plug-in's exported entry points: the front-end for the loader (it starts Qt once it knows
// the display can be opened), and for tests and diagnostics a description of a form's widgets,
// input sent through Qt's own event path, and a picture of a window.
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Application.h"
#include "platform/Process.h"
#include "ui/qt/QtFrontEnd.h"

#define QEL_QT_EXPORT extern "C" __attribute__((visibility("default")))

namespace qel::qtui {

namespace {

Renderer* g_renderer = nullptr;
quint64 g_stamp = 1000;  // time stamps of synthetic events (see SeenEvent in QtInput.cpp)

std::string Utf8(const QString& s) {
    QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// Whether Qt can open its platform here. Qt ends the process when it cannot (a display that is
// named but not reachable), so the first start is tried in a child process. Platforms that need
// no server are not tried.
bool PlatformOpens() {
    const char* p = std::getenv("QT_QPA_PLATFORM");
    if (p && (std::strcmp(p, "offscreen") == 0 || std::strcmp(p, "minimal") == 0)) return true;
    return platform::RunInProcessCopy(
               [] {
                   static int argc = 1;
                   static char name[] = "qel-qt-probe";
                   static char* argv[] = {name, nullptr};
                   // Left standing: the copy ends right after, without taking Qt down.
                   new QGuiApplication(argc, argv);
                   return 0;
               },
               true) == 0;
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += ch;
        }
    }
    return out + "\"";
}
std::string Quote(const QString& s) { return Quote(Utf8(s)); }

std::string Geometry(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
           std::to_string(r.height());
}

// One line of the description: the widget's class, the control it shows, its geometry (relative
// to its parent, as in the model), state, texts and contents.
std::string WidgetLine(QWidget* w, TControl* c, QWidget* window) {
    std::string line = w->metaObject()->className();
    line += " name=" + Quote(w->objectName());
    if (c) line += " control=" + Quote(std::string(c->ClassName()));
    line += " geometry=" + Geometry(w->geometry());
    line += std::string(" visible=") + (w->isVisibleTo(window) ? "1" : "0");
    line += std::string(" enabled=") + (w->isEnabled() ? "1" : "0");
    if (w->font().bold()) line += " bold=1";
    if (w->font().italic()) line += " italic=1";
    line += " color=" + Utf8(w->palette().color(QPalette::WindowText).name());
    if (!w->toolTip().isEmpty()) line += " hint=" + Quote(w->toolTip());
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        line += " text=" + Quote(b->text());
        if (b->isDefault()) line += " default=1";
    } else if (auto* cb = qobject_cast<QCheckBox*>(w)) {
        line += " text=" + Quote(cb->text()) + " checked=" + (cb->isChecked() ? "1" : "0");
    } else if (auto* rb = qobject_cast<QRadioButton*>(w)) {
        line += " text=" + Quote(rb->text()) + " checked=" + (rb->isChecked() ? "1" : "0");
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        line += " title=" + Quote(g->title());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        line += " items=" + Quote(items.join('|')) + " current=" + std::to_string(combo->currentIndex());
        if (combo->isEditable()) line += " editable=1 text=" + Quote(combo->currentText());
    } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
        line += " text=" + Quote(le->text()) + " readonly=" + (le->isReadOnly() ? "1" : "0");
        if (le->echoMode() != QLineEdit::Normal) line += " shown=" + Quote(le->displayText());
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
        line += " text=" + Quote(pe->toPlainText()) + " readonly=" + (pe->isReadOnly() ? "1" : "0");
    } else if (auto* pb = qobject_cast<QProgressBar*>(w)) {
        line += " range=" + std::to_string(pb->minimum()) + ".." + std::to_string(pb->maximum()) +
                " value=" + std::to_string(pb->value());
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        std::string cols;
        if (!tree->isHeaderHidden())
            for (int k = 0; k < tree->columnCount(); ++k) {
                if (k) cols += '|';
                cols += Utf8(tree->headerItem()->text(k)) + ":" + std::to_string(tree->columnWidth(k));
            }
        line += " columns=" + Quote(cols) + " rows=" + std::to_string(tree->topLevelItemCount());
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i) items << list->item(i)->text().trimmed();
        line += " items=" + Quote(items.join('|')) + " current=" + std::to_string(list->currentRow());
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        line += " text=" + Quote(l->text());
    } else if (auto* caption = w->findChild<QLabel*>("caption", Qt::FindDirectChildrenOnly)) {
        line += " text=" + Quote(caption->text());
        if (!caption->pixmap().isNull()) line += " icon=1";
    }
    return line;
}

}  // namespace

std::string Renderer::Describe(TForm* form) {
    Flush();
    FormView* view = ViewOf(form);
    if (!view) return {};
    QWidget* win = view->window;
    std::string out = "window name=" + Quote(win->objectName()) + " class=" + Quote(std::string(form->ClassName())) +
                      " title=" + Quote(win->windowTitle()) + " client=" + std::to_string(win->width()) + "x" +
                      std::to_string(win->height()) + " visible=" + (win->isVisible() ? "1" : "0") +
                      " modal=" + (win->isModal() ? "1" : "0") +
                      " ontop=" + (win->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? "1" : "0");
    // A hint window: where it is on the screen and the text it shows.
    if (auto* hint = win->findChild<QLabel*>("hinttext", Qt::FindDirectChildrenOnly))
        out += " pos=" + std::to_string(win->x()) + "," + std::to_string(win->y()) + " text=" + Quote(hint->text());
    out += "\n";
    // The model's tree, in creation order, one space of indent per level.
    std::function<void(TWinControl*, int)> walk = [&](TWinControl* parent, int depth) {
        for (int i = 0; i < parent->ControlCount(); ++i) {
            TControl* c = parent->Controls(i);
            auto it = view->controls.find(c);
            if (it == view->controls.end()) continue;
            QWidget* w = it->second.widget;
            out += std::string(size_t(depth), ' ') + WidgetLine(w, c, win) + "\n";
            if (auto* tree = qobject_cast<QTreeWidget*>(w))
                for (int r = 0; r < tree->topLevelItemCount(); ++r) {
                    QTreeWidgetItem* row = tree->topLevelItem(r);
                    out += std::string(size_t(depth + 1), ' ') + "row";
                    for (int k = 0; k < tree->columnCount(); ++k) out += " " + Quote(row->text(k));
                    if (!row->icon(0).isNull()) out += " icon=" + Quote(row->data(0, Qt::UserRole + 3).toString());
                    out += std::string(" selected=") + (row->isSelected() ? "1" : "0") + "\n";
                }
            if (dynamic_cast<TRadioGroup*>(c))
                for (QRadioButton* rb : w->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly))
                    out += std::string(size_t(depth + 1), ' ') + WidgetLine(rb, nullptr, win) + "\n";
            if (auto* wc = dynamic_cast<TWinControl*>(c)) walk(wc, depth + 1);
        }
    };
    walk(form, 1);
    return out;
}

namespace {

QWidget* InputTarget(QWidget* w) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area->viewport();
    return w;
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QPointF local(pos), global(target->mapToGlobal(pos));
    QMouseEvent ev(type, local, global, button, buttons, Qt::NoModifier);
    ev.setTimestamp(++g_stamp);
    QApplication::sendEvent(target, &ev);
}

// Where a person clicks: the middle, or for check boxes and radio buttons their indicator.
QPoint ClickPoint(QWidget* w) {
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) return QPoint(6, w->height() / 2);
    return w->rect().center();
}

void Click(QWidget* target, QPoint pos) {
    SendMouse(target, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    SendMouse(target, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

void DoubleClick(QWidget* target, QPoint pos) {
    Click(target, pos);
    SendMouse(target, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    SendMouse(target, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

void SendKey(QWidget* target, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    press.setTimestamp(++g_stamp);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    release.setTimestamp(++g_stamp);
    QApplication::sendEvent(target, &release);
}

int KeyByName(const std::string& name) {
    static const std::pair<const char*, int> names[] = {
        {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter},   {"Escape", Qt::Key_Escape},
        {"Tab", Qt::Key_Tab},       {"Space", Qt::Key_Space},   {"Delete", Qt::Key_Delete},
        {"Up", Qt::Key_Up},         {"Down", Qt::Key_Down},     {"Left", Qt::Key_Left},
        {"Right", Qt::Key_Right},   {"F1", Qt::Key_F1},         {"F5", Qt::Key_F5}};
    for (auto& [n, k] : names)
        if (name == n) return k;
    if (name.size() == 1 && std::isalnum(uint8_t(name[0]))) return std::toupper(uint8_t(name[0]));
    return 0;
}

// Input for tests, sent through Qt's event path as a person's would arrive. Returns false when
// the form is not shown by this front-end, the control is unknown, or the action does not apply.
bool Input(Renderer& r, TForm* form, const std::string& control, const std::string& action, const std::string& arg) {
    QWidget* w = r.WidgetOf(form, control);
    if (!w) return false;
    if (action == "close") {
        if (!w->isWindow()) return false;
        w->close();  // the close box: a close event the window is asked to accept
        return true;
    }
    if (action == "click") {
        if (auto* g = qobject_cast<QGroupBox*>(w); g && !arg.empty()) {
            QRadioButton* rb = g->findChild<QRadioButton*>(QString::fromStdString("item" + arg));
            if (!rb) return false;
            Click(rb, ClickPoint(rb));
            return true;
        }
        Click(InputTarget(w), ClickPoint(InputTarget(w)));
        return true;
    }
    if (action == "dblclick") {
        DoubleClick(InputTarget(w), InputTarget(w)->rect().center());
        return true;
    }
    if (action == "move") {
        int x = 0, y = 0;
        if (std::sscanf(arg.c_str(), "%d,%d", &x, &y) != 2) return false;
        SendMouse(w, QEvent::MouseMove, QPoint(x, y), Qt::NoButton, Qt::NoButton);
        return true;
    }
    if (action == "type") {
        QString text = QString::fromUtf8(arg.c_str());
        for (QChar ch : text) SendKey(w, 0, QString(ch));
        return true;
    }
    if (action == "key") {
        int key = KeyByName(arg);
        if (!key) return false;
        SendKey(w, key, key == Qt::Key_Space ? QString(" ") : QString());
        return true;
    }
    if (action == "select" || action == "activate") {
        int index = std::atoi(arg.c_str());
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // What choosing an entry of the opened list does.
            if (index < 0 || index >= combo->count()) return false;
            combo->setCurrentIndex(index);
            emit combo->activated(index);
            return true;
        }
        if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            QTreeWidgetItem* item = tree->topLevelItem(index);
            if (!item) return false;
            QPoint p = tree->visualItemRect(item).center();
            if (action == "select") Click(tree->viewport(), p);
            else DoubleClick(tree->viewport(), p);
            return true;
        }
        if (auto* list = qobject_cast<QListWidget*>(w)) {
            QListWidgetItem* item = list->item(index);
            if (!item) return false;
            QPoint p = list->visualItemRect(item).center();
            if (action == "select") Click(list->viewport(), p);
            else DoubleClick(list->viewport(), p);
            return true;
        }
        return false;
    }
    return false;
}

}  // namespace

}  // namespace qel::qtui

using qel::qtui::g_renderer;

// The front-end for the loader, nullptr when Qt cannot start here (not on the UI thread, or the
// display cannot be opened). Starts Qt once and installs the waiter into the platform loop.
QEL_QT_EXPORT qel::IFrontEnd* qel_qt_create_frontend() {
    if (g_renderer) return g_renderer;
    if (!platform::IsMainThread()) return nullptr;
    if (!QApplication::instance()) {
        if (!qel::qtui::PlatformOpens()) {
            std::fprintf(stderr, "QEL: Die Anzeige lässt sich nicht öffnen; es geht ohne Fenster weiter.\n");
            return nullptr;
        }
        // Qt sets the C library's locale from the environment; the program keeps the one it had
        // (number formats of the platform layer depend on it).
        std::string locale = std::setlocale(LC_ALL, nullptr) ? std::setlocale(LC_ALL, nullptr) : "C";
        static int argc = 1;
        static std::string name = program_invocation_short_name ? program_invocation_short_name : "qel";
        static char* argv[] = {name.data(), nullptr};
        new QApplication(argc, argv);
        std::setlocale(LC_ALL, locale.c_str());
        QApplication::setQuitOnLastWindowClosed(false);
        // The forms are laid out for the framework's 8-point default font at 96 dpi: 11 pixels of
        // a narrow sans-serif face; the first of these that is installed, else Qt's default.
        QFont font = QApplication::font();
        font.setFamilies({"Tahoma", "Arial", "Liberation Sans", "DejaVu Sans Condensed", font.family()});
        font.setPixelSize(11);
        QApplication::setFont(font);
    }
    platform::Application().SetEventWaiter(qel::qtui::MakeQtWaiter([] {
        if (g_renderer) g_renderer->Flush();
    }));
    g_renderer = new qel::qtui::Renderer;
    return g_renderer;
}

// A text description of the form's window and widgets, one line per widget (indented by depth):
// the window's title and client size, each widget's Qt class, name, control class, geometry,
// visibility, state, texts and contents. "" when the form has no window. Valid until the next call.
QEL_QT_EXPORT const char* qel_qt_describe(void* form) {
    static std::string text;
    text = g_renderer ? g_renderer->Describe(static_cast<qel::TForm*>(form)) : std::string();
    return text.c_str();
}

// Input to a control of a shown form through Qt's event path (for tests): action "click" (arg: a
// radio item's index), "dblclick", "move" ("x,y"), "type" (text), "key" (a key name), "select" or
// "activate" (a row or entry index), "close" (the window's close box; control ""). 1 when sent.
QEL_QT_EXPORT int qel_qt_input(void* form, const char* control, const char* action, const char* arg) {
    if (!g_renderer || !form || !control || !action) return 0;
    return qel::qtui::Input(*g_renderer, static_cast<qel::TForm*>(form), control, action, arg ? arg : "") ? 1 : 0;
}

// Saves a picture of the form's window as PNG; 1 when written.
QEL_QT_EXPORT int qel_qt_grab(void* form, const char* file) {
    if (!g_renderer || !form || !file) return 0;
    QWidget* w = g_renderer->WidgetOf(static_cast<qel::TForm*>(form), "");
    if (!w) return 0;
    return w->grab().save(QString::fromUtf8(file), "PNG") ? 1 : 0;
}
