// Inside the Qt front-end plug-in: the renderer that keeps one Qt window per shown form and maps
// each control to a widget, and the waiter through which the platform loop waits in Qt.
#pragma once
#include <QObject>
#include <QRect>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/Application.h"
#include "skin/Controls.h"

class QPushButton;

namespace qel::qtui {

class Renderer;

// The top-level window of a form. Its close box asks the model (TForm::Close); the model hides
// or keeps the window.
class FormWindow : public QWidget {
public:
    FormWindow(Renderer& renderer, TForm* form);
    TForm* Form() const { return FForm; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Renderer& FRenderer;
    TForm* FForm;
};

// One control's widget; `className` notices a control replaced at the same address.
struct ControlView {
    TControl* control = nullptr;
    std::string className;
    QWidget* widget = nullptr;
    // What the widget last showed of list-like contents, so unchanged lists are not rebuilt
    // (rebuilding loses a person's scroll position).
    std::string contents, selection;
};

struct FormView {
    TForm* form = nullptr;
    FormWindow* window = nullptr;
    std::map<TControl*, ControlView> controls;
    // Widgets that receive a person's input (a control's widget, a scroll area's viewport) ->
    // the control they stand for.
    std::map<QObject*, TControl*> inputs;
    bool placed = false;  // the window's position is decided on its first showing
    // Changes of the model not yet shown (see Renderer::Flush).
    std::set<TControl*> pending;
    bool renderPending = false;  // a control was added or replaced: the whole form again
};

class Renderer : public QObject, public IFrontEnd {
public:
    Renderer();
    ~Renderer() override;

    void FormShown(TForm* form) override;
    void FormHidden(TForm* form) override;
    void FormDestroyed(TForm* form) override;
    void ControlChanged(TControl* control) override;
    int DecideModal(TForm* form) override;
    void ModalEnded(TForm* form, int result) override;

    // The form's window and widgets, built when missing, every property brought up to date.
    FormView& Render(TForm* form);
    // Brings the widgets of changed controls up to date. A change of the model is only noted
    // when it happens and shown here, before the loop lets Qt paint or handle input (the waiter
    // calls this) and before a widget is looked at: a run that changes a log, a label and a
    // progress bar for each of thousands of files then costs one update of each per round.
    void Flush();
    FormView* ViewOf(TForm* form);
    // The widget of the control named `name` on the form (the window for an empty name).
    QWidget* WidgetOf(TForm* form, std::string_view name);
    // A text description of the form's window and widget tree (see qel_qt_describe).
    std::string Describe(TForm* form);

    // Runs `fn` on the platform loop's next round (a person's input becomes the model's event
    // there, never inside Qt's event handling), if the control is still on a live form; then
    // the control's widget is brought in line with the model again.
    void Post(TForm* form, TControl* control, std::function<void()> fn);
    bool Alive(TForm* form, TControl* control) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* CreateWidget(FormView& view, TControl* control, QWidget* parent);
    void Connect(FormView& view, TControl* control, QWidget* widget);
    // Adds widgets for new controls, removes those of controls that are gone.
    void Reconcile(FormView& view);
    void SyncWindow(FormView& view);
    void SyncControl(FormView& view, ControlView& cv);
    void SyncGeometry(FormView& view);
    QRect RectOf(TControl* control) const;
    void Place(FormView& view);
    bool HandleKey(FormView& view, QObject* watched, class QKeyEvent* event);

    std::map<TForm*, std::unique_ptr<FormView>> FViews;
};

// The waiter installed into the platform loop: waits in Qt (descriptors as socket notifiers, the
// time-out as a single-shot timer) so Qt's events are served while the loop waits.
// `beforeWait` runs each time before Qt's events are served.
std::shared_ptr<platform::IEventWaiter> MakeQtWaiter(std::function<void()> beforeWait);

// Caption helpers: the model's "&" marks the accelerator ("&&" is a literal "&").
QString WithMnemonic(const std::string& caption);  // for widgets that show accelerators
QString PlainCaption(const std::string& caption);  // the caption without the marks

}  // namespace qel::qtui
