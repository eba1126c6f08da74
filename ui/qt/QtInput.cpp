// A person's input in the Qt windows turned into the model's events: clicks, check boxes, radio
// items, combo boxes, typing, list selections, folder changes, mouse moves and keys. Every event
// is posted to the platform loop, so the model's handlers never run inside Qt's event handling.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "ui/qt/QtFrontEnd.h"

namespace qel::qtui {

namespace {

// Item data roles shared with the renderer, which stores a tree row's TListItem pointer and a
// folder entry's path under these numbers; they must equal the renderer's values, or the lookups
// below read empty data.
constexpr int kPointerRole = Qt::UserRole + 1;
constexpr int kPathRole = Qt::UserRole + 2;

// Converts through UTF-8 bytes with an explicit length, so embedded NUL characters are kept rather
// than ending the string.
std::string S(const QString& s) {
    QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// The Windows virtual-key code of a Qt key, 0 for keys without one.
uint16_t VirtualKey(int key) {
    // Letters and digits map to their ASCII upper-case and digit codes, e.g. Qt::Key_C gives 'A' +
    // 2 = 'C'; function keys count up from 0x70, so Qt::Key_F5 gives 0x74.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint16_t('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint16_t('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return uint16_t(0x70 + (key - Qt::Key_F1));
    switch (key) {
        case Qt::Key_Backspace: return 0x08;
        // Backtab, which Qt reports for Shift+Tab, shares Tab's code; the shift state is passed
        // separately through ShiftOf.
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return 0x09;
        case Qt::Key_Return:
        case Qt::Key_Enter: return 0x0D;
        case Qt::Key_Shift: return 0x10;
        case Qt::Key_Control: return 0x11;
        case Qt::Key_Alt: return 0x12;
        case Qt::Key_Pause: return 0x13;
        case Qt::Key_Escape: return 0x1B;
        case Qt::Key_Space: return 0x20;
        case Qt::Key_PageUp: return 0x21;
        case Qt::Key_PageDown: return 0x22;
        case Qt::Key_End: return 0x23;
        case Qt::Key_Home: return 0x24;
        case Qt::Key_Left: return 0x25;
        case Qt::Key_Up: return 0x26;
        case Qt::Key_Right: return 0x27;
        case Qt::Key_Down: return 0x28;
        case Qt::Key_Insert: return 0x2D;
        case Qt::Key_Delete: return 0x2E;
        default: return 0;
    }
}

// Builds the model's shift-state set from Qt's modifiers and, for mouse events, the held buttons;
// key events pass no buttons, so only modifier flags are set, and buttons other than left and
// right are never carried over.
TShiftState ShiftOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons = Qt::NoButton) {
    TShiftState s = 0;
    if (mods & Qt::ShiftModifier) s |= ssShift;
    if (mods & Qt::AltModifier) s |= ssAlt;
    if (mods & Qt::ControlModifier) s |= ssCtrl;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    return s;
}

// A widget whose own clicks are the control's OnClick (labels, panels, edits, containers);
// buttons, boxes and lists report their own input.
bool PassiveForClicks(QObject* o, TControl* c) {
    // Buttons, check boxes, radio buttons and combo boxes already report clicks through the Qt
    // signals wired in Connect; returning false here keeps eventFilter from posting a second
    // Click.
    if (qobject_cast<QAbstractButton*>(o) || qobject_cast<QComboBox*>(o)) return false;
    // These model types are excluded by type because their clicks come through signals in Connect
    // (rows, entries, radio items) or, for forms, through the form branch in eventFilter.
    if (dynamic_cast<TRadioGroup*>(c) || dynamic_cast<TListView*>(c) || dynamic_cast<TDirectoryListBox*>(c) ||
        dynamic_cast<TFileListBox*>(c) || dynamic_cast<TForm*>(c))
        return false;
    return true;
}

// Qt hands an ignored mouse or key event on to the parent widgets; the model gets it once, for
// the widget that received it first.
struct SeenEvent {
    // Identity of the last input event passed to the model; pointer, type and timestamp must all
    // match, since a later event can reuse the same address.
    const QEvent* event = nullptr;
    QEvent::Type type = QEvent::None;
    quint64 stamp = 0;
    // True only for the event already marked, so a parent's filter that sees the propagated event
    // skips it.
    bool Same(const QInputEvent* e) const { return e == event && e->type() == type && e->timestamp() == stamp; }
    void Mark(const QInputEvent* e) {
        event = e;
        type = e->type();
        stamp = e->timestamp();
    }
} g_seen;

}  // namespace

// Registers widget w as an input of control c in view: the event filter catches mouse, key and
// focus events, and Qt signals turn widget actions into posted model calls. Each posted call runs
// later on the platform loop through Post, which drops it if the form or control has gone
// meanwhile.
void Renderer::Connect(FormView& view, TControl* c, QWidget* w) {
    TForm* form = view.form;
    // Mouse tracking lets MouseMove reach the filter while no button is held, which OnMouseMove
    // handlers need.
    w->installEventFilter(this);
    w->setMouseTracking(true);
    view.inputs[w] = c;
    // Scroll areas get their mouse events on the viewport, not on the area itself, so the viewport
    // is registered under the same control.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
        area->viewport()->installEventFilter(this);
        area->viewport()->setMouseTracking(true);
        view.inputs[area->viewport()] = c;
    }

