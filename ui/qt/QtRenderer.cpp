// The generic renderer: one Qt window per form, one widget per control with the model's geometry,
// captions, state, fonts and contents; a control changed in the model updates its widget.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <set>

#include "platform/SysUtils.h"
#include "skin/HintWindow.h"
#include "ui/qt/QtFrontEnd.h"

namespace qel::qtui {

namespace {

// These must equal the roles in QtInput.cpp, which reads the same values back from rows and list
// entries.
constexpr int kPointerRole = Qt::UserRole + 1;  // TListItem* of a tree row
constexpr int kPathRole = Qt::UserRole + 2;     // Windows path of a folder list entry
constexpr int kIconRole = Qt::UserRole + 3;     // name of a tree row's image (list views' SmallImages)

// The icon of an image of a list's image list: the file the name gives when there is one, else a
// badge with the name's first letter in a colour of its own (the four kinds of package source
// "Lokal", "Netzwerk", "FTP", "WWW" are told apart that way).
QIcon ImageIcon(const std::string& name) {
    // Icons are built once per name and kept for the life of the program; the cache never shrinks.
    static std::map<std::string, QIcon> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    QIcon icon(QString::fromUtf8(name.c_str()));
    // A name that is not a loadable image file gives a null icon or one with no sizes; a badge is
    // drawn then.
    if (icon.isNull() || icon.availableSizes().isEmpty()) {
        // A hash of the name's bytes picks the badge's hue (h % 360 degrees), so the same name
        // always gets the same colour and different names usually differ.
        uint32_t h = 2166136261u;
        for (char ch : name) h = (h ^ uint8_t(ch)) * 16777619u;
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor::fromHsv(int(h % 360), 160, 200));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        QFont f = QApplication::font();
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        // The badge shows the name's first character, upper-cased and centred in 16x16 pixels.
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromUtf8(name.c_str()).left(1).toUpper());
        icon = QIcon(pm);
    }
    cache[name] = icon;
    return icon;
}

// Takes the byte count from the string, so embedded NUL characters are kept.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A colour of the model's own (0x00BBGGRR); system colours and clDefault have high bits set.
bool IsPlainColor(TColor c) { return (uint32_t(c) & 0xFF000000u) == 0; }
// Unpacks the model's 0x00BBGGRR layout: 0x000000FF gives pure red and 0x00FF0000 pure blue.
QColor ToQColor(TColor c) {
    uint32_t v = uint32_t(c);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// A control is a page only if its parent is a notebook and it is among that notebook's pages;
// other children of a notebook are not.
bool IsNotebookPage(const TControl* c) {
    auto* nb = dynamic_cast<TNotebook*>(c->Parent());
    if (!nb) return false;
    for (int i = 0; i < nb->PageCount(); ++i)
        if (nb->Page(i) == c) return true;
    return false;
}

// The standard icon for a message window's animation name ("ErrMsg.avi" ...), null when none.
QIcon MessageIcon(const std::string& name) {
    QStyle* st = QApplication::style();
    // Tags match anywhere in the name, so a path or extension around them still picks the icon;
    // the first matching tag in this order wins.
    auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    if (has("ErrMsg")) return st->standardIcon(QStyle::SP_MessageBoxCritical);
    if (has("WrnMsg")) return st->standardIcon(QStyle::SP_MessageBoxWarning);
    if (has("QstMsg") || has("CnfMsg")) return st->standardIcon(QStyle::SP_MessageBoxQuestion);
    if (has("InfMsg") || has("FndMsg")) return st->standardIcon(QStyle::SP_MessageBoxInformation);
    return {};
}

Qt::Alignment ToQtAlign(TAlignment a) {
    switch (a) {
        case taRightJustify: return Qt::AlignRight;
        case taCenter: return Qt::AlignHCenter;
        default: return Qt::AlignLeft;
    }
}

// Joins with '\n' and no trailing newline, an empty list giving ""; used as a snapshot to tell
// whether item lists changed.
std::string Joined(const platform::TStringList& list) {
    std::string s;
    for (int i = 0; i < list.Count(); ++i) {
        if (i) s += '\n';
        s += list[i];
    }
    return s;
}

// The texts of the rows a list view shows, one per line, cells separated by a tab.
std::string ListContents(TListView* lv) {
    std::string s;
    // The header part holds each column's caption and width, so renaming or resizing a column also
    // counts as a change.
    for (int c = 0; c < lv->ColumnCount(); ++c) s += lv->Column(c).Caption + '\t' + std::to_string(lv->Column(c).Width) + '\t';
    s += '\n';
    for (int i = 0; i < lv->ItemCount(); ++i) {
        TListItem* it = lv->Item(i);
        s += it->Caption;
        for (int k = 0; k < it->SubItems.Count(); ++k) s += '\t' + it->SubItems[k];
        // Each row also records the item's address and image index, so an item replaced by one
        // with the same texts, or a changed image, rebuilds the tree and refreshes the stored
        // pointers.
        s += '\n' + std::to_string(reinterpret_cast<uintptr_t>(it)) + ' ' + std::to_string(it->ImageIndex) + '\n';
    }
    return s;
}

// One '1' or '0' per item in order, compared with the last applied string to skip unchanged
// selections.
std::string ListSelection(TListView* lv) {
    std::string s;
    for (int i = 0; i < lv->ItemCount(); ++i) s += lv->Item(i)->Selected ? '1' : '0';
    return s;
}

}  // namespace

// Removes mnemonic markers: a single '&' is dropped and "&&" becomes one '&', e.g. "&Save && Exit"
// gives "Save & Exit"; a trailing lone '&' is dropped.
QString PlainCaption(const std::string& caption) {
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += caption[i];
    }
    return Q(out);
}

// Qt buttons, check boxes and group boxes read "&" the same way the model does.
QString WithMnemonic(const std::string& caption) { return Q(caption); }

// ---- windows -------------------------------------------------------------------------------------

FormWindow::FormWindow(Renderer& renderer, TForm* form) : QWidget(nullptr), FRenderer(renderer), FForm(form) {
    // Closing only hides the window object; FormDestroyed deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(Q(form->Name()));
}

