// The console front-end: nothing is drawn. A box is written to standard error with its buttons; a
// modal form or box is decided when ShowModal is entered by a scripted answer, the rules of the
// file QEL_ANSWERS names, a prompt when standard input is a terminal, or the unattended rule.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "skin/Controls.h"

namespace qel {

// A scripted answer for a form or box, in the syntax of an QEL_ANSWERS rule's answer ("Ja",
// "ok;Edit1=Name"); nullopt lets the next way decide. Tests install one.
using TScriptedAnswer = std::function<std::optional<std::string>(TForm* form, const std::string& subject)>;
void SetScriptedAnswer(TScriptedAnswer answer);

// What a rule's pattern is matched against: for a box the caption (or, when empty, the message
// type's name), a blank and the text with CR LF turned into "\n"; for a form its caption, a blank,
// and the captions of its labels joined by blanks.
std::string AnswerSubject(TForm* form);

// Applies an answer to a form or box and returns the modal result; nullopt when the answer names
// no button of the box (or is neither ok nor cancel for a form). Settings "Name=value" after the
// first ";" are applied to the form's controls first.
std::optional<int> ApplyAnswer(TForm* form, const std::string& answer, std::string* error = nullptr);

// The unattended rule's answer: a box with only OK gets OK; any other box its declining answer
// ("Abbrechen", else "Komplett &abbrechen", else "&Nein", else "&Ignorieren", else its first
// button); a form OK when its OK
// control is enabled, else cancel. Returns the answer's text and sets `result`.
std::string UnattendedAnswer(TForm* form, int& result);

// Re-reads the QEL_ANSWERS file (it is read once, on first use).
void ReloadAnswerRules();

// The console front-end object.
IFrontEnd& ConsoleFrontEnd();

}  // namespace qel