    if (auto* b = qobject_cast<QPushButton*>(w)) {
        // clicked fires on release over the button and on keyboard activation, so Click runs once
        // per completed press.
        QObject::connect(b, &QPushButton::clicked, this, [this, form, c] { Post(form, c, [c] { c->Click(); }); });
    } else if (auto* cb = qobject_cast<QCheckBox*>(w)) {
        auto* tc = static_cast<TCheckBox*>(c);
        // clicked fires only for a person's action, not for setChecked, so the renderer writing
        // the model's state back does not post it again.
        QObject::connect(cb, &QCheckBox::clicked, this,
                         [this, form, tc](bool checked) { Post(form, tc, [tc, checked] { tc->SetChecked(checked); }); });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // Drive entries carry the drive letter as item data, e.g. data "C" gives letter 'C'; an
        // entry whose data is empty is ignored.
        if (auto* dc = dynamic_cast<TDriveComboBox*>(c)) {
            QObject::connect(combo, &QComboBox::activated, this, [this, form, dc, combo](int i) {
                QString d = combo->itemData(i).toString();
                if (d.isEmpty()) return;
                char letter = char(d.at(0).toLatin1());
                Post(form, dc, [dc, letter] { dc->SetDrive(letter); });
            });
        } else if (auto* tc = dynamic_cast<TComboBox*>(c)) {
            // activated fires only when a person chooses an entry, not when the renderer sets the
            // index, so the model's own updates do not come back as input.
            QObject::connect(combo, &QComboBox::activated, this,
                             [this, form, tc](int i) { Post(form, tc, [tc, i] { tc->SetItemIndex(i); }); });
            // A text typed into an editable list becomes the control's text.
            if (QLineEdit* le = combo->lineEdit())
                QObject::connect(le, &QLineEdit::textEdited, this, [this, form, tc](const QString& text) {
                    // The text is converted before posting, so the posted lambda captures its own
                    // std::string by value.
                    std::string t = S(text);
                    Post(form, tc, [tc, t] { tc->SetText(t); });
                });
        }
    } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
        // textEdited, unlike textChanged, is not emitted by setText, so the renderer copying the
        // model's text into the field does not post it back.
        QObject::connect(le, &QLineEdit::textEdited, this, [this, form, c](const QString& text) {
            std::string t = S(text);
            Post(form, c, [c, t] { c->SetText(t); });
        });
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        // The static cast relies on CreateWidget making a QTreeWidget only for TListView controls.
        auto* lv = static_cast<TListView*>(c);
        // The selected row's model item is read from the pointer role now, on the Qt side; the
        // posted call checks that the item still exists before using it.
        QObject::connect(tree, &QTreeWidget::itemSelectionChanged, this, [this, form, lv, tree] {
            QList<QTreeWidgetItem*> sel = tree->selectedItems();
            // With nothing selected the item is null, and the posted call only clears the model's
            // selection if it has one.
            auto* item = sel.isEmpty() ? nullptr
                                       : reinterpret_cast<TListItem*>(uintptr_t(sel.first()->data(0, kPointerRole).toULongLong()));
            Post(form, lv, [lv, item] {
                // The item may have gone meanwhile.
                for (int i = 0; i < lv->ItemCount(); ++i)
                    if (lv->Item(i) == item) {
                        // SetSelected runs only when the model differs, i.e. the item is
                        // unselected or more than one item is selected, so an unchanged selection
                        // raises no model event.
                        if (!item->Selected || lv->SelCount() != 1) lv->SetSelected(item);
                        return;
                    }
                // Reached when the item is null or no longer in the list; only a null item clears
                // the selection, a vanished one changes nothing.
                if (!item && lv->SelCount() > 0) lv->SetSelected(nullptr);
            });
        });
        // Clicks are reported only on rows: PassiveForClicks keeps eventFilter from posting clicks
        // for list views, so clicking empty space gives no Click.
        QObject::connect(tree, &QTreeWidget::itemClicked, this, [this, form, c] { Post(form, c, [c] { c->Click(); }); });
        QObject::connect(tree, &QTreeWidget::itemDoubleClicked, this,
                         [this, form, c] { Post(form, c, [c] { c->DblClick(); }); });
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        if (auto* dl = dynamic_cast<TDirectoryListBox*>(c)) {
            // itemActivated covers double-click and Enter on an entry; the entry's full path was
            // stored by the renderer, and an entry without one is ignored.
            QObject::connect(list, &QListWidget::itemActivated, this, [this, form, dl](QListWidgetItem* item) {
                std::string path = S(item->data(kPathRole).toString());
                if (!path.empty()) Post(form, dl, [dl, path] { dl->SetDirectory(path); });
            });
        }
        // Folder and file lists both report a single click on an entry as Click; file lists have
        // no other input here.
        QObject::connect(list, &QListWidget::itemClicked, this, [this, form, c] { Post(form, c, [c] { c->Click(); }); });
    }
}