// Qt's close is always refused here; the model's Close runs later on the loop, and its outcome
// reaches the window through FormHidden or ModalEnded.
void FormWindow::closeEvent(QCloseEvent* event) {
    // The model decides: OnCloseQuery may refuse; a modal form ends with cancel; others hide.
    event->ignore();
    TForm* form = FForm;
    FRenderer.Post(form, form, [form] { form->Close(); });
}

Renderer::Renderer() = default;
Renderer::~Renderer() = default;

FormView* Renderer::ViewOf(TForm* form) {
    auto it = FViews.find(form);
    return it == FViews.end() ? nullptr : it->second.get();
}

// A control counts as alive while its form has a view and the control is the form or one of its
// AllControls; the search is linear in the number of controls.
bool Renderer::Alive(TForm* form, TControl* control) const {
    auto it = FViews.find(form);
    if (it == FViews.end()) return false;
    if (control == form) return true;
    std::vector<TControl*> all = form->AllControls();
    return std::find(all.begin(), all.end(), control) != all.end();
}

// Every input from Qt goes through here: fn runs later on the platform loop and only while form
// and control still exist; afterwards the window or the control's widget is synced at once, so the
// handler's effect shows without waiting for Flush.
void Renderer::Post(TForm* form, TControl* control, std::function<void()> fn) {
    platform::PostCall([this, form, control, fn = std::move(fn)] {
        // The form or control may have been destroyed between Qt's event and the loop running this
        // call.
        if (!Alive(form, control)) return;
        fn();
        // The handler may have destroyed the form or the control.
        if (!Alive(form, control)) return;
        FormView* view = ViewOf(form);
        if (control == form) {
            SyncWindow(*view);
            return;
        }
        auto it = view->controls.find(control);
        if (it != view->controls.end()) SyncControl(*view, it->second);
    });
}

// Picks a widget class from the model type, the first matching branch winning, so a panel that is
// a notebook page falls through to a later branch. The widget is recorded with the control's class
// name, so Reconcile can detect a replaced control, and Connect wires its input.
QWidget* Renderer::CreateWidget(FormView& view, TControl* c, QWidget* parent) {
    QWidget* w = nullptr;
    if (dynamic_cast<TButton*>(c)) {
        w = new QPushButton(parent);
    } else if (dynamic_cast<TCheckBox*>(c)) {
        w = new QCheckBox(parent);
    } else if (dynamic_cast<TRadioGroup*>(c)) {
        w = new QGroupBox(parent);
    } else if (dynamic_cast<TComboBox*>(c) || dynamic_cast<TDriveComboBox*>(c)) {
        auto* cb = new QComboBox(parent);
        auto* tc = dynamic_cast<TComboBox*>(c);
        // Only csDropDown gets an editable line; other styles only pick from the list.
        cb->setEditable(tc && tc->Style == TComboBox::csDropDown);
        // A typed text stays a text: it is not added to the list.
        cb->setInsertPolicy(QComboBox::NoInsert);
        w = cb;
    } else if (auto* te = dynamic_cast<TEdit*>(c)) {
        auto* le = new QLineEdit(parent);
        if (te->PasswordChar) {
            // The model's character, not the style's dot.
            le->setEchoMode(QLineEdit::Password);
            // The style sheet takes the character as a number; it is read as unsigned so
            // characters above 127 do not become negative.
            le->setStyleSheet(QString("lineedit-password-character: %1;").arg(int(uint8_t(te->PasswordChar))));
        }
        w = le;
    } else if (dynamic_cast<TMemo*>(c)) {
        auto* m = new QPlainTextEdit(parent);
        // Memos are shown read-only; no input path writes a memo's text back to the model.
        m->setReadOnly(true);
        w = m;
    } else if (dynamic_cast<TProgressBar*>(c)) {
        auto* p = new QProgressBar(parent);
        p->setTextVisible(false);
        w = p;
    } else if (dynamic_cast<TListView*>(c)) {
        auto* t = new QTreeWidget(parent);
        t->setRootIsDecorated(false);
        // Uniform row heights let the mouse-move code take one row's height for all rows.
        t->setUniformRowHeights(true);
        t->setSortingEnabled(false);
        t->setAllColumnsShowFocus(true);
        t->header()->setStretchLastSection(false);  // columns keep the model's widths
        w = t;
    } else if (dynamic_cast<TDirectoryListBox*>(c) || dynamic_cast<TFileListBox*>(c)) {
        auto* list = new QListWidget(parent);
        list->setIconSize(QSize(16, 16));
        w = list;
    } else if (dynamic_cast<TGroupBox*>(c)) {
        w = new QGroupBox(parent);
    } else if (dynamic_cast<TPanel*>(c) && !IsNotebookPage(c)) {
        // A panel's caption is a child label filling the frame; it lets mouse events pass through
        // and is lowered behind the panel's children in SyncControl.
        auto* f = new QFrame(parent);
        f->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
        // The panel's caption, centred under its children.
        auto* caption = new QLabel(f);
        caption->setObjectName("caption");
        caption->setAlignment(Qt::AlignCenter);
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        w = f;
    } else if (dynamic_cast<TLabel*>(c)) {
        auto* l = new QLabel(parent);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = l;
    } else if (dynamic_cast<TWinControl*>(c)) {
        w = new QWidget(parent);  // notebook, pages and containers of unknown kind
    } else {
        w = new QLabel(parent);  // a graphic control of unknown kind shows its caption
    }
    // Object names let WidgetOf and the test description find widgets by the control's name.
    w->setObjectName(Q(c->Name()));
    ControlView cv;
    cv.control = c;
    cv.className = c->ClassName();
    cv.widget = w;
    view.controls[c] = cv;
    Connect(view, c, w);
    return w;
}

