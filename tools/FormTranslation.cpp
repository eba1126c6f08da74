// The translation of windows: lists and sets the translatable texts of forms and their controls
// for ml(), and installs itself as ml()'s windows hook when the library is loaded.
#include "tools/FormTranslation.h"

#include "platform/SysUtils.h"

namespace qel {

namespace {

// Controls whose Caption is a design-time text (not the user's data).
bool HasTranslatableCaption(const TControl* c) {
    return dynamic_cast<const TLabel*>(c) || dynamic_cast<const TButton*>(c) ||
           dynamic_cast<const TCheckBox*>(c) || dynamic_cast<const TRadioGroup*>(c) ||
           dynamic_cast<const TGroupBox*>(c) || dynamic_cast<const TPanel*>(c) || dynamic_cast<const TForm*>(c);
}

platform::TStringList* ItemsOf(TControl* c) {
    if (auto* rg = dynamic_cast<TRadioGroup*>(c)) return &rg->Items();
    if (auto* cb = dynamic_cast<TComboBox*>(c)) return &cb->Items();
    return nullptr;
}

// "Item12" -> 12 with prefix "Item"; -1 when the property is not prefix + decimal digits.
int IndexAfter(const std::string& prop, const char* prefix) {
    std::string p(prefix);
    if (prop.size() <= p.size() || !platform::SameText(prop.substr(0, p.size()), p)) return -1;
    std::string digits = prop.substr(p.size());
    if (digits.size() > 6) return -1;
    for (char ch : digits)
        if (ch < '0' || ch > '9') return -1;
    return int(std::stoi(digits));
}

void AddTexts(TControl* c, std::vector<std::pair<std::string, std::string>>& out) {
    const std::string& name = c->Name();
    if (name.empty()) return;
    if (HasTranslatableCaption(c) && !c->Caption().empty()) out.emplace_back(name + ".Caption", c->Caption());
    if (!c->Hint().empty()) out.emplace_back(name + ".Hint", c->Hint());
    if (platform::TStringList* items = ItemsOf(c))
        for (int i = 0; i < items->Count(); ++i) out.emplace_back(name + ".Item" + std::to_string(i), (*items)[i]);
    if (auto* lv = dynamic_cast<TListView*>(c)) {
        for (int pos = 0; pos < lv->ColumnCount(); ++pos) {
            const TListColumn& col = lv->Column(pos);
            out.emplace_back(name + ".Column" + std::to_string(col.ID), col.Caption);
        }
    }
}

}  // namespace

std::vector<platform::TComponent*> TFormTranslation::OpenWindows() {
    std::vector<platform::TComponent*> out;
    for (TForm* f : ScreenForms())
        if (f && !f->IsMessageBox() && !f->Name().empty()) out.push_back(f);
    return out;
}

std::vector<std::pair<std::string, std::string>> TFormTranslation::ComponentTexts(platform::TComponent* window) {
    std::vector<std::pair<std::string, std::string>> out;
    auto* form = dynamic_cast<TForm*>(window);
    if (!form) return out;
    AddTexts(form, out);
    for (TControl* c : form->AllControls()) AddTexts(c, out);
    return out;
}

bool TFormTranslation::SetComponentText(platform::TComponent* window, const std::string& key,
                                        const std::string& text) {
    auto* form = dynamic_cast<TForm*>(window);
    if (!form) return false;
    size_t dot = key.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string compName = key.substr(0, dot), prop = key.substr(dot + 1);
    TControl* c = platform::SameText(compName, form->Name()) ? form : form->FindControl(compName);
    if (!c) return false;
    if (platform::SameText(prop, "Caption")) {
        if (!HasTranslatableCaption(c)) return false;
        c->SetCaption(text);
        return true;
    }
    if (platform::SameText(prop, "Hint")) {
        c->SetHint(text);
        return true;
    }
    if (int i = IndexAfter(prop, "Item"); i >= 0) {
        platform::TStringList* items = ItemsOf(c);
        if (!items || i >= items->Count()) return false;
        items->SetString(i, text);
        c->Changed();
        return true;
    }
    if (int id = IndexAfter(prop, "Column"); id >= 0) {
        auto* lv = dynamic_cast<TListView*>(c);
        if (!lv) return false;
        int pos = lv->ColumnPositionOf(id);
        if (pos < 0) return false;
        lv->Column(pos).Caption = text;
        lv->Changed();
        return true;
    }
    return false;
}

TFormTranslation& FormTranslation() {
    static TFormTranslation hook;
    return hook;
}

void InstallFormTranslation() { TMultiLang::SetWindowsHook(&FormTranslation()); }

void TranslateNewForm(TForm& form) {
    if (form.Name().empty()) return;
    TMultiLang& m = ml();
    m.SaveObjectDefaults(&form);
    m.TranslateComponents(&form, form.Name(), m.IsGeneralForm(form.Name()));
}

namespace {
// The hook is in place as soon as the library is loaded, before any program code runs.
// Forms made later are translated as they are created, once the text table exists (before it
// does, no language is loaded and loading one translates every open window anyway).
const bool g_installed = (InstallFormTranslation(), SetFormCreatedHook([](TForm* f) {
                              if (TMultiLang::Instance()) TranslateNewForm(*f);
                          }),
                          true);
}  // namespace

}  // namespace qel
