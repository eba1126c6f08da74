// Forms built by declaration: one call places a control (class, name, bounds, caption, click
// handler), and one base class keeps a form class's global pointer (Form1, Form8, ...), so a
// form's constructor reads like the table of its controls.
//
// Example (a dialog with a prompt, an edit field and two buttons):
//
//   class TForm4;
//   extern TForm4* Form4;                          // the global pointer of the class
//   class TForm4 : public TGlobalForm<TForm4, Form4> {
//   public:
//       explicit TForm4(TComponent* owner);
//       TLabel* Label1;
//       TEdit* Edit1;
//       TSpeedButton* SpeedButton1;
//       TSpeedButton* SpeedButton2;
//   };
//
//   TForm4* Form4 = nullptr;
//   TForm4::TForm4(TComponent* owner) : TGlobalForm(owner, "Form4") {
//       SetCaption("Neuer Ordner");
//       SetClientSize(300, 100);
//       Label1 = Place<TLabel>(this, "Label1", {8, 8, 284, 13}, "Name des Ordners:");
//       Edit1 = Place<TEdit>(this, "Edit1", {8, 28, 284, 21});
//       SpeedButton1 = Place<TSpeedButton>(this, "SpeedButton1", {112, 64, 88, 25}, "OK",
//                                          [this](TObject* s) { SpeedButton1Click(s); });
//       SpeedButton2 = Place<TSpeedButton>(this, "SpeedButton2", {204, 64, 88, 25}, "Abbrechen");
//       SpeedButton2->ModalResult = mrCancel;     // anything beyond the four basics: plain code
//       Created();                                 // OnCreate, then the global pointer
//   }
//
// Controls belong to the form the parent sits on (so they go with it) and are children of the
// given parent (the form, a panel, a group box, a notebook page).
#pragma once
#include <string_view>

#include "skin/Controls.h"

namespace qel {

// A control's position and size in its parent: left, top, width, height.
struct TBounds {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

// Makes a control of class T named `name` on `parent` with `bounds`; a non-empty `caption` is
// set, and `onClick` (when given) becomes its OnClick handler. Returns the control.
template <class T>
T* Place(TWinControl* parent, std::string_view name, TBounds bounds, std::string_view caption = {},
         TNotifyEvent onClick = nullptr) {
    TComponent* owner = parent->ParentForm() ? static_cast<TComponent*>(parent->ParentForm()) : parent;
    T* control = new T(owner);
    control->SetName(std::string(name));
    control->SetParent(parent);
    control->SetBounds(bounds.Left, bounds.Top, bounds.Width, bounds.Height);
    if (!caption.empty()) control->SetCaption(caption);
    if (onClick) control->OnClick = std::move(onClick);
    return control;
}

// The base of a form class with a global pointer `Global`: the pointer names the first form of the
// class whose constructor reached Created(), and is reset when that form is destroyed (a later
// form of the class leaves it alone).
template <class TDerived, TDerived*& Global>
class TGlobalForm : public TForm {
protected:
    TGlobalForm(TComponent* owner, std::string_view name) : TForm(owner) { SetName(std::string(name)); }
    ~TGlobalForm() override {
        if (FClaimed && Global == FClaimed) Global = nullptr;
    }
    // Ends the form class's constructor: runs OnCreate, then claims the global pointer when free.
    void Created() {
        DoCreate();
        if (!Global) {
            Global = static_cast<TDerived*>(this);
            FClaimed = Global;
        }
    }

private:
    TDerived* FClaimed = nullptr;
};

}  // namespace qel