// Brings the widget tree in line with the model's controls while leaving unchanged widgets alone;
// SyncControl and SyncGeometry update their state afterwards.
void Renderer::Reconcile(FormView& view) {
    std::vector<TControl*> all = view.form->AllControls();
    std::set<TControl*> present(all.begin(), all.end());
    // Controls that are gone, replaced, or moved to another parent lose their widget (children
    // of a deleted widget go with it, so they are dropped from the map first).
    std::vector<TControl*> drop;
    for (auto& [c, cv] : view.controls) {
        // A control keeps its widget only while it exists, has the same class name, and its widget
        // still sits under the widget of its model parent.
        bool keep = present.count(c) && cv.className == c->ClassName();
        if (keep) {
            // Controls placed directly on the form belong under the window, others under their
            // parent's widget; a parent without a widget makes keep false.
            QWidget* expectedParent = c->Parent() == view.form ? view.window : nullptr;
            if (!expectedParent) {
                auto pit = view.controls.find(c->Parent());
                expectedParent = pit == view.controls.end() ? nullptr : pit->second.widget;
            }
            keep = expectedParent && cv.widget->parentWidget() == expectedParent;
        }
        if (!keep) drop.push_back(c);
    }
    if (!drop.empty()) {
        // Only the dropped widgets themselves are deleted; Qt deletes their child widgets with
        // them.
        std::set<QWidget*> doomed;
        for (TControl* c : drop) doomed.insert(view.controls[c].widget);
        // Every widget below a doomed one goes too.
        for (auto& [c, cv] : view.controls)
            for (QWidget* p = cv.widget; p; p = p->parentWidget())
                if (doomed.count(p)) {
                    // Descendants found this way join drop, so their map entries and inputs are
                    // removed before their widgets are freed by the ancestor's delete.
                    if (std::find(drop.begin(), drop.end(), c) == drop.end()) drop.push_back(c);
                    break;
                }
        for (TControl* c : drop) {
            QWidget* w = view.controls[c].widget;
            // Every input registered for the control (its widget, viewport, radio items) is
            // erased, so eventFilter never looks up a widget that is gone.
            for (auto it = view.inputs.begin(); it != view.inputs.end();)
                it = (it->second == c) ? view.inputs.erase(it) : std::next(it);
            view.controls.erase(c);
            // Widgets of descendants are not in doomed; they are deleted by their doomed ancestor,
            // not a second time here.
            if (doomed.count(w)) delete w;
        }
    }
    // New controls get widgets, parents before children (AllControls is depth first).
    for (TControl* c : all) {
        // Controls whose widget survived keep it.
        if (view.controls.count(c)) continue;
        if (dynamic_cast<TForm*>(c)) continue;  // a form inside a form is a window of its own
        QWidget* parent = view.window;
        if (c->Parent() != view.form) {
            auto pit = view.controls.find(c->Parent());
            // A control whose parent has no widget, such as one inside a nested form, gets none
            // either.
            if (pit == view.controls.end()) continue;
            parent = pit->second.widget;
        }
        CreateWidget(view, c, parent);
    }
}

// Builds the view on first use (the window, its filter, and the form as the window's own input),
// reconciles widgets and then syncs everything; pending changes are cleared because the full sync
// covers them.
FormView& Renderer::Render(TForm* form) {
    FormView* view = ViewOf(form);
    if (!view) {
        auto fresh = std::make_unique<FormView>();
        fresh->form = form;
        fresh->window = new FormWindow(*this, form);
        fresh->window->installEventFilter(this);
        fresh->inputs[fresh->window] = form;
        view = fresh.get();
        FViews[form] = std::move(fresh);
    }
    Reconcile(*view);
    view->pending.clear();
    view->renderPending = false;
    SyncWindow(*view);
    for (auto& [c, cv] : view->controls) SyncControl(*view, cv);
    SyncGeometry(*view);
    return *view;
}

// ---- geometry --------------------------------------------------------------------------------

QRect Renderer::RectOf(TControl* c) const {
    // Negative model sizes are clamped to zero for Qt.
    QRect own(c->Left(), c->Top(), std::max(0, c->Width()), std::max(0, c->Height()));
    TWinControl* p = c->Parent();
    if (!p) return own;
    // A notebook's pages fill the notebook.
    if (IsNotebookPage(c)) return QRect(0, 0, std::max(0, p->Width()), std::max(0, p->Height()));
    if (c->Align() == alNone) return own;
    // Aligned controls share the parent's client area: top ones first, then bottom, left, right,
    // and the client one takes what is left; each kind in creation order.
    QRect client(0, 0, std::max(0, p->Width()), std::max(0, p->Height()));
    for (TAlign kind : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (int i = 0; i < p->ControlCount(); ++i) {
            TControl* s = p->Controls(i);
            // Hidden siblings take no space, but c itself is laid out even while hidden, so its
            // widget has the right size before it is shown.
            if (s->Align() != kind || (!s->Visible() && s != c)) continue;
            QRect r;
            switch (kind) {
                case alTop:
                    // Each top control takes its height from the top of the remaining area, capped
                    // at what is left: in a 200-high parent, top controls of 30 and 50 get y 0 and
                    // 30, and a client control then gets y 80 to 199.
                    r = QRect(client.left(), client.top(), client.width(), std::min(s->Height(), client.height()));
                    client.setTop(client.top() + r.height());
                    break;
                case alBottom:
                    // QRect::bottom() is top + height - 1, hence the +1: with client rows 0 to 199
                    // and a 40-high bottom control, r starts at 160 and the client's bottom
                    // becomes 159.
                    r = QRect(client.left(), client.bottom() + 1 - std::min(s->Height(), client.height()),
                              client.width(), std::min(s->Height(), client.height()));
                    client.setBottom(r.top() - 1);
                    break;
                case alLeft:
                    r = QRect(client.left(), client.top(), std::min(s->Width(), client.width()), client.height());
                    client.setLeft(client.left() + r.width());
                    break;
                case alRight:
                    r = QRect(client.right() + 1 - std::min(s->Width(), client.width()), client.top(),
                              std::min(s->Width(), client.width()), client.height());
                    client.setRight(r.left() - 1);
                    break;
                default:
                    // A client control gets the whole remaining area.
                    r = client;
                    break;
            }
            if (s == c) return r;
        }
    }
    // Reached only when c is not among its parent's controls; its own bounds are used then.
    return own;
}

