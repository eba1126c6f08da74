// The console front-end: boxes on standard error, decisions by script, rule file, terminal or the
// unattended rule.
#include "ui/console/ConsoleFrontEnd.h"
#include "ui/console/ConsoleDescribe.h"
#include "ui/console/ConsoleTables.h"


#include <cstdio>
#include <iostream>
#include <regex>
#include <vector>

#include "platform/HostFiles.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"

namespace qel {

namespace {

// Installed by SetScriptedAnswer; an empty function means there is no script, and DecideModal asks
// it before any other way.
TScriptedAnswer g_script;

// One rule line of the QEL_ANSWERS file: a POSIX extended pattern searched for in AnswerSubject,
// and an answer in ApplyAnswer's syntax.
struct Rule {
    std::regex pattern;
    std::string answer;
};
struct Rules {
    // Set before the file is read, so a missing or unreadable file is not retried at every modal;
    // only ReloadAnswerRules reads it again.
    bool loaded = false;
    std::vector<Rule> list;
} g_rules;

void LoadRules() {
    g_rules.loaded = true;
    g_rules.list.clear();
    const char* file = std::getenv("QEL_ANSWERS");
    if (!file || !*file) return;
    std::string text;
    try {
        text = platform::ReadFileBytes(file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "QEL_ANSWERS: %s\n", e.what());
        return;
    }
    // Lines look like "pattern => answer"; blank lines and lines starting with "#" are skipped. A
    // line without "=>" or with an invalid pattern is reported with its line number and skipped,
    // and the other rules are still kept.
    int lineNo = 0;
    for (const std::string& raw : platform::SplitLines(text)) {
        ++lineNo;
        std::string line = platform::Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first "=>", so a pattern cannot contain "=>" but an answer can. "Fehler =>
        // Abbrechen" gives the pattern "Fehler" and the answer "Abbrechen".
        size_t arrow = line.find("=>");
        if (arrow == std::string::npos) {
            std::fprintf(stderr, "QEL_ANSWERS, Zeile %d: \"=>\" fehlt\n", lineNo);
            continue;
        }
        std::string pat = platform::Trim(line.substr(0, arrow));
        std::string ans = platform::Trim(line.substr(arrow + 2));
        try {
            g_rules.list.push_back(Rule{std::regex(pat, std::regex::extended), ans});
        } catch (const std::regex_error& e) {
            std::fprintf(stderr, "QEL_ANSWERS, Zeile %d: ungültiges Muster: %s\n", lineNo, e.what());
        }
    }
}

std::string WithoutAmpersand(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') { out += '&'; ++i; }
            continue;
        }
        out += s[i];
    }
    return out;
}

std::string CrLfToNewline(const std::string& s) {
    std::string out = platform::StringReplaceAll(s, "\r\n", "\n");
    return out;
}

std::string BoxCaption(TForm* form) {
    return form->Caption().empty() ? form->BoxTypeName() : form->Caption();
}

// Returns the first result button with mrOk whether it is enabled or not; callers check Enabled
// themselves.
TButton* OkControl(TForm* form) {
    for (TButton* b : form->ResultButtons())
        if (b->ModalResult == mrOk) return b;
    return nullptr;
}

void PrintForm(TForm* form) {
    if (form->IsMessageBox()) {
        std::string text = CrLfToNewline(form->BoxText());
        std::fprintf(stderr, "[%s] %s\n", BoxCaption(form).c_str(), text.c_str());
    } else {
        std::string labels;
        // Only visible labels with a non-empty caption are printed here, while AnswerSubject uses
        // every label; a rule may therefore match text that is never shown.
        for (TControl* c : form->AllControls())
            if (dynamic_cast<TLabel*>(c) && c->Visible() && !c->Caption().empty()) labels += " " + c->Caption();
        std::fprintf(stderr, "[%s]%s\n", form->Caption().c_str(), CrLfToNewline(labels).c_str());
    }
    // The controls a person can set, with their names, kinds, choices and values.
    std::fputs(DescribeControls(form).c_str(), stderr);
    std::string line;
    for (TButton* b : form->ResultButtons()) {
        if (!line.empty()) line += " | ";
        line += WithoutAmpersand(b->Caption());
        if (!b->Enabled()) line += " (gesperrt)";
    }
    std::fprintf(stderr, "  Buttons: %s\n", line.c_str());
}