// Filters every widget registered in Connect, Render or for radio items. Only mouse moves,
// releases, double-clicks, key presses and focus-ins are looked at, presses are left to Qt. It
// returns true only when HandleKey takes Return or Escape, so Qt's own handling otherwise
// continues.
bool Renderer::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::FocusIn:
            break;
        default:
            return false;
    }
    // The form and control the watched widget stands for.
    FormView* view = nullptr;
    TControl* c = nullptr;
    // A linear search over all form views; a watched widget is registered in at most one view's
    // input map.
    for (auto& [f, v] : FViews) {
        auto it = v->inputs.find(watched);
        if (it != v->inputs.end()) {
            view = v.get();
            c = it->second;
            break;
        }
    }
    // Widgets that are not registered, or whose form view has gone, are left to Qt.
    if (!view || !c) return false;
    TForm* form = view->form;
    // The form itself maps to its top-level window; any other control must still have a widget
    // entry, otherwise Reconcile has dropped it and the event is ignored.
    QWidget* own = c == form ? view->window : nullptr;
    if (!own) {
        auto it = view->controls.find(c);
        if (it == view->controls.end()) return false;
        own = it->second.widget;
    }
    auto* ww = static_cast<QWidget*>(watched);

    // Focus entering a widget moves the model's focus too, except for the form itself and controls
    // the model says cannot take focus.
    if (event->type() == QEvent::FocusIn) {
        if (c != form && c->CanFocus()) Post(form, c, [c] { c->SetFocus(); });
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        // Qt hands ignored key events on to the parents' filters; only the first sighting is acted
        // on.
        if (g_seen.Same(ke)) return false;
        g_seen.Mark(ke);
        return HandleKey(*view, watched, ke);
    }

    auto* me = static_cast<QMouseEvent*>(event);
    if (g_seen.Same(me)) return false;
    g_seen.Mark(me);
    // Points are made relative to the control's own widget: for a viewport whose top is 20 pixels
    // below the tree's, local (5,3) becomes (5,23) in the tree.
    QPoint p = ww == own ? me->position().toPoint() : ww->mapTo(own, me->position().toPoint());
    if (event->type() == QEvent::MouseMove) {
        // Moves are posted only when the model has a handler, so plain mouse motion costs nothing.
        if (c->OnMouseMove) {
            TShiftState shift = ShiftOf(me->modifiers(), me->buttons());
            int x = p.x(), y = p.y();
            // A list view's rows as drawn now, so the model finds the row under the mouse.
            auto* lv = dynamic_cast<TListView*>(c);
            auto* tree = qobject_cast<QTreeWidget*>(own);
            if (lv && tree) {
                QWidget* vp = tree->viewport();
                // The viewport's offset from the tree's top, which includes the header while it is
                // shown.
                int header = vp->mapTo(tree, QPoint(0, 0)).y();
                // The index at (1,1) in viewport coordinates is the first visible row; an empty
                // view gives an invalid index and row 0.
                QModelIndex top = tree->indexAt(QPoint(1, 1));
                int topIndex = top.isValid() ? top.row() : 0;
                // The first visible row's height stands for all rows; with no rows, or a zero
                // height, the model's previous RowHeight is kept.
                int rowHeight = tree->topLevelItemCount() > 0 ? tree->visualItemRect(tree->topLevelItem(topIndex)).height() : 0;
                if (rowHeight <= 0) rowHeight = lv->RowHeight;
                Post(form, c, [lv, shift, x, y, header, topIndex, rowHeight] {
                    lv->HeaderHeight = header;
                    lv->TopIndex = topIndex;
                    lv->RowHeight = rowHeight;
                    lv->MouseMove(shift, x, y);
                });
            } else {
                Post(form, c, [c, shift, x, y] { c->MouseMove(shift, x, y); });
            }
        }
        return false;
    }
    // Widgets that report their own clicks are skipped, but the form always gets its clicks here.
    if (!PassiveForClicks(watched, c) && c != form) return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        // A release is a click only for the left button and only inside the widget, so pressing on
        // the control and releasing elsewhere gives no Click.
        if (me->button() == Qt::LeftButton && own->rect().contains(p)) Post(form, c, [c] { c->Click(); });
    } else if (me->button() == Qt::LeftButton) {
        Post(form, c, [c] { c->DblClick(); });
    }
    return false;
}