// Applies RectOf to every widget, grows auto-sized labels to their text, lays out panel captions
// and radio items, then sizes the window; setters run only on change to avoid needless relayouts.
void Renderer::SyncGeometry(FormView& view) {
    for (auto& [c, cv] : view.controls) {
        QRect r = RectOf(c);
        if (auto* l = qobject_cast<QLabel*>(cv.widget); l && !dynamic_cast<TPanel*>(c)) {
            // An auto-sized label is as large as its text needs.
            if (auto* tl = dynamic_cast<TLabel*>(c); tl && tl->AutoSize && c->Align() == alNone) {
                // The label never shrinks below the model's size; without wrapping it grows to its
                // one-line size hint, e.g. a 20x13 label whose text needs 85x13 becomes 85x13.
                if (!tl->WordWrap) {
                    QSize hint = l->sizeHint();
                    r.setWidth(std::max(r.width(), hint.width()));
                    r.setHeight(std::max(r.height(), hint.height()));
                } else if (r.width() > 0) {
                    // With wrapping the model's width is kept and only the height grows to fit the
                    // wrapped text.
                    r.setHeight(std::max(r.height(), l->heightForWidth(r.width())));
                }
            }
        }
        if (cv.widget->geometry() != r) cv.widget->setGeometry(r);
        // The caption label is resized with its panel so its centring follows the panel's size.
        if (auto* f = qobject_cast<QFrame*>(cv.widget); f && dynamic_cast<TPanel*>(c)) {
            if (auto* caption = f->findChild<QLabel*>("caption", Qt::FindDirectChildrenOnly))
                caption->setGeometry(0, 0, r.width(), r.height());
        }
        if (auto* g = qobject_cast<QGroupBox*>(cv.widget); g && dynamic_cast<TRadioGroup*>(c)) {
            // The items in Columns columns, rows evenly spread below the caption.
            QList<QRadioButton*> buttons = g->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
            auto* rg = static_cast<TRadioGroup*>(c);
            int n = int(buttons.size());
            // Columns are at least 1 and at most the item count: 5 items with Columns = 2 give 2
            // columns of 3 rows, items 0 to 2 in the first and 3 to 4 in the second.
            int cols = std::max(1, std::min(rg->Columns, std::max(1, n)));
            int rows = std::max(1, (n + cols - 1) / cols);
            // Items start one font line plus 2 pixels below the top to clear the group's caption,
            // and 8 pixels in from each side.
            int top = QFontMetrics(g->font()).height() + 2, left = 8;
            int colW = std::max(1, (r.width() - 2 * left) / cols);
            int rowH = std::max(1, (r.height() - top - 4) / rows);
            for (int i = 0; i < n; ++i) {
                // Items fill column by column: index i goes to column i / rows and row i % rows.
                int col = i / rows, row = i % rows;
                // Each button is one font line plus 4 high, at least 17, never taller than its
                // row, and centred vertically in it.
                int h = std::min(rowH, std::max(QFontMetrics(g->font()).height() + 4, 17));
                QRect br(left + col * colW, top + row * rowH + (rowH - h) / 2, colW, h);
                if (buttons[i]->geometry() != br) buttons[i]->setGeometry(br);
            }
        }
    }
    // The window's size follows the form's Width and Height, at least 1 by 1.
    QSize size(std::max(1, view.form->Width()), std::max(1, view.form->Height()));
    bool sizeable = view.form->BorderStyle == bsSizeable || view.form->BorderStyle == bsSizeToolWin;
    if (sizeable) {
        // A sizeable window first loses any fixed-size limits left from an earlier border style,
        // so a person can resize it again.
        view.window->setMinimumSize(0, 0);
        view.window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (view.window->size() != size) view.window->resize(size);
    } else if (view.window->size() != size || view.window->minimumSize() != size) {
        // Other border styles pin the window to exactly the model's size, so it cannot be resized
        // by hand.
        view.window->setFixedSize(size);
    }
}

// ---- window and controls ------------------------------------------------------------------------

// A hint window: a tool-tip window at the model's screen position, its text filling it.
void SyncHintWindow(QWidget* window, THintWindow* hint) {
    // Flags are set only while hidden, because changing a widget's window flags hides it.
    if (!window->isVisible() && !(window->windowFlags() & Qt::ToolTip))
        window->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    auto* label = window->findChild<QLabel*>("hinttext", Qt::FindDirectChildrenOnly);
    if (!label) {
        label = new QLabel(window);
        label->setObjectName("hinttext");
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The margins leave the hint's own border space around the text.
        label->setContentsMargins(THintWindow::Margin, THintWindow::Margin, THintWindow::Margin, THintWindow::Margin);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->show();
    }
    // Windows line breaks become single newlines, so a carriage return does not show as an extra
    // character or line.
    QString text = QString::fromUtf8(hint->HintText().c_str()).replace("\r\n", "\n");
    if (label->text() != text) label->setText(text);
    label->setWordWrap(true);
    label->setGeometry(0, 0, std::max(1, hint->Width()), std::max(1, hint->Height()));
    // Moves only on change; the position is in screen coordinates since the hint is a top-level
    // window.
    if (window->pos() != QPoint(hint->Left(), hint->Top())) window->move(hint->Left(), hint->Top());
}