bool ApplySetting(TForm* form, const std::string& setting, std::string* error) {
    size_t eq = setting.find('=');
    if (eq == std::string::npos) {
        if (error) *error = "Einstellung ohne \"=\": " + setting;
        return false;
    }
    // The name is trimmed but the value is not, so "Edit1= x" sets " x".
    std::string name = platform::Trim(setting.substr(0, eq)), value = setting.substr(eq + 1);
    TControl* c = form->FindControl(name);
    if (!c) {
        if (error) *error = "Kein Element \"" + name + "\" in \"" + form->Caption() + "\"";
        return false;
    }
    // Non-numeric text gives -1 for a radio group and unchecked for a check box.
    if (auto* rg = dynamic_cast<TRadioGroup*>(c)) rg->SetItemIndex(platform::StrToIntDef(value, -1));
    else if (auto* cb = dynamic_cast<TCheckBox*>(c)) cb->SetChecked(platform::StrToIntDef(value, 0) != 0);
    else if (auto* dl = dynamic_cast<TDirectoryListBox*>(c)) dl->SetDirectory(value);
    else if (auto* combo = dynamic_cast<TComboBox*>(c)) {
        // Exact item text is tried first, then a number. With items {"A","B"}: "B" selects 1 and
        // "0" selects 0. "C" becomes the typed text of a drop-down list; in any other list it sets
        // index -1.
        int i = combo->Items().IndexOf(value);
        if (i < 0) i = platform::StrToIntDef(value, -1);
        // A list that takes a typed text takes any other value as its text.
        if (i < 0 && combo->Style == TComboBox::csDropDown) combo->SetText(value);
        else combo->SetItemIndex(i);
    } else if (dynamic_cast<TEdit*>(c)) {
        c->Click();
        c->SetCaption(value);
    } else {
        c->SetCaption(value);
    }
    return true;
}

}  // namespace

void SetScriptedAnswer(TScriptedAnswer answer) { g_script = std::move(answer); }
void ReloadAnswerRules() { LoadRules(); }

// For a form, all labels are included, even hidden and empty ones, which leaves a doubled blank
// wherever a label is empty.
std::string AnswerSubject(TForm* form) {
    if (form->IsMessageBox()) return BoxCaption(form) + " " + CrLfToNewline(form->BoxText());
    std::string s = form->Caption() + " ";
    bool first = true;
    for (TControl* c : form->AllControls())
        if (dynamic_cast<TLabel*>(c)) {
            if (!first) s += " ";
            s += c->Caption();
            first = false;
        }
    return CrLfToNewline(s);
}

std::optional<int> ApplyAnswer(TForm* form, const std::string& answerText, std::string* error) {
    std::string answer = platform::Trim(answerText);
    std::string head = answer, rest;
    size_t semi = answer.find(';');
    if (semi != std::string::npos) {
        head = platform::Trim(answer.substr(0, semi));
        rest = answer.substr(semi + 1);
    }
    // Settings are applied before the button is chosen. A failing setting returns nullopt at once,
    // but the settings before it stay applied; empty parts such as ";;" are skipped.
    if (!rest.empty()) {
        size_t i = 0;
        while (i <= rest.size()) {
            size_t j = rest.find(';', i);
            std::string setting = rest.substr(i, j == std::string::npos ? std::string::npos : j - i);
            if (!platform::Trim(setting).empty() && !ApplySetting(form, setting, error)) return std::nullopt;
            if (j == std::string::npos) break;
            i = j + 1;
        }
    }
    // For a form, "ok" and "cancel" (case-insensitive) skip the caption search. Any other head,
    // and every head for a box, is compared with the button captions without "&" marks. A box with
    // no matching button fails here; a form falls through to the checks below and ends as an
    // unknown answer.
    if (form->IsMessageBox() || !(platform::SameText(head, "ok") || platform::SameText(head, "cancel"))) {
        for (TButton* b : form->ResultButtons())
            if (platform::AnsiSameText(WithoutAmpersand(b->Caption()), head)) {
                if (b->Enabled()) return b->ModalResult;
                if (error) *error = "Der Button \"" + head + "\" ist gesperrt";
                return std::nullopt;
            }
        if (form->IsMessageBox()) {
            if (error) *error = "Kein Button \"" + head + "\"";
            return std::nullopt;
        }
    }
    // A form always accepts cancel, even when it has no cancel button.
    if (platform::SameText(head, "cancel")) return int(mrCancel);
    if (platform::SameText(head, "ok")) {
        // "ok" is refused only when an OK button exists and is disabled; a form without one still
        // returns mrOk.
        TButton* ok = OkControl(form);
        if (ok && !ok->Enabled()) {
            if (error) *error = "OK ist gesperrt";
            return std::nullopt;
        }
        return int(mrOk);
    }
    if (error) *error = "Unbekannte Antwort \"" + head + "\"";
    return std::nullopt;
}

