// The console front-end's explanations of a form: its settable controls, the accepted answers and
// the default answer.
#include "ui/console/ConsoleDescribe.h"

#include <vector>

#include "platform/Text.h"

namespace qel {

namespace {

// Shown and enabled, and so are all the controls it sits in (the form itself is asked before it
// is shown).
bool Usable(const TControl* c) {
    // Walks from the control up through its parents and stops at the first TForm, which is not
    // itself checked; a control inside a hidden or disabled panel therefore counts as not usable,
    // and a parent chain that ends in null without a form yields true.
    for (; c && !dynamic_cast<const TForm*>(c); c = c->Parent())
        if (!c->Visible() || !c->Enabled()) return false;
    return true;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Items are numbered from 0, the same numbers a "Name=Nummer" setting takes; a `selected` of -1
// marks no line as chosen.
std::string Choices(platform::TStringList& items, int selected) {
    std::string out;
    for (int i = 0; i < items.Count(); ++i)
        out += "      " + std::to_string(i) + " = " + items[i] + (i == selected ? "   <- gewählt" : "") + "\n";
    return out;
}

// One settable control: its description lines and the setting it takes ("Name=..."); false when a
// person cannot set it.
bool Describe(TControl* c, std::string& lines, std::string& setting) {
    const std::string& name = c->Name();
    // A control without a name cannot be addressed by a "Name=value" setting, so it is neither
    // described nor offered.
    if (name.empty() || !Usable(c)) return false;
    // The first matching kind wins; a control of none of the listed kinds returns false and leaves
    // `lines` and `setting` untouched.
    if (auto* rg = dynamic_cast<TRadioGroup*>(c)) {
        const std::string title = rg->Caption().empty() ? "" : " " + Quoted(rg->Caption());
        lines = "  " + name + " (Auswahl" + title + "): " +
                (rg->ItemIndex() >= 0 ? "gewählt " + std::to_string(rg->ItemIndex()) : "nichts gewählt") + "\n" +
                Choices(rg->Items(), rg->ItemIndex());
        setting = name + "=Nummer";
    } else if (auto* cb = dynamic_cast<TCheckBox*>(c)) {
        lines = "  " + name + " (Kontrollkästchen " + Quoted(WithoutAccelerator(cb->Caption())) +
                "): " + (cb->Checked() ? "an" : "aus") + "\n";
        setting = name + "=1 oder " + name + "=0";
    } else if (auto* dl = dynamic_cast<TDirectoryListBox*>(c)) {
        lines = "  " + name + " (Ordner): " + dl->Directory() + "\n";
        setting = name + "=Ordner";
    } else if (auto* combo = dynamic_cast<TComboBox*>(c)) {
        const int i = combo->ItemIndex();
        const bool typed = combo->Style == TComboBox::csDropDown;
        // The index is checked against the item count before use. For items {"A","B"}: index 1
        // shows "B" quoted; index -1 in a drop-down with typed "x" shows "x" quoted; otherwise
        // "nichts gewählt".
        const std::string value = i >= 0 && i < combo->Items().Count() ? Quoted(combo->Items()[i])
                                  : typed && !combo->Text().empty() ? Quoted(combo->Text())
                                                                    : std::string("nichts gewählt");
        lines = "  " + name + (typed ? " (Liste oder Text): " : " (Liste): ") + value + "\n" +
                Choices(combo->Items(), i);
        setting = name + (typed ? "=Eintrag, Nummer oder Text" : "=Eintrag oder Nummer");
    } else if (auto* edit = dynamic_cast<TEdit*>(c)) {
        // Read-only edit fields are skipped because a person cannot change them.
        if (edit->ReadOnly) return false;
        // The value goes through ShownText, so a password field prints only its mask characters,
        // never its text.
        lines = "  " + name + (edit->PasswordChar ? " (Passwortfeld): " : " (Eingabefeld): ") +
                Quoted(ShownText(edit)) + "\n";
        setting = name + "=Text";
    } else {
        return false;
    }
    return true;
}

std::string ButtonList(TForm* form) {
    std::string line;
    for (TButton* b : form->ResultButtons()) {
        if (!line.empty()) line += " | ";
        line += WithoutAccelerator(b->Caption());
        if (!b->Enabled()) line += " (gesperrt)";
    }
    return line;
}

}  // namespace

std::string ShownText(const TEdit* edit) {
    if (!edit->PasswordChar) return edit->Text();
    // Counts UTF-8 characters, not bytes: "pä" is three bytes but gives two mask characters.
    return std::string(platform::Utf8Length(edit->Text()), edit->PasswordChar);
}

std::string HideSecrets(TForm* form, const std::string& answer) {
    std::string out;
    size_t start = 0;
    // The part before the first ";" (the button) is copied unchanged. Each later "Name=value"
    // whose trimmed name finds an edit with a PasswordChar gets its value replaced, so
    // "ok;Pw=abc;Edit1=x" becomes "ok;Pw=***;Edit1=x". Parts without "=" or with unknown names
    // stay as written, and a trailing ";" keeps its empty last part.
    for (size_t semi = answer.find(';'); start <= answer.size(); semi = answer.find(';', start)) {
        std::string part = answer.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (start > 0) {
            const size_t eq = part.find('=');
            auto* edit = eq == std::string::npos ? nullptr
                                                 : dynamic_cast<TEdit*>(form->FindControl(platform::Trim(part.substr(0, eq))));
            if (edit && edit->PasswordChar) part = part.substr(0, eq + 1) + "***";
            out += ";";
        }
        out += part;
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return out;
}

std::string WithoutAccelerator(const std::string& s) {
    std::string out;
    // A lone "&" is dropped and "&&" becomes one "&": "Save && &Quit" gives "Save & Quit". A
    // trailing single "&" is dropped.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += s[i];
    }
    return out;
}

std::string DescribeControls(TForm* form) {
    // A message box has no settable controls to list.
    if (form->IsMessageBox()) return {};
    std::string out, lines, setting;
    for (TControl* c : form->AllControls())
        if (Describe(c, lines, setting)) out += lines;
    return out;
}

std::string DefaultAnswer(TForm* form) {
    const std::vector<TButton*> buttons = form->ResultButtons();
    // Three passes in order: the enabled default button, then a form's enabled mrOk button, then a
    // box's first button if it is enabled. A disabled default button falls through to the later
    // passes.
    for (TButton* b : buttons)
        if (b->Default && b->Enabled()) return WithoutAccelerator(b->Caption());
    for (TButton* b : buttons)
        if (!form->IsMessageBox() && b->ModalResult == mrOk && b->Enabled()) return WithoutAccelerator(b->Caption());
    if (form->IsMessageBox() && !buttons.empty() && buttons[0]->Enabled()) return WithoutAccelerator(buttons[0]->Caption());
    return {};
}

std::string AnswerHelp(TForm* form) {
    std::string out = "Mögliche Antworten: ein Button: " + ButtonList(form) + " (Groß- und Kleinschreibung egal)";
    if (!form->IsMessageBox()) out += ", oder ok / cancel";
    out += "\n";
    const std::string def = DefaultAnswer(form);
    out += def.empty() ? "  Enter allein: keine Antwort (kein Button ist voreingestellt)\n"
                       : "  Enter allein: " + def + "\n";
    std::string settings, lines, setting;
    // Describe is run again only for its `setting` text; the description lines are thrown away.
    for (TControl* c : form->AllControls())
        if (Describe(c, lines, setting)) settings += "    " + setting + "\n";
    if (!settings.empty())
        out += "  Einstellungen stehen nach der Antwort, getrennt durch \";\", z. B. ok;Name=Wert:\n" + settings;
    return out;
}

}  // namespace qel