// Copies the form's title, border style, stay-on-top, enabled state and plain background colour
// onto its window.
void Renderer::SyncWindow(FormView& view) {
    TForm* f = view.form;
    if (auto* hint = dynamic_cast<THintWindow*>(f)) {
        // A set placed keeps FormShown and Flush from calling Place, which would reposition the
        // hint or write its window position back.
        view.placed = true;  // it goes where the model says, every time
        SyncHintWindow(view.window, hint);
    }
    std::string title = f->Caption();
    // A message box without a caption is titled with its box type's name.
    if (title.empty() && f->IsMessageBox()) title = f->BoxTypeName();
    if (view.window->windowTitle() != Q(title)) view.window->setWindowTitle(Q(title));
    // Flags are applied only while the window is hidden, since setting them on a shown window
    // hides it; a border change shows at the next show.
    if (!view.window->isVisible()) {
        Qt::WindowFlags flags = Qt::Window;
        switch (f->BorderStyle) {
            case bsNone: flags |= Qt::FramelessWindowHint; break;
            case bsDialog:
                // Dialog and tool styles replace the base Qt::Window flag instead of adding to it;
                // bsSizeable keeps the default decoration.
                flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
                break;
            case bsSingle:
                flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint;
                break;
            case bsToolWindow:
            case bsSizeToolWin: flags = Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint; break;
            default: break;
        }
        if (f->FormStyle == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
        if (view.window->windowFlags() != flags) view.window->setWindowFlags(flags);
    }
    view.window->setEnabled(f->Enabled());
    if (IsPlainColor(f->Color())) {
        QPalette pal = view.window->palette();
        pal.setColor(QPalette::Window, ToQColor(f->Color()));
        view.window->setPalette(pal);
        view.window->setAutoFillBackground(true);
    }
}

// Copies one control's model state onto its widget: font, colours, hint and enabled state, then
// type-specific texts and contents, then visibility. Setters run only on change, and signals are
// blocked where a change would otherwise come back as input.
void Renderer::SyncControl(FormView& view, ControlView& cv) {
    TControl* c = cv.control;
    QWidget* w = cv.widget;

    // Fonts and colours first: sizes of auto-sized labels depend on them.
    QFont font = QApplication::font(w);
    TFontStyles st = c->FontStyle();
    font.setBold(st & fsBold);
    font.setItalic(st & fsItalic);
    font.setUnderline(st & fsUnderline);
    font.setStrikeOut(st & fsStrikeOut);
    if (w->font() != font) w->setFont(font);
    // Starting again from the application palette means a colour set back to a system colour in
    // the model also resets the widget.
    QPalette pal = QApplication::palette(w);
    if (IsPlainColor(c->FontColor())) {
        QColor col = ToQColor(c->FontColor());
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) pal.setColor(role, col);
    }
    // Buttons keep the style's background even when the model gives a colour.
    bool fill = IsPlainColor(c->Color()) && !dynamic_cast<TButton*>(c);
    if (fill)
        for (auto role : {QPalette::Window, QPalette::Base}) pal.setColor(role, ToQColor(c->Color()));
    if (w->palette() != pal) w->setPalette(pal);
    w->setAutoFillBackground(fill);

    // The hint shows when the control or its form has ShowHint; otherwise the tooltip is cleared.
    QString hint = (c->ShowHint || view.form->ShowHint) ? Q(c->Hint()) : QString();
    if (w->toolTip() != hint) w->setToolTip(hint);
    // A widget disabled by itself carries WA_ForceDisabled (one disabled by its parent does not).
    if (w->testAttribute(Qt::WA_ForceDisabled) == c->Enabled()) w->setEnabled(c->Enabled());

    if (auto* b = qobject_cast<QPushButton*>(w)) {
        auto* tb = static_cast<TButton*>(c);
        if (b->text() != WithMnemonic(c->Caption())) b->setText(WithMnemonic(c->Caption()));
        // Only the model's Default flag marks the default button; autoDefault is off so a focused
        // button does not become default, and HandleKey decides what Return presses.
        b->setDefault(tb->Default);
        b->setAutoDefault(false);
    } else if (auto* cb = qobject_cast<QCheckBox*>(w)) {
        auto* tc = static_cast<TCheckBox*>(c);
        if (cb->text() != WithMnemonic(c->Caption())) cb->setText(WithMnemonic(c->Caption()));
        if (cb->isChecked() != tc->Checked()) {
            // The blocker suppresses Qt's change signals while the model's state is written.
            QSignalBlocker block(cb);
            cb->setChecked(tc->Checked());
        }
    } else if (auto* rg = dynamic_cast<TRadioGroup*>(c)) {
        auto* g = static_cast<QGroupBox*>(w);
        if (g->title() != WithMnemonic(c->Caption())) g->setTitle(WithMnemonic(c->Caption()));
        // The joined items are the change check; buttons are rebuilt only when the texts or their
        // number differ.
        std::string items = Joined(rg->Items());
        QList<QRadioButton*> buttons = g->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
        if (cv.contents != items || int(buttons.size()) != rg->Items().Count()) {
            // The deleted buttons' inputs entries are removed further down once the new buttons
            // exist.
            for (QRadioButton* old : buttons) delete old;
            buttons.clear();
            for (int i = 0; i < rg->Items().Count(); ++i) {
                auto* rb = new QRadioButton(WithMnemonic(rg->Items()[i]), g);
                // Names "item0", "item1" ... let tests find an item by its index.
                rb->setObjectName(QString("item%1").arg(i));
                rb->installEventFilter(this);
                view.inputs[rb] = c;
                TForm* form = view.form;
                // Each button captures its own index, so clicking the third item posts
                // SetItemIndex(2).
                QObject::connect(rb, &QRadioButton::clicked, this, [this, form, rg, i] {
                    Post(form, rg, [rg, i] { rg->SetItemIndex(i); });
                });
                rb->show();
                buttons.push_back(rb);
            }
            cv.contents = items;
            // Only the group's own items are inputs of it.
            for (auto it = view.inputs.begin(); it != view.inputs.end();) {
                // Entries for this group other than the group widget and its current buttons
                // belong to deleted buttons and are erased, so no deleted pointer is looked up
                // later.
                bool stale = it->second == c && it->first != w &&
                             std::find(buttons.begin(), buttons.end(), it->first) == buttons.end();
                it = stale ? view.inputs.erase(it) : std::next(it);
            }
        }
        // No item or one item checked: exclusivity is lifted while setting the states.
        for (int i = 0; i < int(buttons.size()); ++i) {
            QSignalBlocker block(buttons[i]);
            // With auto-exclusivity on, Qt keeps one button checked, so an ItemIndex of -1 could
            // not clear all items.
            buttons[i]->setAutoExclusive(false);
            buttons[i]->setChecked(i == rg->ItemIndex());
            buttons[i]->setAutoExclusive(true);
        }
    } else if (auto* dc = dynamic_cast<TDriveComboBox*>(c)) {
        auto* combo = static_cast<QComboBox*>(w);
        std::string drives;
        // The concatenated letters serve as the change check and as the lookup for the current
        // index.
        for (char d : dc->Drives()) drives += d;
        QSignalBlocker block(combo);
        if (cv.contents != drives) {
            combo->clear();
            // Entries read "c:" in lower case; the item data keeps the letter as the model gives
            // it, and QtInput passes it back to SetDrive.
            for (char d : drives) combo->addItem(QString("%1:").arg(QChar(char(std::tolower(uint8_t(d))))), QChar(d));
            cv.contents = drives;
        }
        int idx = int(drives.find(dc->Drive()));
        // A drive not in the list gives index -1, i.e. no entry selected.
        combo->setCurrentIndex(idx == int(std::string::npos) ? -1 : idx);
    } else if (auto* tcombo = dynamic_cast<TComboBox*>(c)) {
        auto* combo = static_cast<QComboBox*>(w);
        std::string items = Joined(tcombo->Items());
        QSignalBlocker block(combo);
        if (cv.contents != items || combo->count() != tcombo->Items().Count()) {
            combo->clear();
            for (int i = 0; i < tcombo->Items().Count(); ++i) combo->addItem(Q(tcombo->Items()[i]));
            cv.contents = items;
        }
        if (combo->isEditable()) {
            // A typed text keeps its place in the field (and the cursor): the entry is set only
            // when one is chosen, the text only when it differs.
            if (tcombo->ItemIndex() >= 0 && combo->currentIndex() != tcombo->ItemIndex())
                combo->setCurrentIndex(tcombo->ItemIndex());
            // setEditText replaces the text and resets the cursor, so it is skipped while the
            // field already shows the model's text, as during typing.
            if (combo->currentText() != Q(c->Text())) combo->setEditText(Q(c->Text()));
        } else {
            // In a pick-only list with no entry chosen, the model's text shows as a placeholder.
            combo->setCurrentIndex(tcombo->ItemIndex());
            combo->setPlaceholderText(tcombo->ItemIndex() < 0 ? Q(c->Text()) : QString());
        }
    } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
        // Unchanged text is not set again, so the cursor stays where the person is typing.
        if (le->text() != Q(c->Text())) le->setText(Q(c->Text()));
        // The cast relies on CreateWidget making a QLineEdit only for TEdit controls.
        le->setReadOnly(static_cast<TEdit*>(c)->ReadOnly);
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
        auto* m = static_cast<TMemo*>(c);
        std::string text = Joined(m->Lines());
        if (cv.contents != text) {
            // Lines added at the end (a growing log) are appended, not the whole text set anew.
            bool appended = !cv.contents.empty() && text.size() > cv.contents.size() &&
                            text.compare(0, cv.contents.size(), cv.contents) == 0 && text[cv.contents.size()] == '\n';
            // E.g. old "a\nb" and new "a\nb\nc": the new text starts with the old and continues
            // with '\n', so only "c" is appended; a memo whose old text was empty is set in full.
            if (appended) pe->appendPlainText(Q(text.substr(cv.contents.size() + 1)));
            else pe->setPlainText(Q(text));
            cv.contents = text;
            // A memo is mostly a log: its newest line stays in sight.
            pe->verticalScrollBar()->setValue(pe->verticalScrollBar()->maximum());
        }
        pe->setLineWrapMode(m->WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        // ScrollBars only forces bars on; otherwise Qt shows them as needed rather than hiding
        // them.
        Qt::ScrollBarPolicy v = (m->ScrollBars == TMemo::ssVertical || m->ScrollBars == TMemo::ssBoth)
                                    ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
        Qt::ScrollBarPolicy h = (m->ScrollBars == TMemo::ssHorizontal || m->ScrollBars == TMemo::ssBoth)
                                    ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
        pe->setVerticalScrollBarPolicy(v);
        pe->setHorizontalScrollBarPolicy(h);
    } else if (auto* pb = qobject_cast<QProgressBar*>(w)) {
        auto* tp = static_cast<TProgressBar*>(c);
        // A Max below Min narrows the range to Min..Min, keeping Qt's minimum no greater than its
        // maximum.
        int lo = tp->Min, hi = std::max(tp->Min, tp->Max);
        if (pb->minimum() != lo || pb->maximum() != hi) pb->setRange(lo, hi);
        if (pb->value() != tp->Position()) pb->setValue(tp->Position());
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        auto* lv = static_cast<TListView*>(c);
        // The blocker keeps rebuilding and reselecting rows from firing itemSelectionChanged,
        // which would post the same selection back to the model.
        QSignalBlocker block(tree);
        tree->setSelectionMode(lv->MultiSelect ? QAbstractItemView::ExtendedSelection
                                               : QAbstractItemView::SingleSelection);
        tree->setSelectionBehavior(lv->RowSelect ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
        std::string contents = ListContents(lv);
        // Any change of headers, rows, item identity or images rebuilds the tree; the stored
        // selection is cleared because the rebuild lost it, so it is reapplied below.
        if (cv.contents != contents) {
            // At least one column stays so rows can show their caption in a list without columns;
            // the header is hidden in that case.
            int cols = std::max(1, lv->ColumnCount());
            tree->clear();
            tree->setColumnCount(cols);
            QStringList headers;
            for (int k = 0; k < lv->ColumnCount(); ++k) headers << Q(lv->Column(k).Caption);
            tree->setHeaderLabels(headers);
            tree->setHeaderHidden(lv->ColumnCount() == 0);
            for (int k = 0; k < lv->ColumnCount(); ++k) {
                tree->setColumnWidth(k, std::max(0, lv->Column(k).Width));
                tree->headerItem()->setTextAlignment(k, ToQtAlign(lv->Column(k).Alignment) | Qt::AlignVCenter);
            }
            for (int i = 0; i < lv->ItemCount(); ++i) {
                TListItem* it = lv->Item(i);
                auto* row = new QTreeWidgetItem(tree);
                row->setText(0, Q(it->Caption));
                // Sub-items beyond the columns are dropped: with 3 columns only the first 2
                // sub-items show.
                for (int k = 0; k < it->SubItems.Count() && k + 1 < cols; ++k) row->setText(k + 1, Q(it->SubItems[k]));
                for (int k = 0; k < lv->ColumnCount(); ++k)
                    row->setTextAlignment(k, ToQtAlign(lv->Column(k).Alignment) | Qt::AlignVCenter);
                // The item's address lets QtInput map a selected row back to the model's item.
                row->setData(0, kPointerRole, QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(it)));
                // A negative or out-of-range image index shows no icon.
                if (lv->SmallImages && it->ImageIndex >= 0 && it->ImageIndex < lv->SmallImages->Count()) {
                    const std::string& image = lv->SmallImages->Images[size_t(it->ImageIndex)];
                    row->setIcon(0, ImageIcon(image));
                    // The image name is kept so the test description can report which image a row
                    // shows.
                    row->setData(0, kIconRole, Q(image));
                }
            }
            cv.contents = contents;
            cv.selection.clear();
        }
        std::string selection = ListSelection(lv);
        if (cv.selection != selection) {
            // Rows and items correspond by index since rows were built in item order.
            for (int i = 0; i < lv->ItemCount() && i < tree->topLevelItemCount(); ++i)
                tree->topLevelItem(i)->setSelected(lv->Item(i)->Selected);
            if (TListItem* sel = lv->Selected(); sel && sel->Index() < tree->topLevelItemCount()) {
                // NoUpdate moves the current row without touching the selection just applied; the
                // selected row is then scrolled into view.
                tree->setCurrentItem(tree->topLevelItem(sel->Index()), 0, QItemSelectionModel::NoUpdate);
                tree->scrollToItem(tree->topLevelItem(sel->Index()));
            }
            cv.selection = selection;
        }
    } else if (auto* dl = dynamic_cast<TDirectoryListBox*>(c)) {
        auto* list = static_cast<QListWidget*>(w);
        std::vector<std::string> subs = dl->SubFolders();
        // The snapshot is the folder plus its sub-folders; a change in either rebuilds the list.
        std::string contents = dl->Directory();
        for (const std::string& s : subs) contents += '\n' + s;
        if (cv.contents != contents) {
            QSignalBlocker block(list);
            list->clear();
            // The chain from the drive root to the current folder, then its sub-folders.
            const std::string& dir = dl->Directory();
            std::vector<std::pair<std::string, std::string>> chain;  // shown name, path
            // The path is split on backslashes after its first three characters: "C:\Prog\Data"
            // gives "C:\", "Prog" with path "C:\Prog" and "Data" with path "C:\Prog\Data". A path
            // shorter than three characters gives no chain.
            if (dir.size() >= 3) {
                chain.push_back({dir.substr(0, 3), dir.substr(0, 3)});
                size_t pos = 3;
                while (pos < dir.size()) {
                    size_t next = dir.find('\\', pos);
                    if (next == std::string::npos) next = dir.size();
                    chain.push_back({dir.substr(pos, next - pos), dir.substr(0, next)});
                    pos = next + 1;
                }
            }
            QIcon open = QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon);
            QIcon closed = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
            int depth = 0;
            for (auto& [name, path] : chain) {
                // Each level is indented two spaces more, so the chain reads as a tree.
                auto* item = new QListWidgetItem(open, QString(depth * 2, ' ') + Q(name), list);
                item->setData(kPathRole, Q(path));
                ++depth;
            }
            // The last link, the current folder, becomes the current row.
            if (!chain.empty()) list->setCurrentRow(int(chain.size()) - 1);
            // The root already ends in a backslash, so sub-folders of "C:\" become "C:\Sub" and of
            // "C:\Prog" become "C:\Prog\Sub"; they sit one level below the current folder.
            std::string base = dir.size() > 3 ? dir + "\\" : dir;
            for (const std::string& s : subs) {
                auto* item = new QListWidgetItem(closed, QString(depth * 2, ' ') + Q(s), list);
                item->setData(kPathRole, Q(base + s));
            }
            cv.contents = contents;
        }
    } else if (auto* fl = dynamic_cast<TFileListBox*>(c)) {
        auto* list = static_cast<QListWidget*>(w);
        std::vector<std::string> files = fl->Files();
        std::string contents = fl->Directory();
        for (const std::string& s : files) contents += '\n' + s;
        if (cv.contents != contents) {
            QSignalBlocker block(list);
            list->clear();
            for (const std::string& s : files) list->addItem(Q(s));
            cv.contents = contents;
        }
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        if (g->title() != WithMnemonic(c->Caption())) g->setTitle(WithMnemonic(c->Caption()));
    } else if (auto* frame = qobject_cast<QFrame*>(w); frame && dynamic_cast<TPanel*>(c)) {
        if (auto* caption = frame->findChild<QLabel*>("caption", Qt::FindDirectChildrenOnly)) {
            // In a message box the panel's hint names the animation; a known one shows the
            // matching standard icon instead of the caption, and the frame is removed.
            QIcon icon = view.form->IsMessageBox() ? MessageIcon(c->Hint()) : QIcon();
            if (!icon.isNull()) {
                // The icon is as large as the panel's smaller side, but at least 16 pixels.
                int side = std::max(16, std::min(c->Width(), c->Height()));
                caption->setPixmap(icon.pixmap(side, side));
                frame->setFrameStyle(QFrame::NoFrame);
            } else if (caption->text() != PlainCaption(c->Caption())) {
                caption->setText(PlainCaption(c->Caption()));
            }
            // The caption sits behind the panel's children so they stay visible and clickable.
            caption->lower();
        }
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text() != PlainCaption(c->Caption())) l->setText(PlainCaption(c->Caption()));
        if (auto* tl = dynamic_cast<TLabel*>(c)) {
            l->setWordWrap(tl->WordWrap);
            // Labels align horizontally as the model says and always to the top.
            Qt::Alignment a = ToQtAlign(tl->Alignment) | Qt::AlignTop;
            if (l->alignment() != a) l->setAlignment(a);
        }
    }

    // Shown last, so a widget never appears with stale contents.
    bool visible = c->Visible();
    // isHidden reflects the widget's own flag, not its parents', so a child of a hidden container
    // still carries the model's visibility.
    if (!w->isHidden() != visible) w->setVisible(visible);
}