// Sends every mapped key to the control's KeyDown, then treats Return and Escape as presses of the
// form's default and cancel buttons. Returns true only when a button click was posted, which ends
// Qt's handling of the key.
bool Renderer::HandleKey(FormView& view, QObject* watched, QKeyEvent* ke) {
    TForm* form = view.form;
    // eventFilter found watched in this view's inputs, so operator[] reads the existing entry.
    TControl* c = view.inputs[watched];
    uint16_t vk = VirtualKey(ke->key());
    // Keys without a mapping, such as punctuation, give no KeyDown but Return and Escape are still
    // looked at below.
    if (vk) {
        TShiftState shift = ShiftOf(ke->modifiers());
        Post(form, c, [c, vk, shift] { c->KeyDown(vk, shift); });
    }
    // Return clicks the focused button, else the form's default button; Escape its cancel
    // button, as the framework's dialogs do.
    bool enter = ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter;
    bool escape = ke->key() == Qt::Key_Escape;
    if (!enter && !escape) return false;
    // A focused push button takes plain Return itself; Return with a modifier goes to the default
    // button instead.
    if (enter && ke->modifiers() == Qt::NoModifier && qobject_cast<QPushButton*>(watched)) {
        Post(form, c, [c] { c->Click(); });
        return true;
    }
    // The first visible, enabled button in AllControls order with Default (for Return) or Cancel
    // (for Escape) is clicked; if none qualifies the key goes on to Qt.
    for (TControl* any : form->AllControls()) {
        auto* b = dynamic_cast<TButton*>(any);
        if (!b || !b->Visible() || !b->Enabled()) continue;
        if ((enter && b->Default) || (escape && b->Cancel)) {
            Post(form, b, [b] { b->Click(); });
            return true;
        }
    }
    return false;
}

}  // namespace qel::qtui