std::string UnattendedAnswer(TForm* form, int& result) {
    std::vector<TButton*> buttons = form->ResultButtons();
    if (form->IsMessageBox()) {
        if (buttons.empty()) {
            result = mrCancel;
            return "Abbrechen";
        }
        // A box whose only button reads "OK" takes it; a box with no buttons at all is cancelled.
        if (buttons.size() == 1 && WithoutAmpersand(buttons[0]->Caption()) == "OK") {
            result = buttons[0]->ModalResult;
            return "OK";
        }
        // "Komplett &abbrechen" declines too: a retry box offering only it and "&Wiederholen"
        // would otherwise be retried without end when nobody is there.
        for (const char* declining : {"Abbrechen", "Komplett &abbrechen", "&Nein", "&Ignorieren"})
            for (TButton* b : buttons)
                if (b->Caption() == declining) {
                    result = b->ModalResult;
                    return WithoutAmpersand(b->Caption());
                }
        result = buttons[0]->ModalResult;
        return WithoutAmpersand(buttons[0]->Caption());
    }
    // A form with no OK button, or with a disabled one, is cancelled.
    TButton* ok = OkControl(form);
    if (ok && ok->Enabled()) {
        result = mrOk;
        return "ok";
    }
    result = mrCancel;
    return "cancel";
}

namespace {

class TConsoleFrontEnd : public IFrontEnd {
public:
    // Lists are printed as tables after a refresh, a hint as a line (ConsoleTables.cpp).
    void FormShown(TForm* form) override { ConsoleShowChange(form); }
    void FormHidden(TForm*) override {}
    void FormDestroyed(TForm*) override {}
    void ControlChanged(TControl* control) override { ConsoleShowChange(control); }
    void ModalEnded(TForm*, int) override {}
    bool EndsProgramWithRun() const override { return true; }

    // The ways are tried in order: script, rules, terminal prompt, unattended rule. A script
    // answer that cannot be applied falls through to the rules. Only the first rule whose pattern
    // matches is tried; if its answer fails, `break` skips the remaining rules.
    int DecideModal(TForm* form) override {
        PrintForm(form);
        std::string subject = AnswerSubject(form);
        std::string error;
        if (g_script) {
            if (auto a = g_script(form, subject)) {
                if (auto r = ApplyAnswer(form, *a, &error)) {
                    std::fprintf(stderr, "-> %s (Skript)\n", HideSecrets(form, *a).c_str());
                    return *r;
                }
                std::fprintf(stderr, "Skript-Antwort \"%s\" nicht verwendbar: %s\n", HideSecrets(form, *a).c_str(),
                             error.c_str());
            }
        }
        if (!g_rules.loaded) LoadRules();
        for (const Rule& rule : g_rules.list) {
            if (!std::regex_search(subject, rule.pattern)) continue;
            if (auto r = ApplyAnswer(form, rule.answer, &error)) {
                std::fprintf(stderr, "-> %s (QEL_ANSWERS)\n", HideSecrets(form, rule.answer).c_str());
                return *r;
            }
            std::fprintf(stderr, "QEL_ANSWERS-Antwort \"%s\" nicht verwendbar: %s\n",
                         HideSecrets(form, rule.answer).c_str(), error.c_str());
            break;
        }
        if (platform::StandardInputIsTerminal()) {
            while (true) {
                // Computed again on every round because a rejected answer may still have applied
                // its settings, and these can change which buttons are enabled.
                const std::string def = DefaultAnswer(form);
                std::fprintf(stderr, "Antwort (? zeigt die Möglichkeiten%s): ",
                             def.empty() ? "" : (", Enter = " + def).c_str());
                std::fflush(stderr);
                std::string line;
                // At the end of input the loop ends and the unattended rule decides.
                if (!std::getline(std::cin, line)) break;
                line = platform::Trim(line);
                if (line == "?") {
                    std::fputs(AnswerHelp(form).c_str(), stderr);
                    continue;
                }
                // Enter alone takes the default answer, or shows the help when there is none.
                if (line.empty()) {
                    if (def.empty()) {
                        std::fputs(AnswerHelp(form).c_str(), stderr);
                        continue;
                    }
                    line = def;
                }
                if (auto r = ApplyAnswer(form, line, &error)) return *r;
                std::fprintf(stderr, "Nicht angenommen: %s.\n", error.c_str());
                std::fputs(AnswerHelp(form).c_str(), stderr);
            }
        }
        int result = mrCancel;
        std::string a = UnattendedAnswer(form, result);
        std::fprintf(stderr, "-> %s (unattended)\n", a.c_str());
        return result;
    }
};

}  // namespace

IFrontEnd& ConsoleFrontEnd() {
    // Created on the first call; FrontEndLoader calls this while the library is being loaded, to
    // make this front-end the default.
    static TConsoleFrontEnd fe;
    return fe;
}

}  // namespace qel