// ---- the model's notifications --------------------------------------------------------------------

void Renderer::Place(FormView& view) {
    TForm* f = view.form;
    QWidget* win = view.window;
    QScreen* screen = QApplication::primaryScreen();
    // Without a primary screen a 1024x768 area is assumed.
    QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    auto centreOn = [&](const QRect& area) {
        // Centres the window's size on an area: a 400x300 window on the area (0,0,1920,1040),
        // whose centre is (959,519), moves to (759,369).
        win->move(area.center() - QPoint(win->width() / 2, win->height() / 2));
    };
    switch (f->Position) {
        case poDesigned: win->move(f->Left(), f->Top()); break;
        case poScreenCenter: centreOn(avail); break;
        case poMainFormCenter:
        case poOwnerFormCenter: {
            // Owner-centred forms also centre on the main form; the main form itself, or a form
            // whose main form is not shown, centres on the screen.
            FormView* main = MainForm() && MainForm() != f ? ViewOf(MainForm()) : nullptr;
            if (main && main->window->isVisible()) centreOn(main->window->frameGeometry());
            else centreOn(avail);
            break;
        }
        default: break;  // the window manager chooses
    }
    // The model learns where the window is (its client area on the screen), so points of its
    // controls can be turned into screen points (the hint window's place).
    if (!dynamic_cast<THintWindow*>(f)) {
        // geometry() of a top-level widget is its client area on the screen, without the frame.
        QPoint at = win->geometry().topLeft();
        // SetBounds runs only on a difference, so placing causes no needless model change.
        if (f->Left() != at.x() || f->Top() != at.y()) f->SetBounds(at.x(), at.y(), f->Width(), f->Height());
    }
}

// Builds and syncs the window, sets its modality, places it once and shows it in the model's
// window state.
void Renderer::FormShown(TForm* form) {
    FormView& view = Render(form);
    // Qt ignores a modality change on a visible window, so one whose modality must change is
    // hidden first.
    if (view.window->isVisible() && form->Modal() != view.window->isModal()) view.window->hide();
    // A modal form blocks the input to every other window while the platform loop runs.
    view.window->setWindowModality(form->Modal() ? Qt::ApplicationModal : Qt::NonModal);
    if (!view.placed) {
        Place(view);
        // Placing happens only on the first show; later shows keep where the window was, including
        // where a person moved it.
        view.placed = true;
    }
    switch (form->WindowState()) {
        case wsMaximized: view.window->showMaximized(); break;
        case wsMinimized: view.window->showMinimized(); break;
        default: view.window->show(); break;
    }
    // raise is skipped on the offscreen platform, where no window is stacked.
    if (QGuiApplication::platformName() != "offscreen") view.window->raise();
    view.window->activateWindow();
    if (TControl* active = form->ActiveControl()) {
        auto it = view.controls.find(active);
        // Focus goes to the widget of the model's active control when it has one.
        if (it != view.controls.end()) it->second.widget->setFocus(Qt::OtherFocusReason);
    }
}

void Renderer::FormHidden(TForm* form) {
    if (FormView* view = ViewOf(form)) view->window->hide();
}

void Renderer::FormDestroyed(TForm* form) {
    auto it = FViews.find(form);
    if (it == FViews.end()) return;
    // The view leaves the map before the window is deleted, so Post and eventFilter no longer find
    // the form while its widgets go.
    std::unique_ptr<FormView> view = std::move(it->second);
    FViews.erase(it);
    delete view->window;  // the widgets go with it
}

// Only records the change; Flush applies it later, so many changes to one control cost one sync.
void Renderer::ControlChanged(TControl* control) {
    // Calls from other threads are dropped without recording anything.
    if (!platform::IsMainThread()) return;  // widgets belong to the UI thread
    TForm* form = control->ParentForm();
    if (!form) return;
    FormView* view = ViewOf(form);
    if (!view) return;  // built in full when the form is shown
    auto it = view->controls.find(control);
    // An unknown control or one whose class name changed needs Reconcile and a full render; the
    // form itself and known controls only need a sync.
    if (control != form && (it == view->controls.end() || it->second.className != control->ClassName()))
        view->renderPending = true;  // a control added (or replaced) after the form was built
    else
        view->pending.insert(control);
}

// Applies the collected changes of every form: a full render when controls were added or replaced,
// otherwise reconciling, syncing each pending control and laying out again.
void Renderer::Flush() {
    for (auto& [form, view] : FViews) {
        if (view->pending.empty() && !view->renderPending) continue;
        std::set<TControl*> pending;
        // The swap empties the form's set before syncing, so changes recorded during the sync wait
        // for the next Flush.
        pending.swap(view->pending);
        if (view->renderPending) {
            view->renderPending = false;
            // Render syncs every control, so the swapped-out pending set is not needed.
            Render(form);
            continue;
        }
        // Controls destroyed since their change lose their widgets first; only live ones are
        // looked at.
        Reconcile(*view);
        for (TControl* c : pending) {
            if (c == form) {
                SyncWindow(*view);
                continue;
            }
            auto it = view->controls.find(c);
            if (it != view->controls.end()) SyncControl(*view, it->second);
        }
        // Sizes and visibility move aligned siblings and children.
        SyncGeometry(*view);
        // A form shown through a model change rather than FormShown is placed once here.
        if (pending.count(form) && form->Showing() && !view->placed) Place(*view);
    }
}

// Returns mrNone, leaving the result to a person's action in the window.
int Renderer::DecideModal(TForm*) {
    // A person decides in the window while ShowModal runs the platform's nested loop.
    return mrNone;
}

// The window hides and goes back to non-modal, so a later FormShown sets modality again from the
// model.
void Renderer::ModalEnded(TForm* form, int) {
    if (FormView* view = ViewOf(form)) {
        view->window->hide();
        view->window->setWindowModality(Qt::NonModal);
    }
}

QWidget* Renderer::WidgetOf(TForm* form, std::string_view name) {
    // Flushes first so the widget returned reflects pending model changes.
    Flush();
    FormView* view = ViewOf(form);
    if (!view) return nullptr;
    if (name.empty()) return view->window;
    for (auto& [c, cv] : view->controls)
        if (platform::SameText(c->Name(), name)) return cv.widget;
    return nullptr;
}

}  // namespace qel::qtui
